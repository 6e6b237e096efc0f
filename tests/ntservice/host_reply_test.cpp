// The host stand-in reads the service build's replies as a host does: a
// control reply only with its prefix and trailer, a topology reply only in
// EBCDIC; everything else is a framing error.
#include <string>

#include <gtest/gtest.h>

#include "hostproto.h"
#include "ntservice/service_texts.h"

namespace {

// A PTX buffer of the given fields (name, value), all of type "00".
std::string ptx(std::initializer_list<std::pair<std::string, std::string>> fields, int sequence = 1) {
  // Each name and value is preceded by four hex digits of its length plus 4, and each name is
  // followed by the type "00". The 20-character header is the total length including itself, then
  // "0002", then the sequence. For example, {"FUNC","ADD"} gives a 17-byte body and the header
  // "00000025000200000001".
  char hex[16];
  std::string body;
  for (const auto& [name, value] : fields) {
    std::snprintf(hex, sizeof hex, "%04zX", name.size() + 4);
    body += hex + name + "00";
    std::snprintf(hex, sizeof hex, "%04zX", value.size() + 4);
    body += hex + value;
  }
  char header[32];
  std::snprintf(header, sizeof header, "%08zX0002%08X", body.size() + 20, static_cast<unsigned>(sequence));
  return header + body;
}

std::string withByte(std::string text, size_t at, char byte) {
  // Works on a copy; `at` must lie inside the text.
  text[at] = byte;
  return text;
}

// Only two forms are accepted: a control reply in ASCII between the prefix and the trailer, and a
// topology reply converted in full to EBCDIC with no prefix. Every other row must be refused.
TEST(HostReplyTest, ControlRepliesNeedThePrefixTopologyRepliesEbcdic) {
  const std::string control = ptx({{"FUNC", "RECEIVED"}, {"STATE", "0"}});
  const std::string topology = ptx({{"FUNC", "ADD"}, {"CLASS", "System"}, {"FUNC", "COMPLETE"}}, 7);
  const std::string prefix = zavsvc::kReplyPrefix;
  struct Case {
    std::string payload;
    std::string ptx;  // "" when refused
    const char* why;
  } cases[] = {
      {prefix + control + ")", control, "a control reply as the agent sends it"},
      {zavhost::asciiToEbcdic(topology), topology, "a topology reply as the agent sends it"},
      {prefix + topology + ")", "", "a topology reply in ASCII with the prefix (it begins with FUNC too)"},
      {topology, "", "a topology reply in ASCII without the prefix"},
      {zavhost::asciiToEbcdic(control), "", "a control reply in EBCDIC without the prefix"},
      {control, "", "a control reply in ASCII without the prefix"},
      {prefix + control, "", "a control reply without its trailer"},
      {prefix + zavhost::asciiToEbcdic(control) + ")", "", "a control reply converted behind the prefix"},
      {zavhost::asciiToEbcdic(topology.substr(0, topology.size() - 1)), "", "a topology reply cut short"},
      {withByte(zavhost::asciiToEbcdic(topology), 30, '\x30'), "", "a byte the conversion never writes"},
  };
  for (const Case& c : cases) {
    std::string text, error;
    // On success the reply comes back as the original ASCII PTX. On refusal the error text is
    // shown with the failing row's reason.
    const bool ok = zavhost::takeServiceReply(c.payload, &text, &error);
    EXPECT_EQ(ok, !c.ptx.empty()) << c.why << ": " << error;
    if (ok) {
      EXPECT_EQ(text, c.ptx) << c.why;
    }
  }
}

TEST(HostReplyTest, OnlyTheServicesOwnFixedTextsAreTakenAsSuch) {
  // The match is exact: a fixed text with anything appended, even a newline, is not taken as one.
  EXPECT_TRUE(zavhost::isServiceFixedText(zavsvc::kNotReadyText));
  EXPECT_TRUE(zavhost::isServiceFixedText(zavsvc::kAgentRefusal));
  EXPECT_FALSE(zavhost::isServiceFixedText("ZAVHSVC SOMETHING ELSE"));
  EXPECT_FALSE(zavhost::isServiceFixedText(std::string(zavsvc::kNotReadyText) + "\n"));
}

}  // namespace

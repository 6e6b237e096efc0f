// Topology through the running agent: SEND TOPOLOGY and SEND TOPOLOGY
// UPDATES through the relay client, every reply applied at the host's store
// on its own.
#include <gtest/gtest.h>

#include <sstream>

#include "agent_fixture.h"
#include "hoststore.h"
#include "ptxread.h"

namespace {

using namespace zavtest;

std::string cmd(const std::string& body) { return "CM=RUNCMD,SQ=1,TX=(" + body + ")"; }

// The reply texts of one host command.
std::vector<std::string> replyTexts(const std::string& runcmd) {
  std::vector<std::string> argv{binDir() + "/zavhclnt"};
  std::istringstream in(runcmd);
  for (std::string w; in >> w;) argv.push_back(w);
  auto out = run(argv);
  zavhost::ResponseAssembler assembler;
  for (size_t start = 0; start < out.output.size();) {
    size_t end = out.output.find('\n', start);
    if (end == std::string::npos) end = out.output.size();
    EXPECT_TRUE(assembler.addLine(out.output.substr(start, end - start))) << out.output;
    start = end + 1;
  }
  EXPECT_TRUE(assembler.finish());
  return assembler.buffers();
}

class TopologyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZAV_TIMEOUT_CHECK_INTERVAL", "3600", 1);
    host.emplace(runtime.rt());
    agent.emplace();
    ASSERT_TRUE(waitForPipe(runtime.rt())) << agent->output();
    nextAlert(*host);  // AGENTUP
    ASSERT_EQ(replyTexts(cmd("INITIAL HXDOMAIN=DOM1 STATUS=ACT SP=SP01")).size(), 1u);
  }

  // Sends one command and applies its reply; the reply's number and its
  // closing function.
  std::pair<long long, std::string> send(const std::string& body) {
    std::vector<std::string> texts = replyTexts(cmd(body));
    EXPECT_EQ(texts.size(), 1u) << body;
    if (texts.empty()) return {0, ""};
    zavhost::PtxBuffer buffer;
    std::string error;
    EXPECT_TRUE(zavhost::readPtxBuffer(texts[0], buffer, error)) << error;
    auto result = store.applyBuffer(texts[0]);
    EXPECT_TRUE(result.applied) << body << ": " << result.error;
    return {buffer.sequence, buffer.fields.empty() ? "" : buffer.fields.back().value};
  }

  // SEND TOPOLOGY n, then SEND TOPOLOGY UPDATES until the host has all.
  long long fetch(long long n, const std::string& parms) {
    auto [sequence, closing] = send("SEND TOPOLOGY " + std::to_string(n) + " HXDOMAIN=DOM1 AGENTPARM=" + parms);
    while (closing == "HAVEDATA") {
      std::tie(sequence, closing) = send("SEND TOPOLOGY UPDATES " + std::to_string(sequence) + " HXDOMAIN=DOM1");
    }
    EXPECT_EQ(closing, "COMPLETE");
    return sequence;
  }

  size_t count(const char* cls) const {
    size_t n = 0;
    for (const auto& [key, object] : store.objects()) n += key.first == cls;
    return n;
  }

  TempRuntime runtime;
  AgentEnvironment environment{runtime};
  std::optional<AlertListener> host;
  std::optional<AgentProcess> agent;
  zavhost::ObjectStore store;
};

TEST_F(TopologyEndToEnd, BuildThenUpdates) {
  long long sequence = fetch(0, "KVS=Y,KVP=A");
  EXPECT_GT(count("0812"), 0u) << store.textTree();
  EXPECT_GT(count("0803"), 0u) << store.textTree();
  EXPECT_EQ(count("0814"), count("0815")) << "a security monitor and a process manager per system";
  size_t processes = count("0816");
  EXPECT_GT(processes, 0u) << store.textTree();

  // Nothing changed: the update still brings its closing COMPLETE buffer.
  long long next = fetch(sequence, "KVS=Y,KVP=A");
  EXPECT_EQ(next, sequence + 1);

  // Fewer processes reported: they are purged at the host.
  fetch(next, "KVS=Y,KVP=AL");
  EXPECT_EQ(count("0816"), 0u) << processes << " before";
  EXPECT_GT(count("0815"), 0u);

  // A fresh rebuild from a number the agent no longer has.
  fetch(next + 100, "KVS=Y");
  EXPECT_EQ(count("0815"), 0u) << "stale objects purged after the rebuild";
  EXPECT_GT(count("0814"), 0u);
  EXPECT_EQ(store.counters().buffersRefused, 0u);
}

// A request about one system updates only that system's objects.
TEST_F(TopologyEndToEnd, OneSystem) {
  long long sequence = fetch(0, "KVS=Y");
  size_t monitors = count("0814");
  ASSERT_GT(monitors, 1u) << store.textTree();
  fetch(sequence, "KVWORKST=WS00002,KVC=Y,KVP=AL");
  EXPECT_EQ(count("0815"), 1u) << store.textTree();
  EXPECT_EQ(count("0814"), monitors) << "the inherited security level keeps every monitor";
  bool named = false;  // the manager hangs under the aggregate of WS00002
  for (const auto& [key, object] : store.objects()) {
    if (key.first != "0815") continue;
    for (const zavhost::Link& l : object.links) {
      const zavhost::StoredObject* parent = store.find(l.otherClass, l.otherName);
      if (l.field == "LPA" && parent && parent->attribute("0BD0") == "WS00002") named = true;
    }
  }
  EXPECT_TRUE(named) << store.textTree();
  EXPECT_EQ(store.counters().buffersRefused, 0u);
}

}  // namespace

// The settings file and the ports by service name: values at and beyond
// their ranges, files found or not, services(5) entries and aliases.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kvagent/zavh_startup_delay.h"
#include "ntservice/ini_file.h"
#include "ntservice/service_ports.h"
#include "ntservice/service_settings.h"
#include "ntservice/service_texts.h"

namespace zavsvc {
namespace {

// Puts the body under the service's own section header, so each case below reads as one line of
// the file that `fromIni` looks at.
ServiceSettings settingsFrom(const std::string& body) {
  return ServiceSettings::fromIni(IniFile::parse("[zavhsvc]\n" + body));
}

TEST(ServiceSettingsTest, ValuesAtAndBeyondTheirRanges) {
  // Each row is one settings line on its own. A value out of its range or not a whole number is
  // not clamped but gives the default: 3399 yields kDefaultMaxBufferSize rather than 3400, and a
  // StartupDelay of 61 yields 0.
  struct Case {
    const char* line;
    int maxBufferSize;
    int delay;
    const char* why;
  } cases[] = {
      {"", kDefaultMaxBufferSize, 0, "nothing set: the built-in defaults"},
      {"MaxBufferSize=3400", 3400, 0, "lowest accepted"},
      {"MaxBufferSize=24400", 24400, 0, "highest accepted"},
      {"MaxBufferSize=3399", kDefaultMaxBufferSize, 0, "one below: the default"},
      {"MaxBufferSize=24401", kDefaultMaxBufferSize, 0, "one above: the default"},
      {"maxbuffersize = 5000 ", 5000, 0, "keys are case-insensitive, blanks trimmed"},
      {"MaxBufferSize=5000x", kDefaultMaxBufferSize, 0, "not a number"},
      {"MaxBufferSize=99999999999", kDefaultMaxBufferSize, 0, "overflows an int"},
      {"StartupDelay=60", kDefaultMaxBufferSize, 60, "longest delay accepted"},
      {"StartupDelay=61", kDefaultMaxBufferSize, 0, "too long: the default"},
      {"StartupDelay=-1", kDefaultMaxBufferSize, 0, "negative: the default"},
  };
  for (const Case& c : cases) {
    // The added newline ends the row as a line of a real file would, so the trailing blank in
    // "maxbuffersize = 5000 " is the only one that needs trimming.
    const ServiceSettings s = settingsFrom(std::string(c.line) + "\n");
    EXPECT_EQ(s.maxBufferSize, c.maxBufferSize) << c.why;
    EXPECT_EQ(s.startupDelayMinutes, c.delay) << c.why;
  }
}

TEST(ServiceSettingsTest, OtherSectionsCommentsAndLaterDuplicates) {
  // The first MaxBufferSize is outside any section and the second is in [other], so neither may
  // count. [ZAVHSVC] differs only in case from the service's section. The "#" line is a comment,
  // and 7000 ends in CRLF yet is still overridden by the later 8000.
  const IniFile ini = IniFile::parse(
      "; comment\nMaxBufferSize=4000\n[other]\nMaxBufferSize=5000\n[ZAVHSVC]\n# MaxBufferSize=6000\n"
      "MaxBufferSize=7000\r\nMaxBufferSize=8000\nAlertPort=6800\nFrontDoorAddress=0.0.0.0\n");
  const ServiceSettings s = ServiceSettings::fromIni(ini);
  EXPECT_EQ(s.maxBufferSize, 8000) << "only the service's section counts; the last value wins";
  EXPECT_EQ(s.alertPort, 6800);
  EXPECT_EQ(s.frontDoorAddress, "0.0.0.0");
  // No AlertAddress line is given, so the loopback default must stay.
  EXPECT_EQ(s.alertAddress, kLoopback);
}

// The order under test is this: a file named by ZAV_SVC_SETTINGS is looked at alone; otherwise the
// file in the given site directory; otherwise the first PATH directory holding one. PATH is saved
// here and put back at the end, since the steps use EXPECT and run through to that point.
TEST(ServiceSettingsTest, TheFileIsNamedOrInTheSiteDirectoryOrOnTheSearchPath) {
  char dirTemplate[] = "/tmp/zav-svc-settings.XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  const std::string site = dir + "/etc-zav", onPath = dir + "/bin";
  std::filesystem::create_directories(site);
  std::filesystem::create_directories(onPath);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::ofstream(onPath + "/zavhsvc.ini") << "[zavhsvc]\nMaxBufferSize=9000\n";
  unsetenv("ZAV_SVC_SETTINGS");
  // The nonexistent first entry checks that the search skips a directory that is not there and
  // goes on to the next.
  setenv("PATH", ("/nonexistent:" + onPath).c_str(), 1);
  ServiceSettings found = ServiceSettings::load(site);
  EXPECT_EQ(found.file, onPath + "/zavhsvc.ini") << "no site file: the search path";
  EXPECT_EQ(found.maxBufferSize, 9000);

  std::ofstream(site + "/zavhsvc.ini") << "[zavhsvc]\r\nMaxBufferSize=5000\r\n";
  EXPECT_EQ(ServiceSettings::load(site).maxBufferSize, 5000) << "the site's file comes before the search path";

  // With a named file that does not exist, `load` neither falls back to the site file written just
  // above nor to the one on PATH.
  setenv("ZAV_SVC_SETTINGS", (dir + "/missing.ini").c_str(), 1);
  ServiceSettings missing = ServiceSettings::load(site);
  EXPECT_EQ(missing.file, "") << "a named file is the only one looked at";
  EXPECT_EQ(missing.maxBufferSize, kDefaultMaxBufferSize) << "no file: every default";
  unsetenv("ZAV_SVC_SETTINGS");
  setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::remove_all(dir);
}

// A character device, a FIFO and a directory, each named as the settings file and as the services
// file. Reading them must not block on the FIFO or read /dev/zero without end. Each load leaves
// `file` empty with every default, and the port lookup falls back to its default.
TEST(ServiceSettingsTest, DevicesAndFifosAreNotReadAsSettings) {
  char dirTemplate[] = "/tmp/zav-svc-settings.XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  ASSERT_EQ(0, mkfifo((dir + "/fifo.ini").c_str(), 0600));
  for (const std::string& named : {std::string("/dev/zero"), dir + "/fifo.ini", dir}) {
    setenv("ZAV_SVC_SETTINGS", named.c_str(), 1);
    ServiceSettings s = ServiceSettings::load();  // neither hangs nor fills memory
    EXPECT_EQ(s.file, "") << named;
    EXPECT_EQ(s.maxBufferSize, kDefaultMaxBufferSize) << named << ": every default";
    setenv("ZAV_SERVICES", named.c_str(), 1);
    EXPECT_EQ(lookupPort("zav-no-such-service", 4242), 4242) << named;
  }
  unsetenv("ZAV_SVC_SETTINGS");
  unsetenv("ZAV_SERVICES");
  std::filesystem::remove_all(dir);
}

// The text is in services(5) form: name, port/protocol, aliases, "#" comments. The rows below
// check that only tcp entries count, that aliases match, and that ports above 65535 are rejected
// while 0 is kept.
TEST(ServicePortsTest, EntriesAliasesAndProtocols) {
  const char* text =
      "# comment zavhfront 1/tcp\n"
      "zavhfront\t7751/tcp  front door # moved\n"
      "zavhagent 7752/udp\n"
      "other 7760/tcp zavhquery\n"
      "broken x/tcp\n"
      "zavhreply 70000/tcp\n"
      "zavhany 0/tcp\n";
  struct Case {
    const char* name;
    // nullopt means no usable entry, which is distinct from port 0.
    std::optional<int> port;
    const char* why;
  } cases[] = {
      {"zavhfront", 7751, "name, tab, trailing comment"},
      {"front", 7751, "an alias"},
      {"zavhagent", std::nullopt, "only tcp entries count"},
      {"zavhquery", 7760, "alias of another entry"},
      {"broken", std::nullopt, "not a number"},
      {"zavhreply", std::nullopt, "beyond 65535"},
      {"zavhany", 0, "port 0: a free port, chosen when it is opened"},
      {"missing", std::nullopt, "not listed"},
  };
  for (const Case& c : cases) EXPECT_EQ(findServicePort(text, c.name), c.port) << c.why;
}

// `lookupPort` takes the file named by ZAV_SERVICES first, and returns its second argument when
// the name is not listed there.
TEST(ServicePortsTest, TheNamedFileComesFirstThenTheDefault) {
  char path[] = "/tmp/zav-svc-services.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "zavhagent 7852/tcp\n";
  setenv("ZAV_SERVICES", path, 1);
  EXPECT_EQ(lookupPort(kAgentService, kAgentPort), 7852);
  EXPECT_EQ(lookupPort("zav-no-such-service", 4242), 4242);
  unsetenv("ZAV_SERVICES");
  std::remove(path);
}

// The start-up delay argument is read as the workstation agent reads it:
// its leading digits.
TEST(StartupDelayTest, LeadingDigitsAsTheWorkstationAgentReadsThem) {
  // `zavStartupDelayMinutes` skips leading blanks and a plus sign, then reads digits up to the
  // first non-digit. A minus sign, no digits or a null argument give 0, and a value too large for
  // an int stops at INT_MAX.
  struct Case {
    const char* argument;
    long long minutes;
    const char* why;
  } cases[] = {
      {"5", 5, "a number"},
      {"5min", 5, "digits before text"},
      {" +7", 7, "blanks and a plus sign"},
      {"12.5", 12, "a fraction's whole part"},
      {"-5", 0, "negative: none"},
      {"abc", 0, "no digits: none"},
      {"", 0, "empty"},
      {"99999999999999999999", INT_MAX, "saturates instead of wrapping round to nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(zavStartupDelayMinutes(c.argument), c.minutes) << c.why;
  EXPECT_EQ(zavStartupDelayMinutes(nullptr), 0);
}

}  // namespace
}  // namespace zavsvc

// Numeric settings: one rule for every setting, one message for a bad value,
// given once per name and value.
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/env_setting.h"

namespace zav::platform {
namespace {

TEST(EnvSetting, OneRuleForEveryNumber) {
  struct Row {
    const char* text;  // null: unset
    // refused is the result without clamping and clamped the one with AboveMax::kClamp; nullopt
    // means no value.
    std::optional<double> refused, clamped;  // with max 100, refusing or clamping above it
    bool warns;
  };
  // "101" is refused but clamps to 100, "inf" likewise; zero, negatives, "nan" and trailing units
  // warn and give nothing either way; unset and empty are silent.
  const Row rows[] = {
      {nullptr, std::nullopt, std::nullopt, false}, {"", std::nullopt, std::nullopt, false},
      {"0.5", 0.5, 0.5, false},                      {"100", 100.0, 100.0, false},
      {"1e1", 10.0, 10.0, false},                    {"0", std::nullopt, std::nullopt, true},
      {"-3", std::nullopt, std::nullopt, true},      {"abc", std::nullopt, std::nullopt, true},
      {"5s", std::nullopt, std::nullopt, true},      {"nan", std::nullopt, std::nullopt, true},
      {"101", std::nullopt, 100.0, true},            {"inf", std::nullopt, 100.0, true},
  };
  for (const Row& r : rows) {
    if (r.text) {
      setenv("ZAV_TEST_SECONDS", r.text, 1);
    } else {
      unsetenv("ZAV_TEST_SECONDS");
    }
    // Stderr covers both calls, so seeing the line exactly once shows the second call with the
    // same name and value stays quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(secondsFromEnvironment("ZAV_TEST_SECONDS", 100.0), r.refused) << (r.text ? r.text : "unset");
    EXPECT_EQ(secondsFromEnvironment("ZAV_TEST_SECONDS", 100.0, AboveMax::kClamp), r.clamped)
        << (r.text ? r.text : "unset");
    const std::string err = testing::internal::GetCapturedStderr();
    if (r.warns) {
      const std::string line = std::string("ignoring ZAV_TEST_SECONDS=") + r.text + " (not a number of seconds)\n";
      EXPECT_NE(err.find(line), std::string::npos) << err;
      EXPECT_EQ(err.find(line), err.rfind(line)) << "once per value: " << err;
    } else {
      EXPECT_EQ(err, "") << r.text;
    }
  }
  // Unset so the variable does not leak into other tests.
  unsetenv("ZAV_TEST_SECONDS");
  // 0.0001 s is 0.1 ms, which plain rounding would make 0; the test expects 1.
  EXPECT_EQ(secondsToMillis(0.0001).count(), 1) << "a short positive time never becomes 0";
  EXPECT_EQ(secondsToMillis(0.3).count(), 300);
}

}  // namespace
}  // namespace zav::platform

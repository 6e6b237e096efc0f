// main() of every GoogleTest program: gives each test the environment of the
// build it belongs to (where programs, libraries and sources are) unless the
// caller set it, and makes sure no pop-up ever waits for a key.
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::setenv("ZAV_BIN_DIR", ZAV_TEST_BIN_DIR, 0);
  ::setenv("ZAV_LIB_DIR", ZAV_TEST_LIB_DIR, 0);
  ::setenv("ZAV_SOURCE_DIR", ZAV_TEST_SOURCE_DIR, 0);
  ::setenv("ZAV_POPUP", "none", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

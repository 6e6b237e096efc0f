// A test's own product: a temporary inventory that the stand-ins read, their
// start log, and the environment that points the agent at them. Each test
// gets a fresh directory, so tests run in parallel.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvinventory.h"

// One start of a product program, from the start log.
struct ProductStart {
  std::string command;  // program and arguments joined by blanks
  std::string exit;     // exit code, "crash", or "" when it never ended by itself
  long pid = 0;
};

class ProductTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The small inventory of the discovery tests: groups 1a "Alpha Team" and
  // 2b "Beta"; ALPHA1 (unique id, TCPIP and IPX, in both groups, one process,
  // monitors 10 and 2a), BRAVO (MAC only, offline, in 2b), CHARLIE (address
  // only, in 1a, nothing watched).
  void writeSmallInventory();
  // A generated inventory of `systems` systems.
  void generateInventory(int systems);
  void addFault(const std::string& program, const std::string& args, const std::string& kind, long value);
  void sql(const std::string& statement);

  std::vector<ProductStart> starts() const;
  std::vector<std::string> commands() const;

  std::string dir_;
  std::string inventory_;
  std::string startLog_;
  std::string savedPath_;
};

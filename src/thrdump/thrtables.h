// thrtables.h - what the lister recognises: the statistic categories with
// their statistic tables, and the document classes. Plain values; each lister
// owns its own copy of the tables and marks in it what it found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zav::thrdump {

struct Statistic {
  int32_t set = 0;         // non-zero once a monitor of this statistic was read
  std::string name;        // as stored, blanks included
  char condition = ' ';
  int32_t threshold = 0;
};

struct Category {
  bool found = false;             // a monitor of one of its statistics was read
  std::string name;
  std::vector<Statistic> stats;   // empty for categories that are read but not listed
};

// The nine categories in report order, every statistic unset.
std::vector<Category> makeCategories();

// Document classes: twelve named class bits and "Unrecognized Class" last.
constexpr size_t kClassCount = 13;
// The entry of the first class table bit set in `class_bits`, else the last.
size_t classIndex(uint16_t class_bits);
const char* className(size_t index);

}  // namespace zav::thrdump

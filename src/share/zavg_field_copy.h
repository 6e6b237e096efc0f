// zavg_field_copy.h - the one copy into a fixed-width text field.
//
// Every text field of the agent is a fixed character array whose width is its
// limit (one byte for the terminating zero); longer values are cut.
#pragma once

#include <string_view>

// Copies `source` into the fixed field `field` of `size` bytes, cutting it to
// size - 1 characters; a null source gives "". Source and field may overlap.
void zavCopyField(char* field, int size, const char* source);
// The same for a counted text (a std::string, or `length` bytes of a longer one).
void zavCopyField(char* field, int size, std::string_view source);

template <int N>
inline void zavCopyField(char (&field)[N], const char* source) {
  zavCopyField(field, N, source);
}
template <int N>
inline void zavCopyField(char (&field)[N], std::string_view source) {
  zavCopyField(field, N, source);
}

// The one copy into a fixed-width text field.
#include "share/zavg_field_copy.h"

#include <algorithm>
#include <cstring>

void zavCopyField(char* field, int size, const char* source) {
  if (field == nullptr || size <= 0) return;
  // strnlen stops at size - 1 bytes, so an unterminated source is read no further; with size 8, at
  // most 7 bytes are read.
  const size_t length = source != nullptr ? strnlen(source, static_cast<size_t>(size - 1)) : 0;
  zavCopyField(field, size, std::string_view(source != nullptr ? source : "", length));
}

void zavCopyField(char* field, int size, std::string_view source) {
  if (field == nullptr || size <= 0) return;
  const size_t length = std::min(source.size(), static_cast<size_t>(size - 1));
  if (length > 0) std::memmove(field, source.data(), length);
  // length is at most size - 1, so the zero always lands inside the field.
  field[length] = '\0';
}

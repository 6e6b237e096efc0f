// The one copy into a fixed-width text field.
#include "share/zavg_field_copy.h"

#include <cstring>

void zavCopyField(char* field, int size, const char* source) {
  if (field == nullptr || size <= 0) return;
  size_t length = source != nullptr ? strnlen(source, static_cast<size_t>(size - 1)) : 0;
  if (length > 0) std::memmove(field, source, length);
  field[length] = '\0';
}

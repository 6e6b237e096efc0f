// Placeholder kernel: registers nothing and records nothing. Replaced by the
// real kernel sources; kept only so that programs link while it is built.
#include "zavgras.h"


extern "C" {
void ZAVGINITTRACE(const char*, const char*, ZRAS_VALUES_HANDLE* h) { if (h) *h = nullptr; }
void ZAVGTRACE(const char*, ZRAS_DP, ZRAS_DP_TYPE, ZRAS_LEVEL, ZRAS_DC, ...) {}
void ZAVGFLUSHTRACE(void) {}
ZRAS_TRACE_BUFFER_CB_PTR ZAVGINITGETCBPTR(void) { return nullptr; }
ZRAS_BOOLEAN ZAVGCHKPOINTER(const void*, uint32_t size) { return size == 0; }
void ZAVGWAIT(int32_t) {}
}

// Placeholder kernel: registers nothing and records nothing. Replaced by the
// real kernel sources; kept only so that programs link while it is built.
#include "zavgras.h"


extern "C" {
uint32_t ZAVGISSUEERROR(const char*, ZRAS_DP, uint32_t, const char*, uint32_t, ...) { return 4; }
uint32_t ZAVGISSUEERRORV(const char*, ZRAS_DP, uint32_t, const char*, uint32_t, va_list) { return 4; }
void ZAVGLOGERROR(const char*, uint16_t, uint16_t, ZRAS_DP, ZRAS_LEVEL, ZRAS_DC, ...) {}
void ZAVGSPRINTF(char* out, uint32_t len, const char*, ...) { if (out && len) out[0] = 0; }
void ZAVGSPRINTFV(char* out, uint32_t len, const char*, va_list) { if (out && len) out[0] = 0; }
uint32_t ZAVGGETMSG(uint32_t, const char*, char* b, uint32_t n, ZRAS_BOOLEAN, ...) { if (b && n) b[0] = 0; return 0; }
uint32_t ZAVGGETMSGV(uint32_t, const char*, char* b, uint32_t n, ZRAS_BOOLEAN, va_list) { if (b && n) b[0] = 0; return 0; }
}

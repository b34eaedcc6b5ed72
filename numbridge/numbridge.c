/* Numeric conversions with a plain C interface; see numbridge.h. */
#include "numbridge.h"

#include <string.h>
#include <time.h>

/* Reinterprets the 32 bits as a float through memcpy, not a pointer cast, so no aliasing rule is
   broken; both types are four bytes. */
NUMBRIDGE_API float NUMBRIDGE_CALL ConvertToIEEE(int32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

NUMBRIDGE_API int32_t NUMBRIDGE_CALL IEEEToLong(float value) {
    int32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

NUMBRIDGE_API float NUMBRIDGE_CALL ConvertDataToIEEE(int32_t packed) {
    /* Only bits 0 to 15 are masked out, so higher bits of packed have no effect. Example: 0x1400
       gives m = 0x400, sign 0, e = 1, which is 0.5 × 2 = 1.0. */
    const uint32_t p = (uint32_t)packed;
    const uint32_t m = p & 0x7FFu;
    const uint32_t sign = (p >> 11) & 1u;
    const uint32_t e = (p >> 12) & 0xFu;
    /* A zero mantissa returns +0.0 even when the sign bit is set, so no negative zero comes out. */
    if (m == 0) return 0.0f;
    /* Bit 10 weighs 1/2, bit 0 1/2048: every partial sum is exact in single precision. */
    float sum = 0.0f;
    float weight = 0.5f;
    for (int bit = 10; bit >= 0; --bit) {
        if (m & (1u << bit)) sum += weight;
        weight *= 0.5f;
    }
    /* e is at most 15, so this multiplies by a power of two up to 32768 and stays exact. */
    sum *= (float)(1u << e);
    return sign ? -sum : sum;
}

static unsigned Nibble(char c) {
    if (c >= '0' && c <= '9') return (unsigned)(c - '0');
    if (c >= 'A' && c <= 'F') return (unsigned)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return (unsigned)(c - 'a' + 10);
    return 0;
}

/* Adds the carry back in: 0x1FE folds to 0xFE + 1 = 0xFF. Each sum fed to it is at most 0x1FE, so
   s1 and s2 stay within 0 to 0xFF and check fits in 16 bits. */
static unsigned Fold(unsigned x) {
    return (x & 0xFFu) + (x >> 8);
}

NUMBRIDGE_API int16_t NUMBRIDGE_CALL CalcDataOnDate(const char* text, int16_t length, int32_t year,
                                                    int32_t month, int32_t day) {
    int n = text ? length : 0;
    if (n < 0) n = 0;
    if (n > NUMBRIDGE_CALCDATA_MAX_CHARS) n = NUMBRIDGE_CALCDATA_MAX_CHARS;
    unsigned s1 = 0;
    unsigned s2 = 0;
    /* Stepping by pairs while i + 1 < n drops an odd last character. */
    for (int i = 0; i + 1 < n; i += 2) {
        const unsigned byte = (Nibble(text[i]) << 4) | Nibble(text[i + 1]);
        s1 = Fold(s1 + byte);
        s2 = Fold(s2 + s1);
    }
    const uint32_t check = (s2 << 8) + s1;
    /* Unsigned arithmetic: any date wraps modulo 2^16 without overflow. */
    const uint32_t date = (uint32_t)year * 372u + (uint32_t)month * 31u + (uint32_t)day;
    const uint16_t result = (uint16_t)((check + date) & 0xFFFFu);
    /* Maps 0x8000 to 0xFFFF onto negatives explicitly (0xFFFF gives -1) instead of relying on an
       out-of-range conversion. */
    return result >= 0x8000u ? (int16_t)((int32_t)result - 0x10000) : (int16_t)result;
}

NUMBRIDGE_API int16_t NUMBRIDGE_CALL CalcData(const char* text, int16_t length) {
    const time_t now = time(NULL);
    struct tm local;
    /* If the local-time call fails, the zeroed struct yields year 1900, month 1, day 0. */
    memset(&local, 0, sizeof local);
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    /* tm_year counts from 1900 and tm_mon from 0, hence the adjustments. */
    return CalcDataOnDate(text, length, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

/* numbridge: numeric conversions with a plain C interface.
 *
 * The library keeps no state and does no input or output. Callers bind the functions by name
 * (dlopen/QLibrary) and declare them with exactly these types; the *_fn typedefs below are
 * those declarations.
 *
 *   ConvertToIEEE      the 32 bits of `bits` taken as an IEEE-754 single, unchanged (NaN payloads
 *                      and infinities pass through).
 *   IEEEToLong         the inverse: the 32 bits of `value` as a 32-bit integer.
 *   ConvertDataToIEEE  the packed 16-bit float in the low 16 bits of `packed` (bits 0-10 mantissa
 *                      m, bit 11 sign, bits 12-15 exponent e): (sign ? -1 : 1) * m / 2048 * 2^e;
 *                      m = 0 gives +0.0. Bits above 15 are ignored.
 *   CalcData           a 16-bit check code over a text of hexadecimal digit pairs, that changes
 *                      with the local date:
 *
 *       bytes   = the first min(length, 256) characters of `text` read as pairs, first digit
 *                 the high nibble; an odd last character is ignored; a character that is not a
 *                 hexadecimal digit counts as nibble 0. A null `text` or a length below 2 reads
 *                 no byte.
 *       s1, s2  = Fletcher sums over the bytes, both starting at 0, in ones'-complement 8-bit
 *                 arithmetic (carry out of bit 7 added back in):
 *                     s1 = fold(s1 + byte);  s2 = fold(s2 + s1);  fold(x) = (x & 0xFF) + (x >> 8)
 *       check   = s2 * 256 + s1
 *       date    = year * 372 + month * 31 + day   (local clock at the call; month 1-12)
 *       result  = (check + date) mod 65536, as a 16-bit two's-complement integer.
 *
 *   CalcDataOnDate     CalcData on a given date instead of today's, for callers that need a
 *                      fixed day (and for tests).
 */
#ifndef NUMBRIDGE_H
#define NUMBRIDGE_H

#include <stdint.h>

#if defined(_WIN32)
#define NUMBRIDGE_API __declspec(dllexport)
#define NUMBRIDGE_CALL __stdcall
#else
#define NUMBRIDGE_API __attribute__((visibility("default")))
#define NUMBRIDGE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The most characters CalcData reads, whatever length it is given. */
#define NUMBRIDGE_CALCDATA_MAX_CHARS 256

NUMBRIDGE_API float NUMBRIDGE_CALL ConvertToIEEE(int32_t bits);
NUMBRIDGE_API int16_t NUMBRIDGE_CALL CalcData(const char* text, int16_t length);
NUMBRIDGE_API int32_t NUMBRIDGE_CALL IEEEToLong(float value);
NUMBRIDGE_API float NUMBRIDGE_CALL ConvertDataToIEEE(int32_t packed);
NUMBRIDGE_API int16_t NUMBRIDGE_CALL CalcDataOnDate(const char* text, int16_t length, int32_t year,
                                                    int32_t month, int32_t day);

typedef float(NUMBRIDGE_CALL* ConvertToIEEE_fn)(int32_t);
typedef int16_t(NUMBRIDGE_CALL* CalcData_fn)(const char*, int16_t);
typedef int32_t(NUMBRIDGE_CALL* IEEEToLong_fn)(float);
typedef float(NUMBRIDGE_CALL* ConvertDataToIEEE_fn)(int32_t);
typedef int16_t(NUMBRIDGE_CALL* CalcDataOnDate_fn)(const char*, int16_t, int32_t, int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* NUMBRIDGE_H */

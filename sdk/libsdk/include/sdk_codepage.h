/* Direct conversions between the system charset (GB2312/GBK), UTF-16 and UTF-8.
 *
 * A GB code is a 16-bit value, lead byte high. A GB string holds bytes below 0x80 alone and
 * characters as lead byte then trail byte. UTF-16 units are in host order unless named BE.
 * None of these conversions fails on bad input: characters GBK cannot hold become the
 * ideographic space 0xA1A1 (inside the ranges the code tables cover: U+2000-U+9FFF and
 * U+E000-U+FFFF) or '?' (elsewhere). The allocating forms return null when memory is
 * short; their results are freed with McMem_free. */
#ifndef SDK_CODEPAGE_H
#define SDK_CODEPAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Unicode to GB ---- */

/* The GB code of a code point; 0xA1A1 for a code point of U+2000-U+9FFF or U+E000-U+FFFF
 * that GBK lacks; any other code point GBK lacks comes back unchanged. Code points below
 * 0x80 come back unchanged. */
unsigned int sdk_unicode_to_gb_char(unsigned int code);

/* Converts length / 2 UTF-16 units into GB, writes a NUL and returns the bytes written
 * (at most two per unit). */
int sdk_unicode_to_gb(char *out, const uint16_t *units, int length);
/* The same for big-endian byte pairs (DVB text); an odd last byte is ignored. */
int sdk_unicode_be_to_gb(char *out, const void *bytes, int length);
int sdk_ucs2_to_gb(char *out, const void *bytes, int length);

/* The number of units before the zero unit; 0 for null. */
int sdk_unicode_strlen(const uint16_t *text);
/* A GB copy of a zero-terminated UTF-16 string. */
char *sdk_unicode_to_gb_dup(const uint16_t *text);

/* ---- GB to Unicode ---- */

/* The code point of a GB2312-area code (lead and trail 0xA1-0xFE); any other code, or one
 * GBK has no character for, comes back unchanged. */
unsigned int sdk_gb_to_unicode_char(unsigned int code);

/* Converts `length` GBK bytes into UTF-16, writes a zero unit and returns the units
 * written before it. `out` needs room for length + 1 units. A lead byte without a valid
 * trail stands for itself; a pair GBK has no character for gives its own 16-bit code. */
int sdk_gbk_to_unicode(uint16_t *out, const char *bytes, int length);
int sdk_gb_to_unicode(uint16_t *out, const char *bytes, int length);

/* A new zero-terminated UTF-16 copy of `length` GBK bytes, or of a NUL-terminated string. */
uint16_t *sdk_gbk_to_unicode_dup(const char *bytes, int length);
uint16_t *sdk_gbToUnicode(const char *bytes, int length);
uint16_t *sdk_gbk_string_to_unicode_dup(const char *text);

/* ---- UTF-8 and GB ---- */

/* Converts `length` UTF-8 bytes into GB and returns the bytes written (never more than
 * `length`); writes no terminator. Continuation bits are not checked; bytes that start no
 * sequence are copied; a sequence cut off by the end of the input ends the conversion.
 * Characters beyond U+FFFF become 0xA1A1. */
int sdk_utf8_to_gb(char *out, const char *utf8, int length);
/* A terminated GB copy of a NUL-terminated UTF-8 string. */
char *sdk_utf8_to_gb_dup(const char *utf8);

/* Converts `length` GBK bytes into UTF-8 through the "gbk" and "UTF-8" converters, with
 * room for (length + 1) / 2 * 3 bytes in `out`; returns the bytes written, no terminator. */
int sdk_gb_to_utf8(char *out, const char *gbk, int length);
/* A terminated UTF-8 copy of a NUL-terminated GBK string. */
char *sdk_gb_to_utf8_dup(const char *gbk);

/* ---- UTF-16 and UTF-8 ---- */

/* A zero-terminated UTF-16 copy of a UTF-8 string (decoded as sdk_utf8_decode does). */
uint16_t *sdk_utf8_to_unicode_dup(const char *utf8);
/* Encodes `count` units as UTF-8 (1 to 3 bytes each; surrogates each on their own),
 * terminates and returns the bytes written. */
int sdk_unicode_to_utf8(char *out, const uint16_t *units, int count);
char *sdk_unicode_to_utf8_dup(const uint16_t *text);

#ifdef __cplusplus
}
#endif

#endif

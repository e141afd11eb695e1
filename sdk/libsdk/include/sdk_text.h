/* Small text, sort and event routines of the SDK library. */
#ifndef SDK_TEXT_H
#define SDK_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*SdkCompareFunc)(const void *a, const void *b);

/* Posts the page event (0x8006, p1, p2) through the "control" module's post operation.
 * The first argument is not used. Returns 0, also when there is no control module. */
int sdk_control_post_event(uintptr_t unused, uintptr_t p1, uintptr_t p2);

/* Removes leading and trailing 0x09-0x0D and blanks in place; returns the string. */
char *sdk_str_trim(char *text);

/* Copies at most `count` characters of `source` from `start` on, terminated, to `dest`.
 * 1 on success; 0 (nothing written) for null or empty arguments, start < 0, count <= 0 or
 * start beyond the end of the source. */
int sdk_str_sub(char *dest, const char *source, int start, int count);

/* Sorts the elements first..last (both included) of an array of `size`-byte elements.
 * `scratch` holds one element. Ranges of 13 elements or fewer are sorted by insertion
 * (equal elements keep their order); larger ones are partitioned around their first
 * element. */
void sdk_qsort(void *base, int first, int last, int size, SdkCompareFunc compare, void *scratch);

/* 1 when the bytes are UTF-8: ASCII and complete sequences led by 0xC2-0xDF (two bytes),
 * 0xE0-0xEF (three), 0xF0-0xF7 (four), 0xF8-0xFB (five) or 0xFC (six), each continuation
 * byte 0x80-0xBF. An empty text is UTF-8. Never reads past `length`. */
int sdk_is_utf8(const char *text, int length);

/* 1 when every byte from 0x80 up starts a GB2312/GBK pair (lead 0x81-0xFE, trail 0x40-0xFE
 * but not 0x7F) or is a lead byte 0x81-0xFE standing last. */
int sdk_is_gb2312(const char *text, int length);

/* Decodes UTF-8 into 16-bit units (one per sequence, the low 16 bits of its code point),
 * then a zero unit. Bytes below 0xC2 and 0xFE, 0xFF stand for themselves. A sequence cut
 * off by the end of the input is dropped. Returns the units written before the zero.
 * `dest` needs room for length + 1 units. */
int sdk_utf8_decode(uint16_t *dest, const char *source, int length);
int sdk_utf8_decode_str(uint16_t *dest, const char *source);

/* The MD5 of the string's bytes as 32 lowercase hex digits and a zero (33 bytes). */
void sdk_md5_hex_string(char *dest, const char *text);

/* memmove that logs and does nothing when either pointer is null. */
void sdk_memmove(void *dest, const void *source, size_t count, const char *file, int line);

int sdk_toupper(int code);
int sdk_tolower(int code);

#ifdef __cplusplus
}

/* The element-count form of the sort used by some callers: sorts `count` elements. */
void sdk_qsort(void *base, size_t count, size_t size, SdkCompareFunc compare);
#endif

#endif

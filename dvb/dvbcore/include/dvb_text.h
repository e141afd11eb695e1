/* DVB text (an optional character-table selector byte, then the text) to UTF-8, and the
 * GBK-aware substring search of the keyword searches. Stateless; any thread. */
#ifndef DVB_TEXT_H
#define DVB_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Converts `len` bytes of DVB text at `src` into UTF-8 in `dst`, which holds `dstSize`
 * bytes: at most dstSize - 1 bytes of text, cut on a character boundary, then a NUL. Returns
 * the bytes written before the NUL; for len 0 or below, an empty string and `len`; for a null
 * or empty destination, 0 and nothing written.
 *
 * Selectors: 0x11 UCS-2 big-endian (through GB); 0x13 GB2312 (read as GBK); 0x15 UTF-8
 * (validated; bad sequences become U+FFFD); 0x01-0x07 and 0x09-0x0B ISO 8859-5 to -15;
 * 0x10 0x00 0xNN ISO 8859-NN. Any other first byte (0x08 included): the whole field is GBK.
 * Broken input is converted as far as it is valid; the rest is dropped. */
int dvb_convertDvbString(char *dst, const unsigned char *src, int len, int dstSize);

/* The first place in `text` where `pattern` starts, or null. `len` is the length of text, or
 * 0 for a NUL-terminated text; a match never starts or ends inside a two-byte GBK character,
 * and nothing at or past len (or past the NUL) is read. Null text or pattern, or an empty
 * pattern, gives null. */
const char *dvb_findGbkSubstring(const char *text, const char *pattern, int len);

#ifdef __cplusplus
}
#endif

#endif

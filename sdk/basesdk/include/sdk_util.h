/* Small SDK helpers: pixel formats, text search and trimming, and address splitting. */
#ifndef SDK_UTIL_H
#define SDK_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SDK pixel-format codes. */
#define SDK_PIXEL_FORMAT_ARGB8888 31 /* 32-bit, alpha in the top byte */

/* cairo image formats returned by sdk_pixelFormat_toCairo. */
#define SDK_CAIRO_FORMAT_ARGB32 0
#define SDK_CAIRO_FORMAT_A8 2
#define SDK_CAIRO_FORMAT_RGB16_565 4

/* Bytes per pixel: 1 for codes 1..4, 10 and 30; 2 for codes 11..29; 4 for all others. */
int sdk_pixelFormat_bytesPerPixel(int code);
/* The cairo image format for a pixel-format code: 1-byte codes give A8, 2-byte codes
 * RGB16_565, everything else (31 among them) premultiplied ARGB32. */
int sdk_pixelFormat_toCairo(int code);

/* A pointer into `text` at the first match of `pattern` without regard to ASCII case, or
 * null (also for a null argument or a pattern longer than the text). An empty pattern
 * matches at the start. */
char *sdk_stristr(const char *text, const char *pattern);
/* Trims leading and trailing blanks (space, tab, CR, LF) in place; with flag 1 it
 * removes every blank. Returns `text`. */
char *sdk_util_trimBlanks(char *text, int flag);

/* A split address: "scheme://host:port/path". Parts that are absent are empty strings,
 * the port is 0 when none is given and the path is "/" when none is given. */
typedef struct URL {
  char *scheme; /* lower case, without "://" */
  char *host;   /* the address part up to the port or the path */
  uint16_t port;
  char *path;   /* from the first '/' after the address part, query included */
} URL;
/* Splits `address`; an address without a scheme is taken relative to `base` (when given):
 * it keeps the base's scheme, host and port, and a relative path replaces the last part
 * of the base's path. Null when out of memory or for a null address or a port outside
 * 0..65535. */
URL *URL_new(const char *address, const char *base);
/* Frees the record and all its strings. */
void URL_delete(URL *url);

#ifdef __cplusplus
}
#endif

#endif

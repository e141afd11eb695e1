/* Charset converter objects: "gbk", "UTF-8" and "big5" to and from UTF-16.
 *
 * Both directions take the capacity of the output and the amount of input through pointers
 * and give back the amount written and consumed, so a conversion can be resumed with the
 * rest. They return 1 when all input was consumed and 0 when they stopped early because the
 * output is full or the input ends inside a character (the UTF-8 converter instead keeps an
 * unfinished sequence and counts it as consumed). No conversion fails on bad input. */
#ifndef SDK_UCNV_H
#define SDK_UCNV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the GBK encoder writes a unit GBK has no code for. */
enum {
  SDK_UCNV_UNENCODABLE_QUESTION = 1, /* '?' (also any mode other than 2 and 3) */
  SDK_UCNV_UNENCODABLE_NCR = 2,      /* "&#" decimal digits ";" */
  SDK_UCNV_UNENCODABLE_URL_NCR = 3   /* "%26%23" decimal digits "%3B" */
};

typedef struct SdkCharsetConverter SdkCharsetConverter;

typedef struct SdkCharsetConverterOps {
  /* UTF-16 to bytes. `outLength`: capacity in, bytes written out. `inCount`: units in,
   * units consumed out. `mode` is read by the GBK converter only. */
  int (*fromUnicode)(SdkCharsetConverter *cnv, char *out, int *outLength, const uint16_t *in,
                     int *inCount, int mode);
  /* Bytes to UTF-16. `outLength`: capacity in units in, units written out. `inLength`:
   * bytes in, bytes consumed out. */
  int (*toUnicode)(SdkCharsetConverter *cnv, uint16_t *out, int *outLength, const char *in,
                   int *inLength);
  /* Frees the converter; null is ignored. */
  void (*close)(SdkCharsetConverter *cnv);
} SdkCharsetConverterOps;

struct SdkCharsetConverter {
  const SdkCharsetConverterOps *ops;
};

/* A new converter for exactly "gbk", "UTF-8" or "big5" (letter case counts); null for any
 * other name, a null name, or when memory is short. */
SdkCharsetConverter *sdk_ucnv_open(const char *name);

/* Copies at most `capacity` of the names "gbk", "UTF-8", "big5" and returns 3. */
int sdk_ucnv_get_available_names(const char **names, int capacity);
int sdk_ucnv_listNames(const char **names, int capacity);

/* Copies at most `capacity` aliases of a converter name and returns how many it has
 * (10, 3, 1, or 0 for another name). */
int sdk_ucnv_get_aliases(const char *name, const char **aliases, int capacity);
int sdk_ucnv_listAliases(const char *name, const char **aliases, int capacity);

/* Writes `value` in `radix` (2-36, digits 0-9 then A-Z; a '-' for a negative value in radix
 * 10, the two's complement bits in other radixes) and returns `buffer`. A radix outside 2-36
 * writes an empty string. */
char *sdk_itoa(int value, char *buffer, int radix);

#ifdef __cplusplus
}
#endif

#endif

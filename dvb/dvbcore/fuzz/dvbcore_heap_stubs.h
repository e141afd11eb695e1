// The DVB core heap of the fuzz targets: the C runtime, so that AddressSanitizer sees every
// block. Included by one source of each target.
#pragma once

#include <cstdlib>
#include <cstring>

extern "C" {
void *dvbcore_malloc(size_t size, const char *, int) { return std::malloc(size); }
void *dvbcore_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *dvbcore_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
void dvbcore_free(void *block, const char *, int) { std::free(block); }
char *dvbcore_strdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }
char *dvbcore_strndup(const char *text, size_t n, const char *, int) { return text ? strndup(text, n) : nullptr; }
}

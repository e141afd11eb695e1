// The SDK calls the text conversion's fuzz target needs: the flash file system targets'
// printing stubs, the C runtime for the tracked allocator, and no debugger.
#pragma once

#include <cstdlib>
#include <cstring>

#include "../../../sdk/libsdk/fuzz/fuzz_sdk_stubs.h"

extern "C" {
void sdk_debugBreak(void) {}
void *McMem_malloc(size_t size, const char *, int) { return std::malloc(size); }
void *McMem_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *McMem_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
char *McMem_strdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }
void McMem_free(void *block, const char *, int) { std::free(block); }
// Linked from the code page sources but never reached by the conversion.
int sdk_utf8_decode(uint16_t *, const char *, int) { return 0; }
}

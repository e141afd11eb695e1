/* Tracked allocation: every call carries the caller's source file and line. */
#ifndef MC_MEM_H
#define MC_MEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int McMem_initialize(int flags);
void McMem_finalize(void);

void *McMem_malloc(size_t size, const char *file, int line);
void *McMem_calloc(size_t count, size_t size, const char *file, int line);
void *McMem_realloc(void *block, size_t size, const char *file, int line);
char *McMem_strdup(const char *text, const char *file, int line);
void McMem_free(void *block, const char *file, int line);

#ifdef __cplusplus
}
#endif

#define MC_MALLOC(n) McMem_malloc((n), __FILE__, __LINE__)
#define MC_CALLOC(c, n) McMem_calloc((c), (n), __FILE__, __LINE__)
#define MC_REALLOC(p, n) McMem_realloc((p), (n), __FILE__, __LINE__)
#define MC_STRDUP(s) McMem_strdup((s), __FILE__, __LINE__)
#define MC_FREE(p) McMem_free((p), __FILE__, __LINE__)

#endif

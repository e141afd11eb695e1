/* The MIDlet suite files: a small read-only table of files held in memory (the running
 * suite's descriptor, the installed suite list, the security policy, the main key store and
 * the user-interface icons), opened by name before the file layer is asked. */
#ifndef MFILE_H
#define MFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open built-in file. */
typedef struct MFile {
  const unsigned char *start; /* the first byte */
  int32_t size;               /* bytes */
  const unsigned char *current; /* the next byte to read */
} MFile;

/* Registers the suite's descriptor (the bytes stay the caller's): 0; -1, with no descriptor
 * registered, for a negative length or null bytes of a non-zero length. */
int mfile_setJad(const char *data, int32_t length);
/* Forgets the descriptor: 0. */
int mfile_clearJad(void);

/* The first built-in file whose name occurs in `path`, in the table's order; null for a null
 * path or when none does (callers then go to the file layer). The mode is not looked at. */
MFile *mfile_open(const char *path, const char *mode);
/* Copies itemSize x itemCount bytes, or what is left when that is less; the bytes copied
 * (0 for a null file, a negative argument or at the end). */
int32_t mfile_read(MFile *file, void *buffer, int32_t itemSize, int32_t itemCount);
/* Origin 0 from the start, 1 from the current position, 2 from the end (an offset above the
 * size fails; 0 or below gives size + offset, above 0 size - offset). The new position, or
 * -1 with the position unchanged when it would leave [0, size]. */
int32_t mfile_seek(MFile *file, int32_t offset, int origin);
/* The size, or -1 for a null file. */
int32_t mfile_size(MFile *file);
/* Frees the handle (the content is not touched): 0. */
int mfile_close(MFile *file);

#ifdef __cplusplus
}
#endif

#endif

/* The class-path files of the virtual machine, served from memory: the suite's JAR image and
 * the three built-in images. */
#ifndef KFILE_H
#define KFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KFile {
  const uint8_t *start;
  int32_t length;
  const uint8_t *current; /* within [start, start + length] */
} KFile;

#define KVM_CLASS_PATH "suite.jar;jsr180.jar;jsr75.jar;wma20.jar"

/* The suite's image for "suite.jar" (null to forget it). */
void kfile_setSuite(const uint8_t *image, int32_t length);
KFile *kfile_open(const char *path, const char *mode);
/* The position a seek of a memory file of `length` bytes at `position` moves to: origin 0
 * from the start, 1 from the position, 2 from the end (an offset above the length fails; 0
 * or below gives length + offset, above 0 length - offset); -1 when it would leave
 * [0, length]. Shared by every memory file of the engine. */
int64_t kfile_seekTarget(int64_t length, int64_t position, int64_t offset, int origin);
int kfile_seek(KFile *file, long offset, int origin);
size_t kfile_read(KFile *file, void *buffer, size_t size, size_t count);
int kfile_getc(KFile *file);
long kfile_tell(KFile *file);
int kfile_close(KFile *file);

#ifdef __cplusplus
}
#endif

#endif

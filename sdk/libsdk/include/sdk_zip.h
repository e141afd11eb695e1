/* The SDK's zip reader: archives held in memory or behind a caller's source, with stored
 * (method 0) and deflated (method 8) members, read by name, by entry number or one after
 * another into files. */
#ifndef SDK_ZIP_H
#define SDK_ZIP_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A caller's archive source. The reader always seeks before it reads. */
typedef struct ZipSource {
  void *user;
  uint32_t size;                                         /* total bytes */
  int (*seek)(void *user, long offset, int origin);      /* 0 or -1; origin 0 start, 1 current */
  int (*read)(void *user, void *buffer, int count);      /* bytes read */
} ZipSource;

/* Output operations for zip_unzipNext. open returns 0 on failure and -1 on a fatal failure. */
typedef intptr_t (*ZipOpenFunc)(const char *path, const char *mode);
typedef int (*ZipWriteFunc)(intptr_t handle, const void *data, int count);
typedef int (*ZipCloseFunc)(intptr_t handle);

#define ZIP_TARGET_PATH_SIZE 128 /* 127 characters and the terminator */
typedef struct ZipTarget {
  char path[ZIP_TARGET_PATH_SIZE];
  ZipOpenFunc open;
  ZipWriteFunc write;
  ZipCloseFunc close;
  uint32_t strip; /* leading path components dropped from member names */
} ZipTarget;

/* Inflates raw deflate data; 0 on success with *destLength set to the bytes produced. */
typedef int (*ZipInflateFunc)(unsigned char *dest, unsigned long *destLength, const unsigned char *source,
                              unsigned long sourceLength);

#define ZIP_NAME_SIZE 260 /* 259 characters and the terminator */
typedef struct ZipEntryInfo {
  char name[ZIP_NAME_SIZE];
  uint32_t uncompressedSize;
  uint32_t compressedSize;
  int isDirectory; /* the name ends with "/" or "\\" */
} ZipEntryInfo;

typedef struct ZipArchive ZipArchive;
typedef struct DataStream DataStream;

/* The zlib inflater for raw deflate members. */
int zip_inflate_raw(unsigned char *dest, unsigned long *destLength, const unsigned char *source,
                    unsigned long sourceLength);

/* A memory archive borrows `buffer`, which must outlive it. `target` may be null. */
ZipArchive *zip_open(const void *buffer, uint32_t length, const ZipTarget *target, ZipInflateFunc inflater);
ZipArchive *zip_openWithFile(const ZipSource *source, const ZipTarget *target, ZipInflateFunc inflater);
void zip_close(ZipArchive *archive);

/* Fills a source that reads an open stdio file (which must stay open while the archive lives). */
int zip_source_init_file(ZipSource *source, FILE *file);

const char *zip_get_root_dir(ZipArchive *archive);
int zip_get_count(ZipArchive *archive);
/* Member names (directories left out) in central-directory order, owned by the archive. */
const char *const *zip_get_names(ZipArchive *archive, int *count);
int zip_get_entry_info(ZipArchive *archive, int index, ZipEntryInfo *info);
/* 1 after a successful open, 0 after any structural error, -3 after a fatal output failure. */
int zip_get_status(ZipArchive *archive);

/* A member by name (without regard to case). The data stays owned by the archive. */
int zip_read(ZipArchive *archive, const char *name, const void **data, uint32_t *size);
/* A member by name written into a stream; 0 or -1. Caches nothing it allocates. */
int zip_readToStream(ZipArchive *archive, const char *name, DataStream *stream);
/* Entry `index` into a caller's buffer: its size, -1 for a directory, -2 on failure. */
int zip_unzip(ZipArchive *archive, int index, void *buffer, uint32_t bufferSize);
/* Writes the current member through the target and moves on; 0 or -1. */
int zip_unzipNext(ZipArchive *archive, ZipEntryInfo *info);
void *zip_new_stream(ZipArchive *archive, const char *name);

/* Unpack a whole archive held in memory into a directory: the archive's status (1, 0 or -3),
 * or 0 for a null buffer or directory. */
int zip_file_save_to_flash(const void *buffer, int length, const char *directory);
int zip_file_save_to_storage(const void *buffer, int length, const char *directory);

#ifdef __cplusplus
}
#endif

#endif

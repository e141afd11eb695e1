/* The compressed record file: the one store through which the DVB subsystems keep their
 * records ("dvb_delivery", "dvb_network", "dvb_service", "dvb_bouquet", user files, ...).
 *
 * A writer appends records (runs of bytes of its own layout, each below 2,048 bytes); the store
 * packs consecutive records into blocks of at most 2,047 bytes and writes the whole file at
 * close. A reader gets the records back in the same order by reading the same lengths (a record
 * may be read in smaller pieces; a read never crosses a block).
 *
 * File format, with no header or trailer: blocks one after the other, each a 16-bit big-endian
 * header (bit 15 set: the payload is an LZO1X stream; bits 0-14: the payload length, 1 to
 * 32,767) and its payload. Blocks of 127 bytes of records or less are stored as they are,
 * longer ones compressed with LZO1X-1. The file's size is exactly the sum of its blocks.
 *
 * Files are host files of the SDK (sdk_file_*): mode "r" or "w" in the base area, "rq" or
 * "wq" in the quick area. A write replaces the file at close in one step (a temporary file,
 * forced to the disk and renamed over the old one), so a crash, a kill or a full disk leaves
 * the old file or the new one, never a part. The write buffer grows with the blocks; the
 * buffers come from the DVB core heap. A handle is used by one thread at a time. */
#ifndef COMPRESS_FILE_H
#define COMPRESS_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMPRESS_FILE_RECORD_CAPACITY 2048 /* records are below this; a block holds at most 2,047 bytes */
#define COMPRESS_FILE_RAW_MAX 127          /* blocks of this many bytes or fewer are not compressed */
#define COMPRESS_FILE_SMALL_SIZE 128

/* flags */
#define COMPRESS_FILE_MODE_READ 0x2
#define COMPRESS_FILE_MODE_WRITE 0x4
#define COMPRESS_FILE_BLOCK_MODE 0x8
#define COMPRESS_FILE_GOOD 0x10

typedef struct CompressFile {
  char name[64];
  char mode[5];  /* at most 4 characters kept */
  intptr_t file; /* read mode: the host file; write mode: 0 (the file is replaced at close) */
  uint8_t smallBuffer[COMPRESS_FILE_SMALL_SIZE];
  uint8_t *data;         /* the whole file */
  uint8_t *recordBuffer; /* COMPRESS_FILE_RECORD_CAPACITY bytes */
  int32_t size;          /* read: the file size; write: the bytes allocated for data */
  int32_t blockPosition; /* read: the next block header; write: the end of the blocks so far */
  int32_t end;           /* read: the file size; write: the end of the blocks so far */
  int32_t recordCapacity;
  int32_t recordPosition; /* bytes of the record buffer consumed (read) or filled (write) */
  int32_t recordFill;     /* read: bytes in the record buffer; write: the capacity */
  int32_t flags;
  int32_t failed; /* write: a block could not be kept (no memory); close then writes nothing */
} CompressFile;

/* Opens `name` for reading when `mode` holds 'r', else for writing. A read loads the whole
 * file and checks its block chain; a file that is empty or whose chain does not end exactly at
 * its size is refused. blockMode must be 1; crcRequest is accepted and has no effect. The
 * handle, or null. */
CompressFile *compress_file_open(const char *name, const char *mode, int blockMode, int crcRequest);
/* Appends one record of `length` bytes (0 < length < 2,048). length, or 0 when refused. */
int compress_file_write(CompressFile *handle, const void *source, int length);
/* The next `length` bytes of the current block: length, or 0 at the end of the file or when
 * the block holds fewer unread bytes (nothing is consumed then). */
int compress_file_read(CompressFile *handle, void *destination, int length);
/* Write mode: packs the last block and replaces the file; 1 when the file was written whole,
 * 0 otherwise (the old file is then untouched). Read mode: 1. Frees the handle; null gives 0. */
int compress_file_close(CompressFile *handle);
/* Sets (null: clears) the calling thread's stage for written files: while set, a write handle's
 * close hands its whole file to `stage(name, data, length)` first; a result of 1 or 0 is taken
 * as the close's (the file was staged, or staging it failed), -1 means not staged and the file
 * is replaced as usual. */
void compress_file_setStage(int (*stage)(const char *name, const void *data, int length));
/* The same for files of every area, with the file's area (SDK_FILE_AREA_*); it is asked before
 * the stage above, which then gets only the files it answered -1 for. */
void compress_file_setAreaStage(int (*stage)(const char *name, int area, const void *data, int length));
/* Flushes the host file of a read handle; 1, or 0 for null. */
int compress_file_flush(CompressFile *handle);
/* Read mode: the file size; write mode or null: 0. */
int compress_file_getSize(CompressFile *handle);

#ifdef __cplusplus
}
#endif

#endif

/* DataStream: a byte stream with its own read and write positions over chunked memory,
 * a single caller buffer, a file, or a backing supplied by another module (resource
 * files). Every call locks the stream's own mutex, so one thread may fill a stream while
 * another reads it. */
#ifndef DATASTREAM_H
#define DATASTREAM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DataStream DataStream;

#define DATASTREAM_MIN_CHUNK 2040

/* Seek origins. */
#define DATASTREAM_SEEK_SET 0        /* read position from the start */
#define DATASTREAM_SEEK_CUR 1        /* read position relative to itself */
#define DATASTREAM_SEEK_END 2        /* read position relative to the end of the data */
#define DATASTREAM_SEEK_WRITE 16     /* write position from the start */
#define DATASTREAM_SEEK_CUR_ALT 17   /* the same as DATASTREAM_SEEK_CUR */

/* Kinds. */
#define DATASTREAM_KIND_MEMORY 0
#define DATASTREAM_KIND_BUFFER 1
#define DATASTREAM_KIND_FILE 2
#define DATASTREAM_KIND_BACKED 3

/* A chunked memory stream whose chunks hold max(chunkSize, 2040) bytes; both positions
 * 0. Null when memory is short. */
DataStream *DataStream_new(int chunkSize);
/* A stream over the caller's buffer of `capacity` bytes whose first `dataSize` bytes
 * are data. Writes fill the rest of the buffer; the caller keeps the buffer. */
DataStream *DataStream_newBuffer(void *buffer, long capacity, long dataSize);
/* A stream over a host file: mode 0 reads, 1 creates or truncates and writes, 2 reads
 * and appends (creating the file). Null when the file cannot be opened. */
DataStream *DataStream_newFile(const char *path, int mode);

/* A backing supplied by another module: reads and writes at a position, and its size. */
typedef struct DataStreamBacking {
  long (*read)(void *context, long position, void *buffer, long n);  /* bytes read, <0 error */
  long (*write)(void *context, long position, const void *data, long n); /* null: read-only */
  long (*size)(void *context);
  void (*close)(void *context);                                      /* may be null */
} DataStreamBacking;
/* The stream takes `context` and closes it on DataStream_delete. */
DataStream *DataStream_newBacked(const DataStreamBacking *backing, void *context);

/* Opens a resource file of `kind` (1 = the font area) as a read-only stream; the
 * resource-image module installs the opener. Null without an opener or when the file
 * cannot be opened. */
typedef DataStream *(*DataStreamRdfsOpener)(const char *path, int kind);
void DataStream_setRDFSOpener(DataStreamRdfsOpener opener);
DataStream *DataStream_newRDFSStream(const char *path, int kind);

/* Frees the chunks and the record; a file stream also closes its file. */
void DataStream_delete(DataStream *stream);
int DataStream_getKind(DataStream *stream);

/* Appends at the write position; returns the bytes stored (fewer only when memory or the
 * buffer runs out), -1 for bad arguments or a read-only stream. */
long DataStream_write(DataStream *stream, const void *data, long length);
/* Copies at most n bytes from the read position and advances it. At the end: -1 for a
 * chunked memory stream, 0 for the other kinds. */
long DataStream_read(DataStream *stream, void *buffer, long n);
/* Moves the read position (origins 0, 1, 2, 17) or the write position (16). Offsets are
 * clamped to the data held. Returns the new position, or -1 for a bad origin. For memory
 * and buffer streams the write position is the end of the data: setting it cuts the data
 * there, so offset 0 with origin 16 starts a reused stream afresh. */
long DataStream_seek(DataStream *stream, long offset, int origin);
/* The read position. */
long DataStream_tell(DataStream *stream);
/* Bytes held. */
long DataStream_getTotalSize(DataStream *stream);
/* Bytes written since the stream was new or reset: held bytes plus those removed by
 * DataStream_removeData. */
long DataStream_getDataSize(DataStream *stream);
/* Empties a memory or buffer stream (both positions 0); a file or backed stream only
 * rewinds its read position. */
void DataStream_reset(DataStream *stream);
/* Frees the whole leading chunks that lie within n bytes and moves both positions back by
 * the bytes freed, which it returns. -1 for a stream that is not chunked memory. */
long DataStream_removeData(DataStream *stream, long n);

#ifdef __cplusplus
}
#endif

#endif

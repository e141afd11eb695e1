/* Sequential reading of an object's bytes out of the chain of blocks in which a module
 * arrived. The chain (OCDataBlock) belongs to the module record that assembled it; a stream is
 * only a read position on it and never frees a block. The operations never fail: reads stop
 * at the end of the chain, and rewinds and seeks clamp to the chain, each with its log line.
 *
 * A stream is used by one thread at a time (the "dvb-si" loop, or a holder of
 * DvbDevice_lock). */
#ifndef OC_DATA_STREAM_H
#define OC_DATA_STREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DataStream DataStream;

/* One received block of a module, in the order the data arrives in the chain. */
typedef struct OCDataBlock {
  struct OCDataBlock *next;
  struct OCDataBlock *prev;
  uint16_t block_number;
  uint16_t length; /* bytes of data */
  uint8_t *data;
} OCDataBlock;

/* A read position: current null = not yet set (the first block, offset 0, for a read; the end
 * of the last block for a rewind); 0 <= offset <= current->length. */
typedef struct OCDataStream {
  OCDataBlock *first;
  OCDataBlock *current;
  uintptr_t owner; /* reserved for the owner */
  int32_t offset;
} OCDataStream;

/* Receives each contiguous piece that OCDataStream_readB consumes. */
typedef void (*OCDataSink)(void *context, const uint8_t *piece, int length);

/* Bytes delivered (fewer than n at the end of the chain): the next n bytes into `buffer`; with
 * a null buffer appended to `data` (DataStream_write); with both null skipped. */
int OCDataStream_readA(OCDataStream *stream, void *buffer, DataStream *data, int n);
/* Bytes consumed: each contiguous piece handed to sink(context, piece, length); with a null
 * context or sink the bytes are skipped. */
int OCDataStream_readB(OCDataStream *stream, void *context, OCDataSink sink, int n);
/* 0: the position moves n bytes back (n >= 0). */
int OCDataStream_rewind(OCDataStream *stream, int n);
/* 0: origin 0 from the start, 1 from the current position, 2 from the end. */
int OCDataStream_seek(OCDataStream *stream, int offset, int origin);

/* 64-bit sum and difference of values held as two 32-bit words, high word first, with the
 * carry or borrow between them; `out` may be `a` or `b`. They return out. */
uint32_t *u64pair_add(const uint32_t a[2], const uint32_t b[2], uint32_t out[2]);
uint32_t *u64pair_sub(const uint32_t a[2], const uint32_t b[2], uint32_t out[2]);

#ifdef __cplusplus
}
#endif

#endif

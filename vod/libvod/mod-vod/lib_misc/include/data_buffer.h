/* Media packet storage of the VOD stack: the block pool over one preallocated buffer (fixed
 * blocks, a packet takes a contiguous run of them), the packet queue of block descriptors
 * between the receiver and the player, and the packet index list of RTSP-interleaved RTP
 * packets.
 *
 * The containers keep no heap records: their storage comes from the storage provider that the
 * protocol registry installs (kind 1 a pool, 2 a queue, 3 a packet index list); without a
 * provider, or when the provider lends no area of a kind, creation answers null.
 *
 * Threads: the receiver allocates and pushes on its thread while a player pops and frees on
 * another; each container's semaphore makes each operation atomic. Lock order: a queue's or
 * list's lock, then its pool's (clear, remove and the cut free blocks while holding the
 * queue). data_buffer_reset takes no lock: it runs while nothing else uses the pool. */
#ifndef DATA_BUFFER_H
#define DATA_BUFFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DATA_BUFFER_MAX_BLOCKS = 2806,
  DATA_BUFFER_ED_MAX_ENTRIES = 2816,
  DATA_BUFFER_AREA_POOL = 1,
  DATA_BUFFER_AREA_QUEUE = 2,
  DATA_BUFFER_AREA_ED = 3,
};

typedef struct DataBlock {
  uint8_t *data;   /* first byte of the run */
  uint32_t length; /* bytes stored; 0 after allocation */
} DataBlock;

typedef struct DataBufferBlockState {
  uint32_t flags;     /* bit 0: in use */
  uint16_t runLength; /* blocks of the run that starts here, 0 elsewhere */
} DataBufferBlockState;

typedef struct DataBuffer {
  uint32_t blockCount;
  uint32_t blockSize;
  uint8_t *base; /* the caller's buffer, not owned */
  DataBufferBlockState blocks[DATA_BUFFER_MAX_BLOCKS];
  DataBlock descriptors[DATA_BUFFER_MAX_BLOCKS];
  uint32_t usedBlocks;
  void *lock;
  uint32_t index;
} DataBuffer;

typedef struct DataBufferQueue {
  uint32_t capacity;
  DataBlock *items[DATA_BUFFER_MAX_BLOCKS];
  uint32_t top;    /* where the next push goes */
  uint32_t bottom; /* the oldest entry */
  DataBuffer *pool;
  void *lock;
  uint32_t index;
} DataBufferQueue;

/* The fields of an RTSP-interleaved RTP packet (a 4-byte interleave prefix, then the header). */
typedef struct DataBufferRtpInfo {
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  uint8_t payloadType;
  uint8_t marker;
  uint32_t payloadLength; /* descriptor length - 16 */
  uint8_t *payload;       /* header + 12 */
} DataBufferRtpInfo;

typedef struct DataBufferEdEntry {
  DataBlock *block;
  DataBufferRtpInfo info;
} DataBufferEdEntry;

typedef struct DataBufferEd {
  uint32_t capacity;
  DataBufferEdEntry items[DATA_BUFFER_ED_MAX_ENTRIES];
  uint32_t top;
  uint32_t bottom;
  DataBuffer *pool;
  void *lock;
  uint32_t index;
} DataBufferEd;

/* The storage provider (the protocol registry): lends the one area of a kind, at least
 * data_buffer_area_size(kind) bytes, or null when it has none or it is lent. */
typedef struct DataBufferStorage {
  void *(*get_static_area)(int kind);
  void (*release_static_area)(int kind, void *area);
} DataBufferStorage;
/* Installs the provider (null removes it); the table must outlive every container. */
void data_buffer_set_storage(const DataBufferStorage *storage);
uint32_t data_buffer_area_size(int kind);

/* Block pool. Null for no storage, more than 2,806 blocks, no block at all, or all ten pool
 * and queue index flags in use. */
DataBuffer *data_buffer_new(int unused, uint32_t blockSize, void *buffer, uint32_t bufferSize);
int data_buffer_delete(DataBuffer *pool);
int data_buffer_reset(DataBuffer *pool);
DataBlock *data_buffer_alloc(DataBuffer *pool, uint32_t bytes);
/* 0; -1 (with the assertion line) for a descriptor that is not an allocated run of this pool,
 * and for the run that covered every block (freed all the same). */
int data_buffer_free(DataBuffer *pool, DataBlock *block);
uint32_t data_buffer_free_bytes(DataBuffer *pool);
uint32_t data_buffer_used_percent(DataBuffer *pool);

/* Packet queue; a capacity above 2,806 is cut to 2,806. */
DataBufferQueue *data_buffer_queue_new(DataBufferQueue *record, DataBuffer *pool, uint32_t capacity);
int data_buffer_queue_delete(DataBufferQueue *queue);
int data_buffer_queue_push(DataBufferQueue *queue, DataBlock *block);
DataBlock *data_buffer_queue_pop(DataBufferQueue *queue);
DataBlock *data_buffer_queue_peek(DataBufferQueue *queue);
DataBlock *data_buffer_queue_get(DataBufferQueue *queue, uint32_t index);
int data_buffer_queue_remove(DataBufferQueue *queue, DataBlock *block);
uint32_t data_buffer_queue_count(DataBufferQueue *queue);
uint32_t data_buffer_queue_percent(DataBufferQueue *queue);
int data_buffer_queue_clear(DataBufferQueue *queue);
int data_buffer_queue_cut_to_iframe(DataBufferQueue *queue);

/* A 188-byte transport-stream packet: 0 with the payload offset and (for a unit start) the
 * PES header length; -1 for another PID or an adaptation field that leaves no room. */
int data_buffer_ts_header(const uint8_t *packet, uint16_t pid, uint32_t *payloadOffset,
                          uint32_t *pesHeaderLength);
/* 0 with the fields filled; -1 for a descriptor shorter than prefix and header. */
int data_buffer_rtp_info(const DataBlock *block, DataBufferRtpInfo *info);

/* Packet index list of RTP packets, oldest first. Sequence numbers compare modulo 65536
 * (a is older than b when (int16_t)(a - b) < 0). */
DataBufferEd *data_buffer_ed_new(DataBuffer *pool, uint32_t capacity);
int data_buffer_ed_delete(DataBufferEd *list);
/* 0; -1 when full or when the descriptor holds no RTP header. */
int data_buffer_ed_push(DataBufferEd *list, DataBlock *block);
DataBlock *data_buffer_ed_pop(DataBufferEd *list);
DataBlock *data_buffer_ed_peek(DataBufferEd *list);
/* The entry at the index counted from the oldest, or null. */
const DataBufferEdEntry *data_buffer_ed_get(DataBufferEd *list, uint32_t index);
/* The index (from the oldest) of the entry with the sequence number, or -1. */
int data_buffer_ed_find(DataBufferEd *list, uint16_t sequence);
int data_buffer_ed_remove(DataBufferEd *list, DataBlock *block);
uint32_t data_buffer_ed_count(DataBufferEd *list);
uint32_t data_buffer_ed_percent(DataBufferEd *list);
int data_buffer_ed_clear(DataBufferEd *list);
/* Frees the entries older than the sequence number; answers how many went. */
int data_buffer_ed_drop_older(DataBufferEd *list, uint16_t sequence);
/* Frees the entries whose sequence number lies from `first` to `last` (both included, modulo
 * 65536); answers how many went. */
int data_buffer_ed_drop_range(DataBufferEd *list, uint16_t first, uint16_t last);
/* Frees the `count` oldest entries (fewer when the list holds fewer); answers how many went. */
int data_buffer_ed_shift(DataBufferEd *list, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif

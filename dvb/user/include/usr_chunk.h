/* The record pools of the DVB user database. Every record of the database (users, channels,
 * reservations, alarms, playlists, application deliveries, search segments) comes from one of
 * seven fixed-capacity pools; the capacities bound the database as a whole.
 *
 * A pool is a row of chunks. A chunk's block of records-per-chunk records is taken zero-filled
 * from the "dvbcore" heap on first use, and an occupancy bitmap (bit k of byte j marks record
 * 8*j + k, from the least significant end) says which records are in use. A record allocated
 * with the track flag stays in the pool's tracked list until its owner takes it over (untrack).
 *
 * No lock: the pools are used under the dvbcore lock like the rest of the database. */
#ifndef USR_CHUNK_H
#define USR_CHUNK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UsrChunk UsrChunk;

/* The record type's constructor (owner, pool, value, kind, track) -> a new record, and its
 * destructor (record). */
typedef void *(*UsrChunkConstructor)(void *owner, UsrChunk *pool, intptr_t value, int kind, int track);
typedef int (*UsrChunkDestructor)(void *record);

struct UsrChunk {
  int32_t trackedCount;
  int32_t trackedCapacity;
  void **tracked;
  int32_t max_array_element; /* the user pool's maximum user count; 0 for the others */
  int32_t chunkCount;
  int32_t perChunk;   /* records per chunk, a multiple of 8 */
  int32_t recordSize; /* bytes */
  uint8_t **blocks;   /* chunkCount blocks, null until first used */
  uint16_t *used;     /* records in use per chunk */
  uint8_t *bitmap;    /* perChunk / 8 bytes per chunk */
  UsrChunkConstructor construct;
  UsrChunkDestructor destruct;
  void *(*alloc)(UsrChunk *pool, int track);
  int (*free)(UsrChunk *pool, void *record, int untrack);
  int (*untrack)(UsrChunk *pool, void *record);
};

/* Sets an empty pool up: 1, or 0 (the pool zeroed) when a count or the size is 0 or less,
 * records per chunk is not a multiple of 8, the pool would exceed the heap, or the heap is
 * exhausted. */
int UsrChunk_init(UsrChunk *pool, int chunkCount, int perChunk, int recordSize, UsrChunkConstructor construct,
                  UsrChunkDestructor destruct);
/* A zeroed record: the lowest free one of the first chunk with room; null when every chunk is
 * full. With track, the record is also appended to the tracked list (when the list cannot
 * grow the record is returned untracked, with a breakpoint report). */
void *UsrChunk_alloc(UsrChunk *pool, int track);
/* Returns a record to its pool: its destructor runs and it is zeroed; 1. 0, with nothing
 * done, when the record is not an allocated record of this pool, or when untrack is asked
 * and it is not tracked. */
int UsrChunk_free(UsrChunk *pool, void *record, int untrack);
/* Removes a record from the tracked list: 1, or 0 when it is not listed. */
int UsrChunk_untrack(UsrChunk *pool, void *record);
/* Records in use. */
int UsrChunk_usedCount(const UsrChunk *pool);
/* Frees every record still in use (each logged as an error: its owner should have freed it),
 * then the pool's memory, and zeroes the pool. */
void DvbUserManager_chunkDelele(UsrChunk *pool);
/* The user pool: maximum users = configItem255 + 1 (4 when that is 0 or less, at most 255:
 * user ids are single bytes), 8 records per chunk, enough chunks for the maximum.
 * UsrChunk_init's result. */
int DvbUser_initChunk(UsrChunk *pool, int configItem255, int recordSize, UsrChunkConstructor construct,
                      UsrChunkDestructor destruct);

/* The memory-manager types of the seven pools. */
enum {
  USR_MEMMGR_USER = 1,
  USR_MEMMGR_CHANNEL = 2,
  USR_MEMMGR_ORDER = 3,
  USR_MEMMGR_ALARM = 4,
  USR_MEMMGR_PLAYLIST = 5,
  USR_MEMMGR_APPDELIVERY = 6,
  USR_MEMMGR_SEARCHSEG = 7
};

/* The seven pools, in the order of their types. */
typedef struct UsrChunks {
  UsrChunk memUser;
  UsrChunk memChannel;
  UsrChunk memOrder;
  UsrChunk memAlarm;
  UsrChunk memPlaylist;
  UsrChunk memAppDelivery;
  UsrChunk memSearchSeg;
} UsrChunks;

/* A pool type's record size, constructor and destructor. */
typedef struct UsrChunkType {
  int recordSize;
  UsrChunkConstructor construct;
  UsrChunkDestructor destruct;
} UsrChunkType;

/* Builds the seven pools in type order with their fixed capacities (users as
 * DvbUser_initChunk; channels 16 x 128, reservations 2 x 128, alarms 2 x 56, playlists
 * 2 x 16, application deliveries 10 x 8, search segments 10 x 8); types[i] describes type
 * i + 1. 1, or 0 with every pool deleted again. */
int UsrChunks_init(UsrChunks *pools, int configItem255, const UsrChunkType types[7]);
/* Deletes the seven pools (DvbUserManager_chunkDelele each). */
void UsrChunks_delete(UsrChunks *pools);
/* The pool of a memory-manager type 1..7, else null. */
UsrChunk *UsrChunks_get(UsrChunks *pools, int type);

#ifdef __cplusplus
}
#endif

#endif

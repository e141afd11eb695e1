// The record pools of the DVB user database (usr_chunk.h).
#include "usr_chunk.h"

#include <cstddef>
#include <cstring>

#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

// Hands out fixed-size records from blocks that are allocated when first needed, and marks a taken
// record in a bitmap and in a count per block. UsrChunk_init must accept a pool before records can
// be taken; after that UsrChunk_alloc and UsrChunk_free keep blocks, counts and bitmap in step,
// and DvbUserManager_chunkDelele releases them. An optional list holds the records allocated with
// trackIt. The UsrChunks functions run seven such pools as one set, picked by a type from 1 to 7.
constexpr int kTrackGrowth = 8;
constexpr int kMaxUsers = 255;

// The chunk and index of `record` when it is a record boundary inside one of the pool's
// blocks; false otherwise.
bool locate(const UsrChunk *pool, const void *record, int &chunk, int &index) {
  const auto *p = static_cast<const uint8_t *>(record);
  const auto blockBytes = static_cast<std::ptrdiff_t>(pool->perChunk) * pool->recordSize;
  for (int c = 0; c < pool->chunkCount; ++c) {
    const uint8_t *block = pool->blocks[c];
    if (!block || p < block || p >= block + blockBytes) continue;
    const std::ptrdiff_t offset = p - block;
    // With 12-byte records, offset 24 is index 2, while offset 30 leaves 6 and points inside a
    // record. Blocks do not overlap, so no later block could match.
    if (offset % pool->recordSize != 0) return false;
    chunk = c;
    index = static_cast<int>(offset / pool->recordSize);
    return true;
  }
  return false;
}

// One bit per record, perChunk / 8 bytes per chunk: with 128 records a chunk has 16 bytes and
// chunk 1 starts at byte 16.
uint8_t *bitmapOf(const UsrChunk *pool, int chunk) { return pool->bitmap + static_cast<size_t>(chunk) * (pool->perChunk / 8); }

bool bitSet(const UsrChunk *pool, int chunk, int index) {
  return (bitmapOf(pool, chunk)[index / 8] >> (index % 8)) & 1;
}

int trackedIndex(const UsrChunk *pool, const void *record) {
  for (int i = 0; i < pool->trackedCount; ++i)
    if (pool->tracked[i] == record) return i;
  return -1;
}

void track(UsrChunk *pool, void *record) {
  if (pool->trackedCount == pool->trackedCapacity) {
    const int capacity = pool->trackedCapacity + kTrackGrowth;
    // The result stays apart from pool->tracked until it is known to be good, so a failed growth
    // leaves the list and its capacity as they were.
    void *grown = DVBC_REALLOC(pool->tracked, sizeof(void *) * static_cast<size_t>(capacity));
    if (!grown) {
      DVBC_BREAKPOINT("[RAZEVA][DVBUSER]realloc memory error!!!\n");
      return;
    }
    pool->tracked = static_cast<void **>(grown);
    pool->trackedCapacity = capacity;
  }
  pool->tracked[pool->trackedCount++] = record;
}

}  // namespace

extern "C" int UsrChunk_init(UsrChunk *pool, int chunkCount, int perChunk, int recordSize,
                             UsrChunkConstructor construct, UsrChunkDestructor destruct) {
  if (!pool) return 0;
  // Zeroed before the checks, so a refused pool has no blocks and UsrChunk_alloc returns null on
  // it.
  std::memset(pool, 0, sizeof *pool);
  // The bitmap uses whole bytes, so perChunk has to be a multiple of 8.
  if (chunkCount <= 0 || perChunk <= 0 || recordSize <= 0 || perChunk % 8 != 0) return 0;
  // Also bounds the multiplications below: no pool larger than the heap itself.
  if (static_cast<long long>(chunkCount) * perChunk * recordSize > DVBCORE_HEAP_SIZE) return 0;
  pool->blocks = static_cast<uint8_t **>(DVBC_CALLOC(static_cast<size_t>(chunkCount), sizeof(uint8_t *)));
  pool->used = static_cast<uint16_t *>(DVBC_CALLOC(static_cast<size_t>(chunkCount), sizeof(uint16_t)));
  pool->bitmap = static_cast<uint8_t *>(DVBC_CALLOC(static_cast<size_t>(chunkCount) * (perChunk / 8), 1));
  if (!pool->blocks || !pool->used || !pool->bitmap) {
    DVBC_FREE(pool->blocks);
    DVBC_FREE(pool->used);
    DVBC_FREE(pool->bitmap);
    std::memset(pool, 0, sizeof *pool);
    return 0;
  }
  pool->chunkCount = chunkCount;
  pool->perChunk = perChunk;
  pool->recordSize = recordSize;
  pool->construct = construct;
  pool->destruct = destruct;
  pool->alloc = UsrChunk_alloc;
  pool->free = UsrChunk_free;
  pool->untrack = UsrChunk_untrack;
  return 1;
}

// Takes the lowest free index of the first chunk with room, so a new block is allocated only when
// the chunks before it are full. Returns null when the pool is full or the heap gives no block.
// The construct callback is not run here.
extern "C" void *UsrChunk_alloc(UsrChunk *pool, int trackIt) {
  if (!pool || !pool->blocks) return nullptr;
  const size_t blockBytes = static_cast<size_t>(pool->perChunk) * static_cast<size_t>(pool->recordSize);
  for (int c = 0; c < pool->chunkCount; ++c) {
    int index = -1;
    if (pool->blocks[c]) {
      if (pool->used[c] >= pool->perChunk) continue;
      uint8_t *bits = bitmapOf(pool, c);
      for (int j = 0; j < pool->perChunk / 8 && index < 0; ++j) {
        if (bits[j] == 0xFF) continue;
        // The lowest clear bit wins: a byte of 0x07 in bits[1] gives k = 3 and index 11.
        for (int k = 0; k < 8; ++k)
          if (!((bits[j] >> k) & 1)) {
            index = 8 * j + k;
            break;
          }
      }
      if (index < 0) continue;  // the counts and the bitmap disagree: treat the chunk as full
    } else {
      pool->blocks[c] = static_cast<uint8_t *>(DVBC_CALLOC(1, blockBytes));
      // Leaves before the bit and the count are touched, so a later call can try this chunk again.
      if (!pool->blocks[c]) return nullptr;
      index = 0;
    }
    bitmapOf(pool, c)[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    ++pool->used[c];
    void *record = pool->blocks[c] + static_cast<size_t>(index) * static_cast<size_t>(pool->recordSize);
    if (trackIt) track(pool, record);
    return record;
  }
  return nullptr;
}

extern "C" int UsrChunk_untrack(UsrChunk *pool, void *record) {
  if (!pool || !record) return 0;
  const int i = trackedIndex(pool, record);
  if (i < 0) return 0;
  // Closes the gap and keeps the order: with 5 entries and i = 1, three pointers move down.
  std::memmove(pool->tracked + i, pool->tracked + i + 1, sizeof(void *) * static_cast<size_t>(pool->trackedCount - i - 1));
  --pool->trackedCount;
  return 1;
}

extern "C" int UsrChunk_free(UsrChunk *pool, void *record, int untrackIt) {
  if (!pool || !record || !pool->blocks) return 0;
  // The record is checked before anything runs on it: a pointer from elsewhere, or a record
  // freed already, must not reach the destructor.
  int chunk = 0;
  int index = 0;
  if (!locate(pool, record, chunk, index) || !bitSet(pool, chunk, index)) return 0;
  // Comes before the destructor, so a record that is not on the list is refused while still intact
  // and allocated.
  if (untrackIt && !UsrChunk_untrack(pool, record)) return 0;
  if (pool->destruct) pool->destruct(record);
  bitmapOf(pool, chunk)[index / 8] &= static_cast<uint8_t>(~(1u << (index % 8)));
  --pool->used[chunk];
  // A block is not cleared again when a slot is reused, so this is what gives the next owner a
  // zeroed record.
  std::memset(record, 0, static_cast<size_t>(pool->recordSize));
  return 1;
}

extern "C" int UsrChunk_usedCount(const UsrChunk *pool) {
  if (!pool || !pool->used) return 0;
  int n = 0;
  for (int c = 0; c < pool->chunkCount; ++c) n += pool->used[c];
  return n;
}

extern "C" void DvbUserManager_chunkDelele(UsrChunk *pool) {
  if (!pool) return;
  // The test of blocks skips the loop for a pool that was refused or already deleted.
  for (int c = 0; pool->blocks && c < pool->chunkCount; ++c) {
    if (!pool->blocks[c]) continue;
    for (int index = 0; index < pool->perChunk; ++index) {
      if (!bitSet(pool, c, index)) continue;
      DVBC_LOG("[RAZEVA][DVBUSER]DvbUserManager_chunkDelele  ERROR\n");
      // The free operation runs the destructor once.
      UsrChunk_free(pool, pool->blocks[c] + static_cast<size_t>(index) * static_cast<size_t>(pool->recordSize), 0);
    }
    DVBC_FREE(pool->blocks[c]);
  }
  DVBC_FREE(pool->tracked);
  DVBC_FREE(pool->blocks);
  DVBC_FREE(pool->used);
  DVBC_FREE(pool->bitmap);
  std::memset(pool, 0, sizeof *pool);
}

// Sizes the user pool in chunks of 8. An item of 20 gives max 21 and 3 chunks, so 24 slots; -1
// gives 0 and falls back to 4; 300 is cut to 255 and needs 32 chunks.
extern "C" int DvbUser_initChunk(UsrChunk *pool, int configItem255, int recordSize, UsrChunkConstructor construct,
                                 UsrChunkDestructor destruct) {
  // User ids and the stored user count are single bytes: at most 255 users.
  long long wanted = static_cast<long long>(configItem255) + 1;
  if (wanted <= 0) wanted = 4;
  const int max = wanted > kMaxUsers ? kMaxUsers : static_cast<int>(wanted);
  const int ok = UsrChunk_init(pool, (max + 7) / 8, 8, recordSize, construct, destruct);
  if (ok) pool->max_array_element = max;
  return ok;
}

namespace {

struct PoolShape {
  int chunks;
  int perChunk;
};

// Types 2..7: channels, reservations, alarms, playlists, application deliveries, search segments.
constexpr PoolShape kShapes[6] = {{16, 128}, {2, 128}, {2, 56}, {2, 16}, {10, 8}, {10, 8}};

// The array order defines the type numbers, and both init and delete go through it.
UsrChunk *poolAt(UsrChunks *pools, int type) {
  UsrChunk *all[7] = {&pools->memUser,     &pools->memChannel,     &pools->memOrder,    &pools->memAlarm,
                      &pools->memPlaylist, &pools->memAppDelivery, &pools->memSearchSeg};
  return type >= 1 && type <= 7 ? all[type - 1] : nullptr;
}

}  // namespace

extern "C" int UsrChunks_init(UsrChunks *pools, int configItem255, const UsrChunkType types[7]) {
  if (!pools || !types) return 0;
  std::memset(pools, 0, sizeof *pools);
  int ok = DvbUser_initChunk(&pools->memUser, configItem255, types[0].recordSize, types[0].construct, types[0].destruct);
  // Stops at the first refusal. Type 3 uses kShapes[1] and types[2], because the shapes start at
  // type 2 and the record types at type 1.
  for (int type = 2; ok && type <= 7; ++type) {
    const PoolShape &shape = kShapes[type - 2];
    const UsrChunkType &t = types[type - 1];
    ok = UsrChunk_init(poolAt(pools, type), shape.chunks, shape.perChunk, t.recordSize, t.construct, t.destruct);
  }
  // Possible after a partial start because the memset above left the pools not yet reached empty.
  if (!ok) UsrChunks_delete(pools);
  return ok;
}

extern "C" void UsrChunks_delete(UsrChunks *pools) {
  if (!pools) return;
  for (int type = 1; type <= 7; ++type) DvbUserManager_chunkDelele(poolAt(pools, type));
}

extern "C" UsrChunk *UsrChunks_get(UsrChunks *pools, int type) { return pools ? poolAt(pools, type) : nullptr; }

// The block store: a byte store of 4096-byte blocks, so that the code, quote and index tables
// need no single large allocation. Reads and writes start at the position of the last seek.
#include "stock_log.h"
#include "stock_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Creates a zeroed block store, positions it and copies bytes in or out across block borders. A
// seek sets currentBlock and offset; read and write each pass a memcpy lambda to copyAt, which
// walks the blocks from there. A transfer leaves that position unchanged, so a second read without
// a seek returns the same bytes again. Both return the count of bytes not copied, 0 meaning
// complete, but also return 0 for rejected arguments.
constexpr const char *kSource = "stock3_utilAPI";

// Also used on a half-built store: the pointer table comes from calloc, so entries not yet
// allocated are null and free ignores them.
void freeBlocks(BlockBuffer *store) {
  if (store->blocks) {
    for (int32_t i = 0; i < store->blockCount; ++i) std::free(store->blocks[i]);
    std::free(store->blocks);
  }
  std::free(store);
}

// Copies between the store and `bytes` from the current position; the bytes left over.
template <typename Copy>
long copyAt(BlockBuffer *store, long length, Copy copy) {
  long done = 0;
  int32_t block = store->currentBlock;
  long offset = store->offset;
  while (done < length && block < store->blockCount) {
    // The first piece ends at the block's border and later ones start at offset 0. From offset
    // 4000, a length of 200 copies 96 bytes, then 104 from the next block.
    const long n = std::min<long>(length - done, STOCK_BLOCK_SIZE - offset);
    if (store->blocks[block]) copy(store->blocks[block] + offset, done, n);
    done += n;
    offset = 0;
    ++block;
  }
  return length - done;
}

}  // namespace

BlockBuffer *blockBuffer_create(const char *name, long size) {
  if (size < 1 || size / STOCK_BLOCK_SIZE + 1 > STOCK_BLOCK_MAX_COUNT) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  auto *store = static_cast<BlockBuffer *>(std::calloc(1, sizeof(BlockBuffer)));
  if (!store) {
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    return nullptr;
  }
  // The extra block covers the remainder: 10000 bytes give 2 + 1 = 3 blocks. An exact multiple
  // gets a spare one, so 4096 gives 2.
  store->blockCount = static_cast<int32_t>(size / STOCK_BLOCK_SIZE + 1);
  store->blocks = static_cast<uint8_t **>(std::calloc(store->blockCount, sizeof(uint8_t *)));
  if (!store->blocks) {
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    std::free(store);
    return nullptr;
  }
  for (int32_t i = 0; i < store->blockCount; ++i) {
    store->blocks[i] = static_cast<uint8_t *>(std::calloc(1, STOCK_BLOCK_SIZE));
    if (!store->blocks[i]) {
      // A store with a hole would silently lose data: give up whole.
      STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
      freeBlocks(store);
      return nullptr;
    }
  }
  // The zeroed record keeps the last byte of name as terminator, even when a long name is cut.
  if (name) std::strncpy(store->name, name, sizeof store->name - 1);
  return store;
}

void blockBuffer_destroy(BlockBuffer *store) {
  if (!store) {
    STOCK_FAILED_RETURN(kSource);
    return;
  }
  freeBlocks(store);
}

void blockBuffer_seek(BlockBuffer *store, long position, int origin) {
  if (!store) {
    STOCK_FAILED_RETURN(kSource);
    return;
  }
  switch (origin) {
    case BLOCK_SEEK_SET:
      // A position outside the blocks is ignored without a log line, and the next transfer starts
      // from the earlier position.
      if (position >= 0 && position / STOCK_BLOCK_SIZE < store->blockCount) {
        store->currentBlock = static_cast<uint8_t>(position / STOCK_BLOCK_SIZE);
        store->offset = static_cast<int32_t>(position % STOCK_BLOCK_SIZE);
      }
      break;
    case BLOCK_SEEK_CUR:
      STOCK_LOG("[STOCK][STOCK30] BLOCK_SEEK_CUR not complete!! \n");
      break;
    case BLOCK_SEEK_END:
      STOCK_LOG("[STOCK][STOCK30] BLOCK_SEEK_END not complete!! \n");
      break;
    default:
      STOCK_FAILED_RETURN(kSource);
      break;
  }
}

long blockBuffer_read(void *destination, BlockBuffer *store, long length) {
  if (!destination || !store || length < 1) {
    STOCK_FAILED_RETURN(kSource);
    return 0;
  }
  auto *out = static_cast<uint8_t *>(destination);
  return copyAt(store, length, [out](uint8_t *block, long at, long n) { std::memcpy(out + at, block, n); });
}

long blockBuffer_write(BlockBuffer *store, const void *source, long length) {
  if (!source || !store || length < 1) {
    STOCK_FAILED_RETURN(kSource);
    return 0;
  }
  const auto *in = static_cast<const uint8_t *>(source);
  return copyAt(store, length, [in](uint8_t *block, long at, long n) { std::memcpy(block, in + at, n); });
}

// The growable array: items in zero-filled blocks, 32 blocks a segment, segments chained.
// Item i lives in segment i / (32 * perBlock), block (i % (32 * perBlock)) / perBlock,
// slot i % perBlock. Blocks are made when first needed and never move.
#include <cstdint>
#include <cstring>

#include "common/sdk_lib_log.h"
#include "mc_mem.h"
#include "sdk_containers.h"

namespace {

constexpr int kBlocksPerSegment = 32;

// A null block pointer means the block has not been made yet, so a segment must start zero-filled.
struct Segment {
  Segment *previous;
  Segment *next;
  uint8_t *blocks[kBlocksPerSegment];
};

}  // namespace

// `count` is one past the highest index in use, not the number of items stored. Segments and
// blocks go through `allocate` and `release`; this record itself does not.
struct VArray {
  int count;
  int itemSize;
  int perBlock;
  int flags;
  Segment *first;
  void *(*allocate)(size_t size, const char *file, int line);
  void (*release)(void *block, const char *file, int line);
};

namespace {

// The zero fill is relied on: locate tests `next` and the block pointers for null, and items that
// were skipped over read as zeros.
void *allocZeroed(const VArray *a, size_t size) {
  void *p = a->allocate(size, __FILE__, __LINE__);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

size_t blockBytes(const VArray *a) { return static_cast<size_t>(a->perBlock) * static_cast<size_t>(a->itemSize); }

// Links the new segment behind `previous`. Without one, the caller must store the result as the
// first segment. On failure the chain is unchanged.
Segment *newSegment(VArray *a, Segment *previous) {
  auto *s = static_cast<Segment *>(allocZeroed(a, sizeof(Segment)));
  if (s == nullptr) {
    LIBSDK_LOG(7, "varr_newlist NULL,%ld*%ld\n", static_cast<long>(a->perBlock), static_cast<long>(a->itemSize));
    return nullptr;
  }
  s->previous = previous;
  if (previous) previous->next = s;
  return s;
}

// The address of item `index`, making its segment and block when `create` is set.
uint8_t *locate(VArray *a, int index, bool create) {
  // With 512 items a block, a segment holds 16384. Item 20000 is then in segment 1 at 3616 within
  // it, which is block 7, slot 32.
  const long perSegment = static_cast<long>(kBlocksPerSegment) * a->perBlock;
  long segmentIndex = index / perSegment;
  const long within = index % perSegment;
  Segment *s = a->first;
  while (segmentIndex-- > 0) {
    if (s->next == nullptr) {
      // newSegment sets s->next, so the step below lands on the segment just made.
      if (!create || newSegment(a, s) == nullptr) return nullptr;
    }
    s = s->next;
  }
  // A reference, so that a block made below is stored in its segment.
  uint8_t *&block = s->blocks[within / a->perBlock];
  if (block == nullptr) {
    if (!create) return nullptr;
    block = static_cast<uint8_t *>(allocZeroed(a, blockBytes(a)));
    if (block == nullptr) return nullptr;
  }
  return block + static_cast<size_t>(within % a->perBlock) * static_cast<size_t>(a->itemSize);
}

}  // namespace

extern "C" {

VArray *varr_new(int itemSize, int itemsPerBlock) {
  if (itemSize <= 0 || itemSize > (1 << 24)) {
    LIBSDK_LOG(7, "varr_new failed\n");
    return nullptr;
  }
  auto *a = static_cast<VArray *>(McMem_calloc(1, sizeof(VArray), __FILE__, __LINE__));
  if (a == nullptr) {
    LIBSDK_LOG(7, "varr_new failed\n");
    return nullptr;
  }
  // Rounds the item size up to a multiple of 4, so 5 becomes 8. The limit above keeps this sum
  // from overflowing.
  a->itemSize = (itemSize + 3) & ~3;
  if (itemsPerBlock > 0) {
    a->perBlock = itemsPerBlock;
  } else {
    // Aims at blocks of about 2048 bytes with at least 16 items: size 8 gives 256 items, while
    // size 200 would give 10 and is raised to 16.
    a->perBlock = 2048 / a->itemSize;
    if (a->perBlock < 16) a->perBlock = 16;
  }
  a->flags = 1;
  a->allocate = McMem_malloc;
  a->release = McMem_free;
  // Needs the sizes and both function pointers set above, and so does varr_delete on the failure
  // path. Block 0 is made here too.
  a->first = newSegment(a, nullptr);
  if (a->first == nullptr || locate(a, 0, true) == nullptr) {
    varr_delete(a);
    LIBSDK_LOG(7, "varr_new failed\n");
    return nullptr;
  }
  return a;
}

// The index may lie past the end, and the count then jumps over the gap. With 16 items a block,
// setting item 40 in a new array makes the count 41 but creates only blocks 0 and 2, so varr_get
// gives null for item 20 and a zeroed slot for item 5. A length shorter than the item leaves the
// rest of the slot as it was.
int varr_set(VArray *array, int index, const void *item, int length) {
  if (array == nullptr || index < 0) return -1;
  uint8_t *place = locate(array, index, true);
  if (place == nullptr) return -1;
  // Never more than one item: a longer length would spill into the next items.
  const int bytes = length <= 0 || length > array->itemSize ? array->itemSize : length;
  if (item != nullptr)
    std::memcpy(place, item, static_cast<size_t>(bytes));
  else
    std::memset(place, 0, static_cast<size_t>(bytes));
  if (array->count < index + 1) array->count = index + 1;
  return 0;
}

int varr_append(VArray *array, const void *item, int length) {
  return array ? varr_set(array, array->count, item, length) : -1;
}

void *varr_get(VArray *array, int index) {
  if (array == nullptr) return nullptr;
  if (index < 0 || index >= array->count) {
    LIBSDK_LOG(7, "[varr_get] varry index=%d exceeds array size=%d! item_size=%d\n", index, array->count,
               array->itemSize);
    return nullptr;
  }
  // Reading never allocates, so an index below the count still gives null when its block was never
  // made.
  return locate(array, index, false);
}

// An empty array asks for index -1, which varr_get logs and answers with null.
void *varr_last(VArray *array) { return array ? varr_get(array, array->count - 1) : nullptr; }

int varr_count(const VArray *array) { return array ? array->count : 0; }

void varr_pop(VArray *array) {
  // Only the count drops. The bytes stay, and a later short varr_set in that slot leaves some of
  // them visible.
  if (array && array->count > 0) --array->count;
}

void varr_clear(VArray *array) {
  // Blocks are kept for reuse with their old contents; setting item 5 next brings items 0 to 4
  // back into range unchanged.
  if (array) array->count = 0;
}

// Accepts an address anywhere inside an item: with 8-byte items, byte 20 of a block is slot 2.
// Every block has to be searched because their addresses follow no order. An item at or past the
// count gives -1.
int varr_index_of(const VArray *array, const void *address) {
  if (array == nullptr || address == nullptr) return -1;
  const auto *p = static_cast<const uint8_t *>(address);
  const size_t bytes = blockBytes(array);
  long segmentIndex = 0;
  for (const Segment *s = array->first; s != nullptr; s = s->next, ++segmentIndex) {
    for (int b = 0; b < kBlocksPerSegment; ++b) {
      const uint8_t *block = s->blocks[b];
      if (block == nullptr || p < block || p >= block + bytes) continue;
      const long slot = static_cast<long>(p - block) / array->itemSize;
      const long index = (segmentIndex * kBlocksPerSegment + b) * array->perBlock + slot;
      return index < array->count ? static_cast<int>(index) : -1;
    }
  }
  return -1;
}

// Tests whether the block exists, not the count, so an index past the end can still succeed. Each
// output pointer may be null.
int varr_position(const VArray *array, int index, int *segment, int *block, int *slot) {
  if (array == nullptr || index < 0) return -1;
  const uint8_t *place = locate(const_cast<VArray *>(array), index, false);
  if (place == nullptr) return -1;
  const size_t bytes = blockBytes(array);
  int segmentIndex = 0;
  for (const Segment *s = array->first; s != nullptr; s = s->next, ++segmentIndex)
    for (int b = 0; b < kBlocksPerSegment; ++b) {
      const uint8_t *start = s->blocks[b];
      if (start == nullptr || place < start || place >= start + bytes) continue;
      if (segment) *segment = segmentIndex;
      if (block) *block = b;
      if (slot) *slot = static_cast<int>((place - start) / array->itemSize);
      return 0;
    }
  return -1;
}

void varr_delete(VArray *array) {
  if (array == nullptr) return;
  for (Segment *s = array->first; s != nullptr;) {
    // Read before the segment holding it is released.
    Segment *next = s->next;
    for (uint8_t *block : s->blocks) array->release(block, __FILE__, __LINE__);
    array->release(s, __FILE__, __LINE__);
    s = next;
  }
  McMem_free(array, __FILE__, __LINE__);
}

// The rounded size, which can be larger than the one passed to varr_new.
int varr_item_size(const VArray *array) { return array ? array->itemSize : 0; }
int varr_items_per_block(const VArray *array) { return array ? array->perBlock : 0; }

}  // extern "C"

// The quick flash file store (see quick_ffs.h): the scan of the region at mount, the handles
// that change only the RAM image, and the close that programs a record or compacts the region.
//
// A record's blocks are always taken at or above the write pointer (the first block never used
// since the last compaction), so the previous version of a file stays on flash untouched until
// the new one is complete: the data blocks are programmed first and the head last, and a
// record cut short by a power cut fails its CRCs at the next scan. An allocation that finds no
// free block above the write pointer wraps around to a block freed below it; the close of that
// record then compacts the whole region in the image and commits it with one burn that
// replaces the region.
#include "quick_ffs.h"

#include "common/safe_path.h"
#include "sdk_device.h"
#include "sdk_digest.h"
#include "sdk_flash_device.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifndef QUICK_FFS_LOG
#include "common/sdk_lib_log.h"
#define QUICK_FFS_LOG LIBSDK_LOG
#endif

namespace {

constexpr int kBlock = QUICK_FFS_BLOCK_SIZE;
constexpr uint8_t kUsed = 0x80;
constexpr uint32_t kMarkBits = 0x7FFFFFFFu;
// A generation this high is renumbered by a compaction at the next close, so that the counter
// never wraps around and makes newer records look older.
constexpr uint32_t kGenerationLimit = 0x7FFFFFFFu;

enum HandleFlags : uint16_t {
  kInUse = 1,
  kNewRecord = 2,
  kWrapped = 4,
  kReadable = 8,
  kWritable = 16,
};

enum StoreFlags : uint32_t {
  kEraseNeeded = 1,
  kRam = 2,
};

struct Handle {
  uint16_t flags = 0;
  uint16_t head = 0;
  uint16_t last = 0;
  uint16_t current = 0;
  uint16_t offset = 0;
};

uint32_t get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t get16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

bool hasLetter(const char *mode, char letter) {
  for (const char *p = mode; p && *p; ++p) {
    if (std::tolower(static_cast<unsigned char>(*p)) == letter) return true;
  }
  return false;
}

}  // namespace

// Field order as the store is described: region, block map, write pointer, generations, the
// file list, handles and flags.
struct QuickFFS {
  int size = 0;
  int id = 0;
  uint8_t *start = nullptr;
  int usedBlocks = 0;
  int blocks = 0;
  uint8_t *image = nullptr;
  uint8_t *blockMap = nullptr;
  uint16_t writePointer = 0;
  uint32_t nextGeneration = 0;
  int listed = 0;
  uint16_t files[QUICK_FFS_MAX_FILES] = {};  // head blocks of the listed files
  int pending = 0;
  int openHandles = 0;
  Handle handles[QUICK_FFS_HANDLES];
  uint32_t flags = 0;
  bool ownsRegion = false;  // a RAM region the "nvram" device made

  uint8_t *block(int n) { return image + static_cast<size_t>(n) * kBlock; }
  const uint8_t *block(int n) const { return image + static_cast<size_t>(n) * kBlock; }
  bool ram() const { return (flags & kRam) != 0; }

  // Head fields.
  uint32_t mark(int n) const { return get32(block(n)); }
  bool isHead(int n) const { return (mark(n) & kMarkBits) == QUICK_FFS_MARK; }
  bool isRemoval(int n) const { return (mark(n) & QUICK_FFS_REMOVED) != 0; }
  uint32_t generation(int n) const { return get32(block(n) + 8); }
  const char *name(int n) const { return reinterpret_cast<const char *>(block(n) + 16); }

  // Chain fields: the head keeps its first data block at 12 and its count at 14, a data block
  // its next at 4 and its count at 6.
  uint16_t next(int n, bool head) const { return get16(block(n) + (head ? 12 : 4)); }
  void setNext(int n, bool head, uint16_t v) { put16(block(n) + (head ? 12 : 4), v); }
  uint16_t count(int n, bool head) const { return get16(block(n) + (head ? 14 : 6)); }
  void setCount(int n, bool head, uint16_t v) { put16(block(n) + (head ? 14 : 6), v); }
  static int capacity(bool head) { return head ? QUICK_FFS_HEAD_DATA : QUICK_FFS_BLOCK_DATA; }
  static int dataOffset(bool head) { return head ? 32 : 8; }
  uint32_t crcOf(int n, bool head) const {
    const int c = count(n, head);
    return sdk_crc32_update(0, block(n) + dataOffset(head), static_cast<unsigned>(c));
  }
  void storeCrc(int n, bool head) { put32(block(n) + (head ? 4 : 0), crcOf(n, head)); }
  uint32_t storedCrc(int n, bool head) const { return get32(block(n) + (head ? 4 : 0)); }

  // The blocks of a record, head first, as long as its links stay inside the region and visit
  // no block twice; false when a link or a count is out of bounds.
  bool chain(int head, std::vector<int> &out) const {
    out.clear();
    if (head < 0 || head >= blocks) return false;
    std::vector<bool> seen(static_cast<size_t>(blocks), false);
    int b = head;
    bool isHeadBlock = true;
    while (true) {
      if (count(b, isHeadBlock) > capacity(isHeadBlock)) return false;
      seen[static_cast<size_t>(b)] = true;
      out.push_back(b);
      const int n = next(b, isHeadBlock);
      if (n == 0) return true;
      if (n >= blocks || seen[static_cast<size_t>(n)]) return false;
      b = n;
      isHeadBlock = false;
    }
  }
  // Whether every block of the record carries the CRC of its data bytes.
  bool crcsMatch(const std::vector<int> &blocksOf, int *firstBad) const {
    for (size_t i = 0; i < blocksOf.size(); ++i) {
      if (storedCrc(blocksOf[i], i == 0) != crcOf(blocksOf[i], i == 0)) {
        if (firstBad) *firstBad = blocksOf[i];
        return false;
      }
    }
    return true;
  }

  int listIndex(const char *n) const {
    for (int i = 0; i < listed; ++i) {
      if (sdklib::equalsIgnoreCase(name(files[i]), n)) return i;
    }
    return -1;
  }
  void unlist(int index) {
    for (int i = index; i + 1 < listed; ++i) files[i] = files[i + 1];
    --listed;
  }

  void markUsed(int n) {
    if (blockMap[n] != kUsed) {
      blockMap[n] = kUsed;
      ++usedBlocks;
    }
  }
  void freeBlock(int n) {
    if (n < 0 || n >= blocks) return;
    if (blockMap[n] != kUsed) {
      QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_freeBlock() blockIndex=%d is NOT used!\n", n);
      return;
    }
    blockMap[n] = 0;
    --usedBlocks;
  }
  void freeChain(int head) {
    std::vector<int> blocksOf;
    chain(head, blocksOf);
    for (int b : blocksOf) freeBlock(b);
  }
};

namespace {

Handle *handleOf(QuickFFS *fs, int handle) {
  if (fs == nullptr || handle < 1 || handle > QUICK_FFS_HANDLES) return nullptr;
  Handle *h = &fs->handles[handle - 1];
  return (h->flags & kInUse) ? h : nullptr;
}

int allocBlock(QuickFFS *fs, Handle *h) {
  if (fs->usedBlocks >= fs->blocks) {
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_allocBlock() FileSystem is Full!\n");
    QuickFFS_list(fs, nullptr, nullptr);
    return -1;
  }
  for (int b = fs->writePointer; b < fs->blocks; ++b) {
    if (fs->blockMap[b] != kUsed) {
      fs->markUsed(b);
      return b;
    }
  }
  for (int b = fs->writePointer - 1; b >= 0; --b) {
    if (fs->blockMap[b] != kUsed) {
      fs->markUsed(b);
      h->flags |= kWrapped;
      return b;
    }
  }
  return -1;
}

// Starts a new head in block b: the first 32 bytes zeroed and the name written.
void startHead(QuickFFS *fs, int b, const char *name) {
  std::memset(fs->block(b), 0, 32);
  std::strncpy(reinterpret_cast<char *>(fs->block(b) + 16), name, QUICK_FFS_MAX_NAME);
}

// Offers a complete record to the list: a removal record is refused (-2); a listed record of
// the same name is replaced when older (its blocks freed), else the new one is refused (-1).
int addFile(QuickFFS *fs, int head) {
  if (fs->isRemoval(head)) return -2;
  const int i = fs->listIndex(fs->name(head));
  if (i >= 0) {
    if (fs->generation(fs->files[i]) >= fs->generation(head)) return -1;
    fs->freeChain(fs->files[i]);
    fs->files[i] = static_cast<uint16_t>(head);
    return 0;
  }
  if (fs->listed >= QUICK_FFS_MAX_FILES) {
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_addFile() created too many files in QUICK FFS !\n");
    return -1;
  }
  fs->files[fs->listed++] = static_cast<uint16_t>(head);
  return 0;
}

// The mount's scan of the image. Valid records and removal records are gathered first; for
// each name the newest of them decides, whatever the order of the blocks.
void scan(QuickFFS *fs) {
  fs->listed = 0;
  fs->usedBlocks = 0;
  std::memset(fs->blockMap, 0, static_cast<size_t>(fs->blocks));
  fs->writePointer = 0;
  fs->nextGeneration = 0;
  int highest = -1;  // the highest block that is not erased: nothing below it is programmed again
  for (int b = 0; b < fs->blocks; ++b) {
    const uint8_t *p = fs->block(b);
    for (int i = 0; i < kBlock; ++i) {
      if (p[i] != 0xFF) {
        highest = b;
        break;
      }
    }
  }
  if (highest < 0) return;  // blank
  if (!fs->isHead(0)) {
    // Foreign data: the store starts empty and the region is erased before it is programmed.
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_new() the region holds no quick store: it is erased at the first write\n");
    fs->flags |= kEraseNeeded;
    std::memset(fs->image, 0xFF, static_cast<size_t>(fs->size));
    return;
  }
  struct Winner {
    int head;
    uint32_t generation;
    bool removal;
  };
  std::vector<Winner> winners;  // one per name, in the order the names were first met
  std::vector<int> blocksOf;
  uint32_t newest = 0;
  for (int b = 0; b < fs->blocks; ++b) {
    if (!fs->isHead(b)) continue;
    const char *n = fs->name(b);
    if (std::memchr(n, '\0', QUICK_FFS_MAX_NAME + 1) == nullptr || n[0] == '\0') continue;
    const bool removal = fs->isRemoval(b);
    if (!removal) {
      if (!fs->chain(b, blocksOf) || !fs->crcsMatch(blocksOf, nullptr)) continue;
    }
    const uint32_t g = fs->generation(b);
    if (g > newest) newest = g;
    bool found = false;
    for (Winner &w : winners) {
      if (!sdklib::equalsIgnoreCase(fs->name(w.head), n)) continue;
      found = true;
      // A live record wins a tie with a removal record.
      if (g > w.generation || (g == w.generation && w.removal && !removal)) w = Winner{b, g, removal};
      break;
    }
    if (!found) winners.push_back(Winner{b, g, removal});
  }
  for (const Winner &w : winners) {
    if (!w.removal) addFile(fs, w.head);
  }
  // Every block of a listed file is marked used; a file whose blocks another listed file
  // holds already is damaged and left out.
  for (int i = 0; i < fs->listed;) {
    fs->chain(fs->files[i], blocksOf);
    bool clash = false;
    for (int b : blocksOf) clash = clash || fs->blockMap[b] == kUsed;
    if (clash) {
      QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_new() '%s' shares blocks with another file: left out\n",
                    fs->name(fs->files[i]));
      fs->unlist(i);
      continue;
    }
    for (int b : blocksOf) fs->markUsed(b);
    ++i;
  }
  fs->writePointer = static_cast<uint16_t>(highest + 1);
  // A generation at the limit (left by a damaged or foreign record) is not counted past: the
  // next close compacts and renumbers every generation instead of wrapping to 0.
  fs->nextGeneration = newest >= kGenerationLimit ? kGenerationLimit : newest + 1;
}

void releaseHandle(QuickFFS *fs, Handle *h) {
  *h = Handle{};
  if (fs->openHandles > 0) --fs->openHandles;
}

// Programs `length` bytes of the image at block b onwards (nothing for a RAM region).
int program(QuickFFS *fs, int b, int length, int mode) {
  if (fs->ram()) return 0;
  return tavrix_porting_nvram_burn(fs->start + static_cast<size_t>(b) * kBlock, fs->block(b), length, mode);
}

// Packs the listed files from block 0, then the records still being written, renumbering the
// links and every open handle; a handle whose record was not carried over loses its access.
// Commits the region with one replacing burn: the placed blocks (those of records still being
// written erased, they are programmed at their own close) and erased bytes up to the end.
int remapFiles(QuickFFS *fs) {
  std::vector<uint8_t> temp(static_cast<size_t>(fs->size), 0xFF);
  std::vector<int> newIndex(static_cast<size_t>(fs->blocks), -1);
  std::vector<bool> pendingBlock(static_cast<size_t>(fs->blocks), false);
  std::vector<int> blocksOf;
  int placed = 0;
  auto place = [&](int head, bool isListed) -> int {
    if (!fs->chain(head, blocksOf)) return -1;
    const int first = placed;
    for (size_t i = 0; i < blocksOf.size(); ++i) {
      const int from = blocksOf[i];
      uint8_t *to = temp.data() + static_cast<size_t>(placed) * kBlock;
      std::memcpy(to, fs->block(from), kBlock);
      put16(to + (i == 0 ? 12 : 4), static_cast<uint16_t>(i + 1 < blocksOf.size() ? placed + 1 : 0));
      newIndex[static_cast<size_t>(from)] = placed;
      pendingBlock[static_cast<size_t>(placed)] = !isListed;
      ++placed;
    }
    if (isListed) put32(temp.data() + static_cast<size_t>(first) * kBlock + 8, static_cast<uint32_t>(first));
    return first;
  };
  for (int i = 0; i < fs->listed; ++i) fs->files[i] = static_cast<uint16_t>(place(fs->files[i], true));
  for (Handle &h : fs->handles) {
    if ((h.flags & kInUse) && (h.flags & kNewRecord) && newIndex[h.head] < 0) place(h.head, false);
  }
  for (Handle &h : fs->handles) {
    if (!(h.flags & kInUse)) continue;
    if (newIndex[h.head] < 0 || newIndex[h.last] < 0 || newIndex[h.current] < 0) {
      h.flags = kInUse;  // its record is gone: only a close is left to it
      h.head = h.last = h.current = 0;
      h.offset = 0;
      continue;
    }
    h.head = static_cast<uint16_t>(newIndex[h.head]);
    h.last = static_cast<uint16_t>(newIndex[h.last]);
    h.current = static_cast<uint16_t>(newIndex[h.current]);
  }
  std::memcpy(fs->image, temp.data(), temp.size());
  std::memset(fs->blockMap, 0, static_cast<size_t>(fs->blocks));
  for (int b = 0; b < placed; ++b) fs->blockMap[b] = kUsed;
  fs->usedBlocks = placed;
  fs->writePointer = static_cast<uint16_t>(placed);
  fs->nextGeneration = static_cast<uint32_t>(placed);
  if (!fs->ram()) {
    for (int b = 0; b < placed; ++b) {
      if (pendingBlock[static_cast<size_t>(b)]) std::memset(temp.data() + static_cast<size_t>(b) * kBlock, 0xFF, kBlock);
    }
    if (tavrix_porting_nvram_burn(fs->start, temp.data(), fs->size, TAVRIX_NVRAM_BURN_REPLACE) < 0)
      QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_remapFiles() the region could not be written\n");
  }
  fs->flags &= ~static_cast<uint32_t>(kEraseNeeded);
  return placed;
}

// Position of a handle: the counts of the blocks before its current one, plus its offset.
int positionOf(QuickFFS *fs, const Handle *h) {
  int pos = 0;
  int b = h->head;
  bool head = true;
  for (int steps = 0; b != h->current && steps < fs->blocks; ++steps) {
    pos += fs->count(b, head);
    b = fs->next(b, head);
    head = false;
    if (b == 0 || b >= fs->blocks) break;
  }
  return pos + h->offset;
}

int sizeOf(QuickFFS *fs, int head) {
  std::vector<int> blocksOf;
  fs->chain(head, blocksOf);
  int total = 0;
  for (size_t i = 0; i < blocksOf.size(); ++i) total += fs->count(blocksOf[i], i == 0);
  return total;
}

// Moves the handle to `target` (0 to the file's size).
void setPosition(QuickFFS *fs, Handle *h, int target) {
  int b = h->head;
  bool head = true;
  int remaining = target;
  for (int steps = 0; steps < fs->blocks; ++steps) {
    const int c = fs->count(b, head);
    const int n = fs->next(b, head);
    if (remaining <= c || n == 0 || n >= fs->blocks) break;
    remaining -= c;
    b = n;
    head = false;
  }
  h->current = static_cast<uint16_t>(b);
  h->offset = static_cast<uint16_t>(remaining);
}

}  // namespace

extern "C" {

QuickFFS *QuickFFS_newOnRegion(void *start, int size, int isRam, int id) {
  if (start == nullptr || size < kBlock) return nullptr;
  if (size < QUICK_FFS_SECTION_SIZE) {
    sdk_printf("assert failed! ");
    sdk_printf("[SDK][QUICK] QuickFFS_new() memory_size is less than QFFS_SECTION_SIZE!\n");
  }
  auto *fs = new (std::nothrow) QuickFFS;
  if (fs == nullptr) return nullptr;
  fs->blocks = size / kBlock;
  if (fs->blocks > 0xFFFF) fs->blocks = 0xFFFF;  // links are 16-bit
  fs->size = fs->blocks * kBlock;
  fs->id = id;
  fs->start = static_cast<uint8_t *>(start);
  if (isRam) fs->flags |= kRam;
  fs->blockMap = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(fs->blocks), 1));
  if (fs->blockMap == nullptr) {
    sdk_printf("assert failed! ");
    sdk_printf("[SDK][QUICK] QuickFFS_new() blockmap's memory calloc failed!\n");
    delete fs;
    return nullptr;
  }
  fs->image = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(fs->size)));
  if (fs->image == nullptr) {
    sdk_printf("assert failed! ");
    sdk_printf("[SDK][QUICK] QuickFFS_new() cache's memory calloc failed!\n");
    std::free(fs->blockMap);
    delete fs;
    return nullptr;
  }
  std::memcpy(fs->image, fs->start, static_cast<size_t>(fs->size));
  scan(fs);
  return fs;
}

QuickFFS *QuickFFS_new(int id) {
  SdkDeviceOps ops{};
  if (sdk_device_lookup("nvram", &ops) != 0 || ops.open == nullptr || ops.ioctl == nullptr || ops.read == nullptr)
    return nullptr;
  void *instance = ops.open(nullptr, nullptr);
  if (instance == nullptr) return nullptr;
  bool isRam = true;
  void *start = nullptr;
  int size = 0;
  SdkNvramInfo info{};
  ops.ioctl(instance, "infoQ");
  if (ops.read(instance, &info, sizeof info) == static_cast<int>(sizeof info) && info.sections > 0 &&
      info.sectionSize > 0 && static_cast<int64_t>(info.sections) * info.sectionSize <= 0x7FFFFFFF) {
    start = info.start;
    size = info.sections * info.sectionSize;
    if (info.sectionSize != QUICK_FFS_SECTION_SIZE)
      QUICK_FFS_LOG(1,
                    "[SDK][QUICK] QuickFFS_new() porting supplied section size is NOT default "
                    "QFFS_SECTION_SIZE(%d bytes)!!!\n",
                    QUICK_FFS_SECTION_SIZE);
    SdkNvramQuery query{};
    query.word.kind = "is-RAM";
    query.address = start;
    query.size = size;
    ops.ioctl(instance, "query");
    if (ops.read(instance, &query, sizeof query) != -1) isRam = (query.word.answer & 1) != 0;
  }
  if (ops.close) ops.close(instance);
  QuickFFS *fs = QuickFFS_newOnRegion(start, size, isRam ? 1 : 0, id);
  if (fs && isRam) fs->ownsRegion = true;
  return fs;
}

void QuickFFS_delete(QuickFFS *fs) {
  if (fs == nullptr) return;
  if (fs->ownsRegion) FlashDevice_freeRegion(fs->start);
  std::free(fs->image);
  std::free(fs->blockMap);
  delete fs;
}

int QuickFFS_openFile(QuickFFS *fs, const char *name, const char *mode) {
  if (fs == nullptr) return -1;
  if (fs->openHandles >= QUICK_FFS_HANDLES) return -1;
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > QUICK_FFS_MAX_NAME) return -4;
  int number = 0;
  for (int i = 0; i < QUICK_FFS_HANDLES; ++i) {
    if (!(fs->handles[i].flags & kInUse)) {
      number = i + 1;
      break;
    }
  }
  if (number == 0) {
    sdk_printf("assert failed! ");
    sdk_printf("[SDK][QUICK] QuickFFS_openFile() All file handle are being used!\n");
    return -99;
  }
  Handle *h = &fs->handles[number - 1];
  const bool w = hasLetter(mode, 'w'), a = hasLetter(mode, 'a'), r = hasLetter(mode, 'r');
  const int index = fs->listIndex(name);
  auto allocFailed = [&]() {
    releaseHandle(fs, h);
    sdk_printf("assert failed! ");
    sdk_printf("[SDK][QUICK] QuickFFS_openFile() Alloc block failed!\n");
    return -5;
  };
  h->flags = kInUse;
  ++fs->openHandles;
  if (index >= 0 && w) {
    const int oldHead = fs->files[index];
    std::vector<int> oldBlocks;
    fs->chain(oldHead, oldBlocks);
    fs->unlist(index);
    ++fs->pending;
    for (int b : oldBlocks) fs->freeBlock(b);
    const int head = allocBlock(fs, h);
    if (head < 0) {
      // Nothing has touched the old version's blocks: it stays listed.
      for (int b : oldBlocks) fs->markUsed(b);
      fs->files[fs->listed++] = static_cast<uint16_t>(oldHead);
      --fs->pending;
      return allocFailed();
    }
    startHead(fs, head, name);
    h->head = h->last = h->current = static_cast<uint16_t>(head);
    h->offset = 0;
    h->flags |= kNewRecord | kReadable | kWritable;
    return number;
  }
  if (index >= 0 && a) {
    // The old record is copied block by block into new blocks before its own blocks are
    // freed, so a wrapped allocation never hands out a block that is still to be copied.
    const int oldHead = fs->files[index];
    std::vector<int> oldBlocks, copied;
    fs->chain(oldHead, oldBlocks);
    int prev = -1;
    for (size_t i = 0; i < oldBlocks.size(); ++i) {
      const int nb = allocBlock(fs, h);
      if (nb < 0) {
        for (int b : copied) fs->freeBlock(b);
        return allocFailed();
      }
      copied.push_back(nb);
      std::memcpy(fs->block(nb), fs->block(oldBlocks[i]), kBlock);
      fs->setNext(nb, i == 0, 0);
      if (prev >= 0) fs->setNext(prev, i == 1, static_cast<uint16_t>(nb));
      prev = nb;
    }
    fs->unlist(fs->listIndex(name));
    ++fs->pending;
    for (int b : oldBlocks) fs->freeBlock(b);
    h->head = static_cast<uint16_t>(copied.front());
    h->last = h->current = static_cast<uint16_t>(prev);
    h->offset = fs->count(prev, copied.size() == 1);
    h->flags |= kNewRecord | kReadable | kWritable;
    return number;
  }
  if (index >= 0 && r) {
    std::vector<int> blocksOf;
    fs->chain(fs->files[index], blocksOf);
    h->head = h->current = fs->files[index];
    h->last = static_cast<uint16_t>(blocksOf.empty() ? h->head : blocksOf.back());
    h->offset = 0;
    h->flags |= kReadable;
    return number;
  }
  if (index >= 0) {
    releaseHandle(fs, h);
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_openFile() no support open mode(%s) \n", mode ? mode : "");
    return -10;
  }
  if (!w && !a) {
    releaseHandle(fs, h);
    QUICK_FFS_LOG(3, "[SDK][QUICK] QuickFFS_openFile() open inexistent file not in 'w' or 'a' mode!\n");
    return -2;
  }
  if (fs->listed + fs->pending >= QUICK_FFS_MAX_FILES) {
    releaseHandle(fs, h);
    return -1;
  }
  const int head = allocBlock(fs, h);
  if (head < 0) {
    releaseHandle(fs, h);
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_openFile() failed to create file record\n");
    return -2;
  }
  startHead(fs, head, name);
  ++fs->pending;
  h->head = h->last = h->current = static_cast<uint16_t>(head);
  h->offset = 0;
  h->flags |= kNewRecord | kReadable | kWritable;
  return number;
}

int QuickFFS_closeFile(QuickFFS *fs, int handle) {
  Handle *h = handleOf(fs, handle);
  if (h == nullptr) return -1;
  if (h->flags & kWritable) {
    // Cut the chain after the last block.
    const bool lastIsHead = h->last == h->head;
    std::vector<bool> seen(static_cast<size_t>(fs->blocks), false);
    for (int b = fs->next(h->last, lastIsHead); b != 0 && b < fs->blocks && !seen[static_cast<size_t>(b)];
         b = fs->next(b, false)) {
      seen[static_cast<size_t>(b)] = true;
      fs->freeBlock(b);
    }
    fs->setNext(h->last, lastIsHead, 0);
    uint8_t *head = fs->block(h->head);
    put32(head, (get32(head) & QUICK_FFS_REMOVED) | QUICK_FFS_MARK);
    put32(head + 8, fs->nextGeneration++);
    if (h->flags & kNewRecord) {
      addFile(fs, h->head);
      if (--fs->pending < 0) {
        QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_closeFile() my god ! the number of the file not saved less than 0! \n");
        fs->pending = 0;
      }
    }
    std::vector<int> blocksOf;
    fs->chain(h->head, blocksOf);
    for (size_t i = 0; i < blocksOf.size(); ++i) fs->storeCrc(blocksOf[i], i == 0);
    if (fs->nextGeneration >= kGenerationLimit) h->flags |= kWrapped;
    h->flags &= ~static_cast<uint16_t>(kNewRecord);  // listed by now, or a removal record that a compaction drops
    if (!(h->flags & kWrapped)) {
      if ((fs->flags & kEraseNeeded) && !fs->ram()) {
        tavrix_porting_nvram_erase(fs->start, fs->size);
        fs->flags &= ~static_cast<uint32_t>(kEraseNeeded);
      }
      // Data blocks first, the head last: the head's mark makes the record count.
      for (size_t i = blocksOf.size(); i-- > 0;) {
        const int b = blocksOf[i];
        if (b + 1 > fs->writePointer) fs->writePointer = static_cast<uint16_t>(b + 1);
        if (program(fs, b, kBlock, TAVRIX_NVRAM_BURN_PROGRAM) < 0)
          QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_closeFile() block %d of '%s' could not be programmed\n", b,
                        fs->name(h->head));
      }
    } else if (remapFiles(fs) == 0) {
      QUICK_FFS_LOG(1,
                    "[SDK][QUICK] QuickFFS_closeFile() error occured while closing file! or there is NO data in "
                    "quick FFS now!\n");
    }
  }
  releaseHandle(fs, h);
  return 0;
}

int QuickFFS_readFile(QuickFFS *fs, int handle, void *buffer, int length) {
  if (length <= 0) return 0;
  if (fs == nullptr || handle < 1 || handle > QUICK_FFS_HANDLES) return -1;
  Handle *h = handleOf(fs, handle);
  if (h == nullptr || !(h->flags & kReadable) || buffer == nullptr) return -2;
  auto *out = static_cast<uint8_t *>(buffer);
  int done = 0;
  for (int steps = 0; done < length && steps <= fs->blocks; ++steps) {
    const bool head = h->current == h->head;
    const int c = fs->count(h->current, head);
    if (h->offset >= c) {
      const int n = fs->next(h->current, head);
      if (n == 0 || n >= fs->blocks) break;
      h->current = static_cast<uint16_t>(n);
      h->offset = 0;
      continue;
    }
    const int n = std::min(c - h->offset, length - done);
    std::memcpy(out + done, fs->block(h->current) + QuickFFS::dataOffset(head) + h->offset, static_cast<size_t>(n));
    done += n;
    h->offset = static_cast<uint16_t>(h->offset + n);
  }
  return done;
}

int QuickFFS_writeFile(QuickFFS *fs, int handle, const void *buffer, int length) {
  if (length <= 0) return 0;
  Handle *h = handleOf(fs, handle);
  if (h == nullptr || buffer == nullptr) return -8;
  if (!(h->flags & kWritable)) return -11;
  const auto *in = static_cast<const uint8_t *>(buffer);
  int done = 0;
  while (done < length) {
    const bool head = h->current == h->head;
    const int room = QuickFFS::capacity(head) - h->offset;
    if (room <= 0) {
      int n = fs->next(h->current, head);
      if (n == 0 || n >= fs->blocks) {
        n = allocBlock(fs, h);
        if (n < 0) {
          sdk_printf("assert failed! ");
          sdk_printf(head ? "[SDK][QUICK] QuickFFS_writeFile() Alloc block failed\n"
                          : "[SDK][QUICK] QuickFFS_writeFile() Alloc block failed!\n");
          return -5;
        }
        std::memset(fs->block(n), 0, 8);
        fs->setNext(h->current, head, static_cast<uint16_t>(n));
        h->last = static_cast<uint16_t>(n);
      }
      h->current = static_cast<uint16_t>(n);
      h->offset = 0;
      continue;
    }
    const int n = std::min(room, length - done);
    std::memcpy(fs->block(h->current) + QuickFFS::dataOffset(head) + h->offset, in + done, static_cast<size_t>(n));
    done += n;
    h->offset = static_cast<uint16_t>(h->offset + n);
    if (h->offset > fs->count(h->current, head)) fs->setCount(h->current, head, h->offset);
  }
  return done;
}

int QuickFFS_seekFile(QuickFFS *fs, int handle, int offset, int origin) {
  if (fs == nullptr || handle < 1 || handle > QUICK_FFS_HANDLES) return -3;
  Handle *h = handleOf(fs, handle);
  if (h == nullptr || !(h->flags & (kReadable | kWritable))) return -4;
  const int size = sizeOf(fs, h->head);
  const int pos = positionOf(fs, h);
  int64_t target = 0;
  switch (origin) {
    case 0:
      if (offset < 0) {
        QUICK_FFS_LOG(1,
                      "[SDK][QUICK] QuickFFS_seekFile() Wrong seek offset(%d) for QuickFFS_seekFile() when "
                      "origin=FFS_SEEK_SET!\n",
                      offset);
        return -5;
      }
      target = offset;
      break;
    case 1:
      target = static_cast<int64_t>(pos) + offset;
      break;
    case 2:
      if (offset > 0) {
        QUICK_FFS_LOG(1,
                      "[SDK][QUICK] QuickFFS_seekFile() Quick FFS does not support seeking offset beyonds file's "
                      "length! set offset from %d to 0!\n",
                      offset);
        return -8;
      }
      target = static_cast<int64_t>(size) + offset;
      break;
    default:
      QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_seekFile() Unknown seek origin(%d) for QuickFFS_seekFile()! \n", origin);
      return -2;
  }
  if (target > size) {
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_seekFile() (origin=%d) offset=%d exceeds file's lenth! ============ \n",
                  origin, offset);
    setPosition(fs, h, size);
    return -6;
  }
  if (target < 0) {
    // Before the start: from the head block the offset goes to 0 (-7), from a later block the
    // position goes to 0 (-9).
    const bool fromHead = (origin == 1 ? h->current : h->last) == h->head;
    setPosition(fs, h, 0);
    return fromHead ? -7 : -9;
  }
  setPosition(fs, h, static_cast<int>(target));
  return 0;
}

int QuickFFS_tellFile(QuickFFS *fs, int handle) {
  Handle *h = handleOf(fs, handle);
  if (h == nullptr || !(h->flags & (kReadable | kWritable))) return -1;
  return positionOf(fs, h);
}

int QuickFFS_getFileSize(QuickFFS *fs, int handle) {
  Handle *h = handleOf(fs, handle);
  if (h == nullptr || !(h->flags & (kReadable | kWritable))) return -1;
  return sizeOf(fs, h->head);
}

int QuickFFS_fileExist(QuickFFS *fs, const char *name) {
  return fs != nullptr && name != nullptr && fs->listIndex(name) >= 0 ? 1 : 0;
}

int QuickFFS_removeFile(QuickFFS *fs, const char *name) {
  if (fs == nullptr || name == nullptr || fs->listIndex(name) < 0) return -2;
  const int h = QuickFFS_openFile(fs, name, "w");
  if (h <= 0) return -99;
  uint8_t *head = fs->block(fs->handles[h - 1].head);
  put32(head, get32(head) | QUICK_FFS_REMOVED);
  QuickFFS_closeFile(fs, h);
  return 0;
}

// The new name gets a copy of the old file's bytes in new blocks and is closed before the old
// name's removal record is written, so that a power cut in between leaves both names, never
// neither, and no two records ever share a block.
int QuickFFS_moveFile(QuickFFS *fs, const char *oldName, const char *newName) {
  if (fs == nullptr || oldName == nullptr || newName == nullptr) return -2;
  if (std::strlen(oldName) > QUICK_FFS_MAX_NAME || std::strlen(newName) > QUICK_FFS_MAX_NAME) return -4;
  if (fs->listIndex(oldName) < 0) return -2;
  if (fs->listIndex(newName) >= 0) return -12;
  const int in = QuickFFS_openFile(fs, oldName, "r");
  if (in <= 0) return -99;
  std::string bytes(static_cast<size_t>(QuickFFS_getFileSize(fs, in)), '\0');
  const int got = QuickFFS_readFile(fs, in, bytes.data(), static_cast<int>(bytes.size()));
  QuickFFS_closeFile(fs, in);
  const int out = QuickFFS_openFile(fs, newName, "w");
  if (out <= 0 || got != static_cast<int>(bytes.size())) {
    if (out > 0) QuickFFS_closeFile(fs, out);
    sdk_printf("assert failed! ");
    sdk_printf("[SDK][QUICK] QuickFFS_moveFile() QuickFFS_openFile function has failed!\n");
    return -99;
  }
  if (QuickFFS_writeFile(fs, out, bytes.data(), got) != got) {
    // Not enough room: the new name is not written at all.
    Handle *h = &fs->handles[out - 1];
    fs->freeChain(h->head);
    --fs->pending;
    releaseHandle(fs, h);
    return -99;
  }
  QuickFFS_closeFile(fs, out);
  return QuickFFS_removeFile(fs, oldName) == 0 ? 0 : -99;
}

int QuickFFS_freeSpace(QuickFFS *fs) { return fs ? (fs->blocks - fs->usedBlocks) * kBlock : -1; }
int QuickFFS_totalSpace(QuickFFS *fs) { return fs ? fs->size : -1; }

int QuickFFS_list(QuickFFS *fs, char ***names, int *count) {
  if (names) *names = nullptr;
  if (count) *count = 0;
  if (fs == nullptr) return 0;
  QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_list() files SDK_INFO ============================\n");
  std::vector<int> blocksOf;
  for (int i = 0; i < fs->listed; ++i) {
    const int head = fs->files[i];
    fs->chain(head, blocksOf);
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_list() \t[FFS]%02d) name='%s', size=%d bytes(%d blocks used, removed=%d)\n",
                  i, fs->name(head), sizeOf(fs, head), static_cast<int>(blocksOf.size()), fs->isRemoval(head) ? 1 : 0);
  }
  QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_list() done.\n\n");
  if (names && count && fs->listed > 0) {
    auto **table = static_cast<char **>(std::calloc(static_cast<size_t>(fs->listed), sizeof(char *)));
    if (table == nullptr) return 0;
    for (int i = 0; i < fs->listed; ++i) {
      const char *n = fs->name(fs->files[i]);
      char *copy = static_cast<char *>(std::malloc(std::strlen(n) + 1));
      if (copy == nullptr) break;
      std::strcpy(copy, n);
      table[(*count)++] = copy;
    }
    *names = table;
  }
  return 0;
}

int QuickFFS_check(QuickFFS *fs) {
  if (fs == nullptr) return 0;
  QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_check() check consistency ============================\n");
  if (fs->listed == 0) QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_check() there is no file.\n");
  std::vector<int> blocksOf;
  for (int i = 0; i < fs->listed; ++i) {
    const int head = fs->files[i];
    QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_check() check file '%s' (removed=%d)...", fs->name(head),
                  fs->isRemoval(head) ? 1 : 0);
    const bool ok = fs->chain(head, blocksOf) && fs->crcsMatch(blocksOf, nullptr);
    QUICK_FFS_LOG(1, ok ? "[SDK][QUICK] QuickFFS_check() ok!\n" : "[SDK][QUICK] QuickFFS_check() error!\n");
  }
  QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_check() done.\n\n");
  return 0;
}

int QuickFFS_getFileCRC32(QuickFFS *, int, int) {
  QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_getFileCRC32() (get) usually you need NOT do CRC checking...\n");
  return 0;
}

int QuickFFS_setFileCRC32(QuickFFS *, int, uint32_t) {
  QUICK_FFS_LOG(1, "[SDK][QUICK] QuickFFS_setFileCRC32() (set) usually you need NOT do CRC checking...\n");
  return 0;
}

void QuickFFS_stats(QuickFFS *fs, QuickFFSStats *stats) {
  if (stats == nullptr) return;
  *stats = QuickFFSStats{};
  if (fs == nullptr) return;
  stats->blocks = fs->blocks;
  stats->usedBlocks = fs->usedBlocks;
  stats->writePointer = fs->writePointer;
  stats->nextGeneration = fs->nextGeneration;
  stats->listed = fs->listed;
  stats->pending = fs->pending;
  stats->openHandles = fs->openHandles;
  stats->eraseNeeded = (fs->flags & kEraseNeeded) ? 1 : 0;
  stats->ram = fs->ram() ? 1 : 0;
  stats->image = fs->image;
}

}  // extern "C"

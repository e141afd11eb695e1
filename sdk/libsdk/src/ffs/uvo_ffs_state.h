// The state of a block flash file system instance, the block formats and the helpers shared by
// the mount (uvo_ffs_mount.cpp), the file and directory operations (uvo_ffs_files.cpp) and the
// housekeeping (uvo_ffs_check.cpp).
//
// Block formats (512 bytes each, fields little-endian, read and written one at a time):
//   directory block     0 name length, 1 name (47, NUL-terminated), 48 first continuation,
//                       50 parent directory block, 52 230 entries of 2 bytes
//   continuation block  0 previous block, 2 next continuation, 4 zero, 6 253 entries
//   file first block    0 stored check value (4), 4 name length, 5 name (47), 52 first data
//                       block, 54 parent directory block, 56 bytes here (<= 454), 58 data
//   file data block     0 previous block, 2 next block, 4 bytes here (<= 506), 6 data
// An entry is 0 (empty), a subdirectory's block, or 0x8000 + a file's first block.
#ifndef UVO_FFS_STATE_H
#define UVO_FFS_STATE_H

#include "uvo_ffs.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace uvoffs {

constexpr int kBlock = 512;
constexpr int kMaxBlocks = 32767;  // bit 15 of an entry marks a file
constexpr int kSectionSize = 65536;
constexpr uint8_t kMapUsed = 16;
constexpr int kDirSlots = 230;
constexpr int kContSlots = 253;
constexpr int kFirstCap = 454;
constexpr int kDataCap = 506;
constexpr int kNameField = 47;
constexpr int kMaxName = UVO_FFS_MAX_NAME;
constexpr int kMaxComponent = 255;  // path components of 256 characters or more are refused
constexpr int kMaxDepth = 200;      // directory levels read at mount and created
constexpr int kWalkLimit = 65536;   // blocks a handle walks before a chain counts as a loop
constexpr uint16_t kFileBit = 0x8000;

// Directory block.
constexpr int kDirNameLen = 0, kDirName = 1, kDirCont = 48, kDirParent = 50, kDirEntries = 52;
// Continuation block.
constexpr int kContPrev = 0, kContNext = 2, kContEntries = 6;
// File first block.
constexpr int kFileCrc = 0, kFileNameLen = 4, kFileName = 5, kFileFirstData = 52, kFileParent = 54,
              kFileCount = 56, kFileData = 58;
// File data block.
constexpr int kDataPrev = 0, kDataNext = 2, kDataCount = 4, kDataData = 6;

inline uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void wr16(uint8_t *p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t rd32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void wr32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Node flags, handle flags and cache flags.
constexpr uint32_t kInUse = 1;
constexpr uint32_t kRefused = 2;  // file node: refused at mount, its entry cleared by the repair
constexpr uint32_t kHandleInUse = 1, kReadable = 4, kWritable = 8, kGapPending = 16;
constexpr uint32_t kStale = 32;      // its file was removed: every call but close answers -8
constexpr uint32_t kDirHandle = 64;  // opened by UvoFFS_openDir
constexpr uint32_t kDirty = 1;
constexpr uint32_t kRamMode = 1;

struct DirNode;

struct FileNode {
  DirNode *parent = nullptr;
  uint32_t flags = 0;
  uint16_t block = 0;
  const char *name = nullptr;  // in the region, for logs only (bounded to 46 characters)
};

// Owns its file and directory nodes. Tables only grow; a node no longer in use is reused by
// the next node made in the same directory.
struct DirNode {
  DirNode *parent = nullptr;
  uint32_t flags = 0;
  uint16_t block = 0;
  const char *name = nullptr;
  std::vector<FileNode *> files;
  std::vector<DirNode *> dirs;
  ~DirNode();
  void clearChildren();
};

struct Section {
  int32_t firstBlock = 0;
  int32_t used = 0;
  uint8_t *map = nullptr;
};

}  // namespace uvoffs

struct UvoFFSCache {
  UvoFFSCache *prev;
  UvoFFSCache *next;
  uint8_t *buffer;
  uint8_t *address;  // null: the entry is free
  int64_t loadTime;
  int64_t accessTime;
  int64_t flushStart;
  uint16_t users;
  uvoffs::Section *section;
  uint32_t flags;
};

struct UvoFFSHandle {
  uint32_t flags;
  int32_t gap;
  uint16_t first;
  uint16_t current;
  int32_t offset;  // bytes into the current block's data; a slot index for directory handles
  uint16_t last;
  uvoffs::FileNode *file;
  uvoffs::DirNode *dir;
  int32_t walked;
  // A new version being written beside the old one, switched in by the close:
  //   replaced  the old first block ("w", or "a" on a one-block file): the directory slot
  //             switches from it to `first`, a chain of its own
  //   linkFrom  ("a" on a longer file) the block whose next field switches from linkOld, the
  //             old last block, to linkTo, its copy, which the writes go on from
  uint16_t replaced;
  uint16_t linkFrom;
  uint16_t linkTo;
  uint16_t linkOld;
};

struct UvoFFS {
  UvoFFS_InfoFn info;
  UvoFFS_ReadFn read;
  UvoFFS_WriteFn write;
  UvoFFS_StatusFn status;
  UvoFFS_IsRamFn isRam;
  UvoFFS_MallocFn mallocFn;
  UvoFFS_FreeFn freeFn;
  int32_t totalSize;
  int32_t id;
  int32_t usedBlocks;
  int32_t totalBlocks;
  uint8_t *start;
  int32_t lastAlloc;
  uint8_t *blockMap;
  int32_t sectionCount;
  uvoffs::Section *sections;
  int32_t blocksPerSection;
  int32_t cacheCount;
  UvoFFSCache *cacheList;
  UvoFFSCache *flushing;
  uvoffs::DirNode *root;
  int32_t handleSlots;
  int32_t openHandles;
  UvoFFSHandle *handles;
  int64_t lastCheck;
  int32_t checkPeriod;
  int32_t errors;
  int32_t fixes;
  int32_t flushTimeout;
  uint32_t flags;
  int32_t sectionSize;
};

namespace uvoffs {

inline bool ramMode(const UvoFFS *fs) { return (fs->flags & kRamMode) != 0; }
// Block numbers that name a block of the region other than the root.
inline bool validBlock(const UvoFFS *fs, int b) { return b > 0 && b < fs->totalBlocks; }

// The block map byte of a block (the block must be below totalBlocks).
uint8_t *mapByte(UvoFFS *fs, int block);
inline bool isUsed(UvoFFS *fs, int block) { return *mapByte(fs, block) != 0; }

// A name field of the region (47 bytes), bounded to its terminator or 46 characters.
std::string_view fieldName(const uint8_t *field);
bool nameEquals(std::string_view stored, std::string_view wanted);
// Writes a name into a 47-byte field with its length byte, cut to 46 characters.
void putName(uint8_t *lengthByte, uint8_t *field, std::string_view name);

// Whether the node's name field ends within its 47 bytes.
bool nameTerminated(const uint8_t *field);

// The byte count of a file block (first block or data block), never above its capacity.
int blockCount(UvoFFS *fs, int block, bool first);
// The next block of the chain (0 when none, or when the field names no block of the region).
int nextBlock(UvoFFS *fs, int block, bool first);

// Entries of a directory: visits the directory block's 230 slots and every continuation's
// 253, calling fn(block, slot offset in the block, entry); fn returns false to stop. The
// continuation chain is followed only while it is well linked.
template <typename Fn>
bool forEachSlot(UvoFFS *fs, int dirBlock, Fn fn);

int addEntry(UvoFFS *fs, int dirBlock, uint16_t entry);     // UvoFFS_dirAddSubblock
int removeEntry(UvoFFS *fs, int dirBlock, uint16_t entry);  // UvoFFS_dirRemoveSubblock

// Node tables.
FileNode *takeFileNode(DirNode *dir);
DirNode *takeDirNode(DirNode *dir, int *index);

// Handles.
UvoFFSHandle *getFreeHandle(UvoFFS *fs);
void releaseHandle(UvoFFS *fs, UvoFFSHandle *h);
inline int handleNumber(UvoFFS *fs, UvoFFSHandle *h) { return static_cast<int>(h - fs->handles) + 1; }

int createFileRecord(UvoFFS *fs, UvoFFSHandle *h, std::string_view name);
int createDirRecord(UvoFFS *fs, DirNode *parent, std::string_view name);

// Logs "assert failed! " and the message, as internal consistency failures do.
void assertFailed(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The tree (uvo_ffs_paths.cpp).
constexpr std::string_view kIndex = "index.htm";  // the file a path ending in "/" names
UvoFFSHandle *handleOf(UvoFFS *fs, int n);          // an open slot (1 to 32), or null
bool tooLong(std::string_view part);
std::string_view dirName(UvoFFS *fs, const DirNode *d);
std::string_view fileName(UvoFFS *fs, const FileNode *f);
DirNode *findSubdir(UvoFFS *fs, DirNode *dir, std::string_view name);
// Looks a file up from the root; fills the handle's directory node, file node and first block.
bool findFile(UvoFFS *fs, UvoFFSHandle *h, const char *path);
DirNode *findDir(UvoFFS *fs, std::string_view path);
int depthOf(const DirNode *d);
// Makes every missing level of the path below `from`; the deepest directory, or null.
DirNode *makeLevels(UvoFFS *fs, DirNode *from, std::string_view path);
void removeFileNode(UvoFFS *fs, FileNode *f);
bool hasLiveChildren(const DirNode *d);
void freeDirBlocks(UvoFFS *fs, int block);
void removeDirNode(UvoFFS *fs, DirNode *d);
std::string_view lastComponent(std::string_view path);
FileNode *sameName(UvoFFS *fs, DirNode *dir, std::string_view name, const FileNode *except);
int writeFileName(UvoFFS *fs, int block, std::string_view name);
bool passesThrough(UvoFFS *fs, std::string_view path, const DirNode *dir);
bool isWithin(const DirNode *d, const DirNode *ancestor);

// Mount of the tree (uvo_ffs_mount.cpp) and the block walks of the check (uvo_ffs_check.cpp).
void initDir(UvoFFS *fs, DirNode *dir, int depth);
// Marks every handle open on the file (or, for a directory, open on it) stale.
void staleHandles(UvoFFS *fs, const FileNode *file, const DirNode *dir);
void freeChain(UvoFFS *fs, int firstData);

// Writes every changed section to flash now and waits for each to be confirmed, so that what
// the blocks say reaches flash before a later change that depends on it (flash mode; true at
// once in RAM mode). False when a section was not confirmed in the flush time-out.
bool flushNow(UvoFFS *fs);
// The blocks held by the new versions of open handles, not yet in the tree.
int pendingBlocks(UvoFFS *fs);

template <typename Fn>
bool forEachSlot(UvoFFS *fs, int dirBlock, Fn fn) {
  const uint8_t *d = UvoFFS_getBlock(fs, dirBlock);
  if (d == nullptr) return true;
  for (int i = 0; i < kDirSlots; ++i) {
    const int off = kDirEntries + 2 * i;
    if (!fn(dirBlock, off, rd16(UvoFFS_getBlock(fs, dirBlock) + off))) return false;
  }
  int prev = dirBlock;
  int cont = rd16(d + kDirCont);
  for (int steps = 0; cont != 0 && steps < fs->totalBlocks; ++steps) {
    if (!validBlock(fs, cont)) break;
    const uint8_t *c = UvoFFS_getBlock(fs, cont);
    if (rd16(c + kContPrev) != prev) break;
    for (int i = 0; i < kContSlots; ++i) {
      const int off = kContEntries + 2 * i;
      if (!fn(cont, off, rd16(UvoFFS_getBlock(fs, cont) + off))) return false;
    }
    prev = cont;
    cont = rd16(UvoFFS_getBlock(fs, cont) + kContNext);
  }
  return true;
}

}  // namespace uvoffs

#endif

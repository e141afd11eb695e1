// The block flash file system: mount and unmount, block access (in place in RAM mode, through
// section caches in flash mode), block allocation, and the records that make files and
// directories. The file and directory operations are in uvo_ffs_files.cpp, the flush timer,
// check and repair in uvo_ffs_check.cpp.
//
// Mount reads the tree from block 0 only as far as it is consistent: an entry naming a block
// outside the region or one already taken, a parent field naming another directory, a name
// without a terminator, a chain that loops or crosses another, or a broken continuation
// chain counts one error and the damaged part is left out, so every block of what is kept is
// marked used and never handed out again. The repair (UvoFFS_fixit) then cuts or removes what
// was left out.
//
// Threads: none of its own; see uvo_ffs.h.
#include "uvo_ffs_state.h"

#include "sdk_flash_device.h"
#include "sdk_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>
#include <new>

#ifndef UVO_FFS_LOG
#include "common/sdk_lib_log.h"
#define UVO_FFS_LOG LIBSDK_LOG
#endif

using namespace uvoffs;

namespace uvoffs {

DirNode::~DirNode() { clearChildren(); }

// Deleting a child directory runs its destructor, which calls this again, so the whole subtree
// goes. Both lists are emptied afterwards because takeDirNode reuses the node and must not meet
// deleted pointers.
void DirNode::clearChildren() {
  for (FileNode *f : files) delete f;
  for (DirNode *d : dirs) delete d;
  files.clear();
  dirs.clear();
}

// This prints and returns; it does not stop the program. A caller therefore still has to handle
// the failed condition itself, as createDirRecord does when it undoes its work after the call.
void assertFailed(const char *format, ...) {
  sdk_printf("assert failed! ");
  char text[512];
  va_list args;
  va_start(args, format);
  // A message longer than 511 characters is cut, and the result is still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed as an argument and not as the format, so a percent sign in the finished text is not
  // interpreted a second time.
  sdk_printf("%s", text);
}

// Finds the byte that tells whether a block is taken: one flat map in RAM mode, one map per
// section in flash mode. With 32 blocks per section, block 70 would be byte 6 of section 2. The
// block number is not checked here, so callers test the range first.
uint8_t *mapByte(UvoFFS *fs, int block) {
  if (ramMode(fs)) return &fs->blockMap[block];
  Section &s = fs->sections[block / fs->blocksPerSection];
  return &s.map[block % fs->blocksPerSection];
}

// The length comes from the bytes themselves and stops at kMaxName, so a field without a
// terminator still gives a bounded view. Nothing is copied: the view is good only as long as the
// block memory behind it.
std::string_view fieldName(const uint8_t *field) {
  size_t n = 0;
  while (n < static_cast<size_t>(kMaxName) && field[n] != 0) ++n;
  return {reinterpret_cast<const char *>(field), n};
}

bool nameTerminated(const uint8_t *field) { return std::memchr(field, 0, kNameField) != nullptr; }

// Compares without regard to the case of the letters A to Z; 'A' (65) becomes 'a' (97). Other
// bytes, such as those of UTF-8 sequences, must match exactly.
bool nameEquals(std::string_view stored, std::string_view wanted) {
  // Names are kept cut to 46 characters, so a longer name finds what it was stored as.
  if (wanted.size() > static_cast<size_t>(kMaxName)) wanted = wanted.substr(0, kMaxName);
  // Equal lengths are needed before the loop, which indexes both names by the length of one.
  if (stored.size() != wanted.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(stored[i]), b = static_cast<unsigned char>(wanted[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The length byte holds the length after the cut: a name of 50 characters is stored as its first
// 46, with 46 as the length.
void putName(uint8_t *lengthByte, uint8_t *field, std::string_view name) {
  if (name.size() > static_cast<size_t>(kMaxName)) name = name.substr(0, kMaxName);
  // The whole field is cleared first, so no tail of a longer name from an earlier use of the block
  // is left behind the new one.
  std::memset(field, 0, kNameField);
  std::memcpy(field, name.data(), name.size());
  *lengthByte = static_cast<uint8_t>(name.size());
}

// A file's first block and its later data blocks keep the count at different offsets and hold
// different amounts, hence the flag. The count is limited to the capacity, so a damaged value
// cannot lead a reader past the end of the block.
int blockCount(UvoFFS *fs, int block, bool first) {
  const uint8_t *b = UvoFFS_getBlock(fs, block);
  if (b == nullptr) return 0;
  const int n = rd16(b + (first ? kFileCount : kDataCount));
  const int cap = first ? kFirstCap : kDataCap;
  return n > cap ? cap : n;
}

// Returns 0 at the end of a chain and also for a link that is not a valid block. Block 0 holds the
// root directory, so it can stand for "none".
int nextBlock(UvoFFS *fs, int block, bool first) {
  const uint8_t *b = UvoFFS_getBlock(fs, block);
  if (b == nullptr) return 0;
  const int next = rd16(b + (first ? kFileFirstData : kDataNext));
  return validBlock(fs, next) ? next : 0;
}

// Reuses a node whose flags are 0 before making a new one. The list holds pointers, so a node
// keeps its address when the list grows, and a handle that points to it stays good. The caller
// fills in block and name.
FileNode *takeFileNode(DirNode *dir) {
  for (FileNode *f : dir->files) {
    if (f->flags == 0) {  // neither in use nor a refused file waiting for the repair
      *f = FileNode{};
      f->parent = dir;
      f->flags = kInUse;
      return f;
    }
  }
  auto *f = new (std::nothrow) FileNode;
  if (f == nullptr) return nullptr;
  f->parent = dir;
  f->flags = kInUse;
  dir->files.push_back(f);
  return f;
}

// A free node is reused in its place, so the positions of its neighbours do not move. The position
// goes out through index, which may be null when the caller has no use for it.
DirNode *takeDirNode(DirNode *dir, int *index) {
  for (size_t i = 0; i < dir->dirs.size(); ++i) {
    DirNode *d = dir->dirs[i];
    if (!(d->flags & kInUse)) {
      // A node given up earlier can still own the nodes of its old subtree; they must go before it
      // stands for another directory.
      d->clearChildren();
      d->parent = dir;
      d->flags = kInUse;
      d->block = 0;
      d->name = nullptr;
      if (index) *index = static_cast<int>(i);
      return d;
    }
  }
  auto *d = new (std::nothrow) DirNode;
  if (d == nullptr) return nullptr;
  d->parent = dir;
  d->flags = kInUse;
  dir->dirs.push_back(d);
  if (index) *index = static_cast<int>(dir->dirs.size()) - 1;
  return d;
}

// Takes the first free slot of the fixed table and clears it, so nothing of an earlier use is
// carried over. Returns null when the table is full; releaseHandle gives the slot back.
UvoFFSHandle *getFreeHandle(UvoFFS *fs) {
  for (int i = 0; i < fs->handleSlots; ++i) {
    UvoFFSHandle *h = &fs->handles[i];
    if (!(h->flags & kHandleInUse)) {
      std::memset(h, 0, sizeof *h);
      h->flags = kHandleInUse;
      ++fs->openHandles;
      return h;
    }
  }
  return nullptr;
}

void releaseHandle(UvoFFS *fs, UvoFFSHandle *h) {
  // A second release of the same handle ends here, so openHandles is lowered once per open handle.
  if (h == nullptr || !(h->flags & kHandleInUse)) return;
  std::memset(h, 0, sizeof *h);
  --fs->openHandles;
}

// Marks the open handles that refer to a file or directory node. The slots stay in use and still
// count as open until releaseHandle is called. Either argument may be null.
void staleHandles(UvoFFS *fs, const FileNode *file, const DirNode *dir) {
  for (int i = 0; i < fs->handleSlots; ++i) {
    UvoFFSHandle &h = fs->handles[i];
    if (!(h.flags & kHandleInUse)) continue;
    // File handles carry a directory pointer too, as createFileRecord sets it, so the directory is
    // compared only for handles opened on a directory.
    if ((file != nullptr && h.file == file) || (dir != nullptr && (h.flags & kDirHandle) && h.dir == dir))
      h.flags |= kStale;
  }
}

// Frees a data chain from `block` on: only blocks marked used, at most one pass of the region.
void freeChain(UvoFFS *fs, int block) {
  // The start must be a data block, not a file's first block, because the link is read from the
  // data block layout.
  for (int steps = 0; validBlock(fs, block) && steps <= fs->totalBlocks; ++steps) {
    // In a chain that loops, the blocks already passed have been freed, so coming back to one of
    // them ends the walk here.
    if (!isUsed(fs, block)) break;
    // The link is read while the block still belongs to the chain; after the free, the block may
    // be handed out again.
    const int next = nextBlock(fs, block, false);
    UvoFFS_freeBlock(fs, block);
    block = next;
  }
}

// Puts an entry into the first empty slot and adds a continuation block only when there is none. A
// file's entry must already carry kFileBit; a directory's entry is the plain block number. Returns
// 0, or -1 with the directory's listing unchanged.
int addEntry(UvoFFS *fs, int dirBlock, uint16_t entry) {
  // A free slot of the directory block or of a continuation.
  int slotBlock = -1, slotOffset = -1, lastBlock = dirBlock;
  forEachSlot(fs, dirBlock, [&](int block, int off, uint16_t e) {
    // Kept up to date on each visit, so that when no slot is free this is the block at the end of
    // the chain, where a continuation is to be linked.
    lastBlock = block;
    if (e != 0) return true;
    slotBlock = block;
    slotOffset = off;
    return false;
  });
  if (slotBlock >= 0) {
    uint8_t *p = UvoFFS_cacheFileBlock(fs, slotBlock);
    if (p == nullptr) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_dirAddSubblock() failed to cache block index=%d!\n", slotBlock);
      return -1;
    }
    wr16(p + slotOffset, entry);
    UvoFFS_uncacheFileBlock(fs, p, 0);
    return 0;
  }
  // Every slot is full: chain a new continuation after the last block.
  const int c = UvoFFS_allocBlock(fs);
  if (c < 0) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_dirAddSubblock()failed to allocate block\n");
    return -1;
  }
  uint8_t *cp = UvoFFS_cacheFileBlock(fs, c);
  if (cp == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_dirAddSubblock() failed to cache block index=%d!\n", c);
    UvoFFS_freeBlock(fs, c);
    return -1;
  }
  // An allocated block still has its old contents. Zeroing it makes the other slots empty and the
  // link to a next continuation 0, which ends the chain.
  std::memset(cp, 0, kBlock);
  wr16(cp + kContPrev, lastBlock);
  wr16(cp + kContEntries, entry);
  UvoFFS_uncacheFileBlock(fs, cp, 0);
  // The new block is filled in before the old end of the chain points to it. Until that link is
  // written nothing refers to the new block, so the failure path below only has to free it.
  uint8_t *lp = UvoFFS_cacheFileBlock(fs, lastBlock);
  if (lp == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_dirAddSubblock() failed to cache block index=%d!\n", lastBlock);
    UvoFFS_freeBlock(fs, c);
    return -1;
  }
  // The link is at a different offset in the directory's own block than in a continuation, so the
  // choice depends on whether the chain had any continuation yet.
  wr16(lp + (lastBlock == dirBlock ? kDirCont : kContNext), c);
  UvoFFS_uncacheFileBlock(fs, lp, 0);
  return 0;
}

// The entry must be given exactly as stored, with kFileBit for a file. The slot becomes 0, which
// addEntry sees as empty; a continuation left without entries stays in the chain.
int removeEntry(UvoFFS *fs, int dirBlock, uint16_t entry) {
  int slotBlock = -1, slotOffset = -1;
  forEachSlot(fs, dirBlock, [&](int block, int off, uint16_t e) {
    if (e != entry) return true;
    slotBlock = block;
    slotOffset = off;
    return false;
  });
  if (slotBlock < 0) {
    UVO_FFS_LOG(1,
                "[SDK][FFS] UvoFFS_dirRemoveSubblock() Remove File/Dir from dir block failed,dirBlock=0x%x, "
                "index=0x%x\n",
                dirBlock, entry);
    return -1;
  }
  uint8_t *p = UvoFFS_cacheFileBlock(fs, slotBlock);
  if (p == nullptr) return -1;
  wr16(p + slotOffset, 0);
  UvoFFS_uncacheFileBlock(fs, p, 0);
  return 0;
}

// Makes an empty file and leaves the handle pointing at it. Returns 0, or -5 when no block is
// free, -6 when the block cannot be cached, and -7 when there is no node or no room in the
// directory. On each failure the block is given back.
int createFileRecord(UvoFFS *fs, UvoFFSHandle *h, std::string_view name) {
  DirNode *dir = h->dir ? h->dir : fs->root;
  if (name.find('/') != std::string_view::npos)
    assertFailed("[SDK][FFS] UvoFFS_createFileRecord() The file name has / !\n");
  const int b = UvoFFS_allocBlock(fs);
  if (b < 0) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_createFileRecord() failed to allocate block\n");
    return -5;
  }
  // The block stays cached until the fields are written, so on each way out below there is one
  // matching uncache call.
  uint8_t *p = UvoFFS_cacheFileBlock(fs, b);
  if (p == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_createFileRecord() failed to cache block?!\n");
    UvoFFS_freeBlock(fs, b);
    return -6;
  }
  FileNode *node = takeFileNode(dir);
  if (node == nullptr || addEntry(fs, dir->block, static_cast<uint16_t>(kFileBit + b)) != 0) {
    // Flags of 0 make the node free again, so takeFileNode can hand it out later.
    if (node) node->flags = 0;
    UvoFFS_uncacheFileBlock(fs, p, 0);
    UvoFFS_freeBlock(fs, b);
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_createFileRecord() failed to add sub-dir!\n");
    return -7;
  }
  if (name.size() > static_cast<size_t>(kMaxName))
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_createFileRecord() too long file name: %d bytes\n", static_cast<int>(name.size()));
  // The stored check value (bytes 0 to 3) is left as it was.
  putName(p + kFileNameLen, p + kFileName, name);
  wr16(p + kFileFirstData, 0);
  wr16(p + kFileParent, dir->block);
  wr16(p + kFileCount, 0);
  UvoFFS_uncacheFileBlock(fs, p, 0);
  node->block = static_cast<uint16_t>(b);
  // The name pointer goes into the region, whose address is fixed, and not to p, which in flash
  // mode lies in a cache buffer that may later hold another section.
  node->name = reinterpret_cast<const char *>(fs->start + b * kBlock + kFileName);
  h->dir = dir;
  h->file = node;
  // A new file is a single block, so its first, current and last block are the same.
  h->first = h->current = h->last = static_cast<uint16_t>(b);
  h->offset = 0;
  return 0;
}

// Returns the position of the new node in parent->dirs, not its block number, or -1 on failure.
int createDirRecord(UvoFFS *fs, DirNode *parent, std::string_view name) {
  const int b = UvoFFS_allocBlock(fs);
  if (b < 0) return -1;
  uint8_t *p = UvoFFS_cacheFileBlock(fs, b);
  if (p == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_createDirRecord() failed to cache block\n");
    UvoFFS_freeBlock(fs, b);
    return -1;
  }
  // Zero entries and a zero continuation link are what make the directory empty; leftovers from an
  // earlier use of the block would be read as entries.
  std::memset(p, 0, kBlock);
  if (name.size() > static_cast<size_t>(kMaxName))
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_createDirRecord() too long dir name: %d bytes\n", static_cast<int>(name.size()));
  putName(p + kDirNameLen, p + kDirName, name);
  wr16(p + kDirCont, 0);
  wr16(p + kDirParent, parent->block);
  int index = -1;
  DirNode *node = takeDirNode(parent, &index);
  if (node == nullptr) {
    UvoFFS_uncacheFileBlock(fs, p, 1);
    UvoFFS_freeBlock(fs, b);
    return -1;
  }
  // The node is complete before the parent lists the block. If listing fails, clearing its flags
  // is enough to make it reusable.
  node->block = static_cast<uint16_t>(b);
  node->name = reinterpret_cast<const char *>(fs->start + b * kBlock + kDirName);
  if (addEntry(fs, parent->block, static_cast<uint16_t>(b)) != 0) {
    // A directory its parent cannot list would be lost at the next mount: undone.
    assertFailed("[SDK][FFS] UvoFFS_dirAddSubblock() Add subblock failed!\n");
    node->flags = 0;
    UvoFFS_uncacheFileBlock(fs, p, 1);
    UvoFFS_freeBlock(fs, b);
    return -1;
  }
  UvoFFS_uncacheFileBlock(fs, p, 0);
  return index;
}

namespace {

// UvoFFS_initFile: marks the file's blocks used when its chain proves a whole version: every
// block free so far and naming the block before it, every count within its block, every
// block but the last one full (as writing leaves them). A file that fails is refused with one
// line: the repair then clears its entry and its blocks stay free, so a version cut short or
// mixed from two writes is never served.
void initFile(UvoFFS *fs, FileNode *file, DirNode *dir) {
  const int first = file->block;
  const uint8_t *p = UvoFFS_getBlock(fs, first);
  // A file must name the directory that lists it. On a mismatch nothing has been marked yet, so
  // giving up the node and counting the error is all there is to undo.
  if (rd16(p + kFileParent) != dir->block) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_initFile() InitFile is not linked to its parents: block=%04x\n", first);
    file->flags = 0;
    ++fs->errors;
    return;
  }
  // Records the blocks in order: the last one is what the next block must name as its predecessor,
  // and the list lets a refusal unmark what was marked on the way.
  std::vector<int> chain{first};
  const char *why = nullptr;
  int count = rd16(p + kFileCount), cap = kFirstCap;
  int next = rd16(p + kFileFirstData);
  while (why == nullptr) {
    if (count > cap) why = "a length past its block";
    // The length is tested before the end of the chain is accepted, so the last block is checked
    // too. The last block may be partly filled: a file of kFirstCap + kDataCap + 10 bytes has
    // counts kFirstCap, kDataCap and 10, and passes.
    if (why || next == 0) break;
    if (count != cap) why = "a block short of full before the end";
    const uint8_t *d = validBlock(fs, next) ? UvoFFS_getBlock(fs, next) : nullptr;
    // A used block here belongs to another file or directory, or to this chain already, so both
    // crossing and looping chains are caught.
    if (why == nullptr && (d == nullptr || isUsed(fs, next) || rd16(d + kDataPrev) != chain.back() ||
                           static_cast<int>(chain.size()) > fs->totalBlocks))
      why = "a broken link";
    if (why) break;
    UvoFFS_markBlockUsed(fs, next);  // marked as it goes, so that a loop meets a used block
    chain.push_back(next);
    count = rd16(d + kDataCount);
    cap = kDataCap;
    next = rd16(d + kDataNext);
  }
  if (why != nullptr) {
    // Starts at 1 because the first block is marked only after the whole chain has passed.
    for (size_t i = 1; i < chain.size(); ++i) UvoFFS_freeBlock(fs, chain[i]);
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_initFile() file refused, no whole version (%s at block=%04x): block=%04x name=%.46s\n",
                why, chain.back(), first, file->name);
    // Unlike flags of 0, this keeps takeFileNode from reusing the node, so its block and name
    // remain for the repair.
    file->flags = kRefused;
    ++fs->errors;
    return;
  }
  UvoFFS_markBlockUsed(fs, first);
  UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_initFile() : block=%04x name=%.46s\n", first, file->name);
}

// One entry of a directory at mount: a node for it when it names a block of the region that
// no other entry took and whose name ends in its field; otherwise an error and no node.
void initEntry(UvoFFS *fs, DirNode *dir, uint16_t entry, int depth) {
  // The low 15 bits are the block number and the top bit tells a file from a directory: 0x8012 is
  // a file at block 0x12, 0x0012 a directory there.
  const int b = entry & 0x7FFF;
  const bool file = (entry & kFileBit) != 0;
  if (file && b == 0) assertFailed("[SDK][FFS] UvoFFS_initFile() This file has not been created!\n");
  // A directory's block is marked before its entries are read, so an entry that names an ancestor
  // meets a used block and cannot cause endless recursion. The depth limit bounds the stack for
  // long but otherwise proper nesting.
  if (!validBlock(fs, b) || isUsed(fs, b) || (!file && depth >= kMaxDepth)) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_initDir() entry %04x of dir block=%04x names no free block\n", entry, dir->block);
    ++fs->errors;
    return;
  }
  const uint8_t *p = UvoFFS_getBlock(fs, b);
  // Tested before a node is made, because the node keeps a bare pointer to the name with no length
  // beside it.
  if (!nameTerminated(p + (file ? kFileName : kDirName))) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_initDir() entry %04x of dir block=%04x has a name without an end\n", entry,
                dir->block);
    ++fs->errors;
    return;
  }
  if (file) {
    FileNode *f = takeFileNode(dir);
    if (f == nullptr) return;
    f->block = static_cast<uint16_t>(b);
    f->name = reinterpret_cast<const char *>(fs->start + b * kBlock + kFileName);
    initFile(fs, f, dir);
  } else {
    DirNode *d = takeDirNode(dir, nullptr);
    if (d == nullptr) return;
    d->block = static_cast<uint16_t>(b);
    d->name = reinterpret_cast<const char *>(fs->start + b * kBlock + kDirName);
    initDir(fs, d, depth + 1);
  }
}

}  // namespace

// Reads one directory and, through initEntry, everything below it. The caller has set the node's
// block and name; a directory that fails the parent test gets its node back as free and its
// entries are not read.
void initDir(UvoFFS *fs, DirNode *dir, int depth) {
  const int block = dir->block;
  const uint8_t *p = UvoFFS_getBlock(fs, block);
  // The root has no parent node, so the test would follow a null pointer for it.
  if (dir != fs->root && rd16(p + kDirParent) != dir->parent->block) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_initDir() this dir is not linked to its parents: block=%04x\n", block);
    dir->flags = 0;
    ++fs->errors;
    return;
  }
  UvoFFS_markBlockUsed(fs, block);
  UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_initDir() : block=%04x name=%.46s\n", block, dir->name);
  for (int i = 0; i < kDirSlots; ++i) {
    const uint16_t e = rd16(UvoFFS_getBlock(fs, block) + kDirEntries + 2 * i);
    if (e != 0) initEntry(fs, dir, e, depth);
  }
  // Continuation blocks: read and marked as long as each names the block before it.
  int prev = block;
  int cont = rd16(UvoFFS_getBlock(fs, block) + kDirCont);
  while (cont != 0) {
    const uint8_t *c = validBlock(fs, cont) ? UvoFFS_getBlock(fs, cont) : nullptr;
    // Needing an unused block makes the loop finite, since each accepted continuation is marked at
    // once. After a break the entries read so far are kept; only the rest of the chain is left
    // out.
    if (c == nullptr || isUsed(fs, cont) || rd16(c + kContPrev) != prev) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_initDir() broken continuation: block=%04x prev=%04x\n", cont, prev);
      ++fs->errors;
      break;
    }
    UvoFFS_markBlockUsed(fs, cont);
    for (int i = 0; i < kContSlots; ++i) {
      const uint16_t e = rd16(UvoFFS_getBlock(fs, cont) + kContEntries + 2 * i);
      if (e != 0) initEntry(fs, dir, e, depth);
    }
    prev = cont;
    cont = rd16(UvoFFS_getBlock(fs, cont) + kContNext);
  }
}

}  // namespace uvoffs

namespace {

void *allocZeroed(UvoFFS *fs, size_t size) {
  void *p = fs->mallocFn(size, __FILE__, __LINE__);
  if (p) std::memset(p, 0, size);
  return p;
}

// Accepting null lets freeInstance run on an instance that was only partly built.
void release(UvoFFS *fs, void *p) {
  if (p) fs->freeFn(p, __FILE__, __LINE__);
}

// The header is zeroed, and its null address is what marks the entry as not loaded. The buffer is
// left unset because loadEntry overwrites all of it. fs->sectionSize must have its final value
// before the first call.
UvoFFSCache *newCacheEntry(UvoFFS *fs) {
  auto *c = static_cast<UvoFFSCache *>(allocZeroed(fs, sizeof(UvoFFSCache)));
  if (c == nullptr) return nullptr;
  c->buffer = static_cast<uint8_t *>(fs->mallocFn(static_cast<size_t>(fs->sectionSize), __FILE__, __LINE__));
  if (c->buffer == nullptr) {
    release(fs, c);
    return nullptr;
  }
  // Appended at the end of the list.
  UvoFFSCache **link = &fs->cacheList;
  UvoFFSCache *prev = nullptr;
  // Walking by the address of each link makes the empty list no special case: link ends up at
  // either cacheList or the last entry's next.
  while (*link) {
    prev = *link;
    link = &(*link)->next;
  }
  c->prev = prev;
  *link = c;
  ++fs->cacheCount;
  return c;
}

// Frees whatever exists so far, which works because UvoFFS_new zeroes the instance before filling
// it in. The instance itself goes last, as the other releases take the free function from it.
void freeInstance(UvoFFS *fs) {
  for (UvoFFSCache *c = fs->cacheList; c;) {
    UvoFFSCache *next = c->next;
    release(fs, c->buffer);
    release(fs, c);
    c = next;
  }
  if (fs->sections) {
    for (int i = 0; i < fs->sectionCount; ++i) release(fs, fs->sections[i].map);
    release(fs, fs->sections);
  }
  release(fs, fs->blockMap);
  release(fs, fs->handles);
  delete fs->root;
  UvoFFS_FreeFn freeFn = fs->freeFn;
  freeFn(fs, __FILE__, __LINE__);
}

// Copies a whole section into the entry's buffer, with the caller as its first user. The entry is
// marked dirty at once, since callers ask for a cached block in order to write to it.
void loadEntry(UvoFFS *fs, UvoFFSCache *c, int section) {
  const int64_t now = sdk_time_getMs();
  c->address = fs->start + static_cast<size_t>(section) * fs->sectionSize;
  c->section = &fs->sections[section];
  std::memcpy(c->buffer, c->address, static_cast<size_t>(fs->sectionSize));
  c->loadTime = c->accessTime = now;
  c->flags |= kDirty;
  c->users = 1;
}

// Makes an empty root in block 0. Its name "/" with length 1 is also the sign by which UvoFFS_new
// knows a formatted region.
void format(UvoFFS *fs) {
  UvoFFS_markBlockUsed(fs, 0);
  uint8_t *p = UvoFFS_cacheFileBlock(fs, 0);
  if (p == nullptr) return;
  std::memset(p, 0, kBlock);
  p[kDirNameLen] = 1;
  p[kDirName] = '/';
  // With discard set and no other user, the dirty mark is dropped, so the fresh root alone does
  // not ask for a write. The section stays loaded, and the next cacheFileBlock call on it sets the
  // mark again.
  UvoFFS_uncacheFileBlock(fs, p, 1);
}

}  // namespace

extern "C" {

// Builds the instance in a fixed order: region, mode, section layout, maps and caches, then the
// tree, which needs all of these. Failures return null after freeing what was made.
UvoFFS *UvoFFS_new(UvoFFS_InfoFn info, UvoFFS_ReadFn read, UvoFFS_WriteFn write, UvoFFS_StatusFn status,
                   UvoFFS_IsRamFn isRam, UvoFFS_MallocFn mallocFn, UvoFFS_FreeFn freeFn, int id) {
  if (info == nullptr || mallocFn == nullptr || freeFn == nullptr) return nullptr;
  auto *fs = static_cast<UvoFFS *>(mallocFn(sizeof(UvoFFS), __FILE__, __LINE__));
  if (fs == nullptr) return nullptr;
  std::memset(fs, 0, sizeof *fs);
  fs->info = info;
  fs->read = read;
  fs->write = write;
  fs->status = status;
  fs->isRam = isRam;
  fs->mallocFn = mallocFn;
  fs->freeFn = freeFn;
  fs->id = id;

  void *start = nullptr;
  int sections = 0, sectionSize = 0;
  info(&start, &sections, &sectionSize);
  // Multiplied in 64 bits so that an oversized region is seen and refused, not wrapped; the size
  // is later kept in 32 bits.
  const int64_t total = static_cast<int64_t>(sections) * sectionSize;
  if (start == nullptr || sections <= 0 || sectionSize <= 0 || total < kBlock || total > INT32_MAX) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_new() (FS_id=%d) the region has no memory\n", id);
    freeFn(fs, __FILE__, __LINE__);
    return nullptr;
  }
  fs->start = static_cast<uint8_t *>(start);
  fs->totalSize = static_cast<int32_t>(total);
  fs->flags = kRamMode;
  if (isRam) {
    const int answer = isRam(start, fs->totalSize);
    // An answer of -1 leaves RAM mode as the default. Otherwise only the lowest bit counts: 1
    // means RAM, 0 or 2 means flash.
    if (answer != -1) fs->flags = (answer & 1) ? kRamMode : 0;
  }
  if (!ramMode(fs)) {
    fs->sectionSize = kSectionSize;
    // Only these three ids look at the supplied section size; for others a different size is
    // passed over without a message.
    if ((id == 0 || id == 2 || id == 6) && sectionSize != kSectionSize) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_new() porting supplied section size(%d) is NOT default SECTION_SIZE(%d bytes)!!!\n",
                  sectionSize, kSectionSize);
      // The size must be a multiple of 32768: 65536 is taken, 40000 is ignored and the default
      // stays.
      if (sectionSize > 0 && sectionSize % 32768 == 0) {
        fs->sectionSize = sectionSize;
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_new()       Used the porting supplied section size.\n");
      } else {
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_new()       Ignored the porting supplied section size.\n");
      }
    }
    // Only whole sections are used: a section copy never reads past the region. A region
    // smaller than a section is one section of its whole blocks.
    if (fs->totalSize < fs->sectionSize) fs->sectionSize = fs->totalSize / kBlock * kBlock;
    fs->sectionCount = fs->totalSize / fs->sectionSize;
    fs->blocksPerSection = fs->sectionSize / kBlock;
  }
  fs->flushTimeout = UVO_FFS_FLUSH_TIMEOUT;
  fs->checkPeriod = UVO_FFS_CHECK_PERIOD;
  int64_t blocks = ramMode(fs) ? fs->totalSize / kBlock : static_cast<int64_t>(fs->sectionCount) * fs->blocksPerSection;
  if (blocks > kMaxBlocks) {
    assertFailed("[SDK][FFS] UvoFFS_new() The TotalBlocks is too big!\n");
    blocks = kMaxBlocks;  // the blocks above cannot be named by an entry
  }
  fs->totalBlocks = static_cast<int32_t>(blocks);
  fs->handleSlots = UVO_FFS_HANDLES;
  fs->handles = static_cast<UvoFFSHandle *>(allocZeroed(fs, sizeof(UvoFFSHandle) * UVO_FFS_HANDLES));
  if (fs->handles == nullptr) {
    assertFailed("[SDK][FFS] UvoFFS_new() Calloc memory for fileHandlers failed!\n");
    freeInstance(fs);
    return nullptr;
  }
  if (!ramMode(fs)) {
    fs->sections = static_cast<Section *>(allocZeroed(fs, sizeof(Section) * fs->sectionCount));
    if (fs->sections == nullptr) {
      freeInstance(fs);
      return nullptr;
    }
    for (int i = 0; i < fs->sectionCount; ++i) {
      fs->sections[i].firstBlock = i * fs->blocksPerSection;
      fs->sections[i].map = static_cast<uint8_t *>(allocZeroed(fs, static_cast<size_t>(fs->blocksPerSection)));
      if (fs->sections[i].map == nullptr) {
        // Only the sections before this one have a map, so the cleanup is limited to them.
        fs->sectionCount = i;
        freeInstance(fs);
        return nullptr;
      }
    }
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_new() creating... flag_ram=%d size=0x%x(%d sections,%d blocks). me->XFS_ID=%d\n",
                0, static_cast<unsigned>(fs->totalSize), fs->sectionCount, fs->totalBlocks, id);
    // At most three entries are made in advance; UvoFFS_cacheFileBlock adds more on demand, up to
    // UVO_FFS_MAX_CACHES.
    const int caches = fs->sectionCount < 3 ? fs->sectionCount : 3;
    if (caches <= 0) assertFailed("[SDK][FFS] UvoFFS_new() The cache number too low!\n");
    for (int i = 0; i < caches; ++i) {
      if (newCacheEntry(fs) == nullptr) {
        freeInstance(fs);
        return nullptr;
      }
    }
  } else {
    fs->blockMap = static_cast<uint8_t *>(allocZeroed(fs, static_cast<size_t>(fs->totalBlocks)));
    if (fs->blockMap == nullptr) {
      assertFailed("[SDK][FFS] UvoFFS_new() Calloc memory for block_map failed!\n");
      freeInstance(fs);
      return nullptr;
    }
    // The search in UvoFFS_allocBlock starts one past this value, so the first one begins at block
    // 0. Formatting marks that block used, and the first block handed out is 1.
    fs->lastAlloc = -1;
    UVO_FFS_LOG(7,
                "[SDK][FFS] UvoFFS_new() [XFS_ID] BASIC_NVRAM=%d, SKIN=%d, NFS=%d, QUICK=%d, BASIC_CACHE=%d, APP=%d, "
                "IPDL=%d, plugin=%d\n",
                0, 1, 2, 3, 7, 8, 9, 10);
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_new() [MFS] creating... flag_ram=%d size=0x%x(%d blocks). me->FS_id=%d\n", 1,
                static_cast<unsigned>(fs->totalSize), fs->totalBlocks, id);
    // A RAM file system always starts empty.
    std::memset(fs->start, 0, fs->totalSize < 86 ? fs->totalSize : 86);
  }

  fs->root = new (std::nothrow) DirNode;
  if (fs->root == nullptr) {
    freeInstance(fs);
    return nullptr;
  }
  fs->root->flags = kInUse;
  fs->root->block = 0;
  fs->root->name = reinterpret_cast<const char *>(fs->start + kDirName);
  const uint8_t *b0 = UvoFFS_getBlock(fs, 0);
  // Anything else in these bytes counts as an unformatted region and leads to a new, empty root.
  if (b0[kDirNameLen] == 1 && b0[kDirName] == '/') {
    initDir(fs, fs->root, 0);
    if (fs->errors > 0) UvoFFS_fixit(fs);
  } else {
    format(fs);
  }
  UvoFFS_check(fs);
  fs->lastCheck = sdk_time_getMs();
  return fs;
}

// Ends the instance with its handles and nodes, so no pointer obtained from it may be used
// afterwards. In flash mode unwritten sections are written first, provided there is a write
// function.
void UvoFFS_delete(UvoFFS *fs) {
  if (fs == nullptr) return;
  UvoFFS_check(fs);
  if (!ramMode(fs) && fs->write) {
    for (UvoFFSCache *c = fs->cacheList; c; c = c->next) {
      // A flush not yet confirmed is written again too: the last word must reach the flash.
      if (c->address && ((c->flags & kDirty) || c == fs->flushing)) {
        fs->write(c->address, c->buffer, fs->sectionSize, 1);
        c->flags &= ~kDirty;
      }
    }
  }
  // Must come before freeInstance, which frees the structure that holds the region's address.
  if (ramMode(fs)) FlashDevice_freeRegion(fs->start);
  freeInstance(fs);
}

// For reading only. In flash mode a loaded section is preferred to the region, as its buffer can
// hold changes not yet written. The caller is not counted as a user of the entry, so the pointer
// should not be kept for long.
const uint8_t *UvoFFS_getBlock(UvoFFS *fs, int block) {
  if (fs == nullptr || block < 0 || block >= fs->totalBlocks) return nullptr;
  if (!ramMode(fs)) {
    const int section = block / fs->blocksPerSection;
    for (UvoFFSCache *c = fs->cacheList; c; c = c->next)
      if (c->address && c->section == &fs->sections[section])
        return c->buffer + (block % fs->blocksPerSection) * kBlock;
  }
  return fs->start + static_cast<size_t>(block) * kBlock;
}

// Gives a writable pointer to a block. Each successful call needs one UvoFFS_uncacheFileBlock call
// to balance the user count. Returns null for a block out of range or when no entry can be had, so
// callers must test it.
uint8_t *UvoFFS_cacheFileBlock(UvoFFS *fs, int block) {
  if (fs == nullptr || block < 0 || block >= fs->totalBlocks) return nullptr;
  if (ramMode(fs)) return fs->start + static_cast<size_t>(block) * kBlock;
  const int section = block / fs->blocksPerSection;
  const size_t offset = static_cast<size_t>(block % fs->blocksPerSection) * kBlock;
  UvoFFSCache *free = nullptr;
  for (UvoFFSCache *c = fs->cacheList; c; c = c->next) {
    if (c->address && c->section == &fs->sections[section]) {
      c->flags |= kDirty;
      c->accessTime = sdk_time_getMs();
      ++c->users;
      return c->buffer + offset;
    }
    // The free entry is only remembered here; the search goes on, because the section may be
    // loaded further down the list, and a second copy of it would split the changes between two
    // buffers.
    if (c->address == nullptr && free == nullptr) free = c;
  }
  if (free == nullptr && fs->cacheCount < UVO_FFS_MAX_CACHES) free = newCacheEntry(fs);
  if (free == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_cacheFileBlock()warning!!! all %d caches are used up. we have to wait... time=%d\n",
                UVO_FFS_MAX_CACHES, static_cast<int>(sdk_time_getMs()));
    return nullptr;
  }
  loadEntry(fs, free, section);
  return free->buffer + offset;
}

// Finds the entry by address, so a pointer anywhere inside the section buffer will do. Dropping to
// zero users does not unload the section. In RAM mode there is nothing to balance.
void UvoFFS_uncacheFileBlock(UvoFFS *fs, const uint8_t *pointer, int discard) {
  if (fs == nullptr || ramMode(fs)) return;
  for (UvoFFSCache *c = fs->cacheList; c; c = c->next) {
    if (c->address && pointer >= c->buffer && pointer < c->buffer + fs->sectionSize) {
      if (c->users == 0) {
        assertFailed("[SDK][FFS] UvoFFS_uncacheFileBlock() The cache number is less than 0!\n");
        return;
      }
      --c->users;
      // Changes are discarded only when the last user leaves; while another one remains, the
      // section stays marked for writing.
      if (discard && c->users == 0) c->flags &= ~kDirty;
      return;
    }
  }
  assertFailed("[SDK][FFS] UvoFFS_uncacheFileBlock() There is no cache for UvoFFS!\n");
}

// Returns a block number marked as used, or -1 when none is found. The contents are not cleared,
// so callers initialize the block themselves.
int UvoFFS_allocBlock(UvoFFS *fs) {
  if (fs == nullptr) return -1;
  if (ramMode(fs)) {
    const int n = fs->totalBlocks;
    for (int i = 1; i <= n; ++i) {
      // The search goes on from the last block handed out and wraps around: with 8 blocks and
      // lastAlloc 6 it tries 7, 0, 1 and so on.
      const int b = (fs->lastAlloc + i) % n;
      if (b == fs->lastAlloc) break;
      if (fs->blockMap[b] == 0) {
        fs->blockMap[b] = kMapUsed;
        ++fs->usedBlocks;
        fs->lastAlloc = b;
        return b;
      }
    }
  } else {
    auto takeIn = [&](Section &s) -> int {
      for (int i = 0; i < fs->blocksPerSection; ++i) {
        const int b = s.firstBlock + i;
        if (b >= fs->totalBlocks) break;
        if (s.map[i] == 0) {
          s.map[i] = kMapUsed;
          ++s.used;
          ++fs->usedBlocks;
          return b;
        }
      }
      return -1;
    };
    // First the sections already cached: no further section needs a copy.
    for (UvoFFSCache *c = fs->cacheList; c; c = c->next) {
      if (c->address == nullptr || c->section->used >= fs->blocksPerSection) continue;
      const int b = takeIn(*c->section);
      if (b >= 0) return b;
      // Reached when the section's count promises a free block but its map shows none; the search
      // then continues elsewhere.
      UvoFFS_check(fs);
      assertFailed("[SDK][FFS] UvoFFS_allocBlock() Can not find the free block!\n");
    }
    for (int i = 0; i < fs->sectionCount; ++i) {
      Section &s = fs->sections[i];
      if (s.used >= fs->blocksPerSection) continue;
      bool cached = false;
      for (UvoFFSCache *c = fs->cacheList; c; c = c->next) cached = cached || (c->address && c->section == &s);
      // Sections with a cache entry were already searched in the loop above.
      if (cached) continue;
      const int b = takeIn(s);
      if (b >= 0) return b;
    }
  }
  UvoFFS_check(fs);
  UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_allocBlock() FileSystem is full\n");
  return -1;
}

// Only the map and the counts change; the block's bytes and its links stay as they are until it is
// used again.
void UvoFFS_freeBlock(UvoFFS *fs, int block) {
  if (fs == nullptr || block < 0 || block >= fs->totalBlocks) return;
  uint8_t *m = mapByte(fs, block);
  if (*m == 0) return;  // freeing a free block must not lower the counts
  *m = 0;
  --fs->usedBlocks;
  if (!ramMode(fs)) --fs->sections[block / fs->blocksPerSection].used;
}

void UvoFFS_markBlockUsed(UvoFFS *fs, int block) {
  if (fs == nullptr || block < 0 || block >= fs->totalBlocks) return;
  uint8_t *m = mapByte(fs, block);
  // Marking twice changes nothing, so usedBlocks and the section's count keep matching the map.
  if (*m != 0) return;
  *m = kMapUsed;
  ++fs->usedBlocks;
  if (!ramMode(fs)) ++fs->sections[block / fs->blocksPerSection].used;
}

int UvoFFS_blockSize(void) { return kBlock; }

void UvoFFS_stats(UvoFFS *fs, UvoFFSStats *stats) {
  if (stats == nullptr) return;
  // Cleared before fs is tested, so a caller with a null instance still gets zeros.
  std::memset(stats, 0, sizeof *stats);
  if (fs == nullptr) return;
  stats->ramMode = ramMode(fs) ? 1 : 0;
  stats->totalBlocks = fs->totalBlocks;
  stats->usedBlocks = fs->usedBlocks;
  stats->errors = fs->errors;
  stats->fixes = fs->fixes;
  stats->cacheEntries = fs->cacheCount;
  // Entries without an address hold no section and are not counted, whatever their flags.
  for (UvoFFSCache *c = fs->cacheList; c; c = c->next) stats->dirtyEntries += (c->address && (c->flags & kDirty)) ? 1 : 0;
  stats->flushing = fs->flushing ? 1 : 0;
  stats->openHandles = fs->openHandles;
  stats->start = fs->start;
  // Stays 0 in RAM mode, where the region is not divided into sections.
  stats->sectionSize = fs->sectionSize;
}

}  // extern "C"

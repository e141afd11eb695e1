// The block flash file system's file operations: open, read, write, seek, close with
// truncation, the stored check value, move, rename and remove. Every change of a block goes through UvoFFS_cacheFileBlock and
// UvoFFS_uncacheFileBlock, every read through UvoFFS_getBlock.
//
// A handle's position is (current block, offset in its data); its last block bounds every
// walk along the chain. A seek past the end leaves a pending gap that the next write fills
// with zeros. Removing a file leaves the handles open on it stale: they answer -8 and close
// only frees their slot (and the new version it was writing), so none writes into blocks
// another file may reuse.
//
// Rewrites are atomic for readers and across a power cut: "w" on an existing file writes a
// new chain whose first block carries the old one's stored check value, "a" writes on from a
// copy of the last block. Until the close the tree and the flash still hold the old version;
// the close writes the new blocks to flash, switches to them with one field (the directory
// slot, or the next field of the block before the copy), writes that, and only then frees
// the old blocks. Writing into blocks before the copy after seeking back (an "a" handle)
// changes them in place.
//
// Threads: none of its own; see uvo_ffs.h.
#include "uvo_ffs_state.h"

#include "sdk_digest.h"
#include "sdk_print.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef UVO_FFS_LOG
#include "common/sdk_lib_log.h"
#define UVO_FFS_LOG LIBSDK_LOG
#endif

using namespace uvoffs;

namespace {

// A file handle that can be used: open, not stale, not a directory handle.
UvoFFSHandle *fileHandle(UvoFFS *fs, int n) {
  UvoFFSHandle *h = handleOf(fs, n);
  if (h == nullptr || (h->flags & (kStale | kDirHandle))) return nullptr;
  return h;
}

// Walks a handle's chain from its first block; the last block (the chain's end), or 0 when
// the chain is unreadable.
int chainEnd(UvoFFS *fs, int first) {
  int b = first;
  bool isFirst = true;
  for (int steps = 0; steps < kWalkLimit; ++steps) {
    const int next = nextBlock(fs, b, isFirst);
    if (next == 0) return b;
    b = next;
    isFirst = false;
  }
  return b;
}

// The next block of the handle's chain: its copy of the old last block takes that block's place.
int nextOf(UvoFFS *fs, const UvoFFSHandle *h, int block) {
  if (h->linkFrom != 0 && block == h->linkFrom) return h->linkTo;
  return nextBlock(fs, block, block == h->first);
}

int capOf(const UvoFFSHandle *h, int block) { return block == h->first ? kFirstCap : kDataCap; }
int dataOff(const UvoFFSHandle *h, int block) { return block == h->first ? kFileData : kDataData; }

// The file's length through its last block.
int sizeOf(UvoFFS *fs, const UvoFFSHandle *h) {
  int size = 0;
  int b = h->first;
  for (int steps = 0; steps <= kWalkLimit && b != 0; ++steps) {
    size += blockCount(fs, b, b == h->first);
    if (b == h->last) break;
    b = nextOf(fs, h, b);
  }
  return size;
}

// The position the handle stands for (without the gap).
int positionOf(UvoFFS *fs, const UvoFFSHandle *h) {
  int pos = 0;
  int b = h->first;
  for (int steps = 0; steps <= kWalkLimit && b != 0 && b != h->current; ++steps) {
    pos += blockCount(fs, b, b == h->first);
    if (b == h->last) break;
    b = nextOf(fs, h, b);
  }
  return pos + h->offset;
}

// Sets the position to `pos` (0 to the size).
void setPosition(UvoFFS *fs, UvoFFSHandle *h, int pos) {
  int b = h->first;
  for (int steps = 0; steps <= kWalkLimit; ++steps) {
    const int n = blockCount(fs, b, b == h->first);
    if (pos <= n || b == h->last) {
      h->current = static_cast<uint16_t>(b);
      h->offset = pos < n ? pos : n;
      return;
    }
    const int next = nextOf(fs, h, b);
    if (next == 0) {
      h->current = static_cast<uint16_t>(b);
      h->offset = n;
      return;
    }
    pos -= n;
    b = next;
  }
}

// Writes `length` bytes (zeros when data is null) from the handle's position. Returns the
// bytes written, or -5 / -6 when a block cannot be had (the position is after what was
// written).
int writeBytes(UvoFFS *fs, UvoFFSHandle *h, const uint8_t *data, int length, const char *who) {
  int done = 0;
  while (done < length) {
    const int cap = capOf(h, h->current);
    if (h->offset >= cap) {
      // The block is full: on to the next one, or a new one at the end.
      const int cur = h->current;
      const bool first = cur == h->first;
      int next = nextOf(fs, h, cur);
      if (next != 0 && (isUsed(fs, next) || cur != h->last)) {
        if (rd16(UvoFFS_getBlock(fs, next) + kDataPrev) != cur)
          assertFailed("[SDK][FFS] %s() There is something wrong!\n", who);
        if (cur == h->last) {
          uint8_t *np = UvoFFS_cacheFileBlock(fs, next);
          if (np == nullptr) {
            UVO_FFS_LOG(1, "[SDK][FFS] %s() Can not find the currblock!\n", who);
            return -6;
          }
          wr16(np + kDataCount, 0);
          UvoFFS_uncacheFileBlock(fs, np, 0);
          h->last = static_cast<uint16_t>(next);
        }
      } else {
        next = UvoFFS_allocBlock(fs);
        if (next < 0) {
          assertFailed("[SDK][FFS] %s() There is no cache!\n", who);
          return -5;
        }
        uint8_t *np = UvoFFS_cacheFileBlock(fs, next);
        if (np == nullptr) {
          UVO_FFS_LOG(1, "[SDK][FFS] %s() Can not find the currblock!\n", who);
          UvoFFS_freeBlock(fs, next);
          return -6;
        }
        uint8_t *cp = UvoFFS_cacheFileBlock(fs, cur);
        if (cp == nullptr) {
          UvoFFS_uncacheFileBlock(fs, np, 0);
          UvoFFS_freeBlock(fs, next);
          UVO_FFS_LOG(1, "[SDK][FFS] %s() Can not find the currblock!\n", who);
          return -6;
        }
        std::memset(np, 0, kDataData);
        wr16(np + kDataPrev, cur);
        UvoFFS_uncacheFileBlock(fs, np, 0);
        wr16(cp + (first ? kFileFirstData : kDataNext), next);
        UvoFFS_uncacheFileBlock(fs, cp, 0);
        h->last = static_cast<uint16_t>(next);
      }
      h->current = static_cast<uint16_t>(next);
      h->offset = 0;
      if (++h->walked >= kWalkLimit) {
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_writeFile() deadloop link-list, exceeds limitation %d\n", h->walked * kBlock);
        return done;
      }
      continue;
    }
    uint8_t *p = UvoFFS_cacheFileBlock(fs, h->current);
    if (p == nullptr) {
      UVO_FFS_LOG(1, "[SDK][FFS] %s() Can not find the currblock!\n", who);
      return done > 0 ? done : -6;
    }
    const int n = length - done < cap - h->offset ? length - done : cap - h->offset;
    uint8_t *at = p + dataOff(h, h->current) + h->offset;
    if (data) std::memcpy(at, data + done, static_cast<size_t>(n));
    else std::memset(at, 0, static_cast<size_t>(n));
    const int countField = h->current == h->first ? kFileCount : kDataCount;
    const int stored = rd16(p + countField);
    const int end = h->offset + n;
    wr16(p + countField, end > (stored > cap ? cap : stored) ? end : (stored > cap ? cap : stored));
    UvoFFS_uncacheFileBlock(fs, p, 0);
    h->offset = end;
    done += n;
  }
  return done;
}

// A new block holding a copy of `from` (a first block, or a data block whose next field is
// 0), or for a "w" open, when `keepData` is false, the first block of an empty file with the
// old one's stored check value, name and parent. The new block's number, -5 when no block is
// free, -6 when a block cannot be cached.
int copyBlock(UvoFFS *fs, int from, bool keepData) {
  const int b = UvoFFS_allocBlock(fs);
  if (b < 0) return -5;
  uint8_t *p = UvoFFS_cacheFileBlock(fs, b);
  const uint8_t *old = UvoFFS_getBlock(fs, from);
  if (p == nullptr || old == nullptr) {
    if (p) UvoFFS_uncacheFileBlock(fs, p, 0);
    UvoFFS_freeBlock(fs, b);
    return -6;
  }
  if (keepData) {
    std::memcpy(p, old, kBlock);
  } else {
    std::memset(p, 0, kBlock);
    std::memcpy(p + kFileCrc, old + kFileCrc, 4);
    std::memcpy(p + kFileNameLen, old + kFileNameLen, 1 + kNameField);
    wr16(p + kFileParent, rd16(old + kFileParent));
  }
  UvoFFS_uncacheFileBlock(fs, p, 0);
  return b;
}

bool pending(const UvoFFSHandle *h) { return h->replaced != 0 || h->linkFrom != 0; }

// The first block of the handle's own new blocks (the new first block or the copy of the
// last one), 0 when it writes none.
int pendingStart(const UvoFFSHandle *h) { return h->replaced ? h->first : h->linkFrom ? h->linkTo : 0; }

// Frees the new version of a handle that will not be switched in.
void dropPending(UvoFFS *fs, UvoFFSHandle *h) {
  const int start = pendingStart(h);
  if (start != 0) {
    const int next = nextBlock(fs, start, h->replaced != 0);
    UvoFFS_freeBlock(fs, start);
    freeChain(fs, next);
  }
  h->replaced = h->linkFrom = h->linkTo = h->linkOld = 0;
}

// Rewrites a 16-bit field of a block; false when the block cannot be cached.
bool setField(UvoFFS *fs, int block, int offset, unsigned value) {
  uint8_t *p = UvoFFS_cacheFileBlock(fs, block);
  if (p == nullptr) return false;
  wr16(p + offset, value);
  UvoFFS_uncacheFileBlock(fs, p, 0);
  return true;
}

// Switches the file to the handle's new version (see the top of the file).
void commit(UvoFFS *fs, UvoFFSHandle *h) {
  FileNode *f = h->file;
  if (f == nullptr || !(f->flags & kInUse) || f->parent == nullptr) {
    dropPending(fs, h);
    return;
  }
  int slotBlock = 0, slotOffset = 0;
  bool found = false;
  if (h->replaced) {
    // The name and the parent as they are now: a rename or a move may have changed them.
    const uint8_t *old = UvoFFS_getBlock(fs, h->replaced);
    uint8_t *p = UvoFFS_cacheFileBlock(fs, h->first);
    if (old == nullptr || p == nullptr) {
      if (p) UvoFFS_uncacheFileBlock(fs, p, 0);
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_closeFile() Could not close file properly\n");
      dropPending(fs, h);
      return;
    }
    std::memcpy(p + kFileNameLen, old + kFileNameLen, 1 + kNameField);
    wr16(p + kFileParent, rd16(old + kFileParent));
    UvoFFS_uncacheFileBlock(fs, p, 0);
    const uint16_t entry = static_cast<uint16_t>(kFileBit + h->replaced);
    forEachSlot(fs, f->parent->block, [&](int block, int off, uint16_t e) {
      if (e != entry) return true;
      slotBlock = block;
      slotOffset = off;
      found = true;
      return false;
    });
    if (!found) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_closeFile() Could not close file properly\n");
      dropPending(fs, h);
      return;
    }
  }
  // The new blocks reach flash before the field that makes them the file.
  flushNow(fs);
  const bool switched = h->replaced ? setField(fs, slotBlock, slotOffset, kFileBit + h->first)
                                    : setField(fs, h->linkFrom, h->linkFrom == f->block ? kFileFirstData : kDataNext,
                                               h->linkTo);
  if (!switched) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_closeFile() Could not close file properly\n");
    dropPending(fs, h);
    return;
  }
  // Other handles on the file stand on the old blocks.
  for (int i = 0; i < fs->handleSlots; ++i) {
    UvoFFSHandle &other = fs->handles[i];
    if (&other != h && (other.flags & kHandleInUse) && other.file == f) other.flags |= kStale;
  }
  const int oldStart = h->replaced ? h->replaced : h->linkOld;
  const int oldNext = nextBlock(fs, oldStart, h->replaced != 0);
  if (h->replaced) {
    f->block = h->first;
    f->name = reinterpret_cast<const char *>(fs->start + h->first * kBlock + kFileName);
  }
  h->replaced = h->linkFrom = h->linkTo = h->linkOld = 0;
  // The switch reaches flash before the old blocks can be taken by another file.
  flushNow(fs);
  UvoFFS_freeBlock(fs, oldStart);
  freeChain(fs, oldNext);
}

int fillGap(UvoFFS *fs, UvoFFSHandle *h) {
  if (!(h->flags & kGapPending)) return 0;
  const int gap = h->gap;
  h->flags &= ~kGapPending;
  h->gap = 0;
  const int r = writeBytes(fs, h, nullptr, gap, "UvoFFS_seekAllocBlock");
  return r < 0 ? r : 0;
}

}  // namespace

int uvoffs::pendingBlocks(UvoFFS *fs) {
  int n = 0;
  for (int i = 0; i < fs->handleSlots; ++i) {
    const UvoFFSHandle &h = fs->handles[i];
    if (!(h.flags & kHandleInUse) || !pending(&h)) continue;
    for (int b = pendingStart(&h), steps = 0; b != 0 && steps < fs->totalBlocks; ++steps) {
      ++n;
      b = nextBlock(fs, b, b == h.first);
    }
  }
  return n;
}

extern "C" {

int UvoFFS_openFile(UvoFFS *fs, const char *path, const char *mode) {
  if (fs == nullptr || path == nullptr || mode == nullptr) return -2;
  UVO_FFS_LOG(7, "[FFS] %s %s ret = %d.\n", "UvoFFS_openFile", path, fs->openHandles);
  UvoFFSHandle *h = getFreeHandle(fs);
  if (h == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() too many opened files\n");
    return -1;
  }
  if (findFile(fs, h, path)) {
    const int first = h->first;
    if (std::strchr(mode, 'w')) {
      const int fresh = copyBlock(fs, first, false);
      if (fresh > 0) {
        h->replaced = static_cast<uint16_t>(first);
        h->first = static_cast<uint16_t>(fresh);
      } else {
        // No block for a new version: the old one is emptied in place.
        uint8_t *p = fresh == -5 ? UvoFFS_cacheFileBlock(fs, first) : nullptr;
        if (p == nullptr) {
          UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() failed to cache file block\n");
          releaseHandle(fs, h);
          return -6;
        }
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() no free block for a new version of %s: rewritten in place\n", path);
        wr16(p + kFileCount, 0);
        UvoFFS_uncacheFileBlock(fs, p, 0);
      }
      h->current = h->last = h->first;
      h->offset = 0;
      h->flags |= kReadable | kWritable;
    } else if (std::strchr(mode, 'a')) {
      int before = 0;
      int end = first;
      for (int steps = 0, next; steps < kWalkLimit && (next = nextBlock(fs, end, end == first)) != 0; ++steps) {
        before = end;
        end = next;
      }
      const int copy = copyBlock(fs, end, true);
      if (copy > 0 && end == first) {
        h->replaced = static_cast<uint16_t>(first);
        h->first = static_cast<uint16_t>(copy);
        end = copy;
      } else if (copy > 0) {
        h->linkFrom = static_cast<uint16_t>(before);
        h->linkTo = static_cast<uint16_t>(copy);
        h->linkOld = static_cast<uint16_t>(end);
        end = copy;
      } else {
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() no free block for a new version of %s: appended in place\n", path);
      }
      h->current = h->last = static_cast<uint16_t>(end);
      h->offset = blockCount(fs, end, end == h->first);
      h->flags |= kReadable | kWritable;
    } else if (std::strchr(mode, 'r')) {
      h->last = static_cast<uint16_t>(chainEnd(fs, first));
      h->current = static_cast<uint16_t>(first);
      h->offset = 0;
      h->flags |= kReadable;
    } else {
      releaseHandle(fs, h);
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() no support open mode(%s) \n", mode);
      return -10;
    }
  } else {
    if (!std::strchr(mode, 'w') && !std::strchr(mode, 'a')) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() open inexistent file in read mode\n");
      releaseHandle(fs, h);
      return -2;
    }
    std::string_view p(path);
    const size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty()) name = kIndex;
    if (tooLong(name)) {
      releaseHandle(fs, h);
      return -2;
    }
    h->dir = fs->root;
    if (slash != std::string_view::npos && slash > 0) {
      const std::string_view dirPart = p.substr(0, slash);
      DirNode *d = findDir(fs, dirPart);
      if (d == nullptr) d = makeLevels(fs, fs->root, dirPart);
      if (d == nullptr) {
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() failed to make parent dir\n");
        releaseHandle(fs, h);
        return -3;
      }
      h->dir = d;
    }
    const int r = createFileRecord(fs, h, name);
    if (r != 0) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_openFile() failed to create file record\n");
      releaseHandle(fs, h);
      return r;
    }
    h->flags |= kReadable | kWritable;
  }
  h->walked = 0;
  const int n = handleNumber(fs, h);
  UVO_FFS_LOG(7, "[FFS] %s %s %d,ret=%d.\n", "UvoFFS_openFile", path, fs->openHandles, n);
  return n;
}

int UvoFFS_closeFile(UvoFFS *fs, int handle) {
  UvoFFSHandle *h = handleOf(fs, handle);
  if (h == nullptr) return -8;
  UVO_FFS_LOG(7, "[FFS] %s %d %d.\n", "UvoFFS_closeFile", handle, fs->openHandles);
  if ((h->flags & kWritable) && !(h->flags & (kStale | kDirHandle))) {
    // Cut the chain after the last block and free what was cut off.
    const int last = h->last;
    const bool first = last == h->first;
    const int cut = nextBlock(fs, last, first);
    const uint8_t *lb = UvoFFS_getBlock(fs, last);
    if (lb != nullptr && rd16(lb + (first ? kFileFirstData : kDataNext)) != 0) {
      uint8_t *p = UvoFFS_cacheFileBlock(fs, last);
      if (p == nullptr) {
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_closeFile() Could not close file properly\n");
      } else {
        wr16(p + (first ? kFileFirstData : kDataNext), 0);
        UvoFFS_uncacheFileBlock(fs, p, 0);
        freeChain(fs, cut);
      }
    }
    if (pending(h)) commit(fs, h);
  } else if (pending(h)) {
    dropPending(fs, h);
  }
  releaseHandle(fs, h);
  return 0;
}

int UvoFFS_readFile(UvoFFS *fs, int handle, void *buffer, int length) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return -8;
  if (buffer == nullptr || length < 0) return -3;
  if (h->current == 0 && h->first == 0) return -3;
  if (h->flags & kGapPending) return 0;
  auto *out = static_cast<uint8_t *>(buffer);
  int done = 0;
  while (done < length) {
    const int cur = h->current;
    const int n = blockCount(fs, cur, cur == h->first);
    if (h->offset < n) {
      const int take = length - done < n - h->offset ? length - done : n - h->offset;
      std::memcpy(out + done, UvoFFS_getBlock(fs, cur) + dataOff(h, cur) + h->offset, static_cast<size_t>(take));
      h->offset += take;
      done += take;
      continue;
    }
    if (cur == h->last) break;
    const int next = nextOf(fs, h, cur);
    if (next == 0) break;
    if (++h->walked >= kWalkLimit) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_readFile() deadloop link-list\n");
      break;
    }
    h->current = static_cast<uint16_t>(next);
    h->offset = 0;
  }
  return done;
}

int UvoFFS_writeFile(UvoFFS *fs, int handle, const void *buffer, int length) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return -8;
  if (!(h->flags & kWritable)) return -11;
  if (buffer == nullptr || length < 0) return -11;
  const int g = fillGap(fs, h);
  if (g < 0) return g;
  return writeBytes(fs, h, static_cast<const uint8_t *>(buffer), length, "UvoFFS_writeFile");
}

int UvoFFS_seekFile(UvoFFS *fs, int handle, int offset, int origin) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return -8;
  const int size = sizeOf(fs, h);
  auto toTarget = [&](int64_t target) {
    if (target <= size) {
      setPosition(fs, h, static_cast<int>(target));
      return 0;
    }
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_seekFile() (origin=%d) offset=%d exceeds file's lenth! ============ \n", origin,
                offset);
    setPosition(fs, h, size);
    h->gap = static_cast<int32_t>(target - size > INT32_MAX ? INT32_MAX : target - size);
    h->flags |= kGapPending;
    return 0;
  };
  switch (origin) {
    case 0:
      h->flags &= ~kGapPending;
      h->gap = 0;
      if (offset < 0) {
        UVO_FFS_LOG(1,
                    "[SDK][FFS] UvoFFS_seekFile() Wrong seek offset(%d) for sdk_ffs_file_seek() when origin=SEEK_SET!\n",
                    offset);
        return -6;
      }
      return toTarget(offset);
    case 1: {
      if (offset == 0) return 0;
      int64_t off = offset;
      if (h->flags & kGapPending) {
        if (static_cast<int64_t>(h->gap) + off > 0) {
          h->gap = static_cast<int32_t>(h->gap + off > INT32_MAX ? INT32_MAX : h->gap + off);
          return 0;
        }
        off += h->gap;
        h->gap = 0;
        h->flags &= ~kGapPending;
        if (off == 0) return 0;
      }
      const int cur = positionOf(fs, h);
      if (off > 0) return toTarget(cur + off);
      if (h->offset + off >= 0) {
        h->offset = static_cast<int32_t>(h->offset + off);
        return 0;
      }
      if (h->current == h->first) {
        setPosition(fs, h, 0);
        return -8;
      }
      if (cur + off < 0) {
        setPosition(fs, h, 0);
        return -9;
      }
      setPosition(fs, h, static_cast<int>(cur + off));
      return 0;
    }
    case 2:
      h->flags &= ~kGapPending;
      h->gap = 0;
      if (offset > 0) return toTarget(static_cast<int64_t>(size) + offset);
      if (size + offset < 0) {
        setPosition(fs, h, 0);
        return -9;
      }
      setPosition(fs, h, size + offset);
      return 0;
    default:
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_seekFile() Unknown seek origin(%d) for sdk_ffs_file_seek()! \n", origin);
      return -2;
  }
}

int UvoFFS_tellFile(UvoFFS *fs, int handle) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return -8;
  return positionOf(fs, h) + ((h->flags & kGapPending) ? h->gap : 0);
}

int UvoFFS_getFileSize(UvoFFS *fs, int handle) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return -8;
  if (UvoFFS_getBlock(fs, h->first) == nullptr) return -1;
  return sizeOf(fs, h);
}

uint32_t UvoFFS_getFileCRC32(UvoFFS *fs, int handle, int stored) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return 0xFFFFFFFFu;
  const uint8_t *fb = UvoFFS_getBlock(fs, h->first);
  if (fb == nullptr) return 0xFFFFFFFFu;
  if (stored) return rd32(fb + kFileCrc);
  uint32_t crc = 0;
  int total = 0;
  int b = h->first;
  for (int steps = 0; steps <= kWalkLimit && b != 0; ++steps) {
    const int n = blockCount(fs, b, b == h->first);
    crc = sdk_crc32_update(crc, UvoFFS_getBlock(fs, b) + dataOff(h, b), static_cast<unsigned>(n));
    total += n;
    if (b == h->last) break;
    b = nextOf(fs, h, b);
  }
  return total == 0 ? 0xFFFFFFFFu : crc;
}

uint32_t UvoFFS_setFileCRC32(UvoFFS *fs, int handle, uint32_t value) {
  UvoFFSHandle *h = fileHandle(fs, handle);
  if (h == nullptr) return 0xFFFFFFFFu;
  uint8_t *p = UvoFFS_cacheFileBlock(fs, h->first);
  if (p == nullptr) return 0xFFFFFFFFu;
  const uint32_t old = rd32(p + kFileCrc);
  wr32(p + kFileCrc, value);
  UvoFFS_uncacheFileBlock(fs, p, 0);
  return old;
}

int UvoFFS_freeSpace(UvoFFS *fs) { return fs ? (fs->totalBlocks - fs->usedBlocks) * kBlock : 0; }
int UvoFFS_totalSpace(UvoFFS *fs) { return fs ? fs->totalBlocks * kBlock : 0; }

int UvoFFS_fileExist(UvoFFS *fs, const char *path) {
  if (fs == nullptr || path == nullptr) return 0;
  UvoFFSHandle *h = getFreeHandle(fs);
  if (h == nullptr) return 0;
  const bool found = findFile(fs, h, path);
  releaseHandle(fs, h);
  return found ? 1 : 0;
}

int UvoFFS_removeFile(UvoFFS *fs, const char *path) {
  if (fs == nullptr || path == nullptr) return 0;
  UvoFFSHandle *h = getFreeHandle(fs);
  if (h == nullptr) return 0;
  const bool found = findFile(fs, h, path);
  FileNode *f = h->file;
  releaseHandle(fs, h);
  if (!found) return 0;
  removeFileNode(fs, f);
  return 1;
}

int UvoFFS_moveFile(UvoFFS *fs, const char *source, const char *destination) {
  if (fs == nullptr || source == nullptr || destination == nullptr) return -1;
  UvoFFSHandle *h = getFreeHandle(fs);
  if (h == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile() too many opened files\n");
    return -1;
  }
  if (!findFile(fs, h, source)) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile() source file '%s' not found!!!\n", source);
    releaseHandle(fs, h);
    return -1;
  }
  FileNode *src = h->file;
  DirNode *srcDir = h->dir;
  releaseHandle(fs, h);
  const std::string_view dst(destination);
  // The destination directory: the part before the last "/" (made when missing), else the root.
  DirNode *dstDir = fs->root;
  const size_t slash = dst.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    const std::string_view dirPart = dst.substr(0, slash);
    dstDir = findDir(fs, dirPart);
    if (dstDir == nullptr) dstDir = makeLevels(fs, fs->root, dirPart);
    if (dstDir == nullptr) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile() failed to create destination dir '%s'\n", destination);
      return -1;
    }
  }
  std::string_view newName = lastComponent(dst);
  if (tooLong(newName)) return -1;
  if (newName.empty()) newName = fileName(fs, src);
  const std::string name(newName);
  // A file already called so in the destination is replaced, as a rename on a host does.
  if (FileNode *old = sameName(fs, dstDir, name, src)) removeFileNode(fs, old);
  const int first = src->block;
  if (dstDir != srcDir) {
    uint8_t *p = UvoFFS_cacheFileBlock(fs, first);
    if (p == nullptr) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile()  failed to cache block index=%d!\n", first);
      return -6;
    }
    wr16(p + kFileParent, dstDir->block);
    UvoFFS_uncacheFileBlock(fs, p, 0);
    if (addEntry(fs, dstDir->block, static_cast<uint16_t>(kFileBit + first)) != 0) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile() failed to add sub-block to destination dir!\n");
      if ((p = UvoFFS_cacheFileBlock(fs, first)) != nullptr) {  // back where it was
        wr16(p + kFileParent, srcDir->block);
        UvoFFS_uncacheFileBlock(fs, p, 0);
      }
      return -7;
    }
    FileNode *moved = takeFileNode(dstDir);
    if (moved == nullptr) return -7;
    moved->block = src->block;
    moved->name = src->name;
    if (removeEntry(fs, srcDir->block, static_cast<uint16_t>(kFileBit + first)) != 0) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile() failed to remove sub-block from source dir!\n");
      return -9;
    }
    src->flags = 0;
    for (int i = 0; i < fs->handleSlots; ++i) {
      if (fs->handles[i].file == src) {
        fs->handles[i].file = moved;
        fs->handles[i].dir = dstDir;
      }
    }
    // A directory left empty by the move goes with it; never the root.
    if (srcDir != fs->root && !hasLiveChildren(srcDir)) removeDirNode(fs, srcDir);
  }
  if (!nameEquals(fieldName(UvoFFS_getBlock(fs, first) + kFileName), name)) {
    if (writeFileName(fs, first, name) != 0) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveFile() failed to cache block for old file indx %d\n", first);
      return -6;
    }
  }
  return 0;
}

int UvoFFS_renameFile(UvoFFS *fs, const char *path, const char *newName) {
  if (fs == nullptr || path == nullptr || newName == nullptr) return -6;
  UvoFFSHandle *h = getFreeHandle(fs);
  if (h == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_renameFile() too many opened files\n");
    return -1;
  }
  const bool found = findFile(fs, h, path);
  FileNode *f = h->file;
  DirNode *dir = h->dir;
  releaseHandle(fs, h);
  if (!found) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_renameFile() source file '%s' not found!!!\n", path);
    return -6;
  }
  const std::string_view name(newName);
  if (name.empty() || name.find('/') != std::string_view::npos || tooLong(name)) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_renameFile() new file '%s' filename error!!!\n", newName);
    return -6;
  }
  if (FileNode *old = sameName(fs, dir, name, f)) removeFileNode(fs, old);
  if (writeFileName(fs, f->block, name) != 0) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_renameFile() failed to cache block for old file indx %d\n", f->block);
    return -6;
  }
  return 0;
}

int UvoFFS_accessFile(UvoFFS *) {
  UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_accessFile() not implemented yet!!!\n");
  return -1;
}

}  // extern "C"

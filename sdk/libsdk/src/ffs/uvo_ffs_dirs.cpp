// The block flash file system's directory operations: test, make, make a path, remove, move
// (merging into an existing destination) and the listing through continuation blocks.
//
// Threads: none of its own; see uvo_ffs.h.
#include "uvo_ffs_state.h"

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

// Moves every entry of `src` into `dst` and frees `src` (UvoFFS_andDirEntries and the node
// takeover). A file of the destination with the name of a moved file gives way to it, and a
// directory of the same name is merged in turn, so no directory ends up with two entries of
// one name.
int mergeDir(UvoFFS *fs, DirNode *src, DirNode *dst, int depth) {
  if (depth > kMaxDepth) return -1;
  for (FileNode *f : src->files) {
    if (!(f->flags & kInUse)) continue;
    if (FileNode *old = sameName(fs, dst, fileName(fs, f), nullptr)) removeFileNode(fs, old);
  }
  for (size_t i = 0; i < src->dirs.size(); ++i) {
    DirNode *sub = src->dirs[i];
    if (!(sub->flags & kInUse)) continue;
    // (The source itself may carry the name in the destination: it goes away.)
    DirNode *same = findSubdir(fs, dst, dirName(fs, sub));
    if (same != nullptr && same != sub && same != src) {
      const int r = mergeDir(fs, sub, same, depth + 1);
      if (r != 0) return r;
    }
  }
  // Every entry of the source goes to the destination, its parent field first.
  int result = 0;
  bool first = true;
  forEachSlot(fs, src->block, [&](int block, int off, uint16_t e) {
    if (block != src->block && first) {
      first = false;
      UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_andDirEntries() big directory: do same things for stuff in next blocks!!!\n");
    }
    if (e == 0) return true;
    const int b = e & 0x7FFF;
    if (!validBlock(fs, b)) return true;
    uint8_t *p = UvoFFS_cacheFileBlock(fs, b);
    if (p == nullptr) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_andDirEntries() failed to cache block index=%d!\n", b);
      result = -6;
      return false;
    }
    wr16(p + ((e & kFileBit) ? kFileParent : kDirParent), dst->block);
    UvoFFS_uncacheFileBlock(fs, p, 0);
    if (addEntry(fs, dst->block, e) != 0) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_andDirEntries() failed to add sub-block to destination dir!\n");
      result = -7;
      return false;
    }
    uint8_t *s = UvoFFS_cacheFileBlock(fs, block);
    if (s == nullptr) {
      result = -6;
      return false;
    }
    wr16(s + off, 0);
    UvoFFS_uncacheFileBlock(fs, s, 0);
    return true;
  });
  if (result != 0) return result;
  // The destination takes over the source's nodes.
  for (FileNode *f : src->files) {
    f->parent = dst;
    dst->files.push_back(f);
  }
  for (DirNode *d : src->dirs) {
    d->parent = dst;
    dst->dirs.push_back(d);
  }
  src->files.clear();
  src->dirs.clear();
  for (int i = 0; i < fs->handleSlots; ++i)
    if (fs->handles[i].dir == src && !(fs->handles[i].flags & kDirHandle)) fs->handles[i].dir = dst;
  staleHandles(fs, nullptr, src);
  freeDirBlocks(fs, src->block);
  removeEntry(fs, src->parent->block, src->block);
  src->flags = 0;
  return 0;
}

}  // namespace

extern "C" {

int UvoFFS_dirExist(UvoFFS *fs, const char *path) {
  if (fs == nullptr || path == nullptr) return 0;
  return findDir(fs, path) != nullptr ? 1 : 0;
}

int UvoFFS_makeDir(UvoFFS *fs, void *dirNode, const char *path) {
  if (fs == nullptr || path == nullptr) return -1;
  DirNode *d = dirNode ? static_cast<DirNode *>(dirNode) : fs->root;
  std::string_view p(path);
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return -1;
  while (true) {
    const size_t slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    if (part.empty() || tooLong(part)) return -1;
    DirNode *next = findSubdir(fs, d, part);
    if (slash == std::string_view::npos) {
      if (next != nullptr) {
        for (size_t i = 0; i < d->dirs.size(); ++i)
          if (d->dirs[i] == next) return static_cast<int>(i);
      }
      if (depthOf(d) + 1 >= kMaxDepth) return -1;
      return createDirRecord(fs, d, part);
    }
    if (next == nullptr) return -1;
    d = next;
    p = p.substr(slash + 1);
  }
}

int UvoFFS_makePath(UvoFFS *fs, void *dirNode, const char *path) {
  if (fs == nullptr || path == nullptr) return -1;
  DirNode *from = dirNode ? static_cast<DirNode *>(dirNode) : fs->root;
  return makeLevels(fs, from, path) != nullptr ? 0 : -1;
}

int UvoFFS_removeDir(UvoFFS *fs, const char *path) {
  if (fs == nullptr || path == nullptr) return 0;
  UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_removeDir() removing dir '%s' ===================== \n", path);
  if (fs->openHandles >= fs->handleSlots) return -1;
  DirNode *d = findDir(fs, path);
  if (d == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_removeDir()      '%s' not found ?!\n", path);
    return 0;
  }
  if (d == fs->root) return -1;  // the root has no parent to be unlinked from
  removeDirNode(fs, d);
  return 1;
}

int UvoFFS_moveDir(UvoFFS *fs, const char *source, const char *destination) {
  if (fs == nullptr || source == nullptr || destination == nullptr) return -1;
  DirNode *src = findDir(fs, source);
  if (src == nullptr) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveDir() source dir '%s' not found!!!\n", source);
    return -1;
  }
  DirNode *existing = findDir(fs, destination);
  if (existing == src) return 1;
  if (src == fs->root) return -1;
  if (fs->openHandles >= fs->handleSlots) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveDir() too many opened files\n");
    return -1;
  }
  if (passesThrough(fs, destination, src)) return -1;  // into itself: a loop
  DirNode *dst = existing ? existing : makeLevels(fs, fs->root, destination);
  if (dst == nullptr || isWithin(dst, src)) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_moveDir() failed to create destination dir '%s'\n", destination);
    return -1;
  }
  return mergeDir(fs, src, dst, 0);
}

int UvoFFS_openDir(UvoFFS *fs, const char *path) {
  if (fs == nullptr || path == nullptr) return 0;
  DirNode *d = findDir(fs, path);
  if (d == nullptr) return 0;
  UvoFFSHandle *h = getFreeHandle(fs);
  if (h == nullptr) return -1;
  h->flags |= kDirHandle;
  h->dir = d;
  h->first = h->current = d->block;
  h->offset = 0;
  const int n = handleNumber(fs, h);
  UVO_FFS_LOG(7, "[FFS] %s %s ret = %d.\n", "UvoFFS_openDir", path, n);
  return n;
}

int UvoFFS_readDir(UvoFFS *fs, int handle, UvoFFSDirEntry *entry) {
  UvoFFSHandle *h = handleOf(fs, handle);
  if (h == nullptr || !(h->flags & kDirHandle) || (h->flags & kStale)) return -8;
  if (entry == nullptr) return 0;
  // The handle stands at (current block, next slot in it): the directory block, then each
  // continuation that names the block before it.
  int block = h->current;
  int slot = h->offset;
  for (int steps = 0; steps <= fs->totalBlocks; ++steps) {
    const bool isDir = block == h->first;
    const int slots = isDir ? kDirSlots : kContSlots;
    const int base = isDir ? kDirEntries : kContEntries;
    const uint8_t *p = UvoFFS_getBlock(fs, block);
    if (p == nullptr) break;
    for (; slot < slots; ++slot) {
      const uint16_t e = rd16(p + base + 2 * slot);
      const int b = e & 0x7FFF;
      if (e == 0 || !validBlock(fs, b)) continue;
      h->current = static_cast<uint16_t>(block);
      h->offset = slot + 1;
      std::memset(entry, 0, sizeof *entry);
      const std::string_view name = fieldName(UvoFFS_getBlock(fs, b) + ((e & kFileBit) ? kFileName : kDirName));
      entry->type = (e & kFileBit) ? UVO_FFS_TYPE_FILE : UVO_FFS_TYPE_DIR;
      std::memcpy(entry->name, name.data(), name.size());
      return 1;
    }
    const int next = rd16(p + (isDir ? kDirCont : kContNext));
    if (!validBlock(fs, next) || rd16(UvoFFS_getBlock(fs, next) + kContPrev) != block) break;
    block = next;
    slot = 0;
  }
  h->current = static_cast<uint16_t>(block);
  h->offset = slot;
  return 0;
}

int UvoFFS_closeDir(UvoFFS *fs, int handle) {
  UvoFFSHandle *h = handleOf(fs, handle);
  if (h == nullptr) return -8;
  UVO_FFS_LOG(7, "[FFS] %s %d ret = %d.\n", "UvoFFS_closeDir", handle, 0);
  releaseHandle(fs, h);
  return 0;
}

}  // extern "C"

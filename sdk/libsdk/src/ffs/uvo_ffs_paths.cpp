// The block flash file system's tree: path lookup of files and directories, making missing
// levels, and removing files and directories with their blocks, as the file operations
// (uvo_ffs_files.cpp) and the directory operations (uvo_ffs_dirs.cpp) use them.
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

namespace uvoffs {

UvoFFSHandle *handleOf(UvoFFS *fs, int n) {
  if (fs == nullptr || n < 1 || n > fs->handleSlots) return nullptr;
  UvoFFSHandle *h = &fs->handles[n - 1];
  return (h->flags & kHandleInUse) ? h : nullptr;
}

// Path components of 256 characters or more are refused.
bool tooLong(std::string_view part) { return part.size() > static_cast<size_t>(kMaxComponent); }

std::string_view dirName(UvoFFS *fs, const DirNode *d) {
  return fieldName(UvoFFS_getBlock(fs, d->block) + kDirName);
}
std::string_view fileName(UvoFFS *fs, const FileNode *f) {
  return fieldName(UvoFFS_getBlock(fs, f->block) + kFileName);
}

DirNode *findSubdir(UvoFFS *fs, DirNode *dir, std::string_view name) {
  for (DirNode *d : dir->dirs)
    if ((d->flags & kInUse) && nameEquals(dirName(fs, d), name)) return d;
  return nullptr;
}

// Looks a file up from `dir`; fills the handle's directory node, file node and first block.
static bool lookupFile(UvoFFS *fs, UvoFFSHandle *h, DirNode *dir, std::string_view path, int depth) {
  if (depth > kMaxDepth) return false;
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    if (path.empty() || tooLong(path)) return false;
    for (FileNode *f : dir->files) {
      if ((f->flags & kInUse) && nameEquals(fileName(fs, f), path)) {
        h->dir = dir;
        h->file = f;
        h->first = f->block;
        return true;
      }
    }
    return false;
  }
  const std::string_view head = path.substr(0, slash);
  std::string_view rest = path.substr(slash + 1);
  if (rest.empty()) rest = kIndex;
  if (head.empty() || tooLong(head)) return false;
  for (DirNode *d : dir->dirs)
    if ((d->flags & kInUse) && nameEquals(dirName(fs, d), head) && lookupFile(fs, h, d, rest, depth + 1)) return true;
  return false;
}

bool findFile(UvoFFS *fs, UvoFFSHandle *h, const char *path) {
  if (path == nullptr) return false;
  std::string_view p(path);
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  if (p.empty()) p = kIndex;
  return lookupFile(fs, h, fs->root, p, 0);
}

// The directory a path names ("/" the root; a leading and a trailing "/" allowed).
DirNode *findDir(UvoFFS *fs, std::string_view p) {
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  DirNode *d = fs->root;
  while (!p.empty()) {
    const size_t slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    if (part.empty() || tooLong(part)) return nullptr;
    d = findSubdir(fs, d, part);
    if (d == nullptr) return nullptr;
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
  }
  return d;
}

int depthOf(const DirNode *d) {
  int n = 0;
  for (; d->parent; d = d->parent) ++n;
  return n;
}

// Creates every missing level of `path` below `from`; the deepest directory, or null.
DirNode *makeLevels(UvoFFS *fs, DirNode *from, std::string_view p) {
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  DirNode *d = from;
  while (!p.empty()) {
    const size_t slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
    if (part.empty()) {
      if (p.empty()) break;  // a trailing "/"
      return nullptr;
    }
    if (tooLong(part)) return nullptr;
    DirNode *next = findSubdir(fs, d, part);
    if (next == nullptr) {
      if (depthOf(d) + 1 >= kMaxDepth) return nullptr;
      const int index = createDirRecord(fs, d, part);
      if (index < 0) return nullptr;
      next = d->dirs[static_cast<size_t>(index)];
    }
    d = next;
  }
  return d;
}

// Frees a file's blocks and its entry; handles open on it become stale.
void removeFileNode(UvoFFS *fs, FileNode *f) {
  const int first = f->block;
  const int firstData = nextBlock(fs, first, true);
  staleHandles(fs, f, nullptr);
  UvoFFS_freeBlock(fs, first);
  freeChain(fs, firstData);
  removeEntry(fs, f->parent->block, static_cast<uint16_t>(kFileBit + first));
  f->flags = 0;
}

bool hasLiveChildren(const DirNode *d) {
  for (const FileNode *f : d->files)
    if (f->flags & kInUse) return true;
  for (const DirNode *s : d->dirs)
    if (s->flags & kInUse) return true;
  return false;
}

// Frees a directory's block and continuation chain.
void freeDirBlocks(UvoFFS *fs, int block) {
  int cont = rd16(UvoFFS_getBlock(fs, block) + kDirCont);
  int prev = block;
  UvoFFS_freeBlock(fs, block);
  for (int steps = 0; validBlock(fs, cont) && steps < fs->totalBlocks; ++steps) {
    const uint8_t *c = UvoFFS_getBlock(fs, cont);
    if (!isUsed(fs, cont) || rd16(c + kContPrev) != prev) break;
    const int next = rd16(c + kContNext);
    UvoFFS_freeBlock(fs, cont);
    prev = cont;
    cont = next;
  }
}

void removeDirNode(UvoFFS *fs, DirNode *d) {
  for (FileNode *f : d->files)
    if (f->flags & kInUse) removeFileNode(fs, f);
  for (DirNode *s : d->dirs)
    if (s->flags & kInUse) removeDirNode(fs, s);
  staleHandles(fs, nullptr, d);
  freeDirBlocks(fs, d->block);
  removeEntry(fs, d->parent->block, d->block);
  d->flags = 0;
}

std::string_view lastComponent(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Another in-use file of `dir` called `name`, or null.
FileNode *sameName(UvoFFS *fs, DirNode *dir, std::string_view name, const FileNode *except) {
  for (FileNode *f : dir->files)
    if (f != except && (f->flags & kInUse) && nameEquals(fileName(fs, f), name)) return f;
  return nullptr;
}

int writeFileName(UvoFFS *fs, int block, std::string_view name) {
  uint8_t *p = UvoFFS_cacheFileBlock(fs, block);
  if (p == nullptr) return -1;
  putName(p + kFileNameLen, p + kFileName, name);
  UvoFFS_uncacheFileBlock(fs, p, 0);
  return 0;
}

// Whether the existing directories along `p` pass through `dir`.
bool passesThrough(UvoFFS *fs, std::string_view p, const DirNode *dir) {
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  DirNode *d = fs->root;
  while (!p.empty() && d != nullptr) {
    const size_t slash = p.find('/');
    d = findSubdir(fs, d, p.substr(0, slash));
    if (d == dir) return true;
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
  }
  return false;
}

bool isWithin(const DirNode *d, const DirNode *ancestor) {
  for (; d; d = d->parent)
    if (d == ancestor) return true;
  return false;
}

}  // namespace uvoffs

// The directory node cache under the view directory: a listing read from the disk (outside
// the manager's lock) merged into the nodes of its drive (under it). Directory nodes keep their
// full path, file nodes their bare name; a listing marks the old directory children stale and
// builds the file children anew. Links are listed but never descended.
#include "file_internal.h"

#include "sdk_print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Reads directories from disk into plain value trees, then folds those trees into the cached nodes
// under the manager's lock. A Listing holds only strings and no node pointers, so it can be filled
// while other threads change the cache. Entry i of below belongs to entry i of directories; one
// whose opened is still false was not read, and merge does not descend into it. Because the lock
// is free during the read, a node chosen beforehand is looked up again with inCache before it is
// used.
struct Listing {
  std::string directory;
  bool opened = false;
  std::vector<std::string> directories;  // full paths
  std::vector<std::string> files;        // bare names
  std::vector<Listing> below;            // one per directory when recursive
};

// Without this filter a recursive read would enter "." again and again, or climb out through "..".
bool isDotEntry(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

void readListing(const std::string &directory, bool recursive, Listing &out) {
  out.directory = directory;
  McFileDir dir = tavrix_storage_dir_open(directory.c_str());
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][create ]dir info = %s\n", directory.c_str());
  if (!dir) return;
  out.opened = true;
  StorageDirEntry entry{};
  while (tavrix_storage_dir_read(dir, &entry) == 0) {
    if (isDotEntry(entry.name)) continue;
    const std::string path = fmpath::join(directory, entry.name);
    // Equality is refused too, since a buffer of FILE_PATH_SIZE also needs room for the
    // terminator. The test covers file entries as well, although only their bare names are kept.
    if (path.size() >= FILE_PATH_SIZE) {
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FileList] %s is too long, skipped\n", path.c_str());
      continue;
    }
    if (entry.isDir)
      out.directories.push_back(path);
    else
      out.files.push_back(entry.name);
  }
  // Closed before the recursion, so a deep tree holds one directory handle at a time rather than
  // one per level.
  tavrix_storage_dir_close(dir);
  if (!recursive) return;
  // Sized once before the loop, so each reference to below[i] stays valid during the nested reads.
  // Skipped links keep their default entry, which leaves the indexes aligned with directories.
  out.below.resize(out.directories.size());
  for (size_t i = 0; i < out.directories.size(); ++i) {
    const std::string &path = out.directories[i];
    const size_t slash = path.rfind('/');
    // The path came from fmpath::join, so a slash is present and both halves can be cut out.
    // Following links could loop forever or leave the folder.
    if (fmpath::isLink(path.substr(0, slash), path.substr(slash + 1))) continue;
    readListing(path, true, out.below[i]);
  }
}

// The result is owned by the node and released with delete[] in FileManager_freeNode. It is null
// when memory runs out, which addChild checks.
char *copyText(const std::string &text) {
  char *out = new (std::nothrow) char[text.size() + 1];
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The flags word holds the kind together with the state bits (listed, refreshing, stale), so the
// kind must be masked out before it is compared.
uint32_t kindOf(const FileNode *node) { return node->flags & FILENODE_KIND_MASK; }

// Appends a new node that the parent's list then owns. The list itself is created on first use, so
// a null children pointer simply means no children yet. On failure nothing is linked and null
// comes back.
FileNode *addChild(FileNode *parent, const std::string &name, uint32_t kind) {
  if (!parent->children) parent->children = new (std::nothrow) FileList;
  auto *node = new (std::nothrow) FileNode{};
  if (!parent->children || !node) {
    delete node;
    return nullptr;
  }
  node->name = copyText(name);
  node->parent = parent;
  node->flags = kind;
  if (!node->name) {
    delete node;
    return nullptr;
  }
  try {
    parent->children->nodes.push_back(node);
  } catch (const std::bad_alloc &) {
    FileManager_freeNode(node);
    return nullptr;
  }
  return node;
}

// Looks at direct children only. A match loses its stale mark, which is how merge records that the
// directory still exists. Case is ignored, so a cached "C:/Music" is reused for "C:/music" and
// keeps its old spelling.
FileNode *findChild(FileNode *node, const std::string &name, bool wantDirectory) {
  if (!node->children) return nullptr;
  for (FileNode *child : node->children->nodes) {
    if ((kindOf(child) != FILENODE_KIND_FILE) != wantDirectory) continue;
    if (!fmpath::equalNoCase(child->name, name)) continue;
    child->flags &= ~FILENODE_STALE;
    return child;
  }
  return nullptr;
}

// FileNode_markChildren: refreshing, directory children stale, file children freed.
void markChildren(FileNode *node) {
  node->flags |= FILENODE_REFRESHING;
  if (!node->children) return;
  std::vector<FileNode *> kept;
  for (FileNode *child : node->children->nodes) {
    if (kindOf(child) == FILENODE_KIND_FILE) {
      FileManager_freeNode(child);
      continue;
    }
    child->flags |= FILENODE_STALE;
    kept.push_back(child);
  }
  // The list is replaced because it still holds pointers to the file nodes just freed.
  node->children->nodes = kept;
}

// The caller must hold the manager's lock. Directory nodes are reused, so pointers to them and
// their subtrees survive a refresh, while file nodes do not. A directory no longer on disk stays
// in the list with its stale mark. With directoriesOnly the old file nodes are dropped and none
// are built.
int merge(FileNode *node, const Listing &listing, bool directoriesOnly) {
  markChildren(node);
  for (size_t i = 0; i < listing.directories.size(); ++i) {
    const std::string &path = listing.directories[i];
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FileList] get dir = %s\n", path.c_str());
    FileNode *child = findChild(node, path, true);
    if (!child) child = addChild(node, path, FILENODE_KIND_DIR);
    if (!child) {
      FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][FileManager_createDirInfo] 11111 error\n");
      node->flags &= ~FILENODE_REFRESHING;
      return -1;
    }
    if (i < listing.below.size() && listing.below[i].opened && merge(child, listing.below[i], directoriesOnly) < 0)
      return -1;
  }
  if (!directoriesOnly) {
    for (const std::string &name : listing.files) {
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FileList] get file = %s\n", name.c_str());
      addChild(node, name, FILENODE_KIND_FILE);
    }
  }
  node->flags |= FILENODE_LISTED;
  node->flags &= ~FILENODE_REFRESHING;
  return 1;
}

DiskDrive *searchDriverLocked(FileManager *m, const std::string &path) {
  if (!path.empty())
    for (DiskDrive *drive : m->drives) {
      const char letter = drive->node.name ? drive->node.name[0] : 0;
      // Upper and lower case ASCII letters differ by 32: 'C' is 67 and 'c' is 99, so either
      // spelling finds the drive.
      if (letter == path[0] || letter - path[0] == 32 || path[0] - letter == 32) return drive;
    }
  FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][FileManager_searchDriver] 11111 error\n");
  return nullptr;
}

// Depth-first search that compares whole paths and does not prune by prefix, so a miss walks the
// entire subtree.
FileNode *searchBelow(FileNode *node, const std::string &path, bool wantDirectory) {
  if (!node->children) return nullptr;
  for (FileNode *child : node->children->nodes) {
    if (kindOf(child) == FILENODE_KIND_FILE) {
      if (!wantDirectory && path == child->name) return child;
      continue;
    }
    if (wantDirectory && fmpath::equalNoCase(child->name, path)) {
      child->flags &= ~FILENODE_STALE;
      return child;
    }
    if (FileNode *found = searchBelow(child, path, wantDirectory)) return found;
  }
  return nullptr;
}

// FileManager_findNode under the lock: the result also goes to the manager's search result.
FileNode *findNodeLocked(FileManager *m, const std::string &path, bool wantDirectory) {
  // Cleared first so that a failed lookup does not leave the node of an earlier search behind.
  m->searchResult = nullptr;
  DiskDrive *drive = searchDriverLocked(m, path);
  if (!drive) return nullptr;
  // A root such as "C:/" is answered by the drive's own node, even when nothing has been listed
  // below it.
  if (fmpath::isDriveRoot(path)) return m->searchResult = &drive->node;
  if (!drive->node.children || drive->node.children->nodes.empty()) return nullptr;
  std::snprintf(m->searchPath, sizeof m->searchPath, "%s", path.c_str());
  return m->searchResult = searchBelow(&drive->node, path, wantDirectory);
}

// The wanted pointer is only compared, not read through, so a caller's handle can be tested before
// anything is dereferenced.
bool holds(FileNode *node, FileNode *wanted) {
  if (node == wanted) return true;
  if (node->children)
    for (FileNode *child : node->children->nodes)
      if (holds(child, wanted)) return true;
  return false;
}

bool inCache(FileManager *m, FileNode *node) {
  for (DiskDrive *drive : m->drives)
    if (holds(&drive->node, node)) return true;
  return false;
}

void freeChildren(FileNode *node) {
  if (!node->children) return;
  for (FileNode *child : node->children->nodes) FileManager_freeNode(child);
  node->children->nodes.clear();
}

// The folder of a cached directory or drive node, listed (one level) outside the lock.
bool listDirectoryNode(FileManager *m, FileNode *node, Listing &listing) {
  if (!m || !node) return false;
  std::string directory;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    if (!inCache(m, node) || kindOf(node) == FILENODE_KIND_FILE) return false;
    // Copied while the lock is held, because the node and its name may be freed once it is
    // released.
    directory = node->name;
  }
  // The result of the open is not reported here: a folder that cannot be opened gives an empty
  // listing and still returns true.
  readListing(directory, false, listing);
  return true;
}

}  // namespace

// Frees the node with its whole subtree, recursing through freeChildren. It does not touch the
// parent's list, so the caller must unlink the node first or discard that list.
void FileManager_freeNode(FileNode *node) {
  if (!node) return;
  STORAGE_LOG(7,
              kindOf(node) == FILENODE_KIND_FILE ? "[RM]FILE handle = %x will == NULL name = %s\n"
                                                 : "[RM]dir handle = %x will == NULL name = %s\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)), node->name ? node->name : "");
  freeChildren(node);
  delete node->children;
  delete[] node->name;
  delete node;
}

FileNode *FileManager_findDirNodeLocked(FileManager *m, const std::string &path) {
  return findNodeLocked(m, path, true);
}

// Returns 0 for null arguments and 1 or -1 otherwise. A result of 1 does not prove the node is
// gone, since a protected node whose name contains storage path 2 also gives 1.
int FileManager_removeNodeLocked(FileManager *m, FileNode *node) {
  if (!m || !node) return 0;
  std::string viewPrefix, nodePrefix;
  // Both names are cut before their third separator when they have more than three. A view of
  // "C:/a/b/c/d" and a node "C:/a/b/e/f" both become "C:/a/b", so the node is kept.
  fmpath::pathPrefix(m->viewDir, 3, viewPrefix);
  fmpath::pathPrefix(node->name ? node->name : "", 3, nodePrefix);
  if (m->viewDir[0] && fmpath::equalNoCase(viewPrefix, nodePrefix)) {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE][ERROR] curr dir = %s is view!!! can't remove.....\n", node->name);
    const char *video = m->storagePaths[2];
    return video && video[0] && node->name && strcasestr(node->name, video) ? 1 : -1;
  }
  // A drive's node is a member of its DiskDrive, not an allocation of its own, so it must not
  // reach FileManager_freeNode.
  if (kindOf(node) == FILENODE_KIND_DRIVE) {
    // A drive stays; what was listed below it goes.
    freeChildren(node);
    return 1;
  }
  if (FileNode *parent = node->parent; parent && parent->children) {
    auto &nodes = parent->children->nodes;
    const auto at = std::find(nodes.begin(), nodes.end(), node);
    if (at != nodes.end())
      nodes.erase(at);
    else
      FM_BREAK("[RAZEVA][FILEMANAGER]exception handle!!!!!\n");
  }
  // Reset before the free so the manager does not keep a pointer to a deleted node.
  if (m->searchResult == node) m->searchResult = nullptr;
  FileManager_freeNode(node);
  return 1;
}

extern "C" {

// Returns 1 after a merge, 0 when the path is refused or cannot be opened, and -1 for null
// arguments or when no node could be found or built.
int FileManager_createDirInfo(FileManager *m, const char *directory, int recursive, int directoriesOnly,
                              FileNode *start) {
  if (!m || !directory) return -1;
  std::string path = fmpath::toSlashes(directory);
  // Cached directories carry no trailing slash, so "C:/Music/" becomes "C:/Music". A root of three
  // characters, "C:/", keeps its slash.
  if (path.size() > 3 && path.back() == '/') path.pop_back();
  if (!fmpath::acceptable(fmpath::viewOf(m), path)) return 0;
  Listing listing;
  readListing(path, recursive != 0, listing);
  if (!listing.opened) {
    FM_BREAK("[RAZEVA][FILEMANAGER]open dir = %s fail!!!\n", path.c_str());
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  FileNode *node = start && inCache(m, start) ? start : findNodeLocked(m, path, true);
  if (!node) {
    // The chain from the drive down to the directory.
    FileNode *current = nullptr;
    size_t at = 0;
    // Tries each prefix in turn: "C:/a/b" gives "C:", "C:/a" and "C:/a/b". The first resolves to
    // the drive node, and missing levels are added beneath the last one found.
    while (at <= path.size()) {
      size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      const std::string prefix = path.substr(0, slash);
      at = slash + 1;
      if (prefix.empty()) continue;
      if (FileNode *found = findNodeLocked(m, prefix, true)) {
        current = found;
        continue;
      }
      FM_BREAK("[RAZEVA][FILEMANAGER][FILE]curr File is NULL serious error!!! path = %s\n", prefix.c_str());
      // Nothing can be attached until a drive has matched; if none does, node stays null and the
      // call ends with -1.
      if (!current) continue;
      current = addChild(current, prefix, FILENODE_KIND_DIR);
      if (!current) {
        FM_BREAK("[RAZEVA][FILEMANAGER][FILE]curr File is NULL serious error!!! path = %s\n", prefix.c_str());
        return -1;
      }
    }
    node = current;
  }
  if (!node) {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE]curr File is NULL serious error!!!\n");
    return -1;
  }
  return merge(node, listing, directoriesOnly != 0);
}

// Finds drive and directory nodes only; the path of a file gives null.
FileNode *FileManager_getFileNode(FileManager *m, const char *path) {
  if (!m || !path) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  return findNodeLocked(m, fmpath::toSlashes(path), true);
}

DiskDrive *FileManager_searchDriver(FileManager *m, const char *path) {
  if (!m || !path) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  return searchDriverLocked(m, path);
}

void FileManager_getViewDir(FileManager *m, char *buffer, int size) {
  if (!m || !buffer || size <= 0) return;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", m->viewDir);
}

void FileManager_setViewDirName(FileManager *m, const char *text) {
  if (!m || !text) return;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  std::snprintf(m->viewDir, sizeof m->viewDir, "%s", text);
}

// On success the caller receives a calloc'd array to release with free, but the nodes in it still
// belong to the cache. Count and nodes are written only on success.
int FileManager_listChildren(FileManager *m, FileNode *node, int *count, FileNode ***nodes) {
  if (!count || !nodes) return -1;
  Listing listing;
  if (!listDirectoryNode(m, node, listing)) return -1;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  if (!inCache(m, node)) return -1;
  std::vector<FileNode *> found;
  for (const std::string &path : listing.directories) {
    FileNode *child = findChild(node, path, true);
    if (!child) child = addChild(node, path, FILENODE_KIND_DIR);
    if (child) found.push_back(child);
  }
  // The extra slot leaves a null entry at the end and keeps the request above zero bytes for an
  // empty directory.
  auto *array = static_cast<FileNode **>(std::calloc(found.size() + 1, sizeof(FileNode *)));
  if (!array) return -1;
  for (size_t i = 0; i < found.size(); ++i) array[i] = found[i];
  *count = static_cast<int>(found.size());
  *nodes = array;
  return 1;
}

// Deletes the files directly inside the folder, leaving subdirectories alone. A link is itself
// unlinked and is not passed to the storage delete. Cached file nodes are untouched.
int FileNode_deleteFiles(FileNode *node) {
  Listing listing;
  if (!listDirectoryNode(fileManager(), node, listing)) return -1;
  for (const std::string &name : listing.files)
    if (!fmpath::removeIfLink(listing.directory, name))
      tavrix_storage_file_delete(fmpath::join(listing.directory, name).c_str());
  return 1;
}

int FileNode_ioctl(FileNode *node, int request, void *value) {
  FileManager *m = fileManager();
  if (!m || !node) return -1;
  std::unique_lock<std::recursive_mutex> guard(m->lock);
  if (!inCache(m, node)) return -1;
  auto *cell = static_cast<intptr_t *>(value);
  const bool directory = kindOf(node) != FILENODE_KIND_FILE;
  // File nodes hold a bare name, so the parent's path is put in front; directories and drives
  // already hold theirs in full.
  const std::string full = !directory && node->parent ? fmpath::join(node->parent->name, node->name) : node->name;
  if (!value && request >= 1 && request <= 8) return -1;
  switch (request) {
    case 1: {
      if (directory) return 1;
      // The file is opened without the lock, using the copied path, so the node must not be read
      // after this point. If the open fails, value is left as it was and the result is still 1.
      guard.unlock();
      const McFile file = tavrix_file_open(full.c_str(), "rb");
      if (file != 0 && file != MC_FILE_INVALID) {
        tavrix_file_ioctl(file, FILE_GET_SIZE, value);
        tavrix_file_close(file);
      }
      return 1;
    }
    // Hands out a pointer into the node's own name, "b" for "C:/a/b", which is valid only while
    // the node lives.
    case 2: {
      const char *name = node->name;
      if (kindOf(node) == FILENODE_KIND_DIR)
        if (const char *slash = std::strrchr(name, '/')) name = slash + 1;
      *cell = reinterpret_cast<intptr_t>(name);
      return 1;
    }
    // The caller's buffer must hold FILE_PATH_SIZE bytes.
    case 3:
      std::snprintf(static_cast<char *>(value), FILE_PATH_SIZE, "%s", full.c_str());
      return 1;
    case 4:
      *cell = kindOf(node);
      return 1;
    case 5:
      *cell = node->parent ? reinterpret_cast<intptr_t>(node->parent->name) : 0;
      return 1;
    case 6:
      *cell = reinterpret_cast<intptr_t>(node->parent);
      return 1;
    case 7:
      *cell = directory && node->children ? static_cast<intptr_t>(node->children->nodes.size()) : 0;
      return 1;
    // The cell is both input and output: it brings a child index and leaves with that child's
    // pointer, or 0 when the index is out of range.
    case 8: {
      const intptr_t at = *cell;
      const bool inRange = node->children && at >= 0 && at < static_cast<intptr_t>(node->children->nodes.size());
      *cell = inRange ? reinterpret_cast<intptr_t>(node->children->nodes[static_cast<size_t>(at)]) : 0;
      return 1;
    }
    default:
      return 1;
  }
}

}  // extern "C"

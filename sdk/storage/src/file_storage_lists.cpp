// Storage file lists: the files below a folder of the video or OC-web storage path, collected
// from the disk outside the manager's lock (links are not followed) and kept by the manager.
#include "file_internal.h"

#include "sdk_print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool isDotEntry(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Every file below `directory`, as paths after `base` + "/".
void collect(const std::string &directory, size_t base, std::vector<std::string> &out) {
  McFileDir dir = tavrix_storage_dir_open(directory.c_str());
  if (!dir) {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE] open dir = %s fail!!!! line = %d\n", directory.c_str(), __LINE__);
    return;
  }
  StorageDirEntry entry{};
  std::vector<std::string> folders;
  while (tavrix_storage_dir_read(dir, &entry) == 0) {
    if (isDotEntry(entry.name)) continue;
    const std::string path = fmpath::join(directory, entry.name);
    // A folder whose path is too long is left out with everything below it.
    if (path.size() >= FILE_PATH_SIZE) continue;
    // Cuts the base and its slash: with base "D:/video" (8 characters), "D:/video/a/b.ts" becomes
    // "a/b.ts".
    if (!entry.isDir)
      out.push_back(path.substr(std::min(base + 1, path.size())));
    else if (!fmpath::isLink(directory, entry.name))
      folders.push_back(path);
  }
  // Closed before the subfolders are walked, so the recursion holds one directory open at a time.
  tavrix_storage_dir_close(dir);
  for (const std::string &folder : folders) collect(folder, base, out);
}

// Empties the list but keeps the struct itself; its null path marks it free for the next build.
// Half-built lists can be passed too, since count covers just the strings stored so far.
void clearList(StorageFileList *list) {
  for (int32_t i = 0; i < list->count; ++i) std::free(list->files[i]);
  std::free(list->files);
  std::free(list->path);
  *list = StorageFileList{};
}

}  // namespace

void FileManager_freeStorageFileLists(FileManager *m) {
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (StorageFileList *list : m->storageLists) {
    clearList(list);
    delete list;
  }
  m->storageLists.clear();
}

extern "C" {

StorageFileList *FileManager_buildStorageFileList(FileManager *m, const char *subDirectory, int kind) {
  if (!m || !subDirectory) return nullptr;
  const int slot = kind == 'v' || kind == 'V' ? 2 : kind == 'o' || kind == 'O' ? 0 : -1;
  if (slot < 0) return nullptr;
  const fmpath::View view = fmpath::viewOf(m);
  if (!view.slotSet[slot]) return nullptr;
  std::string base = fmpath::toSlashes(view.slots[slot]);
  // A drive root such as "D:/" keeps its slash.
  if (base.size() > 3 && base.back() == '/') base.pop_back();
  // subDirectory is joined without a separator, so it has to bring its own leading slash.
  const std::string path = std::strcmp(subDirectory, "/") == 0 ? base : fmpath::toSlashes(base + subDirectory);
  if (!fmpath::acceptable(view, path)) return nullptr;
  {
    // A path already listed returns the same list as before, without a new scan of the disk, so
    // two callers may share it.
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    for (StorageFileList *list : m->storageLists)
      if (list->path && fmpath::equalNoCase(list->path, path)) return list;
  }
  std::vector<std::string> files;
  collect(path, base.size(), files);
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  StorageFileList *list = nullptr;
  for (StorageFileList *l : m->storageLists)
    if (!l->path) {
      list = l;
      break;
    }
  if (!list) {
    list = new (std::nothrow) StorageFileList{};
    if (!list) return nullptr;
    m->storageLists.push_back(list);
  }
  list->path = strdup(path.c_str());
  // One slot more than files leaves a null after the last name and keeps the allocation non-empty
  // for an empty folder.
  list->files = static_cast<char **>(std::calloc(files.size() + 1, sizeof(char *)));
  if (!list->path || !list->files) {
    clearList(list);
    return nullptr;
  }
  list->capacity = static_cast<int32_t>(files.size() + 1);
  // count moves on only when the copy succeeded, so a failed copy leaves no gap in the array.
  for (const std::string &file : files)
    if ((list->files[list->count] = strdup(file.c_str()))) ++list->count;
  return list;
}

// The lock is needed because a build on another thread reads the path and reuses lists with a null
// one.
void FileManager_freeStorageFileList(StorageFileList *list) {
  FileManager *m = fileManager();
  if (!list) return;
  if (m) {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    clearList(list);
  } else {
    clearList(list);
  }
}

}  // extern "C"

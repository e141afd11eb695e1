// Delete-tree tasks: folders removed in the background, one step per idle tick of "DEVT" (at
// most every 100 ms). A step reads the current level of each busy task, deletes what the
// task's flags select, and descends at most once; climbing back removes the finished folder.
//
// A task is queued under the manager's lock and then belongs to "DEVT" until it finishes:
// the steps run without the lock (they only call the storage layer), and the task is marked
// free again under the lock before its callback runs. Symbolic links are never descended: a
// link inside the tree is removed itself, whatever it points at.
#include "file_internal.h"

#include "sdk_print.h"

#include <cstring>
#include <new>

namespace {

bool isDotEntry(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// One step: 0 when the task goes on, else its final status.
int stepTask(DelTreeTask *t) {
  if (!t->currentLevel) {
    t->depth = 0;
    McFileDir dir = nullptr;
    const std::string path = t->path;
    const size_t slash = path.find_last_of('/');
    const bool link = slash != std::string::npos && slash + 1 < path.size() &&
                      fmpath::isLink(path.substr(0, slash), path.substr(slash + 1));
    if (!link && fmpath::staysInItsFolder(path)) dir = tavrix_storage_dir_open(path.c_str());
    if (!dir) return DELTREE_STATUS_OPEN_FAILED;
    t->levels[0].path = path;
    t->levels[0].handle = dir;
    t->currentLevel = &t->levels[0];
  }
  const uint32_t flags = t->flags;
  while (true) {
    DelTreeLevel *level = t->currentLevel;
    const bool top = t->depth == 0;
    StorageDirEntry entry{};
    if (tavrix_storage_dir_read(level->handle, &entry) != 0) {
      tavrix_storage_dir_close(level->handle);
      level->handle = nullptr;
      if ((flags & kTaskWholeTree) || ((flags & kTaskSubFolders) && !top)) tavrix_storage_dir_remove(level->path.c_str());
      level->path.clear();
      if (--t->depth < 0) {
        t->currentLevel = nullptr;
        return DELTREE_STATUS_DONE;
      }
      t->currentLevel = &t->levels[t->depth];
      continue;
    }
    if (isDotEntry(entry.name)) continue;
    const std::string path = fmpath::join(level->path, entry.name);
    if (path.size() >= FILE_PATH_SIZE) {
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FileManager_procDelTree] %s is too long, skipped\n", path.c_str());
      continue;
    }
    if (entry.isDir) {
      if (!(flags & (kTaskSubFolders | kTaskWholeTree))) continue;
      if (fmpath::removeIfLink(level->path, entry.name)) continue;
      if (t->depth + 1 >= kDelTreeLevels) {
        FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][FileManager_procDelTree] 11111 error\n");
        STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FileManager_procDelTree] %s is too deep, skipped\n", path.c_str());
        continue;
      }
      McFileDir dir = tavrix_storage_dir_open(path.c_str());
      if (!dir) {
        STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FileManager_procDelTree] %s does not open, skipped\n", path.c_str());
        return 0;
      }
      ++t->depth;
      t->levels[t->depth].path = path;
      t->levels[t->depth].handle = dir;
      t->currentLevel = &t->levels[t->depth];
      return 0;
    }
    if ((flags & (kTaskFiles | kTaskWholeTree)) || ((flags & kTaskSubFolders) && !top)) {
      if (!fmpath::removeIfLink(level->path, entry.name) && tavrix_storage_file_delete(path.c_str()) != 0)
        STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FileManager_procDelTree] %s not deleted\n", path.c_str());
    }
  }
}

void closeLevels(DelTreeTask *t) {
  for (DelTreeLevel &level : t->levels) {
    if (level.handle) tavrix_storage_dir_close(level.handle);
    level.handle = nullptr;
    level.path.clear();
  }
  t->currentLevel = nullptr;
}

uint32_t taskFlags(int subFolders, int files) {
  uint32_t flags = 0;
  if (subFolders) flags |= kTaskSubFolders;
  if (files) flags |= kTaskFiles;
  if ((subFolders != 0) == (files != 0)) flags |= kTaskWholeTree;
  return flags;
}

}  // namespace

void FileManager_removeTreeNow(const std::string &path, uint32_t flags) {
  auto *task = new (std::nothrow) DelTreeTask;
  if (!task) return;
  std::snprintf(task->path, sizeof task->path, "%s", path.c_str());
  task->flags = flags;
  while (stepTask(task) == 0) {
  }
  closeLevels(task);
  delete task;
}

void FileManager_freeDelTreeTasks(FileManager *m) {
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (DelTreeTask *t : m->tasks) {
    closeLevels(t);
    delete t;
  }
  m->tasks.clear();
  m->activeTasks = 0;
  m->currentTask = nullptr;
  m->flags |= kFlagDelTreeIdle;
}

extern "C" {

int FileManager_deltree(const char *directory, int subFolders, int files, uintptr_t userData,
                        DelTreeCallback callback) {
  if (!directory) return -1;
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  const fmpath::View view = fmpath::viewOf(m);
  std::string path = fmpath::toSlashes(fmpath::isRooted(directory) && !view.currentRoot.empty()
                                           ? view.currentRoot + directory
                                           : std::string(directory));
  if (path.size() > 3 && path.back() == '/') path.pop_back();
  if (path.empty() || !fmpath::acceptable(view, path)) {
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER]deltree dir = %s refused\n", path.c_str());
    return -1;
  }
  const uint32_t flags = taskFlags(subFolders, files);
  bool cached = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    if (FileNode *node = FileManager_findDirNodeLocked(m, path)) {
      // A protected view directory: nothing is removed and nothing queued.
      if (FileManager_removeNodeLocked(m, node) == -1) {
        m->searchResult = nullptr;
        return -1;
      }
      cached = true;
    }
    m->searchResult = nullptr;
  }
  // A listed folder goes at once, as far as the flags say; the task then finds what is left.
  if (cached) FileManager_removeTreeNow(path, flags);
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    DelTreeTask *task = nullptr;
    for (DelTreeTask *t : m->tasks)
      if (t->flags & kTaskFree) {
        task = t;
        break;
      }
    if (!task) {
      task = new (std::nothrow) DelTreeTask;
      try {
        if (task) m->tasks.push_back(task);
      } catch (const std::bad_alloc &) {
        delete task;
        task = nullptr;
      }
    }
    if (!task) {
      FM_BREAK("[RAZEVA][FILEMANAGER]deltree dir = %s failed!!!!\n", directory);
      return cached ? 0 : -1;
    }
    std::snprintf(task->path, sizeof task->path, "%s", path.c_str());
    task->depth = 0;
    task->currentLevel = nullptr;
    task->userData = userData;
    task->callback = callback;
    task->flags = flags;
    ++m->activeTasks;
    m->flags &= ~kFlagDelTreeIdle;
  }
  DeviceManager_wake();
  return 0;
}

void FileManager_procDelTree(FileManager *m) {
  if (!m) return;
  std::vector<DelTreeTask *> busy;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    for (DelTreeTask *t : m->tasks)
      if (!(t->flags & kTaskFree)) busy.push_back(t);
  }
  for (DelTreeTask *t : busy) {
    {
      std::lock_guard<std::recursive_mutex> guard(m->lock);
      m->currentTask = t;
    }
    const int status = stepTask(t);
    if (status == 0) continue;
    const DelTreeCallback callback = t->callback;
    const uintptr_t userData = t->userData;
    {
      std::lock_guard<std::recursive_mutex> guard(m->lock);
      closeLevels(t);
      t->path[0] = '\0';
      t->depth = 0;
      t->userData = 0;
      t->callback = nullptr;
      t->flags = kTaskFree;
      m->currentTask = nullptr;
      --m->activeTasks;
    }
    if (callback) callback(userData, status, 0);
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  m->currentTask = nullptr;
  if (m->activeTasks <= 0) {
    m->activeTasks = 0;
    m->flags |= kFlagDelTreeIdle;
  }
}

int FileManager_removeDirNow(FileManager *m, const char *path) {
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  if (path) FileManager_removeTreeNow(fmpath::toSlashes(path), kTaskWholeTree);
  return 0;
}

int FileManager_removeDirTree(const char *path) {
  if (!path) return 0;
  const std::string text = fmpath::toSlashes(path);
  if (!fmpath::acceptable(fmpath::viewOf(fileManager()), text)) {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE][RM] dir = %s fail!!!\n", text.c_str());
    return 0;
  }
  FileManager_removeTreeNow(text, kTaskWholeTree);
  return 0;
}

}  // extern "C"

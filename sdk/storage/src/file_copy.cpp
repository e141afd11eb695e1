// Copy tasks: four slots in the file manager, run one pass per idle tick on "DEVT".
//
// A task is queued under the manager's lock and then belongs to "DEVT" until it ends: a pass
// works on it without the lock (only storage calls), and the slot is freed under the lock
// before the callback runs outside it. The names a queued task was given are written only
// under the lock, so the duplicate test of a new copy reads them safely.
//
// Every file is written to "<destination>.~cp" and renamed over its destination once it is
// complete; a moved source goes only after that. A failed or interrupted copy thus leaves the
// source and any older destination as they were.
#include "file_copy.h"

#include "file_internal.h"
#include "sdk_print.h"

#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

constexpr int kLevels = 256;
constexpr int kBufferBytes = 8192;
constexpr int kPassBytes = FILEMGR_COPY_PASS_BYTES;
constexpr int kGoOn = 0;
constexpr int kYield = -1;
const char kTempSuffix[] = ".~cp";

constexpr uint32_t kOptFolder = 1u << 1;
constexpr uint32_t kOptCreatePath = 1u << 2;
constexpr uint32_t kOptDescend = 1u << 3;
constexpr uint32_t kOptOverwrite = 1u << 4;
constexpr uint32_t kOptMove = 1u << 5;

struct CopyLevel {
  std::string source, destination;
  McFileDir handle = nullptr;
};

bool validFile(McFile f) { return f != 0 && f != MC_FILE_INVALID; }

}  // namespace

struct CopyTask {
  int32_t id = 0;
  int32_t depth = 0;  // levels set up
  CopyLevel *levels = nullptr;
  CopyLevel *current = nullptr;
  McFile source = 0, destination = 0;
  // Written under the manager's lock only.
  bool busy = false;
  char sourceName[FILE_PATH_SIZE] = {};
  char destinationName[FILE_PATH_SIZE] = {};
  uintptr_t userData = 0;
  CopyTaskCallback callback = nullptr;
  uint32_t options = 0;
  // "DEVT" only.
  std::string workSource, workDestination;
  bool destinationCreated = false;
  int32_t skipped = 0;
  // The file in progress: where it is written and what it becomes.
  std::string fileSource, fileTarget, fileDestination;
  bool copyError = false;
};

namespace {

std::string lastComponent(const std::string &path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool opensAsFolder(const std::string &path) {
  McFileDir dir = tavrix_storage_dir_open(path.c_str());
  if (!dir) return false;
  tavrix_storage_dir_close(dir);
  return true;
}

bool opensAsFile(const std::string &path) {
  const McFile f = tavrix_storage_file_open(path.c_str(), "rb");
  if (!validFile(f)) return false;
  tavrix_storage_file_close(f);
  return true;
}

// 1 when the drive of the path's first character has no free space left.
int fullOf(FileManager *m, const std::string &path) {
  intptr_t cell = path.empty() ? 0 : static_cast<unsigned char>(path[0]);
  if (FileManager_ioctl(m, FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER, &cell) != 0 || cell == 0) return 0;
  intptr_t free = 0;
  DiskDrive_ioctl(reinterpret_cast<DiskDrive *>(cell), DISKDRV_IOCTL_GET_SIZE_FREE, &free);
  return free < 1 ? 1 : 0;
}

int adjusted(FileManager *m, const CopyTask *t, int base, bool withFull) {
  const int full = withFull ? fullOf(m, t->workDestination) : 0;
  return base + full + ((t->options & kOptOverwrite) ? 6 : 0) + ((t->options & kOptMove) ? 12 : 0) -
         (t->destinationCreated ? 0 : 3);
}

void closeFile(McFile &f) {
  if (validFile(f)) tavrix_storage_file_close(f);
  f = 0;
}

// Drops the file in progress: its handles and the partly written file.
void abandonFile(CopyTask *t) {
  closeFile(t->source);
  closeFile(t->destination);
  if (!t->fileTarget.empty() && t->fileTarget != t->fileDestination) tavrix_storage_file_delete(t->fileTarget.c_str());
  t->fileTarget.clear();
  t->fileSource.clear();
  t->fileDestination.clear();
}

// Opens the file to write for `destination`: the file beside it, or the destination itself when
// the longer name would not fit a path (then only a destination that does not exist yet).
bool openTarget(CopyTask *t, const std::string &source, const std::string &destination) {
  std::string target = destination + kTempSuffix;
  if (target.size() > STORAGE_PATH_MAX) {
    if (opensAsFile(destination)) return false;
    target = destination;
  }
  const McFile out = tavrix_storage_file_open(target.c_str(), "wb");
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] des file open([wb]): fd=%d, name[%s]\n", static_cast<int>(out),
              target.c_str());
  if (!validFile(out)) return false;
  t->destination = out;
  t->fileSource = source;
  t->fileTarget = target;
  t->fileDestination = destination;
  return true;
}

// A complete file takes its destination's name in one step (replacing an older file only
// now), then a moved source goes. False when the rename failed: the new content stays in the file beside.
bool finishFile(CopyTask *t) {
  bool ok = true;
  if (t->fileTarget != t->fileDestination) {
    ok = FileManager_replaceFile(t->fileTarget.c_str(), t->fileDestination.c_str()) == 0 &&
         opensAsFile(t->fileDestination);
    if (!ok)
      STORAGE_LOG(3, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] %s kept, rename to %s failed\n", t->fileTarget.c_str(),
                  t->fileDestination.c_str());
  }
  if (ok && (t->options & kOptMove)) tavrix_storage_file_delete(t->fileSource.c_str());
  t->fileTarget.clear();
  t->fileSource.clear();
  t->fileDestination.clear();
  return ok;
}

}  // namespace

extern "C" int CopyTask_copyFile(CopyTask *t, uint8_t *buffer, int size, int count, int *error) {
  if (!validFile(t->source) && !validFile(t->destination)) return count;
  *error = 0;
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] CopyTask_copyFile:me=%p, srcfd[%x], desfd[%x], cpysz0=%d(%d)\n",
              static_cast<void *>(t), static_cast<unsigned>(t->source), static_cast<unsigned>(t->destination), count,
              kPassBytes);
  while (true) {
    if (count >= kPassBytes) return count;
    const int got = tavrix_storage_file_read(t->source, buffer, size);
    if (got <= 0) {
      if (got < 0) {
        STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][C] wlen=%d, rlen=%d\n", 0, got);
        *error = 1;
      }
      break;
    }
    const int put = tavrix_storage_file_write(t->destination, buffer, got);
    if (put != got) {
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][C] wlen=%d, rlen=%d\n", put, got);
      *error = 1;
      break;
    }
    count += put;
    if (got < size) break;
  }
  closeFile(t->source);
  closeFile(t->destination);
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][C]opyTask_copyFile %s to %s copy finished!!!\n", t->fileSource.c_str(),
              t->fileDestination.c_str());
  return count;
}

namespace {

// Copies on in the file in progress: kGoOn when it completed, kYield when the pass is spent,
// else the error status.
int continueFile(FileManager *m, CopyTask *t, int &count) {
  int error = 0;
  count = CopyTask_copyFile(t, m->copyBuffer.data(), kBufferBytes, count, &error);
  if (error) {
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] FILEMGR_FOLDER_CPY_ERR: me:%p  copytask:%p\n",
                static_cast<void *>(m), static_cast<void *>(t));
    abandonFile(t);
    return adjusted(m, t, FILEMGR_FOLDER_CPY_ERR, true);
  }
  if (validFile(t->source)) return kYield;  // both still open: the pass is spent
  if (!finishFile(t)) return adjusted(m, t, FILEMGR_FOLDER_CPY_ERR, true);
  return count >= kPassBytes ? kYield : kGoOn;
}

int fileSteps(FileManager *m, CopyTask *t, int &count) {
  if (!validFile(t->source) || !validFile(t->destination)) {
    const McFile in = tavrix_storage_file_open(t->workSource.c_str(), "rb");
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] src file open: fd=%d, name[%s]\n", static_cast<int>(in),
                t->workSource.c_str());
    if (!validFile(in)) return FILEMGR_FILE_SRC_OPEN_ERR;
    t->source = in;
    int32_t words[3] = {0, 0, 0};
    tavrix_file_ioctl(in, FILE_GET_SIZE, words);
    const int64_t kb = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(words[1])) << 32) |
                                            static_cast<uint32_t>(words[2])) >> 10;
    intptr_t cell = static_cast<unsigned char>(t->workDestination[0]);
    bool shortOfSpace = FileManager_ioctl(m, FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER, &cell) != 0 || cell == 0;
    if (!shortOfSpace) {
      intptr_t free = 0;
      DiskDrive_ioctl(reinterpret_cast<DiskDrive *>(cell), DISKDRV_IOCTL_GET_SIZE_FREE, &free);
      shortOfSpace = !(static_cast<int64_t>(free) > kb);
    }
    if (shortOfSpace) {
      closeFile(t->source);
      return adjusted(m, t, FILEMGR_FILE_CPY_ERR, true);
    }
    if (opensAsFolder(t->workDestination)) {
      t->workDestination = fmpath::join(t->workDestination, lastComponent(t->workSource));
      if (t->workDestination.size() > STORAGE_PATH_MAX) {
        closeFile(t->source);
        return adjusted(m, t, FILEMGR_FILE_CPY_ERR, true);
      }
      if (opensAsFolder(t->workDestination)) {
        closeFile(t->source);
        return FILEMGR_FILE_EXISTS;
      }
    }
    if (t->options & kOptCreatePath) {
      const size_t slash = t->workDestination.find_last_of('/');
      if (slash != std::string::npos) {
        const int made = FileManager_createFullDir(t->workDestination.substr(0, slash + 1));
        if (made == 1) t->destinationCreated = true;
        if (made == -1) {
          closeFile(t->source);
          return adjusted(m, t, FILEMGR_FILE_CPY_ERR, true);
        }
      }
    }
    if (!(t->options & kOptOverwrite) && opensAsFile(t->workDestination)) {
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] des file open([rb]): fd=%d, name[%s]\n", 1,
                  t->workDestination.c_str());
      closeFile(t->source);
      return FILEMGR_FILE_EXISTS;
    }
    if (!openTarget(t, t->workSource, t->workDestination)) {
      closeFile(t->source);
      return adjusted(m, t, FILEMGR_FILE_CPY_ERR, true);
    }
  }
  const int result = continueFile(m, t, count);
  if (result == kGoOn) return adjusted(m, t, FILEMGR_FILE_CPY_FINISHED, false);
  if (result == kYield) return validFile(t->source) ? kYield : adjusted(m, t, FILEMGR_FILE_CPY_FINISHED, false);
  return result;
}

void skip(CopyTask *t, const char *why, const std::string &path) {
  ++t->skipped;
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] %s skipped: %s\n", path.c_str(), why);
}

int setUpFirstLevel(FileManager *m, CopyTask *t) {
  // The missing parents of the destination are made; the destination itself is the copy.
  if (t->options & kOptCreatePath) {
    const size_t slash = t->workDestination.find_last_of('/');
    if (slash != std::string::npos) {
      const int made = FileManager_createFullDir(t->workDestination.substr(0, slash + 1));
      if (made == 1) t->destinationCreated = true;
      if (made == -1) return adjusted(m, t, FILEMGR_FOLDER_CPY_ERR, true);
    }
  }
  std::string folder = t->workDestination;
  if (opensAsFolder(folder)) folder = fmpath::join(folder, lastComponent(t->workSource));
  if (folder.size() >= FILE_PATH_SIZE) return FILEMGR_FOLDER_CREATE_ERR;
  CopyLevel &top = t->levels[0];
  top.source = t->workSource;
  top.destination = folder;
  top.handle = tavrix_storage_dir_open(top.source.c_str());
  if (!top.handle) return FILEMGR_FOLDER_SRC_OPEN_ERR;
  t->current = &top;
  t->depth = 1;
  // Without create path the folder is made only where its parent is (the storage layer would
  // make the parents too).
  const size_t slash = folder.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  if (opensAsFolder(folder)) {
    if (!(t->options & kOptOverwrite)) return FILEMGR_FOLDER_EXISTS;
  } else if ((!(t->options & kOptCreatePath) && !parent.empty() && !opensAsFolder(parent)) ||
             tavrix_storage_dir_create(folder.c_str()) != 0 || !opensAsFolder(folder)) {
    return FILEMGR_FOLDER_CREATE_ERR;
  } else {
    t->destinationCreated = true;
  }
  return kGoOn;
}

int folderSteps(FileManager *m, CopyTask *t, int &count) {
  if (validFile(t->source) && validFile(t->destination)) {
    const int result = continueFile(m, t, count);
    if (result != kGoOn) return result;
  }
  if (!t->current) {
    const int result = setUpFirstLevel(m, t);
    if (result != kGoOn) return result;
  }
  while (true) {
    CopyLevel *level = t->current;
    StorageDirEntry entry{};
    if (tavrix_storage_dir_read(level->handle, &entry) != 0) {
      tavrix_storage_dir_close(level->handle);
      level->handle = nullptr;
      // A moved folder goes once it is empty; one that still holds what was passed over stays.
      if (t->options & kOptMove) tavrix_storage_dir_remove(level->source.c_str());
      level->source.clear();
      level->destination.clear();
      if (--t->depth <= 0) {
        t->depth = 0;
        t->current = nullptr;
        return t->skipped ? adjusted(m, t, FILEMGR_FOLDER_CPY_ERR, true)
                          : adjusted(m, t, FILEMGR_FOLDER_CPY_FINISHED, false);
      }
      t->current = &t->levels[t->depth - 1];
      continue;
    }
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
    t->workSource = fmpath::join(level->source, entry.name);
    t->workDestination = fmpath::join(level->destination, entry.name);
    if (t->workSource.size() > STORAGE_PATH_MAX || t->workDestination.size() > STORAGE_PATH_MAX) {
      skip(t, "path too long", t->workSource);
      continue;
    }
    if (fmpath::isLink(level->source, entry.name)) {
      skip(t, "symbolic link", t->workSource);
      continue;
    }
    if (entry.isDir) {
      if (!(t->options & kOptDescend)) continue;
      if (t->depth >= kLevels) {
        FM_BREAK("[RAZEVA][FILEMANAGER]folder deeps %d\n", static_cast<int>(t->depth));
        skip(t, "too deep", t->workSource);
        continue;
      }
      McFileDir dir = tavrix_storage_dir_open(t->workSource.c_str());
      if (!dir) {
        skip(t, "folder does not open", t->workSource);
        continue;
      }
      if (opensAsFolder(t->workDestination)) {
        if (!(t->options & kOptOverwrite)) {
          tavrix_storage_dir_close(dir);
          return FILEMGR_FOLDER_EXISTS;
        }
      } else if (tavrix_storage_dir_create(t->workDestination.c_str()) != 0) {
        tavrix_storage_dir_close(dir);
        return adjusted(m, t, FILEMGR_FOLDER_CPY_ERR, true);
      }
      CopyLevel &next = t->levels[t->depth];
      next.source = t->workSource;
      next.destination = t->workDestination;
      next.handle = dir;
      t->current = &next;
      ++t->depth;
      continue;
    }
    const McFile in = tavrix_storage_file_open(t->workSource.c_str(), "rb");
    if (!validFile(in)) {
      skip(t, "source does not open", t->workSource);
      continue;
    }
    t->source = in;
    if (!(t->options & kOptOverwrite) && opensAsFile(t->workDestination)) {
      closeFile(t->source);
      return FILEMGR_FOLDER_EXISTS;
    }
    if (!openTarget(t, t->workSource, t->workDestination)) {
      closeFile(t->source);
      skip(t, "destination does not open", t->workDestination);
      continue;
    }
    const int result = continueFile(m, t, count);
    if (result != kGoOn) return result;
  }
}

// Closes what the task still holds and drops its partly written file (storage calls: outside
// the manager's lock).
void releaseWork(CopyTask *t) {
  abandonFile(t);
  for (int i = 0; i < kLevels; ++i) {
    CopyLevel &level = t->levels[i];
    if (level.handle) tavrix_storage_dir_close(level.handle);
    level.handle = nullptr;
    level.source.clear();
    level.destination.clear();
  }
}

// Frees the slot (under the manager's lock).
void resetTask(CopyTask *t) {
  t->sourceName[0] = t->destinationName[0] = '\0';
  t->workSource.clear();
  t->workDestination.clear();
  t->depth = 0;
  t->current = nullptr;
  t->userData = 0;
  t->callback = nullptr;
  t->options = 0;
  t->destinationCreated = false;
  t->skipped = 0;
  t->busy = false;
}

bool prefixEqual(const std::string &a, const std::string &b, int n, int *separatorsOfA) {
  std::string pa, pb;
  const int count = fmpath::pathPrefix(a, n, pa);
  fmpath::pathPrefix(b, n, pb);
  if (separatorsOfA) *separatorsOfA = count;
  return fmpath::equalNoCase(pa, pb);
}

// `inner` is `outer` or lies below it (case ignored).
bool within(const std::string &inner, const std::string &outer) {
  if (inner.size() < outer.size() || strncasecmp(inner.c_str(), outer.c_str(), outer.size()) != 0) return false;
  return inner.size() == outer.size() || inner[outer.size()] == '/' || (!outer.empty() && outer.back() == '/');
}

std::string resolve(const fmpath::View &view, const char *text) {
  std::string path = fmpath::onCurrentDrive(view, text);
  while (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

// The queuing steps under the manager's lock: false when the copy is refused.
bool queueLocked(FileManager *m, const std::string &from, const std::string &to, int folderCopy, int descend,
                 int overwrite, int move, int createPath, uintptr_t userData, CopyTaskCallback callback,
                 const char *destination) {
  if (folderCopy) {
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][c]urrent view dir = %s copy dir = %s\n", m->viewDir, destination);
    int separators = 0;
    if (prefixEqual(m->viewDir, fmpath::toSlashes(destination), 3, &separators) && separators > 1) {
      FM_BREAK("[RAZEVA][FILEMANAGER]access conflict!!!\n");
      return false;
    }
  }
  if (m->queuedCopies >= kCopySlots) {
    m->flags &= ~kFlagCopyIdle;
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE][COPY]copy queue full..........!!!!\n");
    return false;
  }
  CopyTask *slot = nullptr;
  for (CopyTask *t : m->copyTasks) {
    if (!t) continue;
    if (!t->busy) {
      if (!slot) slot = t;
      continue;
    }
    if (fmpath::equalNoCase(t->sourceName, from) || fmpath::equalNoCase(t->destinationName, to)) {
      FM_BREAK("[RAZEVA][FILEMANAGER][FILE][COPY]copy queue full..........!!!!\n");
      return false;
    }
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE]task_id = %d dirname = %s status = %d\n", static_cast<int>(t->id),
                t->sourceName, 1);
  }
  if (!slot) {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE][COPY]copy queue full..........!!!!\n");
    return false;
  }
  ++m->queuedCopies;
  slot->busy = true;
  std::snprintf(slot->sourceName, sizeof slot->sourceName, "%s", from.c_str());
  std::snprintf(slot->destinationName, sizeof slot->destinationName, "%s", to.c_str());
  slot->workSource = from;
  slot->workDestination = to;
  slot->options = (folderCopy ? kOptFolder : 0) | (folderCopy && descend ? kOptDescend : 0) |
                  (overwrite ? kOptOverwrite : 0) | (move ? kOptMove : 0) | (createPath ? kOptCreatePath : 0);
  slot->destinationCreated = false;
  slot->skipped = 0;
  slot->userData = userData;
  slot->callback = callback;
  m->flags &= ~kFlagCopyIdle;
  return true;
}

}  // namespace

void FileManager_newCopyTasks(FileManager *m) {
  for (int i = 0; i < kCopySlots; ++i) {
    auto *t = new (std::nothrow) CopyTask;
    if (t) t->levels = new (std::nothrow) CopyLevel[kLevels];
    if (!t || !t->levels) {
      FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][FileManager_new] error 1111\n");
      delete t;
      continue;
    }
    t->id = i;
    m->copyTasks[i] = t;
  }
}

void FileManager_freeCopyTasks(FileManager *m) {
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (CopyTask *&t : m->copyTasks) {
    if (!t) continue;
    releaseWork(t);
    resetTask(t);
    delete[] t->levels;
    delete t;
    t = nullptr;
  }
  m->queuedCopies = 0;
  m->currentCopy = nullptr;
}

extern "C" {

int FileManager_copy(const char *source, const char *destination, int folderCopy, int descend, int overwrite, int move,
                     int createPath, uintptr_t userData, CopyTaskCallback callback) {
  FileManager *m = fileManager();
  if (!m || m->copyBuffer.empty() || !source || !destination || !source[0] || !destination[0]) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  const fmpath::View view = fmpath::viewOf(m);
  const std::string from = resolve(view, source), to = resolve(view, destination);
  if (!fmpath::acceptable(view, from) || !fmpath::acceptable(view, to)) {
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY]%s to %s refused\n", from.c_str(), to.c_str());
    return -1;
  }
  // A folder copied into its own tree would copy what it makes; a file onto itself (or a move
  // onto itself, which would delete the result) has nothing to do.
  if ((folderCopy && within(to, from)) || (!folderCopy && fmpath::equalNoCase(from, to))) {
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY]%s into itself (%s) refused\n", from.c_str(), to.c_str());
    return -1;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    if (!queueLocked(m, from, to, folderCopy, descend, overwrite, move, createPath, userData, callback, destination))
      return -1;
  }
  DeviceManager_wake();
  return 0;
}

int FileManager_procCopyTask(FileManager *m) {
  if (!m) return 1;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    if (m->flags & kFlagCopyPassRunning) return 1;
    m->flags |= kFlagCopyPassRunning;
    m->nextCopySlot %= kCopySlots;
  }
  int count = 0;
  while (true) {
    CopyTask *t = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(m->lock);
      if (m->queuedCopies <= 0) {
        m->queuedCopies = 0;
        m->flags |= kFlagCopyIdle;
        m->nextCopySlot = 0;
        m->currentCopy = nullptr;
        m->copyDestination[0] = '\0';
        STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] all copy task finished!!!\n");
        break;
      }
      for (int tries = 0; !m->currentCopy && tries < kCopySlots; ++tries) {
        CopyTask *candidate = m->copyTasks[m->nextCopySlot];
        m->nextCopySlot = (m->nextCopySlot + 1) % kCopySlots;
        if (!candidate || !candidate->busy) continue;
        m->currentCopy = candidate;
        std::snprintf(m->copyDestination, sizeof m->copyDestination, "%s", candidate->workDestination.c_str());
        STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] srcname[%s], desname[%s], isDirCopy:%d\n",
                    candidate->sourceName, candidate->destinationName, (candidate->options & kOptFolder) ? 1 : 0);
      }
      t = m->currentCopy;
      if (!t) {
        m->queuedCopies = 0;  // a count with no busy slot behind it
        continue;
      }
    }
    int status = 0;
    bool report = true;
    if (t->workSource.empty() || t->workDestination.empty()) {
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] goto ERR_FINISHED;\n");
      report = false;
    } else {
      status = (t->options & kOptFolder) ? folderSteps(m, t, count) : fileSteps(m, t, count);
      if (status == kYield) break;
    }
    const CopyTaskCallback callback = t->callback;
    const uintptr_t userData = t->userData;
    const int id = t->id;
    releaseWork(t);
    {
      std::lock_guard<std::recursive_mutex> guard(m->lock);
      resetTask(t);
      m->copyDestination[0] = '\0';
      m->nextCopySlot = (m->nextCopySlot + 1) % kCopySlots;
      m->currentCopy = nullptr;
      --m->queuedCopies;
    }
    STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][COPY TASK] task %d ends with %d\n", id, status);
    if (report && callback) callback(userData, status, id);
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  m->flags &= ~kFlagCopyPassRunning;
  return 1;
}

int FileManager_isCopyDestination(const char *path) {
  FileManager *m = fileManager();
  if (!m || !path) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][c]urr dir = %s compare dir = %s\n", m->copyDestination, path);
  int separators = 0;
  return prefixEqual(m->copyDestination, fmpath::toSlashes(path), 3, &separators) && separators > 1 ? 1 : 0;
}

}  // extern "C"

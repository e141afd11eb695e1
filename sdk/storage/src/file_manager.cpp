// The file manager: drives for mounted partitions, the storage paths of dvb-conf.xml, its
// control requests and the idle tick that drives the delete-tree tasks on "DEVT".
//
// Threads and locks: drives come and go on "DEVT" while the device manager holds its own lock;
// requests come from any thread. The manager's lock guards its records only. Storage calls,
// device-manager calls, porting calls and callers' callbacks run after it is released, so the
// order is always device manager, then file manager.
#include "file_internal.h"

#include "file_copy.h"
#include "file_finder.h"

#include "configure.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Bytes held by the manager's single copy buffer, allocated once in FileManager_new.
constexpr int kCopyBufferSize = 8192;
// Least pause in milliseconds between two delete-tree passes, applied in FileManager_procEvent.
constexpr int kStepMs = 100;
// Indexed like the settings read in FileManager_new, not like storagePaths: "video" is index 1
// here but slot 2 there.
const char *const kSlotNames[] = {"ocweb", "video", "bookmark", "ui"};

int lowerChar(int v) { return v >= 'A' && v <= 'Z' ? v + 32 : v; }
// Upper and lower case ASCII letters lie 32 apart, so 'C' (67) and 'c' (99) are the same drive in
// either order.
bool sameLetter(int a, int b) { return a == b || a - b == 32 || b - a == 32; }

// The text must not be null. The caller owns the copy and frees it with delete[]; null means that
// the allocation failed.
char *copyText(const char *text) {
  const size_t n = std::strlen(text);
  char *out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

void copyField(char (&field)[FILE_PATH_SIZE], const char *text) {
  // A null text empties the field, and one that is too long is cut so that the terminator still
  // fits.
  std::snprintf(field, sizeof field, "%s", text ? text : "");
}

// Call it with the lock held. It compares addresses without looking into the drive, so a pointer
// to a drive already freed can be tested before it is used.
bool isInstalled(FileManager *m, DiskDrive *drive) {
  return drive && std::find(m->drives.begin(), m->drives.end(), drive) != m->drives.end();
}

// Takes the letter from the root text, "C:" giving 'C', and not from info.logic. A drive without a
// name yields 0.
char letterOf(const DiskDrive *drive) { return drive->node.name ? drive->node.name[0] : 0; }

// The drive must be out of the manager's list, or never have entered it, because nothing here
// removes it. A half-built drive with null children or name is fine, which
// FileManager_installDrive uses on failure.
void freeDrive(DiskDrive *drive) {
  if (drive->node.children) {
    for (FileNode *child : drive->node.children->nodes) FileManager_freeNode(child);
    delete drive->node.children;
  }
  delete[] drive->node.name;
  delete drive;
}

// The porting layer's sizes of a drive, taken outside the lock and stored back while the
// drive is still installed. The porting result.
int refreshDrive(FileManager *m, DiskDrive *drive, StorageDevInfo &out) {
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    // For a drive that is gone, out keeps what the caller put there.
    if (!isInstalled(m, drive)) return -1;
    out = drive->info;
  }
  // The porting call works on a second copy, so when it fails out still holds the sizes stored
  // last.
  StorageDevInfo fresh = out;
  const int result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &fresh);
  if (result == 0) {
    fresh.logic = out.logic;  // the letter slot is the middleware's
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    // The drive may have been removed and freed during the porting call, so it is looked up again
    // before it is written to.
    if (isInstalled(m, drive)) drive->info = fresh;
    out = fresh;
  }
  return result;
}

void setStoragePath(FileManager *m, const char *value, int index) {
  if (!value) {
    FM_BREAK("[RAZEVA][FILEMANAGER]miss %s  storage setting.....\n", kSlotNames[index]);
    return;
  }
  if (index == 0) tavrix_dir_create(value);
  // Indexes 0, 1, 2 and 3 go to slots 0, 2, 3 and 4; slot 1 is not filled from here.
  const int slot = index == 0 ? 0 : index + 1;
  // Copying before the old text is freed means that a failed allocation leaves the previous path
  // in force.
  char *copy = copyText(value);
  if (!copy) return;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  delete[] m->storagePaths[slot];
  m->storagePaths[slot] = copy;
}

// Opens the storage path of a slot on a new drive, or makes it, once.
void ensureSlotDirectory(FileManager *m, int slot, uint8_t FileManager::*ensured, char letter) {
  std::string path;
  {
    // The path is copied inside this block so that the directory calls below run without the lock.
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    const char *text = m->storagePaths[slot];
    if (!text || !text[0] || m->*ensured || std::toupper(static_cast<unsigned char>(text[0])) != std::toupper(letter))
      return;
    path = text;
    // The mark is set in the same locked section as the test, so two drives arriving together
    // cannot both do the work. It is set before the attempt, hence a failure is not repeated.
    m->*ensured = 1;
  }
  if (McFileDir dir = tavrix_dir_open(path.c_str()))
    tavrix_dir_close(dir);
  else
    tavrix_dir_create(path.c_str());
}

// The drive of storage slot 0 or 2 under the lock.
DiskDrive *storageDriveLocked(FileManager *m, int slot) {
  const char *text = m->storagePaths[slot];
  if (!text || !text[0]) return nullptr;
  for (DiskDrive *drive : m->drives)
    if (sameLetter(letterOf(drive), text[0])) return drive;
  return nullptr;
}

}  // namespace

FileManager *fileManager() { return static_cast<FileManager *>(DeviceManager_getFileManager()); }

extern "C" {

FileManager *FileManager_new(DeviceManager *owner) {
  auto *m = new (std::nothrow) FileManager;
  if (!m) return nullptr;
  m->owner = owner;
  m->configuration = Configure_getApi();
  // Running out of memory here is logged and leaves the buffer empty; the manager is still
  // created.
  try {
    m->copyBuffer.resize(kCopyBufferSize);
  } catch (const std::bad_alloc &) {
    FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][FileManager_new] error 1111\n");
  }
  FileManager_newCopyTasks(m);
  // Starting idle keeps FileManager_procEvent from running delete passes until this flag is
  // cleared.
  m->flags |= kFlagDelTreeIdle;
  for (int i = 0; i < 4; ++i) {
    // The setting arrives as a text pointer in an integer cell. A cell still 0 becomes a null
    // pointer, which setStoragePath logs and skips.
    intptr_t text = 0;
    Configure_getValue(m->configuration, 244 + i, &text);
    setStoragePath(m, reinterpret_cast<const char *>(text), i);
  }
  m->nameCharset = 0;
  return m;
}

// No lock is taken and the mutex itself is destroyed, so no other thread may still be using the
// manager or pointers obtained from it.
void FileManager_destroy(FileManager *m) {
  if (!m) return;
  FileManager_freeCopyTasks(m);
  FileManager_freeDelTreeTasks(m);
  FileManager_freeStorageFileLists(m);
  for (DiskDrive *drive : m->drives) freeDrive(drive);
  m->drives.clear();
  for (char *&slot : m->storagePaths) {
    delete[] slot;
    slot = nullptr;
  }
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FILE]file manager exit.................\n");
  delete m;
}

DiskDrive *FileManager_installDrive(FileManager *m, const StorageDevInfo *info) {
  if (!m || !info) return nullptr;
  // The device manager is asked before the lock is taken, in keeping with the lock order; asking
  // inside the locked block could deadlock with a thread that holds the two the other way round.
  const int letter = DeviceManager_getLetterByPath(info->path);
  if (letter == 0) {
    STORAGE_LOG(3, "[RAZEVA][FILEMANAGER][FILE][FileManager_installDrive ]no letter for %s\n", info->path);
    return nullptr;
  }
  DiskDrive *drive = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    size_t position = m->drives.size();
    for (size_t i = 0; i < m->drives.size(); ++i) {
      DiskDrive *d = m->drives[i];
      // Drives on another disk index affect neither the insert position nor the search for a
      // duplicate.
      if (d->info.index != info->index) continue;
      if (lowerChar(info->logic) < lowerChar(d->info.logic)) position = i;
      // Same disk, start and size means the same partition. Its data is refreshed and the existing
      // drive returned, so pointers held by callers stay usable and no second entry appears.
      if (d->info.start == info->start && d->info.size == info->size) {
        d->info = *info;  // the same partition reported again
        return d;
      }
    }
    drive = new (std::nothrow) DiskDrive;
    const char root[3] = {static_cast<char>(letter), ':', '\0'};
    if (drive) {
      drive->node.children = new (std::nothrow) FileList;
      drive->node.name = copyText(root);
    }
    // All three allocations are checked together; freeDrive copes with whichever of them is
    // missing.
    if (!drive || !drive->node.children || !drive->node.name) {
      if (drive) freeDrive(drive);
      return nullptr;
    }
    try {
      // Growing the list can throw. The drive is not in the list then, so it has to be freed here.
      m->drives.insert(m->drives.begin() + static_cast<std::ptrdiff_t>(position), drive);
    } catch (const std::bad_alloc &) {
      freeDrive(drive);
      return nullptr;
    }
    // These fields are filled after the insertion but under the same lock, so no other locked
    // reader meets a half-filled drive.
    drive->info = *info;
    drive->node.parent = nullptr;
    drive->node.flags = FILENODE_KIND_DRIVE | FILENODE_LISTED;
  }
  STORAGE_LOG(7,
              "[RAZEVA][FILEMANAGER][FILE][FileManager_installDrive ]volume %d is mounted!!! info = 0x%x, root_path=%s, "
              "drive->devinfo->path = %s\n",
              info->subidx, static_cast<unsigned>(reinterpret_cast<uintptr_t>(info)), drive->node.name, info->path);
  // The folders come after the insertion because the path check refuses a letter without a drive
  // while others are installed. The lock is free by now, as these calls reach the storage layer.
  ensureSlotDirectory(m, 0, &FileManager::slot0Ensured, static_cast<char>(letter));
  ensureSlotDirectory(m, 1, &FileManager::slot1Ensured, static_cast<char>(letter));
  FileManager_ioctl(m, FILEMGR_IOCTL_DRIVES_CHANGED, nullptr);
  return drive;
}

// Removes all drives whose letter matches info->logic without regard to case, and answers 1 if
// there were some, otherwise 0.
int FileManager_uninstallDrive(FileManager *m, const StorageDevInfo *info) {
  if (!m || !info) return 0;
  std::vector<DiskDrive *> removed;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    // Resetting the current drive keeps it from pointing at memory that is freed below.
    if (m->current && sameLetter(m->current->info.logic, info->logic)) m->current = nullptr;
    std::vector<DiskDrive *> kept;
    for (DiskDrive *drive : m->drives) {
      if (!sameLetter(drive->info.logic, info->logic)) {
        kept.push_back(drive);
        continue;
      }
      const char letter = letterOf(drive);
      // The view directory and the remembered folder are texts on the vanished drive. If kept, a
      // later request for the same path would be taken as already done.
      if (m->viewDir[0] && sameLetter(m->viewDir[0], letter)) m->viewDir[0] = '\0';
      if (m->lastCreatedDir[0] && sameLetter(m->lastCreatedDir[0], letter)) m->lastCreatedDir[0] = '\0';
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FileManager_uninstallDrive ]volume %c is rmoved!!!\n",
                  drive->info.path[0]);
      removed.push_back(drive);
    }
    m->drives = kept;
    // The search result may belong to a node of a removed drive, so it is dropped whichever drive
    // went.
    m->searchResult = nullptr;
  }
  // The drives have left the list, so isInstalled already fails for them. Their handles are
  // released first and the records freed last, without the lock.
  for (DiskDrive *drive : removed) {
    FileManager_releaseHandles(letterOf(drive));
    freeDrive(drive);
  }
  return removed.empty() ? 0 : 1;
}

DiskDrive *FileManager_getStorageDrive(FileManager *m, int kind) {
  if (!m || (kind != 1 && kind != 2)) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  // Kind 1 selects slot 0 and kind 2 selects slot 2. The pointer is good only as long as that
  // drive stays installed.
  return storageDriveLocked(m, kind == 1 ? 0 : 2);
}

int FileManager_ioctl(FileManager *m, int request, void *argument) {
  // Only FILEMGR_IOCTL_DRIVES_CHANGED may come without an argument; the other requests read or
  // write through it.
  if (!m || (!argument && request != FILEMGR_IOCTL_DRIVES_CHANGED)) return -1;
  auto *cell = static_cast<intptr_t *>(argument);
  auto text = [](const char *t) { return reinterpret_cast<intptr_t>(t); };
  // A unique_lock is used because the free-space and view-directory requests have to let go of the
  // lock midway.
  std::unique_lock<std::recursive_mutex> guard(m->lock);
  const intptr_t count = static_cast<intptr_t>(m->drives.size());
  switch (request) {
    case FILEMGR_IOCTL_GET_DRIVE_COUNT:
      *cell = count;
      return 0;
    case FILEMGR_IOCTL_GET_DRIVE_BY_INDEX:
    // An index out of range is no error here: the cell becomes 0 and the call still returns 0, so
    // callers must test the cell.
    case FILEMGR_IOCTL_GET_DRIVE_BY_INDEX2:
      *cell = *cell >= 0 && *cell < count ? reinterpret_cast<intptr_t>(m->drives[static_cast<size_t>(*cell)]) : 0;
      return 0;
    case FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER: {
      // Only the low byte of the cell is the letter. It is saved first because the same cell then
      // receives the result.
      const int letter = static_cast<int>(*cell & 0xFF);
      *cell = 0;
      for (DiskDrive *drive : m->drives)
        if (sameLetter(letterOf(drive), letter)) {
          *cell = reinterpret_cast<intptr_t>(drive);
          break;
        }
      return 0;
    }
    case FILEMGR_IOCTL_GET_CURRENT_DRIVE:
      *cell = count ? reinterpret_cast<intptr_t>(m->current) : 0;
      return 0;
    case FILEMGR_IOCTL_GET_CURRENT_DRIVE_INDEX: {
      const auto at = std::find(m->drives.begin(), m->drives.end(), m->current);
      *cell = m->current && at != m->drives.end() ? at - m->drives.begin() : 0;
      return 0;
    }
    // The path requests hand out the manager's own text, or 0 for an empty slot. Callers must not
    // free it, and it ends when the slot is replaced or the manager destroyed.
    case FILEMGR_IOCTL_GET_OC_WEB_STORAGE_PATH:
      *cell = text(m->storagePaths[0]);
      return 0;
    case FILEMGR_IOCTL_GET_EXTRA_STORAGE_PATH:
      *cell = text(m->storagePaths[1]);
      return 0;
    case FILEMGR_IOCTL_GET_VIDEO_STORAGE_PATH:
      *cell = text(m->storagePaths[2]);
      return 0;
    case FILEMGR_IOCTL_GET_BOOKMARK_STORAGE_PATH:
      *cell = text(m->storagePaths[3]);
      return 0;
    case FILEMGR_IOCTL_GET_UI_STORAGE_PATH:
      *cell = text(m->storagePaths[4]);
      return 0;
    case FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER:
    case FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER:
      *cell = reinterpret_cast<intptr_t>(storageDriveLocked(m, request == FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER ? 0 : 2));
      return 0;
    case FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER_FREE_SPACE:
    case FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER_FREE_SPACE: {
      const bool ocWeb = request == FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER_FREE_SPACE;
      DiskDrive *drive = storageDriveLocked(m, ocWeb ? 0 : 2);
      *cell = 0;
      if (!drive) return 0;
      // The porting call may be slow and must run unlocked. refreshDrive looks the drive up again,
      // so a removal at this point ends in -1 with the cell at 0. On success 2048 KB are reported
      // as 2.
      guard.unlock();
      StorageDevInfo info{};
      const int result = refreshDrive(m, drive, info);
      if (result != 0) {
        FM_ASSERT_LOG(ocWeb ? "[RAZEVA][FILEMANAGER][FileManager_ioctl] FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER_FREE_SPACE "
                              "error\n"
                            : "[RAZEVA][FILEMANAGER][FileManager_ioctl] FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER_FREE_SPACE "
                              "error\n");
        return result;
      }
      // The free space (KB) in MB.
      *cell = static_cast<intptr_t>(info.freeSize >> 10);
      return 0;
    }
    case FILEMGR_IOCTL_SET_CURRENT_DRIVE:
      // Unlike the reading requests, an index out of range fails here with -1 and leaves the
      // current drive as it was.
      if (*cell < 0 || *cell >= count) return -1;
      m->current = m->drives[static_cast<size_t>(*cell)];
      return 0;
    case FILEMGR_IOCTL_SET_NAME_CHARSET:
      m->nameCharset = static_cast<int32_t>(*cell);
      return 0;
    case FILEMGR_IOCTL_GET_NAME_CHARSET:
      *cell = m->nameCharset;
      return 0;
    case FILEMGR_IOCTL_SET_VIEW_DIR: {
      // For this request the argument is a path text, not a cell. It is copied at once, so the
      // rest does not depend on the caller's buffer.
      const std::string path = static_cast<const char *>(argument);
      if (count == 0) {
        FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
        return 0;
      }
      if (fmpath::equalNoCase(path, m->viewDir)) return 0;
      // The path check and the directory listing read the disk, so the lock is released for them
      // and taken again for storing the text. If two threads set the directory together, the later
      // store stays.
      guard.unlock();
      if (!fmpath::acceptable(fmpath::viewOf(m), path)) return -1;
      FileManager_createDirInfo(m, path.c_str(), 0, 0, nullptr);
      guard.lock();
      copyField(m->viewDir, path.c_str());
      return 0;
    }
    case FILEMGR_IOCTL_DRIVES_CHANGED:
    default:
      return 0;
  }
}

int DiskDrive_ioctl(DiskDrive *drive, int request, intptr_t *cell) {
  FileManager *m = fileManager();
  if (!drive || !m) return -1;
  std::unique_lock<std::recursive_mutex> guard(m->lock);
  // The drive's fields must not be touched before this test, since callers can hold pointers to
  // drives that have been removed.
  if (!isInstalled(m, drive)) return -1;
  // Requests 1 to 10 write their answer to the cell, except the device type, which writes nothing
  // and so may come without one.
  if (request >= 1 && request <= 10 && request != DISKDRV_IOCTL_GET_DEVICE_TYPE && !cell) return -1;
  switch (request) {
    case DISKDRV_IOCTL_GET_INDEX:
      *cell = drive->info.index;
      return 0;
    case DISKDRV_IOCTL_GET_LETTER:
      *cell = letterOf(drive);
      return 0;
    case DISKDRV_IOCTL_GET_DRIVE_TYPE:
      *cell = drive->info.type;
      return 0;
    case DISKDRV_IOCTL_GET_DEVICE_TYPE:
      STORAGE_LOG(7, "[RAZEVA][FILEMANAGER]TODO devicetype\n");
      return 0;
    case DISKDRV_IOCTL_GET_VOLUME_NAME:
      *cell = reinterpret_cast<intptr_t>(drive->info.name);
      return 0;
    case DISKDRV_IOCTL_GET_SIZE_TOTAL:
    case DISKDRV_IOCTL_GET_SIZE_FREE: {
      // Released for the porting call. If that fails, the cell gets the size stored last, or 0
      // when the drive has gone, along with the error result.
      guard.unlock();
      StorageDevInfo info{};
      const int result = refreshDrive(m, drive, info);
      if (result != 0)
        FM_ASSERT_LOG(request == DISKDRV_IOCTL_GET_SIZE_TOTAL
                          ? "[RAZEVA][FILEMANAGER][DiskDrive_ioctl] DISKDRV_IOCTL_GET_SIZE_TOTAL error\n"
                          : "[RAZEVA][FILEMANAGER][DiskDrive_ioctl] DISKDRV_IOCTL_GET_SIZE_FREE error\n");
      *cell = request == DISKDRV_IOCTL_GET_SIZE_TOTAL ? info.size : info.freeSize;
      return result;
    }
    case DISKDRV_IOCTL_GET_ROOT_PATH:
      *cell = reinterpret_cast<intptr_t>(drive->node.name);
      return 0;
    case DISKDRV_IOCTL_GET_HANDLE:
      *cell = reinterpret_cast<intptr_t>(drive);
      return 0;
    case DISKDRV_IOCTL_IS_READY:
      *cell = 1;
      return 0;
    // These two fail explicitly, while other unknown requests return 0 without touching the cell.
    case 11:
    case 12:
      return -1;
    default:
      return 0;
  }
}

int FileManager_procEvent(FileManager *m, int msg, uintptr_t, uintptr_t) {
  // Message 0 is the tick that drives the background work; other messages are ignored.
  if (!m || msg != 0) return 0;
  bool step = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    // Decided under the lock and carried out after it, since the pass calls the storage layer.
    step = !(m->flags & kFlagDelTreeIdle) && sdk_time_getMs() > m->nextStepMs;
  }
  if (step) {
    FileManager_procDelTree(m);
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    // The pause counts from the end of the pass: one that ends at 5000 ms allows the next only
    // after 5100 ms, however long it took.
    m->nextStepMs = sdk_time_getMs() + kStepMs;
  }
  bool copy = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    // Copy passes have no pause and may run on each tick as long as copies are queued and the copy
    // flag is not idle.
    copy = !(m->flags & kFlagCopyIdle) && m->queuedCopies > 0;
  }
  if (copy) FileManager_procCopyTask(m);
  return 0;
}

int FinderTaskMgr_isBusy(DeviceManager *deviceManager) {
  // A device manager other than the running one is reported as not busy, since the state read
  // below belongs to the running one.
  if (!deviceManager || deviceManager != DeviceManager_get()) return 0;
  if (FinderTaskMgr_isSearching(static_cast<FinderTaskMgr *>(DeviceManager_getFinderTaskMgr()))) return 1;
  FileManager *m = fileManager();
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  if (!(m->flags & kFlagDelTreeIdle)) return 1;
  // Queued copies count as busy only while no copy pass is running.
  if (!(m->flags & kFlagCopyIdle) && m->queuedCopies > 0 && !(m->flags & kFlagCopyPassRunning)) return 1;
  return 0;
}

void FileManager_registerParts(DeviceManagerParts *parts) {
  if (!parts) return;
  // The table works with untyped pointers, so each entry is a lambda without captures that casts
  // and forwards.
  parts->FileManager_new = [] { return static_cast<void *>(FileManager_new(DeviceManager_get())); };
  parts->FileManager_delete = [](void *m) { FileManager_destroy(static_cast<FileManager *>(m)); };
  parts->FileManager_installDrive = [](void *m, void *, const StorageDevInfo *info) {
    return static_cast<void *>(FileManager_installDrive(static_cast<FileManager *>(m), info));
  };
  parts->FileManager_uninstallDrive = [](void *fm, void *handle) {
    auto *m = static_cast<FileManager *>(fm);
    StorageDevInfo info{};
    {
      std::lock_guard<std::recursive_mutex> guard(m->lock);
      if (!isInstalled(m, static_cast<DiskDrive *>(handle))) return;
      // The data is copied because FileManager_uninstallDrive frees the drive that owns it. The
      // block ends the lock first; the mutex is recursive, so holding it would keep it locked
      // while handles are released.
      info = static_cast<DiskDrive *>(handle)->info;
    }
    FileManager_uninstallDrive(m, &info);
  };
  parts->FileManager_procEvent = [](void *m, int msg, uintptr_t p1, uintptr_t p2) {
    FileManager_procEvent(static_cast<FileManager *>(m), msg, p1, p2);
  };
  parts->FinderTaskMgr_isBusy = [](void *deviceManager) {
    return FinderTaskMgr_isBusy(static_cast<DeviceManager *>(deviceManager));
  };
}

}  // extern "C"

// The one table through which the file-system objects copy, move and delete files and folders:
// the two checks that run before a copy or move is queued, the hand-over to the file manager's
// copy and delete-tree tasks, and the tasks' notifications turned into page events 6100-6103.
//
// Threads: the checks and the queueing run on the middleware thread; the notification
// callbacks run on the device manager's "DEVT" thread and only log and post.
//
// Paths reach the disk only through the storage layer (tavrix_file_*, FileManager_copy,
// FileManager_deltree), which keeps every name inside its drive's folder. The checks add two
// refusals of their own before anything is queued: a path longer than the 259 bytes a path
// field holds (a cut path could name another file), and a destination that is on no drive or
// climbs out with a ".." component.
#include "devicemgr/devicemgr_internal.h"

#include "file_copy.h"
#include "file_manager.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr size_t kPathMax = FILE_PATH_SIZE - 1;  // 259 bytes

#define FILE_CHECK_LOG(format, ...) DEVMGR_LOG("[JSPLUGIN][DEVICEMGR][jsFileSystem][_fileCopyCheck] " format, ##__VA_ARGS__)
#define FOLDER_CHECK_LOG(format, ...) \
  DEVMGR_LOG("[JSPLUGIN][DEVICEMGR][jsFileSystem][_folderCopyCheck] " format, ##__VA_ARGS__)

// The copy task's outcome numbers (file_copy.h: 4 to 31 of folders, 32 to 56 of files, with
// overwrite and move added in) as the pages see them: event and code. Other numbers post
// nothing.
struct KindRow {
  int kind, event, code;
};
constexpr KindRow kCopyKinds[] = {
    {4, FSOPS_EVENT_FAILED, 10}, {5, FSOPS_EVENT_FAILED, 10}, {6, FSOPS_EVENT_FAILED, 10},
    {7, FSOPS_EVENT_FAILED, 10}, {8, FSOPS_EVENT_DONE, 10},   {9, FSOPS_EVENT_FAILED, 10},
    {10, FSOPS_EVENT_FAILED, 11}, {11, FSOPS_EVENT_DONE, 12}, {12, FSOPS_EVENT_FAILED, 10},
    {13, FSOPS_EVENT_FAILED, 11}, {14, FSOPS_EVENT_DONE, 11}, {15, FSOPS_EVENT_FAILED, 10},
    {16, FSOPS_EVENT_FAILED, 11}, {17, FSOPS_EVENT_DONE, 12}, {18, FSOPS_EVENT_FAILED, 10},
    {19, FSOPS_EVENT_FAILED, 11},
    {20, FSOPS_EVENT_DONE, 20}, {21, FSOPS_EVENT_FAILED, 20}, {22, FSOPS_EVENT_FAILED, 21},
    {23, FSOPS_EVENT_DONE, 22}, {24, FSOPS_EVENT_FAILED, 20}, {25, FSOPS_EVENT_FAILED, 21},
    {26, FSOPS_EVENT_DONE, 21}, {27, FSOPS_EVENT_FAILED, 20}, {28, FSOPS_EVENT_FAILED, 21},
    {29, FSOPS_EVENT_DONE, 22}, {30, FSOPS_EVENT_FAILED, 20}, {31, FSOPS_EVENT_FAILED, 21},
    {32, FSOPS_EVENT_FAILED, 30}, {33, FSOPS_EVENT_FAILED, 30}, {34, FSOPS_EVENT_DONE, 30},
    {35, FSOPS_EVENT_FAILED, 30}, {37, FSOPS_EVENT_DONE, 32},   {38, FSOPS_EVENT_FAILED, 30},
    {40, FSOPS_EVENT_DONE, 31},   {41, FSOPS_EVENT_FAILED, 30}, {43, FSOPS_EVENT_DONE, 32},
    {44, FSOPS_EVENT_FAILED, 30},
    {46, FSOPS_EVENT_DONE, 40},   {47, FSOPS_EVENT_FAILED, 40}, {49, FSOPS_EVENT_DONE, 42},
    {50, FSOPS_EVENT_FAILED, 40}, {52, FSOPS_EVENT_DONE, 41},   {53, FSOPS_EVENT_FAILED, 40},
    {55, FSOPS_EVENT_DONE, 42},   {56, FSOPS_EVENT_FAILED, 40},
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Case-blind, with '\\' and '/' alike: the two spellings of one name.
bool samePath(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (isSeparator(a[i]) && isSeparator(b[i])) continue;
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// `inner` is `outer` or lies below it, by whole components.
bool within(const std::string &inner, const std::string &outer) {
  if (inner.size() < outer.size()) return false;
  if (!samePath(inner.substr(0, outer.size()), outer)) return false;
  return inner.size() == outer.size() || isSeparator(inner[outer.size()]);
}

bool climbsOut(const std::string &path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || isSeparator(path[i])) {
      if (path.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  return false;
}

// The name after the last separator; empty when the path has none.
std::string nameOf(const std::string &path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(at + 1);
}

// The destination's drive (looked up by its first character) and its free space: -2 for no
// drive (or a destination that climbs out), -1 for no free space, else 1.
int destinationDrive(const std::string &destination) {
  if (destination.empty() || climbsOut(destination)) return FSOPS_CHECK_NO_DRIVE;
  void *drive = DevMgr_getDriveByLetter(static_cast<unsigned char>(destination[0]));
  if (!drive) return FSOPS_CHECK_NO_DRIVE;
  intptr_t freeSpace = 0;
  DiskDrive_ioctl(static_cast<DiskDrive *>(drive), DISKDRV_IOCTL_GET_SIZE_FREE, &freeSpace);
  return freeSpace <= 0 ? FSOPS_CHECK_NO_SPACE : FSOPS_CHECK_OK;
}

int fileCopyCheck(const char *sourceText, const char *destinationText, int overwrite) {
  FILE_CHECK_LOG("src=%s dst=%s\n", sourceText ? sourceText : "", destinationText ? destinationText : "");
  if (!sourceText || !destinationText) return FSOPS_CHECK_NO_SOURCE;
  const std::string source = sourceText, destination = destinationText;
  if (destination.size() > kPathMax) return FSOPS_CHECK_NO_DRIVE;
  const int drive = destinationDrive(destination);
  if (drive == FSOPS_CHECK_NO_DRIVE) return drive;
  if (drive == FSOPS_CHECK_NO_SPACE) {
    if (!samePath(source, destination)) return FSOPS_CHECK_NO_SPACE;
    FILE_CHECK_LOG("same file\n");
    return FSOPS_CHECK_SAME;
  }
  if (source.size() > kPathMax || tavrix_file_exist(source.c_str()) != 1) {
    FILE_CHECK_LOG("src not exist\n");
    return FSOPS_CHECK_NO_SOURCE;
  }
  const int existing = tavrix_file_exist(destination.c_str());
  FILE_CHECK_LOG("existd =%d\n", existing);
  std::string target = destination;  // the file the copy would write
  if (existing == 2) {
    const std::string name = nameOf(source);
    if (name.empty()) return FSOPS_CHECK_NO_NAME;
    target = destination + "/" + name;
    if (target.size() > kPathMax) return FSOPS_CHECK_NO_DRIVE;
    const int inside = tavrix_file_exist(target.c_str());
    if (inside == 2) return FSOPS_CHECK_WRONG_TYPE;
    if (inside == 1 && !overwrite) return FSOPS_CHECK_EXISTS;
  } else if (existing == 1 && !overwrite) {
    FILE_CHECK_LOG("dst exist and need not cover\n");
    return FSOPS_CHECK_EXISTS;
  }
  // A file copied onto itself, under either spelling of its name, would be truncated by its
  // own copy: refused.
  if (!samePath(source, target) && !samePath(source, destination)) return FSOPS_CHECK_OK;
  FILE_CHECK_LOG("same file\n");
  return FSOPS_CHECK_SAME;
}

std::string withoutTrailingSeparator(std::string path) {
  if (!path.empty() && isSeparator(path.back())) path.pop_back();
  return path;
}

int folderCopyCheck(const char *sourceText, const char *destinationText, int overwrite) {
  FOLDER_CHECK_LOG("src=%s dst=%s\n", sourceText ? sourceText : "", destinationText ? destinationText : "");
  if (!sourceText || !destinationText) return FSOPS_CHECK_NO_SOURCE;
  if (std::strlen(destinationText) > kPathMax) return FSOPS_CHECK_NO_DRIVE;
  const std::string source = withoutTrailingSeparator(sourceText);
  const std::string destination = withoutTrailingSeparator(destinationText);
  const int drive = destinationDrive(destination);
  if (drive != FSOPS_CHECK_OK) return drive;
  if (std::strlen(sourceText) > kPathMax || tavrix_file_exist(source.c_str()) != 2) return FSOPS_CHECK_NO_SOURCE;
  // One folder inside the other (by whole components, so C:/music and C:/music2 are apart).
  if (within(source, destination) || within(destination, source)) return FSOPS_CHECK_SAME;
  const std::string name = nameOf(source);
  const int existing = tavrix_file_exist(destination.c_str());
  if (existing == 1) return FSOPS_CHECK_WRONG_TYPE;
  if (existing == 0 || name.empty()) return FSOPS_CHECK_OK;
  const std::string target = destination + "/" + name;
  if (target.size() > kPathMax) return FSOPS_CHECK_NO_DRIVE;
  const int inside = tavrix_file_exist(target.c_str());
  if (inside == 1) return FSOPS_CHECK_WRONG_TYPE;
  if (inside == 2 && !overwrite) return FSOPS_CHECK_EXISTS;
  return FSOPS_CHECK_OK;
}

int fileExists(const char *path) { return path && tavrix_file_exist(path) == 1; }
int folderExists(const char *path) { return path && tavrix_file_exist(path) == 2; }

void copyNotified(uintptr_t userData, int kind, int) { _fileMessage(userData, kind); }
void copyNotNotified(uintptr_t userData, int kind, int taskId) { _fileNoMessage(userData, kind, taskId); }
void treeDeleted(uintptr_t userData, int kind, uintptr_t) { _folderDeleteMessage(userData, kind); }

int queueCopy(const char *source, const char *destination, int folder, int overwrite, int move, int notify) {
  if (!source || !destination) return -1;
  return FileManager_copy(source, destination, folder, folder, overwrite ? 1 : 0, move, 1, 0,
                          notify ? copyNotified : copyNotNotified);
}

int fileCopy(const char *s, const char *d, int overwrite, int notify) { return queueCopy(s, d, 0, overwrite, 0, notify); }
int fileMove(const char *s, const char *d, int overwrite, int notify) { return queueCopy(s, d, 0, overwrite, 1, notify); }
int folderCopy(const char *s, const char *d, int overwrite, int notify) { return queueCopy(s, d, 1, overwrite, 0, notify); }
int folderMove(const char *s, const char *d, int overwrite, int notify) { return queueCopy(s, d, 1, overwrite, 1, notify); }

int fileDelete(const char *path) { return path ? tavrix_file_delete(path) : -1; }

int queueDelete(const char *path, int subFolders, int files) {
  if (!path) return -1;
  return FileManager_deltree(path, subFolders, files, 0, treeDeleted);
}
int folderDelete(const char *path) { return queueDelete(path, 0, 0); }
int folderDeleteAll(const char *path) { return queueDelete(path, 1, 1); }
int folderDeleteSubFolders(const char *path) { return queueDelete(path, 1, 0); }
int folderDeleteSubFiles(const char *path) { return queueDelete(path, 0, 1); }

constexpr FileSystemOps kOps = {fileCopyCheck,   fileExists,      fileCopy,        fileMove,
                                fileDelete,      folderCopyCheck, folderExists,    folderCopy,
                                folderMove,      folderDelete,    folderDeleteAll, folderDeleteSubFolders,
                                folderDeleteSubFiles};

}  // namespace

extern "C" {

const FileSystemOps *FileSystemOps_get(const char *) { return &kOps; }
const FileSystemOps *FileSystemOps_getForPaths(const char *, const char *) { return &kOps; }

int _fileNoMessage(uintptr_t, int kind, int value) {
  DEVMGR_LOG("[JSPLUGIN][DEVICEMGR][jsFileSystem][_fileNoMessage] msg=%d value=%d\n", kind, value);
  return 0;
}

int _fileMessage(uintptr_t, int kind) {
  for (const KindRow &row : kCopyKinds)
    if (row.kind == kind) {
      DEVMGR_LOG("[JSPLUGIN][DEVICEMGR][jsFileSystem][_fileMessage] msg=%d event=%d code=%d\n", kind, row.event,
                 row.code);
      DevMgr_postEvent(row.event, row.code);
      return 0;
    }
  DEVMGR_LOG("[JSPLUGIN][DEVICEMGR][jsFileSystem][_fileMessage] msg=%d no event\n", kind);
  return 0;
}

int _folderDeleteMessage(uintptr_t, int kind) {
  if (kind == DELTREE_STATUS_OPEN_FAILED || kind == 3)
    DevMgr_postEvent(FSOPS_EVENT_DELETE_FAILED, 1);
  else if (kind == DELTREE_STATUS_DONE)
    DevMgr_postEvent(FSOPS_EVENT_DELETED, 1);
  return 0;
}

}  // extern "C"

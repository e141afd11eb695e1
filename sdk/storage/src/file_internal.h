// Inside the file manager: its record, the node lists, the delete-tree tasks, and the path
// rules shared by the file interface, the node cache and the tasks.
#pragma once

#include "file_manager.h"
#include "storage_log.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ConfigureApi;

// A breakpoint report: the source position, the message, then the debug-break hook (which
// stops only under a debugger with "debug-break" set); the operation goes on.
#define FM_BREAK(...)                                                                  \
  do {                                                                                 \
    STORAGE_LOG(7, "%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__)); \
    STORAGE_LOG(7, __VA_ARGS__);                                                       \
    sdk_debugBreak();                                                                  \
  } while (0)
#define FM_ASSERT_LOG(...)              \
  do {                                  \
    STORAGE_LOG(7, "assert failed! "); \
    STORAGE_LOG(7, __VA_ARGS__);        \
  } while (0)

struct FileList {
  int32_t cursor = 0;
  std::vector<FileNode *> nodes;  // in listing order
};

constexpr int kDelTreeLevels = 256;

struct DelTreeLevel {
  std::string path;  // empty: level not in use
  McFileDir handle = nullptr;
};

struct DelTreeTask {
  char path[FILE_PATH_SIZE] = {};
  int32_t depth = 0;
  DelTreeLevel levels[kDelTreeLevels];
  DelTreeLevel *currentLevel = nullptr;
  uintptr_t userData = 0;
  DelTreeCallback callback = nullptr;
  uint32_t flags = 0;
};

constexpr uint32_t kTaskSubFolders = 1u;
constexpr uint32_t kTaskFiles = 2u;
constexpr uint32_t kTaskWholeTree = 4u;
constexpr uint32_t kTaskFree = 8u;

constexpr uint32_t kFlagCopyIdle = 1u;
constexpr uint32_t kFlagDelTreeIdle = 2u;
constexpr uint32_t kFlagCopyPassRunning = 8u;

constexpr int kStorageSlots = 5;
constexpr int kCopySlots = 4;

struct CopyTask;

struct FileManager {
  std::recursive_mutex lock;
  DeviceManager *owner = nullptr;
  ConfigureApi *configuration = nullptr;
  std::vector<DiskDrive *> drives;
  DiskDrive *current = nullptr;
  FileNode *searchResult = nullptr;
  char searchPath[FILE_PATH_SIZE] = {};
  char *storagePaths[kStorageSlots] = {};
  uint8_t slot0Ensured = 0, slot1Ensured = 0;
  char copyDestination[FILE_PATH_SIZE] = {};
  char viewDir[FILE_PATH_SIZE] = {};
  char mediaPlayingFile[FILE_PATH_SIZE] = {};
  char lastCreatedDir[FILE_PATH_SIZE] = {};
  std::vector<StorageFileList *> storageLists;
  int32_t queuedCopies = 0;
  CopyTask *copyTasks[kCopySlots] = {};
  CopyTask *currentCopy = nullptr;
  int32_t nextCopySlot = 0;
  std::vector<uint8_t> copyBuffer;
  std::vector<DelTreeTask *> tasks;
  int32_t activeTasks = 0;
  DelTreeTask *currentTask = nullptr;
  int64_t nextStepMs = 0;
  int32_t nameCharset = 0;
  uint32_t flags = 0;
};

// The file manager of the running device manager, or none.
FileManager *fileManager();

namespace fmpath {

bool isSeparator(char c);
bool isRooted(const char *name);
bool isLetter(char c);
// A letter, ':' and a separator.
bool isDrivePath(const char *name);
std::string toSlashes(std::string text);
// FileManager_pathPrefix: the separator count, and the prefix text.
int pathPrefix(const std::string &path, int n, std::string &prefix);
bool isDriveRoot(const std::string &path);
bool equalNoCase(const std::string &a, const std::string &b);
bool hasDotDot(const std::string &path);
// The drive letter a drive path names (upper case), or 0.
char driveLetterOf(const std::string &path);

// What a resolution needs of the file manager, copied under its lock.
struct View {
  bool haveManager = false;
  int driveCount = 0;
  std::string letters;      // upper-case letters of the installed drives
  std::string currentRoot;  // "C:" or empty
  std::string slots[kStorageSlots];
  bool slotSet[kStorageSlots] = {};
  std::string lastCreatedDir;
};
View viewOf(FileManager *manager);

// A rooted name against the current drive (when there is one); backslashes to slashes.
std::string onCurrentDrive(const View &view, const std::string &name);
// The path and mode FileManager_openFile opens: the mode's first five characters without
// "h"; a rooted name under storage slot 2 ("h" in the mode) or 1. False for an empty slot.
bool openPath(const View &view, const std::string &name, const char *mode, std::string &path, std::string &reduced);

// Names from outside: no ".." component, at most 259 characters, a drive letter that has a
// drive while drives are installed. Text only.
bool acceptableText(const View &view, const std::string &path);
// No symbolic link on the way leads out of the drive's folder (drive paths), or out of the
// file root (other names). Looks at the host's disk.
bool staysInItsFolder(const std::string &path);
// Both of the above.
bool acceptable(const View &view, const std::string &path);
// The host path of a box path, or empty.
std::string hostPath(const std::string &path);
// `directory` + "/" + `name` (one slash), the way entry paths are joined.
std::string join(const std::string &directory, const std::string &name);
// Whether the entry `name` of `directory` is a symbolic link (never followed).
bool isLink(const std::string &directory, const std::string &name);
// Removes the entry when it is a symbolic link (the link itself, whatever it points at):
// true when it was one.
bool removeIfLink(const std::string &directory, const std::string &name);

}  // namespace fmpath

// The node cache's lookup under the manager's lock.
FileNode *FileManager_findDirNodeLocked(FileManager *manager, const std::string &path);
// Frees a node's whole subtree and the node (not a drive's own record).
void FileManager_freeNode(FileNode *node);
// Takes the node out of the cache: 1 done or allowed, -1 refused (the view directory).
int FileManager_removeNodeLocked(FileManager *manager, FileNode *node);
// Frees the storage file lists at destruction.
void FileManager_freeStorageFileLists(FileManager *manager);
// Frees the tasks at destruction, closing the levels still open.
void FileManager_freeDelTreeTasks(FileManager *manager);
// The four copy slots with their level arrays (at creation; a failed allocation is logged and
// leaves that slot out), and their release at destruction.
void FileManager_newCopyTasks(FileManager *manager);
void FileManager_freeCopyTasks(FileManager *manager);
// Makes every missing folder of `path` (a trailing separator ends it): 0 nothing made, 1 the
// last creation succeeded, -1 failed.
int FileManager_createFullDir(const std::string &path);
// Removes what the flags select below `path` at once (the caller's thread).
void FileManager_removeTreeNow(const std::string &path, uint32_t flags);

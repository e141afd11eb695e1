// Shared by the file-system page objects: the private record of every class, the classes
// (made on first use, released by the release callbacks), the makers, and the readers of
// page arguments. Middleware thread only, unless a function says otherwise.
#ifndef DEVICEMGR_INTERNAL_H
#define DEVICEMGR_INTERNAL_H

#include "devicemgr.h"
#include "device_manager.h"
#include "sdk_print.h"
#include "storage_file.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#define DEVMGR_LOG(...) SDK_LOG("debug-commonjsi-level", 7, __VA_ARGS__)

// The partition record as the objects keep it: the first 200 bytes of the device's 204-byte
// StorageDevInfo. The 4 bytes left out are its last field, `logic` (the drive-letter slot the
// device manager gave the partition), which a page never sees nor sets.
constexpr size_t kPartitionInfoSize = 200;
static_assert(offsetof(StorageDevInfo, logic) == kPartitionInfoSize, "the partition record ends before logic");
struct PartitionInfo {
  unsigned char bytes[kPartitionInfoSize];
};

// The directory entry of the storage layer.
using DirEntry = StorageDirEntry;

struct DevicePrivate {
  DeviceItem *item;
};

struct PartitionPrivate {
  DeviceItem *item;    // null for a partition made by the constructor
  int32_t id;          // 0 while the partition is not on the device (unmapped)
  PartitionInfo info;  // the last copy read from or prepared for the device
  int32_t type;        // 0 MAIN, 1 EXTEND, 2 LOGIC
};

struct DrivePrivate {
  int32_t letter;  // the first character of the drive's path text, sign-extended
};

struct FileObjectPrivate {
  void *manager;  // the file manager
  int32_t letter;
  char *path;  // owned
  PathKind kind;
};

struct TextStreamPrivate {
  int32_t stream;  // an open file stream (> 0) or 0
  char *path;      // owned
  PathKind kind;   // always 6
  unsigned state : 2;  // 0 closed, 1 open, 2 failed to open
};

struct FolderSearchSlot {
  int32_t finderId;  // 0 when none
  // 0 free, 1 running, 2 ended; the finder's end notification sets it on "DEVT".
  std::atomic<uint8_t> state;
  uint8_t depth, mode, scope;
  char keyword[16];  // the first 16 bytes of the keyword text, not always terminated
  bool finderGone;   // stopped: the finder was destroyed, the slot still names it
};

struct FolderPrivate {
  void *manager;
  int32_t letter;
  char *path;  // owned
  int32_t sortType;  // 0 none, 1 "createTime", 2 "modifyTime", 3 "bopomofo"
  char sortName[16];
  int32_t folderKind;  // 0 until computed
  FolderSearchSlot search[2];
};

struct FileListPrivate {
  void *manager;
  int32_t letter;
  char *path;    // owned folder path
  char *filter;  // owned extensions separated by "|", or null
  void *dir;     // open directory handle or null
  DirEntry entry;
  int32_t registration;  // the drive registration (0 none)
  int32_t sortType;
  char sortName[16];
  void *sorter;
  char *sortedName;
  int32_t finderId;  // 0 when the list is not a search result
  int32_t subResult;
  void *reader;
  char *readerName;
  unsigned atEnd : 1;
};

struct FolderListPrivate {
  void *manager;
  int32_t letter;
  char *path;  // owned folder path
  void *dir;
  DirEntry entry;
  int32_t registration;
  int32_t sortType;
  char sortName[16];
  void *sorter;
  char *sortedName;
  int32_t finderId;
  int32_t subResult;
  void *reader;
  char *readerName;
  unsigned atEnd : 1;
};

namespace devmgr {

// The classes of the family, each made from its generated definition on first use.
enum ClassId {
  kDeviceManagerClass,
  kDeviceObjectClass,
  kPartitionClass,
  kDriveClass,
  kFileSystemObjectClass,
  kFolderClass,
  kFoldersClass,
  kFileObjectesClass,
  kFileObjectClass,
  kFileClass,
  kClassCount
};
JSClassRef classOf(ClassId id);
void releaseClass(ClassId id);

// The private record of `value` when it is an object of that class; null otherwise.
template <typename T>
T *recordOf(JSContextRef ctx, JSValueRef value, ClassId id);

// A zero-filled record from the SDK heap, or null (also while a test makes allocations fail).
void *newRecord(size_t size);
void freeRecord(void *record);
char *copyText(const char *text);  // owned copy (null for null or on failure)
// Tests: the next `count` record allocations fail (0 ends it).
void failRecords(int count);

// The path text of a drive of the file manager (drive request 8), or null.
const char *drivePathOf(void *drive);

// Makers: an object of the class with its record (no record when it cannot be allocated).
JSObjectRef newDevice(JSContextRef ctx, DeviceItem *item);
JSObjectRef newPartition(JSContextRef ctx, DeviceItem *item, int id);

// ---- Arguments and results --------------------------------------------------------------

bool isText(JSContextRef ctx, JSValueRef value);
bool isNumber(JSContextRef ctx, JSValueRef value);
// The number truncated to a 32-bit integer.
int32_t intOf(JSContextRef ctx, JSValueRef value);
// The text as GBK, cut to size - 1 bytes (a reading text). False when it cannot be read.
bool gbkArg(JSContextRef ctx, JSValueRef value, size_t size, std::string &out);
// The same, but a text longer than size - 1 bytes is refused (false) instead of cut: the
// paths of members that change files.
bool gbkArgWhole(JSContextRef ctx, JSValueRef value, size_t size, std::string &out);
// A file or folder name by the "Charset" setting (UTF-8 when it says so, else GBK), refused
// (false) when it does not fit size - 1 bytes.
bool nameArg(JSContextRef ctx, JSValueRef value, size_t size, std::string &out);
bool charsetIsUtf8();
// Texts handed to pages: from UTF-8 (null text gives the empty string), and file and folder
// names by charset.
JSValueRef utf8Value(JSContextRef ctx, const char *text);
JSValueRef nameValue(JSContextRef ctx, const char *text);
// A flag argument: a non-zero number, true, or a text whose first `textBytes` bytes read as a
// non-zero decimal number.
bool flagOf(JSContextRef ctx, JSValueRef value, size_t textBytes);

// ---- Shared by the FileSystemObject and the folders -----------------------------------

// -2 when the path names a file or folder already (nothing is ever truncated); else 1 when
// the empty file (the folder) was made, -1 when it was not but the path's first character
// names a drive, 0 otherwise.
int createEmptyFileAt(const std::string &path);
int createFolderAt(const std::string &path);

// The record of a folder object that has a path, or null.
FolderPrivate *folderOf(JSContextRef ctx, JSValueRef object);

// The two search slots of a folder (folder_search.cpp).
int FolderSearch_find(const FolderPrivate *folder, int id);  // 0 when a slot holds the id, else -1
void FolderSearch_release(FolderPrivate *folder, int id);    // destroys that slot's finder, clears it
void FolderSearch_releaseAll(FolderPrivate *folder);         // the finalizer's: both slots

// The lists' walks (file_lists.cpp): started by the makers, ended by the finalizers (which
// also destroy a list's sorter and give back a borrowed search reader).
void startFileList(FileListPrivate *list);
void startFolderList(FolderListPrivate *list);
void finalizeFileList(JSObjectRef object);
void finalizeFolderList(JSObjectRef object);

}  // namespace devmgr

// The drive letter of a path a page gives (0 or below: none).
int _getDriveNumber(const char *text, int length);

// Makers of the objects that members of the drive, folder and file classes hand out: an object
// of the class with its record (no record when it cannot be allocated); vji_drive_new gives
// null for a drive without a path text.
extern "C" {
JSObjectRef vji_drive_new(JSContextRef ctx, void *drive);
JSObjectRef vji_folder_new(JSContextRef ctx, void *drive, const char *path);
JSObjectRef vji_fileObject_new(JSContextRef ctx, void *drive, const char *path);
JSObjectRef vji_file_new(JSContextRef ctx, const char *path);
// Lists of a folder's files (with an extension filter, or none) or sub-folders, or of a
// search batch when the finder id is not 0.
JSObjectRef vji_fileObjectes_new(JSContextRef ctx, void *drive, const char *path, const char *filter, int finderId,
                                 int subResult);
JSObjectRef vji_folders_new(JSContextRef ctx, void *drive, const char *path, int finderId, int subResult);
// The kind-based file layer: files of the SDK areas (kinds 1, 2 and 4) or of the file
// manager's drives (6); other kinds are refused. `state` holds two words: the length the file
// had when opened for appending (kind 6: its high word) and the position (kind 6: the low
// word of that length); closing sets both to -1.
intptr_t DevMgrFile_open(PathKind kind, const char *path, const char *mode, int32_t state[2]);
int DevMgrFile_close(PathKind kind, intptr_t handle, int32_t state[2]);
int DevMgrFile_getSize(PathKind kind, intptr_t handle, int32_t state[2]);
int DevMgrFile_read(PathKind kind, intptr_t handle, void *buffer, int length, int *end, int32_t state[2]);
int DevMgrFile_exists(PathKind kind, const char *path);
// The lists' directory walk: the next entry of a type (0 files, 1 folders; files passing the
// filter "ext|ext"), the count over the whole folder, and the filter test.
void DevMgrDir_readNext(void *dir, DirEntry *entry, int type, int *end, const char *filter);
int DevMgrDir_countEntries(void **dirSlot, DirEntry *entry, const char *path, int type, const char *filter);
int DevMgrDir_passes(const char *name, const char *filter);
// The lists' callbacks from the file manager: their drive was removed; the finder wants the
// search reader back (kind 1).
void vji_fileObjectes_driveCallback(void *record, int registerId);
void vji_folders_driveCallback(void *record, int registerId);
void vji_fileObjectes_readerCallback(void *record, int kind, int unused);
void vji_folders_readerCallback(void *record, int kind, int unused);
// The finder's notifications of a folder search (any thread): key, kind 1 batch / 2 end, id.
void JSDevMgrFolderObject_finder_callBack(uintptr_t key, int kind, int finderId);
}

#endif

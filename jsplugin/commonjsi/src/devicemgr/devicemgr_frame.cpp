// The frame of the file-system page objects: registration of the five page globals, the
// classes (made on first use, released by the release callbacks), the private records with
// their makers and finalizers, the path kinds, drive lookup, file times, the page event post,
// and the readers of page arguments that every member uses.
//
// Threads: everything here runs on the middleware thread, except DevMgr_postEvent (any
// thread: the copy and delete tasks call it from "DEVT").
#include "devicemgr/devicemgr_internal.h"

#include "file_manager.h"
#include "file_stream.h"
#include "js_tables.h"
#include "mc_mem.h"
#include "portal/portal_internal.h"
#include "private_data.h"
#include "sdk_builtin.h"
#include "sdk_time.h"
#include "storage_manager.h"
#include "tavrix/tavrix_internal.h"
#include "vod/vod_internal.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devmgr {

// Links the file-system page objects to the script engine and supplies what their members share.
// The init functions register a name with its callbacks; when a page is set up, a register
// callback installs the object, and an unregister callback releases the classes. The makers find
// their class in g_classes, allocate a zeroed record, fill it and attach it to a new object;
// recordOf finds it again and the finalizers free it. The argument readers, path kinds and time
// text used by the members stand between these parts.
const char *drivePathOf(void *drive) {
  intptr_t cell = 0;
  if (!drive || DiskDrive_ioctl(static_cast<DiskDrive *>(drive), DISKDRV_IOCTL_GET_ROOT_PATH, &cell) != 0) return nullptr;
  return reinterpret_cast<const char *>(cell);
}

namespace {

constexpr uintptr_t kPageEventType = 0x8006;

// The definition is fixed, while cls stays null until the class is first needed.
struct ClassSlot {
  const JSClassDefinition *definition;
  JSClassRef cls;
};
// The position in this array is the ClassId, so a new class needs its row at the place of its id;
// a row out of order would give objects the callbacks of another class.
ClassSlot g_classes[kClassCount] = {
    {&kdeviceManagerDefinition, nullptr}, {&kdeviceObjectDefinition, nullptr}, {&kPartitionDefinition, nullptr},
    {&kDriveDefinition, nullptr},         {&kFileSystemObjectDefinition, nullptr}, {&kFolderDefinition, nullptr},
    {&kFoldersDefinition, nullptr},       {&kFileObjectesDefinition, nullptr}, {&kFileObjectDefinition, nullptr},
    {&kFileDefinition, nullptr}};

// How many of the next newRecord calls are to fail; set by failRecords and counted down there.
int g_failRecords = 0;

// Installs one object of the class, with no record, as the holder's property `name`.
int install(JSContextRef ctx, JSObjectRef holder, const char *name, ClassId id, JSValueRef *exception) {
  // The handle goes through a local and is stored back after the call, so a class that
  // installObject puts there stays in the slot, where classOf, recordOf and releaseClass look for
  // it.
  JSClassRef cls = g_classes[id].cls;
  const bool made = portal::installObject(ctx, holder, name, cls, *g_classes[id].definition, exception);
  g_classes[id].cls = cls;
  if (!made) DEVMGR_LOG("[JSPLUGIN][DEVICEMGR] %s not installed\n", name);
  // Success is reported even when the object was not installed; the log line above is the only
  // trace.
  return 0;
}

// Gives 0 when there is no drive or no path, so 0 in a record means "no drive letter". A path
// "C:/" gives 67. The cast to signed char makes the value the same whether or not plain char is
// signed.
int32_t letterOfDrive(void *drive) {
  const char *path = drivePathOf(drive);
  return path ? static_cast<int32_t>(static_cast<signed char>(path[0])) : 0;
}

bool hasPrefix(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// A text of at most `limit` bytes read with room for one more character, so that a text that
// did not fit shows as longer than the limit.
bool readLonger(const std::string &text, size_t limit) { return text.size() > limit; }

}  // namespace

// Makes the class on first use. When that fails the slot stays null, so the next call tries again;
// callers must test for null.
JSClassRef classOf(ClassId id) {
  if (!g_classes[id].cls) g_classes[id].cls = jscore_class_create(g_classes[id].definition);
  return g_classes[id].cls;
}

void releaseClass(ClassId id) { portal::releaseClass(g_classes[id].cls); }

// Reads the slot directly instead of calling classOf, so looking up a record does not create a
// class as a side effect.
template <typename T>
T *recordOf(JSContextRef ctx, JSValueRef value, ClassId id) {
  return commonjsi::privateOf<T>(ctx, value, g_classes[id].cls);
}
// The template's body is in this source file, so other sources can link only against the types
// instantiated here. A new kind of record needs a line of its own.
template DevicePrivate *recordOf<DevicePrivate>(JSContextRef, JSValueRef, ClassId);
template PartitionPrivate *recordOf<PartitionPrivate>(JSContextRef, JSValueRef, ClassId);
template DrivePrivate *recordOf<DrivePrivate>(JSContextRef, JSValueRef, ClassId);
template FileObjectPrivate *recordOf<FileObjectPrivate>(JSContextRef, JSValueRef, ClassId);
template TextStreamPrivate *recordOf<TextStreamPrivate>(JSContextRef, JSValueRef, ClassId);
template FolderPrivate *recordOf<FolderPrivate>(JSContextRef, JSValueRef, ClassId);
template FileListPrivate *recordOf<FileListPrivate>(JSContextRef, JSValueRef, ClassId);
template FolderListPrivate *recordOf<FolderListPrivate>(JSContextRef, JSValueRef, ClassId);

// The memory is zero-filled and the makers rely on it: fields they do not set, such as the stream
// of a text stream record, start as 0 or null. Null is a normal outcome that each maker has to
// handle.
void *newRecord(size_t size) {
  if (g_failRecords > 0) {
    --g_failRecords;
    return nullptr;
  }
  return MC_CALLOC(1, size);
}

// Also frees the texts made by copyText, and takes null, so a record whose text was never copied
// needs no test.
void freeRecord(void *record) {
  if (record) MC_FREE(record);
}

// Null stays null, so a null result has two meanings, no text given or a failed copy;
// vji_fileObjectes_new compares with its argument to tell them apart.
char *copyText(const char *text) { return text ? MC_STRDUP(text) : nullptr; }

// With a count of 2 the next two newRecord calls give null and the third allocates again. Zero or
// a negative count switches this off.
void failRecords(int count) { g_failRecords = count > 0 ? count : 0; }

// An object is made even without a record; its members then see a null DevicePrivate and give
// their failure values. The record only points to the item, and the finalizer does not free it.
JSObjectRef newDevice(JSContextRef ctx, DeviceItem *item) {
  JSClassRef cls = classOf(kDeviceObjectClass);
  if (!cls) return nullptr;
  auto *record = static_cast<DevicePrivate *>(newRecord(sizeof(DevicePrivate)));
  if (record) record->item = item;
  return jscore_object_make(ctx, cls, record);
}

// Used for the partitions a device reports. The partition's data is copied into the record once,
// here, so later changes on the device do not show in this object's bytes.
JSObjectRef newPartition(JSContextRef ctx, DeviceItem *item, int id) {
  JSClassRef cls = classOf(kPartitionClass);
  if (!cls) return nullptr;
  auto *record = static_cast<PartitionPrivate *>(newRecord(sizeof(PartitionPrivate)));
  if (record) {
    record->item = item;
    record->id = id;
    // The id goes in and the address of the partition's data comes back in the same cell. If the
    // request fails, or no item is given, the info bytes keep the zeros from newRecord.
    uintptr_t cell = static_cast<uintptr_t>(static_cast<intptr_t>(id));
    if (item && DeviceItem_ioctl(item, DEVICE_IOCTL_GET_PARTITION_INFO, &cell) == 0 && cell)
      std::memcpy(record->info.bytes, reinterpret_cast<const void *>(cell), kPartitionInfoSize);
  }
  return jscore_object_make(ctx, cls, record);
}

// ---- Arguments and results --------------------------------------------------------------

bool isText(JSContextRef ctx, JSValueRef value) { return value && jscore_value_is_string(ctx, value); }
bool isNumber(JSContextRef ctx, JSValueRef value) { return value && jscore_value_is_number(ctx, value); }

int32_t intOf(JSContextRef ctx, JSValueRef value) { return vodjs::intOf(ctx, value); }

// The size counts the terminator, as for a C buffer: with 32, at most 31 bytes are read and the
// rest is dropped silently. Callers that must not work on a shortened text use gbkArgWhole.
bool gbkArg(JSContextRef ctx, JSValueRef value, size_t size, std::string &out) {
  if (!isText(ctx, value) || size == 0) return false;
  out = vodjs::gbkText(ctx, value, size - 1);
  return true;
}

bool gbkArgWhole(JSContextRef ctx, JSValueRef value, size_t size, std::string &out) {
  if (!isText(ctx, value) || size == 0) return false;
  // Two bytes more than fits: a double-byte character is never cut in half, so a text that
  // does not fit always reads longer than the limit.
  out = vodjs::gbkText(ctx, value, size + 1);
  // With a size of 32 the limit is 31 and up to 33 bytes are read. A long text of double-byte
  // characters then yields 32 bytes, which is still over the limit, so it is refused. `out` is
  // filled even when the answer is false.
  return !readLonger(out, size - 1);
}

// The setting is read anew on each call, so a change takes effect with the next name. This getter
// reports success with 1, not 0; an absent setting counts as not UTF-8, which makes the callers
// use GBK.
bool charsetIsUtf8() {
  void *text = nullptr;
  return StorageManager_getValue2("Charset", &text) == 1 && text && strcasecmp(static_cast<const char *>(text), "UTF-8") == 0;
}

// Reads a name in the encoding set by "Charset" and refuses one that does not fit, since a
// shortened name could denote another file.
bool nameArg(JSContextRef ctx, JSValueRef value, size_t size, std::string &out) {
  if (!isText(ctx, value) || size == 0) return false;
  if (!charsetIsUtf8()) return gbkArgWhole(ctx, value, size, out);
  out = tavrix::textOf(ctx, value, size + 3);  // a UTF-8 character has up to 4 bytes
  // With a size of 32 up to 35 bytes are read. Leaving out a cut character costs at most 3 of
  // them, so a text that is too long still shows at least 32 bytes, over the limit of 31.
  return !readLonger(out, size - 1);
}

JSValueRef utf8Value(JSContextRef ctx, const char *text) { return jscore_value_make_string_utf8(ctx, text ? text : ""); }

// The counterpart of nameArg: both follow the same setting, so a name handed to the page and
// passed back keeps its bytes. Null becomes an empty string.
JSValueRef nameValue(JSContextRef ctx, const char *text) {
  return charsetIsUtf8() ? utf8Value(ctx, text) : jscore_value_make_string_gbk(ctx, text ? text : "");
}

// Accepts the forms in which a page may write a switch: the number 1, the boolean true and the
// text "1" give true; 0, false and "0" give false. Another kind of value, or none, is false. Only
// the first textBytes bytes of a text are looked at.
bool flagOf(JSContextRef ctx, JSValueRef value, size_t textBytes) {
  if (!value) return false;
  if (jscore_value_is_number(ctx, value)) return intOf(ctx, value) != 0;
  if (jscore_value_is_boolean(ctx, value)) return jscore_value_to_boolean(ctx, value);
  if (jscore_value_is_string(ctx, value)) return vodjs::decimalOf(vodjs::gbkText(ctx, value, textBytes)) != 0;
  return false;
}

}  // namespace devmgr

using namespace devmgr;

// ---- Shared functions ---------------------------------------------------------------------

extern "C" PathKind DevMgrFile_from(const char *path) {
  if (!path) {
    DEVMGR_LOG("[APP][JS_API]DevMgrFile_from unknown open type (no filename)\n");
    return PATH_KIND_UNKNOWN;
  }
  static const struct {
    const char *prefix;
    PathKind kind;
  } kPrefixes[] = {{"ui://", PATH_KIND_UI},
                   {"skin://", PATH_KIND_SKIN},
                   {"dvb://", PATH_KIND_DVB},
                   {"http://", PATH_KIND_HTTP},
                   {"file://", PATH_KIND_FILE}};
  // The prefixes are tried before the drive test, so a URL with a known scheme is settled here,
  // whatever its case.
  for (const auto &p : kPrefixes)
    if (hasPrefix(path, p.prefix)) return p.kind;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  // Accepts "C:/a" and "C:\a", even if "://" occurs later in the path. The order of the tests
  // matters: each character is read only after the one before it was found not to be the
  // terminator, so a short path is not read past its end. The cast is needed because isalpha is
  // undefined for negative char values.
  if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && separator(path[2]) && path[3] &&
      !separator(path[3]))
    return PATH_KIND_FILE;
  if (!std::strstr(path, "://")) return PATH_KIND_FILE;
  DEVMGR_LOG("[APP][JS_API]DevMgrFile_from(%s) unknown open type\n", path);
  return PATH_KIND_UNKNOWN;
}

extern "C" void *DevMgr_getDriveByLetter(int letter) {
  // Null is given both when there is no file manager and when the lookup fails. The letter goes in
  // and the drive's address comes back in the same cell, so the letter is a character code, as the
  // records store it.
  auto *manager = static_cast<FileManager *>(DeviceManager_getFileManager());
  if (!manager) return nullptr;
  intptr_t cell = letter;
  if (FileManager_ioctl(manager, FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER, &cell) != 0) return nullptr;
  return reinterpret_cast<void *>(cell);
}

// Writes the create or modify time of a path as text and answers 1, or answers 0 and leaves `out`
// untouched. The caller's buffer must hold 20 bytes, 19 characters and the terminator.
extern "C" int DevMgrFile_getTimeString(const char *path, int which, char *out) {
  // Other node requests are turned away, because the result is received in a single 32-bit cell.
  if (which != FILENODE_IOCTL_GET_CREATE_TIME && which != FILENODE_IOCTL_GET_MODIFY_TIME) {
    DEVMGR_LOG("error\n");
    return 0;
  }
  if (!path || !out) return 0;
  int32_t seconds = 0;
  if (tavrix_filenode_ioctl(path, which, &seconds) != 0) return 0;
  SDK_LOG("debug-commonjsi-level", 20, "fileName = %s, dataMode = %d, dateTime = %ld\n", path, which,
          static_cast<long>(seconds));
  // The node time is shifted back by the zone here and forward again by sdk_localtime, so the
  // fields printed are those of the stored time.
  const int64_t shifted = static_cast<int64_t>(seconds) - sdk_getTimeZone();
  const SdkTm *tm = sdk_localtime(&shifted);
  if (!tm) return 0;
  SDK_LOG("debug-commonjsi-level", 20,
          "tm = localtime(&tt_time): datatime = %ld, tt_time = %ld, tm:(%d, %d, %d, %d, %d, %d)\n",
          static_cast<long>(seconds), static_cast<long>(shifted), tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour,
          tm->tm_min, tm->tm_sec);
  // The widths in the format are minimums, not maximums, so the text is built in a larger local
  // buffer first. tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024/01.
  char text[80];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  // "2024/01/02 03:04:05" has exactly 19 characters. The limit keeps a longer result, such as one
  // with a five-digit year, from running over the caller's 20 bytes.
  const size_t length = std::min<size_t>(std::strlen(text), 19);
  std::memcpy(out, text, length);
  out[length] = '\0';
  SDK_LOG("debug-commonjsi-level", 20, "string = %s\n", out);
  return 1;
}

// Uses nothing but its arguments and a constant. That is what allows calls from other threads, so
// access to g_classes or to a record must not be added here.
extern "C" void DevMgr_postEvent(int code, int p2) {
  sdk_control_post_event_wrap(kPageEventType, static_cast<uintptr_t>(code),
                              static_cast<uintptr_t>(static_cast<intptr_t>(p2)));
}

// ---- Registration -------------------------------------------------------------------------

namespace {

// These pairs are handed over by address, so they are constants with static lifetime and not
// locals of the init functions.
const JSRealObjectCallbacks kDeviceManagerEntry = {vji_register_deviceManager, vji_unregister_deviceManager};
const JSRealObjectCallbacks kPartitionEntry = {vji_register_partition, vji_unregister_partition};
const JSRealObjectCallbacks kFileEntry = {vji_register_file, vji_unregister_file};
const JSRealObjectCallbacks kFileObjectEntry = {vji_register_fileObject, vji_unregister_fileObject};
const JSRealObjectCallbacks kFileSystemObjectEntry = {vji_register_fileSystemObject, vji_unregister_fileSystemObject};

// Answers 0 also when the name was refused; the failure is only logged, and the init functions
// pass the 0 on.
int registerEntry(const char *name, const JSRealObjectCallbacks *callbacks) {
  if (jscore_register_object(name, callbacks) != 0)
    DEVMGR_LOG("[JSPLUGIN][DEVICEMGR] '%s' not registered\n", name);
  return 0;
}

int unregisterEntry(const char *name) {
  jscore_unregister_object(name);
  return 0;
}

}  // namespace

extern "C" {

int vji_fileSystemObject_init(void) {
  registerEntry("FileSystemObject", &kFileSystemObjectEntry);
  DEVMGR_LOG("vji_fileSystemObject_init(), return OK.\n");
  return 0;
}
int vji_fileSystemObject_exit(void) { return unregisterEntry("FileSystemObject"); }
int vji_deviceManager_init(void) { return registerEntry("deviceManager", &kDeviceManagerEntry); }
int vji_deviceManager_exit(void) { return unregisterEntry("deviceManager"); }
int vji_partition_init(void) { return registerEntry("Partition", &kPartitionEntry); }
int vji_partition_exit(void) { return unregisterEntry("Partition"); }
int vji_file_init(void) { return registerEntry("File", &kFileEntry); }
int vji_file_exit(void) { return unregisterEntry("File"); }
int vji_fileObject_init(void) { return registerEntry("FileObject", &kFileObjectEntry); }
int vji_fileObject_exit(void) { return unregisterEntry("FileObject"); }

// The register callbacks differ only in the name the page sees and in the ClassId, which have to
// match each other.
int vji_register_deviceManager(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception) {
  return install(ctx, holder, "deviceManager", kDeviceManagerClass, exception);
}
int vji_register_partition(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception) {
  return install(ctx, holder, "Partition", kPartitionClass, exception);
}
int vji_register_file(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception) {
  return install(ctx, holder, "File", kFileClass, exception);
}
int vji_register_fileObject(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception) {
  return install(ctx, holder, "FileObject", kFileObjectClass, exception);
}
int vji_register_fileSystemObject(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception) {
  install(ctx, holder, "FileSystemObject", kFileSystemObjectClass, exception);
  DEVMGR_LOG("vji_register_fileSystemObject(), return OK.\n");
  return 0;
}

// The class of the device objects goes together with the manager's, since deviceManager is what
// hands those objects out and it has no entry of its own.
int vji_unregister_deviceManager(JSContextRef, int) {
  releaseClass(kDeviceObjectClass);
  releaseClass(kDeviceManagerClass);
  return 0;
}
// The slot is shared with newPartition, so it also serves the partitions that a device lists and
// not just the page global.
int vji_unregister_partition(JSContextRef, int) {
  releaseClass(kPartitionClass);
  return 0;
}
int vji_unregister_file(JSContextRef, int) {
  releaseClass(kFileClass);
  return 0;
}
int vji_unregister_fileObject(JSContextRef, int) {
  releaseClass(kFileObjectClass);
  return 0;
}
// Releases the classes that have no entry of their own, drives, folders and the two lists, along
// with FileSystemObject. The File and FileObject classes are left to their own unregister
// callbacks above.
int vji_unregister_fileSystemObject(JSContextRef, int) {
  releaseClass(kDriveClass);
  releaseClass(kFileObjectesClass);
  releaseClass(kFoldersClass);
  releaseClass(kFolderClass);
  releaseClass(kFileSystemObjectClass);
  return 0;
}

// ---- Makers of the drive, folder, file and stream objects ---------------------------------

JSObjectRef vji_drive_new(JSContextRef ctx, void *drive) {
  // A drive without a root path gets no object at all. The record keeps only the letter and not
  // the drive's address, so it holds no pointer that could outlive the drive.
  const char *path = drivePathOf(drive);
  if (!path || !path[0]) return nullptr;
  JSClassRef cls = classOf(kDriveClass);
  if (!cls) return nullptr;
  auto *record = static_cast<DrivePrivate *>(newRecord(sizeof(DrivePrivate)));
  if (record) record->letter = static_cast<int32_t>(static_cast<signed char>(path[0]));
  return jscore_object_make(ctx, cls, record);
}

// The path is copied, so the caller may free its own. Without a drive the letter is 0. A failed
// copy leaves a record with a null path, unlike in the two list makers below, which give up the
// record.
JSObjectRef vji_folder_new(JSContextRef ctx, void *drive, const char *path) {
  JSClassRef cls = classOf(kFolderClass);
  if (!cls) return nullptr;
  auto *record = static_cast<FolderPrivate *>(newRecord(sizeof(FolderPrivate)));
  if (record) {
    record->manager = DeviceManager_getFileManager();
    record->letter = letterOfDrive(drive);
    record->path = copyText(path);
    std::snprintf(record->sortName, sizeof record->sortName, "none");
  }
  return jscore_object_make(ctx, cls, record);
}

JSObjectRef vji_fileObject_new(JSContextRef ctx, void *drive, const char *path) {
  JSClassRef cls = classOf(kFileObjectClass);
  if (!cls) return nullptr;
  auto *record = static_cast<FileObjectPrivate *>(newRecord(sizeof(FileObjectPrivate)));
  if (record) {
    record->manager = DeviceManager_getFileManager();
    record->letter = letterOfDrive(drive);
    record->kind = DevMgrFile_from(path);
    // The kind alone is not enough: "C:/a.txt" is of the file kind too but has no prefix to take
    // off.
    const bool fileUrl = record->kind == PATH_KIND_FILE && path && hasPrefix(path, "file://");
    record->path = copyText(fileUrl ? path + 7 : path);
  }
  return jscore_object_make(ctx, cls, record);
}

// Makes a text stream object whose stored path is always a file path, with no stream open yet: the
// stream field is still 0 from the allocation.
JSObjectRef vji_file_new(JSContextRef ctx, const char *path) {
  JSClassRef cls = classOf(kFileClass);
  if (!cls) return nullptr;
  auto *record = static_cast<TextStreamPrivate *>(newRecord(sizeof(TextStreamPrivate)));
  if (record) {
    const char *text = path ? path : "";
    std::string stored;
    if (DevMgrFile_from(text) == PATH_KIND_FILE && hasPrefix(text, "file://"))
      stored = text + 7;
    else if (std::strstr(text, ":/"))
      stored = text;
    else
      stored = std::string("C:/") + text;
    record->path = copyText(stored.c_str());
    record->kind = PATH_KIND_FILE;
  }
  return jscore_object_make(ctx, cls, record);
}

// A list made here starts its walk (the directory, or the search batch's reader) at once.
JSObjectRef vji_fileObjectes_new(JSContextRef ctx, void *drive, const char *path, const char *filter, int finderId,
                                 int subResult) {
  JSClassRef cls = classOf(kFileObjectesClass);
  if (!cls) return nullptr;
  auto *record = static_cast<FileListPrivate *>(newRecord(sizeof(FileListPrivate)));
  if (record) {
    record->manager = DeviceManager_getFileManager();
    record->letter = letterOfDrive(drive);
    record->path = copyText(path);
    record->filter = copyText(filter);
    record->finderId = finderId;
    record->subResult = subResult;
    std::snprintf(record->sortName, sizeof record->sortName, "none");
    if (filter && !record->filter) {  // a failed copy: no record, rather than a list without its filter
      freeRecord(record->path);
      freeRecord(record);
      record = nullptr;
    } else if (!record->path) {
      freeRecord(record->filter);
      freeRecord(record);
      record = nullptr;
    } else {
      // Comes last, when the texts are copied and the other fields are set, since the walk works
      // on this record.
      startFileList(record);
    }
  }
  return jscore_object_make(ctx, cls, record);
}

// Works like the file list maker, without a filter. When there is no path, or its copy fails, the
// object is still made but has no record, and no walk is started.
JSObjectRef vji_folders_new(JSContextRef ctx, void *drive, const char *path, int finderId, int subResult) {
  JSClassRef cls = classOf(kFoldersClass);
  if (!cls) return nullptr;
  auto *record = static_cast<FolderListPrivate *>(newRecord(sizeof(FolderListPrivate)));
  if (record) {
    record->manager = DeviceManager_getFileManager();
    record->letter = letterOfDrive(drive);
    record->path = copyText(path);
    record->finderId = finderId;
    record->subResult = subResult;
    std::snprintf(record->sortName, sizeof record->sortName, "none");
    if (!record->path) {
      freeRecord(record);
      record = nullptr;
    } else {
      startFolderList(record);
    }
  }
  return jscore_object_make(ctx, cls, record);
}

}  // extern "C"

// ---- Class callbacks ----------------------------------------------------------------------

namespace {

// Detaches the record from the object before the caller frees it, so a later look at the object's
// private data finds null and not freed memory.
template <typename T>
T *takeRecord(JSObjectRef object) {
  auto *record = static_cast<T *>(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
  return record;
}

}  // namespace

void deviceManager_initialize(JSContextRef, JSObjectRef) {}
void deviceManager_finalize(JSObjectRef) {}
void FileSystemObject_initialize(JSContextRef, JSObjectRef) {}
void FileSystemObject_finalize(JSObjectRef) {}

void deviceObject_initialize(JSContextRef, JSObjectRef) {}
// Frees the record alone; the item it points to stays with the device manager.
void deviceObject_finalize(JSObjectRef object) { freeRecord(takeRecord<DevicePrivate>(object)); }

void Partition_initialize(JSContextRef, JSObjectRef) {}
void Partition_finalize(JSObjectRef object) { freeRecord(jscore_object_get_private(object)); }

void Drive_initialize(JSContextRef, JSObjectRef) {}
void Drive_finalize(JSObjectRef object) { freeRecord(jscore_object_get_private(object)); }

void FileObject_initialize(JSContextRef, JSObjectRef) {}
// The path is freed before the record, because its address is kept in the record. An object
// without a record has nothing to free.
void FileObject_finalize(JSObjectRef object) {
  if (auto *record = static_cast<FileObjectPrivate *>(jscore_object_get_private(object))) {
    freeRecord(record->path);
    freeRecord(record);
  }
}

void Folder_initialize(JSContextRef, JSObjectRef) {}
void Folder_finalize(JSObjectRef object) {
  if (auto *record = static_cast<FolderPrivate *>(jscore_object_get_private(object))) {
    // The searches' keys go before the record: a finder callback on its way finds none.
    FolderSearch_releaseAll(record);
    freeRecord(record->path);
    freeRecord(record);
  }
}

void File_initialize(JSContextRef, JSObjectRef) {}
void File_finalize(JSObjectRef object) {
  if (auto *record = static_cast<TextStreamPrivate *>(jscore_object_get_private(object))) {
    // A stream the page left open is closed (and written back) with its object.
    if (record->stream > 0) FileStream_close(record->stream);
    freeRecord(record->path);
    freeRecord(record);
  }
}

void FileObjectes_initialize(JSContextRef, JSObjectRef) {}
// Left to the counterpart of startFileList, since a list may still have a walk under way that a
// plain free of the record would not end.
void FileObjectes_finalize(JSObjectRef object) { finalizeFileList(object); }

void Folders_initialize(JSContextRef, JSObjectRef) {}
void Folders_finalize(JSObjectRef object) { finalizeFolderList(object); }

// The page global "FileSystemObject": the mounted drives, and files and folders by path
// (existence tests, create, copy, move, delete). Copies, moves and folder deletions go through
// the operations table; paths reach the disk only through the storage layer, which keeps them
// inside their drive's folder. Most members carry a capitalised twin that behaves the same.
// Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "file_manager.h"
#include "js_tables.h"

#include <strings.h>

#include <cstring>
#include <string>

using namespace devmgr;

namespace {

constexpr size_t kPathSize = 256, kFolderPathSize = 260, kCharsetSize = 128, kFlagBytes = 32;

FileManager *fileManager() { return static_cast<FileManager *>(DeviceManager_getFileManager()); }

JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }
JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }

// Argument `index` as a path of at least one character. A path that does not fit is refused:
// every path given here either changes files or makes an object that can.
bool pathAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t index, std::string &path,
            bool byCharset = false, size_t size = kPathSize) {
  if (index >= argc) return false;
  const bool read = byCharset ? nameArg(ctx, argv[index], size, path) : gbkArgWhole(ctx, argv[index], size, path);
  return read && !path.empty();
}

bool flagAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t index) {
  return index < argc && flagOf(ctx, argv[index], kFlagBytes);
}

// The result of a check and the operation it lets through: the check's code when it refuses,
// else 1 when the task was queued and 0 when the queue refused it.
int checkThen(int check, int (*operation)(const char *, const char *, int, int), const std::string &source,
              const std::string &destination, int overwrite) {
  if (check != FSOPS_CHECK_OK) return check;
  return operation(source.c_str(), destination.c_str(), overwrite, 1) == 0 ? 1 : 0;
}

// What a failed create answers: -1 when the path's first character names a drive, else 0.
int createFailure(const std::string &path) { return DevMgr_getDriveByLetter(static_cast<unsigned char>(path[0])) ? -1 : 0; }

}  // namespace

// The drive letter of a path a page gives: its first character when it is one character long
// or its second is ':', the first character after the slashes of a "file://" prefix, else 0.
int _getDriveNumber(const char *text, int length) {
  if (!text || length <= 0) return 0;
  if (length == 1 || text[1] == ':') return static_cast<signed char>(text[0]);
  if (length >= 7 && strncasecmp(text, "file://", 7) == 0) {
    const char *at = text + 7;
    while (*at == '/') ++at;
    return static_cast<signed char>(*at);
  }
  DEVMGR_LOG("[JSPLUGIN][DEVICEMGR][jsFileSystem][_getDriveNumber] failed.\n");
  return 0;
}

namespace {

void *driveOfPath(const std::string &path) {
  const int letter = _getDriveNumber(path.c_str(), static_cast<int>(path.size()));
  return letter > 0 ? DevMgr_getDriveByLetter(letter) : nullptr;
}

const char *driveName(void *drive) {
  intptr_t cell = 0;
  if (!drive || DiskDrive_ioctl(static_cast<DiskDrive *>(drive), DISKDRV_IOCTL_GET_VOLUME_NAME, &cell) != 0) return nullptr;
  return reinterpret_cast<const char *>(cell);
}

int createEmptyFile(const std::string &path) {
  if (tavrix_file_exist(path.c_str()) != 0) return -2;  // never truncates what is there
  McFile file = tavrix_file_open(path.c_str(), "wb");
  if (!file || file == MC_FILE_INVALID) return createFailure(path);
  tavrix_file_close(file);
  return 1;
}

int createFolder(const std::string &path) {
  if (tavrix_file_exist(path.c_str()) != 0) return -2;
  return tavrix_dir_create(path.c_str()) == 0 ? 1 : createFailure(path);
}

}  // namespace

namespace devmgr {
int createEmptyFileAt(const std::string &path) { return createEmptyFile(path); }
int createFolderAt(const std::string &path) { return createFolder(path); }
}  // namespace devmgr

// ---- Properties -------------------------------------------------------------------------

JSValueRef FileSystemObject_get_drives(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *exception) {
  FileManager *manager = fileManager();
  if (!manager) return jscore_value_make_undefined(ctx);
  intptr_t count = 0;
  FileManager_ioctl(manager, FILEMGR_IOCTL_GET_DRIVE_COUNT, &count);
  JSObjectRef list = jscore_object_make_array(ctx, 0, nullptr, exception);
  if (!list) return jscore_value_make_undefined(ctx);
  unsigned made = 0;
  for (intptr_t i = 0; i < count; ++i) {
    intptr_t cell = i;
    if (FileManager_ioctl(manager, FILEMGR_IOCTL_GET_DRIVE_BY_INDEX, &cell) != 0 || !cell) continue;
    if (JSObjectRef drive = vji_drive_new(ctx, reinterpret_cast<void *>(cell)))
      jscore_object_set_property_at_index(ctx, list, made++, drive, exception);
  }
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.get [FileSystemObject.drives.length = %d] Object\n", static_cast<int>(made));
  return list;
}

JSValueRef FileSystemObject_get_Drives(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {
  return FileSystemObject_get_drives(ctx, object, name, exception);
}

// The file manager knows the codes 0 (names are taken as UTF-8 when they are valid UTF-8) and
// 0x10000000 (always UTF-8), and uses them only for the pinyin search; any text sets 0.
bool FileSystemObject_set_charset(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  std::string text;
  FileManager *manager = fileManager();
  if (!manager || !gbkArg(ctx, value, kCharsetSize, text)) return false;
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.put [FileSystemObject.charset] %s \n", text.c_str());
  intptr_t code = 0;
  FileManager_ioctl(manager, FILEMGR_IOCTL_SET_NAME_CHARSET, &code);
  return true;
}

// ---- Methods ----------------------------------------------------------------------------

#define FSO_CALL(name)                                                                                  \
  JSValueRef FileSystemObject_call_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef function,      \
                                          [[maybe_unused]] JSObjectRef object,                            \
                                          [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], \
                                          [[maybe_unused]] JSValueRef *exception)
#define FSO_TWIN(Twin, name) \
  FSO_CALL(Twin) { return FileSystemObject_call_##name(ctx, function, object, argc, argv, exception); }
#define FSO_UNDEFINED(name) \
  FSO_CALL(name) { return jscore_value_make_undefined(ctx); }

FSO_CALL(createFile) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return number(ctx, 0);
  const int result = createEmptyFile(path);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.createFile(%s) = %d]\n", path.c_str(), result);
  return number(ctx, result);
}

FSO_CALL(getDrive) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return jscore_value_make_undefined(ctx);
  void *drive = driveOfPath(path);
  JSObjectRef made = drive ? vji_drive_new(ctx, drive) : nullptr;
  return made ? made : jscore_value_make_undefined(ctx);
}
FSO_TWIN(GetDrive, getDrive)

FSO_CALL(getDriveName) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return utf8Value(ctx, "");
  return utf8Value(ctx, driveName(driveOfPath(path)));
}
FSO_TWIN(GetDriveName, getDriveName)

FSO_CALL(driveExists) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return boolean(ctx, false);
  return boolean(ctx, driveOfPath(path) != nullptr);
}
FSO_TWIN(DriveExists, driveExists)

FSO_CALL(getFolder) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path, true, kFolderPathSize)) return jscore_value_make_null(ctx);
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (tavrix_file_exist(path.c_str()) != 2) return jscore_value_make_null(ctx);
  void *drive = driveOfPath(path);
  JSObjectRef folder = drive ? vji_folder_new(ctx, drive, path.c_str()) : nullptr;
  return folder ? folder : jscore_value_make_null(ctx);
}
FSO_TWIN(GetFolder, getFolder)

FSO_CALL(folderExists) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path, true, kFolderPathSize)) return boolean(ctx, false);
  return boolean(ctx, FileSystemOps_get(path.c_str())->_folderExists(path.c_str()) != 0);
}
FSO_TWIN(FolderExists, folderExists)

FSO_CALL(copyFolder) {
  std::string source, destination;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, source) || !pathAt(ctx, argc, argv, 1, destination))
    return number(ctx, 0);
  const FileSystemOps *ops = FileSystemOps_getForPaths(source.c_str(), destination.c_str());
  const int overwrite = flagAt(ctx, argc, argv, 2);
  const int result =
      checkThen(ops->_folderCopyCheck(source.c_str(), destination.c_str(), overwrite), ops->_folderCopy, source,
                destination, overwrite);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.copyFolder(%s, %s, %d) = %d]\n",
             source.c_str(), destination.c_str(), overwrite, result);
  return number(ctx, result);
}
FSO_TWIN(CopyFolder, copyFolder)

FSO_CALL(moveFolder) {
  std::string source, destination;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, source) || !pathAt(ctx, argc, argv, 1, destination))
    return number(ctx, 0);
  const FileSystemOps *ops = FileSystemOps_getForPaths(source.c_str(), destination.c_str());
  const int overwrite = flagAt(ctx, argc, argv, 2);
  const int result =
      checkThen(ops->_folderCopyCheck(source.c_str(), destination.c_str(), overwrite), ops->_folderMove, source,
                destination, overwrite);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.moveFolder(%s, %s, %d) = %d]\n",
             source.c_str(), destination.c_str(), overwrite, result);
  return number(ctx, result);
}
FSO_TWIN(MoveFolder, moveFolder)

FSO_CALL(deleteFolder) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return boolean(ctx, false);
  const FileSystemOps *ops = FileSystemOps_get(path.c_str());
  const bool queued = ops->_folderExists(path.c_str()) && ops->_folderDelete(path.c_str()) == 0;
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.deleteFolder(%s, %d) = %d]\n", path.c_str(),
             flagAt(ctx, argc, argv, 1) ? 1 : 0, queued ? 1 : 0);
  return boolean(ctx, queued);
}
FSO_TWIN(DeleteFolder, deleteFolder)

FSO_CALL(createFolder) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return number(ctx, -2);
  const int result = createFolder(path);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.createFolder(%s) = %d]\n", path.c_str(),
             result);
  return number(ctx, result);
}
FSO_TWIN(CreateFolder, createFolder)

FSO_UNDEFINED(GetParentFolderName)
FSO_UNDEFINED(getParentFolderName)
FSO_UNDEFINED(GetSpecialFolder)
FSO_UNDEFINED(getSpecialFolder)

FSO_CALL(getFile) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return number(ctx, 0);
  if (tavrix_file_exist(path.c_str()) != 1) return number(ctx, 0);
  void *drive = nullptr;
  if (path[0] != '/' && path[0] != '\\') {
    drive = driveOfPath(path);
    if (!drive) return number(ctx, 0);
  }
  JSObjectRef file = vji_fileObject_new(ctx, drive, path.c_str());
  return file ? file : number(ctx, 0);
}
FSO_TWIN(GetFile, getFile)

// Needs no file manager: the storage layer answers.
FSO_CALL(fileExists) {
  std::string path;
  if (!pathAt(ctx, argc, argv, 0, path)) return boolean(ctx, false);
  return boolean(ctx, FileSystemOps_get(path.c_str())->_fileExists(path.c_str()) != 0);
}
FSO_TWIN(FileExists, fileExists)

FSO_CALL(copyFile) {
  std::string source, destination;
  if (!pathAt(ctx, argc, argv, 0, source) || !pathAt(ctx, argc, argv, 1, destination)) return number(ctx, 0);
  const FileSystemOps *ops = FileSystemOps_getForPaths(source.c_str(), destination.c_str());
  const int overwrite = flagAt(ctx, argc, argv, 2);
  const int result = checkThen(ops->_fileCopyCheck(source.c_str(), destination.c_str(), overwrite), ops->_fileCopy,
                               source, destination, overwrite);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.copyFile(%s, %s, %d) = %d]\n",
             source.c_str(), destination.c_str(), overwrite, result);
  return number(ctx, result);
}
FSO_TWIN(CopyFile, copyFile)

FSO_CALL(moveFile) {
  std::string source, destination;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, source) || !pathAt(ctx, argc, argv, 1, destination))
    return number(ctx, 0);
  const FileSystemOps *ops = FileSystemOps_getForPaths(source.c_str(), destination.c_str());
  const int overwrite = flagAt(ctx, argc, argv, 2);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.moveFile(%s, %s, %d)],begin...\n",
             source.c_str(), destination.c_str(), overwrite);
  const int result = checkThen(ops->_fileCopyCheck(source.c_str(), destination.c_str(), overwrite), ops->_fileMove,
                               source, destination, overwrite);
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.moveFile(%s, %s, %d) = %d],return...\n",
             source.c_str(), destination.c_str(), overwrite, result);
  return number(ctx, result);
}
FSO_TWIN(MoveFile, moveFile)

FSO_CALL(deleteFile) {
  std::string path;
  if (!fileManager() || !pathAt(ctx, argc, argv, 0, path)) return boolean(ctx, false);
  const FileSystemOps *ops = FileSystemOps_get(path.c_str());
  const bool deleted = ops->_fileExists(path.c_str()) && ops->_fileDelete(path.c_str()) == 0;
  DEVMGR_LOG("JSDevMgrFileSystemObjectObject.InvokeMethod [FileSystemObject.deleteFile(%s, %d) = %d]\n", path.c_str(),
             flagAt(ctx, argc, argv, 1) ? 1 : 0, deleted ? 1 : 0);
  return boolean(ctx, deleted);
}
FSO_TWIN(DeleteFile, deleteFile)

FSO_UNDEFINED(CreateTextFile)
FSO_UNDEFINED(createTextFile)
FSO_UNDEFINED(GetFileName)
FSO_UNDEFINED(getFileName)
FSO_UNDEFINED(GetExtensionName)
FSO_UNDEFINED(getExtensionName)
FSO_UNDEFINED(BuildPath)
FSO_UNDEFINED(buildPath)
FSO_UNDEFINED(GetAbsolutePathName)
FSO_UNDEFINED(getAbsolutePathName)
FSO_UNDEFINED(GetBaseName)
FSO_UNDEFINED(getBaseName)
FSO_UNDEFINED(GetTempName)
FSO_UNDEFINED(getTempName)
FSO_UNDEFINED(OpenTextFile)
FSO_UNDEFINED(openTextFile)

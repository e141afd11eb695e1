// The "Folder" objects: one folder by path on a mounted drive. Its names, times and kind, its
// listings (in directory order or through the file sorter), renaming, copying, moving and
// deleting it, and creating and deleting entries in it. The searches below a folder are in
// folder_search.cpp. Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "configure.h"
#include "file_manager.h"
#include "file_sorter.h"
#include "js_tables.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace devmgr;

namespace {

constexpr size_t kNameSize = 256, kSortNameSize = 16, kExtensionMax = 63;
constexpr uint32_t kReadable = 0x400, kWritable = 0x200;
constexpr int kFolderKindRequest = 13;  // asked of the drive with {kind, value}

// Configured folders and the kind a folder below them has.
struct KindRow {
  int32_t item;
  int kind;
  const char *name;
};
constexpr KindRow kKindItems[] = {{244, 3, "ocweb"}, {245, 3, "fpob"}, {284, 1, "pvr"}, {286, 2, "time_shift"}};

constexpr const char *kSortNames[] = {"none", "createTime", "modifyTime", "bopomofo"};  // by sort type

bool isSeparator(char c) { return c == '/' || c == '\\'; }

JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }
JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }

void *driveOf(const FolderPrivate *folder) { return folder->letter > 0 ? DevMgr_getDriveByLetter(folder->letter) : nullptr; }

// "%s/%s" of the folder and a name; no second '/' after a path that ends with a separator.
std::string joined(const FolderPrivate *folder, const std::string &name) {
  std::string path = folder->path;
  if (path.empty() || !isSeparator(path.back())) path += '/';
  return path + name;
}

// The folder's kind: 3 below the ocweb or fpob folder, 1 below the pvr folder, 2 below the
// time-shift folder, else 0 ("below" is "the folder's path begins the configured one").
int kindOf(FolderPrivate *folder) {
  if (folder->folderKind != 0) return folder->folderKind;
  const char *configured[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    intptr_t text = 0;
    Configure_getValue(Configure_getApi(), kKindItems[i].item, &text);
    configured[i] = reinterpret_cast<const char *>(text);
  }
  DEVMGR_LOG("[FOLDER_PROP_type] folder.path = '%s' ocweb='%s' fpob='%s' pvr='%s' time_shift='%s'\n", folder->path,
             configured[0] ? configured[0] : "", configured[1] ? configured[1] : "", configured[2] ? configured[2] : "",
             configured[3] ? configured[3] : "");
  const size_t length = std::strlen(folder->path);
  int kind = 0;
  for (size_t i = 0; i < 4 && kind == 0; ++i)
    if (configured[i] && strncasecmp(configured[i], folder->path, length) == 0) kind = kKindItems[i].kind;
  folder->folderKind = kind;
  return kind;
}

// Folders, or files (with an extension filter, or none), in directory order or sorted, as
// objects of the folder's drive; null when the folder does not open.
JSValueRef listing(JSContextRef ctx, FolderPrivate *folder, bool folders, const char *extension, const char *what,
                   JSValueRef *exception) {
  McFileDir dir = tavrix_dir_open(folder->path);
  if (!dir) {
    DEVMGR_LOG("JSDevMgrFolderObject.get [Folder.%s = %s open failed] Object!!\n", what, folder->path);
    return nullptr;
  }
  std::vector<std::string> names;
  DirEntry entry{};
  while (tavrix_dir_read(dir, &entry) == 0) {
    entry.name[sizeof entry.name - 1] = '\0';
    if (!std::strcmp(entry.name, ".") || !std::strcmp(entry.name, "..")) continue;
    if ((entry.isDir != 0) != folders) continue;
    if (extension && std::strcmp(extension, ".all") != 0) {
      const size_t n = std::strlen(entry.name), e = std::strlen(extension);
      if (n < e || strcasecmp(entry.name + n - e, extension) != 0) continue;
    }
    names.emplace_back(entry.name);
  }
  if (folder->sortType != 0) {
    FileSorter *sorter = FileManager_create_sorter(folder->path);
    if (!sorter) {
      DEVMGR_LOG("JSDevMgrFolderObject.get [Folder.%s = %s create_sorter failed] Object!!\n", what, folder->path);
      tavrix_dir_close(dir);
      return nullptr;
    }
    for (const std::string &name : names) FileManager_sorter_addItem(sorter, name.c_str());
    FileManager_sorter_doSort(sorter, folder->sortType, 0);
    names.clear();
    for (const char *name = FileManager_sorter_getFirstFile(sorter); name; name = FileManager_sorter_getNextFile(sorter))
      names.emplace_back(name);
    FileManager_destroy_sorter(sorter);
  }
  JSObjectRef list = jscore_object_make_array(ctx, 0, nullptr, exception);
  void *drive = driveOf(folder);
  unsigned count = 0;
  for (const std::string &name : names) {
    const std::string path = std::string(folder->path) + "/" + name;
    JSObjectRef item = folders ? vji_folder_new(ctx, drive, path.c_str()) : vji_fileObject_new(ctx, drive, path.c_str());
    if (list && item) jscore_object_set_property_at_index(ctx, list, count++, item, exception);
  }
  tavrix_dir_close(dir);
  DEVMGR_LOG("JSDevMgrFolderObject.get [Folder.%s = %s] count = %u\n", what, folder->path, count);
  return list;
}

// A name argument (at least one character), refused when it does not fit.
bool nameAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], std::string &name) {
  return argc >= 1 && gbkArgWhole(ctx, argv[0], kNameSize, name) && !name.empty();
}

int checkThen(int check, int (*operation)(const char *, const char *, int, int), const char *source,
              const std::string &destination, int overwrite) {
  if (check != FSOPS_CHECK_OK) return check;
  return operation(source, destination.c_str(), overwrite, 1) == 0 ? 1 : 0;
}

}  // namespace

namespace devmgr {
FolderPrivate *folderOf(JSContextRef ctx, JSValueRef object) {
  FolderPrivate *folder = recordOf<FolderPrivate>(ctx, object, kFolderClass);
  return folder && folder->path ? folder : nullptr;
}
}  // namespace devmgr

// ---- Properties -------------------------------------------------------------------------

#define FOLDER_GET(name) \
  JSValueRef Folder_get_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef object, JSStringRef, [[maybe_unused]] JSValueRef *exception)
#define FOLDER_TWIN(Twin, name)                                                                          \
  JSValueRef Folder_get_##Twin(JSContextRef ctx, JSObjectRef object, JSStringRef property, JSValueRef *e) { \
    return Folder_get_##name(ctx, object, property, e);                                                 \
  }

FOLDER_GET(attributes) { return jscore_value_make_null(ctx); }
FOLDER_TWIN(Attributes, attributes)
FOLDER_TWIN(DateLastAccessed, attributes)
FOLDER_TWIN(dateLastAccessed, attributes)
FOLDER_TWIN(ShortName, attributes)
FOLDER_TWIN(shortName, attributes)
FOLDER_TWIN(ShortPath, attributes)
FOLDER_TWIN(shortPath, attributes)
FOLDER_TWIN(Type, attributes)
FOLDER_TWIN(type, attributes)

FOLDER_GET(dateCreated) {
  FolderPrivate *folder = folderOf(ctx, object);
  char text[32];
  if (!folder || !DevMgrFile_getTimeString(folder->path, FILENODE_IOCTL_GET_CREATE_TIME, text))
    return jscore_value_make_null(ctx);
  return utf8Value(ctx, text);
}
FOLDER_TWIN(DateCreated, dateCreated)

FOLDER_GET(dateLastModified) {
  FolderPrivate *folder = folderOf(ctx, object);
  char text[32];
  if (!folder || !DevMgrFile_getTimeString(folder->path, FILENODE_IOCTL_GET_MODIFY_TIME, text))
    return jscore_value_make_null(ctx);
  return utf8Value(ctx, text);
}
FOLDER_TWIN(DateLastModified, dateLastModified)

FOLDER_GET(drive) {
  FolderPrivate *folder = folderOf(ctx, object);
  const char *path = folder ? drivePathOf(driveOf(folder)) : nullptr;
  const char letter[2] = {path ? path[0] : '\0', '\0'};
  return utf8Value(ctx, letter);
}
FOLDER_TWIN(Drive, drive)

FOLDER_GET(fileObjects) {
  FolderPrivate *folder = folderOf(ctx, object);
  JSValueRef list = folder ? listing(ctx, folder, false, nullptr, "Files/fileObjects", exception) : nullptr;
  return list ? list : utf8Value(ctx, "");
}
FOLDER_TWIN(Files, fileObjects)

FOLDER_GET(isRootFolder) {
  FolderPrivate *folder = folderOf(ctx, object);
  const char *p = folder ? folder->path : "";
  return boolean(ctx, std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\0');
}
FOLDER_TWIN(IsRootFolder, isRootFolder)

FOLDER_GET(name) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return utf8Value(ctx, "");
  const std::string path = folder->path;
  size_t at = std::string::npos;
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (isSeparator(path[i])) at = i;
  return nameValue(ctx, (at == std::string::npos ? path : path.substr(at + 1)).c_str());
}
FOLDER_TWIN(Name, name)

FOLDER_GET(parentFolder) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return jscore_value_make_null(ctx);
  std::string path = folder->path;
  if (!path.empty() && isSeparator(path.back())) path.pop_back();
  const size_t at = path.find_last_of("/\\");
  void *drive = driveOf(folder);
  if (at == std::string::npos || !drive) return jscore_value_make_null(ctx);
  JSObjectRef parent = vji_folder_new(ctx, drive, path.substr(0, at).c_str());
  return parent ? parent : jscore_value_make_null(ctx);
}
FOLDER_TWIN(ParentFolder, parentFolder)

FOLDER_GET(path) {
  FolderPrivate *folder = folderOf(ctx, object);
  return nameValue(ctx, folder ? folder->path : "");
}
FOLDER_TWIN(Path, path)

// The drive is asked by the folder's kind; the storage drives do not answer, so it stays 0.
FOLDER_GET(size) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return number(ctx, 0);
  const int kind = kindOf(folder);
  intptr_t record[2] = {kind, 0};
  if (kind != 0 && driveOf(folder))
    DiskDrive_ioctl(static_cast<DiskDrive *>(driveOf(folder)), kFolderKindRequest, record);
  return number(ctx, kind != 0 ? static_cast<double>(record[1]) : 0);
}
FOLDER_TWIN(Size, size)
FOLDER_TWIN(isReset, size)

FOLDER_GET(subFolders) {
  FolderPrivate *folder = folderOf(ctx, object);
  JSValueRef list = folder ? listing(ctx, folder, true, nullptr, "subFolders", exception) : nullptr;
  return list ? list : jscore_value_make_null(ctx);
}
FOLDER_TWIN(SubFolders, subFolders)

FOLDER_GET(sortType) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return utf8Value(ctx, "");
  const std::string name(folder->sortName, strnlen(folder->sortName, sizeof folder->sortName));
  return utf8Value(ctx, name.c_str());
}

bool Folder_set_sortType(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string text;
  if (!folder || !gbkArg(ctx, value, kSortNameSize, text)) return false;
  std::memset(folder->sortName, 0, sizeof folder->sortName);
  std::memcpy(folder->sortName, text.data(), text.size());
  folder->sortType = 0;
  for (int type = 1; type < 4; ++type)
    if (strcasecmp(text.c_str(), kSortNames[type]) == 0) folder->sortType = type;
  return true;
}

FOLDER_GET(appType) {
  FolderPrivate *folder = folderOf(ctx, object);
  return number(ctx, folder ? kindOf(folder) : 0);
}

// ---- Methods ----------------------------------------------------------------------------

#define FOLDER_CALL(name)                                                                                \
  JSValueRef Folder_call_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef function, JSObjectRef object, \
                                [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[],   \
                                [[maybe_unused]] JSValueRef *exception)
#define FOLDER_CALL_TWIN(Twin, name) \
  FOLDER_CALL(Twin) { return Folder_call_##name(ctx, function, object, argc, argv, exception); }

FOLDER_CALL(rename) {
  DEVMGR_LOG("[jsplugin][folder] rename start\n");
  FolderPrivate *folder = folderOf(ctx, object);
  std::string name;
  if (!folder || !nameAt(ctx, argc, argv, name)) return boolean(ctx, false);
  std::string path = folder->path;
  if (!path.empty() && isSeparator(path.back())) path.pop_back();
  const size_t at = path.find_last_of("/\\");
  if (at == std::string::npos) return boolean(ctx, false);  // a drive root keeps its name
  const std::string renamed = path.substr(0, at + 1) + name;
  char *copy = copyText(renamed.c_str());
  const int result = copy ? tavrix_file_rename(folder->path, renamed.c_str()) : -1;
  DEVMGR_LOG("JSDevMgrFolderObject.InvokeMethod [Folder.rename(%s, %s) = %d]\n", folder->path, renamed.c_str(), result);
  if (result != 0) {
    freeRecord(copy);
    return boolean(ctx, false);
  }
  freeRecord(folder->path);
  folder->path = copy;
  return boolean(ctx, true);
}

FOLDER_CALL(copy) {
  DEVMGR_LOG("[jsplugin][folder] copy start\n");
  FolderPrivate *folder = folderOf(ctx, object);
  std::string destination;
  if (!folder || !nameAt(ctx, argc, argv, destination)) return number(ctx, 0);
  const FileSystemOps *ops = FileSystemOps_getForPaths(folder->path, destination.c_str());
  const int overwrite = argc >= 2 && flagOf(ctx, argv[1], 8);
  return number(ctx, checkThen(ops->_folderCopyCheck(folder->path, destination.c_str(), overwrite), ops->_folderCopy,
                               folder->path, destination, overwrite));
}
FOLDER_CALL_TWIN(Copy, copy)

FOLDER_CALL(move) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string destination;
  if (!folder || !nameAt(ctx, argc, argv, destination)) return number(ctx, 0);
  const FileSystemOps *ops = FileSystemOps_getForPaths(folder->path, destination.c_str());
  const int overwrite = argc >= 2 && flagOf(ctx, argv[1], 8);
  return number(ctx, checkThen(ops->_folderCopyCheck(folder->path, destination.c_str(), overwrite), ops->_folderMove,
                               folder->path, destination, overwrite));
}
FOLDER_CALL_TWIN(Move, move)

FOLDER_CALL(delete) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return boolean(ctx, false);
  if (argc == 1 && intOf(ctx, argv[0]) == 0) {
    int32_t attributes = 0;
    if (tavrix_filenode_ioctl(folder->path, FILENODE_IOCTL_GET_ATTRIBUTE, &attributes) == 0 &&
        (attributes & kReadable) && !(attributes & kWritable)) {
      DEVMGR_LOG("JSDevMgrFolderObject.InvokeMethod [Folder.delete(%s)] read only\n", folder->path);
      DevMgr_postEvent(FSOPS_EVENT_DELETE_FAILED, 2);
      return boolean(ctx, false);
    }
  }
  const FileSystemOps *ops = FileSystemOps_get(folder->path);
  return boolean(ctx, ops->_folderExists(folder->path) && ops->_folderDelete(folder->path) == 0);
}
FOLDER_CALL_TWIN(Delete, delete)

FOLDER_CALL(deleteAllSubFolders) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return boolean(ctx, false);
  const FileSystemOps *ops = FileSystemOps_get(folder->path);
  return boolean(ctx, ops->_folderExists(folder->path) && ops->_folderDeleteSubFolders(folder->path) == 0);
}

FOLDER_CALL(deleteAllSubFiles) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return boolean(ctx, false);
  const FileSystemOps *ops = FileSystemOps_get(folder->path);
  return boolean(ctx, ops->_folderExists(folder->path) && ops->_folderDeleteSubFiles(folder->path) == 0);
}

FOLDER_CALL(deleteSubFolder) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string name;
  if (!folder || !nameAt(ctx, argc, argv, name)) return boolean(ctx, false);
  const std::string path = joined(folder, name);
  const FileSystemOps *ops = FileSystemOps_get(path.c_str());
  return boolean(ctx, ops->_folderExists(path.c_str()) && ops->_folderDelete(path.c_str()) == 0);
}

FOLDER_CALL(addSubFolder) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string name;
  if (!folder || !nameAt(ctx, argc, argv, name)) return number(ctx, 0);
  return number(ctx, createFolderAt(joined(folder, name)));
}

FOLDER_CALL(deleteSubFile) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string name;
  if (!folder || !nameAt(ctx, argc, argv, name)) return boolean(ctx, false);
  const std::string path = joined(folder, name);
  const FileSystemOps *ops = FileSystemOps_get(path.c_str());
  if (!ops->_fileExists(path.c_str())) return boolean(ctx, false);
  const bool deleted = ops->_fileDelete(path.c_str()) == 0;
  DevMgr_postEvent(deleted ? FSOPS_EVENT_DELETED : FSOPS_EVENT_DELETE_FAILED, 2);
  return boolean(ctx, deleted);
}

FOLDER_CALL(addSubFile) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string name;
  if (!folder || !nameAt(ctx, argc, argv, name)) return number(ctx, 0);
  return number(ctx, createEmptyFileAt(joined(folder, name)));
}

FOLDER_CALL(getFilesByExtensionName) {
  FolderPrivate *folder = folderOf(ctx, object);
  std::string extension;
  if (!folder || argc < 1 || !gbkArg(ctx, argv[0], kNameSize, extension)) return jscore_value_make_null(ctx);
  if (extension.empty() || extension[0] != '.') extension = "." + extension;
  if (extension.size() > kExtensionMax) extension.resize(kExtensionMax);
  JSValueRef list = listing(ctx, folder, false, extension.c_str(), "getFilesByExtensionName", exception);
  return list ? list : jscore_value_make_null(ctx);
}

FOLDER_CALL(getSubFiles) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return jscore_value_make_null(ctx);
  std::string filter;
  const bool filtered = argc >= 1 && nameArg(ctx, argv[0], kNameSize, filter) && strcasecmp(filter.c_str(), "all") != 0;
  DEVMGR_LOG("JSFolderObject.getSubFiles [path = %s] charset:%s\n", folder->path, charsetIsUtf8() ? "UTF-8" : "GBK");
  JSObjectRef list = vji_fileObjectes_new(ctx, driveOf(folder), folder->path, filtered ? filter.c_str() : nullptr, 0, 0);
  return list ? list : jscore_value_make_null(ctx);
}

FOLDER_CALL(getSubFolders) {
  FolderPrivate *folder = folderOf(ctx, object);
  if (!folder) return jscore_value_make_null(ctx);
  JSObjectRef list = vji_folders_new(ctx, driveOf(folder), folder->path, 0, 0);
  return list ? list : jscore_value_make_null(ctx);
}

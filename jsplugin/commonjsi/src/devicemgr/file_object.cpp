// The "FileObject" objects: one file by path. Its name, extension, times, size and folder;
// renaming, copying, moving and deleting it; and `info`, the pixel size of a picture or the
// media player's description of any other file. Pictures are read through the kind-based file
// layer below, which picks the SDK's files (kinds 1, 2 and 4) or the file manager's (kind 6).
// Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "file_manager.h"
#include "image_manager.h"
#include "js_tables.h"
#include "sdk_file.h"
#include "vod_frontend.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace devmgr;

namespace {

// The limit passed on when path and name arguments are converted to text.
constexpr size_t kNameSize = 256;
// Attribute bits that delete tests to recognise a file that can be read but not written.
constexpr uint32_t kReadable = 0x400, kWritable = 0x200;
constexpr int kFirstRead = 8192;
// Pages never make the box hold more of one file than this (the cap of whole-file reads).
constexpr int64_t kPictureCap = 64 * 1024 * 1024;
constexpr int kPlayerInfoProperty = 37, kPlayerInfoSize = 1024;

// These three kinds go through the sdk_file calls; of the rest, only PATH_KIND_FILE is actually
// opened, by the file manager.
bool isSdkKind(PathKind kind) { return kind == PATH_KIND_UI || kind == PATH_KIND_SKIN || kind == PATH_KIND_FLASH; }

const char *layerName(PathKind kind) { return kind == PATH_KIND_FLASH ? "ffs" : "uvo"; }

}  // namespace

extern "C" {

// Returns a handle above 0 on success. state is written only in append mode, where it receives the
// position at the end of the file: state[0] the high word and state[1] the low one for the file
// manager, state[1] alone for the SDK kinds.
intptr_t DevMgrFile_open(PathKind kind, const char *path, const char *mode, int32_t state[2]) {
  const bool append = std::strchr(mode, 'a') != nullptr;
  if (isSdkKind(kind)) {
    const intptr_t file = sdk_file_open(path, mode);
    if (file && append) {
      // Origin 2 is the end of the file, so the following tell gives the size at which appending
      // starts.
      sdk_file_seek(file, 0, 2);
      state[1] = static_cast<int32_t>(sdk_file_tell(file));
    }
    DEVMGR_LOG("file.open() %s_file_open path:%s, mode:%s, fileid = %d\n", layerName(kind), path, mode,
               static_cast<int>(file));
    // The SDK reports failure as 0, which is turned into -1 here; callers test for a handle of 0
    // or less and so cover both layers.
    return file ? file : -1;
  }
  if (kind == PATH_KIND_FILE) {
    const McFile file = tavrix_file_open(path, mode);
    DEVMGR_LOG("file.open() tavrix_file_open path:%s, mode:%s, fileid = %d\n", path, mode, static_cast<int>(file));
    if (file <= 0 || !append) return file;
    // The file manager takes the seek offset as two words; both are 0, meaning exactly the end.
    const int32_t end[2] = {0, 0};
    tavrix_file_seek(file, end, FILE_SEEK_END);
    int32_t words[3] = {};
    if (tavrix_file_ioctl(file, FILE_GET_SIZE, words) == 0) {
      state[0] = words[1];
      state[1] = words[2];
    }
    return file;
  }
  if (kind == PATH_KIND_DVB || kind == PATH_KIND_HTTP)
    DEVMGR_LOG("file.open() path:%s mode:%s\n", path, mode);
  else
    DEVMGR_LOG("file.open() unknown open mode. path:%s mode:%s\n", path, mode);
  return -1;
}

int DevMgrFile_close(PathKind kind, intptr_t handle, int32_t state[2]) {
  // The position is invalidated first, so it reads -1 whatever the kind and whether or not closing
  // succeeds.
  state[0] = state[1] = -1;
  if (isSdkKind(kind)) {
    DEVMGR_LOG("file.close() %s_file_close file_id = %d\n", layerName(kind), static_cast<int>(handle));
    return sdk_file_close(handle);
  }
  if (kind == PATH_KIND_FILE) {
    DEVMGR_LOG("file.close() tavrix_file_close file_id = %d\n", static_cast<int>(handle));
    return tavrix_file_close(handle);
  }
  if (kind == PATH_KIND_DVB || kind == PATH_KIND_HTTP)
    DEVMGR_LOG("file.close() file_id:%d\n", static_cast<int>(handle));
  else
    DEVMGR_LOG("file.close() unknown mode. file_id:%d\n", static_cast<int>(handle));
  return -1;
}

// For the SDK kinds the size is found by seeking to the end and back to 0. That loses the current
// position, so it has to be asked for before reading, as pictureSize does. Failures and
// unsupported kinds give 0.
int DevMgrFile_getSize(PathKind kind, intptr_t handle, int32_t *) {
  if (isSdkKind(kind)) {
    sdk_file_seek(handle, 0, 2);
    const int64_t end = sdk_file_tell(handle);
    sdk_file_seek(handle, 0, 0);
    // The size is held to INT32_MAX so that it fits the int result.
    return end > 0 ? static_cast<int>(std::min<int64_t>(end, INT32_MAX)) : 0;
  }
  if (kind == PATH_KIND_FILE) {
    int32_t words[3] = {};
    if (tavrix_file_ioctl(handle, FILE_GET_SIZE, words) != 0) return 0;
    return words[2];
  }
  return 0;
}

// A failed read and an unsupported kind both come back as 0 bytes with end set, so a caller needs
// no separate error path. end means "fewer bytes than asked for": a file of exactly 8192 bytes
// read with length 8192 still gives end = 0, and the next read sets it.
int DevMgrFile_read(PathKind kind, intptr_t handle, void *buffer, int length, int *end, int32_t state[2]) {
  int count = 0;
  if (isSdkKind(kind)) {
    count = sdk_file_read(handle, buffer, length);
    // The running position is kept for the UI and skin kinds only; flash and file manager reads
    // leave state alone.
    if (count > 0 && kind != PATH_KIND_FLASH) state[1] += count;
    DEVMGR_LOG("file.read() %s_file_read file_id = %d, length = %d\n", layerName(kind), static_cast<int>(handle), count);
  } else if (kind == PATH_KIND_FILE) {
    count = tavrix_file_read(handle, buffer, length);
    DEVMGR_LOG("file.read() tavrix_file_read file_id = %d, length = %d\n", static_cast<int>(handle), count);
  }
  if (count < 0) count = 0;
  *end = count < length ? 1 : 0;
  return count;
}

// Each kind has its own test: UI and skin paths accept any nonzero answer from the search area,
// flash paths need exactly 2 from the base area, and file manager paths are tried by opening them
// for reading. Other kinds count as not existing.
int DevMgrFile_exists(PathKind kind, const char *path) {
  int exists = 0;
  if (kind == PATH_KIND_UI || kind == PATH_KIND_SKIN) {
    exists = uvo_file_exists(path, SDK_FILE_AREA_SEARCH) != 0;
    DEVMGR_LOG("file.exists() uvo_file_exists path:%s, exists = %d\n", path, exists);
  } else if (kind == PATH_KIND_FLASH) {
    exists = uvo_file_exists(path, SDK_FILE_AREA_BASE) == 2;
    DEVMGR_LOG("file.exists() ffs_file_exists path:%s, exists = %d\n", path, exists);
  } else if (kind == PATH_KIND_FILE) {
    const McFile file = tavrix_file_open(path, "rb");
    exists = file > 0;
    // The handle was opened just for the test and has to be closed again, or every check would
    // leak one.
    if (exists) tavrix_file_close(file);
    DEVMGR_LOG("file.exists() tavrix_file_exists path:%s, exists = %d\n", path, exists);
  }
  return exists;
}

}  // extern "C"

namespace {

JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }
JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }

// Objects made without a path are treated like foreign ones, so the members below can rely on
// file->path being set.
FileObjectPrivate *fileOf(JSContextRef ctx, JSObjectRef object) {
  FileObjectPrivate *file = recordOf<FileObjectPrivate>(ctx, object, kFileObjectClass);
  return file && file->path ? file : nullptr;
}

// The index of the path's last separator, or npos.
size_t lastSeparator(const std::string &path) { return path.find_last_of("/\\"); }

// The letter is stored from a signed char, so a first byte such as 0xC4 becomes -60 and is not
// looked up; 0, the value for an empty path, is not either.
void *driveOf(const FileObjectPrivate *file) { return file->letter > 0 ? DevMgr_getDriveByLetter(file->letter) : nullptr; }

// The picture's "width*height", found in as few of its bytes as the decoder needs: 8192 first,
// then twice what was read, up to the file's size. Empty when the bytes allowed do not tell;
// "notsupport" when the file does not open.
std::string pictureSize(const FileObjectPrivate *file) {
  int32_t state[2] = {0, 0};
  const intptr_t handle = DevMgrFile_open(file->kind, file->path, "rb", state);
  if (handle <= 0) return "notsupport";
  // This must come before the first read, because for the SDK kinds it moves the file position
  // back to the start.
  const int64_t size = DevMgrFile_getSize(file->kind, handle, state);
  if (size <= 0 || size > kPictureCap) {
    DevMgrFile_close(file->kind, handle, state);
    return size <= 0 ? "notsupport" : "";
  }
  // The whole size is allocated at once, so the buffer does not move while the image source keeps
  // working on it and later reads can append in place.
  std::vector<uint8_t> data(static_cast<size_t>(size));
  int end = 0;
  int count = DevMgrFile_read(file->kind, handle, data.data(), static_cast<int>(std::min<int64_t>(size, kFirstRead)), &end, state);
  ImageSource source = _image_source_create(data.data(), count, 0, 0);
  if (!source) {
    DevMgrFile_close(file->kind, handle, state);
    return "";
  }
  _image_source_set_data(source, data.data(), count, 0);
  ImageSourceInfo info{};
  bool found = _image_source_get_info(source, &info, 0) != 0;
  // Each round doubles the bytes held, limited to what is left. A file of 50000 bytes is tried
  // with 8192, 16384, 32768 and at last 50000 bytes, the final read being 50000 - 32768 = 17232.
  // The loop stops at the first size the decoder can tell.
  while (!found && count < size) {
    const int more = static_cast<int>(std::min<int64_t>(count, size - count));
    const int read = DevMgrFile_read(file->kind, handle, data.data() + count, more, &end, state);
    // Covers a file that yields fewer bytes than its reported size, and a first read that returned
    // nothing: count is then 0, so more is 0 as well and the loop would not end otherwise.
    if (read <= 0) break;
    count += read;
    // The source is told the new total, not just the added bytes. In this loop the last argument
    // becomes 1 once the buffer holds the complete file.
    _image_source_set_data(source, data.data(), count, count >= size ? 1 : 0);
    found = _image_source_get_info(source, &info, 0) != 0;
  }
  // The file can be closed before the source is destroyed, since the source works from the memory
  // buffer; that buffer lives until the function returns.
  DevMgrFile_close(file->kind, handle, state);
  _image_source_destroy(source);
  DEVMGR_LOG("[APP][JS_API]FileObject.info read %d of %lld bytes\n", count, static_cast<long long>(size));
  if (!found) return "";
  // Two ints of at most 11 characters, the '*' and the terminator need 24 bytes, so 32 is enough.
  char text[32];
  std::snprintf(text, sizeof text, "%d*%d", info.width, info.height);
  return text;
}

// The media player's description (property 37) of a file it opens; "notsupport" otherwise.
std::string playerInfo(const FileObjectPrivate *file) {
  // The player takes a URL, so the plain path gets the file scheme in front.
  const std::string url = std::string("file://") + file->path;
  MPlayerInstance *player = vodfe_open(url.c_str(), 0, 256, nullptr, nullptr);
  if (!player) return "notsupport";
  // The buffer starts zeroed, so a property call that writes nothing gives an empty text; the last
  // byte is forced to zero in case the text fills the buffer.
  char text[kPlayerInfoSize] = {};
  vodfe_get_property(player, kPlayerInfoProperty, text);
  text[sizeof text - 1] = '\0';
  // text is a local copy of the description, so the player can be closed before it is returned.
  vodfe_close(player);
  return text;
}

}  // namespace

// Takes exactly one path. Any other argument count, or a path that does not convert within the
// limit, still gives an object, but one whose members answer with their empty, null, 0 or false
// results.
JSObjectRef FileObject_callAsConstructor(JSContextRef ctx, JSObjectRef, size_t argc, const JSValueRef argv[],
                                         JSValueRef *) {
  std::string path;
  // The two-object form names no path any class of the family keeps: an object with no path.
  if (argc != 1 || !gbkArg(ctx, argv[0], kNameSize, path)) return vji_fileObject_new(ctx, nullptr, nullptr);
  JSObjectRef object = vji_fileObject_new(ctx, nullptr, path.c_str());
  // The object is made without a drive, so the letter is taken from the first character of the
  // path; drive and parentFolder look the drive up through it.
  if (auto *file = static_cast<FileObjectPrivate *>(jscore_object_get_private(object)))
    file->letter = static_cast<int32_t>(static_cast<signed char>(path.empty() ? 0 : path[0]));
  return object;
}

// ---- Properties -------------------------------------------------------------------------

#define FILE_GET(name) \
  JSValueRef FileObject_get_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef object, JSStringRef, JSValueRef *)
// Gives a property a second, capitalised spelling that forwards to the first one, so both share
// one implementation. The lower-case getter must be defined before it.
#define FILE_TWIN(Twin, name)                                                                       \
  JSValueRef FileObject_get_##Twin(JSContextRef ctx, JSObjectRef object, JSStringRef p, JSValueRef *e) { \
    return FileObject_get_##name(ctx, object, p, e);                                                 \
  }
// For properties a page may read but which carry no value here: the answer is null, not undefined.
#define FILE_NULL(name) \
  FILE_GET(name) { return jscore_value_make_null(ctx); }

FILE_NULL(Attributes)
FILE_NULL(attributes)
FILE_NULL(DateLastAccessed)
FILE_NULL(dateLastAccessed)
FILE_NULL(ShortName)
FILE_NULL(shortName)
FILE_NULL(ShortPath)
FILE_NULL(shortPath)
FILE_NULL(Type)
FILE_NULL(type)
FILE_NULL(openStatus)

FILE_GET(dateCreated) {
  FileObjectPrivate *file = fileOf(ctx, object);
  // Starts empty, so an object without a path answers "" instead of null.
  char text[32] = "";
  if (file) DevMgrFile_getTimeString(file->path, 4, text);
  return utf8Value(ctx, text);
}
FILE_TWIN(DateCreated, dateCreated)

FILE_GET(dateLastModified) {
  FileObjectPrivate *file = fileOf(ctx, object);
  char text[32] = "";
  if (file) DevMgrFile_getTimeString(file->path, 5, text);
  return utf8Value(ctx, text);
}
FILE_TWIN(DateLastModified, dateLastModified)

FILE_GET(drive) {
  FileObjectPrivate *file = fileOf(ctx, object);
  const char *root = file ? drivePathOf(driveOf(file)) : nullptr;
  // The letter comes from the drive's own root path, not from the file's path, and is cut to its
  // first character.
  const std::string letter = root && root[0] ? std::string(1, root[0]) : std::string();
  DEVMGR_LOG("JSDevMgrFileObjectObject.get [Drive.drive = %s(%s)] Object\n", letter.c_str(), file ? file->path : "");
  return utf8Value(ctx, letter.c_str());
}
FILE_TWIN(Drive, drive)

FILE_GET(name) {
  FileObjectPrivate *file = fileOf(ctx, object);
  if (!file) return utf8Value(ctx, "");
  const std::string path = file->path;
  const size_t at = lastSeparator(path);
  if (charsetIsUtf8()) {
    std::string dump;
    // Two hex digits, a space and the terminator fill the four bytes exactly. The unsigned char in
    // the loop keeps bytes from 0x80 up from printing as long negative values.
    char hex[4];
    for (unsigned char c : path) std::snprintf(hex, sizeof hex, "%02x ", c), dump += hex;
    DEVMGR_LOG("FileObject.name = %s\n", dump.c_str());
  }
  // "D:/a/b.txt" has its last separator at 4, so the name starts at 5: "b.txt". A path without a
  // separator is its own name, and one that ends in a separator gives an empty name.
  return nameValue(ctx, (at == std::string::npos ? path : path.substr(at + 1)).c_str());
}
FILE_TWIN(Name, name)

FILE_GET(parentFolder) {
  FileObjectPrivate *file = fileOf(ctx, object);
  if (!file) return jscore_value_make_null(ctx);
  const std::string path = file->path;
  const size_t at = lastSeparator(path);
  void *drive = driveOf(file);
  // The separator itself is dropped, so "D:/a/b.txt" gives the folder "D:/a" and "D:/b.txt" gives
  // "D:". A separator at index 0 would leave an empty folder path, so that case answers null, as
  // does a file with no known drive.
  if (!drive || at == std::string::npos || at == 0) return jscore_value_make_null(ctx);
  JSObjectRef folder = vji_folder_new(ctx, drive, path.substr(0, at).c_str());
  return folder ? folder : jscore_value_make_null(ctx);
}
FILE_TWIN(ParentFolder, parentFolder)

FILE_GET(path) {
  FileObjectPrivate *file = fileOf(ctx, object);
  // The search starts at the second character, so a path needs a separator beyond its first byte:
  // "D:/x" is returned, "x" and "/x" give "". Testing path[0] first keeps path + 1 inside the
  // string.
  if (!file || !file->path[0] || !std::strpbrk(file->path + 1, "/\\")) return utf8Value(ctx, "");
  return nameValue(ctx, file->path);
}
FILE_TWIN(Path, path)

FILE_GET(size) {
  FileObjectPrivate *file = fileOf(ctx, object);
  if (!file) return number(ctx, 0);
  const McFile handle = tavrix_file_open(file->path, "rb");
  if (handle <= 0) return number(ctx, 0);
  int32_t words[3] = {};
  const int result = tavrix_file_ioctl(handle, FILE_GET_SIZE, words);
  // The handle is closed before the result is examined, so a failed size query does not leak it.
  tavrix_file_close(handle);
  if (result != 0) return number(ctx, 0);
  // The words arrive signed; reading them as unsigned keeps a low word of 0x80000000 or more from
  // being subtracted. For 5 GiB, high is 1 and low is 1073741824, which gives 4294967296 +
  // 1073741824 = 5368709120.
  const uint32_t high = static_cast<uint32_t>(words[1]), low = static_cast<uint32_t>(words[2]);
  DEVMGR_LOG("JSDevMgrFileObjectObject.get [FileObject.size(porting), hi:%x, low:%x]\n", high, low);
  return number(ctx, static_cast<double>(high) * 4294967296.0 + static_cast<double>(low));
}
FILE_TWIN(Size, size)

FILE_GET(extensionName) {
  FileObjectPrivate *file = fileOf(ctx, object);
  if (!file) return utf8Value(ctx, "");
  const std::string path = file->path;
  const size_t dot = path.rfind('.'), at = lastSeparator(path);
  // A dot before the last separator belongs to a folder, so "D:/a.b/c" has no extension. The dot
  // is part of the result: "x.tar.gz" gives ".gz".
  if (dot == std::string::npos || (at != std::string::npos && dot < at)) return utf8Value(ctx, "");
  return nameValue(ctx, path.substr(dot).c_str());
}

// ---- Methods ----------------------------------------------------------------------------

#define FILE_CALL(name)                                                                                    \
  JSValueRef FileObject_call_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef function, [[maybe_unused]] JSObjectRef object, \
                                    [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[],   \
                                    [[maybe_unused]] JSValueRef *exception)
// Passes the call on unchanged, including argc and exception, so both spellings behave alike.
#define FILE_CALL_TWIN(Twin, name) \
  FILE_CALL(Twin) { return FileObject_call_##name(ctx, function, object, argc, argv, exception); }

namespace {

// Reads the first argument as text that must convert whole and must not be empty; rename, copy and
// move all refuse to start without it.
bool textAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], std::string &text) {
  return argc >= 1 && gbkArgWhole(ctx, argv[0], kNameSize, text) && !text.empty();
}

// The number goes straight to the page: 1 when the operation worked, 0 when it failed or an
// argument was missing, and otherwise the code with which the check turned it down.
int copyOrMove(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], bool move) {
  FileObjectPrivate *file = fileOf(ctx, object);
  std::string destination;
  if (!file || !textAt(ctx, argc, argv, destination)) return 0;
  const int overwrite = argc >= 2 && flagOf(ctx, argv[1], 8);
  DEVMGR_LOG("JSDevMgrFileObjectObject.InvokeMethod [Folder.%s(%s, %s, %d)]\n", move ? "move" : "copy", file->path,
             destination.c_str(), overwrite);
  // Both paths take part in choosing the operations, since source and destination may need
  // different handling. The check runs before anything is written, and a move goes through the
  // same check as a copy.
  const FileSystemOps *ops = FileSystemOps_getForPaths(file->path, destination.c_str());
  const int check = ops->_fileCopyCheck(file->path, destination.c_str(), overwrite);
  if (check != FSOPS_CHECK_OK) return check;
  const auto operation = move ? ops->_fileMove : ops->_fileCopy;
  return operation(file->path, destination.c_str(), overwrite, 1) == 0 ? 1 : 0;
}

}  // namespace

FILE_CALL(rename) {
  FileObjectPrivate *file = fileOf(ctx, object);
  std::string name;
  if (!file || !textAt(ctx, argc, argv, name)) return boolean(ctx, false);
  const std::string path = file->path;
  const size_t at = lastSeparator(path);
  // The new name replaces only what follows the last separator, so the file stays in its folder:
  // "D:/a/old.txt" with "new.txt" becomes "D:/a/new.txt".
  const std::string renamed = (at == std::string::npos ? std::string() : path.substr(0, at + 1)) + name;
  // The new path is allocated before the file is touched. If that fails nothing is renamed, and
  // once the rename has succeeded no step is left that could fail and leave the record with the
  // old path.
  char *copy = copyText(renamed.c_str());
  const int result = copy ? tavrix_file_rename(file->path, renamed.c_str()) : -1;
  DEVMGR_LOG("JSDevMgrFileObjectObject.InvokeMethod [FileObject.rename(%s, %s) = %d]\n", file->path, renamed.c_str(), result);
  if (result != 0) {
    freeRecord(copy);
    return boolean(ctx, false);
  }
  // The old path is released only now, as the rename and the log line above still read it.
  freeRecord(file->path);
  file->path = copy;
  return boolean(ctx, true);
}

FILE_CALL(copy) { return number(ctx, copyOrMove(ctx, object, argc, argv, false)); }
FILE_CALL_TWIN(Copy, copy)
FILE_CALL(move) { return number(ctx, copyOrMove(ctx, object, argc, argv, true)); }
FILE_CALL_TWIN(Move, move)

FILE_CALL(delete) {
  FileObjectPrivate *file = fileOf(ctx, object);
  if (!file) return boolean(ctx, false);
  // The read-only test applies only when the page passes a single argument equal to 0. Attributes
  // of 0x400 then refuse the deletion, while 0x600 lets it go on; if the attributes cannot be
  // read, it goes on too.
  if (argc == 1 && intOf(ctx, argv[0]) == 0) {
    int32_t attributes = 0;
    if (tavrix_filenode_ioctl(file->path, FILENODE_IOCTL_GET_ATTRIBUTE, &attributes) == 0 && (attributes & kReadable) &&
        !(attributes & kWritable)) {
      DEVMGR_LOG("JSDevMgrFileObjectObject.InvokeMethod [FileObject.delete(%s) = %d] read only\n", file->path, 0);
      DevMgr_postEvent(FSOPS_EVENT_DELETE_FAILED, 2);
      return boolean(ctx, false);
    }
  }
  // The existence test comes first, so a missing file counts as a failed deletion. The object
  // keeps its path either way, and the outcome is also posted as an event.
  const bool deleted = FileSystemOps_get(file->path)->_fileExists(file->path) && tavrix_file_delete(file->path) == 0;
  DevMgr_postEvent(deleted ? FSOPS_EVENT_DELETED : FSOPS_EVENT_DELETE_FAILED, 2);
  DEVMGR_LOG("JSDevMgrFileObjectObject.InvokeMethod [FileObject.delete(%s) = %d]\n", file->path, deleted ? 1 : 0);
  return boolean(ctx, deleted);
}
FILE_CALL_TWIN(Delete, delete)

FILE_CALL(openAsTextStream) { return jscore_value_make_null(ctx); }
FILE_CALL_TWIN(OpenAsTextStream, openAsTextStream)

FILE_CALL(info) {
  FileObjectPrivate *file = fileOf(ctx, object);
  if (!file) return utf8Value(ctx, "");
  // The last dot of the whole path is taken. If it lies in a folder name, as in "D:/a.b/c", the
  // text is ".b/c", which matches no picture type, so the file goes to the player like one with no
  // dot.
  const char *dot = std::strrchr(file->path, '.');
  const char *extension = dot ? dot : "";
  DEVMGR_LOG("[APP][JS_API]JSDevMgrFileObjectObject.InvokeMethod [FileObject.info filename = %s]\n", extension);
  // The comparison ignores case, so ".JPG" is a picture too. The type is judged by extension
  // alone; the content is not looked at until pictureSize reads it.
  static const char *const kPictures[] = {".jpg", ".gif", ".bmp", ".png"};
  const bool picture =
      std::any_of(std::begin(kPictures), std::end(kPictures), [&](const char *e) { return strcasecmp(extension, e) == 0; });
  const std::string result = picture ? pictureSize(file) : playerInfo(file);
  DEVMGR_LOG("[APP][JS_API]JSDevMgrFileObject.InvokeMethod [file.info = %s]\n", result.c_str());
  return nameValue(ctx, result.c_str());
}

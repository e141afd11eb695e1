// The file lists ("FileObjectes") and folder lists ("Folders"): a cursor over the files or
// sub-folders of one folder, walking the folder itself, a sorted copy of its names made by the
// file sorter once a page sets sortType, or one batch of a folder search's results. The walk
// and the drive and reader callbacks are the ones the makers in devicemgr_frame.cpp start.
// Members run on the middleware thread; the callbacks come from the file manager.
#include "devicemgr/devicemgr_internal.h"

#include "file_finder.h"
#include "file_manager.h"
#include "file_sorter.h"
#include "js_tables.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

using namespace devmgr;

extern "C" {

// The next entry of `type` (0 files, 1 folders) from an open folder, files passing the
// filter; "." and ".." are never entries. end is set when none is left.
void DevMgrDir_readNext(void *dir, DirEntry *entry, int type, int *end, const char *filter) {
  // Clearing the record first leaves a caller that reaches the end with an empty name instead of
  // the previous entry's.
  std::memset(entry, 0, sizeof *entry);
  if (!dir) {
    *end = 1;
    return;
  }
  // Candidates are read into a local, so skipped entries do not show up in the caller's record; it
  // is filled only by an entry that passed every test.
  DirEntry read{};
  while (tavrix_dir_read(static_cast<McFileDir>(dir), &read) == 0) {
    // The name is cut at the array's last byte because the comparisons and the filter below all
    // need a terminated string.
    read.name[sizeof read.name - 1] = '\0';
    if (!std::strcmp(read.name, ".") || !std::strcmp(read.name, "..")) continue;
    // Any nonzero isDir counts as 1, so it can be compared with type directly.
    if ((read.isDir ? 1 : 0) != type) continue;
    if (type == 0 && !DevMgrDir_passes(read.name, filter)) continue;
    *entry = read;
    *end = 0;
    return;
  }
  *end = 1;
}

// The number of entries of `type` in the whole folder, whatever the walk's position; the slot
// holds a freshly opened folder afterwards (null when it no longer opens).
int DevMgrDir_countEntries(void **dirSlot, DirEntry *entry, const char *path, int type, const char *filter) {
  std::memset(entry, 0, sizeof *entry);
  // A null slot counts as 0 and is not opened here, which is why FileObjectes_get_length opens the
  // folder before it calls.
  if (!*dirSlot) return 0;
  // The handle may stand partway through the folder, and counting on from there would miss the
  // entries already read. It is therefore closed and replaced by a fresh one.
  tavrix_dir_close(static_cast<McFileDir>(*dirSlot));
  *dirSlot = tavrix_dir_open(path);
  DEVMGR_LOG("filesLength hdir = 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(*dirSlot)));
  int count = 0, end = 0;
  for (;;) {
    // If the folder did not open again, the null handle makes the first read report the end and
    // the count is 0.
    DevMgrDir_readNext(*dirSlot, entry, type, &end, filter);
    if (end) break;
    ++count;
  }
  // Counting has used this handle up. Opening once more puts the walk before the first entry, and
  // the caller has to read that entry itself, as the record is cleared too.
  if (*dirSlot) tavrix_dir_close(static_cast<McFileDir>(*dirSlot));
  *dirSlot = tavrix_dir_open(path);
  std::memset(entry, 0, sizeof *entry);
  return count;
}

// A name passes a filter "ext|ext..." when it ends with '.' and one of the extensions, compared
// without regard to case; no filter passes every name.
int DevMgrDir_passes(const char *name, const char *filter) {
  if (!filter || !filter[0]) return 1;
  const size_t n = std::strlen(name);
  const char *start = filter;
  for (;;) {
    // With the filter "wma|mp3" and the name "song.MP3" (n = 8), the first round has e = 3:
    // name[4] is '.', but "MP3" is not "wma". The second round compares the same tail with "mp3"
    // and passes.
    const char *bar = std::strchr(start, '|');
    const size_t e = bar ? static_cast<size_t>(bar - start) : std::strlen(start);
    // n > e keeps the index n - e - 1 from going below zero, so a bare "mp3" fails while ".mp3"
    // passes. e > 0 skips empty parts such as the middle of "a||b". An extension may itself hold a
    // dot: "tar.gz" matches "x.tar.gz".
    if (e > 0 && n > e && name[n - e - 1] == '.' && strncasecmp(name + n - e, start, e) == 0) return 1;
    if (!bar) return 0;
    start = bar + 1;
  }
}

}  // extern "C"

namespace {

// Limits for the sortType text a page passes in; setSortType hands them to the argument
// conversion.
constexpr size_t kFileSortNameSize = 64, kFolderSortNameSize = 16;

// The templates below serve both list records; this flag picks the callbacks, the class and the
// filter at compile time.
template <typename List>
constexpr bool kIsFileList = std::is_same_v<List, FileListPrivate>;

// The same 0 and 1 that DevMgrDir_readNext takes as its type; the search reader calls get it as
// well.
template <typename List>
constexpr int kTypeOf = kIsFileList<List> ? 0 : 1;

// Folder records have no filter member, so the access must sit behind if constexpr; an ordinary
// condition would not compile for them.
template <typename List>
const char *filterOf(const List *list) {
  if constexpr (kIsFileList<List>)
    return list->filter;
  else
    return nullptr;
}

// Nulling the handle makes a second call harmless, so the end of a walk, a removed drive, sorting
// and finalizing can each call this without checking who closed it first.
template <typename List>
void closeWalk(List *list) {
  if (list->dir) tavrix_dir_close(static_cast<McFileDir>(list->dir));
  list->dir = nullptr;
}

// Moves the walk one entry on. The folder is closed as soon as the end is met, so an exhausted
// list holds no open handle; the drive registration is left in place. A null dir simply reads as
// the end.
template <typename List>
void readNext(List *list) {
  int end = 0;
  DevMgrDir_readNext(list->dir, &list->entry, kTypeOf<List>, &end, filterOf(list));
  list->atEnd = end ? 1 : 0;
  if (end) closeWalk(list);
}

// An id of 0 means "not registered", and resetting to it lets restartWalk and the length getter
// see that a new registration is due.
template <typename List>
void endRegistration(List *list) {
  if (list->registration) FileManager_unregisterHandle(list, list->registration);
  list->registration = 0;
}

// Runs when the file manager reports on the registered drive. The record itself stays alive, since
// the script object still owns it; it merely reads as ended until moveFirst or length opens the
// folder again.
template <typename List>
void driveGone(void *handle, int) {
  auto *list = static_cast<List *>(handle);
  endRegistration(list);
  closeWalk(list);
  list->atEnd = 1;
}

// Hands the reader back when the file manager asks with kind 1; other kinds, and a list that has
// no reader now, are ignored. readerName came from that reader, so it is dropped with it, and the
// list then answers atEnd with true.
template <typename List>
void readerWanted(void *owner, int kind, int) {
  auto *list = static_cast<List *>(owner);
  if (kind != 1 || !list->reader) return;
  FileManager_finder_giveBackSubResultReader(list->finderId, list->subResult, kTypeOf<List>,
                                             static_cast<FinderResultReader *>(list->reader));
  list->reader = nullptr;
  list->readerName = nullptr;
}

// sortedName was handed out by the sorter and is not freed separately, so it must be cleared
// together with it.
template <typename List>
void destroySorter(List *list) {
  if (list->sorter) FileManager_destroy_sorter(static_cast<FileSorter *>(list->sorter));
  list->sorter = nullptr;
  list->sortedName = nullptr;
}

// Declared ahead because restartWalk needs it, while its body needs the callbacks defined further
// down.
template <typename List>
void registerWalk(List *list);

// Opens the folder again and reads its first entry; the drive registration is renewed when a
// removed drive had ended it.
template <typename List>
void restartWalk(List *list) {
  // If the folder no longer opens, no registration is made and readNext turns the null handle into
  // the end of the list.
  closeWalk(list);
  list->dir = tavrix_dir_open(list->path);
  if (list->dir && !list->registration) registerWalk(list);
  readNext(list);
}

}  // namespace

extern "C" {
// Plain functions with C linkage around the templates, one pair for each list type, since the
// record arrives as an untyped pointer and must be cast back to the right type.
void vji_fileObjectes_driveCallback(void *record, int registerId) { driveGone<FileListPrivate>(record, registerId); }
void vji_folders_driveCallback(void *record, int registerId) { driveGone<FolderListPrivate>(record, registerId); }
void vji_fileObjectes_readerCallback(void *record, int kind, int unused) {
  readerWanted<FileListPrivate>(record, kind, unused);
}
void vji_folders_readerCallback(void *record, int kind, int unused) {
  readerWanted<FolderListPrivate>(record, kind, unused);
}
}

namespace {

template <typename List>
void registerWalk(List *list) {
  StorageHandleCallback callback;
  if constexpr (kIsFileList<List>)
    callback = vji_fileObjectes_driveCallback;
  else
    callback = vji_folders_driveCallback;
  // The first byte of the path names the drive to watch. It goes through unsigned char so that a
  // byte of 0x80 or more is not passed as a negative number.
  const int id = FileManager_registerHandle(list, callback, static_cast<unsigned char>(list->path[0]));
  // Zero and negative results are both stored as 0, the value that endRegistration and restartWalk
  // take for "none".
  list->registration = id > 0 ? id : 0;
}

template <typename List>
void startList(List *list) {
  // Set first, so that each early return below leaves a list that reads as ended.
  list->atEnd = 1;
  if (!list->path) return;
  // A nonzero finderId selects reader mode. The list then opens no folder and makes no drive
  // registration; its names come from the reader, whose callback can ask for it back at any later
  // time.
  if (list->finderId != 0) {
    FinderReaderCallback callback;
    if constexpr (kIsFileList<List>)
      callback = vji_fileObjectes_readerCallback;
    else
      callback = vji_folders_readerCallback;
    list->reader = FileManager_finder_obtainSubResultReader(list->finderId, list->subResult, kTypeOf<List>, callback, list);
    list->readerName = list->reader
                           ? const_cast<char *>(FileManager_reader_firstResult(static_cast<FinderResultReader *>(list->reader)))
                           : nullptr;
    return;
  }
  list->dir = tavrix_dir_open(list->path);
  if (!list->dir) {
    DEVMGR_LOG("[APP][JS_API]ERROR!!tavrix_dir_open failed\n");
    return;
  }
  // The registration comes before the first read, which may close the folder at once when nothing
  // in it matches.
  registerWalk(list);
  readNext(list);
  DEVMGR_LOG("me->openhandle = 0x%x,flag = %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(list->dir)),
             list->atEnd);
}

// Gives null for a foreign object and for a record with no path alike, so the members below may
// use list->path without a check.
template <typename List>
List *listOf(JSContextRef ctx, JSObjectRef object) {
  List *list = recordOf<List>(ctx, object, kIsFileList<List> ? kFileObjectesClass : kFoldersClass);
  return list && list->path ? list : nullptr;
}

// The name under the cursor: a full path in reader mode, a name in the folder otherwise.
template <typename List>
const char *currentName(const List *list) {
  // The order of these tests matters: reader mode wins over sorting, and atEnd describes the
  // folder walk alone. Null is what the atEnd members take for the end.
  if (list->finderId != 0) return list->readerName;
  if (list->sortType != 0) return list->sortedName;
  return list->atEnd ? nullptr : list->entry.name;
}

template <typename List>
std::string currentPath(const List *list) {
  const char *name = currentName(list);
  if (!name || !name[0]) return {};
  if (list->finderId != 0) return name;
  std::string path = list->path;
  // A separator is added only where the folder path lacks one: "D:/" and "a.mp3" give "D:/a.mp3",
  // and "D:\music" gives "D:\music/a.mp3".
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path + name;
}

// Each mode has its own way back to the start. A walk must open its folder again, so it also picks
// up changes on disk, while a sorter or reader goes over the names it already holds.
template <typename List>
bool moveFirst(List *list) {
  if (list->finderId != 0) {
    list->readerName =
        list->reader ? const_cast<char *>(FileManager_reader_firstResult(static_cast<FinderResultReader *>(list->reader)))
                     : nullptr;
  } else if (list->sortType != 0) {
    list->sortedName =
        list->sorter ? const_cast<char *>(FileManager_sorter_getFirstFile(static_cast<FileSorter *>(list->sorter))) : nullptr;
  } else {
    restartWalk(list);
  }
  return true;
}

// The result is true even at or past the end; a page has to ask atEnd to know when to stop. A
// finished walk stays finished here, since just moveFirst and length open the folder again.
template <typename List>
bool moveNext(List *list) {
  if (list->finderId != 0) {
    list->readerName =
        list->reader ? const_cast<char *>(FileManager_reader_nextResult(static_cast<FinderResultReader *>(list->reader)))
                     : nullptr;
  } else if (list->sortType != 0) {
    list->sortedName =
        list->sorter ? const_cast<char *>(FileManager_sorter_getNextFile(static_cast<FileSorter *>(list->sorter))) : nullptr;
  } else if (!list->atEnd) {
    readNext(list);
  }
  return true;
}

// Exact, case-sensitive matches; any other text gives 0, which turns sorting off.
int sortTypeOf(const std::string &name) {
  if (name == "createTime") return 1;
  if (name == "modifyTime") return 2;
  if (name == "bopomofo") return 3;
  return 0;
}

// Only a missing list gives false. A value that is not text, a search result list and a text that
// does not convert within its limit all leave the order as it was and return true.
template <typename List>
bool setSortType(JSContextRef ctx, JSObjectRef object, JSValueRef value) {
  List *list = listOf<List>(ctx, object);
  if (!list) return false;
  if (!isText(ctx, value) || list->finderId != 0) return true;
  std::string name;
  if (!gbkArg(ctx, value, kIsFileList<List> ? kFileSortNameSize : kFolderSortNameSize, name)) return true;
  const int type = sortTypeOf(name);
  if (type == 0) {
    destroySorter(list);
    list->sortType = 0;
    std::snprintf(list->sortName, sizeof list->sortName, "none");
    return true;
  }
  // A sorted list works from names held by the sorter, so the open folder and the drive
  // registration are given up before the old sorter is replaced.
  closeWalk(list);
  list->atEnd = 1;  // the closed walk reports its end once sorting stops, until moveFirst
  endRegistration(list);
  destroySorter(list);
  std::snprintf(list->sortName, sizeof list->sortName, "%s", name.c_str());
  list->sortType = type;
  auto *sorter = FileManager_create_sorter(list->path);
  if (!sorter) {
    // Without a sorter the list falls back to the unsorted mode; the walk was closed above, so it
    // reads as ended until moveFirst.
    list->sortType = 0;
    std::snprintf(list->sortName, sizeof list->sortName, "none");
    return true;
  }
  // A separate handle is used for collecting the names, so list->dir stays closed.
  McFileDir dir = tavrix_dir_open(list->path);
  if (!dir) {
    FileManager_destroy_sorter(sorter);
    return true;
  }
  list->sorter = sorter;
  DirEntry entry{};
  int end = 0;
  for (;;) {
    // The walk's own type and filter apply, so the sorted list offers the same kind of entries as
    // the unsorted one.
    DevMgrDir_readNext(dir, &entry, kTypeOf<List>, &end, filterOf(list));
    if (end) break;
    FileManager_sorter_addItem(sorter, entry.name);
  }
  tavrix_dir_close(dir);
  // Sorting has to wait until the last name is in, and the cursor is set to the first name only
  // afterwards.
  FileManager_sorter_doSort(sorter, type, 0);
  list->sortedName = const_cast<char *>(FileManager_sorter_getFirstFile(sorter));
  return true;
}

template <typename List>
void finalizeList(JSObjectRef object) {
  auto *list = static_cast<List *>(jscore_object_get_private(object));
  if (!list) return;
  // The object loses its record before anything is released, so it cannot lead to a half-freed
  // list.
  jscore_object_set_private(object, nullptr);
  // The file manager holds the list's address for both callbacks. The registration must end and
  // the reader go back before the record is freed, or a callback could reach freed memory.
  endRegistration(list);
  closeWalk(list);
  destroySorter(list);
  if (list->reader)
    FileManager_finder_giveBackSubResultReader(list->finderId, list->subResult, kTypeOf<List>,
                                               static_cast<FinderResultReader *>(list->reader));
  freeRecord(list->path);
  if constexpr (kIsFileList<List>) freeRecord(list->filter);
  freeRecord(list);
}

JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }

}  // namespace

namespace devmgr {
// Ordinary functions over the templates, so that code outside this file can start and finalize
// lists without seeing the template bodies.
void startFileList(FileListPrivate *list) { startList(list); }
void startFolderList(FolderListPrivate *list) { startList(list); }
void finalizeFileList(JSObjectRef object) { finalizeList<FileListPrivate>(object); }
void finalizeFolderList(JSObjectRef object) { finalizeList<FolderListPrivate>(object); }
}  // namespace devmgr

#define LIST_CALL(Class, name)                                                                          \
  JSValueRef Class##_call_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef function, JSObjectRef object, \
                                 [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[],  \
                                 [[maybe_unused]] JSValueRef *exception)

// ---- File lists ---------------------------------------------------------------------------

JSValueRef FileObjectes_get_sortType(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  FileListPrivate *list = listOf<FileListPrivate>(ctx, object);
  if (!list) return jscore_value_make_null(ctx);
  // The length is bounded by the array, so the text is cut correctly even if no terminator were
  // found in it.
  return utf8Value(ctx, std::string(list->sortName, strnlen(list->sortName, sizeof list->sortName)).c_str());
}

bool FileObjectes_set_sortType(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return setSortType<FileListPrivate>(ctx, object, value);
}

// Asking for the length has a side effect: the unsorted walk starts over at its first entry. A
// sorted list keeps its place, as its cursor is sortedName. Search results answer 0 without being
// counted.
JSValueRef FileObjectes_get_length(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  FileListPrivate *list = listOf<FileListPrivate>(ctx, object);
  if (!list) return jscore_value_make_undefined(ctx);
  if (list->finderId != 0) return jscore_value_make_number(ctx, 0);
  // A walk that ended (or never opened) counts from a fresh open of the folder.
  if (!list->dir) list->dir = tavrix_dir_open(list->path);
  const int count = DevMgrDir_countEntries(&list->dir, &list->entry, list->path, 0, list->filter);
  // A removed drive or a change of sortType may have ended the registration, so a folder that is
  // open again is watched again.
  if (list->dir && !list->registration) registerWalk(list);
  readNext(list);
  DEVMGR_LOG("FileObjectes.length me->openhandle = 0x%x,flag = %d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(list->dir)), list->atEnd);
  return jscore_value_make_number(ctx, count);
}

LIST_CALL(FileObjectes, moveFirst) {
  FileListPrivate *list = listOf<FileListPrivate>(ctx, object);
  if (!list) return boolean(ctx, false);
  moveFirst(list);
  DEVMGR_LOG("FileObjectes.moveFirst me->openhandle = 0x%x,flag = %d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(list->dir)), list->atEnd);
  return boolean(ctx, true);
}

LIST_CALL(FileObjectes, moveNext) {
  FileListPrivate *list = listOf<FileListPrivate>(ctx, object);
  return boolean(ctx, list && moveNext(list));
}

// True when there is no current name in whichever mode is active; an object without a usable list
// answers false.
LIST_CALL(FileObjectes, atEnd) {
  FileListPrivate *list = listOf<FileListPrivate>(ctx, object);
  return boolean(ctx, list && currentName(list) == nullptr);
}

LIST_CALL(FileObjectes, getFile) {
  FileListPrivate *list = listOf<FileListPrivate>(ctx, object);
  const std::string path = list ? currentPath(list) : std::string();
  if (path.empty()) return jscore_value_make_undefined(ctx);
  JSObjectRef file = vji_fileObject_new(ctx, DevMgr_getDriveByLetter(list->letter), path.c_str());
  return file ? file : jscore_value_make_undefined(ctx);
}

// ---- Folder lists -------------------------------------------------------------------------

JSValueRef Folders_get_sortType(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  FolderListPrivate *list = listOf<FolderListPrivate>(ctx, object);
  if (!list) return jscore_value_make_null(ctx);
  return utf8Value(ctx, std::string(list->sortName, strnlen(list->sortName, sizeof list->sortName)).c_str());
}

bool Folders_set_sortType(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return setSortType<FolderListPrivate>(ctx, object, value);
}

LIST_CALL(Folders, moveFirst) {
  FolderListPrivate *list = listOf<FolderListPrivate>(ctx, object);
  if (!list) return boolean(ctx, false);
  moveFirst(list);
  DEVMGR_LOG("Folders.moveFirst me->openhandle = 0x%x,flag = %d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(list->dir)), list->atEnd);
  DEVMGR_LOG("JSDevMgrFoldersObject.InvokeMethod [Folder.moveFirst() handle = 0x%x]\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(list->dir)));
  return boolean(ctx, true);
}

// The name is fetched only for the log; the answer is true even when the step ran past the last
// folder.
LIST_CALL(Folders, moveNext) {
  FolderListPrivate *list = listOf<FolderListPrivate>(ctx, object);
  if (!list) return boolean(ctx, false);
  moveNext(list);
  const char *name = currentName(list);
  DEVMGR_LOG("JSDevMgrFoldersObject.InvokeMethod [Folder.moveNext() %s]\n", name ? name : "");
  return boolean(ctx, true);
}

LIST_CALL(Folders, atEnd) {
  FolderListPrivate *list = listOf<FolderListPrivate>(ctx, object);
  const bool end = list && currentName(list) == nullptr;
  DEVMGR_LOG("JSDevMgrFoldersObject.InvokeMethod [FolderObject.atEnd()] bool =%d\n", end ? 1 : 0);
  return boolean(ctx, end);
}

LIST_CALL(Folders, getFolder) {
  FolderListPrivate *list = listOf<FolderListPrivate>(ctx, object);
  const std::string path = list ? currentPath(list) : std::string();
  if (path.empty()) return jscore_value_make_null(ctx);
  DEVMGR_LOG("===Folders.getFolder(%s);\n", path.c_str());
  JSObjectRef folder = vji_folder_new(ctx, DevMgr_getDriveByLetter(list->letter), path.c_str());
  return folder ? folder : jscore_value_make_null(ctx);
}

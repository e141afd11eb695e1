// The file and directory interface on drives: names are resolved against the current drive
// or the storage paths, checked (no "..", no unknown drive, no link out of the drive's folder)
// and handed to the storage layer. The file manager's records are read under its lock into a
// view; every storage call runs after the lock is released.
#include "file_internal.h"

#include "sdk_print.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

using fmpath::View;

namespace {

// Handles from outside pass this test before they reach the storage layer. Both 0, the failure
// answer of the open functions here, and MC_FILE_INVALID count as no handle, so callers need not
// know which of the two a failed open produced.
bool validHandle(McFile file) { return file != 0 && file != MC_FILE_INVALID; }

using fmpath::onCurrentDrive;

// Logs a name that failed the path check. Callers return their own failure value afterwards,
// before any storage call is made with that name.
void refused(const char *what, const std::string &name) {
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE]%s: %s refused\n", what, name.c_str());
}

// Disk lookup: 0 absent, 1 file, 2 directory; names compared without case.
int findDiskFile(std::string path) {
  // "C:/movies/" and "C:/movies" must give the same answer, so one trailing slash goes. A lone "/"
  // stays, since removing it would leave an empty path.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string dirname = path, filename = path;
  // "C:/movies/a.ts" splits at index 9 into folder "C:/movies" and entry "a.ts". A path such as
  // "C:" has no slash to split at and keeps its whole text in both strings.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash >= 1) {
    dirname = path.substr(0, slash);
    filename = path.substr(slash + 1);
  }
  McFileDir dir = tavrix_storage_dir_open(dirname.c_str());
  STORAGE_LOG(7, "filemanager_find_disk_file: tavrix_dir_open([%s]) = %x, dirname=[%s], filename=[%s]\n",
              dirname.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(dir)), dirname.c_str(),
              filename.c_str());
  if (!dir) return 0;
  int answer = 0;
  // An unsplit path such as "C:" has no parent listing to search, so the successful open above
  // already proves that it is a directory.
  if (fmpath::equalNoCase(dirname, filename)) {
    answer = 2;
  } else {
    StorageDirEntry entry{};
    // The parent is scanned entry by entry because the match ignores case: "A.TS" on disk answers
    // for "a.ts". The loop ends at the first match or when the read returns non-zero, which leaves
    // the answer at 0 for absent.
    while (tavrix_storage_dir_read(dir, &entry) == 0) {
      if (strcasecmp(entry.name, filename.c_str()) == 0) {
        answer = entry.isDir ? 2 : 1;
        break;
      }
    }
  }
  tavrix_storage_dir_close(dir);
  return answer;
}

// The no-drive branch of exist, open and delete: whether the name may act directly.
bool directWithoutDrives(const char *name, const char *rootedMessage) {
  // The empty test comes before name[1] is looked at, so a one-character or empty name is never
  // read past its terminator. "movies/a.ts" is accepted here because its second character is not a
  // colon.
  if (fmpath::isRooted(name) || name[0] == '\0' || name[1] != ':') {
    FM_BREAK(rootedMessage, name);
    return true;
  }
  // Here the second character is a colon. "C:/a.ts" is accepted as a full drive path, while
  // "C:a.ts" and "1:/a.ts" are turned down for lack of a separator or a letter.
  if (!fmpath::isDrivePath(name)) return false;
  FM_BREAK("[RAZEVA][FILEMANAGER]no any drive, open file direct: %s.\n", name);
  return true;
}

// The same for exist and delete, with their messages.
bool directWithoutDrives(const char *name) {
  FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready. filename:%s\n", name);
  return directWithoutDrives(name, "[RAZEVA][FILEMANAGER]filename:%s maybe used 'file:////'.\n");
}

bool stripPrefix(std::string &name, const char *prefix) {
  const size_t n = std::strlen(prefix);
  if (strncasecmp(name.c_str(), prefix, n) != 0) return false;
  name.erase(0, n);
  return true;
}

// Makes the missing folders before the last component of `path` (a drive component stays).
bool makeParents(const std::string &path) {
  // For "C:/a/b/c.ts" the slash at 2 ends the drive and is skipped, the slashes at 4 and 6 yield
  // "C:/a" and "C:/a/b", and then no slash is left. The last component is therefore not created as
  // a folder.
  size_t at = 0;
  bool first = true;
  while (true) {
    const size_t slash = path.find('/', at);
    if (slash == std::string::npos) return true;
    const std::string prefix = path.substr(0, slash);
    const bool drive = first && slash == 2 && prefix[1] == ':';
    first = false;
    at = slash + 1;
    // A leading slash gives an empty prefix, which names nothing that could be created.
    if (drive || prefix.empty()) continue;
    // An open that succeeds is the existence test; the handle must be closed again at once, or
    // each call would leak one per existing level.
    if (McFileDir dir = tavrix_storage_dir_open(prefix.c_str())) {
      tavrix_storage_dir_close(dir);
      continue;
    }
    // This goes through the public call, so each prefix is resolved and checked again. Folders
    // already made stay in place when a later one fails.
    if (tavrix_dir_create(prefix.c_str()) != 0) {
      FM_BREAK("[RAZEVA][FILEMANAGER]create dir = %s fail!!!!------\n", prefix.c_str());
      return false;
    }
  }
}

// FileManager_openFile: a rooted name opens under the video save path ("h" in the mode) or
// the extra storage path; "h" is a routing hint and leaves the mode.
McFile openFile(const View &view, const std::string &name, const char *mode) {
  std::string path, reduced;
  if (!fmpath::openPath(view, name, mode, path, reduced)) return 0;
  // The check must precede makeParents, otherwise a refused name could still leave new folders on
  // the drive.
  if (!fmpath::acceptable(view, path)) {
    refused("open", path);
    return 0;
  }
  // Any mode with an "r", "r+" included, expects an existing file, so no folders are made for it.
  // "wb" or "ab" creates missing parents first.
  const bool reads = reduced.find('r') != std::string::npos || reduced.find('R') != std::string::npos;
  if (!reads && !makeParents(path)) return 0;
  return tavrix_storage_file_open(path.c_str(), reduced.c_str());
}

// Common body of tavrix_file_open and tavrix_file_open2. It tries the resolved path first where
// the view allows it, and falls back to the name as given only for rooted names or when no drive
// is installed.
McFile openName(const char *name, const char *mode, bool bothSchemes) {
  const size_t length = name ? std::strlen(name) : 0;
  // The null test must stay ahead of the character tests. A name ending in a separator denotes a
  // folder and a leading space is rejected, so neither reaches the storage layer.
  if (!name || !length || name[0] == ' ' || !mode || fmpath::isSeparator(name[length - 1])) {
    FM_BREAK("[RAZEVA][FILEMANAGER]filename error:%s.\n", name ? name : "(null)");
    return 0;
  }
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]Disk file manager is not inited!!! filename:%s\n", name);
    return 0;
  }
  // The view is a copy, so the decisions below stay consistent with each other even if a drive
  // comes or goes meanwhile.
  const View view = fmpath::viewOf(m);
  // The fallback passes name and mode exactly as received: no scheme prefix is stripped and an "h"
  // in the mode stays. It still has to pass the path check.
  auto direct = [&]() -> McFile {
    if (!fmpath::acceptable(view, name)) {
      refused("open", name);
      return 0;
    }
    return tavrix_storage_file_open(name, mode);
  };
  if (view.driveCount == 0) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready filename:%s\n", name);
    if (!directWithoutDrives(name, "[RAZEVA][FILEMANAGER]video or ocweb storage info miss..filename:%s maybe used "
                                   "'file:////'.\n"))
      return 0;
    return direct();
  }
  const bool rooted = fmpath::isRooted(name);
  // Rooted names take this route only when slots 0 and 2 are both set; other names take it
  // regardless of the slots.
  if (!rooted || (view.slotSet[0] && view.slotSet[2])) {
    std::string stripped = name;
    if (!bothSchemes || !stripPrefix(stripped, "file:///")) stripPrefix(stripped, "file://");
    const McFile file = openFile(view, stripped, mode);
    // For a name that is not rooted this result is final, even a failed one. A rooted name that
    // failed may still be meant literally and gets a second try below.
    if (validHandle(file) || !rooted) return file;
    FM_BREAK("[RAZEVA][FILEMANAGER]separated. filename:%s maybe used 'file:////'.\n", name);
  } else {
    FM_BREAK("[RAZEVA][FILEMANAGER]video or ocweb storage info miss..filename:%s maybe used 'file:////'.\n", name);
  }
  return direct();
}

}  // namespace

// Works directly on the storage layer, without resolving or checking the path, so callers must
// pass one that has already been accepted. The result becomes 1 as soon as one folder is made and
// stays 0 when all that were tried exist.
int FileManager_createFullDir(const std::string &path) {
  int result = 0;
  // Opening tells whether the folder exists; only a failed open leads to a creation. False means
  // that the creation failed and ends the walk with -1, leaving the folders made before it.
  auto ensure = [&result](const std::string &prefix) {
    if (McFileDir dir = tavrix_storage_dir_open(prefix.c_str())) {
      STORAGE_LOG(7, "[filemanager_create_full_dir] hdir =%d\n", 1);
      tavrix_storage_dir_close(dir);
      return true;
    }
    const int made = tavrix_storage_dir_create(prefix.c_str());
    STORAGE_LOG(7, "[tavrix_porting_dir_create]987 ret =%d\n", made);
    if (made != 0) return false;
    result = 1;
    return true;
  };
  size_t at = 0;
  bool first = true;
  while (true) {
    const size_t slash = path.find('/', at);
    if (slash == std::string::npos) break;
    const bool drive = first && slash == 2 && path[1] == ':';
    first = false;
    at = slash + 1;
    // The drive component and an empty prefix before a leading slash cannot be created. For
    // "C:/a/b/" the slashes at 4 and 6 then give "C:/a" and "C:/a/b".
    if (drive || slash == 0) continue;
    if (!ensure(path.substr(0, slash))) return -1;
  }
  const size_t last = path.rfind('/');
  // The loop handles only prefixes that end at a slash, so "C:/a/b" needs this extra step for its
  // last part. With a trailing slash the loop has already covered the whole path.
  if (!(last == 2 && path[1] == ':') && !path.empty() && path.back() != '/' && !ensure(path)) return -1;
  return result;
}


extern "C" {

// Answers 0 for absent, refused or unusable input, 1 for a file and 2 for a directory, so callers
// that need a file must compare with 1 and not merely test for non-zero.
int tavrix_file_exist(const char *name) {
  FileManager *m = fileManager();
  if (!name || !m) return 0;
  STORAGE_LOG(100, "[storage]tavrix_file_exist the filename is %s\n", name);
  const View view = fmpath::viewOf(m);
  std::string path;
  if (view.driveCount == 0) {
    if (!directWithoutDrives(name)) return 0;
    path = name;
  } else if (fmpath::isRooted(name) && view.currentRoot.empty()) {
    FM_BREAK("[RAZEVA][FILEMANAGER]tavrix_file_exist filename:%s, root_path is NULL return error.\n", name);
    path = name;
  } else {
    path = onCurrentDrive(view, name);
    STORAGE_LOG(100, "[storage]tavrix_file_exist the path is %s\n", path.c_str());
  }
  // An empty name can come through the branches above and is stopped here before the disk lookup,
  // as is a path that fails the check.
  if (path.empty() || !fmpath::acceptable(view, path)) return 0;
  return findDiskFile(path);
}

McFile tavrix_file_open(const char *name, const char *mode) { return openName(name, mode, true); }

McFile tavrix_file_open2(const char *name, const char *mode) { return openName(name, mode, false); }

// Opens the given path itself: the name is put neither on the current drive nor below a storage
// path. Slots 0 and 2 must nevertheless be set, and an opening that does not read first makes the
// missing folders.
McFile tavrix_file_openInStorage(const char *name, const char *mode) {
  if (!name || !name[0] || name[0] == ' ' || !mode) return 0;
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]Disk file manager is not inited!!!...........\n");
    return 0;
  }
  const View view = fmpath::viewOf(m);
  if (view.driveCount == 0) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return 0;
  }
  if (!view.slotSet[0] || !view.slotSet[2]) {
    FM_BREAK("[RAZEVA][FILEMANAGER]video or ocweb storage info miss...........\n");
    return 0;
  }
  std::string path = name;
  stripPrefix(path, "file://");
  // Backslashes are converted before the check so that the check, the folder walk and the open all
  // see the same text.
  path = fmpath::toSlashes(path);
  if (!fmpath::acceptable(view, path)) {
    refused("openInStorage", path);
    return 0;
  }
  if (!std::strchr(mode, 'r') && !std::strchr(mode, 'R')) {
    std::string directory;
    fmpath::pathPrefix(path, 20, directory);
    // Remembering the last folder spares the walk for a series of files in one place. The text is
    // compared without case and comes from the view taken at the start.
    if (view.lastCreatedDir.empty() || !fmpath::equalNoCase(directory, view.lastCreatedDir)) {
      if (FileManager_createFullDir(directory) < 0) return 0;
      // Folders were created without the lock; it is taken just for storing the text, and only
      // after success, so a failed walk is tried again next time.
      std::lock_guard<std::recursive_mutex> guard(m->lock);
      std::snprintf(m->lastCreatedDir, sizeof m->lastCreatedDir, "%s", directory.c_str());
    }
  }
  return tavrix_storage_file_open(path.c_str(), mode);
}

// An invalid handle gives -1 here without reaching the storage layer; reading, writing and
// truncating follow the same rule.
int tavrix_file_close(McFile file) { return validHandle(file) ? tavrix_storage_file_close(file) : -1; }

int tavrix_file_read(McFile file, void *buffer, int length) {
  return validHandle(file) ? tavrix_storage_file_read(file, buffer, length) : -1;
}

int tavrix_file_write(McFile file, const void *buffer, int length) {
  if (!validHandle(file)) {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE]invalid file handle\n");
    return -1;
  }
  return tavrix_storage_file_write(file, buffer, length);
}

int tavrix_file_truncate(McFile file) { return validHandle(file) ? tavrix_storage_file_truncate(file) : -1; }

int tavrix_file_delete(const char *name) {
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  if (!name || !name[0]) return -1;
  const View view = fmpath::viewOf(m);
  std::string path;
  if (view.driveCount == 0) {
    if (!directWithoutDrives(name)) return 0;
    path = name;
  } else {
    // A rooted name with no current drive to anchor it is not deleted literally, whereas
    // tavrix_file_exist would still look it up.
    if (fmpath::isRooted(name) && view.currentRoot.empty()) return -1;
    path = onCurrentDrive(view, name);
  }
  if (!fmpath::acceptable(view, path)) {
    refused("delete", path);
    return -1;
  }
  return tavrix_storage_file_delete(path.c_str());
}

// Maps a public request to a storage operation and runs it on the name as given: nothing is placed
// on the current drive here, so callers pass full paths. The result is -1 for an unknown request
// or a refused name.
int tavrix_filenode_ioctl(const char *name, int request, void *value) {
  if (!name) return -1;
  STORAGE_LOG(7, "tavrix_filenode_ioctl nodename = %s ,name = %d\n", name, request);
  static const struct {
    int request, operation;
  } kOperations[] = {{FILENODE_IOCTL_SIZE, STORAGE_DIR_SIZE},
                     {FILENODE_IOCTL_GET_ATTRIBUTE, STORAGE_DIR_GET_ATTR},
                     {FILENODE_IOCTL_SET_ATTRIBUTE, STORAGE_DIR_SET_ATTR},
                     {FILENODE_IOCTL_GET_CREATE_TIME, STORAGE_DIR_CTIME},
                     {FILENODE_IOCTL_GET_MODIFY_TIME, STORAGE_DIR_MTIME},
                     {FILENODE_IOCTL_RENAME, STORAGE_DIR_RENAME}};
  // 0 marks "no row matched", so a row added to the table must not have 0 as its operation.
  int operation = 0;
  for (const auto &row : kOperations)
    if (row.request == request) operation = row.operation;
  if (operation == 0) {
    FM_BREAK("[RAZEVA][FILEMANAGER]BREAKPOINT:: tavrix_filenode_ioctl nodename:%s, name:%d\n", name, request);
    return -1;
  }
  const View view = fmpath::viewOf(fileManager());
  int result = -1;
  // Renaming involves two paths. The target in value is checked like the source, otherwise a file
  // could be moved to a place where it could not have been opened.
  if (!fmpath::acceptable(view, name) ||
      (request == FILENODE_IOCTL_RENAME && (!value || !fmpath::acceptable(view, static_cast<const char *>(value))))) {
    refused("tavrix_filenode_ioctl", name);
  } else if (request == FILENODE_IOCTL_SET_ATTRIBUTE) {
    if (value) {
      // This operation takes the attribute bits in the pointer argument itself, not an address.
      // The step through uint32_t prevents sign extension on 64-bit builds: -1 becomes 0xFFFFFFFF.
      // A null value leaves the result at -1.
      const auto bits = static_cast<uintptr_t>(static_cast<uint32_t>(*static_cast<const int32_t *>(value)));
      result = tavrix_storage_dir_ioctl(name, operation, reinterpret_cast<void *>(bits));
    }
  } else {
    result = tavrix_storage_dir_ioctl(name, operation, value);
  }
  // For a rename, value points to a path text and not to a number, so the log shows 0 instead of
  // reading its first bytes as an integer.
  const long shown = value && request != FILENODE_IOCTL_RENAME ? *static_cast<const int32_t *>(value) : 0;
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER]tavrix_filenode_ioctl nodename:%s, name:%d(op=%d), *value = %ld\n", name,
              request, operation, shown);
  if (result == -1)
    FM_BREAK("[RAZEVA][FILEMANAGER]BREAKPOINT:: tavrix_filenode_ioctl(%s, %d, 0x%x) = TAVRIX_ERR.\n", name, request,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
  return result;
}

int tavrix_file_rename(const char *oldName, const char *newName) {
  if (!oldName || !newName) return -1;
  // The cast is needed because the request interface takes a plain void pointer for input and
  // output alike. Both names are checked inside that call.
  const int result = tavrix_filenode_ioctl(oldName, FILENODE_IOCTL_RENAME, const_cast<char *>(newName));
  if (result == 0) STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE]rename = %s success!!!\n", newName);
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FILE][RENAME]old_name = %s new_name = %s\n", oldName, newName);
  return result;
}

// Puts one file in the place of another by a rename on the host. POSIX rename replaces an existing
// target in one step, so readers see the old or the new content; across file systems it fails and
// the answer is -1.
int FileManager_replaceFile(const char *from, const char *to) {
  FileManager *m = fileManager();
  if (!from || !to || !m) return -1;
  const View view = fmpath::viewOf(m);
  std::string paths[2];
  const char *names[2] = {from, to};
  // Both names are resolved as an opening with "wb" would do it, and both must pass before the
  // disk is touched. The mode has no "h", so a rooted name lands below slot 1.
  for (int i = 0; i < 2; ++i) {
    std::string name = names[i], reduced;
    if (!stripPrefix(name, "file:///")) stripPrefix(name, "file://");
    if (!fmpath::openPath(view, name, "wb", paths[i], reduced) || !fmpath::acceptable(view, paths[i])) {
      refused("replace", names[i]);
      return -1;
    }
  }
  const std::string hostFrom = fmpath::hostPath(paths[0]), hostTo = fmpath::hostPath(paths[1]);
  if (hostFrom.empty() || hostTo.empty()) return -1;
  const int result = std::rename(hostFrom.c_str(), hostTo.c_str()) == 0 ? 0 : -1;
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][REPLACE]%s over %s: %d\n", paths[0].c_str(), paths[1].c_str(), result);
  return result;
}

int tavrix_file_ioctl(McFile file, int request, void *argument) {
  if (!fileManager()) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  if (!validHandle(file)) {
    if (request != FILE_GET_SIZE) return -1;
    FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][tavrix_file_ioctl]FILE_GET_SIZE error !!!\n");
  }
  switch (request) {
    case FILE_SEEK_CUR:
      return tavrix_storage_file_ioctl(file, STORAGE_FILE_SEEK_CUR, argument);
    case FILE_SEEK_SET:
      return tavrix_storage_file_ioctl(file, STORAGE_FILE_SEEK_SET, argument);
    case FILE_SEEK_END:
      return tavrix_storage_file_ioctl(file, STORAGE_FILE_SEEK_END, argument);
    case FILE_GET_POSITION:
      return tavrix_storage_file_ioctl(file, STORAGE_FILE_TELL, argument);
    case FILE_GET_SIZE:
      return tavrix_storage_file_ioctl(file, STORAGE_FILE_LENGTH, argument);
    // Flushing needs no argument, so whatever the caller supplied is dropped.
    case TAVRIX_FILE_FLUSH:
      return tavrix_storage_file_ioctl(file, STORAGE_FILE_FLUSH, nullptr);
    default:
      return -1;
  }
}

int tavrix_file_seek(McFile file, const int32_t *offset, int origin) {
  if (!validHandle(file)) return 0;
  if (!offset || origin < 0 || origin > 2) return -1;
  // The array index is the origin: 0 is the current position, 1 the start and 2 the end. This
  // differs from the C library, where SEEK_SET is 0 and SEEK_CUR is 1, so those constants must not
  // be passed in.
  static const int kRequests[] = {FILE_SEEK_CUR, FILE_SEEK_SET, FILE_SEEK_END};
  return tavrix_file_ioctl(file, kRequests[origin], const_cast<int32_t *>(offset));
}

int tavrix_dir_create(const char *name) {
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  if (!name || !name[0] || name[0] == ' ') {
    FM_BREAK("[RAZEVA][FILEMANAGER][FILE][mkdir]invalid dirname or dirname is NULL!!!\n");
    return -1;
  }
  const View view = fmpath::viewOf(m);
  // The name is resolved first and checked afterwards, because the check has to see the path that
  // is really created. makeParents relies on this call for each level.
  const std::string path = onCurrentDrive(view, name);
  if (!fmpath::acceptable(view, path)) {
    refused("mkdir", path);
    return -1;
  }
  return tavrix_storage_dir_create(path.c_str());
}

int tavrix_dir_remove(const char *name) {
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return -1;
  }
  if (!name) return -1;
  const View view = fmpath::viewOf(m);
  const std::string path = onCurrentDrive(view, name);
  if (!fmpath::acceptable(view, path)) {
    refused("rmdir", path);
    return -1;
  }
  const int result = tavrix_storage_dir_remove(path.c_str());
  std::string directory;
  fmpath::pathPrefix(name, 20, directory);
  // Forgetting a matching folder makes the next tavrix_file_openInStorage walk the path again
  // instead of assuming that it exists. This happens even when the removal failed, at the cost of
  // one repeated walk.
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  if (m->lastCreatedDir[0] && fmpath::equalNoCase(directory, m->lastCreatedDir)) m->lastCreatedDir[0] = '\0';
  return result;
}

McFileDir tavrix_dir_open(const char *name) {
  FileManager *m = fileManager();
  if (!m) {
    FM_BREAK("[RAZEVA][FILEMANAGER]disk not ready.........\n");
    return nullptr;
  }
  if (!name) return nullptr;
  const View view = fmpath::viewOf(m);
  std::string path = onCurrentDrive(view, name);
  // "C:/" is opened as "C:", while a lone "/" is kept. The caller has to close a non-null result
  // with tavrix_dir_close.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!fmpath::acceptable(view, path)) {
    refused("opendir", path);
    return nullptr;
  }
  McFileDir dir = tavrix_storage_dir_open(path.c_str());
  STORAGE_LOG(7, "[FILE][DIR]tavrix_dir_open(%s) ret = %x\n", path.c_str(),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(dir)));
  return dir;
}

int tavrix_dir_close(McFileDir dir) {
  STORAGE_LOG(7, "[FILE][DIR]tavrix_dir_close\n");
  return tavrix_storage_dir_close(dir);
}

int tavrix_dir_read(McFileDir dir, StorageDirEntry *entry) {
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FILE][DIR][READ] hdir = 0x%x\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(dir)));
  const int result = tavrix_storage_dir_read(dir, entry);
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FILE][DIR][READ] test\n");
  // The entry's fields are read only after a successful read; at the end of a listing or on an
  // error they may hold nothing useful.
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FILE][DIR][READ] dirname = %s attrib = %d result = %d\n",
              entry && result == 0 ? entry->name : "", entry && result == 0 ? entry->isDir : 0, result);
  return result;
}

// Answers 0 for a disc with the DVD-Video layout and -1 otherwise, also when the drive is no
// longer installed.
int FileManager_isDvdVideoDrive(DiskDrive *drive) {
  intptr_t letterCell = 0;
  if (DiskDrive_ioctl(drive, DISKDRV_IOCTL_GET_LETTER, &letterCell) != 0) return -1;
  const char letter = static_cast<char>(letterCell);
  // Fills the drive letter into the pattern, so 'D' with "%c:/VIDEO_TS" asks for "D:/VIDEO_TS".
  // The answers compared below are those of tavrix_file_exist: 2 for a directory, 1 for a file.
  auto name = [letter](const char *format) {
    char text[64];
    std::snprintf(text, sizeof text, format, letter);
    return tavrix_file_exist(text);
  };
  if (name("%c:/VIDEO_TS") != 2) return -1;
  // Either the IFO file or its BUP copy is enough, here and for the title set below. The VOB has
  // no such substitute and must be present.
  if (name("%c:/VIDEO_TS/VIDEO_TS.IFO") != 1 && name("%c:/VIDEO_TS/VIDEO_TS.BUP") != 1) return -1;
  if (name("%c:/VIDEO_TS/VTS_01_0.IFO") != 1 && name("%c:/VIDEO_TS/VTS_01_0.BUP") != 1) return -1;
  return name("%c:/VIDEO_TS/VTS_01_1.VOB") == 1 ? 0 : -1;
}

// Despite its name it returns no handle: it records the path as the one being played, for
// FileManager_checkFileIsOpened.
void FileManager_getFileHandleByPath(FileManager *m, const char *path) {
  if (!m) return;
  if (!path) {
    FM_ASSERT_LOG("[RAZEVA][FILEMANAGER][FileManager_getFileHandleByPath] ERROR TAVRIX_NULL\n");
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  // The old record goes first, so a path that is neither a drive path nor a "file:" name leaves
  // nothing recorded.
  m->mediaPlayingFile[0] = '\0';
  if ((fmpath::isLetter(path[0]) && path[1] == ':') || strncasecmp(path, "file:", 5) == 0)
    std::snprintf(m->mediaPlayingFile, sizeof m->mediaPlayingFile, "%s", path);
}

int FileManager_checkFileIsOpened(FileManager *m, const char *path) {
  if (!m || !path) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][FILE] media playing file = %s match path = %s\n", m->mediaPlayingFile,
              path);
  return strncasecmp(m->mediaPlayingFile, "file://", 7) == 0 && strcasecmp(m->mediaPlayingFile + 7, path) == 0;
}

}  // extern "C"

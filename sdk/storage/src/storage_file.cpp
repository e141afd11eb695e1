// The storage file and directory calls: each maps its middleware path(s) with
// storage_get_real_path, logs the mapping and calls the OS layer. OS results of 1/0 become
// 0/-1. A write mode without "r" empties the file it opens, so a shorter rewrite leaves no
// stale tail.
#include "storage_file.h"

#include "storage_log.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// A mapped host path in a caller-sized buffer.
struct RealPath {
  char text[STORAGE_PATH_SIZE];
  bool ok;
  explicit RealPath(const char *name) : ok(storage_get_real_path(name, text, sizeof text) != nullptr) {}
};

bool hasLetter(const char *mode, char lower) {
  for (const char *c = mode; c && *c; ++c)
    if (std::tolower(static_cast<unsigned char>(*c)) == lower) return true;
  return false;
}

int osResult(int result) { return result == 1 ? 0 : -1; }

void putWords(void *argument, int64_t value) {
  const int32_t words[2] = {static_cast<int32_t>(value >> 32), static_cast<int32_t>(value & 0xFFFFFFFF)};
  std::memcpy(argument, words, sizeof words);
}

int64_t wordsOf(const void *argument) {
  int32_t words[2];
  std::memcpy(words, argument, sizeof words);
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(words[0])) << 32) |
                              static_cast<uint32_t>(words[1]));
}

// Creation (7/5) or modification (8/6) time of a named file into an int32.
int timeOf(const char *name, bool creation, void *argument) {
  if (argument == nullptr) return -1;
  const RealPath real(name);
  McFileInfo info{};
  if (!real.ok || !McFileSys_getFileInfo(real.text, &info)) return -1;
  const int32_t seconds = static_cast<int32_t>(creation ? info.creationTime : info.modifyTime);
  std::memcpy(argument, &seconds, sizeof seconds);
  return 0;
}

// Maps `name`, logs the mapping and runs the OS call on the host path: 0 for its 1, -1 for
// its 0. A name that cannot be mapped is logged and answers 0.
template <typename Call>
int onMappedName(const char *what, const char *name, Call call) {
  const RealPath real(name);
  if (!real.ok) {
    STORAGE_LOG(7, "%s: cannot map %s", what, name ? name : "(null)");
    return 0;
  }
  STORAGE_LOG(7, "%s: %s", what, real.text);
  return osResult(call(real.text));
}

}  // namespace

extern "C" {

McFile tavrix_storage_file_open(const char *name, const char *mode) {
  const RealPath real(name);
  if (!real.ok) return 0;
  if (mode == nullptr) return MC_FILE_INVALID;
  const bool read = hasLetter(mode, 'r');
  const bool write = hasLetter(mode, 'w');
  McFile file = MC_FILE_INVALID;
  if (read && !write) {
    file = McFile_open(real.text, MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ);
  } else if (read) {
    file = McFile_open(real.text, MC_FILE_OPEN_ALWAYS, MC_FILE_ACCESS_READ | MC_FILE_ACCESS_WRITE);
  } else {
    file = McFile_open(real.text, MC_FILE_OPEN_ALWAYS, MC_FILE_ACCESS_WRITE);
    if (write && file != MC_FILE_INVALID && McFile_setEnd(file) != 0) {
      McFile_close(file);
      file = MC_FILE_INVALID;
    }
  }
  STORAGE_LOG(7, "tavrix_storage_file_open: %s (%s) -> %ld", real.text, mode ? mode : "", static_cast<long>(file));
  return file;
}

int tavrix_storage_file_read(McFile file, void *buffer, int length) { return McFile_read(file, buffer, length); }

int tavrix_storage_file_write(McFile file, const void *buffer, int length) {
  return McFile_write(file, buffer, length);
}

int tavrix_storage_file_truncate(McFile file) { return McFile_setEnd(file); }

int tavrix_storage_file_close(McFile file) { return osResult(McFile_close(file)); }

int tavrix_storage_file_delete(const char *name) {
  return onMappedName("tavrix_storage_file_delete", name, [](const char *path) { return McFileSys_delete(path, 0); });
}

int tavrix_storage_file_rename(const char *oldName, const char *newName) {
  const RealPath from(oldName), to(newName);
  if (!from.ok || !to.ok) {
    STORAGE_LOG(7, "tavrix_storage_file_rename: cannot map %s or %s", oldName ? oldName : "(null)",
                newName ? newName : "(null)");
    return 0;
  }
  STORAGE_LOG(7, "tavrix_storage_file_rename: %s -> %s", from.text, to.text);
  return osResult(McFileSys_moveFile(from.text, to.text));
}

int tavrix_storage_file_ioctl(intptr_t fileOrName, int operation, void *argument) {
  const McFile file = fileOrName;
  switch (operation) {
    case STORAGE_FILE_SEEK_SET:
    case STORAGE_FILE_SEEK_CUR:
    case STORAGE_FILE_SEEK_END:
      if (argument == nullptr) return -1;
      return McFile_seek(file, operation - STORAGE_FILE_SEEK_SET, wordsOf(argument)) == -1 ? -1 : 0;
    case STORAGE_FILE_FLUSH:
      McFile_flush(file);
      return 0;
    case STORAGE_FILE_TELL: {
      if (file == 0 || argument == nullptr) return -1;
      const int64_t position = McFile_seek(file, 1, 0);
      if (position == -1) return -1;
      putWords(argument, position);
      return 0;
    }
    case STORAGE_FILE_CTIME:
    case STORAGE_FILE_MTIME:
      return timeOf(reinterpret_cast<const char *>(fileOrName), operation == STORAGE_FILE_CTIME, argument);
    case STORAGE_FILE_LENGTH: {
      if (argument == nullptr) return -1;
      const int64_t length = McFile_getLength(file);
      if (length < 0) return -1;
      putWords(static_cast<int32_t *>(argument) + 1, length);
      return 0;
    }
    default:
      return -1;
  }
}

int tavrix_storage_dir_create(const char *name) {
  return onMappedName("tavrix_storage_dir_create", name, [](const char *path) { return McFileSys_create(path, 1); });
}

int tavrix_storage_dir_remove(const char *name) {
  return onMappedName("tavrix_storage_dir_remove", name, [](const char *path) { return McFileSys_delete(path, 1); });
}

McFileDir tavrix_storage_dir_open(const char *name) {
  const RealPath real(name);
  return real.ok ? McFileDir_open(real.text) : nullptr;
}

int tavrix_storage_dir_read(McFileDir dir, StorageDirEntry *entry) {
  if (dir == nullptr || entry == nullptr) return -1;
  McFileDirEntry next{};
  if (McFileDir_next(dir, &next) != 1) return -1;
  entry->isDir = (next.flags & MC_FILEDIR_ENTRY_DIRECTORY) ? 1 : 0;
  std::snprintf(entry->name, sizeof entry->name, "%s", next.name);
  return 0;
}

int tavrix_storage_dir_rewind(McFileDir dir) { return osResult(McFileDir_reset(dir)); }

int tavrix_storage_dir_close(McFileDir dir) { return osResult(McFileDir_close(dir)); }

int tavrix_storage_dir_ioctl(const char *name, int operation, void *argument) {
  switch (operation) {
    case STORAGE_DIR_RENAME: {
      const RealPath from(name), to(static_cast<const char *>(argument));
      if (!from.ok || !to.ok) return -1;
      return osResult(McFileSys_moveFile(from.text, to.text));
    }
    case STORAGE_DIR_SIZE: {
      if (argument == nullptr) return -1;
      const RealPath real(name);
      McFileInfo info{};
      if (!real.ok || !McFileSys_getFileInfo(real.text, &info)) return -1;
      putWords(argument, info.size);
      return 0;
    }
    case STORAGE_DIR_GET_ATTR: {
      if (argument == nullptr) return -1;
      int32_t word = 0;
      const RealPath real(name);
      McFileInfo info{};
      const bool found = real.ok && McFileSys_getFileInfo(real.text, &info);
      if (found) {
        word = (info.attributes & MC_FILE_ATTR_READONLY) ? STORAGE_ATTR_READABLE
                                                         : STORAGE_ATTR_READABLE | STORAGE_ATTR_WRITABLE;
        if (info.attributes & MC_FILE_ATTR_HIDDEN) word |= STORAGE_ATTR_HIDDEN;
      }
      std::memcpy(argument, &word, sizeof word);
      return found ? 0 : -1;
    }
    case STORAGE_DIR_SET_ATTR: {
      const RealPath real(name);
      if (!real.ok) return -1;
      const auto word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
      const bool readOnly = (word & STORAGE_ATTR_READABLE) && !(word & STORAGE_ATTR_WRITABLE);
      const bool hidden = (word & STORAGE_ATTR_HIDDEN) != 0;
      // The hidden flag is an extended attribute, which a read-only file may refuse: it is set
      // while the file is writable, and read-only comes last.
      const bool ok = McFileSys_setFileAttr(real.text, MC_FILE_ATTR_READONLY, 0) == 1 &&
                      McFileSys_setFileAttr(real.text, MC_FILE_ATTR_HIDDEN, hidden) == 1 &&
                      (!readOnly || McFileSys_setFileAttr(real.text, MC_FILE_ATTR_READONLY, 1) == 1);
      return ok ? 0 : -1;
    }
    case STORAGE_DIR_CTIME:
    case STORAGE_DIR_MTIME:
      return timeOf(name, operation == STORAGE_DIR_CTIME, argument);
    default:
      return -1;
  }
}

}  // extern "C"

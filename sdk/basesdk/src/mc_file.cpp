// Files, directories and file-system calls of the OS layer over POSIX.
#include "mc_file.h"

#include "mc_path.h"
#include "mc_thread.h"
#include "os/ktx_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr const char *kHiddenAttr = "user.hidden";

int toFd(McFile file) {
  if (file <= 0 || file > INT32_MAX) return -1;
  return static_cast<int>(file);
}

// Handles are kept above 0 so that callers testing "<= 0" for failure stay right even
// when the process runs with its standard input closed.
int keepAboveZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool noWriteBits(const struct stat &st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool makeParents(const std::string &host) {
  for (size_t slash = host.find('/', 1); slash != std::string::npos;
       slash = host.find('/', slash + 1)) {
    const std::string dir = host.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) continue;
    // Directories above the root may refuse mkdir even where they exist.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::string baseName(const std::string &host) {
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Copies the bytes of `in` into `out` from the start. True when every byte went across.
bool copyBytes(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// Copies a regular file to `destination` through a temporary file beside it, so that the
// destination is either the old file or the complete copy. With replace false an existing
// destination is left alone and the copy fails.
bool copyRegularFile(const std::string &source, const std::string &destination, bool replace) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  std::string temp = destination + ".XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = copyBytes(in, out);
  close(in);
  ok = ok && fchmod(out, st.st_mode & 07777) == 0;
  ok = close(out) == 0 && ok;
  if (ok) {
    if (replace)
      ok = rename(temp.c_str(), destination.c_str()) == 0;
    else
      ok = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0 ||
           (errno == EINVAL && access(destination.c_str(), F_OK) != 0 &&
            rename(temp.c_str(), destination.c_str()) == 0);
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

struct McFileDirRecord {
  DIR *dir = nullptr;
};

// ---- Files --------------------------------------------------------------------------

extern "C" FILE *McFile_fopen(const char *path, const char *mode) {
  std::string host;
  if (mode == nullptr || !mc::mapPath(path, host)) return nullptr;
  return std::fopen(host.c_str(), mode);
}

extern "C" McFile McFile_open(const char *path, int creationMode, int access) {
  auto fail = [&]() {
    ktx::log(7, "[ktx][file]open(%s,%ld,%ld) failed\n", path ? path : "(null)",
            static_cast<long>(creationMode), static_cast<long>(access));
    return MC_FILE_INVALID;
  };
  if (creationMode < 0 || creationMode > 3 || access < 0 || access >= 4) {
    McOs_setLastError(MC_ERR_BAD_ARGUMENT);
    return fail();
  }
  std::string host;
  if (!mc::mapPath(path, host)) return fail();

  int flags = O_CLOEXEC;
  switch (access & 3) {
    case MC_FILE_ACCESS_WRITE: flags |= O_WRONLY; break;
    case MC_FILE_ACCESS_READ | MC_FILE_ACCESS_WRITE: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  switch (creationMode) {
    case MC_FILE_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    case MC_FILE_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case MC_FILE_OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
  }
  // A file without any write permission is read-only for everybody, the superuser
  // included, as the read-only attribute promises.
  struct stat st {};
  if ((access & MC_FILE_ACCESS_WRITE || creationMode == MC_FILE_TRUNCATE_EXISTING) &&
      stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && noWriteBits(st))
    return fail();

  int fd = open(host.c_str(), flags, 0644);
  if (fd < 0) return fail();
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return fail();
  }
  fd = keepAboveZero(fd);
  if (fd < 0) return fail();
  return static_cast<McFile>(fd);
}

extern "C" int McFile_close(McFile file) {
  const int fd = toFd(file);
  if (fd < 0) return 0;
  return close(fd) == 0 ? 1 : 0;
}

extern "C" int McFile_read(McFile file, void *buffer, int length) {
  const int fd = toFd(file);
  if (fd < 0 || length < 0 || (buffer == nullptr && length > 0)) return -1;
  for (;;) {
    const ssize_t got = read(fd, buffer, static_cast<size_t>(length));
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<int>(got);
  }
}

extern "C" int McFile_write(McFile file, const void *buffer, int length) {
  const int fd = toFd(file);
  if (fd < 0 || length < 0 || (buffer == nullptr && length > 0)) return -1;
  const char *bytes = static_cast<const char *>(buffer);
  int done = 0;
  while (done < length) {
    const ssize_t put = write(fd, bytes + done, static_cast<size_t>(length - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? done : -1;
    done += static_cast<int>(put);
  }
  return done;
}

extern "C" int64_t McFile_seek(McFile file, int origin, int64_t offset) {
  const int fd = toFd(file);
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  if (fd < 0) return -1;
  const off_t position = lseek(fd, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

extern "C" int McFile_flush(McFile file) {
  const int fd = toFd(file);
  if (fd < 0) return 0;
  return fdatasync(fd) == 0 || errno == EINVAL ? 1 : 0;
}

extern "C" int64_t McFile_getLength(McFile file) {
  const int fd = toFd(file);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

extern "C" int McFile_setEnd(McFile file) {
  const int fd = toFd(file);
  if (fd < 0) return -1;
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return -1;
  return ftruncate(fd, position) == 0 ? 0 : -1;
}

// ---- Directories ----------------------------------------------------------------------

extern "C" McFileDir McFileDir_open(const char *path) {
  std::string host;
  if (!mc::mapPath(path, host)) return nullptr;
  DIR *dir = opendir(host.c_str());
  if (dir == nullptr) return nullptr;
  auto *record = new (std::nothrow) McFileDirRecord;
  if (record == nullptr) {
    closedir(dir);
    return nullptr;
  }
  record->dir = dir;
  return record;
}

extern "C" int McFileDir_next(McFileDir dir, McFileDirEntry *entry) {
  const dirent *found = nullptr;
  if (dir != nullptr && entry != nullptr) {
    errno = 0;
    found = readdir(dir->dir);
  }
  if (found == nullptr) {
    // Printed at the normal end of a listing too.
    ktx::log(7, "[ktx][fileDir]next(%ld,%p) failed!\n",
            static_cast<long>(reinterpret_cast<intptr_t>(dir)), static_cast<void *>(entry));
    return 0;
  }
  bool isDirectory = found->d_type == DT_DIR;
  if (found->d_type == DT_UNKNOWN || found->d_type == DT_LNK) {
    struct stat st {};
    isDirectory = fstatat(dirfd(dir->dir), found->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  }
  entry->flags = isDirectory ? MC_FILEDIR_ENTRY_DIRECTORY : 0u;
  std::snprintf(entry->name, sizeof entry->name, "%s", found->d_name);
  return 1;
}

extern "C" int McFileDir_reset(McFileDir dir) {
  if (dir == nullptr) return 0;
  rewinddir(dir->dir);
  return 1;
}

extern "C" int McFileDir_close(McFileDir dir) {
  if (dir == nullptr) return 0;
  closedir(dir->dir);
  delete dir;
  return 1;
}

// ---- File system ---------------------------------------------------------------------

extern "C" int McFileSys_checkAccess(const char *path, int mode) {
  if (mode < 0 || mode >= 8) {
    McOs_setLastError(MC_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::string host;
  if (!mc::mapPath(path, host)) return -1;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return errno == EACCES ? 0 : -1;
  int want = F_OK;
  if (mode & 1) want |= R_OK;
  if (mode & 2) want |= W_OK;
  if (want == F_OK) return 1;
  if ((mode & 2) && !S_ISDIR(st.st_mode) && noWriteBits(st)) return 0;
  if (faccessat(AT_FDCWD, host.c_str(), want, AT_EACCESS) == 0) return 1;
  return errno == EACCES || errno == EROFS ? 0 : -1;
}

extern "C" int McFileSys_create(const char *path, int isDirectory) {
  std::string host;
  if (!mc::mapPath(path, host) || !makeParents(host)) return 0;
  if (isDirectory) return mkdir(host.c_str(), 0755) == 0 ? 1 : 0;
  const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

extern "C" int McFileSys_delete(const char *path, int isDirectory) {
  std::string host;
  if (!mc::mapPath(path, host)) return 0;
  return (isDirectory ? rmdir(host.c_str()) : unlink(host.c_str())) == 0 ? 1 : 0;
}

extern "C" int McFileSys_moveFile(const char *oldPath, const char *newPath) {
  std::string from, to;
  if (!mc::mapPath(oldPath, from) || !mc::mapPath(newPath, to)) return 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno == EINVAL) {
    // The host file system cannot refuse a replacement by itself.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return 0;
    return rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
  }
  if (errno == EXDEV) {
    // Another host file system: copy, then remove the original.
    if (!copyRegularFile(from, to, false)) return 0;
    if (unlink(from.c_str()) != 0) {
      unlink(to.c_str());
      return 0;
    }
    return 1;
  }
  return 0;
}

extern "C" int McFileSys_copyFile(const char *source, const char *destination, int overwrite) {
  std::string from, to;
  const bool ok = mc::mapPath(source, from) && mc::mapPath(destination, to) &&
                  copyRegularFile(from, to, overwrite != 0);
  if (!ok)
    ktx::log(7, "[ktx][fs]copyFile(%s,%s,%ld) failed!\n", source ? source : "(null)",
            destination ? destination : "(null)", static_cast<long>(overwrite));
  return ok ? 1 : 0;
}

extern "C" int McFileSys_getFileInfo(const char *path, McFileInfo *info) {
  std::string host;
  if (info == nullptr || !mc::mapPath(path, host)) return 0;
  struct statx sx {};
  if (statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return 0;
  McFileInfo out{};
  out.accessTime = sx.stx_atime.tv_sec;
  out.modifyTime = sx.stx_mtime.tv_sec;
  out.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  out.size = static_cast<int64_t>(sx.stx_size);
  if (S_ISREG(sx.stx_mode))
    out.type = MC_FILE_TYPE_FILE;
  else if (S_ISDIR(sx.stx_mode))
    out.type = MC_FILE_TYPE_DIRECTORY;
  else
    out.type = MC_FILE_TYPE_OTHER;
  if ((sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) out.attributes |= MC_FILE_ATTR_READONLY;
  const std::string name = baseName(host);
  char flag = 0;
  if ((!name.empty() && name[0] == '.') ||
      (getxattr(host.c_str(), kHiddenAttr, &flag, 1) == 1 && flag == '1'))
    out.attributes |= MC_FILE_ATTR_HIDDEN;
  *info = out;
  return 1;
}

extern "C" int McFileSys_setFileAttr(const char *path, int kind, int value) {
  std::string host;
  if (!mc::mapPath(path, host)) return 0;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return 0;
  if (kind == MC_FILE_ATTR_READONLY) {
    const mode_t mode = st.st_mode & 07777;
    // Clearing gives the owner write permission back; setting removes it for everybody.
    const mode_t next = value ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return chmod(host.c_str(), next) == 0 ? 1 : 0;
  }
  if (kind == MC_FILE_ATTR_HIDDEN) {
    // The host has no hidden flag: it is kept as an extended attribute.
    if (value) return setxattr(host.c_str(), kHiddenAttr, "1", 1, 0) == 0 ? 1 : 0;
    if (removexattr(host.c_str(), kHiddenAttr) == 0 || errno == ENODATA) return 1;
    return 0;
  }
  return 0;
}

// The platform storage provider: one root, the directory "j2me/" beside the executable.
// Platform paths arrive as UTF-16 with '/' separators and reach the system calls as UTF-8.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "mc_mem.h"
#include "pcsl_file.h"
#include "sdk_print.h"

namespace {

// Implements the provider's ops table with POSIX calls. pcsl_storage_getLinuxStorage works out and
// creates the root directory once, then hands out the single static provider; its open and
// openFileList ops return heap objects whose close functions free them. The objects begin with the
// public base struct, which lets callers hold base pointers and the ops cast them back. Paths are
// converted to UTF-8 just before each system call, and names read from a directory are converted
// back to UTF-16. Failures go through fail, which records the error in the file layer, and large
// sizes are cut to what an int can hold.
constexpr int kRootUnits = 260;
constexpr uint16_t kSeparator = '/';
constexpr char kHiddenAttribute[] = "user.hidden";

// base must stay the first member, because storageOf casts the base pointer straight to this type;
// LinuxFile and LinuxList follow the same rule.
struct LinuxStorage {
  PcslStorage base;
  uint16_t rootPath[kRootUnits];
  // Zero means rootPath has to be built, or built again, before use.
  int initialised;
};

struct LinuxFile {
  PcslFileHandle base;
  int fd;
};

// Comes from MC_MALLOC without a constructor, so opOpenList must set each member and none may need
// construction.
struct LinuxList {
  PcslFileList base;
  // Units of the prefix up to and including its last separator: the directory part.
  int prefixLength;
  // Null before the first listNext and again after the last entry.
  DIR *search;
  bool ended;
};

std::string gExecutableOverride;

int fail(int error) {
  pcsl_file_setLastError(error);
  return -1;
}

int ulen(const uint16_t *s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toNative(const uint16_t *s, int length = -1) {
  if (length < 0) length = ulen(s);
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    uint32_t c = s[i];
    // The bound on i + 1 is tested before s[i + 1] is read, so a high surrogate at the end counts
    // as a lone one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
      // The extra ++i steps over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string fromNative(const char *s) {
  std::u16string out;
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p != 0) {
    uint32_t c = *p;
    int extra = 0;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // C3 A9 has one: 3 << 6 | 0x29 = 0xE9.
    if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      c &= 0x07;
    } else if (c >= 0xE0 && c < 0xF0) {
      extra = 2;
      c &= 0x0F;
    } else if (c >= 0xC2 && c < 0xE0) {
      extra = 1;
      c &= 0x1F;
    } else if (c >= 0x80) {
      out += u'\uFFFD';
      ++p;
      continue;
    }
    int k = 1;
    for (; k <= extra; ++k) {
      // The terminator is no continuation byte, so a sequence cut off by the end of the string
      // stops here and nothing beyond is read.
      if ((p[k] & 0xC0) != 0x80) break;
      c = (c << 6) | (p[k] & 0x3Fu);
    }
    if (k <= extra) {
      out += u'\uFFFD';
      // Only the lead byte is dropped; the bytes after it are examined afresh and may start a
      // valid sequence.
      ++p;
      continue;
    }
    p += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      // For 0x1F600 the remainder is 0xF600: the upper ten bits give D83D, the lower ten DE00.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Sizes are reported as int, so a file of 3 GiB reads as 2147483647 rather than as a negative
// number.
int clamp32(uint64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int>(value); }

// -- open files --

LinuxFile *fileOf(PcslFileHandle *h) { return reinterpret_cast<LinuxFile *>(h); }

int fileClose(PcslFileHandle *h) {
  if (h == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  const int rc = ::close(fileOf(h)->fd);
  // The handle is freed even when close reports an error, so it must not be used or closed again
  // after either result.
  MC_FREE(h);
  return rc == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

int fileRead(PcslFileHandle *h, unsigned char *buffer, int length) {
  if (h == nullptr || buffer == nullptr || length < 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  if (length == 0) return 0;
  const ssize_t n = ::read(fileOf(h)->fd, buffer, static_cast<size_t>(length));
  // May be less than length; 0 for a non-zero length means the end of the file.
  return n < 0 ? fail(PCSL_FILE_ERR_PLATFORM) : static_cast<int>(n);
}

int fileWrite(PcslFileHandle *h, const unsigned char *buffer, int length) {
  if (h == nullptr || buffer == nullptr || length < 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  if (length == 0) return 0;
  const ssize_t n = ::write(fileOf(h)->fd, buffer, static_cast<size_t>(length));
  // The count can be smaller than length, so a caller that needs everything written must compare
  // the two.
  return n < 0 ? fail(PCSL_FILE_ERR_PLATFORM) : static_cast<int>(n);
}

int fileTruncate(PcslFileHandle *h, int size) {
  if (h == nullptr || size < 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  return ::ftruncate(fileOf(h)->fd, size) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

int fileSeek(PcslFileHandle *h, int offset, int origin) {
  if (h == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // Origin 0 counts from the start, 1 from the current position and 2 from the end; the range test
  // below protects this table.
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return fail(PCSL_FILE_ERR_ARGUMENT);
  const off_t at = ::lseek(fileOf(h)->fd, offset, kWhence[origin]);
  // Only the reported position is clamped; the descriptor itself stands at the true offset.
  return at < 0 ? fail(PCSL_FILE_ERR_PLATFORM) : clamp32(static_cast<uint64_t>(at));
}

int fileSize(PcslFileHandle *h) {
  if (h == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  struct stat st {};
  if (::fstat(fileOf(h)->fd, &st) != 0) return fail(PCSL_FILE_ERR_PLATFORM);
  return clamp32(static_cast<uint64_t>(st.st_size));
}

int fileFlush(PcslFileHandle *h) {
  if (h == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // fsync waits until the system has passed the data to the device, so this can be slow.
  return ::fsync(fileOf(h)->fd) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

// Filled by position, so the order must match the members of PcslFileHandleOps.
constexpr PcslFileHandleOps kFileOps = {fileClose, fileRead, fileWrite, fileTruncate, fileSeek, fileSize, fileFlush};

// -- listings --

LinuxList *listOf(PcslFileList *l) { return reinterpret_cast<LinuxList *>(l); }

int listClose(PcslFileList *l) {
  if (l == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // search is null when no entry was ever requested or the listing ran to its end.
  if (listOf(l)->search != nullptr) ::closedir(listOf(l)->search);
  MC_FREE(l);
  return 0;
}

// Returns the next name that begins with the last part of the prefix, joined to the directory
// part. For "/a/j2me/im" the directory is the first 8 units, the filter is "im", and "img.png"
// comes out as "/a/j2me/img.png". The prefix is passed on each call because the list stores only
// the length of its directory part.
int listNext(PcslFileList *l, const uint16_t *prefix, uint16_t *out, int capacity) {
  if (l == nullptr || prefix == nullptr || out == nullptr || capacity <= 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  LinuxList *list = listOf(l);
  const int prefixUnits = ulen(prefix);
  if (prefixUnits + 2 > kRootUnits) return fail(PCSL_FILE_ERR_FULL);  // prefix + "*" + terminator
  // The prefix may be shorter than the one the list was opened with; the smaller length keeps the
  // copy inside it.
  const int keep = std::min(list->prefixLength, prefixUnits);
  // After the last entry or a failed opendir the list stays finished, and further calls fail
  // without opening the directory again.
  if (list->ended) return fail(PCSL_FILE_ERR_PLATFORM);
  if (list->search == nullptr) {
    // A prefix with no separator refers to the current directory.
    const std::string directory = keep > 0 ? toNative(prefix, keep) : std::string(".");
    list->search = ::opendir(directory.c_str());
    if (list->search == nullptr) {
      list->ended = true;
      return fail(PCSL_FILE_ERR_PLATFORM);
    }
  }
  const std::string start = toNative(prefix + keep);
  while (const dirent *entry = ::readdir(list->search)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The comparison covers start.size() bytes, so an empty start lets each name through.
    if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0) continue;
    const std::u16string name = fromNative(entry->d_name);
    // readdir has already moved past this entry, so the next call goes on with the one after it.
    if (keep + static_cast<int>(name.size()) + 1 > capacity) return fail(PCSL_FILE_ERR_BUFFER);
    std::memcpy(out, prefix, static_cast<size_t>(keep) * 2);
    std::memcpy(out + keep, name.data(), name.size() * 2);
    out[keep + static_cast<int>(name.size())] = 0;
    return 0;
  }
  ::closedir(list->search);
  list->search = nullptr;
  list->ended = true;
  return fail(PCSL_FILE_ERR_PLATFORM);
}

// Filled by position, in the member order of PcslFileListOps.
constexpr PcslFileListOps kListOps = {listClose, listNext};

// -- the provider --

LinuxStorage *storageOf(PcslStorage *s) { return reinterpret_cast<LinuxStorage *>(s); }

int opInitialize(PcslStorage *) { return 0; }
int opFinalize(PcslStorage *s) {
  // Makes the next pcsl_storage_getLinuxStorage build the root path again.
  if (s != nullptr) storageOf(s)->initialised = 0;
  return 0;
}
int opHook(PcslStorage *) { return 0; }
int opRootCount(PcslStorage *) {
  sdk_printf("[pcsl_Linux_storage]: getRootCount\n");
  return 1;
}
uint16_t opFileSeparator(PcslStorage *) { return kSeparator; }
uint16_t opPathSeparator(PcslStorage *) { return ';'; }

// Index 0 is the only root, in line with opRootCount.
int opRootPath(PcslStorage *s, int index, uint16_t *buffer, int capacity) {
  if (s == nullptr || buffer == nullptr || index != 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  const uint16_t *root = storageOf(s)->rootPath;
  const int length = ulen(root);
  // length leaves out the terminator, so a length equal to capacity is already too long.
  if (length >= capacity) return fail(PCSL_FILE_ERR_BUFFER);
  std::memcpy(buffer, root, static_cast<size_t>(length + 1) * 2);
  return 0;
}

// stat follows symbolic links, so the answer is about the target.
bool statOf(const uint16_t *path, struct stat *st) { return ::stat(toNative(path).c_str(), st) == 0; }

int opDelete(PcslStorage *s, const uint16_t *path) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return ::unlink(toNative(path).c_str()) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

int opSizeOf(PcslStorage *s, const uint16_t *path) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // The file is opened for reading, so one that may not be read gives an error even where stat
  // could tell its size.
  const int fd = ::open(toNative(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(PCSL_FILE_ERR_PLATFORM);
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  ::close(fd);
  return rc == 0 ? clamp32(static_cast<uint64_t>(st.st_size)) : fail(PCSL_FILE_ERR_PLATFORM);
}

int opExists(PcslStorage *s, const uint16_t *path) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  struct stat st {};
  // Only regular files count: a directory gives 0, and opIsDirectory is the test for it.
  if (statOf(path, &st) && S_ISREG(st.st_mode)) return 1;
  pcsl_file_setLastError(PCSL_FILE_ERR_PLATFORM);
  return 0;
}

int opRename(PcslStorage *s, const uint16_t *from, const uint16_t *to) {
  if (s == nullptr || from == nullptr || to == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // rename replaces an existing target file and fails when the two paths lie on different file
  // systems.
  return ::rename(toNative(from).c_str(), toNative(to).c_str()) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

// Declared ahead because opUsedSpace needs it before its definition.
PcslFileList *opOpenList(PcslStorage *s, const uint16_t *prefix);

// Adds up the files whose names start with the last part of the prefix, in that one directory;
// subdirectories are neither counted nor entered. The sum is kept in 64 bits and clamped at the
// end. A null argument is caught by opOpenList.
int opUsedSpace(PcslStorage *s, const uint16_t *prefix) {
  PcslFileList *list = opOpenList(s, prefix);
  if (list == nullptr) return -1;
  uint64_t total = 0;
  uint16_t entry[PCSL_FILE_ENTRY_UNITS];
  while (listNext(list, prefix, entry, PCSL_FILE_ENTRY_UNITS) == 0) {
    struct stat st {};
    if (statOf(entry, &st) && !S_ISDIR(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  listClose(list);
  return clamp32(total);
}

int volumeSpace(PcslStorage *s, const uint16_t *path, bool freeOnly) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  struct statvfs v {};
  if (::statvfs(toNative(path).c_str(), &v) != 0) return fail(PCSL_FILE_ERR_PLATFORM);
  // f_bavail counts the blocks open to ordinary users, which can be fewer than all free ones.
  const uint64_t blocks = freeOnly ? v.f_bavail : v.f_blocks;
  const uint64_t unit = v.f_frsize;
  // The division tests for overflow before multiplying, and a product too large becomes the
  // maximum. 1000000 blocks of 4096 bytes are 4096000000, which clamp32 cuts to 2147483647.
  return clamp32(unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit);
}
int opFreeSpace(PcslStorage *s, const uint16_t *path) { return volumeSpace(s, path, true); }
int opTotalSpace(PcslStorage *s, const uint16_t *path) { return volumeSpace(s, path, false); }

int opIsDirectory(PcslStorage *s, const uint16_t *path) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  struct stat st {};
  // A path that does not exist gives -1, not 0, so callers must not take each non-zero result for
  // a directory.
  if (!statOf(path, &st)) return fail(PCSL_FILE_ERR_PLATFORM);
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int opMkdir(PcslStorage *s, const uint16_t *path) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // Creates one level: the parent must exist, and a directory already there is an error.
  return ::mkdir(toNative(path).c_str(), 0700) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

int opRmdir(PcslStorage *s, const uint16_t *path) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  // Succeeds only for an empty directory.
  return ::rmdir(toNative(path).c_str()) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
}

// The hidden mark: 1 when the user attribute holds "1"; a file system without user attributes
// reads as not hidden.
int readHidden(const std::string &native, int *value) {
  char mark = 0;
  const ssize_t n = ::getxattr(native.c_str(), kHiddenAttribute, &mark, 1);
  // ENODATA means the attribute is not set. A value longer than the one byte of mark gives ERANGE
  // and so counts as an error.
  if (n < 0 && errno != ENODATA && errno != ENOTSUP) return -1;
  *value = n == 1 && mark == '1' ? 1 : 0;
  return 0;
}

int opGetAttribute(PcslStorage *s, const uint16_t *path, int kind, int *value) {
  if (s == nullptr || path == nullptr || value == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  const std::string native = toNative(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return fail(PCSL_FILE_ERR_PLATFORM);
  switch (kind) {
    case PCSL_FILE_ATTR_READABLE:
    case PCSL_FILE_ATTR_EXECUTABLE:
      *value = 1;
      return 0;
    case PCSL_FILE_ATTR_WRITABLE:
      *value = (st.st_mode & S_IWUSR) != 0 ? 1 : 0;
      return 0;
    case PCSL_FILE_ATTR_HIDDEN:
      return readHidden(native, value) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
    default:
      return fail(PCSL_FILE_ERR_ARGUMENT);
  }
}

int opSetAttribute(PcslStorage *s, const uint16_t *path, int kind, int value) {
  if (s == nullptr || path == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  const std::string native = toNative(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return fail(PCSL_FILE_ERR_PLATFORM);
  if (kind == PCSL_FILE_ATTR_WRITABLE) {
    const mode_t mode = value != 0 ? (st.st_mode | S_IWUSR) : (st.st_mode & ~static_cast<mode_t>(S_IWUSR));
    if (mode == st.st_mode) return 0;
    // The mask removes the file type from st_mode: clearing the bit on 0100644 gives 0100444, and
    // chmod gets 0444.
    return ::chmod(native.c_str(), mode & 07777) == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
  }
  if (kind == PCSL_FILE_ATTR_HIDDEN) {
    int hidden = 0;
    if (readHidden(native, &hidden) != 0) return fail(PCSL_FILE_ERR_PLATFORM);
    // Besides saving a call, this keeps removexattr from failing on an attribute that is not
    // there, so unhiding a visible file succeeds even without attribute support.
    if ((value != 0) == (hidden != 0)) return 0;
    const int rc = value != 0 ? ::setxattr(native.c_str(), kHiddenAttribute, "1", 1, 0)
                              : ::removexattr(native.c_str(), kHiddenAttribute);
    return rc == 0 ? 0 : fail(PCSL_FILE_ERR_PLATFORM);
  }
  // Other kinds are accepted and change nothing, provided the path exists.
  return 0;
}

int opLastModified(PcslStorage *s, const uint16_t *path, int, int32_t *seconds) {
  if (s == nullptr || path == nullptr || seconds == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  struct stat st {};
  if (!statOf(path, &st)) return fail(PCSL_FILE_ERR_PLATFORM);
  *seconds = static_cast<int32_t>(st.st_mtime);
  return 0;
}

PcslFileHandle *opOpen(PcslStorage *s, const uint16_t *path, int flags) {
  if (s == nullptr || path == nullptr) {
    fail(PCSL_FILE_ERR_ARGUMENT);
    return nullptr;
  }
  // Allocated before the file is opened, so running out of memory neither creates nor truncates a
  // file.
  auto *file = static_cast<LinuxFile *>(MC_MALLOC(sizeof(LinuxFile)));
  if (file == nullptr) {
    fail(PCSL_FILE_ERR_MEMORY);
    return nullptr;
  }
  int native = (flags & PCSL_FILE_O_WRONLY) != 0 ? O_WRONLY : O_RDONLY;
  // Read-write wins when both access flags are set; with neither, the file is opened for reading.
  if ((flags & PCSL_FILE_O_RDWR) != 0) native = O_RDWR;
  if ((flags & PCSL_FILE_O_CREAT) != 0) native |= O_CREAT;
  if ((flags & PCSL_FILE_O_TRUNC) != 0) native |= O_TRUNC;
  if ((flags & PCSL_FILE_O_APPEND) != 0) native |= O_APPEND;
  // The permission bits apply only when the call creates the file. O_CLOEXEC keeps the descriptor
  // out of programs started with exec.
  const int fd = ::open(toNative(path).c_str(), native | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    MC_FREE(file);
    fail(PCSL_FILE_ERR_PLATFORM);
    return nullptr;
  }
  file->base.ops = &kFileOps;
  file->fd = fd;
  return &file->base;
}

// Only notes where the directory part ends; the directory is opened by the first listNext, so a
// missing one shows up there and not here.
PcslFileList *opOpenList(PcslStorage *s, const uint16_t *prefix) {
  if (s == nullptr || prefix == nullptr) {
    fail(PCSL_FILE_ERR_ARGUMENT);
    return nullptr;
  }
  auto *list = static_cast<LinuxList *>(MC_MALLOC(sizeof(LinuxList)));
  if (list == nullptr) {
    fail(PCSL_FILE_ERR_MEMORY);
    return nullptr;
  }
  int last = -1;
  for (int i = 0; prefix[i] != 0; ++i)
    if (prefix[i] == kSeparator) last = i;
  list->base.ops = &kListOps;
  // With no separator last stays -1 and the length is 0; in "/a/j2me/im" last is 7 and the length
  // 8.
  list->prefixLength = last + 1;
  list->search = nullptr;
  list->ended = false;
  return &list->base;
}

// Filled by position, so an op added or moved in PcslStorageOps has to be added or moved here as
// well.
constexpr PcslStorageOps kStorageOps = {
    opInitialize, opFinalize,     opHook,      opRootCount,  opFileSeparator, opPathSeparator,
    opRootPath,   opDelete,       opSizeOf,    opExists,     opRename,        opUsedSpace,
    opFreeSpace,  opTotalSpace,   opIsDirectory, opMkdir,    opRmdir,         opGetAttribute,
    opSetAttribute, opLastModified, opOpen,    opOpenList};

// The one provider, in static storage, so its pointer may stay in the provider table and must not
// be freed.
LinuxStorage gStorage{{&kStorageOps}, {}, 0};

// The executable's directory + "j2me/", created; false when it cannot be had.
bool buildRootPath() {
  std::string exe = gExecutableOverride;
  if (exe.empty()) {
    char buffer[PATH_MAX];
    // readlink adds no terminator, which is why the length n goes to assign.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    exe.assign(buffer, static_cast<size_t>(n));
  }
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return false;
  // Keeps the slash: "/opt/app/run" becomes "/opt/app/j2me/". The final slash is needed because
  // the file layer appends the rest of a path directly.
  const std::string root = exe.substr(0, slash + 1) + "j2me/";
  const std::u16string units = fromNative(root.c_str());
  if (units.size() + 1 >= static_cast<size_t>(kRootUnits)) return false;
  // A directory left from an earlier run is the normal case, so EEXIST is no failure. rootPath is
  // written only after this step.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::memcpy(gStorage.rootPath, units.data(), units.size() * 2);
  gStorage.rootPath[units.size()] = 0;
  return true;
}

}  // namespace

extern "C" {

// The root is built on the first call and kept. After a failure initialised stays 0, so a later
// call tries again.
PcslStorage *pcsl_storage_getLinuxStorage(void) {
  if (!gStorage.initialised) {
    if (!buildRootPath()) {
      sdk_printf("[pcsl_Linux_storage]: init root path fail\n");
      return nullptr;
    }
    gStorage.initialised = 1;
  }
  return &gStorage.base;
}

void pcsl_storage_setExecutablePath(const char *path) {
  gExecutableOverride = path != nullptr ? path : "";
  // The new path takes effect at the next pcsl_storage_getLinuxStorage. A root already registered
  // keeps the old one, because registration copied the text into the root table.
  gStorage.initialised = 0;
}

}  // extern "C"

// Host files of the SDK library: five areas below the file root "ffs-root-dir", reached
// through the OS layer, which maps every path under the box's file-system root.
//
// Names are joined to an area's directory; a name that could climb out of it (a ".." component,
// or still absolute once its one leading separator went) is refused here, and the OS layer's
// mapping keeps every path inside the box's root as a second fence. No state is kept: the
// configuration is read on every call, so a restarted middleware sees a changed config.ini.
#include "sdk_file.h"

#include "common/lib_fs.h"
#include "common/safe_path.h"
#include "common/sdk_lib_log.h"
#include "mc_file.h"
#include "mc_mem.h"
#include "sdk_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char *kDefaultRoot = "/c/ffs";
constexpr size_t kRootMax = 260;
constexpr const char *kAreaDirectories[] = {"/quick/", "/base/", "/auxi/", "/ram/", "/plugin/"};
constexpr int kAreaCount = 5;

std::string fileRoot() {
  const char *value = sdk_ini_getString("ffs-root-dir");
  if (value == nullptr || value[0] == '\0') return kDefaultRoot;
  if (std::strlen(value) > kRootMax) {
    LIBSDK_LOG(7, "[SDK] ffs-root-dir is too long error!\n");
    return kDefaultRoot;
  }
  return value;
}

int areaOrBase(int area) { return area >= 0 && area < kAreaCount ? area : SDK_FILE_AREA_BASE; }

// The path of `name` in `area`, or false when the name is refused or the path too long. With
// `allowArea` an empty name (or a lone separator) stands for the area's directory itself.
bool composePath(const char *name, int area, std::string &path, bool allowArea = false) {
  if (name == nullptr) return false;
  std::string_view text(name);
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) text.remove_prefix(1);
  std::string relative;
  if (!(allowArea && text.empty()) && !sdklib::normaliseRelativePath(text, relative)) return false;
  path = fileRoot() + kAreaDirectories[areaOrBase(area)] + relative;
  return path.size() < SDK_FILE_PATH_MAX;
}

bool hasLetter(const char *mode, char lower) {
  for (const char *c = mode; *c; ++c)
    if (*c == lower || *c == lower - 'a' + 'A') return true;
  return false;
}

bool startsWithPlugin(const char *name) {
  static constexpr std::string_view kPrefix = "plugin:";
  return std::strlen(name) >= kPrefix.size() && sdklib::equalsIgnoreCase(std::string_view(name, kPrefix.size()), kPrefix);
}

int areaOfMode(const char *name, const char *mode) {
  if (hasLetter(mode, 'q')) return SDK_FILE_AREA_QUICK;
  if (hasLetter(mode, 'x')) return SDK_FILE_AREA_AUX;
  if (hasLetter(mode, 'p') || startsWithPlugin(name)) return SDK_FILE_AREA_PLUGIN;
  if (hasLetter(mode, 'm')) return SDK_FILE_AREA_RAM;
  return SDK_FILE_AREA_BASE;
}

// Creates a file for writing: the old file goes first; when the open fails the directories
// along the path are made and the delete and open tried once more.
FILE *createForWriting(const std::string &path) {
  McFileSys_delete(path.c_str(), 0);
  if (FILE *file = McFile_fopen(path.c_str(), "wb")) return file;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return nullptr;
  sdklib::fsMakeDir(path.substr(0, slash));
  McFileSys_delete(path.c_str(), 0);
  return McFile_fopen(path.c_str(), "wb");
}

// Forces the directory holding the host path to the disk, so that a rename in it is kept.
void syncDirectoryOf(const std::string &hostPath) {
  const size_t slash = hostPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".") : hostPath.substr(0, slash ? slash : 1);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

FILE *asFile(intptr_t handle) { return reinterpret_cast<FILE *>(handle); }

}  // namespace

struct SdkDirRecord {
  McFileDir listing = nullptr;
};

extern "C" {

intptr_t sdk_file_open(const char *name, const char *mode) {
  if (name == nullptr || mode == nullptr) {
    LIBSDK_FAILED_RETURN();
    return 0;
  }
  const bool read = hasLetter(mode, 'r');
  const bool write = hasLetter(mode, 'w');
  std::string path;
  const bool mapped = composePath(name, areaOfMode(name, mode), path);
  FILE *file = nullptr;
  if (mapped && !(write && sdk_ini_getInt("test-file-support") == 1)) {
    if (read) {
      file = McFile_fopen(path.c_str(), "rb");
    } else if (write) {
      file = createForWriting(path);
    }
  }
  sdk_printf("[SDK][FFS] sdk_file_open() handle = (0x%lx), name:%s[path:%s], mode:%s!\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(file)), name, mapped ? path.c_str() : "", mode);
  return reinterpret_cast<intptr_t>(file);
}

int sdk_file_close(intptr_t handle) {
  if (handle == 0) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  std::fflush(asFile(handle));
  std::fclose(asFile(handle));
  return 0;
}

int sdk_file_read(intptr_t handle, void *buffer, int count) {
  if (handle == 0 || (buffer == nullptr && count > 0)) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  if (count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), asFile(handle)));
}

int sdk_file_write(intptr_t handle, const void *buffer, int count) {
  if (handle == 0 || (buffer == nullptr && count > 0)) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  if (count <= 0) return 0;
  return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(count), asFile(handle)));
}

int sdk_file_gets(intptr_t handle, char *buffer, int size) {
  if (handle == 0 || buffer == nullptr || size < 1) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  FILE *file = asFile(handle);
  int stored = 0;
  while (stored < size - 1) {
    const int c = std::fgetc(file);
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      const int next = std::fgetc(file);
      if (next != '\n' && next != EOF) std::ungetc(next, file);
      break;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  return stored;
}

int64_t sdk_file_size(intptr_t handle) {
  if (handle == 0) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  FILE *file = asFile(handle);
  const off_t position = ftello(file);
  if (position < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t length = ftello(file);
  fseeko(file, position, SEEK_SET);
  return length;
}

int64_t sdk_file_tell(intptr_t handle) {
  if (handle == 0) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  return ftello(asFile(handle));
}

int sdk_file_flush(intptr_t handle) {
  if (handle == 0) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  return std::fflush(asFile(handle)) == 0 ? 0 : -1;
}

int sdk_file_seek(intptr_t handle, int64_t offset, int origin) {
  if (handle == 0) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return fseeko(asFile(handle), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int sdk_file_delete(const char *name, int area) {
  std::string path;
  if (!composePath(name, area, path)) return 0;
  LIBSDK_LOG(7, "[sdk_file_delete] file %s .\n", path.c_str());
  return McFileSys_delete(path.c_str(), 0);
}

int sdk_file_rename(const char *oldName, const char *newName, int area) {
  std::string from, to;
  if (!composePath(oldName, area, from) || !composePath(newName, area, to)) return 0;
  return McFileSys_moveFile(from.c_str(), to.c_str());
}

int sdk_file_replace(const char *name, int area, const void *data, int length, int privateFile) {
  std::string path;
  if (!composePath(name, area, path) || (data == nullptr && length > 0) || length < 0) return -1;
  if (sdk_ini_getInt("test-file-support") == 1) return -1;
  const std::string temporary = path + ".new";
  char host[4096], hostTemporary[4096];
  if (temporary.size() >= SDK_FILE_PATH_MAX) return -1;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) sdklib::fsMakeDir(path.substr(0, slash));
  if (McFileSys_mapPath(path.c_str(), host, sizeof host) != 1 ||
      McFileSys_mapPath(temporary.c_str(), hostTemporary, sizeof hostTemporary) != 1)
    return -1;
  const mode_t mode = privateFile ? 0600 : 0644;
  const int fd = open(hostTemporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -1;
  // A temporary file left by an earlier crash keeps its mode through O_TRUNC: set it again.
  bool ok = fchmod(fd, mode) == 0;
  const char *bytes = static_cast<const char *>(data);
  for (int done = 0; ok && done < length;) {
    const ssize_t n = write(fd, bytes + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<int>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(hostTemporary, host) != 0) {
    unlink(hostTemporary);
    return -1;
  }
  syncDirectoryOf(host);
  return 0;
}

int uvo_file_exists(const char *name, int area) {
  auto present = [name](int a) {
    std::string path;
    return composePath(name, a, path) && McFileSys_checkAccess(path.c_str(), 0) == 1;
  };
  if (area >= 0 && area < kAreaCount) return present(area) ? 2 : 0;
  static constexpr struct {
    int area, answer;
  } kSearch[] = {{SDK_FILE_AREA_QUICK, 1}, {SDK_FILE_AREA_AUX, 3}, {SDK_FILE_AREA_PLUGIN, 5}, {SDK_FILE_AREA_BASE, 4}};
  for (const auto &s : kSearch)
    if (present(s.area)) return s.answer;
  return 0;
}

int sdk_dir_create(const char *name) {
  std::string path;
  if (!composePath(name, SDK_FILE_AREA_BASE, path)) return -1;
  return sdklib::fsMakeDir(path) ? 0 : -1;
}

int sdk_dir_delete(const char *name) {
  std::string path;
  if (!composePath(name, SDK_FILE_AREA_BASE, path)) return -1;
  return McFileSys_delete(path.c_str(), 1) == 1 ? 0 : -1;
}

int sdk_path_exists(const char *name) {
  std::string path;
  if (!composePath(name, SDK_FILE_AREA_BASE, path, true)) return -1;
  return McFileSys_checkAccess(path.c_str(), 0);
}

int sdk_path_rename(const char *oldName, const char *newName) {
  std::string from, to;
  if (!composePath(oldName, SDK_FILE_AREA_BASE, from) || !composePath(newName, SDK_FILE_AREA_BASE, to)) return -1;
  return McFileSys_moveFile(from.c_str(), to.c_str()) == 1 ? 0 : -1;
}

int sdk_file_rename_replace(const char *oldName, const char *newName, int area) {
  std::string from, to;
  char hostFrom[4096], hostTo[4096];
  if (!composePath(oldName, area, from) || !composePath(newName, area, to) ||
      McFileSys_mapPath(from.c_str(), hostFrom, sizeof hostFrom) != 1 ||
      McFileSys_mapPath(to.c_str(), hostTo, sizeof hostTo) != 1)
    return 0;
  if (rename(hostFrom, hostTo) != 0) return 0;
  syncDirectoryOf(hostTo);
  return 1;
}

int sdk_file_host_path(const char *name, int area, char *out, int size) {
  std::string path;
  if (out == nullptr || size <= 0 || !composePath(name, area, path)) return 0;
  return McFileSys_mapPath(path.c_str(), out, size) == 1 ? 1 : 0;
}

SdkDir sdk_dir_open(const char *name) {
  std::string path;
  if (!composePath(name, SDK_FILE_AREA_BASE, path, true)) return nullptr;
  McFileDir listing = McFileDir_open(path.c_str());
  if (listing == nullptr) return nullptr;
  auto *dir = new (std::nothrow) SdkDirRecord;
  if (dir == nullptr) {
    McFileDir_close(listing);
    return nullptr;
  }
  dir->listing = listing;
  return dir;
}

int sdk_dir_read(SdkDir dir, SdkDirEntry *entry) {
  if (dir == nullptr || entry == nullptr) {
    LIBSDK_FAILED_RETURN();
    return 0;
  }
  McFileDirEntry next{};
  while (McFileDir_next(dir->listing, &next) == 1) {
    if (std::strcmp(next.name, ".") == 0 || std::strcmp(next.name, "..") == 0) continue;
    entry->kind = (next.flags & MC_FILEDIR_ENTRY_DIRECTORY) ? SDK_DIR_ENTRY_DIRECTORY : SDK_DIR_ENTRY_FILE;
    std::snprintf(entry->name, sizeof entry->name, "%s", next.name);
    return 1;
  }
  return 0;
}

int sdk_dir_close(SdkDir dir) {
  if (dir == nullptr) return -1;
  McFileDir_close(dir->listing);
  delete dir;
  return 0;
}

}  // extern "C"

namespace {

// The open mode whose letter chooses the area (base without one).
const char *readModeOf(int area) {
  switch (area) {
    case SDK_FILE_AREA_QUICK: return "rq";
    case SDK_FILE_AREA_AUX: return "rx";
    case SDK_FILE_AREA_PLUGIN: return "rp";
    case SDK_FILE_AREA_RAM: return "rm";
    default: return "r";
  }
}

}  // namespace

void *sdk_file_read_whole(const char *name, int area, int *length) {
  if (length) *length = 0;
  if (!name) return nullptr;
  const intptr_t f = sdk_file_open(name, readModeOf(area));
  if (f == 0) return nullptr;
  std::string bytes;
  char buffer[4096];
  for (int n; (n = sdk_file_read(f, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  sdk_file_close(f);
  auto *block = static_cast<char *>(McMem_malloc(bytes.size() + 1, __FILE__, __LINE__));
  if (!block) return nullptr;
  std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = '\0';
  if (length) *length = static_cast<int>(bytes.size());
  return block;
}

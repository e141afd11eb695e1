// The file layer: provider and root tables, Java path <-> platform path mapping, and the
// operations that forward to the provider of a path's root.
#include "pcsl_file.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "mc_mem.h"
#include "sdk_print.h"
#include "sdk_ucnv.h"

namespace {

// Turns calls on Java paths such as "root0/a.txt" into calls on a storage provider with the
// matching platform path. Registration puts a provider into the shared gLayer tables and numbers
// its roots; it must come first, since a path call finds no root without it. A path call maps its
// path, finds the provider by the root number and runs one entry of the provider's ops table,
// while calls on open handles and lists go straight to the ops stored in them. Failures detected
// here leave their reason in gLastError. The GBK converter is a separate shared object, opened by
// startPort and closed by stopPort.
struct StorageRoot {
  int32_t inUse = 0;
  // Index into FileLayer::providers, so a provider has to keep its slot while a root refers to it.
  int32_t provider = 0;
  std::array<uint16_t, PCSL_FILE_ROOT_NAME_UNITS> name{};
  // Mapping appends the rest of a Java path directly to this text, so the text must already end
  // with the platform separator.
  std::array<uint16_t, PCSL_FILE_ROOT_PATH_UNITS> path{};
};

// All table state sits in one value, so assigning FileLayer{} restores the defaults and empties
// both tables together.
struct FileLayer {
  uint16_t fileSeparator = '/';
  uint16_t pathSeparator = ';';
  int providerCapacity = PCSL_FILE_MAX_PROVIDERS;
  int rootCapacity = PCSL_FILE_MAX_ROOTS;
  // Borrowed pointers: nothing here frees a provider, so it must outlive its registration.
  std::array<PcslStorage *, PCSL_FILE_MAX_PROVIDERS> providers{};
  int providerCount = 0;
  std::array<StorageRoot, PCSL_FILE_MAX_ROOTS> roots{};
  // Also the number the next root will get; roots fill the table from 0 without gaps.
  int rootCount = 0;
};

FileLayer gLayer;
int gLastError = 0;
SdkCharsetConverter *gGbk = nullptr;

// Paths of up to 127 units plus the terminator stay in the Mapped object; longer ones go to the
// heap.
constexpr int kPathUnits = 128;

int ulen(const uint16_t *s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Serves the functions that report failure as -1; those that return a pointer or 0 set gLastError
// themselves.
int fail(int error) {
  gLastError = error;
  return -1;
}

// The root number of "rootN/..." or "rootNN/...", and where the rest starts; -1 otherwise.
int parseRoot(const uint16_t *path, int *restAt) {
  static constexpr char kRoot[] = "root";
  // A terminator counts as a mismatch, so a path shorter than "root" is not read past its end.
  for (int i = 0; i < 4; ++i)
    if (path[i] != static_cast<uint16_t>(kRoot[i])) return -1;
  auto digit = [](uint16_t c) { return c >= '0' && c <= '9'; };
  if (!digit(path[4])) return -1;
  if (path[5] == '/') {
    *restAt = 6;
    return path[4] - '0';
  }
  // Two digits are the limit: "root7/a" gives 7 with the rest at 6, "root12/a" gives 12 with the
  // rest at 7, and "root123/a" is refused. path[6] is read only after path[5] proved to be a digit
  // and so not the terminator.
  if (digit(path[5]) && path[6] == '/') {
    *restAt = 7;
    return (path[4] - '0') * 10 + (path[5] - '0');
  }
  return -1;
}

// A rest that could reach outside its root: a leading empty component ("root0//x") or a ".."
// component anywhere.
bool climbsOut(const uint16_t *rest) {
  if (rest[0] == '/') return true;
  const uint16_t *component = rest;
  for (const uint16_t *p = rest;; ++p) {
    // The terminator closes a component just as '/' does, so a trailing ".." is tested before the
    // loop can return false.
    if (*p == '/' || *p == 0) {
      // In "a/../b" the component starts at 2 and ends at 4, so it has length 2 and matches; "..a"
      // has length 3 and passes.
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return true;
      if (*p == 0) return false;
      component = p + 1;
    }
  }
}

// One mapping attempt into `out` of `capacity` units: 0, or the error.
int mapInto(const StorageRoot &root, const uint16_t *rest, uint16_t *out, int capacity) {
  const int rootLength = ulen(root.path.data());
  const int restLength = ulen(rest);
  // The 1 is for the terminator: a root of 10 units and a rest of 5 need a capacity of 16.
  if (rootLength + restLength + 1 > capacity) return PCSL_FILE_ERR_BUFFER;
  PcslStorage *storage = gLayer.providers[static_cast<size_t>(root.provider)];
  const uint16_t separator = storage->ops->getFileSeparator(storage);
  std::memcpy(out, root.path.data(), static_cast<size_t>(rootLength) * 2);
  // Runs up to and including restLength, so the terminator is copied with the text.
  for (int i = 0; i <= restLength; ++i) out[rootLength + i] = rest[i] == '/' ? separator : rest[i];
  return 0;
}

const StorageRoot *rootOf(const uint16_t *path, int *restAt) {
  const int n = parseRoot(path, restAt);
  // The range test must come before the table access, because two digits allow numbers up to 99.
  if (n < 0 || n >= gLayer.rootCapacity || !gLayer.roots[static_cast<size_t>(n)].inUse) return nullptr;
  return &gLayer.roots[static_cast<size_t>(n)];
}

// A mapped platform path, freed when it leaves scope.
class Mapped {
 public:
  explicit Mapped(const uint16_t *javaPath) {
    // A null path is not mapped here; resolve reports it.
    if (javaPath != nullptr) path_ = pcsl_file_toStoragePath(javaPath, local_.data(), kPathUnits, &allocated_);
  }
  ~Mapped() { pcsl_file_freeStoragePath(path_, allocated_); }
  // A copy would free the same heap block twice, and its path_ could point into the local_ of
  // another object.
  Mapped(const Mapped &) = delete;
  Mapped &operator=(const Mapped &) = delete;
  const uint16_t *get() const { return path_; }

 private:
  std::array<uint16_t, kPathUnits> local_{};
  uint16_t *path_ = nullptr;
  int allocated_ = 0;
};

// Maps the path and finds its provider; null (with the error set) when either fails.
PcslStorage *resolve(const uint16_t *javaPath, const Mapped &mapped) {
  if (javaPath == nullptr) {
    gLastError = PCSL_FILE_ERR_ARGUMENT;
    return nullptr;
  }
  // The mapping has already recorded why it failed, so the error is left as it is.
  if (mapped.get() == nullptr) return nullptr;
  // The lookup needs the Java path, since the platform path no longer carries the root number.
  return pcsl_file_getStorage(javaPath);
}

// Shared frame of the single-path operations: map, find the provider, call. The mapped path lives
// until the call returns, so the pointer handed to the callable is good only for that time.
template <typename Call>
int byPath(const uint16_t *javaPath, Call call) {
  const Mapped mapped(javaPath);
  PcslStorage *storage = resolve(javaPath, mapped);
  if (storage == nullptr) return -1;
  return call(storage, mapped.get());
}

}  // namespace

extern "C" {

// Restores separators and capacities but leaves registered providers and roots in place; emptying
// the tables is the job of pcsl_file_resetTables.
int pcsl_file_initialize(void) {
  gLayer.fileSeparator = '/';
  gLayer.pathSeparator = ';';
  gLayer.providerCapacity = PCSL_FILE_MAX_PROVIDERS;
  gLayer.rootCapacity = PCSL_FILE_MAX_ROOTS;
  return 0;
}

int pcsl_file_finalize(void) { return 0; }

int pcsl_file_getLastError(void) { return gLastError; }
void pcsl_file_setLastError(int error) { gLastError = error; }
int pcsl_file_clearLastError(void) {
  gLastError = 0;
  return 1;
}

// Forgets the provider pointers without calling the providers, and leaves the GBK converter open.
void pcsl_file_resetTables(void) {
  gLayer = FileLayer{};
  gLastError = 0;
}

// Takes the first free provider slot, then adds an entry for each root path the provider can
// supply while the root table has room. The provider counts as registered before its roots are
// read, so the result is 0 even if no root was added.
int pcsl_file_registerStorage(PcslStorage *storage) {
  if (storage == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  int slot = -1;
  if (gLayer.providerCount < gLayer.providerCapacity) {
    for (int i = 0; i < gLayer.providerCapacity; ++i) {
      if (gLayer.providers[static_cast<size_t>(i)] == nullptr) {
        slot = i;
        break;
      }
    }
  }
  if (slot < 0) return fail(PCSL_FILE_ERR_FULL);
  gLayer.providers[static_cast<size_t>(slot)] = storage;
  ++gLayer.providerCount;
  const int count = storage->ops->getRootCount(storage);
  for (int i = 0; i < count && gLayer.rootCount < gLayer.rootCapacity; ++i) {
    StorageRoot &root = gLayer.roots[static_cast<size_t>(gLayer.rootCount)];
    // A root whose path cannot be read uses up no number: if index 0 fails and index 1 succeeds,
    // the latter becomes "root0/".
    if (storage->ops->getRootPath(storage, i, root.path.data(), PCSL_FILE_ROOT_PATH_UNITS) != 0) continue;
    char name[PCSL_FILE_ROOT_NAME_UNITS];
    const int n = std::snprintf(name, sizeof name, "root%d/", gLayer.rootCount);
    // n leaves out the terminator, so k runs to n inclusive to copy it too.
    for (int k = 0; k <= n; ++k) root.name[static_cast<size_t>(k)] = static_cast<unsigned char>(name[k]);
    root.provider = slot;
    // Set only after path, name and provider are filled, so lookups skip an entry whose path could
    // not be read.
    root.inUse = 1;
    ++gLayer.rootCount;
  }
  return 0;
}

// Writes the root names one after another, each ended by a newline, as in "root0/\nroot1/\n". No
// terminator follows, so the reader must go by count. When space runs out, the result is -1 but
// count still tells how many complete names were written.
int pcsl_file_listRoots(uint16_t *buffer, int capacity, int *count) {
  if (buffer == nullptr || count == nullptr || capacity <= 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  int written = 0;
  int listed = 0;
  for (const StorageRoot &root : gLayer.roots) {
    if (!root.inUse) continue;
    const int length = ulen(root.name.data());
    if (capacity < written + length + 2) {
      *count = listed;
      return fail(PCSL_FILE_ERR_BUFFER);
    }
    std::memcpy(buffer + written, root.name.data(), static_cast<size_t>(length) * 2);
    written += length;
    buffer[written++] = '\n';
    ++listed;
  }
  *count = listed;
  return 0;
}

// Tries the caller's buffer first and moves to the heap only when the path does not fit. The
// result is either that buffer, with allocated 0, or a heap block, with allocated 1; passing both
// values to pcsl_file_freeStoragePath is right in either case.
uint16_t *pcsl_file_toStoragePath(const uint16_t *path, uint16_t *buffer, int capacity, int *allocated) {
  if (allocated != nullptr) *allocated = 0;
  if (path == nullptr || buffer == nullptr || allocated == nullptr || capacity <= 0) {
    gLastError = PCSL_FILE_ERR_ARGUMENT;
    return nullptr;
  }
  int restAt = 0;
  const StorageRoot *root = rootOf(path, &restAt);
  // The null test has to come first, because restAt means something only when a root was found.
  if (root == nullptr || climbsOut(path + restAt)) {
    gLastError = PCSL_FILE_ERR_NO_ROOT;
    return nullptr;
  }
  uint16_t *out = buffer;
  int size = capacity;
  // Doubles until the path fits: a path needing 301 units fails at 128 and 256 and succeeds at
  // 512. The outgrown block is freed before the next is requested, and allocated goes back to 0 so
  // that it is right on each error return.
  for (;;) {
    const int error = mapInto(*root, path + restAt, out, size);
    if (error == 0) return out;
    if (out != buffer) MC_FREE(out);
    *allocated = 0;
    // The size limit keeps the doubling within int; only the lack of room is worth another
    // attempt.
    if (error != PCSL_FILE_ERR_BUFFER || size > (1 << 28)) {
      gLastError = error;
      return nullptr;
    }
    size *= 2;
    out = static_cast<uint16_t *>(MC_MALLOC(static_cast<size_t>(size) * sizeof(uint16_t)));
    if (out == nullptr) {
      gLastError = PCSL_FILE_ERR_MEMORY;
      return nullptr;
    }
    *allocated = 1;
  }
}

void pcsl_file_freeStoragePath(uint16_t *path, int allocated) {
  if (allocated && path != nullptr) MC_FREE(path);
}

// Replaces the platform root at the start of a path with its Java name. Returns 1 for success and
// 0 for failure, unlike the functions that use 0 and -1. The first matching root in number order
// wins.
int pcsl_file_fromStoragePath(const uint16_t *platformPath, uint16_t *out, int capacity) {
  if (platformPath == nullptr || out == nullptr || capacity <= 0) {
    gLastError = PCSL_FILE_ERR_ARGUMENT;
    return 0;
  }
  const int pathLength = ulen(platformPath);
  for (const StorageRoot &root : gLayer.roots) {
    if (!root.inUse) continue;
    const int rootLength = ulen(root.path.data());
    // The length test guards memcmp from reading beyond a path shorter than the root.
    if (rootLength > pathLength || std::memcmp(root.path.data(), platformPath, static_cast<size_t>(rootLength) * 2) != 0)
      continue;
    const int nameLength = ulen(root.name.data());
    // With a name of 6 units, a path of 20 and a root of 15, the result has 11 units, so capacity
    // must be at least 12 to hold the terminator.
    if (nameLength + pathLength - rootLength >= capacity) {
      gLastError = PCSL_FILE_ERR_BUFFER;
      return 0;
    }
    PcslStorage *storage = gLayer.providers[static_cast<size_t>(root.provider)];
    const uint16_t separator = storage->ops->getFileSeparator(storage);
    std::memcpy(out, root.name.data(), static_cast<size_t>(nameLength) * 2);
    int w = nameLength;
    for (int i = rootLength; i <= pathLength; ++i) out[w++] = platformPath[i] == separator ? '/' : platformPath[i];
    return 1;
  }
  gLastError = PCSL_FILE_ERR_NO_ROOT;
  return 0;
}

// Looks only at the root number; a ".." in the rest is caught by pcsl_file_toStoragePath, which
// callers run for the path they pass on.
PcslStorage *pcsl_file_getStorage(const uint16_t *path) {
  if (path == nullptr) {
    gLastError = PCSL_FILE_ERR_ARGUMENT;
    return nullptr;
  }
  int restAt = 0;
  const StorageRoot *root = rootOf(path, &restAt);
  if (root == nullptr) {
    gLastError = PCSL_FILE_ERR_NO_ROOT;
    return nullptr;
  }
  return gLayer.providers[static_cast<size_t>(root->provider)];
}

int pcsl_file_open(const uint16_t *path, int flags, PcslFileHandle **handle) {
  if (handle == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return byPath(path, [&](PcslStorage *s, const uint16_t *p) {
    PcslFileHandle *opened = s->ops->open(s, p, flags);
    // The caller's handle is written only on success, and the error is left to the provider.
    if (opened == nullptr) return -1;
    *handle = opened;
    return 0;
  });
}

int pcsl_file_delete(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->deleteFile(s, p); });
}
int pcsl_file_sizeOf(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->sizeOf(s, p); });
}
int pcsl_file_exists(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->exists(s, p); });
}
int pcsl_file_getUsedSpace(const uint16_t *prefix) {
  return byPath(prefix, [](PcslStorage *s, const uint16_t *p) { return s->ops->getUsedSpace(s, p); });
}
int pcsl_file_isDirectory(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->isDirectory(s, p); });
}
int pcsl_file_mkdir(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->mkdir(s, p); });
}
int pcsl_file_rmdir(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->rmdir(s, p); });
}
int pcsl_file_getFreeSpace(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->getFreeSpace(s, p); });
}
int pcsl_file_getTotalSpace(const uint16_t *path) {
  return byPath(path, [](PcslStorage *s, const uint16_t *p) { return s->ops->getTotalSpace(s, p); });
}
int pcsl_file_getAttribute(const uint16_t *path, int kind, int *value) {
  return byPath(path, [&](PcslStorage *s, const uint16_t *p) { return s->ops->getAttribute(s, p, kind, value); });
}
int pcsl_file_setAttribute(const uint16_t *path, int kind, int value) {
  return byPath(path, [&](PcslStorage *s, const uint16_t *p) { return s->ops->setAttribute(s, p, kind, value); });
}
int pcsl_file_lastModified(const uint16_t *path, int32_t *seconds) {
  return byPath(path, [&](PcslStorage *s, const uint16_t *p) { return s->ops->lastModified(s, p, 0, seconds); });
}

PcslFileList *pcsl_file_openFileList(const uint16_t *prefix) {
  PcslFileList *list = nullptr;
  // The result of byPath can be ignored: list stays null whenever no provider was reached.
  byPath(prefix, [&](PcslStorage *s, const uint16_t *p) {
    list = s->ops->openFileList(s, p);
    return 0;
  });
  return list;
}

// Each path is mapped through its own root, but the provider of the old path carries out the call.
// Both mappings stay alive until it returns.
int pcsl_file_rename(const uint16_t *oldPath, const uint16_t *newPath) {
  if (oldPath == nullptr || newPath == nullptr) {
    sdk_printf("[pcsl_file_rename] : illegal argment \n");
    return fail(PCSL_FILE_ERR_ARGUMENT);
  }
  const Mapped from(oldPath);
  if (from.get() == nullptr) {
    sdk_printf("[pcsl_file_rename] : oldName toStoragePath fail \n");
    return -1;
  }
  const Mapped to(newPath);
  if (to.get() == nullptr) {
    sdk_printf("[pcsl_file_rename] : newName toStoragePath fail \n");
    return -1;
  }
  PcslStorage *storage = pcsl_file_getStorage(oldPath);
  if (storage == nullptr) {
    sdk_printf("[pcsl_file_rename] : getStorage fail \n");
    return -1;
  }
  return storage->ops->rename(storage, from.get(), to.get());
}

// An open handle carries its own ops, so no root lookup takes place from here on.
int pcsl_file_close(PcslFileHandle *handle) {
  if (handle == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->close(handle);
}
int pcsl_file_read(PcslFileHandle *handle, unsigned char *buffer, int length) {
  if (handle == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->read(handle, buffer, length);
}
int pcsl_file_write(PcslFileHandle *handle, const unsigned char *buffer, int length) {
  if (handle == nullptr || buffer == nullptr || length < 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->write(handle, buffer, length);
}
int pcsl_file_truncate(PcslFileHandle *handle, int size) {
  if (handle == nullptr || size < 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->truncate(handle, size);
}
int pcsl_file_seek(PcslFileHandle *handle, int offset, int origin) {
  if (handle == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->seek(handle, offset, origin);
}
int pcsl_file_sizeOfOpenFile(PcslFileHandle *handle) {
  if (handle == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->size(handle);
}
int pcsl_file_flush(PcslFileHandle *handle) {
  if (handle == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  return handle->ops->flush(handle);
}

int pcsl_file_closeFileList(PcslFileList *list) {
  if (list == nullptr) return fail(PCSL_FILE_ERR_ARGUMENT);
  list->ops->close(list);
  return 0;
}

// Java prefix to platform prefix, one step of the listing, then the entry back to a Java path. The
// end of the listing and a real failure both come back as -1.
int pcsl_file_getNextEntry(PcslFileList *list, const uint16_t *prefix, uint16_t *out, int capacity) {
  if (list == nullptr || prefix == nullptr || out == nullptr || capacity <= 0) return fail(PCSL_FILE_ERR_ARGUMENT);
  const Mapped mapped(prefix);
  if (mapped.get() == nullptr) return -1;
  std::array<uint16_t, PCSL_FILE_ENTRY_UNITS> entry{};
  if (list->ops->next(list, mapped.get(), entry.data(), PCSL_FILE_ENTRY_UNITS) != 0) return -1;
  return pcsl_file_fromStoragePath(entry.data(), out, capacity) == 1 ? 0 : -1;
}

uint16_t pcsl_file_getFileSeparator(void) { return gLayer.fileSeparator; }
uint16_t pcsl_file_getPathSeparator(void) { return gLayer.pathSeparator; }

// Calling it again keeps the converter that is already open.
int pcsl_gbk_open(void) {
  if (gGbk == nullptr) gGbk = sdk_ucnv_open("gbk");
  return gGbk != nullptr ? 0 : -1;
}

void pcsl_gbk_close(void) {
  if (gGbk != nullptr) gGbk->ops->close(gGbk);
  gGbk = nullptr;
}

// produced goes in as the capacity and comes back as the amount written. A status other than 1
// yields 0, so a partial conversion is not reported as output.
int pcsl_gbk_fromUnicode(unsigned char *out, int outCapacity, const uint16_t *in, int inLength) {
  if (gGbk == nullptr || out == nullptr || in == nullptr || outCapacity < 0 || inLength < 0) return 0;
  int produced = outCapacity;
  int consumed = inLength;
  const int done = gGbk->ops->fromUnicode(gGbk, reinterpret_cast<char *>(out), &produced, in, &consumed,
                                          SDK_UCNV_UNENCODABLE_QUESTION);
  return done == 1 ? produced : 0;
}

int pcsl_gbk_toUnicode(uint16_t *out, int outCapacity, const unsigned char *in, int inLength) {
  if (gGbk == nullptr || out == nullptr || in == nullptr || outCapacity < 0 || inLength < 0) return 0;
  int produced = outCapacity;
  int consumed = inLength;
  const int done = gGbk->ops->toUnicode(gGbk, out, &produced, reinterpret_cast<const char *>(in), &consumed);
  return done == 1 ? produced : 0;
}

// The two steps are independent: GBK is opened even when no storage could be registered, and
// either failure makes the result -1.
int pcsl_file_startPort(void) {
  pcsl_file_initialize();
  PcslStorage *storage = pcsl_storage_getLinuxStorage();
  int result = storage != nullptr ? pcsl_file_registerStorage(storage) : -1;
  if (pcsl_gbk_open() != 0) result = -1;
  return result;
}

void pcsl_file_stopPort(void) {
  pcsl_gbk_close();
  pcsl_file_finalize();
}

}  // extern "C"

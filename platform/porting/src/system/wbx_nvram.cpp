// NVRAM as files: one RAM image for the sized blocks of the flash layout, each block mirrored
// in <FS-ROOT>NVRAM/<name>.dat. Plain POSIX files and locks: the simulator's own code.
//
// The basic (kind 0) and quick (kind 3) blocks carry the two NVRAM file systems of the
// middleware, the third-part block (kind 2) the CA flash store; windevice.ini may resize every
// block by its name ("system.nvram.basic.sections", "system.nvram.upgrade.sections", ...,
// 0 to 255 sections; 0 removes the block, and the middleware then keeps that file system in
// RAM). A block whose size changed finds its old file of
// another length and starts erased.
#include "wbx_nvram.h"

#include "tavrix_porting.h"
#include "wbx_logfile.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr WbxNvramKind kKinds[] = {
    {0, "basic", 8},          {1, "skin", 0},         {2, "third-part", 3},  {3, "quick", 1},
    {4, "appmgr", 8},         {5, "userdef", 0},      {6, "aux", 0},         {7, "boot", 0},
    {8, "loader", 0},         {9, "rootffs", 0},      {10, "system", 0},     {11, "appsoft", 0},
    {12, "upgrade", 0},       {13, "rootffs-app-1", 0}, {14, "system-1", 0}, {15, "appsoft-1", 0},
    {16, "ad", 0},            {17, "initvideo", 0},   {18, "initiframe", 0}, {19, "basic-ext", 0},
    {20, "quick-ext", 0},     {21, "default-ad", 8},  {22, "loader-ext", 0}, {23, "skin-1", 0},
    {24, "boot-1", 0},        {25, "loader-1", 0},    {26, "bootsel", 1},    {30, "tavrix-ad", 0},
    {100, "sysinfo", 0},      {WBX_NVRAM_KIND_END, "unknown", 0},
};

constexpr int kMaxSections = 255;

// The number of sections of a block: the table's, or the windevice.ini value
// "system.nvram.<name>.sections" that replaces it. A value that is not a whole number from 0
// to 255 is logged and the table's size kept.
int sectionsOf(const WbxNvramKind &kind) {
  const std::string key = std::string("system.nvram.") + kind.name + ".sections";
  const char *text = WbxInifile_getString(nullptr, "%s", key.c_str());
  if (text == nullptr) return kind.sections;
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end != text && *end == '\0' && errno == 0 && value >= 0 && value <= kMaxSections)
    return static_cast<int>(value);
  WbxLogfile_print("[PLATFORM][nvram][WbxNvram][open] %s = '%s' is not 0 to %d: %d sections kept\n", key.c_str(),
                   text, kMaxSections, kind.sections);
  return kind.sections;
}

struct Block {
  std::mutex lock;  // held while the block's bytes are copied and while its file is read or written
  uint8_t *base = nullptr;
  int sections = 0;
  int sectionSize = WBX_NVRAM_SECTION_SIZE;
  const WbxNvramKind *kind = nullptr;
  std::string path;

  size_t size() const { return static_cast<size_t>(sections) * static_cast<size_t>(sectionSize); }
};

bool writeAll(int fd, const uint8_t *data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, uint8_t *data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::read(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct WbxNvram {
  std::unique_ptr<uint8_t[]> image;
  size_t size = 0;
  std::vector<std::unique_ptr<Block>> blocks;
  std::string directory;

  explicit WbxNvram(const std::string &root) { open(root); }

  void open(const std::string &root) {
    if (root.empty()) {
      WbxLogfile_print("[PLATFORM][nvram][WbxNvram][open] no file-system root, the blocks are not kept\n");
    } else {
      directory = root;
      if (directory.back() != '/') directory += '/';
      directory += "NVRAM/";
      if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        WbxLogfile_print("[PLATFORM][nvram][WbxNvram][open] cannot create %s (%s)\n", directory.c_str(),
                         std::strerror(errno));
      }
    }
    std::vector<int> sections;
    size_t total = 0;
    for (const WbxNvramKind &k : kKinds) {
      if (k.id == WBX_NVRAM_KIND_END) break;
      sections.push_back(sectionsOf(k));
      total += static_cast<size_t>(sections.back());
    }
    if (total == 0) return;
    size = total * WBX_NVRAM_SECTION_SIZE;
    image.reset(new (std::nothrow) uint8_t[size]);
    if (!image) {
      WbxLogfile_print("[PLATFORM][nvram][WbxNvram][open] cannot allocate %zu bytes\n", size);
      size = 0;
      return;
    }
    std::memset(image.get(), 0xFF, size);
    uint8_t *next = image.get();
    for (size_t i = 0; i < sections.size(); ++i) {
      const WbxNvramKind &k = kKinds[i];
      if (sections[i] == 0) continue;
      auto block = std::make_unique<Block>();
      block->base = next;
      block->sections = sections[i];
      block->kind = &k;
      if (!directory.empty()) block->path = directory + k.name + ".dat";
      next += block->size();
      load(*block);
      blocks.push_back(std::move(block));
    }
  }

  // Reads the block's file when its length is exactly the block's; creates a missing file
  // with the erased contents; keeps a file of another length untouched until the next write.
  void load(Block &block) {
    if (block.path.empty()) return;
    std::lock_guard<std::mutex> guard(block.lock);
    ::unlink((block.path + ".tmp").c_str());  // a write that was cut short
    const int fd = ::open(block.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // A new file holds only the erased state, which a lost write loses nothing of: it is
      // not forced to the disk, so a first start does not wait on the disk's journal.
      writeFileLocked(block, false);
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == block.size()) {
      std::vector<uint8_t> bytes(block.size());
      if (readAll(fd, bytes.data(), bytes.size())) std::memcpy(block.base, bytes.data(), bytes.size());
    } else {
      WbxLogfile_print("[PLATFORM][nvram][WbxNvram][load] %s has %lld bytes, not %zu: the block stays erased\n",
                       block.path.c_str(), static_cast<long long>(st.st_size), block.size());
    }
    ::close(fd);
  }

  // Writes the whole block to a temporary file and renames it over the block's file, so that
  // the file holds either the old or the new contents whatever happens in between. `durable`
  // forces the contents to the disk before the rename.
  static bool writeFileLocked(const Block &block, bool durable = true) {
    if (block.path.empty()) return false;
    const std::string temp = block.path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      WbxLogfile_print("[PLATFORM][nvram][WbxNvram][write] cannot create %s (%s)\n", temp.c_str(),
                       std::strerror(errno));
      return false;
    }
    bool ok = writeAll(fd, block.base, block.size());
    if (durable) ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), block.path.c_str()) == 0) return true;
    WbxLogfile_print("[PLATFORM][nvram][WbxNvram][write] cannot write %s (%s)\n", block.path.c_str(),
                     std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }

  // Changes a range of the block and writes the block's file. When the file cannot be written
  // the range gets its old bytes back, so that the block and its file keep agreeing, and the
  // change fails. Without a file-system root the blocks live in memory only.
  template <typename Change>
  static bool changeLocked(const Block &block, void *address, int length, Change change) {
    if (length <= 0 || block.path.empty()) {
      change();
      return true;
    }
    auto *at = static_cast<uint8_t *>(address);
    std::vector<uint8_t> before(at, at + length);
    change();
    if (writeFileLocked(block)) return true;
    std::memcpy(at, before.data(), before.size());
    return false;
  }

  // The block that holds the whole range [address, address + length), or null. Addresses are
  // compared as integers: a foreign pointer is never turned into one into the image.
  Block *find(const void *address, int length) {
    if (address == nullptr || length < 0) return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (auto &b : blocks) {
      const uintptr_t base = reinterpret_cast<uintptr_t>(b->base);
      if (a < base || a - base >= b->size()) continue;
      return static_cast<size_t>(length) <= b->size() - (a - base) ? b.get() : nullptr;
    }
    return nullptr;
  }
};

namespace {

std::mutex g_instanceLock;  // creation and release of the image
WbxNvram *g_instance = nullptr;

WbxNvram *instanceAt(const char *root) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (!g_instance) g_instance = new WbxNvram(root ? root : "");
  return g_instance;
}

}  // namespace

extern "C" {

const WbxNvramKind *WbxNvram_kinds(int *count) {
  if (count) *count = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);
  return kKinds;
}

WbxNvram *WbxNvram_instance(void) {
  {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance) return g_instance;
  }
  return instanceAt(WbxSystem_fsRoot());
}

WbxNvram *WbxNvram_instanceAt(const char *root) { return instanceAt(root); }

void WbxNvram_close(void) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  delete g_instance;
  g_instance = nullptr;
}

int WinPorting_nvram_info(void **base, int *sectionCount, int *sectionSize, int kind) {
  WbxNvram *nvram = WbxNvram_instance();
  Block *found = nullptr;
  for (auto &b : nvram->blocks) {
    if (b->kind->id == kind) found = b.get();
  }
  if (base) *base = found ? found->base : nullptr;
  if (sectionCount) *sectionCount = found ? found->sections : 0;
  if (sectionSize) *sectionSize = found ? found->sectionSize : 0;
  return found ? 0 : -1;
}

int WinPorting_nvram_read(void *address, void *buffer, int length) {
  Block *block = WbxNvram_instance()->find(address, length);
  if (!block || (buffer == nullptr && length > 0)) return -1;
  std::lock_guard<std::mutex> guard(block->lock);
  if (length > 0) std::memcpy(buffer, address, static_cast<size_t>(length));
  return length;
}

// Every mode replaces the range's bytes and rewrites the block's file whole, so a burn of
// TAVRIX_NVRAM_BURN_REPLACE (erase and program as one step) needs nothing of its own here.
int WinPorting_nvram_burn(void *address, const void *data, int length, int /*mode*/) {
  Block *block = WbxNvram_instance()->find(address, length);
  if (!block || (data == nullptr && length > 0)) return -1;
  std::lock_guard<std::mutex> guard(block->lock);
  if (!WbxNvram::changeLocked(*block, address, length, [&] {
        if (length > 0) std::memmove(address, data, static_cast<size_t>(length));
      }))
    return -1;
  return length;
}

int WinPorting_nvram_erase(void *address, int length) {
  Block *block = WbxNvram_instance()->find(address, length);
  if (!block) return 0;
  std::lock_guard<std::mutex> guard(block->lock);
  return WbxNvram::changeLocked(*block, address, length,
                                [&] { std::memset(address, 0xFF, static_cast<size_t>(length)); })
             ? 1
             : 0;
}

int WinPorting_nvram_status(void * /*address*/, int /*argument*/) { return 1; }

void WbxNvram_install(void) {
  TAVRIX_PORTING_SET(nvram_info, WinPorting_nvram_info);
  TAVRIX_PORTING_SET(nvram_read, WinPorting_nvram_read);
  TAVRIX_PORTING_SET(nvram_burn, WinPorting_nvram_burn);
  TAVRIX_PORTING_SET(nvram_erase, WinPorting_nvram_erase);
  TAVRIX_PORTING_SET(nvram_status, WinPorting_nvram_status);
}

}  // extern "C"

// libFuzzer target over the block flash file system: the input (after a first byte choosing
// RAM or flash mode) is the start of a 16 KiB region, the rest erased. The region is mounted,
// checked, repaired and listed; every file is read through the tree, a few files are written
// and removed, and the instance is unmounted. ASan and UBSan report any read or write outside
// the region or the instance; the file system must also leave the tree consistent.
#include "uvo_ffs.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_sdk_stubs.h"

// What else the file system needs of the rest of the SDK.
extern "C" {
int64_t sdk_time_getMs(void) {
  static int64_t now = 0;
  return now += 700;
}
int FlashDevice_freeRegion(void *) { return -1; }
}

namespace {

constexpr int kRegionSize = 16 * 1024;
std::vector<uint8_t> g_region;
int g_isRam = 0;

int info(void **start, int *sections, int *sectionSize) {
  *start = g_region.data();
  *sections = 1;
  *sectionSize = kRegionSize;
  return 0;
}
int write(void *address, const void *buffer, int length, int) {
  auto *a = static_cast<uint8_t *>(address);
  if (a < g_region.data() || a + length > g_region.data() + g_region.size()) std::abort();
  std::memcpy(a, buffer, static_cast<size_t>(length));
  return length;
}
int status(void *, int) { return 1; }
int isRam(void *, int) { return g_isRam; }
void *allocate(size_t size, const char *, int) { return std::malloc(size); }
void release(void *block, const char *, int) { std::free(block); }

// Directories can name each other many times over: the walk reads at most this many entries.
int g_budget = 0;

void readTree(UvoFFS *fs, const std::string &dir, int depth) {
  if (depth > 8 || g_budget <= 0) return;
  const int h = UvoFFS_openDir(fs, dir.c_str());
  if (h <= 0) return;
  std::vector<std::pair<int, std::string>> entries;
  UvoFFSDirEntry e;
  while (UvoFFS_readDir(fs, h, &e) == 1 && entries.size() < 600) entries.emplace_back(e.type, e.name);
  UvoFFS_closeDir(fs, h);
  for (const auto &[type, name] : entries) {
    if (--g_budget <= 0) return;
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    if (type == UVO_FFS_TYPE_DIR) {
      readTree(fs, path, depth + 1);
      continue;
    }
    const int f = UvoFFS_openFile(fs, path.c_str(), "r");
    if (f <= 0) continue;
    char buf[4096];
    while (UvoFFS_readFile(fs, f, buf, sizeof buf) > 0) {
    }
    UvoFFS_getFileSize(fs, f);
    UvoFFS_getFileCRC32(fs, f, 0);
    UvoFFS_seekFile(fs, f, -3, 2);
    UvoFFS_tellFile(fs, f);
    UvoFFS_closeFile(fs, f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_isRam = data[0] & 1;
  g_region.assign(kRegionSize, 0xFF);
  std::memcpy(g_region.data(), data + 1, size - 1 < kRegionSize ? size - 1 : kRegionSize);
  UvoFFS *fs = UvoFFS_new(info, nullptr, write, status, isRam, allocate, release, 0);
  if (fs == nullptr) std::abort();
  UvoFFS_check(fs);
  UvoFFS_fixit(fs);
  if (UvoFFS_check(fs) != 0) std::abort();  // after a repair the maps agree with the tree
  char **names = nullptr;
  int count = 0;
  UvoFFS_list(fs, &names, &count);
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
  g_budget = 1000;
  readTree(fs, "/", 0);
  // Changes on top of whatever was there.
  const int h = UvoFFS_openFile(fs, "/fuzz/new.bin", "w");
  if (h > 0) {
    std::vector<uint8_t> bytes(1500, 0xAB);
    UvoFFS_writeFile(fs, h, bytes.data(), static_cast<int>(bytes.size()));
    UvoFFS_closeFile(fs, h);
  }
  UvoFFS_moveFile(fs, "/fuzz/new.bin", "/moved.bin");
  // The first two directories of the root merged, whatever they hold.
  std::vector<std::string> dirs;
  const int d = UvoFFS_openDir(fs, "/");
  UvoFFSDirEntry e;
  while (d > 0 && UvoFFS_readDir(fs, d, &e) == 1 && dirs.size() < 2)
    if (e.type == UVO_FFS_TYPE_DIR) dirs.push_back(std::string("/") + e.name);
  if (d > 0) UvoFFS_closeDir(fs, d);
  if (dirs.size() == 2) UvoFFS_moveDir(fs, dirs[0].c_str(), dirs[1].c_str());
  UvoFFS_removeDir(fs, "/fuzz");
  for (int i = 0; i < 8; ++i) UvoFFS_cacheTimer(fs, 0);
  if (UvoFFS_check(fs) != 0) std::abort();
  UvoFFS_delete(fs);
  return 0;
}

// libFuzzer target over the quick store: the input (after a first byte choosing a RAM or a
// flash region) is the start of a 16 KiB region (64 blocks), the rest erased. The region is
// scanned, the files listed, checked and read whole, one file appended to and one removed,
// and enough written to wrap the region and compact it; what is left must scan again. ASan
// and UBSan report any access outside the region or the store; burns must stay inside it.
#include "quick_ffs.h"
#include "sdk_device.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<uint8_t> g_region;
}

#include "fuzz_sdk_stubs.h"

// What else the store needs of the SDK and of the porting layer.
extern "C" {
int sdk_device_lookup(const char *, SdkDeviceOps *) { return -1; }
int FlashDevice_freeRegion(void *) { return -1; }
int tavrix_porting_nvram_burn(void *address, const void *data, int length, int) {
  auto *a = static_cast<uint8_t *>(address);
  if (a < g_region.data() || length < 0 || a + length > g_region.data() + g_region.size()) std::abort();
  std::memmove(a, data, static_cast<size_t>(length));
  return length;
}
int tavrix_porting_nvram_erase(void *address, int length) {
  auto *a = static_cast<uint8_t *>(address);
  if (a < g_region.data() || length < 0 || a + length > g_region.data() + g_region.size()) std::abort();
  std::memset(a, 0xFF, static_cast<size_t>(length));
  return 1;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int isRam = data[0] & 1;
  g_region.assign(16384, 0xFF);
  std::memcpy(g_region.data(), data + 1, std::min(size - 1, g_region.size()));
  QuickFFS *fs = QuickFFS_newOnRegion(g_region.data(), static_cast<int>(g_region.size()), isRam, 3);
  if (fs == nullptr) return 0;
  char **names = nullptr;
  int count = 0;
  QuickFFS_list(fs, &names, &count);
  QuickFFS_check(fs);
  std::vector<char> buffer(70000);
  for (int i = 0; i < count; ++i) {
    const int h = QuickFFS_openFile(fs, names[i], "r");
    if (h > 0) {
      const int size = QuickFFS_getFileSize(fs, h);
      if (size < 0 || size > static_cast<int>(buffer.size())) std::abort();
      if (QuickFFS_readFile(fs, h, buffer.data(), size + 1) != size) std::abort();
      QuickFFS_seekFile(fs, h, -3, 2);
      QuickFFS_closeFile(fs, h);
    }
  }
  if (count > 0) {
    const int h = QuickFFS_openFile(fs, names[0], "a");
    if (h > 0) {
      QuickFFS_writeFile(fs, h, "appended", 8);
      QuickFFS_closeFile(fs, h);
    }
    QuickFFS_removeFile(fs, names[count - 1]);
  }
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
  // Enough traffic to wrap the region once.
  const std::string chunk(2400, 'x');  // 10 blocks a record
  for (int round = 0; round < 10; ++round) {
    const int h = QuickFFS_openFile(fs, round % 2 ? "fz1" : "fz2", "w");
    if (h <= 0) break;
    QuickFFS_writeFile(fs, h, chunk.data(), static_cast<int>(chunk.size()));
    QuickFFS_closeFile(fs, h);
  }
  QuickFFS_delete(fs);
  // The region left behind must scan again without trouble.
  fs = QuickFFS_newOnRegion(g_region.data(), static_cast<int>(g_region.size()), isRam, 3);
  QuickFFS_delete(fs);
  return 0;
}

// Shared by the loader's libFuzzer targets: a temporary NVRAM (an "upgrade" region of two
// 64 KiB sectors in memory, behind the porting layer's NVRAM entries), a fixed box identity,
// and config.ini in a temporary folder whose "upgrade-check-item" a target can switch.
#ifndef LOADER_FUZZ_ENV_H
#define LOADER_FUZZ_ENV_H

#include "sdk_ini.h"
#include "tavrix_porting.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace loaderfuzz {


// Replaces the box's hardware calls with in-memory answers, so the loader code under test runs its
// normal paths without a device. setUp installs the callbacks in the porting layer and must run
// once before useLayout, which writes into the folder setUp made. The flash image is shared by the
// whole process and is not reset between inputs, so a record burnt by one input is what the next
// one reads.
inline constexpr int kSector = 0x10000;
inline std::vector<uint8_t> g_flash(2 * kSector, 0xFF);

// Bounds test for read, burn and erase: at offset 0x1FFFF a length of 1 passes and 2 is refused. A
// zero length passes, even at the very end.
inline bool inside(const void *address, int length) {
  const auto *a = static_cast<const uint8_t *>(address);
  return length >= 0 && a >= g_flash.data() && a + length <= g_flash.data() + g_flash.size();
}
inline int nvramInfo(void **base, int *count, int *size, int kind) {
  const bool upgrade = kind == 12;
  if (base) *base = upgrade ? g_flash.data() : nullptr;
  if (count) *count = upgrade ? 2 : 0;
  if (size) *size = upgrade ? kSector : 0;
  return upgrade ? 0 : -1;
}
inline int nvramRead(void *address, void *buffer, int length) {
  if (!inside(address, length)) return -1;
  std::memcpy(buffer, address, static_cast<size_t>(length));
  return length;
}
// Overwrites bytes outright, so a burn succeeds here even without an erase before it.
inline int nvramBurn(void *address, const void *data, int length, int) {
  if (!inside(address, length)) return -1;
  std::memcpy(address, data, static_cast<size_t>(length));
  return length;
}
// Success is 1 and refusal 0, unlike read and burn, which return the length or -1.
inline int nvramErase(void *address, int length) {
  if (!inside(address, length)) return 0;
  std::memset(address, 0xFF, static_cast<size_t>(length));
  return 1;
}

inline int systemInfo(int item, char *buffer, int length) {
  const char *value = item == 12   ? "A150"
                      : item == 22 ? "1.2"
                      : item == 37 ? "HW-2"
                      : item == 43 ? "0x00B5"
                      : item == 46 ? "DVB-IP-7"
                                   : nullptr;
  if (!value || !buffer || length <= 0) return -1;
  // A short buffer gets a cut, terminated text and still 0: length 3 turns "A150" into "A1".
  std::snprintf(buffer, static_cast<size_t>(length), "%s", value);
  return 0;
}

inline int networkIoctl(int, int op, void *argument) {
  if (op != 4 || !argument) return -1;
  const uint32_t address = 0x0A00000F;
  std::memcpy(argument, &address, 4);
  return 0;
}

inline std::string g_dir;
inline int g_layout = -1;

inline void setUp() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/iploader-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  g_dir = pattern;
  TAVRIX_PORTING_SET(nvram_info, nvramInfo);
  TAVRIX_PORTING_SET(nvram_read, nvramRead);
  TAVRIX_PORTING_SET(nvram_burn, nvramBurn);
  TAVRIX_PORTING_SET(nvram_erase, nvramErase);
  TAVRIX_PORTING_SET(system_get_info, systemInfo);
  TAVRIX_PORTING_SET(network_ioctl, networkIoctl);
  sdk_ini_setPortingDirectory(g_dir.c_str());
}

inline void useLayout(int regional) {
  // Skips the file write and reload while the layout is unchanged; the initial -1 makes the first
  // call go through.
  if (regional == g_layout) return;
  g_layout = regional;
  if (FILE *f = std::fopen((g_dir + "/config.ini").c_str(), "w")) {
    std::fprintf(f, "debug-loader-level = 0\nupgrade-check-item = %s\n", regional ? "regional" : "standard");
    std::fclose(f);
  }
  // The settings are closed and initialised again after the file is closed, so that the new text
  // is complete when it is read.
  sdk_ini_exit();
  sdk_ini_initialize();
}

}  // namespace loaderfuzz

#endif

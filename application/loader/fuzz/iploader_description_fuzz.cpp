// libFuzzer target: arbitrary bytes as an IP upgrade description, through the reader and both
// checks, against a temporary NVRAM (an "upgrade" region of two 64 KiB sectors in memory,
// behind the porting layer's NVRAM entries) and a fixed box identity. The last byte's low bit
// selects the regional layout of "upgrade-check-item"; the whole input is the text, so the
// tests' description fixtures are its seeds as they are.
#include "iploader.h"

#include "sdk_ini.h"
#include "tavrix_porting.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSector = 0x10000;
std::vector<uint8_t> g_flash(2 * kSector, 0xFF);

bool inside(const void *address, int length) {
  const auto *a = static_cast<const uint8_t *>(address);
  return length >= 0 && a >= g_flash.data() && a + length <= g_flash.data() + g_flash.size();
}
int nvramInfo(void **base, int *count, int *size, int kind) {
  const bool upgrade = kind == 12;
  if (base) *base = upgrade ? g_flash.data() : nullptr;
  if (count) *count = upgrade ? 2 : 0;
  if (size) *size = upgrade ? kSector : 0;
  return upgrade ? 0 : -1;
}
int nvramRead(void *address, void *buffer, int length) {
  if (!inside(address, length)) return -1;
  std::memcpy(buffer, address, static_cast<size_t>(length));
  return length;
}
int nvramBurn(void *address, const void *data, int length, int) {
  if (!inside(address, length)) return -1;
  std::memcpy(address, data, static_cast<size_t>(length));
  return length;
}
int nvramErase(void *address, int length) {
  if (!inside(address, length)) return 0;
  std::memset(address, 0xFF, static_cast<size_t>(length));
  return 1;
}

int systemInfo(int item, char *buffer, int length) {
  const char *value = item == 12   ? "A150"
                      : item == 22 ? "1.2"
                      : item == 37 ? "HW-2"
                      : item == 43 ? "0x00B5"
                      : item == 46 ? "DVB-IP-7"
                                   : nullptr;
  if (!value || !buffer || length <= 0) return -1;
  std::snprintf(buffer, static_cast<size_t>(length), "%s", value);
  return 0;
}

int networkIoctl(int, int op, void *argument) {
  if (op != 4 || !argument) return -1;
  const uint32_t address = 0x0A00000F;
  std::memcpy(argument, &address, 4);
  return 0;
}

std::string g_dir;
int g_layout = -1;

void setUp() {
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

void useLayout(int regional) {
  if (regional == g_layout) return;
  g_layout = regional;
  if (FILE *f = std::fopen((g_dir + "/config.ini").c_str(), "w")) {
    std::fprintf(f, "debug-loader-level = 0\nupgrade-check-item = %s\n", regional ? "regional" : "standard");
    std::fclose(f);
  }
  sdk_ini_exit();
  sdk_ini_initialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  if (size == 0) return 0;
  useLayout(data[size - 1] & 1);
  const std::string text(reinterpret_cast<const char *>(data), size);
  int isUpdateInfo = 0;
  IpLoader_parseXml(text.c_str(), static_cast<int>(text.size()), &isUpdateInfo);
  IpLoader_checkUpgrade(text.c_str(), static_cast<int>(text.size()));
  IpLoader_checkRegional(text.c_str(), static_cast<int>(text.size()));
  return 0;
}

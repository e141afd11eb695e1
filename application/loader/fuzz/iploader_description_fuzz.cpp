// libFuzzer target: arbitrary bytes as an IP upgrade description, through the reader and both
// checks, against the simulator's NVRAM in a temporary folder (an "upgrade" block of two
// sections) and a fixed box identity. The regional layout is selected on every other input.
#include "iploader.h"

#include "sdk_ini.h"
#include "tavrix_porting.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int systemInfo(int item, char *buffer, int length) {
  const char *value = item == 12 ? "A150" : item == 22 ? "1.2" : item == 37 ? "HW-2" : item == 43 ? "0x00B5"
                    : item == 46 ? "DVB-IP-7" : nullptr;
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

void setUp() {
  char pattern[] = "/tmp/iploader-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  g_dir = pattern;
  const std::string ini = g_dir + "/windevice.ini";
  if (FILE *f = std::fopen(ini.c_str(), "w")) {
    std::fputs("system.nvram.upgrade.sections = 2\n", f);
    std::fclose(f);
  }
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, ini.c_str());
  WbxNvram_instanceAt(g_dir.c_str());
  WbxNvram_install();
  TAVRIX_PORTING_SET(system_get_info, systemInfo);
  TAVRIX_PORTING_SET(network_ioctl, networkIoctl);
  sdk_ini_setPortingDirectory(g_dir.c_str());
  for (const char *name : {"standard", "regional"}) {
    const std::string path = g_dir + "/config-" + name + ".ini";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
      std::fprintf(f, "debug-loader-level = 0\nupgrade-check-item = %s\n", name);
      std::fclose(f);
    }
  }
}

void useLayout(bool regional) {
  const std::string from = g_dir + (regional ? "/config-regional.ini" : "/config-standard.ini");
  std::rename(from.c_str(), (g_dir + "/config.ini").c_str());
  sdk_ini_exit();
  sdk_ini_initialize();
  std::rename((g_dir + "/config.ini").c_str(), from.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  static unsigned runs = 0;
  useLayout(++runs & 1);
  std::string text(reinterpret_cast<const char *>(data), size);
  int isUpdateInfo = 0;
  IpLoader_parseXml(text.c_str(), static_cast<int>(text.size()), &isUpdateInfo);
  IpLoader_checkUpgrade(text.c_str(), static_cast<int>(text.size()));
  IpLoader_checkRegional(text.c_str(), static_cast<int>(text.size()));
  return 0;
}

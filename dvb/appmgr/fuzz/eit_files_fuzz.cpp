// libFuzzer target over the EIT files of the application cache: the input's first byte picks
// what the configuration lists as stored raw (".dat" or nothing), the rest is the file. It is
// read as a whole ".dat" file (inflated unless stored raw) and as a section file in buffers of
// a few sizes, each read's sections walked.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app_eit_cache.h"
#include "app_package.h"
#include "appmgr_fuzz_stubs.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"

namespace {
int gConfiguration = 0;  // stands for the SI manager and its configuration
}

extern "C" {
int dvbcore_epgNotifyRequest(DvbEitData *, int, uint32_t) { return 0; }
// The cache's room comes from the space rules, which this target leaves out: room is granted.
int app_manager_flash_cost(int64_t n) { return static_cast<int>(n); }
int AppCachefreespace(AppMgrEngine *, int, AppDownload *, AppRegItem *) { return 1; }
void *dvbcore_getEitData(void) { return nullptr; }
DvbSiManager *DvbSiManager_getHandle(void) { return reinterpret_cast<DvbSiManager *>(&gConfiguration); }
int DvbSiManager_getProperty(DvbSiManager *, int id, void *out) {
  if (id != 533) return -1;
  ConfigureApi *api = reinterpret_cast<ConfigureApi *>(&gConfiguration);
  std::memcpy(out, &api, sizeof api);
  return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  fuzz_rawExtensions = (data[0] & 1) ? ".dat;.eit" : nullptr;
  fuzz_appFile.assign(data + 1, data + size);
  uint8_t *content = nullptr;
  int length = 0, first = 0;
  if (parseDAT("SLD_1/eit/20270101/267-20270101.dat", &content, &length, &first) != 0) {
    if (content == nullptr || length <= 0) __builtin_trap();
    AppEitCache_freeDAT(content);
  }
  void *file = openEitSectionFile("DemuxEitPath/1-2670000.eit");
  for (int chunk : {1, 3, 188, 4096}) {
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (int offset = 0, rounds = 0; file && rounds < 64; ++rounds) {
      int wanted = chunk;
      int got = readEitSections(file, buffer.data(), &wanted, offset);
      if (got <= 0) break;
      if (wanted < 0 || wanted > got) __builtin_trap();
      offset += wanted > 0 ? wanted : got;
    }
  }
  return 0;
}

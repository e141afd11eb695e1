// libFuzzer target over every operator's descriptor parsers of both tables (the private NIT
// descriptors and the loader's NIT and BAT announcements) on random descriptor loops: the
// first byte picks the platform's verdict, the rest is the loop, copied into a heap block of
// exactly its size so that AddressSanitizer catches a read past it. Every operator code from
// 0 to 63 is tried, so every entry of the tables runs. Starting corpus: fuzz/descriptor_loop_corpus.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvb_monitor.h"
#include "dvb_nit_monitor.h"
#include "dvbcore_mem.h"
#include "monitor_fuzz_stubs.h"

namespace {
int g_verdict = 0;
int verdict(const void *data, int length) {
  for (int i = 0; i < length; ++i) g_sink += static_cast<const uint8_t *>(data)[i];
  return g_verdict;
}
const DvbMonitorSiNeighbour kVerdict = {verdict};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int kVerdicts[] = {-1, 0, 1, 2, 3, 4, 7};
  g_verdict = kVerdicts[data[0] % 7];
  ++data;
  --size;
  auto *loop = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (size) std::memcpy(loop, data, size);
  const int length = static_cast<int>(size);
  DvbMonitor_setSiNeighbour(&kVerdict);
  for (int32_t op = 0; op < 64; ++op) {
    g_operator = op;
    auto *loader = DvbLoader_new(&g_si);
    g_loader = loader;
    DvbMonitorMgr *manager = DvbMonitorMgr_new(&g_si);
    const uint16_t ids[2] = {static_cast<uint16_t>(size ? data[0] : 0), 0x601};
    int32_t flag = 0;
    if (DvbNitNetworkParser p = DvbNitSpecDesc_getNetworkParser(op)) p(nullptr, loop, length, 0, &flag);
    if (DvbNitTsParser p = DvbNitSpecDesc_getTsParser(op)) p(nullptr, loop, length, 0, &flag, ids);
    if (DvbNitNetworkParser p = DvbLoaderDesc_getNitParser(op)) p(nullptr, loop, length, 0, &flag);
    DvbLoaderDesc_getNitTsParser(op)(nullptr, loop, length, 0, &flag, ids);
    char *name = nullptr;
    int32_t result = 0;
    if (DvbLoaderBatParser p = DvbLoaderDesc_getBatParser(op)) p(&name, loop, length, &result);
    DVBC_FREE(name);
    DvbMonitorNitState *state = nullptr;
    DvbMonitorMgr_getCurrentNetworkId(5, &state);
    if (state->entranceCount != 0 || state->entrances) __builtin_trap();
    DvbMonitorMgr_delete(manager);
    DvbLoader_delete(loader);
    g_loader = nullptr;
  }
  DvbMonitor_setSiNeighbour(nullptr);
  std::free(loop);
  return 0;
}

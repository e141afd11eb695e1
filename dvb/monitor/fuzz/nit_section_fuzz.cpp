// libFuzzer target over the NIT monitor's section callback with the operator's own private
// descriptor parsers: the first byte picks the operator, the rest is cut into sections by
// their own section_length, each copied into a heap block of exactly its size so that
// AddressSanitizer catches a read past it. Seeds: fuzz/nit_section_corpus.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvb_nit_monitor.h"
#include "monitor_filter.h"
#include "monitor_fuzz_stubs.h"

namespace {
const int32_t kOperators[] = {0, 1, 2, 3, 9, 12, 13, 15, 22, 23, 30, 31, 32, 42, 44, 58};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_operator = kOperators[data[0] % (sizeof kOperators / sizeof kOperators[0])];
  ++data;
  --size;
  g_loader = DvbLoader_new(&g_si);
  DvbMonitorMgr_setCreator("NIT", NitMonitor_create);
  DvbMonitorMgr *manager = DvbMonitorMgr_new(&g_si);
  MonitorSectionFilter *filter = NitMonitor_filter();
  if (!manager || !filter) __builtin_trap();
  filter->index = 1;  // as installed
  size_t at = 0;
  for (int n = 0; n < 8 && at + 3 <= size; ++n) {
    size_t length = 3 + ((data[at + 1] & 0x0F) << 8 | data[at + 2]);
    if (length > size - at) length = size - at;
    auto *exact = static_cast<uint8_t *>(std::malloc(length));
    std::memcpy(exact, data + at, length);
    const int result = NitMonitor_onSection(filter, exact, static_cast<int>(length));
    if (result != 1 && result != -1 && result != -3 && result != -4 && result != -5) __builtin_trap();
    std::free(exact);
    at += length;
  }
  DvbMonitorNitState *state = nullptr;
  DvbMonitorMgr_getCurrentNetworkId(5, &state);
  if (state->entranceCount != 0 || state->entrances) __builtin_trap();  // handed over and freed
  filter->index = 0;
  DvbMonitorMgr_delete(manager);
  DvbLoader_delete(static_cast<DvbLoader *>(g_loader));
  g_loader = nullptr;
  return 0;
}

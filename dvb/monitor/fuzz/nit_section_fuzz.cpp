// libFuzzer target over the NIT monitor's section callback with the operator's own private
// descriptor parsers: the first byte picks the operator, the rest is cut into sections by
// their own section_length, each in a heap block of exactly its size so that
// AddressSanitizer catches a read past it. Starting corpus: fuzz/nit_section_corpus.
#include <algorithm>
#include <cstdint>
#include <vector>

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
  static int configuration = 0;  // any non-null configuration: the stubs answer the items
  g_si.configuration = &configuration;
  g_loader = DvbLoader_new(&g_si);
  DvbMonitorMgr_setCreator("NIT", NitMonitor_create);
  DvbMonitorMgr *manager = DvbMonitorMgr_new(&g_si);
  MonitorSectionFilter *filter = NitMonitor_filter();
  if (!manager || !filter) __builtin_trap();
  filter->index = 1;  // as installed
  // Each section in a block of exactly its bytes.
  for (int n = 0; n < 8 && size >= 3; ++n) {
    const size_t length = std::min<size_t>(size, 3 + ((data[1] & 0x0F) << 8 | data[2]));
    const std::vector<uint8_t> section(data, data + length);
    const int result = NitMonitor_onSection(filter, section.data(), static_cast<int>(section.size()));
    if (result != 1 && result != -1 && result != -3 && result != -4 && result != -5) __builtin_trap();
    data += length;
    size -= length;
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

// The common run of the section targets of the BAT, PAT, PMT, SDT and DCT monitors: the first
// byte picks the operator, the monitor manager is made with the named monitor over the stubs'
// current stream, and the rest of the input is cut into sections by their own section_length,
// each in a heap block of exactly its size so that AddressSanitizer catches a read past it.
// Included after monitor_fuzz_stubs.h by one source of each target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvbcore_mem.h"
#include "monitor_filter.h"

namespace {

// `prepare`(filter) makes the filter ready for sections (installed, with its owner);
// `handle`(filter, section, length) is the monitor's section callback, whose answer must be
// one of `answers`.
template <typename Prepare, typename Handle>
int fuzzSections(const uint8_t *data, size_t size, std::initializer_list<int32_t> operators, const char *name,
                 DvbMonitorCreateFn create, MonitorSectionFilter *(*filterOf)(void), Prepare prepare, Handle handle,
                 std::initializer_list<int> answers) {
  if (size < 1) return 0;
  g_operator = *(operators.begin() + data[0] % operators.size());
  ++data;
  --size;
  g_streams = true;
  static int configuration = 0;  // any non-null configuration: the stubs answer the items
  g_si.configuration = &configuration;
  g_loader = DvbLoader_new(&g_si);
  DvbMonitorMgr_setCreator(name, create);
  DvbMonitorMgr *manager = DvbMonitorMgr_new(&g_si);
  MonitorSectionFilter *filter = filterOf();
  if (!manager || !filter) __builtin_trap();
  prepare(filter);
  for (int n = 0; n < 8 && size >= 3; ++n) {
    const size_t length = std::min<size_t>(size, 3 + ((data[1] & 0x0F) << 8 | data[2]));
    const std::vector<uint8_t> section(data, data + length);
    const int result = handle(filter, section.data(), static_cast<int>(section.size()));
    if (std::find(answers.begin(), answers.end(), result) == answers.end()) __builtin_trap();
    if (filter->index <= 0) prepare(filter);  // taken down by the monitor (a PID change)
    data += length;
    size -= length;
  }
  filter->index = 0;
  DvbMonitorMgr_delete(manager);
  DvbMonitorMgr_setCreator(name, nullptr);
  DvbLoader_delete(static_cast<DvbLoader *>(g_loader));
  g_loader = nullptr;
  DVBC_FREE(g_bouquet.name);
  g_bouquet = DvbBouquet{};
  g_service = SDTService{};
  return 0;
}

}  // namespace

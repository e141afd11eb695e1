// libFuzzer target over the BAT monitor's section callback, for each operator that has the
// monitor, with a playing service on the current stream. Starting corpus:
// fuzz/bat_section_corpus.
#include "dvb_bat_monitor.h"
#include "monitor_fuzz_stubs.h"
#include "section_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzSections(
      data, size, {15, 18, 29, 35, 44, 58}, "BAT", BatMonitor_create, BatMonitor_filter,
      [](MonitorSectionFilter *f) { f->index = 1; }, BatMonitor_onSection, {0, -1});
}

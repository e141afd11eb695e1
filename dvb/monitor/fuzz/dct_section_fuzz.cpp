// libFuzzer target over the DCT monitor's section callback after a check that armed its
// filter on the current stream. Starting corpus: fuzz/dct_section_corpus.
#include "dvb_dct_monitor.h"
#include "monitor_fuzz_stubs.h"
#include "section_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzSections(
      data, size, {35}, "DCT", DctMonitor_create, DctMonitor_filter,
      [](MonitorSectionFilter *f) {
        if (DvbDctMonitor_checkLoader() != 1) __builtin_trap();
        f->index = 1;
      },
      DvbDctTable_parse, {1, -1});
}

// libFuzzer target over the PAT monitor's section callback (with the PMT monitor it moves),
// the playing programme 0x65 on the current stream. Starting corpus: fuzz/pat_section_corpus.
#include "dvb_pat_monitor.h"
#include "monitor_fuzz_stubs.h"
#include "section_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DvbMonitorMgr_setCreator("PMT", PmtMonitor_create);
  const int result = fuzzSections(
      data, size, {15, 58}, "PAT", PatMonitor_create, PatMonitor_filter,
      [](MonitorSectionFilter *f) {
        f->index = 1;
        f->owner = DvbMonitorMgr_getFrequencyEntry(0x4740000);
      },
      PatMonitor_onSection, {1, -1});
  DvbMonitorMgr_setCreator("PMT", nullptr);
  return result;
}

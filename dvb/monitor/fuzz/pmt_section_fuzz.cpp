// libFuzzer target over the PMT monitor's section callback, watching programme 0x65 on PID
// 0x100 of the current stream. Starting corpus: fuzz/pmt_section_corpus.
#include "dvb_pat_monitor.h"
#include "monitor_fuzz_stubs.h"
#include "section_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzSections(
      data, size, {3, 9, 11, 15, 22, 28, 44, 54, 58}, "PMT", PmtMonitor_create, PmtMonitor_filter,
      [](MonitorSectionFilter *f) {
        DvbMonitorMgr_setProperty(1, 0x100);
        DvbMonitorMgr_setProperty(2, 0x65);
        DvbMonitorInterface *ops = DvbMonitorMgr_getInterface("PMT");
        if (!ops || ops->restart(ops->getHandle(0), 0x4740000, 0) != 1) __builtin_trap();
        f->index = 1;
      },
      PmtMonitor_onSection, {0, -1});
}

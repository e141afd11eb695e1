// libFuzzer target over the SDT monitor's section callback and its service updates, for each
// operator that has the monitor, one service of the current stream matching every service
// id. Starting corpus: fuzz/sdt_section_corpus.
#include "dvb_sdt_monitor.h"
#include "monitor_fuzz_stubs.h"
#include "section_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzSections(
      data, size, {2, 9, 11, 15, 22, 58, 60}, "SDT", SdtMonitor_create, SdtMonitor_filter,
      [](MonitorSectionFilter *f) {
        DvbMonitorInterface *ops = DvbMonitorMgr_getInterface("SDT");
        if (!ops || ops->restart(ops->getHandle(0), 0x4740000, 0) != 1) __builtin_trap();
        f->index = 1;
      },
      SdtMonitor_onSection, {0, 1, -1});
}

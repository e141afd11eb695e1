// libFuzzer target over the BAT start-up task's section callback. Starting corpus:
// fuzz/bat_section_corpus.
#include "startup_section_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzTaskSections(data, size, DvbBatStartup_init, DvbBatStartup_ops, DvbBatStartup_filter,
                          DvbBatStartup_onSection, {0, -1});
}

// libFuzzer target over the NIT start-up task's section callback with the operator's private
// descriptor parsers. Starting corpus: fuzz/nit_section_corpus.
#include "startup_section_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzTaskSections(data, size, DvbNitStartup_init, DvbNitStartup_ops, DvbNitStartup_filter,
                          DvbNitStartup_onSection, {1, -1, -3, -4, -5});
}

// libFuzzer target over the loader start-up task's section callback under operator 25, whose
// built-in entry filters its private loader table (table 0x2B on PID 0x1F46): each section
// reaches the private table parser. Starting corpus: fuzz/loader_private_corpus.
#include "startup_section_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzTaskSections(data, size, DvbLoaderStartup_init, DvbLoaderStartup_ops, DvbLoaderStartup_filter,
                          DvbLoaderStartup_onSection, {1, -1}, 0x4740000, {25});
}

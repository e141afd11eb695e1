// libFuzzer target over the DSI: each input is a DSM-CC message (from the message header on,
// as the section callbacks hand it over) given to a fresh controller waiting on its initial
// filter, then given again as the monitor's next DSI. Nothing may be read past the message and
// the controller must be deleted whole afterwards. The corpus holds the DSIs of the fixture
// carousels.
#include "acquisition_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size > 4096) return 0;
  fuzzenv::FreshController fresh;
  DSMCCOCCtrl *c = fresh.c;
  // A copy of exactly the input's size, so that a read past the message is caught.
  std::vector<uint8_t> message(input, input + size);
  c->filter_status = DSMCC_DSI_INITIAL;
  DSMCCOCCtrl_parseDSI(c, message.data(), static_cast<int>(message.size()));
  c->filter_status = DSMCC_DSI_MONITOR;
  DSMCCOCCtrl_parseDSI(c, message.data(), static_cast<int>(message.size()));
  return 0;
}

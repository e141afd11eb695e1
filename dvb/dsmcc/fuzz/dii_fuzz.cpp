// libFuzzer target over the DII: the input is one or more DSM-CC messages, each a 2-byte
// length and its bytes, given in turn to the transaction the first one names on a fresh
// controller, as successive DIIs on its filter (so that changed versions, module counts and
// id ranges meet modules made by the earlier ones). Nothing may be read past a message and the
// controller must be deleted whole afterwards. The corpus holds the DIIs of the fixture
// carousels, alone and followed by a changed copy.
#include "acquisition_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size > 16384) return 0;
  fuzzenv::FreshController fresh;
  DSMCCOCCtrl *c = fresh.c;
  const uint8_t *at = input;
  const uint8_t *message = nullptr;
  int length = 0;
  OCTransaction *t = nullptr;
  for (int n = 0; n < 8 && fuzzenv::nextMessage(at, input + size, message, length); ++n) {
    std::vector<uint8_t> copy(message, message + length);
    if (!t) {
      const uint32_t id = length >= 8 ? static_cast<uint32_t>(message[4] << 24 | message[5] << 16 | message[6] << 8 | message[7]) : 0;
      t = obtainTransaction(c, id);
      if (!t) return 0;
      t->status = OC_TRANSACTION_FILTERING;
    }
    // -2: the carousel was reset and the transaction freed with it; the next DII finds its own.
    if (OCTransaction_parseDII(t, copy.data(), static_cast<int>(copy.size())) == -2) t = nullptr;
  }
  return 0;
}

// libFuzzer target over the card file's text: any bytes give a card or a reason, never more
// than 32 ATR bytes.
#include <cstdlib>

#include "wbx_smartcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WbxSmartcardText card{};
  const int readable = WbxSmartcard_parseText(reinterpret_cast<const char *>(data), size, &card);
  if (readable == 1 && (card.atrLength < 1 || card.atrLength > 32)) std::abort();
  if (readable == 0 && card.error[0] == 0) std::abort();
  return 0;
}

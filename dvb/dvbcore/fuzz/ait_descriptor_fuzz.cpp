// libFuzzer target over an AIT application's descriptor loop (bytes from the broadcast): the
// first byte picks the operator code and the record's protocol; the rest is the loop, in a heap
// block of exactly its size so that AddressSanitizer catches a read past it. The loop is parsed
// twice into one record (texts replaced, boundaries appended), the record is copied, and its
// properties, entry URL and launch checks must stay within their bounds.
// Seeds: fuzz/ait_corpus (shared with the section target: the descriptor loops of the tests).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ait_fuzz_stubs.h"

namespace {
const int32_t kOperators[] = {0, 2, 14};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  aitfuzz::operatorCode = kOperators[(data[0] >> 1) % 3];
  auto *si = static_cast<DvbSiManager *>(std::calloc(1, sizeof(DvbSiManager)));
  DvbAitManager *ait = DvbAitManager_new(si, 1, 2, 3, 4, 0x100);
  DvbAitApp *app = DvbAitManager_obtainApp(ait, 1, 2, 0x8FD, 0xFF, nullptr, 0);
  app->protocol_id = (data[0] & 1) ? 1 : 3;
  const size_t length = size - 1;
  auto *exact = static_cast<uint8_t *>(std::malloc(length ? length : 1));
  if (length) std::memcpy(exact, data + 1, length);
  for (int round = 0; round < 2; ++round) AITApplication_parseDesc(app, exact, static_cast<int>(length));
  std::free(exact);
  if (app->boundary_count < 0 || app->boundary_count > static_cast<int>(size)) __builtin_trap();
  DvbAitApp *copy = DvbAitApp_copy(app);
  char out[DVB_AIT_URL_SIZE + 1];
  out[DVB_AIT_URL_SIZE] = 0x5A;
  for (int kind = 0; kind <= 17; ++kind) DvbAitApp_getProperty(copy ? copy : app, kind, out);
  if (out[DVB_AIT_URL_SIZE] != 0x5A) __builtin_trap();
  DvbAitApp_checkAddressing(app);
  uint32_t value = 0;
  DvbAitApp_checkIapVersion(app, DVB_AIT_SYSTEM_VERSION, &value);
  DvbAitApp_release(copy);
  DvbAitManager_delete(ait);
  std::free(si);
  return 0;
}

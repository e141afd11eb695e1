// libFuzzer target over the addresses pages hand DvbSiManager_disposeURL ("dvb://",
// "cable://id@", "delivery://"). The first byte picks the destination length and whether a
// search runs; the rest is the address, NUL-terminated in a heap block of exactly its size,
// rewritten into a heap destination of exactly the chosen length so that AddressSanitizer
// catches a write past it; the manual searches' queue never passes 16.
// Seeds: fuzz/address_corpus (shared with the delivery target).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "address_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int length = data[0] & 0x7F;
  addressfuzz::searchMode = (data[0] & 0x80) ? 1 : 0;
  auto *address = static_cast<char *>(std::malloc(size));
  std::memcpy(address, data + 1, size - 1);
  address[size - 1] = 0;
  char *destination = static_cast<char *>(std::malloc(length ? static_cast<size_t>(length) : 1));
  DvbSiManager_disposeURL(address, destination, length);
  if (dvbsi_downloadCount(g_si) > DVB_DOWNLOAD_QUEUE_MAX) __builtin_trap();
  if (dvbsi_downloadCount(g_si) == DVB_DOWNLOAD_QUEUE_MAX) dvbsi_freeDownloads(g_si);
  std::free(destination);
  std::free(address);
  return 0;
}

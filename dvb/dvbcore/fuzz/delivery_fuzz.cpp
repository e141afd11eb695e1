// libFuzzer target over "delivery://" addresses from pages: dvb_parse_oc_delivery, the
// conversion on the current TS and the download with its queue. The first byte picks whether
// a search runs and whether the queue check ends a search; the rest is the address,
// NUL-terminated in a heap block of exactly its size so that AddressSanitizer catches a read
// past it. The parser's file must point inside the address, and the queue never passes 16.
// Seeds: fuzz/address_corpus (the addresses of the tests).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "address_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  addressfuzz::searchMode = (data[0] & 0x80) ? 1 : 0;
  auto *address = static_cast<char *>(std::malloc(size));
  std::memcpy(address, data + 1, size - 1);
  address[size - 1] = 0;
  uint32_t f, s;
  uint8_t m, tag;
  uint16_t sid;
  const char *file = nullptr;
  const int r = dvb_parse_oc_delivery(address, &f, &s, &m, &sid, &tag, &file);
  if (file && (file < address || file > address + std::strlen(address))) __builtin_trap();
  if (r == 0 && !file) __builtin_trap();
  char converted[DVB_CONVERTED_ADDRESS_SIZE];
  convert_delivery_to_dvb(address, converted);
  DvbSiManager_fileDownload(address, 1, 2, 100, nullptr);
  if (dvbsi_downloadCount(g_si) > DVB_DOWNLOAD_QUEUE_MAX) __builtin_trap();
  DvbSiManager_fileDownloadCheck(g_si, data[0] & 1);
  if (dvbsi_downloadCount(g_si) > 8) dvbsi_freeDownloads(g_si);
  std::free(address);
  return 0;
}

// libFuzzer target over the readers of the search result record files and the start-up
// restore: the input is cut into the contents of "dvb_network", "dvb_alldelivery",
// "dvb_delivery" and "dvb_service" (each part a 16-bit length, then the bytes, written as
// records of the compressed record file), which DvbNitManager_setupSystem reads into a real NIT
// manager with its TS handles, PAT, SDT, PMT and CAT. The first byte picks the operator code and
// the search mode. The manager's lists must stay sound and nothing may be read or written past
// a record. Seeds: fuzz/saved_files_corpus (files of the tests' writers).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress_file.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_saved_files.h"
#include "dvb_table_links.h"
#include "dvb_ts.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "record_file_input.h"
#include "dvbsi_fuzz_stubs.h"

namespace {

const int kOperators[] = {0, 2, 16, 38, 58};
const char *const kNames[] = {"dvb_network", "dvb_alldelivery", "dvb_delivery", "dvb_service"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_operator = kOperators[(mode & 0x0F) % (sizeof kOperators / sizeof kOperators[0])];
  g_searchMode = (mode >> 4) & 3;
  ++data;
  --size;
  g_files.clear();
  size_t at = 0;
  for (const char *name : kNames) {
    if (at + 2 > size) break;
    size_t length = static_cast<size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (length > size - at) length = size - at;
    if (length > 0) fuzz_putRecordFile(name, data + at, length, mode, 1);
    at += length;
  }

  dvb_setTableLinks(dvbpat_tableLinks());
  static DvbSiManager si{};
  static int configuration = 0;
  si.configuration = &configuration;
  g_si = &si;
  DvbNitManager *nit = DvbNitManager_new(&si, 0x40);
  DvbNitManager_setupSystem(nit);
  if (nit->numStreams < 0 || nit->numStreams > nit->streamCapacity || nit->numNetworks > nit->networkCapacity ||
      nit->deliveries.count > nit->deliveries.capacity)
    __builtin_trap();
  for (int i = 0; i < nit->numStreams; ++i)
    if (!nit->listStreams[i]) __builtin_trap();
  DvbSavedService *all = nullptr;
  DvbServices_readAll(&all);
  dvbcore_free(all, nullptr, 0);
  DvbNitManager_delete(nit);
  dvb_setTableLinks(nullptr);
  return 0;
}

// libFuzzer target over the NIT section parser (DvbNitManager_parse, the filter's section
// callback) and both descriptor loops (network and TS entry), with the real NIT manager, TS
// handles, PAT, SDT and delivery lists; the SI manager, configuration and module calls are
// stubs. The first byte picks the operator code and the search mode; the rest is cut into
// sections by their own section_length, each copied into a heap block of exactly its size so
// that AddressSanitizer catches a read past it. The manager's lists must stay sound.
// Seeds: fuzz/nit_corpus (NIT sections of the tests and of ffmpeg).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_table_links.h"
#include "dvb_tdt.h"
#include "dvb_ts.h"
#include "dvbcore_interface.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "dvbsi_fuzz_stubs.h"

namespace {
const int kOperators[] = {0, 1, 2, 3, 12, 15, 16, 22, 26, 30, 31, 32, 35, 58};
}  // namespace

namespace {

void check(const DvbNitManager *m) {
  if (m->numStreams < 0 || m->numStreams > m->streamCapacity || m->numNetworks < 0 ||
      m->numNetworks > m->networkCapacity || m->deliveries.count > m->deliveries.capacity ||
      m->backDeliveries.count > m->backDeliveries.capacity || m->numRegionChannels > m->regionChannelCapacity ||
      m->numLcn > m->lcnCapacity)
    __builtin_trap();
  for (int i = 0; i < m->numStreams; ++i)
    if (!m->listStreams[i]) __builtin_trap();
  for (int i = 0; i < m->numNetworks; ++i) {
    const DvbNitNetwork &n = m->networks[i];
    if ((n.flags & DVB_NIT_NET_ARRAYS) && n.numSections > DVB_NIT_INLINE_SECTIONS && (!n.list_crc32 || !n.version_number))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_operator = kOperators[(mode & 0x0F) % (sizeof kOperators / sizeof kOperators[0])];
  static const int32_t kModes[] = {0, 1, 2, 3};
  g_searchMode = kModes[(mode >> 4) & 3];
  ++data;
  --size;

  dvb_setTableLinks(dvbpat_tableLinks());
  static DvbSiManager si{};
  static int configuration = 0;
  si.configuration = &configuration;
  g_si = &si;
  DvbNitManager *nit = DvbNitManager_new(&si, 0x40);
  DvbNitManager_restartSections(nit);
  DvbTSManager *entry = DvbTSManager_new(&si, nit, 0x10, 0x20);

  size_t at = 0;
  for (int n = 0; n < 8 && at + 3 <= size; ++n) {
    size_t length = 3 + ((data[at + 1] & 0x0F) << 8 | data[at + 2]);
    if (length > size - at) length = size - at;
    auto *exact = static_cast<uint8_t *>(std::malloc(length));
    std::memcpy(exact, data + at, length);
    const int len = static_cast<int>(length);
    switch (n % 4) {
      case 0:
      case 1: DvbNitManager_parse(nit, exact, len); break;
      case 2: DvbNitManager_parseDescA(nit, nit->numNetworks ? &nit->networks[0] : nullptr, exact, len); break;
      default: DvbNitManager_parseDescB(nit, entry, 0x1234, exact, len); break;
    }
    std::free(exact);
    check(nit);
    at += length;
  }
  DvbNitManager_proc(nit, 0, 0, 0);
  DvbNitManager_sortStreams(nit);
  DvbNitManager_matchLogicChannelInfo(nit);
  DvbNitManager_deleteNoExistDelivery(nit, 1);
  check(nit);
  DvbTSManager_delete(entry);
  DvbNitManager_delete(nit);
  dvb_setTableLinks(nullptr);
  return 0;
}

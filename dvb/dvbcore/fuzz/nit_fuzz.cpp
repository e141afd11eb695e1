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

namespace {

const int kOperators[] = {0, 1, 2, 3, 12, 15, 16, 22, 26, 30, 31, 32, 35, 58};
int g_operator = 0;
int32_t g_searchMode = 0, g_simple = 0;
void *g_playing = nullptr;

}  // namespace

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int64_t sdk_time_getMs(void) { return 1000000; }
void sdk_hexdump(const char *, const void *, long) {}
uint32_t sdk_crc32_mpeg2(const void *, unsigned int) { return 0; }
int DVBSetting_getProperty(int, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
DvbSiManager *g_si = nullptr;
DvbSiManager *DvbSiManager_getHandle(void) { return g_si; }
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return g_operator; }
int32_t DvbSiManager_searchValue(DvbSiManager *, int kind) { return kind == 1 ? g_searchMode : 0; }
int DvbSiManager_getProperty(DvbSiManager *, int id, void *out) {
  if (id == 564 || id == 501 || id == 502 || id == 506 || id == 508 || id == 538 || id == 582 || id == 590 ||
      id == 604) {
    void *p = id == 564 ? g_playing : nullptr;
    std::memcpy(out, &p, sizeof p);
    return 0;
  }
  if (id == 551 || id == 552 || id == 553 || id == 612) {
    const uint16_t v = 1;
    std::memcpy(out, &v, sizeof v);
    return 0;
  }
  const int32_t v = id == 515 ? g_searchMode : id == 550 ? g_simple : id == 534 ? g_operator : 0;
  std::memcpy(out, &v, sizeof v);
  return 0;
}
int DvbSiManager_setProperty(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_getLocalProp(DvbSiManager *, int, void *) { return 0; }
int DvbSiManager_setLocalProp(DvbSiManager *, int, uintptr_t) { return 0; }
long dvbcore_heap_usedSize(void) { return 0; }
int dvbcore_setLateSlot(int, DvbcLateSlotFn) { return 0; }
int sdk_queryModule(const char *, void **) { return 0; }
int Configure_getSearchDeliveryValue(const SearchDeliveryRecord *, int32_t, uint32_t *out) {
  if (out) *out = 0;
  return 0;
}
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *) { return 1; }
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
int DvbTdtManager_proc(DvbTdtManager *, int, uintptr_t, uintptr_t) { return 0; }
int DvbTotManager_proc(DvbTotManager *, int, uintptr_t, uintptr_t) { return 0; }
int Configure_getValue(ConfigureApi *, int32_t, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int Configure_getServiceTypeMapping(ConfigureApi *, int32_t, int32_t *, int32_t *, uint8_t *) { return 0; }
int Configure_getStreamTypeMapping(ConfigureApi *, int32_t, uint8_t *, int32_t *) { return 0; }
uintptr_t dvbcore_avmgr_getHandle(void) { return 0; }
uintptr_t dvbcore_avmgr_getSample(uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t dvbcore_avmgr_open(uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t dvbcore_avmgr_ioctl(uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dvbcore_getShellLoop(int32_t *) { return 0; }
void dvbcore_lock(void) {}
void dvbcore_unlock(void) {}
int dvbcore_isLocked(void) { return 0; }
int McEventLoop_getCurrentId(void) { return 0; }
int McEvent_send(int, int, int, uintptr_t, uintptr_t, int *) { return 0; }
}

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

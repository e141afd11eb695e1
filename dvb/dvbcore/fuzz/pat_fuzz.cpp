// libFuzzer target over the PAT parsers (the PAT filter's and the update filter's callbacks and
// the application manager reader's DvbPatManager_parse1) and the playing service's PMT update
// (DvbPmtManager_updatePmtParam), with the real PAT, PMT, SDT, CAT and TS code. The first byte
// picks the operator code, the search mode and the TS id criterion; the rest is cut into
// sections by their own section_length, each copied into a heap block of exactly its size so
// that AddressSanitizer catches a read past it. The PAT's lists must stay sound.
// Seeds: fuzz/pat_corpus (PATs of the tests and ffmpeg streams, a PMT of the playing service).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_cat.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_table_links.h"
#include "dvb_tdt.h"
#include "dvb_ts.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"

namespace {

const int kOperators[] = {0, 1, 3, 9, 11, 16, 26, 30, 31, 38, 44, 58, 59, 61};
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

void check(const DvbPatManager *p) {
  if (p->numPMTs < 0 || p->numPMTs > p->pmtCapacity || p->numPendingPMTs < 0 || p->numPendingPMTs > p->pendingCapacity)
    __builtin_trap();
  for (int32_t i = 0; i < p->numPMTs; ++i)
    if (!p->pmts[i] || p->pmts[i]->pmt_pid > 0x1FFF) __builtin_trap();
  for (int32_t i = 0; i < p->numPendingPMTs; ++i)
    if (!p->pendingPMTs[i]) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_operator = kOperators[(mode & 0x0F) % (sizeof kOperators / sizeof kOperators[0])];
  static const int32_t kModes[] = {0, 1, 2, 6};
  g_searchMode = kModes[(mode >> 4) & 3];
  g_simple = 1 + ((mode >> 6) % 3);
  ++data;
  --size;

  dvb_setTableLinks(dvbpat_tableLinks());
  static DvbSiManager si{};
  static int configuration = 0;
  si.configuration = &configuration;
  g_si = &si;
  DvbTSManager *ts = DvbTSManager_new(&si, nullptr, 0x10, 0x20);
  DvbTSManager_setTSIdCriterion(ts, 1 + (mode >> 6));
  auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
  if (!pat) __builtin_trap();
  // The playing service: program 1 with a PMT on 0x100.
  DvbPmtManager *pmt = DvbPatManager_obtainPMT(pat, 0, 1, 0x100);
  SDTService *service = DvbSdtManager_obtainService(pat->sdt, 0x10, 0x20, 1, 1);
  service->pmt = pmt;
  g_playing = service;

  size_t at = 0;
  for (int n = 0; n < 8 && at + 3 <= size; ++n) {
    size_t length = 3 + ((data[at + 1] & 0x0F) << 8 | data[at + 2]);
    if (length > size - at) length = size - at;
    auto *exact = static_cast<uint8_t *>(std::malloc(length));
    std::memcpy(exact, data + at, length);
    const int len = static_cast<int>(length);
    switch (n % 4) {
      case 0: DvbPatManager_parse(pat, exact, len); break;
      case 1: DvbPatManager_parseUpdate(pat, exact, len); break;
      case 2: DvbPatManager_parse1(pat, exact, len); break;
      default:
        // The playing service's PMT must still be its PAT's.
        service->pmt = DvbPatManager_getPmtByProgramNumber(pat, 1);
        DvbPmtManager_updatePmtParam(exact, len);
        break;
    }
    std::free(exact);
    check(pat);
    at += length;
  }
  DvbPatManager_checkIsNeedReceivePAT(pat);
  DvbPatManager_proc(pat, 1009, 0, 0);
  DvbPatManager_proc(pat, 0, 0, 0);
  check(pat);
  DvbSdtManager_getPmtHandles(pat->sdt);
  DvbPatManager_reset(pat);
  DvbPatManager_proc(pat, 0, 0, 0);
  check(pat);
  g_playing = nullptr;
  DvbTSManager_delete(ts);
  dvb_setTableLinks(nullptr);
  return 0;
}

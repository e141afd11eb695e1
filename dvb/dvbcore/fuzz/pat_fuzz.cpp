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
#include "dvbsi_fuzz_stubs.h"

namespace {
const int kOperators[] = {0, 1, 3, 9, 11, 16, 26, 30, 31, 38, 44, 58, 59, 61};
}  // namespace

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

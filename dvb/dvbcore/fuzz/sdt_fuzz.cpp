// libFuzzer target over the SDT parsers (sections from the broadcast): DvbSdtManager_parse
// through the filter callbacks of both tables, DvbSdtManager_parseSection and
// SDTService_parseDesc. The first byte picks the operator code, the search mode and the TS's
// id criteria; the rest is cut into sections by their own section_length, each copied into a
// heap block of exactly its size so that AddressSanitizer catches a read past it. Each section
// goes through twice (the second time as a repeat) and the manager's lists must stay sound.
// Seeds: fuzz/sdt_corpus (SDT sections of the tests' generator tables and ffmpeg streams).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "configure.h"
#include "dvb_cat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_table_links.h"
#include "dvb_ts.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "sdt_fuzz_input.h"
#include "dvb_tables_host.h"
#include "dvbc_neighbours.h"

namespace {

int g_operator = 0;
int32_t g_searchMode = 0, g_alt = 0, g_hidden = 0;
DvbSdtManager *g_sdt = nullptr;
DvbTSManager *g_ts = nullptr;

int patGet(void *, int index, void *out) {
  void *p = index == DVB_PAT_PROP_SDT ? static_cast<void *>(g_sdt) : index == DVB_PAT_PROP_TS ? g_ts : nullptr;
  if (index == DVB_PAT_PROP_PMT_COUNT) {
    const int32_t zero = 0;
    std::memcpy(out, &zero, sizeof zero);
    return 0;
  }
  std::memcpy(out, &p, sizeof p);
  return 0;
}
uint16_t patTsId(void *) { return 0x20; }

}  // namespace

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int64_t sdk_time_getMs(void) { return 1000000; }
uint32_t sdk_crc32_mpeg2(const void *, unsigned int) { return 0; }
int DVBSetting_getProperty(int, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return g_operator; }
int32_t DvbSiManager_searchValue(DvbSiManager *, int kind) { return kind == 18 ? g_alt : 0; }
int DvbSiManager_getProperty(DvbSiManager *, int id, void *out) {
  const int32_t v = id == 515 ? g_searchMode : id == 594 ? g_alt : id == 548 ? g_hidden : 0;
  std::memcpy(out, &v, sizeof v);
  return 0;
}
int DvbSiManager_setProperty(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_getLocalProp(DvbSiManager *, int, void *) { return 0; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *) { return 1; }
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
int Configure_getValue(ConfigureApi *, int32_t, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int Configure_getServiceTypeMapping(ConfigureApi *, int32_t type, int32_t *hidden, int32_t *hd, uint8_t *dataType) {
  if (type % 3) return 0;
  *hidden = type & 1;
  *hd = type & 2;
  *dataType = static_cast<uint8_t>(type / 3);
  return 1;
}
// The PMT, CAT and delivery calls of the property code: no PMT is ever linked here.
int DvbPmtManager_getProperty(DvbPmtManager *, int, void *) { return -1; }
int DvbPmtManager_setProperty(DvbPmtManager *, int, uintptr_t) { return 0; }
int DvbPmtManager_isScrambled(DvbPmtManager *) { return 0; }
DvbPmtStream *DvbPmtManager_getCarouselComponentTag(DvbPmtManager *, uint8_t *) { return nullptr; }
DvbPmtStream *DvbPmtManager_findStream(DvbPmtManager *, uint16_t) { return nullptr; }
uint16_t DvbPmtManager_getStreamPidByType(DvbPmtManager *, uint8_t) { return 0x1FFF; }
int DvbPmtStream_getProperty(const DvbPmtStream *, int, void *) { return -1; }
int DvbCatManager_getEmmPids(DvbCatManager *, uint16_t *) { return 0; }
int DvbCatManager_getCaSystemIds(DvbCatManager *, uint16_t *) { return 0; }
int DvbCatManager_setEmmPids(DvbCatManager *, const uint16_t *) { return 0; }
int DvbCatManager_setCaSystemIds(DvbCatManager *, const uint16_t *) { return 0; }
int DeliverySystem_getProperty(const DeliverySystem *, int, void *) { return -1; }
}

namespace {

void check(const DvbSdtManager *m) {
  if (m->numActualServices < 0 || m->numActualServices > m->numServices || m->numServices > m->capacity)
    __builtin_trap();
  // The actual services are the first numActualServices records, and only they are flagged.
  for (int32_t i = 0; i < m->numServices; ++i)
    if (((m->services[i]->stateFlags & SDT_SERVICE_ACTUAL) != 0) != (i < m->numActualServices)) __builtin_trap();
  if (m->numOtherServices < 0 || m->numOtherServices > m->otherCapacity) __builtin_trap();
  for (int32_t i = 0; i < m->numServices + m->numOtherServices; ++i) {
    const SDTService *s = i < m->numServices ? m->services[i] : m->otherServices[i - m->numServices];
    if (!SDTService_isValid(s) || s->owner != m) __builtin_trap();
    if (s->serviceName) (void)std::strlen(s->serviceName);
    if (s->providerName) (void)std::strlen(s->providerName);
    if (s->numNames < 0 || s->numNames > s->namesCapacity || s->numNvodRefs < 0 || s->numExtraIds < 0 ||
        s->numBouquetIds > SDT_SERVICE_MAX_BOUQUETS)
      __builtin_trap();
  }
}

}  // namespace

// The tables and stream layers reach the SI manager's stubs and the real service records
// through their host, so that they see the operator code and properties the input chose.
namespace {
const DvbTablesHost kFuzzTablesHost{.operatorCode = DvbSiManager_operatorCode,
                                    .getProperty = DvbSiManager_getProperty,
                                    .setProperty = DvbSiManager_setProperty,
                                    .setServiceProperty = SDTService_setProperty,
                                    .getLocalProp = DvbSiManager_getLocalProp,
                                    .searchValue = DvbSiManager_searchValue};
[[maybe_unused]] const bool g_fuzzTablesHost = (DvbTables_setHost(&kFuzzTablesHost), true);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const SdtFuzzMode mode = sdtFuzzMode(data[0]);
  g_operator = mode.operatorCode;
  g_searchMode = mode.searchMode;
  g_alt = mode.alt;
  g_hidden = 0;
  ++data;
  --size;

  static DvbTableLinks links{};
  links.patGetProperty = patGet;
  links.patGetTsId = patTsId;
  dvb_setTableLinks(&links);
  DvbSiManager si{};
  int configuration = 0;
  si.configuration = &configuration;
  g_ts = DvbTSManager_new(&si, nullptr, 0x10, 0x20);
  DvbTSManager_setONIdCriterion(g_ts, mode.onIdCriterion);
  DvbTSManager_setTSIdCriterion(g_ts, mode.tsIdCriterion);
  g_sdt = DvbSdtManager_new(&si, &links, 0x10);
  g_sdt->actualStatus = 6;

  // The descriptor parser over the whole input.
  SDTService *loose = SDTService_new(&si);
  SDTService_parseDesc(loose, data, static_cast<int>(size));
  SDTService_delete(loose);

  sdtFuzzFeed(g_sdt, data, size, check);
  DvbSdtManager_onOtherSections(g_sdt, nullptr, 0);
  DvbSdtManager_sortServices(g_sdt, 1);
  check(g_sdt);
  for (int i = 0; i < DvbSdtManager_getServiceCount(g_sdt, 1); ++i) {
    SDTService *s = DvbSdtManager_getServiceByIndex(g_sdt, i);
    char languages[SDT_SERVICE_MAX_NAME_LANGUAGES * 3 + 1];
    uint16_t extra[SDT_SERVICE_MAX_EXTRA_IDS];
    SDTService_getProperty(s, SERVICE_PROP_NAME_LANGUAGES, languages);
    SDTService_getProperty(s, SERVICE_PROP_EXTRA_IDS, extra);
  }
  DvbSdtManager_removeTsServices(g_sdt, 0xFFFF, 0x20, 1);
  DvbSdtManager_delete(g_sdt);
  DvbTSManager_delete(g_ts);
  g_sdt = nullptr;
  g_ts = nullptr;
  return 0;
}

// libFuzzer target over the BAT parsers (sections from the broadcast) and the reader of the
// bouquet record file (bytes from the flash): the first byte picks the operator code and the
// path. BAT path: the rest is cut into sections by their own section_length, each copied into
// a heap block of exactly its size so that AddressSanitizer catches a read past it, and given
// to DvbBatManager_parse, then the whole rest to DvbBatManager_parseDescriptors as one TS
// loop entry. Record path: the rest is decoded as "dvb_bouquet" and restored, then the list is
// written again and read back. The lists must stay sound throughout.
// Seeds: fuzz/bat_corpus (BAT sections of the tests' builders, a written bouquet record).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvb_bat.h"
#include "compress_file.h"
#include "configure.h"
#include "dvb_pat.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_neighbours.h"
#include "dvbsi_filter.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"

namespace {

const int kOperators[] = {0, 12, 24, 25, 26, 27, 30, 32, 33, 34, 37, 45, 54, 55, 58, 59};
int g_operator = 0;
const DvbPatNeighbours kNoNeighbours{};

void check(const DvbBatManager *m) {
  if (m->bouquets.count < 0 || m->bouquets.count > m->bouquets.capacity) __builtin_trap();
  for (int i = 0; i < m->bouquets.count; ++i) {
    const DvbBouquet *b = m->bouquets.items[i];
    if (b->name) (void)std::strlen(b->name);
    for (int j = 0; j < b->numTS; ++j) {
      const DvbBouquetTS *e = b->ts[j];
      if (e->bouquet_id != b->bouquet_id || e->numServices < 0 || e->numChannels < 0) __builtin_trap();
      for (int k = 0; k < e->numServices; ++k) (void)e->services[k]->service_id;
      for (int k = 0; k < e->numChannels; ++k)
        if (e->channels[k].original_network_id != e->original_network_id) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int DVBSetting_getProperty(int, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return g_operator; }
const DvbPatNeighbours *dvbpat_neighbours(void) { return &kNoNeighbours; }
void sdk_hexdump(const char *, const void *, long) {}
int64_t sdk_time_getMs(void) { return 1000000; }
int DvbSiManager_getProperty(DvbSiManager *, int, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int DvbSiManager_setProperty(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *) { return 1; }
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
int Configure_getValue(ConfigureApi *, int32_t, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int DvbBatManager_setChannelNum(DvbBatManager *) { return 0; }
// The record file is the compressed record file's; the fuzz target reads bytes instead.
CompressFile *compress_file_open(const char *, const char *, int, int) { return nullptr; }
int compress_file_write(CompressFile *, const void *, int) { return 0; }
int compress_file_read(CompressFile *, void *, int) { return 0; }
int compress_file_close(CompressFile *) { return 0; }
DvbBatManager *dvbbat_manager(void *handle) { return static_cast<DvbBatManager *>(handle); }
// The record path's restore ends with the bouquet-id walk over the SDT, which is not here.
int DvbBatManager_applyBouquetIds(DvbBatManager *) { return 0; }
}

// The BAT manager (network layer) reaches the SI manager's stubs through the host of the
// layers below the engine.
namespace {
const DvbTablesHost kFuzzTablesHost{.operatorCode = DvbSiManager_operatorCode,
                                    .getProperty = DvbSiManager_getProperty,
                                    .setProperty = DvbSiManager_setProperty,
                                    .ioctl = DvbSiManager_ioctl};
[[maybe_unused]] const bool g_fuzzTablesHost = (DvbTables_setHost(&kFuzzTablesHost), true);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_operator = kOperators[(mode & 0x0F) % (sizeof kOperators / sizeof kOperators[0])];
  ++data;
  --size;
  DvbSiManager si{};
  auto *bat = static_cast<DvbBatManager *>(std::calloc(1, sizeof(DvbBatManager)));
  bat->si = &si;
  if (mode & 0x80) {
    // The record reader over the input, then a round trip of what it restored.
    std::vector<uint8_t> copy(data, data + size);
    DvbBatManager_restoreBouquets(bat, copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
    check(bat);
    uint8_t *bytes = nullptr;
    int length = 0;
    if (DvbBatManager_encodeBouquets(bat, &bytes, &length)) {
      DvbBouquetSaved *saved = nullptr;
      const int n = DvbBatManager_decodeBouquets(bytes, length, &saved);
      if (n != DvbBatManager_getBouquetCount(bat) && length > 2) __builtin_trap();
      DvbBatManager_freeSaved(saved, n);
      std::free(bytes);
    }
  } else {
    for (size_t at = 0; at + 3 <= size;) {
      const size_t n = (static_cast<size_t>(data[at + 1] & 0x0F) << 8 | data[at + 2]) + 3;
      const size_t take = n < size - at ? n : size - at;
      std::vector<uint8_t> section(data + at, data + at + take);
      DvbBatManager_parse(bat, section.data(), static_cast<int>(section.size()));
      int seen = 0;
      DvbBatManager_checkSectionReady(bat, static_cast<uint16_t>(section[0] << 8 | section[1]), section[2],
                                      take > 3 ? section[3] : 0, &seen);
      at += take;
    }
    check(bat);
    DvbBouquet *b = DvbBatManager_obtainBouquet(bat, 800);
    DvbBouquetTS *e = DvbBouquet_obtainTS(b, 0x10, 0x20);
    std::vector<uint8_t> loop(data, data + size);
    DvbBatManager_parseDescriptors(e, loop.empty() ? nullptr : loop.data(), static_cast<int>(loop.size()), bat);
    check(bat);
  }
  // What the manager frees at deletion, without its filter.
  DvbBatManager_controlBackup(bat, DVB_BAT_BACKUP_TAKE);
  DvbBatManager_controlBackup(bat, DVB_BAT_BACKUP_DISCARD);
  std::free(bat);
  return 0;
}

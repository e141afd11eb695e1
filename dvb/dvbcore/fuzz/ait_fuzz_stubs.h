// What the AIT handle and its records call outside their two sources, for the AIT fuzz
// targets: the DVB core heap on the C runtime, an SI manager whose operator code the input
// picks, a filter table that always gives slot 1, and a DSM-CC application list that keeps
// deep copies (so that hand-over, renewal and the merge of old records run).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvb_ait.h"
#include "dvb_si.h"
#include "dvbsi_parts.h"
#include "fuzz_stubs.h"

namespace aitfuzz {
inline int32_t operatorCode = 0;
inline int32_t searchMode = 0;
inline std::vector<DvbAitApp *> list;
inline DvbFilterRequest request{};
}  // namespace aitfuzz

extern "C" {
void *dvbcore_malloc(size_t size, const char *, int) { return std::malloc(size); }
void *dvbcore_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *dvbcore_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
void dvbcore_free(void *block, const char *, int) { std::free(block); }
char *dvbcore_strdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }
char *dvbcore_strndup(const char *text, size_t n, const char *, int) { return strndup(text, n); }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void sdk_hexdump(const char *, const void *, long) {}
int64_t sdk_time_getMs(void) { return 1000; }
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return aitfuzz::operatorCode; }
int DvbSiManager_getProperty(DvbSiManager *, int id, void *out) {
  if (id == 515) std::memcpy(out, &aitfuzz::searchMode, sizeof aitfuzz::searchMode);
  else if (id == 502) std::memset(out, 0, sizeof(void *));
  return 0;
}
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *r) {
  aitfuzz::request = *r;
  return 1;
}
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
DvbFilterRequest *DvbSiManager_getFilterInfo(DvbSiManager *, int) { return &aitfuzz::request; }
int DvbSiManager_getFilterHandle(DvbSiManager *, int) { return 1; }
int dvbcore_changeFilter(uintptr_t, const void *) { return 0; }
int Configure_getValue(void *, int, void *) { return -1; }
void *DvbTSManager_getPat(void *) { return nullptr; }
void *DvbPatManager_getPmtByProgramNumber(void *, uint16_t) { return nullptr; }
void *DvbPmtManager_getCarouselComponentTag(void *, uint8_t *) { return nullptr; }
uintptr_t dvbcore_ca_getSmartCardProperty(uintptr_t, uintptr_t, uintptr_t buffer) {
  std::strcpy(reinterpret_cast<char *>(buffer), "150");
  return 0;
}
int tavrix_porting_system_get_info(int item, char *buffer, int length) {
  const char *text = item == 12 ? "ZX0301100227" : "HW-3.4";
  std::strncpy(buffer, text, static_cast<size_t>(length));
  return 0;
}
}

namespace aitfuzz {
inline int add(void *, const DvbAitApp *app) {
  if (DvbAitApp *copy = DvbAitApp_copy(app)) list.push_back(copy);
  return 0;
}
inline int remove(void *, void *ait) {
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->owner == ait) {
      DvbAitApp_release(*it);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}
inline int take(void *, void *ait, DvbAitApp ***out) {
  std::vector<DvbAitApp *> mine;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->owner == ait) {
      mine.push_back(*it);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (mine.empty()) return 0;
  *out = static_cast<DvbAitApp **>(std::calloc(mine.size(), sizeof(DvbAitApp *)));
  std::memcpy(*out, mine.data(), mine.size() * sizeof(DvbAitApp *));
  return static_cast<int>(mine.size());
}
inline int flags(void *) { return 0x80; }
inline DvbSiPartsNeighbour parts = [] {
  DvbSiPartsNeighbour p{};
  p.dsmccAddAITApp = add;
  p.dsmccRemoveAITApp = remove;
  p.dsmccTakeAITApps = take;
  p.dsmccCurrentAppFlags = flags;
  return p;
}();
}  // namespace aitfuzz

extern "C" const DvbSiPartsNeighbour *dvbsi_parts(void) { return &aitfuzz::parts; }

#include "dvb_tables_host.h"
#include "dvbc_neighbours.h"

namespace aitfuzz {
// The AIT handle (network layer) and its application parser (tables layer) reach these stubs
// through their host.
const DvbTablesHost tablesHost{.operatorCode = DvbSiManager_operatorCode,
                               .getProperty = DvbSiManager_getProperty,
                               .ioctl = DvbSiManager_ioctl,
                               .changeFilter = dvbcore_changeFilter};
[[maybe_unused]] const bool tablesHostInstalled = (DvbTables_setHost(&tablesHost), true);
}  // namespace aitfuzz

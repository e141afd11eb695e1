// The schedule tables' bookkeeping: which sections of which tables each service has sent, and
// when a schedule table counts as complete.
#include <algorithm>
#include <cstring>

#include "configure.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_eit_handle.h"
#include "sdk_ini_ms.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace {

constexpr int kItemOperator = 2;
constexpr int kHeaderBytes = 14;
// The schedule's collection window from its first section, before any table added for the
// handle's table or the operator; the key is for tests (a day's schedule arrives well within it).
constexpr const char *kWindowKey = "eit-schedule-window-ms";
constexpr long long kWindowMs = 3000, kMaxWindowMs = 24LL * 3600 * 1000;

struct ScheduleHeader {
  uint16_t ids[3];  // network, stream, service
  uint8_t tableId, number, lastNumber, segmentLast, lastTableId;
};

bool readHeader(const uint8_t *s, int length, ScheduleHeader &h) {
  if (!s || length < kHeaderBytes) return false;
  h.tableId = s[0];
  h.ids[2] = static_cast<uint16_t>(s[3] << 8 | s[4]);
  h.number = s[6];
  h.lastNumber = s[7];
  h.ids[1] = static_cast<uint16_t>(s[8] << 8 | s[9]);
  h.ids[0] = static_cast<uint16_t>(s[10] << 8 | s[11]);
  h.segmentLast = s[12];
  h.lastTableId = s[13];
  return true;
}

bool hasBit(const EitTableSectionMap &m, int n) { return m.bits[n >> 3] & (0x80 >> (n & 7)); }
void setBit(EitTableSectionMap &m, int n) { m.bits[n >> 3] = static_cast<uint8_t>(m.bits[n >> 3] | (0x80 >> (n & 7))); }

// The segments a new table is expected to bring.
int expected(const ScheduleHeader &h, int op) {
  if (op == 7) return h.lastNumber + 1;
  return h.number == h.segmentLast ? h.lastNumber / 8 + 1 : h.segmentLast + 1;
}

uint8_t tableOffset(const ScheduleHeader &h, int handleTableId) {
  const int base = handleTableId == 0x60 ? 0x60 : 0x50;
  const int offset = h.lastTableId - base;
  return static_cast<uint8_t>(offset < 0 ? 0 : offset & 0x0F);
}

EitTableSectionMap *newMap(const ScheduleHeader &h) {
  auto *m = static_cast<EitTableSectionMap *>(dvbcore_malloc(sizeof(EitTableSectionMap), __FILE__, __LINE__));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  setBit(*m, h.number);
  m->table_id = h.tableId;
  m->last_section_number = h.lastNumber;
  return m;
}

EitServiceSegments *findService(EitSegmentList *list, const ScheduleHeader &h) {
  for (int i = 0; i < list->service_count; ++i) {
    EitServiceSegments *s = list->services[i];
    if (s->original_network_id == h.ids[0] && s->transport_stream_id == h.ids[1] && s->service_id == h.ids[2])
      return s;
  }
  return nullptr;
}

void freeService(EitServiceSegments *s) {
  for (int i = 0; i < s->table_count; ++i) dvbcore_free(s->tables[i], __FILE__, __LINE__);
  if (s->tables) dvbcore_free(s->tables, __FILE__, __LINE__);
  dvbcore_free(s, __FILE__, __LINE__);
}

// A new service record with its first table; nothing is changed when an allocation fails.
bool addService(EitSegmentList *list, const ScheduleHeader &h, int handleTableId, int op) {
  if (list->service_count >= list->service_capacity) {
    const int capacity = list->service_capacity + 4;
    auto *grown = static_cast<EitServiceSegments **>(dvbcore_realloc(
        list->services, static_cast<size_t>(capacity) * sizeof(EitServiceSegments *), __FILE__, __LINE__));
    if (!grown) return false;
    list->services = grown;
    list->service_capacity = capacity;
  }
  auto *s = static_cast<EitServiceSegments *>(dvbcore_malloc(sizeof(EitServiceSegments), __FILE__, __LINE__));
  if (!s) return false;
  std::memset(s, 0, sizeof *s);
  s->tables = static_cast<EitTableSectionMap **>(dvbcore_malloc(2 * sizeof(EitTableSectionMap *), __FILE__, __LINE__));
  EitTableSectionMap *m = s->tables ? newMap(h) : nullptr;
  if (!m) {
    freeService(s);
    return false;
  }
  s->original_network_id = h.ids[0];
  s->transport_stream_id = h.ids[1];
  s->service_id = h.ids[2];
  s->last_table_offset = tableOffset(h, handleTableId);
  s->table_capacity = 2;
  s->tables[s->table_count++] = m;
  list->services[list->service_count++] = s;
  const int n = expected(h, op);
  list->total_segment += n;
  DVBC_LOG("[DVBCORE][EPG]service add segment  service_id = %d add_segment = %d talbe_id = %x\n", h.ids[2],
           h.lastNumber / 8 + 1, h.tableId);
  list->receive_segment_nums += 1;
  return true;
}

bool addTable(EitSegmentList *list, EitServiceSegments *s, const ScheduleHeader &h, int handleTableId, int op) {
  if (s->table_count >= s->table_capacity) {
    const int capacity = s->table_capacity + 2;
    if (capacity > 0xFF) return false;
    auto *grown = static_cast<EitTableSectionMap **>(
        dvbcore_realloc(s->tables, static_cast<size_t>(capacity) * sizeof(EitTableSectionMap *), __FILE__, __LINE__));
    if (!grown) return false;
    s->tables = grown;
    s->table_capacity = static_cast<uint8_t>(capacity);
  }
  EitTableSectionMap *m = newMap(h);
  if (!m) return false;
  s->tables[s->table_count++] = m;
  const uint8_t offset = tableOffset(h, handleTableId);
  if (offset > s->last_table_offset) s->last_table_offset = offset;
  list->total_segment += expected(h, op);
  list->receive_segment_nums += 1;
  return true;
}

}  // namespace

extern "C" int DvbEitManager_addSegmentAt(EitSegmentList *list, int handleTableId, const uint8_t *section, int length,
                                          uint64_t now, int op) {
  ScheduleHeader h{};
  if (!list || !readHeader(section, length, h)) return 0;
  EitServiceSegments *s = findService(list, h);
  if (!s) {
    if (!addService(list, h, handleTableId, op)) return -1;
  } else {
    EitTableSectionMap *m = nullptr;
    for (int i = 0; i < s->table_count && !m; ++i)
      if (s->tables[i]->table_id == h.tableId) m = s->tables[i];
    if (!m) {
      if (!addTable(list, s, h, handleTableId, op)) return -1;
    } else if (!hasBit(*m, h.number)) {
      setBit(*m, h.number);
      list->receive_segment_nums += 1;
      if (m->last_section_number < h.segmentLast) {
        // A segment beyond the table's own last section: count the table as all 32 segments.
        list->total_segment -= m->last_section_number / 8 + 1;
        list->total_segment += 32;
        m->last_section_number = 0xF8;
      }
    }
  }
  uint64_t delay = 0;
  if (list->deadline == 0) {
    // Read once a collection, at its first section.
    uint64_t window = static_cast<uint64_t>(std::min(sdk_ini_getMs(kWindowKey, kWindowMs), kMaxWindowMs));
    if (handleTableId == 0x60) window += 8000;
    if (op == 61) window += 5000;
    list->deadline = now + (op == 13 ? 500 : window);
    delay = window;
  }
  if (now > list->deadline) delay = op == 13 ? 1000 : 100;
  if (list->receive_segment_nums >= list->total_segment && list->total_segment > 0 && now >= list->deadline + delay) {
    bool allTables = true;
    for (int i = 0; i < list->service_count && allTables; ++i)
      allTables = list->services[i]->table_count >= list->services[i]->last_table_offset + 1;
    list->deadline = now;
    if (allTables && op != 7) {
      DVBC_LOG("[DVBCORE][EPG]dvbcore notify eit ready......\n");
      return 1;
    }
    return 0;
  }
  DVBC_LOG("[DVBCORE][EPG]dvbcore notify mgr->receive_segment_nums = %d .....mgr->total_segment = %d\n",
           list->receive_segment_nums, list->total_segment);
  return 0;
}

extern "C" int DvbEitManager_addSegment(EitSegmentList *list, int handleTableId, const uint8_t *section, int length) {
  int32_t op = 0;
  if (ConfigureApi *api = Configure_getApi()) Configure_getValue(api, kItemOperator, &op);
  return DvbEitManager_addSegmentAt(list, handleTableId, section, length, static_cast<uint64_t>(sdk_time_getMs()), op);
}

extern "C" void DvbEitManager_freeScheduleSegments(EitSegmentList *list) {
  if (!list) return;
  for (int i = 0; i < list->service_count; ++i) freeService(list->services[i]);
  if (list->services) dvbcore_free(list->services, __FILE__, __LINE__);
  *list = EitSegmentList{};
}

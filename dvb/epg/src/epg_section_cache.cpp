// The EIT section cache: filing a delivery's sections per transport stream, service and table
// in 4096-byte blocks within the 2 MiB budget, the day window, cleaning the least recently
// used streams, and parsing a service's held sections again.
#include "epg_section_cache.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "epg_parse.h"
#include "epg_store.h"
#include "sdk_print.h"

namespace {

// A delivery enters through addSections, which splits it into sections, passes over those that
// cannot be held or that inWindow refuses, lets cleanMemory win back space and has file() copy the
// rest into blocks. A stream's Entry keeps TableMaps that say which sections its blocks hold;
// maps, blocks, free_eit_size and total_section describe the same data and must change together.
// Parsing walks the blocks again, for one service or for a content search across the streams.
// markParsed lets a later parse be skipped until file() meets a new version or empty() clears the
// flag.
constexpr int kHeader = 14;  // an EIT section's bytes before its event loop
constexpr int kItemDays = 92;

// Which sections of one table are held: a bit for each of the 256 section numbers, highest bit
// first, so section 10 is mask 0x20 in bitmap[1]. count equals the number of set bits, which lets
// empty() correct total_section without walking the blocks.
struct TableMap {
  uint8_t bitmap[32] = {};
  uint8_t table_id = 0;
  uint8_t version = 0;
  int32_t count = 0;
  bool held(int n) const { return bitmap[n >> 3] & (0x80 >> (n & 7)); }
  void mark(int n) { bitmap[n >> 3] |= static_cast<uint8_t>(0x80 >> (n & 7)); }
};

struct Service {
  uint16_t service_id = 0;
  std::vector<TableMap> tables;
  // The pointer goes into the vector and dies when tables grows, so file() takes it again from
  // back() after adding a map.
  TableMap *table(uint8_t tableId) {
    for (auto &t : tables)
      if (t.table_id == tableId) return &t;
    return nullptr;
  }
};

// A plain pair that does not free its data: blocks are dropped through empty(), which also returns
// their bytes to the budget. used ends on a section boundary, and forEachSection relies on that.
struct Block {
  int32_t used = 0;
  uint8_t *data = nullptr;
};

struct Entry {
  uint16_t original_network_id = 0;
  uint16_t transport_stream_id = 0;
  // Milliseconds from now(). cleanMemory empties the entry with the smallest value first;
  // minLastUsed and shiftLastUsed take 0 as not stamped.
  uint64_t last_used = 0;
  std::vector<Service> services;
  std::vector<Block> blocks;
  // Set by markParsed. It returns to 0 when the blocks are emptied or a table changes version, so
  // that parseServiceFrom reads the sections again.
  int32_t parsed = 0;
  uint8_t max_table_id = 0;
  uint8_t max_section_number = 0;
  Service *service(uint16_t sid) {
    for (auto &s : services)
      if (s.service_id == sid) return &s;
    return nullptr;
  }
};

// The header fields of one section of a delivery.
struct Section {
  const uint8_t *data;
  int size;  // 3 + section_length
  // The accessors read as far as byte 11 without a check, so the size has to be tested before they
  // are used; 18 bytes is the minimum applied to incoming sections.
  uint8_t table_id() const { return data[0]; }
  uint16_t service_id() const { return static_cast<uint16_t>(data[3] << 8 | data[4]); }
  // The version is the five bits above the lowest one: a byte of 0xC7 gives 3.
  uint8_t version() const { return static_cast<uint8_t>((data[5] >> 1) & 0x1F); }
  uint8_t number() const { return data[6]; }
  uint16_t transport_stream_id() const { return static_cast<uint16_t>(data[8] << 8 | data[9]); }
  uint16_t original_network_id() const { return static_cast<uint16_t>(data[10] << 8 | data[11]); }
};

// The sections held in a block, in order (each whole: the block only holds whole ones).
template <typename F>
void forEachSection(const Block &b, F &&f) {
  for (int at = 0; at + 3 <= b.used;) {
    // The size is settled before f runs, so f may move this section toward the start of the block,
    // as dropTable does, without upsetting the walk. Length bytes 0xF1 0x2C give 0x12C, which is
    // 300, and a size of 303.
    const int size = 3 + ((b.data[at + 1] & 0x0F) << 8 | b.data[at + 2]);
    if (at + size > b.used) break;
    f(Section{b.data + at, size});
    at += size;
  }
}

uint64_t now() { return static_cast<uint64_t>(sdk_time_getMs()); }

}  // namespace

struct EitSectionManager {
  // Held by unique_ptr so that an Entry pointer stays good while the vector grows. file() adds
  // entries, and they leave only with the cache itself.
  std::vector<std::unique_ptr<Entry>> entries;
  int32_t total_eit_size = EIT_SECTION_CACHE_BUDGET;
  // Counts bytes not reserved, rather than bytes not filled: it moves by whole blocks, so a block
  // with one short section costs as much as a full one. Added to the blocks of every entry it
  // gives total_eit_size.
  int32_t free_eit_size = EIT_SECTION_CACHE_BUDGET;
  int32_t days = EIT_SECTION_CACHE_ALL_DAYS;
  int32_t total_section = 0;

  Entry *entry(uint16_t onid, uint16_t tsid) const {
    for (const auto &e : entries)
      if (e->original_network_id == onid && e->transport_stream_id == tsid) return e.get();
    return nullptr;
  }
  // Frees the entry's blocks and clears its maps; the entry and its services stay.
  void empty(Entry &e) {
    for (auto &s : e.services)
      for (auto &t : s.tables) {
        total_section -= t.count;
        // The table id and version survive, so the same sections can be filed again later without
        // passing for a version change.
        t = TableMap{.table_id = t.table_id, .version = t.version};
      }
    for (auto &b : e.blocks) dvbcore_free(b.data, __FILE__, __LINE__);
    // The refund is worked out from the number of blocks, so it has to come before clear().
    free_eit_size += static_cast<int32_t>(e.blocks.size()) * EIT_SECTION_BLOCK_SIZE;
    e.blocks.clear();
    e.parsed = 0;
    e.last_used = now();
  }
  // A new block for the entry; null when the budget or the heap has no room.
  Block *newBlock(Entry &e) {
    // Testing for a whole block before allocating keeps free_eit_size from going below zero.
    if (free_eit_size < EIT_SECTION_BLOCK_SIZE) return nullptr;
    auto *data = static_cast<uint8_t *>(dvbcore_malloc(EIT_SECTION_BLOCK_SIZE, __FILE__, __LINE__));
    if (!data) {
      DVBC_LOG("[DVBCORE][EPG][ERROR] _obtainMemoryBlock error_No = %d\n", 3);
      return nullptr;
    }
    e.blocks.push_back(Block{0, data});
    free_eit_size -= EIT_SECTION_BLOCK_SIZE;
    return &e.blocks.back();
  }
  // Room for `size` bytes: the last block, else the first that fits, else a new one.
  Block *room(Entry &e, int size) {
    if (!e.blocks.empty() && e.blocks.back().used + size <= EIT_SECTION_BLOCK_SIZE) return &e.blocks.back();
    // Earlier blocks have space where dropTable closed gaps or a long section did not fit. Filling
    // it means that sections do not lie in order of arrival across the blocks.
    for (auto &b : e.blocks)
      if (b.used + size <= EIT_SECTION_BLOCK_SIZE) return &b;
    return newBlock(e);
  }
  // Drops the held sections of one service's table from the entry's blocks.
  void dropTable(Entry &e, uint16_t sid, uint8_t tableId) {
    for (auto &b : e.blocks) {
      int kept = 0;
      forEachSection(b, [&](const Section &s) {
        if (s.service_id() == sid && s.table_id() == tableId) {
          // Only the total is corrected here. The table's map still shows the sections as held
          // until file() replaces it right after the call.
          --total_section;
          return;
        }
        // The target is at or before the source and the two can overlap, hence memmove. With
        // sections of 200, 300 and 100 bytes, dropping the first moves the others to offsets 0 and
        // 300 and leaves used at 400.
        std::memmove(b.data + kept, s.data, static_cast<size_t>(s.size));
        kept += s.size;
      });
      // Set after the walk, because forEachSection uses it as its limit. A block left at 0 stays
      // with the entry, and counts against the budget, until empty().
      b.used = kept;
    }
  }
  bool inWindow(const Section &s) const;
  int file(const Section &s, int *duplicate);
};

bool EitSectionManager::inWindow(const Section &s) const {
  int d = days;
  if (d == EIT_SECTION_CACHE_ALL_DAYS) return true;
  // In NVOD mode a one-day setting is worked out as two days; the stored value is not changed.
  if (dvbcore_getModuleMode() == EIT_MODE_NVOD && d < 2) d = 2;
  const int table = s.table_id();
  // Present/following tables carry no day in their table id, so they pass whatever the setting.
  if (table == 0x4E || table == 0x4F) return true;
  // The first day of the table. A schedule table covers four days, and the second range starts
  // counting afresh, so 0x51 and 0x61 both begin at day 4.
  int base;
  if (table >= 0x50 && table <= 0x5F)
    base = 4 * (table - 0x50);
  else if (table >= 0x60 && table <= 0x6F)
    base = 4 * (table - 0x60);
  else
    return false;
  // Eight section numbers share a three-hour segment, and end is the hour at which that segment
  // closes. Section 17 of table 0x51 lies in segment 2, so end is 96 + 9 = 105.
  const int end = 24 * base + 3 * (s.number() / 8 + 1);
  const int g = end - 24 * d;
  return g >= 0 && g <= 24 * d;
}

// Expects a section whose size and window were already checked. The answer is 0 when it is stored
// or was held before, and -1 when memory is short. A failure can leave a new entry, service or map
// behind, but the section stays unmarked and can be filed on a later delivery.
int EitSectionManager::file(const Section &s, int *duplicate) {
  const uint16_t onid = s.original_network_id(), tsid = s.transport_stream_id(), sid = s.service_id();
  Entry *e = entry(onid, tsid);
  if (!e) {
    auto created = std::unique_ptr<Entry>(new (std::nothrow) Entry);
    if (!created) {
      DVBC_LOG("[DVBCORE][EPG][ERROR] _addSectionToSectionManager error_No = %d\n", 21);
      return -1;
    }
    created->original_network_id = onid;
    created->transport_stream_id = tsid;
    created->last_used = now();
    created->max_table_id = s.table_id();
    created->max_section_number = s.number();
    entries.push_back(std::move(created));
    // The move left created empty, so the pointer is taken from the vector.
    e = entries.back().get();
  } else if (s.number() > e->max_section_number && s.table_id() >= e->max_table_id) {
    e->max_table_id = s.table_id();
    e->max_section_number = s.number();
  }
  Service *service = e->service(sid);
  if (!service) {
    // An entry without blocks is being filled afresh, so its age restarts with the new service.
    if (e->blocks.empty()) e->last_used = now();
    e->services.push_back(Service{.service_id = sid, .tables = {}});
    service = &e->services.back();
  }
  TableMap *map = service->table(s.table_id());
  if (!map) {
    service->tables.push_back(TableMap{.table_id = s.table_id(), .version = s.version()});
    map = &service->tables.back();
  } else if (map->version != s.version()) {
    // The old version's sections go, and the entry is parsed again from what the new one sends.
    DVBC_BREAKPOINT("[DVBCORE][EPG][EIT] on_id/ts_id/service_id = 0x%x /0x%x /0x%x version changed!!! new/old = "
                    "%d/%d\n",
                    onid, tsid, sid, s.version(), map->version);
    // Has to run before the new section is copied in: it matches by service and table id, not by
    // version, and would drop the new section as well.
    dropTable(*e, sid, s.table_id());
    *map = TableMap{.table_id = s.table_id(), .version = s.version()};
    e->parsed = 0;
  }
  // Sets the caller's flag but does not clear it, so one repeated section marks the whole delivery
  // as having a duplicate.
  if (map->held(s.number())) {
    *duplicate = 1;
    return 0;
  }
  Block *block = room(*e, s.size);
  if (!block) {
    DVBC_LOG("[DVBCORE][EPG][ERROR] _addSectionToSectionManager error_No = %d\n", 4);
    return -1;
  }
  std::memcpy(block->data + block->used, s.data, static_cast<size_t>(s.size));
  block->used += s.size;
  // Marked after the copy, so that a set bit means the bytes really are in a block.
  map->mark(s.number());
  ++map->count;
  ++total_section;
  return 0;
}

extern "C" EitSectionManager *EitSectionManager_newWithDays(int days) {
  auto *cache = new (std::nothrow) EitSectionManager;
  if (!cache) return nullptr;
  // Settings from 1 to 14 are kept; others, such as 0 or 15, fall back to no day limit.
  cache->days = days >= 1 && days <= 14 ? days : EIT_SECTION_CACHE_ALL_DAYS;
  DVBC_LOG("[DVBCORE][EPG][NOTICE] eit section manager cache size = %d KB\n", EIT_SECTION_CACHE_BUDGET / 1024);
  return cache;
}

extern "C" EitSectionManager *EitSectionManager_new(void) {
  int32_t days = EIT_SECTION_CACHE_ALL_DAYS;
  if (ConfigureApi *config = Configure_getApi()) Configure_getValue(config, kItemDays, &days);
  return EitSectionManager_newWithDays(days);
}

// With ids (original network, then transport stream) it frees one stream's blocks and services,
// but the empty entry and the cache live on. Without ids the whole cache goes and the pointer is
// dead afterwards.
extern "C" void EitSectionManager_free(EitSectionManager *cache, const uint16_t *ids) {
  if (!cache) return;
  if (ids) {
    if (Entry *e = cache->entry(ids[0], ids[1])) {
      cache->empty(*e);
      e->services.clear();
    }
    return;
  }
  // Deleting an Entry does not free its blocks' data, so that is done first.
  for (auto &e : cache->entries) cache->empty(*e);
  delete cache;
}

extern "C" int EitSectionManager_addSections(EitSectionManager *cache, const uint8_t *buffer, int length,
                                             int *duplicate) {
  int ignored = 0;
  int &dup = duplicate ? *duplicate : ignored;
  dup = 0;
  if (!cache || !buffer || length <= 0) return 0;
  // Judged by the first section's table id alone, before it is known whether anything will be
  // filed.
  if (buffer[0] >= 0x60 && buffer[0] <= 0x6F) DvbEpg_dataSetProperty(nullptr, EIT_DATA_PROPERTY_EIT_RECEIVED, 1);
  // A 0xFF in place of a table id is stuffing and ends the walk.
  for (int at = 0; at + 3 <= length && buffer[at] != 0xFF;) {
    const int size = 3 + ((buffer[at + 1] & 0x0F) << 8 | buffer[at + 2]);
    // A section cut off by the end of the delivery leaves no next start to step to, so the walk
    // stops; those filed before it stay.
    if (at + size > length) {
      DVBC_LOG("[DVBCORE][EPG]eit section of %d bytes ends past the delivery, not cached\n", size);
      break;
    }
    const Section s{buffer + at, size};
    // Stepped before the checks, so that each continue below goes on to the next section instead
    // of reading this one again.
    at += size;
    // The 12-bit length allows up to 3 + 4095 = 4098 bytes, two more than a block, and a section
    // is not split across blocks.
    if (size > EIT_SECTION_BLOCK_SIZE) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]Error!!!invalid eit section section_len = %d\n", size - 3);
      continue;
    }
    // Header and CRC alone take 18 bytes; a shorter section could let the accessors used below
    // read outside it.
    if (size < kHeader + 4) {
      DVBC_LOG("[DVBCORE][EPG]eit section of %d bytes too short, not cached\n", size);
      continue;
    }
    if (!cache->inWindow(s)) {
      DVBC_LOG("[DVBCORE][EPG]eit section 0x%x/%d outside the %d cached days, skipped\n", s.table_id(), s.number(),
               cache->days);
      continue;
    }
    // Runs before file() so that space exists when it asks for a block, and spares the stream
    // being filled. On failure the rest of the delivery is left, while sections already filed
    // remain.
    if (DvbEitManager_cleanMemory(cache, s.original_network_id(), s.transport_stream_id()) < 0) return -1;
    if (cache->file(s, &dup) < 0) return -1;
  }
  return 0;
}

extern "C" int DvbEitManager_cleanMemory(EitSectionManager *cache, uint16_t onid, uint16_t tsid) {
  if (!cache) return -1;
  if (cache->free_eit_size >= EIT_SECTION_CLEAN_FREE) return 0;
  DVBC_LOG("[DVBCORE][EPG]start memory clean!! total_eit_size = %d free_eit_size= %d\n", cache->total_eit_size,
           cache->free_eit_size);
  // A pass empties a stream that has at least one block, so the free size grows and the loop ends,
  // at the threshold or when no other stream is left to empty.
  while (cache->free_eit_size < EIT_SECTION_CLEAN_FREE) {
    Entry *oldest = nullptr;
    for (const auto &e : cache->entries) {
      if (e->blocks.empty() || (e->original_network_id == onid && e->transport_stream_id == tsid)) continue;
      // The strict comparison keeps the earlier entry when two stamps are equal.
      if (!oldest || e->last_used < oldest->last_used) oldest = e.get();
    }
    if (!oldest) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]buff is too small!!\n");
      return -1;
    }
    DVBC_LOG("[DVBCORE][EPG]clean memory on_id/ts_id = %x/%x\n", oldest->original_network_id,
             oldest->transport_stream_id);
    cache->empty(*oldest);
  }
  DVBC_LOG("[DVBCORE][EPG]memory clean over!! total_eit_size = %d free_eit_size= %d\n", cache->total_eit_size,
           cache->free_eit_size);
  return 0;
}

extern "C" int DvbEitManager_resetSections(EitSectionManager *cache) {
  if (!cache) return 0;
  for (auto &e : cache->entries) cache->empty(*e);
  cache->total_section = 0;
  return 0;
}

extern "C" void EitSectionManager_markParsed(EitSectionManager *cache, int tableId, const uint16_t *ids) {
  if (!cache) return;
  // For table 0x50 the mark goes to the one stream named by ids, and to none when ids is null or
  // the stream is unknown. Other table ids mark the whole cache.
  if (tableId == 0x50) {
    if (Entry *e = ids ? cache->entry(ids[0], ids[1]) : nullptr) {
      e->parsed = 1;
      e->last_used = now();
    }
    return;
  }
  const uint64_t t = now();
  for (size_t i = 0; i < cache->entries.size(); ++i) {
    cache->entries[i]->parsed = 1;
    // Stamps step down with the index so that they differ: with t = 1000, three entries get 1000,
    // 999 and 998, and cleanMemory would empty the third first.
    cache->entries[i]->last_used = t - i;
  }
}

extern "C" void EitSectionManager_printfMemoryInfo(EitSectionManager *cache) {
  if (!cache) return;
  DVBC_LOG("[DVBCORE][EPG]sectionMgr total memory = %d,free memory = %d\n", cache->total_eit_size,
           cache->free_eit_size);
  DVBC_LOG("[DVBCORE][EPG]sectionMgr total_section = %d\n", cache->total_section);
  int64_t held = 0;
  for (const auto &e : cache->entries) {
    const int bytes = static_cast<int>(e->blocks.size()) * EIT_SECTION_BLOCK_SIZE;
    held += bytes;
    DVBC_LOG("[DVBCORE][EPG]on_id/ts_id = %x/%x alloc memory = %d bytes\n", e->original_network_id,
             e->transport_stream_id, bytes);
  }
  // Checks the budget rule: reserved blocks plus free bytes must make up the total.
  if (held + cache->free_eit_size != cache->total_eit_size)
    DVBC_LOG("[DVBCORE][EPG]ERR!!![EitSectionManager_printfMemoryInfo]\n");
}

namespace {

// The SI manager's store, for its cache and operator.
DvbEitData *store() {
  DvbSiManager *si = DvbSiManager_getHandle();
  void *s = nullptr;
  if (si) DvbSiManager_getProperty(si, 591, &s);
  return static_cast<DvbEitData *>(s);
}

bool parsesEvenWhenParsed(int op) {
  for (int o : {9, 22, 6, 3, 12, 32, 38, 44, 58, 15, 31})
    if (op == o) return true;
  return false;
}

}  // namespace

extern "C" int EitSectionManager_parseServiceFrom(EitSectionManager *cache, int op, DvbEitTS *ts,
                                                  DvbEitService *service, const uint16_t ids[3]) {
  if (!cache || !ids || cache->entries.empty()) return 0;
  Entry *e = cache->entry(ids[0], ids[1]);
  DVBC_LOG("[DVBCORE][EPG]----->list eit data!! on_id/ts_id = %x/%x\n", ids[0], ids[1]);
  if (!e || e->blocks.empty()) return 0;
  int32_t scheduled = 0;
  // Without a service the count stays 0, so the skip below does not apply and the sections are
  // parsed.
  if (e->parsed && service) DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_SCHEDULE_COUNT, &scheduled);
  // Three conditions together skip the work: the stream was parsed, the service already has
  // schedule events, and the operator is not one that asks for a fresh parse.
  if (e->parsed && scheduled > 0 && !parsesEvenWhenParsed(op)) return 0;
  DVBC_LOG("[DVBCORE][EPG]match eit data!! on_id/ts_id = %x/%x\n", ids[0], ids[1]);
  const int mode = dvbcore_getModuleMode();
  for (const auto &b : e->blocks) {
    DVBC_LOG("numsBlock = %d\n", static_cast<int>(e->blocks.size()));
    forEachSection(b, [&](const Section &s) {
      // The parser gets a pointer straight into the block, so nothing it calls may file into or
      // empty this entry during the walk.
      if (s.service_id() == ids[2]) DvbEitHandle_parseCachedSection(ts, service, mode, s.data, s.size, ids);
    });
  }
  // 1 says that the blocks were walked, even if no section belonged to the service.
  return 1;
}

extern "C" int EitSectionManager_parseService(DvbEitTS *ts, DvbEitService *service, const uint16_t ids[3]) {
  DvbEitData *d = store();
  if (!d) return 0;
  return EitSectionManager_parseServiceFrom(static_cast<EitSectionManager *>(d->section_cache), d->op, ts, service,
                                            ids);
}

// Gives the largest 64-bit value when there is no cache or no stamped entry.
extern "C" uint64_t EitSectionManager_minLastUsed(const EitSectionManager *cache) {
  uint64_t least = ~0ull;
  if (!cache) return least;
  for (const auto &e : cache->entries)
    if (e->last_used != 0 && e->last_used < least) least = e->last_used;
  return least;
}

// Moves the stamps by the same amount, which keeps their order. delta must be below minLastUsed: a
// larger one wraps around to a huge stamp, and an equal one leaves 0, which reads as not stamped.
extern "C" void EitSectionManager_shiftLastUsed(EitSectionManager *cache, uint64_t delta) {
  if (!cache) return;
  for (auto &e : cache->entries)
    if (e->last_used != 0) e->last_used -= delta;
}

extern "C" int EitSectionManager_queryToday(EitSectionManager *, uint16_t, uint16_t) { return 0; }
extern "C" void EitSectionManager_noteTS(EitSectionManager *, DvbEitTS *) {}

extern "C" int EitSectionManager_sectionCount(const EitSectionManager *cache) {
  return cache ? cache->total_section : 0;
}
extern "C" int EitSectionManager_freeBytes(const EitSectionManager *cache) { return cache ? cache->free_eit_size : 0; }
extern "C" int EitSectionManager_days(const EitSectionManager *cache) { return cache ? cache->days : 0; }

extern "C" int EitSectionManager_entryBytes(const EitSectionManager *cache, uint16_t onid, uint16_t tsid) {
  const Entry *e = cache ? cache->entry(onid, tsid) : nullptr;
  // Whole blocks are counted, so one 200-byte section reports 4096. 0 means a known stream without
  // data, -1 an unknown one.
  return e ? static_cast<int>(e->blocks.size()) * EIT_SECTION_BLOCK_SIZE : -1;
}

namespace {
TableMap *findMap(const EitSectionManager *cache, const uint16_t ids[3], int tableId) {
  Entry *e = cache && ids ? cache->entry(ids[0], ids[1]) : nullptr;
  Service *s = e ? e->service(ids[2]) : nullptr;
  return s ? s->table(static_cast<uint8_t>(tableId)) : nullptr;
}
}  // namespace

extern "C" int EitSectionManager_isHeld(const EitSectionManager *cache, const uint16_t ids[3], int tableId,
                                        int sectionNumber) {
  const TableMap *m = findMap(cache, ids, tableId);
  // The range check protects the bitmap, as held() indexes it without one.
  return m && sectionNumber >= 0 && sectionNumber < 256 && m->held(sectionNumber) ? 1 : 0;
}

extern "C" int EitSectionManager_version(const EitSectionManager *cache, const uint16_t ids[3], int tableId) {
  const TableMap *m = findMap(cache, ids, tableId);
  // The version is still answered after the stream was emptied, when isHeld already says 0.
  return m ? m->version : -1;
}

namespace {

// Points to the caller's own table, which must stay alive while it is registered. Null is allowed:
// the searches test it before calling a hook.
std::atomic<const DvbEpgSearchEntries *> g_search{nullptr};

constexpr int kMinimumSearchSection = 18;

}  // namespace

extern "C" void DvbEpg_setSearchEntries(const DvbEpgSearchEntries *entries) { g_search.store(entries); }

extern "C" int EitSectionManager_parseSearchSection(DvbSiManager *si, DvbEitService **remembered, EPGEvent *scratch,
                                                    const uint8_t *section, int length, int mode) {
  (void)mode;
  if (!section || !scratch || length < kHeader + 4) return 0;
  const Section s{section, length};
  const uint16_t onid = s.original_network_id(), tsid = s.transport_stream_id(), sid = s.service_id();
  DvbEitService *service = remembered ? *remembered : nullptr;
  // Sections of one service often follow each other, so the last service found is kept and looked
  // up again only when one of its three ids differs.
  if (!service || service->original_network_id != onid || service->transport_stream_id != tsid ||
      service->service_id != sid) {
    service = DvbEitData_getEitService(nullptr, onid, tsid, sid, nullptr);
    if (remembered) *remembered = service;
  }
  if (!service) return 0;
  void *storeHandle = nullptr;
  if (si) DvbSiManager_getProperty(si, 591, &storeHandle);
  auto *d = static_cast<DvbEitData *>(storeHandle);
  const int wanted = d ? d->content_nibble1 : -1;
  const DvbEpgSearchEntries *search = g_search.load();
  const int sectionLength = 3 + ((section[1] & 0x0F) << 8 | section[2]);
  // Takes the shorter of the coded and the given length, less the four CRC bytes. A coded 300 in a
  // buffer of 250 gives 246.
  const int end = (sectionLength < length ? sectionLength : length) - 4;
  int at = kHeader;
  while (at + 12 <= end) {
    const uint8_t *e = section + at;
    const int loop = (e[10] & 0x0F) << 8 | e[11];
    // Descriptors running past the end are cut to what is there. The step below still uses the
    // coded length, so such an event is the section's last.
    const int descriptors = at + 12 + loop <= end ? loop : end - at - 12;
    at += 12 + loop;
    SdkTm start{};
    if (EPGEvent_decodeStart(e + 2, &start) < 0) continue;
    EPGEvent_clearNames(scratch);
    const uint16_t ids[3] = {onid, tsid, sid};
    EPGEvent_fillFromHeader(scratch, e, &start, ids, s.table_id(), s.number());
    scratch->reference_service_id = scratch->reference_event_id = EPG_NO_REFERENCE;
    // The scratch event is used again and again, so an event without a content descriptor would
    // otherwise be compared by its predecessor's value.
    scratch->content = 0;
    EPGEvent_parseSearchDescriptors(scratch, e + 12, descriptors);
    // The top four bits of a 16-bit content value are compared: 0x4512 gives 4.
    if ((scratch->content >> 12) != wanted) continue;
    // An answer of -1 ends this section only; the function still returns length.
    if (search && search->collectByContent && search->collectByContent(d, scratch, service) == -1) break;
  }
  return length;
}

extern "C" int EitSectionManager_parseForSearch(EitSectionManager *cache, int mode) {
  if (!cache) return 0;
  const int64_t t0 = sdk_time_getMs();
  const DvbEpgSearchEntries *search = g_search.load();
  DvbEitData *d = store();
  DvbSiManager *si = d ? d->si_manager : nullptr;
  // One flag for each 16-bit service id. Services with schedule events in the store are visited
  // there, and the raw walk below skips their cached sections.
  std::vector<bool> own(65536, false);
  const int count = DvbEitData_getServiceCount(d, 1);
  for (int i = 0; i < count; ++i) {
    DvbEitService *service = DvbEitData_getServiceByIndex(d, 1, i);
    if (!service || service->schedule_count <= 0) continue;
    own[service->service_id] = true;
    // Leaves before the scratch event exists, so there is nothing to free on this path.
    if (search && search->visitScheduleEvents && search->visitScheduleEvents(service, si, mode) == -1) return -1;
  }
  DVBC_LOG("[DVBCORE][EPG]elapse time1 = %u\n", static_cast<unsigned>(sdk_time_getMs() - t0));
  EPGEvent scratch{};
  EPGEvent_clean(&scratch);
  DvbEitService *remembered = nullptr;
  for (const auto &e : cache->entries) {
    for (const auto &b : e->blocks)
      forEachSection(b, [&](const Section &s) {
        // Strictly more than 18 bytes, since a section of exactly 18 has no event in it.
        if (s.size > kMinimumSearchSection && !own[s.service_id()])
          EitSectionManager_parseSearchSection(si, &remembered, &scratch, s.data, s.size, mode);
      });
    DVBC_LOG("[DVBCORE][EPG]elapse time3 = %u\n", static_cast<unsigned>(sdk_time_getMs() - t0));
  }
  DVBC_LOG("[DVBCORE][EPG]elapse time2 = %u\n", static_cast<unsigned>(sdk_time_getMs() - t0));
  // Every text of the scratch event goes, its short texts with its names.
  EPGEvent_freeContents(&scratch);
  return 0;
}

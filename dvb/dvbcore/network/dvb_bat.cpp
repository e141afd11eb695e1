// The BAT manager (see dvb_bat.h): creation and deletion, the filter's state machine (it runs
// only during a channel search), the section callback with its readiness check over the
// section trackers, the properties and the backup around a search.
#include <cstring>

#include "dvb_bat.h"
#include "dvb_bat_parse_host.h"
#include "dvb_pat.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"

extern "C" {
void dvbbat_freeBouquet(DvbBouquet *b);
void dvbbat_freeList(DvbBouquetList *list);
int dvbbat_appendBouquet(DvbBouquetList *list, DvbBouquet *b);
}

namespace {

// What the section parser (tables layer) needs of the SI manager and the PAT's neighbours,
// handed down when this file is linked: the parser is reached only through this manager.
int32_t parseOperator(DvbSiManager *si) { return dvbtables_operatorCode(si); }

void parseVersionChanged(DvbSiManager *si, int version) {
  const DvbPatNeighbours *nb = dvbpat_neighbours();
  if (nb->monitorSetCurrentNetworkId) nb->monitorSetCurrentNetworkId(si->monitorManager, 3, version);
}

constexpr DvbBatParseHost kParseHost{parseOperator, parseVersionChanged};

[[maybe_unused]] const bool g_parseHostInstalled = (DvbBatManager_setParseHost(&kParseHost), true);

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int64_t kRetryMs = 2000;
constexpr int64_t kSwitchDelayMs = 50;
constexpr int64_t kSettleMs = 6000;
constexpr int kSettleRepeats = 3;
constexpr uint32_t kFilterFlags = 0x0100004B;
constexpr int kSectionBuffer = 8192;

unsigned nowU() { return static_cast<unsigned>(dvbsi_nowMs()); }
int32_t searchMode(DvbBatManager *me) { return dvbtables_intProperty(me->si, 515); }

void removeFilter(DvbBatManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

// Property 571 (the assign-table state) cleared and its end reported with the BAT's table id.
void finishAssignTable(DvbBatManager *me) {
  if (dvbtables_intProperty(me->si, 571) == 0) return;
  dvbtables_setProperty(me->si, 571, 0);
  dvbtables_ioctl(me->si, 1088, DVB_BAT_TABLE_ID);
}

void startFilter(DvbBatManager *me) {
  const int32_t assign = dvbtables_intProperty(me->si, 571);
  if (searchMode(me) == 0 || (!(me->flags & DVB_BAT_CHECK) && assign == 0)) return;
  const int64_t now = dvbsi_nowMs();
  if (me->next_time != 0 && now <= me->next_time) return;
  DvbFilterRequest r{};
  r.flags = kFilterFlags;
  r.owner = me;
  r.callback = DvbBatManager_sectionCallback;
  r.pid = DVB_BAT_PID;
  r.tableId = DVB_BAT_TABLE_ID;
  r.tableIdMask = 0xFF;
  r.match[0] = DVB_BAT_TABLE_ID;
  r.mask[0] = 0xFF;
  r.bufferSize = kSectionBuffer;
  std::memset(me->trackers, 0, sizeof me->trackers);
  me->repeatCount = 0;
  me->receiveStart = now;
  const int index = DvbSiManager_addFilter(me->si, &r);
  if (index <= 0) {
    me->next_time = now + kRetryMs;
    return;
  }
  me->filter_index = index;
  DVBC_LOG("%s[BAT] added filter for PID=0x%x table_id=0x4a, time=%u\n", kTag, DVB_BAT_PID, nowU());
  me->status |= 2;
  me->next_time = now;
  me->flags &= ~DVB_BAT_READY;
}

bool idleNumbering(int op) {
  switch (op) {
    case 24: case 25: case 26: case 27: case 32: case 33: case 34: case 44: case 45: case 55: case 58: return false;
    default: return true;
  }
}

void tick(DvbBatManager *me) {
  switch (me->status) {
    case 1:
      if ((me->flags & DVB_BAT_CHANNEL_DATA) && idleNumbering(dvbtables_operatorCode(me->si)))
        DvbBatManager_setChannelNum(me);
      return;
    case 4: startFilter(me); return;
    case 6:
      if (dvbsi_nowMs() <= me->next_time + me->timeout) return;
      DVBC_LOG("%s\n[BAT] (tm=%u) filter %d for PID=0x11,table_id=0x4a finished(assume): %d bouquets ================ \n\n",
               kTag, nowU(), me->filter_index, me->bouquets.count);
      removeFilter(me);
      me->status = 1;
      me->flags |= DVB_BAT_READY;
      finishAssignTable(me);
      return;
    case 7:
      if (me->filter_index > 0) {
        DVBC_LOG("%s\n[BAT] (tm=%u) filter %d for PID=0x11,table_id=0x4a finished ================ \n\n", kTag, nowU(),
                 me->filter_index);
        removeFilter(me);
      }
      me->filter_index = 0;
      me->next_time = dvbsi_nowMs();
      me->flags |= DVB_BAT_READY;
      finishAssignTable(me);
      me->status &= static_cast<uint8_t>(~6u);
      return;
    default: return;
  }
}

// A last_section_number of 255 gives 256 sections, which the 8-bit fields hold as 0.
int wide(uint8_t count) { return count == 0 ? 256 : count; }

// The tracker of a bouquet id among the used ones, or the first free one (null when all 256
// are taken).
DvbBatSectionTracker *trackerOf(DvbBatManager *me, uint16_t id, bool &found) {
  found = false;
  for (DvbBatSectionTracker &t : me->trackers) {
    if (!(t.flags & DVB_BAT_TRACKER_USED)) return &t;
    if (t.bouquet_id == id) {
      found = true;
      return &t;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" DvbBatManager *DvbBatManager_new(DvbSiManager *si) {
  auto *me = static_cast<DvbBatManager *>(DVBC_CALLOC(1, sizeof(DvbBatManager)));
  if (!me) {
    DVBC_LOG("%s[DvbBatManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->si = si;
  if (searchMode(me) == 0) {
    me->flags |= DVB_BAT_READY | DVB_BAT_VALID;
  } else {
    me->status = 4;
    DVBC_LOG("%s[BAT] Current status is searching mode,default filter status is 0x04!\n", kTag);
  }
  me->timeout = dvbsi_configItem(si, 71);
  DVBC_LOG("%s[BAT] created: me->filter_status=%d, flag_ready=%d ===================================================\n",
           kTag, me->status, (me->flags & DVB_BAT_READY) ? 1 : 0);
  return me;
}

extern "C" void DvbBatManager_delete(DvbBatManager *me) {
  if (!me) return;
  removeFilter(me);
  dvbbat_freeList(&me->bouquets);
  // The backup is the manager's own too: nothing else could free it once the manager is gone.
  dvbbat_freeList(&me->backup);
  DVBC_FREE(me);
}

extern "C" int DvbBatManager_reset(DvbBatManager *me) {
  if (!me) return 0;
  if (me->filter_index <= 0) {
    me->status = 4;
    me->next_time = dvbsi_nowMs();
  }
  dvbbat_freeList(&me->bouquets);
  me->flags &= ~(DVB_BAT_READY | DVB_BAT_VALID | DVB_BAT_ASKED);
  return 0;
}

extern "C" int DvbBatManager_proc(DvbBatManager *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (message) {
    case 0: tick(me); break;
    case 1:
      if (p1 == 2 && p2 && me->next_time != 0) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->next_time < *deadline) *deadline = me->next_time;
      } else if (p1 == 3 && me->next_time != 0) {
        me->next_time -= static_cast<int64_t>(p2);
      }
      break;
    case 1009:
      if (me->filter_index <= 0) {
        me->status = 4;
        const int32_t mode = searchMode(me);
        if (mode == 2) me->next_time = dvbsi_nowMs();
        else if (mode != 0) me->next_time = dvbsi_nowMs() + kSwitchDelayMs;
      } else {
        me->next_time = dvbsi_nowMs();
      }
      break;
    case 1011:
      removeFilter(me);
      me->status = 1;
      break;
    default: break;
  }
  return 0;
}

extern "C" int DvbBatManager_checkSectionReady(DvbBatManager *me, uint16_t id, uint8_t number, uint8_t last, int *seen) {
  if (seen) *seen = 0;
  if (!me) return 0;
  const int byte = number / 8;
  const auto mask = static_cast<uint8_t>(0x80 >> (number % 8));
  bool found = false;
  DvbBatSectionTracker *t = trackerOf(me, id, found);
  if (found && (t->flags & DVB_BAT_TRACKER_COMPLETE)) {
    ++me->repeatCount;
    if (seen) *seen = 1;
  } else if (found) {
    if (!(t->map[byte] & mask)) {
      t->map[byte] |= mask;
      ++t->received;
    }
    if (wide(t->received) >= wide(t->total)) t->flags |= DVB_BAT_TRACKER_COMPLETE;
  } else if (t) {
    *t = DvbBatSectionTracker{};
    t->bouquet_id = id;
    t->total = static_cast<uint8_t>(last + 1);
    t->received = 1;
    t->map[byte] = mask;
    t->flags = DVB_BAT_TRACKER_USED | (t->total == 1 ? DVB_BAT_TRACKER_COMPLETE : 0);
  }
  bool allComplete = true;
  int totals = 0;
  for (const DvbBatSectionTracker &u : me->trackers) {
    if (!(u.flags & DVB_BAT_TRACKER_USED)) break;
    allComplete = allComplete && (u.flags & DVB_BAT_TRACKER_COMPLETE);
    totals += wide(u.total);
  }
  const bool ready = (allComplete && me->repeatCount >= kSettleRepeats && dvbsi_nowMs() >= me->receiveStart + kSettleMs) ||
                     me->repeatCount >= totals;
  if (ready) DVBC_LOG("[BAT] CHECK READY!!!\n");
  return ready ? 1 : 0;
}

extern "C" int DvbBatManager_sectionCallback(void *owner, const uint8_t *buffer, int length) {
  auto *me = static_cast<DvbBatManager *>(owner);
  if (!me) return 0;
  DVBC_LOG("%s[BAT] calling DvbBatManager_parse1(): len=%d\n", kTag, length);
  me->flags |= DVB_BAT_PARSING;
  int ready = 0, seen = 0, used = 0;
  if (buffer && length >= 8) {
    ready = DvbBatManager_checkSectionReady(me, static_cast<uint16_t>(buffer[3] << 8 | buffer[4]), buffer[6], buffer[7],
                                            &seen);
    if (seen && !ready) {
      DVBC_LOG("[BAT] same section: len=%d\n", length);
      me->flags &= ~DVB_BAT_PARSING;
      return 1;
    }
  }
  if (buffer && !seen) {
    while (used + 3 <= length) {
      const int n = ((buffer[used + 1] & 0x0F) << 8 | buffer[used + 2]) + 3;
      if (used + n > length) break;
      DvbBatManager_parse(me, buffer + used, n);
      used += n;
    }
  }
  me->flags &= ~DVB_BAT_PARSING;
  if (buffer && !seen && used != length) DVBC_LOG("%sERR!!!\n", kTag);
  if (!buffer || length == 0 || ready) {
    me->status |= 1;
    me->flags |= DVB_BAT_READY | DVB_BAT_VALID;
    DVBC_LOG("%s[BAT] parsed. about to remove filter within this fuction,flag_ready = %d\n", kTag, 1);
    tick(me);
    DVBC_LOG("%s[BAT] done removing filter within this fuction :) \n", kTag);
  }
  return used;
}

extern "C" int DvbBatManager_getProperty(DvbBatManager *me, int id, void *out) {
  if (!me || !out) return 0;
  switch (id) {
    case 1: {
      const int32_t v = (me->flags & DVB_BAT_CHECK) ? 1 : 0;
      std::memcpy(out, &v, sizeof v);
      return 0;
    }
    case 5: *static_cast<uint8_t *>(out) = (me->flags & DVB_BAT_VALID) ? me->version : 255; return 0;
    default:
      DVBC_BREAKPOINT("%s[DvbBatManager_getProperty] unhandled property index=%d!\n", kTag, id);
      return 0;
  }
}

extern "C" int DvbBatManager_setProperty(DvbBatManager *me, int id, uintptr_t value) {
  if (!me) return 0;
  switch (id) {
    case 1:
      me->flags = value ? me->flags | DVB_BAT_CHECK | DVB_BAT_ASKED : me->flags & ~DVB_BAT_CHECK;
      return 0;
    case 5: me->version = static_cast<uint8_t>(value); return 0;
    default:
      DVBC_BREAKPOINT("%s[DvbBatManager_setProperty] unhandled property index=%d!\n", kTag, id);
      return 0;
  }
}

extern "C" int DvbBatManager_isReady(DvbBatManager *me) {
  if (!me) return 0;
  const uint32_t bit = searchMode(me) != 0 ? DVB_BAT_READY : DVB_BAT_VALID;
  return (me->flags & bit) ? 1 : 0;
}

extern "C" int DvbBatManager_controlBackup(DvbBatManager *me, int code) {
  if (!me) return 0;
  const uint32_t readyValid = DVB_BAT_READY | DVB_BAT_VALID;
  switch (code) {
    case DVB_BAT_BACKUP_TAKE:
      dvbbat_freeList(&me->backup);
      me->backup = me->bouquets;
      me->bouquets = DvbBouquetList{};
      me->flags &= ~readyValid;
      return 0;
    case DVB_BAT_BACKUP_DISCARD: dvbbat_freeList(&me->backup); return 0;
    case DVB_BAT_BACKUP_RESTORE:
      dvbbat_freeList(&me->bouquets);
      me->bouquets = me->backup;
      me->backup = DvbBouquetList{};
      me->flags |= readyValid;
      return 0;
    case DVB_BAT_BACKUP_MERGE:
      for (int i = 0; i < me->backup.count; ++i) {
        DvbBouquet *old = me->backup.items[i];
        me->backup.items[i] = nullptr;
        if (DvbBatManager_findBouquet(me, old->bouquet_id)) {
          dvbbat_freeBouquet(old);
        } else if (!dvbbat_appendBouquet(&me->bouquets, old)) {
          // The rest of the backup stays where it is, freed with the backup list.
          std::memmove(me->backup.items, me->backup.items + i, sizeof(DvbBouquet *) * static_cast<size_t>(me->backup.count - i));
          me->backup.items[0] = old;
          me->backup.count -= i;
          return 0;
        }
      }
      DVBC_FREE(me->backup.items);
      me->backup = DvbBouquetList{};
      me->flags |= readyValid;
      return 0;
    case DVB_BAT_BACKUP_SWAP:
      // The backup becomes current; the list that was current becomes the backup, so that
      // nothing is lost and a later discard frees it.
      if (me->backup.count > 0) {
        const DvbBouquetList current = me->bouquets;
        me->bouquets = me->backup;
        me->backup = current;
        me->flags &= ~readyValid;
      }
      return 0;
    case DVB_BAT_BACKUP_NONE: return 0;
    case DVB_BAT_BACKUP_MARK_READY: me->flags |= readyValid; return 0;
    default: DVBC_LOG("%sERR!!!\n", kTag); return 0;
  }
}

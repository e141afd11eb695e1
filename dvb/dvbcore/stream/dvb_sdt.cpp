// The SDT manager (see dvb_sdt.h): creation and teardown, the two lists of service records
// and their operations, lookups, and the message handler with the state machines of the SDT
// actual and SDT other filters. The section parser is in dvb_sdt_parse.cpp.
//
// Filter status values: 1 idle, 4 start pending, 6 running, 7 complete (filter to be
// removed), 0 expired. Only the "dvb-si" loop touches a manager.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "configure.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"

// Releases one section record. DvbSdtManager_clear and DvbSdtManager_removeTsServices call it on
// each entry before they free the array that held the pointers.
extern "C" void dvbsdt_freeSecInfo(SdtSecInfo *info);

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// Wait after a filter could not be added: the status stays 4 and the next try comes a second
// later, not on the next tick.
constexpr int64_t kRetryMs = 1000;
// Pause set by message 1011 with p1 == 1. It pushes both next times into the future, so a filter
// that enters status 4 with that time still in place waits it out.
constexpr int64_t kSwitchDelayMs = 300;

// Nonzero is what DvbSdtManager_new logs as searching mode. Filters in status 4 start only then,
// and DvbSdtManager_obtainService then matches on the service id alone.
int32_t searchMode(DvbSiManager *si) { return dvbtables_intProperty(si, 515); }

// 0xFFFF stands for an unknown id on either side. Held 0xFFFF matches asked 0x20, and held 0x20
// matches asked 0xFFFF, but held 0x20 does not match asked 0x21.
bool idMatches(uint16_t held, uint16_t asked) { return held == asked || held == 0xFFFF || asked == 0xFFFF; }

// Appends to a record array that grows by `step`; false when it cannot grow.
template <typename T>
bool append(T **&list, int32_t &count, int32_t &capacity, int32_t step, T *item) {
  if (count >= capacity) {
    // The result goes into a separate pointer first: if the heap refuses, `list`, `count` and
    // `capacity` are untouched and the records already held stay reachable. The caller still owns
    // `item` in that case.
    auto **grown = static_cast<T **>(DVBC_REALLOC(list, sizeof(T *) * static_cast<size_t>(capacity + step)));
    if (!grown) return false;
    list = grown;
    capacity += step;
  }
  list[count++] = item;
  return true;
}

// The services list keeps its actual records first: the first numActualServices entries are
// exactly the records flagged actual. A record whose flag changes crosses that boundary at once
// (the others keep their order), so that no lookup over the actual part meets a record that is no
// longer actual or misses one that is.
void placeActual(DvbSdtManager *me, int32_t index, bool actual) {
  // Example with actual records A B C followed by d e. Making e (index 4) actual rotates the range
  // 3..4 and gives A B C e d with the boundary at 4. Making B (index 1) non-actual instead rotates
  // the range 1..2 and gives A C B d e with the boundary at 2. Positions change, so an index taken
  // before the call may afterwards point to another record.
  SDTService **list = me->services;
  if (actual) {
    list[index]->stateFlags |= SDT_SERVICE_ACTUAL;
    // Already inside the actual part: only the flag needed setting, and counting the record again
    // would move the boundary past a non-actual one.
    if (index < me->numActualServices) return;
    std::rotate(list + me->numActualServices, list + index, list + index + 1);
    ++me->numActualServices;
  } else {
    list[index]->stateFlags &= ~SDT_SERVICE_ACTUAL;
    if (index >= me->numActualServices) return;
    std::rotate(list + index, list + index + 1, list + me->numActualServices);
    --me->numActualServices;
  }
}

// Looks the record up by address, not by its ids. A result of -1 means it is not in the services
// list, though it may be in otherServices.
int32_t indexOf(const DvbSdtManager *me, const SDTService *s) {
  for (int32_t i = 0; i < me->numServices; ++i)
    if (me->services[i] == s) return i;
  return -1;
}

// A service the heap cannot take is refused and counted; the first of a manager is logged (the
// services it holds stay as they are).
void refuse(DvbSdtManager *me, const char *what) {
  if (me->refusedServices++ == 0)
    DVBC_LOG("%s[%s] services refused: the dvbcore heap is full (counted in refusedServices)\n", kTag, what);
}

// Creates a record and adds it at the end of the services list, then moves it to the boundary if
// it is actual. On failure nothing is left behind: a record that found no slot is deleted here and
// the caller gets null. The ids are still to be set with resetObtained.
SDTService *appendService(DvbSdtManager *me, bool actual, const char *what) {
  SDTService *found = SDTService_new(me->si);
  if (!found) {
    refuse(me, what);
    return nullptr;
  }
  if (!append(me->services, me->numServices, me->capacity, 8, found)) {
    SDTService_delete(found);
    refuse(me, what);
    return nullptr;
  }
  placeActual(me, me->numServices - 1, actual);
  return found;
}

// Runs for new and for found records alike, so obtaining an existing service again wipes its
// channel number and operator values. An onid of 0xFFFF leaves the network id the record already
// has, so a known id is not lost to an unknown one. The state flags are left to the caller.
void resetObtained(SDTService *s, DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t sid) {
  if (onid != 0xFFFF) s->originalNetworkId = onid;
  s->transportStreamId = tsid;
  s->serviceId = sid;
  s->owner = me;
  s->channelNumber = 0xFFFF;
  s->operatorValueA = s->operatorValueB = 0xFFFF;
}

// Zero or a negative index means there is no filter, so calling this twice is harmless. Status and
// times are the caller's to update.
void removeActualFilter(DvbSdtManager *me) {
  if (me->actualFilter > 0) DvbSiManager_removeFilter(me->si, me->actualFilter);
  me->actualFilter = 0;
}

void removeOtherFilter(DvbSdtManager *me) {
  if (me->otherFilter > 0) DvbSiManager_removeFilter(me->si, me->otherFilter);
  me->otherFilter = 0;
}

// Requests sections on PID 0x11, which DVB assigns to the SDT, with the table id compared in full.
// `me` travels as the owner of the request, so the filter has to go before the manager does.
// Callers take a result above 0 as the filter index and anything else as a failure.
int addFilter(DvbSdtManager *me, uint8_t tableId, uint32_t flags, DvbFilterCallback callback) {
  DvbFilterRequest r{};
  r.flags = flags;
  r.owner = me;
  r.callback = callback;
  r.pid = 0x11;
  r.tableId = tableId;
  r.tableIdMask = 0xFF;
  r.bufferSize = 8192;
  r.match[0] = tableId;
  r.mask[0] = 0xFF;
  return DvbSiManager_addFilter(me->si, &r);
}

// One step of the SDT actual machine. The usual path is 4 to 6 when the filter is added, then 7
// and back to 1. A timeout goes from 6 to 0, and the next tick turns 0 into 1. Nothing here leaves
// status 1; DvbSdtManager_proc does that through messages 1009 and 1032.
void tickActual(DvbSdtManager *me) {
  const int64_t now = dvbsi_nowMs();
  switch (me->actualStatus) {
    case 4:
      if (dvbtables_intProperty(me->si, 571) == 0 && (me->flags & SDT_ACTUAL_ENABLED) && searchMode(me->si) != 0 &&
          now >= me->actualNextTime) {
        // Table id 0x42 is the SDT of the transport stream being received. Its sections go to
        // DvbSdtManager_parse.
        const int index = addFilter(me, 0x42, 0x1000001, DvbSdtManager_parse);
        if (index > 0) {
          me->actualFilter = index;
          me->actualNextTime = me->actualStartTime = now;
          me->actualStatus = 6;
        } else {
          me->actualNextTime = now + kRetryMs;
        }
      }
      break;
    case 6:
      // With a timeout of 10000 and both times still at a start of 50000, ticks after 55000 ask
      // DvbSdtManager_checkActualFinished whether the table can be taken as finished, and the
      // first tick after 60000 gives the filter up.
      if (now > me->actualNextTime + me->actualTimeout) {
        const int index = me->actualFilter;
        removeActualFilter(me);
        DVBC_LOG("%s[SDT proc] (ready=%d) filter %d for table_id=0x%x expired, time=%u\n", kTag,
                 (me->flags & SDT_ACTUAL_COMPLETE) ? 1 : 0, index, 0x42, static_cast<unsigned>(now));
        me->actualNextTime = now + kRetryMs;
        me->actualStatus = 0;
        // A nonzero count makes DvbSdtManager_getStatus answer 2 for as long as the table is not
        // complete.
        ++me->actualTimeouts;
      } else if (now > me->actualStartTime + me->actualTimeout / 2) {
        DvbSdtManager_checkActualFinished(me);
      }
      break;
    case 7:
      DVBC_LOG("%s[SDT proc] (ready=%d) filter %d for table_id=0x%x finished, time=%u\n", kTag,
               (me->flags & SDT_ACTUAL_COMPLETE) ? 1 : 0, me->actualFilter, 0x42, static_cast<unsigned>(now));
      // Only a finished table gives the channel numbers back; an expired one enters at status 0
      // below and keeps them saved for a later round.
      if (me->savedChannelNumbers) DvbSdtManager_restoreChannelNumbers(me);
      [[fallthrough]];
    case 0:
      if (me->actualFilter <= 0) {
        me->actualStatus = 1;
      } else {
        removeActualFilter(me);
        me->actualNextTime = now;
        // Clearing bits 1 and 2 turns 7 into 1. A status of 0 stays 0 here and becomes 1 on the
        // next tick, when the filter is already gone.
        me->actualStatus &= static_cast<uint8_t>(~6u);
      }
      break;
    default:
      break;
  }
}

// One step of the SDT other machine. It differs from tickActual in two ways: the idle status still
// has work to do, namely handing the collected services to their transport streams, and status 0
// has no case, so an expired filter stays there until something outside this function changes the
// status.
void tickOther(DvbSdtManager *me) {
  const int64_t now = dvbsi_nowMs();
  switch (me->otherStatus) {
    case 1: {
      const DvbSiPartsNeighbour *p = dvbsi_parts();
      void *nit = me->si ? me->si->nitManager : nullptr;
      // Dispatching looks up each transport stream in the NIT manager, so it waits until that
      // manager reports status 1. SDT_OTHER_DISPATCHED keeps the next idle ticks from doing it
      // again.
      if (!(me->flags & SDT_OTHER_DISPATCHED) && (me->flags & SDT_OTHER_COMPLETE) && nit && p->nitGetStatus &&
          p->nitGetStatus(nit) == 1) {
        DvbSdtManager_sortServices(me, 0);
        DvbSdtManager_dispatchOtherServices(me);
        me->flags |= SDT_OTHER_DISPATCHED;
      }
      break;
    }
    case 4:
      if ((me->flags & SDT_OTHER_ENABLED) && searchMode(me->si) != 0 && now >= me->otherNextTime) {
        // Table id 0x46 carries the SDTs of other transport streams. Its sections go to a
        // different callback than those of table 0x42.
        const int index = addFilter(me, 0x46, 0x100004B, DvbSdtManager_onOtherSections);
        if (index > 0) {
          me->otherFilter = index;
          me->otherNextTime = me->otherStartTime = now;
          me->otherStatus = 6;
        } else {
          me->otherNextTime = now + kRetryMs;
        }
      }
      break;
    case 6:
      if (now > me->otherNextTime + me->otherTimeout) {
        const int index = me->otherFilter;
        removeOtherFilter(me);
        DVBC_LOG("%s[SDT proc] (ready=%d) filter %d for table_id=0x%x finished(assume), time=%u\n", kTag,
                 (me->flags & SDT_OTHER_COMPLETE) ? 1 : 0, index, 0x46, static_cast<unsigned>(now));
        me->otherNextTime = now + kRetryMs;
        ++me->otherTimeouts;
        me->otherStatus = 0;
      }
      break;
    case 7:
      DVBC_LOG("%s[SDT proc] (ready=%d) filter %d for table_id=0x%x finished, time=%u\n", kTag,
               (me->flags & SDT_OTHER_COMPLETE) ? 1 : 0, me->otherFilter, 0x46, static_cast<unsigned>(now));
      if (me->otherFilter > 0) {
        removeOtherFilter(me);
        me->otherNextTime = now;
      }
      // 7 becomes 1, so the next tick can reach the dispatch step above.
      me->otherStatus &= static_cast<uint8_t>(~6u);
      break;
    default:
      break;
  }
}

// Zero is an unset time and must not become the deadline, or the caller would be told that
// something has been due since time 0.
void lowerTo(int64_t &deadline, int64_t t) {
  if (t != 0 && t < deadline) deadline = t;
}

void deleteRecordsOf(SDTService **list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) SDTService_delete(list[i]);
}

}  // namespace

// The memory starts zeroed, so both enable flags are off and both next times are 0. Even when
// searching mode puts the filters in status 4 at once, neither is added until
// DvbSdtManager_setProperty or other code sets its enable flag. Without a PAT the transport stream
// id is 0xFFFF. Returns null when out of memory.
extern "C" DvbSdtManager *DvbSdtManager_new(DvbSiManager *si, void *pat, uint16_t originalNetworkId) {
  auto *me = static_cast<DvbSdtManager *>(DVBC_CALLOC(1, sizeof(DvbSdtManager)));
  if (!me) {
    DVBC_LOG("%s[DvbSdtManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->si = si;
  me->pat = pat;
  me->originalNetworkId = originalNetworkId;
  const DvbTableLinks *l = dvb_tableLinks();
  me->transportStreamId = pat && l->patGetTsId ? l->patGetTsId(pat) : 0xFFFF;
  me->actualStatus = me->otherStatus = 1;
  if (searchMode(si) != 0) {
    me->actualStatus = me->otherStatus = 4;
    DVBC_LOG("%s[SDT] Current status is searching mode,default filter status is 0x04!\n", kTag);
  }
  me->actualTimeout = dvbsi_configItem(si, 73);
  me->otherTimeout = dvbsi_configItem(si, 74);
  return me;
}

// Empties both lists and the section records and takes back the two completion flags, since there
// is no longer any data behind them. Filters, statuses and saved channel numbers stay, so a
// running filter can fill the manager again.
extern "C" void DvbSdtManager_clear(DvbSdtManager *me) {
  if (!me) return;
  deleteRecordsOf(me->services, me->numServices);
  deleteRecordsOf(me->otherServices, me->numOtherServices);
  DVBC_FREE(me->services);
  DVBC_FREE(me->otherServices);
  me->services = me->otherServices = nullptr;
  me->numServices = me->capacity = me->numActualServices = 0;
  me->numOtherServices = me->otherCapacity = 0;
  me->flags &= ~(SDT_ACTUAL_COMPLETE | SDT_OTHER_COMPLETE);
  for (int32_t i = 0; i < me->numSecInfos; ++i) dvbsdt_freeSecInfo(me->secInfos[i]);
  DVBC_FREE(me->secInfos);
  me->secInfos = nullptr;
  me->numSecInfos = me->secInfoCapacity = 0;
}

// The filters go first because their requests name this manager as owner. The saved channel
// numbers are freed here because DvbSdtManager_clear leaves them alone.
extern "C" void DvbSdtManager_delete(DvbSdtManager *me) {
  if (!me) return;
  removeActualFilter(me);
  removeOtherFilter(me);
  DVBC_FREE(me->savedChannelNumbers);
  me->savedChannelNumbers = nullptr;
  DvbSdtManager_clear(me);
  DVBC_FREE(me);
}

// Keeps only the services on a reserved list and deletes the others. The 12-byte buffer goes into
// the property call with the frequency in its first four bytes and is read afterwards as six
// 16-bit service ids.
extern "C" void DvbSdtManager_resetReservedServices(DvbSdtManager *me) {
  if (!me) return;
  uint8_t buffer[12] = {};
  const uint32_t frequency = DvbTSManager_getFrequency(DvbSdtManager_getTs(me));
  std::memcpy(buffer, &frequency, sizeof frequency);
  if (me->si) dvbtables_getLocalProp(me->si, 4, buffer);
  uint16_t reserved[6];
  std::memcpy(reserved, buffer, sizeof reserved);
  // The list ends at the first 0, and 0xFFFF reserves every service. With 0x65, 0x66, 0 the
  // services 0x65 and 0x66 are kept, while 0x67 reaches the 0 and is dropped. A list that begins
  // with 0 reserves nothing.
  auto isReserved = [&](uint16_t sid) {
    for (uint16_t r : reserved) {
      if (r == 0) return false;
      if (r == 0xFFFF || r == sid) return true;
    }
    return false;
  };
  // Compacts in place: `kept` never runs ahead of `i`, so no unread entry is overwritten. The
  // order is kept too, so the actual records still come first and counting them is enough to set
  // the new boundary.
  int32_t kept = 0, keptActual = 0;
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (isReserved(s->serviceId)) {
      DVBC_LOG("%s[resetReservedServices]  service_id 0x%x  reserved! \n", kTag, s->serviceId);
      me->services[kept++] = s;
      if (s->stateFlags & SDT_SERVICE_ACTUAL) ++keptActual;
    } else {
      SDTService_delete(s);
    }
  }
  me->numServices = kept;
  // With nothing left, the arrays, the section records and the completion flags go as well.
  if (kept == 0) {
    DvbSdtManager_clear(me);
    return;
  }
  me->numActualServices = keptActual;
}

// Finds or creates the record for a service. Outside searching mode the transport stream id must
// be equal and the network id must match or be unknown; in searching mode the first record with
// the service id is taken, and resetObtained then moves it to the new ids. Passing `actual` as 0
// does not demote a record that is already actual. Returns null only without a manager or when the
// heap is full.
extern "C" SDTService *DvbSdtManager_obtainService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId,
                                                   int actual) {
  if (!me) return nullptr;
  const bool bySid = searchMode(me->si) != 0;
  SDTService *found = nullptr;
  int32_t at = -1;
  for (int32_t i = 0; i < me->numServices && !found; ++i) {
    SDTService *s = me->services[i];
    if (s->serviceId != serviceId) continue;
    if (bySid || (s->transportStreamId == tsid && idMatches(s->originalNetworkId, onid))) {
      found = s;
      at = i;
    }
  }
  if (!found) {
    found = appendService(me, actual != 0, "DvbSdtManager_obtainService");
    if (!found) return nullptr;
    DVBC_LOG("%s[obtainService] sdt 0x%x added %x 0x%x/0x%x/0x%x, actual_filter_status=%d; services "
             "number(all/actual)=%d/%d===========\n",
             kTag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(found)), onid, tsid, serviceId, me->actualStatus,
             me->numServices, me->numActualServices);
  } else if (actual) {
    placeActual(me, at, true);
  }
  resetObtained(found, me, onid, tsid, serviceId);
  return found;
}

// Finds or creates a record flagged SDT_SERVICE_MADE_UP. Only the service id is compared, so a
// made-up record of another transport stream is taken over and given the new ids. The record
// always ends up in the actual part of the list.
extern "C" SDTService *DvbSdtManager_obtainMadeUpService(DvbSdtManager *me, uint16_t onid, uint16_t tsid,
                                                         uint16_t serviceId) {
  if (!me) return nullptr;
  // A made-up record never takes over one an SDT named (even one that stopped being actual for
  // want of its PMT): only an earlier made-up record of the same program is taken again.
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (s->serviceId != serviceId || !(s->stateFlags & SDT_SERVICE_MADE_UP)) continue;
    placeActual(me, i, true);
    resetObtained(s, me, onid, tsid, serviceId);
    return s;
  }
  SDTService *made = appendService(me, true, "DvbSdtManager_obtainMadeUpService");
  if (!made) return nullptr;
  made->stateFlags |= SDT_SERVICE_MADE_UP;
  resetObtained(made, me, onid, tsid, serviceId);
  return made;
}

// The way to change the actual flag of a listed record, because it moves the record across the
// boundary as well. For a record outside the services list it returns -1 even though the flag was
// changed.
extern "C" int DvbSdtManager_setServiceActual(DvbSdtManager *me, SDTService *service, int actual) {
  if (!me || !service) return -1;
  const int32_t at = indexOf(me, service);
  if (at < 0) {
    // A record of the other list (or none of this manager's): only its flag.
    if (actual) service->stateFlags |= SDT_SERVICE_ACTUAL;
    else service->stateFlags &= ~SDT_SERVICE_ACTUAL;
    return at;
  }
  placeActual(me, at, actual != 0);
  return 0;
}

// Works on the second list, which has no actual part and is therefore never reordered here. The
// transport stream id must be equal even in searching mode, since this list mixes services of many
// streams. It grows by 64 entries at a time instead of 8.
extern "C" SDTService *DvbSdtManager_obtainOtherService(DvbSdtManager *me, uint16_t onid, uint16_t tsid,
                                                        uint16_t serviceId) {
  if (!me) return nullptr;
  SDTService *found = nullptr;
  for (int32_t i = 0; i < me->numOtherServices && !found; ++i) {
    SDTService *s = me->otherServices[i];
    if (s->serviceId == serviceId && s->transportStreamId == tsid && idMatches(s->originalNetworkId, onid)) found = s;
  }
  if (!found) {
    found = SDTService_new(me->si);
    if (!found) {
      refuse(me, "DvbSdtManager_obtainOtherService");
      return nullptr;
    }
    if (!append(me->otherServices, me->numOtherServices, me->otherCapacity, 64, found)) {
      SDTService_delete(found);
      refuse(me, "DvbSdtManager_obtainOtherService");
      return nullptr;
    }
  }
  found->stateFlags &= ~SDT_SERVICE_ACTUAL;
  resetObtained(found, me, onid, tsid, serviceId);
  return found;
}

// One section record per pair of network and stream id. Both are compared exactly, so 0xFFFF is
// not a wildcard here. A new record starts zeroed; if it finds no slot it is freed and null is
// returned.
extern "C" SdtSecInfo *DvbSdtManager_obtainSecInfo(DvbSdtManager *me, uint16_t onid, uint16_t tsid) {
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numSecInfos; ++i)
    if (me->secInfos[i]->originalNetworkId == onid && me->secInfos[i]->transportStreamId == tsid) return me->secInfos[i];
  auto *info = static_cast<SdtSecInfo *>(DVBC_CALLOC(1, sizeof(SdtSecInfo)));
  if (!info || !append(me->secInfos, me->numSecInfos, me->secInfoCapacity, 8, info)) {
    DVBC_FREE(info);
    DVBC_LOG("%s[DvbSdtManager_obtainSecInfo]realloc failed!!!\n", kTag);
    return nullptr;
  }
  info->originalNetworkId = onid;
  info->transportStreamId = tsid;
  return info;
}

// Takes over a finished record as an actual service, replacing one with the same three ids. The
// result is the record's index after a replacement, or the new number of actual services after an
// append, so callers should test only for a negative value. On -1 the caller still owns the
// record, and DvbSdtManager_dispatchOtherServices relies on that to delete it.
extern "C" int DvbSdtManager_addFakeActualService(DvbSdtManager *me, SDTService *service) {
  if (!me || !service) return -1;
  DVBC_LOG("%s[DvbSdtManager_addFakeActualService] me->numServices=%d,me->numActualServices=%d\n", kTag,
           me->numServices, me->numActualServices);
  const int op = dvbtables_operatorCode(me->si);
  service->owner = me;
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *old = me->services[i];
    if (old->originalNetworkId == service->originalNetworkId && old->transportStreamId == service->transportStreamId &&
        old->serviceId == service->serviceId) {
      // Must happen before the old record is deleted: for these operator codes the channel number
      // survives the replacement.
      if (op == 1 || op == 31 || op == 44) service->channelNumber = old->channelNumber;
      SDTService_delete(old);
      me->services[i] = service;
      placeActual(me, i, true);
      return indexOf(me, service);
    }
  }
  if (!append(me->services, me->numServices, me->capacity, 8, service)) {
    DVBC_LOG("%s[DvbSdtManager_addFakeActualService]realloc failed !!!\n", kTag);
    return -1;
  }
  placeActual(me, me->numServices - 1, true);
  return me->numActualServices;
}

// Removes the first matching service of the actual part, together with its PMT in the PAT manager.
// An onid or tsid of 0xFFFF matches any value. Non-actual records are not searched, which is why
// both counts drop by one. Returns -1 if nothing matched.
extern "C" int DvbSdtManager_removeService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId) {
  if (!me) return -1;
  for (int32_t i = 0; i < me->numActualServices && i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (s->serviceId != serviceId || (onid != 0xFFFF && s->originalNetworkId != onid) ||
        (tsid != 0xFFFF && s->transportStreamId != tsid))
      continue;
    const DvbTableLinks *l = dvb_tableLinks();
    if (me->pat && l->patDeletePmtById) l->patDeletePmtById(me->pat, serviceId, 0);
    SDTService_delete(s);
    std::memmove(me->services + i, me->services + i + 1, sizeof(SDTService *) * static_cast<size_t>(me->numServices - i - 1));
    --me->numServices;
    --me->numActualServices;
    return 0;
  }
  return -1;
}

// Removes every record of one transport stream, actual or not, and remembers their channel numbers
// for DvbSdtManager_restoreChannelNumbers. An onid of 0xFFFF matches any network.
extern "C" int DvbSdtManager_removeTsServices(DvbSdtManager *me, uint16_t onid, uint16_t tsid, int dropSecInfos) {
  if (!me) return 0;
  int32_t removed = 0;
  for (int32_t i = 0; i < me->numServices; ++i) {
    const SDTService *s = me->services[i];
    if (s->transportStreamId == tsid && (onid == 0xFFFF || s->originalNetworkId == onid)) ++removed;
  }
  // Room for one header pair plus one pair per removed service. For two services that is six
  // values: the count 2, an unused 0, then id and channel number twice. If the allocation fails
  // the services are still removed, only without saved numbers.
  auto *saved = static_cast<uint16_t *>(DVBC_CALLOC(static_cast<size_t>(removed) + 1, sizeof(uint16_t) * 2));
  int32_t count = 0;
  // Runs from the back so that closing the gap moves only entries already visited; going forward,
  // the entry after a removed one would be skipped.
  for (int32_t i = me->numServices - 1; i >= 0; --i) {
    SDTService *s = me->services[i];
    if (s->transportStreamId != tsid || (onid != 0xFFFF && s->originalNetworkId != onid)) continue;
    if (saved) {
      ++count;
      saved[2 * count] = s->serviceId;
      saved[2 * count + 1] = s->channelNumber;
    }
    if (s->stateFlags & SDT_SERVICE_ACTUAL) {
      --me->numActualServices;
      // Losing an actual record means the table is no longer complete, which lets message 1009
      // start the actual filter again.
      me->flags &= ~SDT_ACTUAL_COMPLETE;
    }
    SDTService_delete(s);
    std::memmove(me->services + i, me->services + i + 1, sizeof(SDTService *) * static_cast<size_t>(me->numServices - i - 1));
    --me->numServices;
  }
  if (me->numActualServices < 0) me->numActualServices = 0;
  if (saved) saved[0] = static_cast<uint16_t>(count);
  // A set saved by an earlier call is dropped, not merged: only the last removal can be restored.
  DVBC_FREE(me->savedChannelNumbers);
  me->savedChannelNumbers = saved;
  if (dropSecInfos) {
    for (int32_t i = 0; i < me->numSecInfos; ++i) dvbsdt_freeSecInfo(me->secInfos[i]);
    DVBC_FREE(me->secInfos);
    me->secInfos = nullptr;
    me->numSecInfos = me->secInfoCapacity = 0;
  }
  return 0;
}

// Gives saved channel numbers back by service id alone and then frees them, so they are used once.
// If an id was saved twice, the first pair wins, which is the record that stood last in the list.
// Services without a saved pair keep their number.
extern "C" void DvbSdtManager_restoreChannelNumbers(DvbSdtManager *me) {
  if (!me || !me->savedChannelNumbers) return;
  const uint16_t *saved = me->savedChannelNumbers;
  const int count = saved[0];
  for (int32_t i = 0; i < me->numServices; ++i)
    for (int k = 1; k <= count; ++k)
      if (saved[2 * k] == me->services[i]->serviceId) {
        me->services[i]->channelNumber = saved[2 * k + 1];
        break;
      }
  DVBC_FREE(me->savedChannelNumbers);
  me->savedChannelNumbers = nullptr;
}

// Rebuilds the boundary from the flags, for lists whose flags may have been changed without
// placeActual. Unlike placeActual it does not keep the order of the records.
extern "C" int DvbSdtManager_sortServices(DvbSdtManager *me, int final) {
  if (!me) return 0;
  DVBC_LOG("%s\n[SDT] 0x%x before sort services: \n", kTag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)));
  int32_t i = 0, j = me->numServices - 1;
  auto actual = [&](int32_t k) { return (me->services[k]->stateFlags & SDT_SERVICE_ACTUAL) != 0; };
  // Two indexes close in from both ends and swap a non-actual record on the left with an actual
  // one on the right. For n a a n: j steps back to 2, the swap gives a a n n, and i then passes
  // index 1 and stops at 2, which is the number of actual records.
  while (i <= j) {
    if (actual(i)) {
      ++i;
    } else if (!actual(j)) {
      --j;
    } else {
      SDTService *t = me->services[i];
      me->services[i] = me->services[j];
      me->services[j] = t;
      ++i;
      --j;
    }
  }
  me->numActualServices = i;
  if (final) {
    if (me->numServices > me->numActualServices)
      DVBC_BREAKPOINT("%s[DvbSdtManager_sortServices] numServices(%d) is biger than numActualServices(%d)!", kTag,
                      me->numServices, me->numActualServices);
    me->flags |= SDT_ACTUAL_COMPLETE | SDT_OTHER_COMPLETE;
    // An expired status turns idle here. For the SDT other machine this matters, because tickOther
    // dispatches only from status 1.
    if (me->actualStatus == 0) me->actualStatus = 1;
    if (me->otherStatus == 0) me->otherStatus = 1;
  }
  DVBC_LOG("%s\n[SDT] after sort services: i=%d, j=%d, last=%d\n", kTag, i, j, me->numServices - 1);
  return 0;
}

// Moves each record of the second list to the manager of its own transport stream. A record is
// either taken over by the target or deleted here, for instance when the stream is unknown to the
// NIT or is this manager's own. Only the array is freed afterwards, since none of its pointers
// belongs to this manager any more.
extern "C" int DvbSdtManager_dispatchOtherServices(DvbSdtManager *me) {
  if (!me) return 0;
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  void *nit = me->si ? me->si->nitManager : nullptr;
  const int op = dvbtables_operatorCode(me->si);
  for (int32_t i = 0; i < me->numOtherServices; ++i) {
    SDTService *s = me->otherServices[i];
    auto *ts = nit && p->nitFindTS ? static_cast<DvbTSManager *>(p->nitFindTS(nit, s->originalNetworkId,
                                                                              s->transportStreamId, 0))
                                   : nullptr;
    DvbSdtManager *target = ts ? DvbTSManager_getSdt(ts) : nullptr;
    if (target && target != me && DvbSdtManager_addFakeActualService(target, s) >= 0) {
      // The target now counts as complete without having received its own SDT: with both statuses
      // idle and the completion flags set, message 1009 will not start its filters.
      target->actualStatus = target->otherStatus = 1;
      target->flags |= SDT_ACTUAL_COMPLETE | SDT_OTHER_COMPLETE;
      if (op == 30 || op == 44 || op == 58) DvbTSManager_setPatReceived(ts, 1);
    } else {
      SDTService_delete(s);
    }
  }
  DVBC_FREE(me->otherServices);
  me->otherServices = nullptr;
  me->numOtherServices = me->otherCapacity = 0;
  me->flags |= SDT_OTHER_DISPATCHED;
  return me->numActualServices;
}

extern "C" int DvbSdtManager_hideUndescribedServices(DvbSdtManager *me) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numServices; ++i)
    if (me->services[i]->stateFlags & SDT_SERVICE_UNDESCRIBED) me->services[i]->stateFlags |= SDT_SERVICE_HIDDEN;
  return 0;
}

// Does something for operator code 12 only and returns 1 then, otherwise 0. In the actual part it
// hides services of type 1 and passes each service to the NIT link, if there is one.
extern "C" int DvbSdtManager_applyAudioMode(DvbSdtManager *me) {
  if (!me || dvbtables_operatorCode(me->si) != 12) return 0;
  const DvbTableLinks *l = dvb_tableLinks();
  void *nit = me->si ? me->si->nitManager : nullptr;
  int32_t mode = 0;
  if (nit && l->nitAudioMode) l->nitAudioMode(nit, &mode);
  for (int32_t i = 0; i < me->numActualServices && i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (s->serviceType == 1) s->stateFlags |= SDT_SERVICE_HIDDEN;
    if (nit && l->nitSetAudioMode) l->nitSetAudioMode(nit, s);
  }
  return 1;
}

// Stores the id and rewrites it in the actual records, which belong to this stream. Non-actual
// records may come from another network and keep theirs.
extern "C" void DvbSdtManager_setOnId(DvbSdtManager *me, uint16_t onid) {
  if (!me) return;
  me->originalNetworkId = onid;
  for (int32_t i = 0; i < me->numServices; ++i)
    if (me->services[i]->stateFlags & SDT_SERVICE_ACTUAL) me->services[i]->originalNetworkId = onid;
}

extern "C" void DvbSdtManager_setTsId(DvbSdtManager *me, uint16_t tsid) {
  if (!me) return;
  me->transportStreamId = tsid;
  for (int32_t i = 0; i < me->numServices; ++i)
    if (me->services[i]->stateFlags & SDT_SERVICE_ACTUAL) me->services[i]->transportStreamId = tsid;
}

extern "C" uint16_t DvbSdtManager_getOnId(DvbSdtManager *me) { return me ? me->originalNetworkId : 0xFFFF; }
extern "C" uint16_t DvbSdtManager_getTsId(DvbSdtManager *me) { return me ? me->transportStreamId : 0xFFFF; }

// The manager holds no pointer to its transport stream but asks the PAT for it each time. Null
// when there is no PAT, no link function, or the property call fails, so callers must expect null.
extern "C" DvbTSManager *DvbSdtManager_getTs(DvbSdtManager *me) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (!me || !me->pat || !l->patGetProperty) return nullptr;
  void *ts = nullptr;
  if (l->patGetProperty(me->pat, DVB_PAT_PROP_TS, &ts) != 0) return nullptr;
  return static_cast<DvbTSManager *>(ts);
}

// 1 is complete, 0 still expected, 2 not to be expected: no manager, not enabled, or timed out at
// least once. Completion is tested first, so a table that completed after a timeout still gives 1.
extern "C" int DvbSdtManager_getStatus(DvbSdtManager *me) {
  if (!me) return 2;
  if (me->flags & SDT_ACTUAL_COMPLETE) return 1;
  return (me->flags & SDT_ACTUAL_ENABLED) && me->actualTimeouts == 0 ? 0 : 2;
}

extern "C" int DvbSdtManager_getOtherStatus(DvbSdtManager *me) {
  if (!me) return 2;
  if (me->flags & SDT_OTHER_COMPLETE) return 1;
  return (me->flags & SDT_OTHER_ENABLED) && me->otherTimeouts == 0 ? 0 : 2;
}

extern "C" int DvbSdtManager_isOtherDispatched(DvbSdtManager *me) {
  return me && (me->flags & SDT_OTHER_DISPATCHED) ? 1 : 0;
}

extern "C" int DvbSdtManager_setProperty(DvbSdtManager *me, int name, int on) {
  if (!me) return 0;
  const uint32_t bit = name == 1 ? SDT_ACTUAL_ENABLED : (name == 2 ? SDT_OTHER_ENABLED : 0);
  if (!bit) {
    DVBC_LOG("%s[DvbSdtManager_setProperty]unknown name!!!\n", kTag);
    return 0;
  }
  if (on) me->flags |= bit;
  else me->flags &= ~bit;
  return 0;
}

// For an unknown name `*out` is left as it was, so callers should set it beforehand. A null
// manager reads as 0 for the known names.
extern "C" int DvbSdtManager_getProperty(DvbSdtManager *me, int name, int32_t *out) {
  if (!out) return 0;
  const uint32_t bit = name == 1 ? SDT_ACTUAL_ENABLED : (name == 2 ? SDT_OTHER_ENABLED : 0);
  if (!bit) {
    DVBC_LOG("%s[DvbSdtManager_getProperty]unknown name!!!\n", kTag);
    return 0;
  }
  *out = me && (me->flags & bit) ? 1 : 0;
  return 0;
}

// Only index 5 is handled: it sets or clears the completion of the SDT actual by hand, without
// touching the filter or its status.
extern "C" int DvbSdtManager_setLocalProp(DvbSdtManager *me, int index, int on) {
  if (!me) return 0;
  if (index != 5) {
    DVBC_BREAKPOINT("%s[DvbSdtManager_setLocalProp] unhandled property index=%d!\n", kTag, index);
    return -1;
  }
  if (on) me->flags |= SDT_ACTUAL_COMPLETE;
  else me->flags &= ~SDT_ACTUAL_COMPLETE;
  return 0;
}

extern "C" int DvbSdtManager_getServiceCount(DvbSdtManager *me, int all) {
  if (!me) return 0;
  return all ? me->numServices : me->numActualServices;
}

// Indexes the whole list. Since the actual records come first, indexes below the actual count give
// exactly those.
extern "C" SDTService *DvbSdtManager_getServiceByIndex(DvbSdtManager *me, int index) {
  if (!me || index < 0 || index >= me->numServices) return nullptr;
  return me->services[index];
}

// Counts the non-actual tail of the services list, not the entries of otherServices.
// DvbSdtManager_getOtherServiceByIndex uses the same tail: with 5 services of which 3 are actual,
// its index 0 is entry 3 and index 2 gives null.
extern "C" int DvbSdtManager_getOtherServiceCount(DvbSdtManager *me) {
  return me ? me->numServices - me->numActualServices : 0;
}

extern "C" SDTService *DvbSdtManager_getOtherServiceByIndex(DvbSdtManager *me, int index) {
  if (!me || index < 0 || me->numActualServices + index >= me->numServices) return nullptr;
  return me->services[me->numActualServices + index];
}

// Searches the actual part only. An asked onid or tsid of 0xFFFF matches any value, but unlike
// idMatches a record whose own id is 0xFFFF does not match a definite one.
extern "C" SDTService *DvbSdtManager_getService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId) {
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numActualServices && i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (s->serviceId == serviceId && (onid == 0xFFFF || s->originalNetworkId == onid) &&
        (tsid == 0xFFFF || s->transportStreamId == tsid)) {
      DVBC_LOG("%s[SDT/getService]handle =0x%x 0x%x/0x%x/0x%x '%s'\n", kTag,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), s->originalNetworkId, s->transportStreamId,
               s->serviceId, s->serviceName ? s->serviceName : "");
      return s;
    }
  }
  // Asking for service 0xFFFF means any service: if no record carries that id, the first actual
  // one is returned, whatever onid and tsid were given.
  if (serviceId == 0xFFFF && me->numActualServices > 0 && me->numServices > 0) return me->services[0];
  return nullptr;
}

// Finds the actual service whose PMT lists the PID. A record without its own PMT is looked up in
// the PAT by service id, which in DVB equals the program number; the result is not stored in the
// record. The first match wins if several services share the PID.
extern "C" SDTService *DvbSdtManager_getServiceByPid(DvbSdtManager *me, uint16_t pid) {
  if (!me) return nullptr;
  const DvbTableLinks *l = dvb_tableLinks();
  for (int32_t i = 0; i < me->numActualServices && i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    DvbPmtManager *pmt = s->pmt;
    if (!pmt && me->pat && l->patGetPmtByProgramNumber) pmt = l->patGetPmtByProgramNumber(me->pat, s->serviceId);
    if (pmt && DvbPmtManager_findStream(pmt, pid)) return s;
  }
  return nullptr;
}

extern "C" uint16_t SDTService_getSpecialEitPid(SDTService *service) {
  return service ? DvbPmtManager_getStreamPidByType(service->pmt, 0x8F) : 0;
}

// Message entry of the manager. Messages 1011, 1009 and 1032 are answered and return at once;
// message 1 and unknown codes go on to the tick at the end, so any other message also drives the
// two state machines.
extern "C" int DvbSdtManager_proc(DvbSdtManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  const int64_t now = dvbsi_nowMs();
  switch (code) {
    case 1011:
      // These values leave filters and statuses alone. Others stop both filters and set them idle,
      // and 1 also discards the completion and dispatch flags so that everything is collected
      // afresh.
      if (p1 == 2 || p1 == 3 || p1 == 4) return 0;
      removeActualFilter(me);
      removeOtherFilter(me);
      if (p1 == 1) {
        me->actualNextTime = now + kSwitchDelayMs;
        me->otherNextTime = now + kSwitchDelayMs;
        me->flags &= ~(SDT_ACTUAL_COMPLETE | SDT_OTHER_COMPLETE | SDT_OTHER_DISPATCHED);
      }
      me->actualStatus = me->otherStatus = 1;
      me->actualTimeouts = me->otherTimeouts = 0;
      return 0;
    case 1:
      // The caller passes a deadline in p2, which is lowered to the earliest time set here. With a
      // deadline of 9000 and times 0, 8000, 0 and 8500 it becomes 8000.
      if (p1 == 2 && p2) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        lowerTo(*deadline, me->actualNextTime);
        lowerTo(*deadline, me->otherNextTime);
        lowerTo(*deadline, me->actualStartTime);
        lowerTo(*deadline, me->otherStartTime);
      } else if (p1 == 3) {
        // Shifts all times back by p2 milliseconds, read as an unsigned 32-bit value. Times of 0
        // are skipped, because they mean unset and would otherwise turn negative.
        const auto delta = static_cast<int64_t>(static_cast<uint32_t>(p2));
        for (int64_t *t : {&me->actualNextTime, &me->otherNextTime, &me->actualStartTime, &me->otherStartTime})
          if (*t != 0) *t -= delta;
      }
      break;
    case 1009:
      if (searchMode(me->si) == 0) return 0;
      // A complete table or a filter already running is left alone. Otherwise the next tick may
      // add the filter at once, and the cleared timeout count lets DvbSdtManager_getStatus answer
      // 0 again if the table is enabled.
      if (!(me->flags & SDT_ACTUAL_COMPLETE) && me->actualFilter <= 0) {
        me->actualNextTime = now;
        me->actualStatus = 4;
        me->actualTimeouts = 0;
      }
      if (!(me->flags & SDT_ACTUAL_COMPLETE) && me->otherFilter <= 0) {
        me->otherNextTime = now;
        me->otherStatus = 4;
        me->otherTimeouts = 0;
      }
      return 0;
    case 1032: {
      auto *key = reinterpret_cast<int32_t *>(p2);
      // The value behind p2 serves both ways: it comes in as a key and goes out as the previous
      // actual status, so it must be read before it is overwritten. The key 0x1234 applies the new
      // status to the SDT other filter as well.
      const int32_t keyValue = key ? *key : 0;
      if (key) *key = me->actualStatus;
      // The status is held in 8 bits, so only the low byte of p1 is compared. A filter that
      // belongs to the old status is removed before the new one is stored; asking for the current
      // status leaves it running.
      if ((p1 & 0xFF) != me->actualStatus && me->actualFilter > 0) {
        removeActualFilter(me);
        me->actualNextTime = now;
      }
      me->actualStatus = static_cast<uint8_t>(p1);
      if (keyValue == 0x1234) {
        if ((p1 & 0xFF) != me->otherStatus && me->otherFilter > 0) {
          removeOtherFilter(me);
          me->otherNextTime = now;
        }
        me->otherStatus = static_cast<uint8_t>(p1);
      }
      return 0;
    }
    default:
      break;
  }
  // While the transport stream is marked to be skipped, neither machine advances: no filter is
  // added and none expires. The messages handled above still take effect.
  if (DvbTSManager_isSkip(DvbSdtManager_getTs(me))) return 0;
  tickActual(me);
  tickOther(me);
  return 0;
}

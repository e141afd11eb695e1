// The PAT manager (see dvb_pat.h): the handle and its PMT lists, the two section callbacks and
// the section of the application manager's reader, the message handler with the PAT filter
// and the update filter, the PSI evaluation and the reset of the TS per search mode.
#include "dvb_pat.h"
#include "dvb_pat_section.h"

#include <cstring>
#include <initializer_list>

#include "dvb_cat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvb_tdt.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "dvbsi_parts.h"

#include <atomic>

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kGrowBy = 6;
// Pause in milliseconds before a PAT filter is requested again, used after a failed request, an
// expiry or a stop.
constexpr int64_t kRetryMs = 1000;
constexpr int kMaxAddFailures = 6;
constexpr uint16_t kUnknownPid = 0x1FFF;

// Stands in until a table is set, so dvbpat_neighbours() does not return null. The function
// pointers themselves may still be null, which is why each call through nb() tests its pointer
// first.
const DvbPatNeighbours kNoNeighbours{};
std::atomic<const DvbPatNeighbours *> g_neighbours{nullptr};

const DvbPatNeighbours &nb() { return *dvbpat_neighbours(); }
const DvbSiPartsNeighbour &parts() { return *dvbsi_parts(); }

// Cuts the time to 32 bits for the %u log fields, where it wraps after about 49.7 days. Timing
// decisions use the full 64-bit value instead.
unsigned ms(int64_t t) { return static_cast<unsigned>(t); }
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Starts from null, so a missing SI manager, or a property that writes nothing, reads as "no such
// manager". Callers therefore test the result before using it.
void *siPointer(DvbSiManager *si, int id) {
  void *p = nullptr;
  if (si) dvbtables_getProperty(si, id, &p);
  return p;
}
uint16_t siU16(DvbSiManager *si, int id) {
  uint16_t v = 0;
  if (si) dvbtables_getProperty(si, id, &v);
  return v;
}
void siSet(DvbSiManager *si, int id, uintptr_t value) {
  if (si) dvbtables_setProperty(si, id, value);
}
// 0 means no search is running. The values 1 to 8 choose the branches in resetTs() and evaluate().
int32_t searchMode(DvbSiManager *si) { return dvbtables_intProperty(si, 515); }
int32_t operatorCode(DvbSiManager *si) { return dvbtables_operatorCode(si); }

// A missing NIT manager or a missing status function gives 0, the same value isAllTablesReady()
// and resetTs() treat as "not answered yet".
int nitStatus(DvbSiManager *si) {
  void *nit = siPointer(si, 501);
  return nit && parts().nitGetStatus ? parts().nitGetStatus(nit) : 0;
}

// ---- Lists ----

// Appends to a list growing by 6 (new entries zeroed); false when it cannot grow.
bool append(DvbPmtManager **&list, int32_t &count, int32_t &capacity, DvbPmtManager *pmt) {
  if (count >= capacity) {
    const int32_t grown = capacity + kGrowBy;
    // The result goes into its own variable because a failed realloc leaves the old block valid,
    // and the list must keep pointing at it. With capacity 6 and count 6 the list grows to 12, and
    // slots 6 to 11 are zeroed below. On failure the PMT still belongs to the caller, which has to
    // delete it.
    auto *bigger = static_cast<DvbPmtManager **>(DVBC_REALLOC(list, sizeof(DvbPmtManager *) * static_cast<size_t>(grown)));
    if (!bigger) return false;
    for (int32_t i = capacity; i < grown; ++i) bigger[i] = nullptr;
    list = bigger;
    capacity = grown;
  }
  list[count++] = pmt;
  return true;
}

// Frees only the pointer array. The PMTs in it must already be deleted or handed over.
void freeList(DvbPmtManager **&list, int32_t &count, int32_t &capacity) {
  DVBC_FREE(list);
  list = nullptr;
  count = capacity = 0;
}

// Drops the null entries, keeping the order.
void closeUp(DvbPmtManager **list, int32_t &count) {
  // Example: [A, null, B] with count 3 becomes [A, B, null] with count 2, and the capacity stays.
  // Loops elsewhere use entries without a null test, so any code that nulls an entry has to call
  // this, or free the list, before the list is walked again.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i)
    if (list[i]) list[kept++] = list[i];
  for (int32_t i = kept; i < count; ++i) list[i] = nullptr;
  count = kept;
}

void tickAll(DvbPmtManager **list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) DvbPmtManager_proc(list[i], 0, 0, 0);
}

// ---- Sections ----

// The TS id by the TS handle's criterion. `operatorRules` false for the reader's section.
// `patKeeps` true when the PAT keeps its old id.
uint16_t decideTsId(DvbPatManager *me, const DvbPatSection &sec, bool operatorRules, bool &patKeeps) {
  patKeeps = false;
  // Without a TS handle there is no criterion to ask for, so the id in the section decides.
  const int32_t criterion = me->ts ? DvbTSManager_getTSIdCriterion(me->ts) : 1;
  const int32_t op = operatorCode(me->si);
  switch (criterion) {
    case 1:
      DVBC_LOG("%s[PAT_proc] TSID id decided by PAT!!!!\n", kTag);
      return sec.tsid;
    case 2: return DvbSdtManager_getTsId(me->sdt);
    case 3: {
      // For operator 3 a known id that differs from the section's is only recorded here.
      // evaluate() sees the flag later and resets the TS.
      if (operatorRules && op == 3 && me->transport_stream_id != sec.tsid && me->transport_stream_id != DVB_PLACEHOLDER_TSID)
        me->flags |= DVB_PAT_TSID_DIFFERS;
      void *nit = siPointer(me->si, 501);
      const int32_t nitMode = nit && nb().nitSearchMode ? nb().nitSearchMode(nit) : 0;
      // These two operators take the id from the NIT's delivery entry for the tuned frequency and
      // use the section's id when no entry is found. This comes before the general NIT rules
      // below, which would otherwise decide modes 2 and 3.
      if (operatorRules && (op == 9 || op == 38) && (nitMode == 2 || nitMode == 3)) {
        uint16_t id = 0;
        const uint32_t frequency = DvbTSManager_getFrequency(me->ts);
        if (nit && nb().nitDeliveryTsId && nb().nitDeliveryTsId(nit, frequency, &id)) return id;
        return sec.tsid;
      }
      // NIT mode 1 keeps the id the PAT already has. Mode 2 keeps it only once the NIT has a
      // non-zero status, and until then the section's id is used.
      if (nitMode == 1) return me->transport_stream_id;
      if (nitMode == 2) return nitStatus(me->si) ? me->transport_stream_id : sec.tsid;
      // The two ids may differ from here on: with the PAT at 0x0001 and a section carrying 0x0002,
      // applyTsId() gives 0x0002 to the SDT and the TS while the PAT stays at 0x0001.
      patKeeps = true;
      return sec.tsid;
    }
    default:
      DVBC_LOG("%s[DvbPatManager_parse]unknown TSIdCriterion!!!\n", kTag);
      return sec.tsid;
  }
}

// Only the transport stream id is decided here, so 0xFFFF goes in the place of the network id.
// PMTs already in the list are not told; DvbPatManager_setTsId() is the call that passes an id on
// to them.
void applyTsId(DvbPatManager *me, uint16_t id, bool patKeeps) {
  DvbSdtManager_setTsId(me->sdt, id);
  if (me->ts) DvbTSManager_setIds(me->ts, 0xFFFF, id);
  if (!patKeeps) me->transport_stream_id = id;
}

void bootChannel(uint16_t ids[3]) {
  // Zeroed first, so that without an application manager the third id stays 0, which the callers
  // take as "no boot service".
  ids[0] = ids[1] = ids[2] = 0;
  if (parts().appMgrIoctrl) parts().appMgrIoctrl(22, reinterpret_cast<uintptr_t>(ids));
}

void sendTo(void *handle, const DvbSiPart &part, int code, uintptr_t p1) {
  if (handle && part.proc) part.proc(handle, code, p1, 0);
}

// Results 1 and 2 both count as answered, and 2 also counts as expired. Three PMTs returning 1, 2
// and 0 give answered 2, expired 1 and total 3. An empty list gives 0 of 0, which looks fully
// answered, so callers have to handle a total of 0 themselves.
int readiness(DvbPatManager *me, int &answered, int &expired) {
  answered = expired = 0;
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    const int r = DvbPmtManager_isReady(me->pmts[i]);
    if (r == 1 || r == 2) ++answered;
    if (r == 2) ++expired;
  }
  return me->numPMTs;
}

// A TS where no service matches a PMT is only logged here. The modes 1 to 3 in evaluate() call
// DvbSdtManager_getPmtHandles() directly, because there the same result resets the TS.
void link(DvbPatManager *me) {
  if (!DvbSdtManager_getPmtHandles(me->sdt)) DVBC_LOG("%s[PAT_proc] no service linked to a PMT\n", kTag);
}

// ---- Reset of the TS while a search runs ----

void resetTs(DvbPatManager *me, int32_t mode) {
  DvbSiManager *si = me->si;
  void *nit = siPointer(si, 501);
  // Each mode gives up in its own way. Modes 1 and 3 empty the tables and raise property 535,
  // modes 2 and 5 also stop the other SI tables and set property 547 to 2, modes 6 and 7 only set
  // 547 to 2, and mode 8 keeps what has arrived and finishes with it.
  switch (mode) {
    case 1:
    case 3: {
      int32_t flagSearchNit = 0;
      dvbtables_getLocalProp(si, 1, &flagSearchNit);
      DvbPatManager_reset(me);
      // Property 535 is held back in one case only: mode 1, with the NIT wanted and its status
      // still 0. tick() can raise it later for a skipped TS near the main frequency, once the NIT
      // has answered.
      if (flagSearchNit == 0 || nitStatus(si) != 0 || mode != 1) {
        DVBC_LOG("%s[PAT] flag_search_nit = %d \n", kTag, flagSearchNit);
        siSet(si, 535, 1);
      } else {
        DVBC_LOG("%s[PAT] wait nit ready.........\n", kTag);
      }
      if (me->ts) DvbTSManager_setAbsent(me->ts, 1);
      dvbtables_ioctl(si, 1067, 1);
      if (mode == 3 && nit && nb().nitDeleteNoExistDelivery) nb().nitDeleteNoExistDelivery(nit, 0);
      return;
    }
    case 2:
    case 5: {
      // The network-wide tables are stopped before the PAT is emptied. Code 1011 is the same stop
      // message that DvbPatManager_proc() handles for the PAT.
      sendTo(nit, parts().nit, 1011, 0);
      sendTo(siPointer(si, 508), parts().bat, 1011, 0);
      auto *tdt = static_cast<DvbTdtManager *>(siPointer(si, 538));
      if (tdt) {
        dvbtables_tdtProc(tdt, 1011, 0, 0);
        if (tdt->tot) dvbtables_totProc(tdt->tot, 1011, 0, 0);
      }
      if (dvbtables_intProperty(si, 548) == 3) {
        uint16_t boot[3];
        bootChannel(boot);
        const int services = me->ts ? DvbTSManager_getServiceCount(me->ts) : 0;
        // When the TS has services but the boot service is not among them, the search ends here
        // with 547 set to 2. The return comes before DvbPatManager_reset(), so the PMTs and
        // services found so far are kept.
        if (boot[2] != 0 && services > 0 && !DvbSdtManager_getService(me->sdt, boot[0], boot[1], boot[2])) {
          DVBC_BREAKPOINT("%s[PAT]  no bootChannel ids found for 0x%x/0x%x/0x%x !  total service nums=%d\n", kTag,
                          boot[0], boot[1], boot[2], services);
          siSet(si, 547, 2);
          return;
        }
      }
      DvbPatManager_reset(me);
      if (me->ts) DvbTSManager_setAbsent(me->ts, 1);
      // Mode 5 shares this whole branch except for this message.
      if (mode == 2) dvbtables_ioctl(si, 1067, 1);
      siSet(si, 547, 2);
      if (nit && nb().nitDeleteNoExistDelivery) nb().nitDeleteNoExistDelivery(nit, 0);
      return;
    }
    case 8:
      // Mode 8 does not empty anything. It links and sorts the services that are there, marks the
      // PAT as received and sets the reported flag, so that evaluate() does not report the same TS
      // a second time.
      if ((me->flags & DVB_PAT_PSI_REPORTED) || !DvbPatManager_isAllTablesReady(me))
        DVBC_BREAKPOINT("[PAT] somebody is not ready. but pat is reset?!! \n");
      link(me);
      DvbSdtManager_sortServices(me->sdt, 1);
      if (me->ts) DvbTSManager_setPatReceived(me->ts, 1);
      siSet(si, 535, 1);
      me->flags |= DVB_PAT_PSI_REPORTED;
      return;
    case 6:
    case 7: siSet(si, 547, 2); return;
    default: DVBC_LOG("%s[DvbPatManager_proc] unknown flag_search !!!\n", kTag); return;
  }
}

// ---- PSI evaluation ----

bool inList(int32_t op, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (c == op) return true;
  return false;
}

void evaluateVod(DvbPatManager *me, int32_t mode) {
  DvbSiManager *si = me->si;
  // Success is noted before the program is looked up. If the lookup fails in mode 6, resetTs()
  // overwrites the 1 in property 547 with 2.
  siSet(si, 547, 1);
  me->flags |= DVB_PAT_PSI_REPORTED;
  if (mode == 6) {
    // Property 550 says how the wanted program is known: 1 by the program number in 551, 2 by the
    // PMT PID in 552, 3 by the PID of one of its streams in 553. In the third case the number
    // found is written to 551, because the service is obtained from there below.
    const int32_t simple = dvbtables_intProperty(si, 550);
    DvbPmtManager *pmt = nullptr;
    if (simple == 1) {
      pmt = DvbPatManager_getPmtByProgramNumber(me, siU16(si, 551));
    } else if (simple == 2) {
      pmt = DvbPatManager_getPmtByPid(me, siU16(si, 552));
    } else if (simple == 3) {
      pmt = DvbPatManager_findPmtByStreamPid(me, siU16(si, 553));
      if (pmt) siSet(si, 551, pmt->program_number);
    } else {
      DVBC_LOG("%s[PAT_proc] unknown search_simple %d\n", kTag, simple);
    }
    if (!pmt || DvbPmtManager_isReady(pmt) == 2) {
      DVBC_LOG("%s[PAT_proc] live TV program not found or expired, reset TS\n", kTag);
      // The program number decides the match when it is not 0; the PID counts only when property
      // 551 holds 0.
      DvbPatManager_deletePMTByID(me, siU16(si, 551), simple == 2 ? siU16(si, 552) : 0);
      resetTs(me, mode);
      return;
    }
  } else {
    // In mode 5 a missing program is no failure: property 551 simply keeps its value and the
    // service is obtained with that.
    DvbPmtManager *pmt = DvbPatManager_findPmtByStreamPid(me, siU16(si, 553));
    if (pmt) siSet(si, 551, pmt->program_number);
  }
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  if (me->ts) DvbTSManager_getIds(me->ts, &onid, &tsid);
  // The service has to exist before link() runs, since linking pairs the SDT's services with the
  // PMTs.
  DvbSdtManager_obtainService(me->sdt, onid, tsid, siU16(si, 551), 1);
  link(me);
  DvbSdtManager_sortServices(me->sdt, 1);
  DvbSdtManager_applySpecialCdtPid(me->sdt);
  DvbSdtManager_applySpecialEitPid(me->sdt);
}

// Marks the PMTs of the NIT's advertisement and configuration services (operator 3).
void markDataCarousels(DvbPatManager *me) {
  void *nit = siPointer(me->si, 501);
  if (!nit || !parts().nitGetLocalProp) return;
  for (int name : {21, 23}) {
    // Filled with 0xFFFF so that a property the NIT does not answer fails the comparison with an
    // ordinary TS id. The second entry is compared with the TS id and the third with the program
    // number.
    uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    parts().nitGetLocalProp(nit, name, ids);
    if (ids[1] != me->transport_stream_id) continue;
    for (int32_t i = 0; i < me->numPMTs; ++i)
      if (me->pmts[i]->program_number == ids[2]) DvbPmtManager_markDataCarousel(me->pmts[i]);
  }
}

// Called on each tick in filter state 1 once a PAT is ready. It either waits, gives the TS up
// through resetTs(), or reports it once. The reported flag blocks a second report until
// DvbPatManager_parse() reads a new PAT and clears it.
void evaluate(DvbPatManager *me) {
  DvbSiManager *si = me->si;
  tickAll(me->pmts, me->numPMTs);
  const int32_t mode = searchMode(si);
  if (mode == 0) return;
  const int32_t op = operatorCode(si);
  int answered = 0, expired = 0;
  const int n = readiness(me, answered, expired);
  const bool allAnswered = answered == n;
  // With every PMT expired, or none listed, there is nothing to report. Of three PMTs, three
  // expired reset the TS, while two expired still let the third one carry it. Mode 2 with operator
  // 61 may continue with an empty list, because the BAT is checked for it further down.
  if ((n > 0 && expired == n) || n == 0) {
    if (!(mode == 2 && op == 61 && n == 0)) {
      DVBC_LOG("[PAT] reset ts.........\n");
      resetTs(me, mode);
      return;
    }
  }
  if (op == 3 && (me->flags & DVB_PAT_TSID_DIFFERS)) {
    resetTs(me, mode);
    return;
  }
  const bool reported = (me->flags & DVB_PAT_PSI_REPORTED) != 0;
  if (mode == 5 || mode == 6) {
    if (allAnswered && !reported) evaluateVod(me, mode);
    return;
  }
  if (mode == 7) {
    if (!allAnswered || reported) return;
    if (me->numPMTs != 1) DVBC_LOG("%s[PAT_proc] loader TS has %d PMTs\n", kTag, me->numPMTs);
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    if (me->ts) DvbTSManager_getIds(me->ts, &onid, &tsid);
    void *loader = siPointer(si, 604);
    // Without a loader handle or its lookup function the service id is 0.
    const uint16_t sid = loader && nb().loaderServiceId ? nb().loaderServiceId(loader) : 0;
    DvbSdtManager_obtainService(me->sdt, onid, tsid, sid, 1);
    link(me);
    siSet(si, 547, 1);
    me->flags |= DVB_PAT_PSI_REPORTED;
    return;
  }
  if (mode == 8) {
    // Unlike modes 5 to 7, this one also waits for the NIT, SDT and BAT, because services of other
    // streams are dispatched below and need those tables.
    if (!allAnswered || reported || !DvbPatManager_isAllTablesReady(me)) return;
    link(me);
    DvbSdtManager_sortServices(me->sdt, 1);
    DvbSdtManager_dispatchOtherServices(me->sdt);
    void *nit = siPointer(si, 501);
    if (op == 30 && nit && nb().nitMatchAllTs) nb().nitMatchAllTs(nit);
    if (me->ts) DvbTSManager_setPatReceived(me->ts, 1);
    DVBC_LOG("[PAT]switch next ts.........1\n");
    siSet(si, 535, 1);
    me->flags |= DVB_PAT_PSI_REPORTED;
    return;
  }
  if (mode != 1 && mode != 2 && mode != 3) return;

  // The linked flag makes the SDT result count once per PAT; DvbPatManager_reset() clears it for
  // the next one.
  if (!(me->flags & DVB_PAT_LINKED) && allAnswered && n > 0) {
    const int actual = DvbSdtManager_getStatus(me->sdt);
    const int other = DvbSdtManager_getOtherStatus(me->sdt);
    bool linkNow = false;
    // A received actual SDT is not enough: the SDT of the other streams must have been received
    // and dispatched, or have timed out. With actual 1 and other 1 but nothing dispatched yet,
    // linking waits for a later tick.
    if (actual == 1 && ((other == 1 && DvbSdtManager_isOtherDispatched(me->sdt)) || other == 2)) {
      linkNow = true;
    } else if (actual == 2) {
      // These operators go on with the PMTs alone when the SDT times out. For the others the
      // timeout discards the TS.
      if (inList(op, {1, 11, 13, 16, 18, 23, 26, 29, 30, 31, 44, 59})) {
        linkNow = true;
      } else {
        DVBC_LOG("%s[PAT_proc] sdt timeout ,reset current TS!!!\n", kTag);
        // Services of other streams that were received but not yet handed out are dispatched
        // first, provided the NIT status is 1, because the reset below ends the work on this TS.
        if (other == 1 && !DvbSdtManager_isOtherDispatched(me->sdt) && nitStatus(si) == 1)
          DvbSdtManager_dispatchOtherServices(me->sdt);
        // Set even though a reset follows. When resetTs() returns early over a missing boot
        // service, DvbPatManager_reset() does not run, and this flag is what keeps the block from
        // being entered again.
        me->flags |= DVB_PAT_LINKED;
        resetTs(me, mode);
        return;
      }
    }
    if (linkNow) {
      me->flags |= DVB_PAT_LINKED;
      if (!DvbSdtManager_getPmtHandles(me->sdt)) {
        DVBC_LOG("%s[PAT_proc] havn't match pmt handle ,reset current TS!!!\n", kTag);
        resetTs(me, mode);
        return;
      }
      DvbSdtManager_sortServices(me->sdt, 1);
    }
  }
  bool batCase = false;
  if (mode == 2 && op == 61) {
    void *bat = siPointer(si, 508);
    // Only an active BAT check lets an empty PAT through for operator 61; without it the TS is
    // reset just below.
    batCase = bat && nb().batCheckOn && nb().batCheckOn(bat);
    if (n == 0 && !batCase) {
      resetTs(me, mode);
      return;
    }
  }
  // The last gate before the report: nothing reported yet, all PMTs answered, the other tables
  // settled, and at least one PMT unless the BAT case applies.
  if (reported || !allAnswered || !DvbPatManager_isAllTablesReady(me) || (n == 0 && !batCase)) return;

  tickAll(me->pmts, me->numPMTs);
  DvbSdtManager_applyAudioMode(me->sdt);
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  if (me->ts) DvbTSManager_getIds(me->ts, &onid, &tsid);
  // A placeholder id normally discards the TS. Operators 1 and 31 continue if property 594 is set
  // and the TS id is real, and the listed operators need only a real TS id. With a placeholder
  // network id and a real TS id, operator 16 goes on while operator 2 resets.
  if (onid == DVB_PLACEHOLDER_ONID || tsid == DVB_PLACEHOLDER_TSID) {
    bool goOn = false;
    if (op == 1 || op == 31) {
      goOn = dvbtables_intProperty(si, 594) != 0 && tsid != DVB_PLACEHOLDER_TSID;
    } else if (inList(op, {9, 11, 16, 18, 22, 23, 26, 29, 30, 44, 59})) {
      goOn = tsid != DVB_PLACEHOLDER_TSID;
      if (goOn && op == 9 && onid == DVB_PLACEHOLDER_ONID) {
        // Operator 9 gets a fixed network id in place of the placeholder. It is given to the PMTs,
        // the SDT and the TS alike, so that all three hold the same id.
        DvbPatManager_setOriginalNetworkId(me, 0x2009);
        DvbSdtManager_setOnId(me->sdt, 0x2009);
        if (me->ts) DvbTSManager_setIds(me->ts, 0x2009, 0xFFFF);
      }
    }
    if (!goOn) {
      DVBC_LOG("%s[PAT_proc] The ONID(0x%x) or TSID(0x%x) of currentTS is wrong! Discard currentTS!!\n", kTag, onid,
               tsid);
      resetTs(me, mode);
      return;
    }
  }
  if (op == 3) markDataCarousels(me);
  const uint32_t frequency = me->ts ? DvbTSManager_getFrequency(me->ts) : 0;
  DVBC_LOG("%s\n[PAT_proc]ioctl DVB_MESSAGE_PSI_READY for PAT 0x%x(ts_id=0x%x),frequency is 0x%x,time is %u\n", kTag,
           hex(me), me->transport_stream_id, frequency, ms(dvbsi_nowMs()));
  // Modes 1 and 3 move on to the next TS through property 535, while mode 2 reports its result
  // through 547, where 1 is success and 2 is what resetTs() writes.
  if (mode == 1 || mode == 3) {
    DVBC_LOG("[PAT]switch next ts.........2\n");
    siSet(si, 535, 1);
  } else {
    siSet(si, 547, 1);
  }
  if (me->ts) DvbTSManager_setPatReceived(me->ts, 1);
  dvbtables_ioctl(si, 1008, me->transport_stream_id);
  DvbSdtManager_applySpecialCdtPid(me->sdt);
  DvbSdtManager_applySpecialEitPid(me->sdt);
  me->flags |= DVB_PAT_PSI_REPORTED;
}

// ---- Filters ----

int addPatFilter(DvbPatManager *me, bool update) {
  DvbFilterRequest r{};
  r.flags = 1;  // a section filter
  r.owner = me;
  // Both filters listen to PID 0 for table id 0 and differ in the callback and the id match.
  // DvbPatManager_parse() rebuilds the PMT list, whereas DvbPatManager_parseUpdate() only fills
  // the pending list.
  r.callback = update ? DvbPatManager_parseUpdate : DvbPatManager_parse;
  r.pid = 0x0000;
  r.tableId = 0x00;
  r.tableIdMask = 0xFF;
  r.bufferSize = 2048;
  r.match[0] = 0x00;
  r.mask[0] = 0xFF;
  if (update && me->transport_stream_id != DVB_PLACEHOLDER_TSID) {
    // Only the low byte of the id is compared.
    r.tableIdExtension = me->transport_stream_id;
    r.extensionMask = 0x00FF;
    // Bytes 3 and 4 of a PAT section hold the transport stream id, high byte first. For id 0x1234
    // the match is 0x12 and 0x34 with masks 0x00 and 0xFF, so a section with id 0x5634 passes as
    // well.
    r.match[3] = static_cast<uint8_t>(me->transport_stream_id >> 8);
    r.match[4] = static_cast<uint8_t>(me->transport_stream_id);
    r.mask[3] = 0x00;
    r.mask[4] = 0xFF;
  }
  return DvbSiManager_addFilter(me->si, &r);
}

// An index above 0 means a filter is held. Setting it to 0 makes a second call harmless, so stop,
// expiry and delete can each call this without checking first.
void removePatFilter(DvbPatManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

void removeUpdateFilter(DvbPatManager *me) {
  if (me->update_filter_index > 0) DvbSiManager_removeFilter(me->si, me->update_filter_index);
  me->update_filter_index = 0;
}

void deletePending(DvbPatManager *me, bool tellChanging) {
  for (int32_t i = 0; i < me->numPendingPMTs; ++i) {
    // The stop message goes out while the PMT still exists; it is deleted right after.
    if (tellChanging) DvbPmtManager_proc(me->pendingPMTs[i], 1011, 0, 0);
    DvbPmtManager_delete(me->pendingPMTs[i]);
  }
  freeList(me->pendingPMTs, me->numPendingPMTs, me->pendingCapacity);
}

// Property 22 is the stale mark. DvbPatManager_reset() sets it on each PMT, and a program listed
// again by the next PAT has it cleared. Whatever is still marked after a section was read is no
// longer in the PAT and is deleted here.
void deleteStalePmts(DvbPatManager *me) {
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    int32_t stale = 0;
    DvbPmtManager_getProperty(me->pmts[i], 22, &stale);
    if (stale) {
      DvbPmtManager_delete(me->pmts[i]);
      me->pmts[i] = nullptr;
    }
  }
  closeUp(me->pmts, me->numPMTs);
}

// Drives the main filter. State 4 waits to add it, 6 has it running, 7 means the callback has read
// a section, and 1 is at rest, where a ready PAT is evaluated. filter_time is the earliest start
// in state 4 and the actual start in state 6.
void tickPatFilter(DvbPatManager *me, int32_t mode) {
  DvbSiManager *si = me->si;
  const int64_t now = dvbsi_nowMs();
  switch (me->filter_status) {
    case 4: {
      if (dvbtables_intProperty(si, 571) != 0) return;
      // Outside a search the limit is inclusive: property 562 at 14 still lets the filter be
      // added, at 15 the request waits.
      if (mode == 0 && dvbtables_intProperty(si, 562) > 14) return;
      if (now < me->filter_time) return;
      const int index = addPatFilter(me, false);
      me->filter_time = now;
      if (index > 0) {
        me->filter_index = index;
        me->filter_status = 6;
        DVBC_LOG("%s[PAT_proc] (ready=%d) add filter %d for 0x%x(TS_id=0x%x), ### time=%u\n", kTag,
                 (me->flags & DVB_PAT_READY) ? 1 : 0, index, hex(me), me->transport_stream_id, ms(now));
        return;
      }
      me->filter_time = now + kRetryMs;
      ++me->addFailCount;
      DVBC_LOG("%s[PAT_proc] PAT addfilter failed,the failed times is %d\n", kTag, me->addFailCount);
      // With one second between attempts, the sixth failure comes about five seconds after the
      // first at the earliest. Outside a search the manager then goes to rest; in a search the TS
      // is reset.
      if (me->addFailCount == kMaxAddFailures) {
        if (mode == 0) me->filter_status = 1;
        else resetTs(me, mode);
      }
      return;
    }
    case 6:
      // The timeout itself still counts as waiting. A filter started at 10000 with a timeout of
      // 3000 is kept at 13000 and expires at 13001.
      if (now <= me->filter_time + me->timeout) return;
      DVBC_LOG("%s[PAT_proc] PAT filter %d expired, time=%u\n", kTag, me->filter_index, ms(now));
      removePatFilter(me);
      me->filter_time = now + kRetryMs;
      me->filter_status = 4;
      ++me->expireCount;
      // The first expiry leaves state 4 set, so the filter is added again after the pause. The
      // second one gives up: a search resets the TS, otherwise the manager rests, and message 1007
      // is sent as after the first.
      if (me->expireCount >= 2) {
        me->filter_status = 1;
        if (mode != 0) {
          resetTs(me, mode);
          return;
        }
      }
      dvbtables_ioctl(si, 1007, 1);
      return;
    case 7:
      // The callback only switches to state 7. The filter is removed here on the next tick, not
      // from inside the callback that the filter itself is running.
      removePatFilter(me);
      me->filter_status = 1;
      me->filter_time = now;
      deleteStalePmts(me);
      return;
    case 1:
      if (me->flags & DVB_PAT_READY) evaluate(me);
      return;
    default:
      DVBC_BREAKPOINT("%s[PAT_proc] unhandled filter_status: %d\n", kTag, me->filter_status);
      return;
  }
}

// The update filter uses the same state numbers, but state 1 does work here: it follows the
// pending PMTs until each is adopted, dropped or expired.
void tickUpdate(DvbPatManager *me) {
  DvbSiManager *si = me->si;
  const int64_t now = dvbsi_nowMs();
  switch (me->update_filter_status) {
    case 1: {
      if (me->numPendingPMTs <= 0) return;
      tickAll(me->pendingPMTs, me->numPendingPMTs);
      bool readFlags = false;
      uint32_t playing = 0;
      uint16_t playId = 0;
      int expired = 0;
      for (int32_t i = 0; i < me->numPendingPMTs; ++i) {
        DvbPmtManager *pending = me->pendingPMTs[i];
        const int r = DvbPmtManager_isReady(pending);
        if (r == 2) {
          ++expired;
        } else if (r == 1) {
          // The playback properties are read once per pass, and only when some PMT has become
          // ready.
          if (!readFlags) {
            dvbtables_getProperty(si, 613, &playing);
            playId = siU16(si, 612);
            readFlags = true;
          }
          // Copied before the exchange, because the program number is needed afterwards to look up
          // the adopted PMT.
          const uint16_t program = pending->program_number;
          // Fails when the program has left the main list in the meantime. The pending PMT then
          // has no place to go and still belongs to this list, so it is deleted here.
          if (!DvbPatManager_updatePmt(me, pending)) {
            DVBC_LOG("%s[DvbPatManager_procUpdate]unknown me->update_filter_status !!!\n", kTag);
            DvbPmtManager_delete(pending);
            me->pendingPMTs[i] = nullptr;
            continue;
          }
          // The main list owns the PMT now. The slot must be emptied, or deletePending() would
          // delete an object that is in use.
          me->pendingPMTs[i] = nullptr;
          const uint16_t streamPid = siU16(si, 553);
          DvbPmtManager *now_ = DvbPatManager_getPmtByProgramNumber(me, program);
          const bool carries = streamPid != 0 && now_ && DvbPmtManager_findStream(now_, streamPid);
          // Playback is restarted only if something is playing and the change concerns it, either
          // because the program is the one playing or because the new PMT carries the stream PID
          // in property 553.
          if ((playId == program || carries) && playing != 0) {
            DVBC_LOG("%s[PAT_proc] update PAT , play service!!! servcie_id is %d\n", kTag, program);
            if (nb().playAvOnPatChange) nb().playAvOnPatChange(program, DvbPatManager_getFrequency(me));
          }
        }
      }
      closeUp(me->pendingPMTs, me->numPendingPMTs);
      // Expired PMTs stay in the list until nothing else is left. With one ready, one expired and
      // one still waiting, the first is adopted and two remain, one of them expired. When the last
      // also expires, 2 equals 2 and the update ends.
      if (me->numPendingPMTs == 0 || expired == me->numPendingPMTs) {
        DVBC_LOG("%s[PAT_proc] update PAT , All PMTs is ready or expired, over!\n", kTag);
        deletePending(me, false);
        me->flags &= ~DVB_PAT_RECEIVE_AGAIN;
        // Counterpart of the message 1118 with 1 that DvbPatManager_procUpdate() sends when an
        // update begins.
        dvbtables_ioctl(si, 1118, 0);
      }
      return;
    }
    case 4: {
      if (now < me->update_filter_time) return;
      const int index = addPatFilter(me, true);
      me->update_filter_time = now;
      if (index > 0) {
        me->update_filter_index = index;
        me->update_filter_status = 6;
        DVBC_LOG("%s[PAT_proc] addfilter for update PAT success!, ### time=%u\n", kTag, ms(now));
      } else {
        me->update_filter_time = now + kRetryMs;
        // A failed request is not repeated from here, unlike the main filter. State 1 lasts until
        // DvbPatManager_procUpdate() asks for another update; an expiry in state 6 ends the same
        // way.
        me->update_filter_status = 1;
        DVBC_LOG("%s[PAT_proc] addfilter for update PAT failed!, ### time=%u\n", kTag, ms(now));
      }
      return;
    }
    case 6:
      if (now <= me->update_filter_time + me->timeout) return;
      DVBC_LOG("%s[PAT_proc] update PAT expired, time=%u\n", kTag, ms(now));
      removeUpdateFilter(me);
      me->update_filter_time = now + kRetryMs;
      me->update_filter_status = 1;
      return;
    case 7:
      removeUpdateFilter(me);
      DVBC_LOG("%s\n[PAT_proc] update PAT ready, ### time=%u\n", kTag, ms(now));
      me->update_filter_status = 1;
      me->update_filter_time = now;
      tickAll(me->pendingPMTs, me->numPendingPMTs);
      return;
    default:
      DVBC_BREAKPOINT("%s[PAT_proc] unhandled update_filter_status: %d\n", kTag, me->update_filter_status);
      return;
  }
}

// The CAT, SDT, PMTs and the update run before the PAT's own filter, so evaluate() judges their
// state as of this tick. A stopped manager does nothing at all until code 1009 or a needed update
// (1118) lifts the flag.
void tick(DvbPatManager *me) {
  if (me->flags & DVB_PAT_STOPPED) return;
  DvbSiManager *si = me->si;
  DvbCatManager_proc(me->cat, 0, 0, 0);
  DvbSdtManager_proc(me->sdt, 0, 0, 0);
  DvbPatManager_procPMTs(me);
  DvbPatManager_procUpdate(me, 0, 0, 0);
  const int32_t mode = searchMode(si);
  if (me->ts && DvbTSManager_isSkip(me->ts)) {
    const uint32_t frequency = DvbTSManager_getFrequency(me->ts);
    const auto mainFrequency = static_cast<uint32_t>(dvbsi_configItem(si, 4));
    // The smaller value is subtracted from the larger because both are unsigned, and a negative
    // difference would wrap to a huge distance. For 474000 and 474500 either order gives 500.
    const uint32_t distance = frequency > mainFrequency ? frequency - mainFrequency : mainFrequency - frequency;
    if (mode == 1 && distance <= FREQUENCY_MAX_OFFSET) {
      // A skipped TS near the main frequency holds the search only until the NIT has answered. The
      // test of property 535 avoids raising it again while it is still set.
      if (nitStatus(si) != 0 && dvbtables_intProperty(si, 535) == 0) siSet(si, 535, 1);
    } else {
      DVBC_LOG("%s[PAT_proc] (ready=%d) skipped 0x%x(TS_id=0x%x)...\n", kTag, (me->flags & DVB_PAT_READY) ? 1 : 0,
               hex(me), me->transport_stream_id);
    }
    return;
  }
  tickPatFilter(me, mode);
}

// ---- Table links ----

void *linkCreate(DvbSiManager *si, void *ts, uint16_t onid, uint16_t tsid) {
  // A failed allocation returns null to the caller, and the TS handle is attached only to a
  // manager that exists.
  DvbPatManager *pat = DvbPatManager_new(si, onid, tsid);
  if (pat) DvbPatManager_setTSHandle(pat, static_cast<DvbTSManager *>(ts));
  return pat;
}
void linkDestroy(void *pat) { DvbPatManager_delete(static_cast<DvbPatManager *>(pat)); }
int linkProc(void *pat, int code, uintptr_t p1, uintptr_t p2) {
  return DvbPatManager_proc(static_cast<DvbPatManager *>(pat), code, p1, p2);
}
int linkGet(void *pat, int index, void *out) {
  return DvbPatManager_getProperty(static_cast<DvbPatManager *>(pat), index, out);
}
int linkSet(void *pat, int index, uintptr_t value) {
  return DvbPatManager_setProperty(static_cast<DvbPatManager *>(pat), index, value);
}
DvbPmtManager *linkPmtOf(void *pat, uint16_t program) {
  return DvbPatManager_getPmtByProgramNumber(static_cast<DvbPatManager *>(pat), program);
}
int linkDeletePmt(void *pat, uint16_t program, uint16_t pid) {
  return DvbPatManager_deletePMTByID(static_cast<DvbPatManager *>(pat), program, pid);
}
int linkSetOnid(void *pat, uint16_t id) {
  return DvbPatManager_setOriginalNetworkId(static_cast<DvbPatManager *>(pat), id);
}
int linkSetTsid(void *pat, uint16_t id) { return DvbPatManager_setTsId(static_cast<DvbPatManager *>(pat), id); }
uint32_t linkFrequency(void *pat) { return DvbPatManager_getFrequency(static_cast<DvbPatManager *>(pat)); }
uint16_t linkTsid(void *pat) { return pat ? DvbPatManager_getTsId(static_cast<DvbPatManager *>(pat)) : 0xFFFF; }
DvbPmtManager *linkObtainPmt(void *pat, uint16_t program, uint16_t pid) {
  auto *me = static_cast<DvbPatManager *>(pat);
  return me ? DvbPatManager_obtainPMT(me, me->transport_stream_id, program, pid) : nullptr;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The base tables reach the PAT through these untyped adapters, which cast the handle and forward
// the call. Members not named here are null, hence the warning switched off around the table.
const DvbTableLinks kLinks = {
    .patCreate = linkCreate,
    .patDestroy = linkDestroy,
    .patProc = linkProc,
    .patGetProperty = linkGet,
    .patSetProperty = linkSet,
    .patGetPmtByProgramNumber = linkPmtOf,
    .patDeletePmtById = linkDeletePmt,
    .patSetOriginalNetworkId = linkSetOnid,
    .patSetTsId = linkSetTsid,
    .patGetFrequency = linkFrequency,
    .patGetTsId = linkTsid,
    .patObtainPmt = linkObtainPmt,
};
#pragma GCC diagnostic pop

}  // namespace

// Stores the pointer and copies nothing, so the table has to stay alive for as long as it is set.
extern "C" void dvbpat_setNeighbours(const DvbPatNeighbours *table) { g_neighbours.store(table); }
extern "C" const DvbPatNeighbours *dvbpat_neighbours(void) {
  // Read once into a local, so that the pointer tested is also the pointer returned, even if
  // another table is set in between.
  const DvbPatNeighbours *t = g_neighbours.load();
  return t ? t : &kNoNeighbours;
}
extern "C" const DvbTableLinks *dvbpat_tableLinks(void) { return &kLinks; }

// ---- Life cycle ----

extern "C" DvbPatManager *DvbPatManager_new(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId) {
  // Zeroed memory gives empty lists, no filters and cleared counters, so only fields that start at
  // another value are set below.
  auto *me = static_cast<DvbPatManager *>(DVBC_CALLOC(1, sizeof(DvbPatManager)));
  if (!me) {
    DVBC_LOG("%s[DvbPatManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->si = si;
  me->transport_stream_id = transportStreamId;
  // A PAT version has 5 bits, so 0xFF cannot be mistaken for a received one.
  me->version = 0xFF;
  me->sdt = DvbSdtManager_new(si, me, originalNetworkId);
  me->cat = DvbCatManager_new(si, me);
  // A new manager is stopped, and its tick does nothing until code 1009 arrives.
  me->flags |= DVB_PAT_STOPPED;
  me->update_filter_status = 1;
  me->timeout = dvbsi_configItem(si, 66);
  if (searchMode(si) != 0) {
    DVBC_LOG("%s[PAT] Current status is searching mode,default filter status is 0x04!\n", kTag);
    me->filter_status = 4;
  } else {
    // Outside a search the PAT counts as ready without a section. PMTs added from saved services
    // are then ticked and can be searched straight away.
    me->filter_status = 1;
    me->flags |= DVB_PAT_READY;
  }
  return me;
}

extern "C" void DvbPatManager_setTSHandle(DvbPatManager *me, DvbTSManager *ts) {
  if (me) me->ts = ts;
}

extern "C" void DvbPatManager_delete(DvbPatManager *me) {
  if (!me) return;
  // The filters carry this object as their owner, so they go first; a section arriving later would
  // otherwise be handed to freed memory.
  removePatFilter(me);
  removeUpdateFilter(me);
  DvbCatManager_delete(me->cat);
  DvbSdtManager_delete(me->sdt);
  DvbPatManager_deleteAllPMTs(me);
  deletePending(me, false);
  DVBC_FREE(me);
}

extern "C" int DvbPatManager_cleanUp(DvbPatManager *me) {
  if (!me) return 0;
  removePatFilter(me);
  DvbCatManager_reset(me->cat);
  DvbSdtManager_resetReservedServices(me->sdt);
  return resetReservedPMTs(me);
}

// Deletes the PMTs that are not reserved for this frequency and keeps the order of the others.
extern "C" int resetReservedPMTs(DvbPatManager *me) {
  if (!me) return 0;
  // Local property 4: the frequency in, six service ids out.
  union {
    uint32_t frequency;
    uint16_t ids[6];
  } reserved{};
  reserved.frequency = DvbPatManager_getFrequency(me);
  dvbtables_getLocalProp(me->si, 4, &reserved);
  bool all = false;
  int listed = 0;
  // The list ends at the first 0, and an entry of 0xFFFF reserves every program. The ids {0x0101,
  // 0xFFFF, 0} therefore give two entries and keep all PMTs.
  for (; listed < 6 && reserved.ids[listed] != 0; ++listed)
    if (reserved.ids[listed] == 0xFFFF) all = true;
  int kept = 0;
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    const uint16_t program = me->pmts[i]->program_number;
    bool keep = all;
    for (int k = 0; k < listed && !keep; ++k) keep = reserved.ids[k] == program;
    if (keep) {
      DVBC_LOG("%s[resetReservedPMTs]  program 0x%x  reserved! \n", kTag, program);
      ++kept;
    } else {
      DvbPmtManager_delete(me->pmts[i]);
      me->pmts[i] = nullptr;
    }
  }
  // When nothing is kept, every slot is null and the array can be released as well.
  if (kept == 0) freeList(me->pmts, me->numPMTs, me->pmtCapacity);
  else closeUp(me->pmts, me->numPMTs);
  return 0;
}

extern "C" int DvbPatManager_reset(DvbPatManager *me) {
  if (!me) return 0;
  DVBC_LOG("%s        resetting info. of PAT 0x%x(TS_id=0x%x)\n", kTag, hex(me), me->transport_stream_id);
  // The 1 asks for the short form of the stop: the PAT filter is removed, but the manager is not
  // marked as stopped and the message is not passed on. The parts below are reset one by one
  // instead.
  DvbPatManager_proc(me, 1011, 1, 0);
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    DvbPmtManager_proc(me->pmts[i], 1011, 1, 0);
    DvbPmtManager_clear(me->pmts[i], 0, 1);
    // The PMTs are emptied and marked stale but stay in the list, so pointers to them remain
    // valid. The next PAT either clears the mark or leaves them to deleteStalePmts().
    DvbPmtManager_setProperty(me->pmts[i], 22, 1);
  }
  DvbSdtManager_proc(me->sdt, 1011, 1, 15);
  void *eitBase = siPointer(me->si, 590);
  void *eitData = eitBase && parts().eitGetData ? parts().eitGetData(eitBase) : nullptr;
  if (eitData && nb().eitInvalidateTs) {
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    if (me->ts) DvbTSManager_getIds(me->ts, &onid, &tsid);
    nb().eitInvalidateTs(eitData, onid, me->transport_stream_id);
  }
  DvbSdtManager_removeTsServices(me->sdt, 0xFFFF, me->transport_stream_id, 1);
  DvbCatManager_proc(me->cat, 1011, 1, 0);
  DvbCatManager_reset(me->cat);
  if (me->ts) DvbTSManager_setPatReceived(me->ts, 0);
  // Without the ready flag, filter state 1 has nothing to evaluate, so the manager rests until a
  // new section is read or it is started again.
  me->flags &= ~(DVB_PAT_READY | DVB_PAT_LINKED);
  me->crc = 0;
  me->addFailCount = 0;
  me->expireCount = 0;
  if (me->filter_index <= 0) me->filter_status = 1;
  return 0;
}

// ---- PMT lists ----

extern "C" int DvbPatManager_deleteAllPMTs(DvbPatManager *me) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numPMTs; ++i) DvbPmtManager_delete(me->pmts[i]);
  freeList(me->pmts, me->numPMTs, me->pmtCapacity);
  return 0;
}

extern "C" DvbPmtManager *DvbPatManager_obtainPMT(DvbPatManager *me, uint16_t, uint16_t programNumber, uint16_t pmtPid) {
  if (!me) return nullptr;
  // A known program keeps its PMT, which loses the stale mark. The PID passed in is not applied to
  // it; DvbPatManager_parse() handles a changed PID itself.
  if (DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(me, programNumber)) {
    DvbPmtManager_setProperty(pmt, 22, 0);
    return pmt;
  }
  DvbPmtManager *pmt = DvbPmtManager_new(me->si, me, me->sdt, me->transport_stream_id, programNumber, pmtPid);
  if (!pmt) return nullptr;
  if (!append(me->pmts, me->numPMTs, me->pmtCapacity, pmt)) {
    DVBC_LOG("%s[DvbPatManager_obtainPMT]realloc failed !!!\n", kTag);
    // The list did not take the PMT, so nobody else would free it.
    DvbPmtManager_delete(pmt);
    return nullptr;
  }
  return pmt;
}

extern "C" DvbPmtManager *DvbPatManager_obtainPMT1(DvbPatManager *me, uint16_t, uint16_t programNumber, uint16_t pmtPid) {
  if (!me) return nullptr;
  // Only the pending list is searched. The same program is normally also in the main list, with
  // the old PMT still in use until DvbPatManager_updatePmt() swaps the two.
  for (int32_t i = 0; i < me->numPendingPMTs; ++i)
    if (me->pendingPMTs[i]->program_number == programNumber) {
      DVBC_LOG("%s[DvbPatManager_obtainPMT1]program_num==service_id!!!\n", kTag);
      return me->pendingPMTs[i];
    }
  DvbPmtManager *pmt = DvbPmtManager_new(me->si, me, me->sdt, me->transport_stream_id, programNumber, pmtPid);
  if (!pmt) return nullptr;
  if (!append(me->pendingPMTs, me->numPendingPMTs, me->pendingCapacity, pmt)) {
    DVBC_LOG("%s[DvbPatManager_obtainPMT1]realloc failed !!!\n", kTag);
    DvbPmtManager_delete(pmt);
    return nullptr;
  }
  return pmt;
}

extern "C" int DvbPatManager_deletePMTByID(DvbPatManager *me, uint16_t programNumber, uint16_t pmtPid) {
  if (!me) return -1;
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    DvbPmtManager *pmt = me->pmts[i];
    if (programNumber == 0 && pmtPid == 0) {
      DVBC_LOG("%s[DvbPatManager_deletePMTByID]program_num == 0 && PMT_PID ==0 !!!\n", kTag);
      continue;
    }
    // The program number wins when it is not 0: (0x0101, 0x0020) looks for program 0x0101 and
    // ignores the PID, while (0, 0x0020) looks for the PID. Two zeros match nothing and end in -1.
    // Only the first match is deleted.
    const bool match = programNumber != 0 ? pmt->program_number == programNumber : pmt->pmt_pid == pmtPid;
    if (!match) continue;
    DvbPmtManager_delete(pmt);
    me->pmts[i] = nullptr;
    closeUp(me->pmts, me->numPMTs);
    return 0;
  }
  DVBC_BREAKPOINT("%s[PMT Delete]Don't find the PMT handle!!program num is 0x%x,PMT_PID is 0x%x \n", kTag, programNumber,
                  pmtPid);
  return -1;
}

extern "C" DvbPmtManager *DvbPatManager_getPmtByProgramNumber(DvbPatManager *me, uint16_t serviceId) {
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numPMTs; ++i)
    if (me->pmts[i]->program_number == serviceId) return me->pmts[i];
  return nullptr;
}

extern "C" DvbPmtManager *DvbPatManager_getPmtByPid(DvbPatManager *me, uint16_t pid) {
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numPMTs; ++i)
    if (me->pmts[i]->pmt_pid == pid) return me->pmts[i];
  return nullptr;
}

extern "C" DvbPmtManager *DvbPatManager_findPmtByStreamPid(DvbPatManager *me, uint16_t pid) {
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numPMTs; ++i)
    if (DvbPmtManager_findStream(me->pmts[i], pid)) return me->pmts[i];
  return nullptr;
}

extern "C" int DvbPatManager_findStreamPid(DvbPatManager *me, uint16_t programNumber, uint8_t componentTag,
                                           uint16_t *pid) {
  // Returns 1 when a PID was found and -1 otherwise, including while the PAT is not ready. Program
  // number 0 searches all PMTs in list order.
  if (!me || !(me->flags & DVB_PAT_READY)) return -1;
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    if (programNumber != 0 && me->pmts[i]->program_number != programNumber) continue;
    if (DvbPmtManager_getStreamPidByTag(me->pmts[i], componentTag, pid) > 0) return 1;
  }
  return -1;
}

extern "C" int DvbPatManager_getPmtCount(DvbPatManager *me) { return me ? me->numPMTs : -1; }

extern "C" int DvbPatManager_getProgramNumbers(DvbPatManager *me, uint16_t *array, int n) {
  if (!me || !array) return 0;
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    // Stops at the size of the caller's array. With five PMTs and n of 2, two numbers are written
    // and 2 is returned.
    if (i >= n) return n;
    array[i] = me->pmts[i]->program_number;
  }
  return me->numPMTs;
}

extern "C" int DvbPatManager_takePMTs(DvbPatManager *source, DvbPatManager *target) {
  // Moving a manager's PMTs to itself has to stop here, since the next step deletes the target's
  // list.
  if (!source || !target || source == target) return 0;
  DvbPatManager_deleteAllPMTs(target);
  target->pmts = source->pmts;
  target->numPMTs = source->numPMTs;
  target->pmtCapacity = source->pmtCapacity;
  // The source gives up the array, so that deleting it later does not free PMTs the target now
  // owns.
  source->pmts = nullptr;
  source->numPMTs = source->pmtCapacity = 0;
  // The PMTs now belong to the target.
  for (int32_t i = 0; i < target->numPMTs; ++i) {
    target->pmts[i]->pat = target;
    target->pmts[i]->sdt = target->sdt;
  }
  return 0;
}

extern "C" int DvbPatManager_addSavedService(DvbPatManager *me, const DvbSavedService *record) {
  if (!me || !record) return -1;
  // A program already in the list is refused with -1, before the CAT is given the record, so a
  // repeated record changes nothing.
  if (DvbPatManager_getPmtByProgramNumber(me, record->serviceId)) {
    DVBC_LOG("%s[DvbPatManager_addSavedService]pmt!=NULL!!!\n", kTag);
    return -1;
  }
  DvbCatManager_addSavedService(me->cat, record);
  DvbPmtManager *pmt = DvbPatManager_obtainPMT(me, me->transport_stream_id, record->serviceId, record->pmtPid);
  if (!pmt) return -1;
  DvbPmtManager_setInfo(pmt, record);
  SDTService *service = DvbSdtManager_obtainService(me->sdt, record->originalNetworkId, record->transportStreamId,
                                                    record->serviceId, 1);
  if (service) SDTService_restoreSaved(service, record, pmt);
  return 0;
}

// ---- Ids and properties ----

extern "C" uint16_t DvbPatManager_getTsId(DvbPatManager *me) { return me ? me->transport_stream_id : 0xFFFF; }

// Unlike applyTsId(), this also passes the id to the listed PMTs. The id is returned even for a
// null manager.
extern "C" int DvbPatManager_setTsId(DvbPatManager *me, uint16_t id) {
  if (!me) return id;
  for (int32_t i = 0; i < me->numPMTs; ++i) DvbPmtManager_setTsId(me->pmts[i], id);
  me->transport_stream_id = id;
  return id;
}

extern "C" int DvbPatManager_setOriginalNetworkId(DvbPatManager *me, uint16_t id) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numPMTs; ++i) DvbPmtManager_setOriginalNetworkId(me->pmts[i], id);
  return 0;
}

extern "C" uint32_t DvbPatManager_getFrequency(DvbPatManager *me) {
  return me && me->ts ? DvbTSManager_getFrequency(me->ts) : 0;
}

extern "C" int DvbPatManager_getProperty(DvbPatManager *me, int index, void *out) {
  if (!me || !out) {
    DVBC_BREAKPOINT("%s[DvbPatManager_getProperty] null handle or out, index=%d\n", kTag, index);
    return -1;
  }
  // Copied byte by byte, so the caller's buffer needs the room of a pointer but no particular
  // type.
  const auto putPtr = [out](const void *p) { std::memcpy(out, &p, sizeof p); };
  switch (index) {
    case 1: *static_cast<uint8_t *>(out) = (me->flags & DVB_PAT_READY) ? me->version : 0xFF; return 0;
    case 2: std::memcpy(out, &me->crc, sizeof me->crc); return 0;
    case 3: putPtr(me->sdt); return 0;
    case 4: putPtr(me->ts); return 0;
    case 5: putPtr(me->cat); return 0;
    case 8: std::memcpy(out, &me->numPMTs, sizeof me->numPMTs); return 0;
    case 9: {
      int32_t i = 0;
      // The buffer works both ways: it holds the list position on entry and the PMT pointer on
      // return, so it must be large enough for a pointer. Position 2 returns the third PMT, and a
      // position outside the list returns null.
      std::memcpy(&i, out, sizeof i);
      putPtr(i >= 0 && i < me->numPMTs ? me->pmts[i] : nullptr);
      return 0;
    }
    case 12: {
      const int32_t again = (me->flags & DVB_PAT_RECEIVE_AGAIN) ? 1 : 0;
      std::memcpy(out, &again, sizeof again);
      return 0;
    }
    default:
      DVBC_BREAKPOINT("%s[DvbPatManager_getProperty] unknown index=%d\n", kTag, index);
      return -1;
  }
}

extern "C" int DvbPatManager_setProperty(DvbPatManager *me, int index, uintptr_t value) {
  if (!me || index != 1) {
    DVBC_BREAKPOINT("%s[DvbPatManager_setProperty] unknown index=%d\n", kTag, index);
    return -1;
  }
  // Only the low 8 bits are kept, so 0x105 is stored as 0x05. Property 1 still reads as 0xFF until
  // the PAT is ready.
  me->version = static_cast<uint8_t>(value);
  return 0;
}

// ---- Sections ----

extern "C" int DvbPatManager_parse(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DvbPatManager *>(owner);
  DvbPatSection sec{};
  // A section that cannot be read changes nothing. The filter stays in state 6 and keeps waiting
  // until its timeout.
  if (!me || DvbPatSection_read(section, length, 1, &sec) != 0) return -1;
  DvbSiManager *si = me->si;
  me->flags &= ~DVB_PAT_PSI_REPORTED;
  const int32_t mode = searchMode(si);
  // Only a search may change the TS id; otherwise the stored one stays as it is.
  if (mode != 0) {
    bool patKeeps = false;
    const uint16_t id = decideTsId(me, sec, true, patKeeps);
    applyTsId(me, id, patKeeps);
  }
  int32_t simple = 0;
  uint16_t wantedService = 0, wantedPmtPid = 0;
  if (mode == 5 || mode == 6) {
    simple = dvbtables_intProperty(si, 550);
    if (simple == 1) wantedService = siU16(si, 551);
    if (simple == 2) wantedPmtPid = siU16(si, 552);
  }
  const bool hidden = dvbtables_intProperty(si, 548) == 3;
  uint16_t boot[3] = {0, 0, 0};
  if (hidden) bootChannel(boot);
  uint16_t loaderService = 0;
  if (mode == 7) {
    void *loader = siPointer(si, 604);
    loaderService = loader && nb().loaderServiceId ? nb().loaderServiceId(loader) : 0;
  }
  for (int i = 0; i < sec.entries; ++i) {
    uint16_t program = 0, pid = 0;
    DvbPatSection_entry(&sec, i, &program, &pid);
    // Program number 0 names the network PID, not a service, so it gets no PMT.
    if (program == 0) {
      DVBC_LOG("%s[PAT] network PID 0x%x\n", kTag, pid);
      continue;
    }
    // With a known program number or PMT PID, the other entries get no PMT, and property 551
    // receives the program that matched. With a stream PID the program cannot be told yet, so all
    // stay in and 551 holds the last one listed until evaluateVod() finds the right one.
    if ((mode == 5 || mode == 6) && (simple == 1 || simple == 2)) {
      if (simple == 1 && program != wantedService) continue;
      if (simple == 2 && pid != wantedPmtPid) continue;
      siSet(si, 551, program);
    } else if ((mode == 5 || mode == 6) && simple == 3) {
      siSet(si, 551, program);
    }
    // The restriction to the boot service applies only if one is set; an id of 0 lets all programs
    // through.
    if (hidden && boot[2] != 0 && program != boot[2]) continue;
    if (mode == 7 && program != loaderService) continue;
    if (DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(me, program)) {
      SDTService *service = DvbSdtManager_getService(me->sdt, 0xFFFF, 0xFFFF, program);
      // The PMT object is reused with its contents cleared, and removing the stale mark saves it
      // from deleteStalePmts().
      DvbPmtManager_clear(pmt, 1, 1);
      DvbPmtManager_setProperty(pmt, 22, 0);
      // A program that moved to another PMT PID is received on its new one.
      if (pmt->pmt_pid != pid) DvbPmtManager_setProperty(pmt, 12, pid);
      // Property 75 is the service's PMT, as DvbPatManager_updatePmt() shows. It is cleared
      // because the PMT is empty again.
      if (service) SDTService_setProperty(service, 75, 0, 0);
    } else {
      DvbPatManager_obtainPMT(me, me->transport_stream_id, program, pid);
    }
  }
  me->version = sec.version;
  me->crc = sec.crc;
  DvbPatSection_checkCrc(&sec);
  me->flags |= DVB_PAT_READY;
  // Only a running filter moves on to state 7. If the manager was stopped or put into another
  // state in the meantime, that state is left alone.
  if (me->filter_status == 6) me->filter_status = 7;
  return 0;
}

extern "C" int DvbPatManager_parseUpdate(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DvbPatManager *>(owner);
  DvbPatSection sec{};
  if (!me || DvbPatSection_read(section, length, 1, &sec) != 0) return -1;
  for (int i = 0; i < sec.entries; ++i) {
    uint16_t program = 0, pid = 0;
    DvbPatSection_entry(&sec, i, &program, &pid);
    if (program == 0) continue;
    DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(me, program);
    // An update only completes programs already listed whose PMT PID is the placeholder 0x1FFF.
    // New programs and those with another PID are passed over.
    if (!pmt || pmt->pmt_pid != kUnknownPid) continue;
    if (DvbPmtManager *pending = DvbPatManager_obtainPMT1(me, me->transport_stream_id, program, pid))
      DvbPmtManager_proc(pending, 1032, 4, 0);
  }
  DvbPatSection_checkCrc(&sec);
  if (me->update_filter_status == 6) me->update_filter_status = 7;
  // The result is used only to log the PMT list; the next step of the update comes from the tick.
  if (DvbPatManager_checkIsNeedReceivePAT(me))
    for (int32_t i = 0; i < me->numPMTs; ++i)
      DVBC_LOG("%s[PAT] pmt %d: program 0x%x PID 0x%x\n", kTag, i, me->pmts[i]->program_number, me->pmts[i]->pmt_pid);
  return 0;
}

extern "C" int DvbPatManager_parse1(DvbPatManager *me, const uint8_t *section, int length) {
  DvbPatSection sec{};
  if (!me || DvbPatSection_read(section, length, 0, &sec) != 0) return -1;
  bool patKeeps = false;
  const uint16_t id = decideTsId(me, sec, false, patKeeps);
  applyTsId(me, id, patKeeps);
  for (int i = 0; i < sec.entries; ++i) {
    uint16_t program = 0, pid = 0;
    DvbPatSection_entry(&sec, i, &program, &pid);
    // All programs get a PMT here, without the choice by search mode that the filter callback
    // makes, and an existing PMT keeps its contents and PID.
    if (program != 0) DvbPatManager_obtainPMT(me, me->transport_stream_id, program, pid);
  }
  me->version = sec.version;
  me->crc = sec.crc;
  DvbPatSection_checkCrc(&sec);
  me->flags |= DVB_PAT_READY;
  me->filter_status |= 1;
  DVBC_LOG("%s\n[PAT] parsed\n", kTag);
  return 0;
}

// Returns 1 if the stored PMTs are incomplete: none at all, one with PID 0 or above 0x1FFE, or
// fewer PMTs than services. PID 0x1FFE still passes while 0x1FFF does not, and three PMTs for five
// services also ask for a new PAT.
extern "C" int DvbPatManager_checkIsNeedReceivePAT(DvbPatManager *me) {
  if (!me) return 0;
  if (me->numPMTs == 0) {
    DVBC_LOG("DvbPatManager_checkIsNeedReceivePAT NO pmts found|! \n");
    return 1;
  }
  for (int32_t i = 0; i < me->numPMTs; ++i)
    if (me->pmts[i]->pmt_pid == 0 || me->pmts[i]->pmt_pid > 0x1FFE) return 1;
  const int services = DvbSdtManager_getServiceCount(me->sdt, 1);
  if (me->numPMTs < services) {
    DVBC_LOG("DvbPatManager_checkIsNeedReceivePAT more service than pmts|!numSerivce=%d numPmts=%d \n", services,
             me->numPMTs);
    return 1;
  }
  return 0;
}

// On 1 the main list has taken over the pending PMT and the old one is deleted; on 0 the caller
// still owns it.
extern "C" int DvbPatManager_updatePmt(DvbPatManager *me, DvbPmtManager *pending) {
  if (!me || !pending) return 0;
  for (int32_t i = 0; i < me->numPMTs; ++i) {
    if (me->pmts[i]->program_number != pending->program_number) continue;
    DvbPmtManager_delete(me->pmts[i]);
    me->pmts[i] = pending;
    SDTService *service = DvbSdtManager_getService(me->sdt, 0xFFFF, 0xFFFF, pending->program_number);
    if (!service) DVBC_LOG("%s[DvbPatManager_updatePmt]service==NULL!!!\n", kTag);
    // The service is pointed at the new PMT because the one it may still refer to was just
    // deleted.
    SDTService_setProperty(service, 75, reinterpret_cast<uintptr_t>(pending), 0);
    return 1;
  }
  return 0;
}

// Each table holds the result back only if its check is switched on and it has not answered. An
// SDT timeout also counts as an answer, since only status 0 means waiting, so a TS without an SDT
// cannot block the search.
extern "C" int DvbPatManager_isAllTablesReady(DvbPatManager *me) {
  if (!me) return 0;
  DvbSiManager *si = me->si;
  void *nit = siPointer(si, 501);
  if (nit && nb().nitIsPsiCheckNit && nb().nitIsPsiCheckNit(nit) && nitStatus(si) == 0) return 0;
  int32_t on = 0;
  if (DvbSdtManager_getProperty(me->sdt, 1, &on) == 0 && on && DvbSdtManager_getStatus(me->sdt) == 0) return 0;
  on = 0;
  if (DvbSdtManager_getProperty(me->sdt, 2, &on) == 0 && on && DvbSdtManager_getOtherStatus(me->sdt) == 0) return 0;
  void *bat = siPointer(si, 508);
  // With the BAT check on, a missing readiness function counts as not ready.
  if (bat && nb().batCheckOn && nb().batCheckOn(bat) && !(parts().batIsReady && parts().batIsReady(bat))) return 0;
  return 1;
}

extern "C" int DvbPatManager_procPMTs(DvbPatManager *me) {
  if (me && (me->flags & DVB_PAT_READY)) tickAll(me->pmts, me->numPMTs);
  return 0;
}

extern "C" int DvbPatManager_procUpdate(DvbPatManager *me, int code, uintptr_t p1, uintptr_t) {
  if (!me) return 0;
  DvbSiManager *si = me->si;
  switch (code) {
    case 1009:
    case 1118: {
      // An update filter already running is left to finish, so a repeated request does not add a
      // second one.
      if (me->update_filter_index > 0) return 0;
      const int64_t now = dvbsi_nowMs();
      if (searchMode(si) != 0) {
        me->update_filter_time = now;
        DVBC_LOG("%s[PAT] searching, no update PAT\n", kTag);
        return 0;
      }
      const int need = DvbPatManager_checkIsNeedReceivePAT(me);
      if (need) me->flags |= DVB_PAT_RECEIVE_AGAIN;
      else me->flags &= ~DVB_PAT_RECEIVE_AGAIN;
      if (need == 1) {
        dvbtables_ioctl(si, 1118, 1);
        me->update_filter_status = 4;
        me->update_filter_time = now;
        DVBC_LOG("%s\n[PAT] need update receive pat!!!!!\n", kTag);
        // The tick does nothing while the manager is stopped, so the flag has to go or the filter
        // would not be added. For code 1009, DvbPatManager_proc() has already cleared it.
        if (code == 1118) me->flags &= ~DVB_PAT_STOPPED;
      } else if (code == 1009) {
        DVBC_LOG("%s\n[PAT] no need update receive pat num pmts=%d !!!!!\n", kTag, me->numPMTs);
      }
      return 0;
    }
    case 1011:
      removeUpdateFilter(me);
      me->update_filter_time = dvbsi_nowMs();
      me->update_filter_status = 1;
      // With p1 of 1 only the filter is stopped, and the pending PMTs survive together with the
      // flag that says an update is under way.
      if (p1 != 1) {
        deletePending(me, true);
        me->flags &= ~DVB_PAT_RECEIVE_AGAIN;
      }
      return 0;
    case 0: tickUpdate(me); return 0;
    default: return 0;
  }
}

extern "C" int DvbPatManager_proc(DvbPatManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (code) {
    case 0: tick(me); break;
    case 1:
      // With p1 of 2, p2 points to a shared deadline that each part may only lower: 5000 with a
      // filter_time of 4200 becomes 4200. With p1 of 3, filter_time is moved back by p2
      // milliseconds. Both are then passed on to the PMTs, SDT and CAT.
      if (p1 == 2 && p2 && me->filter_time > 0) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->filter_time < *deadline) *deadline = me->filter_time;
      } else if (p1 == 3 && me->filter_time > 0) {
        me->filter_time -= static_cast<uint32_t>(p2);
      }
      for (int32_t i = 0; i < me->numPMTs; ++i) DvbPmtManager_proc(me->pmts[i], code, p1, p2);
      DvbSdtManager_proc(me->sdt, code, p1, p2);
      DvbCatManager_proc(me->cat, code, p1, p2);
      break;
    case 1009:
      me->flags &= ~DVB_PAT_STOPPED;
      // A filter that is already running keeps its state and start time; otherwise a search begins
      // with state 4 and normal operation rests in state 1.
      if (me->filter_index <= 0) {
        me->filter_time = dvbsi_nowMs();
        me->filter_status = searchMode(me->si) != 0 ? 4 : 1;
      }
      DvbCatManager_proc(me->cat, code, p1, p2);
      DvbSdtManager_proc(me->sdt, code, p1, p2);
      DvbPatManager_procUpdate(me, code, p1, p2);
      break;
    case 1011:
      if (me->filter_index > 0) {
        removePatFilter(me);
        // The pause applies only if a filter was really removed.
        me->filter_time = dvbsi_nowMs() + kRetryMs;
      }
      me->filter_status = 1;
      // The full stop also halts the tick, clears the failure counters and reaches all parts.
      // DvbPatManager_reset() passes 1 to avoid this, because it has to keep the manager running.
      if (p1 != 1) {
        me->flags |= DVB_PAT_STOPPED;
        me->addFailCount = 0;
        me->expireCount = 0;
        for (int32_t i = 0; i < me->numPMTs; ++i) DvbPmtManager_proc(me->pmts[i], code, p1, p2);
        DvbSdtManager_proc(me->sdt, code, p1, p2);
        DvbCatManager_proc(me->cat, code, p1, p2);
        DvbPatManager_procUpdate(me, code, p1, p2);
      }
      break;
    case 1023: break;
    case 1032: {
      // The old state is handed out before it is replaced, so the caller can put it back later.
      if (p2) std::memcpy(reinterpret_cast<void *>(p2), &me->filter_status, sizeof me->filter_status);
      const int32_t status = static_cast<int32_t>(p1 & 0xFF);
      // A held filter belongs to the state being left, so it is removed first; asking for the
      // current state leaves it running.
      if (status != me->filter_status && me->filter_index > 0) {
        removePatFilter(me);
        me->filter_time = dvbsi_nowMs();
      }
      me->filter_status = status;
      break;
    }
    case 1118: DvbPatManager_procUpdate(me, code, p1, p2); break;
    default: break;
  }
  return 0;
}

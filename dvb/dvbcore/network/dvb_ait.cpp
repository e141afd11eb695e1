// The network layer of the DVB core (libdvbcore_network): the network's tables: the NIT
// manager with its section reading and deliveries, the BAT manager and its channels, the TDT
// and TOT managers and the AIT handles. It runs on the "dvb-si" loop under the dvbcore lock.
// It calls the stream layer and those below it only: what it needs of the layers above it (the
// SI manager's properties, local properties, SDT managers, search values and ioctls, the
// shell's filter change) comes through the host of the tables layer (dvb_tables_host.h).
//
// The AIT handle (see dvb_ait.h): creation and deletion, the filter commands of the DSM-CC
// manager, the section callback of the filter path and the application manager's table
// reader, the hand-over of the applications to the DSM-CC manager's list, and the state
// machine of the filter (idle, waiting, filtering, section received).
//
// Everything runs on the "dvb-si" loop under the dvbcore lock. The DSM-CC manager is reached
// through the parts seam; without it the applications stay with the handle.
//
// A section is checked before anything is kept: it must hold its header and CRC within the
// delivered bytes, carry a CRC other than 0 and a section_number within its cycle's tables
// (sized from the cycle's first section; a section beyond them is dropped, and the next cycle
// sizes the tables afresh). Loops are read through the bounded reader, cut at the CRC.
#include "dvb_ait.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "configure.h"
#include "dvb_ait_internal.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"

using dvbait::kTag;
using dvbait::Reader;

namespace {

// A section holds eight bytes up to and including last_section_number and ends in a four-byte CRC,
// so readSection accepts nothing shorter than 12 bytes.
constexpr int kHeader = 8, kCrc = 4;
// The pause after a refused add or a time-out, the delay that message 1011 puts before the next
// filter, and the wait for a section while no search runs. During a search the handle's own
// timeout replaces the last one.
constexpr int64_t kRetryMs = 2000, kTsChangeMs = 300, kOutsideSearchMs = 28000;
// A configured interval that comes out at 100 ms or less, such as 0 minutes, is replaced by 10
// seconds; one minute gives 60000 ms.
constexpr int64_t kPeriodFloorMs = 100, kPeriodFallbackMs = 10000, kMinuteMs = 60000;
constexpr int kAddFailuresAllowed = 4;
// Sent with code 1028 in place of a service id when a changed table holds no launchable
// application.
constexpr uint32_t kNoApp = 0xFFFFFFFF;

// Application types handed to the DSM-CC manager (1, DVB-J, stays with the handle).
constexpr uint16_t kListedTypes[] = {2, 8, 9, 10, 11, 12, 16, 17, 32, 33, 34, 35, 36};

// dvbsi_parts never returns null, but its entries may be empty, so each entry has to be tested
// before it is called.
const DvbSiPartsNeighbour &parts() { return *dvbsi_parts(); }
int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }
// For log lines only: the cast keeps the low bits of the address where pointers are wider than
// unsigned.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Callers only ask whether the value is 0 (no search). A missing SI manager counts as no search.
int32_t searchMode(DvbSiManager *si) {
  int32_t value = 0;
  if (si) dvbtables_getProperty(si, 515, &value);
  return value;
}

// The value starts as the fallback, so a missing manager or configuration yields the default
// without a separate branch.
int32_t configItem(DvbSiManager *si, int item, int32_t fallback) {
  int32_t value = fallback;
  if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), item, &value);
  return value;
}

void *dsmcc(const DvbAitManager *me) { return me->owner ? me->owner->dsmccManager : nullptr; }

void send(DvbAitManager *me, int code, uintptr_t value) {
  if (me->owner) dvbtables_ioctl(me->owner, code, value);
}

// Slot indexes start at 1, so 0 stands for no filter. Clearing the index here lets the callers run
// this in whatever state the handle is, since a second call finds nothing to remove.
void removeFilter(DvbAitManager *me) {
  if (me->filter_index > 0 && me->owner) DvbSiManager_removeFilter(me->owner, me->filter_index);
  me->filter_index = 0;
}

// Asks for table_id 0x74 sections on the handle's PID. The request can live on the stack because
// the filter table keeps a copy, but that copy holds the handle as owner, so the filter must be
// gone before the handle is freed. The caller stores the returned index.
int addFilter(DvbAitManager *me) {
  DvbFilterRequest r{};
  r.flags = 1;
  r.owner = me;
  r.callback = DvbAitManager_sectionCallback;
  r.pid = me->pid;
  r.tableId = 0x74;
  r.tableIdMask = 0xFF;
  r.match[0] = 0x74;
  r.mask[0] = 0xFF;
  r.bufferSize = 8192;
  const int index = me->owner ? DvbSiManager_addFilter(me->owner, &r) : 0;
  // 0 is a refusal as well as a negative value: the table answers 0 when the demultiplexer is
  // short of filters, and it is also the result without an SI manager.
  if (index <= 0) DVBC_LOG("%sERR!!!\n", kTag);
  return index;
}

// The pointers, the count and DVB_AIT_TABLES change together, so a set flag means that both arrays
// exist and hold section_count entries.
void freeTables(DvbAitManager *me) {
  DVBC_FREE(me->versions);
  DVBC_FREE(me->crcs);
  me->versions = nullptr;
  me->crcs = nullptr;
  me->section_count = 0;
  me->flags &= ~DVB_AIT_TABLES;
}

// The arrays start zeroed, and a CRC of 0 marks a section that has not arrived yet. That is why
// both section readers refuse a section whose own CRC is 0. When either allocation fails, neither
// array is kept.
bool makeTables(DvbAitManager *me, int count) {
  freeTables(me);
  me->versions = static_cast<uint8_t *>(DVBC_CALLOC(static_cast<size_t>(count), 1));
  me->crcs = static_cast<uint32_t *>(DVBC_CALLOC(static_cast<size_t>(count), sizeof(uint32_t)));
  if (!me->versions || !me->crcs) {
    DVBC_LOG("%sERR!!!\n", kTag);
    freeTables(me);
    return false;
  }
  me->section_count = count;
  me->flags |= DVB_AIT_TABLES;
  return true;
}

// A view of one section: bytes points into the caller's buffer and is valid only while that
// caller's call runs.
struct Section {
  const uint8_t *bytes;
  int total;  // 3 + section_length
  uint8_t version, number, last;
  uint32_t crc;
};

// The section's header fields when it holds its header and CRC inside the delivered bytes.
bool readSection(const uint8_t *s, int length, Section *out) {
  if (!s || length < kHeader + kCrc) return false;
  // section_length is 12 bits wide and counts the bytes after itself, hence the 3. For example,
  // bytes F0 15 give 0x015 = 21, a total of 24. The largest total, 4098, fits the 8192-byte buffer
  // the filter asks for.
  const int total = ((s[1] & 0x0F) << 8 | s[2]) + 3;
  if (total < kHeader + kCrc || total > length) return false;
  out->bytes = s;
  out->total = total;
  // version_number sits in bits 1 to 5: 0xC7 gives version 3.
  out->version = (s[5] >> 1) & 0x1F;
  out->number = s[6];
  out->last = s[7];
  // The CRC is located from the section's own length, not from the delivered count, which may be
  // larger.
  const uint8_t *c = s + total - kCrc;
  out->crc = static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 | c[2] << 8 | c[3];
  return true;
}

// A section_number the tables of the cycle cannot hold is dropped (a complete table starts a
// new cycle, whose tables this section sizes).
bool fitsCycle(DvbAitManager *me, const Section &s) {
  // Together with tables sized last + 1, this keeps the section number a valid index into versions
  // and crcs.
  if (s.number > s.last) {
    DVBC_LOG("%s[AIT] section_number %d above last_section_number %d: dropped\n", kTag, s.number, s.last);
    return false;
  }
  // A cycle sized for two sections takes numbers 0 and 1 and drops 2 while it is incomplete. After
  // completion the test is skipped, because such a section may belong to a larger table that
  // replaces this one.
  if ((me->flags & DVB_AIT_TABLES) && !(me->flags & DVB_AIT_COMPLETE) && s.number >= me->section_count) {
    DVBC_LOG("%s[AIT] section_number %d beyond the %d sections of this cycle: dropped\n", kTag, s.number,
             me->section_count);
    return false;
  }
  return true;
}

// The loop is passed by value, so reading it does not move the caller's reader. Results go to
// me->common, from which fixIds later fills the records; when several descriptors are valid, the
// last one wins.
void parseCommon(DvbAitManager *me, Reader loop) {
  while (loop.has(2)) {
    const uint8_t tag = static_cast<uint8_t>(loop.u8());
    bool cut = false;
    Reader d = loop.sub(loop.u8(), &cut);
    // A descriptor longer than the loop leaves no known start for the next one, so parsing ends
    // here.
    if (cut) break;
    // 0x02 is the transport protocol descriptor. The sub-reader has already consumed the others,
    // so skipping them lands on the next tag.
    if (tag != 0x02) continue;
    const uint16_t protocol = static_cast<uint16_t>(d.u16());
    const uint8_t label = static_cast<uint8_t>(d.u8());
    if (!d.ok()) continue;
    me->common.protocol_id = protocol;
    me->common.label = label;
    if (protocol == 1) {
      // The top bit says whether three explicit ids follow. After protocol 1 and its label, bytes
      // 7F 0B have the bit clear, so the ids stay those of the handle and the component tag is
      // 0x0B; with the bit set, six id bytes come before the tag.
      const uint8_t remote = (d.u8() & 0x80) ? 0x80 : 0;
      uint16_t onid = me->original_network_id, tsid = me->transport_stream_id, sid = me->service_id;
      if (remote) {
        onid = static_cast<uint16_t>(d.u16());
        tsid = static_cast<uint16_t>(d.u16());
        sid = static_cast<uint16_t>(d.u16());
      }
      const uint8_t componentTag = static_cast<uint8_t>(d.u8());
      // The ids and tag are stored only when the whole selector could be read, so a short one
      // cannot leave a mixture of old and new ids.
      if (d.ok()) {
        me->common.remote_connection = remote;
        me->common.original_network_id = onid;
        me->common.transport_stream_id = tsid;
        me->common.service_id = sid;
        me->common.component_tag = componentTag;
      }
    }
    DVBC_LOG("%s[AIT] common transport protocol: 0x%x/0x%x/0x%x/0x%x", kTag, me->common.original_network_id,
             me->common.transport_stream_id, me->common.service_id, me->common.component_tag);
  }
}

// Operator 14: the carousel of the common service's PMT names the component tag.
void correctCommonTag(DvbAitManager *me) {
  // Goes from the transport stream (property 502) to its PAT, then to the PMT of the service. If a
  // link is missing or the PMT names no carousel, the tag from the AIT stands.
  void *ts = nullptr;
  if (me->owner) dvbtables_getProperty(me->owner, 502, &ts);
  auto *pat = ts ? static_cast<DvbPatManager *>(DvbTSManager_getPat(static_cast<DvbTSManager *>(ts))) : nullptr;
  const uint16_t sid = me->common.service_id ? me->common.service_id : me->service_id;
  DvbPmtManager *pmt = pat ? DvbPatManager_getPmtByProgramNumber(pat, sid) : nullptr;
  uint8_t tag = 0;
  if (!pmt || !DvbPmtManager_getCarouselComponentTag(pmt, &tag)) return;
  if (tag != me->common.component_tag) {
    DVBC_LOG("%s[AIT]   component_tag(0x%x)  not matched pmts(0x%x)  !\n", kTag, me->common.component_tag, tag);
    me->common.component_tag = tag;
  }
}

// Steps shared by both paths: the version and CRC stored, the loops parsed into records and
// the table's completeness decided. `filterPath` adds the operator 14 correction, the common
// protocol_id in each record and the logs.
void storeAndParse(DvbAitManager *me, const Section &s, bool filterPath) {
  // There is no range check here: callers must have passed fitsCycle and made the tables. Storing
  // the non-zero CRC is what marks this section as received.
  me->versions[s.number] = s.version;
  me->crcs[s.number] = s.crc;
  // The type takes the place of the table id extension: bytes 00 02 give 2. submitApps later uses
  // it to decide whether the records leave the handle.
  me->application_type = static_cast<uint16_t>(s.bytes[3] << 8 | s.bytes[4]);
  if (filterPath)
    DVBC_LOG("%s[AIT] application_type=0x%x(1--DVB-J,2--DVB-HTML,8-Stock,9-PushMail,etc)\n", kTag,
             me->application_type);
  // The reader covers neither header nor CRC, so a 24-byte section leaves 12 bytes to parse.
  Reader body(s.bytes + kHeader, static_cast<size_t>(s.total - kHeader - kCrc));
  // The length is the low 12 bits. Taking the sub-reader also moves body past the common loop, so
  // the next two bytes read are the length of the application loop.
  parseCommon(me, body.sub(body.u16() & 0x0FFF));
  if (filterPath && me->owner && dvbtables_operatorCode(me->owner) == 14) correctCommonTag(me);
  Reader apps = body.sub(body.u16() & 0x0FFF);
  // Nine bytes is the fixed part of an entry: organisation id 4, application id 2, control code 1,
  // descriptor length 2.
  while (apps.has(9)) {
    const uint32_t organisation = apps.u32();
    const uint16_t applicationId = static_cast<uint16_t>(apps.u16());
    const uint8_t control = static_cast<uint8_t>(apps.u8());
    // The descriptors are split off before the record is made, so that a failed allocation skips
    // one application and the reader still stands at the next.
    Reader descriptors = apps.sub(apps.u16() & 0x0FFF);
    // Tag 0xFF with a null name turns off the lookup in obtainApp, so each entry of the loop gets
    // a new record. The ids given here are provisional until fixIds runs.
    DvbAitApp *app = DvbAitManager_obtainApp(me, me->original_network_id, me->transport_stream_id, me->service_id,
                                             0xFF, nullptr, 0);
    if (!app) continue;
    app->organisation_id = organisation;
    app->application_id = applicationId;
    app->application_control_code = control;
    app->application_type = me->application_type;
    if (filterPath) {
      app->protocol_id = me->common.protocol_id;
      DVBC_LOG("%s    [AIT] organization_id=0x%x app_id=0x%x control_code=0x%x app_type=0x%x \n", kTag, organisation,
               applicationId, control, me->application_type);
    }
    if (!descriptors.empty())
      AITApplication_parseDesc(app, descriptors.here(), static_cast<int>(descriptors.left()));
  }
  if (filterPath)
    DVBC_LOG("%s\n[AIT] total applications number : %d, application type : %d\n\n", kTag, me->app_count,
             me->application_type);
  me->flags |= DVB_AIT_PARSED;
  // The table is complete once every slot has a CRC. With two sections, receiving number 1 first
  // leaves slot 0 at 0 and the table open; number 0 then closes it.
  bool complete = me->section_count > 0;
  for (int i = 0; i < me->section_count && complete; ++i) complete = me->crcs[i] != 0;
  if (complete) {
    if (filterPath)
      DVBC_LOG("%s[AIT] completed (0x%x,0x%x,0x%x),PID=0x%x\n", kTag, me->original_network_id, me->transport_stream_id,
               me->service_id, me->pid);
    me->flags |= DVB_AIT_COMPLETE;
  }
}

// Drops the handle's records and sizes new tables for the coming version. The allocation can fail,
// so callers test DVB_AIT_TABLES afterwards. The time-out and add-failure counters restart too,
// through clearApps.
void startCycle(DvbAitManager *me, int count) {
  DvbAitManager_clearApps(me);
  makeTables(me, count);
  me->flags = (me->flags & ~(DVB_AIT_COMPLETE | DVB_AIT_CYCLE)) | DVB_AIT_RENEWED;
}

bool enhancedCheck(DvbAitManager *me) {
  void *d = dsmcc(me);
  if (!d) return false;
  // An absent entry counts as -1, no current application. The sign must be tested before the bit,
  // since -1 has every bit set and would pass the mask.
  const int flags = parts().dsmccCurrentAppFlags ? parts().dsmccCurrentAppFlags(d) : -1;
  if (flags >= 0 && (flags & DVB_AIT_APP_ENHANCED)) return true;
  int32_t enhanced = 0;
  // Property 654 is the second source, asked when the current application does not carry the
  // enhanced flag.
  if (parts().dsmccGetProperty) parts().dsmccGetProperty(d, 654, &enhanced);
  return enhanced != 0;
}

// What the DVB core hears of a table received with monitoring on.
void checkApplications(DvbAitManager *me, bool changed) {
  if (enhancedCheck(me)) {
    DVBC_LOG("%s[AIT]  Enhanced ait check ready! \n", kTag);
    // In enhanced mode only a launchable application is reported: 1028 with its service id after a
    // change, 8071 when the table is the same.
    uint16_t sid = 0;
    DvbAitApp *app = DvbAitManager_findLaunchableApp(me, dsmcc(me), &sid);
    if (app && changed) {
      char name[48];
      std::snprintf(name, sizeof name, "dvb://%x.%x.%x.%x/index.htm", app->original_network_id,
                    app->transport_stream_id, app->service_id, app->component_tag);
      // The carousel is reset before 1028 goes out, so the message is handled after the reset was
      // requested.
      if (parts().dsmccResetCarouselByName) parts().dsmccResetCarouselByName(dsmcc(me), name, 0);
      send(me, 1028, sid);
    } else if (app) {
      send(me, 8071, sid);
    } else {
      if (changed) send(me, 1028, kNoApp);
      DVBC_LOG("%s[AIT]  ait changed flag = %d , but the conditions not matched!! \n", kTag, changed ? 1 : 0);
    }
    return;
  }
  // Outside enhanced mode no launch conditions are checked: the first record's service id is
  // reported, or 0 for an empty table.
  const uint16_t sid = me->app_count > 0 ? me->apps[0]->service_id : 0;
  send(me, changed ? 1028 : 8071, sid);
  DVBC_LOG("%s[AIT]  common ait check ready! \n", kTag);
}

// The new records take the carousel side's flags and words of the old ones by application_id.
void mergeOld(DvbAitManager *me, DvbAitApp **old, int count) {
  for (int i = 0; i < count; ++i) {
    if (!old[i]) continue;
    for (int k = 0; k < me->app_count; ++k) {
      DvbAitApp *app = me->apps[k];
      if (app->application_id != old[i]->application_id) continue;
      // Only the carried bits come from the old record; the others keep what the new section said.
      app->flags = (app->flags & ~DVB_AIT_APP_CARRIED_FLAGS) | (old[i]->flags & DVB_AIT_APP_CARRIED_FLAGS);
      app->carouselWords[0] = old[i]->carouselWords[0];
      app->carouselWords[1] = old[i]->carouselWords[1];
    }
    DvbAitApp_release(old[i]);
    // The caller passes the same array to releaseOld next, so the entry is cleared to keep the
    // record from being released twice.
    old[i] = nullptr;
  }
}

// dsmccTakeAITApps hands over both the records and the array, so both are freed here.
void releaseOld(DvbAitApp **old, int count) {
  for (int i = 0; i < count; ++i) DvbAitApp_release(old[i]);
  DVBC_FREE(old);
}

bool listed(uint16_t type) {
  for (uint16_t t : kListedTypes)
    if (t == type) return true;
  return false;
}

// Settles where each application is carried. Without its own transport a record takes all the
// common values; with a local one it keeps its tag and takes the common ids; with a remote one it
// keeps its own ids and tag.
void fixIds(const DvbAitManager *me, DvbAitApp *app) {
  // Fills gaps from the handle. For a handle with ids (1, 2, 0x10), ids (0xFFFF, 0, 0x20) become
  // (1, 2, 0x20).
  const auto own = [&](uint16_t &onid, uint16_t &tsid, uint16_t &sid) {
    if (onid == 0 || onid == 0xFFFF) onid = me->original_network_id;
    if (tsid == 0) tsid = me->transport_stream_id;
    if (sid == 0) sid = me->service_id;
  };
  if (!(app->flags & DVB_AIT_APP_OWN_TRANSPORT)) {
    app->protocol_id = me->common.protocol_id;
    app->original_network_id = me->common.original_network_id;
    app->transport_stream_id = me->common.transport_stream_id;
    app->service_id = me->common.service_id;
    app->component_tag = me->common.component_tag;
    own(app->original_network_id, app->transport_stream_id, app->service_id);
    if (app->component_tag == 0) app->component_tag = me->component_tag;
  } else if (!app->remote_connection) {
    app->original_network_id = me->common.original_network_id;
    app->transport_stream_id = me->common.transport_stream_id;
    app->service_id = me->common.service_id;
    own(app->original_network_id, app->transport_stream_id, app->service_id);
    // The record's own tag comes first, then the common one, then the handle's; 0 means not given.
    if (app->component_tag == 0) app->component_tag = me->common.component_tag;
    if (app->component_tag == 0) app->component_tag = me->component_tag;
  }
  // This runs last and outside the branches, so it also applies to ids taken from the common
  // descriptor and to remote records.
  if (app->original_network_id == 0x613E) app->original_network_id = me->original_network_id;
}

// One step of the filter's state machine, run by message 0 and at the end of the section callback.
// next_time changes meaning with the state: the earliest time to add a filter while waiting, the
// start of the wait while filtering, and the base of the monitoring period while idle.
void tick(DvbAitManager *me) {
  const int64_t now = nowMs();
  switch (me->status) {
    case DVB_AIT_IDLE:
      // Monitoring rereads a complete table once the period is over and no search runs. With a
      // period of 1800000 ms and next_time 1000, the handle leaves idle after 1801000.
      if ((me->flags & DVB_AIT_COMPLETE) && searchMode(me->owner) == 0 && (me->flags & DVB_AIT_MONITORING) &&
          now > me->next_time + me->monitor_period) {
        me->status = DVB_AIT_WAITING;
        me->next_time = now;
        DVBC_LOG("%s[AIT] ait monitoring... tmnow=%d \n", kTag, static_cast<int>(now));
      }
      return;
    case DVB_AIT_WAITING: {
      // A next_time of 0 means no delay: a handle created during a search is in this state with 0
      // and asks for its filter on the first tick.
      if (me->next_time > 0 && now <= me->next_time) return;
      // A filter that is already live is adopted, and only its wait starts anew.
      if (me->filter_index > 0) {
        me->status = DVB_AIT_FILTERING;
        me->next_time = now;
        return;
      }
      const int index = addFilter(me);
      if (index <= 0) {
        // Refusals are retried every 2 seconds. If the first comes at 0, the fourth comes at about
        // 6 seconds and ends the attempts. The non-zero timeout_count then keeps getStatus from
        // answering that the table is still pending, and 1030 reports the failure.
        me->next_time = now + kRetryMs;
        if (++me->add_failures >= kAddFailuresAllowed) {
          me->timeout_count = 2;
          me->status = DVB_AIT_IDLE;
          send(me, 1030, me->service_id);
        }
        return;
      }
      me->filter_index = index;
      me->status = DVB_AIT_FILTERING;
      me->next_time = now;
      return;
    }
    case DVB_AIT_FILTERING: {
      // A search uses the configured time-out (10000 ms by default) and other times use 28000. A
      // filter started at 5000 outside a search gives up after 33000.
      const int64_t wait = searchMode(me->owner) != 0 ? me->timeout : kOutsideSearchMs;
      if (now <= me->next_time + wait) return;
      // The count is what getStatus reads to tell a table that timed out from one still expected.
      ++me->timeout_count;
      removeFilter(me);
      me->next_time = now + kRetryMs;
      send(me, 1030, me->service_id);
      me->status = DVB_AIT_IDLE;
      return;
    }
    case DVB_AIT_RECEIVED:
      // The filter has done its work once a section was taken. next_time becomes the start of the
      // next monitoring period.
      removeFilter(me);
      me->next_time = now;
      me->status = DVB_AIT_IDLE;
      return;
    default: return;
  }
}

// The PMT manager's entries.
void *pmtCreate(DvbSiManager *si, uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t tag, uint16_t pid) {
  return DvbAitManager_new(si, onid, tsid, sid, tag, pid);
}
void pmtDestroy(void *ait) { DvbAitManager_delete(static_cast<DvbAitManager *>(ait)); }
int pmtStatus(void *ait) { return DvbAitManager_getStatus(static_cast<DvbAitManager *>(ait)); }
int pmtProc(void *ait, int code, uintptr_t p1, uintptr_t p2) {
  return DvbAitManager_proc(static_cast<DvbAitManager *>(ait), code, p1, p2);
}
int pmtSetOnId(void *ait, uint16_t id) { return DvbAitManager_setOriginalNetworkId(static_cast<DvbAitManager *>(ait), id); }
int pmtSetTsId(void *ait, uint16_t id) { return DvbAitManager_setTransportStreamId(static_cast<DvbAitManager *>(ait), id); }
// Puts a saved application back as a record with its own transport. Restoring the same service,
// tag and name again updates the existing record, since obtainApp finds it.
int pmtRestore(void *ait, const DvbPmtRestoredApp *r) {
  auto *me = static_cast<DvbAitManager *>(ait);
  if (!me || !r) return -1;
  DvbAitApp *app = DvbAitManager_obtainApp(me, r->originalNetworkId, r->transportStreamId, r->serviceId,
                                           r->componentTag, r->name, 1);
  if (!app) return -1;
  // The new strings are copied before the old ones are freed, so the order also holds if the input
  // points at the record's own texts.
  char *name = r->name ? DVBC_STRDUP(r->name) : nullptr;
  char *location = r->location ? DVBC_STRDUP(r->location) : nullptr;
  DVBC_FREE(app->name);
  DVBC_FREE(app->location);
  app->name = name;
  app->location = location;
  app->organisation_id = r->organisationId;
  app->application_id = r->applicationId;
  app->application_type = r->applicationType;
  app->protocol_id = r->protocolId;
  app->required_version = r->requiredVersion;
  // submitApps decides by the handle's type, so the type restored last governs all the handle's
  // records.
  me->application_type = r->applicationType;
  return 0;
}
int pmtSubmit(void *ait) { return DvbAitManager_submitApps(static_cast<DvbAitManager *>(ait)); }

// The entries are filled by position, so their order must follow the fields of DvbPmtAitEntries.
constexpr DvbPmtAitEntries kPmtEntries = {pmtCreate, pmtDestroy, pmtStatus, pmtProc,
                                          pmtSetOnId, pmtSetTsId, pmtRestore, pmtSubmit};

}  // namespace

extern "C" const DvbPmtAitEntries *dvbait_pmtEntries(void) { return &kPmtEntries; }

// Makes a handle without a filter; a later tick or FILTER_CMD_ADD requests one. Zeroed memory
// gives no records, no tables and a next_time of 0. The caller owns the result and ends it with
// DvbAitManager_delete; null means out of memory.
extern "C" DvbAitManager *DvbAitManager_new(DvbSiManager *si, uint16_t onid, uint16_t tsid, uint16_t sid,
                                            uint8_t componentTag, uint16_t pid) {
  auto *me = static_cast<DvbAitManager *>(DVBC_CALLOC(1, sizeof(DvbAitManager)));
  if (!me) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  me->owner = si;
  me->original_network_id = onid;
  me->transport_stream_id = tsid;
  me->service_id = sid;
  me->component_tag = componentTag;
  me->pid = pid;
  // The type before a section has been read. It is one of the listed types, so submitApps does not
  // hold records back on its account.
  me->application_type = 2;
  me->timeout = configItem(si, 68, 10000);
  // The configuration keeps the AIT interval in minutes.
  me->monitor_period = static_cast<int64_t>(configItem(si, 126, 30)) * kMinuteMs;
  if (me->monitor_period <= kPeriodFloorMs) me->monitor_period = kPeriodFallbackMs;
  DVBC_LOG("%s       [DvbAitManager_new] me=0x%x (0x%x,0x%x,0x%x,0x%x), tm_filter_timeout=%u\n", kTag, hex(me), onid,
           tsid, sid, componentTag, static_cast<unsigned>(me->timeout));
  // During a search the table is wanted at once, so the handle waits for a filter from the first
  // tick.
  if (searchMode(si) != 0) {
    me->status = DVB_AIT_WAITING;
    DVBC_LOG("%s[AIT] Current status is searching mode,default filter status is 0x04!\n", kTag);
  } else {
    me->status = DVB_AIT_IDLE;
    // Outside a search the handle counts as complete before it has received a table. getStatus
    // therefore answers 1, monitoring can start from idle, and the first section opens a new
    // cycle.
    me->flags |= DVB_AIT_COMPLETE;
  }
  return me;
}

// The filter goes first, so that no section is delivered to a handle being freed. The DSM-CC
// manager finds its copies by the handle's address, so they must be dropped while that address
// still belongs to this handle.
extern "C" void DvbAitManager_delete(DvbAitManager *me) {
  if (!me) return;
  removeFilter(me);
  if (dsmcc(me) && parts().dsmccRemoveAITApp) parts().dsmccRemoveAITApp(dsmcc(me), me);
  DvbAitManager_clearApps(me);
  DVBC_FREE(me->apps);
  freeTables(me);
  DVBC_LOG("%s[DvbAitManager_delete] me=0x%x\n", kTag, hex(me));
  DVBC_FREE(me);
}

// The answer is 0 in every case; the outcome shows in filter_index, status and flags.
extern "C" int DvbAitManager_controlFilter(DvbAitManager *me, int command, int value, int monitoring) {
  if (!me) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return 0;
  }
  switch (command) {
    case FILTER_CMD_ADD: {
      // A live filter is left as it is, and the monitoring argument then has no effect.
      if (me->filter_index > 0) return 0;
      me->filter_index = addFilter(me);
      // After a refused add the handle still goes to filtering with index 0, and the time-out in
      // tick ends the wait.
      if (me->filter_index < 0) me->filter_index = 0;
      me->flags = (me->flags & ~(DVB_AIT_MONITORING | DVB_AIT_COMMANDED)) | (monitoring ? DVB_AIT_MONITORING : 0);
      me->status = DVB_AIT_FILTERING;
      me->next_time = nowMs();
      DVBC_LOG("%s[FILTER_CMD_ADD] index(0x%x)  pid=0x%x table_id:0x%x tmnow=%u \n", kTag, me->filter_index, me->pid,
               0x74, static_cast<unsigned>(me->next_time));
      return 0;
    }
    case FILTER_CMD_REMOVE:
      // Without a filter the command changes nothing, not even the monitoring flag or the status.
      if (me->filter_index <= 0) return 0;
      DVBC_LOG("%s[FILTER_CMD_REMOVE] index(0x%x)  removed! \n", kTag, me->filter_index);
      removeFilter(me);
      me->flags &= ~(DVB_AIT_MONITORING | DVB_AIT_COMMANDED);
      me->status = DVB_AIT_IDLE;
      return 0;
    case FILTER_CMD_CHANGE: {
      if (!(me->flags & DVB_AIT_MONITORING) || me->filter_index <= 0) return 0;
      // This points at the request stored in the filter table, so the edits below change the
      // table's entry as well as what is passed to the device.
      DvbFilterRequest *r = DvbSiManager_getFilterInfo(me->owner, me->filter_index);
      if (!r) return 0;
      r->pid = me->pid;
      r->owner = me;
      r->callback = DvbAitManager_sectionCallback;
      r->tableId = 0x74;
      r->tableIdMask = 0xFF;
      r->tableIdExtension = 0xFFFF;
      r->extensionMask = 0xFFFF;
      r->bufferSize = 8192;
      r->flags |= 1;
      // Only the low eight bits of value count: 0x105 puts 0x05 into match and negate, under a
      // full mask.
      r->match[3] = static_cast<uint8_t>(value);
      r->mask[3] = 0xFF;
      r->negate[3] = static_cast<uint8_t>(value);
      // The filter change works on the device's handle, not on the table's slot index, so the
      // index is translated first.
      const int handle = DvbSiManager_getFilterHandle(me->owner, me->filter_index);
      const int result = dvbtables_changeFilter(static_cast<uintptr_t>(handle), r);
      if (result != 0) DVBC_LOG("%sERR!!!\n", kTag);
      DVBC_LOG("%s[FILTER_CMD_CHANGE] index(0x%x) wParam 0x%x  ret 0x%x \n", kTag, me->filter_index, value, result);
      return 0;
    }
    default:
      DVBC_BREAKPOINT("%sUnknown command %d \n", kTag, command);
      return 0;
  }
}

// Entry for sections from the handle's own filter. It compares the section with the stored one,
// opens a new cycle if the last table was complete, parses, reports under monitoring, hands the
// records on and lets tick remove the filter. A rejected section answers -1.
extern "C" int DvbAitManager_sectionCallback(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DvbAitManager *>(owner);
  if (!me || !section || length < 1) return -1;
  if (section[0] != 0x74) {
    DVBC_LOG("%s[AIT] table_id = %d Error section !!! \n", kTag, section[0]);
    return -1;
  }
  Section s{};
  if (!readSection(section, length, &s) || s.crc == 0 || !fitsCycle(me, s)) return -1;
  // The first section sizes the tables: last_section_number 1 gives two slots.
  if (!(me->flags & DVB_AIT_TABLES) && !makeTables(me, s.last + 1)) return -1;
  me->last_byte5 = section[5];
  bool changed = false;
  // The comparison must come before startCycle, which wipes the stored versions and CRCs. An empty
  // slot is not a change, as there is nothing to compare with. A difference in either the version
  // or the CRC is enough.
  if ((me->flags & DVB_AIT_MONITORING) && s.number < me->section_count && me->crcs[s.number] != 0 &&
      (me->versions[s.number] != s.version || me->crcs[s.number] != s.crc)) {
    changed = true;
    DVBC_LOG("%s[AIT] version changed(0x%x -> 0x%x)  !!! \n", kTag, me->versions[s.number], s.version);
  }
  DvbAitApp **old = nullptr;
  int oldCount = 0;
  if (me->flags & DVB_AIT_COMPLETE) {
    // The old records are taken out rather than removed, because mergeOld still needs their
    // carousel state. This has to precede submitApps, which adds the new records under the same
    // handle.
    if (dsmcc(me) && parts().dsmccTakeAITApps) oldCount = parts().dsmccTakeAITApps(dsmcc(me), me, &old);
    if (oldCount < 0 || !old) oldCount = 0;
    startCycle(me, s.last + 1);
    if (!(me->flags & DVB_AIT_TABLES)) {
      // The old records have already left the DSM-CC manager's list, so they must be released here
      // or they would leak.
      releaseOld(old, oldCount);
      return -1;
    }
  }
  storeAndParse(me, s, true);
  if (me->status == DVB_AIT_FILTERING) {
    me->status = DVB_AIT_RECEIVED;
    if (me->flags & DVB_AIT_MONITORING) {
      // Reporting and merging work on me->apps, so both must run before submitApps, which may hand
      // the records over and empty the array.
      checkApplications(me, changed);
      mergeOld(me, old, oldCount);
    }
    releaseOld(old, oldCount);
    // Cleared because the releaseOld after this block also runs on this path and must find nothing
    // left.
    old = nullptr;
    oldCount = 0;
    DvbAitManager_submitApps(me);
  }
  releaseOld(old, oldCount);
  DVBC_LOG("%s[AIT] parsed. about to remove filter within this fuction\n", kTag);
  // A handle in the received state has its filter removed by this tick at once, without waiting
  // for the next message 0.
  DvbAitManager_proc(me, 0, 0, 0);
  DVBC_LOG("%s[AIT] done removing filter within this fuction :) \n", kTag);
  return 0;
}

// Reads a section delivered by another route than the handle's filter. It shares the checks and
// the parsing with the callback, but does not merge old records or check for launchable
// applications. A section already held answers 0, a rejected one -1.
extern "C" int DvbAitManager_parseSection(DvbAitManager *me, const uint8_t *section, int length) {
  Section s{};
  if (!me || !readSection(section, length, &s) || s.crc == 0 || !fitsCycle(me, s)) return -1;
  if (!(me->flags & DVB_AIT_TABLES) && !makeTables(me, s.last + 1)) return -1;
  const bool inTables = s.number < me->section_count;
  // A stored section is replaced only when both version and CRC differ: against version 3 with CRC
  // A, version 4 with CRC B is taken and version 3 with CRC B is not.
  const bool taken = !inTables || me->crcs[s.number] == 0 ||
                     (me->versions[s.number] != s.version && me->crcs[s.number] != s.crc);
  if (!taken) {
    if (me->status == DVB_AIT_FILTERING) me->status = DVB_AIT_RECEIVED;
    return 0;
  }
  if (me->flags & DVB_AIT_COMPLETE) {
    // The old copies are dropped before the new records are submitted under the same handle, so
    // the list does not hold both versions.
    if (dsmcc(me) && parts().dsmccRemoveAITApp) parts().dsmccRemoveAITApp(dsmcc(me), me);
    startCycle(me, s.last + 1);
    if (!(me->flags & DVB_AIT_TABLES)) return -1;
    send(me, 1028, 0);
  }
  storeAndParse(me, s, false);
  me->status |= 1;
  DvbAitManager_submitApps(me);
  return 0;
}

// Finds or creates a record, which belongs to the handle until clearApps. The lookup needs a name
// and a tag other than 0xFF, and it ignores the network and stream ids. Null means no handle or no
// memory.
extern "C" DvbAitApp *DvbAitManager_obtainApp(DvbAitManager *me, uint16_t onid, uint16_t tsid, uint16_t sid,
                                              uint8_t componentTag, const char *name, int ownTransport) {
  if (!me) return nullptr;
  if (componentTag != 0xFF && name) {
    for (int i = 0; i < me->app_count; ++i) {
      DvbAitApp *a = me->apps[i];
      if (a->service_id == sid && a->component_tag == componentTag && a->name && strcasecmp(a->name, name) == 0)
        return a;
    }
  }
  if (me->app_count >= me->app_capacity) {
    auto *grown = static_cast<DvbAitApp **>(DVBC_REALLOC(me->apps, sizeof(DvbAitApp *) * (me->app_capacity + 4)));
    // A failed reallocation leaves the old block valid, so me->apps and its capacity change only
    // after this test. Capacity grows in steps of four: 0, 4, 8.
    if (!grown) {
      DVBC_LOG("%sERR!!!\n", kTag);
      return nullptr;
    }
    me->apps = grown;
    me->app_capacity += 4;
  }
  auto *app = static_cast<DvbAitApp *>(DVBC_CALLOC(1, sizeof(DvbAitApp)));
  if (!app) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  app->owner = me;
  app->original_network_id = onid;
  app->transport_stream_id = tsid;
  app->service_id = sid;
  app->component_tag = componentTag;
  app->flags = ownTransport ? DVB_AIT_APP_OWN_TRANSPORT : 0;
  me->apps[me->app_count++] = app;
  return app;
}

// Completes the ids and passes copies of the records to the DSM-CC manager. Types outside the
// list, such as 1, stay with the handle untouched.
extern "C" int DvbAitManager_submitApps(DvbAitManager *me) {
  if (!me || !listed(me->application_type)) return 0;
  // The ids must be final before the hand-over, because the list receives copies that later
  // changes to these records would not reach.
  for (int i = 0; i < me->app_count; ++i) fixIds(me, me->apps[i]);
  // Without the DSM-CC manager's list the records stay with the handle.
  if (!dsmcc(me) || !parts().dsmccAddAITApp) return 0;
  for (int i = 0; i < me->app_count; ++i) parts().dsmccAddAITApp(dsmcc(me), me->apps[i]);
  // The list has its own copies, so the handle's records are released. app_count is therefore 0
  // after a successful hand-over.
  DvbAitManager_clearApps(me);
  return 0;
}

// Empties the array but keeps its memory for the next table; DvbAitManager_delete frees it. The
// counters are cleared as well, which gives the filter a new set of attempts.
extern "C" void DvbAitManager_clearApps(DvbAitManager *me) {
  if (!me) return;
  for (int i = 0; i < me->app_count; ++i) DvbAitApp_release(me->apps[i]);
  me->app_count = 0;
  me->timeout_count = 0;
  me->add_failures = 0;
}

// Returns the first record that passes both the version and the addressing check. It remains the
// handle's property. Without a match, serviceId is left unwritten, so callers set it beforehand.
extern "C" DvbAitApp *DvbAitManager_findLaunchableApp(DvbAitManager *me, void *, uint16_t *serviceId) {
  if (!me) return nullptr;
  if (me->app_count > 1)
    DVBC_BREAKPOINT("%sWARNING!!!   More than one apps matched with current service|!!!! \n", kTag);
  for (int i = 0; i < me->app_count; ++i) {
    DvbAitApp *app = me->apps[i];
    uint32_t system = 0;
    if (DvbAitApp_checkIapVersion(app, DVB_AIT_SYSTEM_VERSION, &system) && DvbAitApp_checkAddressing(app)) {
      if (serviceId) *serviceId = app->service_id;
      return app;
    }
  }
  return nullptr;
}

// 1 means nothing more to wait for, 0 still pending, 2 given up after a time-out or refused
// filters. Completeness is tested first, so it outweighs an earlier time-out. For operator 3 a
// time-out also counts as finished.
extern "C" int DvbAitManager_getStatus(DvbAitManager *me) {
  if (!me) return 1;
  if (me->flags & DVB_AIT_COMPLETE) return 1;
  if (me->timeout_count == 0) return 0;
  return me->owner && dvbtables_operatorCode(me->owner) == 3 ? 1 : 2;
}

extern "C" int DvbAitManager_setOriginalNetworkId(DvbAitManager *me, uint16_t id) {
  if (!me) return id;
  me->original_network_id = id;
  // The copies in the DSM-CC manager's list carry the id too, so they are changed along with the
  // handle; 0 selects original_network_id, and 1 in the setter below selects transport_stream_id.
  if (dsmcc(me) && parts().dsmccSetAITAppId) parts().dsmccSetAITAppId(dsmcc(me), me, 0, id);
  return id;
}

extern "C" int DvbAitManager_setTransportStreamId(DvbAitManager *me, uint16_t id) {
  if (!me) return id;
  me->transport_stream_id = id;
  if (dsmcc(me) && parts().dsmccSetAITAppId) parts().dsmccSetAITAppId(dsmcc(me), me, 1, id);
  return id;
}

extern "C" void DvbAitManager_getIds(DvbAitManager *me, uint16_t out[4]) {
  if (!me || !out) return;
  out[0] = me->original_network_id;
  out[1] = me->transport_stream_id;
  out[2] = me->service_id;
  out[3] = me->component_tag;
}

extern "C" int DvbAitManager_proc(DvbAitManager *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (message) {
    case 0: tick(me); break;
    case 1:
      // p2 is the address of the caller's deadline, which is only ever lowered: with next_time
      // 7000, a deadline of 9000 becomes 7000 and one of 5000 stays. A next_time of 0 means no
      // time is set.
      if (p1 == 2 && p2 && me->next_time > 0) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->next_time < *deadline) *deadline = me->next_time;
      } else if (p1 == 3 && me->next_time > 0) {
        // Moves the handle's time back by p2 ms, so a running wait ends sooner: 10000 less 3000
        // gives 7000.
        me->next_time -= static_cast<int64_t>(p2);
      }
      break;
    case 1011:
      // Starts over: the old filter goes, the counters are cleared, and with p1 equal to 1 a new
      // filter is requested after 300 ms. Other values leave the handle idle.
      removeFilter(me);
      me->next_time = nowMs() + kTsChangeMs;
      me->timeout_count = 0;
      me->add_failures = 0;
      me->flags &= ~DVB_AIT_COMMANDED;
      me->status = p1 == 1 ? DVB_AIT_WAITING : DVB_AIT_IDLE;
      break;
    // Changes the handle's id alone; setOriginalNetworkId also updates the copies in the DSM-CC
    // manager's list.
    case 1023: me->original_network_id = static_cast<uint16_t>(p2); break;
    default: break;
  }
  return 0;
}

// The stream layer of the DVB core (libdvbcore_stream): one transport stream and its tree:
// the TS handle, the PAT and PMT managers with the PMT's carousels, properties and update, the
// CAT handle, the SDT manager with its parser, links, owners and service properties, and the
// TS lookup of the delivery records. It runs on the "dvb-si" loop under the dvbcore lock (the
// device's section callbacks too). It calls the tables, device, seams and base layers only:
// what it needs of the layers above it (the SI manager's properties, search values and
// ioctls, the PAT's ticks of the time tables, the core lock and the shell loop) comes through
// the host of the tables layer (dvb_tables_host.h), which the shell installs.
//
// The CAT handle (see dvb_cat.h): creation and deletion and the message handler with the
// state machine of the CAT filter, which runs only while a channel search runs.
#include "dvb_cat.h"

#include "configure.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int64_t kRetryMs = 2000;
constexpr int64_t kAgainMs = 300000;  // another attempt 5 minutes after the first time-out

int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }

int32_t searchMode(DvbSiManager *si) {
  int32_t value = 0;
  if (si) dvbtables_getProperty(si, 515, &value);
  return value;
}

void removeFilter(DvbCatManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

void tick(DvbCatManager *me) {
  const int64_t now = nowMs();
  switch (me->filter_status) {
    case 4: {
      if (me->filter_time > 0 && now < me->filter_time) return;
      DvbFilterRequest r{};
      r.flags = 1;  // a section filter: the device refuses a request without its kind
      r.owner = me;
      r.callback = DvbCatManager_parse;
      r.pid = 0x0001;
      r.tableId = 0x01;
      r.tableIdMask = 0xFF;
      r.bufferSize = 8192;
      const int index = DvbSiManager_addFilter(me->si, &r);
      if (index > 0) {
        me->filter_index = index;
        me->filter_time = now;
        me->filter_status = 6;
      } else {
        me->filter_time = now + kRetryMs;
      }
      return;
    }
    case 6:
      if (now <= me->filter_time + me->timeout) return;
      DVBC_LOG("%s[CAT proc] (ready=%d) filter %d for table_id=0x%x expired, time=%u\n", kTag,
               (me->flags & DVB_CAT_READY) ? 1 : 0, me->filter_index, 0x01, static_cast<unsigned>(now));
      removeFilter(me);
      me->filter_time = now + kAgainMs;
      ++me->expireCount;
      me->filter_status = me->expireCount >= 2 ? 2 : 4;
      return;
    case 7:
      DVBC_LOG("%s[CAT] flag_ready=%d, status=7: %d EMM PIDs\n", kTag, (me->flags & DVB_CAT_READY) ? 1 : 0,
               me->numEntries);
      removeFilter(me);
      me->filter_time = now;
      me->filter_status = 1;
      return;
    default:
      return;
  }
}

}  // namespace

extern "C" DvbCatManager *DvbCatManager_new(DvbSiManager *si, void *pat) {
  auto *me = static_cast<DvbCatManager *>(DVBC_CALLOC(1, sizeof(DvbCatManager)));
  if (!me) {
    DVBC_LOG("%s[DvbCatManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->si = si;
  me->pat = pat;
  me->version = 0xFF;
  me->filter_status = 4;
  int32_t timeout = 0;
  if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), 72, &timeout);
  me->timeout = timeout;
  return me;
}

extern "C" void DvbCatManager_delete(DvbCatManager *me) {
  if (!me) return;
  removeFilter(me);
  DvbCatManager_reset(me);
  DVBC_FREE(me);
}

extern "C" int DvbCatManager_proc(DvbCatManager *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (message) {
    case 0:
      if (searchMode(me->si) != 0) tick(me);
      break;
    case 1:
      if (p1 == 2 && p2 && me->filter_time > 0) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->filter_time < *deadline) *deadline = me->filter_time;
      } else if (p1 == 3 && me->filter_time > 0) {
        me->filter_time -= static_cast<uint32_t>(p2);
      }
      break;
    case 1009:
      if (me->filter_index <= 0) {
        me->filter_status = 4;
        me->filter_time = nowMs();
      }
      break;
    case 1011:
      removeFilter(me);
      me->filter_time = nowMs();
      if (p1 == 1) me->filter_status = 1;
      break;
    default:
      break;
  }
  return 0;
}

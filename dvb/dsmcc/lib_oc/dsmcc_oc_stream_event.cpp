// The stream-descriptor object (see dsmcc_stream_event.h): the 0x3D filter's state machine on
// the controller's tick, the collection of stream_event_descriptors and the events taking
// effect as message 1016.
#include "dsmcc_stream_event.h"

#include <algorithm>
#include <cstring>

#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace {

// Collects stream events from sections of one PID and announces each when its time of day comes.
// DSMCCStreamDescriptor_proc, called on every tick, moves the object between wanting a filter,
// filtering and resting, and has checkEvents compare the stored events with the broadcast clock.
// The filter calls parseSection, which skips repeated sections by their CRC, appends the events
// and may ask for the filter's removal by changing the state. The two growing arrays and the
// filter belong to the object and go with DSMCCStreamDescriptor_delete.
constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr uint8_t kTableStreamDescriptor = 0x3D;
constexpr uint8_t kTagStreamEvent = 26;
// Bytes before the first descriptor: table id, section length and the rest of the long section
// header.
constexpr int kDescriptorsStart = 8;
constexpr int kGrowBy = 4;

int64_t now() { return sdk_time_getMs(); }

// Reads n bytes, most significant first: 0x12 0x34 gives 0x1234. n must not exceed 4, or the
// leading bytes are shifted out.
uint32_t be(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Grows a heap array of `T` by kGrowBy zeroed entries when it is full; false when it cannot.
template <typename T>
bool makeRoom(T *&array, int32_t count, int32_t &capacity) {
  // The old array is released only after its copy exists, so on failure the caller keeps its
  // entries and capacity unchanged.
  if (count < capacity) return true;
  auto *grown = static_cast<T *>(DVBC_CALLOC(static_cast<size_t>(capacity + kGrowBy), sizeof(T)));
  if (!grown) return false;
  if (array) std::memcpy(grown, array, sizeof(T) * static_cast<size_t>(count));
  DVBC_FREE(array);
  array = grown;
  capacity += kGrowBy;
  return true;
}

// A filter number above 0 means one is installed. Setting it to 0 makes a second call harmless.
void removeFilter(DSMCCStreamDescriptor *me) {
  if (me->filter > 0 && me->siManager) DvbSiManager_removeFilter(me->siManager, me->filter);
  me->filter = 0;
}

// Returns 0 for a missing SI manager as well as for a refusal, so callers test for a number above
// 0 only.
int addFilter(DSMCCStreamDescriptor *me) {
  if (!me->siManager) return 0;
  DvbFilterRequest r{};
  r.flags = 1;
  // The engine hands this pointer back to the callback, so the filter has to be removed before the
  // object is freed.
  r.owner = me;
  r.callback = DSMCCStreamDescriptor_parseSection;
  r.pid = static_cast<uint16_t>(me->pid);
  r.tableId = kTableStreamDescriptor;
  r.tableIdMask = 0xFF;
  r.match[0] = kTableStreamDescriptor;
  r.mask[0] = 0xFF;
  r.bufferSize = DSMCC_SD_SECTION_SIZE;
  const int index = DvbSiManager_addFilter(me->siManager, &r);
  return index > 0 ? index : 0;
}

// Sections are broadcast repeatedly; a known CRC means the events of this one are already stored.
bool seen(const DSMCCStreamDescriptor *me, uint32_t crc) {
  return std::find(me->sectionCrcs, me->sectionCrcs + me->numSections, crc) != me->sectionCrcs + me->numSections;
}

// The event's 1016 record handed to the DVB core.
void fire(DSMCCStreamDescriptor *me, const DSMCCStreamEventEntry &e, const OCStreamEvent *object, int index,
          const uint16_t ids[4]) {
  // The record lives on the stack and its name points into the event object, so both are lent for
  // the length of the call. An index outside the names leaves the name null.
  DSMCCStreamEventRecord record{};
  record.serviceId = me->ctrl ? me->ctrl->sid : 0;
  record.eventId = e.eventId;
  record.name = index >= 0 && index < object->numNames && object->eventNames ? object->eventNames[index] : nullptr;
  record.time = e.time;
  record.duration = static_cast<uint32_t>(object->duration);
  std::memcpy(record.ids, ids, sizeof record.ids);
  if (me->siManager) DvbSiManager_ioctl(me->siManager, DVB_MESSAGE_STREAM_EVENT, reinterpret_cast<uintptr_t>(&record));
  DVBC_LOG("%s[stream event] (time=%u) event_id=0x%x(service_id=0x%x) takes effect\n", kTag, e.time, e.eventId,
           record.serviceId);
}

// How long ago (ms, negative: ahead) a time of day was, on the 24-hour clock: the nearer of
// today's and the neighbouring day's moment, so that an event just after midnight is ahead of
// a time just before it.
int64_t sinceOnTheClock(int64_t day, uint32_t time) {
  // Both values lie within one day, so the difference is less than a day either way and one
  // correction is enough. At 1000 ms after midnight an event timed 2000 ms before midnight gives
  // first nearly a whole day ahead, then, with a day added, 3000 ms ago.
  int64_t d = (day - static_cast<int64_t>(time % DSMCC_SD_DAY_MS)) % DSMCC_SD_DAY_MS;
  if (d > DSMCC_SD_DAY_MS / 2) d -= DSMCC_SD_DAY_MS;
  if (d <= -DSMCC_SD_DAY_MS / 2) d += DSMCC_SD_DAY_MS;
  return d;
}

}  // namespace

// The object starts in the wanted state with time 0, so the first tick asks for a filter without
// waiting.
extern "C" DSMCCStreamDescriptor *DSMCCStreamDescriptor_new(DSMCCOCCtrl *ctrl, const DSMCCStreamDescriptorOpen *open) {
  auto *me = static_cast<DSMCCStreamDescriptor *>(DVBC_CALLOC(1, sizeof(DSMCCStreamDescriptor)));
  if (!me) {
    DVBC_LOG("%s[DSMCCStreamDescriptor_new] no memory\n", kTag);
    return nullptr;
  }
  me->ctrl = ctrl;
  me->state = DSMCC_SD_WANTED;
  if (open) {
    me->pid = open->pid;
    void *si = nullptr;
    // The manager's SI manager comes first; the controller's is used when the manager gives none.
    if (open->manager && DSMCCManager_getProperty(open->manager, DSMCC_MANAGER_PROP_SI_MANAGER, &si) == 0)
      me->siManager = static_cast<DvbSiManager *>(si);
  }
  if (!me->siManager && ctrl) me->siManager = ctrl->si_manager;
  return me;
}

extern "C" void DSMCCStreamDescriptor_delete(DSMCCStreamDescriptor *me) {
  if (!me) return;
  removeFilter(me);
  DVBC_FREE(me->sectionCrcs);
  DVBC_FREE(me->events);
  DVBC_FREE(me);
}

// The meaning of time depends on the state: when wanted it is the moment to wait for, while
// filtering or resting it is the moment that state began.
extern "C" int DSMCCStreamDescriptor_proc(DSMCCStreamDescriptor *me) {
  if (!me) return 0;
  const int64_t t = now();
  switch (me->state) {
    case DSMCC_SD_WANTED:
      if (t > static_cast<int64_t>(me->time)) {
        // The state changes even when the filter was refused; the filtering case notices the
        // missing filter and retries.
        me->filter = addFilter(me);
        DVBC_LOG("%s[DSMCCStreamDescriptor_proc] (tm=%u) added filter %d for PID=0x%x, table_id=0x%x\n", kTag,
                 static_cast<unsigned>(t), me->filter, me->pid, kTableStreamDescriptor);
        me->time = static_cast<uint64_t>(t);
        me->state = DSMCC_SD_FILTERING;
      }
      break;
    case DSMCC_SD_FILTERING:
      if (me->filter > 0 && t - static_cast<int64_t>(me->time) > DSMCC_SD_FILTER_LIFE_MS) {
        ++me->expiries;
        DVBC_LOG("%s[DSMCCStreamDescriptor_proc] filter %d for stream event expired!!! (%d events got)\n", kTag,
                 me->filter, me->numEvents);
        removeFilter(me);
        // Lies in the future, so the wanted state holds back until the pause has passed.
        me->time = static_cast<uint64_t>(t + DSMCC_SD_RETRY_MS);
        // After the last permitted expiry the state becomes DSMCC_SD_DONE, which has no case here,
        // so further ticks change nothing.
        if (me->expiries >= DSMCC_SD_MAX_EXPIRIES) {
          me->expiries = 0;
          me->state = DSMCC_SD_DONE;
        } else {
          me->state = DSMCC_SD_WANTED;
        }
      } else if (me->filter <= 0 && t - static_cast<int64_t>(me->time) >= DSMCC_SD_RETRY_MS) {
        // The SI engine refused the filter: asked for again, without counting an expiry.
        DVBC_LOG("%s[DSMCCStreamDescriptor_proc] no filter for PID=0x%x, asked for again\n", kTag, me->pid);
        me->time = static_cast<uint64_t>(t);
        me->state = DSMCC_SD_WANTED;
      } else {
        DSMCCStreamDescriptor_checkEvents(me);
      }
      break;
    // parseSection only sets this state; the removal happens here, outside the filter's own
    // callback.
    case DSMCC_SD_REMOVE:
      DVBC_LOG("%s[DSMCCStreamDescriptor_proc] (tm=%u) remove filter %d (%d events got)\n", kTag,
               static_cast<unsigned>(t), me->filter, me->numEvents);
      removeFilter(me);
      me->time = static_cast<uint64_t>(t);
      me->state = DSMCC_SD_RESTING;
      break;
    case DSMCC_SD_RESTING:
      // Events collected earlier still fall due while no filter is running.
      DSMCCStreamDescriptor_checkEvents(me);
      if (t - static_cast<int64_t>(me->time) > DSMCC_SD_REST_MS) {
        me->time = static_cast<uint64_t>(t);
        me->state = DSMCC_SD_WANTED;
      }
      break;
    default:
      break;
  }
  return 0;
}

// Returns -1 only for input it cannot read; a repeated, short or irregular section gives 0.
extern "C" int DSMCCStreamDescriptor_parseSection(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DSMCCStreamDescriptor *>(owner);
  if (!me || !section || length < 3) return -1;
  // The section as declared, never past what was delivered; the CRC is its last 4 bytes.
  const int total = std::min(static_cast<int>(be(section + 1, 2) & 0xFFF) + 3, length);
  // The smallest useful section has 8 header bytes and 4 CRC bytes, 12 in all.
  if (total >= kDescriptorsStart + 4) {
    const int crcAt = total - 4;
    const uint32_t crc = be(section + crcAt, 4);
    // If the CRC cannot be stored the section is not parsed either, so its next repetition is
    // tried afresh instead of adding events twice.
    if (!seen(me, crc) && makeRoom(me->sectionCrcs, me->numSections, me->sectionCapacity)) {
      me->sectionCrcs[me->numSections++] = crc;
      bool irregular = false;
      for (int at = kDescriptorsStart; at + 2 <= crcAt;) {
        const uint8_t tag = section[at];
        const int bodyLength = section[at + 1];
        const int body = at + 2;
        // A descriptor that claims bytes beyond the start of the CRC ends the parse; the events
        // before it are kept.
        if (body + bodyLength > crcAt) break;
        // Ten bytes are the least that hold the id at 0 and the time at 6 to 9. Longer bodies are
        // accepted and their remaining bytes passed over.
        if (tag == kTagStreamEvent && bodyLength >= 10) {
          if (!makeRoom(me->events, me->numEvents, me->eventCapacity)) break;
          DSMCCStreamEventEntry &e = me->events[me->numEvents++];
          e.eventId = static_cast<uint16_t>(be(section + body, 2));
          e.time = be(section + body + 6, 4);
          e.flags = 0;
        } else {
          irregular = true;
        }
        at = body + bodyLength;
      }
      if (irregular) {
        DVBC_LOG("%sirregular StreamEvent section\n", kTag);
        sdk_hexdump("StreamEvent section", section, total);
      }
    }
  }
  // A section in the filter's last seconds: the filter goes on the next tick.
  if (me->state == DSMCC_SD_FILTERING && now() - static_cast<int64_t>(me->time) > DSMCC_SD_FILTER_LIFE_MS - DSMCC_SD_LAST_MS)
    me->state = DSMCC_SD_REMOVE;
  return 0;
}

extern "C" int DSMCCStreamDescriptor_checkEvents(DSMCCStreamDescriptor *me) {
  if (!me || me->numEvents <= 0) return 0;
  uint16_t ids[4] = {0, 0, 0, 0};
  DSMCCOCCtrl_getIds(me->ctrl, ids);
  // Fetched once and then kept; 0 means the broadcast time is not known yet, and the events wait
  // untouched.
  if (me->timeBase == 0) me->timeBase = DvbTdtManager_getTimeBase();
  if (me->timeBase == 0) return -1;
  // The broadcast time of day: the base's day may run past midnight.
  int64_t day = (me->timeBase + now()) % DSMCC_SD_DAY_MS;
  // The remainder of a negative number is negative in C++, so it is lifted into the range of one
  // day.
  if (day < 0) day += DSMCC_SD_DAY_MS;
  for (int i = 0; i < me->numEvents; ++i) {
    DSMCCStreamEventEntry &e = me->events[i];
    if (e.flags & DSMCC_SD_EVENT_TAKEN) continue;
    const int64_t past = sinceOnTheClock(day, e.time);
    // An event found too long after its moment is used up without being announced.
    if (past > DSMCC_SD_LATE_MS) {
      e.flags |= DSMCC_SD_EVENT_TAKEN;
      continue;
    }
    // Still ahead, or due at this very millisecond: left for a later tick.
    if (past <= 0) continue;
    int index = -1;
    const OCStreamEvent *object =
        me->ctrl && me->ctrl->data ? DSMCCOCData_findEventByEventId(me->ctrl->data, e.eventId, &index) : nullptr;
    if (!object) {
      DVBC_LOG("[DVBCORE][stream event] DSMCCOCData_findEventByEventId return NULL!\n");
    } else {
      fire(me, e, object, index, ids);
    }
    // Marked even when no event object was found, so that each entry is tried once and the message
    // does not repeat every tick.
    e.flags |= DSMCC_SD_EVENT_TAKEN;
  }
  return 0;
}

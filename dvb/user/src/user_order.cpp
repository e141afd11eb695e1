// A user's reservations and their reminder engine (user_order.h).
#include "user_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compress_file.h"
#include "dvb_sdt_property.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbc_user_records.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvb_si_values.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "channel_list.h"
#include "sdk_module.h"
#include "service_validity.h"
#include "user_channel.h"
#include "sdk_print.h"
#include "user_list_file.h"
#include "sdk_text.h"

namespace {

// save writes this as the first byte, and read gives up with 0 when it finds another value, so a
// change to the order or size of the stored fields needs a new number here.
constexpr uint8_t kVersion = 27;
constexpr int kPageEventType = 256;
constexpr int kRemind = 8330;
constexpr int kRemindKey = 20005;
constexpr int kStartedKey = 20006;
constexpr int kStringToId = 45;
constexpr int kPlayManagerOpen = 19;
constexpr int kEitStore = 591;  // the SI manager's EPG store
constexpr int kEventById = 7;   // the EIT service's event of an id
constexpr int kShortText = 3;   // event texts
constexpr int kSynopsis = 18;
// Longest gap between two rounds of OrderList_checkIn, in milliseconds of sdk_time_getMs. The
// start times there are in seconds, hence the kRoundMs / 1000 where the two meet.
constexpr int64_t kRoundMs = 30000;
constexpr int64_t kTickMs = 1000;
constexpr uint32_t kMonitor = 1;
// Two frequencies up to this far apart, in either direction, count as the same one: a difference
// of 4096 matches, 4097 does not.
constexpr int64_t kSameFrequency = 4096;

// Seconds to add to a stored start to get the time that alarm_get_system_time is compared with.
// Reservations keep their start without it, so a comparison with the clock has to add it, while
// one with a broadcast event start must not.
int64_t zone() { return static_cast<int64_t>(static_cast<intptr_t>(dvbcore_getTimeZone())); }
// Widened to 64 bits before subtracting, since unsigned arithmetic would wrap: 100 and 200 differ
// by -100 here, not by a number near 2^32.
bool sameFrequency(uint32_t a, uint32_t b) { return std::llabs(static_cast<int64_t>(a) - b) <= kSameFrequency; }
int remindCount(const UserOrder *o) { return static_cast<int>((o->flags & ORDER_FLAG_REMIND_MASK) >> ORDER_FLAG_REMIND_SHIFT); }
// The counter shares the flags word and has room for 0 to 3; a larger n loses its upper bits.
// Clearing the field first keeps the excluded and event-based bits as they were.
void setRemindCount(UserOrder *o, int n) {
  o->flags = (o->flags & ~ORDER_FLAG_REMIND_MASK) | ((static_cast<uint32_t>(n) & 3u) << ORDER_FLAG_REMIND_SHIFT);
}
bool excluded(const UserOrder *o) { return (o->flags & ORDER_FLAG_EXCLUDED) != 0; }
bool eventBased(const UserOrder *o) { return (o->flags & ORDER_FLAG_EVENT_BASED) != 0; }
void setFlag(UserOrder *o, uint32_t f, bool on) { o->flags = on ? (o->flags | f) : (o->flags & ~f); }
// Low byte of the service id above the low byte of the event id: service 0x1234 with event 0x5678
// gives 0x3478. Reservations that differ just in the upper bytes share a key, so it cannot serve
// as a unique id. Must be redone whenever one of the two ids changes.
void computeKey(UserOrder *o) { o->key = static_cast<uint16_t>((o->serviceId << 8) | (o->eventId & 0xFF)); }

// The expanded start times (without the zone); the count, or -1.
int times(const UserOrder *o, int64_t *out) {
  // `out` needs room for seven times, one for each weekday bit. Bit 7 is masked away because it is
  // not a weekday.
  return SwitchStartTimeByWeekly(&o->start, o->duration, 0, static_cast<uint8_t>(o->week & 0x7F), out, zone());
}

// The first start with the zone added; false when there is none.
bool startOf(const UserOrder *o, int64_t *start) {
  int64_t t[7];
  // Covers both the -1 of a failed expansion and an expansion without a time; *start is left
  // untouched then.
  if (times(o, t) <= 0) return false;
  *start = t[0] + zone();
  return true;
}

// The SDT service of (service id, frequency) from the DVB module's search list, or null.
SDTService *serviceOf(uint16_t id, uint32_t frequency) {
  // One buffer serves both ways: the service id at offset 0 and the frequency at offset 4 go in,
  // and the service pointer comes back over them from offset 0. The memcpy calls avoid reading a
  // pointer through a byte array.
  uint8_t io[16] = {};
  std::memcpy(io, &id, sizeof id);
  std::memcpy(io + 4, &frequency, sizeof frequency);
  if (ModuleDvb_getValue(5, io) != 1) return nullptr;
  SDTService *s = nullptr;
  std::memcpy(&s, io, sizeof s);
  return s;
}

// The broadcast start (sdk_mktime of event property 24) of an event, 0 when it has none.
int64_t eventStart(EPGEvent *event) {
  // The result has no zone added, which is how the stored starts are kept, so the two can be
  // compared directly. Callers read 0 as "no start".
  SdkTm start{};
  if (!event || EPGEvent_getProperty(event, EPG_EVENT_PROP_START, &start) != 0) return 0;
  return sdk_mktime(&start);
}

// The SI manager's EPG store, or null.
DvbEitData *eitStore() {
  void *data = nullptr;
  if (DvbSiManager *si = dvbsi_siManager()) DvbSiManager_getProperty(si, kEitStore, &data);
  return static_cast<DvbEitData *>(data);
}

int32_t serviceType(SDTService *s) {
  int32_t type = 0;
  SDTService_getProperty(s, SERVICE_PROP_TYPE, &type);
  return type;
}

// program_name points either at inlineName or at a heap block this reservation owns, and this is
// what tells the two apart. Afterwards the name is the empty inline string, so calling it twice
// does no harm.
void freeName(UserOrder *o) {
  if (o->program_name && o->program_name != o->inlineName) DVBC_FREE(o->program_name);
  std::memset(o->inlineName, 0, sizeof o->inlineName);
  o->program_name = o->inlineName;
}

// The old name is released before the new one is copied, so `text` must not point into this
// reservation's own name. The text needs no terminator, as `length` alone decides what is copied.
// When the heap block cannot be had, the name stays empty.
void setName(UserOrder *o, const char *text, size_t length) {
  freeName(o);
  if (length >= ORDER_NAME_INLINE) {
    auto *own = static_cast<char *>(DVBC_MALLOC(length + 1));
    if (!own) return;
    o->program_name = own;
  }
  std::memcpy(o->program_name, text, length);
  o->program_name[length] = 0;
}

// A size-prefixed output buffer: cleared, then at most size - 1 bytes of text, cut on a UTF-8
// character boundary.
void copyOut(intptr_t *out, const char *text) {
  // The size sits in the first four bytes of the buffer that is about to be overwritten, so it has
  // to be read before the memset. A size of zero or less leaves the buffer alone.
  int32_t size = 0;
  std::memcpy(&size, out, sizeof size);
  auto *buffer = reinterpret_cast<char *>(out);
  if (size <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (!text) return;
  // With size 4 and the text "abé" (four bytes, é being C3 A9) n starts at 3. Byte 3 is A9, a
  // continuation byte, so n drops to 2; byte 2 is C3, which starts a character, so "ab" is copied.
  // Text that fits whole skips the step back.
  size_t n = strnlen(text, static_cast<size_t>(size - 1));
  if (n < std::strlen(text))
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;  // not inside a character
  std::memcpy(buffer, text, n);
}

bool digits(const char *s, int from, int count, int *out) { return UserTime_digits(s, from, count, out) == 1; }

// Bit 0 is day 0, so week 0x15 (bits 0, 2 and 4) becomes "0&2&4". All seven days take 7 digits, 6
// separators and the terminator, 14 bytes, which the caller's 16 hold. UserOrder_parseWeek reads
// this form back.
void weekString(uint8_t week, char *out, int size) {
  int n = 0;
  out[0] = 0;
  for (int d = 0; d < 7; ++d)
    if (week & (1u << d)) n += std::snprintf(out + n, static_cast<size_t>(size - n), n ? "&%d" : "%d", d);
}

// --- the list ---

void freeAt(OrderList *l, int index) {
  // The reservation leaves the array before it is released, so the list holds no dangling pointer.
  // Its successor slides into the same index: loops that delete either run from the end down or
  // stay on the index without advancing. `index` must be below count.
  UserOrder *o = l->orders[index];
  std::memmove(l->orders + index, l->orders + index + 1, sizeof(UserOrder *) * static_cast<size_t>(l->count - index - 1));
  l->orders[--l->count] = nullptr;
  UsrChunk *pool = o->pool ? o->pool : l->pool;
  if (pool) pool->free(pool, o, 0);
}

// Compares pointers, not contents, and a null reservation gives -1 without a search.
int indexOf(const OrderList *l, const UserOrder *o) {
  for (int i = 0; o && i < l->count; ++i)
    if (l->orders[i] == o) return i;
  return -1;
}

// The list owns the reservation from here on, hence the untrack from its pool. There is no bounds
// check, so the caller must have tested the capacity. Zeroing nextCheckMs makes the next
// OrderList_checkIn do a full round instead of waiting up to 30 s, in case the new reservation is
// already due.
void append(OrderList *l, UserOrder *o, UserOrder **out) {
  l->orders[l->count++] = o;
  o->owner = l;
  if (o->pool) o->pool->untrack(o->pool, o);
  l->nextCheckMs = 0;
  l->nextEventTime = 0;
  if (out) *out = o;
}

// Answers 1 when added, 0 for null or a start already past, -1 for a conflict or a start that
// cannot be expanded, -2 for an event whose service is unknown, -3 when full and -5 for a service
// type not accepted. Without a clock the answer is -2 for an event and -5 otherwise. The list
// takes the reservation over just on 1; otherwise it stays with the caller.
int add(OrderList *l, UserOrder *o, UserOrder **out) {
  if (!o) return 0;
  // An event reservation names its service by id alone, so frequency and type are taken from the
  // service found. This must come before the conflict test, which compares frequencies.
  if (eventBased(o)) {
    uint8_t io[16] = {};
    std::memcpy(io, &o->serviceId, sizeof o->serviceId);
    SDTService *s = nullptr;
    if (ModuleDvb_getValue(4, io) == 1) std::memcpy(&s, io, sizeof s);
    if (!s) return -2;
    SDTService_getProperty(s, SERVICE_PROP_FREQUENCY, &o->frequency);
    o->serviceType = static_cast<uint16_t>(serviceType(s));
  }
  const int conflict = OrderList_getConflictIndex(l, o);
  if (conflict == 0) {
    if (l->count >= ORDER_LIST_CAPACITY) {
      DVBC_LOG("[RAZEVA][ORDER]UserChannel.can not Ordered!!! max orders is %d\n", ORDER_LIST_CAPACITY);
      return -3;
    }
    if (!eventBased(o)) {
      if (SDTService *s = serviceOf(o->serviceId, o->frequency)) o->serviceType = static_cast<uint16_t>(serviceType(s));
      const int t = o->serviceType;
      // UserOrder_new starts the type at 0xFFFF, so a reservation whose service is not found and
      // whose type nobody set is refused here. Event reservations do not pass this test.
      if (t != 1 && t != 2 && t != 3 && t != 5 && t != 129) {
        DVBC_LOG("[RAZEVA][ORDER]UserChannel.unknown service_type %d!\n", t);
        return -5;
      }
    }
    append(l, o, out);
    return 1;
  }
  if (conflict == -2) {
    DVBC_LOG("[RAZEVA][ORDER]service is playing!!!!\n");
    return 0;
  }
  if (conflict == -3) {
    DVBC_LOG("[RAZEVA][ORDER]UserChannel.Conflict Error!!!!\n");
    return eventBased(o) ? -2 : -5;
  }
  return -1;
}

void fileName(const OrderList *l, char (&name)[32]) { userfile::name("dvb_order_", l->user, name); }

using userfile::get;
using userfile::put;

// Writes the fields in exactly the sequence that read and readOrder take them; the two sides must
// change together. The result is the number of reservations, so an empty list that was stored
// gives 0, just like a failure.
int save(OrderList *l) {
  char name[32];
  fileName(l, name);
  CompressFile *f = compress_file_open(name, "w", 1, 0);
  if (!f) return 0;
  put(f, kVersion, 1);
  put(f, static_cast<uint32_t>(l->keepTime), 4);
  put(f, static_cast<uint64_t>(l->conflictInterval), 4);
  put(f, static_cast<uint64_t>(l->advanceRemind), 4);
  put(f, static_cast<uint64_t>(l->count), 2);
  for (int i = 0; i < l->count; ++i) {
    const UserOrder *o = l->orders[i];
    // The callers that set a name from outside also stop at 2000 bytes. A missing or empty name is
    // stored as length 0 with no text record after it, and readOrder skips the text read in that
    // case.
    const size_t length = o->program_name ? std::min<size_t>(std::strlen(o->program_name), 2000) : 0;
    put(f, length, 2);
    if (length) compress_file_write(f, o->program_name, static_cast<int>(length));
    // The UserTime goes out as its raw bytes, so a change to that struct's layout changes the file
    // format too.
    compress_file_write(f, &o->start, sizeof o->start);
    put(f, o->frequency, 4);
    put(f, static_cast<uint64_t>(o->duration), 4);
    put(f, o->serviceId, 2);
    put(f, o->eventId, 2);
    put(f, o->serviceType, 2);
    put(f, o->week, 1);
    // Any state past waiting is stored as done, so after a reload the reservation is not reminded
    // a second time for the same occurrence, and a half-finished reminder is not resumed.
    put(f, o->status ? ORDER_STATUS_DONE : 0, 1);
    // The reminder counter shares this word and is deliberately masked out: it describes the
    // running session, and readOrder starts it at 0.
    put(f, o->flags & (ORDER_FLAG_EXCLUDED | ORDER_FLAG_EVENT_BASED), 1);
    put(f, static_cast<uint8_t>(o->rating), 1);
  }
  return compress_file_close(f) == 1 ? l->count : 0;
}

// One stored reservation; false when the file ends inside it (nothing is kept then).
bool readOrder(OrderList *l, CompressFile *f, bool keep) {
  // With `keep` false the fields are still consumed, because the file has no record index and the
  // next reservation begins where this one ends. A failed allocation skips one reservation the
  // same way and the reading goes on.
  uint64_t length = 0;
  if (!get(f, 2, &length)) return false;
  // A name is one record, so below a record's capacity; a longer stored length cannot be read.
  char text[COMPRESS_FILE_RECORD_CAPACITY];
  if (length >= sizeof text) return false;
  if (length > 0 && compress_file_read(f, text, static_cast<int>(length)) != static_cast<int>(length)) return false;
  UserTime start{};
  uint64_t frequency = 0, duration = 0, sid = 0, eid = 0, type = 0, week = 0, status = 0, flags = 0, rating = 0;
  // All fields are read before anything is allocated, so a file that ends in the middle leaves no
  // half-filled reservation to release.
  if (compress_file_read(f, &start, sizeof start) != sizeof start || !get(f, 4, &frequency) || !get(f, 4, &duration) ||
      !get(f, 2, &sid) || !get(f, 2, &eid) || !get(f, 2, &type) || !get(f, 1, &week) || !get(f, 1, &status) ||
      !get(f, 1, &flags) || !get(f, 1, &rating))
    return false;
  if (!keep) return true;
  auto *o = static_cast<UserOrder *>(UserOrder_new(nullptr, l->pool, 0, 0, 0));
  if (!o) return true;
  setName(o, text, static_cast<size_t>(length));
  o->start = start;
  o->frequency = static_cast<uint32_t>(frequency);
  o->duration = static_cast<int64_t>(static_cast<uint32_t>(duration));
  o->serviceId = static_cast<uint16_t>(sid);
  o->eventId = static_cast<uint16_t>(eid);
  o->serviceType = static_cast<uint16_t>(type);
  o->week = static_cast<uint8_t>(week & 0x7F);
  o->status = status ? ORDER_STATUS_DONE : ORDER_STATUS_WAITING;
  o->flags = static_cast<uint32_t>(flags) & (ORDER_FLAG_EXCLUDED | ORDER_FLAG_EVENT_BASED);
  o->rating = static_cast<int8_t>(rating);
  o->loaded = 1;
  // UserOrder_new worked out the key from its default ids; the stored ids have replaced them
  // since, so it has to be computed again.
  computeKey(o);
  o->owner = l;
  // Goes straight into the array, without the conflict and type tests of add. The caller has
  // checked the capacity through `keep`.
  l->orders[l->count++] = o;
  return true;
}

void freeAll(OrderList *l) {
  while (l->count > 0) freeAt(l, l->count - 1);
}

// Answers 1 when the header could be opened and its version fits, even if the reservations after
// it are cut short, and 0 otherwise. A reload for a user that is not active at all is handed to
// the user manager, which also gives 1.
int read(OrderList *l, intptr_t reload) {
  auto *user = static_cast<DvbUser *>(l->user);
  if (reload && user) {
    const int active = DvbUser_active(user);
    if (DvbUser_isCommon(user) && active == USER_ACTIVE_CURRENT && user != UserManager_getCurrentUser()) return 0;
    if (active == USER_ACTIVE_NONE) {
      UserManager_invokeCtrl(user->manager, USERMGR_INVOKE_USER_LOAD, reinterpret_cast<intptr_t>(user), 0, 0);
      return 1;
    }
  }
  // Emptied before the file is opened, so a reload with no file, or with another version, ends
  // with an empty list. Without `reload` the stored reservations are added behind the ones
  // present.
  if (reload) freeAll(l);
  char name[32];
  fileName(l, name);
  CompressFile *f = compress_file_open(name, "r", 1, 0);
  if (!f) return 0;
  uint64_t version = 0, keep = 0, interval = 0, remind = 0, n = 0;
  if (!get(f, 1, &version) || version != kVersion) {
    compress_file_close(f);
    return 0;
  }
  // The settings are taken over together or not at all: if one of the four header fields is
  // missing, the list keeps its present values. A break in the loop below keeps the reservations
  // read so far.
  if (get(f, 4, &keep) && get(f, 4, &interval) && get(f, 4, &remind) && get(f, 2, &n)) {
    l->keepTime = static_cast<int32_t>(static_cast<uint32_t>(keep));
    l->conflictInterval = static_cast<int64_t>(static_cast<uint32_t>(interval));
    l->advanceRemind = static_cast<int64_t>(static_cast<uint32_t>(remind));
    if (n > ORDER_LIST_CAPACITY)
      DVBC_LOG("[RAZEVA][ORDER]UserChannel.OrderList read %d reservations stored, the first %d kept\n", static_cast<int>(n),
               ORDER_LIST_CAPACITY);
    for (uint64_t i = 0; i < n; ++i)
      if (!readOrder(l, f, l->count < ORDER_LIST_CAPACITY)) break;
  }
  compress_file_close(f);
  return 1;
}

// With a null `array` this just counts, so a caller can ask for the size first. A non-null one
// must have room for all matches, at worst the list's count. Excluded reservations are left out
// whenever a `pick` is given.
int filter(OrderList *l, intptr_t array, bool (*pick)(const UserOrder *, int64_t now), int64_t now) {
  auto **out = reinterpret_cast<UserOrder **>(array);
  int n = 0;
  for (int i = 0; i < l->count; ++i)
    if (!excluded(l->orders[i]) || pick == nullptr)
      if (!pick || pick(l->orders[i], now)) {
        if (out) out[n] = l->orders[i];
        ++n;
      }
  return n;
}

// The start belongs to the running time and the end does not: start 1000 with duration 600 is
// playing from 1000 to 1599. A clock of 0 means the time is not known yet, so nothing plays.
bool playing(const UserOrder *o, int64_t now) {
  int64_t start = 0;
  return now != 0 && startOf(o, &start) && start <= now && now < start + o->duration;
}

// The "STANDBY" table's reservation notices: 10 a reservation's service starts, 11 it ended,
// 12 a reminder went out. Without the table nothing is told.
void standby(int slot, int value) {
  auto **table = static_cast<void **>(sdk_getModuleOps("STANDBY"));
  if (!table || !table[slot]) return;
  // The function in slot 12 takes no argument while the others take an int, so each is called
  // through its own type.
  if (slot == 12) reinterpret_cast<int (*)(void)>(table[slot])();
  else reinterpret_cast<int (*)(int)>(table[slot])(value);
}

// The page's text id of a reservation's key ("dvbcore" slot 45); 0, logged once, while no
// module keeps the texts.
uintptr_t keyTextId(int message, uint16_t key) {
  if (!dvbcore_lateSlotFilled(kStringToId)) {
    static bool logged = false;
    if (!logged) DVBC_LOG("[RAZEVA][ORDER]no page text store: notice %d not sent\n", message);
    logged = true;
    return 0;
  }
  // A 16-bit key has at most five digits, so eight bytes hold it with the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "%d", key);
  return reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[kStringToId])(static_cast<uintptr_t>(message),
                                                                         reinterpret_cast<uintptr_t>(text), 0, 0, 0, 0);
}

void keyNotice(int message, uint16_t key) {
  if (const uintptr_t id = keyTextId(message, key)) dvbcore_broadcastMessage(kPageEventType, message, id);
}

// Lowers every running counter, including the one checkIn has just set to 2. The new reservation
// therefore goes to 1 and stays in the reminder list, and it falls to 0 when the next reminder
// goes out. Must run once for each round that sent something.
void remindSent(OrderList *l, uint16_t key) {
  for (int i = 0; i < l->count; ++i)
    if (remindCount(l->orders[i]) > 0) setRemindCount(l->orders[i], remindCount(l->orders[i]) - 1);
  dvbcore_broadcastMessage(kPageEventType, kRemind, 0);
  const int op = DvbConfig_getOperator();
  if (op == 60 || op == 61) keyNotice(kRemindKey, key);
  standby(12, 0);
}

// Plays the reservation's service through the play manager's open ("dvbcore" slot 19), with its
// place in the list; while no play manager fills the slot it answers 0 (logged once).
void playService(OrderList *l, UserOrder *o, const char *line) {
  // The place handed over counts from 1, so the first reservation is 1 and one outside the list 0.
  // `line` is a printf format that must take the service id, the frequency and the name, in this
  // sequence; it is logged whether or not a play manager took the call.
  SDTService *s = serviceOf(o->serviceId, o->frequency);
  if (auto open = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[kPlayManagerOpen]))
    open(reinterpret_cast<uintptr_t>(s), 1, static_cast<uintptr_t>(indexOf(l, o) + 1), 0, 0, 0);
  DVBC_LOG(line, o->serviceId, o->frequency, o->program_name ? o->program_name : "");
}

ChannelList *channelsOf(const OrderList *l) {
  const auto *user = static_cast<const DvbUser *>(l->user);
  return user ? static_cast<ChannelList *>(user->channelList) : nullptr;
}

// Null when the list has no user, the user has no channel list, or that list gives no channel for
// the service id and frequency. Callers decide what each case means to them.
UserChannel *channelOf(const OrderList *l, const UserOrder *o) {
  ChannelList *channels = channelsOf(l);
  return channels ? reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(channels, CHANNELS_INVOKE_GETBY_SERVICE_ID_FREQ,
                                                                           o->serviceId, o->frequency, 0))
                  : nullptr;
}

}  // namespace

// Takes exactly "YYYYMMDD&hh:mm:ss". "20240229&08:05:00" gives year 124 (from 1900), month 1 (from
// 0), day 29, 8:05:00; the same text with 2023 is refused, as that February has 28 days. *out is
// written on success alone, so a refused text leaves the caller's value.
extern "C" int UserOrder_parseStart(const char *s, UserTime *out) {
  if (!s || !out || strnlen(s, 18) != 17) return 0;
  int year = 0, month = 0, day = 0, h = 0, m = 0, sec = 0;
  if (!digits(s, 0, 4, &year) || !digits(s, 4, 2, &month) || !digits(s, 6, 2, &day) || s[8] != '&' ||
      !digits(s, 9, 2, &h) || s[11] != ':' || !digits(s, 12, 2, &m) || s[14] != ':' || !digits(s, 15, 2, &sec))
    return 0;
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > UserTime_daysInMonth(year, month) || h > 23 || m > 59 ||
      sec > 59)
    return 0;
  *out = UserTime{static_cast<uint16_t>(year - 1900), static_cast<uint8_t>(month - 1), static_cast<uint8_t>(day),
                  static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(sec), 0};
  return 1;
}

// Takes eight characters, hours first: "01:30:05" gives 1 * 3600 + 30 * 60 + 5 = 5405 seconds.
// Minutes and seconds may exceed 59, so "00:90:00" is 5400. The test for negatives is needed
// because %2d also accepts a sign.
extern "C" int UserOrder_parseDuration(const char *s, int64_t *out) {
  if (!s || !out || strnlen(s, 9) != 8) return 0;
  char copy[9];
  std::memcpy(copy, s, 9);
  sdk_str_trim(copy);
  int h = 0, m = 0, sec = 0;
  if (std::sscanf(copy, "%2d:%2d:%2d", &h, &m, &sec) != 3 || h < 0 || m < 0 || sec < 0) return 0;
  *out = static_cast<int64_t>(h) * 3600 + m * 60 + sec;
  return 1;
}

// Reads every second character and does not look at the ones between. "1&3&7" sets bits 1, 3 and
// 0, as 7 is Sunday just like 0, which makes 0x0B. 8, 9 and non-digits are skipped; a text without
// a usable digit gives 0, a one-off reservation.
extern "C" int UserOrder_parseWeek(const char *s, uint8_t *week) {
  if (!s || !week) return 0;
  uint8_t bits = 0;
  const size_t length = strnlen(s, 64);
  for (size_t i = 0; i < length; i += 2) {
    if (s[i] < '0' || s[i] > '9') continue;
    const int d = s[i] - '0';
    if (d == 0 || d == 7) bits |= 1u;
    else if (d <= 6) bits = static_cast<uint8_t>(bits | (1u << d));
  }
  *week = bits;
  return 1;
}

namespace {

// The reservation of an EPG event of an SDT service: the service's ids, frequency and type, the
// event's name, start (as broadcast), duration, id and rating, and the event as a value.
void fromEvent(UserOrder *o, SDTService *service, EPGEvent *event) {
  // The service id is the third of the three ids. A property the service or event does not deliver
  // leaves what UserOrder_new set up, such as event id 0xFFFF for "no event".
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  o->serviceId = ids[2];
  SDTService_getProperty(service, SERVICE_PROP_FREQUENCY, &o->frequency);
  o->serviceType = static_cast<uint16_t>(serviceType(service));
  uintptr_t name = 0;  // any language in, the text out
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_NAME, &name) == 0 && name) {
    const char *text = reinterpret_cast<const char *>(name);
    setName(o, text, strnlen(text, 2000));
  }
  SdkTm start{};
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_START, &start) == 0) {
    o->start = UserTime{static_cast<uint16_t>(start.tm_year), static_cast<uint8_t>(start.tm_mon),
                        static_cast<uint8_t>(start.tm_mday), static_cast<uint8_t>(start.tm_hour),
                        static_cast<uint8_t>(start.tm_min), static_cast<uint8_t>(start.tm_sec), 0};
  }
  uint8_t hms[3] = {};
  // The three bytes are hours, minutes and seconds as plain numbers: 1, 30, 0 gives 5400 seconds.
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_DURATION, hms) == 0) o->duration = hms[0] * 3600 + hms[1] * 60 + hms[2];
  int32_t id = 0xFFFF;
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_ID, &id) == 0) o->eventId = static_cast<uint16_t>(id);
  uint8_t rating = 0;
  if (EPGEvent_getProperty(event, 34, &rating) == 0) o->rating = static_cast<int8_t>(rating);
  o->event = event;
}

}  // namespace

// A null `source` makes a blank reservation. Otherwise it points to a pair, the service first and
// the event second, and both must be set; a pair with a gap is refused before anything is taken
// from the pool. Without a pool there is no reservation.
extern "C" void *UserOrder_new(void *owner, UsrChunk *pool, intptr_t source, int isEventBased, int track) {
  const auto *pair = reinterpret_cast<void *const *>(source);
  if (pair && (!pair[0] || !pair[1])) return nullptr;
  auto *o = static_cast<UserOrder *>(pool ? UsrChunk_alloc(pool, track) : nullptr);
  if (!o) return nullptr;
  o->owner = static_cast<OrderList *>(owner);
  o->pool = pool;
  // Has to precede fromEvent: setName releases the previous name first and would take any other
  // pointer here for a heap block.
  o->program_name = o->inlineName;
  o->eventId = 0xFFFF;
  o->serviceType = 0xFFFF;
  setFlag(o, ORDER_FLAG_EVENT_BASED, isEventBased != 0);
  if (pair) fromEvent(o, static_cast<SDTService *>(pair[0]), static_cast<EPGEvent *>(pair[1]));
  computeKey(o);
  return o;
}

// Releases the name's heap block if there is one, the single thing a reservation owns outside its
// own memory. The memory of the reservation itself is not freed here.
extern "C" int UserOrder_delete(void *order) {
  if (auto *o = static_cast<UserOrder *>(order)) freeName(o);
  return 1;
}

namespace {

// The EPG event of a reservation, found again every time (the handle it was made from may
// have been freed by the EPG): the first schedule event of its service (the present/following
// ones when the schedule is empty) that starts within 30 s of its first start; null when none.
EPGEvent *matchingEvent(const UserOrder *o) {
  int64_t t[7];
  SDTService *s = serviceOf(o->serviceId, o->frequency);
  if (!s || times(o, t) <= 0) return nullptr;
  uint16_t ids[3] = {};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  DvbEitService *eit = DvbEitData_getEitService(eitStore(), ids[0], ids[1], ids[2], nullptr);
  if (!eit) return nullptr;
  int32_t count = 0;
  int countId = EIT_SERVICE_PROP_SCHEDULE_COUNT, eventId = EIT_SERVICE_PROP_SCHEDULE_EVENT;
  // The present/following properties replace both ids together, so the loop below works the same
  // for either source. count goes back to 0 first, so a second failure means no event rather than
  // a stale number.
  if (DvbEitService_getProperty(eit, countId, &count) < 0 || count <= 0) {
    countId = EIT_SERVICE_PROP_PF_COUNT;
    eventId = EIT_SERVICE_PROP_PF_EVENT;
    count = 0;
    DvbEitService_getProperty(eit, countId, &count);
  }
  for (int32_t i = 0; i < count && i < 4096; ++i) {
    uintptr_t io = static_cast<uintptr_t>(i);  // the index in, the event out
    if (DvbEitService_getProperty(eit, eventId, &io) < 0 || !io) continue;
    auto *event = reinterpret_cast<EPGEvent *>(io);
    const int64_t start = eventStart(event);
    // Both sides are without the zone. With a first start of 1000, events from 970 to 1030 match,
    // and one starting at 1031 or later ends the search. That early end relies on the events
    // coming in ascending start order.
    if (std::llabs(start - t[0]) <= 30) return event;
    if (start > t[0] + 30) break;
  }
  return nullptr;
}

const char *eventText(EPGEvent *event, int property) {
  uintptr_t io = 0;  // any language in, the text out
  return event && EPGEvent_getProperty(event, property, &io) == 0 ? reinterpret_cast<const char *>(io) : nullptr;
}

}  // namespace

// What `out` must point to depends on the id: one value; a text buffer holding its own size in the
// first four bytes (service and program name); 32 bytes for times and the duration text; 16 for
// the week text; or seven int64_t for the week times. The result is 0 except for the week times,
// where it is their count.
extern "C" intptr_t UserOrder_getProperty(UserOrder *o, int id, intptr_t *out) {
  if (!o || !out) return 0;
  const int64_t z = zone();
  auto *text = reinterpret_cast<char *>(out);
  switch (id) {
    case ORDER_PROP_FREQUENCY: *out = o->frequency; break;
    case ORDER_PROP_SERVICE_ID: *out = o->serviceId; break;
    case ORDER_PROP_EVENT: *out = reinterpret_cast<intptr_t>(matchingEvent(o)); break;
    case ORDER_PROP_EVENT_ID: *out = o->eventId; break;
    case ORDER_PROP_SERVICE_TYPE: *out = o->serviceType; break;
    case ORDER_PROP_SERVICE_NAME: {
      const char *name = nullptr;
      if (SDTService *s = serviceOf(o->serviceId, o->frequency)) {
        intptr_t language = 0;
        // The language goes in through the same variable that brings the name out. If it still
        // holds the language afterwards, the service had no name to give and the text becomes
        // "none".
        DvbUser_getProperty(nullptr, 15, &language);
        const char *value = reinterpret_cast<const char *>(language);
        SDTService_getProperty(s, SERVICE_PROP_NAME_BY_LANGUAGE, &value);
        if (value != reinterpret_cast<const char *>(language)) name = value;
      }
      copyOut(out, name && *name ? name : "none");
      break;
    }
    case ORDER_PROP_PROGRAM_NAME: {
      const char *name = eventText(matchingEvent(o), EPG_EVENT_PROP_NAME);
      // The name from the EPG comes first, so a renamed programme shows its present name; the name
      // kept in the reservation steps in once the event can no longer be found.
      copyOut(out, name ? name : o->program_name ? o->program_name : "");
      break;
    }
    case ORDER_PROP_DESCRIPTION: {
      const int op = DvbConfig_getOperator();
      const int property = (op == 1 || op == 31) && o->serviceType == 5 ? kSynopsis : kShortText;
      *out = reinterpret_cast<intptr_t>(eventText(matchingEvent(o), property));
      break;
    }
    case ORDER_PROP_START_TIME: UserTime_format(UserTime_toSeconds(&o->start, 0) + z, text, 32); break;
    case ORDER_PROP_WEEK_TIMES: return times(o, reinterpret_cast<int64_t *>(out));
    case ORDER_PROP_DURATION_STRING: {
      // A negative duration is shown as zero. 5405 gives 5405 / 3600 = 1, 5405 / 60 % 60 = 30 and
      // 5405 % 60 = 5, so "01:30:05".
      const int64_t d = o->duration > 0 ? o->duration : 0;
      std::snprintf(text, 32, "%02d:%02d:%02d", static_cast<int>(d / 3600), static_cast<int>(d / 60 % 60),
                    static_cast<int>(d % 60));
      break;
    }
    case ORDER_PROP_DURATION: *out = static_cast<int32_t>(o->duration); break;
    case ORDER_PROP_END_TIME: UserTime_format(UserTime_toSeconds(&o->start, 0) + z + o->duration, text, 32); break;
    case ORDER_PROP_END_SECONDS:
    case ORDER_PROP_REMAINING: {
      const int64_t end = UserTime_toSeconds(&o->start, o->week ? 1 : 0) + o->duration + z;
      // With no clock yet the remaining time is the whole duration. Before the start it is longer
      // than the duration, and past the end it is negative.
      const int64_t now = alarm_get_system_time();
      *out = static_cast<int32_t>(id == ORDER_PROP_END_SECONDS ? end : now == 0 ? o->duration : end - now);
      break;
    }
    case ORDER_PROP_WEEK_STRING: weekString(o->week, text, 16); break;
    case ORDER_PROP_WEEK: *out = o->week; break;
    case ORDER_PROP_CONFLICTS: *out = o->conflicts; break;
    case ORDER_PROP_EXCLUDED: *out = excluded(o); break;
    case ORDER_PROP_EVENT_BASED: *out = eventBased(o); break;
    case ORDER_PROP_RATING: *out = o->rating; break;
    default: DVBC_LOG("[RAZEVA][ORDER]UserOrder_getProperty into default ERROR\n"); break;
  }
  return 0;
}

// The result is 0 whether or not the value was taken; a text that cannot be parsed is logged and
// the field keeps its old value. Setting the service or event id also renews the key, which is
// made from both.
extern "C" int UserOrder_setProperty(UserOrder *o, int id, intptr_t value) {
  if (!o) return 0;
  const auto *text = reinterpret_cast<const char *>(value);
  switch (id) {
    case ORDER_PROP_FREQUENCY: o->frequency = static_cast<uint32_t>(value); break;
    case ORDER_PROP_SERVICE_ID: o->serviceId = static_cast<uint16_t>(value); computeKey(o); break;
    case ORDER_PROP_EVENT: DVBC_LOG("[RAZEVA][ORDER]UserOrder_setProperty ORDER_PROP_EVENT ERROR\n"); break;
    case ORDER_PROP_EVENT_ID: o->eventId = static_cast<uint16_t>(value); computeKey(o); break;
    case ORDER_PROP_SERVICE_TYPE: o->serviceType = static_cast<uint16_t>(value); break;
    case ORDER_PROP_PROGRAM_NAME:
      if (text) {
        setName(o, text, strnlen(text, 2000));
        sdk_str_trim(o->program_name);
      }
      break;
    case ORDER_PROP_START_TIME: {
      UserTime t{};
      if (!UserOrder_parseStart(text, &t)) {
        DVBC_LOG("[RAZEVA][ORDER]UserOrder_setProperty ORDER_PROP_START_TIME refused : %.32s\n", text ? text : "(null)");
        break;
      }
      // The mirror image of the getter, which adds the zone: with a zone of 28800 s,
      // "20240101&08:00:00" is stored as 00:00:00 of that day and read back as 08:00.
      UserTime_fromSeconds(UserTime_toSeconds(&t, 0) - zone(), &o->start);
      break;
    }
    case ORDER_PROP_WEEK_TIMES:
      // Points to a single time, not an array. No zone is taken off, so it must be in the form the
      // week times are read out in.
      if (value) UserTime_fromSeconds(*reinterpret_cast<const int64_t *>(value), &o->start);
      break;
    case ORDER_PROP_DURATION_STRING: {
      int64_t d = 0;
      if (UserOrder_parseDuration(text, &d)) o->duration = d;
      else DVBC_LOG("[RAZEVA][ORDER]UserOrder_setProperty ORDER_PROP_DURATION_STRING refused\n");
      break;
    }
    case ORDER_PROP_DURATION: o->duration = value; break;
    case ORDER_PROP_WEEK_STRING: if (text) UserOrder_parseWeek(text, &o->week); break;
    case ORDER_PROP_WEEK: o->week = static_cast<uint8_t>(value & 0x7F); break;
    case ORDER_PROP_CONFLICTS: o->conflicts = static_cast<uint8_t>(value); break;
    case ORDER_PROP_EXCLUDED: setFlag(o, ORDER_FLAG_EXCLUDED, value != 0); break;
    case ORDER_PROP_EVENT_BASED: setFlag(o, ORDER_FLAG_EVENT_BASED, value != 0); break;
    case ORDER_PROP_RATING: o->rating = static_cast<int8_t>(value); break;
    default: DVBC_LOG("[RAZEVA][ORDER]UserOrder_setProperty into default ERROR\n"); break;
  }
  return 0;
}

extern "C" OrderList *OrderList_new(void *user, UsrChunk *pool) {
  auto *l = static_cast<OrderList *>(DVBC_CALLOC(1, sizeof(OrderList)));
  if (!l) return nullptr;
  l->user = user;
  l->pool = pool;
  // The zeroed memory already is an empty list; a reset with argument 0 adds the default settings
  // and switches the monitor on.
  OrderList_invokeCtrl(l, ORDERS_INVOKE_RESET, 0, 0, 0);
  return l;
}

// Answers 0 for no conflict, the conflicting reservation's place counted from 1, -1 for bad input
// or a start that cannot be expanded, -2 when r has already started and -3 without a clock. r may
// itself be in the list and is skipped there. Event reservations, interval 0 and a set interval
// each have their own rule.
extern "C" int OrderList_getConflictIndex(OrderList *l, UserOrder *r) {
  if (!l || !r) return -1;
  const int64_t now = alarm_get_system_time();
  if (now == 0) {
    DVBC_BREAKPOINT("[RAZEVA][ORDER][OrderList_getConflictIndex] ERROR!!! tdt not received!\n");
    return -3;
  }
  int64_t mine[7];
  const int m = times(r, mine);
  if (m <= 0) return -1;
  // The clock includes the zone and the expanded times do not, so it is added here. The
  // comparisons further down are between two expanded times and need no zone.
  if (now >= mine[0] + zone()) return -2;
  if (eventBased(r)) {
    // 0xFFFF stands for "no event id", so two such reservations must not be taken for the same
    // event.
    if (r->eventId == 0xFFFF) return 0;
    for (int i = 0; i < l->count; ++i) {
      const UserOrder *e = l->orders[i];
      if (e != r && eventBased(e) && e->eventId == r->eventId && e->serviceId == r->serviceId &&
          sameFrequency(e->frequency, r->frequency))
        return i + 1;
    }
    return 0;
  }
  const int64_t interval = l->conflictInterval;
  // Without an interval just a duplicate counts: same service, nearly the same frequency, same
  // first start and same duration.
  if (interval == 0) {
    for (int i = 0; i < l->count; ++i) {
      const UserOrder *e = l->orders[i];
      int64_t theirs[7];
      if (e != r && e->serviceId == r->serviceId && sameFrequency(e->frequency, r->frequency) && times(e, theirs) > 0 &&
          theirs[0] == mine[0] && e->duration == r->duration)
        return i + 1;
    }
    return 0;
  }
  int first = 0;
  for (int i = 0; i < l->count; ++i) {
    UserOrder *e = l->orders[i];
    if (e == r) continue;
    int64_t theirs[7];
    const int n = times(e, theirs);
    if (n <= 0) return -1;
    // Marks from an earlier call are cleared as the loop goes. It does not stop at the first hit,
    // because ORDERS_INVOKE_DELETE_CONFLICTS later removes each marked reservation, not just the
    // one returned.
    e->conflicts = 0;
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < n; ++b) {
        // Compares starts alone, both limits included: with an interval of 300, starts of 1000 and
        // 1300 conflict and 1000 and 1301 do not, however long either one runs.
        if (mine[a] - interval > theirs[b] || theirs[b] > mine[a] + interval) continue;
        if (e->week == 0) {
          // A one-off reservation has no weekday to mark, so it gets bit 7, which the weekday bits
          // 0 to 6 leave free.
          e->conflicts = 0x80;
        } else {
          int seen = 0;  // the (a + 1)-th selected weekday of e, from Sunday
          for (int d = 0; d < 7; ++d)
            if ((e->week & (1u << d)) && seen++ == a) e->conflicts = static_cast<uint8_t>(e->conflicts | (1u << d));
        }
        if (!first) first = i + 1;
      }
  }
  return first;
}

namespace {

// Wait leaves the reservation as it is, to be asked again in the next round; Drop makes
// OrderList_checkIn delete it.
enum class Remind { Yes, Wait, Drop };

// What a waiting reservation in its window gets: reminded when its user channel is valid and
// shown; dropped when the channel is invalid, or hidden for a one-off reservation (a hidden one
// of a weekly reservation waits); without a channel, reminded only for a service type the
// channel lists do not take.
Remind remindable(const OrderList *l, const UserOrder *o) {
  const UserChannel *c = channelOf(l, o);
  if (!c) return CheckIsValidType(o->serviceType) ? Remind::Wait : Remind::Yes;
  if (!(c->flag & USERCHANNEL_FLAG_VALID)) return Remind::Drop;
  if (c->flag & (USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2)) return o->week ? Remind::Wait : Remind::Drop;
  return Remind::Yes;
}

}  // namespace

namespace {

// The index of the first reservation of (service id, frequency) with an expanded time within
// 30 s of `start`; -1 when none (or without a start).
int indexNear(const OrderList *l, uint16_t sid, uint32_t frequency, int64_t start) {
  // eventStart answers 0 for an event without a start, which must not be matched. `start` has to
  // be without the zone, like the expanded times it is compared with. A weekly reservation matches
  // on any of its times, not just the first.
  if (start == 0) return -1;
  for (int i = 0; i < l->count; ++i) {
    const UserOrder *o = l->orders[i];
    if (o->serviceId != sid || !sameFrequency(o->frequency, frequency)) continue;
    int64_t t[7];
    const int n = times(o, t);
    for (int k = 0; k < n; ++k)
      if (std::llabs(t[k] - start) <= 30) return i;
  }
  return -1;
}

// The third id is the service id, after the original network and transport stream ids.
struct ServiceIds {
  uint16_t ids[3] = {};
  uint32_t frequency = 0;
};

ServiceIds idsOf(SDTService *s) {
  ServiceIds out;
  SDTService_getProperty(s, SERVICE_PROP_IDS, out.ids);
  SDTService_getProperty(s, SERVICE_PROP_FREQUENCY, &out.frequency);
  return out;
}

}  // namespace

// The start is without the zone, and 0 stands for every failure: no service, no EIT service or no
// such event. The service is looked up by its id alone, with no frequency to tell two of the same
// id apart.
extern "C" int64_t getStartTimeByIds(uint16_t serviceId, uint16_t eventId) {
  uint8_t io[16] = {};
  std::memcpy(io, &serviceId, sizeof serviceId);
  SDTService *s = nullptr;
  if (ModuleDvb_getValue(4, io) == 1) std::memcpy(&s, io, sizeof s);
  if (!s) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]getStartTimeByIds can't fined service for serviceid:%d!\n", serviceId);
    return 0;
  }
  const ServiceIds ids = idsOf(s);
  DvbEitService *eit = DvbEitData_getEitService(eitStore(), ids.ids[0], ids.ids[1], ids.ids[2], nullptr);
  if (!eit) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]getStartTimeByIds can't fined eit service for serviceid:%d!\n", serviceId);
    return 0;
  }
  uintptr_t byId = eventId;  // the id in, the event out
  if (DvbEitService_getProperty(eit, kEventById, &byId) < 0) return 0;
  return eventStart(reinterpret_cast<EPGEvent *>(byId));
}

namespace {

// Command 26 with {mode, type, array}: the reservations of a type, not excluded, whose user
// channel is valid and shown (type 5 always): mode 1 in list order, mode 2 by first start.
int listByType(OrderList *l, intptr_t query) {
  // `query` points to three values: mode, type and the address of the output array, which needs
  // room for all matches. A missing query or array, or another mode, gives 0.
  if (!query) return 0;
  const auto *q = reinterpret_cast<const intptr_t *>(query);
  const intptr_t mode = q[0], type = q[1];
  auto **out = reinterpret_cast<UserOrder **>(q[2]);
  if ((mode != 1 && mode != 2) || !out) return 0;
  struct Entry {
    int64_t start;
    UserOrder *order;
  };
  Entry picked[ORDER_LIST_CAPACITY];
  int n = 0;
  for (int i = 0; i < l->count; ++i) {
    UserOrder *o = l->orders[i];
    const int t = o->serviceType;
    // Type 4 asks for service type 5, type 128 for types 1 and 2 together, and 1 to 3 for
    // themselves; anything else matches nothing. ORDERS_INVOKE_DELETE_BY_TYPE numbers its types
    // differently.
    const bool ofType = type == 4 ? t == 5 : type == 128 ? (t == 1 || t == 2) : (type >= 1 && type <= 3 && t == type);
    if (!ofType || excluded(o)) continue;
    if (t != 5) {
      const UserChannel *c = channelOf(l, o);
      if (!c || !(c->flag & USERCHANNEL_FLAG_VALID) || (c->flag & (USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2)))
        continue;
    }
    int64_t ts[7];
    picked[n++] = {times(o, ts) > 0 ? ts[0] : 0, o};
  }
  // The sort works on copies, so the list keeps its own order. Being stable, it leaves equal
  // starts in list order; reservations without a start carry 0 and come first.
  if (mode == 2) std::stable_sort(picked, picked + n, [](const Entry &a, const Entry &b) { return a.start < b.start; });
  for (int i = 0; i < n; ++i) out[i] = picked[i].order;
  return n;
}

}  // namespace

extern "C" int UserOrder_play(UserOrder *o, int kind, int force) {
  OrderList *l = o ? o->owner : nullptr;
  if (!l) return 0;
  const int64_t now = alarm_get_system_time();
  int64_t start = 0;
  switch (kind) {
    // Answers 0 whether or not something was played. The service is opened while the programme
    // runs; outside that time `force` still opens it for a reservation that is past waiting. One
    // accepted early is left for OrderList_checkIn, by bringing nextEventTime forward to its
    // start.
    case ORDER_INVOKE_PLAY: {
      const auto *user = static_cast<const DvbUser *>(l->user);
      if (user != UserManager_getCurrentUser()) {
        DVBC_BREAKPOINT("[RAZEVA][ORDER]User not matched!!!\n");
        return 0;
      }
      if (!(l->flags & kMonitor) || excluded(o) || now == 0) return 0;
      if (indexOf(l, o) < 0) {
        DVBC_BREAKPOINT("[RAZEVA][ORDER]Order %x not matched in User %x!!!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(o)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)));
        return 0;
      }
      if (!startOf(o, &start)) return 0;
      if (start <= now && now < start + o->duration) {
        playService(l, o, "[RAZEVA][ORDER]UserChannel.UserOrder_play will played! service_id:%d, freq:0x%x, name:%s\n");
      } else if (force && o->status != ORDER_STATUS_WAITING) {
        playService(l, o, "[RAZEVA][ORDER]UserChannel.UserOrder_play play restriction! service_id:%d, freq:0x%x, name:%s\n");
      } else if (o->status == ORDER_STATUS_PLAY && (l->nextEventTime == 0 || l->nextEventTime > start)) {
        l->nextEventTime = start;
      }
      return 0;
    }
    case ORDER_INVOKE_PLAY_START:
      if (o->status == ORDER_STATUS_WAITING) return 0;
      // The state has to be set before the call below, whose branch for an early start looks for
      // ORDER_STATUS_PLAY before it arms nextEventTime. A waiting reservation was not reminded
      // yet, so there is nothing to accept.
      o->status = ORDER_STATUS_PLAY;
      setRemindCount(o, 0);
      UserOrder_play(o, ORDER_INVOKE_PLAY, 0);
      return 1;
    case ORDER_INVOKE_IS_PENDING:
      // Reminded, not yet accepted and not yet started. startOf fills `start` before the
      // comparison reads it, so the sequence of the conditions matters.
      return o->status == ORDER_STATUS_REMINDED && now != 0 && startOf(o, &start) && now < start ? 1 : 0;
    default: return 0;
  }
}

// Works in two steps with two clocks: the broadcast time in seconds settles reservations whose
// start has come, as soon as nextEventTime is reached, and the system's milliseconds pace the full
// round. Answers 0 when a full round ran and -1 otherwise. Deletions of either step are saved
// before it returns.
extern "C" int OrderList_checkIn(OrderList *l) {
  if (!l) return -1;
  const int64_t now = alarm_get_system_time();
  if (now == 0) return -1;
  const int64_t ms = sdk_time_getMs();
  bool changed = false;
  // Reminded reservations whose start has come are done.
  if (l->nextEventTime != 0 && now >= l->nextEventTime) {
    // Cleared and then rebuilt as the earliest start still ahead among the reminded and accepted
    // reservations. If none is left it stays 0, and this step rests until something arms it again.
    l->nextEventTime = 0;
    for (int i = 0; i < l->count;) {
      UserOrder *o = l->orders[i];
      int64_t start = 0;
      if (excluded(o) || !startOf(o, &start)) {
        ++i;
        continue;
      }
      // An accepted reservation is played at its start; one that was merely reminded is closed
      // without playing.
      if (o->status == ORDER_STATUS_PLAY) {
        if (now >= start && now < start + o->duration) {
          o->status = ORDER_STATUS_DONE;
          setRemindCount(o, 0);
          playService(l, o, "[RAZEVA][ORDER]UserChannel.OrderList_checkIn playing! service_id:%d, freq:0x%x, name:%s\n");
          standby(10, o->serviceId);
        } else if (now < start && (l->nextEventTime == 0 || start < l->nextEventTime)) {
          l->nextEventTime = start;
        }
      } else if (o->status == ORDER_STATUS_REMINDED) {
        if (now >= start) {
          o->status = ORDER_STATUS_DONE;
          if (DvbConfig_getOperator() == 61) keyNotice(kStartedKey, o->key);
        } else if (l->nextEventTime == 0 || start < l->nextEventTime) {
          l->nextEventTime = start;
        }
      }
      // Keep time 0 means a one-off reservation goes as soon as it has started and been dealt
      // with. The index stays, since the next reservation has moved into it.
      if (l->keepTime == 0 && o->week == 0 && o->status == ORDER_STATUS_DONE) {
        freeAt(l, i);
        changed = true;
        continue;
      }
      ++i;
    }
  }
  if (ms < l->nextCheckMs) {
    if (changed) save(l);
    return -1;
  }
  int64_t nextCheck = ms + kRoundMs;
  const int64_t ahead = DvbConfig_getOperator() == 30 ? 2 : l->advanceRemind;
  bool sent = false;
  uint16_t sentKey = 0;
  for (int i = 0; i < l->count;) {
    UserOrder *o = l->orders[i];
    int64_t start = 0;
    if (!startOf(o, &start)) {
      ++i;
      continue;
    }
    const int64_t end = start + o->duration;
    // A weekly reservation's expansion moves on to the next day once an occurrence has ended:
    // a status set for an earlier start belongs to an occurrence that is over.
    if (o->week && o->status != ORDER_STATUS_WAITING && o->statusStart != 0 && o->statusStart != start) {
      o->status = ORDER_STATUS_WAITING;
      setRemindCount(o, 0);
    }
    // Stands before the test for excluded ones, so these expire as well. A weekly reservation goes
    // back to waiting for its next occurrence, a one-off one is deleted.
    if (now >= end) {
      if (o->status == ORDER_STATUS_DONE) standby(11, o->serviceId);
      if (o->week) {
        o->status = ORDER_STATUS_WAITING;
      } else {
        DVBC_LOG("[RAZEVA][ORDER]UserChannel.UserOrderList +_+ check Delete order which starttime is %u\n",
                 static_cast<unsigned>(start));
        freeAt(l, i);
        changed = true;
        continue;
      }
    }
    if (excluded(o)) {
      ++i;
      continue;
    }
    // Keep time -2 passes this block by, so a running programme can still be reminded below. 0
    // deletes at the start, a positive value after that many seconds, and other negative ones keep
    // the reservation until its end without a reminder.
    if (now >= start && now < end && l->keepTime != -2) {
      if (o->status == ORDER_STATUS_REMINDED) o->status = ORDER_STATUS_DONE;
      if (l->keepTime == 0 || (l->keepTime > 0 && now - start >= l->keepTime)) {
        freeAt(l, i);
        changed = true;
        continue;
      }
      // With a keep time of 60 and a start 45 s ago, 15 s remain, so the next round comes after
      // 15000 ms instead of 30000.
      if (l->keepTime > 0) nextCheck = std::min(nextCheck, ms + (start + l->keepTime - now) * 1000);
      ++i;
      continue;
    }
    // At most one reminder goes out in a round, and it closes the older ones: those further on in
    // the list here, those before it where it is sent. A waiting reservation is due from `ahead`
    // seconds before its start until 6 s before its end: start 1000, duration 600 and ahead 60
    // give 940 to 1593.
    if (sent && o->status == ORDER_STATUS_REMINDED) {
      o->status = ORDER_STATUS_DONE;
    } else if (o->status != ORDER_STATUS_WAITING || now < start - ahead || now >= end - 6) {
      // A reminder that falls due before the regular round would come sets the next check to its
      // moment: 12 s away gives ms + 12000.
      if (o->status == ORDER_STATUS_WAITING && start - ahead > now && start - ahead - now <= kRoundMs / 1000) {
        nextCheck = ms + (start - ahead - now) * 1000;
        DVBC_LOG("[RAZEVA][ORDER]UserChannel.UserOrderList +_+ check advanceRemind time nexttime = %u\n",
                 static_cast<unsigned>(nextCheck));
      }
    } else if (const Remind r = o->serviceType == 5 ? Remind::Yes : remindable(l, o); r != Remind::Yes) {
      if (r == Remind::Drop) {
        DVBC_LOG("[RAZEVA][ORDER]UserChannel.UserOrderList +_+ check 对应Channel已经隐藏 Delete order which starttime is %u\n",
                 static_cast<unsigned>(start));
        freeAt(l, i);
        changed = true;
        continue;
      }
    } else if (!sent) {
      // Others that are due stay waiting and get their turn in a later round.
      sent = true;
      sentKey = o->key;
      for (int k = 0; k < i; ++k)
        if (l->orders[k]->status == ORDER_STATUS_REMINDED) l->orders[k]->status = ORDER_STATUS_DONE;
      // Arms the first step above, which closes or plays this reservation once its start comes.
      if (l->nextEventTime == 0 || start < l->nextEventTime) l->nextEventTime = start;
      o->status = ORDER_STATUS_REMINDED;
      // Remembers which occurrence the state belongs to, so the check at the top of the loop can
      // tell when a weekly reservation has moved on.
      o->statusStart = start;
      // remindSent lowers this to 1 at once; see there.
      setRemindCount(o, 2);
    }
    ++i;
  }
  // Sent after the loop, when the states are final and no index into the list is in use, because
  // the broadcast can reach other code.
  if (sent) remindSent(l, sentKey);
  l->nextCheckMs = nextCheck;
  if (changed || sent) save(l);
  return 0;
}

extern "C" int OrderList_procEvent(OrderList *l, int type, int sub, intptr_t value) {
  if (!l) return 0;
  const auto tick = static_cast<uint32_t>(value);
  if (type == 0) {
    // Limits the engine to about one pass a second, however often ticks arrive. A lastTick of 0,
    // as after a reset, lets the next one through at once.
    if ((l->flags & kMonitor) && (l->lastTick == 0 || tick - l->lastTick > kTickMs)) {
      l->lastTick = tick;
      OrderList_checkIn(l);
    }
  } else if (type == 1 && sub == 2 && value) {
    // The engine's next round, not its last tick: a moment already past would wake the loop at
    // once on every pass.
    auto *wake = reinterpret_cast<int64_t *>(value);
    if ((l->flags & kMonitor) && l->nextCheckMs > 0) *wake = std::min(*wake, l->nextCheckMs);
  } else if (type == 1 && sub == 3) {
    // The millisecond clock has been moved back by `value`, so both marks move with it and the
    // waiting times stay the same. A nextCheckMs of 0 means "at once" and must stay 0.
    l->lastTick -= static_cast<uint32_t>(value);
    if (l->nextCheckMs) l->nextCheckMs -= value;
  }
  return 0;
}

extern "C" intptr_t OrderList_invokeCtrl(OrderList *l, int command, intptr_t a, intptr_t b, intptr_t c) {
  if (!l) return 0;
  auto *order = reinterpret_cast<UserOrder *>(a);
  switch (command) {
    case ORDERS_INVOKE_ADD: return add(l, order, reinterpret_cast<UserOrder **>(b));
    case ORDERS_INVOKE_REMOVE: {
      const int i = indexOf(l, order);
      if (i >= 0) freeAt(l, i);
      return i >= 0 ? 1 : 0;
    }
    // Walks down because freeAt closes the gap behind each deletion. This command saves the list
    // itself; the other deleting commands here leave the file as it is until something saves.
    case ORDERS_INVOKE_DELETE_BY_TYPE:
      for (int i = l->count - 1; i >= 0; --i) {
        const UserOrder *o = l->orders[i];
        const int t = o->serviceType;
        // 1, 2, 3 and 5 name a service type, 4 means types 1 and 2, 255 the excluded reservations,
        // and any other value, 0 included, deletes all. In ORDERS_INVOKE_GET_LIST_BY_TYPE 4 means
        // service type 5 instead.
        const bool pick = a == 1 || a == 2 || a == 3 || a == 5 ? t == a : a == 4 ? (t == 1 || t == 2) : a == 255 ? excluded(o) : true;
        if (pick) freeAt(l, i);
      }
      save(l);
      if (a == 0) l->nextCheckMs = l->nextEventTime = 0;
      return 1;
    case ORDERS_INVOKE_DELETE_SERVICE: {
      int any = 0;
      for (int i = l->count - 1; i >= 0; --i)
        if (l->orders[i]->serviceId == a && sameFrequency(l->orders[i]->frequency, static_cast<uint32_t>(b))) {
          freeAt(l, i);
          any = 1;
        }
      return any;
    }
    // Goes by the marks the last OrderList_getConflictIndex with an interval left behind, without
    // testing anew.
    case ORDERS_INVOKE_DELETE_CONFLICTS: {
      int any = 0;
      for (int i = l->count - 1; i >= 0; --i)
        if (l->orders[i]->conflicts) {
          freeAt(l, i);
          any = 1;
        }
      return any;
    }
    // The reset with 1 clears the timers and keeps the settings. A non-zero `c` also frees the
    // list, and the caller must not touch it afterwards.
    case ORDERS_INVOKE_CLEAR:
      freeAll(l);
      OrderList_invokeCtrl(l, ORDERS_INVOKE_RESET, 1, 0, 0);
      if (c) DVBC_FREE(l);
      return 0;
    case ORDERS_INVOKE_RESET:
      if (a == 0) {
        l->keepTime = -2;
        l->conflictInterval = 300;
        l->advanceRemind = 60;
        l->flags |= kMonitor;
      }
      l->lastTick = 0;
      l->nextCheckMs = l->nextEventTime = 0;
      return 0;
    // Drops reservations whose service is gone or whose channel is missing or no longer valid;
    // service type 5 needs no channel. A hidden channel is no reason here.
    case ORDERS_INVOKE_UPDATE:
      for (int i = l->count - 1; i >= 0; --i) {
        const UserOrder *o = l->orders[i];
        const UserChannel *channel = o->serviceType == 5 ? nullptr : channelOf(l, o);
        if (!serviceOf(o->serviceId, o->frequency) ||
            (o->serviceType != 5 && (!channel || !(channel->flag & USERCHANNEL_FLAG_VALID))))
          freeAt(l, i);
      }
      return 1;
    case ORDERS_INVOKE_SAVE_ALL: {
      const auto *user = static_cast<const DvbUser *>(l->user);
      UserManager_invokeCtrl(user ? user->manager : nullptr, USERMGR_INVOKE_SAVE, 0, 0, 0);
      return save(l);
    }
    case ORDERS_INVOKE_SAVE: return save(l);
    case ORDERS_INVOKE_READ: return read(l, a);
    // Counts from 1 with 0 for none, as does ORDERS_INVOKE_INDEX_OF, while
    // ORDERS_INVOKE_GET_INDEX_BY_IDS counts from 0 with -1 for none.
    case ORDERS_INVOKE_IS_ORDERED: {
      if (!(l->flags & kMonitor) || !a || !b) return 0;
      const ServiceIds ids = idsOf(reinterpret_cast<SDTService *>(a));
      return indexNear(l, ids.ids[2], ids.frequency, eventStart(reinterpret_cast<EPGEvent *>(b))) + 1;
    }
    case ORDERS_INVOKE_GET_INDEX_BY_IDS: {
      const auto sid = static_cast<uint16_t>(a);
      uint8_t io[16] = {};
      std::memcpy(io, &sid, sizeof sid);
      SDTService *s = nullptr;
      if (ModuleDvb_getValue(4, io) == 1) std::memcpy(&s, io, sizeof s);
      if (!s) return -1;
      return indexNear(l, sid, idsOf(s).frequency, getStartTimeByIds(sid, static_cast<uint16_t>(b)));
    }
    case ORDERS_INVOKE_GET_LIST_BY_TYPE: return listByType(l, a);
    case ORDERS_INVOKE_INDEX_OF: {
      const int i = indexOf(l, order);
      if (i < 0) DVBC_LOG("[RAZEVA][ORDER]OrderList_invokeCtrl i >= me->countOrder ERROR\n");
      return i + 1;
    }
    case ORDERS_INVOKE_SET_CONFLICT_INTERVAL: l->conflictInterval = static_cast<int32_t>(a); return 0;
    case ORDERS_INVOKE_SET_ADVANCE_REMIND: l->advanceRemind = static_cast<int32_t>(a); return 0;
    // Switching off closes whatever was reminded or accepted, so nothing of it starts once the
    // monitor is on again. Waiting reservations stay as they are.
    case ORDERS_INVOKE_SET_MONITOR:
      l->flags = a ? (l->flags | kMonitor) : (l->flags & ~kMonitor);
      if (!a)
        for (int i = 0; i < l->count; ++i)
          if (l->orders[i]->status) {
            l->orders[i]->status = ORDER_STATUS_DONE;
            setRemindCount(l->orders[i], 0);
          }
      return 0;
    case ORDERS_INVOKE_SET_KEEP_TIME: l->keepTime = static_cast<int32_t>(a); return 0;
    case ORDERS_INVOKE_GET_COUNT: return l->count;
    // The array needs room for the full count; a call with 0 gives that count first.
    case ORDERS_INVOKE_GET_ALL:
      if (a) std::memcpy(reinterpret_cast<void *>(a), l->orders, sizeof(UserOrder *) * static_cast<size_t>(l->count));
      return l->count;
    case ORDERS_INVOKE_GET_LIST_PLAYING: {
      const int64_t now = alarm_get_system_time();
      return now ? filter(l, a, playing, now) : 0;
    }
    case ORDERS_INVOKE_GET_LIST_REMINDER:
      return filter(l, a, [](const UserOrder *o, int64_t) { return remindCount(o) > 0; }, 0);
    case ORDERS_INVOKE_GET_LIST_CONFLICT:
      return filter(l, a, [](const UserOrder *o, int64_t) { return o->conflicts != 0; }, 0);
    // Has its own loop because `filter` leaves the excluded reservations out.
    case ORDERS_INVOKE_GET_LIST_EXCLUDED: {
      auto **out = reinterpret_cast<UserOrder **>(a);
      int n = 0;
      for (int i = 0; i < l->count; ++i)
        if (excluded(l->orders[i])) {
          if (out) out[n] = l->orders[i];
          ++n;
        }
      return n;
    }
    case ORDERS_INVOKE_GET_NTH: return a >= 0 && a < l->count ? reinterpret_cast<intptr_t>(l->orders[a]) : 0;
    case ORDERS_INVOKE_GET_CONFLICT_INTERVAL: return static_cast<int32_t>(l->conflictInterval);
    case ORDERS_INVOKE_GET_ADVANCE_REMIND: return static_cast<int32_t>(l->advanceRemind);
    case ORDERS_INVOKE_GET_KEEP_TIME: return l->keepTime;
    default: return 0;
  }
}

// Needs the service to be found now, since the network and stream ids are not kept in the
// reservation; otherwise it answers 0 and leaves the record untouched. The start goes out without
// the zone, which has its own field, with the year counted from 1900 and the month from 0.
extern "C" int UserOrder_fillRecord(const UserOrder *o, uint16_t userId, DvbOrderRecord *record) {
  if (!o || !record) return 0;
  SDTService *s = serviceOf(o->serviceId, o->frequency);
  if (!s) return 0;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, o->serviceId};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  record->onid = ids[0];
  record->tsid = ids[1];
  record->serviceId = ids[2];
  record->eventId = o->eventId;
  record->eventHandle = reinterpret_cast<uintptr_t>(o->event);
  record->serviceType = o->serviceType;
  record->userId = userId;
  record->orderId = o->key;
  record->frequency = o->frequency;
  record->weekly = o->week;
  record->second = o->start.second;
  record->minute = o->start.minute;
  record->hour = o->start.hour;
  record->day = o->start.day;
  record->month = o->start.month;
  record->year = o->start.year;
  record->duration = static_cast<uint32_t>(o->duration);
  record->timeZone = static_cast<int32_t>(zone());
  record->contentGrade = static_cast<uint8_t>(o->rating);
  record->flags = (excluded(o) ? DVB_ORDER_DELETE : 0) | (eventBased(o) ? 0 : DVB_ORDER_SERVICE);
  return 1;
}

// The key is taken from the record instead of being computed, so the reservation keeps the id the
// record was known by. Name, rating and the event-based flag are not changed.
extern "C" int UserOrder_storeRecord(UserOrder *o, const DvbOrderRecord *record) {
  if (!o || !record) return 0;
  o->serviceType = record->serviceType;
  o->week = record->weekly;
  setFlag(o, ORDER_FLAG_EXCLUDED, (record->flags & DVB_ORDER_DELETE) != 0);
  o->start.year = static_cast<uint16_t>(record->year);
  o->start.month = static_cast<uint8_t>(record->month);
  o->start.day = static_cast<uint8_t>(record->day);
  o->start.hour = static_cast<uint8_t>(record->hour);
  o->start.minute = static_cast<uint8_t>(record->minute);
  o->start.second = static_cast<uint8_t>(record->second);
  o->duration = static_cast<int64_t>(record->duration);
  o->serviceId = record->serviceId;
  o->eventId = record->eventId;
  o->event = reinterpret_cast<void *>(record->eventHandle);
  o->key = record->orderId;
  o->frequency = record->frequency;
  return 1;
}

// Event, service and frequency name an order of an EPG event; the orders of a service at a time
// share them (no event), so those are told apart by their start as well.
extern "C" UserOrder *OrderList_findRecord(OrderList *l, const DvbOrderRecord *record) {
  if (!l || !record) return nullptr;
  const bool serviceOrder = (record->flags & DVB_ORDER_SERVICE) != 0;
  for (int i = 0; i < l->count; ++i) {
    UserOrder *o = l->orders[i];
    // The frequency must be equal here, without the tolerance used elsewhere, so a record matches
    // when it carries the very value that UserOrder_fillRecord gave out.
    if (o->eventId != record->eventId || o->serviceId != record->serviceId || o->frequency != record->frequency) continue;
    const UserTime &t = o->start;
    if (!serviceOrder || (t.year == record->year && t.month == record->month && t.day == record->day &&
                          t.hour == record->hour && t.minute == record->minute && t.second == record->second))
      return o;
  }
  return nullptr;
}

// A user's alarms and their engine (user_alarm.h).
#include "user_alarm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compress_file.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbc_user_records.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "user_list_file.h"

namespace {

// Keeps a user's alarms in a list, stores them in a compressed file and broadcasts a message when
// one comes due. An alarm is made from a pool, gets its time and week through
// UserAlarm_invokeCtrl, and joins the engine once ALARMS_INVOKE_ADD gives it an id.
// AlarmList_procEvent runs AlarmList_checkIn when nextCheckMs is reached; that check fires, rearms
// or removes alarms and sets the next check time. Edits to a listed alarm's schedule zero
// nextCheckMs, so the next tick looks again. A week byte of 0 means a one-off alarm; otherwise
// bits 1 to 7 stand for Monday to Sunday.
constexpr uint8_t kVersion = 27;
constexpr int kPageEventType = 256;
constexpr int kAlarmDue = 8335;
// The longest gap checkIn plans between two checks; a start that comes sooner shortens it.
constexpr int64_t kRoundMs = 30000;
constexpr int64_t kWakeEarlyMs = 300;
constexpr int64_t kRemoveAfter = 30;  // a one-off alarm leaves the list this long after its end
constexpr int64_t kRearmAfter = 5;    // a weekly alarm's fired mark clears this long after its end
// Ids run from 1 to the list capacity, so a full list uses exactly one id per alarm and idBitmap
// needs one bit for each.
constexpr int kMaxId = ALARM_LIST_CAPACITY;
constexpr int kTextMax = ALARM_TEXT_SIZE - 1;

// Membership is read from the id alone: an alarm outside 1..kMaxId counts as not yet added.
// UserAlarm_new hands out ALARM_ID_NONE, and add or readAlarm replaces it with a real id.
bool added(const UserAlarm *a) { return a->id >= 1 && a->id <= kMaxId; }
bool flag(const UserAlarm *a, uint32_t f) { return (a->flags & f) != 0; }
void setFlag(UserAlarm *a, uint32_t f, bool on) { a->flags = on ? (a->flags | f) : (a->flags & ~f); }
// Decides whether checkIn looks at an alarm at all. Suspension wins over the on flag, and a type
// of -1 (none given, or out of range) keeps the alarm silent.
bool due(const UserAlarm *a) { return !flag(a, ALARM_FLAG_SUSPENDED) && flag(a, ALARM_FLAG_ON) && a->type >= 0; }

// The weekday mask of the weekly expansion (bit 0 Sunday) from the week byte (bit 7 Sunday).
uint8_t weekdayMask(uint8_t week) { return static_cast<uint8_t>((week & 0x7E) | ((week >> 7) & 1)); }

// A text copied into the field: at most 255 bytes; a byte with its top bit set starts a
// two-byte character, copied whole or not at all. The copy stops at the first that does not fit.
void copyText(char (&field)[ALARM_TEXT_SIZE], const char *text, size_t length) {
  // The whole field is zeroed first, which supplies the terminator and leaves no bytes of a longer
  // old text behind for readers that copy the full array. The source must therefore not lie inside
  // the field.
  std::memset(field, 0, sizeof field);
  size_t n = 0;
  while (n < length && text[n]) {
    const size_t size = (static_cast<uint8_t>(text[n]) & 0x80) ? 2 : 1;
    // Stops before a character that would pass the 255 bytes or the given length, and before a
    // lead byte whose second byte is missing, so half a character is not stored.
    if (n + size > static_cast<size_t>(kTextMax) || n + size > length || (size == 2 && !text[n + 1])) break;
    n += size;
  }
  std::memcpy(field, text, n);
}

bool digits(const char *s, int from, int count, int *out) { return UserTime_digits(s, from, count, out) == 1; }

// Reads hh:mm:ss starting at index at; the caller has already checked that eight characters are
// there. 24:00:00 and a second of 60 are refused.
bool clockFields(const char *s, int at, int *h, int *m, int *sec) {
  return digits(s, at, 2, h) && s[at + 2] == ':' && digits(s, at + 3, 2, m) && s[at + 5] == ':' &&
         digits(s, at + 6, 2, sec) && *h <= 23 && *m < 60 && *sec < 60;
}

// A nextCheckMs of 0 is at or below any tick time, so the next tick runs checkIn with the changed
// alarm. An alarm that is not listed leaves the schedule alone even if its owner is set.
void notifyChanged(UserAlarm *a) {
  if (added(a) && a->owner) a->owner->nextCheckMs = 0;
}

// The start of the latest occurrence at or before now: for a weekly alarm the expansion gives
// the coming start of each day (today's until its end has passed), so the one before is a week
// earlier.
int64_t latestStart(const int64_t *times, int n, bool weekly, int64_t now) {
  // INT64_MIN stands for no start yet, which is the answer for a one-off alarm still ahead. For a
  // weekly alarm with now at 1000000, a coming start of 1050000 counts as 1050000 - 604800 =
  // 445200.
  int64_t best = INT64_MIN;
  for (int i = 0; i < n; ++i) {
    const int64_t t = times[i] <= now ? times[i] : (weekly ? times[i] - 7 * 86400 : INT64_MIN);
    best = std::max(best, t);
  }
  return best;
}

// Sets the start from a text and arms the alarm afresh. Returns 1 when taken, 0 when the clock is
// not ready, and -2 for a bad text or a time already past; a listed alarm keeps its old time in
// the failing cases.
int setTime(UserAlarm *a, const char *text) {
  const int64_t now = alarm_get_system_time();
  if (now == 0) {
    DVBC_LOG("[RAZEVA][ALARM]UserChannel.UserAlarm_invokeCtrl ALARM_INVOKE_SETTIME the system time is not ready!!!\n");
    return 0;
  }
  UserTime today{};
  UserTime_fromSeconds(now, &today);
  UserTime parsed{};
  if (!UserAlarm_parseTime(text, &today, &parsed)) {
    DVBC_LOG("[RAZEVA][ALARM]UserChannel.UserAlarm_invokeCtrl ALARM_INVOKE_SETTIME the time string is wrong : %s\n",
             text ? text : "(null)");
    // An unlisted alarm is marked instead, so UserAlarm_getState reports -3 and add refuses it
    // until a valid time is set.
    if (!added(a)) setFlag(a, ALARM_FLAG_TIME_INVALID, true);
    return -2;
  }
  const int64_t t = UserTime_toSeconds(&parsed, 0);
  // A listed one-off alarm may not be moved into the past, where the next check could remove it.
  // An unlisted one is let through here because add tests its state, and a weekly one recurs
  // anyway.
  if (a->week == 0 && added(a) && t < now) {
    DVBC_LOG("[RAZEVA][ALARM]UserChannel.UserAlarm_invokeCtrl ALARM_INVOKE_SETTIME the time have passed : %s\n", text);
    return -2;
  }
  UserTime_fromSeconds(t, &a->start);
  setFlag(a, ALARM_FLAG_TIME_INVALID, false);
  // Both marks go together: checkIn compares the start with firedStart and, for weekly alarms,
  // also tests the fired flag, so leaving either could suppress the new time.
  a->firedStart = 0;
  setFlag(a, ALARM_FLAG_FIRED, false);
  notifyChanged(a);
  return 1;
}

// Writes the form UserAlarm_parseWeek reads: 0x8A has bits 1, 3 and 7 and becomes "1&3&7", while
// no days become "0". Seven days take 13 characters and the terminator, which fits the 16 bytes
// getProperty passes.
void weekString(uint8_t week, char *out, int size) {
  int n = 0;
  out[0] = 0;
  for (int d = 1; d <= 7; ++d)
    if (week & (1u << d)) n += std::snprintf(out + n, static_cast<size_t>(size - n), n ? "&%d" : "%d", d);
  if (n == 0) std::snprintf(out, static_cast<size_t>(size), "0");
}

// --- the list ---

bool idUsed(const AlarmList *l, int id) { return id >= 1 && id <= kMaxId && (l->idBitmap[(id - 1) / 8] & (1u << ((id - 1) % 8))); }
// Id n is bit (n - 1) % 8 of byte (n - 1) / 8, so id 10 is bit 1 of byte 1. An id out of range is
// ignored.
void markId(AlarmList *l, int id, bool on) {
  if (id < 1 || id > kMaxId) return;
  uint8_t &byte = l->idBitmap[(id - 1) / 8];
  const auto bit = static_cast<uint8_t>(1u << ((id - 1) % 8));
  byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// Takes the lowest free id and marks it at once, so a caller that does not use it has to give it
// back through freeId. Returns -1 when the bitmap is full.
int allocId(AlarmList *l) {
  for (int id = 1; id <= kMaxId; ++id)
    if (!idUsed(l, id)) {
      markId(l, id, true);
      return id;
    }
  return -1;
}

// The range is tested on the wide value, before the narrowing cast could fold a large number into
// a valid id. The return is 1 even if the id was already free.
int freeId(AlarmList *l, intptr_t id) {
  if (id < 1 || id > kMaxId) return 0;
  markId(l, static_cast<int>(id), false);
  DVBC_LOG("[RAZEVA][ALARM]UserChannel.erease id = %d", static_cast<int>(id));
  return 1;
}

// Removes and frees one alarm; index must lie in 0..count-1. Later alarms move down one place, so
// a loop that frees as it goes must run backwards or stay at the same index.
void freeAt(AlarmList *l, int index) {
  UserAlarm *a = l->alarms[index];
  if (added(a)) freeId(l, a->id);
  std::memmove(l->alarms + index, l->alarms + index + 1, sizeof(UserAlarm *) * static_cast<size_t>(l->count - index - 1));
  l->alarms[--l->count] = nullptr;
  // The record goes back to the pool it came from; the list's own pool is used only when the alarm
  // names none.
  UsrChunk *pool = a->pool ? a->pool : l->pool;
  if (pool) pool->free(pool, a, 0);
}

void freeAll(AlarmList *l) {
  while (l->count > 0) freeAt(l, l->count - 1);
  // Ids can be marked without a listed alarm (ALARMS_INVOKE_ALLOC_ID, ALARMS_INVOKE_USE_ID), so
  // freeing the alarms alone would leave those bits set.
  std::memset(l->idBitmap, 0, sizeof l->idBitmap);
}

int indexOf(const AlarmList *l, const UserAlarm *a) {
  for (int i = 0; a && i < l->count; ++i)
    if (l->alarms[i] == a) return i;
  return -1;
}

// Lists an alarm and takes over its record. Returns 1 when added, 0 for null or an alarm already
// listed, -2 when there is no room, and -3 when it has no coming start: a past one-off, an invalid
// time or a clock not ready.
int add(AlarmList *l, UserAlarm *a, UserAlarm **out) {
  if (!a) return 0;
  if (l->count >= ALARM_LIST_CAPACITY) return -2;
  if (indexOf(l, a) >= 0) return 0;
  if (UserAlarm_getState(a) != 1) return -3;
  // The id is taken after the other refusals, so a refused alarm leaves no bit marked in the
  // bitmap.
  const int id = allocId(l);
  if (id < 0) {
    DVBC_BREAKPOINT("[RAZEVA][ALARM]MALLOC ALERMID FAILED!\n");
    return -2;
  }
  l->alarms[l->count++] = a;
  a->id = static_cast<uint8_t>(id);
  a->owner = l;
  // From here the list frees the record in freeAt, so the pool's tracking of it ends.
  if (a->pool) a->pool->untrack(a->pool, a);
  if (out) *out = a;
  l->nextCheckMs = 0;
  return 1;
}

void fileName(const AlarmList *l, char (&name)[32]) { userfile::name("dvb_alarm_", l->user, name); }

using userfile::get;
using userfile::put;

// Writes version, conflict times, then the alarms, with the field order and widths that read and
// readAlarm expect; a change here needs the same change there and a new kVersion. Returns the
// alarm count, so an empty list gives 0 just as a failure does.
int save(AlarmList *l) {
  char name[32];
  fileName(l, name);
  CompressFile *f = compress_file_open(name, "w", 1, 0);
  if (!f) return 0;
  put(f, kVersion, 1);
  // The number of pairs precedes them in the file, so the nonzero conflict times are counted in a
  // first pass.
  int k = 0;
  for (int64_t t : l->conflictTimes) k += t != 0;
  put(f, static_cast<uint64_t>(k), 2);
  for (int type = 0; type < ALARM_CONFLICT_TYPES; ++type) {
    if (l->conflictTimes[type] == 0) continue;
    put(f, static_cast<uint64_t>(type), 2);
    put(f, static_cast<uint64_t>(l->conflictTimes[type]), 4);
  }
  put(f, static_cast<uint64_t>(l->count), 2);
  for (int i = 0; i < l->count; ++i) {
    const UserAlarm *a = l->alarms[i];
    // The start is written as the raw bytes of UserTime, which makes that struct's layout part of
    // the file format.
    compress_file_write(f, &a->start, sizeof a->start);
    put(f, static_cast<uint64_t>(a->duration), 4);
    const size_t length = strnlen(a->text, kTextMax);
    put(f, length, 2);
    if (length) compress_file_write(f, a->text, static_cast<int>(length));
    // A type of -1 is stored as 65535, which readAlarm turns back into -1 through int16_t.
    put(f, static_cast<uint16_t>(a->type), 2);
    put(f, a->id, 1);
    put(f, a->week, 1);
    // The fired and invalid-time marks are left out, so an alarm read back begins unfired.
    put(f, a->flags & (ALARM_FLAG_SUSPENDED | ALARM_FLAG_ON), 1);
  }
  return compress_file_close(f) == 1 ? l->count : 0;
}

// One stored alarm into a new record; false when the file ends inside it (nothing is kept then).
bool readAlarm(AlarmList *l, CompressFile *f, bool keep) {
  UserTime start{};
  uint64_t duration = 0, length = 0, type = 0, id = 0, week = 0, flags = 0;
  if (compress_file_read(f, &start, sizeof start) != sizeof start || !get(f, 4, &duration) || !get(f, 2, &length))
    return false;
  char text[ALARM_TEXT_SIZE] = {};
  const int kept = static_cast<int>(std::min<uint64_t>(length, kTextMax));
  if (kept > 0 && compress_file_read(f, text, kept) != kept) return false;
  for (uint64_t rest = length - static_cast<uint64_t>(kept); rest > 0;) {  // a longer text is read past
    char skip[256];
    const int piece = static_cast<int>(std::min<uint64_t>(rest, sizeof skip));
    if (compress_file_read(f, skip, piece) != piece) return false;
    rest -= static_cast<uint64_t>(piece);
  }
  if (!get(f, 2, &type) || !get(f, 1, &id) || !get(f, 1, &week) || !get(f, 1, &flags)) return false;
  // An unwanted record is dropped only here, after its bytes have been read, so that the next
  // record starts at the right place.
  if (!keep) return true;
  UserAlarm *a = UserAlarm_new(nullptr, l->pool, -1, nullptr, 0);
  // A failed allocation loses this alarm but still reports true: the record was read whole, and
  // the ones after it can still be loaded.
  if (!a) return true;
  a->start = start;
  a->duration = static_cast<int64_t>(static_cast<uint32_t>(duration));
  copyText(a->text, text, static_cast<size_t>(kept));
  const auto storedType = static_cast<int16_t>(type);
  // A type outside 0..255 becomes -1, which due treats as never firing.
  a->type = storedType >= 0 && storedType < 256 ? storedType : -1;
  // Bit 0 belongs to no day in the alarm's week byte, and a stray one would turn a one-off alarm
  // into a weekly one without days.
  a->week = static_cast<uint8_t>(week & 0xFE);
  a->flags = static_cast<uint32_t>(flags) & (ALARM_FLAG_SUSPENDED | ALARM_FLAG_ON);
  // A stored id out of range or taken twice gets a free one.
  int given = static_cast<int>(id);
  if (given < 1 || given > kMaxId || idUsed(l, given)) given = allocId(l);
  else markId(l, given, true);
  if (given < 0) {
    // The alarm is not in the list yet, so it goes straight back to the pool instead of through
    // freeAt.
    l->pool->free(l->pool, a, 0);
    return true;
  }
  a->id = static_cast<uint8_t>(given);
  a->owner = l;
  l->alarms[l->count++] = a;
  return true;
}

// Replaces the list with the stored one and returns its count. A missing file or another version
// leaves the current alarms as they are; a file that ends early keeps the alarms read up to that
// point.
int read(AlarmList *l) {
  char name[32];
  fileName(l, name);
  CompressFile *f = compress_file_open(name, "r", 1, 0);
  if (!f) return 0;
  uint64_t version = 0, k = 0, n = 0;
  if (!get(f, 1, &version) || version != kVersion) {
    compress_file_close(f);
    return 0;
  }
  // Done after the version check, since from here on the old alarms are gone.
  freeAll(l);
  std::memset(l->conflictTimes, 0, sizeof l->conflictTimes);
  bool whole = get(f, 2, &k);
  for (uint64_t i = 0; whole && i < k; ++i) {
    uint64_t type = 0, seconds = 0;
    whole = get(f, 2, &type) && get(f, 4, &seconds);
    // A pair with a type outside the table is still read, to keep the position in the file, but
    // its value is dropped.
    if (whole && type < ALARM_CONFLICT_TYPES) l->conflictTimes[type] = static_cast<int64_t>(static_cast<uint32_t>(seconds));
  }
  if (whole && get(f, 2, &n)) {
    if (n > ALARM_LIST_CAPACITY)
      DVBC_LOG("[RAZEVA][ALARM]UserChannel.AlarmList read %d alarms stored, the first %d kept\n", static_cast<int>(n),
               ALARM_LIST_CAPACITY);
    // Records past the capacity are read with keep false. The loop ends at the first record the
    // file does not hold completely, so a wrong count cannot run on.
    for (uint64_t i = 0; i < n; ++i)
      if (!readAlarm(l, f, l->count < ALARM_LIST_CAPACITY)) break;
  }
  compress_file_close(f);
  l->nextCheckMs = 0;
  return l->count;
}

// A one-off alarm has no weekday bits to compare, so it passes here and the comparison of start
// times decides.
bool shareWeekday(const UserAlarm *a, const UserAlarm *c) { return a->week == 0 || c->week == 0 || (a->week & c->week); }

// Finds listed alarms of the registered conflict types that start close to a. The array is input
// and output: its first int32 holds the window in seconds, then the found pointers overwrite it.
// It must have room for as many pointers as may clash, up to the list's count.
int conflicts(AlarmList *l, UserAlarm *a, intptr_t array) {
  if (!a || !array) return 0;
  auto *words = reinterpret_cast<int32_t *>(array);
  // Copied out before the first result is written, because that result lands on the same bytes.
  const int64_t window = words[0];
  bool anyType = false;
  for (uint8_t byte : l->conflictTypes) anyType |= byte != 0;
  if (UserAlarm_getState(a) != 1 || window <= 0 || !anyType) return 0;
  int64_t mine[7];
  const int m = UserAlarm_times(a, mine);
  auto **out = reinterpret_cast<UserAlarm **>(array);
  int found = 0;
  for (int i = 0; i < l->count; ++i) {
    UserAlarm *c = l->alarms[i];
    if (c == a || c->type < 0 || !(l->conflictTypes[c->type / 8] & (1u << (c->type % 8))) || !shareWeekday(a, c))
      continue;
    int64_t theirs[7];
    const int n = UserAlarm_times(c, theirs);
    bool clash = false;
    // Compares starts, not durations, and the window is inclusive: with a window of 300, starts at
    // 1000 and 1300 clash while 1000 and 1301 do not. One clashing pair is enough, so an alarm is
    // reported once.
    for (int x = 0; x < m && !clash; ++x)
      for (int y = 0; y < n && !clash; ++y) clash = (mine[x] > theirs[y] ? mine[x] - theirs[y] : theirs[y] - mine[x]) <= window;
    if (clash) out[found++] = c;
  }
  return found;
}

}  // namespace

// Accepts "2024/05/01&08:30:00" or a bare "08:30:00", which takes its date from today. The year is
// stored from 1900 and the month from 0, so the first text gives year 124, month 4, day 1. On a
// return of 0 out is untouched.
extern "C" int UserAlarm_parseTime(const char *s, const UserTime *today, UserTime *out) {
  if (!s || !out) return 0;
  // The limit of 20 tells a 19-character text from a longer one without reading to the end of it.
  const size_t length = strnlen(s, 20);
  int year = 0, month = 0, day = 0, h = 0, m = 0, sec = 0;
  if (length == 19) {
    if (!digits(s, 0, 4, &year) || s[4] != '/' || !digits(s, 5, 2, &month) || s[7] != '/' || !digits(s, 8, 2, &day) ||
        s[10] != '&' || !clockFields(s, 11, &h, &m, &sec))
      return 0;
    // The month is checked first so that UserTime_daysInMonth gets a valid one, and years before
    // 1900 would not fit the unsigned offset.
    if (month < 1 || month > 12 || day < 1 || day > UserTime_daysInMonth(year, month) || year < 1900) return 0;
    out->year = static_cast<uint16_t>(year - 1900);
    out->month = static_cast<uint8_t>(month - 1);
    out->day = static_cast<uint8_t>(day);
  } else if (length == 8) {
    if (!today || !clockFields(s, 0, &h, &m, &sec)) return 0;
    out->year = today->year;
    out->month = today->month;
    out->day = today->day;
  } else {
    return 0;
  }
  out->hour = static_cast<uint8_t>(h);
  out->minute = static_cast<uint8_t>(m);
  out->second = static_cast<uint8_t>(sec);
  out->unused = 0;
  return 1;
}

// Reads days 1 to 7 joined by &: "1&3&7" gives 2 + 8 + 128 = 138. Day 7, Sunday, is bit 7. A lone
// "0" means no days, a one-off alarm. Repeated days merge, and a bad text leaves week unchanged.
extern "C" int UserAlarm_parseWeek(const char *s, uint8_t *week) {
  if (!s || !week) return 0;
  if (std::strcmp(s, "0") == 0) {
    *week = 0;
    return 1;
  }
  const size_t length = strnlen(s, 16);
  // Digits and separators alternate, so a valid text has an odd length, and seven days make 13
  // characters.
  if (length == 0 || length > 13 || length % 2 == 0) return 0;
  uint8_t bits = 0;
  for (size_t i = 0; i < length; i += 2) {
    if (s[i] < '1' || s[i] > '7') return 0;
    if (i + 1 < length && s[i + 1] != '&') return 0;
    bits = static_cast<uint8_t>(bits | (1u << (s[i] - '0')));
  }
  *week = bits;
  return 1;
}

// Makes an unlisted alarm that is switched on. Passing an owner does not list it; add does that. A
// text that cannot be used still yields an alarm, so the caller has to look at its state.
extern "C" UserAlarm *UserAlarm_new(AlarmList *owner, UsrChunk *pool, int type, const char *text, int track) {
  auto *a = static_cast<UserAlarm *>(pool ? UsrChunk_alloc(pool, track) : nullptr);
  if (!a) {
    DVBC_LOG("[RAZEVA][ALARM]UserChannel.UserAlarm_new can't malloc Alarm\n");
    return nullptr;
  }
  a->owner = owner;
  a->pool = pool;
  // Must come before setTime, which asks added() how to treat a bad or past time.
  a->id = ALARM_ID_NONE;
  a->flags = ALARM_FLAG_ON;
  a->type = static_cast<int16_t>(type >= 0 && type < 256 ? type : -1);
  if (text) setTime(a, text);
  return a;
}

extern "C" void *UserAlarm_construct(void *owner, UsrChunk *pool, intptr_t type, int, int track) {
  return UserAlarm_new(static_cast<AlarmList *>(owner), pool, static_cast<int>(type), nullptr, track);
}

// The text is an array inside the record, so there is nothing further to release.
extern "C" int UserAlarm_delete(void *) { return 1; }

// Writes the starts and returns how many there are: one for a one-off alarm, the weekly expansion
// otherwise, -1 for null. out needs room for seven, one per weekday.
extern "C" int UserAlarm_times(const UserAlarm *a, int64_t *out) {
  if (!a || !out) return -1;
  if (a->week == 0) {
    out[0] = UserTime_toSeconds(&a->start, 0);
    return 1;
  }
  return SwitchStartTimeByWeekly(&a->start, a->duration, 0, weekdayMask(a->week), out, 0);
}

// Returns 1 while a start is still to come, 0 once it is reached, -1 without a clock and -3 for an
// invalid time. A weekly alarm is 1 as soon as the clock runs. The invalid mark is tested first,
// so it shows even without a clock.
extern "C" int UserAlarm_getState(const UserAlarm *a) {
  if (!a) return 0;
  if (flag(a, ALARM_FLAG_TIME_INVALID)) return -3;
  const int64_t now = alarm_get_system_time();
  if (now == 0) return -1;
  if (a->week != 0) return 1;
  return UserTime_toSeconds(&a->start, 0) > now ? 1 : 0;
}

// What out points to depends on the property: one intptr_t, seven int64_t for the times, or a text
// buffer of 32 bytes for the time, 16 for the week and ALARM_TEXT_SIZE for the text. The return is
// 0 except for ALARM_PROP_TIMES, which returns the number of starts.
extern "C" int UserAlarm_getProperty(UserAlarm *a, int id, intptr_t *out) {
  if (!a || !out) return 0;
  switch (id) {
    case ALARM_PROP_ID: *out = a->id; break;
    case ALARM_PROP_TIME: {
      auto *text = reinterpret_cast<char *>(out);
      if (flag(a, ALARM_FLAG_TIME_INVALID)) std::snprintf(text, 32, "%s", "时间设置错误！");
      else if (a->week) std::snprintf(text, 32, "%02d:%02d:%02d", a->start.hour, a->start.minute, a->start.second);
      else UserTime_format(UserTime_toSeconds(&a->start, 0), text, 32);
      break;
    }
    case ALARM_PROP_TIMES: return UserAlarm_times(a, reinterpret_cast<int64_t *>(out));
    case ALARM_PROP_TYPE: *out = a->type; break;
    case ALARM_PROP_TEXT: std::memcpy(reinterpret_cast<char *>(out), a->text, ALARM_TEXT_SIZE); break;
    case ALARM_PROP_WEEK_STRING: weekString(a->week, reinterpret_cast<char *>(out), 16); break;
    case ALARM_PROP_WEEK: *out = a->week; break;
    case ALARM_PROP_SUSPENDED: *out = flag(a, ALARM_FLAG_SUSPENDED); break;
    case ALARM_PROP_STATE: *out = UserAlarm_getState(a); break;
    case ALARM_PROP_FIRED: *out = flag(a, ALARM_FLAG_FIRED); break;
    case ALARM_PROP_ON: *out = flag(a, ALARM_FLAG_ON); break;
    case ALARM_PROP_DURATION: *out = static_cast<int32_t>(a->duration); break;
    default: DVBC_LOG("[RAZEVA][ALARM]UserAlarm_getProperty into default error\n"); break;
  }
  return 0;
}

extern "C" int UserAlarm_setProperty(UserAlarm *a, int id, intptr_t value) {
  if (!a) return 0;
  switch (id) {
    // Changes the record alone; the list's bitmap is marked separately, through
    // ALARMS_INVOKE_USE_ID.
    case ALARM_PROP_ID: a->id = static_cast<uint8_t>(value & 0xFF); break;
    case ALARM_PROP_TEXT:
      if (const auto *text = reinterpret_cast<const char *>(value)) copyText(a->text, text, strnlen(text, 4096));
      break;
    case ALARM_PROP_FIRED: setFlag(a, ALARM_FLAG_FIRED, value != 0); break;
    case ALARM_PROP_DURATION:
      // A negative duration is ignored. A new one moves the rearm and removal times, so the list
      // is checked again.
      if (value >= 0) {
        a->duration = value;
        notifyChanged(a);
      }
      break;
    default: DVBC_LOG("[RAZEVA][ALARM]UserAlarm_setProperty into default error\n"); break;
  }
  return 0;
}

// Commands that change the alarm return 1 when applied and a negative value when refused;
// ALARM_INVOKE_SETTIME can also return 0, from setTime.
extern "C" intptr_t UserAlarm_invokeCtrl(UserAlarm *a, int command, intptr_t x, intptr_t y) {
  if (!a) return 0;
  switch (command) {
    case ALARM_INVOKE_SETTIME: return setTime(a, reinterpret_cast<const char *>(x));
    case ALARM_INVOKE_SETTYPE:
      if (x < 0 || x >= 256) return -2;
      a->type = static_cast<int16_t>(x);
      notifyChanged(a);
      return 1;
    case ALARM_INVOKE_SETWEEK: {
      uint8_t week = 0;
      // Parsed into a local first, so a bad text leaves the alarm's week as it was.
      if (!UserAlarm_parseWeek(reinterpret_cast<const char *>(x), &week)) return -2;
      a->week = week;
      notifyChanged(a);
      return 1;
    }
    case ALARM_INVOKE_SUSPEND:
      // A suspended one-off alarm whose start has passed cannot be resumed, since it could no
      // longer ring as planned. A weekly one can.
      if (!(x & 1) && added(a) && flag(a, ALARM_FLAG_SUSPENDED) && a->week == 0 && UserAlarm_getState(a) != 1) return -2;
      setFlag(a, ALARM_FLAG_SUSPENDED, (x & 1) != 0);
      notifyChanged(a);
      return 1;
    case ALARM_INVOKE_SETSTATUS:
      if (!added(a)) {
        DVBC_LOG("[RAZEVA][ALARM]UserChannel.ALARM_INVOKE_SETSTATUS The alarm has not been added. Can't change the "
                 "status. alarm id = %d\n",
                 a->id);
        return -2;
      }
      // A suspended alarm keeps its on flag unchanged; it has to be resumed first.
      if (flag(a, ALARM_FLAG_SUSPENDED)) return -1;
      setFlag(a, ALARM_FLAG_ON, x != 0);
      notifyChanged(a);
      return 1;
    // Tells whether one of the y times at x equals one of the alarm's starts to the second; no
    // tolerance applies, unlike the conflict search.
    case ALARM_INVOKE_MATCH_TIMES: {
      const auto *times = reinterpret_cast<const int64_t *>(x);
      int64_t mine[7];
      const int n = UserAlarm_times(a, mine);
      for (intptr_t i = 0; times && i < y; ++i)
        for (int j = 0; j < n; ++j)
          if (times[i] == mine[j]) return 1;
      return 0;
    }
    default: return 0;
  }
}

extern "C" AlarmList *AlarmList_new(void *user, UsrChunk *pool) {
  // Zeroed memory gives an empty list, a free id bitmap and a nextCheckMs of 0, so the first tick
  // runs a check.
  auto *l = static_cast<AlarmList *>(DVBC_CALLOC(1, sizeof(AlarmList)));
  if (!l) return nullptr;
  l->user = user;
  l->pool = pool;
  l->flags = 1;
  return l;
}

// Goes through the alarms once: fires those that are due, rearms weekly ones, frees finished
// one-off ones and plans the next check. Two clocks are used: the system time in seconds decides
// what is due, the millisecond time sets nextCheckMs.
extern "C" int AlarmList_checkIn(AlarmList *l) {
  if (!l) return -1;
  const int64_t ms = sdk_time_getMs();
  int64_t next = ms + kRoundMs;
  const int64_t now = alarm_get_system_time();
  // Leaves nextCheckMs as it is, so the check is tried again at the next tick until the clock is
  // set.
  if (now == 0) return -1;
  for (int i = 0; i < l->count;) {
    UserAlarm *a = l->alarms[i];
    // An alarm that is off or suspended is skipped before the removal test too, so it stays in the
    // list however old it is.
    if (!due(a)) {
      DVBC_LOG("[RAZEVA][ALARM]UserChannel.AlarmList_checkIn alarm id = %d is not due\n", a->id);
      ++i;
      continue;
    }
    int64_t times[7];
    const int n = UserAlarm_times(a, times);
    if (n <= 0) {
      ++i;
      continue;
    }
    const bool weekly = a->week != 0;
    // With a firing at 1000 and a duration of 60, the mark clears once now passes 1065.
    if (weekly && flag(a, ALARM_FLAG_FIRED) && now > a->firedStart + a->duration + kRearmAfter)
      setFlag(a, ALARM_FLAG_FIRED, false);
    // With a start of 1000 and a duration of 60, the alarm is freed at the first check after 1090.
    if (!weekly && now > times[0] + a->duration + kRemoveAfter) {
      DVBC_LOG("[RAZEVA][ALARM]UserChannel.AlarmList_checkIn delete one alarm-4, It is unusefull.\n");
      freeAt(l, i);
      // No step forward here: freeAt has moved the next alarm to index i.
      continue;
    }
    // The latest start at or before now fires once: on time, or at the first check after a late
    // tick while it has not reached its removal.
    const int64_t start = latestStart(times, n, weekly, now);
    // The firedStart test is needed besides the flag. A weekly alarm fired at 1000 for 60 seconds
    // loses its flag after 1065, yet the same start stays within reach until 1090 and would ring
    // twice.
    if (start != INT64_MIN && start != a->firedStart && now <= start + a->duration + kRemoveAfter &&
        (!weekly || !flag(a, ALARM_FLAG_FIRED))) {
      dvbcore_broadcastMessage(kPageEventType, kAlarmDue, a->id);
      DVBC_LOG("[RAZEVA][ALARM]UserChannel.AlarmList_checkIn alarm id = %d is due\n", a->id);
      setFlag(a, ALARM_FLAG_FIRED, true);
      a->firedStart = start;
    }
    for (int k = 0; k < n; ++k)
      if (times[k] > now) {
        // A start 10 seconds ahead gives ms + 9700, sooner than the 30-second round. If that check
        // still finds the start one second ahead, it plans another 700 ms later.
        next = std::min(next, ms + (times[k] - now) * 1000 - kWakeEarlyMs);
        break;
      }
    ++i;
  }
  l->nextCheckMs = next;
  return 0;
}

// Type 0 is a tick with the current milliseconds in value. Type 1 is about timing: sub 2 lowers
// the caller's wake-up time to this list's, and sub 3 moves the planned check back by value.
extern "C" int AlarmList_procEvent(AlarmList *l, int type, int sub, intptr_t value) {
  if (!l) return 0;
  if (type == 0) {
    if (l->nextCheckMs <= static_cast<int64_t>(value)) AlarmList_checkIn(l);
  } else if (type == 1 && sub == 2 && value && l->nextCheckMs > 0) {
    // A next check of 0 runs at the next tick, whenever it comes: it asks for no earlier wake-up
    // (which, without a clock, would never move on).
    auto *wake = reinterpret_cast<int64_t *>(value);
    *wake = std::min(*wake, l->nextCheckMs);
  } else if (type == 1 && sub == 3) {
    // A 0 is kept because it means check at the next tick. Otherwise 50000 with a value of 20000
    // becomes 30000.
    if (l->nextCheckMs) l->nextCheckMs -= value;
  }
  return 0;
}

// The meaning of a, b and c depends on the command; where an alarm is expected, a is its pointer.
extern "C" intptr_t AlarmList_invokeCtrl(AlarmList *l, int command, intptr_t a, intptr_t b, intptr_t c) {
  if (!l) return 0;
  auto *alarm = reinterpret_cast<UserAlarm *>(a);
  switch (command) {
    case ALARMS_INVOKE_ADD: return add(l, alarm, reinterpret_cast<UserAlarm **>(b));
    case ALARMS_INVOKE_REMOVE: {
      int index = -1;
      // With b nonzero a is an id, otherwise the alarm's pointer. The list is saved afterwards
      // even if nothing matched.
      for (int i = 0; i < l->count && index < 0; ++i)
        if (b ? l->alarms[i]->id == a : l->alarms[i] == alarm) index = i;
      if (index >= 0) freeAt(l, index);
      save(l);
      return index >= 0 ? 1 : 0;
    }
    case ALARMS_INVOKE_DELETE:
      // Runs from the end because freeAt shifts the later alarms down. With a of 1 the suspended
      // alarms go, with 2 those of type b, and with another value the whole list.
      for (int i = l->count - 1; i >= 0; --i) {
        const UserAlarm *x = l->alarms[i];
        if (a == 1 ? flag(x, ALARM_FLAG_SUSPENDED) : a == 2 ? x->type == b : true) freeAt(l, i);
      }
      save(l);
      return 1;
    case ALARMS_INVOKE_CLEAR:
      freeAll(l);
      // An argument of 1 resets just nextCheckMs; the ids were already cleared by freeAll and the
      // check flag stays.
      AlarmList_invokeCtrl(l, ALARMS_INVOKE_RESET, 1, 0, 0);
      // A nonzero c frees the list itself, after which the pointer must not be used. The stored
      // file is not rewritten by this command.
      if (c) DVBC_FREE(l);
      return 0;
    case ALARMS_INVOKE_FREE_ID: return freeId(l, a);
    case ALARMS_INVOKE_RESET:
      if (a == 0) {
        std::memset(l->idBitmap, 0, sizeof l->idBitmap);
        l->flags |= 1u;
      }
      l->nextCheckMs = 0;
      return 0;
    case ALARMS_INVOKE_SAVE_ALL: {
      const auto *user = static_cast<const DvbUser *>(l->user);
      UserManager_invokeCtrl(user ? user->manager : nullptr, USERMGR_INVOKE_SAVE, 0, 0, 0);
      return save(l);
    }
    case ALARMS_INVOKE_SAVE: return save(l);
    case ALARMS_INVOKE_READ: return read(l);
    case ALARMS_INVOKE_USE_ID: markId(l, static_cast<int>(a), true); return 0;
    case ALARMS_INVOKE_SET_CHECK: l->flags = a ? (l->flags | 1u) : (l->flags & ~1u); return 0;
    case ALARMS_INVOKE_SET_CONFLICT_TIME:
      // The table holds types 0..254: 255 has no entry and is refused like the others outside.
      if (a < 0 || a >= ALARM_CONFLICT_TYPES) {
        DVBC_LOG("[RAZEVA][ALARM]UserChannel.ALARMS_INVOKE_SET_CONFLICT_TIME type = %d  must in[0,255] error\n",
                 static_cast<int>(a));
        return 0;
      }
      if (b < 0) return 0;
      l->conflictTimes[a] = b;
      return 1;
    case ALARMS_INVOKE_GET_COUNT: return l->count;
    case ALARMS_INVOKE_GET_LIST: {
      if (b == 3) {
        DVBC_LOG("[RAZEVA][ALARM]UserChannel.ALARMS_INVOKE_GET_LIST mode 3\n");
        return 0;
      }
      // Modes 1 (suspended) and 2 (not suspended) copy pointers to a and return their number.
      // Other modes return the list's own array, whose contents shift when an alarm is added or
      // freed.
      if (b != 1 && b != 2) return reinterpret_cast<intptr_t>(l->alarms);
      auto **out = reinterpret_cast<UserAlarm **>(a);
      int n = 0;
      for (int i = 0; out && i < l->count; ++i)
        if (flag(l->alarms[i], ALARM_FLAG_SUSPENDED) == (b == 1)) out[n++] = l->alarms[i];
      return n;
    }
    case ALARMS_INVOKE_ALLOC_ID: return allocId(l);
    case ALARMS_INVOKE_GET_NTH: return a >= 0 && a < l->count ? reinterpret_cast<intptr_t>(l->alarms[a]) : 0;
    case ALARMS_INVOKE_GET_CHECK: return l->flags & 1u;
    case ALARMS_INVOKE_GET_BY_ID:
      for (int i = 0; i < l->count; ++i)
        if (l->alarms[i]->id == a) return reinterpret_cast<intptr_t>(l->alarms[i]);
      return 0;
    case ALARMS_INVOKE_GET_CONFLICT_TIME: DVBC_LOG("[RAZEVA][ALARM]UserChannel.ALARMS_INVOKE_GET_CONFLICT_TIME\n"); return 0;
    case ALARMS_INVOKE_ADD_CONFLICT_TYPE:
      if (a < 0 || a > 255) return 0;
      // One bit per type: type 10 is bit 2 of byte 1. conflicts compares only alarms whose type is
      // marked here.
      l->conflictTypes[a / 8] = static_cast<uint8_t>(l->conflictTypes[a / 8] | (1u << (a % 8)));
      return 1;
    case ALARMS_INVOKE_CLEAR_CONFLICT_TYPES: std::memset(l->conflictTypes, 0, sizeof l->conflictTypes); return 1;
    case ALARMS_INVOKE_GET_CONFLICTS: return conflicts(l, alarm, b);
    default: return 0;
  }
}

namespace {

// The pages' week masks have Sunday at bit 0, the alarms' at bit 7 (Monday to Saturday are bits
// 1 to 6 in both).
uint8_t pageWeek(uint8_t week) { return static_cast<uint8_t>((week & 0x7E) | ((week >> 7) & 1)); }
// The inverse of pageWeek: Sunday and Monday are 0x03 on the page and 0x82 in the alarm.
uint8_t alarmWeek(uint8_t week) { return static_cast<uint8_t>((week & 0x7E) | ((week & 1) << 7)); }

}  // namespace

// Fills the page's record from an alarm; UserAlarm_storeRecord takes it back. The time fields come
// from the first start the expansion gives, and stay as they were if there is none.
extern "C" int UserAlarm_fillRecord(const UserAlarm *a, uint16_t userId, DvbAlarmRecord *record) {
  if (!a || !record) return 0;
  int64_t times[7];
  if (UserAlarm_times(a, times) > 0) {
    if (const SdkTm *tm = sdk_gmtime(&times[0])) {
      const int32_t fields[9] = {tm->tm_sec, tm->tm_min, tm->tm_hour, tm->tm_mday, tm->tm_mon,
                                 tm->tm_year, tm->tm_wday, tm->tm_yday, tm->tm_isdst};
      std::memcpy(record->time, fields, sizeof fields);
    }
  }
  record->durationTime = static_cast<uint32_t>(a->duration);
  // No type, -1, becomes 65535 here; storeRecord maps values above 255 back to -1.
  record->type = static_cast<uint16_t>(a->type);
  record->userId = userId;
  record->id = a->id;
  record->weekly = pageWeek(a->week);
  std::memcpy(record->content, a->text, sizeof record->content);
  record->content[sizeof record->content - 1] = 0;
  // The two low bits are the alarm's suspended and on flags; the record's other bits are kept.
  record->flags = (record->flags & ~3u) | (a->flags & 3u);
  return 1;
}

// Applies a page's record to an alarm. An unlisted alarm takes text, duration, time and week; a
// listed one also takes type and flags, and keeps its old time and week if the record's time
// cannot be converted.
extern "C" int UserAlarm_storeRecord(UserAlarm *a, const DvbAlarmRecord *record) {
  if (!a || !record) return 0;
  // Bounded by the field's size, since the record's text may fill it without a terminator.
  const size_t length = strnlen(record->content, sizeof record->content);
  if (std::strncmp(record->content, a->text, length) != 0 || a->text[length] != 0) copyText(a->text, record->content, length);
  a->duration = static_cast<int64_t>(record->durationTime);
  // The record's time fields as a local date-time. A record without a date (day 0, the pages'
  // time of day) keeps the alarm's date and moves its clock.
  SdkTm tm{};
  tm.tm_sec = record->time[0];
  tm.tm_min = record->time[1];
  tm.tm_hour = record->time[2];
  tm.tm_mday = record->time[3];
  tm.tm_mon = record->time[4];
  tm.tm_year = record->time[5];
  // The date is filled in before the conversion, so an alarm on day 12 given 07:30 moves to 07:30
  // on day 12. A weekly alarm keeps its date the same way.
  if (added(a) && tm.tm_mday == 0) {
    tm.tm_mday = a->start.day;
    tm.tm_mon = a->start.month;
    tm.tm_year = a->start.year;
  }
  UserTime start{};
  const bool fits = UserTime_fromSeconds(sdk_mktime(&tm), &start) == 1;
  const uint8_t week = alarmWeek(record->weekly);
  if (!added(a)) {
    // A new alarm has no time but the record's; its type and flags are the list's to give.
    a->start = start;
    setFlag(a, ALARM_FLAG_TIME_INVALID, !fits);
    a->week = week;
    return 1;
  }
  // A listed alarm takes the record's type, its delete flag (bit 0, suspended) and status
  // (bit 1, on), and a valid new time or week, for which it is armed afresh.
  a->type = static_cast<int16_t>(record->type <= 255 ? record->type : -1);
  a->flags = (a->flags & ~(ALARM_FLAG_SUSPENDED | ALARM_FLAG_ON)) | (record->flags & (ALARM_FLAG_SUSPENDED | ALARM_FLAG_ON));
  // An unchanged time and week leave the fired marks alone, so saving a page that edits just the
  // text does not make a ringing alarm fire again.
  if (fits && (std::memcmp(&start, &a->start, sizeof start) != 0 || week != a->week)) {
    a->start = start;
    a->week = week;
    setFlag(a, ALARM_FLAG_TIME_INVALID, false);
    a->firedStart = 0;
    setFlag(a, ALARM_FLAG_FIRED, false);
  }
  notifyChanged(a);
  return 1;
}

// Alarm and Alarms: a user's timed reminders as a page sees them. An Alarm keeps a copy of the
// core's alarm record; its methods refresh the copy from the database, change it and write it
// back. Alarms holds only the user id and asks the database whenever a member runs.
#include "dvbjsi_user_fronts.h"

#include "dvbjsi_helpers.h"
#include "sdk_text.h"
#include "tavrix_porting.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace dvbjsi {

namespace {

// Lets a page read, change and list a user's alarms, with the calls to the user database going
// through the userFronts() table. A stored change on an Alarm follows one path: refresh the
// private record, edit it, hand it to alarmUpdate. Alarms keeps no list; its members take the user
// id from the object's private pointer and read records anew, and the arrays they give hold Alarm
// objects with copies of their own. Settings of the user as a whole go through changeUser, which
// reads, edits and writes back the user record.
constexpr size_t kTimeTextSize = 128; // a setTime text read as at most 127 bytes
// Ids within a list therefore run from 0 to 254, which is what remove and getAlarm check before
// they narrow an id to a byte.
constexpr uint8_t kNoList = 255;      // the id of an alarm that belongs to no list
constexpr int kMaxAlarms = 50;        // the most alarms a user's list holds
constexpr int kSaveAlarms = 16;       // User_save's part for the alarms
constexpr int kBuzzerCommand = 4;     // the front panel's alarm lead command
// Types are kept as bits in words of 32, so 256 types take up words 0 to 7.
constexpr int kConflictTypeBits = 256;

// The entries are matched by position and must keep the order of the members of UserFronts.
UserFronts g_userFronts = {
    User_getUserById,         User_getCurrentUser,    User_updateUser,    User_save,
    User_restore,             User_getAlarms,         User_getAlarm,      User_getAlarmConflicts,
    User_addAlarm,            User_removeAlarm,       User_removeAlarms,  UserAlarm_get,
    UserAlarm_update,         User_createOrder,       User_addOrder,      User_deleteOrder,
    User_deleteAllOrders,     User_deleteConflictOrders, User_getOrders,  User_playOrder,
    UserOrder_get,            UserOrder_updateByKey,       UserOrder_getProgramName, UserOrder_setProgramName,
    UserOrder_getDescription, User_getChannelByService, tavrix_porting_front_panel_ioctl,
};
// Keeps the starting contents of the table above, so that a changed entry can be put back.
const UserFronts kRealUserFronts = g_userFronts;

ClassSlot g_alarms{&kAlarmsDefinition};

// The slot of Alarm belongs to the global classes and is found there by name, so a class of that
// name has to be registered. Alarms, which a page gets only from Alarms_makeObject here, has its
// own slot above.
ClassSlot &slot() { return *globalClass("Alarm"); }

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

// Gives the object's own copy, or null for a null object or one made by new Alarm(). Callers edit
// through this pointer, so their changes stay in the object.
DvbAlarmRecord *recordIn(JSObjectRef object) {
  return object ? static_cast<DvbAlarmRecord *>(privateOf(object, slot())) : nullptr;
}

// The copy refreshed from its alarm in the database (an alarm of no list has none).
void refresh(DvbAlarmRecord &r) {
  // The record is both question and answer: what it holds picks the alarm, and the call writes
  // into the same struct. Unsaved edits in the copy should not be expected to last beyond a
  // refresh.
  if (r.id != kNoList) userFronts().alarmGet(&r);
}

// The method pattern: exactly one argument and a record, else `failure`; the copy is refreshed
// before `apply` changes it. `apply` answers its own failure value to refuse, which stores
// nothing; otherwise the changed copy is written back and the write's answer is the method's.
template <typename Apply>
JSValueRef change(JSContextRef ctx, JSObjectRef object, size_t argc, int failure, Apply apply) {
  DvbAlarmRecord *r = recordIn(object);
  if (!r || argc != 1) return number(ctx, failure);
  refresh(*r);
  // `apply` works on a second copy, so a refused change leaves the object's record refreshed but
  // otherwise as it was.
  DvbAlarmRecord changed = *r;
  if (!apply(changed)) return number(ctx, failure);
  *r = changed;
  return number(ctx, userFronts().alarmUpdate(r));
}

// "hh:mm:ss" at `at`: hours 0-23, minutes and seconds 0-59.
bool clockAt(const char *s, int at, int *h, int *m, int *sec) {
  // Reads as far as s[at + 7], so the caller has to check the length first: 8 characters with `at`
  // 0, 19 with `at` 11.
  return decimalAt(s, at, 2, h) && s[at + 2] == ':' && decimalAt(s, at + 3, 2, m) && s[at + 5] == ':' &&
         decimalAt(s, at + 6, 2, sec) && *h <= 23 && *m <= 59 && *sec <= 59;
}

// The time fields of a setTime text: "YYYY/MM/DD&hh:mm:ss" or "hh:mm:ss" (date fields 0); any
// other length gives the all-zero time. False for a text of those lengths that does not parse.
bool parseAlarmTime(const char *s, int32_t (&time)[9]) {
  // The fields are in the order seconds, minutes, hours, day, month from 0 and years since 1900.
  // "2024/03/05&07:30:00" gives 0, 30, 7, 5, 2, 124.
  int fields[6] = {};
  const size_t length = std::strlen(s);
  if (length == 19) {
    int year = 0, month = 0, day = 0;
    if (!decimalAt(s, 0, 4, &year) || s[4] != '/' || !decimalAt(s, 5, 2, &month) || s[7] != '/' ||
        !decimalAt(s, 8, 2, &day) || s[10] != '&' || !clockAt(s, 11, &fields[2], &fields[1], &fields[0]))
      return false;
    if (month < 1 || month > 12) return false;
    fields[3] = day;
    fields[4] = month - 1;
    fields[5] = year - 1900;
  } else if (length == 8) {
    if (!clockAt(s, 0, &fields[2], &fields[1], &fields[0])) return false;
  }
  // The last three words are set to 0. An empty text has neither of the two lengths, so it arrives
  // here with all fields 0 and counts as parsed.
  for (int i = 0; i < 9; ++i) time[i] = i < 6 ? fields[i] : 0;
  return true;
}

// Every alarm of the user, in list order.
std::vector<DvbAlarmRecord> alarmsOf(uint16_t user) {
  int count = userFronts().getAlarms(user, nullptr, 0);
  if (count <= 0) return {};
  // The count is cut before the buffer is made, so no more than 50 records are asked for whatever
  // number the core reports.
  if (count > kMaxAlarms) count = kMaxAlarms;
  std::vector<DvbAlarmRecord> records(static_cast<size_t>(count));
  const int got = userFronts().getAlarms(user, records.data(), count);
  // The list may have changed since it was counted. With room for 5 records, an answer of 3 leaves
  // 3, an answer of 8 leaves 5, and a negative one leaves none.
  records.resize(got < 0 ? 0 : (got > count ? static_cast<size_t>(count) : static_cast<size_t>(got)));
  return records;
}

// A failed creation becomes undefined here, so the page does not receive a null pointer as a
// value.
JSValueRef alarmOrUndefined(JSContextRef ctx, const DvbAlarmRecord &record) {
  JSObjectRef object = Alarm_makeObject(ctx, &record);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

// Makes an array of the records that `keep` accepts, in list order and without holes, since n
// moves on only with a stored element. An object that cannot be made ends the array early; an
// array that cannot be made gives null.
template <typename Keep>
JSValueRef alarmArray(JSContextRef ctx, const std::vector<DvbAlarmRecord> &records, Keep keep) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  unsigned n = 0;
  for (const DvbAlarmRecord &r : records) {
    if (!array || !keep(r)) continue;
    JSObjectRef a = Alarm_makeObject(ctx, &r);
    if (!a) break;
    jscore_object_set_property_at_index(ctx, array, n++, a, nullptr);
  }
  return array ? static_cast<JSValueRef>(array) : null(ctx);
}


// The user record read, changed by `apply` and written back: 1, or 0 without such a user.
template <typename Apply>
int changeUser(uint16_t user, Apply apply) {
  DvbUserRecord record{};
  // listUser answers 0 for an object without a user, so members can pass its result straight in
  // and get 0 back.
  if (user == 0 || userFronts().userById(user, &record) != 1) return 0;
  apply(record);
  // The whole record goes back, not only the changed part, which is why it is read immediately
  // before. The 1 below says that the user was found and the record handed over.
  userFronts().updateUser(&record);
  return 1;
}

}  // namespace

// The private pointer is not an address here: Alarms_makeObject puts the user id itself into it,
// and the low 16 bits give it back. Nothing was allocated, so there is nothing to free, and a null
// pointer reads as user 0, no user. The class is a parameter so that other lists which keep their
// id in this way can use the function.
uint16_t listUser(JSObjectRef object, const ClassSlot &list) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(privateOf(object, list)) & 0xFFFFu);
}

UserFronts &userFronts() { return g_userFronts; }
const UserFronts &realUserFronts() { return kRealUserFronts; }
const ClassSlot &alarmClass() { return slot(); }

// ---- Alarm ----------------------------------------------------------------------------------

void Alarm_finalize(JSObjectRef object) {
  // The pointer is cleared after the release, so the object does not go on pointing at freed
  // memory.
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

// new Alarm(): an alarm without a record, which answers undefined and refuses every write.
JSObjectRef Alarm_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                    JSValueRef *) {
  JSClassRef handle = classHandle(slot());
  JSObjectRef object = handle ? jscore_object_make(ctx, handle, nullptr) : nullptr;
  // If the class or the object cannot be made, the constructor itself is handed back, so the
  // result is not a null pointer.
  return object ? object : constructor;
}

#define DVBJSI_ALARM_GETTER(member) \
  JSValueRef Alarm_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_ALARM_SETTER(member) \
  bool Alarm_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)
// `expression` is written in terms of r, which the macro defines. `fresh` chooses between the copy
// as it stands and a new read from the database: deleteFlag and status are read anew each time,
// the other five answer from the copy.
#define DVBJSI_ALARM_NUMBER(member, expression, fresh)                 \
  DVBJSI_ALARM_GETTER(member) {                                        \
    DvbAlarmRecord *p = recordIn(object);                              \
    if (!p) return undefined(ctx);                                     \
    if (fresh) refresh(*p);                                            \
    const DvbAlarmRecord &r = *p;                                      \
    return number(ctx, static_cast<double>(expression));               \
  }
DVBJSI_ALARM_NUMBER(id, r.id, false)
DVBJSI_ALARM_NUMBER(type, r.type, false)
DVBJSI_ALARM_NUMBER(weekly, r.weekly, false)
DVBJSI_ALARM_NUMBER(durationTime, r.durationTime, false)
DVBJSI_ALARM_NUMBER(promptBuzzer, r.promptBuzzer, false)
DVBJSI_ALARM_NUMBER(deleteFlag, (r.flags & DVB_ALARM_DELETE) ? 1 : 0, true)
DVBJSI_ALARM_NUMBER(status, (r.flags & DVB_ALARM_STATUS) ? 1 : 0, true)
#undef DVBJSI_ALARM_NUMBER

DVBJSI_ALARM_GETTER(time) {
  const DvbAlarmRecord *r = recordIn(object);
  if (!r) return undefined(ctx);
  char text[64];
  // With any weekly bit set the date is left out: "07:30:00" in place of "2024/03/05&07:30:00".
  // Both forms have a length that setTime parses, so a time read here can be given back to it.
  if (r->weekly)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", r->time[2], r->time[1], r->time[0]);
  else
    std::snprintf(text, sizeof text, "%04d/%02d/%02d&%02d:%02d:%02d", r->time[5] + 1900, r->time[4] + 1, r->time[3],
                  r->time[2], r->time[1], r->time[0]);
  return jscore_value_make_string_utf8(ctx, text);
}

DVBJSI_ALARM_GETTER(content) {
  const DvbAlarmRecord *r = recordIn(object);
  if (!r) return undefined(ctx);
  char text[DVB_ALARM_CONTENT_SIZE] = {};
  // The stored content need not be terminated. strnlen stops one byte before the end of the field
  // and `text` starts out as zeros, so the copy ends in a zero.
  std::memcpy(text, r->content, strnlen(r->content, sizeof r->content - 1));
  return jscore_value_make_string_utf8(ctx, text);
}

// A write reaches the database through UserAlarm_update, which stores the whole record: the
// copy is refreshed first so that no older state goes back with it.
DVBJSI_ALARM_SETTER(content) {
  DvbAlarmRecord *r = recordIn(object);
  if (!r) return false;
  char text[DVB_ALARM_CONTENT_SIZE] = {};
  readText(ctx, value, text, sizeof text, exception);
  const char *trimmed = sdk_str_trim(text);
  refresh(*r);
  // The whole field is cleared first, so a shorter text leaves no tail of the old one, and the
  // last byte stays 0 however long the new text is.
  std::memset(r->content, 0, sizeof r->content);
  std::memcpy(r->content, trimmed, strnlen(trimmed, sizeof r->content - 1));
  userFronts().alarmUpdate(r);
  return true;
}

DVBJSI_ALARM_SETTER(durationTime) {
  DvbAlarmRecord *r = recordIn(object);
  if (!r) return false;
  const int32_t seconds = readInt32(ctx, value, exception);
  // A duration of 0 is refused before the refresh, so neither the copy nor the database is
  // touched.
  if (seconds == 0) return false;
  refresh(*r);
  r->durationTime = static_cast<uint32_t>(seconds);
  userFronts().alarmUpdate(r);
  return true;
}

// The front panel is told how many seconds lie between now and a dated alarm, and the flag is
// kept; an alarm already due sends nothing and keeps the flag as it was.
DVBJSI_ALARM_SETTER(promptBuzzer) {
  DvbAlarmRecord *r = recordIn(object);
  if (!r) return false;
  const int flagValue = readFlag(ctx, value, exception);
  const int64_t wall = sdk_time_getWallClock(nullptr);
  // A wall clock of 0 counts as no time at all, and without it there is no distance to work out.
  if (wall == 0) return false;
  const SdkTm *local = sdk_localtime(&wall);
  if (!local) return false;
  const SdkTm nowTm = *local;
  // The present time goes through local time and sdk_mktime just as the alarm's fields do below,
  // so a shift that the conversion adds to both falls out of the difference.
  const int64_t now = sdk_mktime(&nowTm);
  const int32_t year = r->time[5] + 1900, month = r->time[4] + 1, day = r->time[3];
  const int32_t hour = r->time[2], minute = r->time[1], second = r->time[0];
  // A weekly alarm has no single date to count to and is refused. So is an alarm whose time was
  // never set, since its day is 0.
  if (r->weekly || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || year < 1900)
    return false;
  SdkTm at{};
  at.tm_year = year - 1900;
  at.tm_mon = month - 1;
  at.tm_mday = day;
  at.tm_hour = hour;
  at.tm_min = minute;
  at.tm_sec = second;
  // The distance is in seconds: at 07:00:00, an alarm for 07:30:00 on the same day gives 1800.
  const int64_t lead = sdk_mktime(&at) - now;
  if (lead > 0) {
    // The front panel takes a 32-bit number, so a distance beyond its range is cut to INT32_MAX
    // and does not wrap.
    int32_t seconds = lead > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lead);
    userFronts().frontPanel(kBuzzerCommand, &seconds);
    // Set in the object's copy only; this setter makes no call to alarmUpdate.
    r->promptBuzzer = static_cast<uint8_t>(flagValue);
  }
  return true;
}

#undef DVBJSI_ALARM_GETTER
#undef DVBJSI_ALARM_SETTER

// The unnamed object parameter is the function being called, and `object` is the one the method
// was called on.
#define DVBJSI_ALARM_METHOD(member)                                                                             \
  JSValueRef Alarm_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,               \
                                 const JSValueRef argv[], JSValueRef *exception)

DVBJSI_ALARM_METHOD(setTime) {
  DvbAlarmRecord *r = recordIn(object);
  // Only a string is taken; a number is refused with -2 and not converted to text.
  if (!r || argc != 1 || !jscore_value_is_string(ctx, argv[0])) return number(ctx, -2);
  char text[kTimeTextSize] = {};
  readText(ctx, argv[0], text, sizeof text, exception);
  const char *trimmed = sdk_str_trim(text);
  refresh(*r);
  int32_t time[9];
  if (!parseAlarmTime(trimmed, time)) return number(ctx, -2);
  std::memcpy(r->time, time, sizeof time);
  // An alarm of no list has no entry to update. Its new time stays in the object, where Alarms.add
  // finds it, and the answer is 1.
  return number(ctx, r->id == kNoList ? 1 : userFronts().alarmUpdate(r));
}

DVBJSI_ALARM_METHOD(setType) {
  // The argument is read before change() checks the count, so argv[0] is touched only when there
  // is exactly one. The -1 is never stored, because change() refuses any other count.
  const int32_t type = argc == 1 ? readInt32(ctx, argv[0], exception) : -1;
  return change(ctx, object, argc, -2, [&](DvbAlarmRecord &r) {
    if (type < 0 || type > 255) return false;
    r.type = static_cast<uint16_t>(type);
    return true;
  });
}

DVBJSI_ALARM_METHOD(setWeekly) {
  const int32_t mask = argc == 1 ? readInt32(ctx, argv[0], exception) : 0;
  return change(ctx, object, argc, -2, [&](DvbAlarmRecord &r) {
    // Only the low 8 bits are kept: 0x17F is stored as 0x7F. A mask of 0 makes the alarm a dated
    // one again for the time getter and the promptBuzzer setter.
    r.weekly = static_cast<uint8_t>(mask & 0xFF);
    return true;
  });
}

// A flag bit set from a 0 or 1 argument; any other value refused with `failure`.
JSValueRef setBit(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], JSValueRef *exception,
                  uint32_t bit, int failure) {
  const int32_t on = argc == 1 ? readInt32(ctx, argv[0], exception) : -1;
  return change(ctx, object, argc, failure, [&](DvbAlarmRecord &r) {
    if (on != 0 && on != 1) return false;
    // One bit changes and the others are kept. They are current, because change() has refreshed
    // the record before this runs.
    r.flags = on ? (r.flags | bit) : (r.flags & ~bit);
    return true;
  });
}

// This only marks the alarm, which stays in the user's list; deleteList and validList divide the
// list by this bit. A refusal answers -3 here and -2 in setStatus.
DVBJSI_ALARM_METHOD(setDeleteFlag) { return setBit(ctx, object, argc, argv, exception, DVB_ALARM_DELETE, -3); }
DVBJSI_ALARM_METHOD(setStatus) { return setBit(ctx, object, argc, argv, exception, DVB_ALARM_STATUS, -2); }

#undef DVBJSI_ALARM_METHOD

// ---- Alarms ---------------------------------------------------------------------------------

#define DVBJSI_ALARMS_GETTER(member) \
  JSValueRef Alarms_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_ALARMS_METHOD(member)                                                                            \
  JSValueRef Alarms_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,              \
                                  const JSValueRef argv[], JSValueRef *exception)

DVBJSI_ALARMS_GETTER(length) {
  const uint16_t user = listUser(object, g_alarms);
  if (!user) return undefined(ctx);
  const int n = userFronts().getAlarms(user, nullptr, 0);
  // A negative answer reads as a length of 0, while undefined means that the object has no user.
  return number(ctx, n < 0 ? 0 : n);
}

// A write-only setting: it always reads undefined.
DVBJSI_ALARMS_GETTER(conflictCondition) { return (void)object, undefined(ctx); }
bool Alarms_set_conflictCondition(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                  JSValueRef *exception) {
  const int on = readFlag(ctx, value, exception);
  // Only this flag bit is altered in the user record. Without a user changeUser answers 0, which
  // makes the setter answer false.
  return changeUser(listUser(object, g_alarms), [&](DvbUserRecord &u) {
           u.flags = on ? (u.flags | DVB_USER_CONFLICT_CONDITION) : (u.flags & ~DVB_USER_CONFLICT_CONDITION);
         }) == 1;
}

DVBJSI_ALARMS_METHOD(save) {
  (void)argc, (void)argv, (void)exception;
  // The answer is null with or without a user, so the page learns nothing of the outcome.
  if (const uint16_t user = listUser(object, g_alarms)) userFronts().save(user, kSaveAlarms);
  return null(ctx);
}

DVBJSI_ALARMS_METHOD(getAt) {
  const uint16_t user = listUser(object, g_alarms);
  if (!user || argc != 1) return undefined(ctx);
  const int32_t index = readInt32(ctx, argv[0], exception);
  // The whole list is read for each call. The index is a position in the list at that moment and
  // not an alarm id; getAlarm looks up by id.
  const std::vector<DvbAlarmRecord> records = alarmsOf(user);
  if (index < 0 || static_cast<size_t>(index) >= records.size()) return undefined(ctx);
  return alarmOrUndefined(ctx, records[static_cast<size_t>(index)]);
}

DVBJSI_ALARMS_METHOD(removeAll) {
  const uint16_t user = listUser(object, g_alarms);
  if (!user) return number(ctx, 0);
  const bool flagged = argc == 1 && readInt32(ctx, argv[0], exception) != 0;
  // The second argument tells removeAlarms what to remove: 0 by default, 1 when the page passes a
  // nonzero number, and 2 in removeAllByType, where the third argument carries the type. The page
  // sees 1 for a positive answer and 0 for any other.
  return number(ctx, userFronts().removeAlarms(user, flagged ? 1 : 0, 0) > 0 ? 1 : 0);
}

DVBJSI_ALARMS_METHOD(remove) {
  const uint16_t user = listUser(object, g_alarms);
  if (!user || argc != 1) return number(ctx, 0);
  int32_t id = -1;
  // An Alarm object or a plain id is accepted. Of an object only the id is used, so an outdated
  // copy does no harm: the record given to removeAlarm is read anew from this user's list.
  if (jscore_value_is_object(ctx, argv[0])) {
    const auto *given = static_cast<const DvbAlarmRecord *>(recordOf(ctx, argv[0], {&slot()}));
    if (!given) return number(ctx, 0);
    id = given->id;
  } else {
    id = readInt32(ctx, argv[0], exception);
  }
  DvbAlarmRecord listed{};
  // The range is tested before the cast, since 256 would become 0 as a byte and hit another alarm.
  // Excluding 255 also refuses an Alarm that belongs to no list.
  if (id < 0 || id >= kNoList || userFronts().getAlarm(user, static_cast<uint8_t>(id), &listed) != 1)
    return number(ctx, 0);
  return number(ctx, userFronts().removeAlarm(user, &listed) > 0 ? 1 : 0);
}

DVBJSI_ALARMS_METHOD(removeAllByType) {
  const uint16_t user = listUser(object, g_alarms);
  if (!user || argc != 1) return number(ctx, 0);
  const int32_t type = readInt32(ctx, argv[0], exception);
  return number(ctx, userFronts().removeAlarms(user, 2, type) > 0 ? 1 : 0);
}

DVBJSI_ALARMS_METHOD(add) {
  (void)exception;
  const uint16_t user = listUser(object, g_alarms);
  if (!user || argc != 1) return number(ctx, -3);
  auto *given = static_cast<DvbAlarmRecord *>(recordOf(ctx, argv[0], {&slot()}));
  if (!given) return number(ctx, -3);
  DvbAlarmRecord listed{};
  // An alarm counts as already listed only when its id, its user and a lookup all agree, and then
  // nothing is added and the answer is 0. One that belongs to another user, or has since been
  // removed, is handed to addAlarm.
  if (given->id != kNoList && given->userId == user && userFronts().getAlarm(user, given->id, &listed) == 1)
    return number(ctx, 0);
  // addAlarm gets a copy, and what it filled in reaches the page's object only when it answers 1.
  // A failed add leaves the object as it was.
  DvbAlarmRecord record = *given;
  const int added = userFronts().addAlarm(user, &record);
  if (added == 1) *given = record;
  return number(ctx, added);
}

DVBJSI_ALARMS_METHOD(deleteList) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_alarms);
  if (!user) return emptyArray(ctx);
  // These alarms are marked but still listed; this call removes nothing.
  return alarmArray(ctx, alarmsOf(user), [](const DvbAlarmRecord &r) { return (r.flags & DVB_ALARM_DELETE) != 0; });
}

DVBJSI_ALARMS_METHOD(validList) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_alarms);
  if (!user) return emptyArray(ctx);
  // The exact opposite of the test in deleteList, so an alarm of one and the same list falls into
  // one of the two arrays and not both.
  return alarmArray(ctx, alarmsOf(user), [](const DvbAlarmRecord &r) { return (r.flags & DVB_ALARM_DELETE) == 0; });
}

DVBJSI_ALARMS_METHOD(getAlarm) {
  const uint16_t user = listUser(object, g_alarms);
  if (!user || argc != 1) return undefined(ctx);
  const int32_t id = readInt32(ctx, argv[0], exception);
  DvbAlarmRecord record{};
  // As in remove, the id is tested before it is narrowed to a byte, so 256 is not taken for 0.
  if (id < 0 || id >= kNoList || userFronts().getAlarm(user, static_cast<uint8_t>(id), &record) != 1)
    return undefined(ctx);
  return alarmOrUndefined(ctx, record);
}

DVBJSI_ALARMS_METHOD(getConflicts) {
  (void)exception;
  const uint16_t user = listUser(object, g_alarms);
  if (!user || argc != 2) return emptyArray(ctx);
  const auto *given = static_cast<const DvbAlarmRecord *>(recordOf(ctx, argv[0], {&slot()}));
  if (!given || userFronts().getAlarms(user, nullptr, 0) <= 0) return emptyArray(ctx);
  // The conflicts are not counted beforehand, so there is room for a full list of 50, and the
  // vector is then cut to the number answered.
  std::vector<DvbAlarmRecord> records(kMaxAlarms);
  const int got = userFronts().alarmConflicts(user, given, records.data(), kMaxAlarms);
  records.resize(got < 0 ? 0 : (got > kMaxAlarms ? kMaxAlarms : static_cast<size_t>(got)));
  return alarmArray(ctx, records, [](const DvbAlarmRecord &) { return true; });
}

DVBJSI_ALARMS_METHOD(setConflictTime) {
  if (argc != 2) return number(ctx, 0);
  const int32_t type = readInt32(ctx, argv[0], exception);
  const int32_t time = readInt32(ctx, argv[1], exception);
  // The type is used as an index into conflictTimes, so it is checked before the user record is
  // read or changed.
  if (type < 0 || type >= DVB_USER_CONFLICT_TYPES) return number(ctx, 0);
  return number(ctx, changeUser(listUser(object, g_alarms), [&](DvbUserRecord &u) { u.conflictTimes[type] = time; }));
}

// A type outside 0-255 sets no bit; the record still goes back and the answer is 1.
DVBJSI_ALARMS_METHOD(addConflictType) {
  if (argc != 1) return number(ctx, 0);
  const int32_t type = readInt32(ctx, argv[0], exception);
  return number(ctx, changeUser(listUser(object, g_alarms), [&](DvbUserRecord &u) {
                  // The quotient picks the word and the remainder the bit: type 70 sets bit 6 of
                  // word 2. A type that is already set stays set.
                  if (type >= 0 && type < kConflictTypeBits) u.conflictTypes[type / 32] |= 1u << (type % 32);
                }));
}

DVBJSI_ALARMS_METHOD(cleanConflictTypes) {
  (void)argc, (void)argv, (void)exception;
  // Clears the bits set by addConflictType; the times from setConflictTime are left as they are.
  return number(ctx, changeUser(listUser(object, g_alarms), [](DvbUserRecord &u) {
                  std::memset(u.conflictTypes, 0, sizeof u.conflictTypes);
                }));
}

#undef DVBJSI_ALARMS_GETTER
#undef DVBJSI_ALARMS_METHOD

}  // namespace dvbjsi

// The parameter is untyped, so the caller has to see to it that it points at a DvbAlarmRecord;
// that many bytes are taken as the record.
extern "C" JSObjectRef Alarm_makeObject(JSContextRef ctx, const void *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::slot(), record, sizeof(DvbAlarmRecord));
}

extern "C" JSObjectRef Alarms_makeObject(JSContextRef ctx, uint16_t userId) {
  using namespace dvbjsi;
  JSClassRef handle = classHandle(g_alarms);
  // The id travels as the pointer's value, so no record is allocated. An id of 0 gives an object
  // with a null private pointer, which listUser reads as no user.
  return handle ? jscore_object_make(ctx, handle, reinterpret_cast<void *>(static_cast<uintptr_t>(userId))) : nullptr;
}

// Releases the slot of Alarms alone; the slot of Alarm comes from the global classes and is not
// released here.
extern "C" void Alarms_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::g_alarms); }

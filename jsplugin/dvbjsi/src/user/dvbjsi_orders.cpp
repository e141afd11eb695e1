// Order and Orders: a user's reservations as a page sees them. An Order keeps a copy of the
// core's order record with its event handle; members that refresh re-read the order from the
// database by the copy's key (service id, event id, frequency) and setters write it back by that
// key. Orders holds only the user id and asks the database whenever a member runs.
#include "dvbjsi_user_fronts.h"

#include "channel/dvbjsi_channel.h"
#include "dvbjsi_helpers.h"
#include "epg/dvbjsi_epg_fronts.h"
#include "sdk_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsi {

namespace {

constexpr size_t kTextSize = 260;      // names, descriptions and service names
constexpr size_t kTimeTextSize = 128;  // time and weekly texts
constexpr int kEventStore = 2;         // the core's store of EPG events
constexpr int kMaxOrders = 50;         // the most orders a user's list holds
constexpr int kSaveOrders = 8;         // User_save's and User_restore's part for the orders
constexpr uint8_t kPlayDelivery = 2;   // a play request by delivery and service id
constexpr uint32_t kDeleteFlag = DVB_ORDER_DELETE;

// The private block: the record, its event handle with the events' generation, and the record
// as the database last gave or took it, by which the order is found again: a setter may change
// the key fields (service id, event id, a service order's start) in the copy.
struct OrderBlock {
  DvbOrderRecord record;
  Handle event;
  DvbOrderRecord key;
};

ClassSlot g_orders{&kOrdersDefinition};

ClassSlot &slot() { return *globalClass("Order"); }

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

OrderBlock *blockOf(JSObjectRef object) {
  return object ? static_cast<OrderBlock *>(privateOf(object, slot())) : nullptr;
}

// The record as the core may read it: the event handle only while its store has not moved on.
DvbOrderRecord forCore(const OrderBlock &b) {
  DvbOrderRecord r = b.record;
  r.eventHandle = handleForCore(b.event);
  return r;
}
// The record by which the database finds the order again.
DvbOrderRecord forKey(const OrderBlock &b) {
  DvbOrderRecord r = b.key;
  r.eventHandle = handleForCore(b.event);
  return r;
}

// A record the core filled becomes the block's, its handle kept with the generation of now.
void take(OrderBlock &b, const DvbOrderRecord &r) {
  b.record = r;
  b.key = r;
  b.event = keepHandle(kEventStore, r.eventHandle);
}

void refresh(OrderBlock &b) {
  DvbOrderRecord r = forKey(b);
  if (userFronts().orderGet(&r) == 1) take(b, r);
}
int writeBack(OrderBlock &b) {
  const DvbOrderRecord r = forCore(b);
  const DvbOrderRecord key = forKey(b);
  const int written = userFronts().orderUpdate(&key, &r);
  if (written == 1) b.key = b.record;
  return written;
}

// A page's text: at most `size - 1` bytes cut on a character boundary, then trimmed.
struct PageText {
  char bytes[kTextSize] = {};
  const char *trimmed = bytes;
};
void readPageText(JSContextRef ctx, JSValueRef value, PageText &out, size_t size, JSValueRef *exception) {
  readText(ctx, value, out.bytes, size < sizeof out.bytes ? size : sizeof out.bytes, exception);
  out.trimmed = sdk_str_trim(out.bytes);
}

// "%04d%02d%02d&%02d:%02d:%02d" of the record's start moved by its time zone and `extra`.
JSValueRef timeText(JSContextRef ctx, const DvbOrderRecord &r, int64_t extra) {
  SdkTm tm{};
  if (!recordLocalTime(r, extra, &tm)) return text(ctx, "");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d&%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text(ctx, buffer);
}

// "YYYY/MM/DD/hh/mm/ss" and nothing after it.
bool parseStart(const char *s, SdkTm *tm) {
  int f[6];
  if (std::strlen(s) != 19 || !decimalAt(s, 0, 4, &f[0])) return false;
  for (int i = 1, at = 5; i < 6; ++i, at += 3)
    if (s[at - 1] != '/' || !decimalAt(s, at, 2, &f[i])) return false;
  *tm = SdkTm{};
  tm->tm_year = f[0] - 1900;
  tm->tm_mon = f[1] - 1;
  tm->tm_mday = f[2];
  tm->tm_hour = f[3];
  tm->tm_min = f[4];
  tm->tm_sec = f[5];
  return true;
}

// The key of a new order from the constructor's argument, by its class: an EPGProgram gives
// its own ids and event, an NVOD showing its own event ids under its reference service. False
// for any other value, or when the core knows no service of the first three ids.
bool orderKey(JSContextRef ctx, JSValueRef value, BrellianProgram &key) {
  key = BrellianProgram{};
  uint16_t service[3] = {};
  NvodScheduleRecord showing{};
  if (epgProgramRecord(ctx, value, &key)) {
    service[0] = key.onid;
    service[1] = key.tsid;
    service[2] = key.serviceId;
  } else if (nvodScheduleRecord(ctx, value, &showing)) {
    service[0] = showing.onid;
    service[1] = showing.tsid;
    service[2] = showing.refServiceId;
    key.onid = showing.eventOnid;
    key.tsid = showing.eventTsid;
    key.serviceId = showing.eventServiceId;
    key.eventId = showing.eventId;
  } else {
    return false;
  }
  BrellianService known{};
  return fronts().getService(service, &known) > 0;
}

bool isCurrent(uint16_t user) {
  DvbUserRecord current{};
  return user && userFronts().currentUser(&current) == 1 && current.id == user;
}

// The orders of one list kind, one Order each, in the core's order.
JSValueRef orderList(JSContextRef ctx, uint16_t user, int kind, int value, int subMode) {
  int count = userFronts().getOrders(user, nullptr, 0, 0, 0, 0);
  if (count <= 0) return emptyArray(ctx);
  if (count > kMaxOrders) count = kMaxOrders;
  std::vector<DvbOrderRecord> records(static_cast<size_t>(count));
  int got = userFronts().getOrders(user, records.data(), count, kind, value, subMode);
  got = got < 0 ? 0 : (got > count ? count : got);
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  for (int i = 0; array && i < got; ++i) {
    JSObjectRef o = Order_makeObject(ctx, &records[static_cast<size_t>(i)]);
    if (!o) break;
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), o, nullptr);
  }
  return array ? static_cast<JSValueRef>(array) : null(ctx);
}

// Reads the user record for a getter: undefined without such a user.
template <typename Read>
JSValueRef withUser(JSContextRef ctx, JSObjectRef object, Read read) {
  DvbUserRecord u{};
  const uint16_t user = listUser(object, g_orders);
  if (!user || userFronts().userById(user, &u) != 1) return undefined(ctx);
  return read(u);
}
// Changes the user record and writes it back, saving the orders' part when `save` is set.
template <typename Apply>
bool changeUser(JSObjectRef object, bool save, Apply apply) {
  DvbUserRecord u{};
  const uint16_t user = listUser(object, g_orders);
  if (!user || userFronts().userById(user, &u) != 1) return false;
  apply(u);
  userFronts().updateUser(&u);
  if (save) userFronts().save(user, kSaveOrders);
  return true;
}

}  // namespace

// ---- Order ----------------------------------------------------------------------------------

void Order_finalize(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

// new Order(programme) of an EPGProgram or an NVOD showing: the current user's order of that
// event, zeroed when the service is unknown or the argument is of another class; new
// Order(x, order): a copy of that order's record; new Order(): an order without event.
JSObjectRef Order_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                                    JSValueRef *) {
  DvbUserRecord current{};
  userFronts().currentUser(&current);
  DvbOrderRecord record{};
  if (argc == 1) {
    BrellianProgram key{};
    if (orderKey(ctx, argv[0], key) && userFronts().createOrder(current.id, &record, &key) != 1) record = DvbOrderRecord{};
  } else if (argc == 2) {
    if (const auto *other = static_cast<const OrderBlock *>(recordOf(ctx, argv[1], {&slot()})))
      record = forCore(*other);
  } else {
    if (userFronts().createOrder(current.id, &record, nullptr) != 1) record = DvbOrderRecord{};
  }
  JSObjectRef object = Order_makeObject(ctx, &record);
  return object ? object : constructor;
}

#define DVBJSI_ORDER_GETTER(member) \
  JSValueRef Order_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_ORDER_SETTER(member) \
  bool Order_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)

template <typename Read>
JSValueRef withOrder(JSContextRef ctx, JSObjectRef object, Read read) {
  OrderBlock *b = blockOf(object);
  return b ? read(*b) : undefined(ctx);
}

#define DVBJSI_ORDER_NUMBER(member, expression)                                                   \
  DVBJSI_ORDER_GETTER(member) {                                                                   \
    return withOrder(ctx, object, [&](OrderBlock &b) {                                            \
      const DvbOrderRecord &r = b.record;                                                         \
      return number(ctx, static_cast<double>(expression));                                        \
    });                                                                                           \
  }
DVBJSI_ORDER_NUMBER(serviceType, r.serviceType)
DVBJSI_ORDER_NUMBER(duration, r.duration)
DVBJSI_ORDER_NUMBER(deleteFlag, (r.flags & kDeleteFlag) ? 1 : 0)
DVBJSI_ORDER_NUMBER(serviceId, r.serviceId)
DVBJSI_ORDER_NUMBER(eventId, r.eventId)
DVBJSI_ORDER_NUMBER(programContentGrade, r.contentGrade)
#undef DVBJSI_ORDER_NUMBER

DVBJSI_ORDER_SETTER(serviceType) {
  OrderBlock *b = blockOf(object);
  const uint16_t type = readId16(ctx, value, exception);
  if (!b || type == 0 || type == 0xFFFF) return false;
  refresh(*b);
  b->record.serviceType = type;
  writeBack(*b);
  return true;
}

DVBJSI_ORDER_GETTER(serviceName) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    char buffer[kTextSize] = {};
    const uint16_t triple[3] = {b.record.onid, b.record.tsid, b.record.serviceId};
    if (fronts().getServiceName(triple, nullptr, buffer, static_cast<int>(sizeof buffer)) <= 0) buffer[0] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    return text(ctx, buffer);
  });
}

DVBJSI_ORDER_GETTER(programName) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    char buffer[kTextSize] = {};
    const DvbOrderRecord r = forKey(b);
    if (userFronts().orderProgramName(&r, 0, buffer, static_cast<int>(sizeof buffer)) != 1) buffer[0] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    return text(ctx, buffer);
  });
}
DVBJSI_ORDER_SETTER(programName) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  PageText name;
  readPageText(ctx, value, name, kTextSize, exception);
  const DvbOrderRecord r = forKey(*b);
  return userFronts().setOrderProgramName(&r, 0, name.trimmed) == 1;
}

DVBJSI_ORDER_GETTER(programDescription) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    char buffer[kTextSize] = {};
    const DvbOrderRecord r = forKey(b);
    if (userFronts().orderDescription(&r, 0, buffer, static_cast<int>(sizeof buffer)) != 1) return undefined(ctx);
    buffer[sizeof buffer - 1] = '\0';
    return text(ctx, buffer);
  });
}

DVBJSI_ORDER_GETTER(startTime) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    refresh(b);
    return timeText(ctx, b.record, 0);
  });
}
// The text is the local start as the page shows it: the record keeps it less its time zone,
// broken down as it is shown (the zone is added once when the start is read).
DVBJSI_ORDER_SETTER(startTime) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  PageText given;
  readPageText(ctx, value, given, kTimeTextSize, exception);
  SdkTm tm{};
  if (!parseStart(given.trimmed, &tm)) return false;
  const int64_t seconds = sdk_mktime(&tm) - b->record.timeZone;
  const SdkTm *start = sdk_gmtime(&seconds);
  if (!start) return false;
  const SdkTm at = *start;
  refresh(*b);
  DvbOrderRecord &r = b->record;
  r.second = at.tm_sec;
  r.minute = at.tm_min;
  r.hour = at.tm_hour;
  r.day = at.tm_mday;
  r.month = at.tm_mon;
  r.year = at.tm_year;
  writeBack(*b);
  return true;
}

DVBJSI_ORDER_SETTER(duration) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  PageText given;
  readPageText(ctx, value, given, kTimeTextSize, exception);
  int hours = 0, minutes = 0, seconds = 0;
  if (std::strlen(given.trimmed) != 8 || std::sscanf(given.trimmed, "%2d:%2d:%2d", &hours, &minutes, &seconds) != 3)
    return false;
  refresh(*b);
  b->record.duration = static_cast<uint32_t>(hours * 3600 + minutes * 60 + seconds);
  writeBack(*b);
  return true;
}

DVBJSI_ORDER_GETTER(endTime) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    refresh(b);
    return timeText(ctx, b.record, b.record.duration);
  });
}

DVBJSI_ORDER_GETTER(weekly) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    std::string days;
    for (int d = 0; d < 7; ++d)
      if (b.record.weekly & (1u << d)) days += (days.empty() ? "" : "&") + std::to_string(d);
    return text(ctx, days.c_str());
  });
}
// Day numbers at every second character ("0&3"): 1-6 are Monday to Saturday, 0 and 7 Sunday;
// other numbers are skipped. Refused when no day is accepted.
DVBJSI_ORDER_SETTER(weekly) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  PageText given;
  readPageText(ctx, value, given, kTimeTextSize, exception);
  const char *s = given.trimmed;
  const size_t length = std::strlen(s);
  uint8_t days = 0;
  bool accepted = false;
  for (size_t i = 0; i < length; i += 2) {
    if (s[i] < '0' || s[i] > '9') continue;
    const long day = std::strtol(s + i, nullptr, 10);
    if (day < 0 || day > 7) continue;
    days |= static_cast<uint8_t>(1u << (day == 7 ? 0 : day));
    accepted = true;
  }
  if (!accepted) return false;
  refresh(*b);
  b->record.weekly = days;
  writeBack(*b);
  return true;
}

DVBJSI_ORDER_SETTER(deleteFlag) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  const int on = readFlag(ctx, value, exception);
  refresh(*b);
  b->record.flags = on ? (b->record.flags | kDeleteFlag) : (b->record.flags & ~kDeleteFlag);
  writeBack(*b);
  return true;
}

// Seconds from now to the order's end, both read as local time; with the wall clock unset now is
// the start of 1900.
DVBJSI_ORDER_GETTER(leaveTime) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    refresh(b);
    const int64_t wall = sdk_time_getWallClock(nullptr);
    const SdkTm *local = wall != 0 ? sdk_localtime(&wall) : nullptr;
    int64_t now = local ? sdk_mktime(local) : 0;
    if (now == 0) {
      SdkTm start{};
      start.tm_mday = 1;
      now = sdk_mktime(&start);
    }
    SdkTm tm{};
    tm.tm_sec = b.record.second;
    tm.tm_min = b.record.minute;
    tm.tm_hour = b.record.hour;
    tm.tm_mday = b.record.day;
    tm.tm_mon = b.record.month;
    tm.tm_year = b.record.year;
    const int64_t end = sdk_mktime(&tm) + b.record.duration + b.record.timeZone;
    return number(ctx, end > now ? static_cast<double>(end - now) : 0);
  });
}

DVBJSI_ORDER_GETTER(channel) {
  return withOrder(ctx, object, [&](OrderBlock &b) {
    BrellianChannel c{};
    if (userFronts().channelByService(b.record.userId, b.record.onid, b.record.tsid, b.record.serviceId, &c) != 1)
      c = BrellianChannel{};
    JSObjectRef channel = Channel_makeObject(ctx, &c);
    return channel ? static_cast<JSValueRef>(channel) : undefined(ctx);
  });
}

// The service id is part of the order's key: the write goes to the order found under the old
// key, which then carries the new one. A refused id stays in the copy.
DVBJSI_ORDER_SETTER(serviceId) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  const uint16_t id = readId16(ctx, value, exception);
  refresh(*b);
  b->record.serviceId = id;
  if (id == 0 || id == 0xFFFF) return false;
  writeBack(*b);
  return true;
}

// The event id is written back when it is a valid id; the assignment always reports false.
DVBJSI_ORDER_SETTER(eventId) {
  OrderBlock *b = blockOf(object);
  if (!b) return false;
  const uint16_t id = readId16(ctx, value, exception);
  refresh(*b);
  b->record.eventId = id;
  if (id != 0 && id != 0xFFFF) writeBack(*b);
  return false;
}

bool Order_set_testStartTime(JSContextRef, JSObjectRef object, JSStringRef, JSValueRef, JSValueRef *) {
  if (blockOf(object)) DVBJSI_LOG("TODO.\n");
  return false;
}
bool Order_set_testDuration(JSContextRef, JSObjectRef object, JSStringRef, JSValueRef, JSValueRef *) {
  if (blockOf(object)) DVBJSI_LOG("TODO.\n");
  return false;
}

#undef DVBJSI_ORDER_GETTER
#undef DVBJSI_ORDER_SETTER

#define DVBJSI_ORDER_METHOD(member)                                                                             \
  JSValueRef Order_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,               \
                                 const JSValueRef argv[], JSValueRef *exception)

DVBJSI_ORDER_METHOD(preparePlay) {
  (void)argc, (void)argv, (void)exception;
  OrderBlock *b = blockOf(object);
  if (!b) return undefined(ctx);
  const DvbOrderRecord r = forKey(*b);
  return number(ctx, userFronts().playOrder(&r, 1) == 1 ? 1 : 0);
}
DVBJSI_ORDER_METHOD(play) {
  (void)argc, (void)argv, (void)exception;
  OrderBlock *b = blockOf(object);
  if (!b) return undefined(ctx);
  const DvbOrderRecord r = forKey(*b);
  return number(ctx, userFronts().playOrder(&r, 0) == 1 ? 1 : 0);
}
// Plays the order's service by its delivery. The delivery keeps its frequency in decimal and
// the play request takes the BCD form, so its digits are re-read.
DVBJSI_ORDER_METHOD(playAV) {
  (void)argc, (void)argv, (void)exception;
  OrderBlock *b = blockOf(object);
  if (!b || b->record.serviceId == 0 || b->record.serviceId == 0xFFFF) return number(ctx, 0);
  DVBDelSys delivery{};
  if (fronts().getDeliveryByTS(b->record.onid, b->record.tsid, &delivery) <= 0) return number(ctx, 0);
  DvbPlayRequest request{};
  request.kind = kPlayDelivery;
  request.serviceId = b->record.serviceId;
  request.frequency = rereadDigits(DVBDelSys_getFrequency(&delivery));
  return number(ctx, fronts().playAV(&request) > 0 ? 1 : 0);
}
#undef DVBJSI_ORDER_METHOD

// ---- Orders ---------------------------------------------------------------------------------

#define DVBJSI_ORDERS_GETTER(member) \
  JSValueRef Orders_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_ORDERS_SETTER(member) \
  bool Orders_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)
#define DVBJSI_ORDERS_METHOD(member)                                                                            \
  JSValueRef Orders_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,              \
                                  const JSValueRef argv[], JSValueRef *exception)

DVBJSI_ORDERS_GETTER(length) {
  const uint16_t user = listUser(object, g_orders);
  if (!user) return undefined(ctx);
  const int n = userFronts().getOrders(user, nullptr, 0, 0, 0, 0);
  return number(ctx, n < 0 ? 0 : n);
}
DVBJSI_ORDERS_GETTER(conflictInterval) {
  return withUser(ctx, object, [&](const DvbUserRecord &u) { return number(ctx, u.conflictInterval); });
}
DVBJSI_ORDERS_GETTER(advanceRemind) {
  return withUser(ctx, object, [&](const DvbUserRecord &u) { return number(ctx, u.advanceRemind); });
}
DVBJSI_ORDERS_GETTER(deleteTimeout) {
  return withUser(ctx, object, [&](const DvbUserRecord &u) { return number(ctx, u.deleteTimeout); });
}
DVBJSI_ORDERS_SETTER(conflictInterval) {
  const uint32_t interval = static_cast<uint32_t>(readInt32(ctx, value, exception));
  return changeUser(object, true, [&](DvbUserRecord &u) { u.conflictInterval = interval; });
}
DVBJSI_ORDERS_SETTER(advanceRemind) {
  const int32_t remind = readInt32(ctx, value, exception);
  if (remind < 1 || remind > 600) return false;
  return changeUser(object, true, [&](DvbUserRecord &u) { u.advanceRemind = static_cast<uint32_t>(remind); });
}
DVBJSI_ORDERS_SETTER(deleteTimeout) {
  const uint32_t timeout = static_cast<uint32_t>(readInt32(ctx, value, exception));
  return changeUser(object, false, [&](DvbUserRecord &u) { u.deleteTimeout = timeout; });
}

DVBJSI_ORDERS_METHOD(getAt) {
  const uint16_t user = listUser(object, g_orders);
  if (!user || argc != 1) return null(ctx);
  const int32_t index = readInt32(ctx, argv[0], exception);
  int count = userFronts().getOrders(user, nullptr, 0, 0, 0, 0);
  if (count > kMaxOrders) count = kMaxOrders;
  if (index < 0 || index >= count) return null(ctx);
  std::vector<DvbOrderRecord> records(static_cast<size_t>(count));
  const int got = userFronts().getOrders(user, records.data(), count, 0, 0, 0);
  if (index >= got) return null(ctx);
  JSObjectRef o = Order_makeObject(ctx, &records[static_cast<size_t>(index)]);
  return o ? static_cast<JSValueRef>(o) : null(ctx);
}

DVBJSI_ORDERS_METHOD(add) {
  (void)exception;
  const uint16_t user = listUser(object, g_orders);
  if (!user || argc != 1) return number(ctx, 0);
  auto *b = static_cast<OrderBlock *>(recordOf(ctx, argv[0], {&slot()}));
  if (!b) return number(ctx, 0);
  DvbOrderRecord r = forCore(*b);
  const int answer = userFronts().addOrder(user, &r);
  if (answer == 1) take(*b, r);
  return number(ctx, answer);
}

DVBJSI_ORDERS_METHOD(delete) {
  (void)exception;
  const uint16_t user = listUser(object, g_orders);
  if (!user || argc != 1) return number(ctx, 0);
  const auto *b = static_cast<const OrderBlock *>(recordOf(ctx, argv[0], {&slot()}));
  if (!b) return number(ctx, 0);
  const DvbOrderRecord r = forKey(*b);
  return number(ctx, userFronts().deleteOrder(user, &r) == 1 ? 1 : 0);
}

DVBJSI_ORDERS_METHOD(save) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_orders);
  return number(ctx, user && userFronts().save(user, kSaveOrders) == 1 ? 1 : 0);
}
DVBJSI_ORDERS_METHOD(restore) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_orders);
  return number(ctx, user && userFronts().restore(user, kSaveOrders) == 1 ? 1 : 0);
}

// The page's deletion types as the list's codes: 1-3 as they are, 4 the list's 5, 128 its 4,
// 129 its 255, anything else 0.
int deleteCode(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: return type;
    case 4: return 5;
    case 128: return 4;
    case 129: return 255;
    default: return 0;
  }
}
DVBJSI_ORDERS_METHOD(deleteAll) {
  const uint16_t user = listUser(object, g_orders);
  if (!user) return number(ctx, 0);
  const int code = argc >= 1 ? deleteCode(readInt32(ctx, argv[0], exception)) : 0;
  return number(ctx, userFronts().deleteAllOrders(user, code) == 1 ? 1 : 0);
}

DVBJSI_ORDERS_METHOD(getPlayingList) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_orders);
  return isCurrent(user) ? orderList(ctx, user, 1, 0, 0) : emptyArray(ctx);
}
DVBJSI_ORDERS_METHOD(getReminderList) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_orders);
  return isCurrent(user) ? orderList(ctx, user, 2, 0, 0) : emptyArray(ctx);
}
DVBJSI_ORDERS_METHOD(getConflicts) {
  const uint16_t user = listUser(object, g_orders);
  if (!user) return emptyArray(ctx);
  const int32_t interval = argc >= 1 ? readInt32(ctx, argv[0], exception) : 0;
  return orderList(ctx, user, 3, interval, 0);
}
DVBJSI_ORDERS_METHOD(deleteConflicts) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_orders);
  return number(ctx, user ? userFronts().deleteConflictOrders(user) : 0);
}
DVBJSI_ORDERS_METHOD(getDeleteList) {
  (void)argc, (void)argv, (void)exception;
  const uint16_t user = listUser(object, g_orders);
  return user ? orderList(ctx, user, 4, 0, 0) : emptyArray(ctx);
}
DVBJSI_ORDERS_METHOD(getBySort) {
  const uint16_t user = listUser(object, g_orders);
  if (!user || argc < 1 || argc > 2) return emptyArray(ctx);
  const int32_t value = readInt32(ctx, argv[0], exception);
  const int32_t sort = argc == 2 ? readInt32(ctx, argv[1], exception) : 0;
  return orderList(ctx, user, 5, value, sort);
}

#undef DVBJSI_ORDERS_GETTER
#undef DVBJSI_ORDERS_SETTER
#undef DVBJSI_ORDERS_METHOD

}  // namespace dvbjsi

extern "C" JSObjectRef Order_makeObject(JSContextRef ctx, const void *record) {
  using namespace dvbjsi;
  if (!record) return nullptr;
  OrderBlock block{};
  std::memcpy(&block.record, record, sizeof(DvbOrderRecord));
  block.key = block.record;
  block.event = keepHandle(kEventStore, block.record.eventHandle);
  return makeRecordObject(ctx, slot(), &block, sizeof block);
}

extern "C" JSObjectRef Orders_makeObject(JSContextRef ctx, uint16_t userId) {
  using namespace dvbjsi;
  JSClassRef handle = classHandle(g_orders);
  return handle ? jscore_object_make(ctx, handle, reinterpret_cast<void *>(static_cast<uintptr_t>(userId))) : nullptr;
}

extern "C" void Orders_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::g_orders); }

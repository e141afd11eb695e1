// The public user interface (dvbc_user.h): the pages' user records over the user database,
// reached through the user-database seam, and the main delivery kept in the database.
#include "dvbc_user.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_time.h"

namespace {

using dvbcore::CoreGuard;
using dvbcore::ShellGuard;

// The record's layout is shared with the page objects, which copy it whole.
static_assert(sizeof(DvbUserRecord) == 1204);
static_assert(offsetof(DvbUserRecord, password) == 32);
static_assert(offsetof(DvbUserRecord, channelPassword) == 64);
static_assert(offsetof(DvbUserRecord, fontSize) == 96);
static_assert(offsetof(DvbUserRecord, defaultAudioLanguage) == 112);
static_assert(offsetof(DvbUserRecord, uiLanguage) == 116);
static_assert(offsetof(DvbUserRecord, subtitleLanguage) == 120);
static_assert(offsetof(DvbUserRecord, audioModeName) == 124);
static_assert(offsetof(DvbUserRecord, id) == 132);
static_assert(offsetof(DvbUserRecord, infoTimeout) == 134);
static_assert(offsetof(DvbUserRecord, uiTimeout) == 135);
static_assert(offsetof(DvbUserRecord, conflictInterval) == 136);
static_assert(offsetof(DvbUserRecord, advanceRemind) == 140);
static_assert(offsetof(DvbUserRecord, deleteTimeout) == 144);
static_assert(offsetof(DvbUserRecord, conflictTimes) == 148);
static_assert(offsetof(DvbUserRecord, conflictTypes) == 1168);
static_assert(offsetof(DvbUserRecord, flags) == 1200);

// The user manager's properties and commands used here.
enum {
  kPropCurrentUser = 2,
  kPropUserById = 3,
  kPropUserAt = 5,
  kPropMainFrequency = 7,
  kPropBackFrequency = 10,
};
enum {
  kCmdMaxUsers = 1,
  kCmdUserCount = 2,
  kCmdUsers = 3,
  kCmdLoad = 4,
  kCmdAdd = 6,
  kCmdDeleteAll = 7,
  kCmdDeleteAt = 8,
  kCmdUpdateChannels = 12,
  kCmdSave = 13,
  kCmdSaveDeliveries = 17,
  kCmdSaveSegments = 18,
  kCmdAllocate = 21,
  kCmdFree = 22,
};
constexpr int kPoolUsers = 1;
constexpr intptr_t kSaveAll = 0xFF;
// The user's properties and the list commands used here.
constexpr int kUserPropPassword = 3, kUserPropChannelPassword = 24;
constexpr int kUserChannelCommand = 23, kUserOrderCommand = 24, kUserAlarmCommand = 25, kUserReloadChannels = 20;
constexpr int kChannelsResetProperties = 11, kOrdersSaveAll = 10, kOrdersRead = 12, kAlarmsSaveAll = 7;
// The SI manager's delivery in use: BCD frequency, BCD symbol rate, core modulation.
constexpr int kSiPropDelivery = 617;
constexpr int kDvbMessage = 256, kUsersRestored = 8375;
constexpr int kSlotDefaultAudioMode = 46, kSlotMainFrequency = 48;

void *userById(uint16_t id) {
  intptr_t io = id;
  return dvbcore_userManagerGetProperty(nullptr, kPropUserById, &io) == 0 ? reinterpret_cast<void *>(io) : nullptr;
}

void *userAt(int index) {
  intptr_t io = index;
  return dvbcore_userManagerGetProperty(nullptr, kPropUserAt, &io) == 0 ? reinterpret_cast<void *>(io) : nullptr;
}

void *currentUser() {
  intptr_t io = 0;
  return dvbcore_userManagerGetProperty(nullptr, kPropCurrentUser, &io) == 0 ? reinterpret_cast<void *>(io) : nullptr;
}

int userCount() { return static_cast<int>(dvbcore_userManagerCommand(nullptr, kCmdUserCount, 0, 0, 0)); }

int fill(void *user, DvbUserRecord *record) { return user && record ? dvbcore_fillUserRecord(user, record) : 0; }

intptr_t saveWith(intptr_t flags) { return dvbcore_userManagerCommand(nullptr, kCmdSave, flags, 0, 0); }

// A delivery's three stored values (BCD and the core modulation code) read into a cable record.
void readStored(int firstProperty, DVBDelSys *delivery) {
  intptr_t values[3] = {};
  for (int i = 0; i < 3; ++i) dvbcore_userManagerGetProperty(nullptr, firstProperty + i, &values[i]);
  DVBDelSys_setType(delivery, DVB_DELSYS_CABLE);
  DVBDelSys_setFrequency(delivery, DVBDelSys_bcdToDecimal(static_cast<uint32_t>(values[0])));
  DVBDelSys_setSymbolRate(delivery, DVBDelSys_bcdToDecimal(static_cast<uint32_t>(values[1])));
  DVBDelSys_setModulation(delivery, DVBDelSys_modulationFromCore(static_cast<uint32_t>(values[2])));
}

void storeValue(int property, intptr_t value) {
  DvbUserManager_setProperty(nullptr, property, reinterpret_cast<void *>(value));
}
// The main and back main deliveries are kept in the users file: a change is written at once,
// so that the next start tunes the delivery a page set rather than the configured one.
constexpr int kSaveUsersFile = 0x01;
void saveDeliveries() { User_setSaveFlag(kSaveUsersFile, 1); }
intptr_t bcd(int32_t value) { return static_cast<intptr_t>(DVBDelSys_decimalToBcd(value)); }
intptr_t coreModulation(const DVBDelSys *delivery) {
  return DVBDelSys_modulationToCore(static_cast<uint32_t>(DVBDelSys_getModulation(delivery)));
}

// The alarm list's commands and pool.
constexpr int kAlarmsAdd = 1, kAlarmsRemove = 2, kAlarmsDelete = 3, kAlarmsCount = 13, kAlarmsNth = 16,
              kAlarmsById = 18, kAlarmsConflicts = 22;
constexpr int kPoolAlarms = 4;
constexpr int kAlarmsMax = 50;

intptr_t alarmCommand(void *user, int command, intptr_t a, intptr_t b) {
  return DvbUser_invokeCtrl(user, kUserAlarmCommand, command, a, b);
}

void *alarmById(void *user, uint8_t id) { return reinterpret_cast<void *>(alarmCommand(user, kAlarmsById, id, 0)); }

int fillAlarm(void *alarm, uint16_t userId, DvbAlarmRecord *record) {
  return alarm && record ? dvbcore_fillAlarmRecord(alarm, userId, record) : 0;
}

static_assert(sizeof(DvbAlarmRecord) == 312);
static_assert(offsetof(DvbAlarmRecord, durationTime) == 36);
static_assert(offsetof(DvbAlarmRecord, type) == 40);
static_assert(offsetof(DvbAlarmRecord, userId) == 42);
static_assert(offsetof(DvbAlarmRecord, id) == 44);
static_assert(offsetof(DvbAlarmRecord, weekly) == 45);
static_assert(offsetof(DvbAlarmRecord, content) == 46);
static_assert(offsetof(DvbAlarmRecord, flags) == 304);
static_assert(offsetof(DvbAlarmRecord, promptBuzzer) == 308);

// The order list's commands, pool and properties.
constexpr int kOrdersAdd = 1, kOrdersRemove = 2, kOrdersDeleteByType = 3, kOrdersDeleteConflicts = 5,
              kOrdersIsOrdered = 13, kOrdersAll = 21, kOrdersByType = 26;
constexpr int kPoolOrders = 3;
constexpr int kOrdersMax = 50;
constexpr int kOrderPropName = 8, kOrderPropDescription = 9, kOrderPropStart = 10, kOrderPropEventBased = 21;
constexpr uint32_t kLanguageChi = 0x636869;
constexpr uint32_t kProgramServiceOrder = 1u << 5;

static_assert(sizeof(void *) != 8 || sizeof(DvbOrderRecord) == 88);
static_assert(offsetof(DvbOrderRecord, eventHandle) == 8);
static_assert(offsetof(DvbOrderRecord, serviceType) == 8 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, frequency) == 16 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, weekly) == 20 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, second) == 24 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, duration) == 60 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, timeZone) == 64 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, contentGrade) == 68 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, flags) == 72 + sizeof(uintptr_t));
static_assert(offsetof(DvbOrderRecord, orderData) == 76 + sizeof(uintptr_t));

intptr_t orderCommand(void *user, int command, intptr_t a, intptr_t b) {
  return DvbUser_invokeCtrl(user, kUserOrderCommand, command, a, b);
}

int fillOrder(void *order, uint16_t userId, DvbOrderRecord *record) {
  return order && record ? dvbcore_fillOrderRecord(order, userId, record) : 0;
}

void *newOrder(intptr_t source) {
  return reinterpret_cast<void *>(dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolOrders, source, 1));
}
void freeOrder(void *order) { dvbcore_userManagerCommand(nullptr, kCmdFree, kPoolOrders, reinterpret_cast<intptr_t>(order), 1); }

// The order a record stands for, with its user.
void *orderOf(const DvbOrderRecord *record) {
  void *user = record ? userById(record->userId) : nullptr;
  return user ? dvbcore_findOrder(user, record) : nullptr;
}

// An order's text property into the caller's buffer (the list's form: the size in the first word).
int orderText(void *order, int id, char *buffer, int size) {
  if (!order || !buffer || size <= 0) return 0;
  std::string text(static_cast<size_t>(size) < sizeof(int32_t) ? sizeof(int32_t) : static_cast<size_t>(size), '\0');
  const int32_t room = size;
  std::memcpy(text.data(), &room, sizeof room);
  if (dvbcore_orderGetProperty(order, id, reinterpret_cast<intptr_t *>(text.data())) != 0) return 0;
  std::memcpy(buffer, text.data(), static_cast<size_t>(size));
  buffer[size - 1] = 0;
  return 1;
}

uintptr_t slotDefaultAudioMode(uintptr_t mode, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(USERS_updateDefaultAudioMode(static_cast<int>(mode)));
}
uintptr_t slotMainFrequency(uintptr_t frequency, uintptr_t symbolRate, uintptr_t modulation, uintptr_t, uintptr_t,
                            uintptr_t) {
  return static_cast<uintptr_t>(DVBSI_setMainFrequency(static_cast<int32_t>(frequency), static_cast<int32_t>(symbolRate),
                                                       static_cast<int32_t>(modulation)));
}

}  // namespace

extern "C" int User_getUsers(DvbUserRecord *records, int capacity) {
  CoreGuard core;
  const int count = userCount();
  if (!records || capacity <= 0) return count;
  int filled = 0;
  for (int i = 0; i < count && filled < capacity; ++i)
    if (fill(userAt(i), &records[filled])) ++filled;
  return filled;
}

extern "C" int User_getUserById(uint16_t id, DvbUserRecord *record) {
  CoreGuard core;
  return fill(userById(id), record);
}

extern "C" int User_getUserAt(int index, DvbUserRecord *record) {
  CoreGuard core;
  return index >= 0 ? fill(userAt(index), record) : 0;
}

extern "C" int User_getCurrentUser(DvbUserRecord *record) {
  CoreGuard core;
  return fill(currentUser(), record);
}

extern "C" int User_setCurrentUser(const DvbUserRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(record->id);
  if (!user) return 0;
  DvbUserManager_setProperty(nullptr, kPropCurrentUser, user);
  return 1;
}

extern "C" int User_updateUser(const DvbUserRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(record->id);
  return user ? dvbcore_storeUserRecord(user, record) : 0;
}

extern "C" int User_addUser(DvbUserRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  if (userCount() >= dvbcore_userManagerCommand(nullptr, kCmdMaxUsers, 0, 0, 0)) return 0;
  // A blank ordinary user, tracked by its pool until the database takes it.
  void *user = reinterpret_cast<void *>(dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolUsers, 1, 1));
  if (!user) return 0;
  dvbcore_storeUserRecord(user, record);
  if (dvbcore_userManagerCommand(nullptr, kCmdAdd, reinterpret_cast<intptr_t>(user), 0, 0) == 0) {
    dvbcore_userManagerCommand(nullptr, kCmdFree, kPoolUsers, reinterpret_cast<intptr_t>(user), 1);
    return 0;
  }
  return fill(user, record);
}

extern "C" int User_deleteUser(const DvbUserRecord *record) {
  CoreGuard core;
  if (!record) return dvbcore_userManagerCommand(nullptr, kCmdDeleteAll, 0, 0, 0) ? 1 : 0;
  auto *const *users = reinterpret_cast<void *const *>(dvbcore_userManagerCommand(nullptr, kCmdUsers, 0, 0, 0));
  const int count = userCount();
  for (int i = 0; users && i < count; ++i) {
    DvbUserRecord seen{};
    if (fill(users[i], &seen) && seen.id == record->id)
      return dvbcore_userManagerCommand(nullptr, kCmdDeleteAt, i, 0, 0) ? 1 : 0;
  }
  return 0;
}

extern "C" int Users_save(void) {
  CoreGuard core;
  saveWith(kSaveAll);
  return 1;
}

extern "C" int Users_restore(void) {
  {
    CoreGuard core;
    dvbcore_userManagerCommand(nullptr, kCmdLoad, 0, 0, 0);
  }
  DVBC_LOG("Users.restore success!!!\n");
  dvbcore_broadcastMessage(kDvbMessage, kUsersRestored, 0);
  return 1;
}

extern "C" int Users_updateChannels(int flag) {
  CoreGuard core;
  return dvbcore_userManagerCommand(nullptr, kCmdUpdateChannels, flag ? 1 : 0, 0, 0) ? 1 : 0;
}

extern "C" int User_save(uint16_t userId, int32_t what) {
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  switch (what) {
    case 16: {
      ShellGuard shell;
      DvbUser_invokeCtrl(user, kUserAlarmCommand, kAlarmsSaveAll, 0, 0);
      return 1;
    }
    case 8: {
      ShellGuard shell;
      DvbUser_invokeCtrl(user, kUserOrderCommand, kOrdersSaveAll, 0, 0);
      return 1;
    }
    case 0xFFFF: saveWith(kSaveAll); return 1;
    case 32:
    case 64: {
      if (userId != 1) return 0;
      ShellGuard shell;
      return dvbcore_userManagerCommand(nullptr, what == 32 ? kCmdSaveDeliveries : kCmdSaveSegments, 0, 0, 0) ? 1 : 0;
    }
    default: break;
  }
  const intptr_t flags = (what & 1) | ((what & 2) << 3) | (what & 4) | ((what & 8) << 3);
  if (!flags) return 0;
  ShellGuard shell;
  saveWith(flags);
  return 1;
}

extern "C" int User_restore(uint16_t userId, int kind) {
  if (kind != 6 && kind != 8) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  ShellGuard shell;
  if (kind == 6)
    DvbUser_invokeCtrl(user, kUserReloadChannels, 0, 0, 0);
  else
    DvbUser_invokeCtrl(user, kUserOrderCommand, kOrdersRead, 1, 0);
  return 1;
}

extern "C" int User_resetProperties(uint16_t userId) {
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  ShellGuard shell;
  DvbUser_invokeCtrl(user, kUserChannelCommand, kChannelsResetProperties, 0, 0);
  return 1;
}

extern "C" int User_checkPassword(uint16_t userId, int kind, const char *text) {
  if (!text || (kind != 0 && kind != 1)) return 0;
  CoreGuard core;
  void *user = userById(userId);
  intptr_t field = 0;
  if (!user || dvbcore_userGetProperty(user, kind == 0 ? kUserPropPassword : kUserPropChannelPassword, &field) != 0 ||
      !field)
    return 0;
  const auto *stored = reinterpret_cast<const char *>(field);
  return std::string_view(stored, strnlen(stored, DVB_USER_TEXT_SIZE)) == std::string_view(text) ? 1 : 0;
}

extern "C" int User_createOrder(uint16_t userId, DvbOrderRecord *record, const BrellianProgram *reference) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  if (!reference) {
    DVBC_LOG("User_createOrder  base is null\n");
    // A service order with nothing chosen yet: the page fills in service and time.
    const DvbOrderRecord blank{};
    *record = blank;
    record->eventId = 0xFFFF;
    record->serviceType = 0xFFFF;
    record->userId = userId;
    record->orderId = 0xFF;
    record->timeZone = static_cast<int32_t>(static_cast<intptr_t>(dvbcore_getTimeZone()));
    record->flags = DVB_ORDER_SERVICE;
    return 1;
  }
  DVBC_LOG("User_createOrder onid=%x,tsid=%x,serviceid=%x\n", reference->onid, reference->tsid, reference->serviceId);
  SDTService *service = nullptr;
  EPGEvent *event = dvbepg_getEPGEvent(reference, &service, nullptr);
  if (!event || !service) return 0;
  void *const source[2] = {service, event};
  void *order = newOrder(reinterpret_cast<intptr_t>(source));
  if (!order) return 0;
  // The pool's constructor makes every order a service order; one built from an EPG event
  // follows that event (its record then reads as a programme's, not a service's at a time).
  dvbcore_orderSetProperty(order, kOrderPropEventBased, 1);
  DVBC_LOG("[DVBCORE][DVBC_USER][new Order] pService:0x%x, pEvent:0x%x, Order:0x%x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(service)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(event)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(order)));
  const int filled = fillOrder(order, userId, record);
  // The record carries the order; its object is made again when the page adds it.
  freeOrder(order);
  return filled;
}

extern "C" int User_addOrder(uint16_t userId, DvbOrderRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  void *order = newOrder(0);
  if (!order) return 0;
  dvbcore_storeOrderRecord(order, record);
  dvbcore_orderSetProperty(order, kOrderPropEventBased, (record->flags & DVB_ORDER_SERVICE) ? 0 : 1);
  intptr_t answer;
  {
    ShellGuard shell;
    answer = orderCommand(user, kOrdersAdd, reinterpret_cast<intptr_t>(order), 0);
  }
  if (answer == 1)
    fillOrder(order, userId, record);
  else
    freeOrder(order);
  return static_cast<int>(answer);
}

extern "C" int User_getOrders(uint16_t userId, DvbOrderRecord *records, int capacity, int mode, int value, int subMode) {
  if (mode < 0 || mode > 5) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  void *block[kOrdersMax] = {};
  int count;
  if (mode == 5) {
    const int mapped = subMode >= 0 && subMode <= 2 ? subMode : subMode == 3 || subMode == 4 ? 3 : subMode == 5 ? 5 : 0;
    const intptr_t query[3] = {value, mapped, reinterpret_cast<intptr_t>(block)};
    count = static_cast<int>(orderCommand(user, kOrdersByType, reinterpret_cast<intptr_t>(query), 0));
  } else {
    if (mode == 3) block[0] = reinterpret_cast<void *>(static_cast<intptr_t>(subMode));
    count = static_cast<int>(orderCommand(user, kOrdersAll + mode, reinterpret_cast<intptr_t>(block), 0));
  }
  count = count < 0 ? 0 : count > kOrdersMax ? kOrdersMax : count;
  if (!records || capacity <= 0) return count;
  int filled = 0;
  for (int i = 0; i < count && filled < capacity; ++i)
    if (fillOrder(block[i], userId, &records[filled])) ++filled;
  return filled;
}

extern "C" int User_checkProgramIsOrdered(uint16_t userId, const BrellianProgram *reference) {
  if (!reference) return -1;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return -1;
  SDTService *service = nullptr;
  EPGEvent *event = dvbepg_getEPGEvent(reference, &service, nullptr);
  DVBC_LOG("[DVBCORE]User_checkProgramIsOrdered pUser:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)));
  if (!event || !service) return -1;
  const intptr_t answer = orderCommand(user, kOrdersIsOrdered, reinterpret_cast<intptr_t>(service), reinterpret_cast<intptr_t>(event));
  return static_cast<int>(answer) - 1;
}

extern "C" int User_deleteOrder(uint16_t userId, const DvbOrderRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  void *order = user ? dvbcore_findOrder(user, record) : nullptr;
  if (!order) return 0;
  ShellGuard shell;
  return orderCommand(user, kOrdersRemove, reinterpret_cast<intptr_t>(order), 0) == 1 ? 1 : 0;
}

extern "C" int User_deleteAllOrders(uint16_t userId, int kind) {
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  const int taken = (kind >= 1 && kind <= 5) || kind == 255 ? kind : 0;
  ShellGuard shell;
  return orderCommand(user, kOrdersDeleteByType, taken, 0) == 1 ? 1 : 0;
}

extern "C" int User_deleteConflictOrders(uint16_t userId) {
  CoreGuard core;
  void *user = userById(userId);
  return user ? static_cast<int>(orderCommand(user, kOrdersDeleteConflicts, 0, 0)) : 0;
}

extern "C" int UserOrder_get(DvbOrderRecord *record) {
  CoreGuard core;
  void *order = orderOf(record);
  return order ? fillOrder(order, record->userId, record) : 0;
}

extern "C" int UserOrder_update(const DvbOrderRecord *record) {
  CoreGuard core;
  void *order = orderOf(record);
  return order ? dvbcore_storeOrderRecord(order, record) : 0;
}

extern "C" int UserOrder_updateByKey(const DvbOrderRecord *key, const DvbOrderRecord *record) {
  if (!key || !record || key->userId != record->userId) return 0;
  CoreGuard core;
  void *order = orderOf(key);
  return order ? dvbcore_storeOrderRecord(order, record) : 0;
}

extern "C" int UserOrder_getProgramName(const DvbOrderRecord *record, int, char *buffer, int size) {
  CoreGuard core;
  return orderText(orderOf(record), kOrderPropName, buffer, size);
}

extern "C" int UserOrder_setProgramName(const DvbOrderRecord *record, int, const char *text) {
  if (!record || !text || !(record->flags & DVB_ORDER_SERVICE)) return 0;
  CoreGuard core;
  void *order = orderOf(record);
  if (!order) return 0;
  dvbcore_orderSetProperty(order, kOrderPropName, reinterpret_cast<intptr_t>(text));
  return 1;
}

extern "C" int UserOrder_getDescription(const DvbOrderRecord *record, int, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  CoreGuard core;
  void *order = orderOf(record);
  intptr_t text = 0;
  if (!order || dvbcore_orderGetProperty(order, kOrderPropDescription, &text) != 0) return 0;
  const char *description = text ? reinterpret_cast<const char *>(text) : "";
  const size_t n = strnlen(description, static_cast<size_t>(size - 1));
  std::memcpy(buffer, description, n);
  buffer[n] = 0;
  return 1;
}

extern "C" int User_playOrder(const DvbOrderRecord *record, int prepare) {
  CoreGuard core;
  void *order = orderOf(record);
  if (!order) return 0;
  return (prepare ? dvbcore_orderPlay(order, 2, 0) : dvbcore_orderPlay(order, 1, 1)) == 1 ? 1 : 0;
}

extern "C" int UserOrder_toProgram(const DvbOrderRecord *record, BrellianProgram *program) {
  if (!program) return 0;
  CoreGuard core;
  void *order = orderOf(record);
  if (!order) return 0;
  program->onid = record->onid;
  program->tsid = record->tsid;
  program->serviceId = record->serviceId;
  DvbOrderRecord current = *record;
  fillOrder(order, record->userId, &current);
  program->eventId = current.eventId;
  std::memset(program->names, 0, sizeof program->names);
  program->langCodes[0] = kLanguageChi;
  orderText(order, kOrderPropName, program->names[0], BRELLIAN_PROGRAM_NAME_SIZE);
  DVBC_LOG("pOrder->program_name = %s\n", program->names[0]);
  program->flags = (record->flags & DVB_ORDER_SERVICE) ? (program->flags | kProgramServiceOrder)
                                                        : (program->flags & ~kProgramServiceOrder);
  // The order's start as local text "YYYYMMDD&HH:MM:SS"; the programme's start is broadcast time,
  // the configured zone taken off with the date carried.
  char start[32] = {};
  orderText(order, kOrderPropStart, start, sizeof start);
  const intptr_t zone = static_cast<intptr_t>(dvbcore_getTimeZone());
  SdkTm local{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int fields = std::sscanf(start, "%4d%2d%2d&%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
  if (fields >= 3) {
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    if (fields == 6) {
      local.tm_hour = hour;
      local.tm_min = minute;
      local.tm_sec = second;
    }
    const int64_t broadcast = sdk_mktime(&local) - zone;
    if (const SdkTm *tm = sdk_gmtime(&broadcast)) {
      program->year = tm->tm_year;
      program->month = tm->tm_mon;
      program->day = tm->tm_mday;
      program->hour = tm->tm_hour;
      program->minute = tm->tm_min;
      program->second = tm->tm_sec;
    }
  }
  program->timeZone = static_cast<int32_t>(zone);
  program->duration = static_cast<int32_t>(current.duration);
  return 1;
}

extern "C" int User_getAlarms(uint16_t userId, DvbAlarmRecord *records, int capacity) {
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  const int count = static_cast<int>(alarmCommand(user, kAlarmsCount, 0, 0));
  if (!records || capacity <= 0) return count;
  int filled = 0;
  for (int i = 0; i < count && filled < capacity; ++i)
    if (fillAlarm(reinterpret_cast<void *>(alarmCommand(user, kAlarmsNth, i, 0)), userId, &records[filled])) ++filled;
  return filled;
}

extern "C" int User_getAlarm(uint16_t userId, uint8_t alarmId, DvbAlarmRecord *record) {
  CoreGuard core;
  void *user = userById(userId);
  return user ? fillAlarm(alarmById(user, alarmId), userId, record) : 0;
}

extern "C" int User_getAlarmConflicts(uint16_t userId, const DvbAlarmRecord *record, DvbAlarmRecord *records,
                                      int capacity) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  void *alarm = user ? alarmById(user, record->id) : nullptr;
  if (!alarm) return 0;
  // The list reads the conflict time of the alarm's type from the block's first word, and
  // overwrites the block with the conflicting alarms.
  DvbUserRecord settings{};
  if (!fill(user, &settings)) return 0;
  void *found[kAlarmsMax] = {};
  const int32_t window = record->type < DVB_USER_CONFLICT_TYPES ? settings.conflictTimes[record->type] : 0;
  std::memcpy(found, &window, sizeof window);
  const int count = static_cast<int>(alarmCommand(user, kAlarmsConflicts, reinterpret_cast<intptr_t>(alarm),
                                                  reinterpret_cast<intptr_t>(found)));
  if (!records || capacity <= 0) return count;
  int filled = 0;
  for (int i = 0; i < count && i < kAlarmsMax && filled < capacity; ++i)
    if (fillAlarm(found[i], userId, &records[filled])) ++filled;
  return filled;
}

extern "C" int User_addAlarm(uint16_t userId, DvbAlarmRecord *record) {
  if (!record) return -3;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return -3;
  const intptr_t type = record->type == 0 ? -1 : record->type;
  void *alarm = reinterpret_cast<void *>(dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolAlarms, type, 1));
  if (!alarm) return 0;
  dvbcore_storeAlarmRecord(alarm, record);
  intptr_t answer;
  {
    ShellGuard shell;
    answer = alarmCommand(user, kAlarmsAdd, reinterpret_cast<intptr_t>(alarm), 0);
  }
  if (answer == 1) {
    fillAlarm(alarm, userId, record);
  } else {
    dvbcore_userManagerCommand(nullptr, kCmdFree, kPoolAlarms, reinterpret_cast<intptr_t>(alarm), 1);
  }
  return static_cast<int>(answer);
}

extern "C" int User_removeAlarm(uint16_t userId, const DvbAlarmRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  ShellGuard shell;
  return alarmCommand(user, kAlarmsRemove, record->id, 1) == 1 ? 1 : 0;
}

extern "C" int User_removeAlarms(uint16_t userId, int kind, int32_t time) {
  if (kind < 0 || kind > 2) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  ShellGuard shell;
  return alarmCommand(user, kAlarmsDelete, kind, kind == 2 ? time : 0) == 1 ? 1 : 0;
}

extern "C" int UserAlarm_get(DvbAlarmRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(record->userId);
  return user ? fillAlarm(alarmById(user, record->id), record->userId, record) : 0;
}

extern "C" int UserAlarm_update(const DvbAlarmRecord *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(record->userId);
  void *alarm = user ? alarmById(user, record->id) : nullptr;
  return alarm ? dvbcore_storeAlarmRecord(alarm, record) : 0;
}

namespace {

// The application search manager's commands (user manager command 19) and pools.
enum {
  kCmdSearchMgr = 19,
  kDeliveryAdd = 2,
  kDeliveryDelete = 3,
  kDeliveryClear = 4,
  kDeliveryCount = 7,
  kDeliveryList = 8,
  kSegmentAdd = 11,
  kSegmentDelete = 12,
  kSegmentClear = 13,
  kSegmentCount = 16,
  kSegmentList = 17,
};
constexpr int kPoolDeliveries = 6, kPoolSegments = 7;
constexpr uint16_t kAdministrator = 1;

static_assert(sizeof(DVBDelSys) == 28);
static_assert(offsetof(DvbAppDeliveryRecord, appType) == 28);
static_assert(sizeof(DvbAppDeliveryRecord) == 32);
static_assert(sizeof(DvbSearchSegmentRecord) == 12);
static_assert(offsetof(DvbSearchSegmentRecord, endFrequency) == 4);
static_assert(offsetof(DvbSearchSegmentRecord, step) == 8);

intptr_t searchMgr(int command, intptr_t a = 0, intptr_t b = 0) {
  return dvbcore_userManagerCommand(nullptr, kCmdSearchMgr, command, a, b);
}

// An entry's fields: the delivery's 2 frequency, 3 symbol rate, 4 modulation, 5 type (6 to 8
// written); the segment's 2 begin, 3 end, 4 step (5 to 7 written).
intptr_t deliveryField(void *entry, int kind, intptr_t value = 0) { return dvbcore_appDeliveryInvokeCtrl(entry, kind, value); }
intptr_t segmentField(void *entry, int kind, intptr_t value = 0) { return dvbcore_searchSegmentInvokeCtrl(entry, kind, value); }

uint32_t decimal(intptr_t stored) { return static_cast<uint32_t>(DVBDelSys_bcdToDecimal(static_cast<uint32_t>(stored))); }

// The fields are set directly: the record's setters take only the three broadcast delivery
// types, and application delivery types 4 to 6 must keep their frequency too.
void readDelivery(void *entry, DvbAppDeliveryRecord *record) {
  *record = {};
  const auto type = static_cast<uint8_t>(deliveryField(entry, 5));
  record->delivery.type = type;
  record->appType = type;
  record->delivery.frequency = static_cast<int32_t>(decimal(deliveryField(entry, 2)));
  record->delivery.symbol_rate = static_cast<int32_t>(decimal(deliveryField(entry, 3)));
  record->delivery.modulation = DVBDelSys_modulationFromCore(static_cast<uint32_t>(deliveryField(entry, 4)));
}

void writeDelivery(void *entry, const DvbAppDeliveryRecord *record) {
  deliveryField(entry, 6, bcd(record->delivery.frequency));
  deliveryField(entry, 7, bcd(record->delivery.symbol_rate));
  deliveryField(entry, 8, DVBDelSys_modulationToCore(record->delivery.modulation));
}

void readSegment(void *entry, DvbSearchSegmentRecord *record) {
  record->beginFrequency = decimal(segmentField(entry, 2));
  record->endFrequency = decimal(segmentField(entry, 3));
  record->step = static_cast<uint32_t>(segmentField(entry, 4));
}

void writeSegment(void *entry, const DvbSearchSegmentRecord *record) {
  segmentField(entry, 5, bcd(static_cast<int32_t>(record->beginFrequency)));
  segmentField(entry, 6, bcd(static_cast<int32_t>(record->endFrequency)));
  segmentField(entry, 7, static_cast<intptr_t>(record->step));
}

// A list (count and array commands) copied into records.
template <typename Record, typename Read>
int listInto(uint16_t userId, int countCommand, int listCommand, Record *records, int capacity, Read read) {
  CoreGuard core;
  if (!userById(userId)) return 0;
  const int count = static_cast<int>(searchMgr(countCommand));
  if (!records || capacity <= 0) return count;
  auto *const *entries = reinterpret_cast<void *const *>(searchMgr(listCommand));
  const int filled = entries ? std::min(count, capacity) : 0;
  for (int i = 0; i < filled; ++i) read(entries[i], &records[i]);
  return filled;
}

// The position of the first entry `same` takes, or -1.
template <typename Same>
int positionOf(int countCommand, int listCommand, Same same) {
  const int count = static_cast<int>(searchMgr(countCommand));
  auto *const *entries = reinterpret_cast<void *const *>(searchMgr(listCommand));
  for (int i = 0; entries && i < count; ++i)
    if (same(entries[i])) return i;
  return -1;
}

// True for the administrator (id 1); an unknown user is refused without a word, any other
// user with the refusal logged.
bool administrator(uint16_t userId, const char *refusal) {
  if (!userById(userId)) return false;
  if (userId == kAdministrator) return true;
  DVBC_LOG("%s", refusal);
  return false;
}

void freeEntry(int pool, void *entry) {
  dvbcore_userManagerCommand(nullptr, kCmdFree, pool, reinterpret_cast<intptr_t>(entry), 1);
}

}  // namespace

extern "C" int User_getApplicationDeliveries(uint16_t userId, DvbAppDeliveryRecord *records, int capacity) {
  return listInto(userId, kDeliveryCount, kDeliveryList, records, capacity, readDelivery);
}

extern "C" int User_getSearchSegments(uint16_t userId, DvbSearchSegmentRecord *records, int capacity) {
  return listInto(userId, kSegmentCount, kSegmentList, records, capacity, readSegment);
}

extern "C" int User_addApplicationDelivery(uint16_t userId, DvbAppDeliveryRecord *record) {
  CoreGuard core;
  if (!record || !administrator(userId, "[user.addApplicationDelivery] only admin can add ApplicationDelivery!\n")) return 0;
  void *entry = reinterpret_cast<void *>(dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolDeliveries, record->appType, 1));
  if (!entry) return 0;
  writeDelivery(entry, record);
  void *listed = nullptr;
  ShellGuard shell;
  if (searchMgr(kDeliveryAdd, reinterpret_cast<intptr_t>(entry), reinterpret_cast<intptr_t>(&listed)) == 0 || !listed) {
    freeEntry(kPoolDeliveries, entry);
    return 0;
  }
  readDelivery(listed, record);
  return 1;
}

extern "C" int User_deleteApplicationDeliveries(uint16_t userId, int all, const DvbAppDeliveryRecord *entry) {
  CoreGuard core;
  if (!administrator(userId, "[user.deleteApplicationDeliveries] only admin can delete ApplicationDelivery!\n")) return 0;
  ShellGuard shell;
  if (all == 1) return searchMgr(kDeliveryClear) ? 1 : 0;
  if (!entry) return 0;
  const int at = positionOf(kDeliveryCount, kDeliveryList,
                            [&](void *listed) { return deliveryField(listed, 5) == entry->appType; });
  intptr_t removed = 0;
  return at >= 0 && searchMgr(kDeliveryDelete, at, reinterpret_cast<intptr_t>(&removed)) ? 1 : 0;
}

extern "C" int User_addSearchSegment(uint16_t userId, DvbSearchSegmentRecord *record) {
  CoreGuard core;
  if (!record || !administrator(userId, "[user.addSearchSegment] only admin can add SearchSegment!\n")) return 0;
  ShellGuard shell;
  void *entry = reinterpret_cast<void *>(dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolSegments, 0, 1));
  if (!entry) return 0;
  writeSegment(entry, record);
  void *listed = nullptr;
  if (searchMgr(kSegmentAdd, reinterpret_cast<intptr_t>(entry), reinterpret_cast<intptr_t>(&listed)) != 1 || !listed) {
    freeEntry(kPoolSegments, entry);
    return 0;
  }
  readSegment(listed, record);
  return 1;
}

// The administrator is the user of id 1, whatever it is named.
extern "C" int User_deleteSearchSegments(uint16_t userId, const DvbSearchSegmentRecord *entry) {
  CoreGuard core;
  if (!userById(userId) || userId != kAdministrator) return 0;
  ShellGuard shell;
  if (!entry) return searchMgr(kSegmentClear) ? 1 : 0;
  const int at = positionOf(kSegmentCount, kSegmentList, [&](void *listed) {
    return decimal(segmentField(listed, 2)) == entry->beginFrequency && decimal(segmentField(listed, 3)) == entry->endFrequency;
  });
  intptr_t removed = 0;
  return at >= 0 && searchMgr(kSegmentDelete, at, reinterpret_cast<intptr_t>(&removed)) ? 1 : 0;
}

extern "C" int User_updateAppSeg(const DvbSearchSegmentRecord *record) {
  CoreGuard core;
  intptr_t manager = 0;
  if (dvbcore_userManagerGetProperty(nullptr, kPropCurrentUser, &manager) != 0) {
    DVBC_LOG("[RAZEVA][DVBC_USER][User_updateAppSeg] usermgr is null please check!!!\n");
    return 0;
  }
  void *entry = reinterpret_cast<void *>(dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolSegments, 0, 1));
  if (!entry) {
    DVBC_LOG("[RAZEVA][DVBC_USER][User_updateAppSeg] pAppSearchSeg is null please check!!!\n");
    return 0;
  }
  if (record) writeSegment(entry, record);
  freeEntry(kPoolSegments, entry);
  return 1;
}

extern "C" int User_enterTSTV(uint16_t serviceId, int kind) {
  constexpr int kPlayStatusTimeShiftService = 7;
  switch (kind) {
    case 0:
      DvbServicePlayManager_setStatus(kPlayStatusTimeShiftService, 0xFFFF);
      DVBC_LOG("[RAZEVA][JSUSER][user.exitTSTV]\n");
      break;
    case 1:
      DvbServicePlayManager_setStatus(kPlayStatusTimeShiftService, serviceId);
      DVBC_LOG("[RAZEVA][JSUSER][user.enterTSTV]serviceid = %d\n", serviceId);
      break;
    default: DVBC_LOG("[RAZEVA][JSUSER][TSTV]type is worng = %d", static_cast<uint16_t>(kind)); break;
  }
  return 1;
}

extern "C" int User_setVolumeBalance(int value) {
  constexpr uintptr_t kMainWindow = 5, kControlBalance = 46;
  const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kMainWindow, 0);
  const auto ret = static_cast<int>(dvbcore_avmgr_ioctl(sample, kControlBalance, static_cast<uintptr_t>(static_cast<intptr_t>(value))));
  DVBC_LOG("[RAZEVA][JSUSER][user.setVolumeBalance]sample = %d, value = %d, ret = %d\n", static_cast<int>(sample), value, ret);
  return ret == 0 ? 1 : 0;
}

extern "C" int DVBSI_getMainDelivery(DVBDelSys *delivery, int source) {
  if (!delivery) return 0;
  if (source) {
    CoreGuard core;
    readStored(kPropMainFrequency, delivery);
    return 1;
  }
  uint32_t words[3] = {};
  {
    CoreGuard core;
    if (DvbSiManager *si = dvbsi_siManager()) DvbSiManager_getProperty(si, kSiPropDelivery, words);
  }
  DVBDelSys_setType(delivery, DVB_DELSYS_CABLE);
  DVBDelSys_setFrequency(delivery, DVBDelSys_bcdToDecimal(words[0]));
  DVBDelSys_setSymbolRate(delivery, DVBDelSys_bcdToDecimal(words[1]));
  DVBDelSys_setModulation(delivery, DVBDelSys_modulationFromCore(words[2]));
  return 1;
}

extern "C" int DVBSI_setMainDelivery(const DVBDelSys *delivery) {
  if (!delivery) return 0;
  CoreGuard core;
  if (delivery->frequency != -1) storeValue(kPropMainFrequency, bcd(delivery->frequency));
  if (delivery->symbol_rate != -1) storeValue(kPropMainFrequency + 1, bcd(delivery->symbol_rate));
  if (delivery->modulation != 255) storeValue(kPropMainFrequency + 2, coreModulation(delivery));
  if (delivery->frequency != -1 || delivery->symbol_rate != -1 || delivery->modulation != 255) saveDeliveries();
  return 1;
}

extern "C" int DVBSI_setMainFrequency(int32_t frequency, int32_t symbolRate, int32_t modulation) {
  DVBDelSys delivery{};
  DVBDelSys_setType(&delivery, DVB_DELSYS_CABLE);
  DVBDelSys_setFrequency(&delivery, frequency);
  DVBDelSys_setSymbolRate(&delivery, symbolRate);
  DVBDelSys_setModulation(&delivery, modulation);
  return DVBSI_setMainDelivery(&delivery);
}

extern "C" int DVBSI_setMainDeliveryField(const DVBDelSys *delivery, int kind) {
  if (!delivery) return 0;
  CoreGuard core;
  switch (kind) {
    case 1: storeValue(kPropMainFrequency, bcd(delivery->frequency)); break;
    case 2: storeValue(kPropMainFrequency + 1, bcd(delivery->symbol_rate)); break;
    case 3: storeValue(kPropMainFrequency + 2, coreModulation(delivery)); break;
    default: return 1;
  }
  saveDeliveries();
  return 1;
}

extern "C" int DVBSI_getBackMainDelivery(DVBDelSys *delivery) {
  if (!delivery) return 0;
  CoreGuard core;
  readStored(kPropBackFrequency, delivery);
  return 1;
}

extern "C" int DVBSI_setBackMainDelivery(const DVBDelSys *delivery) {
  if (!delivery) return 0;
  CoreGuard core;
  storeValue(kPropBackFrequency, bcd(delivery->frequency));
  storeValue(kPropBackFrequency + 1, bcd(delivery->symbol_rate));
  storeValue(kPropBackFrequency + 2, coreModulation(delivery));
  saveDeliveries();
  return 1;
}

extern "C" int USERS_updateDefaultAudioMode(int mode) {
  DvbUserRecord user{};
  if (!User_getCurrentUser(&user) || (user.flags & DVB_USER_SOUND_MODE_CONTROL)) return 0;
  BrellianChannelRequest request{};
  request.key = 0x10002;
  request.kind = 1;
  BrellianChannel channel{};
  if (!User_getSpecialChannel(user.id, &channel, &request) || (channel.flags & BRELLIAN_CHANNEL_PLAYING)) return 0;
  if (mode < 0 || mode > 4) DVBC_LOG("[USERS_updateDefaultAudioMode] got unknown audio mode = %d. \n", mode);
  return 0;
}

extern "C" void dvbcore_installUserSlots(int install) {
  dvbcore_setLateSlot(kSlotDefaultAudioMode, install ? slotDefaultAudioMode : nullptr);
  dvbcore_setLateSlot(kSlotMainFrequency, install ? slotMainFrequency : nullptr);
}

// ---- User channels: the pages' channel records over the user's channel list ----

namespace {

// The record's and the filter's layouts are shared with the page objects.
static_assert(sizeof(BrellianChannel) == 120);
static_assert(offsetof(BrellianChannel, channelId) == 12);
static_assert(offsetof(BrellianChannel, audioLanguage) == 48);
static_assert(offsetof(BrellianChannel, tstvAddress) == 60);
static_assert(offsetof(BrellianChannel, channelData2) == 64);
static_assert(offsetof(BrellianChannel, tstvPort) == 68);
static_assert(offsetof(BrellianChannel, statisticDuration) == 70);
static_assert(offsetof(BrellianChannel, userId) == 74);
static_assert(offsetof(BrellianChannel, favorites) == 78);
static_assert(offsetof(BrellianChannel, channelData5) == 98);
static_assert(offsetof(BrellianChannel, contentType) == 100);
static_assert(offsetof(BrellianChannel, audioModeName) == 102);
static_assert(offsetof(BrellianChannel, volumeComplement) == 110);
static_assert(offsetof(BrellianChannel, lock) == 113);
static_assert(offsetof(BrellianChannel, flags) == 116);
static_assert(offsetof(ChannelFilter, value) == 8);
static_assert(sizeof(ChannelFilter::value) == sizeof(void *));
static_assert(offsetof(ChannelFilter, restriction) == 8 + sizeof(void *));
static_assert(offsetof(ChannelFilter, extra) == 12 + sizeof(void *));
static_assert(offsetof(BrellianChannelRequest, text) == 6);
static_assert(offsetof(BrellianChannelRequest, textLength) == 268);
static_assert(offsetof(BrellianChannelRequest, kind) == 272);

// The channel list's commands used here (channel_list.h of the user database).
enum : int {
  kListAdd = 1,
  kListDeleteNth = 4,
  kListReset = 6,
  kListClearFavorites = 7,
  kListSize = 23,
  kListById = 29,
  kListRanking = 30,
  kListNew = 33,
  kListByContentType = 34,
  kListSearchName = 35,
  kListSearchNamePrefix = 36,
  kListByText = 37,
  kListNth = 42,
  kListByUserChannel = 45,
  kListByService = 49,
  kListDeleted = 52,
  kListSetOffChannel = 57,
  kListOffChannel = 68,
  kListByNumber = 69,
  kListLastChannel = 71,
  kListResetLast = 72,
  kListNameFilterType = 74,
};
// A channel's commands and properties.
enum : int {
  kChannelUserLocks = 5,
  kChannelVolume = 11,
  kChannelContentName = 19,
  kChannelPlaying = 23,
  kChannelTstvUrl = 27,
  kChannelItv = 29,
  kChannelLockUser = 3,
  kChannelUnlockUser = 4,
  kChannelSetVolume = 44,
  kChannelPropName = 5,
  kChannelPropId = 17,
};
constexpr int kUserCommandChannelList = 10, kUserCommandSort = 21;
constexpr int kUserPropMute = 14, kUserPropUiLanguage = 15, kUserPropStartKey = 17, kUserPropSortSetting = 32,
              kUserPropChannelByName = 29;
constexpr int kPoolChannels = 2;
constexpr int kChannelTextSize = 260;
constexpr int kOperatorOwnVolume = 54;
constexpr uintptr_t kMainWindowType = 5, kControlMute = 42;
constexpr int kTstvParameter = 97;

intptr_t listCommand(void *user, int command, intptr_t a = 0, intptr_t b = 0) {
  return DvbUser_invokeCtrl(user, kUserChannelCommand, command, a, b);
}
bool hasChannelList(void *user) { return user && DvbUser_invokeCtrl(user, kUserCommandChannelList, 0, 0, 0) != 0; }
void *asChannel(intptr_t value) { return reinterpret_cast<void *>(value); }

int32_t configItem(int item, int32_t fallback) {
  int32_t value = fallback;
  if (Configure_getValue(Configure_getApi(), item, &value) != 0) value = fallback;
  return value;
}
int32_t currentOperator() { return configItem(2, 0); }

// Fills the record from a channel of the user's list; 0 for no channel.
int fillChannel(void *user, void *channel, BrellianChannel *record) {
  return user && channel && record ? dvbcore_fillChannelRecord(user, channel, record) : 0;
}

uint32_t channelIdOf(void *channel) {
  int32_t id = 0;
  return dvbcore_userChannelGetProperty(channel, kChannelPropId, &id) == 0 ? static_cast<uint32_t>(id) : 0;
}

// The position of the channel with that id in the whole list (counting through the ten
// arrays), or -1.
int positionOf(void *user, uint32_t channelId) {
  const int count = static_cast<int>(listCommand(user, kListSize));
  for (int i = 0; i < count; ++i)
    if (void *c = asChannel(listCommand(user, kListNth, i)); c && channelIdOf(c) == channelId) return i;
  return -1;
}

// Fills up to capacity records from channels found into a work array; without records the number
// found.
int fillFound(void *user, const std::vector<void *> &found, int n, BrellianChannel *records, int capacity) {
  if (!records || capacity <= 0) return n;
  int filled = 0;
  for (int i = 0; i < n && filled < capacity; ++i)
    if (fillChannel(user, found[static_cast<size_t>(i)], &records[filled])) ++filled;
  return filled;
}

// The key of a special-channel request as its command takes it: 0x10001 stands for the TV,
// radio and data list.
uint32_t requestKey(uint32_t key, uint32_t none) {
  if (key == 0) return none;
  const uint32_t mapped = user_mapListKey(key);
  return mapped == 0x10001 ? 0x10002 : mapped;
}

uintptr_t mainSample() { return dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kMainWindowType, 0); }

// The sort codes of a settings string: words separated by ';', each compared without regard to
// case over the length of the known word; unknown words skipped, at most eight codes.
std::vector<int32_t> sortCodes(const char *settings) {
  static constexpr struct {
    const char *word;
    int32_t code;
  } kWords[] = {{"serviceType", 5},  {"serviceName", 8}, {"serviceid", 6},  {"logicChannel", 7},
                {"random", 9},       {"increase", 10},   {"discontinuous_increase", 11}};
  std::vector<int32_t> codes;
  std::string_view rest(settings);
  while (!rest.empty() && codes.size() < 8) {
    const size_t end = rest.find(';');
    const std::string_view key = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The longer word first, so "discontinuous_increase" is never read as "increase".
    int32_t code = 0;
    size_t best = 0;
    for (const auto &w : kWords) {
      const size_t n = std::strlen(w.word);
      if (key.size() >= n && n > best && strncasecmp(key.data(), w.word, n) == 0) {
        code = w.code;
        best = n;
      }
    }
    if (code) codes.push_back(code);
  }
  return codes;
}

}  // namespace

extern "C" uint32_t user_mapListKey(uint32_t key) {
  struct Range {
    uint32_t low, high, to; /* to 0: the key itself */
  };
  static constexpr Range kMap[] = {
      {1, 3, 0},       {5, 6, 0},         {12, 12, 0},          {0x81, 0x81, 0},      {0xE0, 0xE1, 0},
      {0xF0, 0xF0, 0}, {0xF2, 0xF6, 0},   {0xF8, 0xFB, 0},      {0xFFFE, 0xFFFE, 0},  {16, 16, 16},
      {0x20003, 0x20003, 16}, {0x20001, 0x20001, 19}, {0x20002, 0x20002, 11}, {0x2000F, 0x2000F, 15},
      {0x10001, 0x1000B, 0},
  };
  for (const Range &r : kMap)
    if (key >= r.low && key <= r.high) return r.to ? r.to : key;
  return 0xFFFF;
}

extern "C" int User_getChannels(uint16_t userId, BrellianChannel *records, int capacity, int mode,
                                const ChannelFilter *filter) {
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  const int count = static_cast<int>(listCommand(user, kListSize));
  if (mode == 0 && !filter) {
    if (!records || capacity <= 0) return count;
    int filled = 0;
    for (int i = 0; i < count && filled < capacity; ++i)
      if (fillChannel(user, asChannel(listCommand(user, kListNth, i)), &records[filled])) ++filled;
    return filled;
  }
  if ((mode == 2 || mode == 4 || mode == 6) && !filter) return 0;
  // Room for every channel of the list and one more: no command writes past it.
  std::vector<void *> found(static_cast<size_t>(std::max(count, 0)) + 1, nullptr);
  const intptr_t out = reinterpret_cast<intptr_t>(found.data());
  int n = 0;
  switch (mode) {
    case 0: {
      // The database's keys: a bouquet's arguments are list keys too; otherwise the keys alone.
      ChannelFilter keys = *filter;
      if (filter->key0 == 0x10009) {
        keys.key1 = 0;
        keys.restriction = user_mapListKey(filter->restriction);
        keys.extra = user_mapListKey(filter->extra);
      } else {
        keys.key0 = filter->key0 ? user_mapListKey(filter->key0) : 0;
        keys.key1 = filter->key1 ? user_mapListKey(filter->key1) : 0;
      }
      n = dvbcore_listChannelsByType(user, &keys, found.data(), static_cast<int>(found.size()));
      break;
    }
    case 2: n = static_cast<int>(listCommand(user, kListByContentType, out, static_cast<int32_t>(filter->key0))); break;
    case 3: n = static_cast<int>(listCommand(user, kListDeleted, out)); break;
    case 4:
      if (filter->key0 == 0x30001) {
        const uint32_t restriction = filter->restriction ? user_mapListKey(filter->restriction) : 255;
        listCommand(user, kListNameFilterType, restriction);
        n = static_cast<int>(listCommand(user, kListSearchName, out, static_cast<intptr_t>(filter->value)));
      } else if (filter->key0 == 0x30002) {
        n = static_cast<int>(listCommand(user, kListSearchNamePrefix, out, static_cast<intptr_t>(filter->value)));
      }
      break;
    case 5: n = static_cast<int>(listCommand(user, kListRanking, out, 1)); break;
    case 6: {
      const intptr_t type = filter->key0 == 0xFFFFFFFFu ? -1 : static_cast<intptr_t>(user_mapListKey(filter->key0));
      n = static_cast<int>(listCommand(user, kListNew, out, type));
      break;
    }
    default: return 0;
  }
  n = std::clamp(n, 0, static_cast<int>(found.size()));
  return fillFound(user, found, n, records, capacity);
}

extern "C" int User_getChannelByService(int32_t userId, uint16_t onid, uint16_t tsid, uint16_t serviceId,
                                        BrellianChannel *record) {
  if (!record) return 0;
  CoreGuard core;
  DvbSiManager *si = dvbsi_siManager();
  SDTService *service = si ? DvbSiManager_getService(si, onid, tsid, serviceId, 0) : nullptr;
  if (!service) return 0;
  if (userId == -1) {
    // A channel object made for the service, filled and given back to its pool.
    void *user = currentUser();
    void *channel = asChannel(
        dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolChannels, reinterpret_cast<intptr_t>(service), 1));
    if (!channel) return 0;
    const int filled = fillChannel(user, channel, record);
    dvbcore_userManagerCommand(nullptr, kCmdFree, kPoolChannels, reinterpret_cast<intptr_t>(channel), 1);
    return filled;
  }
  void *user = userById(static_cast<uint16_t>(userId));
  if (!hasChannelList(user)) return 0;
  return fillChannel(user, asChannel(listCommand(user, kListByService, reinterpret_cast<intptr_t>(service))), record);
}

extern "C" int User_getChannelByName(uint16_t userId, const char *name, BrellianChannel *record) {
  if (!name || !record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  intptr_t io = reinterpret_cast<intptr_t>(name);
  if (!user || dvbcore_userGetProperty(user, kUserPropChannelByName, &io) != 0) return 0;
  return fillChannel(user, asChannel(io), record);
}

extern "C" int User_getChannelAt(uint16_t userId, int index, int skip, BrellianChannel *record) {
  if (skip || index < 0 || !record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  return fillChannel(user, asChannel(listCommand(user, kListNth, index)), record);
}

extern "C" int User_getChannelByNum(uint16_t userId, uint32_t key, uint16_t number, BrellianChannel *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  return fillChannel(user, asChannel(listCommand(user, kListByUserChannel, number, user_mapListKey(key))), record);
}

extern "C" int User_sortChannel(uint16_t userId, const char *settings) {
  if (!settings) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  ShellGuard shell;
  if (strcasecmp(settings, "self") == 0)
    return DvbUser_invokeCtrl(user, kUserCommandSort, 0, 0, 0) == 1 ? 1 : 0;
  if (strcasecmp(settings, "general_order") == 0) {
    dvbcore_userSetProperty(user, kUserPropSortSetting, 17);
    return static_cast<int>(DvbUser_invokeCtrl(user, kUserCommandSort, 0, 0, 0));
  }
  DVBC_LOG("[User_sortChannel] got channelList settings string '%s'. \n", settings);
  std::vector<int32_t> codes = sortCodes(settings);
  if (codes.empty()) return 0;
  codes.push_back(0);
  return DvbUser_invokeCtrl(user, kUserCommandSort, 0, reinterpret_cast<intptr_t>(codes.data()), 0) == 1 ? 1 : 0;
}

extern "C" int User_getSpecialChannel(uint16_t userId, BrellianChannel *record, const BrellianChannelRequest *request) {
  if (!record || !request) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  intptr_t channel = 0;
  switch (request->kind) {
    case 0: {
      intptr_t key = 0;
      if (dvbcore_userGetProperty(user, kUserPropStartKey, &key) != 0 || key == 0) key = 1;
      channel = listCommand(user, kListOffChannel, static_cast<intptr_t>(user_mapListKey(static_cast<uint32_t>(key))));
      break;
    }
    case 1: channel = listCommand(user, kListOffChannel, requestKey(request->key, 0)); break;
    case 2: channel = listCommand(user, kListByNumber, request->number); break;
    case 3: channel = listCommand(user, kListLastChannel, requestKey(request->key, 0xFFFF)); break;
    case 4: {
      const uint32_t length = std::min<uint32_t>(request->textLength, sizeof request->text);
      channel = listCommand(user, kListByText, reinterpret_cast<intptr_t>(request->text), length);
      break;
    }
    default: return 0;
  }
  return fillChannel(user, asChannel(channel), record);
}

extern "C" int User_setOffChannel(uint16_t userId, const BrellianChannel *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  void *channel = asChannel(listCommand(user, kListById, record->channelId));
  if (!channel) return 0;
  ShellGuard shell;
  return listCommand(user, kListSetOffChannel, reinterpret_cast<intptr_t>(channel), 2) > 0 ? 1 : 0;
}

extern "C" int User_resetLastChannel(uint16_t userId, const BrellianChannelRequest *request) {
  if (!request || request->kind != 3) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  uint32_t key = request->key ? user_mapListKey(request->key) : 0;
  if (key == 0x10001) key = 3;
  ShellGuard shell;
  return listCommand(user, kListResetLast, key) == 1 ? 1 : 0;
}

extern "C" int User_addChannel(uint16_t userId, BrellianChannel *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  ShellGuard shell;
  SDTService *service = nullptr;
  if (record->onid || record->tsid || record->serviceId) {
    DvbSiManager *si = dvbsi_siManager();
    service = si ? DvbSiManager_getService(si, record->onid, record->tsid, record->serviceId, 0) : nullptr;
  }
  void *channel = asChannel(
      dvbcore_userManagerCommand(nullptr, kCmdAllocate, kPoolChannels, reinterpret_cast<intptr_t>(service), 1));
  if (!channel) return 0;
  if (listCommand(user, kListAdd, reinterpret_cast<intptr_t>(channel)) <= 0) {
    dvbcore_userManagerCommand(nullptr, kCmdFree, kPoolChannels, reinterpret_cast<intptr_t>(channel), 1);
    return 0;
  }
  dvbcore_storeChannelRecord(user, record, channel);
  return fillChannel(user, channel, record);
}

extern "C" int User_deleteChannel(uint16_t userId, const BrellianChannel *record) {
  if (!record) return 0;
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  ShellGuard shell;
  const int position = positionOf(user, record->channelId);
  if (position < 0) return 0;
  listCommand(user, kListDeleteNth, position, 1);
  return 1;
}

extern "C" int User_deleteAllChannels(uint16_t userId, int flag) {
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  ShellGuard shell;
  listCommand(user, kListReset, flag ? 1 : 0);
  return 1;
}

extern "C" int User_deleteAllFavorites(uint16_t userId) {
  CoreGuard core;
  void *user = userById(userId);
  if (!hasChannelList(user)) return 0;
  ShellGuard shell;
  listCommand(user, kListClearFavorites, -1);
  return 1;
}

extern "C" int User_getChannelVolume(uint16_t userId, const BrellianChannel *record) {
  CoreGuard core;
  void *user = userById(userId);
  if (!user) {
    DVBC_BREAKPOINT("[USER]User_getChannelVolume : get user is NULL by userid = %d\n", userId);
    return 0;
  }
  void *channel = record ? dvbcore_findChannel(user, record) : nullptr;
  if (currentOperator() == kOperatorOwnVolume) {
    const int volume = channel ? dvbcore_channelInvokeCtrl(channel, kChannelVolume, 0, 0) : 0;
    DVBC_LOG("get channel volume = %d \n", volume);
    return volume;
  }
  return dvbcore_userGetVolume(user, channel, 1);
}

extern "C" int User_setChannelVolume(uint16_t userId, const BrellianChannel *record, int mode, int volume) {
  CoreGuard core;
  void *user = userById(userId);
  if (!user) return 0;
  void *channel = record ? dvbcore_findChannel(user, record) : nullptr;
  if (currentOperator() == kOperatorOwnVolume) {
    if (channel) dvbcore_channelInvokeCtrl(channel, kChannelSetVolume, volume, 0);
    return 1;
  }
  if (!channel) {
    dvbcore_userSetVolume(user, nullptr, mode, volume);
    DVBC_LOG("[channel.volume] to find which is \n");
    return 1;
  }
  if (dvbcore_channelInvokeCtrl(channel, kChannelPlaying, 0, 0)) {
    intptr_t muted = 0;
    if (configItem(263, 1) && dvbcore_userGetProperty(user, kUserPropMute, &muted) == 0 && muted) {
      dvbcore_avmgr_ioctl(mainSample(), kControlMute, 0);
      dvbcore_userSetProperty(user, kUserPropMute, 0);
    }
    dvbcore_volumeSet(0, volume);
    dvbcore_userSetVolume(user, nullptr, 1, volume);
    DVBC_LOG("[channel.volume] is  in playing\n");
  }
  dvbcore_channelInvokeCtrl(channel, kChannelSetVolume, volume, 0);
  DVBC_LOG("[channel.volume] is not in playing\n");
  return 1;
}

namespace {

// The user and channel a record stands for.
struct RecordChannel {
  void *user = nullptr;
  void *channel = nullptr;
};

RecordChannel channelOf(const BrellianChannel *record) {
  RecordChannel found;
  if (!record || record->userId == 0) return found;
  found.user = userById(record->userId);
  if (found.user) found.channel = dvbcore_findChannel(found.user, record);
  return found;
}

}  // namespace

extern "C" int UserChannel_get(BrellianChannel *record) {
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  return fillChannel(found.user, found.channel, record);
}

extern "C" int UserChannel_update(const BrellianChannel *record) {
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  if (!found.channel) return 0;
  DVBC_LOG("channel->userid = %d\n", record->userId);
  DVBC_LOG("pUser = 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(found.user)));
  DVBC_LOG("[DVBCORE][DVBC_USER][UserChannel_update] pUser->user_id:%d, pChannel:0x%x, channel->lock:%d\n",
           record->userId, static_cast<unsigned>(reinterpret_cast<uintptr_t>(found.channel)), record->lock);
  return dvbcore_storeChannelRecord(found.user, record, found.channel);
}

extern "C" int UserChannel_getString(const BrellianChannel *record, int kind, int, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  if (!found.channel) return 0;
  switch (kind) {
    case 1: {
      // The channel writes its name over the user's language text in a work buffer.
      char text[kChannelTextSize] = {};
      intptr_t language = 0;
      if (dvbcore_userGetProperty(found.user, kUserPropUiLanguage, &language) == 0 && language)
        std::strncpy(text, reinterpret_cast<const char *>(language), DVB_USER_LANGUAGE_SIZE - 1);
      dvbcore_userChannelGetProperty(found.channel, kChannelPropName, text);
      text[kChannelTextSize - 1] = 0;
      const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
      std::memcpy(buffer, text, n);
      buffer[n] = 0;
      return 1;
    }
    case 2: {
      const char *name = nullptr;
      if (dvbcore_channelInvokeCtrl(found.channel, kChannelContentName, reinterpret_cast<intptr_t>(&name), 0) < 0 || !name)
        name = "";
      const size_t n = std::min(std::strlen(name), static_cast<size_t>(size - 1));
      std::memcpy(buffer, name, n);
      buffer[n] = 0;
      return 1;
    }
    case 4:
      dvbcore_channelInvokeCtrl(found.channel, kChannelTstvUrl, reinterpret_cast<intptr_t>(buffer), size);
      buffer[size - 1] = 0;
      return 1;
    default: return 0;
  }
}

extern "C" int UserChannel_setString(const BrellianChannel *record, int kind, int, const char *text) {
  if (!text) return 0;
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  if (!found.channel) return 0;
  if (kind == 1) {
    // At most 259 bytes, never ending inside a character.
    std::string kept(text, strnlen(text, kChannelTextSize - 1));
    if (kept.size() == kChannelTextSize - 1)
      while (!kept.empty() && (static_cast<unsigned char>(text[kept.size()]) & 0xC0) == 0x80) kept.pop_back();
    dvbcore_channelSetProperty(found.channel, kChannelPropName, reinterpret_cast<intptr_t>(kept.c_str()));
    return 1;
  }
  if (kind == 6) {
    intptr_t service = 0;
    if (dvbcore_userChannelGetProperty(found.channel, 1, &service) != 0 || !service) return 0;
    int32_t parameter = 0;
    SDTService_getProperty(reinterpret_cast<SDTService *>(service), kTstvParameter, &parameter);
    // The caller's four bytes, most significant first, up to a zero byte.
    auto *out = reinterpret_cast<char *>(const_cast<char *>(text));
    const auto value = static_cast<uint32_t>(parameter);
    for (int i = 0; i < 4; ++i) {
      const char byte = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
      if (!byte) break;
      out[i] = byte;
    }
    return 1;
  }
  return 0;
}

extern "C" int UserChannel_getVideoStatus(const BrellianChannel *record) {
  return record && (record->flags & BRELLIAN_CHANNEL_PLAYING) ? 1 : 0;
}

extern "C" int UserChannel_getUserIds(const BrellianChannel *record, uint16_t *ids, int capacity) {
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  if (!found.channel) return 0;
  const auto users = static_cast<uint32_t>(dvbcore_channelInvokeCtrl(found.channel, kChannelUserLocks, 0, 0));
  const int most = std::min<int>(static_cast<int>(dvbcore_userManagerCommand(nullptr, kCmdMaxUsers, 0, 0, 0)), 32);
  int n = 0;
  for (int j = 0; j < most; ++j) {
    if (!(users & (1u << j))) continue;
    if (ids) {
      if (n >= capacity) break;
      ids[n] = static_cast<uint16_t>(j + 1);
    }
    ++n;
  }
  return n;
}

extern "C" int UserChannel_addUserId(const BrellianChannel *record, uint16_t userId) {
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  return found.channel && dvbcore_channelInvokeCtrl(found.channel, kChannelLockUser, userId, 0) == 1 ? 1 : 0;
}

extern "C" int UserChannel_deleteUserId(const BrellianChannel *record, uint16_t userId) {
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  return found.channel && dvbcore_channelInvokeCtrl(found.channel, kChannelUnlockUser, userId, 0) == 1 ? 1 : 0;
}

extern "C" int UserChannel_Get_invokeCtrl(const BrellianChannel *record, int command) {
  if (command != 28) {
    DVBC_LOG("[FX][DVBCORE][UserChannel_Get_invokeCtrl] into default\n");
    return 0;
  }
  CoreGuard core;
  const RecordChannel found = channelOf(record);
  return found.channel ? dvbcore_channelInvokeCtrl(found.channel, kChannelItv, 0, 0) : 0;
}

// Entry points whose answer is fixed in this system.
extern "C" int User_getChannelByKey(uint16_t, int, uint32_t, BrellianChannel *) { return -1; }
extern "C" int User_setSortKey(uint16_t, int) { return 1; }
extern "C" int User_setFilterType(uint16_t, int) { return 1; }
extern "C" int User_filterChannel(uint16_t, BrellianChannel *, int, const ChannelFilter *) {
  DVBC_LOG("[DVBCORE][DVBC_USER][User_filterChannel] return num = %d tmnow=%d \n", 0, static_cast<int>(sdk_time_getMs()));
  return 0;
}
extern "C" int User_resortChannels(uint16_t, const BrellianChannel *, int) { return 0; }
extern "C" int UserChannel_playLyric(const BrellianChannel *, int) { return 0; }
extern "C" int UserChannel_getType(const BrellianChannel *record) {
  CoreGuard core;
  channelOf(record);
  return 0;
}

// ---- Media values addressed by method number ----

namespace {

constexpr int kUserPropSoundControl = 11, kUserPropSoundModeControl = 12, kUserPropAudioMode = 13,
              kUserPropPlayingChannel = 18, kUserPropLastChannel = 23;
constexpr int kChannelPropAudioMode = 9, kChannelPropLockStatus = 10, kChannelPropLock = 13;
constexpr uintptr_t kControlAudioMode = 43;
constexpr int kSaveNow = 21;
constexpr int kMaxAudioPid = 8190;
constexpr int kModuleValueCurrentService = 3, kModuleValueLockStatus = 31;
constexpr int kPlayKindService = 1;
constexpr int kChannelPropLockState = 14;
constexpr uintptr_t kModuleMessage = 256, kMessageStopAv = 1086;

intptr_t userValue(void *user, int id, intptr_t fallback) {
  intptr_t value = 0;
  return dvbcore_userGetProperty(user, id, &value) == 0 ? value : fallback;
}

uint16_t serviceIdOf(void *channel) {
  int32_t id = 0;
  return dvbcore_userChannelGetProperty(channel, 2, &id) == 0 ? static_cast<uint16_t>(id) : 0xFFFF;
}

// The current user's channel of the service with that id (found by its id alone), or null
// with the method's breakpoint line when the SI engine has no such service.
void *channelOfService(void *user, uint16_t serviceId, const char *missingLine) {
  SDTService *service = dvbsi_siGetService(dvbsi_siManager(), 0, 0, serviceId, 0);
  if (!service) {
    DVBC_BREAKPOINT(missingLine, serviceId);
    return nullptr;
  }
  return user ? asChannel(listCommand(user, kListByService, reinterpret_cast<intptr_t>(service))) : nullptr;
}

int mediaVolume(void *user, const BrellianChannel *record, intptr_t p) {
  static constexpr const char *kMissing[] = {
      "[MEDIA_METHOD_getVolumeByServiceID] no service found for %d \n",
      "[MEDIA_METHOD_setVolumeByServiceID] no service found for %d \n",
      "[MEDIA_METHOD_volumeUpByServiceID] no service found for %d \n",
      "[MEDIA_METHOD_volumeDownByServiceID] no service found for %d \n",
  };
  const uint16_t serviceId = record ? record->serviceId : 0;
  if (p >= 0 && p <= 3) {
    void *channel = channelOfService(user, serviceId, kMissing[p]);
    switch (p) {
      case 0: return dvbcore_userGetVolume(user, channel, 1);
      case 1: dvbcore_userSetVolume(user, channel, 1, std::clamp<int>(record ? record->volumeComplement : 0, 0, 100)); return 0;
      default: {
        const int now = dvbcore_userGetVolume(user, channel, 1);
        const int volume = std::clamp(now + (p == 2 ? 1 : -1), 0, 31);
        dvbcore_volumeSet(0, volume);
        dvbcore_userSetVolume(user, channel, 1, volume);
        return 0;
      }
    }
  }
  if ((p & 0xFFFF) == 4) {
    const auto pid = static_cast<uint32_t>(static_cast<uintptr_t>(p) >> 16);
    if (pid > kMaxAudioPid) {
      DVBC_LOG("[MEDIA_METHOD_playAudioPID] wrong audio pid=0x%x !!\n", pid);
      return 0;
    }
    // The playing service when it carries that id (its full ids tell it from a namesake on
    // another stream), else the first service with the id.
    uint16_t current[3] = {};
    const bool hasCurrent = ModuleDvb_getValue(kModuleValueCurrentService, current) == 1;
    SDTService *service = hasCurrent && current[2] == serviceId
                              ? dvbsi_siGetService(dvbsi_siManager(), current[0], current[1], current[2], 0)
                              : nullptr;
    if (!service) service = dvbsi_siGetService(dvbsi_siManager(), 0, 0, serviceId, 0);
    if (!service) {
      DVBC_BREAKPOINT("[MEDIA_METHOD_playAudioPID] no service found for serviceId=%d current_service=0x%x ids=%x.%x.%x\n",
                      serviceId, static_cast<unsigned>(current[2]), current[0], current[1], current[2]);
      return 0;
    }
    uint16_t ids[3] = {0, 0, serviceId};
    SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
    DVBC_LOG("[MEDIA_METHOD_playAudioPID] service %x.%x.%x audio pid=0x%x. \n", ids[0], ids[1], ids[2], pid);
    // A track the play manager refuses (or no play manager) changes nothing: 0, the volume kept.
    if (DvbServicePlayManager_playSelectAudio(service, kPlayKindService, static_cast<uint16_t>(pid)) != 1) return 0;
    // The new track starts at the decoder's level: the channel's volume goes on it again.
    void *channel = user ? asChannel(listCommand(user, kListByService, reinterpret_cast<intptr_t>(service))) : nullptr;
    dvbcore_volumeSet(0, dvbcore_userGetVolume(user, channel, 1));
    return 1;
  }
  DVBC_LOG("[MEDIA_METHOD_playAudioPID] unknown param =0x%x !!\n", static_cast<unsigned>(p));
  return 0;
}

// The lock status of the playing service, as the DVB message module keeps it: p 1 opens a
// locked service (every channel of the user leaves the lock state), p 0 closes an open one (its
// channel enters the lock state and the message module stops the AV).
int mediaLockStatus(void *user, intptr_t p) {
  int32_t locked = 0;
  if (ModuleDvb_getValue(kModuleValueLockStatus, &locked) != 1) return 0;
  uint16_t current[3] = {};
  SDTService *service = ModuleDvb_getValue(kModuleValueCurrentService, current) == 1
                            ? dvbsi_siGetService(dvbsi_siManager(), current[0], current[1], current[2], 0)
                            : nullptr;
  void *channel = nullptr;
  if (!service)
    DVBC_BREAKPOINT("[MEDIA_METHOD_setLockStatus] no service found for %d \n", current[2]);
  else if (user)
    channel = asChannel(listCommand(user, kListByService, reinterpret_cast<intptr_t>(service)));
  if (locked && p == 1) {
    const int count = user ? static_cast<int>(listCommand(user, kListSize)) : 0;
    for (int i = 0; i < count; ++i)
      if (void *c = asChannel(listCommand(user, kListNth, i))) dvbcore_channelSetProperty(c, kChannelPropLockState, 0);
    DVBC_LOG("media.setLockStatus() to Opened\n");
  } else if (!locked && p == 0) {
    if (channel) dvbcore_channelSetProperty(channel, kChannelPropLockState, 1);
    if (const auto *module = static_cast<const DvbShellModule *>(DVBSI_getHandle(15)); module && module->handle && module->proc)
      module->proc(module->handle, static_cast<int>(kModuleMessage), kMessageStopAv, 1);
    DVBC_LOG("media.setLockStatus() to stoped\n");
  } else {
    DVBC_LOG("[MEDIA_METHOD_setLockStatus] this service is not lock---please check----\n");
  }
  DVBC_LOG("media.setLockStatus()::%d\n", 1);
  return 1;
}

}  // namespace

extern "C" int User_getMediaValue(int, const BrellianChannel *, int method, intptr_t) {
  CoreGuard core;
  switch (static_cast<uint16_t>(method)) {
    case 1: return static_cast<int>(userValue(nullptr, kUserPropMute, -1));
    case 2: return static_cast<int>(userValue(nullptr, kUserPropSoundControl, 0));
    case 6: {
      void *playing = asChannel(userValue(nullptr, kUserPropPlayingChannel, 0));
      int32_t mode = 0;
      if (!playing || userValue(nullptr, kUserPropSoundModeControl, 0))
        mode = static_cast<int32_t>(userValue(nullptr, kUserPropAudioMode, 0));
      else
        dvbcore_userChannelGetProperty(playing, kChannelPropAudioMode, &mode);
      switch (mode) {
        case 1: return 0;
        case 2: return 1;
        default: return 2;
      }
    }
    case 7: return dvbcore_volumeGet(0);
    default: return -1;
  }
}

extern "C" int User_setMediaValue(int, const BrellianChannel *record, int method, intptr_t p) {
  CoreGuard core;
  void *user = currentUser();
  switch (static_cast<uint16_t>(method)) {
    case 1:
      dvbcore_avmgr_ioctl(mainSample(), kControlMute, static_cast<uintptr_t>(p));
      dvbcore_userSetProperty(user, kUserPropMute, p);
      return 1;
    case 2: dvbcore_userSetProperty(user, kUserPropSoundControl, p ? 1 : 0); return 1;
    case 6: {
      const int code = p == 0 ? 1 : p == 1 ? 2 : 0;
      dvbcore_avmgr_ioctl(mainSample(), kControlAudioMode, static_cast<uintptr_t>(code));
      void *playing = asChannel(userValue(user, kUserPropPlayingChannel, 0));
      if (!playing || userValue(user, kUserPropSoundModeControl, 0)) {
        dvbcore_userSetProperty(user, kUserPropAudioMode, code);
        return 1;
      }
      dvbcore_channelSetProperty(playing, kChannelPropAudioMode, code);
      return 0;
    }
    case 7: dvbcore_volumeSet(0, static_cast<int>(p)); return 0;
    case 10: dvbcore_volumeControl(reinterpret_cast<const char *>(p)); return 0;
    case 11: return mediaVolume(user, record, p);
    case 12: {
      if (p == 3 || p == 4) return 0;
      if (p == 0 || p == 1 || p == 2) {
        void *channel = asChannel(userValue(user, p == 1 ? kUserPropPlayingChannel : kUserPropLastChannel, 0));
        if (!channel) {
          DVBC_LOG("[MEDIA_METHOD] no channel for param %d\n", static_cast<int>(p));
          return 0xFFFF;
        }
        return serviceIdOf(channel);
      }
      return record && dvbsi_siGetService(dvbsi_siManager(), 0, 0, record->serviceId, 0) ? 1 : 0;
    }
    case 14:
    case 15: {
      void *channel = channelOfService(user, static_cast<uint16_t>(p), "[MEDIA_METHOD_setLock] no service found for %d \n");
      if (!channel) return 0;
      int32_t lockable = 0, type = 0;
      dvbcore_userChannelGetProperty(channel, kChannelPropLock, &lockable);
      dvbcore_userChannelGetProperty(channel, 4, &type);
      if (lockable && type == 12) {
        DVBC_LOG("Set Channel.lock failed!!  the Channel type is %d\n", type);
        return 0;
      }
      dvbcore_channelSetProperty(channel, kChannelPropLockStatus, method == 14 ? 1 : 0);
      User_setSaveFlag(kSaveNow, 1);
      return 1;
    }
    case 16: return mediaLockStatus(user, p);
    default: return 0;
  }
}

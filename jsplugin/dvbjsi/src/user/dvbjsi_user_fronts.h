// The user-list objects: Alarm and Order (one alarm or order, a copy of the core's record) and
// Alarms and Orders (one user's list, its user id). They ask the user database through the DVB core's public
// user and alarm functions, gathered here so that a test can wrap an entry and see what a member
// sends.
#pragma once

#include "dvbc_user.h"
#include "dvbc_user_records.h"
#include "jscore_api.h"

#include <cstdint>

namespace dvbjsi {

struct UserFronts {
  // Users and their saved data.
  int (*userById)(uint16_t id, DvbUserRecord *record);
  int (*currentUser)(DvbUserRecord *record);
  int (*updateUser)(const DvbUserRecord *record);
  int (*save)(uint16_t userId, int32_t what);
  int (*restore)(uint16_t userId, int kind);
  // One user's alarms.
  int (*getAlarms)(uint16_t userId, DvbAlarmRecord *records, int capacity);
  int (*getAlarm)(uint16_t userId, uint8_t alarmId, DvbAlarmRecord *record);
  int (*alarmConflicts)(uint16_t userId, const DvbAlarmRecord *record, DvbAlarmRecord *records, int capacity);
  int (*addAlarm)(uint16_t userId, DvbAlarmRecord *record);
  int (*removeAlarm)(uint16_t userId, const DvbAlarmRecord *record);
  int (*removeAlarms)(uint16_t userId, int kind, int32_t time);
  int (*alarmGet)(DvbAlarmRecord *record);
  int (*alarmUpdate)(const DvbAlarmRecord *record);
  // One user's orders.
  int (*createOrder)(uint16_t userId, DvbOrderRecord *record, const BrellianProgram *reference);
  int (*addOrder)(uint16_t userId, DvbOrderRecord *record);
  int (*deleteOrder)(uint16_t userId, const DvbOrderRecord *record);
  int (*deleteAllOrders)(uint16_t userId, int kind);
  int (*deleteConflictOrders)(uint16_t userId);
  int (*getOrders)(uint16_t userId, DvbOrderRecord *records, int capacity, int mode, int value, int subMode);
  int (*playOrder)(const DvbOrderRecord *record, int prepare);
  int (*orderGet)(DvbOrderRecord *record);
  // The order found by the record it was last read or written as takes the new record.
  int (*orderUpdate)(const DvbOrderRecord *key, const DvbOrderRecord *record);
  int (*orderProgramName)(const DvbOrderRecord *record, int unused, char *buffer, int size);
  int (*setOrderProgramName)(const DvbOrderRecord *record, int unused, const char *text);
  int (*orderDescription)(const DvbOrderRecord *record, int unused, char *buffer, int size);
  int (*channelByService)(int32_t userId, uint16_t onid, uint16_t tsid, uint16_t serviceId, BrellianChannel *record);
  // The front panel (command 4: a pointer to the 32-bit seconds to the alarm).
  int (*frontPanel)(int op, void *argument);
};
UserFronts &userFronts();
const UserFronts &realUserFronts();

// The user id an Alarms or Orders object holds as its private value: 0 (no user) when the
// object is not of the `list` class.
uint16_t listUser(JSObjectRef object, const struct ClassSlot &list);

// The Alarm class slot, for class checks of object arguments.
const struct ClassSlot &alarmClass();

}  // namespace dvbjsi

extern "C" {
// A new Alarm holding a copy of `record` (a DvbAlarmRecord); null without a record.
JSObjectRef Alarm_makeObject(JSContextRef ctx, const void *record);
// A new Alarms of the user `userId` (0: no user); null when the class cannot be made.
JSObjectRef Alarms_makeObject(JSContextRef ctx, uint16_t userId);
void Alarms_releaseClass(void);
// A new Order holding a copy of `record` (a DvbOrderRecord); null without a record.
JSObjectRef Order_makeObject(JSContextRef ctx, const void *record);
// A new Orders of the user `userId` (0: no user); null when the class cannot be made.
JSObjectRef Orders_makeObject(JSContextRef ctx, uint16_t userId);
void Orders_releaseClass(void);
}

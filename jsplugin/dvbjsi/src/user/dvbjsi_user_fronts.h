// The user-list objects: Alarm (one alarm, a copy of the core's alarm record) and Alarms (one
// user's alarm list, its user id). They ask the user database through the DVB core's public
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
  int (*updateUser)(const DvbUserRecord *record);
  int (*save)(uint16_t userId, int32_t what);
  // One user's alarms.
  int (*getAlarms)(uint16_t userId, DvbAlarmRecord *records, int capacity);
  int (*getAlarm)(uint16_t userId, uint8_t alarmId, DvbAlarmRecord *record);
  int (*alarmConflicts)(uint16_t userId, const DvbAlarmRecord *record, DvbAlarmRecord *records, int capacity);
  int (*addAlarm)(uint16_t userId, DvbAlarmRecord *record);
  int (*removeAlarm)(uint16_t userId, const DvbAlarmRecord *record);
  int (*removeAlarms)(uint16_t userId, int kind, int32_t time);
  int (*alarmGet)(DvbAlarmRecord *record);
  int (*alarmUpdate)(const DvbAlarmRecord *record);
  // The front panel (command 4: a pointer to the 32-bit seconds to the alarm).
  int (*frontPanel)(int op, void *argument);
};
UserFronts &userFronts();
const UserFronts &realUserFronts();

// The Alarm class slot, for class checks of object arguments.
const struct ClassSlot &alarmClass();

}  // namespace dvbjsi

extern "C" {
// A new Alarm holding a copy of `record` (a DvbAlarmRecord); null without a record.
JSObjectRef Alarm_makeObject(JSContextRef ctx, const void *record);
// A new Alarms of the user `userId` (0: no user); null when the class cannot be made.
JSObjectRef Alarms_makeObject(JSContextRef ctx, uint16_t userId);
void Alarms_releaseClass(void);
}

/* A user's alarms: timed notices of a type with a text, one-off or on chosen weekdays. Each
 * user has one alarm list of at most 50 alarms with ids 1..50, kept in "dvb_alarm_<user id>".
 * The list runs from the user's event forwarding on the manager's timer: when an alarm's time
 * comes it sends the page event 8335 with the alarm's id, and a one-off alarm leaves the list
 * 30 s after its end. Alarms come from the manager's alarm pool (usr_chunk.h); everything runs
 * under the dvbcore lock. Times are the box's local seconds (user_time.h). */
#ifndef USER_ALARM_H
#define USER_ALARM_H

#include <stdint.h>

#include "user_time.h"
#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ALARM_LIST_CAPACITY 50
#define ALARM_TEXT_SIZE 256 /* 255 bytes of text and the terminator */
#define ALARM_CONFLICT_TYPES 255 /* conflict times of types 0..254 */
#define ALARM_ID_NONE 255

typedef struct AlarmList AlarmList;

enum {
  ALARM_FLAG_SUSPENDED = 1u << 0,
  ALARM_FLAG_ON = 1u << 1,
  ALARM_FLAG_FIRED = 1u << 2,
  ALARM_FLAG_TIME_INVALID = 1u << 3
};

typedef struct UserAlarm {
  AlarmList *owner; /* null until added */
  UsrChunk *pool;
  UserTime start;
  int64_t duration;
  char text[ALARM_TEXT_SIZE];
  int16_t type; /* 0..255, -1 none */
  uint8_t id;   /* 1..50 once added, 255 before */
  uint8_t week; /* bit d: weekday d, 1..7 = Monday..Sunday; 0 one-off */
  uint32_t flags;
  int64_t firedStart; /* the start of the occurrence the page event went out for, 0 none */
} UserAlarm;

struct AlarmList {
  void *user;
  UsrChunk *pool;
  uint8_t idBitmap[7];
  UserAlarm *alarms[ALARM_LIST_CAPACITY];
  int32_t count;
  int64_t conflictTimes[ALARM_CONFLICT_TYPES];
  uint8_t conflictTypes[32];
  int64_t nextCheckMs; /* sdk_time_getMs moment of the next check; 0 at the next tick */
  uint32_t flags;      /* bit 0 the check flag */
};

enum {
  ALARM_PROP_ID = 1,
  ALARM_PROP_TIME = 2,
  ALARM_PROP_TIMES = 3,
  ALARM_PROP_TYPE = 4,
  ALARM_PROP_TEXT = 5,
  ALARM_PROP_WEEK_STRING = 6,
  ALARM_PROP_WEEK = 7,
  ALARM_PROP_SUSPENDED = 8,
  ALARM_PROP_STATE = 9,
  ALARM_PROP_FIRED = 10,
  ALARM_PROP_ON = 11,
  ALARM_PROP_DURATION = 12
};
enum {
  ALARM_INVOKE_SETTIME = 1,
  ALARM_INVOKE_SETTYPE = 2,
  ALARM_INVOKE_SETWEEK = 3,
  ALARM_INVOKE_SUSPEND = 4,
  ALARM_INVOKE_SETSTATUS = 5,
  ALARM_INVOKE_MATCH_TIMES = 6
};
enum {
  ALARMS_INVOKE_ADD = 1,
  ALARMS_INVOKE_REMOVE = 2,
  ALARMS_INVOKE_DELETE = 3,
  ALARMS_INVOKE_CLEAR = 4,
  ALARMS_INVOKE_FREE_ID = 5,
  ALARMS_INVOKE_RESET = 6,
  ALARMS_INVOKE_SAVE_ALL = 7,
  ALARMS_INVOKE_SAVE = 8,
  ALARMS_INVOKE_READ = 9,
  ALARMS_INVOKE_USE_ID = 10,
  ALARMS_INVOKE_SET_CHECK = 11,
  ALARMS_INVOKE_SET_CONFLICT_TIME = 12,
  ALARMS_INVOKE_GET_COUNT = 13,
  ALARMS_INVOKE_GET_LIST = 14,
  ALARMS_INVOKE_ALLOC_ID = 15,
  ALARMS_INVOKE_GET_NTH = 16,
  ALARMS_INVOKE_GET_CHECK = 17,
  ALARMS_INVOKE_GET_BY_ID = 18,
  ALARMS_INVOKE_GET_CONFLICT_TIME = 19,
  ALARMS_INVOKE_ADD_CONFLICT_TYPE = 20,
  ALARMS_INVOKE_CLEAR_CONFLICT_TYPES = 21,
  ALARMS_INVOKE_GET_CONFLICTS = 22
};

/* A new alarm (id 255, on, empty text) of `type` (-1 unless 0..255) with the time `text` when
 * given (as ALARM_INVOKE_SETTIME); null when the pool is full. */
UserAlarm *UserAlarm_new(AlarmList *owner, UsrChunk *pool, int type, const char *text, int track);
/* The pool's constructor (the type in value) and destructor. */
void *UserAlarm_construct(void *owner, UsrChunk *pool, intptr_t type, int unused, int track);
int UserAlarm_delete(void *alarm);
/* Both 0; unknown ids log. Texts are copied into out (the time at least 32 bytes, the text
 * ALARM_TEXT_SIZE, the week string 16); the times (ALARM_PROP_TIMES) are 7 64-bit values. */
int UserAlarm_getProperty(UserAlarm *alarm, int id, intptr_t *out);
int UserAlarm_setProperty(UserAlarm *alarm, int id, intptr_t value);
intptr_t UserAlarm_invokeCtrl(UserAlarm *alarm, int command, intptr_t a, intptr_t b);
/* -3 time invalid, 1 weekly or still to come, 0 passed, -1 without a clock; 0 for null. */
int UserAlarm_getState(const UserAlarm *alarm);
/* The expanded start times (at most 7) into out: the count, -1 on failure. */
int UserAlarm_times(const UserAlarm *alarm, int64_t *out);

/* The pages' public alarm record (dvbc_user_records.h) of an alarm of `userId`: the first time
 * of the alarm broken down (its local seconds through sdk_gmtime), duration, type, id, week,
 * text and the two flag bits. Writing a record back sets the text (when it differs) and the
 * duration; a new alarm (no list yet) takes the record's time and week too. 1, or 0 for null. */
struct DvbAlarmRecord;
int UserAlarm_fillRecord(const UserAlarm *alarm, uint16_t userId, struct DvbAlarmRecord *record);
int UserAlarm_storeRecord(UserAlarm *alarm, const struct DvbAlarmRecord *record);

/* A zeroed list on the "dvbcore" heap, or null. */
AlarmList *AlarmList_new(void *user, UsrChunk *pool);
intptr_t AlarmList_invokeCtrl(AlarmList *list, int command, intptr_t a, intptr_t b, intptr_t c);
/* Type 0 (value: the millisecond clock): the check when its time has come. Type 1, sub 2: value
 * points to the caller's 64-bit wake-up time, lowered to the next check; sub 3: the clock moved
 * by value ms. 0. */
int AlarmList_procEvent(AlarmList *list, int type, int sub, intptr_t value);
/* The alarm engine: -1 without a clock (nothing changes), else 0. */
int AlarmList_checkIn(AlarmList *list);

/* The parser of the alarm time texts "YYYY/MM/DD&hh:mm:ss" and "hh:mm:ss" (the date of
 * `today`): 1 with the record filled, 0 for any other text. */
int UserAlarm_parseTime(const char *text, const UserTime *today, UserTime *out);
/* The parser of a week text: 1 with *week set, 0 refused. */
int UserAlarm_parseWeek(const char *text, uint8_t *week);

#ifdef __cplusplus
}
#endif

#endif

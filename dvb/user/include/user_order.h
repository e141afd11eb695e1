/* A user's reservations: a programme (a service at a time, once or on chosen weekdays) the box
 * reminds the pages of ahead of its start. Each user has one list of at most 50, kept in
 * "dvb_order_<user id>"; the list refuses clashing and duplicate reservations, and its engine
 * on the user's event forwarding sends the page event 8330 ahead of a start (one per 30-second
 * round) and drops one-off reservations after their end. Reservations come from the manager's
 * reservation pool (usr_chunk.h); everything runs under the dvbcore lock.
 *
 * A reservation whose play was asked for is played through the play manager's open ("dvbcore"
 * slot 19) at its start,
 * with its place in the list; the "STANDBY" table hears of starts, ends and reminders.
 *
 * The event a reservation was made from is kept as a value only and never followed: every use
 * finds the event again in the EPG store by its service and start. */
#ifndef USER_ORDER_H
#define USER_ORDER_H

#include <stdint.h>

#include "user_time.h"
#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORDER_LIST_CAPACITY 50
#define ORDER_NAME_INLINE 32

typedef struct OrderList OrderList;

enum {
  ORDER_FLAG_EXCLUDED = 1u << 0,
  ORDER_FLAG_EVENT_BASED = 1u << 1,
  ORDER_FLAG_REMIND_SHIFT = 2, /* bits 2-3: the reminder count */
  ORDER_FLAG_REMIND_MASK = 3u << 2
};
enum { ORDER_STATUS_WAITING = 0, ORDER_STATUS_REMINDED = 1, ORDER_STATUS_PLAY = 2, ORDER_STATUS_DONE = 3 };

typedef struct UserOrder {
  OrderList *owner; /* null until added */
  UsrChunk *pool;
  char inlineName[ORDER_NAME_INLINE];
  char *program_name; /* the inline buffer, or its own allocation from 32 characters up */
  UserTime start;     /* a one-off's date-time as broadcast (the zone is added where used) */
  uint32_t frequency;
  int64_t duration;
  uint16_t serviceId;
  uint16_t eventId; /* 0xFFFF none */
  void *event;      /* the EPG event it was made from (a value only, never followed) */
  uint16_t serviceType; /* 0xFFFF unknown */
  uint16_t key;
  uint8_t week;      /* bit 0 Sunday .. bit 6 Saturday; 0 one-off */
  uint8_t conflicts; /* 0x80 a clash with a one-off, else the clashing weekday's bit */
  uint8_t status;
  uint8_t loaded;
  int8_t rating;
  uint32_t flags;
  int64_t statusStart; /* the start (zone added) the status was set for */
} UserOrder;

struct OrderList {
  void *user;
  UsrChunk *pool;
  UserOrder *orders[ORDER_LIST_CAPACITY];
  int32_t count;
  int32_t keepTime; /* -1 until the end, -2 (default) kept and remindable, 0 dropped at start, n s after */
  int64_t conflictInterval;
  int64_t advanceRemind;
  int64_t nextCheckMs;
  int64_t nextEventTime;
  uint32_t lastTick;
  uint32_t flags; /* bit 0 monitor */
};

enum {
  ORDER_PROP_FREQUENCY = 1,
  ORDER_PROP_SERVICE_ID = 2,
  ORDER_PROP_EVENT = 3,
  ORDER_PROP_EVENT_ID = 4,
  ORDER_PROP_SERVICE_TYPE = 6,
  ORDER_PROP_SERVICE_NAME = 7,
  ORDER_PROP_PROGRAM_NAME = 8,
  ORDER_PROP_DESCRIPTION = 9,
  ORDER_PROP_START_TIME = 10,
  ORDER_PROP_WEEK_TIMES = 11,
  ORDER_PROP_DURATION_STRING = 12,
  ORDER_PROP_DURATION = 13,
  ORDER_PROP_END_TIME = 14,
  ORDER_PROP_END_SECONDS = 15,
  ORDER_PROP_REMAINING = 16,
  ORDER_PROP_WEEK_STRING = 17,
  ORDER_PROP_WEEK = 18,
  ORDER_PROP_CONFLICTS = 19,
  ORDER_PROP_EXCLUDED = 20,
  ORDER_PROP_EVENT_BASED = 21,
  ORDER_PROP_RATING = 22
};
enum {
  ORDERS_INVOKE_ADD = 1,
  ORDERS_INVOKE_REMOVE = 2,
  ORDERS_INVOKE_DELETE_BY_TYPE = 3,
  ORDERS_INVOKE_DELETE_SERVICE = 4,
  ORDERS_INVOKE_DELETE_CONFLICTS = 5,
  ORDERS_INVOKE_CLEAR = 7,
  ORDERS_INVOKE_RESET = 8,
  ORDERS_INVOKE_UPDATE = 9,
  ORDERS_INVOKE_SAVE_ALL = 10,
  ORDERS_INVOKE_SAVE = 11,
  ORDERS_INVOKE_READ = 12,
  ORDERS_INVOKE_IS_ORDERED = 13,
  ORDERS_INVOKE_INDEX_OF = 14,
  ORDERS_INVOKE_SET_CONFLICT_INTERVAL = 15,
  ORDERS_INVOKE_SET_ADVANCE_REMIND = 16,
  ORDERS_INVOKE_SET_MONITOR = 18,
  ORDERS_INVOKE_SET_KEEP_TIME = 19,
  ORDERS_INVOKE_GET_COUNT = 20,
  ORDERS_INVOKE_GET_ALL = 21,
  ORDERS_INVOKE_GET_LIST_PLAYING = 22,
  ORDERS_INVOKE_GET_LIST_REMINDER = 23,
  ORDERS_INVOKE_GET_LIST_CONFLICT = 24,
  ORDERS_INVOKE_GET_LIST_EXCLUDED = 25,
  ORDERS_INVOKE_GET_LIST_BY_TYPE = 26,
  ORDERS_INVOKE_GET_NTH = 27,
  ORDERS_INVOKE_GET_CONFLICT_INTERVAL = 29,
  ORDERS_INVOKE_GET_ADVANCE_REMIND = 30,
  ORDERS_INVOKE_GET_INDEX_BY_IDS = 32,
  ORDERS_INVOKE_GET_KEEP_TIME = 33
};

enum { ORDER_INVOKE_PLAY = 1, ORDER_INVOKE_PLAY_START = 2, ORDER_INVOKE_IS_PENDING = 3 };

/* The pool's constructor: a waiting reservation; with a source (a pair {SDT service, EPG
 * event}, both required) the event's programme on that service. eventBased in kind. And its
 * destructor. */
void *UserOrder_new(void *owner, UsrChunk *pool, intptr_t source, int eventBased, int track);
int UserOrder_delete(void *order);
/* Both 0. Texts: the program name (8) and the service name (7) go into a buffer whose first
 * 32-bit word gives its size; the times and durations (10, 12, 14) into at least 32 bytes, the
 * week string (17) 16; the week times (11) are 7 64-bit values and the result their count. */
intptr_t UserOrder_getProperty(UserOrder *order, int id, intptr_t *out);
int UserOrder_setProperty(UserOrder *order, int id, intptr_t value);

/* Kind 1 plays the service now when the reservation has started (or, with force, once it was
 * reminded or asked for), kind 2 asks for its play at the start (1 when it was reminded or
 * asked for before), kind 3 whether a reminded one is still to start. */
int UserOrder_play(UserOrder *order, int kind, int force);

OrderList *OrderList_new(void *user, UsrChunk *pool);
intptr_t OrderList_invokeCtrl(OrderList *list, int command, intptr_t a, intptr_t b, intptr_t c);
/* Type 0 (value: the millisecond clock): the engine at most once a second while the monitor
 * flag is set. Type 1, sub 2: value points to the caller's 64-bit wake-up time, lowered to the
 * engine's next round; sub 3: the clock moved by value ms. 0. */
int OrderList_procEvent(OrderList *list, int type, int sub, intptr_t value);
/* -3 without a clock, -1 expansion failed or a conflict/duplicate not marked, -2 started, else
 * the index + 1 of the first clashing reservation (marked), 0 free. */
int OrderList_getConflictIndex(OrderList *list, UserOrder *order);
/* The reminder engine: -1 without a clock or before its round, else 0. */
int OrderList_checkIn(OrderList *list);

/* The pages' public order record (dvbc_user_records.h) of an order of `userId`: the ids of its
 * service in the DVB module's list (0 without the service, record untouched), the order's
 * fields, its start as broken down and the EPG time zone. Writing a record back sets the
 * service, event, type, week, start, duration and the delete flag (orderFlag and orderData are
 * the pages' own). The order of a list that a record stands for: its event id, service id and
 * frequency, and for a service order its start too. 1 / 0, or the order or null. */
struct DvbOrderRecord;
int UserOrder_fillRecord(const UserOrder *order, uint16_t userId, struct DvbOrderRecord *record);
int UserOrder_storeRecord(UserOrder *order, const struct DvbOrderRecord *record);
UserOrder *OrderList_findRecord(OrderList *list, const struct DvbOrderRecord *record);

/* The start (sdk_mktime of its broadcast start) of the event `eventId` of the search list's
 * first service `serviceId`, found again in the EPG store; 0 when the service, its EIT service
 * or the event is missing. */
int64_t getStartTimeByIds(uint16_t serviceId, uint16_t eventId);

/* The page texts: "YYYYMMDD&HH:MM:SS" (exactly, with the day within its month) into a record;
 * "hh:mm:ss" of exactly 8 characters into seconds; a week text into its byte. 1, or 0 refused. */
int UserOrder_parseStart(const char *text, UserTime *out);
int UserOrder_parseDuration(const char *text, int64_t *out);
int UserOrder_parseWeek(const char *text, uint8_t *week);

#ifdef __cplusplus
}
#endif

#endif

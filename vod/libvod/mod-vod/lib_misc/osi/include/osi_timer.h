/* The VOD OS layer's timer service and small utilities.
 *
 * 50 timers, each owned by a module id of the inter-task message queues (0 to 39). A started
 * timer waits in a hierarchical wheel: queues 1-9 hold the units digit of a whole-second
 * duration, 11-19 the tens digit, 21-29 the hundreds digit; every other duration (under 1 s,
 * not whole seconds, or 1,000 s or more) waits in the sorted delta list, queue 0. Time moves in
 * ticks of 100 ms, run by Voip_OSI_Timer_Process; each expiry goes to the owner as a message
 * (srcId 1, msgtype 0, payload words: timer id, user value 1, user value 2) that the
 * receiving handler owns and frees. A tick expires at most 25 timers; the rest wait a tick.
 *
 * Threads: the service takes no lock of its own; create, start, stop, delete and the driver
 * belong to one thread at a time. Expiries cross threads through the message queues.
 *
 * Before Voip_OSI_Timer_Init (and after Voip_OSI_Timer_UnInit) delete, start and stop answer 0
 * and touch nothing, the running check answers false and create finds no free id. */
#ifndef OSI_TIMER_H
#define OSI_TIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  OSI_TIMER_COUNT = 50,
  OSI_TIMER_QUEUES = 32,
  OSI_TIMER_OWNERS = 40,
  OSI_TIMER_TICK_MS = 100,
  OSI_TIMER_TICK_BUDGET = 25,
  OSI_TIMER_WALK_LIMIT = 50,
  OSI_TIMER_FAIL_COUNTERS = 95,
  OSI_TIMER_NO_QUEUE = 255,
  OSI_TIMER_NO_LINK = 0xFFFF,
  OSI_TIMER_STATE_FREE = 0,
  OSI_TIMER_STATE_CREATED = 1,
  OSI_TIMER_STATE_RUNNING = 2,
  OSI_TIMER_MSG_SOURCE = 1,
};

/* Result codes. */
enum {
  OSI_TIMER_OK = 0,
  OSI_TIMER_RESTARTED = 0x10001,     /* start: it was running, stopped and started again */
  OSI_TIMER_NOT_RUNNING = 0x10004,   /* stop: the timer was created, not running */
  OSI_TIMER_NO_MEMORY = 0x10006,     /* init */
  OSI_TIMER_ZERO_DURATION = 0x10007, /* start */
  OSI_TIMER_BAD_PERIODIC = 0x10008,  /* start: periodic flag above 1 */
  OSI_TIMER_NOT_PLACED = 0x1000A,    /* start, tick */
  OSI_TIMER_NOT_CREATED = 0x10010,   /* stop: neither running nor created */
  OSI_TIMER_WALK_TOO_LONG = 0x10012, /* tick, placing: more than 50 timers walked */
  OSI_TIMER_NOT_MOVED = 0x10020,     /* tick: a cascading timer found no next queue */
  OSI_TIMER_NO_PLACE = 0x10030,      /* create: no place for the id */
  OSI_TIMER_NO_FREE_ID = 0x10031,    /* create */
  OSI_TIMER_BAD_ID = 0x10032,        /* delete, start, stop: id 50 or more */
  OSI_TIMER_STOP_FAILED = 0x10033,   /* delete, start */
  OSI_TIMER_WRONG_STATE = 0x10034,   /* delete, start: not in the created state */
  OSI_TIMER_RING_FULL = 0x10035,     /* delete: the id could not go back to the ring */
  OSI_TIMER_BAD_OWNER = 0x1003F,     /* create: owner 40 or more */
};

/* Trace event numbers (Voip_OSI_Timer_Trace). */
enum {
  OSI_TRACE_CREATE = 0,
  OSI_TRACE_DELETE = 1,
  OSI_TRACE_START = 2,
  OSI_TRACE_RESTART = 3,
  OSI_TRACE_STOP = 4,
  OSI_TRACE_RESTOP = 5,
  OSI_TRACE_EXPIRE = 6,
};

uint32_t Voip_OSI_Timer_Init(void);
void Voip_OSI_Timer_UnInit(void);
uint32_t Voip_OSI_Timer_Create(uint32_t ownerModule, uint32_t *timerId);
uint32_t Voip_OSI_Timer_Delete(uint32_t timerId);
/* duration in units of 10 ms (not 0); periodic 0 (one-shot) or 1. */
uint32_t Voip_OSI_Timer_Start(uint32_t timerId, uint32_t periodic, uint32_t duration, uint32_t userValue1,
                              uint32_t userValue2);
uint32_t Voip_OSI_Timer_Stop(uint32_t timerId);
int Voip_OSI_Timer_IsRunning(uint32_t timerId);
/* The driver: runs every tick due since the last call (the first call runs one at once). */
void Voip_OSI_Timer_Process(void);
/* One tick of 100 ms; called by the driver. */
uint32_t Voip_OSI_Timer_Tick(void);
void Voip_OSI_Timer_Trace(uint32_t timerId, uint32_t event);

/* Debugging aids: the trace switch with up to five traced ids (-1 for an unused place;
 * null clears the list), and a timer's state and queues and a failure counter (index: the low
 * byte of a result code, 0 to 94) for inspection. */
void Voip_OSI_Timer_SetTrace(int on, const int32_t ids[5]);
typedef struct OsiTimerInfo {
  uint32_t period; /* ticks */
  uint32_t delta;
  uint8_t state;
  uint8_t periodic;
  uint16_t owner;
  uint8_t currentQueue;
  uint8_t secondQueue;
  uint8_t thirdQueue;
} OsiTimerInfo;
/* 0 with the record filled, or -1 without the service or for an id of 50 or more. */
int Voip_OSI_Timer_GetInfo(uint32_t timerId, OsiTimerInfo *out);
uint32_t Voip_OSI_Timer_FailCount(uint32_t index);

/* The low 32 bits of the SDK millisecond clock, divided by 10. */
uint32_t Voip_OSI_GetTick10ms(void);
/* The MD5 digest (RFC 1321) of the bytes. */
void Voip_OSI_MD5Digest(uint8_t digest[16], const uint8_t *buffer, uint32_t length);
/* CRC-16 with polynomial 0x1021, initial value 0, no reflection and no final XOR. */
uint16_t Voip_OSI_Crc16(const uint8_t *buffer, uint32_t length);
/* The local time of the wall clock: century, year mod 100, month (0-11, as the broken-down
 * time holds it), day, hour, minute, second, 0. Answers 0. */
int Voip_OSI_GetDateStamp(uint8_t stamp[8]);

#ifdef __cplusplus
}
#endif

#endif

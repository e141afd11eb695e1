/* The standby module: the registered home of the box's standby operations, the 18-slot
 * "STANDBY" table. Entering and leaving standby only tell the CA manager (when one is
 * present); every query answers a fixed value and no call changes the state of the box. */
#ifndef STANDBY_H
#define STANDBY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STANDBY_TABLE_SLOTS 18

/* The "STANDBY" table, slot by slot. */
typedef struct StandbyInterface {
  int (*getState)(void);                                   /* 0: 0 */
  int (*enter)(int wakeTime);                              /* 1: 0 */
  int (*leave)(int number, int restore);                   /* 2: 1 */
  int (*query3)(void);                                     /* 3: 1 */
  int (*query4)(void);                                     /* 4: 0 */
  int (*query5)(void);                                     /* 5: 0 */
  int (*query6)(void);                                     /* 6: 0 */
  int (*query7)(void);                                     /* 7: 0 (EPG request, page property) */
  int (*noticeUpgrade)(void);                              /* 8: 0 */
  int (*noticeStartupDone)(int value);                     /* 9: 0 */
  int (*noticeChannelOrder10)(int value);                  /* 10: 0 */
  int (*noticeChannelOrder11)(int value);                  /* 11: 0 */
  int (*noticeChannelOrder12)(void);                       /* 12: 0 */
  int (*noticeMessage13)(void);                            /* 13: 0 */
  int (*noticeFlag14)(int flag);                           /* 14: 0 */
  int (*noticeFlag15)(int flag);                           /* 15: 0 */
  int (*query16)(void);                                    /* 16: 0 */
  int (*noticeMessage)(int message, uintptr_t p1, uintptr_t p2); /* 17: 0 */
} StandbyInterface;

/* Module hooks (control). */
int Standby_initialize(void); /* 1 (also when initialised already) */
int Standby_start(void);      /* 1, or 0 when never initialised */
int Standby_stop(void);       /* 0 */
int Standby_finalize(void);   /* 0 */

int Standby_getState(void);
int Standby_enter(int wakeTime);
int Standby_leave(int number, int restore);

#ifdef __cplusplus
}
#endif

#endif

/* The VOD stack's inter-task message service: one numbered queue per module (ids 0 to 39),
 * filled by senders on any thread and emptied by delivery passes that hand each message to
 * the handler its module registered.
 *
 * Threads: senders run anywhere; passes run on whichever thread calls Voip_OSI_ProcEvent (the
 * VOD loop at each tick). The "OSIQ" semaphore guards the queue links, the handlers and the
 * current module id, and is held only while a message is linked or unlinked: handlers and
 * release procedures of delivered messages run without it, so they may send again. Release
 * procedures of messages thrown away by Voip_OSI_Ipc_Register and Voip_OSI_Ipc_UnInit run
 * with it held and must not call back into the service. */
#ifndef OSI_IPC_H
#define OSI_IPC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { EN_NULL_MODULE = 40 };

typedef struct OsiMsg OsiMsg;
typedef void (*OsiMsgRelease)(OsiMsg *msg);
typedef int (*OsiMsgHandler)(OsiMsg *msg);

struct OsiMsg {
  uint16_t srcId;
  uint16_t dstId;
  uint16_t msgtype;
  uint16_t length;      /* bytes the sender allocated; informational */
  OsiMsg *next;         /* the service's link while queued */
  OsiMsgRelease release; /* called once the service is done; null: the handler owns it */
  uint8_t payload[128];
  void *app_handle;     /* the sender's context, passed through */
};

/* 0, or -1 when the service record, a queue or the semaphore cannot be made (nothing kept). */
int Voip_OSI_Ipc_Init(void);
/* Releases every queued message, then the lock and the queues. Does nothing without a
 * service. */
void Voip_OSI_Ipc_UnInit(void);
/* 0, or -1 for an id of 40 or more, a null handler, no service or an id that has a handler. */
int Voip_OSI_Ipc_Register(unsigned int moduleId, OsiMsgHandler handler);
/* 0 with the message queued behind the destination's tail; -1 leaves it the caller's. */
int Voip_OSI_SendMsg(OsiMsg *msg);
/* One delivery pass: ids in ascending order, each queue until it is empty. */
void Voip_OSI_Ipc_MainProc(void);
/* One pass, with a log line when it took more than 100 ms. Returns 0. */
int Voip_OSI_ProcEvent(void);
/* Frees every queued expiry (type 0) of the timer from the module's queue. */
void Voip_OSI_Ipc_PurgeTimerMsgs(unsigned int moduleId, uint32_t timerId);
/* The id of the queue being delivered (0 without a service). */
uint16_t Voip_OSI_Ipc_GetCurModule(void);

#ifdef __cplusplus
}
#endif

#endif

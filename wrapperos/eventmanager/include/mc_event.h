/* The event manager: per-thread event loops with handlers, posts and sends, timers,
 * key filters, device listeners and the manager's life cycle.
 *
 * Every thread that serves events owns one loop. Work crosses threads only as posts
 * (McEvent_post, never blocks) or sends (McEvent_send, waits for the handler's result) to a
 * (loop id, handler id). Loop and handler ids are 16-bit and never 0; handler ids belong to
 * their loop. Loop 1 is the middleware thread's loop, handed out by event_manager_start.
 *
 * Event words (p1, p2, the extra word of a message, handler and timer user values) are
 * pointer-sized: callers pass pointers in them.
 *
 * A loop round:
 *  - waits (poll) on the loop's wake-up descriptor, on the descriptors watched with
 *    McEventLoop_watchFd and on those a wait hook adds, until a message arrives, a watched
 *    descriptor is ready or the loop timer is due;
 *  - runs the callbacks of ready descriptors, then the wait hook's afterWake;
 *  - when the queue is empty and the loop timer is due, delivers 0x1001 to the timer's handler;
 *  - takes up to 4,096 bytes of queued messages (each message counts 32 bytes plus its
 *    payload): input messages (codes 0x1800 to 0x18FF) first, at most nine of them, then the
 *    others in arrival order, and dispatches them. A handler that takes longer than 100 ms is
 *    logged under "debug-eventManager-level".
 * When a wait hook or watched descriptors exist, the wait runs every round (without blocking
 * while messages are queued), so descriptor work is never starved by a busy queue.
 */
#ifndef MC_EVENT_H
#define MC_EVENT_H

#include <stdint.h>

#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Message codes ---------------------------------------------------------------- */

#define MC_EVENT_CODE_MASK 0x1FFFFFF  /* codes are kept to 25 bits */
#define MC_EVENT_PAYLOAD 0x1000000     /* p2 points to {u32 length; bytes}: copied when queued */
#define MC_EVENT_TIMER 0x1001

#define MC_EVENT_KEY_UP 0x1801
#define MC_EVENT_KEY_DOWN 0x1802
#define MC_EVENT_KEY_PRESS 0x1803
/* Pointer: p1 = x << 16 | y, p2 = flags word (MC_POINTER_* buttons, modifier bits). */
#define MC_EVENT_POINTER_MOVE 0x1810
#define MC_EVENT_POINTER_HOVER 0x1811
#define MC_EVENT_POINTER_UP 0x1812
#define MC_EVENT_POINTER_DOWN 0x1813
#define MC_EVENT_POINTER_DBLCLICK 0x1814
/* Wheel, one tick each: p1 = x << 16 | y, p2 = flags word. */
#define MC_EVENT_WHEEL_X_PLUS 0x1820
#define MC_EVENT_WHEEL_Y_PLUS 0x1821  /* wheel turned away from the user */
#define MC_EVENT_WHEEL_X_MINUS 0x1822
#define MC_EVENT_WHEEL_Y_MINUS 0x1823 /* wheel turned towards the user */
/* Touch: p1 points to a 64-byte touch record, valid during the dispatch. */
#define MC_EVENT_TOUCH_START 0x1830
#define MC_EVENT_TOUCH_MOVE 0x1831
#define MC_EVENT_TOUCH_END 0x1832
#define MC_EVENT_TOUCH_CANCEL 0x1833

#define MC_POINTER_LEFT 0x100
#define MC_POINTER_MIDDLE 0x200
#define MC_POINTER_RIGHT 0x400

/* What an input handler returns: pass the event on, or consumed. */
#define MC_EVENT_PASS 1
#define MC_EVENT_CONSUMED 2

/* ---- Records ---------------------------------------------------------------------- */

typedef int (*McEventProc)(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);

/* A handler: user value first, procedure second. The procedure's result is what a sender
 * receives. */
typedef struct McEventHandler {
  uintptr_t user;
  McEventProc proc;
} McEventHandler;

/* A server timer: posts 0x1001 (p1 = timer id, p2 = user) to (loopId, handlerId) after
 * delayMs; repeat 0 fires once, anything else re-arms with the same period. */
typedef struct McEventTimer {
  int loopId;
  int handlerId;
  int repeat;
  int delayMs;
  uintptr_t user;
} McEventTimer;

/* Kind 3: deliver matching input events by send to (loopId, handlerId). */
#define MC_KEY_FILTER_SEND 3
typedef struct McKeyFilter {
  int loopId;
  int handlerId;
  int kind;
  int code;
  uintptr_t reserved1;
  uintptr_t reserved2;
} McKeyFilter;

/* ---- Manager life cycle ----------------------------------------------------------- */

typedef int (*McEventPrintFn)(const char *format, ...);
typedef int64_t (*McEventMsFn)(void);
typedef const char *(*McEventConfigFn)(const char *key);

/* Brings up the device, server and client layers. Any function may be null: printing then
 * goes to sdk_printf, time to sdk_time_getMs, and configuration reads nothing (defaults).
 * Reads "max-key-num" (default 5). 0, or -1 when already initialised. */
int event_manager_initialize(McEventPrintFn print, McEventMsFn getMs, McEventConfigFn getConfig);
/* Starts "MassEventUser" and "MassEventTimer" and gives the calling thread loop 1.
 * 0, or -1 (not initialised, already started, or the caller owns another loop). */
int event_manager_start(void);
/* Stops and joins the server threads; a send the input thread is waiting on returns 0. */
int event_manager_stop(void);
/* Stops the servers if needed, ends every loop (pending sends return 0, a running loop's
 * run returns), closes the devices. The manager can be initialised again afterwards. */
int event_manager_finalize(void);
/* 1: stop delivering input and timer events (queued input is dropped, timers keep their
 * schedule but post nothing); 0: deliver them again. 0 on success, -1 for other requests. */
int McEvent_serverControl(int request);

/* ---- Loops ------------------------------------------------------------------------ */

/* The calling thread's loop id, creating the loop on the first call; 0 on failure. */
int McEventLoop_attachThread(void);
/* Removes the calling thread's loop when it is not running (attached, or quit). For a
 * running loop the last error becomes 289 and nothing changes. 1 removed, 0 otherwise. */
int McEventLoop_detachThread(void);
int McEventLoop_getCurrentId(void);
McThread McEventLoop_getThread(int loopId);
/* Runs the calling thread's loop until McEventLoop_postQuit; returns the quit code.
 * Messages queued before the quit are still dispatched. -1 without a loop or when the loop
 * already runs on this thread (use McEvent_getServerCallback for nested loops). */
int McEventLoop_run(void);
/* Makes the loop's run return; from then on posts and sends to it fail. 0, or -1 for an
 * unknown loop. */
int McEventLoop_postQuit(int loopId, int code);
/* 1 once a quit was posted to the loop (a nested loop on its thread ends then), else 0 (also
 * for an unknown loop). Any thread. */
int McEventLoop_isQuitting(int loopId);
/* Handler ids, 0 on failure (no loop, loop quitting, null procedure). */
int McEventLoop_addHandler(const McEventHandler *handler, const char *file, int line);
int McEventLoop_addHandlerToLoop(const McEventHandler *handler, int loopId, const char *file, int line);
/* Removes a handler of the calling thread's loop; messages still queued for it are skipped
 * (a send waiting on one returns 0). 1, or 0 when there is no such handler. */
int McEventLoop_removeHandler(int handlerId);
/* The calling thread's loop timer: when the loop's wait ends with an empty queue and
 * periodMs have passed since the timer was set or last fired, the loop delivers 0x1001
 * (p1 = p2 = 0) to handlerId. A period below 1 (-1) removes it. 0, or -1 without a loop. */
int McEventLoop_setTimer(int periodMs, int handlerId);

/* ---- Waiting on descriptors ------------------------------------------------------- */

/* Called on the loop's thread with the poll() revents of a watched descriptor. */
typedef void (*McEventFdCallback)(int fd, int revents, uintptr_t user);
/* Adds fd (poll events POLLIN, POLLOUT, ...) to the calling thread's loop's wait. The
 * callback runs on the loop's thread whenever poll reports the descriptor (also inside
 * nested loops). Returns a watch id > 0, or 0 (no loop, fd < 0, null callback). */
int McEventLoop_watchFd(int fd, int events, McEventFdCallback callback, uintptr_t user);
/* Ends a watch of the calling thread's loop; safe inside its own callback. 1, or 0. */
int McEventLoop_unwatchFd(int watchId);

/* A wait hook lets a foreign event source (for instance a GLib main context) share the
 * loop's wait. Each round, on the loop's thread:
 *   beforeWait(user, wait, &timeoutMs): add descriptors with McEventWait_addFd and lower
 *     *timeoutMs (milliseconds, -1 = no limit) when the source has timed work; *timeoutMs
 *     arrives as 0 when messages are already queued;
 *   poll() on the loop's descriptors and the added ones;
 *   afterWake(user, wait): read what poll reported with McEventWait_getRevents and do the
 *     source's work (check and dispatch).
 * Both run exactly once per round, in nested loops too, so a handler that runs a nested
 * loop re-enters the hook. Another thread wakes the loop by making one of the added
 * descriptors ready (or by posting a message). */
typedef struct McEventWait McEventWait;
/* Slot index >= 0, or -1. */
int McEventWait_addFd(McEventWait *wait, int fd, int events);
int McEventWait_getRevents(const McEventWait *wait, int slot);
typedef struct McEventWaitHook {
  uintptr_t user;
  void (*beforeWait)(uintptr_t user, McEventWait *wait, int *timeoutMs);
  void (*afterWake)(uintptr_t user, McEventWait *wait);
} McEventWaitHook;
/* Sets (or with null removes) the calling thread's loop's wait hook. 0, or -1 without a
 * loop. */
int McEventLoop_setWaitHook(const McEventWaitHook *hook);

/* ---- Messages --------------------------------------------------------------------- */

/* Queues (code & 0x1FFFFFF, p1, p2) for the handler; callable from any thread, never
 * blocks. With MC_EVENT_PAYLOAD set, p2 points to {u32 length; bytes}, which is copied;
 * the procedure then receives a pointer to the copy as p2. Non-zero when queued; 0 when
 * the loop or handler does not exist, the loop is quitting or its queue is full. */
int McEvent_post(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
/* Delivers the message on the loop's thread and waits for the handler's result, stored
 * through result (may be null). A send to the caller's own loop runs the handler at once.
 *
 * Loops that send to each other never wait for each other: while a thread that owns a loop
 * waits in a send, it serves the sends that arrive for its own loop (its posts, timers, key
 * and pointer input and descriptors wait until the send has returned). So A sending to B
 * while B's handler sends to A completes, and so does a ring A -> B -> C -> A.
 *
 * The rule for handlers that follows: while a handler waits in a send, a handler of its own
 * loop (the same one included) may run on its thread for a send that arrived meanwhile.
 * Complete a change of the loop's state before sending, or read the state again after the
 * send returns; never keep an index, a pointer into a container or a copied value of that
 * state across the send.
 *
 * A chain of more than 64 sends, each made by the handler of the one before (two handlers
 * answering every send with a send back), could never end: the send that would make the
 * chain longer is refused (0, last error 289) and the chain unwinds with that failure.
 *
 * Non-zero when delivered; 0 (result 0) when the loop or handler does not exist (last error
 * 291), when the loop has stopped or quits (289), or when it ends or drops the handler before
 * the message is served: a send never hangs on a missing, stopped or quitting loop. */
int McEvent_send(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2, int *result);

/* The event server's read function for nested loops, on the calling thread's loop:
 *   *code = 2: a nested loop begins; input messages (0x1800 to 0x18FF) queued for the loop
 *              are from now on handed to the reader instead of their handlers;
 *   *code = 0: waits up to about 50 ms, dispatching the loop's other messages, watched
 *              descriptors and wait hook as a round does; on return *code holds the next
 *              input message (0 when none) and *p1, *p2 its words. A sender of that input
 *              receives MC_EVENT_CONSUMED; pointers in it stay valid until the next call;
 *   *code = 1: the nested loop ends.
 * Returns *code. */
typedef int (*McEventServerRead)(int *code, uintptr_t *p1, uintptr_t *p2);
McEventServerRead McEvent_getServerCallback(void);

/* On loop 1: the extra word of the message being dispatched (for input, the porting input
 * type); -1 off loop 1, outside a dispatch, or for a message without one. */
intptr_t McEvent_getMainHandler(int which);
/* On loop 1, while an input message is dispatched: its porting input type (3 for the PC
 * keyboard) when keyCode is 0 or equals the message's p1; otherwise -1. */
int McEvent_getInputType(uintptr_t keyCode);

/* ---- Server timers ---------------------------------------------------------------- */

/* Timer id > 0, or -1 (null record, negative delay, unknown loop or handler). */
int McEvent_addTimer(const McEventTimer *timer);
/* Cancels a timer; a 0x1001 of it that is already queued is not delivered either.
 * 1 when cancelled, 0 for -1 or an unknown id. */
int McEvent_removeTimer(int timerId);

/* ---- Key filters ------------------------------------------------------------------ */

/* "MassEventUser" walks the filters in the order they were added and sends each input
 * event to every filter whose code matches, stopping at the first that returns
 * MC_EVENT_CONSUMED. Filter id > 0, or -1 (null, kind other than 3). */
int McEvent_addKeyFilter(const McKeyFilter *filter);
/* 1, or 0 for an unknown id. */
int McEvent_removeKeyFilter(int filterId);

/* ---- Device listeners ------------------------------------------------------------- */

#define MC_DEVICE_STORAGE 1
/* Storage notifications reach the handler unchanged as (code, p1, p2) by post.
 * Listener id > 0, or -1 (unknown kind or loop). */
int McEvent_addDeviceListener(int kind, int loopId, int handlerId);
/* 1, or 0 when there is no such listener of that kind. */
int McEvent_removeDeviceListener(int kind, int listenerId);

#ifdef __cplusplus
}
#endif

#endif

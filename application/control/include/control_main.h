/* The life of the middleware: start-up, the main loop (loop 1) and shutdown, all on the
 * middleware thread. */
#ifndef CONTROL_MAIN_H
#define CONTROL_MAIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ControlRunState values. */
enum {
  CONTROL_STOPPED = 0,
  CONTROL_STARTING = 1,
  CONTROL_RUNNING = 2,
  CONTROL_STOPPING = 3
};

/* Handler codes of ControlMain_handler. */
#define CONTROL_MSG_POST 1           /* p1: three pointer-sized words {code, p1, p2} */
#define CONTROL_MSG_RENDERING_URL 2  /* p1: text */
#define CONTROL_MSG_RUN_STATE 103    /* p1: the new running state */

#define CONTROL_KEY_FILTERS 16

/* One per process while the middleware runs (null otherwise). */
typedef struct ControlMainState {
  void *frameManager;
  int windowLoop;    /* the window manager's event handler: page events go there */
  int windowHandler;
  int controlLoop;   /* loop 1, the middleware thread's loop */
  int controlHandler;
  int keyFilters[CONTROL_KEY_FILTERS];
} ControlMainState;

/* The sixteen input codes given to the key filters, in the order they are installed. */
extern const int ControlMain_inputCodes[CONTROL_KEY_FILTERS];

/* The middleware thread body: -1 when a start is refused (one runs or starts already), else 0
 * once the middleware has stopped or start-up was abandoned after a failed self test. With
 * argc 2 and argv[1] set, argv[1] is the home page. */
int controlMain_initAndRun(int argc, char **argv);

int ControlMain_init(int argc, char **argv); /* 1 */
int ControlMain_start(void);                 /* 1 */
int ControlMain_stop(void);                  /* 0 */
int ControlMain_exit(void);                  /* 0 */
/* The control handler on loop 1 (also the module callback of "control"). */
int ControlMain_handler(uintptr_t context, int code, uintptr_t p1, uintptr_t p2);

/* Process-wide library teardown that must not run at a middleware stop (the browser engine
 * shares it and survives restarts); the executable calls it once, at process exit. */
void ControlMain_processExit(void);
/* The last teardown on the middleware thread, after the middleware has stopped and before
 * the process ends: the browser engine's web context goes (WebKit must see that on the thread
 * it is bound to). Handed to the porting layer at every middleware start. */
void ControlMain_processEnd(void);

int ControlMain_getRunState(void);
ControlMainState *ControlMain_getState(void);
/* (loop, handler) of the window manager's handler, 0 and 0 without a state. */
void ControlMain_getWindowHandler(int *loop, int *handler);

/* Page loading steps of start-up. */
int control_load_mainframe(const char *url);
void control_load_eventframe(void);
void control_load_pagewidget(void);

/* Orderly stop of a running middleware (control slot 15). */
void middleware_system_exit(void);

#ifdef __cplusplus
}
#endif

#endif

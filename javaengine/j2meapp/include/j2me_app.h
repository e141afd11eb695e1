/* The Java application object: a host-neutral shell around one Java application, and the MIDP
 * host behind it (MidpApp), which runs the machine on its own "MidpApp" thread and double-buffers
 * the machine's screen into the owner's drawable.
 *
 * A J2meApp lives on the thread that created it (its loop gets the object's handler); the
 * owner's state listener runs there too. The refresh callback runs on the machine's thread. */
#ifndef J2ME_APP_H
#define J2ME_APP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*J2meRefreshFn)(void *user, int x, int y, int width, int height);
typedef int (*J2meStateFn)(void *user, int state);

/* Where an implementation presents: kind 1 a GfxWindow, 2 an McSurface. */
typedef struct J2meAppDrawable {
  int32_t kind;
  intptr_t handle;
  int32_t x, y, width, height;
  int32_t clipX, clipY, clipWidth, clipHeight;
} J2meAppDrawable;

/* The operation table of an implementation (the implementation's first word points to it). */
typedef struct J2meAppIface {
  int (*Start)(void *impl);
  int (*Stop)(void *impl);
  int (*HandleEvent)(void *impl, int event, int p1, int p2);
  int (*SetDrawable)(void *impl, const J2meAppDrawable *drawable);
  int (*SetCommandLine)(void *impl, const char *commandLine);
  int (*SetRefreshHandle)(void *impl, J2meRefreshFn callback, void *user);
  int (*SetStateListener)(void *impl, J2meStateFn callback, void *user);
  void (*Finalize)(void *impl);
} J2meAppIface;

/* Event kinds of HandleEvent. */
enum { J2ME_EVENT_KEY_PRESSED = 3, J2ME_EVENT_KEY_RELEASED = 4, J2ME_EVENT_PAINT = 5 };
/* Application types and states reported to the listener. */
enum { J2ME_TYPE_MIDLET = 1, J2ME_TYPE_PBP = 2 };
enum { J2ME_STATE_CREATED = 1, J2ME_STATE_RUNNING = 2, J2ME_STATE_ENDED = 4 };

typedef struct J2meApp {
  int32_t type;
  int32_t mode; /* 1 own window, 2 windowless */
  J2meAppDrawable drawable;
  void *impl;
  int32_t loopId;
  int32_t handlerId;
  int32_t sizeGiven;
  J2meStateFn stateListener;
  void *stateUser;
  J2meRefreshFn refreshHandle;
  void *refreshUser;
  int32_t firstFramePending; /* cleared on the machine's thread, read on the owner's: atomic */
  int32_t exitRequested;
} J2meApp;

J2meApp *J2meApp_Create(int type, int count, const char *const *names, const char *const *values);
int J2meApp_Start(J2meApp *app);
int J2meApp_Stop(J2meApp *app);
int J2meApp_Delete(J2meApp *app);
int J2meApp_HandleEvent(J2meApp *app, int event, int p1, int p2);
int J2meApp_SetDrawable(J2meApp *app, const J2meAppDrawable *drawable);
int J2meApp_SetCommandLine(J2meApp *app, const char *commandLine);
int J2meApp_SetRefreshHandle(J2meApp *app, J2meRefreshFn callback, void *user);
int J2meApp_SetStateListener(J2meApp *app, J2meStateFn callback, void *user);

/* The own window's procedure and the object's loop handler (messages 1 state, 2 finalise,
 * 3 paint). */
int J2meAppImpl_window_Proc(void *app, int message, uintptr_t p1, uintptr_t p2);
int J2meAppImpl_HandleLoopEvent(uintptr_t app, int message, uintptr_t p1, uintptr_t p2);

/* ---- The MIDP host ---- */

/* The MIDP implementation, or null (one exists at a time). Its first word is its table. */
void *MidpApp_Create(int count, const char *const *names, const char *const *values);

/* Lends a block to the MIDP host for a "mem://address:length" location: only lent blocks are
 * read through such a location (a page must not name process addresses). The lender keeps the
 * block alive until the application is gone, then takes it back. */
void MidpApp_lendBlock(const void *block, int64_t length);
void MidpApp_takeBackBlock(const void *block);

/* The font pixel rule: "(small,medium,large[,default])" into pixel (first word 1); null or an
 * invalid text gives 12, 16, 22 and default 16. 1 when the text was valid. */
struct MidpFontPixel;
int MidpAppImpl_ParseFontPixel(const char *text, struct MidpFontPixel *pixel);
/* A "mem://address:length" location's two numbers; 0 when it does not read. */
int MidpAppImpl_ParseMemLocation(const char *location, uint64_t *address, uint64_t *length);
/* The MIDP code of a host key (0 none). */
int MidpAppImpl_DefaultKeyCode(int hostKey);

#ifdef __cplusplus
}
#endif

#endif

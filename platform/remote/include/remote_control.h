/* The on-screen remote control: a shared library that the shell loads at run time by its
 * file name ("libRemoteControl.so", else "libNewControl.so", beside the box executable) and
 * binds by entry names.
 *
 * The newer entry set, announced by rcVersion():
 *   int   rcVersion(void);                       1 for the set below
 *   int   rcInitialize(void *parent, RcButtonFn); makes the window (hidden); 0 on success
 *   void  rcFinalize(void);                       destroys the window
 *   void  rcShow(void);  void rcHide(void);
 *   void *rcGetHwnd(void);                        the window (an SDL_Window*), or null
 * The older set, for a library without rcVersion, has the same five operations under the
 * names ShowControlDlg, CloseRemoteControl, RestoreControlDlg, HideControlDlg and
 * GetControlDlgHwnd; its button codes are translated by the shell's button table.
 *
 * SDL serves one event queue per process, on the shell's UI thread; the shell hands every
 * event of the remote's window to the optional entry rcHandleEvent (1 when it took it). A
 * library of version 1 sends final key codes; the shell passes them on unchanged. Every
 * entry is called on the UI thread, and the button callback is called there too. */
#ifndef REMOTE_CONTROL_H
#define REMOTE_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

union SDL_Event;

/* The shell's button callback: (unused, button code, modifier bits 24..31). */
typedef int (*RcButtonFn)(void *unused, int button, uint32_t modifiers);

typedef int (*RcVersionFn)(void);
typedef int (*RcInitializeFn)(void *parent, RcButtonFn callback);
typedef void (*RcVoidFn)(void);
typedef void *(*RcGetWindowFn)(void);
typedef int (*RcHandleEventFn)(const union SDL_Event *event);

/* Our library's version of the newer set. */
#define RC_VERSION 1

/* Our library's description of its buttons, for tools and tests: the rectangle (window
 * co-ordinates) and the key code of button `index`; 0 past the last button. */
typedef int (*RcButtonInfoFn)(int index, int *x, int *y, int *width, int *height, int *key);

#ifdef __cplusplus
}
#endif

#endif

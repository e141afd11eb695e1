/* The shell's side of the on-screen remote control: loads the remote library by its file
 * name, shows and hides its window, routes that window's SDL events to it, and turns its
 * button presses into key presses of the TV window's input entry (type-0 input events).
 *
 * A library with "rcVersion" 1 sends final key codes, passed on unchanged; a library of the
 * older entry set sends button codes, translated through the button table. Without a library
 * (or with one that lacks an entry or has another version) the box has no on-screen remote.
 * Everything except WbxRemote_onButton runs on the UI thread. */
#ifndef WBX_REMOTE_H
#define WBX_REMOTE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

union SDL_Event;

/* The library's file names, tried in this order. */
#define WBX_REMOTE_LIBRARY "libRemoteControl.so"
#define WBX_REMOTE_LIBRARY_OLD "libNewControl.so"
/* The name under which the TV window keeps its input entry (int (*)(int message, int key,
 * uint32_t modifiers)) as SDL window data. */
#define WBX_REMOTE_INPUT_DATA "WbxInput.onWindowKey"

/* Loads the library from `directory` (null: the dynamic loader's search). A second call while
 * loaded does nothing. 1 when a usable library was loaded. */
int WbxRemote_load(const char *directory);
/* Destroys the remote's window, unloads the library and forgets everything. */
void WbxRemote_unload(void);
int WbxRemote_loaded(void);
/* The version the library announced; -1 for a library of the older set or none loaded. */
int WbxRemote_version(void);

/* Shows the remote (made at the first show, placed at the left edge of the parent's screen). */
void WbxRemote_show(void *parentWindow);
void WbxRemote_hide(void);
/* The remote's window (an SDL_Window*), or null before the first show. */
void *WbxRemote_window(void);
/* Hands an event of the remote's window to the library; 1 when the library took it. */
int WbxRemote_handleEvent(const union SDL_Event *event);

/* The library's button callback: a key-down and a key-up of the button's key through the TV
 * window's input entry. -1 for button 0; 0 otherwise (also when no key is sent). */
int WbxRemote_onButton(void *unused, int button, uint32_t modifiers);

/* The button table of the older entry set: 1 with the key of `button` (first row wins), 0 when
 * the table has no row for it. */
int WbxRemote_tableKey(int button, int *key);

#ifdef __cplusplus
}
#endif

#endif

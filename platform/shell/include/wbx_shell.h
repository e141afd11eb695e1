/* The simulator's shell: the TV window and its popup menu, hot keys, the single-instance
 * rule, the watchdog copy and the keyboard and mouse of the TV window.
 *
 * The UI runs on the thread that calls WbxShell_run (the process's main thread); no other
 * thread calls SDL window functions: they set state and push an SDL user event. */
#ifndef WBX_SHELL_H
#define WBX_SHELL_H

#include <stddef.h>
#include <stdint.h>

#include "wbx_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WBX_SHELL_CLASS "TavrixBrellian"
#define WBX_SHELL_TITLE "Tavrix Brellian"

/* The command line is read by WbxShell_parseCommandLine (wbx_instance.h). */

/* The address in a clipboard text: leading blanks, tabs and line breaks, "tavrix-generator"
 * in any letter case, blanks and tabs, ':', blanks and tabs, then a non-empty rest. The rest
 * is returned (null when the text does not have that form). */
const char *WbxShell_clipboardAddress(const char *text);
/* Whether a clipboard address may be opened: http, https and ui addresses only. */
int WbxShell_clipboardAllowed(const char *address);

/* Before the porting side is wired: handles the command line (the watchdog copy runs its
 * watch loop here) and the single-instance rule (a live instance is brought to the front; a
 * hung one is killed). 1 when this process goes on as the main instance; 0 when it must end
 * with *exitCode. */
int WbxShell_begin(int argc, char **argv, int *exitCode);
/* Gives up the instance name (after the porting side has been finalised). */
void WbxShell_end(void);

enum { WBX_SHELL_SHOW_WINDOW = 1 };
/* Runs the UI until the window is destroyed: the hidden TV window (shown at once with
 * WBX_SHELL_SHOW_WINDOW), "Machine.Init" which starts the middleware, the menu, hot keys,
 * input, the watchdog copy and the liveness answers. The porting side must be initialised
 * and its "BootStrap"/"ExitStrap" set. 0 after a normal end, -1 when no window could be made. */
int WbxShell_run(int flags);
/* What destroying the window does: "Exit", then the UI loop ends. Any thread. */
void WbxShell_destroy(void);
/* The folder the next WbxShell_run looks in for the remote control library (null: the
 * executable's folder, the default). Before WbxShell_run. */
void WbxShell_setRemoteDirectory(const char *directory);
/* Shows the TV window (any thread). */
void WbxShell_showWindow(void);
/* Runs a menu command as if chosen from the menu (any thread). */
void WbxShell_menuCommand(int id);

/* The TV window (an SDL_Window*), or null. */
void *WbxShell_mainWindow(void);
/* The menu's label of an item (UTF-8) into buffer; 0 when the item is not in the menu. */
int WbxShell_menuLabel(int id, char *buffer, size_t size);
/* 1 enabled, 0 greyed, -1 not in the menu. */
int WbxShell_menuEnabled(int id);
/* Whether the popup menu is open. */
int WbxShell_menuOpen(void);

/* Liveness of the instance that owns the name of `fsRoot`: 1 alive, 0 gone, -1 no answer
 * within timeoutMs (its pid in *peerPid). `request` 'P' only pings; 'A' also raises it. */
int WbxShell_pingInstance(const char *fsRoot, char request, int timeoutMs, int *peerPid);

/* Windows virtual key of an SDL key (scancode, keycode, SDL modifier state); 0 for none. */
int WbxShell_virtualKey(int scancode, int keycode, unsigned sdlMod);
/* The input modifier bits (24..31) of an SDL modifier state. */
uint32_t WbxShell_modifierBits(unsigned sdlMod);

#ifdef __cplusplus
}
#endif

#endif

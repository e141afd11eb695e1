/* The simulator's system module: the process-wide porting record, the shell's callbacks and
 * the porting entries handed to the shell by name, the middleware thread with its start, stop
 * and delayed restart, the file-system root and a millisecond clock.
 *
 * The middleware thread is created once, on the first start, and lives for the whole process:
 * the browser engine binds itself to the first thread that uses it, so every start hands the
 * shell's "BootStrap" to that same thread, and a stop returns it to waiting. At the end of
 * the process (WbxSystem_finalize) the thread runs the process-end hook and returns. */
#ifndef WBX_SYSTEM_H
#define WBX_SYSTEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The shell's callbacks, handed over by name with WbxSystem_setCallback. */
typedef int (*WbxBootStrapFn)(int argc, char **argv);  /* "BootStrap": runs the middleware */
typedef int (*WbxExitStrapFn)(void);                   /* "ExitStrap": stops it in order */
typedef void (*WbxMenuControlFn)(int running);         /* "MenuControl" */
typedef void *(*WbxHwndFn)(void);                      /* "HWND": the main window or null */
/* "LibraryPath": the executable's directory (no trailing '/') plus `suffix` into `buffer`. */
typedef int (*WbxLibraryPathFn)(char *buffer, size_t size, const char *suffix);
/* "LoadSysResource": the bytes of a built-in resource ("startup") or null. */
typedef const void *(*WbxLoadSysResourceFn)(const char *name, size_t *outSize);

/* The porting entries handed out by WbxSystem_getEntry. */
typedef void (*WbxSetArgsFn)(int argc, char **argv);   /* "SetArgs" */
typedef void (*WbxVoidFn)(void);                       /* "Start", "Exit", "SystemThreadHelper" */
typedef const char *(*WbxCaptionFn)(void);             /* "SystemWindowCaption" */
typedef int (*WbxFlagFn)(void);                        /* "SystemDaemonProcess" */
typedef int (*WbxOpenUriFn)(const char *uri);          /* "SystemOpenUri" */
typedef void (*WbxLogoutFn)(const char *format, ...);  /* "Logout" */

/* Porting start-up: directories, the record, windevice.ini (or tavrix_windevice.ini) from the
 * current directory, the debug log, the restart thread and the porting calls of this module.
 * 1 on success (also when initialised already). */
int WbxSystem_initialize(void);
/* Porting shutdown at the end of the process: ends the restart thread, stops a running
 * middleware in order, then has the middleware thread run the process-end hook (if any) and
 * return, and joins it (waiting at most 30 s; on time-out it logs and goes on); frees the
 * arguments, releases windevice.ini and closes the debug log last (it is never created again
 * afterwards). A later initialise and start create a new middleware thread. */
void WbxSystem_finalize(void);

/* Stores one of the six callbacks ("BootStrap", "ExitStrap", "MenuControl", "HWND",
 * "LibraryPath", "LoadSysResource"; exact names); other names are ignored. */
void WbxSystem_setCallback(const char *name, void *function);
/* The porting entry of that exact name, or null (also for an entry of a module not built). */
void *WbxSystem_getEntry(const char *name);

/* Entries. */
void WbxSystem_setArgs(int argc, char **argv);  /* keeps copies of the first 128 */
/* Hands a start to the middleware thread unless the middleware is running or starting. */
void WbxSystem_start(void);
/* "Exit": ends the process at once when windevice.ini "system.window.terminate.killwidow"
 * is "true" or "yes", else WbxSystem_stop(-1). */
void WbxSystem_exit(void);
const char *WbxSystem_windowCaption(void);
int WbxSystem_daemonProcess(void);
void WbxSystem_threadHelper(void);
/* Opens a URI in the middleware through the function the shell set; -1 without one or for a
 * null URI (the address input box belongs to the window). */
int WbxSystem_openUri(const char *uri);
void WbxSystem_setOpenUriHandler(WbxOpenUriFn handler);

/* Services for the other porting modules. */
void *WbxSystem_mainWindow(void);
int WbxSystem_isRunning(void);
/* Stops a running middleware (returns when the middleware thread is back to waiting);
 * delayMs > 0 starts it again after that delay; -2 and -3 only cancel a pending restart. */
void WbxSystem_stop(int delayMs);
/* delayMs > 0: stop and start again once the delay has passed (a new request replaces the
 * deadline); otherwise stop and start at once. */
void WbxSystem_restart(int delayMs);
/* The executable's directory with a trailing '/'; null when unknown. */
const char *WbxSystem_programDirectory(void);
/* The file-system root: $BOX_FS_ROOT, else "FS-ROOT" beside the executable; absolute, with a
 * trailing '/', created when missing. On this platform both forms are the same path. */
const char *WbxSystem_fsRoot(void);
const char *WbxSystem_fsRootPath(void);
const void *WbxSystem_loadSysResource(const char *name, size_t *outSize);
/* Milliseconds since the first call (which returns 0). */
uint32_t WbxSystem_elapsedMs(void);
void WbxSystem_setExitStrap(WbxExitStrapFn function);
void WbxSystem_setMemGatherCallback(void (*callback)(int level));
/* The shell's question box for a number (UI thread): 1 with *value when confirmed, else 0. */
typedef int (*WbxAskNumberFn)(const char *title, const char *prompt, const char *defaultText, long *value);
void WbxSystem_setAskNumber(WbxAskNumberFn ask);
/* "SystemMemGather": asks for the statistics level and hands it to the memory-statistics
 * callback; does nothing without that callback or without the shell's question box. */
void WbxSystem_memGather(void);
/* The shell's file chooser (UI thread): 1 with the chosen path in buffer, else 0. */
typedef int (*WbxChooseFileFn)(char *buffer, size_t size);
void WbxSystem_setChooseFile(WbxChooseFileFn choose);
/* "SystemLoadTsStream": lets the user choose a transport-stream file and hands it to the
 * transport manager's file source. */
void WbxSystem_loadTsStream(void);
/* The transport-stream file chosen last ("" before any). */
const char *WbxSystem_lastTsPath(void);
void WbxSystem_setThreadHelperCallback(void (*callback)(int a, int b));
/* The process-end hook: run once, on the middleware thread, after the middleware has stopped
 * and before that thread ends (the upper layer's last teardown of what is bound to that thread,
 * such as the browser engine). Null clears it. Also set through system_set_info
 * WBX_SYSTEM_PROCESS_END. */
void WbxSystem_setProcessEndHook(void (*hook)(void));

/* How many times the middleware thread has run "BootStrap", and how many middleware threads
 * this process has created (at most 1). For tests and diagnostics. */
int WbxSystem_bootCount(void);
int WbxSystem_threadCount(void);

#ifdef __cplusplus
}
#endif

#endif

/* The engine runtime on the middleware thread.
 *
 * The engine (WebKitGTK) binds itself to the first thread that uses it, so every call of this
 * header and every GTK/WebKit call anywhere in the box happens on the middleware thread, the
 * thread of event loop 1. That thread lives for the whole process: GTK is initialised once and
 * the web context is kept across middleware restarts; views are not.
 *
 * While started, loop 1 dispatches the default GLib main context every round (for at most
 * 0.05 s of ready work before it returns to the loop's own messages) and wakes when GLib has
 * work (its descriptors and its next time-out join the loop's wait). Nested loops on the
 * thread either run the event manager's nested read, which does the same, or call
 * WebEngine_iterate.
 *
 * Configuration read at every start:
 *   "sleep-time"  a decimal number of ms the thread sleeps after each round that dispatched
 *                 engine work (throttles the engine); missing or not starting with a digit: none.
 * Logs under "debug-webcore-level": a dispatch round taking more than 100 ms at level 7,
 * more than 10 ms at level 10.
 */
#ifndef WEB_ENGINE_H
#define WEB_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct JsBridgeServer JsBridgeServer;

/* The first part of the first start, as early as the middleware thread allows (it needs no
 * event loop): initialises GTK and makes the web context, so that the engine's own start-up
 * (and the web process of the first views) runs while the middleware's services come up.
 * 0 when the context exists on the calling thread; -1 without a display, after a shutdown or
 * on another thread than the one that made the context. WebEngine_start does it when it has
 * not run. */
int WebEngine_prepare(void);

/* On the middleware thread at every middleware start, before any JavaScriptCore call of the
 * box. The first time in the process: initialises GTK and makes the web context (with a
 * website data manager whose data and cache directories lie under the storage base,
 * "local-storage-dir" or "./temp/" under the file-system root, and the language "zh-CN"),
 * pointing its web-extension directory at the box's web-process
 * extension with the bridge socket as initialisation data, registers the "ui" scheme and
 * starts listening on the bridge socket. Every time: hooks GLib dispatch into the calling
 * thread's event loop (loop 1) and serves the bridge connections from it.
 * 0 on success; -1 without a display, without an event loop on the calling thread, or when
 * called from another thread than the one that started the engine first. */
int WebEngine_start(void);

/* At middleware stop, after the views are destroyed: unhooks the loop. The context, GTK and
 * the bridge listener are kept for the next start. */
void WebEngine_stop(void);

/* At process end, on the middleware thread: stops if needed, closes the bridge, unrefs the
 * web context. The engine cannot be started again afterwards. */
void WebEngine_shutdown(void);

/* The web context, or null before the first successful start / after shutdown. */
WebKitWebContext *WebEngine_context(void);

/* One GLib dispatch round for nested loops on the middleware thread that do not run the
 * event manager's nested read: waits at most mayBlockMs (0: do not wait) for GLib work, then
 * dispatches what is ready, within the 0.05 s budget. 1 when something was dispatched,
 * 0 when nothing was, -1 when not started or called on another thread. */
int WebEngine_iterate(int mayBlockMs);

/* Runs the engine's due work now (what is ready in GLib), without waiting. */
void WebEngine_fireTimers(void);

/* Between the middleware's start-up steps, on the middleware thread, from WebEngine_prepare on
 * until the first page is asked for: the engine's own start-up goes on without waiting for
 * loop 1. Answers the greeting of each web process that connected to the bridge (its extension
 * holds the process until then) and runs what GLib has ready (the launch of the web and network
 * processes, their first messages), without waiting. Nothing when the engine was not prepared
 * on this thread. */
void WebEngine_serveStartup(void);

/* While busy(arg) answers non-zero: the start-up service without pause (the bridge's new
 * connections, then GLib's work, waiting at most 1 ms for it), for a middleware thread whose
 * start-up steps run elsewhere meanwhile. 0 once busy answered 0; -1 at once when the engine
 * was not prepared on this thread (the caller waits by other means). */
int WebEngine_serveStartupWhile(int (*busy)(void *arg), void *arg);

/* The path of the box's bridge socket handed to the web-process extension; "" before the
 * first start. */
const char *WebEngine_bridgeSocketPath(void);

/* The bridge server of the index-th live web-process connection (0, 1, ...), or null past
 * the last. Each web process that loaded the extension has one connection. */
JsBridgeServer *WebEngine_bridgeServer(int index);

/* ---- Page fonts ----
 * The engine's processes find fonts through the fontconfig file FS-ROOT "temp/page-fonts.conf":
 * the system configuration, the TrueType and OpenType faces of the font image (copied under
 * "temp/fonts") and one alias per family of the font configuration ("font.xml") naming the
 * face's own family; every other family goes to its default face. Faces of other formats are
 * not given to pages. */

/* The host path of that file ("" when FS-ROOT cannot map it). */
const char *WebEngine_pageFontConfigPath(void);
/* In main, before any thread starts: makes sure the file exists (the system configuration
 * only, when there is none yet) and points FONTCONFIG_FILE at it. 0, or -1. */
int WebEngine_usePageFonts(void);
/* Writes the whole file (a temporary file renamed over it). The first WebEngine_prepare does
 * it before the toolkit and the first web process start, when FONTCONFIG_FILE points at the
 * file. Middleware thread. 0, or -1. */
int WebEngine_writePageFonts(void);

/* The toolkit's theme. The toolkit parses its whole theme when the web context is made, on the
 * middleware thread before the first web process starts, although the box shows nothing the
 * toolkit paints. In main, before any thread starts: unless the environment names a theme,
 * points GTK_THEME at an empty theme of the box's own. 0, or -1. */
int WebEngine_useStartTheme(void);
/* In main, before any thread starts: `done` is called once the toolkit has started (or cannot),
 * from the thread that prepares the engine. Until then the toolkit's start may hold the X server. */
void WebEngine_onToolkitStarted(void (*done)(void));
/* In main, before any thread starts: the process's locale from the environment (LANG, LC_*),
 * which the toolkit's start then keeps instead of setting it on the middleware thread. 0, or
 * -1 when the C library does not know the environment's locale (the process stays in "C"). */
int WebEngine_useProcessLocale(void);
/* In main, before any thread starts: the engine's processes (web, network) and the box's copies
 * start with the engine library's speech voice preloaded (LD_PRELOAD gets its path, once), which
 * shortens each start by the voice's symbol bindings. Nothing when the engine library links no
 * voice, or in sanitizer builds. 0, or -1. */
int WebEngine_useQuickProcessStart(void);
/* In main, before any thread starts: on a machine without a GPU (no render node under /dev/dri),
 * the engine's web processes paint pages with the processor rather than through the software
 * GL: about 20 MiB less per web process and no shader compiles before the first page. Unless
 * the environment names WEBKIT_SKIA_ENABLE_CPU_RENDERING itself. 0, or -1. */
int WebEngine_useProcessorPainting(void);
/* The same for the devices of `devices` (a directory like /dev/dri; nullptr: none). */
int WebEngine_useProcessorPaintingFor(const char *devices);
/* In main, before any thread starts: unless the environment says otherwise (NO_AT_BRIDGE set),
 * the toolkit starts without its accessibility bridge. 0, or -1. */
int WebEngine_useNoAccessibilityBus(void);
/* Puts the theme the toolkit's settings name in place (the look every widget would have had),
 * once; nothing without the start theme. Engine thread. */
void WebEngine_settleToolkitTheme(void);
/* The same from the engine thread's next idle moment: when the start-up is over. */
void WebEngine_settleToolkitThemeSoon(void);

/* ---- Developer aids ----
 * In main, before any thread starts (it reads config.ini): with "inspector-port", points the engine's
 * remote inspector at 127.0.0.1 on that port (a desktop browser opens http://127.0.0.1:port).
 * A non-loopback "inspector-address", a port that is no number or is taken leave it off with
 * one log line. 0 (on, or not asked for), or -1. */
int WebEngine_useInspector(void);
/* 1 when pages get the engine's developer extras ("developer-extras = yes", or the inspector
 * is on), else 0. */
int WebEngine_developerExtras(void);

/* 1 on the thread that started the engine, else 0. */
int WebEngine_isEngineThread(void);

#ifdef __cplusplus
}
#endif

#endif

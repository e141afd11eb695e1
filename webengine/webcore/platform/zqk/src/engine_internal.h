// What the parts of the engine runtime share inside the module.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace zqk {

bool isEngineThread();

// "sleep-time": its leading decimal digits in ms; -1 (no sleep) when it is missing or does
// not start with a digit.
int parseSleepTime(const char *value);

// The "ui" scheme on the context: pages and files of the UI resource image.
void registerUiScheme(WebKitWebContext *context);
// Registers a scheme of the box's own: served by `serve`, secure and CORS-enabled.
void registerBoxScheme(WebKitWebContext *context, const char *scheme, void (*serve)(WebKitURISchemeRequest *, void *));
// The "thumbnail" scheme of the thumbnail service (thumbnail_service.h).
void registerThumbnailScheme(WebKitWebContext *context);
// The "dvb", "brlcache", "app" and "brl" schemes: carousel and application files through the
// scheme layer of the download sessions (carousel_scheme.cpp).
void registerCarouselSchemes(WebKitWebContext *context);

// The toolkit's start theme (start_theme.cpp): its resource registered before the toolkit
// starts when the environment asks for it, and the fallback that puts the toolkit's own theme
// in place when no dialog page says the start-up is over.
void registerStartTheme();
void settleToolkitThemeLater();
// The most worker threads the "dvb", "brlcache", "app" and "brl" requests run on: carousel
// files on one pool (they may wait a minute for the carousel and then stream), application
// files on the other; requests beyond them wait their turn.
constexpr int kCarouselWorkers = 8;
constexpr int kApplicationWorkers = 4;

// The bridge socket: made once, its path handed to the web-process extension through the
// context's initialisation data. 0, or -1 when no socket could be made (pages then get no
// box objects, everything else works).
int setupBridge(WebKitWebContext *context);
// Serves the listener and the connections from the calling thread's loop (true) or stops
// (false); connections stay open across a stop.
void watchBridge(bool on);
// While the middleware starts (before loop 1 runs): accepts the web processes that connected
// and serves what their connections hold, without waiting. A web process's extension waits
// for the box's answer to its greeting before the process goes on.
void serveBridgeNow();
// Whether a web process has connected to the bridge and been answered since the start.
bool webProcessGreeted();
// One round of the start-up service (see WebEngine_serveStartup): the bridge, then GLib's
// ready work. With followMs > 0, a round that found work goes on while more comes within
// idleMs of the last, for at most followMs, and until done() (when given) holds. The ms
// spent after the first pass.
int serveStartupRound(int followMs, int idleMs, bool (*done)());
// Closes every connection and the listener and removes the socket.
void closeBridge();
const char *bridgeSocketPath();

}  // namespace zqk

// What the parts of the engine runtime share inside the module.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace zqk {

bool isEngineThread();

// "sleep-time": its leading decimal digits in ms; -1 (no sleep) when it is missing or does
// not start with a digit.
int parseSleepTime(const char *value);

// The "ui" scheme on the context: pages and files of the UI resource image.
void registerUiScheme(WebKitWebContext *context);

// The bridge socket: made once, its path handed to the web-process extension through the
// context's initialisation data. 0, or -1 when no socket could be made (pages then get no
// box objects, everything else works).
int setupBridge(WebKitWebContext *context);
// Serves the listener and the connections from the calling thread's loop (true) or stops
// (false); connections stay open across a stop.
void watchBridge(bool on);
// Closes every connection and the listener and removes the socket.
void closeBridge();
const char *bridgeSocketPath();

}  // namespace zqk

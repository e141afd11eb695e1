// The embedding layer's "WebBrowser" table as the bridge calls it: 27 slots, the view handle
// first (except slots 0, 24 and 26).
#pragma once

#include <cstdint>

// Fixes the layout of a table that is shared by position: each function is known by its slot, so
// moving a member makes a call land in a different function. A view starts with slot 0, whose
// result is the handle passed to the per-view functions, and ends with slot 1. A slot may be null,
// as slot 15 is in the recording table of the tests, so a caller has to check before using one.
struct BrowserWebTable {
  // The boot test expects flag 1 for MainFrame and 0 for EventFrame.
  void *(*createView)(void *parent, const char *name, int x, int y, int width, int height, int flag); // 0
  int (*destroyView)(void *view, int immediately);                                                   // 1
  void *(*getWindow)(void *view);                                                                     // 2
  // The state is read from the record: in the bridge test, values 2 and 1 at its start become
  // flags 0x44.
  int (*getLoadState)(void *view, int *record);                                                       // 3
  // The frame id is an int here, while BrowserBridge_getFrameInfo hands out a uintptr_t, so the
  // caller's pointer cannot be passed straight through.
  void (*getScriptContext)(void *view, int *frameId, void **scriptWindow);                            // 4
  int (*openUrl)(void *view, const char *url);                                                        // 5
  // No buffer size is passed, so the caller must provide enough room and apply any smaller limit
  // itself.
  int (*completeUrl)(void *view, const char *url, char *buffer);                                      // 6
  int (*loadData)(void *view, const char *data, int length, const char *baseUrl);                     // 7
  int (*goBack)(void *view);                                                                          // 8
  int (*goForward)(void *view);                                                                       // 9
  int (*setEventCallback)(void *view, uintptr_t a, uintptr_t b);                                      // 10
  void (*prepareWidgetLoad)(void *view, int *value);                                                  // 11
  int (*setFocusStyle)(void *view, void *focusSettings, int code);                                    // 12
  void (*setPassNavigationKeys)(void *view, int value);                                               // 13
  void (*setDefaultBackground)(void *view, const char *colour);                                       // 14
  int (*setOption)(void *view, const char *name, const char *value);                                  // 15
  int (*getUrl)(void *view, char *buffer, int size);                                                  // 16
  void (*fireTimers)(void *view);                                                                     // 17
  void (*getOption)(void *view, const char *name, char *buffer);                                      // 18
  void (*setMediaWindow)(void *view, int kind, const char *text, int width, int height);              // 19
  void (*reserved20)(void *view, int a, int b, int c);                                                // 20
  void (*reserved21)(void *view, int a);                                                              // 21
  void (*injectUserContent)(void *view, const char *name, const char *text, const char **allow,       // 22
                            int allowCount, const char **deny, int denyCount, const char *frames,
                            const char *level, const char *time, int flag, int kind);
  void (*removeUserContent)(void *view, const char *name, int kind);                                  // 23
  void (*finalize)(void);                                                                             // 24
  int (*getOpeningURL)(void *view, char *buffer, int size);                                           // 25
  void (*processPluginProperty)(int message, const char *text, void *element);                        // 26
};
// Every member is a function pointer, so the size proves the number of slots, though not their
// order or signatures.
static_assert(sizeof(BrowserWebTable) == 27 * sizeof(void *), "27 slots");

// Shared by the control module's sources.
#pragma once

#include "control_registry.h"
#include "sdk_print.h"

#define CONTROL_KEY "debug-control-level"
#define CTRL_LOG(level, ...) SDK_LOG(CONTROL_KEY, (level), __VA_ARGS__)

// Logs a hook or service that is not built yet; control goes on without it.
void control_logAbsent(const char *name);

// Calls a registry entry with no arguments when present, else logs it as absent.
#define CONTROL_CALL0(name)                                    \
  do {                                                         \
    if (auto control_fn_ = ControlRegistry_get()->name)        \
      control_fn_();                                           \
    else                                                       \
      control_logAbsent(#name);                                \
  } while (0)

// The "browserapp" table, the MainFrame and EventFrame windows (null while absent).
void *control_mainFrame(void);
void *control_eventFrame(void);

// Whether a test switch ("vodtest", ...) leaves its module out: only the value "no".
bool control_switchOff(const char *key);

// The page objects' VOD table while the VOD stack runs: the player front end and the VOD
// object (see control_vod_pages.cpp).
void Control_fillVodPagesTable(void);
void Control_emptyVodPagesTable(void);
// The player front end as the VOD module's neighbour and in the "vod" table's player slots
// (see control_vod_wiring.cpp).
void Control_wireVodFrontEnd(void);
void Control_unwireVodFrontEnd(void);

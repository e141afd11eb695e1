// The application manager's page objects: appManager (dvbjsi_appmgr.cpp) and App, one
// installed application (dvbjsi_app.cpp).
#pragma once

#include "jscore_api.h"

extern "C" {

// A new App object holding a copy of `record` (a DvbAppRecord); null without a record or when
// the class cannot be made.
JSObjectRef App_makeObject(JSContextRef ctx, const void *record);
void App_releaseClass(void);

}  // extern "C"

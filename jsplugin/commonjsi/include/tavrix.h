/* The global object "Tavrix": the registry entry's callbacks and the glue's hooks. */
#ifndef TAVRIX_H
#define TAVRIX_H

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks of the registry entry "Tavrix": init makes the class (once) and the object and
 * sets it as "Tavrix" on the object given (0, or -1); finalize drops the global variables and
 * releases the class. */
int Tavrix_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int Tavrix_entryFinalize(JSContextRef ctx, int reserved);

/* Callbacks of the registry entry "Global_Object": init puts the registered global objects on
 * the page's global object (an object registered by that same page only where the name is
 * undefined or null there); finalize drops the list. */
int TavrixGlobalObject_entryInit(JSContextRef ctx, JSObjectRef globalObject, JSValueRef *exception);
int TavrixGlobalObject_entryFinalize(JSContextRef ctx, int reserved);

/* Reads the configuration switches the object keeps ("use-tavrix-debug-print",
 * "simulate-keypress-to-keydown"); run by the entry's init. */
void Tavrix_readSwitches(void);

/* The mode entry that "enterMode" and "exitMode" call: (mode name without blanks, parameter)
 * -> its result. Null (the default) answers -1. */
typedef int (*TavrixEnterModeHook)(const char *name, int parameter);
void Tavrix_setEnterModeHook(TavrixEnterModeHook hook);

#ifdef __cplusplus
}
#endif

#endif

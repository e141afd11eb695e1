/* The hardware, software and system page objects: numbered-member classes whose table
 * entries forward to the numbered-member dispatch (jsbridge_value.h), the registry entries
 * "hardware" and "software", the makers that turn object references into page objects, and
 * the object behind Tavrix.misc and Tavrix.System. */
#ifndef SYSOBJECTS_H
#define SYSOBJECTS_H

#include "jsbridge_value.h"
#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registry entries "hardware" and "software": init asks for the global instance
 * (jsclient_get_hardware / jsclient_get_software) and sets the page object as that name on
 * the object given; without an instance it places nothing. Both return 0. Finalize releases
 * the classes of the entry's objects and returns 0. */
int SysObjects_hardwareInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int SysObjects_hardwareFinalize(JSContextRef ctx, int reserved);
int SysObjects_softwareInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int SysObjects_softwareFinalize(JSContextRef ctx, int reserved);

/* A new object of class "misc" (system == 0) or "System" (system != 0), without private data;
 * null when the class cannot be made. The getters Tavrix.misc and Tavrix.System answer with it. */
JSValueRef SysObjects_makeSystem(JSContextRef ctx, int system);

/* Registers the makers of every class that object references name (any case): "STB",
 * "smartCard" ... "loader" (class "Loader"), "upgrade" (class "Upgrade"), "message", "label".
 * Done by both entries' init and by SysObjects_makeSystem; calling it again changes nothing. */
void SysObjects_registerMakers(void);

/* The global instances of the numbered-member classes "hardware" and "software": fill `out`
 * with an object reference and return 0, or return -1 when there is none. Until the classes
 * themselves are built the answer is the source set below, or -1. */
int jsclient_get_hardware(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_get_software(JSBridgeValue *ctx, JSBridgeValue *out);
typedef int (*SysObjectsInstanceSource)(JSBridgeValue *ctx, JSBridgeValue *out);
/* Sets the sources of the two instances (null: none). */
void SysObjects_setInstanceSources(SysObjectsInstanceSource hardware, SysObjectsInstanceSource software);
/* Sets one of the two sources, keeping the other (null: none). */
void SysObjects_setHardwareSource(SysObjectsInstanceSource hardware);
void SysObjects_setSoftwareSource(SysObjectsInstanceSource software);

#ifdef __cplusplus
}
#endif

#endif

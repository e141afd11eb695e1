/* The network settings page objects: "network" with its ethernet interface (IP addresses, DHCP,
 * HTTP, HTTPS and FTP proxies), the "IP" object and constructor, "Authentication" and the
 * operator network object. Every member is a thin accessor over the network device module's
 * object functions (netdev_objects.h): texts travel as UTF-8, numbers are truncated to 32-bit
 * integers, and setters report the write handled.
 *
 * Threads: the middleware thread (the engine's), inside page requests; the network manager
 * started by the "network" entry runs its pass on the same thread's loop. */
#ifndef JSNETWORK_H
#define JSNETWORK_H

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registry entry "network": init starts the network manager once per middleware run (its
 * exit clears that) and sets the "network" object on the object given; -1 with a null context
 * or object or when the object cannot be made. Finalize releases the classes of "network",
 * "ethernet", "DHCP" and "proxy". */
int JSNetwork_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int JSNetwork_entryFinalize(JSContextRef ctx, int reserved);
/* Stops the network manager (which saves the settings) and removes the "network" entry. */
void JSNetwork_unregister(void);

/* Registry entry "IP": one "IP" object without a record under "IP", also the constructor of
 * IP objects that own a zeroed address record. Finalize releases the class. */
int JSIP_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int JSIP_entryFinalize(JSContextRef ctx, int reserved);
/* How many address records made by the constructor are still held by their objects. */
int JSIP_ownedRecordCount(void);

/* Registry entry "authentication": the object "Authentication". */
int JSAuthentication_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int JSAuthentication_entryFinalize(JSContextRef ctx, int reserved);
/* The random integer of the authenticator: null restores the system's random source. */
typedef unsigned (*JSAuthenticationNonceSource)(void);
void JSAuthentication_setNonceSource(JSAuthenticationNonceSource source);

/* Registry entry "service_network": the operator network object, installed under both of its
 * global names, "service_network" and "vesk_network". */
int JSServiceNetwork_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int JSServiceNetwork_entryFinalize(JSContextRef ctx, int reserved);

#ifdef __cplusplus
}
#endif

#endif

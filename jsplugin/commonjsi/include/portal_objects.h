/* The small globals of portal pages: "MP3" (one audio file or stream over the player front
 * end), the placeholders "cdn", "globalvar", "logger" and "vod", and the page history "loader".
 *
 * Page-visible answers, bad arguments included:
 *   MP3.duration, MP3.playedTime   the front end's duration / elapsed time in milliseconds (0
 *                          without an open source); writing raises "Attempt to set a property
 *                          that is not settable."
 *   MP3.open([address[, count]])   undefined. The address (a string) is resolved against the
 *                          current page unless it begins with ui:/, file, usb:, http or dvb:
 *                          ("../" climbs one folder); without an argument the last source is
 *                          opened again; an address that is not a string does nothing. The
 *                          count is read as a decimal number (1 when absent). Playback starts
 *                          when the front end reports the source prepared.
 *   MP3.play()             0; restarts playback only after stop()
 *   MP3.pause()            0; undefined without an open source
 *   MP3.resume(), MP3.stop(), MP3.close()   0
 *   MP3.seek(ms)           null; seeks to whole seconds with one numeric argument; with no
 *                          open source or another number of arguments it only logs; a single
 *                          argument of another kind does nothing
 *   MP3.setProperty(...)   1, nothing happens
 *   Player events reach the page as system events: 5203 as 5403, 5205 as 5400, 5210 as 5404,
 *   the others unchanged.
 *
 *   cdn.getCurrentIP(...), cdn.getNextIP(...), cdn.daemon(...)   null
 *   globalvar.set(...)     undefined          globalvar.get(...)   null
 *   logger.log(...)        undefined          vod.guidToUrl(...)   null
 *   (any arguments: they are logged and otherwise ignored)
 *
 *   loader.forwardFrom(address)   undefined, the address pushed on the history; null (nothing
 *                          pushed) without a non-empty text
 *   loader.backward(n)     undefined; loads the n-th address from the top into the main frame
 *                          and removes the top n (n read as a number, NaN as 0); nothing
 *                          when n < 1 or the history holds fewer than n
 *   loader.backHome()      undefined; loads the first address pushed, keeps the history
 *   loader.quit()          undefined; ends the middleware in order
 *
 * Threads: members run on the middleware thread; the front end's notices for "MP3" are moved
 * to the loop of the thread that registered it. */
#ifndef PORTAL_OBJECTS_H
#define PORTAL_OBJECTS_H

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registry entry "MP3": 0, or -1 (logged) when the object cannot be made. */
int vji_register_mp3(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_mp3(JSContextRef ctx, int reserved);

/* Registry entries "cdn", "globarar" (the object "globalvar"), "logger", "vod" and "loader":
 * init sets the one object of its class on the object given (0; -1 when it cannot be made);
 * finalize releases the class ("loader" also its history). */
int PortalCdn_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int PortalCdn_entryFinalize(JSContextRef ctx, int reserved);
int PortalGlobalVar_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int PortalGlobalVar_entryFinalize(JSContextRef ctx, int reserved);
int PortalLogger_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int PortalLogger_entryFinalize(JSContextRef ctx, int reserved);
int PortalVod_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int PortalVod_entryFinalize(JSContextRef ctx, int reserved);
int PortalLoader_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int PortalLoader_entryFinalize(JSContextRef ctx, int reserved);

#ifdef __cplusplus
}
#endif

#endif

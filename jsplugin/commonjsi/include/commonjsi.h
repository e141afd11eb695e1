/* The common JavaScript module "CommonJSI": registers the named JavaScript objects of the
 * core, media, network, file and system families in the registry of named objects, in a
 * fixed order, and owns the "media" container object and the "Event" class. */
#ifndef COMMONJSI_H
#define COMMONJSI_H

#include "jscore_api.h"
#include "media_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module hooks, called by control in its start-up and shutdown orders. initialize
 * registers every name (the media batch, "Tavrix" and "FileSystemObject" only once per
 * process) and makes the Event class; finalize unregisters the same names and releases
 * the class. */
int CommonJSI_initialize(void);
int CommonJSI_start(void);
void CommonJSI_stop(void);
void CommonJSI_finalize(void);

/* The registration order: copies up to `capacity` names and returns how many there are. */
int CommonJSI_getRegistrationOrder(const char **names, int capacity);

/* Registry callbacks of the "media" entry. */
int CommonJSI_mediaInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int CommonJSI_mediaFinalize(JSContextRef ctx, int reserved);
/* The "media" object installed on the holder (the object the registry installs on), or null
 * when it has none. */
JSObjectRef CommonJSI_mediaObject(JSContextRef ctx, JSObjectRef holder);

/* Wraps a media-player event record in a new Event object, which then owns it. Without
 * the Event class or a context the record is released and the result is undefined; a null
 * record gives null. */
JSValueRef CommonJSI_makeEventObject(JSContextRef ctx, MediaPlayerEventRecord *record);
/* The Event class between initialize and finalize (made on first use), else null. */
JSClassRef CommonJSI_getEventClass(void);

#ifdef __cplusplus
}
#endif

#endif

/* IP video for pages and for modules loaded at run time.
 *
 * Pages: the registry entry "media_av2" hangs "AV", "audio" and "subtitle" under "media"; the
 * entry "VOD" places the global "VOD" with its "server". Both drive the player front end of
 * vod_frontend.h.
 *
 * Modules: the box exports the brellian_media_av_* functions of media_av_export.h. */
#ifndef MEDIA_AV_H
#define MEDIA_AV_H

#include "jscore_api.h"
#include "media_av_export.h"
#include "vod_frontend.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registry callbacks of "media_av2" and "VOD". */
int vji_register_media_av2(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_media_av2(JSContextRef ctx, int reserved);
int vji_register_vod_server(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_vod_server(JSContextRef ctx, int reserved);

/* media.AV's notification callback: posts (0x8006, p1, p2) to the pages through "control"
 * slot 1 from whatever thread calls it; the event itself is dropped. 0. */
int media_av_notify(void *user, int event, int p1, int p2);
/* The post itself: the control slot's answer, -1 without "control". */
int media_av_post_page_event(int event, int p1, int p2);

#ifdef __cplusplus
}
#endif

#endif

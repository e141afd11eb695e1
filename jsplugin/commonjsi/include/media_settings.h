/* Picture and sound settings for pages, and the older broadcast object.
 *
 * The registry entry "media_av" hangs "video", "threeDimensions", "sound" and "picture" under
 * the "media" object; every write goes at once to the AV manager ("avmgr") or the volume
 * module ("volume") and, for most settings, to the settings store, whose start-up step applies
 * them again after a restart. The entry "Media" places the global "Media" object, which plays
 * broadcast services by their PIDs through the DVB play manager, tunes through the DVB core,
 * moves the main video window and steps the volume; "Tavrix.Media" makes a new one on every
 * read.
 *
 * Threads: the middleware thread that runs page scripts. */
#ifndef MEDIA_SETTINGS_H
#define MEDIA_SETTINGS_H

#include "jscore_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registry callbacks of "media_av". */
int vji_register_media_av(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_media_av(JSContextRef ctx, int reserved);

/* Registry callbacks of "Media"; vji_media_releaseClass releases the class as
 * vji_unregister_media does. 0. */
int vji_register_media(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_media(JSContextRef ctx, int reserved);
int vji_media_releaseClass(void);
/* A new object of the class "Media" (made on first use) holding `data`; null when the class
 * cannot be made. */
JSObjectRef vji_media_new(JSContextRef ctx, void *data);

/* The front-end tune of the DVB core's SI manager that "Media" calls: (SI manager, frequency in
 * BCD form, symbol rate in BCD form, modulation, delivery record or null). */
typedef int (*MediaTuneFunction)(void *si, uint32_t frequencyBcd, uint32_t symbolRateBcd, uint8_t modulation,
                                 const void *delivery);
/* Replaces the DVB core's own tune (tests put a recording double here); null goes back to it.
 * Either is called under the dvbcore lock. */
void vji_media_setTuneFunction(MediaTuneFunction tune);

#ifdef __cplusplus
}
#endif

#endif

/* The photo viewer's plug-in entries: the library entries the plug-in registry's entry names
 * (the MIME description, initialise with the browser's and the plug-in's tables, shutdown)
 * and the instance entries the browser calls through the plug-in's table. Every entry runs on
 * the browser thread. */
#ifndef PHOTO_PLUGIN_H
#define PHOTO_PLUGIN_H

#include "photo.h"
#include "zqk_npapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "application/x-tavrix-photo-plugin:*:Tavrix photo brower File". */
const char *photo_NP_GetMIMEDescription(void);
/* Keeps the browser's table and fills the plug-in's (photo_NP_GetEntryPoints). 0. */
int photo_NP_Initialize(void *browserFunctions, void *pluginFunctions);
int photo_NP_GetEntryPoints(void *pluginFunctions);
int photo_NP_Shutdown(void);

/* An instance for the element's names and values (matched as written): 0; 9 without a width
 * or height of at least 1; 5 when memory runs out; 1 when the loop's handlers cannot be added.
 * Nothing stays allocated on failure. */
NpError npp_photo_new(const char *mimeType, NpInstance *npp, uint16_t mode, int16_t argc, const char *const *argn,
                      const char *const *argv, void *saved);
/* Stops the viewer and frees everything of the instance: its window, pictures, timers and
 * handlers. */
NpError npp_photo_destroy(NpInstance *npp, void **saved);
/* The area of the window record (screen pixels); the first call starts the viewer. */
NpError npp_photo_set_window(NpInstance *npp, NpWindow *window);
/* Posted data (event 0): a page command; paint events are the window's own business. 1. */
int16_t npp_photo_handleEvent(NpInstance *npp, void *event);
/* Variable 1 "PhotoPlugin", 2 "TavrixPhotoPlugin"; others leave the output as it was. 0. */
NpError npp_photo_get_value(NpInstance *npp, int variable, void *value);
/* Variable 11: the element's handle, for the page's notifications. 0. */
NpError npp_photo_set_value(NpInstance *npp, int variable, void *value);
/* The plug-in takes no streams from the browser: it fetches its pictures itself. */
NpError npp_photo_new_stream(NpInstance *npp, const char *type, NpStream *stream, NpBool seekable, uint16_t *streamType);
NpError npp_photo_destroy_stream(NpInstance *npp, NpStream *stream, int16_t reason);
void npp_photo_as_file(NpInstance *npp, NpStream *stream, const char *name);
int32_t npp_photo_write_ready(NpInstance *npp, NpStream *stream);
int32_t npp_photo_write(NpInstance *npp, NpStream *stream, int32_t offset, int32_t length, void *buffer);
void npp_photo_print(NpInstance *npp, void *print);
void npp_photo_url_notify(NpInstance *npp, const char *url, int16_t reason, void *data);

#ifdef __cplusplus
}
#endif

#endif

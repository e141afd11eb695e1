/* The MIDlet browser plug-in ("application/x-tavrix-midlet-plugin"): per embedded element it
 * downloads the JAD and the JAR through the browser, starts the MIDlet in the element's area
 * once both are in and the area is known, passes keys and paints on, and leaves when the MIDlet
 * ends. And the Java engine module's hooks, which put the plug-in in the SDK's registry.
 *
 * Every entry runs on the browser's (middleware) thread except plugin_midlet_refresh, which the
 * machine's thread calls. */
#ifndef MIDLET_PLUGIN_H
#define MIDLET_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "zqk_npapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page events (posted as 0x8006 with the code and 0). */
enum {
  MIDLET_EVENT_CREATED = 9300,    /* an instance asked for both downloads */
  MIDLET_EVENT_DOWNLOADED = 9301, /* both downloads complete */
  MIDLET_EVENT_STARTED = 9302,    /* the MIDlet started */
  MIDLET_EVENT_DESTROYED = 9303,  /* an instance that ran a MIDlet went */
  MIDLET_EVENT_FAILED = 9304,     /* a download completed while the other had failed */
};

/* The Java engine module's hooks. */
int j2me_initialize(void);
int j2me_start(void);
int j2me_stop(void);
int j2me_finalize(void);

int midlet_plugin_register(void);
int midlet_plugin_unregister(void);
const char *midlet_plugin_getMimeDescription(void);
int midlet_plugin_initialize(void *browserFunctions, void *pluginFunctions);
int midlet_plugin_shutdown(void);
int midlet_NP_GetEntryPoints(void *pluginFunctions);

NpError npp_midlet_new(const char *mimeType, NpInstance *instance, uint16_t mode, int16_t argc,
                       const char *const *argn, const char *const *argv, void *saved);
NpError npp_midlet_destroy(NpInstance *instance, void **saved);
NpError npp_midlet_setwindow(NpInstance *instance, NpWindow *window);
NpError npp_midlet_newStream(NpInstance *instance, const char *mimeType, NpStream *stream, NpBool seekable,
                             uint16_t *streamType);
NpError npp_midlet_destroyStream(NpInstance *instance, NpStream *stream, int16_t reason);
void npp_midlet_streamAsFile(NpInstance *instance, NpStream *stream, const char *fileName);
int32_t npp_midlet_writeReady(NpInstance *instance, NpStream *stream);
int32_t npp_midlet_write(NpInstance *instance, NpStream *stream, int32_t offset, int32_t length, void *buffer);
int16_t npp_midlet_handleEvent(NpInstance *instance, void *event);
void npp_midlet_urlNotify(NpInstance *instance, const char *url, int16_t reason, void *notifyData);
NpError npp_midlet_getValue(NpInstance *instance, int variable, void *value);
NpError npp_midlet_setValue(NpInstance *instance, int variable, void *value);

/* base + path into output (size bytes): 1, or 0 when the result with its terminator does not
 * fit. Relative paths keep the base's folder, "../" steps climb, "/x" keeps scheme and host. */
int plugin_midlet_resolveUrl(const char *base, const char *path, char *output, size_t size);
/* The part after the last '/', or the whole address. */
const char *plugin_midlet_urlFileName(const char *url);
/* The key codes of a "(k1,k2,...)" list into codes (at most max, and at most 8): their count. */
int plugin_midlet_scanKeyPass(const char *text, int *codes, int max);

#ifdef __cplusplus
}
#endif

#endif

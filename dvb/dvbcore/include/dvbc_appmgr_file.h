/* The application manager's file functions of the DVB core API: application files opened,
 * read and closed, "app://" URLs resolved and rewritten to their local form, and a whole file
 * loaded into a stream, each forwarded to the application manager (absent: no file, 0 or
 * null). They are the "dvbcore" slots 57 to 61 and 86, which the application manager fills
 * with APPMGR_fillFileSlots when it installs.
 *
 * Called from the middleware thread (page scripts, URI-scheme handlers): each engine call runs
 * under the dvbcore lock, which is released before the call returns, so a scheme handler never
 * waits for a file while holding it. */
#ifndef DVBC_APPMGR_FILE_H
#define DVBC_APPMGR_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DataStream;

#define APPMGR_CONVERT_URL_MAX 260

/* A descriptor greater than 0 on success; 0 or below when the file does not open. */
int APPMGR_openFile(const char *path, int mode);
int APPMGR_readFile(int handle, void *buffer, int length);
int APPMGR_closeFile(int handle);
/* The URL resolved into buffer (size bytes): 1, 0 without an engine or a buffer. */
int APPMGR_disposeAppURL(const char *url, char *buffer, int size);
/* The whole file appended to the stream: its byte count, 0 when not found. */
int APPMGR_loadStream(const char *url, struct DataStream *stream);
/* The local form of an "app://" URL list into buffer (size bytes): buffer, or null when there
 * is no result or it does not fit. */
char *APPMGR_makeLocalPath(const char *url, char *buffer, size_t size, int flag);
/* Copies the URL unchanged into out (at most APPMGR_CONVERT_URL_MAX - 1 characters and a
 * terminator, the scripting layer's path buffers): 1; 0 for a null URL, out untouched. */
int APPMGR_ConverNGBUrl(const char *url, char *out);

/* Fills (on) or empties the late slots 57 to 61 and 86. */
void APPMGR_fillFileSlots(int on);

#ifdef __cplusplus
}
#endif

#endif

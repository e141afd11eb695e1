/* The HTTP download module: a pool of 64 background downloads by id (1 to 64) over transport
 * sessions, published as the "HttpDownload" table. A download hands its whole body to a
 * callback, hands the received data stream to a stream callback, or stays finished for
 * HttpDownload_read until it is closed. One operation builds the EPG service's request.
 *
 * Threads: a download's notices, and so its callbacks, run on the loop of the thread that
 * started it (the transport posts them there). The module mutex guards slot selection; each
 * slot's fields are changed under the slot's own mutex, which is released before a callback
 * runs, so a callback may start or close downloads. Lock order: module, then slot. */
#ifndef HTTP_DOWNLOAD_H
#define HTTP_DOWNLOAD_H

#include <stdint.h>

#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HTTP_DOWNLOAD_SLOTS 64

/* Slot states. */
#define HTTP_DOWNLOAD_IDLE 2      /* requested, or free */
#define HTTP_DOWNLOAD_RECEIVING 0
#define HTTP_DOWNLOAD_FINISHED 1
#define HTTP_DOWNLOAD_FAILED (-1)

/* Whole body: (user data, buffer, size); a failure calls once with (user data, null, 0). */
typedef void (*HttpDownloadCallback)(void *userData, const char *buffer, int size);
/* Stream: (user data 1, user data 2, stream, size); a failure or a 404 calls with a null
 * stream and size 0. The stream is valid during the call only. */
typedef void (*HttpDownloadStreamCallback)(void *userData1, void *userData2, DataStream *stream, long size);

typedef struct HttpDownloadInterface {
  int (*download)(const char *url, void *userData, HttpDownloadCallback callback);
  int (*downloadDatastream)(const char *url, intptr_t streamParameter, void *userData1, void *userData2,
                            HttpDownloadStreamCallback callback);
  int (*downloadEpgData)(const char *baseUrl, int serviceId, const char *startTime, const char *endTime,
                         const char *language, int actionMode, int serviceIdMask, const char *groupName,
                         void *userData, HttpDownloadCallback callback);
  int (*read)(int id, void *buffer, int length);
  int (*close)(int id);
  int (*getStatus)(int id);
} HttpDownloadInterface;

/* Id of the started download, or -1 (null URL, no free slot, the session did not open). */
int HttpDownload_download(const char *url, void *userData, HttpDownloadCallback callback);
int HttpDownload_downloadDatastream(const char *url, intptr_t streamParameter, void *userData1, void *userData2,
                                    HttpDownloadStreamCallback callback);
int tavrix_download_epg_data(const char *baseUrl, int serviceId, const char *startTime, const char *endTime,
                             const char *language, int actionMode, int serviceIdMask, const char *groupName,
                             void *userData, HttpDownloadCallback callback);
/* Bytes read from a finished download, or -1 (bad id, free slot, not finished). */
int HttpDownload_read(int id, void *buffer, int length);
/* 0, or -1 for a bad id. */
int HttpDownload_close(int id);
/* The slot's state, or -1 for a bad id. */
int HttpDownload_getStatus(int id);

/* The EPG request address (without a size limit; the values percent-encoded). */
char *HttpDownload_epgUrl(const char *baseUrl, int serviceId, const char *startTime, const char *endTime,
                          const char *language, int actionMode, int serviceIdMask, const char *groupName);

/* Module hooks. initialize returns 1 (also when called again); start 1 when the module
 * exists, else 0. */
int HttpDownload_initialize(void);
int HttpDownload_start(void);
int HttpDownload_stop(void);
int HttpDownload_finalize(void);

#ifdef __cplusplus
}
#endif

#endif

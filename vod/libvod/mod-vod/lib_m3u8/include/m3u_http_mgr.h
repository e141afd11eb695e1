/* The HLS segment download: fetches the segments of one stream, one after the other, into
 * one 2.5 MiB ring from which the slice transport-stream player reads. It is the local
 * player's HTTP access (local_http_mgr.h) with the segments' configuration: threads
 * "tSLICE%d" and "dSLICE%d", lock "mSLICE%d", three instance numbers, the short request
 * (Host with a port only when the URL names one, an Accept line of any type, a Range only for a start
 * above 0, User-Agent "vlc/1.1.10", "Icy-MetaData: 1"), the four-argument callback
 * (user handle, kind, value, 0) with kinds 3 failed, 4 answered (the URL in use), 5 complete
 * (download time in ms) and 6 (bytes per second), the address of the previous URL's host kept
 * for the next URL on it, a response header waited for up to 10 s (a late server is heard on
 * its first request), a segment whose connection closes part-way asked again from where
 * its bytes stopped (the ring kept), and the segments' completion: a chunked segment whose URL holds
 * ".ts" ends at its zero-size chunk; any segment after 2,000 ms without data.
 *
 * The slice player switches to the next segment (8217) once the current one is complete
 * (8209) and read out, so nothing unread is lost. Callers: the slice player's work thread
 * and the HLS player's timer; the access's two threads run beside them. */
#ifndef M3U_HTTP_MGR_H
#define M3U_HTTP_MGR_H

#include "local_http_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define M3U_HTTP_MGR_INSTANCES 3
/* Seek to the received position keeping the ring (the access's 0x10000A). */
#define M3U_HTTP_IOCTL_KEEP_BUFFER 0x60009

typedef LocalHttpAccess M3uHttpMgr;

/* The download of url, or null (no instance number left, a URL of LOCAL_HTTP_URL_SIZE bytes
 * or more). mode is not used (callers pass "rb"). */
M3uHttpMgr *m3u_http_mgr_open(const char *url, const char *mode);
int m3u_http_mgr_close(M3uHttpMgr *me);
/* Bytes read, 0 at the end of the segment's data, -1 after the read time-out. */
int m3u_http_mgr_read(M3uHttpMgr *me, void *buffer, int length);
/* The access's codes, with M3U_HTTP_IOCTL_KEEP_BUFFER for its keep-buffer seek; 0. */
int m3u_http_mgr_ioctl(M3uHttpMgr *me, int code, void *argument);

/* The segments' configuration of the HTTP access. */
const LocalHttpConfig *m3u_http_mgr_config(void);

#ifdef __cplusplus
}
#endif

#endif

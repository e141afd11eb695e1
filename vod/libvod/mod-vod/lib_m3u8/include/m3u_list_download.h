/* The HLS list download: fetches index lists over HTTP for the HLS player. It is the local
 * player's HTTP access (local_http_mgr.h) with the lists' configuration: threads "tLIST%d"
 * and "dLIST%d", lock "mLIST%d", three instance numbers, a 128 KiB socket receive buffer, the
 * short request (Host with a port only when the URL names one, no Range, User-Agent
 * "vlc/1.1.4 LibVLC/1.1.4", "Icy-MetaData: 1"), the player's four-argument callback that
 * hears only message 3 (failed for good), and the lists' completion: a chunked list whose URL
 * holds ".m3u8" or ".m3u" ends at its zero-size chunk; any list after 2,000 ms without data.
 *
 * The player polls 8209 from its timer, takes the cached count (8205) and reads the text out,
 * and fetches another list (a variant, or the live list again) with 8217. Callers: the HLS
 * player's threads; the access's two threads run beside them. */
#ifndef M3U_LIST_DOWNLOAD_H
#define M3U_LIST_DOWNLOAD_H

#include "local_http_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define M3U_LIST_DOWNLOAD_INSTANCES 3
#define M3U_DOWNLOAD_IDLE_MS 2000
/* How long the lists' and segments' downloads wait for a response header. */
#define M3U_DOWNLOAD_HEADER_WAIT_MS 10000

typedef LocalHttpAccess M3uListDownload;

/* The download of url, or null (no instance number left, a URL of LOCAL_HTTP_URL_SIZE bytes
 * or more). mode is not used. */
M3uListDownload *m3u_list_download_open(const char *url, const char *mode);
int m3u_list_download_close(M3uListDownload *me);
/* Bytes read, 0 at the end of the list, -1 after the read time-out. */
int m3u_list_download_read(M3uListDownload *me, void *buffer, int length);
/* 0 for every code; only 9, 8205, 8208, 8209, 8212, 8213, 8217 and 8219 (8217 without
 * waiting for the answer) do something. */
int m3u_list_download_ioctl(M3uListDownload *me, int code, void *argument);
/* With restart: fetches the URL again from its start and waits until it answers or fails;
 * without: stops the download. 0. */
int m3u_list_download_seek(M3uListDownload *me, BMediaU64 position, int restart);

/* The lists' configuration of the HTTP access. */
const LocalHttpConfig *m3u_list_download_config(void);

#ifdef __cplusplus
}
#endif

#endif

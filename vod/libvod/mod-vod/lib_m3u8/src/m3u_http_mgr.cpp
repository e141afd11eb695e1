// The HLS segment download: the local player's HTTP access run with the segments'
// configuration (m3u_download_configs.cpp). Every call is the access's, which takes the
// record's lock itself.
#include "m3u_http_mgr.h"

#include "m3u_download_open.h"

extern "C" {

M3uHttpMgr *m3u_http_mgr_open(const char *url, const char *mode) {
  return m3u::openDownload(m3u_http_mgr_config(), url, mode);
}

int m3u_http_mgr_close(M3uHttpMgr *me) { return me ? local_http_mgr_close(me) : 0; }

int m3u_http_mgr_read(M3uHttpMgr *me, void *buffer, int length) {
  return me ? local_http_mgr_read(me, buffer, length) : -1;
}

int m3u_http_mgr_ioctl(M3uHttpMgr *me, int code, void *argument) {
  if (!me) return 0;
  if (code == M3U_HTTP_IOCTL_KEEP_BUFFER) return local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_RESUME, argument);
  // The access's own number for the keep-buffer seek is not this download's.
  if (code == LOCAL_HTTP_IOCTL_RESUME) return 0;
  return local_http_mgr_ioctl(me, code, argument);
}

}  // extern "C"

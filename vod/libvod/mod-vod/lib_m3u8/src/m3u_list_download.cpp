// The HLS list download: the local player's HTTP access run with the lists' configuration
// (m3u_download_configs.cpp). Every call is the access's, which takes the record's lock
// itself.
#include "m3u_list_download.h"

#include "m3u_download_open.h"
#include "sdk_os.h"
#include "sdk_print.h"

#define LIST_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

// The codes the list download answers; the access's others are not offered.
bool listCode(int code) {
  switch (code) {
    case LOCAL_HTTP_IOCTL_LENGTH:
    case LOCAL_HTTP_IOCTL_BUFFERED:
    case LOCAL_HTTP_IOCTL_ALL_READ:
    case LOCAL_HTTP_IOCTL_COMPLETE:
    case LOCAL_HTTP_IOCTL_SET_USER:
    case LOCAL_HTTP_IOCTL_SET_CALLBACK:
    case LOCAL_HTTP_IOCTL_NEW_URL:
    case LOCAL_HTTP_IOCTL_NEW_URL_NO_WAIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

M3uListDownload *m3u_list_download_open(const char *url, const char *mode) {
  return m3u::openDownload(m3u_list_download_config(), url, mode);
}

int m3u_list_download_close(M3uListDownload *me) { return me ? local_http_mgr_close(me) : 0; }

int m3u_list_download_read(M3uListDownload *me, void *buffer, int length) {
  return me ? local_http_mgr_read(me, buffer, length) : -1;
}

int m3u_list_download_ioctl(M3uListDownload *me, int code, void *argument) {
  if (me && listCode(code)) local_http_mgr_ioctl(me, code, argument);
  return 0;
}

int m3u_list_download_seek(M3uListDownload *me, BMediaU64, int restart) {
  if (!me) return 0;
  LIST_LOG("%s m3u8 http seek enter\n", m3u_list_download_config()->log_tag);
  if (restart) {
    local_http_mgr_seek(me, 0, 1);
    return 0;
  }
  sdk_os_sem_wait(me->lock, -1);
  local_http_mgr_stop(me);
  sdk_os_sem_post(me->lock);
  return 0;
}

}  // extern "C"

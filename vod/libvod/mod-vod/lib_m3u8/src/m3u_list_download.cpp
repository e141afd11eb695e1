// The HLS list download: the local player's HTTP access run with the lists' configuration
// (see m3u_list_download.h). Nothing here holds state of its own beyond the configuration and
// its instance numbers; every call is the access's, which takes the record's lock itself.
#include "m3u_list_download.h"

#include <cstring>

#include "sdk_os.h"
#include "sdk_print.h"

#define LIST_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

constexpr const char *kTag = "[M3U][LIST][DOWNLOAD]";
constexpr const char *const kListMarks[] = {".m3u8", ".m3u", nullptr};

LocalHttpInstancePool g_pool{M3U_LIST_DOWNLOAD_INSTANCES, 0, {}};

const LocalHttpConfig kLists = {
    kTag,
    "tLIST%d",
    "dLIST%d",
    "mLIST%d",
    15,
    0x8000,
    12,
    0x8000,
    &g_pool,
    2621440,
    65536,
    131072,
    "vlc/1.1.4 LibVLC/1.1.4",
    "\r\nIcy-MetaData: 1",
    LOCAL_HTTP_CALLBACK_PLAIN,
    LOCAL_HTTP_COMPLETE_QUIET,
    LOCAL_HTTP_REQUEST_SHORT | LOCAL_HTTP_REQUEST_NO_RANGE | LOCAL_HTTP_REQUEST_HOST_PORT_GIVEN,
    kListMarks,
    M3U_DOWNLOAD_IDLE_MS,
    0,
    1,
};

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
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

const LocalHttpConfig *m3u_list_download_config(void) { return &kLists; }

M3uListDownload *m3u_list_download_open(const char *url, const char *mode) {
  if (!url || strnlen(url, LOCAL_HTTP_URL_SIZE) >= LOCAL_HTTP_URL_SIZE) {
    LIST_LOG("%s  http mgr open failed!\n", kTag);
    return nullptr;
  }
  return local_http_mgr_open_with(&kLists, url, mode);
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
  LIST_LOG("%s m3u8 http seek enter\n", kTag);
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

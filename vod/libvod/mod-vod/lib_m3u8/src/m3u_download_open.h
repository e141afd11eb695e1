// The open shared by the list and segment downloads.
#pragma once

#include <cstring>

#include "local_http_mgr.h"
#include "sdk_print.h"

namespace m3u {

// The access of url with the download's configuration, or null: a URL that the record cannot
// hold whole is refused rather than fetched cut.
inline LocalHttpAccess *openDownload(const LocalHttpConfig *config, const char *url, const char *mode) {
  LocalHttpAccess *me = nullptr;
  if (url && strnlen(url, LOCAL_HTTP_URL_SIZE) < LOCAL_HTTP_URL_SIZE) {
    SDK_LOG("debug-libvod-level", 7, "%s open url is %s\n", config->log_tag, url);
    me = local_http_mgr_open_with(config, url, mode);
  }
  if (!me) SDK_LOG("debug-libvod-level", 7, "%s  http mgr open failed!\n", config->log_tag);
  return me;
}

}  // namespace m3u

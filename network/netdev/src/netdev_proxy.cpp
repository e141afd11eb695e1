// Proxy settings: the functions behind the page class "proxy" and the op-numbered accessors of
// the first LAN record's HTTP, HTTPS and FTP proxy records, the browser's bypass question and
// the handing of an enabled proxy to the browser as "proxy-info".
//
// Threads: the middleware (browser) thread; network_proxy_isNeeded only reads the records.
#include "netdev.h"
#include "netdev_log.h"
#include "netdev_objects.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <size_t N>
void copyText(char (&field)[N], const char *text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// A port text: a decimal number of 0 to 65535 and nothing else; any other text is 0.
int32_t portOf(const char *text) {
  if (!text || !*text) return 0;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end && *end == '\0' && value >= 0 && value <= 65535 ? static_cast<int32_t>(value) : 0;
}

bool enabled(const NetworkProxy &record) { return (record.un_proxyEnable & 0xFF) != 1; }

uint8_t typeOf(const char *text) {
  if (std::strcmp(text, "HTTP") == 0) return NETWORK_PROXY_HTTP;
  if (std::strcmp(text, "HTTPS") == 0) return NETWORK_PROXY_HTTPS;
  if (std::strcmp(text, "FTP") == 0) return NETWORK_PROXY_FTP;
  return NETWORK_PROXY_NONE;
}

// One family of op-numbered accessors on one proxy record.
int proxyGet(const char *name, NetworkProxy &record, int op, void *out) {
  NETDEV_LOG(7, "[%s] op = %d,arg = 0x%" PRIxPTR "\n", name, op, reinterpret_cast<uintptr_t>(out));
  if (!out) {
    NETDEV_LOG(7, "[%s] NULL param. \n", name);
    return -1;
  }
  auto *text = static_cast<char *>(out);
  switch (op) {
    case PROXY_PROP_userName: std::memcpy(text, record.userName, sizeof record.userName); break;
    case PROXY_PROP_password: std::memcpy(text, record.password, sizeof record.password); break;
    case PROXY_PROP_enable: *static_cast<int32_t *>(out) = enabled(record) ? 1 : 0; break;
    case PROXY_PROP_unusedProxyURLs:
      if (record.unusedProxyURLs[0]) std::memcpy(text, record.unusedProxyURLs, sizeof record.unusedProxyURLs);
      break;
    case PROXY_PROP_server: std::memcpy(text, record.serverIP, sizeof record.serverIP); break;
    case PROXY_PROP_port: std::snprintf(text, 32, "%d", record.port); break;
    default: break;
  }
  return 0;
}

int proxyPut(const char *name, NetworkProxy &record, int op, void *value, bool applies) {
  if (op == PROXY_PROP_password)
    NETDEV_LOG(7, "[%s] op = %d,arg = password\n", name, op);
  else
    NETDEV_LOG(7, "[%s] op = %d,arg = 0x%" PRIxPTR "\n", name, op, reinterpret_cast<uintptr_t>(value));
  if (!value) {
    NETDEV_LOG(7, "[%s] NULL param. \n", name);
    return -1;
  }
  const char *text = static_cast<const char *>(value);
  switch (op) {
    case PROXY_PROP_userName: copyText(record.userName, text); break;
    case PROXY_PROP_password: copyText(record.password, text); break;
    case PROXY_PROP_enable:
      record.un_proxyEnable = *static_cast<const int32_t *>(value) == 0 ? 1 : 0;
      if (applies) network_proxy_apply(&record);
      break;
    case PROXY_PROP_unusedProxyURLs: {
      // The caller's first 255-byte slot, which need not be terminated.
      std::memset(record.unusedProxyURLs, 0, sizeof record.unusedProxyURLs);
      const size_t n = strnlen(text, NETWORK_PROXY_URL_SLOT - 1);
      std::memcpy(record.unusedProxyURLs, text, n);
      break;
    }
    case PROXY_PROP_server: copyText(record.serverIP, text); break;
    case PROXY_PROP_port: record.port = portOf(text); break;
    default: break;
  }
  return 0;
}

LanSettingsItem &firstLan() { return gLanSettings.item[0]; }

}  // namespace

extern "C" {

void *NetworkProxy_getProperty(NetworkProxy *record, int kind) {
  thread_local int32_t scratch;
  if (!record) return nullptr;
  switch (kind) {
    case 0: return record->serverIP;
    case 1: return &record->port;
    case 2: return record->userName;
    case 3: return record->password;
    case 4: {
      NativeList *list = native_list_create();
      if (!list) return nullptr;
      native_list_append(list, record->unusedProxyURLs);
      NETDEV_LOG(7, "[Network][jsgetProxyUnusedProxyURLs] get proxy.unusedProxyURLs[%d] = %s \n", 0,
                 record->unusedProxyURLs[0] ? record->unusedProxyURLs : "NULL");
      return list;
    }
    case 5: scratch = record->type; return &scratch;
    case 6: scratch = enabled(*record) ? 1 : 0; return &scratch;
    default: return nullptr;
  }
}

int NetworkProxy_setProperty(NetworkProxy *record, int kind, const void *value) {
  if (!record) return 0;
  const char *text = static_cast<const char *>(value);
  static const char *const kRefusals[] = {"[Network]set proxy serverip error!\n", "[Network]set proxy port error!\n",
                                          "[Network]set proxy username error!\n",
                                          "[Network]set proxy password error!\n", nullptr,
                                          "[Network]set proxy type error!\n"};
  if (!value) {
    if (kind >= 0 && kind <= 5 && kRefusals[kind]) NETDEV_LOG(7, "%s", kRefusals[kind]);
    return 0;
  }
  switch (kind) {
    case 0: copyText(record->serverIP, text); break;
    case 1: record->port = portOf(text); break;
    case 2: copyText(record->userName, text); break;
    case 3: copyText(record->password, text); break;
    case 4: {
      const auto *list = static_cast<const NativeList *>(value);
      if (native_list_is_empty(list)) break;
      std::memset(record->unusedProxyURLs, 0, sizeof record->unusedProxyURLs);
      if (list->data) copyText(record->unusedProxyURLs, static_cast<const char *>(list->data));
      NETDEV_LOG(7, "[Network][jssetProxyUnusedProxyURLs] set unusedProxyURLs[%d] = %s \n", 0,
                 record->unusedProxyURLs);
      break;
    }
    case 5: record->type = typeOf(text); break;
    case 6: record->un_proxyEnable = *static_cast<const int32_t *>(value) == 0 ? 1 : 0; break;
    default: break;
  }
  return 0;
}

int JSHTTPObject_fGetProperty(int op, void *out) {
  return proxyGet("JSHTTPObject_fGetProperty", firstLan().http_proxy, op, out);
}
int JSHTTPObject_fPutProperty(int op, void *value) {
  return proxyPut("JSHTTPObject_fPutProperty", firstLan().http_proxy, op, value, true);
}
int JSHTTPSObject_fGetProperty(int op, void *out) {
  return proxyGet("JSHTTPSObject_fGetProperty", firstLan().https_proxy, op, out);
}
int JSHTTPSObject_fPutProperty(int op, void *value) {
  return proxyPut("JSHTTPSObject_fPutProperty", firstLan().https_proxy, op, value, true);
}
int JSFTPObject_fGetProperty(int op, void *out) {
  return proxyGet("JSFTPObject_fGetProperty", firstLan().ftp_proxy, op, out);
}
int JSFTPObject_fPutProperty(int op, void *value) {
  return proxyPut("JSFTPObject_fPutProperty", firstLan().ftp_proxy, op, value, true);
}
int JSPROXYObject_fGetProperty(int op, void *out) {
  return proxyGet("JSPROXYObject_fGetProperty", firstLan().ftp_proxy, op, out);
}
int JSPROXYObject_fPutProperty(int op, void *value) {
  return proxyPut("JSPROXYObject_fPutProperty", firstLan().ftp_proxy, op, value, false);
}

void network_proxy_apply(NetworkProxy *record) {
  if (!record) {
    NETDEV_LOG(7, "[Network][warning]network proxy == NULL!\n");
    return;
  }
  if (!enabled(*record)) {
    NETDEV_LOG(7, "[Network][warning]network proxy is no enable!\n");
    return;
  }
  if (!record->serverIP[0] || record->port == 0) return;
  char info[128];
  std::snprintf(info, sizeof info, "http://%.*s:%d", static_cast<int>(strnlen(record->serverIP, 31)), record->serverIP,
                record->port);
  netdev_setProxyInfo(info);
}

const char *network_proxy_getUnusedURL(int kind, int) {
  if (kind < 1 || kind > NETWORK_PROXY_COUNT) return nullptr;
  const int connection = network_analysis_connect();
  if (connection == 1) {
    LanSettingsItem *lan = network_lan_getCurrent();
    NetworkProxy *records[] = {&lan->http_proxy, &lan->https_proxy, &lan->ftp_proxy};
    return records[kind - 1]->unusedProxyURLs;
  }
  if (connection == 4) {
    PppoeSettingsItem *entry = network_pppoe_getRecord(gPPPOESettings.curIndex);
    return entry ? entry->proxies[kind - 1].unusedProxyURLs : nullptr;
  }
  NETDEV_LOG(7, "[Network] Unknown connection type!!\n");
  return nullptr;
}

int network_proxy_isNeeded(const char *url) {
  if (!url) return 1;
  int kind = 0;
  if (std::strncmp(url, "http://", 7) == 0) kind = NETWORK_PROXY_HTTP;
  else if (std::strncmp(url, "https://", 8) == 0) kind = NETWORK_PROXY_HTTPS;
  else if (std::strncmp(url, "ftp://", 6) == 0) kind = NETWORK_PROXY_FTP;
  else return 1;
  const char *slot = network_proxy_getUnusedURL(kind, 0);
  if (!slot || !slot[0]) return 1;
  size_t n = std::strlen(url);
  if (n > 0 && (url[n - 1] == '/' || url[n - 1] == '\\')) --n;
  // The stored text begins with the URL (without its last separator): no proxy.
  if (strnlen(slot, NETWORK_PROXY_URL_SLOT) >= n && std::strncmp(slot, url, n) == 0) {
    NETDEV_LOG(7, "[Network] This urls is unUsedProxyUrls %s!\n", url);
    return 0;
  }
  return 1;
}

}  // extern "C"

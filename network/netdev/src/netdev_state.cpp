// Link state queries of other modules, the box's DNS servers (set and read by the porting
// layer through the network manager, by pages, and joined for the devices and the downloads'
// resolver), and the browser's address reset.
//
// Threads: the queries run on other modules' threads and only read. The three DNS slots are
// reached from the porting threads, the middleware thread and the transport's tick, so every
// reader and writer takes the slots' own lock; it is a leaf lock (nothing is called under it).
#include "netdev.h"
#include "netdev_files.h"
#include "netdev_log.h"
#include "netdev_objects.h"

#include "sdk_ini.h"
#include "sdk_module.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_dnsLock;

// The first slots of the "control" table that the reset hook uses.
struct ControlHead {
  void *slots[7];
  int (*setOption)(const char *name, const char *value);  // 7
  void *getOption;                                        // 8
  int (*getUrl)(char *buffer, int size);                  // 9
};

}  // namespace

extern "C" {

void network_dns_lock(void) { g_dnsLock.lock(); }
void network_dns_unlock(void) { g_dnsLock.unlock(); }

void network_dns_copy(char out[NETWORK_DNS_COUNT][32]) {
  std::lock_guard hold(g_dnsLock);
  std::memcpy(out, gNetworkSettings.DNSServers, sizeof gNetworkSettings.DNSServers);
}

int network_analysis_connect(void) {
  const int lan = network_lan_get_status();
  const int pppoe = network_pppoe_get_status();
  NETDEV_LOG(10, "[Network][network_analysis_connect] lan status %d, pppoe status %d\n", lan, pppoe);
  if (lan >= 2) return 1;
  if (pppoe >= 2) return 4;
  NETDEV_LOG(10, "[Network][network_analysis_connect] no device connect\n");
  return 0;
}

int network_status_checked(void) {
  const int lan = network_lan_get_status();
  if (lan == 5) return 5;
  const int kept = lan > 0 ? lan : 0;
  NETDEV_LOG(10, "[Network][network_status_checked]lan status:%d\n", kept);
  const int pppoe = network_pppoe_get_status();
  NETDEV_LOG(10, "[Network][network_status_checked]pppoe status:%d\n", pppoe);
  if (pppoe == 5) return 5;
  const int result = pppoe > kept ? pppoe : kept;
  NETDEV_LOG(10, "[Network][network_status_checked]return status:%d\n", result);
  return result;
}

int app_network_ioctl(int op, void *out) {
  switch (op) {
    case 4: {
      const int connection = network_analysis_connect();
      const int type = connection == 1 ? NETDEV_TYPE_LAN : connection == 4 ? NETDEV_TYPE_PPPOE : 0;
      if (!type) return 0;
      const int rc = netdev_network_ioctl(type, NETDEV_OP_GET_IFCONFIG, out);
      if (out) {
        const auto *c = static_cast<const NetIfconfig *>(out);
        NETDEV_LOG(7, "[Network] [app_network_ioctl] get %s\n", type == NETDEV_TYPE_LAN ? "lan" : "pppoe");
        NETDEV_LOG(7, "[Network] [app_network_ioctl] 0x%x 0x%x 0x%x\n", c->address, c->mask, c->gateway);
      }
      return rc;
    }
    case 5: {
      static const int kLinkState[] = {0, 4, 3, 3, 2, 1};  // by combined status 0..5
      const int status = network_status_checked();
      if (status > 0 && status <= 5 && out) *static_cast<int32_t *>(out) = kLinkState[status];
      return 0;
    }
    case 55: return netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_GET_DHCP_OPTION, out);
    case 71:
      if (network_analysis_connect() != 1) return 0;
      return netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_GET_IFCONFIG_IPV6, out);
    default: return 0;
  }
}

int tavrix_set_dns_server(int number, const char *text) {
  NETDEV_LOG(7, "[NETWORK] tavrix_set_dns_server() be called, ipaddr = %s, no = %d!\n", text ? text : "null", number);
  if (number < 1 || number > NETWORK_DNS_COUNT || !text) return -1;
  // The text is checked before anything changes: a refused text leaves every slot as it was.
  char slot[32] = {};
  std::snprintf(slot, sizeof slot, "%s", text);
  if (network_ipNormalize(slot) != 0) {
    NETDEV_LOG(7, "Input DNSServers error(%s)!\n", slot);
    return -1;
  }
  {
    std::lock_guard hold(g_dnsLock);
    if (number == 1) std::memset(gNetworkSettings.DNSServers, 0, sizeof gNetworkSettings.DNSServers);
    std::memcpy(gNetworkSettings.DNSServers[number - 1], slot, sizeof slot);
    NETDEV_LOG(7, "[NETWORK] Input DNSServers :%s!\n", slot);
    networkSettings_save();
  }
  NETDEV_LOG(7, "[NETWORK] tavrix_set_dns_server end!!!\n");
  return 0;
}

int tavrix_get_dns_server(int number, char *buffer, int size) {
  NETDEV_LOG(7, "[NETWORK] tavrix_get_dns_server() be called!\n");
  if (number < 1 || number > NETWORK_DNS_COUNT || !buffer || size <= 0) return -1;
  std::lock_guard hold(g_dnsLock);
  const char *slot = gNetworkSettings.DNSServers[number - 1];
  const size_t length = strnlen(slot, 32);
  if (length == 0 || length >= static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, slot, length + 1);
  NETDEV_LOG(7, "[NETWORK] output DNSServers:%s\n", buffer);
  return 0;
}

int network_dns_join(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  char slots[NETWORK_DNS_COUNT][32];
  network_dns_copy(slots);
  size_t used = 0;
  for (int i = 0; i < NETWORK_DNS_COUNT; ++i) {
    const size_t length = strnlen(slots[i], 31) + (i > 0 ? 1 : 0);
    if (used + length + 1 > static_cast<size_t>(size)) return 0;
    if (i > 0) buffer[used++] = '|';
    std::memcpy(buffer + used, slots[i], strnlen(slots[i], 31));
    used += strnlen(slots[i], 31);
    buffer[used] = '\0';
  }
  return 1;
}

int network_dns_noCache(void) {
  const char *value = sdk_ini_getString("no-cache-when-invalid-dns");
  if (!value || value[0] != 'y') return 0;
  char slots[NETWORK_DNS_COUNT][32];
  network_dns_copy(slots);
  for (auto &slot : slots) {
    uint32_t address = 0;
    if (slot[0]) network_ipFromString(slot, &address);
    if (address != 0) return 0;
  }
  return 1;
}

void tavrix_getCurrentURL(const char *callerTag) {
  char url[512] = {};
  void *table = nullptr;
  const auto *control = sdk_queryModule("control", &table) ? static_cast<const ControlHead *>(table) : nullptr;
  if (control && control->getUrl) control->getUrl(url, sizeof url - 1);
  NETDEV_LOG(7, "[NETWORK]tavrix_getCurrentURL, currentURL=%s.\n", url);
  if ((std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0) && control &&
      control->setOption) {
    NETDEV_LOG(7, "[Network]%s call ControlBrowser_SetOption (reset_ip) start\n", callerTag ? callerTag : "");
    control->setOption("reset_ip", " ");
    NETDEV_LOG(7, "[Network]%s ControlBrowser_SetOption (reset_ip) end\n", callerTag ? callerTag : "");
  }
}

int netdev_setProxyInfo(const char *text) {
  void *table = nullptr;
  const auto *control = sdk_queryModule("control", &table) ? static_cast<const ControlHead *>(table) : nullptr;
  if (!control || !control->setOption || !text) return 0;
  return control->setOption("proxy-info", text);
}

LanSettingsItem *network_lan_getCurrent(void) {
  const int index = gLanSettings.curIndex;
  return index >= 0 && index < 1 ? &gLanSettings.item[index] : &gLanSettings.item[0];
}
LanSettingsItem *network_lan_getRecord(int index) { return index >= 0 && index < 1 ? &gLanSettings.item[index] : nullptr; }
NetworkIP *network_lan_getIP(int n) { return n >= 0 && n < 1 ? &network_lan_getCurrent()->ips[n] : nullptr; }
NetworkIP **network_lan_getDHCPIPLink(void) { return &network_lan_getCurrent()->dhcp.IP; }

int network_device_callback(uintptr_t, int, uintptr_t, uintptr_t) { return 0; }

int netdev_resolver_source(char *servers, int size, int *port, int *noCache) {
  char slots[NETWORK_DNS_COUNT][32];
  network_dns_copy(slots);
  std::string list;
  for (auto &slot : slots) {
    slot[31] = '\0';
    if (!slot[0] || std::strcmp(slot, "0.0.0.0") == 0) continue;
    list += (list.empty() ? "" : " ") + std::string(slot);
  }
  NetdevResolver fallback{};
  fallback.port = 53;
  const bool asked = netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_GET_RESOLVER, &fallback) == 0;
  if (port) *port = asked && fallback.port > 0 && fallback.port <= 65535 ? fallback.port : 53;
  if (list.empty() && asked) {
    fallback.servers[sizeof fallback.servers - 1] = '\0';
    list = fallback.servers;
  }
  if (noCache) *noCache = network_dns_noCache();
  if (servers && size > 0) std::snprintf(servers, static_cast<size_t>(size), "%s", list.c_str());
  return list.empty() ? -1 : 0;
}

}  // extern "C"

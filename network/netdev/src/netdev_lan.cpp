// The LAN device: DHCP and static connects, disconnect, and the current LAN entry kept in step
// with the porting layer's messages (cable in and out, address ready or failed), including the
// rule that a short cable loss under DHCP keeps the old address.
//
// Threads: the middleware thread only (page objects and the network manager's pass); no lock.
#include "netdev.h"
#include "netdev_files.h"
#include "netdev_log.h"

#include "configure.h"
#include "sdk_ini.h"
#include "sdk_text.h"
#include "tavrix_porting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultMaxDisconnectMs = 10000;
constexpr int kSystemInfoBootType = 30;

void setText(char *field, size_t size, const char *text) { std::snprintf(field, size, "%s", text); }
#define SET_TEXT(field, text) setText((field), sizeof(field), (text))

int lanIoctl(int op, void *argument) { return netdev_network_ioctl(NETDEV_TYPE_LAN, op, argument); }
int lanIoctlValue(int op, intptr_t value) { return lanIoctl(op, reinterpret_cast<void *>(value)); }

// The general DNS servers handed to the device when they fit.
void handDnsServers() {
  char joined[96];
  if (network_dns_join(joined, sizeof joined)) lanIoctl(NETDEV_OP_SET_DNSSERVER, joined);
}

int configValue(int id, bool *ok) {
  ConfigureApi *api = Configure_getApi();
  int32_t value = 0;
  *ok = api && Configure_getValue(api, id, &value) == 0;
  return value;
}

void writeAddress(NetworkIP &ip, const NetIfconfig &c) {
  network_ipToString(c.address, ip.IPAddress, sizeof ip.IPAddress);
  network_ipToString(c.mask, ip.mask, sizeof ip.mask);
  network_ipToString(c.gateway, ip.gateway, sizeof ip.gateway);
  SET_TEXT(ip.BackUp_IPAddress, "0.0.0.0");
  SET_TEXT(ip.BackUp_mask, "0.0.0.0");
  SET_TEXT(ip.BackUp_gateway, "0.0.0.0");
}

int64_t maxDisconnectMs() {
  const char *value = sdk_ini_getString("max-disconnect-time");
  if (!value || !*value) return kDefaultMaxDisconnectMs;
  char *end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  return end && *end == '\0' && n >= 0 ? n : kDefaultMaxDisconnectMs;
}

void msgConnect(LanSettingsItem &e) {
  if (e.lanStatus != ETHERNET_NETWORK_CONNECTING) e.lanStatus = ETHERNET_PHYSICAL_CONNECTED;
  if (e.autoconnect != 1 || e.lanStatus >= ETHERNET_NETWORK_CONNECTING) return;
  NetworkIP &ip = e.ips[0];
  const int64_t limit = maxDisconnectMs();
  const bool saved = ip.BackUp_IPAddress[0] && std::strcmp(ip.BackUp_IPAddress, "0.0.0.0") != 0;
  if (e.un_DHCPEnable == 0 && saved && e.tm_disconnect != 0 && sdk_time_getMs() - e.tm_disconnect < limit) {
    NETDEV_LOG(7, "[Network][LAN_msg_connect]time is less then %d, so just backup\n", static_cast<int>(limit));
    e.errorNum = 20;
    tavrix_getCurrentURL("LAN_msg_connect");
    SET_TEXT(ip.IPAddress, ip.BackUp_IPAddress);
    SET_TEXT(ip.gateway, ip.BackUp_gateway);
    SET_TEXT(ip.mask, ip.BackUp_mask);
    SET_TEXT(ip.BackUp_IPAddress, "0.0.0.0");
    SET_TEXT(ip.BackUp_gateway, "0.0.0.0");
    SET_TEXT(ip.BackUp_mask, "0.0.0.0");
    e.lanStatus = ETHERNET_NETWORK_CONNECTED;
    return;
  }
  network_lan_connect(&e);
}

void msgDisconnect(LanSettingsItem &e) {
  e.lanStatus = ETHERNET_PHYSICAL_DISCONNECT;
  if (e.un_DHCPEnable != 0) return;  // a static address stays
  NetworkIP &ip = e.ips[0];
  SET_TEXT(ip.BackUp_IPAddress, ip.IPAddress);
  SET_TEXT(ip.BackUp_gateway, ip.gateway);
  SET_TEXT(ip.BackUp_mask, ip.mask);
  SET_TEXT(ip.IPAddress, "0.0.0.0");
  SET_TEXT(ip.gateway, "0.0.0.0");
  SET_TEXT(ip.mask, "0.0.0.0");
  // 0 means "no loss": a loss at the clock's very start still counts.
  const int64_t now = sdk_time_getMs();
  e.tm_disconnect = now > 0 ? now : 1;
}

void msgReady(LanSettingsItem &e) {
  e.errorNum = 0;
  e.lanStatus = ETHERNET_NETWORK_CONNECTED;
  lanIoctl(NETDEV_OP_GET_IFCONFIG, &e.netpara);
  writeAddress(e.ips[0], e.netpara);
}

void msgFailed(LanSettingsItem &e, intptr_t parameter) {
  int code = static_cast<int>(parameter);
  e.lanStatus = ETHERNET_NETWORK_FAIL;
  if (e.un_DHCPEnable != 0) {
    if (code < 0) code = 20;
  } else {
    if (code == 0) code = 10;
    SET_TEXT(e.ips[0].IPAddress, "0.0.0.0");
    SET_TEXT(e.ips[0].gateway, "0.0.0.0");
    SET_TEXT(e.ips[0].mask, "0.0.0.0");
  }
  e.errorNum = code;
}

}  // namespace

extern "C" {

int network_check_netmask(uint32_t mask) {
  if ((mask >> 25) != 0x7F || (mask & 0xFF) != 0) return 21;
  bool seenOne = false;
  for (int bit = 0; bit < 32; ++bit) {
    const bool one = (mask >> bit) & 1;
    if (one) seenOne = true;
    else if (seenOne) return 21;  // a gap in the 1 bits
  }
  return 0;
}

int uvo_lan_init_device(void) {
  LanSettingsItem &e = gLanSettings.item[0];
  bool ok = false;
  if (e.autoconnect == 0) {
    const int value = configValue(51, &ok);
    if (!ok) return -1;
    if (value != 0) {
      e.autoconnect = 1;
      if (value != 1) NETDEV_LOG(7, "[NETWORK]uvo_lan_init_device xml have no autoconnect defined!!!\n");
    }
  }
  if (!e.network_communicateWay[0]) SET_TEXT(e.network_communicateWay, "100M_fullDuplex");
  const char *winIp = sdk_ini_getString("enable-win-ip");
  if (winIp && winIp[0] == 'y') {
    const int dhcp = configValue(50, &ok);
    if (!ok) return -1;
    lanIoctlValue(NETDEV_OP_CONNECT, dhcp == 1 ? NETDEV_LAN_STATIC : NETDEV_LAN_DHCP);
  }
  int32_t mode = 0;
  lanIoctl(NETDEV_OP_GET_NIC_MODE, &mode);
  if (mode != 0 && mode != network_type_checked()) network_set_cardtype(mode);
  network_ip_fillDefaults(&e.ips[0]);
  return 1;
}

int network_lan_connect(LanSettingsItem *entry) {
  if (!entry) return -1;
  char boot[8] = {};
  tavrix_porting_system_get_info(kSystemInfoBootType, boot, sizeof boot);
  entry->lanStatus = ETHERNET_NETWORK_CONNECTING;
  if (std::strncmp(boot, "warm", 4) == 0) {
    sdk_control_post_event(0, UVO_IP_NETWORK_READY, 0);
    return 0;
  }
  return entry->un_DHCPEnable == 0 ? network_lan_connect_dhcp(entry) : network_lan_connect_static(entry);
}

int network_lan_connect_dhcp(LanSettingsItem *entry) {
  if (!entry) return -1;
  entry->errorNum = 10;
  entry->dhcp.IP = &entry->ips[0];
  lanIoctlValue(NETDEV_OP_DISCONNECT, 0);
  int mode = NETDEV_DNS_FROM_SERVER;
  if (entry->dhcp.un_autoGetDNS != 0) {
    handDnsServers();
    mode = NETDEV_DNS_FROM_USER;
  }
  lanIoctlValue(NETDEV_OP_SET_DNS_CONFIG, mode);
  if (entry->dhcp.DHCP_userName[0] && entry->dhcp.DHCP_password[0] && entry->dhcp.flagAuthentication == 1) {
    // Credentials go to the device; the log names them only.
    NETDEV_LOG(7, "[NETWORK] DHCP authentication: user name and password handed to the device\n");
    lanIoctl(NETDEV_OP_SET_USER_NAME, entry->dhcp.DHCP_userName);
    lanIoctl(NETDEV_OP_SET_PWD, entry->dhcp.DHCP_password);
  }
  tavrix_getCurrentURL("network_lan_connect dhcp");
  return lanIoctlValue(NETDEV_OP_CONNECT, NETDEV_LAN_DHCP);
}

int network_lan_connect_static(LanSettingsItem *entry) {
  if (!entry) return -1;
  entry->errorNum = 20;
  NetworkIP &ip = entry->ips[0];
  network_ipFromString(ip.IPAddress, &entry->netpara.address);
  network_ipFromString(ip.mask, &entry->netpara.mask);
  network_ipFromString(ip.gateway, &entry->netpara.gateway);
  if (entry->netpara.address == 0) {
    NETDEV_LOG(7, "[Network]network type is static,but IP is 0.0.0.0.\n");
    entry->lanStatus = ETHERNET_PHYSICAL_CONNECTED;
    return 0;
  }
  bool ok = false;
  if (configValue(2, &ok) == 3 && ok) {
    int code = network_check_netmask(entry->netpara.mask);
    if (code == 0 && (entry->netpara.address & entry->netpara.mask) != (entry->netpara.gateway & entry->netpara.mask))
      code = 22;
    if (code != 0) {
      entry->errorNum = code;
      sdk_control_post_event(0, UVO_IP_NETWORK_FAILED, static_cast<uintptr_t>(code));
      return 0;
    }
  }
  lanIoctlValue(NETDEV_OP_DISCONNECT, 0);
  lanIoctl(NETDEV_OP_SET_IFCONFIG, &entry->netpara);
  handDnsServers();
  lanIoctlValue(NETDEV_OP_SET_DNS_CONFIG, NETDEV_DNS_FROM_USER);
  tavrix_getCurrentURL("network_lan_connect static ip");
  const int rc = lanIoctlValue(NETDEV_OP_CONNECT, NETDEV_LAN_STATIC);
  entry->dhcp.IP = nullptr;
  return rc;
}

int network_lan_disconnect(LanSettingsItem *entry) {
  if (!entry) {
    if (gLanSettings.curIndex < 0) return 0;
    entry = &gLanSettings.item[0];
  }
  if (entry->lanStatus == ETHERNET_PHYSICAL_DISCONNECT) return 0;
  entry->lanStatus = ETHERNET_PHYSICAL_DISCONNECT;
  gLanSettings.curIndex = 0;
  return lanIoctlValue(NETDEV_OP_DISCONNECT, 0) == 0 ? 1 : 0;
}

void network_lan_clean(void) {
  NetworkIP &ip = network_lan_getCurrent()->ips[0];
  SET_TEXT(ip.BackUp_IPAddress, "0.0.0.0");
  SET_TEXT(ip.BackUp_gateway, "0.0.0.0");
  SET_TEXT(ip.BackUp_mask, "0.0.0.0");
}

void network_lan_msg(int code, intptr_t parameter) {
  LanSettingsItem &e = *network_lan_getCurrent();
  switch (code) {
    case UVO_IP_NETWORK_CONNECT: msgConnect(e); break;
    case UVO_IP_NETWORK_DISCONNECT: msgDisconnect(e); break;
    case UVO_IP_NETWORK_READY: msgReady(e); break;
    case UVO_IP_NETWORK_FAILED: msgFailed(e, parameter); break;
    case UVO_IP_NETWORK_CLEAN: network_lan_clean(); break;
    default: break;
  }
}

}  // extern "C"

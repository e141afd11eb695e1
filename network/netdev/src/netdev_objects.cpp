// The functions behind the page objects "ethernet", "DHCP" and "IP": op tables over the first
// LAN settings record, the DNS server list of the general settings, and the DHCP lease texts.
//
// Threads: the middleware (browser) thread, which also runs the network manager's message
// handling; the DNS slots take their own lock, which is never held while calling out.
#include "netdev.h"
#include "netdev_files.h"
#include "netdev_log.h"
#include "netdev_objects.h"

#include "sdk_time.h"
#include "tavrix_porting.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSystemInfoDescription = 11;
constexpr int kSystemInfoMac = 13;
constexpr int64_t kWallClockFloor = 946656000;  // lease times above this are wall-clock times

template <size_t N>
void copyText(char (&field)[N], const char *text, size_t limit = N - 1) {
  std::snprintf(field, limit + 1 < N ? limit + 1 : N, "%s", text ? text : "");
}

LanSettingsItem &firstLan() { return gLanSettings.item[0]; }
int lanIoctl(int op, void *argument) { return netdev_network_ioctl(NETDEV_TYPE_LAN, op, argument); }

uintptr_t shown(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// A system information text (MAC address, description) into a 129-byte output when non-empty.
void systemInfo(int item, char *out) {
  char buffer[129] = {};
  tavrix_porting_system_get_info(item, buffer, 128);
  buffer[128] = '\0';
  if (buffer[0]) std::memcpy(out, buffer, std::strlen(buffer) + 1);
}

// The combined link state of ethernet.LANStatus: the device's link with the record's state.
int lanStatus() {
  int32_t query[2] = {-1, 10};
  lanIoctl(NETDEV_OP_GET_STATUS, query);
  const int record = firstLan().lanStatus;
  if (query[0] == 1) {
    switch (record) {
      case ETHERNET_NETWORK_CONNECTED: return 3;
      case ETHERNET_NETWORK_CONNECTING: return 2;
      case ETHERNET_NETWORK_FAIL: return -1;
      default: return 1;
    }
  }
  if (query[0] == 2 || query[0] == 3) {
    if (record == ETHERNET_PHYSICAL_CONNECTED) return 1;
    if (record == ETHERNET_NETWORK_CONNECTING) return 2;
    return 0;
  }
  NETDEV_LOG(7, "[NETWORK] ETHERNET_PROP_LANStatus, netdev_network_ioctl get invalid result %d\n", query[0]);
  return 0;
}

unsigned packetCount(int op) {
  uint32_t count = 0;
  if (lanIoctl(op, &count) != 0) count = 0;
  return count;
}

// The lease time as local date and time, "%04d-%02d-%02d %02d:%02d:%02d".
void leaseText(uint32_t t, char (&field)[64]) {
  const int64_t wall = network_leaseTimeToWallClock(t);
  const SdkTm *tm = sdk_localtime(&wall);
  if (!tm) return;
  std::snprintf(field, sizeof field, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
}

}  // namespace

extern "C" {

// ---- ethernet -------------------------------------------------------------------------------

int JSEthernetObject_fGetProperty(int op, void *out) {
  NETDEV_LOG(7, "[JSEthernetObject_fGetProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(out));
  if (!out) {
    NETDEV_LOG(7, "[JSEthernetObject_fGetProperty] NULL param. \n");
    return -1;
  }
  LanSettingsItem &lan = firstLan();
  auto *number = static_cast<int32_t *>(out);
  switch (op) {
    case ETHERNET_PROP_MACAddress: systemInfo(kSystemInfoMac, static_cast<char *>(out)); break;
    case ETHERNET_PROP_LANStatus: *number = lanStatus(); break;
    case ETHERNET_PROP_portRateLimit: *number = lan.portRateLimit; break;
    case ETHERNET_PROP_description: systemInfo(kSystemInfoDescription, static_cast<char *>(out)); break;
    case ETHERNET_PROP_enable: *number = lan.un_lanEnable == 0 ? 1 : 0; break;
    case ETHERNET_PROP_DHCPEnable: *number = lan.un_DHCPEnable == 0 ? 1 : 0; break;
    case ETHERNET_PROP_DNSServers: *static_cast<NativeList **>(out) = getDNSServerIist(); break;
    case ETHERNET_PROP_IPs: {
      NativeList *list = native_list_create();
      if (list && !native_list_append(list, &lan.ips[0])) {
        native_list_free(list);
        list = nullptr;
      }
      *static_cast<NativeList **>(out) = list;
      break;
    }
    case ETHERNET_PROP_DHCP: *static_cast<NetworkDhcp **>(out) = &lan.dhcp; break;
    case ETHERNET_PROP_HTTPProxy: *static_cast<NetworkProxy **>(out) = &lan.http_proxy; break;
    case ETHERNET_PROP_HTTPSProxy: *static_cast<NetworkProxy **>(out) = &lan.https_proxy; break;
    case ETHERNET_PROP_FTPProxy: *static_cast<NetworkProxy **>(out) = &lan.ftp_proxy; break;
    case ETHERNET_PROP_sentPackages: *static_cast<uint32_t *>(out) = packetCount(NETDEV_OP_GET_SENT_PACKAGES); break;
    case ETHERNET_PROP_receivedPackages:
      *static_cast<uint32_t *>(out) = packetCount(NETDEV_OP_GET_RECEIVED_PACKAGES);
      break;
    case ETHERNET_PROP_errorNum: *number = lan.errorNum; break;
    case ETHERNET_PROP_communicateWay:
      if (lan.network_communicateWay[0]) copyText(*static_cast<char(*)[32]>(out), lan.network_communicateWay);
      break;
    case ETHERNET_PROP_currentIPVersion:
      lanIoctl(NETDEV_OP_GET_IP_VERSION, &lan.current_ip_version);
      *number = lan.current_ip_version;
      break;
    default: NETDEV_LOG(7, "[NETWORK] JSEthernetObject_fGetProperty todo..\n"); break;
  }
  return 0;
}

int JSEthernetObject_fPutProperty(int op, void *value) {
  NETDEV_LOG(7, "[JSEthernetObject_fPutProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(value));
  if (!value) {
    NETDEV_LOG(7, "[JSEthernetObject_fPutProperty] NULL param. \n");
    return -1;
  }
  LanSettingsItem &lan = firstLan();
  // Read only by the ops whose value is a number (the others pass texts or lists).
  auto number = [value] { return *static_cast<const int32_t *>(value); };
  switch (op) {
    case ETHERNET_PROP_portRateLimit: lan.portRateLimit = number(); break;
    case ETHERNET_PROP_enable:
      lan.un_lanEnable = number() == 0 ? 1 : 0;
      if (lan.un_lanEnable) lanIoctl(NETDEV_OP_DISCONNECT, nullptr);
      break;
    case ETHERNET_PROP_DHCPEnable: {
      const uint8_t wasOff = lan.un_DHCPEnable;
      lan.un_DHCPEnable = number() == 0 ? 1 : 0;
      if (lan.un_DHCPEnable == 0) {
        lan.dhcp.IP = &lan.ips[0];
        lan.dhcp.un_autoGetDNS = 0;
      } else {
        lan.dhcp.IP = nullptr;
      }
      // DHCP stays on over a connected LAN: the pages hear that the address is DHCP's again.
      if (wasOff == 0 && lan.un_DHCPEnable == 0 && lan.lanStatus == ETHERNET_NETWORK_CONNECTED &&
          network_analysis_connect() == 1) {
        netdev_postPageEvent(0, 5504, 0);
        NETDEV_LOG(7, "[APP][JS_API][NETWORK] JSEthernetObject_fPutProperty old_un_DHCPEnable = 0\n");
      }
      break;
    }
    case ETHERNET_PROP_DNSServers: network_setDNSServerList(static_cast<const NativeList *>(value)); break;
    case ETHERNET_PROP_communicateWay: {
      copyText(lan.network_communicateWay, static_cast<const char *>(value));
      int32_t mode = network_nicModeOfName(lan.network_communicateWay);
      lanIoctl(NETDEV_OP_SET_NIC_MODE, &mode);
      break;
    }
    case ETHERNET_PROP_currentIPVersion:
      lan.current_ip_version = number();
      lanIoctl(NETDEV_OP_SET_IP_VERSION, &lan.current_ip_version);
      break;
    default: break;
  }
  return 0;
}

int JSEthernetObject_fInvokeMethod(int op, void *argument) {
  NETDEV_LOG(7, "[JSEthernetObject_fInvokeMethod] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(argument));
  LanSettingsItem &lan = firstLan();
  switch (op) {
    case ETHERNET_METHOD_addIP:
      if (lan.un_DHCPEnable == 0) NETDEV_LOG(7, "[WRANING]can't add ip, DHCP is enable\n");
      break;
    case ETHERNET_METHOD_deleteIP:
    case ETHERNET_METHOD_flushDNS:
    case ETHERNET_METHOD_registerDNS: break;
    case ETHERNET_METHOD_release: lanIoctl(NETDEV_OP_DISCONNECT, nullptr); break;
    case ETHERNET_METHOD_renew: lanIoctl(NETDEV_OP_CONNECT, nullptr); break;
    case ETHERNET_METHOD_submitParameters:
      network_connect(1, 1, &lan);
      LANSettings_save();
      network_saveGeneralSettings();
      break;
    default: NETDEV_LOG(7, "[NETWORK] JSEthernetObject_fInvokeMethod todo..\n"); break;
  }
  return -1;
}

// ---- DHCP -----------------------------------------------------------------------------------

int JSDHCPObject_fGetProperty(NetworkDhcp *record, int op, void *out) {
  NETDEV_LOG(7, "[JSDHCPObject_fGetProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(out));
  if (!record) {
    NETDEV_LOG(7, "[JSDHCPObject_fGetProperty] NULL handle\n");
    record = &firstLan().dhcp;
  }
  if (!out) {
    NETDEV_LOG(7, "[JSDHCPObject_fGetProperty] NULL param. \n");
    return -1;
  }
  auto pointTo = [&](const char *field) {
    if (!field[0]) network_get_dhcp_option(record);
    *static_cast<const char **>(out) = field;
  };
  auto copy32 = [&](const char (&field)[32]) { std::memcpy(out, field, sizeof field); };
  switch (op) {
    case ETHERNET_DHCP_PROP_server: pointTo(record->serverIP); break;
    case ETHERNET_DHCP_PROP_port: copy32(record->port); break;
    case ETHERNET_DHCP_PROP_leaseObtained: pointTo(record->leaseObtained); break;
    case ETHERNET_DHCP_PROP_leaseExpires: pointTo(record->leaseExpires); break;
    case ETHERNET_DHCP_PROP_autoGetDNS: *static_cast<int32_t *>(out) = record->un_autoGetDNS == 0 ? 1 : 0; break;
    case ETHERNET_DHCP_PROP_userName: copy32(record->DHCP_userName); break;
    case ETHERNET_DHCP_PROP_password: copy32(record->DHCP_password); break;
    case ETHERNET_DHCP_PROP_flagAuthentication: *static_cast<int32_t *>(out) = record->flagAuthentication; break;
    case ETHERNET_DHCP_PROP_IP: *static_cast<NetworkIP **>(out) = record->IP; break;
    default: break;
  }
  return 0;
}

int JSDHCPObject_fPutProperty(NetworkDhcp *record, int op, void *value) {
  // The password's value never reaches the log.
  if (op == ETHERNET_DHCP_PROP_password)
    NETDEV_LOG(7, "[JSDHCPObject_fPutProperty] op = %d,arg = password\n", op);
  else
    NETDEV_LOG(7, "[JSDHCPObject_fPutProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(value));
  if (!record) {
    NETDEV_LOG(7, "[JSDHCPObject_fPutProperty] NULL handle\n");
    record = &firstLan().dhcp;
  }
  if (!value) {
    NETDEV_LOG(7, "[JSDHCPObject_fPutProperty] NULL param. \n");
    return -1;
  }
  const char *text = static_cast<const char *>(value);
  auto number = [value] { return *static_cast<const int32_t *>(value); };
  switch (op) {
    case ETHERNET_DHCP_PROP_server: copyText(record->serverIP, text); break;
    case ETHERNET_DHCP_PROP_port: copyText(record->port, text); break;
    case ETHERNET_DHCP_PROP_leaseObtained: copyText(record->leaseObtained, text); break;
    case ETHERNET_DHCP_PROP_leaseExpires: copyText(record->leaseExpires, text); break;
    case ETHERNET_DHCP_PROP_autoGetDNS: record->un_autoGetDNS = number() == 0 ? 1 : 0; break;
    case ETHERNET_DHCP_PROP_userName: copyText(record->DHCP_userName, text); break;
    case ETHERNET_DHCP_PROP_password: copyText(record->DHCP_password, text); break;
    case ETHERNET_DHCP_PROP_flagAuthentication: record->flagAuthentication = number(); break;
    default: break;
  }
  return 0;
}

int64_t network_leaseTimeToWallClock(int64_t t) {
  if (t > kWallClockFloor) return t;
  return sdk_time_getWallClock(nullptr) - sdk_time_getMs() / 1000 + t;
}

int network_get_dhcp_option(NetworkDhcp *record) {
  if (!record) {
    NETDEV_FAILED_RETURN();
    return -1;
  }
  auto logFields = [&](const char *step) {
    NETDEV_LOG(7,
               "[Network] [network_get_dhcp_option]%s dhcp: serverIP='%s', port='%s', leaseObtained='%s', "
               "leaseExpires='%s'\n",
               step, record->serverIP, record->port, record->leaseObtained, record->leaseExpires);
  };
  logFields("-1");
  NetDhcpOption option{};
  app_network_ioctl(NETDEV_OP_GET_DHCP_OPTION, &option);
  network_ipToString(option.serverIP, record->serverIP, sizeof record->serverIP);
  if (option.port) std::snprintf(record->port, sizeof record->port, "%d", option.port);
  if (option.leaseObtained) leaseText(option.leaseObtained, record->leaseObtained);
  if (option.leaseExpires) leaseText(option.leaseExpires, record->leaseExpires);
  logFields("-3");
  return 0;
}

// ---- IP -------------------------------------------------------------------------------------

int JSIPObject_fGetProperty(NetworkIP *record, int op, void *out) {
  NETDEV_LOG(7, "[JSIPObject_fGetProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(out));
  if (!record) {
    NETDEV_LOG(7, "[JSIPObject_fGetProperty] NULL handle\n");
    return -1;
  }
  if (!out) {
    NETDEV_LOG(7, "[JSIPObject_fGetProperty] NULL param. \n");
    return -1;
  }
  auto copy64 = [&](const char (&field)[64]) { std::memcpy(out, field, sizeof field); };
  switch (op) {
    case IP_PROP_address:
    case IP_PROP_IPAddress: copy64(record->IPAddress); break;
    case IP_PROP_mask: copy64(record->mask); break;
    case IP_PROP_gateway: copy64(record->gateway); break;
    case IP_PROP_subnetPrefixLength: *static_cast<int32_t *>(out) = record->subnet_prefix_length; break;
    default: break;
  }
  return 0;
}

int JSIPObject_fPutProperty(NetworkIP *record, int op, void *value) {
  NETDEV_LOG(7, "[JSIPObject_fPutProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(value));
  if (!record) {
    NETDEV_LOG(7, "[JSIPObject_fPutProperty] NULL handle\n");
    return -1;
  }
  const LanSettingsItem *current = network_lan_getCurrent();
  if (record == &current->ips[0] && current->un_DHCPEnable != 1) {
    NETDEV_LOG(7, "[JSIPObject_fPutProperty] lan is dhcp mode, and can't personal change!");
    return -1;
  }
  if (!value) {
    NETDEV_LOG(7, "[JSIPObject_fPutProperty] NULL param. \n");
    return -1;
  }
  char(*field)[64] = nullptr;
  const char *what = "";
  switch (op) {
    case IP_PROP_address:
    case IP_PROP_IPAddress: field = &record->IPAddress, what = "IPAddress"; break;
    case IP_PROP_mask: field = &record->mask, what = "mask"; break;
    case IP_PROP_gateway: field = &record->gateway, what = "gateway"; break;
    case IP_PROP_subnetPrefixLength: record->subnet_prefix_length = *static_cast<const int32_t *>(value); return 0;
    default: return 0;
  }
  const char *text = static_cast<const char *>(value);
  if (!network_ipCheck(text)) {
    NETDEV_LOG(7, "[NETWORK] Input %s error(%s)!\n", what, text);
    return 0;
  }
  // Normalised apart from the record, so that a text cut to the field never lands in it.
  char written[32] = {};
  std::snprintf(written, sizeof written, "%s", text);
  if (network_ipNormalize(written) != 0) {
    NETDEV_LOG(7, "[NETWORK] Input %s error(%s)!\n", what, written);
    return 0;
  }
  copyText(*field, written);
  return 0;
}

const char *NetworkIP_getMember(NetworkIP *record, int kind) {
  if (!record) return nullptr;
  switch (kind) {
    case 0: return record->IPAddress;
    case 1: return record->gateway;
    case 2: return record->mask;
    default: return nullptr;
  }
}

int NetworkIP_getPrefixLength(NetworkIP *record) { return record ? record->subnet_prefix_length : 0; }

namespace {
char *uvoField(NetworkIP *record, int kind) {
  switch (kind) {
    case 0: return record->IPAddress;
    case 1: return record->mask;
    case 2: return record->gateway;
    default: return nullptr;
  }
}
}  // namespace

int JSUVOIP_fGetProperty(NetworkIP *record, int kind, const char **out) {
  char *field = record && out ? uvoField(record, kind) : nullptr;
  if (!field) {
    NETDEV_LOG(7, "[Network][JSUVOIP_fGetProperty] op is nuknow!\n");
    return 0;
  }
  *out = field;
  return 0;
}

int JSUVOIP_fPutProperty(NetworkIP *record, int kind, const char *text) {
  char *field = record && text ? uvoField(record, kind) : nullptr;
  if (!field) {
    NETDEV_LOG(7, "[Network][JSUVOIP_fPutProperty] op is nuknow!\n");
    return 0;
  }
  std::snprintf(field, 64, "%s", text);
  return 0;
}

// ---- DNS servers ----------------------------------------------------------------------------

NativeList *getDNSServerIist(void) {
  NativeList *list = native_list_create();
  if (!list) {
    NETDEV_LOG(7, "[NETWORK][getDNSServerIist]native_list_create failed! why ?\n");
    return nullptr;
  }
  char shownSlots[NETWORK_DNS_COUNT][32];
  network_dns_lock();
  for (auto &slot : gNetworkSettings.DNSServers) network_ip_defaultIfEmpty(slot);
  std::memcpy(shownSlots, gNetworkSettings.DNSServers, sizeof shownSlots);
  network_dns_unlock();
  for (int i = 0; i < NETWORK_DNS_COUNT; ++i) {
    native_list_append(list, gNetworkSettings.DNSServers[i]);
    shownSlots[i][31] = '\0';
    NETDEV_LOG(7, "[NETWORK][getDNSServerIist] get DNSServers[%d] = %s \n", i, shownSlots[i]);
  }
  return list;
}

int network_setDNSServerList(const NativeList *list) {
  if (!list || native_list_is_empty(list)) {
    NETDEV_LOG(7, "[NETWORK][jsethernet_setprop_DNSServers]DNSServers is null! why ?\n");
    return -1;
  }
  char slots[NETWORK_DNS_COUNT][32];
  network_dns_lock();
  const NativeList *node = list;
  for (int i = 0; i < NETWORK_DNS_COUNT && node; ++i, node = node->next) {
    const char *text = static_cast<const char *>(node->data);
    if (!text) continue;
    char slot[32] = {};
    std::snprintf(slot, sizeof slot, "%s", text);
    if (network_ipNormalize(slot) != 0) {
      // A text that is no address keeps the slot's previous server.
      NETDEV_LOG(7, "[NETWORK] Input DNSServers error(%s), DNSServers[%d] kept\n", slot, i);
      continue;
    }
    std::memcpy(gNetworkSettings.DNSServers[i], slot, sizeof slot);
  }
  std::memcpy(slots, gNetworkSettings.DNSServers, sizeof slots);
  network_dns_unlock();
  // The device gets checked addresses and empty slots only.
  for (auto &slot : slots) {
    slot[31] = '\0';
    if (slot[0] && !network_ipCheck(slot)) slot[0] = '\0';
  }
  char joined[96];
  std::snprintf(joined, sizeof joined, "%s|%s|%s", slots[0], slots[1], slots[2]);
  lanIoctl(NETDEV_OP_SET_DNSSERVER, joined);
  NETDEV_LOG(7, "[NETWORK] ethernet.DNSServers set porting is %s\n", joined);
  return 0;
}

}  // extern "C"

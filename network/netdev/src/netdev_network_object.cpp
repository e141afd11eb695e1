// The functions behind the page class "network" (connection type, host, NIC mode, NTP server,
// ping, saving, PPPoE entries) and the op-numbered PPPoE object on the first PPPoE entry.
//
// Threads: the middleware (browser) thread. The ping result is written by the network
// manager's message handling on the same loop.
#include "netdev.h"
#include "netdev_files.h"
#include "netdev_log.h"
#include "netdev_objects.h"

#include "tavrix_porting.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSystemInfoMac = 13;

uintptr_t shown(const void *p) { return reinterpret_cast<uintptr_t>(p); }
int lanIoctl(int op, void *argument) { return netdev_network_ioctl(NETDEV_TYPE_LAN, op, argument); }

template <size_t N>
void copyText(char (&field)[N], const char *text, size_t limit = N - 1) {
  std::snprintf(field, limit + 1 < N ? limit + 1 : N, "%s", text ? text : "");
}

PppoeSettingsItem &firstPppoe() { return gPPPOESettings.item[0]; }

}  // namespace

extern "C" {

int network_pingTargetValid(const char *text) {
  if (!text || !text[0] || text[0] == '-') return 0;
  if (network_ipCheck(text)) return 1;
  const size_t n = std::strlen(text);
  if (n > 63) return 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '-' && c != '.') return 0;
  }
  return 1;
}

// ---- network --------------------------------------------------------------------------------

int JSNetworkObject_fGetProperty(int op, void *out) {
  NETDEV_LOG(7, "[JSNetworkObject_fGetProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(out));
  if (!out) {
    NETDEV_LOG(7, "[JSNetworkObject_fGetProperty] NULL param. \n");
    return -1;
  }
  auto *text = static_cast<char *>(out);
  switch (op) {
    case NETWORK_PROP_communicateWay:
      std::memcpy(text, gNetworkSettings.network_communicateWay, sizeof gNetworkSettings.network_communicateWay);
      text[sizeof gNetworkSettings.network_communicateWay - 1] = '\0';
      break;
    case NETWORK_PROP_host:
      std::memcpy(text, gNetworkSettings.host, sizeof gNetworkSettings.host);
      text[sizeof gNetworkSettings.host - 1] = '\0';
      break;
    case NETWORK_PROP_currConnectionType: {
      const char *name = network_getConnectTypeName();
      if (std::strcmp(name, "dialup") == 0) name = "ppp";
      else if (std::strcmp(name, "lan") == 0) name = "ethernet";
      std::strcpy(text, name);
      NETDEV_LOG(7, "[NETWORK] get: network.currConnectionType = %s\n", text);
      break;
    }
    case NETWORK_PROP_macAddress: {
      char buffer[128] = {};
      tavrix_porting_system_get_info(kSystemInfoMac, buffer, sizeof buffer);
      buffer[sizeof buffer - 1] = '\0';
      std::memcpy(text, buffer, std::strlen(buffer) + 1);
      break;
    }
    case NETWORK_PROP_pingResponse: {
      const int ms = gNetworkSettings.ping_response_state;
      if (ms >= 0)
        std::snprintf(text, 256, "%d %s", ms, "ms");
      else
        std::strcpy(text, "Request time out.");
      break;
    }
    case NETWORK_PROP_IPRecordSize: *static_cast<int32_t *>(out) = static_cast<int32_t>(sizeof(NetworkIP)); break;
    default: NETDEV_LOG(7, "[NETWORK] JSNetworkObject_fGetProperty todo..\n"); break;
  }
  return 0;
}

int JSNetworkObject_fPutProperty(int op, const char *text) {
  NETDEV_LOG(7, "[JSNetworkObject_fPutProperty] op = %d,arg = %s\n", op, text ? text : "(null)");
  switch (op) {
    case NETWORK_PROP_communicateWay: {
      if (!text) {
        NETDEV_LOG(7, "[JSNetworkObject_fPutProperty] NULL param. \n");
        return -1;
      }
      copyText(gNetworkSettings.network_communicateWay, text);
      NETDEV_LOG(7, "[NETWORK] put: network.communicateWay = %s\n", gNetworkSettings.network_communicateWay);
      int32_t mode = network_nicModeOfName(gNetworkSettings.network_communicateWay);
      lanIoctl(NETDEV_OP_SET_NIC_MODE, &mode);
      break;
    }
    case NETWORK_PROP_host: copyText(gNetworkSettings.host, text); break;
    case NETWORK_PROP_currConnectionType: {
      if (!text) {
        NETDEV_LOG(7, "[JSNetworkObject_fPutProperty] NULL param. \n");
        return -1;
      }
      const char *name = std::strcmp(text, "ppp") == 0 ? "dialup" : std::strcmp(text, "ethernet") == 0 ? "lan" : text;
      network_setConnectTypeByName(name);
      NETDEV_LOG(7, "[NETWORK] Put: network.currConnectionType!\n");
      break;
    }
    default: break;
  }
  return 0;
}

int JSNetworkObject_fInvokeMethod(int op, void *first, void *second) {
  NETDEV_LOG(7, "[JSNetworkObject_fInvokeMethod] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(first));
  switch (op) {
    case NETWORK_METHOD_getNTPServer: {
      if (!first) {
        NETDEV_LOG(7, "[JSNetworkObject_fInvokeMethod] NULL param. \n");
        return -1;
      }
      std::snprintf(static_cast<char *>(first), 64, "%s", netdev_getNTPServer());
      NETDEV_LOG(7, "[NETWORK] Call NETWORK_METHOD_getNTPServer!(%s)\n", static_cast<char *>(first));
      return 0;
    }
    case NETWORK_METHOD_setNTPServer: {
      const char *text = static_cast<const char *>(first);
      if (text) {
        netdev_setNTPServer(text);
        copyText(gNetworkSettings.ntpServer, text);
      } else {
        std::memset(gNetworkSettings.ntpServer, 0, sizeof gNetworkSettings.ntpServer);
      }
      NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_setNTPServer() be called! \n");
      return 0;
    }
    case NETWORK_METHOD_addPPPOE: {
      // Only an entry of this module's own PPPoE records is taken, field by field.
      const auto *from = static_cast<const PppoeSettingsItem *>(first);
      const PppoeSettingsItem *own = nullptr;
      for (const auto &entry : gPPPOESettings.item)
        if (from == &entry) own = &entry;
      if (!own) {
        if (first) NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_addPPPOE: not a PPPoE entry, nothing copied\n");
        return 0;
      }
      PppoeSettingsItem &to = firstPppoe();
      if (own == &to) return 0;
      copyText(to.userName, own->userName, sizeof own->userName - 1);
      copyText(to.password, own->password, sizeof own->password - 1);
      to.timeout = own->timeout;
      to.portRateLimit = own->portRateLimit;
      to.ip = own->ip;
      std::memcpy(to.proxies, own->proxies, sizeof to.proxies);
      to.autoconnect = own->autoconnect;
      to.PPPOEEnable = own->PPPOEEnable;
      return 0;
    }
    case NETWORK_METHOD_deletePPPOE: std::memset(&firstPppoe(), 0, sizeof firstPppoe()); return 0;
    case NETWORK_METHOD_save:
      network_saveGeneralSettings();
      LANSettings_save();
      PPPOESettings_save();
      NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_save() be called! \n");
      return 0;
    case NETWORK_METHOD_NTPUpdate:
      netdev_updateNTP();
      NETDEV_LOG(7, "[NETWORK] Call NETWORK_METHOD_NTPUpdate!\n");
      return 0;
    case NETWORK_METHOD_ping: {
      const char *address = static_cast<const char *>(first);
      const char *further = static_cast<const char *>(second);
      const bool haveFurther = further && further[0];
      if (!address || !address[0]) {
        NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_ping parameter error!\n");
      } else if (!haveFurther) {
        if (!network_pingTargetValid(address)) {
          // Neither an address nor a host name: nothing is pinged and the page reads a time-out.
          NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_ping refused target\n");
          network_pingResponse(-1);
        } else {
          lanIoctl(NETDEV_OP_PING, const_cast<char *>(address));
          NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_ping address = %s\n", address);
        }
      }
      return 1;
    }
    case NETWORK_METHOD_cancelPing: {
      network_setTimer(0, 1000);
      const int rc = lanIoctl(NETDEV_OP_CANCEL_PING, nullptr);
      NETDEV_LOG(7, "[NETWORK] NETWORK_METHOD_cancelPing ret = %d\n", rc);
      return rc == 0 ? 1 : 0;
    }
    default: return 0;
  }
}

// ---- PPPoE ----------------------------------------------------------------------------------

int JSPPPOEObject_fGetProperty(int op, void *out) {
  NETDEV_LOG(7, "[JSPPPOEObject_fGetProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(out));
  if (!out) {
    NETDEV_LOG(7, "[JSPPPOEObject_fGetProperty] NULL param. \n");
    return -1;
  }
  PppoeSettingsItem &entry = firstPppoe();
  switch (op) {
    case PPPOE_PROP_status:
      std::snprintf(static_cast<char *>(out), 32, "%s", network_pppoe_status_name(entry.PPPOEStatus));
      break;
    case PPPOE_PROP_timeout: *static_cast<int32_t *>(out) = entry.timeout; break;
    case PPPOE_PROP_portRateLimit: *static_cast<int32_t *>(out) = entry.portRateLimit; break;
    case PPPOE_PROP_userName: std::memcpy(out, entry.userName, sizeof entry.userName); break;
    case PPPOE_PROP_password: std::memcpy(out, entry.password, sizeof entry.password); break;
    case PPPOE_PROP_IP: *static_cast<NetworkIP **>(out) = &entry.ip; break;
    case PPPOE_PROP_DNSServers: {
      NativeList *list = getDNSServerIist();
      if (!list)
        NETDEV_LOG(7, "[NETWORK][jsgetPPPOEDNSServers]native_list_create failed! why ?\n");
      else
        *static_cast<NativeList **>(out) = list;
      break;
    }
    default: NETDEV_LOG(7, "[NETWORK] JSPPPOEObject_fGetProperty todo.. \n"); break;
  }
  return 0;
}

int JSPPPOEObject_fPutProperty(int op, void *value) {
  if (op == PPPOE_PROP_password)
    NETDEV_LOG(7, "[JSPPPOEObject_fPutProperty] op = %d,arg = password\n", op);
  else
    NETDEV_LOG(7, "[JSPPPOEObject_fPutProperty] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(value));
  if (!value) {
    NETDEV_LOG(7, "[JSPPPOEObject_fPutProperty] NULL param. \n");
    return -1;
  }
  PppoeSettingsItem &entry = firstPppoe();
  const char *text = static_cast<const char *>(value);
  switch (op) {
    case PPPOE_PROP_status: entry.PPPOEStatus = network_pppoe_status_from_name(text); break;
    case PPPOE_PROP_timeout: entry.timeout = *static_cast<const int32_t *>(value); break;
    case PPPOE_PROP_portRateLimit: entry.portRateLimit = *static_cast<const int32_t *>(value); break;
    case PPPOE_PROP_userName: copyText(entry.userName, text); break;
    case PPPOE_PROP_password: copyText(entry.password, text); break;
    case PPPOE_PROP_DNSServers: network_setDNSServerList(static_cast<const NativeList *>(value)); break;
    default: break;
  }
  return 0;
}

int JSPPPOEObject_fInvokeMethod(int op, void *argument) {
  NETDEV_LOG(7, "[JSPPPOEObject_fInvokeMethod] op = %d,arg = 0x%" PRIxPTR "\n", op, shown(argument));
  switch (op) {
    case PPPOE_METHOD_connect:
      network_connect(4, 1, &firstPppoe());
      PPPOESettings_save();
      network_saveGeneralSettings();
      break;
    case PPPOE_METHOD_disconnect: network_disconnect(4, &firstPppoe()); break;
    default: break;
  }
  return 0;
}

}  // extern "C"

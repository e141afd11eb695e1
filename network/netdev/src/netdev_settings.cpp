// The network settings records, their defaults and resets, the change tests against the backup
// copies, and the status name tables. Middleware thread only: no lock (the records are shared
// in place with the page objects and the device message handlers on that thread).
#include "netdev_settings.h"

#include "netdev_log.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>

NetworkSettings gNetworkSettings;
LanSettings gLanSettings;
PppoeSettings gPPPOESettings;
DialupSettings gDialupSettings;

namespace {

LanSettings gLanBackup;
NetworkSettings gNetworkBackup;

constexpr const char *kZeroAddress = "0.0.0.0";

template <size_t N>
void setText(char (&field)[N], const char *text) {
  std::snprintf(field, N, "%s", text);
}

// One step of a change test: the first difference found is logged and ends the test.
class ChangeTest {
 public:
  bool changed() const { return changed_; }

  template <size_t N>
  void text(const char *name, const char (&a)[N], const char (&b)[N]) {
    if (changed_ || std::strncmp(a, b, N) == 0) return;
    changed_ = true;
    NETDEV_LOG(7, "item1->%s = %.*s,item2->%s = %.*s\n", name, static_cast<int>(N), a, name, static_cast<int>(N), b);
  }
  // A password: its name only, never its value.
  template <size_t N>
  void secret(const char *name, const char (&a)[N], const char (&b)[N]) {
    if (changed_ || std::strncmp(a, b, N) == 0) return;
    changed_ = true;
    NETDEV_LOG(7, "item1->%s and item2->%s differ\n", name, name);
  }
  void number(const char *name, long long a, long long b) {
    if (changed_ || a == b) return;
    changed_ = true;
    NETDEV_LOG(7, "item1->%s = %lld,item2->%s = %lld\n", name, a, name, b);
  }

 private:
  bool changed_ = false;
};

// The first byte of a flag kept in a 32-bit word, as it lies in memory.
uint8_t firstByte(int32_t value) {
  uint8_t b;
  std::memcpy(&b, &value, 1);
  return b;
}

void compareLanProxy(ChangeTest &t, const char *which, const NetworkProxy &a, const NetworkProxy &b) {
  char name[64];
  auto field = [&](const char *f) {
    std::snprintf(name, sizeof name, "%s->%s", which, f);
    return name;
  };
  t.text(field("userName"), a.userName, b.userName);
  t.secret(field("password"), a.password, b.password);
  t.number(field("un_proxyEnable"), firstByte(a.un_proxyEnable), firstByte(b.un_proxyEnable));
  t.text(field("serverIP"), a.serverIP, b.serverIP);
  t.number(field("port"), a.port, b.port);
  t.text(field("unusedProxyURLs"), a.unusedProxyURLs, b.unusedProxyURLs);
}

void compareGeneralProxy(ChangeTest &t, int index, const NetworkProxy &a, const NetworkProxy &b) {
  char name[64];
  auto field = [&](const char *f) {
    std::snprintf(name, sizeof name, "proxies[%d].%s", index, f);
    return name;
  };
  t.number(field("un_proxyEnable"), firstByte(a.un_proxyEnable), firstByte(b.un_proxyEnable));
  t.secret(field("password"), a.password, b.password);
  t.number(field("port"), a.port, b.port);
  t.text(field("serverIP"), a.serverIP, b.serverIP);
  t.number(field("type"), a.type, b.type);
  t.text(field("unusedProxyURLs"), a.unusedProxyURLs, b.unusedProxyURLs);
  t.text(field("userName"), a.userName, b.userName);
}

constexpr const char *kPppoeStatusNames[] = {"disconnect", "connected", "dialing", "connection dropped"};
constexpr const char *kDialupStatusNames[] = {
    "disconnect",    "idle",         "connected",           "dialing",    "PPP Handshaking", "disconnecting",
    "no dialtone",   "no modem connection", "line busy",    "connection dropped", "PPP failed", "delay error",
};

template <size_t N>
const char *nameOf(const char *const (&table)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : "";
}

template <size_t N>
int indexOf(const char *const (&table)[N], const char *name) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i < N; ++i)
    if (strcasecmp(table[i], name) == 0) return static_cast<int>(i);
  return 0;
}

}  // namespace

extern "C" {

int LANSettings_toDefault(void) {
  NETDEV_LOG(7, "[NETWORK] call LANSettings_toDefault()!!!\n");
  std::memset(&gLanSettings, 0, sizeof gLanSettings);
  LanSettingsItem &lan = gLanSettings.item[0];
  NetworkIP &ip = lan.ips[0];
  for (auto *text : {&ip.IPAddress, &ip.mask, &ip.gateway, &ip.BackUp_IPAddress, &ip.BackUp_mask, &ip.BackUp_gateway})
    setText(*text, kZeroAddress);
  for (auto &dns : lan.DNSServers) setText(dns, kZeroAddress);
  lan.portRateLimit = 0;
  return 1;
}

void LANSettings_reset(void) { LANSettings_toDefault(); }

int PPPOESettings_reset(void) {
  std::memset(&gPPPOESettings, 0, sizeof gPPPOESettings);
  return 1;
}

int PPPSettings_reset(void) {
  std::memset(&gDialupSettings, 0, sizeof gDialupSettings);
  return 1;
}

int networkSettings_reset(void) {
  std::memset(&gNetworkSettings, 0, sizeof gNetworkSettings);
  return 1;
}

int LANSettings_isModified(void) {
  ChangeTest t;
  t.number("curIndex", gLanSettings.curIndex, gLanBackup.curIndex);
  const LanSettingsItem &a = gLanSettings.item[0];
  const LanSettingsItem &b = gLanBackup.item[0];
  t.number("dhcp->un_autoGetDNS", a.dhcp.un_autoGetDNS, b.dhcp.un_autoGetDNS);
  t.text("dhcp->leaseExpires", a.dhcp.leaseExpires, b.dhcp.leaseExpires);
  t.text("dhcp->leaseObtained", a.dhcp.leaseObtained, b.dhcp.leaseObtained);
  t.text("dhcp->port", a.dhcp.port, b.dhcp.port);
  t.text("dhcp->serverIP", a.dhcp.serverIP, b.dhcp.serverIP);
  t.text("dhcp->DHCP_userName", a.dhcp.DHCP_userName, b.dhcp.DHCP_userName);
  t.secret("dhcp->DHCP_password", a.dhcp.DHCP_password, b.dhcp.DHCP_password);
  t.number("un_DHCPEnable", a.un_DHCPEnable, b.un_DHCPEnable);
  compareLanProxy(t, "http_proxy", a.http_proxy, b.http_proxy);
  compareLanProxy(t, "https_proxy", a.https_proxy, b.https_proxy);
  compareLanProxy(t, "ftp_proxy", a.ftp_proxy, b.ftp_proxy);
  t.text("DNSServers[0]", a.DNSServers[0], b.DNSServers[0]);
  t.text("DNSServers[1]", a.DNSServers[1], b.DNSServers[1]);
  t.text("DNSServers[2]", a.DNSServers[2], b.DNSServers[2]);
  t.number("un_lanEnable", a.un_lanEnable, b.un_lanEnable);
  if (!t.changed()) {
    if (a.un_DHCPEnable != 0) {
      t.text("ips[0].gateway", a.ips[0].gateway, b.ips[0].gateway);
      t.text("ips[0].IPAddress", a.ips[0].IPAddress, b.ips[0].IPAddress);
      t.text("ips[0].mask", a.ips[0].mask, b.ips[0].mask);
      t.number("ips[0].subnet_prefix_length", a.ips[0].subnet_prefix_length, b.ips[0].subnet_prefix_length);
    } else {
      NETDEV_LOG(7, "[Network] DHCP mode, don't check ip changed...\n");
    }
  }
  t.text("network_communicateWay", a.network_communicateWay, b.network_communicateWay);
  t.number("portRateLimit", a.portRateLimit, b.portRateLimit);
  t.number("current_ip_version", a.current_ip_version, b.current_ip_version);
  if (t.changed()) return 1;
  NETDEV_LOG(7, "[Network] LANSettings_isModified return 0,nothing is changed...\n");
  return 0;
}

int networkSettings_isModified(void) {
  ChangeTest t;
  const NetworkSettings &a = gNetworkSettings;
  const NetworkSettings &b = gNetworkBackup;
  t.number("conType", a.conType, b.conType);
  t.number("storedFlag", firstByte(a.storedFlag), firstByte(b.storedFlag));
  for (int i = 0; i < NETWORK_PROXY_COUNT; ++i) compareGeneralProxy(t, i, a.proxies[i], b.proxies[i]);
  t.text("host", a.host, b.host);
  t.text("network_communicateWay", a.network_communicateWay, b.network_communicateWay);
  t.text("DNSServers[0]", a.DNSServers[0], b.DNSServers[0]);
  t.text("DNSServers[1]", a.DNSServers[1], b.DNSServers[1]);
  t.text("DNSServers[2]", a.DNSServers[2], b.DNSServers[2]);
  return t.changed() ? 1 : 0;
}

void LANSettings_refreshBackup(void) { gLanBackup = gLanSettings; }
void networkSettings_refreshBackup(void) { gNetworkBackup = gNetworkSettings; }

int network_lan_get_status(void) { return gLanSettings.item[0].lanStatus; }
int network_lan_is_dhcp(void) { return gLanSettings.item[0].un_DHCPEnable; }

uint32_t network_lan_getSetting(int index) { return network_lan_is_dhcp_enabled(index); }

uint32_t network_lan_is_dhcp_enabled(int index) {
  const NetIfconfig &n = gLanSettings.item[0].netpara;
  switch (index) {
    case 0: return n.address;
    case 1: return n.mask;
    case 2: return n.gateway;
    default: return 0;
  }
}

PppoeSettingsItem *network_pppoe_getRecord(int index) {
  if (index < 0 || static_cast<size_t>(index) >= std::size(gPPPOESettings.item)) return nullptr;
  return &gPPPOESettings.item[index];
}

int network_pppoe_get_status(void) {
  switch (gPPPOESettings.item[0].PPPOEStatus) {
    case PPPOE_STATUS_CONNECTED: return ETHERNET_NETWORK_CONNECTED;
    case PPPOE_STATUS_CONNECTING: return ETHERNET_NETWORK_CONNECTING;
    default: return ETHERNET_PHYSICAL_DISCONNECT;  // idle, refused and anything else
  }
}

const char *network_pppoe_status_name(int index) { return nameOf(kPppoeStatusNames, index); }
int network_pppoe_status_from_name(const char *name) { return indexOf(kPppoeStatusNames, name); }
const char *network_dialup_status_name(int index) { return nameOf(kDialupStatusNames, index); }
int network_dialup_status_from_name(const char *name) { return indexOf(kDialupStatusNames, name); }

}  // extern "C"

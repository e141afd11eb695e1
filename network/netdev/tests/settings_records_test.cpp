// The settings records: the LAN defaults, what the change tests count as a change, the PPPoE
// status on the LAN scale, and the status names.
#include "netdev_test_env.h"

#include <string>

namespace {

using netdevtest::NetdevTest;
using netdevtest::setText;
using Log = netdevtest::Log;

class SettingsRecords : public NetdevTest {};

TEST_F(SettingsRecords, LanDefaultsAreZeroAddressesAndDhcp) {
  gLanSettings.item[0].autoconnect = 1;
  gLanSettings.item[0].lanStatus = 5;
  gLanSettings.item[0].portRateLimit = 9;
  gLanSettings.curIndex = 3;
  EXPECT_EQ(LANSettings_toDefault(), 1);
  const LanSettingsItem &e = gLanSettings.item[0];
  const NetworkIP &ip = e.ips[0];
  for (const char *text : {ip.IPAddress, ip.mask, ip.gateway, ip.BackUp_IPAddress, ip.BackUp_mask, ip.BackUp_gateway,
                           e.DNSServers[0], e.DNSServers[1], e.DNSServers[2]})
    EXPECT_STREQ(text, "0.0.0.0");
  EXPECT_EQ(e.un_DHCPEnable, 0);
  EXPECT_EQ(e.autoconnect, 0);
  EXPECT_EQ(e.lanStatus, 0);
  EXPECT_EQ(e.portRateLimit, 0);
  EXPECT_EQ(gLanSettings.curIndex, 0);
  EXPECT_NE(Log::all().find("[NETWORK] call LANSettings_toDefault()!!!\n"), std::string::npos);

  gPPPOESettings.item[0].timeout = 5;
  gDialupSettings.item[0].number1 = 5;
  gNetworkSettings.conType = 2;
  EXPECT_EQ(PPPOESettings_reset(), 1);
  EXPECT_EQ(PPPSettings_reset(), 1);
  EXPECT_EQ(networkSettings_reset(), 1);
  EXPECT_EQ(gPPPOESettings.item[0].timeout, 0);
  EXPECT_EQ(gDialupSettings.item[0].number1, 0);
  EXPECT_EQ(gNetworkSettings.conType, 0);
}

TEST_F(SettingsRecords, TheLanChangeTestCountsTheSavedFieldsOnly) {
  struct Case {
    const char *what;
    bool staticAddress;
    void (*change)(LanSettingsItem &);
    int modified;
  } cases[] = {
      {"nothing", false, [](LanSettingsItem &) {}, 0},
      {"autoconnect alone", false, [](LanSettingsItem &e) { e.autoconnect = 1; }, 0},
      {"link state, error, cable loss", false,
       [](LanSettingsItem &e) {
         e.lanStatus = 5;
         e.errorNum = 20;
         e.tm_disconnect = 77;
       },
       0},
      {"a DHCP address in DHCP mode", false, [](LanSettingsItem &e) { setText(e.ips[0].IPAddress, "10.0.0.7"); }, 0},
      {"a new address in static mode", true, [](LanSettingsItem &e) { setText(e.ips[0].IPAddress, "10.0.0.7"); }, 1},
      {"DHCP switched off", false, [](LanSettingsItem &e) { e.un_DHCPEnable = 1; }, 1},
      {"a DNS server", false, [](LanSettingsItem &e) { setText(e.DNSServers[2], "8.8.8.8"); }, 1},
      {"a proxy port", false, [](LanSettingsItem &e) { e.https_proxy.port = 8080; }, 1},
      {"the second byte of un_proxyEnable", false, [](LanSettingsItem &e) { e.ftp_proxy.un_proxyEnable = 0x100; }, 0},
      {"the NIC mode", true, [](LanSettingsItem &e) { setText(e.network_communicateWay, "10M_halfDuplex"); }, 1},
      {"the IP version", false, [](LanSettingsItem &e) { e.current_ip_version = 1; }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LANSettings_toDefault();
    gLanSettings.item[0].un_DHCPEnable = c.staticAddress ? 1 : 0;
    LANSettings_refreshBackup();
    c.change(gLanSettings.item[0]);
    EXPECT_EQ(LANSettings_isModified(), c.modified);
  }
  LANSettings_refreshBackup();
  gLanSettings.curIndex = 1;
  EXPECT_EQ(LANSettings_isModified(), 1) << "a new current index";
}

TEST_F(SettingsRecords, TheFirstDifferenceIsLoggedAndAPasswordByNameOnly) {
  LANSettings_toDefault();
  LANSettings_refreshBackup();
  setText(gLanSettings.item[0].dhcp.port, "68");
  setText(gLanSettings.item[0].dhcp.DHCP_password, "s3cret-lan");
  Log::clear();
  EXPECT_EQ(LANSettings_isModified(), 1);
  EXPECT_NE(Log::all().find("item1->dhcp->port = 68,item2->dhcp->port = \n"), std::string::npos) << Log::all();
  EXPECT_EQ(Log::all().find("DHCP_password"), std::string::npos) << "only the first difference is logged";

  setText(gLanSettings.item[0].dhcp.port, "");
  Log::clear();
  EXPECT_EQ(LANSettings_isModified(), 1);
  EXPECT_NE(Log::all().find("dhcp->DHCP_password"), std::string::npos) << Log::all();
  EXPECT_EQ(Log::all().find("s3cret-lan"), std::string::npos);

  LANSettings_refreshBackup();
  Log::clear();
  EXPECT_EQ(LANSettings_isModified(), 0);
  EXPECT_NE(Log::all().find("[Network] DHCP mode, don't check ip changed...\n"), std::string::npos);
  EXPECT_NE(Log::all().find("[Network] LANSettings_isModified return 0,nothing is changed...\n"), std::string::npos);

  networkSettings_refreshBackup();
  setText(gNetworkSettings.proxies[1].password, "s3cret-proxy");
  Log::clear();
  EXPECT_EQ(networkSettings_isModified(), 1);
  EXPECT_EQ(Log::all().find("s3cret-proxy"), std::string::npos);
  networkSettings_refreshBackup();
  gNetworkSettings.ping_response_state = 12;  // not a saved field
  gNetworkSettings.storedFlag = 0x100;        // only its first byte counts
  EXPECT_EQ(networkSettings_isModified(), 0);
  setText(gNetworkSettings.host, "stb");
  EXPECT_EQ(networkSettings_isModified(), 1);
}

TEST_F(SettingsRecords, RecordAccessAndStatusNames) {
  for (auto [status, lan] : {std::pair{0, 1}, {1, 5}, {2, 4}, {3, 1}, {-7, 1}, {99, 1}}) {
    gPPPOESettings.item[0].PPPOEStatus = status;
    EXPECT_EQ(network_pppoe_get_status(), lan) << status;
  }
  EXPECT_EQ(network_pppoe_getRecord(0), &gPPPOESettings.item[0]);
  EXPECT_EQ(network_pppoe_getRecord(1), nullptr);
  EXPECT_EQ(network_pppoe_getRecord(-1), nullptr);

  gLanSettings.item[0].netpara = NetIfconfig{0x0A000001, 0xFFFFFF00, 0x0A0000FE};
  gLanSettings.item[0].un_DHCPEnable = 1;
  gLanSettings.item[0].lanStatus = ETHERNET_NETWORK_CONNECTED;
  EXPECT_EQ(network_lan_is_dhcp_enabled(0), 0x0A000001u);
  EXPECT_EQ(network_lan_is_dhcp_enabled(1), 0xFFFFFF00u);
  EXPECT_EQ(network_lan_is_dhcp_enabled(2), 0x0A0000FEu);
  EXPECT_EQ(network_lan_is_dhcp_enabled(3), 0u);
  EXPECT_EQ(network_lan_is_dhcp(), 1);
  EXPECT_EQ(network_lan_get_status(), 5);

  EXPECT_STREQ(network_pppoe_status_name(3), "connection dropped");
  EXPECT_STREQ(network_pppoe_status_name(4), "");
  EXPECT_EQ(network_pppoe_status_from_name("DIALING"), 2);
  EXPECT_EQ(network_pppoe_status_from_name("no such state"), 0);
  EXPECT_EQ(network_pppoe_status_from_name(nullptr), 0);
  EXPECT_STREQ(network_dialup_status_name(11), "delay error");
  EXPECT_EQ(network_dialup_status_from_name("ppp handshaking"), 4);
  EXPECT_EQ(network_dialup_status_from_name("Line Busy"), 8);
  EXPECT_EQ(network_dialup_status_from_name("busy"), 0);
}

}  // namespace

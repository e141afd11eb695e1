// The functions behind the page objects "DHCP", "IP", "proxy" and "network" and the PPPoE
// object: lease times and the DHCP texts, DHCP and IP writes and what they refuse, the proxy
// bypass rule and records with their hand-off to control's browser options, the connection
// type, host and NIC mode, the saved files, the NTP server handed to the unified-time module,
// and the PPPoE ops, connect and disconnect.
#include "netdev.h"
#include "netdev_objects.h"
#include "network_objects_fixture.h"
#include "sdk_time.h"
#include "unitime.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace network_objects {

// ---- DHCP -----------------------------------------------------------------------------------

TEST_F(NetworkObjects, LeaseTimesAreUptimeUnlessAlreadyWallClock) {
  // The number 946656000, used as the lower bound for the clock below, splits the two meanings: a
  // value past it comes back unchanged, and a small one such as 3600 counts as seconds of uptime.
  EXPECT_EQ(network_leaseTimeToWallClock(946656001), 946656001);
  EXPECT_EQ(network_leaseTimeToWallClock(2000000000), 2000000000);
  // Wall clock minus uptime is the wall time at which uptime was 0, so an uptime of 3600 has to
  // come out as that moment plus 3600. The offset is taken on both sides of the call because
  // either clock may tick in between.
  const int64_t before = sdk_time_getWallClock(nullptr) - sdk_time_getMs() / 1000;
  const int64_t shown = network_leaseTimeToWallClock(3600);
  const int64_t after = sdk_time_getWallClock(nullptr) - sdk_time_getMs() / 1000;
  EXPECT_GT(before, 946656000) << "the unified-time clock is a wall clock";
  // Each clock read is cut to whole seconds at a slightly different moment, so the offset can
  // differ by one from the one used inside the call. Taking the smaller and larger offset and one
  // more second keeps the test from failing on a tick.
  EXPECT_GE(shown, std::min(before, after) + 3600 - 1);
  EXPECT_LE(shown, std::max(before, after) + 3600 + 1);
}

// Reading an empty field makes the getter ask the device and store the answer in the record. The
// test reads once before a connect, when there is nothing to give, and once after it.
TEST_F(NetworkObjects, DhcpTextsComeFromTheDevicesOptionWhenEmpty) {
  NetworkDhcp &dhcp = lan().dhcp;
  // Before a DHCP connect the device gives zeros: the server reads 0.0.0.0, the rest stays empty.
  const char *text = nullptr;
  // For the server and the lease times the out argument is the address of a text pointer. The
  // getter points it at the record's own field, so the caller owns nothing and sees later changes
  // to that field.
  EXPECT_EQ(JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_server, &text), 0);
  EXPECT_EQ(text, dhcp.serverIP);
  EXPECT_STREQ(text, "0.0.0.0");
  EXPECT_STREQ(dhcp.leaseObtained, "");
  // Connected by DHCP on the simulator: the lease starts at the connect's uptime.
  dhcp.serverIP[0] = '\0';
  const int64_t wallAtConnect = network_leaseTimeToWallClock(sdk_time_getMs() / 1000);
  // The 2 travels as the value of the pointer itself. It is not the address of anything and must
  // not be dereferenced.
  ASSERT_EQ(netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_CONNECT, reinterpret_cast<void *>(2)), 0);
  // Only leaseObtained is read here, yet the server is checked right after it without a read of
  // its own: by the end of this call both fields are filled.
  EXPECT_EQ(JSDHCPObject_fGetProperty(nullptr, ETHERNET_DHCP_PROP_leaseObtained, &text), 0)
      << "a null handle stands for the first LAN record's DHCP record";
  EXPECT_EQ(text, dhcp.leaseObtained);
  EXPECT_STREQ(dhcp.serverIP, "10.9.8.1") << "the server defaults to the lease's gateway";
  char port[32] = {};
  // The port is copied into the caller's buffer, while the server and lease times hand back a
  // pointer. The kind of out argument therefore depends on the property, and mixing them up would
  // write text over a pointer or a pointer into text.
  EXPECT_EQ(JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_port, port), 0);
  EXPECT_STREQ(port, "67");
  // Builds the expected text in the same local time zone as the module. tm_year counts from 1900
  // and tm_mon from 0, so 126, 11 and 18 print as 2026-12-18.
  auto localText = [](int64_t t) {
    const SdkTm *tm = sdk_localtime(&t);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_hour, tm->tm_min, tm->tm_sec);
    return std::string(out);
  };
  // The lease start may fall into the second before or after the noted one, since uptime and wall
  // clock do not tick together. One of three neighbouring seconds has to match exactly.
  const std::vector<std::string> obtained = {localText(wallAtConnect - 1), localText(wallAtConnect),
                                             localText(wallAtConnect + 1)};
  EXPECT_NE(std::find(obtained.begin(), obtained.end(), dhcp.leaseObtained), obtained.end()) << dhcp.leaseObtained;
  // The simulator's lease lasts 3600 seconds, so the end is the noted time plus an hour, with the
  // same second of tolerance on either side.
  const std::vector<std::string> expires = {localText(wallAtConnect + 3599), localText(wallAtConnect + 3600),
                                            localText(wallAtConnect + 3601)};
  EXPECT_NE(std::find(expires.begin(), expires.end(), dhcp.leaseExpires), expires.end()) << dhcp.leaseExpires;
  // A field with a text is not asked again.
  OpRecorder::taken();
  // The recorder was emptied just before this read, its old ops thrown away. An empty list
  // afterwards shows that this read sent no op to the device.
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_leaseExpires, &text);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  EXPECT_EQ(JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_server, nullptr), -1);
}

TEST_F(NetworkObjects, DhcpWritesAreStoredAndTheIpComesThroughTheLink) {
  Log::install();
  NetworkDhcp &dhcp = lan().dhcp;
  int32_t zero = 0, one = 1;
  // The field holds the opposite of the property: writing 0 stores 1 in un_autoGetDNS, and the
  // read turns it back into 0. Code that touches the field directly has to invert the value
  // itself.
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_autoGetDNS, &zero), 0);
  EXPECT_EQ(dhcp.un_autoGetDNS, 1);
  // Starts at -1, a value the getter has no reason to give, so the 0 below must have been written
  // by the read.
  int32_t value = -1;
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_autoGetDNS, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_flagAuthentication, &one), 0);
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_flagAuthentication, &value);
  EXPECT_EQ(value, 1);
  // This name has 42 characters. The record keeps the first 31, up to and including "than", and
  // uses the last byte of its field for the terminator.
  char user[] = "a-user-name-that-is-longer-than-thirty-one";
  char secret[] = "s3cret-word";
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_userName, user), 0);
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_password, secret), 0);
  EXPECT_EQ(std::string(dhcp.DHCP_userName), std::string(user).substr(0, 31));
  char out[32];
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_password, out);
  EXPECT_STREQ(out, "s3cret-word");
  EXPECT_EQ(Log::all().find("s3cret"), std::string::npos) << "a password is logged by name only";
  // A write to the read-only IP is ignored but still returns 0, so the result does not tell a
  // caller that nothing was stored. A null value gives -1 instead.
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_IP, &one), 0) << "read only";
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_port, nullptr), -1);
  // IP through the link DHCPEnable sets.
  putInt(ETHERNET_PROP_DHCPEnable, 1);
  // While DHCP is enabled the record links to the first IP record of the LAN entry, and the getter
  // hands out that address, not a copy. Disabling DHCP takes the link away.
  NetworkIP *ip = nullptr;
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_IP, &ip);
  EXPECT_EQ(ip, &lan().ips[0]);
  putInt(ETHERNET_PROP_DHCPEnable, 0);
  // ip still holds the address from the earlier read, so null here shows that the getter writes
  // null when there is no link. Callers must check the pointer before using it.
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_IP, &ip);
  EXPECT_EQ(ip, nullptr);
}

// ---- IP -------------------------------------------------------------------------------------

TEST_F(NetworkObjects, IpWritesAreCheckedAndRefusedOnTheLansOwnRecordUnderDhcp) {
  // A record that does not belong to the LAN entry. It gets the same writes as ips[0] to show that
  // the refusal depends on which record is written, not on its contents.
  NetworkIP constructed{};
  NetworkIP &own = lan().ips[0];
  // The setter takes a writable pointer, so the literal is copied first. The copy dies when the
  // lambda returns, which means the module has to store the characters and not the pointer.
  auto put = [](NetworkIP *record, int op, const char *text) {
    std::string copy = text;
    return JSIPObject_fPutProperty(record, op, copy.data());
  };
  // The flag is inverted: 0 means DHCP is on. In that state a write to the LAN's own record
  // returns -1 and leaves the old mask, while the separate record takes the same text. Setting the
  // flag to 1 further down opens the own record.
  lan().un_DHCPEnable = 0;
  setText(own.mask, "255.0.0.0");
  EXPECT_EQ(put(&own, IP_PROP_mask, "255.255.255.0"), -1);
  EXPECT_STREQ(own.mask, "255.0.0.0");
  EXPECT_EQ(put(&constructed, IP_PROP_mask, "255.255.255.0"), 0);
  EXPECT_STREQ(constructed.mask, "255.255.255.0");
  lan().un_DHCPEnable = 1;
  struct Case {
    int op;
    const char *text;
    const char *stored;
  };
  setText(own.IPAddress, "10.0.0.1");
  for (const Case &c : {Case{IP_PROP_address, "1.2.3", "10.0.0.1"}, Case{IP_PROP_IPAddress, "01.02.03.04", "1.2.3.4"},
                        Case{IP_PROP_address, "256.1.1.1", "1.2.3.4"}, Case{IP_PROP_address, "12.34.567", "1.2.3.4"},
                        Case{IP_PROP_address, "fe80::1", "fe80::1"}}) {
    // A malformed address also returns 0, unlike the refusal under DHCP, which returns -1. Only
    // reading the field back shows whether the text was taken.
    EXPECT_EQ(put(&own, c.op, c.text), 0) << c.text;
    char out[64] = {};
    EXPECT_EQ(JSIPObject_fGetProperty(&own, IP_PROP_address, out), 0);
    EXPECT_STREQ(out, c.stored) << c.text;
  }
  EXPECT_EQ(put(&own, IP_PROP_gateway, "192.168.001.254"), 0);
  // In this numbering 1 is the gateway and 2 the mask. A number without a field, such as 3, gives
  // null.
  EXPECT_STREQ(NetworkIP_getMember(&own, 1), "192.168.1.254");
  EXPECT_STREQ(NetworkIP_getMember(&own, 2), own.mask);
  EXPECT_EQ(NetworkIP_getMember(&own, 3), nullptr);
  int32_t prefix = 64;
  EXPECT_EQ(JSIPObject_fPutProperty(&own, IP_PROP_subnetPrefixLength, &prefix), 0);
  EXPECT_EQ(NetworkIP_getPrefixLength(&own), 64);
  EXPECT_EQ(NetworkIP_getPrefixLength(nullptr), 0);
  // Bad arguments.
  EXPECT_EQ(put(nullptr, IP_PROP_mask, "1.2.3.4"), -1);
  EXPECT_EQ(JSIPObject_fPutProperty(&own, IP_PROP_mask, nullptr), -1);
  // An unknown property number is passed over with 0, while a null record or a null value gives
  // -1.
  EXPECT_EQ(put(&own, 9, "1.2.3.4"), 0);
  char out[64];
  EXPECT_EQ(JSIPObject_fGetProperty(nullptr, IP_PROP_mask, out), -1);
  EXPECT_EQ(JSIPObject_fGetProperty(&own, IP_PROP_mask, nullptr), -1);
  // The kind-numbered pair: mask and gateway in the other order.
  const char *text = nullptr;
  // Here 2 is the gateway and 1 the mask, the reverse of NetworkIP_getMember. Numbers from one
  // family must not be passed to the other, since both are valid there and would silently reach
  // the wrong field.
  EXPECT_EQ(JSUVOIP_fPutProperty(&constructed, 2, "10.1.1.1"), 0);
  EXPECT_STREQ(constructed.gateway, "10.1.1.1");
  EXPECT_EQ(JSUVOIP_fGetProperty(&constructed, 1, &text), 0);
  EXPECT_EQ(text, constructed.mask);
  // Cleared because it still points at the mask from the read before. Kind 3 then returns 0 and
  // leaves the caller with null.
  text = nullptr;
  EXPECT_EQ(JSUVOIP_fGetProperty(&constructed, 3, &text), 0);
  EXPECT_EQ(text, nullptr);
  // A null record is passed over with 0 in this pair, where JSIPObject_fPutProperty gives -1.
  EXPECT_EQ(JSUVOIP_fPutProperty(nullptr, 0, "1.1.1.1"), 0);
}

// ---- proxy ----------------------------------------------------------------------------------

TEST_F(NetworkObjects, TheBypassRuleMatchesWhenTheStoredUrlBeginsWithTheRequest) {
  setText(lan().http_proxy.unusedProxyURLs, "http://example.com/x");
  setText(lan().https_proxy.unusedProxyURLs, "https://secure.example/");
  // Neither LAN nor PPPoE up: every URL uses the proxy.
  lan().lanStatus = 0;
  // This URL equals the stored one, so the 1 comes from the missing connection alone. The same URL
  // gives 0 as soon as the LAN is connected.
  EXPECT_EQ(network_proxy_isNeeded("http://example.com/x"), 1);
  lan().lanStatus = ETHERNET_NETWORK_CONNECTED;
  struct Case {
    const char *url;
    int needed;
  };
  for (const Case &c : {Case{"http://example.com/x", 0}, Case{"http://example.com", 0}, Case{"http://example.com/", 0},
                        Case{"http://example.com\\", 0}, Case{"http://ex", 0}, Case{"http://example.com/x/y", 1},
                        Case{"http://example.com/y", 1}, Case{"http://other.org/", 1},
                        Case{"https://secure.example", 0}, Case{"https://secure.example/page", 1},
                        Case{"ftp://example.com/x", 1}, Case{"file:///x", 1}, Case{"HTTP://example.com/x", 1},
                        Case{nullptr, 1}})
    EXPECT_EQ(network_proxy_isNeeded(c.url), c.needed) << (c.url ? c.url : "null");
  // Over PPPoE the current PPPoE entry's records decide.
  lan().lanStatus = 0;
  gPPPOESettings.item[0].PPPOEStatus = PPPOE_STATUS_CONNECTED;
  // The LAN's list still holds this URL, but with PPPoE up the PPPoE entry's own list counts, and
  // it has no such entry yet.
  EXPECT_EQ(network_proxy_isNeeded("http://example.com/x"), 1);
  setText(gPPPOESettings.item[0].proxies[0].unusedProxyURLs, "http://pppoe.example/");
  EXPECT_EQ(network_proxy_isNeeded("http://pppoe.example"), 0);
  EXPECT_EQ(network_proxy_getUnusedURL(4, 0), nullptr);
}

TEST_F(NetworkObjects, ProxyRecordsReadAndWriteByKind) {
  NetworkProxy &p = lan().http_proxy;
  // The value is untyped and its real type follows the kind: text for 0, 1 and 5, a pointer to
  // int32_t for 6, and a native list for 4.
  auto set = [&](int kind, const char *text) { return NetworkProxy_setProperty(&p, kind, text); };
  // Fits the kinds stored as numbers: 1 for the port, 5 for the type and 6 for the switch. Kind 0
  // returns text and kind 4 a list, which this cast would misread.
  auto getInt = [&](int kind) { return *static_cast<int32_t *>(NetworkProxy_getProperty(&p, kind)); };
  set(5, "HTTPS");
  EXPECT_EQ(getInt(5), NETWORK_PROXY_HTTPS);
  set(5, "ftp");
  EXPECT_EQ(getInt(5), NETWORK_PROXY_NONE) << "the type is matched in exact case";
  set(5, "FTP");
  int32_t on = 1, off = 0;
  // Switch and type are separate: turning the proxy on and off again leaves the type at FTP.
  NetworkProxy_setProperty(&p, 6, &on);
  EXPECT_EQ(getInt(6), 1);
  EXPECT_EQ(getInt(5), NETWORK_PROXY_FTP);
  NetworkProxy_setProperty(&p, 6, &off);
  EXPECT_EQ(getInt(6), 0);
  EXPECT_EQ(getInt(5), NETWORK_PROXY_FTP);
  // The whole text must be a port number, otherwise 0 is stored. 80x is not read as 80, and 70000
  // is above 65535. A bad text thus replaces the port from the case before it.
  for (auto [text, port] : {std::pair{"8080", 8080}, std::pair{"abc", 0}, std::pair{"80x", 0},
                            std::pair{"-1", 0}, std::pair{"70000", 0}, std::pair{"", 0}}) {
    set(1, text);
    EXPECT_EQ(getInt(1), port) << text;
  }
  set(0, "proxy.example.with.a.very.long.name");
  // The kept part has 31 characters, which with the terminator fills a field of 32 bytes.
  EXPECT_STREQ(static_cast<char *>(NetworkProxy_getProperty(&p, 0)), "proxy.example.with.a.very.long.")
      << "cut to the field less one byte";
  // The bypass list: an empty array keeps the slot, two entries keep only the first.
  set(4, nullptr);
  setText(p.unusedProxyURLs, "http://kept/");
  TextList none({});
  // An empty list does not clear the slot, so a caller cannot remove the stored URL this way.
  NetworkProxy_setProperty(&p, 4, none.head);
  EXPECT_STREQ(p.unusedProxyURLs, "http://kept/");
  TextList two({"http://first/", "http://second/"});
  NetworkProxy_setProperty(&p, 4, two.head);
  // The record has room for one URL. It is still handed back as a list, so a reader walks a list
  // of one.
  EXPECT_EQ(textsOf(static_cast<NativeList *>(NetworkProxy_getProperty(&p, 4))),
            std::vector<std::string>{"http://first/"});
  // Bad arguments.
  EXPECT_EQ(NetworkProxy_getProperty(nullptr, 0), nullptr);
  EXPECT_EQ(NetworkProxy_getProperty(&p, 7), nullptr);
  // Bad arguments also return 0 here. The check of serverIP below shows that the null text did not
  // clear the stored server.
  EXPECT_EQ(NetworkProxy_setProperty(nullptr, 0, "x"), 0);
  EXPECT_EQ(set(0, nullptr), 0);
  EXPECT_STREQ(p.serverIP, "proxy.example.with.a.very.long.");
}

TEST_F(NetworkObjects, ProxyOpsWorkOnTheFirstLanRecordAndEnablingAppliesIt) {
  Log::install();
  char server[] = "127.0.0.1", port[] = "3128", secret[] = "pr0xy-secret";
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_server, server), 0);
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_port, port), 0);
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_password, secret), 0);
  EXPECT_EQ(lan().http_proxy.port, 3128);
  int32_t on = 1, off = 0;
  // The switch comes last because enabling hands over the server and port stored by then. The
  // single option counted next also shows that the earlier writes handed over nothing.
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  // Stops the test when nothing was handed over, because the next line reads the first element.
  ASSERT_EQ(Control::options.size(), 1u);
  EXPECT_EQ(Control::options[0], (std::pair<std::string, std::string>{"proxy-info", "http://127.0.0.1:3128"}));
  // Disabling hands nothing over: the browser keeps its setting.
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_enable, &off), 0);
  EXPECT_EQ(Control::options.size(), 1u);
  int32_t enabled = -1;
  JSHTTPObject_fGetProperty(PROXY_PROP_enable, &enabled);
  EXPECT_EQ(enabled, 0);
  // The port is held as a number, 3128, but this family writes and reads it as text, so the caller
  // supplies a character buffer.
  char text[NETWORK_PROXY_URL_SLOT] = {};
  JSHTTPObject_fGetProperty(PROXY_PROP_port, text);
  EXPECT_STREQ(text, "3128");
  // The fourth family works on the FTP record and never applies.
  EXPECT_EQ(JSPROXYObject_fPutProperty(PROXY_PROP_server, server), 0);
  EXPECT_STREQ(lan().ftp_proxy.serverIP, "127.0.0.1");
  EXPECT_EQ(JSPROXYObject_fPutProperty(PROXY_PROP_port, port), 0);
  EXPECT_EQ(JSPROXYObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  EXPECT_EQ(Control::options.size(), 1u);
  // The record is the one just filled through JSPROXYObject, now enabled through the FTP object.
  // This time the setting is handed over, so it is the object used, not the record, that decides.
  EXPECT_EQ(JSFTPObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  EXPECT_EQ(Control::options.size(), 2u);
  // The bypass slot: the caller's first slot, copied when not empty.
  char slot[NETWORK_PROXY_URL_SLOT] = "http://local.example/";
  // This family takes the bypass URL as plain characters in a slot of NETWORK_PROXY_URL_SLOT
  // bytes, not as the native list that NetworkProxy_setProperty expects for kind 4.
  EXPECT_EQ(JSHTTPSObject_fPutProperty(PROXY_PROP_unusedProxyURLs, slot), 0);
  char back[NETWORK_PROXY_URL_SLOT] = "unchanged";
  JSHTTPSObject_fGetProperty(PROXY_PROP_unusedProxyURLs, back);
  EXPECT_STREQ(back, "http://local.example/");
  // Bad arguments.
  EXPECT_EQ(JSHTTPSObject_fGetProperty(PROXY_PROP_server, nullptr), -1);
  EXPECT_EQ(JSFTPObject_fPutProperty(PROXY_PROP_server, nullptr), -1);
  EXPECT_EQ(JSHTTPObject_fGetProperty(9, text), 0);
  EXPECT_NE(Log::all().find("[JSHTTPSObject_fGetProperty] NULL param. \n"), std::string::npos);
  EXPECT_EQ(Log::all().find("pr0xy-secret"), std::string::npos);
  // Applying a null record logs a warning and returns, so callers may pass a missing record.
  network_proxy_apply(nullptr);
  EXPECT_NE(Log::all().find("[Network][warning]network proxy == NULL!\n"), std::string::npos);
}

// ---- network and PPPoE objects --------------------------------------------------------------

TEST_F(NetworkObjects, ConnectionTypeHostAndNicModeOfTheNetworkObject) {
  struct Case {
    const char *written;
    int stored;
    const char *read;
  };
  // The starting type matters because unknown names keep the current one. After pppoe has stored
  // 4, both 3g and null leave the 4 in place. An empty text is not unknown: it stores 0 and reads
  // back empty.
  gNetworkSettings.conType = 1;
  for (const Case &c : {Case{"ppp", 2, "ppp"}, Case{"pppoe", 4, "pppoe"}, Case{"3g", 4, "pppoe"},
                        Case{"null", 4, "pppoe"}, Case{"ethernet", 1, "ethernet"}, Case{"LAN", 1, "ethernet"},
                        Case{"", 0, ""}}) {
    EXPECT_EQ(JSNetworkObject_fPutProperty(NETWORK_PROP_currConnectionType, c.written), 0);
    EXPECT_EQ(gNetworkSettings.conType, c.stored) << c.written;
    char out[64] = {};
    EXPECT_EQ(JSNetworkObject_fGetProperty(NETWORK_PROP_currConnectionType, out), 0);
    EXPECT_STREQ(out, c.read) << c.written;
  }
  const std::string longHost(300, 'h');
  JSNetworkObject_fPutProperty(NETWORK_PROP_host, longHost.c_str());
  // The host field keeps 255 characters and a terminator, so a caller's buffer needs 256 bytes to
  // take the longest host.
  char host[256];
  JSNetworkObject_fGetProperty(NETWORK_PROP_host, host);
  EXPECT_EQ(std::string(host), longHost.substr(0, 255));
  // A null host clears the field, while a null connection type below is refused with -1.
  JSNetworkObject_fPutProperty(NETWORK_PROP_host, nullptr);
  EXPECT_STREQ(gNetworkSettings.host, "");
  EXPECT_EQ(JSNetworkObject_fPutProperty(NETWORK_PROP_communicateWay, "10M_halfDuplex"), 0);
  // The mode goes to the device at once, as number 2 for this text, and network_type_checked gives
  // the same number back. It does not wait for a save.
  EXPECT_EQ(device().nicMode, 2);
  EXPECT_EQ(network_type_checked(), 2);
  int32_t size = 0;
  EXPECT_EQ(JSNetworkObject_fGetProperty(NETWORK_PROP_IPRecordSize, &size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof(NetworkIP)));
  // Nothing of it is saved until "save".
  EXPECT_FALSE(fs::exists(fileOf(NETWORK_FILE_GENERAL)));
  EXPECT_EQ(JSNetworkObject_fGetProperty(NETWORK_PROP_host, nullptr), -1);
  EXPECT_EQ(JSNetworkObject_fPutProperty(NETWORK_PROP_currConnectionType, nullptr), -1);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(99, nullptr, nullptr), 0);
}

TEST_F(NetworkObjects, SaveWritesAllThreeFilesAndDeleteClearsTheFirstPppoeEntry) {
  setText(gNetworkSettings.host, "saved-host");
  setText(gPPPOESettings.item[0].userName, "dsl-user");
  // A value other than 0, so that the check after the delete can tell a cleared field from one
  // that was never set.
  gPPPOESettings.item[0].timeout = 30;
  lan().portRateLimit = 9;
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_save, nullptr, nullptr), 0);
  // The files are read by the separate reader, not by the module's own restore, so a mistake
  // shared by save and restore would still show.
  EXPECT_EQ(oracleRead("general", fileOf(NETWORK_FILE_GENERAL))["host"], "saved-host");
  EXPECT_EQ(oracleRead("lan", fileOf(NETWORK_FILE_LAN))["portRateLimit"], 9);
  EXPECT_EQ(oracleRead("pppoe", fileOf(NETWORK_FILE_PPPOE))["userName"], "dsl-user");
  // addPPPOE takes no outside pointer: anything but one of the module's entries changes nothing.
  PppoeSettingsItem outside{};
  setText(outside.userName, "intruder");
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_addPPPOE, &outside, nullptr), 0);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_addPPPOE, nullptr, nullptr), 0);
  EXPECT_STREQ(gPPPOESettings.item[0].userName, "dsl-user");
  // Delete takes no entry: it works on the first one, clearing its texts and numbers in memory.
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_deletePPPOE, nullptr, nullptr), 0);
  EXPECT_STREQ(gPPPOESettings.item[0].userName, "");
  EXPECT_EQ(gPPPOESettings.item[0].timeout, 0);
}

TEST_F(NetworkObjects, NtpServerIsHandedToTheUnifiedTimeModule) {
  // The log levels are raised before anything else, because the line logged by the time module is
  // what proves the hand-off further down.
  loadConfig("debug-netdev-level = 7\ndebug-unitetime-level = 7\n");
  Log::install();
  char buffer[64];
  // Filled with x so that an empty result can only come from the getter writing a terminator.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_getNTPServer, buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "") << "the time module runs no SNTP exchange and holds no server";
  char server[] = "127.0.0.1";
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_setNTPServer, server, nullptr), 0);
  EXPECT_STREQ(gNetworkSettings.ntpServer, "127.0.0.1");
  EXPECT_NE(Log::all().find("ntp_set_utc_server_ip, IP is (127.0.0.1)"), std::string::npos)
      << "the text reached the time module";
  // Null clears the stored server and returns 0. For the getter null is an error, as it has
  // nowhere to write.
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_setNTPServer, nullptr, nullptr), 0);
  EXPECT_STREQ(gNetworkSettings.ntpServer, "");
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_NTPUpdate, nullptr, nullptr), 0);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_getNTPServer, nullptr, nullptr), -1);
  // Without the time module the hand-offs do nothing.
  Dazuvuriv_finalize();
  // NetDevice is started again after the time module has gone, so the calls below run with one
  // module up and the other absent. The getter then gives an empty text, not null.
  NetDevice_finalize();
  NetDevice_initialize();
  EXPECT_STREQ(netdev_getNTPServer(), "");
  EXPECT_EQ(netdev_setNTPServer("127.0.0.1"), 0);
  EXPECT_EQ(netdev_updateNTP(), 0);
}

TEST_F(NetworkObjects, PppoeObjectOpsOnTheFirstEntry) {
  Log::install();
  PppoeSettingsItem &entry = gPPPOESettings.item[0];
  char status[] = "connected", user[] = "dsl-user", secret[] = "dsl-s3cret";
  int32_t timeout = 45;
  // The page writes and reads the status as text while the entry holds a number. A refused
  // connection reads as "connection dropped", so the texts do not follow the constants' names.
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_status, status), 0);
  EXPECT_EQ(entry.PPPOEStatus, PPPOE_STATUS_CONNECTED);
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_timeout, &timeout), 0);
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_userName, user), 0);
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_password, secret), 0);
  char out[32] = {};
  JSPPPOEObject_fGetProperty(PPPOE_PROP_status, out);
  EXPECT_STREQ(out, "connected");
  entry.PPPOEStatus = PPPOE_STATUS_REFUSED;
  JSPPPOEObject_fGetProperty(PPPOE_PROP_status, out);
  EXPECT_STREQ(out, "connection dropped");
  int32_t value = 0;
  JSPPPOEObject_fGetProperty(PPPOE_PROP_timeout, &value);
  EXPECT_EQ(value, 45);
  JSPPPOEObject_fGetProperty(PPPOE_PROP_password, out);
  EXPECT_STREQ(out, "dsl-s3cret");
  NetworkIP *ip = nullptr;
  JSPPPOEObject_fGetProperty(PPPOE_PROP_IP, &ip);
  EXPECT_EQ(ip, &entry.ip);
  TextList dns({"6.6.6.6"});
  // DNS servers written through the PPPoE object are not kept in the entry. They go to the general
  // settings and on to the device, whose list separates them with a bar.
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_DNSServers, dns.head), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "6.6.6.6");
  // rfind with position 0 can match only at the start, so this checks that the new server comes
  // first in the list.
  EXPECT_EQ(std::string(device().dnsServers).rfind("6.6.6.6|", 0), 0u);
  EXPECT_EQ(JSPPPOEObject_fGetProperty(PPPOE_PROP_status, nullptr), -1);
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_timeout, nullptr), -1);
  std::strcpy(out, "kept");
  // An unknown property is logged and returns 0 without touching the buffer, so a caller that
  // trusts the 0 would read its own old contents.
  EXPECT_EQ(JSPPPOEObject_fGetProperty(7, out), 0);
  EXPECT_STREQ(out, "kept");
  EXPECT_NE(Log::all().find("[NETWORK] JSPPPOEObject_fGetProperty todo.. \n"), std::string::npos);
  EXPECT_EQ(Log::all().find("dsl-s3cret"), std::string::npos);
}

TEST_F(NetworkObjects, PppoeConnectSavesAndDisconnectGoesThroughTheAccessServer) {
  PppoeSettingsItem &entry = gPPPOESettings.item[0];
  setText(entry.userName, "dsl-user");
  setText(entry.password, "dsl-pass");
  EXPECT_EQ(JSPPPOEObject_fInvokeMethod(PPPOE_METHOD_connect, nullptr), 0);
  // Connect returns before the link is up. The entry says connecting, the settings are already in
  // the file, and the link has to be polled for.
  EXPECT_EQ(entry.PPPOEStatus, PPPOE_STATUS_CONNECTING);
  EXPECT_EQ(oracleRead("pppoe", fileOf(NETWORK_FILE_PPPOE))["userName"], "dsl-user");
  // The simulated access server dials and the link comes up.
  auto linkUp = [] {
    // The link state starts at -1 so that an ioctl that fills nothing in does not count as up. A
    // failing ioctl counts as down as well.
    int32_t link[2] = {-1, 10};
    return netdev_network_ioctl(NETDEV_TYPE_PPPOE, NETDEV_OP_GET_STATUS, link) == 0 && link[0] == 1;
  };
  ASSERT_TRUE(waitFor(linkUp));
  EXPECT_EQ(JSPPPOEObject_fInvokeMethod(PPPOE_METHOD_disconnect, nullptr), 0);
  EXPECT_EQ(entry.PPPOEStatus, PPPOE_STATUS_IDLE);
  // Checked once, without waiting: the link has to be down by the time disconnect returns.
  EXPECT_FALSE(linkUp()) << "the access server's link is gone";
}

}  // namespace network_objects

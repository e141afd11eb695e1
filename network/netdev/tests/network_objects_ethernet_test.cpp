// The address texts of the network page objects and the functions behind the page object
// "ethernet": the LAN's status, record and counters, writes that reach the simulator's device,
// the DNS servers, and the methods that release, renew and submit the parameters.
#include "netdev.h"
#include "netdev_objects.h"
#include "network_objects_fixture.h"
#include "wbx_network.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace network_objects {

// ---- address texts --------------------------------------------------------------------------

TEST(AddressTexts, OnlyFourDecimalPartsOfAtMost255AreAnAddress) {
  struct Case {
    const char *text;
    const char *normal;  // null: refused
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"01.02.03.04", "1.2.3.4"},
      {"010.001.000.001", "10.1.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"000.000.000.000", "0.0.0.0"},
      {"256.1.1.1", nullptr},
      {"1.2.3.256", nullptr},
      {"12.34.567", nullptr},
      {"12.34.56.7.8", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.", nullptr},
      {".1.2.3", nullptr},
      {"1..2.3", nullptr},
      {"0001.2.3.4", nullptr},
      {"+1.2.3.4", nullptr},
      {"-1.2.3.4", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1.2.3.4\n", nullptr},
      {"1.2.3.a", nullptr},
      {"0x1.2.3.4", nullptr},
      {"", nullptr},
      {"::1", "::1"},
      {"fe80::1:2", "fe80::1:2"},
      {"1:2", nullptr},
      {":::", nullptr},
      {"1.2.3.4:80", nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(network_ipCheck(c.text), c.normal ? 1 : 0) << c.text;
    // Normalizing rewrites the text in place, so it gets a writable copy and the table's literal
    // stays usable for the comparison.
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(network_ipNormalize(text), c.normal ? 0 : -1) << c.text;
    EXPECT_STREQ(text, c.normal ? c.normal : c.text) << "a refused text is left as it was";
    // The starting value is neither zero nor an expected address, so the zero expected for a
    // refused text must really have been written.
    uint32_t value = 0xDEADBEEF;
    // An IPv6 text passes the check and the normalizing but has no 32-bit value, so "::1" expects
    // 1 from network_ipCheck and -1 from network_ipFromString.
    const bool v4 = c.normal && !std::strchr(c.text, ':');
    EXPECT_EQ(network_ipFromString(c.text, &value), v4 ? 0 : -1) << c.text;
    // The system's own parser as the oracle, on the canonical form only (it refuses leading zeros).
    in_addr oracle{};
    if (v4) {
      ASSERT_EQ(inet_pton(AF_INET, c.normal, &oracle), 1) << c.normal;
      EXPECT_EQ(value, ntohl(oracle.s_addr)) << c.text;
    } else {
      EXPECT_EQ(value, 0u) << c.text;
    }
  }
  EXPECT_EQ(network_ipCheck(nullptr), 0);
  EXPECT_EQ(network_ipNormalize(nullptr), -1);
}

TEST(AddressTexts, NumbersBecomeTextsOnlyInBuffersOfFifteenBytesOrMore) {
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(network_ipToString(0x0A000001u, buffer, 14), -1);
  EXPECT_EQ(buffer[0], 'x') << "nothing is written into a short buffer";
  EXPECT_EQ(network_ipToString(0x0A000001u, nullptr, 32), -1);
  // The longest address has 15 characters, so 16 bytes hold it together with its terminator.
  EXPECT_EQ(network_ipToString(0xFFFFFFFFu, buffer, 16), 0);
  EXPECT_STREQ(buffer, "255.255.255.255");
  EXPECT_EQ(network_ipToString(0xC0A80001u, buffer, 0x100 + 32), 0) << "only the size's low byte counts";
  EXPECT_STREQ(buffer, "192.168.0.1");
  // 0x100 + 14 is 270, but its low byte is 14, so the call is refused like the first one.
  EXPECT_EQ(network_ipToString(1, buffer, 0x100 + 14), -1);
}

// ---- ethernet -------------------------------------------------------------------------------

TEST_F(NetworkObjects, LanStatusCombinesTheDevicesLinkWithTheRecordsState) {
  struct Case {
    int link;  // 1 up, 0 down, -1 no device answers
    int record;
    int expected;
  };
  // With the link up, record states 5, 4 and 3 read as 3, 2 and -1, and the others as 1. With the
  // link down, only states 2 and 4 still show, as 1 and 2; the rest read 0. Without a device the
  // answer is 0 whatever the record says.
  const Case cases[] = {{1, 5, 3},  {1, 4, 2},  {1, 3, -1}, {1, 2, 1},  {1, 1, 1}, {1, 0, 1},
                        {0, 2, 1},  {0, 4, 2},  {0, 5, 0},  {0, 3, 0},  {0, 1, 0}, {-1, 5, 0},
                        {-1, 2, 0}};
  for (const Case &c : cases) {
    // This override is not undone inside the loop, so the rows with link -1 have to stay last: a
    // later row would still find no device. The fixture's TearDown resets the porting operations.
    if (c.link < 0)
      TAVRIX_PORTING_SET(network_get_device_num, +[] { return 0; });
    else
      WbxNetwork_setLanLink(c.link);
    lan().lanStatus = c.record;
    // 0x5A is none of the expected states, so a getter that returned 0 without writing a status
    // would fail the next check.
    int32_t status = 0x5A;
    EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_LANStatus, &status), 0);
    EXPECT_EQ(status, c.expected) << "link " << c.link << " record " << c.record;
  }
}

TEST_F(NetworkObjects, EthernetReadsTheRecordAndTheDevice) {
  // The log capture has to be in place before the calls whose messages are searched for at the end
  // of the test.
  Log::install();
  lan().portRateLimit = 100;
  lan().errorNum = 7;
  // The two un_ fields hold the opposite of the property: un_lanEnable 1 reads as enable 0, and
  // un_DHCPEnable 0 reads as DHCPEnable 1.
  lan().un_lanEnable = 1;
  lan().un_DHCPEnable = 0;
  EXPECT_EQ(getInt(ETHERNET_PROP_portRateLimit), 100);
  EXPECT_EQ(getInt(ETHERNET_PROP_errorNum), 7);
  EXPECT_EQ(getInt(ETHERNET_PROP_enable), 0);
  EXPECT_EQ(getInt(ETHERNET_PROP_DHCPEnable), 1);
  // Records come out as pointers into the LAN record.
  void *record = nullptr;
  const std::pair<int, void *> records[] = {{ETHERNET_PROP_DHCP, &lan().dhcp},
                                            {ETHERNET_PROP_HTTPProxy, &lan().http_proxy},
                                            {ETHERNET_PROP_HTTPSProxy, &lan().https_proxy},
                                            {ETHERNET_PROP_FTPProxy, &lan().ftp_proxy}};
  for (auto &[op, expected] : records) {
    EXPECT_EQ(JSEthernetObject_fGetProperty(op, &record), 0);
    // Comparing addresses, not contents, shows that the caller gets the live record: what is
    // written through the pointer changes gLanSettings.
    EXPECT_EQ(record, expected) << op;
  }
  NativeList *ips = nullptr;
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_IPs, &ips), 0);
  ASSERT_NE(ips, nullptr);
  // The list has a single node whose data points at the first address entry of the record. The
  // caller frees the list, while the entry belongs to the global settings.
  EXPECT_EQ(ips->data, &lan().ips[0]);
  EXPECT_EQ(ips->next, nullptr);
  native_list_free(ips);
  // The MAC address and description come from the system information, copied when present.
  TAVRIX_PORTING_SET(system_get_info, +[](int item, char *buffer, int length) {
    // Only item 13, the MAC address, gets a text here. The others succeed with an empty one, which
    // lets the description read below show that an empty answer leaves the caller's buffer alone.
    std::snprintf(buffer, static_cast<size_t>(length), "%s", item == 13 ? "00:11:22:33:44:55" : "");
    return 0;
  });
  char text[129];
  std::strcpy(text, "kept");
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_MACAddress, text), 0);
  EXPECT_STREQ(text, "00:11:22:33:44:55");
  std::strcpy(text, "kept");
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_description, text), 0);
  EXPECT_STREQ(text, "kept");
  // The NIC mode name is copied only when there is one.
  char way[32] = "unchanged";
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_communicateWay, way), 0);
  EXPECT_STREQ(way, "unchanged");
  // Bad arguments: a null output is refused, an op outside the table changes nothing.
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_portRateLimit, nullptr), -1);
  // getInt starts from 0x5A5A and itself expects a return of 0, so an op outside the table counts
  // as a success that writes nothing. 0 and 18 are both such ops.
  EXPECT_EQ(getInt(0), 0x5A5A);
  EXPECT_EQ(getInt(18), 0x5A5A);
  EXPECT_NE(Log::all().find("[JSEthernetObject_fGetProperty] NULL param. \n"), std::string::npos);
  EXPECT_NE(Log::all().find("[NETWORK] JSEthernetObject_fGetProperty todo..\n"), std::string::npos);
}

TEST_F(NetworkObjects, CountersComeFromTheSimulatedInterface) {
  // The simulator counts the packets of the host's default-route interface; without one the
  // device gives none and the counters read 0.
  int32_t first = 0, last = 0;
  // This first sample is taken straight from the device, and its success decides which branch
  // below applies on this host.
  const bool counted = tavrix_porting_network_ioctl(0, NETDEV_OP_GET_SENT_PACKAGES, &first) == 0;
  // Starting from all ones proves that a 0 was written when the device gives no count.
  uint32_t sent = 0xFFFFFFFF, received = 0xFFFFFFFF;
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_sentPackages, &sent), 0);
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_receivedPackages, &received), 0);
  if (counted) {
    // Host traffic can move the counter between calls, so the property is not compared for
    // equality. It must lie between a sample taken before it and one taken after it.
    ASSERT_EQ(tavrix_porting_network_ioctl(0, NETDEV_OP_GET_SENT_PACKAGES, &last), 0);
    EXPECT_GE(sent, static_cast<uint32_t>(first));
    EXPECT_LE(sent, static_cast<uint32_t>(last));
    EXPECT_GT(received, 0u);
  } else {
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(received, 0u);
  }
}

TEST_F(NetworkObjects, WritesThatTakeEffectAtOnceReachTheDevice) {
  // enable 0 disconnects at once; enable 1 only stores the flag.
  EXPECT_EQ(putInt(ETHERNET_PROP_enable, 0), 0);
  // The flag is stored inverted: enable 0 gives un_lanEnable 1.
  EXPECT_EQ(lan().un_lanEnable, 1);
  // taken() also empties the recorder, so each of these checks sees only the ops sent since the
  // one before.
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{NETDEV_OP_DISCONNECT});
  EXPECT_EQ(putInt(ETHERNET_PROP_enable, 1), 0);
  EXPECT_EQ(lan().un_lanEnable, 0);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  // The NIC mode, compared without regard to case; unknown names send mode 0.
  for (auto [name, mode] : {std::pair{"100m_FULLDUPLEX", 5}, std::pair{"adapting", 1}, std::pair{"gigabit", 0}}) {
    char text[64];
    // The put function takes a pointer to writable data, so the name is copied out of its literal
    // first.
    std::snprintf(text, sizeof text, "%s", name);
    EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_communicateWay, text), 0);
    EXPECT_EQ(device().nicMode, mode) << name;
    char way[32] = {};
    JSEthernetObject_fGetProperty(ETHERNET_PROP_communicateWay, way);
    // The name reads back exactly as it was written, in its own letter case, even "gigabit", for
    // which the device got mode 0.
    EXPECT_STREQ(way, name);
  }
  // One op 13 for each of the three names; reading the name back in between sends nothing to the
  // device.
  EXPECT_EQ(OpRecorder::taken(), (std::vector<int>{13, 13, 13}));
  // The IP version goes to the device (68) and is read back from it (69).
  EXPECT_EQ(putInt(ETHERNET_PROP_currentIPVersion, 1), 0);
  EXPECT_EQ(device().ipVersion, 1);
  // Clearing the record's own copy leaves the device as the only source of the 1 that is read
  // next.
  lan().current_ip_version = 0;
  EXPECT_EQ(getInt(ETHERNET_PROP_currentIPVersion), 1);
  EXPECT_EQ(OpRecorder::taken(), (std::vector<int>{68, 69}));
  // Stored only: the port rate limit and DHCP.
  EXPECT_EQ(putInt(ETHERNET_PROP_portRateLimit, 55), 0);
  EXPECT_EQ(lan().portRateLimit, 55);
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 1), 0);
  EXPECT_EQ(lan().un_DHCPEnable, 0);
  // Switching DHCP on points dhcp.IP at the first address entry, and switching it off sets the
  // pointer back to null. Neither write sends an op.
  EXPECT_EQ(lan().dhcp.IP, &lan().ips[0]);
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 0), 0);
  EXPECT_EQ(lan().dhcp.IP, nullptr);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  // A null value is refused with -1, as a null output is on the reading side.
  EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_enable, nullptr), -1);
}

TEST_F(NetworkObjects, DhcpKeptOnOverAConnectedLanTellsThePages) {
  // The event needs both conditions: DHCP already on, stored as un_DHCPEnable 0, and a connected
  // LAN. Writing 1 then changes no setting but still posts page event 5504 with a second value of
  // 0.
  lan().un_DHCPEnable = 0;
  lan().lanStatus = ETHERNET_NETWORK_CONNECTED;
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 1), 0);
  ASSERT_EQ(Control::events.size(), 1u);
  EXPECT_EQ(Control::events[0], (std::pair<int, uintptr_t>{5504, 0}));
  lan().un_DHCPEnable = 1;  // DHCP was off: turning it on says nothing yet
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 1), 0);
  // Events pile up until the next Control::clear, so a count that is still 1 means the second
  // write posted none.
  EXPECT_EQ(Control::events.size(), 1u);
}

TEST_F(NetworkObjects, DnsServersKeepUnlistedAndRefusedSlotsAndTheDeviceGetsAllThree) {
  Log::install();
  setText(gNetworkSettings.DNSServers[0], "1.1.1.1");
  setText(gNetworkSettings.DNSServers[1], "2.2.2.2");
  setText(gNetworkSettings.DNSServers[2], "3.3.3.3");
  TextList one({"009.009.009.009"});
  EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_DNSServers, one.head), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "9.9.9.9");
  EXPECT_STREQ(gNetworkSettings.DNSServers[1], "2.2.2.2");
  // The device gets all three slots in one text joined by "|", including the two that the list did
  // not name.
  EXPECT_STREQ(device().dnsServers, "9.9.9.9|2.2.2.2|3.3.3.3");
  // A text that is no address keeps its slot; a fourth entry is not used.
  TextList mixed({"8.8.8.8", "evil;reboot", "12.34.567", "4.4.4.4"});
  EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_DNSServers, mixed.head), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "8.8.8.8");
  EXPECT_STREQ(gNetworkSettings.DNSServers[1], "2.2.2.2");
  EXPECT_STREQ(gNetworkSettings.DNSServers[2], "3.3.3.3");
  EXPECT_STREQ(device().dnsServers, "8.8.8.8|2.2.2.2|3.3.3.3");
  EXPECT_NE(Log::all().find("Input DNSServers error(evil;reboot)"), std::string::npos);
  // A slot restored with a text that is no address goes to the device empty.
  setText(gNetworkSettings.DNSServers[2], "not-an-address");
  TextList again({"8.8.4.4"});
  JSEthernetObject_fPutProperty(ETHERNET_PROP_DNSServers, again.head);
  // The third slot is sent empty but its separator stays, so the device can still tell the
  // positions apart.
  EXPECT_STREQ(device().dnsServers, "8.8.4.4|2.2.2.2|");
  // An empty list changes nothing and sends nothing.
  OpRecorder::taken();
  TextList none({});
  EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_DNSServers, none.head), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "8.8.4.4");
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  EXPECT_NE(Log::all().find("[NETWORK][jsethernet_setprop_DNSServers]DNSServers is null! why ?\n"), std::string::npos);
}

TEST_F(NetworkObjects, AnEmptyDnsSlotReadsAsZeroAddressAndKeepsIt) {
  std::memset(gNetworkSettings.DNSServers, 0, sizeof gNetworkSettings.DNSServers);
  setText(gNetworkSettings.DNSServers[0], "1.1.1.1");
  NativeList *list = nullptr;
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_DNSServers, &list), 0);
  EXPECT_EQ(textsOf(list), (std::vector<std::string>{"1.1.1.1", "0.0.0.0", "0.0.0.0"}));
  EXPECT_STREQ(gNetworkSettings.DNSServers[1], "0.0.0.0");
  TextList one({"5.5.5.5"});
  JSEthernetObject_fPutProperty(ETHERNET_PROP_DNSServers, one.head);
  EXPECT_STREQ(device().dnsServers, "5.5.5.5|0.0.0.0|0.0.0.0");
  // The PPPoE object reads the same list.
  list = nullptr;
  EXPECT_EQ(JSPPPOEObject_fGetProperty(PPPOE_PROP_DNSServers, &list), 0);
  EXPECT_EQ(textsOf(list), (std::vector<std::string>{"5.5.5.5", "0.0.0.0", "0.0.0.0"}));
}

TEST_F(NetworkObjects, MethodsAnswerMinusOneReleaseAndRenewReachTheDevice) {
  // Ops 18 to 21 answer -1 and send nothing. The methods that do work answer -1 too, so the return
  // value can't tell them apart and only the recorded ops can.
  for (int op = 18; op <= 21; ++op) EXPECT_EQ(JSEthernetObject_fInvokeMethod(op, nullptr), -1);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_release, nullptr), -1);
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_renew, nullptr), -1);
  // Release maps to a disconnect and renew to a connect, in the order of the calls.
  EXPECT_EQ(OpRecorder::taken(), (std::vector<int>{NETDEV_OP_DISCONNECT, NETDEV_OP_CONNECT}));
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(99, nullptr), -1);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
}

TEST_F(NetworkObjects, SubmitParametersConnectsAndSavesTheLanAndGeneralFiles) {
  lan().un_DHCPEnable = 0;
  lan().portRateLimit = 42;
  setText(lan().ips[0].IPAddress, "10.1.2.3");
  setText(gNetworkSettings.DNSServers[0], "7.7.7.7");
  setText(gNetworkSettings.host, "box-host");
  // The method answers -1 here as well, so its success shows only in the ops sent and the files
  // written.
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_submitParameters, nullptr), -1);
  // The DHCP connect of the LAN device.
  const std::vector<int> ops = OpRecorder::taken();
  // The connect is searched for among the ops, since the test leaves open which others go with it.
  EXPECT_NE(std::find(ops.begin(), ops.end(), NETDEV_OP_CONNECT), ops.end());
  // The file is read back by the separate Python reader, so a mistake shared by the module's own
  // writing and reading code would still show.
  const auto lanFile = oracleRead("lan", fileOf(NETWORK_FILE_LAN));
  EXPECT_EQ(lanFile["portRateLimit"], 42);
  EXPECT_EQ(lanFile["un_DHCPEnable"], 0);
  const auto general = oracleRead("general", fileOf(NETWORK_FILE_GENERAL));
  EXPECT_EQ(general["DNSServers0"], "7.7.7.7");
  EXPECT_EQ(general["host"], "box-host");
}

}  // namespace network_objects

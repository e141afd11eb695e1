// The functions behind the page objects "ethernet", "DHCP", "IP", "proxy", "network" and the
// PPPoE object, over the real settings records and the simulator's network devices: op tables,
// what reaches the devices, what is saved (read back with the independent file reader), the
// address texts, the proxy bypass rule, ping through the network manager, and the hand-offs
// to the unified-time module and to control's browser options.
#include "configure.h"
#include "mc_event.h"
#include "netdev.h"
#include "netdev_manager_loop.h"
#include "netdev_objects.h"
#include "netdev_test_env.h"
#include "sdk_module.h"
#include "sdk_time.h"
#include "tavrix_porting.h"
#include "transport.h"
#include "unitime.h"
#include "wbx_network.h"
#include "wbx_windevice.h"

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>
#include <mutex>
#include <vector>

using namespace netdevtest;

namespace {

// Every network op the box sends, recorded on its way to the simulator.
struct OpRecorder {
  static inline int (*simulator)(int, int, void *) = nullptr;
  static inline std::mutex lock;
  static inline std::vector<std::pair<int, int>> ops;  // (device, op)
  static int ioctl(int device, int op, void *argument) {
    if (op != NETDEV_OP_GET_DEVICE_TYPE) {
      std::lock_guard hold(lock);
      ops.push_back({device, op});
    }
    return simulator(device, op, argument);
  }
  static std::vector<int> taken() {
    std::lock_guard hold(lock);
    std::vector<int> out;
    for (auto &o : ops) out.push_back(o.second);
    ops.clear();
    return out;
  }
};

// The "control" table's slots used by the module: page events (1) and browser options (7).
struct Control {
  static inline std::mutex lock;
  static inline std::vector<std::pair<int, uintptr_t>> events;
  static inline std::vector<std::pair<std::string, std::string>> options;
  static int send(int, uintptr_t, uintptr_t, int *) { return 0; }
  static int post(int type, uintptr_t p1, uintptr_t p2) {
    std::lock_guard hold(lock);
    if (type == NETDEV_PAGE_EVENT) events.push_back({static_cast<int>(p1), p2});
    return 1;
  }
  static int setOption(const char *name, const char *value) {
    std::lock_guard hold(lock);
    options.push_back({name, value});
    return 1;
  }
  static void clear() {
    std::lock_guard hold(lock);
    events.clear();
    options.clear();
  }
};
void *g_control[21] = {reinterpret_cast<void *>(&Control::send), reinterpret_cast<void *>(&Control::post), nullptr,
                       nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void *>(&Control::setOption)};
TransportInterface g_transport = {nullptr, nullptr, transport_control, nullptr};

// A native list of texts the test owns.
struct TextList {
  explicit TextList(std::vector<std::string> items) : texts(std::move(items)) {
    head = native_list_create();
    for (auto &t : texts) native_list_append(head, t.data());
  }
  ~TextList() { native_list_free(head); }
  std::vector<std::string> texts;
  NativeList *head;
};

std::vector<std::string> textsOf(NativeList *list) {
  std::vector<std::string> out;
  if (!list) return out;
  if (!native_list_is_empty(list))
    for (NativeList *n = list; n; n = n->next) out.push_back(static_cast<const char *>(n->data));
  native_list_free(list);
  return out;
}

class NetworkObjects : public NetdevTest {
 protected:
  void SetUp() override {
    NetdevTest::SetUp();
    Control::clear();
    sdk_modBridge_initialize();
    SdkModule control{};
    control.table = g_control;
    sdk_registerModule("control", &control);
    SdkModule transport{};
    transport.table = &g_transport;
    sdk_registerModule("transport", &transport);
    Dazuvuriv_initialize();
    SdkTimeOfDay now{};
    sdk_getTimeOfDay(&now);  // the first time-of-day request sets the unified clock from the host's
    Configure_initialize();
    NetDevice_initialize();
    WbxNetwork_install();
    WbxInifile_initDevice();
    writeFile(dir_ / "windevice.ini", "system.network.lan.link = up\nsystem.network.lan.dhcp.address = 10.9.8.7\n"
                                      "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                      "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                      "system.network.lan.dhcp.dns = 10.9.8.2\n"
                                      "system.network.lan.dhcp.lease = 3600\n");
    WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str());
    ASSERT_EQ(tavrix_porting_network_init(), 0);
    WbxNetwork_setLanLink(1);
    OpRecorder::simulator = tavrix_porting_ops()->network_ioctl;
    TAVRIX_PORTING_SET(network_ioctl, &OpRecorder::ioctl);
    OpRecorder::taken();
    LANSettings_toDefault();
  }
  void TearDown() override {
    tavrix_porting_network_exit();
    WbxInifile_finalizeDevice();
    NetDevice_finalize();
    Configure_finalize();
    Dazuvuriv_finalize();
    sdk_modBridge_finalize();
    tavrix_porting_resetOps();
    NetdevTest::TearDown();
  }
  static LanSettingsItem &lan() { return gLanSettings.item[0]; }
  static bool waitFor(const std::function<bool()> &ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  static WbxLanRecord device() {
    WbxLanRecord r;
    WbxNetwork_lanRecord(&r);
    return r;
  }
  static int getInt(int op) {
    int32_t value = 0x5A5A;
    EXPECT_EQ(JSEthernetObject_fGetProperty(op, &value), 0) << op;
    return value;
  }
  static int putInt(int op, int32_t value) { return JSEthernetObject_fPutProperty(op, &value); }
};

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
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(network_ipNormalize(text), c.normal ? 0 : -1) << c.text;
    EXPECT_STREQ(text, c.normal ? c.normal : c.text) << "a refused text is left as it was";
    uint32_t value = 0xDEADBEEF;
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
  EXPECT_EQ(network_ipToString(0xFFFFFFFFu, buffer, 16), 0);
  EXPECT_STREQ(buffer, "255.255.255.255");
  EXPECT_EQ(network_ipToString(0xC0A80001u, buffer, 0x100 + 32), 0) << "only the size's low byte counts";
  EXPECT_STREQ(buffer, "192.168.0.1");
  EXPECT_EQ(network_ipToString(1, buffer, 0x100 + 14), -1);
}

// ---- ethernet -------------------------------------------------------------------------------

TEST_F(NetworkObjects, LanStatusCombinesTheDevicesLinkWithTheRecordsState) {
  struct Case {
    int link;  // 1 up, 0 down, -1 no device answers
    int record;
    int expected;
  };
  const Case cases[] = {{1, 5, 3},  {1, 4, 2},  {1, 3, -1}, {1, 2, 1},  {1, 1, 1}, {1, 0, 1},
                        {0, 2, 1},  {0, 4, 2},  {0, 5, 0},  {0, 3, 0},  {0, 1, 0}, {-1, 5, 0},
                        {-1, 2, 0}};
  for (const Case &c : cases) {
    if (c.link < 0)
      TAVRIX_PORTING_SET(network_get_device_num, +[] { return 0; });
    else
      WbxNetwork_setLanLink(c.link);
    lan().lanStatus = c.record;
    int32_t status = 0x5A;
    EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_LANStatus, &status), 0);
    EXPECT_EQ(status, c.expected) << "link " << c.link << " record " << c.record;
  }
}

TEST_F(NetworkObjects, EthernetReadsTheRecordAndTheDevice) {
  Log::install();
  lan().portRateLimit = 100;
  lan().errorNum = 7;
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
    EXPECT_EQ(record, expected) << op;
  }
  NativeList *ips = nullptr;
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_IPs, &ips), 0);
  ASSERT_NE(ips, nullptr);
  EXPECT_EQ(ips->data, &lan().ips[0]);
  EXPECT_EQ(ips->next, nullptr);
  native_list_free(ips);
  // The MAC address and description come from the system information, copied when present.
  TAVRIX_PORTING_SET(system_get_info, +[](int item, char *buffer, int length) {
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
  EXPECT_EQ(getInt(0), 0x5A5A);
  EXPECT_EQ(getInt(18), 0x5A5A);
  EXPECT_NE(Log::all().find("[JSEthernetObject_fGetProperty] NULL param. \n"), std::string::npos);
  EXPECT_NE(Log::all().find("[NETWORK] JSEthernetObject_fGetProperty todo..\n"), std::string::npos);
}

TEST_F(NetworkObjects, CountersComeFromTheSimulatedInterface) {
  // The simulator counts the packets of the host's default-route interface; without one the
  // device gives none and the counters read 0.
  int32_t first = 0, last = 0;
  const bool counted = tavrix_porting_network_ioctl(0, NETDEV_OP_GET_SENT_PACKAGES, &first) == 0;
  uint32_t sent = 0xFFFFFFFF, received = 0xFFFFFFFF;
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_sentPackages, &sent), 0);
  EXPECT_EQ(JSEthernetObject_fGetProperty(ETHERNET_PROP_receivedPackages, &received), 0);
  if (counted) {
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
  EXPECT_EQ(lan().un_lanEnable, 1);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{NETDEV_OP_DISCONNECT});
  EXPECT_EQ(putInt(ETHERNET_PROP_enable, 1), 0);
  EXPECT_EQ(lan().un_lanEnable, 0);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  // The NIC mode, compared without regard to case; unknown names send mode 0.
  for (auto [name, mode] : {std::pair{"100m_FULLDUPLEX", 5}, std::pair{"adapting", 1}, std::pair{"gigabit", 0}}) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", name);
    EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_communicateWay, text), 0);
    EXPECT_EQ(device().nicMode, mode) << name;
    char way[32] = {};
    JSEthernetObject_fGetProperty(ETHERNET_PROP_communicateWay, way);
    EXPECT_STREQ(way, name);
  }
  EXPECT_EQ(OpRecorder::taken(), (std::vector<int>{13, 13, 13}));
  // The IP version goes to the device (68) and is read back from it (69).
  EXPECT_EQ(putInt(ETHERNET_PROP_currentIPVersion, 1), 0);
  EXPECT_EQ(device().ipVersion, 1);
  lan().current_ip_version = 0;
  EXPECT_EQ(getInt(ETHERNET_PROP_currentIPVersion), 1);
  EXPECT_EQ(OpRecorder::taken(), (std::vector<int>{68, 69}));
  // Stored only: the port rate limit and DHCP.
  EXPECT_EQ(putInt(ETHERNET_PROP_portRateLimit, 55), 0);
  EXPECT_EQ(lan().portRateLimit, 55);
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 1), 0);
  EXPECT_EQ(lan().un_DHCPEnable, 0);
  EXPECT_EQ(lan().dhcp.IP, &lan().ips[0]);
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 0), 0);
  EXPECT_EQ(lan().dhcp.IP, nullptr);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  EXPECT_EQ(JSEthernetObject_fPutProperty(ETHERNET_PROP_enable, nullptr), -1);
}

TEST_F(NetworkObjects, DhcpKeptOnOverAConnectedLanTellsThePages) {
  lan().un_DHCPEnable = 0;
  lan().lanStatus = ETHERNET_NETWORK_CONNECTED;
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 1), 0);
  ASSERT_EQ(Control::events.size(), 1u);
  EXPECT_EQ(Control::events[0], (std::pair<int, uintptr_t>{5504, 0}));
  lan().un_DHCPEnable = 1;  // DHCP was off: turning it on says nothing yet
  EXPECT_EQ(putInt(ETHERNET_PROP_DHCPEnable, 1), 0);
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
  for (int op = 18; op <= 21; ++op) EXPECT_EQ(JSEthernetObject_fInvokeMethod(op, nullptr), -1);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_release, nullptr), -1);
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_renew, nullptr), -1);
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
  EXPECT_EQ(JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_submitParameters, nullptr), -1);
  // The DHCP connect of the LAN device.
  const std::vector<int> ops = OpRecorder::taken();
  EXPECT_NE(std::find(ops.begin(), ops.end(), NETDEV_OP_CONNECT), ops.end());
  const auto lanFile = oracleRead("lan", fileOf(NETWORK_FILE_LAN));
  EXPECT_EQ(lanFile["portRateLimit"], 42);
  EXPECT_EQ(lanFile["un_DHCPEnable"], 0);
  const auto general = oracleRead("general", fileOf(NETWORK_FILE_GENERAL));
  EXPECT_EQ(general["DNSServers0"], "7.7.7.7");
  EXPECT_EQ(general["host"], "box-host");
}

// ---- DHCP -----------------------------------------------------------------------------------

TEST_F(NetworkObjects, LeaseTimesAreUptimeUnlessAlreadyWallClock) {
  EXPECT_EQ(network_leaseTimeToWallClock(946656001), 946656001);
  EXPECT_EQ(network_leaseTimeToWallClock(2000000000), 2000000000);
  const int64_t before = sdk_time_getWallClock(nullptr) - sdk_time_getMs() / 1000;
  const int64_t shown = network_leaseTimeToWallClock(3600);
  const int64_t after = sdk_time_getWallClock(nullptr) - sdk_time_getMs() / 1000;
  EXPECT_GT(before, 946656000) << "the unified-time clock is a wall clock";
  EXPECT_GE(shown, std::min(before, after) + 3600 - 1);
  EXPECT_LE(shown, std::max(before, after) + 3600 + 1);
}

TEST_F(NetworkObjects, DhcpTextsComeFromTheDevicesOptionWhenEmpty) {
  NetworkDhcp &dhcp = lan().dhcp;
  // Before a DHCP connect the device gives zeros: the server reads 0.0.0.0, the rest stays empty.
  const char *text = nullptr;
  EXPECT_EQ(JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_server, &text), 0);
  EXPECT_EQ(text, dhcp.serverIP);
  EXPECT_STREQ(text, "0.0.0.0");
  EXPECT_STREQ(dhcp.leaseObtained, "");
  // Connected by DHCP on the simulator: the lease starts at the connect's uptime.
  dhcp.serverIP[0] = '\0';
  const int64_t wallAtConnect = network_leaseTimeToWallClock(sdk_time_getMs() / 1000);
  ASSERT_EQ(netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_CONNECT, reinterpret_cast<void *>(2)), 0);
  EXPECT_EQ(JSDHCPObject_fGetProperty(nullptr, ETHERNET_DHCP_PROP_leaseObtained, &text), 0)
      << "a null handle stands for the first LAN record's DHCP record";
  EXPECT_EQ(text, dhcp.leaseObtained);
  EXPECT_STREQ(dhcp.serverIP, "10.9.8.1") << "the server defaults to the lease's gateway";
  char port[32] = {};
  EXPECT_EQ(JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_port, port), 0);
  EXPECT_STREQ(port, "67");
  auto localText = [](int64_t t) {
    const SdkTm *tm = sdk_localtime(&t);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_hour, tm->tm_min, tm->tm_sec);
    return std::string(out);
  };
  const std::vector<std::string> obtained = {localText(wallAtConnect - 1), localText(wallAtConnect),
                                             localText(wallAtConnect + 1)};
  EXPECT_NE(std::find(obtained.begin(), obtained.end(), dhcp.leaseObtained), obtained.end()) << dhcp.leaseObtained;
  const std::vector<std::string> expires = {localText(wallAtConnect + 3599), localText(wallAtConnect + 3600),
                                            localText(wallAtConnect + 3601)};
  EXPECT_NE(std::find(expires.begin(), expires.end(), dhcp.leaseExpires), expires.end()) << dhcp.leaseExpires;
  // A field with a text is not asked again.
  OpRecorder::taken();
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_leaseExpires, &text);
  EXPECT_EQ(OpRecorder::taken(), std::vector<int>{});
  EXPECT_EQ(JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_server, nullptr), -1);
}

TEST_F(NetworkObjects, DhcpWritesAreStoredAndTheIpComesThroughTheLink) {
  Log::install();
  NetworkDhcp &dhcp = lan().dhcp;
  int32_t zero = 0, one = 1;
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_autoGetDNS, &zero), 0);
  EXPECT_EQ(dhcp.un_autoGetDNS, 1);
  int32_t value = -1;
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_autoGetDNS, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_flagAuthentication, &one), 0);
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_flagAuthentication, &value);
  EXPECT_EQ(value, 1);
  char user[] = "a-user-name-that-is-longer-than-thirty-one";
  char secret[] = "s3cret-word";
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_userName, user), 0);
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_password, secret), 0);
  EXPECT_EQ(std::string(dhcp.DHCP_userName), std::string(user).substr(0, 31));
  char out[32];
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_password, out);
  EXPECT_STREQ(out, "s3cret-word");
  EXPECT_EQ(Log::all().find("s3cret"), std::string::npos) << "a password is logged by name only";
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_IP, &one), 0) << "read only";
  EXPECT_EQ(JSDHCPObject_fPutProperty(&dhcp, ETHERNET_DHCP_PROP_port, nullptr), -1);
  // IP through the link DHCPEnable sets.
  putInt(ETHERNET_PROP_DHCPEnable, 1);
  NetworkIP *ip = nullptr;
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_IP, &ip);
  EXPECT_EQ(ip, &lan().ips[0]);
  putInt(ETHERNET_PROP_DHCPEnable, 0);
  JSDHCPObject_fGetProperty(&dhcp, ETHERNET_DHCP_PROP_IP, &ip);
  EXPECT_EQ(ip, nullptr);
}

// ---- IP -------------------------------------------------------------------------------------

TEST_F(NetworkObjects, IpWritesAreCheckedAndRefusedOnTheLansOwnRecordUnderDhcp) {
  NetworkIP constructed{};
  NetworkIP &own = lan().ips[0];
  auto put = [](NetworkIP *record, int op, const char *text) {
    std::string copy = text;
    return JSIPObject_fPutProperty(record, op, copy.data());
  };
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
    EXPECT_EQ(put(&own, c.op, c.text), 0) << c.text;
    char out[64] = {};
    EXPECT_EQ(JSIPObject_fGetProperty(&own, IP_PROP_address, out), 0);
    EXPECT_STREQ(out, c.stored) << c.text;
  }
  EXPECT_EQ(put(&own, IP_PROP_gateway, "192.168.001.254"), 0);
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
  EXPECT_EQ(put(&own, 9, "1.2.3.4"), 0);
  char out[64];
  EXPECT_EQ(JSIPObject_fGetProperty(nullptr, IP_PROP_mask, out), -1);
  EXPECT_EQ(JSIPObject_fGetProperty(&own, IP_PROP_mask, nullptr), -1);
  // The kind-numbered pair: mask and gateway in the other order.
  const char *text = nullptr;
  EXPECT_EQ(JSUVOIP_fPutProperty(&constructed, 2, "10.1.1.1"), 0);
  EXPECT_STREQ(constructed.gateway, "10.1.1.1");
  EXPECT_EQ(JSUVOIP_fGetProperty(&constructed, 1, &text), 0);
  EXPECT_EQ(text, constructed.mask);
  text = nullptr;
  EXPECT_EQ(JSUVOIP_fGetProperty(&constructed, 3, &text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(JSUVOIP_fPutProperty(nullptr, 0, "1.1.1.1"), 0);
}

// ---- proxy ----------------------------------------------------------------------------------

TEST_F(NetworkObjects, TheBypassRuleMatchesWhenTheStoredUrlBeginsWithTheRequest) {
  setText(lan().http_proxy.unusedProxyURLs, "http://example.com/x");
  setText(lan().https_proxy.unusedProxyURLs, "https://secure.example/");
  // Neither LAN nor PPPoE up: every URL uses the proxy.
  lan().lanStatus = 0;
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
  EXPECT_EQ(network_proxy_isNeeded("http://example.com/x"), 1);
  setText(gPPPOESettings.item[0].proxies[0].unusedProxyURLs, "http://pppoe.example/");
  EXPECT_EQ(network_proxy_isNeeded("http://pppoe.example"), 0);
  EXPECT_EQ(network_proxy_getUnusedURL(4, 0), nullptr);
}

TEST_F(NetworkObjects, ProxyRecordsReadAndWriteByKind) {
  NetworkProxy &p = lan().http_proxy;
  auto set = [&](int kind, const char *text) { return NetworkProxy_setProperty(&p, kind, text); };
  auto getInt = [&](int kind) { return *static_cast<int32_t *>(NetworkProxy_getProperty(&p, kind)); };
  set(5, "HTTPS");
  EXPECT_EQ(getInt(5), NETWORK_PROXY_HTTPS);
  set(5, "ftp");
  EXPECT_EQ(getInt(5), NETWORK_PROXY_NONE) << "the type is matched in exact case";
  set(5, "FTP");
  int32_t on = 1, off = 0;
  NetworkProxy_setProperty(&p, 6, &on);
  EXPECT_EQ(getInt(6), 1);
  EXPECT_EQ(getInt(5), NETWORK_PROXY_FTP);
  NetworkProxy_setProperty(&p, 6, &off);
  EXPECT_EQ(getInt(6), 0);
  EXPECT_EQ(getInt(5), NETWORK_PROXY_FTP);
  for (auto [text, port] : {std::pair{"8080", 8080}, std::pair{"abc", 0}, std::pair{"80x", 0},
                            std::pair{"-1", 0}, std::pair{"70000", 0}, std::pair{"", 0}}) {
    set(1, text);
    EXPECT_EQ(getInt(1), port) << text;
  }
  set(0, "proxy.example.with.a.very.long.name");
  EXPECT_STREQ(static_cast<char *>(NetworkProxy_getProperty(&p, 0)), "proxy.example.with.a.very.long.")
      << "cut to the field less one byte";
  // The bypass list: an empty array keeps the slot, two entries keep only the first.
  set(4, nullptr);
  setText(p.unusedProxyURLs, "http://kept/");
  TextList none({});
  NetworkProxy_setProperty(&p, 4, none.head);
  EXPECT_STREQ(p.unusedProxyURLs, "http://kept/");
  TextList two({"http://first/", "http://second/"});
  NetworkProxy_setProperty(&p, 4, two.head);
  EXPECT_EQ(textsOf(static_cast<NativeList *>(NetworkProxy_getProperty(&p, 4))),
            std::vector<std::string>{"http://first/"});
  // Bad arguments.
  EXPECT_EQ(NetworkProxy_getProperty(nullptr, 0), nullptr);
  EXPECT_EQ(NetworkProxy_getProperty(&p, 7), nullptr);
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
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  ASSERT_EQ(Control::options.size(), 1u);
  EXPECT_EQ(Control::options[0], (std::pair<std::string, std::string>{"proxy-info", "http://127.0.0.1:3128"}));
  // Disabling hands nothing over: the browser keeps its setting.
  EXPECT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_enable, &off), 0);
  EXPECT_EQ(Control::options.size(), 1u);
  int32_t enabled = -1;
  JSHTTPObject_fGetProperty(PROXY_PROP_enable, &enabled);
  EXPECT_EQ(enabled, 0);
  char text[NETWORK_PROXY_URL_SLOT] = {};
  JSHTTPObject_fGetProperty(PROXY_PROP_port, text);
  EXPECT_STREQ(text, "3128");
  // The fourth family works on the FTP record and never applies.
  EXPECT_EQ(JSPROXYObject_fPutProperty(PROXY_PROP_server, server), 0);
  EXPECT_STREQ(lan().ftp_proxy.serverIP, "127.0.0.1");
  EXPECT_EQ(JSPROXYObject_fPutProperty(PROXY_PROP_port, port), 0);
  EXPECT_EQ(JSPROXYObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  EXPECT_EQ(Control::options.size(), 1u);
  EXPECT_EQ(JSFTPObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  EXPECT_EQ(Control::options.size(), 2u);
  // The bypass slot: the caller's first slot, copied when not empty.
  char slot[NETWORK_PROXY_URL_SLOT] = "http://local.example/";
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
  char host[256];
  JSNetworkObject_fGetProperty(NETWORK_PROP_host, host);
  EXPECT_EQ(std::string(host), longHost.substr(0, 255));
  JSNetworkObject_fPutProperty(NETWORK_PROP_host, nullptr);
  EXPECT_STREQ(gNetworkSettings.host, "");
  EXPECT_EQ(JSNetworkObject_fPutProperty(NETWORK_PROP_communicateWay, "10M_halfDuplex"), 0);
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
  gPPPOESettings.item[0].timeout = 30;
  lan().portRateLimit = 9;
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_save, nullptr, nullptr), 0);
  EXPECT_EQ(oracleRead("general", fileOf(NETWORK_FILE_GENERAL))["host"], "saved-host");
  EXPECT_EQ(oracleRead("lan", fileOf(NETWORK_FILE_LAN))["portRateLimit"], 9);
  EXPECT_EQ(oracleRead("pppoe", fileOf(NETWORK_FILE_PPPOE))["userName"], "dsl-user");
  // addPPPOE takes no outside pointer: anything but one of the module's entries changes nothing.
  PppoeSettingsItem outside{};
  setText(outside.userName, "intruder");
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_addPPPOE, &outside, nullptr), 0);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_addPPPOE, nullptr, nullptr), 0);
  EXPECT_STREQ(gPPPOESettings.item[0].userName, "dsl-user");
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_deletePPPOE, nullptr, nullptr), 0);
  EXPECT_STREQ(gPPPOESettings.item[0].userName, "");
  EXPECT_EQ(gPPPOESettings.item[0].timeout, 0);
}

TEST_F(NetworkObjects, NtpServerIsHandedToTheUnifiedTimeModule) {
  loadConfig("debug-netdev-level = 7\ndebug-unitetime-level = 7\n");
  Log::install();
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_getNTPServer, buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "") << "the time module runs no SNTP exchange and holds no server";
  char server[] = "127.0.0.1";
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_setNTPServer, server, nullptr), 0);
  EXPECT_STREQ(gNetworkSettings.ntpServer, "127.0.0.1");
  EXPECT_NE(Log::all().find("ntp_set_utc_server_ip, IP is (127.0.0.1)"), std::string::npos)
      << "the text reached the time module";
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_setNTPServer, nullptr, nullptr), 0);
  EXPECT_STREQ(gNetworkSettings.ntpServer, "");
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_NTPUpdate, nullptr, nullptr), 0);
  EXPECT_EQ(JSNetworkObject_fInvokeMethod(NETWORK_METHOD_getNTPServer, nullptr, nullptr), -1);
  // Without the time module the hand-offs do nothing.
  Dazuvuriv_finalize();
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
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_DNSServers, dns.head), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "6.6.6.6");
  EXPECT_EQ(std::string(device().dnsServers).rfind("6.6.6.6|", 0), 0u);
  EXPECT_EQ(JSPPPOEObject_fGetProperty(PPPOE_PROP_status, nullptr), -1);
  EXPECT_EQ(JSPPPOEObject_fPutProperty(PPPOE_PROP_timeout, nullptr), -1);
  std::strcpy(out, "kept");
  EXPECT_EQ(JSPPPOEObject_fGetProperty(7, out), 0);
  EXPECT_STREQ(out, "kept");
  EXPECT_NE(Log::all().find("[NETWORK] JSPPPOEObject_fGetProperty todo.. \n"), std::string::npos);
  EXPECT_EQ(Log::all().find("dsl-s3cret"), std::string::npos);
}

TEST(PingTargets, AddressesAndHostNamesOnly) {
  const std::string longest(63, 'a');
  for (const char *good : {"127.0.0.1", "example.com", "a-b.c", "::1", longest.c_str()})
    EXPECT_EQ(network_pingTargetValid(good), 1) << good;
  const std::string tooLong(64, 'a');
  for (const char *bad : {"", "-c9", "a b", "a;reboot", "$(reboot)", "`x`", "a|b", "1.2.3.4\n", "host/x",
                          tooLong.c_str()})
    EXPECT_EQ(network_pingTargetValid(bad), 0) << bad;
  EXPECT_EQ(network_pingTargetValid(nullptr), 0);
}

// The network manager on a loop of its own, so the simulator's ping result reaches the record.
class NetworkObjectsWithManager : public NetworkObjects {
 protected:
  void SetUp() override {
    NetworkObjects::SetUp();
    manager_.start();
  }
  void TearDown() override {
    manager_.stop();
    NetworkObjects::TearDown();
  }
  void onLoop(const std::function<void()> &fn) { manager_.onLoop(fn); }
  // The page's pingResponse once the manager stored a result (the state leaves `from`).
  std::string pingResponseAfter(int from) {
    std::string text = "no result";
    waitFor([&] {
      bool done = false;
      onLoop([&] {
        if (gNetworkSettings.ping_response_state == from) return;
        char out[256] = {};
        JSNetworkObject_fGetProperty(NETWORK_PROP_pingResponse, out);
        text = out;
        done = true;
      });
      return done;
    });
    return text;
  }
  ManagerLoop manager_;
};

TEST_F(NetworkObjectsWithManager, PingOfLoopbackReadsItsTimeAndAFailureReadsTimeOut) {
  char out[256] = {};
  onLoop([&] { JSNetworkObject_fGetProperty(NETWORK_PROP_pingResponse, out); });
  EXPECT_STREQ(out, "0 ms") << "before the first result the page reads the text for 0";
  onLoop([] { gNetworkSettings.ping_response_state = -7; });
  int result = 0;
  char address[] = "127.0.0.1", empty[] = "";
  onLoop([&] { result = JSNetworkObject_fInvokeMethod(NETWORK_METHOD_ping, address, empty); });
  EXPECT_EQ(result, 1);
  const std::string text = pingResponseAfter(-7);
  GTEST_LOG_(INFO) << "ping of 127.0.0.1 reads " << text;
  if (text == "Request time out.") {
    // The machine does not let this process ping (no ICMP socket): the tool's failure still
    // comes back as a time-out through the manager.
    GTEST_LOG_(INFO) << "ping is not permitted here; checked the failure path only";
  } else {
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+ ms"))) << text;
  }
  // The device's failure code (-3 and the like) reads as a time-out.
  onLoop([] { network_dispatchMessage(NETDEV_TYPE_LAN, UVO_IP_NETWORK_PING, -3); });
  onLoop([&] { JSNetworkObject_fGetProperty(NETWORK_PROP_pingResponse, out); });
  EXPECT_STREQ(out, "Request time out.");
  onLoop([] { network_dispatchMessage(NETDEV_TYPE_LAN, UVO_IP_NETWORK_PING, 12); });
  onLoop([&] { JSNetworkObject_fGetProperty(NETWORK_PROP_pingResponse, out); });
  EXPECT_STREQ(out, "12 ms");
}

TEST_F(NetworkObjectsWithManager, PingSendsNothingForTwoArgumentsOrAnUnsafeTarget) {
  int result = 0;
  char address[] = "127.0.0.1", more[] = "extra", unsafe[] = "127.0.0.1;reboot", empty[] = "";
  OpRecorder::taken();
  onLoop([&] { result = JSNetworkObject_fInvokeMethod(NETWORK_METHOD_ping, address, more); });
  EXPECT_EQ(result, 1);
  onLoop([&] { result = JSNetworkObject_fInvokeMethod(NETWORK_METHOD_ping, empty, nullptr); });
  EXPECT_EQ(result, 1);
  onLoop([] { gNetworkSettings.ping_response_state = 5; });
  onLoop([&] { result = JSNetworkObject_fInvokeMethod(NETWORK_METHOD_ping, unsafe, nullptr); });
  EXPECT_EQ(result, 1);
  const std::vector<int> ops = OpRecorder::taken();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), NETDEV_OP_PING), 0);
  char out[256] = {};
  onLoop([&] { JSNetworkObject_fGetProperty(NETWORK_PROP_pingResponse, out); });
  EXPECT_STREQ(out, "Request time out.");
  onLoop([&] { result = JSNetworkObject_fInvokeMethod(NETWORK_METHOD_cancelPing, nullptr, nullptr); });
  EXPECT_EQ(result, 1) << "the simulator's LAN answers the cancel";
}

TEST_F(NetworkObjects, PppoeConnectSavesAndDisconnectGoesThroughTheAccessServer) {
  PppoeSettingsItem &entry = gPPPOESettings.item[0];
  setText(entry.userName, "dsl-user");
  setText(entry.password, "dsl-pass");
  EXPECT_EQ(JSPPPOEObject_fInvokeMethod(PPPOE_METHOD_connect, nullptr), 0);
  EXPECT_EQ(entry.PPPOEStatus, PPPOE_STATUS_CONNECTING);
  EXPECT_EQ(oracleRead("pppoe", fileOf(NETWORK_FILE_PPPOE))["userName"], "dsl-user");
  // The simulated access server dials and the link comes up.
  auto linkUp = [] {
    int32_t link[2] = {-1, 10};
    return netdev_network_ioctl(NETDEV_TYPE_PPPOE, NETDEV_OP_GET_STATUS, link) == 0 && link[0] == 1;
  };
  ASSERT_TRUE(waitFor(linkUp));
  EXPECT_EQ(JSPPPOEObject_fInvokeMethod(PPPOE_METHOD_disconnect, nullptr), 0);
  EXPECT_EQ(entry.PPPOEStatus, PPPOE_STATUS_IDLE);
  EXPECT_FALSE(linkUp()) << "the access server's link is gone";
}

}  // namespace

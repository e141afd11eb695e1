// The network device module over porting doubles and over the simulator's devices: the device
// search, the link queries, the LAN, PPPoE and dial-up devices as recorded op sequences, the
// network manager's passes, and the box's DNS servers.
#include "netdev_manager_loop.h"
#include "configure.h"
#include "mc_event.h"
#include "netdev.h"
#include "netdev_test_env.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "tavrix_porting.h"
#include "transport.h"
#include "wbx_network.h"
#include "wbx_windevice.h"

#include <atomic>
#include <mutex>
#include <vector>

using namespace netdevtest;

namespace {

// Comparing all three fields lets a test check a whole recorded sequence, order included, with one
// EXPECT_EQ on two vectors.
struct Op {
  int device;
  int op;
  intptr_t value;  // the argument as a number (ops whose argument is a value)
  bool operator==(const Op &o) const { return device == o.device && op == o.op && value == o.value; }
};
// GoogleTest prints failing values through this operator, so a mismatch reads as
// {device,op,value}, for example {0,11,2}.
std::ostream &operator<<(std::ostream &os, const Op &o) { return os << "{" << o.device << "," << o.op << "," << o.value << "}"; }

// A porting double: devices of the given types; every op is recorded and answered 0; op 4
// fills an address that names the device.
struct PortingDouble {
  // The state is static because the porting layer takes plain function pointers without a context
  // argument. It therefore outlives a test, and install() has to reset it.
  static inline std::vector<int> types;
  static inline std::vector<Op> ops;
  static inline std::mutex lock;
  // Answer for NETDEV_OP_CONNECT alone; a test sets it to -1 after install() to make the device
  // refuse a connection.
  static inline int connectResult = 0;
  static int count() { return static_cast<int>(types.size()); }
  static int ioctl(int device, int op, void *argument) {
    if (device < 0 || device >= count()) return -1;
    // Type queries return before the recording step, so walking the devices to find one leaves no
    // entries in the sequences that the tests compare.
    if (op == NETDEV_OP_GET_DEVICE_TYPE) {
      *static_cast<int32_t *>(argument) = types[device];
      return 0;
    }
    {
      std::lock_guard hold(lock);
      // Only these three ops carry a number in the pointer argument. For the others a real address
      // would differ from run to run, so 0 is recorded and the expected sequences stay constant.
      const bool byValue = op == NETDEV_OP_CONNECT || op == NETDEV_OP_SET_DNS_CONFIG || op == NETDEV_OP_DISCONNECT;
      ops.push_back({device, op, byValue ? reinterpret_cast<intptr_t>(argument) : 0});
    }
    if (op == NETDEV_OP_GET_IFCONFIG && argument) {
      auto *c = static_cast<NetIfconfig *>(argument);
      *c = {0x0A000000u + static_cast<uint32_t>(device), 0xFFFFFF00u, 0x0A0000FEu};
    }
    return op == NETDEV_OP_CONNECT ? connectResult : 0;
  }
  // A type's position in the list becomes its device index, so the order passed here matters. Both
  // porting functions stay replaced until tavrix_porting_resetOps() in TearDown.
  static void install(std::vector<int> t) {
    types = std::move(t);
    ops.clear();
    connectResult = 0;
    TAVRIX_PORTING_SET(network_get_device_num, &PortingDouble::count);
    TAVRIX_PORTING_SET(network_ioctl, &PortingDouble::ioctl);
  }
  // Swapping empties the record, so each call returns only the ops since the previous one. Tests
  // also call it and drop the result to discard the ops of a preparing step.
  static std::vector<Op> taken() {
    std::lock_guard hold(lock);
    std::vector<Op> out;
    out.swap(ops);
    return out;
  }
};

// The "control" table's first slots: page events (slot 1) are recorded.
struct Pages {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline std::vector<std::pair<int, uintptr_t>> events;  // (p1 code, p2)
  static int send(int, uintptr_t, uintptr_t, int *) { return 0; }
  // Events of another type are dropped and answered 0, so the counts checked by the tests cover
  // page events alone.
  static int post(int type, uintptr_t p1, uintptr_t p2) {
    if (type != NETDEV_PAGE_EVENT) return 0;
    {
      std::lock_guard hold(lock);
      events.push_back({static_cast<int>(p1), p2});
    }
    // Notifying after the lock's scope has ended spares the woken waiter from blocking on it again
    // at once.
    changed.notify_all();
    return 1;
  }
  // Returns a copy made under the lock, so a test can walk it while another thread keeps posting.
  static std::vector<std::pair<int, uintptr_t>> all() {
    std::lock_guard hold(lock);
    return events;
  }
  // The predicate runs with the lock held and must use only the vector it is given; calling all()
  // from inside it would lock the same mutex twice. The result is false if the condition still
  // fails after 60 seconds of real time.
  static bool waitFor(const std::function<bool(const std::vector<std::pair<int, uintptr_t>> &)> &ready) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return ready(events); });
  }
  // Tests for at least n, so an extra event that arrives early does not make the wait fail.
  static bool waitCount(size_t n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return events.size() >= n; });
  }
};
// The two initialisers fill slots 0 and 1, and the other 19 slots are null.
void *g_controlTable[21] = {reinterpret_cast<void *>(&Pages::send), reinterpret_cast<void *>(&Pages::post)};
TransportInterface g_transportTable = {nullptr, nullptr, transport_control, nullptr};

// Runs the module against a registered "control" and "transport" table. It installs no devices
// itself, so each test first chooses them with PortingDouble::install(), or through the simulator
// in the derived fixture.
class NetdevDevices : public NetdevTest {
 protected:
  void SetUp() override {
    NetdevTest::SetUp();
    // The event list is static and would otherwise still hold the events of the previous test.
    Pages::events.clear();
    sdk_modBridge_initialize();
    // The record is a local of SetUp, while the table it points to has static storage and stays
    // valid for the whole test.
    SdkModule control{};
    control.table = g_controlTable;
    sdk_registerModule("control", &control);
    SdkModule transport{};
    transport.table = &g_transportTable;
    sdk_registerModule("transport", &transport);
    Configure_initialize();
    NetDevice_initialize();
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, then resets the porting functions and the test clock, which
    // are shared by the process and would carry over into the next test.
    NetDevice_finalize();
    Configure_finalize();
    sdk_modBridge_finalize();
    tavrix_porting_resetOps();
    sdk_testClock_reset();
    NetdevTest::TearDown();
  }
  static LanSettingsItem &lan() { return gLanSettings.item[0]; }
  // Changes the stored settings only; no op reaches a device until a connect is requested.
  static void lanAddress(const char *address, const char *mask, const char *gateway) {
    setText(lan().ips[0].IPAddress, address);
    setText(lan().ips[0].mask, mask);
    setText(lan().ips[0].gateway, gateway);
  }
};

TEST_F(NetdevDevices, TheDeviceSearchFindsTheLowestIndexOfAType) {
  PortingDouble::install({});
  NetIfconfig c{};
  EXPECT_EQ(netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_GET_IFCONFIG, &c), -1);
  NetIpParam param;
  // The 0x5A filling makes the zero checks below meaningful: the call has to clear the structure
  // itself, although it finds no device and still answers 1.
  std::memset(&param, 0x5A, sizeof param);
  EXPECT_EQ(netdev_get_ip_param(NETDEV_TYPE_LAN, 0, &param), 1);
  EXPECT_EQ(param.version, 0);
  // The OR of the three values is 0 only if each of them is 0.
  EXPECT_EQ(param.v4.address | param.v4.mask | param.v4.gateway, 0u);
  EXPECT_EQ(netdev_count_devices(NETDEV_TYPE_LAN), 0);

  // Index 0 is PPPoE, so the lowest LAN index is 1 and the address must end in 01. The loop at the
  // end confirms that no recorded op went to device 2, the second LAN device.
  PortingDouble::install({NETDEV_TYPE_PPPOE, NETDEV_TYPE_LAN, NETDEV_TYPE_LAN});
  EXPECT_EQ(netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_GET_IFCONFIG, &c), 0);
  EXPECT_EQ(c.address, 0x0A000001u);
  EXPECT_EQ(netdev_count_devices(NETDEV_TYPE_LAN), 2);
  EXPECT_EQ(netdev_network_ioctl(NETDEV_TYPE_CABLEMODEM, NETDEV_OP_GET_IFCONFIG, &c), -1);
  for (const Op &o : PortingDouble::taken()) EXPECT_EQ(o.device, 1) << o;
}

// netdev_app_ioctl op 2 names the active connection, op 4 fills from its device.
TEST_F(NetdevDevices, TheActiveDeviceAnswersTheApplicationQueries) {
  PortingDouble::install({NETDEV_TYPE_LAN, NETDEV_TYPE_PPPOE});
  struct Case {
    int lanStatus;
    int pppoeStatus;
    int connection;
    uint32_t address;  // filled from this device
  };
  // A connected LAN wins over a connected PPPoE, giving connection 1. PPPoE answers only when the
  // LAN is down, giving 4. With neither up the connection is 0, but the address still comes from
  // the LAN device at index 0.
  const Case cases[] = {
      {ETHERNET_PHYSICAL_CONNECTED, PPPOE_STATUS_CONNECTED, 1, 0x0A000000},
      {ETHERNET_PHYSICAL_DISCONNECT, PPPOE_STATUS_CONNECTED, 4, 0x0A000001},
      {ETHERNET_PHYSICAL_DISCONNECT, PPPOE_STATUS_IDLE, 0, 0x0A000000},
  };
  for (const Case &c : cases) {
    lan().lanStatus = c.lanStatus;
    gPPPOESettings.item[0].PPPOEStatus = c.pppoeStatus;
    // Preset to -1 because 0 is one of the expected answers and has to be written by the call.
    int32_t connection = -1;
    EXPECT_EQ(netdev_app_ioctl(7, 0, 2, &connection), 1);
    EXPECT_EQ(connection, c.connection);
    NetIpParam param{};
    // The first argument is 1 in every case, yet the address comes from device 0 or device 1
    // depending on the statuses, so that argument does not select the device.
    EXPECT_EQ(netdev_app_ioctl(1, 0, 4, &param), 1);
    EXPECT_EQ(param.version, 0);
    EXPECT_EQ(param.v4.address, c.address) << c.connection;
  }
}

// 9.121's combinations: status, link state for other modules, and the analysis.
TEST_F(NetdevDevices, TheCombinedStatusPrefersAConnectedDevice) {
  PortingDouble::install({NETDEV_TYPE_LAN, NETDEV_TYPE_PPPOE});
  struct Case {
    int lanStatus, pppoeStatus;
    int status, analysis, linkState;
  };
  // The three results move together: status 5 goes with link state 1, status 4 with 2 and status 1
  // with 4, and the analysis is 0 only for status 1. The first and fourth rows reach 5 through
  // different devices, so one connected device is enough.
  const Case cases[] = {
      {2, PPPOE_STATUS_CONNECTED, 5, 1, 1}, {3, PPPOE_STATUS_CONNECTING, 4, 1, 2},
      {0, PPPOE_STATUS_IDLE, 1, 0, 4},      {5, PPPOE_STATUS_IDLE, 5, 1, 1},
      {1, PPPOE_STATUS_REFUSED, 1, 0, 4},
  };
  for (const Case &c : cases) {
    lan().lanStatus = c.lanStatus;
    gPPPOESettings.item[0].PPPOEStatus = c.pppoeStatus;
    EXPECT_EQ(network_status_checked(), c.status) << c.lanStatus << "/" << c.pppoeStatus;
    EXPECT_EQ(network_analysis_connect(), c.analysis) << c.lanStatus << "/" << c.pppoeStatus;
    int32_t state = -1;
    app_network_ioctl(5, &state);
    EXPECT_EQ(state, c.linkState) << c.lanStatus << "/" << c.pppoeStatus;
  }
  // An unknown request answers 0, the same as its untouched result would suggest, so the marker 77
  // is needed to show that nothing was written.
  int32_t untouched = 77;
  EXPECT_EQ(app_network_ioctl(99, &untouched), 0);
  EXPECT_EQ(untouched, 77);
}

TEST_F(NetdevDevices, TheConnectionTypeComesFromTheConfigurationUnlessRestored) {
  PortingDouble::install({NETDEV_TYPE_LAN});
  struct Case {
    int restored, configured, expected;
  };
  // A restored type of 0 means that the configuration decides: 6 becomes 8, 7 becomes 0 and 4
  // stays 4. In the last row the restored 4 wins over the configured 1.
  for (const Case &c : {Case{0, 6, 8}, Case{0, 7, 0}, Case{0, 4, 4}, Case{4, 1, 4}}) {
    gNetworkSettings.conType = c.restored;
    Configure_getData()->ipNetwork->connectType = c.configured;
    EXPECT_EQ(uvo_network_init_device(), 0);
    EXPECT_EQ(gNetworkSettings.conType, c.expected) << c.restored << "/" << c.configured;
  }
  // Back to 0 so that the next call has to consult the configuration, which is then gone, and must
  // answer -1.
  gNetworkSettings.conType = 0;
  Configure_finalize();
  EXPECT_EQ(uvo_network_init_device(), -1);
  EXPECT_EQ(uvo_lan_init_device(), -1);
  // Restores the configuration so that Configure_finalize() in TearDown has a matching initialize.
  Configure_initialize();
}

TEST_F(NetdevDevices, LanConnectsAreTheirOpSequences) {
  PortingDouble::install({NETDEV_TYPE_LAN});
  // DHCP with authentication and the DNS servers from the server.
  lan().un_DHCPEnable = 0;
  lan().dhcp.flagAuthentication = 1;
  setText(lan().dhcp.DHCP_userName, "boxuser");
  setText(lan().dhcp.DHCP_password, "s3cret-dhcp");
  EXPECT_EQ(network_lan_connect(&lan()), 0);
  EXPECT_EQ(lan().lanStatus, ETHERNET_NETWORK_CONNECTING);
  EXPECT_EQ(lan().dhcp.IP, &lan().ips[0]);
  // The old connection is dropped first and the connect comes last. Op 11 carries 1 for servers
  // taken from DHCP, and the final op 1 carries 2 for a DHCP connect; the static sequence below
  // has 2 and 1 in those places.
  std::vector<Op> dhcp = {{0, 2, 0}, {0, 11, 1}, {0, 8, 0}, {0, 9, 0}, {0, 1, 2}};
  EXPECT_EQ(PortingDouble::taken(), dhcp);
  // The password is handed over during the connect but must not appear in any captured log line.
  EXPECT_EQ(Log::all().find("s3cret-dhcp"), std::string::npos);

  // A static address hands address, DNS servers and the user's DNS mode before connecting.
  lan().un_DHCPEnable = 1;
  lanAddress("192.168.1.20", "255.255.255.0", "192.168.1.1");
  EXPECT_EQ(network_lan_connect(&lan()), 0);
  std::vector<Op> fixed = {{0, 2, 0}, {0, 3, 0}, {0, 58, 0}, {0, 11, 2}, {0, 1, 1}};
  EXPECT_EQ(PortingDouble::taken(), fixed);
  EXPECT_EQ(lan().netpara.address, 0xC0A80114u);
  // The DHCP connect above left this pointing at the first address record, so a static connect has
  // to clear it.
  EXPECT_EQ(lan().dhcp.IP, nullptr);

  // A warm boot reports the address ready at once and asks nothing of the device.
  TAVRIX_PORTING_SET(system_get_info, [](int item, char *buffer, int length) {
    if (item == 30) std::snprintf(buffer, static_cast<size_t>(length), "warm");
    return 0;
  });
  EXPECT_EQ(network_lan_connect(&lan()), 0);
  EXPECT_TRUE(PortingDouble::taken().empty());
  EXPECT_EQ(lan().lanStatus, ETHERNET_NETWORK_CONNECTING);
  // Exactly one event also shows that the two earlier connects posted none.
  ASSERT_EQ(Pages::all().size(), 1u);
  EXPECT_EQ(Pages::all()[0].first, UVO_IP_NETWORK_READY);

  // Disconnecting twice: the second answers 0 and sends nothing.
  EXPECT_EQ(network_lan_disconnect(nullptr), 1);
  EXPECT_EQ(network_lan_disconnect(nullptr), 0);
  std::vector<Op> once = {{0, 2, 0}};
  EXPECT_EQ(PortingDouble::taken(), once);
}

// A short cable loss under DHCP keeps the old address; a longer one, or one after a clean,
// asks the DHCP server again.
TEST_F(NetdevDevices, AShortCableLossKeepsTheDhcpAddress) {
  PortingDouble::install({NETDEV_TYPE_LAN});
  // The limit is 5000 ms, so an absence of 1000 ms is short and one of 6000 ms is long.
  loadConfig("debug-netdev-level = 7\nmax-disconnect-time = 5000\n");
  lan().un_DHCPEnable = 0;
  lan().autoconnect = 1;
  network_ip_fillDefaults(&lan().ips[0]);
  lanAddress("10.0.0.7", "255.255.255.0", "10.0.0.1");
  lan().lanStatus = ETHERNET_NETWORK_CONNECTED;
  struct Case {
    int64_t awayMs;
    bool clean;
    bool restored;
  };
  // The third case is as short as the first and differs only by the clean message, so it shows
  // that the clean alone prevents the restore.
  for (const Case &c : {Case{1000, false, true}, Case{6000, false, false}, Case{1000, true, false}}) {
    SCOPED_TRACE(c.awayMs);
    network_lan_msg(UVO_IP_NETWORK_DISCONNECT, 0);
    EXPECT_EQ(lan().lanStatus, ETHERNET_PHYSICAL_DISCONNECT);
    EXPECT_STREQ(lan().ips[0].IPAddress, "0.0.0.0");
    if (c.clean) network_lan_msg(UVO_IP_NETWORK_CLEAN, 0);
    // Moves the test clock instead of sleeping, so the 6000 ms case costs no real time.
    sdk_testClock_advance(c.awayMs);
    // Discards what the disconnect or clean sent, so that the ops read below belong to the
    // reconnect alone.
    PortingDouble::taken();
    network_lan_msg(UVO_IP_NETWORK_CONNECT, 0);
    const std::vector<Op> ops = PortingDouble::taken();
    if (c.restored) {
      EXPECT_TRUE(ops.empty());
      EXPECT_EQ(lan().lanStatus, ETHERNET_NETWORK_CONNECTED);
      EXPECT_STREQ(lan().ips[0].IPAddress, "10.0.0.7");
      // The backup is cleared once it has been used, so the next cable loss starts without an old
      // copy.
      EXPECT_STREQ(lan().ips[0].BackUp_IPAddress, "0.0.0.0");
    } else {
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), (Op{0, 1, 2}));  // a DHCP connect
      EXPECT_EQ(lan().lanStatus, ETHERNET_NETWORK_CONNECTING);
      // The server answers: the address is read back from the device.
      network_lan_msg(UVO_IP_NETWORK_READY, 0);
      EXPECT_STREQ(lan().ips[0].IPAddress, "10.0.0.0");
      // Puts the starting address back, so the next case again loses 10.0.0.7.
      lanAddress("10.0.0.7", "255.255.255.0", "10.0.0.1");
    }
  }
  // With autoconnect off a plugged cable only marks the link.
  lan().autoconnect = 0;
  network_lan_msg(UVO_IP_NETWORK_DISCONNECT, 0);
  network_lan_msg(UVO_IP_NETWORK_CONNECT, 0);
  EXPECT_EQ(lan().lanStatus, ETHERNET_PHYSICAL_CONNECTED);
}

TEST_F(NetdevDevices, StaticSettingsAreCheckedOnlyUnderOperatorThree) {
  PortingDouble::install({NETDEV_TYPE_LAN});
  struct Mask {
    uint32_t mask;
    int result;
  };
  // The accepted masks have 24 and 7 leading one bits, while 25, 6 and 32 are refused, so both
  // ends of the range are probed. 0xFFFF0F00 is refused for the gap in its bits.
  for (const Mask &m : {Mask{0xFFFFFF00, 0}, Mask{0xFE000000, 0}, Mask{0xFFFFFF80, 21}, Mask{0xFC000000, 21},
                        Mask{0xFFFF0F00, 21}, Mask{0xFFFFFFFF, 21}})
    EXPECT_EQ(network_check_netmask(m.mask), m.result) << std::hex << m.mask;
  lan().un_DHCPEnable = 1;
  struct Case {
    int operatorId;
    const char *mask, *gateway;
    int errorNum;  // 0: it connects
  };
  const Case cases[] = {{3, "255.255.255.128", "192.168.1.1", 21}, {3, "255.255.255.0", "192.168.2.1", 22},
                        {3, "255.255.255.0", "192.168.1.1", 0},   {16, "255.255.255.128", "192.168.2.1", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gateway);
    Configure_getData()->system->operatorId = c.operatorId;
    // Cleared for each case so that the count of one below covers this connect only.
    Pages::events.clear();
    lanAddress("192.168.1.20", c.mask, c.gateway);
    // The answer is 0 even for refused settings; a caller learns of the failure from errorNum and
    // from the FAILED event, which carries the same number.
    EXPECT_EQ(network_lan_connect(&lan()), 0);
    const std::vector<Op> ops = PortingDouble::taken();
    if (c.errorNum) {
      EXPECT_EQ(lan().errorNum, c.errorNum);
      EXPECT_TRUE(ops.empty());
      ASSERT_EQ(Pages::all().size(), 1u);
      EXPECT_EQ(Pages::all()[0], (std::pair<int, uintptr_t>{UVO_IP_NETWORK_FAILED, static_cast<uintptr_t>(c.errorNum)}));
    } else {
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), (Op{0, 1, 1}));
    }
  }
}

TEST_F(NetdevDevices, PppoeAndDialUpFollowTheirMessages) {
  PortingDouble::install({NETDEV_TYPE_PPPOE, NETDEV_TYPE_DIALUP});
  PppoeSettingsItem &e = gPPPOESettings.item[0];
  setText(e.userName, "pppuser");
  setText(e.password, "s3cret-ppp");
  // No user name: nothing is dialled at start-up even with autoconnect.
  e.autoconnect = 1;
  setText(e.userName, "");
  uvo_pppoe_init_device();
  EXPECT_TRUE(PortingDouble::taken().empty());
  setText(e.userName, "pppuser");
  // The device now refuses the connect, which must show both in the return value and as the
  // REFUSED status.
  PortingDouble::connectResult = -1;
  EXPECT_EQ(network_pppoe_connect(&e), -1);
  EXPECT_EQ(e.PPPOEStatus, PPPOE_STATUS_REFUSED);
  EXPECT_EQ(Log::all().find("s3cret-ppp"), std::string::npos);
  struct Step {
    int from;
    int code;
    int to;
  };
  // A failure while connected goes to IDLE, but a failure after a refusal leaves REFUSED in place,
  // so a late message does not hide the refusal.
  const Step steps[] = {
      {PPPOE_STATUS_CONNECTING, UVO_IP_NETWORK_PPPOE_READY, PPPOE_STATUS_CONNECTED},
      {PPPOE_STATUS_CONNECTED, UVO_IP_NETWORK_PPPOE_READY, PPPOE_STATUS_CONNECTED},  // addresses kept
      {PPPOE_STATUS_REFUSED, UVO_IP_NETWORK_PPPOE_FAILED, PPPOE_STATUS_REFUSED},
      {PPPOE_STATUS_CONNECTED, UVO_IP_NETWORK_PPPOE_FAILED, PPPOE_STATUS_IDLE},
      {PPPOE_STATUS_CONNECTING, UVO_IP_NETWORK_DISCONNECT, PPPOE_STATUS_IDLE},
  };
  for (const Step &s : steps) {
    e.PPPOEStatus = s.from;
    // A marker that the device never reports: if it is still there after the message, the address
    // was not read again.
    setText(e.ip.IPAddress, "1.1.1.1");
    network_pppoe_msg(s.code, 0);
    EXPECT_EQ(e.PPPOEStatus, s.to) << s.from << " " << s.code;
    const bool read = s.from == PPPOE_STATUS_CONNECTING && s.code == UVO_IP_NETWORK_PPPOE_READY;
    EXPECT_STREQ(e.ip.IPAddress, read ? "10.0.0.0" : "1.1.1.1") << s.from << " " << s.code;
  }
  // A disconnect in state 3 sends one and goes back to idle.
  e.PPPOEStatus = PPPOE_STATUS_REFUSED;
  PortingDouble::taken();
  EXPECT_EQ(network_pppoe_disconnect(nullptr), 1);
  EXPECT_EQ(e.PPPOEStatus, PPPOE_STATUS_IDLE);
  std::vector<Op> one = {{0, 2, 0}};
  EXPECT_EQ(PortingDouble::taken(), one);

  // Dial-up: CONNECT in state 2 stays 2 and still asks the transport, which answers 0.
  gDialupSettings.item[0].connectState = 2;
  EXPECT_EQ(network_dialup_msg(UVO_IP_NETWORK_CONNECT, 0), 0);
  EXPECT_EQ(gDialupSettings.item[0].connectState, 2);
  EXPECT_EQ(network_dialup_msg(UVO_IP_NETWORK_DISCONNECT, 0), 0);
  EXPECT_EQ(gDialupSettings.item[0].connectState, 0);
  // The DISCONNECT message has already set the state to 0, so there is nothing left to end and the
  // answer is 0.
  EXPECT_EQ(network_dialup_disconnect(nullptr), 0);
}

TEST_F(NetdevDevices, DnsServersAreCheckedBeforeAnySlotChanges) {
  // The parts are read as decimal despite their leading zeros: 010 becomes 10, where an octal
  // reading would give 8. The slot stores the normalised text.
  ASSERT_EQ(tavrix_set_dns_server(1, "010.001.000.001"), 0);
  ASSERT_EQ(tavrix_set_dns_server(2, "192.168.1.1"), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "10.1.0.1");
  // A refused text changes none of the three slots (number 1 included) and answers -1.
  EXPECT_EQ(tavrix_set_dns_server(1, "not an address"), -1);
  EXPECT_EQ(tavrix_set_dns_server(2, "-x"), -1);
  EXPECT_STREQ(gNetworkSettings.DNSServers[0], "10.1.0.1");
  EXPECT_STREQ(gNetworkSettings.DNSServers[1], "192.168.1.1");
  // Numbers run from 1 to 3 and number n is kept in slot n - 1, so 4 and 0 are refused on either
  // side.
  EXPECT_EQ(tavrix_set_dns_server(4, "1.2.3.4"), -1);
  EXPECT_EQ(tavrix_set_dns_server(0, "1.2.3.4"), -1);
  // Number 1 clears the other two.
  ASSERT_EQ(tavrix_set_dns_server(1, "8.8.8.8"), 0);
  EXPECT_STREQ(gNetworkSettings.DNSServers[1], "");
  char buffer[32];
  EXPECT_EQ(tavrix_get_dns_server(1, buffer, 7), -1);  // size equal to the length
  EXPECT_EQ(tavrix_get_dns_server(1, buffer, 8), 0);
  EXPECT_STREQ(buffer, "8.8.8.8");
  EXPECT_EQ(tavrix_get_dns_server(2, buffer, sizeof buffer), -1);  // empty
  char joined[96];
  ASSERT_EQ(network_dns_join(joined, sizeof joined), 1);
  EXPECT_STREQ(joined, "8.8.8.8||");
  EXPECT_EQ(network_dns_join(joined, 9), 0);
  // The porting requests 256 and 257 come through the manager's callback.
  EXPECT_EQ(network_notify_func(0, NETDEV_NOTIFY_SET_DNS, 2, reinterpret_cast<uintptr_t>("9.9.9.9"), 0), 0);
  // The third argument packs the server number into the high 16 bits and the buffer size into the
  // low 16, here server 2 and 32 bytes. A size of 0 or a null buffer is answered with -1.
  EXPECT_EQ(network_notify_func(0, NETDEV_NOTIFY_GET_DNS, (2u << 16) | 32u, reinterpret_cast<uintptr_t>(buffer), 0), 0);
  EXPECT_STREQ(buffer, "9.9.9.9");
  EXPECT_EQ(network_notify_func(0, NETDEV_NOTIFY_GET_DNS, (2u << 16), reinterpret_cast<uintptr_t>(buffer), 0), -1);
  EXPECT_EQ(network_notify_func(0, NETDEV_NOTIFY_GET_DNS, (2u << 16) | 32u, 0, 0), -1);
  // DNS requests are answered directly by the callback and must not appear as page events.
  EXPECT_TRUE(Pages::all().empty());

  // No cache while every slot is empty, when the key begins with a lower-case 'y'.
  struct Case {
    const char *value;
    bool empty;
    int noCache;
  };
  for (const Case &c : {Case{"yes", true, 1}, Case{"Yes", true, 0}, Case{"yes", false, 0}, Case{"no", true, 0}}) {
    loadConfig(std::string("no-cache-when-invalid-dns = ") + c.value + "\n");
    std::memset(gNetworkSettings.DNSServers, 0, sizeof gNetworkSettings.DNSServers);
    if (!c.empty) setText(gNetworkSettings.DNSServers[2], "1.1.1.1");
    else setText(gNetworkSettings.DNSServers[1], "0.0.0.0");
    EXPECT_EQ(network_dns_noCache(), c.noCache) << c.value << " " << c.empty;
  }
}

TEST_F(NetdevDevices, ConnectionTypeAndNicModeNames) {
  struct Case {
    const char *name;
    int type;
  };
  gNetworkSettings.conType = 1;
  // The rows share one conType that is not reset between them. The 4 expected for "3g" and "null"
  // is also what "pppoe" left behind, and the name check after the loop depends on "wificlient"
  // being last.
  for (const Case &c : {Case{"pppoe", 4}, Case{"3g", 4}, Case{"null", 4}, Case{"dialup", 2}, Case{"", 0},
                        Case{"LAN", 0}, Case{"wificlient", 8}}) {
    network_setConnectTypeByName(c.name);
    EXPECT_EQ(gNetworkSettings.conType, c.type) << c.name;
  }
  EXPECT_STREQ(network_getConnectTypeName(), "wificlient");
  setText(gNetworkSettings.network_communicateWay, "100M_fullDuplex");
  EXPECT_EQ(network_type_checked(), 5);
  EXPECT_EQ(network_set_cardtype(1), 1);
  EXPECT_STREQ(gNetworkSettings.network_communicateWay, "adapting");
  // The out-of-range value 9 is also answered 1, so the return value does not tell whether the
  // card type was known; the text has to be checked.
  EXPECT_EQ(network_set_cardtype(9), 1);
  EXPECT_STREQ(gNetworkSettings.network_communicateWay, "adapting");
  // Negative ping results are all stored as -1, here from -3, while 12 is kept as it is.
  network_dispatchMessage(NETDEV_TYPE_LAN, UVO_IP_NETWORK_PING, -3);
  EXPECT_EQ(gNetworkSettings.ping_response_state, -1);
  network_dispatchMessage(NETDEV_TYPE_LAN, UVO_IP_NETWORK_PING, 12);
  EXPECT_EQ(gNetworkSettings.ping_response_state, 12);
}

// The network manager over the simulator's devices, on a loop thread of its own.
class NetworkManagerTest : public NetdevDevices {
 protected:
  // The ini file is loaded before the porting layer starts, and the manager's loop comes last,
  // when the devices and the link already exist. TearDown stops the loop first, so it does not run
  // while the devices are taken away.
  void SetUp() override {
    NetdevDevices::SetUp();
    WbxNetwork_install();
    WbxInifile_initDevice();
    writeFile(dir_ / "windevice.ini", "system.network.lan.link = up\n");
    WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str());
    ASSERT_EQ(tavrix_porting_network_init(), 0);
    WbxNetwork_setLanLink(1);
    manager_.start();
  }
  void TearDown() override {
    manager_.stop();
    tavrix_porting_network_exit();
    WbxInifile_finalizeDevice();
    NetdevDevices::TearDown();
  }
  // The settings belong to the loop thread while the manager runs, so tests reach them through
  // this call. They capture locals by reference and read them right afterwards, which relies on fn
  // having finished when it returns.
  void onLoop(const std::function<void()> &fn) { manager_.onLoop(fn); }
  ManagerLoop manager_;
};

TEST_F(NetworkManagerTest, NotificationsReachThePagesInOrderAndTheirDevice) {
  EXPECT_EQ(network_notify_func(0, 30, 7, 0, 0), 0);  // outside the map: code 30
  EXPECT_EQ(network_notify_func(0, 17, 12, 0, 0), 0);  // a ping result
  // The events are delivered from the loop thread, so the test waits for both before it compares
  // their order.
  ASSERT_TRUE(Pages::waitCount(2));
  const auto events = Pages::all();
  EXPECT_EQ(events[0], (std::pair<int, uintptr_t>{30, 7}));
  EXPECT_EQ(events[1], (std::pair<int, uintptr_t>{UVO_IP_NETWORK_PING, 12}));
  onLoop([] { EXPECT_EQ(gNetworkSettings.ping_response_state, 12); });
  for (int kind : {0, 1, 2, 3, 4, 9, 17, 18, 19, 23, 48, 65, 80, 88, 96, 97, 98, 103, 30, 104})
    EXPECT_GT(network_notify_code(kind), 0) << kind;
  // Kinds in the map get a code of their own, such as 88 to 6708, while 104 lies outside it and
  // comes back unchanged.
  EXPECT_EQ(network_notify_code(88), 6708);
  EXPECT_EQ(network_notify_code(103), 6755);
  EXPECT_EQ(network_notify_code(65), 6651);
  EXPECT_EQ(network_notify_code(104), 104);
}

// A cable pulled on the simulator reaches the manager and the LAN state.
TEST_F(NetworkManagerTest, ACablePulledOnTheSimulatorChangesTheLanState) {
  onLoop([] {
    gLanSettings.item[0].lanStatus = ETHERNET_NETWORK_CONNECTED;
    gLanSettings.item[0].un_DHCPEnable = 1;
  });
  WbxNetwork_setLanLink(0);
  // Searches the whole list because other events, such as those of the link coming up, may arrive
  // before the disconnect.
  ASSERT_TRUE(Pages::waitFor([](const auto &events) {
    for (const auto &e : events)
      if (e.first == UVO_IP_NETWORK_DISCONNECT) return true;
    return false;
  }));
  // Seeing the page event does not prove that the loop has finished with the message, so the loop
  // is synced before the status is read.
  manager_.loop().sync();
  int status = 0;
  onLoop([&] { status = gLanSettings.item[0].lanStatus; });
  EXPECT_EQ(status, ETHERNET_PHYSICAL_DISCONNECT);
}

TEST_F(NetworkManagerTest, AfterExitNotificationsAreRefused) {
  onLoop([] { network_manager_exit(); });
  EXPECT_EQ(network_notify_func(0, 1, 0, 0, 0), -1);
  // The DNS requests still answer without a manager.
  EXPECT_EQ(network_notify_func(0, NETDEV_NOTIFY_SET_DNS, 1, reinterpret_cast<uintptr_t>("1.2.3.4"), 0), 0);
  // A simulator still notifying from its threads while the manager goes and comes back.
  onLoop([] { EXPECT_EQ(network_manager_init(), 0); });
  // Shared with the flapping thread, which holds it by reference; the thread must be joined before
  // this variable goes out of scope.
  std::atomic<bool> stop{false};
  std::thread flapper([&] {
    for (int i = 0; i < 50 && !stop; ++i) WbxNetwork_setLanLink(i % 2);
  });
  // Exit and init are separate loop calls, so link changes can fall between them while no manager
  // exists. The last round ends with init, which leaves a running manager for TearDown.
  for (int i = 0; i < 5; ++i) {
    onLoop([] { network_manager_exit(); });
    onLoop([] { EXPECT_EQ(network_manager_init(), 0); });
  }
  stop = true;
  flapper.join();
}

}  // namespace

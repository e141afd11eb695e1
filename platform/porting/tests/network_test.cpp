// The simulator's network devices through tavrix_porting_network_*: the device table, the LAN
// device's connects, name servers and monitor on the SDK's test clock, ping through the real
// tool, the Wi-Fi dongle, and dial-up and PPPoE over the simulated access server.
#include "sdk_test_clock.h"
#include "sdk_print.h"
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "wbx_network.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Drives ten network slots through one ioctl-style call and checks what comes back in two ways:
// return codes with filled structures, and events posted to a callback. The fixture loads a fresh
// windevice.ini, starts the network and registers a Recorder, whose mutex and condition variable
// join the posting thread to the test thread. A typical step empties the recorder, issues an op,
// moves the test clock past a periodic check, waits in real time for the event and compares the
// filtered list. Waits are satisfied by events already recorded, so emptying the recorder between
// steps is part of the protocol.
extern char **environ;

namespace {

// One callback call, brace-initialised in the order device, event, p1, text. The text is filled
// for the set-DNS event only and stays empty for the rest.
struct Seen {
  int device;
  int event;
  intptr_t p1;
  std::string text;
  // The device is left out of the comparison, so the leading 0 in the expected lists is not
  // checked, even where the op went to device 2 or 9. A test that cares about the device compares
  // that field itself.
  bool operator==(const Seen &o) const { return event == o.event && p1 == o.p1 && text == o.text; }
};

// GoogleTest finds this by argument-dependent lookup and prints readable events when a list
// differs. The device is omitted here as in the comparison.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << "{" << s.event << ", " << s.p1 << (s.text.empty() ? "" : ", " + s.text) << "}";
}

// The box's side of the callback: it records every event and answers the name-server request.
struct Recorder {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Seen> events;
  // The callback reads this without the lock, so a test that changes it must do so before events
  // can arrive.
  std::string firstNameServer = "192.0.2.53";

  // May run on a thread other than the test's. The user value is the Recorder's address, so the
  // recorder must outlive the registration; TearDown clears the callback while the fixture still
  // exists.
  static int callback(int device, int event, uintptr_t p1, uintptr_t p2, uintptr_t user) {
    auto *self = reinterpret_cast<Recorder *>(user);
    std::string text;
    // The text is copied into a std::string here, so the recorded event does not depend on the
    // poster's buffer after the callback returns.
    if (event == TAVRIX_NETWORK_EVENT_SET_DNS && p2) text = reinterpret_cast<const char *>(p2);
    if (event == TAVRIX_NETWORK_EVENT_GET_DNS && p2) {
      // The low 16 bits of p1 are the buffer's size and the bits above them the server's number:
      // 65576 is (1 << 16) | 40, server 1 with 40 bytes. snprintf cuts a longer answer to the size
      // and still terminates it.
      const size_t size = p1 & 0xFFFF;
      std::snprintf(reinterpret_cast<char *>(p2), size, "%s", self->firstNameServer.c_str());
    }
    std::lock_guard<std::mutex> guard(self->lock);
    // The cast to a signed type lets a failure code such as -1 compare as -1 rather than as a huge
    // unsigned number.
    self->events.push_back({device, event, static_cast<intptr_t>(p1), text});
    self->arrived.notify_all();
    return 0;
  }
  // The timeout runs on real time, not on the test clock, and a timeout returns false. The
  // predicate runs with the mutex held, so it must not call take() or snapshot(), which would lock
  // it again. It sees everything since the last take(), including events that came before the wait
  // began.
  bool waitFor(const std::function<bool(const std::vector<Seen> &)> &pred, int seconds = 30) {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::seconds(seconds), [&] { return pred(events); });
  }
  // Leaves the event in the list, so a following take() still returns it. An old event with the
  // same number ends the wait at once.
  bool waitForEvent(int event, int seconds = 30) {
    return waitFor([event](const std::vector<Seen> &e) {
      for (const Seen &s : e)
        if (s.event == event) return true;
      return false;
    }, seconds);
  }
  // The swap under the lock hands each event over exactly once: one that arrives during the call
  // lands either in this result or in the next.
  std::vector<Seen> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Seen> out;
    out.swap(events);
    return out;
  }
  // Copies without emptying, for a look in the middle of a sequence that a later take() compares
  // as a whole.
  std::vector<Seen> snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
};

// The events of `seen` whose numbers are in `wanted`, in order.
std::vector<Seen> only(const std::vector<Seen> &seen, std::initializer_list<int> wanted) {
  // The outer loop runs over the events, so arrival order is kept whatever the order of the wanted
  // numbers. A number listed twice would yield its events twice.
  std::vector<Seen> out;
  for (const Seen &s : seen)
    for (int w : wanted)
      if (s.event == w) out.push_back(s);
  return out;
}

// Counts this process's threads by the name Linux keeps in each task's comm file, which holds at
// most 15 characters; a longer name would never match. Returns -1 when the task directory cannot
// be opened.
int threadsNamed(const char *name) {
  int n = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  for (dirent *e; (e = readdir(tasks));) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    // A thread may end between the directory read and this open; the read then fails and the
    // thread is not counted.
    if (std::getline(comm, line) && line == name) ++n;
  }
  closedir(tasks);
  return n;
}

// Whether this machine lets `ping` send an echo request.
bool pingWorks() {
  // A function-local static, so the probe process runs once per test program and later calls reuse
  // the answer.
  static const bool works = std::system("ping -c 1 -W 2 127.0.0.1 > /dev/null 2>&1") == 0;
  return works;
}

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { start(""); }
  void TearDown() override {
    // The callback goes first, so that stopping the network posts nothing more into the recorder.
    tavrix_porting_network_set_notify(nullptr, 0);
    tavrix_porting_network_exit();
    sdk_testClock_reset();
    WbxInifile_finalizeDevice();
  }

  // Installs the calls before init, since without them the device table is empty, and loads the
  // ini before init so that the network starts with its settings. An ASSERT in here returns from
  // this helper only; the calling test goes on.
  void start(const std::string &ini) {
    WbxNetwork_install();
    WbxInifile_initDevice();
    const std::string path = dir.path + "/windevice.ini";
    writeText(path, ini);
    WbxInifile_load(nullptr, path.c_str());
    ASSERT_EQ(tavrix_porting_network_init(), 0);
    // -1 forces neither state: tests that write system.network.lan.link rely on the ini deciding
    // until they pass 0 or 1.
    WbxNetwork_setLanLink(-1);
    tavrix_porting_network_set_notify(&Recorder::callback, reinterpret_cast<uintptr_t>(&rec));
  }
  // Reuses the same ini path with new text. The recorder is not emptied, so events from before the
  // restart stay until the next take().
  void restart(const std::string &ini) {
    TearDown();
    start(ini);
  }
  // The default null argument serves both ops that need none and the checks that a missing
  // argument is refused.
  static int ioctl(int device, int op, void *argument = nullptr) {
    return tavrix_porting_network_ioctl(device, op, argument);
  }
  // For ops that carry a plain number in the pointer argument, such as the LAN's connect mode.
  static int ioctl(int device, int op, intptr_t value) {
    return tavrix_porting_network_ioctl(device, op, reinterpret_cast<void *>(value));
  }
  // A text that does not parse becomes address 0 without an error, so a typing slip here shows up
  // only as a different result.
  static NetworkIfconfig config(const char *address, const char *mask, const char *gateway) {
    return {NetworkAddress_parse(address), NetworkAddress_parse(mask), NetworkAddress_parse(gateway)};
  }

  TempDir dir;
  Recorder rec;
};

TEST_F(NetworkTest, TenSlotsWithTheirTypesAndOneNetworkThread) {
  EXPECT_EQ(tavrix_porting_network_get_device_num(), 10);
  // Indexed by device number; -1 marks a slot that must refuse the question.
  const int types[10] = {1, 2, 3, 4, -1, -1, -1, 7, -1, 9};
  for (int i = 0; i < 10; ++i) {
    // A value that matches no type in the table, so a refused call can be seen to leave the
    // argument untouched.
    int32_t type = 1234;
    const int r = ioctl(i, TAVRIX_NETWORK_GET_DEVICE_TYPE, &type);
    if (types[i] < 0) {
      EXPECT_EQ(r, -1) << i;
      EXPECT_EQ(type, 1234) << "not written: " << i;
    } else {
      EXPECT_EQ(r, 0) << i;
      EXPECT_EQ(type, types[i]) << i;
    }
  }
  NetworkIfconfig c{};
  EXPECT_EQ(ioctl(3, TAVRIX_NETWORK_GET_STATUS, &c), -1) << "the cable modem answers its type only";
  EXPECT_EQ(ioctl(11, TAVRIX_NETWORK_GET_DEVICE_TYPE, &c), -1);
  EXPECT_EQ(ioctl(1, TAVRIX_NETWORK_SET_IFCONFIG, &c), -1) << "op 3 is the LAN's only";
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_DEVICE_TYPE), -1) << "a null argument";
  // SetUp has already initialised the network; a second init must succeed without adding another
  // thread.
  ASSERT_EQ(tavrix_porting_network_init(), 0);
  EXPECT_EQ(threadsNamed("wbx-network"), 1);
  EXPECT_EQ(tavrix_porting_network_reserved1(), 0);
}

TEST_F(NetworkTest, AddressTextsAndTheLanBeforeAnyConnect) {
  // The first octet is the highest byte: 10, 1, 2, 3 give 0A 01 02 03. Too few octets, too many,
  // or a null pointer give 0.
  EXPECT_EQ(NetworkAddress_parse("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(NetworkAddress_parse("10.0.0"), 0u);
  EXPECT_EQ(NetworkAddress_parse("1.2.3.4.5"), 0u);
  EXPECT_EQ(NetworkAddress_parse(nullptr), 0u);
  // Nonzero beforehand, so the zeros below prove that the call wrote all three fields.
  NetworkIfconfig c{1, 2, 3};
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_IFCONFIG, &c), 0);
  EXPECT_EQ(c.address | c.mask | c.gateway, 0u);
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_IFCONFIG), -1);
}

TEST_F(NetworkTest, FixedAddressConnectsCheckTheMaskAgainstTheGateway) {
  // The cable must be up, or each connect would fail with reason 24 before showing the mask
  // results.
  WbxNetwork_setLanLink(1);
  struct Case {
    const char *what, *address, *mask, *gateway;
    std::vector<Seen> events;
  } cases[] = {
      {"gateway outside the network", "203.0.113.10", "255.255.255.0", "198.51.100.1",
       {{0, 98, 0, ""}, {0, 100, 0, ""}, {0, 4, 22, ""}, {0, 3, 0, ""}}},
      {"first mask octet not 255", "203.0.113.10", "0.255.255.255", "203.0.113.1",
       {{0, 98, 0, ""}, {0, 100, 0, ""}, {0, 4, 21, ""}, {0, 3, 0, ""}}},
      {"class B mask", "203.0.113.10", "255.255.0.0", "203.0.0.1", {{0, 98, 0, ""}, {0, 100, 0, ""}, {0, 3, 0, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NetworkIfconfig f = config(c.address, c.mask, c.gateway);
    ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_SET_IFCONFIG, &f), 0);
    rec.take();  // the name-server request of op 3
    EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, TAVRIX_NETWORK_LAN_ASSIGN_IP), 0);
    EXPECT_EQ(only(rec.take(), {98, 100, 3, 4}), c.events);
    NetworkIfconfig got{};
    ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_GET_IFCONFIG, &got), 0);
    EXPECT_EQ(got.address, f.address);
    EXPECT_EQ(got.mask, f.mask);
    EXPECT_EQ(got.gateway, f.gateway);
  }
  // Op 3 asked the box for its first name server (n 1, 40 bytes).
  NetworkIfconfig f = config("192.0.2.10", "255.255.255.0", "192.0.2.1");
  ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_SET_IFCONFIG, &f), 0);
  EXPECT_EQ(only(rec.take(), {257}), (std::vector<Seen>{{0, 257, (1 << 16) | 40, ""}}));

  // With the cable down: reason 24, and -1; an unknown argument: -1 after 98 and 100.
  WbxNetwork_setLanLink(0);
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, TAVRIX_NETWORK_LAN_ASSIGN_IP), -1);
  EXPECT_EQ(only(rec.take(), {98, 100, 3, 4}), (std::vector<Seen>{{0, 98, 0, ""}, {0, 100, 0, ""}, {0, 4, 24, ""}}));
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, 7), -1);
  EXPECT_EQ(only(rec.take(), {98, 100, 3, 4}), (std::vector<Seen>{{0, 98, 0, ""}, {0, 100, 0, ""}}));
  int32_t status = 0;
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_STATUS, &status), 0);
  // The value a dropped PPPoE link reports as well; an open one gives 1.
  EXPECT_EQ(status, 3);
}

TEST_F(NetworkTest, ADhcpLeaseReportsItsNameServersAtTheOneAndTwentySecondChecks) {
  restart("system.network.lan.link = down\n"
          "system.network.lan.dhcp.address = 192.0.2.77\n"
          "system.network.lan.dhcp.mask = 255.255.255.0\n"
          "system.network.lan.dhcp.gateway = 192.0.2.1\n"
          "system.network.lan.dhcp.dns = 192.0.2.53 198.51.100.53\n");
  // A DHCP connect without a cable reports reason 10, where a fixed address reports 24.
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, TAVRIX_NETWORK_LAN_DHCP), -1);
  EXPECT_EQ(only(rec.take(), {98, 100, 3, 4}), (std::vector<Seen>{{0, 98, 0, ""}, {0, 100, 0, ""}, {0, 4, 10, ""}}));

  // Waiting for the monitor and then emptying the recorder keeps a late link-up event out of the
  // exact lists compared below.
  WbxNetwork_setLanLink(1);
  ASSERT_TRUE(rec.waitForEvent(TAVRIX_NETWORK_EVENT_LINK_UP, 30)) << "the monitor sees the cable";
  rec.take();
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, TAVRIX_NETWORK_LAN_DHCP), 0);
  EXPECT_EQ(only(rec.take(), {98, 100, 3, 4, 256}), (std::vector<Seen>{{0, 98, 0, ""}, {0, 100, 0, ""}, {0, 3, 0, ""}}));

  // The next one-second check reads the configuration (the whole list as n 1) and reports it.
  sdk_testClock_advance(1001);
  // First the whole list under number 1, then each server under its own number.
  const std::vector<Seen> report = {{0, 256, 1, "192.0.2.53 198.51.100.53"}, {0, 256, 1, "192.0.2.53"},
                                    {0, 256, 2, "198.51.100.53"}};
  ASSERT_TRUE(rec.waitFor([](const std::vector<Seen> &e) { return e.size() >= 3; }));
  EXPECT_EQ(only(rec.take(), {1, 2, 3, 4, 256}), report);

  // The twenty-second check reads it again, reports nothing more, and the address is ready.
  sdk_testClock_advance(20001);
  // The take() above removed the event 3 posted by the connect itself, so the one compared below
  // comes from this check.
  ASSERT_TRUE(rec.waitForEvent(TAVRIX_NETWORK_EVENT_ADDRESS_READY));
  EXPECT_EQ(only(rec.take(), {1, 2, 3, 4, 256}),
            (std::vector<Seen>{{0, 256, 1, "192.0.2.53 198.51.100.53"}, {0, 3, 0, ""}}));
  NetworkIfconfig got{};
  ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_GET_IFCONFIG, &got), 0);
  EXPECT_EQ(got.address, NetworkAddress_parse("192.0.2.77"));
  EXPECT_EQ(got.gateway, NetworkAddress_parse("192.0.2.1"));

  // Name servers from the user: a new DHCP connect reports none; op 11 with 3 changes nothing.
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_DNS_CONFIG, TAVRIX_NETWORK_DNS_FROM_USER), 0);
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_DNS_CONFIG, 3), 0);
  rec.take();
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, TAVRIX_NETWORK_LAN_DHCP), 0);
  sdk_testClock_advance(1001);
  sdk_testClock_advance(20001);
  // One event 3 comes from the connect and the second from the twenty-second check, so two of them
  // mean that both checks have run.
  ASSERT_TRUE(rec.waitFor([](const std::vector<Seen> &e) { return only(e, {3}).size() >= 2; }));
  // Only number 2 is ruled out: it appears solely in the per-server report, while number 1 also
  // carries the whole list that is read at each check.
  for (const Seen &s : rec.take()) EXPECT_FALSE(s.event == 256 && s.p1 == 2) << "no report: " << s;

  // The cable pulled: the monitor posts 2.
  WbxNetwork_setLanLink(0);
  ASSERT_TRUE(rec.waitForEvent(TAVRIX_NETWORK_EVENT_LINK_DOWN));
  // The one place where the device is compared, since equality of events ignores it.
  for (const Seen &s : rec.snapshot()) EXPECT_EQ(s.device, 0);
}

// What the box sets on the LAN is kept and reported back; the DHCP option describes the lease
// of the last DHCP connect in seconds of uptime.
TEST_F(NetworkTest, TheLanKeepsItsSettingsAndAnswersTheDhcpOption) {
  restart("system.network.lan.link = up\nsystem.network.lan.dhcp.gateway = 192.0.2.1\n"
          "system.network.lan.dhcp.lease = 7200\n");
  WbxLanRecord r;
  int32_t value = 3;
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_NIC_MODE, &value), 0);
  // Cleared between set and get, so the 3 read back must come from the device and not from this
  // variable.
  value = 0;
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_NIC_MODE, &value), 0);
  EXPECT_EQ(value, 3);
  value = 1;
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_IP_VERSION, &value), 0);
  value = 0;
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_IP_VERSION, &value), 0);
  EXPECT_EQ(value, 1);
  char servers[] = "192.0.2.53||";
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_DNSSERVER, servers), 0);
  WbxNetwork_lanRecord(&r);
  EXPECT_STREQ(r.dnsServers, "192.0.2.53||");
  EXPECT_EQ(r.nicMode, 3);
  EXPECT_EQ(r.ipVersion, 1);
  // Bad arguments change nothing.
  for (int32_t bad : {-1, 6}) {
    EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_NIC_MODE, &bad), -1) << bad;
    EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_SET_IP_VERSION, &bad), -1) << bad;
  }
  for (int op : {TAVRIX_NETWORK_SET_NIC_MODE, TAVRIX_NETWORK_GET_NIC_MODE, TAVRIX_NETWORK_SET_DNSSERVER,
                 TAVRIX_NETWORK_SET_IP_VERSION, TAVRIX_NETWORK_GET_IP_VERSION, TAVRIX_NETWORK_GET_DHCP_OPTION})
    EXPECT_EQ(ioctl(0, op), -1) << op;
  WbxNetwork_lanRecord(&r);
  EXPECT_EQ(r.nicMode, 3);
  EXPECT_EQ(r.ipVersion, 1);
  // No lease before a DHCP connect; then the server, port 67 and the lease in uptime seconds.
  NetworkDhcpOption option{1, 2, 3, 4, 5};
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_DHCP_OPTION, &option), 0);
  EXPECT_EQ(option.serverIP | option.port | option.leaseObtained | option.leaseExpires, 0u);
  // Moves uptime well away from zero, so a lease start left at 0 would fail the lower bound below.
  sdk_testClock_advance(5000);
  const int64_t uptime = sdk_time_getMs() / 1000;
  ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_CONNECT, TAVRIX_NETWORK_LAN_DHCP), 0);
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_DHCP_OPTION, &option), 0);
  EXPECT_EQ(option.serverIP, 0xC0000201u);
  EXPECT_EQ(option.port, 67);
  EXPECT_GE(option.leaseObtained, static_cast<uint32_t>(uptime));
  // The start may lie up to 60 s after the uptime read above, but the expiry must be exactly the
  // ini's 7200 s after whatever start is reported.
  EXPECT_LE(option.leaseObtained, static_cast<uint32_t>(uptime) + 60);
  EXPECT_EQ(option.leaseExpires, option.leaseObtained + 7200);
}

TEST_F(NetworkTest, PingAnswersByEventAndStopsOnlyItsOwnTool) {
  // Bad targets are refused at once, and no tool runs.
  for (const char *target : {"-f", "a b", "x;reboot", "", std::string(64, 'a').c_str()}) {
    rec.take();
    EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_PING, const_cast<char *>(target)), -1) << target;
    // A refusal is announced twice, by the return value and by event 17 with -1, so a caller
    // waiting for the event is not left hanging.
    EXPECT_EQ(only(rec.take(), {17}), (std::vector<Seen>{{0, 17, -1, ""}})) << target;
  }
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_PING), -1);
  // Placed after the refusals, so those are still checked on a machine where ping cannot run.
  if (!pingWorks()) GTEST_SKIP() << "ping cannot send echo requests on this machine";

  rec.take();
  // Real time, because the ping tool is a separate process that the test clock does not move.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_PING, const_cast<char *>("127.0.0.1")), 0);
  ASSERT_TRUE(rec.waitForEvent(17));
  const std::vector<Seen> local = only(rec.take(), {17});
  ASSERT_EQ(local.size(), 1u);
  // An answer carries a value of 0 or more; -1 is the failure mark.
  EXPECT_GE(local[0].p1, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));

  // An address that does not answer gives -1.
  ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_PING, const_cast<char *>("203.0.113.7")), 0);
  ASSERT_TRUE(rec.waitForEvent(17));
  EXPECT_EQ(only(rec.take(), {17}), (std::vector<Seen>{{0, 17, -1, ""}}));

  // Op 22 ends our tool only: an unrelated ping keeps running.
  pid_t other = -1;
  // Thirty requests half a second apart last about 15 s, long enough to span the stop below.
  const char *argv[] = {"ping", "-c", "30", "-i", "0.5", "127.0.0.1", nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawnp(&other, "ping", &quiet, nullptr, const_cast<char **>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(ioctl(0, TAVRIX_NETWORK_PING, const_cast<char *>("203.0.113.7")), 0);
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_STOP_PING), 0);
  ASSERT_TRUE(rec.waitForEvent(17));
  // A stopped ping still posts its one event, with the same -1 as a host that does not answer.
  EXPECT_EQ(only(rec.take(), {17}), (std::vector<Seen>{{0, 17, -1, ""}}));
  EXPECT_EQ(kill(other, 0), 0) << "the unrelated ping still runs";
  kill(other, SIGKILL);
  // Collects the killed child, which would otherwise remain a zombie until the test program ends.
  waitpid(other, nullptr, 0);
}

TEST_F(NetworkTest, TheWifiDongleAnswersFromWindeviceIni) {
  WifiDongleInfo w{};
  ASSERT_EQ(ioctl(9, TAVRIX_NETWORK_WIFI_GET_INFO, &w), 0);
  EXPECT_STREQ(w.ssid, "WifiTest");
  EXPECT_STREQ(w.macAddress, "05-16-DC-59-C2-34");
  EXPECT_EQ(w.level, 100);
  EXPECT_EQ(w.signalQuality, 100);
  EXPECT_EQ(w.bitRates, 10);
  EXPECT_EQ(w.encryption, 1);
  EXPECT_EQ(w.encryptionMode, 1);
  EXPECT_EQ(w.networkType, 1);
  restart("system.network.wifi.encryp = TKIP\nsystem.network.wifi.ssid = Home\nsystem.network.wifi.level = x\n");
  ASSERT_EQ(ioctl(9, TAVRIX_NETWORK_WIFI_GET_INFO, &w), 0);
  // The ini's TKIP maps to 3; the empty ini above gave 1.
  EXPECT_EQ(w.encryptionMode, 3);
  EXPECT_STREQ(w.ssid, "Home");
  EXPECT_EQ(w.level, 100) << "a value that does not parse gives the default";
  int32_t state = 0;
  EXPECT_EQ(ioctl(9, TAVRIX_NETWORK_WIFI_GET_STATE, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(ioctl(9, TAVRIX_NETWORK_CONNECT), 0);
  EXPECT_EQ(ioctl(9, TAVRIX_NETWORK_DISCONNECT), 0);
  EXPECT_EQ(ioctl(9, TAVRIX_NETWORK_WIFI_REFRESH), 0);
  EXPECT_EQ(ioctl(9, TAVRIX_NETWORK_GET_STATUS, &state), -1);
  // One event for each of the three ops in call order: connect, disconnect, refresh. The refused
  // status question adds none of these.
  EXPECT_EQ(only(rec.take(), {100, 101, 102}), (std::vector<Seen>{{0, 100, 0, ""}, {0, 101, 8, ""}, {0, 102, 0, ""}}));
}

// The simulated access server's account, used by both the PPPoE and the dial-up test; a login must
// match this user and password.
const char *kRas =
    "system.network.ras.entry = Provider\nsystem.network.ras.user = alice\nsystem.network.ras.password = "
    "secret\nsystem.network.ras.dial-ms = 20\n";

TEST_F(NetworkTest, PppoeConnectsWithTheRightAccountAndReportsADrop) {
  restart(kRas);
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_SET_USER_NAME, const_cast<char *>("alice")), 0);
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_SET_PWD, const_cast<char *>("wrong")), 0);
  // Returns 0 although the password is wrong: the call only starts the dial, and the outcome
  // arrives later as event 18 or 19.
  ASSERT_EQ(ioctl(2, TAVRIX_NETWORK_CONNECT), 0);
  ASSERT_TRUE(rec.waitForEvent(19));
  EXPECT_EQ(only(rec.take(), {18, 19}), (std::vector<Seen>{{0, 19, WBX_NETWORK_ERROR_AUTHENTICATION, ""}}));
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_DISCONNECT), 0);

  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_SET_PWD, const_cast<char *>("secret")), 0);
  sdk_testClock_advance(3001);  // the spacing after a hang-up
  ASSERT_EQ(ioctl(2, TAVRIX_NETWORK_CONNECT), 0);
  ASSERT_TRUE(rec.waitForEvent(18));
  EXPECT_EQ(only(rec.take(), {18, 19}), (std::vector<Seen>{{0, 18, 0, ""}}));
  NetworkIfconfig c{};
  ASSERT_EQ(ioctl(2, TAVRIX_NETWORK_GET_IFCONFIG, &c), 0);
  EXPECT_EQ(c.address, NetworkAddress_parse("10.64.64.64"));
  // A point-to-point link fills in the address only.
  EXPECT_EQ(c.mask | c.gateway, 0u);
  int32_t status = 0;
  ASSERT_EQ(ioctl(2, TAVRIX_NETWORK_GET_STATUS, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ioctl(1, TAVRIX_NETWORK_CONNECT), 0) << "the open link is shared: no second dial";
  EXPECT_EQ(ioctl(0, TAVRIX_NETWORK_GET_IFCONFIG, &c), 0);
  EXPECT_EQ(c.address, NetworkAddress_parse("10.64.64.64")) << "the LAN reports the active link's address";

  // The server drops the link: the five-second check reports it with 0.
  ASSERT_EQ(WbxNetwork_dropRasLink(), 1);
  sdk_testClock_advance(5001);
  ASSERT_TRUE(rec.waitForEvent(19));
  // Event 19 serves both a failed login and a lost link; p1 tells them apart, with 0 for the drop.
  EXPECT_EQ(only(rec.take(), {18, 19}), (std::vector<Seen>{{0, 19, 0, ""}}));
  ASSERT_EQ(ioctl(2, TAVRIX_NETWORK_GET_STATUS, &status), 0);
  EXPECT_EQ(status, 3);

  // A user disconnect: a late error posts no 19.
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_DISCONNECT), 0);
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_GET_IFCONFIG, &c), -1) << "no link is active";
  std::string longName(41, 'n');
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_SET_USER_NAME, longName.data()), -1);
  EXPECT_EQ(ioctl(2, TAVRIX_NETWORK_SET_USER_NAME), -1);
}

TEST_F(NetworkTest, DialupRedialsADroppedLinkUntilTheUserHangsUp) {
  restart(kRas);
  ASSERT_EQ(ioctl(1, TAVRIX_NETWORK_SET_USER_NAME, const_cast<char *>("alice")), 0);
  ASSERT_EQ(ioctl(1, TAVRIX_NETWORK_SET_PWD, const_cast<char *>("secret")), 0);
  std::string longName(41, 'n');
  // A name of 41 characters is refused, and the connect below can only log in if "alice" is still
  // stored.
  EXPECT_EQ(ioctl(1, TAVRIX_NETWORK_SET_USER_NAME, longName.data()), -1) << "the previous name stays";
  ASSERT_EQ(ioctl(1, TAVRIX_NETWORK_CONNECT), 0);
  ASSERT_TRUE(rec.waitForEvent(1));
  // Dial-up reports through events 1 and 2, where PPPoE uses 18 and 19.
  EXPECT_EQ(only(rec.take(), {1, 2}), (std::vector<Seen>{{0, 1, 0, ""}}));

  // A drop: the five-second check posts link down, and the monitor redials 3 s later.
  ASSERT_EQ(WbxNetwork_dropRasLink(), 1);
  sdk_testClock_advance(5001);
  ASSERT_TRUE(rec.waitForEvent(2));
  // A snapshot rather than take(), so the link-down event stays for the combined list that checks
  // its order against the redial.
  EXPECT_EQ(only(rec.snapshot(), {1}).size(), 0u) << "not redialled before 3 s";
  sdk_testClock_advance(3001);
  ASSERT_TRUE(rec.waitForEvent(1));
  EXPECT_EQ(only(rec.take(), {1, 2}), (std::vector<Seen>{{0, 2, 0, ""}, {0, 1, 0, ""}}));

  // After the user hangs up (at once: no pause on the caller) nothing is redialled.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ioctl(1, TAVRIX_NETWORK_DISCONNECT), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
  // Each step exceeds both the five-second check and the 3 s redial delay, so a redial still
  // pending would come due.
  sdk_testClock_advance(10000);
  sdk_testClock_advance(10000);
  // An event that must not come cannot be waited for; the pause gives the network thread real time
  // to post a wrong one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(only(rec.take(), {1}), std::vector<Seen>{});

  // With the callback cleared nothing is posted.
  ASSERT_EQ(ioctl(1, TAVRIX_NETWORK_CONNECT), 0);
  ASSERT_TRUE(rec.waitForEvent(1));
  tavrix_porting_network_set_notify(nullptr, 0);
  // Drops what was recorded before the callback was cleared, so the final check sees later posts
  // only.
  rec.take();
  ASSERT_EQ(WbxNetwork_dropRasLink(), 1);
  sdk_testClock_advance(6000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(NetworkTest, TheSimulatorsStartUpInstallsTheNetworkCalls) {
  tavrix_porting_network_exit();
  // Removes the calls that the fixture installed, so the ten devices seen later must come from the
  // simulator's own start-up.
  tavrix_porting_resetOps();
  EXPECT_EQ(tavrix_porting_network_get_device_num(), 0) << "nothing installed";
  ASSERT_EQ(WbxSystem_initialize(), 1);
  ASSERT_EQ(tavrix_porting_network_init(), 0);
  WbxNetwork_setLanLink(1);
  tavrix_porting_network_set_notify(&Recorder::callback, reinterpret_cast<uintptr_t>(&rec));
  EXPECT_EQ(tavrix_porting_network_get_device_num(), 10);
  ASSERT_TRUE(rec.waitForEvent(TAVRIX_NETWORK_EVENT_LINK_UP)) << "the LAN monitor sees the cable";
  tavrix_porting_network_set_notify(nullptr, 0);
  tavrix_porting_network_exit();
  WbxSystem_finalize();
  // Brings the fixture's state back, because TearDown still runs after this and shuts down the
  // network and the ini device.
  start("");
}

}  // namespace

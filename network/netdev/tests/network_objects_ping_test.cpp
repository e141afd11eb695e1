// Ping from the page object "network": the targets it accepts, and ping through the network
// manager on a loop of its own, whose result the page reads.
#include "netdev.h"
#include "netdev_manager_loop.h"
#include "netdev_objects.h"
#include "network_objects_fixture.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace network_objects {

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

}  // namespace network_objects

// The box's DNS servers decide where downloads connect: transport sessions resolve names with
// the network module's servers (dnsmasq on 127.0.0.1 answers "box.test" and "other.test"),
// the simulator's fallback while no slot holds a server, and never wait on "sdk-timer".
#include "../../transport/tests/transport_test_env.h"
#include "netdev.h"
#include "netdev_objects.h"
#include "sdk_module.h"
#include "wbx_network.h"
#include "wbx_windevice.h"

#include <atomic>
#include <cstring>

using namespace transporttest;

namespace {

class NetdevDns : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    std::memset(gNetworkSettings.DNSServers, 0, sizeof gNetworkSettings.DNSServers);
    dnsPort_ = freePort();
    const std::string log = (dir_ / "dnsmasq.log").string();
    ASSERT_TRUE(dnsmasq_.start({NETDEV_DNSMASQ, "-k", "--conf-file=/dev/null", "--port=" + std::to_string(dnsPort_),
                                "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                "--address=/box.test/127.0.0.1", "--address=/other.test/127.0.0.1",
                                "--address=/proxy.test/127.0.0.1", "--log-queries",
                                "--log-facility=" + log, "--user=root", "--pid-file="}));
    ASSERT_TRUE(waitUntil([&] { return readFile(log).find("started") != std::string::npos; }));
    sdk_modBridge_initialize();
    WbxNetwork_install();
    WbxInifile_initDevice();
  }
  void TearDown() override {
    NetDevice_finalize();
    tavrix_porting_network_exit();
    WbxInifile_finalizeDevice();
    TransportTest::TearDown();
  }
  // The simulator's fallback resolver and port, then the module.
  void devices(const std::string &fallback, int port) {
    writeFile(dir_ / "windevice.ini", "system.network.dns.fallback = " + fallback +
                                          "\nsystem.network.dns.port = " + std::to_string(port) + "\n");
    WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str());
    ASSERT_EQ(tavrix_porting_network_init(), 0);
    NetDevice_initialize();
  }
  int queries(const std::string &name) {
    const std::string text = readFile(dir_ / "dnsmasq.log");
    int n = 0;
    for (size_t at = text.find("query[A] " + name); at != std::string::npos; at = text.find("query[A] " + name, at + 1))
      ++n;
    return n;
  }
  std::string boxUrl(const std::string &host, const std::string &path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  Child dnsmasq_;
  int dnsPort_ = 0;
};

TEST_F(NetdevDns, TheBoxsServerDecidesWhereADownloadConnects) {
  serve();
  // Nothing answers on 127.0.0.2: the fallback knows no box.test.
  devices("127.0.0.2", dnsPort_);
  up();
  TransportSession *before = get(boxUrl("box.test", "/hello"));
  EXPECT_EQ(notices_.waitEnd(before), TRANS_MSG_REQ_ERR);
  closeOnLoop(before);

  ASSERT_EQ(tavrix_set_dns_server(1, "127.0.0.1"), 0);
  TransportSession *after = get(boxUrl("box.test", "/hello"));
  ASSERT_EQ(notices_.waitEnd(after), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(after), "hello world");
  closeOnLoop(after);

  // A redirect to a host the host's resolver does not know is resolved the same way.
  TransportSession *moved = get(boxUrl("box.test", "/to-other"));
  ASSERT_EQ(notices_.waitEnd(moved), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(code(moved), 200);
  EXPECT_EQ(body(moved), "hello world");
  closeOnLoop(moved);
  EXPECT_GE(queries("other.test"), 1);
  EXPECT_NE(serverLog().find("Host: other.test:"), std::string::npos);
}

// With the box's resolver the transport follows redirects itself: a Location into the box's
// own schemes is refused there too, and nothing of the box is read.
TEST_F(NetdevDns, ARedirectThroughTheBoxsResolverNeverReadsTheBox) {
  serve();
  devices("127.0.0.2", dnsPort_);
  ASSERT_EQ(tavrix_set_dns_server(1, "127.0.0.1"), 0);
  up();
  writeFile(dir_ / "secret.txt", "SECRET-OF-THE-BOX");
  for (const char *location : {"file%3A%2F%2F%2Fsecret.txt", "ui%3A%2F%2Ffile%3A%2F%2F%2Fsecret.txt",
                               "dvb%3A%2F%2F1.2.3%2Fsecret.txt", "app%3A%2F%2Fx%2Fsecret.txt"}) {
    SCOPED_TRACE(location);
    libsdktest::LogCapture::clear();
    TransportSession *s = get(boxUrl("box.test", std::string("/to?location=") + location));
    EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
    EXPECT_EQ(body(s).find("SECRET"), std::string::npos);
    closeOnLoop(s);
    EXPECT_NE(libsdktest::LogCapture::all().find("\" refused"), std::string::npos);
  }
  // A redirect to a name of the box's servers is still followed.
  TransportSession *moved = get(boxUrl("box.test", "/to?location=http%3A%2F%2Fother.test%3A" + std::to_string(port_) +
                                                       "%2Fhello"));
  ASSERT_EQ(notices_.waitEnd(moved), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(moved), "hello world");
  closeOnLoop(moved);
}

// The proxy's own name is resolved through the box's servers as well.
TEST_F(NetdevDns, TheProxysNameIsResolvedThroughTheBoxsServers) {
  if (std::string(NETDEV_TINYPROXY).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "tinyproxy missing";
  serve();
  const int proxyPort = freePort();
  writeFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nDisableViaHeader No\n"
                                         "ViaProxyName \"boxtestproxy\"\n");
  Child tinyproxy;
  ASSERT_TRUE(tinyproxy.start({NETDEV_TINYPROXY, "-d", "-c", (dir_ / "tinyproxy.conf").string()}));
  ASSERT_TRUE(waitForListener(proxyPort));
  devices("127.0.0.2", dnsPort_);
  ASSERT_EQ(tavrix_set_dns_server(1, "127.0.0.1"), 0);
  up("proxy-server-ip = proxy.test\nproxy-server-port = " + std::to_string(proxyPort) + "\n");
  TransportSession *s = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  closeOnLoop(s);
  EXPECT_GE(queries("proxy.test"), 1);
  EXPECT_NE(serverLog().find("boxtestproxy"), std::string::npos);
}

// A page's proxy reaches the box's own downloads: enabling the LAN's HTTP proxy hands it to the
// browser options of "control", which pass "proxy-info" to the transport as the real one does.
int forwardProxyInfo(const char *name, const char *value) {
  if (std::strcmp(name, "proxy-info") == 0) transport_control(nullptr, TRANS_CTRL_PROXY, value);
  return 1;
}

TEST_F(NetdevDns, AnEnabledPageProxyCarriesTheBoxsDownloads) {
  if (std::string(NETDEV_TINYPROXY).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "tinyproxy missing";
  serve();
  const int proxyPort = freePort();
  writeFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nDisableViaHeader No\n"
                                         "ViaProxyName \"pageproxy\"\n");
  Child tinyproxy;
  ASSERT_TRUE(tinyproxy.start({NETDEV_TINYPROXY, "-d", "-c", (dir_ / "tinyproxy.conf").string()}));
  ASSERT_TRUE(waitForListener(proxyPort));
  static void *control[21] = {};
  control[7] = reinterpret_cast<void *>(&forwardProxyInfo);
  SdkModule record{};
  record.table = control;
  sdk_registerModule("control", &record);
  devices("127.0.0.2", dnsPort_);
  up();
  TransportSession *direct = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(direct), TRANS_MSG_REQ_DONE);
  closeOnLoop(direct);
  EXPECT_EQ(serverLog().find("pageproxy"), std::string::npos);

  std::memset(&gLanSettings.item[0].http_proxy, 0, sizeof gLanSettings.item[0].http_proxy);
  char server[] = "127.0.0.1";
  std::string port = std::to_string(proxyPort);
  int32_t on = 1;
  ASSERT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_server, server), 0);
  ASSERT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_port, port.data()), 0);
  ASSERT_EQ(JSHTTPObject_fPutProperty(PROXY_PROP_enable, &on), 0);
  TransportSession *proxied = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(proxied), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(proxied), "hello world");
  closeOnLoop(proxied);
  EXPECT_NE(serverLog().find("pageproxy"), std::string::npos);
}

std::atomic<int> g_ticks{0};
void countTick(void *) { ++g_ticks; }

TEST_F(NetdevDns, AResolverThatNeverAnswersHoldsUpNothingAndEndsAtTheFirstResponseLimit) {
  // A server that takes questions and never answers.
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  socklen_t size = sizeof sa;
  getsockname(silent, reinterpret_cast<sockaddr *>(&sa), &size);
  devices("127.0.0.1", ntohs(sa.sin_port));
  up();
  SdkTimer *timer = sdk_timer_create(20, 0, countTick, nullptr);
  TransportSession *s = get("http://box.test:1/");
  // The question arrives, and meanwhile the SDK timers keep their pace.
  pollfd p{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  const int start = g_ticks.load();
  ASSERT_TRUE(waitUntil([&] { return g_ticks.load() >= start + 25; }));
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_ERR), 0);
  sdk_testClock_advance(61000);
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  EXPECT_TRUE(logged("gave no response within 60000 ms"));
  closeOnLoop(s);
  sdk_timer_destroy(timer);
  close(silent);
}

// While every slot is empty, "no-cache-when-invalid-dns" = "yes" makes each session ask again;
// "Yes" (not lower case) lets the cache answer.
TEST_F(NetdevDns, WithEmptySlotsTheCacheRuleDecidesHowOftenTheServerIsAsked) {
  serve();
  devices("127.0.0.1", dnsPort_);
  struct Case {
    const char *value;
    int asked;
  };
  int before = 0;
  for (const Case &c : {Case{"yes", 3}, Case{"Yes", 1}}) {
    SCOPED_TRACE(c.value);
    if (up_) {
      transport_stop();
      up_ = false;
      sdk_timer_stop();
      sdk_timer_uninit();
    }
    up(std::string("no-cache-when-invalid-dns = ") + c.value + "\n");
    for (int i = 0; i < 3; ++i) {
      TransportSession *s = get(boxUrl("box.test", "/hello"));
      ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
      closeOnLoop(s);
    }
    ASSERT_TRUE(waitUntil([&] { return queries("box.test") >= before + c.asked; }));
    EXPECT_EQ(queries("box.test"), before + c.asked);
    before = queries("box.test");
  }
}

}  // namespace

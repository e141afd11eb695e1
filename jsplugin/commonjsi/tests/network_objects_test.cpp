// The network settings page objects in box-side page contexts, over the network module's real
// records and object functions: the ethernet tree and its bad-input answers, IP objects made
// by the constructor and freed with their objects, proxies and DHCP, the "network" object's
// own names and methods, the authenticator against the openssl command line, the operator
// network object under both names, and the named configuration table.
#include "brellian_device.h"
#include "common_objects.h"
#include "commonjsi.h"
#include "control_interface.h"
#include "js_run.h"
#include "jsnetwork.h"
#include "mc_file.h"
#include "netdev.h"
#include "netdev_settings.h"
#include "sdk_ini.h"
#include "sdk_module.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// JavaScriptCore's JSGarbageCollect only hints; the library also exports a collection that runs
// at once.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

std::string run(JSContextRef ctx, const std::string &script) { return jsRun(ctx, script); }

constexpr const char *kReadOnly = "threw: TypeError: Attempt to set a property that is not settable.";

// The browser options of the main view, as control keeps them.
std::map<std::string, std::string> g_options;
int setOption(const char *name, const char *value) {
  g_options[name] = value;
  return 0;
}
int getOption(const char *name, char *buffer) {
  std::snprintf(buffer, 1024, "%s", g_options[name].c_str());
  return 0;
}

void setText(char (&field)[64], const char *text) { std::snprintf(field, sizeof field, "%s", text); }

class NetworkObjects : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    std::string pattern = (fs::temp_directory_path() / "jsnet-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(McFileSys_setRoot(root_.c_str()), 1);
    std::memset(&gLanSettings, 0, sizeof gLanSettings);
    networkSettings_reset();
    g_options.clear();
    sdk_modBridge_initialize();
    static ControlInterface table{};
    table.ControlBrowser_SetOption = setOption;
    table.ControlBrowser_GetOption = getOption;
    SdkModule record{};
    record.table = &table;
    ASSERT_EQ(sdk_registerModule("control", &record), 1);
    CommonJSI_initialize();
    jscore_real_register(pageA, globalA());
  }
  void TearDown() override {
    JSAuthentication_setNonceSource(nullptr);
    brellian_device_reset();
    sdk_unregisterModule("control");
    stopCommonObjects();
    TwoPages::TearDown();
    McFileSys_setRoot(nullptr);
    fs::remove_all(root_);
  }
  // A static LAN with an address, so that address writes are taken.
  static void staticLan(const char *address) {
    gLanSettings.item[0].un_DHCPEnable = 1;
    setText(gLanSettings.item[0].ips[0].IPAddress, address);
  }
  fs::path root_;
};

TEST_F(NetworkObjects, NetworkAnswersItsOwnNamesAndLeavesOthersToTheEngine) {
  EXPECT_EQ(run(pageA, "typeof network + ',' + network.ethernets.length + ',' + typeof network.ethernets[0]"),
            "object,1,object");
  EXPECT_EQ(run(pageA, "network.PPPOEs === null"), "true");
  EXPECT_EQ(run(pageA, "'host' in network"), "true");
  EXPECT_EQ(run(pageA, "'communicateWay' in network"), "false");
  // A name the class does not handle is stored by the engine.
  EXPECT_EQ(run(pageA, "network.extra = 5; network.extra"), "5");
  EXPECT_EQ(run(pageA, "network.host = 'settop-1'; network.host"), "settop-1");
  EXPECT_STREQ(gNetworkSettings.host, "settop-1");
  EXPECT_EQ(run(pageA, "network.currConnectionType = 'ppp'; network.currConnectionType"), "ppp");
  EXPECT_EQ(run(pageA, "network.currConnectionType = 'ethernet'; network.currConnectionType"), "ethernet");
  // userAgent and HTTPHeader are the main view's browser options.
  EXPECT_EQ(run(pageA, "network.userAgent = 'Agent/2'; network.userAgent"), "Agent/2");
  EXPECT_EQ(run(pageA, "network.HTTPHeader = 'a,b'; var h = network.HTTPHeader; h.length + ':' + h.join('|')"),
            "2:a|b");
  EXPECT_EQ(g_options["HTTPHead"], "a,b");
  EXPECT_EQ(run(pageA, "network.HTTPHeader = ''; network.HTTPHeader.length"), "0");
}

TEST_F(NetworkObjects, NetworkMethodsAnswerBadArgumentsWithoutActing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"network.setNTPServer()", "0"},
      {"network.ping()", "0"},
      {"network.ping('no host!')", "1"},
      {"network.getDeviceState('lan')", "0"},
      {"network.getDeviceState()", "0"},
      {"network.NTPUpdate()", "1"},
      {"network.save()", "1"},
      {"network.addPPPOE()", "1"},
      {"network.deletePPPOE()", "1"},
      {"typeof network.getNTPServer()", "string"},
      {"typeof network.cancelPing()", "number"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(run(pageA, script), expected) << script;
  // The refused ping target left a time-out for the page to read.
  EXPECT_EQ(run(pageA, "network.pingResponse"), "Request time out.");
}

TEST_F(NetworkObjects, EthernetReadOnlyMembersRaiseAndWritesReachTheRecord) {
  for (const char *name : {"MACAddress", "LANStatus", "description", "IPs", "IP", "DHCP", "HTTPProxy", "HTTPSProxy",
                           "FTPProxy", "errorNum", "sentPackages", "receivedPackages"})
    EXPECT_EQ(run(pageA, std::string("network.ethernets[0].") + name + " = 1"), kReadOnly) << name;
  run(pageA, "var e = network.ethernets[0];");
  EXPECT_EQ(run(pageA, "e.DHCPEnable = 0; e.DHCPEnable"), "0");
  EXPECT_EQ(gLanSettings.item[0].un_DHCPEnable, 1);
  EXPECT_EQ(run(pageA, "e.portRateLimit = 12.9; e.portRateLimit"), "12");
  EXPECT_EQ(run(pageA, "e.communicateWay = 'auto'; e.communicateWay"), "auto");
  for (const char *method : {"submitParameters", "addIP", "deleteIP", "registerDNS", "flushDNS", "release", "renew"})
    EXPECT_EQ(run(pageA, std::string("e.") + method + "()"), "1") << method;
}

TEST_F(NetworkObjects, DnsServersTakeStringElementsAndIgnoreEmptyOrNonArrayValues) {
  run(pageA, "var e = network.ethernets[0];");
  EXPECT_EQ(run(pageA, "e.DNSServers = ['10.0.0.53', 7, '10.0.0.54']; e.DNSServers.join()"),
            "10.0.0.53,10.0.0.54,0.0.0.0");
  EXPECT_EQ(run(pageA, "e.DNSServers = []; e.DNSServers[0]"), "10.0.0.53");
  EXPECT_EQ(run(pageA, "e.DNSServers = '10.9.9.9'; e.DNSServers[0]"), "10.0.0.53");
  EXPECT_EQ(run(pageA, "e.DNSServers = [1, 2]; e.DNSServers[0]"), "10.0.0.53");
}

TEST_F(NetworkObjects, IpObjectsOfTheInterfaceFollowTheAddressingMode) {
  // DHCP in use: the interface's address is not the page's to change.
  setText(gLanSettings.item[0].ips[0].IPAddress, "10.1.1.1");
  EXPECT_EQ(run(pageA, "var e = network.ethernets[0]; e.IP.address = '10.2.2.2'; e.IP.address"), "10.1.1.1");
  EXPECT_EQ(run(pageA, "e.IPs.length + ':' + e.IPs[0].IPAddress"), "1:10.1.1.1");
  staticLan("10.1.1.1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"e.IP.address = '192.168.5.20'; e.IP.address", "192.168.5.20"},
      {"e.IP.IPAddress = 'not an address'; e.IP.IPAddress", "192.168.5.20"},
      {"e.IP.mask = '255.255.255.0'; e.IP.mask", "255.255.255.0"},
      {"e.IP.gateway = '192.168.5.1'; e.IP.gateway", "192.168.5.1"},
      {"e.IP.subnetPrefixLength = 64.7; e.IP.subnetPrefixLength", "64"},
      {"e.IP.subnetPrefixLength = 'x'; e.IP.subnetPrefixLength", "0"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(run(pageA, script), expected) << script;
  EXPECT_STREQ(gLanSettings.item[0].ips[0].gateway, "192.168.5.1");
  // Static addressing: the DHCP object has no address record.
  EXPECT_EQ(run(pageA, "e.DHCP.IP === null"), "true");
}

TEST_F(NetworkObjects, ConstructedIpObjectsOwnARecordFreedWithTheObject) {
  const int before = JSIP_ownedRecordCount();
  EXPECT_EQ(run(pageA, "var made = new IP(1, 'x'); typeof made + ':' + made.address + ':' + (made !== IP)"),
            "object::true");
  EXPECT_EQ(run(pageA, "made.address = '172.16.0.9'; made.mask = '255.255.0.0'; made.address + '/' + made.mask"),
            "172.16.0.9/255.255.0.0");
  EXPECT_EQ(JSIP_ownedRecordCount(), before + 1);
  // The global IP object has no record: it reads empty and takes writes without effect.
  EXPECT_EQ(run(pageA, "IP.address = '1.2.3.4'; '[' + IP.address + ']'"), "[]");
  run(pageA, "made = null; for (var i = 0; i < 4; ++i) new IP();");
  for (int i = 0; i < 20 && JSIP_ownedRecordCount() != before; ++i) JSSynchronousGarbageCollectForDebugging(pageA);
  EXPECT_EQ(JSIP_ownedRecordCount(), before);
}

TEST_F(NetworkObjects, ProxiesAndDhcpKeepTheirPasswordsAndConvertTheirValues) {
  run(pageA, "var e = network.ethernets[0]; var p = e.HTTPProxy;");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p.port = '8080'; p.port", "8080"},
      {"e.HTTPProxy.port", "8080"},
      {"p.port = 'abc'; p.port", "0"},
      {"p.server = '10.0.0.8'; p.server", "10.0.0.8"},
      {"p.userName = 'u'; p.userName", "u"},
      {"p.password = 'secret'; '[' + p.password + ']'", "[]"},
      {"p.type = 'HTTPS'; p.type", "HTTPS"},
      {"p.type = 'https'; p.type === null", "true"},
      {"p.unusedProxyURLs = ['http://inside/', 4]; p.unusedProxyURLs.join()", "http://inside/"},
      {"p.unusedProxyURLs = []; p.unusedProxyURLs.join()", "http://inside/"},
      {"p.enable = 1; p.enable", "1"},
      {"e.FTPProxy.port", "0"},
      {"var d = e.DHCP; d.password = 'dhcp-secret'; '[' + d.password + ']'", "[]"},
      {"d.userName = 'dhcp-user'; d.userName", "dhcp-user"},
      {"d.port = '67'; d.port", "67"},
      {"d.flagAuthentication = 1.9; d.flagAuthentication", "1"},
      {"d.server = 'x'", kReadOnly},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(run(pageA, script), expected) << script;
  EXPECT_STREQ(gLanSettings.item[0].http_proxy.password, "secret");
  EXPECT_STREQ(gLanSettings.item[0].dhcp.DHCP_password, "dhcp-secret");
  EXPECT_EQ(gLanSettings.item[0].http_proxy.port, 0);
}

// The authenticator against openssl's triple DES of the same plaintext, key filled with '0'.
std::string opensslHex(const std::string &plain, const std::string &key) {
  std::string keyHex;
  char byte[3];
  std::string padded = key + std::string(24 - key.size(), '0');
  for (unsigned char c : padded) {
    std::snprintf(byte, sizeof byte, "%02x", c);
    keyHex += byte;
  }
  char path[] = "/tmp/jsnet-plain-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  if (write(fd, plain.data(), plain.size()) != static_cast<ssize_t>(plain.size())) plain.size();
  close(fd);
  const std::string command = "openssl enc -des-ede3 -K " + keyHex + " -in " + path + " | od -An -v -tx1 | tr -d ' \\n'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  unlink(path);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST_F(NetworkObjects, TheAuthenticatorIsTripleDesOfTheFieldsInUpperCaseHex) {
  JSAuthentication_setNonceSource([]() -> unsigned { return 4711; });
  setText(gLanSettings.item[0].ips[0].IPAddress, "10.20.30.40");
  // The built-in defaults: "4711$t$12345678$<32 digits>$10.20.30.40$$other$ZRM" is 71 bytes.
  EXPECT_EQ(run(pageA, "Authentication.ZRMGetAuthInfo('t')"),
            opensslHex("4711$t$12345678$0123456789ABCDEF0123456789ABCDEF$10.20.30.40$$other$ZRM", "123456"));
  // The settings of config.ini: "4711$<token>$u1$d1$10.20.30.40$$other$ZRM" is 34 bytes and the
  // token's; 62 bytes take 64 of ciphertext, 64 a whole block more.
  const fs::path home = fs::current_path();
  fs::current_path(root_);
  std::ofstream(root_ / "config.ini") << "zrm-auth-key = 13579\nzrm-user-id = u1\nzrm-device-id = d1\n";
  sdk_ini_exit();
  ASSERT_EQ(sdk_ini_initialize(), 1);
  for (const auto &[token, hexLength] : std::vector<std::pair<std::string, size_t>>{{std::string(28, 'k'), 128},
                                                                                    {std::string(30, 'k'), 144}}) {
    SCOPED_TRACE(token.size());
    const std::string hex = run(pageA, "Authentication.ZRMGetAuthInfo('" + token + "')");
    EXPECT_EQ(hex.size(), hexLength);
    EXPECT_EQ(hex, opensslHex("4711$" + token + "$u1$d1$10.20.30.40$$other$ZRM", "13579"));
  }
  sdk_ini_exit();
  fs::current_path(home);
  sdk_ini_initialize();
  EXPECT_EQ(run(pageA, "Authentication.ZRMGetAuthInfo() === null"), "true");
  EXPECT_EQ(run(pageA, "Authentication.ZRMGetAuthInfo('') === null"), "true");
  // Without the test hook the random integer differs from call to call.
  JSAuthentication_setNonceSource(nullptr);
  EXPECT_EQ(run(pageA, "Authentication.ZRMGetAuthInfo('t') !== Authentication.ZRMGetAuthInfo('t')"), "true");
}

TEST_F(NetworkObjects, AuthenticationConfigurationAndOtherMembersAnswerAsDocumented) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Authentication.ZRMSetConfig('area', 'north') === null", "true"},
      {"Authentication.ZRMGetConfig('area')", "north"},
      {"Authentication.ZRMSetConfig('area') === null", "true"},
      {"Authentication.ZRMGetConfig('missing') === undefined", "true"},
      {"Authentication.ZRMGetConfig() === undefined", "true"},
      {"Authentication.ZRMStartUpdate() === undefined", "true"},
      {"var a = new Authentication(); typeof a.ZRMGetConfig + ':' + (a !== Authentication)", "function:true"},
      {"service_network === vesk_network", "true"},
      {"vesk_network.getConfiguration() === null", "true"},
      {"service_network.setConfiguration('mode=1') + ':' + vesk_network.setConfiguration()", "true:true"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(run(pageA, script), expected) << script;
  char value[16] = "";
  EXPECT_EQ(brellian_device_read("area", value, sizeof value), 5);
}

// ---- the named configuration table ----

struct Step {
  const char *name;
  const char *value;  // null: a read of `name`
  int result;         // write: 0 / -1; read: bytes copied
  const char *read;   // what a read gives
  int size = 256;
};

TEST(BrellianDevice, WritesAndReadsFollowTheTableRules) {
  const std::vector<std::vector<Step>> scripts = {
      {{"a", "1", 0, ""}, {"a", "2", 0, ""}, {"a", nullptr, 1, "2"}},
      {{"Channel", "UserChannelID=7,ChannelURL=u,", 0, ""},
       {"Channel7", nullptr, 29, "UserChannelID=7,ChannelURL=u,"}},
      // A second description of the same channel replaces the first.
      {{"Channel", "UserChannelID=7,ChannelURL=u,", 0, ""},
       {"Channel", "UserChannelID=7,ChannelURL=v,", 0, ""},
       {"Channel7", nullptr, 29, "UserChannelID=7,ChannelURL=v,"}},
      {{"Channel", "ChannelURL=u,", -1, ""}, {"Channel", "UserChannelID=7", -1, ""}, {"Channel", nullptr, 0, ""}},
      {{"Channel", " \"UserChannelID\" = \"12\" ,", 0, ""}, {"Channel12", nullptr, 25, " \"UserChannelID\" = \"12\" ,"}},
      // Names match whole: a read of a shorter or cut name finds nothing.
      {{"Channel12", "x", 0, ""}, {"Channel1", nullptr, 0, ""}, {"Channel12", nullptr, 1, "x"}},
      {{"long", "abcdef", 0, ""}, {"long", nullptr, 3, "abc", 4}},
      {{"cut", "abcdef", 0, ""}},
      {{"", "v", -1, ""}, {"n", "", -1, ""}, {"", nullptr, 0, ""}, {"n", nullptr, 0, ""}},
  };
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    brellian_device_reset();
    for (const Step &s : scripts[i]) {
      if (s.value) {
        EXPECT_EQ(brellian_device_write(s.name, s.value, static_cast<int>(std::strlen(s.value))), s.result) << s.name;
      } else {
        char buffer[256] = "?";
        EXPECT_EQ(brellian_device_read(s.name, buffer, s.size), s.result) << s.name;
        if (s.result > 0) {
          EXPECT_STREQ(buffer, s.read);
        }
      }
    }
  }
  // Only `length` bytes of the value are stored.
  brellian_device_reset();
  EXPECT_EQ(brellian_device_write("part", "abcdef", 2), 0);
  char buffer[16] = "";
  EXPECT_EQ(brellian_device_read("part", buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "ab");
  // Bad arguments.
  EXPECT_EQ(brellian_device_write(nullptr, "v", 1), -1);
  EXPECT_EQ(brellian_device_write("n", nullptr, 1), -1);
  EXPECT_EQ(brellian_device_write("n", "v", 0), -1);
  EXPECT_EQ(brellian_device_read("part", nullptr, 4), 0);
  EXPECT_EQ(brellian_device_read("part", buffer, 0), 0);
  EXPECT_EQ(brellian_device_read(nullptr, buffer, 4), 0);
  // A key over 255 characters is refused.
  const std::string longId = "UserChannelID=" + std::string(250, '9') + ",";
  EXPECT_EQ(brellian_device_write("Channel", longId.c_str(), static_cast<int>(longId.size())), -1);
  brellian_device_reset();
}

TEST(BrellianDevice, AFullTableRefusesANewNameAndKeepsItsValues) {
  brellian_device_reset();
  for (int i = 0; i < BRELLIAN_DEVICE_ENTRIES; ++i)
    ASSERT_EQ(brellian_device_write(("n" + std::to_string(i)).c_str(), "v", 1), 0) << i;
  EXPECT_EQ(brellian_device_write("n32", "v", 1), -1);
  EXPECT_EQ(brellian_device_write("n5", "changed", 7), 0) << "a stored name is still replaced";
  char buffer[16] = "";
  EXPECT_EQ(brellian_device_read("n5", buffer, sizeof buffer), 7);
  EXPECT_EQ(brellian_device_read("n31", buffer, sizeof buffer), 1);
  EXPECT_EQ(brellian_device_read("n32", buffer, sizeof buffer), 0);
  brellian_device_reset();
}

}  // namespace

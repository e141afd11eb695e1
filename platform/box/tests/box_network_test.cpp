// Downloads, certificates and the network in the running box: HTTPS downloads against the box's
// CA files and the pages' answer to an untrusted server, the pages' view of the certificates,
// and the network page objects over the simulator's LAN (their functions called as the page glue
// does, the network settings pages through the bridge, and the pages and frames that see none
// of them).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// A loopback HTTPS server of the host's Python: serves "over tls" with server.pem and
// server.key of the directory given.
const char *const kHttpsServer =
    "import http.server, os, ssl, sys\n"
    "os.chdir(sys.argv[1])\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "  def do_GET(self):\n"
    "    body = b'over tls'\n"
    "    self.send_response(200)\n"
    "    self.send_header('Content-Length', str(len(body)))\n"
    "    self.end_headers()\n"
    "    self.wfile.write(body)\n"
    "  def log_message(self, *a): pass\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
    "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "c.load_cert_chain('server.pem', 'server.key')\n"
    "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

}  // namespace

// The box's downloads verify servers against the CA files of its certificate directory; an
// untrusted server is put to the pages (event 5100) and the download waits for the answer.
TEST_F(BoxRun, DownloadsOverHttpsTrustTheBoxsCaFilesAndAskAboutOthers) {
  const fs::path pki = dir_ / "pki";
  fs::create_directories(pki / "trusted");
  fs::create_directories(pki / "untrusted");
  const std::string script =
      "set -e; cd " + pki.string() +
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout r.key -out r.pem -days 30 -subj /CN=BoxTestRoot"
      " -addext basicConstraints=critical,CA:true 2>/dev/null"
      "; openssl req -new -newkey rsa:2048 -nodes -keyout trusted/server.key -out s.csr -subj /CN=127.0.0.1 2>/dev/null"
      "; echo subjectAltName=IP:127.0.0.1 > san.cnf"
      "; openssl x509 -req -in s.csr -CA r.pem -CAkey r.key -set_serial 5 -days 30 -extfile san.cnf"
      " -out trusted/server.pem 2>/dev/null"
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted/server.key -out untrusted/server.pem -days 30"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  std::ofstream(pki / "make.sh") << script << "\n";
  ASSERT_EQ(std::system(("sh " + (pki / "make.sh").string()).c_str()), 0);
  fs::create_directories(dir_ / "FS-ROOT" / "ssl");
  fs::copy_file(pki / "r.pem", dir_ / "FS-ROOT" / "ssl" / "root.pem");
  std::ofstream(dir_ / "FS-ROOT" / "ssl" / "ssl-cert-index.txt") << "root.pem\n";
  auto configFor = [&](int port) {
    std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\nssl-cert-path = /ssl/\n"
                                          "debug-openssl-level = 7\ndebug-transport-level = 7\n"
                                          "test-download-url = https://127.0.0.1:"
                                       << port << "/hello.txt\n";
  };
  {
    LoopbackPython trusted(kHttpsServer, (pki / "trusted").string());
    ASSERT_GT(trusted.port, 0);
    configFor(trusted.port);
    launch();
    EXPECT_TRUE(waitForLog("[CONTROL] test download done: code 200, 8 bytes.")) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    expectInOrder(log(), {"[CONTROL]network_ssl_start", "get ca root.pem 0", "ModuleSSL_loadServerCA ok!",
                          "[main]McEventLoop_run start.", "[CONTROL] test download done"});
  }
  {
    LoopbackPython untrusted(kHttpsServer, (pki / "untrusted").string());
    ASSERT_GT(untrusted.port, 0);
    configFor(untrusted.port);
    launch();
    EXPECT_TRUE(waitForLog("[OPEN][SSL] alert 5100, 1.")) << log();
    EXPECT_TRUE(waitForLog("waits for decision 1 on its server's certificate")) << log();
    // The box stops in order while the download still waits for the pages' answer.
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_EQ(log().find("[CONTROL] test download"), std::string::npos) << log();
  }
}

// A ui:// page (from the unzipped UI directory) reads the box's certificates through "SSL" and
// "Certificate" objects, and
// answers the untrusted-certificate alert of a download: the page gets system event 5100 with
// the decision id, calls SSL.continue(id, 0), the waiting download ends done and the server's
// certificate then reads as trusted (the user accepted it). An iframe inside sees no "SSL".
TEST_F(BoxRun, PagesReadTheBoxsCertificatesAndAnswerTheUntrustedCertificateAlert) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path pki = dir_ / "pki";
  fs::create_directories(pki / "untrusted");
  const std::string script =
      "set -e; cd " + pki.string() +
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout r.key -out r.pem -days 30"
      " -subj '/O=Box Test/CN=BoxTestRoot' -addext basicConstraints=critical,CA:true 2>/dev/null"
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted/server.key -out untrusted/server.pem -days 30"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  std::ofstream(pki / "make.sh") << script << "\n";
  ASSERT_EQ(std::system(("sh " + (pki / "make.sh").string()).c_str()), 0);
  fs::create_directories(dir_ / "FS-ROOT" / "ssl");
  fs::copy_file(pki / "r.pem", dir_ / "FS-ROOT" / "ssl" / "root.pem");
  std::ofstream(dir_ / "FS-ROOT" / "ssl" / "ssl-cert-index.txt") << "root.pem\n";
  // The server serves (and so shakes hands) only once the page is ready for the alert.
  const fs::path go = pki / "untrusted" / "go";
  std::string gated = kHttpsServer;
  gated.insert(gated.find("s.serve_forever()"), "import time\nwhile not os.path.exists('go'): time.sleep(0.05)\n");
  LoopbackPython untrusted(gated, (pki / "untrusted").string());
  ASSERT_GT(untrusted.port, 0);
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }";
  fs::create_directories(dir_ / "FS-ROOT" / "ui");
  std::ofstream(dir_ / "FS-ROOT" / "ui" / "certs.htm")
      << "<html><body>" << check
      << "function names(l) { return l ? l.map(function (c) { return c.issuedToName; }).join('/') : String(l); }"
         "var root = SSL.certificates && SSL.certificates[0];"
         "t(function () { return typeof SSL + ',' + names(SSL.certificates); });"
         "t(function () { return names(SSL.getRootCertificates(0)) + ',' + names(SSL.getRootCertificates(1)) + ','"
         " + names(SSL.getMiddleCertificates(0)) + ',' + names(SSL.getMiddleCertificates(1)); });"
         "t(function () { return [root.issuedToOrganization, root.version, root.type, root.isTrust, root.isWebRight,"
         " root.hasExpired, String(root.licenser), String(root.purposes), root.keyUsage].join(); });"
         "t(function () { return location.protocol; });"
         "t(function () { return names(SSL.getCertificateList(root.serialNumber)) + ','"
         " + names(SSL.getCertificateList('0')) + ',' + names(SSL.getCurrCertificate()); });"
         "t(function () { var s = SSL.getServerCertificate(); return typeof s + ',' + s.issuedToName + ',' + s.isTrust; });"
         "t(function () { root.isTrust = 0; return 'written'; });"
         "Tavrix.debug('CERTS ' + r.join('|'));"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode !== 5100) return 0;"
         "  var s = SSL.getServerCertificate();"
         "  Tavrix.debug('ALERT ' + e.param + ',' + s.issuedToName + ',' + s.type + ',' + s.isTrust);"
         "  Tavrix.debug('ANSWER ' + SSL.continue(e.param, 0));"
         "  var timer = setInterval(function () { if (SSL.getServerCertificate().isTrust === 1) {"
         "    clearInterval(timer); Tavrix.debug('ACCEPTED ' + SSL.getServerCertificate().isTrust); } }, 100);"
         "  return 0;"
         "};"
         "var f = document.createElement('iframe'); f.srcdoc = '<p>inner</p>';"
         "f.onload = function () { Tavrix.debug('FRAME ' + typeof f.contentWindow.SSL); Tavrix.debug('CERT READY'); };"
         "document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://certs.htm\nzip-ui-path = /ui/\nuse-tavrix-debug-print = yes\n"
                                        "ssl-cert-path = /ssl/\ndebug-openssl-level = 7\ndebug-transport-level = 7\n"
                                        "test-download-url = https://127.0.0.1:"
                                     << untrusted.port << "/hello.txt\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(CERT READY)", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(CERTS object,BoxTestRoot"
                       "|BoxTestRoot,undefined,undefined,undefined"
                       "|Box Test,0x3,0,1,0,0,undefined,null,Not Part Of Certificate|ui:"
                       "|BoxTestRoot,undefined,undefined"
                       "|object,Not Part Of Certificate,0"
                       "|TypeError:Attempt to set a property that is not settable.)"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("Tavrix.debug(FRAME undefined)"), std::string::npos) << "an iframe sees no SSL";
  std::ofstream(go) << "now";
  EXPECT_TRUE(waitForLog("Tavrix.debug(ALERT 1,127.0.0.1,0,0)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(ANSWER 1)")) << log();
  EXPECT_TRUE(waitForLog("[CONTROL] test download done: code 200, 8 bytes.", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(ACCEPTED 1)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[MAIN] curl_initialize.", "[OPEN][SSL] alert 5100, 1.",
                        "[OPEN][SSL] the page answers continue for decision 1.", "[CONTROL] test download done"});
}

// isWebRight through the box: the main frame shows an https page of a loopback server (its
// engine told to take the server's self-made certificate); of the box's certificates, the one
// naming the page's host answers 1 and the other 0.
TEST_F(BoxRun, IsWebRightJudgesTheMainFramesHttpsHost) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  const std::string script =
      "set -e; cd " + site.string() +
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -days 30"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null"
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout bank.key -out bank.pem -days 30"
      " -subj /CN=bank.example -addext subjectAltName=DNS:bank.example 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  fs::create_directories(dir_ / "FS-ROOT" / "ssl");
  fs::copy_file(site / "server.pem", dir_ / "FS-ROOT" / "ssl" / "server.pem");
  fs::copy_file(site / "bank.pem", dir_ / "FS-ROOT" / "ssl" / "bank.pem");
  std::ofstream(dir_ / "FS-ROOT" / "ssl" / "ssl-cert-index.txt") << "server.pem\nbank.pem\n";
  std::ofstream(site / "web.htm")
      << "<html><body><script>Tavrix.debug('WEB ' + location.protocol + ' ' + SSL.certificates.map(function (c) {"
         " return c.issuedToName + ':' + c.isWebRight; }).sort().join());</script></body></html>";
  LoopbackPython https("import functools, http.server, ssl, sys\n"
                       "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                       "h.func.log_message = lambda *a: None\n"
                       "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                       "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                       "c.load_cert_chain(sys.argv[1] + '/server.pem', sys.argv[1] + '/server.key')\n"
                       "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                       "print(s.server_address[1], flush=True)\n"
                       "s.serve_forever()\n",
                       site.string());
  ASSERT_GT(https.port, 0);
  const std::string origin = "https://127.0.0.1:" + std::to_string(https.port);
  std::ofstream(dir_ / "config.ini") << "homepage = " << origin << "/web.htm\njs-trusted-origins = " << origin
                                     << "\nwebkit-ignore-ssl-errors = yes\nuse-tavrix-debug-print = yes\n"
                                        "ssl-cert-path = /ssl/\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("Tavrix.debug(WEB https: 127.0.0.1:1,bank.example:0)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The network page objects' functions in the running box: a preloaded module calls them on
// loop 1 as the page glue does; the DNS server reaches the simulator's LAN, and "save" writes
// the general settings file under the file root, read back with the independent reader.
TEST_F(BoxRun, TheNetworkObjectFunctionsChangeAndSaveTheBoxsSettings) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-netdev-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_NET_DRIVER}, {"BOX_NET_TRIGGER", (dir_ / "go").string()}};
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[NETDRIVER] saved")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[NETDRIVER\] LANStatus = [01]\n)"))) << text;
  expectInOrder(text, {"[NETWORK] ethernet.DNSServers set porting is 9.9.9.9||",
                       "[NETWORK] NETWORK_METHOD_save() be called!", "[NETDRIVER] saved"});
  const nlohmann::json fields = readNetSettings(dir_ / "FS-ROOT", "general", "app_net_set.ini");
  ASSERT_TRUE(fields.is_object()) << "no readable general settings file under FS-ROOT";
  EXPECT_EQ(fields["host"], "box-host");
  EXPECT_EQ(fields["DNSServers0"], "9.9.9.9");
}

namespace {

// The text that `openssl enc -d -des-ede3` gives for upper-case hexadecimal ciphertext under a
// key filled up with '0' to 24 characters; empty when it cannot decrypt.
std::string tripleDesPlaintext(const fs::path &work, const std::string &hex, std::string key) {
  key.resize(24, '0');
  std::string keyHex, bytes;
  char two[3];
  for (unsigned char c : key) {
    std::snprintf(two, sizeof two, "%02x", c);
    keyHex += two;
  }
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::ofstream(work / "cipher.bin", std::ios::binary) << bytes;
  const std::string command = "openssl enc -d -des-ede3 -K " + keyHex + " -in '" + (work / "cipher.bin").string() + "'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

}  // namespace

// The network settings page objects in a trusted ui:// page of a test image, over the
// simulator's LAN: the page reads and writes the ethernet tree through the bridge, pings, hears
// the simulated cable go and come back (also after a middleware restart in the same process),
// switches to a static address that the simulator takes, and builds an authenticator from the
// box's settings that openssl decrypts. The first "network" installation started the network
// manager on loop 1; the stop takes it down and saves the settings.
TEST_F(BoxRun, NetworkSettingsPagesDriveTheSimulatedLanThroughTheBridge) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "cmd");
  const std::string page =
      "<html><body><script>var r = []; function t(f) { try { r.push(String(f())); }"
         " catch (e) { r.push(e.name + ':' + e.message); } }"
         "function say(s) { Tavrix.debug(s); }"
         "function lan() { return network.ethernets[0]; }"
         "function goStatic() { var e = lan(); e.DHCPEnable = 0; var ip = e.IP; ip.address = '192.168.77.20';"
         " ip.mask = '255.255.255.0'; ip.gateway = '192.168.77.1'; e.DNSServers = ['192.168.77.53', 5];"
         " say('STATIC ' + e.DHCPEnable + ' ' + e.submitParameters() + ' ' + e.IP.address); }"
         // The page goes static when the cable comes back after the test pulled it (the link's
         // first 5500 of the start may come before or after the page loads).
         "var pulled = false;"
         "document.onsystemevent = function (ev) { var c = ev.keyCode; var phase = Authentication.ZRMGetConfig('phase');"
         " if (c == 5501 || c == 5500) say('CABLE ' + c + ' ' + lan().LANStatus + ' ' + phase);"
         " if (c == 5501) pulled = true;"
         " if (c == 5520) say('PING ' + network.pingResponse);"
         " if (c == 5500 && pulled && phase == 'one') { Authentication.ZRMSetConfig('phase', 'static'); goStatic(); }"
         " if (c == 5502 && phase == 'static') say('READY ' + lan().IP.address + ' '"
         " + Authentication.ZRMGetAuthInfo('after-static'));"
         " return 0; };"
         "if (Authentication.ZRMGetConfig('phase') === undefined) {"
         " Authentication.ZRMSetConfig('phase', 'one'); var e = lan();"
         " t(function () { return network.ethernets.length + ',' + typeof e + ',' + typeof IP + ',' + typeof Authentication; });"
         " t(function () { e.MACAddress = 'x'; return 'written'; });"
         " t(function () { var p = e.HTTPProxy; p.port = 8080; return e.HTTPProxy.port; });"
         " t(function () { network.HTTPHeader = 'a,b'; var h = network.HTTPHeader; return h.length + ':' + h.join('|'); });"
         " t(function () { var before = e.IP.address; e.IP.address = '10.99.0.5'; return e.DHCPEnable + ':'"
         " + (e.IP.address === before); });"
         " t(function () { network.currConnectionType = 'ppp'; var k = network.currConnectionType;"
         " network.currConnectionType = 'ethernet'; return k + ',' + network.currConnectionType; });"
         " t(function () { return (service_network === vesk_network) + ',' + vesk_network.getConfiguration() + ','"
         " + service_network.setConfiguration('mode=1'); });"
         " t(function () { var made = new IP(); var fresh = '[' + made.address + ']'; made.address = '10.1.2.3';"
         " return typeof made + ':' + fresh + made.address; });"
         " t(function () { return [network.ping(), network.setNTPServer(), network.getDeviceState('x'), network.save()].join(); });"
         " t(function () { return e.MACAddress; });"
         " t(function () { return Authentication.ZRMGetAuthInfo('token-0001'); });"
         // The list-valued members are the page's own Arrays.
         " t(function () { var d = e.DNSServers, u = e.HTTPProxy.unusedProxyURLs; return [Array.isArray(d),"
         " d.length + typeof d[0], JSON.stringify(d).charAt(0), Array.isArray(network.ethernets), Array.isArray(e.IPs),"
         " Array.isArray(network.HTTPHeader), u === null || Array.isArray(u)].join(); });"
         " say('ONE ' + r.join('|')); say('PINGING ' + network.ping('127.0.0.1'));"
         "} else { say('AGAIN ' + Authentication.ZRMGetConfig('phase') + ' ' + lan().DHCPEnable + ' ' + lan().IP.address); }"
         "</script></body></html>";
  ASSERT_TRUE(packUiImage(dir_ / "FS-ROOT" / "xbrowser.dat", {{"net.htm", page}}));
  std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = up\nsystem.network.lan.dhcp.address = 10.9.8.7\n"
                                           "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                           "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                           "system.network.lan.dhcp.dns = 10.9.8.53\n";
  const std::string key = "246810";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://net.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "debug-netdev-level = 7\ndebug-commonjsi-level = 7\n"
                                        "zrm-auth-key = " << key << "\nzrm-user-id = 87654321\n"
                                        "zrm-device-id = FEDCBA9876543210FEDCBA9876543210\n";
  env_ = {{"LD_PRELOAD", BOX_NET_DRIVER}, {"BOX_NET_COMMANDS", (dir_ / "cmd").string()}};
  const auto command = [&](const char *name) {
    std::ofstream(dir_ / "cmd" / name) << "now";
    return waitForLog(std::string("[NETDRIVER] done ") + name);
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(ONE ", 120s)) << log();
  std::string text = log();
  // The network manager came up on the first installation of "network".
  expectInOrder(text, {"vji_register_network start", "[NETWORK][LINUX2][HANDLE] brellian_network_event_proc handleid:",
                       "vji_register_network end success", "Tavrix.debug(ONE "});
  std::smatch one;
  ASSERT_TRUE(std::regex_search(
      text, one,
      std::regex(R"(Tavrix\.debug\(ONE 1,object,object,object\|TypeError:Attempt to set a property that is not settable\.)"
                 R"(\|8080\|2:a\|b\|1:true\|ppp,ethernet\|true,null,true\|object:\[\]10\.1\.2\.3\|0,0,0,1)"
                 R"(\|(02(?::[0-9A-F]{2}){5})\|([0-9A-F]+)\|true,3string,\[,true,true,true,true\))")))
      << text;
  const std::string mac = one[1];
  std::string plain = tripleDesPlaintext(dir_, one[2], key);
  EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\d+\$token-0001\$87654321\$FEDCBA9876543210FEDCBA9876543210)"
                                                 R"(\$[0-9.]+\$)" + mac + R"(\$other\$ZRM)")))
      << plain;
  EXPECT_EQ(text.find("token-0001$"), std::string::npos) << "the plaintext is never logged";
  EXPECT_EQ(text.find(std::string(one[2])), text.rfind(std::string(one[2]))) << "the authenticator is logged once, by the page";
  // The ping answers with the system event 5520 and a time.
  EXPECT_TRUE(waitForLog("Tavrix.debug(PINGING 1)")) << log();
  EXPECT_TRUE(std::regex_search(text = (waitForLog("Tavrix.debug(PING "), log()), std::regex(R"(Tavrix\.debug\(PING \d+ ms\))")))
      << text;

  // The simulated cable: the page hears 5501 and reads LANStatus 0; back up, it switches to a
  // static address that the simulator takes (5502) and the LAN file keeps.
  ASSERT_TRUE(command("cable-down")) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(CABLE 5501 0 one)")) << log();
  ASSERT_TRUE(command("cable-up")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(STATIC 0 1 192.168.77.20)")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(READY 192.168.77.20 ")) << log();
  // Each address-ready event gives an authenticator; once the simulator has taken the static
  // address, one of them carries it (a late event of the DHCP link may come first).
  const std::regex readyLine(R"(Tavrix\.debug\(READY 192\.168\.77\.20 ([0-9A-F]+)\))");
  const std::regex staticFields(R"(\$after-static\$87654321\$[0-9A-F]{32}\$192\.168\.77\.20\$)");
  bool staticInAuthenticator = false;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       !staticInAuthenticator && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    text = log();
    for (std::sregex_iterator m(text.begin(), text.end(), readyLine), last; m != last && !staticInAuthenticator; ++m)
      staticInAuthenticator = std::regex_search(tripleDesPlaintext(dir_, (*m)[1], key), staticFields);
  }
  EXPECT_TRUE(staticInAuthenticator) << text;
  ASSERT_TRUE(command("lan-record")) << log();
  EXPECT_NE(log().find("[NETDRIVER] LAN DNS servers 192.168.77.53|0.0.0.0|0.0.0.0"), std::string::npos) << log();
  expectInOrder(log(), {"Tavrix.debug(CABLE 5500 ", "[NETWORK]tavrix_getCurrentURL", "[Network] LANSettings_save",
                        "Tavrix.debug(STATIC 0 1 192.168.77.20)"});
  const nlohmann::json lanFile = readNetSettings(dir_ / "FS-ROOT", "lan", "app_lan_set.ini");
  ASSERT_TRUE(lanFile.is_object()) << "no LAN settings file under FS-ROOT";
  EXPECT_EQ(lanFile["un_DHCPEnable"], 1);
  EXPECT_EQ(lanFile["IPAddress"], "192.168.77.20");
  EXPECT_EQ(lanFile["mask"], "255.255.255.0");
  EXPECT_EQ(lanFile["gateway"], "192.168.77.1");
  EXPECT_EQ(lanFile["http_port"], 8080);
  const nlohmann::json general = readNetSettings(dir_ / "FS-ROOT", "general", "app_net_set.ini");
  ASSERT_TRUE(general.is_object());
  EXPECT_EQ(general["DNSServers0"], "192.168.77.53");

  // A middleware restart in the same process: the manager goes (saving) and comes back with
  // the next page; the named configuration table lives on; the cable is heard again.
  ASSERT_TRUE(command("restart")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(AGAIN static 0 192.168.77.20)", 120s)) << log();
  expectInOrder(log(), {"JSNetworkInit exit.", "vji_register_network start", "Tavrix.debug(AGAIN "});
  ASSERT_TRUE(command("cable-down")) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(CABLE 5501 0 static)")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  EXPECT_EQ(text.find("secret"), std::string::npos);
  const size_t lastExit = text.rfind("JSNetworkInit exit.");
  EXPECT_NE(lastExit, std::string::npos);
  EXPECT_GT(lastExit, text.rfind("Tavrix.debug(CABLE 5501 0 static)"));
}

// An http page and a frame inside a trusted page see none of the network objects.
TEST_F(BoxRun, NetworkObjectsStayOutOfUntrustedPagesAndFrames) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  const std::string probe = "'network=' + typeof network + '&IP=' + typeof IP + '&auth=' + typeof Authentication"
                            " + '&vesk=' + typeof vesk_network + '&sn=' + typeof service_network";
  std::ofstream(site / "probe.htm") << "<html><head><script>location.href = 'seen.htm?' + " << probe
                                    << ";</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python("import functools, http.server, sys\n"
                        "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                        "h.func.log_message = lambda *a: None\n"
                        "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                        "print(s.server_address[1], flush=True)\n"
                        "s.serve_forever()\n",
                        site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  // The trusted main page holds a srcdoc frame, which gets nothing either.
  std::ofstream(dir_ / "main.htm") << "<html><body><script>var f = document.createElement('iframe');"
                                      " f.srcdoc = '<p>inner</p>'; f.onload = function () { var w = f.contentWindow;"
                                      " Tavrix.debug('FRAME ' + typeof w.network + ',' + typeof w.IP + ','"
                                      " + typeof w.Authentication + ',' + typeof w.vesk_network); };"
                                      " document.body.appendChild(f);"
                                      " Tavrix.debug('MAIN ' + typeof network + ',' + typeof IP);</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>location.href = 'http://127.0.0.1:" << python.port
                                    << "/probe.htm';</script></body></html>";
  ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-webclient-level = 10\n"))
      << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN object,object)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(FRAME undefined,undefined,undefined,undefined)", 120s)) << log();
  EXPECT_TRUE(waitForLog("seen.htm?network=undefined&IP=undefined&auth=undefined&vesk=undefined&sn=undefined", 120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

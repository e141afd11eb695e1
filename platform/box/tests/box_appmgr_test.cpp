// The application manager engine in the running box: an HTTP boot from a loopback server
// waits while the LAN is down, fetches nothing, and the start-up ends at the boot time-out
// after the engine's content has finished; with the LAN up the boot asks the server for the
// import package.
#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <signal.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// Serves the folder given and writes every request line into requests.log there.
const char kLoggingServer[] =
    "import functools, http.server, os, sys\n"
    "root = sys.argv[1]\n"
    "class H(http.server.SimpleHTTPRequestHandler):\n"
    "  def log_message(self, format, *args):\n"
    "    with open(os.path.join(root, 'requests.log'), 'a') as f: f.write(self.requestline + '\\n')\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(H, directory=root))\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// Serves the folder given as kLoggingServer does, and makes the import package when it is first
// asked for: its prompt file for all services changes prompt 1 to its second text 3 s from
// then (UTC, MJD and BCD; the box installs the package well within that), a time written to "when" in seconds since 1970. Arguments: the folder,
// python, the packer, the information text, the page and the table snapshot.
const char kPromptServer[] =
    "import functools, http.server, os, struct, subprocess, sys, time\n"
    "root, python, packer, info, page, psisi = sys.argv[1:7]\n"
    "def bcd(v): return (v // 10) << 4 | v % 10\n"
    "def prompt(at):\n"
    "  texts = b''.join(struct.pack('>HH', i, len(t)) + t for i, t in ((1, b'Before'), (2, b'After')))\n"
    "  day, rest = divmod(at, 86400)\n"
    "  when = struct.pack('>HBBBH', day + 40587, bcd(rest // 3600), bcd(rest // 60 % 60), bcd(rest % 60), 1)\n"
    "  body = struct.pack('>BHHHHH', 1, 0xFFFF, 0xFFFF, 1, 1, 2) + texts + struct.pack('>H', 1) + when\n"
    "  return struct.pack('>I', len(body) + 4) + body\n"
    "class H(http.server.SimpleHTTPRequestHandler):\n"
    "  def do_GET(self):\n"
    "    out = os.path.join(root, 'import.dapx')\n"
    "    if self.path == '/import.dapx' and not os.path.exists(out):\n"
    "      at = int(time.time()) + 3\n"
    "      ttb = os.path.join(root, 'all.ttb')\n"
    "      with open(ttb, 'wb') as f: f.write(prompt(at))\n"
    "      subprocess.run([python, packer, 'package', out, '--info', info, '--file', 'index.htm=' + page,\n"
    "                      '--file', 'PSI_SI.dat=' + psisi, '--file', 'all.ttb=' + ttb], check=True)\n"
    "      with open(os.path.join(root, 'when'), 'w') as f: f.write(str(at))\n"
    "    super().do_GET()\n"
    "  def log_message(self, format, *args):\n"
    "    with open(os.path.join(root, 'requests.log'), 'a') as f: f.write(self.requestline + '\\n')\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(H, directory=root))\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

}  // namespace

// An HTTP boot from a loopback server with the simulated LAN link as `link`: the server's
// request lines and the box's log, once its start-up has ended.
class BoxAppMgr : public BoxRun {
 protected:
  void runHttpBoot(const char *link, const std::string &display = std::string(),
                   const std::string &info = std::string()) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site / "src");
    std::ofstream(site / "src" / "index.htm") << "<html><body>import</body></html>";
    const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dapx_pack.py";
    runTool(std::string(BOX_PYTHON) + " " + packer.string() + " package " + (site / "import.dapx").string() +
            (info.empty() ? " --no-info" : " --info " + info) + " --file index.htm=" + (site / "src" / "index.htm").string());
    LoopbackPython server(kLoggingServer, site.string());
    ASSERT_GT(server.port, 0) << "the loopback server did not start";
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = " << link << "\n"
                                          << "system.network.lan.dhcp.address = 10.9.8.7\n"
                                             "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                             "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                             "system.network.lan.dhcp.dns = 10.9.8.53\n";
    std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\ndebug-netdev-level = 7\n"
                                          "debug-commonjsi-level = 7\n"
                                          "external-config = /dvb-conf.xml\napp-boot-timeout = 5000\n"
                                          "js-trusted-origins = " << base << "\n";
    std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                            "<system><operator>tavrix</operator><startMode>AppManager</startMode>"
                                            "</system>\n<applicationSet><SAS><bootSwitch>httpWeb</bootSwitch>"
                                            "<httpServerPath>" << base << "</httpServerPath></SAS></applicationSet>\n"
                                            "</configuration>\n";
    env_ = {{"BOX_FS_ROOT", dir_.string()}};
    launch(display);
    ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    requests = fs::exists(site / "requests.log") ? readFile(site / "requests.log") : std::string();
  }
  // The LAN up and the HTTP boot from base, for a box started by the test itself.
  void writeLanUpHttpBoot(const std::string &base) {
    std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = up\n"
                                             "system.network.lan.dhcp.address = 10.9.8.7\n"
                                             "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                             "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                             "system.network.lan.dhcp.dns = 10.9.8.53\n";
    std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                            "<system><operator>tavrix</operator><startMode>AppManager</startMode>"
                                            "</system>\n<applicationSet><SAS><bootSwitch>httpWeb</bootSwitch>"
                                            "<httpServerPath>" << base << "</httpServerPath></SAS></applicationSet>\n"
                                            "</configuration>\n";
  }
  std::string requests;
};

TEST_F(BoxAppMgr, WithTheLanDownTheBootWaitsAndEndsAtItsTimeout) {
  ASSERT_NO_FATAL_FAILURE(runHttpBoot("down"));
  EXPECT_EQ(requests.find("GET /import.dapx"), std::string::npos) << requests;
  EXPECT_NE(log().find("APPMANAGER.AppMgrEngine_start set app_boot_timeout:5000"), std::string::npos);
  expectInOrder(log(), {"[DVBCORE][APPMANAGER]APPMANAGER.boot from httpweb. network is not ready!",
                        "[DVBCORE][APPMANAGER]APPMANAGER.procEvent download keyapp failed",
                        "[STARTUP][MGR] app = App task proc finished!!!",
                        "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!"});
}

TEST_F(BoxAppMgr, WithTheLanUpTheBootFetchesTheImportPackage) {
  // The boot comes when the start-up's table tasks have ended, and the LAN counts as up about
  // 2.5 s after the box starts: the box's own waits of those tasks (no tuner here) keep the
  // boot after it, which is what is checked.
  startUpLockLimitMs_ = -1;
  startUpRetryDelayMs_ = -1;
  // The LAN's state is tracked once a page has the "network" object: the home page reads it.
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat",
                          {{"home.htm", "<html><body><script>Tavrix.debug('LAN ' + network.ethernets.length);"
                                        "</script></body></html>"}}));
  // Product 1, the import application: its files are unpacked into the application file system.
  std::ofstream(dir_ / "info.txt") << "[app]\nproductId: 1\nsource: src/\nlocation: ui/\nentry: app/\n";
  XvfbServer server;
  ASSERT_NO_FATAL_FAILURE(runHttpBoot("up", server.name(), (dir_ / "info.txt").string()));
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_NE(requests.find("GET /import.dapx"), std::string::npos) << requests << log();
  EXPECT_EQ(log().find("APPMANAGER.boot from httpweb. network is not ready!"), std::string::npos) << log();
  expectInOrder(log(), {"Tavrix.debug(LAN 1)", "APPMANAGER.boot(START_APPMGR_FIRST)",
                        "APPMANAGER.link_network start: ", "/import.dapx",
                        "[HTTPDOWNLOAD] _notifyDatastream recv TRANS_MSG_REQ_RECV", "APPMANAGER.responseStream handle",
                        "APPMANAGER.parseInfo start", "APPMANAGER.save fd = ", "filename = app://SLD_",
                        "/app/index.htm", "APPMANAGER.install open import url: app://",
                        "APPMANAGER.[responseSuccess]", "STATUS_IFINISH [0] http://127.0.0.1:"});
}

// A trusted page of the running box asks appManager to download a second package from the boot
// server: the page hears 8420 (the package is in the cache) and installs it; a URL the server
// answers with 404 gives 8410; a package whose item asks for the NVRAM gives 8400. appManager
// then lists the installed item with its product, storage, version, name and main page, and no
// longer lists it once the page has uninstalled it. The page starts once the test puts go.js on
// the server, after the start-up has ended.
TEST_F(BoxAppMgr, APageDownloadsPackagesIntoTheCacheAndTheNvramAndAMissingOneFails) {
  const fs::path site = dir_ / "site";
  fs::create_directories(site / "src");
  std::ofstream(site / "src" / "index.htm") << "<html><body>second</body></html>";
  const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dapx_pack.py";
  std::ofstream(dir_ / "import.txt") << "[app]\nproductId: 3\nsource: src/\nlocation: ui/\nentry: index.htm\n";
  // An application without an end time has expired at once; this one runs until 2099.
  std::ofstream(dir_ / "second.txt") << "[app]\nproductId: 6\nsource: src/\nlocation: two/\nentry: index.htm\n"
                                        "endTime: 2099-12-31 23:59:59\n";
  std::ofstream(dir_ / "third.txt") << "[app]\nproductId: 6\nsource: src/\nlocation: three/\nentry: index.htm\n"
                                       "storage: nvram\n";
  for (const char *name : {"import", "second", "third"})
    runTool(std::string(BOX_PYTHON) + " " + packer.string() + " package " + (site / (std::string(name) + ".dapx")).string() +
            " --info " + (dir_ / (std::string(name) + ".txt")).string() + " --file index.htm=" +
            (site / "src" / "index.htm").string());
  LoopbackPython server(kLoggingServer, site.string());
  ASSERT_GT(server.port, 0) << "the loopback server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  writeLanUpHttpBoot(base);
  // The trusted page reads the LAN state (so that the box tracks it), logs the application
  // manager's page events and takes each next step on the event before it.
  const std::string page =
      "<html><body><script>"
      "var base = '" + base + "', step = 0, tries = 0, installed = 0;"
      "function say(t) { Tavrix.debug(t); }"
      "function go() { if (step) return; step = 1;"
      "  say('DOWNLOAD second ' + appManager.download(base + 'second.dapx')); }"
      "function next(code, id) {"
      "  if (step == 1 && code == 8420) { step = 2; installed = id; appManager.install(id); say('INSTALL ' + id);"
      "    say('DOWNLOAD missing ' + appManager.download(base, base + 'missing.dapx')); }"
      "  else if (step == 2 && code == 8410) { step = 3;"
      "    say('DOWNLOAD third ' + appManager.download(base + 'third.dapx')); }"
      "  else if (step == 3 && code == 8400) { step = 4; var a = appManager.apps, t = '';"
      "    for (var i = 0; i < a.length; i++) t += ' ' + a[i].id + '/' + a[i].productId + '/' + a[i].storage + '/' +"
      "      a[i].version + '/' + a[i].name + '/' + a[i].mainPage + '/' + a[i].endTime + '/' +"
      "      appManager.appPathExist(a[i].mainPage);"
      "    say('APPS ' + a.length + ':' + t + ';'); say('NOT THERE ' + appManager.appPathExist('app://nothere/x'));"
      "    appManager.uninstall(installed); after(0); } }"
      // The list once the uninstalled item has left it (read every 100 ms, 3 s at most).
      "function after(polls) { var b = appManager.apps, u = '', gone = true;"
      "  for (var i = 0; i < b.length; i++) { u += ' ' + b[i].id; if (b[i].id == installed) gone = false; }"
      "  if (!gone && polls < 30) { setTimeout(function () { after(polls + 1); }, 100); return; }"
      "  say('AFTER' + u + ';'); }"
      "document.onsystemevent = function (e) {"
      "  if (e.keyCode >= 8400 && e.keyCode < 8430) { var c = e.keyCode, p = e.param;"
      "    say('APP EVENT ' + c + ',' + p); setTimeout(function () { next(c, p); }, 0); }"
      "  return 0; };"
      "function poll() { var s = document.createElement('script'); s.src = base + 'go.js?' + (tries++);"
      "  s.onerror = function () { document.body.removeChild(s); setTimeout(poll, 500); };"
      "  document.body.appendChild(s); }"
      "say('LAN ' + network.ethernets.length); poll();</script></body></html>";
  const fs::path pages = writeSite({{"main.htm", page}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  XvfbServer display;
  if (!launchWithTrustedFrames(display.name(), pages / "main.htm", pages / "event.htm",
                               "debug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\nexternal-config = /dvb-conf.xml\napp-boot-timeout = 5000\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
  std::ofstream(site / "go.js") << "go();\n";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DOWNLOAD second 1)", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APP EVENT 8420,", 60s)) << log();
  const std::string text = log();
  const size_t at = text.find("Tavrix.debug(APP EVENT 8420,") + std::strlen("Tavrix.debug(APP EVENT 8420,");
  const std::string id = text.substr(at, text.find(')', at) - at);
  ASSERT_TRUE(waitForLog("Tavrix.debug(DOWNLOAD missing 1)", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APP EVENT 8410,", 60s)) << log();
  // An item that asks for the NVRAM: 8400 once its package is in.
  ASSERT_TRUE(waitForLog("Tavrix.debug(DOWNLOAD third 1)", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APP EVENT 8400,", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APPS ", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(AFTER", 30s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string all = log();
  const size_t list = all.find("Tavrix.debug(APPS ");
  const std::string listed = all.substr(list, all.find(';', list) - list);
  EXPECT_NE(listed.find(" " + id + "/6/cache"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" " + id + "/6/cache/0.0/Tavrix03/app://SLD_"), std::string::npos) << listed;
  // Its main page, as the list reports it, is there for appPathExist.
  EXPECT_TRUE(std::regex_search(listed, std::regex(" " + id + "/6/cache/[^ ]+/app://SLD_[0-9]+/[^ ]+ [0-9:]+/true")))
      << listed;
  // The built-in application: its page in the resource image (which this box's image lacks),
  // valid until the end of 3000.
  EXPECT_NE(listed.find(" 1/0/cache/1.0/ui/ui://index.htm/3000/12/31 23:59:59/false"), std::string::npos) << listed;
  EXPECT_NE(all.find("Tavrix.debug(NOT THERE false)"), std::string::npos);
  const size_t after = all.find("Tavrix.debug(AFTER ");
  ASSERT_NE(after, std::string::npos) << all;
  const std::string left = all.substr(after, all.find(';', after) - after);
  EXPECT_EQ((left + " ").find(" " + id + " "), std::string::npos) << "uninstalled: " << left;
  EXPECT_NE((left + " ").find(" 1 "), std::string::npos) << "the others stay: " << left;
  const std::string requests = readFile(site / "requests.log");
  EXPECT_NE(requests.find("GET /second.dapx"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /missing.dapx"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /third.dapx"), std::string::npos) << requests;
}

// One start-up checks the HTTP boot of an import package kept in the NVRAM from end to end:
// the box fetches it from the loopback server at power-on and installs it (the trusted page
// hears 8413 with the item's registry id), nothing calls op 9, so the start-up ends at the
// boot time-out (5 s here) after 8411 (p 1); "appManager" holds the item and NVRAM/appmgr.dat its
// package record with a valid CRC (both read by the python3 readers of tools/dvbfiles). After
// a restart with the server gone, the application's files are unpacked again from that record
// at the first tick (the application file system is RAM, emptied by the restart) and the
// application's main page opens in the test page's frame.
TEST_F(BoxAppMgr, AnNvramImportPackageIsInstalledAtPowerOnAndKeptAcrossARestart) {
  const fs::path site = dir_ / "site";
  fs::create_directories(site / "src");
  std::ofstream(site / "src" / "index.htm") << "<html><body>kept in the nvram</body></html>";
  std::ofstream(dir_ / "import.txt") << "[app]\nproductId: 1\nname: kept\nsource: src/\nlocation: ui/\nentry: app/\n"
                                        "storage: nvram\nendTime: 2099-12-31 23:59:59\n";
  const fs::path tools = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path();
  runTool(std::string(BOX_PYTHON) + " " + (tools / "dapx_pack.py").string() + " package " +
          (site / "import.dapx").string() + " --info " + (dir_ / "import.txt").string() + " --file index.htm=" +
          (site / "src" / "index.htm").string());
  auto server = std::make_unique<LoopbackPython>(kLoggingServer, site.string());
  ASSERT_GT(server->port, 0) << "the loopback server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port) + "/";
  writeLanUpHttpBoot(base);
  // The trusted page reads the LAN state (so that the box tracks it) and logs the application
  // manager's page events; with a frame address it opens that in its frame every 2 s until the
  // frame has loaded it.
  const auto page = [](const std::string &frame) {
    return "<html><body><iframe id=\"f\" width=\"320\" height=\"200\"></iframe><script>"
           "document.onsystemevent = function (e) {"
           "  if (e.keyCode >= 8400 && e.keyCode < 8430) Tavrix.debug('APP EVENT ' + e.keyCode + ',' + e.param);"
           "  return 0; };"
           "Tavrix.debug('LAN ' + network.ethernets.length);"
           "var frame = '" + frame + "';"
           "function open() { var f = document.getElementById('f');"
           "  f.onload = function () { Tavrix.debug('FRAME LOADED'); };"
           "  f.src = frame; }"
           "if (frame) setTimeout(open, 2000);"
           "</script></body></html>";
  };
  fs::path pages = writeSite({{"main.htm", page("")}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  const std::string config = "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\napp-boot-timeout = 5000\n";
  XvfbServer display;
  if (!launchWithTrustedFrames(display.name(), pages / "main.htm", pages / "event.htm", config))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string first = log();
  fs::rename(dir_ / "debug.log", dir_ / "debug-first.log");
  expectInOrder(first, {"APPMANAGER.AppMgrEngine_start set app_boot_timeout:5000", "Tavrix.debug(APP EVENT 8413,",
                        "APPMANAGER.procEvent download keyapp failed", "[STARTUP][MGR] app = App task proc finished!!!",
                        "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!"});
  expectInOrder(first, {"Tavrix.debug(APP EVENT 8413,", "Tavrix.debug(APP EVENT 8411,1)",
                        "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!"});
  EXPECT_NE(readFile(site / "requests.log").find("GET /import.dapx"), std::string::npos) << readFile(site / "requests.log");
  // The package went into the NVRAM; the import address names the main page.
  const std::regex importUrl("APPMANAGER\\.install open import url: (app://SLD_[0-9]+/[^ \\n]+)");
  std::smatch url;
  ASSERT_TRUE(std::regex_search(first, url, importUrl)) << first;
  const std::string mainPage = url[1].str();
  expectInOrder(first, {"fileName = index.htm", "APPMANAGER_NVRAM write first byte = 1",
                        "APPMANAGER.install open import url: app://SLD_"});
  // The registry id of the item: as the page heard it and as the engine printed the item.
  std::smatch heard, printed;
  ASSERT_TRUE(std::regex_search(first, heard, std::regex("Tavrix\\.debug\\(APP EVENT 8413,([0-9]+)\\)")));
  ASSERT_TRUE(std::regex_search(first, printed, std::regex("<productId>1</productId><id>([0-9]+)</id>"))) << first;
  EXPECT_EQ(heard[1].str(), printed[1].str());
  // "appManager" holds the item, kept in the NVRAM under its package's saved name...
  fs::path registry;
  for (const auto &e : fs::recursive_directory_iterator(dir_))
    if (e.path().filename() == "appManager") registry = e.path();
  ASSERT_FALSE(registry.empty()) << "no appManager in FS-ROOT";
  const auto items = nlohmann::json::parse(
      runTool(std::string(BOX_PYTHON) + " " + (tools / "dvbfiles" / "app_manager.py").string() + " " + registry.string()),
      nullptr, false);
  ASSERT_TRUE(items.is_object()) << readFile(registry).size();
  std::string saved;
  for (const auto &item : items["items"])
    if (item["productId"] == 1) {
      EXPECT_EQ(item["name"], "kept");
      EXPECT_EQ(item["storage"], 2) << "the NVRAM";
      EXPECT_EQ(item["in_nvram"], 1);
      ASSERT_FALSE(item["links"].empty()) << item.dump();
      saved = item["links"][0]["savedapx"].get<std::string>();
    }
  ASSERT_FALSE(saved.empty()) << items.dump();
  // ...and NVRAM/appmgr.dat that package's record with a valid CRC.
  const auto records = nlohmann::json::parse(
      runTool(std::string(BOX_PYTHON) + " " + (tools / "dvbfiles" / "app_nvram.py").string() + " " +
              (dir_ / "NVRAM" / "appmgr.dat").string()),
      nullptr, false);
  ASSERT_TRUE(records.is_array()) << "no NVRAM/appmgr.dat";
  bool kept = false;
  for (const auto &r : records)
    if (r["counted"].get<bool>() && strcasecmp(r["name"].get<std::string>().c_str(), saved.c_str()) == 0)
      kept = r["valid"].get<bool>() && r["type"] == 1 && r["size"].get<int>() > 0;
  EXPECT_TRUE(kept) << saved << " " << records.dump();

  // The restart, with the server gone: the files come back from the NVRAM record at the first
  // tick and the application's main page opens in the frame.
  server.reset();
  pages = writeSite({{"main.htm", page(mainPage)}, {"event.htm", "<html><body></body></html>"}});
  if (!launchWithTrustedFrames(display.name(), pages / "main.htm", pages / "event.htm", config))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("APPMANAGER.openFile [3] success <SLD_", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(FRAME LOADED)", 30s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string second = log();
  expectInOrder(second, {"APPMANAGER.AppRegItem_installFromNvram openfile:", "filename = app://SLD_",
                         "APPMANAGER.openFile [3] success <SLD_"});
  EXPECT_EQ(second.find("check app failed"), std::string::npos) << second;
  const size_t opened = second.find("APPMANAGER.openFile [3] success <SLD_");
  EXPECT_NE(second.substr(opened, 120).find("index.htm"), std::string::npos) << second.substr(opened, 120);
}

#ifdef BOX_PSISI_SEEDS
// The boot package carries a snapshot of the cable network's tables ("PSI_SI.dat": the NIT, each
// stream's PAT, CAT, SDT actual and PMTs, and the BAT, as the two streams carry them) and a
// prompt file for all services. After the install the box's SI dump lists the network and its
// five services though nothing was tuned or searched (the box has no file tuner); and 3 s
// after the install by the box's clock, which runs without any TDT, the trusted page hears
// 8430 with -1, the all-services parameter.
TEST_F(BoxAppMgr, TheBootPackagesTablesAndPromptFileReachTheSiEngineAndThePage) {
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(dir_ / "index.htm") << "<html><body>import</body></html>";
  std::ofstream(dir_ / "import.txt") << "[app]\nproductId: 1\nsource: src/\nlocation: ui/\nentry: app/\n";
  {
    std::ofstream psisi(dir_ / "PSI_SI.dat", std::ios::binary);
    const std::pair<const char *, const char *> sections[] = {
        {"259", "nit_9_0"}, {"259", "pat_0_0"}, {"259", "cat_10_0"}, {"259", "sdt_3_0"},
        {"259", "pmt_1_0"}, {"259", "pmt_2_0"}, {"267", "pat_0_0"}, {"267", "sdt_4_0"},
        {"267", "pmt_1_0"}, {"267", "pmt_2_0"}, {"267", "pmt_3_0"}, {"259", "bat_11_0"}};
    for (const auto &[stream, name] : sections) {
      const std::string bytes =
          readFile(fs::path(BOX_PSISI_SEEDS) / ("appmgr_chan_" + std::string(stream) + "_seeds") / (std::string(name) + ".bin"));
      ASSERT_FALSE(bytes.empty()) << stream << " " << name;
      psisi << bytes;
    }
  }
  const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dapx_pack.py";
  LoopbackPython server(std::vector<std::string>{"-c", kPromptServer, site.string(), BOX_PYTHON, packer.string(),
                                                 (dir_ / "import.txt").string(), (dir_ / "index.htm").string(),
                                                 (dir_ / "PSI_SI.dat").string()});
  ASSERT_GT(server.port, 0) << "the loopback server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  writeLanUpHttpBoot(base);
  const std::string page =
      "<html><body><script>"
      "document.onsystemevent = function (e) {"
      "  if (e.keyCode == 8430) Tavrix.debug('PROMPT ' + e.keyCode + ',' + e.param + ' at ' + Date.now());"
      "  return 0; };"
      "Tavrix.debug('LAN ' + network.ethernets.length);</script></body></html>";
  const fs::path pages = writeSite({{"main.htm", page}, {"event.htm", "<html><body></body></html>"}});
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_PSI_DRIVER}, {"BOX_PSI_TRIGGER", (dir_ / "go").string()},
          {"BOX_PSI_DUMP", dump.string()}, {"BOX_PSI_DUMP_ONLY", "1"}, {"BOX_FS_ROOT", dir_.string()}};
  XvfbServer display;
  if (!launchWithTrustedFrames(display.name(), pages / "main.htm", pages / "event.htm",
                               "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\napp-boot-timeout = 5000\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("APPMANAGER.[responseSuccess]", 120s)) << log();
  ASSERT_TRUE(fs::exists(site / "when")) << log();
  const int64_t when = std::stoll(readFile(site / "when"));
  std::ofstream(dir_ / "go") << "dump";
  ASSERT_TRUE(waitForLog("[PSIDRIVER] dumped", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(PROMPT 8430,", 40s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"(PSI.dat parsed!!)", "APPMANAGER.[responseSuccess]", "[PSIDRIVER] dumped",
                       "Tavrix.debug(PROMPT 8430,-1 at "});
  EXPECT_EQ(text.find("[PSIDRIVER] tuned"), std::string::npos);
  EXPECT_EQ(text.find("delivery count"), std::string::npos) << "no search";
  // The page hears the change at the scheduled second: not before it, and within the ticks
  // after it (the box's clock takes the host's whole second at its first reading).
  const std::string heard = "Tavrix.debug(PROMPT 8430,-1 at ";
  const size_t at = text.find(heard);
  ASSERT_NE(at, std::string::npos) << text;
  const int64_t ms = std::stoll(text.substr(at + heard.size()));
  EXPECT_GE(ms, when * 1000 - 200) << "heard early";
  EXPECT_LE(ms, when * 1000 + 3000) << "heard late";
  // The dump holds the network, its two streams' PATs and the five services with their names.
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  EXPECT_EQ(si["pat"].size(), 2u) << si.dump();
  std::map<int, std::string> names;
  for (const auto &s : si["services"]) names[s["service_id"].get<int>()] = s["name"].get<std::string>();
  EXPECT_EQ(names.size(), 5u) << si.dump();
  EXPECT_EQ(names[101], "Harbour News");
  EXPECT_EQ(names[203], "Harbour Radio");
  ASSERT_EQ(si["network"].size(), 1u) << si.dump();
  EXPECT_EQ(si["network"][0]["network_id"], 0x2001);
  EXPECT_EQ(si["network"][0]["transport_streams"].size(), 2u) << si.dump();
}
#endif

}  // namespace box_run

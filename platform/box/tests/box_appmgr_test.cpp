// The application manager engine in the running box: an HTTP boot from a loopback server
// waits while the LAN is down, fetches nothing, and the start-up ends at the boot time-out
// after the engine's content has finished; with the LAN up the boot asks the server for the
// import package.
#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
                                          "external-config = /dvb-conf.xml\napp-boot-timeout = 15000\n"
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
  std::string requests;
};

TEST_F(BoxAppMgr, WithTheLanDownTheBootWaitsAndEndsAtItsTimeout) {
  ASSERT_NO_FATAL_FAILURE(runHttpBoot("down"));
  EXPECT_EQ(requests.find("GET /import.dapx"), std::string::npos) << requests;
  EXPECT_NE(log().find("APPMANAGER.AppMgrEngine_start set app_boot_timeout:15000"), std::string::npos);
  expectInOrder(log(), {"[DVBCORE][APPMANAGER]APPMANAGER.boot from httpweb. network is not ready!",
                        "[DVBCORE][APPMANAGER]APPMANAGER.procEvent download keyapp failed",
                        "[STARTUP][MGR] app = App task proc finished!!!",
                        "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!"});
}

TEST_F(BoxAppMgr, WithTheLanUpTheBootFetchesTheImportPackage) {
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

// A page of the running box asks the application manager (through the test driver standing for
// its page object) to download a second package from the boot server: the page hears 8420 (the
// package is in the cache), the installed item is listed; a URL the server answers with 404
// gives 8410; a package whose item asks for the NVRAM gives 8400.
TEST_F(BoxAppMgr, APageDownloadsPackagesIntoTheCacheAndTheNvramAndAMissingOneFails) {
  const fs::path site = dir_ / "site";
  fs::create_directories(site / "src");
  std::ofstream(site / "src" / "index.htm") << "<html><body>second</body></html>";
  const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dapx_pack.py";
  std::ofstream(dir_ / "import.txt") << "[app]\nproductId: 3\nsource: src/\nlocation: ui/\nentry: index.htm\n";
  std::ofstream(dir_ / "second.txt") << "[app]\nproductId: 6\nsource: src/\nlocation: two/\nentry: index.htm\n";
  std::ofstream(dir_ / "third.txt") << "[app]\nproductId: 6\nsource: src/\nlocation: three/\nentry: index.htm\n"
                                       "storage: nvram\n";
  for (const char *name : {"import", "second", "third"})
    runTool(std::string(BOX_PYTHON) + " " + packer.string() + " package " + (site / (std::string(name) + ".dapx")).string() +
            " --info " + (dir_ / (std::string(name) + ".txt")).string() + " --file index.htm=" +
            (site / "src" / "index.htm").string());
  LoopbackPython server(kLoggingServer, site.string());
  ASSERT_GT(server.port, 0) << "the loopback server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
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
  // The trusted page logs the application manager's page events; it reads the LAN state so that
  // the box tracks it.
  const fs::path pages = writeSite(
      {{"main.htm",
        "<html><body><script>"
        "document.onsystemevent = function (e) {"
        "  if (e.keyCode >= 8400 && e.keyCode < 8430) Tavrix.debug('APP EVENT ' + e.keyCode + ',' + e.param);"
        "  return 0; };"
        "Tavrix.debug('LAN ' + network.ethernets.length);</script></body></html>"},
       {"event.htm", "<html><body></body></html>"}});
  const fs::path commands = dir_ / "cmd";
  fs::create_directories(commands);
  env_ = {{"BOX_FS_ROOT", dir_.string()}, {"LD_PRELOAD", BOX_APPMGR_DRIVER}, {"BOX_APPMGR_COMMANDS", commands.string()}};
  XvfbServer display;
  if (!launchWithTrustedFrames(display.name(), pages / "main.htm", pages / "event.htm",
                               "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\napp-boot-timeout = 15000\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
  std::ofstream(commands / "1-download") << base << "second.dapx";
  ASSERT_TRUE(waitForLog("[APPMGRDRIVER] download " + base + "second.dapx = 1", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APP EVENT 8420,", 60s)) << log();
  const std::string text = log();
  const size_t at = text.find("Tavrix.debug(APP EVENT 8420,") + std::strlen("Tavrix.debug(APP EVENT 8420,");
  const std::string id = text.substr(at, text.find(')', at) - at);
  std::ofstream(commands / "2-install") << id;
  ASSERT_TRUE(waitForLog("[APPMGRDRIVER] install " + id + " = 1", 30s)) << log();
  std::ofstream(commands / "3-download") << base << "missing.dapx";
  ASSERT_TRUE(waitForLog("[APPMGRDRIVER] download " + base + "missing.dapx = 1", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APP EVENT 8410,", 60s)) << log();
  // An item that asks for the NVRAM: 8400 once its package is in.
  std::ofstream(commands / "4-download") << base << "third.dapx";
  ASSERT_TRUE(waitForLog("[APPMGRDRIVER] download " + base + "third.dapx = 1", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(APP EVENT 8400,", 60s)) << log();
  std::ofstream(commands / "5-list") << "";
  ASSERT_TRUE(waitForLog("[APPMGRDRIVER] apps ", 30s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string all = log();
  const size_t list = all.find("[APPMGRDRIVER] apps ");
  const std::string listed = all.substr(list, all.find('\n', list) - list);
  EXPECT_NE(listed.find(" " + id + "/6"), std::string::npos) << listed;
  const std::string requests = readFile(site / "requests.log");
  EXPECT_NE(requests.find("GET /second.dapx"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /missing.dapx"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /third.dapx"), std::string::npos) << requests;
}

}  // namespace box_run

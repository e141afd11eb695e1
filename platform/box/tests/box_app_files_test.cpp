// Application files in the running box: the HTTP boot installs an application from a loopback
// server, the home page then opens its page through an "app://" URL, and the page and its
// picture come from the application file system (the TV window shows the page's colour and
// the picture's); a page the application lacks fails and asks the server for its package again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "box_run_fixture.h"
#include "xvfb_window.h"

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

TEST_F(BoxRun, AnInstalledApplicationsPageAndPictureComeThroughTheAppScheme) {
  XvfbServer x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site / "src" / "app");
  std::ofstream(site / "src" / "index.htm") << "<html><body>import</body></html>";
  runTool(std::string(BOX_FFMPEG) + " -nostdin -v error -y -f lavfi -i color=c=0x20C040:size=8x8 -frames:v 1 -threads 1 '" +
          (site / "src" / "app" / "pic.png").string() + "'");
  LoopbackPython server(kLoggingServer, site.string());
  ASSERT_GT(server.port, 0) << "the loopback server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  // The application's page stays until the test, having seen it on screen, puts go.png on the
  // server; then it opens a page the application lacks.
  std::ofstream(site / "src" / "app" / "index.htm")
      << "<html><body style=\"margin:0;background:#c02020\">"
         "<img src=\"pic.png\" style=\"position:absolute;left:0;top:0;width:640px;height:720px\">"
         "<script>function wait() { var g = new Image(); g.onload = function () { location.href = 'missing.htm'; };"
         "  g.onerror = function () { setTimeout(wait, 200); }; g.src = '" << base << "go.png?' + Date.now(); }"
         "wait();</script></body></html>";
  // The boot's import package is the application: its information and its page and picture.
  std::ofstream(dir_ / "info.txt") << "[app]\nproductId: 1\nname: files\nsource: src/\nlocation: files/\n"
                                      "entry: app/\nmonitorType: 00\nendTime: 2099-12-31 00:00:00\n";
  const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dapx_pack.py";
  runTool(std::string(BOX_PYTHON) + " " + packer.string() + " package " + (site / "import.dapx").string() +
          " --info " + (dir_ / "info.txt").string() + " --raw .png --file index.htm=" +
          (site / "src" / "app" / "index.htm").string() + " --file pic.png=" + (site / "src" / "app" / "pic.png").string());
  // The home page starts the LAN's tracking, then asks for the picture from its load every
  // 300 ms (asks that come while the package installs) and opens the page.
  ASSERT_TRUE(packUiImage(
      dir_ / "xbrowser.dat",
      {{"home.htm", "<html><body><script>Tavrix.debug('LAN ' + network.ethernets.length);"
                    "function tryPicture() { var i = new Image();"
                    "  i.onload = function () { Tavrix.debug('APP PICTURE ' + i.width);"
                    "    location.href = 'app://src/files/app/index.htm'; };"
                    "  i.onerror = function () { setTimeout(tryPicture, 300); };"
                    "  i.src = 'app://src/files/app/pic.png?' + Date.now(); }"
                    "tryPicture();</script></body></html>"}}));
  std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = up\n"
                                           "system.network.lan.dhcp.address = 10.9.8.7\n"
                                           "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                           "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                           "system.network.lan.dhcp.dns = 10.9.8.53\n";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "debug-transport-level = 10\nuse-tavrix-debug-print = yes\n"
                                        "external-config = /dvb-conf.xml\napp-boot-timeout = 15000\n"
                                        "js-trusted-origins = " << base << "\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator><startMode>AppManager</startMode>"
                                          "</system>\n<applicationSet><SAS><bootSwitch>httpWeb</bootSwitch>"
                                          "<httpServerPath>" << base << "</httpServerPath></SAS></applicationSet>\n"
                                          "</configuration>\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  launch(x.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("APP PICTURE 8", 150s)) << log();
  ASSERT_TRUE(waitForLog("APPMANAGER.openFile [3] success <SLD_", 30s)) << log();
  // The page's red with the picture's green over its left half.
  Display *d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  Shot shot;
  EXPECT_TRUE(waitUntil([&] {
    if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
    return shot.width == 1280 && shot.height == 720 && near(shot.at(320, 360), 0x20C040, 40) &&
           near(shot.at(960, 360), 0xC02020, 40);
  }, 30s)) << "at 320,360: " << std::hex << (shot.width ? shot.at(320, 360) : 0)
           << " at 960,360: " << (shot.width ? shot.at(960, 360) : 0) << "\n" << log();
  XCloseDisplay(d);
  fs::copy_file(site / "src" / "app" / "pic.png", site / "go.png");
  const std::string text = log();
  const size_t page = text.find("APPMANAGER.openFile [3] success <SLD_");
  ASSERT_NE(page, std::string::npos);
  const std::string opened = text.substr(page, text.find('>', page) - page);
  EXPECT_EQ(opened.find("//"), std::string::npos) << "no double separator in the local path: " << opened;
  // The missing page: the open fails and the item's package is fetched again at once.
  ASSERT_TRUE(waitForLog("APPMANAGER.openFile [2] failed <SLD_", 60s, page)) << log();
  const size_t missing = log().find("APPMANAGER.openFile [2] failed <SLD_", page);
  EXPECT_NE(log().substr(missing, 120).find("missing.htm"), std::string::npos) << log().substr(missing, 120);
  // The urgent update of the item: its download printed with force 4, and a second GET.
  EXPECT_TRUE(waitForLog(" force:4 files:", 60s, missing)) << log();
  EXPECT_TRUE(waitUntil([&] {
    std::ifstream in(site / "requests.log");
    const std::string requests((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t first = requests.find("GET /import.dapx");
    return first != std::string::npos && requests.find("GET /import.dapx", first + 1) != std::string::npos;
  }, 60s)) << "the urgent update's request\n" << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run

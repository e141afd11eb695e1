// The IP upgrade road from a page: the version server's description offers an image, the
// application upgrade manager downloads it, checks it and writes it into the inactive banks
// with one commit, the page reboots the box, and the boot step makes the new banks current.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace std::chrono_literals;

namespace box_run {
namespace {

std::string runText(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// The IP upgrade example, its version server on loopback: the description offers the image
// (5721), the page starts the IP upgrade, reports its events and the progress text at 5722 and
// reboots; after the reboot the boot step logs the new banks and the page reads the committed
// version (operator almond takes the middleware's version from item 22).
TEST_F(BoxRun, TheIpUpgradeRoadWritesTheInactiveBanksAndTheRebootBootsThem) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // The image: a system and an appsoft sub-file, made by the generator.
  const fs::path www = dir_ / "www";
  fs::create_directories(www);
  std::mt19937 random(20270103);
  const auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(random() & 0xFF);
    return s;
  };
  std::ofstream(dir_ / "system.part", std::ios::binary) << bytes(100000);
  std::ofstream(dir_ / "appsoft.part", std::ios::binary) << bytes(200000);
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " " + BOX_UPGRADE_IMAGE_TOOL + " '" + (www / "up.bin").string() +
                         "' 2:'" + (dir_ / "system.part").string() + "' 4:'" + (dir_ / "appsoft.part").string() + "'")
                            .c_str()),
            0);
  LoopbackPython files(kFolderServer, www.string());
  ASSERT_GT(files.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(files.port);
  // The description for this box (identity from windevice.ini below): a newer aggregate
  // version, download flag 1.
  std::ofstream(www / "desc.xml")
      << "<Desc><ParameterList Manufacturer_id=\"0x00B5\" ProductType=\"DVB-IP-7\" HW_Version=\"HW-2\" "
         "SW_Version=\"MW-2.8\" STBID_start=\"0\" STBID_end=\"9\"><DownloadFlag>1</DownloadFlag>"
         "<DownloadType>3</DownloadType><UpdateFileType>31</UpdateFileType><DownloadPath>"
      << base << "/up.bin</DownloadPath><MSG_index>m1</MSG_index><Task_type>260</Task_type>"
      << "<ACSSVER_ipaddr>127.0.0.1</ACSSVER_ipaddr></ParameterList></Desc>";
  exampleRoot("almond");
  std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/ipupgrade.htm#" << base
                                     << "/desc.xml\nuse-tavrix-debug-print = yes\n"
                                        "external-config = /dvb-conf.xml\ndebug-loader-level = 7\n";
  std::ofstream(dir_ / "windevice.ini")
      << "system.network.lan.link = up\nsystem.network.lan.dhcp.address = 10.9.8.7\n"
         "system.network.lan.dhcp.mask = 255.255.255.0\nsystem.network.lan.dhcp.gateway = 10.9.8.1\n"
         "system.network.lan.dhcp.dns = 10.9.8.53\n"
         "system.window.daemon = no\nsystem.stbid = 00100200300400500\nsystem.info.22 = MW-2.7\n"
         "system.info.37 = HW-2\nsystem.info.43 = 0x00B5\nsystem.info.46 = DVB-IP-7\n"
         "system.nvram.upgrade.sections = 2\nsystem.nvram.system.sections = 2\n"
         "system.nvram.system-1.sections = 2\nsystem.nvram.appsoft.sections = 4\n"
         "system.nvram.appsoft-1.sections = 4\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE ipupgrade version MW-2.8)", 180s)) << log();
  const std::string text = log();
  expectInOrder(text, {"[BOOTSEL] system bank 0 -", "[BOOTSEL] appsoft bank 0 -", "Tavrix.debug(EXAMPLE ipupgrade version MW-2.7)",
                       "Tavrix.debug(EXAMPLE ipupgrade events 5721:0 5726:",
                       " 5722:0 status {\"download\":100,\"CRCCheck\":100,\"writeFlash\":100})",
                       "[BOOTSEL] system bank 1 MW-2.8", "[BOOTSEL] appsoft bank 1 MW-2.8",
                       "Tavrix.debug(EXAMPLE ipupgrade version MW-2.8)"});
  // Progress only rises between 5721 and 5722.
  const size_t events = text.find("Tavrix.debug(EXAMPLE ipupgrade events ");
  ASSERT_NE(events, std::string::npos);
  const std::string line = text.substr(events, text.find(')', events) - events);
  EXPECT_EQ(line.find("5723"), std::string::npos) << line;
  EXPECT_EQ(stop(SIGTERM), 0);

  // The banks the folder boots, read from the NVRAM files by the independent reader.
  const std::string hash = std::string(BOX_PYTHON) +
                           " -c \"import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" ";
  const std::string systemHash = runText(hash + "'" + (dir_ / "system.part").string() + "'");
  const std::string appsoftHash = runText(hash + "'" + (dir_ / "appsoft.part").string() + "'");
  const std::string banks = runText(std::string(BOX_PYTHON) + " " + BOX_NVRAM_BANKS_TOOL + " '" +
                                    (dir_ / "FS-ROOT").string() + "'");
  EXPECT_NE(banks.find("system bank 1 100000 " + systemHash), std::string::npos) << banks;
  EXPECT_NE(banks.find("appsoft bank 1 200000 " + appsoftHash), std::string::npos) << banks;
  EXPECT_NE(banks.find("version MW-2.8\n"), std::string::npos) << banks;
}

}  // namespace
}  // namespace box_run

// The DVB user database in the running box: a settings page's sound level reaches the user
// database through the volume module, which writes it into "dvb_offchannel" more than 3 s
// after the change once its start wait is over, and at the next start the database gives that
// level back to the volume module before the page reads it, whatever the settings store held
// meanwhile.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {

namespace {

fs::path toolsDir() { return fs::path(BOX_STORAGE_TOOL).parent_path().parent_path(); }

// The box's "dvb_offchannel" under FS-ROOT, or an empty path while there is none.
fs::path offChannelFile(const fs::path &root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "dvb_offchannel") return it->path();
  return {};
}

}  // namespace

TEST_F(BoxRun, TheUserDatabaseKeepsThePagesVolumeAcrossARestart) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  ASSERT_TRUE(packUiImage(root / "xbrowser.dat",
                          {{"sound.htm", "<html><body><script>Tavrix.debug('READ ' + media.sound.value);"
                                         "if (media.sound.value != 20) { media.sound.value = 20;"
                                         " Tavrix.debug('SET ' + media.sound.value); }</script></body></html>"}}));
  const std::string password = "Qv7Kx3";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://sound.htm\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\ndebug-dvbcore-level = 7\n"
                                        "user-start-wait-ms = 1000\n"
                                        "dvb-admin-password = " << password << "\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SET 20)", 120s)) << log();
  // The user database writes the level with the off-channels more than 3 s after the change,
  // once its start wait (1 s here, 15 s without the setting) is over.
  nlohmann::json file;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const fs::path path = offChannelFile(root);
    if (!path.empty()) {
      file = nlohmann::json::parse(runTool(std::string(BOX_PYTHON) + " '" + (toolsDir() / "dvbfiles" / "dvb_offchannel.py").string() +
                                           "' '" + path.string() + "'"));
      if (file.value("volume", -1) == 20) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(file.value("volume", -1), 20) << file.dump() << log();
  EXPECT_EQ(file["users"].size(), 1u);
  EXPECT_EQ(stop(SIGTERM), 0);

  // The settings store's volume changed while the box is off.
  const fs::path store = root / "c" / "ffs" / "base" / "storage.dat";
  ASSERT_TRUE(fs::exists(store));
  const std::string storageTool = std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL;
  nlohmann::json records = nlohmann::json::parse(runTool(storageTool + " read '" + store.string() + "'"));
  bool changed = false;
  for (auto &r : records["records"])
    if (r[0] == "Volume") {
      r[2] = 7;
      changed = true;
    }
  ASSERT_TRUE(changed) << records.dump();
  std::ofstream(dir_ / "values.json") << records.dump();
  runTool(storageTool + " write '" + store.string() + "' '" + (dir_ / "values.json").string() + "'");

  fs::remove(dir_ / "debug.log");
  launch(server.name());
  ASSERT_TRUE(waitForLog("Tavrix.debug(READ ", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(READ 20)", 10s)) << "the saved volume comes back, not the store's 7\n" << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(log().find(password), std::string::npos) << "the administrator's password is never logged";
}

}  // namespace box_run

namespace box_run {

// A page's sound mode goes through the current user's record of the real user database: the
// administrator's, on no playing channel, so the box-wide mode is stored and read back.
TEST_F(BoxRun, ThePagesSoundModeReadsTheCurrentUsersRecordFromTheDatabase) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  ASSERT_TRUE(packUiImage(root / "xbrowser.dat",
                          {{"mode.htm", "<html><body><script>media.sound.mode = 'left';"
                                        "Tavrix.debug('MODE ' + media.sound.mode);</script></body></html>"}}));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://mode.htm\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\ndebug-dvbcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MODE left)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  for (const char *entry : {"dvbcore_userManagerGetProperty", "dvbcore_fillUserRecord", "dvbcore_storeUserRecord"})
    EXPECT_EQ(log().find(std::string("[DVB][GLUE] ") + entry + " absent"), std::string::npos) << entry << "\n" << log();
}

}  // namespace box_run

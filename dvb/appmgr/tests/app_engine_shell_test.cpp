// The engine as the DVB core's module 100: made and deleted by the shell through the entries
// AppMgrEngine_install fills, found by AppMgrEngine_getHandle, reached by the SI engine's
// command entry, and asked by a page-like thread while the loop sweeps and installs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app_psisi.h"
#include "app_shell_engine_support.h"
#include "dvbc_guards.h"
#include "dvbsi_parts.h"

namespace appenginetest {
namespace {

class EngineShellTest : public ShellEngineTest {};

TEST_F(EngineShellTest, TheShellMakesTheEngineAsModule100) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  AppMgrEngine *engine = AppMgrEngine_getHandle();
  ASSERT_NE(engine, nullptr);
  EXPECT_STREQ(AppMgrEngine_getBootHttpUrl(engine), "http://127.0.0.1:8000/");
  EXPECT_EQ(static_cast<DvbShellModule *>(DVBSI_getHandle(100))->proc, &AppMgrEngine_procEvent);
  ASSERT_NE(dvbsi_parts()->appMgrIoctrl, nullptr);
  int32_t count = 0;
  dvbsi_parts()->appMgrIoctrl(12, reinterpret_cast<uintptr_t>(&count));
  EXPECT_EQ(count, 1) << "the built-in ui item";
  // The start-up manager starts the engine on the loop, under the dvbcore lock.
  dvbcore::CoreGuard guard;
  EXPECT_EQ(AppMgrEngine_start(1), 1);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_DONE);
}

TEST_F(EngineShellTest, APageThreadAndTheLoopTogether) {
  Record::trusted = {"http://127.0.0.1:9000/"};
  ASSERT_EQ(DVBSI_initialize(), 1);
  AppMgrEngine *engine = AppMgrEngine_getHandle();
  ASSERT_NE(engine, nullptr);
  AppDownloadManager *dm = engine->pDownloadManager;
  std::atomic<bool> stop{false};
  std::thread page([&] {
    char text[256] = {};
    for (int round = 0; round < 300 && !stop.load(); ++round) {
      for (int op = 11; op <= 19; ++op) {
        uintptr_t slot = 0;
        AppMgrEngine_ioctrl(engine, op, op == 15 ? reinterpret_cast<uintptr_t>(text) : reinterpret_cast<uintptr_t>(&slot));
      }
      AppDownloadCommand c{0, nullptr, "http://127.0.0.1:9000/p.dapx"};
      AppMgrEngine_ioctrl(engine, 1, reinterpret_cast<uintptr_t>(&c));
    }
  });
  for (int round = 0; round < 300; ++round) {
    dvbcore_lock();
    for (uint16_t i = 0; i < dm->numDownloads; ++i) {
      AppDownload *d = dm->listDownloads[i];
      d->dstatus = STATUS_DSUCCESS;
      d->flags |= APP_DOWNLOAD_BOTH << APP_DOWNLOAD_SECTIONS_SHIFT;
    }
    AppDownloadManager_check(dm, 1);
    dvbcore_unlock();
  }
  stop = true;
  page.join();
  SUCCEED();
}


// A first carousel start whose boot channel the NIT does not know searches for it, hidden; a
// successful search that still finds no carousel service leaves the boot to the next slot.
TEST_F(EngineShellTest, AnUnknownBootChannelIsSearchedForHidden) {
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 37, 1), 0);
  const intptr_t channel[] = {0x2590000, 0x68750, 3, 0x65};  // items 39 to 42
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Configure_setValue(Configure_getApi(), 39 + i, channel[i]), 0);
  Configure_getData()->system->startMode = 2;
  ASSERT_EQ(DVBSI_initialize(), 1);
  AppMgrEngine *engine = AppMgrEngine_getHandle();
  ASSERT_NE(engine, nullptr);
  dvbcore::CoreGuard guard;
  EXPECT_EQ(AppMgrEngine_boot(engine), 1);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_SEARCHING);
  const auto searches = dvbtest::Recorder::named("DvbSiManager_startSearch");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].args[1], 2u) << "mode";
  EXPECT_EQ(searches[0].args[2], 0x2590000u);
  EXPECT_EQ(searches[0].args[3], 0x68750u);
  EXPECT_EQ(searches[0].args[4], 3u);
  EXPECT_EQ(searches[0].args[6], 1u) << "hidden";
  EXPECT_TRUE(dvbtest::Recorder::named("judgeTune").empty());
  AppMgrEngine_ioctrl(engine, 28, 1);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_OC);
  EXPECT_TRUE(logged("can not found the valid oc service"));
}

TEST_F(EngineShellTest, TheUrlHistoryFollowsThePagesTheEngineIsTold) {
  EXPECT_EQ(AppMgrEngine_setHistoryUrl("index.htm"), 0) << "no engine yet";
  ASSERT_EQ(DVBSI_initialize(), 1);
  AppMgrEngine *engine = AppMgrEngine_getHandle();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->history, nullptr);
  EXPECT_EQ(engine->history->registry, engine->pRegisterManager);
  EXPECT_EQ(AppMgrEngine_setHistoryUrl(nullptr), 0);
  EXPECT_EQ(AppMgrEngine_setHistoryUrl(std::string(256, 'a').c_str()), 0);
  EXPECT_EQ(AppMgrEngine_setHistoryUrl("index.htm"), 1);
  EXPECT_STREQ(engine->history->scheme, "ui://");
}

}  // namespace
}  // namespace appenginetest

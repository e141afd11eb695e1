// The engine's event procedure and command entry over the real registry and download manager:
// the tick with work control off, keys, the timer query, the update monitor's choices and its
// pacing, the NVRAM applications re-installed at the first tick, and the commands with their
// refusals (untrusted download addresses, unknown sources, the carousel file-change match).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app_eit_cache.h"
#include "app_engine_support.h"
#include "app_nvram_support.h"

namespace appenginetest {
namespace {

class EngineCommandTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    httpBoot("http://127.0.0.1:8000/boot/");
    create();
  }
  int command(int op, uintptr_t a) { return AppMgrEngine_ioctrl(engine, op, a); }
  int32_t downloadBy(int op, const char *base, const char *path) {
    AppDownloadCommand c{99, base, path};
    command(op, reinterpret_cast<uintptr_t>(&c));
    return c.id;
  }
  void setBootStatusTo(int s) { AppMgrEngine_setBootStatus(engine, s); }
  static int updateState(const AppRegItem *x) {
    return int((x->flags & APP_FLAG_UPDATE_STATE_MASK) >> APP_FLAG_UPDATE_STATE_SHIFT);
  }
};

TEST_F(EngineCommandTest, TheProcedureWithWorkControlOffOnlyReinstallsAndLogs) {
  command(24, 0);
  AppRegItem *x = item(40, "m.dapx");
  x->monitorType = 10;
  rm->flags |= APP_REGMGR_COMPLETE;
  AppMgrEngine_setStartupFinished(engine, 1);
  engine->bootDeadline = sdk_time_getMs() - 1;
  tick();
  EXPECT_FALSE(engine->flags & APP_ENGINE_NVRAM_INSTALL);
  EXPECT_EQ(x->next_check_time, 0) << "no monitor pass";
  EXPECT_NE(engine->bootDeadline, 0) << "no time-out";
}

TEST_F(EngineCommandTest, KeysAndTimerQueries) {
  EXPECT_EQ(AppMgrEngine_procEvent(engine, 2, 0x1B, 0), 0);
  EXPECT_EQ(AppMgrEngine_procEvent(nullptr, 0, 0, 0), 0);
  EXPECT_TRUE(logged("me== NULL"));
  rm->flags &= ~APP_REGMGR_COMPLETE;
  int64_t earliest = 123456;
  AppMgrEngine_procEvent(engine, 1, 2, reinterpret_cast<uintptr_t>(&earliest));
  EXPECT_EQ(earliest, 123456) << "no times held";
  rm->flags |= APP_REGMGR_COMPLETE;
  rm->nextMonitorTime = 5000;
  dm->nextRequestTime = 7000;
  AppMgrEngine_procEvent(engine, 1, 2, reinterpret_cast<uintptr_t>(&earliest));
  EXPECT_EQ(earliest, 5000);
  AppMgrEngine_procEvent(engine, 1, 3, 1000);
  EXPECT_EQ(rm->nextMonitorTime, 4000);
  EXPECT_EQ(dm->nextRequestTime, 6000);
}

// The monitor's choices: which items it checks, and when it runs next.
TEST_F(EngineCommandTest, MonitorCases) {
  // A check time of 0 means "not set": the clock must be past 0, as on a box that has booted,
  // also when this test is the first of its process.
  sdk_testClock_advance(1000);
  AppRegItem *periodic = item(41, "p.dapx");
  periodic->monitorType = 10;
  periodic->monitorInterval = 30000;
  AppRegItem *whileCurrent = item(42, "c.dapx");
  whileCurrent->monitorType = 11;
  whileCurrent->monitorInterval = 30000;
  AppRegItem *carousel = item(43, "o.dapx", "dvb://1.2.3.4/");
  carousel->monitorType = 10;
  carousel->monitorInterval = 30000;
  for (AppRegItem *x : {periodic, whileCurrent, carousel}) x->flags |= APP_FLAG_INSTALLED;
  rm->flags |= APP_REGMGR_COMPLETE;
  const int64_t now = sdk_time_getMs();
  for (AppRegItem *x : {periodic, whileCurrent, carousel}) x->next_check_time = now;
  rm->nextMonitorTime = now;
  AppRegisterManager_monitorApp(rm);
  EXPECT_NE(AppDownloadManager_findByItem(dm, periodic), nullptr);
  EXPECT_EQ(AppDownloadManager_findByItem(dm, whileCurrent), nullptr) << "not the current application";
  EXPECT_EQ(AppDownloadManager_findByItem(dm, carousel), nullptr) << "its carousel did not change";
  EXPECT_EQ(whileCurrent->next_check_time, now);
  EXPECT_EQ(rm->nextMonitorTime, now + 30000);
  // The carousel changed (update state 1), the second item is now current.
  carousel->flags |= 1u << APP_FLAG_UPDATE_STATE_SHIFT;
  carousel->next_check_time = now;
  AppRegisterManager_setCurrentApp(rm, whileCurrent);
  AppRegisterManager_monitorApp(rm);
  EXPECT_NE(AppDownloadManager_findByItem(dm, carousel), nullptr);
  EXPECT_EQ(updateState(carousel), 0);
  EXPECT_NE(AppDownloadManager_findByItem(dm, whileCurrent), nullptr);
}

TEST_F(EngineCommandTest, MonitorPacing) {
  const int64_t now = sdk_time_getMs();
  AppRegisterManager_monitorApp(rm);
  EXPECT_EQ(rm->nextMonitorTime, now + 10000) << "no monitored item";
  rm->flags &= ~APP_REGMGR_STB_ENABLED;
  AppRegisterManager_monitorApp(rm);
  EXPECT_EQ(rm->nextMonitorTime, now + 2000);
}

// Every operation's answer where it writes one.
TEST_F(EngineCommandTest, Answers) {
  AppRegItem *x = item(44, "q.dapx");
  char version[8] = {};
  command(10, reinterpret_cast<uintptr_t>(version));
  EXPECT_STREQ(version, "1.0");
  int32_t n = -1;
  command(12, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 2);
  uintptr_t slot = 0;
  *reinterpret_cast<int32_t *>(&slot) = 0;
  command(13, reinterpret_cast<uintptr_t>(&slot));
  EXPECT_EQ(slot, reinterpret_cast<uintptr_t>(AppRegisterManager_getItem(rm, 0)));
  slot = 0;
  *reinterpret_cast<int32_t *>(&slot) = 7;
  command(13, reinterpret_cast<uintptr_t>(&slot));
  EXPECT_EQ(slot, 0u);
  slot = 0;
  *reinterpret_cast<int32_t *>(&slot) = x->id;
  command(18, reinterpret_cast<uintptr_t>(&slot));
  EXPECT_EQ(slot, reinterpret_cast<uintptr_t>(x));
  AppRegItem *current = reinterpret_cast<AppRegItem *>(1);
  command(14, reinterpret_cast<uintptr_t>(&current));
  EXPECT_EQ(current, nullptr);
  char page[256] = "x";
  command(15, reinterpret_cast<uintptr_t>(page));
  EXPECT_STREQ(page, "");
  n = -1;
  command(11, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 0);
  command(16, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 0);
  uint16_t ids[3] = {1, 2, 3};
  command(22, reinterpret_cast<uintptr_t>(ids));
  EXPECT_EQ(ids[0], 0xFFFF) << "an HTTP boot has no boot channel";
  n = -1;
  command(21, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 0);
  void *url = &n;
  command(23, reinterpret_cast<uintptr_t>(&url));
  EXPECT_EQ(url, nullptr);
  command(32, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 1);
  command(34, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 8 * 65536);
  command(36, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 0);
  // Operations that leave their argument, and null results.
  n = 77;
  command(27, reinterpret_cast<uintptr_t>(&n));
  command(33, reinterpret_cast<uintptr_t>(&n));
  command(999, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(n, 77);
  for (int op : {9, 10, 11, 12, 14, 16, 21, 32, 34, 35, 36}) EXPECT_EQ(command(op, 0), 0) << op;
  EXPECT_EQ(AppMgrEngine_ioctrl(nullptr, 12, reinterpret_cast<uintptr_t>(&n)), 0);
  EXPECT_TRUE(logged("me == NULL"));
}

TEST_F(EngineCommandTest, TheStartUpEndOnceAndThenOnlyZero) {
  int32_t answer = -1;
  command(9, reinterpret_cast<uintptr_t>(&answer));
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(AppMgrEngine_startupFinished(engine), 1);
  EXPECT_EQ(Record::finished, std::vector<int>{3});
  EXPECT_TRUE(dm->flags & APP_DLMGR_BOOT_PENDING);
  command(9, reinterpret_cast<uintptr_t>(&answer));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Record::finished.size(), 1u);
}

// Downloads by URL, with the code-download rule.
TEST_F(EngineCommandTest, DownloadsByUrl) {
  Record::trusted = {"http://127.0.0.1:9000/"};
  item(1, "main.dapx");
  struct Case {
    const char *name;
    const char *base;
    const char *path;
    bool queued;
  };
  const Case cases[] = {
      {"absolute on a trusted origin, base ignored", "http://other/x/", "http://127.0.0.1:9000/a/p.dapx", true},
      {"relative to an http base of a trusted origin", "http://127.0.0.1:9000/a/page.htm", "q.dapx", true},
      {"the boot address's origin", nullptr, "http://127.0.0.1:8000/elsewhere/r.dapx", true},
      {"carousel", nullptr, "dvb://1.2.3.4/s.dapx", true},
      {"untrusted loopback origin", nullptr, "http://127.0.0.1:9001/t.dapx", false},
      {"https of an untrusted origin", nullptr, "https://127.0.0.1:9443/t.dapx", false},
      {"a base of no known kind", "ftp://h/", "u.dapx", false},
      {"an app base naming no source location", "app://nowhere/x/", "v.dapx", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t before = dm->numDownloads;
    const int32_t id = downloadBy(1, c.base, c.path);
    EXPECT_EQ(id != -1, c.queued);
    EXPECT_EQ(dm->numDownloads, before + (c.queued ? 1 : 0));
  }
  std::string longPath(300, 'a');
  EXPECT_EQ(downloadBy(2, nullptr, longPath.c_str()), -1);
  EXPECT_TRUE(logged("strlen(dpath) >= 256"));
}

TEST_F(EngineCommandTest, InstallAndUninstallRefusals) {
  command(3, 555);
  EXPECT_TRUE(logged("PRELOAD ERROR: no found!"));
  AppRegItem *x = item(45, "z.dapx");
  AppDownload *d = download(dm, x, nullptr, APP_INSTALL_DOWNLOAD, 0);
  ASSERT_NE(d, nullptr);
  command(4, d->regid);
  EXPECT_TRUE(logged("INSTALL ERROR: no download!"));
  EXPECT_FALSE(x->flags & APP_FLAG_INSTALLED);
  command(5, 777);
  EXPECT_TRUE(logged("can not uninstall app:777"));
  EXPECT_EQ(AppRegisterManager_getCount(rm), 2);
  command(8, 0);  // no exit prompt showing
  EXPECT_EQ(command(8, 1), 0);
}

TEST_F(EngineCommandTest, WorkControlAndStreamSwitches) {
  sdktest::Capture::clear();
  command(24, 1);
  EXPECT_FALSE(logged("APPMANAGER_WORK_CONTROL")) << "already on";
  engine->flags |= APP_ENGINE_STARTED;
  setBootStatusTo(APP_BOOT_TUNING);
  command(26, 0x7FFFFFFF);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_TUNING) << "re-evaluation does not link again";
  command(26, 0);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_OC) << "the tune failed";
  setBootStatusTo(APP_BOOT_DONE);
  command(28, 1);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_DONE) << "no hidden search runs";
  setBootStatusTo(APP_BOOT_SEARCHING);
  command(28, 0);
  EXPECT_EQ(AppMgrEngine_bootStatus(engine), APP_BOOT_OC);
  EXPECT_TRUE(logged("DVB_MESSAGE_HIDE_SEARCH_FAILED"));
}

TEST_F(EngineCommandTest, ACarouselFileChangeMatchesALinkByItsLastComponent) {
  // With no stream tuned the ids read 0xFFFF; the group of those ids holds the carousel.
  AppRegItem *x = item(46, "Game.dapx", "dvb://ffff.ffff.1.a/");
  x->monitorType = 10;
  AppRegItem *other = item(47, "other.dapx", "dvb://ffff.ffff.1.a/");
  other->monitorType = 10;
  rm->flags |= APP_REGMGR_COMPLETE;
  command(30, reinterpret_cast<uintptr_t>("/ab0001a/apps/nothing.dapx"));
  EXPECT_EQ(updateState(x), 0);
  EXPECT_EQ(updateState(other), 0);
  command(30, reinterpret_cast<uintptr_t>("/ab0001a/apps/GAME.DAPX"));
  EXPECT_EQ(updateState(x), 1);
  EXPECT_EQ(x->next_check_time, sdk_time_getMs());
  EXPECT_EQ(updateState(other), 0);
}

TEST_F(EngineCommandTest, NvramApplicationsAreReinstalledAtTheFirstTick) {
  AppRegItem *kept = item(48, "k.dapx");
  AppText32_set(&kept->links[0]->savedapx, "k.dapx");
  kept->flags |= APP_FLAG_IN_NVRAM;
  AppRegItem *lost = item(49, "l.dapx");
  AppText32_set(&lost->links[0]->savedapx, "missing.dapx");
  lost->flags |= APP_FLAG_IN_NVRAM;
  ASSERT_NE(appnvramtest::storeFile("k.dapx", appnvramtest::pattern(300, 1)), nullptr);
  tick();
  EXPECT_TRUE(kept->flags & APP_FLAG_INSTALLED);
  EXPECT_TRUE(kept->flags & APP_FLAG_NVRAM_INSTALLED);
  EXPECT_FALSE(lost->flags & APP_FLAG_IN_NVRAM);
  EXPECT_FALSE(lost->flags & APP_FLAG_INSTALLED);
  EXPECT_TRUE(logged("check app failed :missing.dapx"));
  EXPECT_EQ(Record::unpackCalls, 1);
}

TEST_F(EngineCommandTest, TheCurrentServiceAndEitRequestsRunOnTheEnginesTicksAndTimerQueries) {
  rm->flags &= ~APP_REGMGR_COMPLETE;
  // The playing service reported to the engine makes the prompt manager due half a second later.
  const int64_t now = sdk_time_getMs();
  uint16_t ids[4] = {1, 2, 3, 0};
  EXPECT_EQ(AppMgrEngine_ioctrl(engine, 25, reinterpret_cast<uintptr_t>(ids)), 0);
  int64_t earliest = INT64_MAX;
  AppMgrEngine_procEvent(engine, 1, 2, reinterpret_cast<uintptr_t>(&earliest));
  EXPECT_EQ(earliest, now + 500);
  AppMgrEngine_procEvent(engine, 1, 3, 200);
  earliest = INT64_MAX;
  AppMgrEngine_procEvent(engine, 1, 2, reinterpret_cast<uintptr_t>(&earliest));
  EXPECT_EQ(earliest, now + 300);
  // Playing stops; nothing is asked of a prompt that was never received.
  EXPECT_EQ(AppMgrEngine_ioctrl(engine, 25, 0), 0);
  EXPECT_EQ(AppMgrEngine_getPromptIdCount(engine, 2, 3), 0);
  char text[8] = "x";
  EXPECT_EQ(AppMgrEngine_getPromptContent(engine, 2, 3, 1, 1, text, sizeof text), 0);

  // The EPG's request reaches the engine's cache and is taken up on the next tick.
  ASSERT_EQ(AppEitCache_installed(), engine->eitCache);
  ASSERT_GE(registerEitRequest(474000, 0, 1, 20270101), 0);
  EXPECT_EQ(engine->eitCache->pending, 1);
  earliest = INT64_MAX;
  AppMgrEngine_procEvent(engine, 1, 2, reinterpret_cast<uintptr_t>(&earliest));
  EXPECT_EQ(earliest, sdk_time_getMs()) << "a waiting EIT request makes the engine due at once";
  tick();
  EXPECT_EQ(engine->eitCache->pending, 0);
  EXPECT_NE(engine->eitCache->requests[0].state, APP_EIT_PENDING);
  destroy();
  EXPECT_EQ(AppEitCache_installed(), nullptr);
}

}  // namespace
}  // namespace appenginetest

// The module through its hooks and table, with its real threads and event loop: the table's
// slots, the event post before and after the start hook, the tick and the handler's other
// codes, and the end of both threads at exit.
#include "loader_module.h"
#include "loader_test_env.h"

#include "mc_event.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace loadertest;

// The names of this process's threads (the kernel keeps 15 characters of each).
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(in, name)) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}
int threadsNamed(const std::string &name) {
  int n = 0;
  for (const std::string &t : threadNames()) n += t == name;
  return n;
}

class LoaderModule : public LoaderEnv {
 protected:
  void SetUp() override {
    LoaderEnv::SetUp();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    Loader_exit();
    event_manager_finalize();
    LoaderEnv::TearDown();
  }
};

TEST_F(LoaderModule, ExitWithoutInitialiseTouchesNothing) {
  ASSERT_EQ(Loader_getSupport(), nullptr);
  EXPECT_EQ(Loader_exit(), 1);
  EXPECT_EQ(sdk_getModuleOps("loader"), nullptr);
}

TEST_F(LoaderModule, TableHasItsElevenSlotsInOrder) {
  ASSERT_EQ(Loader_initialize(), 1);
  const auto *api = static_cast<const LoaderApi *>(sdk_getModuleOps("loader"));
  ASSERT_EQ(api, Loader_getApi());
  static_assert(sizeof(LoaderApi) == 11 * sizeof(void *));
  void *const *slots = reinterpret_cast<void *const *>(api);
  for (int i = 0; i < 11; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(api->IpLoader_writeFlash, &IpLoader_writeFlash);
  EXPECT_EQ(api->IpLoader_checkUpgrade, &IpLoader_checkUpgrade);
  EXPECT_EQ(api->HttpUpgrd_HttpStart, &HttpUpgrd_HttpStart);
  // No application upgrade has run yet.
  EXPECT_STREQ(api->AppUpgradeMgr_getStatusJson(), "{\"download\":-1,\"CRCCheck\":-1,\"writeFlash\":-1}");
  // The LAN upgrade record exists: nothing set yet, a line queued for the tool.
  EXPECT_EQ(api->LocalUpgrd_AppRead("UserID"), nullptr);
  EXPECT_EQ(api->LocalUpgrd_AppWrite("UserID", "x"), 1);
  // Without the socket manager no listener is made.
  EXPECT_EQ(api->Multicast_IPLoaderNew(), -1);
  EXPECT_TRUE(logged("[Multicast_IPLoaderNew] create socket failed!\n"));
  EXPECT_TRUE(logged("[Multicast_IPLoaderNew] Error quit!\n"));
}

TEST_F(LoaderModule, EventsReachControlOnlyAfterStart) {
  registerControl();
  ASSERT_EQ(Loader_initialize(), 1);
  EXPECT_EQ(Loader_postEvent(LOADER_EVENT_GROUP, UVO_DVB_UPGRADE_NONE, 0), -1);
  EXPECT_TRUE(takePosted().empty());
  ASSERT_EQ(Loader_start(), 1);
  EXPECT_EQ(Loader_postEvent(257, 5724, 0), 1);
  const std::vector<Posted> p = takePosted();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].code, 0x8006);
  EXPECT_EQ(p[0].p1, 5724u);
  EXPECT_EQ(p[0].p2, 0u);
  EXPECT_TRUE(logged("[Loader] TavrixEventQueue_post 257 5724 0.\n"));
  EXPECT_STREQ(Loader_eventName(5724), "UVO_DVB_UPGRADE_NONE");
  EXPECT_STREQ(Loader_eventName(5986), "UVO_LOCAL_UPGRADE_RESTART");
  EXPECT_EQ(Loader_eventName(5727), nullptr);
  // After exit nothing is posted any more.
  ASSERT_EQ(Loader_exit(), 1);
  EXPECT_EQ(Loader_postEvent(257, 5724, 0), -1);
  EXPECT_TRUE(takePosted().empty());
}

TEST_F(LoaderModule, TimerTicksTheHandlerAndOtherCodesDoNothing) {
  ASSERT_EQ(Loader_initialize(), 1);
  LoaderSupport *support = Loader_getSupport();
  ASSERT_NE(support, nullptr);
  ASSERT_TRUE(waitUntil([&] { return support->ticks.load() >= 2; }));
  EXPECT_TRUE(logged("[HANDLE] brellian_loader_run handleid:"));
  // The handler on a record of its own: only the tick code counts.
  LoaderSupport own{};
  const auto arg = reinterpret_cast<uintptr_t>(&own);
  for (int code : {0x1002, 0x1000, 0x8006, 0})
    EXPECT_EQ(Loader_proc(arg, code, 1, 2), 0) << code;
  EXPECT_EQ(own.ticks.load(), 0u);
  EXPECT_EQ(Loader_proc(arg, LOADER_TICK_CODE, 0, 0), 0);
  EXPECT_EQ(own.ticks.load(), 1u);
  EXPECT_EQ(Loader_proc(0, LOADER_TICK_CODE, 0, 0), 0);  // a tick without a record still runs the parts
}

TEST_F(LoaderModule, ExitEndsBothThreadsAndUnregisters) {
  ASSERT_EQ(Loader_initialize(), 1);
  ASSERT_TRUE(waitUntil([] { return threadsNamed("brellian_loader") == 2; }))
      << "\"brellian_loader\" and \"brellian_loader_timer\" (cut to 15 characters)";
  ASSERT_EQ(Loader_exit(), 1);
  EXPECT_EQ(Loader_getSupport(), nullptr);
  EXPECT_EQ(sdk_getModuleOps("loader"), nullptr);
  EXPECT_EQ(threadsNamed("brellian_loader"), 0);
  // Exit right after initialise, before the loader thread has made its timer.
  ASSERT_EQ(Loader_initialize(), 1);
  ASSERT_EQ(Loader_exit(), 1);
  EXPECT_EQ(threadsNamed("brellian_loader"), 0);
}

}  // namespace

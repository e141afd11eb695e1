#include "sdk_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

int tableA[4], tableB[4];

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sdk_modBridge_initialize(), 1); }
  void TearDown() override { sdk_modBridge_finalize(); }
};

int hook(void *, int code, uintptr_t, uintptr_t) { return code; }

}  // namespace

static_assert(sizeof(SdkModule) == 5 * sizeof(void *), "five pointer-sized words");

TEST(RegistryLifecycle, RefusesWithoutARegistryAndRunsAgainAfterFinalize) {
  const SdkModule record{nullptr, nullptr, nullptr, nullptr, tableA};
  EXPECT_EQ(sdk_registerModule("control", &record), 0) << "no registry yet";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    EXPECT_EQ(sdk_modBridge_initialize(), 1);
    EXPECT_EQ(sdk_registerModule("control", &record), 1);
    EXPECT_EQ(sdk_getControlOps(), tableA);
    sdk_modBridge_finalize();
    EXPECT_EQ(sdk_getModuleOps("control"), nullptr);
    EXPECT_EQ(sdk_getControlOps(), nullptr) << "the cache goes with the registry";
  }
  sdk_modBridge_finalize();
}

TEST_F(Registry, FirstRegistrationWinsAndTheRecordIsCopied) {
  int instance = 0;
  SdkModule record{&instance, hook, nullptr, hook, tableA};
  ASSERT_EQ(sdk_registerModule("soundeffect", &record), 1);
  record.table = tableB;  // the registry holds its own copy
  EXPECT_EQ(sdk_registerModule("soundeffect", &record), 0);
  EXPECT_EQ(sdk_getModuleOps("soundeffect"), tableA);
  EXPECT_EQ(sdk_registerModule("SoundEffect", &record), 1) << "names are case-sensitive";
  EXPECT_EQ(sdk_getModuleOps("SoundEffect"), tableB);

  SdkModule *stored = sdk_findModule("soundeffect");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &record);
  EXPECT_EQ(stored->instance, &instance);
  EXPECT_EQ(stored->callback(stored->instance, 9, 0, 0), 9);
  EXPECT_EQ(sdk_getModuleRecord("soundeffect"), stored);
  stored->instance = nullptr;  // the stored copy is writable
  EXPECT_EQ(sdk_findModule("soundeffect")->instance, nullptr);
  EXPECT_EQ(sdk_registerModule(nullptr, &record), 0);
  EXPECT_EQ(sdk_registerModule("x", nullptr), 0);
}

TEST_F(Registry, QueryLeavesItsOutValueUntouchedOnAMiss) {
  const SdkModule record{nullptr, nullptr, nullptr, nullptr, tableA};
  ASSERT_EQ(sdk_registerModule("vod", &record), 1);
  void *out = &tableB;
  EXPECT_EQ(sdk_queryModule("VOD", &out), 0);
  EXPECT_EQ(out, &tableB);
  EXPECT_EQ(sdk_queryModule(nullptr, &out), 0);
  EXPECT_EQ(out, &tableB);
  EXPECT_EQ(sdk_queryModule("vod", &out), 1);
  EXPECT_EQ(out, tableA);
  EXPECT_EQ(sdk_queryModule("vod", nullptr), 1);
  EXPECT_EQ(sdk_getModuleOps("absent"), nullptr);
  EXPECT_EQ(sdk_findModule("absent"), nullptr);
}

TEST_F(Registry, UnregisterRemovesAndDropsCachedTables) {
  const SdkModule a{nullptr, nullptr, nullptr, nullptr, tableA};
  const SdkModule b{nullptr, nullptr, nullptr, nullptr, tableB};
  EXPECT_EQ(sdk_getNetdevOps(), nullptr) << "absent modules are not cached";
  ASSERT_EQ(sdk_registerModule("netdev", &a), 1);
  EXPECT_EQ(sdk_getNetdevOps(), tableA);
  EXPECT_EQ(sdk_unregisterModule("netdev"), 1);
  EXPECT_EQ(sdk_unregisterModule("netdev"), 0);
  EXPECT_EQ(sdk_getNetdevOps(), nullptr) << "no stale table after unregistering";
  ASSERT_EQ(sdk_registerModule("netdev", &b), 1) << "the name is free again";
  EXPECT_EQ(sdk_getNetdevOps(), tableB);
  for (auto getter : {sdk_getControlOps, sdk_getBrowserappOps, sdk_getDvbcoreOps}) EXPECT_EQ(getter(), nullptr);
  ASSERT_EQ(sdk_registerModule("dvbcore", &a), 1);
  ASSERT_EQ(sdk_registerModule("browserapp", &b), 1);
  EXPECT_EQ(sdk_getDvbcoreOps(), tableA);
  EXPECT_EQ(sdk_getBrowserappOps(), tableB);
}

TEST_F(Registry, EightThreadsRegisterTheSameNamesAndOneWinsEach) {
  constexpr int kThreads = 8, kNames = 200;
  static int tables[kThreads];
  std::atomic<int> wins[kNames] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wins] {
      const SdkModule record{nullptr, nullptr, nullptr, nullptr, &tables[t]};
      for (int n = 0; n < kNames; ++n) {
        const std::string name = "module-" + std::to_string(n);
        if (sdk_registerModule(name.c_str(), &record)) ++wins[n];
        void *out = nullptr;
        EXPECT_EQ(sdk_queryModule(name.c_str(), &out), 1);
        EXPECT_NE(out, nullptr);
        sdk_getControlOps();
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int n = 0; n < kNames; ++n) EXPECT_EQ(wins[n].load(), 1) << n;
}

// The boot-time task registry: which names create a task, and the start-up seam it fills.
#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include "dvb_startup_tasks.h"
#include "dvbc_neighbours.h"
#include "dvbcore_test_env.h"

namespace {

std::vector<std::string> g_made;
void *g_si = nullptr;

template <int N>
int recordInit(void *si) {
  static const char *const kNames[] = {"NIT", "BAT", "TDT", "TOT", "EIT", "AD", "SHIFT", "LOADER"};
  g_made.push_back(kNames[N]);
  g_si = si;
  return -7;  // an initialiser's failure does not change the registry's answer
}

const char *const kCreating[] = {"NIT", "BAT", "TDT", "TOT", "EIT", "AD", "SHIFT", "LOADER"};
const DvbStartUpTaskInitFn kInits[] = {recordInit<0>, recordInit<1>, recordInit<2>, recordInit<3>,
                                       recordInit<4>, recordInit<5>, recordInit<6>, recordInit<7>};

class StartUpTasks : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    g_made.clear();
    g_si = nullptr;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(DvbStartUpTasks_setInit(kCreating[i], kInits[i]), 0);
  }
  void TearDown() override {
    for (const char *name : kCreating) DvbStartUpTasks_setInit(name, nullptr);
    DvbStartUpTasks_uninstall();
    DvbTest::TearDown();
  }
};

TEST_F(StartUpTasks, NamesAreMatchedWithoutCaseAndOnlyTheNineAreKnown) {
  struct Row {
    const char *name;
    int answer;
    std::vector<std::string> made;
  };
  const Row rows[] = {
      {"nit", 1, {"NIT"}},       {"Bat", 1, {"BAT"}},  {"TDT", 1, {"TDT"}},   {"tot", 1, {"TOT"}},
      {"EIT", 1, {"EIT"}},       {"ad", 1, {"AD"}},    {"Shift", 1, {"SHIFT"}}, {"loader", 1, {"LOADER"}},
      {"PDT", 1, {}},            {"pdt", 1, {}},       {"XYZ", 0, {}},        {"", 0, {}},
      {"NITX", 0, {}},           {"NI", 0, {}},        {nullptr, 0, {}},
  };
  int si = 0;
  for (const Row &row : rows) {
    g_made.clear();
    sdktest::Capture::clear();
    EXPECT_EQ(DvbStartUpTasks_initByName(row.name, &si), row.answer) << (row.name ? row.name : "(null)");
    EXPECT_EQ(g_made, row.made) << (row.name ? row.name : "(null)");
    if (!row.made.empty()) {
      EXPECT_EQ(g_si, &si);
    }
    const bool pdt = row.name && !strcasecmp(row.name, "PDT");
    EXPECT_EQ(countLogged("[RAZEVA][STARTUP][STARTUP MGR][DEFAULT] init PDT faild!!"), pdt ? 1 : 0)
        << (row.name ? row.name : "(null)");
  }
}

TEST_F(StartUpTasks, AKnownNameWithAnEmptySlotCreatesNothingAndPdtTakesNoInitialiser) {
  ASSERT_EQ(DvbStartUpTasks_setInit("bat", nullptr), 0);
  EXPECT_EQ(DvbStartUpTasks_initByName("BAT", nullptr), 1);
  EXPECT_TRUE(g_made.empty());
  EXPECT_EQ(DvbStartUpTasks_setInit("PDT", kInits[0]), -1);
  EXPECT_EQ(DvbStartUpTasks_setInit("XYZ", kInits[0]), -1);
  EXPECT_EQ(DvbStartUpTasks_setInit(nullptr, kInits[0]), -1);
  EXPECT_EQ(DvbStartUpTasks_initByName("PDT", nullptr), 1);
  EXPECT_TRUE(g_made.empty());
}

TEST_F(StartUpTasks, InstalledTheRegistryAnswersTheStartUpSeamAndUninstalledTheSeamIsAbsentAgain) {
  int si = 0;
  ASSERT_EQ(DvbStartUpTasks_install(), 0);
  EXPECT_EQ(DvbStartUpMgr_initTaskByName("NIT", &si), 1);
  EXPECT_EQ(DvbStartUpMgr_initTaskByName("XYZ", &si), 0);
  EXPECT_EQ(g_made, std::vector<std::string>{"NIT"});
  EXPECT_EQ(g_si, &si);
  EXPECT_EQ(countLogged("DvbStartUpMgr_initTaskByName absent"), 0);
  ASSERT_EQ(DvbStartUpTasks_uninstall(), 0);
  EXPECT_EQ(DvbStartUpMgr_initTaskByName("NIT", &si), 0);
  EXPECT_EQ(g_made.size(), 1u);
}

}  // namespace

// The CDCA glue's private-data filter table with the real kernel behind it and a recording
// stand-in for the DVB core's local demultiplexer ("dvbcore" slots 52/53).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ca_test_env.h"
#include "cdca_filter.h"
#include "cdca_host.h"
#include "dvbc_device.h"

namespace {

struct Armed {
  int id;
  uint16_t pid;
  std::vector<uint8_t> match, mask;
  uint8_t control;
};

std::mutex g_lock;
std::vector<Armed> g_armed;
std::vector<int> g_removed;
int g_nextId = 1;
int g_failAdds = 0;

int addDouble(const void *param) {
  const auto *p = static_cast<const DvbSectionFilterParam *>(param);
  std::lock_guard<std::mutex> l(g_lock);
  if (g_failAdds > 0) {
    --g_failAdds;
    return -1;
  }
  g_armed.push_back({g_nextId, p->pid, {p->match, p->match + 16}, {p->mask, p->mask + 16}, p->control});
  return g_nextId++;
}
int removeDouble(int id) {
  std::lock_guard<std::mutex> l(g_lock);
  g_removed.push_back(id);
  return 0;
}

void *g_dvbcoreTable[64] = {};

std::vector<uint8_t> pattern(std::initializer_list<uint8_t> bytes) { return bytes; }

class CdcaFilter : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    for (int s : {50, 52}) g_dvbcoreTable[s] = reinterpret_cast<void *>(addDouble);
    for (int s : {51, 53}) g_dvbcoreTable[s] = reinterpret_cast<void *>(removeDouble);
    SdkModule record{};
    record.table = g_dvbcoreTable;
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    std::lock_guard<std::mutex> l(g_lock);
    g_armed.clear();
    g_removed.clear();
    g_nextId = 1;  // filter ids count from 1 in every test, also when one process runs them all
    g_failAdds = 0;
  }
  void TearDown() override {
    CaEnv::TearDown();
    sdk_unregisterModule("dvbcore");
  }
  static bool set(uint8_t request, const std::vector<uint8_t> &f, const std::vector<uint8_t> &m, uint16_t pid) {
    return CDSTBCA_SetPrivateDataFilter(request, f.data(), m.data(), static_cast<uint8_t>(f.size()), pid, 5) == 1;
  }
  static CdcaFilterSlotView slot(int i) {
    CdcaFilterSlotView v{};
    EXPECT_EQ(CdcaFilter_slot(i, &v), 0);
    return v;
  }
  static std::vector<Armed> armed() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_armed;
  }
  static std::vector<int> removed() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_removed;
  }
  static int notify(int handle, std::vector<uint8_t> section) {
    section.resize(std::max<size_t>(section.size(), 8), 0);
    return CAManager_cdca_notify_data(reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), section.data(),
                                      static_cast<int>(section.size()));
  }
  static void cardIn() {
    constexpr uint8_t kGoodAtr[16] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
  }
};

TEST_F(CdcaFilter, EcmPatternsPassOneSectionPerArmingAndOnlyWithTheCardIn) {
  ASSERT_TRUE(set(1, pattern({0x80}), pattern({0xFF}), 0x100));
  ASSERT_EQ(armed().size(), 1u);
  const Armed a = armed()[0];
  EXPECT_EQ(a.pid, 0x100);
  EXPECT_EQ(a.match[0], 0x80);
  EXPECT_EQ(a.mask[0], 0xFE) << "both ECM table ids pass the demultiplexer";
  EXPECT_EQ(a.control, 7);
  const int handle = slot(0).handle;
  EXPECT_EQ(handle, 1);

  EXPECT_EQ(notify(handle, {0x80, 0x70, 0x10}), -1) << "card status 2 after start: dropped";
  cardIn();
  EXPECT_EQ(notify(handle, {0x81, 0x70, 0x10}), -1) << "the slot keeps the kernel's own table id";
  EXPECT_EQ(notify(handle, {0x80, 0x70, 0x10}), 0);
  EXPECT_EQ(slot(0).match[0], 0xFF);
  EXPECT_EQ(notify(handle, {0x80, 0x70, 0x10}), -1) << "one ECM until the kernel sets the filter again";
  EXPECT_EQ(notify(handle + 1, {0x80, 0x70, 0x10}), -1) << "another slot's handle";

  // The kernel asks for the other table id: the same filter, not re-armed.
  ASSERT_TRUE(set(1, pattern({0x81}), pattern({0xFF}), 0x100));
  EXPECT_EQ(armed().size(), 1u);
  EXPECT_EQ(notify(handle, {0x81, 0x70, 0x10}), 0);
  CAManager_cdca_sc_transfer_try(0, 0, 16, nullptr, 1);
  ASSERT_TRUE(set(1, pattern({0x80}), pattern({0xFF}), 0x100));
  EXPECT_EQ(notify(handle, {0x80, 0x70, 0x10}), -1) << "card out: dropped";
}

TEST_F(CdcaFilter, PatternsArePlacedInSectionPositionsAndChangesReArmTheSlot) {
  ASSERT_TRUE(set(2, pattern({0x82, 0x12, 0x34}), pattern({0xFF, 0xFF, 0xFF}), 0x200));
  ASSERT_EQ(armed().size(), 1u);
  std::vector<uint8_t> match(16, 0), mask(16, 0);
  match[0] = 0x82, match[3] = 0x12, match[4] = 0x34;
  mask[0] = mask[3] = mask[4] = 0xFF;
  EXPECT_EQ(armed()[0].match, match);
  EXPECT_EQ(armed()[0].mask, mask);
  EXPECT_EQ(notify(1, {0x82, 0x70, 0x10, 0x12, 0x34}), 0) << "section-length bytes are don't care";
  EXPECT_EQ(notify(1, {0x82, 0x70, 0x10, 0x12, 0x35}), -1);
  EXPECT_EQ(notify(1, {0x82, 0x70, 0x10, 0x12, 0x34}), 0) << "EMM slots stay open";

  // The same filter twice: one armed filter. Another pattern: the old one removed, a new one
  // armed in the same slot.
  ASSERT_TRUE(set(2, pattern({0x82, 0x12, 0x34}), pattern({0xFF, 0xFF, 0xFF}), 0x200));
  EXPECT_EQ(armed().size(), 1u);
  EXPECT_TRUE(removed().empty());
  ASSERT_TRUE(set(2, pattern({0x82, 0x12, 0x99}), pattern({0xFF, 0xFF, 0xFF}), 0x200));
  ASSERT_EQ(armed().size(), 2u);
  EXPECT_EQ(removed(), std::vector<int>{1});
  EXPECT_EQ(slot(0).filterIndex, 2);
  EXPECT_EQ(slot(1).used, 0);

  // Release clears the slot and removes its filter.
  CDSTBCA_ReleasePrivateDataFilter(2, 0x200);
  EXPECT_EQ(removed(), (std::vector<int>{1, 2}));
  EXPECT_EQ(slot(0).used, 0);
  EXPECT_EQ(slot(0).pid, 0x1FFF);
  EXPECT_EQ(slot(0).filterIndex, -1);
}

TEST_F(CdcaFilter, BadRequestsAFullTableAndArmingFailures) {
  const uint8_t one[1] = {0x80};
  EXPECT_EQ(CDSTBCA_SetPrivateDataFilter(1, nullptr, one, 1, 0x100, 1), 0);
  EXPECT_EQ(CDSTBCA_SetPrivateDataFilter(1, one, nullptr, 1, 0x100, 1), 0);
  EXPECT_TRUE(logged("[MODCA][BASEDEMUX][CDSTBCA_SetPrivateDataFilter]  me:"));
  const std::vector<uint8_t> long15(15, 0x82);
  EXPECT_FALSE(set(1, long15, long15, 0x100)) << "15 bytes would pass the 16 section positions";
  EXPECT_TRUE(armed().empty());

  for (uint16_t pid = 0x100; pid < 0x108; ++pid) ASSERT_TRUE(set(1, pattern({0x80}), pattern({0xFF}), pid));
  EXPECT_EQ(armed().size(), 8u);
  EXPECT_TRUE(set(1, pattern({0x80}), pattern({0xFF}), 0x108)) << "a ninth: true, nothing armed";
  EXPECT_EQ(armed().size(), 8u);

  // The ECM clear frees them all; a failed arming leaves the slot in use, the next set retries.
  EXPECT_EQ(CAManager_cdca_clear_ecmfilter(CAManager_getInstance()), 0);
  EXPECT_EQ(removed().size(), 8u);
  EXPECT_EQ(CAManager_cdca_clear_ecmfilter(nullptr), -1);
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_failAdds = 1;
  }
  ASSERT_TRUE(set(2, pattern({0x82}), pattern({0xFF}), 0x300));
  EXPECT_EQ(slot(0).used, 1);
  EXPECT_EQ(slot(0).filterIndex, -1);
  ASSERT_TRUE(set(2, pattern({0x82}), pattern({0xFF}), 0x300));
  EXPECT_GT(slot(0).filterIndex, 0);

  // EMM clear keeps the recorded EMM PID's slot.
  ASSERT_TRUE(set(2, pattern({0x83}), pattern({0xFF}), 0x301));
  CdcaFilter_setEmmPid(0x300);
  EXPECT_EQ(CAManager_cdca_clear_emmfilter(CAManager_getInstance()), 0);
  EXPECT_EQ(slot(0).pid, 0x300);
  EXPECT_EQ(slot(1).used, 0);
  CdcaFilter_setEmmPid(0x1FFF);
}

TEST_F(CdcaFilter, TheNitCompletesWithItsSectionsInAnyOrder) {
  ASSERT_TRUE(set(3, pattern({0x40}), pattern({0xFF}), 0x10));
  const auto nit = [](uint8_t number) { return std::vector<uint8_t>{0x40, 0xF0, 0x20, 0, 1, 0xC1, number, 2}; };
  EXPECT_EQ(CdcaFilter_nitCleanup(), 0);
  EXPECT_EQ(notify(1, nit(2)), 0);
  EXPECT_EQ(notify(1, nit(0)), 0);
  EXPECT_EQ(CdcaFilter_nitCleanup(), 0) << "section 1 missing";
  EXPECT_EQ(notify(1, nit(1)), 0);
  EXPECT_EQ(CdcaFilter_nitCleanup(), 1);
  EXPECT_EQ(removed(), std::vector<int>{1});
  EXPECT_EQ(slot(0).used, 1) << "the slot stays for the kernel's next request";
  EXPECT_EQ(slot(0).filterIndex, -1);
  ASSERT_TRUE(set(3, pattern({0x40}), pattern({0xFF}), 0x10));
  EXPECT_EQ(armed().size(), 2u);
}

}  // namespace

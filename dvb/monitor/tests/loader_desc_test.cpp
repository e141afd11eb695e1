// The upgrade announcements of the NIT and the BAT over the real loader record, with a
// recording double of the platform's verdict behind the monitors' SI seam.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvbcore_interface.h"
#include "descriptor_bytes.h"
#include "monitor_test_env.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

namespace montest {
namespace {

using dvbtest::ControlDouble;
using dvbtest::Recorder;
using dvbtest::sent;

Bytes linkage(uint8_t type, const Bytes &priv = {}, uint16_t onid = 0x8, uint16_t tsid = 0x601, uint16_t sid = 0x77) {
  return linkageOf(tsid, onid, sid, type, priv);
}

class LoaderDesc : public MonitorTest {
 protected:
  void configureBox() override {
    setOperator(op());
    Verdict::answer = 0;
    Verdict::asked.clear();
    if (withDouble_) DvbMonitor_setSiNeighbour(&Verdict::table);
    sdk_modBridge_initialize();
    ControlDouble::install();
    dvbcore_lookupInterfaces();  // the page events reach the recording control table
  }
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitor_setSiNeighbour(nullptr);
    sdk_unregisterModule("control");
  }
  virtual int op() { return 0; }
  DvbLoader *loader() { return static_cast<DvbLoader *>(si_->loader); }
  int32_t nit(const Bytes &loop, int32_t flag = 0) {
    DvbNitNetworkParser parse = DvbLoaderDesc_getNitParser(op());
    EXPECT_NE(parse, nullptr);
    if (parse) parse(nullptr, loop.data(), static_cast<int>(loop.size()), 0, &flag);
    return flag;
  }
  int32_t bat(const Bytes &data) {
    DvbLoaderBatParser parse = DvbLoaderDesc_getBatParser(op());
    EXPECT_NE(parse, nullptr);
    int32_t result = -7;
    if (parse) parse(&name_, data.data(), static_cast<int>(data.size()), &result);
    return result;
  }
  static int pageEvents(U event) {
    int n = 0;
    for (const auto &c : Recorder::named("control.post")) n += c.args.size() > 1 && c.args[1] == event;
    return n;
  }
  Bytes buffer() {
    return loader()->buffer ? Bytes(loader()->buffer, loader()->buffer + loader()->bufferLength) : Bytes{};
  }
  // The record as new: no announcement, verdict or delivery.
  void resetLoader() {
    DvbLoader *l = loader();
    const DvbLoaderBuffer none{l, 0};
    DvbLoader_setProperty(l, 1, reinterpret_cast<U>(&none));
    l->pendingKind = 0, l->decision = 0, l->paramSource = 0, l->flags = 0;
  }

  bool withDouble_ = true;
  char *name_ = nullptr;
};

template <int Op>
class For : public LoaderDesc {
 protected:
  int op() override { return Op; }
  void TearDown() override {
    DVBC_FREE(name_);
    LoaderDesc::TearDown();
  }
};

using Announce12 = For<12>;
TEST_F(Announce12, APendingUpgradeRefusesANewAnnouncement) {
  loader()->pendingKind = 4;
  loader()->decision = 1;
  const Bytes announcement = desc(0xA1, {1, 2, 3});
  EXPECT_EQ(nit(announcement, 9), 9);
  EXPECT_TRUE(Verdict::asked.empty());
  EXPECT_EQ(loader()->decision, 1u);
  EXPECT_TRUE(buffer().empty());
  EXPECT_TRUE(logged("[DVBCORE][LOADERSEARCH][DVB MONITOR][NIT] A1 upgrade is not finished!!! ...."));
}

// The NIT check's verdicts: what each records.
TEST_F(Announce12, TheNitCheckRecordsEachVerdict) {
  struct Case {
    int verdict;
    uint32_t decisionBefore;
    int32_t flag, pending;
    uint32_t decision;
    bool recorded;
    int forcedEvents;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, false, 0},   {1, 0, 3, 3, 1, true, 0}, {1, 3, 3, 3, 3, true, 0},  // forced kept
      {2, 1, 4, 4, 3, true, 1},    {3, 0, 5, 5, 1, true, 0}, {4, 0, 0, 0, 0, false, 0},
      {-1, 0, 0, 0, 0, false, 0},  {9, 0, 0, 0, 0, false, 0},
  };
  const Bytes announcement = desc(0x40, {'n'}) + desc(0xA1, {1, 2, 3});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verdict);
    resetLoader();
    loader()->decision = c.decisionBefore;
    Recorder::clear();
    Verdict::answer = c.verdict;
    EXPECT_EQ(nit(announcement), c.flag);
    EXPECT_EQ(loader()->pendingKind, c.pending);
    EXPECT_EQ(loader()->decision, c.decision);
    EXPECT_EQ(buffer(), c.recorded ? desc(0xA1, {1, 2, 3}) : Bytes{});
    EXPECT_EQ(loader()->paramSource, c.recorded ? 2 : 0);
    EXPECT_EQ(pageEvents(8380), c.forcedEvents);
  }
  EXPECT_TRUE(logged("[DVBCORE][LOADERSEARCH]DVB MONITOR[LOADER] data error"));
  EXPECT_TRUE(logged("[DVBCORE][LOADERSEARCH]ERR!!!"));
}

TEST_F(Announce12, AForcedVerdictIsNotifiedLaterByTheLoader) {
  Verdict::answer = 2;
  EXPECT_EQ(nit(desc(0xA1, {7})), 4);
  EXPECT_EQ(pageEvents(8380), 1);
  loader()->flags |= 1u << 0;  // a notification was asked for
  sent().clear();
  DvbLoader_proc(loader(), 0, 0, 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].code, 1079);
  EXPECT_EQ(sent()[0].param, 2u);
  EXPECT_EQ(loader()->pendingKind, 0);
}

class WithoutDouble : public For<12> {
 protected:
  void configureBox() override {
    withDouble_ = false;
    For<12>::configureBox();
  }
};
TEST_F(WithoutDouble, EveryAnnouncementIsBadDataWithNothingRecorded) {
  EXPECT_EQ(nit(desc(0xA1, {1})), 0);
  EXPECT_EQ(DvbLoaderDesc_checkUpgrade(si_, "x", desc(0xA1, {1}).data(), 3, nullptr), -1);
  EXPECT_EQ(loader()->pendingKind, 0);
  EXPECT_TRUE(buffer().empty());
  EXPECT_TRUE(logged("[DVB][GLUE] DvbSiManager_startLoaderUpgrade absent"));
}

// The BAT step of operators 18, 29 (linkage 0xA0) and 13, 44, 54 (linkage 0x82, also the
// automatic verdict).
class BatStep : public LoaderDesc, public testing::WithParamInterface<int> {
 protected:
  int op() override { return GetParam(); }
};
TEST_P(BatStep, Verdicts) {
  const bool automatic = GetParam() == 13 || GetParam() == 44 || GetParam() == 54;
  const Bytes announcement = linkage(automatic ? 0x82 : 0xA0, {5});
  const Bytes other = linkage(automatic ? 0xA0 : 0x82, {6});
  struct Case {
    int verdict;
    uint32_t decisionBefore;
    int32_t result, pending;
    uint32_t decision;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {1, 0, 3, 3, 1, true},
      {1, 3, 0, 0, 3, true},  // after a forced one: result and pending kind 0, the buffer kept
      {2, 1, 4, 4, 3, true},
      {4, 0, automatic ? 6 : 0, automatic ? 6 : 0, automatic ? 2u : 0u, automatic},
      {3, 0, 0, 0, 0, false},
      {0, 0, 0, 0, 0, false},
      {-1, 0, 0, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verdict);
    resetLoader();
    loader()->decision = c.decisionBefore;
    Verdict::answer = c.verdict;
    Verdict::asked.clear();
    EXPECT_EQ(bat(other + announcement), c.result);
    EXPECT_EQ(Verdict::asked, std::vector<Bytes>{announcement});
    EXPECT_EQ(loader()->pendingKind, c.pending);
    EXPECT_EQ(loader()->decision, c.decision);
    EXPECT_EQ(buffer(), c.recorded ? announcement : Bytes{});
    EXPECT_EQ(loader()->paramSource, c.recorded ? 2 : 0);
  }
  // A pending upgrade stops the walk.
  loader()->pendingKind = 3;
  Verdict::asked.clear();
  EXPECT_EQ(bat(announcement + announcement), 0);
  EXPECT_TRUE(Verdict::asked.empty());
  EXPECT_TRUE(logged("[DVBCORE][LOADERSEARCH][DVB MONITOR][BAT]  upgrade is not finished!!! ...."));
}
INSTANTIATE_TEST_SUITE_P(Operators, BatStep, testing::Values(18, 29, 13, 44, 54));

using Announce30 = For<30>;
TEST_F(Announce30, AnUnknownTagIsWalkedPast) {
  Verdict::answer = 1;
  EXPECT_EQ(nit(desc(0xC0, {1, 2, 3, 4}) + linkage(9)), 3);
  EXPECT_EQ(Verdict::asked, std::vector<Bytes>{linkage(9)});
}

using Announce26 = For<26>;
TEST_F(Announce26, TheFirstOfItsTwoEntriesWins) {
  EXPECT_EQ(nit(linkage(9) + desc(0xA1, {1})), 0);
  EXPECT_EQ(Verdict::asked, std::vector<Bytes>{desc(0xA1, {1})});
}

TEST(LoaderDescTables, TheLookups) {
  EXPECT_EQ(DvbLoaderDesc_getNitTsParser(44), &DvbLoaderDesc_parseDeliveries);
  EXPECT_EQ(DvbLoaderDesc_getNitParser(44), nullptr);
  EXPECT_NE(DvbLoaderDesc_getNitTsParser(9), &DvbLoaderDesc_parseDeliveries);
  EXPECT_EQ(DvbLoaderDesc_getBatParser(12), nullptr);
  EXPECT_EQ(DvbLoaderDesc_getBatParser(18), DvbLoaderDesc_getBatParser(29));
}

TEST_F(LoaderDesc, TheDeliveriesOfAStreamTheLaterOneKept) {
  auto cable = [](uint32_t f) {
    return desc(0x44, Bytes{static_cast<uint8_t>(f >> 24), static_cast<uint8_t>(f >> 16), static_cast<uint8_t>(f >> 8),
                            static_cast<uint8_t>(f), 0xFF, 0xF2, 3, 0x06, 0x87, 0x50, 0x05});
  };
  const Bytes loop = cable(0x3140000) + desc(0x44, {1, 2}) + cable(0x3220000);
  const uint16_t ids[2] = {8, 601};
  int32_t flag = 0;
  EXPECT_EQ(DvbLoaderDesc_parseDeliveries(nullptr, loop.data(), static_cast<int>(loop.size()), 0, &flag, ids), 1);
  ASSERT_EQ(loader()->deliveryCount, 1);
  EXPECT_EQ(loader()->deliveries[0]->frequency, 0x3220000u);
  EXPECT_EQ(loader()->deliveries[0]->symbolRate, 0x687500u);
  EXPECT_EQ(loader()->deliveries[0]->modulation, 3);
  EXPECT_EQ(DvbLoaderDesc_parseDeliveries(nullptr, loop.data(), static_cast<int>(loop.size()), 0, &flag, nullptr), 0);
}

std::string g_item47;
int item47(int item, char *buffer, int length) {
  if (item != 47 || length <= 0) return -1;
  std::snprintf(buffer, static_cast<size_t>(length), "%s", g_item47.c_str());
  return static_cast<int>(g_item47.size());
}

using Announce32 = For<32>;
TEST_F(Announce32, TheAnnouncedByteAgainstSystemItem47) {
  auto *saved = tavrix_porting_ops()->system_get_info;
  TAVRIX_PORTING_SET(system_get_info, item47);
  Verdict::answer = 1;
  const Bytes announcement = linkage(9, {0, 0, 0, 0, 42});
  for (const auto &[item, checked] : std::vector<std::pair<std::string, bool>>{{"42", true}, {"41", false}, {"", false}}) {
    SCOPED_TRACE(item);
    resetLoader();
    Verdict::asked.clear();
    Recorder::clear();
    g_item47 = item;
    EXPECT_EQ(nit(announcement), checked ? 3 : 0);
    EXPECT_EQ(Verdict::asked.size(), checked ? 1u : 0u);
    const auto posts = Recorder::named("control.post");
    EXPECT_EQ(pageEvents(8383), checked ? 0 : 1);
    if (!checked) { EXPECT_EQ(posts.back().args[2], 500u); }
  }
  EXPECT_EQ(nit(linkage(9, {0, 0})), 0);  // no private byte 4: skipped
  TAVRIX_PORTING_SET(system_get_info, saved);
}

using Announce35 = For<35>;
Bytes batSection(const Bytes &descriptors) {
  Bytes s = {0x4A, 0xF0, 0, 0x00, 0x01, 0xC1, 0, 0, static_cast<uint8_t>(0xF0 | (descriptors.size() >> 8)),
             static_cast<uint8_t>(descriptors.size())};
  s = s + descriptors + Bytes{0xF0, 0x00, 1, 2, 3, 4};
  s[2] = static_cast<uint8_t>(s.size() - 3);
  return s;
}
TEST_F(Announce35, LinkagesAcrossSections) {
  DvbMonitorBatState *block = nullptr;
  DvbMonitorMgr_getCurrentNetworkId(6, &block);
  ASSERT_NE(block, nullptr);
  Verdict::answer = 1;
  // A section with only a 0x80 linkage: bit 1, a check of the whole section.
  const Bytes first = batSection(linkage(0x80, {}, 0x8, 0x601, 0x70));
  EXPECT_EQ(bat(first), 3);
  EXPECT_EQ(block->flags & 6u, 2u);
  EXPECT_EQ(Verdict::asked, std::vector<Bytes>{first});
  EXPECT_EQ(loader()->upgradeIds[0], 0x8);
  EXPECT_EQ(loader()->upgradeIds[1], 0x601);
  EXPECT_EQ(loader()->paramSource, 1);
  EXPECT_EQ(loader()->pendingKind, 0);  // not written by this parser
  EXPECT_TRUE(buffer().empty());
  // A later 0x82 linkage: bit 2, its ids.
  const Bytes second = batSection(linkage(0x82, {}, 0x9, 0x602, 0x71));
  EXPECT_EQ(bat(second), 3);
  EXPECT_EQ(block->flags & 6u, 6u);
  EXPECT_EQ(loader()->upgradeIds[0], 0x9);
  // After bit 2 nothing is recorded, but every section is still checked.
  const Bytes third = batSection(linkage(0x82, {}, 0xA, 0x603, 0x72));
  bat(third);
  EXPECT_EQ(Verdict::asked.size(), 3u);
  EXPECT_EQ(loader()->upgradeIds[0], 0xFFFF);
  const Bytes plain = batSection(desc(0x40, {1}));
  bat(plain);
  EXPECT_EQ(Verdict::asked.size(), 4u);
  // A pending upgrade refuses.
  loader()->pendingKind = 3;
  EXPECT_EQ(bat(first), 0);
  EXPECT_EQ(Verdict::asked.size(), 4u);
}

using Announce2 = For<2>;
TEST_F(Announce2, ThePrivateIdsTopBit) {
  Verdict::answer = 1;
  const Bytes priv = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 1};
  EXPECT_EQ(nit(linkage(0x91, priv)), 3);
  int32_t bit = 0;
  DvbLoader_getProperty(loader(), 25, &bit);
  EXPECT_EQ(bit, 1);
  EXPECT_TRUE(logged("[LOADER]private_id = 80000001"));
  resetLoader();
  EXPECT_EQ(nit(linkage(0x92, {0, 0, 0})), 0);  // the private id past the descriptor: skipped
  EXPECT_EQ(Verdict::asked.size(), 1u);
}

using Announce15 = For<15>;
TEST_F(Announce15, BouquetNameAndLinkage) {
  Verdict::answer = 2;
  EXPECT_EQ(bat(desc(0x47, {'N', 'o', 'r', 'd'}) + linkage(0xA0)), 4);
  ASSERT_NE(name_, nullptr);
  EXPECT_STREQ(name_, "Nord");
  EXPECT_EQ(loader()->decision, 3u);
  EXPECT_EQ(loader()->pendingKind, 0);
  bat(desc(0x47, {}));
  EXPECT_STREQ(name_, "Nord");
  bat(desc(0x47, {'S', 'u', 'e', 'd'}));
  EXPECT_STREQ(name_, "Sued");
}

}  // namespace
}  // namespace montest

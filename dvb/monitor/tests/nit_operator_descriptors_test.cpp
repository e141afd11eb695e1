// The operators' private NIT descriptor parsers over the real monitor manager, NIT manager and
// VOD data manager, with a recording skin module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvb_loader.h"
#include "dvb_nit_monitor.h"
#include "dvb_vod.h"
#include "dvbcore_mem.h"
#include "descriptor_bytes.h"
#include "monitor_test_env.h"
#include "skin_double.h"

namespace montest {
namespace {

using dvbtest::sent;

// Builds descriptor loops byte by byte and runs them through the network and stream parsers looked
// up for an operator number, then reads back what the parsers left behind. Results show up as the
// change flag, as values kept by the monitor manager, NIT manager, VOD data manager or loader, as
// recorded skin calls and as log lines. The fixture installs the real NIT monitor and restarts it
// before a test body runs. Much of that state lasts from one parse to the next inside a test, so
// the order of calls and table rows matters.
Bytes linkage(uint16_t tsid, uint16_t onid, uint16_t sid, uint8_t type, const Bytes &priv = {}) {
  return linkageOf(tsid, onid, sid, type, priv);
}
// Big-endian, the byte order in which the descriptor bodies here carry their 32-bit fields.
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
// A cable delivery's layout: frequency, FEC outer 2, modulation, symbol rate with FEC inner 5.
Bytes cableBody(uint32_t frequency, uint8_t modulation, uint32_t symbolRate) {
  // The rate fills the upper 28 bits and the inner FEC the low four: 0x68750 becomes 0x00687505. A
  // rate above 28 bits would lose its top digits in the shift. The outer FEC 2 is the low half of
  // 0xF2.
  return be32(frequency) + Bytes{0xFF, 0xF2, modulation} + be32((symbolRate << 4) | 5);
}

// The test parameter is the operator number. Fixtures for a single operator override op() instead,
// so one set of helpers serves both TEST_P and TEST_F.
class SpecDesc : public MonitorTest, public testing::WithParamInterface<int> {
 protected:
  void configureBox() override {
    setOperator(op());
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    // Copied into the configuration here, so a derived fixture must change mainFrequency_ before
    // it calls this method.
    n->mainFrequency = mainFrequency_;
    n->defaultMonitorDelivery.nitActual = 1;
    n->defaultSearchDelivery.flags |= 1u << 8;
    parts_.vod = DvbSiPart{};  // the real VOD data manager
    DvbMonitorMgr_setCreator("NIT", NitMonitor_create);
    // The recordings are static and outlive a test; without clearing them, the checks for an empty
    // call list would see calls of an earlier one.
    SkinDouble::calls.clear();
    SkinDouble::props.clear();
    dvbcore_setSkinNeighbour(&SkinDouble::table);
  }
  void SetUp() override {
    MonitorTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so without this check the code
    // below would go on with a half-built box.
    if (HasFatalFailure()) return;
    DvbMonitorInterface *nit = DvbMonitorMgr_getInterface("NIT");
    ASSERT_NE(nit, nullptr);
    ASSERT_EQ(nit->restart(nit->getHandle(0), kHere, 0), 1);  // the private versions from the NIT manager
    ASSERT_NE(vod(), nullptr);
  }
  // The base tears down first, while the NIT creator and the skin table are still registered; both
  // are global and are then reset for the next test.
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("NIT", nullptr);
    dvbcore_setSkinNeighbour(nullptr);
  }
  virtual int op() { return GetParam(); }

  // The flag goes in with the caller's value and comes back as the parser left it, so a test can
  // tell "set", "cleared" and "untouched" apart. An operator without a parser fails the
  // expectation and gets its flag back unchanged instead of crashing on a null call.
  int32_t network(const Bytes &loop, int32_t flag = 0) {
    DvbNitNetworkParser parse = DvbNitSpecDesc_getNetworkParser(op());
    EXPECT_NE(parse, nullptr);
    if (parse) parse(nullptr, loop.data(), static_cast<int>(loop.size()), 0, &flag);
    return flag;
  }
  int32_t stream(const Bytes &loop, uint16_t onid = 8, uint16_t tsid = 601, int32_t flag = 0) {
    DvbNitTsParser parse = DvbNitSpecDesc_getTsParser(op());
    EXPECT_NE(parse, nullptr);
    // The original network id comes first here, while linkage() takes the transport stream id
    // first. The default 601 is decimal; tests that match on ids pass 0x601 or 0x602 themselves.
    const uint16_t ids[2] = {onid, tsid};
    if (parse) parse(nullptr, loop.data(), static_cast<int>(loop.size()), 0, &flag, ids);
    return flag;
  }
  static VodDataManager *vod() { return VodDataManager_getHandle(); }
  // Frequencies in list order, so one comparison checks the number of centres, their order and
  // their values.
  static std::vector<uint32_t> centres() {
    std::vector<uint32_t> out;
    for (int i = 0; i < vod()->center_count; ++i) out.push_back(vod()->center_list[i].frequency);
    return out;
  }
  // The kind decides how wide a value is written through the pointer: word() is for the 32-bit
  // kinds, byte() for the 8-bit ones. Both start from zero, which is what a kind that writes
  // nothing would give.
  static int32_t word(int kind) {
    int32_t v = 0;
    DvbMonitorMgr_getCurrentNetworkId(kind, &v);
    return v;
  }
  static uint8_t byte(int kind) {
    uint8_t v = 0;
    DvbMonitorMgr_getCurrentNetworkId(kind, &v);
    return v;
  }
  // Kind 5 hands out a pointer to the manager's live state, not a copy: the operator 32 test
  // writes linkage ids through it and the stream parser acts on them.
  static DvbMonitorNitState *state() {
    DvbMonitorNitState *s = nullptr;
    DvbMonitorMgr_getCurrentNetworkId(5, &s);
    return s;
  }

  uint32_t mainFrequency_ = kHere;
};

// Fixes the operator at compile time. Overriding op() also keeps GetParam() from being called,
// which fails outside a TEST_P.
template <int Op>
class For : public SpecDesc {
 protected:
  int op() override { return Op; }
};

using Operator12 = For<12>;
TEST_F(Operator12, PrivateVersionFirstStoredThenAChangeRaisesTheFlagInBothLoops) {
  // 0xFF stands for "no version yet", which is why the 5 in the first row is stored without
  // raising the flag.
  EXPECT_EQ(byte(9), 0xFF);
  struct Case {
    bool inStream;
    Bytes body;
    int32_t flag;
    uint8_t stored;
  };
  const Case cases[] = {
      {false, {5}, 0, 5},     // the first ever seen
      {false, {5}, 0, 5},     // the same
      {false, {6}, 1, 6},     // a change
      {true, {7}, 1, 7},      // in a stream's loop
      {true, {9, 9}, 0, 7},   // not one byte: ignored
      {false, {}, 0, 7},
  };
  // The rows build on each other: 6 counts as a change because 5 is stored. The flag starts at 0
  // for each row, so a 1 comes from that parse alone. The 0x40 descriptor in front shows that the
  // walk passes over other tags.
  for (const Case &c : cases) {
    const Bytes loop = desc(0x40, text("net")) + desc(0x85, c.body);
    EXPECT_EQ(c.inStream ? stream(loop) : network(loop), c.flag);
    EXPECT_EQ(byte(9), c.stored);
  }
}

class SoftwareVersion : public SpecDesc {};
TEST_P(SoftwareVersion, ManufacturerCodeAndSoftwareCode) {
  auto announce = [](uint8_t manufacturer, uint32_t software) {
    // Nine private bytes: the manufacturer, a 32-bit word and the 32-bit software code. The
    // expectations below act on manufacturer 100 under linkage type 0xA0.
    return linkage(1, 2, 3, 0xA0, Bytes{manufacturer} + be32(0xABCD) + be32(software));
  };
  struct Case {
    Bytes loop;
    int32_t flag, version;
  };
  // The second 7 raising no flag proves that the 8 of manufacturer 99 and the 9 under type 0xA1
  // were not stored in between. Then 8 differs from 7 and raises it.
  const Case cases[] = {
      {announce(100, 7), 0, 7},    // the first software code: stored, no flag
      {announce(99, 8), 0, 7},     // another manufacturer
      {linkage(1, 2, 3, 0xA1, Bytes{100} + be32(0) + be32(9)), 0, 7},
      {announce(100, 7), 0, 7},
      {announce(100, 8), 1, 8},
      {linkage(1, 2, 3, 0xA0, {100, 0, 0}), 0, 8},  // too short: skipped
  };
  for (const Case &c : cases) {
    EXPECT_EQ(network(c.loop), c.flag);
    EXPECT_EQ(word(7), c.version);
  }
}
INSTANTIATE_TEST_SUITE_P(Operators, SoftwareVersion, testing::Values(1, 31));

using Operator23 = For<23>;
TEST_F(Operator23, TheSkinVersionIsActedOnOncePerManager) {
  // A version length past the body: skipped, the next one still acted on.
  network(desc(0x87, Bytes{9} + text("ab")));
  // The first body claims nine version characters but holds two. Being skipped, it does not use up
  // the manager's single action.
  EXPECT_TRUE(SkinDouble::calls.empty());
  EXPECT_TRUE(logged("skin version length past the body"));
  network(desc(0x87, Bytes{3} + text("1.2http://skin/a")));
  // The first byte is the version's length: 3 takes "1.2" as property 4, and the rest of the body
  // becomes property 3.
  EXPECT_EQ(SkinDouble::calls, (std::vector<std::string>{"set 4 1.2", "set 3 http://skin/a"}));
  stream(desc(0x87, Bytes{3} + text("1.3http://skin/b")));
  network(desc(0x87, Bytes{3} + text("1.4")));
  // Neither a stream's loop nor a different version brings a second action from the same manager.
  EXPECT_EQ(SkinDouble::calls.size(), 2u);
  int n8355 = 0;
  for (const auto &s : sent()) n8355 += s.code == 8355;
  EXPECT_EQ(n8355, 1);
  // A new manager acts on the next one.
  DvbMonitorMgr_delete(mgr_);
  // The old manager is gone, so both the fixture's pointer and the SI manager's must be moved to
  // the new one before anything is parsed.
  mgr_ = DvbMonitorMgr_new(si_);
  si_->monitorManager = mgr_;
  stream(desc(0x87, Bytes{3} + text("1.5")));
  // With nothing after the version, property 3 is still set, to an empty text.
  EXPECT_EQ(SkinDouble::calls.back(), "set 3 ");
  EXPECT_EQ(SkinDouble::props[4], "1.5");
}

using Operator2 = For<2>;
TEST_F(Operator2, MigrationTargetOnNetworksOneAndTwo) {
  // Flag 1, modulation code 2 (mapped to 3), 474000 kHz, 6875 ksym/s.
  const Bytes migrate = desc(0x85, {0x82, 0x07, 0x3B, 0x90, 0x1A, 0xDB});
  struct Case {
    int32_t network;
    Bytes loop;
    std::vector<uint32_t> centres;
    uint32_t modulation;
  };
  // The top bit of the first byte is the flag and the low bits the modulation code: 0x82 is flag
  // 1, code 2. Network 2 takes flag 1 and network 1 takes flag 0. The bytes 07 3B 90 are 474000,
  // stored as the decimal digits 0x4740000 in units of 100 Hz.
  const Case cases[] = {
      {1, migrate, {}, 0},
      {2, migrate, {0x4740000}, 3},
      {2, desc(0x85, {0x05, 0x07, 0x3B, 0x90, 0x1A, 0xDB}), {}, 0},        // flag 0 on network 2
      {1, desc(0x85, {0x05, 0x07, 0x3B, 0x90, 0x1A, 0xDB}), {0x4740000}, 8},  // flag 0 on network 1, code 5
      {1, desc(0x85, {0x05, 0x07}), {}, 0},                                   // too short
  };
  for (const Case &c : cases) {
    // Centres are added to the list, so one left by an earlier row would spoil the next
    // comparison.
    vod()->center_count = 0;
    DvbMonitorMgr_setCurrentNetworkId(18, c.network);
    network(c.loop);
    EXPECT_EQ(centres(), c.centres);
    if (c.centres.empty()) continue;
    // 1A DB is 6875 ksym/s, kept as the digits 68750 in units of 100 symbols per second.
    EXPECT_EQ(vod()->center_list[0].symbol_rate, 0x68750u);
    EXPECT_EQ(vod()->center_list[0].modulation, c.modulation);
  }
}

// One 15-byte entry. The symbol rate sits in the upper 20 bits of its word, so 0x68750 is sent as
// 0x68750000; a longer rate would be cut off.
Bytes entrance(uint32_t frequency, uint8_t modulation, uint32_t symbolRate, uint16_t kind = 3) {
  return Bytes{static_cast<uint8_t>(kind >> 8), static_cast<uint8_t>(kind), 0, 0} + be32(frequency) +
         Bytes{0, 0, modulation} + be32(symbolRate << 12);
}

using Operator15 = For<15>;
TEST_F(Operator15, EntrancesNearTheMainFrequencyGoToTheVodCentres) {
  network(desc(0x96, entrance(0x3140000, 3, 0x68750) + entrance(0x3220000, 5, 0x69000, 4)) + desc(0x5F, be32(0x10)));
  // The second entry's kind 4 is logged as an error, yet its centre is still handed over.
  EXPECT_EQ(centres(), (std::vector<uint32_t>{0x3140000, 0x3220000}));
  EXPECT_EQ(vod()->center_list[1].symbol_rate, 0x69000u);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR]ERR!!!"));  // the second entry's kind
  EXPECT_TRUE(logged("[DESCR_PRIV_DATA_SPEC] no conditional-access module, skipped"));
  // The entrance list is working memory for one parse: once the centres are handed over it is
  // released and its count is back at zero.
  EXPECT_EQ(state()->entrances, nullptr);
  EXPECT_EQ(state()->entranceCount, 0);
}

TEST_F(Operator15, AnEntranceListThatCannotGrowIsFreedAndNothingHandedOver) {
  // The heap taken up, so the list's first growth fails.
  std::vector<void *> taken;
  // Takes blocks of 64 KB until none is left, then halves the size down to 8 bytes, so no useful
  // gap remains. This ends only because the heap behind DVBC_MALLOC is limited.
  for (size_t size = 1 << 16; size >= 8; size /= 2)
    while (void *p = DVBC_MALLOC(size)) taken.push_back(p);
  network(desc(0x96, entrance(0x3140000, 3, 0x68750)) + desc(0x40, text("after")));
  // Given back before the last parse, which needs the heap to show that the same loop works again
  // after the failure.
  for (void *p : taken) DVBC_FREE(p);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR]ERR!!!"));
  EXPECT_TRUE(centres().empty());
  EXPECT_EQ(state()->entrances, nullptr);
  EXPECT_EQ(state()->entranceCapacity, 0);
  network(desc(0x96, entrance(0x3140000, 3, 0x68750)));
  EXPECT_EQ(centres(), std::vector<uint32_t>{0x3140000});
}

class Operator15Elsewhere : public For<15> {
 protected:
  void configureBox() override {
    // Set before the base method runs, since that one copies it into the configuration.
    mainFrequency_ = kHere + 4097;
    For<15>::configureBox();
  }
};
TEST_F(Operator15Elsewhere, AnEntranceAwayFromTheMainFrequencyIsSkipped) {
  network(desc(0x96, entrance(0x3140000, 3, 0x68750)));
  EXPECT_TRUE(centres().empty());
  EXPECT_EQ(state()->entranceCapacity, 0);
}

using Operator30 = For<30>;
TEST_F(Operator30, UpdateTagTwoWayAndVodSystem) {
  const Bytes vodSystem = desc(0xBF, cableBody(0x3140000, 3, 0x68750));
  Bytes longText(132, 'a');
  longText[0] = 0x10;  // no address flag
  Bytes shortText = Bytes{0x10} + text("10.0.0.9") + Bytes{0x1F, 0x90};
  // The refused descriptor comes before the good ones to show that it does not end the walk. In
  // the body starting with 0x01 the address is four binary bytes.
  network(desc(0xC0, text("skip me")) + desc(0xBE, longText) + desc(0xBE, shortText) + vodSystem +
          desc(0xBE, Bytes{0x01, 192, 168, 1, 2, 0, 80}) + desc(0xBE, Bytes{0x10}));
  EXPECT_EQ(centres(), std::vector<uint32_t>{0x3140000});
  EXPECT_EQ(vod()->center_list[0].symbol_rate, 0x68750u);
  EXPECT_TRUE(logged("two-way address length"));
  EXPECT_TRUE(logged("CWMP_AUTH_SET_IP_ADDRESS out,address_char = 10.0.0.9"));
  EXPECT_TRUE(logged("CWMP_AUTH_SET_IP_ADDRESS out,address_char = 192.168.1.2"));
  // The update tag: the first version is stored, a later different one raises the flag.
  EXPECT_EQ(network(desc(0xB7, {4, 10})), 0);
  int32_t known = 0;
  DvbNitManager_getLocalProp(nit_, 25, &known);
  EXPECT_EQ(known & 0xFF, 10);
  EXPECT_EQ(network(desc(0xB7, {6, 10})), 0);
  EXPECT_EQ(network(desc(0xB7, {7, 11})), 1);
  EXPECT_EQ(state()->nitVersionValue, 7);
  EXPECT_EQ(byte(9), 11);
}

using Operator58 = For<58>;
TEST_F(Operator58, SpecialLinkageRegionCodeAndBarkers) {
  network(linkage(0x601, 0x8, 0x77, 0xA2) + desc(0x87, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23}));
  // Stored as network, stream, service, although the linkage descriptor carries the stream id
  // first.
  EXPECT_EQ(vod()->special_ids[0], 0x8);
  EXPECT_EQ(vod()->special_ids[1], 0x601);
  EXPECT_EQ(vod()->special_ids[2], 0x77);
  const char *region = nullptr;
  DvbNitManager_getLocalProp(nit_, 30, &region);
  EXPECT_STREQ(region, "0123456789abcde");  // 20 characters cut to 15
  const Bytes barkerA = desc(0xE7, cableBody(0x3000000, 3, 0x68750));
  const Bytes barkerB = desc(0xE7, cableBody(0x3080000, 3, 0x68750));
  // The ids match the special linkage stored by the network parse above, so that parse must come
  // first. Of the two barkers, the one behind the 0x5F descriptor leaves a centre.
  stream(barkerA + desc(0x5F, be32(1)) + barkerB, 0x8, 0x601);
  EXPECT_EQ(centres(), std::vector<uint32_t>{0x3080000});
  vod()->center_count = 0;
  // The 0x5F descriptor is in place this time, but stream 0x602 is not the linked one.
  stream(desc(0x5F, be32(1)) + barkerA, 0x8, 0x602);
  EXPECT_TRUE(centres().empty());
}

using Operator13 = For<13>;
TEST_F(Operator13, NetworkNameAndLoaderDeliveries) {
  network(desc(0xFD, text("Kabel Nord")));
  char name[256] = {};
  DvbNitManager_getProperty(nit_, 10, name);
  EXPECT_STREQ(name, "Kabel Nord");
  EXPECT_EQ(stream(desc(0x44, cableBody(0x3140000, 3, 0x68750)) + desc(0x44, cableBody(0x3220000, 5, 0x69000))), 0);
  auto *loader = static_cast<DvbLoader *>(si_->loader);
  // An ASSERT, because deliveries[0] is read next. Two delivery descriptors in one loop share a
  // single loader entry.
  ASSERT_EQ(loader->deliveryCount, 1);
  uint32_t frequency = 0, symbolRate = 0;
  uint8_t modulation = 0;
  DvbLoaderDelivery_getParams(loader->deliveries[0], &frequency, &symbolRate, &modulation);
  EXPECT_EQ(frequency, 0x3220000u);  // the second one's values remain
  EXPECT_EQ(symbolRate, 0x69000u);
  EXPECT_EQ(modulation, 5);
}

class Operator32 : public For<32> {};
TEST_F(Operator32, MigrationDeliveryOfTheLinkedStreamAndTheClearedFlag) {
  // The flag goes in as 1 and comes out 0: this network parser clears it.
  EXPECT_EQ(network(desc(0x40, text("n")), 1), 0);
  // Network id, then stream id, written by hand in place of a parsed linkage; the stream parser
  // compares its own ids with them.
  state()->linkageIds[0] = 0x8;
  state()->linkageIds[1] = 0x601;
  stream(desc(0x44, cableBody(0x3140000, 3, 0x68750)), 0x8, 0x602);
  uint32_t frequency = 0;
  DeliverySystem_getProperty(&state()->migration, DELIVERY_PROP_FREQUENCY, &frequency);
  EXPECT_EQ(frequency, 0u);
  stream(desc(0x44, cableBody(0x3140000, 3, 0x68750)), 0x8, 0x601);
  uint32_t type = 0, fecOuter = 0, fecInner = 0;
  DeliverySystem_getProperty(&state()->migration, DELIVERY_PROP_FREQUENCY, &frequency);
  DeliverySystem_getProperty(&state()->migration, DELIVERY_PROP_TYPE, &type);
  DeliverySystem_getProperty(&state()->migration, DELIVERY_PROP_FEC_OUTER, &fecOuter);
  DeliverySystem_getProperty(&state()->migration, DELIVERY_PROP_FEC_INNER, &fecInner);
  EXPECT_EQ(frequency, 0x3140000u);
  // The type is the descriptor's tag.
  EXPECT_EQ(type, 0x44u);
  EXPECT_EQ(fecOuter, 2u);
  EXPECT_EQ(fecInner, 5u);
}

class PlainWalk : public SpecDesc {};
TEST_P(PlainWalk, ChangesNothing) {
  // These tags and this linkage type mean something to other operators here. The flag enters as 5,
  // so leaving it alone can be told from both setting and clearing it.
  EXPECT_EQ(network(desc(0x85, {1}) + desc(0x87, {1, 2}) + linkage(1, 2, 3, 0xA2), 5), 5);
  EXPECT_EQ(vod()->special_ids[0], 0);
  EXPECT_TRUE(SkinDouble::calls.empty());
}
INSTANTIATE_TEST_SUITE_P(Operators, PlainWalk, testing::Values(9, 22, 44));

// A plain TEST, as the lookups need no box. An unknown operator gets null, and so does operator 2
// for streams, so stream() cannot be used with it.
TEST(SpecDescTables, TheLookups) {
  EXPECT_EQ(DvbNitSpecDesc_getNetworkParser(77), nullptr);
  EXPECT_EQ(DvbNitSpecDesc_getTsParser(2), nullptr);
  EXPECT_EQ(DvbNitSpecDesc_getTsParser(13), DvbNitSpecDesc_getTsParser(44));
  EXPECT_NE(DvbNitSpecDesc_getTsParser(30), DvbNitSpecDesc_getTsParser(44));
  EXPECT_EQ(DvbNitSpecDesc_getNetworkParser(9), DvbNitSpecDesc_getNetworkParser(22));
}

// A descriptor whose length passes the loop ends the walk there.
TEST_F(Operator12, ALengthPastTheLoopEndsTheWalk) {
  // The second descriptor claims 0x30 bytes while one is left. The 4 before it is still stored,
  // and the 9 is not.
  Bytes loop = desc(0x85, {4}) + Bytes{0x85, 0x30, 9};
  EXPECT_EQ(network(loop), 0);
  EXPECT_EQ(byte(9), 4);
  EXPECT_TRUE(logged("passes its loop"));
}

}  // namespace
}  // namespace montest

// The transport-stream handle: id matching, network triples (placeholders, the full list),
// ids fixed by the NIT, the frequency by delivery type, flags and local properties, the tables
// reached through the PAT, the services copied between TS, and the section CRC.
#include <gtest/gtest.h>

#include "dvb_sdt_property.h"
#include "dvb_sdt_test_env.h"

namespace {

using namespace dvbtest;

class DvbTs : public SdtTest {};

TEST_F(DvbTs, MatchingIdsAgainstEntryZeroAndTheTriples) {
  DvbTSManager *t = newTs(1, 2);
  struct Case {
    uint16_t onid, tsid;
    int expected;
  };
  const Case before[] = {{1, 2, 1}, {0xFFFF, 2, 1}, {1, 3, 0}, {2, 2, 0}, {0xFFFF, 3, 0}};
  for (const Case &c : before) EXPECT_EQ(DvbTSManager_matchIds(t, c.onid, c.tsid), c.expected) << c.onid << "/" << c.tsid;
  ASSERT_EQ(addNetworkId(t, 0x40, 1, 2), 1) << "the first triple lands in entry 0";
  ASSERT_EQ(addNetworkId(t, 0x41, 5, 6), 2);
  ASSERT_EQ(addNetworkId(t, 0x42, 7, 6), 3);
  const Case after[] = {{5, 6, 2}, {0xFFFF, 6, 2}, {7, 6, 3}, {1, 2, 1}, {9, 6, 0}};
  for (const Case &c : after) EXPECT_EQ(DvbTSManager_matchIds(t, c.onid, c.tsid), c.expected) << c.onid << "/" << c.tsid;
  EXPECT_EQ(DvbTSManager_findNetworkId(t, 0x42), 3);
  EXPECT_EQ(DvbTSManager_findNetworkId(t, 0x43), 0);
  EXPECT_EQ(DvbTSManager_matchIds(nullptr, 1, 2), 0);
}

TEST_F(DvbTs, NetworkTriples) {
  DvbTSManager *t = newTs(0x613E, 0xDDEF);
  EXPECT_EQ(addNetworkId(t, 0x40, 1, 2), 1);
  uint16_t onid = 0, tsid = 0;
  DvbTSManager_getIds(t, &onid, &tsid);
  EXPECT_EQ(onid, 1) << "the first triple sets the TS's own ids";
  EXPECT_EQ(tsid, 2);
  EXPECT_EQ(addNetworkId(t, 0x40, 1, 2), 1) << "the same triple again";
  EXPECT_EQ(t->numNetworkIds, 1);
  EXPECT_EQ(addNetworkId(t, 0x40, 1, 3), 2) << "another transport_stream_id under the same network is added";
  EXPECT_TRUE(logged("addNetworkId tsid:0x2, 0x3, 0xddef"));
  // A placeholder network_id entry is replaced, and the delivery copy rewritten.
  EXPECT_EQ(addNetworkId(t, 0x613E, 9, 9), 3);
  EXPECT_EQ(addNetworkId(t, 0x55, 4, 5), 3);
  EXPECT_EQ(t->network_id[2], 0x55);
  EXPECT_EQ(t->delivery.network_id, 0x55);
  EXPECT_EQ(t->delivery.original_network_id, 4);
  EXPECT_EQ(t->delivery.transport_stream_id, 5);
  EXPECT_EQ(DvbTSManager_getNetworkId(t), 0x55);
  for (uint16_t n = 0x60; t->numNetworkIds < DVB_TS_MAX_IDS; ++n) ASSERT_GT(addNetworkId(t, n, n, n), 0);
  EXPECT_EQ(addNetworkId(t, 0x99, 0x99, 0x99), -1) << "the 17th distinct triple";
  EXPECT_TRUE(logged("addNetworkId numNetworkIds:16/16"));
  EXPECT_EQ(addNetworkId(t, 0x40, 1, 2), 1) << "a held triple still answers";
  EXPECT_EQ(DvbTSManager_getNetworkId(nullptr), 0xFFFF);
}

TEST_F(DvbTs, IdsFixedByTheNitAndSetIds) {
  struct Case {
    uint16_t onid, tsid;
    int onCriterion, tsCriterion;
    uint16_t expectOnid, expectTsid;
  };
  const Case cases[] = {
      {0x10, 0xDDEF, 1, 1, 0x10, 0x77},   // a placeholder transport_stream_id is taken under criterion 1
      {0x10, 0x20, 1, 1, 0x10, 0x20},     // known ids stay
      {0x10, 0x20, 2, 3, 0x55, 0x77},     // the NIT decides both
      {0x613E, 0x20, 1, 1, 0x55, 0x20},   // a placeholder original_network_id
      {0, 0xFFFF, 1, 2, 0x55, 0x77},
  };
  for (const Case &c : cases) {
    DvbTSManager *t = newTs(c.onid, c.tsid);
    DvbTSManager_setONIdCriterion(t, c.onCriterion);
    DvbTSManager_setTSIdCriterion(t, c.tsCriterion);
    DvbTSManager_fixIds(t, 0x55, 0x77);
    uint16_t onid = 0, tsid = 0;
    DvbTSManager_getIds(t, &onid, &tsid);
    EXPECT_EQ(onid, c.expectOnid) << c.onid << "/" << c.tsid;
    EXPECT_EQ(tsid, c.expectTsid) << c.onid << "/" << c.tsid;
    EXPECT_EQ(DvbSdtManager_getTsId(DvbTSManager_getSdt(t)), c.expectTsid) << "the SDT follows";
    if (c.onid != c.expectOnid) { EXPECT_EQ(DvbSdtManager_getOnId(DvbTSManager_getSdt(t)), c.expectOnid); }
  }
  // setIds: 0xFFFF leaves an id alone; a manual TS hands the original_network_id to its PMTs.
  DvbTSManager_setIds(ts_, 0x11, 0xFFFF);
  DvbTSManager_setIds(ts_, 0xFFFF, 0x21);
  uint16_t ids[2] = {};
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 1, ids), 0);
  EXPECT_EQ(ids[0], 0x11);
  EXPECT_EQ(ids[1], 0x21);
  EXPECT_EQ(ts_->delivery.original_network_id, 0x11);
  EXPECT_TRUE(logged("[DvbTSManager] set ONID from 0x10 to 0x11"));
  Pats::calls.clear();
  DvbTSManager_setManual(ts_, 1);
  DvbTSManager_setIds(ts_, 0x12, 0xFFFF);
  EXPECT_EQ(Pats::calls, std::vector<std::string>{"pat.setOriginalNetworkId 18"});
}

TEST_F(DvbTs, FrequencyByDeliveryType) {
  struct Case {
    uint8_t type;
    uint32_t expected;
    bool logs;
  };
  const Case cases[] = {{DVB_DELIVERY_CABLE, 0x03300000, false},
                        {DVB_DELIVERY_SATELLITE, 0x03300000, false},
                        {DVB_DELIVERY_TERRESTRIAL, 0, true},
                        {0, 0, false}};
  for (const Case &c : cases) {
    sdktest::Capture::clear();
    DeliverySystem d{};
    d.type = c.type;
    d.frequency = 0x03300000;
    d.original_network_id = 0x999;  // the copy takes the TS's ids instead
    DvbTSManager_setDeliverySystem(ts_, &d);
    EXPECT_EQ(DvbTSManager_getFrequency(ts_), c.expected) << int{c.type};
    EXPECT_EQ(logged("unspported system type: 0x5a"), c.logs) << int{c.type};
    EXPECT_EQ(DvbTSManager_getDeliverySystem(ts_)->original_network_id, 0x10);
    uint32_t f = 0xABCD;
    ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 2, &f), 0);
    EXPECT_EQ(f, c.type == 0 ? 0xABCDu : c.expected) << "type 0 writes nothing";
  }
  EXPECT_EQ(DvbTSManager_getFrequency(nullptr), 0u);
  EXPECT_EQ(DvbTSManager_getDeliverySystem(nullptr), nullptr);
}

TEST_F(DvbTs, LocalPropertiesAndFlags) {
  // Flags: each setter answers what it stored; the getters 15..19 read the same bits.
  struct Flag {
    int index;
    int (*set)(DvbTSManager *, int);
    int (*get)(DvbTSManager *);
  };
  const Flag flags[] = {{15, DvbTSManager_setManual, DvbTSManager_isManual},
                        {16, DvbTSManager_setSearched, DvbTSManager_isSearched},
                        {17, DvbTSManager_setPatReceived, DvbTSManager_isPatReceived},
                        {18, DvbTSManager_setAbsent, DvbTSManager_isAbsent},
                        {19, DvbTSManager_setSkip, DvbTSManager_isSkip}};
  for (const Flag &f : flags) {
    int32_t v = -1;
    EXPECT_EQ(f.set(ts_, 7), 1);
    EXPECT_EQ(f.get(ts_), 1);
    ASSERT_EQ(DvbTSManager_getLocalProp(ts_, f.index, &v), 0);
    EXPECT_EQ(v, 1) << f.index;
    ASSERT_EQ(DvbTSManager_setLocalProp(ts_, f.index, 0), 0);
    EXPECT_EQ(f.get(ts_), 0) << f.index;
  }
  EXPECT_EQ(ts_->flags, 0u);
  EXPECT_EQ(DvbTSManager_isSearched(nullptr), 0);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH]ERR!!!"));

  // Criteria, the local byte, the PAT version and the handles.
  ASSERT_EQ(DvbTSManager_setLocalProp(ts_, 7, 2), 0);
  ASSERT_EQ(DvbTSManager_setLocalProp(ts_, 8, 3), 0);
  ASSERT_EQ(DvbTSManager_setLocalProp(ts_, 9, 1), 0);
  EXPECT_EQ(DvbTSManager_getONIdCriterion(ts_), 2);
  EXPECT_EQ(DvbTSManager_getTSIdCriterion(ts_), 3);
  EXPECT_EQ(DvbTSManager_getServiceIdCriterion(ts_), 1);
  ASSERT_EQ(DvbTSManager_setLocalProp(ts_, 22, 0x1AB), 0);
  uint8_t byte = 0;
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 22, &byte), 0);
  EXPECT_EQ(byte, 0xAB);
  DvbTSManager_setPatVersion(ts_, 5);
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 4, &byte), 0);
  EXPECT_EQ(byte, 5);
  void *p = nullptr;
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 3, &p), 0);
  EXPECT_EQ(p, &ts_->delivery);
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 5, &p), 0);
  EXPECT_EQ(p, pat());
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 6, &p), 0);
  EXPECT_EQ(p, sdt());
  const uint16_t ids[2] = {0x31, 0x32};
  ASSERT_EQ(DvbTSManager_setLocalProp(ts_, 1, reinterpret_cast<uintptr_t>(ids)), 0);
  EXPECT_EQ(ts_->original_network_id[0], 0x31);

  // Services through the SDT, by index.
  const Bytes s = sdtSection(0x42, 0x32, 0x31, 0, 0, 0, {{1, serviceDescriptor(1, text("P"), text("A"))}});
  ASSERT_GT(DvbSdtManager_parse(sdt(), s.data(), static_cast<int>(s.size())), 0);
  DvbSdtManager_obtainService(sdt(), 0x99, 0x98, 2, 0);
  DvbSdtManager_sortServices(sdt(), 0);
  int32_t n = 0;
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 10, &n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 12, &n), 0);
  EXPECT_EQ(n, 1);
  union {
    int32_t index;
    void *service;
  } slot{};
  slot.index = 0;
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 11, &slot), 0);
  EXPECT_EQ(slot.service, DvbSdtManager_getServiceByIndex(sdt(), 0));
  slot.service = nullptr;
  slot.index = 0;
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 13, &slot), 0);
  EXPECT_EQ(static_cast<SDTService *>(slot.service)->serviceId, 2);
  addPmt(1, 0x100);
  ASSERT_EQ(DvbTSManager_getLocalProp(ts_, 14, &n), 0);
  EXPECT_EQ(n, 1);

  // Refusals.
  EXPECT_EQ(DvbTSManager_getLocalProp(ts_, 1, nullptr), -1);
  EXPECT_TRUE(logged("NULL pointer supplied for getting 1!"));
  EXPECT_EQ(DvbTSManager_getLocalProp(ts_, 21, &n), -1);
  EXPECT_TRUE(logged("[DvbTSManager_getLocalProp] unhandled property index=21!"));
  EXPECT_EQ(DvbTSManager_setLocalProp(ts_, 2, 1), -1);
  EXPECT_TRUE(logged("[DvbTSManager_setLocalProp] unhandled property index=2!"));
  n = 77;
  EXPECT_EQ(DvbTSManager_getLocalProp(ts_, 20, &n), 0);
  EXPECT_EQ(n, 77) << "20 writes nothing";
}

TEST_F(DvbTs, WithoutAPatTheTablesAnswerNone) {
  links_.patCreate = nullptr;
  DvbTSManager *bare = newTs(1, 2);
  EXPECT_EQ(DvbTSManager_getPat(bare), nullptr);
  EXPECT_EQ(DvbTSManager_getSdt(bare), nullptr);
  EXPECT_EQ(DvbTSManager_getServiceCount(bare), 0);
  EXPECT_EQ(DvbTSManager_getServiceByIndex(bare, 0), nullptr);
  EXPECT_EQ(DvbTSManager_getPatVersion(bare), 0);
  EXPECT_EQ(DvbTSManager_proc(bare, 0, 0, 0), 0);
  void *p = tag("x");
  ASSERT_EQ(DvbTSManager_getLocalProp(bare, 6, &p), 0);
  EXPECT_EQ(p, nullptr);
  const size_t before = Pats::all.size();
  DvbTSManager *withPat = newTs(3, 4);
  EXPECT_EQ(Pats::all.size(), before) << "no PAT is made without the entry";
  EXPECT_EQ(DvbTSManager_getPat(withPat), nullptr);
}

TEST_F(DvbTs, CopyingAnotherTsServicesByOperator) {
  DvbTSManager *source = newTs(0x10, 0x30);
  const Bytes s = sdtSection(0x42, 0x30, 0x10, 0, 0, 0,
                             {{1, serviceDescriptor(1, text("P"), text("A"))}, {2, serviceDescriptor(1, text("P"), text("B"))}});
  DvbSdtManager *from = DvbTSManager_getSdt(source);
  ASSERT_GT(DvbSdtManager_parse(from, s.data(), static_cast<int>(s.size())), 0);
  SDTService *a = DvbSdtManager_getService(from, 0xFFFF, 0xFFFF, 1);
  a->channelNumber = 11;
  a->soundChannel = 2;
  a->audioLevel = -3;
  a->stateFlags |= SDT_SERVICE_HIDDEN;
  struct Case {
    int op;
    int copied;
    bool hidden, actual;
  };
  const Case cases[] = {{16, 0, false, false}, {1, 2, false, false}, {18, 2, true, false}, {30, 2, false, true}};
  for (const Case &c : cases) {
    setOperator(c.op);
    DvbTSManager *target = newTs(0x10, 0x31);
    EXPECT_EQ(DvbTSManager_copyOtherServices(target, source), 0);
    DvbSdtManager *to = DvbTSManager_getSdt(target);
    ASSERT_EQ(DvbSdtManager_getServiceCount(to, 1), c.copied) << c.op;
    if (!c.copied) continue;
    SDTService *copy = DvbSdtManager_getService(to, 0x10, 0x30, 1);
    if (!c.actual) {
      DvbSdtManager_sortServices(to, 0);
      copy = DvbSdtManager_getOtherServiceByIndex(to, 0)->serviceId == 1 ? DvbSdtManager_getOtherServiceByIndex(to, 0)
                                                                         : DvbSdtManager_getOtherServiceByIndex(to, 1);
    }
    ASSERT_NE(copy, nullptr) << c.op;
    EXPECT_EQ(copy->channelNumber, 11) << c.op;
    EXPECT_EQ(copy->audioLevel, -3) << c.op;
    EXPECT_EQ((copy->stateFlags & SDT_SERVICE_HIDDEN) != 0, c.hidden) << c.op;
  }
}

TEST_F(DvbTs, SectionCrcOverWholeSectionsIsZero) {
  const Bytes sections[] = {tsw::pat(0x20, 1, {{1, 0x100}, {2, 0x200}}),
                            sdtSection(0x42, 0x20, 0x10, 0, 0, 0, {{1, serviceDescriptor(1, text("P"), text("A"))}}),
                            tsw::nit(0x40, 0, "Net", {1, 2, 3})};
  for (const Bytes &s : sections) {
    EXPECT_EQ(DvbSection_crc32(s.data(), static_cast<int>(s.size())), 0u);
    EXPECT_EQ(dvb_crc32(s.data(), static_cast<int>(s.size())), 0u);
    Bytes broken = s;
    broken[4] ^= 1;
    EXPECT_NE(DvbSection_crc32(broken.data(), static_cast<int>(broken.size())), 0u);
  }
  // CRC-32/MPEG-2 of "123456789" is 0x0376E6E7.
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(DvbSection_crc32(check, 9), 0x0376E6E7u);
}

}  // namespace

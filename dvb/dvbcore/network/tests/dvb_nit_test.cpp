// The NIT manager with a real SI manager (its NIT entries are the real ones, the other parts
// doubles), real TS handles with their PAT, SDT and PMT managers, NIT sections made by the
// section writer and handed in through the real filter path.
#include "dvb_nit_test_env.h"

namespace dvbtest {
namespace {

// ---- Networks and transport streams ----

TEST_F(NitTest, TransportStreamLookupAndMerging) {
  setSearchMode(1);
  DvbTSManager *a = known(0x10, 0x20, 0x02590000);
  ASSERT_NE(a, nullptr);

  // Frequency 0 and original_network_id 0xFFFF: the first TS with the transport_stream_id,
  // its original_network_id written back.
  uint16_t onid = 0xFFFF, tsid = 0x20;
  EXPECT_EQ(DvbNitManager_findTS(nit_, &onid, &tsid, 0), a);
  EXPECT_EQ(onid, 0x10);

  // 0x1000 apart is the same delivery, 0x1001 apart is not.
  onid = tsid = 0;
  EXPECT_EQ(DvbNitManager_findTS(nit_, &onid, &tsid, 0x02590000 + 0x1000), a);
  EXPECT_EQ(tsid, 0x20);
  EXPECT_EQ(DvbNitManager_findTS(nit_, &onid, &tsid, 0x02590000 + 0x1001), nullptr);
  EXPECT_EQ(DvbNitManager_findTS(nit_, &onid, &tsid, 0x02590000 - 0x1000), a);

  // A manual TS with placeholder ids is found through its PAT's transport_stream_id.
  DeliverySystem d = cable(0x02670000);
  DvbTSManager *manual = addDelivery(nit_, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, &d, 1);
  ASSERT_NE(manual, nullptr);
  ASSERT_TRUE(DvbTSManager_isManual(manual));
  const DvbTableLinks *l = dvb_tableLinks();
  l->patSetTsId(DvbTSManager_getPat(manual), 0x77);
  onid = 0xFFFF;
  tsid = 0x77;
  EXPECT_EQ(DvbNitManager_findTS(nit_, &onid, &tsid, 0), manual);

  // In an automatic search a NIT entry on a known frequency under other ids becomes a further
  // id pair of that TS, not a second TS.
  DvbTSManager *entry = DvbTSManager_new(si_, nit_, 0x11, 0x21);
  DeliverySystem e = cable(0x02590000 + 0x10, 0x11, 0x21);
  DvbTSManager_setDeliverySystem(entry, &e);
  EXPECT_EQ(DvbNitManager_addStream(nit_, entry, 1, 0x99), -1);
  DvbTSManager_delete(entry);
  EXPECT_EQ(nit_->numStreams, 2);
  EXPECT_GT(DvbTSManager_matchIds(a, 0x11, 0x21), 0);
  onid = 0x11;
  tsid = 0x21;
  EXPECT_EQ(DvbNitManager_findTS(nit_, &onid, &tsid, 0), a);

  // During a manual search a NIT entry on the manual TS's frequency gives it its ids and is
  // itself not added.
  setSearchMode(2);
  entry = DvbTSManager_new(si_, nit_, 0x12, 0x22);
  e = cable(0x02670000, 0x12, 0x22);
  DvbTSManager_setDeliverySystem(entry, &e);
  EXPECT_EQ(DvbNitManager_addStream(nit_, entry, 1, 0x99), -1);
  DvbTSManager_delete(entry);
  uint16_t mOnid = 0, mTsid = 0;
  DvbTSManager_getIds(manual, &mOnid, &mTsid);
  EXPECT_EQ(mOnid, 0x12);
  EXPECT_EQ(mTsid, 0x22);
  EXPECT_FALSE(DvbTSManager_isManual(manual));
  EXPECT_EQ(nit_->numStreams, 2);

  // A TS without frequency cannot be added with the frequency check.
  entry = DvbTSManager_new(si_, nit_, 0x13, 0x23);
  EXPECT_EQ(DvbNitManager_addStream(nit_, entry, 1, 0x99), -3);
  DvbTSManager_delete(entry);

  // Kind 1 and 2 of the properties read the list; an index out of range answers 0.
  int32_t n = 0;
  DvbNitManager_getProperty(nit_, 1, &n);
  EXPECT_EQ(n, 2);
  union {
    int32_t index;
    void *ts;
  } io{};
  io.index = 2;
  DvbNitManager_getProperty(nit_, 2, &io);
  EXPECT_EQ(io.ts, nullptr);
}

TEST_F(NitTest, NetworksByIdAndName) {
  DvbNitNetwork *placeholder = DvbNitManager_obtainSecInfo(nit_, 0xFFFF, "TAVRIX");
  ASSERT_NE(placeholder, nullptr);
  // The first NIT adopts the placeholder.
  ASSERT_EQ(parse(nitSection(0x1234, 1, 0, 0, nameDesc("A"), {})), 0 + static_cast<int>(nitSection(0x1234, 1, 0, 0, nameDesc("A"), {}).size()));
  ASSERT_EQ(DvbNitManager_getNetworkCount(nit_), 1);
  EXPECT_EQ(DvbNitManager_getFirstNetworkId(nit_), 0x1234);
  EXPECT_STREQ(DvbNitManager_getFirstNetworkName(nit_), "A");
  // The same network_id under another name is another network.
  DvbNitManager_restartSections(nit_);
  parse(nitSection(0x1234, 1, 0, 0, nameDesc("B"), {}));
  ASSERT_EQ(DvbNitManager_getNetworkCount(nit_), 2);
  EXPECT_STREQ(nit_->networks[1].name, "B");
  // The same name in other letter case is the same network.
  EXPECT_EQ(DvbNitManager_obtainSecInfo(nit_, 0x1234, "a"), &nit_->networks[0]);

  // Kind 4 with section index 5 on a network of 2 sections gives 0; kinds 4 to 7 read the rest.
  DvbNitManager_resetControl(nit_, -1, nullptr);
  DvbNitManager_restartSections(nit_);
  const Bytes s0 = nitSection(0x2000, 3, 0, 1, nameDesc("N"), {});
  const Bytes s1 = nitSection(0x2000, 3, 1, 1, {}, {});
  parse(s0);
  parse(s1);
  struct Case {
    int kind;
    uint32_t in, want;
  } cases[] = {
      {4, 0x00005, 0},
      {4, 0x10000, 0},
      {4, 0x00001, static_cast<uint32_t>(s1[s1.size() - 4]) << 24 | s1[s1.size() - 3] << 16 | s1[s1.size() - 2] << 8 |
                       s1[s1.size() - 1]},
      {5, 0x00000, 3},
      {5, 0x00007, 0},
      {6, 0, 2},
      {6, 1, 0},
  };
  for (const Case &c : cases) {
    uint32_t io = c.in;
    DvbNitManager_getProperty(nit_, c.kind, &io);
    EXPECT_EQ(io, c.want) << "kind " << c.kind << " in 0x" << std::hex << c.in;
  }
  uint16_t id = 0;
  DvbNitManager_getProperty(nit_, 7, &id);
  EXPECT_EQ(id, 0x2000);
  EXPECT_EQ(DvbNitManager_getVersion(nit_), 3);
  DvbNetworkInfo info{};
  ASSERT_EQ(DvbNitManager_getNetworkInfo(nit_, 0, &info), 0);
  EXPECT_EQ(info.numSections, 2);
  EXPECT_EQ(info.flags, 1u);
  EXPECT_STREQ(info.name, "N");
}

TEST_F(NitTest, StatusDuringASearch) {
  setSearchMode(1);
  startFilter();
  EXPECT_EQ(DvbNitManager_getStatus(nit_), 0);
  sdk_testClock_advance(nit_->timeout + 10);
  tick();
  EXPECT_EQ(nit_->filter_status, 5);
  EXPECT_EQ(DvbNitManager_getStatus(nit_), 2);
  int32_t status = 0;
  DvbSiManager_getProperty(si_, 513, &status);
  EXPECT_EQ(status, 2);
}

// ---- Sections ----

TEST_F(NitTest, SectionsThroughTheFilter) {
  setSearchMode(1);
  startFilter();
  const Bytes network = concat({nameDesc("Net"), descriptor(0x5B, concat({text("eng"), {3}, text("Eng"), text("chi"),
                                                                           {3}, text("Chi")}))});
  const Bytes s0 = nitSection(0x3000, 2, 0, 2, network,
                              {{0x101, 0x3000, concat({cableDesc(0x02590000, 3),
                                                        descriptor(0x41, concat({u16b(1), {0x01}, u16b(2), {0x02}})),
                                                        descriptor(0xE2, concat({u16b(1), u16b(7)}))})}});
  const Bytes s1 = nitSection(0x3000, 2, 1, 2, {}, {{0x102, 0x3000, cableDesc(0x02670000, 5, 0x0069000)}});
  const Bytes s2 = nitSection(0x3000, 2, 2, 2, {}, {{0x103, 0x3000, satDesc(0x11720000, 3)}});
  ASSERT_TRUE(deliver(s0));
  // A repeat counts as useless; the NIT completes only when 0, 1 and 2 arrived in this filter.
  ASSERT_TRUE(deliver(s0));
  EXPECT_EQ(nit_->uselessCount, 1);
  ASSERT_TRUE(deliver(s1));
  EXPECT_EQ(nit_->filter_status, 6);
  ASSERT_TRUE(deliver(s2));
  EXPECT_EQ(nit_->filter_status, 7);
  EXPECT_EQ(sentCount(1058), 1);
  EXPECT_EQ(DvbNitManager_getStatus(nit_), 1);
  tick();
  EXPECT_EQ(nit_->filter_status, 5);
  EXPECT_EQ(FilterService::live.size(), 0u);

  // The satellite entry becomes a TS, but the delivery list of cable deliveries refuses it.
  EXPECT_EQ(frequencies(), (std::vector<uint32_t>{0x02590000, 0x02670000, 0x11720000}));
  ASSERT_EQ(nit_->deliveries.count, 2);
  const DeliverySystem &d1 = nit_->deliveries.items[1];
  EXPECT_EQ(d1.type, DVB_DELIVERY_CABLE);
  EXPECT_EQ(d1.modulation, 5);
  EXPECT_EQ(d1.symbol_rate, 0x0069000u);
  EXPECT_EQ(d1.transport_stream_id, 0x102);
  EXPECT_EQ(d1.network_id, 0x3000);
  EXPECT_STREQ(DvbNitManager_getFirstNetworkName(nit_), "Net");

  // Services of the service list with their type and LCN.
  DvbSdtManager *sdt = DvbTSManager_getSdt(nit_->listStreams[0]);
  SDTService *s = DvbSdtManager_getService(sdt, 0x3000, 0x101, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->serviceType, 0x01);
  EXPECT_EQ(s->channelNumber, 7);
  EXPECT_EQ(DvbNitManager_getServiceCount(nit_), 2);
}

TEST_F(NitTest, BadSectionsAreRefused) {
  setSearchMode(1);
  startFilter();
  Bytes zeroCrc = nitSection(0x3000, 1, 0, 0, nameDesc("X"), {});
  std::fill(zeroCrc.end() - 4, zeroCrc.end(), 0);
  Bytes above = nitSection(0x3000, 1, 3, 1, {}, {});
  Bytes cut = nitSection(0x3000, 1, 0, 0, nameDesc("X"), {});
  cut.resize(cut.size() - 3);
  // A TS loop length past the section and a descriptor past its loop: cut, nothing read beyond.
  Bytes longLoop = nitSection(0x3000, 1, 0, 0, {}, {{0x101, 0x3000, cableDesc(0x02590000, 3)}});
  longLoop[10 + 0] = 0xFF;  // transport_stream_loop_length 0xFFF
  longLoop[10 + 1] = 0xFF;
  struct Case {
    const char *what;
    Bytes section;
    int want;
  } cases[] = {
      {"other table_id", nitSection(0x3000, 1, 0, 0, {}, {}, 0x41), -2},
      {"CRC field of 0", zeroCrc, -3},
      {"section_number above last", above, -5},
      {"cut short", cut, -5},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parse(c.section), c.want) << c.what;
    EXPECT_EQ(nit_->sectionMapCount, 0) << c.what;
  }
  EXPECT_EQ(DvbNitManager_getNetworkCount(nit_), 0);
  EXPECT_EQ(parse(longLoop), static_cast<int>(longLoop.size()));
  EXPECT_EQ(nit_->numStreams, 1);

  // A section count that changes within a network drops the old arrays; a section_number
  // beyond the new count can never write past them.
  DvbNitManager_restartSections(nit_);
  parse(nitSection(0x3001, 1, 0, 7, {}, {}));
  ASSERT_EQ(nit_->networks[1].numSections, 8);
  DvbNitManager_restartSections(nit_);
  parse(nitSection(0x3001, 1, 1, 1, {}, {}));
  EXPECT_EQ(nit_->networks[1].numSections, 2);
  EXPECT_EQ(parse(nitSection(0x3001, 1, 5, 1, {}, {})), -5);

  // Section 200 of a 201-section NIT is recorded (out-of-line arrays).
  DvbNitManager_restartSections(nit_);
  const Bytes s200 = nitSection(0x3002, 4, 200, 200, {}, {});
  const uint8_t versionBefore = nit_->version;
  const int streamsBefore = nit_->numStreams;
  EXPECT_EQ(parse(s200), static_cast<int>(s200.size()));
  EXPECT_EQ(DvbNitNetwork_version(&nit_->networks[2], 200), 4);
  EXPECT_EQ(DvbNitNetwork_version(&nit_->networks[2], 199), 0);
  EXPECT_EQ(nit_->version, versionBefore);
  EXPECT_EQ(nit_->numStreams, streamsBefore);

  // A NIT of 256 sections keeps its count; a later count of 10 sets up arrays of its own.
  DvbNitManager_restartSections(nit_);
  parse(nitSection(0x3003, 1, 255, 255, {}, {}));
  EXPECT_EQ(nit_->networks[3].numSections, 256);
  EXPECT_EQ(DvbNitNetwork_version(&nit_->networks[3], 255), 1);
  DvbNitManager_restartSections(nit_);
  parse(nitSection(0x3003, 2, 9, 9, {}, {}));
  EXPECT_EQ(nit_->networks[3].numSections, 10);
  EXPECT_EQ(DvbNitNetwork_version(&nit_->networks[3], 9), 2);
}

TEST_F(NitTest, RepeatsEndTheFilterAndOperatorRules) {
  setSearchMode(1);
  startFilter();
  const Bytes s0 = nitSection(0x3000, 1, 0, 2, {}, {});
  for (int i = 0; i < 10; ++i) deliver(s0);  // the first and nine repeats
  EXPECT_EQ(nit_->uselessCount, 0);  // the tick ran at once and reset it
  EXPECT_EQ(nit_->filter_status, 5);
  EXPECT_EQ(nit_->failureCount, 2);

  // Operator 3 in a search with property 594 at 0 accepts only network 0x4080.
  setOperator(3);
  DvbNitManager_restartSections(nit_);
  EXPECT_EQ(parse(nitSection(0x4081, 1, 0, 0, {}, {})), -4);
  EXPECT_EQ(nit_->filter_status, 7);
  EXPECT_EQ(nit_->failureCount, 1);
  DvbNitManager_restartSections(nit_);
  const Bytes ok = nitSection(0x4080, 1, 0, 0, {}, {});
  EXPECT_EQ(parse(ok), static_cast<int>(ok.size()));
}

TEST_F(NitTest, DescriptorsPerOperator) {
  // Operator 3: a 0x83 entry 0x80 0x2A is channel 42 and 0xFE sets audio mode and level; other
  // operators ignore both. A service list never overwrites a type the SDT set.
  struct Case {
    int op;
    uint16_t channel;
    uint8_t sound;
    int32_t level;
  } cases[] = {{3, 42, 2, -2}, {16, 0xFFFF, 0xFF, 0}};
  for (const Case &c : cases) {
    setOperator(c.op);
    DvbTSManager *ts = DvbTSManager_new(si_, nit_, 0x3000, 0x101);
    DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
    DvbSdtManager_obtainService(sdt, 0x3000, 0x101, 9, 1)->serviceType = 0x19;
    const Bytes d = concat({descriptor(0x41, concat({u16b(9), {0x01}, u16b(5), {0x01}})),
                            descriptor(0x83, concat({u16b(5), {0x80, 0x2A}})), descriptor(0xFE, concat({u16b(5), {0x1A}}))});
    DvbNitManager_parseDescB(nit_, ts, 0x3000, d.data(), static_cast<int>(d.size()));
    SDTService *s = DvbSdtManager_getService(sdt, 0x3000, 0x101, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->serviceType, 0x01);
    EXPECT_EQ(s->channelNumber, c.channel) << c.op;
    EXPECT_EQ(s->soundChannel, c.sound) << c.op;
    EXPECT_EQ(s->audioLevel, c.level) << c.op;
    EXPECT_EQ(DvbSdtManager_getService(sdt, 0x3000, 0x101, 9)->serviceType, 0x19);
    DvbTSManager_delete(ts);
  }

  // Satellite modulation bits 3 give 1 (16-QAM), 5 the default 6.
  for (auto [bits, want] : {std::pair<uint8_t, uint8_t>{3, 1}, {5, 6}, {1, 6}, {2, 7}}) {
    DvbTSManager *ts = DvbTSManager_new(si_, nit_, 1, 2);
    const Bytes d = satDesc(0x11720000, bits);
    DvbNitManager_parseDescB(nit_, ts, 0x3000, d.data(), static_cast<int>(d.size()));
    EXPECT_EQ(DvbTSManager_getDeliverySystem(ts)->modulation, want) << int(bits);
    EXPECT_EQ(DvbTSManager_getDeliverySystem(ts)->polarisation, 0x12u);
    DvbTSManager_delete(ts);
  }
  // A delivery descriptor of the wrong length is skipped.
  DvbTSManager *ts = DvbTSManager_new(si_, nit_, 1, 2);
  const Bytes shortCable = descriptor(0x44, {0x02, 0x59, 0, 0, 0xFF, 0xF2, 3});
  DvbNitManager_parseDescB(nit_, ts, 0x3000, shortCable.data(), static_cast<int>(shortCable.size()));
  EXPECT_EQ(DvbTSManager_getFrequency(ts), 0u);
  DvbTSManager_delete(ts);
}

TEST_F(NitTest, NetworkLoopValues) {
  setOperator(3);
  const Bytes d = concat({descriptor(0x4A, concat({u16b(0x11), u16b(0x22), u16b(0x33), {0x04}})),
                          descriptor(0x4A, concat({u16b(0x12), u16b(0x23), u16b(0x34), {0x89}})),
                          descriptor(0xB7, {0x00, 0x09}), descriptor(0xFD, text("hello"))});
  DvbNitManager_parseDescA(nit_, nullptr, d.data(), static_cast<int>(d.size()));
  uint16_t ids[3] = {};
  DvbNitManager_getLocalProp(nit_, 19, ids);
  EXPECT_EQ(ids[0], 0x22);
  EXPECT_EQ(ids[1], 0x11);
  DvbNitManager_getLocalProp(nit_, 21, ids);
  EXPECT_EQ(ids[0], 0x23);
  EXPECT_EQ(ids[1], 0x12);
  EXPECT_EQ(ids[2], 0x34);
  uint8_t version = 0;
  DvbNitManager_getLocalProp(nit_, 25, &version);
  EXPECT_EQ(version, 9);
  char textOut[256] = {};
  DvbNitManager_getProperty(nit_, 10, textOut);
  EXPECT_STREQ(textOut, "hello");
  // A 255-byte broadcast name fits its buffer.
  const Bytes longName = descriptor(0x40, Bytes(255, 'x'));
  char *name = DvbNitManager_getNetworkName(longName.data(), static_cast<int>(longName.size()));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::strlen(name), 255u);
  DVBC_FREE(name);
  EXPECT_EQ(DvbNitManager_getLocalProp(nit_, 99, ids), -1);
  EXPECT_EQ(DvbNitManager_getLocalProp(nit_, 19, nullptr), -1);
}

struct VodDouble {
  static inline int calls = 0;
  static inline std::vector<DvbNitEntranceTs> entries;
  static int set(void *, int kind, const void *value) {
    ++calls;
    const auto *l = static_cast<const DvbNitEntranceList *>(value);
    if (kind == 1) entries.assign(l->entries, l->entries + l->count);
    return 0;
  }
};

TEST_F(NitTest, ServiceEntranceHandedOnce) {
  VodDouble::calls = 0;
  DvbNitNeighbours nb{};
  nb.vodSetProperty = VodDouble::set;
  dvbnit_setNeighbours(&nb);
  const Bytes entry = concat({u16b(3), {0, 0}, u32b(0x03070000), {0, 0}, {3}, u32b(0x0068750u << 4), {2}, u16b(0x1FF)});
  const Bytes d = descriptor(0x96, entry);
  DvbNitManager_parseDescA(nit_, nullptr, d.data(), static_cast<int>(d.size()));
  DvbNitManager_parseDescA(nit_, nullptr, d.data(), static_cast<int>(d.size()));
  EXPECT_EQ(VodDouble::calls, 1);
  ASSERT_EQ(VodDouble::entries.size(), 1u);
  EXPECT_EQ(VodDouble::entries[0].frequency, 0x03070000u);
  EXPECT_EQ(VodDouble::entries[0].symbolRate, 0x0068750u);
  EXPECT_EQ(VodDouble::entries[0].modulation, 3u);
}

TEST_F(NitTest, RegionChannelsFollowTheCaRegion) {
  setOperator(12);
  const Bytes entries = concat({concat({u16b(0x20), u16b(1), u16b(11), u16b(0x0102), {1, 12}}),
                                concat({u16b(0x20), u16b(2), u16b(12), u16b(0x0201), {2, 3}}),
                                concat({u16b(0x20), u16b(3), u16b(13), u16b(0x0204), {0, 0}})});
  const Bytes d = descriptor(0x83, entries);
  DvbNitManager_parseDescA(nit_, nullptr, d.data(), static_cast<int>(d.size()));
  ASSERT_EQ(nit_->numRegionChannels, 3);
  void *table[64] = {};
  table[37] = reinterpret_cast<void *>(caFunction37);
  sdk_modBridge_initialize();
  SdkModule module{};
  module.table = table;
  ASSERT_EQ(sdk_registerModule("ca", &module), 1);
  g_caRegion = 0x0103;
  DvbTSManager *ts = known(0x10, 0x20, 0x02590000);
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  struct Case {
    uint16_t sid, channel;
    uint8_t mode;
    int32_t level;
  } cases[] = {{1, 11, 2, -2}, {2, 12, 1, 3}, {3, 0xFFFF, 0xFF, 0}};
  for (const Case &c : cases) {
    SDTService *s = DvbSdtManager_obtainService(sdt, 0x10, 0x20, c.sid, 1);
    EXPECT_EQ(DvbNitManager_setAudioMode(nit_, s), 1);
    EXPECT_EQ(s->channelNumber, c.channel) << c.sid;
    EXPECT_EQ(s->soundChannel, c.mode) << c.sid;
    EXPECT_EQ(s->audioLevel, c.level) << c.sid;
  }
  sdk_unregisterModule("ca");
  // Without "ca" the region id stays 0 and every entry applies.
  int32_t unused = 0;
  DvbNitManager_getLocalProp(nit_, 29, &unused);
  EXPECT_EQ(nit_->caRegionId, 0);
}

// ---- Delivery lists ----

TEST_F(NitTest, DeliveryLists) {
  DeliverySystem a = cable(0x02590000, 1, 2);
  a.network_id = 0x4444;
  EXPECT_EQ(DvbNitManager_addDeliveryInfo(nit_, nullptr, &a, DVB_PLACEHOLDER_ONID), 1);
  EXPECT_EQ(nit_->deliveries.items[0].network_id, 0x4444);  // 0x613E takes the delivery's own
  EXPECT_EQ(DvbNitManager_addDeliveryInfo(nit_, nullptr, &a, 0x10), 1);
  DeliverySystem b = cable(0x02590010, 1, 3);
  EXPECT_EQ(DvbNitManager_addDeliveryInfo(nit_, nullptr, &b, 0x10), 1);
  EXPECT_EQ(nit_->deliveries.count, 2);  // exact frequencies: 0x10 apart are two
  DeliverySystem sat = a;
  sat.type = DVB_DELIVERY_SATELLITE;
  sat.frequency = 0x11720000;
  EXPECT_EQ(DvbNitManager_addDeliveryInfo(nit_, nullptr, &sat, 0x10), 1);
  EXPECT_EQ(nit_->deliveries.count, 2);
  EXPECT_EQ(nit_->backDeliveries.count, 2);
  EXPECT_EQ(DvbNitManager_addDeliveryInfo(nit_, nullptr, nullptr, 0x10), -1);
  EXPECT_EQ(getDeliveryByFrequency(nit_, 0x02590010), &nit_->deliveries.items[1]);
  EXPECT_EQ(getDeliveryByFrequency(nit_, 0x02590011), nullptr);
  EXPECT_EQ(DvbNitManager_getDeliveryByIds(nit_, 1, 3), &nit_->deliveries.items[1]);
  EXPECT_NE(DvbNitManager_getBackDeliveryByFrequency(nit_, 0x02590000), nullptr);

  // A manual delivery on a known TS's frequency during a manual search is a second TS, searched.
  DvbTSManager *first = known(1, 2, 0x02590000);
  setSearchMode(2);
  DeliverySystem m = cable(0x02590000);
  DvbTSManager *second = addDelivery(nit_, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, &m, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(DvbTSManager_isSearched(second));
  EXPECT_EQ(nit_->numStreams, 2);

  // A VOD search gives TSIdCriterion 1 whatever the configuration says.
  Configure_getData()->dvbNetwork->defaultSearchDelivery.tsIdCriterion = 3;
  setSearchMode(1);
  DeliverySystem v = cable(0x03000000);
  DvbTSManager *byConfig = addDelivery(nit_, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, &v, 1);
  ASSERT_NE(byConfig, nullptr);
  EXPECT_EQ(DvbTSManager_getTSIdCriterion(byConfig), 3);
  setSearchMode(5);
  v.frequency = 0x03080000;
  DvbTSManager *vod = addDelivery(nit_, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, &v, 1);
  ASSERT_NE(vod, nullptr);
  EXPECT_EQ(DvbTSManager_getTSIdCriterion(vod), 1);

  // The loader TS stays outside the list.
  DvbTSManager *loader = addLoaderDelivery(nit_, &v);
  EXPECT_EQ(DvbNitManager_getLoaderTS(nit_), loader);
  EXPECT_EQ(nit_->numStreams, 4);
  DvbNitManager_deleteLoaderTS(nit_);
  EXPECT_EQ(DvbNitManager_getLoaderTS(nit_), nullptr);
}

TEST_F(NitTest, DeletingTsClearsEveryReference) {
  setSearchMode(1);
  DvbTSManager *current = known(1, 2, 0x02590000);
  DvbTSManager *next = known(1, 3, 0x02670000);
  DvbTSManager *found = known(1, 4, 0x02750000);
  DvbTSManager_setPatReceived(found, 1);
  DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(current));
  DvbSiManager_setProperty(si_, 537, reinterpret_cast<uintptr_t>(next));
  DvbSiManager_setProperty(si_, 646, 1);
  DvbNitManager_deleteNoExistDelivery(nit_, 1);
  EXPECT_EQ(nit_->numStreams, 1);
  EXPECT_EQ(nit_->listStreams[0], found);
  void *p = reinterpret_cast<void *>(1);
  DvbSiManager_getProperty(si_, 502, &p);
  EXPECT_EQ(p, nullptr);
  DvbSiManager_getProperty(si_, 537, &p);
  EXPECT_EQ(p, nullptr);
  int32_t changing = 1;
  DvbSiManager_getProperty(si_, 646, &changing);
  EXPECT_EQ(changing, 0);
  // The SI manager's lookups now come from the NIT and the tick reaches nothing freed.
  DvbSiManager_proc(si_, 0, 0, 0);
  // Absent TS go; the current TS stays.
  DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(found));
  DvbTSManager_setAbsent(found, 1);
  EXPECT_EQ(DvbNitManager_clearDeliveries(nit_), 1);
  DvbSiManager_setProperty(si_, 502, 0);
  EXPECT_EQ(DvbNitManager_clearDeliveries(nit_), 0);
}

TEST_F(NitTest, SortDropsPlaceholdersAndOrdersByFrequency) {
  setSearchMode(1);
  known(1, 2, 0x07300000);
  DvbTSManager *placeholder = known(DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, 0x05000000);
  known(1, 3, 0x02590000);
  DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(placeholder));
  DvbNitManager_sortStreams(nit_);
  EXPECT_EQ(frequencies(), (std::vector<uint32_t>{0x02590000, 0x07300000}));
  void *p = reinterpret_cast<void *>(1);
  DvbSiManager_getProperty(si_, 502, &p);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace dvbtest

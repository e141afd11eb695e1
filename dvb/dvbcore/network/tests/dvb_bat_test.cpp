// The BAT manager on a real SI manager with a real SDT: the filter's life during a search, the
// repeat rule of sections fed one by one and the whole-table deliveries with their null end,
// the section parser and its bad input, the private descriptors per operator, channel
// numbering into the SDT's services, the queries, properties and the backup.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dvb_bat.h"
#include "dvb_sdt_property.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_engine_env.h"
#include "dvbcore_mem.h"
#include "mc_mem.h"
#include "sdk_file.h"

namespace dvbtest {
namespace {

namespace fs = std::filesystem;

Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

struct TsEntry {
  uint16_t tsid, onid;
  Bytes descriptors;
};

// A BAT section: bouquet descriptors, then the TS loop.
Bytes batSection(uint16_t bouquet, uint8_t number, uint8_t last, const Bytes &bouquetDescriptors,
                 const std::vector<TsEntry> &entries, uint8_t version = 1) {
  Bytes body = u16(static_cast<uint16_t>(0xF000 | bouquetDescriptors.size()));
  body.insert(body.end(), bouquetDescriptors.begin(), bouquetDescriptors.end());
  Bytes loop;
  for (const TsEntry &e : entries) {
    loop = concat({loop, u16(e.tsid), u16(e.onid), u16(static_cast<uint16_t>(0xF000 | e.descriptors.size())), e.descriptors});
  }
  body = concat({body, u16(static_cast<uint16_t>(0xF000 | loop.size())), loop});
  return tsw::longSection(0x4A, bouquet, version, number, last, body);
}

Bytes serviceList(std::initializer_list<uint16_t> sids) {
  Bytes p;
  for (uint16_t s : sids) p = concat({p, u16(s), Bytes{1}});
  return descriptor(0x41, p);
}

// Entries of (service_id, 16-bit value) for the channel-order and logical-channel tags.
Bytes pairs(uint8_t tag, std::initializer_list<std::pair<uint16_t, uint16_t>> items) {
  Bytes p;
  for (const auto &[sid, v] : items) p = concat({p, u16(sid), u16(v)});
  return descriptor(tag, p);
}

class BatTest : public SdtTest {
 protected:
  void SetUp() override {
    SdtTest::SetUp();
    // The clock moves only by the tests' steps: the repeat rule's 6000 ms edge is exact.
    sdk_testClock_hold(1);
    NitBat::tsByIds[{0x10, 0x20}] = ts_;
    bat_ = DvbBatManager_new(si_);
    ASSERT_NE(bat_, nullptr);
  }
  void TearDown() override {
    DvbBatManager_delete(bat_);
    SdtTest::TearDown();
  }
  // The manager in a search with the BAT asked for, its filter added.
  void startFiltering() {
    setSearchMode(1);
    DvbBatManager_setProperty(bat_, 1, 1);
    DvbBatManager_reset(bat_);
    sdk_testClock_advance(1);
    DvbBatManager_proc(bat_, 0, 0, 0);
    ASSERT_EQ(bat_->status, 6);
    ASSERT_GT(bat_->filter_index, 0);
  }
  bool deliver(const Bytes &section) { return FilterService::deliver(0x4A, section); }
  int parsedTimes(uint16_t bouquet) {
    char line[64];
    std::snprintf(line, sizeof line, "[BAT] bouquet_id %d / 0x%x", bouquet, bouquet);
    return countLogged(line);
  }
  DvbBouquetChannel *channel(uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
    DvbBouquetTS *e = DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, bouquet), onid, tsid);
    for (int i = 0; e && i < e->numChannels; ++i)
      if (e->channels[i].service_id == sid) return &e->channels[i];
    return nullptr;
  }
  SDTService *service(uint16_t sid) { return DvbSdtManager_obtainService(sdt(), 0x10, 0x20, sid, 0); }

  DvbBatManager *bat_ = nullptr;
};

// Two bouquets of 2 and 3 sections, the sections of 0x6001 first.
std::vector<Bytes> fiveSections() {
  std::vector<Bytes> s;
  for (uint8_t n = 0; n < 2; ++n) s.push_back(batSection(0x6001, n, 1, {}, {{0x20, 0x10, serviceList({static_cast<uint16_t>(1 + n)})}}));
  for (uint8_t n = 0; n < 3; ++n) s.push_back(batSection(0x6002, n, 2, {}, {{0x20, 0x10, serviceList({static_cast<uint16_t>(10 + n)})}}));
  return s;
}

TEST_F(BatTest, RepeatRuleOverSectionsOneByOne) {
  struct Case {
    const char *what;
    int64_t waitBeforeRepeats;  // ms after the filter was added
    int readyAfterRepeats;      // repeats of complete bouquets until ready
  };
  const Case cases[] = {
      {"without the settling time: as many repeats as sections in all", 0, 5},
      {"all in, 6000 ms passed: three repeats", 6000, 3},
      {"all in, 5999 ms passed: still as many repeats as sections", 5999, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    startFiltering();
    const std::vector<Bytes> sections = fiveSections();
    for (const Bytes &s : sections) {
      ASSERT_TRUE(deliver(s));
      EXPECT_EQ(bat_->status, 6) << "no repeats yet";
    }
    EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
    sdk_testClock_advance(c.waitBeforeRepeats);
    int repeats = 0;
    while (bat_->status == 6 && repeats < 10) {
      ASSERT_TRUE(deliver(sections[static_cast<size_t>(repeats) % sections.size()]));
      ++repeats;
    }
    EXPECT_EQ(repeats, c.readyAfterRepeats);
    EXPECT_EQ(bat_->status, 1) << "ready: the filter removed in the same call";
    EXPECT_EQ(bat_->filter_index, 0);
    EXPECT_TRUE(DvbBatManager_isReady(bat_));
    EXPECT_EQ(parsedTimes(0x6001), 2) << "repeats of complete bouquets are not parsed again";
    EXPECT_EQ(parsedTimes(0x6002), 3);
    sdktest::Capture::clear();
  }
}

TEST_F(BatTest, SectionTrackingEdges) {
  startFiltering();
  // A one-section bouquet is complete with its first section.
  int seen = 0;
  EXPECT_EQ(DvbBatManager_checkSectionReady(bat_, 0x7001, 0, 0, &seen), 0);
  EXPECT_TRUE(bat_->trackers[0].flags & DVB_BAT_TRACKER_COMPLETE);
  // Bouquet 0 takes a tracker of its own and leaves the others alone.
  EXPECT_EQ(DvbBatManager_checkSectionReady(bat_, 0, 0, 1, &seen), 0);
  EXPECT_EQ(DvbBatManager_checkSectionReady(bat_, 0x7002, 0, 1, &seen), 0);
  EXPECT_EQ(bat_->trackers[1].bouquet_id, 0);
  EXPECT_EQ(bat_->trackers[2].bouquet_id, 0x7002);
  EXPECT_FALSE(bat_->trackers[1].flags & DVB_BAT_TRACKER_COMPLETE);
  EXPECT_EQ(DvbBatManager_checkSectionReady(bat_, 0, 1, 1, &seen), 0);
  EXPECT_TRUE(bat_->trackers[1].flags & DVB_BAT_TRACKER_COMPLETE);
  EXPECT_FALSE(bat_->trackers[2].flags & DVB_BAT_TRACKER_COMPLETE);
  EXPECT_EQ(DvbBatManager_checkSectionReady(bat_, 0, 1, 1, &seen), 0);
  EXPECT_EQ(seen, 1) << "a repeat of complete bouquet 0";
  // A section not yet complete in its bouquet is not a repeat, even twice.
  EXPECT_EQ(DvbBatManager_checkSectionReady(bat_, 0x7002, 0, 1, &seen), 0);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(bat_->repeatCount, 1);
  // More bouquets than trackers: the rest are not tracked and nothing breaks.
  for (int id = 1; id < 300; ++id) DvbBatManager_checkSectionReady(bat_, static_cast<uint16_t>(0x8000 + id), 0, 1, &seen);
  EXPECT_EQ(bat_->trackers[DVB_BAT_TRACKERS - 1].bouquet_id, 0x8000 + DVB_BAT_TRACKERS - 3);
}

TEST_F(BatTest, WholeTableDeliveriesAreReadyAtTheNullDeliveryOrTheTimeOut) {
  for (const bool nullDelivery : {true, false}) {
    SCOPED_TRACE(nullDelivery ? "null delivery" : "time-out");
    DvbBatManager_delete(bat_);
    bat_ = DvbBatManager_new(si_);
    bat_->timeout = 15000;
    startFiltering();
    const std::vector<Bytes> s = fiveSections();
    // One delivery per complete bouquet: its sections back to back.
    const Bytes first = concat({s[0], s[1]}), second = concat({s[2], s[3], s[4]});
    for (const Bytes &d : {first, second}) {
      EXPECT_EQ(DvbBatManager_sectionCallback(bat_, d.data(), static_cast<int>(d.size())), static_cast<int>(d.size()));
    }
    EXPECT_EQ(parsedTimes(0x6001), 2);
    EXPECT_EQ(parsedTimes(0x6002), 3);
    EXPECT_FALSE(DvbBatManager_isReady(bat_)) << "the trackers of bouquets of several sections never complete here";
    if (nullDelivery) {
      DvbBatManager_sectionCallback(bat_, nullptr, 0);
    } else {
      sdk_testClock_advance(15001);
      DvbBatManager_proc(bat_, 0, 0, 0);
    }
    EXPECT_TRUE(DvbBatManager_isReady(bat_));
    EXPECT_EQ(bat_->status, 1);
    EXPECT_EQ(bat_->filter_index, 0);
    EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
    int32_t refs = 0;
    DvbBouquet_getProperty(DvbBatManager_findBouquet(bat_, 0x6002), DVB_BOUQUET_REF_COUNT, &refs, 0);
    EXPECT_EQ(refs, 3);
    sdktest::Capture::clear();
  }
}

TEST_F(BatTest, FilterOnlyDuringASearch) {
  // Outside a search the manager is ready at once and never adds a filter, whatever its status.
  EXPECT_TRUE(DvbBatManager_isReady(bat_));
  DvbBatManager_setProperty(bat_, 1, 1);
  DvbBatManager_reset(bat_);
  sdk_testClock_advance(100);
  DvbBatManager_proc(bat_, 0, 0, 0);
  EXPECT_EQ(bat_->filter_index, 0);
  EXPECT_TRUE(Recorder::named("filter.add").empty());
  // In a search but not asked for on this frequency: no filter either.
  setSearchMode(1);
  DvbBatManager_setProperty(bat_, 1, 0);
  DvbBatManager_proc(bat_, 0, 0, 0);
  EXPECT_EQ(bat_->filter_index, 0);
  // Asked for: PID 0x11, table 0x4A, the whole-table request.
  DvbBatManager_setProperty(bat_, 1, 1);
  sdk_testClock_advance(1);
  DvbBatManager_proc(bat_, 0, 0, 0);
  ASSERT_EQ(FilterService::live.size(), 1u);
  const DvbFilterRequest &r = FilterService::live.begin()->second;
  EXPECT_EQ(r.pid, 0x11);
  EXPECT_EQ(r.tableId, 0x4A);
  EXPECT_EQ(r.flags, 0x0100004Bu);
  EXPECT_EQ(r.bufferSize, 8192u);
  // A TS change drops the filter.
  DvbBatManager_proc(bat_, 1011, 0, 0);
  EXPECT_TRUE(FilterService::live.empty());
  EXPECT_EQ(bat_->status, 1);
}

TEST_F(BatTest, SectionParserEdges) {
  // Property 5 reads 255 until a complete BAT has been taken.
  setSearchMode(1);
  DvbBatManager_reset(bat_);
  uint8_t version = 0;
  DvbBatManager_getProperty(bat_, 5, &version);
  EXPECT_EQ(version, 255);

  // A CRC field of 0: -1, nothing added.
  Bytes zeroCrc = batSection(0x6001, 0, 0, {}, {{0x20, 0x10, serviceList({1})}});
  std::fill(zeroCrc.end() - 4, zeroCrc.end(), 0);
  EXPECT_EQ(DvbBatManager_parse(bat_, zeroCrc.data(), static_cast<int>(zeroCrc.size())), -1);
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 0);
  EXPECT_EQ(DvbBatManager_parse(bat_, nullptr, 10), -1);
  EXPECT_EQ(DvbBatManager_parse(nullptr, zeroCrc.data(), 10), -1);

  // Names: "chi" in lower case replaces the bouquet_name_descriptor's name, "eng" does not.
  const Bytes ml = descriptor(0x5C, concat({text("eng"), Bytes{4}, text("Beta"), text("chi"), Bytes{5}, text("Gamma")}));
  const Bytes named = batSection(0x6001, 0, 0, concat({descriptor(0x47, text("Alpha")), ml}),
                                 {{0x20, 0x10, {}}, {0x21, 0x10, serviceList({7})}}, 9);
  EXPECT_EQ(DvbBatManager_parse(bat_, named.data(), static_cast<int>(named.size())), 0);
  DvbBouquet *b = DvbBatManager_findBouquet(bat_, 0x6001);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "Gamma");
  const Bytes englishOnly = batSection(0x6003, 0, 0, concat({descriptor(0x47, text("Alpha")),
                                                             descriptor(0x5C, concat({text("eng"), Bytes{4}, text("Beta")}))}),
                                       {}, 9);
  DvbBatManager_parse(bat_, englishOnly.data(), static_cast<int>(englishOnly.size()));
  EXPECT_STREQ(DvbBatManager_findBouquet(bat_, 0x6003)->name, "Alpha");

  // A TS entry with descriptor length 0 is made, its section number and content untouched.
  DvbBouquetTS *empty = DvbBouquet_findTS(b, 0x10, 0x20);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->numServices, 0);
  EXPECT_EQ(DvbBouquet_findTS(b, 0x10, 0x21)->numServices, 1);
  version = 0;
  DvbBatManager_getProperty(bat_, 5, &version);
  EXPECT_EQ(version, 255) << "not valid yet";
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_MARK_READY);
  DvbBatManager_getProperty(bat_, 5, &version);
  EXPECT_EQ(version, 9);

  // Lengths past their ends: nothing read past the bytes, what fits is kept.
  Bytes longLoop = batSection(0x6004, 0, 0, {}, {{0x20, 0x10, serviceList({3, 4})}});
  longLoop[8] = 0xFF;  // bouquet_descriptors_length far past the section
  EXPECT_EQ(DvbBatManager_parse(bat_, longLoop.data(), static_cast<int>(longLoop.size())), 0);
  Bytes longDescriptor = batSection(0x6005, 0, 0, {}, {{0x20, 0x10, serviceList({3, 4})}});
  longDescriptor[longDescriptor.size() - 4 - 6 - 1] = 0x7F;  // the service list's length
  EXPECT_EQ(DvbBatManager_parse(bat_, longDescriptor.data(), static_cast<int>(longDescriptor.size())), 0);
  EXPECT_EQ(DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6005), 0x10, 0x20)->numServices, 0);
  const Bytes cut(longDescriptor.begin(), longDescriptor.begin() + 12);
  EXPECT_EQ(DvbBatManager_parse(bat_, cut.data(), static_cast<int>(cut.size())), -1) << "shorter than its length";

  // An out-of-range bouquet index is null.
  EXPECT_EQ(DvbBatManager_getBouquetByIndex(bat_, 99), nullptr);
}

TEST_F(BatTest, ReferencesAndRecordsCopyAtMostTheCapacity) {
  std::vector<uint16_t> sids;
  Bytes list;
  for (uint16_t i = 1; i <= 255; ++i) list = concat({list, u16(i), Bytes{1}});
  // Three service list descriptors of 85 entries each: 255 references in one entry.
  Bytes descriptors;
  for (int d = 0; d < 3; ++d) descriptors = concat({descriptors, descriptor(0x41, Bytes(list.begin() + d * 255, list.begin() + (d + 1) * 255))});
  const Bytes s = batSection(0x6001, 0, 0, {}, {{0x20, 0x10, descriptors}});
  ASSERT_EQ(DvbBatManager_parse(bat_, s.data(), static_cast<int>(s.size())), 0);
  DvbBouquet *b = DvbBatManager_findBouquet(bat_, 0x6001);
  std::vector<uint16_t> out(3 * 11, 0xEEEE);
  EXPECT_EQ(DvbBouquet_getProperty(b, DVB_BOUQUET_REFS, out.data(), 10), 255) << "the full count";
  EXPECT_EQ(out[29], 10);
  EXPECT_EQ(out[30], 0xEEEE) << "nothing past the capacity, not even the zero triple";
  std::vector<uint16_t> all(3 * 256, 0xEEEE);
  EXPECT_EQ(DvbBouquet_getProperty(b, DVB_BOUQUET_REFS, all.data(), 256), 255);
  EXPECT_EQ(all[3 * 255], 0);
  EXPECT_EQ(all[3 * 255 + 2], 0) << "a zero triple ends the list";
  uint16_t at[3] = {254, 0, 0};
  DvbBouquet_getProperty(b, DVB_BOUQUET_REF_AT, at, 0);
  EXPECT_EQ(at[2], 255);
  at[0] = 255;
  DvbBouquet_getProperty(b, DVB_BOUQUET_REF_AT, at, 0);
  EXPECT_EQ(at[0], 0xFFFF);
  DvbBouquetTS *e = DvbBouquet_findTS(b, 0x10, 0x20);
  for (uint16_t i = 1; i <= 5; ++i) DvbBouquetTS_obtainChannel(e, i);
  DvbBouquetChannel records[2] = {};
  EXPECT_EQ(DvbBouquet_getProperty(b, DVB_BOUQUET_CHANNELS, records, 2), 5);
  EXPECT_EQ(records[1].service_id, 2);
  EXPECT_EQ(sizeof(DvbBouquetChannel), 28u);
}

TEST_F(BatTest, BackupAroundASearch) {
  DvbBatManager_addService(bat_, 0x6001, 0x10, 0x20, 1);
  DvbBatManager_addService(bat_, 0x6002, 0x10, 0x20, 2);
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_TAKE);
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 0);
  EXPECT_FALSE(bat_->flags & (DVB_BAT_READY | DVB_BAT_VALID));
  DvbBatManager_addService(bat_, 0x6001, 0x10, 0x20, 3);
  // Merge: the new 0x6001 stays, the backup's copy is freed, 0x6002 comes back after it.
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_MERGE);
  ASSERT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
  DvbBouquetTS *e = DvbBouquet_findTS(DvbBatManager_getBouquetByIndex(bat_, 0), 0x10, 0x20);
  ASSERT_EQ(e->numServices, 1);
  EXPECT_EQ(e->services[0]->service_id, 3);
  EXPECT_EQ(DvbBatManager_getBouquetByIndex(bat_, 1)->bouquet_id, 0x6002);
  EXPECT_TRUE(bat_->flags & DVB_BAT_VALID);
  EXPECT_EQ(bat_->backup.count, 0);
  // Take and restore gives back the same list; take and discard leaves it empty.
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_TAKE);
  DvbBatManager_addService(bat_, 0x6009, 0x10, 0x20, 9);
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_RESTORE);
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
  EXPECT_EQ(DvbBatManager_findBouquet(bat_, 0x6009), nullptr);
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_TAKE);
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_DISCARD);
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_RESTORE);
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 0);
  EXPECT_EQ(DvbBatManager_controlBackup(bat_, 42), 0);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH]ERR!!!"));
  // A backup left when the manager goes is freed with it (the heap check of the tear-down).
  DvbBatManager_addService(bat_, 0x6001, 0x10, 0x20, 1);
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_TAKE);
}

// ---- The bouquet record ----

Bytes encoded(DvbBatManager *bat) {
  uint8_t *bytes = nullptr;
  int length = 0;
  EXPECT_EQ(DvbBatManager_encodeBouquets(bat, &bytes, &length), 1);
  Bytes out(bytes, bytes + length);
  DVBC_FREE(bytes);
  return out;
}

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

TEST_F(BatTest, BouquetRecordBytes) {
  // An empty list: 00 00, read back as nothing.
  EXPECT_EQ(encoded(bat_), (Bytes{0, 0}));
  DvbBouquetSaved *saved = nullptr;
  EXPECT_EQ(DvbBatManager_decodeBouquets(Bytes{0, 0}.data(), 2, &saved), 0);
  EXPECT_EQ(saved, nullptr);
  // A nameless bouquet: a zero length.
  DvbBatManager_obtainBouquet(bat_, 0x6009);
  EXPECT_EQ(encoded(bat_), concat({le16(1), le16(0x6009), le16(0), le16(0), le16(0)}));
  // Three references in one entry and no channel records: 26 bytes plus the name.
  DvbBatManager_reset(bat_);
  const Bytes s = batSection(0x6001, 0, 0, descriptor(0x47, text("Alpha")), {{0x20, 0x10, serviceList({1, 2, 3})}});
  DvbBatManager_parse(bat_, s.data(), static_cast<int>(s.size()));
  const Bytes bytes = encoded(bat_);
  EXPECT_EQ(bytes.size(), 2u + 26u + 5u);
  EXPECT_EQ(bytes, concat({le16(1), le16(0x6001), le16(5), text("Alpha"), le16(3), le16(0x10), le16(0x20), le16(1),
                           le16(0x10), le16(0x20), le16(2), le16(0x10), le16(0x20), le16(3), le16(0)}));

  // A channel record of 28 bytes, read back by the reader in tools/ written from the layout.
  DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6001), 0x10, 0x20), 2);
  DvbBouquetChannel_setNumber(r, 3, 102, 9);
  DvbBouquetChannel_setAudioLevel(r, -7);
  DvbBouquetChannel_setServiceOrder(r, 0x123, 0x456);
  const Bytes withRecord = encoded(bat_);
  EXPECT_EQ(withRecord.size(), bytes.size() + 28u);
  const fs::path file = dir_ / "dvb_bouquet.bytes";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(withRecord.data()),
                                              static_cast<long>(withRecord.size()));
  const std::string command = std::string(DVBCORE_PYTHON) + " " + DVBCORE_TOOLS + "/dvbfiles/bouquet_record.py --stream '" + file.string() + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << out;
  const auto read = nlohmann::json::parse(out);
  EXPECT_FALSE(read["truncated"].get<bool>());
  ASSERT_EQ(read["bouquets"].size(), 1u);
  EXPECT_EQ(read["bouquets"][0]["name"], "Alpha");
  EXPECT_EQ(read["bouquets"][0]["references"], nlohmann::json::parse("[[16,32,1],[16,32,2],[16,32,3]]"));
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["channel_number"], 102);
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["order"], 9);
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["section_number"], 3);
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["audio_level"], -7);
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["volume_compensation"], 65535);
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["service_order2"], 0x456);
}

TEST_F(BatTest, BouquetRecordReadAndRestore) {
  // A stored name of 40 bytes is cut to 33 and its terminator; what follows is read as it is.
  const Bytes longName = concat({le16(1), le16(0x6001), le16(40), Bytes(40, 'n'), le16(1), le16(0x10), le16(0x20),
                                 le16(5), le16(0)});
  DvbBouquetSaved *saved = nullptr;
  ASSERT_EQ(DvbBatManager_decodeBouquets(longName.data(), static_cast<int>(longName.size()), &saved), 1);
  EXPECT_EQ(std::string(saved[0].name), std::string(33, 'n'));
  EXPECT_EQ(saved[0].numReferences, 1);
  EXPECT_EQ(saved[0].references[0][2], 5);
  EXPECT_EQ(saved[0].references[1][0], 0) << "a zero triple after the last";
  DvbBatManager_freeSaved(saved, 1);

  // Two bouquets, the record cut at every length: the whole bouquets before the cut are kept.
  DvbBatManager_addService(bat_, 0x6001, 0x10, 0x20, 1);
  DvbBatManager_addService(bat_, 0x6002, 0x10, 0x20, 2);
  DvbBouquetChannel_setNumber(DvbBouquetTS_obtainChannel(DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6002), 0x10, 0x20), 2), 0, 5, 0);
  const Bytes full = encoded(bat_);
  const size_t firstEnd = 2 + 2 + 2 + 2 + 6 + 2;  // the count and the first whole block
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    const int n = DvbBatManager_decodeBouquets(part.empty() ? nullptr : part.data(), static_cast<int>(part.size()), &saved);
    EXPECT_EQ(n, cut >= firstEnd ? 1 : 0) << cut;
    DvbBatManager_freeSaved(saved, n);
  }
  ASSERT_EQ(DvbBatManager_decodeBouquets(full.data(), static_cast<int>(full.size()), &saved), 2);
  DvbBatManager_freeSaved(saved, 2);

  // Restoring onto a list that holds 0x6001 adds to it; a channel record whose entry is not
  // among the references is dropped; the service-order values do not come back.
  DvbBatManager_controlBackup(bat_, DVB_BAT_BACKUP_TAKE);
  DvbBatManager_addService(bat_, 0x6001, 0x10, 0x20, 9);
  const Bytes stray = concat({le16(2), le16(0x6001), le16(0), le16(1), le16(0x10), le16(0x20), le16(1), le16(1),
                              le16(0x10), le16(0x21), le16(4), le16(1), le16(2), le16(0), le16(0xFFFF), le16(0),
                              le16(0), le16(0), le16(0), le16(0), le16(0x123), le16(0x456),
                              le16(0x6002), le16(0), le16(1), le16(0x10), le16(0x20), le16(2), le16(1),
                              le16(0x10), le16(0x20), le16(2), le16(8), le16(1), le16(0), le16(0xFFFF), le16(2),
                              le16(3), le16(0), le16(0), le16(0), le16(0x123), le16(0x456)});
  EXPECT_EQ(DvbBatManager_restoreBouquets(bat_, stray.data(), static_cast<int>(stray.size())), 2);
  DvbBouquetTS *e = DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6001), 0x10, 0x20);
  ASSERT_EQ(e->numServices, 2);
  EXPECT_EQ(e->services[0]->service_id, 9);
  EXPECT_EQ(e->services[1]->service_id, 1);
  EXPECT_EQ(e->numChannels, 0);
  EXPECT_EQ(DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6001), 0x10, 0x21), nullptr);
  const DvbBouquetChannel *r = channel(0x6002, 0x10, 0x20, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->channel_number, 8);
  EXPECT_EQ(r->audio_mode, 2);
  EXPECT_EQ(r->audio_level, 3);
  EXPECT_EQ(r->service_order1, 0);
  EXPECT_EQ(r->service_order2, 0);
  EXPECT_EQ(DvbBatManager_restoreBouquet(bat_, nullptr), -1);
}

// ---- Private descriptors ----

TEST_F(BatTest, PrivateDescriptorsPerOperator) {
  struct Case {
    const char *what;
    int op;
    uint16_t bouquet;
    Bytes descriptor;
    uint16_t sid;
    bool record;  // a channel record exists afterwards
    uint16_t number, mode, volume;
    int32_t level;
    bool pending;
  };
  auto entry = [](uint8_t tag, uint16_t sid, Bytes tail) { return descriptor(tag, concat({u16(sid), tail})); };
  const Case cases[] = {
      {"26: 0x80 outside bouquet 800 is ignored", 26, 801, entry(0x80, 5, {0, 7, 3, 0xFE}), 5, false, 0xFFFF, 0, 0xFFFF, 0, false},
      {"26: 0x80 in bouquet 800, mode 3, level 0xFE", 26, 800, entry(0x80, 5, {0, 7, 3, 0xFE}), 5, true, 7, 4, 0xFFFF, -2, true},
      {"59: level 0x80 limited to -5", 59, 800, entry(0x80, 5, {0, 7, 1, 0x80}), 5, true, 7, 1, 0xFFFF, -5, true},
      {"59: level 0x07 limited to 5", 59, 800, entry(0x80, 5, {0, 7, 9, 0x07}), 5, true, 7, 1, 0xFFFF, 5, true},
      {"24: volume 133 gives 100", 24, 1, entry(0x83, 5, {133, 1}), 5, true, 0xFFFF, 1, 100, 0, true},
      {"24: volume 117 gives 48", 24, 1, entry(0x87, 5, {117, 0}), 5, true, 0xFFFF, 4, 48, 0, true},
      {"24: volume 90 gives 0", 24, 1, entry(0x93, 5, {90, 2}), 5, true, 0xFFFF, 2, 0, 0, true},
      {"27: level -15 gives -1", 27, 1, entry(0x83, 5, {static_cast<uint8_t>(-15), 1}), 5, true, 0xFFFF, 1, 0xFFFF, -1, true},
      {"27: level -14 gives 0", 27, 1, entry(0x83, 5, {static_cast<uint8_t>(-14), 0}), 5, true, 0xFFFF, 4, 0xFFFF, 0, true},
      {"27: level 25 gives 3", 27, 1, entry(0x83, 5, {25, 3}), 5, true, 0xFFFF, 4, 0xFFFF, 3, true},
      {"33: volume 0xA0 taken as 143", 33, 1, entry(0x83, 5, {0xA0, 0}), 5, true, 0xFFFF, 1, 0xFFFF, 48, true},
      {"33: volume 0x10 taken as 111", 33, 1, entry(0x83, 5, {0x10, 2}), 5, true, 0xFFFF, 2, 0xFFFF, -48, true},
      {"37: level 9 limited to 8", 37, 1, entry(0x83, 5, {9, 3}), 5, true, 0xFFFF, 4, 0xFFFF, 8, true},
      {"32: three-byte entries, no mode", 32, 1, entry(0x83, 5, {25}), 5, true, 0xFFFF, 0, 0xFFFF, 3, true},
      {"55: outside bouquet 800 ignored", 55, 1, entry(0x83, 5, {40, 1}), 5, false, 0xFFFF, 0, 0xFFFF, 0, false},
      {"55: level at most 17", 55, 800, entry(0x83, 5, {40, 1}), 5, true, 0xFFFF, 1, 0xFFFF, 17, true},
      {"54: volume descriptor not used", 54, 1, entry(0x83, 5, {40, 1}), 5, false, 0xFFFF, 0, 0xFFFF, 0, false},
      {"54: channel order makes the record, no number", 54, 1, entry(0x82, 5, {0}), 5, true, 0xFFFF, 0, 0xFFFF, 0, false},
      {"1: logical channel 0xE2 for every operator", 1, 1, entry(0xE2, 5, {0x01, 0x02}), 5, true, 0x102, 0, 0xFFFF, 0, true},
      {"30: service order list logged only", 30, 1, entry(0xE4, 5, {0x12, 0x34, 0x56}), 5, false, 0xFFFF, 0, 0xFFFF, 0, false},
      {"1: channel order of an unknown provider", 1, 1, entry(0x90, 5, {0, 9}), 5, false, 0xFFFF, 0, 0xFFFF, 0, false},
      {"1: an unknown tag is skipped", 1, 1, descriptor(0x4A, {1, 2, 3}), 5, false, 0xFFFF, 0, 0xFFFF, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setOperator(c.op);
    DvbBatManager_reset(bat_);
    bat_->flags &= ~DVB_BAT_CHANNEL_DATA;
    const Bytes s = batSection(c.bouquet, 0, 0, {}, {{0x20, 0x10, c.descriptor}});
    ASSERT_EQ(DvbBatManager_parse(bat_, s.data(), static_cast<int>(s.size())), 0);
    const DvbBouquetChannel *r = channel(c.bouquet, 0x10, 0x20, c.sid);
    ASSERT_EQ(r != nullptr, c.record);
    EXPECT_EQ((bat_->flags & DVB_BAT_CHANNEL_DATA) != 0, c.pending);
    EXPECT_EQ((DvbBatManager_findBouquet(bat_, c.bouquet)->flags & DVB_BOUQUET_CHANNEL_DATA) != 0, c.pending);
    if (!r) continue;
    EXPECT_EQ(r->channel_number, c.number);
    EXPECT_EQ(r->audio_mode, c.mode);
    EXPECT_EQ(r->volume_compensation, c.volume);
    EXPECT_EQ(r->audio_level, c.level);
  }
  EXPECT_TRUE(logged("unknown provider name = 1"));
  EXPECT_TRUE(logged("service_id=0x5, 0x123 0x456"));
}

TEST_F(BatTest, ChannelOrderAcrossSectionsAndServiceOrderValues) {
  setOperator(26);
  const Bytes first = batSection(0x6001, 0, 1, {}, {{0x20, 0x10, pairs(0x82, {{1, 101}, {2, 102}})}, {0x21, 0x10, pairs(0x92, {{3, 103}})}});
  const Bytes second = batSection(0x6001, 1, 1, {}, {{0x22, 0x10, pairs(0x90, {{4, 104}})}});
  DvbBatManager_parse(bat_, first.data(), static_cast<int>(first.size()));
  DvbBatManager_parse(bat_, second.data(), static_cast<int>(second.size()));
  const struct {
    uint16_t tsid, sid, number, order, section;
  } want[] = {{0x20, 1, 101, 1, 0}, {0x20, 2, 102, 2, 0}, {0x21, 3, 103, 3, 0}, {0x22, 4, 104, 4, 1}};
  for (const auto &w : want) {
    const DvbBouquetChannel *r = channel(0x6001, 0x10, w.tsid, w.sid);
    ASSERT_NE(r, nullptr) << w.sid;
    EXPECT_EQ(r->channel_number, w.number);
    EXPECT_EQ(r->order, w.order);
    EXPECT_EQ(r->section_number, w.section);
  }
  // Operator 58 stores the two 12-bit service-order values.
  setOperator(58);
  bat_->flags &= ~DVB_BAT_CHANNEL_DATA;
  const Bytes order = batSection(0x6002, 0, 0, {}, {{0x20, 0x10, descriptor(0xE4, {0, 7, 0x12, 0x34, 0x56})}});
  DvbBatManager_parse(bat_, order.data(), static_cast<int>(order.size()));
  const DvbBouquetChannel *r = channel(0x6002, 0x10, 0x20, 7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->service_order1, 0x123);
  EXPECT_EQ(r->service_order2, 0x456);
  EXPECT_FALSE(bat_->flags & DVB_BAT_CHANNEL_DATA) << "service order values set no pending bit";
}

// ---- Channel numbering ----

// The real NIT manager, TS handle, PAT and SDT behind the SI manager, so that the numbering
// finds the SDT of each bouquet entry as it does in the box.
class BatNumbering : public SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    startEngine(&out_);
    uint16_t onid = 0x10, tsid = 0x20;
    ts_ = DvbNitManager_obtainTS(nit_, &onid, &tsid, 0, nullptr);
    ASSERT_NE(ts_, nullptr);
    ASSERT_NE(sdt(), nullptr);
    bat_ = DvbBatManager_new(si_);
    for (uint16_t sid : {1, 2, 0x451}) services_[sid] = DvbSdtManager_obtainService(sdt(), 0x10, 0x20, sid, 0);
    sdt()->flags |= SDT_ACTUAL_COMPLETE;  // the TS's SDT has been read
  }
  void TearDown() override {
    DvbBatManager_delete(bat_);
    stopEngine();
  }
  DvbSdtManager *sdt() { return DvbTSManager_getSdt(ts_); }
  // The services made at set-up (obtaining one again would reset its channel number).
  SDTService *service(uint16_t sid) { return services_.at(sid); }
  DvbBouquetChannel *channel(uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
    DvbBouquetTS *e = DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, bouquet), onid, tsid);
    for (int i = 0; e && i < e->numChannels; ++i)
      if (e->channels[i].service_id == sid) return &e->channels[i];
    return nullptr;
  }
  std::map<uint16_t, SDTService *> services_;
  // Bouquet `id` numbering services 1 and 2 (and 0x451) with 10 + sid, audio mode 2, level 3.
  void bouquet(uint16_t id, uint16_t base) {
    for (uint16_t sid : {1, 2, 0x451}) {
      DvbBatManager_addService(bat_, id, 0x10, 0x20, sid);
      DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, id), 0x10, 0x20), sid);
      if (sid != 2) DvbBouquetChannel_setNumber(r, 0, static_cast<uint16_t>(base + sid), 0);
      DvbBouquetChannel_setAudioMode(r, 2);
      DvbBouquetChannel_setAudioLevel(r, 3);
    }
    DvbBatManager_findBouquet(bat_, id)->flags |= DVB_BOUQUET_CHANNEL_DATA;
    bat_->flags |= DVB_BAT_CHANNEL_DATA;
  }
  // Configuration item 25 or 36 set to `ids` (the configuration frees its lists itself).
  static void setList(int item, const std::vector<uint16_t> &ids) {
    ApplicationSetConfig *a = Configure_getData()->applicationSet;
    uint16_t *&list = item == 25 ? a->logicChannelBouquetIds : a->audioBouquetIds;
    uint8_t &count = item == 25 ? a->logicChannelBouquetIdCount : a->audioBouquetIdCount;
    if (list) MC_FREE(list);
    list = static_cast<uint16_t *>(MC_CALLOC(8, sizeof(uint16_t)));
    std::copy(ids.begin(), ids.end(), list);
    count = static_cast<uint8_t>(ids.size());
  }

  DvbTSManager *ts_ = nullptr;
  DvbBatManager *bat_ = nullptr;
};

TEST_F(BatNumbering, ConfiguredBouquetsNumberAndSetAudio) {
  struct Case {
    const char *what;
    int op;
    std::vector<uint16_t> numbers, audio;
    uint16_t channel1;      // service 1's channel number afterwards (0xFFFF: untouched)
    int32_t level1;         // service 1's audio level afterwards
    bool bit6001, bit6002;  // the bouquets' channel-data bits afterwards
  };
  const Case cases[] = {
      {"both lists empty: each bouquet numbers and sets audio (the last one wins)", 25, {}, {}, 201, 3, false, false},
      {"item 25 {0x6001}, item 36 empty: only 0x6001, audio follows", 25, {0x6001}, {}, 101, 3, false, true},
      {"item 25 {0x6001}, item 36 {0x6002}: numbers from one, audio from the other", 25, {0x6001}, {0x6002}, 101, 3, false, false},
      {"item 25 {0x6009}, item 36 {0x6009}: neither bouquet, both keep their bits", 25, {0x6009}, {0x6009}, 0xFFFF, 0, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setOperator(c.op);
    setList(25, c.numbers);
    setList(36, c.audio);
    DvbBatManager_reset(bat_);
    for (uint16_t sid : {1, 2}) {
      SDTService *s = service(sid);
      s->channelNumber = 0xFFFF;
      SDTService_setProperty(s, SERVICE_PROP_AUDIO_LEVEL, 0, 0);
    }
    bouquet(0x6001, 100);
    bouquet(0x6002, 200);
    DvbBatManager_setChannelNum(bat_);
    EXPECT_EQ(service(1)->channelNumber, c.channel1);
    int32_t level = -99;
    SDTService_getProperty(service(1), SERVICE_PROP_AUDIO_LEVEL, &level);
    EXPECT_EQ(level, c.level1);
    EXPECT_EQ((DvbBatManager_findBouquet(bat_, 0x6001)->flags & DVB_BOUQUET_CHANNEL_DATA) != 0, c.bit6001);
    EXPECT_EQ((DvbBatManager_findBouquet(bat_, 0x6002)->flags & DVB_BOUQUET_CHANNEL_DATA) != 0, c.bit6002);
    EXPECT_FALSE(bat_->flags & DVB_BAT_CHANNEL_DATA);
    if (c.channel1 != 0xFFFF) {
      EXPECT_EQ(service(2)->channelNumber, 0xFFFF) << "an unset number still writes 65535";
      EXPECT_EQ(service(0x451)->channelNumber, 0) << "operator 25's service 0x451";
    }
  }
}

TEST_F(BatNumbering, OperatorsThatKeepTheirRecords) {
  // Operator 59: records and bits survive, a second run applies the same data again.
  setOperator(59);
  bouquet(0x6001, 100);
  DvbBatManager_setChannelNum(bat_);
  EXPECT_EQ(service(1)->channelNumber, 101);
  service(1)->channelNumber = 5;
  DvbBatManager_setChannelNum(bat_);
  EXPECT_EQ(service(1)->channelNumber, 101);
  EXPECT_NE(channel(0x6001, 0x10, 0x20, 1), nullptr);
  // Bouquet ids reach the services.
  uint16_t ids[4] = {3};
  SDTService_getProperty(service(1), SERVICE_PROP_BOUQUET_ID, ids);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 0x6001);
  // Other operators free the records once applied.
  setOperator(25);
  DvbBatManager_setChannelNum(bat_);
  EXPECT_EQ(channel(0x6001, 0x10, 0x20, 1), nullptr);
  // A TS entry without an SDT keeps its records for a later run.
  DvbBouquetTS_obtainChannel(DvbBouquet_obtainTS(DvbBatManager_findBouquet(bat_, 0x6001), 0x10, 0x99), 4);
  DvbBatManager_findBouquet(bat_, 0x6001)->flags |= DVB_BOUQUET_CHANNEL_DATA;
  DvbBatManager_setChannelNum(bat_);
  EXPECT_NE(channel(0x6001, 0x10, 0x99, 4), nullptr);
}

TEST_F(BatNumbering, ARestartGivesTheServicesTheirBouquetIdsAgain) {
  bouquet(0x6001, 100);
  bouquet(0x6002, 200);
  uint8_t *bytes = nullptr;
  int length = 0;
  ASSERT_EQ(DvbBatManager_encodeBouquets(bat_, &bytes, &length), 1);
  DvbBatManager_delete(bat_);
  bat_ = DvbBatManager_new(si_);
  SDTService_setProperty(service(2), SERVICE_PROP_BOUQUET_ID, 0, 0);
  EXPECT_EQ(DvbBatManager_restoreBouquets(bat_, bytes, length), 2);
  DVBC_FREE(bytes);
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
  uint16_t ids[4] = {3};
  SDTService_getProperty(service(2), SERVICE_PROP_BOUQUET_ID, ids);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 0x6001);
  EXPECT_EQ(ids[2], 0x6002);
}

TEST_F(BatNumbering, BouquetIdsLeaveTheServicesNumbersAlone) {
  // A service numbered before (by the NIT, or an earlier bouquet) keeps its number when a
  // bouquet without channel data lists it, and gets the bouquet's id.
  service(1)->channelNumber = 7;
  service(1)->operatorValueA = 0x11;
  DvbBatManager_addService(bat_, 0x6003, 0x10, 0x20, 1);
  DvbBatManager_setChannelNum(bat_);
  EXPECT_EQ(service(1)->channelNumber, 7);
  EXPECT_EQ(service(1)->operatorValueA, 0x11);
  uint16_t ids[4] = {3};
  SDTService_getProperty(service(1), SERVICE_PROP_BOUQUET_ID, ids);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 0x6003);
}

TEST_F(BatNumbering, NoServiceIsMadeInAnSdtNotReadYet) {
  // A bouquet lists service 5 of a TS whose SDT has not been read: nothing is made there (the
  // broadcast's own service would find a stand-in), the records and the bouquet's bit wait.
  uint16_t onid = 0x10, tsid = 0x21;
  DvbTSManager *other = DvbNitManager_obtainTS(nit_, &onid, &tsid, 0x07300000, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, ts_);
  DvbSdtManager *otherSdt = DvbTSManager_getSdt(other);
  DvbBatManager_addService(bat_, 0x6001, 0x10, 0x21, 5);
  DvbBouquet *b = DvbBatManager_findBouquet(bat_, 0x6001);
  DvbBouquetChannel_setNumber(DvbBouquetTS_obtainChannel(DvbBouquet_findTS(b, 0x10, 0x21), 5), 0, 9, 0);
  b->flags |= DVB_BOUQUET_CHANNEL_DATA;
  DvbBatManager_setChannelNum(bat_);
  EXPECT_EQ(otherSdt->numServices, 0);
  EXPECT_TRUE(b->flags & DVB_BOUQUET_CHANNEL_DATA);
  ASSERT_NE(channel(0x6001, 0x10, 0x21, 5), nullptr);
  // Once that SDT is in, the next run numbers the service.
  otherSdt->flags |= SDT_ACTUAL_COMPLETE;
  DvbBatManager_setChannelNum(bat_);
  EXPECT_EQ(otherSdt->numServices, 1);
  EXPECT_FALSE(b->flags & DVB_BOUQUET_CHANNEL_DATA);
}

TEST_F(BatNumbering, QueriesForTheOperatorsThatAskEachTime) {
  bouquet(0x6001, 100);
  bouquet(25315, 300);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 0, 0x10, 0x20, 1), 101);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 25315, 0x10, 0x20, 1), 301);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 0x6001, 0x10, 0x20, 2), 65535);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 0x6001, 0x10, 0x20, 9), -1);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 0x7777, 0x10, 0x20, 1), -1);
  // Operator 32 without a smart card: only bouquet 25315.
  setOperator(32);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 0, 0x10, 0x20, 1), 301);
  EXPECT_EQ(DvbBatManager_getChannelNumber(bat_, 0x6001, 0x10, 0x20, 1), -1);
  // The order word: order low, section number high; the first bouquet when none is named.
  DvbBouquetChannel_setNumber(channel(0x6001, 0x10, 0x20, 1), 3, 101, 7);
  EXPECT_EQ(DvbBatManager_getChannelOrder(bat_, 0, 0x10, 0x20, 1), 0x30007u);
  EXPECT_EQ(DvbBatManager_getChannelOrder(bat_, 25315, 0x10, 0x20, 1), 0u);
  EXPECT_EQ(DvbBatManager_getChannelOrder(bat_, 0, 0x10, 0x20, 9), 0u);
}

// The real BAT entries of the SI manager (none of the doubles'), so that the manager reached
// through property 508 is this module's: the record file written from it and read at start.
class BatOnTheEngine : public SiEngineTest {
 protected:
  void start() {
    startDoubles();
    parts_.bat = DvbSiPart{};
    parts_.batLoadSaved = nullptr;
    engine();
  }
  // A new SI manager over the same files, as at the box's next start.
  void restart() {
    DvbSiManager_delete(si_);
    si_ = nullptr;
    engine();
  }
  void engine() {
    startEngine(&out_);
    bat_ = dvbbat_manager(si_->batManager);
    ASSERT_NE(bat_, nullptr);
    uint16_t onid = 0x10, tsid = 0x20;
    ts_ = DvbNitManager_obtainTS(nit_, &onid, &tsid, 0, nullptr);
    ASSERT_NE(ts_, nullptr);
    service_ = DvbSdtManager_obtainService(DvbTSManager_getSdt(ts_), 0x10, 0x20, 1, 0);
  }
  void TearDown() override { stopEngine(); }
  static std::string run(const std::string &command) { return dvbtest::run(command); }
  static fs::path record() {
    char path[SDK_FILE_PATH_MAX + 8];
    EXPECT_EQ(sdk_file_host_path("dvb_bouquet", SDK_FILE_AREA_BASE, path, sizeof path), 1);
    return path;
  }
  DvbBatManager *bat_ = nullptr;
  DvbTSManager *ts_ = nullptr;
  SDTService *service_ = nullptr;
};

TEST_F(BatOnTheEngine, TheRecordFileSurvivesARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(DvbBatManager_saveBouquets(nullptr), 0);
  const Bytes s = batSection(0x6001, 0, 0, descriptor(0x47, text("Alpha")), {{0x20, 0x10, serviceList({1, 2, 3})}});
  ASSERT_EQ(DvbBatManager_parse(bat_, s.data(), static_cast<int>(s.size())), 0);
  DvbBatManager_addService(bat_, 0x6002, 0x10, 0x20, 1);
  setOperator(58);
  DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6001), 0x10, 0x20), 1);
  DvbBouquetChannel_setNumber(r, 1, 11, 2);
  DvbBouquetChannel_setServiceOrder(r, 0x123, 0x456);
  ASSERT_EQ(DvbBatManager_saveBouquets(si_), 1);
  ASSERT_TRUE(fs::exists(record()));
  // The file as the reader in tools/ sees it, through the compressed record file's blocks.
  const auto read = nlohmann::json::parse(run(std::string(DVBCORE_PYTHON) + " " + DVBCORE_TOOLS + "/dvbfiles/bouquet_record.py '" +
                                              record().string() + "'"));
  ASSERT_EQ(read["bouquets"].size(), 2u);
  EXPECT_EQ(read["bouquets"][0]["name"], "Alpha");
  EXPECT_EQ(read["bouquets"][0]["references"].size(), 3u);
  EXPECT_EQ(read["bouquets"][0]["channels"][0]["service_order1"], 0x123);
  EXPECT_EQ(read["bouquets"][1]["bouquet_id"], 0x6002);

  // The next start: bouquets back, the service with both bouquet ids, the service-order
  // values of operator 58 not restored.
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 0);
  EXPECT_EQ(DvbSiEngine_loadSavedData(si_), 1);
  ASSERT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
  EXPECT_STREQ(DvbBatManager_findBouquet(bat_, 0x6001)->name, "Alpha");
  EXPECT_EQ(DvbBatManager_findBouquet(bat_, 0x6002)->name, nullptr);
  ASSERT_EQ(service_->numBouquetIds, 2);
  EXPECT_EQ(service_->bouquetIds[0], 0x6001);
  EXPECT_EQ(service_->bouquetIds[1], 0x6002);
  DvbBouquetTS *e = DvbBouquet_findTS(DvbBatManager_findBouquet(bat_, 0x6001), 0x10, 0x20);
  ASSERT_EQ(e->numChannels, 1);
  EXPECT_EQ(e->channels[0].channel_number, 11);
  EXPECT_EQ(e->channels[0].order, 2);
  EXPECT_EQ(e->channels[0].section_number, 1);
  EXPECT_EQ(e->channels[0].service_order1, 0);
  // No record: nothing read, nothing changes.
  fs::remove(record());
  DvbBouquetSaved *saved = reinterpret_cast<DvbBouquetSaved *>(1);
  EXPECT_EQ(DvbBatManager_readBouquetFile(&saved), 0);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(uvo_read_bouquets(bat_), 0);
  EXPECT_EQ(DvbBatManager_getBouquetCount(bat_), 2);
}

}  // namespace
}  // namespace dvbtest

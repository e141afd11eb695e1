// The readiness of a service and the EIT data of the broadcast application manager on the real
// store: the day completeness forgotten after 15 days, the receive map's expected segments,
// preparing for a page while the store is stopped or has no stream, and ".dat" and ".eit" files
// served by a double of the application manager's EIT file table from files the test writes,
// with cut sections and missing files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "configure.h"
#include "dvbcore_interface.h"
#include "epg_parse.h"
#include "epg_requests.h"
#include "epg_sections.h"
#include "epg_store_fixture.h"

namespace {

using namespace epgtest::sections;
using epgtest::g_siMessages;

// The application manager's EIT files: names per call, whole files with their section offset,
// and section files read from disk; the reads are counted.
class EitFilesDouble {
 public:
  EitFilesDouble() {
    char pattern[] = "/tmp/epg_files_XXXXXX";
    dir_ = mkdtemp(pattern);
    instance_ = this;
    table_.getMutiEitDataFile = [](uint32_t, int, uint32_t, int, char (*names)[EPG_EIT_FILE_NAME_SIZE], int capacity,
                                   int *count) {
      *count = 0;
      for (const auto &n : instance_->names)
        if (*count < capacity) std::snprintf(names[(*count)++], EPG_EIT_FILE_NAME_SIZE, "%s", n.c_str());
      return instance_->kind;
    };
    table_.parseDAT = [](const char *name, uint8_t **data, int *length, int *offset) {
      const std::string bytes = instance_->read(name);
      if (bytes.empty()) return -1;
      *data = static_cast<uint8_t *>(std::malloc(bytes.size()));
      std::memcpy(*data, bytes.data(), bytes.size());
      *length = static_cast<int>(bytes.size());
      *offset = instance_->datOffset;
      return 0;
    };
    table_.freeDAT = [](uint8_t *data) { std::free(data); };
    table_.openEitSectionFile = [](const char *name) -> void * { return std::fopen(name, "rb"); };
    table_.getEitSectionFileSize = [](void *file) {
      auto *f = static_cast<FILE *>(file);
      std::fseek(f, 0, SEEK_END);
      return static_cast<int>(std::ftell(f));
    };
    table_.readEitSectionFile = [](void *file, int offset, uint8_t *buffer, int size) {
      ++instance_->reads;
      auto *f = static_cast<FILE *>(file);
      std::fseek(f, offset, SEEK_SET);
      return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(size), f));
    };
    table_.closeEitSectionFile = [](void *file) { std::fclose(static_cast<FILE *>(file)); };
    DvbEpg_setEitFileNeighbour(&table_);
  }
  ~EitFilesDouble() {
    DvbEpg_setEitFileNeighbour(nullptr);
    std::filesystem::remove_all(dir_);
    instance_ = nullptr;
  }
  std::string write(const std::string &name, const Bytes &bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::vector<std::string> names;
  int kind = 1;
  int datOffset = 0;
  int reads = 0;

 private:
  std::string read(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static inline EitFilesDouble *instance_ = nullptr;
  std::string dir_;
  DvbEpgEitFileNeighbour table_{};
};

class EitPrepareTest : public epgtest::EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    dvbcore_setModuleMode(EIT_MODE_EPG);
    ts_ = DvbEitTS_new(si_, nullptr);
    ts_->transport_stream_id = 2;
    service_ = DvbEitTS_addService(ts_, 1, 2, 5, 1);
  }
  void TearDown() override {
    DvbEitReqMgr_clear();
    store_->current_eit_service = nullptr;
    store_->current_eit_ts = nullptr;
    DvbEitTS_delete(ts_);
    dvbcore_setModuleMode(0);
    Configure_getData()->system->operatorId = 0;
    EpgStoreFixture::TearDown();
  }
  bool sent(int code, uint32_t param) {
    for (const auto &m : g_siMessages)
      if (m.first == code && m.second == param) return true;
    return false;
  }
  Bytes event(uint16_t id, uint8_t hour) {
    return eitEvent(id, kMjd, {hour, 0, 0}, 0x003000, false, shortEvent("chi", "e" + std::to_string(id), ""));
  }
  DvbEitTS *ts_ = nullptr;
  DvbEitService *service_ = nullptr;
  EitFilesDouble files_;
};

TEST_F(EitPrepareTest, ApplicationFilesGiveTheirWholeSectionsToTheParser) {
  const Bytes one = eitSection(0x50, 5, 2, 1, 0, event(0x10, 0x08));
  const Bytes two = eitSection(0x50, 5, 2, 1, 8, event(0x11, 0x09));
  const Bytes pf = eitSection(0x4F, 5, 2, 1, 0, event(0x12, 0x10));  // other P/F: skipped
  struct Case {
    const char *name;
    int kind;
    Bytes bytes;
    int offset;
    std::vector<uint16_t> events;  // filed
    int result;
  };
  const std::vector<Case> cases = {
      {".dat from its offset, the last section cut", 1, Bytes(4, 0xAA) + one + pf + Bytes(two.begin(), two.end() - 3), 4,
       {0x10}, 1},
      {".dat offset past its length", 1, one, 400, {}, 0},
      {".eit of whole sections", 2, one + two, 0, {0x10, 0x11}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DvbEitService_resetEvents(service_, 0, 0);
    g_siMessages.clear();
    files_.kind = c.kind;
    files_.datOffset = c.offset;
    files_.names = {files_.write("a.file", c.bytes)};
    ts_->table_mask = 0x1;
    EXPECT_EQ(DvbEitTS_parseAppEitData(ts_), c.result);
    for (uint16_t id : {0x10, 0x11, 0x12}) {
      const bool filed = DvbEitService_getEventById(service_, id) != nullptr;
      EXPECT_EQ(filed, std::find(c.events.begin(), c.events.end(), id) != c.events.end()) << id;
    }
    EXPECT_EQ(sent(DVB_MESSAGE_EIT_READY, 0xFFFF0002u), c.result == 1);
    EXPECT_EQ(sent(DVB_MESSAGE_EIT_TIMEOUT, 0xFFFF0000u), c.result == 0);
  }
}

TEST_F(EitPrepareTest, SectionFilesAreReadInChunksAndASectionAcrossTwoChunksIsParsedWhole) {
  files_.kind = 2;
  // Exactly 8,192 bytes: read twice, the second read finding nothing.
  files_.names = {files_.write("a.eit", sized(1, 2, 5, 0x50, 0, 4096) + sized(1, 2, 5, 0x50, 1, 4096))};
  EXPECT_EQ(DvbEitTS_parseAppEitData(ts_), 1);
  EXPECT_EQ(files_.reads, 2);
  EXPECT_EQ(service_->schedule_count, 2);
  // 3 sections of 3,000 bytes: the third starts in the first chunk and ends in the second.
  files_.reads = 0;
  files_.names = {files_.write("b.eit", sized(1, 2, 5, 0x50, 8, 3000) + sized(1, 2, 5, 0x50, 9, 3000) +
                                            sized(1, 2, 5, 0x50, 10, 3000))};
  EXPECT_EQ(DvbEitTS_parseAppEitData(ts_), 1);
  EXPECT_EQ(service_->schedule_count, 5);
  EXPECT_NE(DvbEitService_getEventById(service_, 11), nullptr);
  // A missing file, then no application manager at all: the failure path, request cancelled.
  for (bool withTable : {true, false}) {
    g_siMessages.clear();
    files_.names = {"/nonexistent/c.eit"};
    if (!withTable) DvbEpg_setEitFileNeighbour(nullptr);
    dvbcore_setModuleMode(EIT_MODE_SEARCH_PROGRAM);
    store_->search_action = -1;
    EXPECT_EQ(DvbEitTS_parseAppEitData(ts_), 0);
    EXPECT_TRUE(sent(DVB_MESSAGE_EIT_TIMEOUT, 0xFFFF0000u));
    EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_SEARCHED);
    EXPECT_EQ(store_->search_action, 0);
    EXPECT_TRUE(logged("[DVBCORE][EPG][AppEitManager]failed! parse eit data!!!\n"));
  }
}

TEST_F(EitPrepareTest, TheReceiveMapCountsTheCurrentServicesSegments) {
  store_->current_eit_service = service_;
  auto *map = static_cast<DvbEitReceiveMap *>(store_->receive_map);
  struct Case {
    int op;
    int expected;  // after two sections of table 0x50, one of 0x51
  };
  for (const Case &c : std::vector<Case>{{0, 2 + 1}, {7, 64}}) {
    SCOPED_TRACE(c.op);
    *map = DvbEitReceiveMap{};
    Configure_getData()->system->operatorId = c.op;
    DvbEitTS_markSegment(ts_, 5, 0x50, 0, 15);   // segment 0 of 2
    DvbEitTS_markSegment(ts_, 5, 0x50, 8, 15);   // segment 1
    DvbEitTS_markSegment(ts_, 5, 0x50, 9, 15);   // segment 1 again
    DvbEitTS_markSegment(ts_, 5, 0x51, 0, 7);    // segment 0 of 1
    DvbEitTS_markSegment(ts_, 6, 0x50, 16, 23);  // another service: ignored
    EXPECT_EQ(map->service_id, 5);
    EXPECT_EQ(map->received, 3);
    EXPECT_EQ(map->expected, c.expected);
  }
  // The parse of a schedule section marks its segment.
  *map = DvbEitReceiveMap{};
  const Bytes s = eitSection(0x50, 5, 2, 1, 16, event(0x20, 0x08));
  DvbEitHandle_parseCachedSection(ts_, nullptr, EIT_MODE_EPG, s.data(), static_cast<int>(s.size()), nullptr);
  EXPECT_EQ(map->segment_seen[0][2], 1);
}

TEST_F(EitPrepareTest, AServicesReadinessAndItsPreparationForAPage) {
  // Day completeness 15 days old is forgotten.
  service_->flag_day = static_cast<uint16_t>(363 - 15);
  service_->day_complete[3] = 1;
  EXPECT_EQ(DvbEitService_checkSearch(service_, 0), 2);
  EXPECT_EQ(service_->flag_day, 0);
  EXPECT_EQ(service_->day_complete[3], 0);
  // Preparing while the store is stopped, and with no stream of the main frequency.
  EXPECT_EQ(DvbEitService_preparePrograms(nullptr), -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]please start search!!! at first!!!may be searching other schedule\n"));
  store_->search_status = 6;
  EXPECT_EQ(DvbEitService_preparePrograms(nullptr), -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]invalid ts handle............\n"));
  // A stream with nothing to receive is ready at once; one that waits for its schedule is
  // searched for, its request queued.
  EXPECT_EQ(DvbEitTS_prepare(ts_, nullptr), 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG][EPG] EIT Ready.................\n"));
  ts_->flags |= EIT_TS_FLAG_ACTUAL_SCHEDULE | EIT_TS_FLAG_SCHEDULE_READY;
  EXPECT_EQ(DvbEitTS_prepare(ts_, nullptr), 0);
  EXPECT_EQ(store_->search_status, EIT_SEARCH_STATUS_PREPARE_SCHEDULES);
  EXPECT_EQ(store_->current_eit_ts, ts_);
  auto *requests = static_cast<DvbEitReqMgr *>(store_->request_manager);
  EXPECT_EQ(requests->count, 1);
  EXPECT_EQ(requests->requests[0].ts, ts_);
  dvbcore_setModuleMode(20);
  EXPECT_EQ(DvbEitTS_prepare(ts_, nullptr), -1);
  // Which services carry EIT.
  EXPECT_EQ(DvbEitTS_hasEitInfo(ts_), 0);
  service_->service_type = 1;
  EXPECT_EQ(DvbEitTS_hasEitInfo(ts_), 1);
  EXPECT_EQ(DvbEitTS_hasEitInfo(nullptr), 0);
}

}  // namespace

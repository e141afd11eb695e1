// The SI manager's service operations: the categories and their record file, the time-shift
// list, and the service opening and closing on the real SI engine of the DVB shell.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "channel_by_type.h"
#include "compress_file.h"
#include "dsmcc_manager.h"
#include "dvb_ait.h"
#include "dvb_nit.h"
#include "dvb_search.h"
#include "dvb_siservice.h"
#include "dvbc_lists_env.h"
#include "dvbc_data.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"

namespace {

using namespace dvbtest;
using V = std::vector<U>;

// A manager record holding only what the category and time-shift operations use.
class Categories : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    si_ = DvbSiManager{};
    si_.categories = dvbsi_categoriesNew();
    sdk_file_delete("category_info", SDK_FILE_AREA_BASE);
  }
  void TearDown() override {
    dvbsi_categoriesFree(si_.categories);
    DvbSiManager_freeTstvlist(&si_);
    sdk_file_delete("category_info", SDK_FILE_AREA_BASE);
    DvbTest::TearDown();
  }
  int add(uint16_t number, const char *language, const char *name) {
    return DvbSiManager_obtainCateorML(&si_, number, language, 3, name, static_cast<int>(std::strlen(name)));
  }
  std::string name(uint16_t number, const char *language) {
    const char *out = nullptr;
    return DvbSiManager_getCategoryName(&si_, number, language, &out) == 0 ? out : "(none)";
  }
  // The whole record's bytes as the compressed record file gives them back, field by field.
  static void writeRecord(const std::vector<std::vector<uint8_t>> &fields) {
    CompressFile *f = compress_file_open("category_info", "w", 1, 0);
    ASSERT_NE(f, nullptr);
    for (const auto &field : fields) compress_file_write(f, field.data(), static_cast<int>(field.size()));
    ASSERT_EQ(compress_file_close(f), 1);
  }
  void restart() {
    dvbsi_categoriesFree(si_.categories);
    si_.categories = dvbsi_categoriesNew();
  }
  DvbSiManager si_{};
};

TEST_F(Categories, LanguagesPerCategoryAreSixAtMostAndMatchWithoutCase) {
  const char *languages[] = {"chi", "eng", "fre", "ger", "spa", "ita"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(add(0x10, languages[i], "News"), 1) << i;
  EXPECT_EQ(add(0x10, "jpn", "News"), -1) << "a seventh language";
  EXPECT_EQ(add(0x10, "ENG", "Other"), 0) << "the same language in other case";
  EXPECT_EQ(name(0x10, "ENG"), "News");
  EXPECT_EQ(add(0x20, "eng", std::string(40, 's').c_str()), 1);
  EXPECT_EQ(name(0x20, "eng"), std::string(31, 's')) << "names are cut to 31 characters";
  EXPECT_EQ(name(0x20, "chi"), "(none)");
  EXPECT_EQ(name(0x30, "eng"), "(none)");
  uint16_t numbers[4] = {};
  EXPECT_EQ(DvbSiManager_getCateorInfo(&si_, numbers, 4), 2);
  EXPECT_EQ(numbers[0], 0x10);
  EXPECT_EQ(numbers[1], 0x20);
  EXPECT_EQ(DvbSiManager_getCateorInfo(&si_, numbers, 1), 1);
  EXPECT_EQ(DvbSiManager_getCateorInfo(&si_, nullptr, 4), 0);
}

TEST_F(Categories, TheRecordIsWrittenReadBackAfterARestartAndOtherVersionsAreIgnored) {
  EXPECT_EQ(DvbSiManager_saveCategoryInfo(&si_), 0);
  EXPECT_EQ(DvbSiManager_readCategoryInfo(&si_), -1) << "saving with no category writes nothing";
  add(0x101, "chi", "Sport");
  add(0x101, "eng", "Sport EN");
  add(0x7, "eng", "Film");
  ASSERT_EQ(DvbSiManager_saveCategoryInfo(&si_), 0);
  // The record as a reader written from its layout sees it, field by field.
  const auto read = nlohmann::json::parse(run(std::string(SISERVICE_PYTHON) + " " + SISERVICE_TOOLS +
                                              "/dvbfiles/category_info.py '" + dvbHostPath("category_info").string() + "'"));
  EXPECT_EQ(read, nlohmann::json::parse(R"({"version": 2, "truncated": false, "categories": [
      {"number": 257, "names": [{"language": "chi", "name": "Sport"}, {"language": "eng", "name": "Sport EN"}]},
      {"number": 7, "names": [{"language": "eng", "name": "Film"}]}]})"));
  restart();
  ASSERT_EQ(DvbSiManager_readCategoryInfo(&si_), 0);
  uint16_t numbers[4] = {};
  ASSERT_EQ(DvbSiManager_getCateorInfo(&si_, numbers, 4), 2);
  EXPECT_EQ(numbers[0], 0x101);
  EXPECT_EQ(numbers[1], 0x7);
  EXPECT_EQ(name(0x101, "eng"), "Sport EN");
  EXPECT_EQ(name(0x101, "CHI"), "Sport");
  EXPECT_EQ(name(0x7, "eng"), "Film");

  // A version-1 record leaves the list as it was.
  ASSERT_NO_FATAL_FAILURE(writeRecord({{1}, {1}, {0x05, 0x00}, {0, 0}}));
  ASSERT_EQ(DvbSiManager_readCategoryInfo(&si_), 0);
  EXPECT_EQ(DvbSiManager_getCateorInfo(&si_, numbers, 4), 2);
  // A record cut short is read as far as it is whole.
  std::vector<uint8_t> language = {'e', 'n', 'g', 0}, title(32, 0);
  std::memcpy(title.data(), "Kids", 4);
  ASSERT_NO_FATAL_FAILURE(writeRecord({{2}, {3}, {0x09, 0x00}, {1, 0}, language, title, {0x0A, 0x00}}));
  restart();
  ASSERT_EQ(DvbSiManager_readCategoryInfo(&si_), 0);
  ASSERT_EQ(DvbSiManager_getCateorInfo(&si_, numbers, 4), 1);
  EXPECT_EQ(numbers[0], 9);
  EXPECT_EQ(name(9, "eng"), "Kids");
}

TEST_F(Categories, AtMost255CategoriesAreStored) {
  for (int i = 0; i < 300; ++i) add(static_cast<uint16_t>(i), "eng", "c");
  ASSERT_EQ(DvbSiManager_saveCategoryInfo(&si_), 0);
  restart();
  ASSERT_EQ(DvbSiManager_readCategoryInfo(&si_), 0);
  std::vector<uint16_t> numbers(400);
  EXPECT_EQ(DvbSiManager_getCateorInfo(&si_, numbers.data(), 400), 255);
  EXPECT_EQ(numbers[254], 254);
  EXPECT_TRUE(logged("300 categories, the first 255 stored"));
}

TEST_F(Categories, ATimeShiftListOfMoreThan32IsRefusedAndTheOldOneKept) {
  std::vector<TstvListEntry> entries(33);
  std::vector<std::string> urls;
  for (int i = 0; i < 33; ++i) urls.push_back("rtsp://tstv/" + std::to_string(i));
  for (int i = 0; i < 33; ++i) {
    entries[i].serviceId = static_cast<uint16_t>(i + 1);
    entries[i].url = urls[i].c_str();
  }
  ASSERT_EQ(DvbSiManager_setTstvlist(&si_, entries.data(), 2), 0);
  urls[0] = "changed by the caller";
  EXPECT_EQ(DvbSiManager_setTstvlist(&si_, entries.data(), 33), 0);
  EXPECT_TRUE(logged("[SI]DvbSiManager_setTstvlist count > MAX_VOD_NUM return ...\n"));
  ASSERT_EQ(si_.tstvCount, 2);
  const auto *list = static_cast<const TstvListEntry *>(si_.tstvList);
  EXPECT_EQ(list[1].serviceId, 2);
  EXPECT_STREQ(list[0].url, "rtsp://tstv/0") << "the text is the list's own copy";
}

// The opening on the real engine, its search start and its messages recorded.
class ServiceOpening : public ShellLists {
 protected:
  void SetUp() override {
    ShellLists::SetUp();
    if (HasFatalFailure()) return;
    table_ = *DvbSiEngine_table();
    table_.startSearch = [](DvbSiManager *, int mode, const DeliverySystem *d, int hidden) {
      Recorder::add("startSearch", {static_cast<U>(mode), d->frequency, d->symbol_rate, d->modulation, d->type,
                                    static_cast<U>(hidden)});
      return 1;
    };
    table_.ioctl = [](DvbSiManager *, int code, U p) {
      const auto *play = reinterpret_cast<const uint32_t *>(p);
      Recorder::add("ioctl", {static_cast<U>(code), play[0], play[1], play[2]});
      return 0;
    };
    table_.setProperty = [](DvbSiManager *m, int id, U value) {
      if (id == 515 || id == 536) Recorder::add("setProperty", {static_cast<U>(id), value});
      return DvbSiEngine_table()->setProperty(m, id, value);
    };
    dvbcore_setSiNeighbour(&table_);
    player_.stopAV = [](int force) {
      Recorder::add("stopAV", {static_cast<U>(force)});
      return 1;
    };
    dvbcore_setPlayerNeighbour(&player_);
    setMain(0x02590000);
    DvbTSManager *ts = addTs(0x02590000, 8, 601);
    addService(ts, 8, 601, 1, "Harbour One");
    Recorder::clear();
  }
  void TearDown() override {
    dvbcore_setPlayerNeighbour(nullptr);
    ShellLists::TearDown();
  }
  // A VOD search running, as the search manager records it, with a lookup of `lookup`.
  void vodSearchRunning(uint32_t lookup) {
    underCore([&] {
      DvbSearchManager *search = dvbsearch_manager(si_->searchManager);
      dvbsearch_set(search, DVB_SEARCH_STATE, DVB_SEARCH_RUNNING);
      dvbsearch_set(search, DVB_SEARCH_MODE, DVB_SEARCH_VOD);
      dvbsearch_set(search, DVB_SEARCH_VOD_LOOKUP, lookup);
    });
  }
  int open(uint32_t f, uint16_t sid, uint16_t pmt) {
    int r = 0;
    underCore([&] { r = DvbSiManager_openServiceOn(si_, f, 0x68750, 0x103, sid, pmt); });
    return r;
  }
  DvbcSiNeighbour table_{};
  DvbcPlayerNeighbour player_{};
};

TEST_F(ServiceOpening, AnOpeningStopsTheVodSearchStillRunning) {
  vodSearchRunning(1);
  EXPECT_EQ(open(0x03070000, 9, 0), 0);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH] Last request(vod open) haven't finished,stop now!\n"));
  ASSERT_FALSE(Recorder::named("setProperty").empty());
  EXPECT_EQ(Recorder::named("setProperty").at(0).args, (V{515, 0}));
  EXPECT_EQ(Recorder::named("startSearch").size(), 1u);
}

TEST_F(ServiceOpening, UnknownServicesAndStreamsStartTheirSearches) {
  EXPECT_EQ(open(0, 1, 0), -1);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DvbSiManager_openService]frequency == 0!!!\n"));
  EXPECT_EQ(open(0x02590000, 9, 0), 0) << "known TS, unknown service";
  EXPECT_TRUE(logged("The input frequency(0x2590000) is already existed,but the input servcie_id(0x9) don't find!"));
  EXPECT_EQ(open(0x03070000, 9, 0), 0) << "unknown TS";
  EXPECT_EQ(open(0x03070000, 0, 0x40), 0) << "by PMT PID";
  EXPECT_EQ(open(0x03070000, 0, 0), 0);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][VOD_SERVICE_OPEN] The input service_id and pmt_pid is 0 !!!\n"));
  const auto searches = Recorder::named("startSearch");
  ASSERT_EQ(searches.size(), 3u);
  EXPECT_EQ(searches[0].args, (V{6, 0x02590000, 0x68750, 3, 'D', 0})) << "live TV on the known TS";
  EXPECT_EQ(searches[1].args, (V{5, 0x03070000, 0x68750, 3, 'D', 0})) << "VOD on an unknown TS";
  EXPECT_EQ(searches[2].args[0], 5u);
  uint16_t value = 0;
  DvbSiManager_getProperty(si_, 551, &value);
  EXPECT_EQ(value, 9);
  DvbSiManager_getProperty(si_, 552, &value);
  EXPECT_EQ(value, 0x40);
  EXPECT_TRUE(Recorder::named("ioctl").empty());
}

TEST_F(ServiceOpening, TheShellsOpenServiceReachesTheOpening) {
  EXPECT_EQ(DVBSI_openService(0, 0x68750, 3, 1, 0), -1);
  EXPECT_FALSE(logged("[DVBCORE][MANUALSEARCH][DvbSiManager_openService]frequency == 0!!!\n")) << "not installed";
  siservice_install();
  EXPECT_EQ(DVBSI_openService(0, 0x68750, 3, 1, 0), -1);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DvbSiManager_openService]frequency == 0!!!\n"));
  siservice_uninstall();
}

TEST_F(ServiceOpening, ALoaderUpgradeIsMarkedFoundAndHandedToThePlatformLoader) {
  ASSERT_EQ(dvbcore_setLateSlot(67, [](U loader, U id, U value, U, U, U) -> U {
              Recorder::add("DvbLoader_setProperty", {loader, id, value});
              return 0;
            }),
            1);
  const uint8_t descriptor[4] = {1, 2, 3, 4};
  EXPECT_EQ(DvbSiManager_startLoaderUpgrade(descriptor, 4), -1) << "the simulator has no loader";
  EXPECT_EQ(Recorder::named("DvbLoader_setProperty").at(0).args, (V{0, 19, 1}));
  dvbcore_setLateSlot(67, nullptr);
}

TEST_F(ServiceOpening, TheTimeShiftSlotFillsTheManagersList) {
  siservice_install();
  DvbUser_installTstvSlot(1);
  std::string url = "rtsp://tstv/7";
  const TstvListEntry entry{0, 8, 601, 1, 7, 554, 0x0A000001, url.c_str(), 1};
  const auto slot = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[28]);
  slot(w(&entry), 1, 0, 0, 0, 0);
  url.assign("changed");
  EXPECT_FALSE(logged("[DVB][GLUE] DvbSiManager_setTstvlist absent"));
  ASSERT_EQ(si_->tstvCount, 1);
  int32_t count = 0;
  void *list = nullptr;
  DvbSiManager_getProperty(si_, 632, &count);
  DvbSiManager_getProperty(si_, 631, &list);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(list, si_->tstvList);
  const auto *kept = static_cast<const TstvListEntry *>(list);
  EXPECT_EQ(kept->serviceId, 7);
  EXPECT_STREQ(kept->url, "rtsp://tstv/7");
  DvbUser_installTstvSlot(0);
  underCore([&] { DvbSiManager_freeTstvTexts(si_->tstvList); });
  siservice_uninstall();
}

TEST_F(ServiceOpening, TheCloseSlotStopsThePlayAndForgetsTheStreams) {
  siservice_install();
  dvbcore_setSiNeighbour(&table_);
  si_->audioStreamCount = 3;
  si_->audioPlayFrequency = 0x02590000;
  si_->vodStream[0] = 7;
  const auto slot = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[29]);
  vodSearchRunning(0);
  underCore([&] { slot(0, 0, 0, 0, 0, 0); });
  EXPECT_TRUE(Recorder::named("setProperty").empty()) << "a search without a lookup goes on";
  vodSearchRunning(1);
  underCore([&] { slot(0, 0, 0, 0, 0, 0); });
  const auto stops = Recorder::named("setProperty");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].args, (V{515, 0}));
  EXPECT_EQ(stops[1].args, (V{536, 0}));
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DvbSiManager_closeService]  stop searching... ! \n"));
  ASSERT_EQ(Recorder::named("stopAV").size(), 2u);
  EXPECT_EQ(DvbSiManager_closeService(), 0) << "the page objects' close, from their thread";
  ASSERT_EQ(Recorder::named("stopAV").size(), 3u);
  EXPECT_TRUE(Recorder::named("stopAV").back().locked);
  EXPECT_EQ(Recorder::named("stopAV").at(0).args, (V{0}));
  EXPECT_EQ(si_->audioStreamCount, 0);
  EXPECT_EQ(si_->audioPlayFrequency, 0u);
  EXPECT_EQ(si_->vodStream[0], 0);
  siservice_uninstall();
}

// The interactive application on the real engine and a DSM-CC manager holding applications:
// the NIT's 0x8A linkage service (ETV-O) is taken before the service's own (ETV-S), and the
// chosen one must pass the version, addressing and control-code checks.
class EtvApplication : public ServiceOpening {
 protected:
  void SetUp() override {
    ServiceOpening::SetUp();
    if (HasFatalFailure()) return;
    DvbTSManager *ts = addTs(0x02670000, 8, 602);
    addService(ts, 8, 602, 0x20, "Portal");
    addService(ts, 8, 602, 0x21, "Shop");
    dsmcc_ = DSMCCManager_new(0, si_);
    ASSERT_NE(dsmcc_, nullptr);
    saved_ = si_->dsmccManager;
    si_->dsmccManager = dsmcc_;
  }
  void TearDown() override {
    if (dsmcc_) {
      si_->dsmccManager = saved_;
      DSMCCManager_delete(dsmcc_);
    }
    ServiceOpening::TearDown();
  }
  void addApp(uint16_t serviceId, uint16_t id, uint32_t version = 0x000101, uint8_t control = 1, uint8_t mode = 0) {
    DvbAitApp app{};
    app.original_network_id = 8;
    app.transport_stream_id = 602;
    app.service_id = serviceId;
    app.application_id = id;
    app.organisation_id = 1;
    app.required_version = version;
    app.application_control_code = control;
    app.addressing_mode = mode;
    underCore([&] { ASSERT_EQ(DSMCCManager_addAITApp(dsmcc_, &app), 0); });
  }
  uint16_t chosen(uint16_t serviceId, uint16_t *applicationId = nullptr) {
    SDTService *s = nullptr;
    void *app = nullptr;
    underCore([&] { s = DvbSiManager_getETVApplication(si_, 8, 602, serviceId, &app); });
    if (!s) return 0;
    uint16_t ids[3] = {};
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    if (applicationId) *applicationId = static_cast<DvbAitApp *>(app)->application_id;
    return ids[2];
  }
  DSMCCManager *dsmcc_ = nullptr;
  void *saved_ = nullptr;
};

TEST_F(EtvApplication, TheLinkageServiceComesBeforeTheServicesOwnAndTheChecksRefuse) {
  EXPECT_EQ(chosen(0x21), 0) << "no application";
  EXPECT_TRUE(logged("Failed to get ETV-S  0x8/0x25a/0x21."));
  addApp(0x21, 1);
  uint16_t id = 0;
  EXPECT_EQ(chosen(0x21, &id), 0x21) << "ETV-S without a linkage";
  EXPECT_EQ(id, 1);
  addApp(0x20, 2);
  DvbNitManager *nit = dvbnit_manager(si_->nitManager);
  nit->applicationIds[0] = 8, nit->applicationIds[1] = 602, nit->applicationIds[2] = 0x20;
  EXPECT_EQ(chosen(0x21, &id), 0x20) << "ETV-O first";
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(logged("get ETV-O"));
  nit->applicationIds[2] = 0xFFFF;
  // The service's own application, refused by each check in turn.
  struct Refusal {
    uint32_t version;
    uint8_t control, mode;
    const char *log;
  };
  for (const Refusal &r : {Refusal{0x000102, 1, 0, "check IAP failed"}, Refusal{0x000101, 1, 1, "check Addressing failed"},
                           Refusal{0x000101, 2, 0, "check Control code failed"}}) {
    sdktest::Capture::clear();
    addApp(0x21, 1, r.version, r.control, r.mode);
    EXPECT_EQ(chosen(0x21), 0) << r.log;
    EXPECT_TRUE(logged(r.log)) << r.log;
  }
}

}  // namespace

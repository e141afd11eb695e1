// appManager and App over the real application manager engine: the engine is the DVB core's
// module 100 over the real SI engine, DSM-CC manager and search on the simulator's file tuner.
// A stream made here carries a data service whose PMT signals an AIT naming an application in
// the service's object carousel; the carousel holds "import.dapx" (packed by tools/dapx_pack.py
// with a page and a default prompt file in GBK). On a first start the engine boots from that
// service, fetches the package from the carousel and installs it; a trusted page then sees the
// installed application, its prompt and its files through appManager.
#include "app_carousel_boot_support.h"
#include "app_engine.h"
#include "app_registry.h"
#include "appmgr/dvbjsi_appmgr.h"
#include "dvbc_appmgr.h"
#include "dvbc_query.h"
#include "dvbjsi_internal.h"
#include "dvb_ait.h"
#include "dvb_service_play.h"
#include "dvb_si_url.h"
#include "dvb_siservice.h"
#include "play_doubles.h"
#include "jscore_api.h"
#include "js_test_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace dvbjsitest {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kTsid = 1, kService = 101;
constexpr uint16_t kPromptId = 9;
// "中文" in GBK, and in UTF-8 as the page reads it.
const char kGbk[] = "\xd6\xd0\xce\xc4";
const char kUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";

void put16(std::string &b, unsigned v) {
  b.push_back(char(v >> 8));
  b.push_back(char(v));
}

// A default prompt file: prompt id kPromptId shows `text` on the boot service.
std::string defaultPrompt(const std::string &text) {
  std::string body;
  put16(body, 1);
  put16(body, kPromptId);
  put16(body, 1);
  put16(body, unsigned(text.size()));
  body += text;
  put16(body, 1);
  put16(body, kTsid);
  put16(body, kService);
  std::string file;
  const uint32_t length = uint32_t(body.size() + 5);
  for (int s = 24; s >= 0; s -= 8) file.push_back(char(length >> s));
  file.push_back(0);  // a default file
  return file + body;
}

class DvbjsiAppCarousel : public appenginetest::CarouselBootTest {
 protected:
  void TearDown() override {
    if (page_) jscore_page_context_release(page_);
    dvbjsi::releaseClass(*dvbjsi::globalClass("appManager"));
    App_releaseClass();
    CarouselBootTest::TearDown();
  }

  // The boot stream with an AIT stream in the PMT (tag 12) and its AIT: application 1 of
  // organisation 10, "News", in the carousel of tag 11 at `root` + `path` (the HTML location
  // descriptor's two parts). The package holds a page and a default prompt file in GBK. A second
  // data service, 102, has a carousel of its own (tag 13) and no AIT.
  std::string bootStream(const std::string &root = "/", const std::string &path = "index.htm") {
    fs::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "index.htm") << "<html><body>news from the carousel</body></html>";
    std::ofstream(dir_ / "src" / "prompt.ttb", std::ios::binary) << defaultPrompt(kGbk);
    const std::string package = pack("[app]\nproductId: 1\nname: News\nversion: 2.15\nsource: src/\nlocation: ui/\n"
                                     "entry: app/\nendTime: 2099-12-31 23:59:59\n",
                                     {{"index.htm", dir_ / "src" / "index.htm"}, {"prompt.ttb", dir_ / "src" / "prompt.ttb"}});
    nlohmann::json d = bootTables(259, package);
    d["tables"][1]["streams"].push_back(nlohmann::json::parse(R"(
      {"type": 5, "pid": 497, "descriptors": [
        {"type": "stream_identifier", "component_tag": 12},
        {"type": "application_signalling", "applications": [{"application_type": 16, "ait_version": 1}]}]})"));
    d["tables"].push_back(nlohmann::json::parse(R"(
      {"table": "ait", "pid": 497, "application_type": 16, "version": 1, "repeat_ms": 200,
       "applications": [{"organisation_id": 10, "application_id": 1, "control_code": 1, "descriptors": [
         {"type": "application_name", "names": [{"language": "eng", "name": "News"}]},
         {"type": "transport_protocol", "protocol_id": 1, "label": 1, "component_tag": 11},
         {"type": "raw", "tag": "0x09"}]}]})"));
    const std::string location = std::string(1, char(root.size())) + root + path;
    d["tables"].back()["applications"][0]["descriptors"].back()["hex"] =
        tsw::hexOf(tsw::Bytes(location.begin(), location.end()));
    d["tables"][0]["programs"].push_back({{"number", 102}, {"pid", 513}});
    d["tables"].push_back(nlohmann::json::parse(R"(
      {"table": "pmt", "pid": 513, "program_number": 102, "streams": [
        {"type": "0x0B", "pid": 498, "descriptors": [
          {"type": "carousel_identifier", "carousel_id": 8},
          {"type": "stream_identifier", "component_tag": 13},
          {"type": "data_broadcast_id", "data_broadcast_id": 7}]}]})"));
    d["tables"][2]["services"].push_back(nlohmann::json::parse(
        R"({"service_id": 102, "descriptors": [{"type": "service", "service_type": 12, "provider": "Boot", "name": "Files"}]})"));
    d["tables"].push_back(nlohmann::json::parse(R"(
      {"table": "carousel", "name": "files", "pid": 498, "carousel_id": 8, "component_tag": 13,
       "dsi_transaction_id": "0x80000006", "dii_transaction_id": "0x80000008",
       "original_network_id": 1, "transport_stream_id": 1, "service_id": 102,
       "files": [{"path": "index.htm", "text": "<html>files</html>\n"}]})"));
    return writeStream("boot259.ts", d);
  }
  // Boots from the stream's service (items 39 to 42: 259 MHz, 6875, 64-QAM, 101) until the
  // import package is installed.
  void bootFromTheCarousel(const std::string &stream) {
    ASSERT_NO_FATAL_FAILURE(startRealStack({{259, stream}}, {.configuration = true, .parts = &parts_}));
    engine_ = AppMgrEngine_getHandle();
    ASSERT_NE(engine_, nullptr);
    const intptr_t values[] = {0x2590000, 0x68750, 3, kService};
    locked([&] {
      for (int i = 0; i < 4; ++i) ASSERT_EQ(Configure_setValue(Configure_getApi(), 39 + i, values[i]), 0);
      Configure_getData()->system->startMode = 2;
    });
    int booted = 0;
    locked([&] { booted = AppMgrEngine_boot(engine_); });
    ASSERT_EQ(booted, 1);
    ASSERT_TRUE(waitFor([&] { return imported() != nullptr; })) << "boot status " << AppMgrEngine_bootStatus(engine_);
    page_ = jscore_page_context_create("ui://home/apps.htm");
    ASSERT_NE(page_, nullptr);
    JSClassRef handle = dvbjsi::classHandle(*dvbjsi::globalClass("appManager"));
    jsPutGlobal(page_, "appManager", jscore_object_make(page_, handle, nullptr));
  }
  // The installed import application (product 1); call under the core lock.
  AppRegItem *imported() const {
    AppRegisterManager *rm = engine_->pRegisterManager;
    for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
      AppRegItem *x = AppRegisterManager_getItem(rm, i);
      if (x->productId == 1 && (x->flags & APP_FLAG_INSTALLED)) return x;
    }
    return nullptr;
  }
  // A registry text of the item as the engine holds it.
  std::string held(int property) {
    char text[260] = {};
    locked([&] { AppRegItem_getProperty(imported(), property, text, sizeof text); });
    return text;
  }
  std::string eval(const std::string &script) { return jsEvalText(page_, script); }
  // The SI engine's, the carousel manager's and the engine's lines, for a failure's message.
  static std::string coreLog() {
    std::string out = "\n";
    for (const auto &line : sdktest::Capture::lines())
      if (line.find("AIT") != std::string::npos || line.find("DSMCC") != std::string::npos ||
          line.find("APPMANAGER") != std::string::npos || line.find("PMT") != std::string::npos)
        out += line;
    return out;
  }

  AppMgrEngine *engine_ = nullptr;
  JSGlobalContextRef page_ = nullptr;
};

TEST_F(DvbjsiAppCarousel, APageSeesTheApplicationTheCarouselDeliveredAndTheAitAnnounced) {
  ASSERT_NO_FATAL_FAILURE(bootFromTheCarousel(bootStream()));
  // The AIT announces the application in the service's carousel.
  const uint16_t triple[3] = {1, kTsid, kService};
  ASSERT_TRUE(waitFor([&] { return DVBSI_getServiceApplications(triple, nullptr, 0) == 1; }))
      << "the AIT's application never reached the service" << coreLog();
  DvbServiceAppRecord announced{};
  ASSERT_EQ(DVBSI_getServiceApplications(triple, &announced, 1), 1);
  char path[64] = {};
  EXPECT_EQ(APPMGR_getAppPath(&announced, path, sizeof path), 1);
  EXPECT_STREQ(path, "dvb://1.1.65.b/index.htm");

  uint32_t id = 0;
  int32_t *end = nullptr;
  locked([&] {
    AppRegItem_getProperty(imported(), 1, &id, sizeof id);
    AppRegItem_getProperty(imported(), 13, &end, sizeof end);
  });
  ASSERT_NE(end, nullptr);
  char endTime[72];
  // Held as seconds, minutes, hours, day, month from 0 and years since 1900.
  std::snprintf(endTime, sizeof endTime, "%d/%02d/%02d %02d:%02d:%02d", end[5] + 1900, end[4] + 1, end[3], end[2], end[1],
                end[0]);
  const std::string find = "var a = appManager.apps.filter(function (x) { return x.id == " + std::to_string(id) + "; })[0]; ";
  const struct {
    const char *member;
    std::string expected;
  } rows[] = {
      {"a.name", held(2)},
      {"a.mainPage", held(4)},
      {"a.version", held(3)},
      {"a.storage", held(12)},
      {"a.endTime", endTime},
      {"a.productId", "1"},
  };
  for (const auto &row : rows) EXPECT_EQ(eval(find + row.member), row.expected) << row.member;
  // The built-in application beside it: its page in the resource image, valid until 3000.
  EXPECT_EQ(eval("var u = appManager.apps.filter(function (x) { return x.name == 'ui'; })[0]; "
                 "[u.productId, u.mainPage, u.endTime].join()"),
            "0,ui://index.htm,3000/12/31 23:59:59");
  // What the info text gave, so that the rows above compare something.
  EXPECT_EQ(held(2), "News");
  EXPECT_EQ(held(3), "2.15");
  EXPECT_EQ(std::string(endTime), "2099/12/31 23:59:59");

  // The GBK prompt of the package, from the engine's prompt manager.
  const std::string ids = std::to_string(kTsid) + ", " + std::to_string(kService) + ", " + std::to_string(kPromptId);
  EXPECT_EQ(eval("appManager.getTimeIdDefaultContent(" + ids + ")"), kUtf8);
  EXPECT_EQ(eval("appManager.getTimeIdDefaultContent(1, 102, " + std::to_string(kPromptId) + ")"), "undefined");

  // Its files: the reported main page opens; a folder no application has does not.
  EXPECT_EQ(eval(find + "appManager.appPathExist(a.mainPage)"), "true") << held(4);
  EXPECT_EQ(eval("appManager.appPathExist('app://nothere/x')"), "false");

  // The uninstall reaches the engine: the application leaves the registry and the list.
  EXPECT_EQ(eval("appManager.uninstall(" + std::to_string(id) + ")"), "null");
  EXPECT_TRUE(waitFor([&] { return imported() == nullptr; }));
  EXPECT_EQ(eval(find + "a === undefined"), "true");
}

// The main frame's loads that the play manager asks for through the "control" table.
struct MainFrame {
  static inline std::vector<std::string> opened;
  static int openUri(int, const char *uri) {
    opened.emplace_back(uri ? uri : "");
    return 1;
  }
};

// The carousel boot with the box's play manager, which the DVB message module creates with the
// core, over the recording AV tables; the main frame's loads are recorded.
class ChannelOpen : public DvbjsiAppCarousel {
 protected:
  void SetUp() override {
    DvbjsiAppCarousel::SetUp();
    MainFrame::opened.clear();
    dvbtest::ControlDouble::table[12] = reinterpret_cast<void *>(&MainFrame::openUri);
    ASSERT_NO_FATAL_FAILURE(dvbtest::registerPlayTables());
    DvbServicePlayManager_install();
    ASSERT_NO_FATAL_FAILURE(bootFromTheCarousel(bootStream("", "/app/index.htm")));
    player_ = DvbServicePlayManager_current();
    ASSERT_NE(player_, nullptr);
    dvbtest::Recorder::clear();
  }
  void TearDown() override {
    DvbjsiAppCarousel::TearDown();
    DvbServicePlayManager_uninstall();
    dvbtest::unregisterPlayTables();
    dvbtest::ControlDouble::table[12] = reinterpret_cast<void *>(&dvbtest::ControlDouble::openUri);
  }
  // The bytes of a carousel file read through the SI engine's file calls, as the "dvb" scheme
  // reads them; empty when it does not open.
  std::string readFile(const std::string &address) {
    const int fd = DvbSiManager_openFile(si_, address.c_str());
    if (fd <= 0) return "";
    std::string bytes;
    char buffer[256];
    for (int n; (n = DvbSiManager_recvFile(si_, fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    DvbSiManager_closeFile(si_, fd);
    return bytes;
  }

  const uint16_t triple_[3] = {1, kTsid, kService};
  DvbServicePlayManager *player_ = nullptr;
};

// The data service's one application, as the channel open, the application manager and the SI
// engine each find it over the real SI engine and carousel manager: opened through the core's
// open (the page's `open`), the service hands the main frame the application's entry page and
// opens no AV, and that page is the one the engine's path and the SI engine's application give.
TEST_F(ChannelOpen, TheEntryPageOfTheOpenIsTheEnginesPathAndTheSiEnginesApplication) {
  ASSERT_TRUE(waitFor([&] { return DVBSI_getServiceApplications(triple_, nullptr, 0) == 1; }))
      << "the AIT's application never reached the service" << coreLog();
  const std::string entry = "dvb://1.1.65.b/app/index.htm";
  DvbServiceAppRecord announced{};
  ASSERT_EQ(DVBSI_getServiceApplications(triple_, &announced, 1), 1);
  char path[64] = {};
  EXPECT_EQ(APPMGR_getAppPath(&announced, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), entry) << "the application manager's path";
  char location[DVB_AIT_URL_SIZE] = {};
  locked([&] {
    void *app = nullptr;
    ASSERT_NE(DvbSiManager_getETVApplication(si_, 1, kTsid, kService, &app), nullptr);
    ASSERT_EQ(DvbAitApp_getProperty(static_cast<DvbAitApp *>(app), 7, location), 0);
  });
  EXPECT_EQ(std::string(location), entry) << "the SI engine's application";

  int opened = -1;
  locked([&] { opened = DVBSI_open(triple_); });
  EXPECT_TRUE(opened == 2 || opened == 3) << opened;
  ASSERT_TRUE(waitFor([] { return !MainFrame::opened.empty(); })) << "no page opened" << coreLog();
  EXPECT_EQ(MainFrame::opened, std::vector<std::string>{entry}) << "the channel open's page";
  locked([&] { EXPECT_EQ(player_->playingIds[2], kService); });
  EXPECT_EQ(dvbtest::Recorder::named("avm.open").size(), 0u) << "a data service opens no AV";
}

// A page reading a file of the data service's carousel (nothing opened yet) makes the DVB core
// report the carousel change, and the play manager takes the service over as the playing one
// without AV and without a page; more files of the same carousel change nothing.
TEST_F(ChannelOpen, AFileOfACarouselMakesItsServiceThePlayingOneWithoutAv) {
  const std::string changed = "[DvbServicePlayManager_OCChanged] out 3.";
  sdktest::Capture::clear();
  EXPECT_EQ(readFile("dvb://1.1.65.b/index.htm"), "<html></html>\n") << coreLog();
  ASSERT_TRUE(waitFor([&] { return player_->playingIds[2] == kService; })) << coreLog();
  locked([&] {
    EXPECT_EQ(player_->playingIds[0], 1);
    EXPECT_EQ(player_->playingIds[1], kTsid);
    EXPECT_EQ(player_->playingServiceType, 12);
  });
  EXPECT_EQ(countLogged(changed), 1);
  EXPECT_FALSE(readFile("dvb://1.1.65.b/import.dapx").empty());
  EXPECT_EQ(readFile("dvb://1.1.65.b/index.htm"), "<html></html>\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(countLogged(changed), 1) << "the same carousel: one change";
  EXPECT_EQ(MainFrame::opened, std::vector<std::string>{}) << "the change opens no page";
  EXPECT_EQ(dvbtest::Recorder::named("avm.open").size(), 0u) << "nor AV";
}

}  // namespace
}  // namespace dvbjsitest

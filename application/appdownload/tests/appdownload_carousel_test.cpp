// The application download plug-in over the DSM-CC carousels: the file tuner plays a stream
// made here whose object carousel carries a package written by the generator of
// tools/appdownload, the DSM-CC manager opens the carousel as the PMT would, and a post of the
// package's "dvb://" address fetches it through the real carousel download, unpacks it into the
// cache file system and tells the instance where, from the carousel's own callback thread; a
// package posted with autoUpdate is unpacked again at each new version the carousel brings.
#include "appdownload_plugin_host.h"
#include "appdownload_test_env.h"
#include "dsmcc.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager.h"
#include "dvb_flash_env.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_real_stack_env.h"
#include "dvbsi_parts.h"
#include "mc_event.h"
#include "sdk_containers.h"
#include "sdk_ffs.h"
#include "ts_description.h"
#include "ts_mux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using appdltest::getFlash;

constexpr int kMhz = 259;
constexpr uint32_t kFrequency = 0x02590000;

struct Event {
  void *element;
  int message;
  std::string text;
};
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Event> g_events;

void processPluginProperty(void *element, int message, const char *text) {
  std::lock_guard hold(g_lock);
  g_events.push_back({element, message, text ? text : ""});
  g_changed.notify_all();
}

class CarouselPackages : public dvbtest::RealStackTest, protected appdltest::PluginHost {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    configure("debug-appdownload-level = 7\n");
    {
      std::lock_guard hold(g_lock);
      g_events.clear();
    }
    dvbtest::ControlDouble::table[19] = reinterpret_cast<void *>(processPluginProperty);
    fs::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, stream()}}, {.configuration = true, .parts = &parts_}));
    running_ = true;
    manager_ = static_cast<DSMCCManager *>(si_->dsmccManager);
    ASSERT_NE(manager_, nullptr);
    ASSERT_NO_FATAL_FAILURE(dsmcctest::tuneToFixtureStreamAndWait(si_, kFrequency));
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 3, 0x0b, 1, 1, 0x80000002);
    void *carousel = nullptr;
    locked([&] { carousel = dvbpmt_carousels()->open(manager_, &r); });
    ASSERT_NE(carousel, nullptr);

    appdownload_setCarousel(appdownload_dsmccCarousel());
    ASSERT_NO_FATAL_FAILURE(startLoop());
    ASSERT_EQ(sdk_npplugin_init(), 0);
    onLoop([&] {
      EXPECT_EQ(appdownload_initialize(), 1);
      EXPECT_EQ(appdownload_NP_Initialize(&browser_, &table_), 0);
    });
  }
  void TearDown() override {
    stopLoop([] { appdownload_finalize(); });
    sdk_npplugin_exit();
    appdownload_setCarousel(nullptr);
    if (running_) stopRealStack();
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    dvbtest::ControlDouble::table[19] = nullptr;
    ShellTest::TearDown();
  }

  // A package "app.bin" from the generator with an "index.htm" of `index` and the picture.
  std::string package(const std::string &index) {
    writeFile(dir_ / "index.htm", index);
    writeFile(dir_ / "b.png", picture_);
    const std::string command = std::string(APPDOWNLOAD_PYTHON) + " " + APPDOWNLOAD_PACKAGER + " " +
                                (dir_ / "app.bin").string() + " --format 2 index.htm=" + (dir_ / "index.htm").string() +
                                " img/b.png=" + (dir_ / "b.png").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir_ / "app.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(bytes.empty());
    return tsw::hexOf(tsw::Bytes(bytes.begin(), bytes.end()));
  }
  // The carousel of "apps/app.bin" on PID 0x1F0: network 1, stream 1, service 3, component
  // tag 0x0B. With two `indexes_` its second version carries the package of the second index;
  // with `stampBases_` it has a time-stamp file "stamps/times.dat" of those time bases, one a
  // version. The file tuner plays the file over and over, so each turn changes them.
  std::string stream() {
    nlohmann::json d = nlohmann::json::parse(R"({"tables": [
      {"table": "carousel", "name": "package", "pid": "0x1F0", "carousel_id": 7, "component_tag": "0x0B",
       "dsi_transaction_id": "0x80000002", "dii_transaction_id": "0x80000004", "module_size": 16000,
       "original_network_id": 1, "transport_stream_id": 1, "service_id": 3}]})");
    if (!stampBases_.empty()) d["tables"][0]["dii_private"] = {{{"type", "broadcaster_convention"}}};
    for (size_t v = 0; v < std::max(indexes_.size(), stampBases_.size()); ++v) {
      nlohmann::json version = {{"files",
                                 {{{"path", "index.htm"}, {"text", "<html><body>root</body></html>"}},
                                  {{"path", "apps/app.bin"}, {"hex", package(indexes_[std::min(v, indexes_.size() - 1)])}}}}};
      if (!stampBases_.empty())
        version["timestamp_files"] = {{{"path", "stamps/times.dat"},
                                       {"time_base", stampBases_[std::min(v, stampBases_.size() - 1)]},
                                       {"entries", {{{"path", "apps/app.bin"}, {"time", 1000}}}}}};
      if (v == 0) {
        d["tables"][0].update(version);
      } else {
        version["at_ms"] = 1000 * v;
        d["tables"][0]["then"].push_back(version);
      }
    }
    const tsw::Bytes ts = tsw::packTables(tsw::buildTables(d));
    const std::string out = (dir_ / "package259.ts").string();
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), std::streamsize(ts.size()));
    return out;
  }
  // The element's events of `message` so far (g_lock held): their texts in order.
  static std::vector<std::string> textsLocked(void *element, int message) {
    std::vector<std::string> texts;
    for (const Event &e : g_events)
      if (e.element == element && e.message == message) texts.push_back(e.text);
    return texts;
  }
  size_t countOf(void *element, int message) {
    std::lock_guard hold(g_lock);
    return textsLocked(element, message).size();
  }
  // Waits (up to a minute) until the element has had `count` events of `message`.
  bool waitForCount(void *element, int message, size_t count) {
    std::unique_lock hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::seconds(60), [&] { return textsLocked(element, message).size() >= count; });
  }
  // Waits (up to a minute) for the element's event of `message`; its last text, or nothing.
  std::optional<std::string> eventOf(void *element, int message) {
    if (!waitForCount(element, message, 1)) return std::nullopt;
    std::lock_guard hold(g_lock);
    return textsLocked(element, message).back();
  }
  // The unpacked index of group `urlId`, read on the plug-in's loop (between its unpackings).
  std::optional<std::string> unpackedIndex(int urlId) {
    std::optional<std::string> text;
    onLoop([&] { text = getFlash("/cache/" + std::to_string(urlId) + "/index.htm"); });
    return text;
  }

  std::vector<std::string> indexes_ = {"<html><body>unpacked</body></html>"};
  std::vector<uint32_t> stampBases_;
  const std::string picture_ = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');
  DvbSiPartsNeighbour parts_{};
  DSMCCManager *manager_ = nullptr;
  bool running_ = false;
};

// The carousel's answers reach the page as the plug-in's events: the package unpacked and
// announced, a file the carousel lacks and an address of no carousel both failed.
TEST_F(CarouselPackages, APackageOfTheCarouselIsUnpackedAndAnnouncedAndMissingOnesFail) {
  NpInstance *none = create();
  EXPECT_EQ(post(none, "9;dvb://9.9.9.9/apps/app.bin"), 0);
  EXPECT_EQ(eventOf(none, 4), "\"9;failed\"");  // refused at once: no carousel has those ids

  NpInstance *missing = create();
  NpInstance *app = create();
  EXPECT_EQ(post(missing, "8;dvb://1.1.3.b/apps/gone.bin"), 0);
  EXPECT_EQ(post(app, "7;dvb://1.1.3.b/apps/app.bin"), 0);
  EXPECT_EQ(eventOf(app, 0), "\"7;dvb://cache/7/\"");
  EXPECT_EQ(getFlash("/cache/7/index.htm"), indexes_[0]);
  EXPECT_EQ(getFlash("/cache/7/img/b.png"), picture_);
  // The carousel has no such file: its "no file" answer fails the group, nothing unpacked.
  EXPECT_EQ(eventOf(missing, 4), "\"8;failed\"");
  EXPECT_FALSE(getFlash("/cache/8/index.htm"));
  std::lock_guard hold(g_lock);
  for (const Event &e : g_events) EXPECT_FALSE(e.message == 0 && e.element != app) << e.text;
}

// A package posted with autoUpdate stays watched: each new version of it in the carousel is
// unpacked again and announced again, the watched file's notice coming from the carousel.
class ChangingPackages : public CarouselPackages {
 protected:
  void SetUp() override {
    indexes_ = {"<html><body>first version</body></html>", "<html><body>second version</body></html>"};
    CarouselPackages::SetUp();
  }
};

TEST_F(ChangingPackages, AnAutoUpdatePackageIsUnpackedAgainAtEachNewVersion) {
  NpInstance *app = create({{"autoUpdate", "1"}});
  ASSERT_EQ(post(app, "5;dvb://1.1.3.b/apps/app.bin"), 0);
  ASSERT_TRUE(waitForCount(app, 0, 1));
  const std::optional<std::string> first = unpackedIndex(5);
  ASSERT_TRUE(first == indexes_[0] || first == indexes_[1]) << first.value_or("none");
  // The other version, when the stream brings it, replaces the unpacked files and is told.
  const std::string &other = first == indexes_[0] ? indexes_[1] : indexes_[0];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (unpackedIndex(5) != other && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(unpackedIndex(5), other);
  EXPECT_GE(countOf(app, 0), 2u);
  EXPECT_EQ(getFlash("/cache/5/img/b.png"), picture_);
  EXPECT_EQ(countOf(app, 4), 0u);  // no version failed
}

// An appstream package is kept whole as a backup and unpacked only when the carousel's
// time-stamp file reports (at its first two reports): here each turn of the stream brings the
// file with another time base.
class StampedPackages : public CarouselPackages {
 protected:
  void SetUp() override {
    stampBases_ = {36000000, 36005000};
    CarouselPackages::SetUp();
  }
};

TEST_F(StampedPackages, AnAppstreamPackageIsUnpackedFromItsBackupWhenTheTimeStampsReport) {
  NpInstance *app = create({{"appstream", "1"}});
  ASSERT_EQ(post(app, "9;dvb://1.1.3.b/apps/app.bin"), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<std::string> backup;
  while (!(backup = getFlash("/cache/app.bin")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(backup.has_value()) << "no backup";
  EXPECT_GT(backup->size(), indexes_[0].size());
  // Each of the stamp file's first two reports unpacks the backup and announces it.
  ASSERT_TRUE(waitForCount(app, 0, 2));
  EXPECT_EQ(eventOf(app, 0), "\"9;dvb://cache/9/\"");
  EXPECT_EQ(unpackedIndex(9), indexes_[0]);
  EXPECT_EQ(countOf(app, 4), 0u);
}

}  // namespace

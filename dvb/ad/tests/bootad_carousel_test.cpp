// The boot advertisement end to end on the simulator's file tuner: a stream made here whose
// data service "bootData" carries an object carousel holding a newer "bootData.gif" packed by
// tools/bootad_pack.py. The real SI engine's search finds the service on the main frequency,
// the request downloads the record from the carousel into flash with its two settings, and
// the next start shows the new record's first I-frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bootad_download.h"
#include "bootad_env.h"
#include "bootad_records.h"
#include "dvb_delivery.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dsmcc.h"
#include "dvb_real_stack_env.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "storage_manager.h"
#include "ts_description.h"
#include "ts_mux.h"

namespace {

namespace fs = std::filesystem;
using adtest::AvRecord;
using adtest::iframe;
using adtest::pack;

// Binary-coded decimal as in the DVB cable delivery descriptor: the digits 0259.0000 are MHz, the
// same carrier as the 259000000 Hz in the NIT below.
constexpr uint32_t kMainFrequency = 0x02590000;

class BootAdCarousel : public dvbtest::RealStackTest {
 protected:
  // The order matters: flash is started before the first setting is stored, and the recording AV
  // table is registered before dvbcore_lookupInterfaces looks for it. parts_ is copied last, so it
  // holds the parts as they stand after dsmcc_install.
  void SetUp() override {
    ShellTest::SetUp();
    configure("zip-ui-path = ui\n");
    fs::create_directories(dir_ / "ui");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    ASSERT_EQ(ADStorage_initialize(), 1);
    ASSERT_EQ(StorageManager_setValue2("StartupAdStatus", STORAGE_TYPE_INT, 1), 1);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    AvRecord::calls.clear();
    AvRecord::colours = {"red", "green", "blue"};
    SdkModule avm{};
    avm.table = AvRecord::table;
    ASSERT_EQ(sdk_registerModule("avmgr", &avm), 1);
    dvbcore_lookupInterfaces();
    BootAdDownload_setAvCalls(&AvRecord::av);
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
  }
  // Runs after a failed assertion too, so running_ tells whether the stack is still up. The object
  // goes first, while the stack and the recording AV calls are still in place; the second lookup
  // follows the removal of the "avmgr" module.
  void TearDown() override {
    BootAdDownload_delete(ad_);
    ad_ = nullptr;
    if (running_) stopRealStack();
    dsmcc_uninstall();
    BootAdDownload_setAvCalls(nullptr);
    sdk_unregisterModule("avmgr");
    dvbcore_lookupInterfaces();
    sdk_rdfs_exit();
    ADStorage_finalize();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }
  // The main frequency's stream: PAT, PMT of the object carousel, SDT naming the data service
  // "bootData", NIT, and the carousel holding `record` as "bootData.gif".
  std::string stream(const std::string &record) {
    // The record is binary and JSON strings are text, so its bytes travel as hex.
    const std::string hex = tsw::hexOf(tsw::Bytes(record.begin(), record.end()));
    // The tables must agree with each other: PID 496, carousel 7 and component tag 12 appear in
    // both the PMT and the carousel, and service 101 of transport stream 259 links the PAT, PMT,
    // SDT and carousel.
    nlohmann::json d = nlohmann::json::parse(R"({"tables": [
      {"table": "pat", "ts_id": 259, "programs": [{"number": 101, "pid": 512}]},
      {"table": "pmt", "pid": 512, "program_number": 101, "streams": [
        {"type": "0x0B", "pid": 496, "descriptors": [
          {"type": "carousel_identifier", "carousel_id": 7},
          {"type": "stream_identifier", "component_tag": 12},
          {"type": "data_broadcast_id", "data_broadcast_id": 7}]}]},
      {"table": "sdt", "ts_id": 259, "onid": 8, "services": [
        {"service_id": 101, "descriptors": [{"type": "service", "service_type": 12, "provider": "Ads", "name": "bootData"}]}]},
      {"table": "nit", "network_id": 8193, "descriptors": [{"type": "network_name", "name": "Ad Net"}],
       "transport_streams": [{"ts_id": 259, "onid": 8, "descriptors": [
         {"type": "cable_delivery", "frequency_hz": 259000000, "modulation": 3, "symbol_rate": 6875000}]}]},
      {"table": "carousel", "name": "ads", "pid": 496, "carousel_id": 7, "component_tag": 12,
       "dsi_transaction_id": "0x80000002", "dii_transaction_id": "0x80000004",
       "original_network_id": 8, "transport_stream_id": 259, "service_id": 101, "files": []}]})");
    // Index 4 is the carousel, after pat, pmt, sdt and nit; a table inserted before it would shift
    // this.
    d["tables"][4]["files"].push_back({{"path", "bootData.gif"}, {"hex", hex}});
    const tsw::Bytes ts = tsw::packTables(tsw::buildTables(d));
    const std::string out = (dir_ / "ads259.ts").string();
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), std::streamsize(ts.size()));
    return out;
  }
  // The search of the main frequency (a manual search of one delivery, saved as the box's
  // search saves its streams).
  void search() {
    locked([&] {
      const int size = DeliverySystem_getSize();
      auto *delivery = static_cast<DeliverySystem *>(DVBC_CALLOC(1, static_cast<size_t>(size > 0 ? size : 1)));
      // A failure here leaves only the lambda, before the search starts; the test wraps search()
      // in ASSERT_NO_FATAL_FAILURE for that reason.
      ASSERT_NE(delivery, nullptr);
      int32_t type = 0;
      Configure_getValue(Configure_getApi(), 251, &type);
      DeliverySystem_setProperty(delivery, 2, static_cast<uintptr_t>(type));
      // Properties 3 to 5 repeat the NIT's cable entry: the frequency, the symbol rate as decimal
      // digits (0x68750 reads 6.8750, for 6875000) and modulation 3.
      DeliverySystem_setProperty(delivery, 3, kMainFrequency);
      DeliverySystem_setProperty(delivery, 4, 0x68750);
      DeliverySystem_setProperty(delivery, 5, 3);
      dvbsi_siStartSearch(si_, 2, delivery, 0);
      DVBC_FREE(delivery);
    });
  }
  // Starts with a space because it is appended directly to the version number, giving "--version 4
  // --frame <path>:100".
  static std::string frame(const std::string &colour) { return " --frame " + iframe(colour).string() + ":100"; }
  // Stores the file together with the size and version settings that describe it, so the start
  // finds a consistent old copy.
  void holdCopy(int version, const std::string &colour) {
    const std::string r = pack(dir_ / "old.gif", "--version " + std::to_string(version) + frame(colour));
    ASSERT_TRUE(write(BOOTAD_FILE_NAME, r));
    ASSERT_EQ(StorageManager_setValue2("StartupGifSize", STORAGE_TYPE_INT, static_cast<intptr_t>(r.size())), 1);
    ASSERT_EQ(StorageManager_setValue2("StartupGifVersion", STORAGE_TYPE_INT, version), 1);
  }
  // True only when every byte was written; a short write still closes the file and then reports
  // false.
  static bool write(const std::string &name, const std::string &bytes) {
    const int fd = sdk_ffs_file_open(name.c_str(), "wb");
    if (fd <= 0) return false;
    const int written = sdk_ffs_file_write(fd, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(fd);
    return written == static_cast<int>(bytes.size());
  }
  // A missing file gives "<absent>", which keeps it distinct from an empty one in a failed
  // comparison.
  static std::string read(const std::string &name) {
    const int fd = sdk_ffs_file_open(name.c_str(), "rb");
    if (fd <= 0) return "<absent>";
    std::string out(static_cast<size_t>(sdk_ffs_file_size(fd)), '\0');
    sdk_ffs_file_read(fd, out.data(), static_cast<int>(out.size()));
    sdk_ffs_file_close(fd);
    return out;
  }
  // Gives -1 when the setting cannot be read, so a missing value differs from a stored 0.
  static int32_t setting(const char *name) {
    int32_t value = 0;
    return StorageManager_getValue2(name, &value) ? value : -1;
  }
  static std::string adLog() {
    std::string out;
    for (const auto &line : sdktest::Capture::lines())
      if (line.find("BootAd") != std::string::npos || line.find("SEARCH") != std::string::npos) out += line;
    return "\n" + out;
  }

  // A member because startRealStack gets its address, and the fixture outlives the running stack.
  DvbSiPartsNeighbour parts_{};
  BootAdDownload *ad_ = nullptr;
  bool running_ = false;
};

TEST_F(BootAdCarousel, ANewerRecordInTheCarouselIsShownAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(holdCopy(3, "red"));
  const std::string newer = pack(dir_ / "new.gif", "--version 4" + frame("blue"));
  ASSERT_NO_FATAL_FAILURE(startRealStack({{259, stream(newer)}}, {.configuration = true, .parts = &parts_}));
  running_ = true;
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 4, static_cast<intptr_t>(kMainFrequency)), 0);
  ASSERT_NO_FATAL_FAILURE(search());
  // The search ends; the start-up's end then asks for the advertisement.
  int requested = 0;
  // Polled: a nonzero search value means not finished yet. The object is created once, on the
  // first poll after the search, and the request is repeated on it until it returns 1.
  ASSERT_TRUE(waitFor([&] {
    if (DvbSiManager_searchValue(si_, 1) != 0) return false;
    if (ad_ == nullptr) ad_ = BootAdDownload_new();
    requested = BootAdDownload_request(ad_);
    return requested == 1;
  })) << "request " << requested << adLog();
  // The URL's numbers are hexadecimal: original network 8, transport stream 259 = 0x103, service
  // 101 = 0x65 and component tag 12 = 0xc, all from the tables in stream().
  EXPECT_STREQ(BootAdDownload_requestUrl(ad_), "dvb://8.103.65.c/bootData.gif");
  // One request step a second, until the copy is written.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool written = false;
  while (!written && std::chrono::steady_clock::now() < end) {
    // Slightly over a second, so each pass can make a new step. The sleep is outside locked(),
    // which leaves the lock free for the stack meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    locked([&] {
      BootAdDownload_proc(ad_, 0, 0, 0);
      // The held copy has version 3, so reading 4 can only come from the download; the file and
      // its size are then checked separately.
      written = setting("StartupGifVersion") == 4;
    });
  }
  ASSERT_TRUE(written) << adLog();
  EXPECT_EQ(read(BOOTAD_FILE_NAME), newer);
  EXPECT_EQ(setting("StartupGifSize"), static_cast<int32_t>(newer.size()));
  // The next start reads the flash copy.
  locked([&] {
    // Deleted under the lock because the stack is still running; clearing ad_ keeps TearDown from
    // deleting it again.
    BootAdDownload_delete(ad_);
    ad_ = nullptr;
  });
  stopRealStack();
  running_ = false;
  // Flash restarts on the same directory, so the written copy and settings carry over. The real
  // stack stays down, so the new record can only come from flash.
  dvbtest::SimulatedFlash::stop();
  ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
  dvbcore_lookupInterfaces();
  // Drops the calls of the first run, so the comparison sees this start alone.
  AvRecord::calls.clear();
  ad_ = BootAdDownload_new();
  std::vector<std::string> shown = AvRecord::calls;
  // rfind with position 0 matches only a prefix. The stopAV calls are removed because the check
  // concerns what is shown: creating the object must show "blue" once, where the old copy would
  // have given "red".
  std::erase_if(shown, [](const std::string &s) { return s.rfind("stopAV", 0) == 0; });
  EXPECT_EQ(shown, std::vector<std::string>{"show blue"});
}

}  // namespace

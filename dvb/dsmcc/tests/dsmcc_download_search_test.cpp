// A carousel file download over the whole stack, the real DSM-CC manager included: the SI dump
// tool's cable network (259 and 267 MHz) on the simulator's file tuner, its second stream copied
// with an object carousel added to service 201 (component tag 12, PMT entry and carousel made by
// the section writer). The request goes through slot 62 of the "dvbcore" table as a carousel URL
// handler asks; the SI engine serves it when the hidden search has the stream's tables in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dsmcc.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dvb_flash_env.h"
#include "dvb_real_stack_env.h"
#include "dvb_si_url.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPage[] = "<html><body>Harbour Sport application</body></html>\n";

struct Heard {
  uintptr_t handle, operate;
  std::string name;
  uint32_t status;
  bool operator==(const Heard &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Heard &h) {
  return os << "{" << h.handle << " " << h.operate << " " << h.name << " 0x" << std::hex << h.status << std::dec << "}";
}
std::mutex g_lock;
std::vector<Heard> g_heard;

int downloaded(uintptr_t handle, uintptr_t operate, uintptr_t name, uintptr_t status) {
  std::lock_guard<std::mutex> g(g_lock);
  g_heard.push_back({handle, operate, name ? reinterpret_cast<const char *>(name) : "<null>", static_cast<uint32_t>(status)});
  return 0;
}
std::vector<Heard> heard() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_heard;
}

// chan_267 with service 201 carrying a carousel of "app/index.htm" on PID 0x1F0.
void makeStreamWithCarousel(const fs::path &out) {
  std::ifstream in(DSMCC_CHAN_267_DESCRIPTION);
  nlohmann::json d = nlohmann::json::parse(in);
  bool found = false;
  for (nlohmann::json &t : d["tables"])
    if (t["table"] == "pmt" && t["program_number"] == 201) {
      t["streams"].push_back(nlohmann::json::parse(R"({"type": "0x0B", "pid": "0x01F0", "descriptors": [
        {"type": "carousel_identifier", "carousel_id": 12},
        {"type": "stream_identifier", "component_tag": 12},
        {"type": "data_broadcast_id", "data_broadcast_id": "0x0007"}]})"));
      found = true;
    }
  ASSERT_TRUE(found);
  nlohmann::json carousel = nlohmann::json::parse(R"({"table": "carousel", "pid": "0x01F0", "carousel_id": 12,
    "component_tag": 12, "repeat_ms": 500, "original_network_id": 8, "transport_stream_id": 602, "service_id": 201})");
  carousel["files"] = nlohmann::json::array({{{"path", "app/index.htm"}, {"text", kPage}}});
  d["tables"].push_back(carousel);
  const fs::path description = fs::path(out).replace_extension(".json");
  std::ofstream(description) << d.dump();
  const std::string make = std::string(DSMCC_TS_SECTIONS) + " --description '" + description.string() + "' --out '" +
                           out.string() + "' --sidecar '" + fs::path(out).replace_extension(".sidecar.json").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

class DownloadOverTheSearch : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_heard.clear();
    }
    const fs::path second = dir_ / "chan_267_carousel.ts";
    ASSERT_NO_FATAL_FAILURE(makeStreamWithCarousel(second));
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{259, DSMCC_CHAN_259}, {267, second.string()}},
                                           {.configuration = true, .parts = &parts_}));
    fs::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
  }
  void TearDown() override {
    stopRealStack();
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }
  static intptr_t download(const char *address, uintptr_t handle, uintptr_t operate, int timeout) {
    return fileDownload(address, handle, operate, timeout, downloaded);
  }
  DvbSiPartsNeighbour parts_{};
};

// Service 201 of the second stream is unknown before: the request waits for the hidden search
// of 267 MHz, is handed to the DSM-CC manager at the stream's tables, and the carousel's file
// reaches the cache equal to what the stream carries; the callback names it with the download id.
TEST_F(DownloadOverTheSearch, TheRequestedFileOfTheSecondStreamArrivesInTheCache) {
  EXPECT_EQ(download("delivery://267000.6875.64QAM.201.12/app/index.htm", 7, 8, 60000), 1001);
  ASSERT_TRUE(waitFor([&] { return !heard().empty(); })) << "no callback";
  const std::vector<Heard> got = heard();
  ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0].handle, 7u);
  EXPECT_EQ(got[0].operate, 8u);
  EXPECT_EQ(got[0].name, "/OC00c90c/app/index.htm");
  EXPECT_GT(got[0].status, 0u);
  EXPECT_LT(got[0].status, 0x80000000u) << "done, with the download id";
  const std::string page(kPage);
  EXPECT_EQ(dsmcctest::cacheBytes(got[0].name), dsmcctest::Bytes(page.begin(), page.end()));
  locked([&] { EXPECT_EQ(dvbsi_downloadCount(si_), 0); });
}

}  // namespace

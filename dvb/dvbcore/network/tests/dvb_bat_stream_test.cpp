// The BAT through the real road: a stream by ffmpeg with two bouquets of 2 and 3 sections from
// the section writer (a bouquet_name, a "chi" multilingual name, service lists of 220 TS
// entries, a logical channel and an unknown tag), played by the simulator's file tuner through
// the transport service's whole-table collector, the "PSI" device and the SI manager with the
// BAT asked for: the bouquets equal the reference decoder's, the BAT is ready at the end of the
// whole-table cycle, and the service of the stream gets its bouquet id and channel number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "configure.h"
#include "dvb_bat.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_dump.h"
#include "dvbsi_reference.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "ts_reference.h"

namespace {

using namespace dvbtest;
using nlohmann::json;
namespace fs = std::filesystem;

json serviceList(std::initializer_list<int> ids) {
  json services = json::array();
  for (int id : ids) services.push_back({{"service_id", id}, {"service_type", 1}});
  return {{"type", "service_list"}, {"services", services}};
}

// TS entries `first`.. of original_network_id 16, each listing services 1 to 3.
json fillers(int first, int count) {
  json out = json::array();
  for (int i = 0; i < count; ++i)
    out.push_back({{"ts_id", first + i}, {"onid", 16}, {"descriptors", json::array({serviceList({1, 2, 3})})}});
  return out;
}

class BatFromAStream : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
};

TEST_F(BatFromAStream, BouquetsOfSeveralSectionsEqualTheReferenceAndNumberTheService) {
  json films = fillers(100, 69);
  json own = json::object();
  own["ts_id"] = 1;
  own["onid"] = "0xFF01";
  own["descriptors"] = json::array({serviceList({1}), {{"type", "raw"}, {"tag", "0xE2"}, {"hex", "00010007"}},
                                    {{"type", "raw"}, {"tag", "0x4A"}, {"hex", "0102"}}});
  films.insert(films.begin(), own);
  const json description = {
      {"stream", {{"duration_s", 4}, {"muxrate", 3000000}, {"video", "mpeg2video"}, {"audio", "none"},
                  {"service_name", "Picture"}, {"service_provider", "Maker"}}},
      {"tables",
       {{{"table", "bat"}, {"name", "films"}, {"bouquet_id", 0x6001}, {"repeat_ms", 300},
         {"descriptors", {{{"type", "bouquet_name"}, {"name", "Films"}}}}, {"transport_streams", films}},
        {{"table", "bat"}, {"name", "news"}, {"bouquet_id", 0x6002}, {"repeat_ms", 300},
         {"descriptors",
          {{{"type", "bouquet_name"}, {"name", "News"}},
           {{"type", "multilingual_bouquet_name"},
            {"names", {{{"language", "eng"}, {"name", "News"}}, {{"language", "chi"}, {"name", "Nachrichten"}}}}}}},
         {"transport_streams", fillers(300, 150)}}}}};
  const std::string descPath = (dir_ / "bat.json").string(), tsPath = (dir_ / "bat.ts").string(),
                    sidecarPath = (dir_ / "bat.sidecar.json").string();
  std::ofstream(descPath) << description.dump();
  ASSERT_EQ(std::system((std::string(DVBCORE_TS_SECTIONS) + " --description '" + descPath + "' --out '" + tsPath +
                         "' --sidecar '" + sidecarPath + "'")
                            .c_str()),
            0);
  std::ifstream sidecarIn(sidecarPath);
  const json sidecar = json::parse(sidecarIn);
  ASSERT_EQ(sidecar["tables"][0]["sections"].size(), 2u);
  ASSERT_EQ(sidecar["tables"][1]["sections"].size(), 3u);

  dvbsirig::Rig rig(16, false, true);
  std::string error;
  ASSERT_TRUE(rig.start({tsPath}, &error)) << error;
  // The stream carries no time tables: no wait for them after PSI ready.
  EXPECT_GE(rig.runFile(0, 120000, 0), 0) << "PSI ready waits for the BAT";
  const json dump = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  DvbSdtManager *sdt = DvbTSManager_getSdt(rig.ts(0));
  SDTService *service = DvbSdtManager_getService(sdt, 0xFFFF, 0xFFFF, 1);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->channelNumber, 7) << "the logical channel of bouquet 0x6001, numbered when the BAT went idle";
  ASSERT_EQ(service->numBouquetIds, 1);
  EXPECT_EQ(service->bouquetIds[0], 0x6001);
  rig.stop();

  EXPECT_TRUE(logged("[BAT] parsed. about to remove filter")) << "ready at the end of the whole-table cycle";
  EXPECT_FALSE(logged("finished(assume)")) << "not at the time-out";
  EXPECT_TRUE(logged("unhandled descriptor in BAT"));
  std::ifstream tsIn(tsPath, std::ios::binary);
  const Bytes ts((std::istreambuf_iterator<char>(tsIn)), {});
  const json reference = dvbsirig::referenceView({tsref::dump(ts)});
  ASSERT_EQ(reference["bouquets"].size(), 2u);
  EXPECT_EQ(reference["bouquets"][1]["name"], "Nachrichten");
  EXPECT_EQ(reference["bouquets"][1]["services"].size(), 450u);
  EXPECT_EQ(dump["bouquets"], reference["bouquets"]);
  // The engine's view: each bouquet's TS entries, the first carrying the channel record.
  const json &engine = dump["engine"]["bat"]["bouquets"];
  ASSERT_EQ(engine.size(), 2u);
  EXPECT_EQ(engine[0]["ts"].size(), 70u);
  EXPECT_EQ(engine[1]["ts"].size(), 150u);
}

}  // namespace

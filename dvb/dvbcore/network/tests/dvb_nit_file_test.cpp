// The NIT end to end: transport streams made at test time by ffmpeg (with ffmpeg's own NIT,
// or with a NIT of the section writer announcing cable deliveries at 259 and 267 MHz in place
// of null packets), played by the simulator's file tuner as chan_259.ts through the real
// "PSI" device, SI manager, NIT manager and table managers, in search mode 1 with the NIT
// check flag on; then the SI dump's "network" key against the reference decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "configure.h"
#include "dvb_nit.h"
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

constexpr uint16_t kTsId = 601, kOnId = 8, kNetworkId = 0x2001;

Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A TS entry of the NIT with one cable delivery descriptor.
Bytes cableEntry(uint16_t tsid, uint32_t frequency, uint8_t modulation, uint32_t symbolRate) {
  const Bytes d = descriptor(0x44, concat({be32(frequency), {0xFF, 0xF2, modulation}, be32(symbolRate << 4 | 5)}));
  return concat({be16(tsid), be16(kOnId), {static_cast<uint8_t>(0xF0), static_cast<uint8_t>(d.size())}, d});
}

Bytes announcingNit() {
  const Bytes name = descriptor(0x40, text("Cable Net"));
  const Bytes loop = concat({cableEntry(kTsId, 0x02590000, 3, 0x0068750), cableEntry(602, 0x02670000, 5, 0x0069000)});
  const Bytes body = concat({{0xF0, static_cast<uint8_t>(name.size())}, name,
                             {static_cast<uint8_t>(0xF0), static_cast<uint8_t>(loop.size())}, loop});
  return tsw::longSection(0x40, kNetworkId, 3, 0, 0, body);
}

// One programme by ffmpeg; `ffmpegNit` asks ffmpeg for its NIT, else the section writer's NIT
// takes the place of null packets.
Bytes makeStream(const fs::path &dir, bool ffmpegNit, uint16_t tsid = kTsId) {
  const fs::path file = dir / "made.ts";
  const std::string command = std::string(DVBCORE_FFMPEG) +
                              " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg2video -threads 1 -muxrate 2000000"
                              " -mpegts_transport_stream_id " + std::to_string(tsid) +
                              " -mpegts_original_network_id " + std::to_string(kOnId) +
                              (ffmpegNit ? " -mpegts_flags +nit" : "") + " -f mpegts '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(file, std::ios::binary);
  Bytes ts((std::istreambuf_iterator<char>(in)), {});
  if (ffmpegNit) return ts;
  tsw::Packetizer p10(0x10);
  const Bytes nit = announcingNit();
  int nulls = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const int pid = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
    if (pid != 0x1FFF || ++nulls % 20 != 0) continue;
    const Bytes packet = p10.packets({nit});
    if (packet.size() == 188) std::copy(packet.begin(), packet.end(), ts.begin() + static_cast<long>(at));
  }
  return ts;
}

class NitFromAFile : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    char tmpl[] = "/tmp/dvb-nit-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
  // Plays the stream and answers the dump and the reference decoder's view of the file. (These
  // streams carry no time tables: the runs do not wait for them after PSI ready.)
  void play(const Bytes &ts, json *dump, json *reference, int *streams) {
    const fs::path file = dir_ / "stream.ts";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), static_cast<long>(ts.size()));
    dvbsirig::Rig rig(16, true);
    std::string error;
    ASSERT_TRUE(rig.start({file.string()}, &error)) << error;
    ASSERT_EQ(rig.runFile(0, 60000, 0), kTsId);
    *dump = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
    *streams = static_cast<DvbNitManager *>(rig.si()->nitManager)->numStreams;
    rig.stop();
    *reference = dvbsirig::referenceView({tsref::dump(ts)});
  }
  // Writes the stream into the test's folder; its path.
  std::string save(const Bytes &ts, const std::string &name) {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), static_cast<long>(ts.size()));
    return file.string();
  }
  fs::path dir_;
};

TEST_F(NitFromAFile, ANitAnnouncingTwoDeliveriesGivesTheNetworkAndATsForEach) {
  json dump, reference;
  int streams = 0;
  play(makeStream(dir_, false), &dump, &reference, &streams);
  EXPECT_EQ(dump["network"], reference["network"]);
  ASSERT_EQ(dump["network"].size(), 1u);
  const json &net = dump["network"][0];
  EXPECT_EQ(net["network_id"], kNetworkId);
  EXPECT_EQ(net["name"], "Cable Net");
  ASSERT_EQ(net["transport_streams"].size(), 2u);
  EXPECT_EQ(net["transport_streams"][0]["transport_stream_id"], kTsId);
  EXPECT_EQ(net["transport_streams"][0]["delivery"]["frequency"], 0x02590000);
  EXPECT_EQ(net["transport_streams"][1]["transport_stream_id"], 602);
  EXPECT_EQ(net["transport_streams"][1]["delivery"]["frequency"], 0x02670000);
  EXPECT_EQ(net["transport_streams"][1]["delivery"]["modulation"], 5);
  EXPECT_EQ(net["transport_streams"][1]["delivery"]["symbol_rate"], 0x0069000);
  EXPECT_EQ(streams, 2);
  // The engine's view keeps the section's version and CRC.
  ASSERT_EQ(dump["engine"]["nit"]["sections"].size(), 1u);
  EXPECT_EQ(dump["engine"]["nit"]["sections"][0]["version"], 3);
  EXPECT_EQ(dump["engine"]["nit"]["back_deliveries"].size(), 2u);
  // The rest of the dump still equals the reference.
  EXPECT_EQ(dump["pat"], reference["pat"]);
}

TEST_F(NitFromAFile, FfmpegsOwnNitNamesItsNetwork) {
  json dump, reference;
  int streams = 0;
  play(makeStream(dir_, true), &dump, &reference, &streams);
  EXPECT_EQ(dump["network"], reference["network"]);
  ASSERT_EQ(dump["network"].size(), 1u);
  EXPECT_EQ(dump["network"][0]["network_id"], kOnId);
  EXPECT_EQ(dump["network"][0]["name"], "FFmpeg");
  // Its entry carries no delivery, so the tuned TS is the only TS handle.
  EXPECT_EQ(streams, 1);
}

// A search sets the PSI/SI aside; a failed search puts it back as it was, an updated one keeps
// the new TS and the old one the search did not see. Dumps before the search, after the
// search's change and after the backup was processed.
TEST_F(NitFromAFile, TheBackupAcrossASearchGivesBackTheDumpOfBefore) {
  // The streams carry no time tables: the runs do not wait for them after PSI ready.
  const std::string first = save(makeStream(dir_, false), "first.ts");
  const std::string second = save(makeStream(dir_, true, 700), "second.ts");
  dvbsirig::Rig rig(16, true);
  std::string error;
  ASSERT_TRUE(rig.start({first, second}, &error)) << error;
  auto *nit = static_cast<DvbNitManager *>(rig.si()->nitManager);
  ASSERT_EQ(rig.runFile(0, 60000, 0), kTsId);
  const json before = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  ASSERT_EQ(before["pat"].size(), 1u);
  EXPECT_TRUE(before["engine"]["nit"]["backup"].is_null());

  ASSERT_EQ(DvbNitManager_prepareSearching(nit, 1, 0), 0);
  const json aside = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  EXPECT_TRUE(aside["pat"].empty());
  EXPECT_TRUE(aside["network"].empty());
  EXPECT_EQ(aside["engine"]["nit"]["backup"],
            json::parse(R"({"manual":false,"streams":2,"deliveries":2,"networks":1})"));

  ASSERT_EQ(rig.runFile(1, 60000, 0), 700);
  const json changed = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  EXPECT_NE(changed["pat"], before["pat"]);
  EXPECT_NE(changed["network"], before["network"]);

  EXPECT_EQ(DvbNitManager_restoreBackupPsiSi(nit), 1 << 16);
  const json restored = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  for (const char *key : {"pat", "services", "network"}) EXPECT_EQ(restored[key], before[key]) << key;
  EXPECT_EQ(restored["engine"]["nit"], before["engine"]["nit"]);

  // The same search again, this time kept: the new TS and the old one come together.
  ASSERT_EQ(DvbNitManager_prepareSearching(nit, 1, 0), 0);
  ASSERT_EQ(rig.runFile(1, 60000, 0), 700);
  EXPECT_EQ(DvbNitManager_updateBackupPsiSi(nit), 0);
  const json updated = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  std::vector<int> ids;
  for (const json &p : updated["pat"]) ids.push_back(p["transport_stream_id"]);
  EXPECT_EQ(ids, (std::vector<int>{kTsId, 700}));
  EXPECT_TRUE(updated["engine"]["nit"]["backup"].is_null());
  rig.stop();
}

}  // namespace

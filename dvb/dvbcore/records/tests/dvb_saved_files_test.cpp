// The search result record files on the real stack: two streams made by ffmpeg (the first with
// the section writer's NIT announcing both) searched over the simulator's file tuner, the four
// files saved, read by the python3 reader field by field against the SI dump, then restored by
// a new engine that tunes nothing. Then the files' edge cases on hand-made files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "compress_file.h"
#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_saved_files.h"
#include "dvb_sdt_test_env.h"
#include "dvb_sdt_property.h"
#include "dvb_si_engine_env.h"
#include "dvb_si_values.h"
#include "dvb_si_dump.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "sdk_file.h"
#include "sdk_text.h"

namespace {

using namespace dvbtest;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr uint16_t kOnId = 8, kNetworkId = 0x2001;

Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes cableEntry(uint16_t tsid, uint32_t frequency) {
  const Bytes d = descriptor(0x44, concat({be32(frequency), {0xFF, 0xF2, 3}, be32(0x0068750u << 4 | 5)}));
  return concat({be16(tsid), be16(kOnId), {static_cast<uint8_t>(0xF0), static_cast<uint8_t>(d.size())}, d});
}

Bytes announcingNit() {
  const Bytes name = descriptor(0x40, text("Cable Net"));
  const Bytes loop = concat({cableEntry(601, 0x02590000), cableEntry(602, 0x02600000)});
  const Bytes body = concat({{0xF0, static_cast<uint8_t>(name.size())}, name,
                             {static_cast<uint8_t>(0xF0), static_cast<uint8_t>(loop.size())}, loop});
  return tsw::longSection(0x40, kNetworkId, 3, 0, 0, body);
}

// One programme with video and audio by ffmpeg; the NIT in place of some null packets.
std::string makeStream(const fs::path &dir, uint16_t tsid, const char *name, bool nit) {
  const fs::path file = dir / (std::string(name) + ".ts");
  const std::string command = std::string(DVBCORE_FFMPEG) +
                              " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=f=440:r=48000"
                              " -t 2 -c:v mpeg2video -threads 1 -c:a mp2 -muxrate 2000000 -metadata service_name=" + name +
                              " -metadata service_provider=Prov -mpegts_service_id " + std::to_string(tsid + 100) +
                              " -mpegts_transport_stream_id " + std::to_string(tsid) +
                              " -mpegts_original_network_id " + std::to_string(kOnId) + " -f mpegts '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  if (!nit) return file.string();
  std::ifstream in(file, std::ios::binary);
  Bytes ts((std::istreambuf_iterator<char>(in)), {});
  in.close();
  tsw::Packetizer p10(0x10);
  const Bytes section = announcingNit();
  int nulls = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const int pid = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
    if (pid != 0x1FFF || ++nulls % 20 != 0) continue;
    const Bytes packet = p10.packets({section});
    if (packet.size() == 188) std::copy(packet.begin(), packet.end(), ts.begin() + static_cast<long>(at));
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), static_cast<long>(ts.size()));
  return file.string();
}

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

fs::path baseArea() {
  char path[SDK_FILE_PATH_MAX + 8];
  EXPECT_EQ(sdk_file_host_path("dvb_service", SDK_FILE_AREA_BASE, path, sizeof path), 1);
  return fs::path(path).parent_path();
}

class SavedFilesOnTheFileTuner : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    char tmpl[] = "/tmp/dvb-saved-XXXXXX";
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
  fs::path dir_;
};

// The comparable part of a dump's services: what the SDT and the PMT's PID gave.
json sdtView(const json &dump) {
  json out = json::array();
  for (const json &s : dump["services"])
    out.push_back({{"service_id", s["service_id"]}, {"name", s["name"]}, {"provider", s["provider"]},
                   {"type", s["type"]}, {"pmt_pid", s["pmt_pid"]}});
  return out;
}

TEST_F(SavedFilesOnTheFileTuner, ASearchIsSavedReadByPythonAndRestoredWithoutATune) {
  const std::vector<std::string> files = {makeStream(dir_, 601, "One", true), makeStream(dir_, 602, "Two", false)};
  json before;
  {
    // The second stream carries no NIT: its search waits the NIT's time-out, here the least
    // the configuration takes (1 s) instead of its 10 s.
    int32_t &nitTimeout = Configure_getData()->dvbNetwork->nitActualTimeout;
    const int32_t configured = nitTimeout;
    nitTimeout = 1000;
    struct Restore {
      int32_t &to;
      int32_t value;
      ~Restore() { to = value; }
    } restore{nitTimeout, configured};
    dvbsirig::Rig rig(16, true);
    std::string error;
    ASSERT_TRUE(rig.start(files, &error)) << error;
    // ffmpeg's streams carry no time tables: the runs do not wait for them after PSI ready.
    ASSERT_EQ(rig.runFile(0, 60000, 0), 601);
    ASSERT_EQ(rig.runFile(1, 60000, 0), 602);
    before = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
    DvbSiManager *si = rig.si();
    EXPECT_EQ(DvbSi_save(si), 2);
    EXPECT_EQ(DvbNitManager_saveAllDelivery(si), 2);
    EXPECT_EQ(DvbNitManager_saveNetworks(si), 1);
    EXPECT_EQ(DvbServices_save(si, nullptr), 1);
    rig.stop();
  }
  ASSERT_EQ(before["services"].size(), 2u);

  // The python3 reader, field by field, against the dump.
  const json files4 = json::parse(run(std::string(DVBCORE_PYTHON) + " " + DVBCORE_TOOLS + "/dvbfiles/dvb_records.py " +
                                      baseArea().string()));
  ASSERT_EQ(files4["dvb_service"].size(), 2u);
  for (const json &saved : files4["dvb_service"]) {
    const json *match = nullptr;
    for (const json &s : before["services"])
      if (s["service_id"] == saved["service_id"]) match = &s;
    ASSERT_NE(match, nullptr) << saved.dump();
    EXPECT_EQ(saved["name"], (*match)["name"]);
    EXPECT_EQ(saved["provider"], (*match)["provider"]);
    EXPECT_EQ(saved["pmt_pid"], (*match)["pmt_pid"]);
    EXPECT_EQ(saved["pcr_pid"], (*match)["pcr_pid"]);
    EXPECT_EQ(saved["original_network_id"], kOnId);
    std::vector<int> pids;
    for (const json &p : saved["video_pids"]) pids.push_back(p);
    for (const json &p : saved["audio_pids"]) pids.push_back(p);
    std::sort(pids.begin(), pids.end());
    std::vector<int> dumped;
    for (const json &st : (*match)["streams"]) dumped.push_back(st["pid"]);
    EXPECT_EQ(pids, dumped);
  }
  const json &network = files4["dvb_network"];
  EXPECT_EQ(network["format"], 0x41);
  ASSERT_EQ(network["networks"].size(), 1u);
  EXPECT_EQ(network["networks"][0]["network_id"], kNetworkId);
  EXPECT_EQ(network["networks"][0]["name"], "Cable Net");
  EXPECT_EQ(network["networks"][0]["versions"], json::array({3}));
  EXPECT_EQ(network["networks"][0]["complete"], 1);
  ASSERT_EQ(files4["dvb_delivery"].size(), 2u);
  EXPECT_EQ(files4["dvb_delivery"][0]["frequency"], 0x02590000);
  EXPECT_EQ(files4["dvb_delivery"][0]["transport_stream_id"], 601);
  EXPECT_EQ(files4["dvb_delivery"][0]["flags"].get<int>() & 0x40, 0x40) << "PAT received";
  EXPECT_EQ(files4["dvb_alldelivery"].size(), 2u);

  // A new engine restores from the files alone.
  dvbsirig::Rig rig(16, true);
  std::string error;
  ASSERT_TRUE(rig.start(files, &error)) << error;
  DvbSiManager_loadSavedData(rig.si());
  const json after = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  EXPECT_EQ(sdtView(after), sdtView(before));
  EXPECT_EQ(after["network"], before["network"]);
  auto *nit = dvbnit_manager(rig.si()->nitManager);
  ASSERT_NE(nit, nullptr);
  EXPECT_EQ(nit->numStreams, 2);
  // The saved PIDs are there without a tune: PCR and the streams of the first service.
  uint16_t onid = kOnId, tsid = 601;
  DvbTSManager *ts = DvbNitManager_findTS(nit, &onid, &tsid, 0x02590000);
  ASSERT_NE(ts, nullptr);
  auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
  ASSERT_NE(pat, nullptr);
  DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(pat, 701);
  ASSERT_NE(pmt, nullptr);
  const json &first = files4["dvb_service"][0]["service_id"] == 701 ? files4["dvb_service"][0] : files4["dvb_service"][1];
  EXPECT_EQ(pmt->pcr_pid, first["pcr_pid"]);
  for (const json &p : first["video_pids"]) EXPECT_NE(DvbPmtManager_findStream(pmt, p.get<uint16_t>()), nullptr);
  for (const json &p : first["audio_pids"]) EXPECT_NE(DvbPmtManager_findStream(pmt, p.get<uint16_t>()), nullptr);
  rig.stop();
}

}  // namespace

namespace {

using namespace dvbtest;
namespace fs = std::filesystem;

// The record files' rules on the real NIT manager, TS handles, PAT and SDT, with hand-made
// files where the rule is about what a file holds.
class SavedFiles : public SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    startEngine(&out_);
  }
  void TearDown() override { stopEngine(); }

  // A TS at the frequency with one named service.
  SDTService *serviceOn(uint32_t frequency, uint16_t tsid, uint16_t sid, const char *name) {
    DeliverySystem d = cable(frequency, kOnId, tsid);
    DvbTSManager *ts = DvbNitManager_findTS(nit_, &d.original_network_id, &d.transport_stream_id, frequency);
    if (!ts) ts = addDelivery(nit_, kOnId, tsid, kNetworkId, &d, 0);
    if (!ts) return nullptr;
    SDTService *s = DvbSdtManager_obtainService(DvbTSManager_getSdt(ts), kOnId, tsid, sid, 1);
    if (s) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
    return s;
  }
  static std::vector<DvbSavedService> savedServices() {
    DvbSavedService *all = nullptr;
    const int n = DvbServices_readAll(&all);
    std::vector<DvbSavedService> out(all, all + n);
    DVBC_FREE(all);
    return out;
  }
  static void writeServices(const std::vector<DvbSavedService> &records) {
    CompressFile *f = compress_file_open("dvb_service", "w", 1, 1);
    ASSERT_NE(f, nullptr);
    const uint16_t n = static_cast<uint16_t>(records.size());
    const uint8_t count[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    ASSERT_EQ(compress_file_write(f, count, 2), 2);
    for (const auto &r : records) ASSERT_EQ(DvbServices_writeRecord(f, &r), 1);
    ASSERT_EQ(compress_file_close(f), 1);
  }
  static DvbSavedService record(uint32_t frequency, uint16_t tsid, uint16_t sid, uint16_t pmtPid) {
    DvbSavedService r{};
    r.frequency = frequency;
    r.originalNetworkId = kOnId;
    r.transportStreamId = tsid;
    r.serviceId = sid;
    r.serviceType = 1;
    r.pmtPid = pmtPid;
    r.pcrPid = pmtPid + 1;
    r.videoCount = 1;
    r.videoPids[0] = pmtPid + 1;
    std::snprintf(r.name, sizeof r.name, "S%u", sid);
    return r;
  }
  static bool present(const char *name) { return uvo_file_exists(name, SDK_FILE_AREA_BASE) == 2; }
  // A "dvb_network" file of `count` networks with the values after the list.
  static void writeNetworks(uint8_t format, int count, uint32_t hardware, const uint16_t linkage[4],
                            const char *firstName = nullptr) {
    CompressFile *f = compress_file_open("dvb_network", "w", 1, 1);
    ASSERT_NE(f, nullptr);
    auto u8 = [&](uint8_t v) { compress_file_write(f, &v, 1); };
    auto u16 = [&](uint16_t v) {
      const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
      compress_file_write(f, b, 2);
    };
    auto u32 = [&](uint32_t v) {
      u16(static_cast<uint16_t>(v));
      u16(static_cast<uint16_t>(v >> 16));
    };
    u8(format);
    u16(static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) {
      u8(1);
      u32(0xA0000000u + static_cast<uint32_t>(i));
      u8(static_cast<uint8_t>(i));
      char name[32] = {};
      std::snprintf(name, sizeof name, "net%d", i);
      if (i == 0 && firstName) std::strncpy(name, firstName, sizeof name);
      compress_file_write(f, name, 32);
      u16(static_cast<uint16_t>(0x100 + i));
      u8(1);
    }
    for (int i = 0; i < 14; ++i) u16(static_cast<uint16_t>(i + 1));
    u32(hardware);
    u16(8000);
    u16(8191);
    u8(7);
    u8(255);
    for (int i = 0; i < 3; ++i) u16(0);
    u16(18);
    u8(255);
    for (int i = 0; i < 4; ++i) u16(linkage[i]);
    for (int i = 0; i < 5; ++i) u16(0);
    ASSERT_EQ(compress_file_close(f), 1);
  }
};

TEST_F(SavedFiles, AnotherFormatByteDeletesEverySavedFile) {
  const uint16_t linkage[4] = {};
  writeNetworks(0x40, 1, 0, linkage);
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_bouquet", "dvb_alldelivery"}) {
    CompressFile *f = compress_file_open(name, "w", 1, 1);
    ASSERT_NE(f, nullptr);
    compress_file_write(f, "xx", 2);
    ASSERT_EQ(compress_file_close(f), 1);
  }
  DvbNetworkInfo infos[DVB_SAVED_NETWORKS];
  EXPECT_EQ(DvbNitManager_readNetworks(nit_, infos, DVB_SAVED_NETWORKS), 0);
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_bouquet", "dvb_network", "dvb_alldelivery"})
    EXPECT_FALSE(present(name)) << name;
  EXPECT_TRUE(logged("Current PSI/SI version don't match the old version"));
}

TEST_F(SavedFiles, TenNetworksRestoreTheFirstEightAndTheValuesAfterThem) {
  const uint16_t linkage[4] = {0x0601, kOnId, 0x0701, 1};
  writeNetworks(0x41, 10, 0xCAFEF00D, linkage);
  ASSERT_EQ(DvbNitManager_setupSystem(nit_), 0);
  ASSERT_EQ(nit_->numNetworks, 8);
  EXPECT_EQ(nit_->networks[0].network_id, 0x100);
  EXPECT_STREQ(nit_->networks[7].name, "net7");
  EXPECT_EQ(DvbNitNetwork_crc(&nit_->networks[7], 0), 0xA0000007u);
  EXPECT_EQ(DvbNitNetwork_version(&nit_->networks[7], 0), 7);
  EXPECT_EQ(nit_->hardwareCode, 0xCAFEF00Du);
  EXPECT_EQ(nit_->infoLinkage[3], 1);
  EXPECT_EQ(nit_->infoLinkage[2], 0x0701);
  EXPECT_EQ(nit_->standbyIds[0], 1);
  EXPECT_EQ(nit_->extraIds[2], 14);
  EXPECT_EQ(nit_->nitVersionByte, 7);
  EXPECT_EQ(nit_->filter_status, 5);
}

// The monitor manager's network ids of kinds 1 to 3 are saved (their defaults where it gives
// none) and given back to it, kinds 2, 1 and 3 in this order.
TEST_F(SavedFiles, TheMonitorManagersNetworkIdsAreSavedAndGivenBack) {
  const uint16_t linkage[4] = {};
  writeNetworks(0x41, 1, 0, linkage);
  ASSERT_EQ(DvbNitManager_setupSystem(nit_), 0);
  PartsDouble::monitorValues = {{1, 0x1234}, {3, 0xA7}};
  ASSERT_EQ(DvbNitManager_saveNetworks(si_), 1);
  Recorder::clear();
  ASSERT_EQ(DvbNitManager_setupSystem(nit_), 0);
  std::vector<std::vector<U>> sets;
  for (const auto &call : Recorder::named("monitor.set")) sets.push_back(call.args);
  EXPECT_EQ(sets, (std::vector<std::vector<U>>{{2, 255}, {1, 0x1234}, {3, 0xA7}}));
}

// A network name read back from "dvb_network" is checked as UTF-8 as a broadcast one is: bytes
// that are not UTF-8 (a damaged file, a name cut inside a character by its 32-byte field) never
// reach the network list; a well-formed name comes back as it was saved.
TEST_F(SavedFiles, ARestoredNetworkNameIsCheckedAsUtf8) {
  struct Case {
    const char *what, *saved, *restored;
  } cases[] = {
      {"well-formed", "\xE6\xB8\xAF\xE5\x8F\xA3 Cable", "\xE6\xB8\xAF\xE5\x8F\xA3 Cable"},
      {"0xFF bytes", "Net\xFF\xFF", nullptr},
      {"a lone continuation byte", "A\x80" "B", nullptr},
      {"cut inside its last character", "\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8\xAF"
                                        "\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8\xAF\xE6\xB8", nullptr},
  };
  const uint16_t linkage[4] = {};
  for (const Case &c : cases) {
    writeNetworks(0x41, 1, 0, linkage, c.saved);
    DvbNetworkInfo infos[DVB_SAVED_NETWORKS];
    ASSERT_EQ(DvbNitManager_readNetworks(nit_, infos, DVB_SAVED_NETWORKS), 1) << c.what;
    const std::string name = infos[0].name;
    EXPECT_EQ(sdk_is_utf8(name.c_str(), static_cast<int>(name.size())), 1) << c.what << ": " << name;
    if (c.restored) {
      EXPECT_EQ(name, c.restored) << c.what;
    } else {
      EXPECT_EQ(name.substr(0, 1), std::string(c.saved).substr(0, 1)) << c.what << ": the well-formed start stays";
    }
  }
}

TEST_F(SavedFiles, AManualSaveReplacesOnlyTheServicesNearItsFrequency) {
  ASSERT_NE(serviceOn(0x02590000, 601, 701, "A"), nullptr);
  ASSERT_NE(serviceOn(0x02670000, 602, 702, "B"), nullptr);
  ASSERT_EQ(DvbServices_save(si_, nullptr), 1);
  ASSERT_EQ(savedServices().size(), 2u);
  // The TS at 267 MHz now has another service; a manual search there saves only it.
  SDTService *c = serviceOn(0x02670000, 602, 703, "C");
  ASSERT_NE(c, nullptr);
  DvbSiManager_setProperty(si_, 556, 0);
  DvbSiManager_setProperty(si_, 543, 0x02670000 + 0x800);
  ASSERT_EQ(DvbServices_save(si_, nullptr), 1);
  const auto saved = savedServices();
  std::vector<uint16_t> ids;
  for (const auto &r : saved) ids.push_back(r.serviceId);
  EXPECT_EQ(ids, (std::vector<uint16_t>{701, 702, 703})) << "the old 701 kept first, then 267 MHz's services";
  EXPECT_EQ(dvbsi_intProperty(si_, 556), 1);
}

TEST_F(SavedFiles, SavingOneServiceTwiceLeavesOneRecordAtTheEnd) {
  SDTService *a = serviceOn(0x02590000, 601, 701, "A");
  ASSERT_NE(serviceOn(0x02590000, 601, 702, "B"), nullptr);
  ASSERT_EQ(DvbServices_save(si_, nullptr), 1);
  ASSERT_EQ(DvbServices_save(si_, a), 1);
  ASSERT_EQ(DvbServices_save(si_, a), 1);
  const auto saved = savedServices();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].serviceId, 702);
  EXPECT_EQ(saved[1].serviceId, 701);
  EXPECT_STREQ(saved[1].name, "A");
}

TEST_F(SavedFiles, RestoredDeliveriesAndServices) {
  // Every delivery: a satellite one keeps no satellite_id or FEC_inner.
  DeliverySystem sat{};
  sat.type = DVB_DELIVERY_SATELLITE;
  sat.frequency = 0x01175000;
  sat.symbol_rate = 0x0275000;
  sat.original_network_id = kOnId;
  sat.transport_stream_id = 603;
  sat.network_id = kNetworkId;
  sat.FEC_inner = 3;
  sat.satellite_id = 9;
  sat.polarisation = 2;
  ASSERT_EQ(DvbNitManager_addDeliveryInfo(nit_, nullptr, &sat, kNetworkId) >= 0, true);
  DeliverySystem sat2 = sat;
  sat2.frequency = 0x01195000;
  sat2.transport_stream_id = 604;
  DvbNitManager_addDeliveryInfo(nit_, nullptr, &sat2, kNetworkId);
  ASSERT_EQ(DvbNitManager_saveAllDelivery(si_), 2);
  DvbNitManager_clearDeliveryInfo(nit_);
  // Services: two of one TS in one batch and one of a TS "dvb_delivery" does not list.
  writeServices({record(0x02590000, 601, 701, 0x100), record(0x02590000, 601, 702, 0x200),
                 record(0x02750000, 605, 705, 0x300)});
  {
    CompressFile *f = compress_file_open("dvb_delivery", "w", 1, 1);
    ASSERT_NE(f, nullptr);
    const uint8_t one[2] = {1, 0};
    compress_file_write(f, one, 2);
    uint8_t r[32] = {};
    r[0] = 0x00, r[1] = 0x00, r[2] = 0x59, r[3] = 0x02;  // 0x02590000 little-endian
    r[8] = 601 & 0xFF, r[9] = 601 >> 8, r[10] = kOnId, r[12] = kNetworkId & 0xFF, r[13] = kNetworkId >> 8;
    r[16] = 0x44, r[21] = 4, r[22] = 6, r[28] = 0x40;
    compress_file_write(f, r, 32);
    ASSERT_EQ(compress_file_close(f), 1);
  }
  ASSERT_EQ(DvbNitManager_setupSystem(nit_), 0);
  const DeliverySystem *restored = DvbNitManager_getDeliveryByIds(nit_, kOnId, 603);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->type, DVB_DELIVERY_SATELLITE);
  EXPECT_EQ(restored->satellite_id, 0);
  EXPECT_EQ(restored->FEC_inner, 0);

  uint16_t onid = kOnId, tsid = 601;
  DvbTSManager *ts = DvbNitManager_findTS(nit_, &onid, &tsid, 0x02590000);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(DvbTSManager_getPatVersion(ts), 4);
  EXPECT_TRUE(DvbTSManager_isPatReceived(ts));
  EXPECT_EQ(DvbTSManager_getServiceCount(ts), 2) << "both records of the batch reached its PAT";
  auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
  ASSERT_NE(DvbPatManager_getPmtByProgramNumber(pat, 702), nullptr);
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(pat, 702)->pmt_pid, 0x200);

  onid = kOnId, tsid = 605;
  DvbTSManager *unlisted = DvbNitManager_findTS(nit_, &onid, &tsid, 0x02750000);
  ASSERT_NE(unlisted, nullptr) << "a cable TS is made for the service's frequency";
  EXPECT_EQ(DvbTSManager_getDeliverySystem(unlisted)->type, DVB_DELIVERY_CABLE);
  EXPECT_EQ(DvbTSManager_getServiceCount(unlisted), 1);
}

TEST_F(SavedFiles, DamagedServiceRecordsAreCutOrEndTheFile) {
  DvbSavedService big = record(0x02590000, 601, 701, 0x100);
  big.videoCount = 40;  // above the capacity of 32: written as 32
  for (int i = 0; i < 32; ++i) big.videoPids[i] = static_cast<uint16_t>(0x100 + i);
  writeServices({big, record(0x02590000, 601, 702, 0x200)});
  auto saved = savedServices();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].videoCount, 32);
  EXPECT_EQ(saved[1].serviceId, 702);
  // A count the file claims beyond its records: the reader stops at the end.
  CompressFile *f = compress_file_open("dvb_service", "w", 1, 1);
  ASSERT_NE(f, nullptr);
  const uint8_t count[2] = {5, 0};
  compress_file_write(f, count, 2);
  DvbSavedService one = record(0x02590000, 601, 703, 0x300);
  DvbServices_writeRecord(f, &one);
  compress_file_write(f, "\x01\x02\x03", 3);  // a record cut short
  ASSERT_EQ(compress_file_close(f), 1);
  saved = savedServices();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].serviceId, 703);
  EXPECT_EQ(DvbServices_save(nullptr, nullptr), 0);
  EXPECT_EQ(DvbSi_save(nullptr), 0);
  EXPECT_EQ(DvbNitManager_saveNetworks(nullptr), 0);
  EXPECT_EQ(DvbNitManager_setupSystem(nullptr), 0);
}

}  // namespace

namespace {

constexpr const char *kSetFiles[] = {"dvb_service", "dvb_delivery", "dvb_alldelivery", "dvb_bouquet", "dvb_network"};

void putFile(const std::string &name, const std::string &bytes) {
  ASSERT_EQ(sdk_file_replace(name.c_str(), SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()), 0), 0) << name;
}

std::string fileText(const std::string &name) {
  char path[1024];
  if (sdk_file_host_path(name.c_str(), SDK_FILE_AREA_BASE, path, sizeof path) != 1) return "(no path)";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The start-up recovery of a save cut at each of its stages, and of damaged commit records: the
// five files end up all old or all new, and nothing staged is left.
TEST_F(SavedFiles, TheRecoveryOfACutSaveLeavesTheOldSetOrTheNewOneWhole) {
  struct Case {
    const char *what;
    int renamed;        // files already renamed into place (the first n)
    int staged;         // files still staged (after those)
    const char *record; // the commit record, null: none
    bool wantNew;
  } cases[] = {
      {"cut while staging", 0, 3, nullptr, false},
      {"cut after staging, before the record", 0, 5, nullptr, false},
      {"cut after the record", 0, 5, "dvb record set 1\ndvb_service\ndvb_delivery\ndvb_alldelivery\ndvb_bouquet\ndvb_network\n", true},
      {"cut after two renames", 2, 3, "dvb record set 1\ndvb_service\ndvb_delivery\ndvb_alldelivery\ndvb_bouquet\ndvb_network\n", true},
      {"cut after every rename", 5, 0, "dvb record set 1\ndvb_service\ndvb_delivery\ndvb_alldelivery\ndvb_bouquet\ndvb_network\n", true},
      {"a record of another format", 0, 5, "dvb record set 9\ndvb_service\n", false},
      {"a record of 0xFF bytes", 0, 5, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false},
      {"a record naming only strangers", 0, 5, "dvb record set 1\n../../etc/passwd\ndvb_saveset\n", false},
      {"an empty record", 0, 5, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 5; ++i) {
      const std::string name = kSetFiles[i];
      putFile(name, i < c.renamed ? "new " + name : "old " + name);
      if (i >= c.renamed && i < c.renamed + c.staged) putFile(name + ".set", "new " + name);
    }
    if (c.record) putFile("dvb_saveset", c.record);
    DvbSavedSet_recover();
    // (The renames come only after a whole record: every case with renamed files has one.)
    for (const char *name : kSetFiles) {
      EXPECT_EQ(fileText(name), std::string(c.wantNew ? "new " : "old ") + name) << name;
      EXPECT_FALSE(present((std::string(name) + ".set").c_str())) << name;
    }
    EXPECT_FALSE(present("dvb_saveset"));
  }
}

// A save stages the five files and replaces them together; a save outside a set (one file
// alone) still replaces its file at once, and saved files read as before.
TEST_F(SavedFiles, ASavedSetReplacesItsFilesTogether) {
  for (const char *name : kSetFiles) putFile(name, std::string("old ") + name);
  std::vector<std::string> seen;
  static std::vector<std::string> *events = nullptr;
  events = &seen;
  DvbSavedSet_setEventHook([](int) {
    std::string state;
    for (const char *name : kSetFiles) state += fileText(name).substr(0, 3) + (present((std::string(name) + ".set").c_str()) ? "+" : "") + " ";
    events->push_back(state + (present("dvb_saveset") ? "R" : "-"));
  });
  DvbSavedSet_begin();
  for (const char *name : kSetFiles) {
    CompressFile *f = compress_file_open(name, "w", 1, 1);
    ASSERT_NE(f, nullptr);
    compress_file_write(f, "new", 3);
    ASSERT_EQ(compress_file_close(f), 1) << name;
    EXPECT_EQ(fileText(name), std::string("old ") + name) << "staged, not replaced yet";
  }
  EXPECT_EQ(DvbSavedSet_commit(), 1);
  DvbSavedSet_setEventHook(nullptr);
  for (const char *name : kSetFiles) {
    EXPECT_NE(fileText(name).substr(0, 4), "old ") << name;
    EXPECT_FALSE(present((std::string(name) + ".set").c_str())) << name;
  }
  EXPECT_FALSE(present("dvb_saveset"));
  // Five staged writes, the set's check staged, the record, six renames, the record's removal;
  // the record is there before the first rename, the check stays after the commit.
  ASSERT_EQ(seen.size(), 14u);
  EXPECT_EQ(seen[6], "old+ old+ old+ old+ old+ -");
  EXPECT_EQ(seen[7], "old+ old+ old+ old+ old+ R");
  EXPECT_EQ(seen[13].back(), 'R');
  EXPECT_TRUE(present("dvb_savecheck"));
  EXPECT_FALSE(present("dvb_savecheck.set"));

  // Outside a set: replaced at once.
  CompressFile *f = compress_file_open("dvb_bouquet", "w", 1, 0);
  ASSERT_NE(f, nullptr);
  compress_file_write(f, "alone", 5);
  ASSERT_EQ(compress_file_close(f), 1);
  EXPECT_FALSE(present("dvb_bouquet.set"));
  CompressFile *r = compress_file_open("dvb_bouquet", "r", 1, 0);
  ASSERT_NE(r, nullptr);
  char back[5] = {};
  EXPECT_EQ(compress_file_read(r, back, 5), 5);
  compress_file_close(r);
  EXPECT_EQ(std::string(back, 5), "alone");
}

// The set's check at start-up: the savers, inside a set or each alone, keep it true, so the set
// is read; a file that no longer matches it, or a damaged check, has the whole set deleted; a
// check left without any of the files goes quietly.
TEST_F(SavedFiles, TheSetsCheckKeepsAWholeSetAndRefusesADamagedOne) {
  SDTService *a = serviceOn(0x02590000, 601, 701, "A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(serviceOn(0x02670000, 602, 702, "B"), nullptr);
  for (const DeliverySystem &d : {cable(0x02590000, kOnId, 601), cable(0x02670000, kOnId, 602)})
    DvbNitManager_addDeliveryInfo(nit_, nullptr, &d, kNetworkId);
  ASSERT_NE(DvbNitManager_obtainSecInfo(nit_, kNetworkId, "Cable Net"), nullptr);
  auto saveWhole = [this] {
    DvbSavedSet_begin();
    EXPECT_EQ(DvbServices_save(si_, nullptr), 1);
    EXPECT_EQ(DvbSi_save(si_), 2);
    EXPECT_EQ(DvbNitManager_saveAllDelivery(si_), 2);
    EXPECT_EQ(DvbNitManager_saveNetworks(si_), 1);
    EXPECT_EQ(DvbSavedSet_commit(), 1);
  };
  auto refused = [] {
    for (const char *name : kSetFiles)
      if (present(name)) return false;
    return !present("dvb_savecheck");
  };

  // Each saver alone commits its file with a new check; the set is still read whole.
  saveWhole();
  ASSERT_TRUE(present("dvb_savecheck"));
  EXPECT_EQ(DvbServices_save(si_, a), 1);
  EXPECT_EQ(DvbSi_save(si_), 2);
  EXPECT_EQ(DvbNitManager_saveNetworks(si_), 1);
  const std::string check = fileText("dvb_savecheck");
  DvbSavedSet_recover();
  EXPECT_EQ(fileText("dvb_savecheck"), check);
  EXPECT_EQ(savedServices().size(), 2u);
  EXPECT_TRUE(present("dvb_delivery") && present("dvb_alldelivery") && present("dvb_network"));
  EXPECT_FALSE(present("dvb_bouquet")) << "checked as absent, not made";

  struct Case {
    const char *what;
    std::function<void()> damage;
  } cases[] = {
      {"a byte of dvb_delivery changed", [] { std::string b = fileText("dvb_delivery"); b[b.size() / 2] ^= 1; putFile("dvb_delivery", b); }},
      {"dvb_service cut", [] { std::string b = fileText("dvb_service"); b.resize(b.size() - 1); putFile("dvb_service", b); }},
      {"dvb_network deleted", [] { sdk_file_delete("dvb_network", SDK_FILE_AREA_BASE); }},
      {"a dvb_bouquet the set does not hold", [] { putFile("dvb_bouquet", "stray"); }},
      {"a check of another format", [] { putFile("dvb_savecheck", "dvb record check 9\n"); }},
      {"a check of 0xFF bytes", [] { putFile("dvb_savecheck", std::string(64, '\xFF')); }},
      {"a check missing its last line", [] {
         std::string c = fileText("dvb_savecheck");
         c.erase(c.rfind('\n', c.size() - 2) + 1);
         putFile("dvb_savecheck", c);
       }},
      {"a check with a line too many", [] { putFile("dvb_savecheck", fileText("dvb_savecheck") + "dvb_user -\n"); }},
      {"an empty check", [] { putFile("dvb_savecheck", ""); }},
      {"a check of 64 KB", [] { putFile("dvb_savecheck", fileText("dvb_savecheck") + std::string(65536, ' ')); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    saveWhole();
    c.damage();
    DvbSavedSet_recover();
    EXPECT_TRUE(refused());
  }

  // A check whose files were all deleted (a delete-all) goes without a word; the next save
  // writes a new one.
  saveWhole();
  for (const char *name : kSetFiles) sdk_file_delete(name, SDK_FILE_AREA_BASE);
  DvbSavedSet_recover();
  EXPECT_FALSE(present("dvb_savecheck"));
  saveWhole();
  DvbSavedSet_recover();
  EXPECT_EQ(savedServices().size(), 2u);
}

}  // namespace

// The CA monitors over the real DVB core's local demultiplexer: the simulator's file tuner
// plays a stream of a CAT and a scrambled service's PMT made by the section writer, the device
// is opened and tuned on a loop thread of its own, and "dvbcore" slots 52 and 53 are the
// device's dvb_local_add_filter and dvb_local_remove_filter. The timer tick opens the
// monitors; the transport service's delivery thread runs their callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avmgr.h"
#include "ca_monitor.h"
#include "ca_test_env.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_sim_format.h"
#include "configure.h"
#include "dvbc_device.h"
#include "dvbcore_mem.h"
#include "mc_event.h"
#include "mc_transport.h"
#include "ts_description.h"
#include "ts_mux.h"
#include "ts_section_writer.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

// The AV manager's "ca" table as it looked it up (its interface header clashes with the DVB
// core's filter record).
extern "C" void *const *avmgr_caTable(void);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kProgram = 0x0101, kPmtPid = 0x0200, kVideo = 0x0201, kAudio = 0x0202;

nlohmann::json caDescriptor(int system, int pid) { return {{"type", "ca"}, {"system_id", system}, {"pid", pid}}; }

// A CAT with two CA descriptors and the PMT of a service scrambled at programme level (two
// descriptors) and on its video stream (one), each once, then null packets.
Bytes stream() {
  const nlohmann::json description = {
      {"tables",
       {{{"table", "cat"}, {"descriptors", {caDescriptor(0x4A00, 0x0400), caDescriptor(0x4A01, 0x0401)}}},
        {{"table", "pmt"},
         {"pid", kPmtPid},
         {"program_number", kProgram},
         {"pcr_pid", kVideo},
         {"descriptors", {caDescriptor(0x4A02, 0x0301), caDescriptor(0x4A03, 0x0302)}},
         {"streams",
          {{{"type", 2}, {"pid", kVideo}, {"descriptors", {caDescriptor(0x4A02, 0x0303)}}},
           {{"type", 4}, {"pid", kAudio}, {"descriptors", nlohmann::json::array()}}}}}}}};
  Bytes ts = tsw::packTables(tsw::buildTables(description));
  // The two ECMs of the service's programme-level ECM PID 0x0301, one under each table id.
  constexpr uint8_t kEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                   0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
  std::vector<Bytes> ecms;
  for (uint8_t table : {0x80, 0x81}) {
    CdcaSimEcm e{table, 3, 4, {}, {}};
    std::memset(e.odd, table, sizeof e.odd);
    std::memset(e.even, table + 0x10, sizeof e.even);
    Bytes out(CDCA_SIM_ECM_SIZE);
    CdcaSimEcm_build(&e, kEcmKey, out.data(), static_cast<int>(out.size()));
    ecms.push_back(out);
  }
  const Bytes ecmPackets = tsw::Packetizer(0x0301).packets(ecms, false);
  ts.insert(ts.end(), ecmPackets.begin(), ecmPackets.end());
  // Null packets after them: the file tuner takes a file of at least three packets.
  for (int i = 0; i < 8; ++i) {
    const uint8_t head[4] = {0x47, 0x1F, 0xFF, 0x10};
    ts.insert(ts.end(), head, head + 4);
    ts.insert(ts.end(), 184, 0xFF);
  }
  return ts;
}

std::mutex g_lock;
std::vector<int> g_pmtActions;
int pmtCtrl(int action, const uint8_t *, int) {
  std::lock_guard<std::mutex> l(g_lock);
  g_pmtActions.push_back(action);
  return 0;
}

void *g_dvbcoreTable[64] = {};

class CaMonitorDemux : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    ca_test::fileRoot();  // before the transport fixes the file root
    CaEnv::SetUp();
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    char tmpl[] = "/tmp/ca-demux-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const Bytes ts = content();
    FILE *f = std::fopen((dir_ / "a.ts").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(ts.data(), 1, ts.size(), f);
    std::fclose(f);
    const std::string ini = "transport.interface = 1\n"
                            "transport.interface[0].device = FILELIST\n"
                            "transport.interface[0].type = cable\n"
                            "transport.interface[0].pacing = burst\n"
                            "transport.interface[0].delivery = 1\n"
                            "transport.interface[0].delivery[0] = 474::" +
                            (dir_ / "a.ts").string() + "\n";
    f = std::fopen((dir_ / "windevice.ini").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str());
    ASSERT_EQ(McTransport_initialize(), 0);
    ASSERT_EQ(McTransport_start(nullptr), 0);
    transport_ = true;
    loop_ = std::thread([this] {
      const int id = McEventLoop_attachThread();
      DvbDeviceInterface psi{};
      DvbDevice *opened = DvbDevice_getInterface("psi", &psi) == 0 ? psi.open("TUNER", 0) : nullptr;
      {
        std::lock_guard<std::mutex> l(loopLock_);
        loopId_ = id;
        device_ = opened;
        loopReady_.notify_all();
      }
      McEventLoop_run();
      if (opened) psi.close(opened);
      McEventLoop_detachThread();
    });
    {
      std::unique_lock<std::mutex> l(loopLock_);
      loopReady_.wait(l, [&] { return loopId_ != 0; });
    }
    ASSERT_NE(device_, nullptr);
    // Cable at 474 MHz, 6,875 kBd, 64-QAM, on tuner 0.
    DvbDevice_setValue(device_, 5, 68);
    DvbDevice_setValue(device_, 6, 4740000);
    DvbDevice_setValue(device_, 8, 6875);
    DvbDevice_setValue(device_, 7, 3);
    ASSERT_EQ(DvbDevice_control(device_, DEV_CTRL_DELIVERY_TUNE, 7), 1);

    for (int s : {50, 52}) g_dvbcoreTable[s] = reinterpret_cast<void *>(dvb_local_add_filter);
    for (int s : {51, 53}) g_dvbcoreTable[s] = reinterpret_cast<void *>(dvb_local_remove_filter);
    SdkModule record{};
    record.table = g_dvbcoreTable;
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
    Configure_initialize();
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    g_caManagerSteps.cdcaPmtCtrl = pmtCtrl;
    std::lock_guard<std::mutex> l(g_lock);
    g_pmtActions.clear();
  }
  void TearDown() override {
    CaEnv::TearDown();  // the module first: its filters go while the device is open
    sdk_unregisterModule("dvbcore");
    Configure_finalize();
    if (loop_.joinable()) {
      McEventLoop_postQuit(loopId_, 0);
      loop_.join();
    }
    if (transport_) McTransport_finalize();
    WbxInifile_finalizeDevice();
    event_manager_finalize();
    dvbcore_heap_finalize();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Ticks (as the SI thread does) until `done` holds under the monitors' locks; false after a
  // bound of 60 s, in case the stream never comes.
  template <typename F>
  static bool tickUntil(CAManager *m, F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      CAManager_ontimer(0, 0, 0);
      bool ok = false;
      {
        std::lock_guard<std::mutex> cat(m->monitorLocks[CA_MON_CAT]);
        std::lock_guard<std::mutex> pmt(m->pmtLock);
        ok = done();
      }
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  virtual Bytes content() { return stream(); }

  fs::path dir_;
  std::thread loop_;
  std::mutex loopLock_;
  std::condition_variable loopReady_;
  int loopId_ = 0;
  DvbDevice *device_ = nullptr;
  bool transport_ = false;
};

TEST_F(CaMonitorDemux, TheStartedServicesPmtAndTheCatArriveThroughTheLocalDemultiplexer) {
  CAManager *m = CAManager_getInstance();
  CAServicePlay r{};
  r.transportType = 1;
  r.serviceId = kProgram;
  r.serviceType = 1;
  r.videoPid = kVideo;
  r.audioPid = kAudio;
  r.pmtPid = kPmtPid;
  ASSERT_EQ(CAManager_startService(&r), 0);
  ASSERT_TRUE(tickUntil(m, [&] { return m->tracks[CA_TRK_CAT].complete && m->tracks[CA_TRK_PMT].complete; }));
  EXPECT_GT(m->filters[CA_MON_CAT], 0);
  EXPECT_GT(m->filters[CA_MON_PMT], 0);
  EXPECT_EQ(m->emms[0].caSystemId, 0x4A00);
  EXPECT_EQ(m->emms[0].pid, 0x0400);
  EXPECT_EQ(m->emms[1].pid, 0x0401);
  EXPECT_EQ(m->programEcms[0].pid, 0x0301);
  EXPECT_EQ(m->programEcms[1].pid, 0x0302);
  EXPECT_EQ(m->videoEcms[0].pid, 0x0303);
  EXPECT_EQ(m->audioEcms[0].pid, 0);
  EXPECT_EQ(m->firstEcmPid.load(), 0x0303);
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_preparse_pmt][PMT Program Info] systemId:0x4a02, ecmpid:0x301\n"));
  // The file plays again and again: the same PMT is processed once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> l(g_lock);
    EXPECT_EQ(g_pmtActions, std::vector<int>{0});
  }

  EXPECT_EQ(CAManager_stopService(), 0);
  EXPECT_EQ(m->filters[CA_MON_PMT], -1);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 0);
  EXPECT_GT(m->filters[CA_MON_CAT], 0);
}

}  // namespace

namespace {

// The real AV manager plays the service on its main DVB window: it hands the service to "ca"
// slot 7 with its record, and the next tick opens the PMT monitor on the record's PMT PID.
TEST_F(CaMonitorDemux, TheAvManagersServicePlayReachesTheCaModuleAndItsPmtMonitor) {
  ASSERT_EQ(AVManager_initialize(), 1);
  struct Finalize {
    ~Finalize() { AVManager_finalize(); }
  } finalize;
  ASSERT_EQ(AVManager_start(), 1);
  ASSERT_EQ(avmgr_caTable(), static_cast<void *const *>(g_caManagerApi.slots)) << "the AV manager found \"ca\"";
  AVManager *avm = AVManager_getHandle();
  ASSERT_NE(avm, nullptr);
  const int sample = AVManager_getSample(avm, 1);
  ServicePlay s{};
  s.transportType = 1;
  s.frequency = 4740000;
  s.serviceId = kProgram;
  s.serviceType = 1;
  s.videoPid = kVideo;
  s.audioPid = kAudio;
  s.pcrPid = kVideo;
  s.audioType = 3;
  s.videoType = 2;
  s.pmtPid = kPmtPid;
  s.videoEcmPids[0] = 0x0303;
  s.videoCaSysIDs[0] = 0x4A02;
  AVManager_dvbServiceOpen(sample, &s);
  CAManager *m = CAManager_getInstance();
  EXPECT_EQ(m->serviceOpen.load(), 1);
  EXPECT_EQ(m->pmtPid.load(), kPmtPid);
  EXPECT_EQ(m->serviceId.load(), kProgram);
  EXPECT_EQ(m->firstEcmPid.load(), 0x0303);
  EXPECT_TRUE(logged("[CAManager_startService] pmt_pid:512"));
  ASSERT_TRUE(tickUntil(m, [&] { return m->filters[CA_MON_PMT] > 0 && m->tracks[CA_TRK_PMT].seen; }));
}

}  // namespace

namespace {

// The card goes in.
void cardIn() {
  constexpr uint8_t kGoodAtr[16] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
}

// The card goes in and the kernel gets a one-entry ECM list (what a service start gives it).
void cardInWithEcmPid(uint16_t pid) {
  cardIn();
  CDCASTB_SetEcmPid(CDCA_LIST_FIRST, nullptr);
  CdcaServiceEcm entry{pid, 1, 1, {}};
  CDCASTB_SetEcmPid(CDCA_LIST_ADD, &entry);
  CDCASTB_SetEcmPid(CDCA_LIST_OK, nullptr);
}

std::vector<std::string> g_kernelAnswers;
void recordWords(uint16_t pid, const uint8_t *odd, const uint8_t *, uint8_t, uint8_t) {
  std::lock_guard<std::mutex> l(g_lock);
  g_kernelAnswers.push_back("cw " + std::to_string(pid) + " " + std::to_string(odd[0]));
}
void recordBuy(uint16_t pid, uint8_t type) {
  std::lock_guard<std::mutex> l(g_lock);
  g_kernelAnswers.push_back("buy " + std::to_string(pid) + " " + std::to_string(type));
}

// The kernel's ECM filter on the real demultiplexer: each arming lets one ECM through to the
// kernel, which answers it and asks for the other table id, so the looping file's two ECMs
// reach it in turn.
TEST_F(CaMonitorDemux, TheKernelsEcmFilterDeliversTheStreamsEcmsInTurn) {
  CdcaHostInterface *t = CdcaHost_table();
  const CdcaHostInterface saved = *t;
  struct Restore {
    CdcaHostInterface *t;
    CdcaHostInterface saved;
    ~Restore() {
      *t = saved;
      CdcaKernel_setHost(t);
    }
  } restore{t, saved};
  t->scrSetCw = recordWords;
  t->showBuyMessage = recordBuy;
  CdcaKernel_setHost(t);  // the kernel keeps a copy of the table
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_kernelAnswers.clear();
  }
  cardInWithEcmPid(0x0301);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> answers;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> l(g_lock);
      answers = g_kernelAnswers;
    }
    if (answers.size() >= 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(answers.size(), 4u);
  // Words answer 0x80 and 0x81 alternately (an answer is the words, or the buy prompt when
  // the card lacks the product): never the same ECM twice in a row.
  std::vector<std::string> words;
  for (const std::string &a : answers)
    if (a.rfind("cw", 0) == 0) words.push_back(a);
  for (size_t i = 1; i < words.size(); ++i) EXPECT_NE(words[i], words[i - 1]) << i;
  for (const std::string &a : answers) EXPECT_TRUE(a.rfind("cw 769 ", 0) == 0 || a == "buy 769 9") << a;
}

}  // namespace

#include <fstream>

#include "wbx_demux_engine.h"
#include "wbx_av_porting.h"
#include "wbx_descrambler.h"

namespace {

Bytes readAll(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> g_played;
void keepVideo(void *, const uint8_t *p, int size) { g_played.emplace_back(p, p + size); }
void ignoreAv(void *, const uint8_t *, int) {}

// A scrambled service (the fixture tool's stream, 2 s crypto periods) on the real file tuner:
// the started service's ECM PID goes to the kernel, whose ECMs arrive through its filters and
// whose words reach the simulator's descramblers. The fixture's video packets walked through a
// demultiplexer engine come out clear once the card holds the product, and not at all before.
class CaScrambledPlay : public CaMonitorDemux {
 protected:
  Bytes content() override { return readAll(CA_SCRAMBLED_TS); }
  void SetUp() override {
    CaMonitorDemux::SetUp();
    // The simulator's descramblers behind uvo_descrambler_*, then the module again so that it
    // allocates its two from them.
    WbxAvPorting_install();
    CAModule_exit();
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    CdcaKernel_setCardFile((dir_ / "smartcard.json").c_str());
  }
  void TearDown() override {
    CdcaKernel_setCardFile(nullptr);
    CaMonitorDemux::TearDown();
  }
  void writeCard(const nlohmann::json &card) const { std::ofstream(dir_ / "smartcard.json") << card.dump(); }
  // The video packets (PID 256) of the scrambled fixture that the engine hands to its video
  // sink, with the clear fixture's packet at the same place.
  static std::vector<std::pair<Bytes, Bytes>> walkVideo() {
    const Bytes scrambled = readAll(CA_SCRAMBLED_TS), clear = readAll(CA_CLEAR_TS);
    EXPECT_EQ(scrambled.size(), clear.size());
    WbxDemuxEngine *engine = WbxDemuxEngine_create(1, 4);
    WbxDemuxEngine_setAvSinks(engine, nullptr, ignoreAv, keepVideo, ignoreAv);
    WbxDemuxFilterRecord r{};
    r.pid = 0x100;
    WbxDemuxEngine_setFilter(engine, WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_VIDEO), &r);
    std::vector<std::pair<Bytes, Bytes>> out;
    for (size_t at = 0; at + 188 <= std::min(scrambled.size(), clear.size()); at += 188) {
      g_played.clear();
      WbxDemuxEngine_parse(engine, 0, scrambled.data() + at, 188, 188, 0);
      for (const Bytes &p : g_played) out.push_back({p, Bytes(clear.begin() + long(at), clear.begin() + long(at) + 188)});
    }
    WbxDemuxEngine_destroy(engine);
    return out;
  }
  static bool waitLogged(const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (logged(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(CaScrambledPlay, TheServiceStaysDarkWithoutTheProductAndPlaysClearWithIt) {
  writeCard({{"inserted", true}, {"entitlements", nlohmann::json::array()}});
  CAServicePlay r{};
  r.transportType = 1;
  r.serviceId = kProgram;
  r.serviceType = 1;
  r.videoPid = 0x100;
  r.audioPid = 0x101;
  r.pmtPid = 0x1000;
  r.videoEcmPids[0] = 0x300;
  r.videoCaSysIDs[0] = 0x4A02;
  // The service start hands the video ECM PID to the kernel.
  ASSERT_EQ(CAManager_startService(&r), 0);
  cardIn();

  ASSERT_TRUE(waitLogged("pid:768, operator:3, product:4: not entitled"));
  EXPECT_TRUE(waitLogged("[CDSTBCA_ShowBuyMessage] ecm pid:0x300, type:9: prompt 110")) << "\"not entitled\" on screen";
  EXPECT_FALSE(logged("[CDSTBCA_ScrSetCW] ecm pid:0x300"));
  const uint64_t dropped = WbxDescrambler_dropped();
  for (const auto &[got, want] : walkVideo())
    EXPECT_FALSE(got[3] & 0x10) << "no word: only the clear packets without payload pass";
  EXPECT_GT(WbxDescrambler_dropped(), dropped);

  writeCard({{"inserted", true},
             {"entitlements", {{{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}}}}});
  // The service's video ECM PID loads the video descrambler.
  ASSERT_TRUE(waitLogged("[CDSTBCA_ScrSetCW] ecm pid:0x300, audio:0, video:1"));
  EXPECT_TRUE(waitLogged("[CDSTBCA_ShowBuyMessage] ecm pid:0x300, type:0: prompt withdrawn"));
  // The words loaded are those of two neighbouring periods: their packets come out as the
  // clear stream's (the others under a word of the same parity but another period do not).
  size_t same = 0;
  const auto played = walkVideo();
  for (const auto &[got, want] : played) same += got == want;
  EXPECT_GT(same, 300u) << "of " << played.size();
  // Control words are never logged (in any case of hex).
  std::ifstream sidecarFile(fs::path(CA_SCRAMBLED_TS).replace_extension(".sidecar.json"));
  const nlohmann::json sidecar = nlohmann::json::parse(sidecarFile, nullptr, false);
  ASSERT_TRUE(sidecar.contains("scramble"));
  std::string all = log();
  for (char &c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto &period : sidecar["scramble"]["periods"])
    EXPECT_EQ(all.find(period["control_word"].get<std::string>()), std::string::npos);

  // The card taken out: "insert the card" for the service's ECM PID.
  constexpr uint8_t kAtr[16] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0, 1};
  CAManager_cdca_sc_transfer_try(0, 0, 16, kAtr, 1);
  EXPECT_TRUE(waitLogged("[CDSTBCA_ShowBuyMessage] ecm pid:0x300, type:3: prompt 104"));
}

}  // namespace

namespace {

// ECMs under a key the card does not hold: their words decrypt to other words, so the
// service never plays clear, even with the product on the card.
class CaWrongKeyPlay : public CaScrambledPlay {
 protected:
  Bytes content() override { return readAll(CA_WRONG_KEY_TS); }
};

TEST_F(CaWrongKeyPlay, EcmsUnderAnotherKeyNeverGiveTheClearPicture) {
  writeCard({{"inserted", true},
             {"entitlements", {{{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}}}}});
  CAServicePlay r{};
  r.transportType = 1;
  r.serviceId = kProgram;
  r.serviceType = 1;
  r.videoPid = 0x100;
  r.audioPid = 0x101;
  r.pmtPid = 0x1000;
  r.videoEcmPids[0] = 0x300;
  r.videoCaSysIDs[0] = 0x4A02;
  ASSERT_EQ(CAManager_startService(&r), 0);
  cardIn();
  ASSERT_TRUE(waitLogged("[CDSTBCA_ScrSetCW] ecm pid:0x300, audio:0, video:1"));
  // Payloads under 8 bytes are never scrambled: they pass alike under any word.
  size_t same = 0, payload = 0;
  for (const auto &[got, want] : walkVideo()) {
    const size_t start = got[3] & 0x20 ? 5u + got[4] : 4u;
    if (!(got[3] & 0x10) || start + 8 > 188) continue;
    same += got == want;
    ++payload;
  }
  ASSERT_GT(payload, 300u);
  EXPECT_EQ(same, 0u) << "of " << payload << " payload packets, some came out clear";
}

}  // namespace

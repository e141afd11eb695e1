// A new PMT of the playing service applied to its handle: only changed video or audio streams
// exchanged, the decoders restarted through a recording "avmgr" table, the DSM-CC manager told,
// the services saved; rejected sections; and slot 41 called from another thread runs on the
// shell loop.
#include <gtest/gtest.h>

#include <thread>

#include "dvb_pat_test_env.h"
#include "sdk_module.h"

namespace {

using namespace dvbtest;

// The open call receives this record as a bare address and reads it through a cast, so the order
// and width of the fields must match what the caller fills in.
struct AvRecord {
  uintptr_t word;
  uint16_t videoPid, audioPid, pcrPid, audioType, videoType;
  uint8_t videoEnable, audioEnable, enable3, enable4;
};

// The AV manager: one sample of window type 5 decoding `video` and `audio`; opens recorded.
struct Av {
  // Table entries are plain function pointers without an object, so the state is static. It
  // outlives a test, and SetUp has to reset it.
  static inline uint32_t video = 0, audio = 0;
  static inline std::vector<AvRecord> opens;
  static U handle() { return 0xA7; }
  // The numbers form a chain: handle gives 0xA7, which with window type 5 gives sample 0x5A, which
  // open requires before it records anything. A recorded open thus proves that the right manager,
  // window and sample were used.
  static U sample(U manager, U windowType, U) { return manager == 0xA7 && windowType == 5 ? 0x5A : 0; }
  static U open(U sample, U kind, U record) {
    // Copied by value, so that the tests can read the record after the call has returned.
    if (sample == 0x5A && kind == 2) opens.push_back(*reinterpret_cast<const AvRecord *>(record));
    return 1;
  }
  static U ioctl(U, U command, U out) {
    *reinterpret_cast<uint32_t *>(out) = command == 141 ? video : command == 140 ? audio : 0;
    return 1;
  }
};

struct Saves {
  static inline std::vector<void *> services;
  static int save(DvbSiManager *, void *service) {
    services.push_back(service);
    return 0;
  }
  static inline std::vector<std::vector<U>> dsmcc;
  // The handle is dropped and the rest stored as code, first and second parameter, the order the
  // expectations use.
  static int dsmccProc(void *, int code, U p1, U p2) {
    dsmcc.push_back({static_cast<U>(code), p1, p2});
    return 0;
  }
};

class PmtUpdateTest : public PatTest {
 protected:
  // The order matters: the table is filled and registered before the interfaces are looked up, and
  // the playing PMT is applied before it is attached to the service.
  void SetUp() override {
    PatTest::SetUp();
    Av::video = 0x101;
    Av::audio = 0x102;
    Av::opens.clear();
    Saves::services.clear();
    Saves::dsmcc.clear();
    sdk_modBridge_initialize();
    avTable_[0] = reinterpret_cast<void *>(Av::handle);
    avTable_[1] = reinterpret_cast<void *>(Av::sample);
    avTable_[3] = reinterpret_cast<void *>(Av::open);
    avTable_[6] = reinterpret_cast<void *>(Av::ioctl);
    SdkModule av{};
    av.table = avTable_;
    ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
    dvbcore_lookupInterfaces();
    // Starts from the usual neighbour table and replaces only the save function. The tables are
    // members, since their addresses are handed over and must stay valid for the whole test.
    neighbours_ = Neighbours::table();
    neighbours_.servicesSave = Saves::save;
    dvbpat_setNeighbours(&neighbours_);
    parts_.dsmccProc = Saves::dsmccProc;
    dvbsi_setPartsNeighbour(&parts_);
    si_->dsmccManager = tag("dsmcc");

    setSearchMode(0);
    makeTs();
    ASSERT_EQ(parse(patOf(0x20, {{1, 0x100}})), 0);
    pmt_ = DvbPatManager_getPmtByProgramNumber(pat(), 1);
    // The starting point for each update: video 0x101, then audio 0x102 and 0x103. The decoders
    // report the first two as playing.
    apply(pmt_, section({{0x02, 0x101, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}}}));
    sdtComplete({{1, serviceDescriptor(1, text("P"), text("One"))}});
    service_ = DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 1);
    ASSERT_NE(service_, nullptr);
    service_->pmt = pmt_;
    // updatePmtParam takes no handle; it works on the service named here.
    si_->ocApplication = service_;
  }
  // The DSM-CC manager is a mere tag and not an object, so it is taken out before the base class
  // tears down the SI manager.
  void TearDown() override {
    si_->ocApplication = nullptr;
    si_->dsmccManager = nullptr;
    dvbcore_unregisterInterface();
    sdk_unregisterModule("avmgr");
    PatTest::TearDown();
  }
  static Bytes section(const std::vector<Es> &streams, const Bytes &info = {}, uint16_t program = 1) {
    return pmtSection(program, 2, 0x1F0, info, streams);
  }
  static void apply(DvbPmtManager *pmt, const Bytes &s) {
    DvbPmtManager_parse(pmt, s.data(), static_cast<int>(s.size()));
  }
  int update(const Bytes &s) { return DvbPmtManager_updatePmtParam(s.data(), static_cast<int>(s.size())); }
  // Keeps the order of the stream list, which the tests compare as well as the PIDs.
  std::vector<uint16_t> pids(uint8_t cls) {
    std::vector<uint16_t> out;
    for (int i = 0; i < pmt_->numStreams; ++i)
      if (pmt_->streams[i]->stream_type == cls) out.push_back(pmt_->streams[i]->pid);
    return out;
  }

  void *avTable_[9] = {};
  DvbPatNeighbours neighbours_{};
  DvbPmtManager *pmt_ = nullptr;
  SDTService *service_ = nullptr;
};

TEST_F(PmtUpdateTest, AChangedAudioEcmExchangesTheAudioAndRestartsWithTheDecodedVideo) {
  DvbPmtStream *video = DvbPmtManager_findStream(pmt_, 0x101);
  DvbPmtStream *audio = DvbPmtManager_findStream(pmt_, 0x102);
  // Only the CA pair of audio 0x102 is new. That is enough to replace the audio records, while the
  // video must keep the very same record.
  const Bytes s = section({{0x02, 0x101, {}}, {0x03, 0x102, caDescriptor(0x4A02, 0x600)}, {0x03, 0x103, {}}});
  EXPECT_EQ(update(s), static_cast<int>(s.size()));
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x101), video) << "the video record stays";
  DvbPmtStream *newAudio = DvbPmtManager_findStream(pmt_, 0x102);
  ASSERT_NE(newAudio, nullptr);
  // The old pointer is compared and not read, since its record has been exchanged.
  EXPECT_NE(newAudio, audio);
  EXPECT_EQ(newAudio->ecmPIDs[0], 0x600);
  EXPECT_EQ(pids(PMT_STREAM_AUDIO), (std::vector<uint16_t>{0x102, 0x103}));
  ASSERT_EQ(Av::opens.size(), 1u);
  EXPECT_EQ(Av::opens[0].videoPid, 0x101);
  EXPECT_EQ(Av::opens[0].audioPid, 0x102);
  EXPECT_EQ(Av::opens[0].pcrPid, 0x1F0);
  EXPECT_EQ(Av::opens[0].videoType, 2);
  EXPECT_EQ(Av::opens[0].audioType, 1);
  // A sum of 4 stands for all four enable fields being 1.
  EXPECT_EQ(Av::opens[0].videoEnable + Av::opens[0].audioEnable + Av::opens[0].enable3 + Av::opens[0].enable4, 4);
  EXPECT_EQ(Saves::services, (std::vector<void *>{service_}));
  EXPECT_EQ(Saves::dsmcc, (std::vector<std::vector<U>>{{256, 1001, reinterpret_cast<U>(service_)}}));
  // The list used during the exchange must be empty afterwards.
  EXPECT_EQ(pmt_->numStreamsTemp, 0);
}

// The DSM-CC manager is told of each accepted section, even an identical one, so its count goes to
// 1 and then 2. Saving needs a real change.
TEST_F(PmtUpdateTest, UnchangedStreamsStayAndOnlyNewProgramCaPairsSave) {
  DvbPmtStream *video = DvbPmtManager_findStream(pmt_, 0x101);
  const Bytes same = section({{0x02, 0x101, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}}});
  EXPECT_EQ(update(same), static_cast<int>(same.size()));
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x101), video);
  EXPECT_TRUE(Av::opens.empty());
  EXPECT_TRUE(Saves::services.empty());
  EXPECT_EQ(Saves::dsmcc.size(), 1u);
  // New program CA pairs: taken and saved, still no restart.
  const Bytes ca = section({{0x02, 0x101, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}}}, caDescriptor(0x0B00, 0x700));
  EXPECT_EQ(update(ca), static_cast<int>(ca.size()));
  EXPECT_EQ(pmt_->numEcmPIDs, 1);
  EXPECT_EQ(pmt_->ecmPIDs[0], 0x700);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x101), video);
  EXPECT_TRUE(Av::opens.empty());
  EXPECT_EQ(Saves::services.size(), 1u);
  EXPECT_EQ(Saves::dsmcc.size(), 2u);
}

TEST_F(PmtUpdateTest, SwappedAudioOrderIsAnAudioChange) {
  // The same PIDs in another order still count as a change. 0x103 is now first, but the restart
  // stays with 0x102, because that one is being decoded and still exists.
  const Bytes s = section({{0x02, 0x101, {}}, {0x03, 0x103, {}}, {0x03, 0x102, {}}});
  EXPECT_EQ(update(s), static_cast<int>(s.size()));
  EXPECT_EQ(pids(PMT_STREAM_AUDIO), (std::vector<uint16_t>{0x103, 0x102}));
  ASSERT_EQ(Av::opens.size(), 1u);
  EXPECT_EQ(Av::opens[0].audioPid, 0x102) << "the decoded audio goes on";
  EXPECT_EQ(Saves::services.size(), 1u);
}

TEST_F(PmtUpdateTest, ZeroDecodedPidsExchangeStreamsWithoutARestart) {
  // With nothing reported as decoding there is nothing to restart, yet the stream list must still
  // follow the new PMT.
  Av::video = Av::audio = 0;
  const Bytes s = section({{0x1B, 0x104, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}}});
  EXPECT_EQ(update(s), static_cast<int>(s.size()));
  EXPECT_EQ(pids(PMT_STREAM_VIDEO), (std::vector<uint16_t>{0x104}));
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x104)->cording_type, DVB_CODING_H264);
  EXPECT_TRUE(Av::opens.empty());
  EXPECT_TRUE(logged("[PMT] playing videoPid & audioPid are zero?!!"));
}

TEST_F(PmtUpdateTest, ANewVideoPidIsTakenWhenTheDecodedOneIsGone) {
  // 0x101 is missing from this section, so the restart has to move to 0x104 and its new coding,
  // while the audio PID is kept.
  const Bytes s = section({{0x1B, 0x104, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}}});
  EXPECT_EQ(update(s), static_cast<int>(s.size()));
  ASSERT_EQ(Av::opens.size(), 1u);
  EXPECT_EQ(Av::opens[0].videoPid, 0x104);
  EXPECT_EQ(Av::opens[0].videoType, DVB_CODING_H264);
  EXPECT_EQ(Av::opens[0].audioPid, 0x102);
}

TEST_F(PmtUpdateTest, RejectedSectionsChangeNothing) {
  DvbPmtStream *video = DvbPmtManager_findStream(pmt_, 0x101);
  Bytes wrongTable = section({{0x02, 0x101, {}}});
  wrongTable[0] = 0x03;
  Bytes shortLength = section({{0x02, 0x101, {}}});
  // This byte is the low part of the length, and 0xF0 claims at least 240 bytes of descriptors,
  // far more than the section holds.
  shortLength[11] = 0xF0;  // program_info_length past the section
  struct Case {
    const char *what;
    Bytes s;
  } cases[] = {
      {"another program", section({{0x1B, 0x104, {}}}, {}, 2)},
      {"table_id 3", wrongTable},
      {"program info past the section", shortLength},
      {"eight bytes", Bytes(8, 0x02)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(update(c.s), -1) << c.what;
    EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x101), video) << c.what;
  }
  EXPECT_EQ(DvbPmtManager_updatePmtParam(nullptr, 10), -1);
  si_->ocApplication = nullptr;
  const Bytes s = section({{0x1B, 0x104, {}}});
  EXPECT_EQ(update(s), -1) << "no playing service";
  si_->ocApplication = service_;
  // The service lets go of the PMT before the PAT manager deletes it, and the test drops its own
  // pointer next, so none of them refers to the deleted handle.
  service_->pmt = nullptr;
  DvbPatManager_deletePMTByID(pat(), 1, 0);
  pmt_ = nullptr;
  EXPECT_EQ(update(s), -1) << "no PMT handle";
  // Checked once at the end, so it covers all the rejected sections above.
  EXPECT_TRUE(Av::opens.empty());
  EXPECT_TRUE(Saves::services.empty());
  EXPECT_TRUE(Saves::dsmcc.empty());
}

// Slot 41 from another thread: sent to the shell loop, the answer carried back.
TEST_F(ShellTest, Slot41FromAnotherThreadRunsOnTheShellLoop) {
  // The wrong table_id makes the update answer -1, which can be told from the 0 returned without a
  // loop and from the initial value of result.
  Bytes s = pmtSection(1, 1, 0x100, {}, {{0x02, 0x101, {}}});
  s[0] = 0x03;
  using Slot = int (*)(const uint8_t *, int);
  const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[41]);
  EXPECT_EQ(slot(s.data(), static_cast<int>(s.size())), 0) << "no shell loop yet";
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  int result = 0;
  // The thread writes to a local by reference, which is sound because the join comes before the
  // value is read or goes out of scope.
  std::thread other([&] { result = slot(s.data(), static_cast<int>(s.size())); });
  // The send waits for the loop; the test thread's own loop serves nothing it needs.
  other.join();
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(logged("PMT: wrong TID 3"));
}

}  // namespace

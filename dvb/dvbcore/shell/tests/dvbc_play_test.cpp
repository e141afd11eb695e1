// The play front over the real SI engine with recording play manager, "avmgr" and user tables:
// the play and stop kinds, the play controls, the channel step and the I-frame sources.
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "dvb_flash_env.h"
#include "dvb_sdt_property.h"
#include "dvbc_lists_env.h"
#include "dvbc_data.h"
#include "dvbc_shell.h"
#include "dvbc_user_records.h"
#include "dvbcore_interface.h"
#include "mc_mem.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_rdfs.h"
#include "sdk_module.h"

// SetUp calls this between registering the "avmgr" double and looking the interfaces up, so that
// the lookup starts from nothing and finds the double. TearDown calls it again once that module is
// unregistered.
extern "C" void dvbcore_forgetInterfaces(void);

namespace {

using namespace dvbtest;
namespace fs = std::filesystem;
using V = std::vector<U>;

// Control 9's picture: its length and bytes.
struct Picture {
  // Rec::ioctl casts the control's value straight to this type, so the order and widths of the
  // fields have to equal those of the block that the play front passes.
  uint32_t length;
  const uint8_t *data;
};

// Recording neighbours. Samples are 0x500 + window type (none while `noSample`); control 23
// writes `lastFrame`; control 75 answers `restartAnswer`.
struct Rec {
  // The state is static because the doubles are plain function pointers without an object. It
  // outlives a test for the same reason, so SetUp puts the switches back and empties the picture.
  static inline bool noSample = false;
  static inline int32_t lastFrame = 0;
  static inline U restartAnswer = 0;
  static inline bool haveUser = true;
  static inline int user = 0;
  static inline int channel = 0;
  static inline std::vector<uint8_t> picture;

  static U handle() { return 0xA1; }
  // A handle other than the one from handle() gives no sample, so a caller that mixes up its
  // handles shows as a failed case. Type 1 gives 0x501 and type 5 gives 0x505, which the expected
  // calls spell in decimal as 1281 and 1285.
  static U sample(U h, U type, U) { return noSample || h != 0xA1 ? 0 : 0x500 + type; }
  // Values that are addresses differ from run to run, so they are replaced before recording:
  // control 9 is recorded with the picture's length and control 23 with 0. The picture is copied
  // during the call, so the tests do not depend on how long the caller keeps its buffer.
  static U ioctl(U s, U command, U value) {
    if (command == 9) {
      const auto *p = reinterpret_cast<const Picture *>(value);
      picture.assign(p->data, p->data + p->length);
      value = p->length;
    }
    if (command == 23) {
      if (value) *reinterpret_cast<int32_t *>(value) = lastFrame;
      value = 0;
    }
    Recorder::add("avm.ioctl", {s, command, value});
    return command == 75 ? restartAnswer : 0;
  }
  static U close(U s, U kind, U a, U b, U c) {
    Recorder::add("avm.close", {s, kind, a, b, c});
    return 0;
  }
  // SetUp fills slots 0, 1, 4 and 6; the others stay null. The positions are the "avmgr" table's
  // own, so a double in another slot would be called with the wrong arguments.
  static inline void *avm[10] = {};

  // The service is recorded as its address in number form. A test compares it with w(service_) or
  // w(&Rec::channel) and so proves which object was opened, not just that one was.
  static int open(void *service, int kind, int a, int b) {
    Recorder::add("play.open", {w(service), static_cast<U>(kind), static_cast<U>(a), static_cast<U>(b)});
    return 1;
  }
  static int quick(int n) {
    Recorder::add("play.quickChannel", {static_cast<U>(n)});
    return 1;
  }
  // The service id comes first here and the frequency second, the other way round from select()
  // and background(). The recorded arguments keep the order of each call.
  static int playAV(uint16_t sid, uint32_t f) {
    Recorder::add("play.playAV", {sid, f});
    return 1;
  }
  // The audio PID precedes the video PID. A request with video 0x100, audio 0x101 and PCR 0x102 is
  // therefore recorded as 0,0,257,256,0,0,0,258.
  static int select(uint32_t f, uint16_t sid, uint16_t a, uint16_t v, uint16_t ae, uint16_t ve, uint16_t emm, uint16_t pcr) {
    Recorder::add("play.playSelectAV", {f, sid, a, v, ae, ve, emm, pcr});
    return 1;
  }
  static int selectAudio(void *h, int kind, uint16_t pid) {
    Recorder::add("play.playSelectAudio", {w(h), static_cast<U>(kind), pid});
    return 1;
  }
  static int stopAV(int force) {
    Recorder::add("play.stopAV", {static_cast<U>(force)});
    return 1;
  }
  static int setStatus(int kind, U value) {
    Recorder::add("play.setStatus", {static_cast<U>(kind), value});
    return 1;
  }
  static int background(uint32_t f, uint16_t sid, int mode, int level) {
    Recorder::add("play.background", {f, sid, static_cast<U>(mode), static_cast<U>(level)});
    return 1;
  }
  static int enable(int which, int on) {
    Recorder::add("play.enableAV", {static_cast<U>(which), static_cast<U>(on)});
    return 1;
  }
  static int mosaic(uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t a, int zero, uint8_t b, uint16_t v, uint16_t au) {
    Recorder::add("play.mosaic", {onid, tsid, sid, a, static_cast<U>(zero), b, v, au});
    return 1;
  }
  // The address of `user` stands for the user; its content is not read by these doubles. A null
  // answer plays a box on which nobody is current.
  static void *currentUser() { return haveUser ? &user : nullptr; }
  static intptr_t userCtrl(void *u, int kind, int command, intptr_t a, intptr_t b) {
    Recorder::add("user.ctrl", {w(u), static_cast<U>(kind), static_cast<U>(command), static_cast<U>(a), static_cast<U>(b)});
    return 0;
  }
  // The lookup succeeds for logic channel 7 and fails for any other number. The ids are recorded
  // in both cases, so a test can tell a failed lookup from one that was not made.
  static void *findChannel(void *u, const BrellianChannel *r) {
    Recorder::add("user.findChannel", {w(u), r->onid, r->tsid, r->serviceId, r->logicChannel});
    return r->logicChannel == 7 ? &channel : nullptr;
  }
  static int openService(DvbSiManager *, uint32_t f, uint32_t s, uint8_t m, uint16_t sid, uint16_t pmt) {
    Recorder::add("si.openService", {f, s, m, sid, pmt});
    return 1;
  }
  // Properties 612 and 613 are recorded because the cases check them; other ids pass through
  // unrecorded and so do not disturb the exact call lists.
  static int setProperty(DvbSiManager *m, int id, U value) {
    if (id == 612 || id == 613) Recorder::add("si.setProperty", {static_cast<U>(id), value});
    // The call goes on to the engine's own table. The copy in siTable_ holds this very function,
    // so forwarding through the copy would recurse without end.
    return DvbSiEngine_table()->setProperty(m, id, value);
  }
  static int judge(DvbSiManager *, uint16_t onid, uint16_t tsid, uint16_t sid, int) {
    Recorder::add("si.judgeTune", {onid, tsid, sid});
    return 0;
  }
  static U slot90(U request, U kind, U out, U d, U, U) {
    Recorder::add("dsmcc_oc_getProperty", {kind, d});
    *reinterpret_cast<int32_t *>(out) = 4321;
    return std::strcmp(reinterpret_cast<const char *>(request), "dvb://1.2.3") == 0 ? 1 : 0;
  }
};

class PlayFront : public ShellLists {
 protected:
  void SetUp() override {
    ShellLists::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Without this check the
    // set-up would go on with an environment that was not built.
    if (HasFatalFailure()) return;
    Rec::noSample = false;
    Rec::lastFrame = 0;
    Rec::restartAnswer = 0;
    Rec::haveUser = true;
    Rec::picture.clear();
    // The engine's table is copied and three entries are replaced, so the play front still runs
    // over the real engine for everything else. The copy has to be complete before its address is
    // handed over.
    siTable_ = *DvbSiEngine_table();
    siTable_.openService = Rec::openService;
    siTable_.judgeTune = Rec::judge;
    siTable_.setProperty = Rec::setProperty;
    dvbcore_setSiNeighbour(&siTable_);
    dvbcore_setShellWorkNeighbour(nullptr);
    player_.open = Rec::open;
    player_.quickChannel = Rec::quick;
    player_.playAV = Rec::playAV;
    player_.playSelectAV = Rec::select;
    player_.playSelectAudio = Rec::selectAudio;
    player_.stopAV = Rec::stopAV;
    player_.setStatus = Rec::setStatus;
    player_.playBackgroundAudio = Rec::background;
    player_.enableAV = Rec::enable;
    player_.playMosaicAV = Rec::mosaic;
    dvbcore_setPlayerNeighbour(&player_);
    users_.userInvokeCtrl = Rec::userCtrl;
    users_.findChannel = Rec::findChannel;
    users_.getCurrentUser = Rec::currentUser;
    dvbcore_setUserDbNeighbour(&users_);
    Rec::avm[0] = reinterpret_cast<void *>(&Rec::handle);
    Rec::avm[1] = reinterpret_cast<void *>(&Rec::sample);
    Rec::avm[4] = reinterpret_cast<void *>(&Rec::close);
    Rec::avm[6] = reinterpret_cast<void *>(&Rec::ioctl);
    SdkModule av{};
    av.table = Rec::avm;
    // The module has to be registered before the interfaces are forgotten and looked up again, or
    // the lookup would miss the double.
    ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    setMain(0x02590000);
    ts_ = addTs(0x02590000, 8, 601);
    service_ = addService(ts_, 8, 601, 1, "Harbour One");
    // Building the transport stream and the service may itself record calls. They are dropped here
    // so that a test's list begins with its own action.
    Recorder::clear();
  }
  void TearDown() override {
    // flash_ stays empty unless startFlash ran, so it also tells whether there is a flash to take
    // down. The resource file system is closed first and the simulator stopped next, and then the
    // folder under them is removed.
    if (!flash_.empty()) {
      sdk_rdfs_exit();
      SimulatedFlash::stop();
      fs::remove_all(flash_);
    }
    sdk_unregisterModule("avmgr");
    dvbcore_forgetInterfaces();
    dvbcore_setPlayerNeighbour(nullptr);
    ShellLists::TearDown();
  }
  // The simulator's flash in a folder of the test's own (removed at the end); `dir` answers it.
  void startFlash(fs::path *dir) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The folder is emptied first because a process that ended early may have left one under the
    // same number.
    flash_ = fs::temp_directory_path() / ("play_front_" + std::to_string(::getpid()));
    fs::remove_all(flash_);
    fs::create_directories(flash_ / "flash");
    // A failure here returns before `dir` is written, so callers wrap startFlash in
    // ASSERT_NO_FATAL_FAILURE and do not go on with an empty path.
    ASSERT_NO_FATAL_FAILURE(SimulatedFlash::start(flash_ / "flash"));
    *dir = flash_;
  }
  // A flash file written whole.
  static void writeFlash(const char *path, const std::vector<uint8_t> &bytes) {
    const int f = sdk_ffs_file_open(path, "w");
    ASSERT_GT(f, 0) << path;
    ASSERT_EQ(sdk_ffs_file_write(f, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(f);
  }
  // The request is zeroed before its kind is set. Fields that a case leaves alone therefore reach
  // the doubles as 0, which explains the zeros in the expected calls.
  static DvbPlayRequest play(uint8_t kind) {
    DvbPlayRequest r{};
    r.kind = kind;
    return r;
  }
  static DvbStopRequest stop(uint8_t kind) {
    DvbStopRequest r{};
    r.kind = kind;
    return r;
  }
  // The recorded calls of the doubles, as "name:arg,arg".
  static std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const Call &c : Recorder::all()) {
      // rfind with position 0 gives 0 when the name begins with the prefix and a nonzero value
      // otherwise. The condition holds when none of the four prefixes fits, and such a call is
      // left out of the list.
      if (c.name.rfind("avm.", 0) && c.name.rfind("play.", 0) && c.name.rfind("user.", 0) && c.name.rfind("si.", 0))
        continue;
      std::string text = c.name + ":";
      // Arguments are joined in decimal. A close of sample 0x501 with 1, 1, 0, 0 becomes
      // "avm.close:1281,1,1,0,0".
      for (size_t i = 0; i < c.args.size(); ++i) text += (i ? "," : "") + std::to_string(c.args[i]);
      out.push_back(text);
    }
    return out;
  }
  // The three tables are handed over by address, so they are members and last as long as the test
  // does rather than ending with SetUp.
  DvbcSiNeighbour siTable_{};
  DvbcPlayerNeighbour player_{};
  DvbcUserDbNeighbour users_{};
  DvbTSManager *ts_ = nullptr;
  SDTService *service_ = nullptr;
  fs::path flash_;
};

// `calls` is the exact list: an additional call, a missing one or another order fails the case. An
// empty list states that nothing was sent.
struct Case {
  const char *name;
  std::function<int()> call;
  int result;
  std::vector<std::string> calls;
};

// `seen` is passed in because calls() is a protected member of the fixture, which this free
// function cannot reach. The switches are reset before each case, so a case that needs one sets it
// inside its own lambda. restartAnswer is not among them and carries over to the next case.
void runCases(const std::vector<Case> &cases, const std::function<std::vector<std::string>()> &seen) {
  for (const Case &c : cases) {
    Recorder::clear();
    Rec::lastFrame = 0;
    Rec::noSample = false;
    Rec::haveUser = true;
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(seen(), c.calls) << c.name;
  }
}

TEST_F(PlayFront, EdgeCasesOfThePlayStopAndControlTables) {
  const U frequency = 0x02590000;
  // The recorded numbers are decimal, so the hexadecimal values are converted here instead of
  // being written out by hand.
  const std::string open = "si.openService:" + std::to_string(frequency) + "," + std::to_string(0x68750) + ",3,1,0";
  runCases(
      {
          {"kind 2, frequency 0, no PIDs, no 0xF1/0xF2 stream: opened through the SI engine in its order",
           [] {
             // The request's frequency stays 0, while the expected openService call carries the
             // frequency that SetUp gave to transport stream 601. The two properties follow the
             // opening, 612 with the service id and 613 with 1.
             DvbPlayRequest r = play(2);
             r.originalNetworkId = 8, r.transportStreamId = 601, r.serviceId = 1;
             return DVBPLAY_playAV(&r);
           },
           1, {open, "si.setProperty:612,1", "si.setProperty:613,1"}},
          {"kind 3 with 0xFFFF: the PIDs played without a tune",
           [] {
             // The id 0xFFFF reaches the play manager as service 0 with frequency 0. No SI call is
             // expected, since this kind plays the given PIDs on whatever is tuned.
             DvbPlayRequest r = play(3);
             r.serviceId = 0xFFFF, r.videoPid = 0x100, r.audioPid = 0x101, r.pcrPid = 0x102;
             return DVBPLAY_playAV(&r);
           },
           1, {"play.playSelectAV:0,0,257,256,0,0,0,258"}},
          {"restart with bit 28 alone: last frame 0", [] { return DVBPLAY_ctrl(2, 0x10000000); }, 1,
           {"avm.ioctl:1281,13,0", "avm.ioctl:1281,75,0"}},
          {"restart with bit 28 and another bit: last frame 1", [] { return DVBPLAY_ctrl(2, 0x10000001); }, 1,
           {"avm.ioctl:1281,13,1", "avm.ioctl:1281,75,0"}},
          {"restart without bit 28 leaves the flag", [] { return DVBPLAY_ctrl(2, 1); }, 1, {"avm.ioctl:1281,75,0"}},
          {"number display on", [] { return DVBPLAY_ctrl(7, 5); }, 1, {"play.quickChannel:3"}},
          {"number display off", [] { return DVBPLAY_ctrl(7, 0); }, 1, {"play.quickChannel:4"}},
          {"stop kind 1 with the last frame given restores the flag",
           [] {
             // The flag is set here because runCases has just cleared it. Control 23 reads the old
             // value 1, control 13 sets the requested 0, stopAV runs with 0, and control 13 puts
             // the 1 back. Reading has to come first, or the old value would be lost.
             Rec::lastFrame = 1;
             DvbStopRequest r = stop(1);
             r.lastFrameGiven = 1, r.lastFrame = 0;
             return DVBPLAY_stopAV(&r);
           },
           1, {"avm.ioctl:1285,23,0", "avm.ioctl:1285,13,0", "play.stopAV:0", "avm.ioctl:1285,13,1"}},
          {"step (8, '+') selects no list but steps", [] { return User_stepChannel(8, '+'); }, 1,
           {"play.quickChannel:1"}},
          {"play kind 11 does nothing", [] { DvbPlayRequest r = play(11); return DVBPLAY_playAV(&r); }, 0, {}},
          {"play kind 20 does nothing", [] { DvbPlayRequest r = play(20); return DVBPLAY_playAV(&r); }, 0, {}},
          {"stop kind 20 does nothing", [] { DvbStopRequest r = stop(20); return DVBPLAY_stopAV(&r); }, 0, {}},
      },
      calls);
}

TEST_F(PlayFront, TheOtherKindsControlsAndSteps) {
  runCases(
      {
          {"stop kind 2, video", [] { DvbStopRequest r = stop(2); r.stopVideo = 1; return DVBPLAY_stopAV(&r); }, 1,
           {"avm.close:1281,1,1,0,0"}},
          {"stop kind 2, audio with the last frame",
           [] {
             // The flag is saved and restored as for stop kind 1, but on sample 1281 and around a
             // close in place of stopAV. The value restored is the one read, 1, not the one
             // requested.
             Rec::lastFrame = 1;
             DvbStopRequest r = stop(2);
             r.stopAudio = 1, r.lastFrameGiven = 1, r.lastFrame = 0;
             return DVBPLAY_stopAV(&r);
           },
           1, {"avm.ioctl:1281,23,0", "avm.ioctl:1281,13,0", "avm.close:1281,1,0,1,0", "avm.ioctl:1281,13,1"}},
          {"stop kind 2, both",
           [] {
             // With both parts stopped a third close follows, whose last argument is 1. Neither
             // part on its own causes it, so this case is more than the sum of the two before it.
             DvbStopRequest r = stop(2);
             r.stopVideo = 1, r.stopAudio = 1;
             return DVBPLAY_stopAV(&r);
           },
           1, {"avm.close:1281,1,1,0,0", "avm.close:1281,1,0,1,0", "avm.close:1281,1,0,0,1"}},
          {"stop kind 2 without a sample",
           [] { Rec::noSample = true; DvbStopRequest r = stop(2); r.stopVideo = 1; return DVBPLAY_stopAV(&r); }, 0,
           {}},
          {"stop kind 5 forgets the background audio", [] { DvbStopRequest r = stop(5); return DVBPLAY_stopAV(&r); },
           0, {"play.setStatus:6,0"}},
          {"stop kind 21 stops the I-frame", [] { DvbStopRequest r = stop(21); return DVBPLAY_stopAV(&r); }, 1,
           {"avm.ioctl:1285,10,0"}},
          {"stop kind 22 only logs", [] { DvbStopRequest r = stop(22); return DVBPLAY_stopAV(&r); }, 1, {}},
          {"stop kind 1 without the last frame", [] { DvbStopRequest r = stop(1); return DVBPLAY_stopAV(&r); }, 1,
           {"play.stopAV:1"}},
          {"pause", [] { return DVBPLAY_ctrl(1, 0); }, 1, {"avm.ioctl:1281,31,0", "avm.ioctl:1281,3,0"}},
          {"resume", [] { return DVBPLAY_ctrl(3, 0); }, 1, {"avm.ioctl:1281,32,0", "avm.ioctl:1281,4,0"}},
          {"clear video level", [] { return DVBPLAY_ctrl(4, 9); }, 1, {"avm.ioctl:1285,5,9"}},
          {"audio on", [] { return DVBPLAY_ctrl(5, 7); }, 1, {"play.enableAV:1,1"}},
          {"video off", [] { return DVBPLAY_ctrl(6, 0); }, 1, {"play.enableAV:2,0"}},
          {"global last frame", [] { return DVBPLAY_ctrl(8, 1); }, 1, {"avm.ioctl:1285,14,1"}},
          {"global last frame without a display sample", [] { Rec::noSample = true; return DVBPLAY_ctrl(8, 1); }, 0,
           {}},
          {"last frame read", [] { static int32_t out; Rec::lastFrame = 1; return DVBPLAY_ctrl(9, w(&out)); }, 1,
           {"avm.ioctl:1285,23,0"}},
          {"last frame read without a pointer", [] { return DVBPLAY_ctrl(9, 0); }, 0, {}},
          {"operation 10", [] { return DVBPLAY_ctrl(10, 0); }, 1, {}},
          {"operation 11", [] { return DVBPLAY_ctrl(11, 0); }, 0, {}},
          {"restart refused by the decoders", [] { Rec::restartAnswer = 1; return DVBPLAY_ctrl(2, 0); }, 0,
           {"avm.ioctl:1281,75,0"}},
          {"mosaic",
           [] {
             // The preceding case left the restart answer at 1 and runCases does not reset it, so
             // it is put back here.
             Rec::restartAnswer = 0;
             DvbPlayRequest r = play(15);
             // judgeTune comes first and answers 0, and the mosaic is still sent. The 0 between
             // the two mosaic values is a fixed argument; 0x2000 and 0x44 are recorded as 8192 and
             // 68.
             r.originalNetworkId = 8, r.transportStreamId = 601, r.serviceId = 1, r.mosaicA = 4, r.mosaicB = 2;
             r.videoPid = 0x2000, r.audioPid = 0x44;
             return DVBPLAY_playAV(&r);
           },
           1, {"si.judgeTune:8,601,1", "play.mosaic:8,601,1,4,0,2,8192,68"}},
          {"background audio: frequency read as hex, unknown mode 0",
           [] {
             // The decimal digits 259000 are taken as the hexadecimal number 0x259000, which is
             // recorded as 2461696. The copied five bytes include the terminator of "mono", so the
             // mode is a complete but unknown word and becomes 0.
             DvbPlayRequest r = play(5);
             r.frequency = 259000, r.serviceId = 3, r.audioLevel = 20;
             std::memcpy(r.audioMode, "mono", 5);
             return DVBPLAY_playAV(&r);
           },
           1, {"play.background:" + std::to_string(0x259000) + ",3,0,20"}},
          {"background audio mode without a terminator is 0",
           [] {
             // The copy takes eight characters and leaves the literal's zero behind. The mode
             // falls back to 0 and the call is still made, so a bad mode does not stop the audio.
             DvbPlayRequest r = play(5);
             std::memcpy(r.audioMode, "reverse!", 8);
             return DVBPLAY_playAV(&r);
           },
           1, {"play.background:0,0,0,0"}},
          {"background audio right",
           [] {
             // Six bytes are copied so that the terminator goes along; with it the word is
             // recognised and gives mode 2.
             DvbPlayRequest r = play(5);
             std::memcpy(r.audioMode, "right", 6);
             return DVBPLAY_playAV(&r);
           },
           1, {"play.background:0,0,2,0"}},
          {"kind 1 opens the service by its ids",
           [] {
             // The ids lead to the service built in SetUp, and its address appears in the
             // play.open call. The two properties are set after the opening, as with kind 2.
             DvbPlayRequest r = play(1);
             r.originalNetworkId = 8, r.transportStreamId = 601, r.serviceId = 1;
             return DVBPLAY_playAV(&r);
           },
           1, {"play.open:" + std::to_string(w(service_)) + ",1,0,0", "si.setProperty:612,1", "si.setProperty:613,1"}},
          {"kind 1 for no service", [] { DvbPlayRequest r = play(1); r.serviceId = 9; return DVBPLAY_playAV(&r); }, 0,
           {}},
          {"kind 4 switches the audio", [] { DvbPlayRequest r = play(4); r.videoPid = 0x55; return DVBPLAY_playAV(&r); },
           1, {"play.playSelectAudio:0,2,85"}},
          {"kind 10 opens the user's channel",
           [] { DvbPlayRequest r = play(10); r.serviceId = 1, r.value = 7; return DVBPLAY_playAV(&r); }, 1,
           {"user.findChannel:" + std::to_string(w(&Rec::user)) + ",0,0,1,7",
            "play.open:" + std::to_string(w(&Rec::channel)) + ",0,0,0"}},
          {"kind 12 opens it locked",
           [] { DvbPlayRequest r = play(12); r.value = 7; return DVBPLAY_playAV(&r); }, 1,
           {"user.findChannel:" + std::to_string(w(&Rec::user)) + ",0,0,0,7",
            "play.open:" + std::to_string(w(&Rec::channel)) + ",0,0,1"}},
          {"kind 10 for no channel", [] { DvbPlayRequest r = play(10); r.value = 3; return DVBPLAY_playAV(&r); }, 0,
           {"user.findChannel:" + std::to_string(w(&Rec::user)) + ",0,0,0,3"}},
          {"kind 10 without a user", [] { Rec::haveUser = false; DvbPlayRequest r = play(10); return DVBPLAY_playAV(&r); },
           0, {}},
          {"step without a user", [] { Rec::haveUser = false; return User_stepChannel(1, '+'); }, 0, {}},
          {"step with another direction", [] { return User_stepChannel(8, '*'); }, 0, {}},
          {"play kind 0", [] { DvbPlayRequest r = play(0); return DVBPLAY_playAV(&r); }, 0, {}},
          {"stop kind 0", [] { DvbStopRequest r = stop(0); return DVBPLAY_stopAV(&r); }, 0, {}},
      },
      calls);
  // The cases without a sample send nothing to the doubles, so this log line is what shows that
  // the path was taken.
  EXPECT_TRUE(logged("[DVB.keepAVLastFrame]\tget sample = 0  error !!!\n"));
}

// Both requests are of kind 2 and share one record. With a known service and a video PID, the play
// goes out as playAV with the service id and frequency, not as a list of PIDs.
TEST_F(PlayFront, KindOneMakesTheServiceCurrentAndKindTwoPlaysAServiceWithPids) {
  DvbPlayRequest r = play(2);
  r.serviceId = 1, r.frequency = 0x02590000, r.videoPid = 0x100;
  EXPECT_EQ(DVBPLAY_playAV(&r), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"play.playAV:1," + std::to_string(0x02590000),
                                               "si.setProperty:612,1", "si.setProperty:613,1"}));
  Recorder::clear();
  // The frequency is kept from the first request. Service 5 does not exist on it, so the result is
  // 0 and no play call appears, yet properties 612 and 613 are set all the same, 612 with the
  // requested 5.
  r.serviceId = 5, r.videoPid = 0;
  EXPECT_EQ(DVBPLAY_playAV(&r), 0) << "no such service on the frequency";
  EXPECT_EQ(calls(), (std::vector<std::string>{"si.setProperty:612,5", "si.setProperty:613,1"}));
}

TEST_F(PlayFront, EveryMappedListKindSelectsItsQuickChannelList) {
  // Each pair gives a list kind and the number sent to the user table for it. Kinds 8 to 16 have
  // no pair: they step without selecting a list.
  const std::vector<std::pair<int, int>> lists = {{1, 1},  {2, 4},  {3, 5},   {4, 7},   {5, 6},   {6, 2},
                                                  {7, 3},  {17, 8}, {18, 9},  {19, 10}, {20, 12}, {21, 11}};
  for (int kind = 1; kind <= 21; ++kind) {
    Recorder::clear();
    // Odd kinds step with '+' and even ones with '-', so both directions are covered in one pass.
    // Kind 17, for example, is expected to send list number 8 and then quickChannel 1; kind 18
    // sends 9 and then 2.
    EXPECT_EQ(User_stepChannel(kind, kind % 2 ? '+' : '-'), 1) << kind;
    std::vector<std::string> expected;
    for (const auto &[from, to] : lists)
      if (from == kind)
        expected.push_back("user.ctrl:" + std::to_string(w(&Rec::user)) + ",23,73," + std::to_string(to) + ",0");
    // The step comes last because the list has to be selected before the channel moves within it.
    expected.push_back(std::string("play.quickChannel:") + (kind % 2 ? "1" : "2"));
    EXPECT_EQ(calls(), expected) << kind;
  }
}

TEST_F(PlayFront, TheCarouselTimeLineAsksTheCarouselForPropertyThree) {
  int32_t out = 0;
  EXPECT_EQ(DVBPLAY_getOCEmbeddedAVTimeLine("dvb://1.2.3", &out), 0) << "no carousel: the empty slot's answer";
  // The call above ran with the slot empty and gave 0. The same URL now reaches the double, so the
  // change in the answer comes from the slot alone.
  ASSERT_EQ(dvbcore_setLateSlot(90, Rec::slot90), 1);
  EXPECT_EQ(DVBPLAY_getOCEmbeddedAVTimeLine("dvb://1.2.3", &out), 1);
  EXPECT_EQ(out, 4321);
  EXPECT_EQ(Recorder::named("dsmcc_oc_getProperty").at(0).args, (V{3, 0}));
  // The slot belongs to the shared interface table and not to the fixture, so it is emptied here
  // for later tests.
  dvbcore_setLateSlot(90, nullptr);
}

// A picture file in the carousel cache's flash folder reaches control 9 with its bytes; paths
// that climb out of the cache or the carousel's folder are refused before anything opens.
TEST_F(PlayFront, IFramesComeFromTheCarouselCacheAndBadPathsAreRefused) {
  fs::path dir;
  ASSERT_NO_FATAL_FAILURE(startFlash(&dir));
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34, 0x56, 0x78};
  ASSERT_NO_FATAL_FAILURE(writeFlash("/cache/still.m2v", bytes));
  // This file really exists above the cache folder. A URL that climbs to it is therefore refused
  // for its path and not for want of a file.
  ASSERT_NO_FATAL_FAILURE(writeFlash("/secret", {'k', 'e', 'y'}));
  const auto show = [](const char *url) {
    DvbPlayRequest r = play(21);
    // The last byte of the zeroed field is left alone, so the URL stays terminated even when
    // strncpy has to cut it.
    std::strncpy(r.url, url, sizeof r.url - 1);
    return DVBPLAY_playAV(&r);
  };
  const auto cwd = fs::current_path();
  std::vector<std::string> before;
  // The names in the working directory are kept for a comparison at the end, which would reveal a
  // file written beside the running test.
  for (const auto &e : fs::directory_iterator(cwd)) before.push_back(e.path().filename().string());

  EXPECT_EQ(show("dvb://cache/still.m2v"), 1);
  EXPECT_EQ(Rec::picture, bytes);
  EXPECT_EQ(calls(), (std::vector<std::string>{"avm.ioctl:1285,9,8"}));
  // The third argument of the control in the accepted case is the picture's length, 8. The refused
  // URLs cover climbing paths, a control character, a folder that merely begins with "cache", a
  // carousel without a path and a foreign scheme. The literal with \x01 is split because a
  // following b would be read as another hexadecimal digit.
  for (const char *bad : {"dvb://1.2.3.a/../secret", "dvb://cache/../secret", "dvb://cache/../OC01010a/x",
                          "dvb://cache/a\x01" "b", "dvb://cachex/still.m2v", "dvb://1.2.3.a", "http://x/still.m2v"}) {
    Recorder::clear();
    EXPECT_EQ(show(bad), 0) << bad;
    EXPECT_TRUE(calls().empty()) << bad;
  }
  // The URL has 262 characters and show() cuts it to the size of the field, so the front sees a
  // shortened but terminated path.
  std::string overlong = "dvb://cache/" + std::string(250, 'a');
  Recorder::clear();
  EXPECT_EQ(show(overlong.c_str()), 0);
  EXPECT_TRUE(logged("PLAY IFRAME cannot open oc file, url is dvb://1.2.3.a/../secret"));
  // Missing resource-image and application pictures answer as shown, with nothing sent.
  for (const char *missing : {"ui://none.m2v", "app://none.m2v"}) {
    Recorder::clear();
    EXPECT_EQ(show(missing), 1) << missing;
    EXPECT_TRUE(calls().empty()) << missing;
  }
  // A URL that fills its field without a terminator is cut, not read past.
  DvbPlayRequest full = play(21);
  std::memset(full.url, 'x', sizeof full.url);
  EXPECT_EQ(DVBPLAY_playAV(&full), 0);
  // Without a display sample nothing is loaded.
  Rec::noSample = true;
  // This URL was shown successfully above, so the missing sample alone accounts for the 0.
  EXPECT_EQ(show("dvb://cache/still.m2v"), 0);
  std::vector<std::string> after;
  for (const auto &e : fs::directory_iterator(cwd)) after.push_back(e.path().filename().string());
  EXPECT_EQ(after, before) << "the working directory holds no new file";
}

TEST_F(PlayFront, TheShellsDeferredPlayAndStopReachTheFrontOnTheNextTick) {
  ASSERT_EQ(DVBSI_start(), 1);
  // The control takes an area of fixed size, larger than or equal to the record copied to its
  // start; the rest stays zero.
  uint8_t area[DVBSI_PLAY_REQUEST_SIZE] = {};
  DvbPlayRequest r = play(4);
  r.videoPid = 0x66;
  std::memcpy(area, &r, sizeof r);
  ASSERT_EQ(DVBSI_videoControl(5, sizeof area, area), 1);
  // videoControl answers 1 once the request is accepted, and the play follows later on the shell's
  // own tick. The test waits for the recorded call before it reads it, since named(...).at(0)
  // would throw on an empty list.
  ASSERT_TRUE(Recorder::waitFor("play.playSelectAudio"));
  EXPECT_TRUE(Recorder::named("play.playSelectAudio").at(0).locked) << "under the dvbcore lock";
  uint8_t stopArea[DVBSI_STOP_REQUEST_SIZE] = {};
  DvbStopRequest s = stop(1);
  std::memcpy(stopArea, &s, sizeof s);
  ASSERT_EQ(DVBSI_videoControl(6, sizeof stopArea, stopArea), 1);
  ASSERT_TRUE(Recorder::waitFor("play.stopAV"));
  // The request does not give a last frame, so stopAV receives 1, the same as for a direct stop of
  // kind 1.
  EXPECT_EQ(Recorder::named("play.stopAV").at(0).args, (V{1}));
  // The "dvbcore" table's slot 76 stops the same way.
  Recorder::clear();
  ASSERT_EQ(dvbcore_lateSlotFilled(76), 1);
  const auto slot = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[76]);
  // The slot takes the request's address as a number and stops within the call, so no wait is
  // needed. This thread has not taken the lock itself, yet the call is recorded as locked.
  EXPECT_EQ(slot(w(&s), 0, 0, 0, 0, 0), 1u);
  ASSERT_EQ(Recorder::named("play.stopAV").size(), 1u);
  EXPECT_TRUE(Recorder::named("play.stopAV").at(0).locked);
}

// An MPEG-2 intra frame made by ffmpeg reaches control 9 with its bytes from the resource image
// ("ui://", packed by the resource packer), the application file system ("app://", whose debug
// copy goes to the box's file area) and the carousel cache ("dvb://cache/").
TEST_F(PlayFront, AnIntraFrameFromEverySourceReachesTheDecoder) {
  fs::path dir;
  ASSERT_NO_FATAL_FAILURE(startFlash(&dir));
  fs::create_directories(dir / "ui");
  // One frame of 64x48 in a plain colour is enough for an intra picture and keeps the file small.
  run(std::string(DVBCORE_FFMPEG) + " -loglevel error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 -c:v mpeg2video -threads 1 "
      "-f mpeg2video '" + (dir / "ui" / "still.m2v").string() + "'");
  std::ifstream in(dir / "ui" / "still.m2v", std::ios::binary);
  // The additional parentheses round the first iterator keep the line from being parsed as the
  // declaration of a function.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is checked first because the next check reads byte 3. An MPEG-2 sequence header
  // begins with 00 00 01 B3.
  ASSERT_GT(bytes.size(), 16u);
  ASSERT_EQ(bytes[3], 0xB3) << "a sequence header first";
  // The image is written into the host folder that serves as the simulated flash, which is why the
  // box finds it as /ui.dat.
  const std::string packer = std::string(DVBCORE_RDFSPACK) + " --format 2 -o '" + (dir / "flash" / "ui.dat").string() +
                             "' '" + (dir / "ui").string() + "' >/dev/null";
  ASSERT_EQ(std::system(packer.c_str()), 0);
  configure("tavrix-ui-file = /ui.dat\n");
  // The resource file system is closed and started again after the image and its setting are in
  // place, so that it opens the new image.
  sdk_rdfs_exit();
  ASSERT_EQ(sdk_rdfs_init(), 0);
  const int app = sdk_ffs_app_open("still.m2v", "wb");
  ASSERT_GT(app, 0);
  ASSERT_EQ(sdk_ffs_app_write(app, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  sdk_ffs_app_close(app);
  ASSERT_NO_FATAL_FAILURE(writeFlash("/cache/still.m2v", bytes));
  std::vector<std::string> before;
  for (const auto &e : fs::directory_iterator(fs::current_path())) before.push_back(e.path().filename().string());

  // The three sources hold equal bytes, so the picture is cleared before each one; otherwise the
  // bytes of the previous source would satisfy the comparison.
  for (const char *url : {"ui://still.m2v", "app://still.m2v", "dvb://cache/still.m2v"}) {
    Recorder::clear();
    Rec::picture.clear();
    DvbPlayRequest r = play(21);
    std::strncpy(r.url, url, sizeof r.url - 1);
    EXPECT_EQ(DVBPLAY_playAV(&r), 1) << url;
    EXPECT_EQ(Rec::picture, bytes) << url;
    EXPECT_EQ(calls(), (std::vector<std::string>{"avm.ioctl:1285,9," + std::to_string(bytes.size())})) << url;
  }
  int length = 0;
  void *copy = sdk_file_read_whole("iframe_app.m2v", SDK_FILE_AREA_BASE, &length);
  // This has to be fatal, since the next line reads through the pointer. The buffer belongs to the
  // caller and is released with MC_FREE after the comparison.
  ASSERT_NE(copy, nullptr) << "the application picture's debug copy is in the box's file area";
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(copy), static_cast<uint8_t *>(copy) + length), bytes);
  MC_FREE(copy);
  std::vector<std::string> after;
  for (const auto &e : fs::directory_iterator(fs::current_path())) after.push_back(e.path().filename().string());
  EXPECT_EQ(after, before) << "the working directory holds no new file";
}

}  // namespace

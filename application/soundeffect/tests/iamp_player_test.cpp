// The mixed stream's player through the real AV manager over its tests' recording porting
// layer: media frames fed to the client's parser come out of the demux push as whole 188-byte
// packets, the IP service opened for the PID of the SETUP reply; a pause closes the service,
// the AV manager's stop report makes the client pause the mix at the server, and a confirmed
// resume opens the output again so frames reach it with no empty window in between.
#include "avmgr.h"
#include "avmgr_recorder.h"
#include "iamp_test_support.h"
#include "mc_transport.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace sdktest;
using namespace iamptest;
using wavetest::eventually;
using wavetest::onModule;

// What reached the demux push, joined, and the length of each push.
struct Pushed {
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::string &bytes() {
    static std::string b;
    return b;
  }
  static std::vector<int> &lengths() {
    static std::vector<int> l;
    return l;
  }
  static int push(int, const TavrixDataRecord *r) {
    std::lock_guard hold(lock());
    bytes().append(static_cast<const char *>(r->data), r->length);
    lengths().push_back(static_cast<int>(r->length));
    return static_cast<int>(r->length);
  }
  static std::vector<int> takeLengths() {
    std::lock_guard hold(lock());
    std::vector<int> out;
    out.swap(lengths());
    return out;
  }
  static std::string all() {
    std::lock_guard hold(lock());
    return bytes();
  }
  static void clear() {
    std::lock_guard hold(lock());
    bytes().clear();
    lengths().clear();
  }
};

// A stream of numbered packets: every byte says where it stands.
std::string stream(int packets) {
  std::string s(static_cast<size_t>(packets) * 188, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 188 == 0 ? 0x47 : (i * 31 + i / 188) & 0xFF);
  return s;
}

// The real AV manager over the recording porting layer, its demux pushes kept.
struct AvManagerUp {
  bool up = false;
  bool start() {
    avmtest::installRecordingPorting();
    TAVRIX_PORTING_SET(demux_push, Pushed::push);
    Pushed::clear();
    if (McTransport_initialize() != 0 || AVManager_initialize() != 1) return false;
    Capture::install();  // the log lines are the test's again
    avmgr_setCaTable(avmtest::recordingCaTable());
    avmgr_setDvbcoreTable(avmtest::recordingDvbcoreTable());
    return up = true;
  }
  void stop() {
    if (!up) return;
    AVManager_finalize();
    McTransport_finalize();
    up = false;
  }
};

class IampAv : public IampFed {
 protected:
  void SetUp() override {
    IampFed::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(av_.start());
    // The session: the SETUP reply names the audio PID.
    transport_.conn = 2;
    onModule([this] { client_->notify(manager_, 8, 0, 0, 0); });
    feed(frame('1', reply(std::stoi(transport_.last().substr(11)),
                          "Session: s1\r\nTransport: MP2T/AVP/TCP;unicast\r\nStreamAudioPid: 321\r\nUdpNatPort: 0")));
    ASSERT_EQ(transport_.conn.load(), 3);
    avmtest::recorder().take();
  }
  void TearDown() override {
    destroyClient();
    av_.stop();
    IampFed::TearDown();
    tavrix_porting_resetOps();
  }
  int playerState() {
    int s = -1;
    onModule([&] { s = manager_->player->getState(manager_->player); });
    return s;
  }
  // Feeds the bytes as media frames of the given sizes.
  void feedMedia(const std::string &bytes, std::initializer_list<int> sizes) {
    size_t at = 0;
    for (int n : sizes) {
      feed(frame('2', bytes.substr(at, static_cast<size_t>(n))));
      at += static_cast<size_t>(n);
    }
  }
  // The sound named by the server; its ADD started the player.
  int playingSound(Owner &owner) {
    const int id = addSound(owner);
    feed(frame('1', reply(id)));
    return id;
  }
  // Answers the last request with 200.
  void confirmLast() { feed(frame('1', reply(cseqOf(transport_.last()), ""))); }
  // The whole mix paused, or resumed, at the client's request and the server's answer.
  void allConfirmed(bool pause) {
    if (pause)
      seIampClient_pauseAll(client_);
    else
      seIampClient_resumeAll(client_);
    drain();
    EXPECT_EQ(transport_.last().rfind(pause ? "PAUSEALL " : "RESUMEALL ", 0), 0u) << transport_.last();
    confirmLast();
  }

  AvManagerUp av_;
};

TEST_F(IampAv, AnAddOpensTheIpServiceForTheSetupsPidAndFramesArePushedAsWholePackets) {
  Owner &owner = newOwner();
  playingSound(owner);
  EXPECT_EQ(playerState(), 1);
  // The service's audio channel carries the PID the server named.
  EXPECT_TRUE(avmtest::recorder().has("set_pid 23 321")) << ::testing::PrintToString(avmtest::recorder().snapshot());
  struct Case {
    const char *name;
    std::vector<int> frames;
    std::vector<int> pushes;
  } cases[] = {
      {"100 then 276", {100, 276}, {188, 188}},
      {"three whole packets", {564}, {564}},
      {"1, 187, 189 and the rest", {1, 187, 189, 187}, {188, 188, 188}},
      {"uneven", {300, 76, 1000, 316}, {188, 188, 940, 188, 188}},
  };
  const std::string all = stream(40);
  size_t at = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int n : c.frames) {
      feed(frame('2', all.substr(at, static_cast<size_t>(n))));
      at += static_cast<size_t>(n);
    }
    EXPECT_EQ(Pushed::takeLengths(), c.pushes);
  }
  // Every case ended on a packet boundary: what was pushed is the stream as it was sent.
  EXPECT_TRUE(Pushed::all() == all.substr(0, at));
}

TEST_F(IampAv, ThePausesCloseTheServiceAndTheStopReportPausesTheMixAtTheServer) {
  Owner &owner = newOwner();
  playingSound(owner);
  const std::string s = stream(10);
  feedMedia(s, {100});  // a partial packet held
  // The player's own pause (the stopped-output path): the AV manager reports the stop, and the
  // client asks the server to pause everything.
  const size_t before = transport_.sent().size();
  int paused = -1;
  onModule([&] { paused = manager_->player->pause(manager_->player); });
  EXPECT_EQ(paused, 1);
  ASSERT_TRUE(eventually([&] { return transport_.sent().size() > before; }));
  EXPECT_EQ(transport_.last().rfind("PAUSEALL ", 0), 0u) << transport_.last();
  EXPECT_EQ(playerState(), 2);
  onModule([&] { paused = manager_->player->pause(manager_->player); });
  EXPECT_EQ(paused, 0);  // a second pause does nothing
  drain();
  EXPECT_EQ(transport_.sent().size(), before + 1);
  // The server confirms; frames still on their way while paused are dropped.
  confirmLast();
  feedMedia(s.substr(100), {376});
  EXPECT_TRUE(Pushed::takeLengths().empty());
  // After a confirmed resume the stream goes on where it stopped: the packets pushed start on
  // its own boundaries (the partial packet held across the pause is part of the stream).
  allConfirmed(false);
  ASSERT_EQ(playerState(), 1);
  feedMedia(s.substr(476), {88, 376});
  EXPECT_EQ(Pushed::takeLengths(), (std::vector<int>{188, 376}));
  EXPECT_TRUE(Pushed::all() == s.substr(376, 564));
  EXPECT_EQ(linesWith("invalid avwindow"), 0);
}

TEST_F(IampAv, AfterAConfirmedResumeAllFramesReachTheOutputAgainWithNoEmptyWindow) {
  Owner &owner = newOwner();
  playingSound(owner);
  allConfirmed(true);
  EXPECT_EQ(playerState(), 2);
  EXPECT_TRUE(owner.saw(5));
  const std::string s = stream(12);
  seIampClient_resumeAll(client_);
  drain();
  // The server goes on streaming before its answer: nothing is pushed into a missing window.
  feedMedia(s, {376});
  EXPECT_TRUE(Pushed::takeLengths().empty());
  confirmLast();
  EXPECT_EQ(playerState(), 1);
  EXPECT_TRUE(owner.saw(6));
  feedMedia(s.substr(376), {100, 276, 752});
  EXPECT_EQ(Pushed::takeLengths(), (std::vector<int>{188, 188, 752}));
  EXPECT_TRUE(Pushed::all() == s.substr(376, 1128));
  EXPECT_EQ(linesWith("invalid avwindow"), 0);
}

// With no AV manager to give a window, a confirmed resume leaves the player paused (the mix
// goes on at the server) and the frames are dropped without meeting an empty window; once the
// AV manager is back, the next confirmed resume plays again.
TEST_F(IampAv, WithNoAvWindowTheResumeLeavesThePlayerPausedUntilTheNextResume) {
  Owner &owner = newOwner();
  playingSound(owner);
  allConfirmed(true);
  ASSERT_EQ(playerState(), 2);
  av_.stop();
  allConfirmed(false);
  EXPECT_EQ(playerState(), 2);
  const std::string s = stream(6);
  feedMedia(s, {376});
  EXPECT_EQ(linesWith("invalid avwindow"), 0);
  ASSERT_TRUE(av_.start());
  EXPECT_TRUE(Pushed::takeLengths().empty());
  allConfirmed(false);
  EXPECT_EQ(playerState(), 1);
  feedMedia(s.substr(376), {752});
  EXPECT_EQ(Pushed::takeLengths(), (std::vector<int>{752}));
}

// An IP-service open the AV manager refuses (its table's open swapped for a failing one here)
// is reported with the breakpoint line; the player still counts as open and holds the window,
// so its pause gives the window back through the real AV manager.
TEST_F(IampAv, ARefusedIpServiceOpenIsReportedAndThePlayerStillCountsAsOpen) {
  SdkModule *record = sdk_findModule("avmgr");
  ASSERT_NE(record, nullptr);
  void *const real = record->table;
  static AvmgrInterface refusing;
  refusing = *static_cast<const AvmgrInterface *>(real);
  refusing.open = [](int, int, void *) { return -1; };
  struct Swap {
    SdkModule *record;
    void *real;
    ~Swap() { record->table = real; }
  } swap{record, real};
  record->table = &refusing;
  Owner &owner = newOwner();
  playingSound(owner);
  record->table = real;  // the pause below goes to the real table
  EXPECT_EQ(linesWith("[_resume] ipSrviceOpen error."), 1);
  EXPECT_EQ(playerState(), 1);
  feedMedia(stream(2), {376});
  EXPECT_TRUE(Pushed::takeLengths().empty());  // the service was never opened
  EXPECT_EQ(linesWith("invalid avwindow"), 0);
  int paused = -1;
  onModule([&] { paused = manager_->player->pause(manager_->player); });
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(linesWith("[_pause] avm closeSample"), 1);
}

// The packetiser takes the stream's first byte as a packet's start: a stream that begins in the
// middle of a packet is cut from there, not moved to the next sync byte (the demux finds it).
TEST_F(IampAv, AStreamStartingMidPacketIsCutFromItsFirstByte) {
  Owner &owner = newOwner();
  playingSound(owner);
  const std::string s = stream(5).substr(100);
  feedMedia(s, {400});
  EXPECT_EQ(Pushed::takeLengths(), (std::vector<int>{376}));
  EXPECT_TRUE(Pushed::all() == s.substr(0, 376));
  EXPECT_NE(Pushed::all()[0], '\x47');
}

// The AV manager's stop report comes on another thread than the module's, here while media
// frames arrive: each report pauses the mix at the server, and a confirmed resume brings the
// output back.
TEST_F(IampAv, StopReportsFromAnotherThreadWhileFramesArrive) {
  Owner &owner = newOwner();
  playingSound(owner);
  const std::string media = frame('2', stream(3).substr(0, 500));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::thread feeder([&] {
      for (int i = 0; i < 40; ++i) feed(media);
    });
    std::this_thread::yield();
    EXPECT_EQ(AVManager_close(1, AVM_SERVICEPLAY_IP, 1, 1, 1), 0);
    feeder.join();
    drain();
    EXPECT_EQ(playerState(), 2);
    seIampClient_resumeAll(client_);
    drain();
    ASSERT_EQ(transport_.last().rfind("RESUMEALL ", 0), 0u) << transport_.last();
    confirmLast();
    EXPECT_EQ(playerState(), 1);
  }
  EXPECT_EQ(linesWith("invalid avwindow"), 0);
}

// The whole road: an ffmpeg-made transport stream (MPEG-1 layer II at the PID the server names)
// sent by the python3 server in media frames of uneven sizes over TCP reaches the AV manager's
// demux push as whole packets, byte for byte.
class IampStream : public IampSession {
 protected:
  void SetUp() override {
    IampSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(av_.start());
  }
  void TearDown() override {
    destroyClient();
    av_.stop();
    IampSession::TearDown();
    tavrix_porting_resetOps();
  }
  AvManagerUp av_;
};

TEST_F(IampStream, TheServersStreamReachesTheAvManagerByteForByte) {
  const std::string ts = (dir_ / "tone.ts").string();
  const std::string make = "ffmpeg -v error -nostdin -threads 1 -f lavfi -i sine=frequency=660:duration=1:sample_rate=48000 "
                           "-c:a mp2 -b:a 128k -streamid 0:257 -fflags +bitexact -f mpegts '" + ts + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::ifstream in(ts, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 188u * 20);
  ASSERT_EQ(file.size() % 188, 0u);
  server_.configure(R"({"stream": ")" + ts + R"(", "stream_sizes": [1000, 37, 4000, 569, 188, 2, 1500]})");
  connectAndSetUp();
  Owner &owner = newOwner();
  const int id = seIampClient_add(client_, "iamp://127.0.0.1/tone.mp3", 1, 100, 5, &owner, Owner::callback);
  ASSERT_TRUE(eventually([&] { return Pushed::all().size() >= file.size(); }, std::chrono::seconds(30)))
      << Pushed::all().size() << " of " << file.size();
  EXPECT_TRUE(Pushed::all() == file);
  EXPECT_EQ(linesWith("invalid avwindow"), 0);
  seIampClient_remove(client_, id);
  ASSERT_TRUE(requestsReach(3));
  EXPECT_EQ(request(2).rfind("REMOVE ", 0), 0u) << request(2);
  EXPECT_NE(request(1).find("\r\nUrl:iamp://127.0.0.1/tone.mp3\r\n"), std::string::npos) << request(1);
}

}  // namespace

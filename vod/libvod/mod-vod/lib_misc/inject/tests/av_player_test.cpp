// The injected-stream player against a recording "avmgr" table and recording porting mixers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../../tests/log_lines.h"
#include "av_player.h"
#include "avmgr.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

namespace {

// One recorded call. The fakes share the fields: create puts the window type in code, push puts
// the stream kind in argument, and the mixer fake puts its handle in sample and the operation in
// code.
struct Call {
  std::string name;
  int sample;
  int code;
  uintptr_t argument;
  std::string text;  // the text the record's first word points at
};

// State the fakes write and the tests read. Bytes pushed to the mixer go to mixerPushes and mixed,
// not to calls, so counts of calls leave them out.
struct Recorder {
  std::mutex m;
  std::vector<Call> calls;
  std::vector<uintptr_t> mixerPushes;  // lengths
  std::string mixed;                   // bytes the mixer took
  // What avOpen answers; a test sets it to -1 before the open it wants refused.
  int openResult = 0;
  // Bit mask of open mixers, bit 0 for index 0 and bit 1 for index 1: 3 means both are taken, 0
  // that each was closed.
  int mixerOpen = 0;
  // Kept from the window's creation so that a test can raise the manager's events itself, with the
  // user pointer below.
  AvmCallback callback = nullptr;
  void *user = nullptr;
};
// The tables hold plain function pointers with no context argument, so the fakes find the current
// test's recorder here. It is set only between SetUp and TearDown.
Recorder *g_rec = nullptr;

// Takes the lock itself, and the mutex is not recursive: a caller must not already hold it.
void record(Call c) {
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->calls.push_back(std::move(c));
}
// Reads the record as pointer-sized words and copies the text behind the first one, so the result
// outlives the caller's record. Use it only where that word is a text pointer; a null record or
// null word gives an empty string.
std::string firstWordText(uintptr_t record) {
  if (!record) return {};
  const auto *words = reinterpret_cast<const uintptr_t *>(record);
  return words[0] ? reinterpret_cast<const char *>(words[0]) : "";
}

// Any non-null address will do as the handle: the fakes ignore it and never look behind it.
AVManager *avHandle() { return reinterpret_cast<AVManager *>(&g_rec); }
// The two answers tell the windows apart later: sample 7 is the player window, 3 is any other
// type.
int avCreate(AVManager *, int type, uintptr_t, void *user, AvmCallback cb) {
  g_rec->callback = cb;
  g_rec->user = user;
  record({"create", 0, type, 0, {}});
  return type == AVM_TYPE_PLAYER ? 7 : 3;
}
// The text is read for the player kind alone. Another kind's record need not begin with a text
// pointer, and following its first word could crash.
int avOpen(int sample, int kind, void *r) {
  record({"open", sample, kind, 0, kind == AVM_SERVICEPLAY_PLAYER ? firstWordText(reinterpret_cast<uintptr_t>(r)) : ""});
  return g_rec->openResult;
}
int avClose(int sample, int kind, int, int, int) {
  record({"close", sample, kind, 0, {}});
  return 0;
}
// Only the play command's argument is followed as a record. Others may be plain numbers, such as
// the 1 sent with the last-frame command, and must be stored unread.
int avIoctl(int sample, int code, uintptr_t arg) {
  record({"ioctl", sample, code, arg, code == AVM_MEDIAPLAYER_PLAY ? firstWordText(arg) : ""});
  return 0;
}
int avWin(int sample, int code, uintptr_t arg) {
  record({"win", sample, code, arg, {}});
  return 0;
}
int avCloseSample(AVManager *, int sample) {
  record({"closeSample", sample, 0, 0, {}});
  return 0;
}
// The stream kind goes into argument, where the transport-stream test looks for it.
int avPush(int sample, int kind, const AvmIpDataRecord *, int streamKind) {
  record({"push", sample, kind, static_cast<uintptr_t>(streamKind), {}});
  return 0;
}

// Four are reported but mixOpen grants only indexes 0 and 1, so a search that goes on to 2 and 3
// is refused there.
int mixNum() { return 4; }
// Two mixers, each opened once at a time.
int mixOpen(int index, int) {
  // 0 means refused, which is why handles are the index plus one: index 1 tests and sets bit 2 of
  // the mask's value and gives handle 2.
  if (index < 0 || index > 1 || (g_rec->mixerOpen & (1 << index))) return 0;
  g_rec->mixerOpen |= 1 << index;
  return index + 1;
}
int mixClose(int handle) {
  // Undoes mixOpen's shift: with both open (3), closing handle 2 clears the value 2 and leaves 1.
  // The handle must be 1 or more, or the shift count goes negative.
  g_rec->mixerOpen &= ~(1 << (handle - 1));
  return 1;
}
int mixIoctl(int handle, int op, void *arg) {
  record({"mixer", handle, op, reinterpret_cast<uintptr_t>(arg), {}});
  return 0;
}
int mixPush(int, const TavrixMixerPush *request) {
  // Locks directly, as it adds to two fields in one step. The bytes are copied during the call, so
  // the later comparison does not depend on what the player does with its block afterwards.
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->mixerPushes.push_back(request->length);
  g_rec->mixed.append(static_cast<const char *>(request->data), request->length);
  return 0;
}

// Puts the recording fakes in place of the AV manager module and the porting mixer calls, then
// lets each test drive the player through its public functions. Every test gets a fresh recorder.
class AvPlayerTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Must come before the fakes are installed, since each recording one dereferences it.
    g_rec = &rec_;
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    avm_.getHandle = avHandle;
    avm_.createWindow = avCreate;
    avm_.open = avOpen;
    avm_.close = avClose;
    avm_.ioctl = avIoctl;
    avm_.windowCtl = avWin;
    avm_.closeSample = avCloseSample;
    avm_.ipServicePlay = avPush;
    // The table and the module record are passed by address. Both are fixture members, so they are
    // still alive when TearDown finalizes the bridge.
    avmRecord_.table = &avm_;
    ASSERT_EQ(sdk_registerModule("avmgr", &avmRecord_), 1);
    TavrixPortingOps *ops = tavrix_porting_ops();
    ops->audio_mixer_get_num = mixNum;
    ops->audio_mixer_open = mixOpen;
    ops->audio_mixer_close = mixClose;
    ops->audio_mixer_ioctl = mixIoctl;
    ops->audio_mixer_push = mixPush;
    loadConfig("debug-libvod-level = 7\n");
  }
  void TearDown() override {
    // The fakes are unhooked before g_rec is cleared; one called after that would dereference
    // null.
    tavrix_porting_resetOps();
    sdk_modBridge_finalize();
    g_rec = nullptr;
    SdkTest::TearDown();
  }
  // Returns copies in call order. It reads without the lock, so call it when no fake can be
  // running.
  std::vector<Call> calls(const std::string &name) {
    std::vector<Call> out;
    for (const auto &c : rec_.calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Gives the order of the commands as well as their number, so comparing it with a whole list
  // also proves that nothing else was sent.
  std::vector<int> ioctlCodes() {
    std::vector<int> out;
    for (const auto &c : calls("ioctl")) out.push_back(c.code);
    return out;
  }
  Recorder rec_;
  AvmgrInterface avm_{};
  SdkModule avmRecord_{};
};

TEST_F(AvPlayerTest, ThirdPlayOpensThePlayerWindowOnTheInjectUrl) {
  AvPlayer p{};
  // For this kind the last argument is the file type's text, which turns up in both the open text
  // and the play address below. Success answers the player's own address.
  ASSERT_EQ(AV_player_open(&p, AV_STREAM_THIRD_PLAY, reinterpret_cast<uintptr_t>("ts")), reinterpret_cast<uintptr_t>(&p));
  ASSERT_EQ(calls("create").size(), 1u);
  EXPECT_EQ(calls("create")[0].code, AVM_TYPE_PLAYER);
  // The player itself is the callback's user pointer, which is how an event finds the right
  // player.
  EXPECT_EQ(rec_.user, &p);
  ASSERT_EQ(calls("open").size(), 1u);
  EXPECT_EQ(calls("open")[0].code, AVM_SERVICEPLAY_PLAYER);
  EXPECT_EQ(calls("open")[0].text, "protocol=inject&filetype=ts");
  ASSERT_EQ(calls("ioctl").size(), 1u);
  EXPECT_EQ(calls("ioctl")[0].code, AVM_MEDIAPLAYER_PLAY);
  EXPECT_EQ(calls("ioctl")[0].text, "inject://test.ts");
  EXPECT_EQ(p.sample_handle, 7);
  EXPECT_GE(libmisctest::countLines("[PTL] AV_player_open sample_handle = 7, ret = OK."), 1);

  // A push goes to the window as command 86 and counts its bytes.
  const char data[188] = {0x47};
  AvPushRecord push{nullptr, 0, data, sizeof data};
  EXPECT_EQ(AV_player_play(&p, &push, 0), 0);
  EXPECT_EQ(ioctlCodes().back(), AVM_IOCTL_PLAYER_PUSH_STREAM);
  EXPECT_EQ(p.pushed, 188);

  // Drops the calls of the open and the push, so that the checks below see the close alone.
  rec_.calls.clear();
  EXPECT_EQ(AV_player_close(&p, 0), 0);
  EXPECT_EQ(ioctlCodes(), std::vector<int>{AVM_IOCTL_PLAYER_STOP});
  ASSERT_EQ(calls("close").size(), 1u);
  EXPECT_EQ(calls("close")[0].code, AVM_SERVICEPLAY_PLAYER);
  EXPECT_EQ(calls("closeSample").size(), 1u);
  EXPECT_EQ(p.kind, AV_STREAM_CLOSED);
  EXPECT_EQ(p.pushed, 0);
}

TEST_F(AvPlayerTest, ARefusedThirdPlayOpenClosesItsPlayerWindowAgain) {
  rec_.openResult = -1;
  AvPlayer p{};
  EXPECT_EQ(AV_player_open(&p, AV_STREAM_THIRD_PLAY, reinterpret_cast<uintptr_t>("ts")), 0u);
  EXPECT_EQ(p.sample_handle, -1);
  EXPECT_EQ(ioctlCodes(), std::vector<int>{AVM_IOCTL_PLAYER_STOP}) << "no play after a refused open";
  ASSERT_EQ(calls("close").size(), 1u);
  // 7 is what avCreate gave for the player window, so the window closed is the one this open made.
  EXPECT_EQ(calls("close")[0].sample, 7);
  ASSERT_EQ(calls("closeSample").size(), 1u);
  EXPECT_EQ(calls("closeSample")[0].sample, 7);
  rec_.calls.clear();
  // Closing after a refused open still answers 0, but must not close sample 7 a second time.
  EXPECT_EQ(AV_player_close(&p, 0), 0);
  EXPECT_TRUE(calls("closeSample").empty()) << "nothing left to close";
}

TEST_F(AvPlayerTest, ThirdPlayPausesOnceAndResumesOnlyWhenPaused) {
  AvPlayer p{};
  ASSERT_NE(AV_player_open(&p, AV_STREAM_THIRD_PLAY, reinterpret_cast<uintptr_t>("ts")), 0u);
  rec_.calls.clear();
  // A resume with no pause before it succeeds without sending anything.
  EXPECT_EQ(AV_player_ioctl(&p, AV_IOCTL_RESUME, 0), 0);
  EXPECT_TRUE(ioctlCodes().empty());
  AV_player_ioctl(&p, AV_IOCTL_PAUSE, 0);
  AV_player_ioctl(&p, AV_IOCTL_PAUSE, 0);
  EXPECT_EQ(ioctlCodes(), std::vector<int>{AVM_IOCTL_PLAYER_PAUSE});
  AV_player_ioctl(&p, AV_IOCTL_RESUME, 0);
  AV_player_ioctl(&p, AV_IOCTL_RESUME, 0);
  // The calls were not cleared, so the earlier pause is still at the front: four more commands
  // added just one pause and one resume in all.
  EXPECT_EQ(ioctlCodes(), (std::vector<int>{AVM_IOCTL_PLAYER_PAUSE, AVM_IOCTL_PLAYER_RESUME}));
  AV_player_close(&p, 0);
}

TEST_F(AvPlayerTest, ThirdPlayIsStillPlayingUntilTheEndOfStream) {
  AvPlayer p{};
  ASSERT_NE(AV_player_open(&p, AV_STREAM_THIRD_PLAY, reinterpret_cast<uintptr_t>("ts")), 0u);
  // Starts at a value the player does not answer, so the 1 below proves that it was written.
  int playing = -1;
  EXPECT_EQ(AV_player_ioctl(&p, AV_IOCTL_STILL_PLAYING, reinterpret_cast<uintptr_t>(&playing)), 0);
  EXPECT_EQ(playing, 1);
  ASSERT_NE(rec_.callback, nullptr);
  // Event 5206 leaves the answer at 1; only 5210, further down, turns it to 0.
  rec_.callback(rec_.user, 5206, 0, 0);
  AV_player_ioctl(&p, AV_IOCTL_STILL_PLAYING, reinterpret_cast<uintptr_t>(&playing));
  EXPECT_EQ(playing, 1);
  rec_.callback(rec_.user, 5210, 0, 0);
  EXPECT_EQ(AV_player_ioctl(&p, AV_IOCTL_STILL_PLAYING, reinterpret_cast<uintptr_t>(&playing)), 0);
  EXPECT_EQ(playing, 0);
  AV_player_close(&p, 0);
}

// The command table: what each command of the player reaches, by kind.
TEST_F(AvPlayerTest, CommandsReachTheirTargetsByKind) {
  // One command sent to a newly opened player. With an empty target no call may be recorded, and
  // code is not looked at.
  struct Row {
    int kind;
    int command;
    const char *target;  // "ioctl", "win", "mixer" or "" for none
    int code;
  };
  // The same command can end in different places: clearing the buffer reaches the audio decoder
  // for a transport stream, the player window for third play and mixer operation 6 for WAV. Third
  // play's resume has no row because it sends nothing without an earlier pause.
  const Row rows[] = {
      {AV_STREAM_TS, AV_IOCTL_CLEAR_BUFFER, "ioctl", AVM_IOCTL_AUDIO_DEC_CLEAR},
      {AV_STREAM_TS, AV_IOCTL_VIDEO_CLEAR, "ioctl", AVM_IOCTL_VIDEO_DEC_CLEAR},
      {AV_STREAM_TS, AV_IOCTL_PAUSE, "ioctl", AVM_IOCTL_AUDIO_DEC_PAUSE},
      {AV_STREAM_TS, AV_IOCTL_SET_RATE, "ioctl", AVM_IOCTL_VIDEO_SET_RATE},
      {AV_STREAM_TS, AV_IOCTL_RESUME, "ioctl", AVM_IOCTL_AUDIO_DEC_RESUME},
      {AV_STREAM_TS, AV_IOCTL_SET_VOLUME, "ioctl", AVM_IOCTL_AUDIO_SET_VOLUME},
      {AV_STREAM_TS, AV_IOCTL_SET_LOCATION, "win", AVM_WINCTL_SET_LOCATION},
      {AV_STREAM_TS, AV_IOCTL_GET_LOCATION, "win", AVM_WINCTL_GET_LOCATION},
      {AV_STREAM_TS, AV_IOCTL_STILL_PLAYING, "ioctl", AVM_IOCTL_VIDEO_GET_BUFFER_RATE},
      {AV_STREAM_TS_PLAIN, AV_IOCTL_VIDEO_CLEAR, "", 0},
      {AV_STREAM_TS_PLAIN, AV_IOCTL_GET_MUTE, "ioctl", AVM_IOCTL_AUDIO_GET_MUTE},
      {AV_STREAM_THIRD_PLAY, AV_IOCTL_CLEAR_BUFFER, "ioctl", AVM_IOCTL_PLAYER_CLEAR_BUFFER},
      {AV_STREAM_THIRD_PLAY, AV_IOCTL_SET_MUTE, "ioctl", AVM_IOCTL_AUDIO_SET_MUTE},
      {AV_STREAM_THIRD_PLAY, AV_IOCTL_GET_VOLUME, "ioctl", AVM_IOCTL_AUDIO_GET_VOLUME},
      {AV_STREAM_THIRD_PLAY, AV_IOCTL_GET_CURRENT_DTS, "ioctl", AVM_IOCTL_VIDEO_GET_CURRENT_DTS},
      {AV_STREAM_WAV, AV_IOCTL_CLEAR_BUFFER, "mixer", 6},
      {AV_STREAM_WAV, AV_IOCTL_PAUSE, "mixer", 3},
      {AV_STREAM_WAV, AV_IOCTL_RESUME, "mixer", 4},
      {AV_STREAM_WAV, AV_IOCTL_SET_VOLUME, "mixer", 5},
      {AV_STREAM_WAV, AV_IOCTL_SET_LOCATION, "", 0},
      {AV_STREAM_TS, 775, "", 0},
      {AV_STREAM_TS, 0, "", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + " command " + std::to_string(row.command));
    AvPlayer p{};
    AvmIpServiceRecord service{};
    // Third play takes a text here, and the other kinds are given the address of a zeroed service
    // record.
    ASSERT_NE(AV_player_open(&p, row.kind, row.kind == AV_STREAM_THIRD_PLAY ? reinterpret_cast<uintptr_t>("ts")
                                                                            : reinterpret_cast<uintptr_t>(&service)),
              0u);
    rec_.calls.clear();
    int value = 0;
    // The answer is 0 even for commands that reach nothing, such as 775. The argument is an
    // address for set commands too, which does no harm as the fakes only store it.
    EXPECT_EQ(AV_player_ioctl(&p, row.command, reinterpret_cast<uintptr_t>(&value)), 0);
    if (*row.target) {
      ASSERT_EQ(rec_.calls.size(), 1u);
      EXPECT_EQ(rec_.calls[0].name, row.target);
      EXPECT_EQ(rec_.calls[0].code, row.code);
    } else {
      EXPECT_TRUE(rec_.calls.empty());
    }
    // Needed for the rows after it: five of them open a WAV player, and with only two mixers to
    // give, the third would fail if the earlier ones stayed open.
    AV_player_close(&p, 0);
  }
  EXPECT_EQ(AV_player_ioctl(nullptr, AV_IOCTL_PAUSE, 0), -1);
}

TEST_F(AvPlayerTest, TransportStreamOpensTheMainWindowOnceAndClosesWithTheLastFrame) {
  AvPlayer p{};
  AvmIpServiceRecord service{};
  service.videoPid = 0x100;
  service.streamType = 3;
  ASSERT_NE(AV_player_open(&p, AV_STREAM_TS, reinterpret_cast<uintptr_t>(&service)), 0u);
  ASSERT_NE(AV_player_open(&p, AV_STREAM_TS, reinterpret_cast<uintptr_t>(&service)), 0u);
  // The second open on the same player keeps the window it has, so one create stands against two
  // opens.
  EXPECT_EQ(calls("create").size(), 1u);
  EXPECT_EQ(calls("open").size(), 2u);
  // The player holds its own copy of the service record's fields.
  EXPECT_EQ(p.service.videoPid, 0x100);
  const char data[1316] = {0x47};
  AvPushRecord push{nullptr, 0, data, sizeof data};
  EXPECT_EQ(AV_player_play(&p, &push, 0), 0);
  ASSERT_EQ(calls("push").size(), 1u);
  // Equals the service record's streamType of 3.
  EXPECT_EQ(calls("push")[0].argument, 3u);
  rec_.calls.clear();
  AV_player_close(&p, 1);
  ASSERT_FALSE(calls("ioctl").empty());
  // The last-frame setting has to be the first command of the close, ahead of anything that stops
  // the picture; its argument is the 1 passed to AV_player_close.
  EXPECT_EQ(calls("ioctl")[0].code, AVM_IOCTL_VIDEO_SET_LAST_FRAME);
  EXPECT_EQ(calls("ioctl")[0].argument, 1u);
  EXPECT_EQ(calls("close").size(), 1u);
  EXPECT_EQ(calls("closeSample").size(), 1u);
  EXPECT_EQ(p.sample_handle, -1);

  // A refused open closes the sample again and answers 0.
  rec_.openResult = -1;
  AvPlayer q{};
  EXPECT_EQ(AV_player_open(&q, AV_STREAM_TS, reinterpret_cast<uintptr_t>(&service)), 0u);
  EXPECT_EQ(q.sample_handle, -1);
  EXPECT_EQ(AV_player_play(&q, &push, 0), -1);
}

TEST_F(AvPlayerTest, BadPushesAreRefused) {
  AvPlayer p{};
  // A plain transport stream opens without a service record; it is the push that fails for want of
  // one.
  ASSERT_NE(AV_player_open(&p, AV_STREAM_TS_PLAIN, 0), 0u);
  const char data[16] = {};
  AvPushRecord push{nullptr, 0, data, sizeof data};
  EXPECT_EQ(AV_player_play(&p, &push, 0), -1);  // nothing is there to take them
  EXPECT_GE(libmisctest::countLines("plain stream has no service"), 1);
  AV_player_close(&p, 0);
  AvPushRecord noData{nullptr, 0, nullptr, 16};
  AvPushRecord empty{nullptr, 0, data, 0};
  EXPECT_EQ(AV_player_play(nullptr, &push, 0), -1);
  EXPECT_EQ(AV_player_play(&p, nullptr, 0), -1);
  EXPECT_EQ(AV_player_play(&p, &noData, 0), -1);
  EXPECT_EQ(AV_player_play(&p, &empty, 0), -1);
  EXPECT_EQ(AV_player_play(&p, &push, 0), -1);  // closed
  // A zeroed player that was never opened refuses a push just as a closed one does.
  AvPlayer never{};
  EXPECT_EQ(AV_player_play(&never, &push, 0), -1);
  EXPECT_EQ(AV_player_close(nullptr, 0), -1);
}

TEST_F(AvPlayerTest, WavPushesAreSplitOverBlocksAndLargeOnesRefused) {
  AvPlayer p{};
  ASSERT_NE(AV_player_open(&p, AV_STREAM_WAV, 0), 0u);
  EXPECT_EQ(p.sample_handle, 1);
  ASSERT_FALSE(calls("mixer").empty());
  EXPECT_EQ(calls("mixer")[0].code, 1);  // started
  std::string pcm(3000, '\0');
  // The pattern repeats every 256 bytes and 1,500 is no multiple of that, so the two blocks differ
  // and a swapped or repeated block would show in the comparison.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
  const uint8_t header[20] = {1, 2, 3};
  AvPushRecord push{header, 0, pcm.data(), pcm.size()};
  EXPECT_EQ(AV_player_play(&p, &push, 0), 0);
  // 3,000 bytes fill exactly two blocks of 1,500, handed over in order.
  EXPECT_EQ(rec_.mixerPushes, (std::vector<uintptr_t>{1500, 1500}));
  EXPECT_EQ(rec_.mixed, pcm);
  EXPECT_EQ(p.pushed, 3000);
  // Every block is idle again after the mixer took it, so pushes go on.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(AV_player_play(&p, &push, 0), 0);
  // The 40 pushes above used 80 blocks out of 16, which works only if they are given back. These
  // 30,000 bytes would need 20 blocks at once, so the push is refused.
  std::string big(30000, 'x');
  AvPushRecord tooBig{header, 0, big.data(), big.size()};
  EXPECT_EQ(AV_player_play(&p, &tooBig, 0), -1);
  // The upper limit itself: 16 blocks of 1,500 bytes, 24,000 in all, are still accepted.
  std::string whole(16 * 1500, 'y');
  AvPushRecord fits{header, 0, whole.data(), whole.size()};
  EXPECT_EQ(AV_player_play(&p, &fits, 0), 0);
  // The volume is kept and read back.
  EXPECT_EQ(AV_player_ioctl(&p, AV_IOCTL_SET_VOLUME, 50), 0);
  int volume = 0;
  AV_player_ioctl(&p, AV_IOCTL_GET_VOLUME, reinterpret_cast<uintptr_t>(&volume));
  EXPECT_EQ(volume, 50);
  AV_player_close(&p, 0);
  // The mixer was handed back, and below, no block pointer is left behind in the player.
  EXPECT_EQ(rec_.mixerOpen, 0);
  for (uint8_t *b : p.blocks) EXPECT_EQ(b, nullptr);
}

TEST_F(AvPlayerTest, TheLastWavCloseDestroysTheLockAndTheNextOpenMakesIt) {
  // The lock is shared by all WAV players in the process, so this holds only if earlier tests
  // closed theirs.
  EXPECT_EQ(AV_player_wav_lock_exists(), 0);
  AvPlayer a{}, b{}, c{};
  ASSERT_NE(AV_player_open(&a, AV_STREAM_WAV, 0), 0u);
  EXPECT_EQ(AV_player_wav_lock_exists(), 1);
  ASSERT_NE(AV_player_open(&b, AV_STREAM_WAV, 0), 0u);
  // Index 0 is taken by the first player, so the second gets index 1 and with it handle 2.
  EXPECT_EQ(b.sample_handle, 2);
  // Both mixers are taken: a third open fails.
  EXPECT_EQ(AV_player_open(&c, AV_STREAM_WAV, 0), 0u);
  AV_player_close(&a, 0);
  // The second player is still open and keeps the lock alive.
  EXPECT_EQ(AV_player_wav_lock_exists(), 1);
  AV_player_close(&b, 0);
  EXPECT_EQ(AV_player_wav_lock_exists(), 0);
  // A closed player can be opened again without being zeroed first.
  ASSERT_NE(AV_player_open(&a, AV_STREAM_WAV, 0), 0u);
  EXPECT_EQ(AV_player_wav_lock_exists(), 1);
  const char data[100] = {};
  // A WAV push may come without a header. That it succeeds shows that the newly made lock works,
  // beyond merely existing.
  AvPushRecord push{nullptr, 0, data, sizeof data};
  EXPECT_EQ(AV_player_play(&a, &push, 0), 0);
  AV_player_close(&a, 0);
  EXPECT_EQ(AV_player_wav_lock_exists(), 0);
}

}  // namespace

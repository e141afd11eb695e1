// The AV-manager decoder device against a recording "avmgr" table registered by the test: the
// records it opens the IP service with, the calls of open and close and their failures, the
// push's answers (refused, partly taken, header blocks and the capture), and where each
// control goes. The real AV manager plays through the device in dec_dev_avm_play_test.cpp.
#include "avm_recording_table.h"
#include "avmgr.h"
#include "dec_dev_stream_info.h"
#include "local_dec_dev.h"
#include "sdk_module.h"
#include "sdk_test_support.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using sdktest::Capture;

using namespace avmrec;

// What the capture hook was given.
struct Captured {
  int kind;
  std::vector<uint8_t> bytes;
};
// A global, because the capture hook is a plain function with no user pointer to reach the fixture
// through. SetUp empties it, so each test sees its own captures.
std::vector<Captured> g_captured;
// Copies the bytes instead of keeping the pointer, so that tests can compare them after further
// pushes.
void captureHook(int kind, const void *data, uint32_t length) {
  const auto *p = static_cast<const uint8_t *>(data);
  g_captured.push_back({kind, std::vector<uint8_t>(p, p + length)});
}

// Fixture that lets the device reach the recorder through the module registry. The stream, player
// and share records are members, so a test can arrange them before it opens the device or change
// them while it is open.
class AvmDevice : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    // The table's functions record through this pointer, so it is set before the table is
    // registered and cleared after the module bridge is finalized.
    g_rec = &rec_;
    sdk_modBridge_initialize();
    SdkModule record{};
    record.table = const_cast<AvmgrInterface *>(&kRecordingTable);
    ASSERT_EQ(sdk_registerModule("avmgr", &record), 1);
    g_captured.clear();

    // An MPEG-2 video and two MPEG audio tracks in a transport stream.
    info_ = decdevtest::mpeg2TsInfo();
    // The second track copies the first and then differs in PID and codec, so a test that switches
    // tracks can tell which one was asked for.
    info_.audio_num = 2;
    info_.audio[1] = info_.audio[0];
    info_.audio[1].pid = 0x103;
    info_.audio[1].codec = 2;
    player_.media_type = LOCAL_MEDIA_MPEG2TS;
    // The share holds pointers into the fixture, so a later change to info_ or player_ is visible
    // to an open device. The 3 is the instance id.
    share_ = DecDevShareInfo{&info_, &player_, &player_.avinfo, 3};
  }
  // The capture hook and the handed-over table outlive a device, so both are reset here; a table
  // left behind would be used before the registry's in the next test.
  void TearDown() override {
    local_dec_dev_set_capture(nullptr);
    local_dec_dev_set_avmgr(nullptr);
    sdk_modBridge_finalize();
    g_rec = nullptr;
    SdkTest::TearDown();
  }
  // Searches all the text captured so far, so a test that expects the same line repeatedly must
  // clear the capture before each step.
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
  // Opens the device and drops the calls that opening made, so indexes into rec_.calls start at
  // the first call under test. The result may be null, which callers must check.
  AvmDecDev *open() {
    auto *dev = static_cast<AvmDecDev *>(dec_dev_avm_open(&share_));
    rec_.calls.clear();
    return dev;
  }

  Recorder rec_;
  LocalAvInfo info_{};
  LocalAvPlayer player_{};
  DecDevShareInfo share_{};
};

TEST_F(AvmDevice, OpenHandsTheStreamToTheMainWindowsIpServiceAndCloseEndsIt) {
  auto *dev = static_cast<AvmDecDev *>(dec_dev_avm_open(&share_));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(rec_.names(), (std::vector<std::string>{"getHandle", "createWindow", "open"}));
  EXPECT_EQ(rec_.calls[1].code, AVM_TYPE_DVB);
  EXPECT_EQ(rec_.calls[1].argument, reinterpret_cast<uintptr_t>(kManager));
  EXPECT_EQ(rec_.user, dev);
  ASSERT_NE(rec_.callback, nullptr);
  EXPECT_EQ(rec_.callback(dev, AVM_CBF_MSG_AV_STOPED, 0, 0), 0) << "every message is ignored";
  // The sample is the window number that createWindow answered, and later calls for this device
  // must carry it.
  EXPECT_EQ(rec_.calls[2].sample, 5);
  EXPECT_EQ(rec_.calls[2].code, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(dev->sample, 5);
  // The window number is also published in a global, which goes back to 0 on close and stays 0
  // when an open fails.
  EXPECT_EQ(localav_avm_sample, 5);
  EXPECT_EQ(dev->share.ins_id, 3);
  EXPECT_EQ(dev->share.player_part, &player_.avinfo);

  EXPECT_EQ(rec_.ip.videoPid, 0x100);
  EXPECT_EQ(rec_.ip.audioPid, 0x101);
  EXPECT_EQ(rec_.ip.pcrPid, 0x100);
  // The IP record keeps the stream's own codec numbers, video 2 and audio 1, while the decoder
  // records below carry them translated to 1 and 3.
  EXPECT_EQ(rec_.ip.videoStreamType, 2);
  EXPECT_EQ(rec_.ip.audioStreamType, 1);
  EXPECT_EQ(rec_.ip.streamType, DEC_DEV_PUSH_TS);
  // The decoder records in the AV manager's codes, pushed as a transport stream.
  EXPECT_EQ(rec_.vdec.valid, 1);
  EXPECT_EQ(rec_.vdec.video_pid, 0x100);
  EXPECT_EQ(rec_.vdec.codec_id, 1) << "MPEG-2";
  EXPECT_EQ(rec_.vdec.width, 352);
  EXPECT_EQ(rec_.vdec.stream_type, 3);
  EXPECT_EQ(rec_.adec.audio_pid, 0x101) << "the first track";
  EXPECT_EQ(rec_.adec.codec_id, 3) << "MPEG audio";
  EXPECT_EQ(rec_.adec.samplerate, 48000);
  EXPECT_EQ(rec_.adec.stream_type, 3);
  // The log prints PIDs in decimal, 0x101 as 257 and 0x100 as 256, and the codec ids after
  // translation.
  EXPECT_TRUE(logged("[localplay]decoder open sucess,audio_pid=257,acode_id=3,video_pid=256,vcodec_id=1"));

  rec_.calls.clear();
  EXPECT_EQ(dec_dev_avm_close(dev), 0);
  ASSERT_EQ(rec_.count("close"), 1);
  const Call &close = rec_.calls[0];
  EXPECT_EQ(close.sample, 5);
  EXPECT_EQ(close.code, AVM_SERVICEPLAY_IP);
  // Each flag counts as 1, so a sum of 3 means audio, video and PCR are all closed in one call.
  EXPECT_EQ(close.audio + close.video + close.pcr, 3);
  // The window is released last, after the service that plays in it has been closed.
  EXPECT_EQ(rec_.names().back(), "closeSample");
  EXPECT_EQ(rec_.calls.back().sample, 5);
  EXPECT_EQ(localav_avm_sample, 0);
  EXPECT_TRUE(logged("[localplay]avmgr decoder close sucess"));
  EXPECT_EQ(dec_dev_avm_close(nullptr), 0);
}

TEST_F(AvmDevice, ElementaryStreamsOpenWithTheirStreamType) {
  // Set before the open, because the stream type is written into the IP and decoder records there.
  info_.push_mode = DEC_DEV_PUSH_ES;
  player_.media_type = LOCAL_MEDIA_MKV;
  void *dev = dec_dev_avm_open(&share_);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(rec_.ip.streamType, DEC_DEV_PUSH_ES);
  EXPECT_EQ(rec_.vdec.stream_type, 4);
  EXPECT_EQ(rec_.adec.stream_type, 4);
  dec_dev_avm_close(dev);
}

TEST_F(AvmDevice, AFailedOpenFreesTheDeviceAndLeavesNoWindowBehind) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    bool nullShare;
    std::vector<std::string> calls;
  };
  // Each row's call list shows how far the open got. Missing input stops it before the manager is
  // asked, window -1 leaves nothing to release, and a refused service needs closeSample for the
  // window already created.
  const std::vector<Case> cases = {
      {"null share_info", [] {}, true, {}},
      {"null avinfo", [this] { share_.avinfo = nullptr; }, false, {}},
      {"window -1", [this] { rec_.window = -1; }, false, {"getHandle", "createWindow"}},
      {"IP service refused", [this] { rec_.openAnswer = -1; }, false,
       {"getHandle", "createWindow", "open", "getHandle", "closeSample"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning in place resets the answers set by the previous row while g_rec stays valid. This
    // and restoring avinfo must come before arrange, which spoils one thing per row.
    rec_ = Recorder{};
    share_.avinfo = &info_;
    c.arrange();
    Capture::clear();
    EXPECT_EQ(dec_dev_avm_open(c.nullShare ? nullptr : &share_), nullptr);
    EXPECT_EQ(rec_.names(), c.calls);
    EXPECT_EQ(localav_avm_sample, 0);
    EXPECT_TRUE(logged("[localplay]avmgr decoder open fail"));
  }

  // A box without the AV manager.
  ASSERT_EQ(sdk_unregisterModule("avmgr"), 1);
  rec_ = Recorder{};
  EXPECT_EQ(local_dec_dev_avmgr(), nullptr);
  EXPECT_EQ(dec_dev_avm_open(&share_), nullptr);
  EXPECT_TRUE(rec_.calls.empty());
  // The table the VOD module hands over is used before the registry's.
  local_dec_dev_set_avmgr(&kRecordingTable);
  // The registry still has no avmgr here, so this open can succeed only through the table just
  // handed over.
  void *dev = dec_dev_avm_open(&share_);
  EXPECT_NE(dev, nullptr);
  dec_dev_avm_close(dev);
}

TEST_F(AvmDevice, BlocksNotPushableAreRefusedWithTheRepushLine) {
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  const uint8_t bytes[188] = {0x47};
  DecDevBlock block{nullptr, 0, bytes, sizeof bytes};
  DecDevBlock empty{nullptr, 0, bytes, 0};
  DecDevBlock noData{nullptr, 0, nullptr, 188};
  struct Case {
    const char *name;
    void *handle;
    int mode;
    DecDevBlock *block;
  } cases[] = {
      {"mode 5", dev, 5, &block},        {"null block", dev, DEC_DEV_PUSH_TS, nullptr},
      {"length 0", dev, DEC_DEV_PUSH_TS, &empty}, {"no data", dev, DEC_DEV_PUSH_ES, &noData},
      {"null handle", nullptr, DEC_DEV_PUSH_TS, &block},
  };
  // Each row is refused before the manager is called. The calls are not cleared between rows, so
  // the play count after the loop covers them all.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Capture::clear();
    EXPECT_EQ(dec_dev_avm_push(c.handle, c.mode, DEC_DEV_KIND_VIDEO, c.block, 0), -1);
    EXPECT_TRUE(logged("push ret error,need repush len:"));
    EXPECT_TRUE(logged("[localplay]avmgr push stream fail"));
  }
  EXPECT_EQ(rec_.count("play"), 0) << "nothing was handed over";
  EXPECT_EQ(dev->pushed, 0u);
  dec_dev_avm_close(dev);
}

TEST_F(AvmDevice, ARefusedElementaryBlockCountsOnceWhenTakenAndHeadersAreNotCaptured) {
  info_.push_mode = DEC_DEV_PUSH_ES;
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  local_dec_dev_set_capture(captureHook);
  const std::vector<uint8_t> payload(1000, 0xAB), header(9, 0x01);
  DecDevBlock block{&info_, 0, payload.data(), payload.size()};

  // For an elementary stream any answer but 0 tested here is a refusal, even a positive one; in a
  // transport stream a positive answer is a byte count. Nothing is counted or captured, so the
  // player can push the same block again.
  rec_.push = [](const AvmIpDataRecord *, int) { return 1; };  // decoder busy
  EXPECT_EQ(dec_dev_avm_push(dev, DEC_DEV_PUSH_ES, DEC_DEV_KIND_AUDIO, &block, 0), -1);
  EXPECT_EQ(dev->pushed, 0u);
  EXPECT_TRUE(g_captured.empty());
  rec_.push = [](const AvmIpDataRecord *, int) { return 0; };
  EXPECT_EQ(dec_dev_avm_push(dev, DEC_DEV_PUSH_ES, DEC_DEV_KIND_AUDIO, &block, 0), 0);
  EXPECT_EQ(dev->pushed, 1000u);
  // Two plays: the refused attempt and the accepted one, while the block's 1000 bytes are counted
  // once.
  ASSERT_EQ(rec_.count("play"), 2);
  const Call &play = rec_.calls.back();
  EXPECT_EQ(play.sample, 5);
  EXPECT_EQ(play.code, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(play.argument, reinterpret_cast<uintptr_t>(&block)) << "the block is handed over as it is";
  // For a play call the recorder keeps the stream kind in its audio field.
  EXPECT_EQ(play.audio, DEC_DEV_KIND_AUDIO);
  ASSERT_EQ(g_captured.size(), 1u);
  EXPECT_EQ(g_captured[0].kind, DEC_DEV_KIND_AUDIO);
  EXPECT_EQ(g_captured[0].bytes, payload);

  // A header the player built reaches the decoder, not the capture.
  DecDevBlock head{&info_, 0, header.data(), header.size()};
  EXPECT_EQ(dec_dev_avm_push(dev, DEC_DEV_PUSH_ES, DEC_DEV_KIND_VIDEO, &head, 1), 0);
  EXPECT_EQ(rec_.calls.back().audio, DEC_DEV_KIND_VIDEO);
  EXPECT_EQ(g_captured.size(), 1u);
  // Headers do count as pushed: 1000 bytes of payload plus 9 of header.
  EXPECT_EQ(dev->pushed, 1009u);

  // In a transport stream every block is captured, flagged or not.
  EXPECT_EQ(dec_dev_avm_push(dev, DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, &head, 1), 0);
  EXPECT_EQ(rec_.calls.back().audio, 3) << "a transport-stream push names stream type 3";
  EXPECT_EQ(g_captured.size(), 2u);
  dec_dev_avm_close(dev);
}

// The demultiplexer takes what fits, or nothing when busy: the player pushes each block until
// it is taken, and every byte reaches the demultiplexer exactly once, in order.
TEST_F(AvmDevice, PartlyTakenTransportBlocksArePushedOnWithoutRepeatingAByte) {
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  local_dec_dev_set_capture(captureHook);
  // Five full blocks of 37600 bytes, which is 200 packets of 188, and a last short one of 564,
  // 188564 bytes in all.
  std::vector<uint8_t> stream(37600 * 5 + 188 * 3);
  // The i / 251 term shifts the pattern as it goes on, so a repeated or skipped chunk shows up:
  // byte 0 is 0, while byte 256 is 1 instead of 0 again.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::vector<uint8_t> demuxed;
  int calls = 0, partial = 0;
  rec_.push = [&](const AvmIpDataRecord *data, int) {
    ++calls;
    if (calls % 4 == 0) return -1;  // busy
    // The room varies per call from 188 to 18236 bytes, for example 376 on the first call. A full
    // block therefore never fits in one take.
    const size_t room = 188u * static_cast<size_t>(1 + calls % 97);
    const size_t took = std::min<size_t>(room, data->length);
    partial += took < data->length;
    const auto *p = static_cast<const uint8_t *>(data->buffer);
    demuxed.insert(demuxed.end(), p, p + took);
    // A positive answer is the number of bytes taken, and the device must continue after them.
    return static_cast<int>(took);
  };
  int refused = 0;
  for (size_t at = 0; at < stream.size(); at += 37600) {
    // Built outside the retry loop, so the same block object is offered until the push answers 0.
    DecDevBlock block{nullptr, 0, stream.data() + at, std::min<size_t>(37600, stream.size() - at)};
    while (dec_dev_avm_push(dev, DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, &block, 0) != 0) {
      ++refused;
      // Ends the test with a failure instead of looping forever if the device stops making
      // progress.
      ASSERT_LT(refused, 100000);
    }
  }
  EXPECT_GT(partial, 10) << "partial takes were seen";
  EXPECT_EQ(demuxed, stream);
  EXPECT_EQ(dev->pushed, stream.size());
  std::vector<uint8_t> captured;
  for (const Captured &c : g_captured) captured.insert(captured.end(), c.bytes.begin(), c.bytes.end());
  EXPECT_EQ(captured, stream) << "the capture holds what was taken, once";
  dec_dev_avm_close(dev);
}

TEST_F(AvmDevice, ControlsGoToTheAvManagerAndAnswerMinusOne) {
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  int32_t value = 0;
  const uintptr_t argument = reinterpret_cast<uintptr_t>(&value);
  // The player's controls, an unknown code and the audio-decoder device's set-up codes.
  for (int code : {3, 4, 5, 12, 13, 16, 20, 31, 32, 33, 42, 53, 54, 57, 44, 0x8003, 0x8004, 0x8005, 0x8006}) {
    SCOPED_TRACE(code);
    rec_.calls.clear();
    Capture::clear();
    // The code and argument pass through unchanged in a single call. The answer is -1 although the
    // manager was reached, so callers cannot read it as not delivered.
    EXPECT_EQ(dec_dev_avm_ioctl(dev, code, static_cast<intptr_t>(argument)), -1);
    ASSERT_EQ(rec_.names(), std::vector<std::string>{"ioctl"});
    EXPECT_EQ(rec_.calls[0].sample, 5);
    EXPECT_EQ(rec_.calls[0].code, code);
    EXPECT_EQ(rec_.calls[0].argument, argument);
    EXPECT_TRUE(logged("[localplay]avmgr ioctrl op = " + std::to_string(code)));
  }
  rec_.calls.clear();
  // The end-of-push notice is answered by the device itself with 0 and does not reach the manager.
  EXPECT_EQ(dec_dev_avm_ioctl(dev, LP_HDD_IOCTL_INFORM_PUSH_END, 0), 0);
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_EQ(dec_dev_avm_ioctl(nullptr, AVM_IOCTL_AUDIO_DEC_PAUSE, 0), -1);
  EXPECT_TRUE(rec_.calls.empty());
  dec_dev_avm_close(dev);
}

TEST_F(AvmDevice, AudioReopenSelectsTheNewTrackByPidAndCloseStopsWhatTheWindowHolds) {
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  // Changed after the open: the device reads the selection through the shared stream info when it
  // is told to reopen.
  info_.aud_chnl_sel = 1;
  EXPECT_EQ(dec_dev_avm_ioctl(dev, LP_HDD_IOCTL_REOPEN_AUDIO, 0), 0);
  ASSERT_EQ(rec_.names(), (std::vector<std::string>{"ioctl", "ioctl", "close", "open"}));
  EXPECT_EQ(rec_.calls[0].code, AVM_IOCTL_AUDIO_DEC_CLEAR);
  EXPECT_EQ(rec_.calls[1].code, AVM_IOCTL_AUDIO_DEC_RESUME);
  const Call &close = rec_.calls[2];
  EXPECT_EQ(close.code, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(close.audio, 1);
  EXPECT_EQ(close.video, 0) << "video and PCR keep running";
  EXPECT_EQ(close.pcr, 0);
  // The new track is opened as an AV service by PID with audio alone, not as a second IP service,
  // which would name the video again.
  EXPECT_EQ(rec_.calls[3].code, AVM_SERVICEPLAY_AV);
  EXPECT_EQ(rec_.pid.audioPid, 0x103);
  EXPECT_EQ(rec_.pid.audioType, 2);
  EXPECT_EQ(rec_.pid.hasAudio, 1);
  EXPECT_EQ(rec_.pid.hasVideo, 0);
  EXPECT_EQ(dev->adec.audio_pid, 0x103);

  // A refused change answers -1.
  rec_.calls.clear();
  info_.aud_chnl_sel = 0;
  rec_.openAnswer = -1;
  EXPECT_EQ(dec_dev_avm_ioctl(dev, LP_HDD_IOCTL_REOPEN_AUDIO, 0), -1);
  // The refusal comes at the last step, so the old audio has already been cleared and closed by
  // then.
  EXPECT_EQ(rec_.names(), (std::vector<std::string>{"ioctl", "ioctl", "close", "open"}));
  EXPECT_EQ(rec_.pid.audioPid, 0x101);
  // Restored because the close at the end of this test opens the IP service once more.
  rec_.openAnswer = 0;

  // No such track: nothing is asked.
  rec_.calls.clear();
  // An index past the tracks is rejected before the clear and close, so the current audio is left
  // alone.
  info_.aud_chnl_sel = LOCAL_AV_MAX_AUDIO;
  EXPECT_EQ(dec_dev_avm_ioctl(dev, LP_HDD_IOCTL_REOPEN_AUDIO, 0), -1);
  EXPECT_TRUE(rec_.calls.empty());

  // The close gives the window its IP service again (with the track in use) and closes it
  // whole: the audio selected by PID stops with it.
  EXPECT_EQ(dec_dev_avm_close(dev), 0);
  EXPECT_EQ(rec_.names(), (std::vector<std::string>{"open", "close", "getHandle", "closeSample"}));
  EXPECT_EQ(rec_.calls[0].code, AVM_SERVICEPLAY_IP);
  // The selection index is out of range by now, so this PID comes from the last valid selection
  // and not from a fresh lookup.
  EXPECT_EQ(rec_.ip.audioPid, 0x101) << "the track selected last";
  EXPECT_EQ(rec_.ip.videoPid, 0x100);
  EXPECT_EQ(rec_.calls[1].code, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(rec_.calls[1].audio + rec_.calls[1].video + rec_.calls[1].pcr, 3);
  EXPECT_EQ(localav_avm_sample, 0);
}

}  // namespace

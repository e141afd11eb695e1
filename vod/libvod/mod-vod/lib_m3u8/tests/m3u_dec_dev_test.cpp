// The HLS decoder device against the AV-manager device tests' recording "avmgr" table: the
// operations it installs, both decoders opened as transport stream whatever the player,
// transport blocks handed to the AV manager (a refusal is -1 and nothing is counted), other
// push modes refused, every control passed on as it is, and its own published window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../lib_localAV/BMediaPlayer/tests/avm_recording_table.h"
#include "../../lib_localAV/BMediaPlayer/tests/dec_dev_stream_info.h"
#include "m3u_dec_dev.h"
#include "sdk_module.h"
#include "sdk_test_support.h"

namespace {

using namespace avmrec;
using sdktest::Capture;

// Each test drives the device through the operation table that m3u_fetch_hardware_dec_device fills
// in SetUp, while rec_ records what reaches the AV manager and supplies its answers. A test
// changes rec_ to make the manager refuse or fail, then compares the recorded calls with the
// device's return values, its pushed count and m3u_avm_sample. TearDown closes no device, so a
// test that opens one has to close it itself.
class M3uDecDev : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    // Set before the recording table is registered, so a call arriving through that table finds a
    // recorder behind it.
    g_rec = &rec_;
    sdk_modBridge_initialize();
    SdkModule record{};
    record.table = const_cast<AvmgrInterface *>(&kRecordingTable);
    ASSERT_EQ(sdk_registerModule("avmgr", &record), 1);
    info_ = decdevtest::mpeg2TsInfo();
    // The slice player hands no player record: the stream type cannot come from a media type.
    share_ = DecDevShareInfo{&info_, nullptr, nullptr, 0};
    ASSERT_EQ(m3u_fetch_hardware_dec_device(&kind_, &ops_), 0);
  }
  void TearDown() override {
    // The table is dropped while the bridge and the recorder still exist. g_rec is cleared because
    // rec_ is a member and dies with the fixture.
    local_dec_dev_set_avmgr(nullptr);
    sdk_modBridge_finalize();
    g_rec = nullptr;
    SdkTest::TearDown();
  }
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
  // Forgets the calls made by the open itself, so a test's counts and indexes start at its own
  // first operation. Tests that check the opening sequence or a failed open call ops_.open
  // directly.
  AvmDecDev *open() {
    auto *dev = static_cast<AvmDecDev *>(ops_.open(&share_));
    rec_.calls.clear();
    return dev;
  }

  Recorder rec_;
  LocalAvInfo info_{};
  DecDevShareInfo share_{};
  HardwareDecDev ops_{};
  int32_t kind_ = 0;
};

TEST_F(M3uDecDev, FetchInstallsTheHlsOperations) {
  EXPECT_EQ(kind_, 1);
  EXPECT_EQ(ops_.open, &m3u_dec_dev_avm_open);
  EXPECT_EQ(ops_.close, &m3u_dec_dev_avm_close);
  EXPECT_EQ(ops_.push, &m3u_dec_dev_avm_push);
  EXPECT_EQ(ops_.ioctl, &m3u_dec_dev_avm_ioctl);
  EXPECT_EQ(m3u_fetch_hardware_dec_device(nullptr, &ops_), -1);
  EXPECT_EQ(m3u_fetch_hardware_dec_device(&kind_, nullptr), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MGR], _fetch_hardware_dec_device fail! "));
}

TEST_F(M3uDecDev, OpenGivesBothDecodersTransportStreamAndPublishesItsOwnWindow) {
  // Zeroed first so that the later check for 0 shows this open left the word alone, while
  // m3u_avm_sample took the window number 5.
  localav_avm_sample = 0;
  auto *dev = static_cast<AvmDecDev *>(ops_.open(&share_));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(rec_.names(), (std::vector<std::string>{"getHandle", "createWindow", "open"}));
  EXPECT_EQ(rec_.calls[2].code, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(rec_.vdec.stream_type, 3);
  EXPECT_EQ(rec_.adec.stream_type, 3);
  EXPECT_EQ(rec_.vdec.video_pid, 0x100);
  EXPECT_EQ(rec_.adec.audio_pid, 0x101);
  EXPECT_EQ(m3u_avm_sample, 5);
  EXPECT_EQ(localav_avm_sample, 0) << "the local player's window word is not this device's";
  EXPECT_TRUE(logged("[M3U][AVMDEV], dec_dev_avm_open enter"));
  // The log prints the pids in decimal: 0x101 is 257 and 0x100 is 256.
  EXPECT_TRUE(logged("[m3uplay]decoder open sucess,audio_pid=257,acode_id=3,video_pid=256,vcodec_id=1"));

  rec_.calls.clear();
  EXPECT_EQ(m3u_dec_dev_avm_close(dev), 0);
  EXPECT_EQ(rec_.names(), (std::vector<std::string>{"close", "getHandle", "closeSample"}));
  // With flags of 0 or 1, a sum of 3 means that one close call names audio, video and pcr
  // together.
  EXPECT_EQ(rec_.calls[0].audio + rec_.calls[0].video + rec_.calls[0].pcr, 3);
  EXPECT_EQ(m3u_avm_sample, 0);
  EXPECT_TRUE(logged("[m3uplay]avmgr decoder close sucess"));
}

TEST_F(M3uDecDev, FailedOpensGiveNullAndNoWindow) {
  rec_.window = -1;
  EXPECT_EQ(ops_.open(&share_), nullptr);
  EXPECT_TRUE(logged("[M3U][AVMDEV] Open AvManager Sample Failed "));
  rec_.window = 6;
  // Now the window is created but the decoders do not open, so the device has to give window 6
  // back.
  rec_.openAnswer = -1;
  EXPECT_EQ(ops_.open(&share_), nullptr);
  // The calls are not cleared between the two attempts, so a count of 1 also shows that the first
  // one, which got no window, closed none.
  EXPECT_EQ(rec_.count("closeSample"), 1);
  EXPECT_EQ(m3u_avm_sample, 0);
  EXPECT_EQ(ops_.open(nullptr), nullptr);
  EXPECT_TRUE(logged("[m3uplay]avmgr decoder open fail"));
}

TEST_F(M3uDecDev, TransportBlocksReachTheAvManagerAndRefusalsAreRepushed) {
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  // 200 packets of 188 bytes make 37600, the length expected in the log text and in the pushed
  // count.
  std::vector<uint8_t> bytes(188 * 200, 0x47);
  DecDevBlock block{nullptr, 0, bytes.data(), bytes.size()};
  bool refuse = true;
  // Captures refuse by reference, so changing the flag below turns the same recorder from refusing
  // to accepting.
  rec_.push = [&](const AvmIpDataRecord *, int) { return refuse ? -1 : 0; };
  EXPECT_EQ(ops_.push(dev, DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, &block, 0), -1);
  EXPECT_EQ(dev->pushed, 0u);
  EXPECT_TRUE(logged("[M3U][AVMDEV] push ret error,need repush len:37600 type:1,have pushed:0"));
  EXPECT_TRUE(logged("[m3uplay]avmgr push stream fail"));
  refuse = false;
  EXPECT_EQ(ops_.push(dev, DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, &block, 0), 0);
  EXPECT_EQ(dev->pushed, 37600u);
  // The refused push reached the manager too, and the device did not retry by itself: two pushes
  // by the caller give exactly two play calls.
  ASSERT_EQ(rec_.count("play"), 2);
  EXPECT_EQ(rec_.calls.back().sample, 5);
  EXPECT_EQ(rec_.calls.back().code, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(rec_.calls.back().audio, DEC_DEV_PUSH_TS) << "handed as a transport block";
  // The manager receives the caller's own block record, not a copy of it.
  EXPECT_EQ(rec_.calls.back().argument, reinterpret_cast<uintptr_t>(&block));

  // Elementary-stream blocks are not this device's.
  rec_.calls.clear();
  // The mode is turned down before the manager is asked, so no play call is recorded and the count
  // stays at 37600.
  EXPECT_EQ(ops_.push(dev, DEC_DEV_PUSH_ES, DEC_DEV_KIND_AUDIO, &block, 0), -1);
  EXPECT_EQ(rec_.count("play"), 0);
  EXPECT_EQ(dev->pushed, 37600u);
  ops_.close(dev);
}

TEST_F(M3uDecDev, EveryControlGoesToTheAvManagerAndAnswersMinusOne) {
  AvmDecDev *dev = open();
  ASSERT_NE(dev, nullptr);
  const int codes[] = {AVM_IOCTL_VIDEO_GET_BUFFER_RATE, AVM_IOCTL_AUDIO_GET_BUFFER_RATE, 3, 13, 57,
                       LP_HDD_IOCTL_REOPEN_AUDIO, LP_HDD_IOCTL_INFORM_PUSH_END};
  for (int code : codes) {
    rec_.calls.clear();
    uint32_t answer = 0;
    // The result is -1 for every code here, so a caller cannot read success from it; an answer can
    // only come back through the pointer, which is handed on unchanged.
    EXPECT_EQ(ops_.ioctl(dev, code, reinterpret_cast<intptr_t>(&answer)), -1) << code;
    ASSERT_EQ(rec_.names(), std::vector<std::string>{"ioctl"}) << code;
    EXPECT_EQ(rec_.calls[0].code, code);
    EXPECT_EQ(rec_.calls[0].argument, reinterpret_cast<uintptr_t>(&answer));
    EXPECT_TRUE(logged("[m3uplay]avmgr ioctrl op = " + std::to_string(code))) << code;
  }
  // The notify entry answers 0 even without a device.
  EXPECT_EQ(m3u_dec_dev_avm_notify(nullptr, 1, 2, 3), 0);
  ops_.close(dev);
}

}  // namespace

// Picture and sound of the play manager's plays, in one process under a private Xvfb: the
// graphics device and the window system as the window demo's stage brings them up, the
// simulator's porting calls with the real A/V player library, SDL's disk sound driver, the real
// AV manager, and the DVB core over the file tuner at the pace of the streams' clocks after a
// search of two files made by ffmpeg at test time, each a colour field and a tone (the first
// service with a second audio track at 2 kHz). The picture is read back from the TV window, the
// sound from the disk driver's file by tools/audio_check.py.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "audio_check_run.h"
#include "avmgr.h"
#include "configure.h"
#include "dvb_play_internal.h"
#include "dvb_service_play.h"
#include "dvbcore_interface.h"
#include "dvbsi_rig.h"
#include "module_dvb.h"
#include "play_doubles.h"
#include "ts_fixture.h"
#include "wbx_av_porting.h"
#include "wbx_graphics.h"
#include "window_demo/window_stage.h"

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }

namespace dvbtest {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t k259 = 0x02590000, k260 = 0x02600000;
constexpr uint32_t kFirstColour = 0x2040C0, kSecondColour = 0xC06020;

// A service of one colour field and its tones: video on PID 256, a track on 257 at `tone` Hz
// and, when `secondTone` is given, one on 258 at that pitch.
bool makeService(const std::string& path, uint32_t colour, int tsid, int serviceId, int tone, int secondTone) {
  char field[80];
  std::snprintf(field, sizeof field, "color=c=0x%06X:size=352x288:rate=25", colour);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", field,
                                   "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000"};
  if (secondTone)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(secondTone) + ":sample_rate=48000"});
  args.insert(args.end(), {"-t", "40", "-map", "0:v", "-map", "1:a"});
  if (secondTone) args.insert(args.end(), {"-map", "2:a", "-streamid", "2:258"});
  args.insert(args.end(), {"-streamid", "0:256", "-streamid", "1:257", "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "1M",
                           "-c:a", "mp2", "-b:a", "192k", "-pcr_period", "40", "-mpegts_original_network_id", "8",
                           "-mpegts_transport_stream_id", std::to_string(tsid), "-mpegts_service_id",
                           std::to_string(serviceId), "-mpegts_pmt_start_pid", "4096", "-f", "mpegts", path});
  return runProgram(args);
}

class PlaysWithPictureAndSound : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(makeService(streams_ / "first.ts", kFirstColour, 601, 101, 1000, 2000));
    ASSERT_TRUE(makeService(streams_ / "second.ts", kSecondColour, 602, 201, 1500, 0));
    sound_ = root_ / "sound.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", sound_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time
    sdk_ini_exit();
    ASSERT_TRUE(stage_.start(server_.name(), std::filesystem::path(root_.path) / "root", "debug-dvbcore-level = 7\n"));
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);  // the video under the windows
    WbxAvPorting_install();
    Configure_initialize();
    rig_ = std::make_unique<dvbsirig::Rig>(16, false, false);
    std::string error;
    ASSERT_TRUE(rig_->start({streams_ / "first.ts", streams_ / "second.ts"}, &error, true,
                            "avplayer.library = " + std::string(AVPLAYER_LIBRARY) + "\n"))
        << error;
    rig_->lendTuner();
    // The search ends on the first file. The streams carry no time tables: each run ends at
    // its PSI.
    ASSERT_GE(rig_->runFile(1, 120000, 0), 0);
    ASSERT_GE(rig_->runFile(0, 120000, 0), 0);
    ASSERT_EQ(AVManager_initialize(), 1);
    ASSERT_EQ(AVManager_start(), 1);
    SdkModule volume{};
    volume.table = &g_volume;
    ASSERT_EQ(sdk_registerModule("volume", &volume), 1);
    dvbcore_lookupInterfaces();
    ModuleDvb_install();
    DvbServicePlayManager_install();
    ASSERT_EQ(ModuleDvb_create(&module_), 0);
    ASSERT_NE(DvbServicePlayManager_current(), nullptr);
  }
  void TearDown() override {
    ModuleDvb_destroy(&module_);
    DvbServicePlayManager_uninstall();
    ModuleDvb_uninstall();
    AVManager_finalize();
    sdk_unregisterModule("volume");
    if (rig_) rig_->stop();
    rig_.reset();
    Configure_finalize();
    stage_.stop();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    DvbTest::TearDown();
  }

  // The TV window shows `colour` at the middle and a quarter of the screen.
  bool shows(uint32_t colour) {
    XWindow& tv = stage_.tv();
    return near(tv.pixel(640, 360), colour, 12) && near(tv.pixel(320, 180), colour, 12);
  }
  ::testing::AssertionResult waitForColour(uint32_t colour) {
    if (waitUntil([&] { return shows(colour); }, 90s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "middle " << stage_.tv().pixel(640, 360) << ", want " << colour;
  }
  // Seconds of sound the disk driver has written (44.1 kHz stereo 16-bit).
  double written() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(sound_, ec);
    return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
  }
  // Waits for `seconds` more sound and reports on it, leaving out its first half second.
  nlohmann::json listen(double seconds) const {
    const double from = written();
    EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, 120s)) << "no sound device";
    return runAudioCheck(sound_, "--start " + std::to_string(from + 0.5) + " --end " + std::to_string(written()) +
                                     " --window 0.5");
  }
  void expectTone(double frequency) const {
    const nlohmann::json report = listen(2.5);
    EXPECT_GT(report["rms_db"].get<double>(), -35.0) << report.dump();
    for (const auto& w : report["windows"]) EXPECT_NEAR(w["freq"].get<double>(), frequency, 15.0) << report.dump();
  }

  XvfbServer server_;
  TempDir root_;
  TempDir streams_;
  std::string sound_;
  WindowStage stage_;
  std::unique_ptr<dvbsirig::Rig> rig_;
  DvbShellModule module_{};
};

TEST_F(PlaysWithPictureAndSound, ServicesTracksAndTheStop) {
  ASSERT_EQ(dvbplay_playAV(101, k259), 1);
  ASSERT_TRUE(waitForColour(kFirstColour));
  ASSERT_TRUE(waitUntil([&] { return written() > 0; }, 120s)) << "no sound device";
  expectTone(1000);

  // The service's second track.
  ASSERT_EQ(dvbplay_playSelectAudio(nullptr, 2, 258), 1);
  expectTone(2000);

  // A service of the other file: the tuner follows, picture and sound switch.
  ASSERT_EQ(dvbplay_playAV(201, k260), 1);
  ASSERT_TRUE(waitForColour(kSecondColour));
  expectTone(1500);

  // The stop silences it.
  ASSERT_EQ(DvbServicePlayManager_stopAV(1), 1);
  const nlohmann::json quiet = listen(2.0);
  EXPECT_LT(quiet["rms_db"].get<double>(), -80.0) << quiet.dump();
}

}  // namespace
}  // namespace dvbtest

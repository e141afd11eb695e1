// The software-mixer decoder devices over the real wave service: the simulator's porting
// mixers on SDL's "disk" driver at real time, whose file is read back with
// tools/audio_check.py. The device manager comes with the player manager; the tests open
// devices as a player would, push PCM tones and read what was heard.
#include "audio_check_run.h"
#include "local_avplayer.h"
#include "local_dec_dev.h"
#include "local_player_file.h"
#include "local_player_mgr.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "sdk_print.h"
#include "sdk_test_support.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sdktest::Capture;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// PCM of a sine: 16-bit signed little-endian or 8-bit unsigned, every channel alike. `frame`
// carries the phase from one block to the next.
Bytes sine(int rate, int channels, int bits, double frequency, int ms, long &frame, double amplitude = 0.5) {
  Bytes out;
  const long frames = static_cast<long>(rate) * ms / 1000;
  for (long i = 0; i < frames; ++i, ++frame) {
    const double v = amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(frame) / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 8) {
        out.push_back(static_cast<uint8_t>(std::lround(128 + 127 * v)));
      } else {
        const auto s = static_cast<int16_t>(std::lround(32767 * v));
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
    }
  }
  return out;
}

class MixerDevice : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    out_ = (dir_ / "sound.raw").string();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    Capture::clear();
    local_player_mgr_new();
  }
  void TearDown() override {
    for (MixerDecDev *dev : open_) hardware_dec_dev_mixer_close(dev);
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    McWave_finalize();
    event_manager_finalize();
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    SdkTest::TearDown();
  }
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }

  // A player's stream information with one PCM track.
  static LocalAvInfo pcm(int rate, int channels, int bits) {
    LocalAvInfo info{};
    info.audio_num = 1;
    info.audio[0].valid = 1;
    info.audio[0].sample_rate = rate;
    info.audio[0].channels = static_cast<uint16_t>(channels);
    info.audio[0].bits_per_sample = static_cast<uint16_t>(bits);
    return info;
  }
  MixerDecDev *open(LocalAvInfo &info, intptr_t ins_id = 1) {
    DecDevShareInfo share{&info, nullptr, nullptr, ins_id};
    auto *dev = static_cast<MixerDecDev *>(hardware_dec_dev_mixer_open(&share));
    if (dev) open_.push_back(dev);
    return dev;
  }
  // A device playing the fixture's 44,100 Hz stereo 16-bit track.
  MixerDecDev *openCd(intptr_t ins_id = 1) { return open(cd_, ins_id); }
  void close(MixerDecDev *dev) {
    std::erase(open_, dev);
    EXPECT_EQ(hardware_dec_dev_mixer_close(dev), 0);
  }
  static int push(MixerDecDev *dev, const Bytes &data, int no_capture = 0) {
    DecDevBlock block{nullptr, 0, data.data(), data.size()};
    return hardware_dec_dev_mixer_push(dev, 4, 0, &block, no_capture);
  }

  // Seconds the device has written (44.1 kHz stereo 16-bit).
  double written() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(out_, ec);
    return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
  }
  void waitWritten(double seconds) const {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (written() < seconds && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_GE(written(), seconds) << "the sound device writes nothing";
  }
  // The wave service ends (the file is complete) and the tool reads it.
  json check(const std::string &args) {
    McWave_finalize();
    return runAudioCheck(out_, args);
  }
  json checkNow(const std::string &args) const { return runAudioCheck(out_, args); }
  // A WAV file of `seconds` of 1 kHz (44.1 kHz stereo 16-bit) under media/ of the file root:
  // its path, or "" when ffmpeg failed.
  std::string makeWav(const std::string &name, int seconds) const {
    std::filesystem::create_directories(dir_ / "media");
    const std::string wav = (dir_ / "media" / name).string();
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 "
                                "-ac 2 -t " + std::to_string(seconds) + " -c:a pcm_s16le '" + wav + "'";
    return std::system(command.c_str()) == 0 ? wav : std::string();
  }

  std::string out_;
  std::vector<MixerDecDev *> open_;
  LocalAvInfo cd_ = pcm(44100, 2, 16);
};

TEST_F(MixerDevice, TheManagerComesWithThePlayerManagerAndGoesWithIt) {
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MIXER] mixer dev mgr new get mixer num 4 ")) << Capture::all();
  mixer_dev_mgr_delete(nullptr);
  MixerDecDev *dev = openCd();
  ASSERT_NE(dev, nullptr);
  close(dev);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  EXPECT_EQ(openCd(), nullptr) << "no device manager";
  local_player_mgr_new();
  EXPECT_NE(openCd(), nullptr);
}

TEST_F(MixerDevice, OpenRefusesWhatItCannotPlay) {
  struct Case {
    const char *name;
    int rate, channels, bits;
  } cases[] = {
      {"0 channels", 44100, 0, 16}, {"12 bits", 44100, 2, 12}, {"0 bits", 44100, 2, 0}, {"rate 0", 0, 2, 16},
      {"negative rate", -8000, 1, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Capture::clear();
    LocalAvInfo info = pcm(c.rate, c.channels, c.bits);
    EXPECT_EQ(open(info), nullptr);
    EXPECT_TRUE(logged("hardware_dec_dev_mixer_mcmixer_open error out"));
  }
  LocalAvInfo info = pcm(44100, 2, 16);
  info.aud_chnl_sel = LOCAL_AV_MAX_AUDIO;
  EXPECT_EQ(open(info), nullptr) << "no such track";
  EXPECT_EQ(hardware_dec_dev_mixer_open(nullptr), nullptr);
  DecDevShareInfo noInfo{nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(hardware_dec_dev_mixer_open(&noInfo), nullptr);
  EXPECT_EQ(hardware_dec_dev_mixer_close(nullptr), 0);
}

TEST_F(MixerDevice, TheFormatComesFromTheTrack) {
  struct Case {
    int rate, channels, bits;
    uint32_t playedRate, bytesPerSecond;
    int isSigned;
  } cases[] = {
      {44100, 2, 16, 44100, 176400, 1},
      {24000, 1, 16, 22050, 44100, 1},  // a 24,000 Hz track plays at 22,050 Hz
      {22050, 1, 8, 22050, 22050, 0},   // 8-bit samples are unsigned
      {48000, 2, 8, 48000, 96000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    LocalAvInfo info = pcm(c.rate, c.channels, c.bits);
    MixerDecDev *dev = open(info, 6);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->format.samplesPerSec, c.playedRate);
    EXPECT_EQ(dev->format.channelSize, c.channels);
    EXPECT_EQ(dev->format.bitsPerSample, c.bits);
    EXPECT_EQ(dev->format.signedNumber, c.isSigned);
    EXPECT_EQ(dev->format.bigEndian, 0);
    EXPECT_EQ(dev->bytes_per_second, c.bytesPerSecond);
    EXPECT_EQ(dev->ins_id, 6);
    EXPECT_EQ(dev->started, 1);
    close(dev);
  }
}

// 44,100 Hz stereo: a block of 17,640 bytes is 100 ms. The first seven blocks go out as the
// lead without a pause; from the eighth each push sleeps, and the tone comes out at its pitch
// and its length.
TEST_F(MixerDevice, ATonePushedIn100MsBlocksPlaysAtItsPitchAndLengthAfterAnUnpacedLead) {
  MixerDecDev *dev = openCd();
  ASSERT_NE(dev, nullptr);
  long frame = 0;
  std::vector<int64_t> took;
  for (int i = 0; i < 50; ++i) {
    const Bytes block = sine(44100, 2, 16, 1000.0, 100, frame);
    ASSERT_EQ(block.size(), 17640u);
    if (i == 7) Capture::clear();
    const int64_t before = sdk_time_getMs();
    ASSERT_EQ(push(dev, block), 0);
    took.push_back(sdk_time_getMs() - before);
    if (i < 6) {
      EXPECT_EQ(dev->prefilled, 0) << i;
    }
    if (i == 6) {
      EXPECT_EQ(dev->prefilled, 1) << "pre-filled after the seventh block";
      EXPECT_FALSE(logged("sleep_tm:")) << "the lead is not paced";
    }
    if (i == 7) {
      // The eighth push is paced: it logs its sleep and lasts at least that long.
      const std::string all = Capture::all();
      const size_t at = all.find("sleep_tm:");
      ASSERT_NE(at, std::string::npos) << all;
      const int slept = std::atoi(all.c_str() + at + 9);
      EXPECT_GT(slept, 0);
      EXPECT_GE(took.back(), slept);
    }
  }
  EXPECT_EQ(dev->pushed, 50u * 17640u);
  EXPECT_EQ(dev->data_time, 5000u);
  // The pushes are paced but never held back by more than the blocks' play time.
  int64_t total = 0;
  for (int64_t t : took) total += t;
  EXPECT_LT(total, 5000 + 2000);
  // Played out, then read back: one burst of 5 s of 1 kHz.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (WbxSound_mixerPending(1) > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  const json bursts = check("--window 0.5 --threshold -40");
  ASSERT_EQ(bursts["onsets"].size(), 1u) << bursts.dump();
  ASSERT_EQ(bursts["offsets"].size(), 1u) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  EXPECT_NEAR(bursts["offsets"][0].get<double>() - onset, 5.0, 0.25) << "within 5 % of the pushed 5 s";
  const json r = runAudioCheck(out_, "--start " + std::to_string(onset + 0.5) + " --end " + std::to_string(onset + 4.5) +
                                         " --window 1");
  for (const auto &w : r["windows"]) {
    EXPECT_NEAR(w["freq"].get<double>(), 1000.0, 5.0) << r.dump();
  }
}

TEST_F(MixerDevice, OtherRatesAndEightBitSamplesPlayAtTheirPitch) {
  struct Case {
    int rate, channels, bits;
    double heard;  // Hz of a 1 kHz tone made at the track's rate
  } cases[] = {
      {24000, 1, 16, 1000.0 * 22050 / 24000},  // played at 22,050 Hz: lower
      {22050, 1, 8, 1000.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    LocalAvInfo info = pcm(c.rate, c.channels, c.bits);
    MixerDecDev *dev = open(info);
    ASSERT_NE(dev, nullptr);
    const double from = written();
    long frame = 0;
    for (int i = 0; i < 15; ++i) ASSERT_EQ(push(dev, sine(c.rate, c.channels, c.bits, 1000.0, 100, frame)), 0);
    const double playedFor = 1.5 * (c.rate == 24000 ? 24000.0 / 22050 : 1.0);
    ASSERT_NO_FATAL_FAILURE(waitWritten(from + playedFor + 0.5));
    const json bursts = checkNow("--start " + std::to_string(from) + " --end " + std::to_string(written()) +
                                 " --threshold -40");
    ASSERT_EQ(bursts["onsets"].size(), 1u) << bursts.dump();
    const double onset = bursts["onsets"][0].get<double>();
    ASSERT_NO_FATAL_FAILURE(waitWritten(onset + 1.3));
    const json tone = checkNow("--start " + std::to_string(onset + 0.2) + " --end " + std::to_string(onset + 1.2) +
                               " --window 1");
    ASSERT_FALSE(tone["windows"].empty()) << tone.dump();
    EXPECT_NEAR(tone["windows"][0]["freq"].get<double>(), c.heard, 5.0) << tone.dump();
    // A sine of half the full scale: about -9 dB; unsigned samples read as signed would
    // come out near full scale.
    EXPECT_NEAR(tone["rms_db"].get<double>(), -9.0, 2.0) << tone.dump();
    close(dev);
  }
}

TEST_F(MixerDevice, SmallAndHeaderBlocksChangeNothing) {
  MixerDecDev *dev = openCd();
  ASSERT_NE(dev, nullptr);
  long frame = 0;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(push(dev, sine(44100, 2, 16, 1000.0, 100, frame)), 0);
  const MixerDecDev before = *dev;
  const Bytes ten(10, 0x11), header(4000, 0x22);
  EXPECT_EQ(push(dev, ten), 0);
  EXPECT_EQ(push(dev, header, 1), 0);
  EXPECT_EQ(dev->pushed, before.pushed);
  EXPECT_EQ(dev->data_time, before.data_time);
  EXPECT_EQ(dev->last_push, before.last_push);
  EXPECT_EQ(dev->average_push_enter, before.average_push_enter);
  EXPECT_EQ(dev->time_lacked_sum, before.time_lacked_sum);
  EXPECT_EQ(push(nullptr, header), -1);
  DecDevBlock noData{nullptr, 0, nullptr, 4000};
  EXPECT_EQ(hardware_dec_dev_mixer_push(dev, 4, 0, &noData, 0), -1);
  EXPECT_EQ(hardware_dec_dev_mixer_push(dev, 4, 0, nullptr, 0), -1);
}

// Pause stops the mixer: what was queued is not heard and nothing more plays while the
// player pushes nothing; resume starts it again and the tone goes on.
TEST_F(MixerDevice, PauseStopsTheMixerAndResumeStartsItAgain) {
  MixerDecDev *dev = openCd();
  ASSERT_NE(dev, nullptr);
  long frame = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(push(dev, sine(44100, 2, 16, 1000.0, 100, frame)), 0);
  ASSERT_NO_FATAL_FAILURE(waitWritten(written() + 0.3));
  EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, AVM_IOCTL_AUDIO_DEC_PAUSE, 0), 0);
  EXPECT_EQ(dev->started, 0);
  const double paused = written();
  ASSERT_NO_FATAL_FAILURE(waitWritten(paused + 1.3));
  const json quiet = checkNow("--start " + std::to_string(paused + 0.15) + " --end " + std::to_string(paused + 1.15) +
                              " --threshold -40");
  EXPECT_LT(quiet["rms_db"].get<double>(), -60.0) << quiet.dump();
  EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, AVM_IOCTL_AUDIO_DEC_PAUSE, 0), 0) << "paused already";

  EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, AVM_IOCTL_AUDIO_DEC_RESUME, 0), 0);
  EXPECT_EQ(dev->started, 1);
  const double resumed = written();
  for (int i = 0; i < 15; ++i) ASSERT_EQ(push(dev, sine(44100, 2, 16, 1000.0, 100, frame)), 0);
  ASSERT_NO_FATAL_FAILURE(waitWritten(resumed + 1.0));
  const json tone = checkNow("--start " + std::to_string(resumed + 0.3) + " --end " + std::to_string(resumed + 0.8) +
                             " --window 0.5");
  ASSERT_FALSE(tone["windows"].empty()) << tone.dump();
  EXPECT_NEAR(tone["windows"][0]["freq"].get<double>(), 1000.0, 5.0) << tone.dump();
  EXPECT_GT(tone["rms_db"].get<double>(), -20.0) << tone.dump();
}

// A WAV file played by the core goes to a mixer, whose time query answers no stamp: the
// position (property 100) is the last block pushed less what the mixer still holds. The paced
// push keeps seconds of sound ahead in the mixer, and the pushed time alone led the sound heard
// on the disk output by 2 s; now it is the sound heard within the device's 600 ms pacing lead,
// and trails it by no more than a block and the disk driver's buffer.
TEST_F(MixerDevice, AWavFilesPositionThroughTheCoreIsTheSoundHeardNotThePushedTime) {
  const std::string wav = makeWav("tone.wav", 20);
  ASSERT_FALSE(wav.empty());
  // PCM goes to a mixer (without the setting a first player takes the AV manager).
  loadConfig("debug-libvod-level = 7\npcm-select-device = mixer\n");
  LocalAvInstance *me = local_avplayer_open("file:///media/tone.wav", nullptr, nullptr);
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_STREQ(me->device.name, "mixer");
  // (seconds written, position) every 250 ms for 6 s once a second has been pushed.
  std::vector<std::pair<double, uint32_t>> samples;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (samples.size() < 24 && std::chrono::steady_clock::now() < end) {
    uint32_t position = 0;
    ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&position), 0), 0);
    const double at = written();
    if (position >= 1000) samples.emplace_back(at, position);
    std::this_thread::sleep_for(250ms);
  }
  local_avplayer_close(me);
  const json bursts = checkNow("--window 0.05 --threshold -40");
  ASSERT_FALSE(bursts["onsets"].empty()) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  ASSERT_EQ(samples.size(), 24u);
  for (const auto &[at, position] : samples) {
    const double heard = (at - onset) * 1000.0;
    EXPECT_GE(position, heard - 250) << "the position trails the sound heard at " << at << " s";
    EXPECT_LE(position, heard + 600) << "the position leads the sound heard at " << at << " s by more than the lead";
  }
}

// Polls `done` every 10 ms until it holds or `limit` passes.
bool waitFor(const std::function<bool()> &done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// WAV files of each kind the WAV player reads, played through the core to a mixer: the disk
// output holds each file's tone at its own frequency (IMA ADPCM decoded by the player).
struct WavKind {
  const char *name;
  const char *format;  // ffmpeg's output options
  int frequency;
};
void PrintTo(const WavKind &kind, std::ostream *os) { *os << kind.name; }
class MixerDeviceWav : public MixerDevice, public ::testing::WithParamInterface<WavKind> {
 protected:
  // This test's directory is the file root the "file://" slots read.
  void SetUp() override {
    MixerDevice::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
  }
  void TearDown() override {
    McFileSys_setRoot(nullptr);
    MixerDevice::TearDown();
  }
};

int g_ends = 0;  // 5210 heard by the user callback
std::mutex g_endsLock;
int countEnd(void *, int event, int, int) {
  std::lock_guard hold(g_endsLock);
  if (event == LOCAL_AV_EVENT_END) ++g_ends;
  return 0;
}

TEST_P(MixerDeviceWav, AWavFilePlaysItsToneThroughTheCoreToAMixer) {
  const WavKind kind = GetParam();
  std::filesystem::create_directories(dir_ / "media");
  const std::string wav = (dir_ / "media" / (std::string(kind.name) + ".wav")).string();
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=" +
                              std::to_string(kind.frequency) + ":sample_rate=48000 -t 3 " + kind.format + " '" + wav + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  loadConfig("debug-libvod-level = 7\npcm-select-device = mixer\n");
  {
    std::lock_guard hold(g_endsLock);
    g_ends = 0;
  }
  int user = 0;
  LocalAvInstance *me = local_avplayer_open(("file:///media/" + std::string(kind.name) + ".wav").c_str(), &user, countEnd);
  ASSERT_NE(me, nullptr) << Capture::all();
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_STREQ(me->device.name, "mixer");
  const bool ended = waitFor(
      [] {
        std::lock_guard hold(g_endsLock);
        return g_ends > 0;
      },
      120s);
  local_avplayer_close(me);
  ASSERT_TRUE(ended) << Capture::all();
  const json bursts = checkNow("--window 0.1 --threshold -40");
  ASSERT_FALSE(bursts["onsets"].empty()) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  const json r = runAudioCheck(out_, "--start " + std::to_string(onset + 0.5) + " --end " +
                                         std::to_string(onset + 2.5) + " --window 1");
  ASSERT_EQ(r["windows"].size(), 2u) << r.dump();
  for (const auto &window : r["windows"])
    EXPECT_NEAR(window["freq"].get<double>(), kind.frequency, kind.frequency * 0.01) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(Kinds, MixerDeviceWav,
                         ::testing::Values(WavKind{"cd", "-ar 44100 -ac 2 -c:a pcm_s16le", 1000},
                                           WavKind{"phone", "-ar 8000 -ac 1 -c:a pcm_u8", 440},
                                           WavKind{"adpcm_mono", "-ar 22050 -ac 1 -c:a adpcm_ima_wav", 660},
                                           WavKind{"adpcm_stereo", "-ar 44100 -ac 2 -c:a adpcm_ima_wav", 880}),
                         [](const auto &info) { return std::string(info.param.name); });


// The bytes of a file.
Bytes fileBytes(const std::string &path) {
  Bytes bytes(std::filesystem::file_size(path));
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (!in) return {};
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  bytes.resize(n);
  return bytes;
}

// A recording double for the sound-effect side the local player does not build itself: the
// sound-effect module's source record (its event callback records the codes it hears) and the
// "soundeffect://" access that pulls the module's data, here an in-memory file of the bytes
// the test gives it, which arrive in 1.5 s from the open as a pull would bring them. It stands
// in the built-in row while it lives.
class SoundEffectModuleDouble {
 public:
  explicit SoundEffectModuleDouble(Bytes data) {
    data_ = std::move(data);
    position_ = 0;
    codes_.clear();
    LocalPlayerAccess *builtIn = _find_access("soundeffect://x");
    if (builtIn) _release_access(builtIn);
    _uninstall_access(kSoundEffectAccessId);
    LocalPlayerAccess row{};
    std::snprintf(row.prefix, sizeof row.prefix, "%s", "soundeffect://");
    row.open = [](const char *, const char *) -> intptr_t {
      position_ = 0;
      opened_ = std::chrono::steady_clock::now();
      return 1;
    };
    row.close = [](intptr_t) { return 0; };
    row.read = [](intptr_t, void *buffer, int length) {
      const size_t n = std::min(arrived() - std::min(position_, arrived()), static_cast<size_t>(std::max(length, 0)));
      std::memcpy(buffer, data_.data() + position_, n);
      position_ += n;
      return static_cast<int>(n);
    };
    row.write = [](intptr_t, const void *, int) { return -1; };
    row.ioctl = [](intptr_t, int code, void *argument) { return control(code, argument); };
    id_ = _install_access(&row);
  }
  ~SoundEffectModuleDouble() {
    _uninstall_access(id_);
    _install_accesses();  // the built-in row again
  }
  bool installed() const { return id_ == kSoundEffectAccessId; }
  // What the module hands the player as the user handle of its open.
  SoundEffectSource source() {
    SoundEffectSource s{};
    s.event_cb = [](void *, int code, int) {
      std::lock_guard hold(lock_);
      codes_.push_back(code);
    };
    s.ad_handle = this;
    return s;
  }
  static std::vector<int> codes() {
    std::lock_guard hold(lock_);
    return codes_;
  }

 private:
  static constexpr int kSoundEffectAccessId = LOCAL_ACCESS_FIRST_ID + 6;  // the seventh built-in row
  // The bytes pulled so far.
  static size_t arrived() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_);
    return std::min(data_.size(), static_cast<size_t>(static_cast<double>(data_.size()) * ms.count() / 1500.0));
  }
  static int control(int code, void *argument) {
    auto *word = static_cast<int32_t *>(argument);
    auto *at = static_cast<BMediaU64 *>(argument);
    const uint64_t length = data_.size();
    auto put = [&](uint64_t v) { *at = BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; };
    auto offset = [&] { return (static_cast<uint64_t>(at->high) << 32) | at->low; };
    switch (code) {
      case TAVRIX_FILE_SEEK_SET: position_ = std::min<uint64_t>(offset(), length); return 0;
      case TAVRIX_FILE_SEEK_CUR:
        position_ = std::min<uint64_t>(position_ + static_cast<int32_t>(at->low), length);
        return 0;
      case TAVRIX_FILE_SEEK_END: position_ = length; return 0;
      case TAVRIX_FILE_GET_POS: put(position_); return 0;
      case TAVRIX_FILE_GET_LENGTH: put(length); return 0;
      case LOCAL_FILE_READY_BYTES: *word = static_cast<int32_t>(arrived() - std::min(position_, arrived())); return 0;
      case LOCAL_FILE_BUFFER_SIZE: *word = static_cast<int32_t>(length); return 0;
      case LOCAL_FILE_BUFFER_FILL: *word = static_cast<int32_t>(arrived() * 100 / std::max<uint64_t>(length, 1)); return 0;
      case LOCAL_FILE_COMPLETE: *word = arrived() == length ? 1 : 0; return 0;
      case LOCAL_FILE_EXHAUSTED: *word = position_ >= arrived() ? 1 : 0; return 0;
      default: return 0;
    }
  }
  static inline Bytes data_;
  static inline size_t position_ = 0;
  static inline std::chrono::steady_clock::time_point opened_;
  static inline std::mutex lock_;
  static inline std::vector<int> codes_;
  int id_ = 0;
};

// A "soundeffect://" player of a WAV file the sound-effect module hands over plays through a
// mixer: the disk output holds its 1 kHz, and the module's event callback hears prepared (1),
// play (3) and the end (5) by its own codes, and nothing of the buffering in between.
TEST_F(MixerDevice, ASoundEffectPlaysThroughAMixerAndItsModuleHearsPreparedPlayAndTheEndOnly) {
  const std::string wav = makeWav("effect.wav", 2);
  ASSERT_FALSE(wav.empty());
  Bytes bytes = fileBytes(wav);
  ASSERT_EQ(bytes.size(), std::filesystem::file_size(wav));
  loadConfig("debug-libvod-level = 7\npcm-select-device = mixer\n");
  SoundEffectModuleDouble module(std::move(bytes));
  ASSERT_TRUE(module.installed());
  // The VOD tick: the manager ticks each player in use every 20 ms.
  std::atomic<bool> ticking{true};
  std::thread tick([&] {
    while (ticking) {
      local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0);
      std::this_thread::sleep_for(20ms);
    }
  });
  SoundEffectSource source = module.source();
  LocalAvInstance *me = local_avplayer_open("soundeffect://effect.wav", &source, nullptr);
  EXPECT_NE(me, nullptr);
  if (me) { EXPECT_EQ(me->block_size, LOCAL_PLAYER_SOUNDEFFECT_MEM); }  // the small block of a sound effect
  const auto heard = [](int code) {
    const std::vector<int> codes = SoundEffectModuleDouble::codes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  if (me) {
    EXPECT_TRUE(waitFor([&] { return heard(1); }, 30s)) << Capture::all();
    EXPECT_EQ(local_avplayer_play(me, 0, 0), 0);
    EXPECT_STREQ(me->device.name, "mixer");
    // The property edges on a sound effect: a subtitle name that begins no format name, the
    // logged-only code and the codes without a row answer as on any player.
    const int32_t subtitle = me->base.avinfo.subt_chnl_sel;
    EXPECT_EQ(local_avplayer_ioctl(me, 53, reinterpret_cast<uintptr_t>("zzz"), 0), 0);
    EXPECT_EQ(me->base.avinfo.subt_chnl_sel, subtitle);
    EXPECT_EQ(local_avplayer_ioctl(me, 0x5000, 3, 0), 0);
    for (int code : {128, 129, 43}) EXPECT_EQ(local_avplayer_ioctl(me, code, 0, 0), -1) << code;
    EXPECT_EQ(local_avplayer_ioctl(me, 0x9004, 0, 0), 0);
    EXPECT_TRUE(waitFor([&] { return heard(5); }, 60s)) << Capture::all();
    // The player stays at the end for a while before it is closed: the end is told once.
    std::this_thread::sleep_for(600ms);
    local_avplayer_close(me);
  }
  ticking = false;
  tick.join();
  // The player waited for the pull (buffering was reported), which the module never hears.
  EXPECT_TRUE(logged("send UVO_VOD_START_BUFF:")) << Capture::all();
  EXPECT_EQ(SoundEffectModuleDouble::codes(), (std::vector<int>{1, 3, 5}));
  const json bursts = checkNow("--window 0.1 --threshold -40");
  ASSERT_FALSE(bursts["onsets"].empty()) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  const json r = runAudioCheck(out_, "--start " + std::to_string(onset + 0.2) + " --end " +
                                         std::to_string(onset + 1.2) + " --window 1");
  ASSERT_FALSE(r["windows"].empty()) << r.dump();
  EXPECT_NEAR(r["windows"][0]["freq"].get<double>(), 1000.0, 5.0) << r.dump();
}

// The sound-effect module's side over the built-in "soundeffect://" access: a pull function
// that hands out the bytes it was given in pieces of at most 5,000, then the end; and, when
// asked for, a PCM decoder sink that takes at most 1,000 bytes per call and keeps them.
struct PullingSoundEffectModule {
  Bytes data;
  size_t at = 0;
  std::mutex lock;
  Bytes decoded;
  std::vector<int> codes;
  static int pull(void *user, void *buffer, int room) {
    auto *me = static_cast<PullingSoundEffectModule *>(user);
    std::lock_guard hold(me->lock);
    if (me->at >= me->data.size()) return -1;
    const size_t n = std::min({me->data.size() - me->at, static_cast<size_t>(room), size_t{5000}});
    std::memcpy(buffer, me->data.data() + me->at, n);
    me->at += n;
    return static_cast<int>(n);
  }
  static int sink(void *user, const void *data, int length) {
    auto *me = static_cast<PullingSoundEffectModule *>(user);
    std::lock_guard hold(me->lock);
    const int n = std::min(length, 1000);
    const auto *p = static_cast<const uint8_t *>(data);
    me->decoded.insert(me->decoded.end(), p, p + n);
    return n;
  }
  SoundEffectSource source(bool withSink) {
    SoundEffectSource s{};
    s.event_cb = [](void *user, int code, int) {
      auto *me = static_cast<PullingSoundEffectModule *>(user);
      std::lock_guard hold(me->lock);
      me->codes.push_back(code);
    };
    s.pullfun = reinterpret_cast<void *>(&pull);
    s.pcm_sink = withSink ? reinterpret_cast<void *>(&sink) : nullptr;
    s.ad_handle = this;
    return s;
  }
  bool heard(int code) {
    std::lock_guard hold(lock);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
};

// ffmpeg's samples of a file (16-bit little-endian), or "" when ffmpeg failed.
std::string ffmpegPcm(const std::string &file) {
  std::string pcm;
  std::FILE *decode = popen(("ffmpeg -hide_banner -loglevel error -i '" + file + "' -f s16le -").c_str(), "r");
  if (!decode) return pcm;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, decode)) > 0;) pcm.append(chunk, n);
  return pclose(decode) == 0 ? pcm : std::string();
}

// Plays "soundeffect://" of the module's bytes through the core until the module hears the end.
void playSoundEffect(PullingSoundEffectModule &module, bool withSink, const char *name = "effect.wav") {
  std::atomic<bool> ticking{true};
  std::thread tick([&] {
    while (ticking) {
      local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0);
      std::this_thread::sleep_for(20ms);
    }
  });
  SoundEffectSource source = module.source(withSink);
  LocalAvInstance *me = local_avplayer_open((std::string("soundeffect://") + name).c_str(), &source, nullptr);
  EXPECT_NE(me, nullptr);
  if (me) {
    EXPECT_TRUE(waitFor([&] { return module.heard(1); }, 30s)) << Capture::all();
    EXPECT_EQ(local_avplayer_play(me, 0, 0), 0);
    EXPECT_STREQ(me->device.name, withSink ? "soundeffect" : "mixer");
    EXPECT_TRUE(waitFor([&] { return module.heard(5); }, 60s)) << Capture::all();
    local_avplayer_close(me);
  }
  ticking = false;
  tick.join();
}

// A WAV the module hands out through its pull function plays through a mixer: the disk output
// holds its 1 kHz. (The access holds 256 KiB and tells the length once the pull has ended, so
// the sound effects here are a second long.)
TEST_F(MixerDevice, APulledSoundEffectPlaysThroughAMixer) {
  const std::string wav = makeWav("effect.wav", 1);
  ASSERT_FALSE(wav.empty());
  loadConfig("debug-libvod-level = 7\npcm-select-device = mixer\n");
  PullingSoundEffectModule module;
  module.data = fileBytes(wav);
  playSoundEffect(module, false);
  const json bursts = checkNow("--window 0.1 --threshold -40");
  ASSERT_FALSE(bursts["onsets"].empty()) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  const json r = runAudioCheck(out_, "--start " + std::to_string(onset + 0.2) + " --end " +
                                         std::to_string(onset + 1.2) + " --window 1");
  ASSERT_FALSE(r["windows"].empty()) << r.dump();
  EXPECT_NEAR(r["windows"][0]["freq"].get<double>(), 1000.0, 5.0) << r.dump();
}

// With the module's decoder sink the PCM goes to the audio-decoder device, which hands every
// byte on exactly once and in order although the sink takes only part of each block; the
// sink's format arrives through the module's control first.
TEST_F(MixerDevice, APulledSoundEffectWithADecoderSinkHandsItThePcmExactly) {
  const std::string wav = makeWav("effect.wav", 1);
  ASSERT_FALSE(wav.empty());
  PullingSoundEffectModule module;
  module.data = fileBytes(wav);
  playSoundEffect(module, true);
  const std::string pcm = ffmpegPcm(wav);
  ASSERT_FALSE(pcm.empty());
  std::lock_guard hold(module.lock);
  EXPECT_EQ(module.decoded.size(), pcm.size());
  EXPECT_TRUE(std::string(module.decoded.begin(), module.decoded.end()) == pcm);
  EXPECT_NE(std::find(module.codes.begin(), module.codes.end(), AD_DEC_FORMAT_CONTROL), module.codes.end());
}

// A sound effect four times the access's 256 KiB: the player is made while the producer is
// still pulled (the WAV's length comes from its header), and the access makes room as the
// player reads, so the sink gets every sample of the six seconds.
TEST_F(MixerDevice, ASoundEffectLongerThanTheAccessBufferPlaysToItsEnd) {
  const std::string wav = makeWav("long.wav", 6);
  ASSERT_FALSE(wav.empty());
  PullingSoundEffectModule module;
  module.data = fileBytes(wav);
  ASSERT_GT(module.data.size(), 1000000u);
  playSoundEffect(module, true, "long.wav");
  const std::string pcm = ffmpegPcm(wav);
  std::lock_guard hold(module.lock);
  EXPECT_EQ(module.at, module.data.size()) << "the producer was pulled to its end";
  ASSERT_EQ(module.decoded.size(), pcm.size());
  EXPECT_TRUE(std::string(module.decoded.begin(), module.decoded.end()) == pcm);
}

TEST_F(MixerDevice, QueriesAndTheOtherControls) {
  MixerDecDev *dev = openCd();
  ASSERT_NE(dev, nullptr);
  int32_t value = 77;
  const auto at = reinterpret_cast<intptr_t>(&value);
  EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, AVM_IOCTL_AUDIO_GET_BUFFER_RATE, at), 0);
  EXPECT_EQ(value, 0) << "an empty decoder buffer";
  EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, AVM_IOCTL_AUDIO_GET_PTS, at), 0);
  EXPECT_EQ(value, -1);
  value = 5;
  EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, AVM_IOCTL_AUDIO_GET_MUTE, at), 0);
  EXPECT_EQ(value, 5) << "left as it is";
  for (int code : {+AVM_IOCTL_AUDIO_DEC_CLEAR, +AVM_IOCTL_AUDIO_SET_MUTE, +LP_HDD_IOCTL_INFORM_PUSH_END})
    EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, code, 0), 0) << code;
  for (int code : {+LP_HDD_IOCTL_REOPEN_AUDIO, +AVM_IOCTL_VIDEO_DEC_PAUSE, 16, 44})
    EXPECT_EQ(hardware_dec_dev_mixer_ioctl(dev, code, at), -1) << code;
  EXPECT_EQ(dev->started, 1) << "none of them stops the mixer";
}

// The wave service's mixer refuses six channels: the open succeeds, and every push tries the
// start again, fails and asks for the block again, counting nothing.
TEST_F(MixerDevice, ATrackTheMixerRefusesMakesEveryPushAskAgain) {
  LocalAvInfo info = pcm(48000, 6, 16);
  MixerDecDev *dev = open(info);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->started, 0);
  long frame = 0;
  const Bytes block = sine(48000, 6, 16, 1000.0, 100, frame);
  for (int i = 0; i < 3; ++i) {
    Capture::clear();
    EXPECT_EQ(push(dev, block), -1);
    EXPECT_TRUE(logged("_mixer_mcmixer_push will push data len =57600"));
  }
  EXPECT_EQ(dev->pushed, 0u);
  EXPECT_EQ(dev->data_time, 0u);
  EXPECT_EQ(dev->prefilled, 0);
}

// The last porting mixer is the wave service's own: three devices play at once here.
TEST_F(MixerDevice, ThreeDevicesOpenAndTheFourthWaitsUntilOneCloses) {
  MixerDecDev *a = openCd(1), *b = openCd(2), *c = openCd(3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(openCd(4), nullptr);
  MixerDevMgr *manager = mixer_dev_mgr_new();  // the one that exists
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->mixers[1], b->mixer);
  EXPECT_EQ(manager->mixers[3], nullptr);
  close(b);
  EXPECT_EQ(manager->mixers[1], nullptr);
  MixerDecDev *d = openCd(5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(manager->mixers[1], d->mixer) << "the freed mixer";
  long frame = 0;
  EXPECT_EQ(push(d, sine(44100, 2, 16, 1000.0, 100, frame)), 0);
}

// Players on several threads open and close mixer devices at once: no two open devices ever
// hold the same mixer or the same instance, and never more than the three mixers exist.
TEST_F(MixerDevice, ThreadsOpeningAndClosingAtOnceNeverShareAMixer) {
  std::mutex lock;
  std::set<McWaveMixer> mixers;
  std::set<MixerDecDev *> devices;
  std::atomic<int> opened{0}, clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      LocalAvInfo info = pcm(44100, 2, 16);
      for (int i = 0; i < 40; ++i) {
        DecDevShareInfo share{&info, nullptr, nullptr, t};
        auto *dev = static_cast<MixerDecDev *>(hardware_dec_dev_mixer_open(&share));
        if (!dev) continue;
        ++opened;
        {
          std::lock_guard hold(lock);
          if (!mixers.insert(dev->mixer).second || !devices.insert(dev).second || mixers.size() > 3) ++clashes;
        }
        std::this_thread::yield();
        {
          std::lock_guard hold(lock);
          mixers.erase(dev->mixer);
          devices.erase(dev);
        }
        hardware_dec_dev_mixer_close(dev);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(clashes.load(), 0);
  // Everything was given back: three devices open again.
  MixerDecDev *a = openCd(1), *b = openCd(2), *c = openCd(3);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(openCd(4), nullptr);
}

// A 24-bit FLAC file of 1 kHz plays through the core to a mixer as 16-bit samples (their top
// 16 bits): the disk output holds the tone at the level of the file's own 16-bit decode; the
// position follows play and a seek, and fast forward is refused for audio.
TEST_F(MixerDevice, ATwentyFourBitFlacFilePlaysItsToneThroughAMixerAndSeeks) {
  std::filesystem::create_directories(dir_ / "media");
  const std::string wav = (dir_ / "media" / "tone24.wav").string(), flac = (dir_ / "media" / "tone24.flac").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 "
                         "-ac 2 -t 12 -c:a pcm_s24le '" + wav + "'").c_str()), 0);
  ASSERT_EQ(std::system((std::string(BMEDIA_FLAC) + " -s -f -5 -o '" + flac + "' '" + wav + "'").c_str()), 0);
  const std::string reference = (dir_ / "reference.raw").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + flac + "' -af aformat=s16 -f s16le '" +
                         reference + "'").c_str()), 0);
  const auto [refFreq, refLevel] = medianTone(runAudioCheck(reference, "--start 1 --end 3 --window 0.5"));
  ASSERT_NEAR(refFreq, 1000.0, 5.0);

  loadConfig("debug-libvod-level = 7\npcm-select-device = mixer\n");
  LocalAvInstance *me = local_avplayer_open("file:///media/tone24.flac", nullptr, nullptr);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_FLAC);
  EXPECT_EQ(me->base.avinfo.audio[0].bits_per_sample, 16);
  EXPECT_EQ(me->base.avinfo.duration, 12000u);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_STREQ(me->device.name, "mixer");
  auto position = [&] {
    uint32_t at = 0;
    local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&at), 0);
    return at;
  };
  ASSERT_TRUE(waitFor([&] { return position() >= 3000; }, 60s)) << position();
  EXPECT_LT(position(), 6000u);
  ASSERT_EQ(local_avplayer_seek(me, "8", 0), 0);
  ASSERT_TRUE(waitFor([&] { return position() >= 8000; }, 30s)) << position();
  EXPECT_LT(position(), 10000u);
  EXPECT_EQ(local_avplayer_forward(me, 4), -1);
  ASSERT_TRUE(waitFor([&] { return position() >= 9500; }, 30s)) << position();
  local_avplayer_close(me);
  const json bursts = check("--window 0.05 --threshold -40");
  ASSERT_FALSE(bursts["onsets"].empty()) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  const auto [freq, level] = medianTone(runAudioCheck(
      out_, "--start " + std::to_string(onset + 0.5) + " --end " + std::to_string(onset + 2.5) + " --window 0.5"));
  EXPECT_NEAR(freq, 1000.0, 5.0);
  EXPECT_NEAR(level, refLevel, 0.5);
}

// An APE file of 1 kHz (written by our writer, held against ffmpeg) plays through the core to a
// mixer at the level of its source; the position follows play and a seek, and fast forward is
// refused for audio.
TEST_F(MixerDevice, AnApeFilePlaysItsToneThroughAMixerAndSeeks) {
  std::filesystem::create_directories(dir_ / "media");
  const std::string raw = (dir_ / "media" / "tone.raw").string(), ape = (dir_ / "media" / "tone.ape").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 "
                         "-ac 2 -t 12 -f s16le '" + raw + "'").c_str()), 0);
  ASSERT_EQ(std::system((std::string(HTTP_ACCESS_PYTHON) + " " + BMEDIA_APE_WRITER + " '" + raw + "' '" + ape +
                         "' --channels 2 --rate 44100 --level 1000 --frame-blocks 44100").c_str()), 0);
  const std::string decoded = (dir_ / "decoded.raw").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + ape + "' -f s16le '" + decoded + "'").c_str()), 0);
  ASSERT_EQ(std::system(("cmp -s '" + raw + "' '" + decoded + "'").c_str()), 0) << "ffmpeg does not give the source back";
  const auto [refFreq, refLevel] = medianTone(runAudioCheck(raw, "--start 1 --end 3 --window 0.5"));
  ASSERT_NEAR(refFreq, 1000.0, 5.0);

  loadConfig("debug-libvod-level = 7\npcm-select-device = mixer\n");
  LocalAvInstance *me = local_avplayer_open("file:///media/tone.ape", nullptr, nullptr);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_APE);
  EXPECT_EQ(me->base.avinfo.duration, 12000u);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_STREQ(me->device.name, "mixer");
  auto position = [&] {
    uint32_t at = 0;
    local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&at), 0);
    return at;
  };
  ASSERT_TRUE(waitFor([&] { return position() >= 3000; }, 60s)) << position();
  EXPECT_LT(position(), 6000u);
  ASSERT_EQ(local_avplayer_seek(me, "8", 0), 0);
  ASSERT_TRUE(waitFor([&] { return position() >= 8000; }, 30s)) << position();
  EXPECT_LT(position(), 10000u);
  EXPECT_EQ(local_avplayer_forward(me, 4), -1);
  ASSERT_TRUE(waitFor([&] { return position() >= 9500; }, 30s)) << position();
  local_avplayer_close(me);
  const json bursts = check("--window 0.05 --threshold -40");
  ASSERT_FALSE(bursts["onsets"].empty()) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  const auto [freq, level] = medianTone(runAudioCheck(
      out_, "--start " + std::to_string(onset + 0.5) + " --end " + std::to_string(onset + 2.5) + " --window 0.5"));
  EXPECT_NEAR(freq, 1000.0, 5.0);
  EXPECT_NEAR(level, refLevel, 0.5);
}

}  // namespace

// The decoding player end to end: ffmpeg-made files decoded into the real wave service (the
// simulator's porting mixer on SDL's "disk" driver at real time), the PCM written into the
// ring compared with madplay's decode, and the heard output checked with tools/audio_check.py.
#include "audio_check_run.h"
#include "datastream.h"
#include "mc_event.h"
#include "mc_wave.h"
#include "mp3_fixtures.h"
#include "mp3_player.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace mp3test;
using namespace std::chrono_literals;

namespace {

constexpr int kCall = 0x7001;

class LoopThread {
 public:
  LoopThread() {
    std::mutex m;
    std::condition_variable cv;
    thread_ = std::thread([&] {
      const int id = McEventLoop_attachThread();
      McEventHandler h{0, [](uintptr_t, int code, uintptr_t p1, uintptr_t) {
                         if (code == kCall) (*reinterpret_cast<std::function<void()> *>(p1))();
                         return 0;
                       }};
      const int handler = McEventLoop_addHandler(&h, __FILE__, __LINE__);
      {
        std::lock_guard<std::mutex> g(m);
        loopId_ = id;
        handlerId_ = handler;
        cv.notify_all();
      }
      McEventLoop_run();
      McEventLoop_detachThread();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return loopId_ != 0; });
  }
  ~LoopThread() {
    McEventLoop_postQuit(loopId_, 0);
    thread_.join();
  }
  void call(std::function<void()> fn) {
    int result = 0;
    ASSERT_NE(McEvent_send(loopId_, handlerId_, kCall, reinterpret_cast<uintptr_t>(&fn), 0, &result), 0);
  }

 private:
  std::thread thread_;
  int loopId_ = 0;
  int handlerId_ = 0;
};

// The page events the player posts.
std::mutex g_eventsLock;
std::vector<std::pair<int, intptr_t>> g_events;
void recordEvent(int code, intptr_t p1, intptr_t) {
  std::lock_guard<std::mutex> g(g_eventsLock);
  g_events.emplace_back(code, p1);
}
std::vector<intptr_t> firstFrameEvents() {
  std::lock_guard<std::mutex> g(g_eventsLock);
  std::vector<intptr_t> out;
  for (auto &e : g_events)
    if (e.first == MP3_EVENT_FIRST_FRAME) out.push_back(e.second);
  return out;
}

// The PCM written into the ring, by its position since the output was opened; a reopened
// output starts a new part.
struct RingCapture {
  std::vector<Bytes> parts;
  int writes = 0;
  static void tap(uint64_t position, const void *data, uint32_t length, void *user) {
    auto *self = static_cast<RingCapture *>(user);
    self->writes++;
    if (self->parts.empty() || (position == 0 && !self->parts.back().empty())) self->parts.emplace_back();
    Bytes &b = self->parts.back();
    if (b.size() < position + length) b.resize(position + length);
    std::memcpy(b.data() + position, data, length);
  }
};

std::vector<int16_t> samples(const Bytes &b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Sample counts equal and every sample within `tolerance` LSB; `skip` leading samples of
// `ours` (a Xing/Info frame decodes as silence) are left out.
void expectLikeMadplay(const Bytes &ours, const Bytes &reference, size_t skip = 0, int tolerance = 2) {
  const std::vector<int16_t> a = samples(ours), b = samples(reference);
  ASSERT_EQ(a.size(), b.size() + skip);
  size_t worst = 0;
  int worstDiff = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const int d = std::abs(static_cast<int>(a[i + skip]) - b[i]);
    if (d > worstDiff) {
      worstDiff = d;
      worst = i;
    }
  }
  EXPECT_LE(worstDiff, tolerance) << "at sample " << worst;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = dir_.file("out.raw");
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    loop_ = std::make_unique<LoopThread>();
    ASSERT_EQ(McWave_initialize(), 0);
    {
      std::lock_guard<std::mutex> g(g_eventsLock);
      g_events.clear();
    }
    mp3player_setEventPoster(recordEvent);
    mad_audio_setRingTap(RingCapture::tap, &capture_);
  }
  void TearDown() override {
    if (player_) loop_->call([&] { mp3player_close(player_); });
    mad_audio_setRingTap(nullptr, nullptr);
    mp3player_setEventPoster(nullptr);
    McWave_finalize();
    loop_.reset();
    event_manager_finalize();
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    if (stream_) DataStream_delete(stream_);
  }

  // Opens a player on a memory stream holding `bytes`, and plays it.
  void open(const Bytes &bytes, bool complete = true) {
    stream_ = DataStream_new(0);
    ASSERT_EQ(DataStream_write(stream_, bytes.data(), static_cast<long>(bytes.size())), static_cast<long>(bytes.size()));
    loop_->call([&] {
      player_ = mp3player_open(stream_);
      if (player_) mp3player_setSourceComplete(player_, complete ? 1 : 0);
      if (player_) mp3player_play(player_);
    });
    ASSERT_NE(player_, nullptr);
  }

  // Steps on the loop thread (as the module's timer does) until a step returns non-zero or
  // `done` holds; waits a little while the ring is full. The last step's result.
  int run(std::function<bool()> done = nullptr) {
    const auto limit = std::chrono::steady_clock::now() + 180s;
    int result = 0;
    bool stop = false;
    while (!stop && std::chrono::steady_clock::now() < limit) {
      bool busy = false;
      loop_->call([&] {
        for (int i = 0; i < 4 && result == 0; ++i) {
          if (done && done()) {
            stop = true;
            return;
          }
          if (mad_audio_isBusy()) {
            busy = true;
            return;
          }
          result = mp3player_step(player_);
        }
      });
      if (result != 0) break;
      if (busy) std::this_thread::sleep_for(5ms);  // the ring drains at the playing pace
    }
    return result;
  }

  TempDir dir_;
  std::string out_;
  std::unique_ptr<LoopThread> loop_;
  RingCapture capture_;
  DataStream *stream_ = nullptr;
  TEmbMp3Player *player_ = nullptr;
};

TEST_F(PlayerTest, DecodesLikeMadplayAndPostsTheFirstFrameOnce) {
  struct Row {
    const char *name;
    int rate, channels;
    const char *options;
    // The Xing/Info frame, decoded as silence here and skipped by madplay; the dither's
    // generator then runs 1152 samples ahead of madplay's, so two independent triangular
    // dithers with their noise shaping differ by a few LSB more.
    size_t skipSamples;
    int junk;            // bytes of junk before the first frame
    double cutAt;        // keep this share of the file (a truncated download), 0: all
  } rows[] = {
      {"cbr", 44100, 2, "-b:a 128k -write_xing 0", 0, 0, 0},
      {"cbr-info", 44100, 2, "-b:a 128k", 1152 * 2, 0, 0},
      {"vbr", 44100, 2, "-q:a 4", 1152 * 2, 0, 0},
      {"mono", 44100, 1, "-b:a 64k -write_xing 0", 0, 0, 0},
      {"mpeg2", 22050, 2, "-b:a 64k -write_xing 0", 0, 0, 0},
      {"48k", 48000, 2, "-b:a 160k -write_xing 0", 0, 0, 0},
      {"junk", 44100, 2, "-b:a 128k -write_xing 0", 0, 3000, 0},
      {"id3v2", 44100, 2, "-b:a 128k -write_xing 0 -id3v2_version 3 -metadata comment=$(printf 'c%.0s' $(seq 45000))", 0,
       0, 0},
      {"truncated", 44100, 2, "-b:a 128k -write_xing 0", 0, 0, 0.61},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.file(std::string(row.name) + ".mp3");
    ASSERT_TRUE(makeMp3(path, 3.5, row.rate, row.channels, row.options));
    Bytes file = readBytes(path);
    if (row.cutAt > 0) {
      file.resize(static_cast<size_t>(file.size() * row.cutAt) | 1);
      writeBytes(path, file);
    }
    if (row.junk) {
      Bytes junk(static_cast<size_t>(row.junk));
      uint32_t r = 7;
      for (auto &b : junk) b = static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 24);
      file.insert(file.begin(), junk.begin(), junk.end());
    }
    const Bytes reference = madplayRaw(path, dir_.file("ref.raw"));
    capture_.parts.clear();
    {
      std::lock_guard<std::mutex> g(g_eventsLock);
      g_events.clear();
    }
    open(file);
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(capture_.parts.size(), 1u);
    expectLikeMadplay(capture_.parts[0], reference, row.skipSamples, row.skipSamples ? 6 : 2);

    const std::vector<intptr_t> first = firstFrameEvents();
    ASSERT_EQ(first.size(), 1u);
    if (!row.cutAt && !row.junk) {
      EXPECT_NEAR(static_cast<double>(first[0]), mutagenLength(path), 1.0);
    }
    int duration = -1, played = -1;
    loop_->call([&] {
      mp3player_getProperty(player_, 4, &duration);
      mp3player_getProperty(player_, 1, &played);
    });
    EXPECT_EQ(duration, first[0]);
    const int bytesPerSecond = row.rate * row.channels * 2;
    EXPECT_EQ(played, static_cast<int>(capture_.parts[0].size() * 1000ull / static_cast<uint64_t>(bytesPerSecond)));
    loop_->call([&] { mp3player_close(player_); });
    player_ = nullptr;
    DataStream_delete(stream_);
    stream_ = nullptr;
  }
}

TEST_F(PlayerTest, ALostSecondLockRewritesTheLastFrameBeforeTheRingsEnd) {
  const std::string path = dir_.file("long.mp3");
  ASSERT_TRUE(makeMp3(path, 5.0, 44100, 2, "-b:a 128k -write_xing 0"));
  open(readBytes(path));
  // Step until the next frame's write would pass the ring's end, with a segment played so
  // that there is room for it (the play position is then past the ring's start).
  const uint32_t frameBytes = 1152 * 4;
  ASSERT_EQ(run([&] {
              const Mp3AudioState *s = mad_audio_state();
              return s->ringSize && s->played_sec >= 1 && s->pushed_size % s->ringSize + frameBytes > s->ringSize;
            }),
            0);
  const Mp3AudioState *s = mad_audio_state();
  const uint32_t ring = s->ringSize;
  // Hold the ring's start so the second part of the split write cannot be locked.
  void *held = nullptr;
  loop_->call([&] { held = McWaveTrack_tryLock(static_cast<McWaveTrack>(s->track), 0, 4); });
  ASSERT_NE(held, nullptr);
  uint64_t before = 0;
  int result = 0;
  loop_->call([&] {
    before = s->pushed_size;
    const int writes = capture_.writes;
    for (int i = 0; i < 50 && result == 0 && capture_.writes == writes; ++i) result = mp3player_step(player_);
  });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(before % ring + frameBytes > ring, true);
  EXPECT_EQ(s->pushed_size % ring, ring - s->bytesPerFrame) << "the end of the ring was written, minus one frame";
  EXPECT_EQ(s->endMark, ring - s->bytesPerFrame) << "the stop trigger sits one frame before the ring's end";
  loop_->call([&] { McWaveTrack_unlock(static_cast<McWaveTrack>(s->track)); });
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(capture_.parts.size(), 1u);
  expectLikeMadplay(capture_.parts[0], madplayRaw(path, dir_.file("ref.raw")));
}

TEST_F(PlayerTest, StopThenPlayRestartsFromTheFirstByte) {
  const std::string path = dir_.file("song.mp3");
  ASSERT_TRUE(makeMp3(path, 2.0, 44100, 2, "-b:a 128k -write_xing 0"));
  open(readBytes(path));
  ASSERT_EQ(run([&] { return mad_audio_state()->pushed_size > 100000; }), 0);
  uint64_t restartAt = 0;
  loop_->call([&] {
    EXPECT_EQ(mp3player_stop(player_), 0);
    EXPECT_EQ(mp3player_step(player_), 0) << "a stopped player decodes nothing";
    EXPECT_EQ(mp3player_play(player_), 0);
    restartAt = mad_audio_state()->pushed_size;
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(firstFrameEvents().size(), 2u);
  ASSERT_EQ(capture_.parts.size(), 1u);
  const Bytes second(capture_.parts[0].begin() + static_cast<long>(restartAt), capture_.parts[0].end());
  expectLikeMadplay(second, madplayRaw(path, dir_.file("ref.raw")));
}

TEST_F(PlayerTest, AGrowingSourceWaitsAndEndsOnceComplete) {
  const std::string path = dir_.file("download.mp3");
  ASSERT_TRUE(makeMp3(path, 2.0, 44100, 2, "-b:a 128k -write_xing 0"));
  const Bytes file = readBytes(path);
  const size_t part = file.size() * 2 / 5;
  open(Bytes(file.begin(), file.begin() + static_cast<long>(part)), false);
  // Step well past the received bytes: no end is reported, the PCM stops growing.
  size_t lastSize = 0;
  int still = 0;
  EXPECT_EQ(run([&] {
              const size_t now = capture_.parts.empty() ? 0 : capture_.parts[0].size();
              still = now == lastSize && now > 0 ? still + 1 : 0;
              lastSize = now;
              return still > 200;
            }),
            0);
  loop_->call([&] {
    DataStream_write(stream_, file.data() + part, static_cast<long>(file.size() - part));
    mp3player_setSourceComplete(player_, 1);
  });
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(capture_.parts.size(), 1u);
  expectLikeMadplay(capture_.parts[0], madplayRaw(path, dir_.file("ref.raw")));
  EXPECT_EQ(firstFrameEvents().size(), 1u);
}

TEST_F(PlayerTest, ARateAndChannelChangeReopensTheOutput) {
  const std::string a = dir_.file("a.mp3"), b = dir_.file("b.mp3");
  ASSERT_TRUE(makeMp3(a, 1.0, 44100, 2, "-b:a 128k -write_xing 0"));
  ASSERT_TRUE(makeMp3(b, 1.0, 22050, 1, "-b:a 32k -write_xing 0", 880));
  Bytes both = readBytes(a);
  const Bytes second = readBytes(b);
  both.insert(both.end(), second.begin(), second.end());
  open(both);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(capture_.parts.size(), 2u);
  EXPECT_EQ(mad_audio_state()->rate, 22050u);
  EXPECT_EQ(mad_audio_state()->channels, 1);
  EXPECT_EQ(firstFrameEvents().size(), 1u);
  const Bytes ref = madplayRaw(b, dir_.file("ref.raw"));
  EXPECT_NEAR(static_cast<double>(capture_.parts[1].size()), static_cast<double>(ref.size()), 576 * 2 * 2);
}

// A dual-channel file (two independent mono channels, made by lame) is played as one
// channel: the first. madplay's first-channel decode is the reference.
TEST_F(PlayerTest, DualChannelPlaysItsFirstChannel) {
  const std::string wav = dir_.file("two.wav"), path = dir_.file("dual.mp3");
  ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth 2 sine 440 sine 1000").c_str()), 0);
  ASSERT_EQ(std::system(("lame --quiet -t -m d -b 128 " + wav + " " + path).c_str()), 0);
  ASSERT_EQ(runOutput("/usr/bin/python3 -c 'import sys, mutagen.mp3 as m; print(m.MP3(sys.argv[1]).info.mode)' " + path),
            "2\n") << "not a dual-channel file";
  const Bytes reference = [&] {
    const std::string cmd = "madplay -Q -1 -o raw:" + dir_.file("ref.raw") + " " + path + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readBytes(dir_.file("ref.raw"));
  }();
  open(readBytes(path));
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(capture_.parts.size(), 1u);
  EXPECT_EQ(mad_audio_state()->channels, 1);
  expectLikeMadplay(capture_.parts[0], reference);
}

TEST_F(PlayerTest, AShortSoundIsHeard) {
  const std::string path = dir_.file("key.mp3");
  ASSERT_TRUE(makeMp3(path, 0.15, 44100, 1, "-b:a 64k -write_xing 0", 1000));
  open(readBytes(path));
  EXPECT_EQ(run(), 1);
  ASSERT_FALSE(capture_.parts.empty());
  // The tone reaches the device although it is far less than half the ring.
  nlohmann::json report;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < limit) {
    // A gap of a loaded machine's late mixing is not taken for a second sound.
    report = runAudioCheck(out_, "--window 0.1 --threshold -40 --gap 0.3");
    // Done once silence has followed the sound for a while.
    if (report["onsets"].size() == 1 && report["offsets"].size() == 1 &&
        report["duration"].get<double>() - report["offsets"][0].get<double>() > 0.3)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(report["onsets"].size(), 1u) << report.dump();
  const double onset = report["onsets"][0].get<double>();
  ASSERT_EQ(report["offsets"].size(), 1u) << report.dump();
  EXPECT_GE(report["offsets"][0].get<double>() - onset, 0.12) << report.dump();
  const nlohmann::json r =
      runAudioCheck(out_, "--start " + std::to_string(onset + 0.01) + " --end " + std::to_string(onset + 0.06) + " --window 0.05");
  ASSERT_FALSE(r["windows"].empty()) << r.dump();
  EXPECT_NEAR(r["windows"][0]["freq"].get<double>(), 1000.0, 20.0) << r.dump();
}

TEST_F(PlayerTest, NullArgumentsAndEmptySources) {
  DataStream *empty = DataStream_new(0);
  int out = 7;
  loop_->call([&] {
    EXPECT_EQ(mp3player_open(nullptr), nullptr);
    EXPECT_EQ(mp3player_open(empty), nullptr);
    EXPECT_EQ(mp3player_play(nullptr), -1);
    EXPECT_EQ(mp3player_step(nullptr), 0);
    EXPECT_EQ(mp3player_stop(nullptr), -1);
    EXPECT_EQ(mp3player_close(nullptr), -1);
    EXPECT_EQ(mp3player_getProperty(nullptr, 1, &out), -1);
    EXPECT_EQ(mp3player_setSourceComplete(nullptr, 1), -1);
  });
  EXPECT_EQ(out, 7);
  DataStream_delete(empty);
  // Bytes that hold no frame end without sound or a first-frame event.
  open(Bytes(5000, 0x33));
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(capture_.parts.empty());
  EXPECT_TRUE(firstFrameEvents().empty());
  loop_->call([&] { EXPECT_EQ(mp3player_getProperty(player_, 1, nullptr), -1); });
}

}  // namespace

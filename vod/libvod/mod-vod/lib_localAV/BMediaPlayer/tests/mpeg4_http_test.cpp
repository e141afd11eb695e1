// The MP4 player over "http://" slots against the loopback test server: network mode finds
// the same tracks and tables and delivers the same blocks as a local read of the file, copies
// the tables it will look up and frees them on destroy, and gives up on a source whose moov
// never arrives.
#include "http_access_env.h"
#include "mpeg4_test_env.h"
#include "sdk_test_clock.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace mpeg2tstest;
using Clock = std::chrono::steady_clock;

class Mpeg4Http : public slottest::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    fs::create_directories(dir_ / "srv");
    fs::create_directories(dir_ / "media");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    sdk_testClock_reset();
    slottest::closeAllSlots();
    SlotTest::TearDown();
    server_.stop();
  }
  static void *slot(int h) { return reinterpret_cast<void *>(static_cast<intptr_t>(h)); }
  // ffmpeg writes the file into the server's folder and the file root.
  void make(const std::string &name, const std::string &flags) {
    int status = 0;
    const fs::path out = dir_ / "srv" / name;
    runCommand(std::string(BMEDIA_FFMPEG) +
                   " -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
                   "sine=sample_rate=48000:duration=3 -ac 2 -c:v libx264 -threads 1 -preset ultrafast -c:a aac " + flags +
                   " -f mp4 " + shellQuote(out.string()) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    fs::copy_file(out, dir_ / "media" / name, fs::copy_options::overwrite_existing);
  }
  void *create(int h) { return local_mpeg4_player_create(slot(h), work_.data(), kWorkSize, 0); }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWorkSize);
  httptest::Server server_;
};

TEST_F(Mpeg4Http, NetworkModeFindsWhatALocalReadFinds) {
  // moov first, moov last, and moov last with 8-byte chunk offsets (co64).
  for (const char *flags : {"-movflags +faststart", "", "co64"}) {
    SCOPED_TRACE(flags);
    const bool co64 = std::string(flags) == "co64";
    make("av.mp4", co64 ? "" : flags);
    if (co64) {
      const std::string bytes = slurp(dir_ / "media" / "av.mp4");
      std::vector<mpeg4test::Box> top = mpeg4test::parse(bytes, 0, bytes.size());
      mpeg4test::toCo64(top);
      spill(dir_ / "media" / "av.mp4", mpeg4test::write(top));
      spill(dir_ / "srv" / "av.mp4", mpeg4test::write(top));
    }
    const int local = local_player_file_open("file:///media/av.mp4", "rb");
    void *l = create(local);
    ASSERT_NE(l, nullptr);
    LocalAvInfo localInfo{};
    local_mpeg4_player_getinfo(l, &localInfo);
    const LocalMpeg4View lv = local_mpeg4_player_view(l);
    local_mpeg4_player_setspeed(l, 1);
    const std::vector<mpeg4test::Got> expected = mpeg4test::playAll(l);
    local_player_file_close(local);

    libsdktest::LogCapture::clear();
    const int h = local_player_file_open(server_.url("/file/av.mp4?pace=1&piece=4096").c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    ASSERT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
    // Network sources are probed once their response has come, as the local player does.
    ASSERT_TRUE(lengthArrives(h));
    EXPECT_EQ(local_mpeg4_player_probe(slot(h), nullptr, 0), 0);
    void *n = create(h);
    ASSERT_NE(n, nullptr) << libsdktest::LogCapture::all().substr(0, 3000);
    LocalAvInfo netInfo{};
    local_mpeg4_player_getinfo(n, &netInfo);
    EXPECT_EQ(std::memcmp(&netInfo, &localInfo, sizeof netInfo), 0);
    const LocalMpeg4View nv = local_mpeg4_player_view(n);
    EXPECT_EQ(nv.network, 1);
    EXPECT_EQ(nv.audio.sample_count, lv.audio.sample_count);
    EXPECT_EQ(nv.video.sample_count, lv.video.sample_count);
    EXPECT_EQ(nv.audio.chunk_count, lv.audio.chunk_count);
    EXPECT_EQ(nv.key_frames, lv.key_frames);
    EXPECT_EQ(nv.start_position, lv.start_position);
    EXPECT_EQ(nv.next_read_size, lv.next_read_size);
    EXPECT_TRUE(logged("Cache Stco Buffer OK"));
    if (*flags && !co64) {
      EXPECT_TRUE(logged("network mode info enough no need mdat"));
    }
    EXPECT_EQ(nv.co64, co64 ? 1 : 0);
    // Read in file order, each track gets the blocks a local read gives it.
    local_mpeg4_player_setspeed(n, 1);
    const std::vector<mpeg4test::Got> got = mpeg4test::playAll(n, 200000, true);
    for (int kind : {0, 1}) {
      SCOPED_TRACE(kind);
      const std::vector<mpeg4test::Got> a = mpeg4test::ofKind(expected, kind), b = mpeg4test::ofKind(got, kind);
      ASSERT_EQ(a.size(), b.size());
      ASSERT_GT(a.size(), 50u);
      for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].time, b[i].time) << i;
        EXPECT_TRUE(a[i].bytes == b[i].bytes) << i;
      }
    }
    local_mpeg4_player_destroy(n);
    EXPECT_TRUE(logged("Network Mode Download Cache ,Ram destroy"));
    local_player_file_close(h);
  }
}

// The file position and size of each packet of a stream ("v:0", "a:0"), as ffprobe lists them.
std::vector<std::pair<uint64_t, uint32_t>> packetSpans(const fs::path &file, const std::string &stream) {
  int status = 0;
  const std::string out = runCommand(shellQuote(ffprobePath()) + " -v error -select_streams " + stream +
                                         " -show_entries packet=pos,size -of csv=p=0 " + shellQuote(file.string()),
                                     &status);
  std::vector<std::pair<uint64_t, uint32_t>> spans;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // ffprobe prints size first, then pos.
    spans.emplace_back(std::stoull(line.substr(comma + 1)), static_cast<uint32_t>(std::stoul(line.substr(0, comma))));
  }
  return spans;
}

// A download whose audio lies wholly before its video (separated ranges) is read in decoding
// time order, as a local file is, and gives the same blocks in the same order.
TEST_F(Mpeg4Http, SeparatedTracksOfADownloadComeInTimeOrder) {
  make("av.mp4", "");
  const fs::path original = dir_ / "media" / "av.mp4";
  const std::string bytes = slurp(original);
  std::vector<mpeg4test::Box> top = mpeg4test::parse(bytes, 0, bytes.size());
  // The new mdat holds every audio sample, then every video sample, each its own chunk.
  const std::string ftyp = mpeg4test::write(*mpeg4test::find(top, "ftyp"));
  std::string mdat;
  for (const auto &[handler, stream] : {std::pair<std::string, std::string>{"soun", "a:0"}, {"vide", "v:0"}}) {
    const auto spans = packetSpans(original, stream);
    ASSERT_GT(spans.size(), 50u);
    mpeg4test::Box *stbl = mpeg4test::at(*mpeg4test::trakOf(top, handler), "mdia/minf/stbl");
    std::string stco = mpeg4test::be(0, 4) + mpeg4test::be(spans.size(), 4);
    for (const auto &[pos, size] : spans) {
      stco += mpeg4test::be(ftyp.size() + 8 + mdat.size(), 4);
      mdat += bytes.substr(pos, size);
    }
    mpeg4test::find(stbl->kids, "stco")->payload = stco;
    mpeg4test::find(stbl->kids, "stsc")->payload = mpeg4test::be(0, 4) + mpeg4test::be(1, 4) + mpeg4test::be(1, 4) +
                                                   mpeg4test::be(1, 4) + mpeg4test::be(1, 4);
  }
  const std::string separated =
      ftyp + mpeg4test::be(mdat.size() + 8, 4) + "mdat" + mdat + mpeg4test::write(*mpeg4test::find(top, "moov"));
  spill(dir_ / "srv" / "sep.mp4", separated);
  spill(dir_ / "media" / "sep.mp4", separated);

  const int local = local_player_file_open("file:///media/sep.mp4", "rb");
  void *l = create(local);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(local_mpeg4_player_view(l).separated, 1);
  local_mpeg4_player_setspeed(l, 1);
  const std::vector<mpeg4test::Got> expected = mpeg4test::playAll(l);
  local_player_file_close(local);
  ASSERT_GT(expected.size(), 100u);
  // The same samples as the interleaved original.
  const int o = local_player_file_open("file:///media/av.mp4", "rb");
  void *orig = create(o);
  ASSERT_NE(orig, nullptr);
  local_mpeg4_player_setspeed(orig, 1);
  const std::vector<mpeg4test::Got> interleaved = mpeg4test::playAll(orig);
  local_player_file_close(o);
  for (int kind : {0, 1}) {
    const std::vector<mpeg4test::Got> a = mpeg4test::ofKind(interleaved, kind), b = mpeg4test::ofKind(expected, kind);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].bytes == b[i].bytes && a[i].time == b[i].time) << kind << " " << i;
  }

  const int h = local_player_file_open(server_.url("/file/sep.mp4").c_str(), "rb");
  ASSERT_TRUE(lengthArrives(h));
  void *n = create(h);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(local_mpeg4_player_view(n).separated, 1);
  EXPECT_TRUE(logged("Audio/Video Data Seperated"));
  local_mpeg4_player_setspeed(n, 1);
  const std::vector<mpeg4test::Got> got = mpeg4test::playAll(n, 400000, true);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, expected[i].kind) << i;
    EXPECT_EQ(got[i].time, expected[i].time) << i;
    EXPECT_TRUE(got[i].bytes == expected[i].bytes) << i;
  }
  local_mpeg4_player_destroy(n);
  local_player_file_close(h);
}

TEST_F(Mpeg4Http, MoovThatNeverArrivesFailsAfterTheWaitLimit) {
  make("stuck.mp4", "-movflags +faststart");
  // The server sends the ftyp and the start of moov, then holds the connection.
  const int h = local_player_file_open(server_.url("/file/stuck.mp4?stall=200").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  // The wait limit is on the SDK clock, held here and moved by the test: 1 s short of the
  // limit create still waits, at the limit it gives up.
  sdk_testClock_hold(1);
  std::atomic<bool> done{false};
  void *made = reinterpret_cast<void *>(1);
  std::thread creating([&] {
    made = create(h);
    done = true;
  });
  struct Join {
    std::thread &thread;
    ~Join() {
      sdk_testClock_advance(LOCAL_MPEG4_NET_WAIT_MS);
      thread.join();
    }
  } join{creating};
  const auto waitFor = [](const std::function<bool()> &ready) {
    for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (ready()) return true;
    return ready();
  };
  ASSERT_TRUE(waitFor([] { return logged("network mode wait for"); })) << libsdktest::LogCapture::all().substr(0, 3000);
  sdk_testClock_advance(LOCAL_MPEG4_NET_WAIT_MS - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "create gave up before the wait limit";
  EXPECT_FALSE(logged("network data did not come within"));
  sdk_testClock_advance(1000);
  // The clock runs again for the download's close.
  sdk_testClock_hold(0);
  ASSERT_TRUE(waitFor([&] { return done.load(); })) << "create waits on past the limit";
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(logged("network data did not come within")) << libsdktest::LogCapture::all().substr(0, 3000);
  EXPECT_TRUE(logged("player create failed"));
  local_player_file_close(h);
}

}  // namespace

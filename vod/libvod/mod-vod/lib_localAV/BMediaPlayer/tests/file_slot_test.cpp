// The media file slots over real files of the file root: how URLs pick their access and
// name, the recorded length and the end of a local file, the controls held back from local
// files, bad handles, slot exhaustion, and a large file read in random chunks.
#include "bmedia.h"
#include "local_player_accesses.h"
#include "slot_test_env.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using slottest::SlotTest;
namespace fs = std::filesystem;

class FileSlots : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    put("/drive_c/movies/a.ts", slottest::pattern(1000));
    put("/drive_c/a.ts", slottest::pattern(2000));
    put("/drive_c/a.m3u8", slottest::pattern(300));
    put("/media/b.ts", slottest::pattern(4000));
  }
};

TEST_F(FileSlots, UrlsPickTheirAccessKindAndName) {
  struct Case {
    const char *url;
    bool opens;
    int kind;           // the slot's kind once open
    uint64_t length;    // the recorded length once open
    const char *line;   // a line the open prints
  };
  const Case cases[] = {
      {"c:/movies/a.ts", true, 256, 1000, "[localplay]open source sucess,protocol_type=256"},
      {"C:/movies/a.ts", true, 256, 1000, "[localplay]open source sucess,protocol_type=256"},
      {"file://c:/a.ts", true, 256, 2000, "[localplay]open source sucess,protocol_type=256"},
      {"file:///media/b.ts", true, 256, 4000, "[localplay]open source sucess,protocol_type=256"},
      {"FILE:///media/b.ts", true, 256, 4000, "[localplay]open source sucess,protocol_type=256"},
      {"m38u://file://c:/a.m3u8", true, 256, 300, "[localplay]open source sucess,protocol_type=256"},
      {"cache://stream", true, 263, 0, "[localplay]open source sucess,protocol_type=263"},
      // A drive without a device, a missing file: the storage open fails.
      {"d:/a.ts", false, 0, 0, "[localplay]open source failed,protocol_type=256"},
      {"file:///media/missing.ts", false, 0, 0, "[localplay]open source failed,protocol_type=256"},
      // A sound effect opens before its producer is installed (its length still unknown); a
      // missing resource and a memory name without a length open nothing.
      {"soundeffect://1", true, 517, 0, "[localplay]open source sucess,protocol_type=517"},
      {"ui://skin/a.png", false, 0, 0, "[localplay]open source failed,protocol_type=260"},
      {"mmaddr://1234", false, 0, 0, "[localplay]open source failed,protocol_type=261"},
      // No installed access has these prefixes and kinds.
      {"p2p://peer/a.ts", false, 0, 0, "_find_access fail! protocal:p2p://peer/a.ts"},
      {"dvd://1", false, 0, 0, "_find_access fail! protocal:dvd://1"},
      {"skin://a", false, 0, 0, "_find_access fail! protocal:skin://a"},
      {"rtsp://host/a", false, 0, 0, "_find_access fail! protocal:rtsp://host/a"},
      {"", false, 0, 0, "_find_access fail! protocal:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    libsdktest::LogCapture::clear();
    const int h = local_player_file_open(c.url, "rb");
    EXPECT_TRUE(logged(c.line));
    if (!c.opens) {
      EXPECT_EQ(h, 0);
      continue;
    }
    EXPECT_EQ(h, 80) << "a fresh table gives the first slot";
    EXPECT_EQ(local_player_file_get_type(h), c.kind);
    EXPECT_EQ(lengthOf(h), c.length);
    EXPECT_NE(local_player_file_get_handle(h), 0);
    local_player_file_close(h);
  }
  // Every open that failed left its slot free: eight opens still fit.
  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(local_player_file_open("file:///media/b.ts", "rb"));
  EXPECT_EQ(handles, (std::vector<int>{80, 81, 82, 83, 84, 85, 86, 87}));
}

TEST_F(FileSlots, TheFileAccessIsHeldWhileASlotIsOpen) {
  LocalPlayerAccess *file = _find_access("file:///x");
  ASSERT_NE(file, nullptr);
  _release_access(file);
  EXPECT_EQ(local_player_access_use_count(file), 0);
  const int a = local_player_file_open("file:///media/b.ts", "rb");
  const int b = local_player_file_open("c:/a.ts", "rb");
  EXPECT_EQ(local_player_access_use_count(file), 2);
  EXPECT_EQ(local_player_file_open("file:///media/missing.ts", "rb"), 0);
  EXPECT_EQ(local_player_access_use_count(file), 2) << "a failed open gives its access back";
  local_player_file_close(a);
  local_player_file_close(b);
  EXPECT_EQ(local_player_access_use_count(file), 0);
}

TEST_F(FileSlots, ALocalFileEndsAtItsRecordedLengthAndSeeksBringDataBack) {
  const std::string bytes = slottest::pattern(1000);
  const int h = local_player_file_open("c:/movies/a.ts", "rb");
  ASSERT_EQ(h, 80);
  char buffer[2000];
  // After the open the file stands at its end: the read answers the end without reading.
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_player_file_read(h, buffer, 100), 0);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][FILE] local_player_file_read Reach File End "));
  ASSERT_EQ(seekSet(h, 0), 0);
  ASSERT_EQ(local_player_file_read(h, buffer, 600), 600);
  EXPECT_EQ(std::string(buffer, 600), bytes.substr(0, 600));
  ASSERT_EQ(local_player_file_read(h, buffer, 600), 400);
  EXPECT_EQ(std::string(buffer, 400), bytes.substr(600));
  EXPECT_EQ(local_player_file_read(h, buffer, 600), 0);

  // A seek past the end is kept as given; the read answers the end.
  EXPECT_EQ(seekSet(h, 1500), 0);
  EXPECT_EQ(positionOf(h), 1500u);
  EXPECT_EQ(local_player_file_read(h, buffer, 10), 0);
  // A position wrapped below 0 is refused by the storage layer and the position stays.
  ASSERT_EQ(seekSet(h, 100), 0);
  const BMediaU64 wrapped = BMediaU64_subU32(BMediaU64{0, 100}, 200);
  BMediaU64 at = wrapped;
  EXPECT_EQ(local_player_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &at), -1);
  EXPECT_EQ(positionOf(h), 100u);
  ASSERT_EQ(local_player_file_read(h, buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), bytes.substr(100, 10));
}

TEST_F(FileSlots, ControlsFrom8201UpAreHeldBackFromLocalFilesBut8204RecordsItsLength) {
  const int h = local_player_file_open("c:/movies/a.ts", "rb");
  ASSERT_EQ(h, 80);
  for (int code : {8201, 8205, 8206, 8208, 8209, 8212, 0x10000A}) {
    SCOPED_TRACE(code);
    uint32_t word[2] = {0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(local_player_file_ioctl(h, code, word), 0);
    EXPECT_EQ(word[0], 0xDEADBEEFu) << "the argument is untouched";
    EXPECT_EQ(lengthOf(h), 1000u);
  }
  BMediaU64 length{0, 5};
  EXPECT_EQ(local_player_file_ioctl(h, LOCAL_FILE_SET_LENGTH, &length), 0);
  EXPECT_EQ(lengthOf(h), 5u);
  // The recorded length now ends the file: one read below it, none at it.
  ASSERT_EQ(seekSet(h, 0), 0);
  char buffer[100];
  EXPECT_EQ(local_player_file_read(h, buffer, 100), 100);
  EXPECT_EQ(local_player_file_read(h, buffer, 100), 0);
  // An unknown code below 8201 goes to the storage layer, which refuses it.
  EXPECT_EQ(local_player_file_ioctl(h, 77, buffer), -1);
}

TEST_F(FileSlots, BadAndClosedHandlesAnswerWithoutEffect) {
  const int open = local_player_file_open("file:///media/b.ts", "rb");
  ASSERT_EQ(open, 80);
  const int closedHandle = local_player_file_open("file:///media/b.ts", "rb");
  ASSERT_EQ(closedHandle, 81);
  EXPECT_EQ(local_player_file_close(closedHandle), 0);
  for (int h : {79, 88, 0, -1, closedHandle, 87}) {
    SCOPED_TRACE(h);
    char buffer[16] = {};
    BMediaU64 out{7, 7};
    EXPECT_EQ(local_player_file_ioctl(h, TAVRIX_FILE_GET_POS, &out), 0);
    EXPECT_EQ(local_player_file_get_type(h), 0);
    EXPECT_EQ(local_player_file_get_handle(h), 0);
    EXPECT_EQ(local_player_file_read(h, buffer, sizeof buffer), -1);
    EXPECT_EQ(local_player_file_write(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(local_player_file_get_pos(h, &out), -1);
    EXPECT_EQ(local_player_file_close(h), 0);
  }
  EXPECT_EQ(local_player_file_get_pos(open, nullptr), -1);
  // The open slot was not disturbed; closing it twice answers 0 and leaves it free.
  EXPECT_EQ(lengthOf(open), 4000u);
  EXPECT_EQ(local_player_file_close(open), 0);
  EXPECT_EQ(local_player_file_close(open), 0);
  EXPECT_EQ(local_player_file_get_type(open), 0);
  EXPECT_EQ(local_player_file_open("file:///media/b.ts", "rb"), 80);
}

TEST_F(FileSlots, TheNinthOpenFailsSilentlyAndAClosedSlotIsTakenAgain) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(local_player_file_open("file:///media/b.ts", "rb"), 80 + i);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_player_file_open("file:///media/b.ts", "rb"), 0);
  EXPECT_FALSE(logged("[localplay]")) << "nothing is logged";
  local_player_file_close(83);
  EXPECT_EQ(local_player_file_open("cache://x", "rb"), 83);
  EXPECT_EQ(local_player_file_get_type(83), 263);
}

// A "file://" access whose size queries fail: the slot opens with length 0 and every read
// answers the end without reaching the access.
struct BrokenFile {
  static inline int reads = 0;
  static intptr_t open(const char *, const char *) { return 42; }
  static int close(intptr_t) { return 0; }
  static int read(intptr_t, void *, int n) { return ++reads, n; }
  static int write(intptr_t, const void *, int) { return 0; }
  static int seekFails(intptr_t, int code, void *) { return code == TAVRIX_FILE_SEEK_END ? -1 : 0; }
  static int tellFails(intptr_t, int code, void *) { return code == TAVRIX_FILE_GET_POS ? -1 : 0; }
};

TEST_F(FileSlots, ALocalFileWhoseSizeCannotBeReadOpensEmpty) {
  ASSERT_EQ(_uninstall_access(LOCAL_ACCESS_FIRST_ID), -1);  // the "file://" row
  for (LocalAccessIoctl ioctl : {&BrokenFile::seekFails, &BrokenFile::tellFails}) {
    LocalPlayerAccess broken{"file://", BrokenFile::open, BrokenFile::close, BrokenFile::read, BrokenFile::write, ioctl};
    ASSERT_EQ(_install_access(&broken), LOCAL_ACCESS_FIRST_ID);
    libsdktest::LogCapture::clear();
    BrokenFile::reads = 0;
    const int h = local_player_file_open("file:///media/b.ts", "rb");
    ASSERT_EQ(h, 80);
    EXPECT_TRUE(logged(") : assert failed"));
    EXPECT_EQ(lengthOf(h), 0u);
    char buffer[10];
    EXPECT_EQ(local_player_file_read(h, buffer, sizeof buffer), ioctl == &BrokenFile::tellFails ? -1 : 0);
    EXPECT_EQ(BrokenFile::reads, 0);
    local_player_file_close(h);
    _uninstall_access(LOCAL_ACCESS_FIRST_ID);
  }
  // The built-in rows come back in place.
  _install_accesses();
  EXPECT_EQ(local_player_file_open("file:///media/b.ts", "rb"), 80);
  EXPECT_EQ(lengthOf(80), 4000u);
}

// An access that records the names its open is given.
struct Recorder {
  static inline std::vector<std::string> names;
  static intptr_t open(const char *name, const char *mode) {
    names.push_back(std::string(name) + "|" + mode);
    return 7;
  }
  static int close(intptr_t) { return 0; }
  static int read(intptr_t, void *, int) { return 0; }
  static int write(intptr_t, const void *, int) { return 0; }
  static int ioctl(intptr_t, int, void *) { return 0; }
};

TEST_F(FileSlots, NetworkAndStreamUrlsAreHandedWholeToTheirAccess) {
  // The "http://", "dvb://" and "soundeffect://" rows are replaced by recorders in place.
  const int ids[] = {102, 106, 107};
  const char *prefixes[] = {"http://", "dvb://", "soundeffect://"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(_uninstall_access(ids[i]), -1);
    LocalPlayerAccess recorder{};
    std::strcpy(recorder.prefix, prefixes[i]);
    recorder.open = Recorder::open;
    recorder.close = Recorder::close;
    recorder.read = Recorder::read;
    recorder.write = Recorder::write;
    recorder.ioctl = Recorder::ioctl;
    ASSERT_EQ(_install_access(&recorder), ids[i]);
  }
  Recorder::names.clear();
  struct Case {
    const char *url;
    int kind;
    const char *name;
  };
  const Case cases[] = {
      {"http://media.example:8080/films/a.ts?x=1", 512, "http://media.example:8080/films/a.ts?x=1|rb"},
      {"m38u://http://live.example/index.m3u8", 512, "http://live.example/index.m3u8|rb"},
      {"dvb://1.2.3.4/clip.ts", 262, "dvb://1.2.3.4/clip.ts|rb"},
      {"soundeffect://3", 517, "soundeffect://3|rb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const int h = local_player_file_open(c.url, "rb");
    ASSERT_EQ(h, 80);
    EXPECT_EQ(local_player_file_get_type(h), c.kind);
    EXPECT_EQ(local_player_file_get_handle(h), 7);
    ASSERT_FALSE(Recorder::names.empty());
    EXPECT_EQ(Recorder::names.back(), c.name);
    local_player_file_close(h);
  }
  BMedia_clear_m38u_flag();  // set by the playlist URL, which no player consumed here
  for (int id : ids) _uninstall_access(id);
  _install_accesses();
  LocalPlayerAccess *dvb = _find_access("dvb://x");
  ASSERT_NE(dvb, nullptr);
  EXPECT_EQ(dvb->open, &local_transport_file_open) << "the built-in rows are back";
  _release_access(dvb);
}

TEST_F(FileSlots, ALargeFileReadInRandomChunksEqualsItsChecksum) {
  run("head -c 50000000 /dev/urandom > big.bin");
  ASSERT_EQ(fs::file_size(dir_ / "big.bin"), 50000000u);
  const int h = local_player_file_open("file:///big.bin", "rb");
  ASSERT_EQ(h, 80);
  EXPECT_EQ(lengthOf(h), 50000000u);
  ASSERT_EQ(seekSet(h, 0), 0);
  std::mt19937 random(141);
  std::uniform_int_distribution<int> size(1, 300000);
  std::vector<char> buffer(300000);
  {
    std::ofstream out(dir_ / "copy.bin", std::ios::binary);
    for (;;) {
      const int n = local_player_file_read(h, buffer.data(), size(random));
      ASSERT_GE(n, 0);
      if (n == 0) break;
      out.write(buffer.data(), n);
    }
  }
  const std::string sums = run("sha256sum big.bin copy.bin | cut -d' ' -f1");
  ASSERT_EQ(sums.size(), 130u) << sums;
  EXPECT_EQ(sums.substr(0, 64), sums.substr(65, 64));
}

// Players open and close on different threads (the VOD loop, the sound-effect thread): a
// slot is never handed to two of them, and each reads its own source through it.
TEST_F(FileSlots, ThreadsOpeningAndClosingNeverShareASlot) {
  put("/media/one.bin", std::string(64, '1'));
  put("/media/two.bin", std::string(64, '2'));
  std::atomic<int> holders[LOCAL_FILE_SLOTS] = {};
  std::atomic<int> faults{0};
  std::atomic<long> opens{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      const bool one = t % 2 == 0;
      while (std::chrono::steady_clock::now() < end) {
        const int h = local_player_file_open(one ? "file:///media/one.bin" : "file:///media/two.bin", "rb");
        if (h == 0) continue;
        if (holders[h - 80].exchange(t + 1) != 0) ++faults;
        char c = 0;
        if (seekSet(h, 10) != 0 || local_player_file_read(h, &c, 1) != 1 || c != (one ? '1' : '2')) ++faults;
        if (holders[h - 80].exchange(0) != t + 1) ++faults;
        local_player_file_close(h);
        ++opens;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(opens.load(), 100);
  LocalPlayerAccess *file = _find_access("file:///x");
  EXPECT_EQ(local_player_access_use_count(file), 1) << "every open gave the access back";
  _release_access(file);
}

}  // namespace

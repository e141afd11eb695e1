// The "mmaddr://" and "ui://" accesses: ranges registered by box code (and nothing else) open
// and read as files, the copy made at open, the controls at the range's bounds; a WAV packed
// into a resource image by the box's packer, and one held in memory, decode through the WAV
// player exactly as ffmpeg decodes them; empty and missing resources fail the open.
#include "local_player_accesses.h"
#include "local_wav_player.h"
#include "mpeg2ts_test_env.h"
#include "sdk_rdfs.h"

#include <cstring>

namespace {

using namespace mpeg2tstest;

// 2097152 - 16384 = 2080768 bytes. The same constant sizes work_ and is passed as its length to
// the probe and the create call, so the two cannot drift apart.
constexpr uint32_t kWork = 2u * 1024u * 1024u - 16384u;

class MemorySources : public slottest::SlotTest {
 protected:
  // Slots are closed while the ranges and the resource image behind them still exist; only then
  // are the ranges unregistered and the image dropped. A range that a test has already
  // unregistered is passed again here, and sdk_rdfs_exit() also runs after tests that never called
  // sdk_rdfs_init(), so both calls have to tolerate that.
  void TearDown() override {
    slottest::closeAllSlots();
    for (const void *range : registered_) local_mmaddr_unregister(range);
    sdk_rdfs_exit();
    SlotTest::TearDown();
  }
  // Registers the range, remembers it for TearDown and returns the URL that the registration
  // wrote. The longest URL, with a 20-digit address and a 10-digit length, takes 9 + 20 + 1 + 10
  // characters and the terminator, 41 bytes of the 64.
  std::string registerRange(const void *data, uint32_t length) {
    char url[64] = {};
    EXPECT_EQ(local_mmaddr_register(data, length, url, sizeof url), 0);
    registered_.push_back(data);
    return url;
  }
  // A 1 kHz tone as a WAV made by ffmpeg (its bytes), and ffmpeg's samples of it.
  std::string toneWav(const fs::path &out) {
    fs::create_directories(out.parent_path());
    int status = 0;
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=22050 "
                                            "-ac 1 -t 1 -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact " +
                   shellQuote(out.string()) + " 2>&1",
               &status);
    EXPECT_EQ(status, 0);
    // Unlike the first command, stderr is not merged into stdout here: stdout carries the raw
    // samples, and a message among them would spoil the comparison. One second of 16-bit mono at
    // 22050 Hz is 44100 bytes.
    samples_ = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " + shellQuote(out.string()) + " -f s16le -",
                          &status);
    return slurp(out);
  }
  // The samples the WAV player gives for the URL, through a file slot.
  std::string playWav(const std::string &url) {
    const int h = local_player_file_open(url.c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE) << url;
    if (h < LOCAL_FILE_FIRST_HANDLE) return {};
    // The slot number itself travels in the pointer argument; it is not an address to dereference.
    void *slot = reinterpret_cast<void *>(static_cast<intptr_t>(h));
    EXPECT_EQ(local_wav_player_probe(slot, work_.data(), kWork), 0);
    void *player = local_wav_player_create(slot, work_.data(), kWork, 0);
    EXPECT_NE(player, nullptr);
    std::string pcm;
    // A null block ends the stream. The cap of 10000000 bytes, far above the 44100 expected, stops
    // a player that keeps returning samples from hanging the test.
    for (LocalMediaBlock *b; player && (b = local_wav_player_block_getdata(player)) && pcm.size() < 10000000;) {
      // Blocks whose time is 0xFFFFFFFF are left out of the comparison with ffmpeg's samples.
      if (b->time != 0xFFFFFFFFu) pcm.append(reinterpret_cast<const char *>(b->data), b->length);
    }
    // The player was created over the slot, so it goes first and the slot is closed after it.
    if (player) local_wav_player_destroy(player);
    local_player_file_close(h);
    return pcm;
  }
  static uint64_t u64(intptr_t h, int code, LocalAccessIoctl ioctl) {
    // The fill pattern exposes a control that returns 0 without writing its result: the value
    // would come back as 0xAAAAAAAAAAAAAAAA, not as a small length or position.
    BMediaU64 v{0xAAAAAAAAu, 0xAAAAAAAAu};
    EXPECT_EQ(ioctl(h, code, &v), 0);
    return (static_cast<uint64_t>(v.high) << 32) | v.low;
  }
  // Borrowed pointers, kept only to be unregistered; the tests own the memory.
  std::vector<const void *> registered_;
  std::string samples_;
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWork);
};

TEST_F(MemorySources, ARegisteredRangeReadsAsAFile) {
  const char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::string url = registerRange(bytes, sizeof bytes);
  EXPECT_EQ(url, "mmaddr://" + std::to_string(reinterpret_cast<uintptr_t>(bytes)) + "/10");
  const intptr_t h = local_mmaddr_file_open(url.c_str(), "rb");
  ASSERT_NE(h, 0);
  // The bytes were copied: the range may go once the open has returned.
  local_mmaddr_unregister(bytes);
  char buffer[16] = {};
  // Asking for 16 bytes of a 10-byte range gives a short read of 10, and the next read gives 0 for
  // the end.
  EXPECT_EQ(local_mmaddr_file_read(h, buffer, 16), 10);
  EXPECT_EQ(std::string(buffer, 10), std::string(bytes, 10));
  EXPECT_EQ(local_mmaddr_file_read(h, buffer, 16), 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_LENGTH, local_mmaddr_file_ioctl), 10u);
  // The length itself is a valid position, 10 of 10; one past it, 11, is refused.
  BMediaU64 at{0, 10};
  EXPECT_EQ(local_mmaddr_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &at), 0);
  at = {0, 11};
  EXPECT_EQ(local_mmaddr_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &at), -1);
  // High word 1 with low word 0 is 4294967296. Code that looked only at the low word would take it
  // for a seek to 0 and accept it.
  at = {1, 0};
  EXPECT_EQ(local_mmaddr_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &at), -1);
  at = {0, 4};
  EXPECT_EQ(local_mmaddr_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &at), 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS, local_mmaddr_file_ioctl), 4u);
  EXPECT_EQ(local_mmaddr_file_read(h, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "456");
  // SEEK_CUR is refused even though the argument still holds 4, an offset that SEEK_SET has just
  // accepted.
  EXPECT_EQ(local_mmaddr_file_ioctl(h, TAVRIX_FILE_SEEK_CUR, &at), -1);
  EXPECT_EQ(local_mmaddr_file_ioctl(h, TAVRIX_FILE_SEEK_END, nullptr), 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS, local_mmaddr_file_ioctl), 10u);
  EXPECT_EQ(local_mmaddr_file_ioctl(h, 77, &at), -1);
  EXPECT_EQ(local_mmaddr_file_write(h, "x", 1), 0);
  EXPECT_EQ(local_mmaddr_file_close(h), 0);
}

TEST_F(MemorySources, OnlyRegisteredRangesOpen) {
  static const char bytes[100] = "registered";
  const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
  registerRange(bytes, sizeof bytes);
  const std::string a = std::to_string(at);
  // The range is 100 bytes, so offset 10 with length 90 ends exactly at its end and opens, while
  // length 91 ends one byte past it. The 20-digit length exceeds what 64 bits can hold, so a
  // parser that wrapped around could mistake it for a small number.
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"mmaddr://" + a + "/100", true},
      {"mmaddr://" + std::to_string(at + 10) + "/90", true},  // inside the range
      {"mmaddr://" + a + "/101", false},                       // past its end
      {"mmaddr://" + std::to_string(at + 10) + "/91", false},
      {"mmaddr://" + std::to_string(at - 1) + "/10", false},   // before it
      {"mmaddr://4096/10", false},                             // an address a page made up
      {"mmaddr://" + a, false},                                // no "/"
      {"mmaddr://" + a + "/0", false},
      {"mmaddr://" + a + "/", false},
      {"mmaddr:///100", false},
      {"mmaddr://" + a + "/1x", false},
      {"mmaddr://" + std::string(32, '1') + "/10", false},     // a number text too long
      {"mmaddr://" + a + "/99999999999999999999", false},
      {"mmaddr:" + a + "/10", false},
  };
  for (const Case &c : cases) {
    const intptr_t h = local_mmaddr_file_open(c.url.c_str(), "rb");
    EXPECT_EQ(h != 0, c.opens) << c.url;
    // Refused URLs reach this too, with handle 0, so close has to accept 0.
    local_mmaddr_file_close(h);
  }
  local_mmaddr_unregister(bytes);
  // The URL that opened in the loop is refused once its range is unregistered.
  EXPECT_EQ(local_mmaddr_file_open(cases[0].url.c_str(), "rb"), 0);
  EXPECT_EQ(local_mmaddr_file_open(nullptr, "rb"), 0);
}

TEST_F(MemorySources, AnInMemoryWavPlays) {
  const std::string wav = toneWav(dir_ / "beep.wav");
  // wav must stay alive and unchanged until playWav() has opened the URL, since the copy is made
  // then.
  const std::string url = registerRange(wav.data(), static_cast<uint32_t>(wav.size()));
  const std::string pcm = playWav(url);
  EXPECT_EQ(pcm.size(), samples_.size());
  // Compared as a bool so that a mismatch does not print both sample strings; the size check above
  // reports the lengths.
  EXPECT_TRUE(pcm == samples_);
}

TEST_F(MemorySources, AWavPackedAsAResourcePlays) {
  const std::string wav = toneWav(dir_ / "ui" / "sounds" / "beep.wav");
  // Written before packing so that the image holds an entry with no bytes, a different case from a
  // name it lacks.
  writeFile(dir_ / "ui" / "sounds" / "empty.wav", "");
  int status = -1;
  runCommand(std::string(BMEDIA_RDFSPACK) + " --format 2 -o " + shellQuote((dir_ / "ui.dat").string()) + " " +
                 shellQuote((dir_ / "ui").string()) + " 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  loadConfig("debug-libvod-level = 7\ntavrix-ui-file = ui.dat\n");
  ASSERT_EQ(sdk_rdfs_init(), 0);
  const std::string pcm = playWav("ui://sounds/beep.wav");
  EXPECT_EQ(pcm.size(), samples_.size());
  EXPECT_TRUE(pcm == samples_);

  const intptr_t h = local_ui_file_open("ui://sounds/beep.wav", "rb");
  ASSERT_NE(h, 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_LENGTH, local_ui_file_ioctl), wav.size());
  BMediaU64 at{0, 40};
  EXPECT_EQ(local_ui_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &at), 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS, local_ui_file_ioctl), 40u);
  char buffer[4];
  ASSERT_EQ(local_ui_file_read(h, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), wav.substr(40, 4));
  EXPECT_EQ(local_ui_file_ioctl(h, 77, &at), -1);
  // A null result pointer gives -1, and the handle can still be written to and closed afterwards.
  EXPECT_EQ(local_ui_file_ioctl(h, TAVRIX_FILE_GET_POS, nullptr), -1);
  EXPECT_EQ(local_ui_file_write(h, "x", 1), 0);
  EXPECT_EQ(local_ui_file_close(h), 0);

  // Each URL is tried on the access itself and through the slot layer, which has to pass the
  // failure on as 0.
  for (const char *refused : {"ui://sounds/empty.wav", "ui://sounds/missing.wav", "ui://", ""}) {
    EXPECT_EQ(local_ui_file_open(refused, "rb"), 0) << refused;
    EXPECT_EQ(local_player_file_open(refused, "rb"), 0) << refused;
  }
}

}  // namespace

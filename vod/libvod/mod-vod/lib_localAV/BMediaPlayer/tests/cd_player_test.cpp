// The audio CD track player over a raw sector file made from ffmpeg tones: the track record
// and seekrange, whole-sector seeks by time, blocks of a second timed by their first byte and
// equal to the source, the track's end, and the WAV header first on platform 256.
#include "local_cd_player.h"
#include "mpeg2ts_test_env.h"

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kWork = 2u * 1024u * 1024u - 16384u;
constexpr uint32_t kSecond = LOCAL_CD_BYTES_PER_SECOND;

CdTrackInfo trackRecord(int32_t number, uint32_t duration, uint64_t length, uint64_t start, const char *name) {
  CdTrackInfo t{};
  t.track = number;
  t.duration = duration;
  t.length = BMediaU64{static_cast<uint32_t>(length >> 32), static_cast<uint32_t>(length)};
  t.start = BMediaU64{static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)};
  std::snprintf(reinterpret_cast<char *>(t.rest), sizeof t.rest, "%s", name);
  return t;
}

class CdPlayerTest : public slottest::SlotTest {
 protected:
  void TearDown() override {
    slottest::closeAllSlots();
    SlotTest::TearDown();
  }
  // 44,100 Hz stereo 16-bit samples of a tone (ffmpeg's lavfi), as a CD holds them.
  std::string tone(int frequency, int seconds) {
    int status = 0;
    const std::string pcm = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -f lavfi -i sine=frequency=" +
                                           std::to_string(frequency) + ":sample_rate=44100 -ac 2 -t " +
                                           std::to_string(seconds) + " -f s16le -",
                                       &status);
    EXPECT_EQ(status, 0);
    return pcm;
  }
  void *createOn(const std::string &bytes) {
    put("/media/disc.bin", bytes);
    slot_ = local_player_file_open("file:///media/disc.bin", "rb");
    EXPECT_GE(slot_, LOCAL_FILE_FIRST_HANDLE);
    void *file = reinterpret_cast<void *>(static_cast<intptr_t>(slot_));
    EXPECT_EQ(local_cd_player_probe(file, work_.data(), kWork), 0);
    return local_cd_player_create(file, work_.data(), kWork, 0);
  }
  static void select(void *me, CdTrackInfo track) { EXPECT_EQ(local_cd_player_ioctl(me, TAVRIX_LPT_SET_CUR_TRACK, &track), 0); }
  static int range(void *me, int32_t number) { return local_cd_player_seekrange(me, &number); }
  int slot_ = 0;
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWork);
};

TEST_F(CdPlayerTest, TheSelectedTrackIsThePlayingRangeAndSeeksGoByWholeSectors) {
  void *me = createOn(std::string(4 * LOCAL_CD_SECTOR, '\0'));
  ASSERT_NE(me, nullptr);
  LocalAvInfo info{};
  ASSERT_EQ(local_cd_player_copy_info(me, &info), 0);
  EXPECT_EQ(info.duration, 0u);
  EXPECT_EQ(info.audio_type, 10);
  EXPECT_EQ(info.audio[0].sample_rate, 44100);
  EXPECT_EQ(info.audio[0].channels, 2);
  EXPECT_EQ(info.audio[0].bits_per_sample, 16);
  EXPECT_EQ(local_cd_player_copy_info(me, nullptr), -1);

  select(me, trackRecord(3, 180000, 31752000, 1058400, "Track 3"));
  EXPECT_EQ(range(me, 2), -1);
  ASSERT_EQ(range(me, 3), 0);
  EXPECT_EQ(local_cd_player_position(me), 1058400u);
  ASSERT_EQ(local_cd_player_copy_info(me, &info), 0);
  EXPECT_EQ(info.duration, 180000u);
  EXPECT_EQ(info.file_size.low, 31752000u);
  struct Seek {
    uint32_t ms;
    uint64_t position;
  } seeks[] = {
      {1000, 1058400 + 75 * 2352},
      {181000, 1058400 + 75 * 2352},   // beyond the track: unchanged
      {10, 1058400},                   // within the first sector
      {180000, 1058400},               // the track's very end: no sector there, unchanged
      {1013, 1058400 + 75 * 2352},     // 75.9 sectors: the whole ones
  };
  for (const Seek &s : seeks) {
    EXPECT_EQ(local_cd_player_seekto(me, s.ms), 0);
    EXPECT_EQ(local_cd_player_position(me), s.position) << s.ms;
  }
  int32_t audio = -1;
  EXPECT_EQ(local_cd_player_ioctl(me, 34, &audio), 0);
  EXPECT_EQ(audio, 0);
  EXPECT_EQ(local_cd_player_ioctl(me, 4711, nullptr), 0);
  EXPECT_EQ(local_cd_player_setspeed(me, 2), -1);
  EXPECT_EQ(local_cd_player_setspeed(me, 1), -1);
}

TEST_F(CdPlayerTest, BlocksAreTheTracksSamplesTimedByTheirFirstByteToTheEnd) {
  // Track 1 is 2 s of 440 Hz, track 2 is 2 s and 100,000 bytes of 1 kHz behind it.
  const std::string first = tone(440, 2), second = tone(1000, 3).substr(0, 2 * kSecond + 100000);
  void *me = createOn(first + second);
  ASSERT_NE(me, nullptr);
  select(me, trackRecord(2, 2566, second.size(), first.size(), "Track 2"));
  ASSERT_EQ(range(me, 2), 0);
  std::string pcm;
  std::vector<uint32_t> sizes, times;
  for (LocalMediaBlock *b; (b = local_cd_player_block_getdata(me));) {
    ASSERT_NE(b->time, 0xFFFFFFFFu) << "no header off platform 256";
    EXPECT_EQ(b->kind, 0);
    pcm.append(reinterpret_cast<const char *>(b->data), b->length);
    sizes.push_back(b->length);
    times.push_back(b->time);
    ASSERT_LT(sizes.size(), 10u);
  }
  EXPECT_TRUE(pcm == second);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{kSecond, kSecond, 100000}));
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 1000, 2000}));
  EXPECT_TRUE(logged("current track over"));
  EXPECT_EQ(local_cd_player_block_getdata(me), nullptr);
  // A seek brings the sound back, from its whole sector.
  EXPECT_EQ(local_cd_player_seekto(me, 2000), 0);
  LocalMediaBlock *b = local_cd_player_block_getdata(me);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 100000u);
  EXPECT_EQ(b->time, 2000u);
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(b->data), b->length) == second.substr(2 * kSecond));
  EXPECT_EQ(local_cd_player_block_getdata(me), nullptr);
}

TEST_F(CdPlayerTest, ATrackPastTheFilesEndEndsAtTheFailedRead) {
  const std::string pcm = tone(1000, 1);
  void *me = createOn(pcm);
  ASSERT_NE(me, nullptr);
  select(me, trackRecord(1, 5000, 5 * kSecond, 0, "long"));
  ASSERT_EQ(range(me, 1), 0);
  LocalMediaBlock *b = local_cd_player_block_getdata(me);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, kSecond);
  EXPECT_EQ(local_cd_player_block_getdata(me), nullptr);
  EXPECT_TRUE(logged("read data failed"));
}

TEST_F(CdPlayerTest, TooSmallAWorkAreaIsRefused) {
  put("/media/disc.bin", std::string(100, '\0'));
  const int h = local_player_file_open("file:///media/disc.bin", "rb");
  EXPECT_EQ(local_cd_player_create(reinterpret_cast<void *>(static_cast<intptr_t>(h)), work_.data(), 100000, 0), nullptr);
  EXPECT_EQ(local_cd_player_create(reinterpret_cast<void *>(static_cast<intptr_t>(h)), nullptr, kWork, 0), nullptr);
}

class CdPlayerOn256 : public CdPlayerTest {
 protected:
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(CdPlayerOn256, TheFirstBlockAfterEverySeekIsTheWavHeader) {
  const std::string pcm = tone(1000, 3);
  void *me = createOn(pcm);
  ASSERT_NE(me, nullptr);
  select(me, trackRecord(1, 3000, pcm.size(), 0, "one"));
  ASSERT_EQ(range(me, 1), 0);
  for (uint32_t seek : {0u, 1000u}) {
    if (seek) { EXPECT_EQ(local_cd_player_seekto(me, seek), 0); }
    LocalMediaBlock *head = local_cd_player_block_getdata(me);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->time, 0xFFFFFFFFu);
    ASSERT_EQ(head->length, 58u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(head->data), 4), "RIFF");
    LocalMediaBlock *sound = local_cd_player_block_getdata(me);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->time, seek);
    EXPECT_EQ(sound->length, kSecond);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(sound->data), sound->length) ==
                pcm.substr(seek / 1000 * kSecond, kSecond));
  }
}

}  // namespace

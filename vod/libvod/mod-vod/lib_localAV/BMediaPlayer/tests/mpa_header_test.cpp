// MPEG audio frame headers against a table worked out here from the ISO formulas, the
// two-frame sync search over zeros and junk, the ID3v2 signature, and the RIFF check over
// hand-built files and an ffmpeg-made RIFF/WAVE MP3 (whose "fact" chunk the check walks).
#include "../src/local_mp3_internal.h"
#include "local_mpa_header.h"

#include "bmedia_log_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The reference: bitrates (kbit/s) as listed in ISO/IEC 11172-3 and 13818-3, by version name
// and layer number, and the rates by version name.
int referenceBitrate(const std::string &version, int layer, int index) {
  static const int mpeg1[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int lsf[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  if (version == "1") return mpeg1[layer - 1][index];
  return lsf[layer == 1 ? 0 : 1][index];
}
int referenceRate(const std::string &version, int index) {
  const int base[3] = {44100, 48000, 32000};
  const int divisor = version == "1" ? 1 : version == "2" ? 2 : 4;
  return base[index] / divisor;
}

// A 4-byte header from its fields (version bits, layer bits as in the stream).
Bytes header(int version_bits, int layer_bits, int bitrate_index, int rate_index, int padding, int mode = 0,
             int copyright = 0) {
  return {0xFF, static_cast<uint8_t>(0xE0 | (version_bits << 3) | (layer_bits << 1) | 1),
          static_cast<uint8_t>((bitrate_index << 4) | (rate_index << 2) | (padding << 1)),
          static_cast<uint8_t>((mode << 6) | (copyright << 3))};
}
uint32_t word(const Bytes &h) {
  return (static_cast<uint32_t>(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
}
int parse(const Bytes &h, Mp3FrameHeaderInfo *info = nullptr, int *samples = nullptr) {
  return local_mp3_parse_frame_header(static_cast<uint16_t>((h[2] << 8) | h[3]), h[1], info, samples);
}
// A whole frame: its header, then zeros to its length.
Bytes frame(const Bytes &h) {
  Bytes f = h;
  f.resize(static_cast<size_t>(parse(h) + 4), 0);
  return f;
}
void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(MpaHeader, EveryFieldCombinationMatchesTheIsoFormulas) {
  const struct {
    int bits;
    const char *name;
  } versions[] = {{3, "1"}, {2, "2"}, {0, "2.5"}, {1, nullptr}};
  int checked = 0;
  for (const auto &v : versions)
    for (int layer_bits = 0; layer_bits < 4; ++layer_bits)
      for (int b = 0; b < 16; ++b)
        for (int r = 0; r < 4; ++r)
          for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(testing::Message() << "version bits " << v.bits << " layer bits " << layer_bits
                                            << " bitrate " << b << " rate " << r << " padding " << p);
            const Bytes h = header(v.bits, layer_bits, b, r, p, 3);
            Mp3FrameHeaderInfo info{};
            int samples = -1;
            const int got = parse(h, &info, &samples);
            const bool reserved = !v.name || layer_bits == 0 || b == 0 || b == 15 || r == 3;
            EXPECT_EQ(local_mp3_header_is_valid(word(h)), reserved ? -1 : 0);
            if (reserved) {
              EXPECT_EQ(got, 0);
              EXPECT_EQ(samples, -1);
              continue;
            }
            const std::string version = v.name;
            const int layer = 4 - layer_bits;
            const int kbps = referenceBitrate(version, layer, b);
            const int rate = referenceRate(version, r);
            // Slots of 4 bytes for Layer I; 1,152 samples of Layer II in every version, and of
            // Layer III only in MPEG-1 (576 in the low-sampling-frequency versions).
            const int spf = layer == 1 ? 384 : (layer == 2 || version == "1") ? 1152 : 576;
            const int bytes = layer == 1 ? 4 * (kbps * 1000 * 12 / rate + p) : spf / 8 * kbps * 1000 / rate + p;
            EXPECT_EQ(got, bytes - 4);
            EXPECT_EQ(samples, spf);
            EXPECT_EQ(info.samples_per_frame, spf);
            EXPECT_EQ(info.bitrate, kbps);
            EXPECT_EQ(info.sample_rate, static_cast<uint32_t>(rate));
            EXPECT_EQ(info.channels, 1);
            EXPECT_EQ(info.bits_per_sample, 16);
            EXPECT_EQ(info.layer, layer_bits);
            EXPECT_EQ(info.version, v.bits);
            ++checked;
          }
  EXPECT_EQ(checked, 3 * 3 * 14 * 3 * 2);
}

TEST(MpaHeader, Mpeg2LayerIIAt24kHzHas1152SamplesAndTheLayerIILength) {
  Mp3FrameHeaderInfo info{};
  int samples = 0;
  // MPEG-2 (version bits 2), Layer II (bits 2), 160 kbit/s (index 14), 24,000 Hz (index 1).
  EXPECT_EQ(parse(header(2, 2, 14, 1, 1), &info, &samples), 144000 * 160 / 24000 + 1 - 4);
  EXPECT_EQ(samples, 1152);
  EXPECT_EQ(info.sample_rate, 24000u);
  EXPECT_EQ(info.channels, 2);
}

TEST(MpaHeader, TheFrameCheckStoresTheStreamFactsInThePlayer) {
  LocalMp3Player player;
  const Bytes h = header(3, 1, 9, 0, 1, 1, 1);  // MPEG-1 Layer III 128 kbit/s 44.1 kHz, joint stereo
  ASSERT_EQ(local_mp3_check_frame_header(&player, h.data(), 4), 0);
  EXPECT_EQ(player.first_frame_size, 418);
  EXPECT_EQ(player.samples_per_frame, 1152);
  EXPECT_EQ(player.sample_rate, 44100u);
  const LocalAvAudio &a = player.info.audio[0];
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bits_per_sample, 16);
  EXPECT_EQ(a.sample_rate, 44100);
  EXPECT_EQ(a.bit_rate, 128);
  EXPECT_EQ(a.channel_mode, 1);
  EXPECT_EQ(a.mpeg_flag, 1);
  // Without sync, with a reserved field, or too short: no frame, and the player untouched.
  LocalMp3Player other;
  for (const Bytes &bad : {Bytes{0xFF, 0xC0, 0x90, 0}, header(3, 0, 9, 0, 0), header(3, 1, 15, 0, 0),
                           header(3, 1, 9, 3, 0), header(1, 1, 9, 0, 0)})
    EXPECT_EQ(local_mp3_check_frame_header(&other, bad.data(), 4), -1);
  EXPECT_EQ(local_mp3_check_frame_header(nullptr, h.data(), 3), -1);
  EXPECT_EQ(other.first_frame_size, 0);
}

TEST(MpaHeader, SyncSearchNeedsTwoFramesOfOneStream) {
  const Bytes a = frame(header(3, 1, 9, 0, 0));
  const Bytes b = frame(header(3, 1, 5, 0, 1));   // another bitrate and padding: the same stream
  const Bytes c = frame(header(3, 1, 9, 1, 0));   // another sample rate: another stream
  const Bytes junk(10 * 1024, 0x5A);
  struct Case {
    const char *name;
    Bytes bytes;
    int offset;  // -1: none
  };
  std::vector<Case> cases;
  {
    Bytes z(3000, 0);
    append(z, a), append(z, b);
    cases.push_back({"zeros then frames", z, 3000});
  }
  {
    Bytes j = junk;
    append(j, a), append(j, b);
    cases.push_back({"junk then two frames", j, static_cast<int>(junk.size())});
  }
  {
    Bytes j = junk;
    append(j, a), append(j, c);
    cases.push_back({"two frames of different rates", j, -1});
  }
  {
    Bytes j = junk;
    append(j, a);
    cases.push_back({"a lone frame", j, -1});
  }
  {
    Bytes j = a;
    j.resize(a.size() + 3);  // the next header cut to 3 bytes
    j[a.size()] = 0xFF, j[a.size() + 1] = 0xFB, j[a.size() + 2] = 0x90;
    cases.push_back({"a second header cut short", j, -1});
  }
  {
    // A false sync in the junk whose "next frame" is not a header is passed over.
    Bytes j = header(3, 1, 9, 0, 0);
    j.resize(600, 0x11);
    append(j, a), append(j, b);
    cases.push_back({"a false sync first", j, 600});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    int offset = -7;
    EXPECT_EQ(local_mp3_find_sync(k.bytes.data(), static_cast<int>(k.bytes.size()), &offset), k.offset < 0 ? -1 : 0);
    if (k.offset >= 0) { EXPECT_EQ(offset, k.offset); }
  }
}

TEST(MpaHeader, Id3v2SignatureAdmitsRevisionZeroUpToVersion4) {
  const struct {
    const char *bytes;
    int result;
  } cases[] = {{"ID3\x02\x00", 0}, {"ID3\x03\x00", 0}, {"ID3\x04\x00", 0}, {"ID3\x05\x00", -1},
               {"ID3\x03\x01", -1}, {"ID3\x04\x01", -1}, {"ID2\x03\x00", -1}, {"TAG\x03\x00", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(local_mp3_is_id3v2(reinterpret_cast<const uint8_t *>(c.bytes)), c.result);
  }
}

// A RIFF file of a "fmt " chunk, an optional "fact" chunk and a "data" chunk.
Bytes riffFile(const Bytes &data, bool fact) {
  auto chunk = [](const char *id, const Bytes &body) {
    Bytes out(id, id + 4);
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    append(out, body);
    return out;
  };
  Bytes body{'W', 'A', 'V', 'E'};
  append(body, chunk("fmt ", Bytes(30, 1)));
  if (fact) append(body, chunk("fact", Bytes{4, 3, 2, 1}));
  append(body, chunk("data", data));
  return chunk("RIFF", body);
}

class MpaRiff : public bmediatest::LoggedTest {};

TEST_F(MpaRiff, DataChunkKinds) {
  const Bytes a = frame(header(3, 1, 9, 0, 0));
  Bytes two = a;
  append(two, a);
  Bytes tag{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const struct {
    const char *name;
    Bytes file;
    int result, offset, type;
    const char *line;
  } cases[] = {
      {"two frames", riffFile(two, false), 0, 58, 1, "Yes It a riff mp3"},
      {"two frames behind a fact chunk", riffFile(two, true), 0, 70, 1, "Yes It a riff mp3"},
      {"a single frame", riffFile(a, false), 0, 58, 0, nullptr},
      {"an ID3v2 tag", riffFile(tag, true), 0, 70, 2, "Yes It a riff id3 mp3"},
      {"PCM samples", riffFile(Bytes(4000, 0x33), false), -1, 0, 0, "It is not a riff mp3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    LocalMp3Player player;
    int offset = -1, type = -1;
    EXPECT_EQ(local_mp3_riff_check(&player, c.file.data(), static_cast<int>(c.file.size()), &offset, &type), c.result);
    if (c.result == 0) {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(type, c.type);
    }
    if (c.line) { EXPECT_TRUE(logged(c.line)) << libsdktest::LogCapture::all(); }
  }
}

TEST_F(MpaRiff, ChunkSizesPastTheBytesAreNoRiffMp3) {
  const Bytes a = frame(header(3, 1, 9, 0, 0));
  Bytes two = a;
  append(two, a);
  Bytes file = riffFile(two, true);
  int offset = 0, type = 0;
  Bytes huge_fmt = file;
  huge_fmt[16] = 0xF0, huge_fmt[19] = 0x7F;  // "fmt " size near 2 GiB
  Bytes huge_fact = file;
  huge_fact[54] = 0xFF, huge_fact[55] = 0xFF, huge_fact[56] = 0xFF, huge_fact[57] = 0xFF;  // "fact" size
  Bytes not_riff = file;
  not_riff[0] = 'R', not_riff[1] = 'I', not_riff[2] = 'F', not_riff[3] = 'X';
  for (const Bytes *bad : {&huge_fmt, &huge_fact, &not_riff})
    EXPECT_EQ(local_mp3_riff_check(nullptr, bad->data(), static_cast<int>(bad->size()), &offset, &type), -1);
  // Cut anywhere before the data payload's first five bytes: never a read past the end.
  for (size_t n = 0; n < 75; ++n)
    EXPECT_EQ(local_mp3_riff_check(nullptr, file.data(), static_cast<int>(n), &offset, &type), -1) << n;
}

TEST_F(MpaRiff, FfmpegWaveMp3WithFactChunk) {
  const std::string out = (dir_ / "tone.wav").string();
  int status = -1;
  run(std::string(BMEDIA_FFMPEG) + " -v error -y -f lavfi -i sine=frequency=1000:duration=1 -c:a libmp3lame -b:a 128k -fflags +bitexact -flags:a +bitexact -f wav " +
          out + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = readFile(out);
  ASSERT_GT(bytes.size(), 1000u);
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  ASSERT_NE(std::string(bytes, 0, 200).find("fact"), std::string::npos);
  LocalMp3Player player;
  int offset = 0, type = -1;
  ASSERT_EQ(local_mp3_riff_check(&player, p, static_cast<int>(bytes.size()), &offset, &type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(offset) - 8, 4), "data");
  EXPECT_EQ(player.sample_rate, 44100u);
  EXPECT_EQ(player.info.audio[0].bit_rate, 128);
  EXPECT_EQ(player.info.audio[0].channels, 1);
}

}  // namespace

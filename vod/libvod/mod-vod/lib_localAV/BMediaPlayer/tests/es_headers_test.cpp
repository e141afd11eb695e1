// The elementary-stream helpers: ADTS headers byte for byte and as a stream ffmpeg decodes to
// the same PCM as the M4A the frames came from; avcC and length-prefix conversions against
// ffmpeg's own start-code form and over broken boxes; key-frame checks; WAV and LPCM headers,
// a WAV from the builder read back by ffprobe.
#include "bmedia.h"
#include "bmedia_es.h"

#include "bmedia_log_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each test works in the folder dir_, where the ffmpeg tools and the helpers below exchange files
// by bare name.
class EsHeaders : public bmediatest::LoggedTest {
 protected:
  // The command runs after a cd into dir_. A non-zero exit marks the test as failed but does not
  // stop it, so the caller still gets whatever output there was.
  std::string sh(const std::string &command) {
    int status = 0;
    std::string out = run("cd " + quote(dir_.string()) + " && " + command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  // Cuts the configured path at its last "ffmpeg" and appends the sister tool's name, so the two
  // tools must lie in the same folder.
  std::string ffprobe() const {
    std::string path = BMEDIA_FFMPEG;
    return path.substr(0, path.rfind("ffmpeg")) + "ffprobe";
  }
  Bytes bytesOf(const std::string &name) {
    std::string text = readFile(dir_ / name);
    return Bytes(text.begin(), text.end());
  }
};

TEST_F(EsHeaders, AdtsHeaderAndRateTables) {
  uint8_t out[7];
  // The arguments are channels, profile, rate index and payload size without the header. Here 100
  // + 7 = 107 bytes is the 13-bit frame length: 107 >> 11 = 0 goes into the low bits of byte 3,
  // 107 >> 3 = 0x0D is byte 4, and the last three bits, 3, head byte 5 as 0x7F. Profile 1 and
  // index 4 make byte 2 0x50.
  BMedia_make_adts_header(2, 1, 4, 100, out);
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}));
  // Six channels need the third channel bit, which sits at the bottom of byte 2 (0x4D); the other
  // two head byte 3.
  BMedia_make_adts_header(6, 1, 3, 8184, out);  // 8191 bytes: the largest frame length
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{0xFF, 0xF1, 0x4D, 0x83, 0xFF, 0xFF, 0xFC}));
  struct Case {
    int rate, index;
  };
  // Rates outside the table, here 7350 and 0, fall back to index 3, which is 48000.
  for (Case c : {Case{96000, 0}, Case{44100, 4}, Case{48000, 3}, Case{8000, 11}, Case{7350, 3}, Case{0, 3}})
    EXPECT_EQ(BMedia_aac_rate_to_index(c.rate), c.index) << c.rate;
  // The reverse lookup has the same fallback: indexes 12 and -1 answer 48000.
  for (Case c : {Case{96000, 0}, Case{44100, 4}, Case{8000, 11}, Case{48000, 12}, Case{48000, -1}})
    EXPECT_EQ(BMedia_aac_index_to_rate(c.index), c.rate) << c.index;
}

TEST_F(EsHeaders, AdtsFramesDecodeToTheSamePcmAsTheirM4a) {
  const std::string ff = BMEDIA_FFMPEG;
  // Three seconds are 132,300 samples, or about 129 frames of 1,024, enough for the 100 used
  // below.
  sh(ff + " -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -ac 2 -c:a aac a.m4a");
  // Ignoring the edit list keeps the encoder's priming frames. The copy, the packet sizes and the
  // reference PCM must all use this option, or they would start at different frames. ADTS has no
  // edit list to carry such a cut.
  sh(ff + " -v error -y -ignore_editlist 1 -i a.m4a -map 0:a -c:a copy -f rawvideo raw.bin");
  // The raw copy has no frame boundaries, so the packet sizes listed here are what cuts it into
  // frames.
  std::istringstream sizes(sh(ffprobe() + " -v error -ignore_editlist 1 -select_streams a -show_entries packet=size "
                                          "-of csv=p=0 a.m4a"));
  const Bytes raw = bytesOf("raw.bin");
  Bytes adts;
  size_t at = 0, frames = 0;
  for (std::string line; frames < 100 && std::getline(sizes, line);) {
    // std::stoul throws on text without a number, so such lines are passed over first.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const size_t size = std::stoul(line);
    // Checked before the iterators move, because raw.begin() + at + size must not pass the end.
    ASSERT_LE(at + size, raw.size());
    uint8_t header[7];
    BMedia_make_adts_header(2, 1, BMedia_aac_rate_to_index(44100), static_cast<uint32_t>(size), header);
    adts.insert(adts.end(), header, header + 7);
    adts.insert(adts.end(), raw.begin() + at, raw.begin() + at + size);
    at += size;
    ++frames;
  }
  ASSERT_EQ(frames, 100u);
  writeFile(dir_ / "a.aac", std::string(adts.begin(), adts.end()));
  sh(ff + " -v error -y -f aac -i a.aac -f s16le -ac 2 built.pcm");
  sh(ff + " -v error -y -ignore_editlist 1 -i a.m4a -f s16le -ac 2 original.pcm");
  const std::string built = readFile(dir_ / "built.pcm"), original = readFile(dir_ / "original.pcm");
  // 100 frames of 1,024 samples, 2 channels and 2 bytes each are 409,600 bytes. The original holds
  // more frames, so only its first part is compared.
  ASSERT_EQ(built.size(), 100u * 1024 * 2 * 2);
  EXPECT_TRUE(built == original.substr(0, built.size()));
}

// NAL units of a start-code stream.
std::vector<Bytes> units(const Bytes &stream) {
  std::vector<Bytes> out;
  std::vector<size_t> starts;
  // Written as i + 3 <= size because size - 3 would wrap around for a stream shorter than three
  // bytes.
  for (size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next 00 00 01 begins, and the loop then drops zeros before it, such as
    // the first byte of a four-byte start code. In 00 00 00 01 67 64 00 00 00 01 68 the starts are
    // 4 and 10, so the end is 7, then 6, and the unit is 67 64.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    out.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return out;
}

TEST_F(EsHeaders, AvccGivesTheParameterSetsFfmpegWrites) {
  const std::string ff = BMEDIA_FFMPEG;
  sh(ff + " -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -threads 1 -movflags +faststart v.mp4");
  sh(ff + " -v error -y -i v.mp4 -c:v copy -bsf:v h264_mp4toannexb -f h264 v.h264");
  const Bytes mp4 = bytesOf("v.mp4");
  BMediaCodecData data{};
  // The whole MP4 is handed over, so the conversion has to find the avcC box inside it.
  ASSERT_EQ(BMedia_avcc_to_annexb(mp4.data(), static_cast<uint32_t>(mp4.size()), &data), 0);
  Bytes expected;
  // The expected order is SPS (type 7), then PPS (type 8). Only the first of each counts, since
  // the stream may repeat them.
  for (int type : {7, 8}) {
    for (const Bytes &unit : units(bytesOf("v.h264"))) {
      if ((unit[0] & 0x1F) != type) continue;
      expected.insert(expected.end(), {0, 0, 0, 1});
      expected.insert(expected.end(), unit.begin(), unit.end());
      break;
    }
  }
  EXPECT_EQ(Bytes(data.bytes, data.bytes + data.length), expected);
}

// Builds an avcC box around the given sets, each behind a 16-bit big-endian size. spsCount
// replaces the announced number of SPS, so a box can promise more than it holds; -1 announces the
// real number. The count has five bits, so 31 is its largest value.
Bytes avcc(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps, int spsCount = -1) {
  Bytes box{0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, 0x64, 0, 0x1F, 0xFF,
            static_cast<uint8_t>(0xE0 | (spsCount < 0 ? sps.size() : static_cast<size_t>(spsCount)))};
  for (const Bytes &s : sps) {
    box.push_back(static_cast<uint8_t>(s.size() >> 8));
    box.push_back(static_cast<uint8_t>(s.size()));
    box.insert(box.end(), s.begin(), s.end());
  }
  box.push_back(static_cast<uint8_t>(pps.size()));
  for (const Bytes &p : pps) {
    box.push_back(static_cast<uint8_t>(p.size() >> 8));
    box.push_back(static_cast<uint8_t>(p.size()));
    box.insert(box.end(), p.begin(), p.end());
  }
  // The size is known only now. Two bytes are filled, enough for boxes up to 65,535 bytes; a
  // 10-byte SPS and a 4-byte PPS give 14 + 12 + 1 + 6 = 33.
  box[2] = static_cast<uint8_t>(box.size() >> 8);
  box[3] = static_cast<uint8_t>(box.size());
  return box;
}

TEST_F(EsHeaders, AvccSetsAreCheckedAgainstTheBoxAndTheCodecDataSize) {
  const Bytes sps(10, 0x67), pps(4, 0x68);
  BMediaCodecData data{};
  Bytes box = avcc({sps}, {pps});
  ASSERT_EQ(BMedia_avcc_to_annexb(box.data(), static_cast<uint32_t>(box.size()), &data), 0);
  Bytes expected{0, 0, 0, 1};
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), pps.begin(), pps.end());
  EXPECT_EQ(Bytes(data.bytes, data.bytes + data.length), expected);
  // Two start codes of 4 bytes, plus 10 and 4 bytes of sets.
  EXPECT_EQ(data.length, 22);

  struct Case {
    const char *what;
    Bytes box;
  };
  Bytes noType = box;
  noType[5] = 'X';
  // The SPS occupies bytes 16 to 25, so a size of 20 leaves 4 of its 10 bytes inside the box. The
  // buffer still holds them all: the box size has to be the limit, not the buffer's.
  Bytes pastBox = box;
  pastBox[3] = 20;  // the box ends inside the SPS
  const Case cases[] = {
      {"no avcC", noType},
      {"31 sets announced, one there", avcc({sps}, {pps}, 31)},
      {"300 bytes of sets", avcc({Bytes(150, 0x67), Bytes(150, 0x67)}, {pps})},
      {"set past the box", pastBox},
      {"cut inside the header", Bytes(box.begin(), box.begin() + 12)},
  };
  for (const Case &c : cases) {
    // A value no failing call should leave, so the 0 below shows that the failure itself cleared
    // the length.
    data.length = 99;
    EXPECT_EQ(BMedia_avcc_to_annexb(c.box.data(), static_cast<uint32_t>(c.box.size()), &data), -1) << c.what;
    EXPECT_EQ(data.length, 0) << c.what;
  }
  EXPECT_TRUE(logged("avcC parameter sets above 255 bytes, playing without codec header"));
}

TEST_F(EsHeaders, LengthPrefixedFramesBecomeStartCodes) {
  struct Case {
    Bytes in, out;
    int result;
    const char *line;
  };
  // A length and a start code both take 4 bytes, so the conversion works in place and the size
  // stays the same. In the first case the lengths 2 and 1 cover 4 + 2 + 4 + 1 = 11 bytes, and unit
  // 0x65 (type 5, IDR) makes the result 1. A length that runs too far is still overwritten with a
  // start code before -1 is returned, as the last two cases show.
  const Case cases[] = {
      {{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}, 1,
       "after BMediaPlayer_process_avc_data find iframe:1"},
      {{0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x01}, {0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x01}, 0, nullptr},  // one unit of 1
      {{0, 0, 0, 1, 0x67, 0x64}, {0, 0, 0, 1, 0x67, 0x64}, 0,
       "[VOD][AVPLAYER][MISC] This AVC Buffer Need Not Convert,We Can't Judge Frame"},
      {{0, 0, 0, 1, 0x65}, {0, 0, 0, 1, 0x65}, 1, "This AVC Buffer Need Not Convert"},
      // The second length runs past the buffer: the first unit stays converted.
      {{0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 9, 0x41, 0x9B}, {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9B}, -1,
       "[VOD][AVPLAYER][MISC] process_avc_data We Must Find Error [seglen:9 total:12],Quit"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x65}, {0, 0, 0, 1, 0x65}, -1, "We Must Find Error [seglen:-1 total:5]"},
  };
  for (const Case &c : cases) {
    libsdktest::LogCapture::clear();
    Bytes buffer = c.in;
    EXPECT_EQ(BMediaPlayer_process_avc_data(buffer.data(), static_cast<uint32_t>(buffer.size())), c.result);
    EXPECT_EQ(buffer, c.out);
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.line;
    }
  }
}

TEST_F(EsHeaders, KeyFramesAndVisualObjectSequences) {
  struct Case {
    int codec;
    Bytes frame;
    int key;
    const char *line;
  };
  // Codec 3 is judged by H.264 unit types, and the search must go on past an SPS to the IDR slice
  // behind it. Codec 6 is judged by the top two bits after 00 00 01 B6: 0x10 has 00, an I-picture,
  // and 0x50 has 01, a P-picture. Codec 8 answers 0 unchecked.
  const Case cases[] = {
      {3, {0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x65, 0x88}, 1, "[VOD][AVPLAYER][MISC] Find NAL_IDR_SLICE"},
      {3, {0, 0, 1, 0x41, 0x9A}, 0, "[VOD][AVPLAYER][MISC] Current Frame Type NormalFrame"},
      {3, {0, 0, 1, 0x65}, 1, nullptr},
      {3, {0, 0, 1}, 0, nullptr},  // a start code without its unit
      {6, {0, 0, 1, 0xB6, 0x10, 0x00}, 1, "[VOD][AVPLAYER][MISC] Current Frame Type KeyFrame"},
      {6, {0, 0, 1, 0xB6, 0x50, 0x00}, 0, nullptr},
      {8, {0, 0, 1, 0x0F}, 0, "[VOD][AVPLAYER][MISC] Do not need FrameType Check"},
  };
  for (const Case &c : cases) {
    libsdktest::LogCapture::clear();
    EXPECT_EQ(BMedia_check_key_frame(c.codec, c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.key);
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.line;
    }
  }
  const Bytes idr{0, 0, 1, 0x65, 0x88};
  // Here 0 means an IDR slice was found and 3 means none, the opposite sense of
  // BMedia_check_key_frame. With 3 bytes the type byte already lies outside the data.
  EXPECT_EQ(BMedia_avc_check_idr(idr.data(), 5), 0);
  EXPECT_EQ(BMedia_avc_check_idr(idr.data(), 3), 3);
  EXPECT_EQ(BMedia_avc_check_idr(idr.data(), 1), 3);
  struct Vop {
    Bytes data;
    int type;
  };
  // The answer is the two-bit picture type plus 1, so 0x00, 0x40 and 0x80 give 1, 2 and 3. Type 3
  // (0xC0) and a start code with no byte after it both give 0. Other start codes before the B6
  // one, such as B3, are passed over.
  for (const Vop &v : {Vop{{0, 0, 1, 0xB6}, 0}, Vop{{0, 0, 1, 0xB6, 0x00, 0}, 1}, Vop{{0, 0, 1, 0xB6, 0x40, 0}, 2},
                       Vop{{0, 0, 1, 0xB6, 0x80, 0}, 3}, Vop{{0, 0, 1, 0xB6, 0xC0, 0}, 0},
                       Vop{{0, 0, 1, 0xB3, 0x00, 0, 0, 1, 0xB6, 0x40, 0}, 2}, Vop{{0xFF, 0, 0, 1, 0xB6, 0x40}, 0}})
    EXPECT_EQ(BMedia_mpeg4_vop_type(v.data.data(), static_cast<uint32_t>(v.data.size())), v.type);

  BMediaCodecData data{};
  // The byte before the B0 start code is dropped, and everything from that code to the end of the
  // data is kept, including the B5 part.
  const Bytes vos{0x12, 0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09};
  ASSERT_EQ(BMedia_mpeg4_vos_extract(vos.data(), static_cast<uint32_t>(vos.size()), &data), 0);
  EXPECT_EQ(Bytes(data.bytes, data.bytes + data.length), Bytes(vos.begin() + 1, vos.end()));
  EXPECT_EQ(BMedia_mpeg4_vos_extract(vos.data(), 5, &data), -1);  // the start code's end is the data's
  // A valid start code in front of 400 bytes: the refusal comes from the size alone, and it leaves
  // the length at 0.
  Bytes longVos(400, 0x55);
  std::memcpy(longVos.data(), vos.data() + 1, 4);
  EXPECT_EQ(BMedia_mpeg4_vos_extract(longVos.data(), 400, &data), -1);
  EXPECT_EQ(data.length, 0);
}

TEST_F(EsHeaders, WavAndLpcmHeadersDescribeTheSelectedTrack) {
  auto info = std::make_unique<LocalAvInfo>();
  // Track 0 stays all zero, so a header built from the wrong track could not match.
  info->aud_chnl_sel = 1;
  info->audio[1].channels = 2;
  info->audio[1].bits_per_sample = 16;
  info->audio[1].sample_rate = 44100;
  uint8_t wav[BMEDIA_WAV_HEADER_SIZE], lpcm[BMEDIA_WAV_HEADER_SIZE];
  // 12 bytes of RIFF and WAVE, 26 of fmt, 12 of fact and 8 of data head.
  ASSERT_EQ(BMedia_make_wav_header(wav, info.get()), 58);
  EXPECT_TRUE(logged("rate 44100 channel 2 samplesize 16"));
  // The byte rate is 44100 * 2 * 2 = 176,400, or 0x0002B110, stored low byte first, and a sample
  // frame takes 4 bytes. The RIFF and data sizes are near the 32-bit maximum and do not tell the
  // real length.
  const Bytes expected{'R',  'I',  'F',  'F',  0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                       18,   0,    0,    0,    1,    0,    2,    0,    0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
                       4,    0,    16,   0,    0,    0,    'f',  'a',  'c', 't', 4, 0, 0, 0, 0, 0,
                       0,    0,    'd',  'a',  't',  'a',  0x00, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(wav, wav + 58), expected);
  ASSERT_EQ(BMedia_make_lpcm_header(lpcm, info.get()), 58);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] lpcm rate 44100 channel 2 samplesize 16"));
  // The LPCM header is the WAV header with the bytes of each 16-bit pair swapped, text tags
  // included.
  for (int i = 0; i < 58; i += 2) {
    EXPECT_EQ(lpcm[i], wav[i + 1]);
    EXPECT_EQ(lpcm[i + 1], wav[i]);
  }
  EXPECT_EQ(std::string(lpcm, lpcm + 4), "IRFF");

  // A WAV of the builder's header and a second of PCM reads back with its rate and channels.
  info->audio[1].channels = 1;
  info->audio[1].sample_rate = 22050;
  BMedia_make_wav_header(wav, info.get());
  // One second of mono 16-bit sound is 22,050 samples of 2 bytes.
  writeFile(dir_ / "built.wav", std::string(wav, wav + 58) + std::string(22050 * 2, '\x01'));
  const std::string probed =
      sh(ffprobe() + " -v error -show_entries stream=sample_rate,channels,codec_name -of csv=p=0 built.wav");
  // ffprobe prints the fields in its own order, codec name first, not in the order requested.
  EXPECT_EQ(probed.substr(0, probed.find('\n')), "pcm_s16le,22050,1");
}

}  // namespace

// Our Vorbis decoder held against ffmpeg's own decoder and the reference decoder on files of the
// reference encoder and of ffmpeg's libvorbis encoder: every packet decodes, the sample count is
// the same and each channel lies at least 60 dB above the difference.
#include "ogg_test_env.h"

namespace {

using namespace oggtest;

class VorbisDecoderTest : public OggTest {};

struct EncodeCase {
  const char *name;
  int rate;
  int channels;
  double seconds;
  const char *encoder;  // "oggenc" or "ffmpeg"
  const char *options;
};

TEST_F(VorbisDecoderTest, FilesDecodeAsFfmpegAndTheReferenceDecoderDecodeThem) {
  const EncodeCase cases[] = {
      {"q-1_mono_8k.ogg", 8000, 1, 3.0, "oggenc", "-q -1"},
      {"q3_stereo_44k.ogg", 44100, 2, 4.0, "oggenc", "-q 3"},
      {"q10_stereo_96k.ogg", 96000, 2, 2.0, "oggenc", "-q 10"},
      {"q3_51_48k.ogg", 48000, 6, 3.0, "oggenc", "-q 3"},
      {"q-1_51_22k.ogg", 22050, 6, 2.0, "oggenc", "-q -1"},
      {"q10_mono_32k.ogg", 32000, 1, 2.0, "oggenc", "-q 10"},
      {"lavc_stereo_44k.ogg", 44100, 2, 3.0, "ffmpeg", "-c:a libvorbis -q:a 4"},
      {"lavc_51_48k.ogg", 48000, 6, 2.0, "ffmpeg", "-c:a libvorbis -q:a 2"},
  };
  for (const EncodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = std::string(c.name) + ".wav";
    source(wav, c.seconds, c.rate, c.channels);
    std::string file;
    if (std::string(c.encoder) == "oggenc")
      file = oggenc(c.name, wav, c.options);
    else
      file = ffmpeg(c.name, "-i " + shellQuote(media(wav).string()) + " " + c.options);
    int channels = 0, rate = 0, failures = -1;
    const std::string ours = decodeAll(file, &channels, &rate, &failures);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(failures, 0);
    const std::string theirs = ffmpegDecode(c.name);
    // ffmpeg leaves the last packet uncut on some files (up to one block more); the reference
    // decoder cuts it at the last granule position as we do.
    EXPECT_GE(theirs.size(), ours.size());
    EXPECT_LT(theirs.size() - ours.size(), 1024u * static_cast<size_t>(c.channels));
    EXPECT_GE(worstSnr(ours, theirs, c.channels), 60.0);
    std::string reference = oggdec(c.name);
    if (c.channels == 6) {
      // oggdec writes six channels as FL, FR, C, RR, LFE, RL: back to WAVE order.
      auto *s = reinterpret_cast<int16_t *>(reference.data());
      for (size_t f = 0; f + 1 <= reference.size() / 12; ++f) {
        int16_t *x = s + 6 * f;
        const int16_t a = x[3], b = x[4], cc = x[5];
        x[3] = b, x[4] = cc, x[5] = a;
      }
    }
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_GE(worstSnr(ours, reference, c.channels), 60.0);
  }
}

TEST_F(VorbisDecoderTest, AFullScaleSquareClipsAtBothEndsAsFfmpegClipsIt) {
  ffmpeg("square.wav", "-f lavfi -i \"aevalsrc=exprs=if(lt(mod(t*220\\,1)\\,0.5)\\,0.999\\,-0.999):s=44100:d=2\" "
                       "-c:a pcm_s16le");
  const std::string file = oggenc("square.ogg", "square.wav", "-q 6");
  const std::string ours = decodeAll(file);
  ASSERT_FALSE(ours.empty());
  const auto *s = reinterpret_cast<const int16_t *>(ours.data());
  const size_t n = ours.size() / 2;
  EXPECT_EQ(*std::max_element(s, s + n), 32767);
  EXPECT_EQ(*std::min_element(s, s + n), -32768);
  EXPECT_GE(worstSnr(ours, ffmpegDecode("square.ogg"), 1), 60.0);
}

TEST_F(VorbisDecoderTest, ASilentChannelBesideASoundingOneDecodesToZeros) {
  ffmpeg("half.wav", "-f lavfi -i \"aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.02*(random(0)-0.5)|0:s=44100:d=2\" "
                     "-c:a pcm_s16le");
  const std::string file = oggenc("half.ogg", "half.wav", "-q 4");
  const std::string ours = decodeAll(file);
  ASSERT_EQ(ours.size(), 2u * 44100u * 4u);
  const auto *s = reinterpret_cast<const int16_t *>(ours.data());
  int16_t loudest = 0;
  for (size_t f = 0; f < ours.size() / 4; ++f) loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(s[2 * f + 1])));
  EXPECT_LE(loudest, 1);
  EXPECT_GE(worstSnr(ours, ffmpegDecode("half.ogg"), 2), 60.0);
}

}  // namespace

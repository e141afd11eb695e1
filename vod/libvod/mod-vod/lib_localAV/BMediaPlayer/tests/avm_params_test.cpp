// Decoder parameters for the AV manager from stream records: every codec code's mapping, AAC
// rates from sampling-frequency indexes, the codec header, and stream types by media type.
#include "bmedia_avm.h"
#include "bmedia_log_env.h"

#include <cstring>
#include <memory>

namespace {

class AvmParams : public bmediatest::LoggedTest {};

TEST_F(AvmParams, VideoRecordsCarryTheAvManagersCodes) {
  struct Case {
    int codec, avm;
  };
  const Case cases[] = {{1, 0},   {2, 1},   {3, 2},   {4, 3},   {5, 4},   {6, 5},   {7, 8},
                        {8, 6},   {9, 7},   {10, 9},  {15, 14}, {19, 18}, {0, 20},  {20, 20}, {-1, 20}};
  auto info = std::make_unique<LocalAvInfo>();
  LocalAvVideo &video = info->video;
  video = LocalAvVideo{1, 0x100, 0, 25, 720, 576, {}, {}, 3, {}};
  video.priv[0] = 0xAA;
  video.priv[511] = 0xBB;  // the whole area is copied
  for (const Case &c : cases) {
    video.codec = c.codec;
    auto out = std::make_unique<TAVRIX_VDEC_PARAM>();
    out->stream_type = 77;  // left to BMedia_set_avm_stream_type
    EXPECT_EQ(BMedia_video_info_to_avm(video, out.get()), 0);
    auto expected = std::make_unique<TAVRIX_VDEC_PARAM>(TAVRIX_VDEC_PARAM{1, 0x100, c.avm, 25, 720, 576, 3, {}, 77});
    expected->private_data[0] = 0xAA;
    expected->private_data[511] = 0xBB;
    EXPECT_EQ(std::memcmp(out.get(), expected.get(), sizeof *out), 0) << c.codec;
  }
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Video Private Len =3"));
  // No codec header: nothing copied; a length past the area is cut to it.
  video.priv_len = 0;
  auto out = std::make_unique<TAVRIX_VDEC_PARAM>();
  BMedia_video_info_to_avm(video, out.get());
  EXPECT_EQ(out->private_data[0], 0);
  video.priv_len = 100000;
  BMedia_video_info_to_avm(video, out.get());
  EXPECT_EQ(out->private_len, 512);
}

TEST_F(AvmParams, AudioRecordsCarryCodesAndAacRates) {
  struct Case {
    int codec, rate, avm, avmRate;
  };
  const Case cases[] = {
      {1, 44100, 3, 44100},  {2, 44100, 3, 44100},  {3, 44100, 4, 44100}, {4, 3, 15, 48000}, {4, 4, 15, 44100},
      {4, 11, 15, 8000},     {4, 12, 15, 0},        {4, 44100, 15, 0},    {5, 48000, 17, 48000},
      {6, 48000, 129, 48000}, {7, 48000, 6, 48000}, {8, 48000, 9, 48000}, {9, 48000, 10, 48000},
      {10, 8000, 14, 8000},  {11, 8000, 132, 8000}, {12, 8000, 11, 8000}, {13, 8000, 12, 8000},
      {14, 8000, 13, 8000},  {15, 8000, 8, 8000},   {16, 8000, 7, 8000},  {17, 8000, 132, 8000},
      {18, 8000, 48, 8000},  {22, 8000, 52, 8000},  {23, 8000, 64, 8000}, {24, 8000, 131, 8000},
      {25, 8000, 132, 8000}, {0, 8000, 132, 8000},
  };
  auto info = std::make_unique<LocalAvInfo>();
  LocalAvAudio &audio = info->audio[0];
  audio.valid = 1;
  audio.pid = 0x101;
  audio.channels = 2;
  audio.bits_per_sample = 16;
  audio.profile = 1;
  for (const Case &c : cases) {
    audio.codec = c.codec;
    audio.sample_rate = c.rate;
    auto out = std::make_unique<TAVRIX_ADEC_PARAM>();
    EXPECT_EQ(BMedia_audio_info_to_avm(audio, out.get()), 0);
    const auto expected =
        std::make_unique<TAVRIX_ADEC_PARAM>(TAVRIX_ADEC_PARAM{1, 0x101, c.avm, 2, 16, c.avmRate, 1, 0, {}, 0});
    EXPECT_EQ(std::memcmp(out.get(), expected.get(), sizeof *out), 0) << c.codec << " " << c.rate;
  }
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Audio Private Len =0"));
}

TEST_F(AvmParams, StreamTypesFollowTheMediaType) {
  struct Case {
    int media, type;  // 0: both left as they were
  };
  const Case cases[] = {{256, 3}, {259, 3}, {517, 3},  {1024, 3}, {512, 4},  {516, 4},  {519, 4}, {522, 4},
                        {769, 4}, {1025, 4}, {1028, 4}, {1536, 4}, {1540, 4}, {264, 0},  {518, 0}, {260, 0},
                        {1029, 0}, {1541, 0}, {0, 0}};
  for (const Case &c : cases) {
    auto video = std::make_unique<TAVRIX_VDEC_PARAM>();
    auto audio = std::make_unique<TAVRIX_ADEC_PARAM>();
    video->stream_type = audio->stream_type = 9;
    EXPECT_EQ(BMedia_set_avm_stream_type(video.get(), audio.get(), c.media), 0);
    EXPECT_EQ(video->stream_type, c.type ? c.type : 9) << c.media;
    EXPECT_EQ(audio->stream_type, c.type ? c.type : 9) << c.media;
  }
}

}  // namespace

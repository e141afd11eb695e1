// The ASF player's probe, create and media information, held against ffprobe on ffmpeg's
// files, and the header walk's edge cases on copies edited by the test's object writer.
#include "asf_test_env.h"
#include "local_avplayer_format.h"

namespace asftest {
namespace {

using namespace localasf;

class AsfPlayerTest : public AsfTestBase {};

TEST_F(AsfPlayerTest, ProbeReadsTheHeaderGuidFromTheStartWhateverThePosition) {
  const std::string header = guidBytes(guid::kHeader);
  struct Case {
    const char *name;
    std::string bytes;
    int result;
  } cases[] = {
      {"header", header + std::string(64, '\0'), 0},
      {"data_guid", guidBytes(guid::kData) + std::string(64, '\0'), -1},
      {"one_byte_off", std::string(1, '\0') + header + std::string(64, '\0'), -1},
      {"short", header.substr(0, 10), -1},
  };
  for (const Case &c : cases) {
    const int h = openBytes(c.name, c.bytes);
    seekSet(h, 20);
    EXPECT_EQ(local_asf_player_probe(slot(h), nullptr, 0), c.result) << c.name;
  }
}

// Each ffmpeg-made file's media information equals what ffprobe reads from it.
TEST_F(AsfPlayerTest, MediaInformationEqualsFfprobeForEachCodecPair) {
  struct Case {
    const char *name, *codecs;
    bool video;
    int video_code, audio_code;
    const char *fourcc;
  } cases[] = {
      {"wmv2_wma2.wmv", "-c:v wmv2 -c:a wmav2", true, 9, 15, "WMV2"},
      {"wmv1_wma1.wmv", "-c:v wmv1 -c:a wmav1", true, 9, 15, "WMV1"},
      {"mp43_mp3.asf", "-c:v msmpeg4 -c:a libmp3lame", true, 6, 3, "MP43"},
      {"wma2.wma", "-c:a wmav2", false, 0, 15, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asf(c.name, c.codecs, 4, true, c.video);
    const Probe p = probeStreams(media(c.name));
    void *me = createFile(c.name);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.video.present, c.video ? 1 : 0);
    EXPECT_EQ(info.video.codec, c.video_code);
    EXPECT_EQ(info.video_type, c.video_code);
    if (c.video) {
      EXPECT_EQ(info.video.width, p.width);
      EXPECT_EQ(info.video.height, p.height);
      const std::string fourcc = run(shellQuote(ffprobePath()) +
                                     " -v error -select_streams v -show_entries stream=codec_tag_string -of csv=p=0 " +
                                     shellQuote(media(c.name).string()));
      EXPECT_EQ(fourcc.substr(0, 4), c.fourcc);
      // The codec data handed on is the bytes after the BITMAPINFOHEADER, as ffprobe's extradata.
      AVFormatContext *fmt = nullptr;
      ASSERT_EQ(avformat_open_input(&fmt, media(c.name).c_str(), nullptr, nullptr), 0);
      avformat_find_stream_info(fmt, nullptr);
      const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const AVCodecParameters *par = fmt->streams[v]->codecpar;
      EXPECT_EQ(info.video.priv_len, par->extradata_size);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len),
                std::string(reinterpret_cast<const char *>(par->extradata), par->extradata_size));
      avformat_close_input(&fmt);
      EXPECT_EQ(local_asf_player_setspeed(me, 2), 0);
      EXPECT_GT(player(me).stored_entries, 0u);  // ffmpeg writes a Simple Index
    } else {
      EXPECT_EQ(local_asf_player_setspeed(me, 2), -1);
      EXPECT_EQ(player(me).stored_entries, 0u);  // not read for an audio-only file
      EXPECT_EQ(local_asf_player_iframe_getnext(me, 1000), nullptr);
    }
    EXPECT_EQ(info.audio_num, 1);
    EXPECT_EQ(info.audio_type, c.audio_code);
    EXPECT_EQ(info.audio[0].codec, c.audio_code);
    EXPECT_EQ(info.audio[0].valid, 1);
    EXPECT_EQ(info.audio[0].channels, p.channels);
    EXPECT_EQ(info.audio[0].sample_rate, p.rate);
    // The track's codec data is the WAVEFORMATEX as stored.
    EXPECT_GE(info.audio[0].priv_len, 18);
    EXPECT_EQ(rdle(std::string(reinterpret_cast<const char *>(info.audio[0].priv), 4), 0, 2),
              c.audio_code == 3 ? 0x55u : c.name[3] == '1' ? 0x160u : 0x161u);
    EXPECT_NEAR(static_cast<double>(info.duration), p.duration * 1000.0, 100.0);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(localaudio::fromWords(info.file_size), fs::file_size(media(c.name)));
    EXPECT_EQ(player(me).position, player(me).data_start);
    closeAllSlots();
  }
}

// Copies of one file with one header edit each: what create makes of them.
TEST_F(AsfPlayerTest, HeaderWalkEdgeCases) {
  File original = File::parse(wmv("base.wmv"));
  const uint32_t index_entries = static_cast<uint32_t>(indexPackets(original).size());
  ASSERT_GT(index_entries, 2u);
  auto edited = [&](auto edit) {
    File f = original;
    edit(f);
    return f.write();
  };
  const std::string wfx_pro = le(0xFFFE, 2) + le(2, 2) + le(44100, 4) + le(16000, 4) + le(4096, 2) + le(24, 2) +
                              le(22, 2) + le(20, 2) + le(3, 4) + le(0x0162, 4) +
                              std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  struct Case {
    const char *name;
    std::string bytes;
    bool created;
    std::function<void(void *)> check;
  } cases[] = {
      {"one_header_object", edited([](File &f) { f.header.resize(1); }), false, nullptr},
      {"packet_size_below_32", edited([](File &f) {
         Object *fp = f.find(guid::kFileProperties);
         fp->body.replace(68, 4, le(31, 4));
       }),
       false, nullptr},
      // Packets larger than the lent memory: no packet buffer is laid out past it.
      {"packet_size_past_the_memory", edited([](File &f) {
         f.find(guid::kFileProperties)->body.replace(68, 4, le(0xFFFFFFF8u, 4));
       }),
       false, nullptr},
      {"object_past_the_header", [&] {
         std::string s = original.write();
         // The first header object's size runs past the header object.
         const size_t at = 30 + 16;
         s.replace(at, 8, le(rdle(s, 16, 8) + 100, 8));
         return s;
       }(),
       false, nullptr},
      // An object size that wraps the walk back to the first object (with a header claiming
      // 2^32 - 1 objects): refused at once, not walked again and again.
      {"object_size_wrapping_back", [&] {
         std::string s = original.write();
         s.replace(24, 4, le(0xFFFFFFFFu, 4));
         const size_t second = 30 + rdle(s, 30 + 16, 8);
         s.replace(second + 16, 8, le(0 - static_cast<uint64_t>(second - 30), 8));
         return s;
       }(),
       false, nullptr},
      // Header extension sub-objects whose second size wraps back to the first.
      {"extension_wrapping_back", edited([](File &f) {
         const std::string sub = std::string(16, '\x21') + le(32, 8) + std::string(8, '\0');
         const std::string back = std::string(16, '\x22') + le(0 - uint64_t{32}, 8);
         const std::string data = sub + back;
         f.header.insert(f.header.begin() + 1, Object{guidBytes(guid::kHeaderExtension),
                                                      std::string(16, '\0') + le(6, 2) + le(data.size(), 4) + data});
       }),
       false, nullptr},
      // A command stream with error-correction data is passed over and the walk stays aligned.
      {"command_stream", edited([](File &f) {
         f.header.insert(f.header.begin() + 1, Object{guidBytes(guid::kStreamProperties),
                                                      streamBody(guid::kCommandMedia, 3, std::string(12, '\x33'),
                                                                 std::string(8, '\x44'))});
       }),
       true,
       [&](void *me) {
         EXPECT_EQ(infoOf(me).video.codec, 9);
         EXPECT_EQ(infoOf(me).audio[0].codec, 15);
         EXPECT_EQ(player(me).stream_count, 2u);
         EXPECT_EQ(player(me).stored_entries, index_entries);
       }},
      // WAVE_FORMAT_EXTENSIBLE with the WMA Pro subformat: the WMA_PRO code, the valid bits.
      {"wma_pro_extensible", edited([&](File &f) { setTypeData(*f.stream(guid::kAudioMedia), wfx_pro); }),
       true,
       [&](void *me) {
         const LocalAvInfo info = infoOf(me);
         EXPECT_EQ(info.audio[0].codec, 16);
         EXPECT_EQ(info.audio_type, 16);
         EXPECT_EQ(info.audio[0].bits_per_sample, 20);
         EXPECT_EQ(player(me).format_tag, 0x0162u);
         EXPECT_EQ(info.audio[0].priv_len, static_cast<int>(wfx_pro.size()));
       }},
      {"no_simple_index", edited([](File &f) { f.removeIndex(); }), true,
       [](void *me) { EXPECT_EQ(player(me).stored_entries, 0u); }},
      // A truncated Simple Index keeps the entries read.
      {"truncated_index", [&] {
         std::string s = original.write();
         return s.substr(0, s.size() - 6 * (index_entries - 2) + 3);  // two entries and half of a third
       }(),
       true,
       [](void *me) {
         EXPECT_EQ(player(me).stored_entries, 2u);
         EXPECT_EQ(player(me).index_count, 2u);
         EXPECT_TRUE(logged("Parse index object insufficient!"));
       }},
      // 30,000 entries: every second one kept at twice the interval (entry k still k intervals).
      {"index_of_30000", edited([&](File &f) {
         std::vector<uint32_t> packets = indexPackets(f), many;
         for (uint32_t k = 0; k < 30000; ++k) many.push_back(packets[std::min<size_t>(k / 100, packets.size() - 1)]);
         for (Object &o : f.tail)
           if (o.is(guid::kSimpleIndex)) o.body = simpleIndex(many, 10);
       }),
       true,
       [&](void *me) {
         EXPECT_EQ(player(me).stored_entries, 15000u);
         EXPECT_EQ(player(me).index_interval, 20u * 10000u);
         std::vector<uint32_t> packets = indexPackets(original);
         EXPECT_EQ(player(me).index[1234].packet, packets[std::min<size_t>(2468 / 100, packets.size() - 1)]);
         EXPECT_TRUE(logged("can only store 25600"));
       }},
      // An entry count of 2^32 - 1 over a few entries: thinned to what the table takes (the
      // first entry) and the reading ends at the object's end.
      {"index_count_near_2_32", edited([](File &f) {
         for (Object &o : f.tail)
           if (o.is(guid::kSimpleIndex)) o.body.replace(28, 4, le(0xFFFFFFFFu, 4));
       }),
       true,
       [&](void *me) {
         EXPECT_EQ(player(me).stored_entries, 1u);
         EXPECT_EQ(player(me).index[0].packet, indexPackets(original)[0]);
         start(me);
         EXPECT_EQ(local_asf_player_seekto(me, 0), 0);
       }},
      // A second video stream and audio streams past the eight track records are ignored.
      {"extra_streams", edited([](File &f) {
         Object video = *f.stream(guid::kVideoMedia), audio = *f.stream(guid::kAudioMedia);
         video.body.replace(56, 2, le(9, 2));
         f.header.push_back(video);
         for (int n = 10; n < 18; ++n) {
           audio.body.replace(56, 2, le(n, 2));
           f.header.push_back(audio);
         }
       }),
       true,
       [](void *me) {
         const LocalAvInfo info = infoOf(me);
         EXPECT_EQ(info.audio_num, 8);
         EXPECT_EQ(player(me).stream_count, 9u);
         EXPECT_EQ(player(me).video.stream, 1u);
         EXPECT_EQ(player(me).audio.stream, 2u);
       }},
      // Type-specific data past 1,024 bytes fails that stream only.
      {"long_type_data", edited([](File &f) {
         Object *a = f.stream(guid::kAudioMedia);
         setTypeData(*a, typeData(*a) + std::string(1100, '\0'));
       }),
       true,
       [](void *me) {
         EXPECT_EQ(infoOf(me).audio_num, 0);
         EXPECT_EQ(infoOf(me).video.codec, 9);
       }},
      // Codec data past the one-byte length (300 bytes after the BITMAPINFOHEADER) is not
      // handed on: the stream stays, without a sequence header.
      {"long_codec_data", edited([](File &f) {
         Object *v = f.stream(guid::kVideoMedia);
         const std::string d = typeData(*v);
         const std::string bih = le(40 + 300, 4) + d.substr(11 + 4, 36) + std::string(300, '\x5A');
         setTypeData(*v, d.substr(0, 9) + le(bih.size(), 2) + bih);
       }),
       true,
       [](void *me) {
         const LocalAvInfo info = infoOf(me);
         EXPECT_EQ(info.video.codec, 9);
         EXPECT_EQ(info.video.priv_len, 0);
         EXPECT_EQ(player(me).video_private_length, 0);
         EXPECT_EQ(local_asf_player_get_extra_data(me), nullptr);
         EXPECT_TRUE(logged("Codec private data of 300 bytes is too long"));
         start(me);
         EXPECT_NE(local_asf_player_block_getdata(me), nullptr);
       }},
      // A format block of 318 bytes (a cbSize of 300): the track keeps its codec, without the
      // block as codec data.
      {"long_audio_format", edited([](File &f) {
         Object *a = f.stream(guid::kAudioMedia);
         setTypeData(*a, typeData(*a).substr(0, 16) + le(300, 2) + std::string(300, '\x11'));
       }),
       true,
       [](void *me) {
         const LocalAvInfo info = infoOf(me);
         EXPECT_EQ(info.audio_num, 1);
         EXPECT_EQ(info.audio[0].codec, 15);
         EXPECT_EQ(info.audio[0].priv_len, 0);
         EXPECT_EQ(player(me).audio_format_length, 0);
         EXPECT_TRUE(logged("Audio format block of 318 bytes is too long"));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *me = createBytes(c.name, c.bytes);
    EXPECT_EQ(me != nullptr, c.created);
    if (me && c.check) c.check(me);
    if (!c.created) { EXPECT_TRUE(logged("Create Failed,Error out!")); }
    closeAllSlots();
  }
}

TEST_F(AsfPlayerTest, InfoModeGivesTheInformationWithoutBuffersAndSmallMemoryFails) {
  wmv("info.wmv");
  void *full = createFile("info.wmv");
  ASSERT_NE(full, nullptr);
  const LocalAvInfo expected = infoOf(full);
  closeAllSlots();
  void *me = createFile("info.wmv", LOCAL_INFO_FLAG_FILE_INFO);
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.video.codec, expected.video.codec);
  EXPECT_EQ(info.duration, expected.duration);
  EXPECT_EQ(info.audio[0].sample_rate, expected.audio[0].sample_rate);
  EXPECT_EQ(player(me).packet, nullptr);
  EXPECT_EQ(player(me).stored_entries, 0u);
  EXPECT_EQ(local_asf_player_block_getdata(me), nullptr);
  EXPECT_EQ(local_asf_player_seekto(me, 1000), -1);
  closeAllSlots();
  // A block that cannot hold the index table and the object buffers.
  EXPECT_EQ(create(openFile("info.wmv"), 0, 300000), nullptr);
}

// Through the local player's probe chain and installation: WMV as 514 with the extra-data
// slot, WMA as 1026 (after create when no hint named it); a file without an extension too.
TEST_F(AsfPlayerTest, TheProbeChainFindsAsfAndWmaBecomes1026) {
  wmv("chain.wmv");
  asf("chain.wma", "-c:a wmav2", 3, true, false);
  put("chain_wma_noext", slurp(media("chain.wma")));
  struct Case {
    const char *name;
    int type;
  } cases[] = {{"chain.wmv", 514}, {"chain.wma", 1026}, {"chain_wma_noext", 1026}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = std::string("file:///media/") + c.name;
    LocalAvPlayer p{};
    p.url = url.c_str();
    p.url_kind = 256;
    p.ins_id = 1;
    p.file = slot(openFile(c.name));
    p.work = work_.data();
    p.work_size = kWorkSize;
    ASSERT_EQ(local_avplayer_probe(&p), 0);
    // The ".wma" hint names 1026 at once; either way the ASF operations are installed.
    EXPECT_TRUE(p.media_type == 514 || p.media_type == 1026) << p.media_type;
    ASSERT_EQ(local_avplayer_install_format(&p), 0);
    EXPECT_EQ(p.media_type, c.type);
    EXPECT_NE(p.fmt.get_extra_data, nullptr);
    EXPECT_EQ(p.fmt.pause, nullptr);
    EXPECT_EQ(p.avinfo.audio[0].codec, 15);
    closeAllSlots();
  }
}

struct PlatformCase {
  const char *soc;
  const char *codecs;
  bool created;
  int video_code;
};
class AsfPlatformRules : public AsfTestBase, public ::testing::WithParamInterface<PlatformCase> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam().soc + "\n"; }
};

// Sigma plays WMV3 only and Broadcom refuses MPEG-4 video, by the configured SoC type.
TEST_P(AsfPlatformRules, CreateFollowsThePlatformsCodecRules) {
  asf("p.asf", GetParam().codecs, 2);
  void *me = createFile("p.asf");
  EXPECT_EQ(me != nullptr, GetParam().created);
  if (me) { EXPECT_EQ(infoOf(me).video.codec, GetParam().video_code); }
}
INSTANTIATE_TEST_SUITE_P(Socs, AsfPlatformRules,
                         ::testing::Values(PlatformCase{"SIGMA", "-c:v wmv2 -c:a wmav2", false, 0},
                                           PlatformCase{"BCM7405", "-c:v msmpeg4 -c:a wmav2", false, 0},
                                           PlatformCase{"BCM7405", "-c:v wmv2 -c:a wmav2", true, 9},
                                           PlatformCase{"HISI", "-c:v wmv2 -c:a wmav2", true, 21}),
                         [](const auto &info) { return std::string(info.param.soc) + std::to_string(info.index); });

}  // namespace
}  // namespace asftest

// The WAVE header and the file and resource sources over the same fixtures, written field by
// field: data start, format, the data region's ends, seeks; and ffprobe's reading of every
// accepted fixture against ours.
#include "soundeffect_internal.h"
#include "wave_fixture.h"

#include "mc_file.h"
#include "sdk_rdfs.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace {

using namespace sdktest;

// Builds WAVE files from a table of layouts and checks three readers of them: the header parser on
// bytes in memory, and the file and resource sources on the same bytes written to disk. A row
// states where the data starts or that the header is refused, and whether the file source gives up
// sooner. Accepted files are read to the end, sought in, and then shown to ffprobe, whose numbers
// must agree. The sound module and the wave service are not started here.
std::string ffprobe(const std::string &file) {
  const std::string cmd = "ffprobe -v error -show_entries stream=channels,sample_rate,bits_per_sample,duration_ts "
                          "-of json '" + file + "'";
  std::string text;
  // If the command cannot be started the text stays empty, which the JSON parser discards, so the
  // test fails there.
  FILE *pipe = popen(cmd.c_str(), "r");
  char buffer[1024];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) pclose(pipe);
  return text;
}

// One layout with its expected results. The resource source has no flag of its own, as it must
// accept what the parser accepts.
struct Row {
  const char *what;
  WavLayout layout;
  int start;          // the data start seDecoder_getWaveHeadInfo gives, -1 refused
  bool fileRefuses;   // the file source's 1024 header bytes do not reach "data"
};

// The expected starts follow from the layout: 12 bytes up to "WAVE", 8 + 16 for the format chunk
// and 8 for the data header make 44. A LIST chunk of 26 adds 34 and gives 78; the odd chunk adds 8
// + 6 and gives 58.
std::vector<Row> rows() {
  const Bytes pcm = counting(600);
  WavLayout canonical;
  canonical.pcm = pcm;
  WavLayout stereo = canonical;
  stereo.channels = 2;
  stereo.rate = 48000;
  WavLayout eight = canonical;
  eight.bits = 8;
  WavLayout list = canonical;
  list.before = {{"LIST", counting(26)}};
  WavLayout odd = canonical;
  odd.before = {{"junk", counting(5)}};  // padded to 6
  WavLayout trailing = canonical;
  trailing.after = {{"id3 ", counting(40)}};
  WavLayout fmt18 = canonical;
  fmt18.formatSize = 18;
  WavLayout far = canonical;
  // 44 + 8 + 1100 = 1152, beyond the file source's header bytes but within reach of the other two
  // readers.
  far.before = {{"LIST", counting(1100)}};
  WavLayout fmt40 = canonical;
  fmt40.formatSize = 40;
  WavLayout floats = canonical;
  floats.tag = 3;
  WavLayout huge = canonical;
  huge.before = {{"LIST", Bytes(8)}};
  WavLayout cut = canonical;
  // The RIFF then ends at byte 8 + 30 = 38, inside the data header that begins at 36.
  cut.riffSize = 30;
  return {
      {"canonical", canonical, 44, false},
      {"stereo 48 kHz", stereo, 44, false},
      {"8 bits", eight, 44, false},
      {"LIST before data", list, 78, false},
      {"odd chunk before data", odd, 58, false},
      {"trailing chunk", trailing, 44, false},
      {"format chunk of 18", fmt18, 46, false},
      {"data after byte 1024", far, 1152, true},
      {"format chunk of 40", fmt40, -1, true},
      {"float samples", floats, -1, true},
      {"RIFF size ending before data", cut, -1, true},
      {"huge chunk", huge, -2, true},  // its size is patched below
  };
}

// Damages a good file of 52 bytes in one place per case and expects -1 with the matching log line.
// The first case is one byte short of the 44 that the smallest header takes.
TEST(WaveHeader, BadInputIsRefusedWithItsLine) {
  Capture::install();
  SeWaveHeadInfo info{};
  const Bytes good = makeWav([] {
    WavLayout s;
    s.pcm = counting(8);
    return s;
  }());
  struct Case {
    const char *what;
    Bytes bytes;
    const char *line;
  } cases[] = {
      {"43 bytes", Bytes(good.begin(), good.begin() + 43), "the input params error!"},
      {"not RIFF", [&] { Bytes b = good; b[0] = 'X'; return b; }(), "not RIFF file"},
      {"not WAVEfmt", [&] { Bytes b = good; b[12] = 'X'; return b; }(), "not wav file, error"},
      {"chunk sizes of 0xFFFFFFFF", [&] { Bytes b = good; b[40] = b[41] = b[42] = b[43] = 0xff; b[36] = 'x'; return b; }(),
       "no pcm data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the line of an earlier case could be found again.
    Capture::clear();
    EXPECT_EQ(seDecoder_getWaveHeadInfo(c.bytes.data(), static_cast<int>(c.bytes.size()), &info), -1);
    EXPECT_NE(Capture::all().find(c.line), std::string::npos) << Capture::all();
    EXPECT_NE(Capture::all().find("breakpoint!"), std::string::npos);
  }
  EXPECT_EQ(seDecoder_getWaveHeadInfo(nullptr, 100, &info), -1);
  EXPECT_EQ(seDecoder_getWaveHeadInfo(good.data(), static_cast<int>(good.size()), nullptr), -1);
}

// Sets up the file root and the resource reader, which the two kinds of source need; the
// configuration names "ui" as the resource folder.
class WaveSource : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("zip-ui-path = ui\n");
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    ASSERT_EQ(sdk_rdfs_init(), 0);
  }
  void TearDown() override {
    sdk_rdfs_exit();
    McFileSys_setRoot(nullptr);
    SdkTest::TearDown();
  }
};

TEST_F(WaveSource, HeadersRegionsAndSeeksOfTheFileAndResourceSources) {
  std::vector<Row> table = rows();
  for (size_t i = 0; i < table.size(); ++i) {
    Row &row = table[i];
    SCOPED_TRACE(row.what);
    Bytes file = makeWav(row.layout);
    if (row.start == -2) {  // the LIST chunk claims 0xFFFFFFFF bytes
      // Bytes 40 to 43 are the size of the LIST chunk, whose id follows the 12 + 24 bytes before
      // it. A parser that added this size in 32 bits would wrap around.
      for (int i = 40; i < 44; ++i) file[static_cast<size_t>(i)] = 0xff;
      row.start = -1;
    }
    const std::string name = "s" + std::to_string(i) + ".wav";
    {
      std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), static_cast<long>(file.size()));
      // The same bytes go below "ui" for the resource source.
      writeFile(dir_ / "ui" / name, std::string(file.begin(), file.end()));
    }
    SeWaveHeadInfo info{};
    EXPECT_EQ(seDecoder_getWaveHeadInfo(file.data(), static_cast<int>(file.size()), &info), row.start);

    struct Src {
      const char *kind;
      const SeSourceOps *ops;
      std::string url;
      bool refuses;
    };
    for (const Src &src : {Src{"file", seSource_fileOps(), "file:///" + name, row.fileRefuses},
                           Src{"resource", seSource_resOps(), "ui://" + name, row.start < 0}}) {
      SCOPED_TRACE(src.kind);
      int ready = -1;
      // The address of ready is passed as the owner, and the callback writes its result there; -1
      // would mean that it was never called.
      void *s = src.ops->open(src.url.c_str(), &ready, [](void *owner, int ok) { *static_cast<int *>(owner) = ok; });
      // A bad header does not make open fail; the refusal shows in getInfo.
      ASSERT_NE(s, nullptr);
      McWaveFormat format{};
      const int filled = src.ops->getInfo(s, &format);
      EXPECT_EQ(filled, src.refuses ? 0 : 1);
      if (filled) {
        EXPECT_EQ(format.channelSize, row.layout.channels);
        EXPECT_EQ(format.bitsPerSample, row.layout.bits);
        EXPECT_EQ(format.samplesPerSec, row.layout.rate);
        // The whole region is the PCM, nothing of a chunk after it.
        Bytes got(2000);
        // Reads of 7 bytes never match the sample size, and 600 = 85 * 7 + 5 makes the last one
        // short. The total must stop at the end of the data, even with a chunk behind it.
        int n = 0, total = 0;
        while ((n = src.ops->read(s, got.data() + total, 7)) > 0) total += n;
        got.resize(static_cast<size_t>(total));
        EXPECT_EQ(got, row.layout.pcm);
        // Seeks: back from the end, from the data start, refused outside the region.
        EXPECT_EQ(src.ops->seek(s, 0, SE_SEEK_END), 1);
        EXPECT_EQ(src.ops->read(s, got.data(), 10), 0);
        // The offset counts back from the end, so 601 of 600 bytes would land one byte before the
        // data.
        EXPECT_EQ(src.ops->seek(s, static_cast<int>(row.layout.pcm.size()) + 1, SE_SEEK_END), 0);
        EXPECT_EQ(src.ops->seek(s, 5, SE_SEEK_DATA), 1);
        // From position 5 this would reach -1. The refused seek must leave the position alone, as
        // the next read has to give byte 5, which is 5 * 7 + 1 = 36.
        EXPECT_EQ(src.ops->seek(s, -6, SE_SEEK_CURRENT), 0) << "before the data start";
        uint8_t b = 0;
        EXPECT_EQ(src.ops->read(s, &b, 1), 1);
        EXPECT_EQ(b, row.layout.pcm[5]);
      }
      src.ops->start(s);
      // Start reports ready before it returns, and with 1 even for a source whose header was
      // refused.
      EXPECT_EQ(ready, 1);
      src.ops->close(s);
    }
    if (row.start > 0) {
      const nlohmann::json probe = nlohmann::json::parse(ffprobe((dir_ / name).string()), nullptr, false);
      ASSERT_FALSE(probe.is_discarded());
      ASSERT_FALSE(probe["streams"].empty()) << probe.dump();
      const auto &st = probe["streams"][0];
      EXPECT_EQ(st["channels"].get<int>(), row.layout.channels);
      // ffprobe writes the sample rate as a string, unlike the channels and the bits.
      EXPECT_EQ(std::stoi(st["sample_rate"].get<std::string>()), static_cast<int>(row.layout.rate));
      EXPECT_EQ(st["bits_per_sample"].get<int>(), row.layout.bits);
      // The duration is counted in frames: 600 bytes of 16-bit mono are 300, and 300 * 1 * 16 / 8
      // gives 600 again.
      EXPECT_EQ(st["duration_ts"].get<long>() * row.layout.channels * row.layout.bits / 8,
                static_cast<long>(info.dataSize));
    }
  }
}

// A missing file, a path leading out of the root and an empty name must all fail at open.
TEST_F(WaveSource, NamesThatGiveNoSource) {
  writeFile(dir_ / "dir" / "x", "x");
  for (const char *url : {"file:///missing.wav", "file:///../../etc/passwd", "file:///"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(seSource_fileOps()->open(url, nullptr, nullptr), nullptr);
  }
  // A directory opens on the host, but holds no header.
  if (void *s = seSource_fileOps()->open("file:///dir", nullptr, nullptr)) {
    McWaveFormat f{};
    // The directory must then be refused when its header is asked for, and the source still has to
    // be closed.
    EXPECT_EQ(seSource_fileOps()->getInfo(s, &f), 0);
    seSource_fileOps()->close(s);
  }
  EXPECT_EQ(seSource_resOps()->open("ui://sound/none.wav", nullptr, nullptr), nullptr);
}

}  // namespace

// The record reader over records made by tools/bootad_pack.py: the block walk, its ends and
// every truncation of a record holding each kind of display block.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bootad_record.h"
#include "bootad_records.h"

namespace {

using adtest::iframe;
using adtest::pack;

class BootAdRecord : public dvbtest::DvbTest {
 protected:
  std::string make(const std::string &arguments) { return pack(dir_ / "bootData.gif", arguments); }

  static int version(std::string_view r) {
    uint8_t v[3] = {};
    if (!bootad_getProperty(BOOTAD_GET_GIF_VERSION, r.data(), static_cast<long>(r.size()), v)) return -1;
    return bootad_versionNumber(v);
  }
  static int playTimes(std::string_view r) {
    uint16_t times = 0;
    if (!bootad_getProperty(BOOTAD_GET_PLAY_TIMES, r.data(), static_cast<long>(r.size()), &times)) return -1;
    return times;
  }
  struct Shown {
    int type;
    std::string bytes;
    int delay;
    bool operator==(const Shown &) const = default;
  };
  // Every display record of a walk, with the result of the call that ended it.
  static std::vector<Shown> walk(std::string_view r, int *last = nullptr, int limit = 16) {
    std::vector<Shown> out;
    BootAdDisplayInfo info{};
    int ret = 0;
    while (limit-- > 0 && (ret = bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, r.data(), static_cast<long>(r.size()),
                                                    &info)) != 0)
      out.push_back({info.type, std::string(reinterpret_cast<const char *>(info.data), info.length), info.delay});
    if (last) *last = ret;
    return out;
  }
};

std::string dvbBytes(uint16_t f, uint16_t s, uint8_t m, uint16_t a, uint16_t v) {
  const uint8_t b[9] = {uint8_t(f), uint8_t(f >> 8), uint8_t(s), uint8_t(s >> 8), m,
                        uint8_t(a), uint8_t(a >> 8), uint8_t(v), uint8_t(v >> 8)};
  return std::string(reinterpret_cast<const char *>(b), sizeof b);
}

TEST_F(BootAdRecord, RecordsOfThePackToolReadInFileOrder) {
  const std::string red = adtest::readBytes(iframe("red")), blue = adtest::readBytes(iframe("blue"));
  struct Case {
    const char *name;
    std::string arguments;
    int version, playTimes;
    std::vector<Shown> shown;
  } cases[] = {
      {"two frames replace the frame buffer in turn",
       "--version 0x010203 --play-times 2 --frame " + iframe("red").string() + ":150 --frame " +
           iframe("blue").string() + ":40",
       0x010203, 2, {{BOOTAD_TYPE_FRAME, red, 150}, {BOOTAD_TYPE_FRAME, blue, 40}}},
      {"a global colour table of size 7 skips 768 bytes",
       "--version 7 --colour-bits 7 --frame " + iframe("red").string(), 7, 0, {{BOOTAD_TYPE_FRAME, red, 100}}},
      {"a DVB service keeps its nine bytes, a URL the rest of its comment",
       "--version 9 --play-times 1 --dvb 0x299,0x6875,0x40,0x101,0x100:20 --url http://ad.example/x",
       9, 1, {{BOOTAD_TYPE_DVB, dvbBytes(0x299, 0x6875, 0x40, 0x101, 0x100), 20},
              {BOOTAD_TYPE_URL, "http://ad.example/x", 0}}},
      {"no display blocks", "--version 0xFFFFFF", 0xFFFFFF, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string r = make(c.arguments);
    EXPECT_EQ(version(r), c.version);
    EXPECT_EQ(playTimes(r), c.playTimes);
    int last = -1;
    EXPECT_EQ(walk(r, &last), c.shown);
    EXPECT_EQ(last, 0);
    // The trailer ended the walk and reset the cursor: the next walk starts afresh.
    EXPECT_EQ(playTimes(r), c.playTimes);
    EXPECT_EQ(walk(r), c.shown);
  }
  EXPECT_TRUE(logged("[BOOTAD]bootad_get_record_type record_type=59.\n"));
}

TEST_F(BootAdRecord, VersionQueryLeavesAWalkWhereItIs) {
  const std::string r = make("--version 5 --frame " + iframe("red").string() + " --frame " + iframe("blue").string());
  ASSERT_EQ(playTimes(r), 0);
  BootAdDisplayInfo info{};
  ASSERT_EQ(bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, r.data(), static_cast<long>(r.size()), &info), 1);
  EXPECT_EQ(version(r), 5);
  ASSERT_EQ(bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, r.data(), static_cast<long>(r.size()), &info), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.data), info.length), adtest::readBytes(iframe("blue")));
  // An abandoned walk: the next play-times query meets no header, fails and resets the cursor.
  EXPECT_EQ(playTimes(r), -1);
  EXPECT_EQ(playTimes(r), 0);
}

TEST_F(BootAdRecord, HeadersOtherThanGif89aFailEveryProperty) {
  std::string r = make("--version 5 --play-times 3 --frame " + iframe("red").string());
  for (const char *head : {"GIF87a", "GIF89b", "PNG\r\n\x1a"}) {
    SCOPED_TRACE(head);
    std::memcpy(r.data(), head, 6);
    sdktest::Capture::clear();
    EXPECT_EQ(version(r), -1);
    EXPECT_EQ(playTimes(r), -1);
    EXPECT_TRUE(walk(r).empty());
    EXPECT_TRUE(logged("[BOOTAD] the gif version is not 89a version!\n"));
    EXPECT_TRUE(logged("[BOOTAD] bootad_parse_common_data, It's not a gif picture with remark!\n"));
    EXPECT_TRUE(logged("[BOOTAD] bootad_get_extend_info, read head is failed!\n"));
  }
}

TEST_F(BootAdRecord, BadCallsAnswerZero) {
  const std::string r = make("--version 5");
  uint16_t out = 0;
  EXPECT_EQ(bootad_getProperty(BOOTAD_GET_PLAY_TIMES, nullptr, 10, &out), 0);
  EXPECT_EQ(bootad_getProperty(BOOTAD_GET_PLAY_TIMES, r.data(), 0, &out), 0);
  EXPECT_EQ(bootad_getProperty(BOOTAD_GET_PLAY_TIMES, r.data(), static_cast<long>(r.size()), nullptr), 0);
  EXPECT_EQ(countLogged(" : failed return!"), 3);
  EXPECT_EQ(bootad_getProperty(9, r.data(), static_cast<long>(r.size()), &out), 0);
  EXPECT_TRUE(logged("[BOOTAD] _getProperty, msg(9) is unknown!\n"));
  EXPECT_TRUE(logged(" : breakpoint!"));
}

// Every prefix of a record with each kind of block answers without reading past it (the ASan
// run checks the reads); only the whole record yields every block.
TEST_F(BootAdRecord, TruncatedRecordsOfEveryKindAnswerZero) {
  const std::string r = make("--version 5 --play-times 1 --colour-bits 2 --url http://a/ --dvb 1,2,3,4,5 --frame " +
                             iframe("red").string());
  ASSERT_EQ(playTimes(r), 1);
  const size_t blocks = walk(r).size();
  ASSERT_EQ(blocks, 3u);
  for (size_t n = 1; n < r.size() - 1; ++n) {
    const std::vector<char> cut(r.begin(), r.begin() + static_cast<long>(n));  // exact size: ASan sees a read past it
    const std::string_view copy(cut.data(), cut.size());
    if (playTimes(copy) < 0) continue;
    int last = -1;
    EXPECT_LT(walk(copy, &last).size(), blocks) << n;
    EXPECT_EQ(last, 0) << n;
  }
  // A cut before the trailer still has every block; the walk then ends on the missing byte.
  int last = -1;
  ASSERT_EQ(playTimes(r.substr(0, r.size() - 1)), 1);
  EXPECT_EQ(walk(r.substr(0, r.size() - 1), &last).size(), blocks);
  EXPECT_TRUE(logged("the record is truncated!"));
}

// A frame whose image data outgrow its stated length, or fall short of it, is refused.
TEST_F(BootAdRecord, FrameDataMustFillItsStatedLength) {
  const std::string red = adtest::readBytes(iframe("red"));
  const std::string r = make("--version 5 --frame " + iframe("red").string());
  const size_t at = r.find("\x21\xfe\x03\x01");
  ASSERT_NE(at, std::string::npos);
  for (int delta : {-1, +1}) {
    SCOPED_TRACE(delta);
    std::string bad = r;
    const unsigned stated = static_cast<unsigned>(red.size() + delta);
    bad[at + 4] = static_cast<char>(stated & 0xFF);
    bad[at + 5] = static_cast<char>(stated >> 8);
    ASSERT_EQ(playTimes(bad), 0);
    int last = -1;
    EXPECT_TRUE(walk(bad, &last).empty());
    EXPECT_EQ(last, 0);
    EXPECT_EQ(playTimes(bad), 0);  // the failure reset the cursor
    walk(bad);
  }
}

// Any extension may stand where a block's graphic control extension belongs; an application
// extension there writes its version and play times, which must stay inside the reader's own
// scratch space (the ASan run checks).
TEST_F(BootAdRecord, AnyExtensionInPlaceOfTheControlOneStaysInBounds) {
  const std::string r = make("--version 5 --frame " + iframe("red").string() + ":77");
  const size_t at = r.find("\x21\xf9\x04");
  ASSERT_NE(at, std::string::npos);
  const std::string application = std::string("\x21\xff\x0b", 3) + "ABCDEFGH" + std::string("\x01\x02\x03\x03\x01\x09\x00\x00", 8);
  const std::string bad = r.substr(0, at) + application + r.substr(at + 8);
  ASSERT_EQ(playTimes(bad), 0);
  int last = -1;
  const std::vector<Shown> shown = walk(bad, &last);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].delay, 0x0201) << "the version's first two bytes";
  EXPECT_EQ(shown[0].bytes, adtest::readBytes(iframe("red")));
}

// giftext, an independent GIF reader, lists the same blocks in the same order.
TEST_F(BootAdRecord, GiftextListsTheSameBlocks) {
  if (std::string(AD_GIFTEXT).empty() || std::string(AD_GIFTEXT).ends_with("NOTFOUND"))
    GTEST_SKIP() << "giftext (giflib-tools) is not installed";
  make("--version 5 --frame " + iframe("red").string() + ":30 --dvb 1,2,3,4,5 --url http://a/");
  const std::string listed = dvbtest::run(std::string(AD_GIFTEXT) + " " + (dir_ / "bootData.gif").string());
  std::vector<std::string> order;
  for (const char *marker : {"application block", "comment", "graphics control", "Image #", "terminated normally"})
    for (size_t at = listed.find(marker); at != std::string::npos; at = listed.find(marker, at + 1))
      order.push_back(std::to_string(at) + " " + marker);
  std::sort(order.begin(), order.end(), [](const std::string &a, const std::string &b) {
    return std::stoul(a) < std::stoul(b);
  });
  std::vector<std::string> names;
  for (const std::string &o : order) names.push_back(o.substr(o.find(' ') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"application block", "comment", "graphics control", "Image #", "comment",
                                             "graphics control", "Image #", "comment", "terminated normally"}));
  EXPECT_NE(listed.find("DelayTime: 30"), std::string::npos);
}

}  // namespace

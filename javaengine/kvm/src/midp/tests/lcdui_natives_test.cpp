// The lcdui natives on the real machine: test programs compiled at build time draw into
// mutable images, read the pixels back with getRGB and hand them to the test through a native
// of the test's own; the test compares them with references computed here or by PIL.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_test_support.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "lcdui_placement.h"
#include "mfile.h"
#include "midp_lcdui.h"
#include "pcsl_file.h"
#include "pcsl_font.h"
#include "pcsl_gfx_env.h"

namespace {

using pcsltest::Picture;

std::map<std::string, std::vector<std::string>> gLines;

// LcduiOut.put: the first word names the line, the rest are its values.
void outPut(KvmCall *call) {
  std::istringstream in(kittest::stringArg(call, 1));
  std::string tag, word;
  in >> tag;
  std::vector<std::string> words;
  while (in >> word) words.push_back(word);
  gLines[tag] = words;
}

const KvmNativeRow kOutRows[] = {
    KVM_NATIVE_ROW("LcduiOut", "put", "(Ljava/lang/String;)V", KVM_NATIVE_DIRECT, outPut, void(jstring)),
};

constexpr uint32_t kBlack = 0xFF000000;

class LcduiRun : public pcsltest::PcslGfxTest {
 protected:
  void SetUp() override {
    PcslGfxTest::SetUp();
    ASSERT_NE(pcsl_font_initialize(12, 12, 16, 22, 16), nullptr);
    kvm_addNatives(kOutRows, 1);
    midp_addNatives();
    gLines.clear();
  }
  int run(const char *mainClass) {
    static const std::string jar = kittest::readFile(LCDUI_PROGRAMS_JAR);
    KvmStartArgs args{mainClass, 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                      static_cast<int32_t>(jar.size()), 0, nullptr, nullptr};
    return kvm_start(&args);
  }
  static const std::vector<std::string> &line(const std::string &tag) {
    static const std::vector<std::string> none;
    auto it = gLines.find(tag);
    EXPECT_NE(it, gLines.end()) << "no line " << tag;
    return it == gLines.end() ? none : it->second;
  }
  static int number(const std::string &tag, size_t index) {
    const auto &words = line(tag);
    return index < words.size() ? std::stoi(words[index]) : -1;
  }
  static Picture picture(const std::string &tag) {
    const auto &words = line(tag);
    Picture p;
    if (words.size() < 2) return p;
    p.width = std::stoi(words[0]);
    p.height = std::stoi(words[1]);
    for (size_t i = 2; i < words.size(); ++i) p.words.push_back(static_cast<uint32_t>(std::stoul(words[i], nullptr, 16)));
    EXPECT_EQ(p.words.size(), static_cast<size_t>(p.width) * p.height) << tag;
    return p;
  }
};

// The 5 x 3 source of LcduiDraw.
uint32_t sourcePixel(int x, int y) {
  const uint32_t i = static_cast<uint32_t>(y * 5 + x);
  return kBlack | (i * 17) << 16 | (255 - i * 13) << 8 | (i * 5 + 40);
}

// Where destination (dx, dy) of a w x h region drawn with a transform reads in the region.
void spriteSource(int transform, int w, int h, int dx, int dy, int *sx, int *sy) {
  switch (transform) {
    case 0: *sx = dx, *sy = dy; break;
    case 1: *sx = dx, *sy = h - 1 - dy; break;
    case 2: *sx = w - 1 - dx, *sy = dy; break;
    case 3: *sx = w - 1 - dx, *sy = h - 1 - dy; break;
    case 4: *sx = dy, *sy = dx; break;
    case 5: *sx = dy, *sy = h - 1 - dx; break;
    case 6: *sx = w - 1 - dy, *sy = dx; break;
    default: *sx = w - 1 - dy, *sy = h - 1 - dx; break;
  }
}

struct Ink {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};
Ink inkOf(const Picture &p, uint32_t paper) {
  Ink ink;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.at(x, y) != paper) {
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

TEST_F(LcduiRun, DrawingProgramsPixels) {
  ASSERT_EQ(run("LcduiDraw"), 0) << sdktest::Capture::all();

  // fillRect: exactly the clip (3, 2, 4, 3) after translation (2, 1) turns red.
  const Picture fill = picture("fill");
  ASSERT_EQ(fill.width, 10);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(fill.at(x, y), (x >= 3 && x < 7 && y >= 2 && y < 5) ? 0xFFFF0000u : 0xFF0000FFu) << x << "," << y;

  // Text: TOP|LEFT puts the box's top-left at (10, 30); BASELINE|LEFT moves it up by two
  // thirds of the height.
  const int height = number("font", 0);
  ASSERT_GT(height, 0);
  const Picture top = picture("text20"), baseline = picture("text68");
  const Ink topInk = inkOf(top, 0xFFFFFFFF);
  EXPECT_GE(topInk.left, 10);
  EXPECT_GE(topInk.top, 30);
  EXPECT_LT(topInk.bottom, 30 + height);
  EXPECT_LT(topInk.left, 10 + number("font", 2));
  const int shift = height * 2 / 3;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(baseline.at(x, y), y + shift < 60 ? top.at(x, y + shift) : 0xFFFFFFFFu) << x << "," << y;

  // Styles: 3 (bold and italic) is plain; 4 adds an ink row below the plain text.
  const Picture plain = picture("style0"), both = picture("style3"), underlined = picture("style4");
  EXPECT_EQ(both.words, plain.words);
  EXPECT_NE(underlined.words, plain.words);
  EXPECT_GT(inkOf(underlined, 0xFFFFFFFF).bottom, inkOf(plain, 0xFFFFFFFF).bottom);
  const Picture form = picture("form0");
  EXPECT_NE(inkOf(form, 0xFFFFFFFF).right, -1);
  for (const char *other : {"form1", "form2", "form3"}) EXPECT_EQ(picture(other).words, form.words) << other;
  EXPECT_EQ(number("sizes", 0), number("sizes", 1));  // size 32 is medium
  EXPECT_LT(number("sizes", 2), number("sizes", 1));
  EXPECT_GT(number("sizes", 3), number("sizes", 1));
  EXPECT_EQ(number("widths", 0), 0);
  EXPECT_EQ(number("widths", 1), number("widths", 2));  // substringWidth("Hg", 1, 1) == charWidth('g')
  EXPECT_EQ(number("widths", 3), number("font", 2));    // charsWidth of "Hg" == stringWidth("Hg")

  // An image wholly outside the clip leaves every pixel.
  for (uint32_t word : picture("outside").words) EXPECT_EQ(word, 0xFF00FF00u);

  // Every transform of the region (1, 0, 4, 3) at (3, 2) under the clip (4, 3, 8, 9).
  for (int t = 0; t < 8; ++t) {
    const Picture dst = picture("region" + std::to_string(t));
    ASSERT_EQ(dst.width, 12) << t;
    const int W = t & 4 ? 3 : 4, H = t & 4 ? 4 : 3;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        uint32_t want = kBlack;
        if (x >= 4 && y >= 3 && x >= 3 && x < 3 + W && y >= 2 && y < 2 + H) {
          int sx = 0, sy = 0;
          spriteSource(t, 4, 3, x - 3, y - 2, &sx, &sy);
          want = sourcePixel(1 + sx, sy);
        }
        EXPECT_EQ(dst.at(x, y), want) << "transform " << t << " at " << x << "," << y;
      }
  }
  // TRANS_MIRROR with the left part clipped: columns 3 and 4 show source columns 1 and 0.
  const Picture mirror = picture("mirror");
  const int mirrored[5] = {-1, -1, -1, 1, 0};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(mirror.at(x, y), mirrored[x] < 0 ? kBlack : sourcePixel(mirrored[x], y)) << x << "," << y;

  // createImage(src, 0, 0, 3, 2, TRANS_ROT90) is 2 wide and 3 high.
  const Picture rot = picture("rot90");
  ASSERT_EQ(rot.width, 2);
  ASSERT_EQ(rot.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      int sx = 0, sy = 0;
      spriteSource(5, 3, 2, x, y, &sx, &sy);
      EXPECT_EQ(rot.at(x, y), sourcePixel(sx, sy)) << x << "," << y;
    }

  // drawArc with arcAngle -90 equals the arc from 270 over 90 degrees.
  const Picture arc = picture("arc0");
  EXPECT_EQ(arc.words, picture("arc1").words);
  EXPECT_NE(inkOf(arc, 0xFFFFFFFF).right, -1);

  // drawRGB with scan length 5, width 3, offset 1 at (1, 1).
  const Picture rgb = picture("rgb");
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t element = static_cast<uint32_t>(1 + (y - 1) * 5 + (x - 1));
      EXPECT_EQ(rgb.at(x, y), (x >= 1 && y >= 1) ? kBlack | element * 0x0F0F0F : 0xFFFFFFFFu) << x << "," << y;
    }

  // copyArea of columns 0-4 onto 2-6 copies the original columns.
  const Picture copy = picture("copy");
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) {
      const int from = x >= 2 && x < 7 ? x - 2 : x;
      EXPECT_EQ(copy.at(x, y), kBlack | static_cast<uint32_t>(from) * 0x201000 | static_cast<uint32_t>(y) * 0x80)
          << x << "," << y;
    }

  // Copies to a destination partly outside the target land clipped: column 0 gets column 4;
  // then columns 6 and 7 get columns 0 (by now column 4's) and 1.
  const Picture edges = picture("edges");
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) {
      const int from = x == 0 || x == 6 ? 4 : x == 7 ? 1 : x;
      EXPECT_EQ(edges.at(x, y), kBlack | static_cast<uint32_t>(from) * 0x201000 | static_cast<uint32_t>(y) * 0x80)
          << x << "," << y;
    }
  for (uint32_t word : picture("arcNone").words) EXPECT_EQ(word, 0xFFFFFFFFu);

  // Translated by (1, 1): the line's ink on row 1 from column 1 to 4, the triangle inside its
  // box (1, 3)-(7, 9) and covering its inner corner.
  const Picture shapes = picture("shapes");
  for (int x = 1; x <= 4; ++x) EXPECT_EQ(shapes.at(x, 1), kBlack) << x;
  EXPECT_EQ(shapes.at(5, 1), 0xFFFFFFFFu);
  EXPECT_EQ(shapes.at(0, 1), 0xFFFFFFFFu);
  EXPECT_NE(shapes.at(2, 4), 0xFFFFFFFFu);
  for (int y = 2; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inBox = x >= 1 && x <= 7 && y >= 3 && y <= 9;
      EXPECT_TRUE(inBox || shapes.at(x, y) == 0xFFFFFFFFu) << x << "," << y;
    }
  // The dotted rectangle leaves gaps the solid one fills.
  const Picture solid = picture("stroke0"), dotted = picture("stroke1");
  int solidInk = 0, dottedInk = 0;
  for (size_t i = 0; i < solid.words.size(); ++i) {
    solidInk += solid.words[i] != 0xFFFFFFFFu;
    dottedInk += dotted.words[i] != 0xFFFFFFFFu;
  }
  EXPECT_GT(dottedInk, 0);
  EXPECT_LT(dottedInk, solidInk);

  EXPECT_EQ(line("pixel"), (std::vector<std::string>{"00123456", "00123456"}));

  // getRGB with scan length -5 from offset 10: the last row first.
  const auto &up = line("up");
  ASSERT_EQ(up.size(), 15u);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(std::stoul(up[static_cast<size_t>(10 - r * 5 + c)], nullptr, 16), sourcePixel(c, r)) << r << "," << c;

  const auto &kept = line("kept");
  ASSERT_EQ(kept.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    const bool inside = i == 2 || i == 3 || i == 7 || i == 8;
    const uint32_t want = !inside ? 7u : sourcePixel(1 + static_cast<int>(i - 2) % 5, 1 + static_cast<int>(i - 2) / 5);
    EXPECT_EQ(std::stoul(kept[i], nullptr, 16), want) << i;
  }

  // The built-in icon equals PIL's decode of its bytes; a missing one and an over-long name
  // leave no picture.
  MFile *icon = mfile_open("checkbox_on.png", "rb");
  ASSERT_NE(icon, nullptr);
  std::string bytes(static_cast<size_t>(mfile_size(icon)), '\0');
  mfile_read(icon, bytes.data(), 1, static_cast<int32_t>(bytes.size()));
  mfile_close(icon);
  std::ofstream(file("icon.png"), std::ios::binary) << bytes;
  const Picture iconPixels = picture("icon");
  EXPECT_EQ(iconPixels.width, 10);
  EXPECT_EQ(iconPixels.height, 11);
  EXPECT_EQ(iconPixels.words, pcsltest::pilPixels(file("icon.png")).words);
  EXPECT_EQ(line("missing"), std::vector<std::string>{"false"});
  EXPECT_EQ(line("longname"), std::vector<std::string>{"false"});

  // Each decoder's picture equals PIL's decode (JPEG within 2 levels).
  for (const char *name : {"pic.png", "pic.gif", "pic.jpg", "pic.bmp"}) {
    const Picture got = picture(name);
    const Picture want = pcsltest::pilPixels(std::filesystem::path(LCDUI_PICTURES) / name);
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    const int tolerance = std::string(name) == "pic.jpg" ? 2 : 0;
    for (size_t i = 0; i < got.words.size(); ++i)
      EXPECT_LE(pcsltest::channelDistance(got.words[i], want.words[i]), tolerance) << name << " pixel " << i;
  }
}

TEST_F(LcduiRun, BadCallsRaiseTheirExceptions) {
  ASSERT_EQ(run("LcduiBad"), 0) << sdktest::Capture::all();
  const std::string npe = "java.lang.NullPointerException:", iae = "java.lang.IllegalArgumentException:",
                    aioobe = "java.lang.ArrayIndexOutOfBoundsException:",
                    sioobe = "java.lang.StringIndexOutOfBoundsException:", oome = "java.lang.OutOfMemoryError:";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"drawStringNull", npe},          {"drawImageNull", npe},
      {"drawRGBNull", npe},             {"stringVcenter", iae},
      {"imageBaseline", iae},           {"anchorMinus1", iae},
      {"anchor128", iae},               {"anchorTwoHorizontal", iae},
      {"substring", sioobe},            {"substringBeforeAnchor", sioobe},
      {"chars", aioobe},                {"regionTransform8", iae},
      {"regionOwnDestination", iae},    {"regionPastSource", iae},
      {"rgbMinusX", aioobe},            {"rgbShort", aioobe},
      {"rgbNarrowScan", aioobe},        {"rgbOverflow", aioobe},
      {"randomBytes", oome},            {"zeroBytes", oome},
      {"decodeNull", aioobe},           {"substringWidthOffset2", sioobe},
      {"charsWidthNull", npe},          {"getRGBScan5", iae},
      {"getRGBNegativeSize", "ok"},     {"getRGBLargeScan", aioobe},
      {"regionOfMissing", iae + " srcImage native object is null"},
      {"rgbImageOverflow", iae},        {"mutableRefused", oome + "create mutable image fail"},
  };
  for (const auto &[tag, want] : cases) {
    const auto &words = line(tag);
    std::string got;  // the words joined again: a message's leading space comes back
    for (const auto &w : words) got += (got.empty() ? "" : " ") + w;
    // The message's leading space is lost to the word split: compare without it.
    // An empty message reaches Java as none (null).
    std::string expected = want;
    if (!expected.empty() && expected.back() == ':') expected += "null";
    EXPECT_EQ(got, expected) << tag;
  }
  // Nothing was drawn by the refused calls.
  for (uint32_t word : picture("untouched").words) EXPECT_EQ(word, 0u);
}

TEST_F(LcduiRun, ChineseTextThroughTheGb2312ReaderAndWriter) {
  ASSERT_EQ(pcsl_gbk_open(), 0);
  ASSERT_EQ(run("LcduiText"), 0) << sdktest::Capture::all();
  pcsl_gbk_close();
  using W = std::vector<std::string>;
  EXPECT_EQ(line("written"), (W{"c4", "e3", "ba", "c3", "20", "62", "6f", "78", "3f"}));
  const W units{"4f60", "597d", "20", "62", "6f", "78", "3f"};
  EXPECT_EQ(line("read"), units);
  EXPECT_EQ(line("trickled"), units);
  EXPECT_EQ(line("streamWriter"), (W{"GB2312", "c4", "e3", "ba", "c3"}));
  EXPECT_EQ(line("streamReader"), (W{"2", "4f60", "597d"}));
  EXPECT_EQ(line("utf8Reader"), W{"4f60"});
  EXPECT_EQ(line("hostStrings"), (W{"4f60", "ba", "c3"}));  // the host's String(byte[]) and getBytes()
  // A lone lead byte: 0, and the whole output range overwritten (zeros), nothing beyond it.
  EXPECT_EQ(line("leadOnly"), (W{"0", "61", "0", "0", "64"}));
  const std::string aioobe = "java.lang.ArrayIndexOutOfBoundsException:null";
  for (const char *tag : {"readPastIn", "readPastOut", "readNegative", "writePastOut"}) {
    EXPECT_EQ(line(tag), W{aioobe}) << tag;
  }
  EXPECT_EQ(line("readNull"), W{"java.lang.NullPointerException:null"});
  EXPECT_EQ(line("untouched"), (W{"61", "0", "0", "64"}));
}

TEST_F(LcduiRun, StorageNativesKeepFilesUnderTheRoot) {
  char pattern[] = "/tmp/lcdui_store_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  pcsl_file_resetTables();
  pcsl_storage_setExecutablePath((dir + "/box").c_str());
  ASSERT_EQ(pcsl_file_startPort(), 0);
  static const char kJad[] = "MIDlet-1: A, , A\n";
  mfile_setJad(kJad, static_cast<int32_t>(sizeof kJad - 1));
  const int result = run("LcduiStore");
  mfile_clearJad();
  pcsl_file_stopPort();
  pcsl_file_resetTables();
  pcsl_storage_setExecutablePath(nullptr);
  ASSERT_EQ(result, 0) << sdktest::Capture::all();
  using W = std::vector<std::string>;
  EXPECT_EQ(line("avail"), W{"1048576"});
  EXPECT_EQ(line("root"), W{"root0/"});
  EXPECT_EQ(line("readMissing"), W{"java.io.IOException:-"});
  EXPECT_EQ(line("rw"), (W{"5", "-1", "5", "hello"}));
  EXPECT_EQ(line("badRange"), (W{"java.lang.IndexOutOfBoundsException:-", "java.lang.IndexOutOfBoundsException:-"}));
  EXPECT_EQ(line("truncated"), W{"0"});
  EXPECT_EQ(line("token0"), (W{"-1", "java.io.IOException:file_is_invalidata"}));
  EXPECT_EQ(line("jad"), (W{"10", std::to_string(sizeof kJad - 1), "MIDl", "java.io.IOException:-"}));
  const auto &list = line("list");
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), (std::set<std::string>{"root0/ab1", "root0/ab2", "null"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], "null");
  EXPECT_EQ(line("renamed"), (W{"false", "true", "java.io.IOException:rename_fail"}));
  EXPECT_EQ(line("deleted"), (W{"false", "java.io.IOException:delete_storage"}));
  EXPECT_EQ(line("long"), W{"java.io.IOException:name_too_long"});
  const std::string root = dir + "/j2me/";
  EXPECT_TRUE(std::filesystem::exists(root + "e\xEF\xBF\xA9"));  // the byte 0xE9 as the unit 0xFFE9
  EXPECT_EQ(std::filesystem::file_size(root + "b.db"), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/c.db"));
  EXPECT_FALSE(std::filesystem::exists(root + "x"));  // the descriptor came from memory
  std::filesystem::remove_all(dir);
}

TEST_F(LcduiRun, RecordStoresOutliveTheirRunAndStayInsideTheRoot) {
  char pattern[] = "/tmp/lcdui_rms_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string root = dir + "/j2me/";
  pcsl_file_resetTables();
  pcsl_storage_setExecutablePath((dir + "/box").c_str());
  ASSERT_EQ(pcsl_file_startPort(), 0);
  ASSERT_EQ(run("LcduiRmsWrite"), 0) << sdktest::Capture::all();
  EXPECT_EQ(line("missing"), std::vector<std::string>{"refused"});
  EXPECT_EQ(line("ids"), (std::vector<std::string>{"1", "1", "2", "3", "2", "B", "c"}));
  // A writer stopped after writing the new file and before renaming it over the old one.
  std::set<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(root)) files.insert(entry.path().filename().string());
  std::string listStore;
  for (const auto &f : files)
    if (f.find("list.rms") != std::string::npos) listStore = f;
  ASSERT_FALSE(listStore.empty());
  std::ofstream(root + listStore.substr(0, listStore.size() - 4) + ".new") << "half written";
  pcsl_file_stopPort();
  ASSERT_EQ(pcsl_file_startPort(), 0);  // the box started again
  gLines.clear();
  ASSERT_EQ(run("LcduiRmsRead"), 0) << sdktest::Capture::all();
  pcsl_file_stopPort();
  pcsl_file_resetTables();
  pcsl_storage_setExecutablePath(nullptr);
  EXPECT_EQ(line("escape"), (std::vector<std::string>{"true", "1"}));
  EXPECT_EQ(line("list"), (std::vector<std::string>{"2", "B", "4"}));
  const auto &stores = line("stores");
  EXPECT_EQ(std::set<std::string>(stores.begin(), stores.end()), (std::set<std::string>{"../escape", "list"}));
  // Every file is a plain file directly under the root; nothing beside it.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path() == std::filesystem::path(dir + "/j2me")) continue;
    EXPECT_EQ(entry.path().parent_path(), std::filesystem::path(dir + "/j2me")) << entry.path();
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
  }
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string &f) {
    return f.find("%002e%002e%002fescape.rms") != std::string::npos;
  }));
  std::filesystem::remove_all(dir);
}

TEST(LcduiNativeTable, EveryLcduiNativeHasItsRowAndEveryRowItsMethod) {
  midp_addNatives();
  std::set<std::string> declared;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(LCDUI_CLASSES_DIR)) {
    if (entry.path().extension() != ".class") continue;
    for (const auto &m : kittest::nativeMethodsOf(kittest::readFile(entry.path()))) {
      if (!kittest::isMidpLayerNative(m.className, m.name)) continue;
      declared.insert(m.className + "." + m.name + m.descriptor);
      EXPECT_NE(kvm_findNative(m.className.c_str(), m.name.c_str(), m.descriptor.c_str()), nullptr)
          << "no row for " << m.className << "." << m.name << m.descriptor;
    }
  }
  const KvmNativeRow *const *rows = nullptr;
  const int count = kvm_listNatives(&rows);
  int lcdui = 0;
  for (int i = 0; i < count; ++i) {
    const std::string cls = rows[i]->className;
    if (!kittest::isMidpLayerNative(cls, rows[i]->name)) continue;
    ++lcdui;
    EXPECT_TRUE(declared.count(cls + "." + rows[i]->name + rows[i]->descriptor)) << cls << "." << rows[i]->name;
  }
  EXPECT_EQ(lcdui, static_cast<int>(declared.size()));
}

// The placements with hand-made cases: anchors, the text box and crops with mirrors.
TEST(LcduiPlacement, AnchorsTextBoxesAndCrops) {
  struct AnchorCase {
    int anchor, forbidden, valid;
  };
  for (const AnchorCase &c : std::vector<AnchorCase>{{0, 64, 1},   {20, 64, 1}, {68, 64, 0}, {68, 2, 1},  {18, 2, 0},
                                                     {-1, 0, 0},   {128, 0, 0}, {4, 0, 0},   {16, 0, 0},  {28, 0, 0},
                                                     {17, 64, 1},  {3, 0, 1},   {40, 2, 1},  {127, 0, 0}})
    EXPECT_EQ(lcdui_anchorValid(c.anchor, c.forbidden), c.valid) << c.anchor;
  struct TextCase {
    int anchor, x, y;
  };
  for (const TextCase &c : std::vector<TextCase>{{20, 10, 30}, {68, 10, 20}, {36, 10, 15}, {17, 0, 30}, {24, -10, 30}}) {
    int32_t x = 10, y = 30;
    lcdui_placeText(c.anchor, 20, 15, &x, &y);
    EXPECT_EQ(x, c.x) << c.anchor;
    EXPECT_EQ(y, c.y) << c.anchor;
  }
  // A 10 x 4 region at (2, 3) of its source drawn at (0, 0) with the clip (3, 1, 20, 20).
  struct CropCase {
    int transform;
    LcduiPlacement want;
  };
  for (const CropCase &c : std::vector<CropCase>{{0, {3, 1, 5, 4, 7, 3}},
                                                 {2, {3, 1, 2, 4, 7, 3}},
                                                 {1, {3, 1, 5, 3, 7, 3}},
                                                 {4, {3, 1, 3, 6, 9, 1}}}) {
    LcduiPlacement p{0, 0, 2, 3, 10, 4};
    ASSERT_EQ(lcdui_placeImage(&p, 3, 1, 20, 20, 0, c.transform), 1);
    EXPECT_EQ(p.x, c.want.x) << c.transform;
    EXPECT_EQ(p.y, c.want.y) << c.transform;
    EXPECT_EQ(p.sx, c.want.sx) << c.transform;
    EXPECT_EQ(p.sy, c.want.sy) << c.transform;
    EXPECT_EQ(p.width, c.want.width) << c.transform;
    EXPECT_EQ(p.height, c.want.height) << c.transform;
  }
  LcduiPlacement outside{-10, 0, 0, 0, 10, 4};
  EXPECT_EQ(lcdui_placeImage(&outside, 0, 0, 20, 20, 0, 0), 0);  // ends at the clip's left edge
}

}  // namespace

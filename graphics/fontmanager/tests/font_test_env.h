// Helpers of the font manager tests: a temporary file root holding a font image packed by
// the packer from Debian's fonts and a font.xml, the manager started over it, and reference
// values from fontTools.
#ifndef FONT_TEST_ENV_H
#define FONT_TEST_ENV_H

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "font_internal.h"
#include "graphics_font.h"
#include "sdk_rdfs.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fonttest {

namespace fs = std::filesystem;
using LogCapture = libsdktest::LogCapture;

// A member of a test image: a host file linked in, or literal bytes.
struct Member {
  std::string name;
  std::string source;  // a host path, or empty
  std::string bytes;   // used when source is empty
};

inline Member fileMember(const std::string &name, const std::string &source) { return {name, source, {}}; }
inline Member bytesMember(const std::string &name, const std::string &bytes) { return {name, {}, bytes}; }

// A font.xml from (family, file) pairs, with an optional defaultFace and engine lines.
inline std::string fontXml(const std::vector<std::pair<std::string, std::string>> &faces,
                           const std::string &defaultFace = {}, const std::string &extra = {}) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<font>\n";
  if (!defaultFace.empty()) xml += "  <defaultFace>" + defaultFace + "</defaultFace>\n";
  for (const auto &f : faces)
    xml += "  <face><faceName>" + f.first + "</faceName><fileName>" + f.second + "</fileName></face>\n";
  xml += extra + "</font>\n";
  return xml;
}

class FontTest : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    graphics_font_finalize();
    sdk_rdfs_exit();
    FontManager_setEngineTablesForTest(nullptr);
    TempDirTest::TearDown();
  }

  // Packs xfont.dat in the file root from the members.
  void packImage(const std::vector<Member> &members) {
    const fs::path stage = dir_ / "image-src";
    fs::remove_all(stage);
    fs::create_directories(stage);
    for (const auto &m : members) {
      if (!m.source.empty())
        fs::create_symlink(m.source, stage / m.name);
      else
        writeFile(stage / m.name, m.bytes);
    }
    int status = -1;
    run(std::string(FONTMANAGER_RDFSPACK) + " --format 2 -o " + quote((dir_ / "xfont.dat").string()) + " " +
            quote(stage.string()),
        &status);
    ASSERT_EQ(status, 0);
  }

  // Writes a font.xml variant to a file of its own and checks it with xmllint.
  bool wellFormed(const std::string &xml) {
    writeFile(dir_ / "check.xml", xml);
    int status = -1;
    run(std::string(FONTMANAGER_XMLLINT) + " --noout " + quote((dir_ / "check.xml").string()) + " 2>/dev/null",
        &status);
    return status == 0;
  }

  // Packs the members with a checked font.xml and starts the resource layer and the manager.
  void startWith(std::vector<Member> members, const std::string &xml, const std::string &config = {}) {
    if (!xml.empty()) {
      ASSERT_TRUE(wellFormed(xml)) << xml;
      members.push_back(bytesMember("font.xml", xml));
    }
    packImage(members);
    start(config);
  }
  void start(const std::string &config = {}) {
    loadConfig("tavrix-font-file = xfont.dat\n" + config);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    ASSERT_EQ(graphics_font_init(), 1);
  }

  static bool logged(const std::string &text) { return LogCapture::all().find(text) != std::string::npos; }

  // Runs the fontTools reference script and returns its output lines split into words.
  static std::vector<std::vector<std::string>> reference(const std::string &args) {
    std::string out = run(std::string(FONTMANAGER_PYTHON) + " " + FONTMANAGER_REFERENCE + " " + args);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> row;
      std::string w;
      while (words >> w) row.push_back(w);
      if (!row.empty()) rows.push_back(row);
    }
    return rows;
  }

  static GraphicsFont fontOf(const std::string &family, int size = 24) {
    GraphicsFont font{};
    GraphicsFont_init(&font);
    GraphicsFont_setFamily(&font, family.c_str());
    GraphicsFont_setPixelSize(&font, size);
    GraphicsFont_setWeight(&font, 3);
    return font;
  }

  static std::vector<uint16_t> units(const std::u16string &text) { return {text.begin(), text.end()}; }
};

}  // namespace fonttest

#endif

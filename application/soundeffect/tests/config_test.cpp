// The configuration file: small fixtures parsed by the module and, as a reference, by a reader
// written in python3 here; lookups, default paths and the length reader.
#include "soundeffect_internal.h"

#include "mc_file.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

using namespace sdktest;

// A reader of the file format with Python's XML parser: one line per entry,
// "kind|name|params|url|volume|control|times" (params and paths joined by ';').
constexpr const char *kReader = R"PY(
import sys, re, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
def low(e): return e.tag.lower()
def pct(t):
    m = re.match(r'\s*([+-]?\d+)', t or '')
    return max(0, int(m.group(1))) if m else 0
def ctl(t): return {'play': 2, 'stop': 709, 'default': 255}.get((t or '').strip().lower(), 0)
for e in root:
    if low(e) == 'soundfiledefaultpath':
        parts = [re.sub(r'^[^A-Za-z]*', '', p) for p in (e.text or '').strip().split(',')]
        print('1|' + ';'.join(p for p in parts if p) + '||||0|0|0')
    elif low(e) == 'soundeffect':
        kind, name, params = 0, '', []
        vals = {'soundid': '', 'volumerate': 0, 'playcontrol': 0, 'playtimes': 0}
        for c in e:
            t = (c.text or '').strip()
            if low(c) == 'process' and kind in (0, 2): kind, name = 2, t
            elif low(c) == 'eventgroup':
                if kind == 0: kind = 3
                for g in c:
                    gt = (g.text or '').strip()
                    if low(g) == 'eventname': name = gt
                    elif low(g) == 'param':
                        params = [int(x) for x in re.findall(r'\d+', gt)][:gt.count(',') + 1]
            elif low(c) == 'soundid': vals['soundid'] = t.replace("'", '').replace('"', '')
            elif low(c) == 'volumerate': vals['volumerate'] = pct(t)
            elif low(c) == 'playcontrol': vals['playcontrol'] = ctl(t)
            elif low(c) == 'playtimes': vals['playtimes'] = int(t or 0)
        if kind == 0: vals = {'soundid': '', 'volumerate': 0, 'playcontrol': 0, 'playtimes': 0}
        print('%d|%s|%s|%s|%d|%d|%d' % (kind, name if kind else '', ';'.join(map(str, params)), vals['soundid'],
              vals['volumerate'], vals['playcontrol'], vals['playtimes']))
)PY";

// The tests depend on the order of these six entries, numbered from 0: the default paths, an entry
// with neither process nor group, the onFocus process, then three event groups. Both onkeydown
// groups hold 90, so a lookup of 90 shows that the earlier one wins, while 13 is found only in the
// second.
constexpr const char *kFixture = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<soundEffectConfig>
  <soundFileDefaultPath>ui://sound/, file:///b</soundFileDefaultPath>
  <soundEffect><soundId>nothing.wav</soundId></soundEffect>
  <soundEffect>
    <process>onFocus</process>
    <soundId>'ui://sound/tone.wav'</soundId><volumeRate>50%</volumeRate>
    <playcontrol>Default</playcontrol><playtimes>2</playtimes>
  </soundEffect>
  <soundEffect>
    <eventGroup><eventName>onkeydown</eventName><param>90,14</param></eventGroup>
    <soundId>"a.wav"</soundId><volumeRate>80</volumeRate><playcontrol>stop</playcontrol>
  </soundEffect>
  <soundEffect>
    <eventGroup><eventName>onkeydown</eventName><param>90,13</param></eventGroup>
    <soundId>b.wav</soundId><volumeRate>70%</volumeRate><playcontrol>play</playcontrol>
  </soundEffect>
  <soundEffect>
    <eventGroup><eventName>mykeys</eventName><param>9</param></eventGroup>
    <soundId>c.wav</soundId>
  </soundEffect>
</soundEffectConfig>
)XML";

// Gives a parsed entry the same text form as the python reader prints, so that the two lists can
// be compared as strings. A change to the field order here needs the same change in kReader.
std::string describe(const SoundEffectConfigItem &e) {
  std::ostringstream out;
  out << e.kind << '|';
  if (e.kind == SE_CONFIG_DEFAULT_PATH) {
    for (int i = 0; i < e.pathCount; ++i) out << (i ? ";" : "") << e.paths[i];
    out << "||||0|0|0";
    return out.str();
  }
  out << e.name << '|';
  for (int i = 0; i < e.paramCount; ++i) out << (i ? ";" : "") << e.params[i];
  out << '|' << e.soundUrl << '|' << e.volumeRate << '|' << e.playControl << '|' << e.playTimes;
  return out.str();
}

class Config : public SdkTest {
 protected:
  // The root has to be set before load() runs, because seConfigMgr_create takes no path of its
  // own.
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-soundeffect-level = 7\n");
    McFileSys_setRoot(dir_.c_str());  // "soundEffect.xml" is read from the test's folder
  }
  void TearDown() override {
    seConfigMgr_destroy(config_);
    SdkTest::TearDown();
  }
  // Replaces the configuration with one parsed from the given text, so a test may call it several
  // times. The file is written before the create, which reads it. On a test's first call config_
  // is still null, so the destroy has to accept null.
  void load(const std::string &xml) {
    writeFile(dir_ / "soundEffect.xml", xml);
    seConfigMgr_destroy(config_);
    config_ = seConfigMgr_create();
    ASSERT_NE(config_, nullptr);
  }
  // Reads the entries in index order without asking for the count: the first index past the end
  // makes seConfigMgr_item return 0 and ends the loop.
  std::vector<std::string> ours() const {
    std::vector<std::string> lines;
    SoundEffectConfigItem e{};
    for (int i = 0; seConfigMgr_item(config_, i, &e); ++i) lines.push_back(describe(e));
    return lines;
  }
  // Runs the python reader over the soundEffect.xml that the last load() wrote, so load() has to
  // come first. If the command cannot run or the XML is not well formed, the list comes back empty
  // or short instead of raising an error here.
  std::vector<std::string> reference() {
    writeFile(dir_ / "reader.py", kReader);
    const std::string command = "python3 " + (dir_ / "reader.py").string() + " " + (dir_ / "soundEffect.xml").string();
    // The deleter is pclose, not fclose, because the stream comes from popen; it is not called
    // when popen returned null.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    char line[4096];
    // One fgets call becomes one entry, so a printed line of 4096 characters or more would be
    // split in two. Files compared through this reader need shorter lines.
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    return lines;
  }
  SoundEffectConfig *config_ = nullptr;
};

TEST_F(Config, EntriesMatchAReferenceReader) {
  load(kFixture);
  const std::vector<std::string> expected = reference();
  // Checked before the comparison so that a reader that failed to run is reported as such, and so
  // that the indexing below stays in range.
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(ours(), expected);
  // The second default path starts at its first letter; the entry without process or event
  // group stays of kind 0.
  EXPECT_EQ(expected[0], "1|ui://sound/;file:///b||||0|0|0");
  EXPECT_EQ(expected[1].substr(0, 2), "0|");
}

// The name is a const void * because its meaning depends on the mode: text for mode 0, a keyword
// id carried in the pointer for mode 1. A value of -1 looks for a process; another value looks for
// an event group of that name holding it. The mykeys row with id -1 matches because a name that is
// no keyword has the id -1 itself.
TEST_F(Config, Lookups) {
  load(kFixture);
  struct Case {
    const char *what;
    const void *name;
    int value, mode, found;
    const char *url;
    int volume, times, control;
  } cases[] = {
      {"process by text, case ignored", "ONFOCUS", -1, 0, 1, "ui://sound/tone.wav", 50, 2, SE_PLAYCONTROL_DEFAULT},
      {"process by keyword id", reinterpret_cast<const void *>(intptr_t{683}), -1, 1, 1, "ui://sound/tone.wav", 50, 2,
       SE_PLAYCONTROL_DEFAULT},
      {"the first group holding the value", "onkeydown", 13, 0, 1, "b.wav", 70, 0, SE_PLAYCONTROL_PLAY},
      {"an earlier group holding it", "onkeydown", 90, 0, 1, "a.wav", 80, 0, SE_PLAYCONTROL_STOP},
      {"a group by keyword id", reinterpret_cast<const void *>(intptr_t{686}), 14, 1, 1, "a.wav", 80, 0,
       SE_PLAYCONTROL_STOP},
      {"a one-value group of a name that is no keyword", "mykeys", 9, 0, 1, "c.wav", 0, 0, 0},
      {"no keyword id for it", reinterpret_cast<const void *>(intptr_t{-1}), 9, 1, 1, "c.wav", 0, 0, 0},
      {"a value no group holds", "onkeydown", 15, 0, 0, nullptr, 0, 0, 0},
      {"groups are not processes", "onkeydown", -1, 0, 0, nullptr, 0, 0, 0},
      {"the kind-0 entry is found by nothing", "", -1, 0, 0, nullptr, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const char *url = nullptr;
    // No row expects -7, so an output that the call leaves unwritten shows up, even in the mykeys
    // rows where the expected numbers are 0.
    int volume = -7, times = -7, control = -7;
    ASSERT_EQ(seConfigMgr_find(config_, c.name, c.value, c.mode, &url, &volume, &times, &control), c.found);
    if (!c.found) continue;
    EXPECT_STREQ(url, c.url);
    EXPECT_EQ(volume, c.volume);
    EXPECT_EQ(times, c.times);
    EXPECT_EQ(control, c.control);
  }
}

TEST_F(Config, DefaultPathNeedsRoomForItsTerminator) {
  load(kFixture);
  char buffer[32];
  const int length = static_cast<int>(std::strlen("ui://sound/"));
  EXPECT_EQ(seConfigMgr_getDefaultPath(config_, buffer, length), 0);
  EXPECT_EQ(seConfigMgr_getDefaultPath(config_, buffer, length + 1), 1);
  EXPECT_STREQ(buffer, "ui://sound/");
}

TEST_F(Config, AMissingOrBrokenFileLeavesWhatWasRead) {
  load("");  // unreadable: empty
  EXPECT_EQ(seConfigMgr_count(config_), 0);
  EXPECT_EQ(seConfigMgr_find(config_, "onfocus", -1, 0, nullptr, nullptr, nullptr, nullptr), 0);
  char buffer[16];
  EXPECT_EQ(seConfigMgr_getDefaultPath(config_, buffer, sizeof buffer), 0);

  std::string truncated = kFixture;
  // Keeps everything up to the first event group, thus the onFocus entry too. The search text
  // includes the line break and four blanks of kFixture; if its indentation changes, find returns
  // npos and the resize throws.
  truncated.resize(truncated.find("<soundEffect>\n    <eventGroup>"));
  // The appended group is left open at every level and ends inside its parameter list. The
  // complete onFocus entry before it must still be found.
  load(truncated + "<soundEffect><eventGroup><eventName>onkeydown</eventName><param>1,,,,2");
  const char *url = nullptr;
  // A successful lookup with null for the outputs that are not wanted: the caller may ask for the
  // url alone.
  EXPECT_EQ(seConfigMgr_find(config_, "onfocus", -1, 0, &url, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(url, "ui://sound/tone.wav");

  // Long texts, many commas, many entries and nested elements stay bounded.
  std::string big = "<soundEffectConfig>";
  // All 10000 entries name the same process, so the lookup below also shows that the first in file
  // order wins: x0.wav.
  for (int i = 0; i < 10000; ++i) big += "<soundEffect><process>onload</process><soundId>x" + std::to_string(i) + ".wav</soundId></soundEffect>";
  // The last entry nests one soundEffect in another and carries a name and a url of 5000
  // characters and a list of 1000 commas.
  big += "<soundEffect><soundEffect><process>" + std::string(5000, 'p') + "</process><soundId>" + std::string(5000, 'u') +
         "</soundId></soundEffect><eventGroup><param>" + std::string(1000, ',') + "</param></eventGroup></soundEffect>";
  big += "</soundEffectConfig>";
  load(big);
  // A lower bound, since the nested element may count as an entry of its own or be merged into the
  // outer one.
  EXPECT_GE(seConfigMgr_count(config_), 10001);
  EXPECT_EQ(seConfigMgr_find(config_, "onload", -1, 0, &url, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(url, "x0.wav");
  SoundEffectConfigItem e{};
  // The plain entries take the indexes 0 to 9999, so 10000 is the first one made from the
  // oversized element. Its texts must come out cut and terminated within 1024 bytes.
  ASSERT_TRUE(seConfigMgr_item(config_, 10000, &e));
  EXPECT_LT(std::strlen(e.name), 1024u);
  EXPECT_LT(std::strlen(e.soundUrl), 1024u);
}

// A percentage keeps its number and gets a flag bit, so 50% gives 0x20000032 and differs from a
// plain 50. Other suffixes scale the number: 2em gives 22, 2EX gives 12, 72pt gives 96. An unknown
// suffix leaves the number as it is, and a sign or a blank before the suffix is accepted.
TEST(ConfigLength, EverySuffix) {
  struct Case {
    const char *text;
    int result;
  } cases[] = {{"50%", 50 | 0x20000000}, {"2em", 22}, {"2EX", 12}, {"7px", 7},   {"72pt", 96}, {"72pc", 1152},
               {"2in", 120},         {"25mm", 96}, {"2cm", 96},  {"-4", -4},   {"+9 px", 9}, {"12furlongs", 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int result = 0;
    EXPECT_EQ(seConfigMgr_parseLength(c.text, &result), 1);
    EXPECT_EQ(result, c.result);
  }
  // Starting from 5 shows that a text without a number both returns 0 and overwrites the result
  // with 0.
  int result = 5;
  EXPECT_EQ(seConfigMgr_parseLength("px", &result), 0);
  EXPECT_EQ(result, 0);
}

// The ids are the same numbers used elsewhere: 683 finds the onFocus process in Lookups, and 709
// is what the python reader prints for the play control "stop". One character is too short, 37 are
// too many, and an unknown name gives -1 as well.
TEST(ConfigKeyword, NamesOfTwoToThirtySixCharacters) {
  EXPECT_EQ(seConfigMgr_keywordId("onfocus", 7), 683);
  EXPECT_EQ(seConfigMgr_keywordId("stop", 4), 709);
  EXPECT_EQ(seConfigMgr_keywordId("o", 1), -1);
  EXPECT_EQ(seConfigMgr_keywordId("mykeys", 6), -1);
  EXPECT_EQ(seConfigMgr_keywordId(std::string(37, 'a').c_str(), 37), -1);
}

}  // namespace

namespace {

using namespace sdktest;

// The box ships a default path and no sound bound to any event.
TEST_F(Config, TheShippedFileGivesADefaultPathAndNoEventSound) {
  std::ifstream in(SOUNDEFFECT_SHIPPED_CONFIG);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A wrong path reads as empty text; stopping here tells that apart from a parsing difference.
  ASSERT_FALSE(text.empty());
  load(text);
  EXPECT_EQ(ours(), reference());
  char path[32];
  EXPECT_EQ(seConfigMgr_getDefaultPath(config_, path, sizeof path), 1);
  EXPECT_STREQ(path, "ui://sound/");
  SoundEffectConfigItem e{};
  // Goes through every entry, so adding a soundEffect element to the shipped file fails this test.
  for (int i = 0; seConfigMgr_item(config_, i, &e); ++i) EXPECT_EQ(e.kind, SE_CONFIG_DEFAULT_PATH);
}

}  // namespace

// config.ini: parsing, lookup order, accessors and the life of the table.
#include "sdk_test_support.h"

#include "sdk_ini_ms.h"

#include <climits>
#include <cstring>
#include <thread>

namespace {

using sdktest::SdkTest;
namespace fs = std::filesystem;

class SdkIni : public SdkTest {};

TEST_F(SdkIni, ParsesLinesAndMatchesKeys) {
  const std::string key600(600, 'k');
  loadConfig(
      "# a comment = not a key\n"
      "   # indented comment = no\n"
      "HomePage = ui://home.htm\n"
      "max_key_num = 9\n"
      "dup = first\n"
      "DUP = second\n"
      "d_u_p = third\n"
      "   spaced   =   value with blanks   \n"
      "empty =\n"
      "url = http://host/page#fragment\n"
      "equals = a=b=c\n"
      "a line without equals\n"
      "= no key\n"
      "\n"
      "\t\n"
      "crlf = yes\r\n" +
      key600 + " = long key\n" +
      "last = end");  // no final newline
  struct Case {
    const char *lookup;
    const char *want;  // null: absent
  } cases[] = {
      {"homepage", "ui://home.htm"},
      {"HOMEPAGE", "ui://home.htm"},
      {"max-key-num", "9"},
      {"MAX_KEY-NUM", "9"},
      {"dup", "first"},
      {"d-u-p", "third"},
      {"spaced", "value with blanks"},
      {"empty", ""},
      {"url", "http://host/page#fragment"},
      {"equals", "a=b=c"},
      {"crlf", "yes"},
      {"last", "end"},
      {"# a comment", nullptr},
      {"a comment", nullptr},
      {"# indented comment", nullptr},
      {"a line without equals", nullptr},
      {"", nullptr},
      {"missing", nullptr},
  };
  for (const auto &c : cases) {
    const char *got = sdk_ini_getString(c.lookup);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.lookup;
    } else {
      ASSERT_NE(got, nullptr) << c.lookup;
      EXPECT_STREQ(got, c.want) << c.lookup;
    }
  }
  EXPECT_EQ(sdk_ini_getString(nullptr), nullptr);

  // Only 511 characters of a key count, in the file and in the lookup.
  std::string lookup = std::string(511, 'K') + "anything after";
  ASSERT_NE(sdk_ini_getString(lookup.c_str()), nullptr);
  EXPECT_STREQ(sdk_ini_getString(lookup.c_str()), "long key");
  EXPECT_EQ(sdk_ini_getString(std::string(510, 'k').c_str()), nullptr);
}

TEST_F(SdkIni, SurvivesBinaryJunkAndOverlongLines) {
  std::string text = "before = 1\n";
  for (int i = 0; i < 4096; ++i) text += static_cast<char>((i * 37) & 0xFF);  // NULs, 0xFF, '='
  text += "\n" + std::string(1 << 20, 'x') + " = huge\n";
  text += std::string(300000, '=') + "\n";
  text += "after = 2\n";
  loadConfig(text);
  EXPECT_STREQ(sdk_ini_getString("before"), "1");
  EXPECT_STREQ(sdk_ini_getString("after"), "2");
  EXPECT_STREQ(sdk_ini_getString(std::string(511, 'x').c_str()), "huge");
}

TEST_F(SdkIni, IntAndBoolValues) {
  loadConfig(
      "i-plain = 42\ni-neg = -7\ni-junk = 12abc\ni-word = abc\ni-empty =\ni-big = 99999999999\n"
      "i-hex = 0x10\n"
      "b-y = y\nb-Y = Y\nb-1 = 1\nb-yes = yes\nb-YES = YES\nb-YeS = YeS\n"
      "b-n = n\nb-0 = 0\nb-no = no\nb-true = true\nb-yess = yess\nb-2 = 2\nb-empty =\n");
  struct IntCase {
    const char *key;
    int want;
  } ints[] = {{"i-plain", 42}, {"i-neg", -7},     {"i-junk", 12},       {"i-word", 0},
              {"i-empty", 0},  {"i-absent", 0},   {"i-big", INT_MAX},   {"i-hex", 0}};
  for (const auto &c : ints) EXPECT_EQ(sdk_ini_getInt(c.key), c.want) << c.key;

  struct BoolCase {
    const char *key;
    int want;
  } bools[] = {{"b-y", 1},    {"b-Y", 1},    {"b-1", 1},     {"b-yes", 1},   {"b-YES", 1},
               {"b-YeS", 1},  {"b-n", 0},    {"b-0", 0},     {"b-no", 0},    {"b-true", 0},
               {"b-yess", 0}, {"b-2", 0},    {"b-empty", 0}, {"b-absent", 0}};
  for (const auto &c : bools) EXPECT_EQ(sdk_ini_getBool(c.key), c.want) << c.key;
}

// A millisecond setting is a whole, non-negative number; anything else keeps the caller's
// default, and a bad value is logged once for the configuration read, however often it is read.
TEST_F(SdkIni, MillisecondValuesTakeWholeNumbersAndLogABadOneOnce) {
  loadConfig("ms-plain = 1500\nms-zero = 0\nms-neg = -5\nms-unit = 300ms\nms-word = soon\nms-empty =\n"
             "ms-big = 99999999999999999999\nMS_CASE = 7\n");
  struct Case {
    const char *key;
    long long want;
    bool logs;
  } cases[] = {{"ms-plain", 1500, false}, {"ms-zero", 0, false},   {"ms-case", 7, false},
               {"ms-absent", 42, false},  {"ms-neg", 42, true},    {"ms-unit", 42, true},
               {"ms-word", 42, true},     {"ms-empty", 42, true},  {"ms-big", 42, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    sdktest::Capture::clear();
    EXPECT_EQ(sdk_ini_getMs(c.key, 42), c.want);
    EXPECT_EQ(sdk_ini_getMs(c.key, 42), c.want);
    const std::string line =
        c.logs ? std::string(c.key) + " = '" + sdk_ini_getString(c.key) + "' is not a number of milliseconds: 42 ms\n"
               : "";
    EXPECT_EQ(sdktest::Capture::all(), line) << "one line for two reads";
  }
  loadConfig("ms-word = soon\n");
  sdktest::Capture::clear();
  EXPECT_EQ(sdk_ini_getMs("ms-word", 9), 9);
  EXPECT_EQ(sdktest::Capture::all(), "ms-word = 'soon' is not a number of milliseconds: 9 ms\n")
      << "a configuration read again logs its bad value again";
}

TEST_F(SdkIni, LookupOrderTakesTheFirstFileFound) {
  const auto porting = dir_ / "porting";
  const auto root = dir_ / "root";
  writeFile(dir_ / "config.ini", "source = working\n");
  writeFile(porting / "config.ini", "source = porting\nonly-porting = 1\n");
  writeFile(root / "storage/c/config.ini", "source = root\n");
  sdk_ini_setPortingDirectory(porting.c_str());
  sdk_ini_setFileSystemRoot((root.string() + "/").c_str());  // a trailing slash is fine

  struct Step {
    fs::path remove;  // removed before this step
    const char *want;
  } steps[] = {
      {{}, "working"},
      {dir_ / "config.ini", "porting"},
      {porting / "config.ini", "root"},
      {root / "storage/c/config.ini", nullptr},
  };
  for (const auto &step : steps) {
    if (!step.remove.empty()) fs::remove(step.remove);
    sdk_ini_exit();
    int loaded = sdk_ini_initialize();
    const char *source = sdk_ini_getString("source");
    if (step.want) {
      EXPECT_EQ(loaded, 1);
      ASSERT_NE(source, nullptr);
      EXPECT_STREQ(source, step.want);
      ASSERT_NE(sdk_ini_getPath(), nullptr);
    } else {
      EXPECT_EQ(loaded, 0);
      EXPECT_EQ(source, nullptr);
      EXPECT_EQ(sdk_ini_getPath(), nullptr);
    }
  }
  // Files are not merged: a key only in a later file is not seen while an earlier one exists.
  writeFile(dir_ / "config.ini", "source = working\n");
  writeFile(porting / "config.ini", "only-porting = 1\n");
  sdk_ini_exit();
  sdk_ini_initialize();
  EXPECT_EQ(sdk_ini_getString("only-porting"), nullptr);
}

TEST_F(SdkIni, SecondInitializeKeepsTheLiveTableAndItsTexts) {
  loadConfig("homepage = ui://first.htm\n");
  const char *first = sdk_ini_getString("homepage");
  ASSERT_NE(first, nullptr);
  writeFile(dir_ / "config.ini", "homepage = ui://second.htm\n");
  EXPECT_EQ(sdk_ini_initialize(), 1);
  EXPECT_EQ(sdk_ini_getString("homepage"), first);
  EXPECT_STREQ(first, "ui://first.htm");
  sdk_ini_exit();
  EXPECT_EQ(sdk_ini_getString("homepage"), nullptr);
  sdk_ini_initialize();
  EXPECT_STREQ(sdk_ini_getString("homepage"), "ui://second.htm");
}

TEST_F(SdkIni, LookupsRunWhileOtherThreadsInitialize) {
  loadConfig("key = value\n");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        const char *value = sdk_ini_getString("key");
        if (!value || std::strcmp(value, "value") != 0) ++wrong;
      }
    });
  for (int i = 0; i < 200; ++i) sdk_ini_initialize();
  stop = true;
  for (auto &reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(SdkIni, BuildTablePrintsEveryEntryAtTheBasesdkLevel) {
  loadConfig("Homepage = ui://a.htm\nmax_key_num = 5\nhomepage = ignored\n");
  sdktest::Capture::clear();
  EXPECT_EQ(sdk_ini_buildTable(), 0);
  EXPECT_EQ(sdktest::Capture::all(), "Homepage = ui://a.htm \nmax_key_num = 5 \n");
  EXPECT_STREQ(sdk_ini_getString("homepage"), "ui://a.htm") << "still served after the build";
}

TEST_F(SdkIni, BuildTableNeverPrintsAPassword) {
  loadConfig("proxy-user = anna\nproxy-passwd = s3cret\nPPPoE_Password = dial\nempty-passwd =\n");
  sdktest::Capture::clear();
  EXPECT_EQ(sdk_ini_buildTable(), 0);
  EXPECT_EQ(sdktest::Capture::all(),
            "proxy-user = anna \nproxy-passwd = ******** \nPPPoE_Password = ******** \nempty-passwd =  \n");
  EXPECT_STREQ(sdk_ini_getString("proxy-passwd"), "s3cret") << "the value itself is kept";
}

TEST_F(SdkIni, BuildTableIsQuietBelowLevel7) {
  loadConfig("debug-basesdk-level = 1\nhomepage = ui://a.htm\n");
  sdktest::Capture::clear();
  EXPECT_EQ(sdk_ini_buildTable(), 0);
  EXPECT_EQ(sdktest::Capture::all(), "");
}

}  // namespace

// The port's pure parts: the MIME table, the engine's file base and temporary files, the
// box's address rules, ui:// member names and the charset label of the box's own pages.
#include "mc_file.h"
#include "libsdk_test_env.h"
#include "zqk_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "中文" in UTF-8 and in GBK.
#define ZH_UTF8 "\xE4\xB8\xAD\xE6\x96\x87"
#define ZH_GBK "\xD6\xD0\xCE\xC4"
// "中" in UTF-8: three bytes, so the last one pairs with the next ASCII byte, which GBK
// refuses as a trail byte: UTF-8 that is not GBK. ("中文" in UTF-8 is valid GBK as well.)
#define ZHONG_UTF8 "\xE4\xB8\xAD"

TEST(PortMime, ExtensionTableAndTheBoxRows) {
  struct Case {
    const char *extension;
    const char *type;
  } cases[] = {
      {"JPG", "image/jpeg"},   {"jpe", ""},          {"", ""},
      {"js", "application/x-javascript"},             {"htm", "text/html"},
      {"Html", "text/html"},   {"text", "text/plain"}, {"wmlc", "application/vnd.wap.wmlc"},
      {"xsl", "text/xsl"},     {"mng", "video/x-mng"}, {"json", ""},
  };
  for (const auto &c : cases) EXPECT_STREQ(zqk::mimeTypeForExtension(c.extension), c.type) << c.extension;
  EXPECT_STREQ(zqk::mimeTypeForExtension(nullptr), "");

  struct PathCase {
    const char *path;
    const char *type;
  } paths[] = {
      {"a/index.htm", "text/html"},     {"s/app.js", "application/x-javascript"},
      {"d.json", "application/json"},   {"f.WOFF2", "font/woff2"},
      {"p.jpe", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {"dir.v2/noext", "application/octet-stream"}, {"trailing.", "application/octet-stream"},
  };
  for (const auto &c : paths) EXPECT_STREQ(zqk::resourceMimeType(c.path), c.type) << c.path;
}

// Box paths under the test's own directory.
using PortFiles = libsdktest::TempDirTest;

TEST_F(PortFiles, TheBaseIsTempUnderTheRootUnlessConfigured) {
  loadConfig("");
  EXPECT_EQ(zqk::localStorageBase(), "./temp/");
  EXPECT_TRUE(fs::is_directory(dir_ / "temp"));
  EXPECT_EQ(zqk::pathByAppendingComponent("ApplicationCache.db"), "./temp/ApplicationCache.db");
  std::string host;
  ASSERT_TRUE(zqk::storageHostDirectory(host));
  EXPECT_EQ(fs::path(host), fs::canonical(dir_ / "temp"));

  // Used as given: no separator is added.
  loadConfig("local-storage-dir = /storage/web\n");
  EXPECT_EQ(zqk::pathByAppendingComponent("x.db"), "/storage/webx.db");
  ASSERT_TRUE(zqk::storageHostDirectory(host));
  EXPECT_EQ(fs::path(host), fs::canonical(dir_ / "storage/web"));
}

TEST_F(PortFiles, ABaseThatCannotBeMadeFallsBackToTempAndIsLoggedOnce) {
  writeFile(dir_ / "blocker", "a file, not a directory");
  loadConfig("local-storage-dir = /blocker/web/\ndebug-webcore-level = 1\n");
  std::string host;
  ASSERT_TRUE(zqk::storageHostDirectory(host));
  EXPECT_EQ(fs::path(host), fs::canonical(dir_ / "temp"));
  ASSERT_TRUE(zqk::storageHostDirectory(host));
  int logged = 0;
  for (const auto &line : sdktest::Capture::lines()) logged += line.find("cannot be made") != std::string::npos;
  EXPECT_EQ(logged, 1);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "blocker"));
}

TEST_F(PortFiles, TemporaryFilesSkipExistingNames) {
  loadConfig("");
  writeFile(dir_ / "temp/db0", "taken");
  writeFile(dir_ / "temp/db1", "taken");
  McFile handle = MC_FILE_INVALID;
  const std::string path = zqk::openTemporaryFile("db", &handle);
  EXPECT_EQ(path, "./temp/db2");
  ASSERT_NE(handle, MC_FILE_INVALID);
  EXPECT_EQ(McFile_write(handle, "abc", 3), 3);
  McFile_close(handle);
  EXPECT_EQ(fs::file_size(dir_ / "temp/db2"), 3u);
  EXPECT_EQ(fs::file_size(dir_ / "temp/db0"), 5u);  // never opened again
  const std::string next = zqk::openTemporaryFile("db", &handle);
  EXPECT_EQ(next, "./temp/db3");
  McFile_close(handle);
  // A prefix naming a place that cannot hold files: no path and no handle.
  writeFile(dir_ / "temp/plain", "x");
  EXPECT_EQ(zqk::openTemporaryFile("plain/x", &handle), "");
  EXPECT_EQ(handle, MC_FILE_INVALID);
}

TEST_F(PortFiles, ReadingAMissingFileDoesNotCreateIt) {
  loadConfig("");
  EXPECT_EQ(zqk::openFile("missing.db", 0), MC_FILE_INVALID);
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
  EXPECT_EQ(zqk::openFile("missing.db", 7), MC_FILE_INVALID);
  const McFile w = zqk::openFile("made.db", 1);
  ASSERT_NE(w, MC_FILE_INVALID);
  EXPECT_EQ(McFile_write(w, "ab", 2), 2);
  McFile_close(w);
  const McFile r = zqk::openFile("made.db", 0);
  ASSERT_NE(r, MC_FILE_INVALID);
  char buffer[4] = {};
  EXPECT_EQ(McFile_read(r, buffer, 4), 2);
  McFile_close(r);
}

TEST(PortUrl, PreprocessingRewritesAndConvertsAsTheBoxWritesAddresses) {
  struct Case {
    const char *base;
    const char *relative;
    const char *encoding;
    bool utf8Switch;
    const char *expected;
  } cases[] = {
      {"", "c:\\dir\\a b.htm", "UTF-8", false, "file:///c:/dir/a b.htm"},
      {"", "FILE://x/y.htm", "UTF-8", false, "file:///x/y.htm"},
      {"", "file:///x", "UTF-8", false, "file:///x"},
      {"", "ui://a.htm", "UTF-8", false, "ui:///a.htm"},
      {"", "UI:///a.htm", "UTF-8", false, "UI:///a.htm"},
      {"ui:///p.htm", "a\\b.htm?x=\\y#z\\w", "gbk", false, "a/b.htm?x=\\y#z\\w"},
      {"ui:///p.htm", "javascript:f('a\\b')", "gbk", false, "javascript:f('a\\b')"},
      {"ui:///p.htm", "  a.htm\n", "gbk", false, "a.htm"},
      // A local address on a UTF-8 page: wholly GBK, or UTF-8 with the switch on.
      {"ui:///index.htm", "ui://" ZH_UTF8 ".htm", "UTF-8", false, "ui:///%D6%D0%CE%C4.htm"},
      {"ui:///index.htm", "ui://" ZH_UTF8 ".htm", "UTF-8", true, "ui:///%E4%B8%AD%E6%96%87.htm"},
      // A relative name on a GBK page: the path in UTF-8, the query in the page's charset.
      {"ui:///index.htm", ZH_UTF8 ".htm?q=" ZH_UTF8, "GBK", false, "%E4%B8%AD%E6%96%87.htm?q=%D6%D0%CE%C4"},
      // A "resdata" base with the switch on: the query goes as UTF-8 even on a GBK page.
      {"ui:///resdata/a.htm", "b.htm?q=" ZH_UTF8, "gbk", true, "b.htm?q=%E4%B8%AD%E6%96%87"},
      {"ui:///resdata/a.htm", "b.htm?q=" ZH_UTF8, "gbk", false, "b.htm?q=%D6%D0%CE%C4"},
      // The web: a UTF-8 page keeps path and query in UTF-8; a GBK page sends its query in GBK.
      {"http://h/a.htm", "http://h/" ZH_UTF8 "?q=" ZH_UTF8, "UTF-8", false,
       "http://h/%E4%B8%AD%E6%96%87?q=%E4%B8%AD%E6%96%87"},
      {"http://h/a.htm", "x.htm#" ZH_UTF8, "GB2312", false, "x.htm#%D6%D0%CE%C4"},
      // Not the page's charset off the web: GBK unless the page is UTF-8 with UTF-8 chosen.
      {"dvb://1.2.3/", "javascript:go('" ZH_UTF8 "')", "UTF-8", false, "javascript:go('%D6%D0%CE%C4')"},
      {"about:blank", "mailto:" ZH_UTF8 "@x?subject=" ZH_UTF8, "gbk", false,
       "mailto:%E4%B8%AD%E6%96%87@x?subject=%E4%B8%AD%E6%96%87"},
      // A character GBK has no code for becomes an escaped character reference.
      {"ui:///index.htm", "ui://\xE0\xB8\x81.htm", "UTF-8", false, "ui:///%26%233585%3B.htm"},
      // Bytes that are not UTF-8 are taken as already converted.
      {"ui:///index.htm", "ui://" ZH_GBK ".htm", "UTF-8", false, "ui:///%D6%D0%CE%C4.htm"},
  };
  for (const auto &c : cases) {
    bool valid = false;
    EXPECT_EQ(zqk::urlPreprocess(c.base, c.relative, c.encoding, c.utf8Switch, &valid), c.expected)
        << c.base << " + " << c.relative << " switch " << c.utf8Switch;
    EXPECT_TRUE(valid) << c.relative;
  }
}

TEST(PortUrl, ResolutionAgainstTheBase) {
  struct Case {
    const char *base;
    const char *relative;
    const char *expected;  // null: refused
  } cases[] = {
      {"", "c:\\dir\\a b.htm", "file:///c:/dir/a%20b.htm"},
      {"ui:///htmlData/index.htm", "img/a.png", "ui:///htmlData/img/a.png"},
      {"ui:///htmlData/index.htm", "ui://b.htm", "ui:///b.htm"},
      {"app://abc/def/x@ui://y/z.htm", "img.png", "app://abc/def/img.png"},
      {"APP://abc/def/x@ui://y/z.htm", "../img.png", "app://abc/img.png"},
      {"app://abc/def/x@ui://y/z.htm", "/img.png", "app://abc/img.png"},
      {"app://abc/def/x@ui://y/z.htm", "?q=1", "app://abc/def/x@ui://y/z.htm?q=1"},
      {"app://abc/def/x@ui://y/z.htm", "http://o/p", "http://o/p"},
      {"app://abc/def/x/z.htm", "img.png", "app://abc/def/x/img.png"},
      {"http://h/a?b#c", "#f", "http://h/a?b#f"},
      {"http://h/a/b.htm", "", "http://h/a/b.htm"},
      {"", "", nullptr},
      {"", "relative.htm", nullptr},
      {"not a base", "a.htm", nullptr},
      {"ui:///a.htm", "bad%zz.htm", nullptr},
  };
  for (const auto &c : cases) {
    std::string out = "untouched";
    const bool ok = zqk::urlResolve(c.base, c.relative, "gbk", false, out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.base << " + " << c.relative << " -> " << out;
    if (ok && c.expected) {
      EXPECT_EQ(out, c.expected) << c.base << " + " << c.relative;
    }
  }
  // An invalid base leaves the text as it is, marked invalid.
  bool valid = true;
  EXPECT_EQ(zqk::urlPreprocess("not a base", "FILE://x", "gbk", false, &valid), "FILE://x");
  EXPECT_FALSE(valid);
  // Long addresses have no fixed limit.
  const std::string longName(100000, 'a');
  std::string out;
  ASSERT_TRUE(zqk::urlResolve("ui:///index.htm", longName, "gbk", false, out));
  EXPECT_EQ(out, "ui:///" + longName);
}

class PortSwitch : public sdktest::SdkTest {};

TEST_F(PortSwitch, LocalAddressesAreUtf8OnlyWhenTheSwitchSaysYes) {
  struct Case {
    const char *config;
    bool on;
  } cases[] = {{"", false}, {"file-connect-src-code-utf8 = y\n", true}, {"file-connect-src-code-utf8 = Yes\n", true},
               {"file-connect-src-code-utf8 = n\n", false}, {"file-connect-src-code-utf8 = 1\n", false}};
  for (const auto &c : cases) {
    loadConfig(c.config);
    EXPECT_EQ(zqk::localUrlsAreUtf8(), c.on) << c.config;
  }
}

TEST(PortUiMembers, BothCharsetFormsInTheSwitchsOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(zqk::uiMemberCandidates("htmlData/a.htm", false), V{"htmlData/a.htm"});
  EXPECT_EQ(zqk::uiMemberCandidates(ZH_UTF8 ".htm", false), (V{ZH_GBK ".htm", ZH_UTF8 ".htm"}));
  EXPECT_EQ(zqk::uiMemberCandidates(ZH_UTF8 ".htm", true), (V{ZH_UTF8 ".htm", ZH_GBK ".htm"}));
  EXPECT_EQ(zqk::uiMemberCandidates(ZH_GBK ".htm", false), (V{ZH_GBK ".htm", ZH_UTF8 ".htm"}));
  EXPECT_EQ(zqk::uiMemberCandidates(ZH_GBK ".htm", true), (V{ZH_UTF8 ".htm", ZH_GBK ".htm"}));
  // Valid in neither charset: nothing to look up.
  EXPECT_EQ(zqk::uiMemberCandidates("a\xFF\xFF.htm", false), V{});
}

TEST(PortCharset, DetectionAndTheLabelOfUndeclaredText) {
  struct Case {
    const char *mime;
    std::string bytes;
    const char *expected;
  } cases[] = {
      {"text/html", "<html>ascii only</html>", "text/html; charset=GBK"},
      {"text/html", "<p>" ZH_GBK "</p>", "text/html; charset=GBK"},
      {"text/html", "<p>" ZHONG_UTF8 "</p>", "text/html; charset=UTF-8"},
      {"text/css", "body{content:'" ZHONG_UTF8 "'}", "text/css; charset=UTF-8"},
      // UTF-8 text that is valid GBK too reads as GBK: GBK is tried first.
      {"text/html", "<p>" ZH_UTF8 "</p>", "text/html; charset=GBK"},
      {"application/x-javascript", "var s='" ZH_GBK "';", "application/x-javascript; charset=GBK"},
      {"text/html", "<meta charset=\"utf-8\"><p>" ZH_UTF8 "</p>", "text/html"},
      {"text/html", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\">", "text/html"},
      {"text/css", "@charset \"utf-8\"; a{}", "text/css"},
      {"text/html", "\xEF\xBB\xBF<p>" ZH_UTF8 "</p>", "text/html"},
      {"text/html", "<meta name=\"viewport\" content=\"x\"><p>ok</p>", "text/html; charset=GBK"},
      // A declaration past the first 1,024 bytes does not count.
      {"text/html", std::string(1100, ' ') + "<meta charset=utf-8>", "text/html; charset=GBK"},
      // Neither charset: no label.
      {"text/html", "<p>\xFF\xFF\x80</p>", "text/html"},
      {"text/html", "", "text/html"},
      {"image/png", "\x89PNG", "image/png"},
      {"text/html; charset=big5", "x", "text/html; charset=big5"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zqk::labelledContentType(c.mime, c.bytes.data(), c.bytes.size()), c.expected) << c.bytes.substr(0, 60);

  const std::string fourByte = "\xF0\x9F\x98\x80" ZHONG_UTF8 " ";  // four- and three-byte sequences
  EXPECT_STREQ(zqk::detectTextCharset(fourByte.data(), fourByte.size()), "UTF-8");
  EXPECT_EQ(zqk::detectTextCharset(nullptr, 0), nullptr);
}

}  // namespace

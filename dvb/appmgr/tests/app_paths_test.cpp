// The path rules: the normaliser, joins and full paths (bounded by their base's root), page
// resolution against an entry, carousel URL completion and the small path routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_download_entries.h"
#include "app_paths.h"
#include "dvbcore_test_env.h"

namespace {

// Normalises a copy in place, since the routine takes a writable buffer and its length. The
// returned count must equal the length up to the terminator. Returning through c_str() cuts off
// the old tail, because the buffer keeps its input size even when the result is shorter.
std::string normalized(const std::string &in) {
  std::string buffer = in;
  int n = app_manager_normalize_path(buffer.data(), int(buffer.size()));
  EXPECT_EQ(size_t(n), std::strlen(buffer.c_str()));
  return buffer.c_str();
}

// Parent steps are kept rather than resolved, so "..\x/../y" only has its separators changed. The
// double slash after a scheme survives while longer runs shrink to it, and a dot counts only as a
// whole segment, which leaves "file./x" alone.
TEST(AppPaths, NormalizeCollapsesSeparatorsAndDropsCurrentDirectories) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"./a//b\\", "a/b/"},
      {"app1", "app1"},
      {"a/./b", "a/b"},
      {"..\\x/../y", "../x/../y"},
      {"http:\\\\host//a", "http://host/a"},
      {"dvb:////1.2.3.4/x", "dvb://1.2.3.4/x"},
      {"file./x", "file./x"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

// A leading slash does not restart at the root: "/x.htm" still lands in a/b/. Parent steps may use
// up the base's directories but not its host. In "b/../../../x" the first climb cancels b, the
// second removes a, and the third would pass SLD_1, so the result is empty.
TEST(AppPaths, JoinUrlWithinAndAboveTheRoot) {
  struct {
    const char *base, *path, *out;
  } cases[] = {
      {"dvb://1.2.3.4/a/b/", "../x.htm", "dvb://1.2.3.4/a/x.htm"},
      {"dvb://1.2.3.4/a/b/", "./x.htm", "dvb://1.2.3.4/a/b/x.htm"},
      {"dvb://1.2.3.4/a/b/", "/x.htm", "dvb://1.2.3.4/a/b/x.htm"},
      {"dvb://1.2.3.4/a/", "../x", "dvb://1.2.3.4/x"},
      {"dvb://1.2.3.4/a/", "../../x", ""},  // above the carousel's root
      {"http://host/a/", "../../x", ""},    // above the host
      {"app://SLD_1/", "../../x", ""},
      {"app://SLD_1/a/", "b/../../../x", ""},  // a climb inside the rest
      {"http://host/a/", "b.htm", "http://host/a/b.htm"},
  };
  for (const auto &c : cases) {
    // Prefilled so that an empty expectation proves the refused join cleared the buffer.
    char out[64] = "junk";
    app_manager_join_url(out, sizeof out, c.base, c.path);
    EXPECT_STREQ(out, c.out) << c.base << " + " << c.path;
  }
  // Eight bytes cannot hold even the base, so the join gives 0 and an empty string, not a
  // truncated URL.
  char small[8];
  EXPECT_EQ(app_manager_join_url(small, sizeof small, "http://host/", "long.htm"), 0);
  EXPECT_STREQ(small, "");
}

// The base's file name is dropped before joining. Without a scheme the first segment is the root:
// one climb from SLD_1/app/ reaches SLD_1/, a second is refused. A base that itself climbs too far
// is refused as well.
TEST(AppPaths, MakeFullPathAgainstAFilesDirectory) {
  struct {
    const char *base, *relative, *out;
  } cases[] = {
      {"SLD_1/app/index.htm", "img/a.png", "SLD_1/app/img/a.png"},
      {"SLD_1/app/index.htm", "../b.htm", "SLD_1/b.htm"},
      {"SLD_1/app/index.htm", "../../b.htm", ""},
      {"app://SLD_1/../../x", "y", ""},
      {"http://h/d/list.dapx", "./a.dapx", "http://h/d/a.dapx"},
      {"http://h/d/list.dapx", "../../a.dapx", ""},
  };
  for (const auto &c : cases) {
    char out[64] = "junk";
    int n = app_manager_make_full_path(c.base, c.relative, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.base << " + " << c.relative;
    EXPECT_EQ(size_t(n), std::strlen(c.out));
  }
}

TEST(AppPaths, SmallRoutines) {
  // Starts at -1 to show that the routine sets it; "./" is skipped without being counted.
  int count = -1;
  EXPECT_STREQ(app_manager_skip_parents("./../..\\x/y", &count), "x/y");
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(app_manager_file_name("a/b\\c.dapx"), "c.dapx");
  EXPECT_STREQ(app_manager_file_name("c.dapx"), "c.dapx");
  char ext[8];
  EXPECT_STREQ(app_manager_get_extension("a.b.HTM", ext, sizeof ext), ".htm");
  EXPECT_EQ(app_manager_get_extension("README", ext, sizeof ext), nullptr);
  // As DVB URLs, component ff matches 4 and case is ignored; compared as HTTP below, ff is
  // ordinary text and differs.
  EXPECT_EQ(compareAppUrl("dvb://1.2.3.4/Dir/", "DVB://1.2.3.ff/dir/", APP_URL_DVB), 0);
  EXPECT_NE(compareAppUrl("dvb://1.2.3.4/a/", "dvb://1.2.3.4/b/", APP_URL_DVB), 0);
  EXPECT_NE(compareAppUrl("dvb://1.2.3.4/a/", "dvb://1.2.3.ff/a/", APP_URL_HTTP), 0);
  EXPECT_EQ(compareAppUrl("http://H/a/", "http://h/A/", APP_URL_HTTP), 0);
}

class AppPathsItem : public dvbtest::DvbTest {};

TEST_F(AppPathsItem, ResolvePathAgainstTheEntry) {
  AppRegItem *item = AppRegItem_new(nullptr);
  AppText32_set(&item->entry, "a/b/");
  struct {
    const char *page, *out;
  } cases[] = {
      {"x.htm", "a/b/x.htm"},     {"/x.htm", "a/b/x.htm"}, {"./x.htm", "a/b/x.htm"},
      {"../x.htm", "a/x.htm"},    {"../../x.htm", "x.htm"}, {"http://h/x.htm", "http://h/x.htm"},
  };
  for (const auto &c : cases) {
    char out[64];
    AppRegItem_resolvePath(item, c.page, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.page;
  }
  AppRegItem_delete(item);
}

TEST_F(AppPathsItem, FixDvbPathInsertsTheComponentTag) {
  // The tag is inserted in place and no size is passed, so the array needs spare room.
  char url[260] = "dvb://1.2.3/dir/";
  AppMgrEngine_fixDvbPath(nullptr, url);
  EXPECT_STREQ(url, "dvb://1.2.3.ff/dir/");  // no lookup yet: the tag of any component
  AppDownloadEntries entries{};
  // The URL's ids are read as hexadecimal, so "a" arrives as 0xa, and the tag 0x1b is written back
  // as "1b".
  entries.findComponentTag = [](AppMgrEngine *, uint16_t onid, uint16_t tsid, uint16_t sid) {
    return onid == 1 && tsid == 2 && sid == 0xa ? 0x1b : -1;
  };
  appmgr_setDownloadEntries(&entries);
  std::strcpy(url, "DVB://1.2.a/dir/");
  AppMgrEngine_fixDvbPath(nullptr, url);
  EXPECT_STREQ(url, "DVB://1.2.a.1b/dir/");
  std::strcpy(url, "dvb://1.2.3.4/dir/");
  AppMgrEngine_fixDvbPath(nullptr, url);
  EXPECT_STREQ(url, "dvb://1.2.3.4/dir/");
  std::strcpy(url, "http://1.2.3/dir/");
  AppMgrEngine_fixDvbPath(nullptr, url);
  EXPECT_STREQ(url, "http://1.2.3/dir/");
  // Unregisters the lookup, as the first check above relies on none being set.
  appmgr_setDownloadEntries(nullptr);
}

}  // namespace

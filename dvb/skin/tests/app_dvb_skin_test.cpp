// The skin module inside the DVB shell: download starts and their ends, the stored image and
// its page events over two ticks, the properties and their host files, and the resource
// layer's backup, restore and deletion through the DVB core's SKIN_* functions.
#include <thread>

#include "dvb_flash_env.h"
#include "dvbc_skin.h"
#include "sdk_ffs.h"
#include "skin_env.h"

namespace {

using skintest::Events;
using skintest::SkinTest;
using E = std::pair<uintptr_t, uintptr_t>;

// The path handed to the completion as the finished file; cacheFile() writes the same path, so the
// two helpers must keep sharing this constant.
constexpr char kCacheFile[] = "/oc/1.2.3.4/skin.img";

// The carousel's completion of a download whose file the carousel left in its cache.
int carouselDone(AppDvbSkin *skin, int32_t result, const char *path = kCacheFile) {
  // The status travels in a pointer-sized argument, so it is widened with its sign: -2 arrives
  // with the upper bits set and reads as -2 again once cast back to a signed type.
  return AppDvbSkin_readOcFile(reinterpret_cast<uintptr_t>(skin), 0, reinterpret_cast<uintptr_t>(path),
                               static_cast<uintptr_t>(static_cast<intptr_t>(result)));
}

// Returns false when the open gives no positive descriptor or the write falls short. An empty
// string counts as success and leaves a zero-length file, which the "an empty file" case relies
// on.
bool cacheFile(const std::string &bytes) {
  const int fd = sdk_ffs_file_open(kCacheFile, "w");
  if (fd <= 0) return false;
  const int n = sdk_ffs_file_write(fd, bytes.data(), static_cast<int>(bytes.size()));
  sdk_ffs_file_close(fd);
  return n == static_cast<int>(bytes.size());
}

class Skin : public SkinTest {
 protected:
  // The flash starts after the base fixture has booted the shell, and TearDown stops it before the
  // base takes the shell down.
  void SetUp() override {
    SkinTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
  }
  void TearDown() override {
    dvbtest::SimulatedFlash::stop();
    SkinTest::TearDown();
  }
};

// SKIN_download answers 1 even for a refused start, while AppDvbSkin_download returns the reason
// code: -1 for a refused address, -2 when the carousel refuses. The 8351 event carries its own
// number, so the -2 row expects parameter 2 and the others 6.
TEST_F(Skin, DownloadsThatEndAtOnceOrNeverStart) {
  struct Case {
    const char *url;
    int result;
    Events events;
  } cases[] = {
      {"ftp://portal.example/skin.img", -1, {{8351, 6}}},
      {"http://untrusted.example/skin.img", -1, {{8351, 6}}},
      {"HTTPS://portal.example/skin.img", -1, {{8351, 6}}},
      {"dvb://1.2.3.4/skin.img", -2, {{8351, 2}}},  // no carousel: the start is refused
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SKIN_download(c.url, 0, nullptr), 1);
    EXPECT_EQ(AppDvbSkin_download(c.url, 0, nullptr), c.result);
    // Both entry points run on the same address and each sends the event, so the expected list is
    // the row's list doubled.
    Events twice = c.events;
    twice.insert(twice.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(events(), twice);
    // 61000 ms is past the 60 s download limit; a deadline left by a refused start would show up
    // here as another 8351.
    tick(61000);
    EXPECT_TRUE(events().empty()) << "no deadline was left";
  }
  EXPECT_TRUE(logged("protocol is not http:// or dvb://!"));
  EXPECT_TRUE(logged("dsmcc_download_start return -2."));
}

TEST_F(Skin, CarouselCompletionsThatFail) {
  // The image holds a.htm but no list.txt, the default list of a merge, so storing it in mode 1
  // must fail.
  const std::string refused = image({{"a.htm", "no list"}});
  struct Case {
    const char *name;
    int32_t result;
    std::string file;  // "<none>": no file in the cache
    int mode;
    Events events;
  } cases[] = {
      {"oc not found", -1, "<none>", 0, {{8351, 7}}},
      {"the carousel reported -2", -2, "<none>", 0, {{8351, 3}}},
      {"another negative result", -5, "<none>", 0, {}},
      {"a missing file", 3, "<none>", 0, {{8351, 7}}},
      {"an empty file", 3, "", 0, {{8351, 7}}},
      {"an image without the merge's list file", 3, refused, 1, {{8351, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sdk_ffs_file_remove(kCacheFile, SDK_FFS_KIND_CACHE);
    if (c.file != "<none>") {
      ASSERT_TRUE(cacheFile(c.file));
    }
    AppDvbSkin_download("ftp://mode-only", c.mode, nullptr);  // sets the mode, starts nothing
    // Drops the {8351, 6} that the ftp address has just caused, so that the next look shows the
    // completion's events alone.
    events();
    // The return value is -1 even for result -5, which sends no event; the event list is what
    // tells the rows apart.
    EXPECT_EQ(carouselDone(skin_, c.result), -1);
    EXPECT_EQ(events(), c.events);
    // A stored image reports 8350 on the second tick, so two ticks are needed to show that nothing
    // was queued.
    tick();
    tick();
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "skin" / "a.htm")) << "the installed skin untouched";
  }
}

// A stored image sends 8370 at once, 8350 two ticks later and then type 32 message 548.
TEST_F(Skin, AStoredImageIsReportedOverTwoTicks) {
  // Mode 0 installs the whole image, mode 1 the members named in the list file. Row order matters:
  // the last row passes no name straight after "other.lst" and must fall back to list.txt, giving
  // a.htm and not b.htm.
  struct Case {
    const char *name;
    int mode;
    const char *list;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"replace", 0, nullptr, {"a.htm", "b.htm", "list.txt"}, {}},
      {"merge with the default list", 1, nullptr, {"a.htm"}, {"b.htm"}},
      {"merge with a named list", 1, "other.lst", {"b.htm"}, {"a.htm"}},
      {"merge without a name after a named one", 1, nullptr, {"a.htm"}, {"b.htm"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row installed; otherwise a leftover b.htm would break the "absent"
    // check of a merge that never wrote it.
    std::filesystem::remove_all(dir_ / "skin");
    ASSERT_TRUE(cacheFile(image({{"list.txt", "a.htm\n"}, {"other.lst", "b.htm\n"}, {"a.htm", "A"}, {"b.htm", "B"}})));
    AppDvbSkin_download("ftp://mode-only", c.mode, c.list);
    events();
    EXPECT_EQ(carouselDone(skin_, 3), 0);
    EXPECT_EQ(events(), (Events{{8370, 0}}));
    tick();
    EXPECT_TRUE(events().empty());
    tick();
    EXPECT_EQ(events(), (Events{{8350, 0}, {548, 0}}));
    tick();
    EXPECT_TRUE(events().empty());
    for (const std::string &name : c.present) EXPECT_TRUE(std::filesystem::exists(dir_ / "skin" / name)) << name;
    for (const std::string &name : c.absent) EXPECT_FALSE(std::filesystem::exists(dir_ / "skin" / name)) << name;
  }
  // The stored skin is what "ui://" pages now get.
  char *data = nullptr;
  int length = 0;
  // The last row merged a.htm with the content "A", so the result depends on that row staying
  // last.
  ASSERT_EQ(sdk_rdfs_load("a.htm", RDFS_TYPE_UI, &data, &length), 0);
  EXPECT_EQ(std::string(data, length), "A");
}

// An HTTP download whose completion never comes fails on the first tick 60 s after its start;
// a late completion is logged and changes nothing.
TEST_F(Skin, AnHttpDownloadTimesOutAndALateCompletionIsIgnored) {
  // Boots again because the trusted origins come from config.ini; without this line the address
  // would be refused with {8351, 6}.
  ASSERT_NO_FATAL_FAILURE(boot("js-trusted-origins = http://127.0.0.1:9\n"));
  EXPECT_EQ(AppDvbSkin_download("http://127.0.0.1:9/skins/new.img", 0, nullptr), 0);
  EXPECT_TRUE(events().empty());
  // The clock is held, so the limit can be tested to the millisecond: nothing at 59999, and the
  // failure at exactly 60000.
  tick(59999);
  EXPECT_TRUE(events().empty());
  tick(1);
  EXPECT_EQ(events(), (Events{{8351, 1}}));
  EXPECT_TRUE(logged("oc skin download timeout!"));
  std::string bytes = image({{"a.htm", "late"}});
  DataStream *stream = DataStream_newBuffer(bytes.data(), static_cast<long>(bytes.size()), static_cast<long>(bytes.size()));
  AppDvbSkin_readIpFile(skin_, nullptr, stream, static_cast<long>(bytes.size()));
  DataStream_delete(stream);
  EXPECT_TRUE(logged("[RAZEVA][APPSKIN][AppDvbSkin_readIpFile] timeout.\n"));
  // If the late image had been kept, the first tick would send 8370. The jump of 61000 ms also
  // shows that the expired deadline does not fire again.
  tick();
  tick();
  tick(61000);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "skin" / "a.htm"));
}

// The HTTP completion runs on the HTTP service's thread: it only copies the image, and the
// shell loop's tick stores it. Bad completions are logged without an event.
TEST_F(Skin, HttpCompletionsAreCopiedAndStoredOnTheTick) {
  ASSERT_NO_FATAL_FAILURE(boot("js-trusted-origins = http://127.0.0.1:9\n"));
  EXPECT_EQ(AppDvbSkin_download("http://127.0.0.1:9/new.img", 0, nullptr), 0);
  std::string bytes = image({{"a.htm", "fresh"}});
  DataStream *stream = DataStream_newBuffer(bytes.data(), static_cast<long>(bytes.size()), static_cast<long>(bytes.size()));
  // Neither a null stream nor a size of 0 ends the pending download: the good completion that
  // follows is still accepted.
  AppDvbSkin_readIpFile(skin_, nullptr, nullptr, 10);
  AppDvbSkin_readIpFile(skin_, nullptr, stream, 0);
  EXPECT_TRUE(logged("some of parameter is NULL!"));
  EXPECT_TRUE(logged("file size (0) equal or less than 0."));
  std::thread http([&] { AppDvbSkin_readIpFile(skin_, nullptr, stream, static_cast<long>(bytes.size())); });
  http.join();
  // The stream is gone before the first tick, so the tick has to store from the module's own copy.
  DataStream_delete(stream);
  EXPECT_TRUE(events().empty()) << "nothing stored on the HTTP thread";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "skin" / "a.htm"));
  tick();
  EXPECT_EQ(events(), (Events{{8370, 0}}));
  EXPECT_EQ(readHost(dir_ / "skin" / "a.htm"), "fresh");
  tick();
  tick();
  EXPECT_EQ(events(), (Events{{8350, 0}, {548, 0}}));
  tick(61000);
  EXPECT_TRUE(events().empty()) << "the deadline went with the completion";
}

TEST_F(Skin, PropertiesAndTheirFiles) {
  // A text must leave room for its terminator: 63 characters fit property 1 and 64 do not; for
  // property 2 the limit is 255. A text that is too long is refused whole, not cut, and the old
  // value stays.
  struct Case {
    int id;
    std::string text;
    bool stored;
  } cases[] = {
      {1, std::string(64, 'v'), false}, {1, std::string(63, 'v'), true},  {1, "", false},
      {2, std::string(256, 'p'), false}, {2, std::string(255, 'p'), true}, {3, std::string(256, 'u'), false},
      {3, "http://update/long/address", true}, {3, "http://u", true},      {4, std::string(255, 'c'), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " of " + std::to_string(c.text.size()));
    const char *before = nullptr;
    ASSERT_EQ(AppDvbSkin_getProperty(skin_, c.id, &before), 1);
    // Copied into a string before the set, because the bytes behind the returned pointer may
    // change with it.
    const std::string old = before;
    // The answer is 1 for a refused text too; 0 is kept for an unknown id or a null handle, as
    // checked below.
    EXPECT_EQ(AppDvbSkin_setProperty(skin_, c.id, c.text.c_str()), 1);
    const char *after = nullptr;
    AppDvbSkin_getProperty(skin_, c.id, &after);
    EXPECT_EQ(std::string(after), c.stored ? c.text : old);
  }
  // The shorter update address left no trace of the longer one.
  const char *update = nullptr;
  AppDvbSkin_getProperty(skin_, 3, &update);
  EXPECT_EQ(std::memcmp(update, "http://u\0\0\0", 11), 0);
  EXPECT_EQ(AppDvbSkin_setProperty(skin_, 5, "x"), 0);
  EXPECT_EQ(AppDvbSkin_setProperty(nullptr, 1, "x"), 0);
  // Versions and portal addresses are written whole to their files and read at the next start.
  const std::filesystem::path base = dvbtest::dvbHostPath("skin_version").parent_path();
  EXPECT_EQ(readHost(base / "skin_version"), std::string(63, 'v') + std::string(1, '\0'));
  EXPECT_EQ(readHost(base / "portal_url").size(), 256u);
  ASSERT_NO_FATAL_FAILURE(boot(""));
  const char *version = nullptr;
  AppDvbSkin_getProperty(skin_, 1, &version);
  EXPECT_EQ(std::string(version), std::string(63, 'v'));
}

// The messages come from the module's creation during SetUp, before this body runs.
TEST_F(Skin, MissingFilesAtCreationLeaveTheFieldsEmpty) {
  EXPECT_TRUE(logged("[RAZEVA][APPSKIN][AppDvbSkin_new] Get skin version error when open file 'skin_version'."));
  EXPECT_TRUE(logged("[RAZEVA][APPSKIN][AppDvbSkin_new] Get skin protalURL error when open file 'portal_url'."));
  const char *text = nullptr;
  AppDvbSkin_getProperty(skin_, 2, &text);
  EXPECT_STREQ(text, "");
}

// Restore, delete, backup and backup removal reach the resource layer through SKIN_*.
TEST_F(Skin, TheResourceCallsAndTheirEvents) {
  // Both calls return 1 with nothing to work on; the events carry the outcome, 8357 and 8359 here
  // against 8356 and 8358 once a backup and a skin exist.
  EXPECT_EQ(SKIN_restore(), 1);
  EXPECT_EQ(SKIN_delete(), 1);
  EXPECT_EQ(events(), (Events{{8357, 0}, {8359, 0}})) << "no backup, no downloaded skin";
  ASSERT_TRUE(cacheFile(image({{"a.htm", "A"}})));
  AppDvbSkin_download("ftp://mode-only", 0, nullptr);
  ASSERT_EQ(carouselDone(skin_, 3), 0);
  EXPECT_NE(SKIN_backup(), 0);
  EXPECT_TRUE(logged("[RAZEVA][AppDvbSkin_backupReal]The backup skin totalSize is: 0x"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "skinbak" / "a.htm"));
  events();
  // Deleting the skin first proves that the restored a.htm comes from the backup directory.
  EXPECT_EQ(SKIN_delete(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "skin" / "a.htm"));
  EXPECT_EQ(SKIN_restore(), 1);
  EXPECT_EQ(events(), (Events{{8358, 0}, {8356, 0}}));
  EXPECT_EQ(readHost(dir_ / "skin" / "a.htm"), "A");
  EXPECT_EQ(SKIN_removeBackup(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "skinbak" / "a.htm"));
  EXPECT_EQ(AppDvbSkin_stop(), 0) << "no carousel download runs";
}

TEST_F(Skin, WithoutModule28TheHandleIsNull) {
  DVBSI_finalize();
  // Empties the captured log so that the messages below can only come from the call that follows.
  sdktest::Capture::clear();
  EXPECT_EQ(AppDvbSkin_getHandle(), nullptr);
  EXPECT_TRUE(logged("[RAZEVA][APPSKIN][AppDvbSkin_getHandle] intf: 0x"));
  EXPECT_TRUE(logged(" : breakpoint!"));
  // With a handle, a carousel address gives -2 in this fixture. Here it is 0, the value a started
  // HTTP download also returns, so 0 alone does not prove a start.
  EXPECT_EQ(AppDvbSkin_download("dvb://1.2.3.4/x", 0, nullptr), 0);
}

}  // namespace

// The application download plug-in through its NPAPI table on a loop thread, with a recording
// carousel layer that calls back from a thread of its own, a "control" double for the MainFrame
// address and the page events, and the real flash file systems.
#include "appdownload_plugin_host.h"
#include "appdownload_test_env.h"

#include "sdk_containers.h"
#include "sdk_module.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace appdltest;

namespace {

// A page event as the "control" double received it. In these tests message 1 carries the greeting,
// 0 the address of an unpacked package and 4 a failure. The text is a copy, so it can be read
// after the call has returned.
struct Event {
  void *element;
  int message;
  std::string text;
};

// A start request that the double has accepted but not answered. Nothing is fetched: the request
// stays pending until finish() calls `done` with this `group`, so a test decides when, and how
// often, the answer comes.
struct Download {
  std::string url;
  void *group;
  AppDownloadDoneFn done;
  int verifiedTls;
};

// What the plug-in asked of the carousel layer and said to the page.
struct World {
  // The doubles run on the loop thread while the test thread reads the lists, so both sides take
  // this lock.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<Download> downloads;
  std::vector<intptr_t> stopped;
  std::vector<std::string> monitors;  // "+url" registered, "-url" unregistered
  std::string mainFrame;
  AppDownloadChangedFn changedFn = nullptr;
  AppDownloadStampFn stampFn = nullptr;
  void *monitorGroup = nullptr;
};
// The carousel and "control" functions are plain function pointers, so they find the running
// test's World here. It has to be set for as long as the plug-in can still call them.
World *g_world = nullptr;

void processPluginProperty(void *element, int message, const char *text) {
  std::lock_guard hold(g_world->lock);
  g_world->events.push_back({element, message, text ? text : ""});
  g_world->changed.notify_all();
}
int mainFrameUrl(char *buffer, int size) {
  std::lock_guard hold(g_world->lock);
  if (g_world->mainFrame.empty()) return 0;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", g_world->mainFrame.c_str());
  return 1;
}
intptr_t downloadStart(const char *url, void *group, const char *, int, AppDownloadDoneFn done, int verifiedTls) {
  std::lock_guard hold(g_world->lock);
  g_world->downloads.push_back({url, group, done, verifiedTls});
  return static_cast<intptr_t>(g_world->downloads.size()) + 100;
}
// Just records the id: the entry in `downloads` stays, so a test can still deliver an answer for a
// download that was stopped.
int downloadStop(intptr_t id) {
  std::lock_guard hold(g_world->lock);
  g_world->stopped.push_back(id);
  return 0;
}
int registerMonitor(void *group, const char *url, AppDownloadChangedFn fn) {
  std::lock_guard hold(g_world->lock);
  g_world->monitors.push_back(std::string("+") + url);
  g_world->changedFn = fn;
  g_world->monitorGroup = group;
  return 0;
}
int unregisterMonitor(void *, const char *url) {
  std::lock_guard hold(g_world->lock);
  g_world->monitors.push_back(std::string("-") + url);
  return 0;
}

int getProperty(const char *, int property, void *value) {
  if (property == APPDOWNLOAD_PROPERTY_TIME_STAMP_FILE) {
    std::snprintf(static_cast<char *>(value), 256, "%s", "dvb://1.2.3.4/stamp");
    return 0;
  }
  if (property == APPDOWNLOAD_PROPERTY_TIME_STAMP) {
    *static_cast<uint32_t *>(value) = 42;
    return 0;
  }
  return -1;
}
int registerStamp(void *group, const char *file, AppDownloadStampFn fn) {
  std::lock_guard hold(g_world->lock);
  g_world->monitors.push_back(std::string("+stamp ") + file);
  g_world->stampFn = fn;
  g_world->monitorGroup = group;
  return 0;
}
int unregisterStamp(void *, const char *file) {
  std::lock_guard hold(g_world->lock);
  g_world->monitors.push_back(std::string("-stamp ") + file);
  return 0;
}

class AppDownloadPlugin : public FlashTest, protected PluginHost {
 protected:
  // The order matters: configuration, World and both doubles are in place before the loop starts
  // and the plug-in is initialized on it, because the plug-in may call them from then on.
  void SetUp() override {
    FlashTest::SetUp();
    loadConfig("debug-appdownload-level = 7\njs-trusted-origins = http://portal.test:8080, https://secure.test\n");
    g_world = &world_;
    sdk_modBridge_initialize();
    // A table of 21 entries in which slots 9 and 19 are filled; the others stay null. It is a
    // member because the module record holds just a pointer to it, and it has to live as long as
    // the test.
    control_.assign(21, nullptr);
    control_[9] = reinterpret_cast<void *>(mainFrameUrl);
    control_[19] = reinterpret_cast<void *>(processPluginProperty);
    SdkModule record{};
    record.table = control_.data();
    ASSERT_EQ(sdk_registerModule("control", &record), 1);
    AppDownloadCarousel c{};
    c.downloadStart = downloadStart;
    c.downloadStop = downloadStop;
    c.registerMonitorFile = registerMonitor;
    c.unregisterMonitorFile = unregisterMonitor;
    c.registerTimeStampMonitor = registerStamp;
    c.unregisterTimeStampMonitor = unregisterStamp;
    c.getProperty = getProperty;
    appdownload_setCarousel(&c);
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(startLoop());
    ASSERT_EQ(sdk_npplugin_init(), 0);
    onLoop([&] {
      EXPECT_EQ(appdownload_initialize(), 1);
      const SdkNpPluginEntry *entries = nullptr;
      ASSERT_EQ(sdk_npplugin_list(&entries), 1);
      ASSERT_EQ(sdk_npplugin_count(), 1);
      EXPECT_STREQ(entries[0].NP_GetMIMEDescription(), "application/x-tavrix-app-download-plugin:*:Tavrix App Download File");
      EXPECT_EQ(entries[0].NP_Initialize(&browser_, &table_), 0);
    });
    // An ASSERT in the lambda above leaves only the lambda, so the table is checked again here,
    // where a failure ends SetUp.
    ASSERT_EQ(table_.size, sizeof(NpPluginFunctions));
  }
  // The plug-in is finalized on its loop first, and g_world is cleared after the modules, since
  // finalizing can still stop downloads or unregister monitors through the doubles. The count of 0
  // shows that finalizing leaves no group behind, although several tests do not destroy their
  // instances.
  void TearDown() override {
    stopLoop([] { EXPECT_EQ(appdownload_finalize(), 1); });
    EXPECT_EQ(appdownload_manager()->count, 0);
    event_manager_finalize();
    sdk_npplugin_exit();
    appdownload_setCarousel(nullptr);
    sdk_modBridge_finalize();
    g_world = nullptr;
    FlashTest::TearDown();
  }

  // Finishes download `index` from the carousel's own thread with a package in flash.
  void finish(size_t index, const std::string &package, intptr_t handle = 1) {
    // The record is copied and the lock released before `done` runs. Page events caused by the
    // answer take the same mutex, so holding it across loop_->sync() would block the loop.
    Download d;
    {
      std::lock_guard hold(world_.lock);
      ASSERT_LT(index, world_.downloads.size());
      d = world_.downloads[index];
    }
    const std::string path = "/download/d" + std::to_string(index) + ".bin";
    ASSERT_TRUE(putFlash(path, package));
    // join() waits for the callback itself and sync() for the work it left to the loop; the checks
    // after finish() depend on both.
    std::thread([&] { d.done(d.group, 0, path.c_str(), handle); }).join();
    loop_->sync();
  }
  std::vector<Event> eventsOf(int message) {
    std::lock_guard hold(world_.lock);
    std::vector<Event> out;
    for (const Event &e : world_.events)
      if (e.message == message) out.push_back(e);
    return out;
  }
  size_t downloads() {
    std::lock_guard hold(world_.lock);
    return world_.downloads.size();
  }

  World world_;
  std::vector<void *> control_;
};

TEST_F(AppDownloadPlugin, TwoInstancesOfOneUrlIdShareOneDownloadAndBothHearOfIt) {
  NpInstance *a = create();
  NpInstance *b = create();
  // The first element handle of each instance is greeted once.
  ASSERT_EQ(eventsOf(1).size(), 2u);
  EXPECT_EQ(eventsOf(1)[0].text, "1,2,0");
  // Setting the handle the instance already has sends no second greeting.
  onLoop([&] { table_.setValue(a, NPPV_ELEMENT_HANDLE, a); });
  EXPECT_EQ(eventsOf(1).size(), 2u);

  EXPECT_EQ(post(a, "7;dvb://1.2.3.4/app.bin"), 0);
  EXPECT_EQ(post(b, "7;dvb://1.2.3.4/app.bin"), 0);  // during the download: nothing new
  ASSERT_EQ(downloads(), 1u);
  EXPECT_EQ(world_.downloads[0].url, "dvb://1.2.3.4/app.bin");
  EXPECT_TRUE(eventsOf(0).empty());

  finish(0, package("--format 2", {{"index.htm", "<p>app</p>"}}));
  const auto unpacked = eventsOf(0);
  ASSERT_EQ(unpacked.size(), 2u);
  for (const Event &e : unpacked) EXPECT_EQ(e.text, "\"7;dvb://cache/7/\"");
  EXPECT_TRUE((unpacked[0].element == a && unpacked[1].element == b) || (unpacked[0].element == b && unpacked[1].element == a));
  EXPECT_EQ(getFlash("/cache/7/index.htm"), "<p>app</p>");
  EXPECT_FALSE(getFlash("/download/d0.bin"));  // the downloaded file is removed

  // Posting the same package again to a ready group answers at once.
  EXPECT_EQ(post(b, "7;dvb://1.2.3.4/app.bin"), 0);
  // One more event, 2 to 3: the repeated post is answered once, not once for each instance of the
  // group.
  EXPECT_EQ(eventsOf(0).size(), 3u);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(AppDownloadPlugin, RelativePackagesComeFromTheMainFramesTrustedServerOnly) {
  NpInstance *p = create();
  // One post and its expected outcome. `rc` alone does not tell whether something was fetched: an
  // empty URL and a text without a semicolon also return 0, with `fetched` empty.
  struct Case {
    std::string mainFrame, post;
    int rc;
    std::string fetched;  // empty: nothing is downloaded
    int verifiedTls;
  };
  const Case cases[] = {
      {"http://portal.test:8080/x/y/page.htm", "3;../apps/a.bin", 0, "http://portal.test:8080/x/apps/a.bin", 0},
      {"http://portal.test:8080/x/y/page.htm?q=1", "3;b.bin", 0, "http://portal.test:8080/x/y/b.bin", 0},
      {"http://portal.test:8080/x/y/page.htm", "3;/c.bin", 0, "http://portal.test:8080/x/y/c.bin", 0},
      {"https://secure.test/a/page.htm", "4;d.bin", 0, "https://secure.test/a/d.bin", 1},
      {"dvb://1.2.3.4/apps/index.htm", "5;e.bin", 0, "dvb://1.2.3.4/apps/e.bin", 0},
      {"http://portal.test:8080/x/y/page.htm", "3;../../../a.bin", -1, "", 0},  // above the root
      {"http://elsewhere.test/x/page.htm", "3;a.bin", -1, "", 0},               // not trusted
      {"http://portal.test:8080/x/y/page.htm", "3;http://elsewhere.test/a.bin", -1, "", 0},
      {"http://portal.test:8080/x/y/page.htm", "3;ftp://portal.test:8080/a.bin", -1, "", 0},
      {"", "3;a.bin", -1, "", 0},                                               // no MainFrame
      {"http://portal.test:8080/x/y/page.htm", "3;", 0, "", 0},                 // empty URL
      {"http://portal.test:8080/x/y/page.htm", "9", 0, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mainFrame + " " + c.post);
    {
      // The scope ends before post(), because mainFrameUrl() takes the same lock on the loop
      // thread.
      std::lock_guard hold(world_.lock);
      world_.mainFrame = c.mainFrame;
    }
    const size_t before = downloads(), failedBefore = eventsOf(4).size();
    EXPECT_EQ(post(p, c.post.c_str()), c.rc);
    // A refused package is told to the page as "<id>;failed"; an empty URL is no post.
    ASSERT_EQ(eventsOf(4).size(), failedBefore + (c.rc != 0 ? 1 : 0));
    // The literal id works because the refused rows all post id 3.
    if (c.rc != 0) { EXPECT_EQ(eventsOf(4).back().text, "\"3;failed\""); }
    if (c.fetched.empty()) {
      EXPECT_EQ(downloads(), before);
    } else {
      ASSERT_EQ(downloads(), before + 1);
      EXPECT_EQ(world_.downloads.back().url, c.fetched);
      EXPECT_EQ(world_.downloads.back().verifiedTls, c.verifiedTls);
    }
  }
  // A text without a URL id reads id 0.
  EXPECT_EQ(post(p, ";dvb://1.2.3.4/z.bin"), 0);
  onLoop([&] { EXPECT_EQ(static_cast<AppDownloadInstance *>(p->pluginData)->group->urlId, 0); });
  EXPECT_EQ(post(p, nullptr), -1);
}

TEST_F(AppDownloadPlugin, APostToOneGroupLeavesAnotherGroupsCache) {
  NpInstance *a = create();
  NpInstance *b = create();
  // Download indexes follow the order of the posts: 0 is a.bin for group 7, 1 is b.bin for group 8
  // and 2 the later a2.bin.
  ASSERT_EQ(post(a, "7;dvb://1.2.3.4/a.bin"), 0);
  ASSERT_EQ(post(b, "8;dvb://1.2.3.4/b.bin"), 0);
  finish(0, package("--format 2", {{"a.txt", "A"}}));
  finish(1, package("--format 2", {{"b.txt", "B"}}));
  ASSERT_EQ(getFlash("/cache/8/b.txt"), "B");
  EXPECT_EQ(post(a, "7;dvb://1.2.3.4/a2.bin"), 0);  // a new package for group 7
  EXPECT_EQ(getFlash("/cache/8/b.txt"), "B");
  finish(2, package("--format 2", {{"a2.txt", "A2"}}));
  EXPECT_EQ(getFlash("/cache/8/b.txt"), "B");
  EXPECT_EQ(getFlash("/cache/7/a2.txt"), "A2");
  EXPECT_FALSE(getFlash("/cache/7/a.txt"));
  EXPECT_TRUE(world_.stopped.empty());  // group 7 had no download running
}

TEST_F(AppDownloadPlugin, CallbacksForGroupsThatAreGoneOrFailedAreIgnored) {
  NpInstance *a = create();
  ASSERT_EQ(post(a, "7;dvb://1.2.3.4/a.bin"), 0);
  destroy(a);  // the last instance: the group is put, its download stopped
  ASSERT_EQ(world_.stopped.size(), 1u);
  // The answer carries the group pointer recorded before destroy(), so the plug-in has to notice
  // that this group is gone; neither a file nor an event may result.
  finish(0, package("--format 2", {{"a.txt", "A"}}));
  EXPECT_FALSE(getFlash("/cache/7/a.txt"));
  EXPECT_TRUE(eventsOf(0).empty());

  NpInstance *b = create();
  ASSERT_EQ(post(b, "8;dvb://1.2.3.4/b.bin"), 0);
  EXPECT_TRUE(eventsOf(4).empty());  // nobody is left to hear of the put group
  // A handle of -1 reports the failure even though the status argument is 0 and an (empty) file
  // exists.
  finish(1, "", -1);  // the download failed: the group fails, and its page hears of it once
  // This replaces the file behind the same path with a good package, so what keeps b.txt out of
  // the cache is the group's failed state and not the data.
  finish(1, package("--format 2", {{"b.txt", "B"}}));  // a late second answer is ignored
  EXPECT_FALSE(getFlash("/cache/8/b.txt"));
  EXPECT_TRUE(eventsOf(0).empty());
  ASSERT_EQ(eventsOf(4).size(), 1u);
  EXPECT_EQ(eventsOf(4)[0].text, "\"8;failed\"");
  EXPECT_EQ(eventsOf(4)[0].element, b);
  // A bad package fails the group too, and a post starts it again.
  ASSERT_EQ(post(b, "8;dvb://1.2.3.4/b.bin"), 0);
  // Index 2 is the download started by the renewed post, which shows that a failed group can begin
  // again; --bad-crc 0 spoils the first entry.
  finish(2, package("--format 2 --bad-crc 0", {{"b.txt", "B"}}));
  EXPECT_TRUE(eventsOf(0).empty());
  EXPECT_EQ(eventsOf(4).size(), 2u);
  EXPECT_NE(sdktest::Capture::all().find("PluginDownload_monitor_cbk: 8 store data error"), std::string::npos);
}

TEST_F(AppDownloadPlugin, AutoUpdateGroupsUnpackEachNewVersion) {
  NpInstance *a = create({{"autoUpdate", "1"}});
  ASSERT_EQ(post(a, "5;dvb://1.2.3.4/live.bin"), 0);
  finish(0, package("--format 2", {{"v.txt", "1"}}));
  AppDownloadChangedFn changed = nullptr;
  void *group = nullptr;
  {
    std::lock_guard hold(world_.lock);
    ASSERT_EQ(world_.monitors, std::vector<std::string>{"+dvb://1.2.3.4/live.bin"});
    changed = world_.changedFn;
    group = world_.monitorGroup;
  }
  ASSERT_TRUE(putFlash("/download/v2.bin", package("--format 2", {{"v.txt", "2"}})));
  std::thread([&] { changed(group, 0, "/download/v2.bin"); }).join();
  loop_->sync();
  EXPECT_EQ(getFlash("/cache/5/v.txt"), "2");
  EXPECT_EQ(eventsOf(0).size(), 2u);
  // A post without autoUpdate ends the monitoring.
  NpInstance *b = create();
  ASSERT_EQ(post(b, "5;dvb://1.2.3.4/live.bin"), 0);
  // Locked after post() has returned, since unregisterMonitor() takes the same mutex.
  std::lock_guard hold(world_.lock);
  EXPECT_EQ(world_.monitors.back(), "-dvb://1.2.3.4/live.bin");
}

// An appstream group keeps the package as a backup and unpacks it at the carousel's first two
// time-stamp reports only.
TEST_F(AppDownloadPlugin, AppstreamGroupsUnpackTheirBackupAtTheFirstTwoTimeStamps) {
  NpInstance *a = create({{"appstream", "1"}});
  ASSERT_EQ(post(a, "9;dvb://1.2.3.4/stream.bin"), 0);
  finish(0, package("--format 2", {{"s.txt", "S"}}));
  // The backup keeps the last part of the download path, d0.bin, directly under /cache/. Nothing
  // is unpacked and no page is told until a report comes. The comparison relies on the generator
  // giving equal bytes for equal input.
  EXPECT_EQ(getFlash("/cache/d0.bin"), package("--format 2", {{"s.txt", "S"}}));
  EXPECT_FALSE(getFlash("/cache/9/s.txt"));
  EXPECT_TRUE(eventsOf(0).empty());
  AppDownloadStampFn stamp = nullptr;
  void *group = nullptr;
  {
    std::lock_guard hold(world_.lock);
    ASSERT_EQ(world_.monitors, std::vector<std::string>{"+stamp dvb://1.2.3.4/stamp"});
    stamp = world_.stampFn;
    group = world_.monitorGroup;
  }
  // Three reports but two events below: the third one has no effect.
  for (int report = 0; report < 3; ++report) {
    std::thread([&] { stamp(group); }).join();
    loop_->sync();
  }
  EXPECT_EQ(getFlash("/cache/9/s.txt"), "S");
  EXPECT_EQ(eventsOf(0).size(), 2u);
  destroy(a);  // the group goes with its backup
  EXPECT_FALSE(getFlash("/cache/d0.bin"));
  std::lock_guard hold(world_.lock);
  EXPECT_EQ(world_.monitors.back(), "-stamp dvb://1.2.3.4/stamp");
}

TEST_F(AppDownloadPlugin, EntriesAnswerBadArguments) {
  const char *name = nullptr;
  EXPECT_EQ(table_.getValue(nullptr, NPPV_PLUGIN_DESCRIPTION_STRING, &name), 0);
  EXPECT_STREQ(name, "TavrixAppDownloadPlugin");
  EXPECT_EQ(table_.getValue(nullptr, NPPV_PLUGIN_NAME_STRING, &name), 0);
  EXPECT_STREQ(name, "AppDownloadPlugin");
  EXPECT_EQ(table_.getValue(nullptr, NPPV_PLUGIN_NAME_STRING, nullptr), 1);
  NpEvent event{NP_EVENT_POST_DATA, 0, 0};
  EXPECT_EQ(table_.handleEvent(nullptr, &event), 0);
  NpInstance *p = create();
  EXPECT_EQ(table_.handleEvent(p, nullptr), 0);
  EXPECT_NE(sdktest::Capture::all().find("npp_appstream_handleEvent: error!"), std::string::npos);
  EXPECT_EQ(table_.setValue(nullptr, NPPV_ELEMENT_HANDLE, p), 1);
  EXPECT_EQ(table_.destroy(nullptr, nullptr), 1);
  EXPECT_EQ(table_.newInstance("x", nullptr, NP_MODE_EMBED, 0, nullptr, nullptr, nullptr), 1);
  // A post through the event entry.
  const char *text = "6;dvb://1.2.3.4/e.bin";
  // The event carries the text as an integer holding its address, so the string has to outlive the
  // call; onLoop() is done by the time `handled` is read.
  NpEvent postEvent{NP_EVENT_POST_DATA, reinterpret_cast<uintptr_t>(text), 0};
  int16_t handled = 0;
  onLoop([&] { handled = table_.handleEvent(p, &postEvent); });
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(downloads(), 1u);
}

}  // namespace

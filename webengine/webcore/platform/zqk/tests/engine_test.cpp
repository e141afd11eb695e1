// The engine on the middleware thread under a private Xvfb: GLib work driven by loop 1,
// "ui://" pages from a resource image packed for the test, the box's objects in trusted pages
// only, and a middleware restart that keeps the web context.
#include "jsbridge.h"
#include "jpeg_decoder.h"
#include "thumbnail_service.h"
#include "engine_internal.h"
#include "bridge_harness.h"  // the box objects of the bridge tests (Tavrix.answer is 42)
#include "jscore_api.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"
#include "sdk_test_support.h"
#include "ui_scheme.h"
#include "web_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <link.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../network/libcurl/tests/carousel_double.h"
#include "engine_test_loop.h"
#include "engine_test_process.h"
#include "loopback_listener.h"
#include "xvfb_test_env.h"  // after gtest: X11 defines names gtest uses

namespace fs = std::filesystem;

namespace {

const char kTitleScript[] =
    "<script>document.title = (typeof Tavrix) + ':' + (typeof Tavrix == 'object' ? Tavrix.answer : '-');"
    "</script>";

// The process-wide set-up: display, configuration, resource image, event manager, engine.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<XvfbTestFolder>();
    ASSERT_EQ(folder_->start("zqk-test"), "");
    dir = folder_->dir();

    const fs::path ui = dir / "ui";
    writeTestFile(ui / "htmlData/index.htm", "<html><head><title>index in htmlData</title></head><body>x</body></html>");
    writeTestFile(ui / "dir x/a b.htm", "<html><head><title>spaced</title></head></html>");
    writeTestFile(ui / "bridge.htm", std::string("<html><head><title>t</title>") + kTitleScript + "</head></html>");
    writeTestFile(ui / "style.css", "body { color: red }");
    // Members named in UTF-8 ("中") and in GBK ("中文").
    writeTestFile(ui / "names/utf8-\xE4\xB8\xAD.htm", "<html><head><title>utf8 member</title></head></html>");
    writeTestFile(ui / "names/gbk-\xD6\xD0\xCE\xC4.htm", "<html><head><title>gbk member</title></head></html>");
    // Pages that declare no charset, and one that does.
    const std::string show =
        "<script>document.title = document.characterSet + ':' + document.getElementById('t').textContent;</script>";
    writeTestFile(ui / "charset/gbk.htm", "<html><body><p id=t>\xD6\xD0\xCE\xC4</p>" + show + "</body></html>");
    writeTestFile(ui / "charset/utf8.htm", "<html><body><p id=t>\xE4\xB8\xAD</p>" + show + "</body></html>");
    writeTestFile(ui / "charset/ascii.htm", "<html><body><p id=t>abc</p>" + show + "</body></html>");
    writeTestFile(ui / "charset/meta.htm", "<html><head><meta charset=\"utf-8\"></head><body><p id=t>"
                                           "\xE4\xB8\xAD\xE6\x96\x87</p>" + show + "</body></html>");
    // Text in families of the box's font image, measured when the page has loaded.
    writeTestFile(ui / "fonts.htm",
                  "<html><head><meta charset='utf-8'></head><body style='font-size:40px'>"
                  "<span id=arial style='font-family:Arial'>Hamburgefonstiv</span><br>"
                  "<span id=sans style=\"font-family:'DejaVu Sans'\">Hamburgefonstiv</span><br>"
                  "<span id=serif style=\"font-family:'DejaVu Serif'\">Hamburgefonstiv</span><br>"
                  "<span id=unknown style='font-family:NoSuchFamily'>Hamburgefonstiv</span><br>"
                  "<span id=zenhei style=\"font-family:'WenQuanYi Zen Hei'\">Hamburgefonstiv</span><br>"
                  "<span id=song style='font-family:\xE5\xAE\x8B\xE4\xBD\x93'>\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97</span><br>"
                  "<span id=zenheiCjk style=\"font-family:'WenQuanYi Zen Hei'\">\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97</span><br>"
                  "<span id=serifCjk style=\"font-family:'DejaVu Serif'\">\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97</span>"
                  "<script>document.title = ['arial','sans','serif','unknown','zenhei','song','zenheiCjk','serifCjk']"
                  ".map(function(id) { return id + '=' + document.getElementById(id).getBoundingClientRect().width; })"
                  ".join(' ');</script></body></html>");
    ASSERT_TRUE(packUiImage(ZQK_RDFSPACK, ui, dir / "ui.dat"));
    // Box paths are read below the file-system root: the image is "/ui.dat" to the box. The
    // box's font image is "/xfont.dat".
    ASSERT_EQ(McFileSys_setRoot(dir.c_str()), 1);
    std::error_code linked;
    fs::create_hard_link(ZQK_FONT_IMAGE, dir / "xfont.dat", linked);  // the layer refuses links out of the root
    if (linked) fs::copy_file(ZQK_FONT_IMAGE, dir / "xfont.dat");
    writeTestFile(dir / "config.ini",
                  "tavrix-ui-file = /ui.dat\ntavrix-font-file = /xfont.dat\nsleep-time = 0\ndebug-webcore-level = 7\n"
                  "local-storage-dir = /webdata/\n");
    // The user's own directories: the engine must leave them alone.
    fs::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "home/state").c_str(), 1);
    sdk_ini_setPortingDirectory(dir.c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
    ASSERT_EQ(WebEngine_usePageFonts(), 0);  // as the box's main does
    ASSERT_EQ(WebEngine_useStartTheme(), 0);
    ASSERT_EQ(WebEngine_useNoAccessibilityBus(), 0);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    startMiddleware();
    JSRealObjectCallbacks callbacks{initTestObjects, nullptr};
    ASSERT_EQ(jscore_register_object("Tavrix", &callbacks), 0);
  }

  void TearDown() override {
    WebEngine_shutdown();
    EXPECT_EQ(WebEngine_context(), nullptr);
    event_manager_finalize();
    sdk_rdfs_exit();
    McFileSys_setRoot(nullptr);
    folder_.reset();
  }

  static void startMiddleware() {
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(event_manager_start(), 0);
    ASSERT_EQ(WebEngine_start(), 0);
  }
  static void stopMiddleware() {
    WebEngine_stop();
    event_manager_finalize();
  }

  static inline fs::path dir;

 private:
  std::unique_ptr<XvfbTestFolder> folder_;
};

// Runs loop 1 as a nested loop (the event manager's nested read) until done() or the limit.
bool runUntil(const std::function<bool()> &done, int limitMs = 60000) { return runLoopUntil(done, limitMs); }

struct Load {
  bool finished = false;
  bool stopped = false;    // the view stopped loading, with or without an end of load
  bool committed = false;  // a document of the load came in
  int failedCode = -1;
  std::string failedDomain;
};

// A plain view of the engine's context in an offscreen window.
class View {
 public:
  View() {
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 240);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(WebEngine_context()));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView *web, WebKitLoadEvent event, gpointer self) {
                       // As the box's views do: the bridge trusts frames from the committed URL.
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         jsbridge_set_page_url(webkit_web_view_get_page_id(web), webkit_web_view_get_uri(web));
                         static_cast<View *>(self)->load_.committed = true;
                       }
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<View *>(self)->load_.finished = true;
                     }),
                     this);
    g_signal_connect(view_, "notify::is-loading", G_CALLBACK(+[](WebKitWebView *web, GParamSpec *, gpointer self) {
                       if (!webkit_web_view_is_loading(web)) static_cast<View *>(self)->load_.stopped = true;
                     }),
                     this);
    bindPageToItsProcess(view_);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent, gchar *, GError *error, gpointer self) {
                       auto *v = static_cast<View *>(self);
                       v->load_.failedCode = error->code;
                       v->load_.failedDomain = g_quark_to_string(error->domain);
                       return TRUE;  // no error page, whose own load would end later

                     }),
                     this);
  }
  ~View() { gtk_widget_destroy(window_); }

  // Loads the address and waits for the end of the load; the outcome.
  Load load(const std::string &uri) {
    load_ = Load{};
    webkit_web_view_load_uri(view_, uri.c_str());
    EXPECT_TRUE(runUntil([this] { return load_.finished; })) << "no end of load for " << uri;
    return load_;
  }
  WebKitWebView *web() const { return view_; }
  // Starts a load that may never end (the engine drops some refused loads without a word:
  // the view only stops loading); waits until the view stopped loading, for at most limitMs.
  Load tryLoad(const std::string &uri, int limitMs) {
    load_ = Load{};
    webkit_web_view_load_uri(view_, uri.c_str());
    runUntil([this] { return load_.finished || load_.stopped; }, limitMs);
    return load_;
  }
  std::string title() const {
    const char *t = webkit_web_view_get_title(view_);
    return t ? t : "";
  }
  // The title once it equals `expected`, or what it is after a generous wait.
  std::string titleOnceItIs(const std::string &expected) {
    runUntil([&] { return title() == expected; }, 10000);
    return title();
  }

 private:
  GtkWidget *window_ = nullptr;
  WebKitWebView *view_ = nullptr;
  Load load_;
};

// Loads `uri`: with a title the load succeeds and the page shows it, without (null) it fails
// with "not found".
void expectLoad(View &view, const std::string &uri, const char *title) {
  const Load result = view.load(uri);
  if (title) {
    EXPECT_EQ(result.failedCode, -1) << result.failedDomain;
    EXPECT_EQ(view.titleOnceItIs(title), title);
  } else {
    EXPECT_EQ(result.failedDomain, g_quark_to_string(G_IO_ERROR));
    EXPECT_EQ(result.failedCode, G_IO_ERROR_NOT_FOUND);
  }
}

// A loopback HTTP server answering every request with one page (or, with a location, with
// a redirect there).
class PageServer {
 public:
  explicit PageServer(std::string body, std::string location = std::string())
      : body_(std::move(body)), location_(std::move(location)), listener_([this](int c) { serve(c); }) {}
  std::string url(const std::string &path) const { return listener_.url(path); }

 private:
  void serve(int c) {
    loopbacktest::LoopbackListener::readHead(c);
    const std::string status = location_.empty() ? "200 OK" : "302 Found\r\nLocation: " + location_;
    loopbacktest::LoopbackListener::sendAll(c, "HTTP/1.1 " + status +
                                                   "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                                   std::to_string(body_.size()) + "\r\n\r\n" + body_);
    loopbacktest::LoopbackListener::finish(c);
  }
  const std::string body_, location_;
  loopbacktest::LoopbackListener listener_;  // last: its workers end before the page goes
};

TEST(Engine, GlibSourcesFireWhileLoop1Runs) {
  // A time-out, an idle source and a source attached from another thread all run on the
  // loop's thread while McEventLoop_run serves loop 1.
  struct State {
    std::thread::id loopThread = std::this_thread::get_id();
    int fired = 0;
    bool allOnLoopThread = true;
  } state;
  auto note = +[](gpointer p) -> gboolean {
    auto *s = static_cast<State *>(p);
    s->allOnLoopThread &= std::this_thread::get_id() == s->loopThread;
    if (++s->fired == 3) McEventLoop_postQuit(1, 7);
    return G_SOURCE_REMOVE;
  };
  g_timeout_add(30, note, &state);
  g_idle_add(note, &state);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_idle_add(note, &state);  // wakes the loop through GLib's own descriptor
  });
  EXPECT_EQ(McEventLoop_run(), 7);
  other.join();
  EXPECT_EQ(state.fired, 3);
  EXPECT_TRUE(state.allOnLoopThread);
  // The loop has quit: start the middleware again for the rest of the process.
  EngineEnvironment::stopMiddleware();
  EngineEnvironment::startMiddleware();
}

TEST(Engine, IterateDispatchesAndOnlyOnTheEngineThread) {
  bool ran = false;
  g_timeout_add(
      20, +[](gpointer p) -> gboolean { *static_cast<bool *>(p) = true; return G_SOURCE_REMOVE; }, &ran);
  for (int i = 0; i < 200 && !ran; ++i) WebEngine_iterate(50);
  EXPECT_TRUE(ran);
  int elsewhere = 0;
  std::thread([&] { elsewhere = WebEngine_iterate(0); }).join();
  EXPECT_EQ(elsewhere, -1);
  std::thread([&] { elsewhere = WebEngine_start(); }).join();
  EXPECT_EQ(elsewhere, -1);
  EXPECT_EQ(WebEngine_isEngineThread(), 1);
}

// A connection to the box's bridge socket, as a web process's extension makes it; -1 on failure.
int connectToTheBridge() {
  const std::string path = WebEngine_bridgeSocketPath();
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A web process's extension waits for the box's answer to its greeting before the process goes
// on. While the middleware still starts, loop 1 does not run: the start-up service between its
// steps answers the greeting and runs GLib's ready work, and does nothing on another thread.
TEST(Engine, TheStartUpServiceGreetsAWebProcessWithoutLoop1) {
  const int fd = connectToTheBridge();
  ASSERT_GE(fd, 0);
  std::atomic<bool> greeted{false};
  JsBridgePage *page = nullptr;
  std::thread webProcess([&] {
    page = jsbridge_page_create(fd);  // blocks until the box answers (or gives up after 10 s)
    greeted = true;
  });
  bool idleRan = false;
  g_idle_add(+[](gpointer p) -> gboolean { *static_cast<bool *>(p) = true; return G_SOURCE_REMOVE; }, &idleRan);
  std::thread([] { WebEngine_serveStartup(); }).join();  // off the engine thread: nothing
  EXPECT_FALSE(idleRan);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!greeted && std::chrono::steady_clock::now() < until) {
    WebEngine_serveStartup();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  webProcess.join();
  EXPECT_NE(page, nullptr);
  EXPECT_TRUE(idleRan);
  jsbridge_page_destroy(page);
}

// While the services come up on another thread, the engine thread serves the engine's start
// without pause: a web process's greeting and GLib's timers are answered as they come, and the
// service ends as soon as it is told the services are up. Off the engine thread it serves
// nothing and asks nothing.
TEST(Engine, TheStartUpServiceRunsWithoutPauseUntilTheServicesAreUp) {
  const int fd = connectToTheBridge();
  ASSERT_GE(fd, 0);
  struct State {
    std::atomic<bool> greeted{false};
    bool timerRan = false;
    int asked = 0;
    std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  } state;
  auto busy = +[](void *p) -> int {
    auto *s = static_cast<State *>(p);
    ++s->asked;
    const bool up = s->greeted && s->timerRan;
    return up || std::chrono::steady_clock::now() > s->giveUp ? 0 : 1;
  };
  int offThread = 0;
  std::thread([&] { offThread = WebEngine_serveStartupWhile(busy, &state); }).join();
  EXPECT_EQ(offThread, -1);
  EXPECT_EQ(state.asked, 0);
  JsBridgePage *page = nullptr;
  std::thread webProcess([&] {
    page = jsbridge_page_create(fd);  // blocks until the box answers (or gives up after 10 s)
    state.greeted = true;
  });
  g_timeout_add(20, +[](gpointer p) -> gboolean { static_cast<State *>(p)->timerRan = true; return G_SOURCE_REMOVE; },
                &state);
  EXPECT_EQ(WebEngine_serveStartupWhile(busy, &state), 0);
  webProcess.join();
  EXPECT_TRUE(state.greeted);
  EXPECT_TRUE(state.timerRan);
  EXPECT_NE(page, nullptr);
  jsbridge_page_destroy(page);
}

// A web process's start is a chain of exchanges with the engine thread, each one ready only
// after the other side answered the last. A start-up round that finds work follows such a
// chain while it moves, until it is done, instead of leaving the next link to the next round.
struct StartupChain {
  int ran = 0;
  int links = 3;
  int doneAt = 3;
  guint pending = 0;
};
StartupChain *g_chain = nullptr;

gboolean startupLink(gpointer p) {
  auto *c = static_cast<StartupChain *>(p);
  c->pending = ++c->ran < c->links ? g_timeout_add(100, startupLink, c) : 0;
  return G_SOURCE_REMOVE;
}

TEST(Engine, AStartUpRoundFollowsAChainOfWorkUntilItIsDone) {
  const struct {
    const char *what;
    int followMs;
    int doneAt;
    int ran;
  } cases[] = {
      {"no following: only the ready link", 0, 3, 1},
      {"followed to its end", 5000, 3, 3},
      {"followed until done", 5000, 2, 2},
  };
  for (const auto &k : cases) {
    StartupChain chain;
    chain.doneAt = k.doneAt;
    g_chain = &chain;
    g_idle_add(startupLink, &chain);
    // The idle window is far wider than the links' spacing: the chain never looks finished.
    zqk::serveStartupRound(k.followMs, 3000, +[] { return g_chain->ran >= g_chain->doneAt; });
    EXPECT_EQ(chain.ran, k.ran) << k.what;
    if (chain.pending) g_source_remove(chain.pending);
    g_chain = nullptr;
  }
}

TEST(Engine, AnAlwaysReadySourceDoesNotStarveLoop1) {
  // Ready GLib work gets at most its budget per round; loop 1's own messages still run.
  struct Busy {
    int dispatches = 0;
  } busy;
  const guint idle = g_idle_add(
      +[](gpointer p) -> gboolean {
        ++static_cast<Busy *>(p)->dispatches;
        g_usleep(5000);
        return G_SOURCE_CONTINUE;
      },
      &busy);
  static std::atomic<bool> handled{false};
  McEventHandler handler{0, +[](uintptr_t, int, uintptr_t, uintptr_t) -> int {
                           handled = true;
                           return 0;
                         }};
  const int id = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  ASSERT_NE(id, 0);
  ASSERT_NE(McEvent_post(1, id, 0x2000, 0, 0), 0);
  // Both run: the message may come before the idle source's first round or after several.
  EXPECT_TRUE(runUntil([&] { return handled.load() && busy.dispatches > 0; }, 30000));
  g_source_remove(idle);
  McEventLoop_removeHandler(id);
}

TEST(Engine, ASlowDispatchRoundIsLogged) {
  sdktest::Capture::install();
  bool ran = false;
  g_timeout_add(
      1, +[](gpointer p) -> gboolean {
        g_usleep(150000);
        *static_cast<bool *>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &ran);
  EXPECT_TRUE(runUntil([&] { return ran; }, 30000));
  // Under load another round may be slow too and logged first: the longest one is ours.
  int spent = -1;
  for (const auto &line : sdktest::Capture::lines())
    if (int ms = -1; std::sscanf(line.c_str(), "[WEB] zqk_timer_proc spend %dms.", &ms) == 1) spent = std::max(spent, ms);
  EXPECT_GE(spent, 150);
}

TEST(Engine, SleepTimeIsTheLeadingDecimalNumber) {
  struct Case {
    const char *value;
    int ms;
  } cases[] = {{nullptr, -1}, {"", -1}, {"-5", -1}, {"abc", -1}, {" 5", -1},
               {"0", 0},      {"7", 7}, {"20ms", 20}, {"99999999999", 10000}};
  for (const auto &c : cases) EXPECT_EQ(zqk::parseSleepTime(c.value), c.ms) << (c.value ? c.value : "(missing)");
}

TEST(Engine, UiPagesComeFromTheResourceImage) {
  View view;
  struct Case {
    const char *uri;
    const char *title;  // null: the load fails with "not found"
  } cases[] = {
      {"ui://htmlData/index.htm", "index in htmlData"},
      {"ui://htmlData/index.htm?x=1#top", "index in htmlData"},
      {"ui://dir%20x/a%20b.htm", "spaced"},
      {"ui://missing.htm", nullptr},
      {"ui://htmlData/nothing.htm", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    expectLoad(view, c.uri, c.title);
  }
}

// A 3x2 PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x41\x0c\x70\x16\x00\x41"
    "\xd2\x05\xfb\x87\xf0\xb9\x48\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

// Pages and pictures of a carousel that answers slowly, application files, and the failures:
// a file that does not open, a carousel that fails, an address too long for the carousel.
TEST(Engine, CarouselAndApplicationFilesLoadThroughTheSchemeLayer) {
  sdk_modBridge_initialize();
  carouseltest::CarouselDouble carousel;
  ASSERT_TRUE(carousel.install());
  const std::string page =
      "<html><body><img id=i src='pics/a.png' onload=\"document.title = 'img ' + this.naturalWidth + 'x' + "
      "this.naturalHeight\" onerror=\"document.title = 'no img'\"></body></html>";
  carousel.addFile("dvb://1.2.3.4/index.htm", {page, 5});
  carousel.addFile("dvb://1.2.3.4/pics/a.png", {kPng, 3, 1, true});
  carousel.addFile("dvb://1.2.3.4/broken.htm", {"x", 2, -1});
  carousel.addApp("app://game/start.htm", "<html><head><title>app page</title></head></html>");
  carousel.addApp("brl://any/start.htm", "<html><head><title>brl page</title></head></html>");
  carousel.failApp("app://game/none.htm", -1);
  View view;
  struct Case {
    std::string uri;
    const char *title;  // null: the load fails with "not found"
  };
  const Case cases[] = {
      {"dvb://1.2.3.4/index.htm", "img 3x2"},
      {"app://game/start.htm", "app page"},
      {"brl://any/start.htm", "brl page"},
      {"dvb://1.2.3.4/missing.htm", nullptr},
      {"dvb://1.2.3.4/broken.htm", nullptr},
      {"app://game/none.htm", nullptr},
      {"dvb://1.2.3.4/" + std::string(600, 'a') + ".htm", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri.substr(0, 40));
    expectLoad(view, c.uri, c.title);
  }
  // The long address never reached the carousel; every handle was closed.
  for (const std::string &call : carousel.calls()) EXPECT_LT(call.size(), 600u);
  EXPECT_TRUE(runUntil([&] { return carousel.openHandles() == 0; }));
  EXPECT_GE(carousel.zeroPolls(), 5);
}

// The threads of this process now.
int threadCount() {
  int n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
  return n;
}

// A page asks for 1,000 application files at once: every request is answered (each picture
// loads) while the process never has more threads than the request pools' size above what it
// had before.
TEST(Engine, AThousandApplicationRequestsRunOnTheBoundedPool) {
  sdk_modBridge_initialize();
  carouseltest::CarouselDouble carousel;
  ASSERT_TRUE(carousel.install());
  constexpr int kRequests = 1000;
  for (int i = 0; i < kRequests; ++i) carousel.addApp("app://game/p" + std::to_string(i) + ".png", kPng);
  carousel.addApp("app://game/warm.png", kPng);
  carousel.addApp("app://game/burst.htm",
                  "<html><head><title>ready</title></head><body><script>"
                  "var loaded = 0, failed = 0;"
                  "function one(ok) { ok ? ++loaded : ++failed;"
                  "  if (loaded + failed == 1000) document.title = 'done ' + loaded + ' ' + failed; }"
                  "function burst() { for (var i = 0; i < 1000; ++i) { var im = new Image();"
                  "  im.onload = function () { one(true); }; im.onerror = function () { one(false); };"
                  "  im.src = 'p' + i + '.png'; } }"
                  "var w = new Image(); w.onload = w.onerror = function () { document.title = 'warm'; };"
                  "w.src = 'warm.png';</script></body></html>");
  View view;
  expectLoad(view, "app://game/burst.htm", "warm");
  const int before = threadCount();
  int most = before;
  webkit_web_view_evaluate_javascript(view.web(), "burst()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(runUntil([&] {
    most = std::max(most, threadCount());
    return view.title().rfind("done", 0) == 0;
  }));
  EXPECT_EQ(view.title(), "done 1000 0");
  EXPECT_LE(most - before, zqk::kApplicationWorkers) << "threads before " << before << ", at most " << most;
}

// A page or picture on the network that redirects into the box's own schemes gets nothing of
// the box: the load fails (or shows the server's own answer), never the box's resource.
TEST(Engine, ARedirectFromTheNetworkNeverReachesTheBoxsOwnSchemes) {
  sdk_modBridge_initialize();
  carouseltest::CarouselDouble carousel;
  ASSERT_TRUE(carousel.install());
  carousel.addFile("dvb://1.2.3.4/index.htm", {"<html><head><title>carousel page</title></head></html>", 1});
  carousel.addFile("dvb://1.2.3.4/a.png", {kPng, 1});
  carousel.addApp("app://game/start.htm", "<html><head><title>app page</title></head></html>");
  const fs::path local = EngineEnvironment::dir / "local.htm";
  writeTestFile(local, "<html><head><title>local page</title></head></html>");
  View view;
  for (const std::string &location : {std::string("ui://htmlData/index.htm"), std::string("dvb://1.2.3.4/index.htm"),
                                      std::string("app://game/start.htm"), std::string("file:///local.htm"),
                                      "file://" + local.string()}) {
    SCOPED_TRACE(location);
    PageServer moved("<html><head><title>moved</title></head></html>", location);
    // The refused load ends (with or without an end of load) and no document of it came in:
    // a title can come only with a document.
    const Load load = view.tryLoad(moved.url("/page.htm"), 5000);
    EXPECT_TRUE(load.stopped) << "the view still loads";
    EXPECT_FALSE(load.committed);
    const std::string shown = view.title();
    EXPECT_EQ(shown.find("page"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("htmlData"), std::string::npos) << shown;
  }
  // A network page's picture redirected into the carousel does not load.
  PageServer picture("", "dvb://1.2.3.4/a.png");
  PageServer page("<html><body><img src='" + picture.url("/a.png") +
                  "' onload=\"document.title = 'img'\" onerror=\"document.title = 'no img'\"></body></html>");
  view.load(page.url("/index.htm"));
  EXPECT_EQ(view.titleOnceItIs("no img"), "no img");
  // Nothing was asked of the carousel or the application files.
  for (const std::string &call : carousel.calls()) EXPECT_EQ(call.find("1.2.3.4"), std::string::npos) << call;
  for (const std::string &call : carousel.calls()) EXPECT_EQ(call.find("game"), std::string::npos) << call;
}

TEST(Engine, TrustedUiPagesSeeTheBoxObjectsAndLoopbackPagesDoNot) {
  PageServer server(std::string("<html><head><title>t</title>") + kTitleScript + "</head></html>");
  View view;
  view.load("ui://bridge.htm");
  EXPECT_EQ(view.titleOnceItIs("object:42"), "object:42");
  view.load(server.url("/page.htm"));
  EXPECT_EQ(view.titleOnceItIs("undefined:-"), "undefined:-");
  EXPECT_STRNE(WebEngine_bridgeSocketPath(), "");
  EXPECT_NE(WebEngine_bridgeServer(0), nullptr);
}

TEST(Engine, MiddlewareRestartKeepsTheContextAndPagesLoadAgain) {
  WebKitWebContext *context = WebEngine_context();
  {
    View view;
    view.load("ui://bridge.htm");
    EXPECT_EQ(view.titleOnceItIs("object:42"), "object:42");
  }
  EngineEnvironment::stopMiddleware();
  EngineEnvironment::startMiddleware();
  EXPECT_EQ(WebEngine_context(), context);
  View view;
  view.load("ui://bridge.htm");
  EXPECT_EQ(view.titleOnceItIs("object:42"), "object:42");
  view.load("ui://htmlData/index.htm");
  EXPECT_EQ(view.titleOnceItIs("index in htmlData"), "index in htmlData");
}

// The files of the engine's own data found below `root` (the GL driver's shader cache and
// the font and media caches of the host's libraries are not the engine's).
std::vector<std::string> engineFilesUnder(const fs::path &root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    for (char &c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *name : {"webkit", "cachestorage", "localstorage", "indexeddb", "cookies", "hsts", "storage"})
      if (path.find(name, root.string().size()) != std::string::npos) {
        found.push_back(it->path().string());
        break;
      }
  }
  return found;
}

TEST(Engine, TheEngineKeepsItsDataUnderTheStorageBaseAndNothingInHome) {
  PageServer server(
      "<html><head><script>localStorage.setItem('kept', 'yes');"
      "var r = indexedDB.open('box-db', 1); r.onupgradeneeded = function() { r.result.createObjectStore('s'); };"
      "r.onsuccess = function() { document.title = 'stored:' + localStorage.getItem('kept'); };"
      "r.onerror = function() { document.title = 'stored:' + localStorage.getItem('kept'); };"
      "</script></head></html>");
  const fs::path base = EngineEnvironment::dir / "webdata";
  {
    View view;
    view.load(server.url("/store.htm"));
    EXPECT_EQ(view.titleOnceItIs("stored:yes"), "stored:yes");
  }
  // The storage process writes in its own time: wait for the local storage files.
  const auto hasLocalStorage = [&] {
    std::string listing;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      listing += it->path().string() + "\n";
    std::transform(listing.begin(), listing.end(), listing.begin(), [](unsigned char c) { return std::tolower(c); });
    return listing.find("localstorage") != std::string::npos;
  };
  EXPECT_TRUE(runUntil(hasLocalStorage, 60000)) << "no local storage under " << base;
  for (const char *own : {"home", "cache", "data", "config"})
    EXPECT_EQ(engineFilesUnder(EngineEnvironment::dir / own), std::vector<std::string>{}) << own;
}

// A widget's colours as the toolkit gives them, in one line.
std::string coloursOf(GtkStyleContext *style) {
  GdkRGBA fg{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg);
  GdkRGBA *bg = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &bg, nullptr);
  char line[160];
  std::snprintf(line, sizeof line, "fg %.3f %.3f %.3f %.3f bg %.3f %.3f %.3f %.3f", fg.red, fg.green, fg.blue, fg.alpha,
                bg ? bg->red : -1, bg ? bg->green : -1, bg ? bg->blue : -1, bg ? bg->alpha : -1);
  if (bg) gdk_rgba_free(bg);
  return line;
}

// The colours a window of the toolkit gets from one theme over the screen's.
std::string windowColoursUnder(GtkCssProvider *theme) {
  GtkWidgetPath *path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_set_object_name(path, -1, "window");
  gtk_widget_path_iter_add_class(path, -1, "background");
  GtkStyleContext *style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(theme), GTK_STYLE_PROVIDER_PRIORITY_THEME);
  std::string colours = coloursOf(style);
  g_object_unref(style);
  gtk_widget_path_unref(path);
  return colours;
}

TEST(Engine, TheToolkitStartsWithAnEmptyThemeAndEndsWithTheOneItsSettingsName) {
  // The test's environment starts the engine as the box's main does.
  ASSERT_STREQ(std::getenv("GTK_THEME"), "TavrixStart");
  gchar *name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  ASSERT_NE(name, nullptr);
  // The look the toolkit's own theme gives a window (the start theme, empty, adds nothing to
  // it): an opaque background, where the start theme alone leaves a window transparent.
  const std::string own = windowColoursUnder(gtk_css_provider_get_named(name, nullptr));
  g_free(name);
  ASSERT_EQ(own.substr(own.size() - 6), " 1.000") << own << ": the theme gives a window no opaque background";

  WebEngine_settleToolkitThemeSoon();
  GtkWidget *window = gtk_offscreen_window_new();
  ASSERT_TRUE(runUntil([&] { return coloursOf(gtk_widget_get_style_context(window)) == own; }, 10000))
      << coloursOf(gtk_widget_get_style_context(window)) << " instead of " << own;
  WebEngine_settleToolkitTheme();  // once: a second call adds nothing
  EXPECT_EQ(coloursOf(gtk_widget_get_style_context(window)), own);
  gtk_widget_destroy(window);
}

TEST(Engine, TheStartThemeIsTakenOnlyWhenTheEnvironmentNamesNone) {
  const std::string kept = std::getenv("GTK_THEME") ? std::getenv("GTK_THEME") : "";
  struct Case {
    const char *before;  // nullptr: unset
    const char *after;
  } cases[] = {{nullptr, "TavrixStart"}, {"", "TavrixStart"}, {"Adwaita:dark", "Adwaita:dark"},
               {"TavrixStart", "TavrixStart"}};
  for (const Case &c : cases) {
    if (c.before) setenv("GTK_THEME", c.before, 1);
    else unsetenv("GTK_THEME");
    EXPECT_EQ(WebEngine_useStartTheme(), 0);
    EXPECT_STREQ(std::getenv("GTK_THEME"), c.after) << (c.before ? c.before : "(unset)");
  }
  setenv("GTK_THEME", kept.c_str(), 1);
}

TEST(Engine, TheEnginesVoiceIsPreloadedOnceBesideWhatTheEnvironmentPreloads) {
  std::string voice;
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *found) {
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libflite_cmu_time_awb.so.")) return 0;
        *static_cast<std::string *>(found) = info->dlpi_name;
        return 1;
      },
      &voice);
  if (voice.empty()) GTEST_SKIP() << "the engine library links no speech voice here";
  const char *was = std::getenv("LD_PRELOAD");
  const std::string kept = was ? was : "";
  struct Case {
    std::string before;  // "-": unset
    std::string after;
  } cases[] = {{"-", voice},
               {"", voice},
               {"/opt/own.so", "/opt/own.so:" + voice},
               {voice, voice},
               {"/opt/own.so " + voice, "/opt/own.so " + voice},
               {voice + "x", voice + "x:" + voice}};
  for (const Case &c : cases) {
    if (c.before == "-") unsetenv("LD_PRELOAD");
    else setenv("LD_PRELOAD", c.before.c_str(), 1);
    EXPECT_EQ(WebEngine_useQuickProcessStart(), 0);
    EXPECT_STREQ(std::getenv("LD_PRELOAD"), c.after.c_str()) << c.before;
    EXPECT_EQ(WebEngine_useQuickProcessStart(), 0);  // once only
    EXPECT_STREQ(std::getenv("LD_PRELOAD"), c.after.c_str()) << c.before;
  }
  if (was) setenv("LD_PRELOAD", kept.c_str(), 1);
  else unsetenv("LD_PRELOAD");
}

TEST(Engine, TheAccessibilityBridgeIsLeftOutOnlyWhenTheEnvironmentSaysNothing) {
  const char *was = std::getenv("NO_AT_BRIDGE");
  const std::string kept = was ? was : "";
  struct Case {
    const char *before;  // nullptr: unset
    const char *after;
  } cases[] = {{nullptr, "1"}, {"0", "0"}, {"1", "1"}};
  for (const Case &c : cases) {
    if (c.before) setenv("NO_AT_BRIDGE", c.before, 1);
    else unsetenv("NO_AT_BRIDGE");
    EXPECT_EQ(WebEngine_useNoAccessibilityBus(), 0);
    EXPECT_STREQ(std::getenv("NO_AT_BRIDGE"), c.after) << (c.before ? c.before : "(unset)");
  }
  if (was) setenv("NO_AT_BRIDGE", kept.c_str(), 1);
  else unsetenv("NO_AT_BRIDGE");
}

TEST(Engine, PagesArePaintedWithTheProcessorOnlyWithoutAGpuAndWhenTheEnvironmentSaysNothing) {
  constexpr char kName[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const char *was = std::getenv(kName);
  const std::string kept = was ? was : "";
  const fs::path root = fs::temp_directory_path() / ("zqk-dri-" + std::to_string(getpid()));
  fs::create_directories(root / "gpu");
  fs::create_directories(root / "card-only");
  std::ofstream(root / "gpu" / "card0");
  std::ofstream(root / "gpu" / "renderD128");
  std::ofstream(root / "card-only" / "card0");
  const std::string gpu = (root / "gpu").string(), cardOnly = (root / "card-only").string(),
                    missing = (root / "none").string();
  struct Case {
    const char *before;  // nullptr: unset
    const std::string *devices;
    const char *after;   // nullptr: still unset
  } cases[] = {{nullptr, &missing, "1"}, {nullptr, &cardOnly, "1"}, {nullptr, &gpu, nullptr},
               {"0", &missing, "0"},     {"1", &gpu, "1"}};
  for (const Case &c : cases) {
    if (c.before) setenv(kName, c.before, 1);
    else unsetenv(kName);
    EXPECT_EQ(WebEngine_useProcessorPaintingFor(c.devices->c_str()), 0);
    const char *now = std::getenv(kName);
    if (c.after) EXPECT_STREQ(now, c.after) << *c.devices;
    else EXPECT_EQ(now, nullptr) << *c.devices;
  }
  unsetenv(kName);
  EXPECT_EQ(WebEngine_useProcessorPaintingFor(nullptr), 0);
  EXPECT_STREQ(std::getenv(kName), "1");
  fs::remove_all(root);
  if (was) setenv(kName, kept.c_str(), 1);
  else unsetenv(kName);
}

// A loopback server of the host's Python that answers every page with one that shows
// navigator.language, and notes the Accept-Language of each request in a file.
class PythonPageServer {
 public:
  explicit PythonPageServer(const fs::path &notes) {
    const std::string script =
        "import http.server, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "  def do_GET(self):\n"
        "    open(sys.argv[1], 'a').write((self.headers.get('Accept-Language') or '') + '\\n')\n"
        "    body = b'<html><head><script>document.title = navigator.language;</script></head></html>'\n"
        "    self.send_response(200); self.send_header('Content-Type', 'text/html')\n"
        "    self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)\n"
        "  def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", "-c", script.c_str(), notes.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    if (in && std::fscanf(in, "%d", &port_) != 1) port_ = 0;
    if (in) std::fclose(in);
  }
  ~PythonPageServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(Engine, PagesAndServersGetTheBoxsLanguage) {
  const fs::path notes = EngineEnvironment::dir / "accept-language.txt";
  PythonPageServer server(notes);
  ASSERT_GT(server.port(), 0) << "python3 http.server did not start";
  View view;
  view.load("http://127.0.0.1:" + std::to_string(server.port()) + "/lang.htm");
  EXPECT_EQ(view.titleOnceItIs("zh-CN"), "zh-CN");
  std::ifstream in(notes);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("zh-CN", 0), 0u) << first;
}

TEST(Engine, UiMembersNamedInGbkOrUtf8BothLoad) {
  View view;
  struct Case {
    const char *uri;
    const char *title;  // null: not found
  } cases[] = {
      {"ui://names/utf8-%E4%B8%AD.htm", "utf8 member"},
      {"ui://names/utf8-%D6%D0.htm", "utf8 member"},  // asked for in GBK
      {"ui://names/gbk-%D6%D0%CE%C4.htm", "gbk member"},
      {"ui://names/gbk-%E4%B8%AD%E6%96%87.htm", "gbk member"},  // asked for in UTF-8
      {"ui://names/gbk-%FF%FF.htm", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    const Load result = view.load(c.uri);
    if (c.title) {
      EXPECT_EQ(result.failedCode, -1) << result.failedDomain;
      EXPECT_EQ(view.titleOnceItIs(c.title), c.title);
    } else {
      EXPECT_EQ(result.failedCode, G_IO_ERROR_NOT_FOUND);
    }
  }
}

TEST(Engine, UiPagesWithoutACharsetAreReadAsGbkOrUtf8) {
  View view;
  struct Case {
    const char *uri;
    const char *title;
  } cases[] = {
      {"ui://charset/gbk.htm", "GBK:\xE4\xB8\xAD\xE6\x96\x87"},
      {"ui://charset/utf8.htm", "UTF-8:\xE4\xB8\xAD"},
      {"ui://charset/ascii.htm", "GBK:abc"},
      {"ui://charset/meta.htm", "UTF-8:\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    view.load(c.uri);
    EXPECT_EQ(view.titleOnceItIs(c.title), c.title);
  }
}

// Thumbnails of local pictures: a file page shows one at its reduced size; a loopback http
// page is refused it, as it is the picture itself.
TEST(ThumbnailScheme, FilePagesGetThumbnailsAndHttpPagesDoNot) {
  jpeg_decoder_register();
  const fs::path folder = EngineEnvironment::dir / "thumbpage";
  fs::create_directories(folder);
  ASSERT_EQ(std::system((std::string(ZQK_CONVERT) + " -size 640x480 gradient:red-blue " + (folder / "a.jpg").string()).c_str()), 0);
  const std::string img = "<img src=\"thumbnail:file://" + (folder / "a.jpg").string() +
                          "\" onload=\"document.title='ok:'+this.naturalWidth+'x'+this.naturalHeight\""
                          " onerror=\"document.title='error'\">";
  writeTestFile(folder / "page.htm", "<html><body>" + img + "</body></html>");
  View view;
  view.load("file://" + (folder / "page.htm").string());
  // 640 x 480 at a sixth: the encoder's integer step to about 96 pixels.
  EXPECT_EQ(view.titleOnceItIs("ok:106x80"), "ok:106x80");
  // Another picture: the engine's memory cache would answer for the first one.
  fs::copy_file(folder / "a.jpg", folder / "b.jpg");
  std::string other = img;
  other.replace(other.find("a.jpg"), 5, "b.jpg");
  PageServer server("<html><body>" + other + "</body></html>");
  view.load(server.url("/page.htm"));
  EXPECT_EQ(view.titleOnceItIs("error"), "error");
  // An untrusted file page reads thumbnails but grows no Thumbs.db.
  EXPECT_EQ(ThumbnailService_saveAll(), 0);
  EXPECT_FALSE(fs::exists(folder / "Thumbs.db"));
}

TEST(UiScheme, PathsAreEverythingAfterTheSchemeUnescaped) {
  struct Case {
    const char *uri;
    const char *path;  // null: refused
  } cases[] = {
      {"ui://htmlData/index.htm", "htmlData/index.htm"},
      {"ui://init.htm", "init.htm"},
      {"UI://Init.htm", "Init.htm"},
      {"ui:init.htm", "init.htm"},
      {"ui://a%20b/c%2Fd.htm", "a b/c/d.htm"},
      {"ui://page.htm?q=1#frag", "page.htm"},
      {"ui://file:///a/b.htm", "a/b.htm"},
      {"ui://bad%zz.htm", nullptr},
      {"ui://nul%00.htm", nullptr},
      {"ui://", nullptr},
      {"http://x/y.htm", nullptr},
  };
  for (const auto &c : cases) {
    std::string path;
    const bool ok = zqk::uiPathFromUri(c.uri, path);
    EXPECT_EQ(ok, c.path != nullptr) << c.uri;
    if (ok && c.path) {
      EXPECT_EQ(path, c.path) << c.uri;
    }
  }
}

TEST(UiScheme, MimeTypeByExtension) {
  struct Case {
    const char *path;
    const char *type;
  } cases[] = {
      {"a/index.htm", "text/html"}, {"x.HTML", "text/html"},        {"s/app.js", "application/x-javascript"},
      {"style.css", "text/css"},    {"i.png", "image/png"},         {"p.JPG", "image/jpeg"},
      {"d.json", "application/json"}, {"noext", "application/octet-stream"},
      {"dir.v2/noext", "application/octet-stream"}, {"x.unknown", "application/octet-stream"},
  };
  for (const auto &c : cases) EXPECT_STREQ(zqk::uiMimeType(c.path), c.type) << c.path;
}

}  // namespace

// Every test of the binary runs with the engine started (ctest runs each in its own process).
// ---- Page fonts ----------------------------------------------------------------------------

std::string readText(const fs::path &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "id=width ..." of the fonts page as a map.
std::map<std::string, double> widths(const std::string &title) {
  std::map<std::string, double> out;
  size_t start = 0;
  while (start < title.size()) {
    size_t end = title.find(' ', start);
    if (end == std::string::npos) end = title.size();
    const std::string item = title.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) out[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
    start = end + 1;
  }
  return out;
}

TEST(PageFonts, PagesGetTheFacesTheFontConfigurationGivesEachFamily) {
  // The file the engine's processes read was written before the first web process started.
  const std::string conf = readText(WebEngine_pageFontConfigPath());
  EXPECT_NE(conf.find("<family>Arial</family><prefer><family>DejaVu Sans</family></prefer>"), std::string::npos)
      << conf;
  EXPECT_NE(conf.find("<dir>" + (EngineEnvironment::dir / "temp/fonts").string() + "</dir>"), std::string::npos);
  EXPECT_TRUE(fs::exists(EngineEnvironment::dir / "temp/fonts/yhFont.ttf"));
  EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), std::string(WebEngine_pageFontConfigPath()));

  View view;
  ASSERT_EQ(view.load("ui://fonts.htm").failedCode, -1);
  ASSERT_TRUE(runUntil([&] { return view.title().find("serifCjk=") != std::string::npos; }));
  const auto w = widths(view.title());
  ASSERT_EQ(w.size(), 8u) << view.title();
  EXPECT_GT(w.at("arial"), 0);
  EXPECT_DOUBLE_EQ(w.at("arial"), w.at("sans")) << "Arial is DejaVu Sans";
  EXPECT_NE(w.at("arial"), w.at("serif"));
  EXPECT_DOUBLE_EQ(w.at("unknown"), w.at("zenhei")) << "an unknown family is the default face";
  EXPECT_NE(w.at("unknown"), w.at("sans"));
  EXPECT_DOUBLE_EQ(w.at("song"), w.at("zenheiCjk")) << "the Chinese family is WenQuanYi Zen Hei";
}

TEST(PageFonts, OnlyOutlineFacesAreGivenAndNamesAreEscaped) {
  // A font image of its own: a family with XML characters on a TrueType face, and a face
  // whose file is no TrueType or OpenType data.
  const fs::path image = EngineEnvironment::dir / "fontimage";
  fs::create_directories(image);
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", image / "sans.ttf");
  writeTestFile(image / "bad.ttf", std::string("STCF") + std::string(200, 'x'));
  writeTestFile(image / "font.xml",
                "<?xml version='1.0' encoding='UTF-8'?><font><defaultFace>A&amp;B</defaultFace>"
                "<face><faceName>A&amp;B&lt;C&gt;\"D'</faceName><fileName>sans.ttf</fileName></face>"
                "<face><faceName>A&amp;B</faceName><fileName>sans.ttf</fileName></face>"
                "<face><faceName>Broken</faceName><fileName>bad.ttf</fileName></face>"
                "<face><faceName>Missing</faceName><fileName>none.ttf</fileName></face></font>");
  ASSERT_TRUE(packUiImage(ZQK_RDFSPACK, image, EngineEnvironment::dir / "small.dat"));
  const fs::path config = EngineEnvironment::dir / "config.ini";
  const std::string saved = readText(config);
  std::string small = saved;
  small.replace(small.find("/xfont.dat"), 10, "/small.dat");
  writeTestFile(config, small);
  sdk_ini_exit();
  ASSERT_EQ(sdk_ini_initialize(), 1);
  sdk_rdfs_exit();

  EXPECT_EQ(WebEngine_writePageFonts(), 0);
  const std::string conf = readText(WebEngine_pageFontConfigPath());
  EXPECT_NE(conf.find("<family>A&amp;B&lt;C&gt;&quot;D&apos;</family><prefer><family>DejaVu Sans</family>"),
            std::string::npos)
      << conf;
  EXPECT_EQ(conf.find("Broken"), std::string::npos);
  EXPECT_EQ(conf.find("Missing"), std::string::npos);
  EXPECT_NE(conf.find("mode=\"prepend_first\" binding=\"same\"><string>DejaVu Sans</string>"), std::string::npos);
  EXPECT_FALSE(fs::exists(EngineEnvironment::dir / "temp/fonts/bad.ttf"));
  // fontconfig reads it: the family resolves to the aliased face.
  FcConfig *fc = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(fc, reinterpret_cast<const FcChar8 *>(WebEngine_pageFontConfigPath()), FcTrue));
  FcConfigBuildFonts(fc);
  FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("A\\&B<C>\"D'"));
  FcConfigSubstitute(fc, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern *match = FcFontMatch(fc, pattern, &result);
  FcChar8 *family = nullptr;
  ASSERT_NE(match, nullptr);
  FcPatternGetString(match, FC_FAMILY, 0, &family);
  EXPECT_STREQ(reinterpret_cast<const char *>(family), "DejaVu Sans");
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcConfigDestroy(fc);

  writeTestFile(config, saved);
  sdk_ini_exit();
  ASSERT_EQ(sdk_ini_initialize(), 1);
  sdk_rdfs_exit();
  EXPECT_EQ(WebEngine_writePageFonts(), 0);
}

::testing::Environment *const g_environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

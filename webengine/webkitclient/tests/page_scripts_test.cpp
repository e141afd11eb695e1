// What pages get of the box through its page scripts, on the real engine with the real
// web-process extension: navigator texts, window moves and sizes, the page-view settings of
// <meta> elements, the history floor of "clearHistory" and the thumbnails of trusted frames. The environment (display, engine,
// fake control and browser-application tables) is the view tests' one.
#include "view_harness.h"

#include "jpeg_decoder.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "curl_scheme.h"
#include "sdk_module.h"
#include "thumbnail_service.h"
#include "web_engine.h"
#include "xvfb_test_env.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include <filesystem>
#include <fstream>

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

// The browser application's page widgets as slots 20, 23, 24 and 26 of the "browserapp" table
// see them: one widget "menu" with id 5 and its rectangle.
struct FakeWidget {
  int x = 40, y = 30, width = 200, height = 100;
  std::vector<std::string> calls;
};
FakeWidget g_widget;

int widgetFindByName(const char *name) { return name && std::string(name) == "menu" ? 5 : 0; }
int widgetMoveTo(int id, int x, int y) {
  g_widget.calls.push_back("move " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
  g_widget.x = x, g_widget.y = y;
  return 0;
}
int widgetResizeTo(int id, int w, int h) {
  g_widget.calls.push_back("size " + std::to_string(id) + " " + std::to_string(w) + " " + std::to_string(h));
  g_widget.width = w, g_widget.height = h;
  return 0;
}
void widgetGetRect(int id, int *bottom, int *left, int *right, int *top) {
  if (id != 5) return;
  *bottom = g_widget.y + g_widget.height - 1;
  *left = g_widget.x;
  *right = g_widget.x + g_widget.width - 1;
  *top = g_widget.y;
}

// The test-only carousel: what it carries, by path (the address's host, the carousel's
// triplet, is not looked at), with the number of times each path was read. The engine reads
// it through the box's "dvb" scheme over a dvbcore table (a path it does not hold answers a
// page that declares its page-view size), the box's database fetches through the carousel
// reader, on their thread.
struct DvbCarousel {
  std::mutex lock;
  std::map<std::string, std::string> files;
  std::map<std::string, int> reads;
  void put(const std::string &path, const std::string &bytes) {
    std::lock_guard<std::mutex> hold(lock);
    files[path] = bytes;
  }
  int readsOf(const std::string &path) {
    std::lock_guard<std::mutex> hold(lock);
    return reads.count(path) ? reads[path] : 0;
  }
  // The file at the path (counted as read), or false.
  bool read(const std::string &path, std::string &out) {
    std::lock_guard<std::mutex> hold(lock);
    ++reads[path];
    const auto it = files.find(path);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock);
    files.clear();
    reads.clear();
  }
};
DvbCarousel g_dvb;

// The carousel file server behind the box's own dvb scheme: slots 21 to 27 of a "dvbcore"
// table serve g_dvb's files by their path (query cut); an unknown path gets the stock page.
struct ServedFile {
  std::string bytes;
  size_t at = 0;
};
std::mutex g_servedLock;
std::map<intptr_t, ServedFile> g_served;
intptr_t g_nextServed = 0;

intptr_t dvbStart(const char *url, intptr_t, intptr_t) {
  static const char kPage[] = "<html><head><meta name='page-view-size' content='960*540'></head><body>stock</body></html>";
  std::string host, path;
  curl_scheme_host_path(url, host, path);
  path = path.substr(0, path.find('?'));
  std::string body;
  if (!g_dvb.read(path, body)) body = kPage;
  std::lock_guard<std::mutex> hold(g_servedLock);
  g_served[++g_nextServed] = ServedFile{body};
  return g_nextServed;
}
intptr_t dvbSize(intptr_t handle) {
  std::lock_guard<std::mutex> hold(g_servedLock);
  return g_served.count(handle) ? static_cast<intptr_t>(g_served[handle].bytes.size()) : -1;
}
intptr_t dvbRecv(intptr_t handle, char *buffer, intptr_t length) {
  std::lock_guard<std::mutex> hold(g_servedLock);
  auto it = g_served.find(handle);
  if (it == g_served.end()) return -1;
  const size_t n = std::min(static_cast<size_t>(length), it->second.bytes.size() - it->second.at);
  std::memcpy(buffer, it->second.bytes.data() + it->second.at, n);
  it->second.at += n;
  return static_cast<intptr_t>(n);
}
intptr_t dvbClose(intptr_t handle) {
  std::lock_guard<std::mutex> hold(g_servedLock);
  g_served.erase(handle);
  return 0;
}
intptr_t dvbReady(intptr_t) { return 1; }
intptr_t dvbNothing(intptr_t, intptr_t, intptr_t) { return 0; }

int readCarousel(const char *url, size_t (*sink)(void *, const char *, size_t), void *context) {
  std::string rest = url;
  if (rest.rfind("dvb://", 0) != 0) return 1;
  rest = rest.substr(6);
  const size_t slash = rest.find('/');
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  std::string body;
  if (!g_dvb.read(path, body)) return 1;
  return sink(context, body.data(), body.size()) == body.size() ? 0 : 1;
}

bool registerDvb() {
  static const bool registered = [] {
    static void *table[91] = {};
    table[21] = reinterpret_cast<void *>(dvbNothing);
    table[22] = reinterpret_cast<void *>(dvbClose);
    table[23] = reinterpret_cast<void *>(dvbSize);
    table[24] = reinterpret_cast<void *>(dvbRecv);
    table[25] = reinterpret_cast<void *>(dvbStart);
    table[26] = reinterpret_cast<void *>(dvbNothing);
    table[27] = reinterpret_cast<void *>(dvbReady);
    SdkModule record{};
    record.table = table;
    sdk_unregisterModule("dvbcore");
    webview::setCarouselReader(readCarousel);
    return sdk_registerModule("dvbcore", &record) == 1;
  }();
  return registered;
}

// A SQLite file with table t (v TEXT) holding the rows, made by the sqlite3 program; "" when
// it cannot be made.
std::string sqliteFile(const std::filesystem::path &path, const std::vector<std::string> &rows) {
  std::filesystem::remove(path);
  std::string sql = "CREATE TABLE t (v TEXT);";
  for (const std::string &row : rows) sql += " INSERT INTO t VALUES ('" + row + "');";
  if (std::system(("sqlite3 '" + path.string() + "' \"" + sql + "\"").c_str()) != 0) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PageScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    g_dvb.clear();
    port().resetPageViewSize();
    port().clearManagerRecord();
    g_widget = FakeWidget{};
    auto **browserapp = static_cast<void **>(sdk_getBrowserappOps());
    ASSERT_NE(browserapp, nullptr);
    browserapp[20] = reinterpret_cast<void *>(widgetFindByName);
    browserapp[23] = reinterpret_cast<void *>(widgetMoveTo);
    browserapp[24] = reinterpret_cast<void *>(widgetResizeTo);
    browserapp[26] = reinterpret_cast<void *>(widgetGetRect);
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    auto **browserapp = static_cast<void **>(sdk_getBrowserappOps());
    for (int slot : {20, 23, 24, 26}) browserapp[slot] = nullptr;
    config_.restore();
  }
  // config.ini with lines added for this test (the file comes back at the end).
  void addConfig(const std::string &lines) { ASSERT_TRUE(config_.add(lines)); }
  WebBrowserView *make(const char *name, int x, int y, int w, int h) {
    WebBrowserView *view = table().createView(nullptr, name, x, y, w, h, std::string(name) == "MainFrame" ? 1 : 0);
    if (view) views_.push_back(view);
    return view;
  }
  // Loads the address and waits until its load has finished.
  bool open(WebBrowserView *view, const std::string &url) {
    view->loadFinished = WEB_LOAD_FINISHED_NO;  // an earlier load of the same address is not this one
    if (table().openUrl(view, url.c_str()) != 0) return false;
    return pumpUntil([&] {
      return view->loadFinished == WEB_LOAD_FINISHED_DONE && !view->loader.loading && view->documentUrl() == url;
    });
  }
  std::string js(WebBrowserView *view, const std::string &script) {
    return evaluateInView(view->web, script, 30000, [] { port().paintPass(); });
  }
  webview::Rect rectOf(WebBrowserView *view) { return port().rect(table().getWindow(view)); }
  // Waits until the window-manager record has a command `command` send.
  bool sent(int command) {
    return pumpUntil([&] {
      for (const auto &s : port().managerSends())
        if (s.command == command) return true;
      return false;
    }, 20000);
  }
  int sendsOf(int command) {
    int n = 0;
    for (const auto &s : port().managerSends()) n += s.command == command;
    return n;
  }

  // Command 547 of the view: the carousel file at `path` changed.
  void carouselUpdate(WebBrowserView *view, const std::string &path) {
    std::vector<char> record(4, '\0');
    record.insert(record.end(), path.begin(), path.end());
    record.push_back('\0');
    view->message(webview::kMsgCommand2, 547, reinterpret_cast<uintptr_t>(record.data()));
  }
  static std::filesystem::path downloads() {
    char root[PATH_MAX];
    if (McFileSys_getRoot(root, sizeof root) != 1) return {};
    return std::filesystem::path(root) / "temp" / "databases" / "downloads";
  }
  static bool noDownloadLeft() {
    std::error_code ec;
    return !std::filesystem::exists(downloads()) || std::filesystem::is_empty(downloads(), ec);
  }

  HttpServer http_;
  std::vector<WebBrowserView *> views_;
  TestConfig config_;
};

TEST_F(PageScriptsTest, NavigatorTextsComeFromTheKeysAndTheTabletAgentFromMatchingPages) {
  const std::string read =
      "[navigator.appName, navigator.appVersion, navigator.appCodeName, navigator.userAgent].join('|')";
  http_.set("/plain.htm", {200, "text/html", "<html><body><iframe src='/frame.htm'></iframe></body></html>"});
  http_.set("/frame.htm", {200, "text/html", "<html><body>frame</body></html>"});
  http_.set("/iPad/video.htm", {200, "text/html", "<html><body>video</body></html>"});
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, http_.url("/plain.htm")));
  EXPECT_EQ(js(view, read), "UVO Tavrix|Tavrix3.0 brellian|Tavrix 3.0 Brellian|Tavrix 3.0 Brellian/Tavrix3.0 brellian");
  // The engine's receiver check stays: a getter used on anything but a navigator throws.
  EXPECT_EQ(js(view, "try { Object.getOwnPropertyDescriptor(Navigator.prototype, 'appName').get.call({}); 'none' }"
                     " catch (e) { e.name }"),
            "TypeError");

  // The second keys of each pair are read on every page while the first ones are unset.
  addConfig("appName = Box Name\nappCodeName = BoxCode\nuserAgent = BoxAgent/2\niPadUserAgent = on\n");
  ASSERT_TRUE(open(view, http_.url("/plain.htm")));
  EXPECT_EQ(js(view, read), "Box Name|Tavrix3.0 brellian|BoxCode|BoxAgent/2");
  ASSERT_TRUE(pumpUntil([&] { return js(view, "frames.length ? frames[0].document.readyState : ''") == "complete"; }));
  EXPECT_EQ(js(view, "frames[0].navigator.userAgent"), "BoxAgent/2") << "frames read the same texts";
  ASSERT_TRUE(open(view, http_.url("/iPad/video.htm")));
  EXPECT_EQ(js(view, "navigator.userAgent"), webview::kTabletUserAgent);
  EXPECT_EQ(js(view, "navigator.appName"), "Box Name");
}

TEST_F(PageScriptsTest, APageWidgetMovesAndSizesThroughTheBrowserApplicationWithinTheScreen) {
  http_.set("/widget.htm", {200, "text/html", "<html><body>widget</body></html>"});
  WebBrowserView *widget = make("PageWidget::menu", 40, 30, 200, 100);
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(open(widget, http_.url("/widget.htm")));
  const webview::Rect before = rectOf(widget);

  EXPECT_EQ(js(widget, "String(resizeTo(300.9, 200.2))"), "undefined");
  EXPECT_EQ(js(widget, "String(moveTo(100.7, -0.5))"), "undefined");
  ASSERT_TRUE(pumpUntil([] { return g_widget.calls.size() >= 2; }));
  EXPECT_EQ(g_widget.calls, (std::vector<std::string>{"size 5 300 200", "move 5 100 0"}));
  int bottom = 0, left = 0, right = 0, top = 0;
  widgetGetRect(5, &bottom, &left, &right, &top);
  EXPECT_EQ(std::vector<int>({left, top, right, bottom}), std::vector<int>({100, 0, 399, 199}));

  // Bad arguments: too few throw as the engine's own do; values that are no finite numbers do
  // nothing; a place off the screen is brought back onto it.
  g_widget.calls.clear();
  EXPECT_EQ(js(widget, "try { moveTo(1); 'none' } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(js(widget, "String(moveTo(NaN, 1)) + String(resizeTo(Infinity, 5)) + String(resizeTo(0, 10))"),
            "undefinedundefinedundefined");
  js(widget, "moveTo(5000, 5000)");
  ASSERT_TRUE(pumpUntil([] { return !g_widget.calls.empty(); }));
  EXPECT_EQ(g_widget.calls, (std::vector<std::string>{"move 5 980 520"}));
  // The widget's own window is the browser application's to move.
  EXPECT_EQ(rectOf(widget).x, before.x);
}

// The texts of a page's script dialogs reach the box whole: a NUL inside becomes U+FFFD (the
// box reads the texts as C strings, which a NUL would cut), other texts and other values
// (no argument, undefined, a number) are read as the engine reads them.
TEST_F(PageScriptsTest, ScriptDialogTextsReachTheBoxWholeWithNulShownAsTheReplacementCharacter) {
  http_.set("/dialogs.htm", {200, "text/html", "<html><body>dialogs</body></html>"});
  WebBrowserView *view = make("MainFrame", 0, 0, 640, 360);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, http_.url("/dialogs.htm")));
  static std::vector<std::string> seen;
  seen.clear();
  const gulong handler = g_signal_connect(view->web, "script-dialog", G_CALLBACK(+[](WebKitWebView *, WebKitScriptDialog *d) {
    std::string line = webkit_script_dialog_get_message(d);
    if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_PROMPT)
      line += std::string("|") + webkit_script_dialog_prompt_get_default_text(d);
    seen.push_back(line);
    return TRUE;  // answered: alert returns, confirm false, prompt null
  }), nullptr);
  EXPECT_EQ(js(view, "alert('a\\u0000b'); confirm('\\u0000c\\u0000'); String(prompt('p\\u0000q', 'd\\u0000e'))"), "null");
  EXPECT_EQ(js(view, "alert(); alert(undefined); alert(12); confirm('plain'); prompt('x'); 'done'"), "done");
  EXPECT_EQ(js(view, "[alert.name, confirm.name, prompt.name, typeof alert].join()"), "alert,confirm,prompt,function");
  g_signal_handler_disconnect(view->web, handler);
  const char r[] = "\xEF\xBF\xBD";
  EXPECT_EQ(seen, (std::vector<std::string>{std::string("a") + r + "b", std::string(r) + "c" + r,
                                            std::string("p") + r + "q|d" + r + "e", "", "undefined", "12", "plain", "x|"}));
}

TEST_F(PageScriptsTest, MainFrameMovesAndSizesWithinTheScreenAndItsSubframesCannot) {
  http_.set("/main.htm", {200, "text/html", "<html><body><iframe src='/sub.htm'></iframe></body></html>"});
  http_.set("/sub.htm", {200, "text/html", "<html><body>sub</body></html>"});
  http_.set("/other.htm", {200, "text/html", "<html><body>other</body></html>"});
  WebBrowserView *main = make("MainFrame", 0, 0, 320, 240);
  WebBrowserView *other = make("PageWidget::other", 10, 10, 100, 100);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(open(main, http_.url("/main.htm")));
  ASSERT_TRUE(open(other, http_.url("/other.htm")));
  ASSERT_TRUE(pumpUntil([&] { return js(main, "frames.length ? frames[0].document.readyState : ''") == "complete"; }));

  struct Case {
    const char *script;
    webview::Rect want;
  } cases[] = {
      {"moveTo(2000, -50)", {960, 0, 320, 240}},
      {"resizeTo(5000, 100)", {0, 0, 1280, 100}},
      {"resizeTo(400, 300); moveTo(50, 60)", {50, 60, 400, 300}},
  };
  for (const Case &c : cases) {
    js(main, c.script);
    EXPECT_TRUE(pumpUntil([&] {
      const webview::Rect r = rectOf(main);
      return r.x == c.want.x && r.y == c.want.y && r.width == c.want.width && r.height == c.want.height;
    }, 20000)) << c.script << " gives " << rectOf(main).x << "," << rectOf(main).y << " " << rectOf(main).width << "x"
               << rectOf(main).height;
  }
  // A subframe asks for its own window, which it does not have; then the page itself moves: by
  // then the subframe's request has been served and left everything as it was.
  js(main, "frames[0].moveTo(7, 7); frames[0].resizeTo(10, 10); moveTo(51, 60)");
  ASSERT_TRUE(pumpUntil([&] { return rectOf(main).x == 51; }));
  EXPECT_EQ(rectOf(main).width, 400);
  // Nothing reached the other view or the browser application.
  EXPECT_EQ(rectOf(other).x, 10);
  EXPECT_TRUE(g_widget.calls.empty());
}

TEST_F(PageScriptsTest, PageViewSizeMetaSetsTheScreenAndBadContentsAreIgnored) {
  auto page = [](const std::string &meta) {
    return "<html><head>" + meta + "<meta name='fill-color' content='#102030'></head><body>x</body></html>";
  };
  http_.set("/narrow.htm", {200, "text/html", page("<meta name='page-view-size' content='960*540'>")});
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, http_.url("/narrow.htm")));
  ASSERT_TRUE(sent(webview::kManagerFillColour));
  ASSERT_EQ(sendsOf(webview::kManagerScreenSize), 1);
  for (const auto &s : port().managerSends()) {
    if (s.command == webview::kManagerScreenSize) { EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(960, 540)); }
    if (s.command == webview::kManagerFillColour) { EXPECT_EQ(s.argument, 0xFF102030u); }
  }
  EXPECT_EQ(port().pageViewSets(), (std::vector<std::pair<int, int>>{{1280, 720}}));
  EXPECT_EQ(std::make_pair(view->screenWidth, view->screenHeight), std::make_pair(960, 540));
  EXPECT_TRUE(view->narrowPage);

  // The same size again changes nothing more.
  port().clearManagerRecord();
  ASSERT_TRUE(open(view, http_.url("/narrow.htm")));
  ASSERT_TRUE(sent(webview::kManagerFillColour));
  EXPECT_EQ(sendsOf(webview::kManagerScreenSize), 0);

  // Contents that are no "W*H" of whole numbers from 1 to 4096 are ignored altogether; the
  // fill colour after them shows that the page's requests were served.
  for (const char *content : {"960x540", "abc", "0*0", "-960*540", "960*-540", "5000*600", "960*540px", "*540"}) {
    port().clearManagerRecord();
    const std::string path = "/bad" + std::to_string(std::hash<std::string>()(content)) + ".htm";
    http_.set(path, {200, "text/html", page(std::string("<meta name='page-view-size' content='") + content + "'>")});
    ASSERT_TRUE(open(view, http_.url(path))) << content;
    ASSERT_TRUE(sent(webview::kManagerFillColour)) << content;
    EXPECT_EQ(sendsOf(webview::kManagerScreenSize), 0) << content;
    EXPECT_TRUE(port().pageViewSets().empty()) << content;
  }
  EXPECT_EQ(std::make_pair(view->screenWidth, view->screenHeight), std::make_pair(960, 540));
}

TEST_F(PageScriptsTest, FillColourMetaSendsThePagesColour) {
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  struct Case {
    const char *content;
    uintptr_t colour;
  } cases[] = {
      {"transparent", 0}, {"#ff0000", 0xFFFF0000u}, {"blue", 0xFF0000FFu}, {"rgba(0, 255, 0, 0.5)", 0x8000FF00u},
  };
  for (const Case &c : cases) {
    port().clearManagerRecord();
    const std::string path = "/fill" + std::to_string(c.colour) + ".htm";
    // An unparsable colour first: it is not sent.
    http_.set(path, {200, "text/html",
                     std::string("<html><head><meta name='fill-color' content='not a colour'>"
                                 "<meta name='fill-color' content='") + c.content + "'></head></html>"});
    ASSERT_TRUE(open(view, http_.url(path))) << c.content;
    ASSERT_TRUE(sent(webview::kManagerFillColour)) << c.content;
    pumpFor(200);
    ASSERT_EQ(port().managerSends().size(), 1u) << c.content;
    EXPECT_EQ(port().managerSends()[0].argument, c.colour) << c.content;
  }
}

TEST_F(PageScriptsTest, TheStockPageGetsItsOwnPageViewSize) {
  ASSERT_TRUE(registerDvb());
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "dvb://stock/index.htm?code=1"));
  ASSERT_TRUE(pumpUntil([] { return !port().pageViewSets().empty(); }));
  EXPECT_EQ(port().pageViewSets(), (std::vector<std::pair<int, int>>{{640, 526}}));
  // Any other page of the scheme declares its size as usual.
  port().clearManagerRecord();
  ASSERT_TRUE(open(view, "dvb://stock/other.htm"));
  ASSERT_TRUE(sent(webview::kManagerScreenSize));
  EXPECT_EQ(port().pageViewSets(), (std::vector<std::pair<int, int>>{{1280, 720}}));
}

TEST_F(PageScriptsTest, ClearHistoryPutsAFloorUnderBack) {
  for (const char *p : {"/a.htm", "/b.htm", "/c.htm"}) http_.set(p, {200, "text/html", "<html><body>page</body></html>"});
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, http_.url("/a.htm")));
  ASSERT_TRUE(open(view, http_.url("/b.htm")));
  // Without a floor the page's own history.back() goes back.
  js(view, "history.back()");
  ASSERT_TRUE(pumpUntil([&] { return view->documentUrl() == http_.url("/a.htm") && !view->loader.loading; }));
  ASSERT_TRUE(open(view, http_.url("/b.htm")));

  EXPECT_EQ(table().setOption(view, "clearHistory", "1"), 0);
  EXPECT_EQ(table().goBack(view), 1) << "nothing to go back to";
  // The page's history.back() and go(-1) are refused the same way; the move after them shows
  // they were served.
  js(view, "history.back(); history.go(-1); moveTo(3, 3)");
  ASSERT_TRUE(pumpUntil([&] { return rectOf(view).x == 3; }));
  pumpFor(300);
  EXPECT_EQ(view->documentUrl(), http_.url("/b.htm"));

  // Entries newer than the floor can be gone back to, down to the floor.
  ASSERT_TRUE(open(view, http_.url("/c.htm")));
  EXPECT_EQ(table().goBack(view), 0);
  ASSERT_TRUE(pumpUntil([&] { return view->documentUrl() == http_.url("/b.htm") && !view->loader.loading; }));
  EXPECT_EQ(table().goBack(view), 1);
  EXPECT_EQ(table().goForward(view), 0);
  ASSERT_TRUE(pumpUntil([&] { return view->documentUrl() == http_.url("/c.htm") && !view->loader.loading; }));

  // One entry cannot be taken out of the engine's history: an index answers -1.
  for (const char *value : {"0", "2", "-1", "abc", ""}) EXPECT_EQ(table().setOption(view, "clearHistory", value), -1) << value;
  // Receiver checks and argument conversion stay the engine's.
  EXPECT_EQ(js(view, "try { History.prototype.back.call({}); 'none' } catch (e) { e.name }"), "TypeError");
}

// Thumbnails in a trusted file page: the page's own picture in thumbnail mode grows its
// folder's Thumbs.db, while the pictures of untrusted frames inside it (a sandboxed frame, a
// srcdoc frame) and an address carrying a made-up key get their thumbnails and write nothing.
TEST_F(PageScriptsTest, OnlyTrustedFramesAddThumbnailsToTheFoldersThumbsDb) {
  jpeg_decoder_register();
  addConfig("js-trusted-origins = file\n");
  char root[PATH_MAX];
  ASSERT_EQ(McFileSys_getRoot(root, sizeof root), 1);
  const std::filesystem::path base = std::filesystem::path(root) / "thumbframes";
  const char *const folders[] = {"own", "sandboxed", "srcdoc", "forged"};
  for (const char *folder : folders) {
    std::filesystem::create_directories(base / folder);
    const std::string make = std::string(VIEW_TEST_CONVERT) + " -size 640x480 gradient:red-blue '" +
                             (base / folder / "a.jpg").string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  const std::string file = "file://" + base.string();
  // Each picture tells the page its size once it has loaded.
  auto report = [](const char *name, const char *to) {
    return std::string(" onload=\"") + to + ".postMessage('" + name + ":' + this.naturalWidth + 'x' + "
           "this.naturalHeight, '*')\"";
  };
  writeTestFile(base / "inner.htm", "<html><body><img thumbnail src=\"sandboxed/a.jpg\"" +
                                        report("sandboxed", "parent") + "></body></html>");
  std::string srcdoc = "<img thumbnail src='" + file + "/srcdoc/a.jpg'" + report("srcdoc", "parent") + ">";
  for (size_t at = srcdoc.find('"'); at != std::string::npos; at = srcdoc.find('"', at + 6))
    srcdoc.replace(at, 1, "&quot;");
  writeTestFile(base / "page.htm",
                "<html><body><script>var seen = []; window.addEventListener('message', function (e) {"
                " seen.push(e.data); document.title = seen.sort().join(' '); });</script>"
                "<img thumbnail src=\"own/a.jpg\"" + report("own", "window") + ">"
                "<img src=\"thumbnail:" + file + "/forged/a.jpg?key=" + std::string(64, '0') + "\"" +
                report("forged", "window") + ">"
                "<iframe sandbox=\"allow-scripts\" src=\"inner.htm\"></iframe>"
                "<iframe srcdoc=\"" + srcdoc + "\"></iframe></body></html>");
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, file + "/page.htm"));
  const std::string all = "forged:106x80 own:106x80 sandboxed:106x80 srcdoc:106x80";
  ASSERT_TRUE(pumpUntil([&] { return js(view, "document.title") == all; }, 60000)) << js(view, "document.title");
  // The trusted frame's picture carries the page's key, and scripts still read its own address.
  EXPECT_EQ(js(view, "var i = document.images[0]; i.getAttribute('src').indexOf('?key=') > 0 && i.src"),
            file + "/own/a.jpg");
  EXPECT_EQ(ThumbnailService_saveAll(), 1);
  EXPECT_TRUE(std::filesystem::exists(base / "own" / "Thumbs.db"));
  for (const char *folder : {"sandboxed", "srcdoc", "forged"})
    EXPECT_FALSE(std::filesystem::exists(base / folder / "Thumbs.db")) << folder;
  ThumbnailService_clearCache();
}

// A page script that reads table t of a database into the title: "<tag>:<status>:<rows>".
constexpr char kReadRows[] =
    "<script>function read(d, tag) { d.readTransaction(function (tx) {"
    " tx.executeSql('SELECT v FROM t ORDER BY rowid', [], function (tx, r) { var out = [];"
    "  for (var i = 0; i < r.rows.length; ++i) out.push(r.rows.item(i).v);"
    "  document.title = tag + ':' + d.status + ':' + out.join(','); }); }); }</script>";

// Trusted pages fetch their databases through the engine's download of their own view: a
// server of another origin that sends no CORS headers and serves the file only with the
// session cookie the page set (cookies go by host, whatever the port) answers it; a 404 gives
// status 1; an update fetches the server's new file. Nothing stays in the downloads directory.
TEST_F(PageScriptsTest, TrustedPagesFetchDatabasesWithTheirViewsCookies) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  const std::filesystem::path made = std::filesystem::temp_directory_path() / "b14-cookie.db";
  const std::string db = sqliteFile(made, {"with-cookie"}), newer = sqliteFile(made, {"with-cookie", "newer"});
  std::filesystem::remove(made);
  ASSERT_FALSE(db.empty());
  ASSERT_FALSE(newer.empty());
  HttpServer files;
  files.set("/kept.db", {200, "application/octet-stream", db});
  files.requireCookie("/kept.db", "session=s1");
  http_.set("/db.htm", {200, "text/html",
                        std::string("<html><body>") + kReadRows +
                            "<script>document.cookie = 'session=s1; path=/';"
                            "var a = openDatabase('" + files.url("/kept.db") + "', '', 'a', 0, function () {"
                            " if (a.status == 2) read(a, 'kept'); else document.title = 'kept:' + a.status; });"
                            "var m = openDatabase('" + files.url("/missing.db") + "', '', 'm', 0,"
                            " function () { window.missing = m.status; });"
                            "</script></body></html>"});
  addConfig("js-trusted-origins = " + http_.url("") + "\n");
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, http_.url("/db.htm")));
  ASSERT_TRUE(pumpUntil([&] { return js(view, "document.title") == "kept:2:with-cookie"; }, 60000))
      << js(view, "document.title");
  ASSERT_TRUE(pumpUntil([&] { return js(view, "String(window.missing)") == "1"; }, 60000));
  // An update fetches the server's new file, not a copy the engine kept.
  files.set("/kept.db", {200, "application/octet-stream", newer});
  js(view, "a.autoUpdate = 1; 'set'");
  carouselUpdate(view, files.url("/kept.db"));
  ASSERT_TRUE(pumpUntil([&] { return js(view, "String(a.status)") == "5"; }, 60000));
  js(view, "read(a, 'kept'); 'reading'");
  EXPECT_TRUE(pumpUntil([&] { return js(view, "document.title") == "kept:5:with-cookie,newer"; }))
      << js(view, "document.title");
  EXPECT_TRUE(pumpUntil([] { return noDownloadLeft(); }));
}

// A fetched file whose frame went away before it arrived is removed once the page's other
// frames have heard of it.
TEST_F(PageScriptsTest, AFetchedDatabaseNoFrameTakesIsRemoved) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  const std::filesystem::path made = std::filesystem::temp_directory_path() / "b14-late.db";
  const std::string db = sqliteFile(made, {"late"});
  std::filesystem::remove(made);
  ASSERT_FALSE(db.empty());
  http_.set("/late.db", {200, "application/octet-stream", db, true});
  http_.set("/inner.htm", {200, "text/html",
                           "<html><body><script>openDatabase('late.db', '', 'l', 0, function () {});"
                           "</script></body></html>"});
  http_.set("/outer.htm", {200, "text/html", "<html><body><iframe src='inner.htm'></iframe></body></html>"});
  addConfig("js-trusted-origins = " + http_.url("") + "\n");
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, http_.url("/outer.htm")));
  // The download has begun (its file is there, the server holds half the body back).
  ASSERT_TRUE(pumpUntil([&] { return !http_.lastUserAgent("/late.db").empty() && !noDownloadLeft(); }, 60000));
  js(view, "var f = document.querySelector('iframe'); f.parentNode.removeChild(f); 'gone'");
  http_.release();
  EXPECT_TRUE(pumpUntil([] { return noDownloadLeft(); }, 60000)) << "the file nobody took stayed";
}

// Carousel updates of a dvb:// page's databases: /OC01a203/db/a.db names the database opened
// from dvb://1.2.1a2.03/db/a.db (a service of three digits gains a leading 0); with autoUpdate
// 1 it is fetched again and queries see the new rows, with 0 it is left as it was, and a path
// naming no database fetches nothing.
TEST_F(PageScriptsTest, CarouselUpdatesReachTheDatabasesOfTheirPaths) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  ASSERT_TRUE(registerDvb());
  const std::filesystem::path made = std::filesystem::temp_directory_path() / "b14-carousel.db";
  const std::string one = sqliteFile(made, {"one"}), two = sqliteFile(made, {"one", "two"});
  std::filesystem::remove(made);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  g_dvb.put("/db/a.db", one);
  g_dvb.put("/db/b.db", one);
  g_dvb.put("/index.htm", std::string("<html><body>") + kReadRows +
                                "<script>var opened = 0;"
                              "var a = openDatabase('db/a.db', '', 'a', 0, function () { a.autoUpdate = 1; ++opened; });"
                              "var b = openDatabase('db/b.db', '', 'b', 0, function () { ++opened; });"
                              "</script></body></html>");
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "dvb://1.2.1a2.03/index.htm"));
  ASSERT_TRUE(pumpUntil([&] { return js(view, "opened + ':' + a.status + b.status") == "2:22"; }, 60000))
      << js(view, "opened + ':' + a.status + b.status");
  js(view, "read(a, 'a'); 'reading'");
  ASSERT_TRUE(pumpUntil([&] { return js(view, "document.title") == "a:2:one"; }));
  EXPECT_EQ(g_dvb.readsOf("/db/a.db"), 1);
  EXPECT_EQ(g_dvb.readsOf("/db/b.db"), 1);

  g_dvb.put("/db/a.db", two);
  g_dvb.put("/db/b.db", two);
  carouselUpdate(view, "/OC01a203/db/c.db");  // no such database
  carouselUpdate(view, "/OC01a203/db/b.db");  // autoUpdate 0
  carouselUpdate(view, "/OC01a203/db/a.db");
  ASSERT_TRUE(pumpUntil([&] { return js(view, "String(a.status)") == "5"; }, 60000));
  js(view, "read(a, 'a'); 'reading'");
  EXPECT_TRUE(pumpUntil([&] { return js(view, "document.title") == "a:5:one,two"; })) << js(view, "document.title");
  // The updates before a's were handled first: b was not fetched again, and nothing asked for c.
  EXPECT_EQ(g_dvb.readsOf("/db/a.db"), 2);
  EXPECT_EQ(g_dvb.readsOf("/db/b.db"), 1);
  EXPECT_EQ(g_dvb.readsOf("/db/c.db"), 0);
  js(view, "read(b, 'b'); 'reading'");
  EXPECT_TRUE(pumpUntil([&] { return js(view, "document.title") == "b:2:one"; })) << js(view, "document.title");
  // A path outside every carousel (no "/OC") is matched against the databases' own addresses.
  carouselUpdate(view, "dvb://1.2.1a2.03/db/b.db");
  js(view, "b.autoUpdate = 1; 'set'");
  carouselUpdate(view, "dvb://1.2.1a2.03/db/b.db");
  EXPECT_TRUE(pumpUntil([&] { return js(view, "String(b.status)") == "5"; }, 60000));
  EXPECT_EQ(g_dvb.readsOf("/db/b.db"), 2);
  EXPECT_TRUE(pumpUntil([] { return noDownloadLeft(); }));
}

// A carousel update reloads the page's deepest frame down its first children when that frame
// shows a dvb:// document at the file's path: not a frame higher up or beside it, even when
// its address matches too.
TEST_F(PageScriptsTest, ACarouselUpdateReloadsTheDeepestFirstFrameOfItsPath) {
  ASSERT_TRUE(registerDvb());
  const char *report = "<script>top.postMessage(location.pathname, '*');</script>";
  g_dvb.put("/main.htm", std::string("<html><body><script>var loads = {};"
                                         "addEventListener('message', function (e) {"
                                         " loads[e.data] = (loads[e.data] || 0) + 1; });</script>"
                                         "<iframe src='news/index.htm'></iframe><iframe src='news/side.htm'></iframe>"
                                         "</body></html>"));
  g_dvb.put("/news/index.htm", std::string("<html><body><iframe src='ticker.htm'></iframe>") + report + "</body></html>");
  g_dvb.put("/news/side.htm", std::string("<html><body>") + report + "</body></html>");
  g_dvb.put("/news/ticker.htm", std::string("<html><body>") + report + "</body></html>");
  WebBrowserView *view = make("MainFrame", 0, 0, 320, 240);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "dvb://1.2.1a2.03/main.htm"));
  const std::string counts = "[loads['/news/index.htm'], loads['/news/side.htm'], loads['/news/ticker.htm'],"
                             " window.kept].join(' ')";
  ASSERT_TRUE(pumpUntil([&] { return js(view, "window.kept = 'kept'; " + counts) == "1 1 1 kept"; }, 60000))
      << js(view, counts);
  // The main page and the middle frame match their updates but are not the deepest first
  // frame; the ticker is.
  carouselUpdate(view, "/OC01a203/main.htm");
  carouselUpdate(view, "/OC01a203/news/index.htm");
  carouselUpdate(view, "/OC01a203/news/side.htm");
  carouselUpdate(view, "/OC01a203/news/ticker.htm");
  ASSERT_TRUE(pumpUntil([&] { return js(view, counts) == "1 1 2 kept"; }, 60000)) << js(view, counts);
  // A path the ticker's address does not hold reloads nothing; the next one that does, again.
  carouselUpdate(view, "/OC01a203/ticker.htm/other");
  carouselUpdate(view, "/carousel/news/ticker.htm");
  EXPECT_TRUE(pumpUntil([&] { return js(view, counts) == "1 1 3 kept"; }, 60000)) << js(view, counts);
  EXPECT_EQ(g_dvb.readsOf("/main.htm"), 1);
}

}  // namespace

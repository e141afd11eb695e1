// Web views through the "WebBrowser" table, on the real engine under a private Xvfb.
#include "view_harness.h"

#include "fake_display.h"
#include "gfx_window.h"
#include "window_manager.h"

#include "jscore_api.h"
#include "mc_file.h"
#include "sdk_rdfs.h"
#include "web_engine.h"
#include "dtx_device.h"
#include "image_manager.h"
#include "png_decoder.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "xvfb_test_env.h"  // after gtest: X11 defines names gtest uses

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

// The box object trusted pages see: Tavrix.answer is 42.
int initBoxObject(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  JSStringRef source = JSStringCreateWithUTF8CString(
      "({answer: 42, list: function() { return [3, 1, 2]; }, leak: function() { return Function; },"
      " spin: function() { for (;;) {} }})");
  JSValueRef made = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  JSStringRef name = JSStringCreateWithUTF8CString("Tavrix");
  JSObjectSetProperty(ctx, holder, name, made, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  return 0;
}

// Display, configuration, a resource image with the test pages, the event manager and the
// engine on this thread (the middleware thread of the tests).
class ViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<XvfbTestFolder>();
    ASSERT_EQ(folder_->start("webkitclient-test"), "");
    dir = folder_->dir();

    const std::filesystem::path ui = dir / "ui";
    writeTestFile(ui / "red.htm", colourPage("#ff0000"));
    writeTestFile(ui / "pages/green.htm", colourPage("#00ff00"));
    writeTestFile(ui / "trusted.htm", std::string("<html><head><script>document.title = typeof Tavrix + ':' + "
                                              "(typeof Tavrix == 'object' ? Tavrix.answer : '-');</script></head>"
                                              "<body></body></html>"));
    writeTestFile(ui / "framehost.htm",
              "<html><body><script>window.addEventListener('message', function (e) {"
              " document.title = typeof Tavrix + '/' + e.data; });"
              "var f = document.createElement('iframe'); f.src = location.hash.substring(1);"
              "document.body.appendChild(f);</script></body></html>");
    // Tells its parent what it sees of the box.
    writeTestFile(ui / "probe.htm", "<html><body><script>parent.postMessage('probe:' + typeof Tavrix, '*');"
                                    "</script></body></html>");
    // A trusted page that frames the probe in a sandbox.
    writeTestFile(ui / "sandboxhost.htm",
              "<html><body><script>window.addEventListener('message', function (e) {"
              " document.title = typeof Tavrix + '/' + e.data; });</script>"
              "<iframe sandbox='allow-scripts' src='ui://probe.htm'></iframe></body></html>");
    writeTestFile(ui / "names.htm", "<html><head><script>document.title = typeof Tavrix + '/' + typeof Extra;"
                                    "</script></head></html>");
    // Appends each keydown's code to the title and consumes the red key.
    writeTestFile(ui / "keys.htm",
              "<html><body><script>var seen = []; document.addEventListener('keydown', function (e) {"
              " seen.push(e.keyCode); document.title = seen.join(' ');"
              " if (e.keyCode == 2305) e.preventDefault(); });"
              "</script></body></html>");
    writeTestFile(ui / "plugin/pattern.bin", patternBytes(kUiPatternBytes));
    writeTestFile(ui / "tavrix_global_default.js", "window.boxGlobalScript = 'present';");
    writeTestFile(ui / "style.css", "html { outline-color: rgb(1, 2, 3) }");
    // The box's cursor images, decoded by the image manager's PNG decoder.
    std::filesystem::copy(std::filesystem::path(VIEW_TEST_UI_DIR) / "cursor", ui / "cursor");
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    ASSERT_TRUE(packUiImage(VIEW_TEST_RDFSPACK, ui, dir / "ui.dat"));
    ASSERT_EQ(McFileSys_setRoot(dir.c_str()), 1);
    writeTestFile(dir / "config.ini", "tavrix-ui-file = /ui.dat\nsleep-time = 0\n");
    sdk_ini_setPortingDirectory(dir.c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    sdk_modBridge_initialize();
    registerFakeModules();
    webview::setWindowPort(&port());
    startMiddleware();
    JSRealObjectCallbacks callbacks{initBoxObject, nullptr};
    ASSERT_EQ(jscore_register_object("Tavrix", &callbacks), 0);
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    WebEngine_shutdown();
    event_manager_finalize();
    sdk_rdfs_exit();
    McFileSys_setRoot(nullptr);
    folder_.reset();
  }

  // A middleware start and stop as control runs them around the browser.
  static void startMiddleware() {
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(event_manager_start(), 0);
    ASSERT_EQ(WebEngine_start(), 0);
    ASSERT_EQ(WebBrowser_initialize(), 1);
  }
  static void stopMiddleware() {
    table().finalize();  // destroys the views, unregisters the table
    WebEngine_stop();
    event_manager_finalize();
  }

  static inline std::filesystem::path dir;

 private:
  std::unique_ptr<XvfbTestFolder> folder_;
};

const auto *g_environment = ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().clearStack();
    port().resetPageViewSize();
    g_quickShow = 0;
  }
  void TearDown() override { WebBrowser_destroyAllViews(); }
  WebBrowserView *makeMain(int x = 0, int y = 0, int w = 320, int h = 240) {
    view_ = table().createView(nullptr, "MainFrame", x, y, w, h, 1);
    return view_;
  }
  bool loadAndWait(const std::string &url) {
    events().clear();
    if (table().openUrl(view_, url.c_str()) != 0) return false;
    return pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); });
  }
  std::string title() const {
    const char *t = view_ && view_->web ? webkit_web_view_get_title(view_->web) : nullptr;
    return t ? t : "";
  }
  // Runs script in the view's page and answers its result as text.
  std::string evaluate(const std::string &script) {
    return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); });
  }
  // Asks again, with engine rounds in between, until the script answers `want`.
  bool evaluatesTo(const std::string &script, const std::string &want) {
    std::string got;
    for (int i = 0; i < 100; ++i) {
      if ((got = evaluate(script)) == want) return true;
      pumpFor(100);
    }
    ADD_FAILURE() << script << " answers " << got;
    return false;
  }
  std::vector<uintptr_t> codes() const {
    std::vector<uintptr_t> list;
    for (const PageEvent &e : events()) list.push_back(e.code);
    return list;
  }

  WebBrowserView *view_ = nullptr;
  HttpServer http_;
};

TEST_F(WebViewTest, PageLoadEventsAndLoadStateOfASuccessfulLoad) {
  http_.set("/page", {200, "text/html", colourPage("#ff0000"), false});
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/page")));
  ASSERT_EQ(codes(), (std::vector<uintptr_t>{UVO_MISC_HTML_OPEN_START, UVO_MISC_HTML_OPEN_FINISHED}));
  for (const PageEvent &e : events()) {
    EXPECT_EQ(e.type, static_cast<uintptr_t>(WEB_EVENT_SYSTEM));
    EXPECT_EQ(e.parameter, static_cast<uintptr_t>(WEB_FRAME_TYPE_MAIN));
  }
  WebBrowserLoadState state{};
  ASSERT_EQ(table().getLoadState(view_, &state), 0);
  EXPECT_EQ(state.loadStatus, WEB_LOAD_STATUS_FINISHED);
  EXPECT_EQ(state.loadFinished, WEB_LOAD_FINISHED_DONE);
  EXPECT_EQ(state.onloadDone, 1);

  char url[256];
  ASSERT_EQ(table().getUrl(view_, url, sizeof url), 0);
  EXPECT_EQ(std::string(url), http_.url("/page"));
  // The buffer must exceed the URL's length; a failed copy leaves it untouched.
  char exact[256];
  std::memset(exact, 'x', sizeof exact);
  EXPECT_EQ(table().getUrl(view_, exact, static_cast<int>(std::strlen(url))), -1);
  EXPECT_EQ(exact[0], 'x');
}

// The DVB core hears of a view's load as the pages do: its start and its finished page, each
// with the frame type, through the notify operation of its table.
struct DvbNotices {
  struct Notice {
    int type;
    uintptr_t code, parameter;
  };
  static inline std::vector<Notice> seen;
  static int notify(int type, uintptr_t code, uintptr_t parameter) {
    seen.push_back({type, code, parameter});
    return 0;
  }
};

TEST_F(WebViewTest, TheDvbCoreHearsOfTheStartAndTheEndOfALoad) {
  static void *dvbcore[91] = {};
  dvbcore[42] = reinterpret_cast<void *>(&DvbNotices::notify);
  SdkModule record{};
  record.table = dvbcore;
  ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
  DvbNotices::seen.clear();
  http_.set("/page", {200, "text/html", colourPage("#00ff00"), false});
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/page")));
  sdk_unregisterModule("dvbcore");
  ASSERT_EQ(DvbNotices::seen.size(), 2u);
  EXPECT_EQ(DvbNotices::seen[0].code, static_cast<uintptr_t>(UVO_MISC_HTML_OPEN_START));
  EXPECT_EQ(DvbNotices::seen[1].code, static_cast<uintptr_t>(UVO_MISC_HTML_OPEN_FINISHED));
  for (const auto &n : DvbNotices::seen) {
    EXPECT_EQ(n.type, MC_MISC_UMT_SYSTEM);
    EXPECT_EQ(n.parameter, static_cast<uintptr_t>(WEB_FRAME_TYPE_MAIN));
  }
  // Without the DVB core the loads go on as before.
  ASSERT_TRUE(loadAndWait(http_.url("/page")));
  EXPECT_EQ(DvbNotices::seen.size(), 2u);
}

TEST_F(WebViewTest, ErrorEventsForANotFoundPageAndARefusedConnection) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/nothing-here")));
  ASSERT_TRUE(sawEvent(4404));
  for (const PageEvent &e : events()) {
    if (e.code == 4404) {
      EXPECT_EQ(e.parameter, static_cast<uintptr_t>(WEB_HTTP_STATUS_KIND_MAIN_FRAME));
    }
  }
  EXPECT_EQ(codes().front(), static_cast<uintptr_t>(UVO_MISC_HTML_OPEN_START));

  // A port nobody listens on: bound, then closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  ASSERT_TRUE(loadAndWait(refused));
  const auto list = codes();
  ASSERT_TRUE(sawEvent(WEB_EVENT_ERR_CONNECT));
  EXPECT_EQ(list.front(), static_cast<uintptr_t>(UVO_MISC_HTML_OPEN_START));
  WebBrowserLoadState state{};
  table().getLoadState(view_, &state);
  EXPECT_EQ(state.loadStatus, WEB_LOAD_STATUS_FAILED);
  EXPECT_EQ(state.loadFinished, WEB_LOAD_FINISHED_FAILED);
  char failing[WEB_BROWSER_OPTION_MAX + 1] = {};
  table().getOption(view_, "errorURL", failing);
  EXPECT_EQ(std::string(failing), refused);
}

TEST_F(WebViewTest, PictureIsBlittedAtTheWindowsPlace) {
  http_.set("/split", {200, "text/html",
                       "<html><body style='margin:0'><div style='position:absolute;left:0;top:0;width:160px;"
                       "height:240px;background:#ff0000'></div><div style='position:absolute;left:160px;top:0;"
                       "width:160px;height:240px;background:#0000ff'></div></body></html>",
                       false});
  ASSERT_NE(makeMain(100, 50, 320, 240), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/split")));
  ASSERT_TRUE(pumpUntil([] { return colourNear(port().pixel(100 + 300, 50 + 200), 0xff0000ff); }));
  // Reference: red left half, blue right half, nothing outside the window.
  int wrong = 0, total = 0;
  for (int y = 0; y < 240; y += 3) {
    for (int x = 0; x < 320; x += 3) {
      ++total;
      const uint32_t expected = x < 160 ? 0xffff0000 : 0xff0000ff;
      if (!colourNear(port().pixel(100 + x, 50 + y), expected)) ++wrong;
    }
  }
  EXPECT_LE(wrong, total / 100) << wrong << " of " << total << " pixels differ";
  EXPECT_EQ(port().pixel(99, 50), 0u);
  EXPECT_EQ(port().pixel(100, 49), 0u);
  EXPECT_EQ(port().pixel(420, 100), 0u);
  EXPECT_EQ(port().pixel(200, 290), 0u);
}

TEST_F(WebViewTest, PaintGateHoldsTheOldPictureUntilTheNewPageIsReady) {
  http_.set("/red", {200, "text/html", colourPage("#ff0000"), false});
  std::string slow = colourPage("#00ff00");
  slow.insert(slow.find("<body"), std::string(8192, ' '));  // the held half ends inside the head
  http_.set("/green", {200, "text/html", slow, true});
  ASSERT_NE(makeMain(0, 0, 320, 240), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/red")));
  ASSERT_TRUE(pumpUntil([] { return colourNear(port().pixel(10, 10), 0xffff0000); }));

  events().clear();
  ASSERT_EQ(table().openUrl(view_, http_.url("/green").c_str()), 0);
  ASSERT_TRUE(pumpUntil([this] {
    WebBrowserLoadState s{};
    table().getLoadState(view_, &s);
    return s.loadStatus == WEB_LOAD_STATUS_COMMITTED;
  }));
  pumpFor(500);
  EXPECT_TRUE(colourNear(port().pixel(10, 10), 0xffff0000)) << std::hex << port().pixel(10, 10);
  EXPECT_FALSE(view_->canPaint);

  http_.release();
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  EXPECT_TRUE(pumpUntil([] { return colourNear(port().pixel(10, 10), 0xff00ff00); }));
}

TEST_F(WebViewTest, PageViewSizeCentresThePicture) {
  http_.set("/blue", {200, "text/html", colourPage("#0000ff"), false});
  ASSERT_NE(makeMain(0, 0, 640, 526), nullptr);
  ASSERT_EQ(table().setOption(view_, "setPageViewSize", "640*526"), 0);
  ASSERT_TRUE(loadAndWait(http_.url("/blue")));
  ASSERT_TRUE(pumpUntil([] { return colourNear(port().pixel(320 + 5, 97 + 5), 0xff0000ff); }));
  EXPECT_TRUE(colourNear(port().pixel(320, 97), 0xff0000ff));
  EXPECT_TRUE(colourNear(port().pixel(320 + 639, 97 + 525), 0xff0000ff));
  EXPECT_EQ(port().pixel(319, 200), 0u);
  EXPECT_EQ(port().pixel(400, 96), 0u);
  EXPECT_EQ(port().pixel(320 + 640, 200), 0u);
}

TEST_F(WebViewTest, UserAgentComposedConfiguredAndReset) {
  http_.set("/ua", {200, "text/html", colourPage("#ffffff"), false});
  ASSERT_NE(makeMain(), nullptr);
  // The composition, and on the wire the same without the slash of the version-less product
  // token, which the engine refuses in a header.
  EXPECT_EQ(view_->userAgentFor("http://127.0.0.1/"),
            "Mozilla/5.0 (Windows; U; Linux; Windows NT ; zh-CN) Tavrix brellian/  Tavrix 3.0 brellian");
  ASSERT_TRUE(loadAndWait(http_.url("/ua")));
  EXPECT_EQ(http_.lastUserAgent("/ua"),
            "Mozilla/5.0 (Windows; U; Linux; Windows NT ; zh-CN) Tavrix brellian  Tavrix 3.0 brellian");

  ASSERT_EQ(table().setOption(view_, "userAgent", "BoxAgent/1.0"), 0);
  char value[WEB_BROWSER_OPTION_MAX + 1] = {};
  table().getOption(view_, "USERAGENT", value);
  EXPECT_STREQ(value, "BoxAgent/1.0");
  http_.set("/ua2", {200, "text/html", colourPage("#ffffff"), false});
  ASSERT_TRUE(loadAndWait(http_.url("/ua2")));
  EXPECT_EQ(http_.lastUserAgent("/ua2"), "BoxAgent/1.0");

  ASSERT_EQ(table().setOption(view_, "userAgent", ""), 0);
  http_.set("/ua3", {200, "text/html", colourPage("#ffffff"), false});
  ASSERT_TRUE(loadAndWait(http_.url("/ua3")));
  EXPECT_EQ(http_.lastUserAgent("/ua3"),
            "Mozilla/5.0 (Windows; U; Linux; Windows NT ; zh-CN) Tavrix brellian  Tavrix 3.0 brellian");
}

TEST_F(WebViewTest, TableSlotsAnswerNullViewsAndBadArguments) {
  const WebBrowserInterface &t = table();
  char buffer[64] = "x";
  WebBrowserLoadState state{};
  EXPECT_EQ(t.getWindow(nullptr), nullptr);
  EXPECT_EQ(t.getLoadState(nullptr, &state), -1);
  EXPECT_EQ(t.openUrl(nullptr, "http://127.0.0.1/"), -1);
  EXPECT_EQ(t.getUrl(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(t.goBack(nullptr), -1);
  EXPECT_EQ(t.setOption(nullptr, "userAgent", "a"), -1);

  ASSERT_NE(makeMain(), nullptr);
  EXPECT_NE(t.getWindow(view_), nullptr);
  EXPECT_EQ(t.openUrl(view_, nullptr), -1);
  EXPECT_EQ(t.loadData(view_, nullptr, 10, "utf-8"), -1);
  EXPECT_EQ(t.setEventCallback(view_, 0, nullptr), -1);
  EXPECT_EQ(t.goBack(view_), 1);  // nothing to go back to
  void *context = nullptr;
  void *windowObject = &context;
  t.getScriptContext(view_, &context, &windowObject);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context), webkit_web_view_get_page_id(view_->web));
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(windowObject, nullptr);
  EXPECT_EQ(t.getUrl(view_, nullptr, 10), -1);

  ASSERT_EQ(t.setOption(view_, "browserScale", "150"), 0);
  char scale[WEB_BROWSER_OPTION_MAX + 1] = {};
  t.getOption(view_, "browserScale", scale);
  EXPECT_STREQ(scale, "150");
  char untouched[8] = "keep";
  t.getOption(view_, "no-such-option", untouched);
  EXPECT_STREQ(untouched, "keep");

  // A text longer than 1023 characters is cut.
  const std::string longHeader = "X-Long: " + std::string(2000, 'h');
  ASSERT_EQ(t.setOption(view_, "HTTPHead", longHeader.c_str()), 0);
  std::vector<char> header(WEB_BROWSER_OPTION_MAX + 1);
  t.getOption(view_, "HTTPHead", header.data());
  EXPECT_EQ(std::strlen(header.data()), static_cast<size_t>(WEB_BROWSER_OPTION_MAX));
  t.setOption(view_, "HTTPHead", "");
}

TEST_F(WebViewTest, CompleteUrlResolvesInPlaceAndRespectsTheBufferSize) {
  http_.set("/dir/page", {200, "text/html", colourPage("#ffffff"), false});
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/dir/page")));
  char buffer[256] = "../other/x.htm?a=1";
  ASSERT_EQ(table().completeUrl(view_, buffer, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), http_.url("/other/x.htm?a=1"));

  char small[12] = "img.png";
  EXPECT_EQ(table().completeUrl(view_, small, small, sizeof small), -1);
  EXPECT_STREQ(small, "img.png");
}

TEST_F(WebViewTest, OpenUrlAndCompleteUrlWriteAddressesTheBoxsWay) {
  ASSERT_NE(makeMain(), nullptr);
  // Backslashes and the two-slash local form are rewritten before the load.
  ASSERT_TRUE(loadAndWait("ui://pages\\green.htm"));
  char url[128];
  ASSERT_EQ(table().getUrl(view_, url, sizeof url), 0);
  EXPECT_STREQ(url, "ui:///pages/green.htm");
  struct Case {
    const char *text;
    const char *resolved;
  } cases[] = {
      {"..\\red.htm", "ui:///red.htm"},
      {"c:\\dir\\a b.htm", "file:///c:/dir/a%20b.htm"},
      {"FILE://x/y.htm", "file:///x/y.htm"},
      // A whole local address beyond ASCII goes in GBK ("中文"); a relative name in UTF-8.
      {"ui://\xE4\xB8\xAD\xE6\x96\x87.htm", "ui:///%D6%D0%CE%C4.htm"},
      {"\xE4\xB8\xAD\xE6\x96\x87.htm", "ui:///pages/%E4%B8%AD%E6%96%87.htm"},
      // Not an address: handed back as it is.
      {"bad%zz.htm", "bad%zz.htm"},
  };
  for (const auto &c : cases) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    ASSERT_EQ(table().completeUrl(view_, buffer, buffer, sizeof buffer), 0) << c.text;
    EXPECT_STREQ(buffer, c.resolved) << c.text;
  }
  // A relative address opens next to the page; empty and malformed ones are refused.
  ASSERT_TRUE(loadAndWait("..\\red.htm"));
  ASSERT_EQ(table().getUrl(view_, url, sizeof url), 0);
  EXPECT_STREQ(url, "ui:///red.htm");
  EXPECT_EQ(table().openUrl(view_, ""), -1);
  EXPECT_EQ(table().openUrl(view_, "bad%zz.htm"), -1);
}

TEST_F(WebViewTest, LoadDataShowsTheDocumentAndReportsItsLoad) {
  ASSERT_NE(makeMain(0, 0, 200, 100), nullptr);
  const std::string html = colourPage("#00ff00");
  events().clear();
  ASSERT_EQ(table().loadData(view_, html.data(), static_cast<int>(html.size()), "utf-8"), 0);
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  EXPECT_TRUE(pumpUntil([] { return colourNear(port().pixel(50, 50), 0xff00ff00); }));
}

TEST_F(WebViewTest, DestroyThroughTheWindowRunsTheDestroyCallback) {
  ASSERT_NE(makeMain(), nullptr);
  static int called = 0;
  called = 0;
  view_->destroyCallback = [](uintptr_t user) { called = static_cast<int>(user); };
  view_->destroyUserData = 7;
  ASSERT_EQ(table().destroyView(view_, 0), 0);
  view_ = nullptr;
  EXPECT_EQ(called, 7);
}

TEST_F(WebViewTest, ViewsComeBackAfterAMiddlewareRestart) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_NE(table().createView(nullptr, "EventFrame", 0, 0, 1, 1, 0), nullptr);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  ASSERT_TRUE(pumpUntil([] { return colourNear(port().pixel(10, 10), 0xffff0000); }));

  // Stop: the views go with the table; start: the browser makes its views again.
  ViewEnvironment::stopMiddleware();
  view_ = nullptr;
  port().clearStack();
  ViewEnvironment::startMiddleware();
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_NE(table().createView(nullptr, "EventFrame", 0, 0, 1, 1, 0), nullptr);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  EXPECT_TRUE(pumpUntil([] { return colourNear(port().pixel(10, 10), 0xffff0000); }));
}

TEST_F(WebViewTest, UiPagesFromTheResourceImageWithTheGlobalUserContent) {
  ASSERT_NE(makeMain(0, 0, 200, 100), nullptr);
  ASSERT_TRUE(loadAndWait("ui://pages/green.htm"));
  ASSERT_EQ(codes(), (std::vector<uintptr_t>{UVO_MISC_HTML_OPEN_START, UVO_MISC_HTML_OPEN_FINISHED}));
  EXPECT_TRUE(pumpUntil([] { return colourNear(port().pixel(100, 50), 0xff00ff00); }));
  char url[64];
  ASSERT_EQ(table().getUrl(view_, url, sizeof url), 0);
  EXPECT_STREQ(url, "ui:///pages/green.htm");  // the box writes local addresses with three slashes
  // The global script and style sheet of the resource image are in every page.
  EXPECT_EQ(evaluate("window.boxGlobalScript"), "present");
  EXPECT_EQ(evaluate("getComputedStyle(document.documentElement).outlineColor"), "rgb(1, 2, 3)");
}

TEST_F(WebViewTest, TrustedUiPagesSeeTheBoxObjectsUntrustedPagesAndFramesDoNot) {
  http_.set("/untrusted", {200, "text/html",
                           "<html><head><script>document.title = typeof Tavrix;</script></head></html>", false});
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://trusted.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object:42"; })) << title();

  ASSERT_TRUE(loadAndWait(http_.url("/untrusted")));
  EXPECT_TRUE(pumpUntil([this] { return title() == "undefined"; })) << title();

  // An untrusted frame inside a trusted page gets nothing either; it tells its host.
  http_.set("/untrusted-frame", {200, "text/html",
                                 "<html><body><script>parent.postMessage(typeof Tavrix, '*');</script></body></html>",
                                 false});
  ASSERT_TRUE(loadAndWait("ui://framehost.htm#" + http_.url("/untrusted-frame")));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object/undefined"; })) << title();
}

// A page of the other trust class goes to a new engine view in a process of its class: the
// untrusted page's process is marked untrusted and is never given the trusted page again; Back
// from it reaches the trusted page, loaded again in a trusted process with its objects.
TEST_F(WebViewTest, APageOfTheOtherTrustClassMovesToAnEngineViewOfItsClassAndBackReturns) {
  http_.set("/untrusted", {200, "text/html",
                           "<html><head><script>document.title = typeof Tavrix;</script></head></html>", false});
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://trusted.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object:42"; })) << title();
  WebKitWebView *trusted = view_->web;
  EXPECT_FALSE(webview::engineViewUntrusted(trusted));

  ASSERT_TRUE(loadAndWait(http_.url("/untrusted")));
  EXPECT_TRUE(pumpUntil([this] { return title() == "undefined"; })) << title();
  WebKitWebView *untrusted = view_->web;
  EXPECT_NE(untrusted, trusted);
  EXPECT_TRUE(webview::engineViewUntrusted(untrusted));
  EXPECT_FALSE(webkit_web_view_can_go_back(untrusted)) << "the engine view's own history starts here";
  EXPECT_TRUE(pumpUntil([this] { return WebBrowser_getProcessId(view_) > 0; }));
  EXPECT_EQ(jsbridge_process_hosted_untrusted(WebBrowser_getProcessId(view_)), 1);

  ASSERT_EQ(webview::stepHistory(view_, -1), 0);
  EXPECT_TRUE(pumpUntil([this] { return title() == "object:42"; })) << title();
  EXPECT_NE(view_->web, untrusted);
  EXPECT_FALSE(webview::engineViewUntrusted(view_->web));
  EXPECT_EQ(webview::stepHistory(view_, -1), 1) << "nothing before the first page";
}

// A trusted page framed in a sandbox or inside an untrusted page gets nothing.
TEST_F(WebViewTest, FramesGetObjectsOnlyWithATrustedPageAndARealTrustedOrigin) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://framehost.htm#ui://probe.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object/probe:object"; })) << title();
  ASSERT_TRUE(loadAndWait("ui://sandboxhost.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object/probe:undefined"; })) << title();
  http_.set("/host", {200, "text/html",
                      "<html><body><script>window.addEventListener('message', function (e) {"
                      " document.title = typeof Tavrix + '/' + e.data; });</script>"
                      "<iframe src='ui://probe.htm'></iframe></body></html>",
                      false});
  ASSERT_TRUE(loadAndWait(http_.url("/host")));
  EXPECT_TRUE(pumpUntil([this] { return title() == "undefined/probe:undefined"; })) << title();
}

// From a trusted page: the box's built-ins stay out of reach, box arrays keep their methods, and
// a box loop a page starts ends at the budget while keys typed afterwards reach the page.
TEST_F(WebViewTest, ATrustedPageReachesOnlyWhatTheBoxHandsOutAndCannotHoldTheBox) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://trusted.htm"));
  ASSERT_TRUE(pumpUntil([this] { return title() == "object:42"; })) << title();
  const struct {
    const char *script;
    const char *answer;
  } cases[] = {
      {"Tavrix.constructor", "TypeError"},
      {"Tavrix.__proto__", "TypeError"},
      {"Tavrix.constructor.constructor('return 1')()", "TypeError"},
      {"Tavrix.leak()('return 1')", "TypeError"},
      {"Object.getPrototypeOf(Tavrix) === Object.prototype", "true"},
      {"Tavrix.list().indexOf(1)", "1"},
      {"(function() { var s = 0; Tavrix.list().forEach(function(v) { s += v; }); return s; })()", "6"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(evaluate(std::string("(function() { try { return String(") + c.script +
                       "); } catch (e) { return e.name; } })()"),
              c.answer)
        << c.script;
  EXPECT_EQ(evaluate("(function() { try { Tavrix.spin(); return 'no'; } catch (e) { return e.message; } })()"),
            "the box stopped this request: it ran longer than 1000 ms");
  void *window = table().getWindow(view_);
  evaluate("window.log = []; document.addEventListener('keydown', function(e) { log.push(e.keyCode); });");
  port().send(window, 0x1802, 0x902, 0);
  EXPECT_TRUE(evaluatesTo("log.join(' ')", "2306"));
}

// A restart with another set of registered names shows exactly the new set, and the old
// objects' finalize callbacks run once.
TEST_F(WebViewTest, ARestartShowsExactlyTheNamesRegisteredThenAndFinalizesTheOldOnce) {
  static int finalized = 0;
  JSRealObjectCallbacks extra{[](JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
                                JSStringRef name = JSStringCreateWithUTF8CString("Extra");
                                JSObjectSetProperty(ctx, holder, name, JSObjectMake(ctx, nullptr, nullptr),
                                                    kJSPropertyAttributeNone, nullptr);
                                JSStringRelease(name);
                                return 0;
                              },
                              [](JSContextRef, int) { return ++finalized, 0; }};
  auto restart = [this] {
    ViewEnvironment::stopMiddleware();
    view_ = nullptr;
    ViewEnvironment::startMiddleware();
    ASSERT_NE(makeMain(), nullptr);
  };
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://names.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object/undefined"; })) << title();

  ASSERT_EQ(jscore_register_object("Extra", &extra), 0);
  restart();
  ASSERT_TRUE(loadAndWait("ui://names.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object/object"; })) << title();

  // A stop runs each registered finalize once; the module then unregisters its name in its
  // own finalize hook, after the browser's, and the next start shows the pages without it.
  const int before = finalized;
  ViewEnvironment::stopMiddleware();
  view_ = nullptr;
  EXPECT_EQ(finalized, before + 1);
  jscore_unregister_object("Extra");
  ViewEnvironment::startMiddleware();
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://names.htm"));
  EXPECT_TRUE(pumpUntil([this] { return title() == "object/undefined"; })) << title();
  restart();
  EXPECT_EQ(finalized, before + 1);
}

TEST_F(WebViewTest, MessageProcedureCommandsResizeAndForwarding) {
  ASSERT_NE(makeMain(0, 0, 320, 240), nullptr);
  struct Seen {
    int message;
    uintptr_t p1, p2;
  };
  static std::vector<Seen> seen;
  seen.clear();
  ASSERT_EQ(table().setEventCallback(view_, 5,
                                     [](uintptr_t user, int message, uintptr_t p1, uintptr_t p2) {
                                       EXPECT_EQ(user, 5u);
                                       seen.push_back({message, p1, p2});
                                       return 0;
                                     }),
            0);
  void *window = table().getWindow(view_);

  // Load-URL record: a 32-bit length and the text, not terminated; the main frame loads it
  // and does not forward the message.
  const std::string url = "ui://red.htm";
  std::vector<unsigned char> record(4 + url.size());
  const uint32_t length = static_cast<uint32_t>(url.size());
  std::memcpy(record.data(), &length, 4);
  std::memcpy(record.data() + 4, url.data(), url.size());
  events().clear();
  EXPECT_EQ(port().send(window, webview::kMsgLoadUrl, 0, reinterpret_cast<uintptr_t>(record.data())), 0);
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  for (const Seen &m : seen) EXPECT_NE(m.message, webview::kMsgLoadUrl);

  // A page view size (window command 13) resizes the window and the page.
  EXPECT_EQ(port().send(window, webview::kMsgWindowCommand, webview::kWindowPageViewSize, (200u << 16) | 100u), 1);
  const webview::Rect r = port().rect(window);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 100);
  EXPECT_TRUE(evaluatesTo("innerWidth + 'x' + innerHeight", "200x100"));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen &m) { return m.message == webview::kMsgWindowCommand; }));

  // A window-state message after the window grew resizes the page too.
  port().setRect(window, {0, 0, 300, 150});
  port().send(window, webview::kMsgWindowState, 0, 0);
  EXPECT_TRUE(evaluatesTo("innerWidth + 'x' + innerHeight", "300x150"));

  // A closing view passes everything on untouched and forwards nothing.
  seen.clear();
  view_->closing = true;
  EXPECT_EQ(port().send(window, webview::kMsgLayout, 0, 0), 1);
  EXPECT_TRUE(seen.empty());
  view_->closing = false;
}

TEST_F(WebViewTest, KeysAndSystemEventsReachThePageThroughTheMessageProcedure) {
  ASSERT_NE(makeMain(0, 0, 320, 240), nullptr);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  void *window = table().getWindow(view_);
  evaluate("window.log = []; document.addEventListener('keydown', function(e) {"
           "  log.push(e.keyCode); if (e.keyCode == 2305) e.preventDefault(); });"
           "document.onsystemevent = function(e) { log.push(e.keyCode + '/' + e.param); return 0; };");
  // The red key is consumed by the page, the green one passed on; a system event the page
  // answers with 0 is consumed.
  EXPECT_EQ(port().send(window, 0x1802, 0x901, 0), 2);
  EXPECT_EQ(port().send(window, 0x1801, 0x901, 0), 1);
  EXPECT_EQ(port().send(window, 0x1802, 0x902, 0), 1);
  EXPECT_EQ(port().send(window, 0x8006, 5974, 7), 2);
  EXPECT_TRUE(evaluatesTo("log.join(' ')", "2305 2306 5974/7"));
  // Arrows stay out of keydown until the table's slot 13 lets them in.
  EXPECT_EQ(port().send(window, 0x1802, 38, 0), 1);
  table().setPassNavigationKeys(view_, 1);
  port().send(window, 0x1802, 40, 0);
  table().setPassNavigationKeys(view_, 0);
  EXPECT_TRUE(evaluatesTo("log.join(' ')", "2305 2306 5974/7 40"));
}

TEST_F(WebViewTest, PageWidgetsIgnoreTheLoadUrlMessageAndForwardIt) {
  WebBrowserView *widget = table().createView(nullptr, "PageWidget::dialog", 10, 10, 100, 50, 0);
  ASSERT_NE(widget, nullptr);
  static int forwarded = 0;
  forwarded = 0;
  table().setEventCallback(widget, 0, [](uintptr_t, int message, uintptr_t, uintptr_t) {
    if (message == webview::kMsgLoadUrl) ++forwarded;
    return 0;
  });
  const unsigned char record[8] = {4, 0, 0, 0, 'u', 'i', ':', 'x'};
  EXPECT_EQ(port().send(table().getWindow(widget), webview::kMsgLoadUrl, 0, reinterpret_cast<uintptr_t>(record)), 1);
  EXPECT_EQ(forwarded, 1);
  WebBrowserLoadState state{};
  table().getLoadState(widget, &state);
  EXPECT_EQ(state.loadStatus, 0);
  table().destroyView(widget, 1);
}

TEST_F(WebViewTest, UserContentInjectedReplacedAndRemovedByName) {
  ASSERT_NE(makeMain(), nullptr);
  const WebBrowserInterface &t = table();
  EXPECT_EQ(t.injectUserContent(view_, "probe", "window.probe = 1;", nullptr, 0, nullptr, 0, "", "", "", 0,
                                WEB_USER_CONTENT_SCRIPT_TEXT),
            0);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  EXPECT_EQ(evaluate("String(window.probe)"), "1");

  // The same name again replaces the script.
  t.injectUserContent(view_, "probe", "window.probe = 2;", nullptr, 0, nullptr, 0, "", "", "", 0,
                      WEB_USER_CONTENT_SCRIPT_TEXT);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  EXPECT_EQ(evaluate("String(window.probe)"), "2");

  // Files by "ui://" name; a style sheet at author level.
  EXPECT_EQ(t.injectUserContent(view_, "css", "ui://framehost.htm", nullptr, 0, nullptr, 0, "", "authortype", "",
                                0, WEB_USER_CONTENT_STYLE_FILE),
            0);  // not CSS, but it is read and injected
  EXPECT_EQ(t.injectUserContent(view_, "css2", "body{letter-spacing:3px}", nullptr, 0, nullptr, 0, "", "authortype",
                                "", 0, WEB_USER_CONTENT_STYLE_TEXT),
            0);
  // A name that is neither "ui://" nor "file://" reads nothing.
  EXPECT_EQ(t.injectUserContent(view_, "x", "http://127.0.0.1/a.js", nullptr, 0, nullptr, 0, "", "", "", 0,
                                WEB_USER_CONTENT_SCRIPT_FILE),
            -1);
  EXPECT_EQ(t.injectUserContent(view_, "x", nullptr, nullptr, 0, nullptr, 0, "", "", "", 0, 2), -1);
  // A "file://" name is a box path under the file root; nothing outside the root is read.
  char root[1024];
  ASSERT_EQ(McFileSys_getRoot(root, sizeof root), 1);
  writeTestFile(std::filesystem::path(root) / "boxfile.js", "window.fromBoxFile = 'yes';");
  EXPECT_EQ(t.injectUserContent(view_, "boxfile", "file:///boxfile.js", nullptr, 0, nullptr, 0, "", "", "", 0,
                                WEB_USER_CONTENT_SCRIPT_FILE),
            0);
  for (const char *outside : {"file:///etc/hostname", "file:///../outside.js", "file://" "/../../etc/passwd"})
    EXPECT_EQ(t.injectUserContent(view_, "outside", outside, nullptr, 0, nullptr, 0, "", "", "", 0,
                                  WEB_USER_CONTENT_SCRIPT_FILE),
              -1)
        << outside;
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  EXPECT_EQ(evaluate("getComputedStyle(document.body).letterSpacing"), "3px");
  EXPECT_EQ(evaluate("String(window.fromBoxFile)"), "yes");
  t.removeUserContent(view_, "boxfile", 1);

  EXPECT_EQ(t.removeUserContent(view_, "probe", 1), 0);
  EXPECT_EQ(t.removeUserContent(view_, "css2", 2), 0);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  EXPECT_EQ(evaluate("String(window.probe)"), "undefined");
  EXPECT_NE(evaluate("getComputedStyle(document.body).letterSpacing"), "3px");
  t.removeUserContent(view_, "css", 2);
}

TEST_F(WebViewTest, FocusStyleColoursLinks) {
  http_.set("/links", {200, "text/html", "<html><body><a id='a' href='/never-visited'>x</a></body></html>", false});
  ASSERT_NE(makeMain(), nullptr);
  WebBrowserFocusStyle style{};
  style.defaultLinkColor = 0xFF102030;
  style.defaultFocusColor = 0xFFFF0000;
  style.focusWidth = 1;
  ASSERT_EQ(table().setFocusStyle(view_, &style, 0), 0);
  EXPECT_EQ(table().setFocusStyle(view_, &style, 13), -1);
  ASSERT_TRUE(loadAndWait(http_.url("/links")));
  EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('a')).color"), "rgb(16, 32, 48)");
}

TEST_F(WebViewTest, NoContentResponsesLeaveThePageAndAttachmentsAreNotShown) {
  http_.set("/empty", {204, "text/html", "", false});
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(loadAndWait("ui://red.htm"));
  events().clear();
  ASSERT_EQ(table().openUrl(view_, http_.url("/empty").c_str()), 0);
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  char url[64];
  ASSERT_EQ(table().getUrl(view_, url, sizeof url), 0);
  EXPECT_STREQ(url, "ui:///red.htm");
  EXPECT_FALSE(sawEvent(4204));
}

// The real window system over the graphics layer's memory-backed display: the window
// manager asks the view to paint and flushes the stack buffer to the screen.
class WindowSystemViewTest : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    start("");
    window_manager_init(&loop_, &handler_, 0);
    ASSERT_GT(handler_, 0);
    webview::setWindowPort(nullptr);
    events().clear();
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    webview::setWindowPort(&port());
    window_manager_exit();
    fake::GraphicsTest::TearDown();
    // Back to the environment's configuration and file-system root.
    sdk_ini_setPortingDirectory(ViewEnvironment::dir.c_str());
    sdk_ini_initialize();
    McFileSys_setRoot(ViewEnvironment::dir.c_str());
  }
  WebBrowserView *view_ = nullptr;
  HttpServer http_;
  int loop_ = 0, handler_ = 0;
};

TEST_F(WindowSystemViewTest, ThePageReachesTheScreenAtTheWindowsPlace) {
  http_.set("/blue", {200, "text/html", colourPage("#0000ff"), false});
  view_ = table().createView(nullptr, "MainFrame", 200, 100, 320, 240, 1);
  ASSERT_NE(view_, nullptr);
  auto *window = static_cast<GfxWindow *>(table().getWindow(view_));
  ASSERT_NE(window, nullptr);
  gfx_window_show(window, XWND_SHOW_SHOW);
  ASSERT_EQ(table().openUrl(view_, http_.url("/blue").c_str()), 0);
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  auto screenAt = [this](int x, int y) {
    std::lock_guard<std::mutex> lock(display_->lock);
    return display_->screen ? display_->screen->at(x, y) : 0u;
  };
  EXPECT_TRUE(pumpUntil([&] { return colourNear(screenAt(200 + 160, 100 + 120), 0xff0000ff); })) << std::hex
                                                                                           << screenAt(360, 220);
  EXPECT_TRUE(colourNear(screenAt(200, 100), 0xff0000ff));
  EXPECT_TRUE(colourNear(screenAt(200 + 319, 100 + 239), 0xff0000ff));
  EXPECT_FALSE(colourNear(screenAt(199, 100), 0xff0000ff));
  EXPECT_FALSE(colourNear(screenAt(200 + 320, 100 + 239), 0xff0000ff));

  // Destroying through the window: the view closes while the window system delivers 0x4102.
  static int destroyed = 0;
  destroyed = 0;
  view_->destroyCallback = [](uintptr_t) { ++destroyed; };
  ASSERT_EQ(table().destroyView(view_, 0), 0);
  view_ = nullptr;
  EXPECT_TRUE(pumpUntil([] { return destroyed == 1; }));
}

// A key from the porting input goes through the input server ("MassEventUser"), the key
// filter, loop 1 and the window manager's routing into the focused view and the page's
// keydown; a consumed key stops there, a passed one goes on to the key window below.
TEST_F(WindowSystemViewTest, KeyFromThePortingInputReachesThePageInTheFocusedView) {
  struct KeySink {
    std::vector<uintptr_t> keys;
    std::function<void()> onKey;
    static int proc(void *user, int message, uintptr_t p1, uintptr_t) {
      if (message != XWND_MSG_KEYDOWN) return 0;
      auto *self = static_cast<KeySink *>(user);
      self->keys.push_back(p1);
      if (self->onKey) self->onKey();
      return 1;
    }
  } below;
  GfxWindowCreate c{};
  c.user = &below;
  c.callback = KeySink::proc;
  c.width = 1280, c.height = 720;
  c.style = XWND_STYLE_KEYEVENT;
  c.name = "below";
  GfxWindow *belowWindow = gfx_window_create(&c);
  ASSERT_NE(belowWindow, nullptr);
  gfx_window_show(belowWindow, XWND_SHOW_SHOW);

  McKeyFilter filter{loop_, handler_, MC_KEY_FILTER_SEND, XWND_MSG_KEYDOWN, 0, 0};
  const int filterId = McEvent_addKeyFilter(&filter);
  ASSERT_GT(filterId, 0);

  McFileSys_setRoot(ViewEnvironment::dir.c_str());  // the resource image with the test pages
  view_ = table().createView(nullptr, "MainFrame", 0, 0, 320, 240, 1);
  ASSERT_NE(view_, nullptr);
  auto *window = static_cast<GfxWindow *>(table().getWindow(view_));
  gfx_window_show(window, XWND_SHOW_ACTIVATE);
  ASSERT_EQ(table().openUrl(view_, "ui://keys.htm"), 0);
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  EXPECT_EQ(gfx_window_get_focus(), window);

  // The red key is consumed by the page, the green one passed on to the key window below.
  // Loop 1 runs until the page has seen both and the green key reached the window below, or
  // until a watchdog quits it after 20 s. A quit loop stays quit: this runs once per process.
  struct Road {
    KeySink *sink;
    int loop;
    std::string title;
    void check() {
      if (title == "2305 2306" && !sink->keys.empty()) McEventLoop_postQuit(loop, 0);
    }
  } road{&below, loop_, {}};
  g_signal_connect(view_->web, "notify::title", G_CALLBACK(+[](GObject *web, GParamSpec *, gpointer user) {
                     auto *r = static_cast<Road *>(user);
                     const char *t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(web));
                     r->title = t ? t : "";
                     r->check();
                   }),
                   &road);
  below.onKey = [&road] { road.check(); };
  below.keys.clear();
  std::atomic<bool> done{false};
  std::thread input([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(PortingInputNotify(DTX_INPUT_KEYBOARD, 0, 0x901, 0, 0), 1);
    EXPECT_EQ(PortingInputNotify(DTX_INPUT_KEYBOARD, 0, 0x902, 0, 0), 1);
  });
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) McEventLoop_postQuit(loop_, 1);
  });
  const int code = McEventLoop_run();
  done = true;
  input.join();
  watchdog.join();
  g_signal_handlers_disconnect_matched(view_->web, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &road);
  below.onKey = nullptr;
  EXPECT_EQ(code, 0) << "the watchdog ended the loop";
  EXPECT_EQ(road.title, "2305 2306");
  EXPECT_EQ(below.keys, (std::vector<uintptr_t>{0x902})) << "only the key the page passed goes on";
  McEvent_removeKeyFilter(filterId);
  gfx_window_destroy(belowWindow);
}

}  // namespace

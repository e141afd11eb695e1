// Web views through the "WebBrowser" table, on the real engine under a private Xvfb.
#include "view_harness.h"
#include "xvfb_window.h"

#include <memory>

using namespace viewtest;

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<XvfbServer>();
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->name().c_str(), 1);

    dir_ = std::filesystem::temp_directory_path() / ("webkitclient-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    FILE *ini = std::fopen((dir_ / "config.ini").c_str(), "w");
    std::fputs("use-ui-js = n\nuse-ui-style = n\n", ini);
    std::fclose(ini);
    sdk_ini_setPortingDirectory(dir_.c_str());
    sdk_ini_initialize();
    sdk_modBridge_initialize();
    registerFakeModules();
    webview::setWindowPort(&port());
    ASSERT_EQ(WebBrowser_initialize(), 1);
    ASSERT_NE(webview::engineContext(), nullptr);
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    xvfb_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::unique_ptr<XvfbServer> xvfb_;
  std::filesystem::path dir_;
};

const auto *g_environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

const WebBrowserInterface &table() {
  return *static_cast<const WebBrowserInterface *>(sdk_getModuleOps("WebBrowser"));
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().clearStack();
    port().resetPageViewSize();
    g_quickShow = 0;
  }
  void TearDown() override {
    if (view_) table().destroyView(view_, 1);
  }
  WebBrowserView *makeMain(int x = 0, int y = 0, int w = 320, int h = 240) {
    view_ = table().createView(nullptr, "MainFrame", x, y, w, h, 1);
    return view_;
  }
  bool loadAndWait(const std::string &url) {
    events().clear();
    if (table().openUrl(view_, url.c_str()) != 0) return false;
    return pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); });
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
  ASSERT_TRUE(pumpUntil([] { return near(port().pixel(100 + 300, 50 + 200), 0xff0000ff); }));
  // Reference: red left half, blue right half, nothing outside the window.
  int wrong = 0, total = 0;
  for (int y = 0; y < 240; y += 3) {
    for (int x = 0; x < 320; x += 3) {
      ++total;
      const uint32_t expected = x < 160 ? 0xffff0000 : 0xff0000ff;
      if (!near(port().pixel(100 + x, 50 + y), expected)) ++wrong;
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
  ASSERT_TRUE(pumpUntil([] { return near(port().pixel(10, 10), 0xffff0000); }));

  events().clear();
  ASSERT_EQ(table().openUrl(view_, http_.url("/green").c_str()), 0);
  ASSERT_TRUE(pumpUntil([this] {
    WebBrowserLoadState s{};
    table().getLoadState(view_, &s);
    return s.loadStatus == WEB_LOAD_STATUS_COMMITTED;
  }));
  pumpFor(500);
  EXPECT_TRUE(near(port().pixel(10, 10), 0xffff0000)) << std::hex << port().pixel(10, 10);
  EXPECT_FALSE(view_->canPaint);

  http_.release();
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  EXPECT_TRUE(pumpUntil([] { return near(port().pixel(10, 10), 0xff00ff00); }));
}

TEST_F(WebViewTest, PageViewSizeCentresThePicture) {
  http_.set("/blue", {200, "text/html", colourPage("#0000ff"), false});
  ASSERT_NE(makeMain(0, 0, 640, 526), nullptr);
  ASSERT_EQ(table().setOption(view_, "setPageViewSize", "640*526"), 0);
  ASSERT_TRUE(loadAndWait(http_.url("/blue")));
  ASSERT_TRUE(pumpUntil([] { return near(port().pixel(320 + 5, 97 + 5), 0xff0000ff); }));
  EXPECT_TRUE(near(port().pixel(320, 97), 0xff0000ff));
  EXPECT_TRUE(near(port().pixel(320 + 639, 97 + 525), 0xff0000ff));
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

TEST_F(WebViewTest, LoadDataShowsTheDocumentAndReportsItsLoad) {
  ASSERT_NE(makeMain(0, 0, 200, 100), nullptr);
  const std::string html = colourPage("#00ff00");
  events().clear();
  ASSERT_EQ(table().loadData(view_, html.data(), static_cast<int>(html.size()), "utf-8"), 0);
  ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  EXPECT_TRUE(pumpUntil([] { return near(port().pixel(50, 50), 0xff00ff00); }));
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
  http_.set("/again", {200, "text/html", colourPage("#ff0000"), false});
  ASSERT_NE(makeMain(), nullptr);
  WebBrowserView *event = table().createView(nullptr, "EventFrame", 0, 0, 1, 1, 0);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/again")));

  // Stop: every view goes; start: the table and the views are made again.
  WebBrowser_destroyAllViews();
  view_ = nullptr;
  sdk_unregisterModule("WebBrowser");
  port().clearStack();
  ASSERT_EQ(WebBrowser_initialize(), 1);
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_NE(table().createView(nullptr, "EventFrame", 0, 0, 1, 1, 0), nullptr);
  ASSERT_TRUE(loadAndWait(http_.url("/again")));
  EXPECT_TRUE(pumpUntil([] { return near(port().pixel(10, 10), 0xffff0000); }));
}

}  // namespace

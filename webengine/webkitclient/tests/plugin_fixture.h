// The plug-in element tests' fixture: the checker plug-in registered for the photo and media
// player types, trusted pages from a loopback server, and helpers to wait, run script and look
// at the screen.
#pragma once

#include "view_harness.h"

#include "checker_plugin.h"
#include "plugin_elements.h"
#include "zqk_plugins.h"

#include "sdk_containers.h"
#include "sdk_ini.h"

#include <filesystem>
#include <fstream>

namespace viewtest {

namespace cp = checkerplugin;

inline const WebBrowserInterface &table() { return *WebBrowser_interface(); }

constexpr const char *kPhoto = "application/x-tavrix-photo-plugin";
constexpr const char *kMedia = "application/x-tavrix-mediaplayer-plugin";

// The port, the events and the checker's state sit behind free functions and outlive a test, so
// SetUp clears them; the server and the configuration are members, new for each test.
class PluginElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().resetPageViewSize();
    sdk_npplugin_init();
    // The reset comes first so that the description set next stays, and both entries are
    // registered before the refresh so that the database can find them.
    cp::reset();
    cp::state().mimeDescription = std::string(kPhoto) + ":jpg:Photo;" + kMedia + ":mp3:Media";
    sdk_npplugin_register(&cp::entry());
    sdk_npplugin_register(&cp::secondEntry());
    zqkplugin::PluginDatabase::shared().refresh(true);
    // An empty path leaves just the server's address; it is added before a test opens its first
    // page.
    addConfig("js-trusted-origins = " + http_.url("") + "\n");
  }
  void TearDown() override {
    // Views go before the entries are unregistered and the database is cleared, so no open page
    // still relies on them.
    WebBrowser_destroyAllViews();
    sdk_npplugin_unregister(&cp::entry());
    sdk_npplugin_unregister(&cp::secondEntry());
    zqkplugin::PluginDatabase::shared().clear();
    config_.restore();
  }
  void addConfig(const std::string &lines) { ASSERT_TRUE(config_.add(lines)); }
  WebBrowserView *make(const char *name = "MainFrame") {
    // The last argument is 1 for the name MainFrame and 0 for others; std::string compares the
    // text, not the pointers.
    return table().createView(nullptr, name, 0, 0, 1280, 720, std::string(name) == "MainFrame" ? 1 : 0);
  }
  bool open(WebBrowserView *view, const std::string &url) {
    // Set back first, or the finished mark of the page before could end the wait at once.
    view->loadFinished = WEB_LOAD_FINISHED_NO;
    if (table().openUrl(view, url.c_str()) != 0) return false;
    return pumpUntil([&] {
      // The address must match exactly: a page that ends up at another one makes this false once
      // the wait runs out.
      return view->loadFinished == WEB_LOAD_FINISHED_DONE && !view->loader.loading && view->documentUrl() == url;
    });
  }
  // Serves the body as a page and opens it.
  bool page(WebBrowserView *view, const std::string &path, const std::string &body) {
    http_.set(path, {200, "text/html", "<html><body style='margin:0'>" + body + "</body></html>"});
    return open(view, http_.url(path));
  }
  std::string js(WebBrowserView *view, const std::string &script) {
    return evaluateInView(view->web, script, 30000, [] { port().paintPass(); });
  }
  static bool waitFor(const std::function<bool()> &done) { return pumpUntil(done, 30000); }
  static TestWindowPort::Window *pluginWindow() { return port().find("pluginXWND"); }
  // The checker shows over exactly `r` on the screen: corners in, the pixels around out.
  static bool checkerExactlyAt(const webview::Rect &r) {
    NpWindow w{};
    w.x = r.x;
    w.y = r.y;
    w.width = static_cast<uint32_t>(r.width);
    w.height = static_cast<uint32_t>(r.height);
    auto is = [&](int x, int y) { return port().pixel(x, y) == cp::colourAt(x, y, w); };
    auto checker = [&](int x, int y) { return port().pixel(x, y) == cp::kDark || port().pixel(x, y) == cp::kLight; };
    // Last column and row inside: x = 10 with width 40 gives right = 49, so column 50 must be free
    // of both checker colours.
    const int right = r.x + r.width - 1, bottom = r.y + r.height - 1;
    return is(r.x, r.y) && is(right, r.y) && is(r.x, bottom) && is(right, bottom) && is(r.x + 9, r.y + 1) &&
           !checker(r.x - 1, r.y) && !checker(right + 1, r.y) && !checker(r.x, r.y - 1) && !checker(r.x, bottom + 1);
  }
  static std::vector<cp::Call> eventsOf(uint32_t code) {
    std::vector<cp::Call> out;
    // The result holds copies, in the order callsOf gives them.
    for (const cp::Call &c : cp::callsOf("event"))
      if (c.code == code) out.push_back(c);
    return out;
  }

  HttpServer http_;
  TestConfig config_;
};

}  // namespace viewtest

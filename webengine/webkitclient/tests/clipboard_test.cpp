// Copy and paste in pages go through the X clipboard, which the box shares with other X
// clients: the engine's copy command puts plain text there (no-break spaces as spaces), and
// its paste command inserts what another client put there. xclip plays the other client.
// The environment is the view tests' one.
#include "view_harness.h"

#include <glib.h>

#include <atomic>
#include <string>
#include <thread>

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

bool haveXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveXclip()) GTEST_SKIP() << "xclip is not installed";
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 640, 360, 1);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    if (owner_ > 0) {
      kill(owner_, SIGTERM);
      waitpid(owner_, nullptr, 0);
    }
    WebBrowser_destroyAllViews();
  }
  bool open(const std::string &html) {
    http_.set("/page.htm", {200, "text/html", html});
    events().clear();
    if (table().openUrl(view_, http_.url("/page.htm").c_str()) != 0) return false;
    return pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); });
  }
  std::string evaluate(const std::string &script) {
    return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); });
  }
  // What `xclip -o -selection clipboard` prints; the engine keeps serving the clipboard
  // meanwhile.
  std::string clipboardText() {
    std::atomic<bool> done{false};
    std::string out;
    std::thread reader([&] {
      gchar *text = nullptr;
      const char *argv[] = {"xclip", "-o", "-selection", "clipboard", nullptr};
      if (g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &text,
                       nullptr, nullptr, nullptr) &&
          text)
        out = text;
      g_free(text);
      done = true;
    });
    pumpUntil([&] { return done.load(); }, 60000);
    reader.join();
    return out;
  }
  // xclip takes the clipboard with `text` and serves it until the test ends.
  bool offer(const std::string &text) {
    const char *argv[] = {"xclip", "-quiet", "-i", "-selection", "clipboard", nullptr};
    gint in = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar **>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &owner_, &in, nullptr, nullptr, nullptr))
      return false;
    const bool written = write(in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(in);
    return written;
  }

  WebBrowserView *view_ = nullptr;
  HttpServer http_;
  GPid owner_ = 0;
};

TEST_F(ClipboardTest, CopyingPutsPlainTextWithSpacesForNoBreakSpaces) {
  ASSERT_TRUE(open("<html><body><div id='t'>one&nbsp;two&nbsp;&nbsp;three</div></body></html>"));
  evaluate("getSelection().selectAllChildren(document.getElementById('t')); 'selected'");
  webkit_web_view_execute_editing_command(view_->web, WEBKIT_EDITING_COMMAND_COPY);
  std::string got;
  for (int i = 0; i < 50 && (got = clipboardText()) != "one two  three"; ++i) pumpFor(100);
  EXPECT_EQ(got, "one two  three");
}

TEST_F(ClipboardTest, PastingInsertsWhatAnotherClientPutOnTheClipboard) {
  ASSERT_TRUE(open("<html><body><input id='i' value=''></body></html>"));
  ASSERT_TRUE(offer("from another client"));
  // xclip owns the clipboard once it answers with the text.
  std::string got;
  for (int i = 0; i < 100 && (got = clipboardText()) != "from another client"; ++i) pumpFor(100);
  ASSERT_EQ(got, "from another client");
  evaluate("document.getElementById('i').focus(); 'focused'");
  bool pasted = false;
  for (int i = 0; i < 50 && !pasted; ++i) {
    webkit_web_view_execute_editing_command(view_->web, WEBKIT_EDITING_COMMAND_PASTE);
    pasted = pumpUntil([&] { return evaluate("document.getElementById('i').value") == "from another client"; },
                       2000);
  }
  EXPECT_TRUE(pasted) << evaluate("document.getElementById('i').value");
}

}  // namespace

// The dialog widgets' web process, on the real engine with the real window system, frame
// manager and chrome client: which process each view's page runs in, script dialogs of
// MainFrame and of a script-made widget shown in their dialog page and answered there, a dialog
// page's own script dialogs answered at once, and a dialog asked for before MainFrame's first
// paint.
#include "browserapp.h"
#include "engine_test_loop.h"
#include "fake_display.h"
#include "gfx_window.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_module.h"
#include "sdk_rdfs.h"
#include "view_internal.h"
#include "web_engine.h"
#include "window_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>

#include "xvfb_test_env.h"  // after gtest: X11 defines names gtest uses

namespace {

namespace fs = std::filesystem;

std::mutex g_logLock;
std::string g_log;

void capturePrint(const char *format, va_list args) {
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log += line;
}

std::string logText() {
  std::lock_guard<std::mutex> lock(g_logLock);
  return g_log;
}

bool logHas(const std::string &text) { return logText().find(text) != std::string::npos; }

// One private display and XDG folder for the process, stopped at its exit.
XvfbTestFolder *displayFolder() {
  static std::unique_ptr<XvfbTestFolder> folder = [] {
    auto f = std::make_unique<XvfbTestFolder>();
    if (!f->start("dialog-process-test").empty()) f.reset();
    return f;
  }();
  return folder.get();
}

bool pumpUntil(const std::function<bool()> &done) { return runLoopUntil(done); }

WebKitWebView *engineView(WebBrowserView *view) { return view ? view->web : nullptr; }

std::string titleOf(WebBrowserView *view) {
  const char *t = engineView(view) ? webkit_web_view_get_title(engineView(view)) : nullptr;
  return t ? t : "";
}

// Runs script in the view's page without waiting for it.
void run(WebBrowserView *view, const std::string &script) {
  webkit_web_view_evaluate_javascript(engineView(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

std::string evaluate(WebBrowserView *view, const std::string &script) { return evaluateInView(engineView(view), script); }

// The user of a dialog widget: while the widget runs its dialog it presses OK in the dialog
// page once that has loaded, every 100 ms until the dialog has ended.
class DialogUser {
 public:
  explicit DialogUser(const char *widgetName) : name_(widgetName) {
    source_ = g_timeout_add(100, tick, this);
  }
  ~DialogUser() { g_source_remove(source_); }
  bool sawShown() const { return shown_; }
  // The page in the dialog widget when OK was pressed.
  const std::string &page() const { return page_; }

 private:
  static gboolean tick(gpointer user) {
    auto *self = static_cast<DialogUser *>(user);
    // Shown on the screen: the window system's state, which its modal run restores even
    // after an answer that came while the run was being set up.
    const int id = PageWidget_findByName(self->name_);
    auto *window = static_cast<GfxWindow *>(BrowserBridge_getWindow(PageWidget_getWindow(id)));
    if (!window || gfx_window_get_iconized(window)) return G_SOURCE_CONTINUE;
    WebBrowserView *view = PageWidget_getView(id);
    if (!engineView(view)) return G_SOURCE_CONTINUE;
    self->shown_ = true;
    if (view->loadFinished != WEB_LOAD_FINISHED_DONE) return G_SOURCE_CONTINUE;
    const char *uri = webkit_web_view_get_uri(engineView(view));
    self->page_ = uri ? uri : "";
    run(view, "document.getElementById('ok').click()");
    return G_SOURCE_CONTINUE;
  }
  const char *name_;
  guint source_ = 0;
  bool shown_ = false;
  std::string page_;
};

class DialogProcessTest : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    ASSERT_NE(displayFolder(), nullptr) << "no X server";
    fake::GraphicsTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_logLock);
      g_log.clear();
    }
    TAVRIX_PORTING_SET(debug_vprintf, capturePrint);
    const fs::path ui = dir_ / "ui";
    fs::create_directories(ui);
    for (const char *name : {"webalert.htm", "webconfirm.htm", "webprompt.htm", "dialog.js", "dialog.css"})
      fs::copy_file(fs::path(BROWSERAPP_TEST_UI_DIR) / name, ui / name);
    writeTestFile(ui / "main.htm",
                  "<html><body style='background:#204080'><script>"
                  "function say() { alert('from MainFrame'); document.title = 'MainFrame answered'; }"
                  "function openChild() { window.open('ui://child.htm'); }"
                  "</script></body></html>");
    writeTestFile(ui / "child.htm",
                  "<html><body><script>"
                  "function say() { alert('from the widget'); document.title = 'widget answered'; }"
                  "document.title = 'child';</script></body></html>");
    writeTestFile(ui / "early.htm",
                  "<html><body style='background:#802040'><script>alert('before the first paint');"
                  "document.title = 'early answered';</script></body></html>");
    writeTestFile(ui / "event.htm", "<html><body></body></html>");
    ASSERT_TRUE(packUiImage(BROWSERAPP_TEST_RDFSPACK, ui, dir_ / "ui.dat"));
    start("tavrix-ui-file = /ui.dat\njs-window-open = yes\nsleep-time = 0\n");
    ASSERT_EQ(sdk_rdfs_init(), 0);
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(event_manager_start(), 0);
    ASSERT_EQ(WebEngine_start(), 0);
    window_manager_init(&loop_, &handler_, 0);
    ASSERT_GT(handler_, 0);
    Browserapp_setServices(nullptr);
    ASSERT_NE(FrameManager_new(loop_, handler_), nullptr);
  }
  void TearDown() override {
    if (FrameManager *fm = FrameManager_get()) FrameManager_delete(fm);
    window_manager_exit();
    WebEngine_stop();
    event_manager_finalize();
    sdk_modBridge_finalize();
    sdk_rdfs_exit();
    TAVRIX_PORTING_SET(debug_vprintf, nullptr);
    fake::GraphicsTest::TearDown();
  }

  static WebBrowserView *mainFrame() { return BrowserBridge_getView(FrameManager_getMainFrame()); }
  static WebBrowserView *eventFrame() { return BrowserBridge_getView(FrameManager_getEventFrame()); }
  static WebBrowserView *widget(const char *name) { return PageWidget_getView(PageWidget_findByName(name)); }
  static int pid(WebBrowserView *view) { return WebBrowser_getProcessId(view); }

  // The home page and the dialog widgets, as the control module asks for them at start-up.
  void boot(const char *homePage) {
    ASSERT_EQ(BrowserBridge_loadURL(FrameManager_getEventFrame(), "ui://event.htm"), 1);
    ASSERT_EQ(BrowserBridge_loadURL(FrameManager_getMainFrame(), homePage), 1);
    for (const char *name : {"webAlert", "webConfirm", "webPrompt"}) {
      int id = 0;
      std::string url = std::string("ui://") + name + ".htm";
      for (char &c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_EQ(PageWidget_create(&id, name, url.c_str()), PAGEWIDGET_CREATED) << name;
    }
  }
  // Waits until every dialog page has loaded in the dialog views.
  static bool dialogPagesLoaded() {
    return pumpUntil([] {
      for (const char *name : {"webAlert", "webConfirm", "webPrompt"}) {
        WebBrowserView *v = widget(name);
        if (!engineView(v) || v->loadFinished != WEB_LOAD_FINISHED_DONE || !pid(v)) return false;
      }
      return true;
    });
  }

  int loop_ = 0, handler_ = 0;
};

TEST_F(DialogProcessTest, DialogsShareAProcessOfTheirOwnAndEveryOtherWidgetHasItsOwn) {
  boot("ui://main.htm");
  EXPECT_TRUE(logHas("[WebClient] PageWidget::webAlert waits until a dialog is asked for"));
  EXPECT_EQ(engineView(widget("webPrompt")), nullptr) << "no dialog process before the first paint";
  ASSERT_TRUE(pumpUntil([] { return logHas("first paint of MainFrame after load"); })) << logText();
  // The painted home page starts nothing of the dialogs: their process waits for a dialog.
  ASSERT_TRUE(pumpUntil([] { return pid(mainFrame()) && pid(eventFrame()); }));
  runLoopUntil([] { return false; }, 300);  // the box at rest for a while
  for (const char *name : {"webAlert", "webConfirm", "webPrompt"})
    EXPECT_EQ(engineView(widget(name)), nullptr) << name << " has no engine view at rest";
  EXPECT_FALSE(logHas("[WebClient] the dialog views start"));
  WebBrowser_startDialogViews();  // what the first dialog does
  ASSERT_TRUE(dialogPagesLoaded()) << logText();
  ASSERT_TRUE(pumpUntil([] { return pid(mainFrame()) && pid(eventFrame()); }));

  // A widget made by a page's script.
  run(mainFrame(), "openChild()");
  ASSERT_TRUE(pumpUntil([] {
    const int id = PageWidget_findByOrder(3);
    return id && titleOf(PageWidget_getView(id)) == "child" && pid(PageWidget_getView(id));
  })) << logText();
  WebBrowserView *child = PageWidget_getView(PageWidget_findByOrder(3));
  EXPECT_EQ(std::string(PageWidget_getName(PageWidget_findByOrder(3))).rfind("window.open_", 0), 0u);

  const int dialogs = pid(widget("webAlert"));
  EXPECT_EQ(pid(widget("webConfirm")), dialogs);
  EXPECT_EQ(pid(widget("webPrompt")), dialogs);
  EXPECT_EQ(pid(eventFrame()), pid(mainFrame())) << "MainFrame and EventFrame share one process";
  EXPECT_NE(pid(mainFrame()), dialogs);
  EXPECT_NE(pid(child), dialogs);
  EXPECT_NE(pid(child), pid(mainFrame()));
  for (int p : {dialogs, pid(mainFrame()), pid(child)}) EXPECT_NE(p, getpid());

  // alert() in MainFrame and in the script-made widget: each shows the alert's dialog page and
  // returns once OK is pressed there.
  for (WebBrowserView *asker : {mainFrame(), child}) {
    const bool fromMain = asker == mainFrame();
    SCOPED_TRACE(fromMain ? "MainFrame" : "script-made widget");
    DialogUser user("webAlert");
    run(asker, "say()");
    const std::string answered = fromMain ? "MainFrame answered" : "widget answered";
    EXPECT_TRUE(pumpUntil([&] { return titleOf(asker) == answered; })) << logText();
    EXPECT_TRUE(user.sawShown());
    EXPECT_EQ(user.page(), "ui:///webalert.htm") << "the alert's own page (local addresses get three slashes)";
    EXPECT_STREQ(PageWidget_getAlertText(PageWidget_findByName("webAlert")),
                 fromMain ? "from MainFrame" : "from the widget") << logText();
    EXPECT_FALSE(PageWidget_getFlags(PageWidget_findByName("webAlert")) & PAGEWIDGET_SHOWN);
  }
}

TEST_F(DialogProcessTest, ADialogPagesOwnDialogsAreAnsweredAtOnceAndTheBoxGoesOn) {
  boot("ui://main.htm");
  ASSERT_TRUE(pumpUntil([] { return logHas("first paint of MainFrame after load"); })) << logText();
  WebBrowser_startDialogViews();
  ASSERT_TRUE(dialogPagesLoaded()) << logText();
  // The confirm dialog's page asks for each dialog: answered without a widget (alert as OK,
  // confirm cancelled, prompt with no text), none of the dialog widgets shows.
  EXPECT_EQ(evaluate(widget("webConfirm"), "alert('inner'); 'after ' + confirm('c?') + ' ' + prompt('p?', 'x')"),
            "after false null");
  for (const char *name : {"webAlert", "webConfirm", "webPrompt"})
    EXPECT_FALSE(PageWidget_getFlags(PageWidget_findByName(name)) & PAGEWIDGET_SHOWN) << name;
  const std::string text = logText();
  for (const char *line : {"the dialog page PageWidget::webConfirm asked for a dialog (\"inner\"): answered at once, alert: OK",
                           "(\"c?\"): answered at once, confirm: cancelled", "(\"p?\"): answered at once, prompt: no text"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The box goes on: the pages still answer, and a dialog of MainFrame still shows.
  EXPECT_EQ(evaluate(mainFrame(), "6 * 7"), "42");
  EXPECT_EQ(evaluate(widget("webConfirm"), "document.title"), "Question");
  DialogUser user("webAlert");
  run(mainFrame(), "say()");
  EXPECT_TRUE(pumpUntil([] { return titleOf(mainFrame()) == "MainFrame answered"; })) << logText();
  EXPECT_TRUE(user.sawShown());
}

// A dialog widget that is shown without a dialog (a page shows it itself) takes the focus, and
// that starts the dialog views: its page loads, in the dialogs' shared process.
TEST_F(DialogProcessTest, ADialogWidgetShownWithoutADialogStartsTheDialogViews) {
  boot("ui://main.htm");
  ASSERT_TRUE(pumpUntil([] { return logHas("first paint of MainFrame after load"); })) << logText();
  ASSERT_EQ(engineView(widget("webConfirm")), nullptr);
  PageWidget_show(PageWidget_findByName("webConfirm"));
  ASSERT_TRUE(pumpUntil([] { return logHas("[WebClient] the dialog views start because a dialog view took the focus"); }))
      << logText();
  ASSERT_TRUE(dialogPagesLoaded()) << logText();
  EXPECT_EQ(pid(widget("webAlert")), pid(widget("webConfirm")));
  EXPECT_NE(pid(widget("webConfirm")), pid(mainFrame()));
}

TEST_F(DialogProcessTest, ADialogAskedForBeforeTheFirstPaintStillShows) {
  DialogUser user("webAlert");
  boot("ui://early.htm");  // its script asks for an alert while the page is parsed
  ASSERT_TRUE(pumpUntil([] { return titleOf(mainFrame()) == "early answered"; })) << logText();
  EXPECT_TRUE(user.sawShown());
  EXPECT_EQ(user.page(), "ui:///webalert.htm");
  EXPECT_STREQ(PageWidget_getAlertText(PageWidget_findByName("webAlert")), "before the first paint");
  ASSERT_TRUE(pumpUntil([] { return logHas("first paint of MainFrame after load"); })) << logText();
  const std::string text = logText();
  const size_t started = text.find("[WebClient] the dialog views start because a dialog was asked for");
  ASSERT_NE(started, std::string::npos) << text;
  EXPECT_LT(started, text.find("first paint of MainFrame after load"));
  EXPECT_EQ(text.find("[WebClient] the dialog views start", started + 1), std::string::npos) << "they start once";
  ASSERT_TRUE(dialogPagesLoaded());
  EXPECT_EQ(pid(widget("webConfirm")), pid(widget("webAlert")));
}

}  // namespace

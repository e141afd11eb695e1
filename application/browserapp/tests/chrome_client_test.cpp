// The chrome client: script dialogs run modally in the dialog widgets, window opening and
// closing, geometry; and alert/confirm/prompt of a real page reaching them through the engine.
#include "browserapp_test_env.h"
#include "web_chrome_client.h"
#include "xvfb_test_env.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

using namespace browserapp_test;

namespace {

// What the dialog page does while its modal run goes on.
std::function<int(void *window, int argument)> g_modal;

// Plays the dialog page's part without an engine: the replaced modal service calls g_modal, and
// whatever that closes or checks happens inside the client's dialog call, before it returns.
class ChromeClientTest : public BrowserappEnv {
 protected:
  void SetUp() override {
    BrowserappEnv::SetUp();
    // Replaces the slot after the base SetUp has passed on the address of services_; the tests
    // rely on this function being the one that runs.
    services_.windowDoModal = [](void *w, int argument) {
      note("modal " + nameOfWindow(w) + " " + std::to_string(argument));
      // With no g_modal set the run ends at once and unanswered, which confirm reports as 0.
      return g_modal ? g_modal(w, argument) : 0;
    };
    fm_ = FrameManager_new(1, 2);
    ops_ = BrowserappInterface_get();
    // The dialog ids are cached in this table. Clearing them keeps an id found by an earlier test
    // from being taken for a widget of this one.
    ops_->alertWidgetId = ops_->confirmWidgetId = ops_->promptWidgetId = 0;
  }
  void TearDown() override {
    // Some tests store lambdas that refer to their own locals, so the global must not keep one
    // beyond its test.
    g_modal = nullptr;
    BrowserappEnv::TearDown();
  }
  int widget(const char *name) {
    int id = 0;
    ops_->PageWidget_create(&id, name, (std::string("ui://") + name + ".htm").c_str());
    return id;
  }
  // The dialog page answers: OK with a text, or cancel.
  static void answer(const char *widgetName, const char *title) {
    // Stays in force for each later dialog until g_modal is replaced. The pointers are stored as
    // they are, so callers must pass strings that live on, such as literals.
    g_modal = [widgetName, title](void *, int) {
      EXPECT_EQ(WebChromeClient_closeWindow(widgetName, title), 1);
      return 0;
    };
  }
  // Keeps the calls that start with "modal " or "show " in their order and drops the rest, such as
  // creations. It does not empty the recorder.
  std::vector<std::string> modalCalls() {
    std::vector<std::string> out;
    for (const auto &c : recorder_.calls)
      if (c.rfind("modal ", 0) == 0 || c.rfind("show ", 0) == 0) out.push_back(c);
    return out;
  }
  FrameManager *fm_ = nullptr;
  BrowserappInterface *ops_ = nullptr;
};

TEST_F(ChromeClientTest, DialogsRunModallyInTheirWidgets) {
  const int alertId = widget("webAlert");
  const int confirmId = widget("webConfirm");
  const int promptId = widget("webPrompt");
  // Drops the calls made while creating the widgets, so the exact comparison below sees the alert
  // alone.
  takeCalls();

  WebChromeClient_alert("Hello");
  // The run argument tells the dialogs apart: 1 for alert, 2 for confirm, 3 for prompt. Nothing
  // closes the page here, so no second show follows the run.
  EXPECT_EQ(modalCalls(), (std::vector<std::string>{"show PageWidget::webAlert 8196", "modal PageWidget::webAlert 1"}));
  EXPECT_STREQ(ops_->PageWidget_getAlertText(alertId), "Hello");
  EXPECT_EQ(ops_->alertWidgetId, static_cast<uintptr_t>(alertId)) << "kept in the table's data word";
  EXPECT_EQ(FrameManager_getActiveFrame(), PageWidget_getWindow(alertId));

  answer("PageWidget::webConfirm", "ok:");
  EXPECT_EQ(WebChromeClient_confirm("Sure?"), 1);
  EXPECT_EQ(PageWidget_getFlags(confirmId) & PAGEWIDGET_SHOWN, 0u) << "closing the page ended the dialog";
  EXPECT_EQ(ops_->PageWidget_getName(confirmId), std::string("webConfirm")) << "and kept the widget";
  answer("PageWidget::webConfirm", "cancel");
  EXPECT_EQ(WebChromeClient_confirm("Sure?"), 0);
  g_modal = nullptr;
  // Plants a leftover answer. With g_modal null nobody answers the next dialog, so a result of 1
  // could come only from this old button.
  ops_->PageWidget_setSelectedButton(confirmId, 1);
  EXPECT_EQ(WebChromeClient_confirm("Again?"), 0) << "an earlier answer does not count";
  // A late answer (the dialog page closes itself while no dialog runs) hides the widget and
  // keeps it for the next dialog; another page widget that closes itself goes.
  EXPECT_EQ(WebChromeClient_closeWindow("PageWidget::webConfirm", "ok:"), 1);
  EXPECT_EQ(ops_->PageWidget_findByName("webConfirm"), confirmId);
  widget("menu");
  EXPECT_EQ(WebChromeClient_closeWindow("PageWidget::menu", nullptr), 1);
  EXPECT_EQ(ops_->PageWidget_findByName("menu"), 0);

  // The prompt's default fills text slot 0; the answer comes back from there.
  const std::u16string initial = u"viewer";
  // Refers to the locals initial and promptId, so it must be replaced before they go; the answer
  // call below does that.
  g_modal = [&](void *, int argument) {
    EXPECT_EQ(argument, 3);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(ops_->PageWidget_getMessage(promptId, 0))), initial);
    // The three bytes are the UTF-8 form of U+4E2D. The client drops "ok:" and converts the rest
    // to UTF-16, so the text ends in a single unit.
    WebChromeClient_closeWindow("PageWidget::webPrompt", "ok:Ann \xE4\xB8\xAD");
    return 0;
  };
  const uint16_t *result = nullptr;
  EXPECT_EQ(WebChromeClient_prompt("Name?", reinterpret_cast<const uint16_t *>(initial.c_str()), &result), 1);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(result)), u"Ann \u4E2D");
  answer("PageWidget::webPrompt", "cancel");
  EXPECT_EQ(WebChromeClient_prompt("Name?", nullptr, &result), 0);
  // The pointer still held the earlier answer, so this shows that a cancelled prompt overwrites it
  // with null.
  EXPECT_EQ(result, nullptr);
}

TEST_F(ChromeClientTest, WithoutDialogWidgetsOrWithAlertsOff) {
  WebChromeClient_alert("nobody");
  EXPECT_NE(log().find("[WebChromeClient]don't exist the pagewidget named webAlert"), std::string::npos);
  EXPECT_EQ(WebChromeClient_confirm("x"), 0);
  // Neither a default text nor a place for the result is required.
  EXPECT_EQ(WebChromeClient_prompt("x", nullptr, nullptr), 0);

  // Only the prompt widget: alert and confirm use it.
  const int promptId = widget("webPrompt");
  takeCalls();
  WebChromeClient_alert("via prompt");
  // The prompt's widget is borrowed, but the run argument is still the alert's 1.
  EXPECT_EQ(modalCalls().back(), "modal PageWidget::webPrompt 1");
  EXPECT_STREQ(ops_->PageWidget_getAlertText(promptId), "via prompt");

  // A cached id whose widget went and whose entry now holds another widget is not used.
  ops_->PageWidget_destroy(promptId, nullptr, 1);
  // The freed entry is handed out again, so the old id is valid but names the wrong widget.
  // Checking only that the id exists would show the alert in "other".
  EXPECT_EQ(widget("other"), promptId);
  takeCalls();
  WebChromeClient_alert("stale");
  EXPECT_TRUE(modalCalls().empty());

  loadConfig("use-alert = no\n");
  // The alert's widget exists this time, so the missing dialog can come only from the setting; the
  // texts go to the log instead.
  widget("webAlert");
  takeCalls();
  WebChromeClient_alert("quiet");
  EXPECT_EQ(WebChromeClient_confirm("quiet?"), 0);
  EXPECT_TRUE(modalCalls().empty());
  EXPECT_NE(log().find("[WebClient]alert: quiet\n"), std::string::npos);
  EXPECT_NE(log().find("[WebClient][window.confirm 'not implement']:: quiet?\n"), std::string::npos);
}

TEST_F(ChromeClientTest, WindowOpeningAndClosing) {
  EXPECT_EQ(WebChromeClient_openWindow("", "ui://a.htm"), 0) << "\"js-window-open\" absent";
  loadConfig("js-window-open = no\n");
  EXPECT_EQ(WebChromeClient_openWindow("", "ui://a.htm"), 0);
  loadConfig("js-window-open = yes\n");
  const int first = WebChromeClient_openWindow("", "ui://a.htm");
  // "_blank" gets a generated name just as an empty name does, and a null address is accepted.
  const int second = WebChromeClient_openWindow("_blank", nullptr);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Copied into a string because it is needed at the end, after the widget itself has been closed.
  const std::string firstName = ops_->PageWidget_getName(first);
  EXPECT_EQ(firstName.substr(0, 12), "window.open_");
  EXPECT_EQ(firstName.size(), 15u) << "the number right-aligned in three places";
  // Two spaces mean a one-digit number, as in "window.open_  1". This check holds only while the
  // number stays below 10.
  EXPECT_EQ(firstName.substr(12, 2), "  ");
  EXPECT_NE(firstName, ops_->PageWidget_getName(second));
  int bottom = 0, left = 0, right = 0, top = 0;
  // The out parameters come as bottom, left, right, top; the comparison puts them into left, top,
  // right, bottom.
  ops_->PageWidget_getRect(first, &bottom, &left, &right, &top);
  EXPECT_EQ(std::make_tuple(left, top, right, bottom), std::make_tuple(0, 0, 99, 99));

  const int named = WebChromeClient_openWindow("menu", "ui://m1.htm");
  ASSERT_GT(named, 0);
  const int again = WebChromeClient_openWindow("menu", "ui://m2.htm");
  ASSERT_GT(again, 0);
  // The two generated windows and one "menu": the second "menu" took the place of the first
  // instead of adding a fourth.
  EXPECT_EQ(ops_->PageWidget_getCount(), 3) << "the old widget of that name was closed";

  // Geometry of a widget view goes through the widget.
  EXPECT_EQ(WebChromeClient_setWindowRect(nullptr, "PageWidget::menu", 40, 50, 200, 100), 1);
  int x = 0, y = 0, w = 0, h = 0;
  // No view is passed, so the name alone selects the widget, and its prefix matches in lower case
  // too.
  WebChromeClient_windowRect(nullptr, "pagewidget::menu", &x, &y, &w, &h);
  EXPECT_EQ(std::make_tuple(x, y, w, h), std::make_tuple(40, 50, 200, 100));

  EXPECT_EQ(WebChromeClient_closeWindow("MainFrame", nullptr), 0) << "no page widget";
  EXPECT_EQ(WebChromeClient_closeWindow("PageWidget::menu", nullptr), 1);
  EXPECT_EQ(ops_->PageWidget_findByName("menu"), 0);
  // A view without a name is found by its address.
  EXPECT_EQ(WebChromeClient_closeWindowByUrl("ui://nowhere.htm", nullptr), 0);
  // This is the address the first window was opened with; the lookup by its saved name then shows
  // that the right widget went.
  EXPECT_EQ(WebChromeClient_closeWindowByUrl("ui://a.htm", nullptr), 1);
  EXPECT_EQ(ops_->PageWidget_findByName(firstName.c_str()), 0);
}

// ---- A real page -------------------------------------------------------------------------

class ChromeClientPageTest : public ChromeClientTest {
 protected:
  static bool display() {
    // The static runs the start once per process and keeps its result for later tests. GTK is not
    // initialized when the display did not start.
    static const bool ready = startProcessDisplay() && gtk_init_check(nullptr, nullptr);
    return ready;
  }
  // Runs the default main loop without blocking, so the deadline is looked at even when no event
  // arrives; an idle turn sleeps 500 microseconds. The condition is tested before the deadline,
  // and a timeout gives false.
  static bool spinUntil(const std::function<bool()> &done, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
    return true;
  }
};

TEST_F(ChromeClientPageTest, ScriptDialogsOfAPageOpenTheDialogWidgets) {
  if (!display()) GTEST_SKIP() << "no X server";
  const int alertId = widget("webAlert");
  widget("webConfirm");
  widget("webPrompt");
  takeCalls();
  WebKitWebContext *context = webkit_web_context_new();
  auto *web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget *window = gtk_offscreen_window_new();
  // The container takes over the new view's floating reference, so destroying the window later
  // releases the view too. The context is the test's own and is released separately.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
  gtk_widget_show_all(window);
  // Must come before the load, because the page's script asks for its first dialog while it is
  // being parsed.
  WebChromeClient_install();  // the view itself connects nothing

  // The alert, argument 1, needs no answer: the end of its run is enough for the script to go on.
  g_modal = [&](void *, int argument) {
    if (argument == 2) WebChromeClient_closeWindow("PageWidget::webConfirm", "ok:");
    if (argument == 3) WebChromeClient_closeWindow("PageWidget::webPrompt", "ok:typed");
    return 0;
  };
  // Each dialog call blocks the script, so the title is set only after all three have returned. It
  // joins the confirm's true and the prompt's text into "done true typed".
  webkit_web_view_load_html(web,
                            "<script>alert('hello');"
                            "var c = confirm('sure?'); var p = prompt('name?', 'x');"
                            "document.title = 'done ' + c + ' ' + p;</script>",
                            "http://127.0.0.1/");
  EXPECT_TRUE(spinUntil([&] {
    const char *title = webkit_web_view_get_title(web);
    // The title is null until the page sets it. Matching only "done" lets a wrong answer end the
    // wait and fail in the comparison below instead of running into the timeout.
    return title && !std::strncmp(title, "done", 4);
  })) << "the page went on after its dialogs";
  EXPECT_STREQ(webkit_web_view_get_title(web), "done true typed");
  EXPECT_STREQ(ops_->PageWidget_getAlertText(alertId), "hello");
  // The 8194 shows come from closing the page inside the run, so they follow the confirm's and the
  // prompt's modal lines; the alert was not closed and has none.
  EXPECT_EQ(modalCalls(), (std::vector<std::string>{
                              "show PageWidget::webAlert 8196", "modal PageWidget::webAlert 1",
                              "show PageWidget::webConfirm 8196", "modal PageWidget::webConfirm 2",
                              "show PageWidget::webConfirm 8194",  // the page's answer ends the dialog
                              "show PageWidget::webPrompt 8196", "modal PageWidget::webPrompt 3",
                              "show PageWidget::webPrompt 8194"}));
  gtk_widget_destroy(window);
  g_object_unref(context);
  // Gives events left over from the destroyed view a chance to run while the recorder and services
  // still exist.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

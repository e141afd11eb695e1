// Web notifications on the real engine: a trusted page's notification opens a page widget of
// the browser application (the table's slots are recorded here), an untrusted page is refused,
// and closing either side closes the other. The environment is the view tests' one.
#include "view_harness.h"

#include "notifications.h"

#include "sdk_ini.h"
#include "sdk_module.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace viewtest;

namespace {

// Loads a small page over HTTP into a real view, has it raise notifications, and checks what the
// webview code asks of the browser application. The fixture puts recording functions into the
// browserapp table; they keep the open widgets by name and log their calls as text lines in
// g_widgets. A test opens the page, asks for a notification through notify(), then pumps the event
// loop until the recorded state or the page's own counter shows the result. The slots and config
// must be in place before the view is made, and g_widgets starts fresh for each test.
const WebBrowserInterface &table() { return *WebBrowser_interface(); }

// The browser application's page widgets as the notification slots see them.
struct Widgets {
  // Holds open widgets only, since destroyWidget erases from it, while urls and calls keep their
  // entries until the next SetUp.
  std::map<std::string, int> byName;
  std::map<int, std::string> urls;
  std::vector<std::string> calls;
  int next = 1;
};
Widgets g_widgets;

// Ids count up from 1, so 0 stays free for findWidget to mean no such widget. A repeated name
// would replace its entry, so the size of byName counts distinct names.
int createWidget(int *id, const char *name, const char *url) {
  *id = g_widgets.next++;
  g_widgets.byName[name] = *id;
  g_widgets.urls[*id] = url;
  g_widgets.calls.push_back("create " + std::to_string(*id) + " " + name);
  return 1;
}
int destroyWidget(int id, const char *name, int flag) {
  // The name alone decides which entry goes; the id and flag are only logged.
  g_widgets.byName.erase(name);
  g_widgets.calls.push_back("close " + std::to_string(id) + " " + name + " " + std::to_string(flag));
  return 1;
}
int findWidget(const char *name) {
  auto it = g_widgets.byName.find(name);
  return it == g_widgets.byName.end() ? 0 : it->second;
}
int showWidget(int id) {
  g_widgets.calls.push_back("show " + std::to_string(id));
  return 1;
}
int moveWidget(int id, int x, int y) {
  g_widgets.calls.push_back("move " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
  return 1;
}
int sizeWidget(int id, int w, int h) {
  g_widgets.calls.push_back("size " + std::to_string(id) + " " + std::to_string(w) + " " + std::to_string(h));
  return 1;
}
int levelWidget(int id, int level) {
  g_widgets.calls.push_back("level " + std::to_string(id) + " " + std::to_string(level));
  return 1;
}
void noFocusWidget(int id, int value) {
  g_widgets.calls.push_back("nofocus " + std::to_string(id) + " " + std::to_string(value));
}
void bypassWidget(int id, int value) {
  g_widgets.calls.push_back("bypass " + std::to_string(id) + " " + std::to_string(value));
}

// Must list the same slots that SetUp fills, or a recording function would stay in the table after
// the test.
constexpr int kSlots[] = {17, 18, 20, 21, 23, 24, 25, 41, 42};

// Shows a notification when asked, and counts the "close" events of its notifications.
const char kPage[] =
    "<html><body><script>window.closes = 0; window.shown = [];"
    "function notify(title, body) { return Notification.requestPermission().then(function (p) {"
    "  if (p != 'granted') return p;"
    "  var n = new Notification(title, {body: body}); n.onclose = function () { closes++; };"
    "  shown.push(n); return p; }); }"
    "</script></body></html>";

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restarts the ids as well, which lets tests expect the first widget to be number 1.
    g_widgets = Widgets{};
    auto **browserapp = static_cast<void **>(sdk_getBrowserappOps());
    ASSERT_NE(browserapp, nullptr);
    browserapp[17] = reinterpret_cast<void *>(createWidget);
    browserapp[18] = reinterpret_cast<void *>(destroyWidget);
    browserapp[20] = reinterpret_cast<void *>(findWidget);
    browserapp[21] = reinterpret_cast<void *>(showWidget);
    browserapp[23] = reinterpret_cast<void *>(moveWidget);
    browserapp[24] = reinterpret_cast<void *>(sizeWidget);
    browserapp[25] = reinterpret_cast<void *>(levelWidget);
    browserapp[41] = reinterpret_cast<void *>(noFocusWidget);
    browserapp[42] = reinterpret_cast<void *>(bypassWidget);
    http_.set("/notify.htm", {200, "text/html", kPage});
    // The loopback address is trusted; the same server as "localhost" is not.
    addConfig("js-trusted-origins = " + http_.url("") + "\n");
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 1280, 720, 1);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    // Views go while the slots are still filled, so a slot called during their destruction finds a
    // function and not null.
    WebBrowser_destroyAllViews();
    auto **browserapp = static_cast<void **>(sdk_getBrowserappOps());
    for (int slot : kSlots) browserapp[slot] = nullptr;
    config_.restore();
  }
  void addConfig(const std::string &lines) { ASSERT_TRUE(config_.add(lines)); }
  bool open(const std::string &url) {
    // Drops the finished event of an earlier load, which would otherwise end the wait at once.
    events().clear();
    if (table().openUrl(view_, url.c_str()) != 0) return false;
    return pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); });
  }
  std::string evaluate(const std::string &script) {
    return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); });
  }
  // Asks the page for a notification; the permission it was given.
  std::string notify(const std::string &title, const std::string &body) {
    // The promise settles later, so the script returns 'asked' straight away and leaves the
    // permission in answer. Clearing answer first keeps the result of an earlier call from being
    // taken for this one.
    evaluate("window.answer = ''; notify(" + quoted(title) + ", " + quoted(body) +
             ").then(function (p) { answer = p; }); 'asked'");
    std::string got;
    // If the wait runs out, the result is the empty string, which matches no expected permission.
    pumpUntil([&] { return !(got = evaluate("answer")).empty(); });
    return got;
  }
  // Nothing is escaped, so texts must hold no apostrophe, backslash or line break.
  static std::string quoted(const std::string &text) { return "'" + text + "'"; }
  bool calledWith(const std::string &call) {
    return pumpUntil([&] {
      return std::find(g_widgets.calls.begin(), g_widgets.calls.end(), call) != g_widgets.calls.end();
    });
  }

  WebBrowserView *view_ = nullptr;
  HttpServer http_;
  TestConfig config_;
};

TEST_F(NotificationsTest, ATrustedPagesNotificationOpensAWidgetInTheLowerRightWithAnEncodedQuery) {
  ASSERT_TRUE(open(http_.url("/notify.htm")));
  ASSERT_EQ(notify("Hello world", "a&b=c?d"), "granted");
  ASSERT_TRUE(pumpUntil([] { return g_widgets.byName.size() == 1; }));
  const std::string name = g_widgets.byName.begin()->first;
  EXPECT_EQ(name.rfind("notification", 0), 0u) << name;
  EXPECT_EQ(g_widgets.urls[1], "ui:///notification.htm?title=Hello%20world&body=a%26b%3Dc%3Fd&icon=&name=" + name);
  // The place is the lower right corner of the 1280 by 720 view: 1280 - 360 = 920 and 720 - 100 =
  // 620. The whole list is compared in order, with no further wait after the widget appeared in
  // byName.
  const std::vector<std::string> want = {"create 1 " + name, "nofocus 1 1", "bypass 1 0", "level 1 10",
                                         "show 1",           "move 1 920 620", "size 1 360 100"};
  EXPECT_EQ(g_widgets.calls, want);

  // A second one gets a name of its own.
  ASSERT_EQ(notify("Second", ""), "granted");
  ASSERT_TRUE(pumpUntil([] { return g_widgets.byName.size() == 2; }));
  EXPECT_NE(g_widgets.byName.rbegin()->first, g_widgets.byName.begin()->first);
  EXPECT_EQ(webview::shownNotifications(), 2);

  // The page closes the first: its widget goes.
  evaluate("shown[0].close(); 'closed'");
  EXPECT_TRUE(calledWith("close 1 " + name + " 1"));
  EXPECT_TRUE(pumpUntil([] { return webview::shownNotifications() == 1; }));
}

TEST_F(NotificationsTest, TheWidgetClosingItselfGivesThePageClose) {
  ASSERT_TRUE(open(http_.url("/notify.htm")));
  ASSERT_EQ(notify("Bye", "now"), "granted");
  ASSERT_TRUE(pumpUntil([] { return g_widgets.byName.size() == 1; }));
  const std::string name = g_widgets.byName.begin()->first;
  // The widget's own view, as the browser application makes it, closes.
  WebBrowserView *widget = table().createView(nullptr, ("PageWidget::" + name).c_str(), 920, 620, 360, 100, 0);
  ASSERT_NE(widget, nullptr);
  table().destroyView(widget, 1);
  EXPECT_TRUE(pumpUntil([&] { return evaluate("closes") == "1"; }));
  EXPECT_EQ(webview::shownNotifications(), 0);
}

// Trusted origins listed by address need not ask: their pages find the permission granted.
TEST_F(NotificationsTest, AListedTrustedOriginIsAllowedFromTheStart) {
  ASSERT_TRUE(open(http_.url("/notify.htm")));
  EXPECT_EQ(evaluate("Notification.permission"), "granted");
}

TEST_F(NotificationsTest, AnUntrustedPageIsRefused) {
  std::string url = http_.url("/notify.htm");
  // Only the nine characters of the numeric host change; the port stays, so the same server
  // answers under another origin.
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  ASSERT_TRUE(open(url));
  EXPECT_EQ(evaluate("Notification.permission"), "default");
  EXPECT_EQ(notify("Spam", "x"), "denied");
  // A call that should not happen cannot be waited for, so the loop runs a while to let a stray
  // one show up.
  pumpFor(200);
  EXPECT_TRUE(g_widgets.calls.empty());
}

TEST_F(NotificationsTest, NoMoreThanEightWidgetsTheOldestMakesRoom) {
  ASSERT_TRUE(open(http_.url("/notify.htm")));
  for (int i = 0; i < 9; ++i) ASSERT_EQ(notify("n" + std::to_string(i), ""), "granted");
  // Nine creations take ids 1 to 9 and leave next at 10.
  ASSERT_TRUE(pumpUntil([] { return g_widgets.next == 10; }));
  EXPECT_EQ(webview::shownNotifications(), 8);
  EXPECT_EQ(g_widgets.byName.size(), 8u);
  // The first call reads "create 1 " and then the name; that prefix is nine characters long, so
  // substr(9) is the name.
  EXPECT_EQ(findWidget(g_widgets.calls.front().substr(9).c_str()), 0);  // the first one's widget went
  EXPECT_TRUE(pumpUntil([&] { return evaluate("closes") == "1"; }));
}

TEST(NotificationTexts, EncodingAndCutting) {
  const struct {
    const char *in, *out;
  } encoded[] = {
      {"plain-Text_1.2~", "plain-Text_1.2~"},
      {"a b&c=d?e#f/g", "a%20b%26c%3Dd%3Fe%23f%2Fg"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {"100%", "100%25"},
  };
  // Multi-byte characters are encoded byte by byte, and a percent sign is encoded too, so 100%
  // becomes 100%25.
  for (const auto &c : encoded) EXPECT_EQ(webview::percentEncode(c.in), c.out) << c.in;
  // Cut on a character boundary: a three-byte character is not split.
  const std::string text = "ab\xE4\xB8\xAD" "cd";
  // Limits count bytes. The three-byte character fills bytes 2 to 4, so a limit of 4 falls inside
  // it and the cut moves back to 2, while 5 ends just behind it. A limit beyond the 7 bytes
  // changes nothing.
  EXPECT_EQ(webview::cutText(text, 4), "ab");
  EXPECT_EQ(webview::cutText(text, 5), "ab\xE4\xB8\xAD");
  EXPECT_EQ(webview::cutText(text, 100), text);
  EXPECT_EQ(webview::cutText(std::string(2000, 'x'), 1024).size(), 1024u);
}

}  // namespace

// Keys and TV events in a real page: the key rules of a view driving the engine's page
// through the bridge.
#include "engine_fixture.h"
#include "sdk_module.h"
#include "web_input.h"

#include <array>
#include <type_traits>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

using enginetest::EngineTest;

JsBridgeServer *gServer = nullptr;  // the one connection a lookup finds

// The page records what it sees in `log` (type:keyCode:charCode per event).
const char kRecorder[] =
    "<script>var log = [];"
    "function rec(e) { log.push(e.type + ':' + e.keyCode + ':' + e.charCode); }"
    "</script>";

class EngineKeys : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WebKeyHost host{};
    host.user = this;
    host.server = [](void *u) { return static_cast<EngineKeys *>(u)->server(); };
    host.pageId = [](void *u) { return static_cast<EngineKeys *>(u)->pageId(); };
    host.windowHasFocus = [](void *) { return 1; };
    host.goHistory = [](void *u, int delta) {
      auto *self = static_cast<EngineKeys *>(u);
      ++self->historySteps_;
      if (delta < 0)
        webkit_web_view_go_back(self->view_);
      else
        webkit_web_view_go_forward(self->view_);
    };
    host.realKey = [](void *u, int code, int ch, uintptr_t flags) {
      return WebInput_key(GTK_WIDGET(static_cast<EngineKeys *>(u)->view_), code, ch, flags);
    };
    keys_ = WebKeyView_create(&host);
  }
  void TearDown() override {
    WebKeyView_destroy(keys_);
    WebKey_setPassNavigationKeys(0);
    EngineTest::TearDown();
  }
  // A full key: down, then up; the window-system answer of the key-down.
  int press(int key, uintptr_t flags = 0) {
    const int down = WebKey_result(WebKeyView_keyDown(keys_, key, flags));
    WebKeyView_keyUp(keys_, key, flags);
    return down;
  }
  std::string log() { return js("log.join(' ')"); }
  static void pumpFor(int ms) { spinUntil([] { return false; }, ms); }
  void clearLog() { js("log = []"); }

  WebKeyView *keys_ = nullptr;
  int historySteps_ = 0;
};

TEST_F(EngineKeys, DigitsEnterBackAndColourKeysReachKeydownWithTheBoxCodes) {
  loadConfig("");
  load(std::string(kRecorder) + "<body><script>document.addEventListener('keydown', rec);"
                                "document.addEventListener('keyup', rec);</script></body>");
  const struct {
    int key;
    const char *seen;
  } cases[] = {
      {48, "keydown:48:48 keyup:48:48"},     {57, "keydown:57:57 keyup:57:57"},
      {13, "keydown:13:13 keyup:13:13"},     {8, "keydown:8:8 keyup:8:8"},
      {0x901, "keydown:2305:2305 keyup:2305:2305"}, {0x902, "keydown:2306:2306 keyup:2306:2306"},
      {0x903, "keydown:2307:2307 keyup:2307:2307"}, {0x904, "keydown:2308:2308 keyup:2308:2308"},
  };
  for (const auto &c : cases) {
    clearLog();
    EXPECT_EQ(press(c.key), WEBKEY_PASSED) << c.key;
    EXPECT_EQ(log(), c.seen) << c.key;
  }
}

std::vector<std::array<int, 3>> gCaKeys;
int caKeyHook(int code, int key, int flags) {
  gCaKeys.push_back({code, key, flags});
  return 0;
}

TEST_F(EngineKeys, EveryKeyDownThePageGetsIsOfferedToTheCaModulesKeyHook) {
  loadConfig("");
  load(std::string(kRecorder) + "<body><script>document.addEventListener('keydown', function (e) {"
                                "rec(e); if (e.keyCode == 49) e.preventDefault(); });</script></body>");
  gCaKeys.clear();
  EXPECT_EQ(press(72), WEBKEY_PASSED) << "without \"ca\" the key goes its way";
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  void *table[38] = {};
  table[12] = reinterpret_cast<void *>(caKeyHook);
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule("ca", &record), 1);
  clearLog();
  press(72);
  press(49);  // consumed by the page, offered all the same
  press(0x902, 4);
  press(38);  // an arrow without pass-navigation-keys never reaches the key-down
  WebKeyView_keyPress(keys_, 72, 0);  // a key press the page leaves falls back to keyDown: not a key-down
  EXPECT_EQ(log().find("keydown:72:72 keydown:49:49 keydown:2306:2306"), 0u) << log();
  EXPECT_EQ(gCaKeys, (std::vector<std::array<int, 3>>{{0x1802, 72, 0}, {0x1802, 49, 0}, {0x1802, 0x902, 4}}));
  sdk_unregisterModule("ca");
}

TEST_F(EngineKeys, AKeyUpWithoutItsKeyDownStaysOutOfThePage) {
  loadConfig("");
  load(std::string(kRecorder) + "<body><script>document.addEventListener('keyup', rec);"
                                "document.addEventListener('keydown', function(e) { e.preventDefault(); });</script></body>");
  EXPECT_EQ(WebKey_result(WebKeyView_keyUp(keys_, 0x901, 0)), WEBKEY_PASSED);
  EXPECT_EQ(WebKey_result(WebKeyView_keyUp(keys_, 44, 0)), WEBKEY_PASSED);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(WebKey_result(WebKeyView_keyDown(keys_, 0x901, 0)), WEBKEY_CONSUMED);
  WebKeyView_keyUp(keys_, 0x901, 0);
  WebKeyView_keyUp(keys_, 0x901, 0);  // the second one has no key down of its own
  EXPECT_EQ(log(), "keyup:2305:2305");
}

TEST_F(EngineKeys, ArrowsReachKeydownOnlyWithPassNavigationKeys) {
  loadConfig("");
  load(std::string(kRecorder) + "<body><script>document.addEventListener('keydown', rec);</script></body>");
  for (int key : {37, 38, 39, 40, 9}) EXPECT_EQ(press(key), WEBKEY_PASSED) << key;
  EXPECT_EQ(log(), "");
  WebKey_setPassNavigationKeys(1);
  for (int key : {37, 38, 39, 40}) press(key);
  EXPECT_EQ(log(), "keydown:37:37 keydown:38:38 keydown:39:39 keydown:40:40");
}

TEST_F(EngineKeys, ATvPageGetsIrkeypressWithConvertedCodes) {
  loadConfig("");
  load(std::string(kRecorder) + "<body><script>document.addEventListener('irkeypress', rec);</script></body>");
  for (int key : {38, 40, 37, 39, 13, 0x901, 0x902, 0x903, 0x904, 53}) press(key);
  EXPECT_EQ(log(),
            "irkeypress:1:1 irkeypress:2:2 irkeypress:3:3 irkeypress:4:4 irkeypress:13:13 irkeypress:832:832 "
            "irkeypress:833:833 irkeypress:834:834 irkeypress:835:835 irkeypress:53:53");
}

TEST_F(EngineKeys, APageConsumingAKeyYieldsConsumedAndAPassingPagePassed) {
  loadConfig("");
  load("<body><script>var answer = 1;"
       "document.onkeydown = function(e) { return answer; };"
       "var prevent = false; document.addEventListener('keydown', function(e) { if (prevent) e.preventDefault(); });"
       "</script></body>");
  EXPECT_EQ(press(0x901), WEBKEY_PASSED);
  js("answer = 0");
  EXPECT_EQ(press(0x901), WEBKEY_CONSUMED);
  js("answer = false");
  EXPECT_EQ(press(0x902), WEBKEY_CONSUMED);
  js("answer = undefined; prevent = true");
  EXPECT_EQ(press(0x903), WEBKEY_CONSUMED);
  // The page reads its own function back, not the box's wrapper.
  EXPECT_EQ(js("typeof document.onkeydown === 'function' && document.onkeydown.toString().indexOf('answer') > 0"),
            "true");
}

TEST_F(EngineKeys, AnUnhandledBackGoesBackInHistory) {
  loadConfig("");
  pages_["first"] = "<body>first</body>";
  pages_["second"] = "<body>second<script>document.addEventListener('keydown', function(e) {"
                     "  if (window.keep) e.preventDefault(); });</script></body>";
  loadUri("keytest://first");
  loadUri("keytest://second");
  ASSERT_TRUE(webkit_web_view_can_go_back(view_));
  js("window.keep = true");
  press(8);
  EXPECT_EQ(historySteps_, 0);  // consumed by the page
  js("window.keep = false");
  loads_ = 0;
  press(8);
  EXPECT_EQ(historySteps_, 1);
  ASSERT_TRUE(spinUntil([&] { return loads_ > 0; }));
  EXPECT_EQ(js("document.body.textContent"), "first");
}

TEST_F(EngineKeys, TextTypedIntoAnInputArrivesOnce) {
  loadConfig("");
  load(std::string(kRecorder) +
       "<body><input id=f><script>var f = document.getElementById('f'); f.focus(); var inputs = 0;"
       "f.addEventListener('keydown', rec); f.addEventListener('keypress', rec);"
       "var active = []; f.addEventListener('input', function() {"
       "  inputs++; active.push(navigator.userActivation.isActive); });</script></body>");
  for (int key : {49, 50, 51}) EXPECT_EQ(press(key), WEBKEY_CONSUMED) << key;
  EXPECT_EQ(js("f.value"), "123");
  EXPECT_EQ(js("inputs"), "3");
  EXPECT_EQ(js("active.join(' ')"), "true true true") << "typed as real input, with user activation";
  EXPECT_EQ(log(), "keydown:49:49 keypress:49:49 keydown:50:50 keypress:50:50 keydown:51:51 keypress:51:51");
  // Back deletes in the field and does not leave the page.
  press(8);
  EXPECT_EQ(js("f.value"), "12");
  EXPECT_EQ(historySteps_, 0);
}

// What a hostile page changes in its own script world: focus, listeners, dispatch and events.
const char kTampering[] =
    "<script>Document.prototype.hasFocus = function() { return true; };"
    "Object.defineProperty(Document.prototype, 'activeElement', {get: function() { return document.body; }});"
    "EventTarget.prototype.dispatchEvent = function() { window.stolen = (window.stolen || 0) + 1; return false; };"
    "var realAdd = EventTarget.prototype.addEventListener;"
    "EventTarget.prototype.addEventListener = function(t, f, o) { return realAdd.call(this, t, f, o); };"
    "window.KeyboardEvent = function() { window.stolen = (window.stolen || 0) + 1; };"
    "window.Event = window.KeyboardEvent;</script>";

TEST_F(EngineKeys, KeysGoToTheFrameTheEngineFocusedWhateverThePagesOverride) {
  loadConfig("");
  // A cross-origin frame that claims the focus and records every key it gets.
  pages_["evil"] = std::string(kTampering) +
                   "<body><script>"
                   "['keydown', 'keypress', 'keyup', 'irkeypress'].forEach(function(t) {"
                   "  document.addEventListener(t, function(e) { parent.postMessage(t + ':' + e.keyCode, '*');"
                   "                                             e.preventDefault(); });"
                   "});</script></body>";
  load(std::string(kRecorder) +
       "<body><input id=f><iframe id=evil src='keytest://evil' onload='window.evilLoaded = true'></iframe><script>"
       "var f = document.getElementById('f'); f.focus(); var evilGot = [];"
       "window.addEventListener('message', function(m) { evilGot.push(m.data); });"
       "f.addEventListener('keydown', rec); f.addEventListener('keyup', rec);"
       "</script></body>");
  ASSERT_TRUE(spinUntil([&] { return js("window.evilLoaded === true && document.activeElement === f") == "true"; }));
  for (int key : {49, 50, 51}) press(key);
  EXPECT_EQ(js("f.value"), "123") << "the trusted page's own field gets the digits";
  EXPECT_EQ(log(), "keydown:49:49 keyup:49:49 keydown:50:50 keyup:50:50 keydown:51:51 keyup:51:51");
  pumpFor(200);
  EXPECT_EQ(js("evilGot.join(' ')"), "") << "the frame gets nothing";

  // The same tampering in the page itself changes nothing either: its field still gets each
  // key once with the box's codes.
  load(std::string(kTampering) + kRecorder +
       "<body><input id=f><script>var f = document.getElementById('f'); f.focus();"
       "f.addEventListener('keydown', rec); f.addEventListener('keypress', rec);</script></body>");
  for (int key : {52, 53}) EXPECT_EQ(press(key), WEBKEY_CONSUMED) << key;
  EXPECT_EQ(js("f.value"), "45");
  EXPECT_EQ(log(), "keydown:52:52 keypress:52:52 keydown:53:53 keypress:53:53");
  EXPECT_EQ(js("String(window.stolen)"), "undefined");
}

// While the page's web process waits in a script dialog, its keys and system events wait in
// the view's queue (nothing is sent, nothing waits) and reach the page in order afterwards.
TEST_F(EngineKeys, KeysAndSystemEventsWaitWhileThePageIsInADialog) {
  loadConfig("");
  load(std::string(kRecorder) + "<body><script>document.addEventListener('keydown', rec);"
                                "document.addEventListener('keyup', rec);"
                                "window.addEventListener('systemevent', rec);</script></body>");
  ASSERT_EQ(WebKey_setPageBlocked(pageId(), 1, [](int i) { return i == 0 ? gServer : nullptr; }), 0)
      << "not before the connection is known";
  gServer = server();
  ASSERT_EQ(WebKey_setPageBlocked(pageId(), 1, [](int i) { return i == 0 ? gServer : nullptr; }), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(press(0x901), WEBKEY_CONSUMED);
  EXPECT_EQ(WebKey_result(WebKeyView_systemEvent(keys_, 5974, 1)), WEBKEY_CONSUMED);
  press(0x902);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "something waited";
  pumpFor(100);
  WebKey_setPageBlocked(pageId(), 0, [](int i) { return i == 0 ? gServer : nullptr; });
  ASSERT_TRUE(spinUntil([&] { return log().find("keyup:2306") != std::string::npos; }));
  EXPECT_EQ(log(), "keydown:2305:2305 keyup:2305:2305 systemevent:5974:5974 keydown:2306:2306 keyup:2306:2306");
  gServer = nullptr;
}

// OK on a link or a button the page leaves alone is the engine's own key: the click comes with
// user activation (a window may open only then), and the page's key handlers see the key once.
TEST_F(EngineKeys, OkOnALinkOrButtonIsRealInputWithUserActivation) {
  loadConfig("");
  WebKitSettings *settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  int opened = 0;
  const gulong create = g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView *, WebKitNavigationAction *,
                                                                         gpointer user) -> GtkWidget * {
                                           ++*static_cast<int *>(user);
                                           return nullptr;
                                         }),
                                         &opened);
  load(std::string(kRecorder) +
       "<body><a id=link href='#there'>link</a> <button id=btn>button</button><script>"
       "['keydown', 'keypress', 'keyup'].forEach(function(t) { document.addEventListener(t, rec); });"
       "var clicks = [];"
       "document.getElementById('link').addEventListener('click', function(e) {"
       "  e.preventDefault(); clicks.push('link:' + navigator.userActivation.isActive); window.open('about:blank');"
       "});"
       "document.getElementById('btn').addEventListener('click', function(e) {"
       "  clicks.push('button:' + navigator.userActivation.isActive + ':' + e.isTrusted);"
       "});"
       "window.open('about:blank');"  // no gesture: refused
       "</script></body>");
  EXPECT_EQ(opened, 0);
  js("document.getElementById('link').focus()");
  EXPECT_EQ(press(13), WEBKEY_CONSUMED);
  ASSERT_TRUE(spinUntil([&] { return js("clicks.length") == "1"; }));
  js("document.getElementById('btn').focus()");
  press(13);
  ASSERT_TRUE(spinUntil([&] { return js("clicks.length") == "2"; }));
  EXPECT_EQ(js("clicks.join(' ')"), "link:true button:true:true");
  EXPECT_EQ(opened, 1) << "the window opened with the gesture only";
  EXPECT_EQ(log(), "keydown:13:13 keyup:13:13 keydown:13:13 keyup:13:13") << "each key once, with the box's codes";
  g_signal_handler_disconnect(view_, create);
}

TEST_F(EngineKeys, SystemEventReachesThePageAndItsAnswerMapsToTheResult) {
  loadConfig("");
  load("<body onsystemevent='return window.sys(event)'><script>var got = [], answer = 1;"
       "function sys(e) { got.push(e.type + ':' + e.keyCode + ':' + e.which + ':' + e.param); return answer; }"
       "</script></body>");
  EXPECT_EQ(WebKey_result(WebKeyView_systemEvent(keys_, 5974, 3)), WEBKEY_PASSED);
  js("answer = 0");
  EXPECT_EQ(WebKey_result(WebKeyView_systemEvent(keys_, 768, 0)), WEBKEY_CONSUMED);
  js("answer = 5");
  EXPECT_EQ(WebKeyView_systemEvent(keys_, 10001, 9), 5);
  EXPECT_EQ(js("got.join(' ')"), "systemevent:5974:5974:3 systemevent:768:768:0 systemevent:10001:10001:9");
  // The numeric event type, when asked for.
  loadConfig("jsevent-type-spec = yes\n");
  js("got = []");
  WebKeyView_systemEvent(keys_, 1, 2);
  EXPECT_EQ(js("got.join(' ')"), "1001:1:1:2");
}

TEST_F(EngineKeys, ReturnValueRulesForKeypressAndKeypressAsIrkeypress) {
  loadConfig("");
  load("<body><input id=f><script>var f = document.getElementById('f'); f.focus(); var kp = [];"
       "document.onkeypress = function(e) { kp.push(e.type + ':' + e.keyCode); return 0; };"
       "document.onkeydown = function(e) { return e.keyCode == 55 ? 0 : 1; };"
       "</script></body>");
  // A keypress handler's 0 cancels the typing only on a page that listens for the TV events;
  // a keydown handler's 0 always does.
  press(53);
  EXPECT_EQ(js("f.value"), "5");
  press(55);
  EXPECT_EQ(js("f.value"), "5");
  js("window.addEventListener('systemevent', function() {})");
  EXPECT_EQ(press(54), WEBKEY_CONSUMED);
  EXPECT_EQ(js("f.value"), "5");
  EXPECT_EQ(js("kp.join(' ')"), "keypress:53 keypress:54");

  loadConfig("keypress-event-as-irkeypress = yes\n");
  load("<body><script>var kp = []; var f = function(e) { kp.push(e.type + ':' + e.keyCode); };"
       "document.addEventListener('keypress', f);</script></body>");
  press(0x901);  // the page counts as a TV page: "irkeypress" with the converted code
  EXPECT_EQ(js("kp.join(' ')"), "irkeypress:832");
}

TEST_F(EngineKeys, KeysBeforeOnloadArePassedOnUnlessThePageAsksForThem) {
  // A resource that never answers keeps the page from finishing its load.
  const int hold = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(hold, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(hold, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(hold, reinterpret_cast<sockaddr *>(&addr), &len);
  const std::string page = std::string(kRecorder) +
                           "<body><script>document.addEventListener('keydown', rec);"
                           "window.addEventListener('load', function() { log.push('loaded'); });</script>"
                           "<img src='http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow.png'></body>";
  loadConfig("");
  webkit_web_view_load_html(view_, page.c_str(), "http://127.0.0.1/");
  ASSERT_TRUE(spinUntil([&] {
    JsBridgePageState st{};
    return server() && jsbridge_server_page_state(server(), pageId(), 1000, &st) == 0 &&
           (st.flags & JSBRIDGE_PAGE_LISTENS_LOAD);
  }));
  EXPECT_EQ(press(0x901), WEBKEY_PASSED);
  EXPECT_EQ(log(), "");
  loadConfig("keyevent-before-onload = yes\n");
  press(0x901);
  EXPECT_EQ(log(), "keydown:2305:2305");
  close(hold);
}

}  // namespace

namespace {

JsBridgeServer *gOnlyServer = nullptr;

TEST_F(EngineKeys, TheConnectionOfAPageIsFoundAmongTheLiveOnes) {
  loadConfig("");
  load("<body></body>");
  gOnlyServer = server();
  auto serverAt = [](int i) { return i == 0 ? gOnlyServer : nullptr; };
  EXPECT_EQ(WebKey_findServer(pageId(), serverAt), server());
  EXPECT_EQ(WebKey_findServer(pageId(), serverAt), server());  // remembered
  EXPECT_EQ(WebKey_findServer(pageId() + 1000, serverAt), nullptr);
  auto none = [](int) -> JsBridgeServer * { return nullptr; };
  EXPECT_EQ(WebKey_findServer(pageId(), none), nullptr);  // the connection went away
  EXPECT_EQ(WebKey_findServer(0, serverAt), nullptr);
}

}  // namespace

// OK on a link is a real key: the engine gets its own copy and the view waits for it. The page
// (here the hook that hands the copy over) may close the view meanwhile: the key then stops
// without touching the view or its host, both freed (ASan shows a use after free otherwise).
TEST_F(EngineKeys, AViewClosedWhileItsRealKeyIsDeliveredIsNotTouchedAfterwards) {
  loadConfig("");
  load(std::string(kRecorder) +
       "<body><a id=link href='#there'>link</a><script>"
       "document.addEventListener('keydown', rec);"
       "</script></body>");
  js("document.getElementById('link').focus()");
  using Self = std::remove_pointer_t<decltype(this)>;
  struct Owner {
    Self *test;
    WebKeyView *keys = nullptr;
    int realKeys = 0;
  };
  auto *owner = new Owner{this};
  WebKeyHost host{};
  host.user = owner;
  host.server = [](void *u) { return static_cast<Owner *>(u)->test->server(); };
  host.pageId = [](void *u) { return static_cast<Owner *>(u)->test->pageId(); };
  host.isEventFrame = [](void *u) { return static_cast<Owner *>(u)->realKeys < 0 ? 1 : 0; };
  host.isClosing = [](void *) { return 0; };
  host.windowHasFocus = [](void *) { return 1; };
  host.realKey = [](void *u, int code, int ch, uintptr_t flags) {
    auto *o = static_cast<Owner *>(u);
    ++o->realKeys;
    const int sent = WebInput_key(GTK_WIDGET(o->test->view_), code, ch, flags);
    // The view closes before the wait for the engine's copy ends.
    WebKeyView_destroy(o->keys);
    WebKeyView_destroy(o->keys);  // a second close of the same view does nothing
    delete o;
    return sent;
  };
  owner->keys = WebKeyView_create(&host);
  WebKeyView *keys = owner->keys;
  EXPECT_EQ(WebKey_result(WebKeyView_keyDown(keys, 13, 0)), WEBKEY_CONSUMED);
  // The page saw the key once.
  ASSERT_TRUE(spinUntil([&] { return log() == "keydown:13:13"; }));
}

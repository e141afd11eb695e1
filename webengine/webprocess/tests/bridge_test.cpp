// The bridge through its real core: a page context and the box side on two threads joined by
// a socket pair.
#include "bridge_harness.h"
#include "mc_event.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

// JavaScriptCore's JSGarbageCollect only hints; the library also exports a collection that
// runs at once, which the release tests use.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
// A collection of the young objects that leaves the sweep to later allocations.
extern "C" void JSSynchronousEdenCollectForDebugging(JSContextRef ctx);

namespace {

constexpr uint64_t kFrame = 1;

TEST(Bridge, ValuesOfEveryKindCrossBothWays) {
  BridgeHarness h;
  ASSERT_EQ(h.openFrame(kFrame, "ui://main/index.html"), 2);  // Tavrix and boxVersion
  const struct {
    const char *script;
    const char *expected;
  } cases[] = {
      {"typeof Tavrix.echo(undefined)", "undefined"},
      {"Tavrix.echo(null) === null", "true"},
      {"Tavrix.echo(true) === true && Tavrix.echo(false) === false", "true"},
      {"Tavrix.echo(-1.5e300)", "-1.5e+300"},
      {"Object.is(Tavrix.echo(-0), -0) && isNaN(Tavrix.echo(NaN))", "true"},
      {"Tavrix.echo('h\\u00e9llo \\ud834\\udd1e \\u4e2d') === 'h\\u00e9llo \\ud834\\udd1e \\u4e2d'", "true"},
      {"Tavrix.echo('')", ""},
      // Texts of ASCII alone and texts past it are read into strings of either width alike.
      {"var s = 'a\\u0000b'; Tavrix.echo(s) === s && Tavrix.echo(s).length", "3"},
      {"var s = '\\u007f\\u0080\\u00ff'; Tavrix.echo(s) === s", "true"},
      {"var s = 'plain text '.repeat(100000) + '\\u00e9'; Tavrix.echo(s) === s", "true"},
      {"var s = 'plain text '.repeat(100000); Tavrix.echo(s) === s", "true"},
      {"Tavrix.add(1, 2, 3)", "6"},
      {"Tavrix.add('a', 'b', 'c')", "abc"},
      {"Tavrix.answer + boxVersion", "49"},
      {"typeof Tavrix.add + ',' + typeof Tavrix.stored", "function,object"},
      {"var l = Tavrix.list(); l.length + ':' + l[1] + ':' + l[2].three", "3:two:3"},
      {"'answer' in Tavrix && !('nothing' in Tavrix)", "true"},
      {"typeof Tavrix.nothing", "undefined"},
      {"Tavrix.fresh = 5; Tavrix.fresh * 2", "10"},
      {"delete Tavrix.fresh; 'fresh' in Tavrix", "false"},
      {"Object.keys(Tavrix.stored).join()", "kind"},
      {"new Tavrix.Thing(21).n", "42"},
      // A box object that only constructs stays an object for the page, and "new" reaches it.
      {"typeof Tavrix.maker + ',' + new Tavrix.maker().size", "object,16"},
      {"try { Tavrix.maker(); 'called' } catch (e) { e.name }", "TypeError"},
      {"Tavrix.echo(Tavrix.echo) === Tavrix.echo", "true"},
  };
  for (const auto &c : cases) EXPECT_EQ(h.eval(kFrame, c.script), c.expected) << c.script;
}

// The frame's hooks and page scripts are made ready while the box decides on its open: the
// frame ends with the same objects whether the answer comes at once or after that work.
TEST(Bridge, AFrameOpensTheSameWhenTheBoxAnswersLate) {
  for (const int busyMs : {0, 40}) {
    SCOPED_TRACE(busyMs);
    BridgeHarness h;
    h.showPage("ui://main/index.html");
    // Taken before the box gets busy: the open answers after the busy spell whenever it began.
    const auto start = std::chrono::steady_clock::now();
    if (busyMs) {
      // The open is sent once the box is busy: a box thread that wakes late would otherwise find
      // the open's request beside the task and could answer it first.
      std::promise<void> busy;
      h.postToBox([busyMs, &busy] {
        busy.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
      });
      busy.get_future().wait();
    }
    // Shown by the box's view before it got busy.
    ASSERT_EQ(h.openFrame(kFrame, "ui://main/index.html", true, false), 2);  // Tavrix and boxVersion
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(busyMs));
    EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3) + ':' + (Tavrix.answer + boxVersion)"), "6:49");
  }
}

// Frames of one context group (as in a web process) share the page scripts' checked sources,
// readied ahead of the first frame or by its clearing, yet each frame's scripts run on its own
// globals: the hooks wrap each frame's own listener method, and a page's listener reaches its
// own frame's method only.
TEST(Bridge, FramesOfOneContextGroupRunThePageScriptsOnTheirOwnGlobals) {
  const char *standIn =
      "var log = []; function EventTarget() {} var original = function(type) { log.push(type); };"
      "EventTarget.prototype.addEventListener = original; EventTarget.prototype.removeEventListener = original;"
      "var target = new EventTarget(); 'ready'";
  for (const bool readied : {false, true}) {
    SCOPED_TRACE(readied);
    BridgeHarness h;
    h.showPage("ui://main/index.html");
    JSContextGroupRef group = JSContextGroupCreate();
    if (readied) {
      JSGlobalContextRef any = JSGlobalContextCreateInGroup(group, nullptr);
      int steps = 0;
      while (jsbridge_page_prepare_scripts(any) == 1 && steps < 100) ++steps;
      EXPECT_GT(steps, 10);  // the hooks, the runtime and each module
      EXPECT_LT(steps, 100);
      EXPECT_EQ(jsbridge_page_prepare_scripts(any), 0);
      JSGlobalContextRelease(any);
    }
    JSGlobalContextRef frames[2];
    for (int i = 0; i < 2; ++i) {
      frames[i] = JSGlobalContextCreateInGroup(group, nullptr);
      EXPECT_EQ(evalIn(frames[i], standIn), "ready");
      // The main frame gets the box's objects; the sub-frame, of no origin, none.
      EXPECT_EQ(jsbridge_page_frame_cleared(h.page, BridgeHarness::kPage, kFrame + i, i == 0, "ui://main/index.html",
                                            frames[i]),
                i == 0 ? 2 : 0);
    }
    EXPECT_EQ(evalIn(frames[0], "target.addEventListener('keypress', function() {}); "
                                "[EventTarget.prototype.addEventListener !== original, log.join()].join(' ')"),
              "true keypress");
    EXPECT_EQ(evalIn(frames[1], "target.addEventListener('keyup', function() {}); "
                                "[EventTarget.prototype.addEventListener !== original, log.join()].join(' ')"),
              "true keyup");
    EXPECT_EQ(evalIn(frames[0], "log.join() + ':' + Tavrix.add(1, 2, 3)"), "keypress:6");
    for (JSGlobalContextRef ctx : frames) JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);
  }
  EXPECT_EQ(jsbridge_page_prepare_scripts(nullptr), 0);
}

// A call's arguments reach the box as sent, however many: a few are held one way while the call
// is prepared, more another.
TEST(Bridge, EveryArgumentOfACallArrivesWhateverTheirNumber) {
  BridgeHarness h;
  ASSERT_EQ(h.openFrame(kFrame, "ui://main/index.html"), 2);
  for (int count : {0, 1, 8, 9, 40}) {
    std::string call = "Tavrix.joined(";
    std::string expected;
    for (int i = 0; i < count; ++i) {
      // Numbers, texts long enough to weigh on the box's heap, page data and a box object.
      const int kind = i % 4;
      const std::string text = std::string(kind == 1 ? 20000 : 1, static_cast<char>('a' + i % 26));
      call += (i ? "," : "");
      call += kind == 0 ? std::to_string(i) : kind == 1 ? "'" + text + "'" : kind == 2 ? "{kind: 'p" + std::to_string(i) + "'}" : "Tavrix.stored";
      expected += (i ? "," : "");
      expected += kind == 0 ? std::to_string(i) : kind == 1 ? text : kind == 2 ? "p" + std::to_string(i) : "stored";
    }
    EXPECT_EQ(h.eval(kFrame, call + ")"), expected) << count << " arguments";
  }
}

TEST(Bridge, BoxObjectPassedBackIsTheSameObjectAndPageDataGoesByValue) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "app://tv/"), 0);
  EXPECT_EQ(h.eval(kFrame, "Tavrix.same(Tavrix.stored)"), "true");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.same({kind: 'stored'})"), "false");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.stored === Tavrix.stored"), "true");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.describe({a: 1, b: [1, 'x', {c: null}], d: true})"),
            R"({"a":1,"b":[1,"x",{"c":null}],"d":true})");
  // A page object is a copy: the box's changes do not reach the page's object.
  EXPECT_EQ(h.eval(kFrame, "var o = {n: 1}; Tavrix.echo(o) !== o && Tavrix.echo(o).n === 1"), "true");
  // Bounds on what goes by value.
  EXPECT_EQ(h.eval(kFrame, "var d = {}; for (var i = 0; i < 12; i++) d = {d: d}; Tavrix.describe(d)"),
            "threw: argument nested too deeply");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.describe(new Array(5000))"), "threw: argument array too long");
}

TEST(Bridge, PageCallbackRunsDuringANestedCallAndExceptionsCrossBack) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "dvb://service/"), 0);
  // page -> box -> page callback -> box again, answered in order.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.callBack(function(v) { return Tavrix.add(v, 1, 1) * 10; }, 5)"), "71");
  EXPECT_EQ(h.eval(kFrame, "try { Tavrix.fail(); 'no' } catch (e) { e.message }"), "boom");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.callBack(function() { throw new Error('page bad'); })"), "threw: page bad");
  EXPECT_EQ(h.eval(kFrame, "try { Tavrix.stored(); 'no' } catch (e) { e instanceof TypeError }"), "true");
  // The connection is still in step after all of that.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 1, 1)"), "3");
}

TEST(Bridge, ReferencesAreReleasedWhenCollectedAndAllAtOnceWhenTheFrameGoes) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const int base = h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); });
  h.eval(kFrame, "(function() { for (var i = 0; i < 200; i++) Tavrix.make().kind; })()");
  EXPECT_GE(h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); }), base + 200);
  int left = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    JSGarbageCollect(h.ctx(kFrame));
    JSSynchronousGarbageCollectForDebugging(h.ctx(kFrame));
    jsbridge_page_flush(h.page);
    left = h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); });
    if (left < base + 100) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(left, base + 100) << "collected proxies were not released";
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(2, 2, 2)"), "6");  // the ones in use still work

  // A page callback kept by the box is a reference of the box side too.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.keep(function() { return 1; })"), "true");
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_imported_count(h.server, kFrame); }), 1);

  jsbridge_page_frame_gone(h.page, kFrame);
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); }), -1);
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "threw: the object is no longer available");
}

TEST(Bridge, BoxDispatchesEventsAndRunsScriptsInTheFrame) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  h.eval(kFrame,
         "var seen = []; this.onirkeypress = function(e) { seen.push(e.type + ':' + e.keyCode);"
         " if (e.keyCode === 13) return false; if (e.keyCode === 14) { e.preventDefault(); return; }"
         " return Tavrix.add(e.keyCode, 0, 0); };");
  const struct {
    int key;
    int consumed;
    const char *result;
  } cases[] = {{13, 1, "false"}, {14, 1, "undefined"}, {10, 0, "10"}};
  for (const auto &c : cases) {
    auto [rc, consumed, result] = h.onBox([&] {
      JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kFrame);
      JSObjectRef fields = JSObjectMake(box, nullptr, nullptr);
      JSStringRef name = JSStringCreateWithUTF8CString("keyCode");
      JSObjectSetProperty(box, fields, name, JSValueMakeNumber(box, c.key), kJSPropertyAttributeNone, nullptr);
      JSStringRelease(name);
      int consumedOut = -1;
      JSValueRef value = nullptr;
      const int r = jsbridge_server_dispatch_event(h.server, kFrame, "irkeypress", fields, 5000, &consumedOut, &value);
      char *text = value ? jscore_value_to_utf8_cstring(box, value) : nullptr;
      std::string s = value && JSValueIsUndefined(box, value) ? "undefined" : text ? text : "";
      MC_FREE(text);
      return std::make_tuple(r, consumedOut, s);
    });
    EXPECT_EQ(rc, 0) << c.key;
    EXPECT_EQ(consumed, c.consumed) << c.key;
    EXPECT_EQ(result, c.result) << c.key;
  }
  EXPECT_EQ(h.eval(kFrame, "seen.join()"), "irkeypress:13,irkeypress:14,irkeypress:10");

  // An asynchronous event arrives when the page serves its connection.
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_post_event(h.server, kFrame, "irkeypress", nullptr); }), 0);
  for (int i = 0; i < 100 && h.eval(kFrame, "seen.length") != "4"; ++i) jsbridge_page_serve(h.page, 20);
  EXPECT_EQ(h.eval(kFrame, "seen[3]"), "irkeypress:undefined");

  auto [rc, text] = h.onBox([&] {
    JSValueRef v = nullptr;
    const int r = jsbridge_server_run_script(h.server, kFrame, "document = 1; seen.length * 10 + 2", 5000, &v);
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kFrame);
    char *t = v ? jscore_value_to_utf8_cstring(box, v) : nullptr;
    std::string s = t ? t : "";
    MC_FREE(t);
    return std::make_pair(r, s);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text, "42");
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_run_script(h.server, kFrame, "throw 1", 5000, nullptr); }), -1);
}

TEST(Bridge, ABoxRequestToAPageThatDoesNotAnswerTimesOut) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  h.eval(kFrame, "this.onkeydown = function() { return false; };");
  h.pageServes = false;  // the page is blocked, as in alert()
  auto [rc, consumed] = h.onBox([&] {
    int c = -1;
    const int r = jsbridge_server_dispatch_event(h.server, kFrame, "keydown", nullptr, 200, &c, nullptr);
    return std::make_pair(r, c);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(consumed, 0);
  h.pageServes = true;
  jsbridge_page_serve(h.page, 100);  // the late request is answered; the box drops the answer
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 4)"), "7");
  auto [rc2, consumed2] = h.onBox([&] {
    int c = -1;
    const int r = jsbridge_server_dispatch_event(h.server, kFrame, "keydown", nullptr, 5000, &c, nullptr);
    return std::make_pair(r, c);
  });
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(consumed2, 1);
}

// The box's knowledge of a page that cannot answer: a request to a page known to be blocked in a
// script dialog or hung fails at once; one that is waiting when the page blocks gives up.
TEST(Bridge, RequestsToABlockedOrHungPageFailAtOnce) {
  using Clock = std::chrono::steady_clock;
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  h.eval(kFrame, "this.onkeydown = function() { return false; };");
  auto dispatch = [&](int timeoutMs) {
    return h.onBox([&] {
      const auto start = Clock::now();
      int consumed = -1;
      const int rc = jsbridge_server_dispatch_event(h.server, kFrame, "keydown", nullptr, timeoutMs, &consumed, nullptr);
      return std::make_tuple(rc, Clock::now() - start, jsbridge_server_state(h.server));
    });
  };
  EXPECT_EQ(std::get<2>(dispatch(5000)), JSBRIDGE_PEER_READY);

  // Hung: a short probe proves nothing; one full time-out, then nothing waits until the page
  // speaks again.
  h.pageServes = false;
  EXPECT_EQ(std::get<0>(dispatch(200)), -1);
  EXPECT_EQ(std::get<2>(dispatch(200)), JSBRIDGE_PEER_READY);
  EXPECT_EQ(std::get<0>(dispatch(JSBRIDGE_DEFAULT_TIMEOUT_MS)), -1);
  auto [rc, took, state] = dispatch(5000);
  EXPECT_EQ(rc, -1);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(state, JSBRIDGE_PEER_HUNG);
  h.pageServes = true;
  jsbridge_page_serve(h.page, 100);  // the late answer arrives: the page is back
  EXPECT_TRUE([&] {
    for (int i = 0; i < 200; ++i) {
      if (std::get<0>(dispatch(5000)) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }());

  // Blocked in a dialog: no request, then back after the dialog.
  h.onBox([&] { jsbridge_server_set_blocked(h.server, 1); });
  std::tie(rc, took, state) = dispatch(5000);
  EXPECT_EQ(rc, -1);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(state, JSBRIDGE_PEER_BLOCKED);
  h.onBox([&] { jsbridge_server_set_blocked(h.server, 0); });
  EXPECT_EQ(std::get<0>(dispatch(5000)), 0);

  // A request waiting when the page goes into a dialog gives up at once.
  h.pageServes = false;
  h.onBox([&] {
    jsbridge_server_set_idle(h.server, [](void *user) {
      static int rounds = 0;
      if (++rounds == 3) jsbridge_server_set_blocked(static_cast<JsBridgeServer *>(user), 1);
    }, h.server);
  });
  std::tie(rc, took, state) = dispatch(30000);
  EXPECT_EQ(rc, -1);
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_EQ(state, JSBRIDGE_PEER_BLOCKED);
  h.onBox([&] { jsbridge_server_set_idle(h.server, nullptr, nullptr); });
  h.pageServes = true;
}

TEST(Bridge, UntrustedFramesGetNothingAndTheirRequestsAreRefused) {
  BridgeHarness h;
  // A trusted frame whose address the UI side then reports as remote loses its objects at
  // the next request.
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "6");
  h.showPage("https://remote.example/");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "threw: not allowed for this page");
  EXPECT_EQ(h.onBox([&] {
              return jsbridge_server_dispatch_event(h.server, kFrame, "keydown", nullptr, 1000, nullptr, nullptr);
            }),
            -1);
  // The box's view wins over what the web process says when the frame opens again.
  EXPECT_EQ(h.openFrame(kFrame, "ui://main/", true, false), 0);

  EXPECT_EQ(h.openFrame(2, "http://remote.example/"), 0);
  EXPECT_EQ(h.eval(2, "typeof Tavrix"), "undefined");
  EXPECT_EQ(h.openFrame(3, "file:///tmp/page.html"), 0);
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_frame_context(h.server, 2) == nullptr; }), true);
}

// A web process that lies about its main frame's URL, and subframes judged by their real
// security origin inside a page the box's view shows.
TEST(Bridge, TrustComesFromTheBoxsViewAndTheFramesRealOrigin) {
  BridgeHarness h;
  h.showPage("ui://main/");
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const struct {
    const char *url;
    const char *origin;
    bool trusted;
  } subframes[] = {
      {"ui://main/frame.htm", "ui://main", true},
      {"ui://main/frame.htm", "null", false},          // sandboxed
      {"ui://main/frame.htm", nullptr, false},         // no document origin at all
      {"about:srcdoc", "ui://main", false},            // inherits its parent's origin
      {"about:blank", "ui://main", false},
      {"data:text/html,x", "null", false},
      {"http://remote.example/", "http://remote.example", false},
      {"ui://main/frame.htm", "http://remote.example", false},
  };
  uint64_t frame = 10;
  for (const auto &c : subframes) {
    ++frame;
    EXPECT_EQ(h.openFrame(frame, c.url, false, false, c.origin) > 0, c.trusted) << c.url << " " << (c.origin ? c.origin : "-");
  }
  // A trusted page framed inside an untrusted page gets nothing, and the frames that were
  // trusted lose their objects once the view shows an untrusted page.
  h.showPage("http://remote.example/");
  EXPECT_EQ(h.openFrame(40, "ui://main/frame.htm", false, false, "ui://main"), 0);
  EXPECT_EQ(h.eval(11, "Tavrix.add(1, 2, 3)"), "threw: not allowed for this page");
  // A web process that says its main frame shows the box's page while the view shows another.
  EXPECT_EQ(h.openFrame(kFrame + 100, "ui://main/", true, false), 0);
  EXPECT_EQ(h.eval(kFrame + 100, "typeof Tavrix"), "undefined");
}

class TrustedOrigins : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bridge-trust-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "storage/c");
  }
  void TearDown() override {
    sdk_ini_exit();
    sdk_ini_setFileSystemRoot(nullptr);
    std::filesystem::remove_all(dir_);
  }
  void configure(const std::string &value) {
    std::ofstream(dir_ / "storage/c/config.ini") << "js-trusted-origins = " << value << "\n";
    sdk_ini_exit();
    sdk_ini_setFileSystemRoot(dir_.c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
  }
  std::filesystem::path dir_;
};

TEST_F(TrustedOrigins, OwnSchemesAndConfiguredOrigins) {
  configure(" https://portal.example:8443 , http://Shop.Example/, FILE ");
  const struct {
    const char *url;
    int trusted;
  } cases[] = {
      {"ui://main/index.html", 1},     {"DVB://x", 1},
      {"app://a", 1},                  {"brl://a", 1},
      {"brlcache://a", 1},             {"skin://a", 1},
      {"delivery://a", 1},             {"cable://a", 1},
      {"https://portal.example:8443/app", 1}, {"https://portal.example/", 0},
      {"http://shop.example:80/buy", 1},       {"http://user@shop.example/x", 1},
      {"http://shop.example.evil.test/", 0},   {"https://shop.example/", 0},
      {"file:///tmp/a.html", 1},       {"about:blank", 0},
      {"", 0},                         {"uix://main", 0},
      {"javascript:ui://x", 0},        {"no scheme", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(jsbridge_origin_is_trusted(c.url), c.trusted) << c.url;
  EXPECT_EQ(jsbridge_origin_is_trusted(nullptr), 0);
}

TEST_F(TrustedOrigins, StarTrustsEveryPageAndFileIsNotTrustedByDefault) {
  EXPECT_EQ(jsbridge_origin_is_trusted("file:///tmp/a.html"), 0);
  EXPECT_EQ(jsbridge_origin_is_trusted("http://any.example/"), 0);
  configure("*");
  EXPECT_EQ(jsbridge_origin_is_trusted("http://any.example/"), 1);
  EXPECT_EQ(jsbridge_origin_is_trusted("file:///tmp/a.html"), 1);
}

}  // namespace

// Runs script in the frame's box-side context (on the box thread): its string value.
std::string evalOnBox(BridgeHarness &h, uint64_t frame, const std::string &script) {
  return h.onBox([&] { return evalIn(jsbridge_server_frame_context(h.server, frame), script); });
}

// A method the page has read once is called without reading it again: one request per call.
// Reads of values still ask every time, and the page follows what the box and the page itself
// change.
TEST(BridgeMethods, AMethodReadBeforeIsCalledInOneRequestAndChangesAreFollowed) {
  BridgeHarness h(true);
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const struct {
    const char *script;
    const char *expected;
    int requests;  // the page's requests for the script
  } cases[] = {
      {"Tavrix.add(1, 2, 3)", "6", 2},  // read, then call
      {"Tavrix.add(4, 5, 6)", "15", 1},
      {"Tavrix.add === Tavrix.add && typeof Tavrix.add", "function", 0},
      {"Tavrix.answer", "42", 1},
      {"Tavrix.answer + Tavrix.answer", "84", 2},
      // A native class's function on its class's prototype: the object is read, the method kept.
      {"Tavrix.native.hello(1)", "101", 3},
      {"Tavrix.native.hello(2)", "102", 2},
      // What the page sets or deletes is read again.
      {"Tavrix.add = function(a) { return 'page ' + a; }; Tavrix.add(1)", "page 1", 2},
      {"delete Tavrix.add; typeof Tavrix.add", "undefined", 2},
  };
  for (const auto &c : cases) {
    const int before = h.requests();
    EXPECT_EQ(h.eval(kFrame, c.script), c.expected) << c.script;
    EXPECT_EQ(h.requests() - before, c.requests) << c.script;
  }

  // The box replaces a method the page keeps: the call that finds it changed still reaches the
  // function the page read (as one the page had kept in a variable would), and the page reads
  // the member again from then on. A function kept in a variable stays itself.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.echo('x')"), "x");
  EXPECT_EQ(h.eval(kFrame, "var kept = Tavrix.echo; kept === Tavrix.echo"), "true");
  evalOnBox(h, kFrame, "Tavrix.echo = function(x) { return 'new ' + x; }");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.echo('y')"), "y");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.echo('z')"), "new z");
  EXPECT_EQ(h.eval(kFrame, "kept('w') + ',' + (kept === Tavrix.echo)"), "w,false");
  // Replaced by a value, the member reads as that value.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.make().kind"), "made");
  evalOnBox(h, kFrame, "Tavrix.make = 5");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.make().kind"), "made");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.make"), "5");
  // A getter that makes a new function on every read runs once for every call, as before.
  evalOnBox(h, kFrame, "var n = 0; Object.defineProperty(Tavrix, 'counter', {get: function() {"
                       " var mine = ++n; return function() { return mine; }; }})");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.counter() + ',' + Tavrix.counter() + ',' + Tavrix.counter()"), "1,2,3");
  // The guard's refusals stand for methods as they do for every member.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.leak()('return 1')"),
            "threw: this function was not handed out by the box and cannot be called");
}

// The box side served the way the middleware thread serves it: from its event loop's
// descriptor watch.
// A box method the page keeps is handed out again from the page side's table. When the page
// had let go of it, a collection may have found its proxy dead while its finalizer, which
// runs when the collector sweeps its memory, has not run yet: handing that proxy out again
// gave the page an object the sweep then freed under it (the web process crashed on its next
// use). Such a proxy is replaced by a live one, for a kept method and for any box object.
TEST(BridgeMethods, AMethodOrObjectReadAgainAfterACollectionFoundItDeadIsALiveProxy) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const int base = h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); });
  const char *reads[] = {"Tavrix.add", "Tavrix.self.call(Tavrix.stored)"};
  h.eval(kFrame, "Tavrix.stored = Tavrix.make()");
  for (const char *read : reads) {
    SCOPED_TRACE(read);
    for (int round = 0; round < 3; ++round) {
      // Read and dropped: only the page side's table still knows the proxy.
      h.eval(kFrame, std::string("typeof ") + read);
      JSSynchronousEdenCollectForDebugging(h.ctx(kFrame));
      // Read again, then new proxies whose making sweeps the dead ones' memory, then used.
      EXPECT_EQ(h.eval(kFrame, std::string("var got = ") + read +
                                   "; for (var i = 0; i < 3000; i++) Tavrix.make();"
                                   " typeof got === 'function' ? got(1, 2, 3) : got.kind"),
                std::string(read) == "Tavrix.add" ? "6" : "made");
      h.eval(kFrame, "got = null");
    }
  }
  // The box's count of each reference carried over to the new proxies: once the page lets
  // everything go, the box holds no more than it did at the start.
  int left = -1;
  h.eval(kFrame, "Tavrix.stored = null");
  for (int attempt = 0; attempt < 50 && left != base; ++attempt) {
    JSSynchronousGarbageCollectForDebugging(h.ctx(kFrame));
    jsbridge_page_flush(h.page);
    left = h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); });
  }
  EXPECT_LE(left, base + 1);
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "6");
}

// A box method called without its object, or on any other receiver, is a plain call (`this`
// crosses only when it is a box object of the same frame): the box never takes a page value
// or a primitive as its object, a method that answers its `this` then meets the box's refusal
// to hand out its global object, and the page goes on.
TEST(BridgeMethods, AMethodCalledWithoutItsObjectOrOnAnyOtherValueIsAPlainCall) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const char *calls[] = {"f()", "f.call(null)", "f.call(undefined)", "f.call({})", "f.call(5)",
                         "f.call('x')", "f.apply(null, [])", "f.bind(undefined)()"};
  for (const char *call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(h.eval(kFrame, std::string("var f = Tavrix.self; ") + call),
              "threw: a global object of the box is not available to pages");
    EXPECT_EQ(h.eval(kFrame, std::string("var f = Tavrix.add; typeof ") + call), "number");
  }
  EXPECT_EQ(h.eval(kFrame, "var o = Tavrix.make(); Tavrix.self.call(o) === o"), "true");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "6");
}

TEST(BridgeOnEventLoop, TheLoopServesPagesThroughItsDescriptorWatch) {
  ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::promise<int> loopId;
  std::thread box([&] {
    JSRealObjectCallbacks callbacks{initTestObjects, nullptr};
    jscore_register_object("Tavrix", &callbacks);
    const int id = McEventLoop_attachThread();
    jsbridge_set_page_url(1, "ui://main/");
    jsbridge_set_page_process(1, getpid());
    JsBridgeServer *server = jsbridge_server_create(fds[0]);
    EXPECT_EQ(jsbridge_server_watch(server), 0);
    loopId.set_value(id);
    McEventLoop_run();
    jsbridge_server_destroy(server);
    jscore_real_unregister_all(0);
    McEventLoop_detachThread();
  });
  const int id = loopId.get_future().get();
  JsBridgePage *page = jsbridge_page_create(fds[1]);
  ASSERT_NE(page, nullptr);
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  EXPECT_EQ(jsbridge_page_frame_cleared(page, 1, kFrame, 1, "ui://main/", ctx), 2);
  JSStringRef script = JSStringCreateWithUTF8CString("Tavrix.add(40, 1, 1)");
  JSValueRef v = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
  JSStringRelease(script);
  EXPECT_EQ(JSValueToNumber(ctx, v, nullptr), 42);
  jsbridge_page_destroy(page);
  McEventLoop_postQuit(id, 0);
  box.join();
  JSGlobalContextRelease(ctx);
  event_manager_finalize();
}

// A web process that sends nonsense gets refusals, and a broken stream ends the connection;
// the box never crashes.
TEST(BridgeWire, MalformedRequestsAreRefusedAndABrokenStreamClosesTheConnection) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  JsBridgeServer *server = jsbridge_server_create(fds[0]);
  auto message = [](uint8_t type, uint32_t seq, uint64_t frame, std::vector<uint8_t> body) {
    std::vector<uint8_t> out;
    auto put = [&out](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(13 + body.size(), 4);
    put(type, 1);
    put(seq, 4);
    put(frame, 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  auto exchange = [&](const std::vector<uint8_t> &bytes) {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(jsbridge_server_serve(server), 0);
    uint8_t reply[256];
    const ssize_t n = read(fds[1], reply, sizeof reply);
    return n >= 18 ? static_cast<int>(reply[17]) : -1;  // the reply's status
  };
  const struct {
    const char *what;
    std::vector<uint8_t> body;
    uint64_t frame;
  } cases[] = {
      {"empty body", {}, 0},
      {"unknown operation", {0x7F}, 0},
      {"get on a frame never opened", {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
      {"open cut short", {2, 1, 2}, 9},
  };
  for (const auto &c : cases) EXPECT_EQ(exchange(message(1, 5, c.frame, c.body)), 2) << c.what;
  // A length that cannot be a message.
  const uint8_t broken[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  ASSERT_EQ(write(fds[1], broken, sizeof broken), static_cast<ssize_t>(sizeof broken));
  EXPECT_EQ(jsbridge_server_serve(server), -1);
  jsbridge_server_destroy(server);
  close(fds[1]);
}

// A page request that comes in with the answer to a box request (one read takes both) waits in
// the box's buffer, where the socket shows nothing: the owner is told, and serving answers it.
TEST(BridgeWire, AMessageReadAlongWithAnAnswerIsHandedToTheOwnersLoop) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  JsBridgeServer *server = jsbridge_server_create(fds[0]);
  std::atomic<int> pendingCalls{0};
  jsbridge_server_set_pending(
      server, [](void *user) { ++*static_cast<std::atomic<int> *>(user); }, &pendingCalls);
  auto put = [](std::vector<uint8_t> &out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto message = [&](uint8_t type, uint32_t seq, uint64_t frame, std::vector<uint8_t> body) {
    std::vector<uint8_t> out;
    put(out, 13 + body.size(), 4);
    put(out, type, 1);
    put(out, seq, 4);
    put(out, frame, 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  std::thread box([&] {
    JsBridgePageState state{};
    EXPECT_EQ(jsbridge_server_page_state(server, 5, 10000, &state), -1);  // refused by the page
  });
  // The page reads the box's request, then sends its refusal and a request of its own at once.
  uint8_t in[256];
  const ssize_t n = read(fds[1], in, sizeof in);
  ASSERT_GE(n, 17);
  const uint32_t seq = in[5] | in[6] << 8 | in[7] << 16 | static_cast<uint32_t>(in[8]) << 24;
  std::vector<uint8_t> both = message(2, seq, 0, {2});
  const std::vector<uint8_t> own = message(1, 77, 9, {0x7F});
  both.insert(both.end(), own.begin(), own.end());
  ASSERT_EQ(write(fds[1], both.data(), both.size()), static_cast<ssize_t>(both.size()));
  box.join();
  EXPECT_EQ(pendingCalls.load(), 1);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the socket shows nothing: the request waits in the buffer";
  EXPECT_EQ(jsbridge_server_serve(server), 0);
  const ssize_t m = read(fds[1], in, sizeof in);
  ASSERT_GE(m, 18);
  EXPECT_EQ(in[4], 2);   // a reply
  EXPECT_EQ(in[5], 77);  // to the page's request
  EXPECT_EQ(in[17], 2);  // refused: unknown operation
  jsbridge_server_destroy(server);
  close(fds[1]);
}

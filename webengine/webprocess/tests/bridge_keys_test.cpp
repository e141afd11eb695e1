// Keys and TV events through the bridge with a page played by a plain JavaScriptCore context
// (no document: the page's global on<name> handler stands for its listeners).
#include "bridge_harness.h"

namespace {

constexpr uint64_t kPage = 100;  // the page id the harness opens its frames with

JsBridgeKeyEvent keyEvent(const char *name, double code) {
  JsBridgeKeyEvent s{};
  s.name = name;
  s.keyCode = code;
  return s;
}

TEST(BridgeKeys, AnEventReachesTheFramesOfThePageAndItsAnswerComesBack) {
  BridgeHarness h;
  ASSERT_GE(h.openFrame(7, "http://example.invalid/"), 0);  // untrusted pages get keys too
  h.eval(7, "var seen = [];"
            "onkeydown = function(e) { seen.push(e.type + ':' + e.keyCode + ':' + e.which); return answer; };"
            "onsystemevent = function(e) { seen.push('sys:' + e.keyCode + ':' + e.param); return 0; };");
  const struct {
    const char *answer;
    int consumed, value;
  } cases[] = {{"undefined", 0, 1}, {"1", 0, 1}, {"0", 1, 0}, {"-0.5", 1, 0}, {"false", 1, 1},
               {"'7'", 0, 7},       {"'x'", 0, 1}, {"2305", 0, 2305}};
  for (const auto &c : cases) {
    h.eval(7, std::string("var answer = ") + c.answer + ";");
    JsBridgeKeyAnswer a{};
    JsBridgeKeyEvent s = keyEvent("keydown", 2305);
    ASSERT_EQ(h.onBox([&] { return jsbridge_server_dispatch_key(h.server, kPage, &s, 2000, &a); }), 0) << c.answer;
    EXPECT_EQ(a.consumed, c.consumed) << c.answer;
    EXPECT_EQ(a.value, c.value) << c.answer;
  }
  EXPECT_EQ(h.eval(7, "seen[0]"), "keydown:2305:2305");

  JsBridgeKeyEvent s = keyEvent("systemevent", 5974);
  s.hasParam = 1;
  s.param = 4;
  JsBridgeKeyAnswer a{};
  ASSERT_EQ(h.onBox([&] { return jsbridge_server_dispatch_key(h.server, kPage, &s, 2000, &a); }), 0);
  EXPECT_EQ(a.consumed, 1);
  EXPECT_EQ(h.eval(7, "seen[seen.length - 1]"), "sys:5974:4");

  // No handler for the event: passed on with the answer 1.
  s = keyEvent("keyup", 13);
  ASSERT_EQ(h.onBox([&] { return jsbridge_server_dispatch_key(h.server, kPage, &s, 2000, &a); }), 0);
  EXPECT_EQ(a.consumed, 0);
  EXPECT_EQ(a.value, 1);
}

TEST(BridgeKeys, AnUnknownPageOrAClosedConnectionIsNotDelivered) {
  BridgeHarness h;
  ASSERT_GE(h.openFrame(1, "ui://main/"), 0);
  JsBridgeKeyEvent s = keyEvent("keydown", 13);
  JsBridgeKeyAnswer a{1, 0, 1, 1, 1};
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_dispatch_key(h.server, kPage + 1, &s, 2000, &a); }), -1);
  EXPECT_EQ(a.consumed, 0);
  EXPECT_EQ(a.value, 1);
  JsBridgePageState st{};
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_page_state(h.server, kPage + 1, 2000, &st); }), -1);
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_dispatch_key(h.server, kPage, nullptr, 2000, &a); }), -1);
  // After the frame went away the page has nothing to dispatch in.
  jsbridge_page_frame_gone(h.page, 1);
  EXPECT_EQ(h.onBox([&] { return jsbridge_server_dispatch_key(h.server, kPage, &s, 2000, &a); }), -1);
  jsbridge_page_destroy(h.page);
  h.page = nullptr;
  EXPECT_EQ(h.onBox([&] {
              jsbridge_server_serve(h.server);
              return jsbridge_server_dispatch_key(h.server, kPage, &s, 500, &a);
            }),
            -1);
}

TEST(BridgeKeys, PageStateReportsListenersAndAddress) {
  BridgeHarness h;
  ASSERT_GE(h.openFrame(3, "app://tv/"), 0);
  JsBridgePageState st{};
  ASSERT_EQ(h.onBox([&] { return jsbridge_server_page_state(h.server, kPage, 2000, &st); }), 0);
  EXPECT_EQ(st.flags & (JSBRIDGE_PAGE_LISTENS_KEYDOWN | JSBRIDGE_PAGE_LISTENS_IRKEYPRESS), 0u);
  h.eval(3, "onirkeypress = function() {}; onkeydown = function() {};");
  ASSERT_EQ(h.onBox([&] { return jsbridge_server_page_state(h.server, kPage, 2000, &st); }), 0);
  EXPECT_EQ(st.flags & (JSBRIDGE_PAGE_LISTENS_KEYDOWN | JSBRIDGE_PAGE_LISTENS_IRKEYPRESS),
            static_cast<unsigned>(JSBRIDGE_PAGE_LISTENS_KEYDOWN | JSBRIDGE_PAGE_LISTENS_IRKEYPRESS));
  EXPECT_EQ(st.flags & JSBRIDGE_PAGE_LISTENS_SYSTEMEVENT, 0u);
}

// The box asks for a page's state while a new frame waits for the answer to its clearing, before
// the frame's isolated world has been given: the box's half must wait for that world. Run in
// the page's own world it would add its capturing key listeners there, and every page would
// then count as listening for key downs, so that no arrow ever reached its irkeypress.
TEST(BridgeKeys, TheBoxsHalfWaitsForTheFramesWorldAndNeverRunsInThePage) {
  BridgeHarness h;
  jsbridge_page_use_keys_worlds(h.page);
  ASSERT_GE(h.openFrame(3, "app://tv/"), 0);
  const char *recorder = "var added = []; addEventListener = function(t) { added.push(t); };";
  h.eval(3, std::string(recorder) + "onirkeypress = function() {};");
  JsBridgePageState st{};
  ASSERT_EQ(h.onBox([&] { return jsbridge_server_page_state(h.server, kPage, 2000, &st); }), 0);
  EXPECT_EQ(h.eval(3, "added.join()"), "");

  JSGlobalContextRef keys = JSGlobalContextCreate(nullptr);
  evalIn(keys, recorder);
  ASSERT_EQ(jsbridge_page_frame_keys_world(h.page, 3, keys), 0);
  ASSERT_EQ(h.onBox([&] { return jsbridge_server_page_state(h.server, kPage, 2000, &st); }), 0);
  EXPECT_EQ(st.flags & (JSBRIDGE_PAGE_LISTENS_KEYDOWN | JSBRIDGE_PAGE_LISTENS_IRKEYPRESS),
            static_cast<unsigned>(JSBRIDGE_PAGE_LISTENS_IRKEYPRESS));
  EXPECT_EQ(h.eval(3, "added.join()"), "");
  EXPECT_EQ(evalIn(keys, "added.join()"), "keydown,keypress,keyup");
  jsbridge_page_frame_gone(h.page, 3);
  JSGlobalContextRelease(keys);
}

}  // namespace

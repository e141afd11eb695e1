// Cross-page references (protocol version 2): a frame's window fetched by the box, handed to
// another trusted frame and used from there, handed back to its own frame, and what is left of
// it once its frame has gone. Version 1 page sides are refused.
#include "bridge_harness.h"

#include <vector>

namespace {

constexpr uint64_t kA = 1;   // the main frame
constexpr uint64_t kB = 21;  // a trusted subframe of the same page

// Sets the frame's window on the box's shared object as "peer" (on the box thread).
void publishWindowOf(BridgeHarness &h, uint64_t frame) {
  h.onBox([&] {
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kB);
    JSValueRef window = jsbridge_server_frame_window(h.server, frame, box);
    EXPECT_NE(window, nullptr);
    JSStringRef key = JSStringCreateWithUTF8CString("Tavrix");
    JSObjectRef tavrix = JSValueToObject(box, JSObjectGetProperty(box, JSContextGetGlobalObject(box), key, nullptr), nullptr);
    JSStringRelease(key);
    JSStringRef name = JSStringCreateWithUTF8CString("peer");
    JSObjectSetProperty(box, tavrix, name, window ? window : JSValueMakeNull(box), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    return 0;
  });
}

TEST(BridgeCross, AFramesWindowIsUsedFromAnotherFrameThroughTheBox) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kA, "ui://main/"), 0);
  ASSERT_GT(h.openFrame(kB, "ui://main/frame.htm", false, false, "ui://main"), 0);
  h.eval(kA, "var answer = 41; var calls = []; function twice(a, b, c) { calls.push(a + b + c); return 2 * (a + b + c); }"
             " var box = {inner: 'deep'};");
  publishWindowOf(h, kA);
  // get, call (with three arguments, run in A), set, keys and delete from B.
  EXPECT_EQ(h.eval(kB, "Tavrix.peer.answer + 1"), "42");
  EXPECT_EQ(h.eval(kB, "Tavrix.peer.twice(1, 2, 3)"), "12");
  EXPECT_EQ(h.eval(kA, "calls.join()"), "6");
  EXPECT_EQ(h.eval(kB, "Tavrix.peer.box.inner"), "deep");
  EXPECT_EQ(h.eval(kB, "Tavrix.peer.fromB = 'written in B'; 'ok'"), "ok");
  EXPECT_EQ(h.eval(kA, "fromB"), "written in B");
  EXPECT_EQ(h.eval(kB, "Object.keys(Tavrix.peer).indexOf('answer') >= 0"), "true");
  EXPECT_EQ(h.eval(kB, "delete Tavrix.peer.fromB"), "true");
  EXPECT_EQ(h.eval(kA, "typeof fromB"), "undefined");
  // Handed back to A, it is A's own window and its own objects.
  EXPECT_EQ(h.eval(kA, "Tavrix.peer === this"), "true");
  EXPECT_EQ(h.eval(kA, "Tavrix.peer.box === box"), "true");
  // The built-ins of the box's side stay out of reach.
  EXPECT_EQ(h.eval(kB, "try { Tavrix.peer.constructor; 'served' } catch (e) { 'refused' }"), "refused");
}

TEST(BridgeCross, AReferenceOfAFrameThatHasGoneReadsUndefinedAndCallsRaise) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kA, "ui://main/"), 0);
  ASSERT_GT(h.openFrame(kB, "ui://main/frame.htm", false, false, "ui://main"), 0);
  h.eval(kA, "var answer = 41; function f() { return 1; }");
  publishWindowOf(h, kA);
  h.eval(kB, "var kept = Tavrix.peer; var fn = kept.f;");
  EXPECT_EQ(h.eval(kB, "fn()"), "1");
  jsbridge_page_frame_gone(h.page, kA);
  EXPECT_EQ(h.eval(kB, "String(kept.answer)"), "undefined");
  EXPECT_EQ(h.eval(kB, "kept.answer = 3; String(kept.answer)"), "undefined");
  EXPECT_EQ(h.eval(kB, "Object.keys(kept).length"), "0");
  EXPECT_EQ(h.eval(kB, "fn()"), "threw: frame gone");
}

TEST(BridgeCross, UntrustedFramesGetNoWindowAndTrustIsCheckedOnEveryForwardedRequest) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kA, "ui://main/"), 0);
  ASSERT_GT(h.openFrame(kB, "ui://main/frame.htm", false, false, "ui://main"), 0);
  EXPECT_EQ(h.openFrame(30, "data:text/html,x", false, false, "null"), 0);
  h.eval(kA, "var answer = 41;");
  EXPECT_EQ(h.onBox([&] {
              JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kA);
              return jsbridge_server_frame_window(h.server, 30, box) == nullptr;
            }),
            true);
  publishWindowOf(h, kA);
  EXPECT_EQ(h.eval(kB, "Tavrix.peer.answer"), "41");
  // The page now shows an untrusted address: nothing is forwarded any more.
  h.showPage("http://remote.example/");
  EXPECT_EQ(h.eval(kB, "Tavrix.peer.answer"), "threw: not allowed for this page");
}

// What the box's "registerGlobalObject" received: the page's object, held by the box.
JSObjectRef g_registered = nullptr;
JSGlobalContextRef g_registeredFrom = nullptr;

JSValueRef recordRegistration(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef *) {
  if (argc == 2 && JSValueIsObject(ctx, argv[1])) {
    g_registered = JSValueToObject(ctx, argv[1], nullptr);
    JSValueProtect(ctx, g_registered);
    g_registeredFrom = jsbridge_reference_context(ctx, argv[1]);
  }
  return JSValueMakeNumber(ctx, 1);
}

TEST(BridgeCross, TheObjectArgumentOfRegisterGlobalObjectArrivesAsAReferenceOfTheRegisteringFrame) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kA, "ui://main/"), 0);
  ASSERT_GT(h.openFrame(kB, "ui://main/frame.htm", false, false, "ui://main"), 0);
  h.onBox([&] {
    jsbridge_set_reference_argument("registerGlobalObject", 1);
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kA);
    JSStringRef name = JSStringCreateWithUTF8CString("registerGlobalObject");
    JSValueRef function = JSObjectMakeFunctionWithCallback(box, name, recordRegistration);
    JSStringRelease(name);
    JSStringRef key = JSStringCreateWithUTF8CString("Tavrix");
    JSObjectRef tavrix = JSValueToObject(box, JSObjectGetProperty(box, JSContextGetGlobalObject(box), key, nullptr), nullptr);
    JSStringRelease(key);
    key = JSStringCreateWithUTF8CString("registerGlobalObject");
    JSObjectSetProperty(box, tavrix, key, function, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(key);
    return 0;
  });
  EXPECT_EQ(h.eval(kA, "var shared = {count: 1}; Tavrix.registerGlobalObject('shared', shared)"), "1");
  // The box holds A's own object: a later change in A is what the box reads.
  h.eval(kA, "shared.count = 2");
  const auto [fromA, count] = h.onBox([&] {
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kA);
    JSStringRef key = JSStringCreateWithUTF8CString("count");
    const double n = g_registered ? JSValueToNumber(box, JSObjectGetProperty(box, g_registered, key, nullptr), nullptr) : -1;
    JSStringRelease(key);
    return std::make_pair(g_registeredFrom == box, n);
  });
  EXPECT_TRUE(fromA);
  EXPECT_EQ(count, 2);
  // Other arguments and other functions keep the rule: plain page data goes by value.
  EXPECT_EQ(h.eval(kA, "Tavrix.describe({a: 1})"), "{\"a\":1}");
  h.onBox([&] {
    jsbridge_set_reference_argument("registerGlobalObject", -1);
    if (g_registered) JSValueUnprotect(jsbridge_server_frame_context(h.server, kA), g_registered);
    g_registered = nullptr;
    return 0;
  });
}

TEST(BridgeCross, TheBoxRefusesAPageSideOfProtocolVersionOne) {
  const auto hello = [](uint16_t version) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    JsBridgeServer *server = jsbridge_server_create(fds[0]);
    // HELLO: length, type 1, sequence 1, frame 0, operation 1, the version.
    std::vector<uint8_t> m = {16, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                              static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)};
    EXPECT_EQ(write(fds[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(jsbridge_server_serve(server), 0);
    uint8_t reply[64];
    const ssize_t n = read(fds[1], reply, sizeof reply);
    jsbridge_server_destroy(server);
    close(fds[1]);
    return n >= 18 ? static_cast<int>(reply[17]) : -1;  // the reply's status
  };
  EXPECT_EQ(hello(2), 0);
  EXPECT_EQ(hello(1), 2);
  EXPECT_EQ(JSBRIDGE_PROTOCOL_VERSION, 2);
}

}  // namespace

namespace {

// A box object whose prototype is frame A's window (as a page widget's object over its page),
// set on the box's shared object as "widget" (on the box thread).
void publishObjectOverWindowOf(BridgeHarness &h, uint64_t frame) {
  h.onBox([&] {
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kB);
    JSValueRef window = jsbridge_server_frame_window(h.server, frame, box);
    EXPECT_NE(window, nullptr);
    JSObjectRef object = JSObjectMake(box, nullptr, nullptr);
    if (window) JSObjectSetPrototype(box, object, window);
    JSStringRef key = JSStringCreateWithUTF8CString("Tavrix");
    JSObjectRef tavrix = JSValueToObject(box, JSObjectGetProperty(box, JSContextGetGlobalObject(box), key, nullptr), nullptr);
    JSStringRelease(key);
    JSStringRef name = JSStringCreateWithUTF8CString("widget");
    JSObjectSetProperty(box, tavrix, name, object, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    return 0;
  });
}

}  // namespace

// Reads through a box object's prototype chain into another page go to that page; a lookup
// that fails there reaches the asking page as an error and leaves the box's context clean.
TEST(BridgeCross, ABoxObjectOverAPagesWindowForwardsWhatItDoesNotHave) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kA, "ui://main/"), 0);
  ASSERT_GT(h.openFrame(kB, "ui://main/frame.htm", false, false, "ui://main"), 0);
  h.eval(kA, "var answer = 41; function twice(n) { return 2 * n; }"
             " Object.defineProperty(this, 'broken', {get: function () { throw new Error('broken in A'); }});");
  publishObjectOverWindowOf(h, kA);
  EXPECT_EQ(h.eval(kB, "var w = Tavrix.widget; typeof w"), "object");
  EXPECT_EQ(h.eval(kB, "w.answer + 1"), "42");
  EXPECT_EQ(h.eval(kB, "w.twice(21)"), "42");
  EXPECT_NE(h.eval(kB, "try { w.broken; 'read' } catch (e) { 'threw ' + e.message }").find("threw"), std::string::npos);
  // Nothing was left pending: the next requests on the same objects are served.
  EXPECT_EQ(h.eval(kB, "w.answer"), "41");
  EXPECT_EQ(h.eval(kB, "String(Tavrix.widget === w)"), "true");
  EXPECT_EQ(h.eval(kB, "try { w.constructor; 'served' } catch (e) { 'refused' }"), "refused");
}

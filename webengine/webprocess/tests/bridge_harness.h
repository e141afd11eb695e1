// Both ends of the bridge in one test: the box side on a thread of its own (standing for
// the middleware thread) serving one end of a socket pair, and a page played by a plain
// JavaScriptCore context on the test's thread holding the other end.
#ifndef BRIDGE_HARNESS_H
#define BRIDGE_HARNESS_H

#include "jsbridge.h"
#include "jscore_api.h"
#include "mc_mem.h"
#include "sdk_ini.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Sanitizer builds. The engine keeps process-wide tables (interned names, structures) for
// the life of the process: its own blocks are left out of the leak check. (The engine's
// shared_ptr control blocks have types without run-time type information: test programs are
// built without the sanitizer's dynamic-type check, see box_add_tests.)
// One definition where a test includes both test headers that give it.
#ifndef BOX_TEST_ENGINE_LEAK_SUPPRESSIONS
#define BOX_TEST_ENGINE_LEAK_SUPPRESSIONS
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }
#endif

// The box's objects of the tests, made once on the box thread.
inline const char kBoxObjects[] = R"JS(({
  answer: 42,
  stored: {kind: 'stored'},
  echo: function(x) { return x; },
  add: function(a, b, c) { return a + b + c; },
  joined: function() {
    return Array.prototype.map.call(arguments, function(a) {
      return a && typeof a === 'object' ? a.kind : String(a);
    }).join(',');
  },
  make: function() { return {kind: 'made', n: Math.random()}; },
  list: function() { return [1, 'two', {three: 3}]; },
  none: function() { return []; },
  // Longer than an array the bridge copies: it reaches the page as a reference to the box's.
  longList: function() { return Array.from({length: 2000}, function(_, i) { return i; }); },
  same: function(o) { return o === this.stored; },
  describe: function(o) { return JSON.stringify(o); },
  callBack: function(fn, v) { return fn(v) + 1; },
  keep: function(fn) { this.kept = fn; return true; },
  fail: function() { throw new Error('boom'); },
  Thing: function(n) { this.n = n * 2; },
  leak: function() { return Function; },
  builtIn: function(name) { return globalThis[name]; },
  self: function() { return this; },
  spin: function() { for (;;) {} },
  spinWith: function(fn) { for (;;) fn(); },
  grow: function() { var kept = []; for (;;) kept.push(new Array(4096).fill(kept.length + 0.5)); }
}))JS";

// A box object of a native class: a class value and, on the class's own prototype, a
// function (classes made straight through the engine keep their functions there).
inline JSValueRef nativeHello(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef *) {
  return JSValueMakeNumber(ctx, argc ? JSValueToNumber(ctx, argv[0], nullptr) + 100 : 100);
}
inline JSValueRef nativeSize(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return JSValueMakeNumber(ctx, 16);
}
inline JSObjectRef makeNativeObject(JSContextRef ctx) {
  static const JSStaticFunction functions[] = {{"hello", nativeHello, kJSPropertyAttributeNone},
                                               {nullptr, nullptr, 0}};
  static const JSStaticValue values[] = {{"size", nativeSize, nullptr, kJSPropertyAttributeReadOnly},
                                         {nullptr, nullptr, nullptr, 0}};
  static JSClassRef made = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeThing";
    def.staticFunctions = functions;
    def.staticValues = values;
    return JSClassCreate(&def);
  }();
  return JSObjectMake(ctx, made, nullptr);
}

// A box object that constructs but cannot be called (a class with a constructor callback
// only): "new" gives a NativeThing.
inline JSObjectRef nativeConstruct(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return makeNativeObject(ctx);
}
inline JSObjectRef makeNativeMaker(JSContextRef ctx) {
  static JSClassRef made = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeMaker";
    def.callAsConstructor = nativeConstruct;
    return JSClassCreate(&def);
  }();
  return JSObjectMake(ctx, made, nullptr);
}

// A box object whose class answers every property name itself (as the box's array-like lists
// do): "length" 2, "toString" its class name as text, a name starting with a digit the item
// at its leading number below 2 (10 times the index) else null, any other name null; the
// engine's own symbol lookups are left to it, and conversion to a string gives the class name.
inline JSValueRef nativeListGet(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef *) {
  char text[32] = {};
  JSStringGetUTF8CString(name, text, sizeof text);
  if (std::string(text).rfind("Symbol.", 0) == 0) return nullptr;
  if (std::string(text) == "length") return JSValueMakeNumber(ctx, 2);
  JSStringRef className = JSStringCreateWithUTF8CString("NativeList");
  JSValueRef answer = JSValueMakeNull(ctx);
  if (std::string(text) == "toString") answer = JSValueMakeString(ctx, className);
  if (text[0] >= '0' && text[0] <= '9') {
    const long index = std::strtol(text, nullptr, 10);
    if (index < 2) answer = JSValueMakeNumber(ctx, index * 10.0);
  }
  JSStringRelease(className);
  return answer;
}
inline JSValueRef nativeListConvert(JSContextRef ctx, JSObjectRef, JSType type, JSValueRef *) {
  if (type != kJSTypeString) return JSValueMakeNull(ctx);
  JSStringRef className = JSStringCreateWithUTF8CString("NativeList");
  JSValueRef v = JSValueMakeString(ctx, className);
  JSStringRelease(className);
  return v;
}
inline JSObjectRef makeNativeList(JSContextRef ctx) {
  static JSClassRef made = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeList";
    def.getProperty = nativeListGet;
    def.convertToType = nativeListConvert;
    return JSClassCreate(&def);
  }();
  return JSObjectMake(ctx, made, nullptr);
}

inline int initTestObjects(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  JSStringRef source = JSStringCreateWithUTF8CString(kBoxObjects);
  JSValueRef made = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  JSStringRef name = JSStringCreateWithUTF8CString("Tavrix");
  JSObjectSetProperty(ctx, holder, name, made, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  name = JSStringCreateWithUTF8CString("native");
  JSObjectSetProperty(ctx, JSValueToObject(ctx, made, nullptr), name, makeNativeObject(ctx), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
  name = JSStringCreateWithUTF8CString("maker");
  JSObjectSetProperty(ctx, JSValueToObject(ctx, made, nullptr), name, makeNativeMaker(ctx), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
  name = JSStringCreateWithUTF8CString("nativeList");
  JSObjectSetProperty(ctx, JSValueToObject(ctx, made, nullptr), name, makeNativeList(ctx), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
  name = JSStringCreateWithUTF8CString("boxVersion");
  JSObjectSetProperty(ctx, holder, name, JSValueMakeNumber(ctx, 7), kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  return 0;
}

// Runs script in a page context: its string value, or "threw: <message>".
inline std::string evalIn(JSContextRef c, const std::string &script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef v = JSEvaluateScript(c, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  std::string prefix;
  if (exception) {
    prefix = "threw: ";
    JSStringRef m = JSStringCreateWithUTF8CString("message");
    v = JSValueIsObject(c, exception) ? JSObjectGetProperty(c, JSValueToObject(c, exception, nullptr), m, nullptr)
                                      : exception;
    JSStringRelease(m);
  }
  JSStringRef s = JSValueToStringCopy(c, v, nullptr);
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return prefix + out;
}

class BridgeHarness {
 public:
  // countRequests: the page's messages go through a relay that counts the page's requests.
  explicit BridgeHarness(bool countRequests = false) {
    jscore_engine_prepare();  // before the first script context of the test
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    wake_ = eventfd(0, EFD_CLOEXEC);
    int boxFd = fds[0];
    if (countRequests) {
      int relayed[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relayed), 0);
      boxFd = relayed[0];
      relay_ = std::thread([this, pageEnd = fds[0], boxEnd = relayed[1]] { relayMain(pageEnd, boxEnd); });
    }
    box_ = std::thread([this, boxFd] { boxMain(boxFd); });
    page = jsbridge_page_create(fds[1]);
    EXPECT_NE(page, nullptr);
  }
  ~BridgeHarness() {
    for (auto &[id, ctx] : pages_) JSGlobalContextRelease(ctx);
    jsbridge_page_destroy(page);
    page = nullptr;
    // The page's view and its process (this one) end with the harness as far as the box knows.
    onBox([this] {
      jsbridge_set_page_url(kPage, nullptr);
      jsbridge_set_page_process(kPage, 0);
      jsbridge_forget_process(getpid());
      stop_ = true;
    });
    box_.join();
    if (relay_.joinable()) relay_.join();
    close(wake_);
  }

  // Requests the page has sent so far (with countRequests).
  int requests() const { return requests_.load(); }

  // Runs fn on the box thread and waits for it; the page is served meanwhile.
  template <typename F>
  auto onBox(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([&task] { task(); });
    }
    uint64_t one = 1;
    EXPECT_EQ(write(wake_, &one, sizeof one), 8);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      if (page && pageServes) jsbridge_page_serve(page, 5);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result.get();
  }

  // Runs fn on the box thread without waiting for it (the box is busy while it runs).
  void postToBox(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back(std::move(fn));
    }
    uint64_t one = 1;
    EXPECT_EQ(write(wake_, &one, sizeof one), 8);
  }

  // The engine page of the tests.
  static constexpr uint64_t kPage = 100;

  // What the box's view of the page reports as committed in its main frame.
  void showPage(const std::string &url) {
    onBox([&] {
      jsbridge_set_page_url(kPage, url.c_str());
      return 0;
    });
  }

  // A page frame at url with a fresh global context; returns the proxies installed. A main
  // frame is first shown by the box's view (unless the web process is to lie about it).
  // `origin`, when given, is the document's security origin the frame reports.
  int openFrame(uint64_t frame, const std::string &url, bool mainFrame = true, bool viewAgrees = true,
                const char *origin = nullptr) {
    if (mainFrame && viewAgrees) showPage(url);
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    if (origin) {
      JSStringRef name = JSStringCreateWithUTF8CString("origin");
      JSStringRef text = JSStringCreateWithUTF8CString(origin);
      JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, JSValueMakeString(ctx, text),
                          kJSPropertyAttributeNone, nullptr);
      JSStringRelease(text);
      JSStringRelease(name);
    }
    if (pages_.count(frame)) JSGlobalContextRelease(pages_[frame]);
    pages_[frame] = ctx;
    return jsbridge_page_frame_cleared(page, kPage, frame, mainFrame ? 1 : 0, url.c_str(), ctx);
  }
  JSGlobalContextRef ctx(uint64_t frame) { return pages_.at(frame); }

  // Runs script in the page frame: its string value, or "threw: <message>".
  std::string eval(uint64_t frame, const std::string &script) { return evalIn(ctx(frame), script); }

  JsBridgePage *page = nullptr;
  JsBridgeServer *server = nullptr;  // touched on the box thread only
  bool pageServes = true;

 private:
  // Passes bytes both ways until either end closes, counting the page's requests (message
  // type 1 after each message's length).
  void relayMain(int pageEnd, int boxEnd) {
    std::vector<uint8_t> fromPage;
    char buf[65536];
    for (;;) {
      pollfd p[2] = {{pageEnd, POLLIN, 0}, {boxEnd, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) break;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(i == 0 ? boxEnd : pageEnd, buf + done, static_cast<size_t>(n - done));
          if (w <= 0) {
            open = false;
            break;
          }
          done += w;
        }
        if (i != 0) continue;
        fromPage.insert(fromPage.end(), buf, buf + n);
        for (;;) {
          if (fromPage.size() < 5) break;
          const uint32_t length = fromPage[0] | fromPage[1] << 8 | fromPage[2] << 16 | static_cast<uint32_t>(fromPage[3]) << 24;
          if (fromPage.size() < 4 + static_cast<size_t>(length)) break;
          if (fromPage[4] == 1) ++requests_;
          fromPage.erase(fromPage.begin(), fromPage.begin() + 4 + length);
        }
      }
      if (!open) break;
    }
    close(pageEnd);
    close(boxEnd);
  }

  void boxMain(int fd) {
    // The test objects stand in for "Tavrix" while the harness lives (not after it: a later
    // test of the same program may install the real one).
    static const JSRealObjectCallbacks callbacks{initTestObjects, nullptr};
    const bool registered = jscore_register_object("Tavrix", &callbacks) == 0;
    server = jsbridge_server_create(fd);
    // The page side of the socket pair runs in this process, where the engine runs the page.
    jsbridge_set_page_process(kPage, getpid());
    // As loop 1 does: output that waits is written when the socket takes it.
    bool writing = false;
    jsbridge_server_set_output_waiting(server, [](void *user) { *static_cast<bool *>(user) = true; }, &writing);
    while (!stop_) {
      pollfd p[2] = {{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}, {wake_, POLLIN, 0}};
      poll(p, 2, 100);
      if (p[0].revents & ~POLLOUT) jsbridge_server_serve(server);
      if (writing) writing = jsbridge_server_flush(server) > 0;
      if (p[1].revents & POLLIN) {
        uint64_t count;
        EXPECT_EQ(read(wake_, &count, sizeof count), 8);
        std::deque<std::function<void()>> run;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          run.swap(tasks_);
        }
        for (auto &t : run) t();
      }
    }
    jsbridge_server_destroy(server);
    jscore_real_unregister_all(0);
    if (registered) jscore_unregister_object("Tavrix");
  }

  std::thread box_;
  std::thread relay_;
  std::atomic<int> requests_{0};
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<uint64_t, JSGlobalContextRef> pages_;
};

#endif

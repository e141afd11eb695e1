// The box side of the bridge: one box-side global context per trusted page frame, the
// requests of the pages served against the registry's objects, and the box's own requests
// to pages (events, scripts) with a time-out.
#include "bridge_guard.h"
#include "bridge_peer.h"
#include "bridge_record.h"
#include "jscore_api.h"
#include "mc_event.h"
#include "sdk_print.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

using namespace jsbridge;

namespace {

// What page requests build box-side and the box does not keep is garbage of the box's script
// heap. The engine collects it on its own schedule, which a burst of requests outruns: 100,000
// small stores after a few large ones left the box 55 MiB larger, held after the burst. So the
// box collects once so many requests, or so many bytes of them, have been served since the last
// time: a full collection of the small box heap takes a few milliseconds.
constexpr unsigned kCollectAfterRequests = 16384;
constexpr size_t kCollectAfterBytes = 16u << 20;

// Box objects handed to a page also hold records outside the script heap (a list of 500
// services holds 1.5 MB of them), which the box reports as their extra cost. The page holds such
// an object through a small proxy and releases it only when its own collector drops the proxy,
// which the proxy's size alone seldom makes happen: the records of repeated reads piled up until
// the box's memory ran out. So once the box has reported kPageCollectAfterHeldBytes for a frame,
// it asks the page to collect (kCollect, before the reply of that request), and the box itself
// collects once twice that has been reported since its last collection, by when the page has
// released what it dropped at the first of them.
constexpr size_t kPageCollectAfterHeldBytes = 16u << 20;
constexpr size_t kCollectAfterHeldBytes = 2 * kPageCollectAfterHeldBytes;

void collectAfterBursts(JSContextRef ctx, size_t requestBytes, size_t heldBytes) {
  static unsigned requests = 0;
  static size_t bytes = 0;
  static size_t held = 0;
  bytes += requestBytes;
  held = held > SIZE_MAX - heldBytes ? SIZE_MAX : held + heldBytes;
  if (++requests < kCollectAfterRequests && bytes < kCollectAfterBytes && held < kCollectAfterHeldBytes) return;
  requests = 0;
  bytes = 0;
  held = 0;
  jscore_garbage_collect_now(ctx);
}

// The page requests every server of the process has served.
std::atomic<uint64_t> g_requestsServed{0};

// The slice of the wait for a real key's report: the engine's main context runs between slices.
constexpr int kRealKeySliceMs = 5;

class BoxSide;

struct BoxFrame : FrameBase {
  BoxSide *side = nullptr;
  uint64_t page = 0;
  bool main = false;
  bool trusted = false;  // decided when the frame opened
  std::string reportedUrl;
  size_t heldSinceCollect = 0;  // extra cost reported while serving it since its page last collected
};

// The URL each engine page's view committed in its main frame, as the box's views report it.
std::unordered_map<uint64_t, std::string> &pageUrls() {
  static std::unordered_map<uint64_t, std::string> urls;
  return urls;
}

const std::string &pageUrl(uint64_t page) {
  static const std::string none;
  auto it = pageUrls().find(page);
  return it == pageUrls().end() ? none : it->second;
}

// The web process each engine page's view runs in, as the engine reports it to the view (a
// report a web process can send only for the pages it hosts).
std::unordered_map<uint64_t, int> &pageProcesses() {
  static std::unordered_map<uint64_t, int> processes;
  return processes;
}

int pageProcess(uint64_t page) {
  auto it = pageProcesses().find(page);
  return it == pageProcesses().end() ? 0 : it->second;
}

bool trusted(const std::string &url) { return jsbridge_origin_is_trusted(url.c_str()) != 0; }

// When a process started, in clock ticks since boot (0 unknown): with its id it names the
// process, whose id the system may give again once it has ended.
unsigned long long processStart(int process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // The start time is the 22nd field, the 20th after the name.
  for (int i = 0; i < 19 && fields >> field; ++i) {
  }
  unsigned long long start = 0;
  return fields >> start ? start : 0;
}

// The web processes that have hosted an untrusted page in a main frame, with their start.
std::unordered_map<int, unsigned long long> &untrustedProcesses() {
  static std::unordered_map<int, unsigned long long> processes;
  return processes;
}

bool hostedUntrusted(int process) {
  auto it = untrustedProcesses().find(process);
  if (it == untrustedProcesses().end()) return false;
  const unsigned long long start = processStart(process);
  // Without the system's process table no process can be told from another: the mark holds.
  static const bool tableReadable = processStart(getpid()) != 0;
  if (start != 0 ? it->second == start : !tableReadable) return true;
  untrustedProcesses().erase(it);  // that process has ended; its id names another now or later
  return false;
}

// A page's view and its process are reported on roads of their own: whichever comes second
// marks the process when the page is untrusted.
void noteHostedPage(uint64_t page) {
  auto url = pageUrls().find(page);
  const int process = pageProcess(page);
  if (process <= 0 || url == pageUrls().end() || !jsbridge_url_taints_process(url->second.c_str())) return;
  if (untrustedProcesses().count(process) && hostedUntrusted(process)) return;
  untrustedProcesses()[process] = processStart(process);
  if (!hostedUntrusted(process)) return;  // no such process runs
  SDK_LOG("debug-webclient-level", 4, "[Bridge] web process %d hosts the untrusted page %llu (%s): none of its pages gets objects from now on\n",
          process, static_cast<unsigned long long>(page), url->second.substr(0, 256).c_str());
}

// The origin part of an address, for the log (a page chooses the rest).
std::string originForLog(const std::string &url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url.substr(0, std::min<size_t>(url.size(), 64));
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, std::min<size_t>(path == std::string::npos ? url.size() : path, 256));
}

// The process at the other end of a connected socket, as the kernel recorded it; 0 unknown.
int peerProcess(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
}

// URLs in the log are cut: a page chooses them.
std::string forLog(const std::string &url) { return url.size() > 256 ? url.substr(0, 256) : url; }

// Requests served in one round of the loop at most: a page that floods the box with requests
// never keeps loop 1 from its other work (keys, timers, a stop).
constexpr int kMessagesPerRound = 32;

// How long an opening main frame waits for its view to report the commit of its URL (the
// engine tells the view and the web process's extension on different roads).
constexpr int kCommitWaitMs = 3000;

// The page scripts' settings provider and the handlers of their requests, by name.
struct RequestHandler {
  JsBridgeRequestHandler handler;
  void *user;
};
JsBridgeSettingsProvider g_settingsProvider = nullptr;
void *g_settingsUser = nullptr;
std::map<std::string, RequestHandler> &requestHandlers() {
  static std::map<std::string, RequestHandler> handlers;
  return handlers;
}
constexpr size_t kMaxRequestName = 63;

// Refusals of one connection in the log: the first line of each second, then, with the next
// one logged, how many were left out (a misbehaving web process cannot flood the log).
class RefusalLog {
 public:
  explicit RefusalLog(const char *what) : what_(what) {}
  // Whether this refusal gets its line; a count of those left out is logged first.
  bool admit(int fd) {
    const auto now = std::chrono::steady_clock::now();
    if (started_ && now - windowStart_ < std::chrono::seconds(1)) {
      ++leftOut_;
      return false;
    }
    flush(fd);
    started_ = true;
    windowStart_ = now;
    return true;
  }
  void flush(int fd) {
    if (!leftOut_) return;
    SDK_LOG("debug-webclient-level", 3, "[Bridge] web process (fd %d): %u more %s not logged\n", fd, leftOut_, what_);
    leftOut_ = 0;
  }

 private:
  const char *what_;
  bool started_ = false;
  std::chrono::steady_clock::time_point windowStart_;
  unsigned leftOut_ = 0;
};

// Every live box side, so a page's window can be found by the engine's page id.
std::unordered_set<BoxSide *> &liveSides() {
  static std::unordered_set<BoxSide *> sides;
  return sides;
}

class BoxSide : public Peer {
 public:
  BoxSide(int fd, int process) : Peer(fd, true), process_(process) { liveSides().insert(this); }
  ~BoxSide() override {
    refusals_.flush(fd());
    bounds_.flush(fd());
    foreignOpens_.flush(fd());
    untrustedOpens_.flush(fd());
    liveSides().erase(this);
    if (watchId_) McEventLoop_unwatchFd(watchId_);
    if (writeWatchId_) McEventLoop_unwatchFd(writeWatchId_);
    while (!frames_.empty()) drop(frames_.begin()->first);
  }

  // The frame's window as a value of ctx (a proxy of the frame), or null.
  JSValueRef frameWindow(uint64_t frameId, JSContextRef ctx) {
    Writer w;
    w.u8(kGlobal);
    return askObject(frameId, w, ctx);
  }

  // The element of the page scripts' plug-in instance `id` in the frame, as a value of ctx (a
  // proxy of the element), or null.
  JSValueRef pluginElement(uint64_t frameId, uint32_t id, JSContextRef ctx) {
    Writer w;
    w.u8(kPluginElement);
    w.u32(id);
    return askObject(frameId, w, ctx);
  }

  // The object a request of the trusted frame answers, as a value of ctx, or null.
  JSValueRef askObject(uint64_t frameId, Writer &w, JSContextRef ctx) {
    if (!ctx || !trustedFrame(frameId)) return nullptr;
    Reply r = ask(frameId, w, JSBRIDGE_DEFAULT_TIMEOUT_MS);
    FrameBase *f = findFrame(frameId);  // the frame may have gone while we waited
    if (r.status != kDone || !f) return nullptr;
    Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
    JSValueRef value = decode(*f, ctx, in);
    return in.ok() && value && JSValueIsObject(ctx, value) ? value : nullptr;
  }

  // The open, trusted main frame of the engine's page, or 0.
  uint64_t mainFrameOf(uint64_t page) {
    for (const auto &[id, frame] : frames_)
      if (frame->page == page && frame->main && trustedFrame(id)) return id;
    return 0;
  }

  FrameBase *findFrame(uint64_t frame) override {
    auto it = frames_.find(frame);
    return it == frames_.end() ? nullptr : it->second.get();
  }

  // Whether the engine reports the page's view in this connection's web process.
  bool hosts(uint64_t page) const { return process_ > 0 && pageProcess(page) == process_; }

  // Whether this connection's process has hosted an untrusted page: then nothing it asks for
  // gets objects, logged once a second at most.
  bool refusedAsUntrusted(uint64_t frame, uint64_t page) {
    if (!hostedUntrusted(process_)) return false;
    if (refusals_.admit(fd()))
      SDK_LOG("debug-webclient-level", 3,
              "[Bridge] web process %d (fd %d) has hosted an untrusted page: frame %llu of page %llu (%s) refused\n",
              process_, fd(), static_cast<unsigned long long>(frame), static_cast<unsigned long long>(page),
              originForLog(pageUrl(page)).c_str());
    return true;
  }

  // The frame when it is open, was trusted when it opened, its page is still hosted by this
  // connection's web process, and its page's view still shows a trusted URL.
  BoxFrame *trustedFrame(uint64_t frame) {
    auto it = frames_.find(frame);
    if (it == frames_.end() || !it->second->trusted) return nullptr;
    BoxFrame &f = *it->second;
    if (refusedAsUntrusted(frame, f.page)) return nullptr;
    if (!hosts(f.page)) {
      if (refusals_.admit(fd()))
        SDK_LOG("debug-webclient-level", 3, "[Bridge] frame %llu: its page %llu no longer runs in web process %d\n",
                static_cast<unsigned long long>(frame), static_cast<unsigned long long>(f.page), process_);
      return nullptr;
    }
    const std::string &top = pageUrl(f.page);  // read on every request: not copied
    if (!trusted(top)) {
      if (refusals_.admit(fd()))
        SDK_LOG("debug-webclient-level", 4, "[Bridge] frame %llu: its page now shows %s, which is not trusted\n",
                static_cast<unsigned long long>(frame), forLog(top).c_str());
      return nullptr;
    }
    return &f;
  }

  void drop(uint64_t frame) {
    auto it = frames_.find(frame);
    if (it == frames_.end()) return;
    releaseFrameRefs(*it->second);
    if (it->second->ctx) jscore_page_context_release(it->second->ctx);
    frames_.erase(it);
  }

  // A request to the page side; the moment the page stops answering is logged once.
  Reply ask(uint64_t frame, Writer &body, int timeoutMs) {
    const bool wasHung = hung();
    Reply r = request(frame, body, timeoutMs);
    if (!wasHung && hung())
      SDK_LOG("debug-webclient-level", 3,
              "[Bridge] web process (fd %d) gave no answer within %d ms: not asked again until it speaks\n", fd(),
              timeoutMs);
    return r;
  }

  // Runs UTF-8 script in the frame: 0 with *result set (may be null), -1 on a time-out, an
  // exception in the page, an unknown or untrusted frame or a closed connection.
  int runScript(uint64_t frameId, const char *script, int timeoutMs, JSValueRef *result) {
    if (result) *result = nullptr;
    FrameBase *f = script ? trustedFrame(frameId) : nullptr;
    if (!f) return -1;
    Writer w;
    w.u8(kScript);
    w.str(std::string(script));
    Reply r = ask(frameId, w, timeoutMs > 0 ? timeoutMs : JSBRIDGE_DEFAULT_TIMEOUT_MS);
    f = findFrame(frameId);  // the frame may have gone while we waited
    if (r.status != kDone || !f) return -1;
    Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
    JSValueRef value = decode(*f, f->ctx, in);
    if (result) *result = value;
    return 0;
  }

  int watchId_ = 0;
  int writeWatchId_ = 0;
  std::unordered_set<uint64_t> pages_;  // the engine's pages (hosted here) whose frames opened here
  RefusalLog refusals_{"refusals"};
  RefusalLog foreignOpens_{"frames of pages it does not host refused"};
  RefusalLog untrustedOpens_{"untrusted frames"};

 protected:
  void handleRequest(const Message &msg, Reader &in, uint8_t op, Writer &out) override {
    g_requestsServed.fetch_add(1, std::memory_order_relaxed);
    if (op == kHello) {
      const uint16_t version = in.u16();
      if (!in.ok() || version != JSBRIDGE_PROTOCOL_VERSION) {
        if (refusals_.admit(fd())) SDK_LOG("debug-webclient-level", 3, "[Bridge] web process (fd %d) speaks protocol version %u, not %u: refused\n",
                fd(), static_cast<unsigned>(version), static_cast<unsigned>(JSBRIDGE_PROTOCOL_VERSION));
        writeRefused(out, "protocol version " + std::to_string(JSBRIDGE_PROTOCOL_VERSION) + " only");
        return;
      }
      out.u8(kDone);
      out.u16(JSBRIDGE_PROTOCOL_VERSION);
      return;
    }
    if (op == kOpen) {
      open(msg.frame, in, out);
      return;
    }
    BoxFrame *frame = trustedFrame(msg.frame);
    if (!frame) {
      writeRefused(out, "not allowed for this page");
      return;
    }
    // What a page hands the box in one request is built box-side: no more than a string's bound
    // (a longer request was read past, not kept).
    if (msg.dropped) {
      writeThrewNamed(out, "Error",
                      refuseBound("a request of " + std::to_string(msg.dropped) + " bytes",
                                  jscore_setting("js-box-string-max-bytes", kDefaultStringBytes), "bytes",
                                  "js-box-string-max-bytes"));
      return;
    }
    // Box script that the request runs has a time budget.
    jscore_budget_begin();
    serveRefOp(*frame, op, in, out);
    jscore_budget_end();
    const size_t held = jscore_take_extra_memory_cost();
    frame->heldSinceCollect = frame->heldSinceCollect > SIZE_MAX - held ? SIZE_MAX : frame->heldSinceCollect + held;
    if (frame->heldSinceCollect >= kPageCollectAfterHeldBytes) {
      Writer w;
      w.u8(kCollect);
      w.u64(frame->heldSinceCollect);
      notice(msg.frame, w);
      frame->heldSinceCollect = 0;
    }
    collectAfterBursts(frame->ctx, msg.body.size(), held);
  }

  size_t messageBound() override {
    return static_cast<size_t>(jscore_setting("js-box-string-max-bytes", kDefaultStringBytes)) + kRequestSlack;
  }
  // The string bound is at least 1 byte.
  size_t messageBoundFloor() override { return kRequestSlack + 1; }
  std::string boundPassed(JSContextRef ctx, JSValueRef value) override {
    // Numbers, booleans and the like have no size: one question answers them.
    const JSType type = JSValueGetType(ctx, value);
    if (type != kJSTypeString && type != kJSTypeObject) return {};
    if (type == kJSTypeString) {
      const size_t bytes = jscore_value_get_string_length(ctx, value) * sizeof(JSChar);
      const long most = jscore_setting("js-box-string-max-bytes", kDefaultStringBytes);
      if (bytes > static_cast<size_t>(most))
        return refuseBound("a string of " + std::to_string(bytes) + " bytes", most, "bytes", "js-box-string-max-bytes");
      return {};
    }
    if (!JSValueIsArray(ctx, value)) return {};
    JSObjectRef array = JSValueToObject(ctx, value, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("length");
    const double length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, array, name, nullptr), nullptr);
    JSStringRelease(name);
    return arrayBound(length);
  }

  std::string boundPassedBySet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value) override {
    if (std::string bound = boundPassed(ctx, value); !bound.empty()) return bound;
    if (!JSValueIsArray(ctx, object)) return {};
    // The length itself, or an index at or past the bound (which makes the array that long).
    std::string key(JSStringGetMaximumUTF8CStringSize(name), '\0');
    key.resize(JSStringGetUTF8CString(name, key.data(), key.size()) - 1);
    if (key == "length") return arrayBound(JSValueToNumber(ctx, value, nullptr));
    if (key.empty() || key.size() > 10 || key.find_first_not_of("0123456789") != std::string::npos) return {};
    return arrayBound(std::stod(key) + 1);
  }

  void noteCutOff(const char *why) override {
    SDK_LOG("debug-webclient-level", 2, "[Bridge] web process %d (fd %d) cut off: %s\n", process_, fd(), why);
  }
  bool frameTrusted(uint64_t frame) override { return trustedFrame(frame) != nullptr; }
  bool refusesName(JSStringRef name, std::string &why) override { return guard::refusesName(name, why); }

  Access memberAccess(JSContextRef ctx, JSObjectRef object, JSStringRef name, uint8_t, std::string &why) override {
    return guard::memberAccess(ctx, object, name, why);
  }
  bool mayInvoke(JSContextRef ctx, const RefTables::Exported &exported, JSObjectRef function,
                 std::string &why) override {
    return guard::mayInvoke(ctx, exported, function, why);
  }
  bool mayTakeBack(JSContextRef ctx, JSObjectRef object, std::string &why) override {
    return guard::mayTakeBack(ctx, object, why);
  }
  bool mayExport(JSContextRef ctx, JSObjectRef object, std::string &why) override {
    return guard::mayExport(ctx, object, why);
  }
  std::string stoppedReason() override {
    if (!jscore_budget_expired()) return {};
    return std::string("the box stopped this request: ") + jscore_budget_reason();
  }

  void handleNotice(const Message &msg, Reader &in, uint8_t op) override {
    if (op == kGone) {
      drop(msg.frame);
      opened_.erase(msg.frame);
    }
    if (op == kRealKey) ++realKeys_;
    if (op == kPageRequest) pageRequest(msg.frame, in);
  }

 public:
  unsigned realKeys_ = 0;  // the engine's copies of real keys reported through

  // Every frame that opened here, trusted or not, as the box knows it.
  struct Opened {
    uint64_t page = 0;
    bool main = false;
    bool trusted = false;
    std::string url;
  };
  std::unordered_map<uint64_t, Opened> opened_;

  // Sends a page notice to every frame of the engine's page: the number of frames.
  // To every open frame of the page, or to that one frame when `only` is not 0.
  int pageNotice(uint64_t page, const std::string &name, const JsBridgeRecord *record, uint64_t only = 0) {
    if (closed()) return 0;
    int sent = 0;
    for (const auto &[frame, info] : opened_) {
      if (info.page != page || (only && frame != only)) continue;
      Writer w;
      w.u8(kPageNotice);
      w.str(name);
      writeRecord(w, record);
      notice(frame, w);
      ++sent;
    }
    return sent;
  }

 private:
  // A page script's request: handed to the handler of its name with the frame as the box knows
  // it. Unknown frames, unknown names and bad or oversized records are dropped; the first drop
  // of each kind on this connection is logged.
  void pageRequest(uint64_t frameId, Reader &in) {
    auto it = opened_.find(frameId);
    const std::string name = in.utf8();
    if (!in.ok() || it == opened_.end()) return;
    auto logOnce = [&](bool &logged, const char *why) {
      if (std::exchange(logged, true)) return;
      SDK_LOG("debug-webclient-level", 3, "[Bridge] page request '%s' of %s dropped: %s (not logged again)\n",
              forLog(name).c_str(), forLog(it->second.url).c_str(), why);
    };
    const auto handler = requestHandlers().find(name);
    if (handler == requestHandlers().end() || !handler->second.handler) {
      logOnce(loggedUnknown_, "no such request");
      return;
    }
    JsBridgeRecord record;
    switch (readRecord(in, record)) {
      case RecordRead::kOk:
        break;
      case RecordRead::kOversized:
        logOnce(loggedOversized_, "its record is too large");
        return;
      default:
        logOnce(loggedBad_, "its record is not a plain record");
        return;
    }
    const Opened info = it->second;  // the handler may run the loop, and frames come and go
    const JsBridgeRequester from{info.page, frameId, info.main ? 1 : 0, info.trusted ? 1 : 0, info.url.c_str()};
    handler->second.handler(handler->second.user, &from, &record);
  }

  // The settings record of a frame that opens, after the entries of the OPEN reply.
  void writeSettings(uint64_t frameId, const Opened &info, Writer &out) {
    JsBridgeRecord settings;
    if (g_settingsProvider) {
      const JsBridgeRequester frame{info.page, frameId, info.main ? 1 : 0, info.trusted ? 1 : 0, info.url.c_str()};
      g_settingsProvider(g_settingsUser, &frame, &settings);
    }
    // Whether the frame got the box's objects: the page side keeps an untrusted frame's file
    // databases apart by it.
    jsbridge_record_set_boolean(&settings, "trusted", info.trusted ? 1 : 0);
    writeRecord(out, &settings);
  }

  bool loggedUnknown_ = false, loggedOversized_ = false, loggedBad_ = false;
  const int process_;  // the web process at the other end
  RefusalLog bounds_{"requests over a memory bound"};

  static constexpr long kDefaultArrayLength = 1L << 20;
  static constexpr long kDefaultStringBytes = 16L << 20;
  static constexpr size_t kRequestSlack = 64u << 10;  // the request's own fields around its values

  std::string arrayBound(double length) {
    const long most = jscore_setting("js-box-array-max-length", kDefaultArrayLength);
    if (!(length > static_cast<double>(most))) return {};
    char text[64];
    std::snprintf(text, sizeof text, "an array of %.0f elements", length);
    return refuseBound(text, most, "elements", "js-box-array-max-length");
  }

  // The page's error for work over a memory bound, and one line in the log.
  std::string refuseBound(const std::string &what, long most, const char *unit, const char *setting) {
    if (bounds_.admit(fd()))
      SDK_LOG("debug-webclient-level", 3, "[Bridge] web process %d (fd %d): %s refused, the bound is %ld %s (%s)\n",
              process_, fd(), what.c_str(), most, unit, setting);
    return "the box stopped this request: " + what + " passes the bound of " + std::to_string(most) + " " + unit +
           " (" + setting + ")";
  }

  // The engine reports which process hosts a page, and the view its commit, on roads of their
  // own: both are waited for while the web process waits for its OPEN.
  void waitForTheView(uint64_t page, bool main, const std::string &url) {
    auto ready = [&] { return hosts(page) && (!main || !trusted(url) || pageUrl(page) == url); };
    const auto start = std::chrono::steady_clock::now();
    while (!ready() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kCommitWaitMs)) {
      if (!runIdle()) break;
      poll(nullptr, 0, 2);
    }
  }

  // Whether a frame opening with these reports gets objects, from what the box knows.
  bool decideTrust(uint64_t page, bool main, const std::string &url, const std::string &origin) {
    if (main) {
      const std::string top = pageUrl(page);
      return trusted(top) && (top == url || trusted(url));
    }
    // A subframe: its page, its URL and its real origin must all be trusted. An opaque origin
    // ("null": sandboxed, data:, srcdoc) or a frame without a URL of its own never is.
    return trusted(pageUrl(page)) && trusted(url) && trusted(origin);
  }

  void open(uint64_t frameId, Reader &in, Writer &out) {
    const uint64_t pageId = in.u64();
    const bool main = in.u8() != 0;
    const std::string url = in.utf8();
    const std::string origin = in.utf8();
    if (!in.ok()) return;
    waitForTheView(pageId, main, url);
    drop(frameId);
    if (!hosts(pageId)) {
      // A web process speaks only for the pages the engine runs in it.
      opened_.erase(frameId);
      if (foreignOpens_.admit(fd()))
        SDK_LOG("debug-webclient-level", 2,
                "[Bridge] web process %d (fd %d) opened a frame of page %llu, which it does not host: refused\n",
                process_, fd(), static_cast<unsigned long long>(pageId));
      writeRefused(out, "this web process does not host that page");
      return;
    }
    pages_.insert(pageId);
    auto frame = std::make_unique<BoxFrame>();
    frame->side = this;
    frame->id = frameId;
    frame->page = pageId;
    frame->main = main;
    frame->reportedUrl = url;
    frame->trusted = decideTrust(pageId, main, url, origin) && !refusedAsUntrusted(frameId, pageId);
    const Opened info{pageId, main, frame->trusted, url};
    opened_[frameId] = info;
    if (!frame->trusted) {
      if (untrustedOpens_.admit(fd())) SDK_LOG("debug-webclient-level", 4, "[Bridge] no objects for %s %s (origin %s) in a page showing %s\n",
              main ? "main frame" : "subframe", forLog(url).c_str(), forLog(origin).c_str(),
              forLog(pageUrl(pageId)).c_str());
      out.u8(kDone);
      out.u32(0);
      writeSettings(frameId, info, out);
      return;
    }
    // The page's address for the objects: the view's own for a main frame.
    frame->ctx = jscore_page_context_create(main ? pageUrl(pageId).c_str() : url.c_str());
    if (!frame->ctx) {
      writeRefused(out, "no context");
      return;
    }
    JSContextRef ctx = frame->ctx;
    // Box code that needs the page itself (history, scripts) reaches it through the frame.
    jscore_page_set_script_runner(ctx, runScriptInFrame, frame.get());
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    jscore_real_register(ctx, global);
    BoxFrame &f = *frame;
    frames_[frameId] = std::move(frame);
    JSObjectRef holder = jscore_real_get_holder();
    out.u8(kDone);
    if (!holder) {
      out.u32(0);
      writeSettings(frameId, info, out);
      return;
    }
    // What the registry put on the frame's box-side global: the holder's objects and the
    // objects pages registered (the "Global_Object" entry).
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, global);
    const size_t n = JSPropertyNameArrayGetCount(names);
    out.u32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      JSValueRef value = JSObjectGetProperty(ctx, global, name, nullptr);
      out.str(name);
      std::string error;
      if (!value || !encode(f, ctx, value, out, 0, error))
        out.u8(kUndefined);
      else
        markMember(f, ctx, value);
    }
    JSPropertyNameArrayRelease(names);
    writeSettings(frameId, info, out);
  }

  static int runScriptInFrame(void *user, const char *script) {
    auto *frame = static_cast<BoxFrame *>(user);
    return frame->side->runScript(frame->id, script, JSBRIDGE_DEFAULT_TIMEOUT_MS, nullptr);
  }

  std::unordered_map<uint64_t, std::unique_ptr<BoxFrame>> frames_;
};

// Event fields go to the page by value, as a plain object: the handler reads them without
// asking the box again.
bool encodeFields(JSContextRef ctx, JSObjectRef fields, Writer &out) {
  if (!fields) {
    out.u8(kUndefined);
    return true;
  }
  writePlainFields(ctx, fields, out);
  return true;
}

// Why a request got no answer, for the log: only the last reason waited on a time-out.
const char *whyNoAnswer(JsBridgeServer *server, int stateBefore) {
  if (stateBefore == JSBRIDGE_PEER_HUNG) return "not sent, the page does not answer";
  switch (jsbridge_server_state(server)) {
    case JSBRIDGE_PEER_BLOCKED: return "not sent or given up, the page is in a script dialog";
    case JSBRIDGE_PEER_GONE: return "the connection is closed, page";
    default: return "no answer from the page";
  }
}

// Output that waits on a connection served from the loop goes when the socket takes it.
void onWritable(int, int, uintptr_t user) {
  auto *side = reinterpret_cast<BoxSide *>(user);
  if (side->flushOutput() && side->outputWaits()) return;
  McEventLoop_unwatchFd(side->writeWatchId_);
  side->writeWatchId_ = 0;
}

void onReadable(int, int, uintptr_t user) {
  auto *side = reinterpret_cast<BoxSide *>(user);
  const bool wasHung = side->hung();
  const int served = side->serve(0, kMessagesPerRound);
  if (wasHung && !side->hung()) SDK_LOG("debug-webclient-level", 3, "[Bridge] web process (fd %d) answers again\n", side->fd());
  if (served < 0 && side->watchId_) {
    SDK_LOG("debug-webclient-level", 3, "[Bridge] web process connection closed\n");
    McEventLoop_unwatchFd(side->watchId_);
    side->watchId_ = 0;
  }
}

}  // namespace

struct JsBridgeServer {
  std::unique_ptr<BoxSide> side;
};

extern "C" {

JsBridgeServer *jsbridge_server_create(int fd) { return jsbridge_server_create_for_process(fd, peerProcess(fd)); }

JsBridgeServer *jsbridge_server_create_for_process(int fd, int process) {
  if (fd < 0) return nullptr;
  return new JsBridgeServer{std::make_unique<BoxSide>(fd, process)};
}

void jsbridge_server_destroy(JsBridgeServer *server) { delete server; }

int jsbridge_server_serve(JsBridgeServer *server) {
  if (!server) return -1;
  const bool wasHung = server->side->hung();
  const int served = server->side->serve(0, kMessagesPerRound);
  if (wasHung && !server->side->hung())
    SDK_LOG("debug-webclient-level", 3, "[Bridge] web process (fd %d) answers again\n", server->side->fd());
  return served < 0 ? -1 : 0;
}

int jsbridge_server_watch(JsBridgeServer *server) {
  if (!server) return -1;
  if (server->side->watchId_) return 0;
  BoxSide *side = server->side.get();
  side->setOutputWaiting(
      [](void *user) {
        auto *s = static_cast<BoxSide *>(user);
        if (!s->writeWatchId_)
          s->writeWatchId_ = McEventLoop_watchFd(s->fd(), POLLOUT, onWritable, reinterpret_cast<uintptr_t>(s));
      },
      side);
  server->side->watchId_ =
      McEventLoop_watchFd(server->side->fd(), POLLIN, onReadable, reinterpret_cast<uintptr_t>(server->side.get()));
  return server->side->watchId_ ? 0 : -1;
}

void jsbridge_server_set_idle(JsBridgeServer *server, void (*idle)(void *user), void *user) {
  if (server) server->side->setIdle(idle, user);
}

void jsbridge_server_set_pending(JsBridgeServer *server, void (*pending)(void *user), void *user) {
  if (server) server->side->setPending(pending, user);
}

void jsbridge_server_set_output_waiting(JsBridgeServer *server, void (*waiting)(void *user), void *user) {
  if (server) server->side->setOutputWaiting(waiting, user);
}

int jsbridge_server_flush(JsBridgeServer *server) {
  if (!server || !server->side->flushOutput()) return -1;
  return server->side->outputWaits() ? 1 : 0;
}

int jsbridge_server_stalled(JsBridgeServer *server) { return server && server->side->stalled() ? 1 : 0; }

void jsbridge_set_page_url(uint64_t page, const char *url) {
  if (url)
    pageUrls()[page] = url;
  else
    pageUrls().erase(page);
  noteHostedPage(page);
}

void jsbridge_set_page_process(uint64_t page, int process) {
  if (process > 0)
    pageProcesses()[page] = process;
  else
    pageProcesses().erase(page);
  noteHostedPage(page);
}

int jsbridge_process_hosted_untrusted(int process) { return process > 0 && hostedUntrusted(process) ? 1 : 0; }

void jsbridge_forget_process(int process) { untrustedProcesses().erase(process); }

int jsbridge_url_taints_process(const char *url) {
  if (!url || !*url || std::strcmp(url, "about:blank") == 0) return 0;
  return jsbridge_origin_is_trusted(url) ? 0 : 1;
}

JSGlobalContextRef jsbridge_server_frame_context(JsBridgeServer *server, uint64_t frame) {
  FrameBase *f = server ? server->side->trustedFrame(frame) : nullptr;
  return f ? f->ctx : nullptr;
}

uint64_t jsbridge_requests_served(void) { return g_requestsServed.load(std::memory_order_relaxed); }

int jsbridge_server_exported_count(JsBridgeServer *server, uint64_t frame) {
  FrameBase *f = server ? server->side->findFrame(frame) : nullptr;
  return f ? static_cast<int>(f->refs.exported.size()) : -1;
}

int jsbridge_server_imported_count(JsBridgeServer *server, uint64_t frame) {
  FrameBase *f = server ? server->side->findFrame(frame) : nullptr;
  return f ? static_cast<int>(f->refs.imported.size()) : -1;
}

int jsbridge_server_dispatch_event(JsBridgeServer *server, uint64_t frame, const char *name, JSObjectRef fields,
                                   int timeoutMs, int *consumed, JSValueRef *result) {
  if (consumed) *consumed = 0;
  if (result) *result = nullptr;
  FrameBase *f = server && name ? server->side->trustedFrame(frame) : nullptr;
  if (!f) return -1;
  Writer w;
  w.u8(kEvent);
  w.str(std::string(name));
  encodeFields(f->ctx, fields, w);
  const int before = jsbridge_server_state(server);
  Reply r = server->side->ask(frame, w, timeoutMs > 0 ? timeoutMs : JSBRIDGE_DEFAULT_TIMEOUT_MS);
  if (r.status != kDone) {
    SDK_LOG("debug-webclient-level", 4, "[Bridge] event %s: %s\n", name, whyNoAnswer(server, before));
    return -1;
  }
  f = server->side->findFrame(frame);  // the frame may have gone while we waited
  if (!f) return -1;
  Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
  const int wasConsumed = in.u8();
  JSValueRef value = server->side->decode(*f, f->ctx, in);
  if (!in.ok()) return -1;
  if (consumed) *consumed = wasConsumed ? 1 : 0;
  if (result) *result = value;
  return 0;
}

int jsbridge_server_post_event(JsBridgeServer *server, uint64_t frame, const char *name, JSObjectRef fields) {
  FrameBase *f = server && name ? server->side->trustedFrame(frame) : nullptr;
  if (!f || server->side->closed()) return -1;
  Writer w;
  w.u8(kEvent);
  w.str(std::string(name));
  encodeFields(f->ctx, fields, w);
  server->side->notice(frame, w);
  return 0;
}

JSValueRef jsbridge_server_frame_window(JsBridgeServer *server, uint64_t frame, JSContextRef ctx) {
  return server ? server->side->frameWindow(frame, ctx) : nullptr;
}

JSValueRef jsbridge_server_plugin_element(JsBridgeServer *server, uint64_t frame, uint32_t id, JSContextRef ctx) {
  return server ? server->side->pluginElement(frame, id, ctx) : nullptr;
}

void jsbridge_set_reference_argument(const char *functionName, int index) { setReferenceArgument(functionName, index); }

JSGlobalContextRef jsbridge_reference_context(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value || !isProxy(ctx, value)) return nullptr;
  ProxyData *d = proxyData(JSValueToObject(ctx, value, nullptr));
  for (BoxSide *side : liveSides()) {
    if (!d || d->peer != side) continue;
    FrameBase *frame = side->findFrame(d->frame);
    return frame ? frame->ctx : nullptr;
  }
  return nullptr;
}

JSValueRef jsbridge_page_main_window(uint64_t page, JSContextRef ctx) {
  for (BoxSide *side : liveSides())
    if (const uint64_t frame = side->mainFrameOf(page)) return side->frameWindow(frame, ctx);
  return nullptr;
}

void jsbridge_set_settings_provider(JsBridgeSettingsProvider provider, void *user) {
  g_settingsProvider = provider;
  g_settingsUser = user;
}

int jsbridge_set_request_handler(const char *name, JsBridgeRequestHandler handler, void *user) {
  if (!name || !*name || std::strlen(name) > kMaxRequestName) return -1;
  if (handler)
    requestHandlers()[name] = RequestHandler{handler, user};
  else
    requestHandlers().erase(name);
  return 0;
}

int jsbridge_page_notice(uint64_t page, const char *name, const JsBridgeRecord *record) {
  if (!name || !*name) return 0;
  int sent = 0;
  for (BoxSide *side : liveSides()) sent += side->pageNotice(page, name, record);
  return sent;
}

int jsbridge_frame_notice(uint64_t page, uint64_t frame, const char *name, const JsBridgeRecord *record) {
  if (!name || !*name || !frame) return 0;
  int sent = 0;
  for (BoxSide *side : liveSides()) sent += side->pageNotice(page, name, record, frame);
  return sent;
}

int jsbridge_server_run_script(JsBridgeServer *server, uint64_t frame, const char *script, int timeoutMs,
                               JSValueRef *result) {
  if (result) *result = nullptr;
  return server ? server->side->runScript(frame, script, timeoutMs, result) : -1;
}
}  // extern "C"

extern "C" {

void jsbridge_server_set_blocked(JsBridgeServer *server, int blocked) {
  if (!server) return;
  server->side->setBlocked(blocked != 0);
  SDK_LOG("debug-webclient-level", 5, "[Bridge] web process %s a script dialog\n", blocked ? "blocked in" : "out of");
}

int jsbridge_server_state(JsBridgeServer *server) {
  if (!server || server->side->closed()) return JSBRIDGE_PEER_GONE;
  if (server->side->blocked()) return JSBRIDGE_PEER_BLOCKED;
  return server->side->hung() ? JSBRIDGE_PEER_HUNG : JSBRIDGE_PEER_READY;
}

int jsbridge_server_hosts_page(JsBridgeServer *server, uint64_t page) {
  return server && page && server->side->pages_.count(page) ? 1 : 0;
}

}  // extern "C"

namespace {

void copyText(char *to, size_t size, const std::string &text) { std::snprintf(to, size, "%s", text.c_str()); }

// The sound descriptions after a KEY or NAVIGATE answer: at most JSBRIDGE_MAX_SOUNDS are kept,
// the rest counted as dropped. A short or malformed part leaves the sounds unanswered.
void readSounds(Reader &in, JsBridgeSounds &out) {
  out.answered = 0;
  out.count = 0;
  if (in.u8() != 1 || !in.ok()) return;
  out.frame = in.u64();
  out.previousFrame = in.u64();
  out.document = in.u32();
  out.focused = in.u32();
  out.previous = in.u32();
  out.form = in.u32();
  out.flags = in.u32();
  out.stopElement = in.u32();
  copyText(out.basePath, sizeof out.basePath, in.utf8());
  out.dropped = in.u32();
  const uint32_t n = in.u32();
  if (!in.ok()) return;
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    JsBridgeSound s{};
    s.who = in.u8();
    s.action = in.u16();
    s.volume = static_cast<int32_t>(in.u32());
    s.playControl = in.u16();
    s.times = static_cast<int32_t>(in.u32());
    copyText(s.src, sizeof s.src, in.utf8());
    if (!in.ok()) return;
    if (out.count < JSBRIDGE_MAX_SOUNDS)
      out.items[out.count++] = s;
    else
      ++out.dropped;
  }
  if (out.dropped)
    SDK_LOG("debug-webclient-level", 4, "[Bridge] %u sound descriptions of a key dropped\n", out.dropped);
  out.answered = in.ok() ? 1 : 0;
}

}  // namespace

extern "C" {

int jsbridge_server_dispatch_key(JsBridgeServer *server, uint64_t page, const JsBridgeKeyEvent *wire, int timeoutMs,
                                 JsBridgeKeyAnswer *answer) {
  if (answer) *answer = JsBridgeKeyAnswer{0, 1, 0, 0, 0};
  if (!server || !wire || !wire->name || server->side->closed()) return -1;
  auto text = [](const char *s) { return std::string(s ? s : ""); };
  Writer w;
  w.u8(kKey);
  w.u64(page);
  w.str(text(wire->name));
  w.f64(wire->keyCode);
  w.f64(wire->charCode);
  w.str(text(wire->key));
  w.str(text(wire->keyIdentifier));
  uint16_t bits = 0;
  if (wire->shift) bits |= 1;
  if (wire->ctrl) bits |= 2;
  if (wire->alt) bits |= 4;
  if (wire->raw) bits |= 8;
  if (wire->edit) bits |= 16;
  if (wire->activate) bits |= 32;
  if (wire->keypressAsIrkeypress) bits |= 64;
  if (wire->hasNumericType) bits |= 128;
  if (wire->hasParam) bits |= 256;
  if (wire->realInput) bits |= 512;
  if (wire->sounds) bits |= 1024;
  w.u16(bits);
  w.f64(wire->rawCode);
  w.f64(wire->rawFlags);
  w.f64(wire->param);
  w.f64(wire->numericType);
  w.str(text(wire->command));
  w.str(text(wire->insert));
  w.u16(static_cast<uint16_t>(wire->scroll > 0 && wire->scroll < 0x10000 ? wire->scroll : 0));
  if (wire->sounds) {
    w.f64(wire->soundKey);
    wire->sounds->answered = 0;
    wire->sounds->count = 0;
  }
  const int before = jsbridge_server_state(server);
  Reply r = server->side->ask(0, w, timeoutMs > 0 ? timeoutMs : JSBRIDGE_DEFAULT_TIMEOUT_MS);
  if (r.status != kDone) {
    SDK_LOG("debug-webclient-level", 4, "[Bridge] key event %s: %s %llu\n", wire->name,
            whyNoAnswer(server, before), static_cast<unsigned long long>(page));
    return -1;
  }
  Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
  const int consumed = in.u8();
  const auto value = static_cast<int32_t>(in.u32());
  const int edited = in.u8();
  const int scrolled = in.u8();
  const int real = in.u8();
  if (!in.ok()) return -1;
  if (answer) *answer = JsBridgeKeyAnswer{consumed ? 1 : 0, value, edited ? 1 : 0, scrolled ? 1 : 0, real ? 1 : 0};
  if (wire->sounds && !in.atEnd()) readSounds(in, *wire->sounds);
  return 0;
}

int jsbridge_server_navigate(JsBridgeServer *server, uint64_t page, int what, unsigned bits, int timeoutMs,
                             JsBridgeNavigation *answer, void (*line)(void *user, const char *text), void *user,
                             JsBridgeSounds *sounds, double soundKey) {
  if (answer) *answer = JsBridgeNavigation{};
  if (sounds) {
    sounds->answered = 0;
    sounds->count = 0;
  }
  if (!server || server->side->closed() || what < 0 || what > 6) return -1;
  bits &= ~static_cast<unsigned>(JSBRIDGE_NAVIGATE_SOUNDS);
  if (sounds) bits |= JSBRIDGE_NAVIGATE_SOUNDS;
  Writer w;
  w.u8(kNavigate);
  w.u64(page);
  w.u8(static_cast<uint8_t>(what));
  w.u8(static_cast<uint8_t>(bits));
  if (sounds) w.f64(soundKey);
  const int before = jsbridge_server_state(server);
  Reply r = server->side->ask(0, w, timeoutMs > 0 ? timeoutMs : JSBRIDGE_DEFAULT_TIMEOUT_MS);
  if (r.status != kDone) {
    SDK_LOG("debug-webclient-level", 4, "[Bridge] focus move %d: %s %llu\n", what, whyNoAnswer(server, before),
            static_cast<unsigned long long>(page));
    return -1;
  }
  Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
  JsBridgeNavigation a{};
  a.consumed = in.u8() ? 1 : 0;
  a.moved = in.u8() ? 1 : 0;
  a.x = static_cast<int32_t>(in.u32());
  a.y = static_cast<int32_t>(in.u32());
  a.width = static_cast<int32_t>(in.u32());
  a.height = static_cast<int32_t>(in.u32());
  const uint32_t n = in.u32();
  if (!in.ok()) return -1;
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    const std::string text = in.utf8();
    if (in.ok() && line) line(user, text.c_str());
  }
  if (answer) *answer = a;
  if (sounds && what >= 3 && in.ok() && !in.atEnd()) readSounds(in, *sounds);
  return 0;
}

unsigned jsbridge_server_real_keys(JsBridgeServer *server) { return server ? server->side->realKeys_ : 0; }

int jsbridge_server_wait_real_keys(JsBridgeServer *server, unsigned count, int timeoutMs) {
  if (!server) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (static_cast<int>(server->side->realKeys_ - count) < 0) {
    if (server->side->closed() || server->side->blocked() || std::chrono::steady_clock::now() >= end) return -1;
    server->side->serve(kRealKeySliceMs);
  }
  return 0;
}

int jsbridge_server_page_state(JsBridgeServer *server, uint64_t page, int timeoutMs, JsBridgePageState *state) {
  if (state) *state = JsBridgePageState{};
  if (!server || server->side->closed()) return -1;
  Writer w;
  w.u8(kPageState);
  w.u64(page);
  Reply r = server->side->ask(0, w, timeoutMs > 0 ? timeoutMs : JSBRIDGE_DEFAULT_TIMEOUT_MS);
  if (r.status != kDone) return -1;
  Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
  const uint32_t flags = in.u32();
  const double since = in.f64();
  const std::string url = in.utf8();
  if (!in.ok()) return -1;
  if (state) {
    state->flags = flags;
    state->sinceLoadMs = since;
    std::snprintf(state->url, sizeof state->url, "%s", url.c_str());
  }
  return 0;
}

}  // extern "C"

// One end of the bridge connection: message framing (bridge_wire.cpp), value encoding
// (bridge_values.cpp), proxies for the other side's objects (bridge_proxy.cpp), and the tables
// of references and the blocking request/reply exchange that serves nested requests while it
// waits (bridge_peer.cpp).
#ifndef BRIDGE_PEER_H
#define BRIDGE_PEER_H

#include "jsbridge.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jsbridge {

enum MsgType : uint8_t { kRequest = 1, kReply = 2, kNotice = 3 };
enum Op : uint8_t {
  kHello = 1, kOpen, kGet, kSet, kCall, kConstruct, kDelete, kKeys, kRelease, kGone, kEvent, kScript, kKey,
  kPageState, kRealKey, kGlobal, kPageRequest, kPageNotice, kNavigate, kPluginElement, kCollect
};
enum Status : uint8_t { kDone = 0, kThrew = 1, kRefused = 2 };
enum Tag : uint8_t {
  kUndefined = 0, kNull, kBoolean, kNumber, kString, kTheirRef, kOurRef, kArray, kObject, kAbsent
};

class Writer {
 public:
  // Room for a usual request or answer from the start: it grows once, not byte by byte.
  Writer() { bytes.reserve(64); }
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) { for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i))); }
  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i))); }
  void u64(uint64_t v) { for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i))); }
  void f64(double v);
  void str(JSStringRef s);
  void str(const std::string &utf8);
};

class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  bool atEnd() const { return p_ >= end_; }
  size_t remaining() const { return ok_ ? static_cast<size_t>(end_ - p_) : 0; }
  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  double f64();
  // A new JSString (caller releases), or null on a short message.
  JSStringRef str();
  std::string utf8();

 private:
  uint64_t take(int n);
  const uint8_t *p_;
  const uint8_t *end_;
  bool ok_ = true;
};

struct Message {
  uint8_t type = 0;
  uint32_t seq = 0;
  uint64_t frame = 0;
  std::vector<uint8_t> body;
  size_t dropped = 0;  // a body over the reader's bound (messageBound) is not kept: its size
};

class Peer;

// An allocator whose resize leaves new bytes as they are: the socket buffer grows by a whole read
// chunk before every read, and clearing 64 KiB for a message of a few dozen bytes would cost more
// than the read.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// What a proxy object carries: which peer and frame it belongs to and the other side's id.
struct ProxyData {
  Peer *peer;  // null once the frame or the connection is gone
  uint64_t frame;
  uint64_t id;
  int referenceArgument = -1;  // a function's argument that goes as a reference, or -1
  // A kept method (page side): the holder and name it was first kept as, forgotten when the box
  // answers a call of it that the member has changed. memberOf 0: none.
  uint64_t memberOf = 0;
  std::u16string memberName{};
};

// The engine's weak handles (exported by its library, absent from its public headers). A
// collection that finds the object dead clears its handles; the object's finalizer runs only
// later, when the collector sweeps its memory.
extern "C" {
typedef const struct OpaqueJSWeak *JSWeakRef;
JSWeakRef JSWeakCreate(JSContextGroupRef group, JSObjectRef object);
void JSWeakRelease(JSContextGroupRef group, JSWeakRef weak);
JSObjectRef JSWeakGetObject(JSWeakRef weak);
}

// Reference kinds after tag 5: 0 object, 1 function, 2 array, 3 an object that constructs but
// cannot be called (a class with a constructor callback only); kFunctionWithReferenceArgument + i
// is a function whose argument i is sent as a reference of the calling frame.
constexpr uint8_t kConstructorObject = 3;
constexpr uint8_t kFunctionWithReferenceArgument = 16;
constexpr int kMaxReferenceArgument = 15;

// The argument that calls of this box function send by reference (jsbridge_set_reference_argument),
// or -1.
int referenceArgumentOf(JSContextRef ctx, JSObjectRef function);
void setReferenceArgument(const char *functionName, int index);

// Writes the object's own enumerable fields as an object by value (tag 8): booleans, numbers,
// strings and null as they are, every other value (and a getter that throws) as undefined.
void writePlainFields(JSContextRef ctx, JSObjectRef object, Writer &out);

// Whether the object has the member, counting one whose getter raises (the engine's own check
// reports such a member as absent).
bool hasMember(JSContextRef ctx, JSObjectRef object, JSStringRef name);
// JSObjectHasProperty that never leaves an exception pending (a throwing lookup counts as present).
bool hasProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name);

// Whether a value is a proxy of either side's proxy classes, and the data a proxy carries.
bool isProxy(JSContextRef ctx, JSValueRef value);
// A proxy's GET sent to its side: the value, or null when that side has no such member (the
// proxy's own prototype on this side is not asked).
JSValueRef forwardGet(JSContextRef ctx, JSObjectRef proxy, JSStringRef name, JSValueRef *exception);
ProxyData *proxyData(JSObjectRef object);

// References of one frame.
struct RefTables {
  struct Exported {
    JSValueRef value;
    uint32_t sent;
    bool member = false;  // handed out as a member of an object (may be called by the other side)
    // A box method the page may keep: the holder and the name it was first read as (0: none).
    uint64_t keptHolder = 0;
    std::u16string keptName{};
  };
  struct Imported {
    JSObjectRef proxy;
    ProxyData *data;
    uint32_t received;
    // The engine's weak handle of the proxy, or null.
    JSWeakRef weak = nullptr;
  };
  uint64_t nextId = 1;
  std::unordered_map<uint64_t, Exported> exported;
  std::unordered_map<JSObjectRef, uint64_t> exportedIds;
  std::unordered_map<uint64_t, Imported> imported;
};

// Methods of the box's objects that a page side keeps: by the holder's reference id and the
// member's name, the function's reference id. A kept function is held only as long as the page
// holds its proxy.
struct MemberCache {
  static constexpr size_t kMaxEntries = 256;
  std::unordered_map<uint64_t, std::unordered_map<std::u16string, uint64_t>> byHolder;
  size_t entries = 0;
  // The function's reference id, or 0.
  uint64_t find(uint64_t holder, const std::u16string &name) const;
  void keep(uint64_t holder, const std::u16string &name, uint64_t function);
  void forget(uint64_t holder, const std::u16string &name);
  void forgetHolder(uint64_t holder);
};

// The frame-specific side of a peer.
struct FrameBase {
  uint64_t id = 0;
  JSGlobalContextRef ctx = nullptr;
  RefTables refs;
  MemberCache members;
};

// The proxy of an imported reference while the collector still counts it alive, else null
// (found dead by a collection, its finalizer not yet run).
JSObjectRef liveProxy(const RefTables::Imported &entry);

// A member name as the cache keys it.
std::u16string memberKey(JSStringRef name);
// Whether the object's member `name` is a data property (not a getter, nor answered by a class
// callback alone), on the object or its prototype chain.
bool isDataMember(JSContextRef ctx, JSObjectRef object, const std::u16string &name);

// Flags after the value of a GET reply and after the value of a CALL reply (box to page).
// GET: the member is a method of a box object (a data property holding a function), which the
// page may keep and call without reading it again. CALL: the function was kept, and the member
// it was kept as is no longer this function: the call still reached it (as a call of a function
// the page holds does), and the page forgets it as that member.
constexpr uint8_t kMemberKeep = 1;
constexpr uint8_t kMemberChanged = 1;

// The result of a request: status and the reply body after the status byte.
struct Reply {
  int status = -1;  // -1: no reply (time-out, closed connection)
  Message msg;
  size_t offset = 0;
};

class Peer {
 public:
  explicit Peer(int fd, bool boxSide);
  virtual ~Peer();
  int fd() const { return fd_; }
  bool closed() const { return closed_; }

  // Sends a request and waits for its reply, serving what arrives meanwhile; a negative
  // time-out stands for the side's own (proxyTimeoutMs).
  Reply request(uint64_t frame, Writer &body, int timeoutMs);
  // The two halves of a request, for a caller with work to do while the other side answers:
  // ask sends it (false when it cannot be sent: request would answer nothing), awaitReply
  // then waits as request does, its time-out counted from the ask.
  struct Asked {
    uint32_t seq = 0;
    std::chrono::steady_clock::time_point at;
  };
  bool ask(uint64_t frame, Writer &body, Asked &asked);
  Reply awaitReply(const Asked &asked, int timeoutMs);
  void notice(uint64_t frame, Writer &body);
  // Handles every message already received or readable now; waits up to timeoutMs for
  // the first. The number handled, or -1 once closed.
  int serve(int timeoutMs, int maxMessages = -1);
  // A whole message has been read from the socket and waits to be served.
  bool hasBufferedMessage() const;
  void flushReleases();
  // Box side: writes never block. What the socket does not take waits in the connection's
  // queue; a reader that lets it pass kMaxQueuedBytes, or drains less than kMinDrainBytes of it
  // in kStallMs while it holds kFullBytes or more (not counting time in a script dialog), is cut
  // off (stalled()).
  bool outputWaits() const { return !outq_.empty(); }
  // Writes what the socket takes now; false once the connection is closed.
  bool flushOutput();
  bool stalled() const { return stalled_; }
  // Called when output starts to wait (the owner then watches for the socket to take more).
  void setOutputWaiting(void (*waiting)(void *), void *user) { outputWaiting_ = waiting; outputWaitingUser_ = user; }
  static constexpr size_t kMaxQueuedBytes = JSBRIDGE_MAX_QUEUED_BYTES;
  static constexpr size_t kMinDrainBytes = 64u << 10;
  static constexpr size_t kFullBytes = 256u << 10;
  static constexpr int kStallMs = JSBRIDGE_STALL_MS;
  // Release notices: references per notice, and the queued bytes above which they wait.
  static constexpr size_t kReleasesPerNotice = 4096;
  static constexpr size_t kReleaseRoomBytes = 256u << 10;
  void setIdle(void (*idle)(void *), void *user) { idle_ = idle; idleUser_ = user; }
  // Runs the idle callback once; false when there is none.
  bool runIdle() {
    if (!idle_) return false;
    idle_(idleUser_);
    return true;
  }
  void setProxyTimeout(int ms) { proxyTimeoutMs_ = ms; }
  // Called when a request returns and a whole message it read along with its reply still
  // waits in the buffer: the socket will not signal it again, so the owner serves it soon
  // (from its loop, not from inside the caller of the request).
  void setPending(void (*pending)(void *), void *user) { pending_ = pending; pendingUser_ = user; }

  // The box side's knowledge of the other end: blocked in a script dialog (counted, nested
  // dialogs add up) or hung (a request timed out and nothing has come since). Requests to such
  // a peer fail at once, and one that is waiting when the peer blocks stops waiting.
  void setBlocked(bool on);
  bool blocked() const { return blocked_ > 0; }
  bool hung() const { return hung_; }

  // Values.
  bool encode(FrameBase &frame, JSContextRef ctx, JSValueRef value, Writer &out, int depth, std::string &error);
  JSValueRef decode(FrameBase &frame, JSContextRef ctx, Reader &in, int depth = 0);
  // Reads a reply's result: the value, or sets *exception from a thrown or refused reply.
  JSValueRef replyValue(FrameBase &frame, JSContextRef ctx, Reply &reply, JSValueRef *exception);
  static std::string errorText(JSContextRef ctx, JSValueRef error);
  static JSValueRef makeError(JSContextRef ctx, const std::string &message);

  // Drops every reference of a frame (the frame went away).
  void releaseFrameRefs(FrameBase &frame);
  // Serves one proxy operation (GET, SET, CALL, ...) on an exported reference; writes the
  // reply into out. Shared by both sides.
  void serveRefOp(FrameBase &frame, uint8_t op, Reader &in, Writer &out);
  // Whether the exported object `holder` still has `function` as its member `name`.
  bool sameMember(FrameBase &frame, uint64_t holder, JSStringRef name, JSObjectRef function);

  virtual FrameBase *findFrame(uint64_t frame) = 0;
  void proxyFinalized(ProxyData *data);

  // What the other side may reach of this side's objects. The box side limits pages to the
  // members the box hands out; the page side serves the box everything.
  enum class Access { kServe, kAbsent, kRefuse };
  virtual Access memberAccess(JSContextRef, JSObjectRef, JSStringRef, uint8_t /*op*/, std::string & /*why*/) {
    return Access::kServe;
  }
  virtual bool mayInvoke(JSContextRef, const RefTables::Exported &, JSObjectRef, std::string & /*why*/) { return true; }
  // Names never served on any object, whatever it is (why says so).
  virtual bool refusesName(JSStringRef, std::string & /*why*/) { return false; }
  // Whether a frame of this side may take part in forwarding (the box: it is open and trusted).
  virtual bool frameTrusted(uint64_t) { return true; }
  // Writes the object as a reference owned by this side (tag 5), whatever the rule for its kind.
  void writeReference(FrameBase &frame, JSObjectRef object, Writer &out);
  // Box side: false for a box object that a page may not hand back to box code (why says so):
  // box code would call it with what the page supplies.
  virtual bool mayTakeBack(JSContextRef, JSObjectRef, std::string & /*why*/) { return true; }
  // False for an object that must never cross (why says so).
  virtual bool mayExport(JSContextRef, JSObjectRef, std::string & /*why*/) { return true; }
  // The largest message body this side keeps; the body of a longer one is read past, and the
  // message handled with its size in `dropped`.
  virtual size_t messageBound() { return SIZE_MAX; }
  // A body of at most this many bytes is always within messageBound (it is not asked).
  virtual size_t messageBoundFloor() { return 0; }
  // Box side: what a page may have the box build. Empty when the value (a string or array the
  // request hands the box or gets back from it) is within the bounds, else the bound it passes.
  virtual std::string boundPassed(JSContextRef, JSValueRef) { return {}; }
  // The same for a SET of `name` to `value` on the object (an array's length or index).
  virtual std::string boundPassedBySet(JSContextRef, JSObjectRef, JSStringRef, JSValueRef) { return {}; }
  // The box side cut the connection off (why says so).
  virtual void noteCutOff(const char * /*why*/) {}
  // Non-empty when the work of the current request was ended from outside (its reason).
  virtual std::string stoppedReason() { return {}; }

 protected:
  virtual void handleRequest(const Message &msg, Reader &in, uint8_t op, Writer &reply) = 0;
  virtual void handleNotice(const Message &msg, Reader &in, uint8_t op) = 0;
  void send(uint8_t type, uint32_t seq, uint64_t frame, const Writer &body);
  void markClosed();
  static void writeRefused(Writer &out, const std::string &why);
  static void writeThrew(Writer &out, JSContextRef ctx, JSValueRef exception);
  // A thrown reply that the other side raises as an error of that name ("TypeError", ...).
  static void writeThrewNamed(Writer &out, const char *errorName, const std::string &message);
  // Marks an exported object as handed out as a member.
  static void markMember(FrameBase &frame, JSContextRef ctx, JSValueRef value);
  // Why a value decoded since the last call was refused (mayTakeBack), once; empty if none was.
  std::string takeBackRefusal() { return std::exchange(takenBackRefusal_, std::string()); }

 private:
  bool readMessage(Message &msg, int timeoutMs);
  // Reads what the socket holds now into the buffer, without waiting: recv's result (errno in
  // error).
  ssize_t readWaiting(int &error);
  // A short look for an answer before the wait sleeps in poll: whether to look now, and what
  // the look found.
  bool spinBeforeWait();
  void spinDone(bool answered);
  static constexpr int kSpinUs = 50;
  static constexpr int kMaxSpinMisses = 6;
  int spinMisses_ = 0;  // looks in a row that found no answer
  int spinPause_ = 0;   // waits still to go without a look
  void queueOutput(std::vector<uint8_t> bytes);
  // Box side: writes a message straight to the socket while nothing waits before it; what the
  // socket does not take goes to the queue. False when the message went to the queue whole.
  bool sendDirect(const uint8_t *head, size_t headSize, const Writer &body);
  void cutOff(const char *why);
  void dispatch(const Message &msg);
  JSObjectRef makeProxy(FrameBase &frame, JSContextRef ctx, uint64_t id, uint8_t kind);

  // Requests served inside one another on this side at most.
  static constexpr int kMaxNesting = 48;

  int fd_;
  bool boxSide_;
  int nesting_ = 0;
  bool closed_ = false;
  uint32_t nextSeq_ = 1;
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> inbuf_;
  size_t skipLeft_ = 0;  // bytes of a dropped message still to be read past
  bool lastReadShort_ = false;  // the last read took less than it could: the socket was empty
  bool notSocket_ = false;      // the descriptor is no socket: reads of what waits go through poll
  std::map<uint32_t, Message> replies_;  // replies read while serving nested requests
  std::vector<uint32_t> waiting_;        // sequences of requests still waited for
  std::map<uint64_t, std::vector<std::pair<uint64_t, uint32_t>>> pendingReleases_;
  void (*idle_)(void *) = nullptr;
  void *idleUser_ = nullptr;
  void (*pending_)(void *) = nullptr;
  void *pendingUser_ = nullptr;
  int proxyTimeoutMs_ = JSBRIDGE_DEFAULT_TIMEOUT_MS;
  int blocked_ = 0;
  bool hung_ = false;
  std::string takenBackRefusal_;  // set by decode: a box object the page may not hand back
  // The box side's output queue: whole messages, the first one written up to outOffset_.
  std::deque<std::vector<uint8_t>> outq_;
  size_t outqBytes_ = 0;
  size_t outOffset_ = 0;
  std::chrono::steady_clock::time_point drainSince_;  // the start of the current drain window
  size_t drained_ = 0;                               // bytes written in it
  bool stalled_ = false;
  bool flushingReleases_ = false;
  void (*outputWaiting_)(void *) = nullptr;
  void *outputWaitingUser_ = nullptr;
};

}  // namespace jsbridge

#endif

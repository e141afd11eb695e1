// The HTTP version-server check: a page names a server; its answer is the IP upgrade
// description itself or names the real version server ("VersionServer", an http:// address,
// "TimeServer"), whose answer is then the description. The loader's tick checks it.
//
// Threads: the start runs on the page thread, the transport's notices on the opener's loop
// (or the transport's timer thread), the tick on "brellian_loader". The record lock (one,
// recursive, also guarding the module variable) is held by each of them for its whole run, so
// a start never overlaps a tick and a notice for a second request waits until the tick that
// made it has finished. The notice fills the buffer and then stores status 0x300A with release
// order; the tick reads status with acquire order before it reads the buffer. Lock order: the
// record lock, then the transport's mutex or the check lock.
#include "loader_log.h"
#include "loader_module.h"
#include "loader_parts_internal.h"
#include "iploader.h"
#include "iploader_state.h"
#include "loader_api.h"
#include "transport.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr uint32_t kIdle = 0x3000;
constexpr uint32_t kAnswered = 0x300A;
constexpr uint32_t kBufferSize = 4096;
constexpr size_t kUrlField = 2112;
constexpr size_t kServerUrlMax = 2047;  // longest version-server address taken from an answer
constexpr int kRequestMode = 1;
constexpr int kTimeoutMs = 300000;

// Transport notices beside the ones transport.h names.
constexpr int kReqError2 = 0x3011;
constexpr int kReqNotFound = 0x3012;
constexpr int kReqTimeout = 0x301C;
constexpr int kReqSocketClosed = 0x301D;
constexpr int kReqRedirect = 0x300F;
constexpr int kReqUnexpected = 0x3022;
constexpr int kValueRequestStatus = 0x4052;

enum State : uint32_t { kStateIdle = 0, kStateFirst = 1, kStateServer = 2, kStateDone = 3 };

struct HttpUpgrd {
  TransportSession *session = nullptr;
  std::atomic<uint32_t> status{kIdle};
  char buffer[kBufferSize + 1] = {};  // one zero byte always follows the body
  uint32_t buffer_size = kBufferSize;
  char url[kUrlField] = {};
  uint32_t state = kStateIdle;
};

std::recursive_mutex g_lock;     // the record lock
HttpUpgrd *g_record = nullptr;   // under g_lock

void serverError() { Loader_postEvent(LOADER_EVENT_GROUP, UVO_IPLOADER_SERVER_ERROR, 0); }

// Only web addresses are requested: the address comes from a page or a server, and another
// scheme (file://, ftp://) must not make the transport read or write anything else.
bool webAddress(const char *url) {
  return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0) &&
         std::strpbrk(url, "\r\n") == nullptr;
}

int runCheck(const char *text) {
  return IpLoader_regionalConfigured() ? IpLoader_checkRegionalAndNotify(text) : IpLoader_checkAndNotify(text);
}

}  // namespace

bool HttpUpgrd_testState(uint32_t *state, uint32_t *status) {
  std::lock_guard hold(g_lock);
  if (!g_record) return false;
  if (state) *state = g_record->state;
  if (status) *status = g_record->status.load(std::memory_order_acquire);
  return true;
}

void HttpUpgrd_testAnswer(const char *body, int length) {
  std::lock_guard hold(g_lock);
  HttpUpgrd *r = g_record;
  if (!r || !body || length <= 0) return;
  const size_t n = std::min<size_t>(static_cast<size_t>(length), kBufferSize - 1);
  std::memset(r->buffer, 0, sizeof r->buffer);
  std::memcpy(r->buffer, body, n);
  r->status.store(kAnswered, std::memory_order_release);
}

extern "C" {

int HttpUpgrd_New(void) {
  std::lock_guard hold(g_lock);
  if (g_record) return 0;
  g_record = new (std::nothrow) HttpUpgrd{};
  if (!g_record) {
    LOADER_BREAK("[HttpUpgrd_New] malloc handle failed!\n");
    return -1;
  }
  return 0;
}

void HttpUpgrd_Delete(void) {
  std::lock_guard hold(g_lock);
  HttpUpgrd *r = g_record;
  if (!r) return;
  if (r->session) transport_close(r->session);
  g_record = nullptr;
  delete r;
}

int HttpUpgrd_HttpRequest(const char *url) {
  std::lock_guard hold(g_lock);
  HttpUpgrd *r = g_record;
  if (!r) return -1;
  if (r->session) transport_close(r->session);
  r->session = nullptr;
  if (!webAddress(url)) {
    LOADER_LOG(1, "[HttpUpgrd_HttpRequest] not an http(s) address, nothing requested.\n");
    serverError();
    return -1;
  }
  TransportRequest request{};
  request.url = url;
  request.mode = kRequestMode;
  request.user = r;
  request.notify = HttpUpgrd_transNotify;
  request.timeout = kTimeoutMs;
  r->session = transport_open_new(&request);
  if (!r->session) {
    LOADER_LOG(1, "[HttpUpgrd_HttpRequest] transport_open_new %s failed!\n", url);
    serverError();
    return -1;
  }
  LOADER_LOG(7, "[HttpUpgrd_HttpRequest] request %s\n", url);
  return 0;
}

void HttpUpgrd_HttpStart(const char *url) {
  std::lock_guard hold(g_lock);
  HttpUpgrd *r = g_record;
  if (!r) return;
  const size_t length = url ? std::strlen(url) : 0;
  if (length >= sizeof r->url) {
    LOADER_LOG(1, "[HttpUpgrd_HttpStart] address of %u characters refused.\n", static_cast<unsigned>(length));
    serverError();
    return;
  }
  std::memset(r->url, 0, sizeof r->url);
  if (url) std::memcpy(r->url, url, length);
  r->state = kStateFirst;
  r->status.store(kIdle, std::memory_order_release);
  HttpUpgrd_HttpRequest(r->url);
}

int HttpUpgrd_transNotify(void *owner, TransportSession *session, int message, uintptr_t, uintptr_t) {
  std::lock_guard hold(g_lock);
  HttpUpgrd *r = g_record;
  if (!owner || owner != r) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
    return -1;
  }
  if (session != r->session) return 0;  // a session replaced by a later request
  int32_t requestStatus = 0, responseStatus = 0;
  switch (message) {
    case TRANS_MSG_REQ_DONE: {
      DataStream *stream = nullptr;
      transport_get_value(session, TRANS_VALUE_DATA_STREAM, &stream);
      transport_get_value(session, kValueRequestStatus, &requestStatus);
      transport_get_value(session, TRANS_VALUE_HTTP_CODE, &responseStatus);
      const long size = stream ? DataStream_getTotalSize(stream) : 0;
      LOADER_LOG(7, "[HttpUpgrd_transNotify] TRANS_MSG_REQ_DONE size %ld, status %d/%d\n", size,
                 static_cast<int>(requestStatus), static_cast<int>(responseStatus));
      if (responseStatus >= 400 && responseStatus <= 599) {
        // The transport finishes an HTTP error answer like any other transfer.
        serverError();
      } else if (size > 0 && responseStatus == 200) {
        if (size < static_cast<long>(r->buffer_size)) {
          std::memset(r->buffer, 0, sizeof r->buffer);
          const long got = DataStream_read(stream, r->buffer, size);
          r->buffer[got > 0 ? got : 0] = '\0';
          DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
          r->status.store(kAnswered, std::memory_order_release);
        } else {
          LOADER_LOG(1, "[HttpUpgrd_transNotify] answer of %ld bytes is too large, dropped.\n", size);
        }
      }
      break;
    }
    case TRANS_MSG_REQ_RECV:
      LOADER_LOG(7, "[HttpUpgrd_transNotify] TRANS_MSG_REQ_RECV\n");
      break;
    case TRANS_MSG_REQ_ERR:
    case kReqError2:
    case kReqNotFound:
    case kReqTimeout:
    case kReqSocketClosed:
      transport_get_value(session, kValueRequestStatus, &requestStatus);
      transport_get_value(session, TRANS_VALUE_HTTP_CODE, &responseStatus);
      LOADER_LOG(7, "[HttpUpgrd_transNotify] request failed (0x%x), status %d/%d\n", static_cast<unsigned>(message),
                 static_cast<int>(requestStatus), static_cast<int>(responseStatus));
      if (responseStatus >= 400 && responseStatus <= 599) serverError();
      break;
    case kReqRedirect:
      LOADER_LOG(7, "[HttpUpgrd_transNotify] TRANS_MSG_REQ_REDIRECT\n");
      break;
    case kReqUnexpected:
      serverError();
      break;
    default:
      break;
  }
  return 0;
}

int HttpUpgrd_DomainParse(const char *text) {
  if (!text) return -1;
  const std::string_view all(text);
  const size_t word = all.find("VersionServer");
  if (word == std::string_view::npos) return -1;
  const size_t start = all.find("http://", word);
  const size_t end = start == std::string_view::npos ? start : all.find("TimeServer", start);
  if (end == std::string_view::npos) {
    LOADER_LOG(1, "[HttpUpgrd_DomainParse] no version server address in the answer.\n");
    serverError();
    return 0;
  }
  std::string url(all.substr(start, end - start));
  // The line end before "TimeServer".
  if (url.find("\r\n") != std::string::npos) url.resize(url.size() - 2);
  if (url.size() > kServerUrlMax) {
    LOADER_LOG(1, "[HttpUpgrd_DomainParse] version server address of %u characters refused.\n",
               static_cast<unsigned>(url.size()));
    serverError();
    return 0;
  }
  LOADER_LOG(7, "[HttpUpgrd_DomainParse] version server %s\n", url.c_str());
  HttpUpgrd_HttpRequest(url.c_str());
  return 0;
}

int HttpUpgrd_iploader_upgrade(int stop) {
  if (stop != 0) return 0;
  std::lock_guard hold(g_lock);
  HttpUpgrd *r = g_record;
  if (!r) return 0;
  switch (r->state) {
    case kStateFirst:
      if (r->status.load(std::memory_order_acquire) != kAnswered) break;
      r->status.store(kIdle, std::memory_order_release);
      if (HttpUpgrd_DomainParse(r->buffer) == 0) {
        r->state = kStateServer;
      } else {
        runCheck(r->buffer);
        r->state = kStateDone;
      }
      break;
    case kStateServer:
      if (r->status.load(std::memory_order_acquire) != kAnswered) break;
      r->status.store(kIdle, std::memory_order_release);
      runCheck(r->buffer);
      r->state = kStateDone;
      break;
    default:
      r->status.store(kIdle, std::memory_order_release);
      break;
  }
  return 0;
}

}  // extern "C"

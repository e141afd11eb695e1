// The broadcast and application schemes: dvb and brlcache files from the carousel file
// server, app and brl files from the application manager, both behind the "dvbcore" table.
// The table is looked up when a transfer opens, so a DVB core that comes or goes is seen; an
// absent table or slot answers like a file that does not open.
#include "curl_carousel_internal.h"
#include "curl_scheme.h"

#include "sdk_module.h"
#include "sdk_print.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <thread>
#include <vector>

#define CURL_LOG(level, ...) SDK_LOG("debug-transport-level", (level), __VA_ARGS__)

namespace {

// The slots of the "dvbcore" table the schemes use.
enum : int {
  kServerSend = 21,
  kServerClose = 22,
  kServerSize = 23,
  kServerRecv = 24,
  kServerStart = 25,
  kDisposeUrl = 26,
  kServerPoll = 27,
  kAppOpen = 57,
  kAppRead = 58,
  kAppClose = 59,
  kAppResolve = 60,
};

using ServerSend = intptr_t (*)(intptr_t handle, const char *text, intptr_t length);
using ServerHandle = intptr_t (*)(intptr_t handle);
using ServerRecv = intptr_t (*)(intptr_t handle, char *buffer, intptr_t length);
using ServerStart = intptr_t (*)(const char *url, intptr_t, intptr_t);
using Rewrite = intptr_t (*)(const char *source, char *destination, intptr_t length);
using AppOpen = intptr_t (*)(const char *url, intptr_t);

template <typename Fn>
Fn slot(void *const *table, int index) {
  return table ? reinterpret_cast<Fn>(table[index]) : nullptr;
}

// "dvb", "brlcache" and "app" take the table with sdk_queryModule, "brl" with sdk_getModuleOps.
void *const *lookUp(bool brl) {
  if (brl) return static_cast<void *const *>(sdk_getModuleOps("dvbcore"));
  void *table = nullptr;
  return sdk_queryModule("dvbcore", &table) ? static_cast<void *const *>(table) : nullptr;
}

// Start lines printed without a level check, at most once per 100 ms each.
void startLine(std::atomic<int64_t> &stamp, const char *text) {
  const int64_t now = sdk_time_getMs();
  int64_t last = stamp.load();
  if (now - last < 100 && last != 0) return;
  if (stamp.compare_exchange_strong(last, now)) sdk_printf("%s", text);
}
std::atomic<int64_t> g_dvbStart{0}, g_appStart{0}, g_brlStart{0}, g_appDo{0}, g_brlDo{0};

void hexdumpAt(int level, const char *data, long length) {
  static int cache = -1;
  if (length > 0 && sdk_debug_enabled("debug-transport-level", level, &cache)) sdk_hexdump("buffer", data, length);
}

}  // namespace

struct CurlCarousel {
  void *const *table = nullptr;
  intptr_t handle = 0;
  bool headerSent = false;
  int ready = 0;  // the remembered poll answer once it said ready
  std::string url, host, path;
};

void curl_scheme_host_path(const char *url, std::string &host, std::string &path) {
  host.clear();
  path = "/";
  if (!url) return;
  const char *colon = std::strchr(url, ':');
  if (!colon) return;
  std::string rest(colon + 1);
  if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
  rest = rest.substr(0, rest.find('#'));
  const size_t slash = rest.find_first_of("/?");
  host = rest.substr(0, slash);
  if (slash != std::string::npos) path = rest[slash] == '/' ? rest.substr(slash) : "/" + rest.substr(slash);
}

extern "C" {

int curl_scheme_is_carousel(int kind) { return kind == CURL_SCHEME_DVB || kind == CURL_SCHEME_BRLCACHE; }

int curl_carousel_open(const char *url, CurlCarousel **out) {
  if (out) *out = nullptr;
  const int kind = curl_scheme_kind(url);
  if (!out || !curl_scheme_is_carousel(kind)) return CURL_SCHEME_READ_ERROR;
  const bool dvb = kind == CURL_SCHEME_DVB;
  const int failed = dvb ? CURL_SCHEME_TIMED_OUT : CURL_SCHEME_BAD_ESCAPE;
  CURL_LOG(10, "[CURL] protop = %s dvb(%d) app(%d)\n", dvb ? "dvb" : "brlcache", 1, 0);
  if (dvb)
    startLine(g_dvbStart, "Curl_dsmcc_http start\n");
  else
    CURL_LOG(7, "Curl_dsmcc_brlcache start\n");

  std::string host, path;
  curl_scheme_host_path(url, host, path);
  // The carousel address: "dvb://" host and path, or "brlcache://" host alone, in the
  // carousel's fixed buffers. A longer address is refused before the carousel is asked.
  const std::string carousel = dvb ? "dvb://" + host + path : "brlcache://" + host;
  const size_t limit = dvb ? CURL_SCHEME_DVB_URL_MAX : CURL_SCHEME_BRLCACHE_URL_MAX;
  if (carousel.size() > limit || std::strlen(url) > CURL_SCHEME_DVB_URL_MAX) {
    CURL_LOG(7, "[CURL] carousel address of %u characters refused (at most %u)\n",
             static_cast<unsigned>(std::max(carousel.size(), std::strlen(url))), static_cast<unsigned>(limit));
    return failed;
  }
  auto *t = new (std::nothrow) CurlCarousel();
  if (!t) return CURL_SCHEME_BAD_ESCAPE;
  t->url = url;
  t->host = host;
  t->path = path;
  t->table = lookUp(false);

  std::vector<char> rewritten(limit + 1, '\0');
  std::memcpy(rewritten.data(), carousel.data(), carousel.size());
  if (auto dispose = slot<Rewrite>(t->table, kDisposeUrl))
    dispose(carousel.c_str(), rewritten.data(), static_cast<intptr_t>(rewritten.size()));
  rewritten.back() = '\0';
  if (dvb) CURL_LOG(10, "dsmcc http server open start\n");
  auto start = slot<ServerStart>(t->table, kServerStart);
  t->handle = start ? start(rewritten.data(), 0, 0) : 0;
  if (dvb) CURL_LOG(10, "dsmcc http server open end\n");
  if (t->handle <= 0) {
    CURL_LOG(7, "[CURL] Couldn't open file %s\n", carousel.c_str());
    t->handle = 0;
    curl_carousel_close(t);
    return failed;
  }
  if (auto send = slot<ServerSend>(t->table, kServerSend))
    send(t->handle, t->url.c_str(), static_cast<intptr_t>(t->url.size()));
  *out = t;
  return CURL_SCHEME_OK;
}

int curl_carousel_poll(CurlCarousel *t) {
  if (!t) return -1;
  if (t->ready > 0) return t->ready;
  auto poll = slot<ServerHandle>(t->table, kServerPoll);
  const int answer = poll ? static_cast<int>(poll(t->handle)) : 0;
  if (answer > 0) t->ready = answer;
  return answer;
}

int curl_carousel_recv(CurlCarousel *t, char *buffer, int length) {
  if (!t || !buffer || length <= 0) return -1;
  int headerLength = 0;
  if (!t->headerSent) {
    auto size = slot<ServerHandle>(t->table, kServerSize);
    const long fileSize = size ? static_cast<long>(size(t->handle)) : -1;
    std::string header = "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\n";
    if (strcasestr(t->url.c_str(), ".htm")) header += "Content-type: text/html\r\n";
    char line[64];
    std::snprintf(line, sizeof line, "Content-Length: %ld\r\n\r\n", fileSize);
    header += line;
    if (static_cast<int>(header.size()) > length) return -1;  // the caller's buffer takes no header
    std::memcpy(buffer, header.data(), header.size());
    headerLength = static_cast<int>(header.size());
    t->headerSent = true;
  }
  auto recv = slot<ServerRecv>(t->table, kServerRecv);
  const int room = length - headerLength;
  const int count = recv && room > 0 ? static_cast<int>(recv(t->handle, buffer + headerLength, room)) : 0;
  CURL_LOG(10, "[CURL] dsmcc_http_server_recv, dsmcc_fd:%d, url:%s/%s, retlen:%d (tm=%u).\n",
           static_cast<int>(t->handle), t->host.c_str(), t->path.c_str(), count,
           static_cast<unsigned>(sdk_time_getMs()));
  if (count > 0) hexdumpAt(50, buffer + headerLength, count);
  if (count < 0) return count;
  return headerLength + std::min(count, room);
}

void curl_carousel_close(CurlCarousel *t) {
  if (!t) return;
  if (t->handle > 0)
    if (auto close = slot<ServerHandle>(t->table, kServerClose)) close(t->handle);
  delete t;
}

int curl_carousel_read(const char *url, CurlSchemeSink body, void *context, int limitMs) {
  CurlCarousel *t = nullptr;
  const int opened = curl_carousel_open(url, &t);
  if (opened != CURL_SCHEME_OK) return opened;
  const int64_t end = sdk_time_getMs() + limitMs;
  std::string header;
  bool headerDone = false;
  int64_t length = -1, delivered = 0;
  int rc = CURL_SCHEME_TIMED_OUT;
  std::vector<char> buffer(16384);
  while (sdk_time_getMs() < end) {
    const int ready = curl_carousel_poll(t);
    const int n = ready > 0 ? curl_carousel_recv(t, buffer.data(), static_cast<int>(buffer.size())) : 0;
    if (ready < 0 || n < 0) {
      rc = ready < 0 ? CURL_SCHEME_POLL_ERROR : CURL_SCHEME_READ_ERROR;
      break;
    }
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    size_t at = 0;
    if (!headerDone) {
      header.append(buffer.data(), static_cast<size_t>(n));
      const size_t blank = header.find("\r\n\r\n");
      if (blank == std::string::npos) continue;
      headerDone = true;
      const size_t field = header.find("Content-Length:");
      if (field != std::string::npos && field < blank) length = std::strtoll(header.c_str() + field + 15, nullptr, 10);
      // What came after the blank line in this read is body.
      at = static_cast<size_t>(n) - (header.size() - (blank + 4));
    }
    const size_t count = static_cast<size_t>(n) - at;
    if (count > 0 && body && body(context, buffer.data() + at, count) != count) {
      rc = CURL_SCHEME_WRITE_ERROR;
      break;
    }
    delivered += static_cast<int64_t>(count);
    if (length >= 0 && delivered >= length) {
      rc = CURL_SCHEME_OK;
      break;
    }
  }
  curl_carousel_close(t);
  return rc;
}

}  // extern "C"

// ---- app and brl ----

int curlscheme::serveApplication(const CurlSchemeRequest &r, int64_t *size) {
  const bool brl = curl_scheme_kind(r.url) == CURL_SCHEME_BRL;
  std::string path;
  if (curl_scheme_app_path(r.url, path) != CURL_SCHEME_OK) return CURL_SCHEME_BAD_ESCAPE;
  void *const *table = lookUp(brl);
  startLine(brl ? g_brlStart : g_appStart,
            brl ? "Curl_protocol_brl connect start\n" : "Curl_protocol_app connect start\n");
  if (!brl) CURL_LOG(10, "[CURL] protop = %s dvb(%d) app(%d)\n", "app", 1, 1);
  // The whole request address, resolved in place by the application manager, names the file.
  if (std::strlen(r.url) > CURL_SCHEME_APP_URL_MAX) {
    CURL_LOG(7, "[CURL] Couldn't open file %s\n", path.c_str());
    return CURL_SCHEME_READ_ERROR;
  }
  char resolved[CURL_SCHEME_APP_URL_MAX + 1] = {};
  std::memcpy(resolved, r.url, std::strlen(r.url));
  if (auto resolve = slot<Rewrite>(table, kAppResolve)) resolve(r.url, resolved, sizeof resolved);
  resolved[sizeof resolved - 1] = '\0';
  auto open = slot<AppOpen>(table, kAppOpen);
  const intptr_t handle = open ? open(resolved, 0) : 0;
  if (handle <= 0) {
    CURL_LOG(7, "[CURL] Couldn't open file %s", path.c_str());
    return CURL_SCHEME_READ_ERROR;
  }
  CURL_LOG(7, brl ? "[CURL] brl://%s open success.\n" : "[CURL] app://%s open success.\n", path.c_str());
  startLine(brl ? g_brlDo : g_appDo, brl ? "Curl_protocol_brl start\n" : "Curl_protocol_app start\n");
  if (size) *size = 0;
  int rc = CURL_SCHEME_OK;
  if (r.upload) {
    rc = CURL_SCHEME_ABORTED;
  } else if (r.noBody) {
    if (r.header) {
      static const char kLines[] = "Content-Length: 0\r\nAccept-ranges: bytes\r\n";
      const size_t first = std::strlen("Content-Length: 0\r\n");
      if (r.header(r.context, kLines, first) != first ||
          r.header(r.context, kLines + first, sizeof kLines - 1 - first) != sizeof kLines - 1 - first)
        rc = CURL_SCHEME_WRITE_ERROR;
    }
  } else {
    auto read = slot<ServerRecv>(table, kAppRead);
    std::vector<char> buffer(CURL_SCHEME_BLOCK);
    int64_t total = 0;
    while (read) {
      const intptr_t got = read(handle, buffer.data(), CURL_SCHEME_BLOCK);
      if (got <= 0) break;
      const size_t n = static_cast<size_t>(std::min<intptr_t>(got, CURL_SCHEME_BLOCK));
      if (r.body && r.body(r.context, buffer.data(), n) != n) {
        rc = CURL_SCHEME_WRITE_ERROR;
        break;
      }
      total += static_cast<int64_t>(n);
      if (r.abort && r.abort(r.context)) {
        rc = CURL_SCHEME_ABORTED;
        break;
      }
    }
    if (size) *size = total;
  }
  if (auto close = slot<ServerHandle>(table, kAppClose)) close(handle);
  return rc;
}

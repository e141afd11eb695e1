// The transport module: sessions over curl_net's slots, their notices, the poll tick on
// "sdk-timer", the proxy and cookie settings, and the "transport" table.
//
// Threads and locks:
//  - g_life (a plain mutex) is held for a whole tick and by the stop hook while it frees the
//    module, so a tick never runs on a freed module. Nothing else takes it.
//  - the module mutex "TRMX" (recursive) guards the list and the sessions. libcurl's
//    callbacks run under it. It is released only around a direct notice (a session whose
//    opener has no loop handler), so the notice function may call the table.
//  - posted notices run on the opener's loop, outside both.
#include "transport.h"

#include "curl_scheme.h"
#include "module_ssl.h"
#include "transport_resolver.h"

#include "mc_event.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "sdk_timer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#define TRANS_LOG(level, ...) SDK_LOG("debug-transport-level", (level), __VA_ARGS__)
#define FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__))

namespace {

constexpr int kFirstResponseMs = 60000;
// How long a session waits for the user to answer an untrusted certificate.
constexpr int kDecisionMs = 60000;
constexpr int kDefaultStallSeconds = 30;
constexpr int kDefaultRateFloor = 256;
constexpr long kDefaultBodyCeiling = 64L << 20;
constexpr long kTrimAfter = 4L << 20;
constexpr int kMaxHeaderLine = 1023;
constexpr int kMaxRedirects = 10;
constexpr int kDoneBatch = 10;

struct Module {
  TransportSession *head = nullptr;
  TransportSession *tail = nullptr;
  std::string proxy;  // empty: none
  int proxyKind = 1;
  std::string proxyUser, proxyPassword;
  std::string cookieFile;  // host path; empty: none
  void *mutex = nullptr;
  SdkTimer *timer = nullptr;
  std::atomic<bool> started{false};
  transport_dns::Resolver *resolver = nullptr;
};

std::mutex g_life;
std::atomic<Module *> g_module{nullptr};

const TransportInterface kTable = {transport_open_new, transport_close, transport_control, transport_get_value};

void lock(Module *m) { sdk_os_mutex_lock(m->mutex); }
void unlock(Module *m) { sdk_os_mutex_unlock(m->mutex); }

// The URL with any user information shown as "<hidden>".
std::string redact(const char *url) {
  if (!url) return "null";
  std::string text(url);
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = text.find_first_of("/?#", start);
  const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= start && (end == std::string::npos || at < end))
    text.replace(start, at - start, "<hidden>");
  return text;
}

char *copyText(const char *text) { return text ? strdup(text) : nullptr; }

// A whole-number setting of config.ini within [low, high], else its default.
long setting(const char *key, long fallback, long low, long high) {
  const char *value = sdk_ini_getString(key);
  if (!value || !*value) return fallback;
  char *end = nullptr;
  errno = 0;
  const long long n = std::strtoll(value, &end, 10);
  return (errno == 0 && end && *end == '\0' && n >= low && n <= high) ? static_cast<long>(n) : fallback;
}

// The window over which a body must keep the rate floor, in seconds.
int stallSeconds() { return static_cast<int>(setting("transport-stall-time", kDefaultStallSeconds, 1, 86400)); }
// Bytes per second a body must keep over the window.
int rateFloor() { return static_cast<int>(setting("transport-rate-floor", kDefaultRateFloor, 1, 1L << 30)); }
// Most bytes a session's data stream holds at once.
long bodyCeiling() { return setting("transport-body-limit", kDefaultBodyCeiling, 1, LONG_MAX); }

// Gives freed body memory back to the system after a large body (the chunks were freed on
// the tick's thread, the notices about them on the opener's), so that a box that just dropped
// tens of MiB does not keep them resident.
void trimAfterLargeBody(TransportSession *s) {
  if (!s->heldMuch) return;
  s->heldMuch = 0;
  malloc_trim(0);
}

// ---- notices ---------------------------------------------------------------------------

void giveNotice(Module *m, TransportSession *s, int code) {
  if (code != TRANS_MSG_REQ_ERR && s->data) DataStream_seek(s->data, 0, DATASTREAM_SEEK_SET);
  if (s->notifyHandler != 0) {
    TRANS_LOG(7, "[TRANSPORT] transport_session_post_notify,loopid:%d, handlerid:%d", s->notifyLoop, s->notifyHandler);
    const uintptr_t words[6] = {reinterpret_cast<uintptr_t>(s), reinterpret_cast<uintptr_t>(s->request.user),
                                static_cast<uintptr_t>(code), 0, 0,
                                reinterpret_cast<uintptr_t>(s->request.notify)};
    unsigned char block[4 + sizeof words];
    const uint32_t length = sizeof words;
    std::memcpy(block, &length, 4);
    std::memcpy(block + 4, words, sizeof words);
    McEvent_post(s->notifyLoop, s->notifyHandler, TRANS_NOTICE_MESSAGE, 0xf1, reinterpret_cast<uintptr_t>(block));
    return;
  }
  if (!s->request.notify) return;
  TransportNotify notify = s->request.notify;
  void *user = s->request.user;
  unlock(m);
  notify(user, s, code, 0, 0);
  lock(m);
}

// ---- session life ----------------------------------------------------------------------

void resolved(void *session, bool ok, const std::vector<std::string> &entries);
void waitForDecision(TransportSession *s, int decision);
bool lookUpNames(TransportSession *s);
enum class Redirect { None, Follow, Refused };
Redirect redirectTarget(TransportSession *s, int slot, std::string &next);
void moveTo(TransportSession *s, int slot, const std::string &next);

// Frees the transfer slot (or the FTP stream). The data stream, url and body stay until the
// session is freed, so an owner still reading an earlier RECV reads valid memory.
void releaseSlot(TransportSession *s) {
  if (s->isFtp) {
    curl_ftp_free(s->ftp);
    s->ftp = nullptr;
    return;
  }
  if (s->slot >= 0) {
    if (const int stale = ModuleSSL_takeDecision(static_cast<int>(s->slot))) ModuleSSL_leaveDecision(stale);
    curl_net_slot_free(static_cast<int>(s->slot));
    s->slot = -1;
    if (s->headersInstalled) s->headerList = nullptr;  // the slot owned it
    s->headersInstalled = 0;
  }
}

// Everything the session holds, before it is freed.
void releaseAll(TransportSession *s) {
  std::free(s->bodyCopy);
  s->bodyCopy = nullptr;
  s->bodyPosition = 0;
  s->responseCode = 0;
  s->state &= ~TRANS_FLAG_DONE;
  if (!s->headersInstalled && s->headerList) curl_net_list_free(s->headerList);
  s->headerList = nullptr;
  releaseSlot(s);
  if (s->data) DataStream_delete(s->data);
  s->data = nullptr;
  trimAfterLargeBody(s);
  std::free(const_cast<char *>(s->request.url));
  s->request.url = nullptr;
  std::free(s->contentType);
  s->contentType = nullptr;
  Module *m = g_module;
  if (m && m->resolver) m->resolver->forget(s);
  curl_net_list_free(s->resolveList);
  s->resolveList = nullptr;
  curl_net_list_free(s->headerCopy);
  s->headerCopy = nullptr;
  std::free(s->location);
  s->location = nullptr;
  if (s->decision) ModuleSSL_leaveDecision(s->decision);
  s->decision = 0;
}

void unlink(Module *m, TransportSession *s) {
  TransportSession *prev = nullptr;
  for (TransportSession *it = m->head; it; prev = it, it = it->next) {
    if (it != s) continue;
    (prev ? prev->next : m->head) = s->next;
    if (m->tail == s) m->tail = prev;
    return;
  }
}

void close0(Module *m, TransportSession *s) {
  TRANS_LOG(7, "[TRANSPORT] transport_close0 %s.\n", redact(s->request.url).c_str());
  unlink(m, s);
  releaseAll(s);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  std::free(s);
  TRANS_LOG(7, "[TRANSPORT] transport_close head=0x%x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->head)));
}

bool onList(Module *m, TransportSession *s) {
  for (TransportSession *it = m->head; it; it = it->next)
    if (it == s) return true;
  return false;
}

void setUrl(TransportSession *s, const char *url) {
  char *copy = copyText(url);
  std::free(const_cast<char *>(s->request.url));
  s->request.url = copy;
  if (s->slot >= 0) curl_net_setopt(static_cast<int>(s->slot), CURL_NET_OPT_URL, copy);
}

void startSession(TransportSession *s, bool asynchronous) {
  if (s->isFtp || s->slot < 0) {
    s->state |= TRANS_FLAG_FAILED;
    s->state &= ~TRANS_FLAG_START;
    return;
  }
  const int slot = static_cast<int>(s->slot);
  // The slot takes the header list; a copy of the caller's lines stays for a run after
  // "continue".
  if (!s->headersInstalled && !s->headerCopy)
    for (curl_slist *line = s->headerList; line; line = line->next)
      if (curl_slist *grown = curl_net_list_append(s->headerCopy, line->data)) s->headerCopy = grown;
  if (!s->headersInstalled && s->contentType && *s->contentType) {
    const std::string line = std::string("Content-type: ") + s->contentType;
    if (curl_slist *grown = curl_net_list_append(s->headerList, line.c_str())) s->headerList = grown;
  }
  if (!s->headersInstalled) {
    if (curl_net_set_headers(slot, s->headerList) == 0) {
      s->headersInstalled = 1;
    }
  }
  if (asynchronous && !s->resolving && lookUpNames(s)) return;
  int rc = curl_net_slot_start(slot, asynchronous ? 1 : 0);
  // A synchronous transfer follows its redirects inside the open as well; a refused one ends
  // on its 3xx answer with nothing read.
  std::string next;
  while (!asynchronous && rc == 0 && redirectTarget(s, slot, next) == Redirect::Follow) {
    moveTo(s, slot, next);
    rc = curl_net_slot_start(slot, 0);
  }
  if (rc != 0) {
    TRANS_LOG(7, "[TRANSPORT] start of %s failed.\n", redact(s->request.url).c_str());
    if (const int decision = asynchronous ? 0 : ModuleSSL_takeDecision(slot)) {
      s->resolving = 0;
      s->state &= ~TRANS_FLAG_START;
      waitForDecision(s, decision);
      return;
    }
    if (asynchronous) s->state |= TRANS_FLAG_FAILED;
  } else if (asynchronous && s->firstResponseStamp == 0) {
    s->firstResponseStamp = sdk_time_getMs();  // a look-up before it already counts
  }
  s->resolving = 0;
  s->state &= ~TRANS_FLAG_START;
}

// The host of a URL and its port (the scheme's default when none is given); false when the
// URL does not parse.
bool hostOf(const char *url, std::string &host, int &port) {
  CURLU *u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  char *h = nullptr, *p = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h;
  ok = ok && curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p;
  if (ok) {
    host = h;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = std::atoi(p);
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

bool isNumeric(const std::string &host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Hands the resolver's answers to the session's transfer.
void useAnswers(TransportSession *s, const std::vector<std::string> &entries) {
  curl_net_list_free(s->resolveList);
  s->resolveList = nullptr;
  for (const std::string &e : entries)
    if (curl_slist *grown = curl_net_list_append(s->resolveList, e.c_str())) s->resolveList = grown;
  if (s->slot >= 0) curl_net_setopt(static_cast<int>(s->slot), CURL_NET_OPT_RESOLVE, s->resolveList);
}

// With the transport's own resolver, the names of the URL (unless a SOCKS proxy that resolves
// them is in use) and of the proxy are looked up before the transfer starts. True when the
// start waits for answers (or the session failed); false to start now.
bool lookUpNames(TransportSession *s) {
  Module *m = g_module;
  if (!m || !m->resolver || !transport_dns::source() || curl_scheme_kind(s->request.url) != CURL_SCHEME_OTHER)
    return false;
  std::vector<transport_dns::Name> names;
  std::string host;
  int port = 0;
  const bool proxyResolves = !m->proxy.empty() && (m->proxyKind == 6 || m->proxyKind == 7);
  if (!proxyResolves && hostOf(s->request.url, host, port) && !isNumeric(host)) names.push_back({host, port});
  if (!m->proxy.empty() && hostOf(m->proxy.c_str(), host, port) && !isNumeric(host)) names.push_back({host, port});
  if (names.empty()) return false;
  std::vector<std::string> entries;
  const int rc = m->resolver->lookup(s, names, entries);
  if (rc == 1) {
    useAnswers(s, entries);
    return false;
  }
  s->state &= ~TRANS_FLAG_START;
  if (rc < 0) {
    TRANS_LOG(7, "[TRANSPORT] names of %s cannot be looked up.\n", redact(s->request.url).c_str());
    s->state |= TRANS_FLAG_FAILED;
    return true;
  }
  s->resolving = 1;
  if (s->firstResponseStamp == 0) s->firstResponseStamp = sdk_time_getMs();
  return true;
}

// The resolver answered (in the tick, under the module mutex).
void resolved(void *session, bool ok, const std::vector<std::string> &entries) {
  Module *m = g_module;
  auto *s = static_cast<TransportSession *>(session);
  if (!m || !onList(m, s) || !s->resolving) return;
  if (s->state & (TRANS_FLAG_FAILED | TRANS_FLAG_CLOSED)) return;
  if (!ok) {
    s->resolving = 0;
    s->state |= TRANS_FLAG_FAILED;
    return;
  }
  useAnswers(s, entries);
  startSession(s, true);
}

// The scheme of an address as its text names it, in lower case; empty for a relative one.
std::string schemeOf(const char *address) {
  std::string scheme;
  if (!address) return scheme;
  for (const char *c = address; *c; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (ch == ':') return scheme.empty() ? std::string() : scheme;
    const bool ok = std::isalpha(ch) || (!scheme.empty() && (std::isdigit(ch) || ch == '+' || ch == '-' || ch == '.'));
    if (!ok || scheme.size() >= 32) return std::string();
    scheme += static_cast<char>(std::tolower(ch));
  }
  return std::string();
}

bool networkScheme(const std::string &scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

// The URL without its user information and fragment, as a Referer names it.
std::string refererOf(const char *url) {
  std::string out;
  CURLU *u = curl_url();
  if (!u) return out;
  char *text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  return out;
}

// Where a 3xx answer leads. Only http, https, ftp and ftps are followed: the box's own
// schemes (file, ui, dvb, app and the rest) are reached only by a request that names them.
// A move from https to http is refused, as is an eleventh redirect.
Redirect redirectTarget(TransportSession *s, int slot, std::string &next) {
  if (s->responseCode < 300 || s->responseCode > 399 || !s->location) return Redirect::None;
  const std::string named = schemeOf(s->location);
  const char *resolved = nullptr;
  if (curl_net_getinfo(slot, CURL_NET_INFO_REDIRECT_URL, &resolved) != 0) resolved = nullptr;
  const std::string target = resolved ? schemeOf(resolved) : named;
  const std::string refused = !named.empty() && !networkScheme(named) ? named : target;
  if (!networkScheme(refused)) {
    TRANS_LOG(1, "[TRANSPORT] redirect of %s to scheme \"%s\" refused.\n", redact(s->request.url).c_str(),
              refused.empty() ? "(none)" : refused.c_str());
    return Redirect::Refused;
  }
  if (!resolved) {
    TRANS_LOG(1, "[TRANSPORT] redirect of %s does not name an address.\n", redact(s->request.url).c_str());
    return Redirect::Refused;
  }
  if (schemeOf(s->request.url) == "https" && target == "http") {
    TRANS_LOG(1, "[TRANSPORT] redirect of %s from https to scheme \"http\" refused.\n", redact(s->request.url).c_str());
    return Redirect::Refused;
  }
  if (s->redirects >= kMaxRedirects) {
    TRANS_LOG(1, "[TRANSPORT] %s: more than %d redirects.\n", redact(s->request.url).c_str(), kMaxRedirects);
    return Redirect::Refused;
  }
  next = resolved;
  return Redirect::Follow;
}

// Points the slot at the redirect's target: GET for 301 to 303, the old address as Referer.
void moveTo(TransportSession *s, int slot, const std::string &next) {
  ++s->redirects;
  const int code = s->responseCode;
  const std::string referer = refererOf(s->request.url);
  setUrl(s, next.c_str());
  curl_net_setopt(slot, CURL_NET_OPT_REFERER, referer.empty() ? nullptr : referer.c_str());
  if (code == 301 || code == 302 || code == 303) {
    const int32_t on = 1;
    curl_net_setopt(slot, CURL_NET_OPT_HTTPGET, &on);
  }
  s->responseCode = 0;
  s->contentLength = -1;
  s->contentLength64 = -1;
  std::free(s->location);
  s->location = nullptr;
}

// A 3xx answer: the next address is fetched on the same slot (resolved first when the
// transport resolves names itself; redirect bodies were dropped). True when the session goes
// on or failed; false when the answer is the session's end.
bool followRedirect(TransportSession *s, int slot) {
  std::string next;
  switch (redirectTarget(s, slot, next)) {
    case Redirect::None: return false;
    case Redirect::Refused: s->state |= TRANS_FLAG_FAILED; return true;
    case Redirect::Follow: break;
  }
  curl_net_slot_stop(slot);
  moveTo(s, slot, next);
  s->firstResponseStamp = 0;
  startSession(s, true);
  return true;
}

// ---- libcurl callbacks (under the module mutex) ----------------------------------------

// A header line or body block arrived: the first-response limit no longer applies.
void firstResponse(TransportSession *s) {
  if (s->firstResponseStamp == 0) return;
  s->firstResponseStamp = 0;
  TRANS_LOG(10, "[TRANSPORT] first response of %s.\n", redact(s->request.url).c_str());
}

int writeCallback(void *data, char *buffer, int length) {
  auto *s = static_cast<TransportSession *>(data);
  Module *m = g_module;
  if (!m) return length;
  firstResponse(s);
  int32_t code = 0;
  if (s->slot >= 0 && curl_net_getinfo(static_cast<int>(s->slot), CURL_NET_INFO_RESPONSE_CODE, &code) == 0) {
    s->responseCode = code;
    if (code >= 301 && code <= 399) return length;  // redirect bodies are not kept
  }
  if (s->state & (TRANS_FLAG_FAILED | TRANS_FLAG_CLOSED)) return length;
  if (s->data && DataStream_getTotalSize(s->data) > s->bodyCeiling - length) {
    // A caller that streams takes the body out as it comes and stays under the ceiling; one
    // that keeps it whole gets its error answer here, and the memory goes now.
    TRANS_LOG(1, "[TRANSPORT] body of %s passes its ceiling of %ld bytes, the session fails.\n",
              redact(s->request.url).c_str(), s->bodyCeiling);
    DataStream_reset(s->data);
    trimAfterLargeBody(s);
    s->heldMuch = 1;  // again when the session is freed, after the notices have gone
    s->state |= TRANS_FLAG_FAILED;
    return length;
  }
  if (!s->data || DataStream_write(s->data, buffer, length) != length) {
    TRANS_LOG(1, "[TRANSPORT] body of %s does not fit in memory, the session fails.\n", redact(s->request.url).c_str());
    s->state |= TRANS_FLAG_FAILED;
    return length;
  }
  if (!s->heldMuch && DataStream_getTotalSize(s->data) >= kTrimAfter) s->heldMuch = 1;
  giveNotice(m, s, TRANS_MSG_REQ_RECV);
  return length;
}

// The announced length as the 32-bit value answers it: -1 when none was announced or it does
// not fit.
int32_t answeredLength(int64_t length) { return length >= 0 && length <= INT32_MAX ? static_cast<int32_t>(length) : -1; }

int headerCallback(void *data, char *buffer, int length) {
  auto *s = static_cast<TransportSession *>(data);
  firstResponse(s);
  if (length <= 0) return length;
  const std::string_view line(buffer, static_cast<size_t>(length));
  if (line.size() > 5 && strncasecmp(buffer, "HTTP/", 5) == 0) {
    // A new answer (after a redirect or a 100 Continue): its own Location counts.
    std::free(s->location);
    s->location = nullptr;
  } else if (line.size() > 9 && strncasecmp(buffer, "Location:", 9) == 0) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    std::free(s->location);
    s->location = strndup(value.data(), value.size());
  }
  const bool blockEnd = line == "\r\n" || line == "\n";
  if (!blockEnd || s->slot < 0) return length;
  int64_t contentLength = -1;
  if (curl_net_getinfo(static_cast<int>(s->slot), CURL_NET_INFO_CONTENT_LENGTH_64, &contentLength) == 0) {
    s->contentLength64 = contentLength;
    s->contentLength = answeredLength(contentLength);
  }
  int32_t code = 0;
  if (curl_net_getinfo(static_cast<int>(s->slot), CURL_NET_INFO_RESPONSE_CODE, &code) == 0) s->responseCode = code;
  TRANS_LOG(7, "[TRANSPORT] header_callback httpCode error %s %d 0x%x.\n", redact(s->request.url).c_str(),
            s->responseCode, static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->headerList)));
  if (s->responseCode > 500) s->state |= TRANS_FLAG_FAILED;
  return length;
}

// A transfer slot for the session with the transport's options. False when none is free.
bool takeSlot(Module *m, TransportSession *s) {
  s->slot = curl_net_slot_new();
  if (s->slot < 0) return false;
  const int slot = static_cast<int>(s->slot);
  const int32_t dnsTimeout = 300, on = 1, maxRedirects = kMaxRedirects, stall = stallSeconds();
  curl_net_setopt(slot, CURL_NET_OPT_USER, s);
  curl_net_setopt(slot, CURL_NET_OPT_WRITEFUNCTION, reinterpret_cast<const void *>(&writeCallback));
  curl_net_setopt(slot, CURL_NET_OPT_WRITEDATA, s);
  curl_net_setopt(slot, CURL_NET_OPT_HEADERFUNCTION, reinterpret_cast<const void *>(&headerCallback));
  curl_net_setopt(slot, CURL_NET_OPT_HEADERDATA, s);
  curl_net_setopt(slot, CURL_NET_OPT_DNS_CACHE_TIMEOUT, &dnsTimeout);
  curl_net_setopt(slot, CURL_NET_OPT_AUTOREFERER, &on);
  // Redirects are followed here (followRedirect), so that one rule judges every Location and
  // a new host is resolved by the transport's own resolver when one is installed.
  const int32_t follow = 0;
  curl_net_setopt(slot, CURL_NET_OPT_FOLLOWLOCATION, &follow);
  curl_net_setopt(slot, CURL_NET_OPT_MAXREDIRS, &maxRedirects);
  // A body slower than the rate floor over the stall window ends the transfer; the
  // request's time-out does not bound a transfer that keeps its pace.
  const int32_t floor = rateFloor();
  curl_net_setopt(slot, CURL_NET_OPT_STALL_TIME, &stall);
  curl_net_setopt(slot, CURL_NET_OPT_RATE_FLOOR, &floor);
  if (s->request.optionValue > 0) curl_net_setopt(slot, CURL_NET_OPT_203, &s->request.optionValue);
  if (!m->cookieFile.empty()) {
    curl_net_setopt(slot, CURL_NET_OPT_COOKIEFILE, m->cookieFile.c_str());
    curl_net_setopt(slot, CURL_NET_OPT_COOKIEJAR, m->cookieFile.c_str());
  }
  curl_net_setopt(slot, CURL_NET_OPT_URL, s->request.url);
  if (!m->proxy.empty()) {
    const int32_t proxyKind = m->proxyKind;
    curl_net_setopt(slot, CURL_NET_OPT_PROXY, m->proxy.c_str());
    curl_net_setopt(slot, CURL_NET_OPT_PROXY_TYPE, &proxyKind);
    if (!m->proxyUser.empty()) {
      curl_net_setopt(slot, CURL_NET_OPT_PROXYUSERNAME, m->proxyUser.c_str());
      curl_net_setopt(slot, CURL_NET_OPT_PROXYPASSWORD, m->proxyPassword.c_str());
    }
  }
  return true;
}

// The server's certificate did not verify and the user is asked (event 5100): the session
// waits on the decision without a transfer slot and without a first-response limit.
void waitForDecision(TransportSession *s, int decision) {
  TRANS_LOG(7, "[TRANSPORT] %s waits for decision %d on its server's certificate.\n", redact(s->request.url).c_str(),
            decision);
  s->decision = decision;
  s->alertStamp = sdk_time_getMs();
  s->firstResponseStamp = 0;
  releaseSlot(s);
}

// "continue": the session runs again on a new slot, where the accepted certificate passes.
// False when no slot is free yet (the next tick tries again).
bool runAgain(Module *m, TransportSession *s) {
  if (!takeSlot(m, s)) return false;
  const int slot = static_cast<int>(s->slot);
  const int32_t on = 1;
  if (s->bodyCopy) {
    curl_net_setopt(slot, CURL_NET_OPT_POST, &on);
    curl_net_setopt(slot, CURL_NET_OPT_POSTFIELDSIZE, &s->bodyLength);
    curl_net_setopt(slot, CURL_NET_OPT_POSTFIELDS, s->bodyCopy);
  } else {
    curl_net_setopt(slot, CURL_NET_OPT_HTTPGET, &on);
  }
  if (s->resolveList) curl_net_setopt(slot, CURL_NET_OPT_RESOLVE, s->resolveList);
  if (!s->headersInstalled && s->headerList) curl_net_list_free(s->headerList);
  s->headerList = nullptr;
  s->headersInstalled = 0;
  for (curl_slist *line = s->headerCopy; line; line = line->next)
    if (curl_slist *grown = curl_net_list_append(s->headerList, line->data)) s->headerList = grown;
  curl_net_list_free(s->headerCopy);
  s->headerCopy = nullptr;
  s->state |= TRANS_FLAG_START;
  return true;
}

// A waiting session looks at its decision: runs again, fails, or goes on waiting.
void checkDecision(Module *m, TransportSession *s) {
  const int decision = s->decision;
  const int state = ModuleSSL_decisionState(decision);
  if (state == MODULE_SSL_DECISION_CONTINUE) {
    if (!runAgain(m, s)) return;
    s->decision = 0;
    ModuleSSL_leaveDecision(decision);
    TRANS_LOG(7, "[TRANSPORT] %s goes on after decision %d.\n", redact(s->request.url).c_str(), decision);
    return;
  }
  if (state == MODULE_SSL_DECISION_PENDING && sdk_time_getMs() - s->alertStamp <= kDecisionMs) return;
  TRANS_LOG(7, "[TRANSPORT] %s ends: decision %d %s.\n", redact(s->request.url).c_str(), decision,
            state == MODULE_SSL_DECISION_PENDING ? "not answered in time" : "refused");
  s->decision = 0;
  ModuleSSL_leaveDecision(decision);
  s->state |= TRANS_FLAG_FAILED;
}

// ---- body and headers ------------------------------------------------------------------

void addHeaders(TransportSession *s, const char *text) {
  if (!text) return;
  const size_t total = std::strlen(text);
  size_t pos = 0;
  while (pos < total) {
    if (!std::strchr(text + pos, ':')) break;  // nothing left that could be a header
    const char *crlf = std::strstr(text + pos, "\r\n");
    const size_t end = crlf ? static_cast<size_t>(crlf - text) : total;
    const std::string line(text + pos, end - pos);
    if (line.size() > static_cast<size_t>(kMaxHeaderLine)) {
      TRANS_LOG(1, "[TRANSPORT] header line of %u characters refused.\n", static_cast<unsigned>(line.size()));
    } else if (!line.empty()) {
      if (curl_slist *grown = curl_net_list_append(s->headerList, line.c_str())) s->headerList = grown;
    }
    if (!crlf) break;  // a last line without CR LF ends the text
    pos = end + 2;
  }
}

void setBody(Module *m, TransportSession *s, const TransportBody *body) {
  if (!body) return;
  const long total = body->body ? DataStream_getTotalSize(body->body) : 0;
  if (total > INT32_MAX) {
    // The body length is a 32-bit field: a larger body is refused, never cut or wrapped.
    TRANS_LOG(1, "[TRANSPORT] body of %ld bytes for %s refused.\n", total, redact(s->request.url).c_str());
    s->state |= TRANS_FLAG_FAILED;
    return;
  }
  s->bodyLength = static_cast<int32_t>(total);
  s->bodyPosition = 0;
  std::free(s->contentType);
  s->contentType = copyText(body->contentType);
  if (s->isFtp) {
    curl_ftp_set_source(s->ftp, s->request.url, body->body);
    const int rc = curl_ftp_upload(s->ftp);
    if (rc != 0) TRANS_LOG(7, "[TRANSPORT] upload to %s failed, result %d.\n", redact(s->request.url).c_str(), rc);
    giveNotice(m, s, rc == 0 ? TRANS_MSG_REQ_DONE : TRANS_MSG_REQ_ERR);
    return;
  }
  std::free(s->bodyCopy);
  s->bodyCopy = static_cast<char *>(std::malloc(static_cast<size_t>(s->bodyLength) + 1));
  if (!s->bodyCopy) {
    s->state |= TRANS_FLAG_FAILED;
    return;
  }
  long got = 0;
  if (body->body && s->bodyLength > 0) {
    DataStream_seek(body->body, 0, DATASTREAM_SEEK_SET);
    got = DataStream_read(body->body, s->bodyCopy, s->bodyLength);
    if (got < 0) got = 0;
  }
  s->bodyCopy[got] = '\0';
  s->bodyLength = static_cast<int32_t>(got);
  s->state |= TRANS_FLAG_START;
  if (s->slot >= 0) {
    const int slot = static_cast<int>(s->slot);
    const int32_t on = 1;
    curl_net_setopt(slot, CURL_NET_OPT_POST, &on);
    curl_net_setopt(slot, CURL_NET_OPT_POSTFIELDSIZE, &s->bodyLength);
    curl_net_setopt(slot, CURL_NET_OPT_POSTFIELDS, s->bodyCopy);
  }
}

// ---- the tick --------------------------------------------------------------------------

// Walks the list: starts, frees closed sessions, gives the first-response and failure
// notices. A notice may close its session (a direct one may also open others), so the walk
// starts again from the head after each.
void sweep(Module *m) {
  bool again = true;
  while (again) {
    again = false;
    for (TransportSession *s = m->head; s; s = s->next) {
      if (s->state & TRANS_FLAG_START) {
        startSession(s, true);
        continue;
      }
      if (s->state & TRANS_FLAG_CLOSED) {
        close0(m, s);
        again = true;
        break;
      }
      if (s->decision && !(s->state & TRANS_FLAG_FAILED)) {
        checkDecision(m, s);
        if (s->state & TRANS_FLAG_START) {
          startSession(s, true);
          continue;
        }
      }
      if (s->firstResponseStamp != 0 && !(s->state & TRANS_FLAG_FAILED) &&
          sdk_time_getMs() - s->firstResponseStamp > kFirstResponseMs) {
        TRANS_LOG(7, "[TRANSPORT] %s gave no response within %d ms.\n", redact(s->request.url).c_str(), kFirstResponseMs);
        s->state |= TRANS_FLAG_FAILED;
      }
      if ((s->state & TRANS_FLAG_FAILED) && !(s->state & TRANS_FLAG_ERR_SENT)) {
        s->state |= TRANS_FLAG_ERR_SENT;
        s->firstResponseStamp = 0;
        giveNotice(m, s, TRANS_MSG_REQ_ERR);
        again = true;  // the list may have changed during the notice
        break;
      }
    }
  }
  for (TransportSession *s = m->head; s; s = s->next)
    if (s->state & (TRANS_FLAG_FAILED | TRANS_FLAG_ERR_SENT | TRANS_FLAG_CLOSED)) releaseSlot(s);
}

void poll(Module *m) {
  if (m->resolver) m->resolver->poll();
  int running = 0, again = 1;
  while (again == 1) {
    again = 0;
    if (curl_net_perform(&running, &again) != 0) break;
  }
  int slots[kDoneBatch], results[kDoneBatch], count = 0;
  curl_net_read_done(slots, results, kDoneBatch, &count);
  for (int i = 0; i < count; ++i) {
    TransportSession *s = nullptr;
    if (curl_net_getinfo(slots[i], CURL_NET_INFO_USER, &s) != 0 || !s || !onList(m, s)) continue;
    // A handshake whose server certificate did not verify raised a decision for the user.
    const int decision = results[i] == CURL_NET_DONE_OK ? 0 : ModuleSSL_takeDecision(slots[i]);
    if (s->state & (TRANS_FLAG_FAILED | TRANS_FLAG_CLOSED | TRANS_FLAG_ERR_SENT | TRANS_FLAG_START | TRANS_FLAG_DONE)) {
      if (decision) ModuleSSL_leaveDecision(decision);
      continue;
    }
    if (decision) {
      waitForDecision(s, decision);
      continue;
    }
    if (results[i] == CURL_NET_DONE_OK && followRedirect(s, slots[i])) continue;
    if (results[i] == CURL_NET_DONE_OK) {
      s->firstResponseStamp = 0;
      if (s->responseCode == 0) {
        int32_t code = 0;
        if (curl_net_getinfo(slots[i], CURL_NET_INFO_RESPONSE_CODE, &code) == 0) s->responseCode = code;
      }
      s->state |= TRANS_FLAG_DONE;
      giveNotice(m, s, TRANS_MSG_REQ_DONE);
    } else {
      // "File could not be read" is a failure too: it never delivered the file.
      TRANS_LOG(7, "[TRANSPORT] transfer of %s failed, result %d.\n", redact(s->request.url).c_str(),
                curl_net_last_result(slots[i]));
      s->state |= TRANS_FLAG_FAILED;
    }
  }
  for (TransportSession *s = m->head; s; s = s->next)
    if (s->state & (TRANS_FLAG_FAILED | TRANS_FLAG_ERR_SENT | TRANS_FLAG_CLOSED)) releaseSlot(s);
}

void openCookieFile(Module *m) {
  m->cookieFile.clear();
  const char *name = sdk_ini_getString("cookie-curl");
  if (!name || !*name) return;
  char host[4096];
  if (!McFileSys_mapPath(name, host, sizeof host)) {
    TRANS_LOG(1, "[TRANSPORT] cookie-curl %s is not a box path; cookies are not kept.\n", name);
    return;
  }
  // libcurl's jar keeps the mode of an existing file: make it private before the first write.
  const int fd = ::open(host, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);
    ::close(fd);
  }
  m->cookieFile = host;
}

}  // namespace

extern "C" {

void transport_set_proxy(const char *proxy) {
  Module *m = g_module;
  if (!m) return;
  lock(m);
  if (proxy) {
    m->proxy = proxy;
    m->proxyKind = 1;
    m->proxyUser.clear();
    m->proxyPassword.clear();
    TRANS_LOG(7, "[TRANSPORT] proxy %s.\n", redact(proxy).c_str());
    unlock(m);
    return;
  }
  const char *host = sdk_ini_getString("proxy-server-ip");
  if (!host || !*host) {
    unlock(m);
    return;
  }
  const char *portText = sdk_ini_getString("proxy-server-port");
  const int port = portText ? std::atoi(portText) : 80;
  const char *type = sdk_ini_getString("proxy-type");
  struct Kind {
    const char *name;
    int kind;
    const char *prefix;
  };
  static const Kind kKinds[] = {{"Socks4", 4, "socks4://"},
                                {"Socks4A", 6, "socks4a://"},
                                {"Socks5", 5, "socks5://"},
                                {"Socks5Hostname", 7, "socks5h://"}};
  int kind = 1;
  const char *prefix = "http://";
  for (const Kind &k : kKinds)
    if (type && strcasecmp(type, k.name) == 0) kind = k.kind, prefix = k.prefix;
  const char *user = sdk_ini_getString("proxy-user");
  const char *password = sdk_ini_getString("proxy-passwd");
  m->proxy = std::string(prefix) + host + ":" + std::to_string(port);
  m->proxyKind = kind;
  m->proxyUser = user && password ? user : "";
  m->proxyPassword = user && password ? password : "";
  TRANS_LOG(7, "[TRANSPORT] proxy %s%s kind %d.\n", m->proxy.c_str(), m->proxyUser.empty() ? "" : " with <hidden>", kind);
  unlock(m);
}

TransportSession *transport_open(TransportSession *, const TransportRequest *request) {
  Module *m = g_module;
  if (!m || !request) {
    FAILED_RETURN();
    return nullptr;
  }
  if (!request->url) return nullptr;
  lock(m);
  TRANS_LOG(7, "[TRANSPORT] transport_open %s.", redact(request->url).c_str());
  auto *s = static_cast<TransportSession *>(std::calloc(1, sizeof(TransportSession)));
  if (!s) {
    unlock(m);
    FAILED_RETURN();
    return nullptr;
  }
  s->request = *request;
  s->request.url = copyText(request->url);
  s->contentLength = -1;
  s->contentLength64 = -1;
  s->bodyCeiling = bodyCeiling();
  const int kind = TRANS_REQ_KIND(request->flags);
  if (kind == TRANS_REQ_FTP_PUT) {
    s->isFtp = 1;
    s->ftp = curl_ftp_new();
  } else {
    s->data = DataStream_new(256);
    takeSlot(m, s);
    if (kind == 0 || kind == 1) {
      if (s->slot >= 0) {
        const int32_t on = 1;
        curl_net_setopt(static_cast<int>(s->slot), CURL_NET_OPT_HTTPGET, &on);
      }
      s->state |= TRANS_FLAG_START;
    }
    if (request->synchronous && s->slot >= 0) {
      curl_net_setopt(static_cast<int>(s->slot), CURL_NET_OPT_CONNECTTIMEOUT, reinterpret_cast<const void *>(intptr_t{5}));
      startSession(s, false);
    }
  }
  if (m->tail)
    m->tail->next = s;
  else
    m->head = s;
  m->tail = s;
  if (request->body) setBody(m, s, request->body);
  if (request->headers) addHeaders(s, request->headers);
  if (s->notifyHandler == 0) {
    s->notifyLoop = McEventLoop_getCurrentId();
    const McEventHandler handler = {0, transport_event_proc};
    s->notifyHandler = s->notifyLoop ? McEventLoop_addHandler(&handler, __FILE__, __LINE__) : 0;
  }
  unlock(m);
  TRANS_LOG(7, " ret : 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
  return s;
}

TransportSession *transport_open_new(const TransportRequest *request) { return transport_open(nullptr, request); }

int transport_close(TransportSession *session) {
  Module *m = g_module;
  if (!m || !session) {
    FAILED_RETURN();
    return 0;
  }
  TRANS_LOG(7, "[TRANSPORT] transport_close session 0x%x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(session)));
  lock(m);
  if (!onList(m, session)) {
    unlock(m);
    FAILED_RETURN();
    return 0;
  }
  if (session->notifyHandler) McEventLoop_removeHandler(session->notifyHandler);
  session->notifyHandler = 0;
  TRANS_LOG(7, "[TRANSPORT] transport_close %s.\n", redact(session->request.url).c_str());
  session->state |= TRANS_FLAG_CLOSED;
  unlock(m);
  return 0;
}

int transport_control(TransportSession *session, int code, const void *argument) {
  switch (code) {
    case TRANS_CTRL_PROXY:
      transport_set_proxy(static_cast<const char *>(argument));
      return 1;
    case TRANS_CTRL_BODY:
    case TRANS_CTRL_HEADERS:
    case TRANS_CTRL_OPTION:
      break;
    default:
      return 0;
  }
  Module *m = g_module;
  if (!m || !session) return 1;
  lock(m);
  if (onList(m, session) && !(session->state & TRANS_FLAG_CLOSED)) {
    if (code == TRANS_CTRL_BODY) {
      setBody(m, session, static_cast<const TransportBody *>(argument));
    } else if (code == TRANS_CTRL_HEADERS) {
      if (!session->headersInstalled) addHeaders(session, static_cast<const char *>(argument));
    } else {
      session->request.optionValue = 2;
      // libcurl 7.88 has no option 203: the value is recorded, the layer refuses it.
      if (session->slot >= 0 && !session->isFtp)
        curl_net_setopt(static_cast<int>(session->slot), CURL_NET_OPT_203, &session->request.optionValue);
    }
  }
  unlock(m);
  return 1;
}

int transport_get_value(TransportSession *session, int code, void *out) {
  Module *m = g_module;
  if (!m || !session) {
    FAILED_RETURN();
    return -1;
  }
  if (code != TRANS_VALUE_HTTP_CODE && code != TRANS_VALUE_CONTENT_LENGTH && code != TRANS_VALUE_DATA_STREAM &&
      code != TRANS_VALUE_CERT_DECISION)
    return 0;
  if (!out) return 1;
  lock(m);
  if (code == TRANS_VALUE_HTTP_CODE)
    *static_cast<int32_t *>(out) = session->responseCode;
  else if (code == TRANS_VALUE_CERT_DECISION)
    *static_cast<int32_t *>(out) = session->decision;
  else if (code == TRANS_VALUE_CONTENT_LENGTH)
    *static_cast<int32_t *>(out) = session->contentLength;
  else
    *static_cast<DataStream **>(out) = session->data;
  unlock(m);
  return 1;
}

int transport_event_proc(uintptr_t, int code, uintptr_t, uintptr_t p2) {
  if (code != TRANS_NOTICE_MESSAGE || !p2) return 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(p2);
  uint32_t length = 0;
  std::memcpy(&length, bytes, 4);
  uintptr_t words[6];
  if (length < sizeof words) return 0;
  std::memcpy(words, bytes + 4, sizeof words);
  auto notify = reinterpret_cast<TransportNotify>(words[5]);
  if (notify)
    notify(reinterpret_cast<void *>(words[1]), reinterpret_cast<TransportSession *>(words[0]),
           static_cast<int>(words[2]), words[3], words[4]);
  return 0;
}

void transport_timer_proc(void *) {
  std::lock_guard life(g_life);
  Module *m = g_module;
  if (!m || !m->started) return;
  lock(m);
  sweep(m);
  if (m->head) poll(m);
  sweep(m);
  unlock(m);
}

int transport_initialize(void) {
  std::lock_guard life(g_life);
  if (g_module) return 0;
  auto *m = new Module();
  m->mutex = sdk_os_mutex_create("TRMX");
  m->resolver = new transport_dns::Resolver(resolved);
  openCookieFile(m);
  g_module = m;
  m->timer = sdk_timer_create(10, 0, transport_timer_proc, nullptr);
  return 0;
}

int transport_start(void) {
  Module *m = g_module;
  if (!m) return 0;
  lock(m);
  if (!m->started) {
    if (!curl_net_init(CURL_NET_SHARE_COOKIES | CURL_NET_SHARE_DNS))
      TRANS_LOG(1, "[TRANSPORT] curl_net_init failed.\n");
    m->started = true;
  }
  unlock(m);
  SdkModule record{};
  record.table = const_cast<TransportInterface *>(&kTable);
  sdk_registerModule("transport", &record);
  transport_set_proxy(nullptr);
  return 0;
}

int transport_stop(void) {
  std::lock_guard life(g_life);
  Module *m = g_module;
  if (!m) return 0;
  if (m->timer && m->timer != SDK_TIMER_INVALID) sdk_timer_destroy(m->timer);
  lock(m);
  while (m->head) {
    TransportSession *s = m->head;
    m->head = s->next;
    releaseAll(s);
    std::free(s);
  }
  m->tail = nullptr;
  delete m->resolver;
  m->resolver = nullptr;
  if (m->started) curl_net_exit();
  g_module = nullptr;
  unlock(m);
  sdk_os_mutex_destroy(m->mutex);
  delete m;
  return 0;
}

int transport_finalize(void) { return 0; }

}  // extern "C"

// The HTTP access's text work on what a server sends and what it is sent: the URL's host and
// port, the status line,
// header values, Location, Set-Cookie, the length and range fields, chunk-size lines and the
// chunked-body decoder, and the GET request. Every copy is bounded by its field; nothing here
// touches a socket, so the fuzz target runs these on raw input.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "local_http_internal.h"
#include "mc_mem.h"
#include "uvo_dns.h"

namespace {

constexpr uint32_t kCookieMax = 4096;  // the largest cookie kept; longer values are cut
constexpr size_t kChunkLineMax = 64;   // a chunk-size line (with an extension) never needs more

bool lineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// Decimal digits at `p` as a 64-bit value (saturating); *end behind them.
uint64_t decimal(const char *p, const char **end) {
  uint64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    ++p;
  }
  if (end) *end = p;
  return v;
}

}  // namespace

extern "C" {

int local_http_mgr_parse_url(LocalHttpAccess *me, const char *url) {
  const char *p = std::strstr(url, "://");
  p = p ? p + 3 : url;
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = 0;
  while (p[n] && p[n] != '/' && p[n] != '?' && p[n] != ':' && static_cast<unsigned char>(p[n]) > 0x20 &&
         p[n] != 0x7F)
    ++n;
  const size_t kept = std::min<size_t>(n, LOCAL_HTTP_HOST_SIZE - 1);
  std::memcpy(me->host, p, kept);
  me->host[kept] = '\0';
  long port = 0;
  me->port_given = 0;
  if (p[n] == ':') {
    for (const char *d = p + n + 1; *d >= '0' && *d <= '9' && port <= 65535; ++d) port = port * 10 + (*d - '0');
  }
  if (port <= 0 || port > 65535) {
    HTTP_LOG(me, "%s ins_id:%d,not get port,set to 80\n", me->ins_id);
    port = 80;
  } else {
    me->port_given = 1;
  }
  // Only a whole dotted address (or "localhost") is taken as it stands; any other host
  // name, one starting with digits included, is resolved.
  uint32_t ip = 0;
  if (strcasecmp(me->host, "localhost") == 0) {
    ip = 0x7F000001;
  } else if (!uvo_parse_dotted(me->host, &ip)) {
    ip = 0;
  }
  me->ip = ip;
  me->port = static_cast<int32_t>(port);
  HTTP_LOG(me, "%s ins_id:%d,parser url ip = %s ,port = %d\n", me->ins_id, me->host, me->port);
  return 0;
}

const char *local_http_mgr_get_header(const char *headers, const char *name, char *out, int outSize) {
  if (out && outSize > 0) out[0] = '\0';
  if (!headers || !name) return nullptr;
  const size_t nameLen = std::strlen(name);
  const char *p = headers;
  while (*p) {
    while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    const char *line = p;
    while (!lineEnd(*p)) ++p;
    const char *end = p;
    if (static_cast<size_t>(end - line) >= nameLen && strncasecmp(line, name, nameLen) == 0) {
      const char *v = line;
      while (v < end && *v != ':' && *v != '=' && *v != '\t') ++v;
      while (v < end && (*v == ' ' || *v == ':' || *v == '=' || *v == ',' || *v == '\t')) ++v;
      if (out && outSize > 0) {
        const size_t n = std::min(static_cast<size_t>(end - v), static_cast<size_t>(outSize - 1));
        std::memcpy(out, v, n);
        out[n] = '\0';
      }
      return v;
    }
  }
  return nullptr;
}

int64_t local_http_mgr_get_chunksize(const char *text, size_t length, const char **next) {
  if (!text) {
    HTTP_FAILED_RETURN();
    return -1;
  }
  const char *end = nullptr;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      end = text + i;
      break;
    }
  }
  if (!end) return length > kChunkLineMax ? -2 : -1;
  const char *p = text;
  uint64_t size = 0;
  int digits = 0;
  for (; p < end && std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    if (++digits > 8) return -2;
    const int c = static_cast<unsigned char>(*p);
    size = size << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  // A chunk extension (";name=value") says nothing about the size.
  if (digits == 0 || (p < end && *p != ';')) return -2;
  if (next) *next = end + 2;
  return static_cast<int64_t>(size);
}

int local_http_mgr_status(const char *response) {
  if (!response) return 0;
  const char *p = response;
  while (*p == ' ' || *p == '\t') ++p;
  while (*p && *p != ' ' && *p != '\t' && !lineEnd(*p)) ++p;
  while (*p == ' ' || *p == '\t') ++p;
  int status = 0;
  for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i, ++p) status = status * 10 + (*p - '0');
  return std::isdigit(static_cast<unsigned char>(*p)) ? 0 : status;
}

int GetRedirectUrl(LocalHttpAccess *me, const char *headers) {
  const char *v = local_http_mgr_get_header(headers, "location", nullptr, 0);
  if (!v) return -1;
  size_t n = 0;
  while (!lineEnd(v[n])) ++n;
  std::string target(v, n);
  if (!target.empty() && target[0] == '/') {
    // A path on the same server.
    target = "http://" + std::string(me->host) + ":" + std::to_string(me->port) + target;
  }
  if (target.size() >= LOCAL_HTTP_URL_SIZE) {
    HTTP_LOG(me, "%s ins_id:%d,GetRedirectUrl url of %u bytes refused\n", me->ins_id, static_cast<unsigned>(n));
    return -3;
  }
  if (strncasecmp(target.c_str(), "http://", 7) != 0) {
    HTTP_LOG(me, "%s ins_id:%d,GetRedirectUrl url = %s refused: not http\n", me->ins_id, target.c_str());
    return -3;
  }
  std::memcpy(me->url, target.c_str(), target.size() + 1);
  HTTP_LOG(me, "%s ins_id:%d,GetRedirectUrl url = %s \n", me->ins_id, me->url);
  return 0;
}

int local_http_mgr_store_cookie(LocalHttpAccess *me, const char *value) {
  if (!me || !value) return 0;
  const size_t len = std::strlen(value);
  if (!me->cookie || len >= me->cookie_size) {
    const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(std::min<size_t>(len, kCookieMax)) / 1024 * 1024 + 1024, kCookieMax);
    if (me->cookie && size <= me->cookie_size) {
      // Already as large as a cookie may be: the value is cut below.
    } else {
      if (me->cookie) MC_FREE(me->cookie);
      me->cookie = static_cast<char *>(MC_MALLOC(size));
      me->cookie_size = me->cookie ? size : 0;
      if (!me->cookie) return 0;
    }
  }
  const size_t n = std::min<size_t>(len, me->cookie_size - 1);
  std::memcpy(me->cookie, value, n);
  me->cookie[n] = '\0';
  return 0;
}

void local_http_mgr_read_body_headers(LocalHttpAccess *me, const char *headers, uint64_t defaultPosition) {
  char value[128];
  me->length_known = 0;
  if (local_http_mgr_get_header(headers, "Content-Length", value, sizeof value)) {
    const char *p = value[0] == '-' ? value + 1 : value;
    const char *end = p;
    me->filelen = decimal(p, &end);
    me->length_known = end != p;
  }
  if (local_http_mgr_get_header(headers, "Transfer-Encoding", value, sizeof value) && std::strstr(value, "chunked"))
    me->chunked = 1;
  if (!local_http_mgr_get_header(headers, "Content-Range", value, sizeof value)) {
    me->filepos = defaultPosition;
    return;
  }
  const char *p = value + std::min<size_t>(5, std::strlen(value));
  if (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  const char *end = p;
  const uint64_t start = decimal(p, &end);
  if (end == p) {
    // No first byte position: the range says nothing usable.
    me->filepos = defaultPosition;
    me->filelen = 0;
    me->length_known = 0;
  } else {
    me->filepos = start;
    // The total after '/', else the last byte position plus one; anything else: not told.
    me->filelen = 0;
    me->length_known = 0;
    if (*end == '-') {
      const char *last = end + 1;
      const uint64_t lastByte = decimal(last, &end);
      if (const char *slash = std::strchr(end, '/')) {
        const char *total = slash + 1;
        me->filelen = decimal(total, &end);
        me->length_known = end != total;  // "*": length unknown
      } else if (end != last) {
        me->filelen = lastByte + 1;
        me->length_known = 1;
      }
    }
    if (me->filepos > me->filelen) {
      me->filelen = 0;
      me->length_known = 0;
    }
  }
  HTTP_LOG(me, "%s ins_id:%d, request filepos = %llu \n", me->ins_id, static_cast<unsigned long long>(me->filepos));
  HTTP_LOG(me, "%s ins_id:%d, request filelen = %llu \n", me->ins_id, static_cast<unsigned long long>(me->filelen));
}

int local_http_mgr_build_request(const LocalHttpAccess *me, const char *url, char *out, int size) {
  static const char *hex = "0123456789ABCDEF";
  std::string text = "GET ";
  const char *scheme = std::strstr(url, "://");
  const char *path = scheme ? std::strchr(scheme + 3, '/') : nullptr;
  if (!path || !path[1]) {
    text += '/';
  } else {
    for (const char *p = path; *p && *p != '\r'; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x21 && c <= 0x7E) {
        text += static_cast<char>(c);
      } else {
        text += '%';
        text += hex[c >> 4];
        text += hex[c & 15];
      }
    }
  }
  const uint32_t flags = me->config ? me->config->request_flags : 0;
  const bool shortForm = (flags & LOCAL_HTTP_REQUEST_SHORT) != 0;
  char line[128];
  text += " HTTP/1.1\r\nHost: ";
  text += me->host;
  if (!(flags & LOCAL_HTTP_REQUEST_HOST_PORT_GIVEN) || me->port_given) {
    std::snprintf(line, sizeof line, ":%d", me->port);
    text += line;
  }
  if (!shortForm || (flags & LOCAL_HTTP_REQUEST_ACCEPT)) text += "\r\nAccept: */*";
  if (!(flags & LOCAL_HTTP_REQUEST_NO_RANGE) && (!(flags & LOCAL_HTTP_REQUEST_RANGE_ABOVE_0) || me->range_start > 0)) {
    std::snprintf(line, sizeof line, "\r\nRange: bytes=%llu-", static_cast<unsigned long long>(me->range_start));
    text += line;
  }
  // The body goes to the player as it comes: no content coding the access would have to undo.
  if (!shortForm) text += "\r\nAccept-language: zh-cn\r\nAccept-Encoding: identity";
  text += "\r\nUser-Agent: ";
  text += me->config && me->config->user_agent ? me->config->user_agent : "";
  if (me->config && me->config->request_lines) text += me->config->request_lines;
  if (shortForm) {
    text += "\r\n\r\n";
  } else {
    if (me->cookie && me->cookie[0]) {
      text += "\r\nCookie: ";
      text += me->cookie;
    }
    text += "\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n";
  }
  if (size <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int local_http_mgr_take_chunks(LocalHttpAccess *me) {
  uint8_t *in = reinterpret_cast<uint8_t *>(me->work_buf);
  size_t at = 0;
  const size_t len = me->work_len;
  int result = 0;
  while (at < len) {
    HTTP_LOG(me, "%s left_size = %d, refill_size = %d\n", static_cast<int>(len - at), static_cast<int>(me->work_len));
    if (me->body_done || me->chunks_stopped) {
      at = len;  // trailers and anything behind the last chunk
      break;
    }
    if (me->chunk_left > 0 && me->skip_left > 0) {
      const uint32_t d = localhttp::skipped(me, static_cast<uint32_t>(std::min<size_t>(me->chunk_left, len - at)));
      me->chunk_left -= d;
      at += d;
      continue;
    }
    if (me->chunk_left > 0) {
      const uint32_t room = me->data_size - me->tail;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>({static_cast<size_t>(me->chunk_left), len - at, static_cast<size_t>(room)}));
      if (n == 0) break;  // the buffer is full: the rest waits in work_buf
      std::memcpy(me->data_buf + me->tail, in + at, n);
      me->tail += n;
      me->filepos += n;
      me->chunk_left -= n;
      me->cached = me->tail - me->head;
      at += n;
      continue;
    }
    // The CR LF behind a chunk's data, then the next size line.
    while (at < len && (in[at] == '\r' || in[at] == '\n')) ++at;
    if (at >= len) break;
    const char *next = nullptr;
    const int64_t size = local_http_mgr_get_chunksize(reinterpret_cast<char *>(in + at), len - at, &next);
    HTTP_LOG(me, "%s get_chunksize chunk_size = %d, left_size = %d\n", static_cast<int>(size), static_cast<int>(len - at));
    if (size == -1) {
      HTTP_LOG(me, "%s ins_id:%d,get_chunksize failed,left_size = %d\n", me->ins_id, static_cast<int>(len - at));
      break;  // the line is not complete yet
    }
    if (size < 0) {
      HTTP_LOG(me, "%s ins_id:%d, bad chunk size line, body ended\n", me->ins_id);
      me->recv_error = 1;
      me->body_done = 1;
      result = -1;
      at = len;
      break;
    }
    at = static_cast<size_t>(reinterpret_cast<const uint8_t *>(next) - in);
    if (size == 0) {
      // With end marks, only a URL that holds one ends its body here; another one's body
      // ends when no data has come for the idle time.
      if (localhttp::zeroChunkEnds(me)) {
        me->body_done = 1;
      } else {
        HTTP_LOG(me, "%s ins_id:%d, zero-size chunk, body not ended by its url\n", me->ins_id);
        me->chunks_stopped = 1;
      }
      at = len;
      break;
    }
    me->chunk_left = static_cast<uint32_t>(size);
  }
  // Unparsed bytes move to the start of work_buf.
  if (at > 0 && at < len) std::memmove(in, in + at, len - at);
  me->work_len = static_cast<uint32_t>(len - at);
  if (result == 0 && me->body_done) result = 1;
  return result;
}

}  // extern "C"

// The two body rules the chunk reader shares with the download thread, here so that the
// header and chunk readers stand alone (the fuzz target builds them by themselves).
namespace localhttp {

bool zeroChunkEnds(const LocalHttpAccess *me) {
  const char *const *marks = me->config->chunk_end_marks;
  if (!marks) return true;
  for (; *marks; ++marks)
    if (std::strstr(me->url, *marks)) return true;
  return false;
}

uint32_t skipped(LocalHttpAccess *me, uint32_t n) {
  const uint32_t d = static_cast<uint32_t>(std::min<uint64_t>(me->skip_left, n));
  me->skip_left -= d;
  me->filepos += d;
  return d;
}

}  // namespace localhttp

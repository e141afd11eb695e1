// libFuzzer target over the HTTP access's readers of what a server sends: the status line, the
// header values (length, range, transfer coding), Location and Set-Cookie, chunk-size lines and
// the chunked decoder fed in receive-sized pieces, and the request built from a page's URL.
// The first byte picks the reader; for the decoder the next two bytes give the piece sizes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmedia_fuzz_stubs.h"
#include "local_http_mgr.h"
#include "uvo_dns.h"

// The VOD stack's strict dotted-address reader, in short (the fuzz target links nothing else).
extern "C" int uvo_parse_dotted(const char *text, uint32_t *address) {
  unsigned a, b, c, d;
  char end;
  if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return 0;
  *address = a << 24 | b << 16 | c << 8 | d;
  return 1;
}

namespace {

LocalHttpInstancePool g_pool{1, 0, {}};
const LocalHttpConfig kConfig = {"[HTTP]", "t%d", "d%d", "m%d", 15, 16384, 12, 32768, &g_pool, 4096, 4096, 65536,
                                 "agent", "\r\nPragma: no-cache", LOCAL_HTTP_CALLBACK_ACCESS,
                                 LOCAL_HTTP_COMPLETE_TIMED};

struct Record {
  explicit Record(uint32_t dataSize) : data(dataSize), work(4097) {
    me.config = &kConfig;
    me.sock = -1;
    me.data_size = dataSize;
    me.work_size = 4096;
    me.data_buf = data.data();
    me.work_buf = work.data();
    me.keep_back = 1024;
    std::strcpy(me.url, "http://127.0.0.1:8080/a.ts");
    std::strcpy(me.host, "127.0.0.1");
    me.port = 8080;
  }
  ~Record() { std::free(me.cookie); }
  LocalHttpAccess me{};
  std::vector<uint8_t> data;
  std::vector<char> work;
};

// The header readers in the order the request uses them.
void response(const std::string &text) {
  Record r(1 << 16);
  const int status = local_http_mgr_status(text.c_str());
  if (status >= 300 && status <= 399) GetRedirectUrl(&r.me, text.c_str());
  char cookie[4096];
  if (local_http_mgr_get_header(text.c_str(), "Set-Cookie", cookie, sizeof cookie))
    local_http_mgr_store_cookie(&r.me, cookie);
  local_http_mgr_read_body_headers(&r.me, text.c_str(), 0);
  char line[8192];
  local_http_mgr_build_request(&r.me, r.me.url, line, sizeof line);
}

// Chunked input in pieces of the given sizes; the reader empties the buffer when it is full.
void chunks(const uint8_t *data, size_t size) {
  if (size < 2) return;
  const size_t pieceA = data[0] + 1, pieceB = data[1] + 1;
  Record r(4096);
  r.me.chunked = 1;
  size_t at = 2;
  for (int i = 0; at < size && i < 100000; ++i) {
    const size_t room = r.me.work_size - r.me.work_len;
    const size_t n = std::min({i % 2 ? pieceB : pieceA, size - at, room});
    std::memcpy(r.me.work_buf + r.me.work_len, data + at, n);
    r.me.work_len += static_cast<uint32_t>(n);
    at += n;
    if (local_http_mgr_take_chunks(&r.me) != 0) break;
    if (r.me.tail == r.me.data_size) r.me.head = r.me.tail = r.me.cached = 0;
  }
}

void url(const std::string &text) {
  Record r(1 << 16);
  local_http_mgr_parse_url(&r.me, text.c_str());
  char line[8192];
  local_http_mgr_build_request(&r.me, text.c_str(), line, sizeof line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      response(text);
      break;
    case 1:
      chunks(data + 1, size - 1);
      break;
    default:
      url(text);
      break;
  }
  return 0;
}

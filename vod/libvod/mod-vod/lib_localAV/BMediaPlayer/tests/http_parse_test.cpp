// The HTTP access's text work without a socket: URL parsing, the request text, header values,
// status lines, the length and range fields, Location and Set-Cookie, chunk-size lines and the
// chunked decoder fed in pieces.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "local_http_mgr.h"
#include "mc_mem.h"
#include "sdk_test_support.h"

namespace {

// A record with buffers but no threads, lock or socket.
struct Record {
  // The sizes are set before the vectors are resized because the resizes read them, and the raw
  // pointers are taken last because a resize may move the storage. The vectors keep ownership of
  // both buffers.
  Record() {
    me.config = local_http_mgr_default_config();
    me.sock = -1;
    me.data_size = 1 << 20;
    me.work_size = 65536;
    data.resize(me.data_size);
    // One byte more than work_size is allocated, so an access at index work_size still lies inside
    // the vector.
    work.resize(me.work_size + 1);
    me.data_buf = data.data();
    me.work_buf = work.data();
    me.keep_back = 16384;
  }
  // Only the cookie is freed here, since local_http_mgr_store_cookie allocates it on demand. A
  // copied Record would free the same cookie twice and share its buffer pointers, so the helpers
  // take it by reference.
  ~Record() {
    if (me.cookie) MC_FREE(me.cookie);
  }
  LocalHttpAccess me{};
  std::vector<uint8_t> data;
  std::vector<char> work;
};

// Parsing comes first because it fills the host and port that the Host line is built from. Fields
// the caller has set beforehand, such as range_start and the cookie, survive the parse and appear
// in the text.
std::string request(Record &r, const char *url) {
  local_http_mgr_parse_url(&r.me, url);
  char out[8192];
  local_http_mgr_build_request(&r.me, url, out, sizeof out);
  return out;
}

TEST(HttpParse, UrlHostPortAndAddress) {
  struct Case {
    const char *url;
    const char *host;
    int port;
    uint32_t ip;
  };
  const std::string longHost(100, 'h');
  const std::string longUrl = "http://" + longHost + "/x";
  for (const Case &c : {
           Case{"http://192.168.1.20/a.ts", "192.168.1.20", 80, 0xC0A80114},
           Case{"http://  10.0.0.1:8080/a.ts", "10.0.0.1", 8080, 0x0A000001},
           Case{"http://10.0.0.1:0/a.ts", "10.0.0.1", 80, 0x0A000001},
           Case{"http://10.0.0.1:99999/a.ts", "10.0.0.1", 80, 0x0A000001},
           Case{"http://localhost:81?x=1", "localhost", 81, 0x7F000001},
           Case{"http://media.example/a.ts", "media.example", 80, 0},
           // Starts with digits and dots, yet a name: resolved, never taken as 0.0.1.2.
           Case{"http://1.2.cdn.example/a.ts", "1.2.cdn.example", 80, 0},
           Case{"http://evil\r\nX: y/a", "evil", 80, 0},
       }) {
    Record r;
    EXPECT_EQ(local_http_mgr_parse_url(&r.me, c.url), 0);
    EXPECT_STREQ(r.me.host, c.host) << c.url;
    EXPECT_EQ(r.me.port, c.port) << c.url;
    EXPECT_EQ(r.me.ip, c.ip) << c.url;
  }
  Record r;
  local_http_mgr_parse_url(&r.me, longUrl.c_str());
  // A host of 100 characters is cut to its first 63 instead of failing the parse.
  EXPECT_EQ(std::string(r.me.host), longHost.substr(0, 63));
}

TEST(HttpParse, RequestText) {
  Record r;
  r.me.range_start = 0;
  const std::string text = request(r, "http://192.168.1.20/v/a b\x7f\xd6\xd0.ts?q=1");
  // rfind with position 0 can match only at the start, so this is a prefix test. The space, 0x7F
  // and the bytes from 0x80 up are percent-escaped, while the query's ? and = pass unchanged.
  EXPECT_EQ(text.rfind("GET /v/a%20b%7F%D6%D0.ts?q=1 HTTP/1.1\r\nHost: 192.168.1.20:80\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nRange: bytes=0-\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/4.0"), std::string::npos);
  EXPECT_NE(text.find("\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n"
                      "Proxy-Connection: Keep-Alive\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Cookie:"), std::string::npos);

  struct Case {
    const char *url;
    const char *line;
  };
  // A URL without a path asks for "/", and a carriage return ends the path, so "/a\rb" requests
  // only "/a".
  for (const Case &c : {Case{"http://h:81", "GET / HTTP/1.1\r\nHost: h:81\r\n"},
                        Case{"http://h/", "GET / HTTP/1.1\r\nHost: h:80\r\n"},
                        Case{"http://h/a\rb", "GET /a HTTP/1.1\r\n"}}) {
    Record c2;
    EXPECT_EQ(request(c2, c.url).rfind(c.line, 0), 0u) << c.url;
  }

  Record withCookie;
  // The value is above 4294967295, so a range start narrowed to 32 bits on its way into the text
  // would fail the test.
  withCookie.me.range_start = 1234567890123ull;
  local_http_mgr_store_cookie(&withCookie.me, "id=42; Path=/");
  const std::string t2 = request(withCookie, "http://h/a");
  EXPECT_NE(t2.find("\r\nRange: bytes=1234567890123-\r\n"), std::string::npos);
  EXPECT_NE(t2.find("\r\nCookie: id=42; Path=/\r\nConnection: Keep-Alive"), std::string::npos);
}

TEST(HttpParse, HeaderValuesAndStatus) {
  // The block mixes the forms the lookup accepts: a name in another case, = in place of the colon,
  // a tab before the name, an empty value and a last line without a line end.
  const char *headers =
      "HTTP/1.1 206 Partial\r\ncontent-length:  500\r\nX-A=b\r\n\tSet-Cookie: s=1; x\r\nEmpty:\r\nLast: z";
  struct Case {
    const char *name;
    const char *value;  // null: no such header
  };
  for (const Case &c : {Case{"Content-Length", "500"}, Case{"x-a", "b"}, Case{"set-cookie", "s=1; x"},
                        Case{"Empty", ""}, Case{"Last", "z"}, Case{"Location", nullptr}}) {
    // The buffer starts with text so that the missing header shows that it is emptied, not just
    // left alone. An empty value differs from a missing header only by the non-null return.
    char out[64] = "junk";
    const char *v = local_http_mgr_get_header(headers, c.name, out, sizeof out);
    if (!c.value) {
      EXPECT_EQ(v, nullptr) << c.name;
      EXPECT_STREQ(out, "") << c.name;
    } else {
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_STREQ(out, c.value) << c.name;
    }
  }
  char small[4];
  local_http_mgr_get_header(headers, "Set-Cookie", small, sizeof small);
  // Four bytes hold three characters and the terminator, so "s=1; x" is cut to "s=1".
  EXPECT_STREQ(small, "s=1");

  struct Status {
    const char *line;
    int status;
  };
  // A status needs exactly three digits on the first line: 2000 gives 0, and so does a 200 that
  // stands behind the line end.
  for (const Status &s : {Status{"HTTP/1.1 200 OK\r\n", 200}, Status{"  HTTP/1.0   404 Not\r\n", 404},
                          Status{"HTTP/1.1 abc\r\n", 0}, Status{"HTTP/1.1 2000\r\n", 0}, Status{"", 0},
                          Status{"HTTP/1.1\r\n200", 0}, Status{"HTTP/1.1 302\r\n", 302}}) {
    EXPECT_EQ(local_http_mgr_status(s.line), s.status) << s.line;
  }
}

TEST(HttpParse, LengthAndRangeFields) {
  struct Case {
    const char *headers;
    uint64_t filepos, filelen;
    int known;
    int chunked;
  };
  for (const Case &c : {
           Case{"Content-Length: 1000\r\nContent-Range: bytes 1000-1999/5000\r\n", 1000, 5000, 1, 0},
           Case{"Content-Length: 5000\r\n", 77, 5000, 1, 0},  // no range: the default position
           Case{"Content-Length: -12\r\n", 77, 12, 1, 0},
           Case{"Content-Length: 0\r\n", 77, 0, 1, 0},
           Case{"Content-Length: x\r\n", 77, 0, 0, 0},
           Case{"Content-Length: 5000\r\nContent-Range: bytes garbage\r\n", 77, 0, 0, 0},
           Case{"Content-Length: 5000\r\nContent-Range: bytes 10\r\n", 10, 0, 0, 0},
           Case{"Content-Range: bytes 10-19\r\n", 10, 20, 1, 0},
           Case{"Content-Range: bytes 10-19/*\r\n", 10, 0, 0, 0},
           Case{"Content-Range: bytes 9000-9999/5000\r\n", 9000, 0, 0, 0},
           Case{"Content-Range: bytes=4294967296-4294967300/8589934592\r\n", 4294967296ull, 8589934592ull, 1, 0},
           Case{"Transfer-Encoding: chunked\r\n", 77, 0, 0, 1},
       }) {
    Record r;
    local_http_mgr_read_body_headers(&r.me, c.headers, 77);
    EXPECT_EQ(r.me.filepos, c.filepos) << c.headers;
    EXPECT_EQ(r.me.filelen, c.filelen) << c.headers;
    EXPECT_EQ(r.me.length_known, c.known) << c.headers;
    EXPECT_EQ(r.me.chunked, c.chunked) << c.headers;
  }
}

// A result of 0 replaces the URL. A missing Location gives -1, another scheme or a target that is
// too long gives -3, and both leave the old URL whole.
TEST(HttpParse, RedirectTargets) {
  struct Case {
    std::string location;
    int result;
    std::string url;  // the URL afterwards
  };
  const std::string longTarget = "http://h/" + std::string(5000, 'a');
  for (const Case &c : {
           Case{"Location: http://other:8080/b.ts\r\n", 0, "http://other:8080/b.ts"},
           Case{"location:HTTP://x/y\r\n", 0, "HTTP://x/y"},
           Case{"Location: /same/server.ts\r\n", 0, "http://h:81/same/server.ts"},
           Case{"Location: ftp://h/file\r\n", -3, "http://h:81/a"},
           Case{"Location: https://h/file\r\n", -3, "http://h:81/a"},
           Case{"Location: " + longTarget + "\r\n", -3, "http://h:81/a"},
           Case{"X: y\r\n", -1, "http://h:81/a"},
       }) {
    Record r;
    std::strcpy(r.me.url, "http://h:81/a");
    local_http_mgr_parse_url(&r.me, r.me.url);
    // The location's size is printed instead of its text because one case is over 5000 characters
    // long.
    EXPECT_EQ(GetRedirectUrl(&r.me, ("HTTP/1.1 302 Found\r\n" + c.location).c_str()), c.result) << c.location.size();
    EXPECT_EQ(std::string(r.me.url), c.url);
  }
}

// The buffer starts at 1024 bytes, becomes 2048 for 1500 characters and stops at 4096, where 4095
// characters and the terminator fit. Each call replaces the previous cookie, also when the new one
// is shorter.
TEST(HttpParse, CookieBufferGrowsThenCuts) {
  Record r;
  local_http_mgr_store_cookie(&r.me, "a=1");
  EXPECT_EQ(r.me.cookie_size, 1024u);
  EXPECT_STREQ(r.me.cookie, "a=1");
  const std::string mid(1500, 'm');
  local_http_mgr_store_cookie(&r.me, mid.c_str());
  EXPECT_EQ(r.me.cookie_size, 2048u);
  EXPECT_EQ(std::string(r.me.cookie), mid);
  const std::string big(10000, 'c');
  local_http_mgr_store_cookie(&r.me, big.c_str());
  EXPECT_EQ(r.me.cookie_size, 4096u);
  EXPECT_EQ(std::string(r.me.cookie), big.substr(0, 4095));
  local_http_mgr_store_cookie(&r.me, "b=2");
  EXPECT_STREQ(r.me.cookie, "b=2");
}

TEST(HttpParse, ChunkSizeLines) {
  struct Case {
    std::string text;
    int64_t size;
    size_t next;  // offset of *next when the line is good
  };
  // The size is hexadecimal, so 1a is 26, and next points behind the line end. -1 means that more
  // bytes are needed, -2 that the line can never become valid. A hundred digits without a line end
  // give -2, so a reader does not wait on them for ever.
  for (const Case &c : {Case{"1a\r\nxx", 26, 4}, Case{"FFFFFFFF\r\n", 0xFFFFFFFFll, 10}, Case{"0\r\n\r\n", 0, 3},
                        Case{"10;ext=1\r\n", 16, 10}, Case{"5 \r\n", 5, 4}, Case{"1a", -1, 0},
                        Case{"1a\r", -1, 0}, Case{"FFFFFFFFFF\r\n", -2, 0}, Case{"zz\r\n", -2, 0},
                        Case{"\r\n", -2, 0}, Case{std::string(100, '1'), -2, 0}}) {
    const char *next = nullptr;
    EXPECT_EQ(local_http_mgr_get_chunksize(c.text.data(), c.text.size(), &next), c.size) << c.text;
    if (c.size >= 0) {
      EXPECT_EQ(next, c.text.data() + c.next) << c.text;
    }
  }
  EXPECT_EQ(local_http_mgr_get_chunksize(nullptr, 0, nullptr), -1);
}

// Feeds `body` to the decoder in the given piece sizes (cycled), as receives would.
std::string decode(Record &r, const std::string &body, const std::vector<size_t> &pieces, int *last = nullptr) {
  r.me.chunked = 1;
  size_t at = 0;
  int result = 0;
  // The loop ends only if each call frees work room or returns non-zero. A body whose undecoded
  // rest fills the work buffer while the data buffer is full would make n stay 0.
  for (size_t i = 0; at < body.size(); ++i) {
    // A receive never takes more than the work buffer's free room.
    const size_t n = std::min({pieces[i % pieces.size()], body.size() - at, size_t{r.me.work_size - r.me.work_len}});
    // New bytes go behind those still waiting, because the decoder leaves an incomplete size line
    // or line end in the work buffer.
    std::memcpy(r.me.work_buf + r.me.work_len, body.data() + at, n);
    r.me.work_len += static_cast<uint32_t>(n);
    at += n;
    result = local_http_mgr_take_chunks(&r.me);
    if (result != 0) break;
  }
  if (last) *last = result;
  // Nothing is read out meanwhile, so the decoded bytes lie from the buffer's start up to tail.
  return std::string(reinterpret_cast<char *>(r.me.data_buf), r.me.tail);
}

TEST(HttpParse, ChunkedBodyInAnyPieces) {
  std::string body, expected;
  // The 65536-byte chunk is as large as the whole work buffer, so with its size line it can never
  // be held there at once and must be passed on in parts.
  for (size_t size : {1u, 7u, 65536u, 300u}) {
    const std::string data(size, static_cast<char>('a' + size % 26));
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    body += line + data + "\r\n";
    expected += data;
  }
  body += "0\r\nTrailer: x\r\n\r\n";
  // Single bytes split each size line and line end, while 1000000 is limited to the free work
  // room.
  for (const std::vector<size_t> &pieces : {std::vector<size_t>{1}, {2, 3}, {7}, {4096}, {65536}, {1000000}}) {
    Record r;
    int last = 0;
    EXPECT_EQ(decode(r, body, pieces, &last), expected) << pieces[0];
    EXPECT_EQ(last, 1);
    EXPECT_EQ(r.me.body_done, 1);
    // The position counts decoded bytes only: 1 + 7 + 65536 + 300 = 65844, without size lines or
    // the trailer.
    EXPECT_EQ(r.me.filepos, expected.size());
    EXPECT_EQ(r.me.cached, expected.size());
  }
}

TEST(HttpParse, ChunkedBodyErrors) {
  struct Case {
    std::string body;
    std::string kept;
    int last;
  };
  // Here -1 is a broken body, unlike the -1 of local_http_mgr_get_chunksize, which asks for more
  // bytes. Data decoded before the error are kept, and a chunk that follows the zero-size one is
  // ignored.
  for (const Case &c : {Case{"5\r\nhello\r\nFFFFFFFFFF\r\nxxxx", "hello", -1},
                        Case{"5\r\nhello\r\nnot-hex\r\nxxxx", "hello", -1},
                        Case{"5\r\nhello\r\n" + std::string(200, '7'), "hello", -1},
                        Case{"0\r\n\r\n5\r\nhello\r\n", "", 1}}) {
    Record r;
    int last = 0;
    EXPECT_EQ(decode(r, c.body, {3}, &last), c.kept) << c.body.substr(0, 30);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(r.me.body_done, 1);
    // body_done is set in both endings, so recv_error is what tells a broken body from a complete
    // one.
    EXPECT_EQ(r.me.recv_error, c.last < 0 ? 1 : 0);
  }
  // A full buffer keeps the rest of the chunk in the work buffer until room is made.
  Record r;
  // Only the limit shrinks; the vector keeps its size. The chunk is 0x14 = 20 bytes, so 10 are
  // stored, 10 remain in chunk_left, and the work buffer also holds the line end and the closing
  // chunk.
  r.me.data_size = 10;
  decode(r, "14\r\n01234567890123456789\r\n0\r\n\r\n", {100});
  EXPECT_EQ(r.me.tail, 10u);
  EXPECT_EQ(r.me.chunk_left, 10u);
  EXPECT_GT(r.me.work_len, 10u);
  // Resetting both offsets stands for a reader that has taken everything. The next call then
  // finishes the body from the work buffer alone, with no new bytes received.
  r.me.head = r.me.tail = 0;
  EXPECT_EQ(local_http_mgr_take_chunks(&r.me), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r.me.data_buf), r.me.tail), "0123456789");
}

}  // namespace

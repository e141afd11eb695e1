// The cookie file's layout and its damaged forms, the proxy URI and the hosts that go direct.
#include "libsdk_test_env.h"
#include "web_network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Little-endian pieces of a hand-made file.
std::string i32(int32_t v) {
  std::string s(4, '\0');
  // Shifting the unsigned value, not its memory, gives the same bytes on any host and keeps
  // negative lengths and counts well defined: -1 becomes four 0xff bytes.
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return s;
}
std::string f64(double v) {
  uint64_t u;
  // Copies the bit pattern, since a cast would convert the number to an integer.
  std::memcpy(&u, &v, 8);
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xff);
  return s;
}
// The prefix counts bytes, not characters: "sid" is written as 6, then 's' 0 'i' 0 'd' 0. The zero
// high byte makes this right for ASCII only.
std::string str(const std::string &ascii) {
  std::string s = i32(static_cast<int32_t>(ascii.size() * 2));
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}
// One record in file order, with the path fixed to "/". The tests below build on this order, so a
// change of layout has to be made here as well.
std::string cookie(const std::string &name, const std::string &value, const std::string &domain, double expires,
                   int httpOnly, int secure, int session) {
  return str(name) + str(value) + str(domain) + str("/") + f64(expires) + i32(httpOnly) + i32(secure) + i32(session);
}

TEST(CookieFile, LayoutReadsAndWritesTheSameBytes) {
  // Each host is its name, a record count and that many records. The two cookies of the first host
  // carry opposite flags, so swapped or shifted flag fields would show.
  const std::string bytes = str("a.example") + i32(2) + cookie("sid", "1", "a.example", 1.9e9, 1, 0, 0) +
                            cookie("s", "x", ".example", 5.0, 0, 1, 1) + str("b.example") + i32(1) +
                            cookie("k", "v", "b.example", 0, 0, 0, 1);
  const auto hosts = webnet::decodeCookieFile(bytes);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].host, "a.example");
  ASSERT_EQ(hosts[0].cookies.size(), 2u);
  const auto &c = hosts[0].cookies[0];
  EXPECT_EQ(c.name, "sid");
  EXPECT_EQ(c.value, "1");
  EXPECT_EQ(c.path, "/");
  EXPECT_DOUBLE_EQ(c.expires, 1.9e9);
  EXPECT_TRUE(c.httpOnly);
  EXPECT_FALSE(c.secure);
  EXPECT_FALSE(c.session);
  EXPECT_TRUE(hosts[0].cookies[1].secure && hosts[0].cookies[1].session);
  // Encoding what was decoded must return the input byte for byte, which also covers the fields
  // not checked one by one above, such as the second host's.
  EXPECT_EQ(webnet::encodeCookieFile(hosts), bytes);
}

TEST(CookieFile, TextBeyondAsciiIsUtf16) {
  // The name is the UTF-8 form of one character, three bytes long in memory but a single two-byte
  // unit in the file.
  webnet::HostCookies h{"h", {webnet::StoredCookie{"\xE4\xB8\xAD", "v", "h", "/", 0, false, false, true}}};
  const std::string bytes = webnet::encodeCookieFile({h});
  // The explicit length 6 is needed because the literal contains NULs, at which a plain C string
  // would end. The bytes are the length 2, then 0x4E2D low byte first.
  EXPECT_NE(bytes.find(std::string("\x02\0\0\0\x2d\x4e", 6)), std::string::npos);  // U+4E2D
  const auto back = webnet::decodeCookieFile(bytes);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].cookies[0].name, "\xE4\xB8\xAD");
}

TEST(CookieFile, DamagedFilesGiveOnlyWholeRecords) {
  const std::string good = str("g.example") + i32(1) + cookie("a", "1", "g.example", 0, 0, 0, 0);
  // The length 3 is followed by exactly three bytes, so the next field still starts in the right
  // place and a reader can skip this record and go on.
  std::string oddName = str("o.example") + i32(1) + i32(3) + "abc" + str("v") + str("o.example") + str("/") +
                        f64(0) + i32(0) + i32(0) + i32(1);
  // 1025 characters take 2050 bytes and are all present, so only the limit on a string's length
  // can reject the record.
  std::string longValue = str("l.example") + i32(1) + str("a") + str(std::string(1025, 'x')) + str("l.example") +
                          str("/") + f64(0) + i32(0) + i32(0) + i32(1);
  // Flags of 2 tell a reader that tests for exactly 1 from one that takes any non-zero value as
  // true.
  const std::string flags2 = str("f.example") + i32(1) + cookie("a", "1", "f.example", 0, 2, 2, 2);
  // `hosts` is the number of entries that must come back. A host whose only record is dropped is
  // not counted, and the same host twice counts twice: good + oddName + good gives 2. Where the
  // damage hides the start of the next record, reading ends, so a good host after a negative count
  // gives 0.
  struct Case {
    const char *what;
    std::string bytes;
    size_t hosts;
  } cases[] = {
      {"empty file", "", 0},
      {"stops at the first empty key", good + str("") + good, 1},
      {"an odd-length string drops its record only", good + oddName + good, 2},
      {"an over-long string drops its record only", longValue + good, 1},
      {"a truncated record is dropped", good + good.substr(0, good.size() - 3), 1},
      {"a count beyond the bytes left", good + str("c.example") + i32(1000000) + cookie("a", "1", "c", 0, 0, 0, 1), 1},
      {"a negative count", str("n.example") + i32(-1) + good, 0},
      {"a length beyond the end", good + i32(100) + "ab", 1},
      {"a negative length", i32(-2) + good, 0},
      {"flags other than 1 read false", flags2, 1},
  };
  for (const auto &c : cases) {
    const auto hosts = webnet::decodeCookieFile(c.bytes);
    EXPECT_EQ(hosts.size(), c.hosts) << c.what;
    for (const auto &h : hosts) {
      EXPECT_FALSE(h.host.empty()) << c.what;
      // The odd-length, over-long and overcounted records are built with session set to 1, so one
      // that slipped through would fail here even if the host count happened to match.
      for (const auto &k : h.cookies) EXPECT_FALSE(k.httpOnly || k.secure || k.session) << c.what;
    }
  }
}

using CookieFiles = libsdktest::TempDirTest;

TEST_F(CookieFiles, WrittenThroughATemporaryFileUnderTheRoot) {
  webnet::HostCookies h{"h.example", {webnet::StoredCookie{"a", "1", "h.example", "/", 0, false, false, true}}};
  ASSERT_TRUE(webnet::writeCookieFile("cookie.dat", {h}));
  // The temporary name must be gone once the write has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cookie.dat.part"));
  std::vector<webnet::HostCookies> back;
  ASSERT_TRUE(webnet::readCookieFile("cookie.dat", back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].cookies[0].name, "a");
  // `back` still holds the record of the read before, so the next check proves that a failed read
  // empties the list instead of leaving old cookies in it.
  EXPECT_FALSE(webnet::readCookieFile("missing.dat", back));
  EXPECT_TRUE(back.empty());
  // A missing parent directory makes the write fail, and so does a path that climbs out of the
  // root with "..".
  EXPECT_FALSE(webnet::writeCookieFile("no/such/dir/cookie.dat", {h}));
  EXPECT_FALSE(webnet::writeCookieFile("../escape.dat", {h}));
}

TEST(Proxy, UriFromTheConfiguration) {
  struct Case {
    const char *type, *server, *port, *user, *password;
    // An empty string here means that the configuration gives no proxy, as for port "0" or a
    // missing server, even when credentials are set.
    const char *uri;
  } cases[] = {
      {nullptr, "10.0.0.1", nullptr, nullptr, nullptr, "http://10.0.0.1:80"},
      {"HTTP", "p", "3128", nullptr, nullptr, "http://p:3128"},
      {"socks5", "p", "1080", nullptr, nullptr, "socks5://p:1080"},
      {"Socks5Hostname", "p", "1080", nullptr, nullptr, "socks5://p:1080"},
      {"SOCKS4", "p", "1080", nullptr, nullptr, "socks4://p:1080"},
      {"socks4a", "p", "1080", nullptr, nullptr, "socks4a://p:1080"},
      {"gopher", "p", "8080", nullptr, nullptr, "http://p:8080"},
      {nullptr, "p", "81x", nullptr, nullptr, "http://p:81"},
      {nullptr, "p", "x81", nullptr, nullptr, ""},
      {nullptr, "p", "0", nullptr, nullptr, ""},
      {nullptr, "", "80", nullptr, nullptr, ""},
      {nullptr, nullptr, "80", "u", "p", ""},
      {nullptr, "p", "80", nullptr, "pw", "http://:pw@p:80"},
      {nullptr, "p", "80", "us er", "a:b@c/d%", "http://us%20er:a%3Ab%40c%2Fd%25@p:80"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(webnet::proxyUri(c.type, c.server, c.port, c.user, c.password), c.uri)
        << (c.type ? c.type : "-") << " " << (c.port ? c.port : "-");
}

TEST(Proxy, HostsThatGoDirect) {
  using V = std::vector<std::string>;
  EXPECT_EQ(webnet::proxyIgnoreHosts(nullptr), (V{"localhost", "127.0.0.1"}));
  // Mixes commas, semicolons, a double space and trailing separators: none may add an empty host,
  // the capital is lowered, and the two built-in hosts stay in front.
  EXPECT_EQ(webnet::proxyIgnoreHosts("Intranet.example, a.example;b.example  c.example;;"),
            (V{"localhost", "127.0.0.1", "intranet.example", "a.example", "b.example", "c.example"}));
}

TEST(Proxy, RunTimeTextAndRedaction) {
  struct Case {
    const char *text;
    const char *uri;  // null: refused
  } cases[] = {
      {"http://10.1.2.3:8080", "http://10.1.2.3:8080"},
      {"HTTP://proxy.example:3128", "http://proxy.example:3128"},
      {"http://p:08080", "http://p:8080"},
      {"http://p", nullptr},
      {"http://:80", nullptr},
      {"http://p:", nullptr},
      {"http://p:0", nullptr},
      {"http://p:70000", nullptr},
      {"http://u:pw@p:80", nullptr},
      {"socks5://p:1080", nullptr},
      {"http://p:80/x", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) {
    // A fresh string for each row, so a result left over from an earlier row cannot pass for this
    // one's.
    std::string uri;
    EXPECT_EQ(webnet::parseProxyInfo(c.text, uri), c.uri != nullptr) << (c.text ? c.text : "(null)");
    if (c.uri) { EXPECT_EQ(uri, c.uri); }
  }
  // Three shapes: credentials are cut out, an '@' in the path is left alone, and a text without a
  // scheme is searched from its start.
  EXPECT_EQ(webnet::redactUri("http://u:secret@p:80"), "http://p:80");
  EXPECT_EQ(webnet::redactUri("http://p:80/a@b"), "http://p:80/a@b");
  EXPECT_EQ(webnet::redactUri("p:80"), "p:80");
}

}  // namespace

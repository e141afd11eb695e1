// Sessions on the broadcast and application schemes over a "dvbcore" double: carousel files
// that become ready after some polls, their header block, application files served whole,
// the address rules and the failures.
#include "transport_test_env.h"

#include "../../libcurl/tests/carousel_double.h"
#include "curl_scheme.h"

using namespace transporttest;
using carouseltest::CarouselDouble;
using carouseltest::CarouselFile;

namespace {

// Byte i is (13 * i + 5) mod 256, so the bytes run 5, 18, 31 and so on. As 13 is odd, a run of 256
// bytes holds each value once, zero included: a body cut at a zero byte, or moved by anything but
// a multiple of 256, no longer compares equal.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return bytes;
}

// Puts the carousel double under a real transport session. The tests register files in carousel_,
// fetch them through the session or scheme layer, and then read the double's call log and its
// count of open handles.
class TransportCarousel : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // The double goes in after the base fixture is set up and comes out before the base is taken
    // down, so it is in place for as long as the test body runs. If the install fails, the test
    // body is skipped.
    ASSERT_TRUE(carousel_.install());
  }
  void TearDown() override {
    carousel_.uninstall();
    TransportTest::TearDown();
  }
  int32_t contentLength(TransportSession *s) {
    // -7 is neither a length nor the -1 of an unannounced one, so a value that was not written
    // fails the comparison. The value is read on the loop, like other direct reads of a session in
    // these tests.
    int32_t length = -7;
    onLoop([&] { transport_get_value(s, TRANS_VALUE_CONTENT_LENGTH, &length); });
    return length;
  }
  // Opens, waits for the end and closes; the end notice and the body.
  std::pair<int, std::string> fetch(const std::string &address) {
    TransportSession *s = get(address);
    if (!s) return {0, ""};
    const int end = notices_.waitEnd(s);
    // The body has to be read before the close, while the session still exists. A session that
    // ended in an error gives an empty text, so callers compare the end notice and the text as one
    // pair.
    std::string text = end == TRANS_MSG_REQ_DONE ? body(s) : std::string();
    closeOnLoop(s);
    return {end, text};
  }
  CarouselDouble carousel_;
};

TEST_F(TransportCarousel, CarouselFilesArriveOnceReadyWithCode200AndTheirLength) {
  up();
  const std::string big = pattern(200000);
  // The number after the bytes is how many polls answer "not ready" first. Where more is given,
  // the next is the poll's answer once that count is used up (1 for ready, -1 for an error), and
  // the flag makes the first read come back empty.
  carousel_.addFile("dvb://1.2.3.4/index.html", {"<p>page</p>", 3});
  carousel_.addFile("dvb://1.2.3.4/big.bin", {big, 5});
  carousel_.addFile("dvb://1.2.3.4/empty.png", {"PNGDATA", 0, 1, true});
  carousel_.addFile("dvb://1.2.3.4/none.txt", {"", 0});

  TransportSession *page = get("dvb://1.2.3.4/index.html");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(notices_.waitEnd(page), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(page), "<p>page</p>");
  EXPECT_EQ(code(page), 200);
  // The 11 characters of "<p>page</p>" alone: the header block that the scheme layer puts before
  // the body is neither counted here nor part of the body above.
  EXPECT_EQ(contentLength(page), 11);
  closeOnLoop(page);
  // index.html was registered with three unready polls, so reaching DONE takes at least three zero
  // answers. The check comes before the other fetches, whose own unready polls would blur the
  // count.
  EXPECT_GE(carousel_.zeroPolls(), 3);

  EXPECT_EQ(fetch("dvb://1.2.3.4/big.bin"), std::make_pair(static_cast<int>(TRANS_MSG_REQ_DONE), big));
  EXPECT_EQ(fetch("DVB://1.2.3.4/empty.png"), std::make_pair(static_cast<int>(TRANS_MSG_REQ_DONE), std::string("PNGDATA")));
  EXPECT_EQ(fetch("dvb://1.2.3.4/none.txt"), std::make_pair(static_cast<int>(TRANS_MSG_REQ_DONE), std::string()));
  // The carousel was asked for the address the usual way and sent the whole request address;
  // every handle was closed.
  const auto calls = carousel_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "25:dvb://1.2.3.4/index.html"), calls.end());
  // Entries in the call log read "number:argument". Call 21 carries the address as the caller
  // wrote it, with its upper-case scheme.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "21:DVB://1.2.3.4/empty.png"), calls.end());
  EXPECT_EQ(carousel_.openHandles(), 0);
  EXPECT_TRUE(logged("dsmcc http server open start"));
  EXPECT_TRUE(logged("[CURL] protop = dvb dvb(1) app(0)"));
}

TEST_F(TransportCarousel, CarouselFailuresEndInOneError) {
  up();
  carousel_.addFile("dvb://1.2.3.4/bad.htm", {"x", 2, -1});
  struct Case {
    std::string address;
    int result;
    bool asksCarousel;
  };
  // A missing file and an overlong address end with the same result within a scheme, 28 for dvb
  // and 27 for brlcache; what tells them apart is whether the carousel was asked. In the brlcache
  // case the host alone, 260 characters, is too long.
  const Case cases[] = {
      {"dvb://1.2.3.4/missing.htm", 28, true},
      {"brlcache://nothing/x.htm", 27, true},
      {"dvb://1.2.3.4/bad.htm", CURL_SCHEME_POLL_ERROR, true},
      // Longer than the carousel's buffers: refused before the carousel is asked.
      {"dvb://1.2.3.4/" + std::string(600, 'a') + ".htm", 28, false},
      {"brlcache://" + std::string(260, 'h') + "/x", 27, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address.substr(0, 40));
    // The double counts calls over the whole test, so each case compares with the count taken just
    // before it. Call 26 is the rewrite question; a count that has not grown means the address was
    // refused before it.
    const int rewritesBefore = carousel_.countCalls(26);
    EXPECT_EQ(fetch(c.address).first, TRANS_MSG_REQ_ERR);
    // Twenty characters are enough to recognise the address, and they keep the check independent
    // of how much of a 600-character one the log line holds.
    EXPECT_TRUE(logged("transfer of " + c.address.substr(0, 20)));
    EXPECT_TRUE(logged("failed, result " + std::to_string(c.result) + "."));
    EXPECT_EQ(carousel_.countCalls(26) > rewritesBefore, c.asksCarousel);
  }
  EXPECT_TRUE(logged("select/poll returned error"));
  EXPECT_EQ(carousel_.openHandles(), 0);
}

TEST_F(TransportCarousel, BrlcacheAsksForTheHostOnlyAndFollowsTheRewrite) {
  up();
  carousel_.rewrite("brlcache://apps", "dvb://9.9.9.9/cache");
  carousel_.addFile("dvb://9.9.9.9/cache", {"cached", 1});
  EXPECT_EQ(fetch("brlcache://apps/sub/file.htm"), std::make_pair(static_cast<int>(TRANS_MSG_REQ_DONE), std::string("cached")));
  const auto calls = carousel_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "26:brlcache://apps"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "25:dvb://9.9.9.9/cache"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "21:brlcache://apps/sub/file.htm"), calls.end());
}

TEST_F(TransportCarousel, ApplicationFilesAreServedWholeInBlocks) {
  up();
  // Larger than two blocks: at 131071 bytes a read, 300000 bytes need two full blocks (262142) and
  // a third read for the remaining 37858, so joining the blocks in order is tested too.
  const std::string big = pattern(300000);
  carousel_.rewrite("app://", "resolved://");
  carousel_.addApp("resolved://game/main.js", big);
  // The double knows this file by its escaped name, so the fetch succeeds only if "%20" is passed
  // on undecoded. The log line checked below has the decoded path, without the host.
  carousel_.addApp("brl://host/dir/a%20b.htm", "<p>brl</p>");
  carousel_.failApp("resolved://game/zero.js", 0);
  carousel_.failApp("resolved://game/negative.js", -5);

  EXPECT_EQ(fetch("app://game/main.js"), std::make_pair(static_cast<int>(TRANS_MSG_REQ_DONE), big));
  for (const std::string &c : carousel_.calls())
    if (c.compare(0, 3, "58:") == 0) {
      // Each read asks for the full block size, the last one included, although fewer bytes are
      // left by then.
      EXPECT_EQ(c, "58:131071");
    }
  EXPECT_EQ(fetch("brl://host/dir/a%20b.htm"), std::make_pair(static_cast<int>(TRANS_MSG_REQ_DONE), std::string("<p>brl</p>")));
  EXPECT_TRUE(logged("[CURL] brl://dir/a b.htm open success."));

  // A zero, a negative answer and a name the double does not know end alike, in result 26. An
  // application file of no bytes is thus an error, while an empty carousel file ends in DONE.
  for (const char *failing : {"app://game/zero.js", "app://game/negative.js", "app://game/unknown.js"}) {
    SCOPED_TRACE(failing);
    EXPECT_EQ(fetch(failing).first, TRANS_MSG_REQ_ERR);
    EXPECT_TRUE(logged(std::string("transfer of ") + failing + " failed, result 26."));
  }
  // Call 60 is the one that resolves an application address. An unchanged count shows that the
  // overlong name was turned away before it.
  const int resolvesBefore = carousel_.countCalls(60);
  EXPECT_EQ(fetch("app://game/" + std::string(600, 'x')).first, TRANS_MSG_REQ_ERR);
  EXPECT_EQ(carousel_.countCalls(60), resolvesBefore);
  EXPECT_EQ(carousel_.openHandles(), 0);
}

TEST_F(TransportCarousel, WithoutTheDvbCoreTheSchemesFailLikeMissingFiles) {
  up();
  // TearDown uninstalls again after this, so uninstall has to bear a second call.
  carousel_.uninstall();
  EXPECT_EQ(fetch("dvb://1.2.3.4/index.htm").first, TRANS_MSG_REQ_ERR);
  EXPECT_EQ(fetch("app://x/y.js").first, TRANS_MSG_REQ_ERR);
}

// Sink for the scheme layer's callbacks. The context must point to a std::string; pieces are
// appended, so a string used for several reads has to be cleared in between. Returning the full
// length reports the piece as taken.
size_t collect(void *context, const char *data, size_t length) {
  static_cast<std::string *>(context)->append(data, length);
  return length;
}

// The header block and reads straight through the scheme layer.
TEST_F(TransportCarousel, TheHeaderBlockComesFirstEvenWhenTheFirstReadIsEmpty) {
  loadConfig("");
  // The upper-case ".HTML" still gives the text/html line, while the ".png" file gets a header
  // block without a Content-type line.
  carousel_.addFile("dvb://1.2.3.4/a/page.HTML", {"<html>", 0, 1, true});
  carousel_.addFile("dvb://1.2.3.4/b.png", {"png", 0});
  struct Case {
    const char *address;
    std::string header;
  };
  const Case cases[] = {
      {"dvb://1.2.3.4/a/page.HTML",
       "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nContent-type: text/html\r\nContent-Length: 6\r\n\r\n"},
      {"dvb://1.2.3.4/b.png", "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nContent-Length: 3\r\n\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    CurlCarousel *t = nullptr;
    ASSERT_EQ(curl_carousel_open(c.address, &t), CURL_SCHEME_OK);
    EXPECT_GT(curl_carousel_poll(t), 0);
    char buffer[4096];
    const int n = curl_carousel_recv(t, buffer, sizeof buffer);
    // The first read may hold body bytes after the header block, so only its beginning is
    // compared.
    ASSERT_GE(n, static_cast<int>(c.header.size()));
    EXPECT_EQ(std::string(buffer, c.header.size()), c.header);
    curl_carousel_close(t);
  }
  CurlCarousel *t = nullptr;
  ASSERT_EQ(curl_carousel_open("dvb://1.2.3.4/a/page.HTML", &t), CURL_SCHEME_OK);
  char buffer[4096];
  // With nothing to read yet, the header block comes alone; the next read brings the 6 body bytes,
  // and the one after that answers 0 for the end. A buffer of no size answers -1, so it can't be
  // mistaken for the end.
  EXPECT_EQ(curl_carousel_recv(t, buffer, sizeof buffer), static_cast<int>(cases[0].header.size()));  // empty read
  EXPECT_EQ(curl_carousel_recv(t, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "<html>");
  EXPECT_EQ(curl_carousel_recv(t, buffer, sizeof buffer), 0);
  EXPECT_EQ(curl_carousel_recv(t, buffer, 0), -1);
  curl_carousel_close(t);

  // An application file asked for headers only: a length of 0 and no body.
  carousel_.addApp("app://x/y.js", "body");
  std::string headers, bodyText;
  CurlSchemeRequest r{};
  r.url = "app://x/y.js";
  r.noBody = 1;
  r.header = collect;
  r.body = collect;
  // Headers and body go to the same string here, so a single body byte would break the comparison
  // below.
  r.context = &headers;
  EXPECT_EQ(curl_scheme_serve(&r, nullptr), CURL_SCHEME_OK);
  EXPECT_EQ(headers, "Content-Length: 0\r\nAccept-ranges: bytes\r\n");
  // The file is not read for a header-only request, which is why the length is 0 and not the 4
  // bytes of "body".
  EXPECT_EQ(carousel_.countCalls(58), 0);
}

// A whole carousel file read on the caller's thread, as the page databases' fetches read them.
TEST_F(TransportCarousel, WholeFilesAreReadWithoutTheirHeaderBlock) {
  loadConfig("");
  const std::string big = pattern(70000);
  // Unready for four polls and then empty on the first read: neither may end the read early or
  // leave a gap in the bytes.
  carousel_.addFile("dvb://1.2.3.4/db/a.db", {big, 4, 1, true});
  carousel_.addFile("dvb://1.2.3.4/db/empty.db", {"", 1});
  carousel_.addFile("dvb://1.2.3.4/db/bad.db", {"x", 1, -1});
  carousel_.addFile("dvb://1.2.3.4/db/never.db", {"x", 1000000});
  std::string got;
  EXPECT_EQ(curl_carousel_read("dvb://1.2.3.4/db/a.db", collect, &got, 60000), CURL_SCHEME_OK);
  EXPECT_EQ(got, big);
  got.clear();
  EXPECT_EQ(curl_carousel_read("dvb://1.2.3.4/db/empty.db", collect, &got, 60000), CURL_SCHEME_OK);
  EXPECT_EQ(got, "");
  EXPECT_EQ(curl_carousel_read("dvb://1.2.3.4/db/bad.db", collect, &got, 60000), CURL_SCHEME_POLL_ERROR);
  EXPECT_EQ(curl_carousel_read("dvb://1.2.3.4/db/missing.db", collect, &got, 60000), CURL_SCHEME_TIMED_OUT);
  // A million unready polls outlast the limit of 200, so the read ends by its limit. A missing
  // file gives the same answer, but a poll error has its own.
  EXPECT_EQ(curl_carousel_read("dvb://1.2.3.4/db/never.db", collect, &got, 200), CURL_SCHEME_TIMED_OUT);
  // The string was cleared before the empty file, so this covers the three failed reads as well:
  // none of them delivered a byte.
  EXPECT_EQ(got, "");
  EXPECT_EQ(carousel_.openHandles(), 0);
}

TEST(CarouselAddresses, HostPathAndLogPathRules) {
  struct Case {
    const char *url, *host, *path;
  };
  const Case cases[] = {
      {"dvb://1.2.3.4/a/b.htm", "1.2.3.4", "/a/b.htm"},
      {"dvb://1.2.3.4", "1.2.3.4", "/"},
      {"dvb://1.2.3.4/x.htm?a=1#top", "1.2.3.4", "/x.htm?a=1"},
      {"dvb://1.2.3.4?q", "1.2.3.4", "/?q"},
      {"brlcache://apps/x", "apps", "/x"},
  };
  for (const Case &c : cases) {
    std::string host, path;
    curl_scheme_host_path(c.url, host, path);
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
  const std::pair<const char *, const char *> logs[] = {
      {"app://game/a%20b.js", "game/a b.js"},
      {"brl://host/dir/x.htm", "dir/x.htm"},
      {"brl://host//dir/x.htm", "dir/x.htm"},
      {"brl://nohost", "nohost"},
      {"app://x/file:///a/b.htm", "a/b.htm"},
  };
  for (const auto &[url, expected] : logs) {
    std::string path;
    EXPECT_EQ(curl_scheme_app_path(url, path), CURL_SCHEME_OK) << url;
    EXPECT_EQ(path, expected) << url;
  }
  std::string path;
  EXPECT_EQ(curl_scheme_app_path("app://x/%zz", path), CURL_SCHEME_BAD_ESCAPE);
  // The scheme name must match as a whole, in either case: "dvbx" and "brlc" begin like known
  // schemes and still count as other.
  const std::pair<const char *, int> kinds[] = {{"dvb://a", CURL_SCHEME_DVB}, {"BrlCache://a", CURL_SCHEME_BRLCACHE},
                                                {"app://a", CURL_SCHEME_APP},  {"brl://a", CURL_SCHEME_BRL},
                                                {"dvbx://a", CURL_SCHEME_OTHER}, {"brlc://a", CURL_SCHEME_OTHER}};
  for (const auto &[url, kind] : kinds) EXPECT_EQ(curl_scheme_kind(url), kind) << url;
}

}  // namespace

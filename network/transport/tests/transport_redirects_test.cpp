// Where a transport session may be sent by a redirect: on to http, https, ftp and ftps only,
// never into the box's own schemes, and at most ten times.
#include "transport_test_env.h"

#include <curl/curl.h>

#include <atomic>
#include <tuple>

using namespace transporttest;

namespace {

class TransportRedirects : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // What a redirect into the box would read: a file under the file root.
    writeFile(dir_ / "secret.txt", "SECRET-OF-THE-BOX");
  }
  // The server's redirect to `location`.
  std::string to(const std::string &location, int code = 302) {
    char *escaped = curl_easy_escape(nullptr, location.c_str(), static_cast<int>(location.size()));
    const std::string out = url("/to?code=" + std::to_string(code) + "&location=" + escaped);
    curl_free(escaped);
    return out;
  }
  static int occurrences(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // The end of a GET, whether the body (read in every notice) ever held the box's file, and
  // how many lines refused the scheme.
  struct Outcome {
    int end = 0;
    bool sawSecret = false;
    int refusals = 0;
  };
  Outcome fetch(const std::string &address, const std::string &scheme) {
    libsdktest::LogCapture::clear();
    std::atomic<bool> secret{false};
    notices_.setHook([&](TransportSession *s, int) {
      DataStream *data = nullptr;
      transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
      if (readStream(data).find("SECRET") != std::string::npos) secret = true;
    });
    TransportSession *s = get(address);
    Outcome o;
    o.end = notices_.waitEnd(s);
    closeOnLoop(s);
    loop_->sync();
    notices_.setHook(nullptr);
    o.sawSecret = secret;
    o.refusals = occurrences(libsdktest::LogCapture::all(), "to scheme \"" + scheme + "\" refused");
    return o;
  }
};

TEST_F(TransportRedirects, ARedirectNeverReachesTheBoxsOwnSchemes) {
  up();
  serve();
  struct Case {
    std::string location;
    std::string scheme;  // as the refusal names it
    int code;
  };
  const Case cases[] = {
      {"file:///secret.txt", "file", 302},
      {"FILE:///secret.txt", "file", 301},
      {"file:///etc/passwd", "file", 302},
      {"ui://file:///secret.txt", "ui", 302},
      {"dvb://1.2.3/secret.txt", "dvb", 307},
      {"app://x/secret.txt", "app", 303},
      {"brl://x/secret.txt", "brl", 302},
      {"brlcache://x/secret.txt", "brlcache", 302},
      {"usb://disk/secret.txt", "usb", 302},
      {"javascript:alert(document.cookie)", "javascript", 302},
      {"data:text/plain,SECRET-OF-THE-BOX", "data", 302},
      {"gopher://127.0.0.1/secret", "gopher", 308},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location);
    const Outcome o = fetch(to(c.location, c.code), c.scheme);
    EXPECT_EQ(o.end, TRANS_MSG_REQ_ERR);
    EXPECT_FALSE(o.sawSecret);
    EXPECT_EQ(o.refusals, 1) << libsdktest::LogCapture::all();
  }
  // Redirects that stay on the network are followed, relative or not.
  const std::string port = std::to_string(port_);
  for (const std::string &location : {std::string("/hello"), "//127.0.0.1:" + port + "/hello",
                                      "http://127.0.0.1:" + port + "/hello", std::string("hello")}) {
    SCOPED_TRACE(location);
    TransportSession *s = get(to(location));
    ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
    EXPECT_EQ(code(s), 200);
    EXPECT_EQ(body(s), "hello world");
    closeOnLoop(s);
  }
  // The followed request names where it came from, without user information.
  EXPECT_NE(serverLog().find("Referer: http://127.0.0.1:" + port + "/to?code=302"), std::string::npos);
}

TEST_F(TransportRedirects, TenRedirectsAreFollowedAndTheEleventhEndsTheSession) {
  up();
  serve();
  TransportSession *ten = get(url("/chain/10"));
  ASSERT_EQ(notices_.waitEnd(ten), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(ten), "hello world");
  closeOnLoop(ten);
  for (const char *path : {"/chain/11", "/loop"}) {
    SCOPED_TRACE(path);
    libsdktest::LogCapture::clear();
    const size_t before = serverLog().size();
    TransportSession *s = get(url(path));
    ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
    closeOnLoop(s);
    EXPECT_TRUE(logged("more than 10 redirects"));
    // The first request and ten redirects reached the server, nothing more.
    const std::string log = serverLog();
    EXPECT_EQ(occurrences(log.substr(std::min(before, log.size())), "GET "), 11);
  }
}

// A synchronous session follows inside the open, under the same rule.
TEST_F(TransportRedirects, ASynchronousSessionIsHeldToTheSameRule) {
  up();
  serve();
  for (const auto &[address, status, text] :
       {std::tuple<std::string, int, std::string>{to("file:///secret.txt"), 302, ""},
        {to("/hello"), 200, "hello world"}}) {
    SCOPED_TRACE(address);
    TransportRequest r = request(address);
    r.synchronous = 1;
    TransportSession *s = open(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(code(s), status);
    EXPECT_EQ(body(s), text);
    closeOnLoop(s);
  }
}

}  // namespace

// Transport sessions against a loopback HTTP server: notices, results, limits, headers,
// bodies and the life of a session's data.
#include "transport_test_env.h"

#include <atomic>

using namespace transporttest;

namespace {

class TransportSessions : public TransportTest {};

TEST_F(TransportSessions, AGetStartsOnlyAtTheNextTickAndIsToldOnTheOpenersLoop) {
  up();
  serve();
  TransportSession *s = nullptr;
  int noticesDuringOpen = -1;
  onLoop([&] {
    const TransportRequest r = request(url("/hello"));
    s = transport_open_new(&r);
    noticesDuringOpen = static_cast<int>(notices_.all().size());
  });
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(noticesDuringOpen, 0);
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  EXPECT_GE(notices_.count(s, TRANS_MSG_REQ_RECV), 1);
  for (const auto &n : notices_.all()) EXPECT_EQ(n.thread, loop_->threadId());
  EXPECT_EQ(body(s), "hello world");
  EXPECT_EQ(code(s), 200);
  int32_t length = 0;
  onLoop([&] { transport_get_value(s, TRANS_VALUE_CONTENT_LENGTH, &length); });
  EXPECT_EQ(length, 11);
  closeOnLoop(s);
}

// How each server answer ends: DONE with its code and body, or one ERR.
TEST_F(TransportSessions, ServerAnswersEndInDoneOrOneError) {
  up();
  serve();
  struct Case {
    const char *path;
    int end;
    int code;          // for DONE
    const char *body;  // for DONE
  };
  const Case cases[] = {
      {"/redirect", TRANS_MSG_REQ_DONE, 200, "hello world"},  // redirect body dropped
      {"/status/404", TRANS_MSG_REQ_DONE, 404, "status 404"},
      {"/status/500", TRANS_MSG_REQ_DONE, 500, "status 500"},
      {"/status/501", TRANS_MSG_REQ_ERR, 0, nullptr},
      {"/status/503", TRANS_MSG_REQ_ERR, 0, nullptr},
      {"/short", TRANS_MSG_REQ_ERR, 0, nullptr},    // body shorter than its Content-Length
      {"/garbage", TRANS_MSG_REQ_ERR, 0, nullptr},  // not HTTP
      {"/loop", TRANS_MSG_REQ_ERR, 0, nullptr},     // more than 10 redirects
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    TransportSession *s = get(url(c.path));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(notices_.waitEnd(s), c.end);
    if (c.end == TRANS_MSG_REQ_DONE) {
      EXPECT_EQ(code(s), c.code);
      EXPECT_EQ(body(s), c.body);
    }
    closeOnLoop(s);
  }
  // Addresses libcurl is not allowed to fetch, and ones nobody serves.
  for (const char *address : {"usb://disk/a.mp3", "gopher://127.0.0.1/", "dict://127.0.0.1/x", "http://127.0.0.1:1/"}) {
    SCOPED_TRACE(address);
    TransportSession *s = get(address);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
    closeOnLoop(s);
  }
  // ERR came once each, and nothing followed it.
  for (const auto &n : notices_.all()) {
    if (n.code == TRANS_MSG_REQ_ERR) {
      EXPECT_EQ(notices_.count(n.session, TRANS_MSG_REQ_ERR), 1);
    }
  }
}

TEST_F(TransportSessions, SilenceEndsAtTheFirstResponseLimitButAStallAfterAHeaderOnlyAtTheLowSpeedLimit) {
  up("transport-stall-time = 2\n");
  serve();
  // Nothing at all for 60 s of the SDK clock: ERR.
  TransportSession *silent = get(url("/silent"));
  ASSERT_TRUE(waitUntil([&] { return serverLog().find("GET /silent") != std::string::npos; }));
  EXPECT_EQ(notices_.count(silent, TRANS_MSG_REQ_ERR), 0);
  sdk_testClock_advance(61000);
  EXPECT_EQ(notices_.waitEnd(silent), TRANS_MSG_REQ_ERR);
  EXPECT_TRUE(logged("gave no response within 60000 ms"));
  closeOnLoop(silent);

  // One header line, then nothing: the first-response limit is over; libcurl's low-speed
  // limit (2 s here) ends it.
  libsdktest::LogCapture::clear();
  TransportSession *stall = get(url("/stall"));
  ASSERT_TRUE(waitUntil([&] { return logged("[TRANSPORT] first response of"); }));
  sdk_testClock_advance(61000);
  EXPECT_EQ(notices_.waitEnd(stall), TRANS_MSG_REQ_ERR);
  EXPECT_FALSE(logged("gave no response"));
  EXPECT_TRUE(logged("failed, result 28"));
  closeOnLoop(stall);
}

TEST_F(TransportSessions, APostCarriesItsBodyAndContentType) {
  up();
  serve();
  DataStream *payload = DataStream_new(256);
  const std::string form = "a=1&b=two";
  DataStream_write(payload, form.data(), static_cast<long>(form.size()));
  const std::string type = "application/x-www-form-urlencoded; charset=a-rather-long-name-kept-whole";
  TransportBody b{0, type.c_str(), payload};
  TransportRequest r = request(url("/post"), TRANS_REQ_POST);
  r.body = &b;
  TransportSession *s = open(r);
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(s), type + "|" + form);
  closeOnLoop(s);
  DataStream_delete(payload);
}

// Added lines go first, the four fixed lines after them; the text is cut into lines at CR LF,
// over-long lines are refused whole, and a last line without CR LF ends the text.
TEST_F(TransportSessions, AddedHeaderLinesComeBeforeTheFixedOnes) {
  up();
  serve();
  TransportSession *s = open(request(url("/post"), TRANS_REQ_POST));
  const std::string text = "X-One: 1\r\nNoColonHere\r\nX-Two: 2\r\nX-Long: " + std::string(1100, 'l') +
                           "\r\nX-Three: 3\r\nX-Last: 4";
  DataStream *payload = DataStream_new(256);
  DataStream_write(payload, "p", 1);
  TransportBody b{0, nullptr, payload};
  onLoop([&] {
    EXPECT_EQ(transport_control(s, TRANS_CTRL_HEADERS, text.c_str()), 1);
    EXPECT_EQ(transport_control(s, TRANS_CTRL_BODY, &b), 1);
  });
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  const std::string log = serverLog();
  size_t at = 0;
  for (const char *line : {"X-One: 1", "X-Two: 2", "X-Three: 3", "X-Last: 4", "Accept: */*",
                           "Accept-Charset: GB2312,utf-8;q=0.7,*;q=0.3", "Accept-Language: zh-CN,zh;q=0.8",
                           "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US)"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("X-Long"), std::string::npos);
  EXPECT_TRUE(logged("header line of 1108 characters refused"));
  closeOnLoop(s);
  DataStream_delete(payload);
}

TEST_F(TransportSessions, ClosingInsideANoticeEndsTheNotices) {
  up();
  serve();
  std::atomic<TransportSession *> victim{nullptr};
  notices_.setHook([&](TransportSession *s, int code) {
    if (s == victim.load() && code == TRANS_MSG_REQ_RECV) transport_close(s);
  });
  TransportSession *s = nullptr;
  onLoop([&] {
    const TransportRequest r = request(url("/big?size=20000000"));
    s = transport_open_new(&r);
    victim = s;
  });
  ASSERT_TRUE(notices_.waitFor([&] { return notices_.count(s, TRANS_MSG_REQ_RECV) >= 1; }));
  // Later sessions still run to their end, and the closed one hears nothing more.
  TransportSession *after = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(after), TRANS_MSG_REQ_DONE);
  closeOnLoop(after);
  loop_->sync();
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_RECV), 1);
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_DONE) + notices_.count(s, TRANS_MSG_REQ_ERR), 0);
}

TEST_F(TransportSessions, ASynchronousSessionRunsInsideTheOpen) {
  up();
  serve();
  TransportRequest r = request(url("/redirect"));
  r.synchronous = 1;
  TransportSession *s = nullptr;
  size_t duringOpen = 0;
  onLoop([&] {
    s = transport_open_new(&r);
    duringOpen = notices_.all().size();
  });
  ASSERT_NE(s, nullptr);
  EXPECT_GE(duringOpen, 1u);  // the RECV notices were direct calls inside the open
  EXPECT_EQ(code(s), 200);
  EXPECT_EQ(body(s), "hello world");
  // No DONE follows a synchronous transfer.
  TransportSession *other = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(other), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_DONE), 0);
  closeOnLoop(s);
  closeOnLoop(other);
}

TEST_F(TransportSessions, TheSeventeenthOpenSessionFailsAtTheNextTick) {
  up();
  serve();
  std::vector<TransportSession *> sessions;
  onLoop([&] {
    for (int i = 0; i < 17; ++i) {
      const TransportRequest r = request(url("/hello"));
      sessions.push_back(transport_open_new(&r));
    }
  });
  for (int i = 0; i < 16; ++i) EXPECT_EQ(notices_.waitEnd(sessions[i]), TRANS_MSG_REQ_DONE) << i;
  EXPECT_EQ(notices_.waitEnd(sessions[16]), TRANS_MSG_REQ_ERR);
  // Closing one frees its slot for the next open.
  closeOnLoop(sessions[0]);
  TransportSession *next = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    if (next) closeOnLoop(next);
    next = get(url("/hello"));
    return notices_.waitEnd(next) == TRANS_MSG_REQ_DONE;
  }));
  for (size_t i = 1; i < sessions.size(); ++i) closeOnLoop(sessions[i]);
  closeOnLoop(next);
}

// A RECV handler that reads the stream while the server resets the connection reads valid
// data, and the stream of the failed session stays readable until the close.
TEST_F(TransportSessions, AFailedSessionKeepsItsStreamUntilClosed) {
  up();
  serve();
  std::atomic<long> longest{0};
  notices_.setHook([&](TransportSession *s, int code) {
    if (code != TRANS_MSG_REQ_RECV) return;
    DataStream *data = nullptr;
    transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
    const std::string seen = readStream(data);
    if (seen.find_first_not_of('r') != std::string::npos) ADD_FAILURE() << "foreign bytes in the stream";
    if (static_cast<long>(seen.size()) > longest) longest = static_cast<long>(seen.size());
  });
  TransportSession *s = get(url("/reset?size=4000000"));
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  EXPECT_GT(longest.load(), 0);
  // Still there after the failure: the owner may go on reading what came.
  const std::string kept = body(s);
  EXPECT_GE(static_cast<long>(kept.size()), longest.load());
  EXPECT_EQ(kept.find_first_not_of('r'), std::string::npos);
  closeOnLoop(s);
}

TEST_F(TransportSessions, BadArgumentsGiveTheirAnswers) {
  up();
  EXPECT_EQ(transport_open_new(nullptr), nullptr);
  TransportRequest r{};
  EXPECT_EQ(transport_open_new(&r), nullptr);
  int32_t out = 1234;
  EXPECT_EQ(transport_get_value(nullptr, TRANS_VALUE_HTTP_CODE, &out), -1);
  EXPECT_EQ(transport_close(nullptr), 0);
  EXPECT_EQ(transport_control(nullptr, 0x4004, reinterpret_cast<const void *>(1)), 0);
  EXPECT_EQ(transport_control(nullptr, 0x1234, nullptr), 0);
  EXPECT_EQ(transport_control(nullptr, TRANS_CTRL_HEADERS, "X: 1"), 1);  // null session: nothing, 1
  TransportSession *s = get("http://127.0.0.1:1/");
  onLoop([&] {
    EXPECT_EQ(transport_get_value(s, 0x4999, &out), 0);
    EXPECT_EQ(transport_control(s, TRANS_CTRL_OPTION, nullptr), 1);
  });
  EXPECT_EQ(out, 1234);
  EXPECT_EQ(s->request.optionValue, 2);
  notices_.waitEnd(s);
  closeOnLoop(s);
  // The table is registered under "transport".
  void *table = nullptr;
  ASSERT_EQ(sdk_queryModule("transport", &table), 1);
  EXPECT_EQ(static_cast<TransportInterface *>(table)->open_new, &transport_open_new);
}

TEST_F(TransportSessions, LogsHideUserInformation) {
  up("proxy-server-ip = 127.0.0.1\nproxy-server-port = 1\nproxy-user = alice\nproxy-passwd = s3cret-proxy\n");
  TransportSession *s = get("http://bob:s3cret-url@127.0.0.1:1/x");
  notices_.waitEnd(s);
  closeOnLoop(s);
  const std::string text = libsdktest::LogCapture::all();
  EXPECT_NE(text.find("transport_open http://<hidden>@127.0.0.1:1/x."), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

}  // namespace

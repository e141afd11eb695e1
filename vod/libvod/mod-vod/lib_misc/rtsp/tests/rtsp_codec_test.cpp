// The message codec against canned receptions: CSeq numbering, reply matching, server
// requests, session and timeout, the SDP lines in the line list, URL and port rules, the send
// area's bound, the message length of raw text, and received text that is broken.
#include "rtsp_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/log_lines.h"
#include "rtsp_test_owner.h"
#include "sdk_test_clock.h"

namespace {

using rtsptest::reply;
using rtsptest::RtspTest;
using libmisctest::countLines;

// Counts up to the null that ends the line list. The loop gives up at RTSP_MAX_LINES + 1, so a
// list without its null fails the caller's EXPECT_LE instead of being followed without end.
int countLinesOf(RtspCodec *codec) {
  int n = 0;
  while (n <= RTSP_MAX_LINES && codec->conn->lines[n]) ++n;
  return n;
}


TEST_F(RtspTest, FirstRequestCarriesCseqTwoAndTheOwnersLines) {
  open();
  // The owner's text brings the empty line that ends the message. The expected request shows the
  // codec's CSeq line placed ahead of it, since behind it the line would no longer be part of the
  // header.
  rtsp_add_header(codec_, "Accept: application/sdp\r\n\r\n");
  // A null URL stands for the one given at connect; the OPTIONS request below passes its own
  // instead.
  EXPECT_EQ(rtsp_send_describe(codec_, nullptr), 0);
  EXPECT_EQ(owner_.sent,
            "DESCRIBE rtsp://10.0.0.1:8554/movie.ts RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
  EXPECT_EQ(rtsp_get_cseq(codec_), 2);
  EXPECT_EQ(codec_->conn->current_op, static_cast<uint32_t>(RTSP_OP_DESCRIBE));
  EXPECT_EQ(codec_->conn->extra[0], nullptr) << "extra lines are used up";
  owner_.sent.clear();
  rtsp_add_header(codec_, "CSeq: 40\r\n");
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_options(codec_, "rtsp://10.0.0.1:8554/other");
  EXPECT_EQ(owner_.sent, "OPTIONS rtsp://10.0.0.1:8554/other RTSP/1.0\r\nCSeq: 40\r\n\r\n");
  EXPECT_EQ(rtsp_get_cseq(codec_), 40) << "a CSeq line of the owner's sets the number";
}

TEST_F(RtspTest, CannedReceptions) {
  // One row: requests sent first, the text then received, and the exact events the owner must see,
  // in order. An empty event list is a check too: the reception must pass silently.
  struct Case {
    const char *name;
    std::vector<int> requests;  // operations sent first, each with its own CSeq from 2
    std::string reception;
    std::vector<std::pair<int, intptr_t>> events;
  };
  // Rows marked by broken text pin down what happens instead of a crash or a wrong answer. The NUL
  // row gives its length by hand, as a plain literal would end at the NUL: 17 bytes of status
  // line, 9 of CSeq, 10 of X-A and 2 for the empty line make 38.
  const std::vector<Case> cases = {
      {"two replies in one reception", {RTSP_OP_DESCRIBE, RTSP_OP_SETUP}, reply(2) + reply(3),
       {{RTSP_EV_DESCRIBE_OK, 0}, {RTSP_EV_SETUP_OK, 0}}},
      {"a CSeq matching no request answers nothing", {RTSP_OP_SETUP, RTSP_OP_PLAY}, reply(77), {}},
      {"a CSeq of an earlier request answers that one", {RTSP_OP_SETUP, RTSP_OP_PLAY}, reply(2),
       {{RTSP_EV_SETUP_OK, 0}}},
      {"no CSeq at all answers the last request", {RTSP_OP_PAUSE}, "RTSP/1.0 200 OK\r\n\r\n", {{RTSP_EV_PAUSE_OK, 0}}},
      {"454", {RTSP_OP_PLAY}, reply(2, "", 454, "Session Not Found"), {{RTSP_EV_STATUS, 454}}},
      {"201", {RTSP_OP_PLAY}, reply(2, "", 201, "Created"), {{RTSP_EV_STATUS, 201}}},
      {"an error reply drops what follows", {RTSP_OP_PLAY, RTSP_OP_PAUSE}, reply(2, "", 500, "x") + reply(3),
       {{RTSP_EV_STATUS, 500}}},
      {"ANNOUNCE and nothing behind it", {RTSP_OP_PLAY},
       "ANNOUNCE rtsp://h/x RTSP/1.0\r\nCSeq: 9\r\nx-Info: \"CLOSE\"\r\n\r\n" + reply(2), {{RTSP_EV_ANNOUNCE, 0}}},
      {"OPTIONS from the server, then a reply", {RTSP_OP_PLAY}, "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n",
       {{RTSP_EV_OPTIONS_REQUEST, 0}}},
      {"SET_PARAMETER from the server", {}, "SET_PARAMETER rtsp://h/x RTSP/1.0\r\nCSeq: 3\r\n\r\n",
       {{RTSP_EV_SET_PARAMETER_REQUEST, 0}}},
      {"REDIRECT", {}, "REDIRECT rtsp://h/x RTSP/1.0\r\nCSeq: 3\r\nLocation: rtsp://o/y\r\n\r\n",
       {{RTSP_EV_REDIRECT, 0}}},
      {"every operation's 200",
       {RTSP_OP_TEARDOWN, RTSP_OP_OPTIONS, RTSP_OP_GET_PARAMETER, RTSP_OP_SET_PARAMETER, RTSP_OP_VALIDATE},
       reply(2) + reply(3) + reply(4) + reply(5) + reply(6),
       {{RTSP_EV_TEARDOWN_OK, 0},
        {RTSP_EV_OPTIONS_OK, 0},
        {RTSP_EV_GET_PARAMETER_OK, 0},
        {RTSP_EV_SET_PARAMETER_OK, 0},
        {RTSP_EV_VALIDATE_OK, 0}}},
      {"a reply to PING gives no event", {RTSP_OP_PING}, reply(2), {}},
      {"an unknown first line is dropped", {RTSP_OP_PLAY}, "HTTP/1.1 200 OK\r\n\r\n", {}},
      {"a status of letters waits and is dropped", {RTSP_OP_PLAY}, "RTSP/1.0 2x0 OK\r\nCSeq: 2\r\n\r\n", {}},
      {"a CSeq that does not parse is skipped", {RTSP_OP_SETUP, RTSP_OP_PLAY}, "RTSP/1.0 200 OK\r\nCSeq: x\r\n\r\n",
       {{RTSP_EV_PLAY_OK, 0}}},
      {"NUL bytes inside the text", {RTSP_OP_DESCRIBE},
       std::string("RTSP/1.0 200 OK\r\nCSeq: 2\r\nX-A: a\0b\r\n\r\n", 38), {{RTSP_EV_DESCRIBE_OK, 0}}},
      {"text without an empty line or a length", {RTSP_OP_PLAY}, "RTSP/1.0 200 OK\r\nCSeq: 2", {{RTSP_EV_IO_FAILED, -1}}},
      {"CR without LF", {RTSP_OP_PLAY}, "RTSP/1.0 200 OK\rCSeq: 2\r\r", {{RTSP_EV_IO_FAILED, -1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new owner and a new codec for each row: numbering starts at 2 again, and no event or
    // pending request of the row before can match.
    owner_ = rtsptest::CannedOwner{};
    codec_ = nullptr;
    open();
    for (int op : c.requests) {
      // Sending uses up the extra lines, so the closing empty line has to be added again for each
      // request.
      rtsp_add_header(codec_, "\r\n");
      switch (op) {
        case RTSP_OP_TEARDOWN: rtsp_send_teardown(codec_, "rtsp://h/x"); break;
        case RTSP_OP_DESCRIBE: rtsp_send_describe(codec_, nullptr); break;
        case RTSP_OP_SETUP: rtsp_send_setup(codec_, nullptr); break;
        case RTSP_OP_PLAY: rtsp_send_play(codec_, nullptr); break;
        case RTSP_OP_OPTIONS: rtsp_send_options(codec_, nullptr); break;
        case RTSP_OP_PAUSE: rtsp_send_pause(codec_, nullptr); break;
        case RTSP_OP_GET_PARAMETER: rtsp_send_get_parameter(codec_, nullptr); break;
        case RTSP_OP_SET_PARAMETER: rtsp_send_set_parameter(codec_, nullptr); break;
        case RTSP_OP_VALIDATE: rtsp_send_validate(codec_, nullptr); break;
        case RTSP_OP_PING: rtsp_send_ping(codec_, "rtsp://h/x"); break;
      }
    }
    receive(c.reception);
    // Compares the whole list, so a surplus event fails the row just as a missing or misplaced one
    // does.
    EXPECT_EQ(owner_.events, c.events);
    EXPECT_LE(codec_->conn->received, RTSP_RECV_AREA);
    rtsp_close(codec_);
    // The codec is gone after rtsp_close, so the pointer is cleared and cannot be used again.
    codec_ = nullptr;
  }
}

TEST_F(RtspTest, AReplyCutBehindAnotherIsCompletedByTheNextReception) {
  open();
  // DESCRIBE goes out as CSeq 2 and SETUP as CSeq 3, the numbers the replies below carry.
  for (auto request : {rtsp_send_describe, rtsp_send_setup}) {
    rtsp_add_header(codec_, "\r\n");
    request(codec_, nullptr);
  }
  const std::string second = reply(3, "Session: 77;timeout=30\r\n");
  // A "RTSP/1.0 200 OK" line with its CR LF takes 17 bytes, so a cut at 20 leaves three bytes of
  // the next line.
  const size_t cut = 20;  // inside the second reply's CSeq line
  owner_.receptions.push_back(reply(2) + second.substr(0, cut));
  EXPECT_EQ(rtsp_data_recv_ind(codec_), -1) << "neither an empty line at the end nor a length: a failure";
  // The complete first reply is not reported either: the reception fails as a whole, before any
  // message in it is answered.
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_IO_FAILED});
  owner_.events.clear();
  // With a length in the text the cut reception counts, and its rest arrives after it.
  const std::string body = "v=0\r\n";
  // The same two replies again, now with a body length in the first. The DESCRIBE can still be
  // answered because the failed reception did not use up its pending entry.
  const std::string first = reply(2, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  // The result 0 means that the 20 bytes of the second reply are kept. The next call passes just
  // the rest, and SETUP_OK proves that the two parts were joined.
  EXPECT_EQ(receive(first + second.substr(0, cut)), 0);
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_DESCRIBE_OK});
  EXPECT_EQ(receive(second.substr(cut)), 0);
  EXPECT_EQ(owner_.eventCodes(), (std::vector<int>{RTSP_EV_DESCRIBE_OK, RTSP_EV_SETUP_OK}));
  EXPECT_STREQ(rtsp_get_session(codec_), "77");
  // Both messages were consumed to the last byte; anything left here would be put in front of the
  // next message.
  EXPECT_EQ(codec_->conn->received, 0);
}

TEST_F(RtspTest, SessionIdTimeoutAndANewIdWithItsWarning) {
  open();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_setup(codec_, nullptr);
  // The id ends at the ';' and the timeout behind it is stored apart, as a number.
  receive(reply(2, "Session: 12345678;timeout=60\r\n"));
  EXPECT_STREQ(rtsp_get_session(codec_), "12345678");
  EXPECT_EQ(codec_->conn->session_timeout, 60);
  EXPECT_EQ(countLines("setting NEW session"), 0);
  rtsp_clear_recv_headers(codec_);
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_play(codec_, nullptr);
  // Blanks around the id and all from the comma on must not become part of it. This line names no
  // timeout, so the 60 of the first reply stays in force.
  receive(reply(3, "Session:  ABCDEF , x\r\n"));
  EXPECT_STREQ(rtsp_get_session(codec_), "ABCDEF");
  EXPECT_EQ(codec_->conn->session_timeout, 60);
  // The warning belongs to a change of id: the first reply set one without it. The text says that
  // the id changed but not to what.
  EXPECT_EQ(countLines("[RTSP] warning: setting NEW session: <hidden>"), 1);
  EXPECT_EQ(countLines("12345678"), 0) << "session ids stay out of the log";
  EXPECT_EQ(countLines("ABCDEF"), 0);
}

TEST_F(RtspTest, AuthorizationAndSessionAreHiddenInTheLog) {
  open();
  // Several lines in one call. The log still treats them one by one, so the Range line stays
  // readable next to the two hidden ones.
  rtsp_add_header(codec_, "Session: SECRETID\r\nAuthorization: Basic dXNlcjpwYXNz\r\nRange: npt=0-\r\n\r\n");
  rtsp_send_play(codec_, nullptr);
  // Hiding concerns the log alone; the server must get the real id.
  EXPECT_NE(owner_.sent.find("Session: SECRETID\r\n"), std::string::npos);
  EXPECT_EQ(countLines("SECRETID"), 0);
  EXPECT_EQ(countLines("dXNlcjpwYXNz"), 0);
  // A Session line keeps its name and loses its value, while the Authorization line is replaced as
  // a whole.
  EXPECT_EQ(countLines("Session: <hidden>"), 1);
  EXPECT_EQ(countLines("[RTSP]>> <hidden>"), 1);
  EXPECT_EQ(countLines("[RTSP]>> Range: npt=0-"), 1);
}

TEST_F(RtspTest, SdpLinesOfTheBodyAreFoundByName) {
  open();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_describe(codec_, nullptr);
  const std::string sdp = "v=0\r\na=control:*\r\na=x-frequency:3990\r\na=x-pid:101\r\nm=video 0 RTP/AVP 33\r\n";
  // The body arrives behind its header in a second reception.
  owner_.receptions.push_back(reply(2, "Content-Type: application/sdp\r\nContent-Length: " +
                                           std::to_string(sdp.size()) + "\r\n"));
  // The header is complete but its Content-Length announces a body that has not come. The codec
  // returns 0, keeps the text and reports nothing until the body is there.
  EXPECT_EQ(rtsp_data_recv_ind(codec_), 0);
  EXPECT_TRUE(owner_.events.empty()) << "the body is still on its way";
  EXPECT_EQ(receive(sdp), 0);
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_DESCRIBE_OK});
  // Body lines share one list with the header lines. With ':' as the separator the name of an SDP
  // line includes its "a=" part, which is how the parsers ask for it.
  EXPECT_STREQ(rtsp_get_header(codec_, "a=x-frequency", ':'), "3990");
  EXPECT_STREQ(rtsp_get_header(codec_, "a=control", ':'), "*");
  // Names are matched without regard to case.
  EXPECT_STREQ(rtsp_get_header(codec_, "content-type", ':'), "application/sdp");
  EXPECT_EQ(rtsp_get_header(codec_, "a=x", ':'), nullptr) << "a part of a name finds nothing";
}

TEST_F(RtspTest, HeaderNamesMatchWholeNotAsPrefixes) {
  open();
  // The longer name stands first on purpose: a search by prefix would find it and return "p=1" for
  // TianShan-Notice. The blank before the second colon must not hide that name. No request is
  // pending, yet the lines can be read.
  receive(reply(0, "TianShan-NoticeParam: p=1\r\nTianShan-Notice : End-of-Stream\r\n"));
  EXPECT_STREQ(rtsp_get_header(codec_, "TianShan-Notice", ':'), "End-of-Stream");
  EXPECT_STREQ(rtsp_get_header(codec_, "tianshan-noticeparam", ':'), "p=1");
  // The separator is part of the match: this line has a colon and no '=', so the lookup finds
  // nothing.
  EXPECT_EQ(rtsp_get_header(codec_, "TianShan-Notice", '='), nullptr);
}

TEST_F(RtspTest, UrlAndPortRules) {
  // `port` is the argument to connect, -1 for none given; `connected` is the port the owner is
  // asked to connect to. `path` comes without its leading slash.
  struct Case {
    const char *url;
    int port;
    int connected;
    const char *host;
    const char *path;  // null: none
    const char *requestUrl;
  };
  // A usable port argument beats the one in the URL, the URL's port comes next, and 554 is the
  // fallback. 70000 and 99999 are both above 65535, so the third row falls through to 554. The
  // request URL is rebuilt: the scheme is lower case, and a port appears in it where the URL had
  // one.
  const Case cases[] = {
      {"rtsp://10.0.0.1:8554/movie.ts", -1, 8554, "10.0.0.1", "movie.ts", "rtsp://10.0.0.1:8554/movie.ts"},
      {"rtsp://10.0.0.1:8554/movie.ts", 554, 554, "10.0.0.1", "movie.ts", "rtsp://10.0.0.1:554/movie.ts"},
      {"RTSP://vod.example:99999/a/b", 70000, 554, "vod.example", "a/b", "rtsp://vod.example:554/a/b"},
      {"rtsp://10.0.0.1", -1, 554, "10.0.0.1", nullptr, "rtsp://10.0.0.1"},
      {"rtsp://10.0.0.1:7000", -1, 7000, "10.0.0.1", nullptr, "rtsp://10.0.0.1:7000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    owner_ = rtsptest::CannedOwner{};
    open(c.url, c.port);
    EXPECT_EQ(owner_.connectedPort, c.connected);
    EXPECT_STREQ(codec_->conn->host, c.host);
    if (c.path)
      EXPECT_STREQ(codec_->conn->path, c.path);
    else
      EXPECT_EQ(codec_->conn->path, nullptr);
    rtsp_add_header(codec_, "\r\n");
    rtsp_send_options(codec_, nullptr);
    // Cuts the request line in front of its version, leaving the method and the URL.
    EXPECT_EQ(owner_.sent.substr(0, owner_.sent.find(" RTSP/1.0")), std::string("OPTIONS ") + c.requestUrl);
    rtsp_close(codec_);
    codec_ = nullptr;
  }
}

TEST_F(RtspTest, FailedConnectKeepsTheRecordForClose) {
  // The owner's own error, -3, is not passed on: rtsp_connect returns a plain -1.
  owner_.connectResult = -3;
  codec_ = rtsptest::newCodec(owner_);
  EXPECT_EQ(rtsp_connect(codec_, "rtsp://10.0.0.9/x", nullptr, 554, nullptr), -1);
  // The record made for the attempt stays behind a failed connect, so it is rtsp_close that has to
  // be called to give it up.
  ASSERT_NE(codec_->conn, nullptr);
  EXPECT_EQ(countLines("[RTSP] failed to connect to '10.0.0.9'"), 1);
  RtspCodec *noUrl = rtsptest::newCodec(owner_);
  EXPECT_EQ(rtsp_connect(noUrl, nullptr, nullptr, 554, nullptr), -1);
  // Without a URL the call fails before any record is made, and rtsp_close has to cope with a
  // codec that has none.
  EXPECT_EQ(noUrl->conn, nullptr);
  rtsp_close(noUrl);
}

TEST_F(RtspTest, RequestPastTheSendAreaLosesTheLinesThatDoNotFit) {
  open();
  // Each big line is 7 + 1900 + 2 = 1909 bytes. One fits below the limit of 2047 together with the
  // short lines; two would need 3818.
  const std::string big = "X-Big: " + std::string(1900, 'b') + "\r\n";
  rtsp_add_header(codec_, "X-First: 1\r\n");
  rtsp_add_header(codec_, big.c_str());
  rtsp_add_header(codec_, big.c_str());
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_play(codec_, nullptr);
  EXPECT_LE(owner_.sent.size(), 2047u);
  EXPECT_NE(owner_.sent.find("X-First: 1\r\n"), std::string::npos);
  // find and rfind give the same position when there is no second copy of the line.
  EXPECT_EQ(owner_.sent.find(big), owner_.sent.rfind(big)) << "only one of the big lines fits";
  // The CSeq is written after the big lines and must still get its place, or the reply could not
  // be matched to its request.
  EXPECT_NE(owner_.sent.find("CSeq: 2\r\n"), std::string::npos);
  EXPECT_GE(countLines("[RTSP]error,insuffer send buffer"), 1);
}

TEST_F(RtspTest, SendStepKeepsTheRestAndReportsFailure) {
  open();
  // The canned owner now takes 7 bytes at a time, just the word OPTIONS of this request. The full
  // text must still arrive from a single call, in order and without a gap.
  owner_.sendLimit = 7;
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_options(codec_, nullptr);
  EXPECT_EQ(owner_.sent, "OPTIONS rtsp://10.0.0.1:8554/movie.ts RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  owner_.sendResult = -32;
  rtsp_add_header(codec_, "\r\n");
  EXPECT_EQ(rtsp_send_request(codec_, "PLAY", "rtsp://h/x"), -1);
  // The event carries the owner's own error, -32, while the call itself returns -1.
  EXPECT_EQ(owner_.events, (std::vector<std::pair<int, intptr_t>>{{RTSP_EV_IO_FAILED, -32}}));
  // After a failure the unsent rest is dropped, so it cannot go out in front of a later request.
  EXPECT_EQ(codec_->conn->to_send, 0);
}

TEST_F(RtspTest, ReplyOkAndTheSessionIdBound) {
  open();
  EXPECT_EQ(rtsp_send_reply_ok(codec_, 7, "abc"), 0);
  EXPECT_EQ(owner_.sent, "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: abc\r\n\r\n");
  // The counter is 1 before any request, as the first one takes 2. The 7 belongs to the server's
  // numbering and must not move it.
  EXPECT_EQ(rtsp_get_cseq(codec_), 1) << "answers leave the numbering alone";
  owner_.sent.clear();
  // 255 characters is the longest id accepted. At 256 the reply is refused as a whole: nothing is
  // sent, not even a shortened id, and the owner is told of the failure.
  EXPECT_EQ(rtsp_send_reply_ok(codec_, 8, std::string(255, 's').c_str()), 0);
  EXPECT_NE(owner_.sent.find(std::string(255, 's') + "\r\n\r\n"), std::string::npos);
  owner_.sent.clear();
  EXPECT_EQ(rtsp_send_reply_ok(codec_, 9, std::string(256, 's').c_str()), -1);
  EXPECT_TRUE(owner_.sent.empty());
  EXPECT_EQ(owner_.events, (std::vector<std::pair<int, intptr_t>>{{RTSP_EV_IO_FAILED, -1}}));
}

TEST_F(RtspTest, PendingEntriesAreFreedByTheirReplies) {
  open();
  // Three requests more than there are entries. They take CSeq 2 upwards, so the entry for 2 is
  // among those made.
  for (int i = 0; i < RTSP_MAX_PENDING + 3; ++i) {
    rtsp_add_header(codec_, "\r\n");
    rtsp_send_setup(codec_, nullptr);
  }
  int busy = 0;
  // An entry with a cseq of 0 is free, which is why no request may carry the number 0.
  for (const auto &p : codec_->conn->pending) busy += p.cseq != 0;
  EXPECT_EQ(busy, RTSP_MAX_PENDING) << "the 64 entries are full and no more are made";
  // A full table must still answer the requests it holds; this reply frees exactly one entry.
  receive(reply(2));
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_SETUP_OK});
  busy = 0;
  for (const auto &p : codec_->conn->pending) busy += p.cseq != 0;
  EXPECT_EQ(busy, RTSP_MAX_PENDING - 1);
}

// A request left unanswered past the time-out is told once; an answered one, or one still
// within it, is not.
TEST_F(RtspTest, UnansweredRequestsAreOverdueOnceAfterTheTimeOut) {
  open();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_describe(codec_, nullptr);
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_setup(codec_, nullptr);
  // Answers the DESCRIBE, so the SETUP with CSeq 3 is the one request that can still become
  // overdue.
  receive(reply(2));
  // Exactly the time-out is not yet overdue; one step more, below, is. The limit has to be
  // exceeded.
  sdk_testClock_advance(10000);
  EXPECT_EQ(rtsp_answer_overdue(codec_, 10000), 0) << "within the time-out";
  sdk_testClock_advance(1);
  EXPECT_EQ(rtsp_answer_overdue(codec_, 10000), 1) << "the SETUP";
  EXPECT_EQ(rtsp_answer_overdue(codec_, 10000), 0) << "told once";
  // A reply whose CSeq names nothing answers nothing: the PLAY stays unanswered.
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_play(codec_, nullptr);
  // A reply that matches nothing must not count as a sign of life for the PLAY, or a request that
  // was never answered would go unnoticed.
  receive(reply(1004));
  sdk_testClock_advance(10001);
  EXPECT_EQ(rtsp_answer_overdue(codec_, 10000), 1);
  EXPECT_EQ(rtsp_answer_overdue(nullptr, 10000), 0);
  // Three advances add up to 20,001 steps; the clock is put back so that a later test does not
  // start with them.
  sdk_testClock_reset();
}

TEST_F(RtspTest, BrokenReceptions) {
  struct Case {
    const char *name;
    std::string reception;
    std::vector<std::pair<int, intptr_t>> events;
    int result;
  };
  // 300 short lines exceed the limit of 256 by count and not by size, so the row reaches the bound
  // of the line list.
  std::string manyLines = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n";
  for (int i = 0; i < 300; ++i) manyLines += "X:" + std::to_string(i) + "\r\n";
  manyLines += "\r\n";
  // A length that is negative or no number does not spoil the message: the reply is still
  // reported. A length that is merely not reached yet, 900 of 2000 bytes, gives neither an event
  // nor an error, since the rest may still come.
  const std::vector<Case> cases = {
      {"more than 256 lines", manyLines, {{RTSP_EV_PARSE_FAILED, -1}}, -1},
      {"negative Content-Length", reply(2, "Content-Length: -5\r\n"), {{RTSP_EV_DESCRIBE_OK, 0}}, 0},
      {"Content-Length that is no number", reply(2, "Content-Length: lots\r\n"), {{RTSP_EV_DESCRIBE_OK, 0}}, 0},
      {"huge Content-Length", reply(2, "Content-Length: 99999999999\r\n") + "v=0\r\n", {{RTSP_EV_DESCRIBE_OK, 0}}, 0},
      {"a body of 2,048 bytes", reply(2, "Content-Length: 2048\r\n") + std::string(2048, 'b'),
       {{RTSP_EV_DESCRIBE_OK, 0}}, 0},
      {"a body that never fits", reply(2, "Content-Length: 2000\r\n") + std::string(900, 'c'), {}, 0},
      {"a receive failure", "", {{RTSP_EV_IO_FAILED, -104}}, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = rtsptest::CannedOwner{};
    open();
    rtsp_add_header(codec_, "\r\n");
    rtsp_send_describe(codec_, nullptr);
    // An empty text in the table stands for a receive error instead of a reception; -104 must come
    // back unchanged in the event.
    if (c.reception.empty()) owner_.recvResult = -104;
    else owner_.receptions.push_back(c.reception);
    EXPECT_EQ(rtsp_data_recv_ind(codec_), c.result);
    EXPECT_EQ(owner_.events, c.events);
    // Both bounds are checked in every row, so a reception that ends in failure must leave the
    // record within its limits as well.
    EXPECT_LE(codec_->conn->received, RTSP_RECV_AREA);
    EXPECT_LE(countLinesOf(codec_), RTSP_MAX_LINES);
    rtsp_close(codec_);
    codec_ = nullptr;
  }
}

TEST_F(RtspTest, AFullAreaThatHoldsNoMessageIsEmptied) {
  // The Content-Length in the text matters: it is what makes a text without an empty line wait for
  // more instead of failing at once. A filler as long as the whole area then leaves no room for
  // that wait.
  open();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_describe(codec_, nullptr);
  // A header that never ends fills the area: the codec gives up on it instead of waiting.
  owner_.receptions.push_back("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 5\r\nX-Long: " +
                              std::string(RTSP_RECV_AREA, 'z'));
  EXPECT_EQ(rtsp_data_recv_ind(codec_), -1);
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_PARSE_FAILED});
  // An emptied area and a parse state of 0 are what allow the next message to be read from its
  // first byte; text left over would be taken for its beginning.
  EXPECT_EQ(codec_->conn->received, 0);
  EXPECT_EQ(codec_->conn->parse_state, 0);
  owner_.events.clear();
  rtsp_clear_recv_headers(codec_);
  // The DESCRIBE is still pending after the failure, so the same CSeq is answered now.
  EXPECT_EQ(receive(reply(2)), 0) << "the next message is read afresh";
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_DESCRIBE_OK});
}

TEST_F(RtspTest, MissingConnection) {
  // A codec that was never connected has no connection record. The calls below must notice this
  // themselves and return their "nothing" value, -1 or null, instead of following the null
  // pointer.
  codec_ = rtsptest::newCodec(owner_);
  EXPECT_EQ(rtsp_data_recv_ind(codec_), -1);
  // Receiving logs the failure line that names source file and line; the count is taken before the
  // getters run.
  EXPECT_EQ(countLines(": failed return!"), 1);
  EXPECT_EQ(rtsp_get_cseq(codec_), -1);
  EXPECT_EQ(rtsp_get_header(codec_, "CSeq", ':'), nullptr);
  EXPECT_EQ(rtsp_get_session(codec_), nullptr);
  EXPECT_EQ(rtsp_get_url(codec_), nullptr);
  EXPECT_EQ(rtsp_get_recv_buffer(codec_), nullptr);
}

TEST_F(RtspTest, ExtraLinesCanBeRemovedAndCleared) {
  open();
  rtsp_add_header(codec_, "Range: npt=0-\r\n");
  rtsp_add_header(codec_, "Scale: 2\r\n");
  rtsp_add_header(codec_, "\r\n");
  // Removal goes by name, without colon or value. The lines behind the removed one stay in order,
  // and the CSeq goes in front of the closing empty line.
  rtsp_remove_header(codec_, "Range");
  rtsp_send_play(codec_, nullptr);
  EXPECT_EQ(owner_.sent, "PLAY rtsp://10.0.0.1:8554/movie.ts RTSP/1.0\r\nScale: 2\r\nCSeq: 2\r\n\r\n");
  rtsp_add_header(codec_, "A: 1\r\n");
  // Drops lines that were added and not sent yet, so they do not turn up in the next request.
  rtsp_clear_headers(codec_);
  EXPECT_EQ(codec_->conn->extra[0], nullptr);
}

// The same fixture with the STUN setting switched on in the configuration text; the log level is
// kept at 7 because a test here counts a log line of that level.
class RtspStunTest : public RtspTest {
 protected:
  std::string configText() override { return "debug-libvod-level=7\nvod-use-ut-stun=yes\n"; }
};

TEST_F(RtspStunTest, AClientAddressLineMakesTheReplyAStunReply) {
  open();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_describe(codec_, nullptr);
  // The line comes in a second reception: the message keeps its status while it waits.
  owner_.receptions.push_back("RTSP/1.0 200 OK\r\nCSeq: 2\r\nx-Client_address: 10.0.0.2\r\nContent-Length: 4\r\n");
  // The header still lacks its empty line, and the Content-Length makes it wait. The change of
  // status was made from the address line in this part, so it has to survive until the message is
  // complete.
  EXPECT_EQ(rtsp_data_recv_ind(codec_), 0);
  // First the empty line, then a body of 4 bytes, "v=0" and LF, as announced.
  EXPECT_EQ(receive("\r\nv=0\n"), 0);
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_STUN});
  EXPECT_EQ(countLines("[RTSP]code from RTSP_STATUS_OK to RTSP_STATUS_STUN for UT stun"), 1);
  rtsp_clear_recv_headers(codec_);
  owner_.events.clear();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_setup(codec_, nullptr);
  // The changed status belongs to one message: a reply without the address line is an ordinary 200
  // again.
  EXPECT_EQ(receive(reply(3)), 0);
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_SETUP_OK});
}

// The counterpart of the STUN test: the same line under the standard configuration must not change
// the event.
TEST_F(RtspTest, AClientAddressLineIsAPlainHeaderWithoutStun) {
  open();
  rtsp_add_header(codec_, "\r\n");
  rtsp_send_describe(codec_, nullptr);
  EXPECT_EQ(receive(reply(2, "x-Client_address: 10.0.0.2\r\n")), 0);
  EXPECT_EQ(owner_.eventCodes(), std::vector<int>{RTSP_EV_DESCRIBE_OK});
}

// Needs no codec, as the function works on plain text. The result counts header, empty line and
// body of the first message, or is -1 while that message is incomplete.
TEST(RtspMessageLength, CompleteAndPartialTexts) {
  struct Case {
    std::string text;
    int length;
  };
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n";
  // `head` is 26 bytes. "Content-Length: 5" with its CR LF and the empty line adds 21 and the body
  // 5, so 52; without the blank it is 51, and the XYZ behind the body is not counted. A
  // Content-Length without a value counts as 0, even with a 7 on the next line. The row with -4
  // wants 4 body bytes and has 3.
  const Case cases[] = {
      {head + "\r\n", static_cast<int>(head.size() + 2)},
      {head + "\r\nRTSP/1.0 200 OK\r\n", static_cast<int>(head.size() + 2)},
      {head, -1},
      {head + "Content-Length: 5\r\n\r\nabcde", static_cast<int>(head.size() + 21 + 5)},
      {head + "Content-length:5\r\n\r\nabcdeXYZ", static_cast<int>(head.size() + 20 + 5)},
      {head + "content-length: 5\r\n\r\nabc", -1},
      {head + "Content-Length: -4\r\n\r\nabc", -1},  // the digits are read past the sign
      {head + "Content-Length:\r\n7\r\n\r\n", static_cast<int>(head.size() + 22)},
      {"", -1},
  };
  // The size is passed along with the text, so the function has to work from the count and not
  // from a terminator.
  for (const auto &c : cases) EXPECT_EQ(rtsp_message_length(c.text.data(), static_cast<int>(c.text.size())), c.length) << c.text;
  EXPECT_EQ(rtsp_message_length(nullptr, 4), -1);
  EXPECT_EQ(rtsp_message_length("\r\n\r\n", -1), -1);
}

}  // namespace

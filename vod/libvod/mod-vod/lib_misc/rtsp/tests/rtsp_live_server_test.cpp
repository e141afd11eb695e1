// The codec against a real RTSP server on 127.0.0.1 (rtsp_server.py, serving a transport
// stream ffmpeg makes for the test), through an owner whose routines use a plain TCP socket:
// a whole session from OPTIONS to TEARDOWN, built by the codec and accepted by the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtsp_codec.h"
#include "rtsp_test_owner.h"

namespace {

using sdktest::Capture;

// The owner: a blocking TCP socket; a receive waits (generously) for a whole message and takes
// complete messages only, as the box's socket interface hands the codec its text.
struct TcpOwner {
  // -1 means no open socket; connect fills it in and close puts it back.
  int fd = -1;
  std::string sent;
  std::vector<std::pair<int, intptr_t>> events;

  static TcpOwner *of(void *u) { return static_cast<TcpOwner *>(u); }
  // The address is taken in host byte order and converted here, so a caller passes INADDR_LOOPBACK
  // as it stands. The result is the new descriptor, or -1 when the connection fails.
  static int connect(void *u, const UvoIpAddress *address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(address->address.v4);
    // The leading :: is needed because the static members of the same names hide the socket calls
    // inside this struct.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    of(u)->fd = fd;
    return fd;
  }
  static void close(void *u) {
    ::close(of(u)->fd);
    of(u)->fd = -1;
  }
  // Peeks at the queued bytes, measures the complete messages among them and reads no further than
  // their end. It returns the bytes read, 0 when the peer closed or 60 seconds passed, and -1 on a
  // socket error.
  static int recv(void *u, char *buffer, int room) {
    const int fd = of(u)->fd;
    char peek[RTSP_RECV_AREA];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      // MSG_PEEK leaves the bytes queued, so an incomplete message is seen again, with more behind
      // it, on a later pass.
      const int n = static_cast<int>(::recv(fd, peek, sizeof peek, MSG_PEEK));
      if (n <= 0) return n < 0 ? -1 : 0;
      int whole = 0;
      // Adds up complete messages and stops at the first incomplete one. With messages of 300 and
      // 200 bytes and 50 bytes of a third, n is 550 and whole ends at 500; the 50 bytes stay in
      // the socket.
      for (int len; whole < n && (len = rtsp_message_length(peek + whole, n - whole)) > 0;) whole += len;
      if (whole == 0) {
        // The peeked bytes keep the socket readable, so poll would return at once; the short sleep
        // keeps the loop from spinning.
        usleep(2000);
        continue;
      }
      return static_cast<int>(::recv(fd, buffer, std::min(whole, room), 0));
    }
    return 0;
  }
  static int send(void *u, const char *bytes, int length) {
    of(u)->sent.append(bytes, length);
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
    // would end the test process.
    return static_cast<int>(::send(of(u)->fd, bytes, length, MSG_NOSIGNAL));
  }
  static void event(void *u, int ev, intptr_t p1, intptr_t) { of(u)->events.emplace_back(ev, p1); }
};

// Makes a five second clip, starts the server as a child process and learns its port from what the
// child prints. TearDown stops and reaps that child.
class RtspLiveServer : public rtsptest::RtspTest {
 protected:
  void SetUp() override {
    rtsptest::RtspTest::SetUp();
    const std::string ts = (dir_ / "clip.ts").string();
    const std::string make = std::string(RTSP_FFMPEG) +
                             " -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 5 -c:v mpeg2video -threads 1"
                             " -f mpegts " + ts;
    ASSERT_EQ(std::system(make.c_str()), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    server_ = fork();
    if (server_ == 0) {
      // The child's standard output becomes the pipe, which is how the port number reaches the
      // parent.
      dup2(out[1], 1);
      ::close(out[0]);
      execl(RTSP_PYTHON, RTSP_PYTHON, RTSP_SERVER_SCRIPT, ts.c_str(), "30", static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
      // from the parent.
      _exit(127);
    }
    ::close(out[1]);
    FILE *in = fdopen(out[0], "r");
    ASSERT_NE(in, nullptr);
    // Blocks until the server prints its port. The parent has closed its own write end by now, so
    // a child that dies early gives end of file and a failed assertion, not an endless wait.
    ASSERT_EQ(std::fscanf(in, "%d", &port_), 1) << "the RTSP server did not start";
    std::fclose(in);
  }
  void TearDown() override {
    // server_ is -1 before the fork and after a failed one, and kill(-1, ...) would signal every
    // process the user may signal.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    rtsptest::RtspTest::TearDown();
  }

  // Sends through `request` and receives until an event arrives: the events of the round.
  std::vector<std::pair<int, intptr_t>> round(RtspCodec *codec, TcpOwner &owner, const char *headers,
                                              int (*request)(RtspCodec *, const char *), const char *url) {
    owner.events.clear();
    // The headers must bring their own closing blank line; "\r\n" alone means a request without
    // extra headers.
    rtsp_add_header(codec, headers);
    EXPECT_EQ(request(codec, url), 0);
    // The body is empty because the condition does the receiving: it stops at the first event, at
    // a nonzero result or after ten tries.
    for (int i = 0; i < 10 && owner.events.empty() && rtsp_data_recv_ind(codec) == 0; ++i) {
    }
    auto events = owner.events;
    // Drops the reply's lines so that the next round starts with none. A test that wants to look
    // up headers must therefore receive without this helper.
    rtsp_clear_recv_headers(codec);
    return events;
  }

  pid_t server_ = -1;
  int port_ = 0;
};

TEST_F(RtspLiveServer, AWholeSessionIsAcceptedAndEveryReplyMatched) {
  TcpOwner owner;
  RtspCodec *codec = rtsptest::newCodec(owner);
  codec_ = codec;  // closed by the fixture
  UvoIpAddress loopback{};
  loopback.family = 4;
  loopback.address.v4 = INADDR_LOOPBACK;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port_) + "/test";
  ASSERT_EQ(rtsp_connect(codec, url.c_str(), &loopback, -1, nullptr), 0);

  using Events = std::vector<std::pair<int, intptr_t>>;
  EXPECT_EQ(round(codec, owner, "\r\n", rtsp_send_options, nullptr), (Events{{RTSP_EV_OPTIONS_OK, 0}}));
  EXPECT_EQ(owner.sent.rfind("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n", 0), 0u) << owner.sent;

  // DESCRIBE is done by hand because round() would clear the SDP lines before they could be looked
  // up.
  owner.events.clear();
  rtsp_add_header(codec, "Accept: application/sdp\r\n\r\n");
  ASSERT_EQ(rtsp_send_describe(codec, nullptr), 0);
  for (int i = 0; i < 10 && owner.events.empty() && rtsp_data_recv_ind(codec) == 0; ++i) {
  }
  EXPECT_EQ(owner.events, (Events{{RTSP_EV_DESCRIBE_OK, 0}}));
  EXPECT_NE(rtsp_get_header(codec, "a=control", ':'), nullptr);
  EXPECT_NE(rtsp_get_header(codec, "m=video", ' '), nullptr) << "SDP lines are in the line list";
  EXPECT_STREQ(rtsp_get_header(codec, "a=rtpmap", ':'), "33 MP2T/90000");
  rtsp_clear_recv_headers(codec);

  const std::string setupUrl = url + "/stream=0";
  EXPECT_EQ(round(codec, owner, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n", rtsp_send_setup,
                  setupUrl.c_str()),
            (Events{{RTSP_EV_SETUP_OK, 0}}));
  // The session id is still there although round() has cleared the received lines.
  ASSERT_NE(rtsp_get_session(codec), nullptr);
  const std::string session = rtsp_get_session(codec);
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(codec->conn->session_timeout, 30);
  const std::string sessionLine = "Session: " + session + "\r\n\r\n";

  EXPECT_EQ(round(codec, owner, sessionLine.c_str(), rtsp_send_play, nullptr), (Events{{RTSP_EV_PLAY_OK, 0}}));
  const auto get = round(codec, owner, sessionLine.c_str(), rtsp_send_get_parameter, nullptr);
  ASSERT_EQ(get.size(), 1u);
  // Either event will do here; the point is that the request got exactly one.
  EXPECT_TRUE(get[0].first == RTSP_EV_GET_PARAMETER_OK || get[0].first == RTSP_EV_STATUS) << get[0].first;
  EXPECT_EQ(round(codec, owner, sessionLine.c_str(), rtsp_send_pause, nullptr), (Events{{RTSP_EV_PAUSE_OK, 0}}));
  EXPECT_EQ(round(codec, owner, sessionLine.c_str(), rtsp_send_teardown, url.c_str()),
            (Events{{RTSP_EV_TEARDOWN_OK, 0}}));

  // Seven requests numbered from 2: OPTIONS 2, DESCRIBE 3, SETUP 4, PLAY 5, GET_PARAMETER 6, PAUSE
  // 7, TEARDOWN 8.
  EXPECT_EQ(rtsp_get_cseq(codec), 8);
  int waiting = 0;
  // A cseq of 0 marks a free entry, so the sum counts requests still without a reply.
  for (const auto &p : codec->conn->pending) waiting += p.cseq != 0;
  EXPECT_EQ(waiting, 0) << "every reply freed its pending entry";
  EXPECT_EQ(Capture::all().find("Cseq mismatch"), std::string::npos);
  EXPECT_EQ(Capture::all().find(session), std::string::npos) << "the session id stays out of the log";
}

}  // namespace

// The scripted VOD server tool (tools/vod_rtsp_server.py) against a plain loopback client over
// TCP and UDP: its answers to the session's requests, its log of every request, and each of its
// scripted faults, so that the RTSP client's tests can rely on what it does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vod_rtsp_server_run.h"

#include <cstdlib>

namespace {

using rtspclienttest::VodRtspServer;

// Drives the server script as a child process, with hand-written requests over loopback sockets,
// and checks both the answers and the log it leaves. Client cuts the received bytes into whole
// messages and keeps what is left over, so an answer and an announcement that arrive together are
// still read one by one. The pump tests add Datagrams, a receiver bound to the port the server
// names as its client port, and a short clip made with ffmpeg. The log name holds the process id
// and the test's name so that tests running side by side do not share a file. Tests that start
// several servers use the same name again, which works because each server object removes its log
// when it ends.
std::filesystem::path logPath() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::filesystem::temp_directory_path() /
         ("vod_rtsp_server_" + std::to_string(getpid()) + "_" + info->name() + ".log");
}

// A plain client of the server; over UDP it stays unconnected, so datagrams from any port
// reach it.
class Client {
 public:
  Client(int port, bool udp) : udp_(udp) {
    fd_ = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(static_cast<uint16_t>(port));
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Over UDP this says only that a socket was made. Nothing has reached the server yet.
    connected_ = fd_ >= 0 && (udp || connect(fd_, reinterpret_cast<sockaddr *>(&server_), sizeof server_) == 0);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string &text) {
    // The UDP socket is not connected, so the address goes with each send. A failed ASSERT here
    // leaves only this method, and the test itself runs on.
    ASSERT_EQ(sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&server_), sizeof server_),
              static_cast<ssize_t>(text.size()));
  }
  // Bytes that arrive within `ms`; with `untilWhole`, reads on until a whole message is there.
  std::string read(int ms, bool untilWhole = true) {
    // The end is fixed once, so a reply that trickles in does not extend the wait with each piece.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The kept bytes are looked at first. If the last read already brought in the next message, it
    // is returned without touching the socket.
    while (!(untilWhole && whole(pending_))) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[8192];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
      if (n <= 0) {
        // Zero bytes mean the end of the connection over TCP, but merely an empty datagram over
        // UDP.
        closedByPeer_ = n == 0 && !udp_;
        break;
      }
      // Meaningful over UDP, where each datagram carries its sender's address.
      lastFromPort_ = ntohs(from.sin_port);
      ++reads_;
      pending_.append(buffer, static_cast<size_t>(n));
      if (!untilWhole) break;
    }
    // One whole message is handed out and the rest stays for the next call. If time ran out before
    // a message was whole, all that came is returned and nothing is kept.
    const size_t length = wholeLength(pending_);
    std::string out = pending_.substr(0, length ? length : pending_.size());
    pending_.erase(0, out.size());
    return out;
  }
  int reads() const { return reads_; }
  bool closedByPeer() const { return closedByPeer_; }
  int lastFromPort() const { return lastFromPort_; }

  // Length of the first message, head, blank line and body together, or 0 while part of it is
  // missing. With the blank line found at 40 and a Content-Length of 30, the message is whole from
  // 74 bytes on.
  static size_t wholeLength(const std::string &s) {
    const size_t end = s.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    size_t body = 0;
    const size_t at = s.find("Content-Length: ");
    // A Content-Length found behind the blank line belongs to a body or to the next message and is
    // not counted. 16 is the length of the header name with its colon and blank.
    if (at != std::string::npos && at < end) body = std::stoul(s.substr(at + 16));
    return s.size() >= end + 4 + body ? end + 4 + body : 0;
  }
  static bool whole(const std::string &s) { return wholeLength(s) > 0; }

 private:
  int fd_ = -1;
  sockaddr_in server_{};
  bool udp_;
  bool connected_ = false;
  bool closedByPeer_ = false;
  int reads_ = 0;
  int lastFromPort_ = 0;
  // Bytes received but not yet returned by read().
  std::string pending_;
};

// An upper limit, not a delay: a read returns as soon as its message is whole, so the full time
// passes only when something is wrong.
constexpr int kWaitMs = 30000;

// `extra` has to be complete header lines, each with its own line end, because the final "\r\n" is
// the blank line that closes the head.
std::string request(const std::string &line, int cseq, const std::string &extra = {}) {
  return line + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra + "\r\n";
}

TEST(VodRtspServerTool, SessionDialogueOverTcpAndUdpTable) {
  for (bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    VodRtspServer server(logPath(), udp ? std::vector<std::string>{"--udp"} : std::vector<std::string>{});
    ASSERT_GT(server.port(), 0);
    Client client(server.port(), udp);
    ASSERT_TRUE(client.connected());
    struct Step {
      std::string request;
      // Each text is searched for by itself, so the order of the headers and any further ones are
      // left open.
      std::vector<std::string> wanted;  // texts the answer holds
    };
    const std::string port = std::to_string(server.clientPort());
    // The steps build on each other within one session. The second PLAY starts at 30 and names no
    // scale, so GET_PARAMETER then reports position 30-120, with 120 as the end of the movie
    // rather than the 90 of the range, and the scale back at 1.0.
    const Step steps[] = {
        {request("SETUP rtsp://127.0.0.1/movie", 1, "Transport: MP2T/AVP/UDP;unicast\r\n"),
         {"RTSP/1.0 200 OK\r\n", "CSeq: 1\r\n", "Session: 4711;timeout=60\r\n",
          "Transport: MP2T/AVP/UDP;unicast;destination=127.0.0.1;client_port=" + port + "\r\n"}},
        {request("PLAY rtsp://127.0.0.1/movie", 2, "Session: 4711\r\nRange: npt=0-\r\nScale: 2.0\r\n"),
         {"RTSP/1.0 200 OK\r\n", "CSeq: 2\r\n", "Scale: 2.0\r\n", "Range: npt=0-120\r\n"}},
        {request("PLAY rtsp://127.0.0.1/movie", 3, "Range: npt=30-90\r\n"), {"CSeq: 3\r\n", "Range: npt=30-90\r\n"}},
        {request("PAUSE rtsp://127.0.0.1/movie", 4), {"RTSP/1.0 200 OK\r\n", "CSeq: 4\r\n"}},
        {request("GET_PARAMETER *", 5),
         {"CSeq: 5\r\n", "Content-Type: text/parameters\r\n", "\r\n\r\nposition: 30-120\r\nscale: 1.0\r\n"}},
        {request("OPTIONS *", 6), {"Public: "}},
        {request("RECORD rtsp://127.0.0.1/movie", 7), {"RTSP/1.0 501 Not Implemented\r\n", "CSeq: 7\r\n"}},
        {request("TEARDOWN rtsp://127.0.0.1/movie", 8), {"RTSP/1.0 200 OK\r\n", "CSeq: 8\r\n", "Session: 4711\r\n"}},
    };
    for (const auto &s : steps) {
      SCOPED_TRACE(s.request);
      client.send(s.request);
      const std::string answer = client.read(kWaitMs);
      for (const auto &w : s.wanted) EXPECT_NE(answer.find(w), std::string::npos) << answer;
    }
    // The log keeps the order of arrival, and the refused RECORD is in it too.
    EXPECT_EQ(server.requestLines(),
              (std::vector<std::string>{"SETUP rtsp://127.0.0.1/movie RTSP/1.0", "PLAY rtsp://127.0.0.1/movie RTSP/1.0",
                                        "PLAY rtsp://127.0.0.1/movie RTSP/1.0", "PAUSE rtsp://127.0.0.1/movie RTSP/1.0",
                                        "GET_PARAMETER * RTSP/1.0", "OPTIONS * RTSP/1.0",
                                        "RECORD rtsp://127.0.0.1/movie RTSP/1.0", "TEARDOWN rtsp://127.0.0.1/movie RTSP/1.0"}));
    const auto logged = server.requests();
    // Stops the test before an entry that may not exist is indexed.
    ASSERT_EQ(logged.size(), 8u);
    EXPECT_EQ(logged[1], (std::vector<std::string>{"PLAY rtsp://127.0.0.1/movie RTSP/1.0", "CSeq: 2", "Session: 4711",
                                                   "Range: npt=0-", "Scale: 2.0"}));
  }
}

TEST(VodRtspServerTool, DvbAnswer) {
  VodRtspServer server(logPath(), {"--delivery", "dvb", "--frequency", "4567800", "--qam", "128", "--program", "7",
                                   "--session", "abc", "--timeout", "20"});
  ASSERT_GT(server.port(), 0);
  Client client(server.port(), false);
  client.send(request("SETUP rtsp://127.0.0.1/movie", 1));
  const std::string answer = client.read(kWaitMs);
  EXPECT_NE(answer.find("Session: abc;timeout=20\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Tianshan-Transport: MP2T/DVBC/QAM;unicast;program-number=7;frequency=4567800;qam-mode=128\r\n"),
            std::string::npos)
      << answer;
  // The line end in front matters: the Tianshan-Transport header also contains "Transport:", but
  // with a dash before it.
  EXPECT_EQ(answer.find("\r\nTransport:"), std::string::npos);
}

TEST(VodRtspServerTool, ScriptedFaultsTable) {
  struct Case {
    const char *name;
    std::vector<std::string> options;
    bool udp;
    std::string sent;
    // Compared with the start of the answer, so a status line may be given without its end, as for
    // 454.
    std::string wanted;  // in the answer; empty: no answer at all
    bool closes;
  };
  // The last two cases both give an empty answer. What separates them is whether the connection is
  // then closed.
  const Case cases[] = {
      {"a given status", {"--status", "SETUP=201"}, false, request("SETUP rtsp://h/m", 1), "RTSP/1.0 201 Created\r\n", false},
      {"a given error status", {"--udp", "--status", "PLAY=454"}, true, request("PLAY rtsp://h/m", 1), "RTSP/1.0 454 ", false},
      {"heartbeats left unanswered", {"--no-answer", "GET_PARAMETER"}, false, request("GET_PARAMETER *", 1), "", false},
      {"the connection closed on a request", {"--close-on", "PLAY"}, false, request("PLAY rtsp://h/m", 1), "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VodRtspServer server(logPath(), c.options.empty() ? std::vector<std::string>{} : c.options);
    ASSERT_GT(server.port(), 0);
    Client client(server.port(), c.udp);
    client.send(c.sent);
    // Silence can only be shown by waiting, so that case gets one second. A closed connection ends
    // the read by itself and can have the long limit.
    const std::string answer = client.read(c.wanted.empty() && !c.closes ? 1000 : kWaitMs);
    if (c.wanted.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_EQ(answer.rfind(c.wanted, 0), 0u) << answer;
    }
    EXPECT_EQ(client.closedByPeer(), c.closes);
    EXPECT_EQ(server.requests().size(), 1u) << "every request is logged, answered or not";
  }
}

TEST(VodRtspServerTool, ReplySplitOverSeveralWrites) {
  VodRtspServer server(logPath(), {"--split", "7"});
  ASSERT_GT(server.port(), 0);
  Client client(server.port(), false);
  client.send(request("GET_PARAMETER *", 1));
  const std::string answer = client.read(kWaitMs);
  EXPECT_TRUE(Client::whole(answer)) << answer;
  EXPECT_NE(answer.find("position: 30-120"), std::string::npos);
  // TCP may join several small writes into one read, so the test asks for more than three reads
  // and not for an exact number.
  EXPECT_GT(client.reads(), 3);
}

TEST(VodRtspServerTool, AnnouncementsAfterARequestAndOnCommand) {
  VodRtspServer server(logPath(), {"--announce-after", "PLAY", "--notice", "1 0 1 end", "--notice-param", "npt=60"});
  ASSERT_GT(server.port(), 0);
  Client client(server.port(), false);
  client.send(request("PLAY rtsp://h/m", 1));
  // The announcement may come in with this answer. The client keeps it for the next read.
  EXPECT_NE(client.read(kWaitMs).find("CSeq: 1\r\n"), std::string::npos);
  const std::string first = client.read(kWaitMs);
  EXPECT_EQ(first.rfind("ANNOUNCE * RTSP/1.0\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("TianShan-Notice: 1 0 1 end\r\n"), std::string::npos);
  EXPECT_NE(first.find("TianShan-NoticeParam: npt=60\r\n"), std::string::npos);
  // The text behind the bar becomes the NoticeParam header. The command returns once the server
  // has acknowledged it, and the announcement is then read from the RTSP connection.
  ASSERT_TRUE(server.command("announce 1 0 2 begin|npt=5"));
  const std::string second = client.read(kWaitMs);
  EXPECT_NE(second.find("TianShan-Notice: 1 0 2 begin\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("TianShan-NoticeParam: npt=5\r\n"), std::string::npos);
  // The client's answer to the announcement is logged too.
  client.send("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
  // One more announcement is made and read before the log is checked. The log holds what the
  // server received, so none of the three announcements appears in it.
  ASSERT_TRUE(server.command("announce x"));
  client.read(kWaitMs);
  EXPECT_EQ(server.requestLines(), (std::vector<std::string>{"PLAY rtsp://h/m RTSP/1.0", "RTSP/1.0 200 OK"}));
}

TEST(VodRtspServerTool, DatagramFromAnotherPort) {
  VodRtspServer server(logPath(), {"--udp"});
  ASSERT_GT(server.port(), 0);
  Client client(server.port(), true);
  client.send(request("OPTIONS *", 1));
  client.read(kWaitMs);
  EXPECT_EQ(client.lastFromPort(), server.port());
  ASSERT_TRUE(server.command("foreign ANNOUNCE * RTSP/1.0"));
  // The datagram is taken as it comes, without waiting for the blank line that would end a whole
  // message.
  const std::string foreign = client.read(kWaitMs, false);
  EXPECT_EQ(foreign.rfind("ANNOUNCE * RTSP/1.0", 0), 0u) << foreign;
  EXPECT_NE(client.lastFromPort(), server.port());
}

// A UDP receiver on the server's client port: datagrams counted as they come.
class Datagrams {
 public:
  explicit Datagrams(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which port() then tells.
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~Datagrams() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // The bound port (the one chosen when 0 was asked for).
  int port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    return getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) == 0 ? ntohs(a.sin_port) : 0;
  }
  // Datagrams that arrive within `ms` (the first one's first byte into `first`).
  int count(int ms, unsigned char *first = nullptr) {
    int n = 0;
    // The window runs to its end even when datagrams come early, so each call takes about `ms`.
    // Tests also use it to let time pass and to empty the socket.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return n;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return n;
      unsigned char buffer[2048];
      if (recv(fd_, buffer, sizeof buffer, 0) > 0) {
        // Left untouched when nothing arrives, so the caller sets a start value.
        if (n == 0 && first) *first = buffer[0];
        ++n;
      }
    }
  }
  // Waits up to `ms` for one datagram.
  bool any(int ms) {
    unsigned char first = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Looks in windows of 200 ms and may run over `ms` by part of one. The datagrams counted in a
    // window are used up and do not show in a later count.
    while (std::chrono::steady_clock::now() < end)
      if (count(200, &first) > 0) return true;
    return false;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// A steps file of red and green steps of `seconds` each made by av_steps.py, or an empty path.
std::filesystem::path makeSteps(const std::string &name, int seconds) {
  const auto ts = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()) + ".ts");
  const std::string make = std::string(RTSP_UTIL_PYTHON) + " " + AV_STEPS_TOOL + " make " + RTSP_MGR_FFMPEG + " " +
                           ts.string() + " --seconds " + std::to_string(seconds) +
                           " --steps red:500,green:1000 > /dev/null";
  // A failed tool run gives an empty path, which the tests check before they start a server.
  return std::system(make.c_str()) == 0 ? ts : std::filesystem::path();
}

// The server pumping `ts`, the session's client port and a TCP client.
struct PumpRig {
  explicit PumpRig(const std::filesystem::path &ts)
      : server(logPath(), {"--file", ts.string(), "--ffmpeg", RTSP_MGR_FFMPEG}),
        udp(server.clientPort()),
        client(server.port(), false) {}
  bool up() const { return server.port() > 0 && udp.bound() && client.connected(); }
  // Members are built in the order declared here, and the other two need the ports the server
  // prints at its start, so it has to stay first. At the end they close before the server is
  // stopped.
  VodRtspServer server;
  Datagrams udp;
  Client client;
};

TEST(VodRtspServerTool, StreamPumpFollowsPlayPauseAndSeek) {
  // Two steps of 2 seconds make a clip of 4 seconds, the end named in the ranges below.
  const auto ts = makeSteps("vod_pump", 2);
  ASSERT_FALSE(ts.empty());
  PumpRig rig(ts);
  ASSERT_TRUE(rig.up());
  auto &[server, udp, client] = rig;
  client.send(request("SETUP rtsp://127.0.0.1/steps.ts", 1));
  EXPECT_NE(client.read(kWaitMs).find("client_port=" + std::to_string(server.clientPort())), std::string::npos);
  // PLAY: the file comes as transport-stream packets in datagrams of 1316 bytes.
  client.send(request("PLAY *", 2, "Range: npt=0-\r\n"));
  EXPECT_NE(client.read(kWaitMs).find("Range: npt=0-4\r\n"), std::string::npos) << "the file's duration";
  unsigned char first = 0;
  // The pump may take a while to start, so the first datagram gets the long limit. The 1.3 seconds
  // counted after it also move the position on for the checks after the pause.
  ASSERT_TRUE(udp.any(kWaitMs));
  EXPECT_GT(udp.count(1300, &first), 0);
  // 0x47 is the sync byte that starts each transport-stream packet, so the datagram begins on a
  // packet boundary.
  EXPECT_EQ(first, 0x47);
  // PAUSE stops the pump; a PLAY without a Range goes on from where it stood.
  client.send(request("PAUSE *", 3));
  client.read(kWaitMs);
  // Takes out what was sent before the pause, so that the next count sees only what came later.
  udp.count(500);
  EXPECT_EQ(udp.count(700), 0) << "nothing after the pause";
  client.send(request("GET_PARAMETER *", 4));
  const std::string position = client.read(kWaitMs);
  EXPECT_EQ(position.find("position: 0-4\r\n"), std::string::npos) << "the position moved on: " << position;
  EXPECT_NE(position.find("position: "), std::string::npos) << position;
  client.send(request("PLAY *", 5));
  const std::string resumed = client.read(kWaitMs);
  // Only a start at exactly 0 contains this text. A resumed position such as 1.5 would read
  // "npt=1.5-" and pass.
  EXPECT_EQ(resumed.find("Range: npt=0-"), std::string::npos) << resumed;
  ASSERT_TRUE(udp.any(kWaitMs));
  // A seek near the end: the end of the file sends the end-of-stream notice.
  client.send(request("PLAY *", 6, "Range: npt=3-\r\n"));
  EXPECT_NE(client.read(kWaitMs).find("Range: npt=3-4\r\n"), std::string::npos);
  // No request goes out before this read. About one second of the clip is left after the seek, and
  // the notice comes when the pump reaches its end.
  const std::string notice = client.read(kWaitMs);
  EXPECT_EQ(notice.rfind("ANNOUNCE * RTSP/1.0\r\n", 0), 0u) << notice;
  EXPECT_NE(notice.find("TianShan-Notice: 1 0 0 1 End-of-Stream Reached\r\n"), std::string::npos) << notice;
  client.send(request("TEARDOWN *", 7));
  client.read(kWaitMs);
  std::error_code ignored;
  std::filesystem::remove(ts, ignored);
}

// The ffmpeg processes whose parent is `parent` (from /proc).
std::vector<pid_t> ffmpegChildren(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold blanks or a ")", so the last
    // one in the line ends it.
    const size_t open = stat.find('('), close = stat.rfind(')');
    // A process may end between the listing and the reading. Its text is then empty and it is
    // passed over.
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    // Behind the name come the state and the parent's id: "812 (ffmpeg) S 700 ..." gives "S" and
    // 700.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == "ffmpeg") found.push_back(std::stoi(name));
  }
  return found;
}

// Ended by SIGTERM or SIGINT while its pump sends, the server stops the pump before it goes:
// no ffmpeg of it is left and no datagram comes any more.
TEST(VodRtspServerTool, SignalsEndThePumpWithTheServer) {
  // Two steps of 5 seconds leave enough of the clip for the pump to be still sending when the
  // signal comes.
  const auto ts = makeSteps("vod_pump_signal", 5);
  ASSERT_FALSE(ts.empty());
  for (const int signum : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signum));
    PumpRig rig(ts);
    ASSERT_TRUE(rig.up());
    auto &[server, udp, client] = rig;
    client.send(request("SETUP rtsp://127.0.0.1/steps.ts", 1));
    client.read(kWaitMs);
    client.send(request("PLAY *", 2, "Range: npt=0-\r\n"));
    client.read(kWaitMs);
    ASSERT_TRUE(udp.any(kWaitMs));
    // Looked up while the server lives. Once it is gone, a child left behind gets another parent
    // and would not be found this way.
    const std::vector<pid_t> pumps = ffmpegChildren(server.pid());
    ASSERT_EQ(pumps.size(), 1u) << "the pump is the server's ffmpeg child";
    const int status = server.endBy(signum);
    // The server has to handle the signal and exit with 0. Death by the signal itself, or the -1
    // of a server that had to be killed, fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Signal 0 delivers nothing and only asks whether the process exists. The call fails once the
    // pump has ended and been waited for.
    EXPECT_NE(kill(pumps.front(), 0), 0) << "the pump " << pumps.front() << " outlived the server";
    udp.count(500);  // what was on its way
    EXPECT_EQ(udp.count(1000), 0) << "datagrams after the server ended";
  }
  std::error_code ignored;
  std::filesystem::remove(ts, ignored);
}

// For the benchmark: --pump-port sends the pump's datagrams to another port than the answer's
// client port, and --times writes each request's arrival, its answer and a PLAY's new pump in
// that order on the monotonic clock.
TEST(VodRtspServerTool, PumpPortAndTimes) {
  const auto ts = makeSteps("vod_pump_times", 2);
  ASSERT_FALSE(ts.empty());
  const auto times = std::filesystem::temp_directory_path() / ("vod_times_" + std::to_string(getpid()) + ".txt");
  std::filesystem::remove(times);
  Datagrams relay(0);
  ASSERT_TRUE(relay.bound());
  {
    VodRtspServer server(logPath(), {"--file", ts.string(), "--ffmpeg", RTSP_MGR_FFMPEG, "--pump-port",
                                     std::to_string(relay.port()), "--times", times.string()});
    ASSERT_GT(server.port(), 0);
    // Bound to the port named in the SETUP answer, to show that the pump does not send there.
    Datagrams client_port(server.clientPort());
    ASSERT_TRUE(client_port.bound());
    Client client(server.port(), false);
    client.send(request("SETUP rtsp://127.0.0.1/steps.ts", 1));
    client.read(kWaitMs);
    client.send(request("PLAY *", 2, "Range: npt=1-\r\n"));
    client.read(kWaitMs);
    // Checked first: once datagrams reach the relay the pump is known to run, so silence on the
    // other port means something.
    EXPECT_TRUE(relay.any(kWaitMs)) << "nothing on the pump port";
    EXPECT_EQ(client_port.count(300), 0) << "datagrams on the client port";
  }
  // Read after the block above has ended the server, so no more lines are being added.
  std::ifstream in(times);
  std::vector<std::string> what;
  double last = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double t = 0;
    std::string kind, method, range;
    fields >> t >> kind >> method >> range;
    // Equal times are allowed, since two events may fall on the same reading of the clock.
    EXPECT_GE(t, last) << line;
    last = t;
    what.push_back(kind + " " + method + " " + range);
  }
  // The whole list is compared, so an extra line fails as well as a missing one. A request without
  // a Range is written with "-", and the pump line comes after the PLAY's answer.
  EXPECT_EQ(what, (std::vector<std::string>{"request SETUP -", "answer SETUP -", "request PLAY npt=1-",
                                            "answer PLAY npt=1-", "pump PLAY npt=1-"}));
  std::error_code ignored;
  std::filesystem::remove(ts, ignored);
  std::filesystem::remove(times, ignored);
}

}  // namespace

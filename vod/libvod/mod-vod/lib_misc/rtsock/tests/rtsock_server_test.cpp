// RTSP over TCP with interleaved frames against a real server: rtsp_server.py serves an
// ffmpeg-made transport stream as MP2T over RTP; the manager's signalling item sends SETUP and
// PLAY, the replies reach module 31 as two messages, and once the item carries data every
// frame reaches the transport-stream player whole, with the stream's bytes inside them equal
// to what a plain python3 client of the same server receives.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "rtsock_fixture.h"

namespace rtsocktest {
namespace {

std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// rtsp_server.py serving `file`: its pid and port; it ends when its stdin closes.
struct Server {
  pid_t pid = -1;
  int stdinFd = -1;
  int port = 0;
  explicit Server(const std::string &file) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(RTSOCK_PYTHON, RTSOCK_PYTHON, RTSOCK_SERVER, file.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdinFd = in[1];
    FILE *f = fdopen(out[0], "r");
    if (!f || std::fscanf(f, "%d", &port) != 1) port = 0;
    if (f) fclose(f);
  }
  ~Server() {
    if (stdinFd >= 0) close(stdinFd);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string header(const std::string &reply, const std::string &name) {
  const auto at = reply.find(name + ": ");
  if (at == std::string::npos) return {};
  const auto end = reply.find_first_of(";\r", at);
  return reply.substr(at + name.size() + 2, end - at - name.size() - 2);
}

class RtsockServer : public RtsockTest {};

TEST_F(RtsockServer, InterleavedFramesOfARealServerReachThePlayerWhole) {
  const auto ts = dir_ / "stream.ts";
  const std::string make = std::string(RTSOCK_FFMPEG) +
                           " -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                           "sine=frequency=440 -t 2 -c:v mpeg2video -threads 1 -b:v 400k -c:a mp2 -f mpegts '" + ts.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Server server(ts.string());
  ASSERT_GT(server.port, 0);
  // The plain client's view of the same server, taken meanwhile.
  const auto plain = dir_ / "plain.ts";
  std::thread python([&] {
    const std::string run = std::string(RTSOCK_PYTHON) + " " + RTSOCK_SERVER + " --client " + std::to_string(server.port) +
                            " '" + plain.string() + "'";
    EXPECT_EQ(std::system(run.c_str()), 0);
  });

  start();
  const int id = open(0);
  ASSERT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, &g_player), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_RTSP), 0);
  const SdkSocketAddress to = loopback4();
  ASSERT_EQ(rtsock_connect(id, &to, server.port), 0);
  ASSERT_TRUE(waitFor([&] { return countEvents(SOCKET_EVENT_TYPE_CONNECT) == 1; }));
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/ts";
  const std::string setup = "SETUP " + url + "/stream=0 RTSP/1.0\r\nCSeq: 1\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
  ASSERT_EQ(rtsock_send(id, setup.data(), static_cast<int>(setup.size()), 0), static_cast<int>(setup.size()));
  ASSERT_TRUE(waitFor([&] { return reads().size() == 1; }));
  const std::string session = header(reads()[0].text, "Session");
  ASSERT_FALSE(session.empty()) << reads()[0].text;
  const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
  ASSERT_EQ(rtsock_send(id, play.data(), static_cast<int>(play.size()), 0), static_cast<int>(play.size()));
  ASSERT_TRUE(waitFor([&] { return reads().size() == 2; }));
  EXPECT_EQ(reads()[0].text.rfind("RTSP/1.0 200 OK", 0), 0u);
  EXPECT_NE(reads()[0].text.find("CSeq: 1"), std::string::npos);
  EXPECT_NE(reads()[1].text.find("CSeq: 2"), std::string::npos);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_TS), 0);

  // The stream runs for 2 s: it is over once no frame came for 3 s.
  size_t seen = 0;
  auto quietSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] {
    const size_t now = blocks().size();
    if (now != seen) {
      seen = now;
      quietSince = std::chrono::steady_clock::now();
    }
    return seen > 0 && std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(3);
  }));
  python.join();

  std::string stream;
  size_t rtcp = 0, full = 0;
  const auto got = blocks();
  for (const auto &b : got) {
    ASSERT_GE(b.size(), 4u);
    ASSERT_EQ(b[0], '$');
    const size_t length = static_cast<uint8_t>(b[2]) << 8 | static_cast<uint8_t>(b[3]);
    ASSERT_EQ(b.size(), length + 4) << "a frame is handed whole, its header included";
    if (b[1] == 1) {
      ++rtcp;
      continue;
    }
    ASSERT_EQ(b[1], 0);
    full += b.size() == 1332;
    stream += b.substr(16);
  }
  EXPECT_GT(full, got.size() / 2) << "frames of seven packets are 1,332 bytes";
  EXPECT_EQ(stream.size() % 188, 0u);
  EXPECT_EQ(stream, readFile(plain));
  EXPECT_EQ(stream, readFile(ts));
  std::cout << got.size() << " frames, " << rtcp << " of them RTCP\n";
  EXPECT_TRUE(waitFor([&] { return usedBlocks() == 0; }));
}

}  // namespace
}  // namespace rtsocktest

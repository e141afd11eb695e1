// The developer aids in the running box: the pages' console written to console.log as
// config.ini asks, and the engine's remote inspector on 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// Polls (generously) until `file` holds `text`.
bool waitForFile(const fs::path &file, const std::string &text, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(file) && readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The local addresses (hex "AABBCCDD:PPPP" as /proc/net/tcp writes them) listening on `port`.
std::vector<std::string> listenersOn(int port) {
  std::vector<std::string> found;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex) found.push_back(local);
    }
  }
  return found;
}

// A socket listening on 127.0.0.1 at a port the system chose (-1 when none); *port gets it.
int listenOnLoopback(int *port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// With "page-console = file" each message of the page and of its frame is one line of
// console.log with level, frame, URL and line; a 1 MB text is cut, a flood of 10,000 messages
// is counted instead of written and the page goes on; without the key no console.log is made.
TEST_F(BoxRun, PageConsoleMessagesGoToConsoleLogWhenAsked) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "sub.htm") << "<html><body><script>console.warn('FROM-SUB');</script></body></html>";
  std::ofstream(dir_ / "c.htm")
      << "<html><body><script>console.log('HELLO', 1, {a: [2]});\n"
         "console.error(new Array(1024 * 1024 + 1).join('x'));\n"
         "var t0 = Date.now(); for (var i = 0; i < 10000; i++) console.debug('FLOOD ' + i);\n"
         "var took = Date.now() - t0; setTimeout(function () { console.info('AFTER ' + took); }, 1500);\n"
         "</script><iframe src='sub.htm'></iframe></body></html>";
  const std::string page = "file://" + (dir_ / "c.htm").string();
  const fs::path consoleLog = dir_ / "console.log";

  std::ofstream(dir_ / "config.ini") << "homepage = " << page << "\npage-console = file\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForFile(consoleLog, "AFTER")) << readFile(consoleLog);
  const std::string lines = readFile(consoleLog);
  EXPECT_NE(lines.find("[log] top " + page + ":1 HELLO 1 {\"a\":[2]}\n"), std::string::npos) << lines.substr(0, 2000);
  // The engine does not always give the line of a frame's global code: 1, or 0 for unknown.
  const std::string sub = "[warn] frame file://" + (dir_ / "sub.htm").string() + ":";
  EXPECT_TRUE(lines.find(sub + "1 FROM-SUB\n") != std::string::npos || lines.find(sub + "0 FROM-SUB\n") != std::string::npos)
      << lines.substr(0, 2000);
  EXPECT_NE(lines.find("[error] top " + page + ":2 " + std::string(4096, 'x') + " ... (cut, 1048576 characters)\n"),
            std::string::npos);
  EXPECT_NE(lines.find("[debug] top " + page + ":3 FLOOD 0\n"), std::string::npos);
  // Every message of the flood is written or counted, at most 1000 written in each second the
  // flood took (it started in one second and ended in another, `took` ms later).
  std::smatch after;
  ASSERT_TRUE(std::regex_search(lines, after, std::regex(R"(\[info\] top \S+:4 AFTER (\d+)\n)"))) << lines.substr(lines.size() - 500);
  const long took = std::stol(after[1]);
  long written = 0, counted = 0;
  for (size_t at = lines.find(":3 FLOOD "); at != std::string::npos; at = lines.find(":3 FLOOD ", at + 1)) ++written;
  const std::regex droppedLine(R"(\((\d+) messages of this frame dropped\))");
  for (auto it = std::sregex_iterator(lines.begin(), lines.end(), droppedLine); it != std::sregex_iterator(); ++it)
    counted += std::stol((*it)[1]);
  EXPECT_EQ(written + counted, 10000) << lines.substr(lines.size() - 500);
  EXPECT_LE(written, 1000 * (took / 1000 + 2)) << took;
  EXPECT_LT(lines.size(), 1u << 20);
  EXPECT_EQ(stop(SIGTERM), 0);

  fs::remove(consoleLog);
  fs::remove(dir_ / "debug.log");
  std::ofstream(dir_ / "config.ini") << "homepage = " << page << "\nuse-tavrix-debug-print = yes\njs-trusted-origins = file\n";
  std::ofstream(dir_ / "c.htm", std::ios::app)
      << "<script>console.log('QUIET'); setTimeout(function () { Tavrix.debug('LOGGED'); }, 500);</script>";
  launch(server.name());
  ASSERT_TRUE(waitForLog("Tavrix.debug(LOGGED)", 120s)) << log();
  EXPECT_FALSE(fs::exists(consoleLog));
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The inspector listens on 127.0.0.1 at its port once asked; a non-loopback address or a port
// that is taken leaves it off with one line, and nothing listens for it anywhere else.
TEST_F(BoxRun, TheInspectorListensOnLoopbackOnlyOrStaysOff) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  int taken = 0;
  const int holder = listenOnLoopback(&taken);
  ASSERT_GE(holder, 0);
  int freePort = 0;
  const int probe = listenOnLoopback(&freePort);
  ASSERT_GE(probe, 0);
  close(probe);  // free again for the box

  const struct {
    std::string config;
    int port;
    std::string line;
    bool listens;
  } cases[] = {
      {"inspector-port = " + std::to_string(freePort) + "\n", freePort,
       "[WEB] inspector on http://127.0.0.1:" + std::to_string(freePort), true},
      {"inspector-port = " + std::to_string(freePort) + "\ninspector-address = 0.0.0.0\n", freePort,
       "[WEB] inspector off: inspector-address 0.0.0.0 is not 127.0.0.1", false},
      {"inspector-port = " + std::to_string(taken) + "\n", taken,
       "[WEB] inspector off: 127.0.0.1:" + std::to_string(taken) + " cannot be used (Address already in use)", false},
  };
  for (const auto &c : cases) {
    fs::remove(dir_ / "debug.log");
    std::ofstream(dir_ / "config.ini") << "homepage = ui://init.htm\n" << c.config;
    launch(server.name());
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    EXPECT_TRUE(waitForLog(c.line)) << c.config << log();
    ASSERT_TRUE(waitForLog("[BOOT]", 60s)) << log();
    if (c.listens) {
      const auto end = std::chrono::steady_clock::now() + 120s;
      while (listenersOn(c.port).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
      EXPECT_EQ(listenersOn(c.port), std::vector<std::string>{"0100007F:" + [&] {
                  char hex[8];
                  std::snprintf(hex, sizeof hex, "%04X", c.port);
                  return std::string(hex);
                }()}) << c.config;
    } else {
      std::this_thread::sleep_for(2s);  // the engine has had time to bind, were it asked to
      const auto found = listenersOn(c.port);
      EXPECT_EQ(found.size(), c.port == taken ? 1u : 0u) << c.config;  // only the test's own socket
    }
    EXPECT_EQ(stop(SIGTERM), 0) << c.config;
  }
  close(holder);
}

}  // namespace box_run

// Keys and script dialogs through the whole box: the box executable under a private Xvfb,
// its pages served by a loopback HTTP server that notes every request the pages make, and
// keys typed into the TV window with xdotool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "xvfb_window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Serves fixed pages on loopback and notes the path of every request, with its time.
class NotingServer {
 public:
  explicit NotingServer(std::vector<std::pair<std::string, std::string>> pages) : pages_(std::move(pages)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 32);
    // Each connection is served on a thread of its own: the engine may open a connection
    // ahead of its request, and a request must not wait behind such an idle one.
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
      }
    });
  }
  ~NotingServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int client : clients_) shutdown(client, SHUT_RDWR);  // ends a worker still reading
    }
    for (auto &t : workers_) t.join();
    for (int client : clients_) close(client);
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The paths asked for so far that start with `prefix`, in order.
  std::vector<std::string> seen(const std::string &prefix = "/") {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[path, at] : requests_)
      if (path.rfind(prefix, 0) == 0) out.push_back(path);
    return out;
  }
  // When `path` was first asked for; false when it was not.
  bool when(const std::string &path, Clock::time_point *at) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &r : requests_)
      if (r.first == path) return *at = r.second, true;
    return false;
  }
  bool waitFor(const std::string &path, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    Clock::time_point at;
    while (!when(path, &at)) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "/" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back(path, Clock::now());
    }
    std::string body = "ok";
    for (const auto &[name, page] : pages_)
      if (name == path) body = page;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(client, SHUT_RDWR);  // the descriptor is closed with the server
  }

  std::vector<std::pair<std::string, std::string>> pages_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::vector<int> clients_;  // shut down by their workers, closed at the end
  std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> requests_;
};

// Runs xdotool on the display; true when it ends with 0; its output in *out.
bool xdotool(const std::string &display, std::vector<std::string> args, std::string *out = nullptr) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  args.insert(args.begin(), "xdotool");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"DISPLAY=" + display};
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8)) env.emplace_back(*e);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return false;
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A page's notes: a synchronous request, so each one arrives before the page goes on.
const char kNote[] =
    "<script>function note(p) { var x = new XMLHttpRequest(); x.open('GET', p, false);"
    " try { x.send(); } catch (e) {} }</script>";

class BoxKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    std::string pattern = (fs::temp_directory_path() / "boxkeys-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::copy_file(BOX_EXECUTABLE, dir_ / "box");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    for (int i = 0; i < 100 && (fs::remove_all(dir_, ec), fs::exists(dir_)); ++i) std::this_thread::sleep_for(100ms);
  }
  // Starts the box on the display with config.ini and waits until MainFrame has painted its
  // page; then the TV window has the keyboard focus.
  void start(const std::string &display, const std::string &config) {
    // A short DVB start-up key lock: the keys of these tests wait for its end.
    std::ofstream(dir_ / "config.ini") << config << "system.window.daemon = no\ndebug-webclient-level = 7\n"
                                       << "startup-key-lock-ms = 500\n";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      setenv("SDL_AUDIODRIVER", "dummy", 1);  // these tests do not listen
      setenv("DISPLAY", display.c_str(), 1);
      execl((dir_ / "box").c_str(), (dir_ / "box").c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(waitForLog("first paint of MainFrame after load")) << log();
    std::string window;
    const auto end = Clock::now() + 60s;
    while (!xdotool(display, {"search", "--name", "Tavrix Brellian"}, &window) && Clock::now() < end)
      std::this_thread::sleep_for(100ms);
    window_ = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window_.empty());
    ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", window_}));
    // The DVB start-up keeps the remote keys from the page until it ends.
    if (log().find("[STARTUP][MGR] keys locked") != std::string::npos) {
      ASSERT_TRUE(waitForLog("[STARTUP][MGR] keys unlocked", 120s)) << log();
    }
  }
  bool waitForLog(const std::string &text, std::chrono::seconds limit = 90s) {
    const auto end = Clock::now() + limit;
    while (log().find(text) == std::string::npos) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  std::string log() { return readFile(dir_ / "debug.log"); }
  // The end of the log without the modal loop's round lines and the window manager's
  // per-frame lines.
  static std::string tail(const std::string &text, size_t n) {
    std::stringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (line.find("event_cbk") == std::string::npos && line.find("gfx_window_invalidate_rect") == std::string::npos &&
          line.find("[Window][MANAGER] end") == std::string::npos)
        kept += line + "\n";
    return kept.size() > n ? kept.substr(kept.size() - n) : kept;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  std::string window_;
};

// alert() in MainFrame: the dialog takes the keys typed while it is open at once, loop 1 never
// waits on the blocked web process, OK closes the dialog, and the page gets the keys typed
// after it.
TEST_F(BoxKeys, AnAlertInMainFrameNeverFreezesTheBox) {
  NotingServer server({
      {"/main.htm", std::string(kNote) +
                        "<body>main<script>document.addEventListener('keydown', function(e) {"
                        "  note('/key?' + e.keyCode);"
                        "  if (e.keyCode === 49) { alert('hello'); note('/after-alert'); }"
                        "});</script></body>"},
      {"/alert.htm", std::string(kNote) +
                         "<body><a href='#' id=ok>OK</a><script>note('/dialog-loaded');"
                         "document.getElementById('ok').focus();"
                         "document.addEventListener('keydown', function(e) {"
                         "  note('/dialog-key?' + e.keyCode);"
                         "  if (e.keyCode === 13) { e.preventDefault(); document.title = 'ok:'; window.close(); }"
                         "});</script></body>"},
  });
  XvfbServer x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  start(x.name(), "homepage = " + server.url("/main.htm") + "\nwebalert = " + server.url("/alert.htm") + "\n");
  ASSERT_TRUE(server.waitFor("/dialog-loaded"));

  ASSERT_TRUE(xdotool(x.name(), {"key", "1"}));
  ASSERT_TRUE(server.waitFor("/key?49")) << tail(log(), 8000);
  // Typed while the dialog is open: the dialog has them while it is still open (OK is typed
  // only after they arrived).
  ASSERT_TRUE(xdotool(x.name(), {"key", "--delay", "100", "2", "3"}));
  ASSERT_TRUE(server.waitFor("/dialog-key?51")) << tail(log(), 12000);
  // OK ends the dialog; the page goes on and gets what is typed next.
  ASSERT_TRUE(xdotool(x.name(), {"key", "Return"}));
  ASSERT_TRUE(server.waitFor("/after-alert")) << tail(log(), 8000);
  ASSERT_TRUE(xdotool(x.name(), {"key", "--delay", "100", "4", "5"}));
  ASSERT_TRUE(server.waitFor("/key?53"));
  EXPECT_EQ(server.seen("/key"), (std::vector<std::string>{"/key?49", "/key?52", "/key?53"}));
  EXPECT_EQ(server.seen("/dialog-key"), (std::vector<std::string>{"/dialog-key?50", "/dialog-key?51", "/dialog-key?13"}));
  const std::string text = log();
  EXPECT_EQ(text.find("no answer from the page"), std::string::npos) << "a request waited on the blocked web process";
}

}  // namespace

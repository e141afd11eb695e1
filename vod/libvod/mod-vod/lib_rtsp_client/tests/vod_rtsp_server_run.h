// tools/vod_rtsp_server.py as a child process of a test: started with its script options and
// a log file of the test's own, told commands on its stdin (each waited for until the server
// acknowledges it), ended when the test is done. The log is read back as its request entries.
#ifndef VOD_RTSP_SERVER_RUN_H
#define VOD_RTSP_SERVER_RUN_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace rtspclienttest {

class VodRtspServer {
 public:
  // Starts the scripted server; port() is 0 when it did not come up.
  VodRtspServer(const std::filesystem::path &log, const std::vector<std::string> &options) : log_(log) {
    std::filesystem::remove(log_);
    std::vector<std::string> args = {VOD_RTSP_SERVER_PYTHON, VOD_RTSP_SERVER_SCRIPT, "--log", log_.string()};
    args.insert(args.end(), options.begin(), options.end());
    spawn(args);
  }
  // Another server program that prints its port as its first line and ends when its stdin
  // closes (a standard RTSP server, for example); it keeps no log.
  explicit VodRtspServer(const std::vector<std::string> &args) { spawn(args); }
  ~VodRtspServer() {
    if (commands_) std::fclose(commands_);  // the server ends when its stdin closes
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
      }
    }
    if (replies_) std::fclose(replies_);
    std::error_code ignored;
    if (!log_.empty()) std::filesystem::remove(log_, ignored);
  }
  VodRtspServer(const VodRtspServer &) = delete;
  VodRtspServer &operator=(const VodRtspServer &) = delete;

  int port() const { return port_; }
  int clientPort() const { return clientPort_; }
  pid_t pid() const { return pid_; }
  // Sends `signum` to the server and waits up to 30 s for it to end: its wait status, or -1
  // when it did not end (it is then killed).
  int endBy(int signum) {
    if (pid_ <= 0) return -1;
    kill(pid_, signum);
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  // Sends one command line and waits for its "OK" line. False when the server did not answer.
  bool command(const std::string &line) {
    if (!commands_ || !replies_) return false;
    std::fprintf(commands_, "%s\n", line.c_str());
    std::fflush(commands_);
    char reply[256];
    return std::fscanf(replies_, " %255[^\n]", reply) == 1 && std::string(reply).rfind("OK ", 0) == 0;
  }
  // The requests logged so far, each as its lines (line ends dropped).
  std::vector<std::vector<std::string>> requests() const {
    std::ifstream in(log_);
    std::vector<std::vector<std::string>> all(1);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) {
        if (!all.back().empty()) all.emplace_back();
      } else {
        all.back().push_back(line);
      }
    }
    if (all.back().empty()) all.pop_back();
    return all;
  }
  // The request lines ("METHOD target RTSP/1.0") logged so far.
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto &r : requests()) lines.push_back(r.front());
    return lines;
  }

 private:
  void spawn(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    commands_ = fdopen(in[1], "w");
    replies_ = fdopen(out[0], "r");
    if (pid_ <= 0 || !replies_) return;
    // "PORT n" and "CLIENT_PORT n" of the scripted server, or a bare port number.
    char first[64] = {};
    if (!std::fgets(first, sizeof first, replies_)) return;
    if (std::sscanf(first, "PORT %d", &port_) == 1) {
      std::fscanf(replies_, " CLIENT_PORT %d", &clientPort_);
    } else {
      std::sscanf(first, "%d", &port_);
    }
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  FILE *commands_ = nullptr;
  FILE *replies_ = nullptr;
  int port_ = 0;
  int clientPort_ = 0;
};

}  // namespace rtspclienttest

#endif

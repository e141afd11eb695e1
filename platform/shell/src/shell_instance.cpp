// The single-instance rule and the start of the watchdog copy. The live instance owns an
// abstract Unix socket named after its file-system root (wbx_instance.h pings it); a peer
// that does not answer in time is killed by the pid the kernel reports for that connection
// (never a pid from a file or a name), and only when it runs as our own user.
#include "shell_internal.h"

#include "wbx_logfile.h"
#include "wbx_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace shell {

namespace {

int g_listenFd = -1;

}  // namespace

bool killHung(const Ping &ping, pid_t onlyPid) {
  if (ping.pid <= 1 || ping.pid == getpid() || ping.uid != geteuid()) return false;
  if (onlyPid > 0 && ping.pid != onlyPid) return false;
  WbxLogfile_print("[PLATFORM][shell][WbxApplication][pingWindow] instance %d does not answer: killed\n", ping.pid);
  if (kill(ping.pid, SIGKILL) != 0) return false;
  // Wait (briefly) until the name is free again.
  for (int i = 0; i < 100 && instance::processExists(ping.pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

int claimInstance(const char *fsRoot) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Ping ping = pingInstance(fsRoot, 'A', kPingTimeoutMs);
    if (ping.state == PingState::Alive) return 0;
    if (ping.state == PingState::Hung) killHung(ping, 0);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t length = 0;
    const sockaddr_un address = instance::address(fsRoot, &length);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && listen(fd, 16) == 0) {
      g_listenFd = fd;
      return 1;
    }
    close(fd);
    // Another start took the name between our ping and our bind: ask it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

int listenFd() { return g_listenFd; }

void releaseInstance() {
  if (g_listenFd >= 0) {
    shutdown(g_listenFd, SHUT_RDWR);
    close(g_listenFd);
    g_listenFd = -1;
  }
}

// ---- The watchdog copy ------------------------------------------------------------------------

pid_t spawnDetached(const char *file, char *const argv[], bool searchPath, char *const envp[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  char *const *env = envp ? envp : environ;
  const int rc = searchPath ? posix_spawnp(&pid, file, &actions, &attr, argv, env)
                            : posix_spawn(&pid, file, &actions, &attr, argv, env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    WbxLogfile_print("[PLATFORM][shell][WbxShell][spawn] cannot start %s: %s\n", file, std::strerror(rc));
    return -1;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

namespace {

constexpr char kPreload[] = "LD_PRELOAD=";

// "LD_PRELOAD=..." as the process was started, or empty when it had none.
std::string &startPreload() {
  static std::string entry;
  return entry;
}

}  // namespace

void rememberStartPreload() {
  const char *value = std::getenv("LD_PRELOAD");
  startPreload() = value ? std::string(kPreload) + value : std::string();
}

pid_t spawnWatchdog() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  const char *slash = std::strrchr(exe, '/');
  std::string name = slash ? slash + 1 : exe;
  char arg[128];
  std::snprintf(arg, sizeof arg, "parentpid=%d,wndclass=%s,end", static_cast<int>(getpid()), WBX_SHELL_CLASS);
  char *argv[] = {name.data(), arg, nullptr};
  // The box's environment with the library preloads it was started with: the engine's speech
  // voice, which the box adds for the engine's processes, would map the voice and the libraries
  // it needs into the watchdog, which never speaks.
  std::vector<char *> env;
  for (char **entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, kPreload, sizeof kPreload - 1) != 0) env.push_back(*entry);
  std::string preload = startPreload();
  if (!preload.empty()) env.push_back(preload.data());
  env.push_back(nullptr);

  const pid_t pid = spawnDetached(exe, argv, false, env.data());
  if (pid < 0) return -1;
  WbxLogfile_print("[PLATFORM][shell][WbxShell][spawnWatchdog] watchdog %d: %s %s\n", static_cast<int>(pid), name.c_str(), arg);
  return pid;
}

}  // namespace shell

extern "C" int WbxShell_pingInstance(const char *fsRoot, char request, int timeoutMs, int *peerPid) {
  const shell::Ping ping = shell::pingInstance(fsRoot, request, timeoutMs);
  if (peerPid) *peerPid = ping.pid;
  return ping.state == shell::PingState::Alive ? 1 : ping.state == shell::PingState::Hung ? -1 : 0;
}

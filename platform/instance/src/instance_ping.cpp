// The ping of the live instance and the watchdog's loop over it. The live instance owns an
// abstract Unix socket named after its file-system root; a start or the watchdog connects,
// sends one request byte and waits for the UI thread's answer. A peer that does not answer in
// time is known by the pid the kernel reports for that connection (never a pid from a file or
// a name), and is killed only when it runs as our own user.
#include "wbx_instance.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace instance {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// FNV-1a of the root's path.
sockaddr_un address(const char *fsRoot, socklen_t *length) {
  uint64_t hash = 1469598103934665603ull;
  for (const char *p = fsRoot ? fsRoot : ""; *p; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 1099511628211ull;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  char name[64];
  const int n = std::snprintf(name, sizeof name, "tavrix-shell-%016llx", static_cast<unsigned long long>(hash));
  address.sun_path[0] = '\0';
  std::memcpy(address.sun_path + 1, name, static_cast<size_t>(n));
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

bool processExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

Ping ping(const char *fsRoot, char request, int timeoutMs) {
  Ping result;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  socklen_t length = 0;
  const sockaddr_un peer = address(fsRoot, &length);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&peer), length) != 0) {
    close(fd);  // refused or no such name: no instance
    return result;
  }
  ucred cred{};
  socklen_t credLength = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0) {
    result.pid = cred.pid;
    result.uid = cred.uid;
  }
  const int64_t deadline = nowMs() + timeoutMs;
  if (send(fd, &request, 1, MSG_NOSIGNAL) != 1) {
    close(fd);
    return result;  // the peer has gone while we connected
  }
  for (;;) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) {
      result.state = PingState::Hung;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      result.state = PingState::Hung;
      break;
    }
    char answer = 0;
    const ssize_t n = recv(fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // An answer means alive; a closed connection means the instance is going away.
    result.state = n == 1 ? PingState::Alive : PingState::Gone;
    break;
  }
  close(fd);
  return result;
}

int watch(pid_t parentPid) {
  const char *root = WbxInstance_fsRoot();
  for (;;) {
    const Ping answer = ping(root, 'P', kPingTimeoutMs);
    if (answer.state == PingState::Gone) break;
    // An instance other than the one we watch owns the name: ours has gone.
    if (answer.pid != parentPid || !processExists(parentPid)) break;
    if (answer.state == PingState::Hung) {
      if (answer.uid == geteuid() && answer.pid > 1 && answer.pid != getpid()) {
        std::fprintf(stderr, "[PLATFORM][shell][watchdog] instance %d does not answer: killed\n", answer.pid);
        kill(answer.pid, SIGKILL);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPeriodMs));
  }
  return 0;
}

}  // namespace instance

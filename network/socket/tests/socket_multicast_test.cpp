// A multicast listener: a datagram socket opened without a peer, bound and joined to a
// group, inside a private network namespace whose only interface is lo (nothing leaves
// the machine, whatever the group).
#include "socket_test_env.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace sockettest;

namespace {

// Kept in host byte order: the sockaddr below converts it with htonl, while the membership passed
// to the manager takes it as it is.
constexpr uint32_t kGroup = 0xEFFF2A2B;  // 239.255.42.43

// Runs a program without a shell: true when it exits with 0.
bool runProgram(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // execvp needs a null pointer after the last argument. The strings in args own the text, so
    // they must outlive the call.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if the program couldn't be started. _exit skips the exit handlers and buffered
    // output copied from the parent, and 127 makes the result false.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(SocketManagerTest, MulticastListenerReadsTheGroupFromTheJoinOn) {
  // The test runs twice: the outer process starts itself again in a namespace, and the variable
  // tells the inner run to do the real work and not to recurse.
  if (!std::getenv("SOCKET_TEST_NETNS")) {
    if (!runProgram({"unshare", "-rn", "true"}) || !runProgram({"sh", "-c", "command -v ip"}))
      GTEST_SKIP() << "no network namespaces here";
    char self[4096] = {};
    // readlink adds no terminator, so one byte of the zeroed buffer is held back for it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The path passed after the script becomes $0. The last exec replaces the shell, so the exit
    // status that comes back is that of the inner test run.
    const std::string script =
        "ip link set lo up && ip link set lo multicast on && "
        "ip route add 224.0.0.0/4 dev lo && exec env SOCKET_TEST_NETNS=1 \"$0\" "
        "--gtest_filter=SocketManagerTest.MulticastListenerReadsTheGroupFromTheJoinOn";
    EXPECT_TRUE(runProgram({"unshare", "-rn", "sh", "-c", script, self}));
    return;
  }
  SockParam p = rec_.param(SOCK_PARAM_NO_CONNECT);
  const int h = SysSocketManager_open(nullptr, 0, SOCKET_TYPE_DATAGRAM, &p);
  ASSERT_EQ(h, 1);
  // The probe only finds a free port number; it is closed before the manager binds that port.
  const int probe = keep(boundSocket(SOCK_DGRAM));
  const int port = localPort(probe);
  close(probe);
  fds_.pop_back();
  SdkSocketAddress any;
  SdkSocketAddress_setIPv4(&any, 0);
  ASSERT_EQ(SysSocketManager_bind(h, &any, port), 0);

  const int sender = keep(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_addr.s_addr = htonl(kGroup);
  group.sin_port = htons(static_cast<uint16_t>(port));
  const char early[] = "before the join";
  // Must stay ahead of the join, since the final comparison relies on this text not being
  // delivered.
  sendto(sender, early, sizeof early, 0, reinterpret_cast<sockaddr *>(&group), sizeof group);

  // The group comes first, then 0. The join has to precede the three sends, because multicast
  // isn't stored for later members.
  const uint32_t membership[2] = {kGroup, 0};
  ASSERT_EQ(SysSocketManager_ioctl(h, 0, 12, membership, sizeof membership), 0);
  std::string got;
  const std::string want = "one|two|three|";
  // The bars mark the ends of the datagrams, as the ring may return several in one read. The
  // lengths leave out the terminators: 4 + 4 + 6 = 14 bytes.
  for (const char *text : {"one|", "two|", "three|"})
    sendto(sender, text, std::strlen(text), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_READ));
  char buffer[256];
  ASSERT_TRUE(waitUntil([&] {
    const int n = SysSocketManager_recv(h, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    return got.size() >= want.size();
  }));
  EXPECT_EQ(got, want) << "only datagrams from the join on";
  SocketItem item{};
  ASSERT_EQ(SysSocketManager_testItem(h, &item), 0);
  EXPECT_EQ(item.peerPort, 0) << "a socket without a peer keeps none";
}

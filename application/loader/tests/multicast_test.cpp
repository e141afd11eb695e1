// The multicast announcement listener through the real "loader" table and socket manager,
// inside a private network namespace whose loopback carries 224.0.0.0/4 (nothing leaves the
// machine); a python3 sender written here sends the datagrams to 224.1.1.1:9998.
#include "loader_module.h"
#include "loader_parts_internal.h"
#include "loader_test_env.h"
#include "sys_socket_manager.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

using namespace loadertest;

// Sends each file named on the command line as one datagram to the group.
constexpr char kSender[] = R"PY(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
for name in sys.argv[1:]:
    with open(name, 'rb') as f:
        s.sendto(f.read(), ('224.1.1.1', 9998))
)PY";

// The process's open sockets, from /proc/self/fd.
int openSockets() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(d)) {
      char target[256] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) ++n;
    }
    closedir(d);
  }
  return n;
}

class Multicast : public RunningLoaderEnv {
 protected:
  void SetUp() override {
    RunningLoaderEnv::SetUp();
    ASSERT_EQ(SysSocketManager_init(), 0);
    api_ = static_cast<const LoaderApi *>(sdk_getModuleOps("loader"));
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    Multicast_IPLoaderDelete(0);  // "failed return" when the test left none
    SysSocketManager_exit();
    RunningLoaderEnv::TearDown();
  }
  bool inNamespace() { return inMulticastNamespace(skip_); }
  // Sends the texts, one datagram each, and waits until the listener has checked them all.
  void announce(const std::vector<std::string> &texts) {
    const size_t before = checkedCount();
    std::vector<std::string> args = {LOADER_PYTHON, (dir_ / "sender.py").string()};
    writeFile(dir_ / "sender.py", kSender);
    for (size_t i = 0; i < texts.size(); ++i) {
      const fs::path file = dir_ / ("datagram" + std::to_string(i));
      writeFile(file, texts[i]);
      args.push_back(file.string());
    }
    Child sender;
    ASSERT_TRUE(sender.start(args));
    EXPECT_EQ(sender.wait(), 0);
    ASSERT_TRUE(waitUntil([&] { return checkedCount() >= before + texts.size(); }));
  }
  static size_t checkedCount() {
    size_t n = 0;
    for (const std::string &line : Capture::lines())
      if (line.find("[Multicast_IPLoadersockNotify]") != std::string::npos && line.find("checked:") != std::string::npos)
        ++n;
    return n;
  }
  static std::vector<uintptr_t> codes() {
    std::vector<uintptr_t> out;
    for (const Posted &p : takePosted()) out.push_back(p.p1);
    return out;
  }
  const LoaderApi *api_ = nullptr;
  std::string skip_;
};

// Runs the rest of the test inside the namespace only.
#define LOADER_IN_NAMESPACE()                 \
  if (!inNamespace()) {                       \
    if (!skip_.empty()) GTEST_SKIP() << skip_; \
    return;                                   \
  }

TEST_F(Multicast, AnnouncementsAreCheckedAsTheyArrive) {
  LOADER_IN_NAMESPACE();
  ASSERT_EQ(api_->Multicast_IPLoaderNew(), 0);
  std::string other = standard(31, 3, 2, "1.3");
  other.replace(other.find("0x00B5"), 6, "0x0777");
  announce({other});
  EXPECT_TRUE(logged("checked: -1")) << "another manufacturer";
  EXPECT_EQ(codes(), std::vector<uintptr_t>{});
  announce({standard(31, 3, 2, "1.3")});
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_FORCE}));
  EXPECT_EQ(decodeRecord().at("download_flag"), "1");
  // The next one sees the record the first left: an older offer is answered with the stored
  // flag (on a fresh record it gives no upgrade), and the record keeps the first's download.
  announce({standard(31, 3, 1, "1.1")});
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_MANUAL}));
  const auto r = decodeRecord();
  EXPECT_EQ(r.at("download_url"), "http://up.example/1.3");
  EXPECT_EQ(r.at("slot3"), "1.3");
}

TEST_F(Multicast, SecondCreateKeepsTheOneSocket) {
  LOADER_IN_NAMESPACE();
  ASSERT_EQ(api_->Multicast_IPLoaderNew(), 0);
  const int socket = Multicast_testSocket();
  const int sockets = openSockets();
  EXPECT_EQ(api_->Multicast_IPLoaderNew(), 0);
  EXPECT_EQ(openSockets(), sockets);
  EXPECT_EQ(Multicast_testSocket(), socket);
  announce({standard(31, 3, 1, "1.3")});
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_MANUAL}));
  api_->Multicast_IPLoaderDelete(7);
  EXPECT_EQ(Multicast_testSocket(), -1);
  ASSERT_TRUE(waitUntil([sockets] { return openSockets() < sockets; })) << "closed on the socket thread";
}

// Deletes while datagrams keep arriving (run under ThreadSanitizer too).
TEST_F(Multicast, DeleteWhileDatagramsKeepArriving) {
  LOADER_IN_NAMESPACE();
  std::atomic<bool> sending{true};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);  // counted among the sockets before the loop
  std::thread sender([&sending, fd] {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = htonl(0xE0010101);
    group.sin_port = htons(9998);
    const std::string text = standard(31, 3, 1, "1.3");
    while (sending.load()) {
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  const int sockets = openSockets();
  for (int i = 0; i < 50; ++i) {
    const int created = Multicast_IPLoaderNew();
    EXPECT_EQ(created, 0) << i;
    if (created != 0) break;
    if (i % 10 == 0) {
      // Now and then the listener lives until it has checked a datagram.
      const size_t checked = checkedCount();
      EXPECT_TRUE(waitUntil([checked] { return checkedCount() > checked; })) << i;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    }
    Multicast_IPLoaderDelete(0);
    // The socket manager has four records; the closed one is freed on its thread.
    EXPECT_TRUE(waitUntil([sockets] { return openSockets() <= sockets; })) << i;
  }
  sending = false;
  sender.join();
  close(fd);
  EXPECT_EQ(Multicast_testSocket(), -1);
}

// The receive step as the notification runs it, on datagrams the socket manager cannot carry.
TEST_F(Multicast, ReceiveStepReadsAtMostOneByteLessThanItsBuffer) {
  std::string datagram = standard(31, 3, 1, "1.3");
  datagram.resize(65536, ' ');
  std::vector<char> buffer(65536, 'z');
  int asked = 0;
  const int result = Multicast_receiveStep(buffer.data(), 65536, [&](char *into, int length) {
    asked = length;
    std::memcpy(into, datagram.data(), std::min<size_t>(static_cast<size_t>(length), datagram.size()));
    return length;
  });
  EXPECT_EQ(asked, 65535);
  EXPECT_EQ(buffer[65535], '\0');
  EXPECT_EQ(result, 1);
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_MANUAL}));

  struct Case {
    std::string bytes;
    int result;
  };
  const Case cases[] = {{"not xml at all", -1}, {"", -2}, {std::string(70000, '<'), -1}};
  for (const Case &c : cases) {
    EXPECT_EQ(Multicast_receiveStep(buffer.data(), 65536,
                                    [&](char *into, int length) {
                                      const int n = std::min(length, static_cast<int>(c.bytes.size()));
                                      std::memcpy(into, c.bytes.data(), static_cast<size_t>(n));
                                      return n;
                                    }),
              c.result);
  }
  EXPECT_TRUE(logged("[Multicast_IPLoadersockNotify] recvfrom data failed!\n"));
  EXPECT_EQ(codes(), std::vector<uintptr_t>{});
  // No listener: the notification refuses.
  EXPECT_EQ(Multicast_IPLoadersockNotify(nullptr, 4, SOCKET_EVENT_TYPE_READ, 1), -1);
  EXPECT_TRUE(logged(": failed return!\n"));
}

}  // namespace

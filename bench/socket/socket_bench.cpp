// Sustained datagram receive on loopback: 1,316-byte datagrams sent at 8 Mbit/s for ten
// seconds, received
//  - BM_ManagedSocket: through one managed socket (the socket thread fills its ring, the
//    owner reads at each READ notice);
//  - BM_PlainRecvfrom: by a thread in a blocking recvfrom loop on the same kind of stream.
// Counters: datagrams sent, delivered and lost, and the CPU seconds of the receiving threads
// ("SCKT", "socket-loop" and "socket-timer"; or the plain loop's thread).
#include "mc_event.h"
#include "sdk_module.h"
#include "socket_manager_internal.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDatagram = 1316;
constexpr double kBitsPerSecond = 8e6;
constexpr auto kDuration = std::chrono::seconds(10);

// CPU seconds of this process's threads whose names are listed.
double threadsCpuSeconds(const std::vector<std::string> &names) {
  double total = 0;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    bool wanted = false;
    for (const std::string &n : names) wanted = wanted || comm == n;
    if (!wanted) continue;
    std::ifstream stat(base + "/schedstat");
    double ns = 0;
    stat >> ns;
    total += ns / 1e9;
  }
  closedir(dir);
  return total;
}

int udpSocket(int port = 0) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  return fd;
}

int portOf(int fd) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size);
  return ntohs(sa.sin_port);
}

// Sends at 8 Mbit/s to the port for the benchmark's duration; the count sent.
long sendStream(int fd, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<uint8_t> datagram(kDatagram, 0x47);
  const auto interval = std::chrono::duration<double>(kDatagram * 8 / kBitsPerSecond);
  const auto start = std::chrono::steady_clock::now();
  long sent = 0;
  while (std::chrono::steady_clock::now() - start < kDuration) {
    std::memcpy(datagram.data(), &sent, sizeof sent);
    if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
      ++sent;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * sent));
  }
  return sent;
}

struct Owner {
  std::atomic<long> bytes{0};
  std::atomic<bool> connected{false};
  static int notice(void *user, int, int event, int handle) {
    auto *self = static_cast<Owner *>(user);
    if (event == SOCKET_EVENT_TYPE_CONNECT) self->connected = true;
    if (event != SOCKET_EVENT_TYPE_READ) return 0;
    static uint8_t buffer[SOCKET_RING_AREA];
    int n;
    while ((n = SysSocketManager_recv(handle, buffer, sizeof buffer)) > 0) self->bytes += n;
    return 0;
  }
};

void report(benchmark::State &state, long sent, long delivered, double cpu) {
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["lost"] = static_cast<double>(sent - delivered);
  state.counters["delivered_per_s"] = static_cast<double>(delivered) / 10.0;
  state.counters["cpu_s"] = cpu;
}

void BM_ManagedSocket(benchmark::State &state) {
  sdk_modBridge_initialize();
  event_manager_initialize(nullptr, nullptr, nullptr);
  SysSocketManager_init();
  for (auto _ : state) {
    const int sender = udpSocket();
    Owner owner;
    SockParam p{};
    p.user = &owner;
    p.callback = &Owner::notice;
    p.family = 2;
    SdkSocketAddress lo;
    SdkSocketAddress_setIPv4(&lo, 0x7F000001);
    const int h = SysSocketManager_open(&lo, portOf(sender), SOCKET_TYPE_DATAGRAM, &p);
    while (!owner.connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SysSocketManager_send(h, "go", 2);  // starts the reading
    SocketItem item{};
    // The managed socket's own port, from the SDK socket behind the handle.
    SysSocketManager_testItem(h, &item);
    McSocketAddress local{};
    local.version = MC_SOCKET_ADDRESS_IPV4;
    network_socket_get_local_address(item.sdkId, &local);
    const double cpu0 = threadsCpuSeconds({"SCKT", "socket-loop", "socket-timer"});
    const long sent = sendStream(sender, local.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what is in flight lands
    const double cpu = threadsCpuSeconds({"SCKT", "socket-loop", "socket-timer"}) - cpu0;
    report(state, sent, owner.bytes / kDatagram, cpu);
    SysSocketManager_close(h);
    close(sender);
  }
  SysSocketManager_exit();
  event_manager_finalize();
  sdk_modBridge_finalize();
}
BENCHMARK(BM_ManagedSocket)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlainRecvfrom(benchmark::State &state) {
  for (auto _ : state) {
    const int sender = udpSocket();
    const int receiver = udpSocket();
    timeval tv{0, 200000};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::thread reader([&] {
      pthread_setname_np(pthread_self(), "plain-recv");
      uint8_t buffer[65536];
      while (!stop) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        if (recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size) > 0)
          ++delivered;
      }
    });
    const double cpu0 = threadsCpuSeconds({"plain-recv"});
    const long sent = sendStream(sender, portOf(receiver));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu = threadsCpuSeconds({"plain-recv"}) - cpu0;
    stop = true;
    reader.join();
    report(state, sent, delivered, cpu);
    close(sender);
    close(receiver);
  }
}
BENCHMARK(BM_PlainRecvfrom)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

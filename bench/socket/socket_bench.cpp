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
#include "datagram_stream.h"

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

using namespace datagrambench;

constexpr double kBitsPerSecond = 8e6;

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
  state.counters["delivered_per_s"] = static_cast<double>(delivered) / std::chrono::duration<double>(datagrambench::kDuration).count();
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
    const long sent = sendStream(sender, local.port, kBitsPerSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(datagrambench::kInFlightMs));  // what is in flight lands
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
    const PlainResult r = plainRecvfrom(kBitsPerSecond);
    report(state, r.sent, r.delivered, r.cpu);
  }
}
BENCHMARK(BM_PlainRecvfrom)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Sustained transport-stream receive on loopback for 10 s (1 s in a smoke run), into a counting transport-stream
// player behind the protocol registry:
//  - BM_RtsockDatagrams/<Mbit/s>/<sleep>: 1,316-byte datagrams at 8 or 20 Mbit/s into a kind-2
//    UDP item, with "vod-recv-sleep-time" 0 (10 ms) or 2;
//  - BM_RtsockInterleaved/<Mbit/s>/<sleep>: the frames of a real RTSP server (rtsp_server.py)
//    serving a 10-s transport stream of that rate over RTP/AVP/TCP interleaved;
//  - BM_PlainRecvfrom/<Mbit/s>: a thread in a blocking recvfrom loop on the same datagrams.
// Counters: sent, delivered and lost (datagrams, or for the frames the stream's bytes in units of
// seven packets), and the CPU seconds of "RTPC" (or of the plain loop's thread).
#include "data_buffer.h"
#include "osi_ipc.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "../socket/datagram_stream.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using namespace datagrambench;

double threadCpuSeconds(const char *name) { return threadsCpuSeconds({name}); }

// The counting transport-stream player: blocks by channel byte for interleaved frames.
std::atomic<long> g_blocks{0}, g_streamBytes{0};
DataBuffer *g_pool = nullptr;
int g_player;
void *tsNew(void *) { return &g_player; }
int tsRecv(void *, uintptr_t data, int) {
  auto *block = reinterpret_cast<DataBlock *>(data);
  ++g_blocks;
  // The transport-stream bytes of a channel-0 frame: behind its 4-byte header and the RTP header.
  if (block->length > 16 && block->data[0] == '$' && block->data[1] == 0) g_streamBytes += block->length - 16;
  data_buffer_free(g_pool, block);
  return 0;
}
void tsDelete(void *) {}
// The signalling replies: the last one's text is kept for its session id.
std::mutex g_replyLock;
std::string g_reply;
int dropMessage(OsiMsg *msg) {
  auto *payload = reinterpret_cast<RtsockEventPayload *>(msg->payload);
  if (payload->data) {
    std::lock_guard<std::mutex> hold(g_replyLock);
    g_reply.assign(payload->data, static_cast<size_t>(payload->length));
  }
  if (payload->release) payload->release(payload);
  if (msg->release) msg->release(msg);
  return 0;
}

// The registry and the manager in a temporary working directory with the sleep setting.
struct Registry {
  fs::path dir;
  fs::path oldCwd;
  VodModuleHooks hooks{};
  explicit Registry(int sleep) {
    char pattern[] = "/tmp/rtsock-bench-XXXXXX";
    dir = mkdtemp(pattern);
    oldCwd = fs::current_path();
    fs::current_path(dir);
    std::ofstream(dir / "config.ini") << "vod-push-sleep-time = -1\nvod-recv-sleep-time = " << sleep << "\n";
    sdk_ini_exit();
    sdk_ini_initialize();
    sdk_modBridge_initialize();
    ProtocolEntries entries{};
    entries.ts_player_new = tsNew;
    entries.ts_player_recv = tsRecv;
    entries.ts_player_delete = tsDelete;
    protocol_mgr_set_entries(&entries);
    rtsock_install();
    ModuleProtocols_new(0, &hooks);
    g_pool = protocol_mgr_get_data_buffer(hooks.instance);
    Voip_OSI_Ipc_Register(RTSOCK_OWNER_RTSP_CLIENT, dropMessage);
    tick();
    g_blocks = 0;
    g_streamBytes = 0;
  }
  void tick() { hooks.procEvent(hooks.instance, 0, 0, 0); }
  ~Registry() {
    ModuleProtocols_delete(&hooks);
    protocol_mgr_set_entries(nullptr);
    sdk_modBridge_finalize();
    sdk_ini_exit();
    fs::current_path(oldCwd);
    fs::remove_all(dir);
  }
};

void report(benchmark::State &state, long sent, long delivered, double cpu) {
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["lost"] = static_cast<double>(sent - delivered);
  state.counters["cpu_s"] = cpu;
}

void BM_RtsockDatagrams(benchmark::State &state) {
  const double rate = static_cast<double>(state.range(0)) * 1e6;
  for (auto _ : state) {
    Registry registry(static_cast<int>(state.range(1)));
    const int id = rtsock_open(1, 4);
    rtsock_set_owner(id, RTSOCK_OWNER_TS_PLAYER, &g_player);
    rtsock_set_kind(id, RTSOCK_KIND_TS);
    rtsock_set_data_buffer(id, g_pool);
    SdkSocketAddress lo;
    SdkSocketAddress_setIPv4(&lo, 0x7F000001);
    rtsock_bind(id, &lo, 0);
    const int sender = udpSocket();
    const double cpu0 = threadCpuSeconds("RTPC");
    const long sent = sendStream(sender, rtsock_get_port(id), rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(datagrambench::kInFlightMs));
    report(state, sent, g_blocks, threadCpuSeconds("RTPC") - cpu0);
    rtsock_close(id);
    close(sender);
  }
}
BENCHMARK(BM_RtsockDatagrams)->ArgsProduct({{8, 20}, {0, 2}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlainRecvfrom(benchmark::State &state) {
  for (auto _ : state) {
    const PlainResult r = plainRecvfrom(static_cast<double>(state.range(0)) * 1e6);
    report(state, r.sent, r.delivered, r.cpu);
  }
}
BENCHMARK(BM_PlainRecvfrom)->Arg(8)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A 10-s transport stream of the rate, made once per rate.
std::string streamOf(int mbps) {
  const std::string path = "/tmp/rtsock-bench-" + std::to_string(mbps) + "M-" + std::to_string(getpid()) + ".ts";
  const double seconds = std::chrono::duration<double>(datagrambench::kDuration).count();
  if (!fs::exists(path)) {
    const std::string make = std::string(RTSOCK_BENCH_FFMPEG) +
                             " -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -t " + std::to_string(seconds) + " -c:v mpeg2video -b:v " +
                             std::to_string(mbps * 9 / 10) + "M -minrate " + std::to_string(mbps * 9 / 10) + "M -maxrate " +
                             std::to_string(mbps * 9 / 10) + "M -bufsize 2M -muxrate " + std::to_string(mbps) +
                             "M -f mpegts '" + path + "'";
    if (std::system(make.c_str()) != 0) return {};
  }
  return path;
}

void BM_RtsockInterleaved(benchmark::State &state) {
  const int mbps = static_cast<int>(state.range(0));
  const std::string ts = streamOf(mbps);
  if (ts.empty()) {
    state.SkipWithError("ffmpeg made no stream");
    return;
  }
  for (auto _ : state) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    const pid_t server = fork();
    if (server == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(RTSOCK_BENCH_PYTHON, RTSOCK_BENCH_PYTHON, RTSOCK_BENCH_SERVER, ts.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    int port = 0;
    FILE *f = fdopen(out[0], "r");
    if (!f || std::fscanf(f, "%d", &port) != 1) port = 0;
    if (f) fclose(f);
    {
      Registry registry(static_cast<int>(state.range(1)));
      const int id = rtsock_open(0, 4);
      rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, &g_player);
      rtsock_set_kind(id, RTSOCK_KIND_RTSP);
      rtsock_set_data_buffer(id, g_pool);
      SdkSocketAddress lo;
      SdkSocketAddress_setIPv4(&lo, 0x7F000001);
      rtsock_connect(id, &lo, port);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      registry.tick();
      const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/ts";
      const std::string setup = "SETUP " + url + "/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
      {
        std::lock_guard<std::mutex> hold(g_replyLock);
        g_reply.clear();
      }
      rtsock_send(id, setup.data(), static_cast<int>(setup.size()), 0);
      std::string session;
      for (int i = 0; i < 1000 && session.empty(); ++i) {
        registry.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> hold(g_replyLock);
        const auto at = g_reply.find("Session: ");
        if (at != std::string::npos) session = g_reply.substr(at + 9, g_reply.find_first_of(";\r", at) - at - 9);
      }
      rtsock_set_kind(id, RTSOCK_KIND_TS);
      const double cpu0 = threadCpuSeconds("RTPC");
      const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
      rtsock_send(id, play.data(), static_cast<int>(play.size()), 0);
      const auto start = std::chrono::steady_clock::now();
      long seen = -1;
      auto quiet = start;
      // The stream has ended after 2 s without a block (half a second in a smoke run).
      while (std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(benchSize(2000, 500)) &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        registry.tick();
        if (g_blocks != seen) {
          seen = g_blocks;
          quiet = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const long expected = static_cast<long>(fs::file_size(ts) / 1316);
      report(state, expected, g_streamBytes / 1316, threadCpuSeconds("RTPC") - cpu0);
      state.counters["blocks"] = static_cast<double>(g_blocks);
      rtsock_close(id);
    }
    close(in[1]);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
}
BENCHMARK(BM_RtsockInterleaved)->ArgsProduct({{8, 20}, {0, 2}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int mbps : {8, 20}) fs::remove("/tmp/rtsock-bench-" + std::to_string(mbps) + "M-" + std::to_string(getpid()) + ".ts");
  return 0;
}

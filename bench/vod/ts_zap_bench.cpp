// The multicast "zap" of the transport-stream player, for run_ts_zap_bench.sh (which runs it in
// a private network namespace with ffmpeg sending the groups): the protocol registry with the
// real socket manager and the player, the real AV manager on the window system's stage over the
// X display of $DISPLAY, the A/V player library and SDL's disk sound driver, as the box has them.
//
//   ts_zap_bench zap N GROUP:PORT:RRGGBB GROUP:PORT:RRGGBB
//     N opens, alternately of the two groups, each from the open request to the first picture of
//     the group's colour at the TV window's centre (read back every 2 ms), with its split: the
//     join (message 12), the PSI found and the decoders opened (message 28), the first picture.
//   ts_zap_bench load SECONDS GROUP:PORT
//     one open kept SECONDS: the CPU time of "RTPC" and "RTTD", the packet queue's high-water
//     mark, blocks dropped at a full queue and pictures the library dropped.
#include "avmgr.h"
#include "avplayer_api.h"
#include "bench_smoke.h"
#include "mc_transport.h"
#include "netdev_settings.h"
#include "osi_ipc.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "sdk_module.h"
#include "ts_player.h"
#include "ts_player_capture.h"
#include "vod_porting.h"
#include "wbx_av_porting.h"
#include "wbx_avplayer.h"
#include "wbx_graphics.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"
#include "window_demo/window_stage.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

struct Group {
  uint32_t address = 0;
  int port = 0;
  uint32_t colour = 0;
};

Group parseGroup(const char *text) {
  Group g;
  char address[64] = {};
  unsigned colour = 0;
  if (std::sscanf(text, "%63[^:]:%d:%x", address, &g.port, &colour) < 2) return {};
  in_addr a{};
  if (inet_pton(AF_INET, address, &a) == 1) g.address = ntohl(a.s_addr);
  g.colour = colour;
  return g;
}

bool colourNear(uint32_t got, uint32_t want, int margin = 48) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > margin)
      return false;
  return true;
}

// When each message type last reached the owner.
std::mutex g_lock;
std::vector<std::pair<int, Steady::time_point>> g_messages;
int recordMessage(OsiMsg *msg) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_messages.emplace_back(msg->msgtype, Steady::now());
  }
  if (msg->release) msg->release(msg);
  return 0;
}
double messageMs(int type, Steady::time_point since) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto &[t, at] : g_messages)
    if (t == type && at >= since) return std::chrono::duration<double, std::milli>(at - since).count();
  return -1;
}

// The box's address for the join: lo.
int netdevInfo(int op, void *out) {
  if (op != 4 || !out) return -1;
  static_cast<NetIfconfig *>(out)->address = 0x7F000001;
  return 0;
}

// Datagrams the kernel dropped for a full socket receive buffer, over the network namespace
// (the "RcvbufErrors" column of the Udp rows of /proc/net/snmp); -1 when unreadable.
long long udpReceiveBufferDrops() {
  std::ifstream in("/proc/net/snmp");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("Udp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "RcvbufErrors") return std::atoll(value.c_str());
  }
  return -1;
}

// CPU seconds (user and system) of this process's threads named `name`.
double threadCpu(const char *name) {
  double total = 0;
  const long tick = sysconf(_SC_CLK_TCK);
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
      const size_t end = text.find(' ', at);
      fields.push_back(text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (fields.size() > 12) total += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
  }
  return total;
}

void open(const Group &g) {
  TsPlayerOpenParam r{};
  r.app_handle = 0x5151;
  r.connect_mode = TS_CONNECT_MULTICAST;
  r.owner_module = TS_OWNER_MODULE_IGMP;
  r.group.family = 4;
  r.group.address.v4 = g.address;
  r.local_port = g.port;
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_OPEN, reinterpret_cast<uintptr_t>(&r), 0);
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_SPEED, 1, 0);
}

TsPlayerStatus status() {
  TsPlayerStatus s{};
  ts_player_get_status(static_cast<TsPlayer *>(tsplayertest::g_player), &s);
  return s;
}

int fail(const char *what) {
  std::fprintf(stderr, "ts_zap_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *display = std::getenv("DISPLAY");
  if (argc < 4 || !display) return fail("usage: zap N GROUP:PORT:RRGGBB GROUP:PORT:RRGGBB | load SECONDS GROUP:PORT");
  const std::string mode = argv[1];
  const int count = std::atoi(argv[2]);
  std::vector<Group> groups;
  for (int i = 3; i < argc; ++i) groups.push_back(parseGroup(argv[i]));
  if ((mode == "zap" && groups.size() != 2) || groups.empty() || groups[0].address == 0) return fail("bad groups");

  char tmpl[] = "/tmp/tszap-XXXXXX";
  if (!mkdtemp(tmpl)) return fail("no temporary folder");
  const std::filesystem::path root = tmpl;
  int result = 0;
  {
    WindowStage stage;
    if (!stage.start(display, root / "root", "debug-libvod-level = 0\nvod-push-sleep-time = 5\n"))
      return fail("no window system");
    stage.tv().setName("tszap");
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (root / "sound.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    WbxAvPorting_install();
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    std::filesystem::create_directories(root / "streams");
    std::ofstream(root / "windevice.ini") << "avplayer.library = " << AVPLAYER_LIBRARY << "\n"
                                          << "transport.interface = 1\n"
                                          << "transport.interface[0].device = FILELIST\n"
                                          << "transport.interface[0].type = cable\n"
                                          << "transport.interface[0].path = " << (root / "streams").string() << "\n";
    WbxInifile_load(nullptr, (root / "windevice.ini").c_str());
    if (McTransport_initialize() != 0 || McTransport_start(nullptr) != 0) return fail("transport service");
    AVManager_initialize();
    AVManager_start();
    std::array<void *, 8> netdev{};
    netdev[0] = reinterpret_cast<void *>(&netdevInfo);
    SdkModule netdevRecord{};
    netdevRecord.table = netdev.data();
    sdk_registerModule("netdev", &netdevRecord);

    tsplayertest::installCapturedPlayer();
    VodModuleHooks hooks{};
    if (ModuleProtocols_new(0, &hooks) != 0) return fail("no registry");
    Voip_OSI_Ipc_Register(TS_OWNER_MODULE_IGMP, recordMessage);
    std::atomic<bool> looping{true};
    std::thread loop([&] {
      while (looping) {
        hooks.procEvent(hooks.instance, 0, 0, 0);
        std::this_thread::sleep_for(5ms);
      }
    });

    if (mode == "zap") {
      std::vector<double> total;
      for (int i = 0; i < count; ++i) {
        const Group &g = groups[static_cast<size_t>(i) % 2];
        const auto start = Steady::now();
        open(g);
        double picture = -1;
        while (msSince(start) < 10000) {
          if (colourNear(stage.tv().pixel(640, 360), g.colour)) {
            picture = msSince(start);
            break;
          }
          std::this_thread::sleep_for(2ms);
        }
        std::printf("zap %d: open -> first picture %.0f ms (join %.0f, PSI found and decoders open %.0f)\n", i + 1,
                    picture, messageMs(TS_MSG_OPEN_OK, start), messageMs(TS_MSG_PIDS, start));
        std::fflush(stdout);
        if (picture >= 0) total.push_back(picture);
        std::this_thread::sleep_for(benchSmoke() ? 500ms : 1500ms);  // a smoke run's picture need not settle
      }
      std::sort(total.begin(), total.end());
      if (total.empty()) {
        result = fail("no picture came");
      } else {
        std::printf("zap: median %.0f ms, worst %.0f ms, best %.0f ms (%zu of %d zaps)\n", total[total.size() / 2],
                    total.back(), total.front(), total.size(), count);
      }
    } else {
      const double rtpc0 = threadCpu("RTPC"), rttd0 = threadCpu("RTTD");
      const long long kernelDrops0 = udpReceiveBufferDrops();
      RtsockStats sockets0{};
      rtsock_get_stats(&sockets0);
      AvStats before{};
      before.size = sizeof before;
      WbxAvPlayer_getStats(&before);
      open(groups[0]);
      uint32_t high = 0;
      const auto start = Steady::now();
      while (msSince(start) < count * 1000.0) {
        high = std::max(high, status().queued);
        std::this_thread::sleep_for(10ms);
      }
      AvStats after{};
      after.size = sizeof after;
      WbxAvPlayer_getStats(&after);
      const TsPlayerStatus s = status();
      RtsockStats sockets{};
      rtsock_get_stats(&sockets);
      std::printf("load %d s: RTPC %.2f s CPU, RTTD %.2f s CPU, queue high-water %u blocks, dropped at a full queue %u, "
                  "received %u blocks, pushed %.1f MB, pictures shown %llu, dropped by the library %llu, "
                  "datagrams the kernel dropped at a full receive buffer %lld\n",
                  count, threadCpu("RTPC") - rtpc0, threadCpu("RTTD") - rttd0, high, s.droppedFull,
                  sockets.blocksDelivered - sockets0.blocksDelivered, static_cast<double>(s.pushedBytes) / 1e6,
                  static_cast<unsigned long long>(after.shown - before.shown),
                  static_cast<unsigned long long>(after.dropped - before.dropped),
                  udpReceiveBufferDrops() - kernelDrops0);
    }
    PTL_Event(TS_PLAYER_MODULE, TS_PRIM_CLOSE, 0, 0);
    std::this_thread::sleep_for(300ms);
    looping = false;
    loop.join();
    ModuleProtocols_delete(&hooks);
    protocol_mgr_set_entries(nullptr);
    vod_porting_release();
    AVManager_finalize();
    McTransport_finalize();
    tavrix_porting_vdec_exit();
    tavrix_porting_adec_exit();
    WbxInifile_finalizeDevice();
    stage.stop();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}

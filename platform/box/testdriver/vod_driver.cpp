// A library the box tests preload into the box: a small player front end in the seam the VOD
// module fills, standing in for the VOD module the box does not have yet. It really reads the
// media it is given: a local file (a path, "file://" or "PVR://file://") or an http:// URL on
// loopback, which it fetches; it finds the transport stream's presentation times, and from its
// own thread tells the opener "prepared" (5202) and then "playing" (5205) with the duration
// known, or "play failed" (5206) when the source cannot be read as a transport stream.
//
// The box's own functions are looked up at run time, so processes the box starts (which do not
// have them) load this library and do nothing; it also takes itself out of the environment so
// they do not inherit it.
#include "vod_frontend.h"
#include "loop_trigger.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct MPlayerInstance {
  std::string url;
  int playType = 0;
  MPlayerNotify notify = nullptr;
  void *user = nullptr;
  std::thread loader;
  std::atomic<bool> closing{false};
  std::mutex lock;
  int duration = 0;
  int speed = 1;
  std::string status = "stop";
};

namespace {

// The body of an http:// URL on loopback (HTTP/1.0, no redirects); empty on any failure.
std::string fetch(const std::string &url) {
  const std::string rest = url.substr(7);
  const size_t slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = hostPort.find(':');
  const std::string host = hostPort.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return {};
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + hostPort + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos || reply.compare(0, 12, "HTTP/1.0 200") != 0) return {};
  return reply.substr(end + 4);
}

std::string load(const std::string &url) {
  if (url.compare(0, 7, "http://") == 0) return fetch(url);
  std::string path = url;
  for (const char *prefix : {"PVR://", "file://"})
    if (path.compare(0, std::strlen(prefix), prefix) == 0) path = path.substr(std::strlen(prefix));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole seconds between the first and the last presentation time of the first elementary
// stream; -1 when the data is not a transport stream with timed PES packets.
int durationOf(const std::string &ts) {
  if (ts.size() < 188 || ts[0] != 0x47) return -1;
  int pid = -1;
  int64_t first = -1, last = -1;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const auto *p = reinterpret_cast<const uint8_t *>(ts.data() + at);
    if (p[0] != 0x47) return -1;
    if (!(p[1] & 0x40)) continue;  // no PES start here
    const int packetPid = ((p[1] & 0x1f) << 8) | p[2];
    size_t payload = 4;
    if (p[3] & 0x20) payload += 1 + p[4];
    if (!(p[3] & 0x10) || payload + 14 > 188) continue;
    const uint8_t *pes = p + payload;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] < 0xC0 || pes[3] > 0xEF || !(pes[7] & 0x80)) continue;
    if (pid == -1) pid = packetPid;
    if (packetPid != pid) continue;
    const int64_t pts = (static_cast<int64_t>(pes[9] & 0x0e) << 29) | (pes[10] << 22) | ((pes[11] & 0xfe) << 14) |
                        (pes[12] << 7) | (pes[13] >> 1);
    if (first < 0) first = pts;
    if (pts > last) last = pts;
  }
  if (first < 0) return -1;
  return static_cast<int>((last - first + 45000) / 90000);
}

void runLoader(MPlayerInstance *instance) {
  if (instance->notify) instance->notify(instance->user, 0, UVO_VOD_PREPAREPLAY_SUCCESS, 0);
  const int duration = durationOf(load(instance->url));
  if (instance->closing.load()) return;
  {
    std::lock_guard<std::mutex> hold(instance->lock);
    instance->duration = duration < 0 ? 0 : duration;
    instance->status = duration < 0 ? "stop" : "play";
  }
  if (instance->notify)
    instance->notify(instance->user, 0, duration < 0 ? UVO_VOD_PLAY_FAILED : UVO_VOD_PLAY_SUCCESS, duration < 0 ? 0 : duration);
}

MPlayerInstance *open(const char *url, int, int type, MPlayerNotify notify, void *user) {
  auto *instance = new MPlayerInstance;
  instance->url = url ? url : "";
  instance->playType = type;
  instance->notify = notify;
  instance->user = user;
  instance->loader = std::thread(runLoader, instance);
  return instance;
}

int closeInstance(MPlayerInstance *instance) {
  if (!instance) return -1;
  instance->closing = true;
  instance->loader.join();
  delete instance;
  return 0;
}

int setStatus(MPlayerInstance *instance, const char *status, int speed) {
  if (!instance) return -1;
  std::lock_guard<std::mutex> hold(instance->lock);
  instance->status = status;
  instance->speed = speed;
  return 0;
}

int play(MPlayerInstance *instance, int speed) {
  return setStatus(instance, speed == 1 ? "play" : speed > 1 ? "forward" : "backward", speed);
}
int playVod(MPlayerInstance *instance, const char *) { return play(instance, 1); }
int pause(MPlayerInstance *instance) { return setStatus(instance, "pause", 0); }
int stop(MPlayerInstance *instance, int) { return setStatus(instance, "stop", 0); }
int (*g_wind)(int, int) = nullptr;  // the box's vodfe_wind_speed
int forward(MPlayerInstance *instance) {
  return instance ? setStatus(instance, "forward", g_wind(instance->speed, 1)) : -1;
}
int backward(MPlayerInstance *instance) {
  return instance ? setStatus(instance, "backward", g_wind(instance->speed, 0)) : -1;
}
int seek(MPlayerInstance *instance, const char *, int) { return instance ? 0 : -1; }
int changeVod(const char *, void *) { return 0; }
int mark(MPlayerInstance *instance) { return instance ? 0 : -1; }

int getProperty(MPlayerInstance *instance, int property, void *out) {
  if (!instance || !out) return -1;
  std::lock_guard<std::mutex> hold(instance->lock);
  switch (property) {
    case M_PLAYER_PROP_DURATION: *static_cast<int32_t *>(out) = instance->duration; return 0;
    case M_PLAYER_PROP_CURRENT_SPEED: *static_cast<int32_t *>(out) = instance->speed; return 0;
    case M_PLAYER_PROP_TYPE: *static_cast<int32_t *>(out) = 8; return 0;
    case M_PLAYER_PROP_STATUS: *static_cast<const char **>(out) = instance->status.c_str(); return 0;
    case M_PLAYER_PROP_URL: *static_cast<const char **>(out) = instance->url.c_str(); return 0;
    default: return 0;
  }
}
int (*g_print)(const char *format, ...) = nullptr;  // the box's sdk_printf
int setProperty(MPlayerInstance *instance, int property, uintptr_t value) {
  if (!instance) return -1;
  // The video window a media element gives its player, for the tests to read in the log.
  if (property == 26 && value && g_print) {
    const auto *r = reinterpret_cast<const int32_t *>(value);
    g_print("[VODDRIVER] window %d %d %d %d\n", r[0], r[1], r[2], r[3]);
  }
  return 0;
}
VodObject *vodObject(int) { return nullptr; }

const VodFrontEnd kTable = {open,    closeInstance, play, playVod,     pause,       stop, forward,
                            backward, seek,         changeVod, getProperty, setProperty, mark, vodObject, nullptr};

// The "vod" table of the VOD module as the media elements reach the front end: its player slots.
void *g_vodSlots[40];
struct ModuleRecord {
  void *instance, *getProperty, *setProperty, *callback, *table;
};

bool g_vodTable = false;

void install() {
  const bool vodTable = g_vodTable;
  auto set = reinterpret_cast<void (*)(const VodFrontEnd *)>(dlsym(RTLD_DEFAULT, "VodFrontEnd_set"));
  g_wind = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_DEFAULT, "vodfe_wind_speed"));
  g_print = reinterpret_cast<int (*)(const char *, ...)>(dlsym(RTLD_DEFAULT, "sdk_printf"));
  if (!set || !g_wind) return;
  set(&kTable);
  // With BOX_VOD_TABLE the table is registered as soon as the middleware has made its module
  // registry, before the browser makes its views, which then find it.
  auto registerModule = reinterpret_cast<int (*)(const char *, const ModuleRecord *)>(
      dlsym(RTLD_DEFAULT, "sdk_registerModule"));
  if (!vodTable || !registerModule) return;
  g_vodSlots[23] = reinterpret_cast<void *>(open);
  g_vodSlots[24] = reinterpret_cast<void *>(setProperty);
  g_vodSlots[25] = reinterpret_cast<void *>(getProperty);
  g_vodSlots[26] = reinterpret_cast<void *>(play);
  g_vodSlots[27] = reinterpret_cast<void *>(pause);
  g_vodSlots[28] = reinterpret_cast<void *>(seek);
  g_vodSlots[29] = reinterpret_cast<void *>(closeInstance);
  g_vodSlots[32] = reinterpret_cast<void *>(stop);
  std::thread([registerModule] {
    const ModuleRecord record{nullptr, nullptr, nullptr, nullptr, g_vodSlots};
    for (int tries = 0; tries < 120000 && !registerModule("vod", &record); ++tries) usleep(500);
  }).detach();
}

__attribute__((constructor)) void start() {
  g_vodTable = getenv("BOX_VOD_TABLE") != nullptr;
  unsetenv("LD_PRELOAD");
  unsetenv("BOX_VOD_TABLE");
  boxdriver::whenBoxLoaded("VodFrontEnd_set", install);
}

}  // namespace

// A library the box tests preload into the box: it carries out the command files that appear
// in the folder named by BOX_VODBRIDGE_COMMANDS, one at a time, and removes each when done.
// "check" logs which slots of the registered "vod" table are set (12, 13 and 23), the box's
// address as the VOD stack reads it from the network module, and posts the network-ready
// event 5502 through control's post operation; "restart" restarts the middleware in this
// process. Everything is found by name in the running box; nothing of the box is linked in.
#include "loop_trigger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using boxdriver::entry;

using Query = int (*)(const char *name, void **table);
using NetdevInfo = int (*)(int op, void *out);
using ControlOps = void *(*)();
using Post = int (*)(int code, uintptr_t p1, uintptr_t p2);
using Restart = void (*)(int delayMs);
using IsRunning = int (*)();

using LogPrint = void (*)(const char *format, ...);

constexpr int kPageSystemEvent = 0x8006;

// Lines go to the simulator's log file, which stays open while the middleware restarts.
LogPrint g_print = nullptr;
#define say(...)                       \
  do {                                 \
    if (g_print) g_print(__VA_ARGS__); \
  } while (0)

void check() {
  auto query = entry<Query>("sdk_queryModule");
  auto netdev = entry<NetdevInfo>("vod_netdev_get_info");
  auto controlOps = entry<ControlOps>("sdk_getControlOps");
  if (!query || !netdev || !controlOps) {
    say("[VODBRIDGE] the box's functions are missing\n");
    return;
  }
  void *table = nullptr;
  if (query("vod", &table) && table) {
    auto *const *slots = static_cast<void *const *>(table);
    say("[VODBRIDGE] vod slots 12:%d 13:%d 23:%d\n", slots[12] != nullptr, slots[13] != nullptr, slots[23] != nullptr);
  } else {
    say("[VODBRIDGE] no vod table\n");
  }
  uint32_t address = 0;
  const int rc = netdev(4, &address);
  say("[VODBRIDGE] netdev address %u.%u.%u.%u rc %d\n", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
      address & 0xFF, rc);
  auto *const *control = static_cast<void *const *>(controlOps());
  if (control && control[1]) {
    reinterpret_cast<Post>(control[1])(kPageSystemEvent, 5502, 0);
    say("[VODBRIDGE] posted 5502\n");
  }
}

void runCommands(std::string folder) {
  if (!boxdriver::awaitBox("WbxSystem_isRunning")) return;
  g_print = entry<LogPrint>("WbxLogfile_print");
  auto restart = entry<Restart>("WbxSystem_restart");
  auto running = entry<IsRunning>("WbxSystem_isRunning");
  if (!restart || !running) return;
  for (;; usleep(50000)) {
    // Only the process that runs the middleware takes commands (not a watchdog copy of the box).
    if (!running()) continue;
    for (const char *command : {"check", "restart"}) {
      const std::string path = folder + "/" + command;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;
      if (std::string(command) == "check")
        check();
      else
        restart(0);
      unlink(path.c_str());
      say("[VODBRIDGE] done %s\n", command);
    }
  }
}

__attribute__((constructor)) void start() {
  const char *folder = std::getenv("BOX_VODBRIDGE_COMMANDS");
  unsetenv("LD_PRELOAD");
  if (folder) std::thread(runCommands, std::string(folder)).detach();
}

}  // namespace

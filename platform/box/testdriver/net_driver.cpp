// A library the box tests preload into the box: once the file named by BOX_NET_TRIGGER appears,
// it calls the network page objects' functions on the middleware's loop 1, as the page glue
// does: reads ethernet.LANStatus, writes ethernet.DNSServers (one server) and network.host,
// then calls network.save. Everything is found by name in the running box; nothing of the box
// is linked in.
//
// With BOX_NET_COMMANDS naming a folder, it also carries out the command files that appear
// there, one at a time, and removes each when done: "cable-down" and "cable-up" pull and plug
// the simulated LAN cable, "restart" restarts the middleware in this process, and "lan-record"
// logs what the box last set on the simulated LAN.
#include "loop_trigger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using boxdriver::entry;

using GetProperty = int (*)(int op, void *out);
using PutProperty = int (*)(int op, void *value);
using PutText = int (*)(int op, const char *text);
using Invoke = int (*)(int op, void *first, void *second);
using ListCreate = void *(*)();
using ListAppend = void *(*)(void *list, void *data);
using ListFree = void (*)(void *list);
using Print = int (*)(const char *format, ...);
using LogPrint = void (*)(const char *format, ...);
using SetLink = void (*)(int state);
using Restart = void (*)(int delayMs);
using IsRunning = int (*)();
struct LanRecord {
  char dnsServers[256];
  int32_t nicMode;
  int32_t ipVersion;
};
using ReadLanRecord = void (*)(LanRecord *out);

constexpr int kRun = 1;

// Runs on loop 1.
int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRun) return 0;
  auto print = entry<Print>("sdk_printf");
  auto get = entry<GetProperty>("JSEthernetObject_fGetProperty");
  auto put = entry<PutProperty>("JSEthernetObject_fPutProperty");
  auto putNetwork = entry<PutText>("JSNetworkObject_fPutProperty");
  auto invoke = entry<Invoke>("JSNetworkObject_fInvokeMethod");
  auto create = entry<ListCreate>("native_list_create");
  auto append = entry<ListAppend>("native_list_append");
  auto release = entry<ListFree>("native_list_free");
  if (!print) return 0;
  if (!get || !put || !putNetwork || !invoke || !create || !append || !release) {
    print("[NETDRIVER] the network object functions are not in the box\n");
    return 0;
  }
  int32_t status = -9;
  get(2, &status);  // LANStatus
  print("[NETDRIVER] LANStatus = %d\n", status);
  static char server[] = "009.009.009.009";
  void *list = create();
  append(list, server);
  put(7, list);  // DNSServers
  release(list);
  putNetwork(2, "box-host");  // host
  invoke(30, nullptr, nullptr);  // save
  print("[NETDRIVER] saved\n");
  return 0;
}

// Runs on a thread of its own: the porting calls used here take their own locks.
void runCommands(std::string folder) {
  if (!boxdriver::awaitBox("WbxSystem_isRunning")) return;
  auto print = entry<LogPrint>("WbxLogfile_print");
  auto setLink = entry<SetLink>("WbxNetwork_setLanLink");
  auto restart = entry<Restart>("WbxSystem_restart");
  auto lanRecord = entry<ReadLanRecord>("WbxNetwork_lanRecord");
  auto running = entry<IsRunning>("WbxSystem_isRunning");
  if (!print || !setLink || !restart || !lanRecord || !running) return;
  for (;; usleep(50000)) {
    // Only the process that runs the middleware takes commands (not a watchdog copy of the box).
    if (!running()) continue;
    for (const char *command : {"cable-down", "cable-up", "restart", "lan-record"}) {
      const std::string path = folder + "/" + command;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;
      if (std::string(command) == "cable-down") {
        setLink(0);
      } else if (std::string(command) == "cable-up") {
        setLink(1);
      } else if (std::string(command) == "restart") {
        restart(0);
      } else {
        LanRecord record{};
        lanRecord(&record);
        print("[NETDRIVER] LAN DNS servers %s\n", record.dnsServers);
      }
      unlink(path.c_str());
      print("[NETDRIVER] done %s\n", command);
    }
  }
}

__attribute__((constructor)) void start() {
  if (const char *trigger = std::getenv("BOX_NET_TRIGGER")) boxdriver::onLoopOneWhen(trigger, onLoop, kRun);
  if (const char *folder = std::getenv("BOX_NET_COMMANDS")) std::thread(runCommands, std::string(folder)).detach();
}

}  // namespace

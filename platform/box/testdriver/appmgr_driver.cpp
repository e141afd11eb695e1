// A library the box tests preload into the box, standing for the page objects' application
// manager until those are built: it calls the DVB core's APPMGR functions on the middleware's
// loop 1, as the page objects do. Command files appear in the folder BOX_APPMGR_COMMANDS and
// are carried out one at a time, then removed:
//   "download" (its text a URL): APPMGR_download(null, URL, 0), logged with its answer;
//   "install" (its text a registry id): APPMGR_install(id, 0), logged with its answer;
//   "list": the applications APPMGR_getApps lists, as "id/product" pairs.
// Everything is found by name in the running box; nothing of the box is linked in.
#include "loop_trigger.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using boxdriver::entry;
using boxdriver::say;

// The DVB core's public application record.
struct AppRecord {
  uint16_t applicationId;
  uint8_t versionMajor, versionMinor;
  uint32_t productId;
  uint32_t size;
  uint32_t monitorType;
  int32_t endTime[6];
  char storage[8];
  uint32_t priority;
};

using Download = int (*)(const char *reference, const char *url, int quick);
using Install = int (*)(int id, int preload);
using GetApps = int (*)(AppRecord *records, int capacity);
using Engine = void *(*)();

constexpr int kRun = 1;
std::string g_command, g_text;  // written before a post, read on loop 1
std::atomic<bool> g_busy{false};

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRun) return 0;
  auto download = entry<Download>("APPMGR_download");
  auto install = entry<Install>("APPMGR_install");
  auto apps = entry<GetApps>("APPMGR_getApps");
  if (!download || !install || !apps) {
    say("[APPMGRDRIVER] the application manager functions are not in the box");
    g_busy = false;
    return 0;
  }
  if (g_command == "download") {
    say("[APPMGRDRIVER] download %s = %d", g_text.c_str(), download(nullptr, g_text.c_str(), 0));
  } else if (g_command == "install") {
    say("[APPMGRDRIVER] install %s = %d", g_text.c_str(), install(std::atoi(g_text.c_str()), 0));
  } else if (g_command == "list") {
    AppRecord records[32] = {};
    const int n = apps(records, 32);
    std::string text;
    for (int i = 0; i < n; ++i)
      text += " " + std::to_string(records[i].applicationId) + "/" + std::to_string(records[i].productId);
    say("[APPMGRDRIVER] apps %d:%s", n, text.c_str());
  }
  g_busy = false;
  return 0;
}

// Runs on a thread of its own: takes the command files in name order, one at a time, each
// carried out on loop 1 before the next is taken.
void runCommands(std::string folder) {
  using AddHandler = int (*)(const boxdriver::Handler *handler, int loopId, const char *file, int line);
  using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
  int handler = 0;
  for (;;) {
    usleep(100000);
    // The box's other processes (its watchdog copy, helpers) inherit the preload: only the
    // process whose DVB core runs the application manager takes the commands.
    if (g_busy) continue;
    auto engine = entry<Engine>("dvbcore_appMgrEngine");
    if (!engine || !engine()) continue;
    DIR *dir = opendir(folder.c_str());
    if (!dir) continue;
    std::string first;
    while (dirent *e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name[0] != '.' && (first.empty() || name < first)) first = name;
    }
    closedir(dir);
    if (first.empty()) continue;
    const std::string path = folder + "/" + first;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    // "<order>-<command>": the order keeps several commands in sequence.
    const size_t dash = first.find('-');
    g_text = text.str();
    while (!g_text.empty() && (g_text.back() == '\n' || g_text.back() == ' ')) g_text.pop_back();
    auto add = entry<AddHandler>("McEventLoop_addHandlerToLoop");
    auto post = entry<Post>("McEvent_post");
    if (!add || !post) continue;
    if (!handler) {
      static const boxdriver::Handler h{0, onLoop};
      handler = add(&h, 1, __FILE__, __LINE__);
    }
    g_command = dash == std::string::npos ? first : first.substr(dash + 1);
    g_busy = handler != 0;
    if (handler) post(1, handler, kRun, 0, 0);
  }
}

__attribute__((constructor)) void start() {
  if (const char *folder = std::getenv("BOX_APPMGR_COMMANDS")) std::thread(runCommands, std::string(folder)).detach();
}

}  // namespace

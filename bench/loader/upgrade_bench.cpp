// A version-2 upgrade image of four sub-files (boot, system, rootffs, appsoft), 63.75 MiB in
// all (a simulator block has at most 255 sections of 64 KiB, so each sub-file fills one; 4 MiB
// in a smoke run), from a python3 HTTP server on 127.0.0.1 into the simulator's NVRAM (its
// files under /dev/shm when there is one), through the application upgrade manager's real transport session, its streamed reader
// and the bank writer with the commit. Beside it, in the same run, the python3 reference
// downloads the same URL, computes every 2 MiB block's CRC-8 and writes the bytes to a file.
//
// Prints one line: the image size, both wall times and their ratio, and the peak growth of
// the heap in use during the upgrade (sampled every millisecond, the NVRAM's image allocated
// before) in MiB and in 2 MiB blocks. Exits 1 when the upgrade did not commit the image.
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.h"
#include "loader_module.h"
#include "sdk_ini.h"
#include "sdk_timer.h"
#include "tavrix_porting.h"
#include "transport.h"
#include "upg_bootsel.h"
#include "upg_flash.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 2u * 1024u * 1024u;

void writeFile(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A child without a shell; with `port`, its first output line read as a number.
pid_t spawn(std::vector<std::string> args, int *port) {
  int out[2] = {-1, -1};
  if (port && pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (port) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (port) {
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    *port = line.empty() ? 0 : std::atoi(line.c_str());
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr char kServer[] = R"PY(
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  constexpr int kTypes = 4;  // boot, system, rootffs, appsoft
  const int sectionsEach = benchSize(255, 16);
  const size_t each = static_cast<size_t>(sectionsEach) * 65536u;
  const size_t size = each * kTypes;
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "upgrade-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fs::current_path(dir);
  writeFile(dir / "config.ini", "debug-loader-level = 0\n");
  sdk_ini_initialize();
  std::string ini = "system.nvram.upgrade.sections = 2\n";
  for (const char *name : {"boot", "boot-1", "system", "system-1", "rootffs", "rootffs-app-1", "appsoft", "appsoft-1"})
    ini += std::string("system.nvram.") + name + ".sections = " + std::to_string(sectionsEach) + "\n";
  writeFile(dir / "windevice.ini", ini);
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, (dir / "windevice.ini").c_str());
  WbxNvram_instanceAt(dir.c_str());
  WbxNvram_install();

  // The image: a sub-file of random bytes for each type, made by the generator.
  std::vector<std::string> args = {BENCH_PYTHON, UPGRADE_IMAGE_TOOL, (dir / "www" / "up.bin").string()};
  std::mt19937_64 random(20270101);
  for (int type = 1; type <= kTypes; ++type) {
    std::string data(each, '\0');
    for (size_t i = 0; i + 8 <= each; i += 8) {
      const uint64_t v = random();
      std::memcpy(&data[i], &v, 8);
    }
    const fs::path part = dir / ("part" + std::to_string(type));
    writeFile(part, data);
    args.push_back(std::to_string(type) + ":" + part.string());
  }
  fs::create_directories(dir / "www");
  if (waitFor(spawn(args, nullptr)) != 0) return 1;
  for (int type = 1; type <= kTypes; ++type) fs::remove(dir / ("part" + std::to_string(type)));
  writeFile(dir / "server.py", kServer);
  int port = 0;
  const pid_t server = spawn({BENCH_PYTHON, (dir / "server.py").string(), (dir / "www").string()}, &port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/up.bin";

  IpLoaderInfo info{};
  IpLoaderInfo_setText(&info, IPL_DOWNLOAD_URL, url.c_str(), -1);
  IpLoaderInfo_setNumber(&info, IPL_DOWNLOAD_FLAG, 1);
  IpLoaderInfo_setText(&info, IPL_VERSION_SLOT3, "bench", -1);
  UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE);
  sdk_timer_init();
  transport_initialize();
  transport_start();
  AppUpgradeMgr_New();

  // The box: start, then the loader's tick until the status shows the commit.
  std::atomic<bool> sampling{true};
  const size_t heapBefore = mallinfo2().uordblks;
  std::atomic<size_t> heapPeak{heapBefore};
  std::thread sampler([&] {
    while (sampling) {
      const size_t now = mallinfo2().uordblks;
      if (now > heapPeak) heapPeak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto boxStart = std::chrono::steady_clock::now();
  AppUpgradeMgr_Start(0, 2);
  const std::string done = "{\"download\":100,\"CRCCheck\":100,\"writeFlash\":100}";
  while (done != AppUpgradeMgr_getStatusJson() && seconds(boxStart) < 600) {
    AppUpgradeMgr_poll(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double boxSeconds = seconds(boxStart);
  sampling = false;
  sampler.join();
  UpgBootSelection selection;
  UpgBoot_readSelection(&selection);
  bool committed = selection.slot >= 0;
  for (int t = 0; t < kTypes; ++t) committed = committed && selection.entry[t].length == each;

  // The reference over the same URL.
  const auto referenceStart = std::chrono::steady_clock::now();
  const int referenceResult = waitFor(spawn({BENCH_PYTHON, BENCH_REFERENCE, url, (dir / "reference.bin").string()}, nullptr));
  const double referenceSeconds = seconds(referenceStart);

  const double growth = static_cast<double>(heapPeak.load() - heapBefore);
  std::printf("upgrade_bench: image %.1f MiB, box %.2f s, reference %.2f s, ratio %.2f, peak heap growth %.2f MiB "
              "(%.2f blocks)%s\n",
              static_cast<double>(size) / (1024.0 * 1024.0), boxSeconds, referenceSeconds,
              referenceSeconds > 0 ? boxSeconds / referenceSeconds : 0.0, growth / (1024.0 * 1024.0),
              growth / static_cast<double>(kBlock), committed ? "" : " NOT COMMITTED");
  std::fflush(stdout);

  AppUpgradeMgr_Delete();
  transport_stop();
  sdk_timer_stop();
  sdk_timer_uninit();
  if (server > 0) {
    kill(server, SIGTERM);
    waitFor(server);
  }
  WbxNvram_close();
  fs::current_path("/");
  fs::remove_all(dir);
  return committed && referenceResult == 0 ? 0 : 1;
}

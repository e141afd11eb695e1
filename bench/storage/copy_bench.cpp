// A folder copy of 200 MB in files of mixed sizes (1 KB to 16 MB) from drive E to drive F of
// the simulator, run by the copy passes (16 KB each) back to back, beside `cp -r` of the same
// tree as the ceiling, in one run. The device manager runs with its "DEVT" thread; the bench
// keeps that thread waiting in a delete-tree callback and runs the passes itself, so that every
// pass is counted and none waits for the 50 ms tick. Both copies are checked with diff -r.
// Prints MB/s of both, the pass count and the share of the ceiling reached.
// Run: build/bench/storage/copy_bench [megabytes]
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_manager.h"
#include "file_copy.h"
#include "file_manager.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "wbx_storage.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::mutex g_lock;
std::condition_variable g_changed;
bool g_held = false, g_release = false;
int g_status = 0;

void holdDevt(uintptr_t, int, uintptr_t) {
  std::unique_lock<std::mutex> guard(g_lock);
  g_held = true;
  g_changed.notify_all();
  g_changed.wait(guard, [] { return g_release; });
}

void copied(uintptr_t, int status, int) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_status = status;
}

// Files of 1 KB to 16 MB in a few folders until `total` bytes are written.
int64_t makeTree(const fs::path &top, int64_t total) {
  const int64_t sizes[] = {1 << 10, 7 << 10, 64 << 10, 300 << 10, 1 << 20, 4 << 20, 16 << 20};
  std::mt19937 random(7);
  std::vector<char> block(1 << 20);
  int64_t written = 0;
  for (int i = 0; written < total; ++i) {
    const int64_t size = std::min<int64_t>(sizes[i % 7], total - written);
    const fs::path folder = top / ("d" + std::to_string(i % 5)) / ("s" + std::to_string(i % 3));
    fs::create_directories(folder);
    std::ofstream out(folder / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
    for (int64_t left = size; left > 0;) {
      for (auto &c : block) c = static_cast<char>(random());
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
      out.write(block.data(), n);
      left -= n;
    }
    written += size;
  }
  return written;
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

}  // namespace

int main(int argc, char **argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
  char pattern[] = "/tmp/copy-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  std::ofstream(root / "config.ini") << "debug-level = -100\n";
  if (chdir(root.c_str()) != 0) return 1;
  setenv("BOX_FS_ROOT", root.c_str(), 1);
  McFileSys_setRoot(root.c_str());
  sdk_ini_initialize();
  std::ofstream(root / "windevice.ini") << "storage.disk = 2\nstorage.disk[0].letters = E\nstorage.disk[1].letters = F\n";
  fs::create_directories(root / "E");
  fs::create_directories(root / "F");
  const int64_t bytes = makeTree(root / "E" / "src", megabytes << 20);
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, (root / "windevice.ini").c_str());
  WbxSystemPorting_install();
  WbxStorage_install();
  sdk_modBridge_initialize();
  static void *control[21] = {};
  control[0] = reinterpret_cast<void *>(+[](uintptr_t, uintptr_t, uintptr_t) { return 0; });
  control[1] = reinterpret_cast<void *>(+[](uintptr_t, uintptr_t, uintptr_t) { return 0; });
  SdkModule record{};
  record.table = control;
  sdk_registerModule("control", &record);
  event_manager_initialize(nullptr, nullptr, nullptr);
  event_manager_start();
  FileManager_registerParts(DeviceManager_parts());
  DeviceManager_new();
  auto *fm = static_cast<FileManager *>(DeviceManager_getFileManager());
  intptr_t drives = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(60); drives < 2 && Clock::now() < end;) {
    FileManager_ioctl(fm, FILEMGR_IOCTL_GET_DRIVE_COUNT, &drives);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (drives < 2) {
    std::fprintf(stderr, "the drives did not come\n");
    return 1;
  }

  // The ceiling: cp -r of the same tree (both from the page cache, written just before).
  std::system("sync");
  auto start = Clock::now();
  const std::string cp = "cp -r '" + (root / "E" / "src").string() + "' '" + (root / "F" / "cp").string() + "'";
  if (std::system(cp.c_str()) != 0) return 1;
  const double cpSeconds = seconds(start);

  // The copy passes, with "DEVT" held.
  fs::create_directories(root / "E" / "hold");
  FileManager_deltree("E:/hold", 1, 1, 0, holdDevt);
  {
    std::unique_lock<std::mutex> guard(g_lock);
    g_changed.wait(guard, [] { return g_held; });
  }
  std::system("sync");
  start = Clock::now();
  if (FileManager_copy("E:/src", "F:/box", 1, 1, 0, 0, 0, 0, copied) != 0) return 1;
  long passes = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_status) break;
    }
    FileManager_procCopyTask(fm);
    ++passes;
  }
  const double boxSeconds = seconds(start);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_release = true;
    g_changed.notify_all();
  }
  const bool same = std::system(("diff -r '" + (root / "E" / "src").string() + "' '" + (root / "F" / "box").string() +
                                 "' >/dev/null && diff -r '" + (root / "E" / "src").string() + "' '" +
                                 (root / "F" / "cp").string() + "' >/dev/null")
                                    .c_str()) == 0;
  const double mb = static_cast<double>(bytes) / (1 << 20);
  std::printf("copy passes: %.1f MB/s (%.0f MB in %.2f s, %ld passes, status %d)\n", mb / boxSeconds, mb, boxSeconds,
              passes, g_status);
  std::printf("cp -r ceiling: %.1f MB/s (%.2f s); passes reach %.0f%% of it; trees identical: %s\n", mb / cpSeconds,
              cpSeconds, 100.0 * cpSeconds / boxSeconds, same ? "yes" : "NO");
  DeviceManager_delete(DeviceManager_get());
  event_manager_finalize();
  McFileSys_setRoot(nullptr);
  WbxInifile_finalizeDevice();
  fs::remove_all(root);
  return same && g_status == FILEMGR_FOLDER_CPY_FINISHED ? 0 : 1;
}

// A library the box tests preload into the box: a carousel file server in the DVB core's seam.
// When loaded it fills the late "dvbcore" slots 21 to 27 (send, close, size, receive, start,
// URL rewrite, poll) with a carousel that serves the files of the folder BOX_CAROUSEL_DIR as
// "dvb://1.2.3.4/<name>" and the cache file system's "/cache/" as "dvb://cache/", each file
// ready after three polls, and logs every start through the box's sdk_printf. It also installs
// itself as the application download plug-in's carousel layer: a download copies the folder's
// file into the flash file systems and reports it from a thread of its own. Everything is
// found by name in the running box; nothing of it is linked in.
#include "appdownload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

namespace {

using Late = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using SetLate = int (*)(int slot, Late fn);
using Print = int (*)(const char *format, ...);

const char kPrefix[] = "dvb://1.2.3.4/";
const char kCachePrefix[] = "dvb://cache/";

template <typename Fn>
Fn entry(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// A file of the carousel folder by its name after the prefix; false when it is not there.
bool readFolderFile(const std::string &name, std::string &bytes) {
  const char *dir = std::getenv("BOX_CAROUSEL_DIR");
  if (!dir || name.empty() || name.find("..") != std::string::npos) return false;
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// A file of the box's flash file systems.
bool readFlash(const std::string &path, std::string &bytes) {
  auto open = entry<int (*)(const char *, const char *)>("sdk_ffs_file_open");
  auto size = entry<int (*)(int)>("sdk_ffs_file_size");
  auto read = entry<int (*)(int, void *, int)>("sdk_ffs_file_read");
  auto close = entry<int (*)(int)>("sdk_ffs_file_close");
  if (!open || !size || !read || !close || path.find("..") != std::string::npos) return false;
  const int h = open(path.c_str(), "rb");
  if (h <= 0) return false;
  bytes.assign(static_cast<size_t>(std::max(0, size(h))), '\0');
  const int n = bytes.empty() ? 0 : read(h, bytes.data(), static_cast<int>(bytes.size()));
  close(h);
  return n == static_cast<int>(bytes.size());
}

struct Open {
  std::string bytes;
  size_t at = 0;
  int polls = 0;
};

std::mutex g_lock;
std::map<uintptr_t, Open> g_open;
uintptr_t g_next = 0;

void print(const std::string &line) {
  if (auto p = reinterpret_cast<Print>(dlsym(RTLD_DEFAULT, "sdk_printf"))) p("%s", line.c_str());
}

uintptr_t start(uintptr_t url, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  const std::string address = reinterpret_cast<const char *>(url);
  std::string bytes;
  const std::string bare = address.substr(0, address.find_first_of("?#"));
  if (bare.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
    if (!readFolderFile(bare.substr(sizeof kPrefix - 1), bytes)) return 0;
  } else if (bare.compare(0, sizeof kCachePrefix - 1, kCachePrefix) == 0) {
    if (!readFlash("/cache/" + bare.substr(sizeof kCachePrefix - 1), bytes)) return 0;
  } else {
    return 0;
  }
  std::lock_guard hold(g_lock);
  const uintptr_t handle = ++g_next;
  g_open[handle] = Open{bytes};
  print("[CAROUSELDRIVER] start " + address + "\n");
  return handle;
}
uintptr_t send(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t rewrite(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t close(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  std::lock_guard hold(g_lock);
  g_open.erase(handle);
  return 0;
}
uintptr_t size(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  std::lock_guard hold(g_lock);
  auto it = g_open.find(handle);
  return it == g_open.end() ? static_cast<uintptr_t>(-1) : it->second.bytes.size();
}
uintptr_t poll(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  std::lock_guard hold(g_lock);
  auto it = g_open.find(handle);
  if (it == g_open.end()) return static_cast<uintptr_t>(-1);
  return ++it->second.polls > 3 ? 1 : 0;
}
uintptr_t recv(uintptr_t handle, uintptr_t buffer, uintptr_t length, uintptr_t, uintptr_t, uintptr_t) {
  std::lock_guard hold(g_lock);
  auto it = g_open.find(handle);
  if (it == g_open.end()) return static_cast<uintptr_t>(-1);
  Open &o = it->second;
  const size_t n = std::min(static_cast<size_t>(static_cast<intptr_t>(length)), o.bytes.size() - o.at);
  std::memcpy(reinterpret_cast<char *>(buffer), o.bytes.data() + o.at, n);
  o.at += n;
  return n;
}

// ---- The application download plug-in's carousel layer ----

intptr_t downloadStart(const char *url, void *group, const char *, int, AppDownloadDoneFn done, int) {
  std::string bytes;
  const std::string address = url ? url : "";
  if (address.compare(0, sizeof kPrefix - 1, kPrefix) != 0 || !readFolderFile(address.substr(sizeof kPrefix - 1), bytes))
    return 0;
  static std::atomic<int> next{0};
  const int id = ++next;
  print("[CAROUSELDRIVER] download " + address + "\n");
  std::thread([bytes, group, done, id] {
    auto open = entry<int (*)(const char *, const char *)>("sdk_ffs_file_open");
    auto write = entry<int (*)(int, const void *, int)>("sdk_ffs_file_write");
    auto close = entry<int (*)(int)>("sdk_ffs_file_close");
    const std::string path = "/dl/pkg" + std::to_string(id) + ".bin";
    const int h = open && write && close ? open(path.c_str(), "wb") : -1;
    const bool ok = h > 0 && write(h, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    if (h > 0) close(h);
    done(group, 0, path.c_str(), ok ? id : -1);
  }).detach();
  return id;
}
int downloadStop(intptr_t) { return 0; }

// The DVB core's table is made by the box's own start-up, after this library's constructor:
// the slots are filled from a thread as soon as the table takes them.
__attribute__((constructor)) void fillSlots() {
  if (auto install = entry<void (*)(const AppDownloadCarousel *)>("appdownload_setCarousel")) {
    AppDownloadCarousel c{};
    c.downloadStart = downloadStart;
    c.downloadStop = downloadStop;
    install(&c);
  }
  auto set = reinterpret_cast<SetLate>(dlsym(RTLD_DEFAULT, "dvbcore_setLateSlot"));
  if (!set) return;
  std::thread([set] {
    for (int tries = 0; tries < 3000 && set(25, start) != 1; ++tries) usleep(10000);
    set(21, send);
    set(22, close);
    set(23, size);
    set(24, recv);
    set(26, rewrite);
    set(27, poll);
  }).detach();
}

}  // namespace

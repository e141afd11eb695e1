// A library the box tests preload into the box: the application download plug-in's carousel
// layer. A download of "dvb://1.2.3.4/<name>" copies the file <name> of the folder
// BOX_CAROUSEL_DIR into the flash file systems, logs it through the box's sdk_printf and reports
// it from a thread of its own. Everything is found by name in the running box; nothing of it is
// linked in.
#include "appdownload.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using Print = int (*)(const char *format, ...);

const char kPrefix[] = "dvb://1.2.3.4/";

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

void print(const std::string &line) {
  if (auto p = reinterpret_cast<Print>(dlsym(RTLD_DEFAULT, "sdk_printf"))) p("%s", line.c_str());
}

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

// Installed before the box's start-up runs, as a download plug-in's carousel layer is.
__attribute__((constructor)) void installLayer() {
  if (auto install = entry<void (*)(const AppDownloadCarousel *)>("appdownload_setCarousel")) {
    AppDownloadCarousel c{};
    c.downloadStart = downloadStart;
    c.downloadStop = downloadStop;
    install(&c);
  }
}

}  // namespace

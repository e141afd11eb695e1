// The application NVRAM store on the simulator's "appmgr" block (8 sectors of 65,536 bytes,
// mirrored in NVRAM/appmgr.dat of a temporary folder, rewritten whole after every burn and
// erase): storing and reading back 40 packages of 10 KiB to 300 KiB, erasing the oldest when
// the region is full so that allocation has to move records; beside it the floor, the same
// bytes written to one host file with write(); and the start-up scan of a full region.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app_nvram.h"
#include "sdk_digest.h"
#include "wbx_nvram.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kPackages = 40;

// A private folder for the block file, removed at exit.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "appmgr-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};
Folder &folder() {
  static Folder f;
  return f;
}

void openRegion() {
  WbxNvram_install();
  WbxNvram_instanceAt(folder().path.c_str());
  AppManagerNvram_init(1);
}

void closeRegion() {
  AppManagerNvram_init(-1);
  WbxNvram_close();
}

// The package sizes: 10 KiB to 300 KiB, spread over the run.
size_t packageSize(int i) { return size_t(10 * 1024 + (i * 7919) % (290 * 1024 + 1)); }

Bytes package(int i) {
  Bytes b(packageSize(i));
  for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t((k * 131 + size_t(i) * 17) >> 3);
  return b;
}

void putBig32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Stores a package the engine's way: one sector at a time, the head in the first.
bool store(const std::string &name, const Bytes &data) {
  int reserved = 0;
  uint8_t *at = AppManagerNvram_getNvram(int(data.size()), &reserved);
  if (at == nullptr || AppManagerNvram_openAddress(at, reserved) != at) return false;
  const int L = AppManagerNvram_getSectionLength();
  Bytes sector(size_t(L), 0);
  sector[0] = APP_NVRAM_TYPE_APP;
  putBig32(&sector[1], sdk_crc32_update(0, data.data(), unsigned(data.size())));
  putBig32(&sector[5], uint32_t(data.size()));
  sector[9] = uint8_t(name.size());
  std::memcpy(&sector[10], name.c_str(), name.size() + 1);
  size_t done = 0;
  bool ok = true;
  for (int off = 0; ok && off < reserved; off += L) {
    size_t head = off == 0 ? APP_NVRAM_HEAD_SIZE : 0;
    size_t n = std::min(data.size() - done, size_t(L) - head);
    std::memset(sector.data() + head, 0, size_t(L) - head);
    std::memcpy(sector.data() + head, data.data() + done, n);
    done += n;
    ok = AppManagerNvram_write(at, sector.data(), L) == L;
    std::memset(sector.data(), 0, APP_NVRAM_HEAD_SIZE);
  }
  AppManagerNvram_close(at);
  return ok;
}

bool readBack(const std::string &name, size_t size) {
  uint32_t crc = 0;
  int length = 0;
  uint8_t *at = AppManagerNvram_openFile(name.c_str(), APP_NVRAM_TYPE_APP, &crc, &length);
  if (at == nullptr) return false;
  Bytes data(size);
  int got = AppManagerNvram_read2(at, data.data(), int(size));
  AppManagerNvram_close(at);
  return got == int(size) && sdk_crc32_update(0, data.data(), unsigned(size)) == crc;
}

void erase(const std::string &name) {
  uint8_t *at = AppManagerNvram_openFile(name.c_str(), APP_NVRAM_TYPE_APP, nullptr, nullptr);
  if (at == nullptr) return;
  AppManagerNvram_erase(at);
  AppManagerNvram_close(at);
}

void BM_NvramStoreAndReadPackages(benchmark::State &state) {
  std::vector<Bytes> packages;
  int64_t bytes = 0;
  for (int i = 0; i < kPackages; ++i) bytes += int64_t((packages.emplace_back(package(i))).size());
  openRegion();
  for (auto _ : state) {
    std::deque<std::string> stored;
    for (int i = 0; i < kPackages; ++i) {
      std::string name = "pkg" + std::to_string(i);
      // Make room by erasing the oldest packages; the holes they leave are compacted.
      while (!store(name, packages[size_t(i)]) && !stored.empty()) {
        erase(stored.front());
        stored.pop_front();
      }
      if (!readBack(name, packages[size_t(i)].size())) state.SkipWithError("a package did not read back");
      stored.push_back(name);
    }
    for (const std::string &name : stored) erase(name);
  }
  closeRegion();
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_NvramStoreAndReadPackages)->Unit(benchmark::kMillisecond);

void BM_HostFileFloor(benchmark::State &state) {
  std::vector<Bytes> packages;
  int64_t bytes = 0;
  for (int i = 0; i < kPackages; ++i) bytes += int64_t((packages.emplace_back(package(i))).size());
  fs::path file = folder().path / "floor.bin";
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (const Bytes &p : packages)
      if (::write(fd, p.data(), p.size()) != ssize_t(p.size())) state.SkipWithError("write failed");
    ::close(fd);
  }
  fs::remove(file);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_HostFileFloor)->Unit(benchmark::kMillisecond);

void BM_NvramStartUpScanOfAFullRegion(benchmark::State &state) {
  openRegion();
  // Records of one to three sectors until the region is full.
  for (int i = 0; AppManagerNvram_getFreeSpace() > 0; ++i) {
    int L = AppManagerNvram_getSectionLength();
    int sectors = std::min(1 + i % 3, AppManagerNvram_getFreeSpace() / L);
    store("full" + std::to_string(i), Bytes(size_t(sectors * L - APP_NVRAM_HEAD_SIZE), uint8_t(i)));
  }
  for (auto _ : state) {
    AppManagerNvram_init(1);
    benchmark::DoNotOptimize(AppManagerNvram_getFreeSpace());
  }
  if (AppManagerNvram_getFreeSpace() != 0) state.SkipWithError("the scan lost a record");
  state.SetBytesProcessed(state.iterations() * int64_t(AppManagerNvram_getTotalSpace()));
  closeRegion();
}
BENCHMARK(BM_NvramStartUpScanOfAFullRegion)->Unit(benchmark::kMicrosecond);

}  // namespace

// The storage and text paths of the Java engine against plain C++ in the same process:
// 1,000 records of 100 bytes, each written as its own file through the file layer (open with
// create, write, close, then rename over the target, as the record store does) and read back,
// beside the same with POSIX open/write/rename/read; and 1 MiB of GBK text through the
// GB2312 reader's conversion core beside glibc iconv. Prints the times and the ratios
// (proposed goals: file layer <= 3x POSIX, conversion <= 2x iconv).
// Run: build/bench/midp/midp_storage_bench
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "gb2312_convert.h"
#include "pcsl_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::u16string java(const std::string &s) { return std::u16string(s.begin(), s.end()); }
const uint16_t *u(const std::u16string &s) { return reinterpret_cast<const uint16_t *>(s.c_str()); }

double layerRecords(int count, const std::vector<unsigned char> &record) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::u16string tmp = java("root0/r" + std::to_string(i) + ".new");
    const std::u16string name = java("root0/r" + std::to_string(i) + ".rms");
    PcslFileHandle *h = nullptr;
    if (pcsl_file_open(u(tmp), PCSL_FILE_O_CREAT | PCSL_FILE_O_RDWR | PCSL_FILE_O_TRUNC, &h) != 0) std::abort();
    pcsl_file_write(h, record.data(), static_cast<int>(record.size()));
    pcsl_file_close(h);
    pcsl_file_rename(u(tmp), u(name));
  }
  std::vector<unsigned char> back(record.size());
  for (int i = 0; i < count; ++i) {
    const std::u16string name = java("root0/r" + std::to_string(i) + ".rms");
    PcslFileHandle *h = nullptr;
    if (pcsl_file_open(u(name), 0, &h) != 0) std::abort();
    if (pcsl_file_read(h, back.data(), static_cast<int>(back.size())) != static_cast<int>(back.size())) std::abort();
    pcsl_file_close(h);
  }
  return since(start);
}

double posixRecords(const std::string &dir, int count, const std::vector<unsigned char> &record) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string tmp = dir + "p" + std::to_string(i) + ".new";
    const std::string name = dir + "p" + std::to_string(i) + ".rms";
    const int fd = ::open(tmp.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::abort();
    ::close(fd);
    ::rename(tmp.c_str(), name.c_str());
  }
  std::vector<unsigned char> back(record.size());
  for (int i = 0; i < count; ++i) {
    const std::string name = dir + "p" + std::to_string(i) + ".rms";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size())) std::abort();
    ::close(fd);
  }
  return since(start);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/storage_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  // The directory goes on every way out.
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove{dir};
  pcsl_file_resetTables();
  pcsl_storage_setExecutablePath((dir + "/box").c_str());
  if (pcsl_file_startPort() != 0) {
    std::fprintf(stderr, "the file layer did not start\n");
    return 1;
  }

  const int count = benchSize(1000, 10);
  const std::vector<unsigned char> record(100, 'r');
  const int rounds = benchCount(5);
  double layer = 1e300, posix = 1e300;
  for (int r = 0; r < rounds; ++r) {
    layer = std::min(layer, layerRecords(count, record));
    posix = std::min(posix, posixRecords(dir + "/j2me/", count, record));
  }

  // GBK text: pairs and ASCII mixed, as Chinese text with spaces and digits.
  const int bytes = benchSize(1 << 20, 4096);
  std::vector<uint8_t> text;
  for (int i = 0; static_cast<int>(text.size()) < bytes; ++i) {
    if (i % 4 == 3) text.push_back(static_cast<uint8_t>('0' + i % 10));
    else text.insert(text.end(), {static_cast<uint8_t>(0xB0 + i % 0x30), static_cast<uint8_t>(0xA1 + i % 0x5E)});
  }
  std::vector<uint16_t> chars(text.size());
  double core = 1e300, reference = 1e300;
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    const int n = midpnatives::gb2312Decode(text.data(), static_cast<int>(text.size()), chars.data(),
                                            static_cast<int>(chars.size()));
    core = std::min(core, since(start));
    if (n <= 0) {
      std::fprintf(stderr, "the text did not convert\n");
      return 1;
    }
    start = Clock::now();
    char *in = reinterpret_cast<char *>(text.data());
    char *out = reinterpret_cast<char *>(chars.data());
    size_t inLeft = text.size(), outLeft = chars.size() * 2;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      std::fprintf(stderr, "iconv refused the text\n");
      return 1;
    }
    reference = std::min(reference, since(start));
  }
  iconv_close(cd);
  pcsl_file_stopPort();
  pcsl_storage_setExecutablePath(nullptr);

  std::printf("storage records (%d x 100 bytes, write+rename+read): file layer %.2f ms, POSIX %.2f ms\n", count, layer,
              posix);
  std::printf("storage GB2312 (%zu bytes): conversion core %.2f ms, iconv %.2f ms\n", text.size(), core, reference);
  std::printf("storage ratios: records %.2fx (goal <= 3x) text %.2fx (goal <= 2x)\n", layer / posix, core / reference);
  return 0;
}

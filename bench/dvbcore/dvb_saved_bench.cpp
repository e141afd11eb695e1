// Saving and restoring 1,200 services: "dvb_service" (every record field by field through the
// compressed record file) and "dvb_delivery" (one delivery per 12 services) written and read
// back in batches of 24 as the start-up restore does, beside the floor of writing the same
// records uncompressed with one write() to a file. The counters give the two files' sizes and
// the uncompressed size.
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=Saved
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compress_file.h"
#include "dvb_saved_files.h"
#include "dvbcore_mem.h"
#include "sdk_ini.h"
#include "sdk_file.h"

namespace {

namespace fs = std::filesystem;
constexpr int kServices = 1200;
constexpr int kPerTs = 12;

// Builds a record from its index alone, so both benchmarks handle identical data. Fields not set
// here stay zero.
DvbSavedService makeRecord(int i) {
  DvbSavedService r{};
  // Integer division puts 12 services in a row on one transport stream: records 0 to 11 get
  // 0x02590000 and id 600, records 12 to 23 get 0x02610000 and id 601.
  r.frequency = 0x02590000u + static_cast<uint32_t>(i / kPerTs) * 0x80000u;
  r.originalNetworkId = 8;
  r.transportStreamId = static_cast<uint16_t>(600 + i / kPerTs);
  r.serviceId = static_cast<uint16_t>(1 + i);
  r.serviceType = 1;
  r.originalType = 1;
  r.channelNumber = static_cast<uint16_t>(i + 1);
  // PMT PIDs lie 16 apart within a stream, which leaves room for the PIDs derived from them.
  // Record 13 has PMT 0x110, PCR and video 0x111, and audio 0x112 and 0x113.
  r.pmtPid = static_cast<uint16_t>(0x100 + i % kPerTs * 16);
  r.pcrPid = static_cast<uint16_t>(r.pmtPid + 1);
  r.videoCount = 1;
  r.videoPids[0] = r.pcrPid;
  r.videoCodings[0] = 2;
  r.videoOriginalTypes[0] = 2;
  r.audioCount = 2;
  for (int a = 0; a < 2; ++a) {
    r.audioPids[a] = static_cast<uint16_t>(r.pcrPid + 1 + a);
    // Copies the three letters without a terminator.
    std::memcpy(r.audioLanguages[a], a ? "chi" : "eng", 3);
    r.audioOriginalTypes[a] = 3;
  }
  std::snprintf(r.name, sizeof r.name, "Channel %d", i + 1);
  std::snprintf(r.provider, sizeof r.provider, "Cable Network");
  r.nameCount = 2;
  std::memcpy(r.names[0].language, "eng", 3);
  std::snprintf(r.names[0].name, sizeof r.names[0].name, "eng channel %d", i + 1);
  std::memcpy(r.names[1].language, "chi", 3);
  std::snprintf(r.names[1].name, sizeof r.names[1].name, "chi channel %d", i + 1);
  r.flags = 1 | 8 | 16 | (4 << 5);
  return r;
}

// Gives the benchmark a working folder of its own, named by process id so that runs side by side
// do not share files. The old folder is noted before the change, and config.ini is written before
// sdk_ini_initialize runs.
struct Session {
  Session() {
    dir = fs::temp_directory_path() / ("dvb-saved-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    oldCwd = fs::current_path();
    fs::current_path(dir);
    std::FILE *f = std::fopen("config.ini", "w");
    std::fputs("debug-dvbcore-level = 0\n", f);
    std::fclose(f);
    sdk_ini_initialize();
    dvbcore_heap_initialize();
  }
  ~Session() {
    dvbcore_heap_finalize();
    sdk_ini_exit();
    // The process leaves the folder before it is removed, so it is not left in a working folder
    // that no longer exists.
    fs::current_path(oldCwd);
    fs::remove_all(dir);
  }
  fs::path dir, oldCwd;
};

// Writes both files in full, each with a two-byte count ahead of its records. Each is closed
// before the caller reads it back.
void writeFiles(const std::vector<DvbSavedService> &records) {
  CompressFile *f = compress_file_open("dvb_service", "w", 1, 1);
  // The low byte goes first: 1,200 is 0x04B0, stored as 0xB0 0x04.
  const uint8_t count[2] = {static_cast<uint8_t>(kServices), static_cast<uint8_t>(kServices >> 8)};
  compress_file_write(f, count, 2);
  for (const auto &r : records) DvbServices_writeRecord(f, &r);
  compress_file_close(f);
  CompressFile *d = compress_file_open("dvb_delivery", "w", 1, 1);
  // The count is 100 and fits the low byte. A constant above 255 would not compile here, as braces
  // refuse a narrowing conversion.
  const uint8_t n[2] = {kServices / kPerTs, 0};
  compress_file_write(d, n, 2);
  for (int i = 0; i < kServices / kPerTs; ++i) {
    uint8_t rec[32] = {};
    // Takes the frequency from the first record of each group of 12, which stands for the whole
    // group, and copies its four bytes in the machine's own byte order.
    std::memcpy(rec, &records[static_cast<size_t>(i * kPerTs)].frequency, 4);
    rec[16] = 0x44;
    compress_file_write(d, rec, 32);
  }
  compress_file_close(d);
}

void BM_SavedServicesWriteAndRestore(benchmark::State &state) {
  Session session;
  std::vector<DvbSavedService> records;
  for (int i = 0; i < kServices; ++i) records.push_back(makeRecord(i));
  auto batch = std::make_unique<DvbSavedService[]>(DVB_SAVED_SERVICE_BATCH);
  // Declared outside the loop so that the check after it can see the last pass's total.
  int restored = 0;
  for (auto _ : state) {
    writeFiles(records);
    int count = 0;
    CompressFile *f = DvbServices_openSaved(&count);
    restored = 0;
    // Stops at the saved count, or earlier when a batch returns zero or less, so a short file
    // cannot loop forever. 1,200 records in batches of 24 take 50 reads.
    for (int n; restored < count && (n = DvbServices_readBatch(f, batch.get(), DVB_SAVED_SERVICE_BATCH)) > 0;)
      restored += n;
    compress_file_close(f);
    DvbNitDelivery *deliveries = nullptr;
    DvbNitManager_readDeliveries(&deliveries);
    // The list comes back through the pointer and is the caller's to free, once per pass, or the
    // heap would grow with each iteration.
    DVBC_FREE(deliveries);
  }
  // Compares the number of records from the last pass, not their contents.
  if (restored != kServices) state.SkipWithError("not every record came back");
  char path[SDK_FILE_PATH_MAX + 8];
  sdk_file_host_path("dvb_service", SDK_FILE_AREA_BASE, path, sizeof path);
  // The size is read while the session lives, because its destructor deletes the folder.
  state.counters["service_file_bytes"] = static_cast<double>(fs::file_size(path));
  sdk_file_host_path("dvb_delivery", SDK_FILE_AREA_BASE, path, sizeof path);
  state.counters["delivery_file_bytes"] = static_cast<double>(fs::file_size(path));
  state.counters["uncompressed_bytes"] = static_cast<double>(sizeof(DvbSavedService)) * kServices;
}
BENCHMARK(BM_SavedServicesWriteAndRestore)->Unit(benchmark::kMillisecond);

// The floor: the records as they are in memory, one write() and one read() of the file.
void BM_SavedServicesFloorOneWrite(benchmark::State &state) {
  std::vector<DvbSavedService> records;
  for (int i = 0; i < kServices; ++i) records.push_back(makeRecord(i));
  const std::string path = (fs::temp_directory_path() / ("dvb-saved-floor-" + std::to_string(getpid()))).string();
  std::vector<DvbSavedService> back(records.size());
  const size_t bytes = sizeof(DvbSavedService) * records.size();
  for (auto _ : state) {
    // Truncating makes each pass write the file from empty.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Nothing forces the data to the disk, so the floor is mainly the cost of the system calls and
    // of copying through the page cache.
    benchmark::DoNotOptimize(write(fd, records.data(), bytes));
    close(fd);
    const int in = open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(read(in, back.data(), bytes));
    close(in);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  // This benchmark has no session folder to clear up after it, so it removes its file itself.
  unlink(path.c_str());
}
BENCHMARK(BM_SavedServicesFloorOneWrite)->Unit(benchmark::kMillisecond);

}  // namespace

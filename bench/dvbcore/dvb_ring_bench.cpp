// The DVB device's ring drain: a full 3 MiB section ring of 188- to 4096-byte sections to 20
// owners (SI engine filters on a tuned file tuner, on PIDs the stream does not carry, so the
// service writes nothing meanwhile), beside memcpy of the same 3 MiB as the ceiling.
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=Ring
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dvbc_device.h"
#include "dvbcore_mem.h"
#include "mc_event.h"
#include "mc_transport.h"
#include "ts_section_writer.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"
#include "bench_smoke.h"

namespace {

namespace fs = std::filesystem;
constexpr int kOwners = 20;
// Relaxed additions are enough because the number orders no other data.
std::atomic<long> g_sections{0};

// Every filter shares this callback, so it counts deliveries over all owners. A call without data
// or with no length is not counted.
int owner(void *, const uint8_t *data, int length) {
  if (data && length > 0) g_sections.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Sections of random lengths 188..4096 (valid headers), as ring entries for the owners' slots.
struct Fill {
  std::vector<uint8_t> image;  // the ring's data bytes, entries back to back
  uint32_t used = 0;
  long count = 0;
};

// Builds the ring image once, from a fixed seed, so each pass drains the same bytes. The slots
// must not be empty, since their number is the divisor that deals the entries out in turn.
Fill makeFill(const std::vector<std::pair<int, int>> &slots, uint32_t ringSize) {
  std::mt19937 rng(7);
  Fill f;
  f.image.assign(ringSize, 0);
  for (;;) {
    const uint32_t length = 188 + rng() % (4096 - 188 + 1);
    // An entry is a 16-byte header and the section padded to a multiple of 4: a section of 189
    // bytes takes 16 + 192 = 208.
    const uint32_t need = 16 + ((length + 3) & ~3u);
    // The 4 spare bytes keep the used size below the ring's size, so the write offset stays inside
    // it. Filling ends at the first entry that does not fit, which leaves at most 4,115 bytes
    // free.
    if (f.used + need + 4 > ringSize) break;
    const auto &[slot, version] = slots[f.count % slots.size()];
    McTransportRingEntry e{static_cast<uint16_t>(slot), 0, version, length, 0};
    std::memcpy(&f.image[f.used], &e, sizeof e);
    uint8_t *s = &f.image[f.used + 16];
    std::memset(s, 0x5A, length);
    s[0] = 0x90;
    // The section length counts what follows these three bytes, and its upper four bits share this
    // byte with the flags. For 4,096 bytes it is 4,093, or 0x0FFD, giving 0xBF and then 0xFD.
    s[1] = static_cast<uint8_t>(0xB0 | ((length - 3) >> 8));
    s[2] = static_cast<uint8_t>(length - 3);
    f.used += need;
    ++f.count;
  }
  return f;
}

void BM_RingDrainTo20Owners(benchmark::State &state) {
  char tmpl[] = "/tmp/dvb-ring-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  {
    tsw::Packetizer p(0);
    const tsw::Bytes ts = p.packets({tsw::pat(1, 1, {{1, 0x100}})});
    tsw::Bytes all;
    for (int i = 0; i < 2000; ++i) all.insert(all.end(), ts.begin(), ts.end());
    FILE *f = std::fopen((dir / "a.ts").c_str(), "wb");
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    const std::string ini = "transport.interface = 1\ntransport.interface[0].device = FILELIST\n"
                            "transport.interface[0].type = cable\ntransport.interface[0].delivery = 1\n"
                            "transport.interface[0].delivery[0] = 474::" + (dir / "a.ts").string() + "\n";
    f = std::fopen((dir / "windevice.ini").c_str(), "wb");
    std::fwrite(ini.data(), 1, ini.size(), f);
    // Closing flushes the text to disk, which must happen before WbxInifile_load reads the file
    // below.
    std::fclose(f);
  }
  dvbcore_heap_initialize();
  WbxTransportPorting_install();
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, (dir / "windevice.ini").c_str());
  event_manager_initialize(nullptr, nullptr, nullptr);
  McTransport_initialize();
  McTransport_start(nullptr);
  McEventLoop_attachThread();
  DvbDevice *device = DvbDevice_open("TUNER", 0);
  DvbDevice_setValue(device, 5, 68);
  // This is 474 times 10,000, the frequency under which the ini text lists a.ts.
  DvbDevice_setValue(device, 6, 4740000);
  DvbDevice_control(device, DEV_CTRL_DELIVERY_TUNE, 1);
  std::vector<std::pair<int, int>> slots;
  for (int i = 0; i < kOwners; ++i) {
    DvbFilterRequest r{};
    r.flags = 1;
    r.owner = &slots;
    r.callback = owner;
    r.pid = static_cast<uint16_t>(0x1000 + i);
    // The table id has to equal the first byte makeFill writes into each section, as the mask
    // compares all eight bits of it.
    r.tableId = 0x90;
    r.match[0] = 0x90;
    r.mask[0] = 0xFF;
    const int id = DvbDevice_addFilter(&r);
    int slot = -1, version = 0;
    // The slot and version go into the ring entries, which is how an entry names the filter it is
    // for. They exist only once the filter is added, so the image is built after this loop.
    if (id <= 0 || !dvbdevice_filterSlot(id, &slot, &version)) {
      state.SkipWithError("filter not added");
      return;
    }
    slots.emplace_back(slot, version);
  }
  // The drain takes groups of locked tuners only: wait for the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!dvbdevice_tunerLocked(0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  McTransportRing *ring = dvbdevice_ring();
  if (!ring || !dvbdevice_tunerLocked(0)) {
    state.SkipWithError("no ring or no lock");
    return;
  }
  // Sized from the live ring, so the copy into ring->data below cannot run past its end.
  const Fill fill = makeFill(slots, ring->size);
  std::vector<uint8_t> copy(fill.used);
  long sections = 0;
  double drainSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(ring->data, fill.image.data(), fill.used);
    // Read offset 0 and write offset at the end of the image present the whole fill as unread
    // again. The refill lies in the paused part and does not count as drain time.
    ring->readOffset = 0;
    ring->writeOffset = fill.used;
    g_sections = 0;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // Called directly, so the drain runs on this thread and its time lies between t0 and t1. The
    // benchmark's own time covers the drain and the memcpy together; only the counters tell them
    // apart.
    DvbDevice_onTimer();
    const auto t1 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), fill.image.data(), fill.used);
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = std::chrono::steady_clock::now();
    drainSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    // Adds the sections that reached the callback, not those put in the ring, so the rate reflects
    // real deliveries.
    sections += g_sections.load();
  }
  state.counters["sections_per_s"] = sections / drainSeconds;
  // The bytes include entry headers and padding, as they do for memcpy, so the two rates compare
  // directly. Ten passes of 3 MB in 0.01 s would give 3,000 MB/s.
  state.counters["drain_MBps"] = state.iterations() * (fill.used / 1e6) / drainSeconds;
  state.counters["memcpy_MBps"] = state.iterations() * (fill.used / 1e6) / copySeconds;
  state.counters["sections_per_fill"] = static_cast<double>(fill.count);
  // Teardown runs in the reverse order of the setup, with the heap last because it was brought up
  // first.
  DvbDevice_close(device);
  McEventLoop_detachThread();
  McTransport_finalize();
  event_manager_finalize();
  WbxInifile_finalizeDevice();
  dvbcore_heap_finalize();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_RingDrainTo20Owners)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

}  // namespace

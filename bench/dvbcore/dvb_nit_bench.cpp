// The NIT of a large cable network: 200 transport streams over 8 sections, each with a cable
// delivery, a service list of 6 services (1,200 entries) and their logical channel numbers,
// parsed by the DVB core's NIT manager into TS handles (with their PAT and SDT managers and the
// listed services) on its own heap; beside it, the reference decoder's decode of the same
// sections packed into transport-stream packets. Counters: the NIT manager's time (nit_ms), the
// reference decoder's (reference_ms), the TS handles and services made, and the heap bytes the
// network takes (heap_bytes, per TS).
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=Nit
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_si.h"
#include "dvb_table_links.h"
#include "dvbcore_mem.h"
#include "ts_reference.h"
#include "ts_section_writer.h"

namespace {

using tsw::Bytes;

constexpr int kStreams = 200;
constexpr int kSections = 8;
constexpr int kServicesPerTs = 6;

void put16(Bytes &b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes &b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t bcd(uint32_t value, int digits) {
  uint32_t out = 0;
  for (int i = 0; i < digits; ++i, value /= 10) out |= (value % 10) << (4 * i);
  return out;
}

// TS entry i: a cable delivery at 115 + i MHz (8 MHz apart would leave the band, so 1 MHz),
// six services with their type and logical channel numbers.
Bytes entry(int i) {
  Bytes d;
  d.push_back(0x44);
  d.push_back(11);
  put32(d, bcd(static_cast<uint32_t>(115 + i) * 10000, 8));
  d.insert(d.end(), {0xFF, 0xF2, 0x03});
  put32(d, 0x0068750u << 4 | 5);
  Bytes list = {0x41, static_cast<uint8_t>(3 * kServicesPerTs)};
  Bytes lcn = {0xE2, static_cast<uint8_t>(4 * kServicesPerTs)};
  for (int k = 0; k < kServicesPerTs; ++k) {
    const int sid = i * kServicesPerTs + k + 1;
    put16(list, sid);
    list.push_back(0x01);
    put16(lcn, sid);
    put16(lcn, sid);
  }
  d.insert(d.end(), list.begin(), list.end());
  d.insert(d.end(), lcn.begin(), lcn.end());
  Bytes e;
  put16(e, 0x100 + i);
  put16(e, 0x10);
  put16(e, 0xF000 | static_cast<int>(d.size()));
  e.insert(e.end(), d.begin(), d.end());
  return e;
}

std::vector<Bytes> nitSections() {
  std::vector<Bytes> out;
  const int perSection = kStreams / kSections;
  for (int s = 0; s < kSections; ++s) {
    Bytes name = {0x40, 9, 'C', 'a', 'b', 'l', 'e', ' ', 'N', 'e', 't'};
    Bytes loop;
    for (int k = 0; k < perSection; ++k) {
      const Bytes e = entry(s * perSection + k);
      loop.insert(loop.end(), e.begin(), e.end());
    }
    Bytes body;
    put16(body, 0xF000 | static_cast<int>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    put16(body, 0xF000 | static_cast<int>(loop.size()));
    body.insert(body.end(), loop.begin(), loop.end());
    out.push_back(tsw::longSection(0x40, 0x2001, 1, static_cast<uint8_t>(s), kSections - 1, body));
  }
  return out;
}

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void NitOfALargeNetwork(benchmark::State &state) {
  dvbcore_heap_initialize();
  dvb_setTableLinks(dvbpat_tableLinks());
  const std::vector<Bytes> sections = nitSections();
  tsw::Packetizer packets(0x10);
  const Bytes ts = packets.packets(sections);
  static DvbSiManager si{};
  double nitMs = 0, referenceMs = 0;
  long heap = 0;
  int streams = 0, services = 0, referenceStreams = 0;
  for (auto _ : state) {
    const long before = dvbcore_heap_usedSize();
    auto start = std::chrono::steady_clock::now();
    DvbNitManager *nit = DvbNitManager_new(&si, 0x40);
    DvbNitManager_restartSections(nit);
    for (const Bytes &s : sections) DvbNitManager_parse(nit, s.data(), static_cast<int>(s.size()));
    nitMs = msSince(start);
    heap = dvbcore_heap_usedSize() - before;
    streams = nit->numStreams;
    services = DvbNitManager_getServiceCount(nit);
    DvbNitManager_delete(nit);

    start = std::chrono::steady_clock::now();
    const nlohmann::json reference = tsref::dump(ts);
    referenceMs = msSince(start);
    referenceStreams = reference.contains("nit") ? 0 : -1;
    if (reference.contains("nit"))
      for (const auto &t : reference["nit"]) referenceStreams += static_cast<int>(t["transport_streams"].size());
  }
  state.counters["nit_ms"] = nitMs;
  state.counters["reference_ms"] = referenceMs;
  state.counters["ts_handles"] = streams;
  state.counters["reference_ts"] = referenceStreams;
  state.counters["services"] = services;
  state.counters["heap_bytes"] = static_cast<double>(heap);
  state.counters["heap_bytes_per_ts"] = static_cast<double>(heap) / kStreams;
  dvb_setTableLinks(nullptr);
  dvbcore_heap_finalize();
}
BENCHMARK(NitOfALargeNetwork)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Memory of service records: 1,200 services (a large cable network) from SDT sections, each
// with a name, a provider and two multilingual names, and a PMT of three streams, built on the
// DVB core's own heap. The counters give the heap bytes per service beside the bytes of
// the service's sections (its SDT entry and its PMT section: the floor of what must be held),
// and the whole set against the goal of 1 MiB.
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=Sdt
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvbcore_mem.h"
#include "ts_section_writer.h"

namespace {

using tsw::Bytes;

constexpr int kServices = 1200;
constexpr int kPerSection = 12;

Bytes descriptor(uint8_t tag, const Bytes &payload) {
  Bytes d = {tag, static_cast<uint8_t>(payload.size())};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes serviceLoop(int i) {
  const std::string n = std::to_string(i);
  Bytes service = {0x01};
  const Bytes provider = text("Cable Network"), name = text("Channel " + n);
  service.push_back(static_cast<uint8_t>(provider.size()));
  service.insert(service.end(), provider.begin(), provider.end());
  service.push_back(static_cast<uint8_t>(name.size()));
  service.insert(service.end(), name.begin(), name.end());
  Bytes names;
  for (const char *language : {"eng", "chi"}) {
    const Bytes code = text(language), local = text(std::string(language) + " channel " + n);
    names.insert(names.end(), code.begin(), code.end());
    names.push_back(0);
    names.push_back(static_cast<uint8_t>(local.size()));
    names.insert(names.end(), local.begin(), local.end());
  }
  Bytes loop = descriptor(0x48, service);
  const Bytes ml = descriptor(0x5D, names);
  loop.insert(loop.end(), ml.begin(), ml.end());
  return loop;
}

// The SDT actual of the network's services, split into sections of kPerSection services.
std::vector<Bytes> sdtSections() {
  std::vector<Bytes> out;
  const int sections = kServices / kPerSection;
  for (int s = 0; s < sections; ++s) {
    Bytes body = {0x00, 0x10, 0xFF};
    for (int k = 0; k < kPerSection; ++k) {
      const int sid = 1 + s * kPerSection + k;
      const Bytes loop = serviceLoop(sid);
      body.insert(body.end(), {static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), 0xFD,
                               static_cast<uint8_t>(0x80 | loop.size() >> 8), static_cast<uint8_t>(loop.size())});
      body.insert(body.end(), loop.begin(), loop.end());
    }
    out.push_back(tsw::longSection(0x42, 0x20, 0, static_cast<uint8_t>(s), static_cast<uint8_t>(sections - 1), body));
  }
  return out;
}

Bytes pmtSection(uint16_t program) {
  Bytes body = {0xE1, 0x00, 0xF0, 0x00};
  const uint8_t streams[3][3] = {{0x02, 0x01, 0x00}, {0x03, 0x01, 0x01}, {0x03, 0x01, 0x02}};
  for (const auto &s : streams) {
    const Bytes lang = descriptor(0x0A, {'e', 'n', 'g', 0});
    body.insert(body.end(), {s[0], static_cast<uint8_t>(0xE0 | s[1]), s[2], 0xF0, static_cast<uint8_t>(lang.size())});
    body.insert(body.end(), lang.begin(), lang.end());
  }
  return tsw::longSection(0x02, program, 0, 0, 0, body);
}

void SdtServiceMemory(benchmark::State &state) {
  dvbcore_heap_initialize();
  const std::vector<Bytes> sections = sdtSections();
  size_t sectionBytes = 0;
  for (const Bytes &s : sections) sectionBytes += s.size();
  std::vector<Bytes> pmts;
  for (int i = 1; i <= kServices; ++i) {
    pmts.push_back(pmtSection(static_cast<uint16_t>(i)));
    sectionBytes += pmts.back().size();
  }
  long used = 0;
  int services = 0;
  for (auto _ : state) {
    const long before = dvbcore_heap_usedSize();
    DvbSdtManager *sdt = DvbSdtManager_new(nullptr, nullptr, 0x10);
    std::vector<DvbPmtManager *> handles;
    DvbPmtParseSetup setup{};
    for (const Bytes &s : sections) DvbSdtManager_parse(sdt, s.data(), static_cast<int>(s.size()));
    for (int i = 0; i < kServices; ++i) {
      DvbPmtManager *pmt = DvbPmtManager_new(nullptr, nullptr, sdt, 0x20, static_cast<uint16_t>(i + 1), 0x100);
      DvbPmtManager_parseWith(pmt, &setup, pmts[static_cast<size_t>(i)].data(),
                              static_cast<int>(pmts[static_cast<size_t>(i)].size()));
      DvbSdtManager_getServiceByIndex(sdt, i)->pmt = pmt;
      handles.push_back(pmt);
    }
    used = dvbcore_heap_usedSize() - before;
    services = DvbSdtManager_getServiceCount(sdt, 1);
    for (DvbPmtManager *pmt : handles) DvbPmtManager_delete(pmt);
    DvbSdtManager_delete(sdt);
  }
  state.counters["services"] = services;
  state.counters["heap_bytes"] = static_cast<double>(used);
  state.counters["heap_bytes_per_service"] = static_cast<double>(used) / kServices;
  state.counters["section_bytes_per_service"] = static_cast<double>(sectionBytes) / kServices;
  state.counters["heap_share_of_1MiB"] = static_cast<double>(used) / (1 << 20);
  dvbcore_heap_finalize();
}
BENCHMARK(SdtServiceMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// ChannelList_sort of 2,048 services (the channel pool's size) under sort types 4, 7, 11 and 18,
// each re-sorting the list the first sort built (every service finds its channel), beside the
// floor of std::stable_sort of the same 2,048 integer keys alone. CPU time per sort.
// Run: build/bench/user/user_bench --benchmark_filter=Sort
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channel_list.h"
#include "channel_pool_bench.h"
#include "configure.h"
#include "dvb_bench_session.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "user_channel.h"
#include "usr_chunk.h"

namespace {

constexpr int kServices = 2048;

// Television and radio services with LCNs (some repeated, some none) and names, in a
// scrambled order.
struct Services {
  Services() {
    userbench::initChannelPool(&pool, 16);
    Configure_getData()->applicationSet->retainLogicChannel = 1;
    names.reserve(kServices);  // the services keep pointers to the names
    for (int i = 0; i < kServices; ++i) {
      const int j = (i * 1237) % kServices;
      SDTService *s = SDTService_new(nullptr);
      const uint16_t ids[3] = {0xFFFF, 0xFFFF, static_cast<uint16_t>(j + 1)};
      SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
      SDTService_setProperty(s, SERVICE_PROP_TYPE, j % 4 == 0 ? 2u : 1u, 0);
      SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, j % 9 == 0 ? 0xFFFFu : static_cast<uintptr_t>(j % 1500 + 1), 0);
      names.push_back("Channel " + std::to_string((j * 7919) % 10000));
      SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(names.back().c_str()), 0);
      services.push_back(s);
    }
  }
  ~Services() {
    for (SDTService *s : services) SDTService_delete(s);
    DvbUserManager_chunkDelele(&pool);
  }
  dvbbench::Session &sdk = userbench::sdk();
  UsrChunk pool{};
  std::vector<std::string> names;
  std::vector<SDTService *> services;
};

Services &services() {
  static Services s;
  return s;
}

void BM_ChannelListSort(benchmark::State &state) {
  Services &s = services();
  ChannelList *list = ChannelList_new(nullptr, &s.pool);
  list->sortType = static_cast<uint16_t>(state.range(0));
  list->firstNumber = 1;
  ChannelList_sort(list, s.services.data(), kServices, 0);
  int size = 0;
  for (auto _ : state) {
    ChannelList_sort(list, s.services.data(), kServices, 0);
    size = static_cast<int>(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0));
  }
  if (size != kServices) state.SkipWithError("not every service became a channel");
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
}
BENCHMARK(BM_ChannelListSort)->Arg(4)->Arg(7)->Arg(11)->Arg(18)->Unit(benchmark::kMillisecond);

// The floor: the same number of keys alone through the stable sort.
void BM_ChannelListSortFloorStableSort(benchmark::State &state) {
  std::vector<int32_t> keys(kServices);
  for (int i = 0; i < kServices; ++i) keys[static_cast<size_t>(i)] = (i * 1237) % 1500;
  for (auto _ : state) {
    std::vector<int32_t> work = keys;
    std::stable_sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_ChannelListSortFloorStableSort)->Unit(benchmark::kMillisecond);

}  // namespace

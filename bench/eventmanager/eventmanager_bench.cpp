// Event manager benchmarks: post throughput from one and from four producers into one
// loop, and the post-to-dispatch latency of an idle loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "mc_event.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// One consumer loop on its own thread for the whole run.
struct Consumer {
  std::atomic<uint64_t> received{0};
  std::atomic<int64_t> lastLatencyNs{-1};
  int loopId = 0;
  int handlerId = 0;
  std::thread thread;

  static int proc(uintptr_t user, int code, uintptr_t p1, uintptr_t) {
    auto *self = reinterpret_cast<Consumer *>(user);
    if (code == 2) self->lastLatencyNs.store(nowNs() - int64_t(p1), std::memory_order_release);
    self->received.fetch_add(1, std::memory_order_release);
    return 0;
  }

  Consumer() {
    event_manager_initialize(nullptr, nullptr, nullptr);
    std::promise<void> ready;
    thread = std::thread([&] {
      loopId = McEventLoop_attachThread();
      McEventHandler h{reinterpret_cast<uintptr_t>(this), proc};
      handlerId = McEventLoop_addHandler(&h, __FILE__, __LINE__);
      ready.set_value();
      McEventLoop_run();
      McEventLoop_detachThread();
    });
    ready.get_future().wait();
  }
  ~Consumer() {
    McEventLoop_postQuit(loopId, 0);
    thread.join();
    event_manager_finalize();
  }
};

Consumer &consumer() {
  static Consumer c;
  return c;
}

void BM_PostThroughput(benchmark::State &state) {
  Consumer &c = consumer();
  const int producers = int(state.range(0));
  constexpr int kPerProducer = 20000;
  for (auto _ : state) {
    uint64_t target = c.received.load() + uint64_t(producers) * kPerProducer;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerProducer; ++i)
          while (!McEvent_post(c.loopId, c.handlerId, 1, uintptr_t(i), 0)) std::this_thread::yield();
      });
    }
    for (auto &t : threads) t.join();
    while (c.received.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
}
BENCHMARK(BM_PostThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PostToDispatchLatency(benchmark::State &state) {
  Consumer &c = consumer();
  std::vector<int64_t> samples;
  for (auto _ : state) {
    c.lastLatencyNs.store(-1);
    McEvent_post(c.loopId, c.handlerId, 2, uintptr_t(nowNs()), 0);
    int64_t latency;
    while ((latency = c.lastLatencyNs.load(std::memory_order_acquire)) < 0) std::this_thread::yield();
    samples.push_back(latency);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = double(samples[samples.size() / 2]) / 1000.0;
    state.counters["p99_us"] = double(samples[samples.size() * 99 / 100]) / 1000.0;
  }
}
BENCHMARK(BM_PostToDispatchLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// What the wave sound tests share: waiting for a condition, running on the module thread, the
// frames a disk-driver file holds, and a stand-in item that records what a wave object reports.
#ifndef SOUNDEFFECT_WAVE_TEST_SUPPORT_H
#define SOUNDEFFECT_WAVE_TEST_SUPPORT_H

#include "disk_audio_frames.h"
#include "soundeffect_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wavetest {

// Waits up to a generous deadline for the condition.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs fn on the module thread and waits for it.
template <typename Fn>
void onModule(Fn fn) {
  ASSERT_TRUE(Soundeffect_runOnThread([](void *arg) { (*static_cast<Fn *>(arg))(); }, &fn));
}

// The samples of a disk-driver file without its all-zero frames.
inline std::vector<int16_t> heardFrames(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return diskFramesWithoutSilence(reinterpret_cast<const uint8_t *>(file.data()), file.size());
}

// What a wave object reports to its item, when a test drives the object directly.
struct Reports {
  std::mutex lock;
  std::vector<int> statuses;
  static int notify(SeItem *item, int kind, int p1, int) {
    auto *me = reinterpret_cast<Reports *>(item);
    std::lock_guard hold(me->lock);
    if (kind == 1) me->statuses.push_back(p1);
    return 1;
  }
  bool has(int status) {
    std::lock_guard hold(lock);
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
  }
  SeItem *item() { return reinterpret_cast<SeItem *>(this); }
};

}  // namespace wavetest

#endif

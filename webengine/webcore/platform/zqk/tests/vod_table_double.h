// The "vod" table of the tests: the recording player front end of the media object tests
// (vodtest::FrontEndDouble, which calls back from a thread of its own) in the slots the media
// elements use, registered under "vod". It also keeps the video windows written (property 26)
// as rectangles and answers the video rectangle (property 34) the test sets.
#pragma once

#include "vod_frontend_double.h"

#include "sdk_module.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vodtest {

class VodTableDouble {
 public:
  // `withFrontEnd` false: the table is registered with its player slots still empty.
  explicit VodTableDouble(bool withFrontEnd = true, bool failOpen = false) {
    sdk_modBridge_initialize();
    front_.install(failOpen);
    current_ = this;
    const VodFrontEnd *t = VodFrontEnd_get();
    if (withFrontEnd) {
      slots_[23] = reinterpret_cast<void *>(t->m_player_open);
      slots_[24] = reinterpret_cast<void *>(setProperty);
      slots_[25] = reinterpret_cast<void *>(getProperty);
      slots_[26] = reinterpret_cast<void *>(t->m_player_play);
      slots_[27] = reinterpret_cast<void *>(t->m_player_pause);
      slots_[28] = reinterpret_cast<void *>(t->m_player_seek);
      slots_[29] = reinterpret_cast<void *>(t->m_player_close);
      slots_[32] = reinterpret_cast<void *>(t->m_player_stop);
    }
    SdkModule record{};
    record.table = slots_.data();
    sdk_unregisterModule("vod");
    sdk_registerModule("vod", &record);
  }
  ~VodTableDouble() {
    sdk_unregisterModule("vod");
    current_ = nullptr;
  }
  VodTableDouble(const VodTableDouble &) = delete;
  VodTableDouble &operator=(const VodTableDouble &) = delete;

  FrontEndDouble &front() { return front_; }
  // The recorded calls without the property reads.
  std::vector<std::string> calls() { return front_.calls(); }
  bool called(const std::string &line) {
    for (const std::string &c : front_.calls())
      if (c == line) return true;
    return false;
  }
  // "x y w h" of every window written, oldest first.
  std::vector<std::string> windows() {
    std::lock_guard<std::mutex> hold(lock_);
    return windows_;
  }
  // Property reads so far (an element that polls its player reads on every poll).
  int reads() const { return reads_.load(); }
  void setVideoRect(int x, int y, int w, int h) {
    std::lock_guard<std::mutex> hold(lock_);
    videoRect_ = {x, y, w, h};
  }

 private:
  static int setProperty(MPlayerInstance *i, int property, uintptr_t value) {
    if (property == 26 && value) {
      const auto *r = reinterpret_cast<const int32_t *>(value);
      std::lock_guard<std::mutex> hold(current_->lock_);
      current_->windows_.push_back(std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) +
                                   " " + std::to_string(r[3]));
      return 0;
    }
    return VodFrontEnd_get()->m_player_set_property(i, property, value);
  }
  static int getProperty(MPlayerInstance *i, int property, void *out) {
    ++current_->reads_;
    if (property == 34 && out) {
      std::lock_guard<std::mutex> hold(current_->lock_);
      std::memcpy(out, current_->videoRect_.data(), sizeof(int32_t) * 4);
      return 0;
    }
    return VodFrontEnd_get()->m_player_get_property(i, property, out);
  }

  static inline VodTableDouble *current_ = nullptr;
  FrontEndDouble front_;
  std::array<void *, 40> slots_{};
  std::mutex lock_;
  std::vector<std::string> windows_;
  std::array<int32_t, 4> videoRect_{0, 0, 0, 0};
  std::atomic<int> reads_{0};
};

}  // namespace vodtest

// Eight numbers handed out round-robin: taking one tries the numbers from the one after the
// last handed out, wrapping; the accesses name their locks after them.
#pragma once

#include <mutex>

namespace localav {

class NumberPool {
 public:
  static constexpr int kSize = 8;
  // 0..7, or -1 when all are taken.
  int take() {
    std::lock_guard hold(lock_);
    for (int tries = 0; tries < kSize; ++tries) {
      const int n = (next_ + tries) % kSize;
      if (used_[n]) continue;
      used_[n] = true;
      next_ = (n + 1) % kSize;
      return n;
    }
    return -1;
  }
  void give(int n) {
    std::lock_guard hold(lock_);
    if (n >= 0 && n < kSize) used_[n] = false;
  }

 private:
  std::mutex lock_;
  bool used_[kSize] = {};
  int next_ = 0;
};

}  // namespace localav

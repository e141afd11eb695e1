// The kit lock: held by every native for its duration, so that the holder is "the virtual
// machine's thread" of the natives; released whole only inside the waits of asynchronous
// natives and event reads, and taken again afterwards at the same depth.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kit_internal.h"

namespace kit {
namespace {

std::mutex gMutex;
std::condition_variable gFree;
std::thread::id gOwner;
int gDepth = 0;

}  // namespace

void lock() {
  std::unique_lock hold(gMutex);
  const auto me = std::this_thread::get_id();
  if (gDepth > 0 && gOwner == me) {
    ++gDepth;
    return;
  }
  gFree.wait(hold, [] { return gDepth == 0; });
  gOwner = me;
  gDepth = 1;
}

void unlock() {
  std::lock_guard hold(gMutex);
  if (gDepth == 0 || gOwner != std::this_thread::get_id()) return;
  if (--gDepth == 0) {
    gOwner = {};
    gFree.notify_one();
  }
}

int releaseAll() {
  std::lock_guard hold(gMutex);
  if (gDepth == 0 || gOwner != std::this_thread::get_id()) return 0;
  const int depth = gDepth;
  gDepth = 0;
  gOwner = {};
  gFree.notify_one();
  return depth;
}

void retake(int depth) {
  if (depth <= 0) return;
  std::unique_lock hold(gMutex);
  gFree.wait(hold, [] { return gDepth == 0; });
  gOwner = std::this_thread::get_id();
  gDepth = depth;
}

bool heldByMe() {
  std::lock_guard hold(gMutex);
  return gDepth > 0 && gOwner == std::this_thread::get_id();
}

}  // namespace kit

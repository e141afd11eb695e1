// The kit lock: held by every native for its duration, so that the holder is "the virtual
// machine's thread" of the natives; released whole only inside the waits of asynchronous
// natives and event reads, and taken again afterwards at the same depth. A recursive mutex
// with the holder's depth kept per thread, so that the common path is one lock and one unlock.

#include <mutex>

#include "kit_internal.h"

namespace kit {
namespace {

std::recursive_mutex gMutex;
thread_local int tDepth = 0;

}  // namespace

void lock() {
  gMutex.lock();
  ++tDepth;
}

void unlock() {
  if (tDepth == 0) return;
  --tDepth;
  gMutex.unlock();
}

int releaseAll() {
  const int depth = tDepth;
  for (int i = 0; i < depth; ++i) gMutex.unlock();
  tDepth = 0;
  return depth;
}

void retake(int depth) {
  for (int i = 0; i < depth; ++i) gMutex.lock();
  tDepth += depth > 0 ? depth : 0;
}

bool heldByMe() { return tDepth > 0; }

}  // namespace kit

// The section rings of shared memory: the service's writer and the reader of the ring's owner
// (see McTransportRing in mc_transport.h). Only offsets cross between the two sides, each
// published with release and read with acquire; the reader checks every offset and length it
// reads from the shared bytes before it uses them.
#include "mc_transport_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr uint16_t kNoSlot = 0xFFFF;
constexpr uint32_t kEntryHeader = sizeof(McTransportRingEntry);

uint32_t align4(uint32_t n) { return (n + 3u) & ~3u; }

uint32_t loadAcquire(uint32_t &word) { return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire); }
void storeRelease(uint32_t &word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

}  // namespace

bool McTransportRing_write(McTransportRing *ring, uint16_t slot, int version, const uint8_t *data, uint32_t length) {
  const uint32_t size = ring->size;
  const uint32_t need = kEntryHeader + align4(length);
  uint32_t w = std::atomic_ref<uint32_t>(ring->writeOffset).load(std::memory_order_relaxed);
  const uint32_t r = loadAcquire(ring->readOffset);
  // Both offsets sit in shared memory: one beyond the ring means damaged bytes, never a place
  // to write. A bad read offset drops the section (the reader resets itself to the write
  // offset); a bad write offset empties the ring at the reader's place.
  if (r > size) return false;
  if (w > size) {
    w = r;
    storeRelease(ring->writeOffset, w);
  }
  uint32_t at;
  if (w >= r) {
    if (need + (r == 0 ? 4u : 0u) <= size - w) {
      at = w;
    } else if (need + 4u <= r) {
      if (size - w >= kEntryHeader) {
        McTransportRingEntry marker{kNoSlot, 0, 0, 0, 0};
        std::memcpy(ring->data + w, &marker, sizeof marker);
      }
      at = 0;
    } else {
      return false;
    }
  } else if (need + 4u <= r - w) {
    at = w;
  } else {
    return false;
  }
  McTransportRingEntry entry{slot, 0, version, length, 0};
  std::memcpy(ring->data + at, &entry, sizeof entry);
  if (length) std::memcpy(ring->data + at + kEntryHeader, data, length);
  storeRelease(ring->writeOffset, at + need);
  return true;
}

extern "C" int McTransportRing_read(McTransportRing *ring, McTransportRingEntry *entry, void *buffer, int room) {
  if (!ring || !entry) return -1;
  const uint32_t size = ring->size;
  for (int hops = 0; hops < 2; ++hops) {
    uint32_t r = std::atomic_ref<uint32_t>(ring->readOffset).load(std::memory_order_relaxed);
    uint32_t w = loadAcquire(ring->writeOffset);
    if (r == w) {
      // Empty: clear the notice first, then look again, so that a section written in
      // between is either seen now or announced anew.
      storeRelease(ring->notified, 0);
      w = loadAcquire(ring->writeOffset);
      if (r == w) return MC_TRANSPORT_RING_EMPTY;
    }
    if (r > size || w > size) {
      storeRelease(ring->readOffset, w);
      return -1;
    }
    if (size - r < kEntryHeader) {
      storeRelease(ring->readOffset, 0);
      continue;
    }
    McTransportRingEntry e;
    std::memcpy(&e, ring->data + r, sizeof e);
    if (e.slot == kNoSlot) {
      storeRelease(ring->readOffset, 0);
      continue;
    }
    if (e.length > size - r - kEntryHeader) {
      storeRelease(ring->readOffset, w); // damaged: drop what is there
      return -1;
    }
    *entry = e;
    if (buffer && room > 0 && e.length)
      std::memcpy(buffer, ring->data + r + kEntryHeader, std::min<uint32_t>(e.length, static_cast<uint32_t>(room)));
    storeRelease(ring->readOffset, r + kEntryHeader + align4(e.length));
    return static_cast<int>(e.length);
  }
  return MC_TRANSPORT_RING_EMPTY;
}


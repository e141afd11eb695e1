// libFuzzer target over the DVB device's input from the transport service: a section ring in
// shared memory (whose header and entries another process could have damaged) drained as the
// device drains it, and the section check on every entry taken. The input is a script: each
// step writes a section into the ring, scribbles over ring bytes or offsets, or takes entries
// into a buffer of a chosen room (a heap block of exactly that size, so AddressSanitizer sees
// a read or write past it). Seeds: fuzz/device_ring_corpus.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../../wrapperos/demux/src/mc_transport_ring.h"
#include "dvbc_device.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size, at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const uint32_t ringSize = 64u + 4u * (in.word() % 1024u);
  std::vector<uint8_t> memory(sizeof(McTransportRing) + ringSize);
  auto *ring = reinterpret_cast<McTransportRing *>(memory.data());
  ring->size = ringSize;
  int steps = 0;
  while (in.more() && ++steps < 256) {
    switch (in.byte() % 4) {
      case 0: {  // the service writes a section
        const uint16_t slot = in.byte();
        const uint32_t length = in.word() % 1100u;
        std::vector<uint8_t> section(length);
        for (uint8_t &b : section) b = in.byte();
        McTransportRing_write(ring, slot, in.byte(), section.data(), length);
        break;
      }
      case 1: {  // damaged shared bytes
        const uint32_t at = in.word() % ringSize;
        ring->data[at] = in.byte();
        break;
      }
      case 2: {  // damaged offsets
        const uint32_t value = in.word();
        if (in.byte() & 1) ring->readOffset = value;
        else ring->writeOffset = value;
        break;
      }
      default: {  // the device drains: entries into a buffer of `room` bytes, then the check
        const int room = 1 + in.word() % 2048;
        std::vector<uint8_t> buffer(static_cast<size_t>(room));
        McTransportRingEntry entry{};
        for (int taken = 0; taken < 64; ++taken) {
          const int n = McTransportRing_read(ring, &entry, buffer.data(), room);
          if (n < 0) break;
          if (ring->readOffset > ringSize + 3) __builtin_trap();
          if (n > room) continue;  // longer than the buffer: the device drops it
          if (n > 0 && dvbdevice_sectionsWellFormed(buffer.data(), n) && n < 3) __builtin_trap();
        }
        break;
      }
    }
  }
  return 0;
}

// The UART layer: five port slots, each with a ring of 128 received chunks. No port can be
// opened on this box; the rings are read by pcsl_uart_pollData.

#include "pcsl_uart.h"

#include <cstring>
#include <mutex>

#include "mc_mem.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

struct Chunk {
  int remaining = 0;
  int offset = 0;
  uint8_t *buffer = nullptr;
};

struct Port {
  bool attached = false;
  int handle = PCSL_UART_NONE;
  int current = 0;
  int pending = 0;
  Chunk ring[PCSL_UART_CHUNKS];
};

std::mutex gMutex;
Port gPorts[PCSL_UART_PORTS];

// The last slot holding the handle, or null.
Port *portOf(int handle) {
  Port *found = nullptr;
  for (auto &port : gPorts)
    if (port.attached && port.handle == handle) found = &port;
  return found;
}

void emptyRing(Port &port) {
  for (auto &chunk : port.ring) {
    McMem_free(chunk.buffer, "pcsl_uart", __LINE__);
    chunk = Chunk{};
  }
  port.current = 0;
  port.pending = 0;
}

}  // namespace

extern "C" {

void pcsl_uart_initialize(void) {}
void pcsl_uart_finalize(void) {}
int pcsl_uart_open(int, int, int) { return PCSL_UART_NONE; }
int pcsl_uart_close(int) { return -1; }
int pcsl_uart_write(int, const uint8_t *, int) { return 1; }
int pcsl_uart_configure(int, int) { return -1; }

int pcsl_uart_pollData(int handle, uint8_t *destination, int count) {
  std::lock_guard<std::mutex> lock(gMutex);
  Port *port = portOf(handle);
  if (port == nullptr) {
    KVM_LOG("[j2me][kvm][pcsl_uart][pcsl_uart_pollData] warning: uart notify wrong.\n");
    return 0;
  }
  int copied = 0;
  while (count > 0) {
    Chunk &chunk = port->ring[port->current];
    if (chunk.buffer == nullptr) break;
    if (chunk.remaining >= count) {
      std::memcpy(destination + copied, chunk.buffer + chunk.offset, static_cast<size_t>(count));
      chunk.offset += count;
      chunk.remaining -= count;
      port->pending -= count;
      copied += count;
      KVM_LOG("[j2me][kvm][pcsl_uart][pcsl_uart_pollData] %d bytes from chunk %d\n", count, port->current);
      break;
    }
    const int whole = chunk.remaining;
    std::memcpy(destination + copied, chunk.buffer + chunk.offset, static_cast<size_t>(whole));
    McMem_free(chunk.buffer, "pcsl_uart", __LINE__);
    chunk = Chunk{};
    port->current = (port->current + 1) % PCSL_UART_CHUNKS;
    port->pending -= whole;
    count -= whole;
    copied += whole;
    KVM_LOG("[j2me][kvm][pcsl_uart][pcsl_uart_pollData] chunk done, next %d\n", port->current);
  }
  return copied > 0 ? copied : -1;
}

int pcsl_uart_attach(int slot, int handle) {
  if (slot < 0 || slot >= PCSL_UART_PORTS) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  emptyRing(gPorts[slot]);
  gPorts[slot].handle = handle;
  gPorts[slot].attached = true;
  return 0;
}

int pcsl_uart_receive(int handle, const uint8_t *data, int length) {
  if (data == nullptr || length <= 0) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  Port *port = portOf(handle);
  if (port == nullptr) return -1;
  // Chunks are taken in ring order from the current one, so the filled ones follow it
  // without a gap and the first free slot after them is the next in order.
  for (int i = 0; i < PCSL_UART_CHUNKS; ++i) {
    Chunk &chunk = port->ring[(port->current + i) % PCSL_UART_CHUNKS];
    if (chunk.buffer != nullptr) continue;
    chunk.buffer = static_cast<uint8_t *>(McMem_malloc(static_cast<size_t>(length), "pcsl_uart", __LINE__));
    if (chunk.buffer == nullptr) return -1;
    std::memcpy(chunk.buffer, data, static_cast<size_t>(length));
    chunk.remaining = length;
    chunk.offset = 0;
    port->pending += length;
    return 0;
  }
  return -1;
}

int pcsl_uart_pending(int handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  const Port *port = portOf(handle);
  return port == nullptr ? -1 : port->pending;
}

void pcsl_uart_reset(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto &port : gPorts) {
    emptyRing(port);
    port.handle = PCSL_UART_NONE;
    port.attached = false;
  }
}

}  // extern "C"

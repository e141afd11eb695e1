// Host text as a MIDlet hands it to the natives (0-300 bytes, zero bytes anywhere): every
// accepted text starts with four parts of 1-3 digits, each at most 255, and its address
// formats back to the same value; nothing is read past the given bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "midp_socket.h"

namespace {

// The address the first four parts of `text` (up to `size` bytes) name, or false when they
// are not four dot-separated parts of 1-3 digits, each at most 255, ended by the text's end,
// a zero byte or a dot.
bool expected(const uint8_t *text, size_t size, uint32_t *address) {
  size_t i = 0;
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    uint32_t n = 0;
    int digits = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      n = n * 10 + static_cast<uint32_t>(text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits < 1 || digits > 3 || n > 255) return false;
    const bool ended = i >= size || text[i] == 0;
    if (part < 3) {
      if (ended || text[i] != '.') return false;
      ++i;
    } else if (!ended && text[i] != '.') {
      return false;
    }
    value = value << 8 | n;
  }
  *address = value;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 300) return 0;
  // Exactly the given bytes on the heap: a read past them is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const int parsed = midp_ip_parseHostBytes(size == 0 ? nullptr : bytes.get(), static_cast<int>(size));
  if (size == 0 && parsed != -1) std::abort();
  if (size > MIDP_HOST_BYTES) {
    if (parsed != -1) std::abort();
    return 0;
  }
  uint32_t want = 0;
  const bool ok = expected(bytes.get(), size, &want);
  if (parsed != -1 && (!ok || static_cast<uint32_t>(parsed) != want)) std::abort();
  if (parsed == -1 && ok && want != 0xFFFFFFFFu) std::abort();
  // The text form of the address reads back to it.
  if (parsed != -1) {
    char text[16];
    const int n = midp_ip_format(text, sizeof text, static_cast<uint32_t>(parsed));
    if (n < 7 || n > 15 || text[n] != 0) std::abort();
    if (midp_ip_parse(text) != static_cast<uint32_t>(parsed)) std::abort();
  }
  return 0;
}

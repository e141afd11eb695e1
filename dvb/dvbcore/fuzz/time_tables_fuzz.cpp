// libFuzzer target over the TDT and TOT parsers (sections from the broadcast). The first byte
// picks the parser; the rest is the section, in a heap block of exactly its size so that
// AddressSanitizer catches a read past it. An accepted time must be a real one.
// Starting corpus: fuzz/time_corpus (a TDT and TOTs as the tests make them).
#include <cstdint>
#include <cstring>
#include <vector>

#include "dvb_tdt.h"
#include "fuzz_stubs.h"

extern "C" void sdk_hexdump(const char *, const void *, long) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool tot = data[0] & 1;
  std::vector<uint8_t> section(data + 1, data + size);
  auto *exact = new uint8_t[section.size() ? section.size() : 1];
  if (!section.empty()) std::memcpy(exact, section.data(), section.size());
  const int length = static_cast<int>(section.size());
  DvbTimeRecord t{};
  int entries = 0;
  const int result = tot ? DvbTime_parseTot(exact, length, &t, &entries) : DvbTime_parseTdt(exact, length, &t);
  if (result == DVB_TIME_OK) {
    if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) __builtin_trap();
    if (t.hour > 23 || t.minute > 59 || t.second > 59) __builtin_trap();
    if (tot && (entries * 13 > length || (entries == 0) != (t.offset == DVB_TIME_NO_OFFSET)))
      __builtin_trap();
    if (tot && entries > 0 && (t.offset < -(165 * 3660) || t.offset > 165 * 3660)) __builtin_trap();
    if (!tot && t.offset != DVB_TIME_NO_OFFSET) __builtin_trap();
  }
  delete[] exact;
  return 0;
}

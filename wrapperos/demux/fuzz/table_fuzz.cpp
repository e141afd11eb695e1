// libFuzzer target over the whole-table collector of the transport service: the input is
// cut into sections (a length byte, then that many bytes, patched into a plausible long
// section header so the collector gets deep), fed as one filter's stream. Invariants: a
// sub-table comes out as whole sections back to back in number order, of at most 256
// sections; nothing comes out after the end of the table; a random refusal (ring full)
// only delays the end.
#include "../src/mc_table_collector.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Walks a delivered sub-table: sections back to back, numbers 0..last in order.
void checkSubTable(const std::vector<uint8_t> &t) {
  size_t at = 0;
  int expect = 0;
  int last = -1;
  while (at < t.size()) {
    check(t.size() - at >= 12);
    const size_t len = ((static_cast<size_t>(t[at + 1]) & 0x0F) << 8 | t[at + 2]) + 3;
    check(len <= t.size() - at);
    check(t[at + 6] == expect);
    if (last < 0) last = t[at + 7];
    check(t[at + 7] == last);
    at += len;
    ++expect;
  }
  check(expect == last + 1 && expect <= 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  mctransport::TableCollector collector;
  std::vector<uint8_t> out;
  bool ended = false;
  size_t at = 0;
  while (at < size) {
    const size_t n = data[at++];
    if (n > size - at) break;
    std::vector<uint8_t> s(data + at, data + at + n);
    at += n;
    if (s.size() >= 3) {
      // Make the length field tell the truth most of the time, so sections are taken.
      const size_t len = s.size() - 3;
      if (!(s[1] & 0x40)) {
        s[1] = static_cast<uint8_t>((s[1] & 0xF0) | ((len >> 8) & 0x0F));
        s[2] = static_cast<uint8_t>(len);
      }
    }
    uint64_t key = 0;
    const auto o = collector.add(s.data(), s.size(), out, &key);
    check(!ended || o == mctransport::TableCollector::Outcome::Nothing);
    if (o == mctransport::TableCollector::Outcome::SubTable) {
      checkSubTable(out);
      if (n & 1) collector.redo(key);  // no room this time
    } else if (o == mctransport::TableCollector::Outcome::End) {
      collector.finish();
      ended = true;
    }
  }
  return 0;
}

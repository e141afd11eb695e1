#include "mc_table_collector.h"

#include <algorithm>

namespace mctransport {

namespace {

constexpr size_t kHeader = 8; // through last_section_number
constexpr size_t kCrc = 4;

} // namespace

void TableCollector::restart(SubTable &t, uint8_t version, uint8_t last) {
  t.version = version;
  t.last = last;
  t.have = 0;
  t.delivered = false;
  for (auto &s : t.sections) s.clear();
}

TableCollector::Outcome TableCollector::add(const uint8_t *s, size_t length, Bytes &out, uint64_t *key) {
  if (ended_ || !s || length < kHeader + kCrc) return Outcome::Nothing;
  // Long-form sections only, and only those that apply now.
  if (!(s[1] & 0x80) || !(s[5] & 0x01)) return Outcome::Nothing;
  // Whole sections only: a sub-table's readers walk it by the length fields.
  if ((static_cast<size_t>(s[1] & 0x0F) << 8 | s[2]) + 3 != length) return Outcome::Nothing;
  const uint8_t tableId = s[0];
  const uint16_t extension = static_cast<uint16_t>(s[3] << 8 | s[4]);
  const uint8_t version = (s[5] >> 1) & 0x1F;
  const uint8_t number = s[6];
  const uint8_t last = s[7];
  if (number > last) return Outcome::Nothing;

  // The sub-table: table id and extension, plus the ids that tell one TS (SDT) or one
  // service of one TS (EIT) from another. A BAT's bytes 8-9 are its descriptor length,
  // which may differ between its sections: never part of the key.
  uint64_t extra = 0;
  if (tableId == 0x42 || tableId == 0x46) {
    if (length < kHeader + 2 + kCrc) return Outcome::Nothing;
    extra = static_cast<uint64_t>(s[8]) << 8 | s[9];
  } else if (tableId >= 0x4E && tableId <= 0x6F) {
    if (length < kHeader + 4 + kCrc) return Outcome::Nothing;
    extra = static_cast<uint64_t>(s[8]) << 24 | static_cast<uint64_t>(s[9]) << 16 |
            static_cast<uint64_t>(s[10]) << 8 | s[11];
  }
  const uint64_t k = static_cast<uint64_t>(tableId) << 48 | static_cast<uint64_t>(extension) << 32 | extra;

  if (!hasFirst_) {
    hasFirst_ = true;
    firstKey_ = k;
    firstNumber_ = number;
  } else if (k == firstKey_ && number == firstNumber_) {
    // A cycle went by. It ends only when everything seen in it has gone out; otherwise the
    // missing sections may come in the next one.
    const bool all = std::all_of(tables_.begin(), tables_.end(), [](const auto &t) { return t.second.delivered; });
    if (all) return Outcome::End;
  }

  auto [it, fresh] = tables_.try_emplace(k);
  SubTable &t = it->second;
  if (fresh || t.version != version || t.last != last) restart(t, version, last);
  if (t.delivered) return Outcome::Nothing;
  Bytes &slot = t.sections[number];
  if (!slot.empty()) return Outcome::Nothing; // a repeat within the cycle
  slot.assign(s, s + length);
  if (++t.have != t.last + 1) return Outcome::Nothing;

  size_t total = 0;
  for (int i = 0; i <= t.last; ++i) total += t.sections[static_cast<size_t>(i)].size();
  out.clear();
  out.reserve(total);
  for (int i = 0; i <= t.last; ++i) {
    Bytes &part = t.sections[static_cast<size_t>(i)];
    out.insert(out.end(), part.begin(), part.end());
    Bytes().swap(part);
  }
  t.have = 0;
  t.delivered = true;
  *key = k;
  return Outcome::SubTable;
}

void TableCollector::redo(uint64_t key) {
  auto it = tables_.find(key);
  if (it == tables_.end()) return;
  restart(it->second, it->second.version, it->second.last);
}

} // namespace mctransport

// software.upgrade's readers of outside texts and bytes (see o_software_upgrade_text.h).
#include "o_software_upgrade_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace tavrix3js {

namespace {

struct ManualKey {
  std::string_view key;
  int value;
};
// Case-sensitive prefixes, tried in this order.
constexpr ManualKey kManualKeys[] = {{"frequency", 15}, {"symbolRate", 17}, {"modulation", 16},
                                     {"pid", 18},       {"tableId", 19},    {"version", 20},
                                     {"type", 21},      {"flag", 22},       {"softwareType", 23}};
constexpr int kModulationKey = 16;
constexpr std::string_view kCompelModulations[] = {"16-QAM", "32-QAM", "64-QAM", "128-QAM", "256-QAM", "512-QAM", "1024-QAM"};
constexpr uint8_t kCompelModulationCodes[] = {1, 2, 3, 4, 5, 8, 9};
constexpr int32_t kDefaultModulation = 3;

std::string cut(std::string_view text, size_t most) { return std::string(text.substr(0, most)); }

// Decimal as the loader's texts are read: leading blanks and a sign, no digits → 0; saturated
// at the 32-bit range.
int64_t decimal32(const std::string &text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return std::clamp<long long>(v, INT32_MIN, INT32_MAX);
}

}  // namespace

std::vector<CompelValue> upgradeParseCompel(const std::string &text, std::vector<std::string> *unknown) {
  std::vector<CompelValue> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(';', at), text.size());
    std::string_view token(text.data() + at, end - at);
    at = end + 1;
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    if (token.empty()) continue;
    const ManualKey *key = nullptr;
    for (const ManualKey &k : kManualKeys)
      if (token.substr(0, k.key.size()) == k.key) {
        key = &k;
        break;
      }
    if (!key) {
      if (unknown) unknown->emplace_back(token);
      continue;
    }
    token.remove_prefix(key->key.size());
    while (!token.empty() && (token.front() == '=' || token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    const std::string value = cut(token, 63);
    int32_t number = kDefaultModulation;
    if (key->value == kModulationKey) {
      for (size_t i = 0; i < std::size(kCompelModulations); ++i)
        if (value.compare(0, kCompelModulations[i].size(), kCompelModulations[i]) == 0) {
          number = kCompelModulationCodes[i];
          break;
        }
    } else {
      number = static_cast<int32_t>(decimal32(value));
    }
    out.push_back({key->value, number});
  }
  return out;
}

int64_t upgradeParseTime(const std::string &value) {
  const std::string text = cut(value, 63);
  int64_t parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3 && at <= text.size(); ++i) {
    const size_t end = std::min(text.find(':', at), text.size());
    parts[i] = decimal32(text.substr(at, end - at));
    at = end + 1;
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

uint32_t upgradeToBcd(uint32_t value) {
  uint32_t bcd = 0;
  for (int shift = 0; value != 0 && shift < 32; shift += 4, value /= 10) bcd |= (value % 10) << shift;
  return bcd;
}

UpgradeDescriptorFields upgradeDecodeDescriptor(const uint8_t *buffer, int length) {
  UpgradeDescriptorFields f;
  // Fields are read only where the buffer holds them; a short buffer gives zero fields.
  if (!buffer || length < kUpgradeDescriptorLength || buffer[0] != kUpgradeDescriptorTag) return f;
  auto be = [&](int offset, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | buffer[offset + i];
    return v;
  };
  f.redundantFrequency = upgradeToBcd(be(8, 3)) << 8;
  f.mainFrequency = upgradeToBcd(be(21, 3)) << 8;
  f.symbolRate = upgradeToBcd(be(24, 2)) << 4;
  f.modulation = buffer[26];
  f.pid = static_cast<uint16_t>(be(27, 2));
  return f;
}

}  // namespace tavrix3js

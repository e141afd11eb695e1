// What software.upgrade reads from outside texts and bytes, with no side effect: compel's
// "name=value;..." tokens, setTime's "h:m:s", and the operator's own 37-byte upgrade descriptor
// from the broadcast. The object applies the results.
#ifndef O_SOFTWARE_UPGRADE_TEXT_H
#define O_SOFTWARE_UPGRADE_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix3js {

// One compel token: the DVB module value it sets (15 frequency ... 23 softwareType) and the
// number. Modulation names give their code (16-QAM 1 ... 1024-QAM 9, else 3); other values
// read as decimal, cut at 63 characters.
struct CompelValue {
  int key;
  int32_t number;
};
// The tokens of `text` in order; the tokens no key names go to `unknown` when given.
std::vector<CompelValue> upgradeParseCompel(const std::string &text, std::vector<std::string> *unknown);

// "h:m:s" (cut at 63 characters; a missing or wrong part reads 0; no range) as seconds. Each
// part saturates at the 32-bit range, so neither the seconds nor their milliseconds overflow.
int64_t upgradeParseTime(const std::string &text);

// The descriptor's tuning: BCD frequencies << 8, BCD symbol rate << 4, modulation, PID; all
// zero unless the buffer holds the 37 bytes and begins with tag 0x81.
struct UpgradeDescriptorFields {
  uint32_t redundantFrequency = 0, mainFrequency = 0, symbolRate = 0;
  uint8_t modulation = 0;
  uint16_t pid = 0;
};
UpgradeDescriptorFields upgradeDecodeDescriptor(const uint8_t *buffer, int length);

// Binary value → the same decimal digits read as hexadecimal (47400 → 0x47400).
uint32_t upgradeToBcd(uint32_t value);

constexpr int kUpgradeDescriptorLength = 37;
constexpr uint8_t kUpgradeDescriptorTag = 0x81;

}  // namespace tavrix3js

#endif

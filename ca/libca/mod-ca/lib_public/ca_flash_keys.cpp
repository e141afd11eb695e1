// The service key sequence that erases the CA flash: a start key and six following keys, each
// within 800 ms of the one before, as config.ini "ca-flash-clear-keys" lists them (seven key
// codes, decimal or 0x hexadecimal, separated by commas or blanks; an empty value turns the
// sequence off). SI thread only.
#include <cstdlib>
#include <cstring>

#include "ca_flash.h"
#include "ca_internal.h"
#include "sdk_ini.h"

namespace {

constexpr int kKeys = 7;
constexpr int64_t kGapMs = 800;
// The developer's sequence: Home, then 1 9 9 8 0 7.
constexpr const char *kDefaultKeys = "36,49,57,57,56,48,55";

// The seven codes, or false when the sequence is off or the setting is not seven numbers.
bool sequence(int (&keys)[kKeys]) {
  const char *text = sdk_ini_getString("ca-flash-clear-keys");
  if (!text) text = kDefaultKeys;
  int n = 0;
  for (const char *p = text; *p;) {
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    char *end = nullptr;
    const long value = std::strtol(p, &end, 0);
    if (end == p || n == kKeys) return false;
    keys[n++] = static_cast<int>(value);
    p = end;
  }
  return n == kKeys;
}

}  // namespace

extern "C" int CAManager_thirdflash_keyStep(CAManager *m, int key, int64_t now) {
  int keys[kKeys];
  if (!m || !sequence(keys)) return 0;
  uint32_t &step = m->serviceSequence;
  if (key == keys[0]) {
    step = step == 0 ? 1 : 0;
  } else if (step >= 1 && step < kKeys && key == keys[step]) {
    ++step;
  } else {
    step = 0;
  }
  m->serviceSequenceStart = now;
  return static_cast<int>(step);
}

extern "C" void CAManager_thirdflash_keyTimeout(CAManager *m, int64_t now) {
  if (m && m->serviceSequence != 0 && now - m->serviceSequenceStart > kGapMs) m->serviceSequence = 0;
}

// 64-bit values held as two 32-bit words (high first), the form in which file positions,
// byte counts and long times travel between the player, the file slots and the format players.
#include "bmedia.h"
#include "bmedia_log.h"

namespace {

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined;
// high 1 and low 5 give 4294967301.
constexpr uint64_t toU64(BMediaU64 a) { return (static_cast<uint64_t>(a.high) << 32) | a.low; }
constexpr BMediaU64 fromU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

void logDivZero() { BMEDIA_LOG("[VOD][AVPLAYER][MISC] div 0 is not allowed \n"); }

}  // namespace

extern "C" {

BMediaU64 BMediaU64_add(BMediaU64 a, BMediaU64 b) { return fromU64(toU64(a) + toU64(b)); }
BMediaU64 BMediaU64_addU32(BMediaU64 a, uint32_t n) { return fromU64(toU64(a) + n); }

// A negative n is logged but still applied: it is sign-extended to 64 bits, so subtracting -5 adds
// 5. Going below zero wraps, 3 minus 5 giving high 0xFFFFFFFF and low 0xFFFFFFFE.
BMediaU64 BMediaU64_subU32(BMediaU64 a, int32_t n) {
  if (n < 0) BMEDIA_LOG("[VOD][AVPLAYER][MISC] Offset Less Than Zero,Perhaps do not We Want\n");
  return fromU64(toU64(a) - static_cast<uint64_t>(static_cast<int64_t>(n)));
}

BMediaU64 BMediaU64_sub(BMediaU64 a, BMediaU64 b) { return fromU64(toU64(a) - toU64(b)); }
// The wrapped difference is read as signed, so 3 against 5 gives -2, correct while the true
// distance fits in int64_t.
int64_t BMediaU64_diff(BMediaU64 a, BMediaU64 b) { return static_cast<int64_t>(toU64(a) - toU64(b)); }
int64_t BMediaU64_sum(BMediaU64 a, BMediaU64 b) { return static_cast<int64_t>(toU64(a) + toU64(b)); }
BMediaU64 BMediaU64_mulU32(BMediaU64 a, uint32_t n) { return fromU64(toU64(a) * n); }

// A zero divisor answers zero, which the caller cannot tell from a real zero quotient.
BMediaU64 BMediaU64_divU32(BMediaU64 a, uint32_t n) {
  if (n == 0) {
    logDivZero();
    return BMediaU64{0, 0};
  }
  return fromU64(toU64(a) / n);
}

// Only the low 32 bits of the quotient survive: 0x200000000 divided by 2 answers 0.
uint32_t BMediaU64_divU32ToU32(BMediaU64 a, uint32_t n) {
  if (n == 0) {
    logDivZero();
    return 0;
  }
  return static_cast<uint32_t>(toU64(a) / n);
}

uint32_t BMediaU64_divU32Quiet(BMediaU64 a, uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(toU64(a) / n); }
uint32_t BMediaU64_modU32(BMediaU64 a, uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(toU64(a) % n); }

int BMediaU64_compare(BMediaU64 a, BMediaU64 b) {
  const uint64_t x = toU64(a), y = toU64(b);
  return x > y ? 1 : (x == y ? 0 : -1);
}

int BMediaU64_compareU32(BMediaU64 a, uint32_t n) { return BMediaU64_compare(a, BMediaU64{0, n}); }
int64_t BMediaU64_toInt64(BMediaU64 a) { return static_cast<int64_t>(toU64(a)); }

}  // extern "C"

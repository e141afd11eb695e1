// The bit readers (a cursor over a byte array and the exponential-Golomb primitives the H.264
// parameter-set reader uses), sample vectors and byte swapping for the APE decoder, and the
// big-endian and AMF readers of the FLV metadata. Every read checks the bytes that are left.
#include "bmedia.h"
#include "bmedia_log.h"
#include "mc_mem.h"

#include <bit>
#include <cstring>

namespace {

// Absolute bit index of (byte, bit), counting from the most significant bit of byte 0.
constexpr uint64_t bitIndex(uint32_t byte, int bit) { return static_cast<uint64_t>(byte) * 8 + (7 - bit); }

// The caller must keep the index below eight times the array size, as nothing is checked here.
// Index 10 is byte 1, shifted right by 5.
int bitAt(const uint8_t *data, uint64_t index) { return (data[index / 8] >> (7 - index % 8)) & 1; }

// The longest prefix whose value still fits a non-negative answer.
constexpr int kMaxZeros = 31;

}  // namespace

extern "C" {

void BMedia_bitreader_init(BMediaBitReader *reader, const uint8_t *data, uint32_t size) {
  if (!reader) return;
  reader->data = data;
  // A null array gets size 0, so later reads fail at their bounds check and never touch the
  // pointer.
  reader->size = data ? size : 0;
  reader->byte_pos = 0;
  reader->bit_pos = 0;
}

// Answers 0 or 1, or -1 at the end of the data or for a bit position outside 0..7; a failed read
// leaves the cursor where it was.
int BMedia_bitreader_read_bit(BMediaBitReader *reader) {
  if (!reader || !reader->data || reader->byte_pos >= reader->size) return -1;
  if (reader->bit_pos < 0 || reader->bit_pos > 7) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] Invalid bit. Must be 0..7.\n");
    return -1;
  }
  // The bit position is a shift count: 7 is the first bit of a byte in stream order and 0 the
  // last, so it counts down and starts again at 7 in the next byte.
  const int bit = (reader->data[reader->byte_pos] >> reader->bit_pos) & 1;
  if (--reader->bit_pos < 0) {
    reader->bit_pos = 7;
    ++reader->byte_pos;
  }
  return bit;
}

// Decodes from the cursor into locals and moves the cursor only on success, so after -1 the same
// position can be tried again.
int BMedia_bitreader_read_ue(BMediaBitReader *reader) {
  if (!reader) return -1;
  uint32_t byte = 0;
  int bit = 0;
  const int value = BMedia_vlc_read_ue(reader->data, reader->size, reader->byte_pos, reader->bit_pos, &byte, &bit);
  if (value < 0) return -1;
  reader->byte_pos = byte;
  reader->bit_pos = bit;
  return value;
}

// Passes over one code without computing its value. Unlike the read, it sets no limit of 31 on the
// prefix, so it can also step over codes the read refuses.
int BMedia_bitreader_skip_ue(BMediaBitReader *reader) {
  if (!reader) return -1;
  uint32_t byte = 0;
  int bit = 0;
  if (BMedia_vlc_skip(reader->data, reader->size, reader->byte_pos, reader->bit_pos, &byte, &bit) != 0) return -1;
  reader->byte_pos = byte;
  reader->bit_pos = bit;
  return 0;
}

// Counts the zero bits up to the next one bit and reports where that one bit stands, not the bit
// after it. On failure the byte and zero-count outputs stay untouched, while the bit output
// already holds the starting bit.
int BMedia_vlc_find_prefix(const uint8_t *data, uint32_t len, uint32_t byte, int bit, uint32_t *out_byte,
                           int *out_bit, int *out_zeros) {
  if (out_bit) *out_bit = bit;
  if (bit < 0 || bit > 7) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] Invalid bit. Must be 0..7.\n");
    return -1;
  }
  const uint64_t end = static_cast<uint64_t>(len) * 8;
  // A code with z leading zeros takes 2z + 1 bits, so an array of len bytes can hold at most 4 *
  // len - 1 of them. For 2 bytes that is 7 zeros (15 bits); 8 would need 17.
  const int64_t limit = 4 * static_cast<int64_t>(len) - 1;
  int64_t zeros = 0;
  uint64_t index = bitIndex(byte, bit);
  while (data && index < end && zeros <= limit) {
    if (bitAt(data, index)) {
      if (out_byte) *out_byte = static_cast<uint32_t>(index / 8);
      if (out_bit) *out_bit = 7 - static_cast<int>(index % 8);
      if (out_zeros) *out_zeros = static_cast<int>(zeros);
      return 0;
    }
    ++zeros;
    ++index;
  }
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] not enough data sent for this vlc value\n");
  return -1;
}

int BMedia_vlc_skip(const uint8_t *data, uint32_t len, uint32_t byte, int bit, uint32_t *out_byte, int *out_bit) {
  uint32_t one_byte = 0;
  int one_bit = 0, zeros = 0;
  if (BMedia_vlc_find_prefix(data, len, byte, bit, &one_byte, &one_bit, &zeros) != 0) return -1;
  // Behind the one bit come as many suffix bits as there were zeros. The result may equal the bit
  // count of the array: the code then ended on the last bit, and the position names the byte just
  // past the data.
  const uint64_t after = bitIndex(one_byte, one_bit) + 1 + static_cast<uint64_t>(zeros);
  if (after > static_cast<uint64_t>(len) * 8) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] not enough data sent for this vlc value\n");
    return -1;
  }
  if (out_byte) *out_byte = static_cast<uint32_t>(after / 8);
  if (out_bit) *out_bit = 7 - static_cast<int>(after % 8);
  return 0;
}

// Decodes one unsigned code as 2^zeros - 1 + suffix and reports the position behind it. Byte 0x28
// from bit 7 reads 00101: two zeros, suffix 01, value 3 + 1 = 4, and the next position is byte 0,
// bit 2.
int BMedia_vlc_read_ue(const uint8_t *data, uint32_t len, uint32_t byte, int bit, uint32_t *out_byte, int *out_bit) {
  // These two bytes serve only the log line, and count as 0 where they lie outside the array.
  const unsigned first = data && byte < len ? data[byte] : 0;
  const unsigned next = data && byte + 1 < len ? data[byte + 1] : 0;
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] vlc: %02x%02x %u, bit %d\n", first, next, len, bit);
  uint32_t one_byte = 0;
  int one_bit = 0, zeros = 0;
  if (BMedia_vlc_find_prefix(data, len, byte, bit, &one_byte, &one_bit, &zeros) != 0) return -1;
  if (zeros > kMaxZeros) {
    // 2^32 - 1 and above do not fit the answer; -1 would read as a value.
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] vlc value too large for this algorithm\n");
    return -1;
  }
  uint64_t index = bitIndex(one_byte, one_bit) + 1;
  uint64_t suffix = 0;
  if (zeros == 0) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] prefix len 0, done\n");
  } else {
    // Checked before the loop because bitAt has no bounds check of its own.
    if (index + static_cast<uint64_t>(zeros) > static_cast<uint64_t>(len) * 8) {
      BMEDIA_LOG("[VOD][AVPLAYER][MISC] not enough data sent for this vlc value\n");
      return -1;
    }
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] prefix len %d, index %u bit %d\n", zeros, static_cast<unsigned>(index / 8),
               7 - static_cast<int>(index % 8));
    for (int i = 0; i < zeros; ++i) suffix = (suffix << 1) | static_cast<uint64_t>(bitAt(data, index++));
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] prefix len %d, suffix val %x\n", zeros, static_cast<unsigned>(suffix));
  }
  // The shift is done in 64 bits, since 31 zeros would otherwise reach the sign bit of an int.
  const uint32_t value = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
  const uint32_t end_byte = static_cast<uint32_t>(index / 8);
  const int end_bit = 7 - static_cast<int>(index % 8);
  if (out_byte) *out_byte = end_byte;
  if (out_bit) *out_bit = end_bit;
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] result = %d (%u, %d)\n", static_cast<int>(value), end_byte, end_bit);
  return static_cast<int>(value);
}

// Reads three consecutive bytes: profile, constraint flags, level. An "extra" flag is set when the
// stream claims conformance to a profile other than its own: 42 C0 1E (hex) gives profile 66,
// level 30, set0 extra 0 and set1 extra 1. The answer is 0 in every case; the valid field tells
// whether the bytes were usable.
int BMedia_avc_profile_flags(BMediaAvcProfileInfo *info, const uint8_t *bytes, uint32_t len) {
  if (!info) return 0;
  *info = BMediaAvcProfileInfo{};
  if (!bytes || len < 3) return 0;
  info->valid = 1;
  info->profile_idc = bytes[0];
  info->level_idc = bytes[2];
  const int c = bytes[1];
  info->constraint_set0_extra = (c & 0x80) && info->profile_idc != 66;
  info->constraint_set1_extra = (c & 0x40) && info->profile_idc != 77;
  info->constraint_set2_extra = (c & 0x20) && info->profile_idc != 88;
  info->constraint_set3_extra = (c & 0x10) && info->profile_idc != 100;
  return 0;
}

// The vector helpers run over the APE decoder's filters (orders up to 1,280 per sample): their
// operands never overlap, and they are built vectorised whatever the build's level.
__attribute__((optimize("tree-vectorize"))) void BMedia_vector_add16(int16_t *__restrict dst,
                                                                     const int16_t *__restrict src, int n) {
  // Sums wrap at 16 bits and do not saturate: 32767 + 1 gives -32768.
  for (int i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(static_cast<uint16_t>(dst[i]) + static_cast<uint16_t>(src[i]));
}

__attribute__((optimize("tree-vectorize"))) void BMedia_vector_sub16(int16_t *__restrict dst,
                                                                     const int16_t *__restrict src, int n) {
  // Wraps the same way, so it exactly undoes an addition of the same vector.
  for (int i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(static_cast<uint16_t>(dst[i]) - static_cast<uint16_t>(src[i]));
}

__attribute__((optimize("tree-vectorize"))) int32_t BMedia_vector_dot16(const int16_t *a, const int16_t *b, int n,
                                                                        int shift) {
  uint32_t sum = 0;  // wraps like the decoder's 32-bit accumulator
  // Each product is shifted before it is added, which differs from shifting the total: products 3
  // and 3 with shift 1 give 1 + 1 = 2, not 3. Summing unsigned keeps the wrap defined.
  for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>((static_cast<int32_t>(a[i]) * b[i]) >> shift);
  return static_cast<int32_t>(sum);
}

uint32_t BMedia_swap32(uint32_t x) { return __builtin_bswap32(x); }

// Each element is read before its own place is written, so source and destination may be the same
// array. For 19 elements, two blocks of eight run first and the last loop does three.
void BMedia_swap32_array(uint32_t *dst, const uint32_t *src, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) dst[i + k] = BMedia_swap32(src[i + k]);
  for (; i < n; ++i) dst[i] = BMedia_swap32(src[i]);
}

int16_t BMedia_clamp16(int32_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x)); }

uint32_t BMedia_read_u8(const uint8_t *p) { return p[0]; }

uint64_t BMedia_read_u64_be(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// AMF numbers are big-endian IEEE doubles; the bits are reinterpreted, not converted. 40 59
// followed by six zero bytes is 100.0.
double BMedia_amf_read_double(const uint8_t *p) { return std::bit_cast<double>(BMedia_read_u64_be(p)); }

// Searches the raw bytes for the key and takes the first match, stepping over the type byte
// without examining it. -1.0 stands for not found.
double BMedia_amf_find_number(const char *key, const uint8_t *buffer, uint32_t count) {
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] Key Input %s \n", key ? key : "");
  if (!key || !*key || !buffer) return -1.0;
  const size_t keylen = std::strlen(key);
  // The key, its type byte and the eight number bytes must all lie in the buffer.
  const uint64_t need = keylen + 1 + 8;
  for (uint64_t i = 0; i + need <= count; ++i)
    if (std::memcmp(buffer + i, key, keylen) == 0) return BMedia_amf_read_double(buffer + i + keylen + 1);
  return -1.0;
}

// The bound passed is the largest a 16-bit length can need, so it never rejects a string: the
// caller must know that the prefix and the whole text are readable.
char *BMedia_amf_read_string(const uint8_t *p) { return BMedia_amf_read_string_bounded(p, 2u + 0xFFFFu); }

// Needs three readable bytes. Null stands for the end marker 00 00 09, but also for a failed
// allocation.
char *BMedia_amf_read_string_or_end(const uint8_t *p) {
  if (p[0] == 0 && p[1] == 0 && p[2] == 9) return nullptr;
  return BMedia_amf_read_string(p);
}

// Copies a string with a two-byte big-endian length into new memory that the caller owns. A length
// of 0 gives an allocated empty string, not null.
char *BMedia_amf_read_string_bounded(const uint8_t *p, uint32_t avail) {
  if (!p || avail < 2) return nullptr;
  const uint32_t n = (static_cast<uint32_t>(p[0]) << 8) | p[1];
  // The subtraction cannot wrap, as fewer than 2 bytes were refused above. A length of 3 needs 5
  // bytes available.
  if (n > avail - 2) return nullptr;
  // The extra zeroed byte terminates the text, which has no terminator in the data.
  auto *text = static_cast<char *>(McMem_calloc(n + 1, 1, __FILE__, __LINE__));
  if (!text) return nullptr;
  std::memcpy(text, p + 2, n);
  return text;
}

char *BMedia_amf_read_string_or_end_bounded(const uint8_t *p, uint32_t avail) {
  if (!p || avail < 2) return nullptr;
  // The marker must be tested first: its two leading zeros would otherwise read as an empty
  // string.
  if (avail >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 9) return nullptr;
  return BMedia_amf_read_string_bounded(p, avail);
}

}  // extern "C"

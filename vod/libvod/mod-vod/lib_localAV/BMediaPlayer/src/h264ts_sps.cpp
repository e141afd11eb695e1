// The sequence parameter set analysis: the fields up to the frame cropping, as the H.264
// standard lays them out (clause 7.3.2.1.1), read from a copy without emulation-prevention
// bytes through the media library's bit reader. Each read fails at the end of the copy.
#include "h264ts_sps.h"

#include <array>
#include <cstdint>

#include "bmedia.h"
#include "bmedia_log.h"

namespace {

using bmedia::kMiscTag;
constexpr const char *kTag = kMiscTag;

class SpsReader {
 public:
  SpsReader(const uint8_t *data, uint32_t size) {
    BMedia_bitreader_init(&reader_, data, size);
    reader_.bit_pos = 7;
  }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  // Moves the byte index only and keeps the bit position, so it lands on the start of a byte only
  // when the reader already stands on a byte boundary, as it does after the eight profile bits.
  void skipTo(uint32_t byte) { reader_.byte_pos = byte; }
  // Failure is sticky: after the first failed read, this and the code readers answer 0 without
  // touching the data, so the parser can run on and check ok() once at the end.
  uint32_t bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n && ok_; ++i) {
      const int bit = BMedia_bitreader_read_bit(&reader_);
      if (bit < 0) fail();
      value = (value << 1) | static_cast<uint32_t>(bit > 0);
    }
    return ok_ ? value : 0;
  }
  // An unsigned code, failing above `most`.
  uint32_t ue(uint32_t most) {
    if (!ok_) return 0;
    const int value = BMedia_bitreader_read_ue(&reader_);
    if (value < 0 || static_cast<uint32_t>(value) > most) fail();
    return ok_ ? static_cast<uint32_t>(value) : 0;
  }
  // A signed code, failing outside [least, most].
  int32_t se(int32_t least, int32_t most) {
    const uint32_t code = ue(0x7FFFFFFEu);
    // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
    const int64_t value = code & 1 ? static_cast<int64_t>((code + 1) / 2) : -static_cast<int64_t>(code / 2);
    if (value < least || value > most) fail();
    return ok_ ? static_cast<int32_t>(value) : 0;
  }

 private:
  BMediaBitReader reader_{};
  bool ok_ = true;
};

// These profiles carry the chroma, bit depth and scaling fields. A wrong answer here would shift
// every later read, since the fields have no markers of their own.
bool highProfile(uint32_t profile) {
  for (uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
    if (p == profile) return true;
  return false;
}

// Scaling lists are read and dropped; each delta lies in -128..127.
void skipScalingList(SpsReader &in, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && in.ok(); ++j) {
    // Once next becomes 0 no more deltas are in the stream, and the remaining turns consume
    // nothing. With last 8, a delta of -8 gives (8 - 8 + 256) % 256 = 0 and ends the reading.
    if (next != 0) next = (last + in.se(-128, 127) + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

extern "C" {

// The data must begin at the profile byte, after the NAL unit header. Width and height are written
// only on success; -1 leaves both as they were.
int h264ts_parse_sps(const uint8_t *sps, uint32_t length, int32_t *width, int32_t *height) {
  if (!sps || length < 4 || !width || !height) return -1;
  // The copy without the 0x03 of each 00 00 03.
  std::array<uint8_t, H264TS_SPS_MAX_BYTES> raw{};
  uint32_t size = 0, zeros = 0;
  // Bytes 00 00 03 01 are copied as 00 00 01. The zero count restarts after a dropped byte, so the
  // next 03 needs two fresh zeros before it. Input beyond the array's size is cut off, which
  // matters only if the fields read here extend past the cut.
  for (uint32_t i = 0; i < length && size < raw.size(); ++i) {
    if (zeros >= 2 && sps[i] == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = sps[i] == 0 ? zeros + 1 : 0;
    raw[size++] = sps[i];
  }
  SpsReader in(raw.data(), size);
  const uint32_t profile = in.bits(8);
  BMEDIA_LOG("%s sps analysze: profile_idc = %d\n", kTag, static_cast<int>(profile));
  in.skipTo(3);  // constraint flags and level_idc
  const uint32_t id = in.ue(31);
  BMEDIA_LOG("%s sps analysze: seq_parameter_set_id = %d\n", kTag, static_cast<int>(id));
  // Profiles without the chroma field are 4:2:0, value 1, which the cropping units below depend
  // on.
  uint32_t chroma = 1;
  if (highProfile(profile)) {
    chroma = in.ue(3);
    if (chroma == 3) in.bits(1);  // separate_colour_plane_flag
    in.ue(6);                     // bit_depth_luma_minus8
    in.ue(6);                     // bit_depth_chroma_minus8
    in.bits(1);                   // qpprime_y_zero_transform_bypass_flag
    if (in.bits(1)) {             // seq_scaling_matrix_present_flag
      // The first six lists have 16 entries and the rest 64; 4:4:4 has four more of the large
      // ones.
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists && in.ok(); ++i)
        if (in.bits(1)) skipScalingList(in, i < 6 ? 16 : 64);
    }
  }
  in.ue(12);  // log2_max_frame_num_minus4
  const uint32_t pocType = in.ue(2);
  if (pocType == 0) {
    in.ue(12);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    in.bits(1);  // delta_pic_order_always_zero_flag
    in.se(INT32_MIN + 1, INT32_MAX);
    in.se(INT32_MIN + 1, INT32_MAX);
    const uint32_t cycle = in.ue(255);
    for (uint32_t i = 0; i < cycle && in.ok(); ++i) in.se(INT32_MIN + 1, INT32_MAX);
  }
  in.ue(16);   // max_num_ref_frames
  in.bits(1);  // gaps_in_frame_num_value_allowed_flag
  // The limit allows 1024 macroblocks, or 16384 pixels. After a failed read this is 1, a harmless
  // placeholder that the final check rejects.
  const uint32_t widthMbs = in.ue(1023) + 1;
  BMEDIA_LOG("%s sps analysze: pic_width_in_mbs_minus1 = %u\n", kTag, widthMbs - 1);
  const uint32_t heightUnits = in.ue(1023) + 1;
  BMEDIA_LOG("%s sps analysze: pic_height_in_map_units_minus1 = %u\n", kTag, heightUnits - 1);
  const uint32_t frameMbsOnly = in.bits(1);
  BMEDIA_LOG("%s sps analysze: frame_mbs_only_flag = %u\n", kTag, frameMbsOnly);
  if (!frameMbsOnly) in.bits(1);  // mb_adaptive_frame_field_flag
  in.bits(1);                     // direct_8x8_inference_flag
  int64_t w = static_cast<int64_t>(widthMbs) * 16;
  // A map unit covers 16 lines when all pictures are frames and 32 otherwise: 68 units or 34 units
  // both give 1088.
  int64_t h = static_cast<int64_t>(2 - frameMbsOnly) * 16 * heightUnits;
  if (in.bits(1)) {  // frame_cropping_flag
    const uint32_t left = in.ue(0xFFFF), right = in.ue(0xFFFF), top = in.ue(0xFFFF), bottom = in.ue(0xFFFF);
    // Cropping counts in chroma samples, and in line pairs when fields are allowed. For 4:2:0
    // frames of 1088 lines, a bottom value of 4 removes 4 * 2 = 8 and leaves 1080; with fields the
    // unit is 4, so 2 does the same.
    const int64_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const int64_t unitY = (chroma == 1 ? 2 : 1) * (2 - static_cast<int64_t>(frameMbsOnly));
    // Signed 64-bit arithmetic lets cropping larger than the picture come out negative, where
    // unsigned values would wrap to a huge size.
    w -= (static_cast<int64_t>(left) + right) * unitX;
    h -= (static_cast<int64_t>(top) + bottom) * unitY;
  }
  if (!in.ok() || w <= 0 || h <= 0) {
    BMEDIA_LOG("%s sps analysze: damaged sequence parameter set\n", kTag);
    return -1;
  }
  BMEDIA_LOG("%s sps analysze: final picture dimensions = %ux%u\n", kTag, static_cast<unsigned>(w),
             static_cast<unsigned>(h));
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return 0;
}

}  // extern "C"

// The boot picture: written into the NVRAM region of kind 16, as it is or as a BMP.
#include "control_interface.h"

#include "control_internal.h"
#include "control_registry.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "tavrix_porting.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// ControlNvram_burnPicture reads the ini entry "nvram-ad-type" and takes one of two routes: the
// given bytes go to the region unchanged, or they are decoded through the control registry,
// rebuilt by ControlNvram_writeBmp in a temporary buffer and burnt from there.
// ControlNvram_bmpSize fixes the length for both the allocation and the writer's own check, so the
// two agree. No state is kept between calls, and the three extern functions report failure as 0.
constexpr int kBootPictureRegion = 16;
constexpr long kHeaderSize = 54;
constexpr int kMaxSide = 16384;

// Stores byte by byte, low byte first, so the BMP fields come out little-endian on any host and p
// needs no alignment.
void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

long rowBytes(int width, int bits) {
  // Every BMP row is padded to a multiple of four bytes.
  return bits == 32 ? 4L * width : (2L * width + 3) & ~3L;
}

struct Region {
  void *base = nullptr;
  long size = 0;
  int sections = 0;
  int sectionSize = 0;
};

// The region of the boot picture; false (logged) when the porting layer has none.
bool bootRegion(Region *r) {
  if (tavrix_porting_nvram_info(&r->base, &r->sections, &r->sectionSize, kBootPictureRegion) < 0) {
    CTRL_LOG(7, "[CONTROL] : burn pic fail, no NVRAM region %d\n", kBootPictureRegion);
    return false;
  }
  // A count or section size of zero or less gives size 0, which burnPicture turns into a failure
  // through its writeLength check.
  r->size = r->sections > 0 && r->sectionSize > 0 ? static_cast<long>(r->sections) * r->sectionSize : 0;
  return true;
}

}  // namespace

extern "C" {

long ControlNvram_bmpSize(int width, int height, int bits) {
  // The side limit keeps the largest result at 54 + 4 * 16384 * 16384 bytes, which still fits a
  // signed 32-bit long. Example: 3 x 2 at 16 bits is 54 + 8 * 2 = 70.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || (bits != 16 && bits != 32)) return 0;
  return kHeaderSize + rowBytes(width, bits) * height;
}

long ControlNvram_writeBmp(const uint32_t *pixels, int width, int height, int pitch, int bits, void *buffer,
                           long size) {
  const long total = ControlNvram_bmpSize(width, height, bits);
  if (!pixels || !buffer || total == 0 || size < total || pitch < 4 * width) return 0;
  const long row = rowBytes(width, bits);
  auto *out = static_cast<unsigned char *>(buffer);
  // Clearing everything first supplies the row padding and the header fields not set below, among
  // them the compression field, where 0 means uncompressed.
  std::memset(out, 0, static_cast<size_t>(total));
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, static_cast<uint32_t>(total));
  put32(out + 10, kHeaderSize);
  put32(out + 14, 40);
  put32(out + 18, static_cast<uint32_t>(width));
  put32(out + 22, static_cast<uint32_t>(height));  // positive: rows are stored bottom-up
  put16(out + 26, 1);
  put16(out + 28, static_cast<uint32_t>(bits));
  put32(out + 34, static_cast<uint32_t>(row * height));
  const auto *base = reinterpret_cast<const unsigned char *>(pixels);
  for (int y = 0; y < height; ++y) {
    // The last picture row is the first BMP row.
    const auto *src = reinterpret_cast<const uint32_t *>(base + static_cast<long>(height - 1 - y) * pitch);
    unsigned char *dst = out + kHeaderSize + row * y;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = src[x];
      if (bits == 32) {
        put32(dst + 4 * x, v);
      } else {
        // Keeps the top five bits of each colour as 5-5-5 and drops the top byte: 0xFFFF8000
        // becomes 31, 16 and 0, stored as 0x7E00.
        put16(dst + 2 * x, ((v >> 19) & 0x1F) << 10 | ((v >> 11) & 0x1F) << 5 | ((v >> 3) & 0x1F));
      }
    }
  }
  return total;
}

int ControlNvram_burnPicture(const void *bytes, int length) {
  if (!bytes || length <= 0) return 0;
  const char *type = sdk_ini_getString("nvram-ad-type");
  // A missing entry means raw mode too; the comparison ignores case.
  if (!type || strcasecmp(type, "bmp") != 0) {
    // Raw mode: the bytes as they are, at most the size of the region.
    Region region;
    if (!bootRegion(&region)) return 0;
    const long writeLength = std::min<long>(length, region.size);
    if (writeLength <= 0) {
      CTRL_LOG(7, "[CONTROL] : burn pic fail, writeLen is %ld\n", writeLength);
      return 0;
    }
    tavrix_porting_nvram_erase(region.base, static_cast<int>(region.size));
    return tavrix_porting_nvram_burn(region.base, bytes, static_cast<int>(writeLength), 1) < 0 ? 0 : 1;
  }

  auto decode = ControlRegistry_get()->ControlPicture_decode;
  if (!decode) {
    control_logAbsent("ControlPicture_decode");
    return 0;
  }
  const int width = std::max(0, sdk_ini_getInt("nvram-ad-width"));
  const int height = std::max(0, sdk_ini_getInt("nvram-ad-height"));
  // Both sides must be set: a width of 1280 with height 0 passes 0, 0 and the picture keeps its
  // own size.
  const bool scaled = width > 0 && height > 0;
  ControlPicture picture{};
  if (!decode(bytes, length, scaled ? width : 0, scaled ? height : 0, &picture) || !picture.pixels) return 0;
  const char *bitsText = sdk_ini_getString("nvram-ad-bits");
  // Only the exact text "32" selects 32 bits; a missing entry or other text gives 16.
  const int bits = bitsText && !std::strcmp(bitsText, "32") ? 32 : 16;
  int result = 0;
  const long size = ControlNvram_bmpSize(picture.width, picture.height, bits);
  void *bmp = size > 0 ? MC_MALLOC(static_cast<size_t>(size)) : nullptr;
  const long bmpLength =
      bmp ? ControlNvram_writeBmp(picture.pixels, picture.width, picture.height, picture.pitch, bits, bmp, size) : 0;
  Region region;
  if (bmpLength > 0 && bootRegion(&region)) {
    const long writeLength = std::min(bmpLength, region.size);
    CTRL_LOG(7, "[CONTROL] : tavrix_porting_nvram_info, sect_size = %d, numberofsections = %d,writeLen=%ld\n",
             region.sectionSize, region.sections, writeLength);
    if (writeLength <= 0) {
      CTRL_LOG(7, "[CONTROL] : burn pic fail, writeLen is %ld\n", writeLength);
    } else {
      result = tavrix_porting_nvram_burn(region.base, bmp, static_cast<int>(writeLength), 1) < 0 ? 0 : 1;
    }
  }
  // The pixels belong to the picture until this call, so it comes after writeBmp has copied them;
  // failures since the decode also fall through to here with result still 0.
  if (auto release = ControlRegistry_get()->ControlPicture_release) release(&picture);
  if (bmp) MC_FREE(bmp);
  return result;
}

}  // extern "C"

// The upgrade image reader: bounded big-endian reads, the CRC-8 and the digest checks.
#include "upg_image.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "loader_log.h"
#include "sdk_digest.h"

#define IMAGE_TAG "[LOADER][APP_LOADER][UpgImage]"

namespace {

constexpr std::array<uint8_t, 256> makeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    table[static_cast<size_t>(i)] = crc;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kCrc8Table = makeCrc8Table();

// A window of bytes; every read names its offset and length and fails when they do not fit.
class BoundedReader {
 public:
  BoundedReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool fits(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool u32(size_t offset, uint32_t *out) const {
    if (!fits(offset, 4)) return false;
    const uint8_t *p = data_ + offset;
    *out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return true;
  }
  bool u16(size_t offset, uint16_t *out) const {
    if (!fits(offset, 2)) return false;
    *out = static_cast<uint16_t>((data_[offset] << 8) | data_[offset + 1]);
    return true;
  }
  const uint8_t *at(size_t offset, size_t length) const { return fits(offset, length) ? data_ + offset : nullptr; }

 private:
  const uint8_t *data_;
  size_t size_;
};

bool isLowerHex(const char *text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

}  // namespace

extern "C" uint8_t UPGHttp_Crc8(uint8_t start, const void *buffer, size_t length) {
  uint8_t crc = start;
  const auto *p = static_cast<const uint8_t *>(buffer);
  for (size_t i = 0; i < length; ++i) crc = kCrc8Table[crc ^ p[i]];
  return crc;
}

int UpgImage_readSubFileHead(const uint8_t *head, UpgSubFile *out) {
  const BoundedReader reader(head, kUpgSubFileHead);
  reader.u16(0, &out->index);
  reader.u16(2, &out->fileType);
  std::memcpy(out->crc, head + 88, kUpgCrcTableSize);
  reader.u32(196, &out->length);
  if (out->blocks() > static_cast<uint32_t>(kUpgCrcTableSize)) {
    LOADER_LOG(7, IMAGE_TAG " sub-file %u of %u bytes has more than %d blocks: refused\n", out->index, out->length,
               kUpgCrcTableSize);
    return -1;
  }
  return 0;
}

int UpgImage_parse(const uint8_t *image, size_t size, UpgImage *out) {
  *out = UpgImage{};
  const BoundedReader reader(image, size);
  const uint8_t *mark = reader.at(0, 4);
  if (mark == nullptr || std::memcmp(mark, "TVRX", 4) != 0) {
    LOADER_LOG(7, IMAGE_TAG " MARK is ERROR !!   is not match tavrix format !\n");
    return kUpgVerifyFailed;
  }
  if (!reader.u32(4, &out->length) || size_t{out->length} + 8 != size) {
    LOADER_LOG(7, IMAGE_TAG " length field %u does not match %zu bytes\n", out->length, size);
    return kUpgVerifyFailed;
  }
  if (!reader.u32(136, &out->payloadLength) || !reader.u32(140, &out->subFileCount) ||
      !reader.fits(kUpgPayloadOffset, size_t{out->payloadLength} + kUpgTrailer) ||
      out->payloadLength < kUpgContainerHead - kUpgPayloadOffset) {
    LOADER_LOG(7, IMAGE_TAG " payload of %u bytes does not fit the image\n", out->payloadLength);
    return kUpgVerifyFailed;
  }
  const size_t payloadEnd = kUpgPayloadOffset + out->payloadLength;
  const BoundedReader payload(image, payloadEnd);
  size_t at = kUpgContainerHead;
  for (uint32_t i = 0; i < out->subFileCount; ++i) {
    const uint8_t *head = payload.at(at, kUpgSubFileHead);
    if (head == nullptr) {
      LOADER_LOG(7, IMAGE_TAG " sub-file head %u of %u past the payload\n", i, out->subFileCount);
      return kUpgVerifyFailed;
    }
    UpgSubFile sub;
    if (UpgImage_readSubFileHead(head, &sub) != 0) return kUpgVerifyFailed;
    sub.dataOffset = at + kUpgSubFileHead;
    if (!payload.fits(sub.dataOffset, sub.length)) {
      LOADER_LOG(7, IMAGE_TAG " sub-file %u of %u bytes past the payload\n", sub.index, sub.length);
      return kUpgVerifyFailed;
    }
    at = sub.dataOffset + sub.length;
    out->subFiles.push_back(sub);
  }
  const uint8_t *trailer = reader.at(payloadEnd, kUpgTrailer);
  out->verifyType = trailer[0];
  std::memcpy(out->digest, trailer + 4, 32);
  out->digest[32] = '\0';
  return kUpgOk;
}

int UpgImage_verifyDigest(const uint8_t *image, const UpgImage &parsed, const UpgProgress &progress) {
  SdkMd5Context md5;
  sdk_md5_init(&md5);
  const uint8_t *at = image + kUpgPayloadOffset;
  size_t remainder = parsed.payloadLength;
  while (remainder > kUpgDigestPiece) {
    sdk_md5_update(&md5, at, static_cast<unsigned>(kUpgDigestPiece));
    at += kUpgDigestPiece;
    remainder -= kUpgDigestPiece;
    if (progress)
      progress(static_cast<int>((uint64_t{parsed.payloadLength} - remainder) * 100 / parsed.payloadLength));
  }
  sdk_md5_update(&md5, at, static_cast<unsigned>(remainder));
  unsigned char digest[16];
  sdk_md5_final(digest, &md5);
  char computed[33];
  for (int i = 0; i < 16; ++i) std::snprintf(computed + 2 * i, 3, "%02x", digest[i]);
  if (parsed.verifyType != 1) {
    LOADER_LOG(7, IMAGE_TAG " verify type %u asks for no check: refused\n", parsed.verifyType);
    return kUpgVerifyFailed;
  }
  if (!isLowerHex(parsed.digest, 32)) {
    LOADER_LOG(7, IMAGE_TAG " digest is not 32 lowercase hex digits\n");
    return kUpgVerifyFailed;
  }
  LOADER_LOG(7, IMAGE_TAG " md5 %s, image names %s\n", computed, parsed.digest);
  if (std::memcmp(computed, parsed.digest, 32) != 0) {
    LOADER_LOG(7, IMAGE_TAG " md5 key is  ERROR !!\n");
    return kUpgVerifyFailed;
  }
  return kUpgOk;
}

int UpgImage_verifyBlocks(const uint8_t *image, const UpgImage &parsed) {
  for (const UpgSubFile &sub : parsed.subFiles) {
    for (uint32_t block = 0; block < sub.blocks(); ++block) {
      const size_t offset = size_t{block} * kUpgBlockSize;
      const size_t n = sub.length - offset < kUpgBlockSize ? sub.length - offset : kUpgBlockSize;
      const uint8_t crc = UPGHttp_Crc8(0xFF, image + sub.dataOffset + offset, n);
      if (crc != sub.crc[block]) {
        LOADER_LOG(7, IMAGE_TAG " sub-file %u block %u: crc %u, expected %u\n", sub.index, block + 1, crc,
                   sub.crc[block]);
        return kUpgWriteFailed;
      }
    }
  }
  return kUpgOk;
}

#include "rdfs_image.h"

#include <cstring>

namespace rdfs {

uint32_t readBe32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t readBe16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

ImageHeader probeHeader(const uint8_t *data, size_t length) {
  ImageHeader header;
  if (data && length > kHeaderSize && data[0] == 0x18 && data[1] == 0x1C && data[2] == 0x1D &&
      data[30] == 0x0D && data[31] == 0x0A) {
    header.present = true;
    header.format = static_cast<int8_t>(data[10]);
    header.count = static_cast<uint16_t>(readBe32(data + 25));
    header.dataStart = kHeaderSize;
  }
  return header;
}

std::vector<ImageRecord> readDirectory(const ImageHeader &header, const ReadAt &readAt) {
  std::vector<ImageRecord> records;
  uint64_t at = header.dataStart;
  if (header.format == 0) {
    uint8_t rec[kRecord0Size];
    while (readAt(at, rec, sizeof rec) == sizeof rec && rec[0] != 0) {
      rec[kRecord0NameMax] = 0;  // byte 22 always reads as zero
      ImageRecord r;
      r.name.assign(reinterpret_cast<const char *>(rec), strnlen(reinterpret_cast<const char *>(rec), kRecord0NameMax));
      r.offset = readBe32(rec + 24);
      r.size = readBe32(rec + 28);
      r.crc = readBe32(rec + 32);
      records.push_back(std::move(r));
      at += sizeof rec;
    }
  } else if (header.format == 2) {
    uint8_t rec[kRecord2Size];
    while (readAt(at, rec, sizeof rec) == sizeof rec) {
      uint16_t nameLength = readBe16(rec);
      if (nameLength == 0) break;
      ImageRecord r;
      r.name.resize(nameLength);
      if (readAt(at + sizeof rec, r.name.data(), nameLength) != nameLength) break;
      r.offset = readBe32(rec + 2);
      r.size = readBe32(rec + 6);
      r.crc = readBe32(rec + 10);
      records.push_back(std::move(r));
      at += sizeof rec + nameLength;
    }
  }
  return records;
}

}  // namespace rdfs

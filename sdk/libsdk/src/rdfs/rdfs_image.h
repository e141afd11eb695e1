/* The packed resource-image format: an optional 32-byte header and a directory of members in
 * format 0 (36-byte records, names of at most 22 characters) or format 2 (16-byte records
 * followed by the name). Integers are big-endian. */
#ifndef SDK_LIB_RDFS_IMAGE_H
#define SDK_LIB_RDFS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rdfs {

constexpr size_t kHeaderSize = 32;
constexpr size_t kProbeSize = 1024;
constexpr size_t kRecord0Size = 36;
constexpr size_t kRecord0NameMax = 22;
constexpr size_t kRecord2Size = 16;

struct ImageHeader {
  bool present = false;
  int format = 0;         // 0 or 2; anything else: no members
  uint16_t count = 0;     // only sizes the name index
  uint32_t dataStart = 0; // 32 with the header, else 0
};

struct ImageRecord {
  std::string name;
  uint32_t offset = 0;  // from the data start
  uint32_t size = 0;
  uint32_t crc = 0;
};

/* Probes the header in the first bytes of an image. */
ImageHeader probeHeader(const uint8_t *data, size_t length);

/* Reads up to `count` bytes at `offset` (counted from the start of the image), returns the
 * number read. */
using ReadAt = std::function<size_t(uint64_t offset, void *buffer, size_t count)>;

/* Reads the directory records in the header's format, up to the end marker or the first short
 * record. Another format gives no records. */
std::vector<ImageRecord> readDirectory(const ImageHeader &header, const ReadAt &readAt);

uint32_t readBe32(const uint8_t *p);
uint16_t readBe16(const uint8_t *p);

}  // namespace rdfs

#endif

// The upgrade image: a "TVRX" container of sub-files (a 200-byte head each, then the data) and
// a 40-byte verification trailer, all numbers big-endian. Every field is read through one
// bounded reader: a length or count is checked against the bytes at hand before it is used, so
// an image that points past its end is refused before anything reads or writes flash.
#ifndef UPG_IMAGE_H
#define UPG_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
/* CRC-8, reflected polynomial 0x8C, from `start`, no final inversion. */
uint8_t UPGHttp_Crc8(uint8_t start, const void *buffer, size_t length);
}

constexpr uint32_t kUpgBlockSize = 2u * 1024u * 1024u;
constexpr int kUpgCrcTableSize = 108;
constexpr size_t kUpgContainerHead = 152;
constexpr size_t kUpgPayloadOffset = 140;
constexpr size_t kUpgSubFileHead = 200;
constexpr size_t kUpgTrailer = 40;
constexpr size_t kUpgDigestPiece = 512u * 1024u;

// Failure reasons of the upgrade (the p2 of the failure event).
enum UpgFailure : int {
  kUpgOk = 0,
  kUpgWriteFailed = 200,
  kUpgNoRoom = 201,
  kUpgVerifyFailed = 600,
};

struct UpgSubFile {
  uint16_t index = 0;
  uint16_t fileType = 0;
  uint8_t crc[kUpgCrcTableSize] = {};
  uint32_t length = 0;
  size_t dataOffset = 0;  // from the image's start
  uint32_t blocks() const { return (length + kUpgBlockSize - 1) / kUpgBlockSize; }
};

struct UpgImage {
  uint32_t length = 0;         // bytes after the length field
  uint32_t payloadLength = 0;  // SSU_file_data_length
  uint32_t subFileCount = 0;
  uint8_t verifyType = 0;
  char digest[33] = {};
  std::vector<UpgSubFile> subFiles;
};

// Reads the container head, every sub-file head and the trailer of a whole image of `size`
// bytes. kUpgOk, or kUpgVerifyFailed for a wrong mark, a length field other than size - 8, a
// payload, count or sub-file that does not fit, or a sub-file of more than 108 blocks.
int UpgImage_parse(const uint8_t *image, size_t size, UpgImage *out);
// A percentage of a pass, reported as it grows.
using UpgProgress = std::function<void(int percent)>;
// The digest pass: the payload is digested in 512 KiB pieces; after each piece while more than
// 512 KiB remain, `progress` gets (1 - remainder / payload) x 100, truncated (the last piece
// reports nothing). Then the trailer must ask for MD5 (verify_type 1) and name the payload's
// digest in lowercase hex: kUpgOk, else kUpgVerifyFailed. An image asking for no check is
// refused after the pass.
int UpgImage_verifyDigest(const uint8_t *image, const UpgImage &parsed, const UpgProgress &progress = {});
// Every 2 MiB block of every sub-file matches its CRC-8 (over the block's bytes 0 to n - 1):
// kUpgOk, else kUpgWriteFailed.
int UpgImage_verifyBlocks(const uint8_t *image, const UpgImage &parsed);
// Reads one sub-file head from 200 bytes: 0, or -1 for more than 108 blocks.
int UpgImage_readSubFileHead(const uint8_t *head, UpgSubFile *out);

#endif

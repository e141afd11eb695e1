// The upgrade image read as it arrives: the container head, then each sub-file's head and its
// 2 MiB blocks, then the trailer, each piece taken whole once its bytes are at hand. Every
// block's CRC-8 is checked before it is handed on, so the sink never sees a byte that failed;
// only the container's head and the sub-file heads are kept, never the image.
#ifndef UPG_IMAGE_V2_H
#define UPG_IMAGE_V2_H

#include <cstddef>
#include <cstdint>

#include "upg_image.h"

// Where the checked pieces go. Each call answers kUpgOk or the failure reason that ends the
// upgrade.
class UpgStreamSink {
 public:
  virtual ~UpgStreamSink() = default;
  // A sub-file's head was read: its bank is chosen and made ready (erased).
  virtual int beginSubFile(const UpgSubFile &sub) = 0;
  // Bytes [offset, offset + n) of the sub-file, their block's CRC-8 checked.
  virtual int block(const UpgSubFile &sub, uint32_t offset, const uint8_t *data, size_t n) = 0;
};

class UpgStreamReader {
 public:
  // `contentLength` 0 when the server gave none; else the container's length field + 8 must
  // equal it.
  UpgStreamReader(UpgStreamSink *sink, long contentLength) : sink_(sink), contentLength_(contentLength) {}
  // The bytes the next piece needs (at most one block); 0 when the image is read or failed.
  size_t need() const;
  // Takes the next piece of exactly need() bytes: kUpgOk, or the failure reason (kept).
  int take(const uint8_t *piece);
  int result() const { return result_; }
  bool done() const { return phase_ == Phase::kDone && result_ == kUpgOk; }
  uint32_t containerLength() const { return length_; }
  uint32_t payloadLength() const { return payloadLength_; }
  // Bytes taken so far, and the sub-file data bytes checked and handed on.
  uint64_t taken() const { return taken_; }
  uint64_t dataDone() const { return dataDone_; }

 private:
  enum class Phase { kHead, kSubFileHead, kData, kGap, kTrailer, kDone };
  int fail(int reason);
  void nextSubFile();
  UpgStreamSink *sink_;
  long contentLength_;
  Phase phase_ = Phase::kHead;
  int result_ = kUpgOk;
  uint32_t length_ = 0, payloadLength_ = 0, subFileCount_ = 0, subFilesRead_ = 0;
  uint64_t at_ = 0;  // image offset of the next piece
  uint64_t taken_ = 0, dataDone_ = 0;
  UpgSubFile sub_;
  uint32_t subDone_ = 0;  // bytes of the current sub-file taken
};

#endif

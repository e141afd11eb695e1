// The streamed upgrade image reader (see upg_image_v2.h).
#include "upg_image_v2.h"

#include <cstring>

#include "loader_log.h"

#define STREAM_TAG "[LOADER][APP_LOADER][UPGHttp_DataProc_v2]"

namespace {

uint32_t be32(const uint8_t *p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

}  // namespace

size_t UpgStreamReader::need() const {
  if (result_ != kUpgOk) return 0;
  const uint64_t payloadEnd = uint64_t{kUpgPayloadOffset} + payloadLength_;
  switch (phase_) {
    case Phase::kHead:
      return kUpgContainerHead;
    case Phase::kSubFileHead:
      return kUpgSubFileHead;
    case Phase::kData: {
      const uint32_t left = sub_.length - subDone_;
      return left < kUpgBlockSize ? left : kUpgBlockSize;
    }
    case Phase::kGap: {
      const uint64_t left = payloadEnd - at_;
      return static_cast<size_t>(left < kUpgBlockSize ? left : kUpgBlockSize);
    }
    case Phase::kTrailer:
      return kUpgTrailer;
    case Phase::kDone:
      return 0;
  }
  return 0;
}

int UpgStreamReader::fail(int reason) {
  result_ = reason;
  return reason;
}

// After a head or a sub-file's last byte: the next sub-file head, the bytes up to the payload's
// end, or the trailer.
void UpgStreamReader::nextSubFile() {
  const uint64_t payloadEnd = uint64_t{kUpgPayloadOffset} + payloadLength_;
  if (subFilesRead_ < subFileCount_) {
    phase_ = Phase::kSubFileHead;
  } else {
    phase_ = at_ < payloadEnd ? Phase::kGap : Phase::kTrailer;
  }
}

int UpgStreamReader::take(const uint8_t *piece) {
  const size_t n = need();
  if (n == 0) return result_;
  const uint64_t payloadEnd = uint64_t{kUpgPayloadOffset} + payloadLength_;
  switch (phase_) {
    case Phase::kHead: {
      if (std::memcmp(piece, "TVRX", 4) != 0) {
        LOADER_LOG(7, STREAM_TAG " MARK is ERROR !!   is not match tavrix format !\n");
        return fail(kUpgVerifyFailed);
      }
      length_ = be32(piece + 4);
      payloadLength_ = be32(piece + 136);
      subFileCount_ = be32(piece + 140);
      const uint64_t size = uint64_t{length_} + 8;
      if (contentLength_ > 0 && size != static_cast<uint64_t>(contentLength_)) {
        LOADER_LOG(7, STREAM_TAG " length field %u does not match %ld bytes\n", length_, contentLength_);
        return fail(kUpgVerifyFailed);
      }
      if (payloadLength_ < kUpgContainerHead - kUpgPayloadOffset ||
          uint64_t{kUpgPayloadOffset} + payloadLength_ + kUpgTrailer > size) {
        LOADER_LOG(7, STREAM_TAG " payload of %u bytes does not fit the image\n", payloadLength_);
        return fail(kUpgWriteFailed);
      }
      break;
    }
    case Phase::kSubFileHead: {
      UpgSubFile sub;
      if (UpgImage_readSubFileHead(piece, &sub) != 0) return fail(kUpgWriteFailed);
      sub.dataOffset = static_cast<size_t>(at_ + kUpgSubFileHead);
      if (at_ + kUpgSubFileHead + sub.length > payloadEnd) {
        LOADER_LOG(7, STREAM_TAG " sub-file %u of %u bytes past the payload\n", sub.index, sub.length);
        return fail(kUpgWriteFailed);
      }
      const int answer = sink_->beginSubFile(sub);
      if (answer != kUpgOk) return fail(answer);
      sub_ = sub;
      subDone_ = 0;
      ++subFilesRead_;
      break;
    }
    case Phase::kData: {
      const uint32_t block = subDone_ / kUpgBlockSize;
      const uint8_t crc = UPGHttp_Crc8(0xFF, piece, n);
      if (crc != sub_.crc[block]) {
        LOADER_LOG(7, STREAM_TAG " sub-file %u block %u: crc %u, expected %u\n", sub_.index, block + 1, crc,
                   sub_.crc[block]);
        return fail(kUpgWriteFailed);
      }
      const int answer = sink_->block(sub_, subDone_, piece, n);
      if (answer != kUpgOk) return fail(answer);
      subDone_ += static_cast<uint32_t>(n);
      dataDone_ += n;
      break;
    }
    case Phase::kGap:
      break;
    case Phase::kTrailer:
      break;
    case Phase::kDone:
      return result_;
  }
  at_ += n;
  taken_ += n;
  switch (phase_) {
    case Phase::kHead:
      nextSubFile();
      break;
    case Phase::kSubFileHead:
      if (sub_.length > 0) {
        phase_ = Phase::kData;
      } else {
        nextSubFile();
      }
      break;
    case Phase::kData:
      if (subDone_ == sub_.length) nextSubFile();
      break;
    case Phase::kGap:
      if (at_ == payloadEnd) phase_ = Phase::kTrailer;
      break;
    case Phase::kTrailer:
      phase_ = Phase::kDone;
      break;
    case Phase::kDone:
      break;
  }
  return result_;
}

// libFuzzer target: arbitrary bytes as an upgrade image through both readers: the whole-image
// reader (container head, sub-file heads, trailer) with, when it reads, both checks (digest and
// block CRC-8s); and the streamed reader, fed piece by piece as it asks, into a sink that checks
// every piece it is handed lies inside its sub-file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "upg_image.h"
#include "upg_image_v2.h"

namespace {

class CheckingSink : public UpgStreamSink {
 public:
  int beginSubFile(const UpgSubFile &sub) override {
    if (sub.blocks() > static_cast<uint32_t>(kUpgCrcTableSize)) std::abort();
    return sub.fileType == 7 ? kUpgNoRoom : kUpgOk;
  }
  int block(const UpgSubFile &sub, uint32_t offset, const uint8_t *, size_t n) override {
    if (n == 0 || n > kUpgBlockSize || offset % kUpgBlockSize != 0 || uint64_t{offset} + n > sub.length) std::abort();
    return kUpgOk;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  UpgImage parsed;
  if (UpgImage_parse(data, size, &parsed) == kUpgOk) {
    UpgImage_verifyDigest(data, parsed);
    UpgImage_verifyBlocks(data, parsed);
  }
  CheckingSink sink;
  UpgStreamReader reader(&sink, static_cast<long>(size & 1 ? size : 0));
  size_t at = 0;
  for (size_t n = reader.need(); n > 0 && n <= size - at; n = reader.need()) {
    if (reader.take(data + at) != kUpgOk) break;
    at += n;
  }
  // A failed reader asks for nothing more; a done one took no more than the container holds.
  if (reader.result() != kUpgOk && reader.need() != 0) std::abort();
  if (reader.done() && reader.taken() > uint64_t{reader.containerLength()} + 8) std::abort();
  if (reader.taken() != at || reader.dataDone() > reader.taken()) std::abort();
  return 0;
}

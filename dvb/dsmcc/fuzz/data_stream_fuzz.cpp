// libFuzzer target over the data streams: the input's first bytes cut a chain of blocks (sizes
// up to 4,066) out of the rest of the input, and its last bytes are operations (reads into a
// buffer, a data stream or a sink, skips, rewinds and seeks of every origin, including bad
// ones) run against a flat copy: every byte delivered must be the copy's at the position
// modelled with the same clamping.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "oc_data_stream.h"

extern "C" {
// The data stream a read may append to: counts what arrives.
long DataStream_write(DataStream *stream, const void *, long length) {
  *reinterpret_cast<long *>(stream) += length;
  return length;
}
}

namespace {

struct Sink {
  const std::vector<uint8_t> *flat;
  long at;
  bool wrong;
};

void sink(void *context, const uint8_t *piece, int length) {
  auto *s = static_cast<Sink *>(context);
  if (length <= 0 || !std::equal(piece, piece + length, s->flat->begin() + s->at)) s->wrong = true;
  s->at += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int count = in.ConsumeIntegralInRange<int>(0, 16);
  std::vector<uint16_t> sizes;
  for (int i = 0; i < count; ++i) sizes.push_back(in.ConsumeIntegralInRange<uint16_t>(0, 4066));
  std::vector<std::vector<uint8_t>> storage;
  std::vector<OCDataBlock> blocks(sizes.size());
  std::vector<uint8_t> flat;
  for (size_t i = 0; i < sizes.size(); ++i) {
    storage.push_back(in.ConsumeBytes<uint8_t>(sizes[i]));
    blocks[i].length = static_cast<uint16_t>(storage[i].size());
    blocks[i].data = storage[i].data();
    blocks[i].block_number = static_cast<uint16_t>(i);
    blocks[i].prev = i ? &blocks[i - 1] : nullptr;
    blocks[i].next = i + 1 < sizes.size() ? &blocks[i + 1] : nullptr;
    flat.insert(flat.end(), storage[i].begin(), storage[i].end());
  }
  OCDataStream stream{};
  stream.first = blocks.empty() ? nullptr : &blocks[0];
  const long total = static_cast<long>(flat.size());
  long model = 0;
  std::vector<uint8_t> buffer;
  while (in.remaining_bytes() > 0) {
    const int op = in.ConsumeIntegralInRange<int>(0, 6);
    const int n = in.ConsumeIntegralInRange<int>(-9000, 9000);
    const int want = std::max(n, 0);
    const long got = std::min<long>(want, total - model);
    switch (op) {
      case 0:
        buffer.assign(static_cast<size_t>(want), 0);
        if (OCDataStream_readA(&stream, buffer.data(), nullptr, want) != got) std::abort();
        if (!std::equal(buffer.begin(), buffer.begin() + got, flat.begin() + model)) std::abort();
        model += got;
        break;
      case 1: {
        long appended = 0;
        if (OCDataStream_readA(&stream, nullptr, reinterpret_cast<DataStream *>(&appended), want) != got) std::abort();
        if (appended != got) std::abort();
        model += got;
        break;
      }
      case 2: {
        Sink s{&flat, model, false};
        if (OCDataStream_readB(&stream, &s, sink, want) != got || s.wrong || s.at != model + got) std::abort();
        model += got;
        break;
      }
      case 3:
        if (OCDataStream_readA(&stream, nullptr, nullptr, want) != got) std::abort();
        model += got;
        break;
      case 4: {
        const long base = stream.current ? model : total;
        OCDataStream_rewind(&stream, n);
        if (n > 0 && stream.first) model = std::max<long>(base - n, 0);
        break;
      }
      default: {
        const int origin = in.ConsumeIntegralInRange<int>(0, 3);
        if (!stream.first) break;
        const long base = origin == 0 ? 0 : origin == 1 ? model : total;
        OCDataStream_seek(&stream, n, origin);
        if (origin == 3) break;
        model = (origin == 0 && n < 0) || (origin == 2 && n > 0) ? base : std::clamp<long>(base + n, 0, total);
        break;
      }
    }
    if (stream.current) {
      if (stream.offset < 0 || stream.offset > stream.current->length) std::abort();
      long at = 0;
      for (const OCDataBlock *b = stream.first; b != stream.current; b = b->next) at += b->length;
      if (at + stream.offset != model) std::abort();
    }
  }
  return 0;
}

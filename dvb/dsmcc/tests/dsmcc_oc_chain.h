// A module's bytes as a chain of blocks for the decoders' tests and fuzz targets.
#ifndef DSMCC_OC_CHAIN_H
#define DSMCC_OC_CHAIN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "oc_data_stream.h"

namespace dsmcctest {

using Bytes = std::vector<uint8_t>;

// A module's bytes as a chain of blocks, each an exact-size copy of its own, so that a read
// past the module is seen by the sanitizers.
struct Chain {
  explicit Chain(const Bytes &bytes, size_t blockSize = 4066) : Chain(bytes.data(), bytes.size(), blockSize) {}
  Chain(const uint8_t *bytes, size_t size, size_t blockSize = 4066) {
    for (size_t at = 0; at < size; at += blockSize) parts.emplace_back(bytes + at, bytes + std::min(size, at + blockSize));
    blocks.resize(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      blocks[i].data = parts[i].data();
      blocks[i].length = static_cast<uint16_t>(parts[i].size());
      blocks[i].block_number = static_cast<uint16_t>(i);
      blocks[i].next = i + 1 < parts.size() ? &blocks[i + 1] : nullptr;
      blocks[i].prev = i ? &blocks[i - 1] : nullptr;
    }
    stream.first = blocks.empty() ? nullptr : &blocks[0];
  }
  std::vector<Bytes> parts;
  std::vector<OCDataBlock> blocks;
  OCDataStream stream{};
};

}  // namespace dsmcctest

#endif

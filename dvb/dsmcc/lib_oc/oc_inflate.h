// zlib inflation of carousel data (zlib format, window bits 15) into the data object's
// inflate stream: whole modules, single files of a compressed module, and cached files
// inflated when they are opened.
#ifndef OC_INFLATE_H
#define OC_INFLATE_H

#include <cstddef>
#include <cstdint>

typedef struct DataStream DataStream;

namespace dsmcc {

// The most bytes one inflation may produce: broadcast data is bounded in memory, so a
// stream that inflates beyond it fails instead of filling the heap.
constexpr long kInflateLimit = 32L << 20;

// Inflates the compressed bytes (from `in` of n bytes, or with a null `in` from the stream
// `source`, read in 16 KiB pieces) and appends the output to `out` in pieces of 16 KiB.
// 0 only when the zlib stream ended (bytes after its end are logged and ignored); input that
// runs out before the end is Z_BUF_ERROR; otherwise zlib's negative status (Z_MEM_ERROR for
// output beyond kInflateLimit or a stream that does not take it).
int inflateInto(DataStream *out, const uint8_t *in, size_t n, DataStream *source);

}  // namespace dsmcc

#endif

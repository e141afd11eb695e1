// The conversion cores of the GB2312 reader and writer natives over the file layer's GBK
// converter: each works on its own copies, so the caller's arrays are touched only by the copy
// back of the whole output range.
#pragma once

#include <cstdint>
#include <memory>

#include "mc_mem.h"

namespace midpnatives {

// A working buffer of `count` elements from the SDK allocator, freed when it leaves scope.
// McMem_malloc refuses size 0, so an empty range still takes one element.
struct WorkFree {
  void operator()(void *p) const { MC_FREE(p); }
};
template <typename T>
std::unique_ptr<T, WorkFree> workBuffer(int count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  return std::unique_ptr<T, WorkFree>(static_cast<T *>(MC_MALLOC(n * sizeof(T))));
}

// Converts `inLen` GBK bytes into `out` (`outLen` units), which is wholly overwritten: the
// characters produced, zeros after them. The count when the whole input converted, else 0;
// -1 when working memory could not be had (then `out` is untouched).
int gb2312Decode(const uint8_t *in, int inLen, uint16_t *out, int outLen);
// The same from `inLen` UTF-16 units into `outLen` bytes; characters without a GBK code are
// written as '?'.
int gb2312Encode(const uint16_t *in, int inLen, uint8_t *out, int outLen);

}  // namespace midpnatives

// The SDK's general sort: insertion for short ranges, partitioning around the first
// element for longer ones. Every move copies whole elements through one scratch element.
#include <climits>
#include <cstring>
#include <vector>

#include "sdk_text.h"

namespace {

struct Sorter {
  unsigned char *base;
  size_t size;
  SdkCompareFunc compare;
  unsigned char *scratch;

  unsigned char *at(long i) const { return base + static_cast<size_t>(i) * size; }
  void copy(unsigned char *to, const unsigned char *from) const { std::memcpy(to, from, size); }

  // Stable for equal elements: an element moves up only past strictly greater ones.
  void insertion(long first, long last) const {
    for (long i = first + 1; i <= last; ++i) {
      copy(scratch, at(i));
      long j = i - 1;
      while (j >= first && compare(at(j), scratch) > 0) {
        copy(at(j + 1), at(j));
        --j;
      }
      copy(at(j + 1), scratch);
    }
  }

  // Alternating passes from the right and from the left around the first element; returns
  // the pivot's final place.
  long partition(long lo, long hi) const {
    copy(scratch, at(lo));
    while (lo < hi) {
      while (lo < hi && compare(at(hi), scratch) >= 0) --hi;
      copy(at(lo), at(hi));
      while (lo < hi && compare(at(lo), scratch) <= 0) ++lo;
      copy(at(hi), at(lo));
    }
    copy(at(lo), scratch);
    return lo;
  }

  // The smaller side is sorted by recursion and the larger one by the loop, so the depth
  // stays logarithmic even for already sorted input.
  void sort(long first, long last) const {
    while (last - first > 0) {
      if (last - first <= 12) {
        insertion(first, last);
        return;
      }
      const long p = partition(first, last);
      if (p - first < last - p) {
        sort(first, p - 1);
        first = p + 1;
      } else {
        sort(p + 1, last);
        last = p - 1;
      }
    }
  }
};

}  // namespace

extern "C" void sdk_qsort(void *base, int first, int last, int size, SdkCompareFunc compare, void *scratch) {
  if (!base || !compare || !scratch || size <= 0 || first < 0 || last - first <= 0) return;
  Sorter s{static_cast<unsigned char *>(base), static_cast<size_t>(size), compare,
           static_cast<unsigned char *>(scratch)};
  s.sort(first, last);
}

void sdk_qsort(void *base, size_t count, size_t size, SdkCompareFunc compare) {
  if (!base || !compare || count < 2 || size == 0 || count > static_cast<size_t>(INT_MAX) ||
      size > static_cast<size_t>(INT_MAX))
    return;
  std::vector<unsigned char> scratch(size);
  sdk_qsort(base, 0, static_cast<int>(count - 1), static_cast<int>(size), compare, scratch.data());
}

// An in-memory region for the block flash file system, with the callbacks a mount takes: its
// info, an is-RAM answer chosen by the test, and a write and a status callback that record
// their calls and can be scripted (a write that never reaches the region, a status that
// never confirms). One region is current at a time (the callbacks are plain functions).
#ifndef FFS_TEST_REGION_H
#define FFS_TEST_REGION_H

#include "uvo_ffs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ffstest {

struct WriteCall {
  uint8_t *address;
  int length;
  int burnMode;
};

struct Region {
  std::vector<uint8_t> bytes;
  int sections = 8;
  int sectionSize = 65536;
  int isRam = 0;
  bool writeReachesFlash = true;  // false: the write is accepted but the flash keeps its bytes
  int statusAnswer = 1;
  bool withStatus = true;
  int statusCalls = 0;
  std::vector<WriteCall> writes;

  Region(int sectionsIn, int sectionSizeIn, int isRamIn, uint8_t fill = 0xFF)
      : bytes(static_cast<size_t>(sectionsIn) * sectionSizeIn, fill),
        sections(sectionsIn),
        sectionSize(sectionSizeIn),
        isRam(isRamIn) {}
};

inline Region *&current() {
  static Region *r = nullptr;
  return r;
}

inline int info(void **start, int *sections, int *sectionSize) {
  Region *r = current();
  *start = r->bytes.data();
  *sections = r->sections;
  *sectionSize = r->sectionSize;
  return 0;
}
inline int write(void *address, const void *buffer, int length, int burnMode) {
  Region *r = current();
  auto *a = static_cast<uint8_t *>(address);
  r->writes.push_back({a, length, burnMode});
  if (a < r->bytes.data() || a + length > r->bytes.data() + r->bytes.size()) std::abort();
  if (r->writeReachesFlash) std::memcpy(a, buffer, static_cast<size_t>(length));
  return length;
}
inline int status(void *, int) {
  ++current()->statusCalls;
  return current()->statusAnswer;
}
inline int isRam(void *, int) { return current()->isRam; }
inline void *allocate(size_t size, const char *, int) { return std::malloc(size); }
inline void release(void *block, const char *, int) { std::free(block); }

// Mounts the current region.
inline UvoFFS *mount(int id = 0) {
  return UvoFFS_new(info, nullptr, write, current()->withStatus ? status : nullptr, isRam, allocate, release, id);
}

}  // namespace ffstest

#endif

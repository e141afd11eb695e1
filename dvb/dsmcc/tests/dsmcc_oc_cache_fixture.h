// The data object of the fixture's controller over the simulator's flash, with the manager's
// shared work buffer and inflate stream: the tests of file storing and finalising build
// messages and modules by hand and read back the cache.
#ifndef DSMCC_OC_CACHE_FIXTURE_H
#define DSMCC_OC_CACHE_FIXTURE_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datastream.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_data_fixture.h"
#include "dsmcc_oc_fixture.h"
#include "dvb_flash_env.h"
#include "sdk_ffs.h"

namespace dsmcctest {

inline void put(Bytes &b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes deflated(const Bytes &plain) {
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), plain.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// A cache file's bytes; "<missing>" when it does not open.
inline Bytes cacheBytes(const std::string &path) {
  const int fd = sdk_ffs_file_open(path.c_str(), "rb");
  if (fd <= 0) return {'<', 'm', 'i', 's', 's', 'i', 'n', 'g', '>'};
  Bytes out(static_cast<size_t>(std::max(sdk_ffs_file_size(fd), 0)));
  const int n = sdk_ffs_file_read(fd, out.data(), static_cast<int>(out.size()));
  sdk_ffs_file_close(fd);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Fills the cache but for about `left` bytes (at most 4 KiB more) with "/filler.dat".
inline void fillCacheBut(int left) {
  const int fd = sdk_ffs_file_open("/filler.dat", "wb");
  ASSERT_GT(fd, 0);
  const Bytes piece(4096, 0x55);
  while (sdk_ffs_free_space(SDK_FFS_KIND_CACHE) > left + 4096) ASSERT_EQ(sdk_ffs_file_write(fd, piece.data(), 4096), 4096);
  sdk_ffs_file_close(fd);
}

class CacheTest : public DataObjectTest {
 protected:
  void SetUp() override {
    DataObjectTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
  }
  void TearDown() override {
    DataObjectTest::TearDown();
    dvbtest::SimulatedFlash::stop();
  }
  // The tree emptied, the manager's work buffer and inflate stream kept.
  void resetTree() { DSMCCOCData_reset(data_); }
  // A file bound in the root under `name`, with its full path.
  OCFile *bound(uint32_t key, const char *name) {
    OCFile *f = obtainFileByObjectKey(data_, key);
    const std::string path = std::string("/OC01010a/") + name;
    createFullPathInBuffer(data_, f, path.c_str(), static_cast<int>(path.size()) + 1);
    f->name = f->fullPath + 10;
    f->nameLength = static_cast<uint8_t>(std::strlen(name));
    return f;
  }
  static Bytes load(const std::string &path) { return cacheBytes(path); }
  static void fillCache(int left) { fillCacheBut(left); }

};

}  // namespace dsmcctest

#endif

// The storage the protocol registry lends the containers, as a test provider with the
// registry's rule (one area of kind 1, one of kind 2, none of kind 3 unless a test lends one),
// and a fixture with a 4 MiB media buffer.
#ifndef DATA_BUFFER_FIXTURE_H
#define DATA_BUFFER_FIXTURE_H

#include "data_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "log_lines.h"

namespace databuffertest {

// Areas by kind; each kind may be given more than one area for the tests that need two pools.
class TestStorage {
 public:
  static void install(int pools, int queues, int lists) {
    auto &s = self();
    s.areas_.clear();
    addAreas(1, pools);
    addAreas(2, queues);
    addAreas(3, lists);
    data_buffer_set_storage(&table_);
  }
  static void uninstall() {
    data_buffer_set_storage(nullptr);
    self().areas_.clear();
  }
  // More areas of a kind beside those the containers already hold.
  static void add(int kind, int n) { addAreas(kind, n); }
  static int lent(int kind) {
    int n = 0;
    for (auto &a : self().areas_) n += a.kind == kind && a.lent;
    return n;
  }

 private:
  struct Area {
    int kind;
    bool lent;
    std::unique_ptr<unsigned char[]> bytes;
  };
  static TestStorage &self() {
    static TestStorage s;
    return s;
  }
  static void addAreas(int kind, int n) {
    for (int i = 0; i < n; ++i)
      self().areas_.push_back({kind, false, std::make_unique<unsigned char[]>(data_buffer_area_size(kind))});
  }
  static void *get(int kind) {
    for (auto &a : self().areas_)
      if (a.kind == kind && !a.lent) {
        a.lent = true;
        return a.bytes.get();
      }
    return nullptr;
  }
  static void release(int kind, void *area) {
    for (auto &a : self().areas_)
      if (a.kind == kind && a.bytes.get() == area) a.lent = false;
  }
  static inline const DataBufferStorage table_{&TestStorage::get, &TestStorage::release};
  std::vector<Area> areas_;
};

class DataBufferTest : public libsdktest::TempDirTest {
 protected:
  static constexpr uint32_t kBlock = 1500;
  static constexpr uint32_t kMediaBytes = 4 * 1024 * 1024;

  void SetUp() override {
    TempDirTest::SetUp();
    media_.assign(kMediaBytes, 0);
    TestStorage::install(1, 1, 0);
  }
  void TearDown() override {
    TestStorage::uninstall();
    TempDirTest::TearDown();
  }
  DataBuffer *newPool(uint32_t bytes = kMediaBytes) { return data_buffer_new(0, kBlock, media_.data(), bytes); }
  static int countLines(const std::string &needle) { return libmisctest::countLines(needle); }
  static int asserts() { return countLines(": assert failed"); }

  std::vector<unsigned char> media_;
};

}  // namespace databuffertest

#endif

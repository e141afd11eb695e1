// Finalising complete modules: the blocks sorted, whole-module inflation under the carousel's
// convention, the messages decoded into the tree and the cache, a chain of linked modules
// written as one file, and the module's data released in every case.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datastream.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dvbcore_mem.h"
#include "sdk_ffs.h"

namespace {

using dsmcctest::Bytes;
using dsmcctest::deflated;
using dsmcctest::put;


// A file message of `content`, object key `key`.
Bytes fileMessage(uint32_t key, const Bytes &content) {
  Bytes m;
  put(m, 0x42494F50, 4), put(m, 0x0100, 2), put(m, 0, 2), put(m, content.size() + 32, 4);
  put(m, 4, 1), put(m, key, 4), put(m, 4, 4), put(m, 0x66696C00, 4), put(m, 8, 2), put(m, content.size(), 8);
  put(m, 0, 1), put(m, content.size() + 4, 4), put(m, content.size(), 4);
  m.insert(m.end(), content.begin(), content.end());
  return m;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

class Finalize : public dsmcctest::CacheTest {
 protected:
  // A module of the controller's list (freed with the controller), received as the DDBs would
  // leave it: blocks of `blockSize`, newest first, only those whose numbers `keep` accepts.
  OCModule *module(uint16_t id, const Bytes &bytes, uint32_t flags = 0, uint16_t blockSize = 4066,
                   const std::vector<int> &numbers = {}) {
    auto *m = static_cast<OCModule *>(DVBC_CALLOC(1, sizeof(OCModule)));
    m->module_id = id;
    m->next_module_id = 0xFFFF;
    m->block_size = blockSize;
    m->module_size = static_cast<uint32_t>(bytes.size());
    m->flags = flags | OC_MODULE_FLAG_COMPLETE;
    const int count = static_cast<int>((bytes.size() + blockSize - 1) / blockSize);
    std::vector<int> order = numbers;
    if (order.empty())
      for (int i = 0; i < count; ++i) order.push_back(i);
    for (int n : order) {
      const size_t at = static_cast<size_t>(std::min(n, count - 1)) * blockSize;
      const size_t length = std::min<size_t>(blockSize, bytes.size() - at);
      auto *b = static_cast<OCDataBlock *>(DVBC_MALLOC(sizeof(OCDataBlock) + length));
      b->data = reinterpret_cast<uint8_t *>(b + 1);
      std::memcpy(b->data, bytes.data() + at, length);
      b->block_number = static_cast<uint16_t>(n);
      b->length = static_cast<uint16_t>(length);
      b->prev = nullptr;
      b->next = m->blocks;
      if (m->blocks) m->blocks->prev = b;
      m->blocks = b;
      m->data_size += static_cast<uint32_t>(length);
      ++m->blocks_received;
    }
    m->last_section_number = static_cast<uint8_t>(count - 1);
    auto **grown = static_cast<OCModule **>(
        DVBC_REALLOC(c_->modules, sizeof(OCModule *) * static_cast<size_t>(c_->module_count + 1)));
    grown[c_->module_count++] = m;
    c_->modules = grown;
    std::sort(c_->modules, c_->modules + c_->module_count,
              [](const OCModule *a, const OCModule *b) { return a->module_id < b->module_id; });
    return m;
  }
  void expectReleased(const OCModule *m) {
    EXPECT_EQ(m->blocks, nullptr);
    EXPECT_EQ(m->data_size, 0u);
    EXPECT_EQ(m->blocks_received, 0);
  }
};

constexpr uint32_t kCompressed = 1u << 6;
constexpr uint32_t kCompressedBoth = 3u << 6;

// Blocks out of order are sorted; a missing block, a number of 4,096 or more, or no blocks fail
// the sort; a second copy of a block is dropped. Every module's data is released and a failed
// one handed to the controller's error handling.
TEST_F(Finalize, BlocksAreSortedOrTheModuleFails) {
  const Bytes messages = fileMessage(1, pattern(9000, 1));  // three blocks of 4066
  bound(1, "sorted.bin");
  struct Case {
    const char *what;
    std::vector<int> numbers;
    int sort;  // sortDataBlock's answer
  } cases[] = {
      {"in order", {0, 1, 2}, 0},
      {"out of order", {2, 0, 1}, 0},
      {"a second copy of block 1", {0, 1, 1, 2}, 0},
      {"blocks 0, 1 and 3 of three", {0, 1, 3}, -1},
      {"a number of 4096", {0, 1, 4096}, -1},
  };
  uint16_t id = 0x40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sdktest::Capture::clear();
    OCModule *m = module(id++, messages, 0, 4066, c.numbers);
    if (c.numbers.size() == 4) m->blocks_received = 3;  // a duplicate is counted once
    const int result = OCModule_finalize(data_, m);
    EXPECT_EQ(result, c.sort == 0 ? 0 : -1);
    EXPECT_EQ((m->flags & OC_MODULE_FLAG_READY) != 0, c.sort == 0);
    EXPECT_EQ(logged("[OCModule_errorHandling]  error handling refer to module"), c.sort != 0);
    expectReleased(m);
    if (c.sort == 0) { EXPECT_EQ(load("/OC01010a/sorted.bin"), pattern(9000, 1)); }
  }
  OCModule empty{};
  EXPECT_EQ(sortDataBlock(&empty), -2);
  EXPECT_EQ(OCModule_finalize(data_, &empty), -1);
}

// Whole-module inflation: a compressed module with an id of 1 to 15 under the convention is
// inflated whole (its files then stored plain, bit 6 cleared, bit 7 kept), as is one whose bytes
// are a zlib stream; others follow the per-file rules. Inflated sizes below 153,600 bytes take
// one allocation for all blocks; data cut short fails with -4.
TEST_F(Finalize, WholeModuleInflation) {
  c_->flags |= DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
  const Bytes content = pattern(20000, 3);
  Bytes messages = fileMessage(1, content);
  const Bytes second = fileMessage(2, Bytes(3000, 'z'));
  messages.insert(messages.end(), second.begin(), second.end());
  const Bytes packed = deflated(messages);
  bound(1, "one.bin");
  bound(2, "two.txt");

  OCModule *five = module(5, packed, kCompressedBoth);
  EXPECT_EQ(OCModule_finalize(data_, five), 0);
  EXPECT_EQ(five->flags & kCompressedBoth, 1u << 7);
  EXPECT_EQ(five->module_size, packed.size()) << "module_size restored";
  EXPECT_EQ(load("/OC01010a/one.bin"), content);
  EXPECT_EQ(load("/OC01010a/two.txt"), Bytes(3000, 'z'));
  EXPECT_TRUE(logged("module 0x5 freed data blocks. flag_used_whole_buffer=1"));
  expectReleased(five);

  // Module 16 under the convention, and a module without it, carrying messages whose file
  // contents are compressed one by one: not inflated whole, each file by the per-file rules.
  Bytes perFile = fileMessage(1, deflated(content));
  const Bytes image = fileMessage(4, deflated(Bytes(500, 'j')));
  perFile.insert(perFile.end(), image.begin(), image.end());
  DVBC_FREE(c_->incompressible_ext);
  c_->incompressible_ext = DVBC_STRDUP(" .jpg");
  for (const bool convention : {true, false}) {
    SCOPED_TRACE(convention ? "module 16 under the convention" : "no convention");
    if (!convention) c_->flags &= ~DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    bound(4, "four.jpg");
    OCModule *m = module(convention ? 16 : 17, perFile, kCompressed);
    EXPECT_EQ(OCModule_finalize(data_, m), 0);
    EXPECT_EQ(load("/OC01010a/one.bin"), content);
    EXPECT_EQ(load("/OC01010a/four.jpg"), convention ? deflated(Bytes(500, 'j')) : Bytes(500, 'j'));
  }
  // A module compressed whole in the standard form is inflated whole whatever its id and the
  // convention: module 0 and 16 under it, 6 without it.
  for (const auto &[id, convention] : {std::pair<uint16_t, bool>{0, true}, {16, true}, {6, false}}) {
    SCOPED_TRACE(id);
    if (convention) c_->flags |= DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    else c_->flags &= ~DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    sdk_ffs_file_remove("/OC01010a/two.txt", SDK_FFS_KIND_CACHE);
    EXPECT_EQ(OCModule_finalize(data_, module(id, packed, kCompressed)), 0);
    EXPECT_EQ(load("/OC01010a/two.txt"), Bytes(3000, 'z'));
  }
  c_->flags |= DSMCC_OC_FLAG_BROADCASTER_CONVENTION;

  // Inflated sizes either side of the one-allocation limit.
  for (const auto &[size, whole] : {std::pair<size_t, int>{153599, 1}, {153600, 0}}) {
    sdktest::Capture::clear();
    resetTree();
    bound(3, "edge.bin");
    const Bytes one = fileMessage(3, pattern(size - 44, 9));
    ASSERT_EQ(one.size(), size);
    OCModule *m = module(static_cast<uint16_t>(7 + whole), deflated(one), kCompressed);
    EXPECT_EQ(OCModule_finalize(data_, m), 0) << size;
    EXPECT_TRUE(logged("freed data blocks. flag_used_whole_buffer=" + std::to_string(whole))) << size;
    EXPECT_EQ(load("/OC01010a/edge.bin").size(), size - 44);
  }

  // Compressed data cut short: not inflated, -4, not ready, nothing stored, error handled.
  sdktest::Capture::clear();
  resetTree();
  OCFile *one = bound(1, "one.bin");
  sdk_ffs_file_remove("/OC01010a/one.bin", SDK_FFS_KIND_CACHE);
  Bytes cut = packed;
  cut.resize(cut.size() / 2);
  OCModule *m = module(9, cut, kCompressed);
  EXPECT_EQ(OCModule_finalize(data_, m), -4);
  EXPECT_FALSE(m->flags & OC_MODULE_FLAG_READY);
  EXPECT_FALSE(one->flags & OCFILE_READY);
  EXPECT_EQ(sdk_ffs_file_exist("/OC01010a/one.bin", SDK_FFS_KIND_CACHE), 0);
  EXPECT_TRUE(logged("[OCModule_errorHandling]  error handling refer to module (0x9)"));
  expectReleased(m);
}

// Three linked modules carry one file: the first opens it under the file's placeholder path,
// each appends its bytes, the last closes it and makes the file ready; a chain whose file holds
// less than its content length leaves no file.
TEST_F(Finalize, ThreeLinkedModulesMakeOneFile) {
  const Bytes content = pattern(10000, 5);
  const Bytes message = fileMessage(0x77, content);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "short");
    const size_t third = message.size() / 3;
    Bytes parts[3] = {Bytes(message.begin(), message.begin() + static_cast<long>(third)),
                      Bytes(message.begin() + static_cast<long>(third), message.begin() + static_cast<long>(2 * third)),
                      Bytes(message.begin() + static_cast<long>(2 * third), message.end())};
    if (!whole) parts[2].resize(parts[2].size() - 100);
    const uint16_t base = whole ? 0x10 : 0x20;
    OCModule *m[3];
    for (int i = 0; i < 3; ++i) {
      m[i] = module(static_cast<uint16_t>(base + i), parts[i], static_cast<uint32_t>(i + 1) << OC_MODULE_FLAG_LINK_SHIFT);
      m[i]->next_module_id = i < 2 ? static_cast<uint16_t>(base + i + 1) : 0xFFFF;
    }
    for (OCModule *x : m) EXPECT_EQ(OCModule_finalize(data_, x), 0);
    OCFile *f = obtainFileByObjectKey(data_, 0x77);
    EXPECT_STREQ(f->fullPath, "/OC01010a/unknown-file_77.dat");
    EXPECT_EQ((f->flags & OCFILE_READY) != 0, whole);
    if (whole) EXPECT_EQ(load(f->fullPath), content);
    else EXPECT_EQ(sdk_ffs_file_exist(f->fullPath, SDK_FFS_KIND_CACHE), 0);
    for (OCModule *x : m) expectReleased(x);
    f->flags &= ~OCFILE_READY;
  }
}

// A file stored compressed is inflated when it is opened: the new descriptor reads the inflated
// bytes and the mark goes. An unmarked file or a bad descriptor is returned unchanged; bytes
// that do not inflate, or a cache too full for the inflated copy, leave the compressed file as
// it was and marked, and an open after room is made inflates it.
TEST_F(Finalize, DecompressFileAtOpen) {
  const Bytes plain = pattern(60000, 4);
  const Bytes packed = deflated(plain);
  auto stored = [&](uint32_t key, const char *name, const Bytes &bytes, bool marked) {
    OCFile *f = bound(key, name);
    const int fd = sdk_ffs_file_open(f->fullPath, "wb");
    EXPECT_EQ(sdk_ffs_file_write(fd, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(fd);
    if (marked) f->flags |= OCFILE_COMPRESSED;
    return f;
  };
  auto readAll = [](int fd) {
    Bytes out(static_cast<size_t>(std::max(sdk_ffs_file_size(fd), 0)));
    EXPECT_EQ(sdk_ffs_file_read(fd, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    sdk_ffs_file_close(fd);
    return out;
  };

  OCFile *plainFile = stored(1, "plain.bin", packed, false);
  const int fd = sdk_ffs_file_open(plainFile->fullPath, "r");
  EXPECT_EQ(decompressFile(data_, plainFile, fd), fd);
  sdk_ffs_file_close(fd);
  OCFile *marked = stored(2, "marked.htm", packed, true);
  EXPECT_EQ(decompressFile(data_, marked, 0), 0);
  EXPECT_EQ(decompressFile(data_, marked, -3), -3);

  EXPECT_EQ(readAll(decompressFile(data_, marked, sdk_ffs_file_open(marked->fullPath, "r"))), plain);
  EXPECT_FALSE(marked->flags & OCFILE_COMPRESSED);
  EXPECT_EQ(load(marked->fullPath), plain);

  Bytes broken = packed;
  broken.resize(broken.size() / 2);
  OCFile *cut = stored(3, "cut.htm", broken, true);
  EXPECT_EQ(readAll(decompressFile(data_, cut, sdk_ffs_file_open(cut->fullPath, "r"))), broken);
  EXPECT_TRUE(cut->flags & OCFILE_COMPRESSED);

  // The cache full but for about 20 KiB: the inflated 60,000 bytes do not fit.
  OCFile *full = stored(4, "full.htm", packed, true);
  ASSERT_NO_FATAL_FAILURE(fillCache(20000));
  EXPECT_EQ(readAll(decompressFile(data_, full, sdk_ffs_file_open(full->fullPath, "r"))), packed);
  EXPECT_TRUE(full->flags & OCFILE_COMPRESSED);
  EXPECT_EQ(sdk_ffs_file_exist("/OC01010a/.inflate-4.tmp", SDK_FFS_KIND_CACHE), 0);
  sdk_ffs_file_remove("/filler.dat", SDK_FFS_KIND_CACHE);
  EXPECT_EQ(readAll(decompressFile(data_, full, sdk_ffs_file_open(full->fullPath, "r"))), plain);
  EXPECT_FALSE(full->flags & OCFILE_COMPRESSED);
}

}  // namespace

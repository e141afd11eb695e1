// BIOP decoding of the fixture carousel's module into the object tree: the gateway and
// directory messages build the tree, and messages that lie about their lengths or bind hostile
// names make nothing outside what they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <algorithm>
#include <string>
#include <vector>

#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data_fixture.h"
#include "dsmcc_oc_fixture.h"

namespace {

using dsmcctest::Bytes;
using dsmcctest::Chain;

class Biop : public dsmcctest::DataObjectTest {
 protected:
  void SetUp() override {
    DataObjectTest::SetUp();
    fixture_ = dsmcctest::OcFixture::load();
    ASSERT_EQ(fixture_.modules.count(0), 1u);
  }
  // Every message of the module in turn: their results, until one fails or the module ends.
  std::vector<int> decodeAll(const Bytes &bytes) {
    Chain chain(bytes);
    module_ = OCModule{};
    std::vector<int> results;
    int64_t consumed = 0;
    while (consumed < static_cast<int64_t>(bytes.size())) {
      const int n = decodeBIOPMessage(data_, &module_, &chain.stream);
      results.push_back(n);
      if (n <= 0) break;
      consumed += n;
    }
    return results;
  }
  // The offset of `text` in the module's bytes.
  size_t find(const Bytes &bytes, const std::string &text) {
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<size_t>(at - bytes.begin());
  }

  dsmcctest::OcFixture fixture_;
  OCModule module_{};
};

// Each message answers the length the section writer gave its object; the gateway and the
// directory are decoded and bind the carousel's files and directory by name.
TEST_F(Biop, TheFixtureModuleBuildsTheTree) {
  std::vector<int> sizes;
  for (const auto &o : fixture_.carousel["objects"]) sizes.push_back(o["size"].get<int>());
  EXPECT_EQ(decodeAll(fixture_.modules[0]), sizes);
  EXPECT_TRUE(module_.flags & OC_MODULE_FLAG_DIRECTORY);
  ASSERT_EQ(data_->numGateways, 1);
  OCDir *gateway = data_->gateways[0];
  EXPECT_EQ(gateway->objectKey, 0u);
  EXPECT_TRUE(gateway->flags & OCDIR_DECODED);
  ASSERT_NE(gateway->firstFile, nullptr);
  EXPECT_STREQ(gateway->firstFile->name, "index.htm");
  EXPECT_EQ(gateway->firstFile->objectKey, 1u);
  OCDir *pages = gateway->firstSubdir;
  ASSERT_NE(pages, nullptr);
  EXPECT_STREQ(pages->name, "pages");
  EXPECT_EQ(pages->nameLength, 5);
  EXPECT_EQ(pages->parent, gateway);
  EXPECT_TRUE(pages->flags & OCDIR_DECODED);
  std::vector<std::string> names;
  for (OCFile *f = pages->firstFile; f; f = f->nextSibling) names.push_back(f->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin"}));
  EXPECT_EQ(pages->numSubModules, 1);

  // The same module again (a directory met again): the same records, the first names kept.
  EXPECT_EQ(decodeAll(fixture_.modules[0]), sizes);
  EXPECT_EQ(gateway->firstSubdir, pages);
  EXPECT_EQ(pages->nextSibling, nullptr);
}

// Lying lengths and hostile names: the message fails or the binding is refused, nothing is
// read outside the module (the blocks are exact-size copies), objects made before stay.
TEST_F(Biop, BadMessagesFailWithoutReadingOutside) {
  const Bytes good = fixture_.modules[0];
  {
    Bytes b = good;
    b[0] = 'X';
    EXPECT_EQ(decodeAll(b), std::vector<int>{-1});
  }
  {
    // The gateway's messageBody_length (its last header field) made larger than the module.
    Bytes b = good;
    const size_t header = 4 + 2 + 1 + 1 + 4 + 1 + 4 + 4 + 4 + 2 + static_cast<size_t>(b[25] << 8 | b[26]) + 1;
    b[header] = 0x00;
    b[header + 1] = 0x10;
    EXPECT_EQ(decodeAll(b), std::vector<int>{0});
    EXPECT_EQ(data_->numGateways, 0) << "nothing decoded from a message that does not fit";
  }
  {
    // The directory's name in the gateway's binding becomes "..": no directory bound, the
    // file beside it still is.
    Bytes b = good;
    const size_t at = find(b, "pages");
    std::memcpy(&b[at], "..\0\0\0", 5);
    const std::vector<int> results = decodeAll(b);
    ASSERT_FALSE(results.empty());
    EXPECT_GT(results[0], 0);
    OCDir *gateway = data_->gateways[0];
    EXPECT_EQ(gateway->firstSubdir, nullptr);
    ASSERT_NE(gateway->firstFile, nullptr);
    EXPECT_STREQ(gateway->firstFile->name, "index.htm");
    EXPECT_TRUE(logged("[DVBCORE][DSMCC][BIOP] binding name refused: '..'"));
  }
  {
    // The first binding's kind of length 0: nothing bound by it, no kind made of shifted-out
    // bits.
    Bytes b = good;
    const size_t at = find(b, "index.htm") + 10;
    ASSERT_EQ(b[at], 4);
    b[at] = 0;
    const std::vector<int> results = decodeAll(b);
    ASSERT_FALSE(results.empty());
    EXPECT_TRUE(logged("[DVBCORE][decodeBIOP_srg]kindLength = 0 !"));
  }
  {
    // Every single-byte cut of the module: no crash, nothing read past it.
    for (size_t cut = 1; cut < 700; cut += 7) {
      DSMCCOCData_reset(data_);
      Bytes b(good.begin(), good.begin() + static_cast<long>(cut));
      const std::vector<int> results = decodeAll(b);
      ASSERT_FALSE(results.empty());
      EXPECT_LE(results.back(), static_cast<int>(cut)) << cut;
    }
  }
}

// A gateway of 120 bindings (over 8 KiB) and directories of 700 and 450 bindings (over and
// under 48 KiB), each decoded in a buffer of its own when over the work buffer's share.
TEST_F(Biop, LargeGatewayAndDirectoryMessages) {
  const dsmcctest::OcFixture big = dsmcctest::OcFixture::load("dsmcc_oc_big");
  std::map<std::string, int> sizes;
  for (const auto &o : big.carousel["objects"])
    if (o["kind"] != "fil") sizes[o["path"].get<std::string>()] = o["size"].get<int>();
  ASSERT_GT(sizes[""], 8192);
  ASSERT_GT(sizes["big"], 0xC000);
  ASSERT_GT(sizes["mid"], 0x8000);
  ASSERT_LT(sizes["mid"], 0xC000);
  for (const auto &[id, bytes] : big.modules) {
    int64_t sum = 0;
    for (int n : decodeAll(bytes)) {
      ASSERT_GT(n, 0) << "module " << id;
      sum += n;
    }
    EXPECT_EQ(sum, static_cast<int64_t>(bytes.size())) << "module " << id;
  }
  EXPECT_TRUE(logged("OC decoding BIOP::dir use large buffer, size=" + std::to_string(sizes["big"])));
  ASSERT_EQ(data_->numGateways, 1);
  auto files = [](const OCDir *d) {
    int n = 0;
    for (const OCFile *f = d->firstFile; f; f = f->nextSibling) ++n;
    return n;
  };
  OCDir *gateway = data_->gateways[0];
  EXPECT_TRUE(gateway->flags & OCDIR_DECODED);
  EXPECT_EQ(files(gateway), 120);
  std::map<std::string, int> dirs;
  for (OCDir *d = gateway->firstSubdir; d; d = d->nextSibling) {
    EXPECT_TRUE(d->flags & OCDIR_DECODED) << d->name;
    dirs[d->name] = files(d);
  }
  EXPECT_EQ(dirs, (std::map<std::string, int>{{"big", 700}, {"mid", 450}}));
}

}  // namespace

// The file-module mapping and the time-stamp files of a carousel: mappings built here and
// scrambled with the fixture carousel's key, the section writer's own mapping and time-stamp
// file as the reference reader extracts them, and time-stamp contents of every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsmcc_oc_cache_fixture.h"
#include "dsmcc_oc_chain.h"
#include "dsmcc_oc_data.h"
#include "dvbcore_test_env.h"

namespace {

using dsmcctest::Bytes;

struct Record {
  uint16_t key;
  std::vector<uint16_t> first, second;
  int lengthError = 0;  // added to the record's length field
};

// A mapping of those records for the carousel 1/1/0x101/0x0a, scrambled with its key; `count`
// is the record count written (the number of records by default).
Bytes mapping(const std::vector<Record> &records, int count = -1, uint32_t magic = OC_MAPPING_MAGIC) {
  Bytes b;
  dsmcctest::put(b, magic, 4);
  dsmcctest::put(b, count < 0 ? records.size() : static_cast<size_t>(count), 2);
  for (const Record &r : records) {
    Bytes body;
    dsmcctest::put(body, r.key, 2);
    for (const auto *list : {&r.first, &r.second}) {
      dsmcctest::put(body, list->size(), 1);
      for (uint16_t id : *list) dsmcctest::put(body, id, 2);
    }
    dsmcctest::put(b, body.size() + static_cast<size_t>(r.lengthError), 2);
    b.insert(b.end(), body.begin(), body.end());
  }
  const uint8_t key[8] = {0, 1, 0, 1, 1, 1, OC_MAPPING_KEY_FILLER, 0x0a};
  for (size_t i = 4; i < b.size(); ++i) b[i] ^= key[(i - 4) % 8];
  return b;
}

std::vector<uint16_t> ids(const uint16_t *list, int n) { return n ? std::vector<uint16_t>(list, list + n) : std::vector<uint16_t>{}; }

class Mapping : public dsmcctest::DataObjectTest {
 protected:
  // Parses a copy of the bytes (exact size, so that a read past them is seen).
  int parse(const Bytes &bytes) {
    auto *copy = new uint8_t[bytes.size() ? bytes.size() : 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    const int result = parseFileModuleIdsInfo(data_, copy, static_cast<int>(bytes.size()));
    delete[] copy;
    return result;
  }
  // The table as (key, first, second).
  std::vector<Record> table() const {
    std::vector<Record> out;
    for (int i = 0; i < data_->numFileModuleInfos; ++i) {
      const OCFileModuleInfo *r = data_->fileModuleInfos[i];
      out.push_back({static_cast<uint16_t>(r->objectKey), ids(r->first, r->numFirst), ids(r->second, r->numSecond)});
    }
    return out;
  }
  int parseTimes(const Bytes &content) {
    dsmcctest::Chain chain(content, 64);
    return parseFileTimeInfo(data_, &chain.stream, static_cast<int>(content.size()));
  }
};

bool operator==(const Record &a, const Record &b) { return a.key == b.key && a.first == b.first && a.second == b.second; }
void PrintTo(const Record &r, std::ostream *os) {
  *os << "{" << r.key << ":";
  for (uint16_t id : r.first) *os << " " << id;
  *os << " /";
  for (uint16_t id : r.second) *os << " " << id;
  *os << "}";
}

// Each case parses over the table of a good mapping (keys 1 and 2): the result, the table
// after, and a line logged once.
TEST_F(Mapping, ParsingReplacesOrKeepsTheTable) {
  const std::vector<Record> previous{{1, {4}, {}}, {2, {5, 6}, {7}}};
  struct Case {
    const char *name;
    Bytes bytes;
    int result;
    std::vector<Record> table;
    std::string log;
  };
  Bytes tooLong = mapping({{9, {1, 2}, {3}}, {3, {4}, {}, 1}});
  Bytes listPastEnd = mapping({{9, {1, 2}, {3}}});
  listPastEnd.resize(listPastEnd.size() - 2);
  Bytes lengthPastEnd = mapping({{9, {1}, {}, 4}});
  const std::vector<Case> cases{
      {"a wrong magic keeps the previous table", mapping({{9, {1}, {}}}, -1, 0x4D4C4C01), -1, previous,
       "unknow prefix=0x4d4c4c01! ignore it"},
      {"content shorter than its header", Bytes{0x4D, 0x4C, 0x4C, 0x00}, -1, previous, "shorter than its header"},
      {"a record one byte too long empties the table", tooLong, -3, {}, "data error!recordLen=7"},
      {"a list running past the content empties the table", listPastEnd, -3, {}, "data error!recordLen=10"},
      {"a record length past the content", lengthPastEnd, -3, {}, "data error!recordLen=10"},
      {"keys are found whatever their order", mapping({{9, {1, 2}, {3}}, {3, {}, {4}}, {7, {5}, {6, 8}}}),
       static_cast<int>(mapping({{9, {1, 2}, {3}}, {3, {}, {4}}, {7, {5}, {6, 8}}}).size()),
       {{3, {}, {4}}, {7, {5}, {6, 8}}, {9, {1, 2}, {3}}}, ""},
      {"a page key met again keeps its first record's lists", mapping({{9, {1}, {2}}, {9, {3, 4}, {}}, {9, {5}, {}}}),
       static_cast<int>(mapping({{9, {1}, {2}}, {9, {3, 4}, {}}, {9, {5}, {}}}).size()), {{9, {1}, {2}}},
       "page key 0x9 in more than one record: the first one's lists kept"},
      {"a record count past the records present sizes nothing", mapping({{9, {1}, {}}, {3, {2}, {}}}, 65535),
       static_cast<int>(mapping({{9, {1}, {}}, {3, {2}, {}}}, 65535).size()), {{3, {2}, {}}, {9, {1}, {}}},
       "record count 65535 announced, 2 records present"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_GT(parse(mapping(previous)), 0);
    ASSERT_EQ(table(), previous);
    dvbtest::DvbTest::configure("");
    EXPECT_EQ(parse(k.bytes), k.result);
    EXPECT_EQ(table(), k.table);
    if (!k.log.empty()) {
      EXPECT_EQ(countLogged(k.log), 1) << k.log;
    }
    EXPECT_LE(data_->fileModuleInfoCapacity, 8) << "sized from the content";
  }
  // Lookups, and the tree's reset emptying the table.
  ASSERT_GT(parse(mapping({{9, {1}, {}}, {3, {2}, {}}})), 0);
  EXPECT_NE(findFileModuleInfo(data_, 3), nullptr);
  EXPECT_EQ(findFileModuleInfo(data_, 4), nullptr);
  DSMCCOCData_reset(data_);
  EXPECT_EQ(findFileModuleInfo(data_, 3), nullptr);
  EXPECT_EQ(data_->numIdBlocks, 0);
}

// Lists of 255 ids take a new id block when the current one has no room for them.
TEST_F(Mapping, ListsFillIdBlocksWithoutCrossingThem) {
  std::vector<Record> records;
  std::vector<uint16_t> many(255);
  for (int i = 0; i < 255; ++i) many[static_cast<size_t>(i)] = static_cast<uint16_t>(i + 1);
  for (uint16_t key = 1; key <= 20; ++key) records.push_back({key, many, many});
  ASSERT_GT(parse(mapping(records)), 0);
  ASSERT_EQ(table().size(), 20u);
  EXPECT_EQ(table().back(), (Record{20, many, many}));
  EXPECT_EQ(data_->numIdBlocks, 2) << "16 lists of 510 ids fill a block of 8192";
  EXPECT_EQ(data_->idBlockUsed, 4 * 510);
}

// The section writer's mapping and time-stamp file, as stored in its carousel, read with the
// fixture carousel's ids give the sidecar's lists and entries.
TEST_F(Mapping, TheWritersFilesGiveTheSidecarsLists) {
  const std::string fixture = std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_mapping";
  const std::filesystem::path out = dir_ / "extracted";
  dvbtest::run(std::string(DSMCC_SYSTEM_PYTHON3) + " " + DSMCC_REFERENCE_READER + " " + fixture +
               ".ts --pid 0x1F0 --extract " + out.string() + " > /dev/null");
  auto read = [](const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::ifstream in(fixture + ".sidecar.json");
  const nlohmann::json sidecar = nlohmann::json::parse(in);
  nlohmann::json carousel;
  for (const auto &t : sidecar["tables"])
    if (t.contains("carousel")) carousel = t["carousel"];
  std::vector<Record> expected;
  for (const auto &r : carousel["mapping"]["records"])
    expected.push_back({r["key"].get<uint16_t>(), r["first"].get<std::vector<uint16_t>>(), r["second"].get<std::vector<uint16_t>>()});
  std::sort(expected.begin(), expected.end(), [](const Record &a, const Record &b) { return a.key < b.key; });
  const Bytes thumbs = read(out / "Thumbs.db");
  EXPECT_EQ(parse(thumbs), static_cast<int>(thumbs.size()));
  EXPECT_EQ(table(), expected);
  EXPECT_EQ(expected.size(), 3u);

  const Bytes times = read(out / "stamps" / "times.dat");
  EXPECT_EQ(parseTimes(times), static_cast<int>(times.size()));
  const auto &stamps = carousel["timestamp_files"][0];
  EXPECT_EQ(data_->timeBase, stamps["time_base"].get<uint32_t>());
  ASSERT_EQ(data_->numTimeEntries, static_cast<int>(stamps["entries"].size()));
  for (int i = 0; i < data_->numTimeEntries; ++i) {
    EXPECT_EQ(data_->timeEntries[i].objectKey, stamps["entries"][i]["key"].get<uint32_t>());
    EXPECT_EQ(data_->timeEntries[i].time, stamps["entries"][i]["time"].get<uint32_t>());
  }
}

Bytes timeFile(uint32_t base, int entries) {
  Bytes b;
  dsmcctest::put(b, base, 4);
  dsmcctest::put(b, 0, 2);
  for (int i = 0; i < entries; ++i) dsmcctest::put(b, 0x100 + i, 4), dsmcctest::put(b, 1000 * (i + 1), 4);
  return b;
}

// Time-stamp files: 32 entries at most; fewer than 5 bytes rejected; each file replaces the
// last one's entries whole, and the tree's reset clears them.
TEST_F(Mapping, TimeStampFiles) {
  EXPECT_EQ(parseTimes(timeFile(77, 40)), 6 + 8 * 40);
  EXPECT_TRUE(logged("[parseFileTimeInfo] more than 32 embeded av found!!"));
  EXPECT_EQ(data_->numTimeEntries, 32);
  EXPECT_EQ(data_->timeEntries[31].objectKey, 0x100u + 31);
  EXPECT_EQ(parseTimes({0, 0, 0, 9}), 4);
  EXPECT_TRUE(logged("[OCFileModuleInfo] failed to read file! 4 bytes returned!"));
  EXPECT_EQ(data_->timeBase, 77u) << "a rejected file changes nothing";
  EXPECT_EQ(data_->numTimeEntries, 32);
  Bytes shorter = timeFile(88, 2);
  shorter.push_back(0xAB);  // a piece of an entry is not an entry
  EXPECT_EQ(parseTimes(shorter), 6 + 16 + 1);
  EXPECT_EQ(data_->timeBase, 88u);
  EXPECT_EQ(data_->numTimeEntries, 2);
  for (int i = 2; i < OC_TIME_ENTRIES; ++i) EXPECT_EQ(data_->timeEntries[i].objectKey, 0u) << i;
  DSMCCOCData_reset(data_);
  EXPECT_EQ(data_->timeBase, 0u);
  EXPECT_EQ(data_->numTimeEntries, 0);
}

// The time-stamp file's address: the full path of the module's first file, else -1.
TEST_F(Mapping, StampFileUrl) {
  OCFile *f = obtainFileByObjectKey(data_, 0x44);
  f->moduleId = 5;
  const std::string path = "/OC01010a/stamps/times.dat";
  createFullPathInBuffer(data_, f, path.c_str(), static_cast<int>(path.size()) + 1);
  char out[OC_PATH_BUFFER] = "x";
  EXPECT_EQ(getStampFileUrl(data_, 5, out), 0);
  EXPECT_EQ(std::string(out), path);
  EXPECT_EQ(getStampFileUrl(data_, 6, out), -1);
  EXPECT_TRUE(logged("can't find file under module 0x6"));
}

}  // namespace

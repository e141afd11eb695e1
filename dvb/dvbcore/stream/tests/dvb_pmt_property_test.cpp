// PMT properties: the getter and setter as tables over one parsed PMT (streams of every
// class, program and stream CA pairs, a carousel, an unclassified private stream), the
// readiness rule, the cut of the list properties at 32 entries with a 40-stream PMT, the
// small queries, and the restore of a handle from a saved service built in the test.
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_pmt_support.h"
#include "dvbcore_test_env.h"
#include "dvbsi_parts_double.h"

namespace {

using namespace dvbtest;

// Writes each value low byte first, so 0x1FF becomes FF 01. The same helper builds the input of a
// property call and the answer expected from it, which is why both are compared as plain bytes.
Bytes u16s(std::initializer_list<uint16_t> values) {
  Bytes b;
  for (uint16_t v : values) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  return b;
}
// Copies the value in the machine's own byte order, which agrees with u16s on a little-endian
// machine: i32(6) is 06 00 00 00.
Bytes i32(int32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// Gives five CA descriptors whose system id and PID both step by one, so an entry shows its place
// in the list: fiveCa(0x4A00, 0x200) ends with system 0x4A04 and PID 0x204.
Bytes fiveCa(uint16_t system, uint16_t pid) {
  Bytes d;
  for (int i = 0; i < 5; ++i) {
    const Bytes one = caDescriptor(static_cast<uint16_t>(system + i), static_cast<uint16_t>(pid + i));
    d.insert(d.end(), one.begin(), one.end());
  }
  return d;
}

// The braces zero every other field, so a parse with this setup depends on the operator code
// alone.
DvbPmtParseSetup op16() {
  DvbPmtParseSetup s{};
  s.operatorCode = 16;
  return s;
}

// Each test gets a freshly parsed PMT with one stream of each kind the properties tell apart. The
// setter test and the readiness test change the handle, so it is built anew and not shared between
// tests.
class DvbPmtProperties : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    pmt_ = DvbPmtManager_new(nullptr, nullptr, nullptr, 0x22, 7, 0x1000);
    ASSERT_NE(pmt_, nullptr);
    // The streams keep this order as indexes 0 to 5, and index 3 is the 0x81 stream at PID 0x103.
    // The program level has three CA pairs, so that a caller's capacity of 2 is too small. Each
    // audio stream has five, so that two streams together pass the limit of 8.
    section_ = pmtSection(
        7, 3, 0x100, join({caDescriptor(0x0B00, 0x1001), caDescriptor(0x0B01, 0x1002), caDescriptor(0x0B02, 0x1003)}),
        {
            {0x02, 0x100, {0x52, 1, 0x01}},
            {0x03, 0x101, join({{0x0A, 4, 'e', 'n', 'g', 0}, {0x52, 1, 0x02}, fiveCa(0x4A00, 0x200)})},
            {0x04, 0x102, fiveCa(0x4B00, 0x300)},
            {0x81, 0x103, fiveCa(0x4C00, 0x400)},
            {0x0B, 0x104,
             join({{0x13, 4, 0x11, 0x22, 0x33, 0x44},
                   {0x14, 13, 0x00, 0x05, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0, 0, 0, 0},
                   {0x52, 1, 0x05}})},
            {0x06, 0x105, {0x52, 1, 0x09}},
        });
    // The parser answers with the number of bytes it took. Asserting the full length here stops a
    // test early, before it reads properties of a half-filled handle.
    const DvbPmtParseSetup setup = op16();
    ASSERT_EQ(DvbPmtManager_parseWith(pmt_, &setup, section_.data(), static_cast<int>(section_.size())),
              static_cast<int>(section_.size()));
  }
  void TearDown() override {
    DvbPmtManager_delete(pmt_);
    DvbTest::TearDown();
  }
  DvbPmtManager *pmt_ = nullptr;
  // Kept after parsing because the CRC test takes its expected value from the last four bytes.
  Bytes section_;
};

TEST_F(DvbPmtProperties, GetterTable) {
  // The section stores the CRC high byte first, while the getter's answer is compared low byte
  // first: section bytes 12 34 56 78 give 0x12345678 and are expected as 78 56 34 12. The top byte
  // is widened before the shift, since an int could not hold a byte of 0x80 or more moved up by
  // 24.
  const uint32_t crc = static_cast<uint32_t>(section_[section_.size() - 4]) << 24 |
                       section_[section_.size() - 3] << 16 | section_[section_.size() - 2] << 8 |
                       section_[section_.size() - 1];
  struct Case {
    const char *name;
    int id;
    Bytes in;        // placed at the start of a buffer of 0xEE bytes
    Bytes expected;  // the start of the buffer afterwards
    int rc;
  };
  // Expected where a getter succeeds but writes nothing at all, not even a count of 0.
  const Bytes untouched(8, 0xEE);
  // Several ids read their argument from the buffer they answer in: a capacity for 13 and 14, a
  // PID for 25, 29, 30 and 31, a tag for 24 and 33. With 5 ECM PIDs per audio stream, id 7 writes
  // 10 entries, because the limit of 8 ends the list between streams and not inside one; id 9
  // shows the sixth CA system following the first five directly. Id 29 pads an audio stream's five
  // entries with zeros up to 8, but writes just the count for a video PID.
  const Case cases[] = {
      {"ready", 1, {}, i32(1), 0},
      {"PCR PID", 2, {}, u16s({0x100}), 0},
      {"audio PIDs", 3, {}, u16s({3, 0x101, 0x102, 0x103}), 0},
      {"video PIDs", 4, {}, u16s({1, 0x100}), 0},
      {"audio tags", 5, {}, {3, 2, 0, 0}, 0},
      {"video tags", 6, {}, {1, 1}, 0},
      {"audio ECM PIDs stop after 8", 7, {},
       join({u16s({0x200, 0x201, 0x202, 0x203, 0x204, 0x300, 0x301, 0x302, 0x303, 0x304}), {0xEE, 0xEE}}), 0},
      {"video ECM PIDs: none", 8, {}, untouched, 0},
      {"audio CA systems", 9, {}, u16s({0x4A00, 0x4A01, 0x4A02, 0x4A03, 0x4A04, 0x4B00}), 0},
      {"no AIT stream", 11, {}, untouched, 0},
      {"PMT PID", 12, {}, u16s({0x1000}), 0},
      {"program ECM PIDs, capacity 2 of 3", 13, u16s({2}), join({u16s({2, 0x1001, 0x1002}), {0xEE, 0xEE}}), 0},
      {"program ECM PIDs, capacity 8", 13, u16s({8}), u16s({3, 0x1001, 0x1002, 0x1003}), 0},
      {"program CA systems", 14, u16s({8}), u16s({3, 0x0B00, 0x0B01, 0x0B02}), 0},
      {"carousel PIDs", 15, {}, u16s({1, 0x104}), 0},
      {"carousel tags", 16, {}, u16s({1, 5}), 0},
      {"carousel broadcast ids", 17, {}, u16s({1, 7}), 0},
      {"carousel DSI flags", 18, {}, u16s({1, 1}), 0},
      {"carousel ids", 19, {}, join({i32(1), {0x44, 0x33, 0x22, 0x11}}), 0},
      {"TS id", 20, {}, u16s({0x22}), 0},
      {"program number", 21, {}, u16s({7}), 0},
      {"stale", 22, {}, i32(0), 0},
      {"PID by component tag", 24, u16s({2}), u16s({0x101}), 0},
      {"PID by unknown tag", 24, u16s({0x77}), u16s({0x77}), 0},
      {"coding by PID", 25, u16s({0x103}), u16s({6}), 0},
      {"stream count", 27, {}, i32(6), 0},
      {"audio stream pairs", 29, u16s({0x101}), u16s({5, 0x200, 0x201, 0x202, 0x203, 0x204, 0, 0, 0}), 0},
      {"audio stream pairs of a video PID", 29, u16s({0x100}), join({u16s({0}), {0xEE}}), 0},
      {"audio stream CA systems", 30, u16s({0x102}), u16s({5, 0x4B00, 0x4B01, 0x4B02, 0x4B03, 0x4B04, 0, 0, 0}), 0},
      {"video stream pairs", 31, u16s({0x100}), u16s({0, 0, 0, 0, 0, 0, 0, 0, 0}), 0},
      {"carousel by association tag", 33, u16s({5}), u16s({0x104}), 0},
      {"carousel by the tag's low byte", 33, u16s({0x0105}), u16s({0x104}), 0},
      {"tag 0", 33, u16s({0}), u16s({0xFFFF}), 0},
      {"tag 0xFFFF", 33, u16s({0xFFFF}), u16s({0xFFFF}), 0},
      {"private stream's tag is no carousel", 33, u16s({9}), u16s({0xFFFF}), 0},
      {"languages", 34, {}, {'e', 'n', 'g', 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
      {"audio mode", 35, {}, {0}, 0},
      {"private PIDs", 37, {}, u16s({1, 0x105}), 0},
      {"private tags", 38, {}, u16s({1, 9}), 0},
      {"video codings", 39, {}, {1, 2}, 0},
      {"audio codings", 40, {}, {3, 1, 2, 6}, 0},
      {"version", 41, {}, {3}, 0},
      {"CRC", 42, {}, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                       static_cast<uint8_t>(crc >> 24)}, 0},
      {"audio original types", 52, {}, {3, 0x03, 0x04, 0x81}, 0},
      {"video original types", 53, {}, {1, 0x02}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new filled buffer for each row keeps the bytes of one answer from passing as the output of
    // the next.
    Bytes buffer(128, 0xEE);
    std::copy(c.in.begin(), c.in.end(), buffer.begin());
    EXPECT_EQ(DvbPmtManager_getProperty(pmt_, c.id, buffer.data()), c.rc);
    // Only the length of the expected bytes is compared. A row that has to prove where the writing
    // stops therefore carries trailing 0xEE bytes, as the capacity 2 row does after its second
    // PID.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.expected.size())), c.expected);
  }
  // These messages belong to the row with capacity 2, where three program pairs do not fit. The
  // wording is matched as the code prints it, spelling included.
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DvbPmtManager_getProperty]num<me->numEcmPIDs!!!"));
  EXPECT_TRUE(logged("too small buffer to get ECM PIDs: 2 units, but 3 units needed!!!perhaps will be carsh!!!!!"));

  // Unknown ids answer 0 and write nothing; a null buffer is refused.
  for (int id : {0, 23, 26, 36, 43, 51, 54, 100}) {
    Bytes buffer(16, 0xEE);
    EXPECT_EQ(DvbPmtManager_getProperty(pmt_, id, buffer.data()), 0) << id;
    EXPECT_EQ(buffer, Bytes(16, 0xEE)) << id;
  }
  EXPECT_EQ(DvbPmtManager_getProperty(pmt_, 2, nullptr), -1);

  // Id 28 hands out the record, which the stream getter reads.
  uintptr_t record = 0;
  // The variable is both input and output: its first four bytes carry the index 3, and the call
  // replaces the whole of it with an address. It has to be pointer-sized for that, and it starts
  // at 0 so that no stray upper bytes remain around the index.
  std::memcpy(&record, i32(3).data(), 4);
  ASSERT_EQ(DvbPmtManager_getProperty(pmt_, 28, &record), 0);
  auto *stream = reinterpret_cast<const DvbPmtStream *>(record);
  ASSERT_EQ(stream, pmt_->streams[3]);
  // The stream getter numbers its ids separately from the manager's: here 1 is the PID, 2 the
  // class, 5 the number of CA pairs and 8 the stream type as broadcast.
  int32_t value = 0;
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 1, &value), 0);
  EXPECT_EQ(value, 0x103);
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 2, &value), 0);
  EXPECT_EQ(value, PMT_STREAM_AUDIO);
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 5, &value), 0);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 8, &value), 0);
  EXPECT_EQ(value, 0x81);
  // Ids 6 and 7 answer with the address of an array, not with its entries. Entry 4 of the ECM PIDs
  // is 0x400 + 4 = 0x404, and entry 0 of the CA systems is 0x4C00.
  uintptr_t address = 0;
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 6, &address), 0);
  EXPECT_EQ(reinterpret_cast<const uint16_t *>(address)[4], 0x404);
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 7, &address), 0);
  EXPECT_EQ(reinterpret_cast<const uint16_t *>(address)[0], 0x4C00);
  EXPECT_EQ(DvbPmtStream_getProperty(nullptr, 1, &value), -1);
  EXPECT_EQ(DvbPmtStream_getProperty(stream, 1, nullptr), -1);
  // Index 6 is one past the last of the six streams. The call still returns 0, so a caller has to
  // look at the address: the variable holds 6 just before the call, and the 0 found afterwards
  // must have been written by it.
  int32_t index = 6;
  uintptr_t past = 0xEEEE;
  std::memcpy(&past, &index, 4);
  EXPECT_EQ(DvbPmtManager_getProperty(pmt_, 28, &past), 0);
  EXPECT_EQ(past, 0u);
}

// The streams parsed in SetUp are still a valid test of the rule, because a handle that is waiting
// for a new PMT must not give out the old one. A refusal is -1 with the buffer left alone, unlike
// an unknown id on a ready handle, which returns 0.
TEST_F(DvbPmtProperties, BeforeReadyOnlyIdsAndStaleAnswer) {
  DvbPmtManager_proc(pmt_, 1032, 4, 0);  // the PAT asks for the PMT again: not ready
  for (int id : {1, 2, 3, 13, 27, 42}) {
    Bytes buffer(16, 0xEE);
    EXPECT_EQ(DvbPmtManager_getProperty(pmt_, id, buffer.data()), -1) << id;
    EXPECT_EQ(buffer, Bytes(16, 0xEE)) << id;
  }
  // The program number and the PMT PID were given when the handle was created, so they are known
  // without a section.
  uint16_t v = 0;
  EXPECT_EQ(DvbPmtManager_getProperty(pmt_, 21, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(DvbPmtManager_getProperty(pmt_, 12, &v), 0);
  EXPECT_EQ(v, 0x1000);
  // The stale mark can be both set and read while the handle is not ready.
  DvbPmtManager_setProperty(pmt_, 22, 1);
  int32_t stale = 0;
  EXPECT_EQ(DvbPmtManager_getProperty(pmt_, 22, &stale), 0);
  EXPECT_EQ(stale, 1);
  // Without a carousel announcement the carousel lists write a count of 0 and refuse.
  DvbPmtManager_setProperty(pmt_, 1, 1);
  // Id 1 has just been set back to ready; otherwise the lists would be refused for that reason and
  // write no count. Clearing the flag by hand leaves the carousel stream itself in the list, so
  // the refusal follows the flag and not a search of the streams.
  pmt_->flags &= ~DVB_PMT_CAROUSEL;
  for (int id : {15, 16, 17, 18, 19}) {
    Bytes buffer(8, 0xEE);
    EXPECT_EQ(DvbPmtManager_getProperty(pmt_, id, buffer.data()), -1) << id;
    EXPECT_EQ(buffer[0], 0) << id;
    EXPECT_EQ(buffer[1], 0) << id;
  }
}

// The rows run in order on one handle and build on each other. PID 0x152 from the carousel row is
// the second carousel stream that the id 19 row addresses, and the CA system row replaces the
// count left by the ECM row.
TEST_F(DvbPmtProperties, SetterTable) {
  struct Case {
    const char *name;
    int id;
    // Scalar ids such as 12 and 22 take the number in the argument itself, the others a pointer to
    // their data. The last row has neither, so it passes 0 as the pointer for id 2.
    Bytes value;  // empty: the value itself is `direct`
    uintptr_t direct;
  };
  // In the list rows the first unit is a count; in the rows for ids 16 to 19 it is the index of a
  // carousel stream, counted from 0. Index 5 has no stream here, and the setter answers 0 for it
  // just as for an unknown id.
  const Case cases[] = {
      {"PCR PID", 2, u16s({0x1FF}), 0},
      {"audio PIDs: the video PID stays video, 0 skipped", 3, u16s({3, 0x100, 0, 0x150}), 0},
      {"video PIDs", 4, u16s({1, 0x151}), 0},
      {"carousel PIDs", 15, u16s({1, 0x152}), 0},
      {"PMT PID", 12, {}, 0x1234},
      {"ECM PIDs, 10 cut to 8", 13, u16s({10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0},
      {"CA systems", 14, u16s({2, 0x0D00, 0x0D01}), 0},
      {"first carousel's tag", 16, u16s({0, 0x1F0}), 0},
      {"first carousel's broadcast id", 17, u16s({0, 6}), 0},
      {"first carousel's DSI flag off", 18, u16s({0, 0}), 0},
      {"no sixth carousel stream", 16, u16s({5, 0x33}), 0},
      {"second carousel stream's id", 19, join({i32(1), {0x78, 0x56, 0x34, 0x12}}), 0},
      {"stale", 22, {}, 1},
      {"unknown id", 99, u16s({1}), 0},
      {"null pointer", 2, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uintptr_t value = c.value.empty() ? c.direct : reinterpret_cast<uintptr_t>(c.value.data());
    EXPECT_EQ(DvbPmtManager_setProperty(pmt_, c.id, value), 0);
  }
  // Also shows that the later row with the null pointer left the PCR PID as it was.
  EXPECT_EQ(pmt_->pcr_pid, 0x1FF);
  // The audio list named 0x100, but a PID already known as video keeps its class, while the
  // unknown 0x150 gets a new audio record.
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x100)->stream_type, PMT_STREAM_VIDEO);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x150)->stream_type, PMT_STREAM_AUDIO);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x151)->stream_type, PMT_STREAM_VIDEO);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x152)->stream_type, 0x0B);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0), nullptr);
  EXPECT_EQ(pmt_->pmt_pid, 0x1234);
  EXPECT_EQ(pmt_->numEcmPIDs, 2);  // the CA systems set last
  // The ECM row wrote eight PIDs, and the shorter CA system list that followed lowered the count
  // without clearing the slots behind it. Readers must therefore go by the count.
  EXPECT_EQ(pmt_->ecmPIDs[7], 8);
  EXPECT_EQ(pmt_->caSystemIds[1], 0x0D01);
  const DvbPmtStream *carousel = DvbPmtManager_findStream(pmt_, 0x104);
  // The tag is kept in 8 bits, so 0x1F0 is stored as 0xF0.
  EXPECT_EQ(carousel->component_tag, 0xF0);
  EXPECT_EQ(carousel->broadcast_id, 6);
  EXPECT_FALSE(carousel->flags & DVB_PMT_STREAM_DSI);
  // The index 1 comes first as four bytes, then the id low byte first: 78 56 34 12 is 0x12345678.
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x152)->carouselId, 0x12345678u);
  EXPECT_TRUE(pmt_->flags & DVB_PMT_STALE);
  EXPECT_TRUE(logged("set PCR PID from 0x100 to 0x1ff"));
  EXPECT_TRUE(logged("created for PID=0x150 (name=3)"));
}

TEST_F(DvbPmtProperties, SmallQueries) {
  EXPECT_EQ(DvbPmtManager_isScrambled(pmt_), 1);
  uint16_t pid = 0;
  EXPECT_EQ(DvbPmtManager_getStreamPidByTag(pmt_, 2, &pid), 1);
  EXPECT_EQ(pid, 0x101);
  // This query falls back to the first stream when nothing carries the tag, whereas property 24
  // leaves the caller's tag in the buffer. The two are not interchangeable.
  EXPECT_EQ(DvbPmtManager_getStreamPidByTag(pmt_, 0x66, &pid), 1);
  EXPECT_EQ(pid, 0x100) << "no stream with the tag: the first stream";
  EXPECT_EQ(DvbPmtManager_getStreamPidByType(pmt_, 0x0B), 0x104);
  // An unknown type answers 0x1FFF, but a null handle answers 0, so a caller testing for one value
  // does not catch the other.
  EXPECT_EQ(DvbPmtManager_getStreamPidByType(pmt_, 0x9F), 0x1FFF);
  EXPECT_EQ(DvbPmtManager_getStreamPidByType(nullptr, 0x9F), 0);
  // No stream carries an AIT, so the count must be written as 0 over the filler.
  uint16_t ait[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
  EXPECT_EQ(DvbPmtManager_getLocalProp(pmt_, 1, ait), 0);
  EXPECT_EQ(ait[0], 0);
  EXPECT_EQ(DvbPmtManager_getLocalProp(pmt_, 2, ait), 0);
  EXPECT_TRUE(logged("[DvbPmtManager_getLocalProp]  Unknown name = 2"));

  // One stream: its PID whatever the tag; a clear PMT has no CA pairs.
  DvbPmtManager *one = DvbPmtManager_new(nullptr, nullptr, nullptr, 1, 0, 0x1000);
  // The handle was created with program number 0 and still accepts a section for program 9.
  const Bytes section = pmtSection(9, 1, 0x100, {}, {{0x02, 0x120, {}}});
  const DvbPmtParseSetup setup = op16();
  ASSERT_GT(DvbPmtManager_parseWith(one, &setup, section.data(), static_cast<int>(section.size())), 0);
  EXPECT_EQ(DvbPmtManager_getStreamPidByTag(one, 0x44, &pid), 1);
  EXPECT_EQ(pid, 0x120);
  EXPECT_EQ(DvbPmtManager_isScrambled(one), 0);
  // The same call that found the stream a moment ago returns -1 once the handle waits for a new
  // PMT.
  DvbPmtManager_proc(one, 1032, 4, 0);
  EXPECT_EQ(DvbPmtManager_getStreamPidByTag(one, 0x44, &pid), -1);
  DvbPmtManager_delete(one);
}

// Each list is filled with 40 entries and must stop at 32. Two PMTs are used, one all audio and
// one all carousels, so that every property under test has 40 candidates.
TEST_F(DvbPmtProperties, ListsStopAt32Entries) {
  std::vector<Es> audio, carousels;
  for (int i = 0; i < 40; ++i) {
    // The letter wraps after 26 streams to stay within a to z: stream 31 gets 'f', as 31 % 26 is
    // 5. Each language takes four bytes in the answer, the last of them 0.
    audio.push_back({0x03, static_cast<uint16_t>(0x200 + i), {0x0A, 4, 'e', 'n', static_cast<uint8_t>('a' + i % 26), 0}});
    carousels.push_back({0x0B, static_cast<uint16_t>(0x300 + i), {0x13, 4, 0, 0, 0, static_cast<uint8_t>(i)}});
  }
  for (const auto &streams : {audio, carousels}) {
    DvbPmtManager *big = DvbPmtManager_new(nullptr, nullptr, nullptr, 1, 0, 0x1000);
    const Bytes section = pmtSection(9, 1, 0x100, {}, streams);
    const DvbPmtParseSetup setup = op16();
    ASSERT_EQ(DvbPmtManager_parseWith(big, &setup, section.data(), static_cast<int>(section.size())),
              static_cast<int>(section.size()));
    ASSERT_EQ(big->numStreams, 40);
    // The entry sizes differ by property, and the end of the written part is worked out from them.
    // Id 34 has no count, so its callers see no sign in the answer itself that the list was cut.
    struct Case {
      int id;
      size_t countBytes, entryBytes;  // 0 count bytes: slots without a count
    };
    const bool isAudio = streams[0].type == 0x03;
    const std::vector<Case> cases = isAudio ? std::vector<Case>{{3, 2, 2}, {5, 1, 1}, {34, 0, 4}, {40, 1, 1}, {52, 1, 1}}
                                            : std::vector<Case>{{15, 2, 2}, {16, 2, 2}, {17, 2, 2}, {18, 2, 2}, {19, 4, 4}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.id);
      // Clearing the log makes each property print the message itself; otherwise the first one
      // would satisfy the check for the rest.
      sdktest::Capture::clear();
      // The buffer has room for all 40 entries, so a list that runs too far shows up as changed
      // filler instead of damaging memory. For id 15 it is 2 + 80 = 82 bytes, the writing must end
      // at 2 + 64 = 66, and the last 16 bytes must still be 0xEE.
      Bytes buffer(c.countBytes + 40 * c.entryBytes, 0xEE);
      ASSERT_EQ(DvbPmtManager_getProperty(big, c.id, buffer.data()), 0);
      if (c.countBytes) {
        EXPECT_EQ(buffer[0], 32);
      }
      const size_t end = c.countBytes + 32 * c.entryBytes;
      EXPECT_NE(buffer[end - 1], 0xEE) << "the 32nd entry is written";
      EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(end), buffer.end()), Bytes(8 * c.entryBytes, 0xEE));
      EXPECT_TRUE(logged("lists 40 streams, only 32 written"));
    }
    DvbPmtManager_delete(big);
  }
}

// Restoring from a saved service, with the AIT and carousel doubles behind the neighbour
// tables and a real SI manager (its DSM-CC manager a tag) for the carousel open.
class DvbPmtRestore : public DvbTest {
 protected:
  // The doubles are in place before the SI manager exists, and TearDown goes in the reverse order,
  // so the manager is deleted while they can still be called.
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    installNeighbourDoubles();
    const DvbSiCreateInfo info{this, recordIoctl, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
  }
  void TearDown() override {
    DvbSiManager_delete(si_);
    removeNeighbourDoubles();
    Configure_finalize();
    DvbTest::TearDown();
  }
  DvbSiManager *si_ = nullptr;
};

TEST_F(DvbPmtRestore, SetInfoFromASavedService) {
  // make_unique zeroes the record, so a field not set below is empty, such as the language of the
  // second audio stream.
  auto record = std::make_unique<DvbSavedService>();
  DvbSavedService &r = *record;
  r.originalNetworkId = 0x10;
  r.transportStreamId = 0x20;
  r.serviceId = 0x30;
  r.pcrPid = 0x1FF;
  r.ecmCount = 2;
  r.ecmPids[0] = 0x1001;
  r.ecmPids[1] = 0x1002;
  r.ecmCaSystemIds[0] = 0x0B00;
  r.ecmCaSystemIds[1] = 0x0B01;
  // The audio arrays run in parallel: index 0 describes PID 0x101 and index 1 PID 0x102 in each of
  // them.
  r.audioCount = 2;
  r.audioPids[0] = 0x101;
  r.audioPids[1] = 0x102;
  r.audioCodings[0] = 4;
  r.audioOriginalTypes[0] = 0x11;
  std::memcpy(r.audioLanguages[0], "chi", 4);
  r.audioComponentTags[1] = 0x22;
  // Row 0 ends at the pair with a 0 CA system id.
  r.audioEcmPids[0][0] = 0x200;
  r.audioCaSystemIds[0][0] = 0x4A00;
  r.audioEcmPids[0][1] = 0x201;
  r.audioCaSystemIds[0][1] = 0;
  // A complete pair placed behind the end mark. It must not be taken, which the count of 1 checked
  // for this stream confirms.
  r.audioEcmPids[0][2] = 0x202;
  r.audioCaSystemIds[0][2] = 0x4A02;
  r.videoCount = 1;
  r.videoPids[0] = 0x100;
  r.videoCodings[0] = 3;
  r.videoOriginalTypes[0] = 0x1B;
  r.videoEcmPids[0][0] = 0x300;
  r.videoCaSystemIds[0][0] = 0x4B00;
  r.carouselCount = 2;
  // The two entries differ in their last field, the DSI flag, which decides whether a carousel is
  // really opened.
  r.carousels[0] = DvbSavedCarousel{0xABCD, 0x104, 6, 0x07, 1};
  r.carousels[1] = DvbSavedCarousel{0, 0x106, 7, 0x08, 0};
  r.privateCount = 1;
  r.privateStreams[0] = DvbSavedPrivateStream{0x105, 0x09};
  r.aitPid = 0x107;
  r.appCount = 2;
  std::strcpy(r.apps[0].name, "portal");
  std::strcpy(r.apps[0].entryUrl, "dvb");  // shorter than the scheme
  std::strcpy(r.apps[0].requiredVersion, "1.2.3");
  r.apps[0].organisationId = 0x1234;
  r.apps[0].applicationId = 5;
  r.apps[0].componentTag = 0x0C;
  // Fills the whole field, leaving no 0 byte to stop at. The name must be cut at the field's 32
  // characters instead of running into the fields behind it.
  std::memset(r.apps[1].name, 'x', sizeof r.apps[1].name);  // not terminated
  std::strcpy(r.apps[1].entryUrl, "dvb://1.2.3/app/start.htm");
  // The first number does not fit 8 bits: 300 - 256 = 44, which is 0x2C.
  std::strcpy(r.apps[1].requiredVersion, "300.2.1");
  r.typedStreamCount = 1;
  r.typedStreamTypes[0] = 0x80;
  r.typedStreamPids[0] = 0x108;
  // The saved record has no part in the frequency: the value set on the double here is the one
  // that must appear in the carousel open request.
  OwnersDouble::frequency = 0x07300000;

  DvbPmtManager *pmt = DvbPmtManager_new(si_, OwnersDouble::pat, OwnersDouble::sdt, 0x20, 0x30, 0x1000);
  ASSERT_EQ(DvbPmtManager_isReady(pmt), 1) << "outside a search";
  ASSERT_EQ(DvbPmtManager_setInfo(pmt, &r), 0);
  EXPECT_EQ(pmt->pcr_pid, 0x1FF);
  EXPECT_EQ(pmt->numEcmPIDs, 2);
  EXPECT_EQ(pmt->ecmPIDs[1], 0x1002);

  const DvbPmtStream *a0 = DvbPmtManager_findStream(pmt, 0x101);
  ASSERT_NE(a0, nullptr);
  EXPECT_EQ(a0->stream_type, PMT_STREAM_AUDIO);
  EXPECT_EQ(a0->cording_type, 4);
  EXPECT_EQ(a0->original_streamType, 0x11);
  EXPECT_STREQ(a0->language, "chi");
  EXPECT_EQ(a0->numEcmPIDs, 1);
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x102)->component_tag, 0x22);
  EXPECT_STREQ(DvbPmtManager_findStream(pmt, 0x102)->language, "");
  const DvbPmtStream *v0 = DvbPmtManager_findStream(pmt, 0x100);
  EXPECT_EQ(v0->stream_type, PMT_STREAM_VIDEO);
  EXPECT_EQ(v0->numEcmPIDs, 1);
  EXPECT_EQ(v0->caSystemIds[0], 0x4B00);
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x105)->stream_type, 6);
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x108)->stream_type, 0x80);

  // The carousel with the DSI flag is opened as a data carousel; both are marked opened.
  EXPECT_EQ(DvbPmtManager_hasCarousel(pmt), 1);
  ASSERT_EQ(CarouselDouble::opened.size(), 1u);
  const DvbCarouselOpenRequest &q = CarouselDouble::opened[0]->request;
  EXPECT_EQ(q.type, 5);
  EXPECT_EQ(q.tableId, 0x3B);
  EXPECT_EQ(q.pid, 0x104);
  EXPECT_EQ(q.frequency, 0x07300000u);
  EXPECT_EQ(q.originalNetworkId, 0x10);
  EXPECT_EQ(q.transportStreamId, 0x20);
  EXPECT_EQ(q.serviceId, 0x30);
  EXPECT_EQ(q.componentTag, 0x07);
  // The comparisons below ask for all three flags together, not for any one of them.
  const uint32_t opened = DVB_PMT_STREAM_CAROUSEL_OPEN | DVB_PMT_STREAM_CAROUSEL_ONID | DVB_PMT_STREAM_AIT_ONID;
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x104)->flags & opened, opened);
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x106)->flags & opened, opened);
  // Marked as opened although nothing was opened for it, so the flag alone does not mean that
  // there is a carousel handle to use.
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x106)->carousel, nullptr);

  // The AIT stream and its applications.
  ASSERT_EQ(AitDouble::handles.size(), 1u);
  AitDouble::Handle &ait = *AitDouble::handles[0];
  EXPECT_EQ(ait.pid, 0x107);
  EXPECT_EQ(ait.tag, 0);
  EXPECT_EQ(DvbPmtManager_getAitHandle(pmt), &ait);
  ASSERT_EQ(ait.apps.size(), 2u);
  EXPECT_EQ(ait.names[0], "portal");
  EXPECT_EQ(ait.locations[0], "/index.htm");
  EXPECT_EQ(ait.apps[0].requiredVersion, 0x010203u);
  EXPECT_EQ(ait.apps[0].organisationId, 0x1234u);
  EXPECT_EQ(ait.apps[0].componentTag, 0x0C);
  EXPECT_EQ(ait.apps[0].serviceId, 0x30);
  EXPECT_EQ(ait.names[1], std::string(32, 'x'));
  EXPECT_EQ(ait.locations[1], "/app/start.htm");
  EXPECT_EQ(ait.apps[1].requiredVersion, 0x2C0201u) << "each number taken to 8 bits";
  // Both applications are handed over first and then submitted once.
  EXPECT_EQ(ait.submits, 1);
  uint16_t pid = 0;
  EXPECT_EQ(DvbPmtManager_getProperty(pmt, 11, &pid), 0);
  EXPECT_EQ(pid, 0x107);

  // The first section received later updates the records by PID.
  EXPECT_EQ(pmt->crc32, 0u);
  // Deleting the PMT must also delete the AIT handle and close the carousel. The doubles keep
  // their own records, so both can still be looked at afterwards.
  DvbPmtManager_delete(pmt);
  EXPECT_TRUE(ait.deleted);
  EXPECT_TRUE(CarouselDouble::opened[0]->closed);
}

// Counts read from storage may exceed their arrays, so the restore has to limit them before it
// loops. The carousel, private and typed counts have no entries behind them here; for these the
// test asks just that the restore succeeds.
TEST_F(DvbPmtRestore, DamagedCountsAreCut) {
  auto record = std::make_unique<DvbSavedService>();
  record->audioCount = 400;
  record->videoCount = 33;
  record->ecmCount = 9;
  record->carouselCount = 60;
  record->privateCount = 1000;
  record->typedStreamCount = 200;
  for (int i = 0; i < DVB_SAVED_STREAMS; ++i) {
    record->audioPids[i] = static_cast<uint16_t>(0x100 + i);
    record->videoPids[i] = static_cast<uint16_t>(0x200 + i);
  }
  DvbPmtManager *pmt = DvbPmtManager_new(si_, nullptr, nullptr, 1, 1, 0x1000);
  ASSERT_EQ(DvbPmtManager_setInfo(pmt, record.get()), 0);
  EXPECT_EQ(pmt->numEcmPIDs, 8);
  // 0x11F is 0x100 + 31, the last of 32 saved audio streams, and 0x21F the last video stream,
  // whose count was just one too high. PID 0x120 would be the 33rd audio stream.
  EXPECT_NE(DvbPmtManager_findStream(pmt, 0x11F), nullptr);
  EXPECT_NE(DvbPmtManager_findStream(pmt, 0x21F), nullptr);
  EXPECT_EQ(DvbPmtManager_findStream(pmt, 0x120), nullptr);
  DvbPmtManager_delete(pmt);
}

TEST(DvbPmtSavedApp, LocationAndRequiredVersion) {
  struct Location {
    const char *url;
    const char *expected;
  };
  const Location locations[] = {
      {"dvb://1.2.3/index.html", "/index.html"}, {"dvb://1.2.3", "/index.htm"}, {"dvb", "/index.htm"},
      {"", "/index.htm"},                        {"dvb://", "/index.htm"},     {"dvb:///x", "/x"},
  };
  for (const Location &l : locations) {
    char buffer[65];
    EXPECT_STREQ(DvbPmt_appLocation(l.url, buffer, sizeof buffer), l.expected) << l.url;
  }
  struct Version {
    const char *text;
    uint32_t expected;
  };
  // The three numbers fill one byte each from the top, and missing ones count as 0: "1.2" is
  // 0x010200 and "7" is 0x070000. A dash separates as well as a dot, and 256 wraps to 0 without
  // touching its neighbours.
  const Version versions[] = {{"1.2.3", 0x010203}, {"10-0-255", 0x0A00FF}, {"1.2", 0x010200},
                              {"", 0},            {"256.1.1", 0x000101},  {"7", 0x070000}};
  for (const Version &v : versions) EXPECT_EQ(DvbPmt_requiredVersion(v.text, 32), v.expected) << v.text;
}

}  // namespace

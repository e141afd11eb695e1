// The Matroska reading layer over real files through a media file slot: EBML headers and
// integers, the element tables and their refusals, block lacing, and the element tree of ffmpeg
// files against mkvinfo. Byte strings come from the small EBML writer below, written from the
// format's rules and not from the reader's code.
#include "local_mkv_player.h"
#include "local_mkv_util.h"
#include "mc_mem.h"
#include "mkv_ebml_writer.h"
#include "slot_test_env.h"

#include <cmath>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace {

using slottest::SlotTest;
using namespace std::string_literals;

using namespace mkvwriter;

// The IDs keep their length marker bits, as they stand in a file, so 0xAE is one byte long and
// 0x73C5 two. Element IDs without a name here are written as literals in the tests, such as 0x63A2
// for CodecPrivate and 0x537F for TrackOffset.
constexpr uint32_t kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackUID = 0x73C5, kFlagDefault = 0x88, kCodecID = 0x86,
                   kVideo = 0xE0, kPixelWidth = 0xB0, kVoid = 0xEC, kCrc32 = 0xBF;

// The reading functions get a cursor but no handle; the file they read is set apart from it by
// BMedia_mkv_set_file. A test therefore has to keep three things in step: the open handle, the
// file set for the reader, and the cursor's position.
class MkvReader : public SlotTest {
 protected:
  // The file set for the reader is not a member of the fixture and would outlive it, so it is
  // unset before the base class takes its environment down.
  void TearDown() override {
    BMedia_mkv_set_file(-1);
    SlotTest::TearDown();
  }
  // Opens bytes as a file and points a fresh reader at its start.
  void load(const std::string &bytes) {
    // A test may call load many times, so the file of the previous call is closed before its bytes
    // are replaced. The initial -1 in handle_ means that nothing is open yet.
    if (handle_ >= LOCAL_FILE_FIRST_HANDLE) local_player_file_close(handle_);
    put("/m.mkv", bytes);
    handle_ = local_player_file_open("file:///m.mkv", "rb");
    // A fatal assertion leaves load alone, not the test that called it, so after a failed open the
    // test body still runs on.
    ASSERT_GE(handle_, LOCAL_FILE_FIRST_HANDLE);
    BMedia_mkv_set_file(handle_);
    // BMediaU64 takes the high word first and the low word second.
    BMedia_atom_cursor_seek(&c_, BMediaU64{0, 0});  // an open leaves a local file at its end
  }
  // Parses bytes (one TrackEntry's children) into a fresh record with the TrackEntry defaults.
  int trackEntry(const std::string &children, BMediaMkvTrackEntry *t) {
    // The leading element takes four bytes, three of ID and one of size, which is where the 4u in
    // the position checks of other tests comes from. A parse that mixed up an offset within the
    // element with a position in the file would show there.
    load(el(0x2ABCDE, "") + children);  // a leading unknown element moves the start off 0
    BMediaMkvHeader h{};
    EXPECT_EQ(BMedia_mkv_parse_header(&c_, &h), 0);
    *t = BMediaMkvTrackEntry{};
    // BMedia_mkv_element_parse is given the rows alone, so the defaults are laid down before it
    // runs and values from the file then replace them. The record is overwritten without being
    // freed, so a caller that reuses one has to free it first.
    BMedia_mkv_table_track_entry.set_defaults(t);
    return BMedia_mkv_element_parse(&c_, children.size(), BMedia_mkv_table_track_entry.rows, "TrackEntry", t);
  }
  uint64_t pos() const { return BMedia_atom_cursor_pos64(&c_); }
  int handle_ = -1;
  BMediaAtomCursor c_{};
};

TEST_F(MkvReader, HeadersAndIntegersDecodeAsWritten) {
  // The top set bit of a size's first byte gives its length, and the bits below it belong to the
  // value. In the 5-byte case 0x09 is the marker 0x08 plus a value bit of 1, so the size is 1 *
  // 2^32 + 0x10, which does not fit in 32 bits. A size whose value bits are all ones, such as
  // 0xFF, means unknown.
  struct Case {
    const char *what;
    std::string bytes;
    // An ID that starts with byte 0 still gives result 0, with the ID 0xFFFFFFFF and size 0, so a
    // caller can't tell it by the result. Bytes that run out, or a size that starts with byte 0,
    // give -1.
    int result;
    uint32_t id;
    uint64_t size;
    const char *log;
  } cases[] = {
      {"1-byte reserved size", "\xEC\xFF", 0, 0xEC, BMEDIA_MKV_UNKNOWN_SIZE, "reserved block length"},
      {"8-byte reserved size", "\x18\x53\x80\x67" + be(0x01FFFFFFFFFFFFFFull, 8), 0, 0x18538067, BMEDIA_MKV_UNKNOWN_SIZE,
       "reserved block length"},
      {"5-byte size", "\x1F\x43\xB6\x75" + std::string("\x09\x00\x00\x00\x10", 5), 0, 0x1F43B675, (1ull << 32) + 16,
       nullptr},
      {"first byte 0", std::string("\x00\x81", 2), 0, 0xFFFFFFFF, 0, "invalid ID"},
      {"end of file", "", -1, 0, 0, "EOS"},
      {"id without its size", "\x1A\x45\xDF\xA3", -1, 0, 0, "EOS"},
      {"size byte 0", std::string("\xEC\x00", 2), -1, 0, 0, "invalid unsigned, forcing EOS"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Without this a message logged by an earlier row could satisfy the check of a later one.
    libsdktest::LogCapture::clear();
    load(k.bytes);
    // The fields start at 7 so that the zeros expected after a failure prove that the parser wrote
    // them.
    BMediaMkvHeader h{7, 7};
    EXPECT_EQ(BMedia_mkv_parse_header(&c_, &h), k.result);
    EXPECT_EQ(h.id, k.id);
    EXPECT_EQ(h.size, k.size);
    if (k.log) { EXPECT_TRUE(logged(k.log)); }
  }
  for (int length = 1; length <= 8; ++length) {
    SCOPED_TRACE(length);
    // A size of n bytes holds 7n value bits, and this sets the topmost of them plus a few low
    // ones. For length 2 it is 2^13 + 5 = 8197, for length 8 it is 2^55 + 5, so a lost high or low
    // byte changes the result.
    const uint64_t value = length == 1 ? 100 : (uint64_t{1} << (7 * length - 1)) + 5;
    load(idBytes(0x2AD7B1) + sizeBytes(value, length) + "rest");
    BMediaMkvHeader h{};
    ASSERT_EQ(BMedia_mkv_parse_header(&c_, &h), 0);
    EXPECT_EQ(h.id, 0x2AD7B1u);
    EXPECT_EQ(h.size, value);
    // Three ID bytes and the size bytes are consumed, and nothing of the payload that follows.
    EXPECT_EQ(pos(), 3u + length);
  }
  // Signed integers: the bias of their length is taken off.
  load(sizeBytes(63 - 33, 1) + sizeBytes(8191 + 300, 2) + sizeBytes((1 << 20) - 1 - 70000, 3));
  // The bias is 2^(7n-1) - 1 for n bytes: 63, 8191 and 1048575. The first byte carries 30, and 30
  // - 63 = -33. The three reads follow one another in the same file, so a wrong length in one of
  // them also spoils the next.
  EXPECT_EQ(BMedia_mkv_parse_signed64(&c_), -33);
  EXPECT_EQ(BMedia_mkv_parse_signed64(&c_), 300);
  EXPECT_EQ(BMedia_mkv_parse_signed64(&c_), -70000);
}

// The steps of this test form one chain of positions: 20000 after the loop, 50000 after the copy,
// 60000 after the first skip. Changing one amount shifts the expected values after it.
TEST_F(MkvReader, PositionsStayExactAcrossRefillsAndSkips) {
  const std::string bytes = slottest::pattern(100000);
  load(bytes);
  // Byte by byte across the first refill, then copies and skips spanning several.
  for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(BMedia_atom_cursor_next(&c_), static_cast<uint8_t>(bytes[i])) << i;
  std::string copy(30000, '\0');
  ASSERT_EQ(BMedia_atom_cursor_copy(&c_, copy.data(), copy.size()), copy.size());
  EXPECT_EQ(copy, bytes.substr(20000, 30000));
  EXPECT_EQ(BMedia_atom_cursor_skip(&c_, 10000), 10000u);  // read through
  EXPECT_EQ(BMedia_atom_cursor_next(&c_), static_cast<uint8_t>(bytes[60000]));
  // The byte read just before moved the reader to 60001, so 38999 more bytes bring it to 99000.
  EXPECT_EQ(BMedia_atom_cursor_skip(&c_, 39000 - 1), 38999u);  // passed by a seek
  EXPECT_EQ(pos(), 99000u);
  EXPECT_EQ(BMedia_atom_cursor_next(&c_), static_cast<uint8_t>(bytes[99000]));
  // One byte was read at 99000, so the two-byte value is made of bytes 99001 and 99002, high byte
  // first. The reader then stands at 99003, which leaves the 997 bytes that the next skip reports.
  EXPECT_EQ(BMedia_atom_cursor_uint_be(&c_, 2),
            static_cast<uint64_t>(static_cast<uint8_t>(bytes[99001])) << 8 | static_cast<uint8_t>(bytes[99002]));
  // Past the end: a short skip reports what it passed and the reader is past the end.
  EXPECT_EQ(BMedia_atom_cursor_skip(&c_, 5000), 997u);
  // A negative available is the mark of being past the end. BMedia_atom_cursor_next also tells it
  // by -1, but BMedia_atom_cursor_byte returns 0xFF, which real data can hold too, so its callers
  // have to look at available.
  EXPECT_LT(c_.available, 0);
  EXPECT_EQ(BMedia_atom_cursor_next(&c_), -1);
  EXPECT_EQ(BMedia_atom_cursor_byte(&c_), 0xFF);
  BMediaU64 at{0, 70000};
  // A seek to a position inside the file brings the reader back from the past-the-end state.
  BMedia_atom_cursor_seek(&c_, at);
  EXPECT_EQ(BMedia_atom_cursor_next(&c_), static_cast<uint8_t>(bytes[70000]));
  // Unlike a skip, which returns the number of bytes passed, an advance returns 0 on success. The
  // read before it left the reader at 70001, and 99 more make 70100.
  EXPECT_EQ(BMedia_atom_cursor_advance(&c_, 99), 0);
  EXPECT_EQ(pos(), 70100u);
  EXPECT_EQ(BMedia_atom_cursor_next(&c_), static_cast<uint8_t>(bytes[70100]));
}

TEST_F(MkvReader, TrackEntryValuesAreReadOrRefusedOneByOne) {
  // The number stands before the element under test and the codec after it, so their values show
  // that the parse was sound up to the refusal and went on behind it.
  const std::string number = uintEl(kTrackNumber, 2);
  const std::string codec = el(kCodecID, "A_AAC");
  BMediaMkvTrackEntry t{};

  // A refused value clears only its own flag; the rest of the entry is parsed.
  struct Refusal {
    // The rows sit on the limits. 0xFFFFFFFF is refused for a TrackUID, while 0xFFFFFFFE is kept
    // further down. The TrackOffset is written in five bytes so that 0x80000000 stays positive and
    // is too big; in four bytes its top bit would be a sign. A CodecID of 32 characters leaves no
    // room for the ending NUL.
    const char *what;
    std::string element;
    const char *log;
    // A pointer to member lets a row name the flag that its refusal has to clear.
    uint32_t BMediaMkvTrackEntry::*flag;
  } refusals[] = {
      {"TrackUID of 32 bits", uintEl(kTrackUID, 0xFFFFFFFFu), "overflow in value of u-integer element",
       &BMediaMkvTrackEntry::has_TrackUID},
      {"TrackUID of 40 bits", uintEl(kTrackUID, 0x1234567890ull), "overflow in value of u-integer element",
       &BMediaMkvTrackEntry::has_TrackUID},
      {"FlagDefault 2", uintEl(kFlagDefault, 2), "invalid value of INT32_T element", &BMediaMkvTrackEntry::has_FlagDefault},
      {"TrackUID of 9 bytes", el(kTrackUID, std::string(9, '\1')), "invalid size of u-integer element",
       &BMediaMkvTrackEntry::has_TrackUID},
      {"TrackOffset past int32", el(0x537F, be(0x80000000u, 5)), "overflow in value of s-integer element",
       &BMediaMkvTrackEntry::has_TrackOffset},
      {"TrackTimecodeScale of 2 bytes", el(0x23314F, "ab"), "invalid size of float element",
       &BMediaMkvTrackEntry::has_TrackTimecodeScale},
      {"CodecID of 32 characters", el(kCodecID, std::string(32, 'V')), "too small block for string-u element",
       &BMediaMkvTrackEntry::has_CodecID},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    libsdktest::LogCapture::clear();
    // A good CodecID after the refused one would set has_CodecID again and hide the refusal, so
    // that row gets none.
    const std::string rest = r.flag == &BMediaMkvTrackEntry::has_CodecID ? std::string() : codec;
    ASSERT_EQ(trackEntry(number + r.element + rest, &t), 0);
    // The flag has to be 0 even for FlagDefault and TrackTimecodeScale, which have default values:
    // a refused value does not fall back to the default.
    EXPECT_EQ(t.*r.flag, 0u);
    EXPECT_TRUE(logged(r.log));
    EXPECT_EQ(t.TrackNumber, 2u);
    if (!rest.empty()) { EXPECT_STREQ(t.CodecID, "A_AAC"); }
    EXPECT_EQ(t.has_FlagEnabled, 1u);  // defaults stay
    // The next round's trackEntry clears the record without freeing it, so what this parse
    // allocated has to be released here.
    BMedia_mkv_element_free(&BMedia_mkv_table_track_entry, &t);
  }

  // Kept values: a 31-character CodecID, Void and CRC-32 between elements, a signed offset.
  const std::string id31(31, 'S');
  ASSERT_EQ(trackEntry(number + el(kVoid, std::string(5, '\0')) + el(kCrc32, "abcd") + el(kCodecID, id31) +
                           el(0x537F, be(0xFFFFFF85u, 4)) + uintEl(kTrackUID, 0xFFFFFFFEu) + el(0x536E, "Commentary") +
                           el(0x63A2, std::string("\x12\x10", 2)),
                       &t),
            0);
  EXPECT_EQ(t.TrackNumber, 2u);
  EXPECT_STREQ(t.CodecID, id31.c_str());
  // The sign comes from the top bit of the bytes as written: 0xFFFFFF85 in four bytes is 2^32 -
  // 123, read as -123.
  EXPECT_EQ(t.TrackOffset, -123);
  EXPECT_EQ(t.TrackUID, 0xFFFFFFFEu);
  EXPECT_STREQ(t.Name.text, "Commentary");
  // A fatal check, as the next line reads through the pointer.
  ASSERT_EQ(t.CodecPrivate.size, 2u);
  EXPECT_EQ(t.CodecPrivate.bytes[0], 0x12);
  // Neither this element nor TrackTimecodeScale was written, so both values come from the
  // defaults.
  EXPECT_EQ(t.FlagDefault, 1);
  EXPECT_EQ(t.TrackTimecodeScale, 1.0);
  BMedia_mkv_element_free(&BMedia_mkv_table_track_entry, &t);
  // Freeing also resets the record: its pointers are null and its flags 0 afterwards. Other tests
  // rely on this when they parse into the same record again.
  EXPECT_EQ(t.Name.text, nullptr);
  EXPECT_EQ(t.has_TrackNumber, 0u);

  // Two Video elements give two records, each with the Video defaults.
  ASSERT_EQ(trackEntry(el(kVideo, uintEl(kPixelWidth, 160)) + el(kVideo, uintEl(kPixelWidth, 320)) + number, &t), 0);
  ASSERT_EQ(t.Video.count, 2u);
  // The records are held by an untyped pointer, so the cast has to name the type that belongs to
  // the element's table.
  auto *videos = static_cast<BMediaMkvVideo *>(t.Video.records);
  EXPECT_EQ(videos[0].PixelWidth, 160u);
  EXPECT_EQ(videos[1].PixelWidth, 320u);
  // StereoMode appears in neither element, so its flag on the second record proves that the
  // defaults are applied to later records as well as to the first.
  EXPECT_EQ(videos[1].has_StereoMode, 1u);
  EXPECT_EQ(t.TrackNumber, 2u);
  BMedia_mkv_element_free(&BMedia_mkv_table_track_entry, &t);
  EXPECT_EQ(t.Video.records, nullptr);
}

TEST_F(MkvReader, StructuralFaultsEndTheParseAtTheElementsEnd) {
  const std::string number = uintEl(kTrackNumber, 2);
  BMediaMkvTrackEntry t{};
  // A complete element with ID 0x4286 and a one-byte payload. It lies outside the parsed range,
  // and reading its header afterwards shows that the reader was left on the right byte.
  const std::string after = "\x42\x86\x81\x01";  // the element that follows the parsed one

  // 0x5387 fails at once, the reader just after its header.
  const std::string abort = el(0x5387, "xy");
  ASSERT_EQ(trackEntry(number + abort + el(kCodecID, "A_AAC"), &t), -1);
  // The 3 is the failing element's two ID bytes and one size byte; its payload and the CodecID
  // behind it stay unread. This failure does not move the reader to the parent's end, in contrast
  // to the faults in the table below.
  EXPECT_EQ(pos(), 4u + number.size() + 3);
  EXPECT_STREQ(t.CodecID, "");

  // In the last two rows the CodecID claims 40 bytes but has 5. With a parent that ends after
  // those 5, the child breaks its parent's bound. With 100 bytes added to the parent's claim the
  // child fits the parent, and it is the end of the file that cuts it short.
  struct Fault {
    const char *what;
    std::string children;
    size_t beyond;  // bytes the parent claims past the file's end
    const char *log;
  } faults[] = {
      {"id with first byte 0", number + std::string("\x00\x81\x01", 3) + el(kCodecID, "A_AAC"), 0, "invalid ID"},
      {"child past its parent", number + idBytes(kCodecID) + sizeBytes(40) + "A_AAC", 0, "premature end of data"},
      {"child past the file", number + idBytes(kCodecID) + sizeBytes(40) + "A_AAC", 100, "premature end of data"},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.what);
    libsdktest::LogCapture::clear();
    // For the row that runs past the file the trailing element is left off, as its bytes would
    // otherwise be taken for the child's payload.
    const bool lastInFile = f.beyond != 0;
    const std::string children = f.children;
    load(el(0x2ABCDE, "") + children + (lastInFile ? "" : after));
    BMediaMkvHeader h{};
    ASSERT_EQ(BMedia_mkv_parse_header(&c_, &h), 0);
    // No defaults are set here, so the flags checked below can only come from the parsed bytes.
    t = BMediaMkvTrackEntry{};
    EXPECT_EQ(BMedia_mkv_element_parse(&c_, children.size() + f.beyond, BMedia_mkv_table_track_entry.rows, "TrackEntry",
                                       &t),
              -1);
    EXPECT_TRUE(logged(f.log));
    // Values read before the fault stay in the record even though the parse returns -1, so a
    // failed record still has to be freed.
    EXPECT_EQ(t.TrackNumber, 2u);
    EXPECT_EQ(t.has_CodecID, 0u);
    if (!lastInFile) {
      // After such a fault the reader stands at the end the parent claimed, so a caller may go on
      // with the next sibling. The position is not checked when that end lies beyond the file.
      EXPECT_EQ(pos(), 4u + children.size());
      ASSERT_EQ(BMedia_mkv_parse_header(&c_, &h), 0);
      EXPECT_EQ(h.id, 0x4286u);
    }
    BMedia_mkv_element_free(&BMedia_mkv_table_track_entry, &t);
  }

  // A Video of unknown size reaches to the end of its TrackEntry and no further.
  const std::string video = idBytes(kVideo) + "\xFF" + uintEl(kPixelWidth, 640) + uintEl(0xBA, 360);
  // Nothing follows the Video inside its parent, so the parent's size alone tells where the Video
  // ends.
  const std::string children = number + video;
  load(el(0x2ABCDE, "") + children + after);
  BMediaMkvHeader h{};
  ASSERT_EQ(BMedia_mkv_parse_header(&c_, &h), 0);
  t = BMediaMkvTrackEntry{};
  ASSERT_EQ(BMedia_mkv_element_parse(&c_, children.size(), BMedia_mkv_table_track_entry.rows, "TrackEntry", &t), 0);
  ASSERT_EQ(t.Video.count, 1u);
  EXPECT_EQ(static_cast<BMediaMkvVideo *>(t.Video.records)->PixelHeight, 360u);
  // The trailing element is untouched: the unknown size was bounded by the parent and did not run
  // on to the end of the file.
  EXPECT_EQ(pos(), 4u + children.size());
  BMedia_mkv_element_free(&BMedia_mkv_table_track_entry, &t);
}

TEST_F(MkvReader, RecordCountsAndCopiesAreCapped) {
  BMediaMkvTracks tracks{};
  // 5,000 empty TrackEntries: the first 4,096 are kept.
  std::string many;
  // Empty entries keep the file small, so it is the number of records that meets a limit and not
  // the amount of data.
  for (int i = 0; i < 5000; ++i) many += el(kTrackEntry, "");
  load(many);
  ASSERT_EQ(BMedia_mkv_parse_tracks(&c_, many.size(), &tracks), 0);
  // Reaching the cap is no failure. The parse returns 0, logs the surplus and passes over it,
  // which is why the position still equals the size of the whole input.
  EXPECT_EQ(tracks.TrackEntry.count, BMEDIA_MKV_MAX_RECORDS);
  EXPECT_TRUE(logged("too many 'TrackEntry' elements"));
  EXPECT_EQ(pos(), many.size());
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);

  // A CodecPrivate past the copy cap is refused; nine of 1 MiB run into the parse's budget.
  const std::string mib(1 << 20, 'p');
  std::string big = el(kTrackEntry, uintEl(kTrackNumber, 1) + el(0x63A2, mib + "p"));
  // The loop gives the entries at index 1 to 9 the track numbers 2 to 10. Index 0 is the entry
  // whose CodecPrivate is one byte longer than 1 MiB.
  for (int i = 0; i < 9; ++i) big += el(kTrackEntry, uintEl(kTrackNumber, 2 + i) + el(0x63A2, mib));
  libsdktest::LogCapture::clear();
  // The record freed above is parsed into again without being cleared by hand.
  load(big);
  ASSERT_EQ(BMedia_mkv_parse_tracks(&c_, big.size(), &tracks), 0);
  ASSERT_EQ(tracks.TrackEntry.count, 10u);
  auto *t = static_cast<BMediaMkvTrackEntry *>(tracks.TrackEntry.records);
  // Exactly 1 MiB is kept at index 1 and one byte more is refused here, so the cap itself is an
  // allowed size.
  EXPECT_EQ(t[0].has_CodecPrivate, 0u);
  EXPECT_EQ(t[1].CodecPrivate.size, 1u << 20);
  EXPECT_EQ(t[1].CodecPrivate.bytes[(1 << 20) - 1], 'p');
  // The ninth copy of 1 MiB is the one that no longer fits. Its entry stays in the list with its
  // TrackNumber and lacks the private data alone.
  EXPECT_EQ(t[9].has_CodecPrivate, 0u);
  EXPECT_EQ(t[9].TrackNumber, 10u);
  EXPECT_TRUE(logged("can't allocate buffer"));
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
  // The budget is the outermost parse's: the next parse starts afresh.
  const std::string one = el(kTrackEntry, el(0x63A2, mib));
  load(one);
  ASSERT_EQ(BMedia_mkv_parse_tracks(&c_, one.size(), &tracks), 0);
  ASSERT_EQ(tracks.TrackEntry.count, 1u);
  EXPECT_EQ(static_cast<BMediaMkvTrackEntry *>(tracks.TrackEntry.records)->CodecPrivate.size, 1u << 20);
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
}

TEST_F(MkvReader, FloatsDatesAndTheEbmlHeaderCheck) {
  // The value has more digits than a 4-byte float can hold, so the exact comparison fails if the
  // 8-byte form passes through one on the way.
  const double exact = 2023.456789012345;
  const std::string info = floatEl(0x4489, exact, false) + el(0x4461, be(0x0102030405060708ull, 8)) +
                           el(0x73A4, std::string(16, '\x5A'));
  load(info);
  BMediaMkvSegmentInformation seg{};
  // The record comes in zeroed and without a call to set_defaults, yet TimecodeScale reads 1000000
  // below: this parser lays down the defaults itself, unlike BMedia_mkv_element_parse in
  // trackEntry.
  ASSERT_EQ(BMedia_mkv_parse_segment_information(&c_, info.size(), &seg), 0);
  EXPECT_EQ(seg.Duration, exact);
  EXPECT_EQ(seg.DateUTC, 0x0102030405060708ull);
  // Index 15 is the last of the 16 bytes, so the whole UID has to be copied for this to hold.
  EXPECT_EQ(seg.SegmentUID[15], 0x5A);
  EXPECT_EQ(seg.TimecodeScale, 1000000u);  // the default
  EXPECT_EQ(seg.has_TimecodeScale, 1u);
  const std::string single = floatEl(0x4489, 0.1, true) + uintEl(0x2AD7B1, 500000);
  load(single);
  ASSERT_EQ(BMedia_mkv_parse_segment_information(&c_, single.size(), &seg), 0);
  // The 4-byte form holds the float nearest to 0.1, about 0.1000000015. Widening it to double
  // keeps that difference, so the expected value is built from 0.1f and not from 0.1.
  EXPECT_EQ(seg.Duration, static_cast<double>(0.1f));
  EXPECT_EQ(seg.TimecodeScale, 500000u);
  BMedia_mkv_element_free(&BMedia_mkv_table_segment_information, &seg);

  struct Header {
    std::string children;
    int check;
  } headers[] = {
      {el(0x4282, "matroska"), 0},
      {"", 0},  // every default
      {el(0x4282, "webm"), -1},
      {uintEl(0x42F7, 2), -1},
      {uintEl(0x42F2, 5), -1},
      {uintEl(0x42F3, 9), -1},
      {el(0x4282, std::string(64, 'm')), -1},  // refused: the DocType flag is cleared
  };
  for (const Header &k : headers) {
    load(k.children);
    BMediaMkvEbml e{};
    // The parse returns 0 for all the rows, and the refusal comes from the separate check. A
    // header that is absent in full passes on its defaults, but a DocType that was refused for its
    // length has lost its flag, and the check turns it down.
    ASSERT_EQ(BMedia_mkv_parse_ebml(&c_, k.children.size(), &e), 0);
    EXPECT_EQ(BMedia_mkv_check_ebml(&e), k.check) << k.children;
  }
}

TEST_F(MkvReader, LacingGivesTheFrameSizes) {
  long peak = 0, total = 0, before = 0, after = 0;
  // Bits 1 and 2 of the flags byte choose the lacing: 0x02 Xiph, 0x04 fixed, 0x06 EBML. The next
  // byte is the frame count less one, and the last frame takes what is left. For "EBML 100 +20"
  // the sizes are 100, 100 + (83 - 63) = 120 and 400 - 220 = 180. For Xiph, 0xFF 0x2D is 255 + 45
  // = 300.
  struct Case {
    const char *what;
    std::string header;  // track, timecode, flags and the lace fields
    size_t payload;      // frame bytes after the lace fields
    // The three refused rows claim more than the block has or less than nothing: 255 + 255 + 16 =
    // 526 bytes of 100, 100 + 120 = 220 of 200, and 10 - 40 = -30.
    int result;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {"no lacing", "\x81" + be(static_cast<uint16_t>(-33), 2) + "\x80", 500, 0, {500}},
      {"EBML 100 +20", "\x81\x00\x00\x06\x02"s + sizeBytes(100, 1) + sizeBytes(63 + 20, 1), 400, 0, {100, 120, 180}},
      {"EBML -50", "\x82\x00\x00\x06\x02"s + sizeBytes(300, 2) + sizeBytes(8191 - 50, 2), 1000, 0, {300, 250, 450}},
      {"fixed 4", "\x81\x00\x00\x04\x03"s, 400, 0, {100, 100, 100, 100}},
      {"Xiph 300 120", "\x81\x00\x00\x02\x02\xFF\x2D\x78"s, 600, 0, {300, 120, 180}},
      {"Xiph sizes past the block", "\x81\x00\x00\x02\x01\xFF\xFF\x10"s, 100, -1, {}},
      {"EBML sizes past the block", "\x81\x00\x00\x06\x02"s + sizeBytes(100, 1) + sizeBytes(63 + 20, 1), 200, -1, {}},
      {"EBML negative size", "\x81\x00\x00\x06\x02"s + sizeBytes(10, 1) + sizeBytes(63 - 40, 1), 100, -1, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    load(k.header + std::string(k.payload, 'f'));
    // These blocks have at most four frames, so their sizes fit in the record and there is no
    // array to free.
    BMediaMkvBlock b{};
    ASSERT_EQ(BMedia_mkv_block_parse(&b, &c_, k.header.size() + k.payload), k.result);
    if (k.result != 0) continue;
    // A parsed block leaves the reader on the first byte of the first frame. The frames themselves
    // are not consumed.
    EXPECT_EQ(pos(), k.header.size());
    ASSERT_EQ(b.frames, k.sizes.size());
    EXPECT_EQ(std::vector<uint32_t>(b.sizes, b.sizes + b.frames), k.sizes);
  }
  load("\x81" + be(static_cast<uint16_t>(-33), 2) + "\x80");
  // A block of just the four header bytes is accepted. Its timecode is a signed 16-bit number:
  // 0xFFDF is 65503, or -33. The record stays in use for the loop below.
  BMediaMkvBlock b{};
  ASSERT_EQ(BMedia_mkv_block_parse(&b, &c_, 4), 0);
  EXPECT_EQ(b.timecode, -33);
  EXPECT_EQ(b.flags, 0x80);

  // 16 frames fit in the record; 17 and 256 take an array, released by the next block.
  McMem_statInfo(&peak, &total, &before);
  // The order matters: 256 frames are followed by 1, so the array of the large block has to be
  // given back by a block that needs none itself. The count is stored less one, so 256 is the most
  // its byte can say.
  for (unsigned frames : {16u, 17u, 256u, 1u}) {
    SCOPED_TRACE(frames);
    libsdktest::LogCapture::clear();
    load("\x81\x00\x00\x04"s + std::string(1, static_cast<char>(frames - 1)) + std::string(frames * 10, 'f'));
    // The 5 is the track, two timecode bytes, the flags and the frame count. Fixed lacing stores
    // no sizes, so the 10 bytes per frame come from dividing the rest evenly.
    ASSERT_EQ(BMedia_mkv_block_parse(&b, &c_, 5 + frames * 10), 0);
    EXPECT_EQ(b.frames, frames);
    EXPECT_EQ(b.sizes[frames - 1], 10u);
    EXPECT_EQ(logged("Come to malloc frame buffer"), frames > 16);
  }
  BMedia_mkv_Block_free(&b);
  McMem_statInfo(&peak, &total, &after);
  // Equal figures mean that the arrays taken for 17 and 256 frames were both released.
  EXPECT_EQ(after, before);
}

// ----- the element tree of ffmpeg files against mkvinfo -----

// Masters the walk descends into, as mkvinfo does; everything else is passed over.
bool isMaster(uint32_t id) {
  // The list has to agree with what mkvinfo opens up. A master missing here would leave its
  // children out of the walk's output, and a plain value listed here would have its payload read
  // as element headers.
  static const uint32_t masters[] = {0x1A45DFA3, 0x18538067, 0x114D9B74, 0x4DBB,   0x1549A966, 0x1654AE6B, 0xAE,
                                     0xE0,       0xE1,       0x55B0,     0x6D80,   0x6240,     0x5034,     0x1254C367,
                                     0x7373,     0x63C0,     0x67C8,     0x1F43B675, 0xA0,     0x1C53BB6B, 0xBB,
                                     0xB7,       0x1043A770, 0x45B9,     0xB6,       0x80};
  return std::find(std::begin(masters), std::end(masters), id) != std::end(masters);
}

// The walk prints "depth position size data-size" for every element and "F position size" for
// every frame of a block; lacings records the lacing kinds its blocks used.
void walk(BMediaAtomCursor *c, uint64_t end, int depth, std::ostringstream &out, std::set<int> &lacings) {
  // The cursor's position is the walk's only state of progress: when a nested call returns, the
  // reader is at the end of that master and the loop goes on with the next sibling.
  while (BMedia_atom_cursor_pos64(c) < end) {
    const uint64_t at = BMedia_atom_cursor_pos64(c);
    BMediaMkvHeader h{};
    // The outermost call has no real end to compare with, so the failed header read at the end of
    // the file is what stops it.
    if (BMedia_mkv_parse_header(c, &h) != 0) return;
    // The printed size counts the header as well. An element at 100 whose payload of 3 bytes
    // starts at 102 gives the size 5 and the data size 3.
    const uint64_t data = BMedia_atom_cursor_pos64(c);
    // mkvinfo shows a CRC-32 as part of its parent, not as an element of its own.
    if (h.id != 0xBF) out << depth << " " << at << " " << (data - at + h.size) << " " << h.size << "\n";
    if (isMaster(h.id)) {
      walk(c, data + h.size, depth + 1, out, lacings);
    } else if (h.id == 0xA3 || h.id == 0xA1) {
      BMediaMkvBlock block{};
      // A fatal failure returns from this call alone; the calls above it go on walking.
      ASSERT_EQ(BMedia_mkv_block_parse(&block, c, h.size), 0) << at;
      lacings.insert((block.flags >> 1) & 3);
      // The frames lie one after another from where the block parser stopped, so adding up the
      // sizes gives their positions. The sum has to end exactly at the element's end, with no byte
      // left over.
      uint64_t frame = BMedia_atom_cursor_pos64(c);
      for (unsigned i = 0; i < block.frames; ++i) {
        out << "F " << frame << " " << block.sizes[i] << "\n";
        frame += block.sizes[i];
      }
      EXPECT_EQ(frame, data + h.size) << at;
      BMedia_mkv_Block_free(&block);
      // The block parser consumed the header and lace fields only, so the skip is counted from the
      // present position and not from the start of the payload.
      BMedia_atom_cursor_skip(c, data + h.size - BMedia_atom_cursor_pos64(c));
    } else {
      BMedia_atom_cursor_skip(c, h.size);
    }
  }
}

class MkvFiles : public MkvReader {
 protected:
  std::string run(const std::string &command) {
    int status = 0;
    std::string out = SlotTest::run("cd " + quote(dir_.string()) + " && " + command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  // Opens a file of the test folder, checks its EBML header and reads Info and Tracks up to
  // the first cluster, whose header is left in cluster (the reader at its payload).
  void readHead(const std::string &file, BMediaMkvSegmentInformation *info, BMediaMkvTracks *tracks,
                BMediaMkvHeader *cluster) {
    // The handle of an earlier load or readHead is closed first, so one test can read several
    // files in turn.
    if (handle_ >= LOCAL_FILE_FIRST_HANDLE) local_player_file_close(handle_);
    handle_ = local_player_file_open(("file:///" + file).c_str(), "rb");
    ASSERT_GE(handle_, LOCAL_FILE_FIRST_HANDLE);
    BMedia_mkv_set_file(handle_);
    BMedia_atom_cursor_seek(&c_, BMediaU64{0, 0});
    // The loop below reuses this one header, so the one it stops at is what the caller receives.
    BMediaMkvHeader &hd = *cluster;
    ASSERT_EQ(BMedia_mkv_parse_header(&c_, &hd), 0);
    BMediaMkvEbml ebml{};
    ASSERT_EQ(BMedia_mkv_parse_ebml(&c_, hd.size, &ebml), 0);
    EXPECT_EQ(BMedia_mkv_check_ebml(&ebml), 0);
    ASSERT_EQ(BMedia_mkv_parse_header(&c_, &hd), 0);
    // The Segment's payload is entered rather than skipped, as Info, Tracks and the clusters are
    // its children.
    ASSERT_EQ(hd.id, 0x18538067u);
    // If the file has no cluster, the loop ends on a failed header read, which leaves ID and size
    // 0 in the caller's header.
    while (BMedia_mkv_parse_header(&c_, &hd) == 0 && hd.id != 0x1F43B675) {
      if (hd.id == 0x1549A966) {
        // What is parsed into info and tracks belongs to the caller, who has to free both before
        // reading another file into them.
        ASSERT_EQ(BMedia_mkv_parse_segment_information(&c_, hd.size, info), 0);
      } else if (hd.id == 0x1654AE6B) {
        ASSERT_EQ(BMedia_mkv_parse_tracks(&c_, hd.size, tracks), 0);
      } else {
        BMedia_atom_cursor_skip(&c_, hd.size);
      }
    }
  }
  // mkvinfo's tree as "depth position size data-size" lines.
  std::string mkvinfo(const std::string &file) {
    const std::string text = run(BMEDIA_MKVINFO + std::string(" -a -z -v -v ") + file);
    // The depth is the length of the run of bars and spaces before the plus sign, so a line
    // starting "| + " has depth 2. The line has to end in a data size, which keeps the Frame lines
    // out of this pattern and leaves them to the next one.
    static const std::regex line(R"(^([| ]*)\+ .* at (\d+) size (\d+) data size (\d+)$)");
    static const std::regex frame(R"(^[| ]*\+ Frame at (\d+) size (\d+)$)");
    std::ostringstream out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      // Lines that match neither pattern are dropped without notice, which is why the caller
      // checks that enough lines came out.
      if (std::regex_match(l, m, line)) out << m[1].length() << " " << m[2] << " " << m[3] << " " << m[4] << "\n";
      if (std::regex_match(l, m, frame)) out << "F " << m[1] << " " << m[2] << "\n";
    }
    return out.str();
  }
};

TEST_F(MkvFiles, ElementTreeOfFfmpegFilesEqualsMkvinfo) {
  const std::string inputs = BMEDIA_FFMPEG + std::string(" -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                                         "-f lavfi -i sine=frequency=440 -t 3 ");
  run(inputs + "-c:v libx264 -threads 1 -c:a aac -fflags +bitexact -f matroska avc.mkv");
  run(inputs + "-c:v libvpx -threads 1 -c:a libvorbis -fflags +bitexact -f webm vp8.webm");
  // The low cluster size limit splits the stream into many clusters, so the walk crosses more
  // cluster boundaries than in the other files.
  run(inputs + "-c:v mpeg4 -threads 1 -c:a ac3 -cluster_size_limit 3000 -fflags +bitexact -f matroska small_clusters.mkv");
  run(inputs + "-c:v mpeg2video -threads 1 -c:a pcm_s16le -fflags +bitexact -f matroska pcm.mkv");
  // mkvmerge laces audio frames (ffmpeg does not), choosing the lacing per block.
  run(BMEDIA_MKVMERGE + std::string(" -q --no-cues -o nocues.mkv avc.mkv"));
  // Makes sure that the file really lacks an index, as otherwise it would not add a case of its
  // own.
  EXPECT_EQ(run(BMEDIA_MKVINFO + std::string(" -a nocues.mkv")).find("Cues"), std::string::npos);
  run(BMEDIA_MKVMERGE + std::string(" -q -o vorbis.mkv vp8.webm"));
  // The file pcm.mkv serves only as input here; the walk below reads the laced result.
  run(BMEDIA_MKVMERGE + std::string(" -q -o pcm_laced.mkv pcm.mkv"));
  // Collected over all the files, as a single one need not use each kind of lacing.
  std::set<int> lacings;
  for (const char *file : {"avc.mkv", "vp8.webm", "small_clusters.mkv", "nocues.mkv", "vorbis.mkv", "pcm_laced.mkv"}) {
    SCOPED_TRACE(file);
    // The handle is kept in a local variable and not in handle_, so it has to be closed at the end
    // of the round.
    const int h = local_player_file_open((std::string("file:///") + file).c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    BMedia_mkv_set_file(h);
    BMedia_atom_cursor_seek(&c_, BMediaU64{0, 0});
    std::ostringstream ours;
    // UINT64_MAX stands for no bound, so the walk runs until the file ends.
    walk(&c_, UINT64_MAX, 0, ours, lacings);
    const std::string theirs = mkvinfo(file);
    // Two empty outputs would be equal, so this guards against patterns that no longer match what
    // mkvinfo prints.
    EXPECT_GT(std::count(theirs.begin(), theirs.end(), '\n'), 100);
    EXPECT_EQ(ours.str(), theirs);
    local_player_file_close(h);
  }
  EXPECT_EQ(lacings, (std::set<int>{0, 1, 2, 3}));  // none, Xiph, fixed and EBML all met
}

TEST_F(MkvFiles, TracksAndInfoOfAnFfmpegFileParseThroughTheTables) {
  run(BMEDIA_FFMPEG + std::string(" -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                                  "sine=sample_rate=48000 -t 2 -metadata:s:a:0 language=fre -c:v libx264 -threads 1 -c:a aac "
                                  "-ac 2 -fflags +bitexact -f matroska avc.mkv"));
  BMediaMkvSegmentInformation info{};
  BMediaMkvTracks tracks{};
  BMediaMkvHeader hd{};
  // The fatal checks in readHead return from readHead only; this macro passes such a failure on
  // and keeps the test from reading records that were never filled.
  ASSERT_NO_FATAL_FAILURE(readHead("avc.mkv", &info, &tracks, &hd));
  // The duration is counted in units of the timecode scale, here milliseconds. The margin allows
  // for audio frames that do not end exactly at two seconds.
  EXPECT_NEAR(info.Duration, 2000, 50);
  EXPECT_NE(info.MuxingApp.text, nullptr);
  ASSERT_EQ(tracks.TrackEntry.count, 2u);
  auto *t = static_cast<BMediaMkvTrackEntry *>(tracks.TrackEntry.records);
  EXPECT_STREQ(t[0].CodecID, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(t[0].TrackType, 1u);
  // In nanoseconds: 1 s / 25 frames = 40,000,000.
  EXPECT_EQ(t[0].DefaultDuration, 40000000u);
  ASSERT_EQ(t[0].Video.count, 1u);
  EXPECT_EQ(static_cast<BMediaMkvVideo *>(t[0].Video.records)->PixelWidth, 320u);
  EXPECT_GT(t[0].CodecPrivate.size, 20u);
  EXPECT_EQ(t[0].CodecPrivate.bytes[0], 1);  // avcC version
  EXPECT_STREQ(t[1].CodecID, "A_AAC");
  EXPECT_STREQ(t[1].Language, "fre");
  ASSERT_EQ(t[1].Audio.count, 1u);
  auto *a = static_cast<BMediaMkvAudio *>(t[1].Audio.records);
  EXPECT_EQ(a->SamplingFrequency, 48000.0);
  EXPECT_EQ(a->Channels, 2u);
  // The first cluster: its Timecode, then the stop at the first block with the reader on its
  // payload.
  BMediaMkvCluster cluster{};
  ASSERT_EQ(BMedia_mkv_parse_cluster(&c_, hd.size, &cluster), 0);
  EXPECT_EQ(cluster.has_Timecode, 1u);
  ASSERT_EQ(cluster.has_SimpleBlock, 1u);
  BMediaMkvBlock block{};
  // SimpleBlock holds the size of the block's payload, which is the length the block parser needs.
  // This works only while the reader is still where the cluster parse stopped.
  ASSERT_EQ(BMedia_mkv_block_parse(&block, &c_, cluster.SimpleBlock), 0);
  // The top flag bit of a SimpleBlock marks a keyframe, which the first video frame has to be.
  EXPECT_EQ(block.flags & 0x80, 0x80);
  EXPECT_GT(block.sizes[0], 100u);
  // The pointers t and a lead into these records and are not to be used from here on.
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
  BMedia_mkv_element_free(&BMedia_mkv_table_segment_information, &info);
}

// ----- codec tables and configurations -----

TEST(MkvCodecs, CodecIdsMapToTheLibrarysCodes) {
  // An unknown ID still yields a row, with codec 21 and no data kind, so the result can be used
  // without a null check. "V_MPEG4/ISO/AVC/x" lands there too, which shows that a longer name does
  // not match by its beginning.
  struct Video {
    const char *id;
    int codec, data;
  } videos[] = {{"V_MPEG4/ISO/AVC", 3, LOCAL_MKV_VIDEO_AVC}, {"V_MPEG4/ISO/ASP", 6, LOCAL_MKV_VIDEO_ASP},
                {"V_MS/VFW/FOURCC", 0, LOCAL_MKV_VIDEO_VFW}, {"V_MPEG2", 2, LOCAL_MKV_VIDEO_NONE},
                {"V_MPEG1", 21, LOCAL_MKV_VIDEO_NONE},        {"V_MPEG4/ISO/AVC/x", 21, LOCAL_MKV_VIDEO_NONE},
                {"V_VP8", 21, LOCAL_MKV_VIDEO_NONE}};
  for (const Video &v : videos) {
    SCOPED_TRACE(v.id);
    EXPECT_EQ(local_mkv_video_codec(v.id)->video_codec, v.codec);
    EXPECT_EQ(local_mkv_video_codec(v.id)->data, v.data);
  }
  // Plain "A_AAC" takes its parameters from the private data, while the longer AAC names carry the
  // profile in the name itself. Names the table does not know give codec 0.
  struct Audio {
    const char *id;
    int codec, params, profile;
  } audios[] = {{"A_AAC", 4, LOCAL_MKV_AUDIO_AAC_CONFIG, 0},      {"A_AAC/MPEG4/LC", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 1},
                {"A_AAC/MPEG2/LC/SBR", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 1},
                {"A_AAC/MPEG4/MAIN", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 0},
                {"A_AAC/MPEG2/SSR", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 2},
                {"A_AAC/MPEG4/LTP", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 3}, {"A_AC3", 6, 0, 0}, {"A_EAC3", 7, 0, 0},
                {"A_DTS", 8, 0, 0}, {"A_MPEG/L3", 3, 0, 0}, {"A_MPEG/L2", 1, 0, 0}, {"A_MPEG/L1", 1, 0, 0},
                {"A_PCM/INT/LIT", 10, 0, 0}, {"A_VORBIS", 23, LOCAL_MKV_AUDIO_VORBIS, 0}, {"A_FLAC", 0, 0, 0},
                {"A_OPUS", 0, 0, 0}, {"A_PCM/INT/BIG", 0, 0, 0}};
  for (const Audio &a : audios) {
    SCOPED_TRACE(a.id);
    // A null second argument starts the search at the top of the table. Passing a row continues
    // below it.
    const LocalMkvAudioCodec *row = local_mkv_audio_codec(a.id, nullptr);
    EXPECT_EQ(row->codec, a.codec);
    EXPECT_EQ(row->params, a.params);
    EXPECT_EQ(row->profile, a.profile);
    // Past its own row a name matches nothing further down.
    if (row->codec) { EXPECT_EQ(local_mkv_audio_codec(a.id, row)->codec, 0); }
  }
  // The last ID shares 0x10A with S_HDMV/PGS, so this value alone does not identify the subtitle
  // format.
  struct Subtitle {
    const char *id;
    int kind;
  } subtitles[] = {{"S_TEXT/UTF8", 0x109}, {"S_TEXT/SSA", 0x100}, {"S_TEXT/ASS", 0x101},
                   {"S_VOBSUB", 0x106},    {"S_HDMV/PGS", 0x10A}, {"S_TEXT/WEBVTT", 0x10A}};
  for (const Subtitle &k : subtitles) EXPECT_EQ(local_mkv_subtitle_kind(k.id), k.kind) << k.id;
  struct Fourcc {
    const char *fourcc;
    int kind;
  } fourccs[] = {{"DIVX", LOCAL_MKV_FOURCC_MPEG4}, {"xvid", LOCAL_MKV_FOURCC_MPEG4}, {"FMP4", LOCAL_MKV_FOURCC_MPEG4},
                 {"3iv2", LOCAL_MKV_FOURCC_MPEG4}, {"WVC1", LOCAL_MKV_FOURCC_VC1},    {"wmva", LOCAL_MKV_FOURCC_VC1},
                 {"avc ", LOCAL_MKV_FOURCC_H264},  {"H264", LOCAL_MKV_FOURCC_H264},   {"x264", LOCAL_MKV_FOURCC_H264},
                 {"WMV2", LOCAL_MKV_FOURCC_OTHER}, {"WMV1", LOCAL_MKV_FOURCC_OTHER},  {"MP43", LOCAL_MKV_FOURCC_OTHER},
                 {"avc", LOCAL_MKV_FOURCC_OTHER}};  // "avc" with its NUL is not "avc "
  for (const Fourcc &f : fourccs) {
    uint8_t four[4] = {};
    // Copies the characters without their NUL, so the names in the table may have four at most. A
    // shorter one leaves zeros in the remaining bytes.
    std::memcpy(four, f.fourcc, std::strlen(f.fourcc));
    EXPECT_EQ(local_mkv_fourcc_class(four), f.kind) << f.fourcc;
  }
  EXPECT_EQ(BMedia_mkv_vc1_config(reinterpret_cast<const uint8_t *>("WVC1"), 4), -1);
}

TEST(MkvCodecs, AacParametersFromConfigOrCodecId) {
  LocalMkvAacParams p{};
  // The bits are 5 for the object type, 4 for the rate index and 4 for the channels: 0x12 0x10 is
  // 00010 0100 0010, so type 2, index 4 and two channels. The profile is the type less one, hence
  // 1.
  const uint8_t lcStereo44[] = {0x12, 0x10};
  ASSERT_EQ(BMedia_mkv_aac_config(lcStereo44, 2, &p), 0);
  EXPECT_EQ(p.profile, 1);
  EXPECT_EQ(p.index, 4);
  EXPECT_EQ(p.channels, 2);
  const uint8_t heMono24[] = {0x2B, 0x08, 0x56, 0xE5};  // object type 5, index 6, one channel
  ASSERT_EQ(BMedia_mkv_aac_config(heMono24, 4, &p), 0);
  EXPECT_EQ(p.profile, 4);
  EXPECT_EQ(p.index, 6);
  EXPECT_EQ(p.channels, 1);
  // Object type 0 would give profile -1, so it is refused although the rate and channel fields are
  // the same as above.
  const uint8_t typeZero[] = {0x02, 0x10};
  EXPECT_EQ(BMedia_mkv_aac_config(typeZero, 2, &p), -1);
  EXPECT_EQ(BMedia_mkv_aac_config(lcStereo44, 1, &p), -1);

  // The config column differs from the channel count for eight channels, which are coded as 7.
  // Seven channels have no code and are refused, as is 30000 Hz, which is no standard AAC rate. A
  // rate slightly off, such as 22049.9, still finds the index of 22050.
  struct Case {
    const char *id;
    double rate;
    uint32_t channels;
    int result, profile, index, config;
  } cases[] = {
      {"A_AAC/MPEG4/LC", 48000, 2, 0, 1, 3, 2},  {"A_AAC/MPEG2/MAIN", 22049.9, 1, 0, 0, 7, 1},
      {"A_AAC/MPEG4/SSR", 8000, 6, 0, 2, 11, 6}, {"A_AAC/MPEG4/LTP", 44100, 8, 0, 3, 4, 7},
      {"A_AAC/MPEG4/LC", 48000, 7, -1, 0, 0, 0}, {"A_AAC/MPEG4/LC", 30000, 2, -1, 0, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.id) + " " + std::to_string(k.rate));
    BMediaMkvTrackEntry t{};
    BMediaMkvAudio a{};
    std::strcpy(t.CodecID, k.id);
    t.has_CodecID = 1;
    a.SamplingFrequency = k.rate;
    a.Channels = k.channels;
    a.has_SamplingFrequency = a.has_Channels = 1;
    // The record is a local variable, so this entry is not to be passed to
    // BMedia_mkv_element_free.
    t.Audio = BMediaMkvTable{1, 1, &a};
    p = LocalMkvAacParams{};
    ASSERT_EQ(BMedia_mkv_aac_from_codec_id(&t, local_mkv_audio_codec(k.id, nullptr), &p), k.result);
    if (k.result != 0) continue;
    EXPECT_EQ(p.profile, k.profile);
    EXPECT_EQ(p.index, k.index);
    EXPECT_EQ(p.channels, k.config);
    // The channel count itself stays in the record, so the refusal shows that the flag and not the
    // value decides.
    a.has_Channels = 0;
    EXPECT_EQ(BMedia_mkv_aac_from_codec_id(&t, local_mkv_audio_codec(k.id, nullptr), &p), -1);
  }
  for (auto [rate, reported] : {std::pair{44100.0, 44100u}, {11025.0, 11026u}, {22049.9, 22050u}, {8000.0, 8000u}})
    EXPECT_EQ(local_mkv_sample_rate(rate), reported) << rate;
}

TEST(MkvCodecs, AvcHeaderRefusesSetsPastTheRecordOrLongerThan255Bytes) {
  BMediaCodecData out{};
  // Five fixed bytes, then 0xE1 with the SPS count 1 in its low five bits, a two-byte length 3 and
  // the SPS, then the PPS count 1, length 2 and the PPS. In the output a four-byte start code
  // replaces each length: 4 + 3 + 4 + 2 = 13 bytes.
  const uint8_t record[] = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 3, 0x67, 0x64, 0x00, 1, 0, 2, 0x68, 0xEE};
  ASSERT_EQ(BMedia_mkv_avc_config(record, sizeof record, &out), 0);
  const uint8_t expected[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0, 0, 0, 1, 0x68, 0xEE};
  ASSERT_EQ(out.length, sizeof expected);
  EXPECT_EQ(std::memcmp(out.bytes, expected, sizeof expected), 0);
  // The SPS starts at offset 8 and needs 3 bytes, so a record of 10 cuts off its last one.
  EXPECT_EQ(BMedia_mkv_avc_config(record, 10, &out), -1);  // the SPS runs past the record
  EXPECT_EQ(BMedia_mkv_avc_config(record, 7, &out), -1);   // shorter than 8 bytes
  // The length 0x01 0x2C is 300. The bytes are really there and a proper PPS follows, so it is the
  // SPS's length alone that gets the record refused.
  std::vector<uint8_t> big = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x01, 0x2C};
  big.resize(big.size() + 300, 0x42);
  big.insert(big.end(), {1, 0, 1, 0x68});
  EXPECT_EQ(BMedia_mkv_avc_config(big.data(), static_cast<uint32_t>(big.size()), &out), -1);
}

TEST_F(MkvFiles, CodecDataOfFfmpegFilesMatchesFfmpegsOwnStreams) {
  const std::string ff = BMEDIA_FFMPEG + std::string(" -loglevel error -y ");
  const std::string video = "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 ";
  run(ff + video + "-c:v libx264 -threads 1 -fflags +bitexact -f matroska avc.mkv");
  // The stream is copied out of avc.mkv and not encoded again, so its parameter sets have to be
  // the same bytes as in the file's private data.
  run(ff + "-i avc.mkv -c:v copy -bsf:v h264_mp4toannexb -f h264 avc.h264");
  run(ff + video + "-c:v wmv2 -fflags +bitexact -f matroska wmv2.mkv");
  run(ff + "-f lavfi -i sine=sample_rate=22050 -t 1 -ac 1 -c:a aac -fflags +bitexact -f matroska aac.mkv");

  BMediaMkvSegmentInformation info{};
  BMediaMkvTracks tracks{};
  BMediaMkvHeader cluster{};
  // The AVC header is the SPS and PPS of ffmpeg's own start-code stream.
  ASSERT_NO_FATAL_FAILURE(readHead("avc.mkv", &info, &tracks, &cluster));
  ASSERT_EQ(tracks.TrackEntry.count, 1u);
  auto *t = static_cast<BMediaMkvTrackEntry *>(tracks.TrackEntry.records);
  EXPECT_EQ(local_mkv_video_codec(t->CodecID)->data, LOCAL_MKV_VIDEO_AVC);
  BMediaCodecData avc{};
  ASSERT_EQ(BMedia_mkv_avc_config(t->CodecPrivate.bytes, t->CodecPrivate.size, &avc), 0);
  const std::string stream = readFile(dir_ / "avc.h264");
  ASSERT_GT(avc.length, 12);
  // ffmpeg puts the sets, as one run of start-code units, before the first IDR frame.
  const size_t at = stream.find(std::string(reinterpret_cast<const char *>(avc.bytes), avc.length));
  ASSERT_NE(at, std::string::npos);
  // The suffix keeps the zero bytes in the search string. The three-byte pattern also finds a
  // four-byte start code, at its second byte, so the unit's header is at next + 3 in both cases.
  const size_t next = stream.find("\x00\x00\x01"s, at + avc.length);
  ASSERT_NE(next, std::string::npos);
  // The low five bits are the unit type, and 5 is an IDR slice.
  EXPECT_EQ(stream[next + 3] & 0x1F, 5);
  // The records are freed before readHead fills them from the next file. The pointer t is stale
  // until it is set again.
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
  BMedia_mkv_element_free(&BMedia_mkv_table_segment_information, &info);

  // WMV2 through VFW: a BITMAPINFOHEADER naming WMV2, which no row plays.
  ASSERT_NO_FATAL_FAILURE(readHead("wmv2.mkv", &info, &tracks, &cluster));
  t = static_cast<BMediaMkvTrackEntry *>(tracks.TrackEntry.records);
  EXPECT_EQ(local_mkv_video_codec(t->CodecID)->data, LOCAL_MKV_VIDEO_VFW);
  LocalMkvBitmapInfo bmi{};
  ASSERT_EQ(BMedia_mkv_bitmapinfo(t->CodecPrivate.bytes, t->CodecPrivate.size, &bmi), 0);
  EXPECT_EQ(bmi.width, 176);
  EXPECT_EQ(bmi.height, 144);
  // The four characters have no ending NUL, so they are compared by length.
  EXPECT_EQ(std::memcmp(bmi.compression, "WMV2", 4), 0);
  EXPECT_EQ(local_mkv_fourcc_class(bmi.compression), LOCAL_MKV_FOURCC_OTHER);
  // A BITMAPINFOHEADER is 40 bytes long, so 39 is the longest size that has to be refused.
  EXPECT_EQ(BMedia_mkv_bitmapinfo(t->CodecPrivate.bytes, 39, &bmi), -1);
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
  BMedia_mkv_element_free(&BMedia_mkv_table_segment_information, &info);

  // AAC: the AudioSpecificConfig and the Audio element agree.
  ASSERT_NO_FATAL_FAILURE(readHead("aac.mkv", &info, &tracks, &cluster));
  t = static_cast<BMediaMkvTrackEntry *>(tracks.TrackEntry.records);
  const LocalMkvAudioCodec *row = local_mkv_audio_codec(t->CodecID, nullptr);
  ASSERT_EQ(row->params, LOCAL_MKV_AUDIO_AAC_CONFIG);
  LocalMkvAacParams p{};
  ASSERT_EQ(BMedia_mkv_aac_config(t->CodecPrivate.bytes, t->CodecPrivate.size, &p), 0);
  EXPECT_EQ(p.profile, 1);
  // Index 7 stands for 22050 Hz, the same rate that the Audio element gives below.
  EXPECT_EQ(p.index, 7);
  EXPECT_EQ(p.channels, 1);
  auto *a = static_cast<BMediaMkvAudio *>(t->Audio.records);
  EXPECT_EQ(local_mkv_sample_rate(a->SamplingFrequency), 22050u);
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
  BMedia_mkv_element_free(&BMedia_mkv_table_segment_information, &info);
}

}  // namespace

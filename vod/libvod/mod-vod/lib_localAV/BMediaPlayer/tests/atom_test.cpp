// The atom readers over real files through media file slots: the top-level boxes of ffmpeg
// MP4 files (with and without the index moved to the front) and the chunks of an ffmpeg AVI
// against an independent walker, the end-of-file and buffer-size edges, and the retries over
// an "http://" slot whose server sends slowly or stops.
#include "bmedia.h"
#include "bmedia_atom.h"
#include "http_access_env.h"
#include "slot_test_env.h"

#include <sstream>

namespace {

using slottest::SlotTest;
using Clock = std::chrono::steady_clock;

// Packs four characters with the first in the top byte, so "LIST" becomes 0x4C495354. Going
// through uint8_t first keeps a character of 0x80 or above from sign-extending over the bytes
// beside it.
constexpr uint32_t fourcc(const char *t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}
// The inverse of fourcc. The string is built from four separate characters, so zero bytes in a
// type stay in the text.
std::string name(uint32_t type) {
  return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
          static_cast<char>(type)};
}
// Widening the high word before the shift matters: a 32-bit value cannot be shifted by 32.
uint64_t at(const BMediaAtom &a) { return (static_cast<uint64_t>(a.position.high) << 32) | a.position.low; }
// Splits a 64-bit offset into the high and low words and starts the type at 0, ready for a reader
// to fill in.
BMediaAtom atomAt(uint64_t position, uint32_t size = 0) {
  return BMediaAtom{{static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)}, size, 0};
}

class Atoms : public SlotTest {
 protected:
  int open(const std::string &rootPath) {
    int h = local_player_file_open(("file://" + rootPath).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    return h;
  }
  // Returns the script's output as text. The tests build the same "type size position" lines, so a
  // change of format has to be made on both sides.
  std::string walker(const char *kind, const std::string &file) {
    int status = 0;
    std::string out = run(std::string(TRANSPORT_PYTHON) + " " + quote(std::string(BMEDIA_TEST_DIR) + "/atom_walk.py") +
                              " " + kind + " " + quote((dir_ / file).string()),
                          &status);
    EXPECT_EQ(status, 0);
    return out;
  }
  // Runs inside dir_, so a bare output name lands where the slots and the walker look for it. A
  // failed ASSERT here leaves this helper but not the calling test, which goes on to its next
  // line.
  void ffmpeg(const std::string &arguments) {
    int status = 0;
    run("cd " + quote(dir_.string()) + " && " + BMEDIA_FFMPEG + " -loglevel error -y " + arguments, &status);
    ASSERT_EQ(status, 0) << arguments;
  }
};

TEST_F(Atoms, Mp4BoxesAndAviChunksEqualAnIndependentWalk) {
  // The -t 2 follows both inputs and so limits the output; the generated sources have no end of
  // their own.
  const std::string inputs = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine -t 2 ";
  ffmpeg(inputs + "-c:v libx264 -threads 1 -c:a aac -movflags +faststart front.mp4");
  ffmpeg(inputs + "-c:v libx264 -threads 1 -c:a aac back.mp4");
  ffmpeg(inputs + "-c:v mpeg4 -threads 1 -c:a mp3 clip.avi");
  for (const char *file : {"front.mp4", "back.mp4"}) {
    int h = open(std::string("/") + file);
    std::ostringstream seen;
    BMediaAtom atom = atomAt(0);
    std::vector<uint8_t> buffer;
    // The limit of 100 boxes ends the loop even if a skip stops moving the position forward.
    for (int guard = 0; guard < 100; ++guard) {
      ASSERT_EQ(BMedia_Mpeg4_Get_Atom(h, &atom), 0) << file;
      // At the end of the file the reader succeeds with size 0, so this is the normal way out of
      // the walk.
      if (atom.size == 0) break;
      seen << name(atom.type) << " " << atom.size << " " << at(atom) << "\n";
      if (atom.type == fourcc("moov")) {
        // An MP4 box's size counts its own header, and the content call copies from the box's
        // first byte, so atom.size bytes are enough.
        buffer.assign(atom.size, 0);
        ASSERT_EQ(BMedia_Mpeg4_Get_Atom_Content(h, &atom, buffer.data()), 0);
        const std::string bytes = readFile(dir_ / file);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes.substr(at(atom), atom.size));
        std::vector<uint8_t> part(16);
        ASSERT_EQ(BMedia_Mpeg4_Get_Atom_Content_Part(h, &atom, part.data(), 16), 0);
        EXPECT_EQ(std::string(part.begin(), part.end()), bytes.substr(at(atom), 16));
      }
      // Moves atom.position past the whole box, which is where the next pass reads its header.
      ASSERT_EQ(BMedia_skip_atom(h, &atom, 0), 0);
    }
    EXPECT_EQ(seen.str(), walker("mp4", file)) << file;
    // Guards against an empty walk on both sides, which would compare equal without the content
    // checks having run.
    EXPECT_NE(seen.str().find("moov"), std::string::npos);
    local_player_file_close(h);
  }

  int h = open("/clip.avi");
  std::ostringstream seen;
  BMediaAtom atom = atomAt(0);
  ASSERT_EQ(BMedia_avi_get_atom(h, &atom), 0);
  EXPECT_EQ(atom.type, fourcc("RIFF"));
  seen << "RIFF " << atom.size << " 0\n";
  // A RIFF size leaves out the 8 bytes of type and size before it, unlike an MP4 box size.
  const uint64_t end = 8 + static_cast<uint64_t>(atom.size);
  // The first chunk follows the 8-byte RIFF header and the 4-byte form type.
  atom = atomAt(12);
  while (at(atom) + 8 <= end) {
    ASSERT_EQ(BMedia_avi_get_atom(h, &atom), 0);
    seen << name(atom.type) << " " << atom.size << " " << at(atom) << "\n";
    // Larger lists are stepped over without loading them. The buffer has 8 extra bytes because the
    // AVI content call copies the chunk header too.
    if (atom.type == fourcc("LIST") && atom.size < 65536) {
      std::vector<uint8_t> buffer(atom.size + 8);
      ASSERT_EQ(BMedia_avi_get_atom_content(h, &atom, buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "LIST");
    }
    // A size of 5 becomes 6. This has to follow the recording and the content read, which need the
    // unpadded size.
    atom.size += atom.size & 1;  // bodies are padded to even lengths
    ASSERT_EQ(BMedia_avi_skip_atom(h, &atom, 0), 0);
  }
  EXPECT_EQ(seen.str(), walker("riff", "clip.avi"));
  EXPECT_NE(seen.str().find("LIST"), std::string::npos);
  local_player_file_close(h);
}

TEST_F(Atoms, HeaderEdgesOfLocalFiles) {
  // Headers are planted at separate offsets in 1,000 zero bytes. They need not form a chain, since
  // the cases below set the position themselves.
  std::string small(1000, '\0');
  // The explicit length keeps the leading zero bytes, and the split literal stops the "f" from
  // being taken as another hex digit of \x20.
  const std::string ftyp("\x00\x00\x00\x20" "ftyp", 8);
  small.replace(0, 8, ftyp);
  small.replace(992, 8, std::string("\x00\x00\x00\x08" "free", 8));
  small.replace(100, 8, std::string("\x00\x00\x00\x01" "mdat", 8));  // a 64-bit size follows
  small.replace(200, 8, std::string("\x00\x00\x00\x00" "free", 8));  // to the end of the file
  put("/media/small.mp4", small);
  int h = open("/media/small.mp4");
  struct Case {
    uint64_t position;
    uint32_t size, type;
    const char *line;
  };
  // The header at 992 ends exactly at byte 1000, and the expected result there is the end-of-file
  // one: success with size and type 0.
  const Case cases[] = {
      {0, 32, fourcc("ftyp"), "[VOD][AVPLAYER][MISC] BMEDIA MPEG4 Find Atom ftyp size 32"},
      // Sizes 1 and 0 come back as read: the caller reads the 64-bit size or walks to the end.
      {100, 1, fourcc("mdat"), "[VOD][AVPLAYER][MISC] BMEDIA MPEG4 Find Atom mdat size 1"},
      {200, 0, fourcc("free"), "[VOD][AVPLAYER][MISC] BMEDIA MPEG4 Find Atom free size 0"},
      {992, 0, 0, "[VOD][AVPLAYER][MISC] filelength less than need read,perhaps reach file end"},
      {1000, 0, 0, "[VOD][AVPLAYER][MISC] file end reached"},
      {5000, 0, 0, "[VOD][AVPLAYER][MISC] file end reached"},
  };
  for (const Case &c : cases) {
    // Two cases expect the same line, so the log of the case before must not satisfy the next.
    libsdktest::LogCapture::clear();
    // The 77 in size and type shows that the reader overwrites both, also when it has nothing to
    // report.
    BMediaAtom atom = atomAt(c.position, 77);
    atom.type = 77;
    EXPECT_EQ(BMedia_Mpeg4_Get_Atom(h, &atom), 0) << c.position;
    EXPECT_EQ(atom.size, c.size) << c.position;
    EXPECT_EQ(atom.type, c.type) << c.position;
    EXPECT_TRUE(logged(c.line)) << c.position;
  }
  // Boxes whose size runs past the file are not read.
  std::vector<uint8_t> buffer(2000);
  // 900 + 200 is 1,100, past the 1,000 bytes of the file.
  BMediaAtom atom = atomAt(900, 200);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(BMedia_Mpeg4_Get_Atom_Content(h, &atom, buffer.data()), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] File Length Less Than Needed"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content Failed"));
  // The requested length decides here, not atom.size: 900 + 101 passes the end by one byte, while
  // 900 + 100 below ends exactly on it.
  EXPECT_EQ(BMedia_Mpeg4_Get_Atom_Content_Part(h, &atom, buffer.data(), 101), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content_Part Failed"));
  EXPECT_EQ(BMedia_Mpeg4_Get_Atom_Content_Part(h, &atom, buffer.data(), 100), 0);

  // Skips: into and past boxes and chunks.
  atom = atomAt(0, 32);
  EXPECT_EQ(BMedia_skip_atom(h, &atom, 0), 0);
  EXPECT_EQ(at(atom), 32u);
  atom = atomAt(0, 32);
  // A last argument of 1 steps over the 8-byte header alone, to the first child box.
  BMedia_skip_atom(h, &atom, 1);
  EXPECT_EQ(at(atom), 8u);
  atom = atomAt(12, 100);
  BMedia_avi_skip_atom(h, &atom, 0);
  // 12 + 8 + 100: the AVI skip adds the header that the chunk size leaves out.
  EXPECT_EQ(at(atom), 120u);
  atom = atomAt(12, 100);
  BMedia_avi_skip_atom(h, &atom, 1);
  EXPECT_EQ(at(atom), 20u);
  atom = atomAt(0xFFFFFFF0u, 0xFFFFFFF0u);  // past 4 GiB: the high word carries
  BMedia_avi_skip_atom(h, &atom, 0);
  // 0xFFFFFFF0 + 8 + 0xFFFFFFF0 needs 33 bits.
  EXPECT_EQ(at(atom), 0x1FFFFFFE8ull);
  local_player_file_close(h);
}

TEST_F(Atoms, RiffHeadersAndBuffers) {
  // The size bytes are little-endian, 0x0104 = 260, so "data" starts at 8 + 260 = 268 and ends at
  // 376. The six bytes of "idx1" after it bring the file to 382.
  std::string riff("LIST\x04\x01\x00\x00", 8);
  riff += std::string(260, 'x');
  riff += std::string("data\x64\x00\x00\x00", 8) + std::string(100, 'd');
  riff += std::string("idx1\x10\x00", 6);
  put("/media/a.avi", riff);
  int h = open("/media/a.avi");
  BMediaAtom atom = atomAt(0);
  ASSERT_EQ(BMedia_avi_get_atom(h, &atom), 0);
  EXPECT_EQ(atom.type, 0x4C495354u);
  EXPECT_EQ(atom.size, 260u);

  atom = atomAt(268);
  ASSERT_EQ(BMedia_avi_get_atom(h, &atom), 0);
  EXPECT_EQ(atom.size, 100u);
  std::vector<uint8_t> buffer(108);
  libsdktest::LogCapture::clear();
  // The chunk needs 100 + 8 bytes, so 104 is refused although it would hold the body.
  EXPECT_EQ(BMedia_avi_get_atom_content(h, &atom, buffer.data(), 104), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Input buffer not enough ,Error Exit"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Find Error When Get Atom Content"));
  EXPECT_EQ(BMedia_avi_get_atom_content(h, &atom, buffer.data(), 108), 0);
  EXPECT_EQ(buffer[8], 'd');
  // In 32 bits the sum would come to 7, which would seem to fit in 108.
  atom.size = 0xFFFFFFFFu;  // size + 8 must not wrap under the buffer's length
  EXPECT_EQ(BMedia_avi_get_atom_content(h, &atom, buffer.data(), 108), -1);

  // A chunk cut by the end of the file: a short header reads as size 0, nothing as an error.
  libsdktest::LogCapture::clear();
  // Six of the eight header bytes remain at 376. The preset size of 5 shows that the reader clears
  // it.
  atom = atomAt(376, 5);
  EXPECT_EQ(BMedia_avi_get_atom(h, &atom), 0);
  EXPECT_EQ(atom.size, 0u);
  EXPECT_TRUE(logged("BMEDIA AVI get Atom abnomal,readed = 6"));
  // 382 is the very end: no byte read is an error, unlike the partial header before.
  atom = atomAt(382);
  EXPECT_EQ(BMedia_avi_get_atom(h, &atom), -1);
  EXPECT_TRUE(logged("BMEDIA AVI get Atom error,readed = 0"));

  // Big-endian headers at the current position, which they leave alone.
  ASSERT_EQ(seekSet(h, 0), 0);
  // The 7 differs from the slot's position 0, which shows that this reader neither uses nor
  // changes atom.position.
  atom = atomAt(7);
  ASSERT_EQ(BMedia_get_atom_be(h, &atom), 0);
  EXPECT_EQ(atom.type, fourcc("LIST"));
  // The same four bytes that the AVI reader took as 260, now read with the first byte highest.
  EXPECT_EQ(atom.size, 0x04010000u);
  EXPECT_EQ(at(atom), 7u);
  // Four bytes are left at 378, too few for a header: the call fails and clears both fields.
  ASSERT_EQ(seekSet(h, 378), 0);
  EXPECT_EQ(BMedia_get_atom_be(h, &atom), -1);
  EXPECT_EQ(atom.size, 0u);
  EXPECT_EQ(atom.type, 0u);
  local_player_file_close(h);
}

class NetworkAtoms : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    ASSERT_TRUE(server_.start(dir_));
  }
  void TearDown() override {
    SlotTest::TearDown();
    server_.stop();
  }
  // An "http://" slot on the served file whose length it has recorded.
  int openServed(const std::string &query) {
    int h = local_player_file_open(server_.url("/file/served.mp4" + query).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    // The length arrives with the server's answer, so the slot is polled until it is there.
    // Waiting on the low word means the served file must not be empty.
    EXPECT_TRUE(httptest::waitUntil([&] {
      BMediaU64 length{0, 0};
      return local_player_file_ioctl(h, TAVRIX_FILE_GET_LENGTH, &length) == 0 && length.low != 0;
    }));
    return h;
  }
  httptest::Server server_;
};

TEST_F(NetworkAtoms, SlowDownloadsAreWaitedForAndStalledOnesFailAfterBoundedPasses) {
  // A 20 KB file: an ftyp box, then a box over the rest.
  std::string file(20000, 'z');
  file.replace(0, 16, std::string("\x00\x00\x00\x10" "ftypisom\x00\x00\x00\x00", 16));
  // 0x4E10 is 19,984: the 20,000 bytes less the 16 of the first box.
  file.replace(16, 8, std::string("\x00\x00\x4E\x10" "mdat", 8));
  put("/served.mp4", file);

  // 1 KB pieces 50 ms apart: the body (about a second away) arrives within the passes.
  int h = openServed("?pace=50");
  BMediaAtom atom = atomAt(16);
  ASSERT_EQ(BMedia_Mpeg4_Get_Atom(h, &atom), 0);
  EXPECT_EQ(atom.type, fourcc("mdat"));
  EXPECT_EQ(atom.size, 19984u);
  std::vector<uint8_t> body(atom.size);
  ASSERT_EQ(BMedia_Mpeg4_Get_Atom_Content(h, &atom, body.data()), 0) << libsdktest::LogCapture::all();
  EXPECT_EQ(std::string(body.begin(), body.end()), file.substr(16));
  local_player_file_close(h);

  // A server that sends its header and nothing more.
  h = openServed("?stall=0");
  libsdktest::LogCapture::clear();
  atom = atomAt(16);
  // Timing starts after the open, so the wait for the length does not count towards the bound.
  auto start = Clock::now();
  // Missing download data ends in -1, whereas the end of a local file gives 0 with size 0.
  EXPECT_EQ(BMedia_Mpeg4_Get_Atom(h, &atom), -1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));  // 100 passes of 10 ms
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom Tryed over 100 ,failed"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Get Atom Failed"));
  atom = atomAt(16, 100);
  start = Clock::now();
  EXPECT_EQ(BMedia_Mpeg4_Get_Atom_Content_Part(h, &atom, body.data(), 100), -1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9000));  // 1000 passes of 10 ms
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Tryed over 1000 ,failed"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] NeedSize 100 Now 0 Tryed times 2"));
  local_player_file_close(h);
}

}  // namespace

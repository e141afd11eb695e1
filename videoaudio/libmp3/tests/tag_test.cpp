// The tag and play-time reader through a file-access record over a DataStream: files made by
// ffmpeg (checked against mutagen), and hand-made frames for the arithmetic's edge cases.
#include "datastream.h"
#include "mp3_fixtures.h"
#include "mp3_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace mp3test;

namespace {

// A file-access record over a DataStream; `reportedSize` (when set) stands in for the size.
struct StreamFile {
  std::string path;
  Bytes bytes;  // the file's bytes (read from path when empty)
  long reportedSize = -1;
  bool openFails = false;
  DataStream *stream = nullptr;
  int opens = 0, closes = 0;

  // The callbacks receive only the integer `user`, so access() stores the object's address there
  // and self() turns it back. The StreamFile must therefore stay at the same address for as long
  // as any record made from it is in use.
  static StreamFile *self(uintptr_t u) { return reinterpret_cast<StreamFile *>(u); }
  Mp3FileAccess access() {
    Mp3FileAccess a{};
    a.user = reinterpret_cast<uintptr_t>(this);
    // The file is read from disk on the first open only, since a later one finds `bytes` filled.
    // Hand-made tests leave `path` empty and set `bytes` directly. A refused open still counts in
    // `opens` but creates no stream.
    a.open = [](uintptr_t u) -> intptr_t {
      StreamFile *f = self(u);
      f->opens++;
      if (f->openFails) return 0;
      if (!f->path.empty() && f->bytes.empty()) f->bytes = readBytes(f->path);
      f->stream = DataStream_newBuffer(f->bytes.data(), static_cast<long>(f->bytes.size()),
                                       static_cast<long>(f->bytes.size()));
      return f->stream != nullptr;
    };
    a.close = [](uintptr_t u) -> intptr_t {
      StreamFile *f = self(u);
      f->closes++;
      DataStream_delete(f->stream);
      f->stream = nullptr;
      return 0;
    };
    // Origin 3 means from the end; every other value is taken as an offset from the start.
    a.seek = [](uintptr_t u, intptr_t offset, intptr_t origin) -> intptr_t {
      return DataStream_seek(self(u)->stream, static_cast<long>(offset),
                             origin == 3 ? DATASTREAM_SEEK_END : DATASTREAM_SEEK_SET);
    };
    a.read = [](uintptr_t u, void *buffer, intptr_t count) -> intptr_t {
      const long got = DataStream_read(self(u)->stream, buffer, static_cast<long>(count));
      // A negative result from the stream is reported as 0 bytes, so the reader sees the same
      // answer for an error as for the end of the data.
      return got < 0 ? 0 : got;
    };
    a.size = [](uintptr_t u) -> intptr_t {
      StreamFile *f = self(u);
      // A reported size lets four real frames stand for a file of megabytes: the length arithmetic
      // sees 4,000,000 bytes of audio while only 1,668 exist.
      return f->reportedSize >= 0 ? f->reportedSize : DataStream_getTotalSize(f->stream);
    };
    return a;
  }
};

// An ID3v2 header announcing `size` bytes of tag body (synchsafe).
Bytes id3v2Header(uint32_t size) {
  // Each size byte carries 7 bits with the top bit clear, so 28 bits fit. A size of 90 gives 0, 0,
  // 0, 0x5A, and 1 << 26 gives 0x20, 0, 0, 0. The ten header bytes are not part of the announced
  // size.
  return {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((size >> 21) & 0x7f), static_cast<uint8_t>((size >> 14) & 0x7f),
          static_cast<uint8_t>((size >> 7) & 0x7f), static_cast<uint8_t>(size & 0x7f)};
}

// `count` MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz, stereo (417 bytes each). The first
// may carry a Xing word with its flags and frame count right after the side information.
Bytes cbrFrames(int count, const char *xingWord = nullptr, uint32_t flags = 0, uint32_t frames = 0) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    // 144 * 128000 / 44100 is 417.96, cut to 417 because the header written below has its padding
    // bit clear. Everything after the header stays zero unless the Xing fields are written.
    Bytes frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    if (i == 0 && xingWord) {
      // The word sits after the 4 header bytes and the 32 bytes of side information of an MPEG-1
      // stereo frame, at offset 36. A mono or MPEG-2 header would need a different offset.
      uint8_t *p = frame.data() + 4 + 32;
      std::memcpy(p, xingWord, 4);
      // Both fields are stored high byte first. The frame count is written even when `flags` has
      // bit 0 clear, which lets a test check that a count not announced by its flag is ignored.
      for (int b = 0; b < 4; ++b) p[4 + b] = static_cast<uint8_t>(flags >> (24 - 8 * b));
      for (int b = 0; b < 4; ++b) p[8 + b] = static_cast<uint8_t>(frames >> (24 - 8 * b));
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

class TagTest : public ::testing::Test {
 protected:
  void TearDown() override { ModuleMP3_freeScan(&module_); }
  // ModuleMP3_getTime works on a record that is already open, so the opening and closing happen
  // here, unlike with ModuleMP3_getidv, which does both itself. A failed open gives -1, distinct
  // from the reader's own 0 for no length found.
  int timeOf(StreamFile &f, int *seconds) {
    Mp3FileAccess a = f.access();
    if (!a.open(a.user)) return -1;
    const int r = ModuleMP3_getTime(&module_, &a, seconds);
    a.close(a.user);
    return r;
  }
  // One scan state serves every call within a test, so what one file leaves behind is visible to
  // the next; TearDown frees it.
  Mp3ScanState module_{};
  TempDir dir_;
};

TEST_F(TagTest, EncodedFilesGiveMutagensLength) {
  struct Row {
    const char *name;
    int rate, channels;
    const char *options;
  } rows[] = {
      {"cbr-info.mp3", 44100, 2, "-b:a 128k"},
      {"cbr-plain.mp3", 44100, 2, "-b:a 128k -write_xing 0"},
      {"vbr.mp3", 44100, 2, "-q:a 4"},
      {"mono.mp3", 44100, 1, "-b:a 64k -write_xing 0"},
      {"mpeg2.mp3", 22050, 2, "-b:a 64k"},
      {"48k.mp3", 48000, 2, "-b:a 160k"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    StreamFile f;
    f.path = dir_.file(row.name);
    ASSERT_TRUE(makeMp3(f.path, 12.0, row.rate, row.channels, row.options));
    int seconds = -1;
    EXPECT_EQ(timeOf(f, &seconds), 1);
    // The reader answers whole seconds while mutagen gives a fraction, hence the tolerance of one
    // second.
    EXPECT_NEAR(seconds, mutagenLength(f.path), 1.0);
  }
}

TEST_F(TagTest, Id3TagsAreReadAndABigId3v2TagIsSkipped) {
  StreamFile f;
  f.path = dir_.file("tagged.mp3");
  // A comment of 50000 characters makes the ID3v2 tag larger than the scan buffer.
  const std::string big(50000, 'c');
  ASSERT_TRUE(makeMp3(f.path, 6.0, 44100, 2,
                      "-b:a 128k -write_xing 0 -id3v2_version 3 -write_id3v1 1 -metadata title='Night Train' "
                      "-metadata artist='The Band' -metadata album='Roads' -metadata date=2001 -metadata genre=Rock "
                      "-metadata comment=" + big));
  const Bytes file = readBytes(f.path);
  // These two checks prove the premise before the reader runs: the file really starts with an
  // ID3v2 tag and is big enough to hold the long comment.
  ASSERT_GT(file.size(), 50000u);
  ASSERT_EQ(std::memcmp(file.data(), "ID3", 3), 0);
  Mp3TagInfo tag{};
  Mp3FileAccess a = f.access();
  EXPECT_EQ(ModuleMP3_getidv(&module_, &a, &tag), 1);
  EXPECT_EQ(f.opens, 1);
  EXPECT_EQ(f.closes, 1);
  EXPECT_STREQ(tag.title, "Night Train");
  EXPECT_STREQ(tag.artist, "The Band");
  EXPECT_STREQ(tag.album, "Roads");
  EXPECT_STREQ(tag.year, "2001");
  EXPECT_EQ(tag.genre, 17);  // Rock
  EXPECT_NEAR(tag.seconds, mutagenLength(f.path), 1.0);
}

TEST_F(TagTest, HandMadeFramesCoverTheArithmetic) {
  // Ten header bytes plus the announced 90 of body make a tag of exactly 100 bytes, which is why
  // the rows using it report a size of 100 plus the audio bytes.
  const Bytes tag = [] {
    Bytes t = id3v2Header(90);
    t.resize(100, 0);
    return t;
  }();
  // A reportedSize of -1 means the real size. Without a usable frame count, the time is audio
  // bytes * 8 / 128000, so 1,600,000 bytes after the junk give 100 s. With one it is 1152 * frames
  // / 44100, rounded down: 1000 frames give 26 s and 38282 give 1000 s. The largest count gives
  // 112,195,064 s, which still fits an int, but its product needs 64 bits.
  struct Row {
    const char *name;
    Bytes bytes;
    long reportedSize;
    int result;
    int seconds;
  } rows[] = {
      // 4,000,000 bytes after the tag at 128,000 bit/s.
      {"cbr 250 s", [&] { Bytes b = tag; Bytes fr = cbrFrames(4); b.insert(b.end(), fr.begin(), fr.end()); return b; }(),
       100 + 4000000, 1, 250},
      {"xing without frames flag",
       [&] { Bytes b = tag; Bytes fr = cbrFrames(4, "Xing", 0x0e, 1000); b.insert(b.end(), fr.begin(), fr.end()); return b; }(),
       100 + 4000000, 1, 250},
      {"xing frame count", cbrFrames(4, "Xing", 0x0f, 1000), -1, 1, 1152 * 1000 / 44100},
      {"info frame count", cbrFrames(4, "Info", 0x01, 38282), -1, 1, 1000},
      {"largest frame count in 64 bits", cbrFrames(4, "Xing", 0x01, 0xFFFFFFFFu), -1, 1,
       static_cast<int>(1152ull * 0xFFFFFFFFull / 44100)},
      {"junk before the first frame",
       [&] { Bytes b(3000, 0x5a); Bytes fr = cbrFrames(4); b.insert(b.end(), fr.begin(), fr.end()); return b; }(),
       3000 + 1600000, 1, 100},
      {"tag larger than the file", [&] { Bytes b = id3v2Header(1u << 26); Bytes fr = cbrFrames(4); b.insert(b.end(), fr.begin(), fr.end()); return b; }(),
       -1, 0, -1},
      {"shorter than 10 bytes", Bytes{0xFF, 0xFB, 0x90, 0x00, 0, 0}, -1, 0, -1},
      {"no frame", Bytes(5000, 0x11), -1, 0, -1},
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.name);
    StreamFile f;
    f.bytes = row.bytes;
    f.reportedSize = row.reportedSize;
    // The rows that fail expect -1 back, so they also check that the output is left untouched when
    // no length is found.
    int seconds = -1;
    EXPECT_EQ(timeOf(f, &seconds), row.result);
    EXPECT_EQ(seconds, row.seconds);
  }
}

TEST_F(TagTest, StaleScanBytesOfAnEarlierFileAreNotDecoded) {
  StreamFile first;
  // Sixty frames are 25,020 bytes, far more than the 64 bytes of the second file, so valid frame
  // headers would lie just behind the junk if the scan ran past what was read.
  first.bytes = cbrFrames(60);
  int seconds = -1;
  ASSERT_EQ(timeOf(first, &seconds), 1);
  // A short file of junk: the buffer still holds the earlier frames past its end.
  StreamFile second;
  second.bytes = Bytes(64, 0x11);
  seconds = -1;
  EXPECT_EQ(timeOf(second, &seconds), 0);
  EXPECT_EQ(seconds, -1);
}

TEST_F(TagTest, NoTagKeepsTheTimeAndBadRecordsGiveZero) {
  StreamFile f;
  f.bytes = cbrFrames(400);  // 166,800 bytes at 128 kbit/s
  Mp3TagInfo tag{};
  Mp3FileAccess a = f.access();
  EXPECT_EQ(ModuleMP3_getidv(&module_, &a, &tag), 1);
  // 166,800 * 8 / 128000 is 10.425, cut to 10. The call succeeds on the time alone, with the title
  // left empty.
  EXPECT_EQ(tag.seconds, 10);
  EXPECT_EQ(tag.title[0], 0);
  EXPECT_EQ(f.closes, 1);

  // A file with neither a frame nor a tag.
  StreamFile junk;
  junk.bytes = Bytes(400, 0x22);
  Mp3TagInfo none{};
  Mp3FileAccess j = junk.access();
  EXPECT_EQ(ModuleMP3_getidv(&module_, &j, &none), 0);
  // An open that succeeded is paired with a close even when nothing was found.
  EXPECT_EQ(junk.closes, 1);

  // Null records, a missing callback, a failing open.
  EXPECT_EQ(ModuleMP3_getidv(&module_, nullptr, &tag), 0);
  EXPECT_EQ(ModuleMP3_getidv(&module_, &a, nullptr), 0);
  Mp3FileAccess noRead = a;
  noRead.read = nullptr;
  EXPECT_EQ(ModuleMP3_getidv(&module_, &noRead, &tag), 0);
  // A zero `user` has to be refused before any callback runs, because self() would turn it into a
  // null StreamFile that open then writes to.
  Mp3FileAccess noUser = a;
  noUser.user = 0;
  EXPECT_EQ(ModuleMP3_getidv(&module_, &noUser, &tag), 0);
  StreamFile refusing;
  refusing.openFails = true;
  Mp3FileAccess r = refusing.access();
  EXPECT_EQ(ModuleMP3_getidv(&module_, &r, &tag), 0);
  // A refused open must not be followed by a close, as there is no stream to release.
  EXPECT_EQ(refusing.closes, 0);
  int seconds = 0;
  EXPECT_EQ(ModuleMP3_getTime(&module_, nullptr, &seconds), 0);
  EXPECT_EQ(ModuleMP3_xingTime(nullptr, 0, nullptr, nullptr), 0u);
}

}  // namespace

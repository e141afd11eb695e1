/*
 * Runs the same DataStream calls over memory, fixed buffer, file and callback-backed streams and
 * pins down where the kinds differ, above all in what a read returns at the end of the data. Test
 * bytes come from a position-dependent pattern, so a chunk that is lost or out of place shows up
 * in a comparison. Most streams sit in a smart pointer that deletes them when the scope ends, and
 * some tests use an inner scope to close a file before looking at it. The file root and the
 * resource opener are process-wide, so the tests that set them put them back.
 */
#include "datastream.h"
#include "mc_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// unique_ptr skips the deleter for a null pointer, so a failed constructor call can be wrapped and
// then tested with ASSERT_TRUE.
struct StreamDeleter {
  void operator()(DataStream *s) const { DataStream_delete(s); }
};
using Stream = std::unique_ptr<DataStream, StreamDeleter>;

std::vector<unsigned char> pattern(long n) {
  std::vector<unsigned char> bytes(static_cast<size_t>(n));
  // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that. Byte 0 is 0, while byte 256
  // is 1792 + 1, which is 1 after the cast.
  for (long i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + i / 251);
  return bytes;
}

// Stops on any result that is not positive, so it serves memory streams, which end with -1, as
// well as the kinds that end with 0. The 333-byte buffer does not divide 2040, so reads also
// straddle chunk borders.
std::string readAll(DataStream *s) {
  std::string out;
  char buffer[333];
  long n;
  while ((n = DataStream_read(s, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(DataStreamMemory, ChunkSizeIsAtLeast2040) {
  struct Case {
    int requested;
    long chunk;
  };
  const Case cases[] = {{0, 2040}, {256, 2040}, {-5, 2040}, {2040, 2040}, {2041, 2041}, {0x4000, 16384}};
  for (const Case &c : cases) {
    Stream s(DataStream_new(c.requested));
    ASSERT_TRUE(s);
    // Three chunks plus 10 bytes leave more data than either removal below asks for, so the
    // special case of removing everything does not come into play.
    const auto data = pattern(c.chunk * 3 + 10);
    ASSERT_EQ(DataStream_write(s.get(), data.data(), static_cast<long>(data.size())), static_cast<long>(data.size()));
    // removeData frees whole chunks only, which shows the chunk size.
    EXPECT_EQ(DataStream_removeData(s.get(), c.chunk - 1), 0) << c.requested;
    // For a 2040-byte chunk this asks for 4085 bytes and expects 4080 back.
    EXPECT_EQ(DataStream_removeData(s.get(), c.chunk * 2 + 5), c.chunk * 2) << c.requested;
  }
}

TEST(DataStreamMemory, WritesAndReadsAcrossChunksAndSignalsTheEndWithMinusOne) {
  Stream s(DataStream_new(256));
  const auto data = pattern(10000);
  long written = 0;
  // The first two steps fill a 2040-byte chunk exactly, the next byte has to open a new one, and
  // the larger steps cross borders. The steps add up to 10000.
  for (long step : {1L, 2039L, 1L, 4000L, 3959L}) {
    ASSERT_EQ(DataStream_write(s.get(), data.data() + written, step), step);
    written += step;
  }
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 10000);
  EXPECT_EQ(DataStream_getDataSize(s.get()), 10000);
  std::vector<unsigned char> back(10000);
  long got = 0;
  // The first two reads stop right at the 2040 border. After 7040 bytes the last one asks for 9999
  // and must deliver just the 2960 left, which is also all the room back has.
  for (long step : {3L, 2037L, 5000L, 9999L}) {
    const long n = DataStream_read(s.get(), back.data() + got, step);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(got, 10000);
  EXPECT_EQ(back, data);
  char byte;
  EXPECT_EQ(DataStream_read(s.get(), &byte, 1), -1) << "a memory stream ends with -1";
  // A request for zero bytes gives 0 even at the end, where a request for one byte gives -1.
  EXPECT_EQ(DataStream_read(s.get(), &byte, 0), 0);
  EXPECT_EQ(DataStream_read(s.get(), nullptr, 5), -1);
  EXPECT_EQ(DataStream_write(s.get(), nullptr, 5), -1);
  EXPECT_EQ(DataStream_tell(s.get()), 10000);
  Stream empty(DataStream_new(0));
  EXPECT_EQ(DataStream_read(empty.get(), &byte, 1), -1);
}

// Origin 0 counts from the start, 1 and 17 from the read position, 2 from the end. Targets outside
// the data are clamped: 100 - 500 gives 0, and 10 past the end gives 5000. Origins 3 and 5 fail
// and leave the position alone.
TEST(DataStreamMemory, SeekOrigins) {
  struct Case {
    long start;  // read position before the seek
    long offset;
    int origin;
    long result;     // new position or -1
    long readByte;   // index of the next byte read, or -1 for the end
  };
  const Case cases[] = {
      {0, 100, 0, 100, 100},      {500, -7, 0, 0, 0},          {0, 99999, 0, 5000, -1},
      {100, 50, 1, 150, 150},     {100, -50, 17, 50, 50},      {100, -500, 1, 0, 0},
      {100, 4950, 17, 5000, -1},  {0, -10, 2, 4990, 4990},     {0, 10, 2, 5000, -1},
      {100, 0, 5, -1, 100},       {100, 0, 3, -1, 100},        {0, LONG_MAX, 1, 5000, -1},
  };
  const auto data = pattern(5000);
  for (const Case &c : cases) {
    Stream s(DataStream_new(0));
    DataStream_write(s.get(), data.data(), 5000);
    DataStream_seek(s.get(), c.start, 0);
    EXPECT_EQ(DataStream_seek(s.get(), c.offset, c.origin), c.result) << c.offset << " origin " << c.origin;
    unsigned char byte = 0;
    // Reading a byte shows that the stream really moved, not merely that the right number was
    // returned.
    const long n = DataStream_read(s.get(), &byte, 1);
    if (c.readByte < 0) {
      EXPECT_EQ(n, -1);
    } else {
      ASSERT_EQ(n, 1);
      EXPECT_EQ(byte, data[static_cast<size_t>(c.readByte)]);
    }
    EXPECT_EQ(DataStream_getTotalSize(s.get()), 5000) << "moving the read position keeps the data";
  }
}

TEST(DataStreamMemory, WritePositionStartsAReusedStreamAfresh) {
  Stream s(DataStream_new(0));
  const auto data = pattern(6000);
  DataStream_write(s.get(), data.data(), 6000);
  DataStream_seek(s.get(), 3000, 0);
  // Origin 16 sets the write position and drops what lies behind it: 6000 bytes shrink to 2500,
  // and the read position at 3000 is pulled back to 2500.
  EXPECT_EQ(DataStream_seek(s.get(), 2500, 16), 2500);
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 2500);
  EXPECT_EQ(DataStream_tell(s.get()), 2500) << "the read position stays within the data";
  EXPECT_EQ(DataStream_seek(s.get(), 0, 16), 0);
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 0);
  const char text[] = "fresh";
  EXPECT_EQ(DataStream_write(s.get(), text, 5), 5);
  DataStream_seek(s.get(), 0, 0);
  EXPECT_EQ(readAll(s.get()), "fresh");
}

TEST(DataStreamMemory, RemoveDataFreesLeadingChunksAndMovesPositionsBack) {
  Stream s(DataStream_new(0));
  const auto data = pattern(5000);
  DataStream_write(s.get(), data.data(), 5000);
  DataStream_seek(s.get(), 4500, 0);
  // Positions count from the first byte still held, so removing 4080 turns read position 4500 into
  // 420 and size 5000 into 920. DataStream_getDataSize does not go down with the removal.
  EXPECT_EQ(DataStream_removeData(s.get(), 4500), 4080) << "two whole 2040-byte chunks";
  EXPECT_EQ(DataStream_tell(s.get()), 420);
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 920);
  EXPECT_EQ(DataStream_getDataSize(s.get()), 5000);
  unsigned char byte;
  ASSERT_EQ(DataStream_read(s.get(), &byte, 1), 1);
  // Position 420 after the removal is still byte 4500 of the original data.
  EXPECT_EQ(byte, data[4500]);
  EXPECT_EQ(DataStream_write(s.get(), data.data(), 10), 10);
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 930);
  EXPECT_EQ(DataStream_removeData(s.get(), 100000), 930) << "the last, partly filled chunk goes when all of it is asked";
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 0);
  EXPECT_EQ(DataStream_tell(s.get()), 0);
  EXPECT_EQ(DataStream_write(s.get(), data.data(), 3000), 3000);
  // Unlike DataStream_removeData, a reset also clears the DataStream_getDataSize count.
  DataStream_reset(s.get());
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 0);
  EXPECT_EQ(DataStream_getDataSize(s.get()), 0);
  EXPECT_EQ(DataStream_tell(s.get()), 0);

  char buffer[8];
  Stream other(DataStream_newBuffer(buffer, sizeof buffer, 0));
  EXPECT_EQ(DataStream_removeData(other.get(), 4), -1) << "only memory streams";
  EXPECT_EQ(DataStream_removeData(nullptr, 4), -1);
}

TEST(DataStreamMemory, OneThreadFillsWhileAnotherReads) {
  Stream s(DataStream_new(0));
  const auto data = pattern(200000);
  std::thread writer([&] {
    // 200000 is a multiple of 1000, so the last write ends exactly at the end of data.
    for (size_t at = 0; at < data.size(); at += 1000) DataStream_write(s.get(), data.data() + at, 1000);
  });
  std::vector<unsigned char> back;
  unsigned char buffer[777];
  while (back.size() < data.size()) {
    const long n = DataStream_read(s.get(), buffer, sizeof buffer);
    // A reader that has caught up gets -1, which here means "nothing yet", so the loop ends on the
    // byte count and not on a read result.
    if (n > 0) back.insert(back.end(), buffer, buffer + n);
    else std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(back, data);
}

TEST(DataStreamBuffer, FixedCapacityAndZeroAtTheEnd) {
  char buffer[16] = "abcdef";
  Stream s(DataStream_newBuffer(buffer, 10, 6));
  ASSERT_TRUE(s);
  EXPECT_EQ(DataStream_getKind(s.get()), DATASTREAM_KIND_BUFFER);
  EXPECT_EQ(DataStream_getTotalSize(s.get()), 6);
  EXPECT_EQ(DataStream_write(s.get(), "XYZWV", 5), 4) << "only the room left";
  EXPECT_EQ(DataStream_write(s.get(), "Q", 1), 0);
  EXPECT_EQ(readAll(s.get()), "abcdefXYZW");
  char byte;
  EXPECT_EQ(DataStream_read(s.get(), &byte, 1), 0) << "other kinds end with 0";
  // Three back from the end at 10 is position 7, the 'Y' of "abcdefXYZW".
  EXPECT_EQ(DataStream_seek(s.get(), -3, 2), 7);
  EXPECT_EQ(readAll(s.get()), "YZW");
  // Cutting at 2 leaves "ab", and the next write continues from there.
  EXPECT_EQ(DataStream_seek(s.get(), 2, 16), 2);
  EXPECT_EQ(DataStream_write(s.get(), "--", 2), 2);
  DataStream_seek(s.get(), 0, 0);
  EXPECT_EQ(readAll(s.get()), "ab--");
  EXPECT_EQ(DataStream_newBuffer(nullptr, 4, 0), nullptr);
  EXPECT_EQ(DataStream_newBuffer(buffer, 4, 5), nullptr);
}

TEST(DataStreamFile, WriteAppendAndReadUnderTheRoot) {
  TempDir dir;
  ASSERT_EQ(McFileSys_setRoot(dir.path().c_str()), 1);
  {
    // The inner scope deletes the stream before the file is read through the host.
    Stream w(DataStream_newFile("/stream.bin", 1));
    ASSERT_TRUE(w);
    EXPECT_EQ(DataStream_getKind(w.get()), DATASTREAM_KIND_FILE);
    EXPECT_EQ(DataStream_write(w.get(), "hello ", 6), 6);
    EXPECT_EQ(DataStream_write(w.get(), "world", 5), 5);
    EXPECT_EQ(DataStream_getTotalSize(w.get()), 11);
  }
  EXPECT_EQ(TempDir::read(dir / "stream.bin"), "hello world");
  {
    // Mode 2 writes at the end, yet reading starts at the first byte, so the whole text comes
    // back.
    Stream a(DataStream_newFile("/stream.bin", 2));
    ASSERT_TRUE(a);
    EXPECT_EQ(DataStream_write(a.get(), "!", 1), 1);
    EXPECT_EQ(readAll(a.get()), "hello world!");
  }
  Stream r(DataStream_newFile("/stream.bin", 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(DataStream_write(r.get(), "x", 1), -1) << "read-only";
  EXPECT_EQ(DataStream_seek(r.get(), 6, 0), 6);
  EXPECT_EQ(readAll(r.get()), "world!");
  char byte;
  EXPECT_EQ(DataStream_read(r.get(), &byte, 1), 0);
  EXPECT_EQ(DataStream_seek(r.get(), -1, 17), 11);
  EXPECT_EQ(readAll(r.get()), "!");
  {
    Stream t(DataStream_newFile("/stream.bin", 1));
    ASSERT_TRUE(t);
    EXPECT_EQ(DataStream_getTotalSize(t.get()), 0) << "mode 1 truncates";
  }
  EXPECT_EQ(DataStream_newFile("/missing.bin", 0), nullptr);
  EXPECT_EQ(DataStream_newFile("/../outside.bin", 1), nullptr) << "paths stay under the root";
  EXPECT_EQ(DataStream_newFile("/stream.bin", 7), nullptr);
  // Without this, tests that run later in the process would inherit the temporary root.
  McFileSys_setRoot(nullptr);
}

namespace {
struct FakeResource {
  std::string bytes;
  // Points outside the object, so the flag can still be read after fakeClose has deleted the
  // object.
  bool *closed;
};
long fakeRead(void *c, long position, void *buffer, long n) {
  auto *r = static_cast<FakeResource *>(c);
  const long size = static_cast<long>(r->bytes.size());
  // The outer max gives 0 for a position beyond the end. At position 5 of 10 bytes, a request for
  // 333 gives 5.
  const long take = std::max(0L, std::min(n, size - position));
  std::memcpy(buffer, r->bytes.data() + position, static_cast<size_t>(take));
  return take;
}
long fakeSize(void *c) { return static_cast<long>(static_cast<FakeResource *>(c)->bytes.size()); }
void fakeClose(void *c) {
  auto *r = static_cast<FakeResource *>(c);
  *r->closed = true;
  delete r;
}
bool g_closed = false;
DataStream *openFake(const char *path, int kind) {
  if (kind != 1 || std::strcmp(path, "fonts/a.ttf") != 0) return nullptr;
  // The backing is static because the stream is handed its address and outlives this call. The
  // second callback is null, and the test below expects DataStream_write to give -1 for it.
  static const DataStreamBacking backing{fakeRead, nullptr, fakeSize, fakeClose};
  return DataStream_newBacked(&backing, new FakeResource{"font bytes", &g_closed});
}
}  // namespace

TEST(DataStreamResource, OpenerInstalledByTheResourceModule) {
  DataStream_setRDFSOpener(nullptr);
  EXPECT_EQ(DataStream_newRDFSStream("fonts/a.ttf", 1), nullptr) << "no opener yet";
  DataStream_setRDFSOpener(openFake);
  EXPECT_EQ(DataStream_newRDFSStream("fonts/b.ttf", 1), nullptr);
  // The null path has to be refused before the opener runs, since openFake passes it to strcmp.
  EXPECT_EQ(DataStream_newRDFSStream(nullptr, 1), nullptr);
  DataStream *s = DataStream_newRDFSStream("fonts/a.ttf", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(DataStream_getTotalSize(s), 10);
  EXPECT_EQ(DataStream_write(s, "x", 1), -1);
  DataStream_seek(s, 5, 0);
  EXPECT_EQ(readAll(s), "bytes");
  char byte;
  EXPECT_EQ(DataStream_read(s, &byte, 1), 0);
  // Deleted by hand, because the check that the close callback ran has to come after it.
  DataStream_delete(s);
  EXPECT_TRUE(g_closed);
  DataStream_setRDFSOpener(nullptr);
}

/*
 * Checks named shared memory and the shared buffer, a variant that also carries a length. Objects
 * are created under a name, opened again by that name through separate handles, and must vanish
 * with the last handle. Data written through one handle is read through another, once across two
 * threads that take turns by means of an atomic stage. Failing calls are checked for their result
 * and, for shared memory, for the last error they leave.
 */
#include "mc_shm.h"
#include "mc_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(SharedMemory, SeenFromTwoThreads) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  McSharedMemory owner = McSharedMemory_create("demux-ring", 100);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(McSharedMemory_getSize(owner), page) << "rounded up to a whole page";
  auto *bytes = static_cast<unsigned char *>(McSharedMemory_map(owner));
  ASSERT_NE(bytes, nullptr);
  for (size_t i = 0; i < page; ++i) ASSERT_EQ(bytes[i], 0) << "a new object is zero-filled";

  // The turns: 0 nothing done, 1 the thread has written its bytes, 2 the owner has written its
  // own, 3 the thread saw that write. -1 means the open failed, -2 that the write was not seen.
  // The atomic also orders the plain memory accesses on either side.
  std::atomic<int> stage{0};
  std::thread other([&] {
    // The second thread reaches the object by name alone, through its own handle.
    McSharedMemory mine = McSharedMemory_open("demux-ring");
    if (mine == nullptr) {
      stage = -1;
      return;
    }
    // volatile makes the compiler read and write the mapping itself instead of keeping values in
    // registers.
    auto *view = static_cast<volatile unsigned char *>(McSharedMemory_map(mine));
    for (size_t i = 0; i < 100; ++i) view[i] = static_cast<unsigned char>(i + 1);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    stage = view[200] == 0xAB ? 3 : -2;
    McSharedMemory_close(mine);
  });
  while (stage.load() == 0) std::this_thread::yield();
  ASSERT_EQ(stage.load(), 1);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], i + 1);
  // Offset 200 is past the 100 bytes asked for but inside the page the object was rounded up to.
  bytes[200] = 0xAB;
  stage = 2;
  other.join();
  EXPECT_EQ(stage.load(), 3) << "the other thread saw the owner's write";

  // The object lives while a handle is open, and goes with the last one.
  McSharedMemory second = ktx_sharedmemory_open("demux-ring");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ktx_sharedmemory_close(owner), 1);
  // Byte 0 still holds the 1 written by the thread, although both the handle that wrote it and the
  // creating handle are closed.
  EXPECT_EQ(static_cast<unsigned char *>(McSharedMemory_map(second))[0], 1);
  EXPECT_EQ(ktx_sharedmemory_close(second), 1);
  // Cleared first, so that the code read afterwards must come from the failing open.
  McOs_setLastError(0);
  EXPECT_EQ(McSharedMemory_open("demux-ring"), nullptr);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_NO_OBJECT);
}

// An object left under this process's host name by an ended process with the same id (killed
// before it could close) does not keep this process from creating the object anew; one this
// process holds still does.
TEST(SharedMemory, ALeftoverOfAnEndedProcessWithTheSameIdIsReplaced) {
  const std::string host = "/tavrixbox." + std::to_string(static_cast<long>(getpid())) + ".left-ring";
  // O_EXCL makes this fail if the name already exists, so the leftover is certainly the one made
  // here.
  const int fd = shm_open(host.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64), 0);
  ASSERT_EQ(write(fd, "old", 3), 3);
  // Closing the descriptor does not remove the name, which leaves the same state as a process that
  // was killed.
  close(fd);
  McSharedMemory fresh = McSharedMemory_create("left-ring", 100);
  ASSERT_NE(fresh, nullptr);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(McSharedMemory_getSize(fresh), page);
  // The leftover began with the letter o, so a 0 here shows that the old object was replaced and
  // not reused.
  EXPECT_EQ(static_cast<unsigned char *>(McSharedMemory_map(fresh))[0], 0) << "a new, zero-filled object";
  EXPECT_EQ(McSharedMemory_create("left-ring", 100), nullptr) << "held by this process";
  EXPECT_EQ(McSharedMemory_close(fresh), 1);
  // Unlinking must fail, because closing the last handle has already removed the name.
  EXPECT_NE(shm_unlink(host.c_str()), 0) << "gone with the last handle";
}

TEST(SharedMemory, FailuresSetNoObject) {
  McSharedMemory held = ktx_sharedmemory_create("taken", 10);
  ASSERT_NE(held, nullptr);
  const std::string tooLong(201, 'n');
  struct Case {
    const char *name;
    size_t size;
  };
  // In order: a name already held, an empty name, a null name, a slash in the name, size 0, a name
  // of 201 characters, and a size that cannot be rounded up to a page without overflowing.
  const Case cases[] = {{"taken", 10}, {"", 10}, {nullptr, 10}, {"a/b", 10}, {"zero", 0},
                        {tooLong.c_str(), 10}, {"huge", SIZE_MAX}};
  for (const Case &c : cases) {
    McOs_setLastError(0);
    EXPECT_EQ(ktx_sharedmemory_create(c.name, c.size), nullptr) << (c.name ? c.name : "(null)");
    EXPECT_EQ(McOs_getLastError(), MC_ERR_NO_OBJECT);
  }
  McOs_setLastError(0);
  EXPECT_EQ(ktx_sharedmemory_open("missing"), nullptr);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_NO_OBJECT);
  McOs_setLastError(0);
  EXPECT_EQ(ktx_sharedmemory_close(nullptr), 0);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_NO_OBJECT);
  EXPECT_EQ(McSharedMemory_map(nullptr), nullptr);
  EXPECT_EQ(McSharedMemory_getSize(nullptr), 0u);
  EXPECT_EQ(ktx_sharedmemory_close(held), 1);
  // The name is free again once closed.
  held = ktx_sharedmemory_create("taken", 10);
  EXPECT_NE(held, nullptr);
  ktx_sharedmemory_close(held);
}

TEST(SharedBuffer, ContentsAndLengthAreShared) {
  McSharedBuffer writer = McSharedBuffer_create("section-buffer", 1000);
  ASSERT_NE(writer, nullptr);
  McSharedBuffer reader = McSharedBuffer_open("section-buffer");
  ASSERT_NE(reader, nullptr);
  // The capacity is the exact number asked for, unlike the size of plain shared memory, which is
  // rounded up to a page.
  EXPECT_EQ(McSharedBuffer_getCapacity(reader), 1000u);
  EXPECT_EQ(McSharedBuffer_getLength(reader), 0u);

  std::memcpy(McSharedBuffer_map(writer), "payload", 7);
  // The length is kept with the shared contents and not in the handle, so the reader sees 7
  // without opening again. It is set after the bytes are in place.
  EXPECT_EQ(McSharedBuffer_setLength(writer, 7), 1);
  EXPECT_EQ(McSharedBuffer_getLength(reader), 7u);
  EXPECT_EQ(std::memcmp(McSharedBuffer_map(reader), "payload", 7), 0);
  // One above the capacity is refused, and the refusal leaves the old length of 7.
  EXPECT_EQ(McSharedBuffer_setLength(writer, 1001), 0) << "above the capacity";
  EXPECT_EQ(McSharedBuffer_getLength(reader), 7u);

  EXPECT_EQ(McSharedBuffer_close(writer), 1);
  EXPECT_EQ(McSharedBuffer_close(reader), 1);
  EXPECT_EQ(McSharedBuffer_open("section-buffer"), nullptr);
  EXPECT_EQ(McSharedBuffer_create("empty", 0), nullptr);
  EXPECT_EQ(McSharedBuffer_map(nullptr), nullptr);
  EXPECT_EQ(McSharedBuffer_setLength(nullptr, 0), 0);
}

}  // namespace

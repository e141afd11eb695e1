// Named shared memory over POSIX shared-memory objects, and shared buffers on top.
#include "mc_shm.h"

#include "mc_thread.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct McSharedMemoryRecord {
  std::string name;
  void *address = nullptr;
  size_t size = 0;
};

namespace {

constexpr size_t kMaxName = 200;

std::mutex registryLock;
std::map<std::string, int> openHandles;  // name -> handles open in this process

// The host object's name: scoped to this process so that separate boxes (and parallel
// test programs) never meet by accident.
std::string hostName(const std::string &name) {
  return "/tavrixbox." + std::to_string(static_cast<long>(getpid())) + "." + name;
}

bool validName(const char *name) {
  if (name == nullptr || name[0] == '\0') return false;
  const size_t length = std::strlen(name);
  return length <= kMaxName && std::strchr(name, '/') == nullptr;
}

McSharedMemory fail() {
  McOs_setLastError(MC_ERR_NO_OBJECT);
  return nullptr;
}

// Maps the object behind fd and wraps it in a handle; closes fd.
McSharedMemory wrap(const char *name, int fd, size_t size) {
  void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (address == MAP_FAILED) return nullptr;
  auto *record = new (std::nothrow) McSharedMemoryRecord;
  if (record == nullptr) {
    munmap(address, size);
    return nullptr;
  }
  record->name = name;
  record->address = address;
  record->size = size;
  ++openHandles[record->name];
  return record;
}

}  // namespace

extern "C" McSharedMemory ktx_sharedmemory_create(const char *name, size_t size) {
  if (!validName(name) || size == 0) return fail();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - page) return fail();
  const size_t rounded = (size + page - 1) / page * page;

  std::lock_guard<std::mutex> hold(registryLock);
  const std::string host = hostName(name);
  int fd = shm_open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && openHandles.find(name) == openHandles.end()) {
    // The host name carries this process's id and no handle of this process holds it: the
    // object was left by an ended process that had the same id (one killed before it could
    // close). It is replaced, or this process could never have the object.
    shm_unlink(host.c_str());
    fd = shm_open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) return fail();
  if (ftruncate(fd, static_cast<off_t>(rounded)) != 0) {
    close(fd);
    shm_unlink(host.c_str());
    return fail();
  }
  McSharedMemory memory = wrap(name, fd, rounded);
  if (memory == nullptr) {
    shm_unlink(host.c_str());
    return fail();
  }
  return memory;
}

extern "C" McSharedMemory ktx_sharedmemory_open(const char *name) {
  if (!validName(name)) return fail();
  std::lock_guard<std::mutex> hold(registryLock);
  const int fd = shm_open(hostName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return fail();
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return fail();
  }
  McSharedMemory memory = wrap(name, fd, static_cast<size_t>(st.st_size));
  return memory != nullptr ? memory : fail();
}

extern "C" int ktx_sharedmemory_close(McSharedMemory memory) {
  if (memory == nullptr) {
    McOs_setLastError(MC_ERR_NO_OBJECT);
    return 0;
  }
  {
    std::lock_guard<std::mutex> hold(registryLock);
    auto it = openHandles.find(memory->name);
    if (it != openHandles.end() && --it->second == 0) {
      openHandles.erase(it);
      shm_unlink(hostName(memory->name).c_str());
    }
  }
  munmap(memory->address, memory->size);
  delete memory;
  return 1;
}

extern "C" McSharedMemory McSharedMemory_create(const char *name, size_t size) {
  return ktx_sharedmemory_create(name, size);
}

extern "C" McSharedMemory McSharedMemory_open(const char *name) { return ktx_sharedmemory_open(name); }

extern "C" int McSharedMemory_close(McSharedMemory memory) { return ktx_sharedmemory_close(memory); }

extern "C" void *McSharedMemory_map(McSharedMemory memory) {
  return memory != nullptr ? memory->address : nullptr;
}

extern "C" size_t McSharedMemory_getSize(McSharedMemory memory) {
  return memory != nullptr ? memory->size : 0;
}

// ---- Shared buffers ------------------------------------------------------------------

namespace {

// Placed at the start of a shared buffer's object; the contents follow it.
struct BufferHeader {
  uint64_t capacity;
  std::atomic<uint64_t> length;
};
constexpr size_t kHeaderSize = 64;
static_assert(sizeof(BufferHeader) <= kHeaderSize);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

BufferHeader *headerOf(McSharedBuffer buffer) {
  return static_cast<BufferHeader *>(McSharedMemory_map(reinterpret_cast<McSharedMemory>(buffer)));
}

}  // namespace

extern "C" McSharedBuffer McSharedBuffer_create(const char *name, size_t capacity) {
  if (capacity == 0 || capacity > SIZE_MAX / 2) {
    McOs_setLastError(MC_ERR_NO_OBJECT);
    return nullptr;
  }
  McSharedMemory memory = ktx_sharedmemory_create(name, kHeaderSize + capacity);
  if (memory == nullptr) return nullptr;
  // The fresh object is all zeros; only the capacity needs writing.
  static_cast<BufferHeader *>(memory->address)->capacity = capacity;
  return reinterpret_cast<McSharedBuffer>(memory);
}

extern "C" McSharedBuffer McSharedBuffer_open(const char *name) {
  McSharedMemory memory = ktx_sharedmemory_open(name);
  if (memory == nullptr) return nullptr;
  const auto *header = static_cast<const BufferHeader *>(memory->address);
  if (memory->size < kHeaderSize || header->capacity > memory->size - kHeaderSize) {
    // Not a shared buffer: a plain shared memory object of the same name.
    ktx_sharedmemory_close(memory);
    McOs_setLastError(MC_ERR_NO_OBJECT);
    return nullptr;
  }
  return reinterpret_cast<McSharedBuffer>(memory);
}

extern "C" int McSharedBuffer_close(McSharedBuffer buffer) {
  return ktx_sharedmemory_close(reinterpret_cast<McSharedMemory>(buffer));
}

extern "C" void *McSharedBuffer_map(McSharedBuffer buffer) {
  BufferHeader *header = headerOf(buffer);
  return header != nullptr ? reinterpret_cast<char *>(header) + kHeaderSize : nullptr;
}

extern "C" size_t McSharedBuffer_getCapacity(McSharedBuffer buffer) {
  const BufferHeader *header = headerOf(buffer);
  return header != nullptr ? static_cast<size_t>(header->capacity) : 0;
}

extern "C" size_t McSharedBuffer_getLength(McSharedBuffer buffer) {
  const BufferHeader *header = headerOf(buffer);
  return header != nullptr ? static_cast<size_t>(header->length.load(std::memory_order_acquire)) : 0;
}

extern "C" int McSharedBuffer_setLength(McSharedBuffer buffer, size_t length) {
  BufferHeader *header = headerOf(buffer);
  if (header == nullptr || length > header->capacity) return 0;
  header->length.store(length, std::memory_order_release);
  return 1;
}

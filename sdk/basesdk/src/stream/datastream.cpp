// DataStream over chunked memory, a caller's buffer, a file under the box's path mapping,
// or a backing from another module.
#include "datastream.h"

#include "../os/ktx_internal.h"
#include "mc_file.h"
#include "mc_mem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace {

struct Chunk {
  unsigned char *bytes;
  long fill;
};

std::atomic<DataStreamRdfsOpener> g_rdfsOpener{nullptr};

long fileRead(void *context, long position, void *buffer, long n) {
  const McFile file = reinterpret_cast<McFile>(context);
  if (McFile_seek(file, 0, position) < 0) return -1;
  return McFile_read(file, buffer, static_cast<int>(std::min<long>(n, INT_MAX)));
}

long fileWrite(void *context, long position, const void *data, long n) {
  const McFile file = reinterpret_cast<McFile>(context);
  if (McFile_seek(file, 0, position) < 0) return -1;
  return McFile_write(file, data, static_cast<int>(std::min<long>(n, INT_MAX)));
}

long fileSize(void *context) {
  return static_cast<long>(McFile_getLength(reinterpret_cast<McFile>(context)));
}

void fileClose(void *context) { McFile_close(reinterpret_cast<McFile>(context)); }

const DataStreamBacking kFileBacking = {fileRead, fileWrite, fileSize, fileClose};

}  // namespace

struct DataStream {
  int kind = DATASTREAM_KIND_MEMORY;
  std::mutex lock;
  long readPos = 0;
  long writePos = 0;  // memory and buffer: the end of the data
  long removed = 0;   // bytes freed from the front by removeData
  // chunked memory
  long chunkSize = 0;
  std::deque<Chunk> chunks;  // every chunk but the last is full
  // single buffer
  unsigned char *buffer = nullptr;
  long capacity = 0;
  // file and backed
  DataStreamBacking backing{};
  void *context = nullptr;

  long held() {
    if (kind == DATASTREAM_KIND_MEMORY || kind == DATASTREAM_KIND_BUFFER) return writePos;
    const long size = backing.size ? backing.size(context) : 0;
    return size < 0 ? 0 : size;
  }

  void freeChunks() {
    for (Chunk &c : chunks) McMem_free(c.bytes, __FILE__, __LINE__);
    chunks.clear();
  }

  // Cuts the memory data at `end` (<= writePos), keeping allocated chunks for reuse.
  void cutMemory(long end) {
    long offset = 0;
    for (Chunk &c : chunks) {
      c.fill = std::clamp(end - offset, 0L, chunkSize);
      offset += chunkSize;
    }
    writePos = end;
  }

  long writeMemory(const unsigned char *data, long length) {
    long stored = 0;
    while (stored < length) {
      const size_t index = static_cast<size_t>(writePos / chunkSize);
      if (index >= chunks.size()) {
        auto *bytes = static_cast<unsigned char *>(McMem_malloc(static_cast<size_t>(chunkSize), __FILE__, __LINE__));
        if (!bytes) break;
        chunks.push_back(Chunk{bytes, 0});
      }
      Chunk &c = chunks[index];
      const long at = writePos % chunkSize;
      const long n = std::min(length - stored, chunkSize - at);
      std::memcpy(c.bytes + at, data + stored, static_cast<size_t>(n));
      c.fill = std::max(c.fill, at + n);
      stored += n;
      writePos += n;
    }
    return stored;
  }

  long readMemory(unsigned char *out, long n) {
    long copied = 0;
    while (copied < n && readPos < writePos) {
      const Chunk &c = chunks[static_cast<size_t>(readPos / chunkSize)];
      const long at = readPos % chunkSize;
      const long take = std::min({n - copied, c.fill - at, writePos - readPos});
      if (take <= 0) break;
      std::memcpy(out + copied, c.bytes + at, static_cast<size_t>(take));
      copied += take;
      readPos += take;
    }
    return copied;
  }
};

extern "C" {

DataStream *DataStream_new(int chunkSize) {
  auto *s = new (std::nothrow) DataStream;
  if (!s) return nullptr;
  s->kind = DATASTREAM_KIND_MEMORY;
  s->chunkSize = std::max(chunkSize, DATASTREAM_MIN_CHUNK);
  return s;
}

DataStream *DataStream_newBuffer(void *buffer, long capacity, long dataSize) {
  if (!buffer || capacity < 0 || dataSize < 0 || dataSize > capacity) return nullptr;
  auto *s = new (std::nothrow) DataStream;
  if (!s) return nullptr;
  s->kind = DATASTREAM_KIND_BUFFER;
  s->buffer = static_cast<unsigned char *>(buffer);
  s->capacity = capacity;
  s->writePos = dataSize;
  return s;
}

DataStream *DataStream_newFile(const char *path, int mode) {
  if (!path || mode < 0 || mode > 2) return nullptr;
  const int access = mode == 0 ? MC_FILE_ACCESS_READ : MC_FILE_ACCESS_READ | MC_FILE_ACCESS_WRITE;
  const McFile file = McFile_open(path, mode == 0 ? MC_FILE_OPEN_EXISTING : MC_FILE_OPEN_ALWAYS, access);
  if (file == MC_FILE_INVALID) return nullptr;
  if (mode == 1 && (McFile_seek(file, 0, 0) < 0 || McFile_setEnd(file) != 0)) {
    McFile_close(file);
    return nullptr;
  }
  DataStreamBacking backing = kFileBacking;
  if (mode == 0) backing.write = nullptr;
  DataStream *s = DataStream_newBacked(&backing, reinterpret_cast<void *>(file));
  if (!s) return nullptr;
  s->kind = DATASTREAM_KIND_FILE;
  s->writePos = s->held();
  return s;
}

DataStream *DataStream_newBacked(const DataStreamBacking *backing, void *context) {
  if (!backing || !backing->read || !backing->size) return nullptr;
  auto *s = new (std::nothrow) DataStream;
  if (!s) {
    if (backing->close) backing->close(context);
    return nullptr;
  }
  s->kind = DATASTREAM_KIND_BACKED;
  s->backing = *backing;
  s->context = context;
  s->writePos = s->held();
  return s;
}

void DataStream_setRDFSOpener(DataStreamRdfsOpener opener) { g_rdfsOpener.store(opener); }

DataStream *DataStream_newRDFSStream(const char *path, int kind) {
  const DataStreamRdfsOpener opener = g_rdfsOpener.load();
  return opener && path ? opener(path, kind) : nullptr;
}

void DataStream_delete(DataStream *s) {
  if (!s) return;
  s->freeChunks();
  if (s->backing.close) s->backing.close(s->context);
  delete s;
}

int DataStream_getKind(DataStream *s) { return s ? s->kind : -1; }

long DataStream_write(DataStream *s, const void *data, long length) {
  if (!s || length < 0 || (!data && length > 0)) return -1;
  std::lock_guard<std::mutex> g(s->lock);
  const auto *bytes = static_cast<const unsigned char *>(data);
  switch (s->kind) {
    case DATASTREAM_KIND_MEMORY:
      return s->writeMemory(bytes, length);
    case DATASTREAM_KIND_BUFFER: {
      const long n = std::min(length, s->capacity - s->writePos);
      if (n > 0) std::memcpy(s->buffer + s->writePos, bytes, static_cast<size_t>(n));
      s->writePos += std::max(n, 0L);
      return std::max(n, 0L);
    }
    default: {
      if (!s->backing.write) return -1;
      const long n = s->backing.write(s->context, s->writePos, bytes, length);
      if (n > 0) s->writePos += n;
      return n;
    }
  }
}

long DataStream_read(DataStream *s, void *buffer, long n) {
  if (!s || n < 0 || (!buffer && n > 0)) return -1;
  std::lock_guard<std::mutex> g(s->lock);
  if (n == 0) return 0;
  auto *out = static_cast<unsigned char *>(buffer);
  switch (s->kind) {
    case DATASTREAM_KIND_MEMORY:
      if (s->readPos >= s->writePos) return -1;  // a memory stream signals its end with -1
      return s->readMemory(out, n);
    case DATASTREAM_KIND_BUFFER: {
      const long take = std::min(n, s->writePos - s->readPos);
      if (take <= 0) return 0;
      std::memcpy(out, s->buffer + s->readPos, static_cast<size_t>(take));
      s->readPos += take;
      return take;
    }
    default: {
      const long got = s->backing.read(s->context, s->readPos, out, n);
      if (got <= 0) return got < 0 ? -1 : 0;
      s->readPos += got;
      return got;
    }
  }
}

long DataStream_seek(DataStream *s, long offset, int origin) {
  if (!s) return -1;
  std::lock_guard<std::mutex> g(s->lock);
  const long end = s->held();
  long base;
  switch (origin) {
    case DATASTREAM_SEEK_SET:
    case DATASTREAM_SEEK_WRITE:
      base = 0;
      break;
    case DATASTREAM_SEEK_CUR:
    case DATASTREAM_SEEK_CUR_ALT:
      base = s->readPos;
      break;
    case DATASTREAM_SEEK_END:
      base = end;
      break;
    default:
      return -1;
  }
  // Saturating, so that huge offsets clamp instead of wrapping.
  long target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset > 0 ? LONG_MAX : 0;
  target = std::clamp(target, 0L, end);
  if (origin != DATASTREAM_SEEK_WRITE) {
    s->readPos = target;
    return target;
  }
  if (s->kind == DATASTREAM_KIND_MEMORY) s->cutMemory(target);
  s->writePos = target;
  s->readPos = std::min(s->readPos, target);
  return target;
}

long DataStream_tell(DataStream *s) {
  if (!s) return -1;
  std::lock_guard<std::mutex> g(s->lock);
  return s->readPos;
}

long DataStream_getTotalSize(DataStream *s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> g(s->lock);
  return s->held();
}

long DataStream_getDataSize(DataStream *s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> g(s->lock);
  return s->held() + s->removed;
}

void DataStream_reset(DataStream *s) {
  if (!s) return;
  std::lock_guard<std::mutex> g(s->lock);
  s->readPos = 0;
  if (s->kind == DATASTREAM_KIND_MEMORY) {
    s->freeChunks();
    s->writePos = 0;
    s->removed = 0;
  } else if (s->kind == DATASTREAM_KIND_BUFFER) {
    s->writePos = 0;
  }
}

long DataStream_removeData(DataStream *s, long n) {
  if (!s || s->kind != DATASTREAM_KIND_MEMORY) {
    ktx::print("%s(%d) : assert failed\n", __FILE__, __LINE__);
    return -1;
  }
  std::lock_guard<std::mutex> g(s->lock);
  long freed = 0;
  // Only whole chunks go: full ones, or the one that holds the end of the data.
  while (!s->chunks.empty() && s->chunks.front().fill > 0 && freed + s->chunks.front().fill <= n &&
         (s->chunks.front().fill == s->chunkSize || freed + s->chunks.front().fill == s->writePos)) {
    freed += s->chunks.front().fill;
    McMem_free(s->chunks.front().bytes, __FILE__, __LINE__);
    s->chunks.pop_front();
  }
  s->readPos = std::max(0L, s->readPos - freed);
  s->writePos -= freed;
  s->removed += freed;
  return freed;
}

}  // extern "C"

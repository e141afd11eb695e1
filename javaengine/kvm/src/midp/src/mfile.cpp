// Open built-in suite files: a read position over bytes held in memory.

#include "mfile.h"

#include "kfile.h"

#include <cstring>
#include <mutex>

#include "mc_mem.h"
#include "mfile_content.h"

namespace {

std::mutex gJadMutex;
const unsigned char *gJadData = nullptr;
int32_t gJadLength = 0;

// The bytes a descriptor opened while none is registered reads: none.
constexpr unsigned char kEmpty[1] = {0};

}  // namespace

extern "C" int mfile_setJad(const char *data, int32_t length) {
  std::lock_guard<std::mutex> lock(gJadMutex);
  if (length < 0 || (data == nullptr && length > 0)) {
    gJadData = nullptr;
    gJadLength = 0;
    return -1;
  }
  gJadData = reinterpret_cast<const unsigned char *>(data);
  gJadLength = length;
  return 0;
}

extern "C" int mfile_clearJad(void) {
  std::lock_guard<std::mutex> lock(gJadMutex);
  gJadData = nullptr;
  gJadLength = 0;
  return 0;
}

extern "C" MFile *mfile_open(const char *path, const char * /*mode*/) {
  if (path == nullptr) return nullptr;
  for (const mfile::BuiltinFile &builtin : mfile::builtinFiles()) {
    if (std::strstr(path, builtin.name) == nullptr) continue;
    auto *file = static_cast<MFile *>(McMem_malloc(sizeof(MFile), __FILE__, __LINE__));
    if (file == nullptr) return nullptr;
    if (builtin.content != nullptr) {
      file->start = builtin.content;
      file->size = builtin.size;
    } else {
      std::lock_guard<std::mutex> lock(gJadMutex);
      file->start = gJadData != nullptr ? gJadData : kEmpty;
      file->size = gJadData != nullptr ? gJadLength : 0;
    }
    file->current = file->start;
    return file;
  }
  return nullptr;
}

extern "C" int32_t mfile_read(MFile *file, void *buffer, int32_t itemSize, int32_t itemCount) {
  if (file == nullptr || buffer == nullptr || itemSize < 0 || itemCount < 0) return 0;
  const int64_t left = file->size - (file->current - file->start);
  // The product in 64 bits: a request above 2^31 is cut to what is left, never wrapped.
  const int64_t wanted = int64_t{itemSize} * int64_t{itemCount};
  const int64_t count = wanted < left ? wanted : left;
  if (count <= 0) return 0;
  std::memcpy(buffer, file->current, static_cast<size_t>(count));
  file->current += count;
  return static_cast<int32_t>(count);
}

extern "C" int32_t mfile_seek(MFile *file, int32_t offset, int origin) {
  if (file == nullptr) return -1;
  const int64_t target = kfile_seekTarget(file->size, file->current - file->start, offset, origin);
  if (target < 0) return -1;
  file->current = file->start + target;
  return static_cast<int32_t>(target);
}

extern "C" int32_t mfile_size(MFile *file) { return file != nullptr ? file->size : -1; }

extern "C" int mfile_close(MFile *file) {
  if (file != nullptr) McMem_free(file, __FILE__, __LINE__);
  return 0;
}

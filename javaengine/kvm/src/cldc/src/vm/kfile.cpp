// The class-path files: memory files over the suite's JAR image and the built-in images.
// The current pointer never leaves [start, start + length]: a seek that would move it out
// is refused and leaves it where it was.

#include "kfile.h"

#include <atomic>
#include <cstring>

#include "mc_mem.h"

// Serves the class-path JARs as read-only files held in memory. kfile_open picks an image by name
// and returns a small heap record of start, length and current position, and the seek, read, getc
// and tell calls work on that record alone. Opening copies no image bytes, so an image must
// outlive the files opened over it. The suite's path opens only after kfile_setSuite has supplied
// an image.
extern "C" const uint8_t kvm_image_jsr180[];
extern "C" const int32_t kvm_image_jsr180_length;
extern "C" const uint8_t kvm_image_jsr75[];
extern "C" const int32_t kvm_image_jsr75_length;
extern "C" const uint8_t kvm_image_wma20[];
extern "C" const int32_t kvm_image_wma20_length;

namespace {

std::atomic<const uint8_t *> gSuite{nullptr};
std::atomic<int32_t> gSuiteLength{0};

}  // namespace

extern "C" {

void kfile_setSuite(const uint8_t *image, int32_t length) {
  gSuite.store(image);
  gSuiteLength.store(image ? length : 0);
}

// A name found anywhere in the path is enough and the first match wins; the second argument is
// ignored.
KFile *kfile_open(const char *path, const char *) {
  if (!path) return nullptr;
  const uint8_t *start = nullptr;
  int32_t length = 0;
  if (std::strstr(path, "suite.jar")) {
    start = gSuite.load();
    length = gSuiteLength.load();
    if (!start) return nullptr;
  } else if (std::strstr(path, "jsr180.jar")) {
    start = kvm_image_jsr180;
    length = kvm_image_jsr180_length;
  } else if (std::strstr(path, "jsr75.jar")) {
    start = kvm_image_jsr75;
    length = kvm_image_jsr75_length;
  } else if (std::strstr(path, "wma20.jar")) {
    start = kvm_image_wma20;
    length = kvm_image_wma20_length;
  } else {
    return nullptr;
  }
  auto *file = static_cast<KFile *>(McMem_malloc(sizeof(KFile), "kfile", __LINE__));
  if (!file) return nullptr;
  file->start = start;
  // A negative length opens as an empty file.
  file->length = length < 0 ? 0 : length;
  file->current = start;
  return file;
}

int64_t kfile_seekTarget(int64_t length, int64_t position, int64_t offset, int origin) {
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = position + offset;
      break;
    case 2:
      if (offset > length) return -1;
      // A positive offset counts back from the end, as does a negative one.
      target = offset <= 0 ? length + offset : length - offset;
      break;
    default:
      return -1;
  }
  // With length 100 and origin 2, offsets -10 and 10 both give 90. A target of 100 is allowed, and
  // reads there return nothing.
  return target < 0 || target > length ? -1 : target;
}

int kfile_seek(KFile *file, long offset, int origin) {
  if (!file) return -1;
  const int64_t target = kfile_seekTarget(file->length, file->current - file->start, offset, origin);
  if (target < 0) return -1;
  file->current = file->start + target;
  return static_cast<int>(target);
}

size_t kfile_read(KFile *file, void *buffer, size_t size, size_t count) {
  if (!file || !buffer) return 0;
  const size_t left = static_cast<size_t>(file->start + file->length - file->current);
  if (left == 0 || size == 0 || count == 0) return 0;
  // The division keeps size * count from overflowing: with 10 bytes left and size 4, a count of 5
  // exceeds 10 / 4 + 1 = 3 and takes all 10, while a count of 3 gives 12, cut to 10 below.
  size_t bytes = count > left / size + 1 ? left : size * count;
  if (bytes > left) bytes = left;
  std::memcpy(buffer, file->current, bytes);
  file->current += bytes;
  // The result counts bytes, not items as fread does.
  return bytes;
}

int kfile_getc(KFile *file) {
  if (!file || file->current >= file->start + file->length) return -1;
  // Bytes come back as 0..255, so 0xFF stays distinct from the -1 at the end.
  return *file->current++;
}

long kfile_tell(KFile *file) { return file ? static_cast<long>(file->current - file->start) : -1; }

int kfile_close(KFile *file) {
  if (file) McMem_free(file, "kfile", __LINE__);
  return 0;
}

}  // extern "C"

// libFuzzer target over Thumbs.db files and EXIF data from USB disks and shares: the input is
// parsed as a thumbnail file (fed in two blocks, as a download arrives), every catalog name
// that comes to mind is looked up and read into a buffer of exactly the reported size, a
// thumbnail is added on top of what was parsed, and the same bytes go through the EXIF
// extraction. AddressSanitizer catches any read outside the file image or a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_stubs.h"
#include "thumbs_db.h"

namespace {

void readAll(ThumbsDb *db) {
  static const char *const kNames[] = {"a.jpg", "b.jpg", "c.jpg", "file:///media/usb/PIC1.JPG", "Thumbs.db", ""};
  for (const char *name : kNames) {
    int32_t index = -1;
    const int32_t size = img_thumbnail_find(db, name, &index);
    if (size <= 0) continue;
    const size_t capacity = static_cast<size_t>(size);
    auto *buffer = static_cast<uint8_t *>(std::malloc(capacity));
    if (!buffer) continue;
    img_thumbnail_read(db, index, buffer, size);
    std::free(buffer);
  }
  // Indexes nobody found.
  uint8_t small[64];
  for (int32_t index = -1; index < 8; ++index) img_thumbnail_read(db, index, small, sizeof small);
  img_thumbnail_memory_size(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 22)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  if (ThumbsDb *db = img_thumbnail_create(data, length)) {
    img_thumbnail_set_data(db, data, length / 2, 0);
    img_thumbnail_set_data(db, data, length, 1);
    readAll(db);
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xD9, 1, 2, 3, 4, 5, 6, 7, 8};
    auto *jpeg = static_cast<uint8_t *>(std::malloc(sizeof kJpeg));
    std::memcpy(jpeg, kJpeg, sizeof kJpeg);
    int32_t grown = 0;
    const uint8_t *image = nullptr;
    if (img_thumbnail_add(db, jpeg, sizeof kJpeg, "file:///media/usb/new.jpg") > 0) {
      image = img_thumbnail_image(db, &grown);
      std::vector<uint8_t> copy(image, image + grown);
      img_thumbnail_set_data(db, copy.data(), grown, 1);
      readAll(db);
    }
    img_thumbnail_destroy(db);
  }
  uint8_t *thumb = nullptr;
  img_thumbnail_get_exif(&thumb, data, length);
  std::free(thumb);
  return 0;
}

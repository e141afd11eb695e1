// Shared by the image decoders' fuzz targets: one input fed in two parts (incremental path,
// then all data), every frame asked for and decoded, then cleared and destroyed. Bitmaps
// are in own memory; the memory budget is 64 MiB, as "middleware-memory-max-size" would set.
#ifndef FUZZ_IMAGE_DECODERS_H
#define FUZZ_IMAGE_DECODERS_H

#include <cstddef>
#include <cstdint>

#include "fuzz_env.h"
#include "image_manager.h"
#include "mc_mem.h"

namespace fuzzimage {

inline void run(ImageDecoderCreate create, const uint8_t *data, size_t size) {
  static const bool ready = [] {
    fuzzenv::setUp("");
    McMem_setSize(McMem_getUsedSize() + (64L << 20));
    return true;
  }();
  (void)ready;
  ImageSource s = create(1, 0, nullptr, graphics_bitmap_ops());
  if (!s) return;
  const ImageDecoderOps *ops = *static_cast<const ImageDecoderOps *const *>(s);
  for (size_t length : {size / 2, size}) {
    ops->set_data(s, data, static_cast<int32_t>(length), length == size);
    ImageSourceInfo info{};
    const int frames = ops->get_info(s, &info, 0) ? info.frameCount : 1;
    for (int i = 0; i < frames && i < 64; ++i)
      if (ImageSourceFrame *f = ops->get_frame(s, i)) {
        ops->decode_frame(s, f, 1);
        // A complete frame's bitmap covers its size.
        if ((f->flags & IMAGE_FRAME_IS_COMPLETE) && f->bitmap.data &&
            (f->bitmap.width != f->width || f->bitmap.height != f->height))
          __builtin_trap();
      }
  }
  ops->clear_frames(s, 3);
  ops->destroy(s);
}

}  // namespace fuzzimage

#endif

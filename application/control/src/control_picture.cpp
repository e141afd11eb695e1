// The boot picture's decoding for the NVRAM slot: the image manager decodes the bytes on the
// caller's thread into frame 0's bitmap, which is scaled into an image of the configured
// size when one is set. The pixels handed out stay locked until the picture is released.
#include "control_interface.h"

#include "hwsurface.h"
#include "image_manager.h"

#include <new>

namespace {

// Decodes frame 0 of an encoded picture and hands out its pixels, together with one heap-allocated
// Picture that owns everything behind them. ControlNvram_decodePicture fills that object step by
// step and passes it to the caller as the owner field; ControlNvram_releasePicture takes it back.
// Both the failure paths and the normal end go through release(), so a successful decode must be
// paired with one release.
struct Picture {
  ImageSource source = nullptr;
  ImageSourceFrame *frame = nullptr;
  cairo_surface_t *scaled = nullptr;
  McSurface *locked = nullptr;
};

// Copes with a partly filled Picture and undoes the steps in reverse: the lock goes before the
// surface it belongs to, and the frame before its source.
void release(Picture *p) {
  if (p->locked) McSurface_unlock(p->locked);
  if (p->scaled) cairo_surface_destroy(p->scaled);
  if (p->frame) _image_frame_release(p->frame);
  _image_source_destroy(p->source);
  delete p;
}

}  // namespace

extern "C" int ControlNvram_decodePicture(const void *bytes, int length, int width, int height, ControlPicture *out) {
  if (!bytes || length <= 0 || !out) return 0;
  const auto *data = static_cast<const uint8_t *>(bytes);
  auto *p = new (std::nothrow) Picture;
  if (!p) return 0;
  p->source = _image_source_create(data, length, 0, 0);
  ImageSourceInfo info{};
  ImageFrameInfo frameInfo{};
  GraphicsBitmap *bitmap = nullptr;
  if (p->source) {
    _image_source_set_data(p->source, data, length, 1);
    ImageSourceFrame *frame = _image_source_get_frame(p->source, 0);
    // p->frame is set only once the reserve has succeeded, so release() gives back a frame only if
    // it was reserved.
    if (frame && _image_source_get_info(p->source, &info, 0) && _image_frame_get_info(frame, &frameInfo) &&
        (bitmap = _image_frame_reserve(frame)) != nullptr)
      p->frame = frame;
  }
  if (!bitmap || !bitmap->cairoSurface) {
    release(p);
    return 0;
  }
  cairo_surface_t *image = bitmap->cairoSurface;
  if (width > 0 && height > 0) {
    p->scaled = hwsurface_image_create(CAIRO_FORMAT_ARGB32, width, height);
    if (!p->scaled) {
      release(p);
      return 0;
    }
    HwComposite c{};
    c.op = CAIRO_OPERATOR_SOURCE;
    c.source = image;
    c.maskAlpha = -1;
    c.filter = CAIRO_FILTER_NEAREST;
    c.hasTransform = 1;
    // The factors are bitmap size over target size, leading from target to source: 640 wide scaled
    // to 1280 gives 0.5, so target column 1000 reads source column 500.
    cairo_matrix_init_scale(&c.transform, static_cast<double>(bitmap->width) / width,
                            static_cast<double>(bitmap->height) / height);
    c.width = width, c.height = height;
    hwsurface_composite(p->scaled, &c);
    image = p->scaled;
  }
  p->locked = cairo_image_surface_get_hsurface(image);
  // The lock is taken before the data pointer is read and stays held on return; without a hardware
  // surface there is nothing to lock, and release() skips the unlock.
  if (p->locked) McSurface_lock(p->locked, nullptr, nullptr);
  cairo_surface_flush(image);
  *out = ControlPicture{reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(image)),
                        cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
                        cairo_image_surface_get_stride(image), p};
  return 1;
}

extern "C" void ControlNvram_releasePicture(ControlPicture *picture) {
  if (!picture || !picture->owner) return;
  release(static_cast<Picture *>(picture->owner));
  // Clearing the owner makes a second release of the same ControlPicture do nothing.
  picture->owner = nullptr;
  picture->pixels = nullptr;
}

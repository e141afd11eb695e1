// The input method's skin images: a GIF of the resource files read whole, decoded through the
// image manager (first frame, reserved), and painted stretched over a rectangle.
#include <cairo.h>

#include <new>
#include <vector>

#include "image_manager.h"
#include "input_manager_internal.h"
#include "input_manager_view.h"
#include "sdk_rdfs.h"

struct BackgroundImage {
  GraphicsBitmap *bitmap = nullptr;
  // The source is given a pointer into this vector, so it is sized once before the source is made
  // and must not grow afterwards.
  std::vector<uint8_t> bytes;
  ImageSource source = nullptr;
  ImageSourceFrame *frame = nullptr;
  cairo_surface_t *surface = nullptr;  // the frame's, owned by the decoder
  // The part of the bitmap that is painted, in its own pixels; BackgroundImage_reset makes it the
  // whole bitmap.
  int x = 0, y = 0, width = 0, height = 0;
};

extern "C" {

BackgroundImage *BackgroundImage_load(const char *name) {
  if (!name) return nullptr;
  RdfsFile *file = sdk_rdfs_open(name, RDFS_TYPE_UI);
  // A size of 0 stands for a file that did not open as well as an empty one, so one test covers
  // both.
  const int size = file ? sdk_rdfs_get_size(file) : 0;
  if (size <= 0) {
    if (file) sdk_rdfs_close(file);
    sdk_printf("[ime]open %s failed!\n", name);
    return nullptr;
  }
  IME_LOG(7, "[ime]open %s success!\n", name);
  auto *image = new (std::nothrow) BackgroundImage;
  if (!image) {
    sdk_rdfs_close(file);
    return nullptr;
  }
  image->bytes.resize(static_cast<size_t>(size) + 1);
  int got = 0;
  // A read may bring fewer bytes than asked for, so it is repeated. An error or an early end
  // leaves the loop with got below size, and the image is refused.
  while (got < size) {
    const int n = sdk_rdfs_read(file, image->bytes.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  sdk_rdfs_close(file);
  if (got != size) {
    sdk_printf("[ime]read %s failed!\n", name);
    delete image;
    return nullptr;
  }
  IME_LOG(7, "[ime]read %s success!\n", name);
  image->source = _image_source_create(image->bytes.data(), size, 1, 0);
  if (!image->source) {
    sdk_printf("[ime]graphics_image_source_create failed!\n");
    delete image;
    return nullptr;
  }
  _image_source_set_data(image->source, image->bytes.data(), size, 1);
  IME_LOG(7, "[ime]graphics_image_source_create success!\n");
  image->frame = _image_source_get_frame(image->source, 0);
  image->bitmap = image->frame ? _image_frame_reserve(image->frame) : nullptr;
  if (!image->bitmap || image->bitmap->width < 1 || image->bitmap->height < 1) {
    sdk_printf("[ime]graphics_image_source_get_frame failed!\n");
    if (image->bitmap) _image_frame_release(image->frame);
    // The frame has just been released here; with bitmap cleared BackgroundImage_free does not
    // release it a second time but still destroys the source.
    image->bitmap = nullptr;
    BackgroundImage_free(image);
    return nullptr;
  }
  ImageFrameInfo info{};
  _image_frame_get_info(image->frame, &info);
  // The bitmap's own surface is preferred, the one from the frame information is the fallback.
  image->surface = image->bitmap->cairoSurface ? image->bitmap->cairoSurface : info.cairoSurface;
  if (!image->surface) {
    sdk_printf("[ime]graphics_image_source_get_frame failed!\n");
    BackgroundImage_free(image);
    return nullptr;
  }
  IME_LOG(7, "[ime]graphics_image_source_get_frame success!\n");
  BackgroundImage_reset(image);
  return image;
}

void BackgroundImage_reset(BackgroundImage *image) {
  if (!image || !image->bitmap) return;
  image->x = image->y = 0;
  image->width = image->bitmap->width;
  image->height = image->bitmap->height;
}

void BackgroundImage_free(BackgroundImage *image) {
  if (!image) return;
  // The frame goes before the source it came from, and the bytes last, with the record.
  if (image->bitmap) _image_frame_release(image->frame);
  if (image->source) _image_source_destroy(image->source);
  delete image;
}

int BackgroundImage_getSize(const BackgroundImage *image, int *width, int *height) {
  if (!image) return 0;
  if (width) *width = image->width;
  if (height) *height = image->height;
  return 1;
}

int Image_display(BackgroundImage *image, cairo_t *cr, ImeRect rect, double dx, double dy) {
  if (!image || !image->bitmap || !cr || rect.width <= 0 || rect.height <= 0) {
    sdk_printf("[ime]Image_display failed!\n");
    return 0;
  }
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(image->surface);
  // Samples that scaling takes from just outside the image repeat its edge pixels instead of
  // fading to transparent at the border.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_matrix_t matrix;
  const double x = dx + rect.x, y = dy + rect.y;
  // A cairo pattern matrix maps the target to the image, so the scale is image over rectangle. An
  // image 200 wide on a rectangle 100 wide gives 2: the left edge x maps to 0 and x + 100 to 200.
  cairo_matrix_init_scale(&matrix, image->width / rect.width, image->height / rect.height);
  cairo_matrix_translate(&matrix, -x + image->x * rect.width / image->width, -y + image->y * rect.height / image->height);
  cairo_pattern_set_matrix(pattern, &matrix);
  // The clip set below would otherwise stay on the caller's context.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, rect.width, rect.height);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
  return 1;
}

}  // extern "C"

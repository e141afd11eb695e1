// The graphics layer's borrowing of targets and images from the image store, and the pixel
// path shared by transformed image drawing and area copies.
#pragma once

#include <cairo.h>

#include "pcsl_graphics.h"

namespace pcslgfx {

// The cairo context and surface of a graphics handle for the length of one call.
class Target {
 public:
  explicit Target(int graphics) : graphics_(graphics) {
    if (!pcsl_image_reserveGraphics(graphics, &context_, &surface_)) context_ = nullptr, surface_ = nullptr;
  }
  ~Target() {
    if (context_) pcsl_image_releaseGraphics(graphics_);
  }
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;
  explicit operator bool() const { return context_ != nullptr; }
  cairo_t *context() const { return context_; }
  cairo_surface_t *surface() const { return surface_; }

 private:
  int graphics_;
  cairo_t *context_ = nullptr;
  cairo_surface_t *surface_ = nullptr;
};

// The cairo surface of an image handle, reserved for the length of one call.
class Source {
 public:
  explicit Source(int image) : image_(image) {
    if (!pcsl_image_reserveImage(image, &surface_)) surface_ = nullptr, image_ = 0;
  }
  ~Source() {
    if (image_) pcsl_image_releaseImage(image_);
  }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  explicit operator bool() const { return surface_ != nullptr; }
  cairo_surface_t *surface() const { return surface_; }

 private:
  int image_;
  cairo_surface_t *surface_ = nullptr;
};

// Writes the region (sx, sy, w, h) of `source` to (dx, dy) of `target` under a Sprite-style
// transform (1 reverses rows, 2 reverses columns, 4 swaps axes), blending by source alpha.
// Nothing is written outside the target or read outside the source.
void drawTransformed(cairo_surface_t *target, int dx, int dy, cairo_surface_t *source, int sx, int sy, int w, int h,
                     int transform);
// An untransformed copy that reads the original pixels even when both areas overlap in one
// surface.
void copyPixels(cairo_surface_t *target, int dx, int dy, cairo_surface_t *source, int sx, int sy, int w, int h);
// The blend of one source word over one destination word.
uint32_t blendPixel(uint32_t source, uint32_t destination);

}  // namespace pcslgfx

// Shared between the drawing layer's device helpers and its software paths.
#ifndef HWSURFACE_INTERNAL_H
#define HWSURFACE_INTERNAL_H

#include "hwsurface.h"

namespace hwsurface {

constexpr int kMaxSide = 32767;

// Locks the McSurfaces behind the images drawn with (each once, also when two are the same)
// so that queued device work lands before the CPU touches the pixels, and unlocks them in
// reverse order. The surface's mutex is held from the lock call on, also when it gives no
// address, so every lock is paired with an unlock.
class PixelLocks {
 public:
  PixelLocks(McSurface *a, McSurface *b, McSurface *c = nullptr);
  ~PixelLocks();
  PixelLocks(const PixelLocks &) = delete;
  PixelLocks &operator=(const PixelLocks &) = delete;

 private:
  McSurface *held_[3] = {nullptr, nullptr, nullptr};
  int count_ = 0;
};

// The software paths of the composite helper (validated arguments). `premultipliedOver`
// says that an OVER source is premultiplied colour. 1 when the rectangle was drawn, 0 when
// it is not a software case.
int softwareComposite(cairo_surface_t *destination, const HwComposite *c, bool premultipliedOver);

// A straight ARGB pixel as premultiplied colour.
uint32_t premultiplyPixel(uint32_t p);

}  // namespace hwsurface

#endif

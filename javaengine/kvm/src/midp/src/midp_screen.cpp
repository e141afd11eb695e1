// The screen glue: the screen image over the host's surface, Display.refresh handed to the
// host's callback, and the device capabilities the natives report.

#include <cstring>
#include <vector>

#include "midp_entry.h"
#include "pcsl_graphics.h"
#include "pcsl_image.h"
#include "sdk_print.h"

// Keeps one global MidpScreen that the drawing code and the natives reach through these C
// functions. midp_screen_initialize must succeed in creating the image before
// midp_screen_getGraphics gives a nonzero handle, and midp_screen_finalize returns everything to
// the empty state.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {
MidpScreen gScreen{};
}

extern "C" {

int midp_screen_initialize(const MidpScreen *screen) {
  if (screen == nullptr) return -1;
  // The whole struct is replaced, fontPixel included, so a pixel set earlier by
  // midp_screen_setFontPixel does not survive this call.
  gScreen = *screen;
  gScreen.image = 0;
  gScreen.graphics = 0;
  const PcslScreenDesc desc{1, screen->surface, screen->width, screen->height, nullptr};
  gScreen.image = pcsl_graphics_createScreenImage(&desc);
  gScreen.graphics = gScreen.image ? pcsl_graphics_getImageGraphics(gScreen.image) : 0;
  // A failed image creation still returns 0; callers notice it by a graphics handle of 0.
  return 0;
}

int midp_screen_refresh(int x, int y, int width, int height) {
  const int rx = x + gScreen.xOffset;
  const int ry = y + gScreen.yOffset;
  KVM_LOG("[midp] : refresh start [x,y,w,h] [%d,%d,%d,%d],[%lld]\n", rx, ry, width, height,
          static_cast<long long>(sdk_time_getMs()));
  // A rectangle starting beyond the screen is dropped; otherwise its size reaches the host as
  // given.
  if (rx > gScreen.width || ry > gScreen.height) return 0;
  if (gScreen.refresh) {
    gScreen.refresh(gScreen.owner, rx, ry, width, height);
    KVM_LOG("[midp] refresh end t =%lld\n", static_cast<long long>(sdk_time_getMs()));
  }
  return 0;
}

int midp_screen_finalize(void) {
  const int image = gScreen.image;
  // Cleared before the image is destroyed, so the global never holds a dead handle.
  gScreen = MidpScreen{};
  if (image) pcsl_graphics_destroyImage(image);
  return 0;
}

int midp_screen_setFontPixel(const MidpFontPixel *pixel) {
  if (pixel) gScreen.fontPixel = *pixel;
  return 0;
}

int midp_screen_getCaps(MidpDeviceCaps *caps) {
  if (caps == nullptr) return -1;
  *caps = MidpDeviceCaps{gScreen.width, gScreen.height, gScreen.height - 20, 0xFFFFFF, 24, 255, 0x11, 0};
  return 0;
}

int midp_screen_getGraphics(void) { return gScreen.graphics; }

uint32_t midp_screen_digest(void) {
  if (gScreen.image == 0 || gScreen.width <= 0 || gScreen.height <= 0) return 0;
  std::vector<uint32_t> pixels(static_cast<size_t>(gScreen.width) * gScreen.height);
  const PcslRect all{0, 0, gScreen.width, gScreen.height};
  if (pcsl_image_getRGB(gScreen.image, pixels.data(), 0, gScreen.width, &all) != 0) return 0;
  uint32_t hash = 2166136261u;
  for (uint32_t pixel : pixels) {
    // Bytes are taken from the value, low to high, so the digest does not depend on the machine's
    // byte order.
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= pixel >> shift & 0xFF;
      hash *= 16777619u;
    }
  }
  return hash;
}

uint32_t lcdui_deviceColor(uint32_t rgb, int /*gray*/) {
  static constexpr uint32_t kLevels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  static constexpr uint32_t kLevels4[4] = {0, 85, 170, 255};
  const uint32_t r = (rgb >> 16) & 0xFF;
  const uint32_t g = (rgb >> 8) & 0xFF;
  const uint32_t b = rgb & 0xFF;
  // Keeps 3 bits of red, 3 of green and 2 of blue, and puts red in the low byte: 0x4080FF becomes
  // 0xFFFF9249.
  return 0xFF000000u | kLevels4[b >> 6] << 16 | kLevels8[g >> 5] << 8 | kLevels8[r >> 5];
}

}  // extern "C"

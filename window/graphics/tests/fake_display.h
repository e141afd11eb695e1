// A memory-backed display for the graphics layer's tests: fills the porting table with
// surfaces that hold real pixels, a screen (the frame buffer last shown) and a call log.
#pragma once

#include "mc_file.h"
#include "mc_graphics.h"
#include "sdk_ini.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace fake {

// Pixels are stored row by row with no padding, four bytes each, so the stride is width * 4. at()
// does no range check; fill and blit test the coordinates before calling it.
struct Surface {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t &at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Display {
  std::mutex lock;
  // The raw addresses serve as the handles given to the layer. Owning each surface through a
  // pointer keeps those addresses valid while the vector grows.
  std::vector<std::unique_ptr<Surface>> surfaces;
  // Points into surfaces without owning it, and changes only when a show call succeeds.
  Surface *screen = nullptr;
  int created = 0, destroyed = 0, syncs = 0, blits = 0, fills = 0;
  std::vector<McRect> osdUpdates;
  std::vector<uint32_t> opacities;         // graphics ioctl 3: the alpha percentage
  std::vector<uint32_t> displayOpacities;  // display ioctl 20: the opacity byte
  int displayOpacityResult = 0;
  int showResult = 0;
  // Runs while screen still holds the previous buffer, and runs even if showResult then makes the
  // call fail.
  std::function<void()> onShow;  // runs inside the show call (before it answers)
  int displays = 1;
};

// The functions in the porting table get no context argument, so they reach the current test's
// display through this pointer. It has to be set before the layer calls any of them.
inline Display *g_display = nullptr;

inline Surface *S(void *p) { return static_cast<Surface *>(p); }

inline void *create(int, int w, int h) {
  auto s = std::make_unique<Surface>();
  s->width = w, s->height = h;
  // The starting value is not zero, so a test that reads 0 from a new surface proves that the
  // layer cleared it.
  s->pixels.assign(static_cast<size_t>(w) * h, 0xDEADBEEFu);
  Surface *raw = s.get();
  g_display->surfaces.push_back(std::move(s));
  ++g_display->created;
  return raw;
}
// Only counts. The pixels stay allocated until the Display goes away, so a test can still look at
// a surface after the layer has released it.
inline int destroy(void *) { return ++g_display->destroyed, 0; }
inline int info(void *p, int *format, int *w, int *h, int *stride) {
  if (!p) return -1;
  *format = 1, *w = S(p)->width, *h = S(p)->height, *stride = S(p)->width * 4;
  return 0;
}
inline int lock(void *p, void **buffer, int *stride) {
  if (!p) return -1;
  *buffer = S(p)->pixels.data(), *stride = S(p)->width * 4;
  return 0;
}
inline int unlock(void *) { return 0; }
// Pixels outside the surface are dropped without complaint, whereas blit reports them as a test
// failure.
inline int fill(void *p, const TavrixFillParam *f) {
  ++g_display->fills;
  Surface *s = S(p);
  for (int y = f->y; y < f->y + f->height; ++y)
    for (int x = f->x; x < f->x + f->width; ++x)
      if (x >= 0 && y >= 0 && x < s->width && y < s->height) s->at(x, y) = f->colour;
  return 0;
}
// Nearest-neighbour stretch; pixels outside either surface are a fault of the caller.
inline int blit(void *dst, void *src, const TavrixBlitParam *b) {
  ++g_display->blits;
  // A null destination stands for the screen, which fails with -1 if nothing has been shown yet.
  Surface *d = dst ? S(dst) : g_display->screen;
  Surface *s = S(src);
  if (!d || !s) return -1;
  // Without scaling, the smaller of the two sizes is copied: 100 wanted from a source of 50 gives
  // 50.
  const int dw = b->scale ? b->dwidth : std::min(b->dwidth, b->swidth);
  const int dh = b->scale ? b->dheight : std::min(b->dheight, b->sheight);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // Multiplying before dividing keeps the integer ratio usable. With 20 source pixels
      // stretched over 40, x = 3 reads column 3 * 20 / 40 = 1, while 20 / 40 taken first would be
      // 0.
      const int sx = b->sx + (b->scale ? x * b->swidth / b->dwidth : x);
      const int sy = b->sy + (b->scale ? y * b->sheight / b->dheight : y);
      const int tx = b->dx + x, ty = b->dy + y;
      if (sx < 0 || sy < 0 || sx >= s->width || sy >= s->height || tx < 0 || ty < 0 || tx >= d->width ||
          ty >= d->height)
        return ADD_FAILURE() << "blit out of bounds", -1;
      d->at(tx, ty) = s->at(sx, sy);
    }
  return 0;
}
inline int sync(void *) { return ++g_display->syncs, 0; }
inline int osd(int x, int y, int w, int h) {
  g_display->osdUpdates.push_back(McRect{x, y, w, h});
  return 0;
}
// The ioctl argument arrives as an untyped pointer and is cast to this, so the field order and
// sizes must match what the layer passes. The surface field carries the answer back.
struct Prepare {
  int32_t width, height, format;
  void *surface;
};
struct Show {
  uintptr_t display;
  void *surface;
};
inline int ioctl(int op, void *arg) {
  if (op == 1) {
    auto *p = static_cast<Prepare *>(arg);
    // Going through create makes these buffers count as created surfaces and gives them the same
    // non-zero starting pixels.
    p->surface = create(p->format, p->width, p->height);
    return 0;
  }
  if (op == 2) {
    if (g_display->onShow) g_display->onShow();
    // Only -1 is a failure; the screen then keeps the buffer it showed before.
    if (g_display->showResult == -1) return -1;
    g_display->screen = S(static_cast<Show *>(arg)->surface);
    return 0;
  }
  if (op == 3) {
    g_display->opacities.push_back(*static_cast<uint32_t *>(arg));
    return 0;
  }
  return -1;
}
inline int displayInit() { return 0; }
inline void displayExit() {}
inline int displayNum() { return g_display->displays; }
// Handles start at 1, so the first display does not get handle 0.
inline int displayOpen(int index) { return index + 1; }
inline int displayClose(int) { return 0; }
inline int displayIoctl(int, int op, void *arg) {
  if (op == 20 && arg) g_display->displayOpacities.push_back(*static_cast<uint32_t *>(arg));
  // Every operation gets the configured result, not just the recorded one.
  return g_display->displayOpacityResult;
}
inline int graphicsInit() { return 0; }
inline void graphicsExit() {}

inline void install() {
  TAVRIX_PORTING_SET(graphics_initialize, graphicsInit);
  TAVRIX_PORTING_SET(graphics_finalize, graphicsExit);
  TAVRIX_PORTING_SET(graphics_surface_create, create);
  TAVRIX_PORTING_SET(graphics_surface_destroy, destroy);
  TAVRIX_PORTING_SET(graphics_surface_get_info, info);
  TAVRIX_PORTING_SET(graphics_surface_lock, lock);
  TAVRIX_PORTING_SET(graphics_surface_unlock, unlock);
  TAVRIX_PORTING_SET(graphics_surface_fill, fill);
  TAVRIX_PORTING_SET(graphics_surface_blit, blit);
  TAVRIX_PORTING_SET(graphics_sync, sync);
  TAVRIX_PORTING_SET(graphics_osd_update, osd);
  TAVRIX_PORTING_SET(graphics_ioctl, ioctl);
  TAVRIX_PORTING_SET(display_init, displayInit);
  TAVRIX_PORTING_SET(display_exit, displayExit);
  TAVRIX_PORTING_SET(display_get_num, displayNum);
  TAVRIX_PORTING_SET(display_open, displayOpen);
  TAVRIX_PORTING_SET(display_close, displayClose);
  TAVRIX_PORTING_SET(display_ioctl, displayIoctl);
}

// A fixture with its own temporary directory as file-system root and config.ini holder.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("gfx_test_" + std::to_string(rd()) + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    display_ = std::make_unique<Display>();
    // The display must be reachable before the layer runs, because nearly every entry in the table
    // dereferences it.
    g_display = display_.get();
    install();
    McFileSys_setRoot(dir_.c_str());
  }
  void TearDown() override {
    // The layer shuts down while g_display is still set, since its cleanup may call back into the
    // table.
    McGraphics_finalize();
    sdk_ini_exit();
    g_display = nullptr;
    std::error_code ec;
    // The error_code form does not throw for file-system errors, so a directory that cannot be
    // removed does not fail the test.
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes config.ini and starts the layer.
  void start(const std::string &config) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // sdk_ini_initialize reads it.
    std::ofstream(dir_ / "config.ini") << config;
    sdk_ini_exit();
    sdk_ini_setPortingDirectory(dir_.c_str());
    sdk_ini_initialize();
    McGraphics_initialize();
  }
  // Stops short of starting the graphics layer, for tests that call mass_graphics_loadFrame
  // themselves.
  void loadConfig(const std::string &config) {
    std::ofstream(dir_ / "config.ini") << config;
    sdk_ini_exit();
    sdk_ini_setPortingDirectory(dir_.c_str());
    sdk_ini_initialize();
  }
  Surface *stack() { return S(mass_graphics_stackBuffer()); }

  std::filesystem::path dir_;
  std::unique_ptr<Display> display_;
};

}  // namespace fake

// The picture advert's open and release, the plug-in's alpha, and the video window inside the
// stock page: its placement on the 1280 × 720 screen, start and stop.
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_plugin_core.h"

#include "avmgr.h"
#include "dvbc_neighbours.h"
#include "mc_graphics.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kScreenW = 1280, kScreenH = 720, kPageW = 640, kPageH = 526;
constexpr int kVideoSample = 5;

// The graphics layer's video rectangle.
void gfx_setVideoHole(int x, int y, int w, int h) { dtx_graphics_setStockMediaArea(x, y, w, h); }

int videoSample() { return AVManager_getSample(AVManager_getHandle(), kVideoSample); }

// Multiplies before dividing, so the fraction is lost only once, at the end, and in 64 bits, so
// the product of two ints fits.
int64_t scaled(int64_t v, int64_t mul, int64_t div) { return v * mul / div; }

}  // namespace

int stock_videoTick(void) { return control_invalidate(6) < 0 ? -1 : 0; }

int stock_adLoad(PicAdMgr *advert) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  // Nothing is opened without a configured path, or while the advert is already shown or its
  // picture still held. These cases return 0, the same as an open that was started.
  if (!advert || advert->path[0] == '\0' || app->picAdShown || advert->picture) return 0;
  StockFile *entry = app->files[2][STOCK_KIND_PICADGIF];
  if (!entry) return 0;
  // At most 50 characters of the configured path.
  const size_t length = strnlen(advert->path, 50);
  std::memcpy(entry->name, advert->path, length);
  entry->name[length] = '\0';
  stockFileOpen(entry->name, entry);
  return 0;
}

int stock_adUnload(PicAdMgr *advert) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  if (!advert) return 0;
  // A picture that is shown or held is destroyed here, and its pointer is cleared so that
  // stock_adLoad can open the advert again. Otherwise the file entry is closed instead.
  if (advert->path[0] != '\0' && (app->picAdShown || advert->picture)) {
    app->picAdShown = 0;
    if (advert->picture) xdc_destroyImage(advert->picture);
    advert->picture = nullptr;
  } else if (app->files[2][STOCK_KIND_PICADGIF]) {
    stockFileClose(app->files[2][STOCK_KIND_PICADGIF]);
  }
  return 0;
}

void stock_graphics_set_alpha(int alpha) {
  STOCK_LOG("[STOCK][STOCK30]stock_graphics_set_alpha enter alpha = %d\n", alpha);
  // Values outside 0..100 leave the alpha as it was, and the second log line is written only for
  // an accepted value.
  if (alpha < 0 || alpha > 100) return;
  stock_setPluginAlpha(alpha);
  STOCK_LOG("[STOCK][STOCK30]stock_graphics_set_alpha = %d\n", alpha);
}

int stock_videoPlay(int serviceId, int audioPid, int videoPid, int pcrPid, int value) {
  (void)serviceId, (void)audioPid, (void)videoPid, (void)pcrPid, (void)value;
  AVManager_getSample(AVManager_getHandle(), 1);
  return 1;
}

void stock_videoStop(void) {
  gfx_setVideoHole(0, 0, 0, 0);
  AVManager_ioctl(videoSample(), 13, 0);
  DvbServicePlayManager_stopAV(0);
  // The video area and playback are shut down even without an application; only the flag needs
  // one.
  if (AppStock3 *app = appStock3_current()) app->videoShown = 0;
}

int stock_media_location(int x, int y, int w, int h) {
  // The rectangle starts as the full page, which scales to the whole 1280 × 720 screen.
  int px = 0, py = 0, pw = kPageW, ph = kPageH;
  stock_getPageRect(&px, &py, &pw, &ph);
  const int64_t sx = scaled(px, kScreenW, kPageW), sy = scaled(py, kScreenH, kPageH);
  const int64_t sw = scaled(pw, kScreenW, kPageW), sh = scaled(ph, kScreenH, kPageH);
  STOCK_LOG("[STOCK][STOCK30] stock_media_location pre x=%d,y=%d,w=%d,h=%d\n", x, y, w, h);
  int32_t rect[4] = {x, y, w, h};
  // A rectangle with no width or no height is passed on unscaled, as stock_videoStop's all-zero
  // one is.
  if (w != 0 && h != 0) {
    rect[0] = static_cast<int32_t>(scaled(x, sw, kPageW) + sx);
    // The page's offset is already in screen pixels, so it is added after scaling. On a full page,
    // 320, 263, 160, 100 becomes 640, 360, 320, 136.
    rect[1] = static_cast<int32_t>(scaled(y, sh, kPageH) + sy);
    rect[2] = static_cast<int32_t>(scaled(w, sw, kPageW));
    rect[3] = static_cast<int32_t>(scaled(h, sh, kPageH));
  }
  gfx_setVideoHole(rect[0], rect[1], rect[2], rect[3]);
  STOCK_LOG("[STOCK][STOCK30] stock_media_location x=%d,y=%d,w=%d,h=%d\n", rect[0], rect[1], rect[2], rect[3]);
  return AVManager_windowCtl(videoSample(), 4, reinterpret_cast<uintptr_t>(rect));
}

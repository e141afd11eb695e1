// The OSD painter: paint items of the UI image animated by the thread "OSDP" straight on the
// screen, under the painter's own lock.
#include "osd_paint.h"

#include "window_internal.h"

#include "mc_graphics.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_rdfs.h"
#include "sdk_time.h"
#include "tavrix_porting.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// State shared by the thread and the public calls. After start-up, the list, the counters and the
// flags are changed under the lock.
struct OsdPainter {
  OsdPaintItem *head = nullptr;
  McThread thread = nullptr;
  std::atomic<uint32_t> running{0};  // 0x1 keeps the thread looping
  // Timeout of the thread's next wait in ms, reset to minTime before each drawing pass.
  int32_t waitMs = 0;
  McCondv cond = 0;
  McMutex lock = 0;
  uint32_t flags = 0;  // 0x1 forced paint, 0x2 delay requested
  // Number of running items; at 0 the thread waits for a signal instead of a timeout.
  int32_t started = 0;
  int32_t minTime = 50;
  int32_t wakeups = 0;
  bool wakePending = false;  // a signal the thread has not seen yet (it may not be waiting)
};

OsdPainter *g_painter = nullptr;

constexpr uint32_t kForced = 0x1;
constexpr uint32_t kDelay = 0x2;
constexpr int kPageRepaintEvent = 0x8014;

void failed(int line) { WIN_LOG(7, "%s(%ld) : failed return!\n", __FILE__, static_cast<long>(line)); }

uint32_t now() { return static_cast<uint32_t>(sdk_time_getMs()); }

class PainterLock {
 public:
  explicit PainterLock(OsdPainter *p) : p_(p) { McMutex_lock(&p_->lock); }
  ~PainterLock() { McMutex_unlock(&p_->lock); }
  PainterLock(const PainterLock &) = delete;
  PainterLock &operator=(const PainterLock &) = delete;

 private:
  OsdPainter *p_;
};

// Draws one item when it is running, has frames and is due (or the paint is forced); then
// lets the painter's next wait follow the item's frame delay. Runs under the painter lock.
void drawItem(OsdPainter *p, OsdPaintItem *item) {
  if (!item) return failed(__LINE__);
  if (!item->started || item->frameCount <= 0) return;
  if (item->frameIndex >= item->frameCount || item->frameIndex < 0) item->frameIndex = 0;
  const bool forced = (p->flags & kForced) != 0;
  const uint32_t t = now();
  // The unsigned difference stays right when the ms clock wraps. The test is strict: a frame drawn
  // at 1000 with a delay of 100 is replaced from 1101 on, not at 1100.
  const bool due = forced || item->lastPaint == 0 || t - item->lastPaint > static_cast<uint32_t>(item->frameDelay);
  if (due) {
    ImageSourceFrame *frame = _image_source_get_frame(item->image, item->frameIndex);
    ImageFrameInfo info{};
    if (frame) _image_frame_get_info(frame, &info);
    McSurfaceInfo surface{};
    if (info.surface) McSurface_getInfo(info.surface, &surface);
    // Returns before the index or the time changes, so the same frame is tried again on the next
    // pass.
    if (!frame || !info.surface || !surface.deviceSurface) return;
    TavrixBlitParam blit{};
    // The whole image is stretched or shrunk to the item's place on the screen.
    blit.dx = item->dstRect.x, blit.dy = item->dstRect.y, blit.dwidth = item->dstRect.w, blit.dheight = item->dstRect.h;
    blit.sx = item->srcRect.x, blit.sy = item->srcRect.y, blit.swidth = item->srcRect.w, blit.sheight = item->srcRect.h;
    blit.scale = 1;
    blit.unused = 0;
    blit.op = 1;
    blit.alpha = nullptr;
    tavrix_porting_graphics_surface_blit(nullptr, reinterpret_cast<void *>(surface.deviceSurface), &blit);
    tavrix_porting_graphics_osd_update(item->dstRect.x, item->dstRect.y, item->dstRect.w, item->dstRect.h);
    WIN_LOG(7, "[OSD] paint %d %d %d %d.\n", item->dstRect.x, item->dstRect.y, item->dstRect.w, item->dstRect.h);
    if (++item->frameIndex >= item->frameCount) item->frameIndex = 0;
    // A forced paint moves on to the next frame but leaves the timing alone, so screen updates do
    // not postpone the next timed frame.
    if (!forced) {
      item->lastPaint = t ? t : 1;  // 0 means never
      // The delay belongs to the frame just drawn. With a minimum of 50, a duration of 20 becomes
      // 50 and one of 100 stays 100.
      item->frameDelay = info.duration > p->minTime ? info.duration : p->minTime;
    }
  }
  if (item->frameDelay > 0 && item->frameDelay < p->waitMs)
    p->waitMs = item->frameDelay > p->minTime ? item->frameDelay : p->minTime;
}

// Wakes the thread; a signal sent while it is not waiting is kept for its next wait.
void wake(OsdPainter *p) {
  // Called with the painter lock held, so the flag cannot change between the thread's test of it
  // and its wait.
  p->wakePending = true;
  McCondv_signal(&p->cond);
}

void drawAll(OsdPainter *p) {
  for (OsdPaintItem *item = p->head; item; item = item->next) drawItem(p, item);
}

void threadEntry(void *arg) {
  auto *p = static_cast<OsdPainter *>(arg);
  if (!p) return;
  while (p->running & 0x1) {
    PainterLock lock(p);
    // Tested again under the lock, since osd_paint_exit may have cleared it while this thread was
    // waiting for the lock.
    if (!(p->running & 0x1)) break;
    // The wait gives the lock up, which lets the public calls in. A pending wake skips the wait,
    // because its signal came while nobody was waiting and would be lost.
    if (!p->wakePending) McCondv_wait(&p->cond, &p->lock, p->started > 0 ? p->waitMs : -1);
    p->wakePending = false;
    ++p->wakeups;
    if (!(p->running & 0x1)) break;
    p->waitMs = p->minTime;
    drawAll(p);
  }
}

// "ui://a.gif", "/A.GIF" and "a.gif" name one item.
const char *itemName(const char *path) {
  if (strncasecmp(path, "ui://", 5) == 0) path += 5;
  if (*path == '/') ++path;
  return path;
}

// Asks the page to repaint what the animation covered. It does nothing when the control table or
// its second entry is missing.
void postPageRepaint(const OsdRect &r) {
  auto *const *control = static_cast<void *const *>(sdk_getControlOps());
  if (!control || !control[1]) return;
  const auto post = reinterpret_cast<int (*)(int, uintptr_t, uintptr_t)>(control[1]);
  // Two coordinates share one word: x 287 and y 215 give 0x011F00D7. The mask keeps a negative y
  // from spilling into the x half.
  const uint32_t p1 = (static_cast<uint32_t>(r.x) << 16) | (static_cast<uint32_t>(r.y) & 0xFFFF);
  const uint32_t p2 = (static_cast<uint32_t>(r.w) << 16) | (static_cast<uint32_t>(r.h) & 0xFFFF);
  post(kPageRepaintEvent, p1, p2);
}

}  // namespace

extern "C" {

int osd_paint_init(void) {
  if (g_painter) osd_paint_exit();
  auto *p = new (std::nothrow) OsdPainter();
  if (!p) return failed(__LINE__), 0;
  const int configured = sdk_ini_getInt("osd-paint-min-time");
  McCondv_init(&p->cond);
  McMutex_init(&p->lock);
  p->minTime = configured > 0 ? configured : 50;
  p->waitMs = p->minTime;
  p->started = 0;
  p->running = 0x1;
  // The painter is complete and published before the thread that uses it starts.
  g_painter = p;
  p->thread = McThread_create("OSDP", 0, 0, threadEntry, p);
  if (!p->thread) {
    WIN_LOG(7, "[OSD] thread OSDP not started.\n");
    // The painter stays in place without its thread: items can still be loaded, and
    // osd_paint_update still draws them.
    p->running = 0;
  }
  return 0;
}

int osd_paint_exit(void) {
  OsdPainter *p = g_painter;
  if (!p) return failed(__LINE__), 0;
  {
    // The lock has to be released before the join, because the thread needs it back to return from
    // its wait and see that running is 0.
    PainterLock lock(p);
    p->running = 0;
    wake(p);
  }
  if (p->thread) {
    McThread_join(p->thread, -1);
    McThread_destroy(p->thread);
  }
  g_painter = nullptr;
  McCondv_destroy(&p->cond);
  McMutex_destroy(&p->lock);
  // Items live until here, so pointers from osd_paint_load become invalid on exit.
  for (OsdPaintItem *item = p->head; item;) {
    OsdPaintItem *next = item->next;
    osd_image_delete(item);
    item = next;
  }
  delete p;
  return 0;
}

// Returns an item even when the file is missing, short or undecodable; frameCount then stays 0 and
// drawItem skips it. Null means no path or no memory for the item.
OsdPaintItem *osd_image_new(const char *path) {
  if (!path) return failed(__LINE__), nullptr;
  auto *item = static_cast<OsdPaintItem *>(std::calloc(1, sizeof(OsdPaintItem)));
  if (!item) return failed(__LINE__), nullptr;
  item->name = strdup(path);
  if (RdfsFile *file = sdk_rdfs_open(path, RDFS_TYPE_UI)) {
    const int size = sdk_rdfs_get_size(file);
    if (size > 0) {
      item->data = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(size) + 10));
      // A short read counts as a failure: the partial data is dropped and no image is created.
      if (item->data && sdk_rdfs_read(file, item->data, size) != size) {
        std::free(item->data);
        item->data = nullptr;
      }
    }
    sdk_rdfs_close(file);
    if (item->data) {
      item->image = _image_source_create(item->data, size, 0, 0);
      if (item->image) {
        _image_source_set_data(item->image, item->data, size, 1);
        _image_source_get_info(item->image, &item->info, 0);
        if (item->info.frameCount > 0) {
          item->frameCount = item->info.frameCount;
          item->frameIndex = 0;
          item->srcRect = OsdRect{0, 0, item->info.width, item->info.height};
        }
      }
    }
  } else {
    WIN_LOG(7, "[OSD] osd_image_new failed.file not exist.\n");
  }
  return item;
}

void osd_image_delete(OsdPaintItem *item) {
  if (!item) return failed(__LINE__);
  // The image source was built on the data, so it is destroyed before the data is freed.
  if (item->image) _image_source_destroy(item->image);
  std::free(item->data);
  std::free(item->name);
  std::free(item);
}

OsdPaintItem *osd_paint_load(const char *path, const int32_t rect[4]) {
  OsdPainter *p = g_painter;
  if (!path || !rect || !p) return failed(__LINE__), nullptr;
  WIN_LOG(7, "[OSD] osd_paint_load file:%s (tm=%u).\n", path, now());
  PainterLock lock(p);
  const char *name = itemName(path);
  OsdPaintItem *item = p->head;
  while (item && !(item->name && strcasecmp(item->name, name) == 0)) item = item->next;
  // A second load of the same name returns the existing item, running or not, and replaces only
  // its loadRect.
  if (!item) {
    item = osd_image_new(name);
    if (!item) return nullptr;
    item->next = p->head;
    p->head = item;
  }
  item->loadRect = OsdRect{rect[0], rect[1], rect[2], rect[3]};
  p->flags &= ~kDelay;
  return item;
}

OsdPaintItem *osd_paint_start(OsdPaintItem *item) {
  OsdPainter *p = g_painter;
  if (!item || !p) return failed(__LINE__), nullptr;
  WIN_LOG(7, "[OSD] osd_paint_start file:%s %d (tm=%u).\n", item->name ? item->name : "", item->started, now());
  if (item->started) return item;
  bool wasRunning = false;
  {
    PainterLock lock(p);
    // Looks for running items before this one is marked, to learn whether the thread is already on
    // timed waits.
    for (OsdPaintItem *i = p->head; i; i = i->next) wasRunning = wasRunning || i->started;
    item->started = 1;
    ++p->started;
    // Makes the item due on the thread's next pass, whatever time it was last drawn.
    item->lastPaint = 0;
    p->flags &= ~kDelay;
  }
  // Takes the painter lock itself, hence the block above. It draws the first frame at once and
  // also gives every item its place for the current display mode.
  osd_paint_update(1);
  // With nothing running, the thread waits without a timeout and would not notice the new item.
  if (!wasRunning) {
    PainterLock lock(p);
    wake(p);
  }
  return item;
}

int osd_paint_stop(OsdPaintItem *item) {
  OsdPainter *p = g_painter;
  if (!item || !p) return failed(__LINE__), -1;
  WIN_LOG(7, "[OSD] osd_paint_stop %d (tm=%u).\n", item->started, now());
  if (!item->started) return 0;
  OsdRect rect{};
  {
    PainterLock lock(p);
    --p->started;
    item->started = 0;
    rect = item->dstRect;
    // Lets the thread choose its wait anew; after the last item stops it no longer wakes on a
    // timer.
    wake(p);
  }
  // Posted after the painter lock is released, using the rectangle copied under it.
  postPageRepaint(rect);
  return 0;
}

int osd_paint_update(int modeChanged) {
  OsdPainter *p = g_painter;
  if (!p) return failed(__LINE__), 0;
  WIN_LOG(7, "[OSD] osd_paint_update %d (tm=%u).\n", modeChanged, now());
  PainterLock lock(p);
  if (modeChanged == 1) {
    McGraphicsMode mode{};
    McGraphics_getMode(&mode);
    // All items share one place per mode. At width 1280 it is centred: 575 + 130 / 2 = 640.
    const OsdRect place = mode.width == 1280 ? OsdRect{575, 295, 130, 130} : OsdRect{287, 215, 65, 94};
    for (OsdPaintItem *item = p->head; item; item = item->next) item->dstRect = place;
  }
  p->waitMs = p->minTime;
  // Set and cleared within one hold of the lock, so the thread's own passes never see it.
  p->flags |= kForced;
  drawAll(p);
  p->flags &= ~kForced;
  return 0;
}

void osd_paint_delay(int on) {
  OsdPainter *p = g_painter;
  if (!p) return failed(__LINE__);
  PainterLock lock(p);
  if (on) {
    p->flags |= kDelay;
  } else {
    p->flags &= ~kDelay;
    wake(p);
  }
}

int osd_paint_wakeups(void) {
  OsdPainter *p = g_painter;
  if (!p) return -1;
  PainterLock lock(p);
  return p->wakeups;
}

}  // extern "C"

// Device tier: device surfaces over the porting graphics calls, memory accounting, the one
// named shared surface, the mode registry with its frame buffers, and the region update
// (plain and stock presentation) down to the porting display.
#include "graphics_internal.h"
#include "mc_graphics.h"

#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Wraps the porting graphics and display calls in C functions that share one state record, g_dtx.
// A plain region update clips the rectangle, blits the stack buffer, syncs the device and then
// asks for the screen update. Frame buffers are handed out by openFrameBuffer, which stores each
// handle in the mode table so that later calls can recognise it through modeOf. The stock path
// composes a full-screen picture in a surface of its own, and the next plain update drops that
// surface again. Initialisation has to come first, because it creates the two mutexes and the
// pixel format that surface creation uses.
enum { kMaxModes = 4, kStockWidth = 1280, kStockHeight = 720 };
// The first three are requests for the graphics ioctl and the last one is for the display ioctl.
// Each request goes with its own argument type, so a code and the record passed beside it must be
// changed together.
enum { kIoctlPrepareSurface = 1, kIoctlShowSurface = 2, kIoctlSetAlpha = 3, kDisplaySetOpacity = 20 };

// Argument of the prepare request. Size and format go in; surface starts as null and is read back
// as the frame buffer handle.
struct PrepareRecord {
  int32_t width;
  int32_t height;
  int32_t format;
  void *surface;
};
// Argument of the show request. The display handle is an int elsewhere in this tier and is widened
// to pointer size here.
struct ShowRecord {
  uintptr_t display;
  void *surface;
};

// One registered mode. frameBuffer stays null until openFrameBuffer gets a surface for this size,
// and replacing the entry makes it null again, so modeOf no longer knows the old handle.
struct ModeEntry {
  int32_t width, height, bufferCount;
  void *frameBuffer;
};

// State of the whole tier, held in a single instance. namedMutex is taken for looking up the
// shared surface and changing its references, accountMutex for changing the surface count and byte
// total. The mode table and the stock fields are covered by neither.
struct DtxGraphics {
  uint8_t initialised;
  int displayCount;
  // Index into modes, or -1 after initialisation until a registered frame buffer has been shown.
  int currentMode;
  McMutex namedMutex;
  void *named;
  // Starts at 1 when the shared surface is created, rises with each successful find and falls with
  // each close, but not below zero. Reaching zero destroys nothing.
  int namedRefs;
  char name[32];
  int modeCount;
  ModeEntry modes[kMaxModes];
  McMutex accountMutex;
  int surfaceCount;
  // Counted as four bytes per pixel whatever the real stride is: a 1280 x 720 surface adds
  // 3,686,400.
  int64_t usedBytes;
  // Zero means no limit. The configuration gives KiB, so 4096 there becomes 4,194,304 here.
  int64_t limitBytes;
  // Nonzero when surfaces are counted. Either a non-empty print-surface value or a positive limit
  // turns it on.
  int accounting;
  int portingFormat;
  McRect stockArea;
  // Makes the next stock update compose the whole screen again instead of blitting just the
  // picture area.
  volatile int stockChanged;
  // Set by the first stock update and cleared by the next plain one, so a change of presentation
  // in either direction leads to a full redraw.
  int stockActive;
  McRect mediaArea;
  // Owned by this tier: made on the first prepare, reused by later ones, and destroyed by
  // stock_release or finalize.
  void *stockSurface;
};

DtxGraphics g_dtx{};

// A failed creation may show up as null or as a handle with all bits set, so both are tested
// before a handle is stored.
bool isFailedHandle(void *s) { return s == nullptr || s == reinterpret_cast<void *>(intptr_t{-1}); }

// Fetches a surface's size for clipping. name and line just label the slow-call log entry. After a
// false result w and h must not be used.
bool readSize(void *surface, int &w, int &h, const char *name, int line) {
  int format = 0, stride = 0;
  int r;
  {
    // The inner block ends the measurement as soon as the porting call returns, so the error
    // logging below is not timed.
    gfx::SlowCall t(name, line);
    r = tavrix_porting_graphics_surface_get_info(surface, &format, &w, &h, &stride);
  }
  if (r == -1) {
    GFX_LOG(7, " tavrix_porting_graphics_surface_get_info failed.\n");
    return false;
  }
  return true;
}

// Finds the mode whose prepared frame buffer is this handle. Null is turned away first because
// entries without a frame buffer hold null and would match it. Close, sync and the region updates
// also use a null result as the sign that a surface is not a registered frame buffer.
const ModeEntry *modeOf(void *frameBuffer) {
  if (!frameBuffer) return nullptr;
  for (int i = 0; i < g_dtx.modeCount && i < kMaxModes; ++i)
    if (g_dtx.modes[i].frameBuffer == frameBuffer) return &g_dtx.modes[i];
  return nullptr;
}

// The result keeps a pointer to alphaWord, so the caller owns that variable and must keep it alive
// until the porting call has returned. That is why callers declare it right beside the blit
// record.
TavrixBlitParam toPorting(const McBltParam &p, uint32_t &alphaWord) {
  TavrixBlitParam b{};
  b.dx = p.dx, b.dy = p.dy, b.dwidth = p.dwidth, b.dheight = p.dheight;
  b.sx = p.sx, b.sy = p.sy, b.swidth = p.swidth, b.sheight = p.sheight;
  b.scale = p.transform;
  b.unused = p.transformParam;
  b.op = p.blend;
  // Without an alpha, b.alpha stays null from the zero initialisation. This keeps "no alpha given"
  // distinct from an alpha value of 0.
  if (p.alpha) {
    alphaWord = *p.alpha;
    b.alpha = &alphaWord;
  }
  return b;
}

// Passes the rectangle on unclipped, unlike dtx_graphics_surface_fill, with op 0 and no alpha. It
// clears new and stock surfaces and paints the media area.
int fillRaw(void *surface, int x, int y, int w, int h, uint32_t colour) {
  TavrixFillParam f{};
  f.x = x, f.y = y, f.width = w, f.height = h, f.colour = colour, f.op = 0;
  return tavrix_porting_graphics_surface_fill(surface, &f) == -1 ? 0 : 1;
}

// Expects parameters that have been through clipBlt already. The update paths pass a null
// destination, which goes to the porting layer as it is.
int blitRaw(void *destination, void *source, const McBltParam &p, int line) {
  uint32_t alphaWord = 0;
  TavrixBlitParam b = toPorting(p, alphaWord);
  gfx::SlowCall t("dtx_graphics_updateRegion", line);
  return tavrix_porting_graphics_surface_blit(destination, source, &b) == -1 ? 0 : 1;
}

void logBlt(const McBltParam &p) {
  GFX_LOG(50, "[wrapperos] dtx_graphics_updateRegion, src(x=%d,y=%d,w=%d,h=%d),dest(x=%d,y=%d,w=%d,h=%d),alpha=%d\n",
          p.sx, p.sy, p.swidth, p.sheight, p.dx, p.dy, p.dwidth, p.dheight, p.alpha ? *p.alpha : 255);
}

// Clips one axis of a blit: destination [d, d+dl) against [0, dmax), source [s, s+sl)
// against [0, smax), keeping the mapping between them.
bool clipAxis(int32_t &d, int32_t &dl, int32_t &s, int32_t &sl, int dmax, int smax) {
  if (dl <= 0 || sl <= 0 || dmax <= 0 || smax <= 0) return false;
  const double k = static_cast<double>(sl) / dl;  // source pixels per destination pixel
  // The far edge is added up in double, so a large d plus dl cannot overflow 32 bits.
  double d0 = d, d1 = static_cast<double>(d) + dl;
  // Destination bounds.
  double nd0 = std::max(d0, 0.0), nd1 = std::min(d1, static_cast<double>(dmax));
  // Source bounds, mapped back to the destination.
  double s0 = s + (nd0 - d0) * k, s1 = s + (nd1 - d0) * k;
  // A source start before 0 moves the destination start to the right by the matching distance:
  // s=-20 with k=0.5 moves it 40 pixels from d0. This can only tighten the bound found above.
  if (s0 < 0) nd0 = d0 + (0.0 - s) / k;
  if (s1 > smax) nd1 = d0 + (smax - static_cast<double>(s)) / k;
  // The destination edges are rounded first and the source edges are then derived from the rounded
  // values, so the source follows the pixels that are really drawn.
  const long a = std::lround(nd0), b = std::lround(nd1);
  if (b <= a) return false;
  const long sa = std::lround(s + (a - d0) * k), sb = std::lround(s + (b - d0) * k);
  // Rounding may put a source edge just outside the surface, hence the second clamp. The source
  // span can also shrink to nothing: with k=0.1 and two destination pixels left from s=0, both
  // source edges round to 0 and the blit is refused.
  const long csa = std::clamp<long>(sa, 0, smax), csb = std::clamp<long>(sb, 0, smax);
  if (csb <= csa) return false;
  d = static_cast<int32_t>(a);
  dl = static_cast<int32_t>(b - a);
  s = static_cast<int32_t>(csa);
  sl = static_cast<int32_t>(csb - csa);
  return true;
}

}  // namespace

extern "C" {

// Clips both axes in place and returns 1 when something is left to draw. On 0 the record may be
// half changed, since the sizes are evened out first and x is clipped before y is tested, so
// callers have to drop the blit.
int dtx_graphics_clipBlt(McBltParam *p, int dstWidth, int dstHeight, int srcWidth, int srcHeight) {
  if (!p) return 0;
  // Equal sizes make the factor in clipAxis exactly 1, so such a blit is cut but not stretched:
  // widths of 300 and 200 both become 200. With transform 1 the two sizes stay independent.
  if (p->transform != 1) {
    // An unscaled blit copies the overlap of the two rectangles' sizes.
    p->dwidth = p->swidth = std::min(p->dwidth, p->swidth);
    p->dheight = p->sheight = std::min(p->dheight, p->sheight);
  }
  return clipAxis(p->dx, p->dwidth, p->sx, p->swidth, dstWidth, srcWidth) &&
                 clipAxis(p->dy, p->dheight, p->sy, p->sheight, dstHeight, srcHeight)
             ? 1
             : 0;
}

// Translates an SDK format code by searching the table. Code 31 gives 1, the format used for the
// surfaces made here, and a code that is not listed, such as 5, gives 0. The mapping cannot be
// reversed, because 4 and 29 both give 35.
int dtx_graphics_pixelFormat(int sdkCode) {
  struct Pair {
    int sdk, porting;
  };
  static constexpr Pair kTable[] = {{1, 38},  {2, 37},  {3, 34},  {4, 35},  {10, 36}, {11, 32}, {12, 31}, {13, 22},
                                    {14, 21}, {15, 25}, {16, 26}, {17, 23}, {18, 24}, {19, 27}, {20, 28}, {21, 13},
                                    {22, 14}, {23, 15}, {24, 16}, {25, 17}, {26, 18}, {27, 19}, {28, 20}, {29, 35},
                                    {30, 33}, {31, 1},  {32, 2},  {33, 5},  {34, 6},  {35, 3},  {36, 4},  {37, 7},
                                    {38, 8}};
  for (const Pair &p : kTable)
    if (p.sdk == sdkCode) return p.porting;
  return 0;
}

// A repeated call returns 1 and changes nothing. The porting display is started before the
// graphics, and finalize stops them in the opposite order. With no display the result is 0 and
// initialised stays clear, so the calls that test it keep refusing.
int dtx_graphics_initialize(void) {
  if (g_dtx.initialised) {
    GFX_LOG(50, "[wrapperos] dtx_graphics_initialize repeat. \n");
    return 1;
  }
  g_dtx.namedRefs = 0;
  tavrix_porting_display_init();
  tavrix_porting_graphics_init();
  g_dtx.displayCount = tavrix_porting_display_get_num();
  GFX_LOG(50, "[wrapperos] dtx_graphics_initialize, display_nums=%d\n", g_dtx.displayCount);
  if (g_dtx.displayCount <= 0) {
    GFX_LOG(7, "[wrapperos] dtx_graphics_initialize display nums is:%d\n", g_dtx.displayCount);
    return 0;
  }
  McMutex_init(&g_dtx.namedMutex);
  McMutex_init(&g_dtx.accountMutex);
  const char *print = sdk_ini_getString("print-surface");
  // Any non-empty text turns accounting on; the value itself is not looked at.
  g_dtx.accounting = (print && *print) ? 1 : 0;
  const char *max = sdk_ini_getString("surface-memory-max-size");
  // Text that is not a number reads as 0, and zero or a negative value leaves the limit off. A
  // real limit needs the byte total, so it turns accounting on by itself.
  long kib = max ? std::strtol(max, nullptr, 10) : 0;
  if (kib > 0) {
    g_dtx.limitBytes = static_cast<int64_t>(kib) * 1024;
    g_dtx.accounting = 1;
  }
  // Needed because the zero from static initialisation would read as the first mode.
  g_dtx.currentMode = -1;
  // Set once both mutexes exist, since other calls test this flag before they lock them.
  g_dtx.initialised = 1;
  g_dtx.portingFormat = dtx_graphics_pixelFormat(31);
  GFX_LOG(50, "[wrapperos] dtx_graphics_initialize %d %d\n", g_dtx.accounting, static_cast<int>(g_dtx.limitBytes));
  return 1;
}

// Destroys the stock and shared surfaces while the porting graphics still run, and then shuts
// graphics and display down. The state is wiped even if the tier was never initialised, so areas
// set beforehand are lost as well.
void dtx_graphics_finalize(void) {
  if (g_dtx.initialised) {
    if (g_dtx.stockSurface) tavrix_porting_graphics_surface_destroy(g_dtx.stockSurface);
    if (g_dtx.named) {
      GFX_LOG(50, "[wrapperos] dtx_graphics_finalize, destroy surface=0x%x\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_dtx.named)));
      tavrix_porting_graphics_surface_destroy(g_dtx.named);
    }
    McMutex_destroy(&g_dtx.namedMutex);
    McMutex_destroy(&g_dtx.accountMutex);
    g_dtx.initialised = 0;
    tavrix_porting_graphics_exit();
    tavrix_porting_display_exit();
  }
  g_dtx = DtxGraphics{};
}

// The porting layer's -1 is turned into 0, so callers test for zero, which also stands for an
// index out of range.
int dtx_graphics_display_open(int index) {
  if (!g_dtx.initialised || index < 0 || index >= g_dtx.displayCount) return 0;
  int display = tavrix_porting_display_open(index);
  GFX_LOG(50, "[wrapperos] dtx_graphics_display_open, open display=%d, index=%d\n", display, index);
  return display == -1 ? 0 : display;
}

int dtx_graphics_display_close(int display) {
  GFX_LOG(50, "[wrapperos] dtx_graphics_display_close, close display=%d\n", display);
  return tavrix_porting_display_close(display);
}

// An unnamed request makes a new surface. A named one returns the single shared surface, which the
// first such call creates; later named calls get that same surface whatever size they ask for. The
// second parameter is ignored.
void *dtx_graphics_surface_create(const char *name, void *, int width, int height) {
  if (!g_dtx.initialised || width <= 0 || height <= 0) return nullptr;
  if (g_dtx.limitBytes > 0) {
    McMutex_lock(&g_dtx.accountMutex);
    int64_t used = g_dtx.usedBytes;
    // The lock is released before the browser is asked to free memory, because closing a surface
    // takes the same mutex.
    McMutex_unlock(&g_dtx.accountMutex);
    // Compares what is in use already, without the surface about to be made. The creation that
    // crosses the limit therefore passes quietly and the next one triggers the request.
    if (used > g_dtx.limitBytes) {
      // Over the limit: ask the browser to drop cached surfaces; creation goes on.
      auto *const *control = static_cast<void *const *>(sdk_getControlOps());
      if (control && control[17]) reinterpret_cast<void (*)(void)>(control[17])();
      GFX_LOG(7, "[dtx][graphics] surface used memory(%d) greater max size(%d) \n", static_cast<int>(used),
              static_cast<int>(g_dtx.limitBytes));
    }
  }
  void *surface = nullptr;
  bool created = false;
  if (!name || !*name) {
    surface = tavrix_porting_graphics_surface_create(g_dtx.portingFormat, width, height);
    GFX_LOG(50, "[wrapperos] dtx_graphics_surface_create 1. (w,h)=(%d,%d), surface=%x\n", width, height,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(surface)));
    if (isFailedHandle(surface)) {
      int count = 0;
      int64_t used = 0;
      // Both figures are copied under one lock so that the logged count and size belong together.
      McMutex_lock(&g_dtx.accountMutex);
      count = g_dtx.surfaceCount;
      used = g_dtx.usedBytes;
      McMutex_unlock(&g_dtx.accountMutex);
      long peak = 0, total = 0, heapUsed = 0;
      McMem_statInfo(&peak, &total, &heapUsed);
      GFX_LOG(7, "[dtx][graphics] create surface error, middlewareMem=%d,surfaceNum=%d,surfaceMem=%d\n",
              static_cast<int>(heapUsed), count, static_cast<int>(used));
      return nullptr;
    }
    created = true;
  } else {
    // Held across the test and the creation, so two callers cannot both find no shared surface and
    // make one each.
    McMutex_lock(&g_dtx.namedMutex);
    if (!g_dtx.named) {
      void *s = tavrix_porting_graphics_surface_create(g_dtx.portingFormat, width, height);
      GFX_LOG(50, "[wrapperos] dtx_graphics_surface_create 2. (w,h)=(%d,%d), surface=%x\n", width, height,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
      if (!isFailedHandle(s)) {
        g_dtx.named = s;
        // At most 31 characters are kept. strncpy adds no terminator when the name fills that
        // space, hence the explicit zero.
        std::strncpy(g_dtx.name, name, sizeof g_dtx.name - 1);
        g_dtx.name[sizeof g_dtx.name - 1] = 0;
        g_dtx.namedRefs = 1;
        created = true;
      }
    }
    surface = g_dtx.named;
    McMutex_unlock(&g_dtx.namedMutex);
    // Null here means that this call's own creation failed. Nothing was stored, so a later call
    // can try again.
    if (!surface) return nullptr;
  }
  // Only a new surface is cleared and counted. A shared surface handed out again keeps its picture
  // and was counted when it was made.
  if (created) {
    fillRaw(surface, 0, 0, width, height, 0);
    if (g_dtx.accounting) {
      McMutex_lock(&g_dtx.accountMutex);
      ++g_dtx.surfaceCount;
      g_dtx.usedBytes += static_cast<int64_t>(width) * height * 4;
      McMutex_unlock(&g_dtx.accountMutex);
    }
  }
  GFX_LOG(50, "[dtx][graphics] create surface surfaceNum = %d, surfaceSize = %d \n", g_dtx.surfaceCount,
          static_cast<int>(g_dtx.usedBytes / 1024));
  return surface;
}

// Success takes a reference, which the caller gives back through dtx_graphics_surface_close. The
// lookup and the increment happen under one lock.
void *dtx_graphics_surface_find(const char *name) {
  if (!g_dtx.initialised || !name) return nullptr;
  McMutex_lock(&g_dtx.namedMutex);
  void *found = nullptr;
  if (g_dtx.named && std::strncmp(g_dtx.name, name, std::strlen(name)) == 0) {
    ++g_dtx.namedRefs;
    found = g_dtx.named;
  }
  McMutex_unlock(&g_dtx.namedMutex);
  return found;
}

// Zero is returned before initialisation as well as when no reference is held.
int dtx_graphics_surface_refCount(void) {
  if (!g_dtx.initialised) return 0;
  McMutex_lock(&g_dtx.namedMutex);
  int n = g_dtx.namedRefs;
  McMutex_unlock(&g_dtx.namedMutex);
  return n;
}

// Handles three kinds of surface: a registered frame buffer is left alone, the shared surface
// loses a reference, and any other surface is taken out of the accounts and destroyed.
void dtx_graphics_surface_close(void *surface) {
  if (!g_dtx.initialised || !surface) return;
  if (modeOf(surface)) return;  // frame buffers belong to the porting layer
  McMutex_lock(&g_dtx.namedMutex);
  bool named = surface == g_dtx.named;
  // Surplus closes leave the count at zero instead of making it negative.
  if (named && g_dtx.namedRefs > 0) --g_dtx.namedRefs;
  McMutex_unlock(&g_dtx.namedMutex);
  if (named) return;  // destroyed only at shutdown
  int w = 0, h = 0, format = 0, stride = 0;
  // The size has to be read while the surface still exists. It is turned into bytes by the same
  // width x height x 4 rule that creation used, so the total returns to its former value.
  if (g_dtx.accounting && tavrix_porting_graphics_surface_get_info(surface, &format, &w, &h, &stride) != -1) {
    McMutex_lock(&g_dtx.accountMutex);
    --g_dtx.surfaceCount;
    g_dtx.usedBytes -= static_cast<int64_t>(w) * h * 4;
    McMutex_unlock(&g_dtx.accountMutex);
    GFX_LOG(50, "[wrapperos] dtx_graphics_surface_close. (w,h)=(%d,%d), surface=%x\n", w, h,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(surface)));
  }
  tavrix_porting_graphics_surface_destroy(surface);
}

// On failure out is left untouched, so callers should pass a cleared record, as the screen dump
// does, and treat a zero size as unknown.
void dtx_graphics_surface_getInfo(void *surface, McSurfaceInfo *out) {
  if (!out) return;
  int format = 0, w = 0, h = 0, stride = 0;
  int r = tavrix_porting_graphics_surface_get_info(surface, &format, &w, &h, &stride);
  GFX_LOG(50, "[wrapperos] dtx_graphics_surface_getInfo. pixelFormat=%d, (w,h)=(%d,%d), stride=%d, ret=%d\n", format, w,
          h, stride, r);
  if (r == -1) return;
  out->kind = 0;
  out->width = w;
  out->height = h;
  out->pitch = stride;
}

// Returns the address of the pixels and, if asked, the row pitch, which the screen dump uses as a
// byte count. On failure the pitch variable keeps its old value. A successful lock must be paired
// with an unlock.
void *dtx_graphics_surface_lock(void *surface, int *outPitch) {
  GFX_LOG(50, "[wrapperos] dtx_graphics_surface_lock, surface=0x%x\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(surface)));
  void *buffer = nullptr;
  int stride = 0;
  int r = tavrix_porting_graphics_surface_lock(surface, &buffer, &stride);
  GFX_LOG(50, "[wrapperos] dtx_graphics_surface_lock, buffer=0x%x, stride=%d\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), stride);
  if (r == -1) return nullptr;
  if (outPitch) *outPitch = stride;
  return buffer;
}

int dtx_graphics_surface_unlock(void *surface) {
  int r = tavrix_porting_graphics_surface_unlock(surface);
  GFX_LOG(50, "[wrapperos] dtx_graphics_surface_unlock. surface=0x%x, ret=%d\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(surface)), r);
  return r == -1 ? 0 : 1;
}

// Clips the rectangle to the surface before filling. It returns 0 when nothing is left to fill
// too, so 0 does not have to mean that the porting call failed.
int dtx_graphics_surface_fill(void *surface, const McFillParam *param) {
  if (!g_dtx.initialised || !param) return 0;
  int sw = 0, sh = 0, format = 0, stride = 0;
  if (tavrix_porting_graphics_surface_get_info(surface, &format, &sw, &sh, &stride) == -1) return 0;
  // Edges are computed in 64 bits so that x + width cannot overflow. On a surface 1280 wide, x=-10
  // and width=50 give left 0 and right 40, so 40 pixels are filled. A zero or negative width ends
  // at the test below.
  const int64_t left = std::max<int64_t>(param->x, 0), top = std::max<int64_t>(param->y, 0);
  const int64_t right = std::min<int64_t>(int64_t{param->x} + param->width, sw);
  const int64_t bottom = std::min<int64_t>(int64_t{param->y} + param->height, sh);
  if (right <= left || bottom <= top) return 0;
  TavrixFillParam f{};
  f.x = static_cast<int32_t>(left);
  f.y = static_cast<int32_t>(top);
  f.width = static_cast<int32_t>(right - left);
  f.height = static_cast<int32_t>(bottom - top);
  f.colour = param->colour;
  f.op = param->blend;
  uint32_t alphaWord = 0;
  if (param->alpha) {
    alphaWord = *param->alpha;
    f.alpha = &alphaWord;
  }
  GFX_LOG(50, "[wrapperos]dtx_graphics_surface_fill, rect(x=%d,y=%d,w=%d,h=%d),color=0x%x\n", f.x, f.y, f.width,
          f.height, f.colour);
  return tavrix_porting_graphics_surface_fill(surface, &f) == -1 ? 0 : 1;
}

int dtx_graphics_surface_blt(void *destination, void *source, const McBltParam *param) {
  GFX_LOG(50, " dtx_graphics_surface_blt 1.\n");
  if (!g_dtx.initialised) {
    GFX_LOG(7, " dtx_graphics_surface_blt failed,not inited.\n");
    return 0;
  }
  if (!param || !source) return 0;
  int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
  if (!readSize(source, srcW, srcH, "dtx_graphics_surface_blt", 737)) return 0;
  if (!readSize(destination, dstW, dstH, "dtx_graphics_surface_blt", 757)) return 0;
  // Clipping rewrites the record, so it works on a copy and the caller's parameters stay as they
  // were, unlike in dtx_graphics_updateRegion.
  McBltParam p = *param;
  if (!dtx_graphics_clipBlt(&p, dstW, dstH, srcW, srcH)) return 0;
  GFX_LOG(50, "[wrapperos]dtx_graphics_surface_blt, src(x=%d,y=%d,w=%d,h=%d),dest(x=%d,y=%d,w=%d,h=%d),alpha=%d\n", p.sx,
          p.sy, p.swidth, p.sheight, p.dx, p.dy, p.dwidth, p.dheight, p.alpha ? *p.alpha : 255);
  uint32_t alphaWord = 0;
  TavrixBlitParam b = toPorting(p, alphaWord);
  gfx::SlowCall t("dtx_graphics_surface_blt", 785);
  return tavrix_porting_graphics_surface_blit(destination, source, &b) == -1 ? 0 : 1;
}

// A registered frame buffer is synced by passing null, the same value the region updates use as
// their blit destination; other surfaces are synced by their own handle.
int dtx_graphics_surface_sync(void *surface) {
  if (!g_dtx.initialised) return 0;
  int r;
  if (modeOf(surface)) {
    GFX_LOG(50, "[dtx] dtx_graphics_surface_sync 1.\n");
    gfx::SlowCall t("dtx_graphics_surface_sync", 1108);
    r = tavrix_porting_graphics_sync(nullptr);
  } else {
    GFX_LOG(50, "[dtx] dtx_graphics_surface_sync 2.\n");
    gfx::SlowCall t("dtx_graphics_surface_sync", 1117);
    r = tavrix_porting_graphics_sync(surface);
  }
  return r == -1 ? 0 : 1;
}

// With accounting off neither output is written, so callers need to preset them. Bytes are
// reported in whole KiB: 3,686,400 gives 3600.
void dtx_graphics_surface_stat(int *outCount, unsigned *outKiB) {
  if (!g_dtx.initialised || !g_dtx.accounting || !outCount || !outKiB) return;
  McMutex_lock(&g_dtx.accountMutex);
  *outCount = g_dtx.surfaceCount;
  *outKiB = static_cast<unsigned>(static_cast<uint64_t>(g_dtx.usedBytes) / 1024);
  McMutex_unlock(&g_dtx.accountMutex);
}

// Appends, so the order of calls fixes the indexes. The server tier adds its frames in order and
// later passes a frame index to replaceMode, which relies on the two lists matching. When the
// table is full the result is 0.
int dtx_graphics_addMode(int, const GfxMode *mode) {
  if (!g_dtx.initialised || !mode || g_dtx.modeCount >= kMaxModes) return 0;
  g_dtx.modes[g_dtx.modeCount++] = ModeEntry{mode->width, mode->height, mode->bufferCount, nullptr};
  return 1;
}

// The new entry has no frame buffer, so a handle prepared for the old size is no longer
// recognised. openFrameBuffer has to run again before this mode can be shown.
int dtx_graphics_replaceMode(int, const GfxMode *mode, int index) {
  if (!g_dtx.initialised || !mode || index < 0 || index >= g_dtx.modeCount) return 0;
  g_dtx.modes[index] = ModeEntry{mode->width, mode->height, mode->bufferCount, nullptr};
  return 1;
}

int dtx_graphics_clearModes(int) {
  if (!g_dtx.initialised) return 0;
  for (ModeEntry &m : g_dtx.modes) m = ModeEntry{};
  return 1;
}

// Returns how many entries were written, which is less than the number registered when capacity is
// smaller.
int dtx_graphics_enumModes(GfxMode *out, int capacity) {
  if (!g_dtx.initialised || !out || capacity <= 0) return 0;
  int n = std::min(g_dtx.modeCount, capacity);
  for (int i = 0; i < n; ++i) out[i] = GfxMode{g_dtx.modes[i].width, g_dtx.modes[i].height, g_dtx.modes[i].bufferCount};
  return n;
}

// Returns -1 before initialisation and also while no registered frame buffer has been shown. out
// is written only when the index names a registered mode.
int dtx_graphics_getCurrentMode(GfxMode *out) {
  if (!g_dtx.initialised) return -1;
  int i = g_dtx.currentMode;
  if (i != -1 && i < g_dtx.modeCount && out)
    *out = GfxMode{g_dtx.modes[i].width, g_dtx.modes[i].height, g_dtx.modes[i].bufferCount};
  return i;
}

// Takes the first registered mode of exactly this size, so of two equal modes the lower index is
// used. Null means that no mode matched or that the porting layer could not prepare a surface.
void *dtx_graphics_surface_openFrameBuffer(const McGraphicsMode *mode) {
  if (!g_dtx.initialised || !mode) return nullptr;
  GFX_LOG(50, "[wrapperos][dtx_graphics_surface_openFrameBuffer] in\n");
  void *frameBuffer = nullptr;
  for (int i = 0; i < g_dtx.modeCount; ++i) {
    ModeEntry &m = g_dtx.modes[i];
    if (m.width != mode->width || m.height != mode->height) continue;
    GFX_LOG(50, "[wrapperos][dtx_graphics_surface_openFrameBuffer] displayer mode gfxMode(width=%d,height=%d)\n",
            m.width, m.height);
    PrepareRecord r{m.width, m.height, g_dtx.portingFormat, nullptr};
    int rc = tavrix_porting_graphics_ioctl(kIoctlPrepareSurface, &r);
    GFX_LOG(50,
            "[wrapperos] tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE,surface:0x%x,width=%d,height=%d,"
            "format=%d)\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.surface)), r.width, r.height, r.format);
    // Leaving before the assignment keeps the entry's earlier frame buffer when the request fails.
    if (rc == -1 || isFailedHandle(r.surface)) return nullptr;
    m.frameBuffer = r.surface;
    frameBuffer = r.surface;
    break;
  }
  GFX_LOG(50, "[wrapperos][dtx_graphics_surface_openFrameBuffer] pFrameBuff:0x%x\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(frameBuffer)));
  return frameBuffer;
}

// Does one of two jobs. A null frame buffer with an opacity sets the opacity, and without one the
// call is refused. With a frame buffer the call shows it and ignores opacity.
int dtx_graphics_setCurrent(int display, void *frameBuffer, const uint8_t *opacity, int fullScreen) {
  if (!g_dtx.initialised) return 0;
  if (!frameBuffer) {
    if (!opacity) return 0;
    uint32_t value = *opacity;
    int rd = tavrix_porting_display_ioctl(display, kDisplaySetOpacity, &value);
    GFX_LOG(50, "[wrapperos] dtx_graphics_setCurrent, display set opacity=%d, ret=%d \n", value, rd);
    // The display takes the opacity byte; the graphics device's alpha is a percentage.
    uint32_t percent = (*opacity * 100u + 127u) / 255u;
    int rg;
    {
      gfx::SlowCall t("dtx_graphics_setCurrent", 332);
      rg = tavrix_porting_graphics_ioctl(kIoctlSetAlpha, &percent);
    }
    GFX_LOG(50, "[wrapperos] dtx_graphics_setCurrent, set opacity=%d, ret=%d \n", percent, rg);
    // The graphics device alone decides the result; the display's answer is just logged.
    return rg == -1 ? 0 : 1;
  }
  ShowRecord show{static_cast<uintptr_t>(display), frameBuffer};
  int r;
  {
    gfx::SlowCall t("dtx_graphics_setCurrent", 345);
    r = tavrix_porting_graphics_ioctl(kIoctlShowSurface, &show);
  }
  GFX_LOG(50, "[wrapperos] dtx_graphics_setCurrent, ioctrl surface=0x%08x)\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(frameBuffer)));
  if (r == -1) return 0;
  // The current mode follows the frame buffer on the screen, so a refused switch leaves it.
  for (int i = 0; i < g_dtx.modeCount; ++i)
    if (g_dtx.modes[i].frameBuffer == frameBuffer) g_dtx.currentMode = i;
  // Pushes the whole frame out at once. A handle outside the mode table has no known size, so the
  // step is skipped for it.
  if (fullScreen) {
    if (const ModeEntry *m = modeOf(frameBuffer)) {
      gfx::SlowCall t("dtx_graphics_setCurrent", 355);
      tavrix_porting_graphics_osd_update(0, 0, m->width, m->height);
      GFX_LOG(100, "[wrapperos] tavrix_porting_graphics_osd_update full screen. (x/y/w/h)=(%d,%d,%d,%d) \n", 0, 0,
              m->width, m->height);
    }
  }
  return 1;
}

// The caller's record is rewritten to the clipped rectangle, and that rectangle is what goes to
// the screen update. Blit, sync and update must stay in this order so that the update presents
// finished pixels. An empty rectangle gives 0.
int dtx_graphics_updateRegion(void *frameBuffer, void *stackBuffer, McBltParam *param) {
  GFX_LOG(50, " dtx_graphics_updateRegion 1.\n");
  if (!g_dtx.initialised || !param) {
    GFX_LOG(7, " dtx_graphics_updateRegion failed,not inited.\n");
    return 0;
  }
  if (g_dtx.stockActive) {
    // Leaving the stock presentation: refresh the whole screen.
    dtx_graphics_stock_release();
    g_dtx.stockActive = 0;
    // The composed stock picture covered the whole screen, so repainting just the caller's
    // rectangle would leave parts of it visible. The widened rectangle still goes through
    // clipping, which trims it to the real surface sizes.
    param->dx = param->sx = 0;
    param->dy = param->sy = 0;
    param->dwidth = param->swidth = kStockWidth;
    param->dheight = param->sheight = kStockHeight;
  }
  int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
  if (!readSize(stackBuffer, srcW, srcH, "dtx_graphics_updateRegion", 1015)) return 0;
  if (!readSize(frameBuffer, dstW, dstH, "dtx_graphics_updateRegion", 1035)) return 0;
  if (!dtx_graphics_clipBlt(param, dstW, dstH, srcW, srcH)) return 0;
  logBlt(*param);
  GFX_LOG(50, " dtx_graphics_updateRegion 2.\n");
  const ModeEntry *m = modeOf(frameBuffer);
  if (!m) return 1;
  GFX_LOG(100, "[dtx] tavrix_porting_graphics_osd_update(%d,%d,%d,%d)\n", 0, 0, m->width, m->height);
  // The blit goes to the null destination and not to the frameBuffer handle, which serves here for
  // the clipping size and the mode lookup.
  blitRaw(nullptr, stackBuffer, *param, 1070);
  {
    gfx::SlowCall t("dtx_graphics_updateRegion", 1078);
    tavrix_porting_graphics_sync(nullptr);
  }
  gfx::SlowCall t("dtx_graphics_updateRegion", 1082);
  return tavrix_porting_graphics_osd_update(param->dx, param->dy, param->dwidth, param->dheight) == -1 ? 0 : 1;
}

// ---- Stock presentation ----------------------------------------------------------------

void dtx_graphics_setStockArea(int x, int y, int width, int height) {
  McRect &a = g_dtx.stockArea;
  // Setting the same area again leaves the flag alone and so avoids a needless full redraw.
  if (a.x != x || a.y != y || a.width != width || a.height != height) {
    a = McRect{x, y, width, height};
    g_dtx.stockChanged = 1;
  }
}

// Flags a change without comparing. A non-empty media area forces a full redraw on each stock
// update anyway, and going back to all zeros needs one more to remove the painted rectangle.
void dtx_graphics_setStockMediaArea(int x, int y, int width, int height) {
  g_dtx.mediaArea = McRect{x, y, width, height};
  g_dtx.stockChanged = 1;
}

// The surface is cleared on each call, so an earlier, larger picture does not show around a
// smaller new one. If creation fails, stockSurface stays null and the stock update falls back to a
// direct blit.
void dtx_graphics_stock_prepare(void) {
  if (!g_dtx.stockSurface) {
    void *s = tavrix_porting_graphics_surface_create(g_dtx.portingFormat, kStockWidth, kStockHeight);
    if (isFailedHandle(s)) return;
    g_dtx.stockSurface = s;
  }
  fillRaw(g_dtx.stockSurface, 0, 0, kStockWidth, kStockHeight, 0);
}

// The pointer is cleared so that neither a second release nor finalize destroys the surface twice.
void dtx_graphics_stock_release(void) {
  if (g_dtx.stockSurface) tavrix_porting_graphics_surface_destroy(g_dtx.stockSurface);
  g_dtx.stockSurface = nullptr;
}

int dtx_graphics_stockActive(void) { return g_dtx.stockActive; }

// Shows the stock picture scaled into the stock area. The first update and any update after a
// change compose the whole screen in stockSurface; the others blit straight into the area. The
// rectangles the caller passes in param are overwritten.
int dtx_graphics_updateRegion_stock(void *frameBuffer, void *stackBuffer, McBltParam *param) {
  GFX_LOG(50, " dtx_graphics_updateRegion 1.\n");
  if (!g_dtx.initialised || !param) {
    GFX_LOG(7, " dtx_graphics_updateRegion failed,not inited.\n");
    return 0;
  }
  const McRect media = g_dtx.mediaArea;
  const bool hasMedia = media.x || media.y || media.width || media.height;
  // With a media area each update has to take the composed path, because the direct blit would
  // paint the picture over the media rectangle.
  if (hasMedia) g_dtx.stockChanged = 1;
  bool full = false;
  if (!g_dtx.stockActive) {
    dtx_graphics_stock_prepare();
    g_dtx.stockActive = 1;
    // The full redraw that follows already covers any pending change; leaving the flag set would
    // compose everything a second time.
    g_dtx.stockChanged = 0;
    full = true;
  } else if (g_dtx.stockChanged) {
    dtx_graphics_stock_prepare();
    g_dtx.stockChanged = 0;
    full = true;
  }
  int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
  if (!readSize(stackBuffer, srcW, srcH, "dtx_graphics_updateRegion_stock", 886)) return 0;
  if (!readSize(frameBuffer, dstW, dstH, "dtx_graphics_updateRegion_stock", 899)) return 0;
  const McRect area = g_dtx.stockArea;
  // The source is a fixed 640 x 526 part of the stack buffer. Transform 1 below lets it stretch:
  // an area 1280 wide takes half a source pixel for each destination pixel.
  param->sx = 0, param->sy = 0, param->swidth = 640, param->sheight = 526;
  param->dx = area.x, param->dy = area.y, param->dwidth = area.width, param->dheight = area.height;
  param->transform = 1;
  param->transformParam = 0;
  logBlt(*param);
  GFX_LOG(50, " dtx_graphics_updateRegion 2.\n");
  const ModeEntry *m = modeOf(frameBuffer);
  if (!m) return 1;
  GFX_LOG(100, "[dtx] tavrix_porting_graphics_osd_update(%d,%d,%d,%d)\n", 0, 0, m->width, m->height);
  McRect shown = area;
  // Without a stock surface a full redraw is not possible, so that case also goes to the direct
  // blit below.
  if (full && g_dtx.stockSurface) {
    McBltParam scaled = *param;
    // The limits are those of the composed surface, since that is the destination here; the frame
    // buffer's size comes into play in the second clip.
    if (dtx_graphics_clipBlt(&scaled, kStockWidth, kStockHeight, srcW, srcH)) {
      uint32_t alphaWord = 0;
      TavrixBlitParam b = toPorting(scaled, alphaWord);
      tavrix_porting_graphics_surface_blit(g_dtx.stockSurface, stackBuffer, &b);
    }
    // Painted after the picture so that the media rectangle lies on top of it.
    if (hasMedia) fillRaw(g_dtx.stockSurface, media.x, media.y, media.width, media.height, 0xFFFF0000u);
    // Transform is 0 here, so a smaller frame buffer cuts the picture instead of shrinking it: a
    // 720 x 576 one receives the top left 720 x 576 pixels.
    McBltParam whole{0, 0, kStockWidth, kStockHeight, 0, 0, kStockWidth, kStockHeight, 0, 0, 0, nullptr};
    if (dtx_graphics_clipBlt(&whole, dstW, dstH, kStockWidth, kStockHeight))
      blitRaw(nullptr, g_dtx.stockSurface, whole, 957);
    shown = McRect{0, 0, kStockWidth, kStockHeight};
  } else {
    McBltParam p = *param;
    if (dtx_graphics_clipBlt(&p, dstW, dstH, srcW, srcH)) blitRaw(nullptr, stackBuffer, p, 957);
  }
  {
    gfx::SlowCall t("dtx_graphics_updateRegion_stock", 965);
    tavrix_porting_graphics_sync(nullptr);
  }
  gfx::SlowCall t("dtx_graphics_updateRegion_stock", 969);
  return tavrix_porting_graphics_osd_update(shown.x, shown.y, shown.width, shown.height) == -1 ? 0 : 1;
}

}  // extern "C"

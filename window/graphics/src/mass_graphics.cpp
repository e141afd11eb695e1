// Server tier: the display frames read from config.ini, the stack buffer, mode switches,
// opacity, the region update and the screen dumps.
#include "graphics_internal.h"
#include "mc_graphics.h"

#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads the display frames from the configuration, opens the display with its main frame buffer,
// and sends regions of the stack buffer to the device tier. A mode switch has two steps: setMode
// picks or rewrites a frame and prepares a pending buffer, then procSetGfxMode shows it, or keeps
// the old one if the device refuses. The busy flag, changed under the mutex, spans both steps so
// that switches do not overlap. The state lives in g_mass, which failed starts and finalize return
// to its empty form. When dumping is on, each region update also writes the stack buffer to a
// file.
struct MassGraphics {
  int frameCount;
  GfxFrame frames[MASS_GRAPHICS_MAX_FRAMES];
  int mainDisplay, mainLayer, mainFrame;
  int display;
  // Index into frames of the frame on the screen. A switch changes it only after the device has
  // accepted the new buffer.
  int currentFrame;
  void *currentFrameBuffer;
  McMutex mutex;
  // Tells resetServer and setBusy whether the mutex exists, since resetServer also runs before the
  // mutex is first created.
  bool mutexReady;
  // Set to 1 when a mode switch is accepted and cleared on every way out of it. Another setMode
  // call gets MC_GRAPHICS_EBUSY in the meantime.
  int busy;
  // Prepared for a switch but not shown yet, and set back to null once the switch is decided.
  void *pendingFrameBuffer;
  unsigned flags;  // bit 0: margin mode
  // The device tier's shared named surface. Finalize here just forgets the handle, because the
  // device tier destroys the surface at its own shutdown.
  void *stackBuffer;
  int dumpMode;  // 0 off, 1 BMP, 2 PNG
  std::string dumpDirectory;
};

MassGraphics g_mass{};
// The counters live outside g_mass, so a restart of this tier carries on numbering and does not
// write over earlier dumps of the same run.
std::atomic<int> g_bmpCounter{0};
std::atomic<int> g_pngCounter{0};
std::atomic<int> g_pageViewWidth{0};
std::atomic<McGraphicsStockActiveHook> g_stockHook{nullptr};

struct Default {
  int width, height, mx, my, mw, mh;
};
// Each row is width, height and then the margin rectangle: the second frame is 720 x 576 with a
// 640 x 526 area at (40, 25).
constexpr Default kDefaults[3] = {
    {1280, 720, 0, 0, 1280, 720}, {720, 576, 40, 25, 640, 526}, {640, 526, 0, 0, 640, 526}};

// A frame key: the value from config.ini, else the built-in default, else -1.
long frameKey(int frame, const char *field) {
  char key[64];
  std::snprintf(key, sizeof key, "gfx.frame[%ld].%s", static_cast<long>(frame), field);
  // A key that is present wins even if its text is not a number. It then reads as 0, which the
  // checks in loadFrame refuse for a width, for example.
  if (const char *v = sdk_ini_getString(key)) return std::strtol(v, nullptr, 10);
  // Frames after the third have no built-in values, so a required key that is missing gives -1 and
  // ends the reading.
  if (frame < 0 || frame > 2) return -1;
  const Default &d = kDefaults[frame];
  std::string f = field;
  if (f == "display" || f == "layer") return 0;
  if (f == "buffer_size") return 1;
  if (f == "width") return d.width;
  if (f == "height") return d.height;
  if (f == "margin.x") return d.mx;
  if (f == "margin.y") return d.my;
  if (f == "margin.width") return d.mw;
  if (f == "margin.height") return d.mh;
  // The scale keys end up here because they have no built-in default; loadFrame sees -1 and uses
  // its own fallback.
  return -1;
}

long plainKey(const char *key, long fallback) {
  const char *v = sdk_ini_getString(key);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

bool inRange(long v, long lo, long hi) { return v >= lo && v <= hi; }

// Compares with the very values loadFrame falls back to, so a frame without scale keys counts as
// unscaled. The casts match the 16-bit fields on the left.
bool frameIsScaled(const GfxFrame &f) {
  return f.scale[0] != f.display || f.scale[1] != f.layer || f.scale[2] != static_cast<uint16_t>(f.width) ||
         f.scale[3] != static_cast<uint16_t>(f.height);
}

void setBusy(int value) {
  if (!g_mass.mutexReady) return;
  McMutex_lock(&g_mass.mutex);
  g_mass.busy = value;
  McMutex_unlock(&g_mass.mutex);
}

// The mutex is destroyed before the record that holds it is overwritten. Display and frame buffer
// handles are simply lost here, so callers have to give them back first.
void resetServer() {
  if (g_mass.mutexReady) McMutex_destroy(&g_mass.mutex);
  g_mass = MassGraphics{};
}

// "yes" (any case) and an empty directory write into the file-system root; an absolute
// directory is refused so a configuration value cannot aim dumps outside the box tree.
void configureDump(int mode, const char *directory) {
  std::string dir = directory ? directory : "";
  // A refusal returns before anything is stored, so dumping stays as it was, which is off during
  // initialisation.
  if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\' || (dir.size() > 1 && dir[1] == ':'))) {
    GFX_LOG(7, "[window][graphics] screen dump directory '%s' refused: absolute path\n", dir.c_str());
    return;
  }
  g_mass.dumpMode = mode;
  g_mass.dumpDirectory = dir;
}

// The number is used up even if the file cannot be opened afterwards, so gaps are possible. Number
// 7 in directory shots gives shots/screen_00007.png.
std::string dumpName(const char *extension, std::atomic<int> &counter) {
  std::string dir = g_mass.dumpDirectory;
  std::string lower = dir;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  char name[512];
  int n = counter.fetch_add(1);
  if (!dir.empty() && lower != "yes")
    std::snprintf(name, sizeof name, "%s/screen_%05d.%s", dir.c_str(), n, extension);
  else
    std::snprintf(name, sizeof name, "screen_%05d.%s", n, extension);
  return name;
}

// Writes the low byte first whatever the host's byte order is: 0x1234 goes out as 34 12. put32
// builds on this with the low half first.
void put16(FILE *f, uint32_t v) {
  std::fputc(static_cast<int>(v & 0xFF), f);
  std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void put32(FILE *f, uint32_t v) {
  put16(f, v & 0xFFFF);
  put16(f, v >> 16);
}

// Cairo calls this for each piece of the PNG. A short write becomes an error status, which makes
// cairo give up on the image.
cairo_status_t writeToStream(void *closure, const unsigned char *data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE *>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                               : CAIRO_STATUS_WRITE_ERROR;
}

// Writes the whole stack buffer to one dump file; any failure skips this dump.
void dumpSurface(void *stackBuffer, bool png) {
  if (!stackBuffer) return;
  const int64_t start = sdk_time_getMs();
  const std::string name = png ? dumpName("png", g_pngCounter) : dumpName("bmp", g_bmpCounter);
  FILE *f = McFile_fopen(name.c_str(), "wb");
  if (!f) return;
  McSurfaceInfo info{};
  dtx_graphics_surface_getInfo(stackBuffer, &info);
  int pitch = 0;
  auto *pixels = static_cast<const uint8_t *>(dtx_graphics_surface_lock(stackBuffer, &pitch));
  // The lock may succeed while the size is still unknown, because getInfo leaves info at zero when
  // it fails. The unlock is therefore tied to pixels and not done blindly.
  if (!pixels || info.width <= 0 || info.height <= 0) {
    if (pixels) dtx_graphics_surface_unlock(stackBuffer);
    std::fclose(f);
    return;
  }
  const uint32_t width = static_cast<uint32_t>(info.width), height = static_cast<uint32_t>(info.height);
  if (png) {
    // Through the "cairo" table when the drawing module has registered it: slot 0 makes the
    // image over the locked pixels, slot 1 writes it to the file (the box path mapped to the
    // host). Without the table the image is written to the open stream directly.
    void **table = nullptr;
    char hostPath[1024];
    if (sdk_queryModule("cairo", reinterpret_cast<void **>(&table)) && table && table[0] && table[1] &&
        McFileSys_mapPath(name.c_str(), hostPath, sizeof hostPath) > 0) {
      // The table's writer is given a path and not a stream, so this stream is closed first.
      // Setting f to null keeps the common exit from closing it again.
      std::fclose(f);
      f = nullptr;
      using CreateFn = cairo_surface_t *(*)(unsigned char *, cairo_format_t, int, int, int);
      using WriteFn = cairo_status_t (*)(cairo_surface_t *, const char *);
      cairo_surface_t *image = reinterpret_cast<CreateFn>(table[0])(const_cast<uint8_t *>(pixels), CAIRO_FORMAT_ARGB32,
                                                                    info.width, info.height, pitch);
      reinterpret_cast<WriteFn>(table[1])(image, hostPath);
      // The table has no release slot: the image surface goes back to the library directly.
      cairo_surface_destroy(image);
    } else {
      // The image uses the locked pixels in place and makes no copy, so it must be destroyed
      // before the stack buffer is unlocked below.
      cairo_surface_t *image = cairo_image_surface_create_for_data(const_cast<uint8_t *>(pixels), CAIRO_FORMAT_ARGB32,
                                                                   info.width, info.height, pitch);
      cairo_surface_write_to_png_stream(image, writeToStream, f);
      cairo_surface_destroy(image);
    }
  } else {
    // BMP rows are padded to a multiple of four bytes: a width of 10 needs 30 bytes and takes 32,
    // while 1280 needs exactly 3840.
    const uint32_t rowSize = (width * 3 + 3) & ~3u;
    std::fputc('B', f);
    std::fputc('M', f);
    // The pixels start after 54 bytes, a 14-byte file header and a 40-byte image header. The
    // format fixes the order and width of these fields, so the calls cannot be rearranged.
    put32(f, 54 + rowSize * height);
    put32(f, 0);
    put32(f, 54);
    put32(f, 40);
    put32(f, width);
    put32(f, height);
    put16(f, 1);
    put16(f, 24);
    put32(f, 0);
    put32(f, rowSize * height);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    std::string row(rowSize, '\0');
    // A positive height in the header means that the bottom row is stored first. y is signed so
    // that the loop can end by going below zero.
    for (int64_t y = static_cast<int64_t>(height) - 1; y >= 0; --y) {
      const auto *src = reinterpret_cast<const uint32_t *>(pixels + y * pitch);
      for (uint32_t x = 0; x < width; ++x) {
        // Each pixel is stored as blue, green, red and its top byte is dropped. The padding at the
        // end of the row keeps the zeros it was created with.
        row[x * 3] = static_cast<char>(src[x] & 0xFF);
        row[x * 3 + 1] = static_cast<char>((src[x] >> 8) & 0xFF);
        row[x * 3 + 2] = static_cast<char>((src[x] >> 16) & 0xFF);
      }
      std::fwrite(row.data(), 1, rowSize, f);
    }
  }
  if (f) std::fclose(f);
  dtx_graphics_surface_unlock(stackBuffer);
  GFX_LOG(7, png ? "[window][graphics] surface to png, name=%s, time=%ld\n"
                 : "[window][graphics] surface to bmp, name=%s, time=%ld\n",
          name.c_str(), static_cast<long>(sdk_time_getMs() - start));
}

}  // namespace

extern "C" {

// The hook is read once into a local, so a change between the test and the call cannot lead to
// calling null. Without a hook the answer is 0.
int appStock3_isActive(void) {
  McGraphicsStockActiveHook hook = g_stockHook.load();
  return hook ? hook() : 0;
}

void mass_graphics_setStockActiveHook(McGraphicsStockActiveHook hook) { g_stockHook.store(hook); }
// A width of 640, together with an active hook, is what makes updateRegion choose the stock
// presentation.
void mass_graphics_setPageViewWidth(int width) { g_pageViewWidth.store(width); }

// Returns the number of frames read, 0 if the first one is rejected, or -1 if the count or the
// main index is unusable. With no configuration at all it gives the three built-in frames with
// main frame 0.
int mass_graphics_loadFrame(GfxFrame out[MASS_GRAPHICS_MAX_FRAMES], int *outMain) {
  long n = plainKey("gfx.frame", 3);
  if (n <= 0) return -1;
  long main = plainKey("gfx.frame.main", 0);
  if (main < 0) return -1;
  int k = 0;
  for (long entry = 0; entry < n && k < MASS_GRAPHICS_MAX_FRAMES; ++entry) {
    const long display = frameKey(k, "display"), layer = frameKey(k, "layer");
    const long buffers = frameKey(k, "buffer_size");
    const long w = frameKey(k, "width"), h = frameKey(k, "height");
    const long mx = frameKey(k, "margin.x"), my = frameKey(k, "margin.y");
    const long mw = frameKey(k, "margin.width"), mh = frameKey(k, "margin.height");
    // The limits match the frame's display, layer, buffer, size and margin fields, so the casts
    // into them below lose nothing.
    if (!inRange(display, 0, 255) || !inRange(layer, 0, 255) || !inRange(buffers, 1, 32) || w <= 0 || h <= 0 ||
        w > INT32_MAX || h > INT32_MAX || !inRange(mx, 0, 65535) || !inRange(my, 0, 65535) ||
        !inRange(mw, 1, 65535) || !inRange(mh, 1, 65535))
      break;  // a rejected entry ends the reading
    GfxFrame f{};
    f.flag = 1;
    f.bufferSize = static_cast<uint8_t>(buffers);
    f.display = static_cast<uint8_t>(display);
    f.layer = static_cast<uint8_t>(layer);
    f.width = static_cast<int32_t>(w);
    f.height = static_cast<int32_t>(h);
    f.margin[0] = static_cast<uint16_t>(mx), f.margin[1] = static_cast<uint16_t>(my);
    f.margin[2] = static_cast<uint16_t>(mw), f.margin[3] = static_cast<uint16_t>(mh);
    const long sx = frameKey(k, "scale.x"), sy = frameKey(k, "scale.y");
    const long sw = frameKey(k, "scale.width"), sh = frameKey(k, "scale.height");
    // Each scale value is judged on its own, so a frame may set just one of them. A missing key
    // gives -1, fails the range test and takes the fallback.
    f.scale[0] = static_cast<uint16_t>(inRange(sx, 0, 65535) ? sx : display);
    f.scale[1] = static_cast<uint16_t>(inRange(sy, 0, 65535) ? sy : layer);
    f.scale[2] = static_cast<uint16_t>(inRange(sw, 1, 65535) ? sw : w);
    f.scale[3] = static_cast<uint16_t>(inRange(sh, 1, 65535) ? sh : h);
    out[k++] = f;
  }
  if (outMain) *outMain = static_cast<int>(std::min<long>(main, INT32_MAX));
  return k;
}

// Failures before the display is open just reset the state. Once modes have been registered, they
// go through fail, which also gives the display back. Success needs the main frame registered,
// opened and shown, and a stack buffer.
int mass_graphics_initialize(void) {
  resetServer();
  int main = 0;
  int n = mass_graphics_loadFrame(g_mass.frames, &main);
  if (n <= 0) {
    GFX_LOG(7, "[mass][mass_graphics_initialize] mass_graphics_loadFrame nums:%d.\n", n);
    resetServer();
    return 0;
  }
  g_mass.frameCount = n;
  // loadFrame does not compare the main index with the number of frames it read, and that number
  // may be lower than configured when an entry was rejected.
  if (main >= n) {
    resetServer();
    return 0;
  }
  const GfxFrame &mf = g_mass.frames[main];
  g_mass.mainFrame = main;
  g_mass.mainDisplay = mf.display;
  g_mass.mainLayer = mf.layer;
  g_mass.display = dtx_graphics_display_open(mf.display);
  if (!g_mass.display) {
    GFX_LOG(7, "[mass][mass_graphics_initialize] dtx_graphics_display_open :index:%d, failed.\n", mf.display);
    resetServer();
    return 0;
  }
  // Frames are registered in order because setMode uses one index for both this list and the
  // device's mode table. A refused frame stays in the list with flag 4, which keeps setMode from
  // taking it as an exact match.
  for (int i = 0; i < n; ++i) {
    GfxMode m{g_mass.frames[i].width, g_mass.frames[i].height, g_mass.frames[i].bufferSize};
    if (!dtx_graphics_addMode(g_mass.display, &m)) g_mass.frames[i].flag = 4;
  }
  // The order matters: resetServer comes last because it wipes the display handle that the two
  // calls before it need.
  auto fail = [] {
    dtx_graphics_clearModes(g_mass.display);
    dtx_graphics_display_close(g_mass.display);
    resetServer();
    return 0;
  };
  // Other frames may be refused without ending the start, but the main one has to be usable.
  if (g_mass.frames[main].flag != 1) {
    GFX_LOG(7, "[mass][mass_graphics_initialize] gf->flag = %d, failed.\n", g_mass.frames[main].flag);
    return fail();
  }
  McMutex_init(&g_mass.mutex);
  g_mass.mutexReady = true;
  g_mass.busy = 0;
  g_mass.pendingFrameBuffer = nullptr;
  g_mass.currentFrame = main;
  g_mass.flags |= 1u;
  McGraphicsMode mode{g_mass.frames[main].width, g_mass.frames[main].height};
  g_mass.currentFrameBuffer = dtx_graphics_surface_openFrameBuffer(&mode);
  if (!g_mass.currentFrameBuffer) {
    GFX_LOG(7, "[mass][mass_graphics_initialize] dtx_graphics_surface_openFrameBuffer failed.\n");
    return fail();
  }
  if (!dtx_graphics_setCurrent(g_mass.display, g_mass.currentFrameBuffer, nullptr, 0)) {
    GFX_LOG(7, "[mass][mass_graphics_initialize] dtx_graphics_setCurrent failed.\n");
    return fail();
  }
  // The largest width and the largest height are found separately so that every configured frame
  // fits: 1280 x 576 and 720 x 720 together need 1280 x 720.
  int maxW = 0, maxH = 0;
  for (int i = 0; i < n; ++i) {
    maxW = std::max(maxW, g_mass.frames[i].width);
    maxH = std::max(maxH, g_mass.frames[i].height);
  }
  g_mass.stackBuffer = dtx_graphics_surface_create("window_stack_buffer", nullptr, maxW, maxH);
  if (!g_mass.stackBuffer) return fail();
  // If both keys are present, the BMP setting wins and the PNG one is not read.
  if (const char *bmp = sdk_ini_getString("frame-to-bmp"))
    configureDump(1, bmp);
  else if (const char *png = sdk_ini_getString("frame-to-png"))
    configureDump(2, png);
  return 1;
}

void mass_graphics_finalize(void) {
  // A failed start resets frameCount to 0, so there is no display to give back in that case.
  if (g_mass.frameCount > 0) {
    // Must come before the modes are cleared. The device tier recognises a frame buffer through
    // its mode table and would otherwise destroy it like an ordinary surface.
    if (g_mass.currentFrameBuffer) dtx_graphics_surface_close(g_mass.currentFrameBuffer);
    dtx_graphics_clearModes(g_mass.display);
    dtx_graphics_display_close(g_mass.display);
  }
  resetServer();
}

int mass_graphics_frameCount(void) { return g_mass.frameCount; }
// The pointer leads into g_mass, so setMode may change what it shows and finalize clears it.
const GfxFrame *mass_graphics_frame(int index) {
  return index >= 0 && index < g_mass.frameCount ? &g_mass.frames[index] : nullptr;
}
int mass_graphics_currentFrame(void) { return g_mass.currentFrame; }
void *mass_graphics_currentFrameBuffer(void) { return g_mass.currentFrameBuffer; }
void *mass_graphics_stackBuffer(void) { return g_mass.stackBuffer; }
int mass_graphics_dumpMode(void) { return g_mass.dumpMode; }

// Second step of a switch. For a different frame it expects pendingFrameBuffer to be prepared
// already; for the current one it just changes the margin bit. The busy flag is cleared whatever
// the result.
int mass_graphics_procSetGfxMode(int index, int margin) {
  GFX_LOG(50, "[mass][mass_graphics_procSetGfxMode] nfindex=%d,margin=%d\n", index, margin);
  int result = 1;
  if (index == g_mass.currentFrame) {
    g_mass.flags = margin ? (g_mass.flags | 1u) : (g_mass.flags & ~1u);
  } else if (dtx_graphics_setCurrent(g_mass.display, g_mass.pendingFrameBuffer, nullptr, 0)) {
    // The old buffer is let go only once the new one is on the screen, so a refusal still leaves
    // something to show.
    dtx_graphics_surface_close(g_mass.currentFrameBuffer);
    g_mass.currentFrameBuffer = g_mass.pendingFrameBuffer;
    g_mass.pendingFrameBuffer = nullptr;
    g_mass.currentFrame = index;
    g_mass.flags = margin ? (g_mass.flags | 1u) : (g_mass.flags & ~1u);
  } else {
    GFX_LOG(7, "[mass][mass_graphics_procSetGfxMode] dtx_graphics_setCurrent(%x,%x,NULL)\n", g_mass.display,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_mass.pendingFrameBuffer)));
    dtx_graphics_surface_close(g_mass.pendingFrameBuffer);
    g_mass.pendingFrameBuffer = nullptr;
    result = 0;  // the old frame stays current
  }
  setBusy(0);
  return result;
}

// A display or layer of 255 stands for the main one, but layer 255 is accepted only together with
// display 255. Returns 0 on success, also when nothing had to change, or else an MC_GRAPHICS_E
// code.
int mass_graphics_setMode(int display, int layer, const McGraphicsMode *mode, int margin) {
  if (!mode || display < 0 || layer < 0 || display > 255 || layer > 255 || mode->width <= 0 || mode->height <= 0)
    return MC_GRAPHICS_EBADARG;
  GFX_LOG(50, "[mass][mass_graphics_setMode] layer=%d,display=%d\n", layer, display);
  if (layer == 255 && display != 255) return MC_GRAPHICS_EBADARG;
  if (display == 255) display = g_mass.mainDisplay;
  if (layer == 255) layer = g_mass.mainLayer;
  int last = -1, exact = -1;
  for (int i = 0; i < g_mass.frameCount; ++i) {
    const GfxFrame &f = g_mass.frames[i];
    if (f.display != display || f.layer != layer) continue;
    // Remembers the last frame on this display and layer. If none has the wanted size, this one is
    // rewritten to it.
    last = i;
    if (f.flag == 1 && f.width == mode->width && f.height == mode->height) {
      exact = i;
      break;
    }
  }
  if (last < 0) return MC_GRAPHICS_EBADARG;
  int target = exact;
  if (target < 0) {
    target = last;
    // The frame on the screen is not rewritten, so the entry before it is taken instead. At index
    // 0 there is none and the request fails.
    if (target == g_mass.currentFrame) {
      if (target == 0) return MC_GRAPHICS_ENORES;
      --target;
    }
    GfxFrame &f = g_mass.frames[target];
    f.width = mode->width;
    f.height = mode->height;
    f.scale[2] = static_cast<uint16_t>(mode->width);
    f.scale[3] = static_cast<uint16_t>(mode->height);
    GfxMode m{mode->width, mode->height, f.bufferSize};
    // The same index is used for the device's mode table, whose entry must get the new size before
    // openFrameBuffer can find it.
    f.flag = dtx_graphics_replaceMode(g_mass.display, &m, target) ? 1 : 4;
    GFX_LOG(50, "[mass][mass_graphics_setMode] index=%d,gf->mode.width=%d,gf->mode.height=%d\n", target, f.width,
            f.height);
  }
  if (!g_mass.mutexReady) return MC_GRAPHICS_EBUSY;
  McMutex_lock(&g_mass.mutex);
  // The flag is tested and set under one lock, so two callers cannot both start a switch.
  if (g_mass.busy) {
    McMutex_unlock(&g_mass.mutex);
    return MC_GRAPHICS_EBUSY;
  }
  g_mass.busy = 1;
  McMutex_unlock(&g_mass.mutex);
  if (target == g_mass.currentFrame) {
    // Same frame and same margin: nothing is left to do except release the flag taken above. If
    // just the margin differs, no buffer has to be prepared.
    if ((margin ? 1u : 0u) == (g_mass.flags & 1u)) {
      setBusy(0);
      return 0;
    }
    mass_graphics_procSetGfxMode(target, margin);
    return 0;
  }
  const GfxFrame &f = g_mass.frames[target];
  GFX_LOG(50,
          "[mass][mass_graphics_setMode] dtx_graphics_surface_openFrameBuffer newframeindex=%d,gf->mode.width=%d,"
          "gf->mode.height=%d\n",
          target, f.width, f.height);
  McGraphicsMode wanted{f.width, f.height};
  g_mass.pendingFrameBuffer = dtx_graphics_surface_openFrameBuffer(&wanted);
  if (!g_mass.pendingFrameBuffer) {
    setBusy(0);
    return MC_GRAPHICS_ENORES;
  }
  // A refused commit keeps the old frame and is reported as a failure.
  return mass_graphics_procSetGfxMode(target, margin) ? 0 : MC_GRAPHICS_ENORES;
}

// A known frame must exist on the display and layer, but the opacity is set for the open display
// as a whole. Values are clamped, so 300 becomes 255 and -5 becomes 0. The null frame buffer
// selects the opacity branch of dtx_graphics_setCurrent.
int mass_graphics_setOpacity(int display, int layer, int opacity) {
  if (display < 0 || layer < 0 || display > 255 || layer > 255) return 0;
  if (layer == 255 && display != 255) return 0;
  if (display == 255) display = g_mass.mainDisplay;
  if (layer == 255) layer = g_mass.mainLayer;
  for (int i = 0; i < g_mass.frameCount; ++i) {
    const GfxFrame &f = g_mass.frames[i];
    if (f.flag != 0 && f.display == display && f.layer == layer) {
      const uint8_t value = static_cast<uint8_t>(std::clamp(opacity, 0, 255));
      return dtx_graphics_setCurrent(g_mass.display, nullptr, &value, 1);
    }
  }
  return 0;
}

int mass_graphics_updateRegion(const McRect *rect, int usePending) {
  if (!rect || g_mass.frameCount <= 0) return 0;
  const GfxFrame &cf = g_mass.frames[g_mass.currentFrame];
  // Clipped to the frame on the screen now, not to the first configured one.
  const int64_t x = std::max<int64_t>(rect->x, 0), y = std::max<int64_t>(rect->y, 0);
  // Computed in 64 bits so that the sum cannot overflow. On a frame 1280 wide, x=1200 and
  // width=200 give a right edge of 1280 and a width of 80.
  const int64_t right = std::min<int64_t>(int64_t{rect->x} + rect->width, cf.width);
  const int64_t bottom = std::min<int64_t>(int64_t{rect->y} + rect->height, cf.height);
  // A rectangle wholly outside the frame becomes size 0 instead of negative, and the plain path
  // then refuses it while clipping.
  const int32_t w = static_cast<int32_t>(std::max<int64_t>(right - x, 0));
  const int32_t h = static_cast<int32_t>(std::max<int64_t>(bottom - y, 0));
  McBltParam p{static_cast<int32_t>(x), static_cast<int32_t>(y), w, h, static_cast<int32_t>(x),
               static_cast<int32_t>(y), w, h, 0, 0, 0, nullptr};
  // A scaled frame replaces the requested rectangle with its own size and scale values. Transform
  // 1 keeps clipBlt from forcing the two sizes to be equal.
  if (frameIsScaled(cf)) {
    p.sx = cf.display, p.sy = cf.layer, p.swidth = cf.width, p.sheight = cf.height;
    p.dx = cf.scale[0], p.dy = cf.scale[1], p.dwidth = cf.scale[2], p.dheight = cf.scale[3];
    p.transform = 1;
  }
  GFX_LOG(7, "[window][graphics] update region (x, y, w, h) = (%d, %d, %d, %d), time=%llu.\n", p.dx, p.dy, p.dwidth,
          p.dheight, static_cast<unsigned long long>(sdk_time_getMs()));
  void *target = usePending ? g_mass.pendingFrameBuffer : g_mass.currentFrameBuffer;
  if (g_pageViewWidth.load() == 640 && appStock3_isActive())
    dtx_graphics_updateRegion_stock(target, g_mass.stackBuffer, &p);
  else
    dtx_graphics_updateRegion(target, g_mass.stackBuffer, &p);
  // Runs after every update and writes the whole stack buffer, not just the changed region, so
  // each update produces one numbered file.
  if (g_mass.dumpMode == 1)
    mass_graphics_surfaceToBmp(g_mass.stackBuffer);
  else if (g_mass.dumpMode == 2)
    mass_graphics_surfaceToPng(g_mass.stackBuffer);
  return 0;
}

void mass_graphics_surfaceToBmp(void *stackBuffer) { dumpSurface(stackBuffer, false); }
void mass_graphics_surfaceToPng(void *stackBuffer) { dumpSurface(stackBuffer, true); }

// Turns PNG dumps on or off for the updates that follow; it does not take a picture itself. It
// also replaces a configured BMP mode, while the dump directory stays as it was.
int McGraphics_printScreen(int on) {
  g_mass.dumpMode = on ? 2 : 0;
  return 0;
}

}  // extern "C"

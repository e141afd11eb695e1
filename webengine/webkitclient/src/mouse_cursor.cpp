// The box-drawn mouse cursor: one top-level window "CursorXWND" over everything, in which the
// 20 x 20 image of the current cursor kind is painted at the pointer's position.
//
// The views report the pointer's position (their pointer messages) and the kind (the engine's
// mouse-target reports, the load in progress). Everything runs on the middleware thread: the
// views' messages and the cursor window's own messages arrive there. Decoded images are kept
// until the cursor goes (each file is decoded once).
#include "mouse_cursor.h"

#include "view_internal.h"

#include "image_manager.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define CURSOR_LOG(level, ...) SDK_LOG("debug-webcore-level", level, __VA_ARGS__)

namespace webview {
namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 720;
constexpr int kCursorSize = 20;
constexpr int kMsgMouseMove = 0x1810;

// Cursor kinds that choose their own image; every other kind shows the pointer.
constexpr struct {
  int kind;
  const char *file;
} kImages[] = {
    {kCursorPointer, "pointCursor.png"},
    {kCursorHand, "linkCursor.png"},
    {kCursorIBeam, "ibeamCursor.png"},
    {kCursorWait, "waitCursor.png"},
    {kCursorHelp, "helpCursor.png"},
};

struct Decoded {
  std::vector<uint8_t> bytes;  // the source reads them until it goes
  ImageSource source = nullptr;
  ImageSourceFrame *frame = nullptr;
};

struct Cursor {
  void *window = nullptr;
  int kind = kCursorPointer;
  int x = 0, y = 0;
  bool shown = false;
  int targetKind = kCursorPointer;  // what lies under the pointer, shown once no load runs
  int loading = 0;                  // main frames loading now
  std::map<std::string, Decoded> images;  // by file name
};

Cursor *g_cursor = nullptr;

bool mouseInUse() {
  const char *v = sdk_ini_getString("use-mouse");
  return !(v && (v[0] == 'n' || v[0] == 'N'));
}

// The whole image file: from "cursor-file-path" when set, else from the UI image's "cursor/".
bool readImage(const char *file, std::vector<uint8_t> &out) {
  const std::string dir = iniText("cursor-file-path");
  if (dir.empty()) {
    char *data = nullptr;
    int length = 0;
    const std::string name = std::string("cursor/") + file;
    if (sdk_rdfs_load(name.c_str(), RDFS_TYPE_UI, &data, &length) != 0 || !data || length <= 0) {
      CURSOR_LOG(100, "[WEB]Open ==%s== cursor Img failed\n", name.c_str());
      return false;
    }
    out.assign(data, data + length);
    return true;
  }
  CURSOR_LOG(7, "[WEB] cursor-file-path=%s\n", dir.c_str());
  std::string path = dir;
  if (path.back() != '/') path += '/';
  CURSOR_LOG(7, "[WEB] current cursor file path = '%s'\n", path.c_str());
  path += file;
  McFile f = McFile_open(path.c_str(), MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ);
  if (f == MC_FILE_INVALID) {
    CURSOR_LOG(100, "[WEB]Open ==%s== cursor Img failed\n", path.c_str());
    return false;
  }
  out.clear();
  uint8_t buffer[4096];
  int n;
  while ((n = McFile_read(f, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  McFile_close(f);
  CURSOR_LOG(7, "CursorPaint nRet = %d\n", static_cast<int>(out.size()));
  return !out.empty();
}

// The decoded frame of a file, decoded on first use; null when it cannot be read or decoded
// (the next paint tries again).
ImageSourceFrame *frameOf(Cursor &c, const char *file) {
  auto it = c.images.find(file);
  if (it != c.images.end()) return it->second.frame;
  Decoded d;
  if (!readImage(file, d.bytes)) return nullptr;
  d.source = _image_source_create(d.bytes.data(), static_cast<int32_t>(d.bytes.size()), 1, 0);
  if (!d.source) return nullptr;
  _image_source_set_data(d.source, d.bytes.data(), static_cast<int32_t>(d.bytes.size()), 1);
  d.frame = _image_source_get_frame(d.source, 0);
  ImageFrameInfo info{};
  if (!d.frame || _image_frame_get_info(d.frame, &info) != 1 || !info.cairoSurface) {
    _image_source_destroy(d.source);
    return nullptr;
  }
  // The bytes move with the record; the source keeps pointing at the same heap block.
  return c.images.emplace(file, std::move(d)).first->second.frame;
}

void paint(Cursor &c) {
  if (!c.shown) return;
  ImageSourceFrame *frame = frameOf(c, cursorImageName(c.kind));
  ImageFrameInfo info{};
  if (!frame || _image_frame_get_info(frame, &info) != 1 || !info.cairoSurface) return;
  cairo_surface_t *surface = info.cairoSurface;
  cairo_surface_flush(surface);
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
    return;
  Pixels image{reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(surface)),
               cairo_image_surface_get_stride(surface), cairo_image_surface_get_width(surface),
               cairo_image_surface_get_height(surface)};
  Pixels screen;
  if (!windowPort().lockStack(c.window, &screen)) return;
  const Rect win = windowPort().rect(c.window);
  blitPixels(screen, win.x + c.x, win.y + c.y, image, {0, 0, kCursorSize, kCursorSize}, true);
  windowPort().unlockStack();
}

int cursorProc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *c = static_cast<Cursor *>(user);
  if (!c) return 1;
  switch (message) {
    case kMsgMouseMove: {
      const int oldX = c->x, oldY = c->y;
      c->x = static_cast<int>((p1 >> 16) & 0xFFFF);
      c->y = static_cast<int>(p1 & 0xFFFF);
      const Rect r = cursorMoveArea(oldX, oldY, c->x, c->y);
      if (!r.empty()) windowPort().invalidate(c->window, r, true);
      break;
    }
    case kMsgPaint:
      paint(*c);
      break;
    case kMsgWindowCommand:
      if (p1 == kWindowPageViewSize)
        windowPort().setRect(c->window, {0, 0, static_cast<int>(p2 >> 16), static_cast<int>(p2 & 0xFFFF)});
      break;
    default:
      break;
  }
  return 1;
}

void invalidateCursor(Cursor &c) {
  windowPort().invalidate(c.window, cursorMoveArea(c.x, c.y, c.x, c.y), true);
}

}  // namespace

const char *cursorImageName(int kind) {
  for (const auto &row : kImages)
    if (row.kind == kind) return row.file;
  return "pointCursor.png";
}

Rect cursorMoveArea(int oldX, int oldY, int x, int y) {
  const int left = std::min(oldX, x), top = std::min(oldY, y);
  const int right = std::min(std::max(oldX, x) + 25, kScreenWidth);
  const int bottom = std::min(std::max(oldY, y) + 25, kScreenHeight);
  return {left, top, right - left, bottom - top};
}

void cursorCreate() {
  if (g_cursor || !mouseInUse()) return;
  auto *c = new Cursor;
  c->window = windowPort().create("CursorXWND", 0x508, cursorProc, c, {0, 0, kScreenWidth, kScreenHeight});
  if (!c->window) {
    delete c;
    return;
  }
  g_cursor = c;
  windowPort().setZorder(c->window, 80);
  windowPort().show(c->window, 8194);
  windowPort().setZorder(c->window, 0xFFFF1);
  windowPort().show(c->window, 8196);
}

void cursorDestroy() {
  Cursor *c = g_cursor;
  if (!c) return;
  g_cursor = nullptr;
  for (auto &entry : c->images) _image_source_destroy(entry.second.source);
  windowPort().destroy(c->window);
  delete c;
}

void cursorSetKind(int kind) {
  if (!g_cursor || g_cursor->kind == kind) return;
  g_cursor->kind = kind;
  if (g_cursor->shown) invalidateCursor(*g_cursor);
}

int cursorKind() { return g_cursor ? g_cursor->kind : kCursorPointer; }

void cursorMoveTo(int x, int y) {
  if (!g_cursor) return;
  if (!g_cursor->shown) {
    g_cursor->shown = true;
    windowPort().show(g_cursor->window, 8196);
  }
  windowPort().send(g_cursor->window, kMsgMouseMove,
                    static_cast<uintptr_t>(x & 0xFFFF) << 16 | static_cast<uintptr_t>(y & 0xFFFF), 0);
}

void cursorShow(bool show) {
  if (!g_cursor) return;
  g_cursor->shown = show;
  windowPort().show(g_cursor->window, show ? 8196 : 8193);
  invalidateCursor(*g_cursor);
}

void *cursorWindow() { return g_cursor ? g_cursor->window : nullptr; }

namespace {

void onMouseTarget(WebKitWebView *, WebKitHitTestResult *hit, guint, gpointer) {
  if (!g_cursor) return;
  int kind = kCursorPointer;
  if (webkit_hit_test_result_context_is_link(hit))
    kind = kCursorHand;
  else if (webkit_hit_test_result_context_is_editable(hit))
    kind = kCursorIBeam;
  g_cursor->targetKind = kind;
  if (!g_cursor->loading) cursorSetKind(kind);
}

void onLoad(WebKitWebView *, WebKitLoadEvent event, gpointer) {
  if (!g_cursor) return;
  if (event == WEBKIT_LOAD_STARTED) {
    ++g_cursor->loading;
    cursorSetKind(kCursorWait);
  } else if (event == WEBKIT_LOAD_FINISHED && g_cursor->loading > 0) {
    if (--g_cursor->loading == 0) cursorSetKind(g_cursor->targetKind);
  }
}

}  // namespace

void connectCursorSignals(WebBrowserView *view) {
  if (!view->web) return;
  g_signal_connect(view->web, "mouse-target-changed", G_CALLBACK(onMouseTarget), view);
  // The busy cursor follows the loads of the main frame.
  if (view->isMainFrame) g_signal_connect(view->web, "load-changed", G_CALLBACK(onLoad), view);
}

}  // namespace webview

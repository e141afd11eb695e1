// Transitions and animated pictures of the photo viewer. A new picture is revealed over the
// old one by one of 29 clip effects at a progress m_progres from 0.01 to 1 that grows with the
// time over the configured duration; frames of animated pictures follow each other with their
// own display times. Both run on the instance's one-shot animation timer, whose handler
// (npp_photo_animation_proc) repaints the window; each paint draws the new picture off screen
// and composes it through the effect's clip (photo_draw_transition).
//
// Threads: the browser thread only. The marks of the random-line effects are shared by every
// viewer, as they only ever run on that thread.
#include "photo_internal.h"

#include "mc_event.h"
#include "reveal_transition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace photo {

namespace {

// Steps of a running transition are at least this far apart; the timer ticks at this pace.
constexpr int kStepMs = 20;
// Frames that give no display time (or an unusable short one) show this long.
constexpr int kShortFrameMs = 10, kDefaultFrameMs = 100;

// Blinds and checkerboard cells.
constexpr int kStripWidth = 50;
constexpr int kCellWidth = 50, kCellHeight = 40;

// The rows and columns marked by the random-line effects: as many as the area has, so a
// screen larger than the default one is covered as well.
std::vector<uint8_t> &markedRows() {
  static std::vector<uint8_t> rows;
  return rows;
}
std::vector<uint8_t> &markedColumns() {
  static std::vector<uint8_t> columns;
  return columns;
}

int toInt(double v) { return static_cast<int>(v); }

void rectangle(cairo_t *cr, double x, double y, double w, double h) {
  if (w > 0 && h > 0) cairo_rectangle(cr, x, y, w, h);
}

// The part of the W x H area on the starting corner's side of the front line u + v = d, where u
// and v run from the corner (cx, cy) in the directions (sx, sy).
void diagonalPath(cairo_t *cr, int cx, int cy, int sx, int sy, double W, double H, double d) {
  struct Point {
    double u, v;
  };
  const Point corners[] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
  std::vector<Point> kept;
  for (int i = 0; i < 4; ++i) {
    const Point a = corners[i], b = corners[(i + 1) % 4];
    const bool aIn = a.u + a.v <= d, bIn = b.u + b.v <= d;
    if (aIn) kept.push_back(a);
    if (aIn != bIn) {
      const double t = (d - a.u - a.v) / ((b.u + b.v) - (a.u + a.v));
      kept.push_back({a.u + t * (b.u - a.u), a.v + t * (b.v - a.v)});
    }
  }
  if (kept.size() < 3) return;
  cairo_move_to(cr, cx + sx * toInt(kept[0].u), cy + sy * toInt(kept[0].v));
  for (size_t i = 1; i < kept.size(); ++i) cairo_line_to(cr, cx + sx * toInt(kept[i].u), cy + sy * toInt(kept[i].v));
  cairo_close_path(cr);
}

// Marks `picks` random entries of `marks` (cleared first early in the transition), seeded
// from the clock as the effect has always done, and adds a 1-pixel line for each marked one.
void randomLines(cairo_t *cr, std::vector<uint8_t> &marks, int count, float p, int X, int Y, int W, int H,
                 bool rows) {
  if (count < 1) return;
  if (marks.size() != static_cast<size_t>(count)) marks.assign(static_cast<size_t>(count), 0);
  if (p < 0.1f) std::fill(marks.begin(), marks.end(), 0);
  const int picks = toInt(count * (0.1 * p + 0.1));
  const uint32_t clock = static_cast<uint32_t>(nowMs());
  for (int k = 0; k < picks; ++k) {
    const uint32_t cube = static_cast<uint32_t>(k) * static_cast<uint32_t>(k) * static_cast<uint32_t>(k);
    int r = 0;
    reveal::seededRand(clock + cube, &r, nullptr);
    marks[static_cast<size_t>(r % count)] = 1;
  }
  for (int i = 0; i < count; ++i) {
    if (!marks[static_cast<size_t>(i)]) continue;
    if (rows) rectangle(cr, X, Y + i, W, 1);
    else rectangle(cr, X + i, Y, 1, H);
  }
}

}  // namespace

void armTimer(PhotoPluginInstance *instance, int delayMs) {
  if (instance->animationTimerId > 0) McEvent_removeTimer(instance->animationTimerId);
  instance->animationTimerId = 0;
  if (!instance->animationHandlerId) return;
  const McEventTimer timer = {instance->animationLoopId, instance->animationHandlerId, 0, std::max(delayMs, 1),
                              reinterpret_cast<uintptr_t>(instance)};
  const int id = McEvent_addTimer(&timer);
  instance->animationTimerId = id > 0 ? id : 0;
}

}  // namespace photo

using namespace photo;

extern "C" {

void photo_clip_rect(cairo_t *cr, int x, int y, int w, int h) {
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, std::max(w, 0), std::max(h, 0));
  cairo_clip(cr);
}

void photo_clip_out_rect(cairo_t *cr, int x, int y, int w, int h) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, x1, y1, x2 - x1, y2 - y1);
  rectangle(cr, x, y, w, h);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, rule);
}

void photo_ellipse_path(cairo_t *cr, int x, int y, int w, int h) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_new_sub_path(cr);
  cairo_arc(cr, w / 2, h / 2, std::max(w * 0.5, h * 0.5), 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

void photo_draw_transition(PhotoPluginInstance *instance, cairo_surface_t *picture, cairo_t *cr) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !picture || !cr) return;
  const int X = instance->x, Y = instance->y, W = instance->width, H = instance->height;
  const float p = std::clamp(viewer->m_progres, 0.0f, 1.0f);
  cairo_save(cr);
  // Never outside the plug-in area, whatever the effect's shapes.
  photo_clip_rect(cr, X, Y, W, H);
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(picture);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  double ox = 0, oy = 0;      // the pattern's translation
  double scale = 1, alpha = 1;
  bool whole = false;
  cairo_new_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  switch (viewer->transition) {
    case 0:
      photo_clip_out_rect(cr, X + toInt(W * p / 2), Y + toInt(H * p / 2), toInt(W * (1 - p)), toInt(H * (1 - p)));
      break;
    case 1:
      rectangle(cr, X + toInt(W * (1 - p)) / 2, Y + toInt(H * (1 - p)) / 2, toInt(W * p), toInt(H * p));
      break;
    case 2:
      cairo_rectangle(cr, X, Y, W, H);
      photo_ellipse_path(cr, X + toInt(W * p / 2), Y + toInt(H * p / 2), toInt(W * (1 - p)), toInt(H * (1 - p)));
      break;
    case 3:
      photo_ellipse_path(cr, X + toInt(W * (1 - p) / 2), Y + toInt(H * (1 - p) / 2), toInt(W * p), toInt(H * p));
      break;
    case 4: rectangle(cr, X, Y + toInt(H * (1 - p)), W, toInt(H * p)); break;
    case 5: rectangle(cr, X, Y, W, toInt(H * p)); break;
    case 6: rectangle(cr, X, Y, toInt(W * p), H); break;
    case 7: rectangle(cr, X + W - toInt(W * p), Y, toInt(W * p), H); break;
    case 8:
    case 9: {
      // At least one strip: an area narrower than a strip is one blind.
      const int n = std::max(1, W / kStripWidth);
      const int s = (viewer->transition == 8 ? W : H) / n;
      for (int i = 0; i < n; ++i) {
        if (viewer->transition == 8) rectangle(cr, X + i * s, Y, toInt(s * p), H);
        else rectangle(cr, X, Y + i * s, W, toInt(s * p));
      }
      break;
    }
    case 10:
    case 11:
      for (int r = 0; r < H / kCellHeight; ++r)
        for (int c = 0; c < W / kCellWidth; ++c) {
          const bool even = (r + c) % 2 == 0;
          const int w = viewer->transition == 10 && !even ? toInt(kCellWidth * p) : kCellWidth;
          const int h = viewer->transition == 11 && !even ? toInt(kCellHeight * p) : kCellHeight;
          rectangle(cr, X + kCellWidth * c, Y + kCellHeight * r, w, h);
        }
      break;
    case 13: photo_clip_out_rect(cr, X + toInt(W * p / 2), Y, toInt(W * (1 - p)), H); break;
    case 14: rectangle(cr, X + toInt(W * (1 - p)) / 2, Y, toInt(W * p), H); break;
    case 15: photo_clip_out_rect(cr, X, Y + toInt(H * p / 2), W, toInt(H * (1 - p))); break;
    case 16: rectangle(cr, X, Y + toInt(H * (1 - p) / 2), W, toInt(H * p)); break;
    case 17: diagonalPath(cr, X + W, Y, -1, 1, W, H, (W + H) * p); break;
    case 18: diagonalPath(cr, X + W, Y + H, -1, -1, W, H, (W + H) * p); break;
    case 19: diagonalPath(cr, X, Y, 1, 1, W, H, (W + H) * p); break;
    case 20: diagonalPath(cr, X, Y + H, 1, -1, W, H, (W + H) * p); break;
    case 21: randomLines(cr, markedRows(), H, p, X, Y, W, H, true); break;
    case 22: randomLines(cr, markedColumns(), W, p, X, Y, W, H, false); break;
    case 23:
      rectangle(cr, X, Y, toInt(W * p), H);
      ox = toInt(W * (1 - p));
      break;
    case 24:
      rectangle(cr, X + toInt(W * (1 - p)), Y, toInt(W * p), H);
      ox = -toInt(W * (1 - p));
      break;
    case 25:
      rectangle(cr, X, Y, W, toInt(H * p));
      oy = toInt(H * (1 - p));
      break;
    case 26:
      rectangle(cr, X, Y + toInt(H * (1 - p)), W, toInt(H * p));
      oy = -toInt(H * (1 - p));
      break;
    case 27:
    case 28: {
      const int w = toInt(W * p), h = toInt(H * p);
      rectangle(cr, X + (W - w) / 2, Y + (H - h) / 2, w, h);
      scale = p > 0 ? p : 1;
      alpha = viewer->transition == 28 ? p : 1;
      break;
    }
    default:  // 12 and numbers outside 0..28: the new picture at once
      whole = true;
      break;
  }
  const bool clipped = viewer->transition != 0 && viewer->transition != 13 && viewer->transition != 15;
  if (!whole && clipped) cairo_clip(cr);  // an empty path shows nothing yet
  cairo_new_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_matrix_t matrix;
  if (scale != 1) {
    // The whole area shrunk into the centred rectangle.
    const double rx = X + (W - toInt(W * p)) / 2, ry = Y + (H - toInt(H * p)) / 2;
    cairo_matrix_init_translate(&matrix, X, Y);
    cairo_matrix_scale(&matrix, 1 / scale, 1 / scale);
    cairo_matrix_translate(&matrix, -rx, -ry);
  } else {
    cairo_matrix_init_translate(&matrix, ox, oy);
  }
  cairo_pattern_set_matrix(pattern, &matrix);
  if (!whole) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(cr, pattern);
  cairo_paint_with_alpha(cr, alpha);
  cairo_pattern_destroy(pattern);
  cairo_restore(cr);
}

int plugin_photo_should_repaint(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer) return 0;
  PHOTO_LOG(9, "[photo][plugin_photo_should_repaint] proc timer 111 photo_b->m_progres=%f\n", viewer->m_progres);
  bool changed = false;
  const int64_t now = nowMs();
  const int slot = viewer->curr_index >= 0 ? slotOf(viewer->curr_index) : -1;
  if (viewer->transition >= 0 && slot >= 0 && viewer->progress[slot] < 1) {
    if (now - viewer->previousTick >= kStepMs) {
      const double seconds = std::max(viewer->duration, 0);
      float progress = seconds > 0 ? viewer->progress[slot] +
                                         static_cast<float>(static_cast<double>(now - viewer->previousTick) / seconds / 1000)
                                   : 1.0f;
      progress = std::min(progress, 1.0f);
      PHOTO_LOG(9, "[photo][plugin_photo_should_repaint] currentTime %u, pretime %u step %f\n",
                static_cast<unsigned>(now), static_cast<unsigned>(viewer->previousTick),
                static_cast<double>(progress - viewer->progress[slot]));
      viewer->progress[slot] = progress;
      viewer->m_progres = progress;
      viewer->previousTick = now;
      changed = true;
    }
    // The last step is drawn by the repaint it brings: no tick after it.
    if (viewer->progress[slot] < 1) armTimer(instance, kStepMs);
    PHOTO_LOG(9, "[photo][plugin_photo_should_repaint] proc timer 222 photo_b->m_progres=%f %d\n", viewer->m_progres,
              instance->animationTimerId);
  }
  // Frames move on only while the picture animates: a picture played once stays on its last
  // frame even when a transition's ticks come by.
  ImageSource source = slot >= 0 ? viewer->imageSources[slot] : nullptr;
  if (source && viewer->animating && now - viewer->lastFrameTime >= viewer->frameDelay) {
    ImageSourceInfo info{};
    _image_source_get_info(source, &info, 0);
    const int count = std::max(info.frameCount, 1);
    _image_source_get_frame(source, viewer->current_frame % count);
    _image_source_get_info(source, &info, 0);
    const int frames = std::max(info.frameCount, 1);
    viewer->current_frame = viewer->current_frame >= frames - 1 ? 0 : (viewer->current_frame + 1) % frames;
    viewer->lastFrameTime = now;
    changed = true;
  }
  return changed ? 1 : 0;
}

int npp_photo_animation_proc(uintptr_t user, int, uintptr_t, uintptr_t p2) {
  auto *instance = reinterpret_cast<PhotoPluginInstance *>(user);
  if (!instance || p2 != user || !instance->viewer) return 0;
  instance->animationTimerId = 0;  // one shot: it has fired
  PhotoBrowser *viewer = instance->viewer;
  if (plugin_photo_should_repaint(instance)) {
    if (instance->window) {
      gfx_window_invalidate_rect2(instance->window, 0, 0, instance->width, instance->height);
      gfx_window_show(instance->window, XWND_SHOW_SHOW);
    }
  } else if (viewer->animating && instance->animationTimerId == 0) {
    // Early for the frame: wait for the rest of its time (the next draw arms the one after).
    const int64_t left = int64_t{viewer->frameDelay} - (nowMs() - viewer->lastFrameTime);
    armTimer(instance, static_cast<int>(std::clamp<int64_t>(left, 1, viewer->frameDelay)));
  }
  return 0;
}

void npp_photo_start_Animation(PhotoPluginInstance *instance, ImageSource source, int frame) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !source) return;
  ImageSourceInfo info{};
  _image_source_get_info(source, &info, 0);
  const int n = info.frameCount;
  if (n < 2 || (info.repetitionCount == 0 && frame >= n - 1)) {
    viewer->animating = 0;
    return;
  }
  PHOTO_LOG(9, "[photo][npp_photo_start_Animation].\n");
  viewer->animating = 1;
  ImageSourceFrame *next = _image_source_get_frame(source, frame);
  ImageFrameInfo frameInfo{};
  if (next) _image_frame_get_info(next, &frameInfo);
  viewer->frameDelay = frameInfo.duration > kShortFrameMs ? frameInfo.duration : kDefaultFrameMs;
  viewer->frameCount = n;
  // One timer serves both: while a transition runs it keeps the transition's pace, and the
  // frames move on by their own times.
  const int slot = viewer->curr_index >= 0 ? slotOf(viewer->curr_index) : 0;
  const bool transiting = viewer->transition >= 0 && viewer->progress[slot] < 1;
  armTimer(instance, transiting ? std::min(kStepMs, viewer->frameDelay) : viewer->frameDelay);
}

}  // extern "C"

// Drawing the viewer's current picture with cairo: fitted by the fit mode, zoomed with the
// optional navigator, or rotated by quarter turns; the rotated picture written back into its
// file when the page asked for it; and, after each draw, the page told what was drawn.
//
// Where: plain draws go straight into the window system's stack buffer at the plug-in area
// (screen pixels), inside the window's paint clip. While a transition runs, the picture is
// drawn into an off-screen image of the stack buffer's size and composed over the window
// through the effect's clip (photo_transition.cpp).
//
// Threads: the browser thread only (the window's paint and the plug-in's entry points).
#include "photo_internal.h"

#include "hwsurface.h"
#include "image_util.h"
#include "storage_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace photo {

namespace {

// The colour of the zoom frame drawn on the navigator.
constexpr double kFrameRed = 0.97, kFrameGreen = 0.58, kFrameBlue = 0.114;

// Replaces the pixels of the plug-in area, alpha included: with the SOURCE operator a colour of
// alpha 0 wipes the last picture away, where cairo's default OVER would leave it showing. The save
// and restore pair keeps that operator from leaking into later drawing.
void fillBackground(cairo_t *cr, const PhotoPluginInstance *instance) {
  const PhotoBrowser *viewer = instance->viewer;
  // "transparent" clears the area whatever colour was given before it.
  const uint32_t colour = viewer->backgroundAlpha == 0 ? 0u : viewer->backgroundColor;
  double r = 0, g = 0, b = 0, a = 0;
  photo_color_to_rgba(colour, &r, &g, &b, &a);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_rectangle(cr, instance->x, instance->y, instance->width, instance->height);
  cairo_fill(cr);
  cairo_restore(cr);
}

// PAD repeats the edge pixels outside the picture, so a scaling filter that samples past the
// border does not blend in transparent black and leave a faint rim. The caller destroys the
// pattern.
cairo_pattern_t *framePattern(cairo_surface_t *surface) {
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(surface);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  return pattern;
}

// Fills the whole current clip, so callers clip to the picture's rectangle first. The pattern is
// tied to the transformation in force when it is set as source, which is why the translate, scale
// and matrix calls have to come before this one.
void paintSource(cairo_t *cr, cairo_pattern_t *pattern) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(cr, pattern);
  cairo_paint_with_alpha(cr, 1.0);
}

// The quarter-turn rotation of the current angle: cosine and sine as floats (so that a
// quarter turn gives exact 0 and ±1 after rounding of the tiny remainders).
void rotation(int angle, float *c, float *s) {
  // The angle is taken in whole quarter turns: 270 gives k = 3, cosine 0 and sine -1. An angle
  // between two quarters drops to the lower one, so 100 draws as 90.
  const int k = angle / 90;
  const double theta = k * std::asin(1.0);
  *c = static_cast<float>(std::round(std::cos(theta)));
  *s = static_cast<float>(std::round(std::sin(theta)));
}

bool endsWith(const std::string &name, const char *suffix) {
  // The length test has to come first: for a name shorter than the suffix the unsigned subtraction
  // would wrap round to a huge position.
  const size_t n = std::strlen(suffix);
  return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The image type a file name is saved as, or -1 for a name that is not saved.
int saveTypeOf(const std::string &name) {
  static const struct {
    const char *lower, *upper;
    int type;
  } kTypes[] = {{".jpg", ".JPG", IMAGE_SAVE_JPEG},
                {".png", ".PNG", IMAGE_SAVE_PNG},
                {".bmp", ".BMP", IMAGE_SAVE_BMP},
                {".gif", ".GIF", IMAGE_SAVE_GIF}};
  // Only the all-lower and all-upper spellings match, so "a.Jpg", "a.jpeg" and "a.wbmp" give -1
  // and are not written back.
  for (const auto &row : kTypes)
    if (endsWith(name, row.lower) || endsWith(name, row.upper)) return row.type;
  return -1;
}

// The straight-colour copy of premultiplied ARGB rows that the image writer takes.
std::vector<uint32_t> straightCopy(const uint8_t *data, int stride, int width, int height) {
  // The output rows are packed without padding, while the source advances by its stride in bytes.
  // Width and height may therefore be smaller than the source surface, and the copy takes its
  // top-left part.
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      // Opaque pixels are the same in both forms, and alpha 0 carries no colour; handling them
      // here also keeps the division below from dividing by zero.
      if (a == 0 || a == 255) {
        out[static_cast<size_t>(y) * width + x] = a == 0 ? 0 : p;
        continue;
      }
      // Undoes the premultiplication, rounded to nearest: a stored 64 at alpha 128 becomes (64 *
      // 255 + 64) / 128 = 128. The limit of 255 keeps a channel larger than its alpha from
      // spilling into the neighbouring byte.
      auto channel = [a](uint32_t v) { return std::min<uint32_t>(255, (v * 255 + a / 2) / a); };
      out[static_cast<size_t>(y) * width + x] = a << 24 | channel(p >> 16 & 0xFF) << 16 | channel(p >> 8 & 0xFF) << 8 |
                                                channel(p & 0xFF);
    }
  }
  return out;
}

}  // namespace

// After an odd number of quarter turns the picture's width lies along the area's height, so the
// limits are crossed. A 2000x1000 picture at 90 degrees in a 1000x500 area gets min(500/2000,
// 1000/1000) = 0.25 and covers 250x500. Pictures are not enlarged: both ratios stop at 1.
void rotatedGeometry(int angle, int areaWidth, int areaHeight, int width, int height, double *scale, int *drawnWidth,
                     int *drawnHeight) {
  const bool odd = (angle / 90) % 2 != 0;
  // Doubles keep the ratios below from being integer divisions, and a size of at least 1 keeps
  // them from dividing by zero.
  const double W = areaWidth, H = areaHeight, w = std::max(width, 1), h = std::max(height, 1);
  const double a = std::min(1.0, odd ? H / w : W / w), b = std::min(1.0, odd ? W / h : H / h);
  const double t = std::min(a, b);
  *scale = t;
  // The size is computed before the turn, truncated to whole pixels, then swapped for odd turns.
  // npp_photo_draw_rotated truncates the same products, so the reported size and the drawn one
  // agree.
  const int ew = static_cast<int>(w * t), eh = static_cast<int>(h * t);
  *drawnWidth = odd ? eh : ew;
  *drawnHeight = odd ? ew : eh;
}

}  // namespace photo

using namespace photo;

extern "C" {

// Alpha is the top byte, then red, green and blue: 0x80FF0000 gives red 1.0 and alpha 128/255,
// about 0.5. A null output is skipped.
void photo_color_to_rgba(uint32_t argb, double *red, double *green, double *blue, double *alpha) {
  if (red) *red = ((argb >> 16) & 0xFF) / 255.0;
  if (green) *green = ((argb >> 8) & 0xFF) / 255.0;
  if (blue) *blue = (argb & 0xFF) / 255.0;
  if (alpha) *alpha = ((argb >> 24) & 0xFF) / 255.0;
}

// The context covers the whole surface in its own pixels, so drawing code adds the plug-in's x and
// y itself. The caller ends it with cairo_destroy; null means that there is nothing to draw on.
cairo_t *npp_photo_window_cairo(GfxWindow *window) {
  GfxPaintContext pc{};
  if (!window || gfx_window_get_paint_context(window, &pc) != 0 || !pc.surface) return nullptr;
  McSurfaceInfo info{};
  McSurface_getInfo(pc.surface, &info);
  cairo_surface_t *surface =
      cairo_image_surface_create_for_acceleration(pc.surface, CAIRO_FORMAT_ARGB32, info.width, info.height, info.pitch);
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t *cr = cairo_create(surface);
  cairo_surface_destroy(surface);  // the context holds it
  // Only inside the window's paint clip (and the window): windows above keep their pixels.
  const int x1 = std::max(pc.clipX, pc.windowX), y1 = std::max(pc.clipY, pc.windowY);
  const int x2 = std::min(pc.clipX + pc.clipWidth, pc.windowX + pc.windowWidth);
  const int y2 = std::min(pc.clipY + pc.clipHeight, pc.windowY + pc.windowHeight);
  // When clip and window do not overlap, the right edge falls left of the left one; the size is
  // then held at 0, which makes an empty clip, and later drawing changes nothing.
  cairo_rectangle(cr, x1, y1, std::max(x2 - x1, 0), std::max(y2 - y1, 0));
  cairo_clip(cr);
  return cr;
}

// Besides drawing, this records the decoded size, scale and drawn size in the viewer, which
// reportDrawn relies on after a successful draw. It returns -1 before touching any of them when
// the frame has no surface or an empty size.
int npp_photo_daw_cairo(ImageSourceFrame *frame, cairo_t *cr, PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !frame || !cr) return -1;
  ImageFrameInfo info{};
  _image_frame_get_info(frame, &info);
  if (!info.cairoSurface || info.width < 1 || info.height < 1) return -1;
  PHOTO_LOG(7, "[photo][npp_photo_daw_cairo] the original is : %d\n", viewer->original);
  const int w = info.width, h = info.height;
  viewer->decodedWidth = w;
  viewer->decodedHeight = h;
  // While the picture is rotated, the picture size keeps the values of an earlier unrotated draw.
  if (!viewer->rotated) {
    viewer->pictureWidth = w;
    viewer->pictureHeight = h;
  }
  const PhotoFitGeometry g = photo_fit_geometry(viewer->original, instance->width, instance->height, w, h);
  viewer->scale_num = g.scale;
  viewer->nowWidth = g.nowWidth;
  viewer->nowHeight = g.nowHeight;

  // The background goes first and over the whole area, since the picture may leave margins where
  // an earlier picture would otherwise stay visible.
  fillBackground(cr, instance);
  cairo_pattern_t *pattern = framePattern(info.cairoSurface);
  // The rotated drawing computes its own scale and drawn size and overwrites the fitted ones
  // stored above. The pattern stays owned here, so it is destroyed on this path too.
  if (viewer->rotated) {
    const int result = npp_photo_draw_rotated(cr, info.cairoSurface, w, h, pattern, instance);
    cairo_pattern_destroy(pattern);
    return result;
  }
  const double s = g.scale;
  cairo_save(cr);
  // Here the whole picture is shown: the context is scaled, so the rectangle is given in picture
  // pixels. The other branch shows a part of it and scales through the pattern's matrix instead,
  // with its rectangle in screen pixels.
  if (!g.larger || viewer->original == 0) {
    cairo_translate(cr, instance->x + g.dx, instance->y + g.dy);
    cairo_scale(cr, s, s);
    cairo_rectangle(cr, 0, 0, w, h);
  } else {
    // The matrix leads from screen pixels to picture pixels, so its offsets are in picture pixels.
    // In mode 2 the pan is divided by the scale: at scale 0.5 a pan of 100 moves 200 picture
    // pixels, which is 100 on the screen. Otherwise the pan is added as it stands.
    const double panDivisor = viewer->original == 2 ? s : 1.0;
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, 1 / s, 1 / s);
    matrix.x0 = g.ox + viewer->panX / panDivisor;
    matrix.y0 = g.oy + viewer->panY / panDivisor;
    cairo_pattern_set_matrix(pattern, &matrix);
    PHOTO_LOG(7, "[photo][npp_photo_daw_cairo] the scale_num is : %f\n", s);
    cairo_translate(cr, instance->x + g.dx, instance->y + g.dy);
    // A side longer than the area is cut to it, and a shorter one keeps the picture's own length,
    // so that PAD does not smear edge pixels into the margin. A 2000x500 picture in a 1280x720
    // area is clipped to 1280x500.
    const bool wider = w > instance->width, taller = h > instance->height;
    if (viewer->original == 2 || (wider && taller))
      cairo_rectangle(cr, 0, 0, instance->width, instance->height);
    else if (wider)
      cairo_rectangle(cr, 0, 0, instance->width, h);
    else
      cairo_rectangle(cr, 0, 0, w, instance->height);
  }
  cairo_clip(cr);
  paintSource(cr, pattern);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
  PHOTO_LOG(7, "[photo][npp_photo_daw_cairo] test the end photo draw cairo is %u \n",
            static_cast<unsigned>(nowMs()));
  return 0;
}

// Works out a destination rectangle on the screen (dx, dy, dw, dh) and the size of the source part
// shown in it (sw, sh), then draws that part, and the navigator with its frame on top when it is
// switched on.
int npp_photo_daw_enlarge_cairo(ImageSourceFrame *frame, cairo_t *cr, PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !frame || !cr) return -1;
  ImageFrameInfo info{};
  _image_frame_get_info(frame, &info);
  if (!info.cairoSurface || info.width < 1 || info.height < 1) return -1;
  PHOTO_LOG(7, "[photo][npp_photo_daw_enlarge_cairo].\n");
  const double w = info.width, h = info.height;
  const double W = instance->width, H = instance->height;
  if (W < 1 || H < 1) return -1;
  viewer->decodedWidth = info.width;
  viewer->decodedHeight = info.height;
  // A zoom factor of 0 or less counts as 1, since the source size is divided by it below.
  const double Z = std::max(viewer->zoomFactor, 1);
  const double pw = viewer->pictureWidth > 0 ? viewer->pictureWidth : w;
  const double ph = viewer->pictureHeight > 0 ? viewer->pictureHeight : h;
  // The scale from picture to navigator when no navigator is shown: the fit into the area, not
  // above 1. It still serves to turn the zoom position into source pixels.
  double p = std::min(std::min(W / w, 1.0), std::min(H / h, 1.0));

  double dx, dy, dw, dh, sw, sh;
  const bool wide = W < pw * Z, tall = H < ph * Z;
  // A side on which the zoomed picture overruns the area fills that area side. With both
  // overrunning, a 1920x1080 frame at zoom 2 in a 1280x720 area shows a 960x540 part of it over
  // the full area.
  if (wide && tall) {
    dx = instance->x, dy = instance->y, dw = W, dh = H, sw = w / Z, sh = h / Z;
  } else if (wide) {
    dx = instance->x, dy = instance->y + (H - viewer->img_h) / 2, dw = W, dh = viewer->img_h, sw = W / Z, sh = h;
  } else if (tall) {
    dx = instance->x + (W - viewer->img_w) / 2, dy = instance->y, dw = viewer->img_w, dh = H, sw = w, sh = H / Z;
  } else {
    // The zoomed picture fits whole and is centred: 300x200 at zoom 2 in a 1280x720 area is drawn
    // 600x400 at offset 340, 160.
    dx = instance->x + (W - pw * Z) / 2, dy = instance->y + (H - ph * Z) / 2, dw = pw * Z, dh = ph * Z, sw = w, sh = h;
  }
  // Whole pixels keep the clip's edges sharp; cairo would blend a fractional edge with the
  // background. The size test comes after this, because truncation can bring a size down to 0, and
  // dw and dh are divisors below.
  dx = std::trunc(dx), dy = std::trunc(dy), dw = std::trunc(dw), dh = std::trunc(dh);
  if (dw < 1 || dh < 1 || sw <= 0 || sh <= 0) return -1;
  viewer->nowWidth = static_cast<int32_t>(dw);
  viewer->nowHeight = static_cast<int32_t>(dh);

  double navW = viewer->navigatorWidth, navH = viewer->navigatorHeight;
  if (viewer->smallpicture) {
    // The navigator may not reach past the right or bottom edge of the area. If nothing is left of
    // it, the fitted scale stays in use and the navigator is not painted.
    navW = std::min(navW, W - viewer->smallx);
    navH = std::min(navH, H - viewer->smally);
    if (navW >= 1 && navH >= 1) {
      p = std::min(navH / h, navW / w);
      // p is a copy of one of the two quotients, so comparing doubles for equality is exact here.
      // The side that set the scale keeps its length and the other shrinks to the picture's shape:
      // a 1920x1080 frame in a 200x200 box gives 200x112.
      if (p == navH / h) navW = std::trunc(w * p);
      else navH = std::trunc(h * p);
    }
  }
  if (p <= 0) return -1;
  // The zoom position is in navigator pixels; dividing by the navigator's scale gives source
  // pixels, so 30 at scale 0.25 becomes 120. The results stay in the instance, and the matrix
  // below starts from them.
  instance->zoomSourceX = static_cast<int32_t>(viewer->zoomX / p);
  instance->zoomSourceY = static_cast<int32_t>(viewer->zoomY / p);
  instance->zoomSourceWidth = static_cast<int32_t>(sw);
  instance->zoomSourceHeight = static_cast<int32_t>(sh);

  fillBackground(cr, instance);
  cairo_pattern_t *pattern = framePattern(info.cairoSurface);
  cairo_matrix_t matrix;
  // Leads from destination to source pixels: 960 source pixels over 1280 on the screen make a step
  // of 0.75.
  cairo_matrix_init_scale(&matrix, sw / dw, sh / dh);
  matrix.x0 = instance->zoomSourceX;
  matrix.y0 = instance->zoomSourceY;
  cairo_pattern_set_matrix(pattern, &matrix);
  cairo_save(cr);
  cairo_translate(cr, dx, dy);
  cairo_rectangle(cr, 0, 0, dw, dh);
  cairo_clip(cr);
  paintSource(cr, pattern);
  cairo_restore(cr);

  if (viewer->smallpicture && navW >= 1 && navH >= 1) {
    // The pattern still carries the zoom matrix, so it is reset before the whole picture is
    // painted small; this time the context does the scaling.
    cairo_matrix_init_identity(&matrix);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_save(cr);
    cairo_translate(cr, instance->x + viewer->smallx, instance->y + viewer->smally);
    cairo_scale(cr, p, p);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    paintSource(cr, pattern);
    cairo_restore(cr);
    cairo_save(cr);
    // The frame is stroked in a fresh state without the navigator's scale: its position and size
    // are already in navigator pixels, and the line stays one pixel wide. It comes after the small
    // picture, which would otherwise cover it.
    cairo_translate(cr, instance->x + viewer->smallx, instance->y + viewer->smally);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, kFrameRed, kFrameGreen, kFrameBlue, 1);
    cairo_rectangle(cr, viewer->zoomX, viewer->zoomY, viewer->zoomWidth, viewer->zoomHeight);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  cairo_pattern_destroy(pattern);
  return 0;
}

// Draws the turned picture and, when a save was asked for, turns it a second time at full size for
// the file. The pattern's matrix is replaced, but the pattern stays the caller's to destroy.
int npp_photo_draw_rotated(cairo_t *cr, cairo_surface_t *frameSurface, int w, int h, cairo_pattern_t *pattern,
                           PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !cr || !frameSurface || !pattern || w < 1 || h < 1) return -1;
  float c = 1, s = 0;
  rotation(viewer->angle, &c, &s);
  double t = 1;
  int drawnWidth = 0, drawnHeight = 0;
  rotatedGeometry(viewer->angle, instance->width, instance->height, w, h, &t, &drawnWidth, &drawnHeight);
  const double ew = std::trunc(w * t), eh = std::trunc(h * t);
  // This centres the rectangle as it is before the turn. The turn goes round that rectangle's own
  // centre, so the turned picture is centred in the area too.
  const double ox = std::trunc(instance->x + (instance->width - ew) / 2);
  const double oy = std::trunc(instance->y + (instance->height - eh) / 2);
  viewer->scale_num = t;
  viewer->nowWidth = drawnWidth;
  viewer->nowHeight = drawnHeight;

  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, 1 / t, 1 / t);
  cairo_pattern_set_matrix(pattern, &matrix);
  cairo_save(cr);
  // Cairo applies the last call to a point first: the picture's centre moves to the origin, is
  // turned there, then goes to its place on the screen. In another order the picture would swing
  // away from the area.
  cairo_translate(cr, ox + ew / 2, oy + eh / 2);
  cairo_matrix_t turn;
  // Maps (x, y) to (cx - sy, sx + cy). As y runs downwards, an angle of 90 sends the
  // right-pointing axis down, a clockwise turn on the screen.
  cairo_matrix_init(&turn, c, s, -s, c, 0, 0);
  cairo_transform(cr, &turn);
  cairo_translate(cr, -ew / 2, -eh / 2);
  cairo_rectangle(cr, 0, 0, ew, eh);
  cairo_clip(cr);
  paintSource(cr, pattern);
  cairo_restore(cr);

  if (!viewer->saveRotation) return 0;
  // The whole picture turned into the top-left corner of a square work image, written back.
  const int side = std::max(w, h);
  viewer->rotationSide = side;
  // The exact comparison holds because rotation() rounds to whole values.
  const bool quarter = s == 1.0f || s == -1.0f;
  viewer->rotationTargetWidth = quarter ? h : w;
  viewer->rotationTargetHeight = quarter ? w : h;
  bool saved = false;
  cairo_surface_t *square = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  if (cairo_surface_status(square) == CAIRO_STATUS_SUCCESS) {
    cairo_t *work = cairo_create(square);
    // The same turn about the centre, but unscaled, so the file gets the picture's full size. For
    // 400x300 at 90 degrees the target is 300x400, and the picture's top-left corner lands at
    // (300, 0), the target's top-right.
    cairo_translate(work, viewer->rotationTargetWidth / 2.0, viewer->rotationTargetHeight / 2.0);
    cairo_transform(work, &turn);
    cairo_translate(work, -w / 2.0, -h / 2.0);
    cairo_set_operator(work, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(work, frameSurface, 0, 0);
    cairo_paint(work);
    // Cairo requires a flush before the pixels are read directly, as photo_save_rotated does.
    cairo_surface_flush(square);
    // The work context is lent to photo_save_rotated through the viewer and taken back before it
    // is destroyed, so no stale pointer stays behind.
    viewer->rotationContext = work;
    saved = photo_save_rotated(instance) == 0;
    viewer->rotationContext = nullptr;
    cairo_destroy(work);
  }
  cairo_surface_destroy(square);
  // Cleared here as well for the case that the work image could not be created and the save was
  // not called; otherwise later draws would try again.
  viewer->saveRotation = 0;
  // The picture shows upright once this draw is over: read again from its rewritten file (its
  // frame is in use now), or as it was when the file could not be written.
  viewer->reloadAfterDraw = saved ? 1 : 2;
  return 0;
}

// Works only from inside the rotated drawing, which sets the work context and target size
// beforehand. Returns 0 once the new file stands in the old one's place, else -1.
int photo_save_rotated(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->saveRotation || !viewer->rotated || !viewer->rotationContext) return -1;
  // Cleared before the checks, so one request makes one attempt even when it is refused.
  viewer->saveRotation = 0;
  const std::string name = viewer->curr_index >= 0 && viewer->curr_index < viewer->fileCount && viewer->fileList
                               ? viewer->fileList[viewer->curr_index].name
                               : "";
  // Only pictures of the box's own storage are rewritten: a web picture has no file here, and a
  // name that could leave its folder is not a picture of the list.
  if (viewer->webSource || name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == "..") {
    PHOTO_LOG(3, "[photo][photo_save_rotated] %s is not a local picture: not saved\n", name.c_str());
    return -1;
  }
  const int type = saveTypeOf(name);
  if (type < 0) {
    PHOTO_LOG(4, "[photo][photo_save_rotated] %s: no image type to save as\n", name.c_str());
    return -1;
  }
  // No separator is added, so the directory name has to end in one.
  const std::string path = std::string(viewer->dirname) + name;
  char real[512];
  if (!storage_get_real_path(path.c_str(), real, sizeof real)) {
    PHOTO_LOG(3, "[photo][photo_save_rotated] %s is outside the box's storage: not saved\n", path.c_str());
    return -1;
  }
  cairo_surface_t *square = cairo_get_target(viewer->rotationContext);
  const int width = viewer->rotationTargetWidth, height = viewer->rotationTargetHeight;
  std::vector<uint32_t> pixels;
  // Pixels in a hardware surface are reached by locking it, and the pitch comes from the lock. A
  // lock that gives no buffer leaves the vector empty, which ends the save before any file is
  // touched.
  if (McSurface *hs = cairo_image_surface_get_hsurface(square)) {
    int pitch = 0;
    void *buffer = McSurface_lock(hs, nullptr, &pitch);
    if (buffer) pixels = straightCopy(static_cast<const uint8_t *>(buffer), pitch, width, height);
    McSurface_unlock(hs);
  } else {
    pixels = straightCopy(cairo_image_surface_get_data(square), cairo_image_surface_get_stride(square), width, height);
  }
  if (pixels.empty()) return -1;
  // Written beside the picture first, then swapped in: the old file is moved aside until the
  // new one stands in its place, so a failed write or move leaves the picture as it was.
  const std::string temporary = std::string(viewer->dirname) + ".photo-rotating~";
  const std::string aside = std::string(viewer->dirname) + ".photo-previous~";
  // A leftover from an earlier run is removed first, so that it cannot stand in the way of moving
  // the picture aside.
  tavrix_storage_file_delete(aside.c_str());
  const int written = graphics_image_util_save(temporary.c_str(), pixels.data(), width, height, width,
                                               static_cast<uint32_t>(type));
  bool placed = false;
  // The picture is moved aside only after a complete write, and moved back if the new file cannot
  // take its name.
  if (written == 1 && tavrix_storage_file_rename(path.c_str(), aside.c_str()) == 0) {
    placed = tavrix_storage_file_rename(temporary.c_str(), path.c_str()) == 0;
    if (!placed) tavrix_storage_file_rename(aside.c_str(), path.c_str());
  }
  tavrix_storage_file_delete(placed ? aside.c_str() : temporary.c_str());
  if (!placed) {
    tavrix_storage_file_delete(temporary.c_str());
    PHOTO_LOG(3, "[photo][photo_save_rotated] %s could not be written: left as it was\n", path.c_str());
    return -1;
  }
  PHOTO_LOG(7, "[photo][photo_save_rotated] %s saved %dx%d\n", path.c_str(), width, height);
  return 0;
}

// Draws the current picture if its cache slot is loaded, then starts its animation and reports to
// the page. A failure in a pass returns -1 before either happens.
int npp_photo_draw_img(PhotoPluginInstance *instance, int zoom) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->cache || viewer->curr_index < 0 || viewer->curr_index >= viewer->fileCount) return -1;
  const int slot = slotOf(viewer->curr_index);
  if (!(viewer->cache[slot].flags & PHOTO_ENTRY_LOADED)) return -1;
  const int64_t start = nowMs();
  PHOTO_LOG(7, "[photo][npp_photo_draw_img] test the start to create the surface %u \n", static_cast<unsigned>(start));
  PHOTO_LOG(7, "[photo][npp_photo_draw_img] draw data curr_index=%d\n", viewer->curr_index);
  // A draw that saved a rotation is followed at once by the draw of the upright picture (read
  // again from its rewritten file): the frame of the first is gone by then.
  for (int pass = 0; pass < 2; ++pass) {
    // Fetched anew in each pass, because the reload after the first one replaces what the frame
    // came from.
    ImageSourceFrame *frame = currentFrame(instance);
    if (!frame) return -1;
    PHOTO_LOG(7, "[photo][npp_photo_draw_img] test the current_frame %d\n", viewer->current_frame);
    cairo_t *cr = npp_photo_window_cairo(instance->window);
    if (!cr) return -1;
    const int drawn = drawPicture(instance, frame, cr, zoom);
    cairo_destroy(cr);
    if (drawn != 0) return -1;
    if (!viewer->reloadAfterDraw) break;
    const bool reload = viewer->reloadAfterDraw == 1;
    viewer->reloadAfterDraw = 0;
    // The rewritten file already holds the turned pixels, so keeping the angle would turn them
    // twice. After a failed save the same reset shows the picture unturned, without a reload.
    viewer->angle = 0;
    viewer->rotated = 0;
    if (reload && photo_reload_image(instance, viewer->curr_index) != 0) return -1;
  }
  PHOTO_LOG(7, "[photo][npp_photo_draw_img] test draw the end time is %u\n", static_cast<unsigned>(nowMs()));
  viewer->drawTime = static_cast<int32_t>(nowMs() - start);
  // The image source is looked up after the loop, since a reload may have put another one in the
  // slot.
  npp_photo_start_Animation(instance, viewer->imageSources[slot], viewer->current_frame);
  return reportDrawn(instance, true);
}

}  // extern "C"

namespace photo {

int drawPicture(PhotoPluginInstance *instance, ImageSourceFrame *frame, cairo_t *windowCr, int zoom) {
  PhotoBrowser *viewer = instance->viewer;
  const int slot = slotOf(viewer->curr_index);
  if (viewer->transition < 0) viewer->progress[slot] = 1;  // nothing to reveal later
  viewer->m_progres = viewer->progress[slot];
  // The ends are excluded: at progress 0 or 1 the picture is drawn straight into the window.
  const bool transiting = viewer->transition >= 0 && viewer->m_progres > 0 && viewer->m_progres < 1;
  cairo_t *cr = windowCr;
  cairo_surface_t *offscreen = nullptr;
  if (transiting) {
    cairo_surface_t *target = cairo_get_target(windowCr);
    // With the same size as the window's surface, the drawing functions can use the same screen
    // coordinates on either context.
    offscreen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(target),
                                           cairo_image_surface_get_height(target));
    if (cairo_surface_status(offscreen) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(offscreen);
      return -1;
    }
    cr = cairo_create(offscreen);
  } else {
    PHOTO_LOG(7, "[photo][npp_photo_draw_img] draw curr_index=%d \n", viewer->curr_index);
  }
  const int drawn = zoom ? npp_photo_daw_enlarge_cairo(frame, cr, instance) : npp_photo_daw_cairo(frame, cr, instance);
  if (offscreen) {
    // A failed draw is not composed, so the window keeps what it showed.
    if (drawn == 0) {
      cairo_surface_flush(offscreen);
      photo_draw_transition(instance, offscreen, windowCr);
    }
    // Here cr is the off-screen context made above; the window's context stays with the caller.
    cairo_destroy(cr);
    cairo_surface_destroy(offscreen);
  }
  return drawn;
}

}  // namespace photo

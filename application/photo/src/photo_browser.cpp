// The photo viewer's state: page parameters and commands, the view actions (next, previous,
// pan, zoom, rotation, refit) with the geometry they compute, the slide show on the instance's
// slide timer, and the information string handed to the page after each drawn picture.
//
// Threads: the browser thread only (the plug-in's entry points, the slide timer's handler and
// the download notices all run on its loop).
#include "photo_internal.h"

#include "mc_event.h"
#include "sdk_module.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace photo {

// Turns page parameters, page commands and timer ticks into changes of one PhotoBrowser record,
// then has the window repainted. Commands pass from photo_page_post_data through photo_do_action,
// which fetches or moves the picture and sets awaitingDraw. Once the picture is on screen,
// reportDrawn measures it, fills the information buffer, notifies the page and clears
// awaitingDraw, which lets the slide show go on. photo_browser_new has to succeed before any of
// this works, and photo_browser_destroy leaves the record with null buffers that the timer handler
// checks for.
int32_t readUnsigned(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// Reads at most eight digits, so no bit is ever shifted out of the 32, and stops at the first
// character that is no hexadecimal digit. "#FF8000" gives 0xFF8000; null or text without digits
// gives 0.
uint32_t readHex(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '#') ++text;
  else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t value = 0;
  for (int digits = 0; digits < 8; ++digits, ++text) {
    const char c = *text;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Null text matches nothing, but the prefix must not be null because its length is taken.
bool startsWithNoCase(const char *text, const char *prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Cuts text that is too long and always ends it with a zero; null is written as an empty string.
// The text must not overlap the output, which snprintf does not allow.
void copyText(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

int64_t nowMs() { return sdk_time_getMs(); }

// Only marks the area as stale; the drawing happens when the paint message arrives, so state may
// still be changed after this call within the same handler.
void invalidate(PhotoPluginInstance *instance) {
  if (instance && instance->window)
    gfx_window_invalidate_rect2(instance->window, 0, 0, instance->width, instance->height);
}

// The frame of the current picture, or null when no picture is chosen or its slot has no source.
// It also repairs state on the way: current_frame is pulled into the source's range, so index 7 of
// a source with 3 frames becomes 2.
ImageSourceFrame *currentFrame(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance->viewer;
  if (viewer->curr_index < 0) return nullptr;
  const int slot = slotOf(viewer->curr_index);
  ImageSource source = viewer->imageSources[slot];
  if (!source) return nullptr;
  ImageSourceInfo info{};
  _image_source_get_info(source, &info, 0);
  if (viewer->current_frame >= info.frameCount) viewer->current_frame = info.frameCount > 0 ? info.frameCount - 1 : 0;
  if (viewer->current_frame < 0) viewer->current_frame = 0;
  ImageSourceFrame *frame = _image_source_get_frame(source, viewer->current_frame);
  if (!frame) {
    // A source that yields no frame is dropped and its slot cleared, so later calls stop at the
    // null check above instead of asking it again.
    _image_source_destroy(source);
    viewer->imageSources[slot] = nullptr;
  }
  return frame;
}

namespace {

// The name of the current picture as it stands inside a double-quoted JavaScript string:
// quotes, backslashes, line ends and other control characters escaped, and "</" written as
// "<\/" so the text can never close a script element. The two bytes of a GBK character are
// kept together (its second byte may be a backslash's code).
std::string escapedForScript(const char *text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  unsigned char previous = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; previous = *p, ++p) {
    const unsigned char c = *p;
    // Looking at p[1] is fine at the end of the text: the terminator is below 0x40, so a lone lead
    // byte fails the test and is copied by itself. A second byte can never be '<' either, so a
    // pair does not disturb the "</" check.
    if (c >= 0x81 && c <= 0xFE && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F) {
      out += static_cast<char>(c);
      out += static_cast<char>(*++p);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '/': out += previous == '<' ? "\\/" : "/"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          // Two digits are always written, so a following character cannot be read as part of the
          // escape: 0x1B becomes \x1b.
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// A colour as pages write it: RRGGBB in hexadecimal (up to eight digits), "#" or "0x" first.
bool isColour(const char *text) {
  if (text[0] == '#') ++text;
  else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  // The digits must reach the end of the text: "12G" is refused after two digits, "red" at once,
  // and a lone "#" for having none.
  const size_t digits = std::strspn(text, "0123456789abcdefABCDEF");
  return digits >= 1 && digits <= 8 && text[digits] == '\0';
}

// Drops zoom, pan and the slide switch but keeps the rotation angle and the fit mode. Clearing
// slideSwitch also halts the slide show, since the timer handler advances only while it is 1.
void resetView(PhotoBrowser *viewer) {
  viewer->zoomFactor = 0;
  viewer->panX = viewer->panY = 0;
  viewer->zoomX = viewer->zoomY = viewer->zoomWidth = viewer->zoomHeight = 0;
  viewer->slideSwitch = 0;
}

// An empty range collapses onto low, so the result is then low whatever the value. The 64-bit
// arguments let callers add a step to an offset without overflow before clamping.
int clampInt(int64_t value, int64_t low, int64_t high) {
  if (high < low) high = low;
  return static_cast<int>(value < low ? low : value > high ? high : value);
}

// Pan in fit modes 1 and 2: within half of what the scaled picture overflows the area by.
void pan(PhotoPluginInstance *instance, int action, int step) {
  PhotoBrowser *viewer = instance->viewer;
  // Fit mode 0 shows the whole picture, so there is nothing to pan to and old offsets are dropped.
  if (viewer->original == 0) {
    viewer->panX = viewer->panY = 0;
    return;
  }
  const bool horizontal = action == PHOTO_ACTION_NEXT || action == PHOTO_ACTION_PRE;
  const double picture = horizontal ? viewer->pictureWidth : viewer->pictureHeight;
  const int area = horizontal ? instance->width : instance->height;
  // A picture 1000 wide at scale 1 in an area of 800 gives a limit of 100: from offset 80 a step
  // of 50 ends at 100, not 130. A picture smaller than the area gives a negative limit, and then
  // neither test below passes from offset 0, so it stays centred.
  const int limit = static_cast<int>(std::trunc(picture * viewer->scale_num - area)) / 2;
  int32_t &offset = horizontal ? viewer->panX : viewer->panY;
  const bool adds = action == PHOTO_ACTION_NEXT || action == PHOTO_ACTION_DOWN;
  if (adds && offset < limit) offset = static_cast<int32_t>(std::min<int64_t>(int64_t{offset} + step, limit));
  if (!adds && offset > -limit) offset = static_cast<int32_t>(std::max<int64_t>(int64_t{offset} - step, -limit));
  photo_cal_current_view_rect(instance);
}

// Turns the picture by a quarter and falls back to fit mode 0 without zoom. An animated picture
// keeps its angle and only has its view reset. A nonzero save marks the new angle for saving.
void rotate(PhotoPluginInstance *instance, bool left, int save) {
  PhotoBrowser *viewer = instance->viewer;
  viewer->original = 0;
  viewer->zoomFactor = 0;
  if (!viewer->animating) {
    viewer->rotated = 1;
    int angle = viewer->angle + (left ? -90 : 90);
    // The sign of the angle follows the direction of the last turn: 180 turned left becomes 90 and
    // is stored as -270, the same orientation. This is why the quarter-turn test has to list both
    // signs.
    if (left && angle > 0) angle -= 360;
    if (!left && angle < 0) angle += 360;
    // A full circle, such as 270 turned right, counts as not rotated, and the picture takes its
    // decoded size again.
    if (angle == 360 || angle == -360) {
      viewer->angle = 0;
      viewer->rotated = 0;
      viewer->pictureWidth = viewer->decodedWidth;
      viewer->pictureHeight = viewer->decodedHeight;
    } else {
      viewer->angle = angle;
      const bool quarter = angle == 90 || angle == -90 || angle == 270 || angle == -270;
      // A quarter turn swaps the sides, so a decoded 1600x900 picture becomes 900x1600 for all
      // later fitting.
      viewer->rotatedWidth = quarter ? viewer->decodedHeight : viewer->decodedWidth;
      viewer->rotatedHeight = quarter ? viewer->decodedWidth : viewer->decodedHeight;
      if (save) viewer->saveRotation = 1;
      viewer->pictureWidth = viewer->rotatedWidth;
      viewer->pictureHeight = viewer->rotatedHeight;
    }
  }
  photo_cal_current_view_rect(instance);
}

// The information string as the page's function receives it: the value of the literal that
// the information buffer holds (the browser hands the function a string, it runs no script
// made of the text).
std::string informationText(const PhotoBrowser *viewer) {
  // Large enough for the worst case: 32 fixed characters and five numbers of up to 11 characters
  // make 87, plus the terminator. photo_plugin_post_data uses the same format, and the two have to
  // change together.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "ORIGINALSIZE:%d*%d;NOWSIZE:%d*%d;BYTES:%d;", viewer->pictureWidth,
                viewer->pictureHeight, viewer->nowWidth, viewer->nowHeight, viewer->bytes);
  return std::string("URL:") + viewer->currentName + ";" + numbers;
}

// The page's "onplugindata" road: slot 19 of the "control" table with (element, 3, text).
void sendToPage(PhotoPluginInstance *instance, const std::string &text) {
  void *table = nullptr;
  // Without the module, its table or the function in the slot, the message is dropped silently.
  // The text pointer is good only during the call, since callers pass temporary strings.
  if (!sdk_queryModule("control", &table) || !table) return;
  using PluginProperty = void (*)(void *element, int message, const char *text);
  auto property = reinterpret_cast<PluginProperty>(static_cast<void **>(table)[19]);
  if (property) property(instance->element, 3, text.c_str());
}

void notifyPage(PhotoPluginInstance *instance) {
  // An empty buffer means photo_plugin_post_data found the text too long, so the page is not told
  // either. The buffer therefore has to be filled before this call.
  if (!instance->viewer->infoBuffer || !instance->viewer->infoBuffer[0]) return;
  sendToPage(instance, informationText(instance->viewer));
}

// Lists the viewer's folder and shows its first picture; a folder that cannot be listed, or
// holds no picture, is told to the page. A web listing answers later (photo_http_notify).
void showFolder(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance->viewer;
  const int listed = photo_get_filelist(viewer);
  if (listed == 0 && viewer->fileCount >= 1) {
    photo_cache_mark_window(viewer);
    photo_do_action(instance, PHOTO_ACTION_NEXT, 0, 0);
  } else if (viewer->webSource) {
    // While a listing session is open the answer is still to come, so failure is reported only
    // when there is no session.
    if (!viewer->listingSession) photo_tell_failure(instance, viewer->dirname, "the listing cannot be fetched");
  } else {
    photo_tell_failure(instance, viewer->dirname, listed != 0 ? "the folder cannot be read" : "the folder holds no pictures");
  }
}

}  // namespace

// Called once the current picture has been drawn; brings the record in line with what is on screen
// and tells the page. With sizesSet the caller has already stored the scale and drawn size,
// otherwise they are worked out here. Returns -1, with sizes and slide clock untouched, when no
// loaded picture with a usable frame is current.
int reportDrawn(PhotoPluginInstance *instance, bool sizesSet) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->cache || viewer->curr_index < 0 || viewer->curr_index >= viewer->fileCount) return -1;
  const PhotoCacheEntry &entry = viewer->cache[slotOf(viewer->curr_index)];
  if (!(entry.flags & PHOTO_ENTRY_LOADED)) return -1;
  ImageSourceFrame *frame = currentFrame(instance);
  if (!frame) return -1;
  ImageFrameInfo info{};
  _image_frame_get_info(frame, &info);
  if (!info.cairoSurface || info.width < 1 || info.height < 1) return -1;
  viewer->decodedWidth = info.width;
  viewer->decodedHeight = info.height;
  // pictureWidth and pictureHeight are the sides as seen after rotation, while decodedWidth and
  // decodedHeight stay as they came from the decoder.
  const bool quarter = viewer->rotated && (viewer->angle == 90 || viewer->angle == -90 || viewer->angle == 270 ||
                                           viewer->angle == -270);
  viewer->pictureWidth = quarter ? info.height : info.width;
  viewer->pictureHeight = quarter ? info.width : info.height;
  if (!sizesSet) {
    if (viewer->rotated) {
      int drawnWidth = 0, drawnHeight = 0;
      rotatedGeometry(viewer->angle, instance->width, instance->height, info.width, info.height, &viewer->scale_num,
                      &drawnWidth, &drawnHeight);
      viewer->nowWidth = drawnWidth;
      viewer->nowHeight = drawnHeight;
    } else {
      const PhotoFitGeometry g =
          photo_fit_geometry(viewer->original, instance->width, instance->height, info.width, info.height);
      viewer->scale_num = g.scale;
      viewer->nowWidth = g.nowWidth;
      viewer->nowHeight = g.nowHeight;
    }
  }
  // The zoomed view keeps the rectangle its zoom computed.
  if (!sizesSet || viewer->viewMode != PHOTO_MODE_ZOOM) photo_cal_current_view_rect(instance);
  // The buffer is filled after the sizes are final and before the page is told, because notifyPage
  // sends nothing while the buffer is empty.
  photo_plugin_post_data(instance);
  notifyPage(instance);
  const int64_t now = nowMs();
  // Only a draw after the interval has run out restarts the clock. With a duration of 5, a repaint
  // 2 seconds into a picture leaves its countdown alone, while a draw 5.2 seconds after slideStart
  // begins a new one.
  if (now - viewer->slideStart > int64_t{viewer->duration} * 1000) viewer->slideStart = now;
  // Lets the timer handler move the slide show on again.
  viewer->awaitingDraw = 0;
  return 0;
}

}  // namespace photo

using namespace photo;

extern "C" {

// Works out how a picture is placed in the area. ox and oy are the parts cut off at the left and
// top, in picture pixels; dx and dy are the margins, in area pixels. A side below 1 gives scale 1
// and zeros elsewhere, which also keeps the divisions below from meeting a zero.
PhotoFitGeometry photo_fit_geometry(int fitMode, int areaWidth, int areaHeight, int width, int height) {
  PhotoFitGeometry g{};
  g.scale = 1;
  if (width < 1 || height < 1 || areaWidth < 1 || areaHeight < 1) return g;
  const double W = areaWidth, H = areaHeight, w = width, h = height;
  g.larger = width > areaWidth || height > areaHeight;
  if (g.larger) {
    const double sx = W / w, sy = H / h;
    // Mode 2 fills the area and cuts the overflow. For 1600x900 in 800x600, sx is 0.5 and sy
    // 0.667, so the larger one is used: the picture is drawn 1067x600 and ox is (1600 - 1200) / 2
    // = 200.
    if (fitMode == 2) {
      if (sy <= sx) {
        g.scale = sx;
        g.oy = (h - H / sx) / 2;
      } else {
        g.scale = sy;
        g.ox = (w - W / sy) / 2;
      }
    } else if (fitMode == 1) {
      if (w > W) g.ox = (w - W) / 2;
      else g.dx = (W - w) / 2;
      if (h > H) g.oy = (h - H) / 2;
      else g.dy = (H - h) / 2;
    } else {
      // Mode 0 shows everything by taking the smaller scale: 1600x900 in 800x600 gives 0.5, a
      // drawn size of 800x450 and a margin dy of 75.
      g.scale = std::min(sx, sy);
      if (g.scale == sx) g.dy = (H - h * sx) / 2;
      else g.dx = (W - w * sy) / 2;
    }
  } else {
    // A picture that fits is never enlarged here, whatever the mode: 400x300 in 800x600 is centred
    // with margins of 200 and 150.
    g.dx = (W - w) / 2;
    g.dy = (H - h) / 2;
  }
  g.nowWidth = static_cast<int32_t>(std::lround(w * g.scale));
  g.nowHeight = static_cast<int32_t>(std::lround(h * g.scale));
  return g;
}

// Stores one page parameter; nothing is fetched or redrawn. Names are compared without regard to
// case, unknown ones are ignored, and a null value counts as empty.
void photo_set_param(PhotoPluginInstance *instance, const char *name, const char *value) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !name) return;
  if (!value) value = "";
  if (strcasecmp(name, "url") == 0) {
    copyText(viewer->dirname, sizeof viewer->dirname, value);
  } else if (strcasecmp(name, "duration") == 0) {
    viewer->duration = readUnsigned(value);
  } else if (strcasecmp(name, "transition") == 0) {
    // The minus sign is tested first because readUnsigned stops at it and would give 0, which is a
    // different setting from -1.
    viewer->transition = value[0] == '-' ? -1 : readUnsigned(value);
  } else if (strcasecmp(name, "original") == 0) {
    const int mode = readUnsigned(value);
    viewer->original = mode <= 2 ? mode : 0;
  } else if (strcasecmp(name, "order") == 0) {
    static const struct {
      const char *name;
      int order;
    } kOrders[] = {{"filename", PHOTO_ORDER_NAME}, {"bytes", PHOTO_ORDER_SIZE}, {"type", PHOTO_ORDER_TYPE},
                   {"date", PHOTO_ORDER_DATE}};
    viewer->order = PHOTO_ORDER_NONE;
    for (const auto &row : kOrders)
      if (strcasecmp(value, row.name) == 0) viewer->order = row.order;
  } else if (strcasecmp(name, "smallpicture") == 0) {
    viewer->smallpicture = strcasecmp(value, "yes") == 0;
    // Switching the small picture on also resets its scale to 8, so a smallscale parameter takes
    // effect only if it comes after this one.
    if (viewer->smallpicture) viewer->smallscale = 8;
  } else if (strcasecmp(name, "smallx") == 0) {
    viewer->smallx = readUnsigned(value);
  } else if (strcasecmp(name, "smally") == 0) {
    viewer->smally = readUnsigned(value);
  } else if (strcasecmp(name, "smallscale") == 0) {
    if (value[0] != '-') viewer->smallscale = readUnsigned(value);
  } else if (strcasecmp(name, "backgroundcolor") == 0) {
    if (strcasecmp(value, "transparent") == 0) {
      viewer->backgroundAlpha = 0;
    } else if (isColour(value)) {
      // Only the low six digits count and the top byte is forced to FF: "80FF0000" and "FF0000"
      // both become 0xFFFF0000. Transparency is held in backgroundAlpha alone.
      viewer->backgroundColor = (readHex(value) & 0xFFFFFFu) | 0xFF000000u;
      viewer->backgroundAlpha = 255;
    } else {
      PHOTO_LOG(4, "[photo][photo_set_param] backgroundcolor %s is no colour: kept\n", value);
    }
  }
}

// The slide clock starts only on entering slide mode, so the picture on screen gets its full
// duration and a repeated request does not extend it.
void photo_set_mode(PhotoBrowser *viewer, int mode) {
  if (!viewer) return;
  if (mode == PHOTO_MODE_SLIDE && viewer->viewMode != PHOTO_MODE_SLIDE) viewer->slideStart = nowMs();
  viewer->viewMode = mode;
}

// Runs one command from the page. Over-long names or arguments are refused, and the number is read
// once up front, so text without leading digits counts as 0.
void photo_page_post_data(PhotoPluginInstance *instance, const char *command, const char *argument) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !command) return;
  if (!argument) argument = "";
  if (std::strlen(command) > PHOTO_COMMAND_MAX || std::strlen(argument) > PHOTO_ARGUMENT_MAX) {
    PHOTO_LOG(3, "[photo][photo_page_post_data] command refused: name of %zu or argument of %zu characters\n",
              std::strlen(command), std::strlen(argument));
    return;
  }
  // The height stays 0 until a picture has been measured, so commands arriving earlier have no
  // picture to work on and are dropped.
  if (viewer->pictureHeight == 0) {
    PHOTO_LOG(7, "[photo][photo_page_post_data] no picture drawn yet, %s ignored\n", command);
    return;
  }
  const int number = readUnsigned(argument);
  if (strcasecmp(command, "next") == 0 || strcasecmp(command, "pre") == 0) {
    // Clearing the zoom factor here matters for later moves: with it left set, photo_do_action
    // would shift a zoomed section instead of panning the new picture.
    resetView(viewer);
    photo_set_mode(viewer, PHOTO_MODE_BROWSE);
    photo_do_action(instance, strcasecmp(command, "next") == 0 ? PHOTO_ACTION_NEXT : PHOTO_ACTION_PRE, 0, 0);
  } else if (strcasecmp(command, "url") == 0) {
    photo_cache_clear_window(viewer);
    // An argument that does not fit leaves dirname unchanged instead of cutting it to a different
    // path.
    if (std::strlen(argument) < sizeof viewer->dirname) copyText(viewer->dirname, sizeof viewer->dirname, argument);
    else PHOTO_LOG(3, "[photo][photo_page_post_data] dir name is too long:%s\n", argument);
    photo_set_mode(viewer, PHOTO_MODE_BROWSE);
    if (viewer->dirname[0]) {
      PHOTO_LOG(7, "[photo][photo_page_post_data] test th dir name:%s\n", viewer->dirname);
      showFolder(instance);
    }
  } else if (strcasecmp(command, "zoomin") == 0) {
    viewer->slideSwitch = 0;
    // The factor is kept beyond this call: later moves read it to know that they shift the zoomed
    // section, and by which factor.
    viewer->zoomFactor = number;
    photo_set_mode(viewer, PHOTO_MODE_ZOOM);
    photo_do_action(instance, PHOTO_ACTION_ZOOM, number, 0);
  } else if (strcasecmp(command, "switch") == 0) {
    viewer->slideSwitch = number;
    // The timer handler needs both slide mode and the switch at 1 to advance. Numbers other than 0
    // and 1 are stored but leave the mode as it is.
    if (number == 1) {
      photo_set_mode(viewer, PHOTO_MODE_SLIDE);
    } else if (number == 0) {
      photo_set_mode(viewer, PHOTO_MODE_BROWSE);
      photo_do_action(instance, PHOTO_ACTION_REFIT, 0, 0);
    }
  } else if (strcasecmp(command, "original") == 0) {
    if (number <= 2) {
      viewer->original = number;
      PHOTO_LOG(7, "[photo][photo_page_post_data] postData('original') %d. \n", number);
      resetView(viewer);
      photo_set_mode(viewer, PHOTO_MODE_BROWSE);
      photo_do_action(instance, PHOTO_ACTION_REFIT, 0, 0);
    } else {
      PHOTO_LOG(3, "[photo][photo_page_post_data] postData('original') param error,do nothing. \n");
      viewer->original = 0;
    }
  } else if (startsWithNoCase(command, "move")) {
    static const struct {
      const char *name;
      int action;
      int32_t PhotoBrowser::*step;
    } kMoves[] = {{"moveleft", PHOTO_ACTION_PRE, &PhotoBrowser::moveLeftStep},
                  {"moveright", PHOTO_ACTION_NEXT, &PhotoBrowser::moveRightStep},
                  {"moveup", PHOTO_ACTION_UP, &PhotoBrowser::moveUpStep},
                  {"movedown", PHOTO_ACTION_DOWN, &PhotoBrowser::moveDownStep}};
    for (const auto &row : kMoves)
      if (strcasecmp(command, row.name) == 0 && number >= 1) {
        viewer->*row.step = number;
        photo_do_action(instance, row.action, number, 0);
      }
  } else if (strcasecmp(command, "rotateleft") == 0 || strcasecmp(command, "rotateright") == 0) {
    viewer->rotateAndSave = static_cast<uint8_t>(number != 0);
    photo_set_mode(viewer, PHOTO_MODE_BROWSE);
    photo_do_action(instance,
                    strcasecmp(command, "rotateleft") == 0 ? PHOTO_ACTION_ROTATE_LEFT : PHOTO_ACTION_ROTATE_RIGHT,
                    viewer->rotateAndSave, 0);
  } else if (strcasecmp(command, "transition") == 0) {
    const char *comma = std::strchr(argument, ',');
    // At most seven characters may precede the comma. "5,3" sets duration 5 and transition 3;
    // "5,-1" sets transition -1.
    if (!comma || comma - argument > 7) return;
    const std::string duration(argument, comma);
    viewer->duration = readUnsigned(duration.c_str());
    viewer->transition = comma[1] == '-' ? -1 : readUnsigned(comma + 1);
  }
}

// Carries out one view action and has the area repainted. For next and previous, amount 0 changes
// the picture and any other amount moves the view sideways. A nonzero deferred completes a change
// whose index has already moved. Without files in the list nothing happens.
void photo_do_action(PhotoPluginInstance *instance, int action, int amount, int deferred) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || viewer->fileCount <= 0) return;
  bool changed = false;
  switch (action) {
    case PHOTO_ACTION_NEXT:
    case PHOTO_ACTION_PRE:
      if (amount == 0) {
        // Pan, zoom rectangle and rotation belong to the picture being left, so they are cleared
        // before the next one is fetched.
        viewer->panX = viewer->panY = 0;
        viewer->zoomX = viewer->zoomY = viewer->zoomWidth = viewer->zoomHeight = 0;
        viewer->rotated = 0;
        viewer->angle = 0;
        // A deferred action stays on the current index; moving again would skip a picture.
        const int move = deferred ? PHOTO_MOVE_STAY : action == PHOTO_ACTION_NEXT ? PHOTO_MOVE_NEXT : PHOTO_MOVE_PREVIOUS;
        const int got = photo_get_decode_data(instance, move);
        // Only 0 means the picture is ready. A negative answer is told to the page, and a positive
        // one changes nothing here and reports no failure.
        if (got == 0) {
          photo_cal_current_view_rect(instance);
          changed = true;
        } else if (got < 0 && viewer->curr_index >= 0 && viewer->curr_index < viewer->fileCount) {
          photo_tell_failure(instance, viewer->fileList[viewer->curr_index].name, "the picture cannot be read");
        }
        break;
      }
      [[fallthrough]];
    case PHOTO_ACTION_UP:
    case PHOTO_ACTION_DOWN:
      if (amount != 0) {
        // With a zoom factor set, a move shifts the section shown of the zoomed picture; otherwise
        // it changes the pan offsets of fit modes 1 and 2.
        if (viewer->zoomFactor) photo_zoom_move(instance, action, amount);
        else pan(instance, action, amount);
        changed = true;
      }
      break;
    case PHOTO_ACTION_ROTATE_LEFT:
    case PHOTO_ACTION_ROTATE_RIGHT:
      rotate(instance, action == PHOTO_ACTION_ROTATE_LEFT, amount);
      changed = true;
      break;
    case PHOTO_ACTION_ZOOM:
      if (amount != 0) {
        // Offsets made in fit modes 1 and 2 mean nothing to the zoom. The test has to come before
        // photo_zoom_move, which sets the fit mode to 0.
        if (viewer->original != 0) {
          viewer->panX = viewer->panY = 0;
          viewer->zoomX = viewer->zoomY = viewer->zoomWidth = viewer->zoomHeight = 0;
        }
        photo_zoom_move(instance, PHOTO_ACTION_ZOOM, amount);
        changed = true;
      }
      break;
    case PHOTO_ACTION_REFIT:
      photo_cal_current_view_rect(instance);
      changed = true;
      break;
    default:
      break;
  }
  if (changed) {
    photo_plugin_post_data(instance);
    // Holds the slide show back until reportDrawn has seen this change on screen, so a slow draw
    // cannot be overtaken by the next picture.
    viewer->awaitingDraw = 1;
  }
  invalidate(instance);
}

// Computes the largest centred rectangle with the picture's proportions, for fit mode 0; in the
// other modes the old rectangle is kept. Unlike photo_fit_geometry it also enlarges: 400x300 in an
// 800x600 area gives the full 800x600.
void photo_cal_current_view_rect(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer) return;
  const int64_t W = instance->width, H = instance->height;
  if (W == 0 || H == 0) {
    PHOTO_LOG(3, "[photo][photo_cal_current_view_rect] plugin w/h(%d/%d) error.\n", instance->width, instance->height);
    return;
  }
  if (viewer->original == 0) {
    // An animated picture gets an empty rectangle here; photo_zoom_move works out its size from
    // the picture's own sides.
    const int64_t w = viewer->animating ? 0 : viewer->pictureWidth, h = viewer->animating ? 0 : viewer->pictureHeight;
    if (w <= 0 || h <= 0) {
      viewer->img_w = viewer->img_h = 0;
    } else {
      // The side with the larger ratio fills the area and the other follows. For 1600x900 in
      // 800x600 the ratios are 2 and 1.5, so the width becomes 800, the height 900 * 800 / 1600 =
      // 450, and img_y 75.
      const float rw = static_cast<float>(w) / static_cast<float>(W), rh = static_cast<float>(h) / static_cast<float>(H);
      if (rw <= rh) {
        if (rw == rh && w >= W && h >= H) {
          viewer->img_w = static_cast<int32_t>(W);
          viewer->img_h = static_cast<int32_t>(H);
        } else {
          viewer->img_h = static_cast<int32_t>(H);
          viewer->img_w = static_cast<int32_t>(w * H / h);
        }
      } else {
        viewer->img_w = static_cast<int32_t>(W);
        viewer->img_h = static_cast<int32_t>(h * W / w);
      }
    }
    viewer->img_x = static_cast<int32_t>(static_cast<uint32_t>(W - viewer->img_w) / 2);
    viewer->img_y = static_cast<int32_t>(static_cast<uint32_t>(H - viewer->img_h) / 2);
  }
  PHOTO_LOG(7,
            "[photo][photo_cal_current_view_rect] me->original=%d,me->img_x=%d, me->img_y=%d ,me->img_w=%d, "
            "me->img_h=%d\n",
            viewer->original, viewer->img_x, viewer->img_y, viewer->img_w, viewer->img_h);
}

// Sets up the zoomed view, or shifts it when the action is a move. A zoom takes its factor from
// amount, a move takes the stored zoomFactor and uses amount as the step. Factors below 1 are
// ignored, which also keeps the divisions by it valid.
void photo_zoom_move(PhotoPluginInstance *instance, int action, int amount) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer) return;
  const int64_t Z = action == PHOTO_ACTION_ZOOM ? amount : viewer->zoomFactor;
  if (Z < 1) return;
  const int64_t W = instance->width, H = instance->height;
  viewer->original = 0;
  // Every call starts again from the fitted rectangle, so repeated moves do not multiply the zoom
  // into img_w and img_h again.
  photo_cal_current_view_rect(instance);
  if (!viewer->animating) {
    // Each side grows by the factor until it fills the area. A fitted 800x450 in 800x600 at factor
    // 2 would be 1600x900, so both sides are held at 800x600 with the origin at 0.
    if (viewer->img_w * Z < W) {
      viewer->img_w = static_cast<int32_t>(viewer->img_w * Z);
      viewer->img_x = static_cast<int32_t>((W - viewer->img_w) / 2);
    } else {
      viewer->img_w = static_cast<int32_t>(W);
      viewer->img_x = 0;
    }
    if (viewer->img_h * Z < H) {
      viewer->img_h = static_cast<int32_t>(viewer->img_h * Z);
      viewer->img_y = static_cast<int32_t>((H - viewer->img_h) / 2);
    } else {
      viewer->img_h = static_cast<int32_t>(H);
      viewer->img_y = 0;
    }
  } else {
    viewer->img_w = static_cast<int32_t>(std::min<int64_t>(viewer->pictureWidth * Z, INT32_MAX));
    viewer->img_h = static_cast<int32_t>(std::min<int64_t>(viewer->pictureHeight * Z, INT32_MAX));
  }

  if (viewer->smallpicture) {
    // The scale is a divisor below, so 0 has to leave here. An area 800 wide at scale 8 gives a
    // navigator 100 wide.
    if (viewer->smallscale == 0) return;
    int64_t navW = viewer->navigatorWidth, navH = viewer->navigatorHeight;
    if (!viewer->animating) {
      navW = W / viewer->smallscale;
      if (viewer->img_w * Z < W && viewer->img_h * Z < H) navH = H / viewer->smallscale;
      else navH = viewer->decodedWidth ? navW * viewer->pictureHeight / viewer->decodedWidth : 0;
    } else {
      navH = H / viewer->smallscale;
    }
    // A navigator that would stick out on the right is narrowed to the space left, and its height
    // is then derived anew from the width.
    if (viewer->smallx + navW > W) {
      navW = W - viewer->smallx;
      navH = viewer->decodedWidth ? navW * viewer->pictureHeight / viewer->decodedWidth : 0;
    }
    if (viewer->smally + navH > H) {
      navH = H - viewer->smally;
      navW = viewer->decodedHeight ? navH * viewer->pictureWidth / viewer->decodedHeight : 0;
    }
    viewer->navigatorWidth = static_cast<int32_t>(navW);
    viewer->navigatorHeight = static_cast<int32_t>(navH);
    viewer->navigatorX = viewer->smallx;
    viewer->navigatorY = viewer->smally;
  } else {
    // Without a small picture the navigator has the size of the drawn rectangle, so the zoom
    // section below is measured in the drawn picture's pixels.
    viewer->navigatorWidth = viewer->img_w;
    viewer->navigatorHeight = viewer->img_h;
  }

  const int64_t navW = viewer->navigatorWidth, navH = viewer->navigatorHeight;
  if (viewer->animating) {
    // For an animated picture a zoom changes only the drawn size; moves change the pan offsets,
    // and the zoom rectangle is not used.
    if (action == PHOTO_ACTION_ZOOM) return;
    const int64_t limitX = (viewer->img_w - W) / 2, limitY = (viewer->img_h - H) / 2;
    if (action == PHOTO_ACTION_NEXT) viewer->panX = clampInt(int64_t{viewer->panX} + amount, -limitX, limitX);
    if (action == PHOTO_ACTION_PRE) viewer->panX = clampInt(int64_t{viewer->panX} - amount, -limitX, limitX);
    if (action == PHOTO_ACTION_UP) viewer->panY = clampInt(int64_t{viewer->panY} - amount, -limitY, limitY);
    if (action == PHOTO_ACTION_DOWN) viewer->panY = clampInt(int64_t{viewer->panY} + amount, -limitY, limitY);
    return;
  }
  switch (action) {
    case PHOTO_ACTION_ZOOM:
      // The visible section is the navigator divided by the factor, centred. A navigator of
      // 800x600 at factor 2 gives a 400x300 section at 200,150.
      viewer->zoomWidth = static_cast<int32_t>(navW / Z);
      viewer->zoomHeight = static_cast<int32_t>(navH / Z);
      viewer->zoomX = static_cast<int32_t>((navW - viewer->zoomWidth) / 2);
      viewer->zoomY = static_cast<int32_t>((navH - viewer->zoomHeight) / 2);
      break;
    case PHOTO_ACTION_NEXT:
      // The section never leaves the navigator: with 800 and a section of 400, zoomX stays between
      // 0 and 400, so a step of 50 from 380 ends at 400.
      viewer->zoomX = clampInt(int64_t{viewer->zoomX} + amount, 0, navW - viewer->zoomWidth);
      break;
    case PHOTO_ACTION_PRE:
      viewer->zoomX = clampInt(int64_t{viewer->zoomX} - amount, 0, navW - viewer->zoomWidth);
      break;
    case PHOTO_ACTION_UP:
      viewer->zoomY = clampInt(int64_t{viewer->zoomY} - amount, 0, navH - viewer->zoomHeight);
      break;
    case PHOTO_ACTION_DOWN:
      viewer->zoomY = clampInt(int64_t{viewer->zoomY} + amount, 0, navH - viewer->zoomHeight);
      break;
    default:
      break;
  }
}

// Readies the viewer that photo_app_init made: buffers, window, then the first folder. On failure
// the buffers are freed and the pointers cleared, but the viewer record itself stays with the
// instance.
int photo_browser_new(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer) return -1;
  auto freeBuffers = [viewer] {
    delete[] viewer->cache;
    delete[] viewer->fileList;
    delete[] viewer->readBuffer;
    delete[] viewer->infoBuffer;
    viewer->cache = nullptr;
    viewer->fileList = nullptr;
    viewer->readBuffer = viewer->infoBuffer = nullptr;
  };
  viewer->cache = new (std::nothrow) PhotoCacheEntry[PHOTO_MAX_FILES]();
  viewer->fileList = new (std::nothrow) PhotoFileEntry[PHOTO_MAX_FILES]();
  viewer->readBuffer = new (std::nothrow) char[PHOTO_READ_BUFFER_SIZE]();
  viewer->infoBuffer = new (std::nothrow) char[PHOTO_INFO_BUFFER_SIZE]();
  if (!viewer->cache || !viewer->fileList || !viewer->readBuffer || !viewer->infoBuffer) {
    freeBuffers();
    return -1;
  }
  // The zeroed entries would otherwise claim to hold file 0, which is a valid list index.
  for (int i = 0; i < PHOTO_MAX_FILES; ++i) viewer->cache[i].listIndex = -1;
  viewer->curr_index = -1;
  viewer->fileCount = 0;
  viewer->initialFile[0] = '\0';
  if (photo_app_create_window(instance) != 0) {
    freeBuffers();
    return -1;
  }
  gfx_window_show(instance->window, XWND_SHOW_MINIMIZE);
  gfx_window_show(instance->window, XWND_SHOW_SHOW);
  photo_app_release_pictures(instance);
  viewer->current_frame = 0;
  viewer->slideStart = 0;
  viewer->drawTime = 0;
  viewer->frameCount = 1;
  viewer->animating = 0;
  viewer->viewMode = PHOTO_MODE_BROWSE;
  // Listing comes last because showing the first picture changes the index and view state that the
  // lines above reset. With no folder the viewer waits for a "url" command.
  if (viewer->dirname[0]) {
    PHOTO_LOG(7, "[photo][photo_browser_new] test th dir name:%s\n", viewer->dirname);
    showFolder(instance);
  }
  return 0;
}

// Undoes photo_browser_new and can be called twice, as each pointer is cleared once released. The
// record itself stays for photo_app_free.
int photo_browser_destroy(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer) return 0;
  // With the window gone first, no paint can reach the buffers while they are being freed.
  photo_app_destroy_window(instance);
  viewer->transition = -1;
  if (viewer->listingSession) {
    if (TransportInterface *t = transport()) t->close(viewer->listingSession);
    viewer->listingSession = nullptr;
  }
  // The entries are dropped while the cache array still exists, since they live in it.
  if (viewer->cache)
    for (int slot = 0; slot < PHOTO_MAX_FILES; ++slot) dropEntry(instance, slot, false);
  delete[] viewer->infoBuffer;
  delete[] viewer->readBuffer;
  delete[] viewer->fileList;
  delete[] viewer->cache;
  viewer->infoBuffer = viewer->readBuffer = nullptr;
  viewer->fileList = nullptr;
  viewer->cache = nullptr;
  viewer->fileCount = 0;
  viewer->curr_index = -1;
  viewer->current_frame = 0;
  viewer->slideStart = 0;
  viewer->drawTime = 0;
  viewer->frameCount = 1;
  viewer->animating = 0;
  return 0;
}

// Runs on each tick: moves the slide show on, finishes a deferred page change, lets the prefetch
// take a step and sets the next tick. The early returns set no new timer, so ticks that find the
// cache gone do not renew themselves.
int photo_browser_procTimer(uintptr_t user, int, uintptr_t, uintptr_t p2) {
  auto *instance = reinterpret_cast<PhotoPluginInstance *>(user);
  if (!instance || p2 != user) return 0;
  PhotoBrowser *viewer = instance->viewer;
  if (!viewer || !viewer->cache) return 0;
  const int64_t now = nowMs();
  const int64_t interval = int64_t{viewer->duration} * 1000;
  // The elapsed time is checked only at ticks. With a duration of 5, a picture from second 1 and
  // ticks at seconds 4 and 9, the first tick sees 3 seconds and waits, the second sees 8 and
  // changes the picture.
  if (viewer->viewMode == PHOTO_MODE_SLIDE && viewer->slideSwitch == 1 && viewer->slideStart &&
      now - viewer->slideStart > interval && !viewer->awaitingDraw) {
    PHOTO_LOG(7,
              "[photo][photo_browser_procTimer] procTimer, photo_get_decode_data, duration = %d, tm_now = %u, "
              "start_time = %u,temp_time = %u \n",
              viewer->duration, static_cast<unsigned>(now), static_cast<unsigned>(viewer->slideStart),
              static_cast<unsigned>(now - viewer->slideStart));
    const int result = photo_get_decode_data(instance, PHOTO_MOVE_NEXT);
    // The frame number belonged to the picture just left.
    viewer->current_frame = 0;
    if (result == 0) {
      photo_cal_current_view_rect(instance);
      photo_plugin_post_data(instance);
      invalidate(instance);
      viewer->awaitingDraw = 1;
    } else {
      // A zero start keeps the condition above false, so a failed step is not retried at every
      // tick; the clock has to be set again first.
      viewer->slideStart = 0;
    }
  }
  if (viewer->webSource && !viewer->listingPending && viewer->deferredAction && viewer->curr_index >= 0 &&
      viewer->curr_index < viewer->fileCount) {
    const PhotoCacheEntry &entry = viewer->cache[slotOf(viewer->curr_index)];
    // Several list indexes can share a slot, so the entry must name the current index as well as
    // be loaded.
    if (entry.listIndex == viewer->curr_index && (entry.flags & PHOTO_ENTRY_LOADED)) {
      const int action = viewer->deferredAction == 1 ? PHOTO_ACTION_NEXT : PHOTO_ACTION_PRE;
      // Cleared before the action runs, so the same request is not carried out again at the next
      // tick.
      viewer->deferredAction = 0;
      photo_do_action(instance, action, 0, 1);
    }
  }
  photo_prefetch_step(instance);
  if (viewer->infoBuffer && viewer->infoBuffer[0]) viewer->infoBuffer[0] = '\0';
  // The timer is replaced at every tick, which lets a duration changed by the page take effect.
  // Durations too long for an int of milliseconds are capped: 3000000 seconds becomes 2147483647
  // ms.
  if (instance->slideTimerId > 0) McEvent_removeTimer(instance->slideTimerId);
  // A duration of 0 would tick without pause: the timer keeps a floor of 100 ms.
  const int64_t delay = std::min<int64_t>(std::max<int64_t>(interval, 100), INT32_MAX);
  const McEventTimer timer = {instance->slideLoopId, instance->slideHandlerId, 0, static_cast<int>(delay), user};
  const int id = McEvent_addTimer(&timer);
  // 0 stands for no timer, so a failed add leaves nothing for a later removal.
  instance->slideTimerId = id > 0 ? id : 0;
  return 0;
}

// Writes the information as a quoted script literal, for example
// "URL:a.jpg;ORIGINALSIZE:1600*900;NOWSIZE:800*450;BYTES:1234;" with the quotes included. The name
// is escaped here, unlike in informationText, which hands over the plain value.
void photo_plugin_post_data(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->infoBuffer) return;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "ORIGINALSIZE:%d*%d;NOWSIZE:%d*%d;BYTES:%d;", viewer->pictureWidth,
                viewer->pictureHeight, viewer->nowWidth, viewer->nowHeight, viewer->bytes);
  const std::string text = "\"URL:" + escapedForScript(viewer->currentName) + ";" + numbers + "\"";
  // A length equal to the buffer size is refused too, because the terminator needs a byte. The
  // buffer is emptied instead of cut, so no half literal is left and notifyPage stays silent.
  if (text.size() >= PHOTO_INFO_BUFFER_SIZE) {
    PHOTO_LOG(3, "[photo][photo_plugin_post_data] the content is too long for ondata_buffer:%s\n", text.c_str());
    viewer->infoBuffer[0] = '\0';
    return;
  }
  std::memcpy(viewer->infoBuffer, text.c_str(), text.size() + 1);
}

// For callers that have not worked out the scale and drawn size themselves: both are computed anew
// from the fit mode or the rotation.
int photo_picture_drawn(PhotoPluginInstance *instance) { return reportDrawn(instance, false); }

// Failures go to the page the same way as picture information, told apart by the ERROR field:
// "URL:a.jpg;ERROR:the picture cannot be read;". It does not use the information buffer, so
// whatever that holds is kept.
void photo_tell_failure(PhotoPluginInstance *instance, const char *name, const char *reason) {
  if (!instance || !name || !reason) return;
  PHOTO_LOG(1, "[photo] %s: %s\n", name, reason);
  sendToPage(instance, std::string("URL:") + name + ";ERROR:" + reason + ";");
}

}  // extern "C"

// The Graphics natives: each reads its arguments and the Graphics object's state, checks them,
// resolves the target image and makes one call of the graphics layer between a save and a
// restore of the target's context.

#include <jni.h>

#include <cstring>

#include "lcdui_placement.h"
#include "midp_natives.h"
#include "pcsl_font.h"

namespace midpnatives {

namespace {

// Passed to lcdui_anchorValid as the one extra bit to reject: an image has no baseline to hang
// from, and text may not be centred vertically.
constexpr int kForbidImage = LCDUI_BASELINE;
constexpr int kForbidText = LCDUI_VCENTER;

// Runs `draw` on the target between save and restore, with the clip and the opaque colour.
template <typename Draw> void onTarget(const GraphicsState &s, Draw draw) {
  // The save comes first so that the restore undoes the clip and colour set here, and the target's
  // next user does not inherit them.
  pcsl_graphics_save(s.target);
  // The clip goes in as stored, without the translation, while drawing coordinates have transX and
  // transY added by the callers.
  pcsl_graphics_setClip(s.target, &s.clip);
  pcsl_graphics_setColor(s.target, s.pixel | 0xFF000000u);
  draw(s.target);
  pcsl_graphics_restore(s.target);
}

// The common shape of the rectangle natives: x, y, width, height translated.
template <typename Draw> void rectangleNative(KvmCall *call, Draw draw) {
  // A false return means the exception is already raised, so callers of readGraphics just leave.
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  const PcslRect rect{kvm_argInt(call, 1) + s.transX, kvm_argInt(call, 2) + s.transY, kvm_argInt(call, 3),
                      kvm_argInt(call, 4)};
  onTarget(s, [&](int target) { draw(target, rect, s); });
}

// Shared by drawArc and fillArc. A zero width or height returns before the Graphics is read, so it
// draws nothing and raises nothing.
void arcNative(KvmCall *call, void (*draw)(int, int, int, int, int, int, int)) {
  const int32_t width = kvm_argInt(call, 3), height = kvm_argInt(call, 4);
  if (width == 0 || height == 0) return;
  // Held in 64 bits because negating the smallest int, or adding it to the start, would overflow
  // 32.
  int64_t start = kvm_argInt(call, 5), arc = kvm_argInt(call, 6);
  // A backward sweep becomes the same arc walked forward from its other end: start 30 with arc -60
  // becomes start -30 with arc 60, and the next step turns -30 into 330.
  if (arc < 0) {
    start += arc;
    arc = -arc;
  }
  start = (start + 360) % 360;  // keeps the sign: a start below -360 stays negative
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  const int x = kvm_argInt(call, 1) + s.transX, y = kvm_argInt(call, 2) + s.transY;
  onTarget(s, [&](int target) {
    // Only a sweep of -2147483648 needs the clamp: negated, it is one more than an int can hold.
    draw(target, x, y, width, height, static_cast<int>(start), static_cast<int>(arc > INT32_MAX ? INT32_MAX : arc));
  });
}

}  // namespace

// Reads a Java short field, looking its id up on each call. A missing field gives 0, which is also
// a legal value, so the caller has to test kvm_raised before using the result.
int32_t shortField(KvmCall *call, KvmHandle object, const char *name) {
  JNIEnv *env = kvm_jniEnv(call);
  jobject self = static_cast<jobject>(object);
  jclass cls = env->GetObjectClass(self);
  jfieldID id = env->GetFieldID(cls, name, "S");
  env->DeleteLocalRef(cls);
  if (!id) {
    // Drops the error GetFieldID left pending, so that the one raised next, carrying the field's
    // name, takes its place.
    env->ExceptionClear();
    kvm_raise(call, "java/lang/NoSuchFieldError", name);
    return 0;
  }
  return env->GetShortField(self, id);
}

namespace {

// The Graphics fields, looked up once for the class they belong to. Each run defines the class
// afresh (its own loader), so the lookups are kept beside a weak reference to that class and
// made again when a Graphics of another class arrives. Natives run under the kit lock, so one
// caller at a time reads and writes them.
struct GraphicsFields {
  // Being weak, it does not keep a finished run's class and loader alive.
  jweak owner = nullptr;
  // Meaningful only while owner names their class. imgData belongs to Image, the type of
  // destination; the others belong to Graphics.
  jfieldID transX, transY, pixel, style, clip, destination, imgData;
};
GraphicsFields gFields;

// Returns the shared cache, refilled first if self is of another class, or null with
// NoSuchFieldError raised. The result is good only until a Graphics of a different class comes
// through.
const GraphicsFields *fieldsOf(KvmCall *call, jobject self) {
  JNIEnv *env = kvm_jniEnv(call);
  jclass cls = env->GetObjectClass(self);
  // A weak reference whose class has been collected compares as null, so it never matches the live
  // class and the ids are looked up again.
  if (!gFields.owner || !env->IsSameObject(gFields.owner, cls)) {
    // Filled in a local copy and stored only once every id is found, so a failed lookup leaves the
    // earlier cache and its owner intact.
    GraphicsFields f{};
    f.transX = env->GetFieldID(cls, "transX", "I");
    f.transY = env->GetFieldID(cls, "transY", "I");
    f.pixel = env->GetFieldID(cls, "pixel", "I");
    f.style = env->GetFieldID(cls, "style", "I");
    f.clip = env->GetFieldID(cls, "clip", "[S");
    f.destination = env->GetFieldID(cls, "destination", kImageSig);
    jclass image = f.destination ? env->FindClass("javax/microedition/lcdui/Image") : nullptr;
    // Clears what a failed lookup of destination or Image left pending; the null imgData id then
    // fails the test below, which raises a single error for all cases.
    if (!image) env->ExceptionClear();
    // Image is defined by the same loader as Graphics; FindClass from a native resolves
    // through the caller's loader.
    f.imgData = image ? env->GetFieldID(image, "imgData", "I") : nullptr;
    if (image) env->DeleteLocalRef(image);
    if (!f.transX || !f.transY || !f.pixel || !f.style || !f.clip || !f.destination || !f.imgData) {
      env->ExceptionClear();
      env->DeleteLocalRef(cls);
      kvm_raise(call, "java/lang/NoSuchFieldError", "Graphics");
      return nullptr;
    }
    // Without this, each new run's class would leave one more weak global reference behind.
    if (gFields.owner) env->DeleteWeakGlobalRef(gFields.owner);
    f.owner = env->NewWeakGlobalRef(cls);
    gFields = f;
  }
  env->DeleteLocalRef(cls);
  return &gFields;
}

}  // namespace

// Takes a snapshot of the Graphics for one native call. On true, s is complete and its target is
// non-zero; on false an exception is raised and s may be half filled. Most natives call it after
// checking their arguments, so a bad argument is reported before a bad target.
bool readGraphics(KvmCall *call, GraphicsState *s) {
  JNIEnv *env = kvm_jniEnv(call);
  jobject self = static_cast<jobject>(kvm_this(call));
  const GraphicsFields *f = fieldsOf(call, self);
  if (!f) return false;
  s->transX = env->GetIntField(self, f->transX);
  s->transY = env->GetIntField(self, f->transY);
  s->pixel = static_cast<uint32_t>(env->GetIntField(self, f->pixel));
  s->style = env->GetIntField(self, f->style);
  jobject clip = env->GetObjectField(self, f->clip);
  // The zeros stand when the clip array is missing or shorter than four, giving an empty clip at
  // the origin; drawPlaced then draws nothing.
  jshort corners[4] = {0, 0, 0, 0};
  if (clip && env->GetArrayLength(static_cast<jarray>(clip)) >= 4)
    env->GetShortArrayRegion(static_cast<jshortArray>(clip), 0, 4, corners);
  if (clip) env->DeleteLocalRef(clip);
  // The array holds x, y, width and height in that order, not two corner points.
  s->clip = PcslRect{corners[0], corners[1], corners[2], corners[3]};
  jobject destination = env->GetObjectField(self, f->destination);
  // A Graphics without a destination draws on the screen; otherwise imgData names the image whose
  // own graphics is the target.
  s->target = destination ? pcsl_graphics_getImageGraphics(env->GetIntField(destination, f->imgData))
                          : midp_screen_getGraphics();
  if (destination) env->DeleteLocalRef(destination);
  // Zero means there is no context to draw on, so no caller gets as far as the save with it.
  if (s->target == 0) {
    kvm_raise(call, kIllegalArgument, "");
    return false;
  }
  return true;
}

void graphicsDrawLine(KvmCall *call) {
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  onTarget(s, [&](int target) {
    pcsl_graphics_drawLine(target, kvm_argInt(call, 1) + s.transX, kvm_argInt(call, 2) + s.transY,
                           kvm_argInt(call, 3) + s.transX, kvm_argInt(call, 4) + s.transY);
  });
}

void graphicsDrawRect(KvmCall *call) {
  rectangleNative(call, [](int target, const PcslRect &rect, const GraphicsState &s) {
    // Set after onTarget's save, next to the clip and colour, because the style is a property of
    // the Graphics and not of the target.
    pcsl_graphics_setStrokeStyle(target, s.style);
    pcsl_graphics_drawRect(target, &rect);
  });
}

void graphicsFillRect(KvmCall *call) {
  KVM_LOG("[midp] 15i fillRect ==> tm=[%lld]\n", static_cast<long long>(sdk_time_getMs()));
  rectangleNative(call, [](int target, const PcslRect &rect, const GraphicsState &) {
    pcsl_graphics_fillRect(target, &rect);
  });
  KVM_LOG("15o t=%lld\n", static_cast<long long>(sdk_time_getMs()));
}

void graphicsDrawRoundRect(KvmCall *call) {
  // The corner sizes follow the four arguments that rectangleNative reads itself.
  const int arcWidth = kvm_argInt(call, 5), arcHeight = kvm_argInt(call, 6);
  rectangleNative(call, [&](int target, const PcslRect &rect, const GraphicsState &) {
    pcsl_graphics_drawRoundRect(target, &rect, arcWidth, arcHeight);
  });
}

void graphicsFillRoundRect(KvmCall *call) {
  const int arcWidth = kvm_argInt(call, 5), arcHeight = kvm_argInt(call, 6);
  rectangleNative(call, [&](int target, const PcslRect &rect, const GraphicsState &) {
    pcsl_graphics_fillRoundRect(target, &rect, arcWidth, arcHeight);
  });
}

void graphicsDrawArc(KvmCall *call) { arcNative(call, pcsl_graphics_drawArc); }
void graphicsFillArc(KvmCall *call) { arcNative(call, pcsl_graphics_fillArc); }

void graphicsFillTriangle(KvmCall *call) {
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  int32_t points[6];
  // Arguments 1 to 6 are x1, y1, x2, y2, x3, y3, so an even i takes the x translation and an odd i
  // the y.
  for (int i = 0; i < 6; ++i) points[i] = kvm_argInt(call, i + 1) + (i % 2 ? s.transY : s.transX);
  onTarget(s, [&](int target) { pcsl_graphics_fillPolygon(target, 3, points); });
}

// Draws a block of pixels from an int array. The arguments are all checked against the array
// before anything is allocated, and the pixels are copied out so that the graphics layer never
// sees the Java array.
void graphicsDrawRGB(KvmCall *call) {
  KvmHandle data = kvm_argObject(call, 1);
  const int32_t offset = kvm_argInt(call, 2), scan = kvm_argInt(call, 3);
  const int32_t width = kvm_argInt(call, 6), height = kvm_argInt(call, 7);
  const int alpha = kvm_argBoolean(call, 8);
  const int length = kvm_arrayLength(call, data);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  const int32_t x = kvm_argInt(call, 4), y = kvm_argInt(call, 5);
  // x and y are tested as passed, before the translation is added.
  if (height < 0 || width < 0 || y < 0 || x < 0 || scan < 0 || offset < 0)
    return kvm_raise(call, kArrayIndex, "");
  // An empty block succeeds even if its offset lies past the array. Returning here also keeps
  // height - 1 from going negative and makes the copied length at least 1.
  if (width == 0 || height == 0) return;
  // The last row ends at (height - 1) * scan + offset + width: every element read is inside.
  const int64_t end = static_cast<int64_t>(height - 1) * scan + offset + width;
  if (end > length) return kvm_raise(call, kArrayIndex, "");
  // Counts from the first pixel to the last, gaps between rows included but none after the last
  // row. With offset 5, scan 16, width 10 and height 3, end is 2 * 16 + 5 + 10 = 47 and 42
  // elements are copied.
  const size_t used = static_cast<size_t>(end - offset);
  McBuffer<int32_t> copy = allocate<int32_t>(used);
  if (!copy) return kvm_raise(call, kOutOfMemory, "");
  kvm_getIntRegion(call, data, offset, static_cast<int>(used), copy.get());
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  McBuffer<int32_t> packed;
  const int32_t *pixels = copy.get();
  // The layer is given rows lying directly one after another, so any other scan needs repacking:
  // with scan 16 and width 10, row 1 moves from element 16 to element 10. A scan below the width
  // is allowed and makes rows share pixels, down to 0, which repeats the first row.
  if (scan != width) {
    packed = allocate<int32_t>(static_cast<size_t>(width) * height);
    if (!packed) {
      sdk_printf("drawRGB fail, reason : create pRgb fail\n");
      return kvm_raise(call, kOutOfMemory, "");
    }
    for (int64_t i = 0; i < height; ++i)
      std::memcpy(packed.get() + i * width, copy.get() + i * scan, static_cast<size_t>(width) * 4);
    pixels = packed.get();
  }
  const PcslRect rect{x + s.transX, y + s.transY, width, height};
  onTarget(s, [&](int target) {
    // Offset 0 and a row of width * 4 bytes hold for both buffers, since the copy already starts
    // at the caller's offset.
    pcsl_graphics_drawRGB(target, reinterpret_cast<const uint32_t *>(pixels), 0, width * 4, &rect, alpha);
  });
}

// Copies a rectangle of an image Graphics to another place on the same image. The source rectangle
// is in the image's own coordinates and is checked against maxWidth and maxHeight; only the
// destination point is translated.
void graphicsDoCopyArea(KvmCall *call) {
  KvmHandle self = kvm_this(call);
  const int32_t xs = kvm_argInt(call, 1), ys = kvm_argInt(call, 2), width = kvm_argInt(call, 3),
                height = kvm_argInt(call, 4);
  const int32_t maxWidth = shortField(call, self, "maxWidth"), maxHeight = shortField(call, self, "maxHeight");
  // Has to come before the bounds test: a failed shortField returns 0, which would look like a
  // zero limit and raise a second, misleading exception.
  if (kvm_raised(call)) return;
  if (height < 0 || width < 0 || xs < 0 || ys < 0 || static_cast<int64_t>(xs) + width > maxWidth ||
      static_cast<int64_t>(ys) + height > maxHeight)
    return kvm_raise(call, kIllegalArgument, "");
  KvmHandle destination = kvm_getObjectField(call, self, "destination", kImageSig);
  // For the screen, which has no destination image, the call ends quietly without copying.
  if (!destination) return;
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  const int image = kvm_getIntField(call, destination, "imgData");
  const PcslRect source{xs, ys, width, height};
  const int dx = kvm_argInt(call, 5) + s.transX, dy = kvm_argInt(call, 6) + s.transY;
  // Written out instead of using onTarget because a copy needs no colour.
  pcsl_graphics_save(s.target);
  pcsl_graphics_setClip(s.target, &s.clip);
  pcsl_graphics_copyArea(s.target, dx, dy, image, &source);
  pcsl_graphics_restore(s.target);
}

namespace {

// The last step of drawImage and drawRegion. p arrives as the translated anchor point with the
// source region, and lcdui_placeImage rewrites it to the top left corner and the part inside the
// clip. When nothing is visible the target is not touched.
void drawPlaced(const GraphicsState &s, int image, LcduiPlacement &p, int anchor, int transform) {
  if (!lcdui_placeImage(&p, s.clip.x, s.clip.y, s.clip.width, s.clip.height, anchor, transform)) return;
  const PcslRect region{p.sx, p.sy, p.width, p.height};
  pcsl_graphics_save(s.target);
  pcsl_graphics_setClip(s.target, &s.clip);
  pcsl_graphics_drawImage(s.target, p.x, p.y, image, &region, transform & 7);
  pcsl_graphics_restore(s.target);
}

}  // namespace

void graphicsDrawImage(KvmCall *call) {
  const int64_t began = sdk_time_getMs();
  KVM_LOG("di i t=[%lld]\n", static_cast<long long>(began));
  KvmHandle img = kvm_argObject(call, 1);
  const int anchor = kvm_argInt(call, 4);
  if (!img) return kvm_raise(call, kNullPointer, "");
  if (!lcdui_anchorValid(anchor, kForbidImage)) return kvm_raise(call, kIllegalArgument, "");
  const int image = kvm_getIntField(call, img, "imgData");
  // An Image without native data is skipped without an exception, but only after the null and
  // anchor checks have had their say.
  if (image == 0) {
    KVM_LOG("getImageData() returned ptr to -1; ignore image\n");
    return;
  }
  // Starts as the whole image, source corner 0, 0 with its full size; the translation is added
  // once the Graphics has been read.
  LcduiPlacement p{kvm_argInt(call, 2), kvm_argInt(call, 3), 0, 0, kvm_getIntField(call, img, "width"),
                   kvm_getIntField(call, img, "height")};
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  p.x += s.transX;
  p.y += s.transY;
  drawPlaced(s, image, p, anchor, 0);
  KVM_LOG("di o dt=[%lld]\n", static_cast<long long>(sdk_time_getMs() - began));
}

void graphicsDrawRegion(KvmCall *call) {
  const int64_t began = sdk_time_getMs();
  KVM_LOG("4i t=%d\n", static_cast<int>(began));
  KvmHandle src = kvm_argObject(call, 1);
  const int32_t xs = kvm_argInt(call, 2), ys = kvm_argInt(call, 3), width = kvm_argInt(call, 4),
                height = kvm_argInt(call, 5), transform = kvm_argInt(call, 6);
  const int anchor = kvm_argInt(call, 9);
  if (!src) return kvm_raise(call, kNullPointer, "");
  if (!lcdui_anchorValid(anchor, kForbidImage)) return kvm_raise(call, kIllegalArgument, "");
  if (transform < 0 || transform > 7) return kvm_raise(call, kIllegalArgument, "");
  KvmHandle self = kvm_this(call);
  KvmHandle destination = kvm_getObjectField(call, self, "destination", kImageSig);
  JNIEnv *env = kvm_jniEnv(call);
  // An image may not be drawn onto itself. When drawing on the screen destination is null, so this
  // is false.
  const bool own = destination && env->IsSameObject(static_cast<jobject>(src), static_cast<jobject>(destination));
  // The sums are widened so that xs = 2147483647 with width 1 gives 2147483648 and is refused, not
  // wrapped to a negative that passes. A zero width or height is accepted here and ends as nothing
  // to draw in lcdui_placeImage.
  if (own || width < 0 || height < 0 || xs < 0 || ys < 0 ||
      static_cast<int64_t>(xs) + width > kvm_getIntField(call, src, "width") ||
      static_cast<int64_t>(ys) + height > kvm_getIntField(call, src, "height"))
    return kvm_raise(call, kIllegalArgument, "");
  GraphicsState s;
  if (!readGraphics(call, &s)) return;
  const int image = kvm_getIntField(call, src, "imgData");
  if (image == 0) return;
  LcduiPlacement p{kvm_argInt(call, 7) + s.transX, kvm_argInt(call, 8) + s.transY, xs, ys, width, height};
  drawPlaced(s, image, p, anchor, transform);
  KVM_LOG("4o usedTime=%d\n", static_cast<int>(sdk_time_getMs() - began));
}

// Draws count units with the Graphics' current font. x and y are the untranslated anchor point,
// and the anchor must already have passed lcdui_anchorValid. Returns false with an exception
// raised when the font or the target is not usable.
bool drawText(KvmCall *call, const uint16_t *chars, int count, int32_t x, int32_t y, int anchor) {
  KvmHandle font = kvm_getObjectField(call, kvm_this(call), "currentFont", "Ljavax/microedition/lcdui/Font;");
  PcslFontImpl *peer = font ? fontOfPeer(kvm_getIntField(call, font, "peer")) : nullptr;
  // Tested before the null peer, so that an exception from the field reads is not replaced by
  // NullPointerException.
  if (kvm_raised(call)) return false;
  if (!peer) {
    kvm_raise(call, kNullPointer, "");
    return false;
  }
  GraphicsState s;
  if (!readGraphics(call, &s)) return false;
  x += s.transX;
  y += s.transY;
  GraphicsFontMetrics metrics{};
  pcsl_font_getMetrics(peer, &metrics);
  // Measured once and used twice: to shift x for a centred or right anchor, and as the width
  // handed to drawString.
  const int width = pcsl_font_measureChars(peer, chars, count);
  lcdui_placeText(anchor, width, metrics.height, &x, &y);
  onTarget(s, [&](int target) { pcsl_graphics_drawString(target, peer, chars, count, x, y, width); });
  return true;
}

namespace {

// Copies the units out of a string or char array and draws them.
void drawUnits(KvmCall *call, KvmHandle source, bool isString, int offset, int count, int x, int y,
               int anchor) {
  // Empty text returns before the font is looked up, so it raises nothing even when there is no
  // font.
  if (count == 0) return;
  McBuffer<uint16_t> units = allocate<uint16_t>(static_cast<size_t>(count));
  if (!units) return kvm_raise(call, kOutOfMemory, "");
  if (isString) kvm_getStringRegion(call, source, offset, count, units.get());
  else kvm_getCharRegion(call, source, offset, count, units.get());
  drawText(call, units.get(), count, x, y, anchor);
}

}  // namespace

void graphicsDrawString(KvmCall *call) {
  KvmHandle str = kvm_argObject(call, 1);
  const int length = kvm_stringLength(call, str);
  // A negative length is how a null string shows itself; an empty one gives 0 and goes on.
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  const int anchor = kvm_argInt(call, 4);
  if (!lcdui_anchorValid(anchor, kForbidText)) return kvm_raise(call, kIllegalArgument, "");
  drawUnits(call, str, true, 0, length, kvm_argInt(call, 2), kvm_argInt(call, 3), anchor);
}

void graphicsDrawSubstring(KvmCall *call) {
  KvmHandle str = kvm_argObject(call, 1);
  const int offset = kvm_argInt(call, 2), len = kvm_argInt(call, 3), anchor = kvm_argInt(call, 6);
  const int length = kvm_stringLength(call, str);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  // drawUnits copies the range without checking it, so it has to be proved inside the string
  // first.
  if (rangeBad(offset, len, length)) return kvm_raise(call, kStringIndex, "");
  if (!lcdui_anchorValid(anchor, kForbidText)) return kvm_raise(call, kIllegalArgument, "");
  drawUnits(call, str, true, offset, len, kvm_argInt(call, 4), kvm_argInt(call, 5), anchor);
}

void graphicsDrawChars(KvmCall *call) {
  KvmHandle data = kvm_argObject(call, 1);
  const int offset = kvm_argInt(call, 2), len = kvm_argInt(call, 3), anchor = kvm_argInt(call, 6);
  const int length = kvm_arrayLength(call, data);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  if (rangeBad(offset, len, length)) return kvm_raise(call, kArrayIndex, "");
  if (!lcdui_anchorValid(anchor, kForbidText)) return kvm_raise(call, kIllegalArgument, "");
  drawUnits(call, data, false, offset, len, kvm_argInt(call, 4), kvm_argInt(call, 5), anchor);
}

void graphicsDrawChar(KvmCall *call) {
  const uint16_t unit = kvm_argChar(call, 1);
  const int anchor = kvm_argInt(call, 4);
  if (!lcdui_anchorValid(anchor, kForbidText)) return kvm_raise(call, kIllegalArgument, "");
  // One unit needs no buffer: the address of the local is enough, since drawText is done with it
  // on return.
  drawText(call, &unit, 1, kvm_argInt(call, 2), kvm_argInt(call, 3), anchor);
}

// The value comes back whole, top byte included: 0xFF102030 stays as it is here, while
// getDisplayColor makes it 0x00102030.
void graphicsGetPixel(KvmCall *call) { kvm_returnInt(call, kvm_argInt(call, 1)); }

// The display shows 24-bit colour: every colour is shown as itself.
void graphicsGetDisplayColor(KvmCall *call) { kvm_returnInt(call, kvm_argInt(call, 1) & 0x00FFFFFF); }

// Nothing to prepare: readGraphics takes the state from the object's fields on each call.
void graphicsInit(KvmCall *) {}

}  // namespace midpnatives

// Shared inside the photo viewer: its log, the number readers of page arguments and the
// cache-window index arithmetic.
#ifndef PHOTO_INTERNAL_H
#define PHOTO_INTERNAL_H

#include "photo.h"
#include "sdk_print.h"

#include <cstdint>
#include <string>

#define PHOTO_LOG(level, ...) SDK_LOG("debug-photo-level", (level), __VA_ARGS__)

namespace photo {

// The leading decimal digits of a page's text after blanks (no sign: "-3" and "x" read 0),
// saturating at INT32_MAX.
int32_t readUnsigned(const char *text);
// The leading hexadecimal digits (an optional "#" or "0x" first), 0 when none.
uint32_t readHex(const char *text);
bool startsWithNoCase(const char *text, const char *prefix);
// Copies at most size - 1 bytes and terminates.
void copyText(char *out, size_t size, const char *text);

// index modulo count, always in [0, count) for count > 0.
inline int wrapIndex(int index, int count) {
  const int r = index % count;
  return r < 0 ? r + count : r;
}
// Whether the entries at distance d on both sides of the current picture are distinct from
// each other and from the current one: 2d + 1 pictures fit in the list.
inline bool distanceFits(int distance, int count) { return 2 * distance + 1 <= count; }

inline int slotOf(int index) { return index % PHOTO_MAX_FILES; }

// The "transport" table, or null.
TransportInterface *transport();
// Releases what an entry holds: a web entry's session (which owns its data) or a local
// entry's stream; the slot's image source and raw copy too when `withSource`.
void dropEntry(PhotoPluginInstance *instance, int slot, bool withSource);
// Invalidates the whole plug-in window.
void invalidate(PhotoPluginInstance *instance);
// The current picture's frame: current_frame kept below the frame count; a source that gives
// no frame is destroyed. Null when there is none.
ImageSourceFrame *currentFrame(PhotoPluginInstance *instance);
int64_t nowMs();
// Draws the frame fitted or zoomed into the window's context, through the transition's
// off-screen step while one runs. 0, or -1.
int drawPicture(PhotoPluginInstance *instance, ImageSourceFrame *frame, cairo_t *windowCr, int zoom);
// What a draw leaves behind (sizes, information string to the page, slide restart); with
// `sizesSet` the drawing has set the scale and the size drawn, else the fitted ones are taken.
int reportDrawn(PhotoPluginInstance *instance, bool sizesSet);
// (Re-)arms the instance's one-shot animation timer.
void armTimer(PhotoPluginInstance *instance, int delayMs);
// The rotated drawing's scale and the size it covers in the area.
void rotatedGeometry(int angle, int areaWidth, int areaHeight, int width, int height, double *scale, int *drawnWidth,
                     int *drawnHeight);

}  // namespace photo

#endif

// The MIDP layer's natives and the helpers they share: field access the kit has no call for
// (shorts, short arrays), the Graphics state and its drawing target.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kvm_native.h"
#include "mc_mem.h"
#include "midp_lcdui.h"
#include "pcsl_font.h"
#include "pcsl_graphics.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace midpnatives {

inline constexpr const char *kNullPointer = "java/lang/NullPointerException";
inline constexpr const char *kIllegalArgument = "java/lang/IllegalArgumentException";
inline constexpr const char *kArrayIndex = "java/lang/ArrayIndexOutOfBoundsException";
inline constexpr const char *kStringIndex = "java/lang/StringIndexOutOfBoundsException";
inline constexpr const char *kOutOfMemory = "java/lang/OutOfMemoryError";
inline constexpr const char *kImageSig = "Ljavax/microedition/lcdui/Image;";

// A buffer of McMem_malloc, freed when it leaves scope.
struct McFree {
  void operator()(void *p) const { MC_FREE(p); }
};
template <typename T> using McBuffer = std::unique_ptr<T[], McFree>;
template <typename T> McBuffer<T> allocate(size_t count) {
  return McBuffer<T>(static_cast<T *>(MC_MALLOC(count ? count * sizeof(T) : 1)));
}

int32_t shortField(KvmCall *call, KvmHandle object, const char *name);

// A finalizer's guard: true when `this` belongs to the run in progress. The machine outlives
// a run, and its finalizer thread may finalize an ended run's object during a later run: the
// handle that object holds (an image, a font peer, a connection) names nothing of its own
// any more and may name what this run made since, so it is left alone.
inline bool finalizesOwnRun(KvmCall *call, const char *what) {
  if (kvm_thisOfCurrentRun(call)) return true;
  KVM_LOG("[midp] finalize of %s: an ended run's object, its handle left alone\n", what);
  return false;
}

// The range rule of the string and array natives: offset and len inside [0, length].
inline bool rangeBad(int64_t offset, int64_t len, int64_t length) {
  return offset < 0 || offset > length || len < 0 || len > length || offset + len < 0 || offset + len > length;
}

// The drawing state of `this` Graphics, read once per call.
struct GraphicsState {
  int32_t transX = 0, transY = 0;
  uint32_t pixel = 0;
  int32_t style = 0;
  PcslRect clip{};
  int target = 0;  // graphics handle; 0 raised IllegalArgumentException
};

// Reads the state and resolves the target; false when an exception was raised.
bool readGraphics(KvmCall *call, GraphicsState *state);

// A text's UTF-16 units in a buffer of the memory layer.
bool drawText(KvmCall *call, const uint16_t *chars, int count, int32_t x, int32_t y, int anchor);

// A Java font's peer is a number naming its font object (a pointer does not fit the int
// field): the object, or null for 0 and unknown numbers.
PcslFontImpl *fontOfPeer(int32_t peer);

// Rows.
void sslModExp(KvmCall *);
void sslArc4(KvmCall *);
void sslMd2Update(KvmCall *);
void sslMd2Final(KvmCall *);
void sslMd5Update(KvmCall *);
void sslMd5Final(KvmCall *);
void sslShaUpdate(KvmCall *);
void sslShaFinal(KvmCall *);
void sslCheckValidity(KvmCall *);
void sslPrepareState(KvmCall *);
void graphicsDrawLine(KvmCall *);
void graphicsDrawRect(KvmCall *);
void graphicsFillRect(KvmCall *);
void graphicsDrawRoundRect(KvmCall *);
void graphicsFillRoundRect(KvmCall *);
void graphicsDrawArc(KvmCall *);
void graphicsFillArc(KvmCall *);
void graphicsFillTriangle(KvmCall *);
void graphicsDrawRGB(KvmCall *);
void graphicsDoCopyArea(KvmCall *);
void graphicsDrawImage(KvmCall *);
void graphicsDrawRegion(KvmCall *);
void graphicsDrawString(KvmCall *);
void graphicsDrawSubstring(KvmCall *);
void graphicsDrawChars(KvmCall *);
void graphicsDrawChar(KvmCall *);
void graphicsGetPixel(KvmCall *);
void graphicsGetDisplayColor(KvmCall *);
void graphicsInit(KvmCall *);

void fontInit(KvmCall *);
void fontCharWidth(KvmCall *);
void fontCharsWidth(KvmCall *);
void fontStringWidth(KvmCall *);
void fontSubstringWidth(KvmCall *);
void fontFinalize(KvmCall *);

void eventIncomingCall(KvmCall *);
void eventSendKeyUp(KvmCall *);
void eventGetKeyCode(KvmCall *);
void eventGetSystemKey(KvmCall *);
void eventGetGameAction(KvmCall *);
void eventGetKeyName(KvmCall *);
void eventUpdateCommandSet(KvmCall *);
void eventMenuPointerEvent(KvmCall *);
void eventMenuKeyEvent(KvmCall *);
void eventDismissMenu(KvmCall *);
void eventPaintMenu(KvmCall *);
void mainInitSystemLabels(KvmCall *);
void deviceShowBacklight(KvmCall *);
void eventsOpen(KvmCall *);
void eventsReadInt(KvmCall *);
void eventsReadUTF(KvmCall *);
void screenGetDigest(KvmCall *);

void deviceCapsInit(KvmCall *);
void displayRefresh(KvmCall *);
void displayNothing(KvmCall *);
void displayPlayAlertSound(KvmCall *);
void displayVibrate(KvmCall *);
void displayableGrabFullScreen(KvmCall *);
void choiceUpdatePopupElements(KvmCall *);
void choiceGetPopupSelection(KvmCall *);
void gameDeviceCapsInit(KvmCall *);

void imageGetRGB(KvmCall *);
void immutableDecodeImage(KvmCall *);
void immutableDecodeRGBImage(KvmCall *);
void immutableLoadIcon(KvmCall *);
void immutableCreateRegion(KvmCall *);
void immutableCreateCopy(KvmCall *);
void immutableFinalize(KvmCall *);
void mutableCreate(KvmCall *);
void mutableFinalize(KvmCall *);

void gb2312ByteToChar(KvmCall *);
void gb2312CharToByte(KvmCall *);
void convGetHandler(KvmCall *);
void convNothing(KvmCall *);

void fileAvailableStorage(KvmCall *);
void fileOpenList(KvmCall *);
void fileCloseList(KvmCall *);
void fileNextThatStartsWith(KvmCall *);
void fileDeleteStorage(KvmCall *);
void fileStorageExists(KvmCall *);
void fileRenameStorage(KvmCall *);
void fileInitStorageRoot(KvmCall *);
void rasOpen(KvmCall *);
void rasRead(KvmCall *);
void rasWrite(KvmCall *);
void rasPosition(KvmCall *);
void rasSizeOf(KvmCall *);
void rasTruncate(KvmCall *);
void rasClose(KvmCall *);
void rasFinalize(KvmCall *);

}  // namespace midpnatives

// The Font natives: a Java font's object is made by init and destroyed by finalize; the width
// natives measure with it. Objects are named to Java by peer numbers from a table of this
// module (slot + 1), since the int field cannot hold a pointer.

#include <mutex>
#include <vector>

#include "midp_natives.h"

namespace midpnatives {

namespace {

std::mutex gPeersMutex;
std::vector<PcslFontImpl *> gPeers;

int32_t addPeer(PcslFontImpl *font) {
  std::lock_guard hold(gPeersMutex);
  for (size_t i = 0; i < gPeers.size(); ++i) {
    if (!gPeers[i]) {
      gPeers[i] = font;
      return static_cast<int32_t>(i + 1);
    }
  }
  gPeers.push_back(font);
  return static_cast<int32_t>(gPeers.size());
}

PcslFontImpl *takePeer(int32_t peer) {
  std::lock_guard hold(gPeersMutex);
  if (peer <= 0 || static_cast<size_t>(peer) > gPeers.size()) return nullptr;
  PcslFontImpl *font = gPeers[static_cast<size_t>(peer) - 1];
  gPeers[static_cast<size_t>(peer) - 1] = nullptr;
  return font;
}

// Java style bits to the font objects' flags: bold 1 -> 2, italic 2 -> 1, underline and 8 kept.
int layerFlags(int style) { return (style & 1 ? 2 : 0) | (style & 2 ? 1 : 0) | (style & 12); }

// The font of `this`, or null with NullPointerException raised.
PcslFontImpl *fontOf(KvmCall *call) {
  PcslFontImpl *font = fontOfPeer(kvm_getIntField(call, kvm_this(call), "peer"));
  if (!font) kvm_raise(call, kNullPointer, "");
  return font;
}

// Measures count units taken from a string or char array; the result is 0 on any failure.
void measure(KvmCall *call, KvmHandle source, bool isString, int offset, int count) {
  kvm_returnInt(call, 0);
  if (count == 0) return;
  McBuffer<uint16_t> units = allocate<uint16_t>(static_cast<size_t>(count));
  if (!units) return kvm_raise(call, kOutOfMemory, "");
  PcslFontImpl *font = fontOf(call);
  if (!font) return;
  if (isString) kvm_getStringRegion(call, source, offset, count, units.get());
  else kvm_getCharRegion(call, source, offset, count, units.get());
  kvm_returnInt(call, pcsl_font_measureChars(font, units.get(), count));
}

// charsWidth and substringWidth: (source, offset, len) checked against the source's length.
void measureRange(KvmCall *call, bool isString) {
  KvmHandle source = kvm_argObject(call, 1);
  const int offset = kvm_argInt(call, 2), len = kvm_argInt(call, 3);
  const int length = isString ? kvm_stringLength(call, source) : kvm_arrayLength(call, source);
  kvm_returnInt(call, 0);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  if (rangeBad(offset, len, length)) return kvm_raise(call, isString ? kStringIndex : kArrayIndex, "");
  measure(call, source, isString, offset, len);
}

}  // namespace

PcslFontImpl *fontOfPeer(int32_t peer) {
  std::lock_guard hold(gPeersMutex);
  if (peer <= 0 || static_cast<size_t>(peer) > gPeers.size()) return nullptr;
  return gPeers[static_cast<size_t>(peer) - 1];
}

void fontInit(KvmCall *call) {
  const int face = kvm_argInt(call, 1), style = kvm_argInt(call, 2), size = kvm_argInt(call, 3);
  PcslFontImpl *font = pcsl_font_createForSize(face, layerFlags(style), size);
  if (!font) return kvm_raise(call, kOutOfMemory, "create font fail");
  GraphicsFontMetrics metrics{};
  pcsl_font_getMetrics(font, &metrics);
  KvmHandle self = kvm_this(call);
  kvm_setIntField(call, self, "baseline", metrics.ascent);
  kvm_setIntField(call, self, "height", metrics.height);
  kvm_setIntField(call, self, "peer", addPeer(font));
}

void fontCharWidth(KvmCall *call) {
  const uint16_t unit = kvm_argChar(call, 1);
  kvm_returnInt(call, 0);
  if (PcslFontImpl *font = fontOf(call)) kvm_returnInt(call, pcsl_font_measureChars(font, &unit, 1));
}

void fontCharsWidth(KvmCall *call) { measureRange(call, false); }

void fontStringWidth(KvmCall *call) {
  KvmHandle str = kvm_argObject(call, 1);
  const int length = kvm_stringLength(call, str);
  kvm_returnInt(call, 0);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  measure(call, str, true, 0, length);
}

void fontSubstringWidth(KvmCall *call) { measureRange(call, true); }

void fontFinalize(KvmCall *call) {
  if (!finalizesOwnRun(call, "a font")) return;
  KvmHandle self = kvm_this(call);
  const int32_t peer = kvm_getIntField(call, self, "peer");
  if (peer == 0) return;
  if (PcslFontImpl *font = takePeer(peer)) pcsl_font_destroy(font);
  kvm_setIntField(call, self, "peer", 0);
}

}  // namespace midpnatives

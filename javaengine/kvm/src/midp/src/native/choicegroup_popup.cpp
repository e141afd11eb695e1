// Natives of the pop-up choice group (its native list) and of the game classes.

#include <algorithm>
#include <mutex>
#include <vector>

#include "../midp_menu.h"
#include "midp_entry.h"
#include "midp_natives.h"

namespace midpnatives {

// Copies the Java strings and images into native PopupItems, then resets and lays out the pop-up
// list; the other natives hand back the user's choice and the screen size. Java data is read
// before menuMutex is taken, so an exception raised on the way leaves the current list untouched.
// The selection is shared through PopupState under the same lock.
void choiceUpdatePopupElements(KvmCall *call) {
  KvmHandle strings = kvm_argObject(call, 1);
  KvmHandle images = kvm_argObject(call, 2);
  int count = kvm_argInt(call, 3);
  const int selected = kvm_argInt(call, 4);
  const int x = kvm_argInt(call, 5), y = kvm_argInt(call, 6);
  const int viewportWidth = kvm_argInt(call, 7), viewportHeight = kvm_argInt(call, 8);
  const int widthHint = kvm_argInt(call, 9);
  const bool header1 = kvm_argBoolean(call, 10) != 0, header2 = kvm_argBoolean(call, 11) != 0;
  // The count comes from Java: no element beyond the strings array is read.
  count = std::clamp(count, 0, std::max(kvm_arrayLength(call, strings), 0));
  const int imageCount = images ? std::max(kvm_arrayLength(call, images), 0) : 0;
  std::vector<midp::PopupItem> items;
  items.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count && !kvm_raised(call); ++i) {
    midp::PopupItem item;
    item.position = i;
    KvmHandle text = kvm_objectArrayElement(call, strings, i);
    // Longer texts are cut to kPopupTextMax units; a length of zero or less leaves the text empty.
    const int length = std::min(kvm_stringLength(call, text), midp::kPopupTextMax);
    if (length > 0) {
      item.text.resize(static_cast<size_t>(length));
      kvm_getStringRegion(call, text, 0, length, item.text.data());
    }
    // The images array may be null or shorter than the strings; the items beyond it get no icon.
    KvmHandle image = i < imageCount ? kvm_objectArrayElement(call, images, i) : nullptr;
    if (image) {
      item.image = kvm_getIntField(call, image, "imgData");
      item.imageHeight = kvm_getIntField(call, image, "height");
      item.imageWidth = kvm_getIntField(call, image, "width");
      // Both 0 and -1 in imgData mean that there is nothing to draw.
      item.hasImage = item.image != -1 && item.image != 0;
    }
    items.push_back(std::move(item));
  }
  if (kvm_raised(call)) return;
  std::lock_guard hold(midp::menuMutex());
  // This also resets any choice that was not yet fetched.
  midp::popupInitMetrics();
  if (count == 0) return midp::popupLayout({}, 0, 0, 0, 0, 0, 0, false, false);
  midp::popupLayout(std::move(items), selected, x, y, viewportWidth, viewportHeight, widthHint, header1, header2);
}

void choiceGetPopupSelection(KvmCall *call) {
  std::lock_guard hold(midp::menuMutex());
  midp::PopupState &p = midp::popup();
  kvm_returnInt(call, p.choice < 0 ? -1 : p.choice);
  // Reading consumes the choice: a second call returns -1 until a new one is stored.
  p.choice = -1;
}

void gameDeviceCapsInit(KvmCall *call) {
  MidpDeviceCaps caps{};
  midp_screen_getCaps(&caps);
  kvm_setIntField(call, kvm_this(call), "width", caps.width);
  kvm_setIntField(call, kvm_this(call), "height", caps.height);
}

}  // namespace midpnatives

// Natives of the display and device classes: the device description, refresh, the
// full-screen switch and the display's empty device calls.

#include <mutex>

#include "../midp_menu.h"
#include "midp_entry.h"
#include "midp_natives.h"
#include "pcsl_thread.h"

namespace midpnatives {

// Fills the Java device object from the screen's capabilities and carries out refresh and
// full-screen requests from Java. Calls the device has no support for get an empty body or a
// result of false or 0. The full-screen switch changes state shared with the menu and pop-up code,
// so it runs under menuMutex.
void deviceCapsInit(KvmCall *call) {
  MidpDeviceCaps caps{};
  midp_screen_getCaps(&caps);
  KvmHandle self = kvm_this(call);
  kvm_setIntField(call, self, "width", caps.width);
  kvm_setIntField(call, self, "height", caps.height);
  kvm_setIntField(call, self, "adornedHeight", caps.adornedHeight);
  kvm_setIntField(call, self, "eraseColor", caps.eraseColor);
  kvm_setIntField(call, self, "displayDepth", caps.displayDepth);
  // Capabilities of 0x11 set displayIsColor and isDoubleBuffered and leave the pointer, motion and
  // repeat flags false.
  kvm_setBooleanField(call, self, "displayIsColor", (caps.capabilities & 0x01) != 0);
  kvm_setBooleanField(call, self, "pointerSupported", (caps.capabilities & 0x02) != 0);
  kvm_setBooleanField(call, self, "motionSupported", (caps.capabilities & 0x04) != 0);
  kvm_setBooleanField(call, self, "repeatSupported", (caps.capabilities & 0x08) != 0);
  kvm_setBooleanField(call, self, "isDoubleBuffered", (caps.capabilities & 0x10) != 0);
  kvm_setIntField(call, self, "numAlphaLevels", caps.alphaLevels);
  kvm_setIntField(call, self, "keyCodeUp", -1);
  kvm_setIntField(call, self, "keyCodeDown", -2);
  kvm_setIntField(call, self, "keyCodeLeft", -3);
  kvm_setIntField(call, self, "keyCodeRight", -4);
  kvm_setIntField(call, self, "keyCodeSelect", -5);
}

void displayRefresh(KvmCall *call) {
  const int x1 = kvm_argInt(call, 1), y1 = kvm_argInt(call, 2);
  const int x2 = kvm_argInt(call, 3), y2 = kvm_argInt(call, 4);
  // Java passes two corners, the second one exclusive: (10, 20) to (110, 70) becomes a size of 100
  // by 50.
  midp_screen_refresh(x1, y1, x2 - x1, y2 - y1);
  // Gives other threads a turn after each refresh.
  pcsl_thread_yield();
}

void displayNothing(KvmCall *) {}
void displayPlayAlertSound(KvmCall *call) { kvm_returnBoolean(call, 0); }
void displayVibrate(KvmCall *call) { kvm_returnInt(call, 0); }

void displayableGrabFullScreen(KvmCall *call) {
  const int mode = kvm_argBoolean(call, 1) ? 1 : 0;
  std::lock_guard hold(midp::menuMutex());
  // The wish is stored apart from the mode in force, because popupLayout switches to mode 0
  // without changing requestedMode.
  midp::menu().requestedMode = mode;
  midp::setScreenMode(mode);
}

}  // namespace midpnatives

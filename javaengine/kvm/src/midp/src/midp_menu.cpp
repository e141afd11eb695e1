// Keys offered to the native choice popup and the native command menu before they reach
// Java, and the menu's and popup's state.

#include "midp_menu.h"

#include "graphics_font.h"
#include "midp_entry.h"
#include "pcsl_font.h"
#include "sdk_print.h"

// Decides which keys the native popup and menu take, and updates selection and scrolling as they
// do. Each handler returns 1 when it took the key and then writes to out what should go to Java,
// or kConsumed for nothing; 0 leaves the key to the next receiver. State lives in two
// function-local objects shared with the drawing code, and a change on screen is followed by a
// full repaint or a redraw of two rows. midp_initMenu must run before keys arrive, since it sets
// the row height and colours.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace midp {

// Recursive because callers such as handleMessage hold it while calling handlers that lock it
// again; a plain mutex would deadlock there.
std::recursive_mutex &menuMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

MenuState &menu() {
  static MenuState state;
  return state;
}

PopupState &popup() {
  static PopupState state;
  return state;
}

int menuItemCount() {
  const int count = menu().count - menu().firstMenuIndex;
  return count > 0 ? count : 0;
}

}  // namespace midp

using namespace midp;

namespace {

// The popup handler's range test relies on its keys lying between -7 and -1. kOpenMenu and
// kCloseMenu share the values of kUp and kDown, so what out means depends on which handler filled
// it.
constexpr int kUp = -1, kDown = -2, kSelect = -5, kSoft1 = -6, kSoft2 = -7;

// Closing restores the command bar and its button commands.
void closeMenu() { dismissMenu(); }

void openMenu() {
  MenuState &m = menu();
  MidpDeviceCaps caps{};
  midp_screen_getCaps(&caps);
  m.totalHeight = menuItemCount() * m.rowHeight;
  m.visibleHeight = caps.adornedHeight - m.originY - m.titleHeight - 36;
  // A short list counts as filling the view: three rows of 20 in a view of 100 give a total of
  // 100, not 60.
  if (m.totalHeight < m.visibleHeight) m.totalHeight = m.visibleHeight;
  m.firstVisible = m.selected = m.scrollOffset = 0;
  // While the menu is open either soft key closes it; closeMenu puts the commands of the bar back.
  m.buttonCommands[0] = m.buttonCommands[1] = kCloseMenu;
  drawSoftLabel(0, m.labels[2].units, m.labels[2].length);
  drawSoftLabel(1, nullptr, 0);
  m.open = true;
  paintMenu();
}

}  // namespace

extern "C" {

void midp_initMenu(void) {
  std::lock_guard hold(menuMutex());
  // Must come before the assignment of a fresh MenuState, which would lose the pointer to the
  // command list the menu owns.
  freeCommands();
  MenuState &m = menu();
  m = MenuState{};
  GraphicsFontMetrics metrics{};
  if (PcslFontImpl *font = pcsl_font_getDefault()) pcsl_font_getMetrics(font, &metrics);
  m.rowHeight = metrics.ascent + metrics.descent + metrics.lineGap;
  m.titleHeight = m.rowHeight;
  m.black = lcdui_deviceColor(0x000000, 0);
  m.white = lcdui_deviceColor(0xFFFFFF, 255);
  m.grey = lcdui_deviceColor(0xAFAFAF, 175);
  m.darkGrey = lcdui_deviceColor(0x606060, 96);
  popupInitMetrics();
}

// Drops the commands, the selection and the popup but keeps labels, row height and colours, unlike
// midp_initMenu, which starts from a blank state.
void midp_resetMenu(void) {
  std::lock_guard hold(menuMutex());
  MenuState &m = menu();
  freeCommands();
  m.firstMenuIndex = 0;
  m.open = false;
  m.selected = m.firstVisible = m.scrollOffset = 0;
  m.buttonCommands[0] = m.buttonCommands[1] = kNoCommand;
  popup() = PopupState{};
}

// Takes no lock itself, so the caller must hold menuMutex(), as midp_handleMenuKey does. A command
// id of 0 or more goes straight to out; kNoCommand returns 0 and leaves the key to Java.
int midp_handleSoftKey(int code, int *out) {
  MenuState &m = menu();
  KVM_LOG("[kvm][midp_handleSoftKey]buttonCommands[0]=%d, buttonCommands[1]=%d\n", m.buttonCommands[0],
          m.buttonCommands[1]);
  const int command = m.buttonCommands[code == kSoft1 ? 0 : 1];
  if (command >= 0) {
    *out = command;
    return 1;
  }
  if (command == kOpenMenu && !m.open) {
    openMenu();
    *out = kOpenMenu;
    return 1;
  }
  if (command == kCloseMenu && m.open) {
    *out = kCloseMenu;
    closeMenu();
    return 1;
  }
  return 0;
}

int midp_handleMenuKey(int code, int *out) {
  if (out == nullptr) return 0;
  std::lock_guard hold(menuMutex());
  if (code == kSoft1 || code == kSoft2) return midp_handleSoftKey(code, out);
  MenuState &m = menu();
  if (!m.open) return 0;
  const int items = menuItemCount();
  if (code >= '1' && code <= '9') {
    const int item = code - '0';
    // Digits pick an item only in lists of up to nine, the same limit under which drawRow shows
    // the row marks. With three items, '2' takes the second and '4' is not taken.
    if (items >= 10 || item > items) return 0;
    *out = m.commands[m.firstMenuIndex + item - 1].id();
    closeMenu();
    return 1;
  }
  if (code == kSelect) {
    // An empty menu has nothing to select, so it stays open and the key passes on.
    if (m.selected >= items) return 0;
    *out = m.commands[m.firstMenuIndex + m.selected].id();
    closeMenu();
    return 1;
  }
  if (code == kDown) {
    *out = kConsumed;
    if (m.selected < items - 1) {
      ++m.selected;
      // Scrolls by one row once the selection's lower edge leaves the view. With rows of 20 and a
      // view of 100, moving from row 4 to 5 gives 120 > 100, so firstVisible becomes 1 and
      // scrollOffset 20.
      if ((m.selected - m.firstVisible + 1) * m.rowHeight > m.visibleHeight) {
        ++m.firstVisible;
        m.scrollOffset += m.rowHeight;
        paintMenu();
      } else {
        // Without scrolling only the old and the new row change their look, so just these two are
        // drawn.
        drawMenuRows(m.selected - 1, m.selected);
      }
    } else if (m.scrollOffset + m.originY + 6 + m.titleHeight + m.visibleHeight < m.totalHeight) {
      paintMenu();
    }
    return 1;
  }
  if (code == kUp) {
    *out = kConsumed;
    if (m.selected == 0) {
      if (m.scrollOffset != 0) {
        m.scrollOffset = 0;
        paintMenu();
      }
      return 1;
    }
    --m.selected;
    if (m.selected < m.firstVisible) {
      --m.firstVisible;
      m.scrollOffset -= m.rowHeight;
      if (m.scrollOffset < 0) m.scrollOffset = 0;
      paintMenu();
    } else {
      drawMenuRows(m.selected, m.selected + 1);
    }
    return 1;
  }
  return 0;
}

int midp_handlePopupKey(int code, int *out) {
  if (out == nullptr) return 0;
  std::lock_guard hold(menuMutex());
  PopupState &p = popup();
  // Keys outside -7 to -1, digits among them, are not taken even while the popup is open.
  if (!p.open || code < kSoft2 || code > kUp) return 0;
  *out = code;
  switch (code) {
    case kSelect:
      // Java wants the element's position in its own list, which is taken from the item; the
      // highlighted index stands in when there is no such item.
      p.choice = p.highlighted < static_cast<int>(p.items.size()) ? p.items[p.highlighted].position : p.highlighted;
      p.open = false;
      break;
    case kDown:
      *out = kConsumed;
      // On the last item with the view already at the bottom nothing would change, so the key is
      // consumed without a repaint.
      if (p.highlighted >= p.count - 1 && p.scrollOffset + p.visibleHeight >= p.totalHeight) break;
      if (p.highlighted < p.count - 1) {
        ++p.highlighted;
        if (p.rowHeight > 0 && (p.highlighted - p.firstVisible + 1) * p.rowHeight > p.visibleHeight) {
          ++p.firstVisible;
          p.scrollOffset += p.rowHeight;
        }
      }
      paintPopup();
      break;
    case kUp:
      *out = kConsumed;
      if (p.highlighted == 0) {
        if (p.scrollOffset == 0) break;
        p.scrollOffset = 0;
        p.firstVisible = 0;
      } else {
        --p.highlighted;
        if (p.highlighted < p.firstVisible) {
          --p.firstVisible;
          p.scrollOffset -= p.rowHeight;
        }
      }
      paintPopup();
      break;
    default:  // left, right and both soft keys close the popup as a select
      *out = kSelect;
      // choice is not updated on this path; only the select key above records one.
      p.open = false;
      break;
  }
  return 1;
}

}  // extern "C"

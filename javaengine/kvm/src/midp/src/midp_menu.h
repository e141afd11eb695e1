// The state of the native command menu and of the native choice popup, shared by the event
// wait's key handling and the command and choice-group natives. Touched only with
// midp::menuMutex() held.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace midp {

// Button commands besides a command id.
inline constexpr int kOpenMenu = -1;
inline constexpr int kCloseMenu = -2;
inline constexpr int kNoCommand = -3;
// A key taken without anything for Java.
inline constexpr int kConsumed = -111;

// One command of the list: labels of SDK memory, lengths and flags packed as the command
// bar and menu read them.
struct MidpCommand {
  int32_t priority = 0;
  uint16_t *shortLabel = nullptr;
  int32_t shortWord = 0;  // length (low 8 bits), 0x100 when a long label is present
  uint16_t *longLabel = nullptr;
  int32_t longWord = 0;  // length (low 8 bits), type (bits 8-11), id (bits 12 and up)

  int shortLength() const { return shortWord & 0xFF; }
  bool hasLong() const { return (shortWord & 0x100) != 0; }
  int longLength() const { return longWord & 0xFF; }
  int type() const { return longWord >> 8 & 0xF; }
  int32_t id() const { return longWord >> 12; }
};

inline constexpr int kMaxLabel = 127;
inline constexpr int kMaxSoftLabel = 12;
inline constexpr int kCommandBarHeight = 19;

// The commands' wording as Java holds it, for building the list.
struct CommandSource {
  int32_t priority = 0;
  int32_t type = 0;
  int32_t id = 0;
  const uint16_t *shortLabel = nullptr;
  int shortLength = 0;
  const uint16_t *longLabel = nullptr;  // none when null
  int longLength = 0;
};

// A label of the system texts (row marks, menu, menu open, popup).
struct SystemLabel {
  uint16_t units[kMaxSoftLabel] = {};
  int length = 0;
};

struct MenuState {
  MidpCommand *commands = nullptr;
  int count = 0;
  int firstMenuIndex = 0;  // the first command listed in the menu
  int buttonCommands[2] = {kNoCommand, kNoCommand};
  bool open = false;
  int selected = 0;
  int firstVisible = 0;
  int scrollOffset = 0;
  int rowHeight = 0;
  int visibleHeight = 0;
  int totalHeight = 0;
  int originX = 190;
  int originY = 160;
  int titleHeight = 0;
  uint32_t black = 0, white = 0, grey = 0, darkGrey = 0;
  int screenMode = 0;     // 0 normal, 1 full screen
  int requestedMode = 0;  // the mode Java last asked for
  int barHeight = kCommandBarHeight;
  SystemLabel labels[4];
  SystemLabel bar[2];  // the texts the command bar shows, left and right
};

inline constexpr int kPopupTextMax = 40;
inline constexpr int kPopupIcon = 12;

struct PopupItem {
  int position = 0;  // the element's position in the Java list
  std::vector<uint16_t> text;
  bool hasImage = false;
  int imageHeight = 0;
  int imageWidth = 0;
  int image = 0;
};

// The native list of a pop-up choice group.
struct PopupState {
  bool open = false;
  std::vector<PopupItem> items;
  int count = 0;
  int highlighted = 0;
  int choice = -1;  // the item chosen with select, read once by Java
  int firstVisible = 0;
  int scrollOffset = 0;
  int rowHeight = 0;
  int visibleHeight = 0;
  int totalHeight = 0;
  int x = 0, y = 0;
  int viewportWidth = 0, viewportHeight = 0;
  int width = 0, height = 0;  // the content's W and H
  int topOffset = 0;
  int bottomLimit = 0;
  bool arrows = false, upActive = false, downActive = false;
  uint32_t foreground = 0, background = 0;
};

std::recursive_mutex &menuMutex();
MenuState &menu();
PopupState &popup();

// The number of commands listed in the menu.
int menuItemCount();

// The list of sources (item commands first): the soft-key choice in first place, the rest in
// menu order when the screen has more than two commands; null when memory ran out.
MidpCommand *buildCommands(const CommandSource *sources, int count, int screenCount);
void freeCommandList(MidpCommand *list, int count);
// Installs the list (the menu state owns it) and draws the command bar.
void setCommands(MidpCommand *list, int count);
void freeCommands();
void drawSoftLabel(int side, const uint16_t *text, int length);
void setScreenMode(int mode);
void restoreScreenMode();
void dismissMenu();
void setSystemLabel(int index, const uint16_t *units, int length);
// The key table.
const char *keyName(int code);
int gameAction(int code);
int keyCodeOf(int action);
int systemKey(int code);

// Repaints; both draw nothing while no screen is up.
void paintMenu();
void drawMenuRows(int rowA, int rowB);
void paintPopup();
// Drawing helpers over the screen's graphics handle; colours are device colours.
uint32_t toArgb(uint32_t device);
void fill(int graphics, uint32_t device, int x, int y, int width, int height);
void line(int graphics, uint32_t device, int x1, int y1, int x2, int y2);
int textWidth(const uint16_t *text, int length);
void drawText(int graphics, const uint16_t *text, int length, uint32_t device, int x, int y, int anchor);

// Clears the popup (closed, no items) and takes the row height and colours.
void popupInitMetrics();
// Lays the items out in the viewport, opens the popup and draws it.
void popupLayout(std::vector<PopupItem> items, int selected, int x, int y, int viewportWidth, int viewportHeight,
                 int widthHint, bool header1, bool header2);

}  // namespace midp

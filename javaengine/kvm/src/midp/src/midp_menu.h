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

struct MenuCommand {
  std::vector<uint16_t> label;
  std::vector<uint16_t> longLabel;
  int32_t id = 0;
};

struct MenuState {
  std::vector<MenuCommand> commands;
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
};

struct PopupState {
  bool open = false;
  int count = 0;
  int highlighted = 0;
  int choice = -1;  // the item chosen with select, read once by Java
  int firstVisible = 0;
  int scrollOffset = 0;
  int rowHeight = 0;
  int visibleHeight = 0;
  int totalHeight = 0;
};

std::recursive_mutex &menuMutex();
MenuState &menu();
PopupState &popup();

// The number of commands listed in the menu.
int menuItemCount();

// Repaints; both draw nothing while no screen is up.
void paintMenu();
void drawMenuRows(int rowA, int rowB);
void paintPopup();

}  // namespace midp

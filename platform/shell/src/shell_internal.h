// Pieces of the shell shared between its files.
#pragma once

#include "wbx_instance.h"
#include "wbx_shell.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace shell {

// The ping of an instance and the watchdog's loop are the small executable's too
// (wbx_instance.h).
using instance::kPingTimeoutMs;
using instance::Ping;
using instance::PingState;
using instance::watch;
inline Ping pingInstance(const char *fsRoot, char request, int timeoutMs) {
  return instance::ping(fsRoot, request, timeoutMs);
}

// Kills the peer of an unanswered ping (our own user only; with onlyPid > 0 only that pid).
bool killHung(const Ping &ping, pid_t onlyPid);
// 1: this process owns the instance name now; 0: a live instance answered; -1: failure.
int claimInstance(const char *fsRoot);
int listenFd();
void releaseInstance();
// Starts a program without a shell: only the standard descriptors, default signal handling,
// reaped by a thread of its own when it ends. `searchPath` looks the file up in PATH. `envp`
// null: this process's environment. The pid, or -1 with the reason logged.
pid_t spawnDetached(const char *file, char *const argv[], bool searchPath, char *const envp[] = nullptr);
// Keeps the library preloads the process was started with (before the box changes them for
// the engine's processes), for the watchdog copy.
void rememberStartPreload();
pid_t spawnWatchdog();

// ---- The menu ----------------------------------------------------------------------------

struct MenuItem {
  int id;
  std::string label;  // UTF-8, as stored (with its "&" accelerator mark)
  bool enabled;
  bool separatorAfter;
};

// The popup menu's items, shared by the UI thread (which changes them) and readers on other
// threads, under one lock.
class MenuModel {
 public:
  MenuModel();
  std::string label(int id);
  bool hasItem(int id);
  bool enabled(int id);
  void setLabel(int id, const std::string &label);
  void enable(int id, bool on);
  void remove(int id);
  std::vector<MenuItem> items();

 private:
  MenuItem *find(int id);
  std::mutex lock_;
  std::vector<MenuItem> items_;
};

// Menu labels.
extern const char *const kLabelInspectStart;
extern const char *const kLabelInspectStop;
extern const char *const kLabelHideMouse;
extern const char *const kLabelShowMouse;
extern const char *const kLabelShowRemote;
extern const char *const kLabelHideRemote;
extern const char *const kLabelExitMiddleware;
extern const char *const kLabelStartMiddleware;
// The card slot's item (40020): the change it makes, from the card file's state.
extern const char *const kLabelInsertCard;
extern const char *const kLabelRemoveCard;

// The TV window as the display's host (shell_display.cpp): publish it once it exists, let the
// display see each event first (true when the event was the display's own), withdraw it before
// the window goes.
// Switches Xlib's locking on; called before any Xlib call of the process (other threads open
// their own connections while the window is being made).
void displayThreadsOn();
// A title of plain ASCII is also the window's WM_NAME as a STRING: in a UTF-8 locale SDL
// writes WM_NAME as UTF8_STRING only, which clients reading it as plain text (XFetchName)
// do not find. Other titles keep SDL's (the window manager shows _NET_WM_NAME anyway).
void displayPlainTitle(SDL_Window *tv, const std::string &title);
void displayPublish(SDL_Window *tv);
bool displayEvent(const SDL_Event &e);
void displayWithdraw();

// The status the box ends with when its X server goes away (shell_xio.cpp).
constexpr int kDisplayLostStatus = 3;
// Makes a lost X connection log one line and end the process at once. Installed after the
// video start; a timer takes it back from libraries that install their own later, until the
// UI loop ends.
void installDisplayLostHandler();
void stopReclaimingDisplayLostHandler();

}  // namespace shell

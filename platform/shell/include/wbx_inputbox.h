/* The shell's small modal question box: a prompt, a text field (or, in address mode, a text
 * field with the recently opened addresses of "winuri.ini") and OK / Cancel.
 *
 * run() blocks the calling thread (the UI thread) in a loop of its own over SDL's queue; events
 * that are not the box's own go to the foreign-event handler (the shell answers liveness pings
 * there) and, when not handled, are queued again once the box has closed. A stop request of
 * the program (the handler says which events are) ends the box as cancelled, and is then
 * queued again too. Input of other windows is dropped while the box is open (the owner is
 * disabled). */
#ifndef WBX_INPUTBOX_H
#define WBX_INPUTBOX_H

#ifdef __cplusplus
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;
struct SDL_Window;
typedef struct WbxInifile WbxInifile;

class WbxInputbox {
 public:
  enum Mode { kPlain = 0, kAddress = 1 };
  enum Focus { kFocusInput = 0, kFocusOk = 1, kFocusCancel = 2 };
  // What the handler of events the box does not own did with one.
  enum Foreign {
    kForeignDefer = 0,    // not handled: queued again once the box has closed
    kForeignHandled = 1,  // handled while the box stays open
    kForeignStop = 2,     // a stop request: the box ends as cancelled, the event is queued again
  };
  using ForeignHandler = int (*)(const SDL_Event &);

  WbxInputbox(SDL_Window *owner, int mode);
  virtual ~WbxInputbox();
  WbxInputbox(const WbxInputbox &) = delete;
  WbxInputbox &operator=(const WbxInputbox &) = delete;

  void setWidth(int width);
  void setHeight(int height);  // 124 or less is ignored
  // Shows the box modally: 1 confirmed, 0 cancelled or the box could not be made.
  int run(const char *title, const char *prompt, const char *defaultText);
  const char *text() const;  // the confirmed text, null until confirmed
  long number() const;       // that text in base 10 (strtol)
  // Address mode with a confirmed text: records it in the history and saves "winuri.ini".
  void remember();

  // The recent addresses offered by the last run (address mode), in slot order.
  const std::vector<std::string> &history() const { return history_; }

  // Offers these texts in the drop-down list instead of the stored addresses (Up / Down step
  // through them; the first one is the starting text).
  void setChoices(const std::vector<std::string> &choices);

  static void setForeignHandler(ForeignHandler handler);
  // The SDL window id of the open box (0 when none): any thread, for routing and tests.
  static uint32_t openWindowId();
  // The focused control of the open box (a Focus value).
  static int openFocus();

 private:
  void loadHistory();
  void draw(SDL_Window *window);

  SDL_Window *owner_;
  char *result_ = nullptr;
  long number_ = 0;
  WbxInifile *store_ = nullptr;
  int mode_;
  int width_ = 400;
  int height_ = 125;
  std::vector<std::string> history_;
  std::string edit_;
  std::string prompt_;
  int focus_ = kFocusInput;
  bool choicesSet_ = false;
};
#endif

#endif

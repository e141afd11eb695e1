// The modal question box of the shell (address to open, memory statistics level).
#include "wbx_inputbox.h"

#include "wbx_logfile.h"
#include "wbx_windevice.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kHistoryFile = "winuri.ini";
// The most recent addresses kept; the oldest goes when a new one comes to a full history.
constexpr int kHistoryMax = 64;
constexpr const char *kFonts[] = {
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

std::atomic<uint32_t> g_openId{0};
std::atomic<int> g_openFocus{0};
std::atomic<WbxInputbox::ForeignHandler> g_foreign{nullptr};

bool sameText(const std::string &a, const char *b) { return b && strcasecmp(a.c_str(), b) == 0; }

Uint32 eventWindow(const SDL_Event &e) {
  switch (e.type) {
    case SDL_KEYDOWN: case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_WINDOWEVENT: return e.window.windowID;
    default: return 0;
  }
}

bool inside(int x, int y, const SDL_Rect &r) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// Removes the last UTF-8 character of a text.
void dropLastChar(std::string &text) {
  if (text.empty()) return;
  size_t n = text.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.erase(n);
}

// The history slots worth reading: "winuri.count", cut to the small maximum and to the last slot
// that is present in the file (a damaged count never makes a long walk over empty slots).
int historySlots(WbxInifile *store) {
  int count = WbxInifile_getInt(store, "winuri.count");
  if (count <= 0) return 0;
  if (count > kHistoryMax) count = kHistoryMax;
  while (count > 0 && !WbxInifile_getString(store, "winuri.url[%ld]", static_cast<long>(count - 1))) --count;
  return count;
}

}  // namespace

WbxInputbox::WbxInputbox(SDL_Window *owner, int mode) : owner_(owner), mode_(mode == kAddress ? kAddress : kPlain) {
  if (mode_ == kAddress) {
    store_ = WbxInifile_create();
    if (store_) WbxInifile_load(store_, kHistoryFile);  // a missing file leaves it empty
    loadHistory();
  }
}

WbxInputbox::~WbxInputbox() {
  std::free(result_);
  if (store_) WbxInifile_destroy(store_);
}

void WbxInputbox::setWidth(int width) {
  if (width > 0) width_ = width;
}

void WbxInputbox::setHeight(int height) {
  if (height > 124) height_ = height;
}

const char *WbxInputbox::text() const { return result_; }
long WbxInputbox::number() const { return number_; }

void WbxInputbox::setForeignHandler(ForeignHandler handler) { g_foreign.store(handler); }
uint32_t WbxInputbox::openWindowId() { return g_openId.load(); }
int WbxInputbox::openFocus() { return g_openFocus.load(); }

void WbxInputbox::setChoices(const std::vector<std::string> &choices) {
  history_ = choices;
  choicesSet_ = true;
}

void WbxInputbox::loadHistory() {
  history_.clear();
  if (!store_) return;
  const int count = historySlots(store_);
  for (int n = 0; n < count; ++n) {
    const char *url = WbxInifile_getString(store_, "winuri.url[%ld]", static_cast<long>(n));
    if (url && *url) history_.emplace_back(url);
  }
  if (history_.empty()) return;
  const char *last = WbxInifile_getString(store_, "winuri.last");
  edit_ = history_.back();
  for (const std::string &h : history_)
    if (sameText(h, last)) {
      edit_ = h;
      break;
    }
}

void WbxInputbox::draw(SDL_Window *window) {
  SDL_Surface *surface = SDL_GetWindowSurface(window);
  if (!surface) return;
  auto colour = [surface](Uint8 r, Uint8 g, Uint8 b) { return SDL_MapRGB(surface->format, r, g, b); };
  SDL_FillRect(surface, nullptr, colour(0xF0, 0xF0, 0xF0));
  const SDL_Rect input{5, height_ - 50, width_ - 16, 20};
  const SDL_Rect ok{width_ - 100, 10, 90, 25};
  const SDL_Rect cancel{width_ - 100, 40, 90, 25};
  const SDL_Rect rects[] = {input, ok, cancel};
  for (int i = 0; i < 3; ++i) {
    SDL_Rect frame = rects[i];
    SDL_FillRect(surface, &frame, focus_ == i ? colour(0x30, 0x60, 0xC0) : colour(0x80, 0x80, 0x80));
    SDL_Rect inner{frame.x + 1, frame.y + 1, frame.w - 2, frame.h - 2};
    SDL_FillRect(surface, &inner, colour(0xFF, 0xFF, 0xFF));
  }
  if (TTF_WasInit() || TTF_Init() == 0) {
    TTF_Font *font = nullptr;
    for (const char *path : kFonts)
      if ((font = TTF_OpenFont(path, 14)) != nullptr) break;
    if (font) {
      auto put = [&](const std::string &s, int x, int y, int w) {
        if (s.empty()) return;
        SDL_Surface *t = TTF_RenderUTF8_Blended_Wrapped(font, s.c_str(), SDL_Color{0, 0, 0, 255}, static_cast<Uint32>(w));
        if (!t) return;
        SDL_Rect to{x, y, w, t->h};
        SDL_Rect from{t->w > w ? t->w - w : 0, 0, w, t->h};
        SDL_BlitSurface(t, &from, surface, &to);
        SDL_FreeSurface(t);
      };
      put(prompt_, 5, 10, width_ - 110);
      put(edit_, input.x + 3, input.y + 1, input.w - 6);
      put("OK", ok.x + 35, ok.y + 4, 50);
      put("Cancel", cancel.x + 22, cancel.y + 4, 60);
      TTF_CloseFont(font);
    }
  }
  SDL_UpdateWindowSurface(window);
}

int WbxInputbox::run(const char *title, const char *prompt, const char *defaultText) {
  prompt_ = prompt ? prompt : "";
  edit_ = defaultText ? defaultText : "";
  focus_ = kFocusInput;
  if (choicesSet_) {
    if (!history_.empty()) edit_ = history_.front();
  } else if (mode_ == kAddress) {
    loadHistory();  // replaces the default text when there is history
  }

  SDL_Rect desktop{0, 0, 0, 0};
  SDL_GetDisplayBounds(0, &desktop);
  SDL_Window *box = SDL_CreateWindow(title ? title : "", (desktop.w - width_) / 2, (desktop.h - height_) / 2, width_,
                                     height_, SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
  if (!box) {
    WbxLogfile_print("[WBX][WbxInputbox] Can't create the input box: %s\n", SDL_GetError());
    return 0;
  }
  if (owner_) SDL_SetWindowModalFor(box, owner_);
  SDL_RaiseWindow(box);
  SDL_StartTextInput();
  const Uint32 boxId = SDL_GetWindowID(box);
  g_openFocus.store(focus_);
  g_openId.store(boxId);
  draw(box);

  std::vector<SDL_Event> deferred;
  int result = -1;
  SDL_Event e;
  while (result < 0 && SDL_WaitEvent(&e)) {
    const Uint32 windowId = eventWindow(e);
    if (windowId != boxId) {
      // The owner is disabled meanwhile: its input is dropped; other events go to the shell
      // (liveness answers) or wait until the box has closed.
      if (windowId != 0 && e.type != SDL_WINDOWEVENT) continue;
      ForeignHandler handler = g_foreign.load();
      const int answer = handler ? handler(e) : kForeignDefer;
      if (answer != kForeignHandled) deferred.push_back(e);
      if (answer == kForeignStop && result < 0) {
        WbxLogfile_print("[WBX][WbxInputbox] cancelled: the box is stopping\n");
        result = 0;
      }
      continue;
    }
    switch (e.type) {
      case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
          case SDLK_ESCAPE: result = 0; break;
          case SDLK_RETURN: case SDLK_KP_ENTER:
            if (focus_ == kFocusCancel) {
              result = 0;
              break;
            }
            std::free(result_);
            result_ = strdup(edit_.c_str());
            number_ = std::strtol(edit_.c_str(), nullptr, 10);
            result = result_ ? 1 : 0;
            break;
          case SDLK_TAB: focus_ = (focus_ + 1) % 3; break;
          case SDLK_BACKSPACE:
            if (focus_ == kFocusInput) dropLastChar(edit_);
            break;
          case SDLK_UP: case SDLK_DOWN:
            // The drop-down list: step through the recent addresses.
            if (focus_ == kFocusInput && !history_.empty()) {
              size_t at = history_.size();
              for (size_t i = 0; i < history_.size(); ++i)
                if (history_[i] == edit_) at = i;
              if (at == history_.size()) at = e.key.keysym.sym == SDLK_UP ? history_.size() - 1 : 0;
              else if (e.key.keysym.sym == SDLK_UP) at = at == 0 ? 0 : at - 1;
              else at = at + 1 < history_.size() ? at + 1 : at;
              edit_ = history_[at];
            }
            break;
          default: break;
        }
        break;
      case SDL_TEXTINPUT:
        if (focus_ == kFocusInput) edit_ += e.text.text;
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          // A click on OK acts as Enter, on Cancel as Esc, on the field gives it the focus.
          if (inside(e.button.x, e.button.y, SDL_Rect{width_ - 100, 10, 90, 25})) {
            focus_ = kFocusInput;
            SDL_Event enter{};
            enter.type = SDL_KEYDOWN;
            enter.key.windowID = boxId;
            enter.key.keysym.sym = SDLK_RETURN;
            SDL_PushEvent(&enter);
          } else if (inside(e.button.x, e.button.y, SDL_Rect{width_ - 100, 40, 90, 25})) {
            result = 0;
          } else if (inside(e.button.x, e.button.y, SDL_Rect{5, height_ - 50, width_ - 16, 20})) {
            focus_ = kFocusInput;
          }
        }
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) result = 0;
        break;
      default: break;
    }
    g_openFocus.store(focus_);
    if (result < 0) draw(box);
  }
  g_openId.store(0);
  SDL_StopTextInput();
  SDL_DestroyWindow(box);
  for (SDL_Event &d : deferred) SDL_PushEvent(&d);
  if (owner_) {
    if (SDL_GetWindowFlags(owner_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(owner_);
    SDL_RaiseWindow(owner_);
  }
  return result < 0 ? 0 : result;
}

void WbxInputbox::remember() {
  if (mode_ != kAddress || !store_ || !result_) return;
  const std::string text = result_;
  if (sameText(text, WbxInifile_getString(store_, "winuri.last"))) return;
  const int count = historySlots(store_);
  std::vector<std::string> slots;  // the stored addresses, one walk
  int firstEmpty = -1, stored = -1;
  for (int n = 0; n < count; ++n) {
    const char *url = WbxInifile_getString(store_, "winuri.url[%ld]", static_cast<long>(n));
    slots.emplace_back(url ? url : "");
    if (slots.back().empty()) {
      if (firstEmpty < 0) firstEmpty = n;
    } else if (stored < 0 && sameText(text, url)) {
      stored = n;
    }
  }
  WbxInifile_setString(store_, "winuri.last", stored >= 0 ? slots[stored].c_str() : text.c_str());
  int newCount = count;
  if (stored < 0) {
    if (firstEmpty >= 0) {
      WbxInifile_setString(store_, "winuri.url[%ld]", text.c_str(), static_cast<long>(firstEmpty));
    } else if (count < kHistoryMax) {
      WbxInifile_setString(store_, "winuri.url[%ld]", text.c_str(), static_cast<long>(count));
      newCount = count + 1;
    } else {
      for (int n = 0; n + 1 < count; ++n)
        WbxInifile_setString(store_, "winuri.url[%ld]", slots[n + 1].c_str(), static_cast<long>(n));
      WbxInifile_setString(store_, "winuri.url[%ld]", text.c_str(), static_cast<long>(count - 1));
    }
  }
  // The count written is the one read back: a damaged count is mended.
  if (WbxInifile_getInt(store_, "winuri.count") != newCount) WbxInifile_setInt(store_, "winuri.count", newCount);
  if (!WbxInifile_save(store_, kHistoryFile))
    WbxLogfile_print("[WBX][WbxInputbox] Can't save %s\n", kHistoryFile);
}

// The on-screen remote control: a window of buttons, each sending one key code of the box
// through the shell's button callback. Everything runs on the shell's UI thread, which owns
// SDL's event queue and hands this library the events of its window.
#include "remote_control.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <string>
#include <vector>

namespace {

constexpr int kMargin = 12;
constexpr int kGap = 6;
// Sets the window's width only; layout() takes the real number of buttons from each row, so the
// row of four colour keys still fits.
constexpr int kColumns = 3;
constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 34;
// 2 * 12 + 3 * 56 + 2 * 6 = 204 pixels.
constexpr int kWidth = 2 * kMargin + kColumns * kButtonWidth + (kColumns - 1) * kGap;

enum Style { kPlain, kPower, kNavigation, kRed, kGreen, kYellow, kBlue };

struct Key {
  const char *label;
  int code;  // the key code the box receives
  Style style;
};

// The buttons row by row. The codes are the box's final key codes: Windows virtual keys below
// 0x100, the middleware's own key commands above.
const std::vector<std::vector<Key>> &rows() {
  // Built at the first call and kept for the life of the library, so the label pointers copied
  // into buttons stay valid. Rows may differ in length. An empty label marks a key that is
  // recognised by its colour alone.
  static const std::vector<std::vector<Key>> table = {
      {{"待机", 0x100a, kPower}, {"静音", 0x100c, kPlain}, {"关机", 0x100b, kPower}},
      {{"1", 0x31, kPlain}, {"2", 0x32, kPlain}, {"3", 0x33, kPlain}},
      {{"4", 0x34, kPlain}, {"5", 0x35, kPlain}, {"6", 0x36, kPlain}},
      {{"7", 0x37, kPlain}, {"8", 0x38, kPlain}, {"9", 0x39, kPlain}},
      {{"*", 0x6a, kPlain}, {"0", 0x30, kPlain}, {"#", 0x910, kPlain}},
      {{"主页", 0x1002, kPlain}, {"▲", 0x26, kNavigation}, {"菜单", 0x1001, kPlain}},
      {{"◀", 0x25, kNavigation}, {"确定", 0x0d, kNavigation}, {"▶", 0x27, kNavigation}},
      {{"返回", 0x08, kPlain}, {"▼", 0x28, kNavigation}, {"退出", 0x1b, kPlain}},
      {{"音量+", 0x100d, kPlain}, {"频道+", 0x100f, kPlain}, {"上页", 0x21, kPlain}},
      {{"音量-", 0x100e, kPlain}, {"频道-", 0x1010, kPlain}, {"下页", 0x22, kPlain}},
      {{"", 0x901, kRed}, {"", 0x902, kGreen}, {"", 0x903, kYellow}, {"", 0x904, kBlue}},
      {{"播放", 0x1040, kPlain}, {"暂停", 0x1042, kPlain}, {"停止", 0x1041, kPlain}},
      {{"快退", 0x1045, kPlain}, {"快进", 0x1047, kPlain}, {"信息", 0x1004, kPlain}},
      {{"指南", 0x1060, kPlain}, {"点播", 0x1073, kPlain}, {"设置", 0x1005, kPlain}},
  };
  return table;
}

// Tried in this order by rcInitialize; the first that opens is used. The labels are mostly
// Chinese, so a replacement needs those glyphs as well as the arrows.
const char *const kFonts[] = {
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
};

struct Button {
  SDL_Rect rect;
  Key key;
  // Stays null when the button has no text or the text could not be rendered; draw() then paints
  // only the rectangle. The texture belongs to the renderer and is released in rcFinalize.
  SDL_Texture *label = nullptr;
  int labelWidth = 0, labelHeight = 0;
};

struct Remote {
  SDL_Window *window = nullptr;
  SDL_Renderer *renderer = nullptr;
  TTF_Font *font = nullptr;
  bool ttf = false;
  RcButtonFn callback = nullptr;
  std::vector<Button> buttons;
  // Index into buttons of the one held down by the left mouse button, or -1 for none.
  int pressed = -1;
};

// The single remote of the process. It has no lock, because it is touched on the UI thread only.
Remote g_remote;

// One gap fewer than there are rows: 14 rows give 2 * 12 + 14 * 34 + 13 * 6 = 578 pixels.
int windowHeight() {
  const int n = static_cast<int>(rows().size());
  return 2 * kMargin + n * kButtonHeight + (n - 1) * kGap;
}

// The buttons' places: every row spans the same width, its buttons evenly spaced.
std::vector<Button> layout() {
  std::vector<Button> out;
  int y = kMargin;
  for (const auto &row : rows()) {
    const int n = static_cast<int>(row.size());
    // The width left for the buttons themselves once margins and gaps are taken off: 168 in a row
    // of three (56 each), 162 in a row of four.
    const int inner = kWidth - 2 * kMargin - (n - 1) * kGap;
    for (int i = 0; i < n; ++i) {
      const int x0 = kMargin + i * (inner / n + kGap);
      // The division drops the remainder, and the last button takes it up. In a row of four, 162 /
      // 4 is 40, so the buttons start at 12, 58, 104 and 150 and the last is 204 - 12 - 150 = 42
      // wide.
      const int width = i == n - 1 ? kWidth - kMargin - x0 : inner / n;  // the last one ends at the margin
      Button b;
      b.rect = SDL_Rect{x0, y, width, kButtonHeight};
      b.key = row[i];
      out.push_back(b);
    }
    y += kButtonHeight + kGap;
  }
  return out;
}

// A pressed button moves each colour channel a third of the way to white, which cannot pass 255:
// the plain 70, 72, 78 becomes 131, 133, 137.
SDL_Color fill(Style style, bool pressed) {
  SDL_Color c;
  switch (style) {
    case kPower: c = {150, 40, 40, 255}; break;
    case kNavigation: c = {60, 80, 110, 255}; break;
    case kRed: c = {200, 30, 30, 255}; break;
    case kGreen: c = {30, 160, 60, 255}; break;
    case kYellow: c = {210, 190, 30, 255}; break;
    case kBlue: c = {40, 80, 200, 255}; break;
    default: c = {70, 72, 78, 255}; break;
  }
  if (pressed) {
    c.r = static_cast<Uint8>(c.r + (255 - c.r) / 3);
    c.g = static_cast<Uint8>(c.g + (255 - c.g) / 3);
    c.b = static_cast<Uint8>(c.b + (255 - c.b) / 3);
  }
  return c;
}

// Renders each text once, so that draw() only copies textures. Without a font or renderer the
// buttons stay unlabelled but still react to clicks.
void makeLabels() {
  Remote &r = g_remote;
  if (!r.font || !r.renderer) return;
  for (Button &b : r.buttons) {
    if (!*b.key.label) continue;
    SDL_Surface *text = TTF_RenderUTF8_Blended(r.font, b.key.label, SDL_Color{235, 235, 235, 255});
    if (!text) continue;
    b.label = SDL_CreateTextureFromSurface(r.renderer, text);
    // The size is read before the surface is freed; the texture holds its own copy of the pixels.
    b.labelWidth = text->w;
    b.labelHeight = text->h;
    SDL_FreeSurface(text);
  }
}

// Repaints the whole window from the current state, so callers change r.pressed first and then
// call this.
void draw() {
  Remote &r = g_remote;
  if (!r.renderer) return;
  SDL_SetRenderDrawColor(r.renderer, 28, 30, 34, 255);
  SDL_RenderClear(r.renderer);
  for (size_t i = 0; i < r.buttons.size(); ++i) {
    const Button &b = r.buttons[i];
    const SDL_Color c = fill(b.key.style, static_cast<int>(i) == r.pressed);
    SDL_SetRenderDrawColor(r.renderer, c.r, c.g, c.b, 255);
    SDL_RenderFillRect(r.renderer, &b.rect);
    SDL_SetRenderDrawColor(r.renderer, 120, 124, 132, 255);
    SDL_RenderDrawRect(r.renderer, &b.rect);
    if (b.label) {
      // Centres the label: one 28 wide in a button 56 wide starts 14 pixels in.
      SDL_Rect dst{b.rect.x + (b.rect.w - b.labelWidth) / 2, b.rect.y + (b.rect.h - b.labelHeight) / 2, b.labelWidth,
                   b.labelHeight};
      SDL_RenderCopy(r.renderer, b.label, nullptr, &dst);
    }
  }
  SDL_RenderPresent(r.renderer);
}

// Gives the index of the button under a point, or -1 in a margin or gap. Right and bottom edges
// are exclusive: in a row of three, x = 67 is still the first button and 68 is already the gap.
int buttonAt(int x, int y) {
  const SDL_Point p{x, y};
  const auto &buttons = g_remote.buttons;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (SDL_PointInRect(&p, &buttons[i].rect)) return static_cast<int>(i);
  return -1;
}

// SDL keeps the window id in a different member for each event type. The 0 for other types matches
// no window, since SDL's ids start at 1, so rcHandleEvent leaves those events alone.
Uint32 eventWindow(const SDL_Event &e) {
  switch (e.type) {
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    default: return 0;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int rcVersion(void) { return RC_VERSION; }

__attribute__((visibility("default"))) int rcInitialize(void *, RcButtonFn callback) {
  Remote &r = g_remote;
  r.callback = callback;
  // A repeated call only replaces the callback; the window and buttons stay as they are.
  if (r.window) return 0;
  r.window = SDL_CreateWindow("遥控器", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, windowHeight(),
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
  if (!r.window) {
    SDL_Log("remote control: no window: %s", SDL_GetError());
    r.callback = nullptr;
    return -1;
  }
  // A software renderer: the process's GL context belongs to the display's render thread.
  r.renderer = SDL_CreateRenderer(r.window, -1, SDL_RENDERER_SOFTWARE);
  r.ttf = TTF_Init() == 0;
  if (r.ttf) {
    // When no font opens, r.font ends up null and initialisation still succeeds.
    for (const char *path : kFonts)
      if ((r.font = TTF_OpenFont(path, 14)) != nullptr) break;
  }
  r.buttons = layout();
  r.pressed = -1;
  makeLabels();
  return 0;
}

__attribute__((visibility("default"))) void rcFinalize(void) {
  Remote &r = g_remote;
  // Order matters: textures go before the renderer that owns them, the renderer before its window,
  // and the font before TTF_Quit, which is called only if TTF_Init succeeded.
  for (Button &b : r.buttons)
    if (b.label) SDL_DestroyTexture(b.label);
  r.buttons.clear();
  if (r.renderer) SDL_DestroyRenderer(r.renderer);
  if (r.window) SDL_DestroyWindow(r.window);
  if (r.font) TTF_CloseFont(r.font);
  if (r.ttf) TTF_Quit();
  // Back to the initial state, so a second call finds nothing to release and rcInitialize can
  // build everything anew.
  r = Remote{};
}

__attribute__((visibility("default"))) void rcShow(void) {
  if (!g_remote.window) return;
  SDL_ShowWindow(g_remote.window);
  SDL_RaiseWindow(g_remote.window);
  draw();
}

__attribute__((visibility("default"))) void rcHide(void) {
  Remote &r = g_remote;
  if (!r.window) return;
  // Forgets a press in progress, so the button is not still lit at the next show.
  r.pressed = -1;
  SDL_HideWindow(r.window);
}

__attribute__((visibility("default"))) void *rcGetHwnd(void) { return g_remote.window; }

// A press on a button lights it; releasing the left button over the same button sends its key.
__attribute__((visibility("default"))) int rcHandleEvent(const SDL_Event *event) {
  Remote &r = g_remote;
  if (!event || !r.window || eventWindow(*event) != SDL_GetWindowID(r.window)) return 0;
  const SDL_Event &e = *event;
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      r.pressed = buttonAt(e.button.x, e.button.y);
      draw();
      break;
    case SDL_MOUSEBUTTONUP: {
      if (e.button.button != SDL_BUTTON_LEFT) break;
      // Taken before the reset, because the redraw needs the button unlit while the comparison
      // below still needs its index.
      const int was = r.pressed;
      r.pressed = -1;
      draw();
      // A press that began in a gap (-1) or ended over another button sends nothing. The callback
      // comes last, with the state already cleared, and nothing of the remote is read after it
      // returns.
      if (was >= 0 && was == buttonAt(e.button.x, e.button.y) && r.callback)
        r.callback(nullptr, r.buttons[static_cast<size_t>(was)].key.code, 0);
      break;
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) draw();
      else if (e.window.event == SDL_WINDOWEVENT_LEAVE && r.pressed >= 0) {
        r.pressed = -1;
        draw();
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return 0;  // keys pressed while the remote has the focus belong to the box
    default:
      break;
  }
  // Other events of this window, such as mouse motion, the wheel or the right button, count as
  // taken even though they change nothing.
  return 1;
}

// Indices run row by row, in the same order as the window's own buttons. Index 30 is the first
// colour key: x 12, y 12 + 10 * 40 = 412, 40 by 34, key 0x901. The last index is 42. Null out
// pointers are skipped, and when 0 is returned nothing is written.
__attribute__((visibility("default"))) int rcButtonInfo(int index, int *x, int *y, int *width, int *height, int *key) {
  // The layout is fixed: it is known before the window exists.
  static const std::vector<Button> buttons = layout();
  if (index < 0 || index >= static_cast<int>(buttons.size())) return 0;
  const Button &b = buttons[static_cast<size_t>(index)];
  if (x) *x = b.rect.x;
  if (y) *y = b.rect.y;
  if (width) *width = b.rect.w;
  if (height) *height = b.rect.h;
  if (key) *key = b.key.code;
  return 1;
}

}  // extern "C"

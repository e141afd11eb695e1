// The box's default style sheet: control looks, link and focus slots, scrollbars.
//
// Drawing is plain CSS over `appearance: none` controls. Shapes that CSS has no words for (the
// check mark, the drop-down chevron, the scrollbar arrows and grip) are SVG images made here
// from the painter's polygons and palette, embedded as data addresses. Points sit on pixel
// centres (+0.5) and shapes are drawn without anti-aliasing, so the pixels land where the
// painter's integer geometry puts them.
#include "render_theme.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zqk {
namespace {

// ---- Palette -----------------------------------------------------------------------------
constexpr const char *kWhite = "#FFFFFF";
constexpr const char *kFrameBlue = "#78B4C8";
constexpr const char *kHoverOrange = "#FAAA3C";
constexpr const char *kLightBlue = "#AAD2E6";
constexpr const char *kCheckGreen = "#41BE41";
constexpr const char *kDisabledSilver = "#C0C0C0";
constexpr const char *kDisabledField = "#EBEBE4";
constexpr const char *kChevronNavy = "#00003C";

// Scrollbars.
constexpr const char *kTrack = "#ECFEE0";
constexpr const char *kTrackPressed = "#E6E6E6";
constexpr const char *kPartNormal = "#B5DAFF";
constexpr const char *kPartHot = "#C8E6F0";
constexpr const char *kPartPressed = "#AAA3FF";
constexpr const char *kArrow = "#004D99";

// ---- Slots ---------------------------------------------------------------------------------
struct Slots {
  std::string colour[5] = {"", "#551A8B", "#0000ee", "", "#ff8d1a"};
  std::string width = "05";
  std::string activeLink;
  std::string body;
};

std::mutex g_lock;
Slots g_slots;

bool isHex(const char *text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool isName(const char *text, size_t length) {
  if (length == 0 || length > 20) return false;
  for (size_t i = 0; i < length; ++i)
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// A slot colour as the sheet writes it, or false for a text that is not one.
bool slotColour(const char *text, std::string &out) {
  if (!text) return false;
  const size_t length = std::strlen(text);
  if (length == 8 && isHex(text, 8)) {  // AARRGGBB
    out = std::strncmp(text, "00", 2) == 0 ? std::string("transparent") : "#" + std::string(text + 2, 6);
    return true;
  }
  if (text[0] == '#' && (length == 4 || length == 7) && isHex(text + 1, length - 1)) {
    out = text;
    return true;
  }
  if (isName(text, length)) {
    out = text;
    return true;
  }
  return false;
}

// ---- SVG images ------------------------------------------------------------------------------
std::string url(const std::string &svg) {
  std::string out = "url(\"data:image/svg+xml,";
  for (char c : svg) {
    switch (c) {
      case '#': out += "%23"; break;
      case '%': out += "%25"; break;
      case '"': out += "%22"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      default: out += c;
    }
  }
  return out + "\")";
}

std::string svg(int width, int height, const std::string &body, bool stretch = true) {
  char head[200];
  std::snprintf(head, sizeof head,
                "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'%s>", width,
                height, width, height, stretch ? " preserveAspectRatio='none'" : "");
  return head + body + "</svg>";
}

using Points = std::vector<std::pair<int, int>>;

// A convex polygon, filled and stroked 1 px in one colour, without anti-aliasing.
std::string polygon(const Points &points, const char *colour) {
  std::string list;
  char pair[32];
  for (const auto &p : points) {
    std::snprintf(pair, sizeof pair, "%s%d.5,%d.5", list.empty() ? "" : " ", p.first, p.second);
    list += pair;
  }
  return "<polygon points='" + list + "' fill='" + colour + "' stroke='" + colour +
         "' stroke-width='1' shape-rendering='crispEdges'/>";
}

// ---- Controls ---------------------------------------------------------------------------------

// The six-point check mark of a w x h check box.
std::string checkMark(int w, int h) {
  const Points p = {{w / 6, h / 3},     {w / 6, 2 + h / 3},     {w / 3, h - 2},
                    {5 * w / 6, 2 + h / 4}, {5 * w / 6, h / 4}, {w / 3, h - 4}};
  return svg(w, h, polygon(p, kCheckGreen));
}

// A radio button of 13 x 13 px: ring of the given width and colour, with the green dot or not.
std::string radio(int ring, const char *colour, bool dot) {
  char body[400];
  const double r = 6.5 - ring / 2.0;
  std::snprintf(body, sizeof body,
                "<ellipse cx='6.5' cy='6.5' rx='%.1f' ry='%.1f' fill='%s' stroke='%s' stroke-width='%d'/>", r, r,
                kWhite, colour, ring);
  std::string out = body;
  if (dot) {
    // The ellipse in (w/4, h/4, w/2, h/2).
    std::snprintf(body, sizeof body, "<ellipse cx='6' cy='6' rx='3' ry='3' fill='%s' stroke='%s'/>", kCheckGreen,
                  kCheckGreen);
    out += body;
  }
  return svg(13, 13, out);
}

// The drop-down button of 17 px width: its background band and the navy chevron.
std::string dropDownButton(const char *background) {
  const int w = 17, h = 17;
  char rect[160];
  std::snprintf(rect, sizeof rect, "<rect x='0' y='2' width='%d' height='%d' fill='%s'/>", w - 1, h - 3, background);
  const Points chevron = {{w / 5, h / 4},         {w / 6, 2 + h / 4},     {w / 2, 3 * h / 4},
                          {5 * w / 6, 2 + h / 4}, {4 * w / 5, h / 4},     {w / 2, 3 * h / 4 - 2}};
  return svg(w, h, rect + polygon(chevron, kChevronNavy));
}

// ---- Scrollbars -------------------------------------------------------------------------------
constexpr int T = kThemeScrollbarThickness;

// The three outline strokes of a part around (x, y, w, h).
std::string outline(int x, int y, int w, int h) {
  static const struct {
    const char *colour;
    const char *width;
  } strokes[] = {{"#AAA3FF", "2"}, {"#ECFEE0", "1.4"}, {"#B5DAFF", "0.3"}};
  std::string out;
  char line[200];
  for (const auto &s : strokes) {
    std::snprintf(line, sizeof line,
                  "<rect x='%d' y='%d' width='%d' height='%d' fill='none' stroke='%s' stroke-width='%s' "
                  "stroke-linecap='round' stroke-linejoin='round'/>",
                  x, y, w, h, s.colour, s.width);
    out += line;
  }
  return out;
}

enum Direction { kUp, kDown, kLeft, kRight };

// A t x t scrollbar button: background, arrow, outline.
std::string scrollButton(Direction d, const char *background) {
  const int w = T, h = T, x = 0, y = 0;
  Points p;
  switch (d) {
    case kUp:
      p = {{x + w / 4, y + 2 * h / 3},         {x + w / 4 + 1, y + 2 * h / 3 + 1}, {x + 2 * w / 4, y + h / 3 + 2},
           {x + 3 * w / 4 - 1, y + 2 * h / 3 + 1}, {x + 3 * w / 4, y + 2 * h / 3},     {x + 2 * w / 4, y + h / 3}};
      break;
    case kDown:
      p = {{x + w / 4, y + h / 3},         {x + 2 * w / 4, y + 2 * h / 3},     {x + 3 * w / 4, y + h / 3},
           {x + 3 * w / 4 - 1, y + h / 3 - 1}, {x + 2 * w / 4, y + 2 * h / 3 - 2}, {x + w / 4 + 1, y + h / 3 - 1}};
      break;
    case kLeft:
      p = {{x + 2 * w / 3, y + h / 4},         {x + 2 * w / 3 - 1, y + h / 4 - 1}, {x + w / 3 - 2, y + 2 * h / 4},
           {x + 2 * w / 3 - 1, y + 3 * h / 4 + 1}, {x + 2 * w / 3, y + 3 * h / 4},     {x + w / 3, y + 2 * h / 4}};
      break;
    case kRight:
      p = {{x + w / 3, y + h / 4},             {x + 2 * w / 3, y + 2 * h / 4},     {x + w / 3, y + 3 * h / 4},
           {x + w / 3 + 1, y + 3 * h / 4 + 1}, {x + 2 * w / 3 + 2, y + 2 * h / 4}, {x + w / 3 + 1, y + h / 4 - 1}};
      break;
  }
  char rect[160];
  std::snprintf(rect, sizeof rect, "<rect x='0' y='0' width='%d' height='%d' fill='%s'/>", w - 1, h - 1, background);
  return svg(w, h, rect + polygon(p, kArrow) + outline(0, 0, w - 1, h - 1));
}

// The thumb's body in a t x t picture cut in nine: (0, 1, t - 1, t - 3) with the outline;
// the page stretches its middle.
std::string thumbBody(const char *background) {
  char rect[160];
  std::snprintf(rect, sizeof rect, "<rect x='0' y='1' width='%d' height='%d' fill='%s'/>", T - 1, T - 3, background);
  return svg(T, T, rect + outline(0, 1, T - 1, T - 3), false);
}

// The white grip lines in an s x s square, s = t / 2: lines 1 px wide at 0, 2, 4, ...
std::string grip(bool vertical) {
  const int s = T / 2;
  std::string lines;
  char line[120];
  for (int o = 0; o + 1 < s; o += 2) {
    if (vertical)
      std::snprintf(line, sizeof line, "<rect x='0' y='%d' width='%d' height='1' fill='#FFFFFF'/>", o, s);
    else
      std::snprintf(line, sizeof line, "<rect x='%d' y='0' width='1' height='%d' fill='#FFFFFF'/>", o, s);
    lines += line;
  }
  return svg(s, s, lines, false);
}

std::string scrollbarRules() {
  std::string css;
  char rule[160];
  std::snprintf(rule, sizeof rule, "::-webkit-scrollbar{width:%dpx;height:%dpx;background-color:%s;}", T, T, kTrack);
  css += rule;
  css += std::string("::-webkit-scrollbar-corner{background-color:") + kTrack + ";}";
  css += std::string("::-webkit-scrollbar-track-piece{background-color:") + kTrack + ";}";
  css += std::string("::-webkit-scrollbar-track-piece:active{background-color:") + kTrackPressed + ";}";
  // Back buttons only at the start, forward buttons only at the end.
  std::snprintf(rule, sizeof rule, "::-webkit-scrollbar-button{display:none;width:%dpx;height:%dpx;", T, T);
  css += rule;
  css += "background-size:100% 100%;background-repeat:no-repeat;}";
  static const struct {
    const char *selector;
    Direction direction;
  } buttons[] = {{":vertical:start:decrement", kUp},
                 {":vertical:end:increment", kDown},
                 {":horizontal:start:decrement", kLeft},
                 {":horizontal:end:increment", kRight}};
  static const struct {
    const char *state;
    const char *colour;
  } states[] = {{"", kPartNormal}, {":hover", kPartHot}, {":active", kPartPressed}, {":disabled", kPartNormal}};
  for (const auto &b : buttons) {
    css += std::string("::-webkit-scrollbar-button") + b.selector + "{display:block;}";
    for (const auto &s : states)
      css += std::string("::-webkit-scrollbar-button") + b.selector + s.state +
             "{background-image:" + url(scrollButton(b.direction, s.colour)) + ";}";
  }
  // The thumb: the body as a nine-part border picture over the state's colour, the grip
  // centred inside.
  css += "::-webkit-scrollbar-thumb{border:4px solid transparent;background-clip:padding-box;"
         "background-repeat:no-repeat;background-position:center;background-size:8px 8px;}";
  css += "::-webkit-scrollbar-thumb:vertical{background-image:" + url(grip(true)) + ";}";
  css += "::-webkit-scrollbar-thumb:horizontal{background-image:" + url(grip(false)) + ";}";
  for (const auto &s : states) {
    // The body's middle is drawn 1 px short at the right and 2 px at the bottom.
    css += std::string("::-webkit-scrollbar-thumb") + s.state + "{background-color:" + s.colour +
           ";border-image:" + url(thumbBody(s.colour)) + " 4 stretch;}";
  }
  return css;
}

// ---- The sheet ------------------------------------------------------------------------------

// Fixed part: disabled text areas and the date-like fields the engine styles itself.
constexpr const char *kFixedRules =
    "textarea:disabled{background-color:#ebebe4;} input[type=\"datetime\"], input[type=\"date\"], "
    "input[type=\"month\"], input[type=\"week\"], input[type=\"time\"], input[type=\"datetime-local\"], "
    "input[type=\"color\"]{}";

std::string controlRules() {
  std::string css;
  const std::string push = "input[type=button],input[type=submit],input[type=reset],button";
  const std::string text =
      "input:not([type]),input[type=text],input[type=password],input[type=search],input[type=email],"
      "input[type=number],input[type=tel],input[type=url],textarea";
  auto each = [](const std::string &list, const char *suffix) {
    std::string out;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      if (!out.empty()) out += ",";
      out += list.substr(start, comma - start) + suffix;
      start = comma + 1;
    }
    return out;
  };

  // Push buttons: white with a blue frame; an orange frame under the pointer; a light-blue
  // one while focused, pressed or disabled (the later rules win in that order).
  css += each(push, "") + "{-webkit-appearance:none;appearance:none;background:" + kWhite + ";border:1px solid " +
         kFrameBlue + ";box-shadow:none;}";
  css += each(push, ":hover") + "{box-shadow:inset 0 0 0 1px " + kHoverOrange + ";}";
  css += each(push, ":focus") + "," + each(push, ":active") + "," + each(push, ":disabled") +
         "{box-shadow:inset 0 0 0 1px " + kLightBlue + ";}";

  // Check boxes: 13 px squares; the green mark while checked or pressed.
  css += std::string("input[type=checkbox]{-webkit-appearance:none;appearance:none;box-sizing:border-box;"
                     "width:13px;height:13px;background:") + kWhite + ";border:1px solid " + kFrameBlue +
         ";background-origin:border-box;background-size:100% 100%;background-repeat:no-repeat;}";
  css += std::string("input[type=checkbox]:hover{box-shadow:inset 0 0 0 2px ") + kHoverOrange + ";}";
  css += std::string("input[type=checkbox]:disabled{border-color:") + kDisabledSilver + ";box-shadow:none;}";
  css += "input[type=checkbox]:checked,input[type=checkbox]:active{border-color:" + std::string(kFrameBlue) +
         ";box-shadow:none;background-image:" + url(checkMark(13, 13)) + ";}";

  // Radio buttons: 13 px rings; a thin ring under the pointer, silver when disabled, the
  // green dot while checked or pressed.
  css += "input[type=radio]{-webkit-appearance:none;appearance:none;box-sizing:border-box;width:13px;height:13px;"
         "border:none;border-radius:50%;background-color:transparent;background-size:100% 100%;"
         "background-repeat:no-repeat;background-image:" + url(radio(2, kFrameBlue, false)) + ";}";
  css += "input[type=radio]:hover{background-image:" + url(radio(1, kFrameBlue, false)) + ";}";
  css += "input[type=radio]:disabled{background-image:" + url(radio(1, kDisabledSilver, false)) + ";}";
  css += "input[type=radio]:checked,input[type=radio]:active{background-image:" + url(radio(2, kFrameBlue, true)) +
         ";}";

  // Text fields and areas: white boxes with a blue frame, grey when disabled.
  css += each(text, "") + "{-webkit-appearance:none;appearance:none;background-color:" + kWhite +
         ";border:1px solid " + kFrameBlue + ";padding:1px;}";
  css += each(text, ":disabled") + "{background-color:" + kDisabledField + ";border-color:" + kDisabledField + ";}";
  css += "input[type=search]{padding:1px;}";
  // The cancel button and magnifier follow the font size (9/13 and 13/13 of it, bounded).
  css += "input[type=search]::-webkit-search-cancel-button{-webkit-appearance:none;appearance:none;"
         "width:clamp(5px,calc(9em / 13),21px);height:clamp(5px,calc(9em / 13),21px);"
         "width:clamp(5px,round(calc(9em / 13),1px),21px);height:clamp(5px,round(calc(9em / 13),1px),21px);"
         "background:url(ui://theme/searchCancel.png) center/contain no-repeat;}";
  css += "input[type=search]::-webkit-search-cancel-button:active{"
         "background-image:url(ui://theme/searchCancelPressed.png);}";
  css += "input[type=search]::-webkit-search-decoration{-webkit-appearance:none;appearance:none;width:1px;"
         "height:11px;}";
  css += "input[type=search]::-webkit-search-results-decoration{-webkit-appearance:none;appearance:none;"
         "width:clamp(9px,1em,30px);height:clamp(9px,1em,30px);"
         "width:clamp(9px,round(1em,1px),30px);height:clamp(9px,round(1em,1px),30px);"
         "background:url(ui://theme/searchMagnifier.png) center/contain no-repeat;}";

  // Drop-down lists: a text-field box with the 17-px chevron button inside its right edge.
  const std::string dropDown = "select:not([multiple]):not([size]),select[size='0'],select[size='1']";
  css += each(dropDown, "") + "{-webkit-appearance:none;appearance:none;background-color:" + kWhite +
         ";border:1px solid " + kFrameBlue + ";padding:2px 21px 2px 4px;white-space:pre;"
         "background-repeat:no-repeat;background-position:right top;background-size:17px 100%;"
         "background-image:" + url(dropDownButton(kFrameBlue)) + ";}";
  css += each(dropDown, ":hover") + "{background-image:" + url(dropDownButton(kLightBlue)) + ";}";
  css += each(dropDown, ":disabled") + "{background-color:" + kDisabledField + ";border-color:" + kDisabledField +
         ";background-image:" + url(dropDownButton(kFrameBlue)) + ";}";
  css += each(dropDown, ":dir(rtl)") + "{padding:2px 4px 2px 21px;background-position:left top;}";

  // Sliders: a 4-px track and 7 x 15 thumbs (15 x 7 upright), drawn by nothing.
  css += "input[type=range]{-webkit-appearance:none;appearance:none;background:transparent;}";
  css += "input[type=range]::-webkit-slider-runnable-track{height:4px;background:transparent;}";
  css += "input[type=range]::-webkit-slider-thumb{-webkit-appearance:none;appearance:none;width:7px;height:15px;"
         "margin-top:-5.5px;background:transparent;border:none;}";
  css += "input[type=range][orient=vertical]::-webkit-slider-thumb{width:15px;height:7px;}";

  // Selection colours.
  css += "::selection{background-color:#316AC5;color:#FFFFFF;}";
  css += "::selection:window-inactive{background-color:rgb(176,176,176);color:#FFFFFF;}";
  return css;
}

}  // namespace

bool themeSetDefaultStyleColor(int slot, const char *text) {
  if (!text) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  if (slot == kThemeOutlineWidth) {
    const size_t length = std::strlen(text);
    if (length < 1 || length > 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        (length == 2 && !std::isdigit(static_cast<unsigned char>(text[1]))))
      return false;
    g_slots.width = length == 1 ? std::string("0") + text : std::string(text);
    return true;
  }
  if (slot < 0 || slot > kThemeFocusOutline) return false;
  std::string colour;
  if (!slotColour(text, colour)) return false;
  g_slots.colour[slot] = colour;
  return true;
}

bool themeSetActiveLinkColor(const char *text) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!text || !*text) {
    g_slots.activeLink.clear();
    return true;
  }
  std::string colour;
  if (!slotColour(text, colour)) return false;
  g_slots.activeLink = colour;
  return true;
}

bool themeSetBodyBackgroundColor(const char *text) {
  if (!text) return false;
  const size_t length = std::strlen(text);
  if (length == 0 || length > 11) return false;
  const bool hex = text[0] == '#' && (length == 4 || length == 5 || length == 7 || length == 9) &&
                   isHex(text + 1, length - 1);
  if (!hex && !isName(text, length)) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  g_slots.body = text;
  return true;
}

std::string themeSlotText(int slot) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (slot == kThemeOutlineWidth) return g_slots.width;
  if (slot < 0 || slot > kThemeFocusOutline) return "";
  return g_slots.colour[slot];
}

std::string themeStyleSheet(bool scrollbars) {
  Slots s;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    s = g_slots;
  }
  static const std::string controls = controlRules();
  static const std::string bars = scrollbarRules();
  std::string css = kFixedRules;
  css += controls;
  // Links and focus. An empty slot writes nothing: the engine's own value stays.
  auto declare = [](const char *property, const std::string &value) {
    return value.empty() ? std::string() : std::string(property) + ":" + value + ";";
  };
  css += "a:link{" + declare("color", s.colour[kThemeLink]) + "}";
  css += "a:visited{" + declare("color", s.colour[kThemeVisitedLink]) + "}";
  if (!s.activeLink.empty()) css += "a:active{color:" + s.activeLink + ";}";
  css += "a:focus{" + declare("background-color", s.colour[kThemeFocusLinkBackground]) +
         declare("color", s.colour[kThemeFocusLinkText]) + "}";
  // The outline is the only focus mark: no ring of the engine's own.
  css += ":focus{outline:" + s.width + "px solid " +
         (s.colour[kThemeFocusOutline].empty() ? std::string("transparent") : s.colour[kThemeFocusOutline]) + ";}";
  if (!s.body.empty()) css += "body{background-color:" + s.body + ";}";
  // The switch changes the root's display between two equal forms, which makes the engine
  // build the boxes of pages already shown again, scrollbars included.
  if (scrollbars)
    css += "html{display:flow-root;}" + bars;
  else
    css += "html{display:block;}::-webkit-scrollbar{width:0;height:0;}";
  return css;
}

void themeReset() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_slots = Slots{};
}

}  // namespace zqk

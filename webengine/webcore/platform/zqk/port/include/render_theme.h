/* The TV look of pages: the box's default style sheet.
 *
 * One style sheet text gives form controls, links, focus outlines and scrollbars their flat
 * box look (the engine draws controls with `appearance: none` and the backgrounds, borders and
 * images of this sheet). Its link and focus colours, the focus-outline width and the body
 * colour are slots that the embedding layer fills at run time; each fill changes the sheet
 * built afterwards. Scrollbars are drawn only when the caller asks for them (the browser
 * application's show-scrollbar switch); otherwise they take no room at all.
 *
 * The slots are process-wide; callers are on the middleware thread, a lock keeps other
 * readers sane.
 */
#ifndef RENDER_THEME_H
#define RENDER_THEME_H

#include <string>

namespace zqk {

/* Slots of the link and focus colours and of the outline width. */
enum ThemeSlot : int {
  kThemeFocusLinkBackground = 0,  // background of a focused link (none by default)
  kThemeVisitedLink = 1,          // #551A8B
  kThemeLink = 2,                 // #0000ee
  kThemeFocusLinkText = 3,        // text of a focused link (none by default)
  kThemeFocusOutline = 4,         // #ff8d1a
  kThemeOutlineWidth = 5,         // two digits of pixels, "05"
};

/* The scrollbar thickness while scrollbars are shown. */
inline constexpr int kThemeScrollbarThickness = 17;

/* Fills a slot. Colour slots (0-4) take an eight-digit AARRGGBB text (alpha "00" reads as
 * transparent, any other alpha as the opaque RRGGBB), "#RRGGBB", "#RGB", "transparent" or a
 * colour name of letters; slot 5 takes one or two decimal digits. Anything else, and any
 * other slot number, is refused: false, and the slot keeps its value. */
bool themeSetDefaultStyleColor(int slot, const char *text);

/* The colour of a link while it is pressed, in the forms of the colour slots; null or ""
 * clears it (the engine's own). False when refused. */
bool themeSetActiveLinkColor(const char *text);

/* The default page background: "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA", "transparent" or a
 * colour name, at most 11 characters. False when refused (the old value stays). */
bool themeSetBodyBackgroundColor(const char *text);

/* The text of one colour slot as the sheet writes it ("#RRGGBB", "transparent", a name, or
 * "" when empty); for slot 5 the two digits. "" for other numbers. */
std::string themeSlotText(int slot);

/* The whole default style sheet; with scrollbars false every scrollbar is zero-sized. */
std::string themeStyleSheet(bool scrollbars);

/* Back to the values at start (tests, and a new middleware run). */
void themeReset();

}  // namespace zqk

#endif

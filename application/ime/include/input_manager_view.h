/* The input method's view: draws the "InputMethod" window with cairo on the window system's
 * surface (background, the write-area and candidate-area skin images, the title, one or two
 * rows of numbered items with the highlighted one inverted, and the page arrows), and measures
 * how many candidates fit on a row. The six skin images are GIFs of the resource files. */
#ifndef INPUT_MANAGER_VIEW_H
#define INPUT_MANAGER_VIEW_H

#include "gfx_window.h"
#include "input_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _cairo cairo_t;
typedef struct InputManagerView InputManagerView;
typedef struct BackgroundImage BackgroundImage;

typedef struct ImeRect {
  double x, y, width, height;
} ImeRect;

/* The six skin images, in the view's order. */
enum {
  IME_SKIN_WRITE_AREA = 0,
  IME_SKIN_CANDIDATE_AREA,
  IME_SKIN_WHITE_UP,
  IME_SKIN_BLACK_UP,
  IME_SKIN_WHITE_DOWN,
  IME_SKIN_BLACK_DOWN,
  IME_SKIN_IMAGES
};

InputManagerView *InputManagerView_new(void);
void InputManagerView_delete(InputManagerView *view);
/* Loads the six images once (nothing when one is loaded already) and sets the arrow rects. */
void InputManagerView_loadSkin(InputManagerView *view);
void InputManagerView_setRect(InputManagerView *view, int x, int y, int width, int height);
/* Kind 1: one row; kind 2: spellings above, candidates below. */
void InputManagerView_setRows(InputManagerView *view, const ImeCandidateRow *rows, int kind);
/* The spelling prefix drawn before the first row's spellings (kind 2). */
void InputManagerView_setPrefix(InputManagerView *view, const char *gb);
/* Paints the dirty region (window coordinates) into the window's surface; 2. */
int InputManagerView_paint(InputManagerView *view, GfxWindow *window, int x, int y, int width, int height);
/* How many candidates of `row` fit on a row, counted from the first (forward) or the last. */
int InputManagerView_fitCandidates(const ImeCandidateRow *row, int forward, InputManagerView *view);

/* What the view holds, for its tests. */
typedef struct InputManagerViewInfo {
  int fontSize;
  const char *family;
  int heiti;
  ImeRect upArrow, downArrow;
  int skinLoaded[IME_SKIN_IMAGES];
  int skinWidth[IME_SKIN_IMAGES], skinHeight[IME_SKIN_IMAGES];
} InputManagerViewInfo;
void InputManagerView_getInfo(InputManagerView *view, InputManagerViewInfo *info);

BackgroundImage *BackgroundImage_load(const char *name);
void BackgroundImage_reset(BackgroundImage *image);
void BackgroundImage_free(BackgroundImage *image);
int BackgroundImage_getSize(const BackgroundImage *image, int *width, int *height);
/* Paints the image stretched over `rect` at (dx + x, dy + y); 1, or 0 without an image. */
int Image_display(BackgroundImage *image, cairo_t *cr, ImeRect rect, double dx, double dy);

#ifdef __cplusplus
}
#endif

#endif

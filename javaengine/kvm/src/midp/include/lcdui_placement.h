/* Where text and images land: anchor checks, the text box's top-left corner, and the crop of
 * an image region to the clip in the source's terms (mirrored for flipping transforms). Pure
 * functions over Java's unchecked arguments; the Graphics natives and the menus share them. */
#ifndef LCDUI_PLACEMENT_H
#define LCDUI_PLACEMENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LCDUI_HCENTER = 1,
  LCDUI_VCENTER = 2,
  LCDUI_LEFT = 4,
  LCDUI_RIGHT = 8,
  LCDUI_TOP = 16,
  LCDUI_BOTTOM = 32,
  LCDUI_BASELINE = 64
};

/* 1 when the anchor is 0, or in 1..127 without a forbidden bit and with exactly one
 * horizontal and one vertical bit; else 0. */
int lcdui_anchorValid(int anchor, int forbidden);

/* Moves (x, y) from the anchor point to the top-left of a width x height text box. */
void lcdui_placeText(int anchor, int width, int height, int32_t *x, int32_t *y);

typedef struct LcduiPlacement {
  int32_t x, y;                 /* in: anchor point; out: destination's top-left */
  int32_t sx, sy, width, height; /* in: source region; out: the part to draw */
} LcduiPlacement;

/* Crops the region to the clip (cx, cy, cw, ch) under the transform: 1 when something is left
 * to draw (the placement then holds it), 0 when nothing is. */
int lcdui_placeImage(LcduiPlacement *p, int cx, int cy, int cw, int ch, int anchor, int transform);

#ifdef __cplusplus
}
#endif

#endif

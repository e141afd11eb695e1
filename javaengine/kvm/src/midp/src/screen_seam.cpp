// No screen yet: a Graphics of the screen finds no target (the natives answer
// IllegalArgumentException) until the screen glue provides the screen's handle.

#include "midp_lcdui.h"

extern "C" int midp_screen_getGraphics(void) { return 0; }

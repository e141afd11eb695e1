/* Remote keys as the plug-in core hands them on to the pages. */
#ifndef STOCK_KEYS_H
#define STOCK_KEYS_H

enum {
  STOCK_KEY_UP = 282, STOCK_KEY_DOWN = 283, STOCK_KEY_LEFT = 284, STOCK_KEY_RIGHT = 285, STOCK_KEY_OK = 286,
  STOCK_KEY_HOME = 306, STOCK_KEY_END = 307, STOCK_KEY_BACK = 340, STOCK_KEY_PAGE_UP = 372,
  STOCK_KEY_PAGE_DOWN = 373,
};

#endif

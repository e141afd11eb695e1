// The plug-in entries the controller calls, as they answer while no plug-in runs: each logs
// the refused call and does nothing.
#include "stock_plugin_core.h"

#include "stock_log.h"

namespace {
constexpr const char *kSource = "stock_plugin_core.cpp";
}

int stock_setPluginAlpha(int) {
  STOCK_FAILED_RETURN(kSource);
  return -1;
}

int stock_clearSurface(void) {
  STOCK_FAILED_RETURN(kSource);
  return -1;
}

int xwnd_invalidate(void *, int, int, int, int) {
  STOCK_FAILED_RETURN(kSource);
  return -1;
}

int stock_showPageBox(int, int, int, int, const char *) { return 0; }

int stock_closePageBox(void) { return 0; }

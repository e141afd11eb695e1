/* The stock plug-in's entries the controller calls. Without a running plug-in each logs the
 * refused call and does nothing; the plug-in core replaces them. The stock lock is
 * stock_lock/stock_unlock (stock_model.h), the page rectangle stock_getPageRect (stock_xdc.h). */
#ifndef STOCK_PLUGIN_CORE_H
#define STOCK_PLUGIN_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in's alpha in per cent. */
int stock_setPluginAlpha(int alpha);
/* Clears the plug-in's drawing surface. */
int stock_clearSurface(void);
/* Marks (x, y, w, h) of the stock window for repaint. */
int xwnd_invalidate(void *window, int x, int y, int w, int h);
/* Shows a page box of `url` at (x, y, w, h) over the stock page, or closes it. */
int stock_showPageBox(int x, int y, int w, int h, const char *url);
int stock_closePageBox(void);

#ifdef __cplusplus
}
#endif

#endif

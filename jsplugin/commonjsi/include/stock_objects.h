/* The page object "stock": pages read the stocks the user selected in the stock viewer.
 *
 * Page-visible answers, bad arguments included:
 *   stock.selectStocks            an array of selectStock objects, one per selected stock in
 *                                 the viewer's order (at most 20); each read makes new objects
 *                                 holding their own copy. No saved selection (or no viewer):
 *                                 an empty array
 *   stock.currentPara             undefined
 *   stock.displaySet,
 *   stock.techIndexes             no value: reading raises "Static value property defined
 *                                 with NULL getProperty callback."
 *   stock.overlayCloseNotify(v)   0 for any argument or none; nothing else happens
 *   selectStock code / market     the code as text and the market number (1 or 2); null on
 *                                 an object without a record
 * Every property is read-only: a write raises "Attempt to set a property that is not
 * settable.". */
#ifndef STOCK_OBJECTS_H
#define STOCK_OBJECTS_H

#include "jscore_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One selected stock as the stock viewer hands it out (16 bytes): the code as GBK text,
 * NUL-terminated within its 12 bytes, and the market number. */
#define STOCK_CODE_SIZE 12
typedef struct StockSelection {
  char code[STOCK_CODE_SIZE];
  uint32_t market;
} StockSelection;

#define STOCK_SELECTION_MAX 20

/* The stock viewer's reader of its saved selection: with which = 0 it writes up to
 * STOCK_SELECTION_MAX records and returns how many; any other which returns 0. */
typedef int (*StockSelectionReader)(int which, StockSelection *out);

/* Connects the viewer's reader (null disconnects it: no selection). Any thread. */
void StockObjects_setSelectionReader(StockSelectionReader reader);

/* Registry entry "stock": init makes the class once and sets one "stock" object on the
 * object given (0; -1 when the object cannot be made); finalize releases the classes (0). */
int StockObjects_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int StockObjects_entryFinalize(JSContextRef ctx, int reserved);

#ifdef __cplusplus
}
#endif

#endif

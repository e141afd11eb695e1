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
 *   stock.leave()                 MainFrame one step back in its history: true when it moved
 *   selectStock code / market     the code as text and the market number (1 or 2); null on
 *                                 an object without a record
 * Every property is read-only: a write raises "Attempt to set a property that is not
 * settable.".
 *
 * The display settings, indicator and parameter objects (made by StockObjects_make*, each
 * with its own copy of the record; no page reaches them while displaySet and techIndexes give
 * no value):
 *   displaySet layoutPlan ... multiDisplayNumber   numbers, read-write (a value is stored
 *                                 truncated, NaN as 0); null without a record
 *   displaySet.save(), reset(), setStockWindowSize(...)   false: there is no viewer to write
 *                                 to (logged)
 *   techIndex name / type         the indicator's name and type; null without a record
 *   techIndex paras               a new array of para objects, or null without a record
 *   techIndex.save(), reset()     false (logged)
 *   para name / desc / maxValue / minValue   read-only; value read-write; null without a
 *                                 record */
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

/* The viewer's display settings, in the order of the displaySet properties: layoutPlan,
 * colorPlan, fontSizePlan, dayLineLength, KLineCycle, windowsAlpha, windowsX, windowsY,
 * windowsWidth, windowsHeight, multiDisplayNumber. */
#define STOCK_DISPLAY_SETTINGS 11
typedef struct StockDisplaySet {
  int32_t values[STOCK_DISPLAY_SETTINGS];
} StockDisplaySet;

/* One parameter of an indicator, and an indicator with up to STOCK_PARA_MAX of them (texts
 * UTF-8, NUL-terminated within their fields). */
#define STOCK_NAME_SIZE 16
#define STOCK_DESC_SIZE 32
#define STOCK_PARA_MAX 6
typedef struct StockPara {
  char name[STOCK_NAME_SIZE];
  char desc[STOCK_DESC_SIZE];
  int32_t value, maxValue, minValue;
} StockPara;
typedef struct StockTechIndex {
  char name[STOCK_NAME_SIZE];
  int32_t type;
  int32_t paraCount; /* 0..STOCK_PARA_MAX; more counts as STOCK_PARA_MAX */
  StockPara paras[STOCK_PARA_MAX];
} StockTechIndex;

/* New objects holding a copy of the record (null record: an object without one); null when
 * the object cannot be made. Middleware thread. */
JSObjectRef StockObjects_makeDisplaySet(JSContextRef ctx, const StockDisplaySet *record);
JSObjectRef StockObjects_makeTechIndex(JSContextRef ctx, const StockTechIndex *record);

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

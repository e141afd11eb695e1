// The page object "stock" over the stock viewer's saved selection. One "stock" object per
// registration; selectStock objects are made on every read of "selectStocks", each owning a
// copy of its record (freed by the object's finalize).
//
// Threads: every callback runs on the middleware thread, inside a page request; the
// viewer's reader may be connected from any thread.
#include "stock_objects.h"
#include "private_data.h"
#include "../tavrix/tavrix_internal.h"

#include "js_tables.h"
#include "mc_mem.h"
#include "sdk_print.h"
#include "web_browser.h"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <cstring>
#include <vector>

#define STOCK_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

JSClassRef g_stockClass = nullptr;
JSClassRef g_selectStockClass = nullptr;
JSClassRef g_displaySetClass = nullptr, g_techIndexClass = nullptr, g_paraClass = nullptr;
std::atomic<StockSelectionReader> g_reader{nullptr};

static_assert(sizeof(StockSelection) == 16, "the viewer hands out 16-byte records");

JSClassRef selectStockClass() {
  if (!g_selectStockClass) g_selectStockClass = jscore_class_create(&kselectStockDefinition);
  return g_selectStockClass;
}

// The viewer's selection: the records it reports, never more than it can hold.
std::vector<StockSelection> readSelection() {
  std::vector<StockSelection> records(STOCK_SELECTION_MAX);
  const StockSelectionReader reader = g_reader.load();
  int count = reader ? reader(0, records.data()) : 0;
  if (count < 0) count = 0;
  if (count > STOCK_SELECTION_MAX) count = STOCK_SELECTION_MAX;
  records.resize(static_cast<size_t>(count));
  return records;
}

// A selectStock object owning a copy of the record; null when it cannot be made.
JSValueRef selectStockObject(JSContextRef ctx, const StockSelection &record) {
  JSClassRef cls = selectStockClass();
  if (!cls) return nullptr;
  auto *copy = static_cast<StockSelection *>(MC_MALLOC(sizeof(StockSelection)));
  if (!copy) return nullptr;
  *copy = record;
  copy->code[STOCK_CODE_SIZE - 1] = '\0';  // the code is read as text: keep it inside the record
  JSObjectRef object = jscore_object_make(ctx, cls, copy);
  if (!object) MC_FREE(copy);
  return object;
}

const StockSelection *recordOf(JSContextRef ctx, JSObjectRef object) {
  return commonjsi::privateOf<const StockSelection>(ctx, object, g_selectStockClass);
}

// An object of the class (made on first use) owning a copy of the record, or without one.
template <typename Record>
JSObjectRef makeWithCopy(JSContextRef ctx, JSClassRef &cls, const JSClassDefinition &definition,
                         const Record *record) {
  if (!cls) cls = jscore_class_create(&definition);
  if (!cls) return nullptr;
  Record *copy = nullptr;
  if (record) {
    copy = static_cast<Record *>(MC_MALLOC(sizeof(Record)));
    if (!copy) return nullptr;
    *copy = *record;
  }
  JSObjectRef object = jscore_object_make(ctx, cls, copy);
  if (!object && copy) MC_FREE(copy);
  return object;
}

// The record an object of `cls` owns; null for objects of other classes.
template <typename Record>
Record *ownRecord(JSContextRef ctx, JSObjectRef object, JSClassRef cls) {
  return commonjsi::privateOf<Record>(ctx, object, cls);
}

void freeRecord(JSObjectRef object) {
  if (void *record = jscore_object_get_private(object)) MC_FREE(record);
}

// A text field read within its size.
JSValueRef fieldText(JSContextRef ctx, const char *field, size_t size) {
  return jscore_value_make_string_utf8(ctx, std::string(field, strnlen(field, size)).c_str());
}

int32_t truncated(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  const double number = jscore_value_to_number(ctx, value, &exception);
  if (exception || !(number == number)) return 0;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);
}

JSValueRef noViewer(JSContextRef ctx, const char *member) {
  STOCK_LOG(4, "[jsplugin] stock: %s: no stock viewer to write to\n", member);
  return jscore_value_make_boolean(ctx, false);
}

}  // namespace

extern "C" {

void StockObjects_setSelectionReader(StockSelectionReader reader) { g_reader.store(reader); }

int StockObjects_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  if (!g_stockClass) g_stockClass = jscore_class_create(&kstockDefinition);
  if (!g_stockClass) return -1;
  JSObjectRef stock = jscore_object_make(ctx, g_stockClass, nullptr);
  if (!stock) return -1;
  JSStringRef name = jscore_string_create_utf8("stock");
  jscore_object_set_property(ctx, object, name, stock, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int StockObjects_entryFinalize(JSContextRef, int) {
  for (JSClassRef *cls : {&g_displaySetClass, &g_techIndexClass, &g_paraClass}) {
    if (*cls) jscore_class_release(*cls);
    *cls = nullptr;
  }
  if (g_selectStockClass) jscore_class_release(g_selectStockClass);
  g_selectStockClass = nullptr;
  if (g_stockClass) jscore_class_release(g_stockClass);
  g_stockClass = nullptr;
  return 0;
}

}  // extern "C"

// ---- stock ----

void stock_initialize(JSContextRef, JSObjectRef) {}
void stock_finalize(JSObjectRef) {}

// The viewer's display settings and indicators are not handed to pages: these getters give
// no value, which the engine reports to the page.
JSValueRef stock_get_displaySet(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *) { return nullptr; }
JSValueRef stock_get_techIndexes(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *) { return nullptr; }

JSValueRef stock_get_currentPara(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_undefined(ctx);
}

JSValueRef stock_get_selectStocks(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *exception) {
  const std::vector<StockSelection> records = readSelection();
  std::vector<JSValueRef> values;
  values.reserve(records.size());
  for (const StockSelection &record : records) {
    JSValueRef value = selectStockObject(ctx, record);
    if (!value) {
      STOCK_LOG(3, "[jsplugin] stock: no object for a selected stock\n");
      continue;
    }
    values.push_back(value);
  }
  JSObjectRef array = jscore_object_make_array(ctx, values.size(), values.data(), exception);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_null(ctx);
}

JSValueRef stock_call_overlayCloseNotify(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                         const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount > 0) {
    JSValueRef ignored = nullptr;  // a value that will not convert changes nothing either
    const double value = jscore_value_to_number(ctx, arguments[0], &ignored);
    STOCK_LOG(7, "[jsplugin] stock.overlayCloseNotify %g\n", value);
  }
  return jscore_value_make_number(ctx, 0);
}

// The viewer lives in the main frame's page: a page elsewhere (the box asking whether to
// leave it) ends it by taking the main frame one step back in its history, which it cannot
// do itself since the main frame's history object does not cross to other pages. The step
// is taken from the main loop after the call: leaving ends the viewer's page, and that must
// not wait on the web process whose page request is still being answered.
gboolean stepMainFrameBack(gpointer) {
  const WebBrowserInterface *web = tavrix::webBrowser();
  WebBrowserView *view = tavrix::mainView();
  const int result = web && web->goBack && view ? web->goBack(view) : -1;  // 0: moved back
  STOCK_LOG(7, "[jsplugin] stock.leave: main frame back %d\n", result);
  return G_SOURCE_REMOVE;
}

JSValueRef stock_call_leave(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  const WebBrowserInterface *web = tavrix::webBrowser();
  const bool possible = web && web->goBack && tavrix::mainView();
  if (possible) g_idle_add(stepMainFrameBack, nullptr);
  return jscore_value_make_boolean(ctx, possible);
}

// ---- selectStock ----

void selectStock_initialize(JSContextRef, JSObjectRef) {}

void selectStock_finalize(JSObjectRef object) {
  void *record = jscore_object_get_private(object);
  if (record) MC_FREE(record);
}

JSValueRef selectStock_get_code(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockSelection *record = recordOf(ctx, object);
  return record ? jscore_value_make_string_gbk(ctx, record->code) : jscore_value_make_null(ctx);
}

JSValueRef selectStock_get_market(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockSelection *record = recordOf(ctx, object);
  return record ? jscore_value_make_number(ctx, record->market) : jscore_value_make_null(ctx);
}

// ---- displaySet, techIndex, para ----

JSObjectRef StockObjects_makeDisplaySet(JSContextRef ctx, const StockDisplaySet *record) {
  return makeWithCopy(ctx, g_displaySetClass, kdisplaySetDefinition, record);
}

JSObjectRef StockObjects_makeTechIndex(JSContextRef ctx, const StockTechIndex *record) {
  return makeWithCopy(ctx, g_techIndexClass, ktechIndexDefinition, record);
}

void displaySet_initialize(JSContextRef, JSObjectRef) {}
void displaySet_finalize(JSObjectRef object) { freeRecord(object); }
void techIndex_initialize(JSContextRef, JSObjectRef) {}
void techIndex_finalize(JSObjectRef object) { freeRecord(object); }
void para_initialize(JSContextRef, JSObjectRef) {}
void para_finalize(JSObjectRef object) { freeRecord(object); }

#define DISPLAY_SETTING(name, index)                                                                     \
  JSValueRef displaySet_get_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {    \
    const StockDisplaySet *record = ownRecord<StockDisplaySet>(ctx, object, g_displaySetClass);                                  \
    return record ? jscore_value_make_number(ctx, record->values[index]) : jscore_value_make_null(ctx);  \
  }                                                                                                      \
  bool displaySet_set_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,        \
                             JSValueRef *) {                                                             \
    if (StockDisplaySet *record = ownRecord<StockDisplaySet>(ctx, object, g_displaySetClass)) record->values[index] = truncated(ctx, value); \
    return true;                                                                                         \
  }

DISPLAY_SETTING(layoutPlan, 0)
DISPLAY_SETTING(colorPlan, 1)
DISPLAY_SETTING(fontSizePlan, 2)
DISPLAY_SETTING(dayLineLength, 3)
DISPLAY_SETTING(KLineCycle, 4)
DISPLAY_SETTING(windowsAlpha, 5)
DISPLAY_SETTING(windowsX, 6)
DISPLAY_SETTING(windowsY, 7)
DISPLAY_SETTING(windowsWidth, 8)
DISPLAY_SETTING(windowsHeight, 9)
DISPLAY_SETTING(multiDisplayNumber, 10)

#define STOCK_METHOD(cls, name) \
  JSValueRef cls##_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *)

STOCK_METHOD(displaySet, save) { return noViewer(ctx, "displaySet.save"); }
STOCK_METHOD(displaySet, reset) { return noViewer(ctx, "displaySet.reset"); }
STOCK_METHOD(displaySet, setStockWindowSize) { return noViewer(ctx, "displaySet.setStockWindowSize"); }
STOCK_METHOD(techIndex, save) { return noViewer(ctx, "techIndex.save"); }
STOCK_METHOD(techIndex, reset) { return noViewer(ctx, "techIndex.reset"); }

JSValueRef techIndex_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockTechIndex *record = ownRecord<StockTechIndex>(ctx, object, g_techIndexClass);
  return record ? fieldText(ctx, record->name, sizeof record->name) : jscore_value_make_null(ctx);
}

JSValueRef techIndex_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockTechIndex *record = ownRecord<StockTechIndex>(ctx, object, g_techIndexClass);
  return record ? jscore_value_make_number(ctx, record->type) : jscore_value_make_null(ctx);
}

JSValueRef techIndex_get_paras(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *exception) {
  const StockTechIndex *record = ownRecord<StockTechIndex>(ctx, object, g_techIndexClass);
  if (!record) return jscore_value_make_null(ctx);
  const int count = record->paraCount < 0 ? 0 : record->paraCount > STOCK_PARA_MAX ? STOCK_PARA_MAX : record->paraCount;
  std::vector<JSValueRef> paras;
  for (int i = 0; i < count; ++i)
    if (JSObjectRef para = makeWithCopy(ctx, g_paraClass, kparaDefinition, &record->paras[i])) paras.push_back(para);
  JSObjectRef array = jscore_object_make_array(ctx, paras.size(), paras.data(), exception);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_null(ctx);
}

JSValueRef para_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockPara *record = ownRecord<StockPara>(ctx, object, g_paraClass);
  return record ? fieldText(ctx, record->name, sizeof record->name) : jscore_value_make_null(ctx);
}

JSValueRef para_get_desc(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockPara *record = ownRecord<StockPara>(ctx, object, g_paraClass);
  return record ? fieldText(ctx, record->desc, sizeof record->desc) : jscore_value_make_null(ctx);
}

#define PARA_NUMBER(name)                                                                              \
  JSValueRef para_get_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {         \
    const StockPara *record = ownRecord<StockPara>(ctx, object, g_paraClass);                                             \
    return record ? jscore_value_make_number(ctx, record->name) : jscore_value_make_null(ctx);          \
  }

PARA_NUMBER(value)
PARA_NUMBER(maxValue)
PARA_NUMBER(minValue)

bool para_set_value(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  if (StockPara *record = ownRecord<StockPara>(ctx, object, g_paraClass)) record->value = truncated(ctx, value);
  return true;
}

// The page object "stock" over the stock viewer's saved selection. One "stock" object per
// registration; selectStock objects are made on every read of "selectStocks", each owning a
// copy of its record (freed by the object's finalize).
//
// Threads: every callback runs on the middleware thread, inside a page request; the
// viewer's reader may be connected from any thread.
#include "stock_objects.h"

#include "js_tables.h"
#include "mc_mem.h"
#include "sdk_print.h"

#include <atomic>
#include <cstring>
#include <vector>

#define STOCK_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

JSClassRef g_stockClass = nullptr;
JSClassRef g_selectStockClass = nullptr;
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

const StockSelection *recordOf(JSObjectRef object) {
  return static_cast<const StockSelection *>(jscore_object_get_private(object));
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

// ---- selectStock ----

void selectStock_initialize(JSContextRef, JSObjectRef) {}

void selectStock_finalize(JSObjectRef object) {
  void *record = jscore_object_get_private(object);
  if (record) MC_FREE(record);
}

JSValueRef selectStock_get_code(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockSelection *record = recordOf(object);
  return record ? jscore_value_make_string_gbk(ctx, record->code) : jscore_value_make_null(ctx);
}

JSValueRef selectStock_get_market(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const StockSelection *record = recordOf(object);
  return record ? jscore_value_make_number(ctx, record->market) : jscore_value_make_null(ctx);
}

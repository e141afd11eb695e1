// The family table: family names (compared without regard to case) to positive ids. Ids are
// never reused; 0 means "not resolved". idOf may add names from any thread, so the table
// has a lock of its own.
#include "font_internal.h"

#include "sdk_hash.h"

#include <cstring>

namespace {

// The built-in families, id = row + 1.
constexpr const char *kBuiltinFamilies[] = {
    "Arial",                   // 1
    "Brush Script MT",         // 2
    "Copperplate Gothic Bold", // 3
    "Courier",                 // 4
    "Courier New",             // 5
    "Courier10 BT",            // 6
    "cursive",                 // 7
    "Fantasy",                 // 8
    "Freestyle Script",        // 9
    "GE SS Text Light",        // 10
    "GE SS Two Medium",        // 11
    "Helvetica",               // 12
    "Helvetica 1",             // 13
    "Helvetica 2",             // 14
    "Helvetica 3",             // 15
    "Helvetica (Fixed)",       // 16
    "icons",                   // 17
    "Impact",                  // 18
    "monospace",               // 19
    "Sans-Serif",              // 20
    "Serif",                   // 21
    "Tahoma/Verdana",          // 22
    "Tahoma/Verdana (Fixed)",  // 23
    "Times New Roman",         // 24
    "Verdana",                 // 25
};
constexpr int kBuiltinCount = static_cast<int>(sizeof kBuiltinFamilies / sizeof kBuiltinFamilies[0]);

// Adds a name with an id; the entry number of the table is not the id.
int addName(SdkHashTable *names, const char *name, int length, int id) {
  int found = 0;
  int entry = sdk_hash_insert(names, name, length, &found);
  if (entry <= 0) return 0;
  if (!found) sdk_hash_setValue(names, entry, static_cast<uintptr_t>(id), sizeof(int));
  return entry;
}

}  // namespace

FontFamilyTable *FontFamilyTable_create(void) {
  auto *table = new (std::nothrow) FontFamilyTable();
  if (!table) return nullptr;
  table->names = sdk_hash_create(64, SDK_HASH_IGNORE_CASE | SDK_HASH_OWN_KEYS | SDK_HASH_VALUES);
  if (!table->names) {
    delete table;
    return nullptr;
  }
  for (int i = 0; i < kBuiltinCount; ++i) addName(table->names, kBuiltinFamilies[i], 0, i + 1);
  table->nextId = kBuiltinCount + 1;
  return table;
}

void FontFamilyTable_destroy(FontFamilyTable *table) {
  if (!table) return;
  sdk_hash_destroy(table->names);
  delete table;
}

int FontFamilyTable_idOf(FontFamilyTable *table, const char *name, int length) {
  if (!table || !name) return 0;
  if (length <= 0) length = static_cast<int>(std::strlen(name));
  std::lock_guard<std::mutex> guard(table->lock);
  int entry = sdk_hash_lookup(table->names, name, length);
  if (entry > 0) {
    uintptr_t id = 0;
    sdk_hash_getValue(table->names, entry, &id);
    return static_cast<int>(id);
  }
  const int id = table->nextId;
  if (!addName(table->names, name, length, id)) return 0;
  ++table->nextId;
  return id;
}

// The layout configuration config.xml (carousel input) through model_dealConfig, then every
// scheme, menu and item read back.
#include "fuzz_env.h"
#include "stock_model.h"

#include <cstring>
#include <vector>

namespace {

// strnlen returns width only when the field has no terminator, so that case traps before strlen
// can run past the end. With width 8, seven characters return 7 and eight trap.
size_t textOf(const char *text, size_t width) { return strnlen(text, width) == width ? (__builtin_trap(), 0) : std::strlen(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The static initialiser runs the set-up once per process, on the first input; the comma
  // expression then yields true.
  static bool ready = (fuzzenv::setUp(""), true);
  (void)ready;
  AppStock3 *app = model_newApplication(nullptr);
  if (!app) return 0;
  // A writable copy of exactly size bytes; file only borrows its storage, so the vector must
  // outlive the parse.
  std::vector<uint8_t> bytes(data, data + size);
  StockFile file{};
  file.pBuffer = bytes.data();
  file.dataLength = static_cast<int32_t>(size);
  model_dealConfig(app, &file);
  size_t total = 0;
  for (const StockLayoutScheme &l : app->layouts) total += textOf(l.name, sizeof l.name) + l.first[0].x;
  for (const StockColorScheme &c : app->colors) total += textOf(c.name, sizeof c.name) + c.words[6];
  for (int m = 0; m < STOCK_MAIN_MENUS; ++m) {
    total += textOf(app->mainMenus[m].name, 32) + textOf(app->mainMenus[m].command, 8);
    for (int s = 0; s < STOCK_SUB_MENUS; ++s) {
      total += textOf(app->subMenus[m][s].name, 32);
      // A null third-level table ends the loop before its first entry is read.
      for (int t = 0; app->triMenus[m][s] && t < STOCK_TRI_MENUS; ++t) total += textOf(app->triMenus[m][s][t].name, 32);
    }
  }
  for (const StockListItem &l : app->listItems) total += textOf(l.name, sizeof l.name);
  for (const CommandItem &c : app->commandItems) total += textOf(c.name, sizeof c.name) + textOf(c.command, sizeof c.command);
  for (const auto &d : app->dirs) total += textOf(d, sizeof d);
  // Captions are pointers with no known width, so null counts as zero and the others must be
  // terminated.
  for (const char *caption : app->picAd.captions) total += caption ? std::strlen(caption) : 0;
  total += textOf(app->picAd.path, sizeof app->picAd.path) + static_cast<size_t>(app->videoCount);
  // Testing total gives the sums a use, so the compiler cannot discard the reads above.
  if (app->videoCount > STOCK_VIDEO_ITEMS || total == static_cast<size_t>(-1)) __builtin_trap();
  model_deleteApplication(app);
  return 0;
}

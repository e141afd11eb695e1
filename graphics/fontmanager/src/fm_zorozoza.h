// The zorozoza engine adapter's shared state (ZorozozaManager), made by the engine's init
// operation and freed by its finalize operation.
#ifndef FM_ZOROZOZA_H
#define FM_ZOROZOZA_H

#include "font_internal.h"
#include "zorozoza.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct ZorozozaManager {
  std::vector<GlyZorozozaEngine *> fonts;  // grows by 16
  int32_t sizeTable[8][6] = {};            // ascent, descent, maxAdvance, height, spare1, spare2
  bool measuring = false;                  // a nested measurement of the space runs
  uint8_t *workBuffer = nullptr;
  int workWidth = 0;
  int workHeight = 0;
  int antiLevel = 256;
  int defaultHalfFont = 1;
  int codeMode = ZOROZOZA_CODE_UNICODE;
  int roomDot = 0;
  int translateY = 0;
  int bitsLogCache = -1;
  // Guards fonts, the work buffer, the measuring flag and the size table; held while an
  // engine face renders for measuring, getGlyphBitmap and cairo, so a face is never destroyed
  // under a render.
  std::recursive_mutex mutex;
};

// The engine's table (slot 0 of the font manager).
const FontEngineOps *fm_zorozoza_operations(void);
// The manager while the engine is initialised, else null.
ZorozozaManager *fm_zorozoza_manager(void);
// The half-width sub-font of a font's family: Courier, Courier New and cursive 2, monospace
// and Courier10 BT 4, any other the configured default.
int fm_zorozoza_halfFontOf(const ZorozozaManager *manager, const GraphicsFont *font);
// Metrics from the pixel size (255 at most; a larger size is set to 255 in the record) or,
// with sizeIsIndex, from the size table.
void fm_zorozoza_metrics(GraphicsFont *font, GraphicsFontMetrics *metrics);

#endif

// GlyZorozozaEngine: one opened font with its stream, its parsed header, its rasteriser
// work area and the recursive mutex that open, close and render hold.
#include "datastream.h"
#include "sdk_ini.h"
#include "zorozoza_internal.h"

#include <cstdlib>
#include <new>

using namespace zorozoza;

namespace {

bool cacheConfigured() {
  const char *value = sdk_ini_getString("use-sino-cache");
  return value && (value[0] == 'y' || value[0] == 'Y');
}

// A file that cannot be opened still closes the font held before, so the object then has none. The
// close called here locks the mutex a second time, which is why it has to be recursive.
int engineOpen(GlyZorozozaEngine *e, const char *path) {
  if (!e || !path) return -1;
  DataStream *stream = DataStream_newRDFSStream(path, 1);
  if (!stream) {
    McMutex_lock(&e->mutex);
    GlyZorozozaEngine_close(e);
    McMutex_unlock(&e->mutex);
    ZZ_LOG(7, "[FONT][ZOROZOZA] cannot open font file %s\n", path);
    return -1;
  }
  return GlyZorozozaEngine_openStream(e, stream);
}

void engineClose(GlyZorozozaEngine *e) {
  if (!e) return;
  McMutex_lock(&e->mutex);
  // The parsed font keeps a pointer to the stream, so it goes before the stream does.
  if (e->fontState) {
    stcf_close(e->fontState);
    delete e->fontState;
    e->fontState = nullptr;
  }
  if (e->stream) {
    DataStream_delete(e->stream);
    e->stream = nullptr;
  }
  McMutex_unlock(&e->mutex);
}

int engineRender(GlyZorozozaEngine *e, ZorozozaRenderRequest *r) {
  if (!e || !r) return -1;
  // The lock covers the whole drawing, because renders share the work area and the font's glyph
  // cache.
  McMutex_lock(&e->mutex);
  int result;
  if (!e->fontState) {
    // An object without a font draws nothing and answers with the full box width.
    ZZ_LOG(10, "[FONT][ZOROZOZA] font states null\n");
    result = 0;
  } else {
    result = rasterise(e->workArea, e->fontState, r);
  }
  McMutex_unlock(&e->mutex);
  return result;
}

// No other thread may still be using the object. engineClose locks the mutex, so it has to run
// before McMutex_destroy.
void engineDestroy(GlyZorozozaEngine *e) {
  if (!e) return;
  engineClose(e);
  workArea_destroy(e->workArea);
  McMutex_destroy(&e->mutex);
  delete e;
}

// The order must follow GlyZorozozaOps, as the entries are matched by position.
const GlyZorozozaOps kOps = {engineOpen, engineClose, engineRender, engineDestroy};

}  // namespace

void ZorozozaRenderRequest_init(ZorozozaRenderRequest *r, int width, int height, uint16_t character, uint8_t *out) {
  *r = ZorozozaRenderRequest{};
  r->width = width;
  r->height = height;
  r->character[0] = static_cast<uint8_t>(character & 0xFF);
  r->character[1] = static_cast<uint8_t>(character >> 8);
  r->codeMode = ZOROZOZA_CODE_UNICODE;
  r->halfFont = 1;
  r->out = out;
  r->antiLevel = 256;
  r->paletteIndex = -1;
  r->paletteLevel = 0;
  r->outlineColour = -1;
}

GlyZorozozaEngine *GlyZorozozaEngine_create(void) {
  // Value initialisation sets fontState and stream to null, which the other functions read as no
  // font.
  auto *e = new (std::nothrow) GlyZorozozaEngine();
  if (!e) return nullptr;
  e->ops = &kOps;
  e->workArea = workArea_create();
  if (!e->workArea) {
    delete e;
    return nullptr;
  }
  // The setting is cut to its low 8 bits, so 260 counts as 4. Without the key the adjustment stays
  // 0.
  if (sdk_ini_getString("sino-anti-level-adjust"))
    workArea_setCoverageAdjust(e->workArea, static_cast<uint8_t>(sdk_ini_getInt("sino-anti-level-adjust")));
  McMutex_init(&e->mutex);
  return e;
}

int GlyZorozozaEngine_open(GlyZorozozaEngine *e, const char *path) { return e ? e->ops->open(e, path) : -1; }

// The stream is taken over on every path: it is deleted at once when e is null, and otherwise
// stored before parsing, so that a later close deletes it even if parsing fails. A null stream
// just closes the held font and gives -1.
int GlyZorozozaEngine_openStream(GlyZorozozaEngine *e, DataStream *stream) {
  if (!e) {
    if (stream) DataStream_delete(stream);
    return -1;
  }
  McMutex_lock(&e->mutex);
  engineClose(e);
  int result = -1;
  if (stream) {
    e->stream = stream;
    auto *info = new (std::nothrow) StcfFontInfo();
    if (info && stcf_open(info, stream, cacheConfigured()) == 0) {
      e->fontState = info;
      result = 0;
    } else {
      delete info;
    }
  }
  McMutex_unlock(&e->mutex);
  return result;
}

void GlyZorozozaEngine_close(GlyZorozozaEngine *e) {
  if (e) e->ops->close(e);
}

int GlyZorozozaEngine_isOpen(GlyZorozozaEngine *e) {
  if (!e) return 0;
  McMutex_lock(&e->mutex);
  const int open = e->fontState != nullptr;
  McMutex_unlock(&e->mutex);
  return open;
}

int GlyZorozozaEngine_render(GlyZorozozaEngine *e, ZorozozaRenderRequest *r) { return e ? e->ops->render(e, r) : -1; }

void GlyZorozozaEngine_destroy(GlyZorozozaEngine *e) {
  if (e) e->ops->destroy(e);
}

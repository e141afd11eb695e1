// The watcher face of the application object (see dsmcc_oc_parts.h): tests install one to
// see the file resets, the files the cache could not store and the monitor notices.
#include "dsmcc_oc_parts.h"

#include <atomic>

namespace {
std::atomic<const DSMCCOCAppFileFace *> g_fileFace{nullptr};
}  // namespace

extern "C" void DSMCCOCApp_setFileFace(const DSMCCOCAppFileFace *face) { g_fileFace.store(face); }
extern "C" void dsmcc_watchFileReset(DSMCCOCApp *app, OCFile *file) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  if (face && face->doFileReset) face->doFileReset(app, file);
}
extern "C" void dsmcc_watchNotSaved(DSMCCOCApp *app, const char *path, int module) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  if (face && face->notifyFileNotSaved) face->notifyFileNotSaved(app, path, module);
}
extern "C" void dsmcc_watchMonitorMessage(DSMCCOCApp *app, int code, const char *text) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  if (face && face->sendMonitorMessage) face->sendMonitorMessage(app, code, text);
}

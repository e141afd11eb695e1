// The application object's downloads and monitored files, not kept yet (see dsmcc_oc_parts.h):
// their operations answer "none", their notices going to the installed face.
#include "dsmcc_oc_parts.h"

#include <atomic>

#include "dvbcore_mem.h"

extern "C" int DSMCCOCApp_downloadOC(DSMCCOCApp *, uintptr_t) { return -1; }
extern "C" int DSMCCOCApp_unSavedModules(DSMCCOCApp *, uint16_t *, int) { return -1; }

namespace {
std::atomic<const DSMCCOCAppFileFace *> g_fileFace{nullptr};
}  // namespace

extern "C" void DSMCCOCApp_setFileFace(const DSMCCOCAppFileFace *face) { g_fileFace.store(face); }
extern "C" void dsmcc_watchFileReset(DSMCCOCApp *app, OCFile *file) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  if (face && face->doFileReset) face->doFileReset(app, file);
}
extern "C" int DSMCCOCApp_notifyFileNotSaved(DSMCCOCApp *app, const char *path, int module) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  return face && face->notifyFileNotSaved ? face->notifyFileNotSaved(app, path, module) : -1;
}
extern "C" int DSMCCOCApp_hasMonitorFiles(DSMCCOCApp *app) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  return face && face->hasMonitorFiles ? face->hasMonitorFiles(app) : 0;
}
extern "C" int DSMCCOCApp_sendMonitorMessage(DSMCCOCApp *app, int code, const char *text) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  return face && face->sendMonitorMessage ? face->sendMonitorMessage(app, code, text) : 0;
}

// The application object made empty (see dsmcc_oc_parts.h): a record from the DVB core heap
// and operations that answer "not ready", the file notices going to the installed face.
#include "dsmcc_oc_parts.h"

#include <atomic>

#include "dvbcore_mem.h"

extern "C" DSMCCOCApp *DSMCCOCApp_new(DSMCCOCCtrl *controller) {
  auto *app = static_cast<DSMCCOCApp *>(DVBC_CALLOC(1, sizeof(DSMCCOCApp)));
  if (app) app->controller = controller;
  return app;
}
extern "C" void DSMCCOCApp_delete(DSMCCOCApp *app) { DVBC_FREE(app); }
extern "C" void DSMCCOCApp_reset(DSMCCOCApp *, int) {}
extern "C" int DSMCCOCApp_open(DSMCCOCApp *, const char *, int) { return -1; }
extern "C" int DSMCCOCApp_close(DSMCCOCApp *, int) { return -1; }
extern "C" int DSMCCOCApp_send(DSMCCOCApp *, int, const char *) { return -1; }
extern "C" int DSMCCOCApp_recv(DSMCCOCApp *, int, void *, int) { return -1; }
extern "C" int DSMCCOCApp_poll(DSMCCOCApp *, int) { return -1; }
extern "C" int DSMCCOCApp_getSize(DSMCCOCApp *, int) { return -1; }
extern "C" int DSMCCOCApp_downloadOC(DSMCCOCApp *, uintptr_t) { return -1; }
extern "C" int DSMCCOCApp_unSavedModules(DSMCCOCApp *, uint16_t *, int) { return -1; }

namespace {
std::atomic<const DSMCCOCAppFileFace *> g_fileFace{nullptr};
}  // namespace

extern "C" void DSMCCOCApp_setFileFace(const DSMCCOCAppFileFace *face) { g_fileFace.store(face); }
extern "C" int DSMCCOCApp_doFileReset(DSMCCOCApp *app, OCFile *file) {
  const DSMCCOCAppFileFace *face = g_fileFace.load();
  return face && face->doFileReset ? face->doFileReset(app, file) : -1;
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

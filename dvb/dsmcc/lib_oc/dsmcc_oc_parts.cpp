// The companion objects made empty (see dsmcc_oc_parts.h): records from the DVB core heap and
// operations that answer "not ready".
#include "dsmcc_oc_parts.h"

#include <atomic>

#include "dvbcore_mem.h"

namespace {
std::atomic<OCModuleFinalizer> g_finalizer{nullptr};
}  // namespace

extern "C" DSMCCOCData *DSMCCOCData_new(DSMCCOCCtrl *controller) {
  auto *data = static_cast<DSMCCOCData *>(DVBC_CALLOC(1, sizeof(DSMCCOCData)));
  if (data) data->controller = controller;
  return data;
}
extern "C" void DSMCCOCData_delete(DSMCCOCData *data) { DVBC_FREE(data); }
extern "C" void DSMCCOCData_reset(DSMCCOCData *data) {
  if (data) data->flags = 0;
}
extern "C" int DSMCCOCData_isPathReady(const DSMCCOCData *data) {
  return data && (data->flags & DSMCC_OCDATA_PATHS_READY) ? 1 : 0;
}
extern "C" int DSMCCOCData_isRootReady(const DSMCCOCData *data) {
  return data && (data->flags & DSMCC_OCDATA_ROOT_READY) ? 1 : 0;
}
extern "C" int DSMCCOCData_findModuleByName(DSMCCOCData *, const char *) { return -1; }
extern "C" int DSMCCOCData_findFileModuleIds(DSMCCOCData *, const char *, uint16_t *, int) { return -1; }
extern "C" int DSMCCOCData_isDir(DSMCCOCData *, const char *) { return -1; }
extern "C" void *DSMCCOCData_findEventByEventId(DSMCCOCData *, uint16_t) { return nullptr; }
extern "C" void *DSMCCOCData_obtainGateway(DSMCCOCData *, uint32_t, uint16_t) { return nullptr; }
extern "C" void DSMCCOCData_markAllNotReady(DSMCCOCData *, int) {}
extern "C" int OCModule_finalize(DSMCCOCData *data, OCModule *module) {
  OCModuleFinalizer f = g_finalizer.load();
  return f ? f(data, module) : -1;
}
extern "C" void OCModule_setFinalizer(OCModuleFinalizer finalizer) { g_finalizer.store(finalizer); }
extern "C" int DSMCCOCData_getDirSubobject(DSMCCOCData *, const char *, char ***names, int *count, int, int) {
  if (names) *names = nullptr;
  if (count) *count = -1;
  return -5;
}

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
extern "C" int DSMCCOCApp_doFileReset(DSMCCOCApp *, int) { return -1; }
extern "C" int DSMCCOCApp_notifyFileNotSaved(DSMCCOCApp *, const char *, int) { return -1; }
extern "C" int DSMCCOCApp_hasMonitorFiles(DSMCCOCApp *) { return 0; }

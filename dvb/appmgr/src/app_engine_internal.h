// The engine's shared helpers between its sources: configuration and SI lookups, the boot
// status, the start-up task and the outside table.
#ifndef APP_ENGINE_INTERNAL_H
#define APP_ENGINE_INTERNAL_H

#include <stdint.h>

#include "app_engine.h"
#include "dvb_sdt.h"

namespace appmgr {

// A DVB configuration value item, or fallback when it cannot be read.
int32_t configItem(int id, int32_t fallback);
// A DVB configuration text item (the configuration's own text), or null.
const char *configText(int id);
// An SI manager property handle, or null.
void *siProperty(AppMgrEngine *me, int id);
// The first carousel component tag of a service, 255 without a carousel.
uint8_t carouselTag(SDTService *service);
void setBootStatus(AppMgrEngine *me, int status);
int bootStatus(const AppMgrEngine *me);
AppDownload *firstOfStyle(AppDownloadManager *manager, int style);
// Reports the engine's start-up content finished to the start-up manager.
void taskFinished(AppMgrEngine *me);
const AppEngineNeighbour &neighbour();
// The LAN state through the network device table: true when connected.
bool networkConnected();
int startWith(AppMgrEngine *me, int kind);
// A page event (code, p) through the DVB core's broadcast, which pages hear as its page events.
void pageEvent(int code, uintptr_t p);
// The package side: the neighbour's entry when a test installed one, else the package reader,
// the unpacker, the space rules and the scheduler of this library.
int unpackPackage(AppRegItem *item, const AppUnpackRequest &request, int *usedUrl);
int packageType(const char *name, size_t size, uint32_t *offset, int sourceKind);
bool cacheRoom(AppDownload *download, int32_t need);
bool nvramRoom(AppDownload *download, int32_t need);
void scheduleRequests(AppDownloadManager *manager);
void cancelTransfers(AppDownloadManager *manager, AppDownload *download, int carouselOnly);
// Adds the built-in "ui" item to the engine's registry.
void addDefaultUi(AppMgrEngine *me);

}  // namespace appmgr

#endif

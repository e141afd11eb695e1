/* The VOD module: the one hub of the VOD stack for everything that is not one stream. It
 * keeps which VOD server system (project) the box talks to and in which mode ("ip" or "dvb"),
 * the persistent VOD record, the pages' VOD data entries, and the sub-managers it owns (player
 * front end, local player manager, cloud terminal), and fans the VOD loop's tick and network
 * events out to them. Every property it does not know goes to the open project's hooks.
 *
 * Project table (first match wins, names compared exactly):
 *   row 1 0x1000 "seachange_v2" 0x8000, 2 0x10 "dmx" 0x80, 3 0x20 "ovt" 0x40,
 *   4 0x10 "dmx_alt" 0x4000, 5 0x2000 "iptv_op" 0x10000, 6 0x8000 "thirdvod" 0x20000,
 *   7 0x40000 "ut" 0x100000, 8 0x800000 "tavrix" 0x2000000, 9 0x80000 "region_vod" 0x200000,
 *   10 0x100000 "isma_v2" 0x400000, 11 0x200000 "vendor_vod" 0x800000,
 *   12 0x2000000 "cisco" 0x4000000, 13 0x1000000 "ericsson" 0x8000000,
 *   14 0x8000000 "cisco_dmx" 0x20000000, 15 0x10000000 "avit" 0x40000000,
 *   16 0x20000001 "" 0; rows 0 and 17-31 are empty.
 *
 * Threads: property calls come from the page's thread and the DVB side's threads, the tick
 * and the events from "vod-loop". One module lock guards the module's state and the record.
 * Lock order: the lock is never held while a project hook, a neighbour (front end, RTSP
 * manager, session client, cloud terminal, local player manager) or a page post runs, so any
 * of them may call back into the module. */
#ifndef VOD_MODULE_H
#define VOD_MODULE_H

#include <stdint.h>

#include "protocol_mgr.h"
#include "vod_bridge.h"
#include "vod_data.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VOD_PROJECT_NONE = 0,
  VOD_PROJECT_DMX = 0x10,
  VOD_PROJECT_SEACHANGE_V2 = 0x1000,
  VOD_PROJECT_ROWS = 32,
  VOD_PROJECT_NAME_SIZE = 16,
  VOD_RTSP_URL_MAX = 4098,
  VOD_DATA_ENTRIES = 32,
  VOD_MESSAGE_SIZE = 32768,
  VOD_MODE_SIZE = 8,
  /* Page events of the module. */
  VOD_EVENT_PREPAREPLAY_SUCCESS = 5202,
  VOD_EVENT_SERVER_CHANGED = 5220,
  VOD_EVENT_SERVER_REFUSED = 5221,
  VOD_EVENT_DMX_STATUS = 5239,
  /* Events to the RTSP manager. */
  VOD_RTSP_CLOSE = 14,
  VOD_RTSP_TIMER = 40,
  VOD_RTSP_DVB_CHANNEL_OPEN = 41,
  VOD_RTSP_UPDATE_DTS = 42,
  VOD_RTSP_NETWORK_READY = 43,
  VOD_RTSP_CYCLE_DTS = 48,
  VOD_NETWORK_READY = 5502,
};

typedef struct VodProjectEntry {
  uint32_t projectId;
  char name[VOD_PROJECT_NAME_SIZE];
  uint32_t vodType;
} VodProjectEntry;

/* The open project plug-in's hooks: five words; a zero hook is skipped. */
typedef struct VodProjectHooks {
  void *plugin;
  void *context;
  int (*getProperty)(void *context, int property, void *out);
  int (*setProperty)(void *context, int property, uintptr_t value);
  int (*event)(void *context, int event, uintptr_t p1, uintptr_t p2);
} VodProjectHooks;

/* The neighbours of other modules, reached through these entries; a null entry is skipped. */
typedef struct VodModuleNeighbours {
  void *(*playerMgrNew)(void *module);
  void (*playerMgrDelete)(void *manager);
  int (*playerMgrProc)(void *manager, int event, uintptr_t p1, uintptr_t p2);
  int (*playerSetProperty)(void *instance, int property, uintptr_t value);
  int (*rtspMgrProc)(void *rtsp, int event, uintptr_t value);
  int (*rtspMgrSendEvent)(void *rtsp, int event);
  /* Creates the session client on the RTSP manager and fills the hooks. 0, or -1. */
  int (*seachangeClientNew)(void *rtsp, VodProjectHooks *hooks);
  int (*seachangeClientDelete)(void *plugin);
  void *(*cloudTerminalNew)(void *module);
  void (*cloudTerminalDestroy)(void *terminal);
  int (*cloudTerminalProc)(void *terminal, int event, uintptr_t p1);
  void (*m3uPlayerOnTimer)(void);
  intptr_t (*localPlayerMgrNew)(void);
  void (*localPlayerMgrDelete)(intptr_t manager);
  void (*localPlayerMgrOnTimer)(intptr_t manager, uintptr_t a, uintptr_t b, uintptr_t c);
} VodModuleNeighbours;
void ModuleVOD_setNeighbours(const VodModuleNeighbours *neighbours);

/* The bridge's module entries (creation and deletion) point here; the "vod" table's slots 3
 * and 4 reach ModuleVOD_procEvent through the object and ModuleVOD_getStartupType. */
void ModuleVOD_register(void);

/* Lifetime. */
int ModuleVOD_new(int ignored, VodModuleHooks *hooks);
int ModuleVOD_init(void *module);
void ModuleVOD_delete(VodModuleHooks *hooks);

/* Properties and events (instance: the module, as the hooks' record holds it). */
int ModuleVOD_getProperty(void *module, int property, void *out);
int ModuleVOD_setProperty(void *module, int property, uintptr_t value);
int ModuleVOD_procEvent(void *module, int event, uintptr_t p1, uintptr_t p2);

/* Projects. */
int ModuleVOD_getConfig(void *module);
int ModuleVOD_openProject(void *module, uint32_t projectId);
int ModuleVOD_closeProject(void *module, uint32_t projectId);
/* 0 switched or nothing to do, -1 refused (the mode is still applied). */
int ModuleVOD_changeServer(uint32_t projectId, const char *mode);
/* 1 switched, 0 unchanged (mode applied), -1 refused; posts 5221 when refused, else 5220. */
int ModuleVOD_changeServerByName(const char *name, const char *mode);
int ModuleVOD_changeServerByType(uint32_t vodType, const char *mode);
void ModuleVOD_setCurProject(const VodProjectHooks *hooks, void *rtspMgr);
const char *ModuleVOD_getNameByProjectid(uint32_t projectId);
uint32_t ModuleVOD_getProjectidByName(const char *name);
int ModuleVOD_setServerName(const char *name);
const char *ModuleVOD_getServerName(void);
const char *ModuleVOD_getServerMode(void);
int ModuleVOD_getStartupType(void);
int ModuleVOD_reopenProject(void);
int VOD_get_TSTVPresentTime(void);
void ModuleVOD_setDvbChannelOpen(int value);
VodSavedData *ModuleVOD_getVodData(void);
/* The table, for readers by VOD type. */
const VodProjectEntry *ModuleVOD_projectTable(void);
/* The current project (0: none). */
uint32_t ModuleVOD_currentProject(void);

/* The pages' VOD data entries. */
typedef struct VodDataDescription {
  uintptr_t word0, word1;
  const struct VodDataFields *fields;
} VodDataDescription;
typedef struct VodDataFields {
  const char *serviceName;
  const char *serviceType;
  intptr_t preview;
  const char *index;
  const char *id;
  intptr_t backstep;
  const char *url;
} VodDataFields;
typedef struct VodParaList {
  uint32_t count;
  const char *const *names;
  const char *const *values;
} VodParaList;
int ModuleVOD_setVODData(void *module, const VodDataDescription *data);
int ModuleVOD_setVODPara(void *module, const VodParaList *list);
int ModuleVOD_getMessage(void *module);

#ifdef __cplusplus
}
#endif

#endif

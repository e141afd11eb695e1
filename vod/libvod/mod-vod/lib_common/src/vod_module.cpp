// The VOD module: projects, servers, properties and the fan-out of the VOD loop's tick.
//
// Every public call takes the module lock for what it reads or changes of the state and lets
// it go before a project hook, a neighbour or a page post runs (see vod_module.h).
#include "vod_module.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "configure.h"
#include "mc_mem.h"
#include "sdk_print.h"
#include "vod_common.h"
#include "vod_module_data.h"

#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define VOD_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace {

// Lookups take the first row that matches, so the order counts. Id 0x10 stands twice: "dmx" and
// "dmx_alt" both lead to 0x10, but 0x10 leads back to "dmx".
constexpr VodProjectEntry kProjects[VOD_PROJECT_ROWS] = {
    {0, "", 0},
    {0x1000, "seachange_v2", 0x8000},
    {0x10, "dmx", 0x80},
    {0x20, "ovt", 0x40},
    {0x10, "dmx_alt", 0x4000},
    {0x2000, "iptv_op", 0x10000},
    {0x8000, "thirdvod", 0x20000},
    {0x40000, "ut", 0x100000},
    {0x800000, "tavrix", 0x2000000},
    {0x80000, "region_vod", 0x200000},
    {0x100000, "isma_v2", 0x400000},
    {0x200000, "vendor_vod", 0x800000},
    {0x2000000, "cisco", 0x4000000},
    {0x1000000, "ericsson", 0x8000000},
    {0x8000000, "cisco_dmx", 0x20000000},
    {0x10000000, "avit", 0x40000000},
    {0x20000001, "", 0},
};

constexpr int kConfigServerName = 57;
constexpr int kConfigServerMode = 58;
constexpr int kPlayerPropReadType = 51;

// Everything one module instance holds, guarded by g_lock. Property reads hand out pointers into
// it (the URL, the mode, the message), so it must not move and those pointers end with
// ModuleVOD_delete.
struct ModuleState {
  uint32_t curProject = 0;
  // Follows curProject on a server change, but ModuleVOD_setServerName can set it alone, without
  // switching the project.
  uint32_t serverProject = 0;
  // A mask of project ids, tested with a bitwise and. ModuleVOD_init adds
  // VOD_PROJECT_SEACHANGE_V2.
  uint32_t supportProjects = 0;
  char rtspUrl[VOD_RTSP_URL_MAX + 1] = {};
  uint32_t stored1539 = 0;
  bool opened = false;
  // The open project's callbacks. Callers copy them under the lock and call the copy after
  // releasing it, since another thread may replace them meanwhile.
  VodProjectHooks hooks{};
  VodSavedData *data = nullptr;
  void *playerMgr = nullptr;
  // Handed in through ModuleVOD_setCurProject and not deleted by this module. While it is null, no
  // project can be opened.
  void *rtspMgr = nullptr;
  uint32_t stored1522 = 0;
  intptr_t localPlayerMgr = 0;
  void *cloudTerminal = nullptr;
  // The timer service works directly on these slots, so it has to be detached before this state is
  // freed.
  VodTimer timers[VOD_TIMER_SLOTS] = {};
  VodDataEntries entries{};
  char message[VOD_MESSAGE_SIZE] = {};
  char vodMode[VOD_MODE_SIZE] = {};
  uint32_t heartbeatCycle = 0;
  // Not in the record: the interface record, its copy and the name record.
  VodModuleHooks *interface = nullptr;
  VodModuleHooks interfaceCopy{};
  char nameRecord[32] = {};
  char queuedChange[VOD_DATA_NAME_SIZE] = {};  // a by-name change the record's tick asked for
};

std::mutex g_lock;
ModuleState *g_module = nullptr;
VodModuleNeighbours g_next{};

using Lock = std::unique_lock<std::mutex>;

// Accepts a handle only when it is the live module. A handle kept past ModuleVOD_delete is
// compared but not dereferenced, and gives null. Call it with g_lock held.
ModuleState *stateOf(void *module) { return module && module == g_module ? static_cast<ModuleState *>(module) : nullptr; }

const VodProjectEntry *rowById(uint32_t id) {
  for (const auto &row : kProjects)
    if (row.projectId == id) return &row;
  return nullptr;
}

const VodProjectEntry *rowByName(const char *name) {
  if (!name) return nullptr;
  for (const auto &row : kProjects)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

const VodProjectEntry *rowByType(uint32_t type) {
  // Type 0 stands in rows that have no type, so it must not match the first of them.
  if (type == 0) return nullptr;
  for (const auto &row : kProjects)
    if (row.vodType == type) return &row;
  return nullptr;
}

// The VOD type of a project by the fixed mapping (0x1000000 and unknown ids: none).
bool typeOfProject(uint32_t project, uint32_t *type) {
  // This map is kept apart from kProjects because an id can have several types there: 0x10 has
  // 0x80 and 0x4000, and here 0x80 is fixed for it.
  static constexpr uint32_t kMap[][2] = {{0, 0},           {0x10, 0x80},        {0x20, 0x40},          {0x1000, 0x8000},
                                         {0x2000, 0x10000}, {0x8000, 0x20000},   {0x40000, 0x100000},   {0x80000, 0x200000},
                                         {0x100000, 0x400000}, {0x200000, 0x800000}, {0x800000, 0x2000000},
                                         {0x2000000, 0x4000000}, {0x8000000, 0x20000000}, {0x10000000, 0x40000000}};
  for (const auto &m : kMap)
    if (m[0] == project) {
      *type = m[1];
      return true;
    }
  return false;
}

// Setting bit 0x20 folds upper case to lower, which is enough against the plain letters of "ip"
// and "dvb". The final test makes "ipx" differ from "ip", as one text ends before the other.
bool equalsNoCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if ((*a | 0x20) != (*b | 0x20)) return false;
  return *a == *b;
}

// Sends the record's kept notices, then returns; called with the lock released.
void sendNotices(VodSavedData *data, const VodDataNotices &n) {
  // The hand-on calls back into ModuleVOD_setProperty, which locks the same non-recursive mutex;
  // with the lock held, this would block forever. With nothing kept, data is not touched.
  if (data && (n.count || n.handOn)) vod_data_send_notices(data, &n);
}

// The record's set with the lock held; its notices go out after the lock is released.
VodDataNotices recordSet(ModuleState &m, int property, uintptr_t value) {
  VodDataNotices n{};
  if (!m.data) return n;
  vod_data_set(m.data, property, value);
  vod_data_take_notices(m.data, &n);
  return n;
}

// A project without this hook gives 0 and leaves out as it was.
int hookGet(const VodProjectHooks &h, int property, void *out) {
  return h.getProperty ? h.getProperty(h.context, property, out) : 0;
}
int hookSet(const VodProjectHooks &h, int property, uintptr_t value) {
  return h.setProperty ? h.setProperty(h.context, property, value) : 0;
}

// Mode text "ip" or "dvb" (any case) into vod_mode, unless the project's set hook takes 1536.
void applyMode(Lock &lock, ModuleState &m, const char *mode) {
  // The hook may call back into the module, so it runs on a copy with the lock released. The lock
  // is taken again before returning because callers expect to hold it still.
  const VodProjectHooks hooks = m.hooks;
  if (hooks.setProperty) {
    lock.unlock();
    hooks.setProperty(hooks.context, 1536, reinterpret_cast<uintptr_t>(mode));
    lock.lock();
    return;
  }
  // Null or any other text keeps the mode as it is.
  if (!mode) return;
  if (equalsNoCase(mode, "ip"))
    std::strcpy(m.vodMode, "ip");
  else if (equalsNoCase(mode, "dvb"))
    std::strcpy(m.vodMode, "dvb");
}

// Expects the lock held and returns with it held, but lets it go around the calls to the plug-in.
// Returns 1 on success and -1 without an RTSP manager; in both cases the old hooks are gone.
int openProject(Lock &lock, ModuleState &m, uint32_t project) {
  m.hooks = VodProjectHooks{};
  void *rtsp = m.rtspMgr;
  if (!rtsp) {
    VOD_LOG("[VOD][ModuleVOD_openProject] failed, rtsp_mgr0 == NULL\n");
    return -1;
  }
  switch (project) {
    case VOD_PROJECT_SEACHANGE_V2: {
      VodProjectHooks hooks{};
      // The function pointer is read while the lock still covers g_next; the client then fills a
      // local hook record, which is put in place only after relocking.
      const auto clientNew = g_next.seachangeClientNew;
      lock.unlock();
      if (clientNew) clientNew(rtsp, &hooks);
      lock.lock();
      m.hooks = hooks;
      // The plug-in receives the address of the record's live service group, not its value. So the
      // plug-in has to be deleted before the record, an order that ModuleVOD_delete keeps.
      int32_t *group = m.data ? &m.data->serviceGroup : nullptr;
      if (group && hooks.setProperty) {
        lock.unlock();
        hooks.setProperty(hooks.context, VOD_DATA_PROP_SERVICE_GROUP, reinterpret_cast<uintptr_t>(group));
        lock.lock();
      }
      break;
    }
    case 0x10: case 0x2000: case 0x8000: case 0x100000: case 0x800000: case 0x8000000: break;
    // An unknown id is only logged here; the project still counts as opened, without hooks.
    default: VOD_LOG("[VOD][COMMON][MODULE] unknown vod project=0x%x!\n", project); break;
  }
  m.opened = true;
  return 1;
}

int closeProject(Lock &lock, ModuleState &m, uint32_t project) {
  int result = 0;
  switch (project) {
    case VOD_PROJECT_SEACHANGE_V2: {
      // The plug-in pointer is saved and the hooks cleared before the lock is released, so a call
      // that comes in during the deletion finds no hooks to copy.
      void *plugin = m.hooks.plugin;
      const auto clientDelete = g_next.seachangeClientDelete;
      m.hooks = VodProjectHooks{};
      lock.unlock();
      result = clientDelete ? clientDelete(plugin) : 0;
      lock.lock();
      break;
    }
    case 0x10: case 0x2000: case 0x8000: case 0x100000: case 0x800000: break;
    default:
      VOD_LOG("[VOD] unknown vod project=0x%x!\n", project);
      result = -1;
      break;
  }
  m.hooks = VodProjectHooks{};
  m.opened = false;
  return result;
}

// Switches to another supported project. Returns 0 also when there is nothing to do and -1 when
// the project is not supported, in which case the mode text is still applied.
int changeServer(Lock &lock, ModuleState &m, uint32_t project, const char *mode) {
  if (project == 0) {
    VOD_LOG("[VOD][COMMON][MODULE]ModuleVOD_changeServer(),project is NULL!\n");
    return 0;
  }
  if (project == m.curProject) {
    VOD_LOG("[VOD][COMMON][MODULE]ModuleVOD_changeServer(),preProject == curProject!\n");
    return 0;
  }
  // With 0x1000 as the only supported project, a request for 0x10 gives 0x1000 & 0x10 = 0 and is
  // refused before anything is saved or closed.
  if (!(m.supportProjects & project)) {
    applyMode(lock, m, mode);
    return -1;
  }
  // The name is stored in the record so that getConfig finds the new project at the next start.
  if (m.data) {
    const VodProjectEntry *row = rowById(project);
    std::memset(m.data->projectName, 0, sizeof m.data->projectName);
    if (row) std::strncpy(m.data->projectName, row->name, sizeof m.data->projectName - 1);
    vod_data_save(m.data);
  }
  // The old project must close while curProject still names it, because closeProject picks the
  // plug-in to delete by that id.
  if (m.opened) closeProject(lock, m, m.curProject);
  m.curProject = m.serverProject = project;
  openProject(lock, m, project);
  applyMode(lock, m, mode);
  return 0;
}

// The common path for changes by name and by type. A null row or the current project leaves the
// project alone and passes on only the mode.
int changeServerByRow(const VodProjectEntry *row, const char *mode) {
  int r = 1;
  {
    Lock lock(g_lock);
    ModuleState *m = g_module;
    if (!m) return -1;
    if (row && row->projectId != m->curProject)
      r = changeServer(lock, *m, row->projectId, mode);
    else
      applyMode(lock, *m, mode);
  }
  // Posted after the inner block has released the lock. Here r is 1 when no switch was tried, 0
  // when changeServer took the request and -1 when it was refused; the return value turns these
  // into 0, 1 and -1.
  VodSendMsgToPage(r == -1 ? VOD_EVENT_SERVER_REFUSED : VOD_EVENT_SERVER_CHANGED, 0);
  return r == 0 ? 1 : r == 1 ? 0 : -1;
}

// Finds the starting project: the name in the saved record comes first, then the configuration,
// whose name is copied into the record but not written to the file here. Runs with the lock held.
int getConfig(ModuleState &m) {
  const char *name = m.data && m.data->projectName[0] ? m.data->projectName : nullptr;
  int result = 0;
  if (!name) {
    intptr_t text = 0, mode = 0;
    ConfigureApi *api = Configure_getApi();
    if (api) {
      Configure_getValue(api, kConfigServerName, &text);
      Configure_getValue(api, kConfigServerMode, &mode);  // read and not used
    }
    name = reinterpret_cast<const char *>(text);
    if (name && m.data) {
      std::memset(m.data->projectName, 0, sizeof m.data->projectName);
      std::strncpy(m.data->projectName, name, sizeof m.data->projectName - 1);
    }
    if (!name) result = -1;
  }
  // Null and unknown names both give project 0; the result is -1 only when there was no name at
  // all. ModuleVOD_init replaces 0 with a default.
  m.curProject = ModuleVOD_getProjectidByName(name);
  return result;
}

// The record's tick runs with the lock held: the change it asks for is queued and made after.
int queueChange(const char *name, const char *) {
  if (g_module && name) vod_copy_cut(g_module->queuedChange, sizeof g_module->queuedChange, name, sizeof g_module->queuedChange - 1);
  return 0;
}

// The "vod_name=…[&vod_mode=…]" text of property 1534.
void setCurrentType(Lock &lock, ModuleState &m, const char *text) {
  if (!text) return;
  const char *at = std::strstr(text, "vod_name=");
  if (!at) return;
  at += std::strlen("vod_name=");
  // The name ends at the next '&' or at the end of the text: "vod_name=dmx&vod_mode=ip" gives
  // "dmx", which is project 0x10.
  const char *end = std::strchr(at, '&');
  std::string name(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
  if (name.size() > 255) name.resize(255);
  if (const char *modeAt = std::strstr(text, "vod_mode=")) {
    std::string mode(modeAt + std::strlen("vod_mode="));
    if (mode.size() > 255) mode.resize(255);  // parsed and not used
  }
  // An unknown name or the current project changes nothing here. This path does not consult
  // supportProjects and does not store the name in the record, as changeServer does.
  if (const VodProjectEntry *row = rowByName(name.c_str()); row && row->projectId != m.curProject) {
    // The open project's hooks belong to it alone: the old project closes and the new opens.
    if (m.opened) closeProject(lock, m, m.curProject);
    m.hooks = VodProjectHooks{};
    m.curProject = row->projectId;
    openProject(lock, m, row->projectId);
  }
  // The player is told on each call that names a project, even when no switch took place.
  const auto setProperty = g_next.playerSetProperty;
  lock.unlock();
  if (setProperty) setProperty(nullptr, kPlayerPropReadType, 0);
  lock.lock();
}

// Forwards an event to the RTSP manager with the lock released and takes it again afterwards.
// Without a manager or a handler, nothing happens.
void rtspProc(Lock &lock, ModuleState &m, int event, uintptr_t value) {
  void *rtsp = m.rtspMgr;
  const auto proc = g_next.rtspMgrProc;
  if (!rtsp || !proc) return;
  lock.unlock();
  proc(rtsp, event, value);
  lock.lock();
}

}  // namespace

// The table is copied, so the caller need not keep its own; null clears it. ModuleVOD_new calls
// the constructors it finds here, so it has to be set before the module is created.
extern "C" void ModuleVOD_setNeighbours(const VodModuleNeighbours *neighbours) {
  Lock lock(g_lock);
  g_next = neighbours ? *neighbours : VodModuleNeighbours{};
}

namespace {
int bridgeModuleNew(int ignored, VodObject *object) { return object ? ModuleVOD_new(ignored, &object->module) : -1; }
void bridgeModuleDelete(VodObject *object) {
  if (object && object->module.instance) ModuleVOD_delete(&object->module);
}
}  // namespace

extern "C" void ModuleVOD_register(void) {
  // Static, because the bridge is given its address and the table must outlive this call.
  static const VodModuleEntries kEntries = {bridgeModuleNew, bridgeModuleDelete, ModuleVOD_getStartupType};
  brellian_vod_set_module_entries(&kEntries);
}

extern "C" const VodProjectEntry *ModuleVOD_projectTable(void) { return kProjects; }

// Creates the single module instance and fills in the caller's hooks. The state is complete with
// record and neighbours before g_module makes it visible to the other calls.
extern "C" int ModuleVOD_new(int, VodModuleHooks *hooks) {
  if (!hooks) {
    VOD_ASSERT_FAILED();
    return -1;
  }
  if (g_module) return 0;
  int64_t start = sdk_time_getMs();
  void *memory = McMem_calloc(1, sizeof(ModuleState), __FILE__, __LINE__);
  if (!memory) return -1;
  // The memory comes from McMem_calloc, so the object is built in place; ModuleVOD_delete runs the
  // destructor by hand and frees the block the same way.
  auto *m = new (memory) ModuleState{};
  *hooks = VodModuleHooks{m, ModuleVOD_getProperty, ModuleVOD_setProperty, ModuleVOD_procEvent};
  m->interface = hooks;
  m->rtspMgr = nullptr;
  VodTimer_useSlots(m->timers);
  m->data = vod_data_new(m);
  if (m->data) {
    // Both are needed because the module calls the record with its lock held: changes are queued
    // for after the tick, and notices are kept until the lock is free.
    m->data->changeServer = queueChange;
    m->data->deferNotices = 1;
  }
  VOD_LOG("[VOD] vod_data_new use %d ms\n", static_cast<int>(sdk_time_getMs() - start));
  const VodModuleNeighbours next = g_next;
  start = sdk_time_getMs();
  if (next.playerMgrNew) m->playerMgr = next.playerMgrNew(m);
  VOD_LOG("[VOD] m_player_mgr_new use %d ms\n", static_cast<int>(sdk_time_getMs() - start));
  start = sdk_time_getMs();
  if (next.localPlayerMgrNew) m->localPlayerMgr = next.localPlayerMgrNew();
  VOD_LOG("[VOD] local_player_mgr_new use %d ms\n", static_cast<int>(sdk_time_getMs() - start));
  start = sdk_time_getMs();
  if (next.cloudTerminalNew) m->cloudTerminal = next.cloudTerminalNew(m);
  VOD_LOG("[VOD] vod_cloud_terminal_new use %d ms\n", static_cast<int>(sdk_time_getMs() - start));
  {
    Lock lock(g_lock);
    // This must come before ModuleVOD_init, which accepts only the handle stored here.
    g_module = m;
  }
  start = sdk_time_getMs();
  // The RTSP manager is still null, so this chooses the project but cannot open it.
  // ModuleVOD_setCurProject brings the manager and the hooks later.
  ModuleVOD_init(m);
  VOD_LOG("[VOD] ModuleVOD_init use %d ms\n", static_cast<int>(sdk_time_getMs() - start));
  std::strcpy(m->nameRecord, "vod");
  m->interfaceCopy = *hooks;
  return 0;
}

extern "C" int ModuleVOD_init(void *module) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m) {
    VOD_ASSERT_FAILED();
    return -1;
  }
  m->supportProjects |= VOD_PROJECT_SEACHANGE_V2;
  getConfig(*m);
  // A saved project that is not supported falls back to the default: "dmx" gives 0x10, 0x10 &
  // 0x1000 is 0, and so 0x1000 is used.
  if (!(m->curProject & m->supportProjects)) m->curProject = 0;
  if (m->curProject == 0) m->curProject = VOD_PROJECT_SEACHANGE_V2;
  openProject(lock, *m, m->curProject);
  return 0;
}

// Takes the module down in the reverse sense of its creation: the RTSP side is closed first, then
// the project, the record and the neighbours, and the state's memory goes last.
extern "C" void ModuleVOD_delete(VodModuleHooks *hooks) {
  ModuleState *m = nullptr;
  {
    Lock lock(g_lock);
    m = hooks ? stateOf(hooks->instance) : nullptr;
    if (!m) {
      VOD_ASSERT_FAILED();
      return;
    }
    const VodModuleNeighbours next = g_next;
    if (m->rtspMgr && next.rtspMgrSendEvent) {
      void *rtsp = m->rtspMgr;
      lock.unlock();
      // Sent while the project and the record still exist, and without the lock, so that the
      // manager may call back during the close.
      next.rtspMgrSendEvent(rtsp, VOD_RTSP_CLOSE);
      lock.lock();
    }
    closeProject(lock, *m, m->curProject);
    // Only after closeProject, since the plug-in may hold the address of the record's service
    // group.
    vod_data_delete(m->data);
    m->data = nullptr;
    m->rtspMgr = nullptr;
    // From here on stateOf refuses the old handle, so calls that arrive during the rest of the
    // teardown return early.
    g_module = nullptr;
  }
  const VodModuleNeighbours next = g_next;
  // The player manager and the cloud terminal were created with a pointer to this state, so they
  // are deleted before it is freed.
  if (m->playerMgr && next.playerMgrDelete) next.playerMgrDelete(m->playerMgr);
  if (m->cloudTerminal && next.cloudTerminalDestroy) next.cloudTerminalDestroy(m->cloudTerminal);
  if (m->localPlayerMgr && next.localPlayerMgrDelete) next.localPlayerMgrDelete(m->localPlayerMgr);
  VodTimer_useSlots(nullptr);
  // bridgeModuleDelete tests this pointer, so a second delete through the bridge does nothing.
  hooks->instance = nullptr;
  m->~ModuleState();
  McMem_free(m, __FILE__, __LINE__);
}

extern "C" int ModuleVOD_getConfig(void *module) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  return m ? getConfig(*m) : -1;
}

extern "C" int ModuleVOD_openProject(void *module, uint32_t projectId) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  return m ? openProject(lock, *m, projectId) : -1;
}

extern "C" int ModuleVOD_closeProject(void *module, uint32_t projectId) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  return m ? closeProject(lock, *m, projectId) : -1;
}

// Unlike the ByName and ByType calls, this one posts no event to the page and returns
// changeServer's own result.
extern "C" int ModuleVOD_changeServer(uint32_t projectId, const char *mode) {
  Lock lock(g_lock);
  return g_module ? changeServer(lock, *g_module, projectId, mode) : -1;
}

extern "C" int ModuleVOD_changeServerByName(const char *name, const char *mode) {
  return changeServerByRow(rowByName(name), mode);
}

extern "C" int ModuleVOD_changeServerByType(uint32_t vodType, const char *mode) {
  return changeServerByRow(rowByType(vodType), mode);
}

// Installs a ready-made session as the open project, without calling openProject. Null hooks clear
// the old ones but do not mark the project as closed.
extern "C" void ModuleVOD_setCurProject(const VodProjectHooks *hooks, void *rtspMgr) {
  Lock lock(g_lock);
  if (!g_module) return;
  g_module->hooks = hooks ? *hooks : VodProjectHooks{};
  g_module->rtspMgr = rtspMgr;
  // The front end's session client is the open project's plug-in.
  if (hooks) g_module->opened = true;
}

// Reads only the constant table and takes no lock. It has to stay so, because
// ModuleVOD_getServerName and the 1611 read call it with the lock held.
extern "C" const char *ModuleVOD_getNameByProjectid(uint32_t projectId) {
  const VodProjectEntry *row = rowById(projectId);
  return row ? row->name : nullptr;
}

// Returns 0 for null and unknown names alike. getConfig calls it with the lock held, so it must
// not lock either.
extern "C" uint32_t ModuleVOD_getProjectidByName(const char *name) {
  const VodProjectEntry *row = rowByName(name);
  return row ? row->projectId : 0;
}

extern "C" int ModuleVOD_setServerName(const char *name) {
  if (!name) return -1;
  Lock lock(g_lock);
  if (g_module) g_module->serverProject = ModuleVOD_getProjectidByName(name);
  return 0;
}

extern "C" const char *ModuleVOD_getServerName(void) {
  Lock lock(g_lock);
  return g_module ? ModuleVOD_getNameByProjectid(g_module->curProject) : nullptr;
}

// Goes through the property read, so an open project with a get hook decides the mode. The result
// stays null without a module; otherwise it may point into the module's state and ends with it.
extern "C" const char *ModuleVOD_getServerMode(void) {
  void *mode = nullptr;
  ModuleVOD_getProperty(g_module, 1536, &mode);
  return static_cast<const char *>(mode);
}

extern "C" uint32_t ModuleVOD_currentProject(void) {
  Lock lock(g_lock);
  return g_module ? g_module->curProject : 0;
}

// Takes the lock through ModuleVOD_currentProject, so do not call it with the lock held. Its
// mapping is not that of property 1534: 0x8000000 gives 0x400000 here and 0x20000000 there.
extern "C" int ModuleVOD_getStartupType(void) {
  switch (ModuleVOD_currentProject()) {
    case 0x10: return 0x80;
    case 0x1000: return 0x8000;
    case 0x40000: return 0x100000;
    case 0x100000:
    case 0x8000000: return 0x400000;
    default: return 0;
  }
}

extern "C" int ModuleVOD_reopenProject(void) {
  {
    Lock lock(g_lock);
    if (!g_module) return -1;
    openProject(lock, *g_module, g_module->curProject);
    // The URL belonged to the session before the reopening, so property 1528 reads as empty until
    // a new one is set.
    g_module->rtspUrl[0] = '\0';
  }
  VodSendMsgToPage(VOD_EVENT_SERVER_CHANGED, 0);
  return 0;
}

extern "C" int VOD_get_TSTVPresentTime(void) {
  VOD_LOG("[VOD][COMMON][MODULE]VOD_get_TSTVPresentTime\r\n");
  const int ret = 0;
  VOD_LOG("[VOD][COMMON][MODULE]VOD_get_TSTVPresentTime ret=%d\r\n", ret);
  return ret;
}

extern "C" void ModuleVOD_setDvbChannelOpen(int value) {
  ModuleVOD_setProperty(g_module, 1506, static_cast<uintptr_t>(value));
}

extern "C" VodSavedData *ModuleVOD_getVodData(void) {
  Lock lock(g_lock);
  return g_module ? g_module->data : nullptr;
}

// Answers from the module, the saved record or the open project's hook. Texts are returned as
// pointers, numbers as 32-bit words, so the type of out depends on the property.
extern "C" int ModuleVOD_getProperty(void *module, int property, void *out) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m) {
    VOD_ASSERT_FAILED();
    return 0;
  }
  auto pointer = [out](const void *p) {
    if (out) std::memcpy(out, &p, sizeof p);
  };
  auto word = [out](uint32_t v) {
    if (out) std::memcpy(out, &v, sizeof v);
  };
  const VodProjectHooks hooks = m->hooks;
  auto toHooks = [&]() {
    // The hook runs on the copy made above, with the lock released, so it may call back into the
    // module.
    lock.unlock();
    return hookGet(hooks, property, out);
  };
  switch (property) {
    case -2457: pointer(m->nameRecord); return 0;
    case -2456: pointer(&m->interfaceCopy); return 0;
    case 25: case 33: case 34: case 41: case 1519: case 1520: case 1530: case 1532: case 1533: case 1612:
      // The record serves the portal address under number 35, while pages read it as 1533.
      if (m->data && out) vod_data_get(m->data, property == 1533 ? 35 : property, out);
      return 0;
    case 54:
      // For this project, 54 yields the VOD server address as text. In the record's own numbering
      // 54 is the cache server address, so the number is translated to 1532.
      if (m->curProject == VOD_PROJECT_SEACHANGE_V2 && m->data && out) vod_data_get(m->data, 1532, out);
      return 0;
    case 35: case 55: case 58: case 59: case 1500: case 1501: case 1608: case 1523: case 1524: return 0;
    case 1502: word(1); return 0;
    case 1522: word(m->stored1522); return 0;
    case 1528: pointer(m->rtspUrl); return 0;
    case 1534: {
      uint32_t type = 0;
      // Project 0x1000 gives type 0x8000. A project without a mapping returns -1 and leaves out
      // unwritten.
      if (!typeOfProject(m->curProject, &type)) return -1;
      word(type);
      return 0;
    }
    case 1536:
      if (hooks.getProperty) return toHooks();
      // The mode starts empty and becomes "dvb" on the first read, unless one was set before.
      if (!m->vodMode[0]) std::strcpy(m->vodMode, "dvb");
      pointer(m->vodMode);
      return 0;
    case 1610:
      // The message is built anew on each read into a single buffer, so an earlier pointer shows
      // the newer text.
      m->message[0] = '\0';
      vod_entries_message(&m->entries, m->message, sizeof m->message);
      pointer(m->message);
      return 0;
    case 1611: pointer(ModuleVOD_getNameByProjectid(m->curProject)); return 0;
    case 1618:
      if (hooks.getProperty) return toHooks();
      word(m->heartbeatCycle);
      return 0;
    case 1506: case 1509: case 1510: case 1609: case 1512: case 1514: case 1513: case 1515: case 1516: case 1521:
    case 1527: case 1531: case 1539: case 1606:
      return toHooks();
    default:
      VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_getProperty] default 1\n");
      return toHooks();
  }
}

// Routes a set to the RTSP manager, the saved record, the module's own fields or the project hook.
// Each case decides when to release the lock, because hooks, posts and notices must run without
// it.
extern "C" int ModuleVOD_setProperty(void *module, int property, uintptr_t value) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m) {
    VOD_ASSERT_FAILED();
    return 0;
  }
  const VodProjectHooks hooks = m->hooks;
  VodSavedData *data = m->data;
  const auto *text = reinterpret_cast<const char *>(value);
  auto toHooks = [&]() {
    // Cases arrive here both with and without the lock, and unlocking a lock that is not held
    // would throw. The hook's own result is dropped.
    if (lock.owns_lock()) lock.unlock();
    hookSet(hooks, property, value);
    return 0;
  };
  switch (property) {
    case 1500: case 1510: case 1609: case 1523: case 1524: case 1527: return 0;
    case 1506: rtspProc(lock, *m, VOD_RTSP_DVB_CHANNEL_OPEN, value); return toHooks();
    case 1521: rtspProc(lock, *m, VOD_RTSP_UPDATE_DTS, value); return 0;
    case 1606: rtspProc(lock, *m, VOD_RTSP_CYCLE_DTS, value); return 0;
    case 1509: case 1530: case 1531: case 1532: case 1533: case 1612: {
      // These three values are text pointers, so null is turned away here and does not reach the
      // record or the hook.
      if ((property == 1530 || property == 1532 || property == 1533) && !text) return 0;
      const VodDataNotices n = recordSet(*m, property, value);
      // The record has changed by now. Its notices and the project hook follow without the lock,
      // in that order.
      lock.unlock();
      sendNotices(data, n);
      return toHooks();
    }
    case 1513: {
      lock.unlock();
      // For a descriptor the project hook comes first and the record second, the other way round
      // from the properties above.
      hookSet(hooks, property, value);
      lock.lock();
      // The module may have been deleted while the hook ran. Then the notices stay empty, and
      // sendNotices does not touch the stale data pointer.
      const VodDataNotices n = g_module == m ? recordSet(*m, property, value) : VodDataNotices{};
      lock.unlock();
      sendNotices(data, n);
      return 0;
    }
    case 1512: case 1514:
      // Value 1 empties the entry list and 0 reports a status to the page; other values do
      // nothing.
      if (value == 1) {
        vod_entries_clear(&m->entries);
      } else if (value == 0) {
        lock.unlock();
        VodSendMsgToPage(VOD_EVENT_DMX_STATUS, 1);
      }
      return 0;
    case 1515:
    case 1516: {
      // ModuleVOD_setVODData and ModuleVOD_setVODPara take the lock themselves, so it must be free
      // before they are called.
      lock.unlock();
      hookSet(hooks, property, value);
      if (property == 1515)
        ModuleVOD_setVODData(module, reinterpret_cast<const VodDataDescription *>(value));
      else
        ModuleVOD_setVODPara(module, reinterpret_cast<const VodParaList *>(value));
      return 0;
    }
    case 1522: m->stored1522 = static_cast<uint32_t>(value); return 0;
    case 1539: m->stored1539 = static_cast<uint32_t>(value); return 0;
    case 1528:
      if (!text) return 0;
      // The URL is copied into the state before the page is told, so a page that reads 1528 in
      // answer to the event finds it there.
      vod_copy_cut(m->rtspUrl, sizeof m->rtspUrl, text, VOD_RTSP_URL_MAX);
      lock.unlock();
      VodSendMsgToPage(VOD_EVENT_PREPAREPLAY_SUCCESS, 0);
      return 0;
    case 1534: setCurrentType(lock, *m, text); return 0;
    case 1536:
      // A project with a set hook owns its mode and heartbeat cycle; the module's own fields serve
      // only when there is none.
      if (hooks.setProperty) return toHooks();
      applyMode(lock, *m, text);
      return 0;
    case 1618:
      if (hooks.setProperty) return toHooks();
      m->heartbeatCycle = static_cast<uint32_t>(value);
      return 0;
    case -2457: case -2456: case 25: case 33: case 34: case 41: case 35: case 54: case 55: case 58: case 59:
    case 1501: case 1608: case 1502: case 1519: case 1520: case 1610: case 1611:
      return toHooks();
    default:
      VOD_LOG("[VOD][COMMON] -ModuleVOD_setProperty default name = %d.\n", property);
      return toHooks();
  }
}

// Passes each event to the project hook first, then handles the tick (event 0) and network
// readiness itself. The result is 0 in all cases.
extern "C" int ModuleVOD_procEvent(void *module, int event, uintptr_t p1, uintptr_t p2) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m) {
    VOD_ASSERT_FAILED();
    return 0;
  }
  if (event == 5550 || event == 5551 || event == 32774) {
    VOD_LOG("\n[VOD][COMMON][MODULE][ModuleVOD_procEvent] msg = %d\n", event);
    if (event == 32774) {
      VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_procEvent] msg = MC_MISC_UMT_SYSTEM\n");
      if (p1 == 5975) VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_procEvent] p1 = 5975 UVO_MISC_HTML_OPEN_START\n");
    }
  }
  const VodProjectHooks hooks = m->hooks;
  const VodModuleNeighbours next = g_next;
  if (hooks.event) {
    lock.unlock();
    hooks.event(hooks.context, event, p1, p2);
    lock.lock();
    // The hook ran without the lock and may have led to the module's deletion, so m must not be
    // used until this test has passed. The same test follows the other calls made unlocked here.
    if (g_module != m) return 0;
  }
  if (event == 0) {
    rtspProc(lock, *m, VOD_RTSP_TIMER, 0);
    lock.unlock();
    VodTimer_poll();
    lock.lock();
    if (g_module != m) return 0;
    // Emptied before the record's tick, so that what is found afterwards was asked for in this
    // tick.
    m->queuedChange[0] = '\0';
    if (m->data) vod_data_tick(m->data, 0);
    char change[VOD_DATA_NAME_SIZE];
    // The request moves to the stack because the state may not be touched once the lock is
    // released.
    std::memcpy(change, m->queuedChange, sizeof change);
    m->queuedChange[0] = '\0';
    void *player = m->playerMgr, *terminal = m->cloudTerminal;
    const intptr_t local = m->localPlayerMgr;
    lock.unlock();
    // Takes the lock itself, so it runs after the release. A descriptor with type 1 thus leads at
    // the next tick to a request for "dmx", which is refused while only 0x1000 is supported.
    if (change[0]) ModuleVOD_changeServerByName(change, nullptr);
    if (player && next.playerMgrProc) next.playerMgrProc(player, 0, 0, 0);
    if (local && next.localPlayerMgrOnTimer) next.localPlayerMgrOnTimer(local, 0, 0, 0);
    if (next.m3uPlayerOnTimer) next.m3uPlayerOnTimer();
    if (terminal && next.cloudTerminalProc) next.cloudTerminalProc(terminal, 0, 0);
    return 0;
  }
  // Readiness reaches the player manager first, then the RTSP manager, then the cloud terminal.
  // The pointers are read under the lock, the calls are made without it.
  if (event == 4 && p1 == VOD_NETWORK_READY) {
    void *player = m->playerMgr, *terminal = m->cloudTerminal;
    lock.unlock();
    if (player && next.playerMgrProc) next.playerMgrProc(player, 4, VOD_NETWORK_READY, 0);
    lock.lock();
    if (g_module != m) return 0;
    rtspProc(lock, *m, VOD_RTSP_NETWORK_READY, 0);
    lock.unlock();
    if (terminal && next.cloudTerminalProc) next.cloudTerminalProc(terminal, 4, VOD_NETWORK_READY);
  }
  return 0;
}

// Adds one description's fields to the entry list that property 1610 turns into the message.
// Returns 1 when passed on and 0 when the handle, the data or its fields are missing.
extern "C" int ModuleVOD_setVODData(void *module, const VodDataDescription *data) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m || !data || !data->fields) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__);
    return 0;
  }
  vod_entries_add(&m->entries, data->fields);
  return 1;
}

extern "C" int ModuleVOD_setVODPara(void *module, const VodParaList *list) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m || !list) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__);
    return 0;
  }
  return vod_entries_set_para(&m->entries, list);
}

// Builds the message in the module's buffer but does not return it; the text itself is read
// through property 1610.
extern "C" int ModuleVOD_getMessage(void *module) {
  Lock lock(g_lock);
  ModuleState *m = stateOf(module);
  if (!m) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__);
    return 0;
  }
  vod_entries_message(&m->entries, m->message, sizeof m->message);
  return 1;
}

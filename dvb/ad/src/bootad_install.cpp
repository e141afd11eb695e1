// The boot advertisement's entries in the start-up manager's table and the DVB message
// module's procedure entry.
#include "bootad_download.h"
#include "module_dvb_neighbours.h"
#include "startup_mgr.h"

namespace {

BootAdDownload *object(void *p) { return static_cast<BootAdDownload *>(p); }

// Each entry is a lambda without captures, so it converts to a plain function pointer. The pointer
// made by the first entry comes back as p in the others, where object() casts it unchecked, so p
// must be a BootAdDownload.
const DvbAppBootAdNeighbour kStartUp = {
    []() -> void * { return BootAdDownload_new(); },
    [](void *p, int force, int stop) { return BootAdDownload_play(object(p), force, stop); },
    [](void *p) { return BootAdDownload_stopAV(object(p)); },
    [](void *p) { return resetIframe(object(p)); },
    [](void *p) { return BootAdDownload_request(object(p)); },
    [](void *p) { return BootAdDownload_delete(object(p)); },
};

const ModuleDvbNeighbours kModule = {
    [](void *p, int kind, uintptr_t p1, uintptr_t p2) {
      return BootAdDownload_proc(object(p), kind, p1, p2);
    },
    nullptr,
};

}  // namespace

// Both tables have static storage, so the addresses handed over stay valid after this returns.
extern "C" void BootAdDownload_install(void) {
  DvbAppStartUpMgr_setBootAdNeighbour(&kStartUp);
  ModuleDvb_setNeighbours(&kModule);
}

// Clears both registrations but deletes no BootAdDownload object.
extern "C" void BootAdDownload_uninstall(void) {
  DvbAppStartUpMgr_setBootAdNeighbour(nullptr);
  ModuleDvb_setNeighbours(nullptr);
}

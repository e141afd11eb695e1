// The polled upgrade parts as the module sees them before they are built: the LAN upgrade
// protocol and the application upgrade manager. Each part's record is absent, so each entry
// does what the part does without its record: nothing, with the part's failure result. A part
// that arrives replaces its group here with its own source file.
#include "loader_module.h"

extern "C" {

// LAN upgrade protocol.
int LocalUpgrd_New(void) { return -1; }
void LocalUpgrd_Delete(void) {}
void LocalUpgrd_poll(int) {}
int LocalUpgrd_AppWrite(const char *, const char *) { return 0; }
const char *LocalUpgrd_AppRead(const char *) { return nullptr; }
int LocalUpgrd_MultiCreate(void) { return -1; }
void LocalUpgrd_reset(int) {}

// Application upgrade manager: without a manager no run has happened yet.
int AppUpgradeMgr_New(void) { return -1; }
void AppUpgradeMgr_Delete(void) {}
void AppUpgradeMgr_poll(int) {}
int AppUpgradeMgr_Start(int, int) { return -1; }
const char *AppUpgradeMgr_getStatusJson(void) { return "{\"download\":-1,\"CRCCheck\":-1,\"writeFlash\":-1}"; }

}  // extern "C"

// The polled upgrade part as the module sees it before it is built: the application upgrade
// manager. Its record is absent, so each entry does what the part does without its record:
// nothing, with the part's failure result. When it arrives, its own source file replaces this.
#include "loader_module.h"

extern "C" {

// Application upgrade manager: without a manager no run has happened yet.
int AppUpgradeMgr_New(void) { return -1; }
void AppUpgradeMgr_Delete(void) {}
void AppUpgradeMgr_poll(int) {}
int AppUpgradeMgr_Start(int, int) { return -1; }
const char *AppUpgradeMgr_getStatusJson(void) { return "{\"download\":-1,\"CRCCheck\":-1,\"writeFlash\":-1}"; }

}  // extern "C"

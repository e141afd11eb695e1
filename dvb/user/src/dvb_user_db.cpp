// The DVB core's user-database seam, filled with the user manager.
#include "dvb_user_manager.h"
#include "dvbc_neighbours.h"

namespace {

DvbUserManager *create() { return UserManager_create(); }

const DvbcUserDbNeighbour kSeam = {
    create, UserManager_loadUsers, UserManager_destroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    UserManager_procEvent,
};

}  // namespace

extern "C" void DvbUserDb_install(void) {
  dvbcore_setUserDbNeighbour(&kSeam);
  DvbUser_installSlots(1);
}
extern "C" void DvbUserDb_uninstall(void) {
  DvbUser_installSlots(0);
  dvbcore_setUserDbNeighbour(nullptr);
}

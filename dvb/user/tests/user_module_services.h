// A DVB module double for the reservation tests: its search list of SDT services answering
// values 4 (by service id) and 5 (by service id and frequency) as the DVB module does.
#ifndef USER_MODULE_SERVICES_H
#define USER_MODULE_SERVICES_H

#include <cstring>
#include <vector>

#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvbc_neighbours.h"

namespace usertest {

// The DVB module's search list as values 4 (by service id) and 5 (by service id and frequency).
struct ModuleServices {
  static inline std::vector<SDTService *> list;
  static int getValue(int kind, void *io) {
    if (kind != 4 && kind != 5) return 0;
    uint16_t id = 0;
    std::memcpy(&id, io, sizeof id);
    SDTService *found = nullptr;
    for (SDTService *s : list) {
      uint16_t ids[3] = {};
      SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
      if (ids[2] == id && !found) found = s;
    }
    std::memcpy(io, &found, sizeof found);
    return 1;
  }
  static inline const DvbcModuleDvbNeighbour table = {nullptr, nullptr, nullptr, nullptr, getValue, nullptr, nullptr, nullptr};
};

}  // namespace usertest

#endif

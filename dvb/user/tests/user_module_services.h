// A DVB module double for the reservation tests: its search list of SDT services answering
// values 4 (by service id) and 5 (by service id and frequency) as the DVB module does.
#ifndef USER_MODULE_SERVICES_H
#define USER_MODULE_SERVICES_H

#include <cstring>
#include <initializer_list>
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
  // Services of network 0x10 and stream 0x20 with the given ids, of type 1 (TV).
  static void addTv(std::initializer_list<uint16_t> ids) {
    for (uint16_t sid : ids) {
      SDTService *s = SDTService_new(nullptr);
      const uint16_t triple[3] = {0x10, 0x20, sid};
      SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(triple), 0);
      SDTService_setProperty(s, SERVICE_PROP_TYPE, 1, 0);
      list.push_back(s);
    }
  }
  static inline const DvbcModuleDvbNeighbour table = {nullptr, nullptr, nullptr, nullptr, getValue, nullptr, nullptr, nullptr};
};

}  // namespace usertest

#endif

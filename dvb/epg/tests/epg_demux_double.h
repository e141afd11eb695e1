// The section filter service below the SI manager's real filter table, for the EPG tests:
// the live requests by handle, and a section handed to the owner of a live filter.
#ifndef EPG_DEMUX_DOUBLE_H
#define EPG_DEMUX_DOUBLE_H

#include <cstdint>
#include <map>
#include <vector>

#include "dvbsi_filter.h"

namespace epgtest {

struct Demux {
  static inline std::map<int, DvbFilterRequest> live;
  static inline int next = 10;
  static int add(const DvbFilterRequest *r) {
    live[next] = *r;
    return next++;
  }
  static int remove(int handle) {
    live.erase(handle);
    return 0;
  }
  static const DvbFilterRequest *find(uint8_t tableId) {
    for (auto &[handle, r] : live)
      if (r.tableId == tableId) return &r;
    return nullptr;
  }
  // The callback's answer for the section on the live filter of that table; -100 when none.
  static int answer(uint8_t tableId, const std::vector<uint8_t> &section) {
    const DvbFilterRequest *r = find(tableId);
    return r ? r->callback(r->owner, section.data(), static_cast<int>(section.size())) : -100;
  }
  // Hands the section to the owner of the live filter of that table: false when none.
  static bool deliver(uint8_t tableId, const std::vector<uint8_t> &section) { return answer(tableId, section) != -100; }
};

}  // namespace epgtest

#endif

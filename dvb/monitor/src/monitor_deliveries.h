// The delivery lists every table monitor decides by: the configured monitor and search
// deliveries (the default one at frequency 0 first), each carrying the table's own flag, and
// the check of one list for the tuned frequency.
#ifndef MONITOR_DELIVERIES_H
#define MONITOR_DELIVERIES_H

#include <cstdint>
#include <vector>

#include "dvb_monitor.h"
#include "dvb_si_values.h"

namespace monitor {

constexpr uint32_t kSameFrequency = 4096;

inline bool nearFrequency(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kSameFrequency; }

// The manager's standby monitoring (its getter kind 10).
inline int standbyMonitoring() {
  int32_t v = 0;
  DvbMonitorMgr_getCurrentNetworkId(10, &v);
  return v;
}

struct Delivery {
  uint32_t frequency;
  int flag;
};

// The configured deliveries: the default one (frequency 0) first, then the indexed ones, each
// with bit 0 of the record's field `flagId`.
template <typename Record, typename Get>
std::vector<Delivery> deliveries(DvbSiManager *si, int defaultItem, int countItem, int indexItem, int frequencyId,
                                 int flagId, Get get) {
  std::vector<Delivery> out;
  auto add = [&](const Record *r, bool withFrequency) {
    if (!r) return;
    uint32_t frequency = 0, flag = 0;
    if (withFrequency) get(r, frequencyId, &frequency);
    get(r, flagId, &flag);
    out.push_back({frequency, static_cast<int>(flag & 1)});
  };
  intptr_t address = 0;
  if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), defaultItem, &address);
  add(reinterpret_cast<const Record *>(address), false);
  const int count = dvbsi_configItem(si, countItem);
  for (int i = 0; i < count; ++i) {
    intptr_t slot = i;
    if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), indexItem, &slot);
    add(reinterpret_cast<const Record *>(slot), true);
  }
  return out;
}

// The monitor deliveries (items 101, 99, 100) and the search deliveries (89, 90, 91) with the
// given flag fields.
inline std::vector<Delivery> monitorDeliveries(DvbSiManager *si, int flagId) {
  return deliveries<MonitorDeliveryRecord>(si, 101, 99, 100, 374, flagId, Configure_getMonitorDeliveryValue);
}
inline std::vector<Delivery> searchDeliveries(DvbSiManager *si, int flagId) {
  return deliveries<SearchDeliveryRecord>(si, 89, 90, 91, 338, flagId, Configure_getSearchDeliveryValue);
}

// The flag of the delivery matching the frequency, of the default one when none does, or
// `whenEmpty` for an empty list.
inline int deliveryFlag(const std::vector<Delivery> &list, uint32_t frequency, int whenEmpty) {
  if (list.empty()) return whenEmpty;
  for (const Delivery &d : list)
    if (nearFrequency(d.frequency, frequency)) return d.flag;
  return list.front().flag;
}

// Whether a table is watched on the frequency: its flag in the matching monitor delivery (1
// for an empty list) and in the matching search delivery (0 for an empty list).
struct DeliveryCheck {
  int monitorFlag, searchFlag;
  int watch() const { return monitorFlag && searchFlag; }
};
inline DeliveryCheck checkDeliveries(const std::vector<Delivery> &monitorList, const std::vector<Delivery> &searchList,
                                     uint32_t frequency) {
  return {deliveryFlag(monitorList, frequency, 1), deliveryFlag(searchList, frequency, 0)};
}

}  // namespace monitor

#endif

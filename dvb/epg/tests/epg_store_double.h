// A stand-in for the EPG store behind the DVB core's EPG seam, for the record tests until the
// store arrives: its date window (start date and days), and EIT services found by their ids that
// hold events by id and a present/following pair. Calls are recorded.
#ifndef EPG_STORE_DOUBLE_H
#define EPG_STORE_DOUBLE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dvb_epg.h"
#include "dvbc_neighbours.h"
#include "epg_eit.h"
#include "epg_event.h"

namespace epgtest {

class EpgStoreDouble {
 public:
  struct Service {
    std::map<uint16_t, EPGEvent *> events;
    std::vector<EPGEvent *> pf;
    int refreshes = 0;
  };

  EpgStoreDouble() {
    instance_ = this;
    DvbcEpgNeighbour t{};
    t.dataGetProperty = dataGet;
    t.getEitService = find;
    t.eitServiceGetProperty = serviceGet;
    table_ = t;
    dvbcore_setEpgNeighbour(&table_);
    DvbEpg_install();
  }
  ~EpgStoreDouble() {
    DvbEpg_uninstall();
    dvbcore_setEpgNeighbour(nullptr);
    instance_ = nullptr;
  }

  std::string startDate;  // "%d/%d/%d", empty: the store answers -1
  int days = 0;
  int32_t startYearDay[2] = {0, 0};
  DvbEitService *currentService = nullptr;
  std::map<std::tuple<int, int, int>, Service> services;
  std::vector<std::string> calls;

 private:
  static int dataGet(void *, int id, void *out) {
    instance_->calls.push_back("data " + std::to_string(id));
    if (id == EIT_DATA_PROP_START_DATE && !instance_->startDate.empty()) {
      std::snprintf(static_cast<char *>(out), 32, "%s", instance_->startDate.c_str());
      return 0;
    }
    if (id == EIT_DATA_PROP_START_YEAR_DAY) {
      std::memcpy(out, instance_->startYearDay, sizeof instance_->startYearDay);
      return 0;
    }
    if (id == EIT_DATA_PROP_CURRENT_SERVICE) {
      std::memcpy(out, &instance_->currentService, sizeof instance_->currentService);
      return 0;
    }
    if (id == EIT_DATA_PROP_DAYS) {
      *static_cast<int32_t *>(out) = instance_->days;
      return 0;
    }
    return -1;
  }
  static DvbEitService *find(DvbEitData *, int onid, int tsid, int sid, DvbEitTS *) {
    instance_->calls.push_back("find " + std::to_string(sid));
    auto it = instance_->services.find({onid, tsid, sid});
    return it == instance_->services.end() ? nullptr : reinterpret_cast<DvbEitService *>(&it->second);
  }
  static int serviceGet(DvbEitService *handle, int property, void *io) {
    auto *s = reinterpret_cast<Service *>(handle);
    auto *slot = static_cast<uintptr_t *>(io);
    instance_->calls.push_back("service " + std::to_string(property));
    switch (property) {
      case EIT_SERVICE_PROP_EVENT_BY_ID: {
        auto it = s->events.find(static_cast<uint16_t>(*slot));
        *slot = it == s->events.end() ? 0 : reinterpret_cast<uintptr_t>(it->second);
        return 0;
      }
      case EIT_SERVICE_PROP_PF_REFRESH_COUNT:
        ++s->refreshes;
        *static_cast<int32_t *>(io) = static_cast<int32_t>(s->pf.size());
        return 0;
      case EIT_SERVICE_PROP_PF_EVENT_OR_FOLLOWING: {
        const size_t i = *slot;
        *slot = i < s->pf.size() ? reinterpret_cast<uintptr_t>(s->pf[i]) : 0;
        return 0;
      }
      default:
        return 1;
    }
  }
  static inline EpgStoreDouble *instance_ = nullptr;
  DvbcEpgNeighbour table_{};
};

}  // namespace epgtest

#endif

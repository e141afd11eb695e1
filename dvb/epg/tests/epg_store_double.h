// A stand-in for the EPG store behind the DVB core's EPG seam, for the record tests until the
// store arrives: its date window (start date and days), its search status, current service and
// receive map, EIT services found by their ids that are real EIT service records holding the
// test's events, and the EIT handle's messages. Calls are recorded.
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
#include "dvbcore_mem.h"
#include "epg_eit.h"
#include "epg_event.h"

namespace epgtest {

class EpgStoreDouble {
 public:
  using Ids = std::tuple<int, int, int>;

  EpgStoreDouble() {
    instance_ = this;
    DvbcEpgNeighbour t{};
    t.dataGetProperty = dataGet;
    t.dataSetProperty = dataSet;
    t.getEitService = find;
    table_ = t;
    dvbcore_setEpgNeighbour(&table_);
    DvbEpg_install();
    entries_.receiveMap = receiveMapOf;
    entries_.eitHandleProc = handleProc;
    DvbEpg_setStoreEntries(&entries_);
  }
  ~EpgStoreDouble() {
    DvbEpg_setStoreEntries(nullptr);
    clearServices();
    DvbEpg_uninstall();
    dvbcore_setEpgNeighbour(nullptr);
    instance_ = nullptr;
  }

  // The store's EIT service of those ids (a real record, without a TS), made on first use.
  DvbEitService *service(const Ids &ids) {
    DvbEitService *&s = services_[ids];
    if (!s) {
      s = DvbEitService_new(nullptr);
      s->original_network_id = static_cast<uint16_t>(std::get<0>(ids));
      s->transport_stream_id = static_cast<uint16_t>(std::get<1>(ids));
      s->service_id = static_cast<uint16_t>(std::get<2>(ids));
    }
    return s;
  }
  // Puts a test's event into the service's present/following list (the test keeps owning it).
  void addPfEvent(const Ids &ids, EPGEvent *event) {
    DvbEitService *s = service(ids);
    s->pf_events = static_cast<EPGEvent **>(dvbcore_event_realloc(
        s->pf_events, sizeof(EPGEvent *) * static_cast<size_t>(s->pf_count + 1), __FILE__, __LINE__));
    s->pf_events[s->pf_count++] = event;
    s->pf_capacity = s->pf_count;
  }
  void clearServices() {
    for (auto &entry : services_) {
      DvbEitService *s = entry.second;
      dvbcore_event_free(s->pf_events, __FILE__, __LINE__);
      s->pf_events = nullptr;
      s->pf_count = s->pf_capacity = 0;
      DvbEitService_delete(s);
    }
    services_.clear();
  }

  std::string startDate;  // "%d/%d/%d", empty: the store answers -1
  int days = 0;
  int32_t startYearDay[2] = {0, 0};
  DvbEitService *currentService = nullptr;
  int searchStatus = 0;
  uint16_t receiveMap[3] = {0, 0, 0};  // its service id first
  bool hasReceiveMap = false;
  std::vector<std::string> calls;

 private:
  static int dataGet(void *, int id, void *out) {
    instance_->calls.push_back("data " + std::to_string(id));
    if (id == EIT_DATA_PROP_START_DATE && !instance_->startDate.empty()) {
      std::snprintf(static_cast<char *>(out), 32, "%s", instance_->startDate.c_str());
      return 1;
    }
    if (id == EIT_DATA_PROP_START_YEAR_DAY) {
      std::memcpy(out, instance_->startYearDay, sizeof instance_->startYearDay);
      return 1;
    }
    if (id == EIT_DATA_PROP_CURRENT_SERVICE) {
      std::memcpy(out, &instance_->currentService, sizeof instance_->currentService);
      return 1;
    }
    if (id == EIT_DATA_PROP_SEARCH_STATUS) {
      *static_cast<int32_t *>(out) = instance_->searchStatus;
      return 1;
    }
    if (id == EIT_DATA_PROP_DAYS) {
      *static_cast<int32_t *>(out) = instance_->days;
      return 1;
    }
    return -1;
  }
  static int dataSet(void *, int id, uintptr_t value) {
    instance_->calls.push_back("set " + std::to_string(id) + " " + std::to_string(value));
    return 1;
  }
  static const void *receiveMapOf() { return instance_->hasReceiveMap ? instance_->receiveMap : nullptr; }
  static int handleProc(DvbEitTS *, int message, uintptr_t, uintptr_t) {
    instance_->calls.push_back("eit handle " + std::to_string(message));
    return 1;
  }
  static DvbEitService *find(DvbEitData *, int onid, int tsid, int sid, DvbEitTS *) {
    instance_->calls.push_back("find " + std::to_string(sid));
    auto it = instance_->services_.find({onid, tsid, sid});
    return it == instance_->services_.end() ? nullptr : it->second;
  }
  static inline EpgStoreDouble *instance_ = nullptr;
  DvbcEpgNeighbour table_{};
  DvbEpgStoreEntries entries_{};
  std::map<Ids, DvbEitService *> services_;
};

}  // namespace epgtest

#endif

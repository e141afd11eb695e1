// A stand-in for the DSM-CC manager while the manager is not built: the face of
// dsmcc_manager.h over a record with the SI manager (647), the current carousel (648), the
// carousel an address names, the list of carousels the test made, and a recording notify that
// answers 1033 with a chosen poll time-out and 1047 with a chosen budget and copies the record
// of every 1017, the ids of every 1080 and 1082 and the text of 1043 and 1062.
#ifndef DSMCC_MANAGER_STAND_IN_H
#define DSMCC_MANAGER_STAND_IN_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"

namespace dsmcctest {

struct Notice {
  int code;
  uintptr_t parameter;
  DSMCCOCIdsRecord ids;  // 1017's record, 1082's ids
  std::string text{};    // 1043's page
  bool operator==(const Notice &o) const {
    return code == o.code && parameter == o.parameter && std::memcmp(&ids, &o.ids, sizeof ids) == 0 && text == o.text;
  }
};

struct ManagerStandIn {
  void *si = nullptr;
  void *current = nullptr;
  void *byUrl = nullptr;
  std::vector<void *> carousels;  // the manager's list of object carousels
  uint64_t pollAnswer = 0;  // written for 1033 when not 0
  int32_t budgetAnswer = 0;  // written for 1047 when not 0
  std::vector<Notice> notices;
  std::mutex lock;

  static ManagerStandIn *&instance() {
    static ManagerStandIn *me = nullptr;
    return me;
  }
  DSMCCManager *handle() { return reinterpret_cast<DSMCCManager *>(this); }
  static ManagerStandIn *of(DSMCCManager *m) { return reinterpret_cast<ManagerStandIn *>(m); }

  static int getProperty(DSMCCManager *m, int name, void *out) {
    if (!m || !out) return -1;
    if (name == DSMCC_MANAGER_PROP_SI_MANAGER) *static_cast<void **>(out) = of(m)->si;
    else if (name == DSMCC_MANAGER_PROP_CURRENT_CAROUSEL) *static_cast<void **>(out) = of(m)->current;
    else return -1;
    return 0;
  }
  static int setProperty(DSMCCManager *m, int name, uintptr_t value) {
    if (!m || name != DSMCC_MANAGER_PROP_CURRENT_CAROUSEL) return -1;
    of(m)->current = reinterpret_cast<void *>(value);
    return 0;
  }
  static int notify(DSMCCManager *m, int code, uintptr_t parameter) {
    ManagerStandIn *me = of(m);
    std::lock_guard<std::mutex> g(me->lock);
    Notice n{code, parameter, {}};
    if (code == DSMCC_MESSAGE_POLL_TIMEOUT && me->pollAnswer) *reinterpret_cast<uint64_t *>(parameter) = me->pollAnswer;
    if (code == DSMCC_MESSAGE_POLL_TIMEOUT) n.parameter = 0;  // an address: recorded as 0
    if (code == DVB_MESSAGE_DEMUX_BUDGET) {
      if (me->budgetAnswer) *reinterpret_cast<int32_t *>(parameter) = me->budgetAnswer;
      n.parameter = 0;
    }
    if (code == DVB_MESSAGE_OC_GOT_DIR) {
      std::memcpy(&n.ids, reinterpret_cast<const void *>(parameter), sizeof n.ids);
      n.parameter = 0;
    }
    if (code == DVB_MESSAGE_OC_CHANGED || code == DVB_MESSAGE_OC_UPDATED) {
      const auto *ids = reinterpret_cast<const uint16_t *>(parameter);
      n.ids = {ids[0], ids[1], ids[2], ids[3], 0};
      n.parameter = 0;
    }
    if (code == DVB_MESSAGE_OC_RELOAD_PAGE || code == DVB_MESSAGE_OC_TEXTS) {
      n.text = reinterpret_cast<const char *>(parameter);
      n.parameter = 0;
    }
    me->notices.push_back(n);
    return 0;
  }
  static void *byAddress(const char *) { return instance() ? instance()->byUrl : nullptr; }
  static int allCarousels(DSMCCManager *m, void **out, int capacity) {
    if (!m) return 0;
    const auto &list = of(m)->carousels;
    const int n = std::min(capacity, static_cast<int>(list.size()));
    std::copy(list.begin(), list.begin() + n, out);
    return n;
  }

  void install() {
    static const DSMCCManagerFace face{getProperty, setProperty, notify, byAddress, allCarousels};
    instance() = this;
    dsmcc_setManagerFace(&face);
  }
  void uninstall() {
    dsmcc_setManagerFace(nullptr);
    instance() = nullptr;
  }
  std::vector<Notice> taken() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Notice> out;
    out.swap(notices);
    return out;
  }
};

}  // namespace dsmcctest

#endif

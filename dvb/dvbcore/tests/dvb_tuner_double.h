// A recording "PSI" device table for the SI manager's tuner: every parameter write (17 with the
// three ids it points to) and every start (control 1 with its request id), in order.
#ifndef DVB_TUNER_DOUBLE_H
#define DVB_TUNER_DOUBLE_H

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dvbc_device.h"

namespace dvbtest {

// What the SI manager did to the tuner: parameter writes (17 with the three ids) and starts.
struct TunerCall {
  int what;  // a parameter number, or -1 for control 1
  uintptr_t value;
  uint16_t ids[3];
  bool operator==(const TunerCall &o) const {
    return what == o.what && value == o.value && (what != 17 || std::memcmp(ids, o.ids, sizeof ids) == 0);
  }
};
inline std::ostream &operator<<(std::ostream &os, const TunerCall &c) {
  os << (c.what < 0 ? std::string("tune") : "p" + std::to_string(c.what)) << "=0x" << std::hex << c.value;
  if (c.what == 17) os << "{" << c.ids[0] << "," << c.ids[1] << "," << c.ids[2] << "}";
  return os << std::dec;
}

struct Tuner {
  static inline std::vector<TunerCall> calls;
  static inline int device = 1;
  static DvbDevice *handle() { return reinterpret_cast<DvbDevice *>(&device); }
  static DvbDevice *open(const char *, uintptr_t) { return handle(); }
  static int close(DvbDevice *) { return 0; }
  static int setValue(DvbDevice *d, int code, uintptr_t value) {
    EXPECT_EQ(d, handle());
    TunerCall c{code, code == 17 ? 0 : value, {}};
    if (code == 17) std::memcpy(c.ids, reinterpret_cast<const uint16_t *>(value), sizeof c.ids);
    calls.push_back(c);
    return 0;
  }
  static int control(DvbDevice *d, int control, uintptr_t value) {
    EXPECT_EQ(d, handle());
    EXPECT_EQ(control, DEV_CTRL_DELIVERY_TUNE);
    calls.push_back({-1, value, {}});
    return 0;
  }
  static DvbDeviceInterface table() {
    DvbDeviceInterface t{};
    t.open = open;
    t.close = close;
    t.control = control;
    t.setValue = setValue;
    return t;
  }
  static std::vector<int> starts() {
    std::vector<int> ids;
    for (const TunerCall &c : calls)
      if (c.what < 0) ids.push_back(static_cast<int>(c.value));
    return ids;
  }
};

inline TunerCall p(int what, uintptr_t value) { return {what, value, {}}; }
inline TunerCall p17(uint16_t onid, uint16_t tsid) { return {17, 0, {onid, tsid, 0}}; }
inline TunerCall start(int id) { return {-1, static_cast<uintptr_t>(id), {}}; }

}  // namespace dvbtest

#endif

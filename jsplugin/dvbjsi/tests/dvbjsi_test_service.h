// A test-only element class made with the module's helpers: each object keeps a copy of its
// service record, as the service objects will. The list tests and the list benchmark make their
// lists' elements with it.
#pragma once

#include "dvbc_lists.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_internal.h"

#include <cstring>
#include <vector>

namespace dvbjsitest {

inline void testServiceFinalize(JSObjectRef object) { dvbjsi::release(jscore_object_get_private(object)); }
inline const JSClassDefinition kTestService = [] {
  JSClassDefinition d = kJSClassDefinitionEmpty;
  d.className = "TestService";
  d.finalize = testServiceFinalize;
  return d;
}();
inline dvbjsi::ClassSlot g_testService{&kTestService};
inline JSObjectRef makeTestService(JSContextRef ctx, const void *record) {
  JSClassRef handle = dvbjsi::classHandle(g_testService);
  void *copy = handle ? dvbjsi::allocate(1, sizeof(BrellianService)) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(copy, record, sizeof(BrellianService));
  return jscore_object_make(ctx, handle, copy);
}

// A test's stand-in for the core's service lookup: the first of `services` with the triple's
// ids (a network or stream id of 0 matches any), copied into `out`: 1, or 0 when none has them.
inline int findTestService(const std::vector<BrellianService> &services, const uint16_t *t, BrellianService *out) {
  for (const BrellianService &s : services)
    if ((t[0] == 0 || s.originalNetworkId == t[0]) && (t[1] == 0 || s.transportStreamId == t[1]) &&
        s.serviceId == t[2]) {
      *out = s;
      return 1;
    }
  return 0;
}

// The module's element makers as a test found them, put back when it ends (a test may put its
// own maker in a slot, or take the module's out).
class KeptMakers {
 public:
  KeptMakers() {
    for (size_t i = 0; i < kCount; ++i) slots_[i] = dvbjsi::maker(static_cast<dvbjsi::Element>(i));
  }
  ~KeptMakers() {
    for (size_t i = 0; i < kCount; ++i) dvbjsi::maker(static_cast<dvbjsi::Element>(i)) = slots_[i];
  }
  KeptMakers(const KeptMakers &) = delete;
  KeptMakers &operator=(const KeptMakers &) = delete;

 private:
  static constexpr size_t kCount = static_cast<size_t>(dvbjsi::Element::Count);
  dvbjsi::MakerSlot slots_[kCount];
};

}  // namespace dvbjsitest

// The identity object ("idInfo"): a copy of one identity record; every member reads undefined
// without one.
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_idInfo{"idInfo", sizeof(CAIdInfo)};

const JSStaticValue kIdInfoValues[] = {
    REC_TEXT(g_idInfo, CAIdInfo, version),
    REC_TEXT(g_idInfo, CAIdInfo, name),
    REC_TEXT(g_idInfo, CAIdInfo, createDate),
    {nullptr, nullptr, nullptr, 0},
};

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_idinfo_new(JSContextRef ctx, const CAIdInfo *record) {
  return cajsi::g_idInfo.make(ctx, cajsi::kIdInfoValues, record);
}
extern "C" void gmjs_ca_idinfo_release(void) { cajsi::g_idInfo.release(); }

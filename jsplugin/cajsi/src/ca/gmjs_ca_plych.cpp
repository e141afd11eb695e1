// The playing-channel object ("PlayingChannels") and its extended ECM entries ("PlychExecm"):
// copies of one record each; every member reads undefined without one.
#include "ca_cajsi.h"
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_channel{"PlayingChannels", sizeof(CAPlayChannel)};
RecordClass g_execm{"PlychExecm", sizeof(CAExtendEcm)};

const JSStaticValue kChannelValues[] = {
    REC_TEXT(g_channel, CAPlayChannel, handle),
    REC_TEXT(g_channel, CAPlayChannel, internalServiceHandle),
    REC_TEXT(g_channel, CAPlayChannel, status),
    REC_TEXT(g_channel, CAPlayChannel, streamStatus),
    REC_TEXT(g_channel, CAPlayChannel, internalStatus),
    REC_TEXT(g_channel, CAPlayChannel, name),
    REC_TEXT(g_channel, CAPlayChannel, description),
    REC_TEXT(g_channel, CAPlayChannel, sourceTS),
    REC_NUMBER(g_channel, CAPlayChannel, instance),
    REC_NUMBER(g_channel, CAPlayChannel, EMMResId),
    REC_TEXT(g_channel, CAPlayChannel, EMMResStatus),
    REC_NUMBER(g_channel, CAPlayChannel, smartCardResId),
    REC_NUMBER(g_channel, CAPlayChannel, descResId),
    REC_TEXT(g_channel, CAPlayChannel, descResStatus),
    REC_TEXT(g_channel, CAPlayChannel, Monitoring),
    {nullptr, nullptr, nullptr, 0},
};

const JSStaticValue kExecmValues[] = {
    REC_TEXT(g_execm, CAExtendEcm, ESPID),
    REC_TEXT(g_execm, CAExtendEcm, ECMPID),
    REC_TEXT(g_execm, CAExtendEcm, status),
    {nullptr, nullptr, nullptr, 0},
};

// The CA layer's one extended ECM list, the same for every channel.
JSValueRef getExtendEcm(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  CAExtendEcm records[CA_MAX_EXTEND_ECM] = {};
  int32_t count = 0;
  CAManager_cajsi_getExtendEcmInfo(records, &count);
  if (count < 0) count = 0;
  if (count > CA_MAX_EXTEND_ECM) count = CA_MAX_EXTEND_ECM;
  JSValueRef objects[CA_MAX_EXTEND_ECM] = {};
  size_t made = 0;
  for (int32_t i = 0; i < count; ++i)
    if (JSObjectRef object = g_execm.make(ctx, kExecmValues, &records[i])) objects[made++] = object;
  return arrayValue(ctx, objects, made);
}

const JSStaticFunction kChannelFunctions[] = {
    {"getExtendECM", getExtendEcm, kJSPropertyAttributeNone},
    {nullptr, nullptr, 0},
};

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_plych_new(JSContextRef ctx, const CAPlayChannel *record) {
  return cajsi::g_channel.make(ctx, cajsi::kChannelValues, record, cajsi::kChannelFunctions);
}
extern "C" void gmjs_ca_plych_release(void) { cajsi::g_channel.release(); }
extern "C" JSObjectRef gmjs_ca_plych_execm_new(JSContextRef ctx, const CAExtendEcm *record) {
  return cajsi::g_execm.make(ctx, cajsi::kExecmValues, record);
}
extern "C" void gmjs_ca_plych_execm_release(void) { cajsi::g_execm.release(); }

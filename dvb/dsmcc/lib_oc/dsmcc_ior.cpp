// IOR and BIOP profile body decoding (see dsmcc_ior.h). Broadcast bytes: everything is read
// through the bounded reader; a tap id, use or selector type other than the expected one is
// logged and decoding goes on with the values read.
#include "dsmcc_ior.h"

#include <cstring>

#include "dvbc_log.h"
#include "oc_reader.h"

namespace {

using dsmcc::OcReader;

constexpr const char *kTag = "[DVBCORE][DSMCC]";

// ObjectLocation: carouselId, moduleId, version (ignored), the object key. False when the
// component is shorter than its fields.
bool objectLocation(OcReader r, BIOPProfile *out) {
  out->carousel_id = r.u32();
  out->module_id = static_cast<uint16_t>(r.u16());
  r.skip(2);
  const uint32_t keyLength = r.u8();
  if (!r.ok()) return false;
  if (keyLength == 4) {
    out->object_key = r.u32();
  } else if (keyLength == 2) {
    out->object_key = r.u16();
  } else {
    DVBC_BREAKPOINT("%sObjectKey decoding error\n", kTag);
    out->object_key = 0;
  }
  return r.ok();
}

// ConnBinder: the first tap, when there is one. False when the component is shorter than the
// tap's fields.
bool connBinder(OcReader r, BIOPProfile *out) {
  const uint32_t taps = r.u8();
  if (!r.ok()) return false;
  if (taps == 0) return true;
  const uint32_t id = r.u16();
  const uint32_t use = r.u16();
  const uint32_t association = r.u16();
  r.u8();  // selector_length
  const uint32_t selectorType = r.u16();
  const uint32_t transaction = r.u32();
  r.u32();  // time-out, not used
  if (!r.ok()) return false;
  if (id != 0) DVBC_LOG("%s[BIOPProfile_decode]id!=0x0000\n", kTag);
  if (use != BIOP_TAP_USE_DELIVERY_PARA) DVBC_LOG("%s[BIOPProfile_decode]use!=0x0016!!!\n", kTag);
  if (selectorType != BIOP_SELECTOR_TYPE_MESSAGE) DVBC_LOG("%s[BIOPProfile_decode]selectorType!=0x0001\n", kTag);
  out->tap_use = static_cast<uint16_t>(use);
  out->association_tag = static_cast<uint16_t>(association);
  out->transaction_id = transaction;
  return true;
}

int pastEnd(const char *what) {
  DVBC_LOG("%s[BIOPProfile_decode]%s runs past the end of the IOR\n", kTag, what);
  return -1;
}

}  // namespace

extern "C" int BIOPProfile_decode(BIOPProfile *profile, const uint8_t *bytes, const uint8_t *end) {
  OcReader r(bytes, end);
  const uint32_t tag = r.u32();
  const uint32_t length = r.u32();
  if (!r.ok()) return pastEnd("the profile header");
  if (tag != BIOP_PROFILE_BODY_TAG) {
    DVBC_BREAKPOINT("%s[BIOPProfile_decode] unknown profileTag=0x%x(should be 0x49534F06). data length=0x%x\n", kTag,
                    tag, length);
    return -1;
  }
  if (!r.has(length) || length > 0x7FFFFFF0u) return pastEnd("profile_data_length");
  OcReader body = r.sub(length);
  BIOPProfile decoded{};
  body.u8();  // byte order
  const uint32_t components = body.u8();
  if (!body.ok()) return pastEnd("liteComponents_count");
  for (uint32_t i = 0; i < components; ++i) {
    const uint32_t componentTag = body.u32();
    const uint32_t componentLength = body.u8();
    if (!body.ok() || !body.has(componentLength)) return pastEnd("a component");
    OcReader component = body.sub(componentLength);
    if (i == 0 && componentTag == BIOP_OBJECT_LOCATION_TAG) {
      if (!objectLocation(component, &decoded)) return pastEnd("the ObjectLocation");
    } else if (i == 1 && componentTag == BIOP_CONN_BINDER_TAG) {
      if (!connBinder(component, &decoded)) return pastEnd("the ConnBinder");
    }
  }
  if (profile) *profile = decoded;
  return static_cast<int>(length + 8);
}

extern "C" int IOR_decode(IOR *ior, const uint8_t *bytes, const uint8_t *end) {
  OcReader r(bytes, end);
  const uint32_t typeIdLength = r.u32();
  if (!r.ok()) {
    DVBC_LOG("%s[IOR_decode] the IOR runs past its end\n", kTag);
    return -2;
  }
  if (typeIdLength != 4 && typeIdLength != 2) {
    DVBC_BREAKPOINT("%s[IOR_decode] unexpected tpyeId len=%d(should be 4 or 2)\n", kTag, static_cast<int>(typeIdLength));
    return -1;
  }
  const uint8_t *typeId = r.here();
  // A 2-byte type id is followed by 2 bytes of alignment: 4 bytes either way.
  const bool typeIdFits = r.skip(4);
  const uint32_t count = r.u32();
  if (!typeIdFits || !r.ok()) {
    DVBC_LOG("%s[IOR_decode] the IOR runs past its end\n", kTag);
    return -2;
  }
  IOR decoded{};
  decoded.type_id = typeIdLength == 4 ? (uint32_t{typeId[0]} << 24 | uint32_t{typeId[1]} << 16 |
                                         uint32_t{typeId[2]} << 8 | typeId[3])
                                      : (uint32_t{typeId[0]} << 8 | typeId[1]);
  const uint8_t *at = r.here();
  for (uint32_t i = 0; i < count; ++i) {
    BIOPProfile profile{};
    const int n = BIOPProfile_decode(&profile, at, end);
    if (n < 0) {
      DVBC_LOG("%s[IOR_decode] nbytes<0 !!!\n", kTag);
      return -2;
    }
    if (i == 0) decoded.profile = profile;
    at += n;
  }
  if (ior) *ior = decoded;
  return static_cast<int>(at - bytes);
}

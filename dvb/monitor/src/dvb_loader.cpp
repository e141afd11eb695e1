// The loader upgrade record: its numbered accessors, its deliveries and the notification of a
// pending verdict.
#include "dvb_loader.h"

#include <cstring>

#include "dvb_si_values.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "monitor_records.h"

namespace {

constexpr char kTag[] = "[DVBCORE][LOADERSEARCH]";
constexpr int kNotify = 1079, kUpgradeMode = 1106;
constexpr int kGrowth = 4;

// Flag bits by property id; -1 for the ids that are no flag.
int flagBit(int id) {
  switch (id) {
    case 10: return 4;
    case 12: return 0;
    case 17: return 2;
    case 18: return 3;
    case 19: return 6;
    case 20: return 7;
    case 21: return 11;
    case 22: return 9;
    case 23: return 10;
    case 25: return 8;
    default: return -1;
  }
}

bool flag(const DvbLoader *me, int bit) { return (me->flags >> bit) & 1u; }
void setFlag(DvbLoader *me, int bit, bool on) {
  if (on)
    me->flags |= 1u << bit;
  else
    me->flags &= ~(1u << bit);
}

DvbLoader *resolve(DvbLoader *me) {
  if (me) return me;
  void *loader = nullptr;
  if (DvbSiManager *si = DvbSiManager_getHandle()) DvbSiManager_getProperty(si, 604, &loader);
  return static_cast<DvbLoader *>(loader);
}

DvbLoaderDelivery *findDelivery(const DvbLoader *me, uint16_t onid, uint16_t tsid) {
  for (int i = 0; i < me->deliveryCount; ++i) {
    DvbLoaderDelivery *d = me->deliveries[i];
    if (d->originalNetworkId == onid && d->transportStreamId == tsid) return d;
  }
  return nullptr;
}

void putU32(void *out, uint32_t v) { std::memcpy(out, &v, sizeof v); }

// A copy of the announcement for a caller that may read it after the loop replaced it.
uint8_t *copyBuffer(const DvbLoader *me) {
  if (!me->buffer || me->bufferLength == 0) return nullptr;
  auto *copy = static_cast<uint8_t *>(DVBC_MALLOC(me->bufferLength));
  if (copy) std::memcpy(copy, me->buffer, me->bufferLength);
  return copy;
}

void replaceBuffer(DvbLoader *me, const DvbLoaderBuffer *in) {
  DVBC_FREE(me->buffer);
  me->buffer = nullptr;
  me->bufferLength = 0;
  if (!in || !in->source) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return;
  }
  if (in->length <= 0) return;
  auto *copy = static_cast<uint8_t *>(DVBC_MALLOC(static_cast<size_t>(in->length)));
  if (!copy) {
    DVBC_LOG("%s[LOADER] no memory for an upgrade buffer of %d bytes\n", kTag, in->length);
    return;
  }
  std::memcpy(copy, in->source, static_cast<size_t>(in->length));
  me->buffer = copy;
  me->bufferLength = static_cast<uint32_t>(in->length);
}

void notify(DvbLoader *me, int message) { DvbSiManager_ioctl(me->si, message, static_cast<uintptr_t>(me->notifyValue)); }

}  // namespace

extern "C" DvbLoader *DvbLoader_new(DvbSiManager *si) {
  auto *me = static_cast<DvbLoader *>(DVBC_CALLOC(1, sizeof(DvbLoader)));
  if (!me) return nullptr;
  me->si = si;
  me->operatorCode = dvbsi_configItem(si, 2);
  me->flags = (1u << 2) | (1u << 4);
  return me;
}

extern "C" void DvbLoader_delete(DvbLoader *me) {
  if (!me) return;
  DVBC_FREE(me->buffer);
  for (int i = 0; i < me->deliveryCount; ++i) DVBC_FREE(me->deliveries[i]);
  DVBC_FREE(me->deliveries);
  DVBC_FREE(me);
}

extern "C" int DvbLoader_getProperty(DvbLoader *loader, int id, void *out) {
  dvbcore::CoreGuard guard;
  DvbLoader *me = resolve(loader);
  if (!me || !out) return 1;
  auto *word = static_cast<int32_t *>(out);
  auto *half = static_cast<uint16_t *>(out);
  if (const int bit = flagBit(id); bit >= 0 && id != 17 && id != 20) {
    *word = flag(me, bit) ? 1 : 0;
    return 1;
  }
  switch (id) {
    case 1: {
      uint8_t *copy = copyBuffer(me);
      std::memcpy(out, &copy, sizeof copy);
      putU32(static_cast<uint8_t *>(out) + sizeof copy, copy ? me->bufferLength : 0);
      DVBC_LOG("%s[LOADER] get upgrade buf len: %d, buf: 0x%x \n", kTag, copy ? me->bufferLength : 0,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(copy)));
      break;
    }
    case 2: *word = me->pendingKind; break;
    case 3: *word = static_cast<int32_t>(me->decision); break;
    case 4: std::memcpy(out, me->upgradeIds, sizeof me->upgradeIds); break;
    case 5: {
      DvbLoaderDelivery *d = findDelivery(me, me->upgradeIds[0], me->upgradeIds[1]);
      std::memcpy(out, &d, sizeof d);
      break;
    }
    case 6:
    case 7:
    case 8: {
      DvbLoaderDelivery *d = nullptr;
      std::memcpy(&d, out, sizeof d);
      uintptr_t v = 0;
      if (d) v = id == 6 ? d->frequency : id == 7 ? d->symbolRate : d->modulation;
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case 9: *static_cast<uint8_t *>(out) = me->paramSource; break;
    case 11: std::memcpy(out, me->tuneParams, sizeof me->tuneParams); break;
    case 13:
    case 14:
    case 15: *half = me->requestIds[id - 13]; break;
    case 16: {
      DvbLoaderDelivery *found = nullptr;
      const bool byStream = dvbsi_configItem(me->si, 2) == 30;
      for (int i = 0; i < me->deliveryCount && !found; ++i) {
        DvbLoaderDelivery *d = me->deliveries[i];
        if ((byStream && d->transportStreamId == me->requestIds[1]) ||
            (d->originalNetworkId == me->requestIds[0] && d->transportStreamId == me->requestIds[1]))
          found = d;
      }
      std::memcpy(out, &found, sizeof found);
      break;
    }
    case 24: {
      auto *q = static_cast<DvbLoaderDeliveryQuery *>(out);
      q->result = findDelivery(me, q->originalNetworkId, q->transportStreamId);
      break;
    }
    case 26: *word = me->notifyValue; break;
    default: break;
  }
  return 1;
}

extern "C" int DvbLoader_setProperty(DvbLoader *loader, int id, uintptr_t value) {
  dvbcore::CoreGuard guard;
  DvbLoader *me = resolve(loader);
  if (!me) return 1;
  if (const int bit = flagBit(id); bit >= 0) {
    setFlag(me, bit, value != 0);
    return 1;
  }
  switch (id) {
    case 1: replaceBuffer(me, reinterpret_cast<const DvbLoaderBuffer *>(value)); break;
    case 2: me->pendingKind = static_cast<int32_t>(value); break;
    case 3: me->decision = static_cast<uint32_t>(value); break;
    case 4:
      if (value) std::memcpy(me->upgradeIds, reinterpret_cast<const void *>(value), sizeof me->upgradeIds);
      break;
    case 9: me->paramSource = static_cast<uint8_t>(value); break;
    case 11:
      if (value) std::memcpy(me->tuneParams, reinterpret_cast<const void *>(value), sizeof me->tuneParams);
      break;
    case 13:
    case 14:
    case 15: me->requestIds[id - 13] = static_cast<uint16_t>(value); break;
    default: break;
  }
  return 1;
}

extern "C" DvbLoaderDelivery *DvbLoader_addDelivery(DvbLoader *me, uint16_t onid, uint16_t tsid) {
  if (!me) return nullptr;
  if (DvbLoaderDelivery *d = findDelivery(me, onid, tsid)) return d;
  DvbLoaderDelivery *d = monitor::appendZeroed(me->deliveries, me->deliveryCount, me->deliveryCapacity, kGrowth);
  if (!d) return nullptr;
  d->originalNetworkId = onid;
  d->transportStreamId = tsid;
  return d;
}

extern "C" void DvbLoaderDelivery_setFrequency(DvbLoaderDelivery *e, uint32_t v) {
  if (e) e->frequency = v;
}
extern "C" void DvbLoaderDelivery_setSymbolRate(DvbLoaderDelivery *e, uint32_t v) {
  if (e) e->symbolRate = v;
}
extern "C" void DvbLoaderDelivery_setModulation(DvbLoaderDelivery *e, uint8_t v) {
  if (e) e->modulation = v;
}
extern "C" void DvbLoaderDelivery_getParams(const DvbLoaderDelivery *e, uint32_t *frequency, uint32_t *symbolRate,
                                            uint8_t *modulation) {
  if (!e) return;
  if (frequency) *frequency = e->frequency;
  if (symbolRate) *symbolRate = e->symbolRate;
  if (modulation) *modulation = e->modulation;
}

extern "C" int DvbLoader_proc(DvbLoader *me, int, uintptr_t, uintptr_t) {
  if (!me) return 0;
  const int kind = me->pendingKind;
  if (kind == 3 || kind == 4 || kind == 6) {
    me->notifyValue = kind - 2;
    if (flag(me, 0)) {
      notify(me, kNotify);
      setFlag(me, 0, false);
    } else if (flag(me, 2)) {
      if (me->operatorCode != 35) {
        notify(me, kNotify);
      } else if (flag(me, 7)) {
        notify(me, kNotify);
        setFlag(me, 7, false);
      } else {
        notify(me, kUpgradeMode);
      }
    }
    DVBC_LOG("%s[LOADER] notify Loader upgrade...........\n", kTag);
    me->pendingKind = 0;
  } else if (kind == 5) {
    me->notifyValue = 3;
    setFlag(me, 10, true);
    DVBC_LOG("%s[LOADER] notify Loader upgrade...........\n", kTag);
    me->pendingKind = 0;
  }
  if (me->notifyValue != 0 && flag(me, 7)) {
    setFlag(me, 7, false);
    DVBC_LOG("%s[DVB MONITOR] notify emm upgrade...........\n", kTag);
    notify(me, kNotify);
  }
  return 0;
}

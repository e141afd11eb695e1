/* The loader upgrade record: what the DVB side learnt of a software upgrade announced on the
 * broadcast (the announcement itself, the verdict, the upgrade service, the tune values of the
 * upgrade stream, the deliveries the NIT named) and the flags through which the monitors, the
 * DVB message module and the upgrade page object coordinate. DvbLoader_proc turns a pending
 * verdict into the upgrade notification (DVB messages 1079 and 1106).
 *
 * The accessors take the dvbcore lock for their call unless the calling thread holds it. */
#ifndef DVB_LOADER_H
#define DVB_LOADER_H

#include <stdint.h>

#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbLoaderDelivery {
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint32_t frequency;  /* BCD, as in the delivery descriptor */
  uint32_t symbolRate; /* BCD */
  uint8_t modulation;
} DvbLoaderDelivery;

typedef struct DvbLoader {
  DvbSiManager *si;
  uint32_t bufferLength;
  uint8_t *buffer;
  int32_t pendingKind;
  uint32_t decision;
  int32_t notifyValue;
  int32_t deliveryCount;
  int32_t deliveryCapacity;
  int32_t operatorCode;
  DvbLoaderDelivery **deliveries;
  uint16_t upgradeIds[3];
  uint8_t paramSource;
  int32_t tuneParams[4];
  uint32_t flags;
  uint16_t requestIds[3];
} DvbLoader;

/* Property 1 of the setter: the announcement to copy. */
typedef struct DvbLoaderBuffer {
  const void *source;
  int32_t length;
} DvbLoaderBuffer;

/* Property 24 of the getter. */
typedef struct DvbLoaderDeliveryQuery {
  uint16_t originalNetworkId;
  uint16_t ignored;
  uint16_t transportStreamId;
  DvbLoaderDelivery *result;
} DvbLoaderDeliveryQuery;

DvbLoader *DvbLoader_new(DvbSiManager *si);
void DvbLoader_delete(DvbLoader *loader);
/* 1 always; a null record is the running SI manager's (its property 604). Unknown ids leave
 * `out` as it was. Id 1 writes {pointer, uint32_t length}: the pointer is a copy of the
 * announcement from the dvbcore heap (null when there is none), which the caller frees with
 * dvbcore_free. */
int DvbLoader_getProperty(DvbLoader *loader, int id, void *out);
/* 1 always; unknown ids do nothing. */
int DvbLoader_setProperty(DvbLoader *loader, int id, uintptr_t value);
/* The entry of the two ids, appended when there is none; null when it cannot be made. */
DvbLoaderDelivery *DvbLoader_addDelivery(DvbLoader *loader, uint16_t originalNetworkId, uint16_t transportStreamId);
void DvbLoaderDelivery_setFrequency(DvbLoaderDelivery *entry, uint32_t value);
void DvbLoaderDelivery_setSymbolRate(DvbLoaderDelivery *entry, uint32_t value);
void DvbLoaderDelivery_setModulation(DvbLoaderDelivery *entry, uint8_t value);
void DvbLoaderDelivery_getParams(const DvbLoaderDelivery *entry, uint32_t *frequency, uint32_t *symbolRate,
                                 uint8_t *modulation);
int DvbLoader_proc(DvbLoader *loader, int message, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif

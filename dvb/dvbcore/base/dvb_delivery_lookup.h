/* The transport stream lookup the delivery records' properties use (the PAT kinds answer
 * through the TS handle). The transport streams belong to the SI engine above this layer, so
 * the engine hands its lookup (DeliverySystem_getTS) over when it creates its manager; until
 * then every record answers as having no TS handle, as it does while no SI manager exists. */
#ifndef DVB_DELIVERY_LOOKUP_H
#define DVB_DELIVERY_LOOKUP_H

#include "dvb_delivery.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *(*DeliveryTsLookup)(const DeliverySystem *record);
/* Installs the lookup (null removes it). */
void DeliverySystem_setTsLookup(DeliveryTsLookup lookup);

#ifdef __cplusplus
}
#endif

#endif

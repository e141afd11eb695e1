// The play manager's entries behind the DVB core's player seam, and what the play operations
// share inside the library.
#ifndef DVB_PLAY_INTERNAL_H
#define DVB_PLAY_INTERNAL_H

#include <cstdint>

#include "dvb_service_play.h"

void *dvbplay_create(void);
int dvbplay_destroy(void *record);
int dvbplay_getStatus(int kind, void *out);
int dvbplay_setStatus(int kind, uintptr_t value);
int dvbplay_stopAV(int force);
// Ensures the play window and has it made again when the AV manager reports it gone: 0 when
// there is no window.
int dvbplay_checkWindow(DvbServicePlayManager *me);

struct SDTService;
struct DeliverySystem;
// The DVB message module's service of `serviceId` on `frequency` (DVB/GET 5) and delivery of
// `frequency` (DVB/GET 11), null when it lists none or there is no module.
SDTService *dvbplay_moduleService(uint16_t serviceId, uint32_t frequency);
DeliverySystem *dvbplay_moduleDelivery(uint32_t frequency);

#endif

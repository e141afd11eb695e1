/* Small readers the table managers share: an int32_t SI manager property, an int32_t
 * configuration item of the SI manager's configuration, and the time in milliseconds. A null
 * manager (or one without a configuration) reads 0. */
#ifndef DVB_SI_VALUES_H
#define DVB_SI_VALUES_H

#include <stdint.h>

#include "configure.h"
#include "dvb_si.h"
#include "sdk_print.h"

static inline int32_t dvbsi_intProperty(DvbSiManager *si, int id) {
  int32_t value = 0;
  if (si) DvbSiManager_getProperty(si, id, &value);
  return value;
}

static inline int32_t dvbsi_configItem(DvbSiManager *si, int item) {
  int32_t value = 0;
  if (si && si->configuration) Configure_getValue((ConfigureApi *)si->configuration, item, &value);
  return value;
}

static inline int64_t dvbsi_nowMs(void) { return (int64_t)sdk_time_getMs(); }

#endif

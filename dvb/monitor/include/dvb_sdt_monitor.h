/* The SDT monitor: watches the SDT actual (PID 0x11, table id 0x42) of the tuned transport
 * stream, every 10 minutes, and keeps the SDT manager's service records in step with it for
 * the operators that follow their services: operators 15 and 58 take new service names (15
 * also on a new CRC of the same version), operator 2 takes names, channel numbers, the
 * subscription and hidden bits, categories and the interactive-TV channel. Updated services
 * are told to pages (DVB message 8313 with 0); for the other operators (9, 11, 22, 60) a new
 * version is reported as 1037 with 1. Names are stored as UTF-8.
 *
 * Registered with the monitor manager under "SDT". Runs on the "dvb-si" loop under the
 * dvbcore lock. */
#ifndef DVB_SDT_MONITOR_H
#define DVB_SDT_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MonitorSectionFilter;

/* The manager's creation entry of "SDT". 0, or -1. */
int SdtMonitor_create(DvbMonitorMgr *manager);
/* The section callback (owner: the monitor's filter): 1 for a section taken, 0 for one
 * ignored (operator 15's unchanged section, no remind times left), -1 for one refused (no
 * current stream, no filter installed, a null section, another table, shorter than its fields
 * or its length, section number 6 or above, operator 2's section of another stream, a CRC
 * field of zero). */
int SdtMonitor_onSection(void *filter, const uint8_t *section, int length);
/* The monitor's filter, or null without the monitor. */
struct MonitorSectionFilter *SdtMonitor_filter(void);

#ifdef __cplusplus
}
#endif

#endif

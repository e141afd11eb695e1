/* The DCT monitor (operator 35): fetches the download control table (table id 0xFE) of the
 * upgrade service named in the loader record when a page asks for it (monitor property 8):
 * the service's first stream carries the table; when the service's stream lies on another
 * frequency the box tunes there, otherwise the monitor's filter is armed on the current
 * stream. The first section after a check is kept in the loader record as the upgrade buffer
 * and handed to the platform loader (tavrix_upgrade_start). When the upgrade service or its
 * PID cannot be found, the pages hear that there is no upgrade information (DVB message
 * 8385).
 *
 * Registered with the monitor manager under "DCT". Runs on the "dvb-si" loop under the
 * dvbcore lock; the check runs on the caller of DvbMonitorMgr_setProperty under that lock. */
#ifndef DVB_DCT_MONITOR_H
#define DVB_DCT_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MonitorSectionFilter;

/* The manager's creation entry of "DCT". 0, or -1. */
int DctMonitor_create(DvbMonitorMgr *manager);
/* The check: 1 when the table's PID was taken up (tuned, or the filter armed), 0 when the
 * upgrade service or its PID was not found (8385 sent) or there is no monitor. */
int DvbDctMonitor_checkLoader(void);
/* The section callback (owner: the monitor's filter): 1 for the section handed over, -1 for
 * one refused (no check pending, a null section, another table, no filter installed). */
int DvbDctTable_parse(void *filter, const uint8_t *section, int length);
/* The monitor's filter, or null without the monitor. */
struct MonitorSectionFilter *DctMonitor_filter(void);

#ifdef __cplusplus
}
#endif

#endif

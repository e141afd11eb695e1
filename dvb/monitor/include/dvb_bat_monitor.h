/* The BAT monitor: watches the BAT (PID 0x11, table id 0x4A) of the tuned frequency where the
 * monitor and search deliveries allow it, for the operators that follow their bouquets (15,
 * 18, 29, 35, 44, 58). It keeps the bouquet versions in the manager's BAT state block (taken
 * from the BAT manager at the first restart that finds one), hands the bouquet descriptors to
 * the operator's BAT parser, rebuilds operator 15's bouquets in the BAT manager, and for
 * operator 58 checks on a new version whether the current transport stream still lists the
 * playing service (DVB message 1037 with 3 when it does not, with 4 otherwise). A known
 * bouquet of operator 15 that changed is told to pages (8220) when the filter is next taken
 * down. The remind times count for the whole box.
 *
 * Registered with the monitor manager under "BAT". Runs on the "dvb-si" loop under the
 * dvbcore lock. */
#ifndef DVB_BAT_MONITOR_H
#define DVB_BAT_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MonitorSectionFilter;

/* The manager's creation entry of "BAT". 0, or -1. */
int BatMonitor_create(DvbMonitorMgr *manager);
/* The section callback (owner: the monitor's filter): 0 for a section taken; -1 for one
 * refused (no filter installed, a null section, another table, a section shorter than its
 * fields or than its length, a CRC field of zero). */
int BatMonitor_onSection(void *filter, const uint8_t *section, int length);
/* The monitor's filter, or null without the monitor. */
struct MonitorSectionFilter *BatMonitor_filter(void);

#ifdef __cplusplus
}
#endif

#endif

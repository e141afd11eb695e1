/* The CA table monitors: section filters of the DVB core's local demultiplexer on the CAT, the
 * current service's PMT and the other tables conditional access watches, the sections tracked
 * per table (version, sections seen, completeness) and the CA descriptors of the CAT and the
 * PMT extracted into the manager record. Then the service change that tells the CA side which
 * service is watched, the descramblers' flush, the demultiplexer pause, the card queries
 * passed to the kernel adapter and the entries a CA host calls.
 *
 * Threads: filters are added by the timer tick (the DVB core's SI thread) and removed by the
 * service change (the AV manager's thread) and the tick; section callbacks run on the
 * demultiplexer's delivery thread. Each monitor's tracking state sits under its lock (see
 * ca_manager.h); the demultiplexer is never called under it. */
#ifndef CA_MONITOR_H
#define CA_MONITOR_H

#include <stdint.h>

#include "ca_manager.h"

/* Monitor kinds. */
enum CaMonitorKind {
  CA_MONITOR_CAT = 1,
  CA_MONITOR_PAT = 2,
  CA_MONITOR_PMT = 3,
  CA_MONITOR_SDT = 4,
  CA_MONITOR_EIT = 5,
  CA_MONITOR_NIT = 6,
  CA_MONITOR_BAT = 7,
  CA_MONITOR_ALL = 8
};

extern "C" {

/* Opens the filters of the kind (8: all) that are absent and due. -1 for a null record or
 * while the demultiplexer is paused, else 0. */
int CAManager_monitor_try_add(CAManager *manager, int kind);
/* Removes the present filters of the kind (8: all); a removed filter's tracking is reset, a
 * failed removal keeps index and state. 0, -1 for a null record. */
int CAManager_monitor_clear(CAManager *manager, int kind);

/* Section callbacks: (the manager record, section bytes, byte count). 0 for a section taken or
 * ignored; -1 when a list or the EIT slots overflow. */
int CAManager_parseCAT(void *owner, const uint8_t *section, int length);
int CAManager_parsePAT(void *owner, const uint8_t *section, int length);
int CAManager_parsePMT(void *owner, const uint8_t *section, int length);
int CAManager_parseSDT(void *owner, const uint8_t *section, int length);
int CAManager_parseNIT(void *owner, const uint8_t *section, int length);
int CAManager_parseBAT(void *owner, const uint8_t *section, int length);
int CAManager_parseEIT(void *owner, const uint8_t *section, int length);
/* The kernel adapter's private-data PMT filter (program_number = the record's
 * privatePmtProgram). */
int CAManager_parsedataDesc_PMT(void *owner, const uint8_t *section, int length);

/* The EMM list from a CAT section / the three ECM lists from a PMT section into the current
 * manager record. 0; -1 for a bad section or when a list overflows (the first eight kept). */
int CAManager_preparse_cat(const uint8_t *section, int length);
int CAManager_preparse_pmt(const uint8_t *section, int length);

/* ---- Service change ("ca" slots 6, 7, 8) ------------------------------------------------ */

/* Records the service, judges the card, closes the PMT and EIT monitors and hands the service
 * to the kernel adapter. 0; -2 without a manager or request. */
int CAManager_startService(const CAServicePlay *request);
/* Takes the A/V and PCR PIDs and decoder types. 0; -1 without a manager or request. */
int CAManager_updateService(const CAServicePlay *request);
/* Closes the service and its PMT and EIT monitors: the kernel adapter's stop for CA type 16,
 * else 0. */
int CAManager_stopService(void);
/* Takes PMT PID, service id and type, opens the service and closes its monitors. 0, -1. */
int CAManager_checkService(const CAServicePlay *request);
/* Logs. 0. */
int CAManager_mutiTuner_stopService(const void *serviceInfo);
/* Both control words of the video (1) or audio (2) descrambler become eight zero bytes. 0, -1
 * without a manager. */
int CAManager_descrambler_flush(int kind);
/* The demultiplexer pause closes every monitor and keeps them closed; the restart lets the
 * next tick reopen them. 0. */
int CAManager_demux_resource_pause(void);
int CAManager_demux_resource_restart(void);

/* ---- Card queries ("ca" slots 3, 4, 20) --------------------------------------------------- */

/* The kernel's bouquet id as 16 bits: 0, -1 when the call fails or the CA type is not 16. */
int CAManager_getBouquetId(uint16_t *bouquetId);
/* At most *count (capacity in) entitlement ids; *count the number out. 1 success, 0 no card,
 * -1 failed. */
int CAManager_getEntitleId(uint32_t *ids, int *count);
/* The card's area code (0xFFFF when the kernel call fails): the kernel's result, -1 when the
 * CA type is not 16. */
int CAManager_get_card_areacode(uint32_t *areaCode);
/* Logs. 0. */
int CAManager_getCASystemId(int id);

/* ---- Entries of a CA host --------------------------------------------------------------- */

#define TAVRIX_CAM_UPGRADE_TYPE_TVN 0
#define TAVRIX_CAM_UPGRADE_TYPE_SERIAL 1
/* The serial text room of tavrix_cam_upgrade_getparams type 1 (the terminator included). */
#define TAVRIX_CAM_SERIAL_SIZE 17

int tavrix_cam_pmt_ctrl(int action);
int tavrix_cam_srv_ctrl(int action);
int tavrix_cam_srv_ctrl_ex(int action);
int tavrix_cam_poll_event(int *kind, int *code, int *value);
int tavrix_cam_ioctl(int code, uintptr_t argument);
int tavrix_cam_upgrade_getparams(int type, void *argument, int *length);
int tavrix_cam_third_data_notify(int action, const uint8_t *data, int length);
int tavrix_cam_third_srv_ctrl(int action, const void *information, const uint8_t *pmt, int length);
int tavrix_cam_get_utc_time(int *year, int *month, int *day, int *hour, int *minute, int *second);
int tavrix_cam_get_curr_srv_type(uint16_t *serviceType);
int tavrix_cam_get_smartcard_status(void);
int tavrix_cam_get_smartcard_serialNumber(void);

}

#endif

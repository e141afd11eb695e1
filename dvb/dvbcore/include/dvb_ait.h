/* The AIT handle and its application records.
 *
 * An AIT handle follows the Application Information Table (table_id 0x74) of one application
 * signalling stream of a PMT: it filters the stream's sections, keeps a version and a CRC per
 * section to tell a changed table from a repeated one, turns the application loop into
 * application records and hands them to the DSM-CC manager's application list (through the
 * parts seam, dvbsi_parts.h; while that is absent the records stay with the handle). With
 * monitoring on it tells the DVB core whether the applications changed (1028), were
 * confirmed (8071) or could not be received (1030), and fetches the table again every monitor
 * period outside a search.
 *
 * The PMT manager creates one handle per stream of stream_type 5 and owns it; it reaches the
 * handle through the entries dvbait_pmtEntries() gives (dvb_pmt_neighbours.h).
 *
 * Threads: everything runs on the "dvb-si" loop under the dvbcore lock; no lock of its own.
 * Every parser reads through a bounded reader: a length field is checked against what is left
 * of its loop and of the delivered bytes before it is used, and texts are cut to their fields. */
#ifndef DVB_AIT_H
#define DVB_AIT_H

#include <stdint.h>

#include "dvb_pmt_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbAitManager DvbAitManager;

/* The system's terminal profile version, against which applications' required versions are
 * checked. */
#define DVB_AIT_SYSTEM_VERSION "IAP_0.1.1"

enum {
  DVB_AIT_APP_OWN_TRANSPORT = 0x01,
  DVB_AIT_APP_CURRENT = 0x08,        /* carousel side: the current application */
  DVB_AIT_APP_NOT_FROM_BROADCAST = 0x20,
  DVB_AIT_APP_ENHANCED = 0x80,       /* carousel side: enhanced AIT check */
  DVB_AIT_APP_CARRIED_FLAGS = 0x04 | 0x08 | 0x10 | 0x40 | 0x80,
  DVB_AIT_CONTROL_REMOTE = 6,
  DVB_AIT_URL_SIZE = 64
};

typedef struct DvbAitApp {
  DvbAitManager *owner;
  uintptr_t carouselData; /* left to the carousel side */
  uint16_t original_network_id, transport_stream_id, service_id;
  uint16_t protocol_id;
  uint8_t transport_protocol_label;
  uint8_t component_tag;
  uint8_t remote_connection; /* 0x80 or 0 */
  uint32_t organisation_id;
  uint16_t application_id;
  uint16_t application_profile;
  uint8_t application_control_code;
  uint8_t access_counter;
  uint32_t required_version; /* major << 16 | minor << 8 | micro */
  uint32_t application_type;
  char *name;
  char *location; /* null: "/index.htm" */
  int32_t boundary_count;
  char **boundaries;
  uint8_t html_id_count;
  uint16_t *html_ids;
  char *parameter;
  uint8_t addressing_mode;
  union {
    struct { uint32_t start, end; } card;                                   /* mode 1 */
    struct { uint8_t manufacturer, hardware, softwareMajor, softwareMinor; } version; /* mode 2 */
    struct { uint8_t manufacturer, hardware; uint32_t start, end; } serial;  /* mode 3 */
  } addressing;
  uint64_t app_timeout;
  uint32_t carouselWords[2]; /* carried over between AIT versions */
  uint32_t flags;
} DvbAitApp;

/* Filter states. */
enum { DVB_AIT_IDLE = 1, DVB_AIT_WAITING = 4, DVB_AIT_FILTERING = 6, DVB_AIT_RECEIVED = 7 };

/* Handle flags. */
enum {
  DVB_AIT_COMPLETE = 0x01,
  DVB_AIT_PARSED = 0x02,
  DVB_AIT_TABLES = 0x04,
  DVB_AIT_CYCLE = 0x08,
  DVB_AIT_MONITORING = 0x20,
  DVB_AIT_COMMANDED = 0x40,
  DVB_AIT_RENEWED = 0x80
};

enum { FILTER_CMD_ADD = 1, FILTER_CMD_REMOVE = 2, FILTER_CMD_CHANGE = 3 };

struct DvbAitManager {
  DvbSiManager *owner;
  uint16_t original_network_id, transport_stream_id, service_id;
  uint8_t component_tag;
  uint16_t pid;
  int32_t filter_index;
  int64_t next_time;
  int64_t timeout;
  uint8_t status;
  int64_t timeout_count;
  int64_t monitor_period;
  int64_t add_failures;
  int32_t section_count; /* entries of both per-section tables */
  uint8_t *versions;
  uint32_t *crcs;
  uint8_t last_byte5;
  uint16_t application_type;
  struct {
    uint16_t protocol_id;
    uint8_t label;
    uint8_t remote_connection;
    uint16_t original_network_id, transport_stream_id, service_id;
    uint8_t component_tag;
  } common;
  int32_t app_count, app_capacity;
  DvbAitApp **apps;
  uint32_t flags;
};

DvbAitManager *DvbAitManager_new(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId,
                                 uint16_t serviceId, uint8_t componentTag, uint16_t pid);
void DvbAitManager_delete(DvbAitManager *ait);
int DvbAitManager_controlFilter(DvbAitManager *ait, int command, int value, int monitoring);
int DvbAitManager_proc(DvbAitManager *ait, int message, uintptr_t p1, uintptr_t p2);
/* The filter's callback: 0 when the section was taken, -1 otherwise. */
int DvbAitManager_sectionCallback(void *ait, const uint8_t *section, int length);
/* The application manager's table reader: 0 or -1. */
int DvbAitManager_parseSection(DvbAitManager *ait, const uint8_t *section, int length);
DvbAitApp *DvbAitManager_obtainApp(DvbAitManager *ait, uint16_t originalNetworkId, uint16_t transportStreamId,
                                   uint16_t serviceId, uint8_t componentTag, const char *name, int ownTransport);
int DvbAitManager_submitApps(DvbAitManager *ait);
void DvbAitManager_clearApps(DvbAitManager *ait);
DvbAitApp *DvbAitManager_findLaunchableApp(DvbAitManager *ait, void *dsmcc, uint16_t *serviceId);
int DvbAitManager_getStatus(DvbAitManager *ait);
int DvbAitManager_setOriginalNetworkId(DvbAitManager *ait, uint16_t id);
int DvbAitManager_setTransportStreamId(DvbAitManager *ait, uint16_t id);
void DvbAitManager_getIds(DvbAitManager *ait, uint16_t out[4]);

/* The application record. `length` bounds the descriptor loop. */
void AITApplication_parseDesc(DvbAitApp *app, const uint8_t *data, int length);
int DvbAitApp_checkIapVersion(DvbAitApp *app, const char *systemVersion, uint32_t *value);
int DvbAitApp_checkAddressing(DvbAitApp *app);
/* 0, or -1 for an unknown kind (or null arguments). Kind 7 writes at most 63 characters and a
 * terminator into `out` (DVB_AIT_URL_SIZE bytes). */
int DvbAitApp_getProperty(DvbAitApp *app, int kind, void *out);
int AITApplication_setProperty(DvbAitApp *app, int kind, uintptr_t value);
int DvbAitApp_release(DvbAitApp *app);
/* A deep copy in the DVB core heap (what the DSM-CC list keeps), or null. */
DvbAitApp *DvbAitApp_copy(const DvbAitApp *app);

/* The PMT manager's entries of AIT handles (installed by the SI manager at its creation). */
const DvbPmtAitEntries *dvbait_pmtEntries(void);

#ifdef __cplusplus
}
#endif

#endif

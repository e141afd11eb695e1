/* The typed DVB configuration: `dvb-conf.xml` read once at start-up into ConfigureData, a block
 * of four section records (system, ipNetwork, dvbNetwork, applicationSet) that start from
 * built-in defaults, and the ConfigureApi handle through which modules read it.
 *
 * Records keep their field order and widths: readers in other modules take fields and whole
 * records by address. Strings in the records are McMem copies owned by the record; fixed text
 * fields are always terminated; lists are McMem arrays with a count and a capacity.
 *
 * Threads: Configure_initialize and Configure_finalize run on the middleware thread during
 * start-up and shutdown, before any reader exists and after the last one is gone. The module
 * takes no lock. */
#ifndef CONFIGURE_H
#define CONFIGURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Delivery parts shared by several records ------------------------------------------- */

/* Frequencies and symbol rates are BCD words (0x02590000 = 259.0000 MHz, 0x00068750 =
 * 6.8750 Msymbol/s); modulation codes 1..5 16- to 256-QAM, 6 QPSK, 7 PSK, 8 APSK, 9 32-APSK. */
typedef struct ConfigureDelivery {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
} ConfigureDelivery;

/* A delivery with a number (a service id for boot channels). */
typedef struct ConfigureDeliveryWithId {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
  uint16_t number;
} ConfigureDeliveryWithId;

/* ---- The system section ------------------------------------------------------------------ */

#define CONFIGURE_CODING_MAX 32
#define CONFIGURE_PASSWD_SIZE 24

typedef struct SystemConfig {
  int32_t timeZone;          /* seconds east of UTC; 28800 */
  char *operatorName;        /* "Tavrix" */
  int32_t operatorId;        /* 16 */
  char *platformName;        /* none */
  int32_t platformId;        /* 0 */
  char *incompressibleExt;   /* ".gif .jpg .png .bmp" */
  char *areaCode;            /* none */
  int32_t startMode;         /* 0 until read: 1 DVB, 2 application manager */
  char userPasswd[CONFIGURE_PASSWD_SIZE];
  uint16_t resolution;       /* 2 (576i) */
  uint8_t aspectControl;     /* 0 */
  uint8_t audioCodingTypes[CONFIGURE_CODING_MAX];
  uint8_t audioPriorities[CONFIGURE_CODING_MAX];
  uint8_t audioCodingTypeCount;
  uint8_t audioPriorityCount;
  uint8_t videoCodingTypes[CONFIGURE_CODING_MAX];
  uint8_t videoPriorities[CONFIGURE_CODING_MAX];
  uint8_t videoCodingTypeCount;
  uint8_t videoPriorityCount;
} SystemConfig;

/* ---- The ipNetwork section --------------------------------------------------------------- */

#define CONFIGURE_ADDRESS_SIZE 16

typedef struct IpNetworkConfig {
  char downloadServerIp[CONFIGURE_ADDRESS_SIZE];
  int32_t downloadServerPort;  /* -1 */
  char *audienceRatingName;
  char *loaderDownloadTimeout; /* " " */
  char *loaderFilePath;        /* "http://" */
  char *loaderBackupFilePath;  /* "http://" */
  char *monitorInterval;       /* " " */
  char *monitorRemindTimes;    /* " " */
  int32_t connectType;         /* 1 lan, 2 dailup, 3 adsl, 4 pppoe, 5 cablemode, 6 wificlient */
  int32_t dhcpEnable;          /* 1 */
  int32_t autoConnect;         /* -1: not given */
  char *acsUrl;                /* "http://" */
  char *acsBackupUrl;          /* "http://" */
  char sipAddress[CONFIGURE_ADDRESS_SIZE];
  int32_t sipTcpPort;
  int32_t sipUdpPort;
  char msrpAddress[CONFIGURE_ADDRESS_SIZE];
  int32_t msrpTcpPort;
  char xcapAddress[CONFIGURE_ADDRESS_SIZE];
  int32_t xcapTcpPort;
  char *mcuUri;
  char *tunerProxyIp;
  int32_t tunerProxyPort;
  int32_t voipUdpPort;
} IpNetworkConfig;

/* ---- The dvbNetwork section -------------------------------------------------------------- */

/* SearchDeliveryRecord.flags */
#define SEARCH_DELIVERY_SKIP (1u << 0)
#define SEARCH_DELIVERY_BACK_MAIN_FREQUENCY (1u << 1)
#define SEARCH_DELIVERY_ACTUAL_EIT_PF (1u << 2)
#define SEARCH_DELIVERY_OTHER_EIT_PF (1u << 3)
#define SEARCH_DELIVERY_ACTUAL_EIT_SCHEDULE (1u << 4)
#define SEARCH_DELIVERY_OTHER_EIT_SCHEDULE (1u << 5)

typedef struct SearchDeliveryRecord {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
  char *onIdText;
  char *tsIdText;
  char *serviceIdText;
  uint8_t onIdCriterion;      /* 1 SDT, 2 NIT */
  uint8_t tsIdCriterion;      /* 1 PAT, 2 SDT, 3 NIT */
  uint8_t serviceIdCriterion; /* 1 PMT, 2 SDT, 3 PAT, 4 NIT */
  uint32_t flags;             /* SEARCH_DELIVERY_* and the table switches, bits 6..15 */
} SearchDeliveryRecord;

typedef struct FrequencyBandRecord {
  uint32_t beginFrequency;
  uint32_t endFrequency;
  int32_t step; /* units of 100 Hz: 80000 = 8 MHz */
} FrequencyBandRecord;

/* EitDeliveryRecord.eitFlags */
#define EIT_DELIVERY_ACTUAL_PF (1u << 0)
#define EIT_DELIVERY_ACTUAL_SCHEDULE (1u << 1)
#define EIT_DELIVERY_OTHER_PF (1u << 2)
#define EIT_DELIVERY_OTHER_SCHEDULE (1u << 3)
#define EIT_DELIVERY_MATCH_MODE (1u << 4)

typedef struct EitDeliveryRecord {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
  int32_t timeout;
  uint32_t eitFlags;
} EitDeliveryRecord;

typedef struct MonitorDeliveryRecord {
  uint32_t frequency;
  uint16_t ait, bat, eit, nitActual, pat, tdt, tot; /* switches, 0 or 1 */
} MonitorDeliveryRecord;

typedef ConfigureDelivery StartUpDelivery;

/* A start-up delivery of the loader or the time-shift data, with its PID and table id. */
typedef struct StartUpPidDelivery {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
  uint16_t pid;
  uint16_t tableId;
} StartUpPidDelivery;

#define STARTUP_DELIVERIES_PER_KIND 2
#define STARTUP_DISTINCT_FREQUENCIES 16

/* StartUpOptionRecord.startUpFlags */
#define STARTUP_CHECK_TDT_TOT (1u << 0)
#define STARTUP_LOADER_UPGRADE (1u << 1)
#define STARTUP_RECEIVE_NIT_DATA (1u << 2)
#define STARTUP_RECEIVE_VOD_DATA (1u << 3)

typedef struct StartUpOptionRecord {
  StartUpDelivery adDeliveries[STARTUP_DELIVERIES_PER_KIND];
  StartUpDelivery batDeliveries[STARTUP_DELIVERIES_PER_KIND];
  EitDeliveryRecord eitDeliveries[STARTUP_DELIVERIES_PER_KIND];
  StartUpPidDelivery loaderDeliveries[STARTUP_DELIVERIES_PER_KIND];
  StartUpDelivery nitDeliveries[STARTUP_DELIVERIES_PER_KIND];
  StartUpPidDelivery timeShiftDeliveries[STARTUP_DELIVERIES_PER_KIND];
  uint32_t distinctFrequencies[STARTUP_DISTINCT_FREQUENCIES];
  uint8_t adCount, batCount, eitCount, loaderCount, nitCount, timeShiftCount, distinctFrequencyCount;
  uint32_t startUpFlags;
} StartUpOptionRecord;

/* Stream-type map entry: bits 0-7 stream type, 8-15 coding format (0 none given, 0xFF not
 * found), bit 16 audio. Service-type map entry: bits 0-7 service type, 8-15 data type (0 none,
 * 0xFF not found), bit 16 HD, bit 17 hidden. */
#define STREAM_TYPE_MAP_AUDIO (1u << 16)
#define SERVICE_TYPE_MAP_HD (1u << 16)
#define SERVICE_TYPE_MAP_HIDDEN (1u << 17)

typedef struct DvbNetworkConfig {
  uint8_t networkType;       /* 0x44 cable, 0x43 satellite */
  uint32_t mainFrequency;    /* 0x02590000 */
  uint32_t mainSymbolRate;   /* 0x00068750 */
  uint8_t mainModulation;    /* 3 */
  char *searchModeText;      /* "physics" */
  uint8_t searchMode;        /* 1 physics, 2 logic */
  uint8_t westEastFlag;
  int32_t polarization;      /* 1 horizontal, 2 vertical, 3 left, 4 right */
  float orbitalPosition;     /* degrees */
  SearchDeliveryRecord defaultSearchDelivery;
  SearchDeliveryRecord *specialSearchDeliveries;
  int32_t specialSearchDeliveryCount;
  int32_t specialSearchDeliveryCapacity;
  FrequencyBandRecord *frequencyBands;
  int32_t frequencyBandCount;
  int32_t frequencyBandCapacity;
  int32_t aitTimeout, batTimeout, catTimeout, eitPfTimeout, eitScheduleTimeout;
  int32_t nitActualTimeout, nitOtherTimeout, patTimeout, pmtTimeout;
  int32_t sdtActualTimeout, sdtOtherTimeout, tdtTimeout, totTimeout; /* milliseconds */
  EitDeliveryRecord *eitStartDeliveries;
  int32_t eitStartDeliveryCount;
  int32_t eitStartDeliveryCapacity;
  StartUpOptionRecord startUpOption;
  StartUpOptionRecord warmStartOption;
  uint16_t aitInterval, batInterval, eitInterval, loaderInterval; /* minutes */
  uint16_t nitActualInterval, patInterval, tdtInterval, totInterval;
  uint16_t aitRemindTimes, batRemindTimes, eitRemindTimes, loaderRemindTimes;
  uint16_t nitActualRemindTimes, patRemindTimes, tdtRemindTimes, totRemindTimes;
  MonitorDeliveryRecord defaultMonitorDelivery;
  MonitorDeliveryRecord *specialMonitorDeliveries;
  int32_t specialMonitorDeliveryCount;
  int32_t specialMonitorDeliveryCapacity;
  int32_t streamTypeMapCount;
  int32_t streamTypeMapCapacity;
  uint32_t *streamTypeMap;
  int32_t serviceTypeMapCount;
  int32_t serviceTypeMapCapacity;
  uint32_t *serviceTypeMap;
} DvbNetworkConfig;

/* A PVR recording directory of the application settings. */
typedef struct PvrDirectoryRecord {
  char *directory;
  int32_t totalSize;
} PvrDirectoryRecord;

/* ---- The applicationSet section ---------------------------------------------------------- */

/* Its fields arrive with the application settings reader; until then the section is logged
 * and skipped. */
typedef struct ApplicationSetConfig {
  int32_t reserved;
} ApplicationSetConfig;

/* ---- The block and the handle ------------------------------------------------------------ */

typedef struct ConfigureData {
  SystemConfig *system;
  IpNetworkConfig *ipNetwork;
  DvbNetworkConfig *dvbNetwork;
  ApplicationSetConfig *applicationSet;
} ConfigureData;

#define CONFIGURE_API_TEXT_SIZE 260

typedef struct ConfigureApi {
  ConfigureData *data;            /* not owned */
  uint32_t mainFrequency1;        /* overrides, level 1; 0 = not set */
  uint32_t mainSymbolRate1;
  uint8_t mainModulation1;
  int32_t frequencyBandCount;     /* frequency-band override */
  FrequencyBandRecord **frequencyBands; /* owned copies, or null */
  uint32_t mainFrequency2;        /* overrides, level 2; 0 = not set */
  uint32_t mainSymbolRate2;
  uint8_t mainModulation2;
  char text[CONFIGURE_API_TEXT_SIZE];
} ConfigureApi;

/* ---- Module hooks and the handle --------------------------------------------------------- */

/* Builds the defaults, reads the first accepted of "external-config", "external-ui-localpath"
 * + "/dvb-conf.xml" and the resource image's "dvb-conf.xml", creates the handle. Always 1. */
int Configure_initialize(void);
int Configure_start(void);
/* Frees everything the module owns; the handle and the data read as null afterwards. 1. */
int Configure_finalize(void);
ConfigureApi *Configure_getApi(void);
ConfigureData *Configure_getData(void);
ConfigureApi *Configure_createApi(void);
/* Null destroys the global handle. */
void Configure_destroyApi(ConfigureApi *api);

/* Reads one document into `data`: 1 when it was accepted (root "configuration" with first
 * attribute version="1.0"), 0 when it was refused; a refused document changes nothing. No
 * network access, no external DTD or entity is loaded. */
int Configure_parseXML(ConfigureData *data, const char *buffer, int length);
/* The same into the global data; the handle is not used. 0 when not initialised. */
int Configure_reparseXML(ConfigureApi *api, const char *buffer, int length);

/* Record defaults and release (the global block uses them; tests and benchmarks too). */
ConfigureData *Configure_newData(void);
void Configure_deleteData(ConfigureData *data);

/* ---- Value converters (a missing text is a null pointer) --------------------------------- */

uint32_t Configure_parseFrequency(const char *text);
uint32_t Configure_parseSymbolRate(const char *text);
uint8_t Configure_parseModulation(const char *text);
int Configure_parseDelivery(ConfigureDelivery *delivery, const char *text);
int Configure_parseDeliveryWithId(ConfigureDeliveryWithId *delivery, const char *text);
int64_t Configure_parseMilliseconds(const char *text);
int Configure_parseRangedMilliseconds(const char *text, int32_t *out, int32_t minimum, int32_t maximum);
int Configure_parseCheckNo(const char *text, int fallback);
int Configure_parseYesNo(const char *text, int fallback);
/* Units: 1 milliseconds, 2 seconds, 3 minutes, 4 hours. */
int64_t Configure_parsePeriod(const char *text, int unit);
int Configure_parseRangedPeriod16(const char *text, int unit, uint16_t *out, uint32_t maximum);
int Configure_parseUint16(const char *text, uint16_t *out, uint32_t maximum);
/* Copies the text between its first and last non-blank, at most `size` characters, without
 * a terminator; the number copied. */
int Configure_trimCopy(char *destination, int size, const char *text);

#ifdef __cplusplus
}
#endif

#endif

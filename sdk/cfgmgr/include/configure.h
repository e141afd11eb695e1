/* The typed DVB configuration: `dvb-conf.xml` read once at start-up into ConfigureData, a block
 * of four section records (system, ipNetwork, dvbNetwork, applicationSet) that start from
 * built-in defaults, and the ConfigureApi handle through which modules read it.
 *
 * Records keep their field order and widths: readers in other modules take fields and whole
 * records by address. Strings in the records are McMem copies owned by the record; fixed text
 * fields are always terminated; lists are McMem arrays with a count and a capacity.
 *
 * Threads: Configure_initialize and Configure_finalize run on the middleware thread during
 * start-up and shutdown, before any reader exists and after the last one is gone. Item reads
 * and the run-time setter share one lock (see Configure_getValue). */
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

/* A boot channel or advertisement start frequency: a delivery with its service id. */
typedef struct ChannelLocator {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
  uint16_t serviceId;
} ChannelLocator;

typedef ConfigureDelivery BctFrequency;

/* A remote-control key: its code, the value it maps to and its name. */
typedef struct IrKeyItem {
  int32_t keyCode;
  int32_t keyValue;
  char *keyName;
} IrKeyItem;

/* A text-to-speech voice. */
typedef struct TtsRoleItem {
  char *language;
  char *name;
  char *sex;
} TtsRoleItem;

#define CONFIGURE_SORT_KEYS 8
#define CONFIGURE_SUBTITLE_LANGUAGES 8
#define CONFIGURE_LANGUAGE_SIZE 4
#define CONFIGURE_OBJECT_PRIORITIES 16
#define CONFIGURE_QOS_RATES 5
#define CONFIGURE_SERVER_LIST_SIZE 32
#define CONFIGURE_SERVER_NAME_SIZE 32
#define CONFIGURE_START_FREQUENCIES 8

/* channelArrangeFlags */
#define CHANNEL_ARRANGE_MANUAL_SEARCH_SORT_LAST (1u << 0)
/* channelOperateFlags */
#define CHANNEL_OPERATE_SOUND_FILE (1u << 0)
#define CHANNEL_OPERATE_CANCEL_MUTE (1u << 1)
#define CHANNEL_OPERATE_SOUND_CONTROL_RANGE (1u << 2)
#define CHANNEL_OPERATE_SOUND_MODE_CONTROL_RANGE (1u << 3)
#define CHANNEL_OPERATE_SUBTITLE_LANGUAGE_CONTROL_RANGE (1u << 4)
#define CHANNEL_OPERATE_LANGUAGE_CONTROL_RANGE (1u << 5)
/* imeFlags */
#define IME_CLOSE_SWITCH_IME (1u << 0)
#define IME_IN_PASSWORD_SHOW (1u << 1)
#define IME_MOVE_CLOSE_IME (1u << 2)
#define IME_USE_DBC_SBC_CASE (1u << 3)
#define IME_UP_DOWN_NOT_ANSWER (1u << 4)

typedef struct ApplicationSetConfig {
  /* channel arrangement */
  uint16_t firstChannelNum;      /* 1 */
  uint16_t firstChannelNumAudio; /* 1 */
  uint16_t firstChannelNumVideo; /* 1 */
  uint16_t firstChannelNumOc;    /* 1 */
  uint16_t *audioBouquetIds;
  uint16_t *zoneBouquets;
  uint16_t *logicChannelBouquetIds;
  uint8_t audioBouquetIdCount;
  uint8_t zoneBouquetCount;
  uint8_t logicChannelBouquetIdCount;
  uint8_t channelListSortKeys[CONFIGURE_SORT_KEYS]; /* 5, 7, 8, 9; 0 ends */
  int32_t channelLoop;           /* 2: 1 bouquet id, 2 service type, 3 throughout */
  uint32_t channelArrangeFlags;
  int32_t retainLogicChannel;    /* 1 */
  /* channel operation */
  int32_t channelChangeTimeout;
  uint32_t channelOperateRange;  /* 1: up to eight 4-bit codes, the first in the top bits */
  int32_t muteOperateRange;
  int32_t playlistInfoControl;
  int32_t soundXmlTimeout;
  int32_t volumeDefaultValue;    /* -1 */
  int32_t volumeOperateRange;
  int32_t volumeStep;            /* 5 */
  char subtitleDefaultLanguages[CONFIGURE_SUBTITLE_LANGUAGES][CONFIGURE_LANGUAGE_SIZE];
  int32_t subtitleDefaultLanguageCount;
  uint32_t channelOperateFlags;  /* CHANNEL_OPERATE_CANCEL_MUTE */
  /* EPG cache */
  uint32_t *eitUpdatePeriods;    /* start minute << 16 | end minute */
  int32_t sectionCacheDays;      /* 65535 */
  uint16_t eitUpdatePeriodCount;
  /* file download */
  char *bookmarkPath;
  char *ocSavePath;
  char *uiSavePath;
  char *videoSavePath;
  int32_t pushVodReadyRate;      /* 95 */
  /* hot keys */
  IrKeyItem **irKeys;
  int32_t irKeyCount;
  /* input method */
  char *defaultIme;
  char *dbcSymbol;
  char *dsbcSymbol;
  char *sbcSymbol;
  char *fontType;
  char *inputModeList;
  int32_t keyStartImeValue;
  int32_t switchSymbolValue;
  uint32_t imeFlags;
  int32_t maxMailNum;
  int32_t mosaicMonitor;         /* milliseconds */
  uint8_t objectPriorities[CONFIGURE_OBJECT_PRIORITIES]; /* 3 each */
  /* push mail */
  int32_t cacheDistribution1;    /* 30 */
  int32_t cacheDistribution2;    /* 70 */
  int32_t maxMessageNum1;        /* 50 */
  int32_t maxMessageNum2;        /* 200 */
  int32_t percentageOfBasicCache; /* 50 */
  uint16_t pushMailPid;          /* 27 */
  /* recording */
  char *normalPvrDirPath;        /* "d:/pvrs/" */
  int32_t normalTotalSize;       /* -1 */
  char *timeShiftPvrDirPath;     /* "d:/pvrs/" */
  int32_t timeShiftTotalSize;    /* -1 */
  int32_t recordNumInSameTime;   /* 7 */
  /* quality reporting */
  char *authUrl;
  int32_t bitRateR[CONFIGURE_QOS_RATES];
  int32_t hdBitRateR[CONFIGURE_QOS_RATES];
  int32_t framesLostR[CONFIGURE_QOS_RATES];
  int32_t packetsLostR[CONFIGURE_QOS_RATES];
  int32_t hdPacketsLostR[CONFIGURE_QOS_RATES];
  char *pppoeId;
  char *pppoePassword;
  int32_t recordInterval;
  char *serverUrl;
  char *statInfo;
  int32_t statInterval;
  int32_t uploadInterval;
  char *userId;
  char *userIdPassword;
  /* boot */
  int32_t bootSwitch;            /* 1 boot channel, 2 HTTP web page */
  ChannelLocator bootChannel;
  ChannelLocator backBootChannel;
  char *httpServerPath;
  /* BCT */
  BctFrequency *bctFrequencies;
  int32_t bctFrequencyCount;
  int32_t bctFrequencyCapacity;
  uint16_t bctPid;
  uint8_t bctTableId;
  /* soft keyboard: 0 or 1 each, but xoffset */
  uint32_t softKeyboardArabic;   /* bit 0 arabic, bit 1 arabic2English */
  int32_t directionKeyMode;
  int32_t english;
  int32_t english2Arabic;
  int32_t english2Russian;
  int32_t english2Persian;
  int32_t french;
  int32_t russian;
  int32_t russian2English;
  uint32_t softKeyboardPersian;  /* bit 0 persian, bit 1 persian2English, bit 2 spanish */
  int32_t xoffset;
  uint32_t softKeyboardMove;     /* bit 0 moveClose */
  /* standby */
  int32_t captureEmmCommand;     /* 1 */
  int32_t eitInStandby;          /* 1 */
  int32_t frontPanelStatusDisplay; /* 1 */
  int32_t frontPanelTimeDisplay; /* 1 */
  int32_t nitActual;             /* 1 */
  int32_t programOrderRemind;    /* 1 */
  int32_t stbCardmatchCheck;     /* 1 */
  int32_t tdtInStandby;          /* 1 */
  int32_t totInStandby;          /* 1 */
  int32_t dataSaveLevel;         /* 1 system, 2 app, 3 page */
  int32_t keyTimeout;
  int32_t standbyMonitor;        /* 1 */
  uint32_t monitorFrequency;     /* BCD */
  /* text-to-speech */
  uint16_t roleItemCount;
  uint16_t roleItemCapacity;
  TtsRoleItem **roleItems;
  int32_t normalUserMaxNum;      /* 3 */
  /* VOD */
  char *defaultServerName;       /* "DefaultServer" */
  char *defaultServerMode;       /* "DVB" */
  char *tstvMode;                /* "DVB" */
  char *userAgent;
  char *entranceUrl;             /* "http://" */
  char *tstvListUrl;             /* "http://" */
  char *epgUrl;                  /* "http://" */
  int32_t isSupportTstv;
  char serverList[CONFIGURE_SERVER_LIST_SIZE][CONFIGURE_SERVER_NAME_SIZE]; /* "name,mode" */
  /* advertisement start frequencies */
  uint16_t startFrequencyCount;
  uint16_t startFrequencyCapacity;
  ChannelLocator *startFrequencies;
  int32_t followTablePid;
  int32_t *unlockedKeys;
  int32_t *level1Keys;
  uint16_t unlockedKeyCount;
  uint16_t level1KeyCount;
  char *uiPath;
  int32_t adStartMode;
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
  char text[CONFIGURE_API_TEXT_SIZE]; /* unused: item 63 builds its text in a buffer per thread */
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
/* The same into the global data, under the lock the item readers take; the handle is not
 * used. Texts the document replaces are freed. 0 when not initialised. */
int Configure_reparseXML(ConfigureApi *api, const char *buffer, int length);

/* Record defaults and release. Each initialiser zero-fills its record and sets its defaults
 * (owned copies of the default texts); each finaliser frees every text and list its record
 * owns and sets the counts and capacities to 0. Configure_newData makes a block with the
 * defaults (the global one, tests and benchmarks use it); Configure_deleteData frees it. */
void Configure_initDefaults(ConfigureData *data);
void Configure_initSystemDefaults(SystemConfig *record);
void Configure_initIpNetworkDefaults(IpNetworkConfig *record);
void Configure_initDvbNetworkDefaults(DvbNetworkConfig *record);
void Configure_initApplicationSetDefaults(ApplicationSetConfig *record);
void Configure_freeData(ConfigureData *data);
void Configure_freeSystem(SystemConfig *record);
void Configure_freeIpNetwork(IpNetworkConfig *record);
void Configure_freeDvbNetwork(DvbNetworkConfig *record);
void Configure_freeApplicationSet(ApplicationSetConfig *record);
ConfigureData *Configure_newData(void);
void Configure_deleteData(ConfigureData *data);

/* ---- Items --------------------------------------------------------------------------------
 *
 * Configure_getValue(api, id, out) reads item `id` (1..335) into `out`:
 *   -1 when api, its data or out is null; 0 otherwise, also for an id without item (out is
 *   then untouched).
 * Out word sizes:
 *   - a value item writes an int32_t (8- and 16-bit fields zero-extended, flags 0 or 1);
 *   - a text or address item writes an intptr_t (the record's own pointer, may be null);
 *   - an indexed item reads its index from an intptr_t and writes its answer there (items
 *     35, 84, 91, 98, 100, 110, 298..304, 312..318, 335), and so do item 63 (the address of
 *     the joined server list, 260 characters, one buffer per thread) and item 103 (an
 *     intptr_t holding a key code in, the key's name out);
 *   - item 15: an int32_t whose low 16 bits hold the index in and receive the 16-bit zone
 *     bouquet id; the upper 16 bits stay;
 *   - item 104: an int32_t holding a key code in, the key's value out;
 *   - buffers: 14 eight bytes; 25 and 36 uint16_t words, word 0 the size in words in and the
 *     number copied out; 106 and 108 one int32_t per key; 258..261 bytes, count then codes
 *     (33 bytes); 270 256 characters, byte 0 the role index in (signed 8-bit); 273 and 274
 *     two int32_t.
 * Items 4..6 give the level-2 override, else the level-1 override, else the configured
 * value. Items 97 and 98 read the frequency-band override list when the handle has one.
 *
 * Threads: reads take the module's lock shared, Configure_setValue takes it exclusive. The
 * texts and lists that setValue replaces (ids 15, 38, 171, 172, 284, 286) are retired, not
 * freed, until Configure_finalize: a text or address handed out stays readable. */
int Configure_getValue(ConfigureApi *api, int32_t id, void *out);
/* Changes a run-time item: 4..6 level-1 and 173..175 level-2 main delivery overrides, 15
 * (pointer to {uint16 count, uint16 ids[count]}; at most 255 ids are kept), 16, 37, 38
 * (text), 39..46 boot channels, 171 (array of FrequencyBandRecord pointers, after 172 with
 * their count), 172 (drops the band override, sets its count), 283..286. Any other id, and a
 * null text or list, changes nothing. -1 when api is null, else 0. */
int Configure_setValue(ConfigureApi *api, int32_t id, intptr_t value);

/* Field getters of the records the items hand out by address: -1 when out is null; else the
 * word is set to 0, then to the field (zero-extended) when the id is known; 0. */
int Configure_getSearchDeliveryValue(const SearchDeliveryRecord *record, int32_t id, uint32_t *out);
int Configure_getFrequencyBandValue(const FrequencyBandRecord *record, int32_t id, uint32_t *out);
int Configure_getEitDeliveryValue(const EitDeliveryRecord *record, int32_t id, uint32_t *out);
int Configure_getMonitorDeliveryValue(const MonitorDeliveryRecord *record, int32_t id, uint32_t *out);
int Configure_getBatStartUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out);
int Configure_getNitStartUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out);
int Configure_getAdStartUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out);
int Configure_getTimeShiftStartUpValue(const StartUpPidDelivery *record, int32_t id, uint32_t *out);
int Configure_getLoaderStartUpValue(const StartUpPidDelivery *record, int32_t id, uint32_t *out);
/* Sets frequency (338), symbol rate (339) or modulation (340, low 8 bits). -1 when the record
 * is null, else 0. */
int Configure_setSearchDeliveryValue(SearchDeliveryRecord *record, int32_t id, uint32_t value);

/* The first stream-type map entry for the type's low 8 bits: its coding format and 1 for
 * video (audio bit clear). 1 found, 0 not found (outputs untouched). */
int Configure_getStreamTypeMapping(ConfigureApi *api, int32_t streamType, uint8_t *codingFormat, int32_t *video);
/* The first service-type map entry: hidden flag, HD flag and data type. 1 found, 0 not. */
int Configure_getServiceTypeMapping(ConfigureApi *api, int32_t serviceType, int32_t *hidden, int32_t *hd,
                                    uint8_t *dataType);
/* 1 when the code is one of the level-1 keys of the global configuration. */
int Configure_isLevel1Key(int32_t keyCode);
/* Drops the handle's frequency-band override list; the override count becomes 0. */
void Configure_clearFrequencyBands(ConfigureApi *api);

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

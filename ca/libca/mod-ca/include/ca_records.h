/* The records of conditional access: those exchanged with the CDCA smart-card kernel, and the
 * cache records that the kernel adapter writes into the CA manager and that the CA accessors
 * and the page objects read (the page objects copy them whole, so their sizes are fixed).
 *
 * Multi-byte values are in the processor's byte order. Texts are 8-bit, zero-terminated; a
 * text field's width is its capacity including the terminator. The layouts hold the same on
 * 32- and 64-bit builds: no record holds a pointer. */
#ifndef CA_RECORDS_H
#define CA_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Common encodings ---------------------------------------------------------------- */

/* Days since 1 January 2000 (day 0). */
typedef uint16_t CdcaDate;
/* High 16 bits a CdcaDate; low 16 bits the time of day: hour in bits 15-11, minute in bits
 * 10-5, seconds / 2 in bits 4-0. */
typedef uint32_t CdcaDateTime;

/* Kernel result codes (unsigned 16-bit, 0 success) that the glue tells apart. */
enum {
  CDCA_RC_OK = 0,
  CDCA_RC_POINTER_INVALID = 2, /* an argument was missing */
  CDCA_RC_CARD_INVALID = 3,    /* no valid card */
  CDCA_RC_PIN_INVALID = 4,     /* the PIN did not match */
  CDCA_RC_CARD_PAIROTHER = 7,  /* pairing query: the card is paired with another receiver */
  CDCA_RC_WATCHRATING_INVALID = 14, /* rating outside the allowed range */
  CDCA_RC_SIM_FAILED = 0xFFFF  /* failure of the simulated kernel's feed and child-status calls */
};

/* Kernel booleans (8-bit). */
#define CDCA_TRUE 1
#define CDCA_FALSE 0

/* ECM PID list operations of CDCASTB_SetEcmPid. */
enum {
  CDCA_LIST_OK = 0,    /* end of the list: apply it */
  CDCA_LIST_FIRST = 1, /* start a new list */
  CDCA_LIST_ADD = 2    /* add one entry */
};

/* Capacities of the kernel's lists. */
#define CDCA_MAX_OPERATORS 4
#define CDCA_MAX_ENTITLES 300
#define CDCA_MAX_IPPV 300
#define CDCA_MAX_WALLET_SLOTS 20
#define CDCA_MAX_AC 18
#define CDCA_MAX_PAIRED 5
#define CDCA_MAX_DISENTITLE 5
#define CDCA_OPERATOR_TEXT 36
#define CDCA_MAIL_TITLE 31
#define CDCA_MAIL_BODY 161
#define CDCA_CARD_NUMBER 17
#define CDCA_FEED_DATA 256
#define CDCA_PIN_LENGTH 6

/* Year, month (1-12) and day (1-31) of a CdcaDate. */
void CdcaDate_toYmd(CdcaDate date, int *year, int *month, int *day);
/* "%d/%d/%d" (year/month/day, no leading zeros) into `out` of `size` bytes; the length. */
int CdcaDate_toText(CdcaDate date, char *out, int size);
/* Date and time of day of a CdcaDateTime (second = 2 x the stored pairs). */
void CdcaDateTime_split(CdcaDateTime value, int *year, int *month, int *day, int *hour, int *minute, int *second);
/* "%04d-%02d-%02d %02d:%02d:%02d" into `out` of `size` bytes; the length. */
int CdcaDateTime_toText(CdcaDateTime value, char *out, int size);

/* ---- Records exchanged with the kernel ------------------------------------------------- */

typedef struct CdcaWalletSlot {
  uint32_t credit;  /* credit limit of the slot */
  uint32_t balance; /* amount already spent */
} CdcaWalletSlot;

typedef struct CdcaEntitle {
  uint32_t productId;
  CdcaDate m_tBeginDate; /* first day */
  CdcaDate expiryDate;   /* last day */
  uint8_t canTape;       /* 1 when recording is allowed */
} CdcaEntitle;

typedef struct CdcaEntitleList {
  uint16_t m_wProductCount; /* entries used */
  CdcaEntitle m_Entitles[CDCA_MAX_ENTITLES];
} CdcaEntitleList;

typedef struct CdcaIppvEntry {
  uint32_t productId;
  uint8_t bookedFlag;
  uint8_t canTape;
  uint16_t price;
  CdcaDate expiryDate;
  uint8_t slotId; /* wallet slot that pays */
} CdcaIppvEntry;

typedef struct CdcaIppvPriceEntry {
  uint16_t price;
  uint8_t priceCode;
} CdcaIppvPriceEntry;

typedef struct CdcaIppvBuyInfo {
  uint32_t productId;
  uint16_t operatorId;
  uint8_t slotId;
  uint8_t priceCount; /* at most 2 */
  CdcaIppvPriceEntry prices[2];
  /* Message type 1 (pay per view): the expiry CdcaDate; type 2 (pay per time): the interval. */
  uint16_t dateOrInterval;
} CdcaIppvBuyInfo;

typedef struct CdcaMailHead {
  uint32_t mailId;
  uint32_t createTime; /* seconds since 1970, UTC */
  uint16_t importance;
  char title[CDCA_MAIL_TITLE];
  uint8_t newFlag; /* 1 when unread */
} CdcaMailHead;

/* The results of CDCASTB_GetOperatorChildStatus, in their order. */
typedef struct CdcaChildStatus {
  uint8_t isChild; /* 1 child card, 0 parent card */
  uint16_t feedCycle;
  CdcaDateTime lastFeedTime;
  char parentCardNumber[CDCA_CARD_NUMBER];
  uint8_t canFeed;
} CdcaChildStatus;

/* One entry of the ECM PID list; the host keeps and copies it as three 32-bit words. */
typedef struct CdcaServiceEcm {
  uint16_t ecmPid;
  uint8_t serviceCount; /* always 1 here */
  uint16_t serviceId;
  uint8_t reserved[6];
} CdcaServiceEcm;

typedef struct CALockComponent {
  uint16_t componentPid;
  uint16_t ecmPid;
  uint8_t streamType; /* 1 and 2 video, 3 and 4 audio */
  uint8_t reserved[3];
} CALockComponent;

#define CA_LOCK_COMPONENTS 21

/* Given by the kernel to CDSTBCA_LockService and copied whole. */
typedef struct CALockServiceInfo {
  uint32_t frequency;
  uint32_t m_symbol_rate;
  uint16_t m_wPcrPid;
  uint8_t m_Modulation;
  uint8_t m_ComponentNum;
  CALockComponent components[CA_LOCK_COMPONENTS]; /* the tail past m_ComponentNum is copied, never read */
} CALockServiceInfo;

/* ---- Host-side record ------------------------------------------------------------------ */

/* One message of the service control queue. */
typedef struct CdcaServiceControl {
  int32_t kind; /* 1 stop audio and video, 2 restart them */
  uint16_t audioPid;
  uint16_t videoPid;
  uint16_t pcrPid;
  uint16_t streamType1; /* of the current service, passed on unchanged */
  uint16_t streamType2;
} CdcaServiceControl;

/* ---- Cache records in the CA manager ---------------------------------------------------- */

/* One offered price (the page class "IPPPrice" reads id, type, info and value). */
typedef struct CAIppvPrice {
  uint16_t id;     /* 0 or 1 */
  char type[10];   /* price code "%d"; written with room for type and info together */
  char info[20];   /* empty */
  char value[80];  /* price "%d" */
} CAIppvPrice;

#define CA_IPPV_PRICES 2

/* The product record: an entitlement, an IPPV programme, or the current-IPPV offer. */
typedef struct CAIppvProgram {
  uint32_t payUnit;
  int32_t operatorId;
  uint32_t productId;
  uint32_t linkId;
  uint32_t token;
  uint16_t walletBalance;
  int32_t priceValue;   /* programme list */
  uint16_t ecmPid;      /* current-IPPV record */
  uint8_t priceCount;   /* current-IPPV record */
  uint8_t walletId;
  uint8_t type;         /* can-tape in the lists; message type (1 IPPV, 2 IPPT) in the offer */
  int8_t bookFlag;
  char expiredDate[32];
  char operatorInfo[256];
  char productName[32];
  char duration[64];
  char status[32];
  char IPPType[32];
  char serviceName[32];
  char entitleTime[32];
  char startTime[32];
  char endTime[32];
  char otherInfo[64];
  char buyTime[32];
  char packetIDs[1]; /* always empty: the price list follows its terminator */
  CAIppvPrice prices[CA_IPPV_PRICES];
  char price[80];
  char confirmCode[144];
  char caption[4];
  char securityCode[4];
  int8_t isVerifyPin;
  int32_t flag;
  int32_t provider;
  uint32_t totalWatchTimes;
  uint32_t currWatchTime;
  int32_t period;
  uint8_t reserved[612];
} CAIppvProgram;
typedef CAIppvProgram CAEntitleInfo;

/* The record of the second entitlement list. */
typedef struct CAEntitleBrief {
  int32_t operatorId;
  uint32_t productId;
  uint8_t canTape;
  char text1[32]; /* empty */
  char text2[32]; /* empty */
  char beginDate[32];
  char expiryDate[67];
} CAEntitleBrief;

typedef struct CAMailInfo {
  int32_t mailId;
  uint16_t importance; /* isImportance */
  uint8_t byte1;
  uint8_t newFlag; /* isNew */
  uint8_t byte2;
  uint8_t byte3;
  uint16_t half1;
  uint16_t half2;
  char title[64];
  char content[256]; /* filled when the body is fetched */
  char createTime[48]; /* "%04d/%02d/%02d %02d:%02d" in UTC+8 */
  char secondTime[48]; /* the mail sorts fall back to it when createTime is empty */
  uint32_t word1;
  uint32_t word2;
  char senderName[32];
  char aucKey[65];
  char shortText[16];
  int32_t type;
  uint8_t tail[3];
  uint8_t reserved[4];
} CAMailInfo;

typedef struct CADisentitleCheck {
  uint16_t index;
  uint32_t checkNumber;
  char checkText[20]; /* "%u" */
} CADisentitleCheck;

typedef struct CAOperatorInfo {
  int32_t operatorId; /* 0 marks an empty entry */
  uint32_t word2;
  int32_t balance;
  int32_t area;    /* AC list element 0 */
  int32_t subArea;
  char label[32];  /* AC list element 1 "%d" */
  char info[257];  /* the kernel's operator text */
  char balanceChangeDate[32];
  char startTime[32];
  char endTime[32];
  char expired[128];
  char offer[256]; /* AC list elements 4-9 "%d,%d,%d,%d,%d,%d" */
  char name[295];
  int32_t flag;
  int32_t provider;
  uint16_t disentitleCount; /* at most 5 */
  CADisentitleCheck disentitles[CDCA_MAX_DISENTITLE];
} CAOperatorInfo;

typedef struct CAWalletInfo {
  uint32_t word1;
  uint16_t operatorId;
  char operatorInfo[32];
  uint8_t slotId; /* page member id; 0 marks an empty entry */
  char balance[32];     /* credit minus spent "%d" */
  char expenditure[112]; /* spent "%d" */
  char amount[80];      /* credit limit "%u" */
  char date[33];
} CAWalletInfo;

/* An identity record (the list stays empty in this system). */
typedef struct CAIdInfo {
  char version[32];
  char name[36];
  char createDate[32];
} CAIdInfo;

/* A playing-channel record (nothing fills the list in this system). */
typedef struct CAPlayChannel {
  char handle[120];
  char internalServiceHandle[120];
  char status[120];
  char streamStatus[120];
  char internalStatus[120];
  char name[120];
  char description[120];
  char sourceTS[120];
  uint16_t instance;
  uint32_t EMMResId;
  char EMMResStatus[120];
  uint32_t smartCardResId;
  uint32_t descResId;
  char descResStatus[120];
  char Monitoring[120];
} CAPlayChannel;

/* An extended-ECM record. */
typedef struct CAExtendEcm {
  char ESPID[32];
  char ECMPID[32];
  char status[32];
} CAExtendEcm;

/* A DVL record (licence data of the DVL feature, which this system does not implement). */
typedef struct CADvlRecord {
  uint8_t bytes[272];
} CADvlRecord;

#define CA_MAX_MAILS 100
#define CA_MAX_DVL 4
#define CA_MAX_PLAY_CHANNELS 4
#define CA_MAX_EXTEND_ECM 4
#define CA_MAX_ID_INFO 4

#ifdef __cplusplus
}

static_assert(sizeof(CAIppvPrice) == 112);
static_assert(sizeof(CAIppvProgram) == 1800);
static_assert(sizeof(CAOperatorInfo) == 1236);
static_assert(sizeof(CAWalletInfo) == 296);
static_assert(sizeof(CAMailInfo) == 568);
static_assert(sizeof(CADisentitleCheck) == 28);
static_assert(sizeof(CAIdInfo) == 100);
static_assert(sizeof(CAPlayChannel) == 1336);
static_assert(sizeof(CAExtendEcm) == 96);
static_assert(sizeof(CADvlRecord) == 272);
static_assert(sizeof(CAEntitleBrief) == 172);
static_assert(sizeof(CALockServiceInfo) == 180);
static_assert(sizeof(CdcaServiceEcm) == 12);
#endif

#endif

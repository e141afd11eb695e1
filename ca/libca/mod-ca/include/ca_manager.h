/* The CA manager: the one record that holds what the conditional-access side knows (the
 * service being descrambled, the sections watched for CA purposes, the smart card, the flash
 * store, the caches the page objects read, the widgets), and the functions around it.
 *
 * Threads and locks. The record is created and destroyed on the middleware thread (the
 * control module's initialise and exit hooks). CAManager_ontimer runs on the DVB core's SI
 * thread, the key hook (slot 12) on the UI thread; the AV manager's slots 6 to 9 on the
 * thread that plays; the smart-card task "smct", the simulation "CAST" and the kernel's
 * threads touch it too. So:
 *   - the manager's life: every operation holds a use of the record (CaManagerUse, in the
 *     module's internal header) and CAManager_delete waits until no use is left;
 *   - fields that one thread writes and another reads are atomics (the flags, the CA types,
 *     the monitor attempt times, the tick count);
 *   - the PMT copy, its length and its pending and seen flags sit under `pmtLock`, which is
 *     also the PMT monitor's lock; every other monitor's index and tracking state sit under
 *     its own lock (ca_monitor.cpp);
 *   - the flash store's owners, dirty marks and public block sit under its semaphore "fshs";
 *     its mirrors are written by their users, its NVRAM outside the semaphore.
 * Lock order: a use of the record, then `pmtLock` or "fshs"; no peer table is called while
 * `pmtLock` is held. */
#ifndef CA_MANAGER_H
#define CA_MANAGER_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "avmgr_types.h"
#include "ca_records.h"
#include "sdk_time.h"

/* The AV manager's service-play request, as the CA side reads it. */
typedef ServicePlay CAServicePlay;

/* ---- CA type codes ---------------------------------------------------------------------- */

enum CATypeCode {
  CA_TYPE_NONE = 0,
  CA_TYPE_CDCA = 16 /* the CDCA kernel, the only type whose adapter is present */
};

struct CaTypeRow {
  int code;
  bool needsCard; /* false: the type works without a smart card */
  const char *what;
};

inline constexpr CaTypeRow kCaTypeCodes[] = {
    {0, false, "none"},
    {16, true, "CDCA kernel"},
    {12, false, "card-less"},
    {14, false, "card-less"},
    {19, false, "card-less"},
    {20, false, "card-less"},
    {22, false, "card-less"},
};

/* True for the known CA types that work without a card (12, 14, 19, 20, 22). */
constexpr bool CATypeCode_isCardless(int code) {
  for (const CaTypeRow &row : kCaTypeCodes)
    if (row.code == code) return code != 0 && !row.needsCard;
  return false;
}

/* ---- The record ------------------------------------------------------------------------- */

/* Monitor tables, in the order of the filter indices and attempt times. */
enum CaMonitorTable { CA_MON_CAT, CA_MON_PAT, CA_MON_NIT, CA_MON_BAT, CA_MON_SDT, CA_MON_EIT, CA_MON_PMT, CA_MON_TABLES };
/* Tables with section tracking and a last section length, in their order. */
enum CaTrackedTable { CA_TRK_CAT, CA_TRK_PAT, CA_TRK_NIT, CA_TRK_BAT, CA_TRK_SDT, CA_TRK_PMT, CA_TRK_TABLES };

#define CA_MAX_CA_NAMES 32
#define CA_NAME_SIZE 32
#define CA_EIT_SLOTS 64
#define CA_PMT_COPY 1024
#define CA_ECM_ENTRIES 8
#define CA_FLASH_BLOCKS 32
#define CA_SMC_CHECKS 33

struct CaSectionTrack {
  uint8_t received;
  uint8_t expected;
  uint8_t complete;
  uint8_t version;
  uint8_t seen;
};

struct CaEitSlot {
  uint32_t length;
  uint8_t received[32];
  uint8_t expected[32];
  uint8_t tableId;
  uint8_t complete;
  uint8_t version;
  uint8_t seen;
};

struct CaEcmPair {
  uint16_t caSystemId;
  uint16_t pid;
};

/* One block of the CA flash store. */
struct CAFlashBlock {
  uint8_t *mirror;        /* RAM mirror (block size bytes) */
  uint32_t pendingLength; /* bytes to write back; 0 = clean */
  uintptr_t address;      /* NVRAM address: base + index x block size */
  uint32_t unused;
  int64_t flushTime;      /* last flush request (ms), 0 = none */
  int64_t dirtyTime;      /* when the block became dirty (ms), 0 = none */
  int32_t blockId;
  int32_t user;           /* 0 = free */
};

/* The public block, kept in RAM in the field order of its stored form (33,976 bytes,
 * little-endian, written and read field by field by the flash store). */
#define CA_FLASH_PUBLIC_SIZE 33976
#define TAVRIX_CAM_FLASH_MAIL_SIZE_MAX 0x8000
#define CA_FLASH_MAIL_AREAS 4
#define CA_FLASH_USER_PUBLIC 99

struct CaSmcCheck {
  uint16_t used;
  uint16_t unused;
  int32_t caType;
};

struct CaMailArea {
  uint32_t size; /* 0 = free */
  uint32_t offset;
  uint32_t user;
};

struct CAFlashPublicBlock {
  uint32_t crc; /* CRC-32/MPEG-2 of the stored bytes 8 to 33,975 */
  uint32_t reserved;
  uint32_t blockCount;
  uint32_t blockSize;
  int32_t users[CA_FLASH_BLOCKS];
  int32_t ids[CA_FLASH_BLOCKS];
  CaSmcCheck smcChecks[CA_SMC_CHECKS]; /* entry 0: the CA type that last accepted the card */
  int32_t forcedCaType;                /* 0 = none */
  uint8_t unused540[89];
  char upgradeSerial[32];
  uint8_t upgradeStatus;
  char upgradeTime[98];
  uint8_t mail[TAVRIX_CAM_FLASH_MAIL_SIZE_MAX];
  CaMailArea mailAreas[CA_FLASH_MAIL_AREAS];
  uint8_t zero[400];
};

struct CAManager {
  /* Service A/V state (slot 9 and the AV last-frame flag) */
  std::atomic<int32_t> invalidAudio;
  std::atomic<int32_t> invalidVideo;
  std::atomic<int32_t> invalidPcr;
  std::atomic<int32_t> avLastFrame;
  /* Monitor filters: -1 = no filter. Each monitor's filter index and tracking state sit under
   * its lock (monitorLocks, pmtLock for the PMT); adding and removing its filter is serialised
   * by monitorOps, the only lock held while the demultiplexer is called. */
  int32_t filters[CA_MON_TABLES];
  std::mutex monitorOps[CA_MON_TABLES];
  std::mutex monitorLocks[CA_MON_TABLES];
  std::mutex privatePmtLock;
  int32_t privatePmtFilter;
  /* Section lengths */
  int32_t sectionLengths[CA_TRK_TABLES];
  /* Retry gaps (CAT, PMT, EIT) and attempt times (ms, 0 = unset) */
  int64_t retryGaps[3];
  std::atomic<int64_t> attemptTimes[CA_MON_TABLES];
  /* Descramblers */
  int audioDescrambler;
  int videoDescrambler;
  /* Section tracking */
  CaSectionTrack tracks[CA_TRK_TABLES];
  CaSectionTrack privatePmtTrack;
  int32_t privatePmtLength;
  uint32_t catCrc;
  uint32_t pmtCrc;
  CaEitSlot eitSlots[CA_EIT_SLOTS];
  /* PMT copy, under pmtLock together with sectionLengths[CA_TRK_PMT] and tracks[CA_TRK_PMT].seen */
  std::mutex pmtLock;
  uint8_t pmtCopy[CA_PMT_COPY];
  uint8_t pmtPending;
  /* Service flags */
  std::atomic<uint8_t> demuxPaused;
  std::atomic<uint8_t> serviceOpen;
  /* Timer and flash bookkeeping */
  std::atomic<uint8_t> timerBlocked; /* set by the kernel adapter: events are refused */
  uint8_t flashChecked;
  uint8_t flashBlocksNeeded;
  int64_t flashMapPrintTime;
  int64_t flashMapPrintInterval;
  /* CA selection */
  std::atomic<int32_t> currentCaType;
  int32_t caNameCount;
  char caNames[CA_MAX_CA_NAMES][CA_NAME_SIZE];
  int32_t caTypes[CA_MAX_CA_NAMES];
  /* Extracted CA data: ECM lists of the PMT (programme, audio, video), EMM list of the CAT */
  CaEcmPair programEcms[CA_ECM_ENTRIES];
  CaEcmPair audioEcms[CA_ECM_ENTRIES];
  CaEcmPair videoEcms[CA_ECM_ENTRIES];
  CaEcmPair emms[CA_ECM_ENTRIES];
  /* Kernel adapter state: the card fields below (rating to feedLength) under cdcaCardLock, the
   * operator cache (operators, operatorCount) under cdcaOperatorLock, the product array with
   * the second entitlement list (products, entitleBriefs, entitleCount, programCount) under
   * cdcaProductLock, the wallets (wallets, walletCount) with the operators, the mail cache
   * (mails, mailCount, freeMailCount) under cdcaMailLock; the operator query's time and its ready flag (set by the CDCA event
   * procedure once 10 s have passed since that time) */
  std::mutex cdcaCardLock;
  std::mutex cdcaOperatorLock;
  std::mutex cdcaProductLock;
  std::mutex cdcaMailLock;
  std::atomic<int64_t> operatorQueryTime;
  std::atomic<uint8_t> operatorQueryReady;
  /* Current service: written by the service change, read by the monitors' callbacks, the tick
   * and the smart-card task (the ones those threads read are atomics) */
  uint16_t lastPmtVersion;
  uint16_t lastPmtPidSeen;
  std::atomic<uint16_t> pmtPid;
  std::atomic<uint16_t> serviceId;
  std::atomic<uint16_t> serviceType;
  uint16_t privatePmtProgram;
  std::atomic<uint16_t> videoPid;
  std::atomic<uint16_t> audioPid;
  uint16_t pcrPid;
  uint16_t audioType;
  uint16_t videoType;
  std::atomic<uint16_t> firstEcmPid;
  /* Smart card */
  void *smartCardTask;
  std::atomic<uint8_t> cardOpen;
  std::atomic<uint8_t> taskRunning;
  std::atomic<uint8_t> badCard;
  std::atomic<int32_t> cardCaType; /* the type that accepted the card, 0 = none */
  std::atomic<int32_t> lastCardCaType;
  uint8_t atr[32];
  std::atomic<int32_t> cardStatus; /* 0 in, 1 out, 2 error */
  std::atomic<int32_t> handledCardStatus;
  /* Flash store: the blocks' owners and dirty marks, the public block and its CRC under the
   * semaphore "fshs"; the service key sequence on the SI thread only */
  uint32_t flashBlockCount;
  uint32_t flashBlockSize;
  uintptr_t flashBase;
  void *flashSem;
  uint32_t serviceSequence;
  int64_t serviceSequenceStart;
  CAFlashBlock flashBlocks[CA_FLASH_BLOCKS];
  uint8_t *flashScratch;
  CAFlashPublicBlock publicBlock;
  uint8_t publicDirty;
  /* Card and CA data */
  char caName[32];
  char caVersion[32];
  char caProvider[64];
  uint8_t rating;
  char cardNumber[64];
  char cardNumberCopy[64];
  char networkId[80];
  char areaCode[16];
  char stbId[32];
  char workStart[32];
  char workEnd[32];
  char parentCardNumber[64];
  uint8_t canFeed; /* 2 marks a parent card */
  uint16_t feedOperatorId;
  uint8_t feedData[CDCA_FEED_DATA];
  uint8_t feedLength;
  char upgradeTime[32];
  char upgradedCardNumber[64];
  uint8_t upgradeStatus; /* 1 after a failed upgrade, 255 after a successful one */
  uint8_t openPackage;   /* 1 open, 2 closed */
  int32_t upgradeTvn;
  /* Caches */
  CAOperatorInfo operators[CDCA_MAX_OPERATORS];
  CAIppvProgram products[CDCA_MAX_ENTITLES];
  CAIppvProgram currentIppv;
  CAEntitleBrief entitleBriefs[CDCA_MAX_ENTITLES];
  CAWalletInfo wallets[CDCA_MAX_WALLET_SLOTS];
  CAMailInfo mails[CA_MAX_MAILS];
  CAPlayChannel playChannels[CA_MAX_PLAY_CHANNELS];
  CAExtendEcm extendEcms[CA_MAX_EXTEND_ECM];
  CAIdInfo idInfos[CA_MAX_ID_INFO];
  CADvlRecord dvlSlots[CA_MAX_DVL]; /* nothing fills them: the DVL list stays empty */
  int32_t operatorCount;
  int32_t entitleCount;
  int32_t programCount;
  int32_t walletCount;
  int32_t mailCount;
  int32_t freeMailCount;
  int32_t playChannelCount;
  int32_t extendEcmCount;
  int32_t idInfoCount;
  /* Timer ticks since the last once-a-second count line (SI thread only) */
  int32_t tickCount;
  int64_t tickCountSince;
};

extern "C" {

/* ---- Manager object (middleware thread unless noted) ---------------------------------- */

/* A new zeroed record with the flash store set up, the monitor filters closed (-1) and both
 * descramblers allocated; null when it cannot be allocated. */
CAManager *CAManager_new(void);
/* Closes the monitors, frees the descramblers, tears down the flash store, waits until no
 * thread uses the record and frees it. -1 for null, else 0. */
int CAManager_delete(CAManager *manager);
/* The record, or null (any thread). */
CAManager *CAManager_getInstance(void);

/* Bring the whole CA side up and down (start: -1 when the manager cannot be created). */
int tavrix_cam_start(int a, int b);
int tavrix_cam_stop(void);

/* Passes an event to the kernel adapter's event and widget procedures when the card's or the
 * current CA type is 16. 0, -1 without a manager. Any thread. */
int CAManager_procEvent(int type, uintptr_t p1, uintptr_t p2);
/* Sets the current CA type when `source` is 2 or no forced type is stored. 0. */
int CAManager_setCurrentName(int source, int type);
/* The AV last-frame flag (-1 without a manager). Any thread. */
int CAManager_setAVLastFrameFlag(int flag);
int CAManager_getAVLastFrameFlag(void);

/* ---- The "ca" table's own slots ------------------------------------------------------- */

/* Slot 0, on the DVB core's SI thread: type 0 the timer tick, any other type an event. */
int CAManager_ontimer(int type, uintptr_t p1, uintptr_t p2);
/* Slots 1, 13 and 14: a data service's PMT request, a data stream's descrambling started and
 * stopped by its PID; each handed to the kernel adapter, its result returned. */
int CAManager_notify_privateData(const void *request);
int CAManager_stockDecryptionStart(int pid);
int CAManager_stockDecryptionStop(int pid);
/* Slot 5: does nothing. 0. */
int CAManager_updatepmtdata(void);
/* Slot 9, on the AV manager's thread: stores the three flags. 1, 0 without a manager. */
int CAManager_service_avchannel_notify(int invalidAudio, int invalidVideo, int invalidPcr);
/* Slots 10, 11, 21 to 31, 33 to 35: the operations of other CA systems; they log and answer. */
int CAManager_checkAuthorizeStatus(int status);
int CAManager_checkAuthorizeDate(int days);
int CAManager_notifyDescrambler(void *serviceInfo);
int CAManager_resetPassword(int group);
int CAManager_switchChannelCombo(int group);
int CAManager_setDefaultChannelCombo(int group);
int CAManager_getCategory(void);
int CAManager_getUpgradeInfo(int *mode);
int CAManager_setUpgradeDelayTime(int hours);
int CAManager_startUpgrade(void);
int CAManager_obtainEntitleList(void);
int CAManager_isProductInCurrentCA(int caSystemId, int caProductId);
int CAManager_setPasswordList(int group, void *ignored1, void *ignored2, int count);
int CAManager_diskOperators(void);
int CAManager_reserved(void);

/* ---- Dates and check values ------------------------------------------------------------ */

/* Adds eight hours to a broken-down UTC time (year from 1900, month from 0): the full year,
 * month 1-12, day and hour. 0, or -1 when a pointer is null. */
int CAManager_adjust_year_month_date_by_hour(const SdkTm *utc, int *year, int *month, int *day, int *hour);
/* Whole days and the time of day of a second count. 0, or -1 when a pointer is null. */
int CAManager_calculate_date_hour_min_sec_by_sec(uint32_t seconds, uint16_t *days, uint8_t *hour, uint8_t *minute,
                                                 uint8_t *second);
/* CRC-32/MPEG-2 (initial 0xFFFFFFFF, no final inversion), as "dvbcore" slot 54 computes it. */
uint32_t CAManager_crc32(const void *buffer, uint32_t length);

}

#endif

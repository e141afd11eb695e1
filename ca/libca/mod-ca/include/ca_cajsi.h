/* The CA accessors that pages and the numbered-member classes read and change CA state through.
 * Results: 0 success, -1 failure (a missing manager or out pointer), unless a function says
 * otherwise. Text getters take a buffer that holds the field's full capacity. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities of the card texts; a caller's buffer holds at least the capacity of the field. */
enum {
  CA_CARD_NAME_SIZE = 16,
  CA_CARD_PROVIDER_SIZE = 10,
  CA_CARD_TEXT_SIZE = 64, /* type, ids, serial number, nationality, OS version, build ... */
  CA_CARD_NETWORK_ID_SIZE = 80,
  CA_CARD_EXPIRY_SIZE = 36,
  CA_CARD_TIME_SIZE = 32, /* work times, issue date, CW status, upgrade id and time */
  CA_CARD_VERSION_SIZE = 84,
  CA_CARD_KEY_VERSION_SIZE = 96,
  CA_CARD_PRODUCT_CODE_SIZE = 128,
  CA_CARD_RES_ID_SIZE = 16,
  CA_CARD_AREA_SCRATCH = 128
};

int CAManager_cajsi_refreshCardInfo(void);

/* Refreshes (0 always) and the system information */
int CAManager_cajsi_refreshSysInfo(void);
int CAManager_cajsi_refreshMailSpace(void);
int CAManager_cajsi_getCAVersion(char *value);
int CAManager_cajsi_getCAProvider(char *value);
int CAManager_cajsi_getCACheckNumber(char *value);
int CAManager_cajsi_getCACOSVersion(char *value);
int CAManager_cajsi_getCASize(int32_t *value);
int CAManager_cajsi_getCASystemId(char *value);
int CAManager_cajsi_getCASystemVersion(char *value);
int CAManager_cajsi_getCAAccountNumber(int32_t *value);
int CAManager_cajsi_getCAStbAttribute(char *value);
int CAManager_cajsi_getCABuild(char *value);
int CAManager_cajsi_getRating(int32_t *value);
int CAManager_cajsi_getCASTBLabel(char *value);
int CAManager_cajsi_getCALoaderVersion(char *value);
int CAManager_cajsi_getCAChipID(char *value);
int CAManager_cajsi_getCAHardwareID(char *value);
int CAManager_cajsi_getCAKeyVersion(char *value);
int CAManager_cajsi_getCAKeySysID(char *value);
int CAManager_cajsi_getCAVariant(char *value);
int CAManager_cajsi_getCASignatureVersion(char *value);
int CAManager_cajsi_getCAModeID(char *value);
int CAManager_cajsi_getCAManufacturerID(char *value);
int CAManager_cajsi_getCADownloadStatus(char *value);
int CAManager_cajsi_getCASTBNumber(char *value);
int CAManager_cajsi_getEntitlementInfo(char *value);
int CAManager_cajsi_getCAAuxiliaryBuild(char *value);
int CAManager_gmjs_getCAAuxiliaryversion(char *value);
int CAManager_cajsi_getSerialNumber(char *value);
int CAManager_cajsi_getCAAreaLockFreq(int32_t *value);
int CAManager_cajsi_setCAAreaLockFreq(int32_t frequency);
int CAManager_cajsi_setCARating(const char *pin, int pinLength, uint8_t rating);

/* Fixed answers */
int CAManager_cajsi_userDefineData(char *value);
int CAManager_gmjs_getCaDiagData(char *value);
int CAManager_cajsi_getCARating(int32_t *value, int flag);
int CAManager_cajsi_getCASystemIdNumber(int32_t *value);
int CAManager_cajsi_Activate(const char *serial, int length);
int CAManager_cajsi_setLanguageID(int language);
int CAManager_cajsi_getSpecialInfo(int selector);
int CAManager_cajsi_stopScrolling(void);
int CAManager_cajsi_urgencybroadcastplay(void);
int CAManager_cajsi_getUrgencyInfo(int selector, char *value);
int CAManager_cajsi_consume(int amount);
int CAManager_cajsi_getUserProperty(char *value);
int CAManager_cajsi_JSChannelWrite(const char *name, const char *value);
int CAManager_cajsi_JSChannelRead(const char *name, char *value);
int CAManager_cajsi_isValid(int32_t *flag);
int CAManager_cajsi_getCAInfoProp(int key, char *value);
int CAManager_cajsi_getCACopyright(char *value);
int CAManager_cajsi_showOsdFinish(void);
int CAManager_cajsi_getBouquetId(uint16_t *value);
int CAManager_cajsi_getAntiRecord(int32_t *value);
int CAManager_cajsi_openPackage(int *value);

/* CA type selection */
int CAManager_cajsi_getCAName(char *value);
int CAManager_cajsi_getCAType(char *value);
int CAManager_cajsi_getAllCAType(char (*names)[32], int32_t *count);
int CAManager_cajsi_setCAType(const char *level, const char *name);

/* Diagnostics and monitors: reserved fields read as empty text or 0 */
int CAManager_cajsi_getEmmMonitorInfo(char *value);
int CAManager_cajsi_getEcmMonitorInfo(char *value);
int CAManager_cajsi_getEcmMonitorInfo1(char *value);
int CAManager_cajsi_getEMMPIDs(char *value);
int CAManager_cajsi_getECMPIDs(char *value);
int CAManager_cajsi_getaudioECMPid(uint16_t *value);
int CAManager_cajsi_getvideoECMPid(uint16_t *value);
int CAManager_cajsi_getSysDescInfos(char (*descriptors)[80], int32_t *count);
int CAManager_cajsi_getServiceInformation(char *value);
int CAManager_cajsi_getBIN2IRDVersion(char *value);
int CAManager_cajsi_getBIN2IRDSerial(char *value);
/* The state, preview and identity accessors answer -1 even after the copy. */
int CAManager_cajsi_getTimeGBAMS(int32_t *value);
int CAManager_cajsi_getAppGBAMS(int32_t *value);
int CAManager_cajsi_getExtGMAMS(int32_t *value);
int CAManager_cajsi_getProgState(int32_t *value);
int CAManager_cajsi_getDecryptState(int32_t *value);
int CAManager_cajsi_getCommErrors(int32_t *value);
int CAManager_cajsi_getCATime(char *value);
int CAManager_cajsi_getEutUpdate(char *value);
int CAManager_cajsi_getDecryptFail(char *value);
int CAManager_cajsi_getLateKey(char *value);
int CAManager_cajsi_getExpiredTime(char *value);
int CAManager_cajsi_getPreviewremainTime(char *value);
int CAManager_cajsi_getProductName(char *value);
int CAManager_cajsi_getpreviewTotalSfpNumber(int32_t *value);
int CAManager_cajsi_getpreviewTotaltimeUnused(int32_t *value);
int CAManager_cajsi_getpreviewTotalTimeAllowed(int32_t *value);
int CAManager_cajsi_getBillStatus(int32_t *value);
int CAManager_cajsi_getAuthorizeStatus(int32_t *value);
int CAManager_cajsi_getCAsecureType(char *value);
int CAManager_cajsi_getTMSData(char *value);
int CAManager_cajsi_getCANationality(char *value);
int CAManager_cajsi_getEMMCount(int32_t *value);
int CAManager_cajsi_getECMCount(int32_t *value);
int CAManager_cajsi_getCALockID(char *value);
int CAManager_cajsi_getCAClientID(char *value);
int CAManager_cajsi_getCAHardwareVersion(char *value);
int CAManager_cajsi_getCAFirmwareVersion(char *value);
int CAManager_cajsi_getCADownloadID(char *value);
int CAManager_cajsi_getAVLastFrameFlag(void);
int CAManager_cajsi_setAVLastFrameFlag(const int32_t *value);
int CAManager_cajsi_getCAModeIDExtra(char *value);

/* Mail */
struct CAMailInfo;
int CAManager_cajsi_getEmailInfo(struct CAMailInfo *mails, int32_t *count, const char *order);
int CAManager_cajsi_getEmailInfoDefault(struct CAMailInfo *mails);
int CAManager_cajsi_getEmailContent(uint32_t mailId, char *content);
int CAManager_cajsi_getEmailNum(int32_t *value);
int CAManager_cajsi_getNewEmailNum(int32_t *value);
int CAManager_cajsi_getRemainEmailNum(int32_t *value);
int CAManager_cajsi_delEmail(uint32_t mailId);
int CAManager_cajsi_delAllEmails(void);
int CAManager_cajsi_setEmailStatus(int status);
/* Orders the manager's mail cache under its lock by the named order (null: the default). */
int CAManager_cajsi_sortEmails(const char *order);
/* The same orders over a caller's records. */
void CaMail_sort(struct CAMailInfo *mails, int count, const char *order);

/* Disentitlements, access criteria, identities and the DVL entry points */
struct CADisentitleCheck;
struct CAIdInfo;
enum { CAGMJS_DISENTITLE_LEN = 5 };
int CAManager_cajsi_getDisentitleinfo(struct CADisentitleCheck *records, int32_t *count, int32_t operatorId);
int CAManager_cajsi_getAllDisentitleinfo(struct CADisentitleCheck *records, int32_t *count);
int CAManager_cajsi_delDisentitleinfo(uint16_t operatorId, int32_t recordId);
int CAManager_cajsi_delAllDisentitleinfo(uint16_t operatorId);
int CAManager_cajsi_getCAACList(int32_t operatorId, char (*texts)[64], int32_t *count);
int CAManager_cajsi_getAllCAACList(void);
int CAManager_cajsi_getIDInfo(char (*records)[100], int32_t *count);
int CAManager_cajsi_orderPrice(int32_t a, int32_t b, int32_t c);
int CAManager_cajsi_noop(void);
int CAManager_cajsi_getDVLInfo(void *records, int32_t *count);
int CAManager_cajsi_getChipsetInfo(char *value);
int CAManager_cajsi_DVLGetLisenceInfo(const char *uri);
int CAManager_cajsi_DVLPlaybackStart(const char *credentials, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
int CAManager_cajsi_DVLPlaybackStop(int32_t handle);
int CAManager_cajsi_DVLRecoderStart(int32_t handle, const char *uri, const char *licence);
int CAManager_cajsi_DVLRecoderStop(int32_t handle);
int CAManager_cajsi_setDVLGenericMetaData(int32_t handle, const char *data);
int CAManager_cajsi_setDVLSpecificMetaData(int32_t handle, const char *data);
int CAManager_cajsi_DVLQueryUri(int32_t handle, const char *uri);
/* 0 when `slot` is the manager's first DVL slot, else -1 (also without a manager). */
int CAManager_cajsi_findDVLSlot(const void *slot);

/* Lists: operators, entitlements, IPPV programmes, wallets; the merges over all operators
 * keep at most the cache's capacity. */
struct CAOperatorInfo;
struct CAIppvProgram;
struct CAWalletInfo;
struct CAPlayChannel;
struct CAExtendEcm;
int CAManager_cajsi_getOperatorInfo(struct CAOperatorInfo *records, int32_t *count, const char *name, int nameLength);
int CAManager_cajsi_getIPPVProgramList(struct CAIppvProgram *records, int32_t *count, int32_t operatorId, int mode, int ignored);
int CAManager_cajsi_getPrograms(struct CAIppvProgram *records, int32_t *count, const char *type, int32_t operatorId, int ignored);
int CAManager_cajsi_getAllPrograms(struct CAIppvProgram *records, int32_t *count, const char *type);
int CAManager_cajsi_getCurrentIPPVProgramInfo(struct CAIppvProgram *record);
int CAManager_cajsi_getAllEntitleInfo(void);
int CAManager_cajsi_getAllEntitleBrief(void);
/* The second entitlement list (its 172-byte records) as getEntitleInfo gives the first. */
struct CAEntitleBrief;
int CAManager_cajsi_getEntitleRecords(struct CAEntitleBrief *records, int32_t *count, int32_t operatorId);
int CAManager_cajsi_getWalletInfo(struct CAWalletInfo *records, int32_t *count, int32_t operatorId);
int CAManager_cajsi_getAllWalletInfo(void);
int CAManager_cajsi_getPlayChannel(struct CAPlayChannel *records, int32_t *count);
int CAManager_cajsi_getExtendEcmInfo(struct CAExtendEcm *records, int32_t *count);
/* Answers the IPPV offer on screen: buy at price entry `priceIndex` of the current offer, or
 * cancel it. The unnamed values are kept for the callers' argument order and not read. */
int CAManager_cajsi_setIPPVorder(int unused1, const char *pin, int unused2, int priceIndex, int unused4);
int CAManager_cajsi_exitIPPVorder(int unused1, const char *pin, int unused2, int unused3);
int CAManager_cajsi_setIPPVcountermand(void);
int CAManager_cajsi_delIPPVProgram(void);
int CAManager_cajsi_delPrograms(void);
/* The entitlements of one operator (-1: of all) copied out, at most 300. */
int CAManager_cajsi_getEntitleInfo(struct CAIppvProgram *records, int32_t *count, int32_t operatorId, int spare);

/* Card reads */
int CAManager_cajsi_getCardName(char *value);
int CAManager_cajsi_getCardProvider(char *value);
int CAManager_cajsi_getCardType(char *value);
int CAManager_cajsi_getCardId(char *value);
int CAManager_cajsi_getCardResId(char *value);
int CAManager_cajsi_getCardStatus(int32_t *value);
int CAManager_cajsi_getCardSerialNumber(char *value);
int CAManager_cajsi_getCardIOType(char *value);
int CAManager_cajsi_getCardIsValid(int32_t *value);
int CAManager_cajsi_getCardIsPaired(int32_t *value);
int CAManager_cajsi_getCardIsPinLocked(int32_t *value);
int CAManager_cajsi_getCardIsPinPass(int32_t *value);
int CAManager_cajsi_getCardExpiringDate(char *value);
int CAManager_cajsi_getCardWorkTime(char *start, char *end);
int CAManager_cajsi_getCardVersion(char *value);
int CAManager_cajsi_getCardState(char *value);
int CAManager_cajsi_getCardNationality(char *value);
int CAManager_cajsi_getCardGetPaired(int32_t *value);
int CAManager_cajsi_getCardIssueDate(char *value);
int CAManager_cajsi_getCardAreaCodes(char *value);
int CAManager_cajsi_getCardProductCode(char *value);
int CAManager_cajsi_getCardAreaStatus(int32_t *value);
int CAManager_cajsi_getCardAreaTime(int32_t *value);
int CAManager_cajsi_getCardMotherInfo(char *value);
int CAManager_cajsi_getCardBuild(char *value);
int CAManager_cajsi_getCardVariant(char *value);
int CAManager_cajsi_getCardPatchLevel(char *value);
int CAManager_cajsi_getCardOwnerId(char *value);
int CAManager_cajsi_getCardGroupLable(int32_t *value);
int CAManager_cajsi_getCardKeyVersion(char *value);
int CAManager_gmjs_getCardNetworkId(char *value);
int CAManager_cajsi_getCardOSVersion(char *value);
int CAManager_cajsi_getCardEntitleStatus(int32_t *value);
int CAManager_cajsi_getCardCWStatus(char *value);
int CAManager_cajsi_getCardflag(int32_t *value);
int CAManager_cajsi_getCardzipcode(char *value);
int CAManager_cajsi_getCardMotherCardID(char *value);
int CAManager_cajsi_getCardCanFeed(int32_t *value);
int CAManager_cajsi_getCardBitMap(int32_t *value);
int CAManager_cajsi_getCardUpgradeCardId(char *value);
int CAManager_cajsi_getCardUpgradeStatus(int32_t *value);
int CAManager_cajsi_getCardUpgradeTime(char *value);
int CAManager_cajsi_pinNumAttemptsLeft(int32_t *value);
int CAManager_cajsi_getCardIsCurrCAcard(int32_t *value);
int CAManager_cajsi_getCardSystemId(char *value);
int CAManager_cajsi_getCardSTBIds(void *ids, int32_t *count);

/* Card commands */
int CAManager_gmjs_setCardPaired(const char *pin, int pinLength);
int CAManager_cajsi_verifyCardPin(const char *pin, int pinLength);
int CAManager_cajsi_changeCardPin(const char *oldPin, int oldLength, const char *newPin, int newLength);
int CAManager_cajsi_setCardWorkTime(const char *pin, int pinLength, const char *start, int startLength,
                                    const char *end, int endLength);
int CAManager_cajsi_getCardGetResetPin(char *value, int length);
int CAManager_cajsi_getCardChildStatus(int operatorId);
int CAManager_cajsi_getCardLastFeedTime(int operatorId, char *time);
int CAManager_cajsi_getCardFeedCycle(int operatorId);
int CAManager_cajsi_getCardFeedData(int operatorId);
int CAManager_cajsi_setCardFeedData(int operatorId);
int CAManager_cajsi_getCardWatchProgram(char *value);
int CAManager_cajsi_getCardExitProgram(void);
int CAManager_cajsi_isWorkHourLimit(void);

/* The text entry points of "ca" slots 15-19: each text measured, a null text as length 0. */
int CAManager_cajsi_setCardPairedStr(const char *pin);
int CAManager_cajsi_verifyCardPinStr(const char *pin);
int CAManager_cajsi_changeCardPinStr(const char *oldPin, const char *newPin);
int CAManager_cajsi_setCardWorkTimeStr(const char *pin, const char *start, const char *end);
int CAManager_cajsi_setCardWorkTimeStr2(const char *pin, const char *start, const char *end);

/* "ca" slot 2: the keyed card getter (keys 1-30). The handle is ignored; value is a text buffer
 * of the key's field or a 32-bit number. */
int uvo_get_CA_SmartCard_property(uintptr_t handle, uintptr_t key, uintptr_t value);

#ifdef __cplusplus
}
#endif

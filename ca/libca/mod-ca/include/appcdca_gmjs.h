/* The CDCA adapter: the manager's questions about the card and the CA system turned into the
 * kernel's CDCASTB_* calls, their answers into the manager's card fields and small result codes
 * (appcdca_gmjs_card.cpp: card, system, PIN, rating, work period, child cards, bouquet and
 * area codes). Each operation answers -1 without a manager unless noted, and first applies the
 * CDCA gate (the current CA type 16, or 0 with the card's type 16); a failed gate gives the
 * value noted, without a kernel call. PINs, card numbers and the parent card number never reach
 * the log.
 *
 * Threads: page requests on the script thread, the "ca" entries on the DVB core's thread. The
 * card fields the operations write are under the record's cdcaCardLock, taken with the copy
 * that follows each kernel call and by every reader of those fields. */
#ifndef APPCDCA_GMJS_H
#define APPCDCA_GMJS_H

#include <stdint.h>

#include "ca_manager.h"

extern "C" {

/* The gate: 1 when the CDCA kernel is the current CA system. */
int CAManager_CDCA_gate(const CAManager *manager);
/* A PIN text of `length` characters into digit values: 0; -2 for another length, -1 at the first
 * non-digit (the digits before it stored). */
int uvo_str_to_num(const char *text, uint8_t *digits, int length);

/* The adapter's start and stop with the glue: 0. */
int CAManager_CDCA_new(void);
int CAManager_CDCA_delete(void);
/* The operator cache from the kernel (ids, AC area, label and offer, text): 0 when at least one
 * operator was cached, else -1 (always -1, the cache empty, until the query is ready); gate -1. */
int CAManager_CDCA_getOperatorInfos(void);
/* 1 when the gate passes, else -1. */
int CAManager_CDCA_checkOperatorId(void);
/* The operator's entitlements into the product array (and, for ...1, the second list): 0 when
 * there is at least one, else -1; gate -1. */
int CAManager_CDCA_getEntitleInfos(uint16_t operatorId);
int CAManager_CDCA_getEntitleInfos1(uint16_t operatorId);
/* The entitlement count; gate -1; 0 without manager. */
int CAManager_CDCA_getEntitleCount(void);
/* 1 opens (flag 1), 0 closes (flag 2); other values change nothing. 0; -1 without pointer. */
int CAManager_CDCA_openPackage(const int *value);
/* Every cached operator's product ids, at most *count of them when *count is 1..1200, else at
 * most 1,200: 1 with the ids and their number in *count; 0 card removed; -1 otherwise. */
int CAManager_CDCA_getEntitleId(uint32_t *ids, int *count);

/* The operator's wallet slots: 0 when at least one was cached, else -1; gate -1. The count:
 * gate -1, 0 without manager. */
int CAManager_CDCA_getSlotInfos(uint16_t operatorId);
int CAManager_CDCA_getSlotCount(void);
/* IPPV programmes into the product array: getIPPVInfos keeps the entries with a slot and a
 * product id, packed; getPrograms (type "IPPV" only) keeps every entry at its index. 0 when at
 * least one was cached, else -1; gate -1. */
int CAManager_CDCA_getIPPVInfos(uint16_t operatorId);
int CAManager_CDCA_getPrograms(const char *type, uint16_t operatorId);
int CAManager_CDCA_getCurrentIPPV(void);
/* Action 1 buys the current IPPV offer at price entry `priceIndex`, 2 cancels: the kernel's
 * result; 1 for other actions; -1 for a missing or malformed PIN or a price index outside the
 * offer's price list; gate -1. */
int CAManager_CDCA_IPPVOrder(int action, const char *pin, int priceIndex);
/* The mail cache, newest first: 0; -1 without mails or on a kernel failure; gate -1. */
int CAManager_CDCA_getMailInfos(void);
int CAManager_CDCA_getMailCount(void);
/* 1 body fetched, 0 id not cached, -1 kernel failure; gate -1. */
int CAManager_CDCA_getMailContent_ByMailId(uint32_t mailId);
/* 0; -2 kernel failure; gate -1. */
int CAManager_CDCA_getMailSpaceInfo(void);
/* Kind 1 one mail, 2 all: 1; -1 other kinds; gate -1. */
int CAManager_CDCA_DelEmail(uint32_t mailId, int kind);
/* The disentitlement checks of every operator: 0; -1 when the operator query fails; gate 0. */
int CAManager_CDCA_getDisentitleInfo(void);
/* 1 removed; 0 kernel refused, or an index at or past the list's count (no kernel call); -1 an
 * index outside 0..4 or an operator not cached; gate 0. */
int CAManager_CDCA_delDisentitle(uint16_t operatorId, int index);
/* 1 cleared or the operator not cached; 0 kernel refused; gate 0. */
int CAManager_CDCA_delAllDisentitle(uint16_t operatorId);

/* Rating and the CA name, version and provider texts: 0; -1 without a card; gate -1. */
int CAManager_CDCA_getSysInfo(void);
/* Pairing: 3 paired with this receiver, 0 with another, 1 no valid card, 2 other; gate 0. */
int CAManager_CDCA_isPaired(void);
int CAManager_CDCA_getSTBIDs(uint8_t *count, uint8_t ids[12]);
/* The card number into both card-number fields: 0; -1 without a card or on a kernel failure. */
int CAManager_CDCA_GetSerialNumber(void);
/* 1 card accepted, 0 removed, -1 not yet known; gate 0. */
int CAManager_CDCA_GetCardStatus(void);
/* 1 changed; -1 missing text or a bad new PIN; -3 old PIN not 6 long; -5 new PIN not 6 long;
 * -6 no valid card; -2 missing argument; -4 wrong old PIN; 0 other; gate 0. */
int CAManager_CDCA_ChangePin(const char *oldPin, const char *newPin);
/* 1 stored, 0 refused (card not accepted, PIN not six digits, rating outside 4..18, wrong PIN),
 * -1 other kernel failures; gate -1; 0 without manager. */
int CAManager_CDCA_setRating(const char *pin, int rating);
int CAManager_CDCA_getRating(void);
/* "hh:mm:ss" start and end: 1 stored, else 0 (also without manager and on a failed gate). */
int CAManager_CDCA_SetWorkTime(const char *pin, const char *start, const char *end);
/* The work period as "%02d:%02d" into the start and end fields: 0; gate 0. */
int CAManager_CDCA_GetWorkTime(void);
/* 0 child card (parent number and can-feed flag copied), 1 parent card (flag 2), -1 failure. */
int CAManager_CDCA_getCardMotherInfo(uint16_t operatorId);
/* "%04d-%02d-%02d %02d:%02d:%02d" into `out` (at least 20 bytes): 0; -1 parent card/failure. */
int CAManager_CDCA_getCardLastFeedTime(uint16_t operatorId, char *out);
int CAManager_CDCA_getCardFeedCycle(uint16_t operatorId);
/* 1 data read from the parent / written to the child, 0 kernel failure, -1 operator 0. */
int CAManager_CDCA_getCardFeedData(uint16_t operatorId);
int CAManager_CDCA_setCardFeedData(uint16_t operatorId);
/* The first operator's AC element 0 (also as "0x%x" in the network-id field); 0 when the
 * operator query fails; -1 when none has one; gate 0. */
int CAManager_CDCA_getCardNetworkId(void);
/* The bouquet id (16 bits, as the "ca" slot's cell is) by the configured operator code: 0; -1
 * otherwise; gate -1. */
int CAManager_CDCA_getBouquetId(uint16_t *bouquetId);
/* The area code (or the bouquet id for operator code 26) as decimal text into `out` (at least
 * 12 bytes): the result of the query; -1 without manager or buffer; gate 0. */
int CAManager_CDCA_getCardAreaCode(int flag, char *out);
/* The first AC element of any operator whose low 16 bits are neither 0 nor 0xFFFF: 0 (area
 * code 0 when none); 0 and the code untouched when the operator query fails. */
int CAManager_CDCA_getCardAreaCodes(int flag, uint32_t *areaCode);
int CAManager_CDCA_getaudioECMPid(uint16_t *pid);
int CAManager_CDCA_getvideoECMPid(uint16_t *pid);

}

#endif

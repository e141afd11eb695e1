/* Which SDT services become channels of a user (hidden ones, services outside the operator's
 * bouquets, services without a usable logical channel number and types the box does not present
 * are kept out), the operator code and CA sort bouquet that switch it, and the keyword match on
 * pinyin keys shared by the channel list, the EPG's programme search and the DVB core API.
 * Stateless; runs on the caller's thread (under the dvbcore lock for services). */
#ifndef SERVICE_VALIDITY_H
#define SERVICE_VALIDITY_H

#include <stdint.h>

#include "dvb_sdt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Search modes of a list update. */
enum { CHANNELS_UPDATE_SORT = 0, CHANNELS_UPDATE_MANUAL = 4, CHANNELS_UPDATE_APPEND = 5 };

/* 1 when the service may become a channel of a list with that sort type, else 0 (never a
 * failure: a missing service, CA answer or bouquet makes it invalid). */
int CheckIsValidService(SDTService *service, uint16_t sortType, int searchMode);
/* 1 when the box presents channels of that service type. */
int CheckIsValidType(int serviceType);
/* The bouquet whose channel numbers the operator uses; 0xFFFF none. */
uint16_t GetCaSortBouquetId(void);
/* Configuration item 2; 0 without a configuration. */
int DvbConfig_getOperator(void);
/* 1 when the keyword matches the name on their pinyin keys (substring, or the keyword's
 * letters taken from the starts of the name's words); 0 otherwise, and for a null or empty
 * side. Both are UTF-8 (or GBK) texts, cut at 127 bytes of key. */
int dvb_matchSearchKeyword(const char *name, const char *keyword);

#ifdef __cplusplus
}
#endif

#endif

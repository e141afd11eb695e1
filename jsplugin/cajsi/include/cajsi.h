/* The page object "CA": its module hooks, called by the control module in its fixed order. */
#pragma once

#include <stdint.h>

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the named object "CA" and the CA event listener: 1. */
int CAJSI_initialize(void);
int CAJSI_start(void); /* 1 */
void CAJSI_stop(void);
/* Removes the entry "CA": the registry's result. */
int CAJSI_exit(void);

/* The registry's callbacks. */
int CAJSI_installObject(JSContextRef ctx, JSObjectRef target, JSValueRef *exception);
int CAJSI_releaseClasses(JSContextRef ctx, int reserved);
/* Posts the CA event (p1 code, p2 value) to pages as a system event: 0. */
int CAJSI_onCaEvent(void *context, void *ignored, uintptr_t p1, uintptr_t p2);

/* The sub-objects the lists hand out: each copies one record of its class. */
struct CAOperatorInfo;
struct CAMailInfo;
struct CAIppvProgram;
struct CAWalletInfo;
struct CAIdInfo;
struct CADisentitleCheck;
JSObjectRef gmjs_ca_idinfo_new(JSContextRef ctx, const struct CAIdInfo *record);
void gmjs_ca_idinfo_release(void);
JSObjectRef gmjs_ca_disentitle_new(JSContextRef ctx, const struct CADisentitleCheck *record);
void gmjs_ca_disentitle_release(void);
/* A DVL object over a 272-byte record (the CA layer lists none here). */
JSObjectRef gmjs_ca_dvl_new(JSContextRef ctx, const void *record);
void gmjs_ca_dvl_release(void);
/* The DVL information, licence and chipset records (272 bytes each; nothing fills them here)
 * and their objects. The licence object's members all read undefined. */
struct CADvlInfo {
  char dvlVersion[16];
  char stbSerialNumber[128];
  char nuid[128];
};
struct CAChipsetInfo {
  char chipsetType[144];
  char chipsetNuidValue[128];
};
JSObjectRef gmjs_ca_dvlinfo_new(JSContextRef ctx, const struct CADvlInfo *record);
void gmjs_ca_dvlinfo_release(void);
JSObjectRef gmjs_ca_lisenseinfo_new(JSContextRef ctx, const void *record);
void gmjs_ca_lisenseinfo_release(void);
JSObjectRef gmjs_ca_chipsetinfo_new(JSContextRef ctx, const struct CAChipsetInfo *record);
void gmjs_ca_chipsetinfo_release(void);
struct CAPlayChannel;
struct CAExtendEcm;
JSObjectRef gmjs_ca_plych_new(JSContextRef ctx, const struct CAPlayChannel *record);
void gmjs_ca_plych_release(void);
JSObjectRef gmjs_ca_plych_execm_new(JSContextRef ctx, const struct CAExtendEcm *record);
void gmjs_ca_plych_execm_release(void);
JSObjectRef gmjs_ca_wallets_new(JSContextRef ctx, const struct CAWalletInfo *record);
void gmjs_ca_wallets_release(void);
struct CAIppvPrice;
JSObjectRef gmjs_ca_ippvprograms_new(JSContextRef ctx, const struct CAIppvProgram *record);
void gmjs_ca_ippvprograms_release(void);
JSObjectRef gmjs_ca_ipp_prices_new(JSContextRef ctx, const struct CAIppvPrice *record);
void gmjs_ca_ipp_prices_release(void);
JSObjectRef gmjs_ca_operator_new(JSContextRef ctx, const struct CAOperatorInfo *record);
void gmjs_ca_operator_release(void);
JSObjectRef gmjs_ca_emails_new(JSContextRef ctx, const struct CAMailInfo *record);
void gmjs_ca_emails_release(void);

#ifdef __cplusplus
}
#endif

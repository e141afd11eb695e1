/* Two services of the application manager engine: the import of a snapshot of broadcast tables
 * ("PSI_SI.dat" of a package: complete sections one after another) into the SI engine as if a
 * search had received them, and the URL history of the running broadcast application (its
 * main, exit and current pages), which the remote-key handling reads.
 *
 * Both run on the DVB core's event-loop thread; the import calls the SI engine directly. */
#ifndef APP_PSISI_H
#define APP_PSISI_H

#include <stddef.h>
#include <stdint.h>

#include "app_registry.h"
#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The boot channel the engine is on: 1 with its frequency and service id while the boot
 * channel is in use, else 0. */
typedef int (*AppPsiSiBootChannel)(AppMgrEngine *engine, uint32_t *frequency, uint16_t *serviceId);
/* Installs the engine's answer (null: no boot channel). */
void AppPsiSi_setBootChannelQuery(AppPsiSiBootChannel query);
/* The SI manager the import fills (null: the process's one). */
void AppPsiSi_setSiManager(DvbSiManager *si);

/* 1 when the data was consumed, -1 for null or empty data or when the walk stopped on a
 * section it cannot use (the SI engine is restored either way, once it was prepared). */
int AppMgrEngine_parse_PSISI(AppMgrEngine *engine, const uint8_t *data, int length);
/* The bytes, from position, of the sections of a stream the NIT does not list (up to the next
 * PAT, CAT or unknown table), and of an unusable PMT section with its AIT sections. */
int skipCurrentTsSection(AppMgrEngine *engine, const uint8_t *data, int length, int position);
int skipCurrentPMTSection(AppMgrEngine *engine, const uint8_t *data, int length, int position);

#define APP_HISTORY_SCHEME_SIZE 16
#define APP_HISTORY_URL_SIZE 256

typedef struct AppHistory {
  AppMgrEngine *engine;
  AppRegisterManager *registry; /* its import URL, items and current application */
  char scheme[APP_HISTORY_SCHEME_SIZE];
  char mainUrl[APP_HISTORY_URL_SIZE];
  char exitUrl[APP_HISTORY_URL_SIZE];
  char currentUrl[APP_HISTORY_URL_SIZE];
} AppHistory;

AppHistory *AppHistory_new(AppMgrEngine *engine);
void AppHistory_delete(AppHistory *history);
/* 1 taken, 0 refused (null, the import URL, 256 characters or more, a scheme over 15, an
 * "app://" URL outside an application folder: main and exit then emptied). */
int AppHistory_setUrl(AppHistory *history, const char *url);
const char *AppHistory_getMainUrl(const AppHistory *history);
const char *AppHistory_getExitUrl(const AppHistory *history);
const char *AppHistory_getCurrentUrl(const AppHistory *history);

#ifdef __cplusplus
}
#endif

#endif

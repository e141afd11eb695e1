/* The DVB core's seam to modules of later waves: one table per neighbour, filled by the
 * neighbour's own module at start-up (tests install recording doubles). A call whose entry
 * is empty answers as the neighbour being absent (the caller's value for a missing module,
 * else the call's failure value) and logs "[DVB][GLUE] <name> absent\n" once at level 7; it
 * never pretends success. Installing replaces the whole table; null empties it. Tables are
 * installed before the DVB threads start, or while no call through them can run. */
#ifndef DVBC_NEIGHBOURS_H
#define DVBC_NEIGHBOURS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logs "[DVB][GLUE] %s absent\n" at level 7 the first time `*once` is 0, then sets it. */
void dvbcore_neighbourAbsent(const char *name, int *once);

/* ---- The skin module (subsystem 20) ---- */
typedef struct AppDvbSkin AppDvbSkin;

typedef struct DvbcSkinNeighbour {
  AppDvbSkin *(*getHandle)(void);
  /* Property 1 version, 2 portal URL, 3 update URL, 4 current version: the module's text. */
  int (*getProperty)(AppDvbSkin *module, int property, const char **out);
  int (*setProperty)(AppDvbSkin *module, int property, const char *text);
  int (*download)(const char *url, int flags, const char *text);
  int (*removeBackup)(void);
  int (*deleteBackup)(void);
  int (*restore)(void);
  int (*backup)(void);
} DvbcSkinNeighbour;

void dvbcore_setSkinNeighbour(const DvbcSkinNeighbour *table);

/* Absent answers: null; 0 (out untouched); 0; -1; 0; 0; 0; 0. */
AppDvbSkin *AppDvbSkin_getHandle(void);
int AppDvbSkin_getProperty(AppDvbSkin *module, int property, const char **out);
int AppDvbSkin_setProperty(AppDvbSkin *module, int property, const char *text);
int AppDvbSkin_download(const char *url, int flags, const char *text);
int AppDvbSkin_removeBackup(void);
int AppDvbSkin_deleteBackup(void);
int AppDvbSkin_restore(void);
int AppDvbSkin_backup(void);

#ifdef __cplusplus
}
#endif

#endif

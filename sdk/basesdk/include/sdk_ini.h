/* config.ini access. */
#ifndef SDK_INI_H
#define SDK_INI_H

#ifdef __cplusplus
extern "C" {
#endif

int sdk_ini_initialize(void);
int sdk_ini_buildTable(void);
void sdk_ini_exit(void);

/* The value of `key`, or null when absent. Keys match without regard to case and
 * '_' reads as '-'; the first definition wins. The text stays valid until sdk_ini_exit. */
const char *sdk_ini_getString(const char *key);
/* Decimal value; 0 when absent or empty. */
int sdk_ini_getInt(const char *key);
/* 1 for "y", "Y", "1" or "yes" in any case; 0 otherwise or when absent. */
int sdk_ini_getBool(const char *key);

#ifdef __cplusplus
}
#endif

#endif

/* config.ini settings that give a time in milliseconds. */
#ifndef SDK_INI_MS_H
#define SDK_INI_MS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The whole, non-negative number of milliseconds `key` gives, or `fallback` when the key is
 * absent. Any other value (empty, negative, "300ms", out of range) also gives `fallback`, and
 * is logged in one line the first time it is read from the configuration loaded (each read
 * after that is silent until config.ini is read again), so a caller may read it at each use. */
long long sdk_ini_getMs(const char *key, long long fallback);

#ifdef __cplusplus
}
#endif

#endif

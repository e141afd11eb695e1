/* System information by key name ("TAVRIX_SYSTEM_*", "UVO_LIB_TYPE"). */
#ifndef SDK_SYSINFO_H
#define SDK_SYSINFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* The text for `key` (matched without regard to case). Never null: a key without a value,
 * an unknown key and a null key all give the empty text. The text belongs to the system.
 * When "set-system-info" begins with 'y' or 'Y', the overridable keys are answered from
 * "system-info-<name>" (name in lower case, '_' as '-') when that key is present. */
const char *sdk_get_system_info(const char *key);

#ifdef __cplusplus
}
#endif

#endif

/* The named configuration table: small name/value texts that pages hand the system (channel
 * descriptions for the media player, the authentication object's configuration values), kept
 * in memory for the life of the process; and the pass-through to the platform's named
 * properties that Tavrix.ioctlRead and Tavrix.ioctlWrite use.
 *
 * Threads: unlocked; every caller runs on the middleware thread. */
#ifndef BRELLIAN_DEVICE_H
#define BRELLIAN_DEVICE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of the table. */
#define BRELLIAN_DEVICE_ENTRIES 32
/* The longest entry name, in bytes. */
#define BRELLIAN_DEVICE_NAME_MAX 255

/* Stores a copy of the first `length` bytes of `value` (up to its end) under `name`: an entry
 * of that name gets its value replaced, else the first free entry is taken. The name "Channel"
 * is special: the entry is named "Channel" followed by the value's "UserChannelID" (the value
 * is a list of name=value pairs, each closed by a comma), so a second description of the same
 * channel replaces the first. 0, or -1 for a null or empty name or value, a length of 0 or
 * less, a "Channel" value without a UserChannelID (or a key longer than the name limit) and a
 * full table (the stored values stay). */
int brellian_device_write(const char *name, const char *value, int length);
/* Copies the value stored under exactly `name` into `buffer` (at most size - 1 bytes) and
 * terminates it: the number of bytes copied, or 0 when nothing is stored under the name, or
 * for a null buffer, a size of 0 or less, or a null or empty name. */
int brellian_device_read(const char *name, char *buffer, int size);
/* The platform's named properties, passed through unchanged. */
int brellian_device_property_get(const char *name, char *buffer, int size);
int brellian_device_property_set(const char *name, const char *value);
/* Frees every entry (the table is empty again). */
void brellian_device_reset(void);

#ifdef __cplusplus
}
#endif

#endif

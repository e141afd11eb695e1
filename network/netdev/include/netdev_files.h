/* The network settings files: one small binary file per settings record in the "x" (auxiliary)
 * area of the host files, kept across restarts.
 *
 *   "app_net_set.ini"   gNetworkSettings   no check value
 *   "app_lan_set.ini"   gLanSettings       no check value
 *   "app_ppoe_set.ini"  gPPPOESettings     CRC-32 in "app_ppoe_set.ini.crc"
 *   "app_ppp_set.ini"   gDialupSettings    CRC-32 in "app_ppp_set.ini.crc"
 *
 * Every file starts with the format version 20130604 and the record's current index (the
 * general file: conType), then the fields of its entry one by one, little-endian: integers in
 * 4 bytes, flags in 1, texts as a 4-byte length and the bytes without terminator.
 *
 * A save builds the whole file and replaces the old one in one step (a temporary file forced to
 * the disk, then renamed over it), so a kill leaves the old file or the new one. The files hold
 * passwords in clear, as their format requires: they are created readable by their owner only
 * (0600) and no value of a password field is ever logged.
 *
 * The check value of the PPPoE and dial-up files is the CRC-32 of the whole file (reflected
 * polynomial 0xEDB88320, start 0, no final inversion), four bytes little-endian in "<name>.crc".
 * A save writes the new value to "<name>.crc.new", then replaces the file, then renames
 * "<name>.crc.new" over "<name>.crc"; a reader whose ".crc" does not match tries ".crc.new".
 *
 * A restore reads into a scratch copy and takes it only when the file reads soundly: a file
 * that ends between two fields is sound (its missing fields stay cleared); a file cut inside a
 * field, a text longer than its field or a counted port of more than 4 bytes is damaged and is
 * handled as a file of another version, with one log line.
 *
 * Middleware thread only. All return 0 unless noted. */
#ifndef NETDEV_FILES_H
#define NETDEV_FILES_H

#ifdef __cplusplus
extern "C" {
#endif

#define NETWORK_SETTINGS_VERSION 20130604

#define NETWORK_FILE_GENERAL "app_net_set.ini"
#define NETWORK_FILE_LAN "app_lan_set.ini"
#define NETWORK_FILE_PPPOE "app_ppoe_set.ini"
#define NETWORK_FILE_DIALUP "app_ppp_set.ini"

/* General: a missing file leaves the record and refreshes the backup; another version (or a
 * damaged file) leaves the record and the backup. */
int networkSettings_restore(void);
/* Writes only when networkSettings_isModified; the backup is refreshed once the file is written. */
int networkSettings_save(void);
/* LAN: a missing file gives the defaults and refreshes the backup; another version (or a damaged
 * file) gives the defaults and leaves the backup. */
int LANSettings_restore(void);
int LANSettings_save(void);
/* PPPoE and dial-up: read only when the check value matches; another version or a damaged file
 * leaves the record as it was. A save always writes and sets the check value. */
int PPPOESettings_restore(void);
int PPPOESettings_save(void);
int PPPSettings_restore(void);
int PPPSettings_save(void);

/* Stores the CRC-32 of the file (in the "x" area) as its check value. 1, or 0 for an empty name
 * or a file that does not open. */
int app_flashAddCrc32(const char *name);
/* 1 when the stored check value (".crc", else ".crc.new") equals the CRC-32 of the file, 0 when
 * not, for an empty name and for a file that does not open. */
int app_flashAssertCrc32(const char *name);

/* For tests of kills during a save: called with "crc-pending" once "<name>.crc.new" is written,
 * "file-replaced" once the file is, and "crc-replaced" at the end. Null removes it. */
void NetdevFiles_setSaveStepHook(void (*hook)(const char *step));

#ifdef __cplusplus
}
#endif

#endif

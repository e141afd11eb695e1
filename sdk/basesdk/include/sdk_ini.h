/* config.ini access. */
#ifndef SDK_INI_H
#define SDK_INI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Where config.ini is looked for, in order: "config.ini" in the working directory; the
 * same name in the directory the porting layer names (sdk_ini_setPortingDirectory); then
 * "/storage/c/config.ini" under the file-system root (sdk_ini_setFileSystemRoot). The first
 * file that opens is read; the others are not. A null or empty text forgets the setting. */
void sdk_ini_setPortingDirectory(const char *directory);
void sdk_ini_setFileSystemRoot(const char *root);

/* Reads config.ini (the first file of the lookup order) and the print settings. Safe to call
 * while the configuration is in use: a live table is kept as it is (never freed or rebuilt),
 * so texts handed out stay valid; only sdk_ini_exit drops it. 1 when a file was read (or the
 * live table came from a file), 0 when no config.ini was found (keys then read as absent). */
int sdk_ini_initialize(void);
/* Prints every entry ("%s = %s \n") at the level of "debug-basesdk-level". Returns 0. */
int sdk_ini_buildTable(void);
/* Frees the table and closes the print log; keys read as absent until the next initialise. */
void sdk_ini_exit(void);
/* The path of the file read, or null when none was (valid until sdk_ini_exit). */
const char *sdk_ini_getPath(void);

/* Format: one "key = value" per line; a line whose first non-blank character is '#' is a
 * comment; lines without '=' are skipped; blanks around key and value are trimmed. */

/* The value of `key`, or null when absent. Keys match without regard to case and
 * '_' reads as '-'; at most 511 characters of a key count; the first definition wins.
 * The text stays valid until sdk_ini_exit and must not be freed. */
const char *sdk_ini_getString(const char *key);
/* Decimal value; 0 when absent or empty. */
int sdk_ini_getInt(const char *key);
/* 1 for "y", "Y", "1" or "yes" in any case; 0 otherwise or when absent. */
int sdk_ini_getBool(const char *key);

#ifdef __cplusplus
}
#endif

#endif

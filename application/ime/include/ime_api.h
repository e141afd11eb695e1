/* The input method module: its four hooks, the "ime" table and the functions behind it.
 *
 * Other modules find the table by name ("ime"): the file sorter and finder spell file names in
 * pinyin through slot 2, the page object for miscellaneous functions looks pinyin and following
 * characters up through slots 3 and 4. */
#ifndef IME_API_H
#define IME_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* The table registered under "ime", in slot order. */
typedef struct ImeApi {
  int (*Ime_switchMode)(int mode);                                    /* 0 */
  int (*Ime_setModeByName)(char *names);                              /* 1 */
  int (*Ime_gbToPinyin)(const unsigned char *text, char *out, int size); /* 2 */
  int (*Ime_lookupPinyin)(char *letters, char **out, int size);       /* 3 */
  int (*Ime_lookupAssociation)(const char *text, char **out, int size); /* 4 */
} ImeApi;

/* The most candidates slot 3 and slot 4 write. */
#define IME_MAX_PINYIN_CANDIDATES 1024
#define IME_MAX_ASSOCIATIONS 1026

/* The module's hooks (the control module's start-up and shutdown lists). Initialise runs once
 * (a second call returns 1 at once), creates the page lookup engine and registers "ime";
 * finalise undoes it. */
int Ime_initialize(void);
int Ime_start(void);
int Ime_stop(void);
int Ime_finalize(void);

/* Opens the input method in a mode (3 english, 4 number, 5 symbol, 8 pinyin): 1 done, 0 when
 * there is no input manager. */
int Ime_switchMode(int mode);
/* Replaces the modes the switch key cycles through (";"-separated names); always 1. */
int Ime_setModeByName(char *names);
/* GB2312 text to pinyin: every hanzi becomes its syllable and one blank, other double-byte
 * characters their two bytes and a blank, single bytes are copied. The output is always
 * terminated within `size` bytes (nothing is written when size <= 0 or out is null); a
 * syllable is written only when it, its blank and the terminator fit. Returns the bytes
 * written without the terminator. */
int Ime_gbToPinyin(const unsigned char *text, char *out, int size);
/* The hanzi or phrases a string of pinyin letters can stand for (apostrophes separate
 * syllables): writes at most IME_MAX_PINYIN_CANDIDATES pointers and returns their number. The
 * strings stay the engine's until the next lookup. The size is not used. */
int Ime_lookupPinyin(char *letters, char **out, int size);
/* The characters that can follow a GB2312 text (a hanzi may carry its reading in lower-case
 * letters): writes at most IME_MAX_ASSOCIATIONS pointers and returns their number. */
int Ime_lookupAssociation(const char *text, char **out, int size);

#ifdef __cplusplus
}
#endif

#endif

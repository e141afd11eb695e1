/* The simulator's smart-card slot (slot 0), kept in the card file <FS-ROOT>CA/smartcard.json:
 *   "inserted" (bool, default true)  the card is in the slot;
 *   "atr"      (hex text, default 3B 6C 00 00 4E 54 49 43 and eight bytes) its answer to reset,
 *              1 to 32 bytes, spaces between the bytes allowed;
 *   "mute"     (bool, default false) every reset fails: a card that cannot be read;
 *   "cardNumber" (text, default "8000302100000001") the bytes a transfer answers with.
 * Other fields are left to their users (the CA kernel keeps its card data in the same file).
 * The file is created with the defaults when it is missing, and rewritten only through a
 * temporary file and a rename, so a reader sees the old or the new file whole. A file that does
 * not parse, or a field of the wrong type, reads as "no card" with one line naming the file and
 * the field; the file is left as it is.
 *
 * While slot 0 is open a watcher thread reads the file every 100 ms and calls the registered
 * status notification with (0, 0) when the card comes in and (0, 1) when it goes out. */
#ifndef WBX_SMARTCARD_H
#define WBX_SMARTCARD_H

#include "tavrix_porting.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WBX_SMARTCARD_DEFAULT_ATR "3B 6C 00 00 4E 54 49 43 00 00 00 00 00 00 00 01"
#define WBX_SMARTCARD_DEFAULT_CARD_NUMBER "8000302100000001"

/* The card as a card file's text gives it (wbx_smartcard_text.cpp). */
typedef struct WbxSmartcardText {
  int inserted;
  int mute;
  uint8_t atr[32];
  int atrLength;
  char cardNumber[64]; /* cut at 63 bytes */
  char error[96];      /* why the text is unreadable: names the field */
} WbxSmartcardText;
/* 1 with `out` filled from the text (missing fields take the defaults), 0 with out->error when
 * the text is not a JSON object or a field has the wrong type or form. */
int WbxSmartcard_parseText(const char *text, size_t length, WbxSmartcardText *out);

/* Fills the five smart-card entries of the porting forwarder table. */
void WbxSmartcard_install(void);

/* The card file's path (under WbxSystem_fsRoot()); empty without a file-system root. */
const char *WbxSmartcard_path(void);

/* Rewrites "inserted" in the card file (the other fields kept; the defaults when the file is
 * missing): 0, or -1 when the file does not parse or cannot be written (it is then left as it
 * is). Works whether or not the middleware runs; the watcher sees the change at its next read. */
int WbxSmartcard_setInserted(int inserted);
/* 1 when the card file says the card is in, 0 when out or unreadable. */
int WbxSmartcard_isInserted(void);

/* One read of the watcher, on the caller's thread: notifies a change since the last read.
 * The watcher thread calls it every 100 ms; tests call it to step the watcher themselves. */
void WbxSmartcard_poll(void);
/* 1 (the default): the watcher thread runs while slot 0 is open. 0: the thread is stopped now
 * and not started by later opens, so that only WbxSmartcard_poll reads the file (for tests). */
void WbxSmartcard_setWatcher(int run);

#ifdef __cplusplus
}
#endif

#endif

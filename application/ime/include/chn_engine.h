/* The keyboard pinyin engine: spellings typed with letters or the phone digits 2-9 (0 separates
 * syllables), hanzi and phrase candidates on pages as wide as the view allows, and after a
 * single hanzi the characters that can follow it. It draws nothing: after a used key
 * ChnEngine_refresh hands the spelling row and the candidate row to the owner's callbacks.
 * One caller at a time (the input manager's window procedure). */
#ifndef CHN_ENGINE_H
#define CHN_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Engine key codes. */
enum ImeEngineKey {
  IME_KEY_LEFT = 128,
  IME_KEY_RIGHT = 129,
  IME_KEY_DELETE = 130,
  IME_KEY_COMMIT = 131,
  IME_KEY_NEXT_PAGE = 132,
  IME_KEY_PREVIOUS_PAGE = 133,
  IME_KEY_DIGIT0 = 134, /* to 143: digits 0 to 9 */
  IME_KEY_LETTER_A = 144 /* to 169: letters a to z */
};

/* Engine states. */
enum { CHN_STATE_SPELLING = 1, CHN_STATE_SELECTING = 2, CHN_STATE_ASSOCIATING = 4 };

/* Row flag bits. */
enum {
  CHN_ROW_SELECTING = 1 << 0, /* spelling row: state 1; candidate row: state 2 or 4 */
  CHN_ROW_PREVIOUS = 1 << 1,
  CHN_ROW_NEXT = 1 << 2,
  CHN_ROW_FORWARD = 1 << 5, /* the last paging went forward: fit from the first string */
  CHN_ROW_ACTIVE = 1 << 6   /* the row takes digits: numbered */
};

#define CHN_ROW_STRING 64
#define CHN_SPELLING_ROW_MAX 15
#define CHN_COMMIT_MAX 16 /* codes of one commit */
#define CHN_KEY_UNUSED_END 5

typedef struct ChnEngine ChnEngine;
/* (owner, strings, count, highlighted index or -1, flags) -> for the spelling row the count, for
 * the candidate row how many of the strings fit (forward with CHN_ROW_FORWARD, else backward). */
typedef int (*ChnEngineRowCallback)(void *owner, const char (*strings)[CHN_ROW_STRING], int count,
                                    int highlight, int flags);

ChnEngine *ChnEngine_new(void *manager);
void ChnEngine_setCallbacks(ChnEngine *engine, void *owner, ChnEngineRowCallback spelling,
                            ChnEngineRowCallback candidates);
/* The result: the number of codes written to `codes` (GB2312, high byte first, at most
 * CHN_COMMIT_MAX) on a commit; else above 0 when the key was used, 0 when not, -1 when it does
 * not apply (digit 0 or 1 with nothing typed), CHN_KEY_UNUSED_END for digit 0 or 1 ending an
 * association. A phrase longer than CHN_COMMIT_MAX leaves the rest to ChnEngine_takeCommitted. */
int ChnEngine_key(ChnEngine *engine, int code, uint16_t *codes);
/* The next piece of a long commit: its count (0 when nothing is left). */
int ChnEngine_takeCommitted(ChnEngine *engine, uint16_t *codes);
void ChnEngine_refresh(ChnEngine *engine);
void ChnEngine_reset(ChnEngine *engine);
void ChnEngine_delete(ChnEngine *engine);
int ChnEngine_state(const ChnEngine *engine);
/* The chosen spellings of the positions before the current one, joined by "'" (for the view's
 * prefix); its length. */
int ChnEngine_spellingPrefix(const ChnEngine *engine, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif

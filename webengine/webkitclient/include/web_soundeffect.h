/* The browser side of page sound effects.
 *
 * Pages attach short sounds to user actions (a key on a focused element, the focus leaving a
 * button, a form's submit, the pointer, a system event, the page's load and unload) with the
 * "soundeffect-*" style properties and the Eventgroup script object. The page scripts read
 * them; the browser decides for each action which description applies (the element's own, the
 * document's event groups and style rules, else the "soundeffect" module's configuration) and
 * asks the module, through its function table, to open, play and stop the sound, keeping the
 * module's register of (element, action, key) -> handle.
 *
 * The module ("soundeffect" in the SDK module registry) reaches the browser through the
 * four-entry table below. Everything here runs on the middleware thread.
 */
#ifndef WEB_SOUNDEFFECT_H
#define WEB_SOUNDEFFECT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The browser's sound interface table. */
typedef struct WebkitSoundEffectOps {
  void *userData; /* 0 */
  /* -1 for any request. */
  int (*query)(void *userData, int request, uintptr_t value);
  /* Code 3 switches the process-wide sound-effects-enabled switch to (value != 0); -1. */
  int (*control)(void *userData, int code, uintptr_t value);
  /* Code 9 plays the sound of an engine-side action (record: WebkitSoundEffectRecord); 10 and
   * 11 are accepted and do nothing: 1. Other codes: -1. */
  int (*notify)(void *userData, int code, uintptr_t record);
} WebkitSoundEffectOps;

/* The notify record of code 9, also the record of the module callback (instance, 9, record, 0):
 * the page side's id of the document, a reserved word, the key code (0 for engine actions), a
 * reserved word, the element (as the browser names it) and the action's keyword id. */
typedef struct WebkitSoundEffectRecord {
  uintptr_t document;
  uintptr_t reserved1;
  uintptr_t key;
  uintptr_t reserved2;
  uintptr_t element;
  uintptr_t action;
} WebkitSoundEffectRecord;

/* Slots of the "soundeffect" module's table that the browser calls. */
enum {
  WEBKIT_SOUND_SLOT_REGISTER = 0,   /* int (uintptr_t element, int action, int key, int handle) */
  WEBKIT_SOUND_SLOT_UNREGISTER = 2, /* int (int handle): -1 when not registered */
  WEBKIT_SOUND_SLOT_FIND = 3,       /* int (uintptr_t element, int action, int key): handle or -1 */
  WEBKIT_SOUND_SLOT_DEFAULT_PATH = 4, /* int (char *out, int size): 0 when none */
  WEBKIT_SOUND_SLOT_CONFIG = 5,     /* int (const void *action, int key, int one, const char **url,
                                       int *volume, int *times, int *playControl): non-zero when
                                       configured; the action is a keyword id (mode one), the URL
                                       points into the module's configuration */
  WEBKIT_SOUND_SLOT_OPEN = 8,       /* int (const char *path): handle or -1 */
  WEBKIT_SOUND_SLOT_PLAY = 9,       /* int (int handle, int volume, int times, int, int) */
  WEBKIT_SOUND_SLOT_STOP = 10,      /* int (int handle) */
  WEBKIT_SOUND_SLOTS = 11
};
#define WEBKIT_SOUND_CONFIG_TEXT 256

/* Keyword ids of actions and play controls. */
#define WEBKIT_SOUND_ONBLUR 670
#define WEBKIT_SOUND_ONCHANGE 671
#define WEBKIT_SOUND_ONCLICK 672
#define WEBKIT_SOUND_ONDBLCLICK 674
#define WEBKIT_SOUND_ONFOCUS 683
#define WEBKIT_SOUND_ONKEYDOWN 686
#define WEBKIT_SOUND_ONKEYPRESS 687
#define WEBKIT_SOUND_ONKEYUP 688
#define WEBKIT_SOUND_ONLOAD 689
#define WEBKIT_SOUND_ONMOUSEDOWN 690
#define WEBKIT_SOUND_ONMOUSEOUT 692
#define WEBKIT_SOUND_ONMOUSEOVER 693
#define WEBKIT_SOUND_ONMOUSEUP 694
#define WEBKIT_SOUND_ONSELECT 697
#define WEBKIT_SOUND_ONSUBMIT 698
#define WEBKIT_SOUND_ONEVENTTRIGGER 699
#define WEBKIT_SOUND_STOP 709
#define WEBKIT_SOUND_ONUNLOAD 717
#define WEBKIT_SOUND_DEFAULT 718 /* the play control that starts a sound */
/* The module configuration's play controls "default" and "play" (its "stop" is 709 too). */
#define WEBKIT_SOUND_CONFIG_DEFAULT 255
#define WEBKIT_SOUND_CONFIG_PLAY 2

/* The keyword of an id ("" for an unknown one), and the id of a keyword (0 when unknown; the
 * page scripts' rules: at most 36 characters of 1-126, any case, "-apple-"/"-khtml-" read as
 * "-webkit-"). */
const char *webkit_soundeffect_keyword(int id);
int webkit_soundeffect_keyword_id(const char *text);

/* The four-entry table. */
const WebkitSoundEffectOps *webkit_soundeffect_get_ops(void);
/* The table initialiser the module calls when it starts: 1. */
int webkit_soundeffect_init_ops(void);
/* The module stops: the browser forgets its cached copy of the module's table. */
void webkit_soundeffect_forget_module(void);
/* Copies the current page's sound base path into buf when it is longer than 2 characters and
 * shorter than size: 1, else 0. */
int webkit_soundeffect_base_path(char *buf, int size);
/* Asks the module (when registered) to notify the browser with code 9 and the record
 * (document, 0, 0, 0, element, action) through its callback hook. 1 when the module was asked. */
int webkit_soundeffect_engine_action(uintptr_t document, uintptr_t element, int action);

#ifdef __cplusplus
}
#endif

#endif

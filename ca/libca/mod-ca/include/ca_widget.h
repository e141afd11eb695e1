/* The CA widget store: what the CA side wants on screen (prompts, OSD texts, the card id, mail
 * and disentitle icons, the progress strip) becomes on-screen message items of the message
 * manager, which pages read by sequence id when a CA event 5350-5391 announces them.
 *
 * Show and hide calls come from any thread and only fill the widget and queue a status; the
 * CA timer tick (the DVB core's SI thread) applies one queued status per widget and tick. */
#ifndef CA_WIDGET_H
#define CA_WIDGET_H

#include <stdint.h>

#include "message_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Widget kinds. */
enum CaWidgetKind {
  CA_WIDGET_PROMPT = 1,
  CA_WIDGET_OSD_TOP = 2,
  CA_WIDGET_OSD_BOTTOM = 3,
  CA_WIDGET_CARD_ID = 4,
  CA_WIDGET_MAIL = 5,
  CA_WIDGET_MAIL_FULL = 6,
  CA_WIDGET_DISENTITLE = 7,
  CA_WIDGET_DISENTITLE_FULL = 8,
  CA_WIDGET_PROGRESS = 9,
  CA_WIDGET_USER_PROMPT = 10
};
#define CA_WIDGET_ITEMS 11
#define CA_WIDGET_QUEUE 8
#define CA_WIDGET_SHOWN 1
#define CA_WIDGET_HIDDEN 2

/* Group sizes of every widget's message item: input boxes, labels, radios, buttons,
 * background images, foreground images. */
#define CA_WIDGET_INPUTBOXES 4
#define CA_WIDGET_LABELS 8
#define CA_WIDGET_RADIOS 4
#define CA_WIDGET_BUTTONS 4
#define CA_WIDGET_PLACEMENTS 1
#define CA_WIDGET_PROGRESSES 1

/* A text entry (label). */
typedef struct CaWidgetText {
  int32_t id;                 /* field 1 */
  char text[512];             /* field 2 */
  char styleClass[16];        /* field 33 */
  int32_t displayCount;       /* field 34 */
  char color[32];             /* field 35 */
  int32_t values[5];          /* fields 36 to 39; the fifth is not passed */
  char caName[32];            /* field 40 */
} CaWidgetText;
/* An input entry. */
typedef struct CaWidgetInput {
  int32_t id;                 /* field 1 */
  int32_t isPassword;         /* field 3 */
  char caption[32];           /* field 2 */
  char text[32];              /* field 7 */
} CaWidgetInput;
/* A radio entry. */
typedef struct CaWidgetRadio {
  int32_t id;                 /* field 1 */
  int32_t disabled;           /* field 4 */
  int32_t selected;           /* field 6 */
  char caption[512];          /* field 2 */
} CaWidgetRadio;
/* A button entry. */
typedef struct CaWidgetButton {
  int32_t id;                 /* field 1 */
  int32_t graphical;          /* field 8: "graphical" when set, "standard" when not */
  int32_t isFocus;            /* field 5 */
  int32_t clicked;            /* field 9 */
  char caption[32];           /* field 2 */
} CaWidgetButton;
/* A placement entry. */
typedef struct CaWidgetPlacement {
  int32_t x, y, width, height; /* fields 23 to 26 */
  int32_t transparency;        /* field 30 */
  int32_t isBackground;        /* field 29 */
  char styleName[24];          /* field 27 */
  char background[32];         /* field 28 */
} CaWidgetPlacement;
/* A progress entry. */
typedef struct CaWidgetProgress {
  int32_t progress;            /* field 31 */
  char styleName[24];          /* field 32 */
} CaWidgetProgress;

/* A dialog description: every widget field from the first word through the progress entries. */
typedef struct CaDialogDescription {
  int32_t word;
  int32_t textCount, inputCount, radioCount, buttonCount, placementCount, progressCount;
  CaWidgetText texts[CA_WIDGET_LABELS];
  CaWidgetInput inputs[CA_WIDGET_INPUTBOXES];
  CaWidgetRadio radios[CA_WIDGET_RADIOS];
  CaWidgetButton buttons[CA_WIDGET_BUTTONS];
  CaWidgetPlacement placements[CA_WIDGET_PLACEMENTS];
  CaWidgetProgress progresses[CA_WIDGET_PROGRESSES];
} CaDialogDescription;

/* What a dialog's callback gets when the page closes the message. */
typedef struct CaDialogResult {
  int32_t type;            /* header field 10 */
  int32_t selectedRadio;   /* header field 21 */
  int32_t clickedButton;   /* header field 22 */
  int32_t inputCount;      /* header field 17 */
  struct {
    int32_t isPassword;    /* input field 3 */
    char text[512];        /* input field 7 */
  } inputs[CA_WIDGET_INPUTBOXES];
} CaDialogResult;
typedef void (*CaDialogCallback)(const CaDialogResult *result);

/* Display properties of the OSD widgets (CA_OSD_setProperty, `kind` 1 or 2) and of the card id
 * widget (CA_cardid_setProperty). */
typedef struct CaWidgetProperty {
  int32_t kind;
  CaDialogCallback callback;
  int32_t displayCount;
  int32_t interval, duration;   /* fields 38 and 39 */
  int32_t labelX, labelY;       /* fields 36 and 37 (card id) */
  char styleClass[16];
  char color[32];
  char background[32];
  char caName[32];
  int32_t x, y, width, height;  /* -1 in x keeps the OSD position */
  int32_t transparency, isBackground;
} CaWidgetProperty;

/* ---- Store (the module object; the SI thread's tick) ------------------------------------ */
int CAManager_widget_new(void);
int CAManager_widget_destroy(void);
/* The item index of a kind, or -1. */
int CAManager_widget_getIndex(void *store, int kind);
/* Queues a status (1 show, 2 hide) on an item; -1 when seven are pending. */
int CAManager_widget_sendStatus(int item, int status);
int CAManager_widget_procEvent(int type, uintptr_t p1, uintptr_t p2);
int CAManager_widget_process(int item);
/* The event code of the item's current status for its kind; 0 for a bad kind. */
int CAManager_widget_getMessageType(int item, int kind);
/* Close callback of the widgets' message items. */
void CAManager_widget_CBK(MessageItem *item);

/* ---- Show and hide (any thread) ---------------------------------------------------------- */
void CA_prompt_show(int code, const char *text, int timeoutS);
void CA_prompt_hide(void);
void CA_dialog_show(int code, const CaDialogDescription *description, CaDialogCallback callback, int timeoutS);
void CA_dialog_hide(void);
void CA_prompt_show_user(int code, const char *text, int timeoutS);
void CA_prompt_hide_user(void);
void CA_prompt_setProperty(int code, const char *text, int timeoutS);
void CA_OSD_show(int kind, int timeoutS, const char *text, int interval);
void CA_OSD_hide(int kind);
void CA_OSD_setProperty(const CaWidgetProperty *property);
void CA_cardid_show(const char *text, int timeoutS, int x, int y);
void CA_cardid_hide(void);
void CA_cardid_setProperty(const CaWidgetProperty *property);
void CA_mail_show(int kind, int timeoutS);
void CA_mail_hide(int kind);
void CA_disentitle_show(int kind, int timeoutS);
void CA_disentitle_hide(int kind);
void CA_progressStrip_show(int progress, const char *topText, const char *bottomText);
void CA_progressStrip_hide(void);

/* ---- Tables (ca_widget_tables.cpp) ------------------------------------------------------- */
/* The GBK text of a prompt code, or null when the code has no row. */
const char *CAManager_widget_promptText(int code);
/* The style name of a style id (unknown ids: entry 0). */
const char *CAManager_widget_styleName(int id);
/* The style id of a mail kind 1 to 7, -1 for another. */
int CAManager_widget_mailStyleId(int kind);
/* The number of rows of the prompt table. */
int CAManager_widget_promptRows(void);

#ifdef __cplusplus
}
#endif

#endif

/* The message manager: the store of the box's on-screen messages (dialogs and prompts made of
 * labels, input boxes, radio buttons, buttons and images). The CA widget service raises them
 * and the pages' message objects read and answer them; drawing and keys belong to those users.
 *
 * Messages are MessageItem records in one list, newest first, each with a sequence id. Every
 * field is read and written by (kind, index, field id):
 *   kind 1  the message itself (index ignored);
 *   kind 2  radios, 3 labels, 4 input boxes, 5 buttons, 6 background images, 7 foreground
 *           images (index from 0, below the group's used count).
 *
 * Threads: the CA timers and the page scripts call from different threads. Every call takes
 * the manager's one recursive lock, so callers need no lock of their own. Text reads hand out
 * pointers into the record, valid until that message is changed or freed. */
#ifndef MESSAGE_MANAGER_H
#define MESSAGE_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Field sizes of the texts (bytes, with the terminator). */
#define MESSAGE_TEXT_BYTES 512
#define MESSAGE_SHORT_TEXT_BYTES 32
#define MESSAGE_LABEL_TYPE_BYTES 16

/* Kinds of MessageManager_setMessageField / _getMessageField. */
enum {
  MESSAGE_KIND_MESSAGE = 1,
  MESSAGE_KIND_RADIO = 2,
  MESSAGE_KIND_LABEL = 3,
  MESSAGE_KIND_INPUTBOX = 4,
  MESSAGE_KIND_BUTTON = 5,
  MESSAGE_KIND_BACKGROUND_IMAGE = 6,
  MESSAGE_KIND_FOREGROUND_IMAGE = 7
};

/* Field ids. Kind 1: */
enum {
  MESSAGE_FIELD_ID = 1,
  MESSAGE_FIELD_TYPE = 10,
  MESSAGE_FIELD_PRIORITY = 11,
  MESSAGE_FIELD_LANGUAGE = 12,
  MESSAGE_FIELD_CLOSE_CALLBACK = 13, /* write only */
  MESSAGE_FIELD_LABEL_COUNT = 14,
  MESSAGE_FIELD_RADIO_COUNT = 15,
  MESSAGE_FIELD_BUTTON_COUNT = 16,
  MESSAGE_FIELD_INPUTBOX_COUNT = 17,
  MESSAGE_FIELD_BACKGROUND_COUNT = 18,
  MESSAGE_FIELD_FOREGROUND_COUNT = 19,
  MESSAGE_FIELD_TIMEOUT = 20,
  MESSAGE_FIELD_SELECTED_RADIO = 21, /* read only: index of the first selected radio */
  MESSAGE_FIELD_CLICKED_BUTTON = 22  /* read only: index of the first clicked button */
};
/* Group items (kinds 2 to 7). */
enum {
  MESSAGE_FIELD_CAPTION = 2,
  MESSAGE_FIELD_IS_PASSWORD = 3,
  MESSAGE_FIELD_DISABLED = 4,
  MESSAGE_FIELD_IS_FOCUS = 5,   /* exclusive */
  MESSAGE_FIELD_SELECTED = 6,   /* exclusive */
  MESSAGE_FIELD_TEXT = 7,
  MESSAGE_FIELD_STYLE = 8,
  MESSAGE_FIELD_CLICKED = 9,    /* exclusive */
  MESSAGE_FIELD_X = 23,
  MESSAGE_FIELD_Y = 24,
  MESSAGE_FIELD_WIDTH = 25,
  MESSAGE_FIELD_HEIGHT = 26,
  MESSAGE_FIELD_IMAGE_TYPE = 27,
  MESSAGE_FIELD_IMAGE_COLOR = 28,
  MESSAGE_FIELD_IS_BACKGROUND = 29,
  MESSAGE_FIELD_TRANSPARENCY = 30,
  MESSAGE_FIELD_PERCENT = 31,
  MESSAGE_FIELD_FOREGROUND_TYPE = 32,
  MESSAGE_FIELD_LABEL_TYPE = 33,
  MESSAGE_FIELD_TIMES = 34,
  MESSAGE_FIELD_LABEL_COLOR = 35,
  MESSAGE_FIELD_LABEL_X = 36,
  MESSAGE_FIELD_LABEL_Y = 37,
  MESSAGE_FIELD_INTERVAL = 38,
  MESSAGE_FIELD_DURATION = 39,
  MESSAGE_FIELD_CA_NAME = 40
};

typedef struct MessageRadio {
  int32_t id;
  char caption[MESSAGE_TEXT_BYTES];
  int32_t selected;
  int32_t disable;
} MessageRadio;

typedef struct MessageLabel {
  int32_t id;
  char caption[MESSAGE_TEXT_BYTES];
  char type[MESSAGE_LABEL_TYPE_BYTES];
  int32_t times;
  char color[MESSAGE_SHORT_TEXT_BYTES];
  int32_t x;
  int32_t y;
  int32_t interval;
  int32_t duration;
  char caName[MESSAGE_SHORT_TEXT_BYTES];
} MessageLabel;

typedef struct MessageInputBox {
  int32_t id;
  int32_t isPassword;
  char caption[MESSAGE_TEXT_BYTES];
  char text[MESSAGE_TEXT_BYTES];
} MessageInputBox;

typedef struct MessageButton {
  int32_t id;
  char style[MESSAGE_TEXT_BYTES];
  char caption[MESSAGE_TEXT_BYTES];
  int32_t clicked;
  int32_t disabled;
  int32_t isFocus;
} MessageButton;

typedef struct MessageBackgroundImage {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t isBackground;
  int32_t transparency;
  char type[MESSAGE_SHORT_TEXT_BYTES];
  char color[MESSAGE_SHORT_TEXT_BYTES];
} MessageBackgroundImage;

typedef struct MessageForegroundImage {
  int32_t percent;
  char type[MESSAGE_SHORT_TEXT_BYTES];
} MessageForegroundImage;

typedef struct MessageItem MessageItem;
typedef void (*MessageCloseCallback)(MessageItem *item);

/* The six groups are kept in this order in the count and capacity arrays. */
enum {
  MESSAGE_GROUP_INPUTBOX = 0,
  MESSAGE_GROUP_RADIO = 1,
  MESSAGE_GROUP_LABEL = 2,
  MESSAGE_GROUP_BUTTON = 3,
  MESSAGE_GROUP_BACKGROUND = 4,
  MESSAGE_GROUP_FOREGROUND = 5,
  MESSAGE_GROUP_COUNT = 6
};

struct MessageItem {
  MessageInputBox **inputBoxs;
  MessageRadio **radios;
  MessageLabel **labels;
  MessageButton **buttons;
  MessageBackgroundImage **backgroundImage;
  MessageForegroundImage **frontgroundImage;
  int32_t used[MESSAGE_GROUP_COUNT];     /* items in use per group */
  int32_t capacity[MESSAGE_GROUP_COUNT]; /* items allocated per group */
  int32_t id;
  int32_t type;
  char language[MESSAGE_TEXT_BYTES];
  int32_t priority;
  int32_t timeout;
  MessageCloseCallback close;
  MessageItem *next;
};

/* Module hooks (control). initialize creates the manager when there is none: 1. start: 1;
 * stop does nothing. finalize frees every message in the list (no close callbacks run) and
 * the manager. */
int MessageManager_initialize(void);
int MessageManager_start(void);
int MessageManager_stop(void);
int MessageManager_finalize(void);

/* A new record (not yet in the list) with that many zero-filled items per group; each
 * group's used count and capacity are its count (a negative count is 0). Null when memory
 * is short. */
MessageItem *MessageManager_createMessage(int inputBoxs, int labels, int radios, int buttons,
                                          int backgroundImages, int foregroundImages);
/* Links the item at the head of the list with the next sequence id (an item already in the
 * list moves to the head). Nothing without a manager or for null. */
void MessageManager_addMessage(MessageItem *item);
/* Unlinks the item when it is in the list. */
void MessageManager_removeMessage(MessageItem *item);
/* The newest message with that id, or null. */
MessageItem *MessageManager_findMessageById(int id);
/* Runs the item's close callback; without one (or without item) logs it. */
void MessageManager_notifyClose(MessageItem *item);
/* notifyClose, removeMessage, freeMessage. */
void MessageManager_closeMessage(MessageItem *item);
/* Frees every item, the arrays and the record (unlinking it first); null is ignored. */
void MessageManager_freeMessage(MessageItem *item);
/* Clears the first word of every allocated item and sets the used counts (each cut to
 * 0..capacity). Texts and other fields stay. */
void MessageManager_resetMessage(MessageItem *item, int inputBoxs, int labels, int radios, int buttons,
                                 int backgroundImages, int foregroundImages);

/* Writes a field: an int32 field takes the value, a text field the text `(const char *)value`
 * (null leaves it empty; cut to the field less one byte), id 13 of kind 1 the close callback.
 * Results: kinds 2 to 7 give 1 for a known field, -1 for an unknown field or a bad index; kind
 * 1 gives -1 always (the value is still written); -1 for a null item or an unknown kind. */
int MessageManager_setMessageField(MessageItem *item, int kind, int index, int fieldId, intptr_t value);
/* Reads a field: an int32 field into `*(int32_t *)out`, a text field as a pointer into the
 * record into `*(const char **)out`. Results as for writes; a read of an unknown kind-2 id
 * gives 1 and writes nothing; a null out gives -1. */
int MessageManager_getMessageField(MessageItem *item, int kind, int index, int fieldId, void *out);

/* The number of messages in the list (diagnostics and tests). */
int MessageManager_count(void);

#ifdef __cplusplus
}
#endif

#endif

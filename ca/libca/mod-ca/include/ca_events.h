/* The CA events posted to pages. Each reaches pages as a system event (type 32774 = 0x8006,
 * the DOM event "systemevent") with p1 the code below and p2 the value. */
#ifndef CA_EVENTS_H
#define CA_EVENTS_H

/* The event type of every CA post through "control" slot 1. */
#define CA_SYSTEM_EVENT_TYPE 32774
/* The kind every caller of camanager_tavrix_event_post passes (only logged). */
#define CA_EVENT_KIND 256

enum CAEventCode {
  CA_EVENT_CARD_IN = 5300,           /* 0: a card was inserted and accepted after reset */
  CA_EVENT_CARD_OUT = 5301,          /* 0: the card was removed */
  CA_EVENT_CA_MATCHED = 5311,        /* 0: a CA kernel accepted the card, or a card-less type was forced */
  CA_EVENT_CA_UNMATCHED = 5312,      /* 0: no CA kernel accepted the inserted card */
  CA_EVENT_PROMPT_SHOW = 5350,       /* message sequence id: CA prompt shown */
  CA_EVENT_PROMPT_HIDE = 5351,
  CA_EVENT_OSD_TOP_SHOW = 5355,      /* top OSD text */
  CA_EVENT_OSD_TOP_HIDE = 5356,
  CA_EVENT_OSD_BOTTOM_SHOW = 5360,   /* bottom OSD text */
  CA_EVENT_OSD_BOTTOM_HIDE = 5361,
  CA_EVENT_CARD_ID_SHOW = 5365,      /* card id */
  CA_EVENT_CARD_ID_HIDE = 5366,
  CA_EVENT_MAIL_NEW = 5370,          /* new-mail icon shown */
  CA_EVENT_MAIL_FULL = 5371,         /* mail-box-full icon shown */
  CA_EVENT_MAIL_HIDE = 5372,         /* mail icon hidden */
  CA_EVENT_DISENTITLE_SHOW = 5375,   /* disentitle notice shown */
  CA_EVENT_DISENTITLE_FULL = 5376,   /* disentitle-full notice shown */
  CA_EVENT_DISENTITLE_HIDE = 5377,   /* disentitle notice hidden */
  CA_EVENT_PROGRESS_SHOW = 5380,     /* progress strip */
  CA_EVENT_PROGRESS_HIDE = 5381,
  CA_EVENT_USER_PROMPT_SHOW = 5390,  /* user prompt */
  CA_EVENT_USER_PROMPT_HIDE = 5391,
  CA_EVENT_BUY_CANCEL = 8305,        /* 0: the kernel's buy message of type 0 */
  CA_EVENT_TEST_NOTICE = 8381,       /* 0: test notification of the simulation and the simulated kernel */
  CA_EVENT_TEST_OSD = 21037,         /* string id of a test OSD text */
  CA_EVENT_TEST_OSD_HIDE = 21038     /* 0: that text is withdrawn */
};

#endif

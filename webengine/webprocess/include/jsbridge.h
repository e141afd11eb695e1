/* The bridge between pages and the box.
 *
 * The extension objects live in the box process, in box-side JavaScript contexts (one
 * global context per page frame). A page in the web process sees one proxy per property of
 * the registry's holder object; the proxies forward every access over a Unix-socket
 * connection to the box, and the box can call back into the page (page functions, DOM
 * events, scripts). This library holds both ends and needs only JavaScriptCore and a
 * socket: the page side (jsbridge_page_*) runs in the web process, the box side
 * (jsbridge_server_*) on the middleware thread.
 *
 * ---- Wire protocol, version 2 ----
 * Every message: u32 length of what follows, u8 type, u32 sequence, u64 frame, body.
 * All integers little-endian; doubles as IEEE-754 binary64 little-endian.
 *   type 1 REQUEST  body: u8 operation, operands        answered by exactly one REPLY
 *   type 2 REPLY    body: u8 status, result             sequence = the request's
 *   type 3 NOTICE   body: u8 operation, operands        never answered
 * Status: 0 done (result follows), 1 exception (result: the message as a string value, or
 * an object by value {name, message} naming the error's type, such as "TypeError"),
 * 2 refused (frame unknown or not trusted, bad request; result: message string).
 * Trust: a main frame gets objects when the URL the box's view committed for the page is
 * trusted (what the web process reports is only waited for); a subframe when, in addition,
 * its URL and its real security origin are trusted (an opaque origin never is). A connection
 * speaks only for the pages the engine runs in its web process: an OPEN naming another page
 * is refused (status 2), and trust is read per connection and page.
 * Either side may send a REQUEST while it waits for a REPLY; the waiting side serves it
 * (nested) and keeps waiting. A REPLY nobody waits for any more (after a time-out) is dropped.
 *
 * Operations, page to box (frame = the calling frame):
 *   1 HELLO     u16 version                   -> u16 version of the box; a page side of another
 *               version is refused (status 2), and a page side refuses a box of another version
 *   2 OPEN      u64 page, u8 main frame, string url, string origin (the frame's security
 *               origin as its document reports it, "null" when opaque)
 *                                             -> u32 n, n x (string name, value): what to
 *               install on the page's global object (n = 0 for an untrusted frame), then the
 *               frame's settings record (a record, below), for every frame, trusted or not:
 *               what the page scripts of the box read (navigator texts, view kind, screen size)
 *   3 GET       u64 ref, string name          -> value (tag ABSENT when there is no such property),
 *               then from the box u8 1 when the member is a method (a data property holding a
 *               function): the page side may keep it and answer later reads of the member itself
 *               (until it sets or deletes the member, or lets the function go)
 *   4 SET       u64 ref, string name, value   -> undefined
 *   5 CALL      u64 ref, value this, u32 n, n x value -> value, then from the box u8 1 when the
 *               function was kept and its member no longer holds it: the page reads it again
 *   6 CONSTRUCT u64 ref, u32 n, n x value     -> value
 *   7 DELETE    u64 ref, string name          -> boolean
 *   8 KEYS      u64 ref                       -> u32 n, n x string
 *   9 RELEASE   (NOTICE) u32 n, n x (u64 ref, u32 count): the sender dropped `count`
 *               receipts of references the receiver handed out
 *  10 GONE      (NOTICE) the frame went away: every reference of the frame is released
 * Box to page: CALL, GET, SET, CONSTRUCT, DELETE, KEYS and RELEASE on page references, and
 *  11 EVENT     string name, value fields     -> u8 consumed, value returned by the handler
 *               (also as a NOTICE: an asynchronous event)
 *  12 SCRIPT    string source                 -> value
 *  13 KEY       u64 page, string name, f64 keyCode, f64 charCode, string key,
 *               string keyIdentifier, u16 bits, f64 rawCode, f64 rawFlags, f64 param,
 *               f64 numericType, string command, string insert, u16 scroll
 *                                             -> u8 consumed, i32 answer, u8 edited, u8 scrolled,
 *                                                u8 real
 *  14 PAGESTATE u64 page                      -> u32 flags, f64 sinceLoadMs, string url
 *  16 GLOBAL                                  -> the frame's own global object (window) as a
 *               reference owned by the page (tag 5), whatever the rule for page data
 *  KEY and PAGESTATE carry frame 0 and name the engine's page: the page side picks the page's
 *  focused frame (else its top frame), trusted or not, from the document's real focus state
 *  read in the frame's isolated script world (jsbridge_page_frame_keys_world). A page side without them refuses
 *  them as requests for an unknown frame, which the box reads as "not delivered".
 *  KEY bits: 1 shift, 2 ctrl, 4 alt, 8 raw codes, 16 edit, 32 activate, 64 keypress
 *  listeners count as "irkeypress" listeners, 128 numeric type, 256 param, 512 real input,
 *  1024 sounds: the request carries f64 soundKey after `scroll` (the key code the page's sound
 *  effects are looked up by), and the answer carries after `real` the page's sound
 *  descriptions for the key, read once the page's handlers and the key's default are done:
 *    u8 present; when 1: u64 frame, u64 previous frame (the frame `previous` belongs to, which
 *    a focus move can leave for another), u32 document, u32 focused, u32 previous, u32 form (the
 *    page side's ids of the document and of the elements, 0 none), u32 flags (1 the focused element
 *    is a submit control of `form`, 2 the document listens for "irkeypress", 4 a stop request
 *    is pending for `stopElement`), u32 stopElement, string base path, u32 dropped (beyond
 *    JSBRIDGE_MAX_SOUNDS), u32 n, n x (u8 who, u16 action, i32 volume, u16 play control,
 *    i32 play times, string source). Actions and play controls are keyword ids (0 none).
 *  A page side that answers without them (an older one) leaves the sounds unanswered.
 *  15 REALKEY  (NOTICE, page to box) the engine's copy of a real key went through (its key up).
 *  17 PAGEREQUEST (NOTICE, page to box) string name, record: a page script of the box asks the
 *               box for something (move its window, a declared page size, a history step), from
 *               any frame, trusted or not. The box hands it to the handler registered for the
 *               name with the frame's own page and kind (never a page the record names); a
 *               request with an unknown name or a bad or oversized record is dropped, and the
 *               first drop of each kind on a connection is logged.
 *  18 PAGENOTICE  (NOTICE, box to page) string name, record: delivered to the page scripts of
 *               the frame (trusted or not), whose runtime hands it to the modules that listen.
 *  19 NAVIGATE  u64 page, u8 what, u8 bits     -> u8 consumed, u8 moved, i32 x, i32 y, i32 width,
 *               i32 height, u32 n, n x string: the arrow keys' focus moves, in the page's focused
 *               frame as for KEY. what 0: at a key-down, before anything is dispatched, the page
 *               side records the focused element and the window-focus flag (bits 1); 3 to 6
 *               (up, down, left, right): the move, after the key's dispatch left it alone (bits 2
 *               the cycle-focus switch, 4 a move that finds nothing counts as handled); 1: the
 *               first focus of a loaded page (bits 1 the page is visible, 8 the first-focus
 *               setting). consumed: the focus moved, the page scrolled or the move counts as
 *               handled; moved: a candidate was chosen and (x, y, width, height) is its focus
 *               rectangle (0, 0, 0, 0 when its size is the screen size); then the move's log lines.
 *               A frame without the page scripts answers not consumed. bits 16 (sounds): the
 *               request carries f64 soundKey after `bits`; at what 0 the page side also notes the
 *               element focused as the key begins, and after a move the answer carries after the
 *               log lines the page's sound descriptions of the key as KEY's answer does, read in
 *               the frame that has the focus once the move is done (its `previous` is the element
 *               noted at what 0, in the frame the key began in).
 * Records: an object by value (tag 8) of at most JSBRIDGE_MAX_RECORD_FIELDS fields whose values
 * are undefined, null, booleans, numbers or strings of at most JSBRIDGE_MAX_RECORD_TEXT UTF-8
 * bytes.
 *
 * Values: u8 tag, then
 *   0 undefined | 1 null | 2 boolean (u8) | 3 number (f64)
 *   4 string (u32 n, n x u16 UTF-16 units)
 *   5 reference owned by the sender (u64 id, u8 kind: 0 object, 1 function, 2 array)
 *   6 reference owned by the receiver (u64 id): a reference handed back
 *   7 array by value (u32 n, n x value) | 8 object by value (u32 n, n x (string, value))
 *   9 absent (only as a GET result)
 * Cross-page references (version 2): the box may hand a page object of frame A (a proxy it
 * holds, such as A's window from GLOBAL) to frame B as a reference owned by the box (tag 5).
 * B's GET, SET, CALL, CONSTRUCT, KEYS and DELETE on it are served by the box, which forwards
 * them to A (nested requests, with the usual time-out); handed to A itself, the box sends it as
 * A's own object (tag 6). The box forwards only while both frames are trusted (checked on every
 * request). Once A has gone, B's reads of it answer undefined, its writes are dropped, its keys
 * are none, and a call or construct raises "frame gone".
 * Reference kinds 16 to 31 (box to page, version 2) mark a function whose argument (kind - 16)
 * the page sends as a reference of its own (tag 5), whatever its kind: the box registers such
 * functions by name (jsbridge_set_reference_argument); `registerGlobalObject` sends its object
 * so, and the box keeps the one object of the registering page, not a copy.
 * A reference id names one object for the whole life of the frame; every time a side sends
 * it as tag 5 it counts one receipt, and RELEASE hands receipts back, so a reference sent
 * again while its release is on the way stays alive. The box sends objects, arrays and
 * functions as references; the page sends functions as references and plain arrays and
 * objects by value (at most JSBRIDGE_MAX_ITEMS items each, JSBRIDGE_MAX_DEPTH levels).
 */
#ifndef JSBRIDGE_H
#define JSBRIDGE_H

#include <JavaScriptCore/JavaScript.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JSBRIDGE_PROTOCOL_VERSION 2
#define JSBRIDGE_MAX_ITEMS 1024
#define JSBRIDGE_MAX_DEPTH 8
/* The time-out of a box-to-page request when the caller passes 0 or less. */
#define JSBRIDGE_DEFAULT_TIMEOUT_MS 3000

/* ---- Page side (web process) ---- */

typedef struct JsBridgePage JsBridgePage;

/* Takes over the connected socket (closed by jsbridge_page_destroy) and greets the box.
 * Null when the box does not answer or speaks another version. */
JsBridgePage *jsbridge_page_create(int fd);
void jsbridge_page_destroy(JsBridgePage *page);
/* The page's global context of `frame` was (re)created: any earlier one of the frame is
 * gone; the box decides what the frame gets. Returns the number of proxies installed
 * (0 for an untrusted frame), or -1 when the box cannot be reached. */
int jsbridge_page_frame_cleared(JsBridgePage *page, uint64_t pageId, uint64_t frame, int isMainFrame,
                                const char *url, JSGlobalContextRef ctx);
/* The frame's isolated script world (a context of the same page that the page's scripts cannot
 * reach): the box's half of the key dispatch runs there, reading the document's real focus
 * state. Without it that half runs in the frame's own context. 0, or -1 for an unknown frame. */
int jsbridge_page_frame_keys_world(JsBridgePage *page, uint64_t frame, JSGlobalContextRef keysCtx);
/* Every frame will be given its isolated world right after its clearing: until it has been,
 * the frame answers key and state requests as a frame without state (nothing of the box's
 * half runs in the page's own world). */
void jsbridge_page_use_keys_worlds(JsBridgePage *page);
/* Readies the next of the page scripts' sources for the frames of ctx's context group (any
 * context of the web process's frames): it is evaluated once in ctx, so that a frame's clearing
 * finds its compiled program. 1 when one was readied (call again for the next), 0 when all
 * are. */
int jsbridge_page_prepare_scripts(JSContextRef ctx);
/* The frame went away: its references are released at once. */
void jsbridge_page_frame_gone(JsBridgePage *page, uint64_t frame);
/* Serves what the box sent (events, scripts, calls) for up to timeoutMs (0: only what has
 * arrived). Returns the number of messages served, or -1 when the connection is closed. */
int jsbridge_page_serve(JsBridgePage *page, int timeoutMs);
/* Sends the releases of references collected since the last message. */
void jsbridge_page_flush(JsBridgePage *page);
int jsbridge_page_fd(const JsBridgePage *page);
/* `pending` is called when messages wait in the page side's buffer that the socket will not
 * signal again (they came in with the answer to a request of the page side): the caller then
 * runs jsbridge_page_serve soon from its loop. Also called at once when such messages wait
 * already. */
void jsbridge_page_set_pending(JsBridgePage *page, void (*pending)(void *user), void *user);

/* ---- Box side (middleware thread) ---- */

typedef struct JsBridgeServer JsBridgeServer;

/* Takes over the connected socket (closed by jsbridge_server_destroy). The connection speaks
 * for the web process the kernel names as the socket's peer, and only for the pages the engine
 * reports in that process (jsbridge_set_page_process). */
JsBridgeServer *jsbridge_server_create(int fd);
/* The same for the connection of the web process `process`, as the caller read it from the
 * socket's peer credentials. */
JsBridgeServer *jsbridge_server_create_for_process(int fd, int process);
/* Releases every frame and closes the connection. */
void jsbridge_server_destroy(JsBridgeServer *server);
/* Serves what has arrived, at most a round of requests (the rest when called again, the
 * socket still being readable). 0, or -1 when the connection is closed. */
int jsbridge_server_serve(JsBridgeServer *server);
/* Serves the connection from the calling thread's event loop (McEventLoop_watchFd); a
 * closed connection ends the watch. 0, or -1 without a loop. */
int jsbridge_server_watch(JsBridgeServer *server);
/* Called repeatedly while the box waits for a page (to keep other event sources running). */
void jsbridge_server_set_idle(JsBridgeServer *server, void (*idle)(void *user), void *user);
/* `pending` is called when messages wait in the box side's buffer that the socket will not
 * signal again (they came in with the answer to a request of the box): the caller then runs
 * jsbridge_server_serve soon from its loop. */
void jsbridge_server_set_pending(JsBridgeServer *server, void (*pending)(void *user), void *user);
/* The box never blocks on a web process: what the socket does not take at once waits in the
 * connection's queue (at most JSBRIDGE_MAX_QUEUED_BYTES; release notices wait while it is
 * long). `waiting` is called when output starts to wait: the owner then calls
 * jsbridge_server_flush when the socket is writable, and at least every few hundred ms (the
 * stall check runs there), until it answers 0. A connection whose queue passes its bound, or
 * stays full (256 KiB or more) while its web process drains less than 64 KiB of it in
 * JSBRIDGE_STALL_MS (time in a script dialog not counted), is closed and stalled. */
#define JSBRIDGE_MAX_QUEUED_BYTES (48u << 20)
#define JSBRIDGE_STALL_MS 2000
void jsbridge_server_set_output_waiting(JsBridgeServer *server, void (*waiting)(void *user), void *user);
/* Writes what the socket takes: 1 when output still waits, 0 when all went, -1 once closed. */
int jsbridge_server_flush(JsBridgeServer *server);
/* 1 when the box closed the connection because its web process did not read what it was sent. */
int jsbridge_server_stalled(JsBridgeServer *server);
/* The box's own knowledge of the engine's page `page`: the URL its view committed in the main
 * frame (null: the view is gone). It decides which frames of the page get objects, for every
 * connection, and is checked again on every request. */
void jsbridge_set_page_url(uint64_t page, const char *url);
/* The web process the engine reports the view of page `page` running in (0: forget it). Only a
 * connection of that process may open frames of the page (a request of another is refused and
 * logged), and the frames it opened get nothing once the page runs elsewhere. */
void jsbridge_set_page_process(uint64_t page, int process);
/* 1 when the web process has hosted, in a main frame, a page of an origin that is not trusted
 * (about:blank aside), while it runs; else 0. The box learns it from the two reports above. Such
 * a process stays untrusted after its page has gone (its renderer may have been taken over):
 * none of its connections gets the box's objects again, whatever page it names. */
int jsbridge_process_hosted_untrusted(int process);
/* The web process has ended: its mark goes (its id may name another process later). */
void jsbridge_forget_process(int process);
/* 1 when a main frame showing `url` makes its web process untrusted: an address of no trusted
 * origin other than about:blank and the empty address; else 0. */
int jsbridge_url_taints_process(const char *url);
/* The box-side global context of the frame, or null when the frame is unknown or untrusted. */
JSGlobalContextRef jsbridge_server_frame_context(JsBridgeServer *server, uint64_t frame);
/* The page requests every server of this process has served since it started, whatever their
 * answers: a page's round trips to the box. */
uint64_t jsbridge_requests_served(void);
/* Live references of the frame: handed to the page / received from the page. -1: no frame. */
int jsbridge_server_exported_count(JsBridgeServer *server, uint64_t frame);
int jsbridge_server_imported_count(JsBridgeServer *server, uint64_t frame);

/* The web process is blocked in a script dialog (1) or no longer (0); calls nest. While it is
 * blocked, and after a request to it timed out until it speaks again (hung), every request to
 * it fails at once; one waiting for it when it blocks stops waiting and fails. */
void jsbridge_server_set_blocked(JsBridgeServer *server, int blocked);
#define JSBRIDGE_PEER_READY 0
#define JSBRIDGE_PEER_BLOCKED 1 /* in a script dialog */
#define JSBRIDGE_PEER_HUNG 2    /* a request timed out and nothing came since */
#define JSBRIDGE_PEER_GONE 3    /* no server or a closed connection */
int jsbridge_server_state(JsBridgeServer *server);
/* 1 when a frame of the engine's page `page` opened on this connection. */
int jsbridge_server_hosts_page(JsBridgeServer *server, uint64_t page);

/* Dispatches the DOM event `name` in the frame with the fields of `fields` (an object of the
 * frame's box-side context, or null) and waits at most timeoutMs for the answer. 0 with
 * *consumed and *result (a value of the frame's box-side context, may be null) set; -1 on a
 * time-out, an unknown or untrusted frame or a closed connection (then *consumed = 0). */
int jsbridge_server_dispatch_event(JsBridgeServer *server, uint64_t frame, const char *name, JSObjectRef fields,
                                   int timeoutMs, int *consumed, JSValueRef *result);
/* The same without waiting for an answer. 0 or -1. */
int jsbridge_server_post_event(JsBridgeServer *server, uint64_t frame, const char *name, JSObjectRef fields);
/* Runs UTF-8 script in the frame. 0 with *result set (may be null), -1 on a time-out,
 * an exception in the page, an unknown or untrusted frame or a closed connection. */
int jsbridge_server_run_script(JsBridgeServer *server, uint64_t frame, const char *script, int timeoutMs,
                               JSValueRef *result);

/* The global object (window) of the frame, as a value of `ctx` (a box-side context): a
 * reference into that page, which can be handed to other trusted frames. Null when the frame
 * is unknown or untrusted, or the page does not answer in time. */
JSValueRef jsbridge_server_frame_window(JsBridgeServer *server, uint64_t frame, JSContextRef ctx);
/* The same for the main frame of the engine's page `page`, on whichever connection it opened. */
JSValueRef jsbridge_page_main_window(uint64_t page, JSContextRef ctx);
/* The <object> or <embed> element of the page scripts' plug-in instance `id` (the id of its
 * "plugin-open" request) in the frame, as a reference of ctx like the window above. Null when the
 * frame is unknown or untrusted, the element has closed, or the page does not answer in time. */
JSValueRef jsbridge_server_plugin_element(JsBridgeServer *server, uint64_t frame, uint32_t id, JSContextRef ctx);

/* Calls of the box function that pages know by `functionName` send argument `index` (0..15)
 * as a reference of the calling frame instead of by value (the box hands the function out with
 * reference kind 16 + index); -1 forgets the name. */
void jsbridge_set_reference_argument(const char *functionName, int index);
/* The box-side context of the frame that the page reference `value` (a page object the box
 * holds) belongs to, while that frame is open; null for anything else. */
JSGlobalContextRef jsbridge_reference_context(JSContextRef ctx, JSValueRef value);

/* ---- Keys and TV events (box side) ---- */

typedef struct JsBridgeSounds JsBridgeSounds;

/* One key or TV event for a page. Strings are UTF-8 and may be null. */
typedef struct JsBridgeKeyEvent {
  const char *name;          /* "keydown", "keypress", "keyup", "irkeypress", "systemevent" */
  double keyCode;            /* keyCode and which */
  double charCode;
  const char *key;           /* KeyboardEvent.key */
  const char *keyIdentifier;
  int shift, ctrl, alt;
  int raw;                   /* rawCode and rawFlags are set on the event */
  double rawCode, rawFlags;
  int hasParam;              /* "param" is set on the event (system events) */
  double param;
  int hasNumericType;        /* the event's type reads as this number */
  double numericType;
  int keypressAsIrkeypress;  /* keypress listeners also listen for "irkeypress" */
  int edit;                  /* not consumed: carry out `command` or insert `insert` in a field */
  int activate;              /* not consumed: activate the focused link or button */
  const char *command;       /* editing command name */
  const char *insert;        /* text to insert */
  int scroll;                /* not consumed nor edited: scroll for this key (33, 34, 37-41) */
  int realInput;             /* the box can hand the engine the key as real input: an editing
                                default or activation is then answered `real`, not done */
  JsBridgeSounds *sounds;    /* non-null: the page's sound descriptions for the key are asked
                                for and written here (answered 0 when the page gave none) */
  double soundKey;           /* the key code they are looked up by */
} JsBridgeKeyEvent;

/* Sound descriptions of a page for one key (JsBridgeKeyEvent.sounds). */
#define JSBRIDGE_MAX_SOUNDS 64
#define JSBRIDGE_SOUND_TEXT 512
enum {
  JSBRIDGE_SOUND_FOCUSED = 1,  /* the focused element's own description for the action */
  JSBRIDGE_SOUND_PREVIOUS = 2, /* the element focused when the key began */
  JSBRIDGE_SOUND_FORM = 3,     /* the focused element's form */
  JSBRIDGE_SOUND_DOCUMENT = 4, /* the document's, for the key (event groups, then style rules) */
  JSBRIDGE_SOUND_STOP = 5      /* a "stop" description of the element that asked for a stop */
};
#define JSBRIDGE_SOUNDS_SUBMIT 1
#define JSBRIDGE_SOUNDS_IRKEYPRESS 2
#define JSBRIDGE_SOUNDS_STOP_PENDING 4

typedef struct JsBridgeSound {
  int who;         /* JSBRIDGE_SOUND_* */
  int action;      /* keyword id of the action */
  int volume;      /* below 1: silent */
  int playControl; /* keyword id: "default" starts, "stop" stops; 0 none given */
  int times;
  char src[JSBRIDGE_SOUND_TEXT];
} JsBridgeSound;

struct JsBridgeSounds {
  int answered; /* the page gave its descriptions (the rest is valid) */
  uint64_t frame;
  uint64_t previousFrame; /* the frame of `previous` (a focus move may have left it) */
  uint32_t document, focused, previous, form, stopElement;
  unsigned flags; /* JSBRIDGE_SOUNDS_* */
  unsigned dropped;
  char basePath[JSBRIDGE_SOUND_TEXT];
  int count;
  JsBridgeSound items[JSBRIDGE_MAX_SOUNDS];
};

typedef struct JsBridgeKeyAnswer {
  int consumed; /* default prevented, or a handler answered false or 0 (as the rules say) */
  int value;    /* the attribute handler's integer answer; 1 when it gave none */
  int edited;   /* the editing default or activation was carried out */
  int scrolled; /* the frame (or a parent) scrolled for `scroll` */
  int real;     /* the default belongs to the engine: hand it the key as real input */
} JsBridgeKeyAnswer;

/* Page state flags (JsBridgePageState.flags). */
#define JSBRIDGE_PAGE_LISTENS_KEYDOWN 0x1
#define JSBRIDGE_PAGE_LISTENS_KEYPRESS 0x2
#define JSBRIDGE_PAGE_LISTENS_KEYUP 0x4
#define JSBRIDGE_PAGE_LISTENS_IRKEYPRESS 0x8
#define JSBRIDGE_PAGE_LISTENS_SYSTEMEVENT 0x10
#define JSBRIDGE_PAGE_LISTENS_LOAD 0x20
#define JSBRIDGE_PAGE_LOADED 0x40          /* the document's onload has run */
#define JSBRIDGE_PAGE_HAS_FOCUSED 0x80     /* the document has a focused element */
#define JSBRIDGE_PAGE_FOCUSED_OBJECT 0x100 /* ... an <object> */
#define JSBRIDGE_PAGE_FOCUSED_EDITABLE 0x200
#define JSBRIDGE_PAGE_HAS_FOCUS 0x400      /* the document has the focus */

typedef struct JsBridgePageState {
  unsigned flags;
  double sinceLoadMs; /* since the document's load started */
  char url[512];      /* the frame's address, cut to fit */
} JsBridgePageState;

/* Dispatches the event in the focused frame of the engine's page `page`. 0 with *answer set;
 * -1 when no page side answered (unknown page, time-out, closed connection, an older page
 * side): then *answer is {0, 1, 0}. */
int jsbridge_server_dispatch_key(JsBridgeServer *server, uint64_t page, const JsBridgeKeyEvent *wire, int timeoutMs,
                                 JsBridgeKeyAnswer *answer);
/* Real input: the engine's copy of a key handed to it is kept from the page's handlers, and the
 * page side reports each key up of such a copy. The count of reports so far, and a wait (serving
 * the connection, with the idle callback between slices) until the count reaches `count`:
 * 0, or -1 on the time-out, a closed connection or a page that went into a dialog. */
unsigned jsbridge_server_real_keys(JsBridgeServer *server);
int jsbridge_server_wait_real_keys(JsBridgeServer *server, unsigned count, int timeoutMs);
/* The state of the page's focused frame. 0, or -1 as above (then *state is zeroed). */
int jsbridge_server_page_state(JsBridgeServer *server, uint64_t page, int timeoutMs, JsBridgePageState *state);

/* The answer of a focus move (NAVIGATE). */
typedef struct JsBridgeNavigation {
  int consumed; /* the focus moved, the page scrolled, or nothing found counts as handled */
  int moved;    /* a candidate was chosen: rect is the new focus rectangle */
  int x, y, width, height;
} JsBridgeNavigation;
#define JSBRIDGE_NAVIGATE_RECORD 0
#define JSBRIDGE_NAVIGATE_FIRST 1
#define JSBRIDGE_NAVIGATE_WINDOW_FOCUS 1 /* record: the window has the focus; first: visible */
#define JSBRIDGE_NAVIGATE_CYCLE 2
#define JSBRIDGE_NAVIGATE_NO_SCROLL 4
#define JSBRIDGE_NAVIGATE_FIRST_FOCUS 8
#define JSBRIDGE_NAVIGATE_SOUNDS 16 /* set by the call itself when `sounds` is given */
/* Sends NAVIGATE for the engine's page `page` (what and bits as above). 0 with *answer set and
 * line(user, text) called for each log line of the move; -1 when no page side answered (then
 * *answer is zeroed). sounds non-null (sound effects on): at what 0 the page notes the focused
 * element, and after a move the page's descriptions for soundKey are written to *sounds
 * (answered 0 when the page gave none). */
int jsbridge_server_navigate(JsBridgeServer *server, uint64_t page, int what, unsigned bits, int timeoutMs,
                             JsBridgeNavigation *answer, void (*line)(void *user, const char *text), void *user,
                             JsBridgeSounds *sounds, double soundKey);

/* ---- Page scripts: settings, requests and notices (box side) ---- */

#define JSBRIDGE_MAX_RECORD_FIELDS 32
#define JSBRIDGE_MAX_RECORD_TEXT 1023

/* A small record of named fields (booleans, numbers, UTF-8 texts). */
typedef struct JsBridgeRecord JsBridgeRecord;
JsBridgeRecord *jsbridge_record_new(void);
void jsbridge_record_free(JsBridgeRecord *record);
/* Adding a field of a name already present replaces it. Texts longer than
 * JSBRIDGE_MAX_RECORD_TEXT bytes are cut at a character boundary; a null text is null. 0, or -1
 * for a null record or name, or a record already holding JSBRIDGE_MAX_RECORD_FIELDS fields. */
int jsbridge_record_set_text(JsBridgeRecord *record, const char *name, const char *text);
int jsbridge_record_set_number(JsBridgeRecord *record, const char *name, double value);
int jsbridge_record_set_boolean(JsBridgeRecord *record, const char *name, int value);
int jsbridge_record_count(const JsBridgeRecord *record);
/* 1 with *value set when the field is a finite number, else 0. */
int jsbridge_record_number(const JsBridgeRecord *record, const char *name, double *value);
/* The field's text (owned by the record), or null when it is absent or no text. */
const char *jsbridge_record_text(const JsBridgeRecord *record, const char *name);
/* 1 when the field is the boolean true, else 0. */
int jsbridge_record_boolean(const JsBridgeRecord *record, const char *name);

/* The frame a page request came from, as the box knows it (not as the page says). */
typedef struct JsBridgeRequester {
  uint64_t page;   /* the engine's page of the frame */
  uint64_t frame;
  int mainFrame;   /* the page's top frame */
  int trusted;     /* it got the box's objects when it opened */
  const char *url; /* the address the frame reported when it opened */
} JsBridgeRequester;

/* Fills the settings record of a frame that opens (the record starts empty). */
typedef void (*JsBridgeSettingsProvider)(void *user, const JsBridgeRequester *frame, JsBridgeRecord *settings);
/* One provider for every connection; null: frames get an empty record. */
void jsbridge_set_settings_provider(JsBridgeSettingsProvider provider, void *user);

/* Handles the page request `name` on the middleware thread; the record is valid during the call. */
typedef void (*JsBridgeRequestHandler)(void *user, const JsBridgeRequester *from, const JsBridgeRecord *record);
/* Registers the handler of one request name (at most 63 bytes); a null handler forgets it. 0, or
 * -1 for a bad name. */
int jsbridge_set_request_handler(const char *name, JsBridgeRequestHandler handler, void *user);

/* Sends the page notice to every open frame, trusted or not, of the engine's page `page`, on
 * whichever connection it opened. The number of frames it went to. */
int jsbridge_page_notice(uint64_t page, const char *name, const JsBridgeRecord *record);
/* The same for one open frame of the page only (what is meant for that frame alone). 1 when it
 * went, 0 when the frame is not open. */
int jsbridge_frame_notice(uint64_t page, uint64_t frame, const char *name, const JsBridgeRecord *record);

/* ---- Trusted origins ---- */

/* 1 when pages at `url` get the box's objects: the box's own page schemes ("ui", "dvb",
 * "app", "brl", "brlcache", "skin", "delivery", "cable") and what config.ini's
 * "js-trusted-origins" lists (comma-separated origins such as "https://portal.example:8443",
 * bare scheme names such as "file", or "*" for every page). */
int jsbridge_origin_is_trusted(const char *url);
/* 1 when code (an application package, a skin) may be fetched from `url`: a carousel address
 * ("dvb://"), or an http, https or file address of an origin jsbridge_origin_is_trusted
 * accepts. Every module that downloads code asks this one rule. */
int jsbridge_code_url_allowed(const char *url);

#ifdef __cplusplus
}
#endif

#endif

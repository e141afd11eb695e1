/* The chrome client of the web views: what a page asks of the browser window around it, mapped
 * onto the browser application. The script dialogs (alert, confirm, prompt) run modally in the
 * page widgets "webAlert", "webConfirm" and "webPrompt"; a script's window opening makes a page
 * widget; a page widget that closes itself is closed (a dialog widget that closes itself during
 * its modal run ends the dialog instead). Runs on the middleware thread. */
#ifndef WEB_CHROME_CLIENT_H
#define WEB_CHROME_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _WebKitWebView WebKitWebView;

/* Makes the client the class handler of every engine view's "script-dialog", "create" and
 * "close" signals (once per process, on the middleware thread, after the engine is set up). */
void WebChromeClient_install(void);
/* Names an engine view with its browser window's name ("MainFrame", "PageWidget::webAlert"),
 * so that its closing finds its page widget by name; without a name the widget is found by the
 * view's address. Installs the client too. 1, or 0 for a null view. */
int WebChromeClient_attach(WebKitWebView *web, const char *viewName);

/* The dialogs. Each reads "use-alert" every time: a value beginning with n or N shows nothing
 * (alert logs the message, confirm and prompt answer 0). */
void WebChromeClient_alert(const char *message);
int WebChromeClient_confirm(const char *message); /* 1 when the user confirmed */
/* 1 when confirmed, with *result the widget's text slot 0 (owned by the widget, may be null). */
int WebChromeClient_prompt(const char *message, const uint16_t *defaultText, const uint16_t **result);

/* A script dialog asked for while another one is open: not shown, answered at once as
 * dismissed (the caller gives alert nothing, confirm false, prompt null); logs the message. */
void WebChromeClient_dismissed(const char *message);

/* The kinds of script dialog (also the argument of the dialog widget's modal run). */
#define WEB_CHROME_ALERT 1
#define WEB_CHROME_CONFIRM 2
#define WEB_CHROME_PROMPT 3

/* A dialog page (a view of the dialogs' own web process) that asks for a script dialog would
 * wait on its own blocked process, so the box answers at once without a widget: an alert as
 * if OK, a confirm as cancelled, a prompt with no text (null); the request is logged.
 * 1 when viewName is a dialog page's view and the caller gives that answer, else 0. */
int WebChromeClient_answerForDialogPage(const char *viewName, int kind, const char *message);

/* A script's window opening: the page widget's id, or 0 (not allowed, no "browserapp", or the
 * widget could not be made). An empty frame name or "_blank" gets the name "window.open_%3d". */
int WebChromeClient_openWindow(const char *frameName, const char *url);
/* A page closes its own window (viewName is the browser window's name). A dialog page may say
 * "ok:<text>" or "cancel" in its document title as its answer. 1 when a widget was closed or
 * its dialog ended, 0 for windows that are no page widgets. */
int WebChromeClient_closeWindow(const char *viewName, const char *title);
/* The same for the page widget whose last loaded address is url. */
int WebChromeClient_closeWindowByUrl(const char *url, const char *title);

/* Window geometry of a view: page widgets move through the browser application, other windows
 * through the window system. 1 when applied. */
int WebChromeClient_setWindowRect(void *gfxWindow, const char *viewName, int x, int y, int width, int height);
void WebChromeClient_windowRect(void *gfxWindow, const char *viewName, int *x, int *y, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif

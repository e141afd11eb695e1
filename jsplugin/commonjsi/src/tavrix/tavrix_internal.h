// Shared by the files of the "Tavrix" object: argument readers and the tables of the modules
// the object drives. Everything runs on the middleware thread (the engine's thread).
#ifndef TAVRIX_INTERNAL_H
#define TAVRIX_INTERNAL_H

#include "jscore_api.h"
#include "js_tables.h"

#include <string>

struct ControlInterface;
struct BrowserappInterface;
struct StandbyInterface;
struct WebBrowserInterface;
struct WebBrowserView;

namespace tavrix {

// The value's text in UTF-8 (ToString; exceptions give the empty text), cut to at most
// maxBytes bytes and never inside a character.
std::string textOf(JSContextRef ctx, JSValueRef value, size_t maxBytes);
// Cuts UTF-8 text to at most maxBytes bytes at a character boundary.
std::string cutUtf8(std::string text, size_t maxBytes);
bool isString(JSContextRef ctx, JSValueRef value);
JSValueRef makeText(JSContextRef ctx, const std::string &utf8);

// The registered tables, or null while their module is absent.
const ControlInterface *control();
const BrowserappInterface *browserapp();
const StandbyInterface *standby();
const WebBrowserInterface *webBrowser();
// MainFrame's and EventFrame's views, or null.
WebBrowserView *mainView();
WebBrowserView *eventView();

// The context every stored page value is protected through (the holder's, kept while the
// "Tavrix" entry is installed).
JSContextRef storeContext();

// Global variables (tavrix_globals.cpp): dropped at the entry's finalize.
void freeGlobalVars();
// Registered global objects (tavrix_global_objects.cpp): set up by the entry's init, dropped
// by either entry's finalize.
void startGlobalObjects();
void freeGlobalObjects();

// An object of the class made from `definition` on first use (kept in `cls`) with the private
// data, or null when the class or the object cannot be made; and the class released.
JSValueRef makeOfClass(JSContextRef ctx, JSClassRef &cls, const JSClassDefinition &definition, void *data);
void releaseClass(JSClassRef &cls);

// "Tavrix.pageWidgets" (tavrix_pagewidgets.cpp): a new collection object, the classes released
// at the entry's finalize, and the count of the live tracking record of a widget (0: none).
JSValueRef makePageWidgets(JSContextRef ctx);
void releasePageWidgetClasses();
int pageWidgetRecordCount(int handle);
// "Tavrix.skin" (tavrix_skin.cpp): a new skin object with its own record.
JSValueRef makeSkin(JSContextRef ctx);
void releaseSkinClass();

}  // namespace tavrix

// "Tavrix.focus" (tavrix_focus.cpp): a new focus object (null when its class cannot be made),
// and its class released when the page objects end (0).
JSValueRef vji_focus_new(JSContextRef ctx);
int vji_focus_releaseClass();

#endif

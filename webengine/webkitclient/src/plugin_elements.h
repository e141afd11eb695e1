// Plug-in elements of pages (plugin_elements.cpp): the page requests of plug-in elements, the
// instances of a view, keys for the focused instance and the plug-in property call.
#pragma once

#include "zqk_npapi.h"

#include <cstdint>
#include <string>

struct WebBrowserView;
namespace zqkplugin {
class PluginStream;
}

namespace webview {

// Registers the handlers of the plug-in page requests (once per process).
void installPluginRequests();
// Destroys every instance and window of the view (it is going).
void closePluginsOf(WebBrowserView *view);
// Instances alive, of every view.
int pluginCount();
// A key event (NP_EVENT_KEY_*) for the view's focused instance: 1 accepted, 0 refused, -1 when
// no instance of the view has the focus.
int pluginKey(WebBrowserView *view, uint32_t type, int keyCode);
bool pluginFocused(WebBrowserView *view);
// Slot 26 of the "WebBrowser" table: the page function that the element's "onplugindata"
// (messages 0, 3, 4) or "onstate" (message 1) attribute names is called with the text as its
// one string argument. 0 when the call went to the element's frame; -1 for an element handle
// that is no live instance's, other messages, or a frame that is gone.
int processPluginProperty(int message, const char *text, void *element);
// Starts the fetch of a plug-in stream of the view's page (plugin_streams.cpp): http and https
// through the engine's download, ui:// from the UI image. False for other schemes and when the
// fetch cannot start.
bool openPluginStream(WebBrowserView *view, zqkplugin::PluginStream &stream);
// The window of the instance's frame as a script object of the instance (plugin_scripting.cpp),
// counted once for the caller; null when the frame is not open or not trusted.
NpObject *pluginWindowObject(NpInstance *owner, uint64_t page, uint64_t frame);
// The instance's element `id` of that frame's page scripts, the same way.
NpObject *pluginElementObject(NpInstance *owner, uint64_t page, uint64_t frame, int32_t id);
// NPN_Evaluate on one of those objects: the UTF-8 script runs in the object's frame at the
// page's global scope. False, with the instance's exception text set, on a page exception or a
// frame that has gone.
bool pluginEvaluate(NpInstance *owner, NpObject *object, const std::string &source, NpVariant *result);

}  // namespace webview

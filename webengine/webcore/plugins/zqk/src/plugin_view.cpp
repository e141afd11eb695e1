// One plug-in instance: the NPAPI calls of its life (new, set-value with the element, set-window,
// events, destroy) and what it asks of the browser (invalidation, forced redraw). The host that
// shows the instance owns it; everything runs on the middleware thread.
#include "plugin_log.h"
#include "script_objects.h"
#include "zqk_plugins.h"

#include "mc_mem.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zqkplugin {

namespace {

std::vector<PluginView *> &liveViews() {
  static std::vector<PluginView *> views;
  return views;
}

bool sameRect(const NpPaintRect &a, const NpPaintRect &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::unique_ptr<PluginView> PluginView::create(std::shared_ptr<PluginPackage> package, const std::string &mime,
                                               const std::vector<std::pair<std::string, std::string>> &args,
                                               const ZqkPluginElement &element, PluginHost *host) {
  if (!package || !package->load()) {
    PLUGIN_LOG("[WEB] PluginView: the plug-in for '%s' does not load\n", mime.c_str());
    return nullptr;
  }
  std::unique_ptr<PluginView> view(new PluginView);
  view->package_ = std::move(package);
  view->host_ = host;
  view->element_ = element;
  view->instance_.browserData = view.get();
  view->window_.type = NP_WINDOW_TYPE_DRAWABLE;  // windowless: painted into the page's surface
  liveViews().push_back(view.get());
  const NpPluginFunctions &f = view->package_->pluginFunctions();
  std::vector<const char *> names, values;
  for (const auto &arg : args) {
    names.push_back(arg.first.c_str());
    values.push_back(arg.second.c_str());
  }
  const int16_t argc = static_cast<int16_t>(std::min<size_t>(args.size(), INT16_MAX));
  const NpError error = f.newInstance ? f.newInstance(mime.c_str(), &view->instance_, NP_MODE_EMBED, argc,
                                                      names.data(), values.data(), nullptr)
                                      : NP_ERR_GENERIC;
  PLUGIN_LOG("[WEB] PluginView::start '%s' NPP_New = %d\n", mime.c_str(), error);
  if (error != NP_ERR_NONE) return nullptr;  // the destructor gives the package back
  view->started_ = true;
  if (f.setValue) f.setValue(&view->instance_, NPPV_ELEMENT_HANDLE, &view->element_);
  return view;
}

PluginView::~PluginView() {
  // Open streams end as broken off by the user, while the instance still lives. A stream asked
  // for from such an end (a notification asking again) ends the same way, a few rounds at most.
  for (int round = 0; round < 4 && openStreams() > 0; ++round) {
    const size_t open = streams_.size();  // the ones asked for meanwhile wait for the next round
    for (size_t i = 0; i < open; ++i)
      if (!streams_[i]->ended()) streams_[i]->end(NP_RES_USER_BREAK);
  }
  if (started_) {
    const NpPluginFunctions &f = package_->pluginFunctions();
    void *saved = nullptr;
    if (f.destroy) f.destroy(&instance_, &saved);
    PLUGIN_LOG("[WEB] PluginView::stop\n");
  }
  // Nothing reaches the instance after NPP_Destroy: it is no longer live, what it asked for
  // until then (streams, notifications, throttled repaints) is dropped unanswered, and the
  // script objects made for it let go of what they hold (the plug-in may still release them).
  auto &views = liveViews();
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
  streams_.clear();
  if (invalidateTimer_) g_source_remove(invalidateTimer_);
  for (unsigned source : pendingSources_) g_source_remove(source);
  pendingSources_.clear();
  invalidateObjectsOf(&instance_);
  if (package_) package_->unload();
}

PluginView *PluginView::fromInstance(NpInstance *instance) {
  if (!instance) return nullptr;
  for (PluginView *view : liveViews())
    if (&view->instance_ == instance) return view;
  return nullptr;
}

PluginView *PluginView::fromElementHandle(const void *handle) {
  if (!handle) return nullptr;
  for (PluginView *view : liveViews())
    if (&view->element_ == handle) return view;
  return nullptr;
}

void PluginView::setWindow() {
  if (!started_) return;
  window_.x = frame_.x;
  window_.y = frame_.y;
  window_.width = static_cast<uint32_t>(std::max(0, frame_.width));
  window_.height = static_cast<uint32_t>(std::max(0, frame_.height));
  window_.clipRect = {0, 0, static_cast<uint16_t>(std::clamp(frame_.height, 0, 0xFFFF)),
                      static_cast<uint16_t>(std::clamp(frame_.width, 0, 0xFFFF))};
  NppSetWindow setWindowEntry = package_->pluginFunctions().setWindow;
  if (setWindowEntry) setWindowEntry(&instance_, &window_);
}

void PluginView::setFrameRect(const NpPaintRect &onSurface, const NpPaintRect &inViewWindow) {
  const bool first = !placed_;
  const bool moved = first || !sameRect(onSurface, frame_);
  frame_ = onSurface;
  inView_ = inViewWindow;
  placed_ = true;
  if (first && (package_->quirks() & kQuirkDeferFirstSetWindow)) return;
  if (moved) setWindow();
}

void PluginView::paint(McSurface *surface, const NpPaintRect &dirty) {
  if (!started_ || !surface) return;
  window_.type = NP_WINDOW_TYPE_DRAWABLE;
  window_.window = surface;
  setWindow();
  NpPaintRect area = dirty;
  NpEvent event{NP_EVENT_PAINT, reinterpret_cast<uintptr_t>(surface), reinterpret_cast<uintptr_t>(&area)};
  dispatchEvent(event);
}

bool PluginView::dispatchEvent(NpEvent &event) {
  NppHandleEvent handle = package_->pluginFunctions().handleEvent;
  if (!handle) return true;
  const bool accepted = handle(&instance_, &event) != 0;
  PLUGIN_LOG("[WEB] plugin did deal event ? %d\n", accepted ? 1 : 0);
  return accepted;
}

bool PluginView::handleKey(uint32_t type, int keyCode) {
  if (!started_) return false;
  NpEvent event{type, static_cast<uintptr_t>(keyCode), type == NP_EVENT_KEY_UP ? uintptr_t{NP_KEY_UP_LPARAM} : 0};
  return dispatchEvent(event);
}

void PluginView::setFocused(bool focused) {
  if (!started_ || focused == focused_) return;
  focused_ = focused;
  NpEvent event{focused ? uint32_t{NP_EVENT_FOCUS_IN} : uint32_t{NP_EVENT_FOCUS_OUT}, 0, 0};
  dispatchEvent(event);
}

bool PluginView::postData(const std::string &text) {
  PLUGIN_LOG("[WEB] postData str = %s\n", text.c_str());
  if (!started_ || !package_->pluginFunctions().handleEvent) {
    PLUGIN_LOG("[WEB] postData is failed!\n");
    return false;
  }
  std::string copy = text;  // the instance may keep nothing of it after the call
  NpEvent event{NP_EVENT_POST_DATA, reinterpret_cast<uintptr_t>(copy.c_str()), 0};
  const bool accepted = dispatchEvent(event);
  PLUGIN_LOG("[WEB] postData is success!\n");
  return accepted;
}

void PluginView::invalidateRect(const NpRect *rect) {
  NpPaintRect area{0, 0, frame_.width, frame_.height};
  if (rect) area = {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
  if (area.width <= 0 || area.height <= 0) return;
  if (!rect || !(package_->quirks() & kQuirkThrottleInvalidate)) {
    if (host_) host_->invalidate(area);
    return;
  }
  invalid_.push_back(area);
  if (!invalidateTimer_)
    invalidateTimer_ = g_timeout_add(1, [](gpointer user) -> gboolean {
      auto *view = static_cast<PluginView *>(user);
      view->invalidateTimer_ = 0;
      view->flushInvalid();
      return G_SOURCE_REMOVE;
    }, this);
}

void PluginView::flushInvalid() {
  std::vector<NpPaintRect> areas;
  areas.swap(invalid_);
  for (const NpPaintRect &area : areas)
    if (host_) host_->invalidate(area);
}

void PluginView::forceRedraw() {
  if (host_) host_->forceRedraw(inView_);
}

NpError PluginView::setValue(int variable, void *value) {
  switch (variable) {
    case NPPV_PLUGIN_WINDOW_BOOL:
      windowed_ = reinterpret_cast<uintptr_t>(value) != 0;
      PLUGIN_LOG("[WEB] plug-in asks to be %s\n", windowed_ ? "windowed (shown windowless)" : "windowless");
      return NP_ERR_NONE;
    case NPPV_PLUGIN_TRANSPARENT_BOOL:
      transparent_ = reinterpret_cast<uintptr_t>(value) != 0;
      return NP_ERR_NONE;
    case NPPV_PLUGIN_WINDOW_SIZE: {
      if (!value) return NP_ERR_INVALID_PARAM;
      const NpSize size = *static_cast<const NpSize *>(value);
      if (size.width < 0 || size.height < 0) return NP_ERR_INVALID_PARAM;
      requestedSize_ = size;
      if (host_) host_->resize(size);
      return NP_ERR_NONE;
    }
    default:
      return NP_ERR_GENERIC;
  }
}

void PluginView::setLastException(const std::string &text) {
  lastException_ = text;
  PLUGIN_LOG("[WEB] plug-in script exception: %s\n", text.c_str());
}

bool PluginView::platformGetValue(int variable, void *value, NpError *result) {
  switch (variable) {
    case NPNV_NATIVE_WINDOW:
      *result = NP_ERR_NONE;  // the value is left as it was
      return true;
    case NPNV_SUPPORTS_WINDOWLESS:
      if (value) *static_cast<NpBool *>(value) = 1;
      *result = NP_ERR_NONE;
      return true;
    case NPNV_WINDOW_NPOBJECT:
    case NPNV_PLUGIN_ELEMENT_NPOBJECT: {
      if (!value) {
        *result = NP_ERR_GENERIC;
        return true;
      }
      NpObject *object = !host_ ? nullptr
                         : variable == NPNV_WINDOW_NPOBJECT ? host_->windowObject(&instance_)
                                                            : host_->elementObject(&instance_);
      if (!object) {
        *result = NP_ERR_GENERIC;
        return true;
      }
      *static_cast<NpObject **>(value) = object;
      *result = NP_ERR_NONE;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zqkplugin

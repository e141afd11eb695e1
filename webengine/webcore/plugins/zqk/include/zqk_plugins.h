// The plug-in database and plug-in instances of the browser.
//
// The database lists the built-in plug-ins of the SDK's plug-in registry: one package per
// registry entry whose initialise and information steps succeed, rebuilt whenever the
// registry's entries change. A package answers the MIME types of its MIME description.
//
// An instance (PluginView) is one plug-in element of a page: it is made with the element's
// MIME type, names and values, is given its window record, paint, key and focus events and the
// element's posted data, and is destroyed with the element. What the instance asks of the
// browser (repaint a rectangle, redraw at once) goes to its host.
//
// Everything here runs on the middleware thread.
#pragma once

#include "sdk_containers.h"
#include "zqk_npapi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct McSurface;

namespace zqkplugin {

// Quirks of a package (bits of PluginPackage::quirks).
enum : unsigned {
  kQuirkDeferFirstSetWindow = 2,
  kQuirkThrottleInvalidate = 4,
  kQuirkModalMessageLoop = 128,
  kQuirkDontAllowMultipleInstances = 2048,
};

class PluginPackage {
 public:
  // A package of a registry entry: loaded, initialised and described; null (logged) when a step
  // fails. The package shuts its plug-in down when it goes (the last instance has gone too).
  static std::unique_ptr<PluginPackage> createFromStaticLib(const SdkNpPluginEntry &entry);
  ~PluginPackage();

  const std::string &name() const { return name_; }
  const std::string &description() const { return description_; }
  const std::string &fullMimeDescription() const { return fullMime_; }
  const std::map<std::string, std::vector<std::string>> &mimeToExtensions() const { return extensions_; }
  const std::map<std::string, std::string> &mimeToDescriptions() const { return descriptions_; }
  bool servesMime(const std::string &mime) const { return extensions_.count(mime) != 0; }
  bool isStatic() const { return static_; }
  bool loaded() const { return loaded_; }
  int loadCount() const { return loadCount_; }
  unsigned quirks() const { return quirks_; }
  void setQuirks(unsigned quirks) { quirks_ = quirks; }
  int npVersion() const { return NP_BROWSER_VERSION; }
  const NpPluginFunctions &pluginFunctions() const { return pluginFunctions_; }
  const SdkNpPluginEntry &entry() const { return entry_; }

  // Loads the package again for another instance (false when its quirks allow one instance
  // only and it is loaded) and gives it back.
  bool load();
  void unload();

  // Two packages are the same package when name, description and MIME map are equal.
  bool samePackage(const PluginPackage &other) const;

  // Parses a MIME description into the package's maps (lower-cased as a whole; parts split on
  // ';', fields on ':', extensions on ',').
  void parseMimeDescription(const std::string &description);

 private:
  PluginPackage() = default;
  bool loadFromStaticLib();
  bool fetchInfoFromStaticLib();

  SdkNpPluginEntry entry_{};
  bool loaded_ = false;
  bool static_ = false;
  int loadCount_ = 0;
  unsigned quirks_ = 0;
  NpPluginFunctions pluginFunctions_{};
  std::string name_, description_, fullMime_;
  std::map<std::string, std::vector<std::string>> extensions_;
  std::map<std::string, std::string> descriptions_;
};

// The database of built-in plug-ins.
class PluginDatabase {
 public:
  static PluginDatabase &shared();
  // Rebuilds the package set from the registry when its entries changed since the last
  // refresh (or always with `force`). True when the set changed.
  bool refresh(bool force = false);
  // The first package (in registry order) that serves the MIME type (lower case), or null.
  std::shared_ptr<PluginPackage> packageForMime(const std::string &mime);
  const std::vector<std::shared_ptr<PluginPackage>> &packages() const { return packages_; }
  // Every package and the remembered registry go (at the browser's end).
  void clear();

 private:
  std::vector<std::shared_ptr<PluginPackage>> packages_;  // instances share theirs
  std::vector<SdkNpPluginEntry> seen_;
  bool everRefreshed_ = false;
};

// The browser's table handed to plug-ins at initialise (browser_functions.cpp): memory,
// values, invalidation and redraw, the user agent, status texts, identifiers, script objects,
// variants and URL streams. Posting answers NP_ERR_GENERIC, a posted file
// NP_ERR_FILE_NOT_FOUND.
NpBrowserFunctions *browserFunctions();

class PluginView;

// One URL stream to an instance (plugin_streams.cpp), made by the instance's getUrl or
// getUrlNotify. The host's feed fetches the URL into a file and tells the stream how far the
// file has grown; the stream hands the bytes to the instance in order (NPP_NewStream, then
// NPP_Write in chunks no larger than NPP_WriteReady allows, NPP_StreamAsFile for file streams)
// and ends it with NPP_DestroyStream and, for notifying requests, NPP_URLNotify. Deliveries
// run from the GLib main context, never inside a call of the instance. Middleware thread.
class PluginStream {
 public:
  // What fetches the stream's bytes. Destroying it stops the fetch and removes its files.
  class Feed {
   public:
    virtual ~Feed() = default;
  };

  PluginStream(PluginView *view, std::string url, bool notify, void *notifyData);
  ~PluginStream();
  PluginStream(const PluginStream &) = delete;
  PluginStream &operator=(const PluginStream &) = delete;

  const std::string &url() const { return url_; }
  PluginView *view() const { return view_; }
  void setFeed(std::unique_ptr<Feed> feed) { feed_ = std::move(feed); }

  // The feed's reports, in this order: respond once (the fetch was answered: the type, the
  // length or 0 when unknown, the response headers as "Name: value\n" lines), grow any number
  // of times (the first `size` bytes of the file at the host path `path` are there), then
  // finish (the file at `path` is whole, `size` bytes) or fail (the stream ends with `reason`).
  void respond(const std::string &mimeType, uint64_t length, const std::string &headers);
  void grow(const std::string &path, uint64_t size);
  void finish(const std::string &path, uint64_t size);
  void fail(int16_t reason);

  // The instance's own end (NPN_DestroyStream): the stream ends with `reason` at the next
  // delivery step.
  void cancel(int16_t reason);
  // Ends the stream now with `reason`: NPP_DestroyStream when NPP_NewStream accepted it, then
  // NPP_URLNotify for a notifying request. Nothing more reaches the instance afterwards.
  void end(int16_t reason);
  bool ended() const { return ended_; }
  NpStream *npStream() { return &stream_; }
  // The NPP_WriteReady retry period after an answer of 0.
  static constexpr unsigned kRetryMs = 20;

 private:
  void schedule(unsigned delayMs = 0);
  static int pumpSource(void *data);
  void pump();
  bool deliver(uint64_t limit);

  PluginView *view_;
  std::string url_, mime_, headers_, path_;
  bool notify_;
  NpStream stream_{};
  std::unique_ptr<Feed> feed_;
  bool responded_ = false, started_ = false, finished_ = false, ended_ = false;
  int16_t failure_ = -1;  // the end the feed or the instance asked for
  uint16_t type_ = NP_STREAM_NORMAL;
  uint64_t available_ = 0, delivered_ = 0;
  unsigned source_ = 0;
  int fd_ = -1;
  std::string fdPath_;
};

// What an instance asks of the browser side that shows it.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // The instance's URL made absolute against its element's document; "" when it does not
  // resolve.
  virtual std::string resolveUrl(const std::string &url) { return url; }
  // Starts fetching the stream's (absolute) URL: the host gives the stream its feed, which
  // reports through the stream. False when the host cannot fetch it (the stream then ends
  // with a network error).
  virtual bool openStream(PluginStream &) { return false; }
  // Opens the (absolute) URL in the frame `target` names ("_self", "_top", "_parent", "_blank"
  // or a frame's name) instead of streaming it; false when refused.
  virtual bool openInFrame(const std::string &, const std::string &) { return false; }
  // Bracket calls into the instance that the browser starts on its own (stream deliveries):
  // the host keeps the instance alive until the outermost call has returned.
  virtual void beginCall() {}
  virtual void endCall() {}
  // Repaint this rectangle of the instance (window record coordinates relative to its place).
  virtual void invalidate(const NpPaintRect &rect) = 0;
  // Redraw now: the instance's rectangle in the page view's window coordinates.
  virtual void forceRedraw(const NpPaintRect &rect) = 0;
  // The instance asks for its shown area to be at most this size (0 x 0: nothing shown).
  virtual void resize(const NpSize &) {}
  // The page's window as a script object, retained for the caller; null when the instance's
  // frame offers none.
  virtual NpObject *windowObject(NpInstance *) { return nullptr; }
  // The instance's own <object> or <embed> element as a script object, counted once for the
  // caller; null when there is none.
  virtual NpObject *elementObject(NpInstance *) { return nullptr; }
  // The user agent of the instance's page ("" : the browser's default).
  virtual std::string userAgent() { return std::string(); }
  // Runs UTF-8 script in the page of `object` (one of the browser's page objects); false when
  // the object is not one or the page refuses, with the instance's exception text set.
  virtual bool evaluate(NpInstance *, NpObject *, const std::string &, NpVariant *) { return false; }
};

// One plug-in instance.
class PluginView {
 public:
  // Makes the instance of the package for the element: NPP_New with the MIME type, mode, names
  // and values, then set-value NPPV_ELEMENT_HANDLE with the element record. Null (logged) when
  // the package does not load or NPP_New fails.
  static std::unique_ptr<PluginView> create(std::shared_ptr<PluginPackage> package, const std::string &mime,
                                            const std::vector<std::pair<std::string, std::string>> &args,
                                            const ZqkPluginElement &element, PluginHost *host);
  ~PluginView();  // NPP_Destroy, then the package is unloaded

  // The instance's place: `frame` on the paint surface (screen pixels) and the same place in
  // the page view's window coordinates (for forced redraws). Calls set-window when the place
  // changed (and the first time, unless the package defers its first set-window).
  void setFrameRect(const NpPaintRect &onSurface, const NpPaintRect &inViewWindow);
  // Paints `dirty` (window-record coordinates) into the surface: the window record is set to
  // the surface (set-window), then the paint event goes to the instance.
  void paint(McSurface *surface, const NpPaintRect &dirty);
  // Key events: type NP_EVENT_KEY_DOWN, NP_EVENT_KEY_UP or NP_EVENT_KEY_PRESS with the DOM key
  // code. True when the instance accepted the event.
  bool handleKey(uint32_t type, int keyCode);
  void setFocused(bool focused);
  bool focused() const { return focused_; }
  // The element's posted text as event {0, text, 0}. True when accepted.
  bool postData(const std::string &text);
  // NPAPI invalidation by the instance (null: the whole instance).
  void invalidateRect(const NpRect *rect);
  // NPAPI forced redraw by the instance.
  void forceRedraw();
  // Mouse events do not reach instances.
  bool handleMouse() { return false; }
  // Sends an event; true when the instance accepted it (an instance without an event function
  // accepts everything).
  bool dispatchEvent(NpEvent &event);

  const NpWindow &window() const { return window_; }
  NpInstance *instance() { return &instance_; }
  const ZqkPluginElement &element() const { return element_; }
  PluginPackage *package() const { return package_.get(); }
  static PluginView *fromInstance(NpInstance *instance);
  // The live instance whose element record is at `handle`, or null.
  static PluginView *fromElementHandle(const void *handle);
  // NPAPI get-value of the browser for this instance: true when handled here.
  bool platformGetValue(int variable, void *value, NpError *result);
  // NPAPI set-value of the instance to the browser: windowed, transparent, window size.
  NpError setValue(int variable, void *value);
  bool windowedAsked() const { return windowed_; }
  bool transparent() const { return transparent_; }
  const NpSize &requestedSize() const { return requestedSize_; }
  // The text of the last script call of the instance that failed (or set-exception).
  const std::string &lastException() const { return lastException_; }
  void setLastException(const std::string &text);
  PluginHost *host() const { return host_; }
  // The instance's user agent text, kept while the instance lives.
  const char *userAgent();
  // NPN_GetURL and NPN_GetURLNotify: a stream of the URL (relative to the element's document),
  // or with a target the URL opened in that frame. Starts from the loop, never inside the call.
  // The stream's record and NPP_URLNotify carry the absolute URL.
  NpError requestUrl(const char *url, const char *target, bool notify, void *notifyData);
  // The instance's live stream of that record, or null.
  PluginStream *streamOf(NpStream *stream);
  // Streams of the instance not yet ended.
  int openStreams() const;
  // Forgets a stream that has ended (called by the stream's delivery step).
  void dropStream(PluginStream *stream);

 private:
  PluginView() = default;
  void setWindow();
  void flushInvalid();

  std::shared_ptr<PluginPackage> package_;
  PluginHost *host_ = nullptr;
  NpInstance instance_{};
  NpWindow window_{};
  ZqkPluginElement element_{};
  NpPaintRect frame_{}, inView_{};
  bool placed_ = false;
  bool started_ = false;
  bool focused_ = false;
  std::vector<NpPaintRect> invalid_;
  unsigned invalidateTimer_ = 0;
  bool windowed_ = false, transparent_ = false;
  NpSize requestedSize_{0, 0};
  std::string lastException_, userAgent_;
  std::vector<std::unique_ptr<PluginStream>> streams_;
  std::vector<unsigned> pendingSources_;  // target opens and notifications not yet run
};

}  // namespace zqkplugin

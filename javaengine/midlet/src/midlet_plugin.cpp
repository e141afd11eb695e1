// The MIDlet plug-in's instances: an element's parameters, the JAR and JAD downloads, the launch
// at whichever of the second download and the window comes last, keys and paints passed on,
// the machine's refreshes turned into invalidations, and the way back when the MIDlet ends.
//
// The MIDlet gets only addresses the plug-in made itself: the images are handed over as
// "mem://" locations of blocks lent to the MIDP host, and the page's own values for the image
// and heap names never reach the application.
//
// Threads: every NPAPI entry and the loop handler run on the browser's thread; the refresh
// callback runs on the machine's thread and only records the rectangle and posts.
#include "midlet_plugin.h"
#include "midlet_streams.h"

#include "j2me_app.h"
#include "mc_event.h"
#include "sdk_containers.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#define MIDLET_LOG(...) SDK_LOG("debug-midlet-level", 7, __VA_ARGS__)

namespace {

// NPAPI's form for a plug-in's types: the MIME type, its file extensions and a description, parted
// by colons.
constexpr char kMimeDescription[] = "application/x-tavrix-midlet-plugin:jad,jar,*:Tavrix midlet File";
constexpr NpError kOutOfMemory = 5;
// Messages an instance posts to its own handler; proc tells them apart.
constexpr int kMessageGoBack = 1000, kMessageInvalidate = 2000;
constexpr int kJarChunk = 8192, kJadChunk = 512;
// The size counts the terminator, so an address has at most 511 characters.
constexpr int kUrlSize = 512;
// A download's status. The zeroed record starts with none of these values; npp_midlet_new sets
// kLoading just before it asks for the addresses.
enum { kLoading = 1, kComplete = 2, kFailed = 3 };
// An instance's state. Only kDownloading lets a launch happen, and launch leaves it at once, so an
// instance launches at most once. kLaunching stays the state while the MIDlet runs.
enum { kNew = 0, kRequested = 1, kDownloading = 2, kLaunching = 3, kEnded = 4 };

// One requested file. The data belongs to the record and comes from the browser's allocator. For
// the JAD the length counts the added zero byte, for the JAR it does not.
struct Download {
  char url[kUrlSize];
  int32_t length;
  uint8_t *data;
  int32_t status;
};

// The record lives in browser memory and starts as zero bytes, with no constructor run. A member
// that needs construction must therefore be a pointer made with new, as the two vectors are, and
// be deleted in freeRecord.
struct MidletPluginInstance {
  int32_t state;
  char baseUrl[kUrlSize];
  char *returnUrl;
  int32_t memory;
  // Tells a heap size from the page apart from none; without one, launch passes 0.
  bool memoryGiven;
  Download jar, jad;
  int32_t painted;
  int32_t width, height;
  std::vector<std::string> *names, *values;  // kept parameters, then the launch arguments
  // The window's place and clip. npp_midlet_setwindow replaces it under g_invalidMutex because
  // refresh reads it on the machine's thread.
  J2meAppDrawable drawable;
  bool hasWindow;
  NpInstance *npp;
  J2meApp *app;
  // Where this instance's messages are posted. Zero in either one means that nothing is posted.
  int32_t loopId, handlerId;
};

// Set by midlet_plugin_initialize and shared by all instances; the memory helpers and the requests
// go through it.
NpBrowserFunctions *g_browser = nullptr;
const SdkNpPluginEntry kEntry = {midlet_plugin_getMimeDescription, midlet_plugin_initialize, midlet_plugin_shutdown};

// The rectangle refreshed since the last invalidation (machine thread → browser thread).
std::mutex g_invalidMutex;
// While this is set, an invalidate message is normally on its way, so further refreshes only widen
// the rectangle. The right and bottom edges lie just outside it.
bool g_invalidSet = false;
int g_invalidLeft = 0, g_invalidTop = 0, g_invalidRight = 0, g_invalidBottom = 0;

// The key-pass list: loaded on first use, emptied when an instance goes.
int g_keyPass[8];
int g_keyPassCount = 0;
bool g_keyPassLoaded = false;

void *memAlloc(uint32_t size) { return g_browser && g_browser->memAlloc ? g_browser->memAlloc(size) : nullptr; }
// Memory from memAlloc must come back through here, since it belongs to the browser's allocator
// and not to free or delete.
void memFree(void *pointer) {
  if (pointer && g_browser && g_browser->memFree) g_browser->memFree(pointer);
}

// Answers null before npp_midlet_new has stored the record and after npp_midlet_destroy has
// cleared it, so the entries can ignore early and late calls.
MidletPluginInstance *recordOf(NpInstance *npp) {
  return npp ? static_cast<MidletPluginInstance *>(npp->pluginData) : nullptr;
}

void postPage(int code) { sdk_control_post_event(0, static_cast<uintptr_t>(code), 0); }

// Reads a positive decimal number and ignores what follows the digits: "4096k" gives 4096. A
// missing key, text without a leading number, zero, a negative value or one of INT32_MAX and above
// gives the fallback.
int32_t configuredLimit(const char *key, int32_t fallback) {
  const char *text = sdk_ini_getString(key);
  if (!text || !*text) return fallback;
  char *end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end != text && value > 0 && value < INT32_MAX ? static_cast<int32_t>(value) : fallback;
}

// Names the page may not give the application: the images and the heap are the plug-in's own.
bool reserved(const std::string &name) {
  // The comparison is exact, with case. "-XJad" matches no earlier branch in npp_midlet_new, so
  // this list alone keeps it from the application.
  static const char *const kReserved[] = {"jar", "-Xjar", "jad", "-Xjad", "-XJad", "memory", "-Xmemory", "width", "height"};
  for (const char *r : kReserved)
    if (name == r) return true;
  return false;
}

// Zero, a negative number or text that atoll reads as 0 gives the default of 512 KiB; the rest is
// held between 256 KiB and 4 MiB. So 100000 becomes 262144, while 1000000 stays as it is.
int32_t clampMemory(long long value) {
  if (value <= 0) return 0x80000;
  if (value <= 0x40000) return 0x40000;
  if (value >= 0x400000) return 0x400000;
  return static_cast<int32_t>(value);
}

// Also serves a half-built record: the zeroed fields let it run at each point where npp_midlet_new
// can fail. The caller has to drop its own pointers to the record.
void freeRecord(MidletPluginInstance *r) {
  if (!r) return;
  // The handler carries the record's address, so it is removed before the record goes.
  if (r->handlerId > 0) McEventLoop_removeHandler(r->handlerId);
  // The MIDP host may hold these blocks on loan, so the loans end before the memory is freed.
  MidpApp_takeBackBlock(r->jar.data);
  MidpApp_takeBackBlock(r->jad.data);
  memFree(r->jar.data);
  memFree(r->jad.data);
  memFree(r->returnUrl);
  delete r->names;
  delete r->values;
  memFree(r);
}

// Posts the way back instead of taking it here, because the caller may be inside the application's
// own callback. The browser calls then run later, from the loop of the thread that created the
// instance.
void leave(MidletPluginInstance *r) {
  if (r->loopId && r->handlerId) McEvent_post(r->loopId, r->handlerId, kMessageGoBack, 0, 0);
}

int stateListener(void *user, int state) {
  if (state == J2ME_STATE_ENDED) leave(static_cast<MidletPluginInstance *>(user));
  return 1;
}

// Gets the browser's instance, not the record, and looks the record up on each call; once the
// instance is cleared there is nothing to do.
int refresh(void *user, int x, int y, int width, int height) {
  auto *npp = static_cast<NpInstance *>(user);
  MidletPluginInstance *r = recordOf(npp);
  if (!r) return 0;
  bool first = false;
  {
    // The browser's thread moves the drawable while the machine's thread refreshes.
    std::lock_guard hold(g_invalidMutex);
    r->painted = 1;
    // Turns a position in the clipped area into one relative to the element. With the element at
    // 100 and its clip starting at 110, an x of 5 becomes 5 + 110 - 100 = 15.
    const int left = x + r->drawable.clipX - r->drawable.x, top = y + r->drawable.clipY - r->drawable.y;
    if (!g_invalidSet) {
      g_invalidLeft = left, g_invalidTop = top, g_invalidRight = left + width, g_invalidBottom = top + height;
      g_invalidSet = first = true;
    } else {
      // Grows the rectangle to cover both areas: (0,0)-(10,10) joined with (20,5)-(30,15) gives
      // (0,0)-(30,15), including the unchanged part between them.
      g_invalidLeft = std::min(g_invalidLeft, left), g_invalidTop = std::min(g_invalidTop, top);
      g_invalidRight = std::max(g_invalidRight, left + width), g_invalidBottom = std::max(g_invalidBottom, top + height);
    }
  }
  // One post serves every refresh until it runs.
  if (first && r->loopId && r->handlerId) McEvent_post(r->loopId, r->handlerId, kMessageInvalidate, 0, 0);
  return 0;
}

// NPAPI rectangles hold unsigned 16-bit edges. Clamping turns -5 into 0, where a bare cast would
// give 65531 and push the edge to the far side.
uint16_t edge(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF)); }

void invalidate(MidletPluginInstance *r) {
  NpRect rect{};
  {
    std::lock_guard hold(g_invalidMutex);
    // The rectangle may have been dropped by npp_midlet_destroy since the message was posted.
    if (!g_invalidSet) return;
    // NPAPI's order is top, left, bottom, right, unlike the order of the globals.
    rect = NpRect{edge(g_invalidTop), edge(g_invalidLeft), edge(g_invalidBottom), edge(g_invalidRight)};
    // Clearing the flag under the same lock as the copy loses no refresh: one that comes later
    // starts a new rectangle and posts again.
    g_invalidSet = false;
    r->painted = 1;
  }
  // Called after the lock is released, so the machine's thread is not held up by the browser and a
  // repaint may enter the plug-in again.
  if (g_browser && g_browser->invalidateRect) g_browser->invalidateRect(r->npp, &rect);
}

// Takes one of three ways out. With "midlet-plugin-to-back" set to "true" or "yes", the page's
// return address is opened, or the history goes one step back when there is none. With another
// value or none, the element is shrunk to nothing and the page stays.
void goBack(MidletPluginInstance *r) {
  std::printf("[npplugin][MidletPlugin] plugin_midlet_goBack in...\n");
  std::fflush(stdout);
  const char *toBack = sdk_ini_getString("midlet-plugin-to-back");
  if (toBack && (!strcasecmp(toBack, "true") || !strcasecmp(toBack, "yes"))) {
    // The page's window answers its other objects as copies, so writing "href" on a read
    // "location" would change nothing: the return address opens in the element's own frame
    // instead, and the history step runs as the page's own script.
    if (r->returnUrl) {
      MIDLET_LOG("[npplugin][MidletPlugin] plugin_midlet_goBack url:%s\n", r->returnUrl);
      if (g_browser->getUrl) g_browser->getUrl(r->npp, r->returnUrl, "_self");
      return;
    }
    MIDLET_LOG("[npplugin][MidletPlugin] plugin_midlet_goBack, go history back.\n");
    NpObject *window = nullptr;
    // The window object comes with a reference that belongs to the plug-in, which is why it is
    // released below whether or not the script ran.
    if (!g_browser->getValue || g_browser->getValue(r->npp, NPNV_WINDOW_NPOBJECT, &window) != NP_ERR_NONE || !window)
      return;
    static const char kBack[] = "history.go(-1)";
    // An NPAPI string carries its length without the terminator: 14 here, from an array of 15.
    NpString script{kBack, static_cast<uint32_t>(sizeof kBack - 1)};
    NpVariant result{};
    // The result is released only when evaluate succeeded, since only then did the browser fill
    // it.
    if (g_browser->evaluate && g_browser->evaluate(r->npp, window, &script, &result))
      g_browser->releaseVariantValue(&result);
    g_browser->releaseObject(window);
    return;
  }
  MIDLET_LOG("[npplugin][MidletPlugin] plugin_midlet_goBack set window minimize.\n");
  NpRect none{};
  if (g_browser->invalidateRect) g_browser->invalidateRect(r->npp, &none);
  NpSize zero{0, 0};
  if (g_browser->setValue) g_browser->setValue(r->npp, NPPV_PLUGIN_WINDOW_SIZE, &zero);
}

// Receives the record's address as registered in npp_midlet_new and runs on the loop of the thread
// that made the instance.
int proc(uintptr_t user, int message, uintptr_t, uintptr_t) {
  auto *r = reinterpret_cast<MidletPluginInstance *>(user);
  if (message == kMessageGoBack) goBack(r);
  if (message == kMessageInvalidate) invalidate(r);
  return 0;
}

// Looks a key up in the configured list, which is read once and then kept. A changed setting takes
// effect only after npp_midlet_destroy has reset the list.
bool keyPassed(int code) {
  if (!g_keyPassLoaded) {
    if (g_keyPassCount) MIDLET_LOG("keyPassLen = %d\n", g_keyPassCount);
    g_keyPassCount = plugin_midlet_scanKeyPass(sdk_ini_getString("midlet-plugin-key-pass"), g_keyPass, 8);
    g_keyPassLoaded = true;
  }
  for (int i = 0; i < g_keyPassCount; ++i)
    if (g_keyPass[i] == code) return true;
  return false;
}

std::string memLocation(const void *block, int32_t length) {
  return "mem://" + std::to_string(reinterpret_cast<uintptr_t>(block)) + ":" + std::to_string(length);
}

// Expects both downloads complete and the window known; npp_midlet_setwindow and
// npp_midlet_urlNotify check this before they call it.
void launch(MidletPluginInstance *r) {
  // Set before anything else, so that a window change or a notification arriving from now on does
  // not launch a second time.
  r->state = kLaunching;
  // Working copies, so the record's lists keep only what the page gave.
  std::vector<std::string> names = *r->names, values = *r->values;
  // The images are lent to the MIDP host for exactly their lengths.
  MidpApp_lendBlock(r->jar.data, r->jar.length);
  MidpApp_lendBlock(r->jad.data, r->jad.length);
  // The names and values are matched by position, so a name added here needs its value at the same
  // place in the next insertion.
  names.insert(names.end(), {"jar", "jad", "width", "height", "memory"});
  values.insert(values.end(), {memLocation(r->jar.data, r->jar.length), memLocation(r->jad.data, r->jad.length),
                               std::to_string(r->width), std::to_string(r->height),
                               std::to_string(r->memoryGiven ? r->memory : 0)});
  std::vector<const char *> n, v;
  // These pointers lead into the strings above. The two string vectors must not change from here
  // until J2meApp_Create returns.
  for (size_t i = 0; i < names.size(); ++i) n.push_back(names[i].c_str()), v.push_back(values[i].c_str());
  r->app = J2meApp_Create(J2ME_TYPE_MIDLET, static_cast<int>(n.size()), n.data(), v.data());
  // Without an application no end notice can come, so the way back is started here.
  if (!r->app) {
    r->state = kEnded;
    leave(r);
    return;
  }
  r->drawable.kind = 2;
  // The drawable and both callbacks are in place before the start, so the first state change and
  // the first refresh are not missed.
  J2meApp_SetDrawable(r->app, &r->drawable);
  J2meApp_SetStateListener(r->app, stateListener, r);
  J2meApp_SetRefreshHandle(r->app, refresh, r->npp);
  if (J2meApp_Start(r->app) == 0) {
    MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_urlNotify J2meApp_Delete in...\n");
    J2meApp_Delete(r->app);
    MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_urlNotify J2meApp_Delete out...\n");
    // A null application makes key and paint events count as not handled, and npp_midlet_destroy
    // then neither deletes it again nor posts MIDLET_EVENT_DESTROYED.
    r->app = nullptr;
    r->state = kEnded;
    return;
  }
  // Every successful start tells the page.
  postPage(MIDLET_EVENT_STARTED);
}

// Matches by the last part of the address, looked for within the requested ones, so "game.jar" is
// still recognised when it arrives from another folder. The JAR is tried first and wins if both
// contain the name.
Download *downloadOf(MidletPluginInstance *r, const char *url) {
  const char *name = plugin_midlet_urlFileName(url);
  // An empty name has to be refused here, since strstr finds an empty text in every string.
  if (!*name) return nullptr;
  if (std::strstr(r->jar.url, name)) return &r->jar;
  if (std::strstr(r->jad.url, name)) return &r->jad;
  return nullptr;
}

// Frees the unfinished record and hands the error back, so a failing step is a single return. It
// is used only before the record is stored in the instance, so no pointer to it stays behind
// there.
NpError failNew(MidletPluginInstance *r, NpError error, const char *reason) {
  if (reason) MIDLET_LOG("[midletPlugin] : npp_midlet_new fail, reason : %s\n", reason);
  freeRecord(r);
  return error;
}

// An address with "://" is taken as it stands; npp_midlet_new has already limited its length, so
// the copy is not cut. Others are resolved against the base and fail when the result does not fit.
bool setUrl(Download &d, const char *base, const std::string &address) {
  if (address.find("://") != std::string::npos) {
    std::snprintf(d.url, sizeof d.url, "%s", address.c_str());
    return true;
  }
  return plugin_midlet_resolveUrl(base, address.c_str(), d.url, sizeof d.url) == 1;
}

}  // namespace

extern "C" {

int midlet_plugin_register(void) {
  sdk_npplugin_register(&kEntry);
  return 1;
}

int midlet_plugin_unregister(void) {
  // The registry is given the address of the same constant entry as in midlet_plugin_register.
  sdk_npplugin_unregister(&kEntry);
  return 1;
}

const char *midlet_plugin_getMimeDescription(void) { return kMimeDescription; }

int midlet_plugin_initialize(void *browserFunctions, void *pluginFunctions) {
  // Has to happen before the first instance: npp_midlet_new refuses to work without the browser's
  // functions.
  g_browser = static_cast<NpBrowserFunctions *>(browserFunctions);
  midlet_NP_GetEntryPoints(pluginFunctions);
  return 0;
}

int midlet_plugin_shutdown(void) { return 0; }

int midlet_NP_GetEntryPoints(void *pluginFunctions) {
  MIDLET_LOG("[npplugin][MidletPlugin] NP_GetEntryPoints in...\n");
  auto *t = static_cast<NpPluginFunctions *>(pluginFunctions);
  if (!t) return NP_ERR_INVALID_PARAM;
  t->version = 11;
  t->size = sizeof(NpPluginFunctions);
  t->newInstance = npp_midlet_new;
  t->destroy = npp_midlet_destroy;
  t->setWindow = npp_midlet_setwindow;
  t->newStream = npp_midlet_newStream;
  t->destroyStream = npp_midlet_destroyStream;
  t->streamAsFile = npp_midlet_streamAsFile;
  t->writeReady = npp_midlet_writeReady;
  t->write = npp_midlet_write;
  // A null entry tells the browser that the plug-in does not offer this function; printing and the
  // Java class are left out this way.
  t->print = nullptr;
  t->handleEvent = npp_midlet_handleEvent;
  t->urlNotify = npp_midlet_urlNotify;
  t->javaClass = nullptr;
  t->getValue = npp_midlet_getValue;
  t->setValue = npp_midlet_setValue;
  MIDLET_LOG("[npplugin][MidletPlugin] NP_GetEntryPoints out...\n");
  return NP_ERR_NONE;
}

NpError npp_midlet_new(const char *, NpInstance *npp, uint16_t, int16_t argc, const char *const *argn,
                       const char *const *argv, void *) {
  MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_new in...\n");
  if (!npp || !g_browser) return NP_ERR_INVALID_INSTANCE;
  if (argc < 1 || !argn || !argv) {
    MIDLET_LOG("[midletPlugin] : npp_midlet_new fail, reason : invalid param\n");
    return NP_ERR_INVALID_PARAM;
  }
  auto *r = static_cast<MidletPluginInstance *>(memAlloc(sizeof(MidletPluginInstance)));
  if (!r) {
    MIDLET_LOG("[midletPlugin] : npp_midlet_new fail, reason : outofmemory\n");
    return kOutOfMemory;
  }
  // Zero is a valid start for each field and lets freeRecord run at any later failure. The cast
  // tells the compiler that filling the raw bytes is intended.
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->names = new (std::nothrow) std::vector<std::string>();
  r->values = new (std::nothrow) std::vector<std::string>();
  if (!r->names || !r->values) return failNew(r, kOutOfMemory, "outofmemory");
  std::string jar, jad;
  for (int i = 0; i < argc; ++i) {
    // One null name or value refuses the whole element, since a std::string cannot be made from a
    // null pointer.
    if (!argn[i] || !argv[i]) return failNew(r, NP_ERR_INVALID_PARAM, "invalid arg");
    const std::string name(argn[i]), value(argv[i]);
    const bool isJar = name == "jar" || name == "-Xjar", isJad = name == "jad" || name == "-Xjad";
    // Refused here instead of being cut later: 511 characters still fit in the buffer with the
    // terminator, 512 do not.
    if ((name == "baseurl" || isJar || isJad) && value.size() >= kUrlSize)
      return failNew(r, NP_ERR_INVALID_PARAM, "invalid arg");
    if (name == "baseurl") {
      // The page's own base comes first; the browser appends the document's address after the
      // element's parameters, which serves only elements without one.
      if (!r->baseUrl[0]) std::snprintf(r->baseUrl, sizeof r->baseUrl, "%s", value.c_str());
      MIDLET_LOG("[midletPlugin] : npp_midlet_new baseurl=[%s]\n", value.c_str());
    } else if (isJar) {
      // The address is only noted, because "baseurl" may follow it among the parameters. It is
      // resolved after the loop, and a repeated parameter replaces the earlier one.
      jar = value;
    } else if (isJad) {
      jad = value;
    } else if (name == "ReturnURL") {
      // A repeated "ReturnURL" replaces the first, whose memory would otherwise be lost.
      memFree(r->returnUrl);
      r->returnUrl = static_cast<char *>(memAlloc(static_cast<uint32_t>(value.size() + 1)));
      if (!r->returnUrl) return failNew(r, kOutOfMemory, "outofmemory");
      std::memcpy(r->returnUrl, value.c_str(), value.size() + 1);
    } else if (name == "width") {
      r->width = std::atoi(value.c_str());
      MIDLET_LOG("[midletPlugin] : npp_midlet_new  width=[%d]\n", r->width);
    } else if (name == "height") {
      r->height = std::atoi(value.c_str());
      MIDLET_LOG("[midletPlugin] : npp_midlet_new  height=[%d]\n", r->height);
    } else if (name == "memory" || name == "-Xmemory") {
      r->memory = clampMemory(std::atoll(value.c_str()));
      r->memoryGiven = true;
    } else if (!reserved(name)) {
      // Names and values are added in pairs, which keeps the two lists equally long for launch.
      r->names->push_back(name);
      r->values->push_back(value);
    }
  }
  // Both files are required; an element with only one of them is refused before anything is
  // requested.
  if (jar.empty() || jad.empty()) return failNew(r, NP_ERR_INVALID_PARAM, "invalid arg");
  if (!setUrl(r->jar, r->baseUrl, jar) || !setUrl(r->jad, r->baseUrl, jad))
    return failNew(r, NP_ERR_INVALID_PARAM, "invalid arg");
  MIDLET_LOG("[midletPlugin] : obj->jar.name=[%s]\n", r->jar.url);
  MIDLET_LOG("[midletPlugin] : obj->jad.name=[%s]\n", r->jad.url);
  // Ties the instance's messages to the calling thread, which is the browser's, so proc may call
  // the browser's functions.
  r->loopId = McEventLoop_attachThread();
  if (!r->loopId) return failNew(r, NP_ERR_GENERIC, "bad eventLoop id");
  const McEventHandler handler = {reinterpret_cast<uintptr_t>(r), proc};
  r->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  MIDLET_LOG("[HANDLE] plugin_midlet_proc handleid: %d.\n", r->handlerId);
  if (r->handlerId <= 0) {
    r->handlerId = 0;
    return failNew(r, NP_ERR_GENERIC, "bad eventLoop handle");
  }
  r->painted = 0;
  r->state = kRequested;
  // The record and the loading marks are in place before the requests go out, because the stream
  // entries find everything they need through the instance.
  npp->pluginData = r;
  r->npp = npp;
  r->jar.status = r->jad.status = kLoading;
  if (g_browser->getUrlNotify) {
    // No notify data is passed; npp_midlet_urlNotify tells the two downloads apart by their
    // address.
    g_browser->getUrlNotify(npp, r->jar.url, nullptr, nullptr);
    g_browser->getUrlNotify(npp, r->jad.url, nullptr, nullptr);
  }
  postPage(MIDLET_EVENT_CREATED);
  // A false window flag asks NPAPI for a windowless plug-in, so paints and keys come through
  // npp_midlet_handleEvent.
  if (g_browser->setValue) g_browser->setValue(npp, NPPV_PLUGIN_WINDOW_BOOL, reinterpret_cast<void *>(0));
  // From here on a window or a notification may start the MIDlet; both test for this state.
  r->state = kDownloading;
  MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_new out...\n");
  return NP_ERR_NONE;
}

NpError npp_midlet_destroy(NpInstance *npp, void **) {
  MidletPluginInstance *r = recordOf(npp);
  if (!r) return NP_ERR_NONE;
  MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_destroy in...\n");
  if (r->app) {
    MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_destroy J2meApp_Delete in...\n");
    // The application goes first, since it works with the lent images, the drawable and callbacks
    // that lead back to the record.
    J2meApp_Delete(r->app);
    r->app = nullptr;
    MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_destroy J2meApp_Delete out...\n");
    postPage(MIDLET_EVENT_DESTROYED);
  }
  npp->pluginData = nullptr;
  freeRecord(r);
  // The list is shared by the instances, so the next key reads the setting anew.
  g_keyPassCount = 0;
  g_keyPassLoaded = false;
  {
    std::lock_guard hold(g_invalidMutex);
    // Drops a rectangle still waiting, so the next instance's first refresh counts as the first
    // and posts its own message.
    g_invalidSet = false;
  }
  MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_destroy out...\n");
  return NP_ERR_NONE;
}

NpError npp_midlet_setwindow(NpInstance *npp, NpWindow *window) {
  MidletPluginInstance *r = recordOf(npp);
  // A call without a window changes nothing; the last known place stays in use.
  if (!r || !window || !window->window) return NP_ERR_NONE;
  const NpRect &c = window->clipRect;
  // The clip arrives relative to the element and is kept in the window's coordinates. With the
  // element at x 100 and a clip from 10 to 210, it starts at 110 and is 200 wide.
  const J2meAppDrawable drawable{2,
                                 reinterpret_cast<intptr_t>(window->window),
                                 window->x,
                                 window->y,
                                 static_cast<int32_t>(window->width),
                                 static_cast<int32_t>(window->height),
                                 window->x + c.left,
                                 window->y + c.top,
                                 c.right - c.left,
                                 c.bottom - c.top};
  {
    std::lock_guard hold(g_invalidMutex);
    r->drawable = drawable;
  }
  r->hasWindow = true;
  // A running application only learns its new place. Otherwise the window may have been the last
  // thing missing, and the launch happens here.
  if (r->app) {
    J2meApp_SetDrawable(r->app, &r->drawable);
  } else if (r->state == kDownloading && r->jar.status == kComplete && r->jad.status == kComplete) {
    MIDLET_LOG("javaengine start in setwindow enter....????\n");
    launch(r);
    MIDLET_LOG("javaengine start in setwindow end.....????\n");
  }
  return NP_ERR_NONE;
}

NpError npp_midlet_newStream(NpInstance *npp, const char *, NpStream *stream, NpBool, uint16_t *) {
  MidletPluginInstance *r = recordOf(npp);
  if (!r || !stream) return NP_ERR_GENERIC;
  // Once either download has failed nothing will be launched, so the other one's data is not
  // collected either.
  if (r->jar.status == kFailed || r->jad.status == kFailed) return NP_ERR_GENERIC;
  Download *d = downloadOf(r, stream->url);
  // A stream for neither file is accepted but gets no buffer here.
  if (!d) return NP_ERR_NONE;
  const bool isJar = d == &r->jar;
  // The JAR is taken in chunks of 8192 bytes up to 8 MiB, the JAD in chunks of 512 up to 64 KiB,
  // unless the settings give other limits.
  stream->pdata = MidletStreamBuffer_create(g_browser, isJar ? kJarChunk : kJadChunk,
                                            isJar ? configuredLimit("midlet-plugin-max-jar", 8 << 20)
                                                  : configuredLimit("midlet-plugin-max-jad", 64 << 10));
  return stream->pdata ? NP_ERR_NONE : kOutOfMemory;
}

int32_t npp_midlet_writeReady(NpInstance *npp, NpStream *stream) {
  MidletPluginInstance *r = recordOf(npp);
  if (!r || !stream || !stream->pdata) return -1;
  // Tells the browser how much it may pass in one write: one chunk of the buffer chosen in
  // npp_midlet_newStream.
  return static_cast<MidletStreamBuffer *>(stream->pdata)->chunkSize;
}

// The offset is not used; the pieces are stored in the order in which they arrive.
int32_t npp_midlet_write(NpInstance *npp, NpStream *stream, int32_t, int32_t length, void *buffer) {
  if (!recordOf(npp) || !stream || !stream->pdata) return -1;
  return MidletStreamBuffer_write(static_cast<MidletStreamBuffer *>(stream->pdata), buffer, length);
}

NpError npp_midlet_destroyStream(NpInstance *npp, NpStream *stream, int16_t reason) {
  MIDLET_LOG("[npplugin][midlet]npp_midlet_destroyStream start....!\n");
  MidletPluginInstance *r = recordOf(npp);
  auto *buffer = stream ? static_cast<MidletStreamBuffer *>(stream->pdata) : nullptr;
  // The stream gives up the buffer before it is freed, so a late write finds none and answers -1.
  if (stream) stream->pdata = nullptr;
  Download *d = r && stream ? downloadOf(r, stream->url) : nullptr;
  // The status is left alone here; npp_midlet_urlNotify turns a download that is still loading
  // into a failed one.
  if (reason != NP_RES_DONE || !d || !buffer) {
    // A stream that did not end well gives its memory back at once.
    MidletStreamBuffer_free(buffer);
    return NP_ERR_NONE;
  }
  const bool isJar = d == &r->jar;
  const int32_t length = MidletStreamBuffer_length(buffer);
  // The same file may have been delivered before; its old copy is replaced.
  memFree(d->data);
  // One byte more than was received, for the zero that lets the JAD be read as text.
  d->data = static_cast<uint8_t *>(memAlloc(static_cast<uint32_t>(length + 1)));
  if (d->data) {
    // Reading has to start at the first byte again after the writes.
    MidletStreamBuffer_rewind(buffer);
    MidletStreamBuffer_read(buffer, d->data, length);
    d->data[length] = 0;
    // For 100 bytes received the JAR's length is 100 and the JAD's 101, as the JAD is handed on
    // with its zero byte.
    d->length = isJar ? length : length + 1;
    d->status = kComplete;
  } else {
    d->status = kFailed;
  }
  MidletStreamBuffer_free(buffer);
  MIDLET_LOG("[npplugin][midlet]npp_midlet_destroyStream end....!\n");
  if (r->jar.status == kFailed || r->jad.status == kFailed) postPage(MIDLET_EVENT_FAILED);
  // Only the page is told here. The launch waits for npp_midlet_urlNotify, or for the window if
  // that comes later.
  if (r->jar.status == kComplete && r->jad.status == kComplete) postPage(MIDLET_EVENT_DOWNLOADED);
  return NP_ERR_NONE;
}

void npp_midlet_streamAsFile(NpInstance *, NpStream *, const char *) {}

void npp_midlet_urlNotify(NpInstance *npp, const char *url, int16_t reason, void *) {
  MidletPluginInstance *r = recordOf(npp);
  if (!r || !url) return;
  MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_urlNotify enter....!(tm=%d)\n", static_cast<int>(sdk_time_getMs()));
  // The full address is compared first, which keeps two files with the same name in different
  // folders apart. The match by file name is for addresses that changed on the way.
  Download *d = std::strcmp(url, r->jar.url) == 0 ? &r->jar : std::strcmp(url, r->jad.url) == 0 ? &r->jad : downloadOf(r, url);
  // A completed download keeps its status even if the notification brings another reason.
  if (d && reason != NP_RES_DONE && d->status == kLoading) d->status = kFailed;
  // With an address that belongs to neither download this names the JAR, so the branches below
  // test d before they use it.
  Download &other = d == &r->jar ? r->jad : r->jar;
  if (r->state == kDownloading) {
    if (r->jar.status == kComplete && r->jad.status == kComplete) {
      MIDLET_LOG("npp_midlet_urlNotify...\n");
      // Without a window the state stays kDownloading, and npp_midlet_setwindow launches later.
      if (r->hasWindow) {
        MIDLET_LOG("[npplugin][MidletPlugin]npp_midlet_urlNotify 1...\n");
        launch(r);
        MIDLET_LOG("[npplugin][MidletPlugin]npp_midlet_urlNotify 2...\n");
      }
    } else if (d && d->status == kFailed && other.status != kLoading) {
      // One download failed and the other has settled: nothing will launch. When the other
      // had completed first, no later completion would tell the page, so it hears it now.
      if (other.status == kComplete) postPage(MIDLET_EVENT_FAILED);
      memFree(r->jar.data), memFree(r->jad.data);
      // Cleared so that freeRecord does not free the blocks a second time.
      r->jar.data = r->jad.data = nullptr;
      r->state = kEnded;
    } else if (d && d->status == kComplete && other.status == kFailed) {
      // This download completed after the other had failed. npp_midlet_destroyStream has already
      // told the page, so only the memory is given back.
      memFree(r->jar.data), memFree(r->jad.data);
      r->jar.data = r->jad.data = nullptr;
      r->state = kEnded;
    }
  }
  MIDLET_LOG("[npplugin][MidletPlugin] npp_midlet_urlNotify end....!(tm=%d)\n", static_cast<int>(sdk_time_getMs()));
}

int16_t npp_midlet_handleEvent(NpInstance *npp, void *event) {
  MidletPluginInstance *r = recordOf(npp);
  auto *e = static_cast<NpEvent *>(event);
  // Before the start and after a failed one there is no application, and the event is answered
  // with 1.
  if (!r || !r->app || !e) return 1;
  const int code = static_cast<int>(e->wParam);
  int result = 1;
  if (e->event == NP_EVENT_KEY_UP) {
    result = J2meApp_HandleEvent(r->app, J2ME_EVENT_KEY_RELEASED, code, 0);
  } else if (e->event == NP_EVENT_KEY_DOWN) {
    result = J2meApp_HandleEvent(r->app, J2ME_EVENT_KEY_PRESSED, code, 0);
    // The application sees the key first. Only when it answers 1 to a press of 27 or 8 does the
    // plug-in start the way back, and it then answers 0 itself.
    if (result == 1 && (code == 27 || code == 8)) {
      goBack(r);
      return 0;
    }
  } else if (e->event == NP_EVENT_PAINT) {
    // The application's answer to a paint is not used; the browser gets 1 in any case.
    J2meApp_HandleEvent(r->app, J2ME_EVENT_PAINT, code, 0);
    return 1;
  } else {
    return 1;
  }
  if (result != 0) return static_cast<int16_t>(result);
  // The application answered 0. That goes on to the browser unless the key is in the configured
  // list, which turns it into 1: with 13 in the list, a 0 for key 13 becomes 1.
  return keyPassed(code) ? 1 : 0;
}

NpError npp_midlet_getValue(NpInstance *, int variable, void *value) {
  // Points at constant text, which the receiver must not free. An unknown variable leaves the
  // value untouched and still answers without an error.
  if (value && variable == NPPV_PLUGIN_NAME_STRING) *static_cast<const char **>(value) = "MidletPlugin";
  if (value && variable == NPPV_PLUGIN_DESCRIPTION_STRING) *static_cast<const char **>(value) = "TavrixMidletPlugin";
  return NP_ERR_NONE;
}

NpError npp_midlet_setValue(NpInstance *, int, void *) { return NP_ERR_NONE; }

}  // extern "C"

// The MIDP host behind a J2meApp: the launch arguments turned into the JAR and JAD images and
// settings of the entry points, the machine run on the "MidpApp" thread, host keys turned into
// MIDP codes, and the machine's screen double-buffered into the owner's drawable.
//
// Threads: creation, Start, HandleEvent, SetDrawable and Finalize on the owner's thread; Run and
// Refresh on "MidpApp". `stateMutex` guards the state, the drawable, the surfaces and the
// callbacks; `bltMutex` serialises the copy into the presented surface against the copy out.
#include "j2me_app.h"
#include "j2meapp_log.h"

#include "gfx_window.h"
#include "mc_graphics.h"
#include "mc_thread.h"
#include "midp_entry.h"
#include "sdk_ini.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The order matters: startImpl treats everything from kRunning up as started. These are internal
// values and differ from the states reported to the listener, where running is 2, not 3.
enum { kCreated = 1, kStarting = 2, kRunning = 3, kEnded = 4 };

// One running application. The machine draws into vmSurface, finished rectangles are copied to
// presented, and painting reads only presented, so a half-drawn screen is not shown. Sizes, images
// and font settings are fixed at creation, which lets both threads read them without a lock.
struct MidpApp {
  // Must stay the first member: the shell finds the operation table by reading the first word of
  // the object.
  const J2meAppIface *iface = nullptr;
  int state = 0;
  std::vector<uint8_t> jar;
  std::vector<uint8_t> jad;  // the text, the extra lines and a zero byte
  int32_t jadLength = 0;
  MidpFontPixel fontPixel{};
  int width = 0, height = 0;
  McSurface *vmSurface = nullptr;
  J2meRefreshFn refresh = nullptr;
  void *refreshUser = nullptr;
  J2meStateFn listener = nullptr;
  void *listenerUser = nullptr;
  int heapSize = 0;
  J2meAppDrawable drawable{};
  bool hasDrawable = false;
  McSurface *presented = nullptr;
  std::mutex bltMutex;
  McThread thread = nullptr;
  std::mutex stateMutex;
  std::condition_variable running;
};

// True from the start of MidpApp_Create until creation fails or finalizeImpl is done, which keeps
// the process to one host.
std::atomic<bool> g_exists{false};

// Blocks lent for "mem://" locations: address → length.
std::mutex g_lentMutex;
std::map<uintptr_t, uint64_t> g_lent;

int startImpl(void *impl);
int stopImpl(void *) { return 0; }
int handleEventImpl(void *impl, int event, int p1, int p2);
int setDrawableImpl(void *impl, const J2meAppDrawable *drawable);
int setRefreshImpl(void *impl, J2meRefreshFn callback, void *user);
int setListenerImpl(void *impl, J2meStateFn callback, void *user);
void finalizeImpl(void *impl);

// The null entry is SetCommandLine; the shell tests that one before calling it.
const J2meAppIface kIface = {startImpl,      stopImpl, handleEventImpl, setDrawableImpl, nullptr,
                             setRefreshImpl, setListenerImpl, finalizeImpl};

// Appends to out. An empty file succeeds with no bytes, while a read error part way drops what was
// read and fails.
bool readFile(const char *path, std::vector<uint8_t> &out) {
  FILE *file = std::fopen(path, "rb");
  if (!file) return false;
  uint8_t chunk[8192];
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + n);
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  if (!ok) out.clear();
  return ok;
}

// The image named by a location: "file:///path" or a lent "mem://address:length".
bool loadImage(const char *location, std::vector<uint8_t> &out) {
  if (!location) return false;
  if (const char *file = std::strstr(location, "file:///")) return readFile(file + 7, out);
  if (std::strstr(location, "mem://")) {
    uint64_t address = 0, length = 0;
    if (!MidpAppImpl_ParseMemLocation(location, &address, &length)) return false;
    // Held through the copy, so MidpApp_takeBackBlock cannot return while the block is still being
    // read.
    std::lock_guard hold(g_lentMutex);
    const auto lent = g_lent.find(static_cast<uintptr_t>(address));
    // The address must be the exact start of a lent block, and the length may be shorter but not
    // longer: for a block of 1000 bytes, 400 and 1000 pass and 1001 fails.
    if (lent == g_lent.end() || length > lent->second) return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
    out.assign(bytes, bytes + length);
    return true;
  }
  return false;
}

// Asks the window for its surface each time instead of keeping it, so a paint uses the surface the
// window has at that moment. Null for an unknown kind.
McSurface *targetOf(const J2meAppDrawable &drawable) {
  if (drawable.kind == 1 && drawable.handle) {
    GfxWindowInfo info{};
    gfx_window_get_info(reinterpret_cast<GfxWindow *>(drawable.handle), &info);
    return info.surface;
  }
  if (drawable.kind == 2) return reinterpret_cast<McSurface *>(drawable.handle);
  return nullptr;
}

// A missing surface makes this a quiet no-op. In the log, dt1 includes the wait for the mutex and
// dt2 is the copy alone.
int blt(MidpApp *app, McSurface *destination, McSurface *source, const McBltParam &param, int tag) {
  if (!destination || !source) return 0;
  const int64_t begin = sdk_time_getMs();
  J2ME_LOG("blt in %d t=%lld\n", tag, static_cast<long long>(begin));
  std::lock_guard hold(app->bltMutex);
  const int64_t copy = sdk_time_getMs();
  McSurface_blt(destination, source, &param);
  const int64_t end = sdk_time_getMs();
  J2ME_LOG("blt out %d dt1=%d, dt2 = %d\n", tag, static_cast<int>(end - begin), static_cast<int>(end - copy));
  return 0;
}

// The presented screen into the owner's target. The target may be held locked by the window
// system while it paints (the stack buffer during a window's paint), which a surface blit would
// refuse, so the rows are copied through both surfaces' pixels, cut to both surfaces.
void present(MidpApp *app, McSurface *target, McSurface *presented, const McBltParam &p) {
  const int64_t begin = sdk_time_getMs();
  J2ME_LOG("blt in %d t=%lld\n", 2, static_cast<long long>(begin));
  std::lock_guard hold(app->bltMutex);
  if (!target->pixels || !presented->pixels) {
    McSurface_blt(target, presented, &p);
  } else {
    // The smallest of the requested size and what is left of source and target. A 240 wide screen
    // at x -20 on a 320 wide target arrives as dx 0, sx 20, dwidth 240, which gives min(240, 220,
    // 320, 220) = 220 columns. A result of zero or less copies nothing.
    const int width = std::min({p.dwidth, p.swidth - p.sx, target->width - p.dx, presented->width - p.sx});
    const int height = std::min({p.dheight, p.sheight - p.sy, target->height - p.dy, presented->height - p.sy});
    for (int row = 0; row < height && width > 0; ++row) {
      auto *to = static_cast<uint8_t *>(target->pixels) + static_cast<ptrdiff_t>(p.dy + row) * target->pitch + p.dx * 4;
      const auto *from = static_cast<const uint8_t *>(presented->pixels) +
                         static_cast<ptrdiff_t>(p.sy + row) * presented->pitch + p.sx * 4;
      // Rows are copied one by one because the two pitches may differ; a pixel is taken as 4 bytes
      // in both surfaces.
      std::memcpy(to, from, static_cast<size_t>(width) * 4);
    }
  }
  const int64_t end = sdk_time_getMs();
  J2ME_LOG("blt out %d dt1=%d, dt2 = %d\n", 2, static_cast<int>(end - begin), static_cast<int>(end - begin));
}

// The machine's screen refresh, on "MidpApp": the dirty rectangle into the presented surface.
void refreshFromMachine(void *owner, int x, int y, int width, int height) {
  auto *app = static_cast<MidpApp *>(owner);
  x = std::max(x, 0);
  y = std::max(y, 0);
  // Cuts the rectangle at the right edge: on a 240 wide screen, x 200 with width 60 leaves 40
  // columns.
  width = std::min(width, app->width - x);
  height = std::min(height, app->height - y);
  if (width <= 0 || height <= 0) return;
  // The surfaces are read without stateMutex because they are created once, before the thread can
  // start, and destroyed only after it has been joined.
  blt(app, app->presented, app->vmSurface, McBltParam{x, y, width, height, x, y, width, height, 0, 0, 0, nullptr}, 1);
  J2meRefreshFn refresh = nullptr;
  void *user = nullptr;
  {
    // The callback is copied under the lock and called after it is released, so it may call back
    // into the host, whose functions take the same mutex.
    std::lock_guard hold(app->stateMutex);
    refresh = app->refresh;
    user = app->refreshUser;
  }
  if (refresh) refresh(user, x, y, width, height);
}

// The whole life of the machine on its thread. The listener is copied once at the start, so the
// running and ended reports go to the same one, and a listener set later is not heard.
void run(void *arg) {
  auto *app = static_cast<MidpApp *>(arg);
  MidpStartRecord record{};
  J2meStateFn listener = nullptr;
  void *listenerUser = nullptr;
  {
    std::lock_guard hold(app->stateMutex);
    app->state = kRunning;
    app->running.notify_all();
    listener = app->listener;
    listenerUser = app->listenerUser;
    record.heapSize = app->heapSize;
    // The record points into the vectors of the app, so they must not be changed or freed before
    // this thread has ended.
    record.jar = app->jar.data();
    record.jarLength = static_cast<int32_t>(app->jar.size());
    record.jad = reinterpret_cast<const char *>(app->jad.data());
    record.jadLength = app->jadLength;
    record.fontPixel = app->fontPixel;
    record.surface = app->vmSurface;
    record.width = app->width;
    record.height = app->height;
    record.owner = app;
    record.refresh = refreshFromMachine;
  }
  if (listener) listener(listenerUser, J2ME_STATE_RUNNING);
  J2ME_LOG("[MidpApp] : MidpAppImpl_Run 1\n");
  const int initialized = midp_initalize(&record);
  J2ME_LOG("[MidpApp] : MidpAppImpl_Run 2\n");
  if (initialized == 0) {
    midp_start();
    J2ME_LOG("[MidpApp] : MidpAppImpl_Run 3 kvm out\n");
  }
  // Runs after a failed initialisation too, and the listener then still gets the ended state after
  // the running one.
  midp_finalize();
  J2ME_LOG("[MidpApp] : MidpAppImpl_Run 4\n");
  if (listener) {
    J2ME_LOG("[MidpApp] : MidpAppImpl_Run 5 \n");
    listener(listenerUser, J2ME_STATE_ENDED);
  }
  std::lock_guard hold(app->stateMutex);
  // From now on events are refused with 1. A host cannot be started again, because startImpl
  // accepts only kCreated.
  app->state = kEnded;
}

int startImpl(void *impl) {
  auto *app = static_cast<MidpApp *>(impl);
  std::unique_lock hold(app->stateMutex);
  // Returns 0 for a second start, and for a host whose drawable has not yet led to a surface.
  if (app->state != kCreated || !app->vmSurface) return 0;
  app->state = kStarting;
  // The mutex is still held, so the new thread blocks at its first lock until the wait below
  // releases it, by which time app->thread is stored.
  app->thread = McThread_create("MidpApp", 0, 0, run, app);
  if (!app->thread) {
    // Back to kCreated, so that a start can be tried again after the thread could not be created.
    app->state = kCreated;
    return 0;
  }
  app->running.wait(hold, [app] { return app->state != kStarting; });
  // A short-lived machine may already have reached kEnded when this thread wakes, and that still
  // counts as started.
  return app->state >= kRunning ? 1 : 0;
}

int handleEventImpl(void *impl, int event, int p1, int p2) {
  auto *app = static_cast<MidpApp *>(impl);
  {
    std::lock_guard hold(app->stateMutex);
    if (app->state != kRunning) return 1;
  }
  J2ME_LOG("MidpAppImpl_HandleEvent msg=%d, time=%lld\n", event, static_cast<long long>(sdk_time_getMs()));
  if (event == J2ME_EVENT_KEY_PRESSED || event == J2ME_EVENT_KEY_RELEASED) {
    int code = p1, result = 1, mapped = 0;
    // The application's key map comes first, then the project's, then the built-in table. The
    // lookups get code by address, hence the reset to p1 before the second. A map entry that
    // yields 0 ends the search, and the key is reported as not taken.
    const int hit = midp_findAppKeyMapConfig(&code);
    if (hit) {
      mapped = code;
    } else {
      code = p1;
      if (midp_findProjectKeyMapConfig(&code))
        mapped = code;
      else
        mapped = MidpAppImpl_DefaultKeyCode(p1);
    }
    if (mapped != 0) {
      midp_procEvent(event == J2ME_EVENT_KEY_PRESSED ? 0 : 1, mapped, p2);
      result = 0;
    }
    J2ME_LOG(event == J2ME_EVENT_KEY_PRESSED ? "KEY_PRESSED ret = %d, p1=%d, keyCode=%d, time=%lld\n"
                                             : "KEY_RELEASED ret = %d, p1=%d, keyCode=%d, time=%lld\n",
             result, p1, mapped, static_cast<long long>(sdk_time_getMs()));
    return result;
  }
  if (event == J2ME_EVENT_PAINT) {
    J2meAppDrawable drawable{};
    McSurface *presented = nullptr;
    {
      // Takes a copy of the drawable under the lock and paints without it, so a long copy does not
      // hold up the machine's thread on stateMutex.
      std::lock_guard hold(app->stateMutex);
      if (!app->hasDrawable) return 0;
      drawable = app->drawable;
      presented = app->presented;
    }
    McSurface *target = targetOf(drawable);
    if (!target || !presented) return 0;
    McSurfaceInfo info{};
    McSurface_getInfo(target, &info);
    McBltParam param{};
    // A negative position becomes an offset into the source: x -20 draws from column 20 of the
    // screen at column 0 of the target. The sizes set here are upper limits that present cuts
    // further.
    param.dx = std::max(drawable.x, 0);
    param.sx = drawable.x < 0 ? -drawable.x : 0;
    param.dy = std::max(drawable.y, 0);
    param.sy = drawable.y < 0 ? -drawable.y : 0;
    param.dwidth = std::min(drawable.width, info.width);
    param.dheight = std::min(drawable.height, info.height);
    param.swidth = app->width;
    param.sheight = app->height;
    present(app, target, presented, param);
    J2ME_LOG("PAINT time=%lld\n", static_cast<long long>(sdk_time_getMs()));
  }
  return 0;
}

int setDrawableImpl(void *impl, const J2meAppDrawable *drawable) {
  auto *app = static_cast<MidpApp *>(impl);
  if (!drawable) return 0;
  std::lock_guard hold(app->stateMutex);
  app->drawable = *drawable;
  app->hasDrawable = true;
  // Only the first usable drawable creates the two surfaces, both in the machine's screen size.
  // Later calls just change where paints go, which also works while the machine runs.
  if (!app->vmSurface) {
    McSurface *target = targetOf(*drawable);
    if (drawable->kind != 1 && drawable->kind != 2) return 0;
    app->presented = McSurface_create(target, 0, app->width, app->height);
    app->vmSurface = McSurface_create(target, 0, app->width, app->height);
  }
  return 0;
}

int setRefreshImpl(void *impl, J2meRefreshFn callback, void *user) {
  auto *app = static_cast<MidpApp *>(impl);
  std::lock_guard hold(app->stateMutex);
  app->refresh = callback;
  app->refreshUser = user;
  return 0;
}

int setListenerImpl(void *impl, J2meStateFn callback, void *user) {
  auto *app = static_cast<MidpApp *>(impl);
  std::lock_guard hold(app->stateMutex);
  app->listener = callback;
  app->listenerUser = user;
  return 0;
}

// Must not be called on the "MidpApp" thread, which it joins. It takes no stateMutex, since run
// needs that mutex to finish and the join would wait for ever.
void finalizeImpl(void *impl) {
  auto *app = static_cast<MidpApp *>(impl);
  if (app->thread) {
    J2ME_LOG("[JavaEngine][MidpApp] : MidpAppImpl_Finalize\n");
    midp_stop();
    McThread_join(app->thread, -1);
    McThread_destroy(app->thread);
    app->thread = nullptr;
  }
  // Only after the join, because the machine draws into both surfaces until its thread ends.
  if (app->vmSurface) McSurface_destroy(app->vmSurface);
  if (app->presented) McSurface_destroy(app->presented);
  delete app;
  // Released last, so a new host cannot be created while this one is still shutting down.
  g_exists = false;
}

// The launch argument wins over the "kvm-font-pixel" setting. With neither, the parser gets null
// and fills in its defaults. typeConfig only tells the log which source was used.
void setFontPixel(MidpApp *app, const char *argument) {
  const char *text = argument;
  int typeConfig = 3;
  if (!text) {
    text = sdk_ini_getString("kvm-font-pixel");
    typeConfig = 2;
  }
  J2ME_LOG("MidpAppImpl_SetFontPixel in\n");
  if (text) J2ME_LOG("kvm_font_pixel typeConfig=%d, font=%s\n", typeConfig, text);
  MidpAppImpl_ParseFontPixel(text, &app->fontPixel);
  const MidpFontPixel &p = app->fontPixel;
  J2ME_LOG("MidpAppImpl_SetFontPixel out type=%d (%d, %d, %d, %d)\n", p.first, p.small, p.medium, p.large,
           p.defaultSize);
}

}  // namespace

extern "C" {

void MidpApp_lendBlock(const void *block, int64_t length) {
  if (!block || length < 0) return;
  std::lock_guard hold(g_lentMutex);
  // Lending the same address again replaces the recorded length.
  g_lent[reinterpret_cast<uintptr_t>(block)] = static_cast<uint64_t>(length);
}

void MidpApp_takeBackBlock(const void *block) {
  std::lock_guard hold(g_lentMutex);
  g_lent.erase(reinterpret_cast<uintptr_t>(block));
}

void *MidpApp_Create(int count, const char *const *names, const char *const *values) {
  bool expected = false;
  if (!g_exists.compare_exchange_strong(expected, true)) return nullptr;
  J2ME_LOG("[MidpApp] : MidpApp_Create ...........\n");
  auto *app = new MidpApp();
  const char *jar = nullptr, *jad = nullptr, *font = nullptr;
  // Unrecognised arguments become JAD attribute lines: windowless with the value false is added as
  // "windowless: false" and a line end. A repeated name adds a second line, where the named
  // settings keep the last value.
  std::string extra;
  for (int i = 0; i < count && names && values; ++i) {
    const char *name = names[i], *value = values[i];
    if (!name || !value) continue;
    J2ME_LOG("[MidpApp] : arg[%d]: %s,%s\n", i, name, value);
    const std::string n(name);
    if (n == "width")
      app->width = std::atoi(value);
    else if (n == "height")
      app->height = std::atoi(value);
    else if (n == "jar" || n == "-Xjar")
      jar = value;
    else if (n == "jad" || n == "-XJad")
      jad = value;
    else if (n == "-Xkeymap")
      midp_initializeKeyMap(value, 0);
    else if (n == "memory" || n == "-Xmemory")
      app->heapSize = std::atoi(value);
    else if (n == "font.pixel" || n == "-Xfont.pixel")
      font = value;
    else
      extra += n + ": " + value + "\r\n";
  }
  const char *failure = nullptr;
  // Declared out here because failure may point into it until the reason has been logged.
  char reason[96];
  if (app->width <= 0 || app->height <= 0) {
    std::snprintf(reason, sizeof reason, "invalidata w/h(%d/%d)", app->width, app->height);
    failure = reason;
  } else if (!jar || !jad) {
    failure = "jarArgValue or jadArgValue is null";
  } else if (!loadImage(jar, app->jar)) {
    failure = "MidpAppImpl_GetJarInfo fail";
  } else {
    std::vector<uint8_t> image;
    if (!loadImage(jad, image)) {
      failure = "MidpAppImpl_GetJadInfo fail";
    } else {
      // The extra attribute lines count in the length whichever form the JAD came in.
      app->jad = image;
      while (!app->jad.empty() && app->jad.back() == 0) app->jad.pop_back();
      // The zero bytes at the end of the image were removed first, as text added behind them would
      // lie past the end of the string.
      app->jad.insert(app->jad.end(), extra.begin(), extra.end());
      // Counts the closing zero byte: an image of 6 bytes with 7 bytes of extra lines gives 14.
      app->jadLength = static_cast<int32_t>(app->jad.size() + 1);
      app->jad.push_back(0);
    }
  }
  if (failure) {
    J2ME_LOG("[MidpApp] : create fail, reason: %s\n", failure);
    // A plain delete is enough, since neither the thread nor the surfaces exist yet. The claim on
    // the single host is then given back so that creation can be tried again.
    delete app;
    g_exists = false;
    return nullptr;
  }
  app->iface = &kIface;
  app->state = kCreated;
  setFontPixel(app, font);
  return app;
}

}  // extern "C"

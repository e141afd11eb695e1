// The Java application shell: one Java application behind its implementation's table, its
// handler on the creating thread's loop and, in the own-window mode, its window.
//
// Everything runs on the creating thread except the two refresh callbacks (the machine's
// thread) and the state listener trampoline, which only posts to the object's handler.
#include "j2me_app.h"
#include "j2meapp_log.h"

#include "gfx_window.h"
#include "mc_event.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A MIDlet is windowless unless the arguments say otherwise, and the own-window mode also decides
// in J2meApp_Delete whether there is a window to destroy.
enum { kOwnWindow = 1, kWindowless = 2 };
enum { kMessageState = 1, kMessageFinalize = 2, kMessagePaint = 3 };
constexpr int kKeyUp = 0x1801, kKeyDown = 0x1802, kPaint = 0x4104;

// Null for a null app as well as for an app without an implementation, so callers that need no
// other field of the app can skip their own null test.
const J2meAppIface *ifaceOf(const J2meApp *app) {
  return app && app->impl ? *static_cast<const J2meAppIface *const *>(app->impl) : nullptr;
}

// Does nothing while either id is 0. J2meApp_Create posts nothing before its handler is
// registered, and J2meApp_Delete silences late callbacks by clearing handlerId.
void post(J2meApp *app, int message, uintptr_t p1) {
  if (app->loopId && app->handlerId) McEvent_post(app->loopId, app->handlerId, message, p1, 0);
}

// Carries a state change from the machine's thread to the owner's: the value travels as p1 of a
// state message, and J2meAppImpl_HandleLoopEvent hands it to the owner's listener.
int stateTrampoline(void *user, int state) {
  auto *app = static_cast<J2meApp *>(user);
  if (app->loopId && app->handlerId) {
    J2ME_LOG("[j2me] J2meAppImpl_StateListener state=%d\n", state);
    post(app, kMessageState, static_cast<uintptr_t>(state));
  }
  return 1;
}

// The first-frame flag is cleared by the machine's first refresh, on its thread, and read by
// the owner's key and paint handling: its accesses are atomic, and a reader that sees it
// cleared also sees what the refresh had copied.
bool firstFramePending(const J2meApp *app) { return __atomic_load_n(&app->firstFramePending, __ATOMIC_ACQUIRE) == 1; }
void setFirstFramePending(J2meApp *app, int32_t value) {
  __atomic_store_n(&app->firstFramePending, value, __ATOMIC_RELEASE);
}

int refreshTrampoline(void *user, int x, int y, int width, int height) {
  auto *app = static_cast<J2meApp *>(user);
  // Cleared before the owner's callback runs, so a paint the owner sends in answer to this very
  // refresh is already let through by J2meApp_HandleEvent.
  setFirstFramePending(app, 0);
  if (!app->refreshHandle) {
    J2ME_LOG("[j2me] error: RefreahHandle is NULL\n");
    return 0;
  }
  return app->refreshHandle(app->refreshUser, x, y, width, height);
}

// The refresh callback of the own-window mode. It draws nothing on the machine's thread: it marks
// the rectangle for repaint or posts a paint message, and the copy to the window happens on the
// owner's thread.
int windowRefresh(void *user, int x, int y, int width, int height) {
  auto *app = static_cast<J2meApp *>(user);
  setFirstFramePending(app, 0);
  if (app->sizeGiven == 1)
    gfx_window_invalidate_rect(reinterpret_cast<GfxWindow *>(app->drawable.handle), x, y, width, height);
  else
    post(app, kMessagePaint, 0);
  return 0;
}

void stdoutLine(const char *what) {
  std::printf("[J2meApp] : %s time = %" PRId64 "\n", what, sdk_time_getMs());
  std::fflush(stdout);
}

// Works at any stage of creation because the app is zeroed when allocated and J2meApp_Delete skips
// whatever is still zero. The app is freed here, so callers may only return the result.
J2meApp *failCreate(J2meApp *app) {
  J2meApp_Delete(app);
  stdoutLine("J2meApp_Create fail.............out");
  return nullptr;
}

}  // namespace

extern "C" {

J2meApp *J2meApp_Create(int type, int count, const char *const *names, const char *const *values) {
  J2ME_LOG("[J2meApp] : J2meApp_Create ...........in time = %lld\n", static_cast<long long>(sdk_time_getMs()));
  stdoutLine("J2meApp_Create ...........in");
  int x = 0, y = 0, width = 0, height = 0, mode = kWindowless;
  // Names match exactly and a repeated name takes its last value. Text that is not a number reads
  // as 0 and so counts as a missing size. Only the exact value "false" for windowless selects the
  // own window; "0" leaves the app windowless.
  for (int i = 0; i < count && names && values; ++i) {
    if (!names[i] || !values[i]) continue;
    const std::string name(names[i]);
    if (name == "width") width = std::atoi(values[i]);
    if (name == "height") height = std::atoi(values[i]);
    if (name == "x") x = std::atoi(values[i]);
    if (name == "y") y = std::atoi(values[i]);
    if (name == "windowless" && !std::strcmp(values[i], "false")) mode = kOwnWindow;
  }
  int sizeGiven = 1;
  // One bad dimension discards both: width 240 with height 0 becomes 100 by 100, in the own-window
  // mode, with sizeGiven 0.
  if (width < 1 || height < 1) {
    width = height = 100;
    mode = kOwnWindow;
    sizeGiven = 0;
  }
  auto *app = static_cast<J2meApp *>(std::calloc(1, sizeof(J2meApp)));
  if (!app) {
    J2ME_LOG("[j2meAPP]: create fail, reason: outofmemory\n");
    stdoutLine("J2meApp_Create fail.............out");
    return nullptr;
  }
  app->type = type;
  app->mode = mode;
  app->sizeGiven = sizeGiven;
  if (type == J2ME_TYPE_MIDLET) {
    J2ME_LOG("[j2meAPP]: create midlet app\n");
    if (sizeGiven) {
      // The same arguments go on to the host, which reads width and height again for the machine's
      // screen. Null comes back for a bad argument, an image that does not load, or a host that
      // already exists.
      app->impl = MidpApp_Create(count, names, values);
      if (!app->impl) {
        J2ME_LOG("[j2meAPP]: create fail, reason: impl->iface is null\n");
        return failCreate(app);
      }
    }
  } else {
    // No implementation exists for the other application type.
    J2ME_LOG("[j2meAPP]: create pbp app\n");
  }
  // Ties the app to the calling thread, where its messages will be delivered, so creation must
  // happen on the thread that is to own it.
  app->loopId = McEventLoop_attachThread();
  if (!app->loopId) {
    J2ME_LOG("[j2meAPP]: create fail, reason: bad event loop\n");
    return failCreate(app);
  }
  const McEventHandler handler = {reinterpret_cast<uintptr_t>(app), J2meAppImpl_HandleLoopEvent};
  app->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  std::printf("[HANDLE] J2meAppImpl_HandleLoopEvent handleid: %d.\n", app->handlerId);
  if (app->handlerId <= 0) {
    app->handlerId = 0;
    J2ME_LOG("[j2meAPP]: create fail, reason: bad handler\n");
    return failCreate(app);
  }
  // A MIDlet without a usable size ends here as a bare shell with neither implementation nor
  // window: J2meApp_Start then returns 1 without starting anything, and events are answered with
  // 1.
  if (type == J2ME_TYPE_MIDLET && !sizeGiven) return app;
  if (mode == kOwnWindow) {
    GfxWindowCreate create{};
    create.user = app;
    create.callback = J2meAppImpl_window_Proc;
    create.x = x, create.y = y, create.width = width, create.height = height;
    create.style = 0x1402;
    create.name = "J2meApp";
    GfxWindow *window = gfx_window_create(&create);
    if (!window) {
      J2ME_LOG("[j2meAPP]: create fail, reason: create window fail\n");
      return failCreate(app);
    }
    if (!sizeGiven)
      gfx_window_show(window, 0x2002);
    else
      gfx_window_activate(window, 1);
    app->drawable = J2meAppDrawable{1, reinterpret_cast<intptr_t>(window), x, y, width, height, x, y, width, height};
    // The drawable must be set before J2meApp_Start, since the host creates its surfaces from it
    // and refuses to start without them. In the windowless mode the owner makes these three calls
    // through the J2meApp_Set functions.
    if (const J2meAppIface *iface = ifaceOf(app)) {
      iface->SetDrawable(app->impl, &app->drawable);
      iface->SetRefreshHandle(app->impl, windowRefresh, app);
      iface->SetStateListener(app->impl, stateTrampoline, app);
    }
  }
  stdoutLine("J2meApp_Create success.............out");
  // From here until the first refresh, J2meApp_HandleEvent turns events away. Only the two refresh
  // callbacks clear the flag, so a windowless owner must install a refresh handle to get events
  // through.
  setFirstFramePending(app, 1);
  return app;
}

int J2meApp_Start(J2meApp *app) {
  if (!app) return 0;
  J2ME_LOG("[J2meApp] : J2meApp_Start ...........  time =%lld\n", static_cast<long long>(sdk_time_getMs()));
  stdoutLine("J2meApp_Start ...........");
  const J2meAppIface *iface = ifaceOf(app);
  return iface ? iface->Start(app->impl) : 1;
}

// The MIDP implementation's Stop does nothing and returns 0; its machine is brought down by
// Finalize.
int J2meApp_Stop(J2meApp *app) {
  const J2meAppIface *iface = ifaceOf(app);
  return iface ? iface->Stop(app->impl) : 1;
}

int J2meApp_Delete(J2meApp *app) {
  if (!app) return 0;
  J2ME_LOG("[J2meApp]:delete 1\n");
  // The handler goes first, so that state changes reported while the machine shuts down are no
  // longer posted to an app about to be freed.
  if (app->handlerId) McEventLoop_removeHandler(app->handlerId);
  app->handlerId = 0;
  J2ME_LOG("[J2meApp]:delete 2\n");
  if (const J2meAppIface *iface = ifaceOf(app)) {
    void *impl = app->impl;
    // Detached before the call, so anything that reaches the app during Finalize finds no
    // implementation.
    app->impl = nullptr;
    iface->Finalize(impl);
  }
  J2ME_LOG("[J2meApp]:delete 3\n");
  // The window outlives the implementation because the machine's thread may still invalidate it
  // until Finalize has joined that thread.
  if (app->mode == kOwnWindow && app->drawable.handle) gfx_window_destroy(reinterpret_cast<GfxWindow *>(app->drawable.handle));
  J2ME_LOG("[J2meApp]:delete 4\n");
  std::free(app);
  J2ME_LOG("[J2meApp]:delete 5\n");
  J2ME_LOG("[J2meApp]:delete 6 end time =%lld\n", static_cast<long long>(sdk_time_getMs()));
  return 0;
}

// A result of 1 means the event was not taken, which the window procedure uses to decide whether a
// key should close the application.
int J2meApp_HandleEvent(J2meApp *app, int event, int p1, int p2) {
  if (!app) return 1;
  if (firstFramePending(app)) return 1;
  const J2meAppIface *iface = ifaceOf(app);
  if (!iface) {
    J2ME_LOG("[J2meApp]: HandleEvent error, reason: impl->iface is null!\n");
    return 1;
  }
  return iface->HandleEvent(app->impl, event, p1, p2);
}

int J2meApp_SetDrawable(J2meApp *app, const J2meAppDrawable *drawable) {
  const J2meAppIface *iface = ifaceOf(app);
  if (!iface) {
    J2ME_LOG("[J2meApp]: SetDrawable error, reason: impl->iface is null!\n");
    return 1;
  }
  return iface->SetDrawable(app->impl, drawable);
}

int J2meApp_SetCommandLine(J2meApp *app, const char *commandLine) {
  const J2meAppIface *iface = ifaceOf(app);
  if (!iface) {
    J2ME_LOG("[J2meApp]: SetCommandLine error! reason : impl->iface is null!\n");
    return 1;
  }
  // The entry is optional and the MIDP table leaves it null, so 1 is the answer there.
  return iface->SetCommandLine ? iface->SetCommandLine(app->impl, commandLine) : 1;
}

int J2meApp_SetRefreshHandle(J2meApp *app, J2meRefreshFn callback, void *user) {
  if (!app) return 1;
  // Stored before the trampoline is installed, because the machine may refresh as soon as it has
  // the trampoline. Installing it replaces the windowRefresh set at creation.
  app->refreshHandle = callback;
  app->refreshUser = user;
  const J2meAppIface *iface = ifaceOf(app);
  if (!iface) {
    J2ME_LOG("[J2meApp]: SetRefreahHandle error! reason : impl->iface is null!\n");
    return 1;
  }
  return iface->SetRefreshHandle(app->impl, refreshTrampoline, app);
}

// The host's thread picks up its listener once, when it starts, so a windowless owner must call
// this before J2meApp_Start to hear of any state.
int J2meApp_SetStateListener(J2meApp *app, J2meStateFn callback, void *user) {
  if (!app) return 1;
  app->stateListener = callback;
  app->stateUser = user;
  const J2meAppIface *iface = ifaceOf(app);
  return iface ? iface->SetStateListener(app->impl, stateTrampoline, app) : 1;
}

int J2meAppImpl_window_Proc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *app = static_cast<J2meApp *>(user);
  if (!app || !app->impl) return 0;
  const int64_t begin = sdk_time_getMs();
  const int key = static_cast<int>(p1), extra = static_cast<int>(p2);
  J2ME_LOG("[j2me] J2meAppImpl_window_Proc begin  [%d %d %d] ;time = %d \n", message, key, extra,
           static_cast<int>(begin));
  int result = 0;
  const bool exitKey = key == 0x1001 || key == 0x1002;
  const bool canPost = app->loopId && app->handlerId;
  // Either edge of an exit key starts the shutdown, once. Finalising is posted, not done here, so
  // the window procedure returns before the implementation goes. A later exit key takes the
  // ordinary key path below.
  if ((message == kKeyUp || message == kKeyDown) && exitKey && !app->exitRequested && canPost) {
    post(app, kMessageFinalize, 0);
    app->exitRequested = 1;
  } else if (message == kKeyUp) {
    result = J2meApp_HandleEvent(app, J2ME_EVENT_KEY_RELEASED, key, extra);
  } else if (message == kKeyDown) {
    result = J2meApp_HandleEvent(app, J2ME_EVENT_KEY_PRESSED, key, extra);
    // These keys close the application only when nobody took them, which includes presses before
    // the first frame or after the machine has ended. The result becomes 0 because the key has now
    // been used.
    if (result == 1 && (key == 8 || key == 3 || key == 27) && canPost) {
      post(app, kMessageFinalize, 0);
      result = 0;
    }
  } else if (message == kPaint) {
    result = firstFramePending(app) ? 1 : J2meApp_HandleEvent(app, J2ME_EVENT_PAINT, key, extra);
  }
  J2ME_LOG("[j2me] J2meAppImpl_window_Proc end  ret =%d, [%d %d %d] ;time = %d \n", result, message, key, extra,
           static_cast<int>(sdk_time_getMs() - begin));
  return result;
}

int J2meAppImpl_HandleLoopEvent(uintptr_t user, int message, uintptr_t p1, uintptr_t p2) {
  auto *app = reinterpret_cast<J2meApp *>(user);
  if (message == kMessageState) {
    if (app->stateListener) app->stateListener(app->stateUser, static_cast<int>(p1));
  } else if (message == kMessageFinalize) {
    // Ends the implementation but keeps the app and its window for J2meApp_Delete. A second
    // finalise message finds impl null and does nothing.
    if (const J2meAppIface *iface = ifaceOf(app)) {
      void *impl = app->impl;
      app->impl = nullptr;
      J2ME_LOG("[j2me] J2meAppImpl_HandleLoopEvent finalize\n");
      iface->Finalize(impl);
    }
  } else if (message == kMessagePaint) {
    if (const J2meAppIface *iface = ifaceOf(app)) iface->HandleEvent(app->impl, J2ME_EVENT_PAINT, static_cast<int>(p1), static_cast<int>(p2));
  }
  return 1;
}

}  // extern "C"

// The end of the box when its X server goes away (the server killed, or stopped with the
// session). Xlib's own handler would call exit(): the static destructors then run while the
// middleware threads still wait on process-wide locks and condition variables, and the process
// hangs. This handler logs one line and ends the process at once with _exit.
#include "shell_internal.h"

#include "wbx_logfile.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

namespace shell {
namespace {

int onDisplayLost(Display *display) {
  // Should the log be held by a thread that never lets it go, the alarm still ends the box.
  signal(SIGALRM, SIG_DFL);
  alarm(5);
  const char *name = display ? DisplayString(display) : nullptr;
  // The debug log is written unbuffered: the line is in the file once the print returns.
  WbxLogfile_print("[PLATFORM][shell][WbxShell] the connection to the X display %s is lost: the box ends\n",
                   name && *name ? name : "(unknown)");
  _exit(kDisplayLostStatus);
}

// Libraries that open the display later (the web engine's toolkit, on the middleware thread)
// put their own handler in place; it is taken back every second.
Uint32 reclaim(Uint32 interval, void *) {
  if (XSetIOErrorHandler(onDisplayLost) != onDisplayLost)
    WbxLogfile_print("[PLATFORM][shell][WbxShell] the X connection-loss handler is the shell's again\n");
  return interval;
}

SDL_TimerID g_reclaimTimer = 0;  // UI thread only

}  // namespace

void installDisplayLostHandler() {
  // No other handler is chained: the ones libraries install end the process themselves.
  XSetIOErrorHandler(onDisplayLost);
  if (!g_reclaimTimer) g_reclaimTimer = SDL_AddTimer(1000, reclaim, nullptr);
}

void stopReclaimingDisplayLostHandler() {
  if (g_reclaimTimer) SDL_RemoveTimer(g_reclaimTimer);
  g_reclaimTimer = 0;
}

}  // namespace shell

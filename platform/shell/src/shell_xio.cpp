// The end of the box when its X server goes away (the server killed, or stopped with the
// session). Xlib's own handler would call exit(): the static destructors then run while the
// middleware threads still wait on process-wide locks and condition variables, and the process
// hangs. This handler logs one line and ends the process at once with _exit.
#include "shell_internal.h"

#include "wbx_logfile.h"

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

}  // namespace

void installDisplayLostHandler() {
  // No other handler is chained: the ones libraries install end the process with exit().
  XSetIOErrorHandler(onDisplayLost);
}

}  // namespace shell

/* What the box knows before it loads the rest of itself: the command line's form, the
 * program's folder, the file-system root, and the ping of the instance that owns a root
 * (with the watchdog's loop over it). Only the C and C++ run-time libraries are used. */
#ifndef WBX_INSTANCE_H
#define WBX_INSTANCE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The command line after the program name: "" is a normal start (0); the watchdog form
 * "parentpid=<decimal pid, not 0>,wndclass=<class, 1 or more characters>,end" with nothing
 * after "end" gives 1 with the pid and the class; anything else gives -1. */
int WbxShell_parseCommandLine(const char *line, int *parentPid, char *className, size_t classSize);
/* The same for a program's arguments (argv[1] on, joined by single blanks). */
int WbxInstance_parseArguments(int argc, char **argv, int *parentPid, char *className, size_t classSize);

/* The folder of the running executable, with a trailing '/' ("" when it cannot be read). */
const char *WbxInstance_programDirectory(void);
/* The file-system root: BOX_FS_ROOT when set (made absolute), else FS-ROOT/ beside the
 * executable; made on first use; with a trailing '/'. Null when neither can be named. */
const char *WbxInstance_fsRoot(void);

#ifdef __cplusplus
}

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace instance {

constexpr int kPingTimeoutMs = 5000;
constexpr int kWatchPeriodMs = 300;

enum class PingState { Gone, Alive, Hung };
struct Ping {
  PingState state = PingState::Gone;
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
};

/* The abstract socket name of the instance of `fsRoot`, and its length. */
sockaddr_un address(const char *fsRoot, socklen_t *length);
/* Connects to the instance of `fsRoot`, sends `request` and waits for the answer. */
Ping ping(const char *fsRoot, char request, int timeoutMs);
bool processExists(pid_t pid);
/* The watchdog's loop over the instance `parentPid` of this program's file-system root:
 * ends when it has gone, or kills it (our own user only) when it stops answering. The exit
 * code. */
int watch(pid_t parentPid);

}  // namespace instance
#endif

#endif

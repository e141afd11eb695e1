// The simulator's debug log: debugger output (standard error) and debug.log.
#include "wbx_logfile.h"

#include "tavrix_porting.h"
#include "wbx_instance.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kTextSize = 2048;

struct Logfile {
  // Recursive because holders call functions that take it again: a print that opens the log on
  // demand holds it through initialise and then toFile.
  pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  int fd = -1;             // guarded by lock
  bool initialised = false;  // guarded by lock
  bool finalised = false;    // guarded by lock: closed by finalise, never re-created on demand
  // Atomic, since toDebugger reads it without the lock; a negative value turns debugger output
  // off.
  std::atomic<int> debuggerFd{STDERR_FILENO};
  char debugText[kTextSize];  // the porting print's buffer, used under lock only
} g_log;

class Guard {
 public:
  Guard() { pthread_mutex_lock(&g_log.lock); }
  ~Guard() { pthread_mutex_unlock(&g_log.lock); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
};

// Carries on after a partial write or an interrupting signal; on another error the rest of the
// text is dropped without a report.
void writeAll(int fd, const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

void toDebugger(const char *text, size_t length) {
  int fd = g_log.debuggerFd.load(std::memory_order_relaxed);
  if (fd >= 0 && length > 0) writeAll(fd, text, length);
}

void toFile(const char *text, size_t length) {
  Guard guard;
  if (g_log.fd >= 0 && length > 0) writeAll(g_log.fd, text, length);
}

// The initialise failures are shown as the shell's message boxes would be: title and text.
int fail(const char *title, int code) {
  // Goes straight to standard error, whatever descriptor setDebuggerOutput has chosen. The 0 is
  // the caller's own failure result.
  char text[128];
  std::snprintf(text, sizeof text, "%s: Error: WbxLogfile_initialize 'debug.log', %d\n", title, code);
  writeAll(STDERR_FILENO, text, std::strlen(text));
  return 0;
}

size_t formatText(char *buffer, size_t size, const char *format, va_list args) {
  int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the untruncated length: 3000 characters for a 2048-byte buffer give 2047
  // here, the count really stored before the terminator.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;  // longer text is cut
}

}  // namespace

extern "C" {

const char *WbxLogfile_programDirectory(void) { return WbxInstance_programDirectory(); }

int WbxLogfile_initializeIn(const char *directory) {
  Guard guard;
  // An open log is kept, even when another directory is asked for.
  if (g_log.initialised) return 1;
  if (!directory || !*directory) return fail("Get Directory Failed", 31);
  std::string path(directory);
  if (path.back() != '/') path += '/';
  path += "debug.log";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("create logfile Failed", 44);
  g_log.fd = fd;
  g_log.initialised = true;
  // An explicit initialise lifts the block set by finalise, and O_TRUNC has then emptied the
  // earlier log.
  g_log.finalised = false;
  return 1;
}

int WbxLogfile_initialize(void) { return WbxLogfile_initializeIn(WbxLogfile_programDirectory()); }

void WbxLogfile_finalize(void) {
  Guard guard;
  // Without an open log, finalised stays unset, so a later print may still create the file.
  if (!g_log.initialised) return;
  ::close(g_log.fd);
  g_log.fd = -1;
  g_log.initialised = false;
  g_log.finalised = true;
}

}  // extern "C"

namespace {

// Opens the log on first use. After a finalise it stays closed: a late print must not
// truncate the log of the run that has just ended.
void initialiseOnDemandLocked() {
  // A failed open leaves both flags false, so the next use tries again and reports again.
  if (!g_log.initialised && !g_log.finalised) WbxLogfile_initialize();
}

}  // namespace

extern "C" {

// Returns with the lock held, even if the log could not be opened; the same thread must call
// WbxLogfile_unlock.
void WbxLogfile_lock(void) {
  pthread_mutex_lock(&g_log.lock);
  initialiseOnDemandLocked();
}

void WbxLogfile_unlock(void) { pthread_mutex_unlock(&g_log.lock); }

// Does not open the log on demand: before initialise and after finalise it answers 0.
long WbxLogfile_write(const void *bytes, size_t length) {
  Guard guard;
  if (g_log.fd < 0 || !bytes) return 0;
  writeAll(g_log.fd, static_cast<const char *>(bytes), length);
  return static_cast<long>(length);
}

void WbxLogfile_vprint(const char *format, va_list args) {
  if (!format) return;
  // A buffer on the stack lets threads format at once; the lock is taken just for the file write.
  char text[kTextSize];
  size_t length = formatText(text, sizeof text, format, args);
  toDebugger(text, length);
  toFile(text, length);
}

void WbxLogfile_print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  WbxLogfile_vprint(format, args);
  va_end(args);
}

void WbxLogfile_printPrefixed(const char *prefix, const char *format, ...) {
  char text[kTextSize];
  size_t length = 0;
  if (prefix) {
    // A long prefix is cut to 2047 bytes to keep room for the terminator. With a 10-byte prefix
    // the message gets 2038 bytes, terminator included.
    length = std::min(std::strlen(prefix), kTextSize - 1);
    std::memcpy(text, prefix, length);
  }
  text[length] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    length += formatText(text + length, sizeof text - length, format, args);
    va_end(args);
  }
  toDebugger(text, length);
  toFile(text, length);
}

void WbxLogfile_debugVprintf(const char *format, va_list args) {
  if (!format || !*format) return;
  // Held from formatting to the last write, because debugText is shared by all callers.
  Guard guard;
  initialiseOnDemandLocked();
  size_t length = formatText(g_log.debugText, kTextSize, format, args);
  const char *text = g_log.debugText;
  // The formatted text decides, not the format: "dmx" or "df" at its start skips the debugger,
  // while "demux" goes to both. Empty text fails the first test, so text[1] is read only after a
  // 'd'.
  bool fileOnly = text[0] == 'd' && (text[1] == 'm' || text[1] == 'f');
  if (!fileOnly) toDebugger(text, length);
  toFile(text, length);
}

void WbxLogfile_installPorting(void) { TAVRIX_PORTING_SET(debug_vprintf, WbxLogfile_debugVprintf); }

void WbxLogfile_setDebuggerOutput(int fd) { g_log.debuggerFd.store(fd, std::memory_order_relaxed); }

}  // extern "C"

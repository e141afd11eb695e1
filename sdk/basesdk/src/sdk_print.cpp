// The SDK print path: gating by module level, prefixes, the print log, hexdumps.
#include "sdk_print.h"

#include "mc_file.h"
#include "sdk_ini.h"
#include "os/ktx_internal.h"
#include "sdk_print_internal.h"
#include "tavrix_porting.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr int kDefaultLevel = 7;
constexpr int kOff = -100;
constexpr size_t kLineSize = 1024;

// A cache word the SDK filled carries the cache generation beside the level:
// bit 30 set (bit 31 clear), bits 16..29 the generation, bits 0..15 the level (16-bit, signed).
// sdk_print_resetCache starts a new generation, so every module's word is read afresh; -1 and
// a word a caller filled itself (bit 30 clear) keep their old meaning.
constexpr int kCacheTag = 0x40000000;
constexpr int kGenerationMask = 0x3FFF;
std::atomic<int> g_cacheGeneration{1};

int clampLevel(int level) { return level < -32768 ? -32768 : level > 32767 ? 32767 : level; }

int encodeCache(int level, int generation) { return kCacheTag | (generation << 16) | (clampLevel(level) & 0xFFFF); }

// The cached level of `word`, or false when it must be read from config.ini.
bool decodeCache(int word, int generation, int &level) {
  if (word == -1) return false;
  if ((word & 0xC0000000) != kCacheTag) {
    level = word;
    return true;
  }
  if (((word >> 16) & kGenerationMask) != generation) return false;
  level = static_cast<int16_t>(word & 0xFFFF);
  return true;
}

struct Settings {
  std::atomic<int> globalLevel{kDefaultLevel};
  std::atomic<bool> printSwitch{true};
  std::atomic<bool> time{false};
  std::atomic<bool> thread{false};
  std::atomic<bool> fileLine{false};
  std::atomic<uint64_t> timeMark{0};
  std::atomic<int> repeatWindowMs{0};
} g_settings;

struct PrintLog {
  std::mutex lock;  // the line buffer and the log file
  char line[kLineSize];
  FILE *file = nullptr;
  std::string path;
  // Folding: the last whole line written (without its prefixes), when its window began, and
  // how many copies of it have been held back since.
  std::string lastLine;
  int64_t lastSince = 0;
  unsigned repeats = 0;
  bool atLineStart = true;
} g_print;

bool isSetValue(const char *value) {
  if (!value) return false;
  for (const char *off : {"", "0", "n", "no", "false", "off"})
    if (strcasecmp(value, off) == 0) return false;
  return true;
}

bool keySet(const char *key) { return isSetValue(sdk_ini_getString(key)); }

bool outputOn() {
  return g_settings.printSwitch.load(std::memory_order_relaxed) &&
         g_settings.globalLevel.load(std::memory_order_relaxed) != kOff;
}

// A log position names a file; empty or a number keeps the output on the porting print.
bool namesFile(const char *position) {
  if (!position || !*position) return false;
  for (const char *p = position; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return true;
  return false;
}

void closeLogLocked() {
  if (g_print.file) std::fclose(g_print.file);
  g_print.file = nullptr;
  g_print.path.clear();
}

const char *baseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

size_t appendf(char *buffer, size_t used, const char *format, ...) __attribute__((format(printf, 3, 4)));
size_t appendf(char *buffer, size_t used, const char *format, ...) {
  if (used >= kLineSize - 1) return used;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer + used, kLineSize - used, format, args);
  va_end(args);
  if (n < 0) return used;
  size_t end = used + static_cast<size_t>(n);
  return end < kLineSize - 1 ? end : kLineSize - 1;
}

// Writes `length` bytes of `text` to the porting print and the log file.
void emitLocked(const char *text, size_t length) {
  tavrix_porting_debug_printf("%.*s", static_cast<int>(length), text);
  if (g_print.file) {
    std::fwrite(text, 1, length, g_print.file);
    std::fflush(g_print.file);
  }
}

// Writes the count of the copies held back, if any.
void flushRepeatsLocked() {
  if (g_print.repeats == 0) return;
  char note[48];
  const int n = std::snprintf(note, sizeof note, "(repeated %u times)\n", g_print.repeats);
  g_print.repeats = 0;
  if (n > 0) emitLocked(note, static_cast<size_t>(n));
}

// True when `body` (a line without its prefixes) is a copy of the last whole line within the
// folding window: it is then counted, not written. Otherwise what was held back is reported
// and `body` starts a new window. Only whole lines written at a line's start fold, so a line
// printed in pieces is never cut by a count.
bool foldLocked(const char *body, size_t length) {
  const int window = g_settings.repeatWindowMs.load(std::memory_order_relaxed);
  const bool whole = length > 0 && body[length - 1] == '\n';
  const bool lineStart = g_print.atLineStart;
  g_print.atLineStart = whole;
  if (window <= 0) {
    flushRepeatsLocked();
    return false;
  }
  const int64_t now = sdk_time_getMs();
  if (whole && lineStart && now - g_print.lastSince < window &&
      std::string_view(body, length) == g_print.lastLine) {
    ++g_print.repeats;
    return true;
  }
  flushRepeatsLocked();
  if (whole && lineStart) {
    g_print.lastLine.assign(body, length);
    g_print.lastSince = now;
  } else {
    g_print.lastLine.clear();
  }
  return false;
}

}  // namespace

void sdk_print_loadSettings() {
  const char *level = sdk_ini_getString("debug-level");
  g_settings.globalLevel.store(level && *level ? sdk_ini_getInt("debug-level") : kDefaultLevel,
                               std::memory_order_relaxed);
  g_settings.time.store(keySet("print-tm"), std::memory_order_relaxed);
  g_settings.thread.store(keySet("print_thread"), std::memory_order_relaxed);
  g_settings.fileLine.store(keySet("print-file-line"), std::memory_order_relaxed);
  const char *window = sdk_ini_getString("debug-repeat-window-ms");
  g_settings.repeatWindowMs.store(window && *window ? std::max(0, sdk_ini_getInt("debug-repeat-window-ms")) : 0,
                                  std::memory_order_relaxed);

  // The log position is a box path: it lands under the file root like every other.
  const char *position = sdk_ini_getString("debug-log-position");
  std::string host;
  if (namesFile(position)) {
    char mapped[PATH_MAX];
    if (McFileSys_mapPath(position, mapped, sizeof mapped)) host = mapped;
  }
  std::lock_guard guard(g_print.lock);
  if (host.empty()) {
    closeLogLocked();
  } else if (g_print.path != host) {
    closeLogLocked();
    g_print.file = std::fopen(host.c_str(), "ae");
    if (g_print.file) g_print.path = host;
  }
}

void sdk_print_newCacheGeneration() {
  int current = g_cacheGeneration.load();
  while (!g_cacheGeneration.compare_exchange_weak(current, current % kGenerationMask + 1)) {
  }
}

void sdk_print_closeLog() {
  std::lock_guard guard(g_print.lock);
  flushRepeatsLocked();
  closeLogLocked();
}

extern "C" {

int sdk_vprintfAt(const char *file, int line, const char *format, va_list args) {
  if (!format || !*format || !outputOn()) return 0;
  std::lock_guard guard(g_print.lock);
  char *text = g_print.line;
  size_t used = 0;
  text[0] = '\0';
  if (g_settings.time.load(std::memory_order_relaxed)) {
    auto ms = static_cast<uint64_t>(sdk_time_getMs());
    used = appendf(text, used, "[%llu.%03u] ", static_cast<unsigned long long>(ms / 1000),
                   static_cast<unsigned>(ms % 1000));
  }
  if (g_settings.thread.load(std::memory_order_relaxed)) {
    // The SDK's thread name (not cut to the OS's 15 characters); the OS name for a thread
    // the SDK does not know.
    const char *sdkName = ktx::currentThreadName();
    char name[32] = "";
    if (!sdkName) pthread_getname_np(pthread_self(), name, sizeof name);
    used = appendf(text, used, "[%s] ", sdkName ? sdkName : name);
  }
  if (file && g_settings.fileLine.load(std::memory_order_relaxed))
    used = appendf(text, used, "%s(%d): ", baseName(file), line);
  const size_t bodyStart = used;
  if (used < kLineSize - 1) {
    int n = std::vsnprintf(text + used, kLineSize - used, format, args);
    if (n > 0) used = used + static_cast<size_t>(n) < kLineSize - 1 ? used + static_cast<size_t>(n) : kLineSize - 1;
  }
  if (used == 0) return 0;
  if (foldLocked(text + bodyStart, used - bodyStart)) return static_cast<int>(used);
  emitLocked(text, used);
  return static_cast<int>(used);
}

int sdk_printfAt(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = sdk_vprintfAt(file, line, format, args);
  va_end(args);
  return n;
}

int sdk_vprintf(const char *format, va_list args) { return sdk_vprintfAt(nullptr, 0, format, args); }

int sdk_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = sdk_vprintfAt(nullptr, 0, format, args);
  va_end(args);
  return n;
}

int sdk_debug_enabled(const char *key, int level, int *cache) {
  if (!outputOn()) return 0;
  const int generation = g_cacheGeneration.load(std::memory_order_relaxed);
  int configured = 0;
  if (!cache || !decodeCache(__atomic_load_n(cache, __ATOMIC_RELAXED), generation, configured)) {
    const char *value = key ? sdk_ini_getString(key) : nullptr;
    configured = clampLevel(value && *value ? sdk_ini_getInt(key)
                                            : g_settings.globalLevel.load(std::memory_order_relaxed));
    if (cache) __atomic_store_n(cache, encodeCache(configured, generation), __ATOMIC_RELAXED);
  }
  return level <= configured ? 1 : 0;
}

void sdk_print_setSwitch(int on) { g_settings.printSwitch.store(on != 0, std::memory_order_relaxed); }

int sdk_print_getSwitch(void) { return g_settings.printSwitch.load(std::memory_order_relaxed) ? 1 : 0; }

void sdk_print_resetCache(void) {
  sdk_print_newCacheGeneration();
  sdk_print_loadSettings();
}

void sdk_print_close(void) {
  g_settings.globalLevel.store(kOff, std::memory_order_relaxed);
  sdk_print_closeLog();
}

int sdk_debug_printMemOn(void) { return keySet("print-mem") ? 1 : 0; }

void sdk_debugBreak(void) {
  if (!sdk_ini_getString("debug-break")) return;
  // Only with a debugger attached: a trap nobody catches would end the box.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      if (std::atol(line.c_str() + 10) != 0) raise(SIGTRAP);
      return;
    }
  }
}

void sdk_hexdump(const char *title, const void *buffer, long length) {
  if (length < 0 || !buffer) length = 0;
  sdk_printf("%s--> addr=%08lx %ld bytes\n", title ? title : "",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buffer)), length);
  const auto *bytes = static_cast<const unsigned char *>(buffer);
  for (long row = 0; row < length; row += 16) {
    char text[16 * 3 + 16 + 16];
    size_t used = 0;
    for (long i = 0; i < 16; ++i) {
      if (row + i < length)
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%02X ", bytes[row + i]));
      else
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "   "));
    }
    text[used++] = ' ';
    for (long i = 0; i < 16 && row + i < length; ++i) {
      unsigned char c = bytes[row + i];
      text[used++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    text[used] = '\0';
    sdk_printf("%04lX  %s\n", static_cast<unsigned long>(row), text);
  }
}

void sdk_timeMark_set(uint64_t ms) { g_settings.timeMark.store(ms, std::memory_order_relaxed); }

uint32_t sdk_timeMark_get(void) {
  return static_cast<uint32_t>(g_settings.timeMark.load(std::memory_order_relaxed));
}

}  // extern "C"

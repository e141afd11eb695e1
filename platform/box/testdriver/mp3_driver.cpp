// A library the box tests preload into the box: once the file named by BOX_MP3_TRIGGER
// appears, it calls the box's exported brellian_mp3_open(BOX_MP3_URL, BOX_MP3_TIMES) on the
// middleware's loop 1, as a module loaded at run time would call the exported interface.
// Everything is found by name in the running box; nothing of the box is linked in.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using boxdriver::entry;

using Open = int (*)(const char *url, int times);

constexpr int kOpen = 1;

// Plain data: the constructor below may run before this file's own C++ initialisers.
char g_url[1024];
int g_times = 1;

// Runs on loop 1.
int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code == kOpen)
    if (Open open = entry<Open>("brellian_mp3_open")) open(g_url, g_times);
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_MP3_TRIGGER");
  const char *url = std::getenv("BOX_MP3_URL");
  if (!trigger || !url) return;
  std::snprintf(g_url, sizeof g_url, "%s", url);
  if (const char *times = std::getenv("BOX_MP3_TIMES")) g_times = std::atoi(times);
  boxdriver::onLoopOneWhen(trigger, onLoop, kOpen);
}

}  // namespace

// A library the box tests preload into the box: once the file named by BOX_MP3_TRIGGER
// appears, it calls the box's exported brellian_mp3_open(BOX_MP3_URL, BOX_MP3_TIMES) on the
// middleware's loop 1, as a module loaded at run time would call the exported interface.
// Everything is found by name in the running box; nothing of the box is linked in.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct Handler {
  uintptr_t user;
  int (*proc)(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);
};
using AddHandler = int (*)(const Handler *handler, int loopId, const char *file, int line);
using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
using Open = int (*)(const char *url, int times);

constexpr int kMiddlewareLoop = 1;
constexpr int kOpen = 1;

// Plain data: the constructor below may run before this file's own C++ initialisers.
char g_url[1024];
int g_times = 1;

template <typename Fn>
Fn entry(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Runs on loop 1.
int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code == kOpen)
    if (Open open = entry<Open>("brellian_mp3_open")) open(g_url, g_times);
  return 0;
}

void waitAndOpen(std::string trigger) {
  struct stat st;
  while (stat(trigger.c_str(), &st) != 0) usleep(50000);
  AddHandler add = entry<AddHandler>("McEventLoop_addHandlerToLoop");
  Post post = entry<Post>("McEvent_post");
  if (!add || !post) return;
  const Handler handler{0, onLoop};
  const int id = add(&handler, kMiddlewareLoop, __FILE__, __LINE__);
  if (id) post(kMiddlewareLoop, id, kOpen, 0, 0);
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_MP3_TRIGGER");
  const char *url = std::getenv("BOX_MP3_URL");
  if (!trigger || !url) return;
  std::snprintf(g_url, sizeof g_url, "%s", url);
  if (const char *times = std::getenv("BOX_MP3_TIMES")) g_times = std::atoi(times);
  std::thread(waitAndOpen, std::string(trigger)).detach();
}

}  // namespace

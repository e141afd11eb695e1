// For the libraries the box tests preload into the box: once a trigger file appears, run a
// handler on the middleware's loop 1, as a module loaded at run time would. Everything is
// found by name in the running box; nothing of the box is linked in.
#pragma once

#include <dlfcn.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace boxdriver {

struct Handler {
  uintptr_t user;
  int (*proc)(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);
};

template <typename Fn>
Fn entry(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Writes one line to the box's log through its sdk_printf.
inline void say(const char *format, ...) {
  using Printf = int (*)(const char *, ...);
  static Printf out = entry<Printf>("sdk_printf");
  if (!out) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out("%s\n", line);
}

// The box's functions are in its core library, which the executable loads after the preloaded
// libraries' constructors have run. Waits (looking every millisecond, for a minute at most:
// processes the box starts never have it) until `symbol` of the core can be found.
inline bool awaitBox(const char *symbol) {
  for (int tries = 0; tries < 60000; ++tries, usleep(1000))
    if (dlsym(RTLD_DEFAULT, symbol)) return true;
  return false;
}

// Runs `install` once `symbol` of the core can be found: at once when it already can, else on
// a thread of its own.
inline void whenBoxLoaded(const char *symbol, void (*install)()) {
  if (dlsym(RTLD_DEFAULT, symbol)) {
    install();
    return;
  }
  std::thread([symbol, install] {
    if (awaitBox(symbol)) install();
  }).detach();
}

// Waits (on a thread of its own) for `trigger` to exist, then posts `code` to `proc` on loop 1.
// `handlerId`, when given, receives the handler's id before the post, for later posts of its own.
inline void onLoopOneWhen(const std::string &trigger, int (*proc)(uintptr_t, int, uintptr_t, uintptr_t), int code,
                          int *handlerId = nullptr) {
  std::thread([trigger, proc, code, handlerId] {
    using AddHandler = int (*)(const Handler *handler, int loopId, const char *file, int line);
    using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
    struct stat st;
    while (stat(trigger.c_str(), &st) != 0) usleep(50000);
    AddHandler add = entry<AddHandler>("McEventLoop_addHandlerToLoop");
    Post post = entry<Post>("McEvent_post");
    if (!add || !post) return;
    const Handler handler{0, proc};
    const int id = add(&handler, 1, __FILE__, __LINE__);
    if (handlerId) *handlerId = id;
    if (id) post(1, id, code, 0, 0);
  }).detach();
}

}  // namespace boxdriver

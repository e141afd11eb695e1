// Shared by the portal objects ("player", "MP3", the placeholders and "loader").
#ifndef PORTAL_INTERNAL_H
#define PORTAL_INTERNAL_H

#include "jscore_api.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace portal {

// Player notices moved from the front end's threads to the loop of the middleware thread. The
// front end's callback posts (generation, code, detail); the channel's handler runs on the
// loop's thread with them. The generation names the instance the notice belongs to, so the
// handler can drop notices of an instance closed after they were posted.
struct NoticeChannel {
  void (*handle)(uint32_t generation, int code, int detail);
  std::atomic<int> loop{0}, handler{0};
};
// Takes the channel's notices on the calling thread's loop (once; true when it does).
bool openChannel(NoticeChannel &channel);
// Stops taking them (on the same thread).
void closeChannel(NoticeChannel &channel);
// Any thread; false when the notice cannot be queued.
bool postNotice(NoticeChannel &channel, uint32_t generation, int code, int detail);
// The next instance generation of a counter: never 0, the "no instance" value.
uint32_t nextGeneration(uint32_t &counter);

// Installs one object of the class (made once into `cls` from the definition) under `name` on
// the holder object; false when the class or object cannot be made.
bool installObject(JSContextRef ctx, JSObjectRef holder, const char *name, JSClassRef &cls,
                   const JSClassDefinition &definition, JSValueRef *exception);
void releaseClass(JSClassRef &cls);

}  // namespace portal

#endif

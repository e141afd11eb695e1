// The event record of one key or TV event as the bridge carries it to a page.
#ifndef WEB_KEY_DISPATCH_H
#define WEB_KEY_DISPATCH_H

#include "web_key_events.h"

#include <string>

namespace webkeys {

struct KeyEvent {
  JsBridgeKeyEvent wire{};
  std::string key, identifier, command, insert;
};

// Builds the DOM event of a key of `type` with (code, flags): its name, the codes the page
// reads, modifiers, raw codes and the numeric type. `raw` builds the raw form (TV pages).
void buildEvent(KeyEvent &ev, int type, int code, uintptr_t flags, bool raw);
// Sends it: fills *answer; WEBKEY_CONSUMED or WEBKEY_PASSED.
int send(JsBridgeServer *server, uint64_t pageId, KeyEvent &ev, int timeoutMs, WebKeyAnswer *answer);
// Configuration switches that are on when they begin with 'y' or 'Y'.
bool iniYes(const char *key);

}  // namespace webkeys

#endif

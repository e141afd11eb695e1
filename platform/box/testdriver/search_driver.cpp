// A library the box tests preload into the box: once the file named by BOX_SEARCH_TRIGGER
// appears, it asks the box for an automatic channel search on loop 1, as a page's DVB object
// does (DVBSI_postSearch with a zeroed delivery, so from the main delivery of dvb-conf.xml).
// It watches the box's DVB message module on the way in: each tune of the walk (1055) and the
// result (1052) are logged, and at the result the SI dump of the running box is written to
// BOX_SEARCH_DUMP on loop 1; then the module gets its entry back. Everything of the box is
// found by name.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dvb_delsys.h"
#include "dvb_si.h"

namespace {

using boxdriver::entry;

using Print = int (*)(const char *format, ...);
using Lock = void (*)();
using GetSi = DvbSiManager *(*)();
using GetHandle = void *(*)(int kind);
using PostSearch = int (*)(const DVBDelSys *delivery, int mode, const void *extra);
using Dump = int (*)(DvbSiManager *si, int flags, FILE *out);
using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);

constexpr int kRun = 1, kDump = 2;

struct State {
  Print print = nullptr;
  DvbShellModule *module = nullptr;
  DvbShellModule relay{};
  int handlerId = 0;
  bool reported = false;
} g;

int moduleProc(void *, int code, uintptr_t p1, uintptr_t p2) {
  if (code == 256 && p1 == 1055) g.print("[SEARCHDRIVER] tune next\n");
  if (code == 256 && p1 == 1052 && !g.reported) {
    g.reported = true;
    g.print("[SEARCHDRIVER] search finished with %d\n", static_cast<int>(p2));
    entry<Post>("McEvent_post")(1, g.handlerId, kDump, 0, 0);
  }
  return g.relay.proc ? g.relay.proc(g.relay.handle, code, p1, p2) : 0;
}

void start() {
  auto handle = entry<GetHandle>("DVBSI_getHandle");
  auto post = entry<PostSearch>("DVBSI_postSearch");
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  if (!handle || !post || !lock || !unlock) {
    g.print("[SEARCHDRIVER] the search front is not in the box\n");
    return;
  }
  lock();
  g.module = static_cast<DvbShellModule *>(handle(15));
  g.relay = *g.module;
  g.module->proc = moduleProc;
  unlock();
  const DVBDelSys zero{};
  g.print("[SEARCHDRIVER] posted %d\n", post(&zero, 1, nullptr));
}

void dumpAndLeave() {
  const char *path = std::getenv("BOX_SEARCH_DUMP");
  auto si = entry<GetSi>("dvbsi_siManager");
  if (FILE *out = path && si ? std::fopen(path, "w") : nullptr) {
    entry<Dump>("DvbSiDump_write")(si(), 1, out);
    std::fclose(out);
  }
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  lock();
  *g.module = g.relay;
  unlock();
  g.print("[SEARCHDRIVER] done\n");
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  g.print = entry<Print>("sdk_printf");
  if (!g.print) return 0;
  if (code == kRun) start();
  else if (code == kDump) dumpAndLeave();
  return 0;
}

__attribute__((constructor)) void load() {
  const char *trigger = std::getenv("BOX_SEARCH_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun, &g.handlerId);
}

}  // namespace

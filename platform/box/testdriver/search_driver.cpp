// A library the box tests preload into the box: once the file named by BOX_SEARCH_TRIGGER
// appears, it asks the box for channel searches on loop 1, one after the other, as a page's
// DVB object does (DVBSI_postSearch). BOX_SEARCH_PLAN lists them, comma-separated, as
// "<mode word>:<MHz>[/<save type>]" (MHz 0: a zeroed delivery, so the main delivery of
// dvb-conf.xml; save type 1 unless given), or "stop" to stop the search before it at its first
// tune (DVBSI_stopSearch). Default "1:0".
//
// Each step logs "search <mode> on <MHz> MHz asked" before the post and "... posted <answer>"
// after it. It watches the box's DVB message module on the way in: each tune of a walk (1055, with the
// frequency being tuned), 8042 and each result (1052) are logged. After a result or a stop the
// page's decision on the search's backup is made with the step's save type
// (DvbSiManager_processSearchResult), its answer (the 1052 it sends, or none) logged, and the
// next search is asked for; after the last, the SI dump of the running box is written to
// BOX_SEARCH_DUMP (with BOX_SEARCH_EPG the "dvbcore" table's time zone and pinyin slots are
// called and logged first), the module's own service and network counts and whether it has its
// play manager are logged, and the
// module gets its entry back. With BOX_SEARCH_DUMPS (a folder), the SI
// dump of step n is also written there before its search ("<n>-before.json"), once it ended
// ("<n>-after.json") and after the save ("<n>-processed.json"). With BOX_SEARCH_SAVE set the
// search result record files are written after each save as a page's data save does; the plan
// "none" asks for no search, so the dump shows what the box restored at its start. With
// BOX_SEARCH_NIT_CHANGES=<n> the driver stays after the plan: every half second it asks the
// monitor manager to start the NIT monitor (command 4, as the DVB module does through
// "dvbcore" slot 11), logs each NIT version report (1037) and leaves once n reports of a
// change came, or after 60 asks, or (with BOX_SEARCH_LEAVE, a file path) at the first ask after
// that file appeared: a test that has seen what it waits for ends the stay. A plan step
// "wait:<n>" makes the same asks n times before the next step (fewer once the BOX_SEARCH_LEAVE
// file appeared; the driver then removes the file, so that each wait ends at a file of its own), and "play:<service id>" makes
// that service of the tuned TS the one the DVB module plays, as a page's play does: the
// module's current service, the PMT monitor's PMT PID and programme as the AV manager sets them (monitor properties 1 and 2), and the monitors started
// again on the tuned frequency as after a tune (1009). With BOX_SEARCH_PASS_MS=<ms> each ask also tells the monitor manager that ms have
// passed (message 1 with 3, as the SI loop does when its clock moves on), so monitors that wait
// out an interval of minutes before they install again do so at the next ask. Everything of the
// box is found by name.
#include "loop_trigger.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <unistd.h>

#include "dvb_delsys.h"
#include "dvb_si.h"
#include "dvbc_shell.h"

namespace {

using boxdriver::entry;

using Print = int (*)(const char *format, ...);
using Lock = void (*)();
using GetSi = DvbSiManager *(*)();
using GetHandle = void *(*)(int kind);
using GetProperty = int (*)(DvbSiManager *si, int id, void *out);
using PostSearch = int (*)(const DVBDelSys *delivery, int mode, const void *extra);
using StopSearch = int (*)();
using Process = int (*)(DvbSiManager *si, int saveType);
using Dump = int (*)(DvbSiManager *si, int flags, FILE *out);
using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);

constexpr int kRun = 1, kNext = 2, kStop = 3, kNudge = 4;

struct Step {
  int mode = 0;
  int mhz = 0;
  int saveType = 1;
  bool stop = false;
  int wait = 0;  // "wait:<n>": n asks half a second apart, no search
  int play = 0;  // "play:<service id>": the service played, no search
};

struct State {
  Print print = nullptr;
  DvbShellModule *module = nullptr;
  DvbShellModule relay{};
  int handlerId = 0;
  std::vector<Step> plan;
  size_t next = 0;
  Step current;              // the search running or last run
  int processedWith = -1;    // the 1052 sent while the backup was processed, -1 for none
  bool stopPending = false;  // the running search is to be stopped at its first tune
  bool stopping = false;     // a stop was asked for; its 1040 with 0 ends the search
  bool processing = false;   // the backup is being processed: its 1052 is not a result
  int nitChanges = 0;        // NIT version reports of a change (1037 with 1)
  int nitWatch = 0;          // BOX_SEARCH_NIT_CHANGES: the changes to wait for after the plan
  int nudges = 0;            // starts of the NIT monitor asked for while watching
  bool watching = false;     // the plan is done, the driver waits for the NIT's changes
  int waitLeft = 0;          // asks left of a "wait" step of the plan
} g;

void post(int code) { entry<Post>("McEvent_post")(1, g.handlerId, code, 0, 0); }

// On the shell loop, under the dvbcore lock.
int moduleProc(void *, int code, uintptr_t p1, uintptr_t p2) {
  if (code == 256 && g.processing && p1 == 1052) g.processedWith = static_cast<int>(p2);
  if (code == 256 && !g.processing) {
    if (p1 == 1055) {
      uintptr_t delivery = 0;
      if (auto si = entry<GetSi>("dvbsi_siManager")) entry<GetProperty>("DvbSiManager_getProperty")(si(), 503, &delivery);
      const uint32_t frequency = delivery ? reinterpret_cast<const DeliverySystem *>(delivery)->frequency : 0;
      g.print("[SEARCHDRIVER] tune next 0x%x\n", static_cast<unsigned>(frequency));
      if (g.stopPending) {
        g.stopPending = false;
        g.stopping = true;
        post(kStop);
      }
    } else if (p1 == 1037) {
      g.print("[SEARCHDRIVER] nit version report %d\n", static_cast<int>(p2));
      if (p2 == 1) ++g.nitChanges;
    } else if (p1 == 8042) {
      g.print("[SEARCHDRIVER] no further main frequency\n");
    } else if (p1 == 1052) {
      g.print("[SEARCHDRIVER] search finished with %d\n", static_cast<int>(p2));
      post(kNext);
    } else if (p1 == 1040 && p2 == 0 && g.stopping) {
      g.stopping = false;
      g.print("[SEARCHDRIVER] search stopped\n");
      post(kNext);
    }
  }
  return g.relay.proc ? g.relay.proc(g.relay.handle, code, p1, p2) : 0;
}

std::vector<Step> readPlan() {
  const char *text = std::getenv("BOX_SEARCH_PLAN");
  std::string plan = text && *text ? text : "1:0";
  std::vector<Step> steps;
  if (plan == "none") return steps;
  size_t at = 0;
  while (at <= plan.size()) {
    const size_t end = std::min(plan.find(',', at), plan.size());
    const std::string item = plan.substr(at, end - at);
    Step s;
    if (item == "stop") s.stop = true;
    else if (item.rfind("wait:", 0) == 0) s.wait = std::max(1, std::atoi(item.c_str() + 5));
    else if (item.rfind("play:", 0) == 0) s.play = std::max(1, std::atoi(item.c_str() + 5));
    else std::sscanf(item.c_str(), "%i:%d/%d", &s.mode, &s.mhz, &s.saveType);
    steps.push_back(s);
    at = end + 1;
  }
  return steps;
}

// The SI dump with the engine's part to `path` (it takes the dvbcore lock itself).
void writeDump(const std::string &path) {
  auto si = entry<GetSi>("dvbsi_siManager");
  if (FILE *out = !path.empty() && si ? std::fopen(path.c_str(), "w") : nullptr) {
    entry<Dump>("DvbSiDump_write")(si(), 1, out);
    std::fclose(out);
  }
}

// The dump of the step being run at `moment`, when BOX_SEARCH_DUMPS asks for them.
void stepDump(const char *moment) {
  const char *dir = std::getenv("BOX_SEARCH_DUMPS");
  if (dir && *dir) writeDump(std::string(dir) + "/" + std::to_string(g.next) + "-" + moment + ".json");
}

// With BOX_SEARCH_EPG: the EPG support of the "dvbcore" table as another module reaches it,
// slot 77 (the time zone) beside the box clock's own and slot 43 (the pinyin spelling of a
// channel name, 中央电视台).
void reportEpgSupport() {
  if (!std::getenv("BOX_SEARCH_EPG")) return;
  using Ops = void *(*)();
  using Zone = int (*)();
  using Pinyin = int (*)(const char *text, char *buffer, int size);
  auto ops = entry<Ops>("sdk_getDvbcoreOps");
  auto clockZone = entry<Zone>("sdk_getTimeZone");
  void **table = ops ? static_cast<void **>(ops()) : nullptr;
  if (!table || !clockZone || !table[77] || !table[43]) {
    g.print("[SEARCHDRIVER] epg: no dvbcore table\n");
    return;
  }
  char spelt[128] = "?";
  const int n = reinterpret_cast<Pinyin>(table[43])("\xd6\xd0\xd1\xeb\xb5\xe7\xca\xd3\xcc\xa8", spelt, sizeof spelt);
  g.print("[SEARCHDRIVER] epg: time zone %d (clock %d), pinyin %d '%s'\n", reinterpret_cast<Zone>(table[77])(),
          clockZone(), n, spelt);
}

// The DVB message module's own lists as other modules read them (DVB/GET 2, the services, and
// 8, the networks), beside the SI dump that shows the engine's, and whether the module made its
// play manager.
void reportModuleLists(Lock lock, Lock unlock) {
  using DvbGet = int (*)(void *module, int command, void *out);
  auto get = entry<DvbGet>("ModuleDvb_dvbGet");
  if (!get) return;
  auto handle = entry<GetHandle>("ModuleDvb_getHandle");
  uint32_t services = 0, networks = 0;
  lock();
  get(nullptr, 2, &services);
  get(nullptr, 8, &networks);
  const bool player = handle && handle(2) != nullptr;
  unlock();
  g.print("[SEARCHDRIVER] module lists: %u services, %u networks, play manager %s\n", static_cast<unsigned>(services),
          static_cast<unsigned>(networks), player ? "yes" : "no");
}

void dumpAndLeave() {
  const char *path = std::getenv("BOX_SEARCH_DUMP");
  writeDump(path ? path : "");
  reportEpgSupport();
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  reportModuleLists(lock, unlock);
  lock();
  *g.module = g.relay;
  unlock();
  g.print("[SEARCHDRIVER] done\n");
}

// The service `serviceId` of the tuned TS played as a page's play does it.
void play(int serviceId) {
  using GetSdt = void *(*)(void *ts);
  using FindService = void *(*)(void *sdt, uint16_t onid, uint16_t tsid, uint16_t serviceId);
  using ServiceProperty = int (*)(void *service, int id, void *out);
  using DvbSet = int (*)(void *module, int command, uintptr_t value);
  using SetMonitor = int (*)(int kind, uintptr_t value);
  using Handle = void *(*)();
  using MonitorProc = int (*)(void *manager, int message, uintptr_t p1, uintptr_t p2);
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  auto si = entry<GetSi>("dvbsi_siManager");
  auto getSdt = entry<GetSdt>("DvbTSManager_getSdt");
  auto find = entry<FindService>("DvbSdtManager_getService");
  auto property = entry<ServiceProperty>("SDTService_getProperty");
  auto dvbSet = entry<DvbSet>("ModuleDvb_dvbSet");
  auto setMonitor = entry<SetMonitor>("DvbMonitorMgr_setProperty");
  auto handle = entry<Handle>("DvbMonitorMgr_getHandle");
  auto monitorProc = entry<MonitorProc>("DvbMonitorMgr_proc");
  if (!si || !getSdt || !find || !property || !dvbSet || !setMonitor || !handle || !monitorProc) {
    g.print("[SEARCHDRIVER] play: the box has no entries for it\n");
    return;
  }
  lock();
  void *ts = nullptr;
  entry<GetProperty>("DvbSiManager_getProperty")(si(), 502, &ts);
  void *sdt = ts ? getSdt(ts) : nullptr;
  void *service = sdt ? find(sdt, 0xFFFF, 0xFFFF, static_cast<uint16_t>(serviceId)) : nullptr;
  uint16_t pid = 0;
  if (service && property(service, 22, &pid) == 0) {
    dvbSet(nullptr, 3, reinterpret_cast<uintptr_t>(service));
    setMonitor(1, pid);
    setMonitor(2, static_cast<uintptr_t>(serviceId));
    g.print("[SEARCHDRIVER] playing service 0x%x, PMT PID 0x%x\n", serviceId, pid);
    monitorProc(handle(), 1009, 0, 0);
  } else {
    g.print("[SEARCHDRIVER] play: no service 0x%x on the tuned TS\n", serviceId);
  }
  unlock();
}

// Asks for the next search of the plan, or ends (after the NIT's changes when watched).
void startNext() {
  if (g.next >= g.plan.size()) {
    const char *watch = std::getenv("BOX_SEARCH_NIT_CHANGES");
    g.nitWatch = watch ? std::atoi(watch) : 0;
    if (g.nitWatch <= 0) return dumpAndLeave();
    g.watching = true;
    post(kNudge);
    return;
  }
  const Step step = g.plan[g.next++];
  if (step.wait) {
    g.print("[SEARCHDRIVER] waiting %d asks\n", step.wait);
    g.waitLeft = step.wait;
    post(kNudge);
    return;
  }
  if (step.play) {
    play(step.play);
    return startNext();
  }
  g.current = step;
  stepDump("before");
  if (g.next < g.plan.size() && g.plan[g.next].stop) {
    g.stopPending = true;
    g.plan.erase(g.plan.begin() + static_cast<long>(g.next));
  }
  DVBDelSys d{};
  if (step.mhz) {
    d.type = 1;
    d.frequency = step.mhz * 10000;
    d.symbol_rate = 68750;
    d.modulation = 3;
  }
  // The shell loop may take the search (and log its first steps) before DVBSI_postSearch has
  // returned: the line before the post is the one that orders the search among the box's lines.
  g.print("[SEARCHDRIVER] search 0x%x on %d MHz asked\n", static_cast<unsigned>(step.mode), step.mhz);
  const int posted = entry<PostSearch>("DVBSI_postSearch")(&d, step.mode, nullptr);
  g.print("[SEARCHDRIVER] search 0x%x on %d MHz posted %d\n", static_cast<unsigned>(step.mode), step.mhz, posted);
}

void start() {
  auto handle = entry<GetHandle>("DVBSI_getHandle");
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  if (!handle || !lock || !unlock || !entry<PostSearch>("DVBSI_postSearch")) {
    g.print("[SEARCHDRIVER] the search front is not in the box\n");
    return;
  }
  g.plan = readPlan();
  lock();
  g.module = static_cast<DvbShellModule *>(handle(15));
  g.relay = *g.module;
  g.module->proc = moduleProc;
  unlock();
  startNext();
}

// The result was announced or the search stopped: the page's save decides on the backup.
void next() {
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  auto si = entry<GetSi>("dvbsi_siManager");
  stepDump("after");
  if (auto process = entry<Process>("DvbSiManager_processSearchResult")) {
    lock();
    g.processing = true;
    g.processedWith = -1;
    process(si(), g.current.saveType);
    g.processing = false;
    unlock();
    g.print("[SEARCHDRIVER] save %d sent %d\n", g.current.saveType, g.processedWith);
  }
  if (std::getenv("BOX_SEARCH_SAVE")) {
    using Save = int (*)(DvbSiManager *);
    using SaveServices = int (*)(DvbSiManager *, void *);
    auto services = entry<SaveServices>("DvbServices_save");
    auto deliveries = entry<Save>("DvbSi_save");
    auto all = entry<Save>("DvbNitManager_saveAllDelivery");
    auto networks = entry<Save>("DvbNitManager_saveNetworks");
    if (services && deliveries && all && networks) {
      lock();
      const int n[4] = {services(si(), nullptr), deliveries(si()), all(si()), networks(si())};
      unlock();
      g.print("[SEARCHDRIVER] saved %d %d %d %d\n", n[0], n[1], n[2], n[3]);
    }
  }
  stepDump("processed");
  startNext();
}

// BOX_SEARCH_LEAVE names a file that exists.
bool leaveAsked() {
  const char *leave = std::getenv("BOX_SEARCH_LEAVE");
  return leave && access(leave, F_OK) == 0;
}

// While watching the NIT or waiting in the plan: the NIT monitor started again (it arms only
// while no filter is installed), the time passed on when asked for, the next ask half a second
// later; the end once the changes came, or the next step once the wait is over.
void nudge() {
  if (!g.watching && g.waitLeft <= 0) return;
  if (g.waitLeft > 0 && (--g.waitLeft == 0 || leaveAsked())) {
    if (leaveAsked()) unlink(std::getenv("BOX_SEARCH_LEAVE"));
    g.waitLeft = 0;
    g.print("[SEARCHDRIVER] waited\n");
    return startNext();
  }
  if (g.watching && (g.nitChanges >= g.nitWatch || g.nudges >= 60 || leaveAsked())) {
    g.watching = false;
    g.print("[SEARCHDRIVER] nit changes seen %d\n", g.nitChanges);
    return dumpAndLeave();
  }
  if (g.watching) ++g.nudges;
  using Handle = void *(*)();
  using MonitorPost = int (*)(void *manager, int code, int command, uintptr_t p1, uintptr_t p2);
  auto handle = entry<Handle>("DvbMonitorMgr_getHandle");
  auto monitorPost = entry<MonitorPost>("DvbMonitorMgr_post");
  if (handle && monitorPost) monitorPost(handle(), 256, 4, 0, 0);
  const char *pass = std::getenv("BOX_SEARCH_PASS_MS");
  using MonitorProc = int (*)(void *manager, int message, uintptr_t p1, uintptr_t p2);
  auto monitorProc = entry<MonitorProc>("DvbMonitorMgr_proc");
  if (pass && handle && monitorProc) {
    auto lock = entry<Lock>("dvbcore_lock");
    auto unlock = entry<Lock>("dvbcore_unlock");
    lock();
    monitorProc(handle(), 1, 3, static_cast<uintptr_t>(std::atol(pass)));
    unlock();
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    post(kNudge);
  }).detach();
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  g.print = entry<Print>("sdk_printf");
  if (!g.print) return 0;
  if (code == kRun) start();
  else if (code == kNext) next();
  else if (code == kStop) g.print("[SEARCHDRIVER] stop posted %d\n", entry<StopSearch>("DVBSI_stopSearch")());
  else if (code == kNudge) nudge();
  return 0;
}

__attribute__((constructor)) void load() {
  const char *trigger = std::getenv("BOX_SEARCH_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun, &g.handlerId);
}

}  // namespace

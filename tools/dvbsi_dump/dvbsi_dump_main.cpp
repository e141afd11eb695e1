// dvbsi-dump [--engine] [--compare] [--epg] [--log] [--timing] [--conf dvb-conf.xml] [--fs-root DIR] [--play SID]...
//            [--startup-lock-ms MS] [--time-tables-ms MS] FILE.ts...
// dvbsi-dump --no-search --fs-root DIR [--engine] [--epg] [--log] [--conf dvb-conf.xml] [--startup-lock-ms MS] [FILE.ts...]
// dvbsi-dump --file DUMP.json [--engine] [--compare FILE.ts...]
//
// Runs the DVB core in this process as the box does, with no page: the configuration
// (dvb-conf.xml of the UI folder unless --conf names another), the DVB shell with its SI
// engine, "PSI" device and the DVB message module, over the simulator's file tuner on the
// given files. Each file is tuned at the frequency in its name ("chan_259.ts" at 259 MHz);
// the first is expected on the main frequency. It posts an automatic search from the main
// delivery (DVBSI_postSearch mode 1, as a page's DVB object would), waits for its result
// (1052), takes it (the search's backup dropped, as a page's save does) and prints the SI
// dump as JSON: the five compared keys, and with --engine what only the DVB core knows (the
// shell's lists and their queries' answers among it). --compare compares the five keys with
// the reference decoder's reading of the same files and prints the differences. --file reads,
// checks and prints a dump written earlier instead of running the core.
//
// --fs-root runs the core over that file-system root (the box's FS-ROOT, created when missing)
// and saves what the search found into its record files, as a page's save does (data
// operation 6 with 1), the user database's files with them. --no-search starts the core over
// such a root and prints what it read back from the saved records and the user files at
// start-up (DvbSiManager_loadSavedData): no file is tuned and no search runs. With --engine the
// dump's "engine" holds the administrator's channel list ("user") as well: its channels, the
// channel of each type the box was switched off on and the bouquets' links to channels.
//
// --play SERVICE_ID (repeatable) starts the channel of that service after the search was taken,
// in the given order, as the play manager does when a channel starts: the current user's
// channel-list command 57 through the DVB core's user-database seam, so that the channels
// played become the off-channels of their types and are saved with the user files.
//
// --startup-lock-ms sets the DVB start-up's key lock (config.ini's startup-key-lock-ms; 8000 ms
// without it): --epg collects the programmes only after the start-up's end.
//
// The dump is taken once the tuned TS gave its TDT and TOT as well (3 s at most after 1052, or
// --time-tables-ms MS; a caller that does not look at the time passes 0).
// Standard error logs the search's steps (each tune, 1008, 1052 and its result); --log adds
// the DVB core's own log, --timing the milliseconds to 1052 and to the printed dump.
// DVBSI_DUMP_KILL_AT_FILE_EVENT=N in the environment (for the tests of a cut save) makes the
// process kill itself (SIGKILL) before the N-th file event (0 first) of the record files' save
// or of their start-up recovery.
// Exit status: 0 equal (or nothing compared), 1 different (or the search did not finish, or a
// channel to play was not found),
// 2 bad input (a missing file, a name without a frequency, a file that is not a TS, a dump
// that is not in the dump's format).
#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "configure.h"
#include "dvb_delsys.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dvb_saved_files.h"
#include "dvb_si_dump.h"
#include "channel_list.h"
#include "channel_sort.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_backup.h"
#include "dvbc_data.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbsi_core_parts.h"
#include "dvbsi_epg.h"
#include "dvbsi_reference.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "ts_reference.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBadInput = 2;
constexpr int kSearchFinished = 1052;
// How long each transport stream may take for its EPG schedule: a stream's schedule is ready
// about 8 s after its tune, far later on a loaded machine; the wait ends when it is ready.
constexpr int kEpgStreamMs = 90000;

int usage()
{
  std::fprintf(stderr, "usage: dvbsi-dump [--engine] [--compare] [--epg] [--log] [--timing] [--conf dvb-conf.xml] [--fs-root DIR] [--play SID]...\n"
                       "                  [--startup-lock-ms MS] [--time-tables-ms MS] FILE.ts...\n"
                       "       dvbsi-dump --no-search --fs-root DIR [--engine] [--epg] [--log] [--conf dvb-conf.xml] [--startup-lock-ms MS] [FILE.ts...]\n"
                       "       dvbsi-dump --file DUMP.json [--engine] [--compare FILE.ts...]\n");
  return kBadInput;
}

std::vector<uint8_t> readAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A transport stream: 188- or 204-byte packets, the first three sync bytes in place.
bool looksLikeTs(const std::vector<uint8_t>& bytes)
{
  for (size_t size : {size_t{188}, size_t{204}}) {
    if (bytes.size() < size * 3) continue;
    if (bytes[0] == 0x47 && bytes[size] == 0x47 && bytes[2 * size] == 0x47) return true;
  }
  return false;
}

// The dump's format: its five keys with the kinds they hold.
bool pinnedFormat(const json& dump)
{
  if (!dump.is_object()) return false;
  for (const char* key : {"pat", "services", "network", "bouquets"})
    if (!dump.contains(key) || !dump[key].is_array()) return false;
  if (!dump.contains("time") || !dump["time"].is_object() || !dump["time"].contains("tdt") ||
      !dump["time"].contains("tot_offset"))
    return false;
  for (const json& p : dump["pat"])
    if (!p.is_object() || !p.contains("transport_stream_id") || !p.contains("programs")) return false;
  for (const json& s : dump["services"])
    if (!s.is_object() || !s.contains("service_id") || !s["service_id"].is_number_integer()) return false;
  return !dump.contains("engine") || dump["engine"].is_object();
}

// ---- The run: what the DVB message module is handed, watched on its way in ----

struct Watch {
  DvbShellModule relay{};
  std::mutex eitLock;
  std::vector<std::pair<uintptr_t, uintptr_t>> eit;  // the EIT readiness messages heard
  nlohmann::ordered_json epg;
  DvbSiManager* si = nullptr;
  std::atomic<bool> finished{false};
  std::atomic<int> result{-1};
  Clock::time_point start, finishedAt;
} g;

// On the shell loop, under the dvbcore lock.
int watch(void* handle, int kind, uintptr_t p1, uintptr_t p2)
{
  if (kind == 256) {
    if (p1 == 1055) {
      uintptr_t delivery = 0;
      DvbSiManager_getProperty(g.si, 503, &delivery);
      const uint32_t bcd = delivery ? reinterpret_cast<const DeliverySystem*>(delivery)->frequency : 0;
      std::fprintf(stderr, "dvbsi-dump: tune %d MHz (1055)\n", DVBDelSys_bcdToDecimal(bcd) / 10000);
    } else if (p1 == 1035 || p1 == 1056) {
      std::fprintf(stderr, "dvbsi-dump: EIT %s (%d) 0x%x\n", p1 == 1035 ? "ready" : "time-out", static_cast<int>(p1),
                   static_cast<unsigned>(p2));
      std::lock_guard<std::mutex> held(g.eitLock);
      g.eit.emplace_back(p1, p2);
    } else if (p1 == 1008) {
      std::fprintf(stderr, "dvbsi-dump: PSI ready (1008), 0x%x\n", static_cast<unsigned>(p2));
    } else if (p1 == kSearchFinished && !g.finished) {
      std::fprintf(stderr, "dvbsi-dump: search finished (1052) with %d\n", static_cast<int>(p2));
      g.finishedAt = Clock::now();
      g.result = static_cast<int>(p2);
      g.finished = true;
    }
  }
  return g.relay.proc ? g.relay.proc(handle, kind, p1, p2) : 0;
}

long msSince(Clock::time_point from, Clock::time_point to)
{
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The dump of the engine as it stands (DvbSiDump_write takes the dvbcore lock).
std::string dumpText(DvbSiManager* si)
{
  std::string text;
  char* buffer = nullptr;
  size_t size = 0;
  if (FILE* out = open_memstream(&buffer, &size)) {
    DvbSiDump_write(si, DVBSI_DUMP_ENGINE, out);
    std::fclose(out);
    text.assign(buffer, size);
  }
  std::free(buffer);
  return text;
}

// The dump with the administrator's channel list of the user database under "engine" as
// "user", read through the DVB core's user-database seam as the core's callers read it (user
// command 23 carries a channel-list command): the channels in list order with the array of
// their type (service, frequency, number); per channel type of the list the channel the box
// was switched off on (command 68) and the type watched last (66); the channel each bouquet
// of the dump links (69). A search followed by a save and a start over the saved files must
// print the same.
std::string withUserList(const std::string& text)
{
  nlohmann::ordered_json dump = nlohmann::ordered_json::parse(text, nullptr, false);
  if (dump.is_discarded() || !dump.contains("engine") || !dump["engine"].is_object()) return text;
  nlohmann::ordered_json user = {{"channels", nlohmann::ordered_json::array()}, {"off", nlohmann::ordered_json::array()}};
  dvbcore_lock();
  DvbUserManager* manager = UserManager_getHandle();
  void* admin = manager && manager->users ? manager->users[0] : nullptr;
  auto ctrl = [admin](int command, intptr_t a) { return DvbUser_invokeCtrl(admin, 23, command, a, 0); };
  if (admin && DvbUser_invokeCtrl(admin, 10, 0, 0, 0) != 0) {
    const auto sortType = static_cast<ChannelSortType>(ctrl(CHANNELS_INVOKE_GET_SORTTYPE, 0));
    const intptr_t size = ctrl(CHANNELS_INVOKE_GET_SIZE, 0);
    std::vector<int> types;
    for (intptr_t i = 0; i < size; ++i) {
      const auto* c = reinterpret_cast<const UserChannel*>(ctrl(CHANNELS_INVOKE_GET_NTH, i));
      if (!c) continue;
      user["channels"].push_back({{"array", ChannelList_listIndex(c->type, sortType)}, {"service_id", c->service_id},
                                  {"frequency", c->frequency}, {"number", c->user_channel}});
      if (std::find(types.begin(), types.end(), c->type) == types.end()) types.push_back(c->type);
    }
    for (int type : types)
      if (const auto* c = reinterpret_cast<const UserChannel*>(ctrl(68, type)))
        user["off"].push_back({{"array", ChannelList_listIndex(type, sortType)}, {"service_id", c->service_id},
                               {"frequency", c->frequency}, {"number", c->user_channel}});
    user["off_type"] = ctrl(66, 0);
    user["links"] = nlohmann::ordered_json::array();
    if (dump.contains("bouquets") && dump["bouquets"].is_array())
      for (const auto& bouquet : dump["bouquets"])
        if (bouquet.contains("bouquet_id") && bouquet["bouquet_id"].is_number_integer())
          if (const auto* c = reinterpret_cast<const UserChannel*>(ctrl(69, bouquet["bouquet_id"].get<int>())))
            user["links"].push_back({{"bouquet_id", bouquet["bouquet_id"]}, {"service_id", c->service_id},
                                     {"frequency", c->frequency}});
  }
  dvbcore_unlock();
  dump["engine"]["user"] = std::move(user);
  return dump.dump();
}

// A --play found no channel for its service, or the channel could not be started.
bool g_playFailed = false;

// Starts the current user's channel of each service in turn as the play manager does: the
// channel found by its service id (shown channels only), then made the off-channel of its type
// with channel-list command 57, both through the DVB core's user-database seam (user command 23
// carries a channel-list command). Each play is logged; 0 when every service had a channel.
int playChannels(const std::vector<uint16_t>& serviceIds)
{
  int missing = 0;
  dvbcore_lock();
  for (uint16_t sid : serviceIds) {
    auto* c = reinterpret_cast<UserChannel*>(DvbUser_invokeCtrl(nullptr, 23, CHANNELS_INVOKE_CHANNEL_GETBY_SERVICE_ID, sid, 1));
    if (!c) {
      std::fprintf(stderr, "dvbsi-dump: play %u: no channel of that service\n", sid);
      ++missing;
      continue;
    }
    const intptr_t set = DvbUser_invokeCtrl(nullptr, 23, 57, reinterpret_cast<intptr_t>(c), 0);
    std::fprintf(stderr, "dvbsi-dump: play %u: channel %u of type %u, off-channel %s\n", sid, c->user_channel, c->type,
                 set == 1 ? "set" : "not set");
    if (set != 1) ++missing;
  }
  dvbcore_unlock();
  return missing == 0 ? 0 : 1;
}

// How a run goes: a search over the files (its result saved when `save`), or with `search`
// false the saved data the core read at start-up, nothing tuned.
struct RunOptions {
  bool search = true;
  bool save = false;
  bool log = false;
  // After the search (or the saved data's read), the EPG of every transport stream.
  bool epg = false;
  int timeoutMs = 120000;
  // The services whose channels are played after the search was taken, in order.
  std::vector<uint16_t> play;
  // The box's file-system root of the run's files (the record files among them); empty: the
  // run's temporary folder, removed at the end.
  std::string fsRoot;
  // The DVB start-up's key lock in milliseconds; empty: the start-up's own 8000.
  std::string startupLockMs;
  // How long after 1052 the dump waits for the tuned TS's TDT and TOT.
  int timeTablesMs = 3000;
};

// Runs the core over the files; the dump's text, or empty when the search did not finish.
std::string runCore(const std::vector<std::pair<uint32_t, std::string>>& channels, const fs::path& conf,
                    const RunOptions& options)
{
  const bool log = options.log;
  const int timeoutMs = options.timeoutMs;
  // Under TMPDIR when set, so a caller that kills the run can remove what it leaves.
  std::error_code tmpError;
  std::string tmpl = (fs::temp_directory_path(tmpError) / "dvbsi-dump-XXXXXX").string();
  if (tmpError || !mkdtemp(tmpl.data())) return {};
  const fs::path home = tmpl, oldCwd = fs::current_path();
  fs::copy_file(conf, home / "dvb-conf.xml");
  fs::current_path(home);
  // Paths are read inside the file-system root once one is set: the configuration goes there
  // too, or the core would start without it (no BAT asked for, among others).
  fs::path confCopy = home / "dvb-conf.xml";
  if (!options.fsRoot.empty()) {
    std::error_code ec;
    const fs::path inRoot = fs::absolute(options.fsRoot) / "dvbsi-dump";
    fs::create_directories(inRoot, ec);
    if (fs::copy_file(conf, inRoot / "dvb-conf.xml", fs::copy_options::overwrite_existing, ec)) confCopy = inRoot / "dvb-conf.xml";
  }
  std::ofstream(home / "config.ini") << "debug-dvbcore-level = " << (log ? 7 : 0) << "\nexternal-config = "
                                     << confCopy.string() << "\n"
                                     << (options.startupLockMs.empty() ? "" : "startup-key-lock-ms = " + options.startupLockMs + "\n");
  if (!options.fsRoot.empty() && McFileSys_setRoot(options.fsRoot.c_str()) != 1)
    std::fprintf(stderr, "dvbsi-dump: %s cannot be the file root\n", options.fsRoot.c_str());
  dvbsirig::startSdk(log);

  std::string text;
  dvbsirig::FileTuner tuner;
  std::string error;
  if (!tuner.start(channels, &error)) {
    std::fprintf(stderr, "dvbsi-dump: %s\n", error.c_str());
  } else {
    dvbsirig::installCoreParts();
    const bool started = DVBSI_initialize() == 1 && DVBSI_start() == 1;
    g.si = started ? dvbsi_siManager() : nullptr;
    DvbShellModule* module = nullptr;
    if (g.si) {
      dvbcore_lock();
      module = static_cast<DvbShellModule*>(DVBSI_getHandle(15));
      g.relay = *module;
      module->proc = watch;
      dvbcore_unlock();
    }
    auto heard = [](uintptr_t code, uintptr_t param) {
      std::lock_guard<std::mutex> held(g.eitLock);
      return std::find(g.eit.begin(), g.eit.end(), std::make_pair(code, param)) != g.eit.end();
    };
    if (g.si && !options.search) {
      // The saved data were read at initialise and the shell's lists built from them.
      text = withUserList(dumpText(g.si));
      g.result = 1;
      if (options.epg) g.epg = dvbsiepg::collect(g.si, heard, kEpgStreamMs);
      dvbcore_lock();
      *module = g.relay;
      dvbcore_unlock();
      DVBSI_stop();
    } else if (g.si) {
      const DVBDelSys main{};  // zeroed: the main delivery of the configuration
      g.start = Clock::now();
      std::fprintf(stderr, "dvbsi-dump: automatic search posted %d\n", DVBSI_postSearch(&main, 1, nullptr));
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      while (!g.finished && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (g.finished) {
        // The tuned TS goes on giving its time tables: a walk quicker than their period has
        // them a moment later (up to 3 s, or --time-tables-ms; a stream without a TOT waits
        // that long).
        const auto timeDeadline = Clock::now() + std::chrono::milliseconds(options.timeTablesMs);
        for (;;) {
          dvbcore_lock();
          const uint32_t records = g.si->timeRecords;
          dvbcore_unlock();
          if ((records & 3) == 3 || Clock::now() >= timeDeadline) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (options.save) {
          // The page's save: the search taken and everything written (data operation 6 with 1).
          dvbsi_dataOperation(6, 1);
          g_playFailed = playChannels(options.play) != 0;
          // The user database's timer writes the lists the search rebuilt a moment later on
          // the box; the tool ends before it fires, so they are written now.
          dvbcore_lock();
          UserManager_setSaveFlag(USERMGR_SAVE_ALL, 1);
          dvbcore_unlock();
        } else {
          dvbcore_lock();
          DvbSiManager_processSearchResult(g.si, 1);
          dvbcore_unlock();
          g_playFailed = playChannels(options.play) != 0;
        }
        text = withUserList(dumpText(g.si));
        if (options.epg) g.epg = dvbsiepg::collect(g.si, heard, kEpgStreamMs);
        dvbcore_lock();
        *module = g.relay;
        dvbcore_unlock();
      } else {
        std::fprintf(stderr, "dvbsi-dump: no search result within %d s\n", timeoutMs / 1000);
        dvbcore_lock();
        *module = g.relay;
        dvbcore_unlock();
      }
      DVBSI_stop();
    }
    DVBSI_finalize();
    dvbsirig::uninstallCoreParts();
    tuner.stop();
  }
  dvbsirig::stopSdk();
  fs::current_path(oldCwd);
  std::error_code ec;
  fs::remove_all(home, ec);
  return text;
}

}  // namespace

namespace {

int g_killAtEvent = -1;

void killAtEvent(int event) {
  if (event == g_killAtEvent) std::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv)
{
  if (const char* at = std::getenv("DVBSI_DUMP_KILL_AT_FILE_EVENT"); at && *at) {
    g_killAtEvent = std::atoi(at);
    DvbSavedSet_setEventHook(killAtEvent);
  }
  bool engine = false, compare = false, log = false, timing = false, noSearch = false, epg = false;
  std::string dumpFile, startupLockMs;
  int timeTablesMs = 3000;
  fs::path fsRoot;
  fs::path conf = DVBSI_DUMP_CONF;
  std::vector<std::string> files;
  std::vector<uint16_t> play;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--engine")) engine = true;
    else if (!std::strcmp(argv[i], "--compare")) compare = true;
    else if (!std::strcmp(argv[i], "--log")) log = true;
    else if (!std::strcmp(argv[i], "--timing")) timing = true;
    else if (!std::strcmp(argv[i], "--file") && i + 1 < argc) dumpFile = argv[++i];
    else if (!std::strcmp(argv[i], "--conf") && i + 1 < argc) conf = argv[++i];
    else if (!std::strcmp(argv[i], "--fs-root") && i + 1 < argc) fsRoot = argv[++i];
    else if (!std::strcmp(argv[i], "--no-search")) noSearch = true;
    else if (!std::strcmp(argv[i], "--epg")) epg = true;
    else if (!std::strcmp(argv[i], "--startup-lock-ms") && i + 1 < argc) {
      startupLockMs = argv[++i];
      if (startupLockMs.empty() || startupLockMs.find_first_not_of("0123456789") != std::string::npos) return usage();
    }
    else if (!std::strcmp(argv[i], "--time-tables-ms") && i + 1 < argc) {
      const std::string ms = argv[++i];
      if (ms.empty() || ms.size() > 6 || ms.find_first_not_of("0123456789") != std::string::npos) return usage();
      timeTablesMs = std::stoi(ms);
    }
    else if (!std::strcmp(argv[i], "--play") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long sid = std::strtoul(argv[++i], &end, 0);
      if (!*argv[i] || *end || sid > 0xFFFF) return usage();
      play.push_back(static_cast<uint16_t>(sid));
    }
    else if (argv[i][0] == '-') return usage();
    else files.push_back(fs::absolute(argv[i]).string());
  }
  // With --epg a run without search plays the files to read their EIT.
  if (noSearch && (fsRoot.empty() || (!files.empty() && !epg) || !dumpFile.empty() || compare)) return usage();
  if (!fsRoot.empty() && !dumpFile.empty()) return usage();
  if (files.empty() && dumpFile.empty() && !noSearch) return usage();
  if (!dumpFile.empty() && !files.empty() && !compare) return usage();
  if (!play.empty() && (noSearch || !dumpFile.empty())) return usage();
  if (!fsRoot.empty()) {
    // The box's file-system root for every file of the run; read once, at the first file.
    std::error_code ec;
    fs::create_directories(fsRoot, ec);
    if (!fs::is_directory(fsRoot)) {
      std::fprintf(stderr, "dvbsi-dump: %s: not a folder\n", fsRoot.c_str());
      return kBadInput;
    }
    fsRoot = fs::canonical(fsRoot);
    setenv("BOX_FS_ROOT", fsRoot.c_str(), 1);
  }

  std::vector<std::pair<uint32_t, std::string>> channels;
  for (const std::string& f : files) {
    if (!fs::is_regular_file(f)) {
      std::fprintf(stderr, "dvbsi-dump: %s: no such file\n", f.c_str());
      return kBadInput;
    }
    const uint32_t mhz = dvbsirig::frequencyOfName(f);
    if (!mhz) {
      std::fprintf(stderr, "dvbsi-dump: %s: no frequency in the name (chan_259.ts plays at 259 MHz)\n", f.c_str());
      return kBadInput;
    }
    if (!looksLikeTs(readAll(f))) {
      std::fprintf(stderr, "dvbsi-dump: %s: not a transport stream\n", f.c_str());
      return kBadInput;
    }
    channels.emplace_back(mhz, f);
  }

  std::string text;
  if (!dumpFile.empty()) {
    std::ifstream in(dumpFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "dvbsi-dump: %s: no such file\n", dumpFile.c_str());
      return kBadInput;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !pinnedFormat(parsed)) {
      std::fprintf(stderr, "dvbsi-dump: %s: not an SI dump\n", dumpFile.c_str());
      return kBadInput;
    }
  } else {
    if (!fs::is_regular_file(conf)) {
      std::fprintf(stderr, "dvbsi-dump: %s: no such file\n", conf.c_str());
      return kBadInput;
    }
    RunOptions options;
    options.search = !noSearch;
    options.save = !fsRoot.empty() && !noSearch;
    options.log = log;
    options.epg = epg;
    options.fsRoot = fsRoot.string();
    options.play = play;
    options.startupLockMs = startupLockMs;
    options.timeTablesMs = timeTablesMs;
    text = runCore(channels, conf, options);
    if (text.empty()) return 1;
  }

  // Printed with its keys in the dump's order.
  nlohmann::ordered_json printed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (printed.is_discarded() || !pinnedFormat(json::parse(text))) {
    std::fprintf(stderr, "dvbsi-dump: the dump is not in its format\n");
    return 1;
  }
  std::vector<int> madeUp;
  if (printed.contains("engine") && printed["engine"].contains("made_up"))
    madeUp = printed["engine"]["made_up"].get<std::vector<int>>();
  if (!engine) printed.erase("engine");
  if (epg && dumpFile.empty() && engine && printed.contains("engine"))
    printed["engine"]["epg"] = dvbsiepg::lastEngineState();
  if (epg && dumpFile.empty()) {
    // "epg" follows "time".
    nlohmann::ordered_json withEpg;
    for (auto& [key, value] : printed.items()) {
      withEpg[key] = value;
      if (key == "time") withEpg["epg"] = g.epg;
    }
    printed = std::move(withEpg);
  }
  std::cout << printed.dump(1) << "\n" << std::flush;
  if (timing && dumpFile.empty() && !noSearch)
    std::fprintf(stderr, "dvbsi-dump: timing: 1052 after %ld ms, dump printed after %ld ms\n",
                 msSince(g.start, g.finishedAt), msSince(g.start, Clock::now()));
  if (dumpFile.empty() && g.result != 1) std::fprintf(stderr, "dvbsi-dump: the search finished with %d\n", g.result.load());
  if (g_playFailed) return 1;
  if (!compare) return dumpFile.empty() && g.result != 1 ? 1 : 0;
  std::vector<json> references;
  for (const auto& [mhz, f] : channels) references.push_back(tsref::dump(readAll(f)));
  const json full = json::parse(text);
  json ours = dvbsirig::comparable(full, madeUp), theirs = dvbsirig::referenceView(references);
  // A search whose deliveries never asked for the BAT holds no bouquets: they are not compared.
  // The search's own decision says so (the engine's BAT part); a dump without it (printed
  // without --engine) falls back to whether it holds any.
  const json* bat = full.contains("engine") && full["engine"].contains("bat") ? &full["engine"]["bat"] : nullptr;
  const bool asked = bat && bat->contains("asked") ? (*bat)["asked"] == true : !ours["bouquets"].empty();
  if (!asked) theirs["bouquets"] = json::array();
  // The EPG of a run with --epg, or of a dump written by one, beside the files' EIT.
  if (printed.contains("epg")) {
    ours["epg"] = dvbsirig::epgComparable(json::parse(printed["epg"].dump()));
    theirs["epg"] = dvbsirig::epgReferenceView(references);
  }
  const auto lines = dvbsirig::differences(ours, theirs);
  for (const std::string& l : lines) std::fprintf(stderr, "differs: %s\n", l.c_str());
  if (lines.empty()) std::fprintf(stderr, "equal to the reference decoder\n");
  return lines.empty() ? 0 : 1;
}

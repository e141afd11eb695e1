// The bodies of the box tests' shared fixture and helpers (box_run_fixture.h).
#include "box_run_fixture.h"
#include "audio_check_run.h"
#include "xvfb_window.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace box_run {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeCableFileTuner(const fs::path &dir, const std::vector<std::pair<int, fs::path>> &streams) {
  std::ofstream ini(dir / "windevice.ini");
  ini << "transport.interface = 1\ntransport.interface[0].device = FILELIST\n"
         "transport.interface[0].type = cable\ntransport.interface[0].delivery = " << streams.size() << "\n";
  for (size_t i = 0; i < streams.size(); ++i)
    ini << "transport.interface[0].delivery[" << i << "] = " << streams[i].first << "::" << streams[i].second.string()
        << "\n";
}

const char kTimedMuxRate[] = " -muxrate 2000000";

nlohmann::json timeTables(int repeatMs) {
  return {{{"table", "tdt"}, {"utc", "2026-12-19T12:00:00"}, {"repeat_ms", repeatMs}},
          {{"table", "tot"}, {"utc", "2026-12-19T12:00:00"}, {"repeat_ms", repeatMs},
           {"descriptors",
            {{{"type", "local_time_offset"},
              {"entries", {{{"country", "CHN"}, {"negative", false}, {"offset", "08:00"}}}}}}}}};
}

void addTimeTables(const fs::path &ts) {
  const fs::path description = ts.string() + ".time.json", timed = ts.string() + ".time.ts";
  std::ofstream(description) << nlohmann::json{{"tables", timeTables()}}.dump();
  const std::string command = std::string(BOX_TS_SECTIONS) + " --av '" + ts.string() + "' --description '" +
                              description.string() + "' --out '" + timed.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::rename(timed, ts);
}

void writeMpeg2Streams(const fs::path &dir, const std::vector<int> &mhz, std::vector<fs::path> *files,
                       const std::function<std::string(int)> &ids) {
  for (const int m : mhz) {
    files->push_back(dir / ("chan_" + std::to_string(m) + ".ts"));
    const std::string command = std::string(BOX_FFMPEG) +
                                " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg2video -threads 1" +
                                ids(m) + " -mpegts_original_network_id 8" + kTimedMuxRate + " -f mpegts '" +
                                files->back().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_NO_FATAL_FAILURE(addTimeTables(files->back()));
  }
}

void writeCableFileTuner259(const fs::path &dir, const fs::path &stream) {
  std::ofstream(dir / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType></dvbNetwork>\n"
                                          "</configuration>\n";
  writeCableFileTuner(dir, {{259, stream}});
}

// The bytes of a file as the section writer's "hex" text.
std::string hexOf(const fs::path &file) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : readFile(file)) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The carousel's files, each from the folder by its path there, in the section writer's form;
// `own` names the files each placed in a module of their own.
nlohmann::json carouselFiles(const fs::path &folder, std::initializer_list<const char *> names,
                             std::initializer_list<const char *> own) {
  nlohmann::json files = nlohmann::json::array();
  for (const char *name : names) {
    nlohmann::json file = {{"path", name}, {"hex", hexOf(folder / name)}};
    if (std::find_if(own.begin(), own.end(), [&](const char *o) { return std::strcmp(o, name) == 0; }) != own.end())
      file["own_module"] = true;
    files.push_back(file);
  }
  return files;
}

// A carousel of service 2 on its own PID, and the PMT's entry that announces it.
nlohmann::json carouselTable(const char *name, const char *pid, int carouselId, const char *tag,
                             const nlohmann::json &files) {
  return {{"table", "carousel"}, {"name", name}, {"pid", pid}, {"carousel_id", carouselId}, {"component_tag", tag},
          {"original_network_id", 1}, {"transport_stream_id", 1}, {"service_id", 2}, {"repeat_ms", 500},
          {"files", files}};
}
nlohmann::json carouselStream(const char *pid, int carouselId, const char *tag) {
  return {{"type", "0x0B"}, {"pid", pid},
          {"descriptors", {{{"type", "carousel_identifier"}, {"carousel_id", carouselId}},
                           {{"type", "stream_identifier"}, {"component_tag", tag}},
                           {{"type", "data_broadcast_id"}, {"data_broadcast_id", "0x0007"}}}}};
}

// TS 1 of network 1 in the folder's chan_259.ts, named by its file tuner at 259 MHz: the PAT,
// SDT and NIT of the section writer over an ffmpeg stream, and service 2's PMT announcing the
// given carousels, which the stream carries too.
bool writePagesStream(const fs::path &dir, const nlohmann::json &streams, const nlohmann::json &carousels,
                      int muxrate, int seconds) {
  nlohmann::json tables = {
      {{"table", "pat"}, {"ts_id", 1}, {"repeat_ms", 100},
       {"programs", {{{"number", 1}, {"pid", 4096}}, {{"number", 2}, {"pid", "0x0200"}}}}},
      {{"table", "sdt"}, {"ts_id", 1}, {"onid", 1}, {"repeat_ms", 500},
       {"services",
        {{{"service_id", 1},
          {"descriptors", {{{"type", "service"}, {"service_type", 1}, {"provider", "Maker"}, {"name", "Picture"}}}}},
         {{"service_id", 2},
          {"descriptors", {{{"type", "service"}, {"service_type", "0x0C"}, {"provider", "Maker"}, {"name", "Pages"}}}}}}}},
      {{"table", "nit"}, {"network_id", "0x2001"}, {"repeat_ms", 200},
       {"descriptors", {{{"type", "network_name"}, {"name", "Cable Net"}}}},
       {"transport_streams",
        {{{"ts_id", 1}, {"onid", 1},
          {"descriptors", {{{"type", "cable_delivery"}, {"frequency_hz", 259000000}, {"modulation", 3},
                            {"symbol_rate", 6875000}}}}}}}},
      {{"table", "pmt"}, {"name", "data_pmt"}, {"pid", "0x0200"}, {"program_number", 2}, {"repeat_ms", 100},
       {"streams", streams}}};
  for (const auto &carousel : carousels) tables.push_back(carousel);
  // Beside carousels that take most null packets, every 500 ms (the tables' time-outs are 1.5 s).
  for (const auto &time : timeTables(500)) tables.push_back(time);
  const nlohmann::json description = {
      {"stream", {{"duration_s", seconds}, {"muxrate", muxrate}, {"video", "mpeg2video"}, {"audio", "none"}}},
      {"replace", {0, 17}},
      {"tables", tables}};
  std::ofstream(dir / "chan_259.json") << description.dump();
  const fs::path stream = dir / "chan_259.ts";
  if (std::system((std::string(BOX_TS_SECTIONS) + " --description '" + (dir / "chan_259.json").string() + "' --out '" +
                   stream.string() + "' >/dev/null")
                      .c_str()) != 0)
    return false;
  writeCableFileTuner259(dir, stream);
  return true;
}


std::string runTool(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  }
  return out;
}

void writeNitWalk(const fs::path &dir, std::vector<fs::path> *files) {
  const fs::path first = dir / "chan_259.ts", second = dir / "chan_267.ts";
  fs::copy_file(BOX_SEARCH_259_TS, first);
  const std::string command = std::string(BOX_FFMPEG) +
                              " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video -threads 1"
                              " -mpegts_transport_stream_id 2" + std::string(kTimedMuxRate) + " -f mpegts '" +
                              second.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(second));
  std::ofstream(dir / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                       "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir, first);
  writeCableFileTuner(dir, {{259, first}, {267, second}});
  *files = {first, second};
}

void writeCard(const fs::path &root, const nlohmann::json &entitlements) {
  fs::create_directories(root / "CA");
  const nlohmann::json card = {{"inserted", true}, {"entitlements", entitlements}};
  std::ofstream(root / "CA" / "smartcard.json.new") << card.dump();
  fs::rename(root / "CA" / "smartcard.json.new", root / "CA" / "smartcard.json");
}

void BoxRun::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "boxrun-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  exe_ = dir_ / "box";
  fs::copy_file(BOX_EXECUTABLE, exe_);
}

void BoxRun::TearDown() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The box's watchdog copy may outlive it for a moment and make FS-ROOT again while the
  // folder is being removed: try again until it is gone.
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while (fs::remove_all(dir_, ec), ec || fs::exists(dir_)) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "cannot remove " << dir_ << ": " << ec.message();
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Adds the line "key = ms" to config.ini unless ms < 0, the file is absent (the box then reads
// the one below its file root, if any, which is the test's to write) or it already sets the key
// on a line of its own (a commented-out line, as the example config.ini has, sets nothing).
static void addMillisecondsKey(const fs::path &config, const std::string &key, int ms) {
  if (ms < 0 || !fs::exists(config)) return;
  const std::string text = readFile(config);
  std::string underscored = key;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find_first_not_of(" \t");
    if (at != std::string::npos &&
        (line.compare(at, key.size(), key) == 0 || line.compare(at, key.size(), underscored) == 0))
      return;
  }
  std::ofstream(config, std::ios::app) << (text.empty() || text.back() == '\n' ? "" : "\n") << key << " = " << ms
                                       << "\n";
}

// The time-outs of the tables a search or the start-up waits for and a test's stream may lack
// (an ffmpeg stream carries no CAT, NIT, BAT, SDT other, TDT or TOT): the box's own (10 to 30 s)
// in a box of its own, a short one for each here, added to the search delivery of the test's dvb-conf.xml unless it
// gives time-outs itself. The tables a stream does carry repeat every 500 ms or more often, a
// TDT or TOT every second at most: 1.5 s for those (the start-up waits for them twice where a
// stream lacks them).
static void addShortTableTimeouts(const fs::path &conf) {
  if (!fs::exists(conf)) return;
  std::string text = readFile(conf);
  if (text.find("<tableTimeout>") != std::string::npos) return;
  const std::string timeouts = "<tableTimeout><CATTimeout>1000ms</CATTimeout><BATTimeout>2000ms</BATTimeout>"
                               "<NITActualTimeout>2000ms</NITActualTimeout><SDTOtherTimeout>2000ms</SDTOtherTimeout>"
                               "<TDTTimeout>1500ms</TDTTimeout><TOTTimeout>1500ms</TOTTimeout></tableTimeout>";
  const std::string search = "<searchDelivery>", network = "<dvbNetwork>";
  if (const size_t at = text.find(search); at != std::string::npos) {
    text.insert(at + search.size(), timeouts);
  } else if (const size_t in = text.find(network); in != std::string::npos) {
    text.insert(in + network.size(), search + timeouts + "</searchDelivery>");
  } else {
    return;
  }
  std::ofstream(conf, std::ios::trunc) << text;
}

// The box reads its simulated hardware from windevice.ini beside it, else from
// tavrix_windevice.ini: it has a tuner when that file names a transport interface on a line
// that is not a comment.
static bool boxHasTuner(const fs::path &dir) {
  fs::path file = dir / "windevice.ini";
  if (!fs::exists(file)) file = dir / "tavrix_windevice.ini";
  std::istringstream lines(readFile(file));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find_first_not_of(" \t");
    if (at != std::string::npos && line[at] != '#' && line.find("transport.interface", at) != std::string::npos)
      return true;
  }
  return false;
}

void BoxRun::launch(const std::string &display) {
  // Without a tuner no tune ever switches and every filter is refused: the start-up's tasks
  // wait out their lock limit and retry delays for nothing, so those are short there.
  const bool tuner = boxHasTuner(dir_);
  const auto shorter = [tuner](int ms, int noTuner) { return ms < 0 || tuner ? ms : std::min(ms, noTuner); };
  addMillisecondsKey(dir_ / "config.ini", "startup-key-lock-ms", startUpKeyLockMs_);
  addMillisecondsKey(dir_ / "config.ini", "startup-lock-limit-ms", shorter(startUpLockLimitMs_, kNoTunerLockLimitMs));
  addMillisecondsKey(dir_ / "config.ini", "startup-retry-delay-ms", shorter(startUpRetryDelayMs_, kNoTunerRetryDelayMs));
  if (shortTableTimeouts_) {
    addShortTableTimeouts(dir_ / "dvb-conf.xml");
    addShortTableTimeouts(dir_ / "FS-ROOT" / "dvb-conf.xml");
  }
  std::fflush(stdout);  // what the test printed is not written again by the box
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    if (!stdout_.empty() && !freopen(stdout_.c_str(), "a", stdout)) _exit(126);
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // these tests do not listen, unless they ask
    for (const auto &[name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    if (display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display.c_str(), 1);
    execl(exe_.c_str(), exe_.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
}

bool BoxRun::waitForLog(const std::string &text, std::chrono::seconds limit, size_t from) {
  // Each look reads only what the log gained since the last one (with the text's length less
  // one byte before it, for a text written across two looks), so that the log is looked at
  // often without reading a large log again and again. The box makes its log anew at each
  // start (the same file, cut to nothing): a log shorter than what was read, and once a second
  // in any case, is read again from `from`.
  const fs::path path = dir_ / "debug.log";
  const auto end = std::chrono::steady_clock::now() + limit;
  auto fullReadDue = std::chrono::steady_clock::now();
  size_t read = from;  // the bytes before this hold no start of the text
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= fullReadDue) {
      read = from;
      fullReadDue = now + 1s;
    }
    std::error_code ec;
    const auto size = static_cast<size_t>(fs::file_size(path, ec));
    if (!ec && size < read) read = from;
    if (!ec && size > read && size >= from + text.size()) {
      const size_t start = std::max(from, read >= text.size() ? read - (text.size() - 1) : size_t{0});
      std::ifstream in(path, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(start));
      std::string part(size - start, '\0');
      in.read(part.data(), static_cast<std::streamsize>(part.size()));
      part.resize(static_cast<size_t>(in.gcount()));
      if (part.find(text) != std::string::npos) return true;
      read = start + part.size();
    }
    if (now >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

int BoxRun::stop(int sig) {
  kill(pid_, sig);
  return waitForEnd(60s);
}

std::string BoxRun::log() {
  return readFile(dir_ / "debug.log");
}

void BoxRun::runDriver(const std::string &done, std::chrono::seconds limit, std::string *text, bool duringStartUp,
                       const std::vector<std::string> &leaveAfter, std::chrono::milliseconds leaveGrace) {
  const fs::path leave = dir_ / "leave";
  if (!leaveAfter.empty()) env_["BOX_SEARCH_LEAVE"] = leave.string();
  launch();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  if (!duringStartUp) { ASSERT_TRUE(waitForKeysUnlocked()) << log(); }
  std::ofstream(dir_ / "go") << "now";
  // Not asserted: without the line the driver leaves after its asks and the test's own checks
  // tell what was missing.
  if (!leaveAfter.empty() &&
      std::all_of(leaveAfter.begin(), leaveAfter.end(), [&](const std::string &line) { return waitForLog(line, limit); })) {
    std::this_thread::sleep_for(leaveGrace);
    std::ofstream(leave) << "now";
  }
  ASSERT_TRUE(waitForLog(done, limit)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  *text = log();
}

void BoxRun::pictureOn259() {
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video -threads 1"
      " -metadata service_provider=Maker -metadata service_name=Picture"
      " -mpegts_transport_stream_id 601 -mpegts_original_network_id 8" + kTimedMuxRate + " -f mpegts '" +
      stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
}

fs::path BoxRun::writeSite(const std::vector<std::pair<std::string, std::string>> &pages) {
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  for (const auto &[name, text] : pages) std::ofstream(site / name) << text;
  return site;
}

fs::path BoxRun::writeDvbEventSite() {
  return writeSite(
      {{"main.htm",
        "<html><body><script>"
        "document.onsystemevent = function (e) {"
        "  if (e.keyCode >= 8000 && e.keyCode < 8100) Tavrix.debug('DVB EVENT ' + e.keyCode + ',' + e.param);"
        "  return 0; };"
        "Tavrix.debug('DVB PAGE READY');</script></body></html>"},
       {"event.htm", "<html><body></body></html>"}});
}

bool BoxRun::packUiImage(const fs::path &image, const std::vector<std::pair<std::string, std::string>> &pages) {
  const fs::path stage = dir_ / "image";
  fs::create_directories(stage);
  fs::create_directories(image.parent_path());
  std::ofstream(stage / "eventpage.htm") << "<html><body></body></html>";
  for (const auto &[name, text] : pages) std::ofstream(stage / name) << text;
  return std::system((std::string(BOX_RDFSPACK) + " --format 2 -o '" + image.string() + "' '" + stage.string() +
                      "' >/dev/null")
                         .c_str()) == 0;
}

bool BoxRun::launchWithTrustedFrames(const std::string &display, const fs::path &main, const fs::path &event,
                                     const std::string &extraConfig) {
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << main.string() << "\neventframe = file://"
                                     << event.string() << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                     << extraConfig;
  launch(display);
  if (!waitForLog("[main]McEventLoop_run start.")) return false;
  return log().find("[WEB] no display") == std::string::npos;
}

std::string BoxRun::launchWithCheckerPlugin(const std::string &display) {
  std::ofstream(dir_ / "event.htm") << "<html><body>event</body></html>";
  env_ = {{"LD_PRELOAD", BOX_PLUGIN_DRIVER}, {"BOX_PLUGIN_TRIGGER", (dir_ / "go").string()}};
  if (!launchWithTrustedFrames(display, dir_ / "main.htm", dir_ / "event.htm", "debug-webcore-level = 7\n"))
    return log().find("[WEB] no display") != std::string::npos ? "no engine" : "the box did not start";
  std::ofstream(dir_ / "go") << "go";
  return waitForLog("[checker] registered") ? "" : "the plug-in was not registered";
}

int BoxRun::waitForEnd(std::chrono::seconds limit) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

bool BoxRun::waitForKeysUnlocked() {
  if (log().find("[STARTUP][MGR] keys locked") == std::string::npos) return true;
  return waitForLog("[STARTUP][MGR] keys unlocked", 120s);
}

std::string BoxRun::launchBroadcastHome(const std::string &display, const fs::path &home,
                                        const std::string &extraConfig) {
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << home.string()
                                     << "\njs-trusted-origins = file\nexternal-config = /dvb-conf.xml\n"
                                     << extraConfig;
  launch(display);
  if (!waitForLog("[main]McEventLoop_run start.")) return "the box did not start";
  if (log().find("[WEB] no display") != std::string::npos) return "no engine";
  if (!waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) return "the DVB core did not start";
  if (!waitForKeysUnlocked()) return "the keys stayed locked";
  std::ofstream(dir_ / "go") << "now";
  return "";
}

std::string BoxRun::launchCarouselHome(const std::string &display, const char *picture,
                                       const std::string &extraConfig) {
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var a = new Image(); a.onload = function() { location.href = 'dvb://1.1.2/index.htm'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/"
      << picture << "?' + Date.now(); }"
                    "ask();"
                    "</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  return launchBroadcastHome(display, dir_ / "main.htm", extraConfig);
}

std::string BoxRun::launchFocused(const std::string &x, const std::string &config, const std::string &ready,
                                  bool *noEngine) {
  return launchFocused(x, config, [&] { return waitForLog("Tavrix.debug(" + ready, 120s); }, noEngine);
}

// The box's dialog pages have loaded, by its log: the boot log's stage (on at the default
// level, whatever a test sets for the engine's own lines), the engine's line for each of the
// three pages, or a dialog page that failed to load (the others load beside it).
static bool dialogPagesSettled(const std::string &text) {
  if (text.find("ms since exec: dialog pages loaded") != std::string::npos) return true;
  for (size_t at = text.find("[WebClient] the dialog page "); at != std::string::npos;
       at = text.find("[WebClient] the dialog page ", at + 1)) {
    const size_t failed = text.find(" did not load (", at);
    if (failed != std::string::npos && failed < text.find('\n', at)) return true;
  }
  for (const char *dialog : {"webalert", "webconfirm", "webprompt"})
    if (text.find(std::string("[WebClient] finished url 'ui:///") + dialog + ".htm'") == std::string::npos) return false;
  return true;
}

std::string BoxRun::launchFocused(const std::string &x, const std::string &config, const std::function<bool()> &ready,
                                  bool *noEngine) {
  *noEngine = false;
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(uiImage_.empty() ? fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat" : uiImage_,
                dir_ / "FS-ROOT" / "xbrowser.dat", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << config;
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n" << windevice_;
  launch(x);
  if (!waitForLog("[main]McEventLoop_run start.")) {
    ADD_FAILURE() << log();
    return {};
  }
  if (log().find("[WEB] no display") != std::string::npos) {
    *noEngine = true;
    return {};
  }
  if (!ready()) {
    ADD_FAILURE() << log();
    return {};
  }
  return focusOnceKeysReachThePage(x);
}

std::string BoxRun::focusOnceKeysReachThePage(const std::string &x) {
  // The dialog views start when a page first asks for a dialog. Keys sent while they are being
  // made were seen to reach the page's keydown but not its irkeypress listeners on a loaded
  // machine, so when a page asked for one during the start, the keys of a test wait until the
  // three dialogs have loaded (a box without them goes on).
  const bool dialogsStarting = log().find("[WebClient] the dialog views start") != std::string::npos;
  for (const auto end = std::chrono::steady_clock::now() + 30s; dialogsStarting && !dialogPagesSettled(log());) {
    if (std::chrono::steady_clock::now() > end) {
      std::printf("launchFocused: no sign in the log that the dialog pages loaded; going on\n");
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!waitForKeysUnlocked()) {
    ADD_FAILURE() << "the start-up never unlocked the keys\n" << log();
    return {};
  }
  const std::string tv = shownWindow(x, "Tavrix Brellian");
  if (tv.empty() || !runOn(x, {"xdotool", "windowfocus", "--sync", tv})) {
    ADD_FAILURE() << "the TV window was never shown and focused";
    return {};
  }
  return tv;
}

void BoxRun::exampleRoot(const std::string &operatorName) {
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "FS-ROOT" / "dvb-conf.xml")
      << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
         "<system><operator>" << operatorName << "</operator></system>\n</configuration>\n";
}

void expectInOrder(const std::string &log, const std::vector<std::string> &texts) {
  size_t at = 0;
  for (const auto &t : texts) {
    const size_t found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t;
    at = found + t.size();
  }
}

const char kFolderServer[] =
    "import functools, http.server, sys\n"
    "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "h.func.log_message = lambda *a: None\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

LoopbackPython::LoopbackPython(const std::string &script, const std::string &argument)
    : LoopbackPython(std::vector<std::string>{"-c", script, argument}) {}

LoopbackPython::LoopbackPython(const std::vector<std::string> &arguments) {
  std::vector<char *> argv{const_cast<char *>("python3")};
  for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return;
  pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execvp("python3", argv.data());
    _exit(127);
  }
  close(out[1]);
  FILE *in = fdopen(out[0], "r");
  if (in && std::fscanf(in, "%d", &port) != 1) port = 0;
  if (in) std::fclose(in);
}

LoopbackPython::~LoopbackPython() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

Window findWindow(Display *x, Window at, const char *name) {
  char *title = nullptr;
  if (XFetchName(x, at, &title) && title) {
    const bool match = std::strcmp(title, name) == 0;
    XFree(title);
    if (match) return at;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(x, at, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(x, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

Shot grab(Display *x, Window w) {
  Shot shot;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) return shot;
  XImage *image = XGetImage(x, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (!image) return shot;
  shot.width = a.width;
  shot.height = a.height;
  for (int yy = 0; yy < a.height; ++yy)
    for (int xx = 0; xx < a.width; ++xx)
      shot.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, xx, yy)) & 0xFFFFFF);
  XDestroyImage(image);
  return shot;
}

std::string debugOnceLoaded(const std::string &text) {
  return "window.addEventListener('load', function () { setTimeout(function () { Tavrix.debug('" + text +
         "'); }, 0); });";
}

bool runOn(const std::string &display, const std::vector<std::string> &args, std::string *out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Window shownWindowNamed(Display *x, const std::string &name) {
  const Atom utf8Name = XInternAtom(x, "_NET_WM_NAME", False), utf8 = XInternAtom(x, "UTF8_STRING", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(x, children[i], utf8Name, 0, 1024, False, utf8, &type, &format, &items, &after, &value) ==
            Success &&
        value) {
      XWindowAttributes a{};
      if (type == utf8 && name == reinterpret_cast<const char *>(value) && XGetWindowAttributes(x, children[i], &a) &&
          a.map_state == IsViewable)
        found = children[i];
      XFree(value);
    }
  }
  if (children) XFree(children);
  return found;
}

std::string shownWindow(const std::string &display, const std::string &name, std::chrono::seconds limit) {
  // A window may go between the listing and the reading of its title: that error is ignored
  // (Xlib's own handler would end the test process).
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  Display *x = XOpenDisplay(display.c_str());
  if (!x) return {};
  Window found = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!found && std::chrono::steady_clock::now() < end) {
    found = shownWindowNamed(x, name);
    if (!found) std::this_thread::sleep_for(100ms);
  }
  XCloseDisplay(x);
  return found ? std::to_string(found) : std::string();
}

double DiskSound::written() const {
  std::error_code ec;
  const auto bytes = fs::file_size(raw, ec);
  return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
}

double DiskSound::toneLevel(double from, double seconds) const {
  EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, std::chrono::seconds(120))) << "no sound output";
  const nlohmann::json report = runAudioCheck(
      raw.string(), "--start " + std::to_string(from) + " --end " + std::to_string(from + seconds) + " --window 0.25");
  std::vector<double> levels;
  for (const auto &w : report["windows"])
    levels.push_back(std::abs(w["freq"].get<double>() - 1000.0) < 15 ? w["rms_db"].get<double>() : -200.0);
  if (levels.empty()) return -200.0;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

double DiskSound::toneOf(double from, double seconds) const {
  EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, std::chrono::seconds(120))) << "no sound output";
  const nlohmann::json report = runAudioCheck(
      raw.string(), "--start " + std::to_string(from) + " --end " + std::to_string(from + seconds) + " --window 0.25");
  std::vector<double> freqs;
  for (const auto &w : report["windows"]) freqs.push_back(w["rms_db"].get<double>() > -45 ? w["freq"].get<double>() : 0);
  if (freqs.empty()) return 0;
  std::sort(freqs.begin(), freqs.end());
  return freqs[freqs.size() / 2];
}

bool DiskSound::waitForToneOf(double hz, std::chrono::seconds limit) const {
  return waitUntil([&] {
    const double now = written();
    return now > 1 && std::abs(toneOf(now - 0.5, 0.5) - hz) <= 5;
  }, limit);
}

double DiskSound::levelOf(double from, double seconds) const {
  EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, std::chrono::seconds(120))) << "no sound output";
  const nlohmann::json report = runAudioCheck(
      raw.string(), "--start " + std::to_string(from) + " --end " + std::to_string(from + seconds) + " --window 0.25");
  std::vector<double> levels;
  for (const auto &w : report["windows"]) levels.push_back(w["rms_db"].get<double>());
  if (levels.empty()) return -200.0;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

bool DiskSound::waitForSilence() const {
  return waitUntil([&] { return toneLevel(written(), 1.0) < -60; }, std::chrono::seconds(30));
}

bool DiskSound::waitForTone() const {
  return waitUntil([&] { const double now = written(); return now > 1 && toneLevel(now - 0.5, 0.5) > -45; },
                   std::chrono::seconds(120));
}

}  // namespace box_run

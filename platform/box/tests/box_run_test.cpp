// Runs the box executable from a private copy (debug.log is written beside the executable),
// stops it with a signal and reads its log.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio_check_run.h"
#include "sdk_ffs.h"
#include "wbx_nvram.h"
#include "xvfb_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A cable box (dvb-conf.xml, read as /dvb-conf.xml below the file root `dir`) whose one file
// tuner plays `stream` at 259 MHz (windevice.ini).
// The box's one cable file tuner (windevice.ini below `dir`) playing each stream at its MHz.
void writeCableFileTuner(const fs::path &dir, const std::vector<std::pair<int, fs::path>> &streams) {
  std::ofstream ini(dir / "windevice.ini");
  ini << "transport.interface = 1\ntransport.interface[0].device = FILELIST\n"
         "transport.interface[0].type = cable\ntransport.interface[0].delivery = " << streams.size() << "\n";
  for (size_t i = 0; i < streams.size(); ++i)
    ini << "transport.interface[0].delivery[" << i << "] = " << streams[i].first << "::" << streams[i].second.string()
        << "\n";
}

// chan_<MHz>.ts in `dir` for each frequency: 2 s of MPEG-2 video by ffmpeg on network 8, with
// the muxer's options `ids(MHz)` (its ids). The files in `files`, in order.
void writeMpeg2Streams(const fs::path &dir, const std::vector<int> &mhz, std::vector<fs::path> *files,
                       const std::function<std::string(int)> &ids) {
  for (const int m : mhz) {
    files->push_back(dir / ("chan_" + std::to_string(m) + ".ts"));
    const std::string command = std::string(BOX_FFMPEG) +
                                " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg2video" +
                                ids(m) + " -mpegts_original_network_id 8 -f mpegts '" + files->back().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
}

void writeCableFileTuner259(const fs::path &dir, const fs::path &stream) {
  std::ofstream(dir / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType></dvbNetwork>\n"
                                          "</configuration>\n";
  writeCableFileTuner(dir, {{259, stream}});
}

// The files of a search along a NIT: chan_259.ts (the fixture whose NIT announces 259, 267
// and 275 MHz, transport_stream_id 1), chan_267.ts by ffmpeg (transport_stream_id 2) and no file
// for 275 MHz, on a cable box's file tuner. The files' paths in `files`.
void writeNitWalk(const fs::path &dir, std::vector<fs::path> *files) {
  const fs::path first = dir / "chan_259.ts", second = dir / "chan_267.ts";
  fs::copy_file(BOX_SEARCH_259_TS, first);
  const std::string command = std::string(BOX_FFMPEG) +
                              " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video"
                              " -mpegts_transport_stream_id 2 -f mpegts '" + second.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ofstream(dir / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                       "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir, first);
  writeCableFileTuner(dir, {{259, first}, {267, second}});
  *files = {first, second};
}

// What the reference decoder (ts_reference_dump) reads from a file.
nlohmann::json referenceDump(const fs::path &file) {
  std::string out;
  if (FILE *p = popen((std::string(BOX_TS_REFERENCE_DUMP) + " '" + file.string() + "'").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// The first descriptor with `tag` in a reference list of descriptors, or null.
const nlohmann::json *referenceDescriptor(const nlohmann::json &list, int tag) {
  for (const auto &d : list)
    if (d["tag"] == tag) return &d;
  return nullptr;
}

// The text of a reference descriptor's field: as the decoder gave it, or from the descriptor's
// bytes after `skip` of them (the decoder gives plain texts only for the descriptors it decodes).
std::string referenceText(const nlohmann::json &descriptor, const char *field, size_t skip) {
  if (descriptor.contains(field)) return descriptor[field].get<std::string>();
  const std::string hex = descriptor["hex"].get<std::string>();
  std::string text;
  for (size_t i = 2 * skip; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// The keys of an SI dump that the reference decoder reads from the files themselves: each
// TS's PAT, the services of the actual SDTs with their PMTs, and the network of the NIT with
// the TS it announced on a frequency that has a file (`tuned`, BCD), in the dump's format and
// order.
nlohmann::json referenceOfSearch(const std::vector<nlohmann::json> &references, const std::vector<uint32_t> &tuned) {
  using nlohmann::json;
  json pats = json::array(), network = json::array();
  std::vector<std::pair<std::pair<int, int>, json>> services;  // (service_id, ts_id) -> service
  for (const json &r : references) {
    const json &pat = r["pat"][0];
    json programs = json::array();
    for (const auto &p : pat["programs"])
      if (p["number"] != 0) programs.push_back({{"program_number", p["number"]}, {"pmt_pid", p["pid"]}});
    std::sort(programs.begin(), programs.end(),
              [](const json &a, const json &b) { return a["program_number"] < b["program_number"]; });
    pats.push_back({{"transport_stream_id", pat["ts_id"]}, {"programs", programs}});
    for (const auto &sdt : r["sdt"]) {
      if (sdt["table_id"] != 0x42) continue;
      for (const auto &sv : sdt["services"]) {
        json service = {{"service_id", sv["service_id"]}};
        if (const json *d = referenceDescriptor(sv["descriptors"], 0x48)) {
          service["name"] = d->value("name", "");
          service["provider"] = d->value("provider", "");
          service["type"] = d->value("service_type", 0);
        }
        for (const auto &pmt : r["pmt"]) {
          if (pmt["program_number"] != sv["service_id"]) continue;
          json streams = json::array();
          for (const auto &st : pmt["streams"]) streams.push_back({{"pid", st["pid"]}, {"stream_type", st["type"]}});
          std::sort(streams.begin(), streams.end(), [](const json &a, const json &b) { return a["pid"] < b["pid"]; });
          service["pmt_pid"] = pmt["pid"];
          service["pcr_pid"] = pmt["pcr_pid"];
          service["streams"] = streams;
        }
        services.push_back({{sv["service_id"].get<int>(), sdt["ts_id"].get<int>()}, service});
      }
    }
    for (const auto &nit : r.value("nit", json::array())) {
      if (nit["table_id"] != 0x40) continue;
      json streams = json::array();
      for (const auto &t : nit["transport_streams"]) {
        const json *d = referenceDescriptor(t["descriptors"], 0x44);
        if (!d) continue;
        const uint32_t frequency = static_cast<uint32_t>(std::stoul((*d)["frequency_bcd"].get<std::string>(), nullptr, 16));
        if (std::find(tuned.begin(), tuned.end(), frequency) == tuned.end()) continue;
        streams.push_back({{"original_network_id", t["onid"]}, {"transport_stream_id", t["ts_id"]},
                           {"delivery", {{"frequency", frequency},
                                         {"symbol_rate", std::stoul((*d)["symbol_rate_bcd"].get<std::string>(), nullptr, 16)},
                                         {"modulation", (*d)["modulation"]}}}});
      }
      const json *name = referenceDescriptor(nit["descriptors"], 0x40);
      network.push_back({{"network_id", nit["network_id"]}, {"name", name ? referenceText(*name, "name", 0) : ""},
                         {"transport_streams", streams}});
    }
  }
  std::sort(pats.begin(), pats.end(),
            [](const json &a, const json &b) { return a["transport_stream_id"] < b["transport_stream_id"]; });
  std::stable_sort(services.begin(), services.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  json list = json::array();
  for (auto &[ids, service] : services) list.push_back(service);
  return {{"pat", pats}, {"services", list}, {"network", network}};
}

// The same keys of a dump of the box, with the fields the reference has no counterpart for
// (a delivery's type) left out.
nlohmann::json searchKeys(const nlohmann::json &dump) {
  nlohmann::json network = dump["network"];
  for (auto &net : network)
    for (auto &t : net["transport_streams"])
      if (t["delivery"].is_object()) t["delivery"].erase("type");
  return {{"pat", dump["pat"]}, {"services", dump["services"]}, {"network", network}};
}

class BoxRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "boxrun-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    exe_ = dir_ / "box";
    fs::copy_file(BOX_EXECUTABLE, exe_);
  }
  void TearDown() override {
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
  // Starts the box; with a display name it draws on that X server, else on none.
  void launch(const std::string &display = std::string()) {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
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
  // Waits (generously) until debug.log contains `text`.
  bool waitForLog(const std::string &text, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (readFile(dir_ / "debug.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  int stop(int sig) {
    kill(pid_, sig);
    return waitForEnd(60s);
  }
  std::string log() { return readFile(dir_ / "debug.log"); }
  // Runs the preloaded DVB test driver that env_ names: once the DVB core's shell loop runs, the
  // file "go" sets the driver going, and the box is stopped when the driver logs `done`; `text`
  // gets the box's log.
  void runDriver(const std::string &done, std::chrono::seconds limit, std::string *text) {
    launch();
    ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
    std::ofstream(dir_ / "go") << "now";
    ASSERT_TRUE(waitForLog(done, limit)) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    *text = log();
  }
  // One programme "Picture" (video, provider "Maker", TS 601 of network 8) made by ffmpeg as
  // chan_259.ts on the box's cable file tuner, with the DVB log on and the box's dvb-conf.xml.
  void pictureOn259() {
    const fs::path stream = dir_ / "chan_259.ts";
    const std::string command =
        std::string(BOX_FFMPEG) +
        " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video"
        " -metadata service_provider=Maker -metadata service_name=Picture"
        " -mpegts_transport_stream_id 601 -mpegts_original_network_id 8 -f mpegts '" + stream.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                          "external-config = /dvb-conf.xml\n";
    writeCableFileTuner259(dir_, stream);
  }
  // Writes pages (name, text) into a folder "site" of the test and answers the folder.
  fs::path writeSite(const std::vector<std::pair<std::string, std::string>> &pages) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    for (const auto &[name, text] : pages) std::ofstream(site / name) << text;
    return site;
  }
  // Packs the pages (name, text) with an empty "eventpage.htm" into a UI image at `image`, in
  // the built-in image's format: false when the packer failed.
  bool packUiImage(const fs::path &image, const std::vector<std::pair<std::string, std::string>> &pages) {
    const fs::path stage = dir_ / "image";
    fs::create_directories(stage);
    fs::create_directories(image.parent_path());
    std::ofstream(stage / "eventpage.htm") << "<html><body></body></html>";
    for (const auto &[name, text] : pages) std::ofstream(stage / name) << text;
    return std::system((std::string(BOX_RDFSPACK) + " --format 2 -o '" + image.string() + "' '" + stage.string() +
                        "' >/dev/null")
                           .c_str()) == 0;
  }
  // Starts the box on `display` with trusted file pages in MainFrame and EventFrame whose
  // Tavrix.debug lines reach debug.log; false when the engine did not start.
  bool launchWithTrustedFrames(const std::string &display, const fs::path &main, const fs::path &event,
                               const std::string &extraConfig = std::string()) {
    std::ofstream(dir_ / "config.ini") << "homepage = file://" << main.string() << "\neventframe = file://"
                                       << event.string() << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                       << extraConfig;
    launch(display);
    if (!waitForLog("[main]McEventLoop_run start.")) return false;
    return log().find("[WEB] no display") == std::string::npos;
  }
  // Starts the box on `display` with the trusted pages main.htm and event.htm of the test's
  // folder and the checker plug-in preloaded, and has the plug-in registered: "" once it is,
  // "no engine" when the engine did not start, else what failed.
  std::string launchWithCheckerPlugin(const std::string &display) {
    std::ofstream(dir_ / "event.htm") << "<html><body>event</body></html>";
    env_ = {{"LD_PRELOAD", BOX_PLUGIN_DRIVER}, {"BOX_PLUGIN_TRIGGER", (dir_ / "go").string()}};
    if (!launchWithTrustedFrames(display, dir_ / "main.htm", dir_ / "event.htm", "debug-webcore-level = 7\n"))
      return log().find("[WEB] no display") != std::string::npos ? "no engine" : "the box did not start";
    std::ofstream(dir_ / "go") << "go";
    return waitForLog("[checker] registered") ? "" : "the plug-in was not registered";
  }
  // Starts the box on the X display `x` with the UI image, `config` and no watchdog copy, waits
  // for its page's line Tavrix.debug(`ready`…) and focuses the TV window: that window's id.
  // Empty when a step failed (recorded) or when the engine did not start (*noEngine).
  std::string launchFocused(const std::string &x, const std::string &config, const std::string &ready,
                            bool *noEngine);
  // Waits (up to `limit`) for the box to end by itself: its exit status, -1 when it still
  // runs, -2 when a signal ended it.
  int waitForEnd(std::chrono::seconds limit) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(50ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  fs::path dir_;
  fs::path exe_;
  pid_t pid_ = -1;
  std::map<std::string, std::string> env_;  // set for the box after the defaults
};

// Each text must appear after the previous one.
void expectInOrder(const std::string &log, const std::vector<std::string> &texts) {
  size_t at = 0;
  for (const auto &t : texts) {
    const size_t found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t;
    at = found + t.size();
  }
}

// A Python script for LoopbackPython that serves the files of the folder given as its argument.
const char kFolderServer[] =
    "import functools, http.server, sys\n"
    "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "h.func.log_message = lambda *a: None\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// A loopback server run by the host's Python: the script prints its port on its first line;
// the server ends with the object.
struct LoopbackPython {
  LoopbackPython(const std::string &script, const std::string &argument = "") {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", "-c", script.c_str(), argument.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    if (in && std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) std::fclose(in);
  }
  ~LoopbackPython() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  LoopbackPython(const LoopbackPython &) = delete;
  LoopbackPython &operator=(const LoopbackPython &) = delete;
  pid_t pid = -1;
  int port = 0;
};

TEST_F(BoxRun, StartsEntersLoopOneAndStopsInOrderOnSignals) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(dir_ / "debug.log");
    launch();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    EXPECT_EQ(stop(sig), 0);
    const std::string text = log();
    EXPECT_EQ(text.find("Configure_initialize: absent"), std::string::npos);
    expectInOrder(text, {
                            "Welcome to Tavrix 3.0 Brellian Middleware System",
                            "[MAIN] Configure_initialize.",
                            "[Configure] sdk_rdfs_open(dvb-conf.xml) = ",
                            "[MAIN] AVManager_initialize.",
                            "[MAIN] StorageManager_reset.",
                            "[MAIN] ControlMain_init finished.",
                            "[CONTROL]Configure_start.",
                            "[CONTROL]Watermark_start",
                            "[CONTROL]ControlMain_start finished.",
                            "[CONTROL] ControlMainframe_loadURL mainframe: 'ui://home.htm'.",
                            "[main]McEventLoop_run start.",
                            "[main]McEventLoop_run end.",
                            "[CONTROL]sdk_timer_stop.",
                            "[CONTROL]SetTimerManager_stop.",
                            "[CONTROL]ControlMain_stop finished.",
                            "[CONTROL]brellian_vod_uninit tm = ",
                            "[CONTROL]McEvent_removeKeyFilter[15]",
                            "[CONTROL]ControlMain_exit finished tm = ",
                            "[CONTROL]event_manager_finalize.",
                            "[CONTROL] tavrix_middleware_main end function.",
                            "[middle] tavrix_middleware_exit end.",
                        });
  }
}

// The font manager starts from the font image packed beside the box: font.xml read from it,
// the FreeType engine's default font and the configured faces installed, the configured
// default face made current, and every face released at the end.
TEST_F(BoxRun, TheFontManagerStartsFromThePackedFontImage) {
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat");
  std::ofstream(dir_ / "config.ini") << "debug-fontmanager-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("graphics_font_init: absent"), std::string::npos);
  EXPECT_EQ(text.find("create engine failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("is not exists"), std::string::npos) << text;
  expectInOrder(text, {"[Font][Configure] font.xml read, ",
                       "[FONT][FontManager][_installStaticFonts] face count: 11\n",
                       "[FONT][FontManager][_installStaticFonts] install buffer: ",
                       ", DejaVuSans.ttf\n",
                       ", DejaVuSerif.ttf\n",
                       ", yhFont.ttf\n",
                       "[FONT][FontManager][_installStaticFonts] engine count: 1\n",
                       "[FONT][FontManager][_installStaticFonts] set default font face: 0x",
                       "[FONT][FontManager] ready: current engine 1 (freetype), current face 0x",
                       "[CONTROL]graphics_font_finalize"});
  // The configured defaultFace (the first family the configuration names beyond the 25
  // built-in ones) has an installed face: its entry is not 0.
  EXPECT_EQ(text.find("set default font face: 0x0, "), std::string::npos);
  EXPECT_NE(text.find(", facetype:26\n"), std::string::npos);
}

// The transport service comes up with the box: the simulator's demultiplexers take the
// limits the SI engine and two A/V players need (64 channels, 64 filters a demultiplexer).
TEST_F(BoxRun, TransportServiceStartsWithRoomForManyUsers) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                           "transport.interface[0].device = FILELIST\n"
                                           "transport.interface[0].type = cable\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_NE(log().find("[PLATFORM][transport][WbxTransportManager][_create] 1 interfaces, 4 demultiplexers, "
                       "64 channels, 128 filters (at most 64 a demultiplexer)"),
            std::string::npos)
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The box binds the A/V player library beside it when the transport service starts, and at the
// stop finalises it before unloading it; without the library it says so once and runs on.
TEST_F(BoxRun, BindsTheAvPlayerLibraryBesideItAndLetsItGoAtTheStop) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    if (present) fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
    else fs::remove(dir_ / "libavplayer.so");
    std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
    std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                             "transport.interface[0].device = FILELIST\n"
                                             "transport.interface[0].type = cable\n";
    launch();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    const std::string library = (dir_ / "libavplayer.so").string();
    if (present) {
      EXPECT_TRUE(waitForLog("[PLATFORM][avplayer][WbxAvPlayer][_load] loaded " + library + "\n")) << log();
    } else {
      EXPECT_TRUE(waitForLog("[PLATFORM][avplayer][WbxAvPlayer][_load] no A/V library, running without picture and "
                             "sound (" + library))
          << log();
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    const std::string text = log();
    if (present) {
      const size_t finalized = text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload] finalized");
      const size_t unloaded = text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload] unloaded");
      EXPECT_NE(finalized, std::string::npos) << text;
      EXPECT_NE(unloaded, std::string::npos) << text;
      EXPECT_LT(finalized, unloaded) << text;
    } else {
      EXPECT_EQ(text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload]"), std::string::npos) << text;
    }
  }
}

// The AV manager comes up with the box: "avmgr" registered, its main window's DVB player on
// the decoders and three channels of demultiplexer 0; at the stop its finalise resets the
// player (the simulator's audio output has nothing to close, which the reset logs).
TEST_F(BoxRun, TheAvManagersMainWindowTakesTheDecodersAndChannelsUntilTheStop) {
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-avmgr-level = 7\n";
  std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                           "transport.interface[0].device = FILELIST\n"
                                           "transport.interface[0].type = cable\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("AVManager_initialize: absent"), std::string::npos) << text;
  expectInOrder(text, {"[MAIN] AVManager_initialize.",
                       "[sdk_os_sem][create] name:AVMR",
                       "[RAZEVA][AVPLAY] AVMANAGER.enableDevice start",
                       "[RAZEVA][AVPLAY] AVMANAGER.enableDevice info: handle vdec/adec 0x2/0x1, aout 0x0 chv/cha/chp 0x1/0x2/0x3",
                       "[CONTROL]AVManager_start0",
                       "[main]McEventLoop_run start.",
                       "AVManager_finalize",
                       "[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_aout_close error",
                       "[RAZEVA][AVMGR] AVMANAGER.AVManager_delete me->flag_source_enabled = 0"});
}

// The wave service comes up with the box on the last porting mixer, and goes at the stop after
// the graphics layer.
TEST_F(BoxRun, WaveServiceMixesOnTheLastPortingMixerAndEndsAtTheStop) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("McWave_initialize: absent"), std::string::npos);
  expectInOrder(text, {"[mass][wave] McWave_initialize: mixing on porting mixer 3 of 4, 44100 Hz stereo 16-bit",
                       "sound mixer service up",
                       "[main]McEventLoop_run start.",
                       "[CONTROL]McGraphics_finalize.",
                       "[mass][wave] McWave_finalize: 0 sounds closed, mixing thread ended",
                       "[CONTROL]McWave_finalize."});
}

// The socket manager comes up with the box (its loop's handler and its threads) and goes at
// the stop, its socket thread last.
TEST_F(BoxRun, SocketManagerStartsAndStopsWithTheBox) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("SysSocketManager_init: absent"), std::string::npos);
  EXPECT_EQ(text.find("SysSocketManager_exit: absent"), std::string::npos);
  expectInOrder(text, {"[MAIN] SysSocketManager_init.",
                       "[HANDLE] SysSocketManager_event_proc handleid:",
                       "[main]McEventLoop_run start.",
                       "[SOCKETMGR][exit] enter SysSocketManager_exit (time=",
                       "TODO(SysSocketManager_exit)!",
                       "[SOCKETMGR] SocketThread_proc exit(time=",
                       "[SOCKETMGR] ready tavrix_porting_task_destroy sock task (time="});
}

// The DVB core comes up in the DVB JavaScript module's places: its heap, settings and "dvbcore"
// table at initialise, the shell loop with its timer at start (three threads: the SI thread and
// the shell loop, both "dvb-si", and "dvb-si-tmr"), and it goes in order at the stop.
TEST_F(BoxRun, TheDvbCoreStartsItsThreadsWithTheBoxAndStopsInOrder) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  std::map<std::string, int> threads;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    ++threads[name];
  }
  EXPECT_EQ(threads["dvb-si"], 2);
  EXPECT_EQ(threads["dvb-si-tmr"], 1);
  // The shell loop lowers the timer period at its first message; a stop before the loop ran
  // would rightly drop that message, so the stop waits for it.
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  for (const char *hook : {"DVBJSI_initialize: absent", "DVBJSI_start: absent", "DVBJSI_stop: absent", "DVBJSI_exit: absent",
                           "DVBJSI_finalize: absent"})
    EXPECT_EQ(text.find(hook), std::string::npos) << hook;
  expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[DVB][EIT][MEMORY] event_cache_size = 200000",
                       "[DVB][SI] DVBSI_initialize done", "[CONTROL]DVBJSI_start", "dvbsi_run handle=0x",
                       "[DVB][SI] DVBSI_start: shell loop", "[main]McEventLoop_run start.", "[CONTROL]DVBJSI_stop.", "[DVB][SI] DVBSI_stop",
                       "TODO(DVBSI_finalize)!", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  // The shell loop took its first message and lowered the timer period.
  expectInOrder(text, {"dvbsi_run handle=0x", "[dvbsi_timer_reset]--timerout = 20!!!", "[DVB][SI] DVBSI_finalize done"});
}

// The SI engine comes up with the DVB core: the SI manager is created in its order, the SI
// thread opens the DVB device, which finds the box's one file tuner, and the manager goes,
// with no filter left and nothing leaked, at the stop.
TEST_F(BoxRun, TheSiManagerStartsOpensTheDvbDeviceAndGoesAtTheStop) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                           "transport.interface[0].device = FILELIST\n"
                                           "transport.interface[0].type = cable\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("DvbSiManager_new absent"), std::string::npos);
  EXPECT_EQ(text.find("me->tuner_handle is NULL"), std::string::npos) << text;
  expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[DVBCORE][MANUALSEARCH]    with OC cache size=3145728",
                       "[DVBCORE][DvbSiManager_new]curr_ON_id = 65535 !!! ,numfilter = 128",
                       "DvbsiManager started", "[dvbcore] DVB device opened: 1 tuners",
                       "[HANDLE] deliveryDev_procTuner0 handleid",
                       "[DVB][SI] DVBSI_initialize done", "[DVB][SI] DVBSI_start: shell loop",
                       "[CONTROL]DVBJSI_stop.", "[DVBCORE][MANUALSEARCH][DvbSiManager_delete] removeFilter end.",
                       "[DVBCORE][MANUALSEARCH][DvbSiManager_delete] out", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// Services from an SDT section in the running box: a preloaded module takes the "dvbcore"
// table on loop 1, makes an SDT manager of the box's SI manager, computes the section's CRC
// through slot 54 and reads the service back through slots 13, 12 and 6 (a GB2312 name comes
// out as UTF-8); the manager goes with nothing left on the DVB core's heap.
TEST_F(BoxRun, AnSdtSectionGivesItsServiceThroughTheDvbcoreTable) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_SDT_DRIVER}, {"BOX_SDT_TRIGGER", (dir_ / "go").string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SDTDRIVER] done", 60s, &text));
  expectInOrder(text, {"[SDTDRIVER] crc over the section 0\n", "[SDTDRIVER] parsed 33 of 33\n",
                       "[SDTService_getProperty] service_name = 中文",
                       "[SDTDRIVER] 1 service 0x10/0x20/0x101 type 1 name '中文'\n",
                       "[SDT] service", "deleted!!", "[SDTDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// Broadcast addresses and AIT handles in the running box: a preloaded module hands the SI
// manager addresses through "dvbcore" slots 26, 62, 63 and 83 under the dvbcore lock (an IP
// address copied, an overlong modulation name refused with -3, a delivery address off the
// current TS not converted, a download without frequency refused, dvb://current without a
// carousel -4), then feeds an AIT handle of the box's SI manager an AIT section; without the
// DSM-CC manager the application stays with its handle, with the entry URL of its location.
TEST_F(BoxRun, AddressesAndAnAitReachTheSiManagerThroughTheDvbcoreTable) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_ADDRESS_DRIVER}, {"BOX_ADDRESS_TRIGGER", (dir_ / "go").string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[ADDRESSDRIVER] done", 60s, &text));
  expectInOrder(text, {"[ADDRESSDRIVER] slot 26 dvb://IP: 1 'dvb://IP/live.ts'\n",
                       "[ADDRESSDRIVER] slot 26 overlong modulation: -3\n",
                       "[ADDRESSDRIVER] slot 63 not the current TS: -1\n",
                       "[ADDRESSDRIVER] slot 62 frequency 0: -1\n", "[ADDRESSDRIVER] slot 83 dvb://current: -4\n",
                       "[ADDRESSDRIVER] AIT parsed 0: 1 application(s), entry 'dvb://1.2.3.a/app/main.htm'\n",
                       "[DvbAitManager_delete]", "[ADDRESSDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// A carousel download in the running box: the file tuner plays two streams made by ffmpeg at
// 259 and 267 MHz, the second with service 201 of transport_stream_id 602. The preloaded
// module asks slot 62 for a file of service 201 on 267 MHz, which the box does not know yet:
// the request waits (1001) while a hidden manual search tunes 267 MHz; once the stream's PSI
// is ready (1008 with transport_stream_id 602) and its service found, the download is handed
// to the DSM-CC manager, which the box does not have yet, so the request ends through its
// callback with 0x80000004.
TEST_F(BoxRun, ACarouselDownloadOnAnUnknownStreamWaitsForItsHiddenSearch) {
  std::vector<fs::path> streams;
  ASSERT_NO_FATAL_FAILURE(writeMpeg2Streams(dir_, {259, 267}, &streams, [](int mhz) {
    return " -mpegts_service_id " + std::to_string(mhz - 66) + " -mpegts_transport_stream_id " + std::to_string(mhz + 335);
  }));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, streams[0]);
  writeCableFileTuner(dir_, {{259, streams[0]}, {267, streams[1]}});
  env_ = {{"LD_PRELOAD", BOX_ADDRESS_DRIVER},
          {"BOX_ADDRESS_TRIGGER", (dir_ / "go").string()},
          {"BOX_ADDRESS_DOWNLOAD", "delivery://267000.6875.64QAM.201.12/app/index.htm"},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[ADDRESSDRIVER] done", 120s, &text));
  expectInOrder(text, {"[ADDRESSDRIVER] slot 62 download: 1001\n", "McTransportTuner_ftune start,frequency is 2670000",
                       "cmd=1008, param=0x25a ", "[ADDRESSDRIVER] download 21/22 ended: 0 0x80000004\n",
                       "[ADDRESSDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
}

// The PSI road through the running box: a stream made by ffmpeg plays on the box's file tuner
// at 259 MHz; a preloaded stand-in for the search makes its TS current and tunes it through the
// box's "PSI" device. The lock comes back through the box's relay and DVB message module, the PAT, PMTs and SDT through the box's section ring, and the box's SI manager reports
// PSI ready with the stream's transport_stream_id; the SI dump of the running box holds the
// stream's programmes and services, and everything goes at the stop.
TEST_F(BoxRun, AStreamOnTheFileTunerReachesPsiReadyThroughTheBox) {
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 3"
      " -map 0:v -map 1:a -map 1:a -c:v mpeg2video -c:a mp2"
      " -program program_num=1:title=Picture:st=0:st=1 -program program_num=2:title=Sound:st=2"
      " -metadata:p:0 service_provider=Maker -metadata:p:1 service_provider=Maker"
      " -mpegts_transport_stream_id 601 -mpegts_original_network_id 8"
      " -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_PSI_DRIVER}, {"BOX_PSI_TRIGGER", (dir_ / "go").string()}, {"BOX_PSI_DUMP", dump.string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[PSIDRIVER] done", 120s, &text));
  expectInOrder(text, {"[PSIDRIVER] tuned 259 MHz", "[RAZEVA][DVBMESSAGE] STANDBY slot 14 with 1\n",
                       "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n", "[PSIDRIVER] done"});
  expectInOrder(text, {"[PSIDRIVER] tuned 259 MHz", "[dvbcore]DEV FILTER ++ [PAT]", "[PSIDRIVER] PSI ready, transport_stream_id 601\n",
                       "[PSIDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  // A module finds a service of the stream through "dvbcore" slot 3 by its triplet.
  expectInOrder(text, {"[PSIDRIVER] PSI ready", "[PSIDRIVER] slot 3 (8, 601, 2): 8/601/2 'Sound'\n",
                       "[PSIDRIVER] done"});
  // The dump of the running box: the PAT of the TS and the services with their SDT names.
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  ASSERT_EQ(si["pat"].size(), 1u) << si.dump();
  EXPECT_EQ(si["pat"][0]["transport_stream_id"], 601);
  std::vector<int> programs;
  for (const auto &p : si["pat"][0]["programs"]) programs.push_back(p["program_number"].get<int>());
  EXPECT_EQ(programs, (std::vector<int>{1, 2})) << si.dump();
  std::map<int, std::string> names;
  for (const auto &s : si["services"]) {
    names[s["service_id"].get<int>()] = s["name"].get<std::string>();
    EXPECT_EQ(s["provider"], "Maker");
  }
  EXPECT_EQ(names, (std::map<int, std::string>{{1, "Picture"}, {2, "Sound"}})) << si.dump();
}

// A channel search in the running box: a preloaded module asks for an automatic search from
// the main delivery (259 MHz in dvb-conf.xml) as a page's DVB object does; the box's search
// manager tunes 259 MHz on the file tuner at the first tick, the lock comes back through the
// relay, the PAT, PMT and SDT through the section ring, the walk ends, and the result (1052
// with 1, search finished) reaches the DVB message module and the keys are released; the SI
// dump then holds the stream's programme and service. Everything goes at the stop.
TEST_F(BoxRun, AnAutomaticSearchOnTheFileTunerFinishesWithItsServices) {
  ASSERT_NO_FATAL_FAILURE(pictureOn259());
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n", "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "[DVB][GLUE] DvbUserManager_invokeCtrl absent\n",
                       "cmd=1040, param=0x1", "cmd=1051, param=0x0", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "[dvbcore]DEV FILTER ++ [PAT]", "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n",
                       "cmd=1008, param=0x259", "[SEARCHDRIVER] search finished with 1\n", "cmd=1040, param=0x0", "[SEARCHDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  ASSERT_EQ(si["pat"].size(), 1u) << si.dump();
  EXPECT_EQ(si["pat"][0]["transport_stream_id"], 601);
  // The programme's service (its SDT name comes once the table reception control switches the
  // SDT on during a search).
  ASSERT_EQ(si["services"].size(), 1u) << si.dump();
  EXPECT_EQ(si["services"][0]["service_id"], 1);
  EXPECT_EQ(si["engine"]["search"]["result"], 1) << si["engine"].dump();
}

// What a search found survives a restart of the box: the search's result is saved as a page's
// data save does (the four record files in the box's file area), and the next box, which asks
// for no search and tunes nothing, has the TS and its service back from the files at its start.
TEST_F(BoxRun, ASavedSearchIsBackAfterARestartWithoutATune) {
  ASSERT_NO_FATAL_FAILURE(pictureOn259());
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_SAVE", "1"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search finished with 1\n", "[SEARCHDRIVER] saved 1 1 ",
                       "[SEARCHDRIVER] done"});
  const auto searched = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(searched.is_discarded());
  ASSERT_EQ(searched["services"].size(), 1u) << searched.dump();
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_network"})
    EXPECT_TRUE(fs::exists(dir_ / "c/ffs/base" / name)) << name;

  fs::remove(dump);
  fs::remove(dir_ / "go");
  fs::remove(dir_ / "debug.log");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_PLAN", "none"},
          {"BOX_SEARCH_EPG", "1"}};
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  EXPECT_EQ(text.find("[SEARCHDRIVER] tune next"), std::string::npos) << "nothing is tuned";
  // The EPG support slots of the "dvbcore" table: the box clock's time zone, and no pinyin
  // initials while the DVB module glue's converter is absent.
  int zone = -1, clockZone = -2;
  const size_t epg = text.find("[SEARCHDRIVER] epg: time zone ");
  ASSERT_NE(epg, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + epg, "[SEARCHDRIVER] epg: time zone %d (clock %d)", &zone, &clockZone), 2);
  EXPECT_EQ(zone, clockZone);
  EXPECT_NE(text.find("pinyin 0 ''", epg), std::string::npos) << text.substr(epg, 120);
  expectInOrder(text, {"[NIT] setup for talble_id=0x40", "(1 deliveries, 1 services)", "[SEARCHDRIVER] done"});
  const auto restored = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(restored.is_discarded());
  ASSERT_EQ(restored["services"].size(), 1u) << restored.dump();
  EXPECT_EQ(restored["services"][0]["service_id"], searched["services"][0]["service_id"]);
  EXPECT_EQ(restored["services"][0]["name"], searched["services"][0]["name"]);
  EXPECT_EQ(restored["services"][0]["pmt_pid"], searched["services"][0]["pmt_pid"]);
}

// An automatic search in the running box along the deliveries a NIT announces: chan_259.ts
// carries a NIT listing 259, 267 and 275 MHz, chan_267.ts is a second stream and 275 MHz has no
// file. The search tunes 259 at the first tick, walks to 267 and 275, one a tick, and finishes
// with 1; the SI dump then holds both TS with their programmes, the network with them and the
// bouquets of the BAT that chan_259.ts carries (the search delivery asks for the BAT).
TEST_F(BoxRun, AnAutomaticSearchWalksTheDeliveriesItsNitAnnounces) {
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  // The search asks for the BAT on its deliveries; 267 MHz has none, so its BAT gives up after
  // the shortest time-out.
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType><searchDelivery>"
                                          "<tableTimeout><BATTimeout>1000</BATTimeout></tableTimeout>"
                                          "<defaultSearchDelivery><BAT>check</BAT></defaultSearchDelivery>"
                                          "</searchDelivery></dvbNetwork>\n</configuration>\n";
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n", "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "cmd=1040, param=0x1", "cmd=1051, param=0x0",
                       "[SEARCHDRIVER] tune next 0x2590000\n", "[SEARCHDRIVER] tune next 0x2670000\n",
                       "[SEARCHDRIVER] tune next 0x2750000\n", "[SEARCHDRIVER] search finished with 1\n",
                       "[SEARCHDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  std::vector<int> ids;
  for (const auto &p : si["pat"]) ids.push_back(p["transport_stream_id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{1, 2})) << si.dump();
  ASSERT_EQ(si["network"].size(), 1u) << si.dump();
  EXPECT_EQ(si["network"][0]["network_id"], 0x2001);
  // The TS of 275 MHz, which could not be tuned, went with the walk's absent TS.
  std::vector<int> streams;
  for (const auto &t : si["network"][0]["transport_streams"]) streams.push_back(t["transport_stream_id"].get<int>());
  EXPECT_EQ(streams, (std::vector<int>{1, 2})) << si.dump();
  // PATs, PMTs, SDT services and the NIT as the reference decoder reads them from the files.
  std::vector<nlohmann::json> references;
  for (const fs::path &f : files) {
    references.push_back(referenceDump(f));
    ASSERT_FALSE(references.back().is_discarded()) << f;
  }
  EXPECT_EQ(searchKeys(si), referenceOfSearch(references, {0x02590000, 0x02670000}))
      << "box: " << searchKeys(si).dump() << "\nreference: " << referenceOfSearch(references, {0x02590000, 0x02670000}).dump();
  // The shell's lists, rebuilt on 1052, answer the DVB queries with the SI engine's values.
  const auto &shell = si["engine"]["shell"];
  ASSERT_EQ(shell["services"].size(), si["services"].size()) << shell.dump();
  for (size_t i = 0; i < si["services"].size(); ++i) {
    EXPECT_EQ(shell["services"][i]["service_id"], si["services"][i]["service_id"]) << shell.dump();
    EXPECT_EQ(shell["services"][i]["name"], si["services"][i]["name"]) << shell.dump();
    EXPECT_EQ(shell["services"][i]["pmt_pid"], si["services"][i]["pmt_pid"]) << shell.dump();
  }
  std::vector<int> frequencies;
  for (const auto &d : shell["stream_deliveries"]) frequencies.push_back(d["frequency"].get<int>());
  EXPECT_EQ(frequencies, (std::vector<int>{2590000, 2670000})) << shell.dump();
  bool named = false;
  for (const auto &n : shell["networks"]) named = named || (n["network_id"] == 0x2001 && n["name"] == "Cable Net");
  EXPECT_TRUE(named) << shell.dump();
  EXPECT_EQ(shell["current_network"], 0x2001) << shell.dump();
  // The BAT of the main frequency, read during the search: both bouquets by id with their
  // names (the "chi" multilingual name over the plain one) and service references.
  const auto bouquets = nlohmann::json::parse(R"([
      {"bouquet_id": 24577, "name": "Films",
       "services": [{"original_network_id": 65281, "transport_stream_id": 1, "service_id": 1}]},
      {"bouquet_id": 24578, "name": "Nachrichten",
       "services": [{"original_network_id": 65281, "transport_stream_id": 2, "service_id": 1}]}])");
  EXPECT_EQ(si["bouquets"], bouquets) << si.dump();
}

// The page's decision on the backup after each kind of end, in the running box over the files
// of the NIT walk, by the SI dumps taken before each search, once it ended and after the save:
// a finished search keeps its result whatever the save type (3 here, with the warning); a
// stopped search restored (3) gives back the state before it; a failed automatic search on
// 275 MHz restored (3) does too; another one updated (2) keeps the TS it did not see, with the
// network the failed search had (none); another one dropped (1) keeps the failed search's state.
TEST_F(BoxRun, TheSavesAfterAFinishedAStoppedAndFailedSearchesByTheSiDumps) {
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path dumps = dir_ / "dumps";
  fs::create_directories(dumps);
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "1:0/3,1:0/3,stop,1:275/3,1:275/2,1:275/1"}, {"BOX_SEARCH_DUMPS", dumps.string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 240s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search finished with 1\n",
                       "you should invoke interface 'DVB.SI.save()'", "[SEARCHDRIVER] save 3 sent -1\n",
                       "[SEARCHDRIVER] search stopped\n", "Restore backup Data", "[SEARCHDRIVER] save 3 sent 6\n",
                       "[SEARCHDRIVER] search finished with 2\n", "Restore backup Data", "[SEARCHDRIVER] save 3 sent 6\n",
                       "[SEARCHDRIVER] search finished with 2\n", "Update backup Data", "[SEARCHDRIVER] save 2 sent 5\n",
                       "[SEARCHDRIVER] search finished with 2\n", "[SEARCHDRIVER] save 1 sent 5\n",
                       "[SEARCHDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  auto read = [&](int step, const char *moment) {
    const auto j = nlohmann::json::parse(readFile(dumps / (std::to_string(step) + "-" + moment + ".json")), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << step << moment;
    return j;
  };
  auto tsIds = [](const nlohmann::json &dump) {
    std::vector<int> ids;
    for (const auto &p : dump["pat"]) ids.push_back(p["transport_stream_id"].get<int>());
    return ids;
  };
  auto backup = [](const nlohmann::json &dump) { return dump["engine"]["nit"]["backup"]; };
  const std::vector<int> both{1, 2};
  // 1: finished. The backup (of an empty box) is held until the save drops it; the result stays.
  EXPECT_TRUE(tsIds(read(1, "before")).empty());
  const auto found = read(1, "after");
  EXPECT_EQ(tsIds(found), both);
  EXPECT_FALSE(backup(found).is_null());
  const auto kept = read(1, "processed");
  EXPECT_EQ(searchKeys(kept), searchKeys(found));
  EXPECT_TRUE(backup(kept).is_null());
  EXPECT_EQ(kept["engine"]["search"]["state"], 0);
  // 2: stopped at its first tune, then restored: the state before it, nothing held.
  EXPECT_EQ(searchKeys(read(2, "before")), searchKeys(kept));
  const auto stopped = read(2, "after");
  EXPECT_EQ(stopped["engine"]["search"]["state"], 4);
  EXPECT_EQ(backup(stopped)["streams"], 2) << backup(stopped).dump();
  EXPECT_EQ(searchKeys(read(2, "processed")), searchKeys(kept));
  EXPECT_TRUE(backup(read(2, "processed")).is_null());
  // 3: failed on 275 MHz (no file), then restored.
  const auto failed = read(3, "after");
  EXPECT_EQ(failed["engine"]["search"]["state"], 3);
  EXPECT_TRUE(tsIds(failed).empty()) << failed.dump();
  EXPECT_EQ(backup(failed)["streams"], 2);
  EXPECT_EQ(searchKeys(read(3, "processed")), searchKeys(kept));
  // 4: failed, then updated: the old TS come back beside the (empty) result, with its network.
  EXPECT_TRUE(tsIds(read(4, "after")).empty());
  const auto updated = read(4, "processed");
  EXPECT_EQ(updated["pat"], kept["pat"]);
  EXPECT_EQ(updated["services"], kept["services"]);
  EXPECT_TRUE(updated["network"].empty()) << updated["network"].dump();
  EXPECT_TRUE(backup(updated).is_null());
  // 5: failed, then dropped: the failed search's (empty) state stays.
  EXPECT_EQ(tsIds(read(5, "before")), both);
  EXPECT_TRUE(tsIds(read(5, "processed")).empty());
  EXPECT_TRUE(backup(read(5, "processed")).is_null());
  EXPECT_EQ(read(5, "processed")["engine"]["search"]["state"], 0);
}

// Searches in the running box over a file tuner with chan_259.ts and chan_267.ts and no file
// for 275 MHz, as a page's DVB object asks for them one after the other (the backup dropped by
// a save after each): manual on 267 (3), hidden manual on 267 (11), manual on 275 (4), hidden
// manual on 275 (12); a full-band search over a configured band of 259 to 275 MHz in steps of
// 8 MHz tunes the three frequencies in order.
TEST_F(BoxRun, ManualAndFullBandSearchesOnTheFileTuner) {
  std::vector<fs::path> streams;
  ASSERT_NO_FATAL_FAILURE(writeMpeg2Streams(dir_, {259, 267}, &streams, [](int mhz) {
    return " -mpegts_transport_stream_id " + std::to_string(mhz + 342);
  }));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  std::ofstream(dir_ / "dvb-conf.xml")
      << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n<system><operator>tavrix</operator></system>\n"
         "<dvbNetwork><networkType>cable</networkType><searchDelivery><fullSearchDelivery><frequencyBand>"
         "<beginFrequency>259M</beginFrequency><endFrequency>275M</endFrequency><step>80000</step>"
         "</frequencyBand></fullSearchDelivery></searchDelivery></dvbNetwork>\n</configuration>\n";
  writeCableFileTuner(dir_, {{259, streams[0]}, {267, streams[1]}});
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "2:267,0x1002:267,2:275,0x1002:275,3:0"}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x2 on 267 MHz posted 1\n", "[SEARCHDRIVER] search 0x1002 on 267 MHz posted 1\n",
                       "[SEARCHDRIVER] search 0x2 on 275 MHz posted 1\n", "[SEARCHDRIVER] search 0x1002 on 275 MHz posted 1\n",
                       "[SEARCHDRIVER] search 0x3 on 0 MHz posted 1\n", "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x2 on 267 MHz asked\n", "[SEARCHDRIVER] tune next 0x2670000\n",
                       "[SEARCHDRIVER] search finished with 3\n",
                       "[SEARCHDRIVER] search 0x1002 on 267 MHz asked\n", "[SEARCHDRIVER] search finished with 11\n",
                       "[SEARCHDRIVER] search 0x2 on 275 MHz asked\n", "[SEARCHDRIVER] tune next 0x2750000\n",
                       "[SEARCHDRIVER] search finished with 4\n",
                       "[SEARCHDRIVER] search 0x1002 on 275 MHz asked\n", "[SEARCHDRIVER] search finished with 12\n",
                       "[SEARCHDRIVER] search 0x3 on 0 MHz asked\n", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "[SEARCHDRIVER] tune next 0x2670000\n", "[SEARCHDRIVER] tune next 0x2750000\n",
                       "[SEARCHDRIVER] search finished with 1\n", "[SEARCHDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// A failed automatic search in the running box: operator 1 and no file on the tuner at all.
// The walk from the main frequency (259 MHz) fails and is tried again on 267 and 275 MHz; then
// 8042 and the result 2 (search failed). A second search of the same kind is stopped at its
// first tune: the keys are released (1040 with 0) and no result is sent.
TEST_F(BoxRun, AFailedAutomaticSearchTriesTwoMoreMainFrequenciesAndAStopEndsAnother) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, dir_ / "no-such-file.ts");
  std::ofstream(dir_ / "dvb-conf.xml")
      << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n<system><operator>acacia</operator></system>\n"
         "<dvbNetwork><networkType>cable</networkType></dvbNetwork>\n</configuration>\n";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "1:0,1:0,stop"}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n", "[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n",
                       "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "[SEARCHDRIVER] tune next 0x2670000\n", "[SEARCHDRIVER] tune next 0x2750000\n",
                       "[SEARCHDRIVER] no further main frequency\n", "[SEARCHDRIVER] search finished with 2\n",
                       "[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "stop search!-------\n", "[SEARCHDRIVER] search stopped\n", "[SEARCHDRIVER] done",
                       "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  EXPECT_EQ(text.find("[SEARCHDRIVER] search finished with", text.find("[SEARCHDRIVER] search stopped")),
            std::string::npos);
}

// The tuner's lock reaches a page: the PSI road of the test above on the box's file tuner, with
// a trusted page in MainFrame listening for system events. The box's DVB message module turns
// the lock into page event 8001, which the page gets as "systemevent" 8001 with parameter 0.
TEST_F(BoxRun, TheTunersLockReachesThePageAsSystemEvent8001) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command = std::string(BOX_FFMPEG) +
                              " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video"
                              " -mpegts_transport_stream_id 601 -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  writeCableFileTuner259(dir_, stream);
  const fs::path site = writeSite(
      {{"main.htm",
        "<html><body><script>"
        "document.onsystemevent = function (e) {"
        "  if (e.keyCode >= 8000 && e.keyCode < 8100) Tavrix.debug('DVB EVENT ' + e.keyCode + ',' + e.param);"
        "  return 0; };"
        "Tavrix.debug('DVB PAGE READY');</script></body></html>"},
       {"event.htm", "<html><body></body></html>"}});
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_PSI_DRIVER}, {"BOX_PSI_TRIGGER", (dir_ / "go").string()}, {"BOX_PSI_DUMP", dump.string()},
          {"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB EVENT 8001,0)", 120s)) << log();
  ASSERT_TRUE(waitForLog("[PSIDRIVER] done", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[PSIDRIVER] tuned 259 MHz", "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n",
                        "Tavrix.debug(DVB EVENT 8001,0)", "[DVB][SI] DVBSI_finalize done"});
}

// A page's Tavrix.enterMode reaches the DVB core through the mode entry the box hands the page
// object: "E P G" (blanks dropped) is sent to the shell loop, which asks the SI manager to enter
// EIT mode 1 with the page's parameter (the SI engine has no EIT store yet: its seam answers 0),
// an unknown name answers -1 without reaching the core, and exitMode leaves the mode.
TEST_F(BoxRun, APagesEnterModeReachesTheSiManagersEitModeThroughTheShellLoop) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = writeSite(
      {{"main.htm",
        "<html><body><script>"
        "setTimeout(function () {"
        "  var a = Tavrix.enterMode('E P G', 2), b = Tavrix.enterMode('dvb epg', 2), c = Tavrix.exitMode();"
        "  Tavrix.debug('MODES ' + a + ',' + b + ',' + c); }, 1000);"
        "</script></body></html>"},
       {"event.htm", "<html><body></body></html>"}});
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm", "debug-dvbcore-level = 7\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MODES 0,-1,null)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[DVB][SI] DVBSI_start: shell loop", "[DVB][DVBEPG_ioctl] op=557058 p1=2 value=0x1. in.",
                       "[DVB][GLUE] DvbSiManager_enterEitMode absent", "[dvbsi_proc] type 36879.",
                       "[DVB][DVBEPG_ioctl] op=557058 p1=2 value=0x1. out.",
                       "[DVB][DVBEPG_ioctl] op=557057 p1=0 value=0x0. in.",
                       "[DVB][GLUE] DvbSiManager_leaveEitMode absent", "Tavrix.debug(MODES 0,-1,null)",
                       "[DVB][SI] DVBSI_finalize done"});
  EXPECT_EQ(text.find("op=557058 p1=2 value=0x1. in.", text.find("value=0x1. out.")), std::string::npos)
      << "the unknown name reached the core";
}

#ifdef BOX_PRIVATE_DRIVER
// Private sections for an outside module in the running box: a preloaded module asks the box's
// private data requests for a table of the stream on the box's file tuner at 259 MHz; the box's
// SI manager tunes it through its "PSI" device, the lock comes back through the box's relay,
// and the module's callback gets the section with a valid CRC; a second request, for a table
// the stream does not carry, is told of its expiry.
TEST_F(BoxRun, AnOutsideModulesPrivateDataRequestGetsItsSectionThenAnExpiry) {
  const fs::path stream = dir_ / "chan_259.ts";
  fs::copy_file(BOX_PRIVATE_STREAM, stream);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
  env_ = {{"LD_PRELOAD", BOX_PRIVATE_DRIVER}, {"BOX_PRIVATE_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[PRIVDRIVER] done", 120s, &text));
  expectInOrder(text, {"[PRIVDRIVER] requested table 0x90: 1\n",
                       "[DVBCORE][MANUALSEARCH][DvbSiManager_tune] frequency is 0x2590000",
                       "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n",
                       "[PRIVDRIVER] section table 0x90 extension 0x259 length 20 crc valid\n",
                       "[PRIVDRIVER] requested the absent table: 2\n",
                       "[DVBCORE][DVBCORE][PrivateDataRequest] Failed to get table_id/pid(0x9e/0x1f00)   expired !",
                       "[PRIVDRIVER] notified -2\n", "[PRIVDRIVER] done\n", "[DVB][SI] DVBSI_finalize done"});
}
#endif

#ifdef BOX_VODPARAM_DRIVER
// VOD parameters from the broadcast in the running box: a preloaded stand-in for the VOD module
// asks through slot 55, as a page's thread does, for the TSID of the stream on the box's file
// tuner at 259 MHz and then for the PMT private data of any of its programmes; the box's VOD
// data manager tunes there, reads the PAT and the PMTs and tells the VOD module, and sends
// 1074 after each (the data record says start-up: nothing in this box ends the
// SI manager's start-up phase yet); an unknown request type is refused.
TEST_F(BoxRun, AVodModuleGetsTheBroadcastTsidAndPmtPrivateData) {
  const fs::path stream = dir_ / "chan_259.ts";
  fs::copy_file(BOX_VODPARAM_STREAM, stream);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
  env_ = {{"LD_PRELOAD", BOX_VODPARAM_DRIVER}, {"BOX_VODPARAM_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[VODPARAM] done", 120s, &text));
  expectInOrder(text, {"[VODPARAM] vod table registered: 1\n", "[VODPARAM] start-up step: -1\n",
                       "[VODPARAM] request 101: 1\n",
                       "[VODPARAM] request 4711: -1\n", "[VODPARAM] told 1531: 0x567\n",
                       "cmd=1074, param=0x1 ...", "[VODPARAM] request 102: 1\n",
                       "[VODPARAM] told 1513: status 1, 6 bytes 0f0400000001\n", "[VODPARAM] done\n",
                       "cmd=1074, param=0x1 ...", "[DVB][SI] DVBSI_finalize done"});
}
#endif

// The NIT manager in the running box: a preloaded module hands the box's NIT manager (SI
// property 501) a NIT section as the application manager does with a downloaded image, finds
// the TS of a delivery through slot 7 and writes the SI dump, whose "network" key shows the
// network and both deliveries; the TS handles go with the SI manager, nothing left on its heap.
TEST_F(BoxRun, ANitSectionGivesItsNetworkAndDeliveriesInTheSiDump) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  const fs::path dump = dir_ / "si.json";
  env_ = {{"LD_PRELOAD", BOX_NIT_DRIVER}, {"BOX_NIT_TRIGGER", (dir_ / "go").string()}, {"BOX_NIT_DUMP", dump.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[NITDRIVER] done", 60s, &text));
  expectInOrder(text, {"[DVBCORE][MANUALSEARCH][NIT] created 0x", "[NIT] completed network_id=0x2001,name='Box Net'",
                       "[NITDRIVER] parsed 63 of 63\n",
                       "[NITDRIVER] TS at 267 MHz: found 0x10/0x32\n", "[NITDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
  const std::string json = readFile(dump);
  EXPECT_NE(json.find("\"network\":[{\"network_id\":8193,\"name\":\"Box Net\",\"transport_streams\":["
                      "{\"original_network_id\":16,\"transport_stream_id\":49,\"delivery\":{\"type\":68,"
                      "\"frequency\":39387136,\"symbol_rate\":427856,\"modulation\":3}},"
                      "{\"original_network_id\":16,\"transport_stream_id\":50,\"delivery\":{\"type\":68,"
                      "\"frequency\":40304640,\"symbol_rate\":427856,\"modulation\":5}}]}]"),
            std::string::npos)
      << json;
}

// Download sessions come up with the box: the "transport" table is registered, the proxy is
// read from config.ini without ever showing its password, the cookie file is made private,
// and the module goes at the stop.
TEST_F(BoxRun, DownloadSessionsStartWithTheBoxAndKeepTheirSecrets) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-transport-level = 7\n"
                                        "proxy-server-ip = 127.0.0.1\nproxy-server-port = 3128\n"
                                        "proxy-user = boxuser\nproxy-passwd = n0t-in-the-log\n"
                                        "cookie-curl = /curl-cookies.txt\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("transport_initialize: absent"), std::string::npos);
  EXPECT_EQ(text.find("HttpDownload_initialize: absent"), std::string::npos);
  expectInOrder(text, {"[MAIN] transport_initialize .", "[CONTROL]transport_start",
                       "[TRANSPORT] proxy http://127.0.0.1:3128 with <hidden> kind 1.",
                       "[main]McEventLoop_run start.", "[CONTROL]transport_stop."});
  // (The start-up dump of config.ini shows every key; the transport's own lines never do.)
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[TRANSPORT]") != std::string::npos) {
      EXPECT_EQ(line.find("n0t-in-the-log"), std::string::npos) << line;
    }
  }
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "FS-ROOT" / "curl-cookies.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A loopback HTTPS server of the host's Python: serves "over tls" with server.pem and
// server.key of the directory given.
const char *const kHttpsServer =
    "import http.server, os, ssl, sys\n"
    "os.chdir(sys.argv[1])\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "  def do_GET(self):\n"
    "    body = b'over tls'\n"
    "    self.send_response(200)\n"
    "    self.send_header('Content-Length', str(len(body)))\n"
    "    self.end_headers()\n"
    "    self.wfile.write(body)\n"
    "  def log_message(self, *a): pass\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
    "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "c.load_cert_chain('server.pem', 'server.key')\n"
    "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// The box's downloads verify servers against the CA files of its certificate directory; an
// untrusted server is put to the pages (event 5100) and the download waits for the answer.
TEST_F(BoxRun, DownloadsOverHttpsTrustTheBoxsCaFilesAndAskAboutOthers) {
  const fs::path pki = dir_ / "pki";
  fs::create_directories(pki / "trusted");
  fs::create_directories(pki / "untrusted");
  const std::string script =
      "set -e; cd " + pki.string() +
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout r.key -out r.pem -days 30 -subj /CN=BoxTestRoot"
      " -addext basicConstraints=critical,CA:true 2>/dev/null"
      "; openssl req -new -newkey rsa:2048 -nodes -keyout trusted/server.key -out s.csr -subj /CN=127.0.0.1 2>/dev/null"
      "; echo subjectAltName=IP:127.0.0.1 > san.cnf"
      "; openssl x509 -req -in s.csr -CA r.pem -CAkey r.key -set_serial 5 -days 30 -extfile san.cnf"
      " -out trusted/server.pem 2>/dev/null"
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted/server.key -out untrusted/server.pem -days 30"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  std::ofstream(pki / "make.sh") << script << "\n";
  ASSERT_EQ(std::system(("sh " + (pki / "make.sh").string()).c_str()), 0);
  fs::create_directories(dir_ / "FS-ROOT" / "ssl");
  fs::copy_file(pki / "r.pem", dir_ / "FS-ROOT" / "ssl" / "root.pem");
  std::ofstream(dir_ / "FS-ROOT" / "ssl" / "ssl-cert-index.txt") << "root.pem\n";
  auto configFor = [&](int port) {
    std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\nssl-cert-path = /ssl/\n"
                                          "debug-openssl-level = 7\ndebug-transport-level = 7\n"
                                          "test-download-url = https://127.0.0.1:"
                                       << port << "/hello.txt\n";
  };
  {
    LoopbackPython trusted(kHttpsServer, (pki / "trusted").string());
    ASSERT_GT(trusted.port, 0);
    configFor(trusted.port);
    launch();
    EXPECT_TRUE(waitForLog("[CONTROL] test download done: code 200, 8 bytes.")) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    expectInOrder(log(), {"[CONTROL]network_ssl_start", "get ca root.pem 0", "ModuleSSL_loadServerCA ok!",
                          "[main]McEventLoop_run start.", "[CONTROL] test download done"});
  }
  {
    LoopbackPython untrusted(kHttpsServer, (pki / "untrusted").string());
    ASSERT_GT(untrusted.port, 0);
    configFor(untrusted.port);
    launch();
    EXPECT_TRUE(waitForLog("[OPEN][SSL] alert 5100, 1.")) << log();
    EXPECT_TRUE(waitForLog("waits for decision 1 on its server's certificate")) << log();
    // The box stops in order while the download still waits for the pages' answer.
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_EQ(log().find("[CONTROL] test download"), std::string::npos) << log();
  }
}

// A ui:// page (from the unzipped UI directory) reads the box's certificates through "SSL" and
// "Certificate" objects, and
// answers the untrusted-certificate alert of a download: the page gets system event 5100 with
// the decision id, calls SSL.continue(id, 0), the waiting download ends done and the server's
// certificate then reads as trusted (the user accepted it). An iframe inside sees no "SSL".
TEST_F(BoxRun, PagesReadTheBoxsCertificatesAndAnswerTheUntrustedCertificateAlert) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path pki = dir_ / "pki";
  fs::create_directories(pki / "untrusted");
  const std::string script =
      "set -e; cd " + pki.string() +
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout r.key -out r.pem -days 30"
      " -subj '/O=Box Test/CN=BoxTestRoot' -addext basicConstraints=critical,CA:true 2>/dev/null"
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted/server.key -out untrusted/server.pem -days 30"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  std::ofstream(pki / "make.sh") << script << "\n";
  ASSERT_EQ(std::system(("sh " + (pki / "make.sh").string()).c_str()), 0);
  fs::create_directories(dir_ / "FS-ROOT" / "ssl");
  fs::copy_file(pki / "r.pem", dir_ / "FS-ROOT" / "ssl" / "root.pem");
  std::ofstream(dir_ / "FS-ROOT" / "ssl" / "ssl-cert-index.txt") << "root.pem\n";
  // The server serves (and so shakes hands) only once the page is ready for the alert.
  const fs::path go = pki / "untrusted" / "go";
  std::string gated = kHttpsServer;
  gated.insert(gated.find("s.serve_forever()"), "import time\nwhile not os.path.exists('go'): time.sleep(0.05)\n");
  LoopbackPython untrusted(gated, (pki / "untrusted").string());
  ASSERT_GT(untrusted.port, 0);
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }";
  fs::create_directories(dir_ / "FS-ROOT" / "ui");
  std::ofstream(dir_ / "FS-ROOT" / "ui" / "certs.htm")
      << "<html><body>" << check
      << "function names(l) { return l ? l.map(function (c) { return c.issuedToName; }).join('/') : String(l); }"
         "var root = SSL.certificates && SSL.certificates[0];"
         "t(function () { return typeof SSL + ',' + names(SSL.certificates); });"
         "t(function () { return names(SSL.getRootCertificates(0)) + ',' + names(SSL.getRootCertificates(1)) + ','"
         " + names(SSL.getMiddleCertificates(0)) + ',' + names(SSL.getMiddleCertificates(1)); });"
         "t(function () { return [root.issuedToOrganization, root.version, root.type, root.isTrust, root.isWebRight,"
         " root.hasExpired, String(root.licenser), String(root.purposes), root.keyUsage].join(); });"
         "t(function () { return location.protocol; });"
         "t(function () { return names(SSL.getCertificateList(root.serialNumber)) + ','"
         " + names(SSL.getCertificateList('0')) + ',' + names(SSL.getCurrCertificate()); });"
         "t(function () { var s = SSL.getServerCertificate(); return typeof s + ',' + s.issuedToName + ',' + s.isTrust; });"
         "t(function () { root.isTrust = 0; return 'written'; });"
         "Tavrix.debug('CERTS ' + r.join('|'));"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode !== 5100) return 0;"
         "  var s = SSL.getServerCertificate();"
         "  Tavrix.debug('ALERT ' + e.param + ',' + s.issuedToName + ',' + s.type + ',' + s.isTrust);"
         "  Tavrix.debug('ANSWER ' + SSL.continue(e.param, 0));"
         "  var timer = setInterval(function () { if (SSL.getServerCertificate().isTrust === 1) {"
         "    clearInterval(timer); Tavrix.debug('ACCEPTED ' + SSL.getServerCertificate().isTrust); } }, 100);"
         "  return 0;"
         "};"
         "var f = document.createElement('iframe'); f.srcdoc = '<p>inner</p>';"
         "f.onload = function () { Tavrix.debug('FRAME ' + typeof f.contentWindow.SSL); Tavrix.debug('CERT READY'); };"
         "document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://certs.htm\nzip-ui-path = /ui/\nuse-tavrix-debug-print = yes\n"
                                        "ssl-cert-path = /ssl/\ndebug-openssl-level = 7\ndebug-transport-level = 7\n"
                                        "test-download-url = https://127.0.0.1:"
                                     << untrusted.port << "/hello.txt\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(CERT READY)", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(CERTS object,BoxTestRoot"
                       "|BoxTestRoot,undefined,undefined,undefined"
                       "|Box Test,0x3,0,1,0,0,undefined,null,Not Part Of Certificate|ui:"
                       "|BoxTestRoot,undefined,undefined"
                       "|object,Not Part Of Certificate,0"
                       "|TypeError:Attempt to set a property that is not settable.)"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("Tavrix.debug(FRAME undefined)"), std::string::npos) << "an iframe sees no SSL";
  std::ofstream(go) << "now";
  EXPECT_TRUE(waitForLog("Tavrix.debug(ALERT 1,127.0.0.1,0,0)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(ANSWER 1)")) << log();
  EXPECT_TRUE(waitForLog("[CONTROL] test download done: code 200, 8 bytes.", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(ACCEPTED 1)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[MAIN] curl_initialize.", "[OPEN][SSL] alert 5100, 1.",
                        "[OPEN][SSL] the page answers continue for decision 1.", "[CONTROL] test download done"});
}

// isWebRight through the box: the main frame shows an https page of a loopback server (its
// engine told to take the server's self-made certificate); of the box's certificates, the one
// naming the page's host answers 1 and the other 0.
TEST_F(BoxRun, IsWebRightJudgesTheMainFramesHttpsHost) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  const std::string script =
      "set -e; cd " + site.string() +
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -days 30"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null"
      "; openssl req -x509 -newkey rsa:2048 -nodes -keyout bank.key -out bank.pem -days 30"
      " -subj /CN=bank.example -addext subjectAltName=DNS:bank.example 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  fs::create_directories(dir_ / "FS-ROOT" / "ssl");
  fs::copy_file(site / "server.pem", dir_ / "FS-ROOT" / "ssl" / "server.pem");
  fs::copy_file(site / "bank.pem", dir_ / "FS-ROOT" / "ssl" / "bank.pem");
  std::ofstream(dir_ / "FS-ROOT" / "ssl" / "ssl-cert-index.txt") << "server.pem\nbank.pem\n";
  std::ofstream(site / "web.htm")
      << "<html><body><script>Tavrix.debug('WEB ' + location.protocol + ' ' + SSL.certificates.map(function (c) {"
         " return c.issuedToName + ':' + c.isWebRight; }).sort().join());</script></body></html>";
  LoopbackPython https("import functools, http.server, ssl, sys\n"
                       "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                       "h.func.log_message = lambda *a: None\n"
                       "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                       "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                       "c.load_cert_chain(sys.argv[1] + '/server.pem', sys.argv[1] + '/server.key')\n"
                       "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                       "print(s.server_address[1], flush=True)\n"
                       "s.serve_forever()\n",
                       site.string());
  ASSERT_GT(https.port, 0);
  const std::string origin = "https://127.0.0.1:" + std::to_string(https.port);
  std::ofstream(dir_ / "config.ini") << "homepage = " << origin << "/web.htm\njs-trusted-origins = " << origin
                                     << "\nwebkit-ignore-ssl-errors = yes\nuse-tavrix-debug-print = yes\n"
                                        "ssl-cert-path = /ssl/\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("Tavrix.debug(WEB https: 127.0.0.1:1,bank.example:0)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

#ifdef BOX_VOD_DRIVER
// IP video from a trusted page through the running box: with a player front end preloaded
// into the box's seam (it reads what it is given and calls back from its own thread), the page
// opens a transport stream made by ffmpeg, first as a local file, then over loopback HTTP, then
// a file that is missing. Each open reaches the page as system events 5202 and 5205 (with the
// duration as parameter) or 5206, and media.AV reads the open source. The audio output choice
// goes to the box's settings store; VOD.server reads null without a VOD module.
TEST_F(BoxRun, APageOpensIpVideoThroughMediaAVAndHearsThePlayersEvents) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path www = dir_ / "www";
  fs::create_directories(www);
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2"
                         " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast"
                         " -pix_fmt yuv420p -c:a aac -f mpegts " + (www / "clip.ts").string()).c_str()), 0);
  LoopbackPython files("import functools, http.server, sys\n"
                       "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                       "h.func.log_message = lambda *a: None\n"
                       "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                       "print(s.server_address[1], flush=True)\n"
                       "s.serve_forever()\n",
                       www.string());
  ASSERT_GT(files.port, 0);
  const std::string local = (www / "clip.ts").string();
  const std::string http = "http://127.0.0.1:" + std::to_string(files.port) + "/clip.ts";
  const std::string missing = (www / "missing.ts").string();
  std::ofstream(dir_ / "av.htm")
      << "<html><body><script>"
         "Tavrix.debug('OBJECTS ' + [typeof media.AV, typeof media.audio, typeof media.subtitle, typeof VOD,"
         " typeof VOD.server, String(media.AV.duration), String(media.AV.play()), String(VOD.server.mode)].join());"
         "media.audio.outputPort = 'HDMI|SPDIF';"
         "Tavrix.debug('AUDIO ' + media.audio.outputPort + ',' + media.audio.currentTrackId);"
         "var sources = [['" << local << "', 'LocalFile'], ['" << http << "', 'HTTP'], ['" << missing
      << "', 'LocalFile']], step = 0;"
         "function next() {"
         "  if (step === sources.length) { Tavrix.debug('AV DONE'); return; }"
         "  var s = sources[step++]; Tavrix.debug('OPEN ' + media.AV.open(s[0], s[1]));"
         "}"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode < 5202 || e.keyCode > 5225) return 0;"
         "  Tavrix.debug('EVENT ' + e.keyCode + ',' + e.param);"
         "  if (e.keyCode === 5205 || e.keyCode === 5206) {"
         "    Tavrix.debug('PLAYED ' + [media.AV.URL, media.AV.type, media.AV.duration, media.AV.status].join());"
         "    media.AV.forward(); media.AV.forward();"
         "    Tavrix.debug('WOUND ' + media.AV.speed + ',' + media.AV.status + ',' + media.AV.close());"
         "    next();"
         "  }"
         "  return 0;"
         "};"
         "next();</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "av.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-commonjsi-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_VOD_DRIVER}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(AV DONE)", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(OBJECTS object,object,object,object,object,null,undefined,null)"),
            std::string::npos) << log();
  EXPECT_NE(log().find("Tavrix.debug(AUDIO HDMI|SPDIF,-1)"), std::string::npos) << log();
  expectInOrder(log(), {"Tavrix.debug(OPEN 0)", "Tavrix.debug(EVENT 5202,0)", "Tavrix.debug(EVENT 5205,2)",
                        "Tavrix.debug(PLAYED " + local + ",VOD,2,play)", "Tavrix.debug(WOUND 4,forward,1)",
                        "Tavrix.debug(OPEN 0)", "Tavrix.debug(EVENT 5202,0)", "Tavrix.debug(EVENT 5205,2)",
                        "Tavrix.debug(PLAYED " + http + ",VOD,2,play)", "Tavrix.debug(OPEN 0)",
                        "Tavrix.debug(EVENT 5202,0)", "Tavrix.debug(EVENT 5206,0)",
                        "Tavrix.debug(PLAYED " + missing + ",VOD,0,stop)", "Tavrix.debug(AV DONE)"});
  EXPECT_NE(log().find("[VOD] send to page 0 5205 2!"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A page's <video> through the running box: with the preloaded front end also registered as the
// "vod" table, MainFrame switches the engine's own media off, the element opens a transport
// stream made by ffmpeg on the front end, plays when it reports success, and hands the player
// its video box (the default picture shape fitted into the element) as the video window.
TEST_F(BoxRun, APagesVideoElementPlaysThroughThePlayerFrontEnd) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path clip = dir_ / "clip.ts";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2"
                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts " + clip.string()).c_str()), 0);
  std::ofstream(dir_ / "video.htm")
      << "<html><body style='margin:0'><video id=v src='" << clip.string()
      << "' style='position:absolute;left:64px;top:32px;width:320px;height:180px'></video><script>"
         "if (/native code/.test(String(HTMLMediaElement.prototype.load))) {"
         "  Tavrix.debug('VIDEO engine'); setTimeout(function() { location.reload(); }, 300);"
         "} else {"
         "  v.addEventListener('playing', function() {"
         "    Tavrix.debug('VIDEO playing ' + [v.readyState, v.networkState, v.paused, v.duration, v.currentSrc].join());"
         "  });"
         "  v.addEventListener('error', function() { Tavrix.debug('VIDEO error ' + v.error.code); });"
         "}</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "video.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-webcore-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_VOD_DRIVER}, {"BOX_VOD_TABLE", "1"}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(VIDEO playing 4,2,false,2,file://" + clip.string() + ")", 120s)) << log();
  ASSERT_TRUE(waitForLog("[VODDRIVER] window 64 42 320 160", 60s)) << log();
  expectInOrder(log(), {"[WEB]WebCore::MediaPlayerPrivate::notifyChange, event=0, p1=5202, p2=0",
                        "[WEB]WebCore::MediaPlayerPrivate::notifyChange, event=0, p1=5205, p2=2",
                        "[VODDRIVER] window 64 42 320 160"});
  EXPECT_EQ(log().find("VIDEO error"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}
#endif

// The network device module comes up with the box and goes at the finalisation: its hooks
// are present and the simulator's network devices answer through the porting layer.
TEST_F(BoxRun, TheNetworkDeviceModuleStartsAndStopsWithTheBox) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  for (const char *hook : {"NetDevice_initialize: absent", "NetDevice_start: absent", "NetDevice_finalize: absent"})
    EXPECT_EQ(text.find(hook), std::string::npos) << hook;
  expectInOrder(text, {"[MAIN] NetDevice_initialize.", "[CONTROL]NetDevice_start", "[main]McEventLoop_run start.",
                       "[CONTROL]NetDevice_finalize"});
}

// Reads one of the box's network settings files with the independent reader.
nlohmann::json readNetSettings(const fs::path &root, const char *kind, const char *name) {
  fs::path saved;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == name) saved = e.path();
  if (saved.empty()) return nlohmann::json();  // null: no such file
  const std::string command = std::string(BOX_PYTHON) + " " + BOX_NET_SETTINGS_TOOL + " read " + kind + " '" +
                              saved.string() + "'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// The network page objects' functions in the running box: a preloaded module calls them on
// loop 1 as the page glue does; the DNS server reaches the simulator's LAN, and "save" writes
// the general settings file under the file root, read back with the independent reader.
TEST_F(BoxRun, TheNetworkObjectFunctionsChangeAndSaveTheBoxsSettings) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-netdev-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_NET_DRIVER}, {"BOX_NET_TRIGGER", (dir_ / "go").string()}};
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[NETDRIVER] saved")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[NETDRIVER\] LANStatus = [01]\n)"))) << text;
  expectInOrder(text, {"[NETWORK] ethernet.DNSServers set porting is 9.9.9.9||",
                       "[NETWORK] NETWORK_METHOD_save() be called!", "[NETDRIVER] saved"});
  const nlohmann::json fields = readNetSettings(dir_ / "FS-ROOT", "general", "app_net_set.ini");
  ASSERT_TRUE(fields.is_object()) << "no readable general settings file under FS-ROOT";
  EXPECT_EQ(fields["host"], "box-host");
  EXPECT_EQ(fields["DNSServers0"], "9.9.9.9");
}

// The text that `openssl enc -d -des-ede3` gives for upper-case hexadecimal ciphertext under a
// key filled up with '0' to 24 characters; empty when it cannot decrypt.
std::string tripleDesPlaintext(const fs::path &work, const std::string &hex, std::string key) {
  key.resize(24, '0');
  std::string keyHex, bytes;
  char two[3];
  for (unsigned char c : key) {
    std::snprintf(two, sizeof two, "%02x", c);
    keyHex += two;
  }
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::ofstream(work / "cipher.bin", std::ios::binary) << bytes;
  const std::string command = "openssl enc -d -des-ede3 -K " + keyHex + " -in '" + (work / "cipher.bin").string() + "'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

// The network settings page objects in a trusted ui:// page of a test image, over the
// simulator's LAN: the page reads and writes the ethernet tree through the bridge, pings, hears
// the simulated cable go and come back (also after a middleware restart in the same process),
// switches to a static address that the simulator takes, and builds an authenticator from the
// box's settings that openssl decrypts. The first "network" installation started the network
// manager on loop 1; the stop takes it down and saves the settings.
TEST_F(BoxRun, NetworkSettingsPagesDriveTheSimulatedLanThroughTheBridge) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "cmd");
  const std::string page =
      "<html><body><script>var r = []; function t(f) { try { r.push(String(f())); }"
         " catch (e) { r.push(e.name + ':' + e.message); } }"
         "function say(s) { Tavrix.debug(s); }"
         "function lan() { return network.ethernets[0]; }"
         "function goStatic() { var e = lan(); e.DHCPEnable = 0; var ip = e.IP; ip.address = '192.168.77.20';"
         " ip.mask = '255.255.255.0'; ip.gateway = '192.168.77.1'; e.DNSServers = ['192.168.77.53', 5];"
         " say('STATIC ' + e.DHCPEnable + ' ' + e.submitParameters() + ' ' + e.IP.address); }"
         // The page goes static when the cable comes back after the test pulled it (the link's
         // first 5500 of the start may come before or after the page loads).
         "var pulled = false;"
         "document.onsystemevent = function (ev) { var c = ev.keyCode; var phase = Authentication.ZRMGetConfig('phase');"
         " if (c == 5501 || c == 5500) say('CABLE ' + c + ' ' + lan().LANStatus + ' ' + phase);"
         " if (c == 5501) pulled = true;"
         " if (c == 5520) say('PING ' + network.pingResponse);"
         " if (c == 5500 && pulled && phase == 'one') { Authentication.ZRMSetConfig('phase', 'static'); goStatic(); }"
         " if (c == 5502 && phase == 'static') say('READY ' + lan().IP.address + ' '"
         " + Authentication.ZRMGetAuthInfo('after-static'));"
         " return 0; };"
         "if (Authentication.ZRMGetConfig('phase') === undefined) {"
         " Authentication.ZRMSetConfig('phase', 'one'); var e = lan();"
         " t(function () { return network.ethernets.length + ',' + typeof e + ',' + typeof IP + ',' + typeof Authentication; });"
         " t(function () { e.MACAddress = 'x'; return 'written'; });"
         " t(function () { var p = e.HTTPProxy; p.port = 8080; return e.HTTPProxy.port; });"
         " t(function () { network.HTTPHeader = 'a,b'; var h = network.HTTPHeader; return h.length + ':' + h.join('|'); });"
         " t(function () { var before = e.IP.address; e.IP.address = '10.99.0.5'; return e.DHCPEnable + ':'"
         " + (e.IP.address === before); });"
         " t(function () { network.currConnectionType = 'ppp'; var k = network.currConnectionType;"
         " network.currConnectionType = 'ethernet'; return k + ',' + network.currConnectionType; });"
         " t(function () { return (service_network === vesk_network) + ',' + vesk_network.getConfiguration() + ','"
         " + service_network.setConfiguration('mode=1'); });"
         " t(function () { var made = new IP(); var fresh = '[' + made.address + ']'; made.address = '10.1.2.3';"
         " return typeof made + ':' + fresh + made.address; });"
         " t(function () { return [network.ping(), network.setNTPServer(), network.getDeviceState('x'), network.save()].join(); });"
         " t(function () { return e.MACAddress; });"
         " t(function () { return Authentication.ZRMGetAuthInfo('token-0001'); });"
         " say('ONE ' + r.join('|')); say('PINGING ' + network.ping('127.0.0.1'));"
         "} else { say('AGAIN ' + Authentication.ZRMGetConfig('phase') + ' ' + lan().DHCPEnable + ' ' + lan().IP.address); }"
         "</script></body></html>";
  ASSERT_TRUE(packUiImage(dir_ / "FS-ROOT" / "xbrowser.dat", {{"net.htm", page}}));
  std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = up\nsystem.network.lan.dhcp.address = 10.9.8.7\n"
                                           "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                           "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                           "system.network.lan.dhcp.dns = 10.9.8.53\n";
  const std::string key = "246810";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://net.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "debug-netdev-level = 7\ndebug-commonjsi-level = 7\n"
                                        "zrm-auth-key = " << key << "\nzrm-user-id = 87654321\n"
                                        "zrm-device-id = FEDCBA9876543210FEDCBA9876543210\n";
  env_ = {{"LD_PRELOAD", BOX_NET_DRIVER}, {"BOX_NET_COMMANDS", (dir_ / "cmd").string()}};
  const auto command = [&](const char *name) {
    std::ofstream(dir_ / "cmd" / name) << "now";
    return waitForLog(std::string("[NETDRIVER] done ") + name);
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(ONE ", 120s)) << log();
  std::string text = log();
  // The network manager came up on the first installation of "network".
  expectInOrder(text, {"vji_register_network start", "[NETWORK][LINUX2][HANDLE] brellian_network_event_proc handleid:",
                       "vji_register_network end success", "Tavrix.debug(ONE "});
  std::smatch one;
  ASSERT_TRUE(std::regex_search(
      text, one,
      std::regex(R"(Tavrix\.debug\(ONE 1,object,object,object\|TypeError:Attempt to set a property that is not settable\.)"
                 R"(\|8080\|2:a\|b\|1:true\|ppp,ethernet\|true,null,true\|object:\[\]10\.1\.2\.3\|0,0,0,1)"
                 R"(\|([0-9A-Fa-f:]*)\|([0-9A-F]+)\))")))
      << text;
  const std::string mac = one[1];
  std::string plain = tripleDesPlaintext(dir_, one[2], key);
  EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\d+\$token-0001\$87654321\$FEDCBA9876543210FEDCBA9876543210)"
                                                 R"(\$[0-9.]+\$)" + mac + R"(\$other\$ZRM)")))
      << plain;
  EXPECT_EQ(text.find("token-0001$"), std::string::npos) << "the plaintext is never logged";
  EXPECT_EQ(text.find(std::string(one[2])), text.rfind(std::string(one[2]))) << "the authenticator is logged once, by the page";
  // The ping answers with the system event 5520 and a time.
  EXPECT_TRUE(waitForLog("Tavrix.debug(PINGING 1)")) << log();
  EXPECT_TRUE(std::regex_search(text = (waitForLog("Tavrix.debug(PING "), log()), std::regex(R"(Tavrix\.debug\(PING \d+ ms\))")))
      << text;

  // The simulated cable: the page hears 5501 and reads LANStatus 0; back up, it switches to a
  // static address that the simulator takes (5502) and the LAN file keeps.
  ASSERT_TRUE(command("cable-down")) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(CABLE 5501 0 one)")) << log();
  ASSERT_TRUE(command("cable-up")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(STATIC 0 1 192.168.77.20)")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(READY 192.168.77.20 ")) << log();
  // Each address-ready event gives an authenticator; once the simulator has taken the static
  // address, one of them carries it (a late event of the DHCP link may come first).
  const std::regex readyLine(R"(Tavrix\.debug\(READY 192\.168\.77\.20 ([0-9A-F]+)\))");
  const std::regex staticFields(R"(\$after-static\$87654321\$[0-9A-F]{32}\$192\.168\.77\.20\$)");
  bool staticInAuthenticator = false;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       !staticInAuthenticator && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    text = log();
    for (std::sregex_iterator m(text.begin(), text.end(), readyLine), last; m != last && !staticInAuthenticator; ++m)
      staticInAuthenticator = std::regex_search(tripleDesPlaintext(dir_, (*m)[1], key), staticFields);
  }
  EXPECT_TRUE(staticInAuthenticator) << text;
  ASSERT_TRUE(command("lan-record")) << log();
  EXPECT_NE(log().find("[NETDRIVER] LAN DNS servers 192.168.77.53|0.0.0.0|0.0.0.0"), std::string::npos) << log();
  expectInOrder(log(), {"Tavrix.debug(CABLE 5500 ", "[NETWORK]tavrix_getCurrentURL", "[Network] LANSettings_save",
                        "Tavrix.debug(STATIC 0 1 192.168.77.20)"});
  const nlohmann::json lanFile = readNetSettings(dir_ / "FS-ROOT", "lan", "app_lan_set.ini");
  ASSERT_TRUE(lanFile.is_object()) << "no LAN settings file under FS-ROOT";
  EXPECT_EQ(lanFile["un_DHCPEnable"], 1);
  EXPECT_EQ(lanFile["IPAddress"], "192.168.77.20");
  EXPECT_EQ(lanFile["mask"], "255.255.255.0");
  EXPECT_EQ(lanFile["gateway"], "192.168.77.1");
  EXPECT_EQ(lanFile["http_port"], 8080);
  const nlohmann::json general = readNetSettings(dir_ / "FS-ROOT", "general", "app_net_set.ini");
  ASSERT_TRUE(general.is_object());
  EXPECT_EQ(general["DNSServers0"], "192.168.77.53");

  // A middleware restart in the same process: the manager goes (saving) and comes back with
  // the next page; the named configuration table lives on; the cable is heard again.
  ASSERT_TRUE(command("restart")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(AGAIN static 0 192.168.77.20)", 120s)) << log();
  expectInOrder(log(), {"JSNetworkInit exit.", "vji_register_network start", "Tavrix.debug(AGAIN "});
  ASSERT_TRUE(command("cable-down")) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(CABLE 5501 0 static)")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  EXPECT_EQ(text.find("secret"), std::string::npos);
  const size_t lastExit = text.rfind("JSNetworkInit exit.");
  EXPECT_NE(lastExit, std::string::npos);
  EXPECT_GT(lastExit, text.rfind("Tavrix.debug(CABLE 5501 0 static)"));
}

// An http page and a frame inside a trusted page see none of the network objects.
TEST_F(BoxRun, NetworkObjectsStayOutOfUntrustedPagesAndFrames) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  const std::string probe = "'network=' + typeof network + '&IP=' + typeof IP + '&auth=' + typeof Authentication"
                            " + '&vesk=' + typeof vesk_network + '&sn=' + typeof service_network";
  std::ofstream(site / "probe.htm") << "<html><head><script>location.href = 'seen.htm?' + " << probe
                                    << ";</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python("import functools, http.server, sys\n"
                        "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                        "h.func.log_message = lambda *a: None\n"
                        "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                        "print(s.server_address[1], flush=True)\n"
                        "s.serve_forever()\n",
                        site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  // The trusted main page holds a srcdoc frame, which gets nothing either.
  std::ofstream(dir_ / "main.htm") << "<html><body><script>var f = document.createElement('iframe');"
                                      " f.srcdoc = '<p>inner</p>'; f.onload = function () { var w = f.contentWindow;"
                                      " Tavrix.debug('FRAME ' + typeof w.network + ',' + typeof w.IP + ','"
                                      " + typeof w.Authentication + ',' + typeof w.vesk_network); };"
                                      " document.body.appendChild(f);"
                                      " Tavrix.debug('MAIN ' + typeof network + ',' + typeof IP);</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>location.href = 'http://127.0.0.1:" << python.port
                                    << "/probe.htm';</script></body></html>";
  ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-webclient-level = 10\n"))
      << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN object,object)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(FRAME undefined,undefined,undefined,undefined)", 120s)) << log();
  EXPECT_TRUE(waitForLog("seen.htm?network=undefined&IP=undefined&auth=undefined&vesk=undefined&sn=undefined", 120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(BoxRun, EachStartCreatesTheLogAnew) {
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start."));
  ASSERT_EQ(stop(SIGINT), 0);
  std::ofstream(dir_ / "debug.log", std::ios::app) << "marker of the first run\n";
  launch();
  // The new run truncates the log: wait for the marker to go, then for the loop.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (log().find("marker of the first run") != std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log().find("marker of the first run"), std::string::npos);
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start."));
  ASSERT_EQ(stop(SIGINT), 0);
  EXPECT_EQ(log().find("marker of the first run"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "FS-ROOT")) << "FS-ROOT is made beside the executable";
  // The flash file systems' start installs the NVRAM device over the simulator's blocks.
  EXPECT_EQ(fs::file_size(dir_ / "FS-ROOT" / "NVRAM" / "basic.dat"), 524288u);
  EXPECT_EQ(fs::file_size(dir_ / "FS-ROOT" / "NVRAM" / "quick.dat"), 65536u);
  expectInOrder(log(), {"[SDK][DEVICE] uvo_install_device000()DEBUG_DEVICE: device registered: 'nvram'",
                        "[SDK][FFS] sdk_ffs_init() [XFS_ID] BASIC_NVRAM=0",
                        "[SDK][QUICK] QuickFFS_list() done.",
                        "[main]McEventLoop_run start.",
                        "[SDK][DEVICE] uvo_uninstall_device000() DEBUG_DEVICE: device unregistered: 'nvram'"});
}

// Without a configuration file of its own the box reads the dvb-conf.xml packed into its UI
// image; the DVB core starts with its shell lists built (no "absent" line for them), runs no
// search at power-on and stops clean.
TEST_F(BoxRun, StartsAndStopsWithThePackedDvbConfiguration) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\ndebug-cfgmgr-level = 7\n";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGINT), 0);
  const std::string text = log();
  expectInOrder(text, {"[MAIN] Configure_initialize.", "[Configure] sdk_rdfs_open(dvb-conf.xml) = ",
                       "[Configure][parseXML10dvbNetwork] networkType 'cable'", "[DVB][SI] DVBSI_initialize done",
                       "[main]McEventLoop_run start.", "[DVB][SI] DVBSI_finalize done"});
  EXPECT_EQ(text.find("[Configure] no dvb-conf.xml in the resource images."), std::string::npos);
  for (const char *builder : {"dvbsi_updateDeliveryList", "dvbsi_updateNetworkList", "dvbsi_updateBouquetList",
                              "dvbsi_setupServiceList", "dvbsi_releaseLists"})
    EXPECT_EQ(text.find(std::string("[DVB][GLUE] ") + builder + " absent"), std::string::npos) << builder;
  EXPECT_EQ(text.find("cmd=1040, param=0x1"), std::string::npos) << "no search at power-on";
}

// The DVB configuration is read at start-up from the file config.ini names: box paths live
// under the file-system root, made the executable's folder here.
TEST_F(BoxRun, ReadsTheDvbConfigurationAtStartUp) {
  std::ofstream(dir_ / "config.ini") << "external-config = /dvb-conf.xml\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><timeZone>-5</timeZone><operator>alder</operator></system>\n"
                                          "<dvbNetwork><networkType>satellite</networkType></dvbNetwork>\n"
                                          "<applicationSet><pvr><recordNumInSameTime>3</recordNumInSameTime></pvr>"
                                          "<UI><path>/ui/main</path></UI></applicationSet>\n"
                                          "</configuration>\n";
  setenv("BOX_FS_ROOT", dir_.c_str(), 1);
  launch();
  unsetenv("BOX_FS_ROOT");
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGINT), 0);
  expectInOrder(log(), {
                           "[MAIN] Configure_initialize.",
                           "[Configure][parse10System] timezone = '-5'(-18000).",
                           "[Configure][parse10System] operator = 'alder'.",
                           "[Configure][parseXML10dvbNetwork] networkType 'satellite'(67).",
                           "[Configure][parseXML10ApplicationSetPvr] name:recordNumInSameTime(3)(3).",
                           "[Configure][parseXML10ApplicationSetUI] name:path(/ui/main)(/ui/main).",
                           "[MAIN] AVManager_initialize.",
                       });
  EXPECT_EQ(log().find("sdk_rdfs_open(dvb-conf.xml)"), std::string::npos) << "the resource image is not read";
}

// The settings store runs in the box: it loads storage.dat from the base area of the file root
// at start, the last initialise step applies it (the time module stores the zone it was given
// in hours back as seconds), and the file holds the values after a stop and a second run.
TEST_F(BoxRun, TheSettingsStoreKeepsValuesAcrossRuns) {
  const fs::path base = dir_ / "FS-ROOT" / "c" / "ffs" / "base";
  fs::create_directories(base);
  std::ofstream(dir_ / "values.json") << R"({"version": 64, "records": [["JsTimeZone", 1, 5], ["Saturation", 1, 77]]})";
  auto tool = [&](const std::string &arguments) {
    std::string out;
    const std::string command = std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " " + arguments;
    if (FILE *pipe = popen(command.c_str(), "r")) {
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return out;
  };
  tool("write '" + (base / "storage.dat").string() + "' '" + (dir_ / "values.json").string() + "'");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    fs::remove(dir_ / "debug.log");
    launch();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    EXPECT_EQ(stop(SIGINT), 0);
    const std::string text = log();
    for (const char *hook : {"ADStorage_initialize", "ADStorage_start", "ADStorage_finalize", "StorageManager_reset"})
      EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
    expectInOrder(text, {"[MAIN] Configure_initialize.", "[STORAGE] create thread.", "[MAIN] StorageManager_reset.",
                         "[unitetime] ut_set_timezone, timezone=", "[main]McEventLoop_run start.",
                         "[CONTROL]ADStorage_finalize tm = "});
    const std::string records = tool("read '" + (base / "storage.dat").string() + "'");
    EXPECT_NE(records.find(R"(["JsTimeZone", 1, 18000])"), std::string::npos) << records;
    EXPECT_NE(records.find(R"(["Saturation", 1, 77])"), std::string::npos) << records;
  }
}

// The flash file systems in the box: a basic and a quick file written through sdk_ffs_* here
// are back after the file systems restart in this process, the box mounts them at its start
// (its start lists both), they are still there after the box stopped, and the image tool
// finds them in the block files.
TEST_F(BoxRun, FlashFilesSurviveRestartsOfTheBox) {
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root);
  auto openNvram = [&] {
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(root.c_str()), nullptr);
  };
  auto put = [](const char *path, const char *mode, const std::string &bytes) {
    const int h = sdk_ffs_file_open(path, mode);
    if (h <= 0) return h;
    const int n = sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(h);
    return n;
  };
  auto get = [](const char *path, const char *mode) {
    const int h = sdk_ffs_file_open(path, mode);
    if (h <= 0) return std::string("<missing>");
    std::string out(static_cast<size_t>(std::max(0, sdk_ffs_file_size(h))), '\0');
    sdk_ffs_file_read(h, out.data(), static_cast<int>(out.size()));
    sdk_ffs_file_close(h);
    return out;
  };
  WbxNvram_install();
  openNvram();
  ASSERT_EQ(sdk_ffs_init(), 0);
  ASSERT_EQ(put("dvb_channel_1", "w", "channel list"), 12);
  ASSERT_EQ(put("basic.crc", "wq", "crc 1234"), 8);
  ASSERT_EQ(sdk_ffs_exit(), 0);
  openNvram();  // the porting image freed and read again from the files
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_EQ(get("dvb_channel_1", "r"), "channel list");
  EXPECT_EQ(get("basic.crc", "rq"), "crc 1234");
  ASSERT_EQ(sdk_ffs_exit(), 0);
  WbxNvram_close();

  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_EQ(stop(SIGINT), 0);
  const std::string text = log();
  for (const char *hook : {"sdk_ffs_init", "sdk_ffs_exit"})
    EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
  expectInOrder(text, {"[SDK][FFS] sdk_ffs_init() [XFS_ID]", "name='basic.crc', size=8 bytes",
                       "dvb_channel_1(size is 12 bytes", "[main]McEventLoop_run start.", "[CONTROL]sdk_ffs_exit."});

  openNvram();
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_EQ(get("dvb_channel_1", "r"), "channel list");
  EXPECT_EQ(get("basic.crc", "rq"), "crc 1234");
  ASSERT_EQ(sdk_ffs_exit(), 0);
  WbxNvram_close();
  auto tool = [&](const std::string &command, const char *block) {
    std::string out;
    const std::string line = std::string(BOX_PYTHON) + " " + BOX_FFS_IMAGE_TOOL + " " + command + " '" +
                             (root / "NVRAM" / block).string() + "'";
    if (FILE *pipe = popen(line.c_str(), "r")) {
      char chunk[65536];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      pclose(pipe);
    }
    return out;
  };
  EXPECT_NE(tool("dump", "basic.dat").find("\"dvb_channel_1\": \"6368616e6e656c206c697374\""), std::string::npos);
  EXPECT_EQ(tool("quick-dump", "quick.dat"), "{\"files\": {\"basic.crc\": \"6372632031323334\"}}");
}

TEST_F(BoxRun, AnyCommandLineEndsAtOnce) {
  for (const char *line : {"parentpid=12,wndclass=TavrixBrellian,end", "bogus"}) {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(exe_.c_str(), exe_.c_str(), line, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  }
  EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
}

}  // namespace

namespace {

// The box's TV window on the X server: the top-level window whose name is the caption.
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

struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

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

TEST_F(BoxRun, TheWindowShowsTheStartupPictureUntilTheMiddlewareDraws) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // The surface test pauses the middleware for 20 s right after its graphics layer came up
  // (and the window showed), before it draws anything: the window keeps the start-up
  // picture however slowly this test looks.
  std::ofstream(dir_ / "config.ini") << "dmem-test = 3686400\ndebug-control-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[MEM] before create surface .")) << log();

  // The start-up picture: its dark background and the light lettering in the middle, never
  // the key colour.
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  Shot shot;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) {
      shot = grab(x, w);
      if (shot.width == 1280 && shot.height == 720 && shot.at(20, 20) != 0x7F8F3F && shot.at(20, 20) != 0) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  XCloseDisplay(x);
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 720);
  const uint32_t corner = shot.at(20, 20);
  EXPECT_LT(corner >> 16, 0x40u) << std::hex << corner;  // dark
  int light = 0;
  for (int yy = 300; yy < 420; ++yy)
    for (int xx = 400; xx < 880; ++xx)
      if ((shot.at(xx, yy) >> 16) > 0xC0) ++light;
  EXPECT_GT(light, 500) << "no lettering in the middle";
  EXPECT_EQ(log().find("[MEM] create surface ."), std::string::npos) << "the pause ended before the picture was seen";
}

TEST_F(BoxRun, GraphicsLayerComesUpInOrder) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "config.ini") << "debug-graphics-level = 50\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  const std::string text = log();
  EXPECT_EQ(text.find("display nums is:"), std::string::npos) << text;
  expectInOrder(text, {"[wrapperos] dtx_graphics_initialize, display_nums=1",
                       "[wrapperos] dtx_graphics_display_open, open display=4660, index=0",
                       "[wrapperos][dtx_graphics_surface_openFrameBuffer] displayer mode gfxMode(width=1280,height=720)",
                       "[wrapperos] dtx_graphics_setCurrent, ioctrl surface=",
                       "[wrapperos] dtx_graphics_surface_create 2. (w,h)=(1280,720)"});
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The drawing module registers the "cairo" table at start-up, and the PNG screen dump
// writes the stack buffer through it.
TEST_F(BoxRun, ThePngScreenDumpGoesThroughTheCairoTable) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "config.ini") << "frame-to-png = yes\ndebug-control-level = 7\ndebug-graphics-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_TRUE(waitForLog("[window][graphics] surface to png, name=screen_00000.png")) << log();
  EXPECT_EQ(log().find("cairo_initialize: absent"), std::string::npos);
  fs::path shot;
  for (const auto &entry : fs::recursive_directory_iterator(dir_))
    if (entry.path().filename() == "screen_00000.png") shot = entry.path();
  ASSERT_FALSE(shot.empty());
  const std::string command = std::string(BOX_PYTHON) +
                              " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                              "print(im.format, im.mode, im.size[0], im.size[1])\" '" + shot.string() + "'";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  const std::string read = std::fgets(line, sizeof line, p) ? line : "";
  pclose(p);
  EXPECT_EQ(read, "PNG RGBA 1280 720\n");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The image manager is in the box: its hooks are filled, and its thread "image" runs from
// the start list to the stop list.
TEST_F(BoxRun, TheImageManagersThreadRunsInTheBox) {
  std::ofstream(dir_ / "config.ini") << "debug-control-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  for (const char *hook : {"graphics_image_init", "graphics_image_start"})
    EXPECT_EQ(log().find(std::string(hook) + ": absent"), std::string::npos) << hook;
  bool running = false;
  for (const auto &task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid_) / "task"))
    running = running || readFile(task.path() / "comm") == "image\n";
  EXPECT_TRUE(running);
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[CONTROL]graphics_image_stop.", "[CONTROL]graphics_image_finalize."});
  EXPECT_EQ(log().find("graphics_image_stop: absent"), std::string::npos);
}

// A trusted home page that floods the box with requests (a member call and a refused
// built-in, in a loop that never ends) neither holds loop 1 nor keeps SIGTERM from ending the
// box in order.
TEST_F(BoxRun, SigtermEndsTheBoxInOrderWhileAPageFloodsItWithRequests) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "flood.htm")
      << "<html><body><script>var f = document.createElement('iframe'); f.src = 'data:text/html,flood-begins';"
         "f.onload = function() { setTimeout(function() { for (;;) { try { media.save(); media.constructor; }"
         " catch (e) {} } }, 0); }; document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "flood.htm").string()
                                     << "\njs-trusted-origins = file\ndebug-webclient-level = 4\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  // The untrusted frame's refusal is logged just before the page starts its flood.
  ASSERT_TRUE(waitForLog("no objects for subframe data:text/html,flood-begins")) << log();
  std::this_thread::sleep_for(500ms);  // the flood is under way
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[CONTROL]ControlMain_stop finished."), std::string::npos) << log();
}

// The paths below `root` whose names are the engine's own data (caches, local storage,
// IndexedDB, cookies, HSTS); the GL driver's shader cache is the host's.
std::vector<std::string> engineDataUnder(const fs::path &root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rest = it->path().string().substr(root.string().size());
    for (char &c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *name : {"webkit", "cachestorage", "localstorage", "indexeddb", "cookies", "hsts", "storage"})
      if (rest.find(name) != std::string::npos) {
        found.push_back(it->path().string());
        break;
      }
  }
  return found;
}

// A page's local storage is kept under the box's file root ("temp/" there when no
// "local-storage-dir" is set) and is there again after a restart; the user's home and XDG
// directories get none of the engine's data.
TEST_F(BoxRun, LocalStorageSurvivesARestartUnderTheFileRootAndNothingLandsInHome) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "store.htm")
      << "<html><head><script>var v = localStorage.getItem('kept');"
         "if (!v) { localStorage.setItem('kept', 'across-runs'); location.href = 'seen.htm?first'; }"
         "else { location.href = 'seen.htm?v=' + v; }</script></head></html>";
  std::ofstream(dir_ / "seen.htm") << "<html><body>seen</body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "store.htm").string()
                                     << "\ndebug-webclient-level = 10\n";
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  const std::map<std::string, std::string> userDirs = {{"HOME", ""},          {"XDG_CACHE_HOME", "/.cache"},
                                                       {"XDG_DATA_HOME", "/.local/share"},
                                                       {"XDG_CONFIG_HOME", "/.config"},
                                                       {"XDG_STATE_HOME", "/.local/state"}};
  for (const auto &[name, below] : userDirs) setenv(name.c_str(), (home.string() + below).c_str(), 1);
  const fs::path base = dir_ / "FS-ROOT" / "temp";
  const auto storedUnderBase = [&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto &path : engineDataUnder(base))
        if (path.find("ocal") != std::string::npos || path.find("LocalStorage") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("seen.htm?first", 120s)) << log();
  EXPECT_TRUE(storedUnderBase()) << "no local storage under " << base;
  EXPECT_EQ(stop(SIGTERM), 0);

  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?v=across-runs", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  for (const auto &entry : userDirs) unsetenv(entry.first.c_str());
  EXPECT_EQ(engineDataUnder(home), std::vector<std::string>{});
}

// Web databases through the box: an http page opens a SQLite file its server holds (made by the
// sqlite3 program) and reads it, and keeps rows of its own in a database whose name the server
// does not have; those rows are there again after a restart. The files lie under the storage base
// in the directory of the page's origin, and the box's log has the database lines.
TEST_F(BoxRun, PagesOpenServedDatabasesAndKeepTheirOwnAcrossARestart) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  ASSERT_EQ(std::system(("sqlite3 " + (site / "shop.db").string() +
                         " \"CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('served');\"").c_str()),
            0);
  std::ofstream(site / "db.htm")
      << "<html><body><script>"
         "var seen = {};"
         "function go() { if (seen.v && seen.c) location.href = 'seen.htm?db=' + seen.v + '-' + seen.c; }"
         "var d = openDatabase('shop.db', '', 'shop', 0, function () {"
         "  d.readTransaction(function (tx) { tx.executeSql('SELECT v FROM t', [], function (tx, r) {"
         "    seen.v = d.status + '-' + r.rows.item(0).v; go(); }); }); });"
         "var n = openDatabase('notes', '', 'notes', 0);"
         "n.transaction(function (tx) {"
         "  tx.executeSql('CREATE TABLE IF NOT EXISTS runs (at)');"
         "  tx.executeSql('INSERT INTO runs VALUES (?)', [Date.now()]);"
         "  tx.executeSql('SELECT count(*) AS c FROM runs', [], function (tx, r) { seen.c = String(r.rows.item(0).c); });"
         "}, function (e) { location.href = 'seen.htm?error=' + e.code; }, go);"
         "</script></body></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython http("import functools, http.server, sys\n"
                      "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                      "h.func.log_message = lambda *a: None\n"
                      "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                      "print(s.server_address[1], flush=True)\n"
                      "s.serve_forever()\n",
                      site.string());
  ASSERT_GT(http.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(http.port);
  std::ofstream(dir_ / "config.ini") << "homepage = " << origin
                                     << "/db.htm\ndebug-webclient-level = 10\ndebug-webcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("seen.htm?db=2-served-1", 120s)) << log();
  EXPECT_TRUE(waitForLog("[DATABASE] openDatabase: " + origin + "/shop.db")) << log();
  EXPECT_TRUE(waitForLog("[DATABASE] open succ")) << log();
  EXPECT_TRUE(waitForLog("[DATABASE] download fail")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const fs::path databases = dir_ / "FS-ROOT" / "temp" / "databases" / "http%3A%2F%2F127%2E0%2E0%2E1%3A" ;
  EXPECT_TRUE(fs::exists(databases.string() + std::to_string(http.port))) << databases;

  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?db=2-served-2", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page fetches its databases through the box: a server of another origin that sends
// no CORS headers still gives its file (status 2), which an untrusted page cannot have (status 1);
// a file over 64 MiB gives status 1 and nothing of it stays behind.
TEST_F(BoxRun, TrustedPagesFetchDatabasesThroughTheBox) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  ASSERT_EQ(std::system(("sqlite3 " + (site / "other.db").string() +
                         " \"CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('elsewhere');\"").c_str()),
            0);
  {
    std::ofstream big(site / "big.db", std::ios::binary);
    big.write("SQLite format 3", 16);
  }
  fs::resize_file(site / "big.db", 70u * 1024u * 1024u);
  const char *serve = "import functools, http.server, sys\n"
                      "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                      "h.func.log_message = lambda *a: None\n"
                      "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                      "print(s.server_address[1], flush=True)\n"
                      "s.serve_forever()\n";
  LoopbackPython home(serve, site.string()), other(serve, site.string());
  ASSERT_GT(home.port, 0);
  ASSERT_GT(other.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(home.port);
  const std::string otherDb = "http://127.0.0.1:" + std::to_string(other.port) + "/other.db";
  std::ofstream(site / "db.htm")
      << "<html><body><script>"
         "var seen = {};"
         "function go() { if (seen.o && seen.b) location.href = 'seen.htm?db=' + seen.o + '-' + seen.b; }"
         "var o = openDatabase('" << otherDb << "', '', 'other', 0, function () {"
         "  if (o.status != 2) { seen.o = String(o.status); go(); return; }"
         "  o.readTransaction(function (tx) { tx.executeSql('SELECT v FROM t', [], function (tx, r) {"
         "    seen.o = o.status + '-' + r.rows.item(0).v; go(); }); }); });"
         "var b = openDatabase('big.db', '', 'big', 0, function () { seen.b = 'big' + b.status; go(); });"
         "</script></body></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  const fs::path downloads = dir_ / "FS-ROOT" / "temp" / "databases" / "downloads";
  for (const bool trusted : {true, false}) {
    std::ofstream(dir_ / "config.ini") << "homepage = " << origin << "/db.htm\n"
                                       << (trusted ? "js-trusted-origins = " + origin + "\n" : std::string())
                                       << "debug-webclient-level = 10\ndebug-webcore-level = 7\n";
    launch(server.name());
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    EXPECT_TRUE(waitForLog(trusted ? "seen.htm?db=2-elsewhere-big1" : "seen.htm?db=1-big1", 120s)) << log();
    if (trusted) {
      EXPECT_TRUE(waitForLog("[DATABASE] curl end")) << log();
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    if (fs::exists(downloads)) EXPECT_TRUE(fs::is_empty(downloads)) << "a download stayed behind";
  }
}

// A session cookie that a page sets is written to the box's "cookie" file under the file root
// and is there again for the page after a restart.
TEST_F(BoxRun, CookiesOutliveARestartThroughTheBoxsCookieFile) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "store.htm")
      << "<html><head><script>if (document.cookie.indexOf('kept=') < 0) {"
         " document.cookie = 'kept=across-runs; path=/'; location.href = 'seen.htm?first'; }"
         " else { location.href = 'seen.htm?' + document.cookie; }</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  // A loopback server of the host's Python for the site.
  LoopbackPython python(kFolderServer, site.string());
  const int port = python.port;
  ASSERT_GT(port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << port
                                     << "/store.htm\ncookie = /cookies.dat\ndebug-webclient-level = 10\n";

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("seen.htm?first", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_TRUE(fs::exists(dir_ / "FS-ROOT" / "cookies.dat"));

  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?kept=across-runs", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The web processes of the box's descendants (their command name is cut to 15 characters).
int webProcesses(pid_t box) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(pid));
    names[std::stoi(pid)] = readFile(entry.path() / "comm");
  }
  int count = 0;
  std::vector<pid_t> todo{box};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    if (p != box && names[p].rfind("WebKitWebProces", 0) == 0) ++count;
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return count;
}

// The three dialog widgets share one web process, started once the home page has painted:
// the box runs two web processes, MainFrame's (with EventFrame) and the dialogs'.
TEST_F(BoxRun, TheDialogWidgetsShareOneWebProcessStartedAfterTheFirstPaint) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "config.ini") << "debug-boot-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[WebClient] the dialog views start after the first paint of MainFrame", 120s)) << log();
  expectInOrder(log(), {"ms since exec: middleware thread starts", "ms since exec: engine started",
                        "ms since exec: frame manager made", "ms since exec: home page asked for in MainFrame",
                        "[WebClient] PageWidget::webAlert waits for the first paint of MainFrame",
                        "ms since exec: dialog widgets made", "ms since exec: first paint of MainFrame",
                        "[WebClient] the dialog views start after the first paint of MainFrame"});
  int count = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while ((count = webProcesses(pid_)) < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count, 2);
  std::this_thread::sleep_for(1s);  // the dialog pages have loaded by now: no other process follows
  EXPECT_EQ(webProcesses(pid_), 2);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A JPEG boot picture in FS-ROOT/storage/c is decoded into a porting surface of its size and
// drawn while the box starts.
TEST_F(BoxRun, TheBootPictureIsDecodedIntoASurfaceDuringStartUp) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path storage = dir_ / "FS-ROOT" / "storage" / "c";
  fs::create_directories(storage);
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) +
                         " -c \"import sys; from PIL import Image; "
                         "Image.new('RGB', (1280, 720), (16, 192, 64)).save(sys.argv[1], quality=95)\" '" +
                         (storage / "tavrix.jpg").string() + "'")
                            .c_str()),
            0);
  std::ofstream(storage / "config.ini") << "debug-control-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[CONTROL] boot picture /storage/c/tavrix.jpg:", "[CONTROL] boot picture drawn 1280x720"});
  EXPECT_EQ(text.find("graphics_jpeg_decodeToSurface: absent"), std::string::npos);
}

// One file root: config.ini and the boot picture come from FS-ROOT/storage/c, a module's
// write to "/storage/c/probe" (the print log) lands there too, and a link inside FS-ROOT that
// leads outside is not followed.
TEST_F(BoxRun, BoxPathsLiveUnderFsRootAndLinksOutOfItAreRefused) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path storage = dir_ / "FS-ROOT" / "storage" / "c";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(storage);
  fs::create_directories(outside);
  const std::string picture = "\xFF\xD8" + std::string(1234, 'p') + "\xFF\xD9";
  std::ofstream(storage / "tavrix.jpg", std::ios::binary) << picture;
  std::ofstream(storage / "config.ini") << "homepage = ui://from-fs-root.htm\n"
                                          "debug-log-position = /storage/c/probe\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  std::string text = log();
  EXPECT_NE(text.find("[CONTROL] ControlMainframe_loadURL mainframe: 'ui://from-fs-root.htm'"), std::string::npos)
      << "config.ini from FS-ROOT/storage/c";
  EXPECT_NE(text.find("[CONTROL] boot picture /storage/c/tavrix.jpg: " + std::to_string(picture.size()) + " bytes"),
            std::string::npos)
      << text;
  const std::string probe = readFile(storage / "probe");
  EXPECT_NE(probe.find("[main]McEventLoop_run start."), std::string::npos) << "the print log lands in FS-ROOT";

  // Links inside FS-ROOT that lead outside: the picture and the log folder.
  std::ofstream(outside / "tavrix.jpg", std::ios::binary) << picture;
  fs::remove(storage / "tavrix.jpg");
  fs::create_symlink(outside / "tavrix.jpg", storage / "tavrix.jpg");
  fs::create_directory_symlink(outside, storage / "out");
  std::ofstream(storage / "config.ini") << "debug-log-position = /storage/c/out/leak\n";
  fs::remove(dir_ / "debug.log");
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  EXPECT_EQ(text.find("[CONTROL] boot picture"), std::string::npos) << "the picture behind the link is not read";
  EXPECT_FALSE(fs::exists(outside / "leak")) << "nothing is written through the link";
}

// With "mem-gather = yes" debug.log holds the gatherer's reports whole, a line per group,
// and the leak report at exit, which comes after the teardown of everything else.
TEST_F(BoxRun, MemoryGatherReportsReachTheLogLineByLine) {
  std::ofstream(dir_ / "config.ini") << "mem-gather = yes\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[mem_gather] report: ", "[main]McEventLoop_run start.", "[CONTROL]wrapperos_ktx_finalize.",
                       "[mem_gather] leaks at exit: ", "[CONTROL] tavrix_middleware_main end function."});
  // Every line of a report is complete: a group, a source file, or a continuation of its lines.
  const std::regex whole(R"(\[mem_gather\] (report|leaks at exit): \d+ live blocks, \d+ bytes \(tm=\d+\))"
                         R"(|\[mem_gather\]   \S.*: \d+ blocks, \d+ bytes(; lines( \d+\(x\d+\))+)?)"
                         R"(|\[mem_gather\]     lines( \d+\(x\d+\))+)");
  std::istringstream lines(text);
  int groups = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("[mem_gather]");
    if (at == std::string::npos) continue;
    groups += line.compare(at, 15, "[mem_gather]   ") == 0;
    EXPECT_TRUE(std::regex_match(line.substr(at), whole)) << line;
  }
  EXPECT_GT(groups, 0) << "the running box holds blocks of some module";
}

// The X server going away while the box runs ends the box by itself, with one line in the log
// and a failure status; it never hangs in its exit while the middleware's threads still run.
TEST_F(BoxRun, EndsWithAFailureWhenItsXServerGoesAway) {
  std::optional<XvfbServer> server(std::in_place);
  ASSERT_FALSE(server->name().empty()) << "Xvfb did not start";
  const std::string name = server->name();
  launch(name);
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  // The web engine's toolkit, when it came up, installed its own handler; the shell takes its
  // handler back within a second.
  if (log().find("[WEB] no display") == std::string::npos)
    waitForLog("[PLATFORM][shell][WbxShell] the X connection-loss handler is the shell's again", 20s);
  server.reset();  // stops the X server
  const int status = waitForEnd(20s);
  EXPECT_NE(status, -1) << "the box still runs";
  EXPECT_GT(status, 0) << "not a failure status of its own (-2: ended by a signal)";
  EXPECT_NE(log().find("[PLATFORM][shell][WbxShell] the connection to the X display " + name + " is lost: the box ends"),
            std::string::npos)
      << log();
}

// A page script that logs `text` through Tavrix.debug once the page's load event has ended:
// until then the box keeps keys from a page that listens for its load, so a test that keys the
// page waits for this line.
std::string debugOnceLoaded(const std::string &text) {
  return "window.addEventListener('load', function () { setTimeout(function () { Tavrix.debug('" + text +
         "'); }, 0); });";
}

// Runs a program on the X display `display`; its standard output in *out. True when it ends
// with status 0.
bool runOn(const std::string &display, const std::vector<std::string> &args, std::string *out = nullptr) {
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

// A shown top-level window whose UTF-8 title (_NET_WM_NAME) is `name`, or 0.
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

// The id of the first shown window of that title, waited for; empty when none came.
std::string shownWindow(const std::string &display, const std::string &name, std::chrono::seconds limit = 60s) {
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

std::string BoxRun::launchFocused(const std::string &x, const std::string &config, const std::string &ready,
                                  bool *noEngine) {
  *noEngine = false;
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "config.ini") << config;
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  launch(x);
  if (!waitForLog("[main]McEventLoop_run start.")) {
    ADD_FAILURE() << log();
    return {};
  }
  if (log().find("[WEB] no display") != std::string::npos) {
    *noEngine = true;
    return {};
  }
  if (!waitForLog("Tavrix.debug(" + ready, 120s)) {
    ADD_FAILURE() << log();
    return {};
  }
  const std::string tv = shownWindow(x, "Tavrix Brellian");
  if (tv.empty() || !runOn(x, {"xdotool", "windowfocus", "--sync", tv})) {
    ADD_FAILURE() << "the TV window was never shown and focused";
    return {};
  }
  return tv;
}

// A stop signal while a modal dialog of the shell is open (the stream chooser from Shift+T, the
// address box from the menu) ends the dialog as cancelled; the box stops in order and exits 0.
TEST_F(BoxRun, ASignalWhileADialogIsOpenStopsTheBoxInOrder) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const struct {
    const char *name;
    const char *title;  // of the dialog's window
    std::vector<std::vector<std::string>> open;
    int sig;
  } dialogs[] = {
      {"the stream chooser", "更改当前码流", {{"key", "shift+t"}}, SIGTERM},
      // A right click opens the menu at the pointer; its fourth item is "go to page".
      {"the address box",
       "跳转页面",
       {{"mousemove", "--window", "%TV%", "100", "100", "click", "3"},
        {"wait", "BrellianMenu1"},
        {"mousemove", "--window", "%TV%", "150", "188"},
        {"pause"},  // the menu sees the pointer come in before the click
        {"click", "1"}},
       SIGTERM},
      {"the stream chooser, Ctrl+C", "更改当前码流", {{"key", "shift+t"}}, SIGINT},
  };
  // No watchdog copy: on a loaded machine its time-out must not end the box in the middle.
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  for (const auto &d : dialogs) {
    SCOPED_TRACE(d.name);
    fs::remove(dir_ / "debug.log");
    launch(x);
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    const std::string tv = shownWindow(x, "Tavrix Brellian");
    ASSERT_FALSE(tv.empty()) << "the TV window was never shown";
    ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", tv}));
    // The menu's items are enabled once the middleware has reported that it runs: the steps
    // are tried again (after an Esc that closes a menu left open) until the dialog shows.
    bool opened = false;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!opened && std::chrono::steady_clock::now() < end) {
      for (auto step : d.open) {
        if (step[0] == "wait") {
          shownWindow(x, step[1], 10s);
          continue;
        }
        if (step[0] == "pause") {
          std::this_thread::sleep_for(300ms);
          continue;
        }
        for (auto &a : step)
          if (a == "%TV%") a = tv;
        step.insert(step.begin(), "xdotool");
        ASSERT_TRUE(runOn(x, step));
      }
      opened = !shownWindow(x, d.title, 10s).empty();
      if (!opened) runOn(x, {"xdotool", "key", "Escape"});
    }
    ASSERT_TRUE(opened) << "the dialog did not open";
    const int status = stop(d.sig);
    const std::string text = log();
    EXPECT_EQ(status, 0) << "the box did not end by itself with 0 (-1: it still runs, -2: a signal ended it)\n"
                         << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    expectInOrder(text, {"[PLATFORM][shell] signal " + std::to_string(d.sig) + ": stopping the middleware",
                          "[main]McEventLoop_run end.", "[CONTROL]ControlMain_exit finished tm = ",
                          "[middle] tavrix_middleware_exit end."});
  }
}

}  // namespace

// A home page behind HTTP authentication: the box asks in its "webPrompt" dialog page, and
// Escape there leaves the prompt, after which the server's 401 page is shown.
TEST_F(BoxRun, A401HomePageAsksInThePromptDialogAndEscapeShowsThe401Page) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  LoopbackPython python(
           "import http.server\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "  def do_GET(self):\n"
           "    body = ('<html><head><title>denied %s</title></head></html>' % self.path).encode()\n"
           "    self.send_response(401); self.send_header('WWW-Authenticate', 'Basic realm=\"box\"')\n"
           "    self.send_header('Content-Type', 'text/html'); self.send_header('Content-Length', str(len(body)))\n"
           "    self.end_headers(); self.wfile.write(body)\n"
           "  def log_message(self, *a): pass\n"
           "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
           "print(s.server_address[1], flush=True)\n"
           "s.serve_forever()\n");
  const int port = python.port;
  ASSERT_GT(port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << port
                                     << "/portal.htm\ndebug-webcore-level = 7\ndebug-webclient-level = 7\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  launch(x);
  ASSERT_TRUE(waitForLog("[WEB] credentials asked for 127.0.0.1 in webPrompt", 120s)) << log();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) {
    EXPECT_EQ(stop(SIGTERM), 0);
    GTEST_SKIP() << "xdotool is not installed: the prompt was shown, not answered";
  }
  const std::string tv = shownWindow(x, "Tavrix Brellian");
  ASSERT_FALSE(tv.empty()) << "the TV window was never shown";
  ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", tv}));
  // The dialog page may still be loading: Escape is pressed until the prompt is left.
  const auto end = std::chrono::steady_clock::now() + 90s;
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
    left = waitForLog("[WEB] credentials prompt left without an answer", 3s);
  }
  EXPECT_TRUE(left) << log();
  EXPECT_TRUE(waitForLog("dispatchDidLoadMainResource error 401", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A disk declared in windevice.ini whose volume folder is there at start: the device manager's
// "DEVT" thread opens the device layer, the disk is inserted and mounted, and its page events
// go to the pages; the drive letter maps to the folder.
TEST_F(BoxRun, ADiskPresentAtStartIsInstalledOnTheDevtThreadAndAnnouncedToThePages) {
  fs::create_directories(dir_ / "FS-ROOT" / "E");
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  std::ofstream(dir_ / "config.ini") << "debug-storage-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[RAZEVA][DEVICEKMGR] page event 6002", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[RAZEVA][DEVICEKMGR] DEVT thread runs loop",
                        "[PLATFORM][storage][WbxStorage][_addVolumes] fileNotify('insert', indx=0, 0, 0)",
                        "[PLATFORM][storage][WbxStorage][_addVolumes] fileNotify('mounted', indx=0, subIdx(cnt)=1",
                        "[RAZEVA][DEVICEKMGR] page event 6001, value 1", "[RAZEVA][DEVICEKMGR] page event 6002, value 1",
                        "[CONTROL]ADStorage_finalize tm = "});
}

// A disk inserted while the box runs becomes drive E: of the file manager, which makes the
// OC-web folder that dvb-conf.xml names on it through the directory calls; the drive goes
// again when the disk is taken out, and the file manager ends with the box.
TEST_F(BoxRun, ADiskInsertedWhileTheBoxRunsBecomesADriveWithItsStorageFolder) {
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root);
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  std::ofstream(dir_ / "config.ini") << "debug-storage-level = 7\nexternal-config = /dvb-conf.xml\n";
  std::ofstream(root / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><applicationSet>"
                                          "<fileDownload><ocSavePath>E:/oc</ocSavePath>"
                                          "<videoSavePath>E:/video</videoSavePath></fileDownload>"
                                          "</applicationSet></configuration>\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(log().find("FileManager_installDrive"), std::string::npos) << "no disk yet";
  fs::create_directories(root / "E");
  std::ofstream(root / "E" / "movie.ts") << "ts";
  ASSERT_TRUE(waitForLog("[RAZEVA][DEVICEKMGR] page event 6002", 120s)) << log();
  ASSERT_TRUE(waitForLog("root_path=E:, drive->devinfo->path = E/")) << log();
  ASSERT_TRUE(waitForLog("tavrix_storage_dir_create: ")) << log();
  EXPECT_TRUE(fs::is_directory(root / "E" / "oc")) << "made on the drive by the file manager";
  fs::remove_all(root / "E");
  ASSERT_TRUE(waitForLog("[RAZEVA][FILEMANAGER][FILE][FileManager_uninstallDrive ]volume E is rmoved!!!", 120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[RAZEVA][DEVICEKMGR] DEVT thread runs loop",
                        "[RAZEVA][FILEMANAGER][FILE][FileManager_installDrive ]volume 1 is mounted!!!",
                        "[FILE][DIR]tavrix_dir_open(E:/oc) ret = 0", "[RAZEVA][DEVICEKMGR] page event 6002",
                        "[RAZEVA][FILEMANAGER][FILE][FileManager_uninstallDrive ]volume E is rmoved!!!",
                        "[RAZEVA][DEVICEKMGR] page event 6003",
                        "[RAZEVA][FILEMANAGER][FILE][FILE]file manager exit"});
}

// Pages' file work in the running box (a preloaded module calls the file manager on loop 1 as
// the page objects do): a folder copy on drive E runs through the DEVT passes, a search of the
// copy by extension finds its MP3 files, and a text stream reads the copy's first line.
TEST_F(BoxRun, AFolderCopiedOnADriveIsSearchedAndReadThroughAStream) {
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "E" / "music" / "sub");
  std::ofstream(root / "E" / "music" / "a.mp3") << std::string(40000, 'a');
  std::ofstream(root / "E" / "music" / "B.MP3") << "b";
  std::ofstream(root / "E" / "music" / "sub" / "c.mp3") << "c";
  std::ofstream(root / "E" / "music" / "list.txt") << "first line\r\nsecond\n";
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  std::ofstream(dir_ / "config.ini") << "debug-storage-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_FILE_DRIVER}, {"BOX_FILE_TRIGGER", (dir_ / "go").string()}};
  launch();
  ASSERT_TRUE(waitForLog("[RAZEVA][DEVICEKMGR] page event 6002", 120s)) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[FILEDRIVER] done", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  // The pass on DEVT may log before loop 1 prints what the copy call returned.
  EXPECT_NE(text.find("[RAZEVA][FILEMANAGER][FILE][COPY TASK] srcname[E:/music], desname[E:/backup], isDirCopy:1"),
            std::string::npos);
  expectInOrder(text, {"[FILEDRIVER] copy queued: 0", "[FILEDRIVER] copy status 11 task 0",
                       "[FILEDRIVER] finder 1 searching: 0", "[FILEDRIVER] stream 1 line 'first line'",
                       "[FILEDRIVER] done"});
  for (const char *path : {"E:/backup/a.mp3", "E:/backup/B.MP3", "E:/backup/sub/c.mp3"})
    EXPECT_NE(text.find(std::string("[FILEDRIVER] found ") + path + "\n"), std::string::npos) << path;
  EXPECT_EQ(text.find("[FILEDRIVER] found E:/backup/list.txt"), std::string::npos);
  for (const char *name : {"a.mp3", "B.MP3", "sub/c.mp3", "list.txt"}) {
    std::ifstream a(root / "E" / "music" / name, std::ios::binary), b(root / "E" / "backup" / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
        << name;
  }
}

// The message store comes up with the box: its four hooks are filled and run in their places.
TEST_F(BoxRun, TheMessageManagerRunsInItsPlacesOfTheLists) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-control-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  for (const char *hook : {"MessageManager_initialize", "MessageManager_start", "MessageManager_stop", "MessageManager_finalize"})
    EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
  expectInOrder(text, {"[MAIN] MiscX_initialize.", "[MAIN] MessageManager_initialize.", "[MAIN] Volume_initialize.",
                       "[CONTROL]MessageManager_start", "[main]McEventLoop_run start.", "[CONTROL]MessageManager_stop.",
                       "[CONTROL]MessageManager_finalize"});
}

// The volume module is in the box: "volume" registered before the settings store applies the
// stored volume through it (type 3, the device only), which reaches the AV manager's audio
// device; the DVB core's user slots are absent, so "+" would start from the stored volume.
TEST_F(BoxRun, TheStoredVolumeReachesTheAvManagerThroughTheVolumeTable) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-volume-level = 7\ndebug-avmgr-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  for (const char *hook : {"Volume_initialize", "Volume_start", "Volume_stop", "Volume_finalize"})
    EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
  std::smatch set;
  ASSERT_TRUE(std::regex_search(text, set, std::regex(R"(\[volume_set_vol\] type=0x3  set value = (\d+) tm = \d+ mid)")))
      << text;
  expectInOrder(text, {"[MAIN] Volume_initialize.", "[MAIN] StorageManager_reset.", set.str(0),
                       "[RAZEVA][AVMGR] AVMANAGER.ioctrl set volume:" + set.str(1) + "\n",
                       "[volume_set_vol] type=0x3  set value = " + set.str(1), "[main]McEventLoop_run start."});
}

// The version watermark in the box: with a version text and a release build it is laid out
// at the top right of the 1280 × 720 screen and drawn there in the screen dump; nothing of its
// colour stands elsewhere in the top band.
TEST_F(BoxRun, TheVersionWatermarkStandsAtTheTopRightOfTheScreenDump) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat");
  std::ofstream(dir_ / "config.ini") << "frame-to-png = yes\ndebug-watermark-level = 7\nset-system-info = yes\n"
                                        "system-info-version-show = Tavrix Box 3.0.1\n"
                                        "system-info-uvo-lib-type = release\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[Watermark] _run waittime:60000 visiable:1")) << log();
  std::smatch place;
  const std::string text = log();
  ASSERT_TRUE(std::regex_search(text, place, std::regex(R"(\[Watermark\] _layout screen 1280x720: window \((\d+),(\d+)\) (\d+)x(\d+))")))
      << text;
  const int x = std::stoi(place[1]), y = std::stoi(place[2]), w = std::stoi(place[3]), h = std::stoi(place[4]);
  EXPECT_EQ(h, 36);
  EXPECT_EQ(y, 21);
  EXPECT_EQ(x, 1280 - w - static_cast<int>(0.4 * w));
  // Green pixels (the overlay's colour) of a dump inside the overlay's window and in the rest
  // of the top band.
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
         "x, y, w, h = map(int, sys.argv[2:6])\ninside = outside = 0\n"
         "for yy in range(0, 100):\n  for xx in range(im.size[0]):\n"
         "    r, g, b, a = im.getpixel((xx, yy))\n"
         "    if g > 0x40 and g > r + 0x30 and g > b:\n"
         "      if x <= xx < x + w and y <= yy < y + h: inside += 1\n      else: outside += 1\n"
         "print(inside, outside)\n";
  auto count = [&](const fs::path &shot, int *inside, int *outside) {
    const std::string command = std::string(BOX_PYTHON) + " '" + (dir_ / "count.py").string() + "' '" + shot.string() +
                                "' " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                std::to_string(h) + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    const bool read = std::fscanf(p, "%d %d", inside, outside) == 2;
    pclose(p);
    return read;
  };
  // The newest dump is read until one shows the text (the dumps follow the screen's updates).
  fs::path shot;
  int inside = 0, outside = -1;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (inside <= 100 && std::chrono::steady_clock::now() < end) {
    fs::path last;
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
      if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("screen_", 0) == 0 &&
          entry.path().filename() > last.filename())
        last = entry.path();
    if (!last.empty() && last != shot && count(last, &inside, &outside)) shot = last;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
  ASSERT_FALSE(shot.empty()) << "no screen dump";
  EXPECT_GT(inside, 100) << shot;
  EXPECT_EQ(outside, 0) << shot;
}

// The global object "Tavrix" in trusted pages of the running box: the engine's table rules
// through the bridge, global variables kept from one page to the next, files under the file
// root, zip archives, standby, debug statistics, script injection from box files and a start
// page kept across a restart. Untrusted frames see no "Tavrix". The pages report through
// Tavrix.debug, which the debug switch prints into debug.log.
TEST_F(BoxRun, TavrixServesTrustedPagesAndKeepsItsRules) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "src");
  std::ofstream(root / "x.txt") << "inside the root";
  std::ofstream(root / "src" / "a.txt") << "alpha";
  std::ofstream(root / "inj.js") << "window.injected = 'from a box file';";
  const bool haveZip = std::system("command -v zip >/dev/null 2>&1") == 0;
  if (haveZip) ASSERT_EQ(std::system(("cd '" + (root / "src").string() + "' && zip -q ../pack.zip a.txt").c_str()), 0);
  // A check that reports a thrown error as "name:message".
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }";
  std::ofstream(dir_ / "one.htm")
      << "<html><body>" << check
      << "t(function () { return typeof Tavrix; });"
         "t(function () { return Tavrix.webReturnValue; });"
         "t(function () { Tavrix.currentStatus = 3; return 'written'; });"
         "t(function () { var k = Object.keys(Tavrix); return k.length + ',' + (k.indexOf('webReturnValue') >= 0)"
         " + ',' + (k.indexOf('uncompressFile') >= 0); });"
         "t(function () { return Tavrix.getFileContent('/x.txt'); });"
         "t(function () { return Tavrix.getFileContent('../../etc/passwd'); });"
         "t(function () { return Tavrix.unzip('/pack.zip', '/out') + ':' + Tavrix.getFileContent('/out/a.txt'); });"
         "t(function () { return Tavrix.enterStandby(5) + ':' + Tavrix.currentStatus; });"
         "t(function () { return Tavrix.setGlobalVar('Kept', 'from one') + Tavrix.setGlobalVar('other', 2); });"
         "t(function () { return Tavrix.injectJSFile('boxfile', 'file:///inj.js') + ':'"
         " + Tavrix.injectJSFile('hostfile', 'file:///etc/hostname') + ':'"
         " + Tavrix.injectJSFile('climb', 'file:///../../etc/hostname'); });"
         "t(function () { Tavrix.homePage = 'ui://kept-home.htm'; return Tavrix.homePage; });"
         "Tavrix.debug('ONE ' + r.join('|'));"
         "Tavrix.debug('x', 3);"
         "var f = document.createElement('iframe'); f.srcdoc = '<p>inner</p>';"
         "f.onload = function () { Tavrix.debug('FRAME ' + typeof f.contentWindow.Tavrix); location.href = 'two.htm'; };"
         "document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "two.htm")
      << "<html><body>" << check
      << "t(function () { return Tavrix.getGlobalVar('kept') + ',' + Tavrix.globalVarList().join(); });"
         "t(function () { return window.injected; });"
         "Tavrix.debug('TWO ' + r.join('|'));</script></body></html>";
  std::ofstream(dir_ / "three.htm")
      << "<html><body><script>Tavrix.debug('THREE ' + Tavrix.homePage + '|' + Tavrix.getGlobalVar('kept'));"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>Tavrix.debug('EVENT ' + typeof Tavrix);</script></body></html>";
  const std::string config = "js-trusted-origins = file\nuse-tavrix-debug-print = yes\ndebug-webclient-level = 10\n"
                             "eventframe = file://" + (dir_ / "event.htm").string() + "\n";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "one.htm").string() << "\n" << config;

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(TWO ", 120s)) << log();
  std::string text = log();
  const std::string zipResult = haveZip ? "1:alpha" : "-1:null";
  EXPECT_NE(text.find("Tavrix.debug(ONE object"
                      "|ReferenceError:Static value property defined with NULL getProperty callback."
                      "|TypeError:Attempt to set a property that is not settable."
                      "|61,true,true"
                      "|inside the root|null|" + zipResult + "|0:1|2|undefined:undefined:undefined"
                      "|ui://kept-home.htm)"),
            std::string::npos)
      << text;
  // Only the statistics, without the first argument.
  EXPECT_NE(text.find("Tavrix.debug(\"UsedMem="), std::string::npos) << text;
  EXPECT_NE(text.find(" tm="), std::string::npos);
  EXPECT_EQ(text.find("Tavrix.debug(x)"), std::string::npos);
  EXPECT_NE(text.find("Tavrix.debug(FRAME undefined)"), std::string::npos) << "an untrusted frame sees no Tavrix";
  EXPECT_NE(text.find("Tavrix.debug(TWO from one,other,Kept|from a box file)"), std::string::npos) << text;
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT object)")) << "the event frame has Tavrix too";
  // Only the box file was read; the host file and the climb were refused.
  EXPECT_NE(text.find("injectJS url:boxfile"), std::string::npos);
  EXPECT_EQ(text.find("injectJS url:hostfile"), std::string::npos);
  EXPECT_EQ(text.find("injectJS url:climb"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);

  // The start page is a setting: it is there after a restart; global variables are not.
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "three.htm").string() << "\n" << config;
  launch(server.name());
  EXPECT_TRUE(waitForLog("Tavrix.debug(THREE ui://kept-home.htm|)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The system object of Tavrix in a trusted page of the running box: the members the glue
// serves itself answer through the bridge, forwarded members read undefined while their
// classes are absent, and "hardware" and "software" are not placed without their instances.
TEST_F(BoxRun, TavrixMiscServesItsOwnMembersInTrustedPages) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }";
  std::ofstream(dir_ / "misc.htm")
      << "<html><body>" << check
      << "var m = Tavrix.misc;"
         "t(function () { return typeof m + ',' + typeof Tavrix.System; });"
         "t(function () { return m.interceptString('abcdef', 4); });"
         "t(function () { return m.interceptString('\\u4e2d\\u6587', 3) === '\\u4e2d'; });"
         "t(function () { return [m.interceptString('abc', 0), m.interceptString('abc', -1),"
         " m.interceptString(new Array(601).join('x'), 4), m.interceptString('abc')].join('/'); });"
         "t(function () { return Tavrix.System.interceptString('abcdef', 2); });"
         "t(function () { return m.startOtherApp('') + ',' + Tavrix.System.startOtherApp(5); });"
         "t(function () { var before = m.browserScale; m.browserScale = 0; var a = m.browserScale;"
         " m.browserScale = 2; return (a === before) + ',' + m.browserScale; });"
         "t(function () { return m.isOrderNetworkService; });"
         "t(function () { return m.platformTest(1, 1) + ',' + m.platformTest('1', 1); });"
         "t(function () { return typeof hardware + ',' + typeof software + ',' + m.timeZone + ','"
         " + Tavrix.System.showWindow(1); });"
         "t(function () { return m.keyboardStatus; });"
         "Tavrix.debug('MISC ' + r.join('|'));</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "misc.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-webclient-level = 10\ndebug-control-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MISC ", 120s)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(MISC object,object|abcd|true|///|ab|0,0|true,2|0|0,0"
                      "|undefined,undefined,undefined,undefined"
                      "|ReferenceError:Static value property defined with NULL getProperty callback.)"),
            std::string::npos)
      << text;
  // platformTest(1, 1) reached the control module's performance test (it answers the time it
  // took, 0 here); a write of 0 to browserScale left the stored option as it was.
  EXPECT_NE(text.find("_platform_performance begin! option=1, count=1"), std::string::npos) << text;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Focus style, page widgets and the skin in a trusted page of the running box: the focus
// settings reach MainFrame's view (a 7-pixel outline on a focused link after focusWidth 3), the
// link script colours the first text link and keeps the page's own load handler, a page widget
// made beside the page hands out its page's globals through its object, and skin downloads go
// only to trusted origins.
TEST_F(BoxRun, FocusStylePageWidgetsAndSkinInTrustedPages) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }</script>";
  std::ofstream(dir_ / "a.htm") << "<html><body>widget<script>var someGlobal = 42;"
                                   " function twice(n) { return 2 * n; }</script></body></html>";
  std::ofstream(dir_ / "focus.htm")
      << "<html><head><style>a { color: #123456; }</style></head><body>"
         "<a id='l1' href='#'>first</a> <a id='l2' href='#'><b>bold</b></a> <a id='l3' href='#'></a>"
      << check
      << "<script>var ownLoad = 0; window.onload = function () { ownLoad = 1; };"
         "t(function () { return [Tavrix.focusWidth, Tavrix.defaultFocusColor, Tavrix.focus.defaultAlinkColor].join(); });"
         "t(function () { Tavrix.focusWidth = 'no'; Tavrix.focusWidth = 1921; var a = Tavrix.focusWidth;"
         " Tavrix.focusWidth = 3; return a + ',' + Tavrix.focusWidth; });"
         "t(function () { Tavrix.defaultFocusColor = '#336699'; return Tavrix.defaultFocusColor; });"
         "t(function () { var f = Tavrix.focus; f.defaultFocusColor = '#abc'; var a = f.defaultFocusColor;"
         " f.defaultLinkColor = 'navy'; var b = f.defaultLinkColor; f.defaultLinkColor = 'Navy'; f.width = 3.9;"
         " f.defaultAlinkbgColor = 'teal';"
         " return [a, b, f.defaultLinkColor, f.width, f.defaultAlinkBgColor, Tavrix.focus === Tavrix.focus].join('/'); });"
         "Tavrix.focus.activeColor = '#ff0000';"
         "var p = Tavrix.pageWidgets;"
         "t(function () { return [p.create('w1'), p.create('w1', ''), p.create('w1', 'a.htm', 0, 0, 10, 20),"
         " p.create('w2', 'a.htm', 0), typeof p.w1, String(p.getByName('nope')), String(p.getStatus('nope'))].join(); });"
         "t(function () { var s = Tavrix.skin; return [String(s.download('pkg.zip')),"
         " s.download('http://evil.example/skin.zip'), s.appDownload(5), Tavrix.skin === Tavrix.skin].join(); });"
         "window.addEventListener('load', function () { setTimeout(function () {"
         " var l1 = document.getElementById('l1'); l1.focus();"
         " t(function () { return l1.style.backgroundColor; });"
         " t(function () { return ownLoad + ',' + getComputedStyle(document.getElementById('l2')).color; });"
         " Tavrix.debug('FOCUS ' + r.join('|'));"
         " var tries = 0, last = '', timer = setInterval(function () {"
         "  var w = null;"
         "  try { w = Tavrix.pageWidgets.getByName('w1'); last = (w && w.name) + ':' + (w && w.someGlobal); }"
         "  catch (e) { last = e.name + ':' + e.message; w = null; }"
         "  if ((!w || last !== 'w1:42') && ++tries < 600) return;"
         "  if (!w) { clearInterval(timer); Tavrix.debug('WIDGET none ' + last); return; }"
         "  clearInterval(timer); var q = [];"
         "  function u(f) { try { q.push(String(f())); } catch (e) { q.push(e.name + ':' + e.message); } }"
         "  u(function () { return w.someGlobal + ',' + w.twice(21) + ',' + w.name; });"
         "  u(function () { w.show(); return w.displayStatus + ',' + (w.status & 16); });"
         "  u(function () { w.withoutFocus = 2; w.priority = 0; return w.withoutFocus + ',' + w.priority; });"
         "  u(function () { w.name = 'x'; });"
         "  u(function () { Tavrix.pageWidgets.destroy('w1'); return String(w.name) + ',' + w.status; });"
         "  Tavrix.debug('WIDGET ' + q.join('|'));"
         " }, 100);"
         "}, 100); });</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "focus.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-commonjsi-level = 7\ndebug-webclient-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS ", 120s)) << log();
  std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(FOCUS 2,#FF8D1A,#000000|2,3|#336699|#AABBCC/#000080/#000080/3/#008080/false"
                      "|-5,-2,1,1,object,undefined,undefined|undefined,-1,-1,false"
                      "|rgb(255, 0, 0)|1,rgb(18, 52, 86))"),
            std::string::npos)
      << text;
  // The settings reach MainFrame's view: defaults at start, then a 7-pixel frame for width 3.
  expectInOrder(text, {"[WebClient] focus style 0: frame 5px, focus colour #ffff8d1a",
                       "[WebClient] focus style 12: frame 7px", "[WebClient] focus style 1: frame 7px, focus colour #ff336699",
                       "[WebClient] focus style 1: frame 7px, focus colour #ffaabbcc"});
  // The relative name resolves against the page being shown and reaches the glue (which has no
  // skin module here); the untrusted addresses never reach it.
  EXPECT_NE(text.find("Tavrix.skin.download(file://" + (dir_ / "pkg.zip").string() + ")\n[DVB][GLUE] AppDvbSkin_download absent"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("skin download from 'http://evil.example/skin.zip' refused: not a trusted origin"), std::string::npos);
  EXPECT_NE(text.find("skin download from '' refused: not a trusted origin"), std::string::npos);
  size_t downloads = 0;
  for (size_t at = text.find("AppDvbSkin_download absent"); at != std::string::npos;
       at = text.find("AppDvbSkin_download absent", at + 1))
    ++downloads;
  EXPECT_EQ(downloads, 1u);
  EXPECT_NE(text.find("PageWidget.create: url = file://" + (dir_ / "a.htm").string() + ", name = w1, rel = 1"),
            std::string::npos)
      << text;
  ASSERT_TRUE(waitForLog("Tavrix.debug(WIDGET ", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(WIDGET 42,42,w1|1,16|0,3"
                       "|TypeError:Attempt to set a property that is not settable.|undefined,0)"),
            std::string::npos)
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The box's script dialogs through the running box: alert("hi") shows "hi" in the alert's
// dialog page, which reads it from its own widget; OK (Enter) closes it; confirm gives true for
// OK and false for Escape; prompt gives back its field. A trusted page widget watches the dialog widgets from a web process
// of its own, since MainFrame's process waits in the dialog.
TEST_F(BoxRun, ScriptDialogsShowTheirMessageAndAnswerWithTheButtonPressed) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "watch.htm")
      << "<html><body><script>var seen = {};"
         "function look(name) { var d = Tavrix.pageWidgets.getByName(name);"
         " if (!d || d.displayStatus !== 1) { if (seen[name]) Tavrix.debug('GONE ' + name); seen[name] = ''; return; }"
         " var text = d.alertMessage + '|' + d.Dialog.shown();"
         " if (seen[name] !== text) { seen[name] = text; Tavrix.debug('SHOWN ' + name + ' ' + text); } }"
         "setInterval(function () { try { look('webAlert'); look('webConfirm'); look('webPrompt'); }"
         " catch (e) { Tavrix.debug('WATCH ' + e.name + ':' + e.message); } }, 100);"
         "Tavrix.debug('WATCH ready');</script></body></html>";
  std::ofstream(dir_ / "main.htm")
      << "<html><body>main<script>"
         "Tavrix.pageWidgets.create('watch', 'watch.htm', 0);"
         "document.addEventListener('keydown', function (e) {"
         " if (e.keyCode === 49) { var a = alert('hi'); Tavrix.debug('ALERT ' + a); }"
         " if (e.keyCode === 50) Tavrix.debug('CONFIRM ' + confirm('sure?'));"
         " if (e.keyCode === 51) Tavrix.debug('PROMPT ' + prompt('name?', 'abc'));"
         "});</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 4\n",
                                       "WATCH ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webAlert hi|hi)", 120s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(ALERT undefined)", 60s)) << log();

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webConfirm sure?|sure?)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CONFIRM true)", 60s)) << log();

  // The watcher notes the dialog gone before the next one shows the same text again.
  ASSERT_TRUE(waitForLog("Tavrix.debug(GONE webConfirm)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  const auto end = std::chrono::steady_clock::now() + 60s;
  size_t shows = 0;
  while (std::chrono::steady_clock::now() < end && shows < 2) {
    const std::string text = log();
    shows = 0;
    for (size_t at = text.find("SHOWN webConfirm sure?"); at != std::string::npos; at = text.find("SHOWN webConfirm sure?", at + 1))
      ++shows;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(shows, 2u) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CONFIRM false)", 60s)) << log();

  // The prompt's field starts with the default text, which Enter gives back.
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "3"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webPrompt name?|name?)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(PROMPT abc)", 60s)) << log();
  const std::string text = log();
  EXPECT_EQ(text.find("Tavrix.debug(WATCH ", text.find("Tavrix.debug(WATCH ready)") + 1), std::string::npos)
      << "the watcher never failed";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A select list through the running box: OK on the focused element opens the box's own pop-up
// list window over the page, in the element's font; Down, Down and OK choose the third item, and
// Back on a list opened again keeps the choice.
TEST_F(BoxRun, SelectListsOpenTheBoxsPopupWindowDrivenByKeys) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0'><select id='s' style='position:absolute;left:0;top:0;width:500px;"
         "height:300px;font:22px serif'><option>a</option><option>b</option><option>c</option><option>d</option>"
         "</select><script>var s = document.getElementById('s');"
         "s.addEventListener('change', function () { Tavrix.debug('CHANGE ' + s.value); });"
         "document.addEventListener('keydown', function (e) { if (e.keyCode === 49) Tavrix.debug('VALUE ' + s.value); });"
         "s.focus();" << debugOnceLoaded("READY") << "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("[WEB] popmenu rect", 60s)) << log();
  // The list is drawn in the element's font.
  EXPECT_NE(log().find("[WEB] popmenu font 'serif' 22px"), std::string::npos) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANGE c)", 60s)) << log();
  EXPECT_NE(log().find("[WEB] hide popmenu"), std::string::npos);

  // Opened again, moved and left with Back: the element keeps "c", and no change event comes.
  const size_t shown = log().size();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (log().find("[WEB] popmenu rect", shown) == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(log().find("[WEB] popmenu rect", shown), std::string::npos) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "BackSpace"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(VALUE c)", 60s)) << log();
  EXPECT_NE(log().find("[WEB] hide popmenu", shown), std::string::npos) << log();
  EXPECT_EQ(log().find("Tavrix.debug(CHANGE d)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The arrow keys of the remote move the focus between the links of a page in the running box:
// the first link takes the focus once the page has loaded, and each arrow moves it to the
// neighbour in its direction by the box's rules (the engine's own arrow navigation is off).
TEST_F(BoxRun, ArrowKeysMoveTheFocusBetweenTheLinksOfAPage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  auto link = [](const char *id, int left, int top) {
    return std::string("<a id='") + id + "' href='#' onfocus=\"Tavrix.debug('FOCUS ' + this.id)\" style='position:absolute;"
           "left:" + std::to_string(left) + "px;top:" + std::to_string(top) + "px;width:150px;height:50px'>" + id + "</a>";
  };
  std::ofstream(dir_ / "main.htm") << "<html><body style='margin:0'>" << link("a1", 100, 100) << link("a2", 400, 100)
                                   << link("b1", 100, 300) << link("b2", 400, 300)
                                   << "<script>" << debugOnceLoaded("READY") << "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webcore-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS a1)", 60s)) << log();
  const struct {
    const char *key, *focus;
  } steps[] = {{"Right", "a2"}, {"Down", "b2"}, {"Left", "b1"}, {"Up", "a1"}};
  for (const auto &s : steps) {
    const size_t before = log().size();
    ASSERT_TRUE(runOn(x, {"xdotool", "key", s.key}));
    const std::string seen = std::string("Tavrix.debug(FOCUS ") + s.focus + ")";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (log().find(seen, before) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(log().find(seen, before), std::string::npos) << s.key << "\n" << log().substr(before);
  }
  EXPECT_NE(log().find("focus moving, focus rect=(x=400, y=300, w=150, h=50)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A web notification through the running box: a trusted page may show one from the start,
// without asking; it opens the page widget "notification…" in the lower right, which loads the
// UI image's page with the title and body in its query; a click on its OK closes it, and the
// page gets "close".
TEST_F(BoxRun, ANotificationShowsItsWidgetWhichClosesWithOK) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path site = writeSite(
      {{"main.htm",
        "<html><body>main<script>"
        "Tavrix.debug('PERMISSION ' + Notification.permission);"
        "var n = new Notification('Hi there', { body: 'a & b=c' });"
        "n.onclose = function () { Tavrix.debug('CLOSED'); };"
        "</script></body></html>"}});
  // Served over loopback HTTP: the engine gives file pages no notifications.
  LoopbackPython pages(kFolderServer, site.string());
  ASSERT_GT(pages.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(pages.port);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = " + origin + "/main.htm\njs-trusted-origins = " + origin +
                                           "\nuse-tavrix-debug-print = yes\ndebug-webclient-level = 7\n",
                                       "PERMISSION ", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  EXPECT_TRUE(waitForLog("Tavrix.debug(PERMISSION granted)")) << log();
  // The widget loads the UI image's page with the encoded query, in the lower right.
  const std::string widgetUrl = "ui:///notification.htm?title=Hi%20there&body=a%20%26%20b%3Dc&icon=&name=notification";
  ASSERT_TRUE(waitForLog("[WebClient] finished url '" + widgetUrl, 120s)) << log();
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[WEB\] notification notification[0-9a-f]+ shown in widget [1-9])")))
      << text;
  EXPECT_NE(text.find("setDimension done (920,620,360,100)"), std::string::npos) << text;
  // OK sits in the widget's lower right corner: the widget is 360x100 at (920, 620).
  ASSERT_TRUE(runOn(x, {"xdotool", "mousemove", "--window", tv, "1250", "705", "click", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CLOSED)", 60s)) << log();
  EXPECT_NE(log().find("closed by its widget"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// One left click of the X pointer over the TV window reaches the page once: one mousedown, one
// mouseup and one click, and no touch (neither the window manager's tap nor the engine's touch
// handling adds a second click). A middle click afterwards marks the end: its mouseup, which
// comes after every event of the left click, reports the counts.
TEST_F(BoxRun, OneLeftClickGivesThePageOneClick) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0;width:1280px;height:720px'><script>var n = {};"
         "function seen(e) { n[e.type] = (n[e.type] || 0) + 1; Tavrix.debug('EVENT ' + e.type + ' ' + e.button);"
         " if (e.type === 'mouseup' && e.button === 1) Tavrix.debug('COUNTS down=' + (n.mousedown || 0) +"
         " ' up=' + (n.mouseup || 0) + ' click=' + (n.click || 0) + ' touch=' + (n.touchstart || 0)); }"
         "['mousedown', 'mouseup', 'click', 'touchstart', 'touchend'].forEach(function (t) {"
         " document.addEventListener(t, seen, true); });"
         "Tavrix.debug('READY');</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "mousemove", "--window", tv, "300", "200", "click", "1"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "click", "2"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(COUNTS ", 60s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(COUNTS down=2 up=2 click=1 touch=0)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

#ifdef BOX_SOFTWARE_DRIVER
// With a "software" instance given to the box (preloaded), a trusted page gets "software" and
// its upgrade object; without the loader module the upgrade server's write is handled and the
// progress is empty.
TEST_F(BoxRun, SoftwareUpgradeAnswersWithoutTheLoader) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "soft.htm")
      << "<html><body><script>var r = []; function t(f) { try { r.push(String(f())); }"
         " catch (e) { r.push(e.name + ':' + e.message); } }"
         "t(function () { return typeof software + ',' + typeof hardware; });"
         "t(function () { var u = software.upgrade; u.upgradeServer = 'http://127.0.0.1:1/v';"
         " return u.upgradeServer; });"
         "t(function () { return software.upgrade.getAllStatusProgress() === ''; });"
         "t(function () { return software.upgrade.fileSize; });"
         "t(function () { return software.OS; });"
         "Tavrix.debug('SOFT ' + r.join('|'));</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "soft.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-webclient-level = 10\n";
  env_ = {{"LD_PRELOAD", BOX_SOFTWARE_DRIVER}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SOFT ", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(SOFT object,undefined|null|true"
                       "|ReferenceError:Static value property defined with NULL getProperty callback.|undefined)"),
            std::string::npos)
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}
#endif

// An http page on loopback is not trusted: it gets no "Tavrix", "hardware", "SSL", "media" or
// "VOD".
TEST_F(BoxRun, AnUntrustedHttpPageSeesNoTavrix) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "probe.htm") << "<html><head><script>location.href = 'seen.htm?tavrix=' + typeof Tavrix"
                                       " + '&hardware=' + typeof hardware + '&ssl=' + typeof SSL"
                                       " + '&media=' + typeof media + '&vod=' + typeof VOD"
                                       " + '&player=' + typeof MediaPlayer + '&utility=' + typeof Utility"
                                       " + '&stock=' + typeof stock + '&portal=' + [typeof player, typeof MP3,"
                                       " typeof loader, typeof cdn, typeof globalvar, typeof logger].join('');"
                                       "</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << python.port
                                     << "/probe.htm\ndebug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?tavrix=undefined&hardware=undefined&ssl=undefined&media=undefined&vod=undefined"
                          "&player=undefined&utility=undefined&stock=undefined&portal=undefinedundefinedundefinedundefined"
                          "undefinedundefined", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page reads the stock viewer's selection through "stock": the box has no saved
// selection, so the list is empty; the members the viewer does not hand out answer as pages
// expect, and nothing of it can be written.
TEST_F(BoxRun, ATrustedPageReadsAnEmptyStockSelection) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "stock.htm")
      << "<html><body><script>function t(f) { try { return String(f()); } catch (e) { return e.name; } }"
         "var a = stock.selectStocks, b = stock.selectStocks;"
         "Tavrix.debug('STOCK ' + [typeof a, a.length, a !== b, stock.overlayCloseNotify(3),"
         " typeof stock.currentPara, t(function () { return stock.displaySet; }),"
         " t(function () { return stock.techIndexes; }), t(function () { stock.selectStocks = []; })].join());"
         "</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "stock.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-commonjsi-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("Tavrix.debug(STOCK object,0,true,0,undefined,ReferenceError,ReferenceError,TypeError)", 120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The portal objects in the running box, over the preloaded player front end: "player" calls
// back the page's pxPlayerCallback with the status and text of each event, through control's
// script post (a prepared clip made by ffmpeg, then a missing file); "MP3" opens a source
// beside the page; the placeholders and the speech objects (without speech modules) answer;
// "loader" walks the MainFrame back through its history and home, and ends the middleware.
TEST_F(BoxRun, PortalPagesDriveThePlayerAndTheHistoryAndEndTheMiddleware) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path clip = dir_ / "clip.ts", missing = dir_ / "missing.ts";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1"
                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts " + clip.string()).c_str()), 0);
  const std::string a = "file://" + (dir_ / "a.htm").string(), b = "file://" + (dir_ / "b.htm").string();
  std::ofstream(dir_ / "a.htm")
      << "<html><body><script>"
         "if (location.search === '?home') { Tavrix.debug('LOADER home'); loader.quit(); } else {"
         "Tavrix.debug('PORTAL ' + [typeof player, typeof MP3, typeof cdn, typeof globalvar, typeof logger,"
         " typeof vod, typeof loader, typeof media.TTS, typeof media.ASR, cdn.getCurrentIP(), globalvar.get('a'),"
         " logger.log('hello'), vod.guidToUrl('x'), media.TTS.open(), media.ASR.open(), player.version(),"
         " player.play(1)].map(String).join());"
         "var prepared = 0;"
         "function pxPlayerCallback(code, text) {"
         "  Tavrix.debug('PLAYER ' + code + ' ' + text);"
         "  if (code === 5202) {"
         "    if (++prepared === 1) player.loadAndPlay('file://" << missing.string() << "');"
         "    return;"
         "  }"
         "  player.stop(); MP3.open('none.mp3'); MP3.close();"
         "  loader.forwardFrom('" << a << "?home'); loader.forwardFrom('" << b << "');"
         "  loader.forwardFrom('" << a << "?never'); loader.backward(2);"
         "}"
         "Tavrix.debug('LOAD ' + player.load('file://" << clip.string() << "'));"
         "}</script></body></html>";
  std::ofstream(dir_ / "b.htm") << "<html><body><script>Tavrix.debug('LOADER b ' + location.href);"
                                   "loader.backHome();</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = " << a << "\njs-trusted-origins = file\n"
                                        "use-tavrix-debug-print = yes\ndebug-commonjsi-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_VOD_DRIVER}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(LOADER home)", 120s)) << log();
  // loader.quit ends the middleware in order; the simulator's window stays until it is closed.
  EXPECT_TRUE(waitForLog("[CONTROL]ControlMain_exit finished", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("Tavrix.debug(PORTAL object,object,object,object,object,object,object,object,object,null,null,"
                       "undefined,null,0,0,Tavrix-00.00.00,null)"),
            std::string::npos) << log();
  expectInOrder(log(), {"Tavrix.debug(LOAD true)", "Tavrix.debug(PLAYER 5202 play success)",
                        "Tavrix.debug(PLAYER 5202 play success)", "Tavrix.debug(PLAYER 2400 play error)",
                        "[MP3][APP][OMP3] MP3.open() real url = file://" + (dir_ / "none.mp3").string() + "!",
                        "Tavrix.debug(LOADER b " + b + ")", "Tavrix.debug(LOADER home)"});
}

// A one-second 660 Hz MP3 made by ffmpeg.
bool makeTone(const fs::path &file) {
  return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1"
                      " -ac 2 -c:a libmp3lame -b:a 128k " + file.string()).c_str()) == 0;
}

// The MP3 tests' server: files under /files/, requests noted in requests.log.
const std::string kMp3Server = "import runpy, sys; sys.argv = ['mp3_server.py', sys.argv[1]]; runpy.run_path('" +
                               std::string(BOX_MP3_SERVER) + "', run_name='__main__')";

// The 660 Hz tone reached SDL's disk output (the output is read again until it shows, for at
// most a minute: the last of the sound may still be on its way out).
void expectToneHeard(const fs::path &raw) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const nlohmann::json report = runAudioCheck(raw.string(), "--window 0.25 --threshold -40");
    bool heard = false;
    for (const auto &w : report["windows"])
      heard = heard || (w["rms_db"].get<double>() > -30 && std::abs(w["freq"].get<double>() - 660.0) < 15);
    if (heard) return;
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the tone was not heard: " << report.dump();
      return;
    }
    std::this_thread::sleep_for(250ms);
  }
}

// The MP3 module in the box: control initialises it on loop 1; a page's MP3, named relative to
// the MainFrame page and fetched over loopback HTTP, is opened through the exported interface
// by a module preloaded into the box, plays through the wave service (SDL's disk driver here),
// and its events 5400 and 5404 reach the page as system events; the module goes at the stop.
TEST_F(BoxRun, APageMp3PlaysAndItsEventsReachThePage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path www = dir_ / "www";
  fs::create_directories(www);
  ASSERT_TRUE(makeTone(www / "tone.mp3"));
  std::ofstream(www / "main.htm")
      << "<html><body><script>function note(p) { var x = new XMLHttpRequest(); x.open('GET', p, false);"
         " try { x.send(); } catch (e) {} }"
         "document.onsystemevent = function(e) { note('/sys?' + e.keyCode); return 0; };"
         "note('/ready');</script></body></html>";
  LoopbackPython files(kMp3Server, www.string());
  ASSERT_GT(files.port, 0);
  const std::string site = "http://127.0.0.1:" + std::to_string(files.port);
  std::ofstream(dir_ / "config.ini") << "homepage = " << site << "/files/main.htm\nsystem.window.daemon = no\n"
                                     << "debug-libmp3-level = 7\ndebug-webclient-level = 5\n";
  const auto requests = [&] { return readFile(www / "requests.log"); };
  const auto countOf = [&](const std::string &path) {
    const std::string text = requests();
    int n = 0;
    for (size_t at = text.find(path + "\n"); at != std::string::npos; at = text.find(path + "\n", at + 1)) ++n;
    return n;
  };
  const auto waitFor = [&](const std::string &path) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (countOf(path) == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    return countOf(path) > 0;
  };
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", (dir_ / "out.raw").string()},
          {"LD_PRELOAD", BOX_MP3_DRIVER},
          {"BOX_MP3_TRIGGER", (dir_ / "play").string()},
          {"BOX_MP3_URL", "tone.mp3"},
          {"BOX_MP3_TIMES", "2"}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  expectInOrder(log(), {"[MAIN] brellian_mp3_init.", "[HANDLE] brellian_mp3_event_proc handleid:",
                        "[MAIN] brellian_mp3_init ."});
  ASSERT_TRUE(waitFor("/ready")) << requests();
  std::ofstream(dir_ / "play") << "now";
  ASSERT_TRUE(waitFor("/sys?5404")) << requests() << log().substr(log().size() > 8000 ? log().size() - 8000 : 0);
  // Give a late event its chance to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countOf("/files/tone.mp3"), 1) << "the relative name resolves against the page";
  EXPECT_EQ(countOf("/sys?5400"), 2) << requests();
  EXPECT_EQ(countOf("/sys?5404"), 1) << requests();
  EXPECT_EQ(countOf("/sys?5401"), 0) << requests();
  // The tone reached the sound output.
  expectToneHeard(dir_ / "out.raw");
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[MP3] mp3 url = " + site + "/files/tone.mp3", "brellian_mp3_open success tone.mp3 2",
                        "Soundeffect_finalize", "brellian_mp3_finalize"});
}

// The sound folder of the page sound-effect checks with its 660 Hz tone.wav (made by ffmpeg).
bool makeSoundFolder(const fs::path &sounds) {
  fs::create_directories(sounds);
  return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1"
                      " -ac 2 -c:a pcm_s16le " + (sounds / "tone.wav").string()).c_str()) == 0;
}
// The box's settings for them: SDL's disk output in `dir`, the stand-in soundeffect module
// preloaded and started by the trigger file "go".
std::map<std::string, std::string> soundBoxEnv(const fs::path &dir) {
  return {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", (dir / "out.raw").string()},
          {"LD_PRELOAD", BOX_SOUND_DRIVER},
          {"BOX_SOUND_TRIGGER", (dir / "go").string()}};
}

// A page's sound effect in the running box: with a stand-in "soundeffect" module preloaded (it
// plays WAV files through the box's wave service and switches the browser's sound effects on),
// a key on the focused button plays the button's "onfocus" sound from the page's sound folder,
// and the tone reaches the box's sound output (SDL's disk driver here).
TEST_F(BoxRun, APagesSoundEffectReachesTheSoundOutputOnAKey) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path sounds = dir_ / "sounds";
  ASSERT_TRUE(makeSoundFolder(sounds));
  std::ofstream(dir_ / "main.htm")
      << "<html><head><meta name='soundFileDefaultPath' content='" << sounds.string() << "/'></head><body>"
      << "<button id=b style=\"soundeffect: onfocus 'tone.wav' 80 default 1\">b</button>"
         "<button id=up style=\"soundeffect: onfocus '../main.htm' 80\">up</button>"
         "<script>document.getElementById('b').focus();"
         "document.onkeydown = function(e) { if (e.keyCode == 66) document.getElementById('up').focus(); };"
      << debugOnceLoaded("SOUND ready") << "</script></body></html>";
  env_ = soundBoxEnv(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 5\n",
                                       "SOUND ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  std::ofstream(dir_ / "go") << "go";
  ASSERT_TRUE(waitForLog("[soundtest] registered")) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "a"}));
  ASSERT_TRUE(waitForLog("[soundtest] play 0 80 1", 60s)) << log();
  EXPECT_NE(log().find("[soundtest] open " + (sounds / "tone.wav").string() + " -> 0"), std::string::npos) << log();
  EXPECT_NE(log().find("[WebClient]SoundeffectPlay: process=onfocus, src=" + (sounds / "tone.wav").string() +
                       ", volume=80, times=1, ctrol=start, key=65"),
            std::string::npos)
      << log();
  expectToneHeard(dir_ / "out.raw");
  // A source that climbs out of the sound folder is refused before the module sees it (the page
  // moves the focus to that button on "b").
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "b"}));
  EXPECT_TRUE(waitForLog("[WebClient]composeSoundFilePath: '../main.htm' leaves the sound folder, refused", 60s))
      << log();
  EXPECT_EQ(log().find("[soundtest] open " + sounds.string() + "/../main.htm"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// An arrow moved by the box's own focus navigation in the running box: Right from a focused
// button with an onblur sound to a link plays the button's sound, heard on the sound output.
TEST_F(BoxRun, AnArrowMovedByTheBoxsNavigationPlaysTheBlurSoundOfTheElementLeft) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path sounds = dir_ / "sounds";
  ASSERT_TRUE(makeSoundFolder(sounds));
  std::ofstream(dir_ / "main.htm")
      << "<html><head><meta name='soundFileDefaultPath' content='" << sounds.string() << "'></head>"
      << "<body style='margin:0'>"
         "<button id=b style=\"position:absolute;left:100px;top:100px;width:150px;height:50px;"
         "soundeffect: onblur 'tone.wav' 80 default 1\">b</button>"
         "<a id=l href='#' onfocus=\"Tavrix.debug('FOCUS ' + this.id)\" style='position:absolute;left:400px;"
         "top:100px;width:150px;height:50px'>l</a>"
         "<script>document.getElementById('b').focus();" << debugOnceLoaded("SOUND ready") << "</script></body></html>";
  env_ = soundBoxEnv(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 5\n",
                                       "SOUND ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  std::ofstream(dir_ / "go") << "go";
  ASSERT_TRUE(waitForLog("[soundtest] registered")) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS l)", 60s)) << log();
  ASSERT_TRUE(waitForLog("[soundtest] play 0 80 1", 60s)) << log();
  EXPECT_NE(log().find("[WebClient]SoundeffectPlay: process=onblur, src=" + (sounds / "tone.wav").string() +
                       ", volume=80, times=1, ctrol=start, key=39"),
            std::string::npos)
      << log();
  expectToneHeard(dir_ / "out.raw");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The media player from a trusted page in the running box: the page builds a playlist whose
// entry names an MP3 file served over loopback HTTP and plays it. The entry goes to the MP3
// module (heard through SDL's disk driver), the page hears system event 768 and reads the
// player's record with Utility.getEvent, then null; releasing gives a player back for the next
// object; a channel stored with setConfig is joined by another player and replaces the MP3.
// Utility.setBrowserWindowAlpha(50) reaches control slot 14 as the byte 128, which the graphics
// layer hands on as 50 %.
TEST_F(BoxRun, APagePlaysAPlaylistThroughMediaPlayerAndReadsItsEvents) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path www = dir_ / "www";
  fs::create_directories(www);
  ASSERT_TRUE(makeTone(www / "tone.mp3"));
  LoopbackPython files(kMp3Server, www.string());
  ASSERT_GT(files.port, 0);
  const std::string tone = "http://127.0.0.1:" + std::to_string(files.port) + "/files/tone.mp3";
  std::ofstream(dir_ / "player.htm")
      << "<html><body><script>"
         "var m = new MediaPlayer(), id = m.getNativePlayerInstanceID(), started = false;"
         "var spare = new MediaPlayer(), spareId = spare.getNativePlayerInstanceID();"
         "Tavrix.debug('PLAYER ' + [typeof MediaPlayer, typeof Utility, id > 0, spareId > id, Utility.getEvent()].join());"
         "m.setPlaylistCycleFlag(0);"
         "m.setMedia('[{mediaUrl:\"" << tone << "\",mediaCode:\"c1\",entryID:\"e1\"}]');"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode === 768) {"
         "    for (var ev = Utility.getEvent(); ev !== null; ev = Utility.getEvent())"
         "      Tavrix.debug('EVENT ' + [ev.type, ev.instance_id === id, ev.media_code, ev.entry_id, ev.channel_code].join());"
         "    Tavrix.debug('DRAINED ' + String(Utility.getEvent()));"
         "  }"
         "  if (e.keyCode === 5400 && !started) {"
         "    started = true;"
         "    Utility.setBrowserWindowAlpha(50);"
         "    var released = spare.releaseMediaPlayer(), next = new MediaPlayer();"
         "    Tavrix.debug('RELEASED ' + [released, spare.getMediaCount(), String(spare.getNativePlayerInstanceID()),"
         "                 next.getNativePlayerInstanceID() === spareId, next.close()].join());"
         "    var c = new MediaPlayer();"
         "    c.setPlaylistCycleFlag(1);"
         "    MediaPlayer.setConfig('Channel', 'ChannelID=tone,UserChannelID=5,ChannelURL=" << tone << ",');"
         "    c.joinChannel('5');"
         "    Tavrix.debug('JOINED ' + [c.getChannelNum(), c.getStatus()].join());"
         "  }"
         "  return 0;"
         "};"
         "m.playFromStart();"
         "Tavrix.debug('PLAYING ' + [m.getStatus(), m.getCurrentIndex(), m.getEntryID(), String(m.fastForward('4')),"
         "             m.getSpeed()].join());"
         "</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "player.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\ndebug-commonjsi-level = 7\n"
                                        "debug-libmp3-level = 7\ndebug-graphics-level = 50\n";
  env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir_ / "out.raw").string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EVENT EVENT_GO_CHANNEL", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(JOINED ", 120s)) << log();
  const std::string text = log();
  // The page event may reach the page while its script still runs: PLAYING stands apart. The
  // entry plays again and again (cycle flag 0), the channel without end (cycle flag 1).
  expectInOrder(text, {"Tavrix.debug(PLAYER object,object,true,true,)", "brellian_mp3_open success " + tone + " 9999",
                       "Tavrix.debug(EVENT EVENT_MEDIA_BEGINING,true,c1,e1,c1)", "Tavrix.debug(DRAINED null)",
                       "Tavrix.debug(RELEASED 0,0,null,true,0)", "brellian_mp3_open success " + tone + " -1",
                       "Tavrix.debug(EVENT EVENT_GO_CHANNEL,false,,,tone)"});
  EXPECT_NE(text.find("Tavrix.debug(JOINED 5,play)"), std::string::npos) << text;
  EXPECT_NE(text.find("Tavrix.debug(PLAYING play,1,e1,null,1)"), std::string::npos) << text;
  // The byte reached the display and the percentage the graphics device.
  EXPECT_NE(text.find("dtx_graphics_setCurrent, display set opacity=128,"), std::string::npos) << text;
  EXPECT_NE(text.find("dtx_graphics_setCurrent, set opacity=50,"), std::string::npos) << text;
  // The tone reached the sound output.
  expectToneHeard(dir_ / "out.raw");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Pages reach each other through the box: EventFrame calls a function of MainFrame's page
// through Tavrix.mainFrame (it runs in MainFrame), and MainFrame reads its own window there.
TEST_F(BoxRun, TavrixMainFrameIsMainFramesOwnWindowAndReachableFromTheEventFrame) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>var seenHere = [];"
         "function someFunction(a, b, c) { seenHere.push(a + b + c); Tavrix.debug('MAINRAN ' + seenHere.join());"
         " return 2 * (a + b + c); }"
         "Tavrix.debug('MAINSELF ' + (Tavrix.mainFrame === window) + ' ' + typeof Tavrix.eventFrame);"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm")
      << "<html><body><script>var tries = 0; function attempt() {"
         " var m = Tavrix.mainFrame; var ready = false; try { ready = m && typeof m.someFunction == 'function'; } catch (e) {}"
         " if (ready) { Tavrix.debug('EVENTCALL ' + m.someFunction(10, 20, 12) + ' ' + (m === window)); return; }"
         " if (++tries < 300) setTimeout(attempt, 100); }"
         " attempt();</script></body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm"))
    GTEST_SKIP() << "the engine did not start: " << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAINSELF true object)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENTCALL 84 false)", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(MAINRAN 42)"), std::string::npos) << "the call ran in MainFrame";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A global object registered by MainFrame's page is one object on every page: EventFrame sees
// it at once and on a page loaded later, changes on either side read back on the other, the
// registering page's own property is left alone, unregistering a name never registered sets
// undefined everywhere; when MainFrame's page goes, the name reads undefined in EventFrame and
// a function EventFrame kept raises "frame gone".
TEST_F(BoxRun, AGlobalObjectRegisteredByMainFrameIsOneObjectOnEveryPageUntilItsPageGoes) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>var mine = 'own value';"
         "var shared = {count: 1, hello: function (x) { return 'hello ' + x; }};"
         "Tavrix.registerGlobalObject('mine', {other: true});"
         "Tavrix.registerGlobalObject('shared', shared);"
         "shared.count = 2;"
         "Tavrix.debug('MAIN registered ' + mine);"
         "var tries = 0; function wait() {"
         " if (shared.fromEvent) { Tavrix.debug('MAIN reads ' + shared.fromEvent);"
         "  Tavrix.unregisterGlobalObject('neverRegistered'); setTimeout(function () { location.href = 'away.htm'; }, 300);"
         "  return; }"
         " if (++tries < 600) setTimeout(wait, 100); } wait();</script></body></html>";
  std::ofstream(dir_ / "away.htm") << "<html><body>away</body></html>";
  std::ofstream(dir_ / "event.htm")
      << "<html><body><script>var tries = 0; function wait() {"
         " if (typeof shared == 'object' && shared) { Tavrix.debug('EVENT1 ' + shared.count + ' ' + shared.hello('x'));"
         "  location.href = 'event2.htm'; return; }"
         " if (++tries < 600) setTimeout(wait, 100); } wait();</script></body></html>";
  std::ofstream(dir_ / "event2.htm")
      << "<html><body><script>Tavrix.debug('EVENT2 ' + typeof shared + ' ' + shared.count + ' ' + mine.other);"
         "var keptHello = shared.hello; shared.fromEvent = 'written in EventFrame';"
         "var tries = 0; function wait() {"
         " if (typeof shared == 'undefined') { var r; try { keptHello('y'); r = 'called'; } catch (e) { r = e.message; }"
         "  Tavrix.debug('EVENT2 after ' + r + ' ' + ('neverRegistered' in window)); return; }"
         " if (++tries < 600) setTimeout(wait, 100); } wait();</script></body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-commonjsi-level = 4\n"))
    GTEST_SKIP() << "the engine did not start: " << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN registered own value)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT1 2 hello x)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT2 object 2 true)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN reads written in EventFrame)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT2 after frame gone true)", 120s)) << log();
  EXPECT_NE(log().find("[Tavrix] global object 'shared' dropped: the page that registered it has gone"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The zorozoza engine in the box: a font image whose font.xml gives "Arial" an STCF face
// (written by tools/stcf) makes it the face the version watermark lays out and draws with.
// The watermark's width is the text's width by the reference renderer of the same outlines,
// and its glyphs reach the screen dump through the zorozoza cairo user font.
TEST_F(BoxRun, TheWatermarkDrawsWithAnStcfFaceFromTheFontImage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stage = dir_ / "font-stage";
  fs::create_directories(stage);
  fs::create_directories(dir_ / "FS-ROOT");
  const std::string font = (stage / "cjk.stc").string();
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + BOX_STCF_GEN + "' '" + font + "'").c_str()), 0);
  fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", stage / "yhFont.ttf");
  std::ofstream(stage / "font.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<font>\n"
                                       "  <defaultFace>Arial</defaultFace>\n"
                                       "  <face><faceName>Arial</faceName><fileName>cjk.stc</fileName></face>\n"
                                       "</font>\n";
  ASSERT_EQ(std::system((std::string(BOX_RDFSPACK) + " --format 2 -o '" + (dir_ / "FS-ROOT" / "xfont.dat").string() +
                         "' '" + stage.string() + "'")
                            .c_str()),
            0);
  std::ofstream(dir_ / "config.ini") << "frame-to-png = yes\ndebug-watermark-level = 7\nset-system-info = yes\n"
                                        "debug-fontmanager-level = 7\ndebug-zorozoza-level = 7\n"
                                        "system-info-version-show = Tavrix Box 3.0.1\n"
                                        "system-info-uvo-lib-type = release\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[Watermark] _run waittime:60000 visiable:1")) << log();
  std::string text = log();
  EXPECT_NE(text.find("[FONT][FontManager] ready: current engine 0 (zorozoza)"), std::string::npos) << text;
  std::smatch place;
  ASSERT_TRUE(std::regex_search(text, place, std::regex(R"(\[Watermark\] _layout screen 1280x720: window \((\d+),(\d+)\) (\d+)x(\d+))")))
      << text;
  const int x = std::stoi(place[1]), y = std::stoi(place[2]), w = std::stoi(place[3]), h = std::stoi(place[4]);
  // The reference renderer's advances of the text at the watermark's 24 px.
  std::string codes;
  for (char c : std::string("Tavrix Box 3.0.1")) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %04x", static_cast<unsigned char>(c));
    codes += hex;
  }
  FILE *p = popen((std::string(BOX_PYTHON) + " '" + BOX_STCF_RASTER + "' '" + font + "' 24 24 256 1 0 0" + codes).c_str(), "r");
  ASSERT_NE(p, nullptr);
  int expectedWidth = 0, glyphs = 0;
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    unsigned code = 0;
    int result = -1, advance = 0;
    if (std::sscanf(line, "%x %d %d", &code, &result, &advance) == 3 && result == 0) {
      expectedWidth += advance;
      ++glyphs;
    }
  }
  pclose(p);
  EXPECT_EQ(glyphs, 16);
  EXPECT_EQ(w, expectedWidth);
  // The overlay's green stands in its window in a screen dump.
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
         "x, y, w, h = map(int, sys.argv[2:6])\ninside = 0\n"
         "for yy in range(y, y + h):\n  for xx in range(x, x + w):\n"
         "    r, g, b, a = im.getpixel((xx, yy))\n"
         "    if g > 0x40 and g > r + 0x30 and g > b: inside += 1\n"
         "print(inside)\n";
  fs::path shot;
  int inside = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (inside <= 100 && std::chrono::steady_clock::now() < end) {
    fs::path last;
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
      if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("screen_", 0) == 0 &&
          entry.path().filename() > last.filename())
        last = entry.path();
    if (!last.empty() && last != shot) {
      const std::string command = std::string(BOX_PYTHON) + " '" + (dir_ / "count.py").string() + "' '" +
                                  last.string() + "' " + std::to_string(x) + " " + std::to_string(y) + " " +
                                  std::to_string(w) + " " + std::to_string(h) + " 2>/dev/null";
      if (FILE *c = popen(command.c_str(), "r")) {
        if (std::fscanf(c, "%d", &inside) == 1) shot = last;
        pclose(c);
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  // The cairo user font drew the text's spaces (its metrics line) with the font's 24 px.
  EXPECT_NE(text.find("fontMetrics(24,24,0,24,1,26,24,8)"), std::string::npos) << text;
  ASSERT_FALSE(shot.empty()) << "no screen dump";
  EXPECT_GT(inside, 100) << shot;
}

// The quick-show overlay of the browser application in the running box: a module sets it to
// the UI image's busy animation through the "browserapp" table; the OSD painter then animates
// it in the middle of the screen, above a still page, and nothing else on the screen moves.
TEST_F(BoxRun, TheQuickShowOverlayAnimatesTheBusyPictureOfTheUiImage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "still.htm") << "<html><body style=\"background:#203040;margin:0\"></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "still.htm").string()
                                     << "\ndebug-window-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_OSD_DRIVER},
          {"BOX_OSD_TRIGGER", (dir_ / "go").string()},
          {"BOX_OSD_NAME", "ui://busy.gif"},
          {"BOX_OSD_RECT", "0,0,64,64"}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  auto shoot = [&] {
    Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
    return w ? grab(x, w) : Shot{};
  };
  // The page is on the screen first.
  ASSERT_TRUE(waitUntil([&] {
    const Shot s = shoot();
    return s.width == 1280 && s.height == 720 && s.at(10, 10) == 0x203040;
  })) << "the still page never showed";
  std::ofstream(dir_ / "go") << "go";
  ASSERT_TRUE(waitForLog("[OSD] paint 575 295 130 130.")) << log();
  const int rx = 575, ry = 295, rw = 130, rh = 130;
  auto inside = [&](int xx, int yy) { return xx >= rx && xx < rx + rw && yy >= ry && yy < ry + rh; };
  // Pairs of dumps 200 ms apart: the animation changes inside its rectangle, the page around
  // it stays as it was.
  bool moved = false;
  int changedOutside = 0;
  for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
    const Shot a = shoot();
    std::this_thread::sleep_for(200ms);
    const Shot b = shoot();
    ASSERT_EQ(a.width, 1280);
    ASSERT_EQ(b.width, 1280);
    int in = 0, out = 0;
    for (int yy = 0; yy < 720; ++yy)
      for (int xx = 0; xx < 1280; ++xx)
        if (a.at(xx, yy) != b.at(xx, yy)) ++(inside(xx, yy) ? in : out);
    changedOutside += out;
    moved = in > 0;
    // The overlay covers the page: the busy picture's dark ground, not the page's colour.
    EXPECT_NE(b.at(rx + 2, ry + 2), 0x203040u);
  }
  XCloseDisplay(x);
  EXPECT_TRUE(moved) << "the animation did not move";
  EXPECT_EQ(changedOutside, 0);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[OSD] osd_paint_load file:ui://busy.gif"), std::string::npos);
}

// Thumbnails of pictures for pages of the running box. A trusted file page shows twelve
// pictures of a folder under FS-ROOT in thumbnail mode and two of a folder outside it: all at
// their reduced size, with src reading each picture's own address; the folder under FS-ROOT gets a Thumbs.db (read back
// by olefile) when the box stops, the one outside none. The next start decodes none of the
// twelve. An untrusted frame inside the trusted page (a srcdoc frame) and an untrusted file
// page get thumbnails and write nothing.
TEST_F(BoxRun, ThumbnailsOfLocalPicturesComeFromTheFoldersThumbsDbOnTheNextVisit) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path photos = dir_ / "FS-ROOT" / "usb" / "photos";
  const fs::path outside = dir_ / "outside";
  const fs::path shared = dir_ / "FS-ROOT" / "usb" / "shared";
  const fs::path framed = dir_ / "FS-ROOT" / "usb" / "framed";
  for (const fs::path &p : {photos, outside, shared, framed}) fs::create_directories(p);
  // 640 x 480 JPEGs by Pillow, each of its own colour.
  std::ofstream(dir_ / "make.py") << "import sys\nfrom PIL import Image\n"
                                     "for i, path in enumerate(sys.argv[1:]):\n"
                                     "  Image.new('RGB', (640, 480), (20 * i, 255 - 20 * i, 100)).save(path, 'JPEG')\n";
  std::string make = std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "'";
  for (int i = 0; i < 12; ++i) make += " '" + (photos / ("p" + std::to_string(i) + ".jpg")).string() + "'";
  for (int i = 0; i < 2; ++i) make += " '" + (outside / ("o" + std::to_string(i) + ".jpg")).string() + "'";
  for (int i = 0; i < 3; ++i) make += " '" + (shared / ("s" + std::to_string(i) + ".jpg")).string() + "'";
  make += " '" + (framed / "f0.jpg").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A page of pictures in thumbnail mode (half by the attribute, half by a style declaration)
  // that reports, once all have loaded, each one's size and whether src still reads the
  // picture's own address.
  auto gallery = [&framed](const std::vector<fs::path> &pictures, bool report) {
    std::string html = "<html><body>";
    if (report) html += "<iframe srcdoc=\"<img thumbnail src='file://" + (framed / "f0.jpg").string() + "'>\"></iframe>";
    for (size_t i = 0; i < pictures.size(); ++i)
      html += std::string(i % 2 ? "<img style=\"border: 0; thumbnail: yes\"" : "<img thumbnail") + " src=\"file://" +
              pictures[i].string() + "\">";
    html += "<script>var imgs = document.images;"
            "var timer = setInterval(function () { var r = [], own = 0;"
            "  for (var i = 0; i < imgs.length; ++i) {"
            "    if (!imgs[i].complete || !imgs[i].naturalWidth) return;"
            "    r.push(imgs[i].width + 'x' + imgs[i].height);"
            "    if (imgs[i].src.indexOf('file:') === 0) ++own; }"
            "  clearInterval(timer);";
    html += report ? "  Tavrix.debug('thumbs ' + r.join(' ') + ' own ' + own);" : "";
    html += "}, 100);</script></body></html>";
    return html;
  };
  std::vector<fs::path> trustedPictures;
  for (int i = 0; i < 12; ++i) trustedPictures.push_back(photos / ("p" + std::to_string(i) + ".jpg"));
  for (int i = 0; i < 2; ++i) trustedPictures.push_back(outside / ("o" + std::to_string(i) + ".jpg"));
  std::ofstream(dir_ / "gallery.htm") << gallery(trustedPictures, true);
  std::ofstream(dir_ / "event.htm") << "<html><body></body></html>";
  std::string sizes;
  for (int i = 0; i < 14; ++i) sizes += std::string(i ? " " : "") + "106x80";
  auto decodes = [&](const std::string &folder) {
    const std::string text = log();
    int n = 0;
    for (size_t at = text.find("[THUMB] decode " + folder); at != std::string::npos;
         at = text.find("[THUMB] decode " + folder, at + 1))
      ++n;
    return n;
  };

  for (int visit = 1; visit <= 2; ++visit) {
    SCOPED_TRACE("visit " + std::to_string(visit));
    fs::remove(dir_ / "debug.log");  // the log of this start only
    ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "gallery.htm", dir_ / "event.htm",
                                        "debug-webcore-level = 7\n"))
        << log();
    ASSERT_TRUE(waitForLog("thumbs " + sizes + " own 14")) << log();
    ASSERT_TRUE(waitUntil([&] { return decodes(framed.string()) == 1; })) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(framed / "Thumbs.db")) << "an untrusted frame wrote a Thumbs.db";
    EXPECT_EQ(decodes(photos.string()), visit == 1 ? 12 : 0);
    EXPECT_EQ(decodes(outside.string()), 2) << "a folder outside FS-ROOT keeps no thumbnails";
    EXPECT_FALSE(fs::exists(outside / "Thumbs.db"));
    // olefile reads the folder's Thumbs.db: twelve thumbnail streams and the catalog.
    const fs::path ref = dir_ / ("ref" + std::to_string(visit));
    ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + BOX_THUMBS_REFERENCE + "' '" + (photos / "Thumbs.db").string() +
                           "' '" + ref.string() + "'")
                              .c_str()),
              0);
    std::ifstream catalog(ref / "catalog.txt");
    std::vector<std::string> names;
    for (std::string id, name; catalog >> id >> name;) names.push_back(name);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "p0.jpg");
    EXPECT_EQ(names.back(), "p9.jpg");
  }

  // An untrusted file page: thumbnails, and no Thumbs.db.
  std::ofstream(shared / "index.htm") << gallery({shared / "s0.jpg", shared / "s1.jpg", shared / "s2.jpg"}, false);
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (shared / "index.htm").string()
                                     << "\ndebug-webcore-level = 7\n";
  fs::remove(dir_ / "debug.log");
  launch(server.name());
  ASSERT_TRUE(waitUntil([&] { return decodes(shared.string()) == 3; })) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(shared / "Thumbs.db"));
}

// The box's page scripts in an untrusted http home page: it reads the navigator texts of
// config.ini, and the page size it declares reaches the window system.
TEST_F(BoxRun, AnHttpPageReadsTheBoxsNavigatorAndDeclaresItsPageSize) {
  const fs::path site = writeSite({{"nav.htm", "<html><head><meta name='page-view-size' content='960*540'><script>"
                                               "location.href = 'seen.htm?' + encodeURIComponent([navigator.appName,"
                                               " navigator.appVersion, navigator.userAgent].join('|'));"
                                               "</script></head></html>"},
                                   {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string home = "http://127.0.0.1:" + std::to_string(python.port) + "/nav.htm";
  std::ofstream(dir_ / "config.ini") << "homepage = " << home << "\napp-name = Box Name\nuser-agent = BoxAgent/2\n"
                                     << "debug-webclient-level = 10\ndebug-webcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?Box%20Name%7CTavrix3.0%20brellian%7CBoxAgent%2F2", 120s)) << log();
  EXPECT_TRUE(waitForLog("[WEB] meta set page size: url = " + home + ",w=960,h=540")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(BoxRun, AnHttpPageGetsTheBoxsStyleRulesAndKeepsItsFocusOutline) {
  // The page's :focus rule tries to take the outline away; the box's focus frame (5 px in the
  // default focus colour) stays. Opacity 0.2 is applied as 0.8, lengths read as numbers,
  // shadows are off and data URLs are PNG.
  const fs::path site = writeSite(
      {{"style.htm",
        "<!DOCTYPE html><html><head><style>a:focus{outline-width:0}#o{opacity:0.2}"
        "#s{text-shadow:1px 1px #f00}</style></head><body>"
        "<a id=l href='#'>link</a><div id=o style='width:100px'>o</div><p id=s>s</p><canvas id=c></canvas>"
        "<script>window.addEventListener('load', function () { setTimeout(function () {"
        " var l = document.getElementById('l'); l.focus(); var f = getComputedStyle(l);"
        " var o = getComputedStyle(document.getElementById('o'));"
        " location.href = 'seen.htm?' + encodeURIComponent(['focus', document.hasFocus(), l.matches(':focus'),"
        "  f.outlineWidth, f.outlineStyle, f.outlineColor, 'opacity', o.opacity, typeof o.width, o.width,"
        "  getComputedStyle(document.getElementById('s')).textShadow,"
        "  document.getElementById('c').toDataURL('image/jpeg').slice(0, 15)].join(' '));"
        "}, 100); });</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string home = "http://127.0.0.1:" + std::to_string(python.port) + "/style.htm";
  std::ofstream(dir_ / "config.ini") << "homepage = " << home << "\nget-compute-style = yes\nanti-opacity = yes\n"
                                     << "use-force-focus = yes\ndebug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?focus%20true%20true%205px%20solid%20rgb(255%2C%20141%2C%2026)%20opacity%200.8%20"
                         "number%20100%20none%20data%3Aimage%2Fpng",
                         120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A page declaring "Page-Enter" comes in through its reveal in the running box: the box reads
// the declaration, composes the page over what the screen showed tick by tick, and the page's
// root and its elements read their transition texts back once the effect is over (the page
// asks its server for "over.txt" until the test, having seen the effect end in the log, puts
// it there: the first paint that starts the effect may come late on a busy machine).
TEST_F(BoxRun, AnHttpPageEntersThroughItsRevealTransition) {
  const fs::path site = writeSite(
      {{"enter.htm",
        "<html><head><meta http-equiv='Page-Enter' content='revealTrans(duration=1,transition=5)'></head>"
        "<body style='background:#204080'><div id=d style='width:80px;height:40px;background:#fff;"
        "filter:revealTrans(transition=3,duration=1,progress=0.5)'></div><script>"
        "function look() { fetch('over.txt', {cache: 'no-store'}).then(function (r) {"
        " if (!r.ok) return setTimeout(look, 100);"
        " location.href = 'seen.htm?' + encodeURIComponent([document.documentElement.style.filter,"
        "  document.getElementById('d').style.filter].join(' '));"
        "}, function () { setTimeout(look, 100); }); }"
        "window.addEventListener('load', look);</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string home = "http://127.0.0.1:" + std::to_string(python.port) + "/enter.htm";
  std::ofstream(dir_ / "config.ini") << "homepage = " << home << "\ndebug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("[WEB] pageEnterEffect op=5", 120s)) << log();
  EXPECT_TRUE(waitForLog("[WEB] pageEnterEffect duration=1.000000")) << log();
  ASSERT_TRUE(waitForLog("[WEB] page-enter effect of MainFrame done after", 120s)) << log();
  std::ofstream(site / "over.txt") << "over";
  EXPECT_TRUE(waitForLog("seen.htm?revealTrans(transition%3D5%2Cduration%3D1%2Cprogress%3D1)%20"
                         "revealTrans(transition%3D3%2Cduration%3D1%2Cprogress%3D0.5)",
                         60s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A built-in plug-in registered in the running box serves an <object> of a trusted page: its
// instance gets the element's names, a window over the element's box in which it paints, and
// the page's posted data with the address made absolute.
TEST_F(BoxRun, ABuiltInPluginServesAnObjectOfATrustedPage) {
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0;background:#ffffff'>"
         "<object id='o' type='application/x-tavrix-lyric-plugin' width='160' height='96'"
         " style='position:absolute;left:200px;top:120px'></object><script>"
         // Until the test has registered the plug-in the box has none: the page tries again.
         "setTimeout(function() { if (!document.getElementById('o').postData('url:a.htm')) location.reload(); }, 1500);"
         "</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchWithCheckerPlugin(server.name());
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("[checker] new application/x-tavrix-lyric-plugin|id=o|type=application/x-tavrix-lyric-plugin"
                         "|width=160|height=96", 120s)) << log();
  EXPECT_TRUE(waitForLog("[checker] window 200 120 160 96", 60s)) << log();
  EXPECT_TRUE(waitForLog("[checker] paint", 60s)) << log();
  EXPECT_TRUE(waitForLog("[checker] post url:file://" + (dir_ / "a.htm").string(), 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The element of a built-in plug-in's instance in the running box: the plug-in reads its
// <object> through the browser's script object for it (its id, and an attribute by
// getAttribute), and what it sets on that object the page reads on its own element.
TEST_F(BoxRun, ABuiltInPluginReadsAndMarksItsObjectElement) {
  std::ofstream(dir_ / "main.htm")
      << "<html><body><object id='o' type='application/x-tavrix-lyric-plugin' width='16' height='16'"
         " data-song='moon river'></object><script>var o = document.getElementById('o');"
         // Until the test has registered the plug-in the box has none: the page tries again.
         "setTimeout(function() { if (!o.postData('element:data-song')) location.reload(); }, 1500);"
         "var look = setInterval(function() { if (o.pluginMark === undefined) return;"
         " clearInterval(look); Tavrix.debug('MARK ' + o.pluginMark); }, 100);</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchWithCheckerPlugin(server.name());
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("[checker] element id=o data-song=moon river\n", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MARK from the plug-in)", 60s)) << log();
  EXPECT_EQ(log().find("[checker] element mark refused"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The photo viewer plug-in in the running box: a trusted page's object shows the pictures of a
// box folder in the viewer's window at the object's place (screen dumps), its "onplugindata"
// function hears of every drawn picture, "next" and "switch:1" change them, and a second
// object, named by the viewer's class id alone, writes its picture back turned at
// "rotateright:1". An untrusted page in the event frame gets no viewer: its rotation reaches
// nothing and its picture stays as it was.
TEST_F(BoxRun, ThePhotoViewerShowsAFoldersPicturesOverItsObjectAndTellsThePage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  for (const char *folder : {"photos", "turn", "keep"}) fs::create_directories(root / folder);
  std::ofstream(dir_ / "make.py") << "import sys\nfrom PIL import Image\n"
                                     "Image.new('RGB', (320, 240), (255, 0, 0)).save(sys.argv[1])\n"
                                     "Image.new('RGB', (320, 240), (0, 255, 0)).save(sys.argv[2])\n"
                                     "Image.new('RGB', (320, 240), (0, 0, 255)).save(sys.argv[3])\n"
                                     "for path in sys.argv[4:]:\n"
                                     "  im = Image.new('RGB', (640, 480), (250, 250, 0))\n"
                                     "  im.paste((0, 0, 0), (0, 0, 320, 240))\n"
                                     "  im.save(path, 'PNG')\n";
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" +
                         (root / "photos" / "a.png").string() + "' '" + (root / "photos" / "b.png").string() + "' '" +
                         (root / "photos" / "c.png").string() + "' '" + (root / "turn" / "x.PNG").string() + "' '" +
                         (root / "keep" / "y.png").string() + "'")
                            .c_str()),
            0);
  const std::string kept = readFile(root / "keep" / "y.png");
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "probe.htm")
      << "<html><body><object id='u' type='application/x-tavrix-photo-plugin' width='100' height='100'>"
         "<param name='url' value='/keep/'></object><script>setTimeout(function () {"
         " var r = document.getElementById('u').postData('rotateright:1');"
         " location.href = 'seen.htm?posted=' + r; }, 1500);</script></body></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0;background:#ffffff'>"
         "<object id='o' type='application/x-tavrix-photo-plugin' width='320' height='240' onplugindata='shown'"
         " style='position:absolute;left:200px;top:120px'><param name='url' value='/photos/'>"
         "<param name='order' value='filename'><param name='duration' value='1'></object>"
         "<object id='r' classid='tavrix:photobrowser' width='320' height='240' onplugindata='turned'"
         " style='position:absolute;left:700px;top:120px'><param name='url' value='/turn/'>"
         "<param name='backgroundcolor' value='000000'></object><script>"
         "var sent = {};"
         "function once(key, f) { if (!sent[key]) { sent[key] = 1; setTimeout(f, 300); } }"
         "function shown(t) { Tavrix.debug('photo ' + t); var o = document.getElementById('o');"
         "  if (t.indexOf('URL:a.png;') === 0) once('next', function () { o.postData('next'); });"
         "  if (t.indexOf('URL:b.png;') === 0) once('switch', function () { o.postData('switch:1'); }); }"
         "function turned(t) { Tavrix.debug('turn ' + t); var r = document.getElementById('r');"
         "  once('turn', function () { r.postData('rotateright:1'); }); }"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>location.href = 'http://127.0.0.1:" << python.port
                                    << "/probe.htm';</script></body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm",
                               "frame-to-png = yes\ndebug-photo-level = 7\ndebug-webcore-level = 7\n")) {
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    FAIL() << log();
  }
  EXPECT_TRUE(waitForLog("Tavrix.debug(photo URL:a.png;ORIGINALSIZE:320*240;NOWSIZE:320*240;BYTES:", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(photo URL:b.png;ORIGINALSIZE:320*240;NOWSIZE:320*240;BYTES:", 60s)) << log();
  // The slide show: c.png a duration later, then around to a.png again.
  EXPECT_TRUE(waitForLog("Tavrix.debug(photo URL:c.png;", 60s)) << log();
  const size_t third = log().find("Tavrix.debug(photo URL:c.png;");
  const auto wrapped = [&] {
    const std::string text = log();
    return third != std::string::npos && text.find("Tavrix.debug(photo URL:a.png;", third) != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!wrapped() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(wrapped()) << log();
  // The turned picture is written back and shown again from its file.
  EXPECT_TRUE(waitForLog("Tavrix.debug(turn URL:x.PNG;ORIGINALSIZE:480*640;", 60s)) << log();
  // The untrusted page: no viewer, nothing posted, its picture unchanged.
  EXPECT_TRUE(waitForLog("seen.htm?posted=false", 60s)) << log();
  EXPECT_NE(log().find("plug-in 'application/x-tavrix-photo-plugin' of an untrusted frame"), std::string::npos);

  // A screen dump with one of the folder's pictures exactly over the first object's box.
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
         "inside = outside = 0\n"
         "for yy in range(100, 380, 2):\n  for xx in range(180, 540, 2):\n"
         "    if im.getpixel((xx, yy)) in ((255, 0, 0), (0, 255, 0), (0, 0, 255)):\n"
         "      if 200 <= xx < 520 and 120 <= yy < 360: inside += 1\n      else: outside += 1\n"
         "print(inside, outside)\n";
  int bestInside = 0, bestOutside = -1;
  for (const auto &entry : fs::recursive_directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png" || name.rfind("screen_", 0) != 0) continue;
    FILE *p = popen((std::string(BOX_PYTHON) + " '" + (dir_ / "count.py").string() + "' '" + entry.path().string() +
                     "' 2>/dev/null")
                        .c_str(),
                    "r");
    int inside = 0, outside = 0;
    if (p && std::fscanf(p, "%d %d", &inside, &outside) == 2 && inside > bestInside) {
      bestInside = inside;
      bestOutside = outside;
    }
    if (p) pclose(p);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(bestInside, 160 * 120) << "the picture fills the object's box";
  EXPECT_EQ(bestOutside, 0);
  const std::string identify = "identify -format '%w %h' '" + (root / "turn" / "x.PNG").string() + "'";
  FILE *p = popen(identify.c_str(), "r");
  int w = 0, h = 0;
  ASSERT_TRUE(p && std::fscanf(p, "%d %d", &w, &h) == 2);
  pclose(p);
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 640);
  EXPECT_EQ(readFile(root / "keep" / "y.png"), kept);
  EXPECT_NE(log().find("[photo][npp_photo_destroy] out"), std::string::npos) << "the page's viewers go at the stop";
}

// The built-in plug-in of a trusted page in the running box streams a file from a loopback
// server through the browser's URL streams: the bytes arrive whole and in order, and the stream
// ends done with its notification.
TEST_F(BoxRun, ABuiltInPluginStreamsAFileIntoATrustedPage) {
  std::string data(3u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  const fs::path site = writeSite({{"data.bin", data}});
  uint32_t hash = 2166136261u;
  for (unsigned char b : data) hash = (hash ^ b) * 16777619u;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x", hash);
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(python.port) + "/data.bin";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><object id='o' type='application/x-tavrix-lyric-plugin' width='16' height='16'></object>"
         "<script>setTimeout(function() { if (!document.getElementById('o').postData('stream:" << url
      << "')) location.reload(); }, 1500);</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchWithCheckerPlugin(server.name());
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("[checker] streamed " + url + " reason 0 bytes " + std::to_string(data.size()) + " fnv " +
                         expected, 120s))
      << log();
  EXPECT_EQ(log().find("[checker] streamed " + url + " reason 1"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A broadcast page in the running box: the home page and its picture come from a carousel file
// server in the DVB core's seam (a preloaded library serving a folder, each file ready after
// some polls). The page's application download object fetches a package from the same
// carousel, hears where it was unpacked and shows a picture of it from "dvb://cache/7/"; the
// page reports both pictures' sizes by going on to another carousel page.
TEST_F(BoxRun, ABroadcastPageShowsPicturesOfItsCarouselAndOfAnUnpackedPackage) {
  const fs::path carousel = dir_ / "carousel";
  fs::create_directories(carousel / "pics");
  std::ofstream(carousel / "index.htm")
      << "<html><body><img id=a src='pics/a.png'>"
         "<object id=o type='application/x-tavrix-app-download-plugin' width=10 height=10 onplugindata='got'></object>"
         "<script>"
         "function got(text) {"
         "  if (text.indexOf('7;dvb://cache/7/') < 0) return;"
         "  var b = new Image();"
         "  b.onload = function() { location.href = 'seen.htm?' + document.getElementById('a').naturalWidth + 'x' +"
         "    document.getElementById('a').naturalHeight + '-' + b.naturalWidth + 'x' + b.naturalHeight; };"
         "  b.onerror = function() { location.href = 'seen.htm?nocache'; };"
         "  b.src = 'dvb://cache/7/img/b.png';"
         "}"
         "function post() { if (!document.getElementById('o').postData('7;dvb://1.2.3.4/app.bin')) setTimeout(post, 500); }"
         "document.getElementById('a').onload = post;"
         "</script></body></html>";
  std::ofstream(carousel / "seen.htm") << "<html><body>seen</body></html>";
  const std::string png = std::string(BOX_PYTHON) +
                          " -c \"import sys; from PIL import Image; Image.new('RGB', (int(sys.argv[2]), 4), 'red')"
                          ".save(sys.argv[1])\" ";
  ASSERT_EQ(std::system((png + (carousel / "pics/a.png").string() + " 5").c_str()), 0);
  ASSERT_EQ(std::system((png + (dir_ / "b.png").string() + " 6").c_str()), 0);
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " " + BOX_APP_PACKAGER + " " + (carousel / "app.bin").string() + " --format 2 img/b.png=" +
                         (dir_ / "b.png").string()).c_str()),
            0);
  env_ = {{"LD_PRELOAD", BOX_CAROUSEL_DRIVER}, {"BOX_CAROUSEL_DIR", carousel.string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = dvb://1.2.3.4/index.htm\ndebug-webclient-level = 10\n"
                                        "debug-webcore-level = 7\ndebug-appdownload-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?5x4-6x4", 120s)) << log();
  expectInOrder(log(), {"[CAROUSELDRIVER] start dvb://1.2.3.4/index.htm", "[CAROUSELDRIVER] start dvb://1.2.3.4/pics/a.png",
                        "[CAROUSELDRIVER] download dvb://1.2.3.4/app.bin",
                        "npp_appstream_notifyEvent: plugin -> JS", "param = \"7;dvb://cache/7/\"",
                        "[CAROUSELDRIVER] start dvb://cache/7/img/b.png", "[CAROUSELDRIVER] start dvb://1.2.3.4/seen.htm"});
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The first page of a boot already has the box's look: families in the faces the font image's
// font.xml gives them (Arial is DejaVu Sans there, an unknown family the default face), links
// in the default style sheet's colour, no scrollbars, and the box's screen.
TEST_F(BoxRun, TheFirstPageGetsTheBoxsFontsLookAndScreen) {
  const char *text = "<span style='font-family:%s;font-size:40px'>Hamburgefonstiv</span>";
  auto span = [&](const std::string &id, const std::string &family) {
    char line[200];
    std::snprintf(line, sizeof line, text, family.c_str());
    std::string out = line;
    return out.insert(5, " id='" + id + "'");
  };
  const fs::path site = writeSite(
      {{"look.htm",
        "<html><body>" + span("arial", "Arial") + "<br>" + span("sans", "\"DejaVu Sans\"") + "<br>" +
            span("serif", "\"DejaVu Serif\"") + "<br>" + span("unknown", "NoSuchFamily") + "<br>" +
            span("zenhei", "\"WenQuanYi Zen Hei\"") +
            "<br><a id='a' href='/never'>link</a><div id='box' style='width:100px;height:50px;overflow:scroll'>"
            "<div style='height:500px'></div></div><script>"
            "function w(id) { return document.getElementById(id).getBoundingClientRect().width; }"
            "var box = document.getElementById('box');"
            "var checks = [w('arial') == w('sans') ? 'arial' : 'ARIAL', w('arial') != w('serif') ? 'serif' : 'SERIF',"
            " w('unknown') == w('zenhei') ? 'default' : 'DEFAULT',"
            " getComputedStyle(document.getElementById('a')).color == 'rgb(0, 0, 238)' ? 'link' : 'LINK',"
            " box.offsetWidth - box.clientWidth == 0 ? 'noscrollbar' : 'SCROLLBAR',"
            " screen.availHeight == 720 && screen.width == 1280 ? 'screen' : 'SCREEN' + screen.availHeight];"
            "location.href = 'seen.htm?' + checks.join('-');</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat");
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << python.port
                                     << "/look.htm\ndebug-webclient-level = 10\ndebug-webcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?arial-serif-default-link-noscrollbar-screen", 120s)) << log();
  EXPECT_TRUE(waitForLog("[WEB] pages asking for 'Arial' get 'DejaVu Sans'")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The settings objects under "media" in a trusted ui:// page of a test image: the sound level
// goes through the box's volume module to the AV manager and into the settings store, the
// video mode to the settings store and the AV manager's display control, the main window's
// location through the AV manager, and after a middleware restart in the same process the page
// reads back what it wrote. "Tavrix.Media" is a new object on every read, the global "Media"
// is one.
TEST_F(BoxRun, SettingsPagesSetTheSoundAndVideoAndReadThemBackAfterARestart) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "cmd");
  ASSERT_TRUE(packUiImage(
      dir_ / "FS-ROOT" / "xbrowser.dat",
      {{"set.htm", "<html><body><script>function say(s) { Tavrix.debug(s); }"
                   "say('READ ' + media.sound.value + ' ' + media.video.mode + ' ' + (Tavrix.Media === Tavrix.Media) + ' '"
                   " + (Media === Media) + ' ' + (media.video.threeDimensions === media.threeDimensions));"
                   "if (media.video.mode != 'PAL') { media.sound.value = 20; media.video.mode = 'pal';"
                   " media.video.setPosition(100, 100, 640, 360);"
                   " say('SET ' + media.sound.value + ' ' + media.video.mode); }"
                   "</script></body></html>"}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://set.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "debug-commonjsi-level = 7\ndebug-avmgr-level = 7\ndebug-volume-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_NET_DRIVER}, {"BOX_NET_COMMANDS", (dir_ / "cmd").string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SET 20 PAL)", 120s)) << log();
  std::string text = log();
  expectInOrder(text, {"vji_register_media_av end success", "Tavrix.debug(READ ", " false true true)",
                       "[RAZEVA][AVMGR] AVMANAGER.ioctrl set volume:20\n", "Tavrix.debug(SET 20 PAL)"});
  std::ofstream(dir_ / "cmd" / "restart") << "now";
  ASSERT_TRUE(waitForLog("[NETDRIVER] done restart")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(READ 20 PAL false true true)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  EXPECT_EQ(text.find("Tavrix.debug(SET"), text.rfind("Tavrix.debug(SET")) << "the page wrote only before the restart";
}

// An http page on loopback and a frame inside a trusted page see neither "media" nor "Media".
TEST_F(BoxRun, MediaSettingsStayOutOfUntrustedPagesAndFrames) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "probe.htm") << "<html><head><script>location.href = 'seen.htm?media=' + typeof media"
                                       " + '&Media=' + typeof Media;</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "main.htm") << "<html><body><script>var f = document.createElement('iframe');"
                                      " f.srcdoc = '<p>inner</p>'; f.onload = function () { var w = f.contentWindow;"
                                      " Tavrix.debug('FRAME ' + typeof w.media + ',' + typeof w.Media); };"
                                      " document.body.appendChild(f);"
                                      " Tavrix.debug('MAIN ' + typeof media.sound + ',' + typeof Media.av);</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>location.href = 'http://127.0.0.1:" << python.port
                                    << "/probe.htm';</script></body></html>";
  ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-webclient-level = 10\n"))
      << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN object,function)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(FRAME undefined,undefined)", 120s)) << log();
  EXPECT_TRUE(waitForLog("seen.htm?media=undefined&Media=undefined", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The settings objects with a stream playing in the running box. A stream made by ffmpeg (colour
// bars and a 1 kHz tone) plays on the box's file tuner at 259 MHz: a trusted ui:// page tunes
// and plays it with Media.av, which the box's SI manager tunes and a preloaded stand-in for the
// DVB play manager opens on the AV manager's main window. The page then sets media.sound.value,
// and the tone on the sound output (SDL's disk driver) follows the level; media.video.setPosition
// moves the picture in the TV window, the key colour taking its old place; after a middleware
// restart the page reads back the stored volume and video mode, and the stream played again
// comes at the stored volume without the page writing it. The page takes its steps from the
// file "step" below the file root, which the test writes.
TEST_F(BoxRun, ASettingsPageSetsTheVolumeAndMovesTheVideoOfAPlayingStream) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i smptebars=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000"
      " -t 60 -map 0:v -map 1:a -c:v mpeg2video -g 12 -b:v 1M -c:a mp2 -b:a 192k -streamid 0:256 -streamid 1:257"
      " -pcr_period 40 -mpegts_transport_stream_id 601 -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  writeCableFileTuner259(dir_, stream);
  fs::create_directories(dir_ / "cmd");
  const std::string page =
      "<html><body><script>function say(s) { Tavrix.debug(s); }"
         "say('TV READ ' + media.sound.value + ' ' + media.video.mode);"
         "var done = '';"
         "setInterval(function () { var step = Tavrix.getFileContent('/step');"
         " if (!step || step == done) return; done = step;"
         " if (step == 'play') { Media.av(2590000, 256, 257, 256); say('TV PLAYING'); }"
         " else if (step == 'loud') { media.sound.value = 100; say('TV VOLUME ' + media.sound.value); }"
         " else if (step == 'quiet') { media.sound.value = 20; say('TV VOLUME ' + media.sound.value); }"
         " else if (step == 'move') { media.video.setPosition(100, 100, 640, 360); media.video.mode = 'pal';"
         "  say('TV MOVED ' + media.video.mode); } }, 100);"
         "</script></body></html>";
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"tv.htm", page}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvb-conf.xml\ndebug-commonjsi-level = 7\n"
                                        "debug-avmgr-level = 7\ndebug-volume-level = 7\ndebug-dvbcore-level = 7\n";
  const fs::path raw = dir_ / "out.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", raw.string()},
          {"LD_PRELOAD", std::string(BOX_PLAY_DRIVER) + " " + BOX_NET_DRIVER},
          {"BOX_NET_COMMANDS", (dir_ / "cmd").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  // The page's next step, written whole before the page can read it.
  const auto step = [&](const std::string &name) {
    std::ofstream(dir_ / "step.new") << name;
    fs::rename(dir_ / "step.new", dir_ / "step");
  };
  // Seconds of sound written so far (16-bit stereo at 44100 Hz).
  const auto written = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(raw, ec);
    return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
  };
  // The median level (dBFS) of the 1 kHz tone over `seconds` of sound written from `from` on;
  // -200 when a window holds no tone.
  const auto toneLevel = [&](double from, double seconds) {
    EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, 120s)) << "no sound output";
    const nlohmann::json report =
        runAudioCheck(raw.string(), "--start " + std::to_string(from) + " --end " + std::to_string(from + seconds) +
                                        " --window 0.25");
    std::vector<double> levels;
    for (const auto &w : report["windows"])
      levels.push_back(std::abs(w["freq"].get<double>() - 1000.0) < 15 ? w["rms_db"].get<double>() : -200.0);
    if (levels.empty()) return -200.0;
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() / 2];
  };
  // Waits until the last half second written holds the tone.
  const auto waitForTone = [&] {
    return waitUntil([&] { const double now = written(); return now > 1 && toneLevel(now - 0.5, 0.5) > -45; }, 120s);
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV READ ", 120s)) << log();
  EXPECT_EQ(log().find("Tavrix.debug(TV READ 20 PAL)"), std::string::npos) << "the defaults are what the page writes";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();

  // Full volume, then the stream.
  step("loud");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV VOLUME 100)", 60s)) << log();
  step("play");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV PLAYING)", 60s)) << log();
  ASSERT_TRUE(waitForLog("[PLAYDRIVER] play video 0x100 audio 0x101 pcr 0x100 on window 1 -> 0")) << log();
  ASSERT_TRUE(waitForTone()) << log();
  const double loud = toneLevel(written(), 2.0);
  EXPECT_GT(loud, -30.0);

  // Volume 20: the tone falls by 20 log10(100 / 20) dB (the first second after the change left
  // out, for what was already on its way to the output).
  step("quiet");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV VOLUME 20)", 60s)) << log();
  const double quiet = toneLevel(written() + 1.0, 2.0);
  EXPECT_NEAR(loud - quiet, 13.98, 1.5) << "loud " << loud << " dB, quiet " << quiet << " dB";

  // The picture fills the screen; setPosition moves it into the rectangle and the key colour
  // shows around it.
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  static const uint32_t bars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
  const auto barsAt = [&](const Shot &shot, int left, int top, int width, int height) {
    const int y = top + height * 3 / 10;
    for (int k = 0; k < 7; ++k)
      if (!near(shot.at(left + width * (2 * k + 1) / 14, y), bars[k], 40)) return false;
    return true;
  };
  constexpr uint32_t kKey = 0x7F8F3F;
  const auto waitForShot = [&](const std::function<bool(const Shot &)> &wanted, Shot *last) {
    return waitUntil([&] {
      if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) *last = grab(x, w);
      return last->width == 1280 && last->height == 720 && wanted(*last);
    }, 90s);
  };
  Shot shot;
  EXPECT_TRUE(waitForShot([&](const Shot &s) { return barsAt(s, 0, 0, 1280, 720); }, &shot))
      << "no full-screen picture; at 1000,600: " << std::hex << (shot.width ? shot.at(1000, 600) : 0);
  step("move");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV MOVED PAL)", 60s)) << log();
  EXPECT_TRUE(waitForShot([&](const Shot &s) {
    return barsAt(s, 100, 100, 640, 360) && near(s.at(1000, 600), kKey) && near(s.at(50, 50), kKey) &&
           near(s.at(420, 600), kKey) && near(s.at(1000, 280), kKey);
  }, &shot)) << "at 420,208: " << std::hex << (shot.width ? shot.at(420, 208) : 0) << ", at 1000,600: "
             << (shot.width ? shot.at(1000, 600) : 0);
  XCloseDisplay(x);

  // A middleware restart: the page reads the stored settings back, and the stream played again
  // comes at the stored volume.
  fs::remove(dir_ / "step");
  std::ofstream(dir_ / "cmd" / "restart") << "now";
  ASSERT_TRUE(waitForLog("[NETDRIVER] done restart")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV READ 20 PAL)", 120s)) << log();
  step("play");
  ASSERT_TRUE(waitUntil([&] {
    const std::string text = log();
    const size_t first = text.find("[PLAYDRIVER] play video");
    return first != std::string::npos && text.find("[PLAYDRIVER] play video", first + 1) != std::string::npos;
  }, 60s)) << log();
  ASSERT_TRUE(waitForTone()) << log();
  const double again = toneLevel(written(), 2.0);
  EXPECT_NEAR(again, quiet, 1.5) << "loud " << loud << " dB, quiet " << quiet << " dB";
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("Tavrix.debug(TV VOLUME", text.find("[NETDRIVER] done restart")), std::string::npos)
      << "the page wrote the volume only before the restart";
}

// The box tests' shared fixture and helpers: each test runs the box executable from a private
// copy (debug.log is written beside the executable), stops it with a signal and reads its log.
// The bodies are in box_run_fixture.cpp, and those of the helpers that read the tools' JSON
// reports in box_run_reports.cpp: both are compiled once for every test source of the box.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

#include <X11/Xlib.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace box_run {

namespace fs = std::filesystem;

std::string readFile(const fs::path &path);

// The box's one cable file tuner (windevice.ini below `dir`) playing each stream at its MHz.
void writeCableFileTuner(const fs::path &dir, const std::vector<std::pair<int, fs::path>> &streams);

// The time tables the fixture's streams carry, in the section writer's form: a TDT and a TOT
// (with a local time offset) of one fixed time, every `repeatMs`, so that a box's start-up reads
// them at once rather than waiting out their time-outs.
nlohmann::json timeTables(int repeatMs = 100);

// ffmpeg's option of a constant mux rate (2 Mbit/s) for a test stream of up to 1.5 Mbit/s: its null
// packets carry the tables that addTimeTables puts in.
extern const char kTimedMuxRate[];

// Puts timeTables() into the ffmpeg stream `ts` in place of its null packets (an ffmpeg stream
// made with kTimedMuxRate); a failure of the section writer is a test failure.
void addTimeTables(const fs::path &ts);

// chan_<MHz>.ts in `dir` for each frequency: 2 s of MPEG-2 video by ffmpeg on network 8, with
// the muxer's options `ids(MHz)` (its ids) and the time tables. The files in `files`, in order.
void writeMpeg2Streams(const fs::path &dir, const std::vector<int> &mhz, std::vector<fs::path> *files,
                       const std::function<std::string(int)> &ids);

// A cable box (dvb-conf.xml, read as /dvb-conf.xml below the file root `dir`) whose one file
// tuner plays `stream` at 259 MHz (windevice.ini).
void writeCableFileTuner259(const fs::path &dir, const fs::path &stream);

// The bytes of a file as the section writer's "hex" text.
std::string hexOf(const fs::path &file);

// The carousel's files, each from the folder by its path there, in the section writer's form;
// `own` names the files each placed in a module of their own.
nlohmann::json carouselFiles(const fs::path &folder, std::initializer_list<const char *> names,
                             std::initializer_list<const char *> own = {});

// A carousel of service 2 on its own PID (the section writer's table), and the PMT's entry
// that announces it.
nlohmann::json carouselTable(const char *name, const char *pid, int carouselId, const char *tag,
                             const nlohmann::json &files);
nlohmann::json carouselStream(const char *pid, int carouselId, const char *tag);

// TS 1 of network 1 in the folder's chan_259.ts, named by its file tuner at 259 MHz: the PAT,
// SDT, NIT and time tables of the section writer over an ffmpeg stream, and service 2's PMT with the
// `streams` (carouselStream) announcing the `carousels` (carouselTable) the stream carries.
// `muxrate` in bits per second, `seconds` the file's length; false when the section writer failed.
bool writePagesStream(const fs::path &dir, const nlohmann::json &streams, const nlohmann::json &carousels,
                      int muxrate = 2000000, int seconds = 6);

// The standard output of a shell command; a failed command is a test failure.
std::string runTool(const std::string &command);

// The files of a search along a NIT: chan_259.ts (the fixture whose NIT announces 259, 267
// and 275 MHz, transport_stream_id 1), chan_267.ts by ffmpeg (transport_stream_id 2) and no file
// for 275 MHz, on a cable box's file tuner. The files' paths in `files`.
void writeNitWalk(const fs::path &dir, std::vector<fs::path> *files);
// The simulated card in the slot below the file root `root` holding `entitlements` (the card
// file's form), written through a rename so the CA kernel never reads half a file.
void writeCard(const fs::path &root, const nlohmann::json &entitlements);

// What the reference decoder (ts_reference_dump) reads from a file.
nlohmann::json referenceDump(const fs::path &file);

// The first descriptor with `tag` in a reference list of descriptors, or null.
const nlohmann::json *referenceDescriptor(const nlohmann::json &list, int tag);

// The text of a reference descriptor's field: as the decoder gave it, or from the descriptor's
// bytes after `skip` of them (the decoder gives plain texts only for the descriptors it decodes).
std::string referenceText(const nlohmann::json &descriptor, const char *field, size_t skip);

// The keys of an SI dump that the reference decoder reads from the files themselves: each
// TS's PAT, the services of the actual SDTs with their PMTs, and the network of the NIT with
// the TS it announced on a frequency that has a file (`tuned`, BCD), in the dump's format and
// order.
nlohmann::json referenceOfSearch(const std::vector<nlohmann::json> &references, const std::vector<uint32_t> &tuned);

// The same keys of a dump of the box, with the fields the reference has no counterpart for
// (a delivery's type) left out.
nlohmann::json searchKeys(const nlohmann::json &dump);

class BoxRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the box; with a display name it draws on that X server, else on none.
  void launch(const std::string &display = std::string());
  // Waits (generously) until debug.log contains `text` at or after its byte `from`.
  bool waitForLog(const std::string &text, std::chrono::seconds limit = std::chrono::seconds(60), size_t from = 0);
  int stop(int sig);
  std::string log();
  // Runs the preloaded DVB test driver that env_ names: once the DVB core's shell loop runs, the
  // file "go" sets the driver going once the start-up has also ended (its end enters the EPG
  // mode and enables the monitors; `duringStartUp` sets it going at once), and the box is
  // stopped when the driver logs `done`; `text` gets the box's log. With `leaveAfter` the
  // driver's stay after its plan ends, or its plan's wait (BOX_SEARCH_LEAVE), `leaveGrace`
  // after the log holds each of those lines, rather than after its 60 asks or the wait's.
  void runDriver(const std::string &done, std::chrono::seconds limit, std::string *text, bool duringStartUp = false,
                 const std::vector<std::string> &leaveAfter = {},
                 std::chrono::milliseconds leaveGrace = std::chrono::milliseconds(0));
  // One programme "Picture" (video, provider "Maker", TS 601 of network 8) made by ffmpeg, with
  // the time tables, as chan_259.ts on the box's cable file tuner, with the DVB log on and the
  // box's dvb-conf.xml.
  void pictureOn259();
  // FS-ROOT with the built-in UI image and a dvb-conf.xml naming `operatorName` (the example
  // pages' box: "almond" takes the middleware's version from item 22).
  void exampleRoot(const std::string &operatorName);
  // Writes pages (name, text) into a folder "site" of the test and answers the folder.
  fs::path writeSite(const std::vector<std::pair<std::string, std::string>> &pages);
  // A site whose main.htm logs "DVB PAGE READY" and then each DVB page event (system events
  // 8000-8099) as "DVB EVENT <code>,<parameter>", with an empty event.htm.
  fs::path writeDvbEventSite();
  // Packs the pages (name, text) with an empty "eventpage.htm" into a UI image at `image`, in
  // the built-in image's format: false when the packer failed.
  bool packUiImage(const fs::path &image, const std::vector<std::pair<std::string, std::string>> &pages);
  // Starts the box on `display` with trusted file pages in MainFrame and EventFrame whose
  // Tavrix.debug lines reach debug.log; false when the engine did not start.
  bool launchWithTrustedFrames(const std::string &display, const fs::path &main, const fs::path &event,
                               const std::string &extraConfig = std::string());
  // Starts the box on `display` with the trusted pages main.htm and event.htm of the test's
  // folder and the checker plug-in preloaded, and has the plug-in registered: "" once it is,
  // "no engine" when the engine did not start, else what failed.
  std::string launchWithCheckerPlugin(const std::string &display);
  // Starts the box on the X display `x` with the UI image, `config` and no watchdog copy, waits
  // for its page's line Tavrix.debug(`ready`…) and focuses the TV window: that window's id.
  // Empty when a step failed (recorded) or when the engine did not start (*noEngine).
  std::string launchFocused(const std::string &x, const std::string &config, const std::string &ready,
                            bool *noEngine);
  // The same, with `ready` telling (waiting generously) when the page is ready.
  std::string launchFocused(const std::string &x, const std::string &config, const std::function<bool()> &ready,
                            bool *noEngine);
  // Once the page of a started box is ready: waits until keys reach it (the dialog pages, when
  // a page asked for a dialog, have loaded, and the start-up has unlocked the keys) and focuses
  // the TV window on the X display `x`: that window's id, empty when a step failed (recorded).
  std::string focusOnceKeysReachThePage(const std::string &x);
  // The DVB start-up keeps the remote keys from the pages for its window after the box starts
  // (startUpKeyLockMs_ here, 8 s in a box of its own): waits (generously) until it has unlocked
  // them, when the log shows it locked them.
  bool waitForKeysUnlocked();
  // Starts the box on `display` with the trusted file page `home` as its home page, the box's
  // dvb-conf.xml and `extraConfig`, and sets the preloaded search driver (its trigger "go" in
  // the test's folder) going once the start-up has ended: "" then, "no engine" when the engine
  // did not start, else what failed.
  std::string launchBroadcastHome(const std::string &display, const fs::path &home, const std::string &extraConfig);
  // launchBroadcastHome with only the search driver preloaded and a home page (main.htm) that
  // asks for `picture` of the carousel "dvb://1.1.2/" until it arrives, then opens the
  // carousel's index.htm.
  std::string launchCarouselHome(const std::string &display, const char *picture, const std::string &extraConfig);
  // Waits (up to `limit`) for the box to end by itself: its exit status, -1 when it still
  // runs, -2 when a signal ended it.
  int waitForEnd(std::chrono::seconds limit);

  fs::path dir_;
  fs::path exe_;
  fs::path stdout_;        // the box's standard output goes to this file when set
  std::string windevice_;  // more lines of the windevice.ini that launchFocused writes
  fs::path uiImage_;       // the UI image launchFocused installs; empty: the built-in one
  pid_t pid_ = -1;
  std::map<std::string, std::string> env_;  // set for the box after the defaults
  // The DVB start-up's key lock in milliseconds: launch() adds "startup-key-lock-ms" with it to
  // the test's config.ini (when there is one that does not set the key itself), so that a test
  // that keys its page or waits for the start-up's end does not wait the box's 8 s. A test of
  // the lock itself sets -1 and gets the box's own window.
  int startUpKeyLockMs_ = 250;
  // How long each DVB start-up task waits for the tuner's switch after it took a frequency, and
  // after a refused filter before it asks again: launch() adds "startup-lock-limit-ms" and
  // "startup-retry-delay-ms" with them to config.ini as it adds the key lock. The box's own
  // (a lock limit of 3 s for the EIT task and 5 s for the TDT and TOT tasks, 500 ms between
  // their filters) are for a real tuner that may lock late; a test's box has the file tuner,
  // whose switch comes at once, or none at all, whose tune never switches and whose filters are
  // all refused, and the start-up would sit them out before it ends. A box without a tuner (its
  // windevice.ini names no transport interface) gets the shorter kNoTunerLockLimitMs and
  // kNoTunerRetryDelayMs. A test of those waits sets -1.
  int startUpLockLimitMs_ = 1000;
  int startUpRetryDelayMs_ = 100;
  static constexpr int kNoTunerLockLimitMs = 50;
  static constexpr int kNoTunerRetryDelayMs = 20;
  // launch() gives the tables a search or the start-up waits for short time-outs in the test's
  // dvb-conf.xml (below the test's folder or its FS-ROOT) when it sets none itself; a test of
  // the box's own time-outs sets false.
  bool shortTableTimeouts_ = true;
};

// Each text must appear after the previous one.
void expectInOrder(const std::string &log, const std::vector<std::string> &texts);

// A Python script for LoopbackPython that serves the files of the folder given as its argument.
extern const char kFolderServer[];

// A loopback server run by the host's Python: the script prints its port on its first line;
// the server ends with the object.
struct LoopbackPython {
  LoopbackPython(const std::string &script, const std::string &argument = "");
  // A server script file and its arguments.
  explicit LoopbackPython(const std::vector<std::string> &arguments);
  ~LoopbackPython();
  LoopbackPython(const LoopbackPython &) = delete;
  LoopbackPython &operator=(const LoopbackPython &) = delete;
  pid_t pid = -1;
  int port = 0;
};

// The sound that SDL's disk driver writes into `raw` (16-bit stereo at 44100 Hz).
struct DiskSound {
  fs::path raw;
  // Seconds of sound written so far.
  double written() const;
  // The median level (dBFS) of the 1 kHz tone over `seconds` of sound written from `from` on,
  // once they are written; -200 when a window holds no tone.
  double toneLevel(double from, double seconds) const;
  // The dominant frequency of most quarter-second windows of `seconds` of sound from `from` on,
  // once written (a window quieter than -45 dBFS counts as 0); 0 when none is dominant.
  double toneOf(double from, double seconds) const;
  // Waits (up to `limit`) until the last half second written holds a tone of `hz` (±5 Hz).
  bool waitForToneOf(double hz, std::chrono::seconds limit = std::chrono::seconds(120)) const;
  // The median RMS level (dBFS) of quarter-second windows of `seconds` of sound from `from` on.
  double levelOf(double from, double seconds) const;
  // Waits until the last half second written holds the tone; until the next second written
  // holds none (30 s at the most).
  bool waitForTone() const;
  bool waitForSilence() const;
};

// The box's TV window on the X server: the top-level window whose name is the caption.
Window findWindow(Display *x, Window at, const char *name);

struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The pixels of a shown window (none when it is not shown).
Shot grab(Display *x, Window w);

// A page script that logs `text` through Tavrix.debug once the page's load event has ended:
// until then the box keeps keys from a page that listens for its load, so a test that keys the
// page waits for this line.
std::string debugOnceLoaded(const std::string &text);

// Runs a program on the X display `display`; its standard output in *out. True when it ends
// with status 0.
bool runOn(const std::string &display, const std::vector<std::string> &args, std::string *out = nullptr);

// A shown top-level window whose UTF-8 title (_NET_WM_NAME) is `name`, or 0.
Window shownWindowNamed(Display *x, const std::string &name);

// The id of the first shown window of that title, waited for; empty when none came.
std::string shownWindow(const std::string &display, const std::string &name,
                        std::chrono::seconds limit = std::chrono::seconds(60));

// Reads one of the box's network settings files with the independent reader.
nlohmann::json readNetSettings(const fs::path &root, const char *kind, const char *name);

// A tone of `hz` (the usual 660 Hz) reached SDL's disk output (the output is read again until
// it shows, for at most a minute: the last of the sound may still be on its way out). With
// `from`, only the output written after its first `from` bytes counts.
void expectToneHeard(const fs::path &raw, double hz = 660.0, std::uintmax_t from = 0);
// No window of SDL's disk output carries the 660 Hz tone (no output at all passes too); with
// `from`, in the output written after its first `from` bytes.
void expectToneNotHeard(const fs::path &raw, std::uintmax_t from = 0);

}  // namespace box_run

// Local files through the running box's local player, one row per container: the test UI
// image's trusted page ui://test/localav.htm opens a file under /media of the box's file root
// with media.AV.open on the Enter key (typed into the TV window by xdotool), plays it, seeks to
// 20 s, fast-forwards at 8x, plays again, stops and closes it, and tells each step, event and
// media.AV's state through the console. The files come from one source (a colour per second
// and a tone of 500 Hz + 25 Hz per second), so the second shown and heard is read back from the
// TV window's centre pixel and from the frequency on SDL's disk output: only decoding the real
// file at the right time gives the right colour and pitch.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_check_run.h"
#include "box_run_fixture.h"
#include "vod_rtsp_server_run.h"
#include "xvfb_window.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {
namespace {

// One row of the check: a file of BOX_LOCALAV_FILES (made by platform/box/CMakeLists.txt,
// where a new row's file is added too, from a row of tools/localav/media_steps.py) and
// whether it carries the picture. One row per container whose player the box has.
struct Row {
  const char *file;
  bool video;
  // The players that count whole milliseconds per frame (MP3: 26 ms for 26.12, AAC: 23 for
  // 23.22) report a duration short of ffprobe's by up to this fraction.
  double frameRounding = 0.0;
  // A file whose pictures do not decode (no encoder writes it: its pictures are synthetic), so
  // only the page's events and media.AV's state are checked, not the picture and sound.
  bool eventsOnly = false;
  // A file ffprobe cannot read: the duration the player states, in seconds.
  double statedDuration = 0.0;
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.file; }

constexpr Row kRows[] = {
    {"steps.mp4", true},      // MP4: H.264 + AAC
    {"steps.m4a", false},     // MP4 without video: AAC
    {"steps.ts", true},       // MPEG-2 TS: MPEG-2 + MP2
    // TS: H.264 + AAC; the duration runs from the first to the last picture's stamp, a frame
    // short of ffprobe's.
    {"steps_h264.ts", true, 0.001},
    {"steps.mkv", true},      // Matroska: H.264 + AAC
    // The same cut short: no Cues (they were at its end), so seeks and fast forward go by the
    // clusters the player scans; the duration is still the one its Info gives.
    {"steps_cut.mkv", true},
    {"steps.flv", true},      // FLV: H.264 + AAC with the onMetaData key-frame index
    {"steps.avi", true},      // AVI: MPEG-4 part 2 + MP3 with its idx1
    {"steps.vob", true},      // MPEG-2 program stream: MPEG-2 + AC-3
    {"steps_mp2.vob", true},  // MPEG-2 program stream: MPEG-2 + MP2
    // MPEG-2 program stream: MPEG-2 + 24-bit LPCM; the last LPCM packet runs 3 ms past the
    // 60 s (ffprobe's 60.003), the page's whole seconds cut down to 59.
    {"steps_lpcm.vob", true, 0.001},
    {"steps.wav", false},     // WAV: PCM
    {"steps.mp3", false, 0.005},  // MP3: MPEG-1 Layer III
    {"steps.aac", false, 0.01},   // AAC ADTS
    {"steps.wmv", true},      // ASF: WMV2 + WMA v2 with its Simple Index
    {"steps.wma", false},     // ASF without video: WMA v2
    {"steps.flac", false},        // FLAC, decoded by the box
    {"steps.ape", false},         // APE (our writer's), decoded by the box
    {"steps.rm", true},           // RealMedia: RV20 + AC-3 with an INDX chunk
    // MPEG-1 program stream of a video CD: MPEG-1 + MP2, and the same as a CD-XA ".dat" copy of
    // 2,352-byte sectors; the duration runs from the first to the last picture's stamp, ffprobe's
    // 60.003 s a frame longer, the page's whole seconds cut down to 59.
    {"steps_vcd.mpg", true, 0.001},
    {"steps.dat", true, 0.001},
    {"steps.ogg", false},         // Ogg Vorbis, decoded by the box
    // M2TS: H.264 + AC-3 in 192-byte units; the duration runs from the first to the last
    // picture's stamp, a frame short of ffprobe's.
    {"steps.m2ts", true, 0.001},
    // VC-1 TS: synthetic VC-1 (headers around filler, tools/localav/vc1_synth.py) + MP2. The
    // simulator's decoder drops pictures it cannot decode at once, so the position the player
    // reads runs ahead with the delivery and fast forward may reach the end (5210) early.
    {"steps_vc1.ts", true, 0.0, true},
    {"steps_audio.ts", false},  // TS of MPEG audio alone: MP2
    // MIDI: a flute note a second at the second's pitch, rendered by the box's synthesiser with
    // the patch archive of its drive F:; the player states the song's whole seconds plus 2.
    {"steps.mid", false, 0.0, false, 62.0},
    // A WAV among the box's own resources (the test UI image's), through the "ui://" access.
    {"ui://sounds/steps.wav", false, 0.0, false, 60.0},
};

// The page's steps, in the order it takes them.
using Phases = const char *const[5];
const char *const kPhases[] = {"PLAYING", "SEEK", "FORWARD", "REPLAY", "STOP"};
// The HLS page's steps.
const char *const kHlsPhases[] = {"PLAYING", "PAUSE", "RESUME", "SEEK", "ELAPSED"};
constexpr int kNoPhase = -1;

// Channel margin of a colour read back from the picture, and of a tone.
constexpr int kColourMargin = 6;
constexpr double kToneMargin = 5.0;

// What the test saw at one moment: the page's step, the second the picture's colour tells
// (-1: no colour of the table) and how much sound had been written by then (seconds).
struct Sample {
  int phase = kNoPhase;
  int colourSecond = -1;
  double soundAt = 0;
  int toneSecond = -1;  // filled from the sound afterwards; -2: silence
  int squareAt = -1;    // the first white column in the bottom band, -1: none seen
  double at = 0;        // seconds since sampling began (a loaded machine samples less often)
};

struct Steps {
  std::vector<uint32_t> colours;
  std::vector<double> tones;
};

Steps readSteps() {
  const auto table = nlohmann::json::parse(readFile(fs::path(BOX_LOCALAV_FILES) / "steps.json"));
  return {table["colours"].get<std::vector<uint32_t>>(), table["tones"].get<std::vector<double>>()};
}

int secondOfColour(const Steps &steps, uint32_t colour) {
  for (size_t i = 0; i < steps.colours.size(); ++i)
    if (near(colour, steps.colours[i], kColourMargin)) return static_cast<int>(i);
  return -1;
}

int secondOfTone(const Steps &steps, double freq) {
  for (size_t i = 0; i < steps.tones.size(); ++i)
    if (std::abs(freq - steps.tones[i]) <= kToneMargin) return static_cast<int>(i);
  return -1;
}

// The centre pixel of a shown window (0xRRGGBB), or -1.
long centrePixel(Display *x, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) return -1;
  XImage *image = XGetImage(x, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
}

// The first column of the bottom quarter of the window `w` whose pixel is white in every
// channel: where the steps file's moving square is (no step colour is white), -1 when none is.
int squareColumn(Display *x, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable || a.height < 4) return -1;
  const int top = a.height * 3 / 4;
  XImage *image = XGetImage(x, w, 0, top, a.width, a.height - top, AllPlanes, ZPixmap);
  if (!image) return -1;
  int found = -1;
  for (int col = 0; col < a.width && found < 0; ++col)
    for (int row = 0; row < a.height - top; ++row) {
      const unsigned long p = XGetPixel(image, col, row);
      if ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200) {
        found = col;
        break;
      }
    }
  XDestroyImage(image);
  return found;
}

// The ffprobe duration of a file in seconds.
double probedDuration(const fs::path &file) {
  const std::string command = std::string(BOX_FFPROBE) + " -v error -show_entries format=duration -of csv=p=0 '" +
                              file.string() + "'";
  FILE *pipe = popen(command.c_str(), "r");
  double seconds = -1;
  if (pipe) {
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
  }
  return seconds;
}

// The number after "name=" in a page line, or -1.
long fieldOf(const std::string &line, const std::string &name) {
  const size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + name.size() + 2, nullptr, 10);
}

// The page's "LOCALAV ..." lines of a console text, without the console's prefix.
std::vector<std::string> pageLinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("LOCALAV ");
    if (at != std::string::npos) lines.push_back(line.substr(at + 8));
  }
  return lines;
}

std::vector<std::string> pageLines(const fs::path &console) { return pageLinesOf(readFile(console)); }

// The first page line that starts with `word`, or "".
std::string lineOf(const std::vector<std::string> &lines, const std::string &word) {
  for (const auto &line : lines)
    if (line.rfind(word, 0) == 0) return line;
  return {};
}

std::vector<Sample> inPhase(const std::vector<Sample> &samples, int phase) {
  std::vector<Sample> out;
  for (const Sample &s : samples)
    if (s.phase == phase) out.push_back(s);
  return out;
}

// Whether a page line starting with `then` came after the first one starting with `first`.
bool lineAfter(const std::vector<std::string> &lines, const std::string &first, const std::string &then) {
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(first, 0) == 0; });
  return at != lines.end() &&
         std::any_of(at + 1, lines.end(), [&](const std::string &l) { return l.rfind(then, 0) == 0; });
}

class LocalAvRun : public BoxRun {
 protected:
  fs::path raw() const { return dir_ / "out.raw"; }
  fs::path console() const { return dir_ / "console.log"; }
  // Seconds of sound written so far (16-bit stereo at 44100 Hz).
  double written() const {
    std::error_code ec;
    const auto bytes = fs::file_size(raw(), ec);
    return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
  }
  // The console from the last file's open on (the page's Enter key): where the page walks
  // several files one after another, each file's lines.
  std::string consoleText() const {
    const std::string text = readFile(console());
    return consoleFrom_ < text.size() ? text.substr(consoleFrom_) : std::string();
  }
  // Waits for the page line `text` (generously) since the last file's open.
  bool waitForPage(const std::string &text, std::chrono::seconds limit = 120s) {
    return waitUntil([&] { return consoleText().find("LOCALAV " + text) != std::string::npos; }, limit);
  }
  // Starts the box with the test UI image's `page` for `query` on the X server `x`, the files
  // (name, source) under /media of its file root: the TV window's id once the page is ready
  // and the window focused; empty (the test failed or skipped) when a step failed.
  std::string startPage(const std::string &x, const std::string &page, const std::string &query,
                        const std::vector<std::pair<std::string, fs::path>> &files) {
    fs::create_directories(dir_ / "media");
    bool midi = false;
    for (const auto &[name, source] : files) {
      fs::copy_file(source, dir_ / "media" / name);
      midi = midi || name.ends_with(".mid");
    }
    fs::copy_file(BOX_TEST_UI_IMAGE, dir_ / "xbrowser.dat");
    fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so");
    std::ofstream(dir_ / "config.ini") << "homepage = ui://test/" << page << "?" << query
                                       << "\npage-console = file\nsystem.window.daemon = no\ndebug-libvod-level = 7\n"
                                       << extraConfig_;
    std::ofstream windevice(dir_ / "windevice.ini");
    windevice << "system.window.daemon = no\n";
    if (midi) {
      // The box's own drive F: as its default windevice.ini declares it, with the patch
      // archive the build installs there.
      windevice << readFile(BOX_DEFAULT_WINDEVICE);
      fs::create_directories(dir_ / "F" / "midi");
      fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "F" / "midi" / "midi.cfg",
                    dir_ / "F" / "midi" / "midi.cfg");
    }
    windevice.close();
    env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw().string()}, {"BOX_FS_ROOT", dir_.string()}};
    launch(x);
    if (!waitForLog("[main]McEventLoop_run start.")) {
      ADD_FAILURE() << log();
      return {};
    }
    if (log().find("[WEB] no display") != std::string::npos) {
      noEngine_ = true;
      return {};
    }
    if (!waitForPage("READY 0")) {
      ADD_FAILURE() << readFile(console()) << log();
      return {};
    }
    const std::string tv = shownWindow(x, "Tavrix Brellian");
    if (tv.empty() || !runOn(x, {"xdotool", "windowfocus", "--sync", tv})) {
      ADD_FAILURE() << "the TV window was never shown and focused";
      return {};
    }
    return tv;
  }
  // Samples the picture (its centre and the moving square's column) and the sound every 200 ms
  // until the page has closed the file.
  std::vector<Sample> sample(Display *x, Window tv, const Steps &steps, const Phases &phases = kPhases) {
    std::vector<Sample> samples;
    std::set<int> ended;
    const auto began = std::chrono::steady_clock::now(), end = began + 120s;
    for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms)) {
      const std::vector<std::string> lines = pageLinesOf(consoleText());
      Sample s;
      s.at = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      for (const auto &line : lines)
        for (int p = 0; p < static_cast<int>(std::size(phases)); ++p)
          if (line.rfind(std::string(phases[p]) + " ", 0) == 0) s.phase = std::max(s.phase, p);
      const long pixel = centrePixel(x, tv);
      s.colourSecond = pixel < 0 ? -1 : secondOfColour(steps, static_cast<uint32_t>(pixel));
      s.soundAt = written();
      s.squareAt = squareColumn(x, tv);
      if (stepDone_) s.toneSecond = guessTone(s.soundAt, steps);
      samples.push_back(s);
      if (!lineOf(lines, "CLOSE ").empty()) break;
      // A step whose checks have seen what they need ends at once (its key); the page's step
      // time stays its deadline.
      if (stepDone_ && s.phase >= 0 && s.phase < 4 && ended.count(s.phase) == 0 &&
          stepDone_(s.phase, inPhase(samples, s.phase), lines)) {
        ended.insert(s.phase);
        runOn(xName_, {"xdotool", "key", std::to_string(s.phase + 1)});
      }
    }
    return samples;
  }
  // The second of the tone in the 200 ms window of sound that ends before `soundAt` (the
  // window readTones gives that moment), read at once by Goertzel filters at the table's
  // tones: -2 for silence, -1 for no tone of the table. Only a guess to end a step early by;
  // the checks read the tones of the audio check afterwards.
  int guessTone(double soundAt, const Steps &steps) const {
    constexpr int kRate = 44100, kWindow = kRate / 5;
    const long window = static_cast<long>(std::floor(soundAt * 5 + 1e-6)) - 1;
    if (window < 0) return -1;
    std::ifstream in(raw(), std::ios::binary);
    in.seekg(window * kWindow * 4);
    std::vector<int16_t> pcm(kWindow * 2);
    if (!in.read(reinterpret_cast<char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2))) return -1;
    std::vector<double> mono(kWindow);
    double energy = 0;
    for (int i = 0; i < kWindow; ++i) {
      mono[i] = (pcm[2 * i] + pcm[2 * i + 1]) / 65536.0;
      energy += mono[i] * mono[i];
    }
    if (10 * std::log10(energy / kWindow + 1e-20) <= -40) return -2;
    int best = -1;
    double bestPower = 0;
    for (size_t t = 0; t < steps.tones.size(); ++t) {
      const double c = 2 * std::cos(2 * M_PI * steps.tones[t] / kRate);
      double s1 = 0, s2 = 0;
      for (double v : mono) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
      if (power > bestPower) bestPower = power, best = static_cast<int>(t);
    }
    // A pure tone of the table holds all the window's energy at its filter (2|X|^2 / N).
    return best >= 0 && 2 * bestPower / kWindow > 0.5 * energy ? best : -1;
  }
  // Types Enter into the TV window (`tvId` on the X server `x`), which makes the page open
  // `file`, and samples until the page has closed it; *last gets the window's last picture.
  void startAndSample(const std::string &x, const std::string &tvId, const std::string &file, const Steps &steps,
                      std::vector<Sample> *samples, Shot *last = nullptr, const Phases &phases = kPhases) {
    Display *display = XOpenDisplay(x.c_str());
    ASSERT_NE(display, nullptr);
    const Window tv = std::stoul(tvId);
    xName_ = x;
    consoleFrom_ = readFile(console()).size();
    const bool typed = runOn(x, {"xdotool", "key", "Return"});
    const bool opened = typed && waitForPage("OPEN " + file, 60s);
    if (opened) *samples = sample(display, tv, steps, phases);
    if (opened && last) *last = grab(display, tv);
    XCloseDisplay(display);
    ASSERT_TRUE(typed);
    ASSERT_TRUE(opened) << readFile(console()) << log();
  }
  // Fills each sample's tone from the sound written just before it (a 200 ms window).
  void readTones(std::vector<Sample> *samples, const Steps &steps) {
    const nlohmann::json report = runAudioCheck(raw().string(), "--window 0.2");
    std::vector<std::pair<double, double>> windows;  // start, frequency (0: silence)
    for (const auto &w : report["windows"])
      windows.emplace_back(w["start"].get<double>(), w["rms_db"].get<double>() > -40 ? w["freq"].get<double>() : 0.0);
    for (Sample &s : *samples) {
      s.toneSecond = -1;
      for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->first + 0.2 <= s.soundAt + 1e-6) {
          s.toneSecond = it->second == 0 ? -2 : secondOfTone(steps, it->second);
          break;
        }
    }
  }

  // The check page (localav.htm) for the one source `source` (a file under /media, with the
  // file copied there from `file`, or a URL) on the X server `x`: the samples with their tones
  // once the page has closed the source and released the player.
  void playCheckPage(const std::string &x, const std::string &source, const fs::path &file,
                     std::vector<Sample> *samples) {
    const std::string tvId =
        startPage(x, "localav.htm", stepDone_ ? "keys," + source : source, file.empty() ? std::vector<std::pair<std::string, fs::path>>{}
                                                          : std::vector<std::pair<std::string, fs::path>>{{source, file}});
    if (noEngine_) return;
    ASSERT_FALSE(tvId.empty());
    const Steps steps = readSteps();
    ASSERT_NO_FATAL_FAILURE(startAndSample(x, tvId, source, steps, samples));
    ASSERT_TRUE(waitForPage("READY 1", 30s)) << readFile(console()) << log();
    EXPECT_TRUE(waitForPage("EVENT 5211 ", 30s)) << "the player was not released";
    readTones(samples, steps);
  }
  // The check page's steps, events and release in their order in the console `text`, with the
  // served seek's event when `seekServed`.
  void expectCheckPageSteps(bool seekServed, const std::string &text) {
    std::vector<std::string> texts = {"LOCALAV EVENT 5202 ", "LOCALAV PLAY ", "LOCALAV EVENT 5205 ",
                                      "LOCALAV PLAYING ", "LOCALAV SEEK ", "LOCALAV EVENT 5205 4\n",
                                      "LOCALAV FORWARD ", "LOCALAV REPLAY ", "LOCALAV STOP ",
                                      "LOCALAV CLOSE 1 done", "LOCALAV EVENT 5211 "};
    if (!seekServed) texts.erase(texts.begin() + 5);
    expectInOrder(text, texts);
  }
  // The streaming page (hls.htm) for `query` on the X server `x`, whose open line names
  // `opened`: the samples with their tones once the page has released the player.
  void playStreamPage(const std::string &x, const std::string &query, const std::string &opened, const Steps &steps,
                      std::vector<Sample> *samples) {
    const std::string tvId = startPage(x, "hls.htm", stepDone_ ? "keys|" + query : query, {});
    if (noEngine_) return;
    ASSERT_FALSE(tvId.empty());
    ASSERT_NO_FATAL_FAILURE(startAndSample(x, tvId, opened, steps, samples, nullptr, kHlsPhases));
    EXPECT_TRUE(waitForPage("EVENT 5211 ", 30s)) << "the player was not released";
    readTones(samples, steps);
  }
  // The streaming page's samples as "PHASE:colour/tone" and its steps, events and release in
  // their order.
  static std::string describeStream(const std::vector<Sample> &samples) {
    std::ostringstream seen;
    for (const Sample &s : samples)
      seen << (s.phase >= 0 ? kHlsPhases[s.phase] : "-") << ":" << s.colourSecond << "/" << s.toneSecond << "/"
           << s.squareAt << " ";
    return seen.str();
  }
  void expectStreamSteps() {
    expectInOrder(readFile(console()),
                  {"LOCALAV EVENT 5202 ", "LOCALAV PLAY ", "LOCALAV EVENT 5205 ", "LOCALAV PLAYING ", "LOCALAV PAUSE ",
                   "LOCALAV RESUME ", "LOCALAV SEEK 0", "LOCALAV ELAPSED ", "LOCALAV EVENT 5210 ",
                   "LOCALAV CLOSE 1 end", "LOCALAV EVENT 5211 "});
  }
  // Cuts the first `seconds` of the steps file with ffmpeg's HLS muxer into 5 s segments (a
  // key frame every 0.5 s) under www/steps/ of the test's folder, as index.m3u8 and seg<n>.ts,
  // and serves the folder on loopback: the index URL, or "" (the test failed).
  std::string serveHls(int seconds = 25) {
    const fs::path www = dir_ / "www" / "steps";
    fs::create_directories(www);
    const std::string cut = std::string(BOX_FFMPEG) + " -hide_banner -loglevel error -y -i '" +
                            (fs::path(BOX_LOCALAV_FILES) / "steps.mp4").string() +
                            "' -t " + std::to_string(seconds) +
                            " -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -g 12 -sc_threshold 0 -c:a aac "
                            "-f hls -hls_time 5 -hls_list_size 0 -hls_segment_filename '" +
                            (www / "seg%d.ts").string() + "' '" + (www / "index.m3u8").string() + "'";
    if (std::system(cut.c_str()) != 0) {
      ADD_FAILURE() << cut;
      return {};
    }
    http_ = std::make_unique<LoopbackPython>(kFolderServer, (dir_ / "www").string());
    if (http_->port <= 0) {
      ADD_FAILURE() << "the HLS server did not start";
      return {};
    }
    return "http://127.0.0.1:" + std::to_string(http_->port) + "/steps/index.m3u8";
  }

  bool noEngine_ = false;
  size_t consoleFrom_ = 0;  // where the console of the last file's open begins
  // When set, the page runs with "keys" and a step (0-3) ends early once this tells that its
  // checks have seen what they need: the step's samples so far (tones guessed) and the lines.
  std::function<bool(int, const std::vector<Sample> &, const std::vector<std::string> &)> stepDone_;
  std::string xName_;
  std::string extraConfig_;  // more config.ini lines of the test
  std::unique_ptr<LoopbackPython> http_;
};

// The rows walked file after file on one box start: each file's checks read its own part of
// the console and its own samples, as if the box had started for it alone.
class LocalAvBox : public LocalAvRun, public ::testing::WithParamInterface<std::vector<Row>> {
 protected:
  void checkRow(const Row &row, const std::vector<Sample> &samples, const std::string &text);
};

// The rows in groups of a few, each group a test of its own that stays short (a file with a
// picture walks its steps in about 6 s, one without in about 4), those with a picture apart
// from those without, but for the WAV after the LPCM program stream: its PCM decoder is set
// up on the device the LPCM one used, and must take nothing of the LPCM framing.
const char *const kGroups[][5] = {
    {"steps.mp4", "steps.ts", "steps_h264.ts"},
    {"steps.mkv", "steps_cut.mkv", "steps.flv"},
    {"steps.avi", "steps.vob", "steps_mp2.vob"},
    {"steps.wmv", "steps.rm", "steps_lpcm.vob", "steps.wav"},
    {"steps_vcd.mpg", "steps.dat", "steps.m2ts", "steps_vc1.ts"},
    {"steps.m4a", "steps.mp3", "steps.aac"},
    {"steps.wma", "steps.flac", "steps.ape", "steps.ogg"},
    {"steps_audio.ts", "steps.mid", "ui://sounds/steps.wav"},
};

// The groups' rows of kRows, each row in the group naming its file.
std::vector<std::vector<Row>> rowGroups() {
  std::vector<std::vector<Row>> groups;
  for (const auto &names : kGroups) {
    groups.emplace_back();
    for (const char *name : names)
      for (const Row &row : kRows)
        if (name && std::string_view(row.file) == name) groups.back().push_back(row);
  }
  return groups;
}

// Every row of the table is walked, in one group.
TEST(LocalAvBoxGroups, HoldEachRowOnce) {
  std::map<std::string_view, int> placed;
  for (const auto &group : rowGroups())
    for (const Row &row : group) ++placed[row.file];
  for (const Row &row : kRows) EXPECT_EQ(placed[row.file], 1) << row.file;
  EXPECT_EQ(placed.size(), std::size(kRows));
}

bool anyColourIn(const std::vector<Sample> &samples, int from, int to) {
  return std::any_of(samples.begin(), samples.end(),
                     [&](const Sample &s) { return s.colourSecond >= from && s.colourSecond <= to; });
}

bool anyToneIn(const std::vector<Sample> &samples, int from, int to) {
  return std::any_of(samples.begin(), samples.end(),
                     [&](const Sample &s) { return s.toneSecond >= from && s.toneSecond <= to; });
}

std::string describe(const std::vector<Sample> &samples) {
  std::ostringstream out;
  for (const Sample &s : samples)
    out << (s.phase >= 0 ? kPhases[s.phase] : "-") << ":" << s.colourSecond << "/" << s.toneSecond << "@" << s.soundAt
        << " ";
  return out.str();
}

// The first and the highest second the samples' colours tell (-1 for none).
std::pair<int, int> colourSpan(const std::vector<Sample> &samples) {
  int first = -1, last = -1;
  for (const Sample &s : samples)
    if (s.colourSecond >= 0) {
      if (first < 0) first = s.colourSecond;
      last = std::max(last, s.colourSecond);
    }
  return {first, last};
}

// How many samples tell a tone of the seconds from-to.
long tonesIn(const std::vector<Sample> &samples, int from, int to) {
  return std::count_if(samples.begin(), samples.end(),
                       [&](const Sample &s) { return s.toneSecond >= from && s.toneSecond <= to; });
}

// The picture and the sound tell the same second (within one) in most samples that have both.
void expectPictureAndSoundTogether(const std::vector<Sample> &samples) {
  int pairs = 0, agreeing = 0;
  for (const Sample &s : samples)
    if (s.colourSecond >= 0 && s.toneSecond >= 0) {
      ++pairs;
      agreeing += std::abs(s.colourSecond - s.toneSecond) <= 1;
    }
  EXPECT_GT(pairs, 0) << "no picture and sound together after play again";
  EXPECT_GE(agreeing * 2, pairs) << agreeing << " of " << pairs << " samples agree";
}

// Whether the samples of play again (tones guessed) have what expectPictureAndSoundTogether
// needs. It judges a share of all the step's samples by the audio tool's tones; where the
// quick guess finds a tone it is the tool's, but it finds none where a window holds two (the
// tool may name either): five samples that agree, four more than half of the pairs, suffice.
bool seenTogether(const std::vector<Sample> &samples) {
  int pairs = 0, agreeing = 0;
  for (const Sample &s : samples)
    if (s.colourSecond >= 0 && s.toneSecond >= 0) {
      ++pairs;
      agreeing += std::abs(s.colourSecond - s.toneSecond) <= 1;
    }
  return agreeing >= 5 && agreeing * 2 >= pairs + 4;
}

// The file's checks on its samples (tones from the audio check) and its part of the console.
void LocalAvBox::checkRow(const Row &row, const std::vector<Sample> &samples, const std::string &text) {
  const std::vector<std::string> lines = pageLinesOf(text);
  SCOPED_TRACE(describe(samples) + "\n" + text);

  // The page heard the open, the play, the seek served (the player confirms a seek after its
  // first picture, or for media without video once the file delivers from the target again)
  // and the release, in order, and the player's duration is the file's.
  ASSERT_FALSE(lineOf(lines, "PLAYING ").empty()) << log();
  expectCheckPageSteps(true, text);
  const double probed = row.statedDuration > 0 ? row.statedDuration : probedDuration(dir_ / "media" / row.file);
  EXPECT_NEAR(fieldOf(lineOf(lines, "PLAYING "), "duration"), probed * (1.0 - row.frameRounding), 1.0);
  if (row.eventsOnly) {
    // Nothing to see or hear: media.AV's state at each step tells what the player does.
    const struct {
      const char *step, *status;
      long speed;
    } states[] = {{"PLAYING ", "play", 1}, {"SEEK ", "play", 1}, {"FORWARD ", "forward", 8},
                  {"REPLAY ", "play", 1},  {"STOP ", "stop", 0}};
    // Played again, even after fast forward reached the end, the file plays.
    expectInOrder(text, {"LOCALAV REPLAY ", "LOCALAV EVENT 5205 ", "LOCALAV STOP "});
    for (const auto &state : states) {
      const std::string line = lineOf(lines, state.step);
      EXPECT_NE(line.find(std::string(" status=") + state.status + " "), std::string::npos) << state.step << line;
      EXPECT_EQ(fieldOf(line, "speed"), state.speed) << state.step << line;
    }
    return;
  }

  const auto playing = inPhase(samples, 0), seeking = inPhase(samples, 1), forward = inPhase(samples, 2),
             replay = inPhase(samples, 3);
  // Within 3 s of play: second 0-3; within 3 s of the seek: second 20-22.
  EXPECT_TRUE(anyToneIn(playing, 0, 3)) << "no tone of second 0-3 after play";
  EXPECT_TRUE(anyToneIn(seeking, 20, 22)) << "no tone of second 20-22 after the seek";
  if (row.video) {
    EXPECT_TRUE(anyColourIn(playing, 0, 3)) << "no colour of second 0-3 after play";
    EXPECT_TRUE(anyColourIn(seeking, 20, 22)) << "no colour of second 20-22 after the seek";
    // 8x for 3 s: the colours advance by at least 12 seconds of the table, without sound
    // (the first half second left out for what was already on its way out).
    const auto [first, last] = colourSpan(forward);
    EXPECT_GE(last - first, 12) << "fast forward went from " << first << " to " << last;
    const double from = forward.empty() ? 0 : forward.front().soundAt + 0.5;
    for (const Sample &s : forward) {
      if (s.soundAt > from) {
        EXPECT_LT(s.toneSecond, 0) << "sound at " << s.soundAt << " s during fast forward";
      }
    }
    // Played again, the picture and the sound tell the same second (within one).
    expectPictureAndSoundTogether(replay);
  } else {
    // Audio only: fast forward is refused and the speed stays normal.
    EXPECT_EQ(fieldOf(lineOf(lines, "FORWARD "), "speed"), 1) << lineOf(lines, "FORWARD ");
    EXPECT_TRUE(anyToneIn(replay, 20, 30)) << "no tone after play again";
  }
}

TEST_P(LocalAvBox, APagePlaysSeeksAndFastForwardsEachFileAndThePictureAndSoundFollow) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::vector<Row> rows = GetParam();
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";

  // The box's file root is the test's folder: the test UI image, the player library and the
  // files under /media. Each step ends once what its checks need has been seen (tones guessed
  // at once, two samples for one), at the latest after the page's 3 s.
  const auto tones = tonesIn;
  // The step keys are digits, which the DVB start-up's lock would hold back for its first
  // seconds (the test has no tuner signal): this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  const Row *walked = nullptr;  // the row whose file the page walks
  stepDone_ = [&](int phase, const std::vector<Sample> &in, const std::vector<std::string> &lines) {
    const Row &row = *walked;
    const bool seekServed = lineAfter(lines, "SEEK ", "EVENT 5205 4");
    if (row.eventsOnly)
      return phase == 1 ? seekServed : phase == 3 ? lineAfter(lines, "REPLAY ", "EVENT 5205 ") : in.size() >= 2;
    switch (phase) {
      case 0: return tones(in, 0, 3) >= 2 && (!row.video || anyColourIn(in, 0, 3));
      case 1: return seekServed && tones(in, 20, 22) >= 2 && (!row.video || anyColourIn(in, 20, 22));
      case 2: {
        if (!row.video) return in.size() >= 2;
        // The colours advanced 12 s and the sound has been silent for a second past the
        // half second the check leaves out.
        const auto [first, last] = colourSpan(in);
        return last - first >= 12 && in.back().soundAt >= in.front().soundAt + 1.5;
      }
      default: {
        if (!row.video) return tones(in, 20, 30) >= 2;
        return seenTogether(in);
      }
    }
  };
  // A row with a scheme names a source the box has itself; the others a file copied under /media.
  std::string query = "keys";
  std::vector<std::pair<std::string, fs::path>> files;
  for (const Row &row : rows) {
    query += std::string(",") + row.file;
    if (std::string_view(row.file).find("://") == std::string_view::npos)
      files.emplace_back(row.file, fs::path(BOX_LOCALAV_FILES) / row.file);
  }
  const std::string tvId = startPage(server.name(), "localav.htm", query, files);
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  const Steps steps = readSteps();
  // Each Enter opens the next file; the next is opened once the page has closed the one before
  // and the player was released.
  std::vector<std::vector<Sample>> samples(rows.size());
  std::vector<std::string> texts(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    walked = &rows[i];
    SCOPED_TRACE(rows[i].file);
    ASSERT_NO_FATAL_FAILURE(startAndSample(server.name(), tvId, rows[i].file, steps, &samples[i]));
    ASSERT_TRUE(waitForPage("READY " + std::to_string(i + 1), 30s)) << consoleText() << log();
    EXPECT_TRUE(waitForPage("EVENT 5211 ", 30s)) << "the player was not released";
    texts[i] = consoleText();
  }
  // The tones of all the files' samples, from the one sound output they were written to.
  std::vector<Sample> all;
  for (const auto &row : samples) all.insert(all.end(), row.begin(), row.end());
  readTones(&all, steps);
  for (size_t i = 0, at = 0; i < rows.size(); at += samples[i].size(), ++i) {
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(at),
              all.begin() + static_cast<std::ptrdiff_t>(at + samples[i].size()), samples[i].begin());
    SCOPED_TRACE(rows[i].file);
    checkRow(rows[i], samples[i], texts[i]);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

// What a page may hand the local player that it cannot play, in the running box: a missing
// file, a text file named ".mp4" and an empty one each bring the connect failure 5203 (with
// the player's 1052) and leave no player behind; seeks past the end and to no number are
// refused and the file plays on. The box runs on throughout: the last file plays.
TEST_F(LocalAvRun, FilesThatCannotBePlayedAndBadSeeksAreRefusedAndTheBoxPlaysOn) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "text.mp4") << "this is no movie\n";
  std::ofstream(dir_ / "empty.mp4").flush();
  const fs::path wav = fs::path(BOX_LOCALAV_FILES) / "steps.wav";
  const std::vector<std::string> items = {"missing.mp4", "text.mp4", "empty.mp4", "steps.wav@999999", "steps.wav@abc",
                                          "steps.wav"};
  // The checks read the events of each walk, not its pictures: its steps 400 ms apart. A
  // refused seek's 5224 is sent within the seek call, so it reaches the page long before the
  // walk's three steps after it are over.
  std::string query = "step:400";
  for (const auto &item : items) query += "," + item;
  const std::string tv =
      startPage(x, "localav.htm", query, {{"text.mp4", dir_ / "text.mp4"}, {"empty.mp4", dir_ / "empty.mp4"}, {"steps.wav", wav}});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i]);
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
    ASSERT_TRUE(waitForPage("READY " + std::to_string(i + 1), 120s)) << readFile(console()) << log();
  }
  const std::string text = readFile(console());
  SCOPED_TRACE(text);
  // The page's lines of item i: from its open to the page's next READY.
  std::vector<std::string> parts;
  for (size_t i = 0, at = 0; i < items.size(); ++i) {
    const size_t opened = text.find("LOCALAV OPEN " + items[i].substr(0, items[i].find('@')) + " ", at);
    const size_t ready = text.find("LOCALAV READY " + std::to_string(i + 1), opened);
    ASSERT_NE(ready, std::string::npos) << items[i];
    parts.push_back(text.substr(opened, ready - opened));
    at = ready;
  }
  // Each file that cannot be played: the failure, no play, and the page's give-up.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(parts[i].find("LOCALAV EVENT 5203 1052"), std::string::npos) << parts[i];
    EXPECT_NE(parts[i].find("LOCALAV CLOSE 1 failed"), std::string::npos) << parts[i];
    EXPECT_NE(parts[i].find("status=null"), std::string::npos) << "the player was not closed: " << parts[i];
    EXPECT_EQ(parts[i].find("LOCALAV PLAYING"), std::string::npos) << parts[i];
  }
  // The bad seeks: refused with 5224, and the file goes on playing to its stop.
  for (size_t i = 3; i < 5; ++i) {
    const size_t at = parts[i].find("LOCALAV SEEK ");
    ASSERT_NE(at, std::string::npos) << parts[i];
    const std::string seek = parts[i].substr(at);
    EXPECT_NE(seek.find("status=play"), std::string::npos) << seek;
    // The refusal may reach the page before the page has logged the seek call's return.
    const size_t playing = parts[i].find("LOCALAV PLAYING");
    ASSERT_NE(playing, std::string::npos) << parts[i];
    EXPECT_NE(parts[i].find("LOCALAV EVENT 5224 ", playing), std::string::npos) << parts[i];
    EXPECT_NE(seek.find("LOCALAV CLOSE 1 done"), std::string::npos) << seek;
  }
  EXPECT_NE(parts.back().find("LOCALAV CLOSE 1 done"), std::string::npos) << "the last file did not play";
  EXPECT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page's <video> plays a local transport stream through the box's local player:
// the element's box is a hole in which the colour steps show (the page around it stays
// white), its currentTime follows the picture, and currentTime = 20 seeks.
TEST_F(LocalAvRun, AVideoElementPlaysALocalFileAndSeeksByCurrentTime) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const Steps steps = readSteps();
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  // currentTime's last value before the seek and since (-1: none), from the page's lines.
  const auto times = [](const std::vector<std::string> &lines) {
    double before = -1, after = -1;
    bool seeked = false;
    for (const auto &line : lines) {
      if (line.rfind("SEEK ", 0) == 0) seeked = true;
      if (line.rfind("TIME ", 0) == 0) (seeked ? after : before) = std::atof(line.c_str() + 5);
    }
    return std::pair{before, after};
  };
  // Play and the seek end once what their checks below need has been seen, at the latest
  // after the page's 3 s. The step keys are digits, which the DVB start-up's lock would hold
  // back (the test has no tuner signal): this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  stepDone_ = [&](int phase, const std::vector<Sample> &in, const std::vector<std::string> &lines) {
    const auto [before, after] = times(lines);
    return phase == 0 ? anyColourIn(in, 0, 3) && before > 1.0 : phase == 1 && anyColourIn(in, 20, 22) && after >= 20.0;
  };
  const std::string tvId = startPage(x, "localav_video.htm", "keys,steps.ts",
                                     {{"steps.ts", fs::path(BOX_LOCALAV_FILES) / "steps.ts"}});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  std::vector<Sample> samples;
  Shot shot;
  ASSERT_NO_FATAL_FAILURE(startAndSample(x, tvId, "steps.ts", steps, &samples, &shot));
  SCOPED_TRACE(describe(samples));
  SCOPED_TRACE(readFile(console()));
  // The element's source went to the box's local player (not the engine's own media), and
  // outside the element's box the page's own white shows.
  EXPECT_NE(log().find("localav_player_open source = file:///media/steps.ts, type = 10"), std::string::npos) << log();
  ASSERT_GT(shot.width, 100);
  EXPECT_TRUE(near(shot.at(100, 100), 0xFFFFFF)) << std::hex << shot.at(100, 100);
  EXPECT_TRUE(anyColourIn(inPhase(samples, 0), 0, 3)) << "no colour of second 0-3 in the element";
  EXPECT_TRUE(anyColourIn(inPhase(samples, 1), 20, 22)) << "no colour of second 20-22 after currentTime = 20";
  // currentTime: under 4 s before the seek, 20-23 s after it.
  const auto [before, after] = times(pageLines(console()));
  EXPECT_GT(before, 1.0);
  EXPECT_LT(before, 4.0);
  EXPECT_GE(after, 20.0);
  EXPECT_LT(after, 24.0);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Nine files, each in a <video> element of its own opened half a second after the one before
// and left playing: the first (a transport stream) gets the AV manager's device, which plays
// one player at a time; the next three PCM players get the three mixers; the fourth WAV file
// gets no mixer and the other streams no device, so their play fails and their elements
// report errors, while the others play on and the box runs on. Emptied and removed, the
// elements give every player back: one more element plays again.
TEST_F(LocalAvRun, NineFilesTogetherShareTheDevicesAndTheOthersFailToPlay) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const std::vector<std::string> items = {"a.ts", "a.wav", "b.wav", "c.wav", "d.wav", "b.ts", "c.ts", "d.ts", "e.ts"};
  std::string query;
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto &item : items) {
    query += (query.empty() ? "" : ",") + item;
    const bool wav = item.substr(item.size() - 3) == "wav";
    files.emplace_back(item, fs::path(BOX_LOCALAV_FILES) / (wav ? "steps.wav" : "steps.ts"));
  }
  const std::string tv = startPage(x, "localav_many.htm", query, files);
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForPage("AGAIN PLAYING 0", 120s)) << readFile(console()) << log();
  SCOPED_TRACE(readFile(console()));
  const std::vector<std::string> lines = pageLines(console());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i]);
    const bool plays = i < 4;  // the stream on the AV manager's device and three on the mixers
    EXPECT_EQ(!lineOf(lines, "PLAYING " + std::to_string(i)).empty(), plays);
    EXPECT_EQ(!lineOf(lines, "ERROR " + std::to_string(i) + " ").empty(), !plays);
  }
  // The four streams after the first found no device left; the fourth WAV file got no mixer
  // of its own (the wave service holds the simulator's last one).
  const std::string box = log();
  auto count = [&](const std::string &text) {
    size_t n = 0;
    for (size_t at = box.find(text); at != std::string::npos; at = box.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("_fetch_hardware_dec_device fail!"), 4u);
  EXPECT_EQ(count("hardware_dec_dev_mixer_mcmixer_open error out"), 1u);
  EXPECT_EQ(count("Play Failed!"), 5u);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// An MP3 file opened while a stream holds the AV manager's decoder is decoded by the box itself:
// the MP3 player of the second instance decodes with libmad through the glue the box's start-up
// installs, and its PCM plays on a mixer beside the stream.
TEST_F(LocalAvRun, AnMp3BesideAPlayingStreamIsDecodedByTheBoxAndPlays) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string tv = startPage(server.name(), "localav_many.htm", "a.ts,b.mp3",
                                   {{"a.ts", fs::path(BOX_LOCALAV_FILES) / "steps.ts"},
                                    {"b.mp3", fs::path(BOX_LOCALAV_FILES) / "steps.mp3"}});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForPage("EMPTIED 2", 120s)) << readFile(console()) << log();
  const std::vector<std::string> lines = pageLines(console());
  SCOPED_TRACE(readFile(console()));
  EXPECT_FALSE(lineOf(lines, "PLAYING 0").empty());
  EXPECT_FALSE(lineOf(lines, "PLAYING 1").empty()) << "the MP3 did not play";
  EXPECT_TRUE(lineOf(lines, "ERROR ").empty());
  const std::string box = log();
  EXPECT_NE(box.find("[local_mp3_player_create] will use soft decoder"), std::string::npos) << box;
  EXPECT_NE(box.find("create soft mp3 decoder ok!"), std::string::npos);
  EXPECT_EQ(box.find("soft mp3 decoder absent"), std::string::npos);
  EXPECT_EQ(box.find("local_mp3_player_decoder_frame_decode error"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// An HLS stream from a python3 server on loopback through the page's media.AV: the steps
// file cut by ffmpeg's HLS muxer into 5 s segments. The first second's colour and tone after
// play, again after the pause, the colour and tone of the segment from 15 s after the seek to
// 16 s with media.AV.elapsed then between 15 and 19, and the end of the list, in order.
TEST_F(LocalAvRun, APagePlaysAnHlsStreamFromALoopbackServer) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const Steps steps = readSteps();
  // 20 s: the seek to 16 s lands in the last segment (15-20 s), which plays out 5 s later,
  // after the page's elapsed-time line 3 s after the seek.
  const std::string index = serveHls(20);
  ASSERT_FALSE(index.empty());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // Play and play again end once what their checks below need has been seen (tones guessed at
  // once, two of them), at the latest after the page's time; the pause and the seek run
  // theirs. The step keys are digits, which the DVB start-up's lock would hold back (the test
  // has no tuner signal): this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  int still = -1;  // the paused picture's second, as the pause's check below reads it
  stepDone_ = [&](int phase, const std::vector<Sample> &in, const std::vector<std::string> &) {
    if (phase == 0) return anyColourIn(in, 0, 3) && tonesIn(in, 0, 3) >= 2 && anyColourIn(in, 5, 6);
    if (phase == 1) {
      for (size_t i = 3; i < in.size() && still < 0; ++i) still = in[i].colourSecond;
      return false;
    }
    return phase == 2 && still >= 0 && anyColourIn(in, still + 1, still + 4) && tonesIn(in, still, still + 4) >= 2;
  };
  std::vector<Sample> samples;
  ASSERT_NO_FATAL_FAILURE(playStreamPage(server.name(), index, index, steps, &samples));
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  SCOPED_TRACE(describeStream(samples));
  SCOPED_TRACE(readFile(console()));
  expectStreamSteps();
  const auto playing = inPhase(samples, 0), resumed = inPhase(samples, 2), sought = inPhase(samples, 3);
  EXPECT_TRUE(anyColourIn(playing, 0, 3)) << "no colour of second 0-3 after play";
  EXPECT_TRUE(anyToneIn(playing, 0, 3)) << "no tone of second 0-3 after play";
  EXPECT_TRUE(anyColourIn(playing, 5, 6)) << "no colour of the second step at 6 s";
  const auto paused = inPhase(samples, 1);
  // Paused, the picture stands still and the sound is silent (the first 0.6 s left out for
  // what was on its way out); play brings both back.
  ASSERT_GT(paused.size(), 5u);
  int stillColour = -1;
  for (size_t i = 3; i < paused.size(); ++i) {
    if (stillColour < 0) stillColour = paused[i].colourSecond;
    EXPECT_EQ(paused[i].colourSecond, stillColour) << "the picture moved while paused";
    EXPECT_LT(paused[i].toneSecond, 0) << "sound at " << paused[i].soundAt << " s while paused";
  }
  EXPECT_TRUE(anyColourIn(resumed, stillColour + 1, stillColour + 4)) << "the picture did not go on after play";
  EXPECT_TRUE(anyToneIn(resumed, stillColour, stillColour + 4)) << "the sound did not go on after play";
  EXPECT_TRUE(anyColourIn(sought, 15, 18)) << "no colour of the segment from 15 s after the seek";
  EXPECT_TRUE(anyToneIn(sought, 15, 18)) << "no tone of the segment from 15 s after the seek";
  const long elapsed = fieldOf(lineOf(pageLines(console()), "ELAPSED "), "elapsed");
  EXPECT_GE(elapsed, 15);
  EXPECT_LE(elapsed, 19);
}

// The stream example of the page guide (ui://examples/av.htm) on the HLS stream: media.AV.open,
// play at the prepared event, and the stream's picture on the video layer under the transparent
// page with its sound; Back closes the player, and OK opens the address again, now with the
// server gone: the page shows the open's failure (5203), as its road in the guide says.
TEST_F(LocalAvRun, TheStreamExamplePlaysAnHlsStreamUnderThePageAndTellsAStreamThatCannotOpen) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const Steps steps = readSteps();
  const std::string index = serveHls();
  ASSERT_FALSE(index.empty());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so");
  env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw().string()}};
  const std::string tvId = launchFocused(x,
                                         "homepage = ui://examples/av.htm#" + index +
                                             "\nuse-tavrix-debug-print = yes\ndebug-libvod-level = 7\n",
                                         "EXAMPLE av playing", &noEngine_);
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty()) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE av open M3U8 0)", 1s)) << log();
  // The picture: the window's centre shows a colour of the stream's steps (the page is
  // transparent there), and the sound written since play holds a tone of its steps.
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  const Window tv = std::stoul(tvId);
  const double playedAt = written();
  long pixel = -1;
  const bool picture = waitUntil([&] {
    pixel = centrePixel(display, tv);
    return pixel >= 0 && secondOfColour(steps, static_cast<uint32_t>(pixel)) >= 0;
  }, 20s);
  XCloseDisplay(display);
  EXPECT_TRUE(picture) << "the centre shows " << std::hex << pixel;
  ASSERT_TRUE(waitUntil([&] { return written() > playedAt + 3; }, 20s)) << "no sound was written";
  const nlohmann::json report = runAudioCheck(raw().string(), "--window 0.2");
  bool tone = false;
  for (const auto &w : report["windows"])
    tone = tone || (w["start"].get<double>() >= playedAt && w["rms_db"].get<double>() > -40 &&
                    secondOfTone(steps, w["freq"].get<double>()) >= 0);
  EXPECT_TRUE(tone) << "no tone of the stream after play at " << playedAt << " s: " << report.dump().substr(0, 2000);

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "BackSpace"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE av closed)", 30s)) << log();
  http_.reset();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE av failed 5203 ", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// RTSP video on demand from tools/vod_rtsp_server.py on loopback through the page's media.AV:
// the server pumps an av_steps.py file (5 s steps: red and 500 Hz, green and 1,000 Hz, blue and
// 1,500 Hz, yellow and 2,000 Hz) to the session's client port. Red and 500 Hz after play, green
// and 1,000 Hz at 6 s, a still and silent picture from the pause's first 0.6 s on (the decoders
// held at the PAUSE answer, whatever their queues still hold),
// green again after play (a PLAY without Range), yellow and 2,000 Hz after the seek to 16 s
// with media.AV.elapsed between 16 and 18, the server's end-of-stream notice as 5210, and the
// close as TEARDOWN and 5211.
TEST_F(LocalAvRun, APagePlaysAnRtspVodStreamFromALoopbackServer) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path file = dir_ / "steps_vod.ts";
  const std::string make = std::string(BOX_PYTHON) + " " + BOX_AV_STEPS_TOOL + " make " + BOX_FFMPEG + " '" +
                           file.string() + "'";
  FILE *pipe = popen(make.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string made;
  for (char buffer[512]; std::fgets(buffer, sizeof buffer, pipe);) made += buffer;
  ASSERT_EQ(pclose(pipe), 0);
  // The step table as one colour and one tone per second.
  Steps steps;
  for (const auto &row : nlohmann::json::parse(made)) {
    for (int i = 0; i < 5; ++i) {
      steps.colours.push_back(static_cast<uint32_t>(std::stoul(row["colour"].get<std::string>(), nullptr, 16)));
      steps.tones.push_back(row["tone"].get<double>());
    }
  }
  rtspclienttest::VodRtspServer vod(dir_ / "vod.log", {"--file", file.string(), "--ffmpeg", BOX_FFMPEG});
  ASSERT_GT(vod.port(), 0);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(vod.port()) + "/steps.ts?transport=ip";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // Play and play again end once what their checks below need has been seen (tones guessed at
  // once, two of them), at the latest after the page's time; the pause and the seek run
  // theirs. The step keys are digits, which the DVB start-up's lock would hold back (the test
  // has no tuner signal): this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  stepDone_ = [](int phase, const std::vector<Sample> &in, const std::vector<std::string> &) {
    if (phase == 2) return anyColourIn(in, 5, 9) && tonesIn(in, 5, 9) >= 2;
    if (phase != 0 || in.empty()) return false;
    std::vector<Sample> firstTwoSeconds;
    std::set<int> squares;
    for (const Sample &s : in) {
      if (s.at <= in.front().at + 2.0) firstTwoSeconds.push_back(s);
      if (s.squareAt >= 0) squares.insert(s.squareAt);
    }
    return anyColourIn(firstTwoSeconds, 0, 4) && tonesIn(in, 0, 4) >= 2 && anyColourIn(in, 5, 9) &&
           tonesIn(in, 5, 9) >= 2 && squares.size() > 1;
  };
  std::vector<Sample> samples;
  ASSERT_NO_FATAL_FAILURE(playStreamPage(server.name(), "VOD|" + url, url, steps, &samples));
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  SCOPED_TRACE(describeStream(samples));
  SCOPED_TRACE(readFile(console()));
  expectStreamSteps();
  const auto playing = inPhase(samples, 0), paused = inPhase(samples, 1), resumed = inPhase(samples, 2),
             sought = inPhase(samples, 3);
  // Red and 500 Hz within 2 s of play, green and 1,000 Hz by 6 s. The windows go by the
  // samples' times, not their count: under load the sampler takes longer than its 200 ms.
  ASSERT_FALSE(playing.empty());
  std::vector<Sample> firstTwoSeconds;
  for (const Sample &s : playing)
    if (s.at <= playing.front().at + 2.0) firstTwoSeconds.push_back(s);
  EXPECT_TRUE(anyColourIn(firstTwoSeconds, 0, 4)) << "no red within 2 s of play";
  EXPECT_TRUE(anyToneIn(playing, 0, 4)) << "no 500 Hz after play";
  EXPECT_TRUE(anyColourIn(playing, 5, 9)) << "no green at 6 s";
  EXPECT_TRUE(anyToneIn(playing, 5, 9)) << "no 1,000 Hz at 6 s";
  // Paused: after the first 0.6 s the picture, the moving square among it, stands still and
  // the sound is silent, to the end of the 2 s pause (seen in at least three samples); playing,
  // the square moves.
  ASSERT_FALSE(paused.empty());
  size_t still = 0;
  int stillColour = -1, stillSquare = -2;
  for (size_t i = 0; i < paused.size(); ++i) {
    if (paused[i].at < paused.front().at + 0.6) continue;
    ++still;
    if (stillColour < 0) stillColour = paused[i].colourSecond;
    if (stillSquare == -2) stillSquare = paused[i].squareAt;
    EXPECT_EQ(paused[i].colourSecond, stillColour) << "the picture moved while paused";
    EXPECT_EQ(paused[i].squareAt, stillSquare) << "the square moved at pause sample " << i;
    EXPECT_LT(paused[i].toneSecond, 0) << "sound at " << paused[i].soundAt << " s while paused";
  }
  EXPECT_GE(still, 3u) << "the pause was sampled too seldom";
  EXPECT_GE(stillSquare, 0) << "no square in the paused picture";
  std::set<int> playingSquares;
  for (const Sample &s : playing)
    if (s.squareAt >= 0) playingSquares.insert(s.squareAt);
  EXPECT_GT(playingSquares.size(), 1u) << "the square did not move while playing";
  EXPECT_TRUE(anyColourIn(resumed, 5, 9)) << "green did not come back after play";
  EXPECT_TRUE(anyToneIn(resumed, 5, 9)) << "1,000 Hz did not come back after play";
  EXPECT_TRUE(anyColourIn(sought, 15, 19)) << "no yellow after the seek to 16 s";
  EXPECT_TRUE(anyToneIn(sought, 15, 19)) << "no 2,000 Hz after the seek to 16 s";
  const long elapsed = fieldOf(lineOf(pageLines(console()), "ELAPSED "), "elapsed");
  EXPECT_GE(elapsed, 16);
  EXPECT_LE(elapsed, 18);
  // The server's log: the resume is a PLAY without Range after the PAUSE, the seek a PLAY from
  // 16 s, and the close a TEARDOWN.
  const auto requests = vod.requests();
  std::vector<std::string> methods;
  for (const auto &r : requests) {
    std::string m = r.front().substr(0, r.front().find(' '));
    for (const auto &line : r)
      if (line.rfind("Range: ", 0) == 0) m += " " + line.substr(7);
    if (m.rfind("GET_PARAMETER", 0) != 0) methods.push_back(m);
  }
  SCOPED_TRACE(::testing::PrintToString(methods));
  const auto pause = std::find(methods.begin(), methods.end(), "PAUSE");
  ASSERT_NE(pause, methods.end());
  ASSERT_NE(pause + 1, methods.end());
  EXPECT_EQ(*(pause + 1), "PLAY") << "the resume carries no Range";
  EXPECT_NE(std::find(methods.begin(), methods.end(), "PLAY npt=16-"), methods.end());
  EXPECT_EQ(methods.back(), "TEARDOWN");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Multicast live TV in a private network namespace whose loopback carries 224.0.0.0/4: ffmpeg
// sends one av_steps file (red and 500 Hz) to 239.1.1.1:5000 and another (cyan and 1,500 Hz)
// to 239.1.1.2:5000; the page's media.AV.open("igmp://239.1.1.1:5000", "LiveTV") brings 5202
// and red with 500 Hz within 2 s, its close and the open of the second group cyan with
// 1,500 Hz, and the namespace's loopback is then a member of the second group only.
TEST_F(LocalAvRun, APageWatchesMulticastTvAndZapsToASecondGroup) {
  constexpr const char *kInside = "BOX_IGMP_NAMESPACE";
  if (!std::getenv(kInside)) {
    if (std::system("unshare -rn true 2>/dev/null") != 0 || std::system("command -v ip >/dev/null") != 0)
      GTEST_SKIP() << "network namespaces are refused here";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string script =
        "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec env " +
        std::string(kInside) + "=1 \"$0\" --gtest_filter=LocalAvRun.APageWatchesMulticastTvAndZapsToASecondGroup";
    EXPECT_EQ(std::system(("unshare -rn sh -c '" + script + "' '" + self + "'").c_str()), 0);
    return;
  }
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::pair<const char *, const char *> groups[] = {{"239.1.1.1", "red:500"}, {"239.1.1.2", "cyan:1500"}};
  Steps steps;
  std::vector<pid_t> senders;
  for (const auto &[group, step] : groups) {
    const fs::path file = dir_ / (std::string(group) + ".ts");
    const std::string make = std::string(BOX_PYTHON) + " " + BOX_AV_STEPS_TOOL + " make " + BOX_FFMPEG + " '" +
                             file.string() + "' --seconds 30 --steps " + step;
    FILE *pipe = popen(make.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string made;
    for (char buffer[512]; std::fgets(buffer, sizeof buffer, pipe);) made += buffer;
    ASSERT_EQ(pclose(pipe), 0);
    const auto row = nlohmann::json::parse(made).at(0);
    steps.colours.push_back(static_cast<uint32_t>(std::stoul(row["colour"].get<std::string>(), nullptr, 16)));
    steps.tones.push_back(row["tone"].get<double>());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      const std::string out = "udp://" + std::string(group) + ":5000?pkt_size=1316&ttl=1";
      execl(BOX_FFMPEG, BOX_FFMPEG, "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
            file.c_str(), "-c", "copy", "-f", "mpegts", out.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    senders.push_back(pid);
  }
  struct Senders {
    std::vector<pid_t> &pids;
    ~Senders() {
      for (pid_t p : pids) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
  } stopSenders{senders};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // The zap key is a digit, which the DVB start-up's lock would hold back for its first seconds
  // (the test has no tuner signal): this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  const std::string tvId =
      startPage(server.name(), "igmp.htm", "igmp://239.1.1.1:5000|igmp://239.1.1.2:5000", {});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  Display *display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window tv = std::stoul(tvId);
  ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "Return"}));
  // Samples every 100 ms from each group's 5202 on, for as long as the page stays on it. The
  // first group's checks need its colour within 2 s and its tone: once both are seen (the tone
  // guessed at once, twice) the key 1 makes the page zap. The second group's stay is the span
  // in which the first group's colour must not come back, and runs its whole time.
  std::vector<Sample> samples[2];
  std::string members;
  bool zapKeyed = false;
  for (int g = 0; g < 2; ++g) {
    const std::string prepared = "PREPARED " + std::to_string(g);
    ASSERT_TRUE(waitForPage(prepared, 60s)) << readFile(console()) << log();
    const auto until = std::chrono::steady_clock::now() + 7s;
    while (std::chrono::steady_clock::now() < until) {
      if (g == 0 && zapKeyed && readFile(console()).find("LOCALAV ZAP ") != std::string::npos) break;
      Sample s;
      s.phase = g;
      const long pixel = centrePixel(display, tv);
      s.colourSecond = pixel < 0 ? -1 : secondOfColour(steps, static_cast<uint32_t>(pixel));
      s.soundAt = written();
      s.toneSecond = guessTone(s.soundAt, steps);
      samples[g].push_back(s);
      const std::vector<Sample> first(samples[0].begin(), samples[0].begin() + std::min<size_t>(samples[0].size(), 20));
      if (g == 0 && !zapKeyed && anyColourIn(first, 0, 0) && tonesIn(samples[0], 0, 0) >= 2)
        zapKeyed = runOn(server.name(), {"xdotool", "key", "1"});
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(waitForPage("DONE 1", 30s)) << readFile(console());
  if (FILE *pipe = popen("ip maddr show dev lo", "r")) {
    for (char buffer[256]; std::fgets(buffer, sizeof buffer, pipe);) members += buffer;
    pclose(pipe);
  }
  XCloseDisplay(display);
  for (auto &group : samples) readTones(&group, steps);
  std::ostringstream seen;
  for (int g = 0; g < 2; ++g)
    for (const Sample &s : samples[g]) seen << g << ":" << s.colourSecond << "/" << s.toneSecond << " ";
  SCOPED_TRACE(seen.str());
  SCOPED_TRACE(readFile(console()));
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE(g);
    // The group's colour within 2 s of 5202 (twenty samples), and its tone while on it.
    const std::vector<Sample> first(samples[g].begin(), samples[g].begin() + std::min<size_t>(samples[g].size(), 20));
    EXPECT_TRUE(anyColourIn(first, g, g)) << "no colour of group " << g << " within 2 s";
    EXPECT_TRUE(anyToneIn(samples[g], g, g)) << "no tone of group " << g;
  }
  // After the zap the first group's colour does not come back.
  const auto &second = samples[1];
  EXPECT_FALSE(anyColourIn(std::vector<Sample>(second.begin() + std::min<size_t>(second.size(), 20), second.end()), 0, 0));
  EXPECT_NE(members.find("239.1.1.2"), std::string::npos) << members;
  EXPECT_EQ(members.find("239.1.1.1"), std::string::npos) << members;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A VOD server that stops answering heartbeats: with the heartbeat cycle set to 1 s through
// VOD.server.heartbeatCycle, the page hears 5203 after the eleventh unanswered interval. The
// test makes a second of the cycle 400 ms (vod-heartbeat-second-ms), so the intervals are
// counted at 40 % of their time.
TEST_F(LocalAvRun, AnRtspVodSessionWithoutHeartbeatAnswersFailsAfterTheEleventhInterval) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  constexpr long kSecondMs = 400;
  rtspclienttest::VodRtspServer vod(dir_ / "vod.log", {"--no-answer", "GET_PARAMETER"});
  ASSERT_GT(vod.port(), 0);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(vod.port()) + "/steps.ts?transport=ip";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  extraConfig_ += "vod-heartbeat-second-ms = " + std::to_string(kSecondMs) + "\n";
  const std::string tvId = startPage(x, "vod_heartbeat.htm", url, {});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForPage("EVENT 5203 ", 60s)) << readFile(console()) << log();
  SCOPED_TRACE(readFile(console()));
  EXPECT_NE(readFile(console()).find("LOCALAV CYCLE 1"), std::string::npos);
  // After the eleventh interval of the cycle's second, within five more.
  const long at = fieldOf(lineOf(pageLines(console()), "EVENT 5203 "), "at");
  EXPECT_GE(at, 10.5 * kSecondMs) << "5203 before the eleventh interval";
  EXPECT_LE(at, 16 * kSecondMs);
  size_t beats = 0;
  for (const auto &line : vod.requestLines()) beats += line.rfind("GET_PARAMETER ", 0) == 0;
  EXPECT_GE(beats, 11u) << ::testing::PrintToString(vod.requestLines());
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page's <video> whose source is an HLS index on a loopback server: the front end
// opens it with the box's HLS player, the element's box is a hole in which the steps of the
// stream show (white around it) and the tone of the same seconds is heard, the page hears
// "playing", and currentTime = 20 brings the segment from 20 s.
TEST_F(LocalAvRun, AVideoElementPlaysAnHlsStreamFromALoopbackServer) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const Steps steps = readSteps();
  const std::string index = serveHls();
  ASSERT_FALSE(index.empty());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  // Play and the seek end once what their checks below need has been seen (tones guessed at
  // once, two of them), at the latest after the page's 3 s. The step keys are digits, which
  // the DVB start-up's lock would hold back: this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  stepDone_ = [](int phase, const std::vector<Sample> &in, const std::vector<std::string> &) {
    return phase == 0   ? anyColourIn(in, 0, 3) && tonesIn(in, 0, 3) >= 2
           : phase == 1 ? anyColourIn(in, 20, 23) && tonesIn(in, 20, 23) >= 2
                        : false;
  };
  const std::string tvId = startPage(x, "localav_video.htm", "keys," + index, {});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  std::vector<Sample> samples;
  Shot shot;
  ASSERT_NO_FATAL_FAILURE(startAndSample(x, tvId, index, steps, &samples, &shot));
  readTones(&samples, steps);
  SCOPED_TRACE(describe(samples));
  SCOPED_TRACE(readFile(console()));
  EXPECT_NE(log().find("[VOD][MPLAYER][MAIN] open source = " + index + " type = 15"), std::string::npos) << log();
  EXPECT_NE(log().find("[VOD][M3U8] open url for m3u8 " + index), std::string::npos) << log();
  EXPECT_FALSE(lineOf(pageLines(console()), "PLAYING ").empty()) << "the page did not hear playing";
  ASSERT_GT(shot.width, 100);
  EXPECT_TRUE(near(shot.at(100, 100), 0xFFFFFF)) << std::hex << shot.at(100, 100);
  const auto playing = inPhase(samples, 0), sought = inPhase(samples, 1);
  EXPECT_TRUE(anyColourIn(playing, 0, 3)) << "no colour of second 0-3 in the element";
  EXPECT_TRUE(anyToneIn(playing, 0, 3)) << "no tone of second 0-3 after playing";
  EXPECT_TRUE(anyColourIn(sought, 20, 23)) << "no colour of the segment from 20 s after currentTime = 20";
  EXPECT_TRUE(anyToneIn(sought, 20, 23)) << "no tone of the segment from 20 s after currentTime = 20";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The portal's "player" object over the real local player: a portal page plays the box's
// steps file from a loopback server with player.loadAndPlay (a "file://" URL takes the session
// VOD road, which refuses the scheme), and what its currentTime() answers (the local player's
// elapsed time, property 100) runs with the picture: each sample of the screen's colour lies
// within 1.5 s of the currentTime read beside it and the answers never go back.
TEST_F(LocalAvRun, APortalPagesPlayerTellsTheElapsedTimeOfThePictureShown) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const Steps steps = readSteps();
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  fs::create_directories(dir_ / "www");
  fs::copy_file(fs::path(BOX_LOCALAV_FILES) / "steps.ts", dir_ / "www" / "steps.ts");
  http_ = std::make_unique<LoopbackPython>(kFolderServer, (dir_ / "www").string());
  ASSERT_GT(http_->port, 0) << "the file server did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(http_->port) + "/steps.ts";
  const std::string tvId = startPage(x, "localav_portal.htm", url, {});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  // The latest currentTime the page wrote, in ms, or -1.
  auto latest = [&] {
    const std::vector<std::string> lines = pageLines(console());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind("TIME ", 0) == 0) return fieldOf(" " + *it, "t");
    return -1L;
  };
  ASSERT_TRUE(waitUntil([&] { return latest() >= 1000; }, 60s)) << readFile(console()) << log();
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  const Window tv = std::stoul(tvId);
  struct Pair {
    int shown;
    long elapsed;
  };
  std::vector<Pair> pairs;
  waitUntil(
      [&] {
        const long pixel = centrePixel(display, tv);
        const int shown = pixel >= 0 ? secondOfColour(steps, static_cast<uint32_t>(pixel)) : -1;
        if (shown >= 0) pairs.push_back({shown, latest()});
        std::this_thread::sleep_for(300ms);
        return pairs.size() >= 20;
      },
      60s);
  XCloseDisplay(display);
  SCOPED_TRACE(readFile(console()));
  std::ostringstream seen;
  for (const Pair &p : pairs) seen << p.shown << "@" << p.elapsed << " ";
  SCOPED_TRACE(seen.str());
  ASSERT_GE(pairs.size(), 10u) << "too few pictures of the table seen";
  size_t agree = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    agree += std::abs(pairs[i].elapsed - (pairs[i].shown * 1000 + 500)) <= 1500;
    if (i) { EXPECT_GE(pairs[i].elapsed, pairs[i - 1].elapsed) << "currentTime went back"; }
  }
  EXPECT_GE(agree * 4, pairs.size() * 3) << agree << " of " << pairs.size() << " samples agree";
  EXPECT_GT(pairs.back().elapsed, pairs.front().elapsed) << "currentTime stood still";
  const std::vector<std::string> lines = pageLines(console());
  EXPECT_NE(lineOf(lines, "OPEN true"), "") << "loadAndPlay refused the URL";
  EXPECT_NE(lineOf(lines, "PLAYER 5202 "), "");
  EXPECT_GT(fieldOf(" " + lines.back(), "total"), 0);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A live transport stream in the running box: the trusted page opens
// "LiveP2P://http://127.0.0.1:<port>/live.ts" from the player tests' loopback live server
// (the steps file, MPEG-2 + MP2, sent as a live source: its first second at once, the rest at
// its own rate, as an endless chunked body that starts inside a packet) with media.AV.open and walks it through the local-player check's steps. The
// player plays it without probing from its first I-picture: the colours and tones of the
// first seconds follow play; the seek to 20 s and 8x fast forward are refused, the speed stays
// normal and the live picture and sound go on second by second through them from where they
// were; play again keeps picture and sound together.
TEST_F(LocalAvRun, APagePlaysALiveStreamAndRefusesItsSeekAndFastForward) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path steps = fs::path(BOX_LOCALAV_FILES) / "steps.ts";
  LoopbackPython live({BOX_LIVE_TS_SERVER, BOX_FFMPEG, (dir_ / "sent.ts").string(), "100", "-1", "0", steps.string(),
                       std::to_string(fs::file_size(steps) / 60)});
  ASSERT_GT(live.port, 0) << "the live server did not start";
  const std::string url = "LiveP2P://http://127.0.0.1:" + std::to_string(live.port) + "/live.ts";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // Each step ends once what its checks below need has been seen (tones guessed at once, two
  // of them; play again as the container check's), at the latest after the page's 3 s. The step keys are digits, which the DVB start-up's lock
  // would hold back: this test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  stepDone_ = [](int phase, const std::vector<Sample> &in, const std::vector<std::string> &) {
    if (phase == 0) return anyColourIn(in, 0, 5) && tonesIn(in, 0, 5) >= 2;
    if (phase == 3) return seenTogether(in);
    // The picture moved on by two seconds at least, with the sound.
    const auto [first, last] = colourSpan(in);
    return first >= 0 && last >= first + 2 && tonesIn(in, first - 1, last + 1) >= 2;
  };
  std::vector<Sample> samples;
  ASSERT_NO_FATAL_FAILURE(playCheckPage(server.name(), url, {}, &samples));
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  SCOPED_TRACE(describe(samples) + "\n" + readFile(console()));
  const std::vector<std::string> lines = pageLines(console());
  ASSERT_FALSE(lineOf(lines, "PLAYING ").empty()) << log();
  expectCheckPageSteps(false, consoleText());
  // A live stream has no end: the player's duration is its largest (0x7FFFFFFF ms).
  EXPECT_EQ(fieldOf(lineOf(lines, "PLAYING "), "duration"), 0x7FFFFFFF / 1000) << lineOf(lines, "PLAYING ");
  // Refused: the core fails the seek and serves none, and the speed stays normal through fast
  // forward.
  EXPECT_NE(log().find("Seek failed called out"), std::string::npos) << "the seek was not refused";
  EXPECT_EQ(readFile(console()).find("LOCALAV EVENT 5205 4\n"), std::string::npos) << "a seek was served";
  EXPECT_EQ(fieldOf(lineOf(lines, "SEEK "), "speed"), 1) << lineOf(lines, "SEEK ");
  EXPECT_EQ(fieldOf(lineOf(lines, "FORWARD "), "speed"), 1) << lineOf(lines, "FORWARD ");

  const auto playing = inPhase(samples, 0), seeking = inPhase(samples, 1), forward = inPhase(samples, 2),
             replay = inPhase(samples, 3);
  EXPECT_TRUE(anyColourIn(playing, 0, 5)) << "no colour of the first seconds after play";
  EXPECT_TRUE(anyToneIn(playing, 0, 5)) << "no tone of the first seconds after play";
  // Through the refused seek and fast forward the stream goes on at its own pace from where it
  // was: in each 3 s step the picture moves on by at most 5 seconds (no jump to 20 s, no 8x),
  // and the sound goes on with it.
  for (const auto &[name, phase] : {std::pair{"seek", &seeking}, std::pair{"fast forward", &forward}}) {
    const auto [first, last] = colourSpan(*phase);
    ASSERT_GE(first, 0) << "no picture after the " << name;
    EXPECT_GT(last, first) << "the picture stood still after the " << name;
    EXPECT_LE(last - first, 5) << "the picture went from " << first << " to " << last << " after the " << name;
    EXPECT_TRUE(anyToneIn(*phase, first - 1, last + 1)) << "the sound did not go on after the " << name;
  }
  // Played again, the picture and the sound tell the same second (within one).
  expectPictureAndSoundTogether(replay);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The hostile servers of the players, in one run of the box: a trusted page opens each with
// media.AV and hears one event that ends it, within its bound; then an <audio> element plays a
// short MP3 to its end. The page's steps, after a normal transport stream over HTTP
// has played:
// - an HLS master list whose only variant is itself: 5203 once;
// - a seek that the FLAC player cannot serve over HTTP: 5206, the status stays "play";
// - a transport stream over HTTP: its duration (59 of its 60 s) from its stamps at 5202;
// - a body cut short of its announced length (the resumes get nothing more): an event (5202
//   or 5203), not a silent wait;
// - a body that trickles 188 bytes a second: 5203 within the progress time-out (set to 3 s);
// - an RTSP server that accepts and never answers: 5203 once at the answer time-out (3 s);
// - one that sends junk lines: 5203 once well before the answer time-out, at most two 5251
//   (the junk's one, and the failed session's);
// - the normal stream again: it plays (5205), and the box's resident memory grew by less than
//   10 MiB since the first time;
// - an <audio> element without loop, its MP3 over HTTP: "ended", ended and paused true,
//   currentTime the duration, and its player idles from then on (no log lines per pass).
TEST_F(LocalAvRun, HostileServersEachBringThePageOneEndingEventAndAnAudioElementEnds) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  static const char kHostile[] = R"(
import os, socket, sys, threading, time, http.server, socketserver

def serve_http(folder):
    cut = 50000
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'
        def log_message(self, *a): pass
        def send(self, code, length, extra=()):
            self.send_response(code)
            for k, v in extra: self.send_header(k, v)
            self.send_header('Content-Length', str(length))
            self.send_header('Connection', 'close')
            self.end_headers()
        def do_GET(self):
            path = self.path.split('?')[0]
            if path == '/self.m3u8':
                body = b'#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=100000\nself.m3u8\n'
                self.send(200, len(body), [('Content-Type', 'application/vnd.apple.mpegurl')])
                self.wfile.write(body)
                return
            name = 'steps.ts' if path in ('/cut.ts', '/trickle.ts') else os.path.basename(path)
            try:
                data = open(os.path.join(folder, name), 'rb').read()
            except OSError:
                return self.send(404, 0)
            first, last = 0, len(data) - 1
            asked = self.headers.get('Range', '')
            if asked.startswith('bytes='):
                a, _, b = asked[6:].partition('-')
                if a: first, last = int(a), min(int(b), last) if b else last
                else: first = max(0, len(data) - int(b))
            if first > last:
                return self.send(416, 0, [('Content-Range', 'bytes */%d' % len(data))])
            ranged = [('Content-Range', 'bytes %d-%d/%d' % (first, last, len(data)))] if asked else []
            self.send(206 if asked else 200, last + 1 - first, ranged + [('Accept-Ranges', 'bytes')])
            try:
                if path == '/cut.ts':
                    self.wfile.write(data[first:min(last + 1, cut)])
                elif path == '/trickle.ts':
                    for at in range(first, last + 1, 188):
                        self.wfile.write(data[at:at + 188])
                        self.wfile.flush()
                        time.sleep(1)
                else:
                    self.wfile.write(data[first:last + 1])
            except OSError:
                pass
    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
    server = Server(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()

def serve_rtsp(junk):
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    held = []
    def talk(c):
        try:
            c.recv(4096)
            if junk:
                line = b'no message at all, only junk ' + b'x' * 90 + b'\r\n'
                for _ in range(20000): c.sendall(line)
            while c.recv(4096): pass
        except OSError:
            pass
    while True:
        c, _ = listener.accept()
        held.append(c)
        threading.Thread(target=talk, args=(c,), daemon=True).start()

if sys.argv[1] == 'http': serve_http(sys.argv[2])
else: serve_rtsp(sys.argv[1] == 'junk')
)";
  const fs::path files = dir_ / "served";
  fs::create_directories(files);
  for (const char *name : {"steps.flac", "steps.ts"}) fs::copy_file(fs::path(BOX_LOCALAV_FILES) / name, files / name);
  const fs::path clip = files / "short.mp3";
  ASSERT_EQ(std::system((std::string(BOX_FFMPEG) + " -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=3"
                         " -c:a libmp3lame -threads 1 '" + clip.string() + "'").c_str()),
            0);
  LoopbackPython web({"-c", kHostile, "http", files.string()});
  LoopbackPython silent({"-c", kHostile, "silent"});
  LoopbackPython junk({"-c", kHostile, "junk"});
  ASSERT_GT(web.port, 0);
  ASSERT_GT(silent.port, 0);
  ASSERT_GT(junk.port, 0);
  const auto rtsp = [](int port) { return "rtsp://127.0.0.1:" + std::to_string(port) + "/steps.ts?transport=ip"; };
  extraConfig_ = "vod-rtsp-answer-timeout = 3000\nvod-http-progress-timeout = 3000\n";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string tv = startPage(server.name(), "hostile.htm",
                                   "http://127.0.0.1:" + std::to_string(web.port) + "|" + rtsp(silent.port) + "|" +
                                       rtsp(junk.port),
                                   {});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  // The box's resident memory after a normal stream has played (the players' libraries and
  // buffers in use), and after the hostile sources and the same stream again.
  const auto rss = [&] {
    std::istringstream in(readFile("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1L;
  };
  ASSERT_TRUE(waitForPage("STEP play over ", 120s)) << readFile(console()) << log();
  const long before = rss();
  ASSERT_TRUE(waitForPage("STEP again over ", 120s)) << readFile(console()) << log();
  const long after = rss();
  ASSERT_TRUE(waitForPage("STEP audio ended ", 60s)) << readFile(console()) << log();
  const size_t atEnd = log().size();
  ASSERT_TRUE(waitForPage("DONE ", 60s)) << readFile(console()) << log();
  // Ended, the player idles: it no longer queries its decoders and logs on every pass.
  const std::string afterEnd = log().substr(atEnd);
  size_t passes = 0;
  for (size_t at = afterEnd.find("check_data_lack cache_ended"); at != std::string::npos;
       at = afterEnd.find("check_data_lack cache_ended", at + 1))
    ++passes;
  EXPECT_LE(passes, 2u) << afterEnd.substr(0, 4000);
  const std::vector<std::string> lines = pageLines(console());
  SCOPED_TRACE(readFile(console()));
  // The events of a step ("code@ms" after its open) and the milliseconds of the first `code`.
  const auto eventsOf = [&](const std::string &name) {
    const std::string line = lineOf(lines, "STEP " + name + " over ");
    EXPECT_FALSE(line.empty()) << name << " never ended";
    std::vector<std::pair<int, long>> out;
    const size_t at = line.find("events=");
    if (at == std::string::npos) return out;
    std::istringstream in(line.substr(at + 7, line.find(' ', at) - at - 7));
    for (std::string item; std::getline(in, item, ',');)
      out.emplace_back(std::atoi(item.c_str()), std::atol(item.c_str() + item.find('@') + 1));
    return out;
  };
  const auto count = [](const std::vector<std::pair<int, long>> &events, int code) {
    return std::count_if(events.begin(), events.end(), [&](const auto &e) { return e.first == code; });
  };
  const auto firstAt = [](const std::vector<std::pair<int, long>> &events, int code) {
    for (const auto &e : events)
      if (e.first == code) return e.second;
    return -1L;
  };

  const auto self = eventsOf("self");
  EXPECT_EQ(count(self, 5203), 1);
  EXPECT_EQ(count(self, 5202), 0);
  const auto seek = eventsOf("seek");
  EXPECT_EQ(count(seek, 5206), 1);
  EXPECT_NE(lineOf(lines, "STEP seek state ").find(" status=play"), std::string::npos) << lineOf(lines, "STEP seek state ");
  eventsOf("duration");
  // From the first to the last picture's stamp: a frame short of the 60 s, in whole seconds 59
  // (the provisional figure was 100).
  const long streamed = fieldOf(lineOf(lines, "STEP duration state "), "duration");
  EXPECT_GE(streamed, 59) << lineOf(lines, "STEP duration state ");
  EXPECT_LE(streamed, 60) << lineOf(lines, "STEP duration state ");
  const auto cut = eventsOf("cut");
  EXPECT_EQ(count(cut, 5202) + count(cut, 5203), 1);
  const auto trickle = eventsOf("trickle");
  EXPECT_EQ(count(trickle, 5203), 1);
  EXPECT_LE(firstAt(trickle, 5203), 9000) << "the progress time-out is 3 s";
  const auto quiet = eventsOf("silent");
  EXPECT_EQ(count(quiet, 5203), 1);
  EXPECT_GE(firstAt(quiet, 5203), 2500) << "before the answer time-out";
  EXPECT_LE(firstAt(quiet, 5203), 9000);
  const auto flood = eventsOf("junk");
  EXPECT_EQ(count(flood, 5203), 1);
  EXPECT_LT(firstAt(flood, 5203), 2500) << "the junk bound, not the answer time-out, ends it";
  EXPECT_LE(count(flood, 5251), 2);
  EXPECT_EQ(count(eventsOf("play"), 5205), 1);
  EXPECT_EQ(count(eventsOf("again"), 5205), 1) << "a normal stream plays after the hostile ones";
  EXPECT_GT(before, 0);
  EXPECT_LT(after - before, 10 * 1024) << before << " kB, then " << after << " kB";

  const std::string ended = lineOf(lines, "STEP audio ended ");
  ASSERT_FALSE(ended.empty());
  const long duration = fieldOf(ended, "duration");
  EXPECT_GE(duration, 2);
  EXPECT_LE(duration, 3);
  EXPECT_EQ(fieldOf(ended, "time"), duration);
  EXPECT_NE(ended.find(" ended=true paused=true"), std::string::npos) << ended;
  EXPECT_EQ(lineOf(lines, "DONE "), "DONE true " + std::to_string(duration));
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The box's mute key in the running box: the keyboard's mute key typed into the TV window by
// xdotool reaches the page as a key, whose media.sound.mute() toggles the volume module's mute,
// and that reaches every local player in use: the file's sound on SDL's disk output falls below
// -50 dBFS while it is muted, the picture goes on, and the second press brings the sound back.
// One row plays through the AV manager's device (the transport stream), one through a mixer
// (the WAV file).
class LocalAvMute : public LocalAvRun, public ::testing::WithParamInterface<Row> {};

TEST_P(LocalAvMute, TheMuteKeySilencesAPlayingFileAndTheSecondPressBringsTheSoundBack) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const Row row = GetParam();
  const Steps steps = readSteps();
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  // Until the start-up is over the box takes only OK, back, the arrows and power: the mute key
  // typed before then would go no further than the window layer. This test checks no lock.
  extraConfig_ += "key-no-lock = yes\n";
  const std::string tvId = startPage(x, "localav_mute.htm", row.file, {{row.file, fs::path(BOX_LOCALAV_FILES) / row.file}});
  if (noEngine_) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tvId.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForPage("PLAYING ", 60s)) << readFile(console()) << log();
  // Seconds of sound written when the page played, muted and unmuted.
  const double played = written();
  ASSERT_TRUE(waitUntil([&] { return written() >= played + 3; }, 60s));

  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  const Window tv = std::stoul(tvId);
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "XF86AudioMute"}));
  const bool mutedSeen = waitForPage("MUTE 1 1", 30s);
  const double muted = written();
  // The picture while muted: the colours of the seconds shown.
  std::vector<int> shown;
  waitUntil(
      [&] {
        const long pixel = centrePixel(display, tv);
        if (pixel >= 0) shown.push_back(secondOfColour(steps, static_cast<uint32_t>(pixel)));
        return written() >= muted + 4;
      },
      60s);
  XCloseDisplay(display);
  ASSERT_TRUE(mutedSeen) << readFile(console()) << log();
  const double unmuting = written();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "XF86AudioMute"}));
  ASSERT_TRUE(waitForPage("MUTE 2 0", 30s)) << readFile(console()) << log();
  const double unmuted = written();
  ASSERT_TRUE(waitUntil([&] { return written() >= unmuted + 3; }, 60s));
  SCOPED_TRACE(readFile(console()));

  // The volume module's mute reached the local player, on and off.
  EXPECT_NE(log().find("AVM_IOCTL_AUDIO_SET_MUTE set mute to (1)"), std::string::npos) << log();
  EXPECT_NE(log().find("AVM_IOCTL_AUDIO_SET_MUTE set mute to (0)"), std::string::npos) << log();

  // The level of each 200 ms window of the disk output: sound before the key, silence from a
  // second after the page muted (what the device held by then was still on its way out) to
  // the second press, and sound again from a second after the page unmuted. A window or two
  // of a gap on a loaded machine does not decide the sounding stretches.
  const nlohmann::json report = runAudioCheck(raw().string(), "--window 0.2");
  int before = 0, beforeLoud = 0, after = 0, afterLoud = 0, silent = 0;
  std::ostringstream levels;
  for (const auto &w : report["windows"]) {
    const double start = w["start"].get<double>(), level = w["rms_db"].get<double>();
    levels << start << ":" << level << " ";
    if (start >= played + 1 && start + 0.2 <= muted - 0.2) {
      ++before;
      beforeLoud += level > -40;
    } else if (start >= muted + 1 && start + 0.2 <= unmuting) {
      ++silent;
      EXPECT_LT(level, -50) << "sound at " << start << " s while muted";
    } else if (start >= unmuted + 1 && start + 0.2 <= unmuted + 3) {
      ++after;
      afterLoud += level > -40;
    }
  }
  SCOPED_TRACE(levels.str());
  EXPECT_GE(silent, 10) << "muted at " << muted << " s, unmuted at " << unmuting << " s";
  EXPECT_GT(before, 0);
  EXPECT_GE(beforeLoud * 4, before * 3) << beforeLoud << " of " << before << " windows sounded before the key";
  EXPECT_GT(after, 0);
  EXPECT_GE(afterLoud * 4, after * 3) << afterLoud << " of " << after << " windows sounded after the second press";
  if (row.video) {
    // The picture went on while muted: at least three seconds of the table shown, in order.
    std::vector<int> seconds;
    for (int s : shown)
      if (s >= 0 && (seconds.empty() || s != seconds.back())) seconds.push_back(s);
    EXPECT_GE(seconds.size(), 3u) << "the picture stood still while muted";
    EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()));
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

constexpr Row kMuteRows[] = {{"steps.ts", true}, {"steps.wav", false}};

INSTANTIATE_TEST_SUITE_P(Devices, LocalAvMute, ::testing::ValuesIn(kMuteRows), [](const auto &info) {
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// Each group is named by its files ("steps." and "steps_" left out).
INSTANTIATE_TEST_SUITE_P(Containers, LocalAvBox, ::testing::ValuesIn(rowGroups()), [](const auto &info) {
  std::string name;
  for (const Row &row : info.param) {
    std::string file = row.file;
    std::replace_if(file.begin(), file.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    const size_t at = file.find("steps_");
    if (at != std::string::npos) file.erase(at, 6);
    name += (name.empty() ? "" : "_") + file;
  }
  return name;
});

}  // namespace
}  // namespace box_run

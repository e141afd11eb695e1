// The box's TV page in the running box, as a user meets it: the two cable streams of
// tools/make-tv-fixtures (made now, so their TDT and EIT are around the current time) on the
// file tuner's folder, the box started as `make run` starts it (the built-in UI image, the
// example config.ini) with SDL's disk output. The red key of the home page opens the TV page,
// which searches, lists the channels with what is on now and next, and plays them; the check
// reads the page's console lines on the box's standard output, the TV window's pixels and the
// sound; the page's clock agrees with the programme times, and the guide finds the programme on
// now. A second start over the same files plays the last channel without a search, and a third
// plays the channels through the page guide's channel example.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_check_run.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {
namespace {

using Clock = std::chrono::steady_clock;

// One service as the fixture script wrote it.
struct TvService {
  int mhz = 0, serviceId = 0, type = 0, tone = 0;
  long colour = -1;  // -1: a radio service, no picture
  std::string name, present, presentStart, following, followingStart;
};

std::vector<TvService> readFixtures(const fs::path &folder) {
  std::vector<TvService> out;
  const nlohmann::json j = nlohmann::json::parse(readFile(folder / "tv-fixtures.json"));
  for (const auto &s : j["services"]) {
    TvService t;
    t.mhz = s["mhz"];
    t.serviceId = s["service_id"];
    t.type = s["service_type"];
    t.tone = s["tone_hz"];
    t.colour = s["colour"].is_null() ? -1 : s["colour"].get<long>();
    t.name = s["name"];
    t.present = s["present"]["name"];
    t.presentStart = s["present"]["start_local"];
    t.following = s["following"]["name"];
    t.followingStart = s["following"]["start_local"];
    out.push_back(t);
  }
  return out;
}

// The service names of the SDT actual as the section writer's sidecar gives them (UTF-8).
std::vector<std::string> sidecarSdtNames(const fs::path &sidecar) {
  std::vector<std::string> names;
  const nlohmann::json j = nlohmann::json::parse(readFile(sidecar));
  for (const auto &t : j["tables"]) {
    if (t.value("table", "") != "sdt" || !t.contains("texts")) continue;
    for (const auto &text : t["texts"]) {
      const std::string field = text.value("field", "");
      if (field.size() > 5 && field.compare(field.size() - 5, 5, ".name") == 0) names.push_back(text.value("utf8", ""));
    }
  }
  return names;
}

// The page's own lines ("TV ...") of the box's standard output, in order.
std::vector<std::string> tvLines(const fs::path &output) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(output));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("tv.js:");
    if (at == std::string::npos) continue;
    size_t text = line.find(' ', at);
    if (text != std::string::npos && line.compare(text + 1, 3, "TV ") == 0) lines.push_back(line.substr(text + 1));
  }
  return lines;
}

size_t countWithPrefix(const std::vector<std::string> &lines, const std::string &prefix, size_t from = 0) {
  size_t n = 0;
  for (size_t i = from; i < lines.size(); ++i) n += lines[i].rfind(prefix, 0) == 0;
  return n;
}

std::vector<std::string> split(const std::string &text, const std::string &by) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + by.size())
    out.push_back(text.substr(at, next - at));
  out.push_back(text.substr(at));
  return out;
}

// Five points of the video area (right of the page's list) all show `colour` (±12 a channel).
bool videoShows(Display *x, long colour) {
  const Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
  if (!w) return false;
  const Shot shot = grab(x, w);
  if (shot.width != 1280 || shot.height != 720) return false;
  for (const auto &[px, py] : std::vector<std::pair<int, int>>{{640, 120}, {1180, 120}, {900, 360}, {640, 620}, {1180, 620}})
    if (!near(shot.at(px, py), static_cast<uint32_t>(colour), 12)) return false;
  return true;
}

class BoxTv : public BoxRun {
 protected:
  void SetUp() override {
    BoxRun::SetUp();
    sound.raw = dir_ / "out.raw";
    files = dir_ / "tv";
  }
  // `make run`'s box: config.ini is the example beside the executable (the lines here first,
  // since the first line of a key wins; the full log level, as the test reads the box's steps),
  // the file tuner on the fixtures' folder.
  // `ready` is the page's line on the standard output that says it is ready.
  std::string start(const std::string &display, const std::string &outputName, const std::string &extra = "",
                    const std::string &ready = "DVB globals:") {
    std::string config = "page-console = stdout\ndebug-level = 7\n" + extra + readFile(BOX_EXAMPLE_CONFIG);
    windevice_ = "transport.interface = 1\ntransport.interface[0].device = FILELIST\n"
                 "transport.interface[0].type = cable\ntransport.interface[0].path = " + files.string() + "\n";
    stdout_ = dir_ / outputName;
    // The host's zone is set far from the broadcast's (+08:00), so that a page clock in the
    // host's zone cannot pass for the box's.
    env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound.raw.string()}, {"TZ", "XST+5"}};
    bool noEngine = false;
    const std::string tv = launchFocused(display, config, [&] {
      return waitUntil([&] { return readFile(stdout_).find(ready) != std::string::npos; }, 120s);
    }, &noEngine);
    if (noEngine) skipped = true;
    return tv;
  }
  // The built-in DVB configuration with short time-outs for the TDT and the TOT, as the box's
  // file root's dvb-conf.xml, and the config line that reads it: a box whose tuner has no
  // stream waits for those tables at its start (30 s each by default) before it lets the keys go.
  std::string builtInConfWithoutTimeWaits() {
    std::string conf = readFile(fs::path(BOX_UI_SOURCE) / "dvb-conf.xml");
    const std::string tag = "<tableTimeout>";
    const size_t at = conf.find(tag);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the built-in dvb-conf.xml sets no table time-outs";
      return {};
    }
    conf.insert(at + tag.size(), "<TDTTimeout>2000ms</TDTTimeout><TOTTimeout>2000ms</TOTTimeout>");
    fs::create_directories(dir_ / "FS-ROOT");
    std::ofstream(dir_ / "FS-ROOT" / "dvb-conf.xml") << conf;
    return "external-config = /dvb-conf.xml\n";
  }
  bool waitForLine(const std::string &prefix, std::chrono::seconds limit, size_t from = 0) {
    return waitUntil([&] { return countWithPrefix(tvLines(stdout_), prefix, from) > 0; }, limit);
  }
  // Waits (generously) until the window shows the service's colour (TV services) and the
  // sound its tone; the time that took from `since`, in ms, or -1.
  long waitForService(Display *x, const TvService &s, Clock::time_point since) {
    const bool ok = waitUntil([&] {
      if (s.colour >= 0 && !videoShows(x, s.colour)) return false;
      const double now = sound.written();
      return now > 1 && std::abs(sound.toneOf(now - 0.5, 0.5) - s.tone) <= 5;
    }, 60s);
    return ok ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count())
              : -1;
  }
  bool key(const std::string &display, const std::vector<std::string> &keys) {
    std::vector<std::string> args = {"xdotool", "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return runOn(display, args);
  }
  DiskSound sound;
  fs::path files;
  bool skipped = false;
};

TEST_F(BoxTv, TheRedKeyOpensTheTvPageWhichSearchesListsAndPlaysAndASecondStartPlaysTheLastChannel) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string make = std::string(BOX_PYTHON) + " " + BOX_MAKE_TV_FIXTURES + " '" + files.string() +
                           "' --ts-sections " + BOX_TS_SECTIONS + " --ffmpeg " + BOX_FFMPEG + " --seconds 40 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::vector<TvService> services = readFixtures(files);
  ASSERT_EQ(services.size(), 4u);
  // A file named for 259 MHz that is no stream (it sorts before chan_259.ts): the tuner
  // passes over it and plays the stream.
  const fs::path notStream = files / "259.ts";
  std::ofstream(notStream) << "<html><body>404 Not Found</body></html>\n";
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  // The floor of the page's search: the DVB core's own search of the same files in-process.
  // It runs beside the box's first start (it spends its time waiting for tables the files
  // lack, not on the processor) and is read once the page's search is done.
  const std::string floor = std::string(BOX_DVBSI_DUMP) + " --fs-root '" + (dir_ / "floor").string() + "' '" +
                            (files / "chan_259.ts").string() + "' '" + (files / "chan_267.ts").string() +
                            "' >/dev/null 2>&1";
  const auto floorBegun = Clock::now();
  std::future<std::pair<int, long>> floorRun = std::async(std::launch::async, [&floor, floorBegun] {
    const int status = std::system(floor.c_str());
    return std::make_pair(status, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now() - floorBegun).count()));
  });
  const auto floorDone = [&] {
    if (!floorRun.valid()) return;
    const auto [status, ms] = floorRun.get();
    EXPECT_EQ(status, 0) << floor;
    std::printf("[TV] dvbsi-dump search of the two files: %ld ms\n", ms);
  };

  // ---- the first start: no saved channels ----
  const std::string window = start(server.name(), "stdout1.txt");
  if (skipped) {
    floorDone();
    GTEST_SKIP() << "the engine did not start";
  }
  ASSERT_FALSE(window.empty());
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  const auto red = Clock::now();
  ASSERT_TRUE(key(server.name(), {"r"}));
  ASSERT_TRUE(waitForLine("TV search start", 30s)) << readFile(stdout_);
  ASSERT_TRUE(waitForLine("TV search done ", 60s)) << readFile(stdout_) << log();
  const long searchMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - red).count();
  std::vector<std::string> lines = tvLines(stdout_);
  EXPECT_EQ(countWithPrefix(lines, "TV search done 4"), 1u) << readFile(stdout_);
  EXPECT_NE(log().find("skipped " + notStream.string() + ": not a transport stream"), std::string::npos) << log();
  floorDone();
  std::printf("[TV] red key to \"TV search done\": %ld ms\n", searchMs);

  // The services and the channels: names as the SDTs name them, the Chinese ones intact.
  std::vector<std::string> sdtNames = sidecarSdtNames(files / "chan_259.sidecar.json");
  for (const auto &n : sidecarSdtNames(files / "chan_267.sidecar.json")) sdtNames.push_back(n);
  std::sort(sdtNames.begin(), sdtNames.end());
  std::vector<std::string> fixtureNames;
  for (const auto &s : services) fixtureNames.push_back(s.name);
  std::sort(fixtureNames.begin(), fixtureNames.end());
  EXPECT_EQ(sdtNames, fixtureNames);

  ASSERT_TRUE(waitForLine("TV play ", 30s)) << readFile(stdout_);
  lines = tvLines(stdout_);
  std::vector<std::string> serviceNames;
  std::map<int, std::string> serviceIds;
  std::vector<std::vector<std::string>> channelLines;  // the list's first painting, in order
  for (const auto &l : lines) {
    if (l.rfind("TV service ", 0) == 0) {
      const auto parts = split(l.substr(11), " | ");
      if (parts.size() == 2) serviceIds[std::atoi(parts[0].c_str())] = parts[1];
    } else if (l.rfind("TV channel ", 0) == 0) {
      const auto parts = split(l.substr(11), " | ");
      if (parts.size() == 4) channelLines.push_back(parts);
    } else if (!channelLines.empty() && l.rfind("TV clock ", 0) != 0) {
      break;
    }
  }
  for (const auto &[id, name] : serviceIds) serviceNames.push_back(name);
  std::sort(serviceNames.begin(), serviceNames.end());
  EXPECT_EQ(serviceNames, sdtNames) << readFile(stdout_);
  for (const auto &s : services) EXPECT_EQ(serviceIds[s.serviceId], s.name) << s.serviceId;
  ASSERT_EQ(channelLines.size(), 4u) << readFile(stdout_);
  std::vector<const TvService *> order;  // the page's list
  for (const auto &parts : channelLines) {
    const auto found = std::find_if(services.begin(), services.end(), [&](const TvService &s) { return s.name == parts[1]; });
    ASSERT_NE(found, services.end()) << parts[1];
    order.push_back(&*found);
  }

  // The page plays the first channel of its list.
  EXPECT_EQ(countWithPrefix(tvLines(stdout_), "TV play " + channelLines[0][0] + " | " + order[0]->name), 1u)
      << readFile(stdout_);
  std::vector<long> changes;
  const long first = waitForService(x, *order[0], red);
  EXPECT_GE(first, 0) << order[0]->name << " never showed\n" << readFile(stdout_);

  // Down through the list with the channel key, the radio channel included, up to the blue
  // service on the second file; the same each way.
  size_t at = 0;
  bool stepFailed = first < 0;
  auto step = [&](const char *keyName, int by) {
    at = (at + order.size() + by) % order.size();
    const auto pressed = Clock::now();
    ASSERT_TRUE(key(server.name(), {keyName}));
    const long took = waitForService(x, *order[at], pressed);
    EXPECT_GE(took, 0) << order[at]->name << " never showed after " << keyName << "\n" << readFile(stdout_);
    changes.push_back(took);
    stepFailed = stepFailed || took < 0;
  };
  while (order[at]->mhz != 267 && !stepFailed) step("Next", 1);
  if (stepFailed) return;

  // Five channel-down presses within 200 ms: one or two opens, ending on the fifth channel.
  const size_t before = tvLines(stdout_).size();
  const auto burst = Clock::now();
  ASSERT_TRUE(key(server.name(), {"--delay", "40", "Next", "Next", "Next", "Next", "Next"}));
  at = (at + 5) % order.size();
  EXPECT_GE(waitForService(x, *order[at], burst), 0) << order[at]->name << "\n" << readFile(stdout_);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(countWithPrefix(tvLines(stdout_), "TV play ", before), 2u) << readFile(stdout_);
  // Back up to the blue one, the last channel of this run.
  while (order[at]->mhz != 267) step("Prior", -1);

  // Present and following of each TV channel, as the page last painted them (a channel's EIT
  // comes in while its stream is tuned): the EIT events written, their start in the box's zone.
  EXPECT_TRUE(waitForLine("TV list ", 30s)) << readFile(stdout_);
  std::map<std::string, std::vector<std::string>> painted;
  for (const auto &l : tvLines(stdout_))
    if (l.rfind("TV channel ", 0) == 0) {
      const auto parts = split(l.substr(11), " | ");
      if (parts.size() == 4) painted[parts[1]] = parts;
    }
  for (const auto &s : services) {
    if (s.type != 1) continue;
    EXPECT_EQ(painted[s.name].size(), 4u) << s.name;
    if (painted[s.name].size() != 4) continue;
    EXPECT_EQ(painted[s.name][2], s.present + " " + s.presentStart) << s.name;
    EXPECT_EQ(painted[s.name][3], s.following + " " + s.followingStart) << s.name;
  }

  for (const auto &l : tvLines(stdout_))
    if (l.rfind("TV search time ", 0) == 0 || l.rfind("TV list ", 0) == 0) std::printf("[TV] page: %s\n", l.c_str());

  // The page's clock once the broadcast has given the time: within the hour of the programmes on
  // now (each began ten minutes before the streams' time), as the programme times are given.
  ASSERT_TRUE(waitForLine("TV clock ", 5s)) << readFile(stdout_);
  std::string clock;
  for (const auto &l : tvLines(stdout_))
    if (l.rfind("TV clock ", 0) == 0) clock = l.substr(9);
  EXPECT_NE(clock.find(" broadcast"), std::string::npos) << readFile(stdout_);
  const auto minutes = [](const std::string &hhmm) { return std::atoi(hhmm.c_str()) * 60 + std::atoi(hhmm.c_str() + 3); };
  const int sincePresent = (minutes(clock) - minutes(services[0].presentStart) + 1440) % 1440;
  EXPECT_LT(sincePresent, 60) << "the clock shows " << clock << ", the programme on now began at "
                              << services[0].presentStart;

  // Back: the home page again and no sound within a second.
  ASSERT_TRUE(key(server.name(), {"BackSpace"}));
  const size_t homeAt = readFile(stdout_).size();
  EXPECT_TRUE(waitUntil([&] { return readFile(stdout_).find("DVB globals:", homeAt) != std::string::npos; }, 30s));
  const double backAt = sound.written();
  EXPECT_LT(sound.levelOf(backAt + 1.0, 1.0), -60) << "the sound did not stop";

  // The guide (the green key) finds the programme on now by a part of its name, though the
  // streams carry present/following only; the letters are typed one by one, each waited for.
  const auto portal = [&](const std::string &mark, size_t from) {
    waitUntil([&] { return readFile(stdout_).find("PORTAL guide " + mark, from) != std::string::npos; }, 20s);
    const std::string text = readFile(stdout_);
    const size_t at = text.find("PORTAL guide " + mark, from);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  const size_t guideAt = readFile(stdout_).size();
  ASSERT_TRUE(key(server.name(), {"g"}));
  ASSERT_FALSE(portal("ready ", guideAt).empty()) << readFile(stdout_).substr(guideAt);
  ASSERT_EQ(services[0].present, "Morning Report");
  const std::string word = "rning";
  std::string typed;
  for (const char letter : word) {
    typed += letter;
    ASSERT_TRUE(runOn(server.name(), {"xdotool", "type", std::string(1, letter)}));
    ASSERT_FALSE(portal("typed " + typed, guideAt).empty()) << readFile(stdout_).substr(guideAt);
  }
  ASSERT_TRUE(key(server.name(), {"Return"}));
  const std::string found = portal("found ", guideAt);
  EXPECT_NE(found.find("found 1 " + word + " | "), std::string::npos) << found;
  EXPECT_NE(found.find(services[0].presentStart + " " + services[0].present), std::string::npos) << found;
  XCloseDisplay(x);
  EXPECT_EQ(stop(SIGTERM), 0);

  std::sort(changes.begin(), changes.end());
  if (!changes.empty())
    std::printf("[TV] channel key to picture and tone, %zu changes: median %ld ms, worst %ld ms\n", changes.size(),
                changes[changes.size() / 2], changes.back());

  // ---- the second start: the saved channels, no search, the blue channel plays ----
  const std::string again = start(server.name(), "stdout2.txt");
  ASSERT_FALSE(again.empty());
  x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  const auto red2 = Clock::now();
  ASSERT_TRUE(key(server.name(), {"r"}));
  ASSERT_TRUE(waitForLine("TV play ", 30s)) << readFile(stdout_);
  const TvService &blue = *order[at];
  EXPECT_GE(waitForService(x, blue, red2), 0) << "the last channel did not play\n" << readFile(stdout_);
  EXPECT_EQ(countWithPrefix(tvLines(stdout_), "TV search start"), 0u) << readFile(stdout_);
  XCloseDisplay(x);

  // Shift+Esc while the channel plays stops the middleware in order; the box then ends with 0.
  ASSERT_TRUE(key(server.name(), {"shift+Escape"}));
  EXPECT_TRUE(waitForLog("[DVB][SI] DVBSI_finalize done", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);

  // ---- the third start: the channel example of the page guide, on the saved channels ----
  // It plays the first TV channel in the page, and the channel key the next one.
  std::vector<const TvService *> tvOrder;
  for (const TvService *s : order)
    if (s->colour >= 0) tvOrder.push_back(s);
  ASSERT_GE(tvOrder.size(), 2u);
  const auto example = Clock::now();
  ASSERT_FALSE(start(server.name(), "stdout3.txt", "homepage = ui://examples/channel.htm\n",
                     "channel example: playing ").empty())
      << readFile(stdout_);
  x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  EXPECT_NE(readFile(stdout_).find("channel example: playing 1 " + tvOrder[0]->name + " | now "), std::string::npos)
      << readFile(stdout_);
  EXPECT_GE(waitForService(x, *tvOrder[0], example), 0) << tvOrder[0]->name << " never showed\n" << readFile(stdout_);
  const auto next = Clock::now();
  ASSERT_TRUE(key(server.name(), {"Next"}));
  EXPECT_GE(waitForService(x, *tvOrder[1], next), 0) << tvOrder[1]->name << " never showed\n" << readFile(stdout_);
  XCloseDisplay(x);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// No tuner file at all: the search fails, the page says so and OK searches again; once that
// one has failed too, the keys the search held are free and Back leaves for the home page.
TEST_F(BoxTv, WithNoTunerFileTheSearchFailsAndOkSearchesAgain) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(files);
  const std::string window = start(server.name(), "stdout.txt", builtInConfWithoutTimeWaits());
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(key(server.name(), {"r"}));
  ASSERT_TRUE(waitForLine("TV search failed", 90s)) << readFile(stdout_);
  EXPECT_EQ(countWithPrefix(tvLines(stdout_), "TV search done "), 0u) << readFile(stdout_);
  ASSERT_TRUE(key(server.name(), {"Return"}));
  EXPECT_TRUE(waitUntil([&] { return countWithPrefix(tvLines(stdout_), "TV search start") == 2; }, 30s))
      << readFile(stdout_);
  ASSERT_TRUE(waitUntil([&] { return countWithPrefix(tvLines(stdout_), "TV search failed") == 2; }, 90s))
      << readFile(stdout_);
  const auto homes = [&] {
    const std::string text = readFile(stdout_);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("PORTAL home ready ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const size_t before = homes();
  ASSERT_GE(before, 1u) << "the box started on the home page\n" << readFile(stdout_);
  ASSERT_TRUE(key(server.name(), {"BackSpace"}));
  EXPECT_TRUE(waitUntil([&] { return homes() > before; }, 30s)) << readFile(stdout_) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}


// Neither an http page on loopback in MainFrame nor an http frame inside the TV page gets the
// DVB globals, and the frame cannot reach the TV page's own. The check's script (the UI's
// global script, from the box's downloaded UI folder) frames the http page in the TV page once
// it has loaded and then sends MainFrame to the other http page; each reports on the console.
TEST_F(BoxTv, AnHttpPageAndAnHttpFrameInTheTvPageSeeNoDvbGlobals) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string report =
      "<html><body><script>"
      "var names = ['DVB', 'Satellite', 'Transponder', 'EPG', 'USERS', 'users', 'User', 'Channel', 'Channels',"
      " 'Order', 'Alarm', 'SearchSegment', 'ApplicationDelivery', 'Ad', 'appManager', 'APPManager'];"
      "var seen = names.filter(function (n) { return n in window; }), reach;"
      "try { reach = typeof parent.DVB; } catch (e) { reach = 'blocked'; }"
      "console.log('TRUST ' + typeof DVB + ' | ' + seen.join(',') + ' | ' + reach);"
      "</script></body></html>";
  const fs::path site = writeSite({{"frame.htm", report}, {"main.htm", report}});
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string origin = "http://127.0.0.1:" + std::to_string(python.port);
  fs::create_directories(dir_ / "FS-ROOT" / "skin");
  std::ofstream(dir_ / "FS-ROOT" / "skin" / "tavrix_global_default.js")
      << "(function () {\n"
         "  if (window !== window.top || location.href.indexOf('ui://tv/') !== 0) return;\n"
         "  window.addEventListener('load', function () {\n"
         "    var f = document.createElement('iframe');\n"
         "    f.onload = function () { setTimeout(function () { location.href = '" << origin << "/main.htm'; }, 500); };\n"
         "    f.src = '" << origin << "/frame.htm';\n"
         "    document.body.appendChild(f);\n"
         "  });\n"
         "})();\n";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(files);
  const std::string window = start(server.name(), "stdout.txt", "download-ui-path = /skin\n" + builtInConfWithoutTimeWaits());
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(window.empty());
  // The home page itself has the globals: the trusted side works.
  EXPECT_EQ(readFile(stdout_).find("DVB globals: 0"), std::string::npos) << readFile(stdout_);
  ASSERT_TRUE(key(server.name(), {"r"}));
  ASSERT_TRUE(waitForLine("TV search start", 30s)) << readFile(stdout_);
  // A console line of `frame` ("top" or "frame") at the page's address, whatever line the
  // engine gives its global code.
  const auto reported = [&](const std::string &frame, const std::string &page) {
    const std::string text = readFile(stdout_), head = "[log] " + frame + " " + origin + "/" + page + ":";
    const size_t at = text.find(head);
    if (at == std::string::npos) return std::string();
    const size_t from = text.find(' ', at + head.size());
    return from == std::string::npos ? std::string() : text.substr(from + 1, text.find('\n', from) - from - 1);
  };
  EXPECT_TRUE(waitUntil([&] { return !reported("frame", "frame.htm").empty(); }, 30s)) << readFile(stdout_);
  EXPECT_EQ(reported("frame", "frame.htm"), "TRUST undefined |  | blocked");
  EXPECT_TRUE(waitUntil([&] { return !reported("top", "main.htm").empty(); }, 30s)) << readFile(stdout_);
  EXPECT_EQ(reported("top", "main.htm"), "TRUST undefined |  | undefined");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The packets of two streams of the same length that differ: the PID of each, as the second
// stream has it; empty when the lengths differ.
std::vector<int> pidsOfChangedPackets(const std::string &a, const std::string &b) {
  std::vector<int> pids;
  if (a.size() != b.size()) return pids;
  for (size_t at = 0; at + 188 <= a.size(); at += 188)
    if (a.compare(at, 188, b, at, 188) != 0)
      pids.push_back((static_cast<unsigned char>(b[at + 1]) & 0x1F) << 8 | static_cast<unsigned char>(b[at + 2]));
  return pids;
}

// A scrambled service on the TV page, entitled by the broadcast: the page searches the
// tuner's one stream (ffmpeg's blue picture, scrambled under 1 s crypto periods with the CA
// kernel's ECMs for operator 3's product 4, its CAT naming an EMM PID) and plays it; the
// card lacks the product, so the video area stays dark and the page shows the CA module's
// "not entitled" prompt over it. Then the stream carries a grant of the product for the
// box's card (the same stream with the EMM in its null packets, written over the tuned file
// in place: the tuner plays its file in a loop from the search's tune, so an EMM at a fixed
// place of the file could pass before the play began), and nothing else changes: the colour
// shows within two periods, the prompt goes, the card file keeps the product and the CA page
// lists it.
TEST_F(BoxTv, AGrantInTheStreamShowsTheScrambledServiceAndTakesTheNotEntitledPromptAway) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(files);
  const fs::path clear = dir_ / "clear.ts", stream = files / "chan_259.ts", granted = dir_ / "granted.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i color=c=0x2040C0:size=352x288:rate=25 -f lavfi"
      " -i sine=frequency=1000:sample_rate=48000 -t 6 -map 0:v -map 1:a -c:v mpeg2video -threads 1 -g 12 -b:v 1M"
      " -c:a mp2 -b:a 192k -streamid 0:256 -streamid 1:257 -pcr_period 40 -muxrate 2000000"
      " -metadata service_provider=Maker -metadata service_name=Picture -mpegts_transport_stream_id 601"
      " -mpegts_original_network_id 8 -f mpegts '" + clear.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  constexpr int kEcmPid = 0x300, kEmmPid = 0x310;
  nlohmann::json description = {
      {"replace", {4096}},
      {"tables",
       {{{"table", "pmt"}, {"pid", 4096}, {"program_number", 1}, {"pcr_pid", 256}, {"repeat_ms", 100},
         {"descriptors", {{{"type", "ca"}, {"system_id", 0x4A02}, {"pid", kEcmPid}}}},
         {"streams", {{{"type", 2}, {"pid", 256}}, {{"type", 3}, {"pid", 257}}}}},
        {{"table", "cat"}, {"repeat_ms", 200},
         {"descriptors", {{{"type", "ca"}, {"system_id", 0x4A02}, {"pid", kEmmPid}}}}}}},
      {"scramble", {{"crypto_period_ms", 1000}, {"seed", 7}, {"ecm", {{"pid", kEcmPid}, {"product", 4}}}}}};
  const auto write = [&](const nlohmann::json &d, const fs::path &out) {
    std::ofstream(dir_ / "stream.json") << d.dump();
    const std::string run = std::string(BOX_TS_SECTIONS) + " --description '" + (dir_ / "stream.json").string() +
                            "' --av '" + clear.string() + "' --out '" + out.string() + "'";
    return std::system(run.c_str()) == 0;
  };
  ASSERT_TRUE(write(description, stream));
  description["emm"] = {{"pid", kEmmPid},
                        {"messages",
                         {{{"at_ms", 3000}, {"command", "grant"}, {"operator", 3}, {"product", 4},
                           {"begin", "2000-01-01"}, {"end", "2099-12-31"}}}}};
  ASSERT_TRUE(write(description, granted));
  const std::string before = readFile(stream), after = readFile(granted);
  const std::vector<int> changed = pidsOfChangedPackets(before, after);
  ASSERT_FALSE(changed.empty()) << "the two streams differ in length or not at all";
  for (int pid : changed) EXPECT_EQ(pid, kEmmPid) << "the grant changed more than its EMM's packets";
  fs::create_directories(dir_ / "FS-ROOT");
  writeCard(dir_ / "FS-ROOT", nlohmann::json::array());
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);

  // The built-in DVB configuration with short waits for the tables this stream lacks (NIT, BAT,
  // SDT other, TDT, TOT) and for the start-up's EIT.
  const std::string confLine = builtInConfWithoutTimeWaits();
  {
    const fs::path conf = dir_ / "FS-ROOT" / "dvb-conf.xml";
    std::string text = readFile(conf);
    const std::string tag = "<tableTimeout>", startUpWait = "<timeout>10</timeout>";
    const size_t at = text.find(tag), wait = text.find(startUpWait);
    ASSERT_TRUE(at != std::string::npos && wait != std::string::npos) << text;
    text.replace(wait, startUpWait.size(), "<timeout>2</timeout>");
    text.insert(at + tag.size(), "<BATTimeout>1000ms</BATTimeout><NITActualTimeout>1000ms</NITActualTimeout>"
                                 "<SDTOtherTimeout>2000ms</SDTOtherTimeout>");
    std::ofstream(conf, std::ios::trunc) << text;
  }
  const std::string window = start(server.name(), "stdout.txt", "debug-ca-level = 7\n" + confLine);
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(window.empty());
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(key(server.name(), {"r"}));
  ASSERT_TRUE(waitForLine("TV search done 1", 60s)) << readFile(stdout_) << log();
  ASSERT_TRUE(waitForLine("TV play ", 30s)) << readFile(stdout_);
  // The prompt's text as the page put it into its DOM.
  ASSERT_TRUE(waitForLine("TV CA prompt 110 | 没有授权", 30s)) << readFile(stdout_) << log();

  Shot shot;
  const auto grabbed = [&] {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) shot = grab(x, w);
    return shot.width == 1280 && shot.height == 720;
  };
  const auto promptOnScreen = [&] {
    if (!grabbed()) return false;
    const uint32_t p = shot.at(890, 345);
    return (p >> 16 & 0xFF) > 100 && (p >> 8 & 0xFF) < 60 && (p & 0xFF) < 60;
  };
  constexpr uint32_t kBlue = 0x2040C0;
  const std::vector<std::pair<int, int>> picture = {{640, 120}, {1180, 120}, {640, 620}, {1180, 620}};
  const auto blue = [&] {
    if (!grabbed()) return false;
    for (const auto &[px, py] : picture)
      if (!near(shot.at(px, py), kBlue, 40)) return false;
    return true;
  };
  EXPECT_TRUE(waitUntil(promptOnScreen, 30s)) << std::hex << (shot.width ? shot.at(890, 345) : 0);
  // Two crypto periods more without the product: never the colour.
  EXPECT_FALSE(waitUntil(blue, 2s)) << "the colour without the product";

  // The grant comes with the stream: the same bytes but for the EMM's packets, written over
  // the file the tuner reads.
  const size_t from = log().size();
  const size_t linesBefore = tvLines(stdout_).size();
  {
    std::fstream out(stream, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out.is_open());
    out.write(after.data(), static_cast<std::streamsize>(after.size()));
  }
  ASSERT_TRUE(waitForLog("[CDCA][emm] granted operator:3, product:4", 30s, from)) << log();
  // The next ECM brings the words (one period at most), then the decoder's first picture.
  const auto grantedAt = Clock::now();
  EXPECT_TRUE(waitUntil(blue, 30s)) << "the service's colour after the grant; at 640,120: " << std::hex
                                    << (shot.width ? shot.at(640, 120) : 0);
  std::printf("[TV] grant to picture: %ld ms\n",
              static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - grantedAt).count()));
  EXPECT_TRUE(waitForLine("TV CA prompt hidden", 30s, linesBefore)) << readFile(stdout_);
  EXPECT_TRUE(waitUntil([&] { return !promptOnScreen(); }, 30s));
  XCloseDisplay(x);
  const nlohmann::json card = nlohmann::json::parse(readFile(dir_ / "FS-ROOT" / "CA" / "smartcard.json"), nullptr, false);
  ASSERT_TRUE(card.is_object()) << readFile(dir_ / "FS-ROOT" / "CA" / "smartcard.json");
  ASSERT_EQ(card.value("entitlements", nlohmann::json::array()).size(), 1u) << card.dump();
  EXPECT_EQ(card["entitlements"][0].value("operator", 0), 3) << card.dump();
  EXPECT_EQ(card["entitlements"][0].value("product", 0), 4) << card.dump();

  // Back home, then the CA page (the Info key) lists the new product.
  const size_t homeFrom = readFile(stdout_).size();
  ASSERT_TRUE(key(server.name(), {"BackSpace"}));
  ASSERT_TRUE(waitUntil([&] { return readFile(stdout_).find("PORTAL home ready ", homeFrom) != std::string::npos; }, 30s))
      << readFile(stdout_).substr(homeFrom);
  const size_t caFrom = readFile(stdout_).size();
  ASSERT_TRUE(key(server.name(), {"i"}));
  EXPECT_TRUE(waitUntil([&] { return readFile(stdout_).find("CA list entitles 1 3/4", caFrom) != std::string::npos; },
                        60s))
      << readFile(stdout_).substr(caFrom);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run

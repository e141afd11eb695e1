// A broadcast page beside the same files on disk, in the running box under Xvfb: a 50 KiB page
// with 10 pictures from an object carousel on the file tuner ("dvb://", through the carousel
// file server) and from the folder it was made of ("file://"). The box's trusted home page waits
// for the carousel, then loads the page in a frame and times it from the frame's src to its
// load event (which waits for the pictures): once cold (the first load after the box started,
// the carousel cache empty of the page's modules), then ten times warm (the files in the cache,
// each load under a query of its own so that the engine asks the server again). Each box run
// gives one cold figure per scheme; the runs (BENCH_RUNS, 10 by default) give the medians.
// Prints every run, the medians and the load average.
#include "bench_smoke.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace box_run {
namespace {

constexpr int kPictures = 10;
constexpr size_t kPageBytes = 50 * 1024;

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> numbersAfter(const std::string &line, const std::string &key) {
  std::vector<double> out;
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return out;
  std::istringstream in(line.substr(at + key.size() + 1, line.find(' ', at) - at - key.size() - 1));
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atof(item.c_str()));
  return out;
}

}  // namespace

TEST_F(BoxRun, PageLoadFromTheCarouselBesideTheSameFilesOnDisk) {
  const char *given = std::getenv("BENCH_RUNS");
  const int runs = given && std::atoi(given) > 0 ? std::atoi(given) : benchSize(10, 1);  // 1 in a smoke run
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  // The page writes its pictures under its own query, so that each load asks for them again.
  std::ostringstream page;
  page << "<html><body><script>for (var i = 0; i < " << kPictures
       << "; ++i) document.write(\"<img src='p\" + i + \".png\" + location.search + \"'>\");</script><p>";
  while (page.str().size() < kPageBytes - 20) page << "Broadcast text for the page load bench. ";
  page << "</p></body></html>";
  std::ofstream(site / "page.htm") << page.str();
  std::ofstream make(dir_ / "make.py");
  make << "import os, sys\nfrom PIL import Image\nfor i in range(" << kPictures << "):\n"
       << "  Image.frombytes('RGB', (64, 64), os.urandom(64 * 64 * 3)).save(os.path.join(sys.argv[1], 'p%d.png' % i))\n"
       << "Image.new('RGB', (1, 1), 'red').save(os.path.join(sys.argv[1], 'probe.png'))\n";
  make.close();
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" + site.string() + "'").c_str()),
            0);
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back("p" + std::to_string(i) + ".png");
  nlohmann::json files = carouselFiles(site, {"page.htm", "probe.png"}, {"probe.png"});
  for (const std::string &name : pictures) files.push_back({{"path", name}, {"hex", hexOf(site / name)}});
  // About 170 KB a cycle, every second, in a 20 Mbit/s stream; a smoke run's cycle comes every
  // quarter second, so that the carousel's first DSI and modules are not waited for a second
  // each (its cold figure is not judged).
  nlohmann::json table = carouselTable("pages", "0x01F0", 7, "0x0B", files);
  table["repeat_ms"] = benchSize(1000, 250);
  nlohmann::json tables = nlohmann::json::array({table});
  // A smoke run's stream carries the time tables too, so that the box's start-up, which waits
  // for them, ends within a second rather than after its time-outs (its figures come after it).
  if (benchSmoke())
    for (const char *kind : {"tdt", "tot"}) tables.push_back({{"table", kind}, {"utc", "2026-06-01T10:00:00"}, {"repeat_ms", 500}});
  ASSERT_TRUE(writePagesStream(dir_, nlohmann::json::array({carouselStream("0x01F0", 7, "0x0B")}), tables, 20000000));
  const std::string local = "file://" + (site / "page.htm").string();
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function time(url, done) { var f = document.createElement('iframe'); var began;"
         "  f.onload = function() { var t = performance.now() - began; document.body.removeChild(f); done(t); };"
         "  began = performance.now(); f.src = url; document.body.appendChild(f); }"
         "var dvb = 'dvb://1.1.2/page.htm', file = '" << local << "', warm = { dvb: [], file: [] }, cold = {};"
         "function warmRuns(i) {"
         "  if (i == 10) { Tavrix.debug('bench dvbcold=' + cold.dvb.toFixed(1) + ' filecold=' + cold.file.toFixed(1) +"
         "    ' dvbwarm=' + warm.dvb.map(function(t) { return t.toFixed(1); }).join(',') +"
         "    ' filewarm=' + warm.file.map(function(t) { return t.toFixed(1); }).join(',') + ' end'); return; }"
         "  time(dvb + '?w' + i, function(t) { warm.dvb.push(t);"
         "    time(file + '?w' + i, function(u) { warm.file.push(u); warmRuns(i + 1); }); }); }"
         "function ask() { var a = new Image();"
         "  a.onload = function() {"
         "    time(dvb + '?c', function(t) { cold.dvb = t; time(file + '?c', function(u) { cold.file = u; warmRuns(0); }); }); };"
         "  a.onerror = function() { setTimeout(ask, " << benchSize(500, 100) << "); }; a.src = 'dvb://1.1.2/probe.png?' + Date.now(); }"
         "ask();"
         "</script></body></html>";
  std::vector<double> dvbCold, fileCold, dvbWarm, fileWarm;
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  for (int run = 0; run < runs; ++run) {
    fs::remove(dir_ / "go");
    const std::string started = launchBroadcastHome(server.name(), dir_ / "main.htm", "");
    if (started == "no engine") GTEST_SKIP() << "the engine did not start";
    ASSERT_EQ(started, "") << log();
    ASSERT_TRUE(waitForLog(" end)", std::chrono::seconds(120))) << log();
    const std::string text = log();
    const size_t at = text.find("Tavrix.debug(bench ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // What the carousel file server was asked for by the warm loads: each page and picture.
    size_t asked = 0;
    for (size_t from = 0; (from = text.find("[dsmcc_server] start! url='dvb://1.1.2.b/", from)) != std::string::npos; ++from)
      asked += text.substr(from, text.find('\n', from) - from).find("?w") != std::string::npos;
    std::printf("run %d: %s, %zu warm requests to the server\n", run + 1, line.c_str() + std::strlen("Tavrix.debug("),
                asked);
    std::fflush(stdout);
    for (auto [key, into] : {std::pair<const char *, std::vector<double> *>{"dvbcold", &dvbCold},
                             {"filecold", &fileCold}, {"dvbwarm", &dvbWarm}, {"filewarm", &fileWarm}})
      for (double v : numbersAfter(line, key)) into->push_back(v);
    EXPECT_EQ(stop(SIGTERM), 0);
    fs::remove(exe_.parent_path() / "debug.log");
  }
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("page %zu bytes, %d pictures; medians in ms to the frame's load event:\n", page.str().size(), kPictures);
  std::printf("  dvb:// cold %.1f (%zu runs), warm %.1f (%zu loads)\n", median(dvbCold), dvbCold.size(), median(dvbWarm),
              dvbWarm.size());
  std::printf("  file:// cold %.1f (%zu runs), warm %.1f (%zu loads)\n", median(fileCold), fileCold.size(),
              median(fileWarm), fileWarm.size());
  std::printf("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace box_run

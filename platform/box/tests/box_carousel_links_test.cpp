// Navigation inside a broadcast carousel in the running box: a carousel page's link to a page
// in a subfolder loads it (its module asked for when the page is), and a page the carousel
// lacks fails its load.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

using namespace std::chrono_literals;

namespace box_run {

// The search driver runs an automatic search over the section writer's stream at 259 MHz; the
// trusted home page waits for the carousel (its picture) and goes to its index page, which
// follows its link to "sub/next.htm" (in a module of its own, larger than the root's, so the
// first mount leaves it); that page reports its own text and goes on to a page the carousel
// does not hold, whose poll answers -1 and whose load fails.
TEST_F(BoxRun, ACarouselPageLinksIntoASubfolderAndAMissingPageFailsToLoad) {
  const fs::path carousel = dir_ / "carousel";
  const std::pair<const char *, std::string> pages[] = {
      {"index.htm",
       "<html><body><a id=l href='sub/next.htm'>next</a>"
       "<script>setTimeout(function() { location.href = document.getElementById('l').href; }, 300);</script>"
       "</body></html>"},
      {"sub/next.htm",
       "<html><body>below<!-- " + std::string(8000, 'x') +
           " --><script>Tavrix.debug('next page ' + document.body.firstChild.data + ' ' + location.pathname);"
           "setTimeout(function() { location.href = 'none.htm'; }, 300);</script></body></html>"}};
  for (const auto &[name, text] : pages) {
    fs::create_directories((carousel / name).parent_path());
    std::ofstream(carousel / name) << text;
  }
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " -c \"import sys; from PIL import Image; "
                         "Image.new('RGB', (2, 2), 'red').save(sys.argv[1])\" " + (carousel / "dot.png").string())
                            .c_str()),
            0);
  nlohmann::json table = carouselTable(
      "pages", "0x01F0", 7, "0x0B", carouselFiles(carousel, {"index.htm", "dot.png", "sub/next.htm"}, {"sub/next.htm"}));
  table["module_ids"] = {0, 9};
  ASSERT_TRUE(writePagesStream(dir_, nlohmann::json::array({carouselStream("0x01F0", 7, "0x0B")}),
                               nlohmann::json::array({table})));
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchCarouselHome(
      server.name(), "dot.png", "debug-webclient-level = 10\ndebug-webcore-level = 7\ndebug-dvbcore-level = 7\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(next page below /sub/next.htm", 180s)) << log();
  EXPECT_TRUE(waitForLog("dispatchDidFailLoading 1,dvb://", 60s)) << log();
  const std::string text = log();
  expectInOrder(text, {"[DSMCCOCCtrl_mountSmallestModule]", "[dsmcc_server] start! url='dvb://1.1.2.b/index.htm'",
                       "[dsmcc_server] start! url='dvb://1.1.2.b/sub/next.htm'", "[markMountGroup] moduleId=0x9 ",
                       "[dsmcc_server] start! url='dvb://1.1.2.b/sub/none.htm'",
                       "[WEB] carousel file dvb://1.1.2/sub/none.htm did not come (poll -1)",
                       "[WebClient] dispatchDidFailLoading 1,dvb://1.1.2/sub/none.htm."});
  EXPECT_EQ(text.find("moduleId=0x9 mounted"), std::string::npos) << "the subfolder's module is not among the first mounted";
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

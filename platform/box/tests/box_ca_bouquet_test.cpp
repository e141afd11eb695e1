// The CA module's entitlements choosing a search's channels in the running box. The operator
// (hazel, code 24) keeps a service of a bouquet from 0x201 to 0x300 only when a bouquet of the
// stream's BAT is named by a product id the card holds. The stream's BAT has bouquet 0x201
// named "4" with service 1 in it. A trusted page searches and saves, then lists the user's
// channels: with a card that lacks product 4 the service is refused; once the card holds it, a
// second search in the same box keeps it.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

const char kBouquetPage[] =
    "<html><body><script>"
    "var phase = 0, round = 0, waited = 0;"
    // The first round lists the channels a second after the save (none should come); the
    // second once its channel is there (read every 100 ms, 3 s at most).
    "function listed(polls) {"
    "  var list = users.currentUser.channels.getAVList(), parts = [];"
    "  if (round > 1 && !list.length && polls < 30) { setTimeout(function () { listed(polls + 1); }, 100); return; }"
    "  for (var i = 0; i < list.length; i++) parts.push(list[i].serviceId + '/' + list[i].name);"
    "  Tavrix.debug('CHANNELS ' + round + ' ' + list.length + ' ' + parts.join(','));"
    "}"
    "document.onsystemevent = function (e) {"
    "  if (e.keyCode == 8010 && phase == 1) { phase = 2; DVB.SI.save();"
    "    setTimeout(function () { listed(0); }, round > 1 ? 100 : 1000); }"
    "  return 0; };"
    "function search() { round++; phase = 1; Tavrix.debug('SEARCH ' + round + ' ' + String(DVB.SI.startSearch())); }"
    "function start() {"
    "  if (DVB.SI.currentDelivery === undefined && waited < 40) { waited++; setTimeout(start, 500); return; }"
    "  search();"
    "  setInterval(function () {"
    "    if (phase == 2 && round == 1 && Tavrix.getFileContent('/again') == 'yes') search(); }, 300);"
    "}"
    // The CA module answers entitlement ids once its operators may be asked, 10 s after its start
    // (1 s with the test's ca-operator-query-delay-ms).
    "Tavrix.debug('BOUQUET PAGE READY'); setTimeout(start, 2000);"
    "</script></body></html>";

TEST_F(BoxRun, AnOperatorsBouquetServiceIsKeptOnlyWhileTheCardHoldsTheBouquetsProduct) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const nlohmann::json description = {
      {"stream",
       {{"duration_s", 4}, {"muxrate", 2000000}, {"video", "mpeg2video"}, {"audio", "none"},
        {"service_name", "Picture"}, {"service_provider", "Maker"}}},
      {"tables",
       {{{"table", "nit"}, {"network_id", "0x2001"}, {"repeat_ms", 100},
         {"descriptors", {{{"type", "network_name"}, {"name", "Cable Net"}}}},
         {"transport_streams",
          {{{"ts_id", 1}, {"onid", "0xFF01"},
            {"descriptors", {{{"type", "cable_delivery"}, {"frequency_hz", 259000000}, {"modulation", 3},
                              {"symbol_rate", 6875000}}}}}}}},
        {{"table", "bat"}, {"bouquet_id", "0x0201"}, {"repeat_ms", 200},
         {"descriptors", {{{"type", "bouquet_name"}, {"name", "4"}}}},
         {"transport_streams",
          {{{"ts_id", 1}, {"onid", "0xFF01"},
            {"descriptors", {{{"type", "service_list"}, {"services", {{{"service_id", 1}, {"service_type", 1}}}}}}}}}}}}}};
  std::ofstream(dir_ / "bouquet.json") << description.dump();
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string sections = std::string(BOX_TS_SECTIONS) + " --description '" + (dir_ / "bouquet.json").string() +
                               "' --out '" + stream.string() + "' >/dev/null";
  ASSERT_EQ(std::system(sections.c_str()), 0) << sections;
  writeCableFileTuner(dir_, {{259, stream}});
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>hazel</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType><searchDelivery>"
                                          "<tableTimeout><BATTimeout>1000ms</BATTimeout></tableTimeout>"
                                          "<defaultSearchDelivery><BAT>check</BAT></defaultSearchDelivery>"
                                          "</searchDelivery></dvbNetwork>\n</configuration>\n";
  writeCard(dir_, nlohmann::json::array());
  const fs::path site = writeSite({{"main.htm", kBouquetPage}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\ndebug-ca-level = 7\nexternal-config = /dvb-conf.xml\n"
                               "ca-operator-query-delay-ms = 1000\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(BOUQUET PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANNELS 1 ", 240s)) << log();
  const std::string first = log();
  EXPECT_NE(first.find("Tavrix.debug(CHANNELS 1 0 )"), std::string::npos) << "refused without the product";
  // The CA module answered (its operators were ready to be asked), with no product.
  expectInOrder(first, {"[CAManager_getEntitleId]num:0, nRet:1",
                        "CheckIsValidService no entitled bouquet from the CA module", "Tavrix.debug(CHANNELS 1 0 )"});

  const size_t granted = log().size();
  writeCard(dir_, {{{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}}});
  std::ofstream(dir_ / "again") << "yes";
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANNELS 2 ", 240s, granted)) << log().substr(granted);
  EXPECT_NE(log().find("Tavrix.debug(CHANNELS 2 1 1/Picture)", granted), std::string::npos) << log().substr(granted);
  EXPECT_NE(log().find("[CAManager_getEntitleId]num:1, nRet:1", granted), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run

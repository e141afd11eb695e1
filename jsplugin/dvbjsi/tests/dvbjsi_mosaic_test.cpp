// The mosaic objects, through the bridge on a trusted page over the real DVB core. The core
// offers no mosaic, so the mosaics, cells and links come from wrappers standing in for its
// mosaic functions; what the members send to the play front is read from recording wrappers.
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "dvbjsi_page_test.h"

#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

// The mosaic services: 120 with audio and mosaic byte 0x21, 121 without audio, 122 and 123
// the mosaics linked up and down from 120's; 130 carries a mosaic the core does not know.
constexpr uint16_t kWithAudio = 120, kSilent = 121, kUp = 122, kDown = 123, kUnknown = 130;

struct Seen {
  std::vector<BrellianService> services;
  std::vector<DvbMosaicRecord> mosaics;  // what getMosaics lists for any service
  std::vector<DvbMosaicCell> cells;      // what getLogicCells lists for any mosaic
  std::vector<DvbMosaicLink> linksAsked;
  bool linkFills = true;
  std::vector<DvbPlayRequest> plays;
  std::vector<DvbStopRequest> stops;
  bool realMosaics = false;  // the core's own mosaic functions answer
};
Seen g_seen;

template <typename T>
int listOut(const std::vector<T> &all, T *out, int capacity) {
  const int n = static_cast<int>(all.size());
  for (int i = 0; out && i < n && i < capacity; ++i) out[i] = all[static_cast<size_t>(i)];
  return out ? (n < capacity ? n : capacity) : n;
}

DvbMosaicRecord mosaicOf(uint16_t serviceId) {
  DvbMosaicRecord m{};
  m.originalNetworkId = 8;
  m.transportStreamId = 601;
  m.serviceId = serviceId;
  m.x = -16;
  m.y = 40;
  m.width = 720;
  m.height = 576;
  m.horizontalCells = 3;
  m.verticalCells = 2;
  m.flags = 1;
  m.linkCount = 2;
  m.links[0] = {DVB_MOSAIC_LINK_UP, 0, 8, 601, kUp, 0};
  m.links[1] = {DVB_MOSAIC_LINK_DOWN, 0, 8, 601, kDown, 0};
  return m;
}

DvbMosaicCell cellOf(uint8_t id, uint16_t serviceId, uint8_t count) {
  DvbMosaicCell c{};
  c.originalNetworkId = 8;
  c.transportStreamId = 602;
  c.serviceId = serviceId;
  c.eventId = 0x4242;
  c.bouquetId = 0xFFF1;
  c.id = id;
  c.presentationInfo = 2;
  c.linkageInfo = 3;
  for (int i = 0; i < DVB_MOSAIC_ELEMENTARY_CELLS; ++i) c.cellIds[i] = static_cast<uint8_t>(id * 10 + i);
  c.cellCount = count;
  return c;
}

void wrapFronts() {
  g_seen = Seen{};
  for (uint16_t id : {kWithAudio, kSilent, kUp, kDown}) {
    BrellianService s{};
    s.originalNetworkId = 8;
    s.transportStreamId = 601;
    s.serviceId = id;
    s.serviceType = 6;
    s.componentTag = static_cast<uint8_t>(0x21 + (id - kWithAudio));
    s.audioCount = id == kSilent ? 0 : 1;
    s.audio[0].pid = 0x101;
    g_seen.services.push_back(s);
  }
  dvbjsi::Fronts &f = dvbjsi::fronts();
  f.getService = [](const uint16_t *t, BrellianService *out) { return findTestService(g_seen.services, t, out); };
  f.enumService = [](const DVBDelSys *, BrellianService *out, int max) { return listOut(g_seen.services, out, max); };
  f.playAV = [](const DvbPlayRequest *r) {
    g_seen.plays.push_back(*r);
    return 1;
  };
  f.stopAV = [](const DvbStopRequest *r) {
    g_seen.stops.push_back(*r);
    return 1;
  };
  f.getMosaics = [](const uint16_t *t, DvbMosaicRecord *out, int capacity) {
    if (g_seen.realMosaics) return dvbjsi::realFronts().getMosaics(t, out, capacity);
    return listOut(g_seen.mosaics, out, capacity);
  };
  f.getLogicCells = [](const DvbMosaicRecord *m, DvbMosaicCell *out, int capacity) {
    if (g_seen.realMosaics) return dvbjsi::realFronts().getLogicCells(m, out, capacity);
    return listOut(g_seen.cells, out, capacity);
  };
  f.getLinkMosaic = [](const DvbMosaicLink *link, DvbMosaicRecord *out) {
    if (g_seen.realMosaics) return dvbjsi::realFronts().getLinkMosaic(link, out);
    g_seen.linksAsked.push_back(*link);
    if (!g_seen.linkFills) return 0;
    *out = mosaicOf(link->serviceId);
    return 1;
  };
}

class DvbjsiMosaic : public DvbjsiPageTest<wrapFronts> {
 protected:
  // The page's `mosaics`: the mosaics the core lists for a service, as the box hands them out.
  void listMosaics(std::vector<DvbMosaicRecord> records) {
    g_seen.mosaics = std::move(records);
    ASSERT_EQ(eval("var mosaics = DVB.getService(8, 601, 120).mosaic; mosaics.length"),
              std::to_string(g_seen.mosaics.size()));
  }
  // The page's `cells`: the logic cells of `mosaics[at]`.
  void listCells(int at, std::vector<DvbMosaicCell> cells) {
    g_seen.cells = std::move(cells);
    ASSERT_EQ(eval("var cells = mosaics[" + std::to_string(at) + "].logicCells; cells.length"),
              std::to_string(g_seen.cells.size()));
  }
  void put(const char *name, JSObjectRef object) {
    ASSERT_NE(object, nullptr) << name;
    JSStringRef text = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx(), JSContextGetGlobalObject(ctx()), text, object, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(text);
  }
  JSContextRef ctx() { return h.ctx(kFrame); }
};

TEST_F(DvbjsiMosaic, AServiceHandsOutItsMosaicsWithTheirRectangleGridAndCells) {
  g_seen.mosaics = {mosaicOf(kWithAudio), mosaicOf(kUnknown)};
  g_seen.mosaics[1].flags = 2;
  g_seen.cells = {cellOf(1, 301, 2), cellOf(2, 302, 0), cellOf(7, 303, 1)};
  eval("var s = DVB.getService(8, 601, 120), m = s.mosaic[0], far = s.mosaic[1]");
  const struct {
    const char *script, *expected;
  } cases[] = {
      {"Array.isArray(s.mosaic) + ':' + s.mosaic.length", "true:2"},
      {"[m.x, m.y, m.width, m.height].join()", "-16,40,720,576"},
      {"[m.isEntryPoint, far.isEntryPoint, m.numHorizontalCells, m.numVerticalCells].join()", "1,0,3,2"},
      {"m.numLogicCells + ':' + m.logicCells.length", "3:3"},
      {"m.logicCells.map(function (c) { return c.id + '/' + c.serviceId; }).join()", "1/301,2/302,7/303"},
      {"var c = m.logicCells[0]; [c.ONId, c.TSId, c.serviceId, c.programeId, c.bouquetId].join()",
       "8,602,301,16962,65521"},
      {"[c.presentationInfo, c.linkageInfo, c.cellIds.join('-')].join()", "2,3,10-11"},
      // The mosaic's service as the core knows it now; undefined for one it does not know.
      {"[m.service.ONId, m.service.TSId, m.service.serviceId, m.service.type].join()", "8,601,120,6"},
      {"typeof far.service", "undefined"},
  };
  for (const auto &c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
  // No cells: an empty array and a count of 0.
  g_seen.cells.clear();
  EXPECT_EQ(eval("var l = m.logicCells; Array.isArray(l) + ':' + l.length + ':' + m.numLogicCells"), "true:0:0");
  // A service without mosaics answers undefined.
  g_seen.mosaics.clear();
  EXPECT_EQ(eval("typeof s.mosaic"), "undefined");
}

TEST_F(DvbjsiMosaic, WithTheCoreAsItIsAServiceHasNoMosaicAndAMosaicNoCellsOrLinks) {
  g_seen.realMosaics = true;
  EXPECT_EQ(eval("var all = DVB.services; all.length + ':' +"
                 " [0, 1, 2, 3].map(function (i) { return typeof all[i].mosaic; }).join()"),
            "4:undefined,undefined,undefined,undefined");
  // A mosaic as a core would hand it out: the core's own cells and links are none.
  g_seen.realMosaics = false;
  listMosaics({mosaicOf(kWithAudio)});
  g_seen.realMosaics = true;
  EXPECT_EQ(eval("var m = mosaics[0]; m.numLogicCells + ':' + m.logicCells.length + ':' + typeof m.getLinkMosaic('up')"),
            "0:0:undefined");
}

TEST_F(DvbjsiMosaic, LinksLeadUpAndDownOnly) {
  struct Case {
    const char *call;
    uint8_t linkCount;
    bool fills;
    const char *expected;  // the linked mosaic's service id, or its type
    size_t asked;          // links handed to the core
  };
  const Case cases[] = {
      {"m.getLinkMosaic('UP')", 2, true, "122", 1},
      {"m.getLinkMosaic('down')", 2, true, "123", 1},
      {"m.getLinkMosaic('Down')", 1, true, "undefined", 0},  // only the links used are read
      {"m.getLinkMosaic('down')", 9, true, "123", 1},        // and never more than two
      {"m.getLinkMosaic('up')", 2, false, "undefined", 1},   // the core fills nothing
      {"m.getLinkMosaic('left')", 2, true, "undefined", 0},
      {"m.getLinkMosaic('right')", 2, true, "undefined", 0},
      {"m.getLinkMosaic('upward')", 2, true, "undefined", 0},
      {"m.getLinkMosaic(130)", 2, true, "undefined", 0},
      {"m.getLinkMosaic()", 2, true, "undefined", 0},
      {"m.getLinkMosaic('up', 'down')", 2, true, "undefined", 0},
  };
  for (const Case &c : cases) {
    DvbMosaicRecord record = mosaicOf(kWithAudio);
    record.linkCount = c.linkCount;
    listMosaics({record});
    g_seen.linkFills = c.fills;
    g_seen.linksAsked.clear();
    const std::string script = "var m = mosaics[0], l = " + std::string(c.call) + "; l === undefined ? 'undefined' : l.service.serviceId";
    EXPECT_EQ(eval(script), c.expected) << c.call << " with " << int(c.linkCount) << " links";
    EXPECT_EQ(g_seen.linksAsked.size(), c.asked) << c.call;
  }
  // Both links up: the first the core fills is taken.
  DvbMosaicRecord twoUp = mosaicOf(kWithAudio);
  twoUp.links[1].direction = DVB_MOSAIC_LINK_UP;
  listMosaics({twoUp});
  g_seen.linkFills = true;
  g_seen.linksAsked.clear();
  EXPECT_EQ(eval("var l = mosaics[0].getLinkMosaic('up'); l.service.serviceId + ':' + l.width + ':' + l.linkCells"),
            "122:720:undefined");
  EXPECT_EQ(g_seen.linksAsked.size(), 1u);
}

TEST_F(DvbjsiMosaic, PicturesAndSoundArePlayedWithTheMosaicKind) {
  listMosaics({mosaicOf(kWithAudio), mosaicOf(kSilent), mosaicOf(kUnknown)});
  listCells(0, {cellOf(5, 301, 1)});
  eval("var m = mosaics[0], far = mosaics[2], loud = cells[0]");
  listCells(1, {cellOf(6, 302, 1)});
  eval("var quiet = cells[0]");
  listCells(2, {cellOf(7, 303, 1)});
  eval("var lost = cells[0]");

  // The picture: the service's mosaic byte before the kind, video mode after it.
  EXPECT_EQ(eval("String(m.videoOpen())"), "null");
  ASSERT_EQ(g_seen.plays.size(), 1u);
  const DvbPlayRequest &video = g_seen.plays[0];
  EXPECT_EQ(video.kind, 15);
  EXPECT_EQ(video.originalNetworkId, 8);
  EXPECT_EQ(video.transportStreamId, 601);
  EXPECT_EQ(video.serviceId, kWithAudio);
  EXPECT_EQ(video.mosaicA, 0x21);
  EXPECT_EQ(video.mosaicB, 2);

  struct Case {
    const char *call;
    int plays, stops;
  };
  const Case cases[] = {
      {"loud.audioOpen()", 1, 0},        // the cell id in audio mode
      {"loud.audioOpen(1)", 0, 1},       // one argument that is no text stops the audio
      {"loud.audioOpen({})", 0, 1},
      {"loud.audioOpen('1')", 0, 0},     // a text does nothing
      {"loud.audioOpen(1, 2)", 0, 0},    // nor do two arguments
      {"quiet.audioOpen()", 0, 1},       // a mosaic service without audio stops it
      {"lost.audioOpen()", 0, 0},        // a service the core does not know: nothing
      {"lost.audioOpen(1)", 0, 0},
      {"far.videoOpen()", 0, 0},
  };
  for (const Case &c : cases) {
    g_seen.plays.clear();
    g_seen.stops.clear();
    EXPECT_EQ(eval("String(" + std::string(c.call) + ")"), "null") << c.call;
    EXPECT_EQ(static_cast<int>(g_seen.plays.size()), c.plays) << c.call;
    EXPECT_EQ(static_cast<int>(g_seen.stops.size()), c.stops) << c.call;
    for (const DvbPlayRequest &p : g_seen.plays) {
      EXPECT_EQ(p.kind, 15) << c.call;
      EXPECT_EQ(p.serviceId, kWithAudio) << c.call;
      EXPECT_EQ(p.mosaicA, 5) << c.call;
      EXPECT_EQ(p.mosaicB, 1) << c.call;
    }
    for (const DvbStopRequest &s : g_seen.stops) {
      EXPECT_EQ(s.kind, 2) << c.call;
      EXPECT_EQ(s.stopAudio, 1u) << c.call;
      EXPECT_EQ(s.stopVideo, 0) << c.call;
    }
  }
}

TEST_F(DvbjsiMosaic, CellIdsLanguagesAndTheUnusedLink) {
  configure("debug-dvbjsi-level = 7\n");
  listMosaics({mosaicOf(kWithAudio)});
  listCells(0, {cellOf(1, 301, 0), cellOf(2, 302, 3), cellOf(3, 303, 255)});
  eval("var none = cells[0], three = cells[1], all = cells[2]");
  EXPECT_EQ(eval("Array.isArray(none.cellIds) + ':' + none.cellIds.length"), "true:0");
  EXPECT_EQ(eval("three.cellIds.join()"), "20,21,22");
  // A count above the record's array is cut to it.
  EXPECT_EQ(eval("all.cellIds.length + ':' + all.cellIds[63]"), "64:93");
  sdktest::Capture::clear();
  EXPECT_EQ(eval("var l = three.languages; Array.isArray(l) + ':' + l.length"), "true:0");
  // (The bridge may read a box object's members more than once while it hands it over.)
  EXPECT_GE(countLogged("[JSLogicCellObject_fGetProperty] LogicCell.languages do not implement!"), 1);
  EXPECT_EQ(eval("typeof three.linkURL + ':' + JSON.stringify(three.getURLInfo())"), "undefined:\"\"");
  EXPECT_GE(countLogged("the interface is disuse!!!!!!"), 1);
}

TEST_F(DvbjsiMosaic, ObjectsWithoutRecords) {
  EXPECT_EQ(StandardMosaic_makeObject(ctx(), nullptr), nullptr);
  EXPECT_EQ(LogicCell_makeObject(ctx(), nullptr), nullptr);
  const DvbMosaicRecord mosaic = mosaicOf(kWithAudio);
  const DvbLogicCellRecord cell{8, 601, kWithAudio, cellOf(1, 301, 2)};
  JSObjectRef bareMosaic = StandardMosaic_makeObject(ctx(), &mosaic);
  JSObjectRef bareCell = LogicCell_makeObject(ctx(), &cell);
  for (JSObjectRef object : {bareMosaic, bareCell}) {
    ASSERT_NE(object, nullptr);
    dvbjsi::release(jscore_object_get_private(object));
    jscore_object_set_private(object, nullptr);
  }
  // Their members are called straight, as the engine calls them.
  g_seen.cells = {cellOf(1, 301, 2)};
  JSContextRef c = ctx();
  using Getter = JSValueRef (*)(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *);
  for (Getter get : {dvbjsi::StandardMosaic_get_x, dvbjsi::StandardMosaic_get_y, dvbjsi::StandardMosaic_get_width,
                     dvbjsi::StandardMosaic_get_height, dvbjsi::StandardMosaic_get_service,
                     dvbjsi::StandardMosaic_get_isEntryPoint, dvbjsi::StandardMosaic_get_numVerticalCells,
                     dvbjsi::StandardMosaic_get_numHorizontalCells, dvbjsi::StandardMosaic_get_numLogicCells,
                     dvbjsi::StandardMosaic_get_logicCells})
    EXPECT_TRUE(JSValueIsUndefined(c, get(c, bareMosaic, nullptr, nullptr)));
  for (Getter get : {dvbjsi::LogicCell_get_id, dvbjsi::LogicCell_get_presentationInfo, dvbjsi::LogicCell_get_linkageInfo,
                     dvbjsi::LogicCell_get_bouquetId, dvbjsi::LogicCell_get_serviceId, dvbjsi::LogicCell_get_ONId,
                     dvbjsi::LogicCell_get_TSId, dvbjsi::LogicCell_get_programeId, dvbjsi::LogicCell_get_languages,
                     dvbjsi::LogicCell_get_linkURL})
    EXPECT_TRUE(JSValueIsUndefined(c, get(c, bareCell, nullptr, nullptr)));
  put("bareIds", JSValueToObject(c, dvbjsi::LogicCell_get_cellIds(c, bareCell, nullptr, nullptr), nullptr));
  EXPECT_EQ(eval("Array.isArray(bareIds) + ':' + bareIds.length"), "true:0");
  JSStringRef upText = JSStringCreateWithUTF8CString("up");
  const JSValueRef up[] = {JSValueMakeString(c, upText), JSValueMakeNumber(c, 1)};
  JSStringRelease(upText);
  EXPECT_TRUE(JSValueIsNull(c, dvbjsi::StandardMosaic_call_videoOpen(c, nullptr, bareMosaic, 0, nullptr, nullptr)));
  EXPECT_TRUE(JSValueIsUndefined(c, dvbjsi::StandardMosaic_call_getLinkMosaic(c, nullptr, bareMosaic, 1, up, nullptr)));
  for (size_t argc : {0, 1})
    EXPECT_TRUE(JSValueIsNull(c, dvbjsi::LogicCell_call_audioOpen(c, nullptr, bareCell, argc, up + 1, nullptr)));
  JSValueRef info = dvbjsi::LogicCell_call_getURLInfo(c, nullptr, bareCell, 0, nullptr, nullptr);
  ASSERT_TRUE(JSValueIsString(c, info));
  JSStringRef infoText = JSValueToStringCopy(c, info, nullptr);
  EXPECT_EQ(JSStringGetLength(infoText), 0u);
  JSStringRelease(infoText);
  EXPECT_TRUE(g_seen.plays.empty());
  EXPECT_TRUE(g_seen.stops.empty());
  EXPECT_TRUE(g_seen.linksAsked.empty());
}

}  // namespace
}  // namespace dvbjsitest

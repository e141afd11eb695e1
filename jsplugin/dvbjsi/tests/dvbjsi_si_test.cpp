// DVB.SI and the network, delivery and bouquet objects it hands out, through the bridge on a
// trusted page over the real DVB core: what each member sends to the search, tune and data
// fronts, the configuration and settings stores and the SI manager (read from wrappers that
// record the call, then answer as the test says or call the real front), and what the page
// gets back.
#include "bridge_harness.h"
#include "dvb_ait_support.h"
#include "dvb_cable_delivery.h"
#include "dvb_nit.h"
#include "dvb_sdt_property.h"
#include "dvbc_guards.h"
#include "dsmcc_manager.h"
#include "dvb_si.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "dvbjsi_rig.h"
#include "dvbjsi_si.h"
#include "dvbjsi_test_service.h"
#include "user/dvbjsi_user.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

// The frame's id, given to openFrame in SetUp and to the harness on each eval, so one test's
// scripts share their globals: a var set by one eval is still there for the next.
constexpr uint64_t kFrame = 1;

// One recorded postSearch call. The delivery is held by value, so a test can read it after the
// caller's own structure is gone.
struct Search {
  DVBDelSys delivery;
  int mode;
  bool extra;
  // The four words behind the extra pointer: the search kind, its value, then two that the tests
  // expect to be zero. They stay zero when the call had no extra.
  int32_t words[4];
};

// What the wrapped fronts saw, and what they answer.
struct SiSeen {
  // What the tests read back about search calls. A test that counts them either clears this list
  // first or counts on from what earlier scripts in the same test left.
  std::vector<Search> searches;
  std::vector<DVBDelSys> tunes;
  // The operation number and value of each dataControl call, in call order.
  std::vector<std::pair<int, uintptr_t>> data;
  std::vector<std::pair<int, std::vector<uint32_t>>> properties; // 644 with its count, 643 with the list
  int stops = 0, skips = 0;
  // Answered for configuration item 2. It steers the default search mode: startSearch() posts mode
  // 1 with code 0 and mode 0 with code 58.
  int operatorCode = 0;
  int zoneCount = 0;
  std::vector<uint16_t> zoneStored; // item 15 as written
  std::vector<std::string> texts;   // "name=text" settings stored
  // The main delivery as the page's writes have left it. setMainDelivery merges into it and
  // getMainDelivery reads it back, so a getter shows the sum of several separate writes.
  DVBDelSys main{};
  std::vector<DVBDelSys> mainSets;
  // Returned by dataControl for operation 2, the restore; the other operations answer 0.
  int restoreAnswer = 1;
  bool currentNetwork = false;
  std::vector<DvbNetworkEntry> networks;
  std::vector<DVBDelSys> deliveries, allDeliveries;
  std::vector<uint16_t> bouquets;
  bool delivery = false;
  DvbSignalState signal{};
  int signalAnswer = 1;
  std::vector<DvbShellBouquetService> bouquetServices;
  std::vector<BrellianService> services;
  // Makes getDeliveryTS fail when false, so that a marker stream keeps its marker ids.
  bool tsLookup = true;
  // Starts at -1, so a version that was never set cannot be mistaken for one set to 0.
  int nitSet = -1;
};
// The lambdas put in the fronts capture nothing, so they and the tests meet in this global.
// wrapSiFronts makes it anew for each test.
SiSeen g_si;

// Clears the record and puts wrappers in both front tables. Each wrapper reads g_si when it is
// called, so a test may change the answers at any time after SetUp. Fronts that are not assigned
// here keep what they held, and a test may replace further ones itself; the tear-down puts both
// tables back.
void wrapSiFronts() {
  g_si = SiSeen{};
  dvbjsi::SiFronts &f = dvbjsi::siFronts();
  f.postSearch = [](const DVBDelSys *d, int mode, const void *extra) {
    Search s{*d, mode, extra != nullptr, {}};
    // Copies 16 bytes, so whoever passes a non-null extra must have all four 32-bit words behind
    // it.
    if (extra) std::memcpy(s.words, extra, sizeof s.words);
    g_si.searches.push_back(s);
    return 1;
  };
  // The comma operator counts the stop first and then returns 1.
  f.stopSearch = [] { return ++g_si.stops, 1; };
  f.tune = [](const DVBDelSys *d, const uint16_t *) {
    g_si.tunes.push_back(*d);
    return 1;
  };
  f.skipCurrentDelivery = [](int) { return ++g_si.skips, 0; };
  f.dataControl = [](int op, uintptr_t value) {
    g_si.data.emplace_back(op, value);
    return op == 2 ? g_si.restoreAnswer : 0;
  };
  // Answers three items from g_si and hands the rest to the real store, so the core still finds
  // its own settings.
  f.configGet = [](int item, int32_t *word) {
    // For item 15 the word is input as well as output: its low 16 bits carry the index asked for.
    // Index 2 comes back as 1002, which lets a test see from the text alone which indexes were
    // read.
    if (item == 2) *word = g_si.operatorCode;
    else if (item == 111) *word = g_si.zoneCount;
    else if (item == 15) *word = (*word & 0xFFFF) + 1000;
    else return dvbjsi::realSiFronts().configGet(item, word);
    return 0;
  };
  f.configSet = [](int item, intptr_t value) {
    if (item != 15) return dvbjsi::realSiFronts().configSet(item, value);
    // Item 15 is written as a pointer to 16-bit words with the count in front. A list of 3, 1, 2,
    // 3 is stored here as 1, 2, 3; a count of 0 leaves the stored list empty.
    const auto *list = reinterpret_cast<const uint16_t *>(value);
    g_si.zoneStored.assign(list + 1, list + 1 + list[0]);
    return 0;
  };
  f.storeText = [](const char *name, const char *text) {
    g_si.texts.push_back(std::string(name) + "=" + text);
    return 1;
  };
  f.siSetProperty = [](int id, uintptr_t value) {
    std::vector<uint32_t> words;
    if (id == 644) words.push_back(static_cast<uint32_t>(value));
    // The list of property 643 carries no length of its own. The length is taken from the call
    // recorded just before, which therefore has to be 644 with the count; sent in the other order,
    // the list could not be read.
    if (id == 643 && !g_si.properties.empty() && value) {
      const auto *list = reinterpret_cast<const uint32_t *>(value);
      words.assign(list, list + g_si.properties.back().second[0]);
    }
    g_si.properties.emplace_back(id, words);
    // The call also goes on to the real SI manager, so a test can ask it afterwards how many
    // entries it kept.
    return dvbjsi::realSiFronts().siSetProperty(id, value);
  };
  // Answers for source 1 alone; another source gets 0 and its delivery is left untouched.
  f.getMainDelivery = [](DVBDelSys *d, int source) {
    if (source != 1) return 0;
    *d = g_si.main;
    return 1;
  };
  // A frequency or symbol rate of -1 and a modulation of 255 mean "leave as it is". The call is
  // recorded unmerged, so a test can see which single field a page's write carried, while
  // g_si.main collects the results.
  f.setMainDelivery = [](const DVBDelSys *d) {
    g_si.mainSets.push_back(*d);
    if (d->frequency != -1) g_si.main.frequency = d->frequency;
    if (d->symbol_rate != -1) g_si.main.symbol_rate = d->symbol_rate;
    if (d->modulation != 255) g_si.main.modulation = d->modulation;
    return 1;
  };
  f.getCurrentNetwork = [](DvbCurrentNetwork *out) {
    if (!g_si.currentNetwork) return 0;
    *out = DvbCurrentNetwork{0x21, 77};
    return 1;
  };
  // The list fronts share one protocol: a null output asks for the count, otherwise up to max
  // entries are copied and the number copied is returned. With two networks, null gives 2 and a
  // max of 1 copies one and gives 1.
  f.getNetworks = [](DvbNetworkEntry *out, int max) {
    const int n = static_cast<int>(g_si.networks.size());
    if (!out) return n;
    for (int i = 0; i < n && i < max; ++i) out[i] = g_si.networks[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  // The all flag picks between two separate lists, so a test can give them different lengths and
  // tell which one the page was shown.
  f.getDeliveries = [](DVBDelSys *out, int max, int all) {
    const std::vector<DVBDelSys> &list = all ? g_si.allDeliveries : g_si.deliveries;
    const int n = static_cast<int>(list.size());
    if (!out) return n;
    for (int i = 0; i < n && i < max; ++i) out[i] = list[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  f.getBouquetIds = [](uint16_t *out, int max) {
    const int n = static_cast<int>(g_si.bouquets.size());
    if (!out) return n;
    for (int i = 0; i < n && i < max; ++i) out[i] = g_si.bouquets[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  f.hasBouquet = [](uint16_t id) {
    for (uint16_t b : g_si.bouquets)
      if (b == id) return 1;
    return 0;
  };
  // Knows id 0x20 alone. Another bouquet may exist in the list and still have no name here, which
  // the page sees as an empty text.
  f.getBouquetName = [](uint16_t id, const char *, char *buffer, int size) {
    if (id != 0x20) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "Harbour Pack");
    return 1;
  };
  // Answers 0 for an id other than 0x20, before looking at the output, so bouquet 0x30 exists but
  // has no services.
  f.getBouquetServices = [](uint16_t id, DvbShellBouquetService *out, int max) {
    if (id != 0x20) return 0;
    const int n = static_cast<int>(g_si.bouquetServices.size());
    if (!out) return n;
    for (int i = 0; i < n && i < max; ++i) out[i] = g_si.bouquetServices[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  f.getCurrentDelsys = [](DVBDelSys *d) {
    if (!g_si.delivery) return 0;
    *d = DVBDelSys{};
    d->type = 1;
    d->frequency = 267000;
    return 1;
  };
  // Fills in the signal whatever it answers, so the caller has to go by the return value and not
  // by the contents.
  f.getSignalState = [](DvbSignalState *out) {
    *out = g_si.signal;
    return g_si.signalAnswer;
  };
  // Finds the stream by frequency: 259000 leads to network 8, stream 601, and a delivery on
  // another frequency is not found. This is what turns a delivery with marker ids into one with
  // real ids.
  f.getDeliveryTS = [](const DVBDelSys *d, uint16_t *ids) {
    if (!g_si.tsLookup || d->frequency != 259000) return 0;
    ids[0] = 8;
    ids[1] = 601;
    return 1;
  };
  f.getNetworkName = [](uint16_t id, char *buffer, int size) {
    if (id != 0x21) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "Harbour Cable");
    return 1;
  };
  // Keeps the version that was written apart from the one read: getNITVersion below answers 4
  // whatever was set, so a test must look at nitSet to see the write.
  f.setNITVersion = [](int v) {
    g_si.nitSet = v;
    return 0;
  };
  f.getNITVersion = [] { return 4; };
  dvbjsi::Fronts &core = dvbjsi::fronts();
  // A null delivery lists every service; otherwise both the network id and the stream id must
  // match. The matches are gathered first because the count is needed before anything is copied,
  // both for the null-output call and for the return value.
  core.enumService = [](const DVBDelSys *d, BrellianService *out, int max) {
    std::vector<const BrellianService *> on;
    for (const BrellianService &s : g_si.services)
      if (!d || (s.originalNetworkId == d->original_network_id && s.transportStreamId == d->transport_stream_id))
        on.push_back(&s);
    const int n = static_cast<int>(on.size());
    if (!out) return n;
    for (int i = 0; i < n && i < max; ++i) out[i] = *on[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  // The key is three words: network id, stream id, service id. When nothing matches it answers 0
  // and leaves the output as it was.
  core.getService = [](const uint16_t *t, BrellianService *out) {
    for (const BrellianService &s : g_si.services)
      if (s.originalNetworkId == t[0] && s.transportStreamId == t[1] && s.serviceId == t[2]) {
        *out = s;
        return 1;
      }
    return 0;
  };
}

// The numbers stand as the core holds them, not as the page reads them: type 1 is shown to the
// page as 68 and modulation 3 as 64-QAM. Fields that are not set here are zero.
DVBDelSys delivery(uint16_t onid, uint16_t tsid, int32_t frequency, uint8_t type = 1) {
  DVBDelSys d{};
  d.type = type;
  d.original_network_id = onid;
  d.transport_stream_id = tsid;
  d.frequency = frequency;
  d.symbol_rate = 6875;
  d.modulation = 3;
  return d;
}

// A record that is zero apart from its key and flags. Bit 11 of the flags is the one that leaves a
// service out of a delivery's listing.
BrellianService service(uint16_t onid, uint16_t tsid, uint16_t sid, uint32_t flags = 0) {
  BrellianService s{};
  s.originalNetworkId = onid;
  s.transportStreamId = tsid;
  s.serviceId = sid;
  s.flags = flags;
  return s;
}

// The module is initialised while the real fronts are still in place, then the wrappers go in,
// then the frame is opened, so that the page's scripts meet the wrappers from the first call.
class DvbjsiSi : public DvbjsiRig {
 protected:
  void SetUp() override {
    DvbjsiRig::SetUp();
    // An ASSERT in the base SetUp ends that function alone. Without this check the set-up would go
    // on with a rig that was never completed.
    if (HasFatalFailure()) return;
    ASSERT_EQ(initialise(), 1);
    wrapSiFronts();
    ASSERT_GT(h.openFrame(kFrame, "ui://home/index.htm"), 0);
  }
  void TearDown() override {
    // The rig's own tear-down puts back the core fronts but not the SI ones. They are restored
    // first here, so that the module is finalised over the real functions.
    dvbjsi::siFronts() = dvbjsi::realSiFronts();
    DvbjsiRig::TearDown();
  }
  std::string eval(const std::string &script) { return h.eval(kFrame, script); }
  KeptMakers makers_;
  BridgeHarness h;
};

// One table row is one script and the single search it must post. The number and types of the
// arguments choose the mode, and a row with extra set uses the form whose first argument is a kind
// and whose second is that kind's value.
TEST_F(DvbjsiSi, SearchRequestsByArguments) {
  const struct {
    // Tuning with a modulation posts mode 2 for code 0 but mode 0 for code 58, with the same
    // delivery.
    int operatorCode;
    const char *script;
    int mode;
    int32_t frequency, symbolRate;
    // The members do not read the names alike: '64-qam' gives 3 in startSearch and 0 in
    // startBackSearch, which does know '4096-QAM' as 9, while startAutoSearch gives 0 for
    // '1024-QAM'. A name that is not known still posts the search, with modulation 0.
    int modulation;
    bool extra;
    // Compared for rows with extra set; in the others these two columns are fillers.
    int32_t kind, value;
  } cases[] = {
      {0, "DVB.SI.startSearch()", 1, 0, 0, 0, false, 0, 0},
      {58, "DVB.SI.startSearch()", 0, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startSearch('FULL')", 3, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startSearch('bct')", 9, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startSearch('quick')", 0, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startSearch(0)", 0, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startSearch(259000)", 2, 259000, 0, 0, false, 0, 0},
      {0, "DVB.SI.startSearch(259000, 68750, '64-qam')", 2, 259000, 68750, 3, false, 0, 0},
      {58, "DVB.SI.startSearch(259000, 68750, '64-QAM')", 0, 259000, 68750, 3, false, 0, 0},
      {0, "DVB.SI.startSearch(1, 2, 'qpsk')", 2, 1, 2, 11, false, 0, 0},
      {0, "DVB.SI.startSearch(1, 2, '512-QAM')", 2, 1, 2, 0, false, 0, 0},
      {0, "DVB.SI.startSearch(1, 2, 3)", 2, 1, 2, 0, false, 0, 0},
      // Kinds 2/5 and 3/6 search the first transponder of a satellite: the core keeps none.
      {0, "DVB.SI.startSearch(2, 7)", 1, 0, 0, 0, true, 2, 7},
      {0, "DVB.SI.startSearch(3, 0)", 1, 0, 0, 0, true, 3, 0},
      {0, "DVB.SI.startSearch(9, 1)", 0, 0, 0, 0, true, 9, 1},
      // Kind 1 with a page's own object: nothing is read from it.
      {0, "DVB.SI.startSearch(1, {frequency: 259000})", 0, 0, 0, 0, true, 1, 0},
      {0, "DVB.SI.startSearch(4, 259000)", 0, 0, 0, 0, true, 4, 259000},
      {0, "DVB.SI.startBackSearch(259000, 68750, '64-qam')", 0x2002, 259000, 68750, 0, false, 0, 0},
      {0, "DVB.SI.startBackSearch(259000, 68750, '4096-QAM')", 0x2002, 259000, 68750, 9, false, 0, 0},
      {0, "DVB.SI.startBackSearch('Full')", 0x2003, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startBackSearch('bct')", 0x2000, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startBackSearch()", 0x2000, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startBackSearch(1, 2)", 0x2000, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startBackSearch(1, 2, '64-QAM', 4)", 0x2000, 0, 0, 0, false, 0, 0},
      {0, "DVB.SI.startAutoSearch(259000)", 1, 259000, 0, 0, false, 0, 0},
      {0, "DVB.SI.startAutoSearch(259000, 68750, '256-qam')", 1, 259000, 68750, 5, false, 0, 0},
      {0, "DVB.SI.startAutoSearch(259000, 68750, '1024-QAM')", 1, 259000, 68750, 0, false, 0, 0},
  };
  for (const auto &c : cases) {
    g_si.searches.clear();
    g_si.operatorCode = c.operatorCode;
    // String() keeps null and undefined apart: a member that posted its search answers null, while
    // a call refused for its arguments answers undefined.
    EXPECT_EQ(eval(std::string("String(") + c.script + ")"), "null") << c.script;
    ASSERT_EQ(g_si.searches.size(), 1u) << c.script;
    const Search &s = g_si.searches[0];
    EXPECT_EQ(s.mode, c.mode) << c.script;
    // Searches leave the delivery type at 0 even when a frequency is given, whereas DVB.SI.tune
    // sets type 1.
    EXPECT_EQ(s.delivery.type, 0) << c.script;
    EXPECT_EQ(s.delivery.frequency, c.frequency) << c.script;
    EXPECT_EQ(s.delivery.symbol_rate, c.symbolRate) << c.script;
    EXPECT_EQ(s.delivery.modulation, c.modulation) << c.script;
    EXPECT_EQ(s.extra, c.extra) << c.script;
    if (c.extra) {
      EXPECT_EQ(s.words[0], c.kind) << c.script;
      EXPECT_EQ(s.words[1], c.value) << c.script;
      // The two words are joined with OR, so one comparison shows that both are zero.
      EXPECT_EQ(s.words[2] | s.words[3], 0) << c.script;
    }
  }

  // Four or more arguments, and an auto search of another count, post nothing.
  g_si.searches.clear();
  EXPECT_EQ(eval("String(DVB.SI.startSearch(1, 2, 3, 4))"), "undefined");
  EXPECT_EQ(eval("String(DVB.SI.startAutoSearch()) + String(DVB.SI.startAutoSearch(1, 2))"), "undefinedundefined");
  EXPECT_TRUE(g_si.searches.empty());

  // The table search: "BAT" in any letter case posts mode 4 with an empty delivery.
  EXPECT_EQ(eval("DVB.SI.searchAppointedTable('bat')"), "1");
  // Another table name, no argument and one argument too many each answer 0. The list is not
  // cleared in between, so the single search counted below is the one posted for 'bat'.
  EXPECT_EQ(eval("DVB.SI.searchAppointedTable('NIT') + ':' + DVB.SI.searchAppointedTable() + ':' +"
                 " DVB.SI.searchAppointedTable('BAT', 1)"),
            "0:0:0");
  ASSERT_EQ(g_si.searches.size(), 1u);
  EXPECT_EQ(g_si.searches[0].mode, 4);
  EXPECT_EQ(g_si.searches[0].delivery.frequency, 0);

  EXPECT_EQ(eval("String(DVB.SI.stopSearch())"), "null");
  EXPECT_EQ(g_si.stops, 1);
}

// Tuning needs either three arguments or one object with a delivery record. A modulation name that
// is not known falls back to 64-QAM here, unlike a search, where it becomes 0.
TEST_F(DvbjsiSi, TuneSaveAndDataControl) {
  // Eight calls, of which the first three tune. The last two pass a single argument, a number and
  // a plain object, and neither of them carries a delivery.
  eval("DVB.SI.tune(267000, 68750, '64-QAM'); DVB.SI.tune(275000, 68750, 'nonsense');"
       " DVB.SI.tune(259000, 68750, '8psk'); DVB.SI.tune(); DVB.SI.tune(1, 2); DVB.SI.tune(1, 2, '', 4);"
       " DVB.SI.tune(259000); DVB.SI.tune({frequency: 259000})");
  ASSERT_EQ(g_si.tunes.size(), 3u) << "one argument that is no transponder tunes nothing, nor do 0, 2 or 4";
  EXPECT_EQ(g_si.tunes[0].type, 1);
  EXPECT_EQ(g_si.tunes[0].frequency, 267000);
  EXPECT_EQ(g_si.tunes[0].symbol_rate, 68750);
  EXPECT_EQ(g_si.tunes[0].modulation, 3);
  EXPECT_EQ(g_si.tunes[1].modulation, 3) << "an unknown name tunes 64-QAM";
  EXPECT_EQ(g_si.tunes[2].modulation, 10);

  const struct {
    const char *script;
    // The value sent with operation 6: 0 for "unsave", 2 for "saveall", both in any letter case,
    // and 1 for everything else, including no argument, a number and an object.
    uintptr_t value;
  } saves[] = {{"DVB.SI.save('UNSAVE')", 0}, {"DVB.SI.save()", 1},          {"DVB.SI.save('saveall')", 2},
               {"DVB.SI.save('other')", 1},  {"DVB.SI.save(2)", 1},         {"DVB.SI.save({})", 1}};
  for (const auto &c : saves) {
    g_si.data.clear();
    EXPECT_EQ(eval(std::string("String(") + c.script + ")"), "null") << c.script;
    EXPECT_EQ(g_si.data, (std::vector<std::pair<int, uintptr_t>>{{6, c.value}})) << c.script;
  }

  g_si.data.clear();
  // A value other than 0 and 1 shows that the page gets the core's answer itself and not a success
  // flag made from it.
  g_si.restoreAnswer = -2;
  EXPECT_EQ(eval("[DVB.SI.backup(), DVB.SI.restore(), DVB.SI.deleteAll(), DVB.SI.revert(), DVB.SI.update()]"
                 ".map(String).join()"),
            "0,-2,null,null,null")
      << "backup and restore answer the core's own answer";
  // The order matches the script: backup sends 1, restore 2, deleteAll 5, revert 7 and update 8,
  // each with the value 0.
  EXPECT_EQ(g_si.data, (std::vector<std::pair<int, uintptr_t>>{{1, 0}, {2, 0}, {5, 0}, {7, 0}, {8, 0}}));

  g_si.delivery = true;
  EXPECT_EQ(eval("String(DVB.SI.skipCurrDelivery())"), "null");
  EXPECT_EQ(g_si.skips, 1);

  EXPECT_EQ(eval("[DVB.SI.export(1), DVB.SI.import(), DVB.SI.updateRestore(), DVB.SI.addMapDelivery(1),"
                 " DVB.SI.checkServiceInfo(1)].map(String).join()"),
            "null,null,null,null,false");
}

// The transponder's record is read only from a Transponder object that has one: a page's object,
// a service object or a Transponder without a record search and tune nothing.
TEST_F(DvbjsiSi, OnlyATransponderOrAnApplicationDeliveryWithItsRecordCarriesADelivery) {
  // This test makes its objects directly in a page context and runs its scripts there, not through
  // the bridge, so the registered objects have to be installed on the pages first.
  installOnPages();
  dvbjsi::ClassSlot *slot = dvbjsi::globalClass("Transponder");
  ASSERT_NE(slot, nullptr);
  JSClassRef handle = dvbjsi::classHandle(*slot);
  ASSERT_NE(handle, nullptr);
  DvbjsiTransponder record{};
  // The record holds a delivery of type 3, which the searches and tunes below must pass on
  // unchanged, the type included.
  record.satelliteId = 3;
  record.stored = 1;
  record.delivery = delivery(0, 0, 11720, 3);
  // A copy on the SDK heap, as the box makes it: the object's finalize frees its record.
  JSObjectRef withRecord = dvbjsi::makeRecordObject(pageA, *slot, &record, sizeof record);
  // An object of the right class with no private data. It passes a check of the class, so it shows
  // that the record itself is checked as well.
  JSObjectRef without = jscore_object_make(pageA, handle, nullptr);
  JSObjectRef global = jscore_context_get_global_object(pageA);
  for (auto [name, object] : {std::pair{"tp", withRecord}, std::pair{"bare", without}}) {
    JSStringRef text = JSStringCreateWithUTF8CString(name);
    jscore_object_set_property(pageA, global, text, object, kJSPropertyAttributeNone, nullptr);
    // The name string was created here, so it is released here once the property has been set.
    JSStringRelease(text);
  }
  BrellianService s = service(8, 601, 101);
  // Without this service DVB.getService would give no object, and the case for an object of
  // another class would not be tried at all.
  g_si.services = {s};
  // Kind 1 with the record searches that delivery in mode 2, kind 4 in mode 1. The last three pass
  // a bare Transponder, a service and a plain object; each still posts a search, with mode 0 and
  // an empty delivery.
  jsEval(pageA, "DVB.SI.startSearch(1, tp); DVB.SI.startSearch(4, tp); DVB.SI.startSearch(1, bare);"
                " DVB.SI.startSearch(1, DVB.getService(8, 601, 101)); DVB.SI.startSearch(1, {})");
  ASSERT_EQ(g_si.searches.size(), 5u);
  EXPECT_EQ(g_si.searches[0].mode, 2);
  EXPECT_EQ(g_si.searches[0].delivery.frequency, 11720);
  EXPECT_EQ(g_si.searches[0].delivery.type, 3);
  EXPECT_EQ(g_si.searches[0].words[1], 11720) << "the search value is the delivery's frequency";
  EXPECT_EQ(g_si.searches[1].mode, 1);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(g_si.searches[i].mode, 0) << i;
    EXPECT_EQ(g_si.searches[i].delivery.frequency, 0) << i;
  }
  jsEval(pageA, "DVB.SI.tune(tp); DVB.SI.tune(bare); DVB.SI.tune(DVB.getService(8, 601, 101)); DVB.SI.tune(5)");
  // Of the four calls the one with a record tunes. A service object has a record of its own, but
  // of another class, so nothing is read from it.
  ASSERT_EQ(g_si.tunes.size(), 1u);
  EXPECT_EQ(g_si.tunes[0].frequency, 11720);
  // An application delivery with its record tunes its delivery; one without tunes nothing.
  DvbAppDeliveryRecord app{};
  app.appType = 1;
  app.delivery = delivery(0, 0, 474000, 1);
  // The same pair once more for application deliveries: one made with its record and one of the
  // bare class, both set as globals for the scripts.
  for (auto [name, object] :
       {std::pair{"app", ApplicationDelivery_makeObject(pageA, &app)},
        std::pair{"bareApp",
                  jscore_object_make(pageA, dvbjsi::classHandle(*dvbjsi::globalClass("ApplicationDelivery")), nullptr)}}) {
    JSStringRef text = JSStringCreateWithUTF8CString(name);
    jscore_object_set_property(pageA, global, text, object, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(text);
  }
  jsEval(pageA, "DVB.SI.tune(app); DVB.SI.tune(bareApp)");
  ASSERT_EQ(g_si.tunes.size(), 2u);
  EXPECT_EQ(g_si.tunes[1].frequency, 474000);
  EXPECT_EQ(g_si.tunes[1].type, 1);
  // So does a search of kind 1 or 4 (modes 2 and 1), and one without a record searches nothing.
  jsEval(pageA, "DVB.SI.startSearch(1, app); DVB.SI.startSearch(4, app); DVB.SI.startSearch(1, bareApp)");
  ASSERT_EQ(g_si.searches.size(), 8u);
  // The list still holds the five searches from above, so the new ones start at index 5: app with
  // kind 1, app with kind 4, then bareApp, which posts mode 0 with no frequency.
  for (size_t i = 5; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_si.searches[i].mode, i == 5 ? 2 : (i == 6 ? 1 : 0));
    EXPECT_EQ(g_si.searches[i].delivery.frequency, i < 7 ? 474000 : 0);
    EXPECT_EQ(g_si.searches[i].words[1], i < 7 ? 474000 : 0);
  }
  // The globals were set without attributes, so delete can remove them and the page no longer
  // holds the objects. The closing 'done' shows that the script ran to its end.
  EXPECT_EQ(jsEvalText(pageA, "delete tp; delete bare; delete app; delete bareApp; 'done'"), "done");
}

TEST_F(DvbjsiSi, MainFrequencyZoneBouquetsAndSpecialFrequencies) {
  // Each assignment makes its own call, with the other two fields at their "leave as it is"
  // values. The page can therefore set frequency, symbol rate and modulation in any order without
  // one write undoing another.
  eval("DVB.SI.mainFrequency = 259000; DVB.SI.mainFreSymbolRate = '68750'; DVB.SI.mainFreModulation = '128-qam'");
  ASSERT_EQ(g_si.mainSets.size(), 3u);
  for (const DVBDelSys &d : g_si.mainSets) EXPECT_EQ(d.type, 1);
  EXPECT_EQ(g_si.mainSets[0].frequency, 259000);
  EXPECT_EQ(g_si.mainSets[0].symbol_rate, -1);
  EXPECT_EQ(g_si.mainSets[0].modulation, 255);
  EXPECT_EQ(g_si.mainSets[1].frequency, -1);
  EXPECT_EQ(g_si.mainSets[1].symbol_rate, 68750) << "a text is read by ToInt32";
  EXPECT_EQ(g_si.mainSets[2].modulation, 4);
  EXPECT_EQ(eval("[DVB.SI.mainFrequency, DVB.SI.mainFreSymbolRate, DVB.SI.mainFreModulation].join()"),
            "259000,68750,128-QAM");
  eval("DVB.SI.mainFreModulation = 'QPSK'");
  // startSearch reads 'qpsk' as 11, but here it is an unknown name and is stored as 0, which then
  // reads back as "unknow-QAM".
  EXPECT_EQ(g_si.mainSets.back().modulation, 0) << "the main delivery takes only the QAM names";
  EXPECT_EQ(eval("DVB.SI.mainFreModulation"), "unknow-QAM");

  // The getter: count item 111, then item 15 by index (the wrapper answers 1000 + index).
  g_si.zoneCount = 3;
  EXPECT_EQ(eval("DVB.SI.zoneBouquet"), "1000;1001;1002");
  g_si.zoneCount = 0;
  EXPECT_EQ(eval("DVB.SI.zoneBouquet"), "");
  // 300 ids of five digits: the count stops at 256, the text is whole.
  g_si.zoneCount = 300;
  const std::string ids = eval("DVB.SI.zoneBouquet");
  // 256 ids have 255 separators between them. The last index read is 255, which the wrapper
  // answers with 1255, so no id was cut in the middle.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ';'), 255);
  EXPECT_EQ(ids.substr(ids.size() - 4), "1255");

  const struct {
    const char *text;
    // Semicolon, comma and space all separate. Reading stops at the first number outside 0 to
    // 65535 and keeps what came before it: "5;-1;7" stores 5 and drops the 7 as well.
    std::vector<uint16_t> stored;
  } sets[] = {
      {"1;2, 3", {1, 2, 3}},
      {"5;-1;7", {5}},
      {"5;65536;7", {5}},
      {"65535,0", {65535, 0}},
      {"", {}},
  };
  for (const auto &c : sets) {
    g_si.texts.clear();
    // Starts with a stale id, so that the empty text has to write an empty list; a setter that did
    // nothing would leave the 9 behind.
    g_si.zoneStored = {9};
    EXPECT_EQ(eval(std::string("DVB.SI.zoneBouquet = '") + c.text + "'; 'set'"), "set");
    // The text is stored as the page gave it, rejected numbers included; the id list alone is
    // filtered.
    EXPECT_EQ(g_si.texts, (std::vector<std::string>{std::string("bq=") + c.text})) << c.text;
    EXPECT_EQ(g_si.zoneStored, c.stored) << c.text;
  }
  // 300 one-digit ids (599 bytes): the text is cut at 511 bytes, 256 ids, of which 255 are kept.
  g_si.texts.clear();
  eval("var a = []; for (var i = 1; i <= 300; i++) a.push(i % 10); DVB.SI.zoneBouquet = a.join(';')");
  ASSERT_EQ(g_si.zoneStored.size(), 255u);
  // The ids are i % 10, so the 255th, with i = 255, is a 5.
  EXPECT_EQ(g_si.zoneStored.back(), 5);
  ASSERT_EQ(g_si.texts.size(), 1u);
  // The 3 is the "bq=" that the wrapper puts in front of the stored text.
  EXPECT_EQ(g_si.texts[0].size(), 3u + 511u) << "the stored text is cut at 511 bytes";

  // Special frequencies: the count before the list, digits re-read.
  eval("DVB.SI.addSpecFrequency()");
  ASSERT_EQ(g_si.properties.size(), 2u);
  EXPECT_EQ(g_si.properties[0], (std::pair<int, std::vector<uint32_t>>{644, {2}}));
  // With no argument the module sends its own two frequencies. They are already in the form the SI
  // manager takes, with the decimal digits standing as hex digits.
  EXPECT_EQ(g_si.properties[1], (std::pair<int, std::vector<uint32_t>>{643, {0x8100000, 0x8180000}}));
  g_si.properties.clear();
  eval("DVB.SI.addSpecFrequency([259000, '267000', null])");
  ASSERT_EQ(g_si.properties.size(), 2u);
  // A frequency's decimal digits are read again as hex: 259000 becomes 0x259000, not its numeric
  // value. A text goes the same way, and null becomes 0 but keeps its place in the list.
  EXPECT_EQ(g_si.properties[1].second, (std::vector<uint32_t>{0x259000, 0x267000, 0}));
  g_si.properties.clear();
  eval("DVB.SI.addSpecFrequency([])");
  // An empty array is a valid list of none and sends the count 0. It does not fall back to the two
  // default frequencies, as the number 5 below does.
  EXPECT_EQ(g_si.properties[0], (std::pair<int, std::vector<uint32_t>>{644, {0}}));
  g_si.properties.clear();
  eval("DVB.SI.addSpecFrequency(5)");
  EXPECT_EQ(g_si.properties[0].second, (std::vector<uint32_t>{2}));
  // Twelve numbers: the SI manager keeps ten.
  g_si.properties.clear();
  eval("DVB.SI.addSpecFrequency([1,2,3,4,5,6,7,8,9,10,11,12])");
  // The module passes on the full count of 12; the limit of ten is the SI manager's, which is why
  // the next lines ask the manager itself.
  EXPECT_EQ(g_si.properties[0].second, (std::vector<uint32_t>{12}));
  int32_t kept = 0;
  DvbSiManager_getProperty(DvbSiManager_getHandle(), 644, &kept);
  EXPECT_EQ(kept, 10);
  // The bridge carries at most 1,024 items by value: that many reach the SI manager, a longer
  // array is refused by the bridge before the member runs.
  g_si.properties.clear();
  eval("var big = []; for (var i = 0; i < 1024; i++) big.push(259000); DVB.SI.addSpecFrequency(big)");
  ASSERT_EQ(g_si.properties.size(), 2u);
  EXPECT_EQ(g_si.properties[0].second, (std::vector<uint32_t>{1024}));
  EXPECT_EQ(g_si.properties[1].second.back(), 0x259000u);
  g_si.properties.clear();
  // The array is still there from the eval before, so one push makes it 1,025 items. The error
  // text comes back in place of an answer, and no property call may have been made.
  EXPECT_EQ(eval("big.push(1); try { String(DVB.SI.addSpecFrequency(big)); } catch (e) { String(e); }"),
            "Error: argument array too long");
  EXPECT_TRUE(g_si.properties.empty());
}

TEST_F(DvbjsiSi, ListsAndTheCurrentNetworkDeliveryAndService) {
  // This runs before g_si.currentNetwork is set. The region id falls back to 65535, and
  // currentNetwork is still an object, with id 0 and an empty name, while the current delivery and
  // service are undefined.
  EXPECT_EQ(eval("DVB.SI.regionId"), "65535") << "without a current network";
  EXPECT_EQ(eval("DVB.SI.currentNetwork.networkId + ':' + typeof DVB.SI.currentDelivery + ':' +"
                 " typeof DVB.SI.currentService"),
            "0:undefined:undefined");
  EXPECT_EQ(eval("DVB.SI.currentNetwork.networkName"), "") << "an unknown network's name is empty";
  g_si.currentNetwork = true;
  g_si.delivery = true;
  // The wrapper's current network is the pair 0x21 and 77: the first is the network id, read as
  // 33, and the second is the region id. The name is looked up by the id.
  EXPECT_EQ(eval("DVB.SI.regionId + ':' + DVB.SI.currentNetwork.networkId + ':' + DVB.SI.currentNetwork.networkName"),
            "77:33:Harbour Cable");
  EXPECT_EQ(eval("DVB.SI.currentDelivery.frequency + ':' + DVB.SI.currentDelivery.type"), "267000:68");

  g_si.networks = {{0x21, 0}, {0x22, 0}};
  // A network's deliveries are those whose original network id equals its own id. Two of these
  // belong to 0x21 and one to 0x22, which gives "33/2,34/1" below.
  g_si.deliveries = {delivery(0x21, 601, 259000), delivery(0x22, 602, 267000), delivery(0x21, 603, 275000)};
  // One entry against the three above, so a length of 1 shows that allDeliveries asked with the
  // all flag set.
  g_si.allDeliveries = {delivery(0x21, 601, 259000)};
  g_si.bouquets = {0x20, 0x30};
  EXPECT_EQ(eval("DVB.SI.networks.map(function (n) { return n.networkId + '/' + n.deliveries.length; }).join()"),
            "33/2,34/1");
  EXPECT_EQ(eval("DVB.SI.networks[0].deliveries.map(function (d) { return d.TSId; }).join()"), "601,603");
  EXPECT_EQ(eval("DVB.SI.deliveries.map(function (d) { return d.frequency; }).join()"), "259000,267000,275000");
  EXPECT_EQ(eval("DVB.SI.allDeliveries.length"), "1");
  EXPECT_EQ(eval("DVB.SI.bouquets.map(function (b) { return b.bouquetId + '=' + b.name; }).join()"),
            "32=Harbour Pack,48=");
  // A network whose id matches no delivery.
  g_si.networks = {{0x99, 0}};
  // The network still answers with an array, an empty one, so a page can take its length without a
  // check.
  EXPECT_EQ(eval("DVB.SI.networks[0].deliveries.length"), "0");
  g_si.networks.clear();
  g_si.bouquets.clear();
  EXPECT_EQ(eval("DVB.SI.networks.length + ':' + DVB.SI.bouquets.length"), "0:0");

  // The current service: a service the core does not know answers as a zeroed record.
  g_si.services = {service(8, 601, 101)};
  // Replaced for this test alone; the rig's tear-down puts the real core fronts back.
  dvbjsi::fronts().getCurrentService = [](uint16_t *t) {
    t[0] = 8;
    t[1] = 601;
    t[2] = 101;
    return 1;
  };
  EXPECT_EQ(eval("DVB.SI.currentService.serviceId"), "101");
  g_si.services.clear();
  // The current service's key is still 8, 601, 101, but its record can no longer be found. The
  // page then gets an object whose serviceId is 0 and not undefined.
  EXPECT_EQ(eval("DVB.SI.currentService.serviceId"), "0");

  EXPECT_EQ(eval("DVB.SI.NITVersion"), "4");
  EXPECT_EQ(eval("DVB.SI.NITVersion = '9'; 'set'"), "set");
  // The text '9' arrives as the number 9. Reading the property again would still give 4, as the
  // wrapped getter does not follow the setter.
  EXPECT_EQ(g_si.nitSet, 9);
  // None or two arguments are refused with undefined, which a page cannot tell from the answer for
  // a key that has no service.
  EXPECT_EQ(eval("typeof DVB.SI.getIRKeyService() + typeof DVB.SI.getIRKeyService(512, 1)"), "undefinedundefined");
  EXPECT_EQ(eval("typeof DVB.SI.getIRKeyService(512)"), "undefined") << "no service bound to the key";
  EXPECT_EQ(eval("DVB.SI.timeUpdated === 0 || DVB.SI.timeUpdated === 1"), "true");
}

TEST_F(DvbjsiSi, BouquetObjects) {
  g_si.bouquets = {0x20, 0x30, 0};
  g_si.services = {service(8, 601, 101), service(8, 601, 102)};
  // The middle entry, 999, is missing from g_si.services, so the page's list must leave it out and
  // keep the order of the other two.
  g_si.bouquetServices = {{8, 601, 101, 1, 0, 0, 0, 0, 0, 0}, {8, 601, 999, 2, 0, 0, 0, 0, 0, 0},
                          {8, 601, 102, 3, 0, 0, 0, 0, 0, 0}};
  // 65536 + 0x20 has 0x20 in its low 16 bits, so the lookup finds bouquet 32.
  EXPECT_EQ(eval("var b = DVB.SI.getBouquet(65536 + 0x20); b.bouquetId + ':' + b.name + ':' +"
                 " b.services.map(function (s) { return s.serviceId; }).join('/')"),
            "32:Harbour Pack:101/102")
      << "ids keep 16 bits; the unknown service is skipped";
  // An id that no bouquet has and a wrong number of arguments give the same answer, undefined.
  EXPECT_EQ(eval("typeof DVB.SI.getBouquet(0x31) + typeof DVB.SI.getBouquet() + typeof DVB.SI.getBouquet(1, 2)"),
            "undefinedundefinedundefined");
  // Two kinds of "nothing" differ: services is undefined when the core lists none for the bouquet,
  // but an empty array when it lists some and all of them are unknown, as checked next.
  EXPECT_EQ(eval("typeof DVB.SI.getBouquet(0x30).services"), "undefined") << "a bouquet without services";
  g_si.services.clear();
  EXPECT_EQ(eval("DVB.SI.getBouquet(0x20).services.length"), "0") << "all its services unknown";
  // Id 0: every member undefined.
  EXPECT_EQ(eval("var z = DVB.SI.bouquets[2]; [typeof z.bouquetId, typeof z.name, typeof z.services,"
                 " typeof z.offChannel].join()"),
            "undefined,undefined,undefined,undefined");
  EXPECT_EQ(eval("typeof DVB.SI.getBouquet(0x20).offChannel"), "undefined") << "no current user";
}

TEST_F(DvbjsiSi, DeliveryObjects) {
  // 0x613E and 0xDDEF are the marker ids, which tell the module that the real ids have to be
  // looked up. Read as a plain number, the first is 24894.
  DVBDelSys marked = delivery(0x613E, 0xDDEF, 259000);
  DVBDelSys terrestrial = delivery(8, 602, 267000, 2);
  DVBDelSys satellite = delivery(8, 603, 11720, 3);
  DVBDelSys none = delivery(8, 604, 275000, 0);
  // The value 12 has no name, so it reads as "unknow-QAM". The delivery's type 0 shows as 68, just
  // as type 1 does.
  none.modulation = 12;
  g_si.deliveries = {marked, terrestrial, satellite, none};
  EXPECT_EQ(eval("DVB.SI.deliveries.map(function (d) { return d.type + '/' + d.modulation; }).join()"),
            "68/64-QAM,90/64-QAM,67/64-QAM,68/unknow-QAM");
  // The marker ids: ONId shows the marker until TSId has been looked up; then both are kept.
  EXPECT_EQ(eval("var d = DVB.SI.deliveries[0]; [d.ONId, d.TSId, d.ONId, d.TSId].join()"), "24894,601,8,601");
  g_si.tsLookup = false;
  // When the lookup fails, TSId is undefined and ONId goes on showing the marker. The list is read
  // anew, so nothing is left from the lookup above.
  EXPECT_EQ(eval("var d = DVB.SI.deliveries[0]; String(d.TSId) + ':' + d.ONId"), "undefined:24894");

  // Signal figures, read live.
  g_si.signal = DvbSignalState{81, 62, (123 << 16) | 6, 55, 33, 0};
  EXPECT_EQ(eval("var d = DVB.SI.deliveries[1]; [d.signalQuality, d.signalStrength, d.signalLevel,"
                 " d.signalNoiseRatio, d.bitErrorRate, d.lostTSPackNum].join()"),
            "81,62,55,33,1.23E-6,0");
  const struct {
    int32_t word;
    // The exponent's sign is dropped: 0xFFFA is -6 in 16 bits and reads like 6. A mantissa of 1000
    // has a digit too many and gives an empty text, 5 is padded to 0.05, exponent 0 is written
    // with a plus, and the word -1 means that there is no figure.
    const char *rate;
  } rates[] = {{(123 << 16) | 0xFFFA, "1.23E-6"}, {1000 << 16, ""}, {5 << 16, "0.05E+0"},
               {999 << 16 | 12, "9.99E-12"},      {-1, "undefined"}};
  for (const auto &c : rates) {
    g_si.signal.ber = c.word;
    EXPECT_EQ(eval("String(DVB.SI.deliveries[1].bitErrorRate)"), c.rate) << c.word;
  }

  // The services of a delivery: those left out of listings (flag bit 11) are skipped; a marker
  // stream is looked up first.
  g_si.tsLookup = true;
  g_si.services = {service(8, 601, 101), service(8, 601, 102, 1u << 11), service(8, 601, 103), service(8, 602, 201)};
  // The first delivery still carries marker ids, which match no service. Its list can be filled
  // only after the lookup has turned them into 8 and 601; 102 then drops out by its flag.
  EXPECT_EQ(eval("DVB.SI.deliveries[0].services.map(function (s) { return s.serviceId; }).join()"), "101,103");
  EXPECT_EQ(eval("DVB.SI.deliveries[1].services.length + ':' + DVB.SI.deliveries[2].services.length"), "1:0");
}

// The broadcast applications of a service, from DVB.getETVApp and DVBService.applications: the
// key's fields, the delivery's frequency, and the application manager's name, path and close.
std::vector<std::string> g_appCalls;
// The fields are held as numbers and shown to the page in decimal: the organisation id 0x12345678
// reads as 305419896 and the tag 0x11 as 17.
DvbServiceAppRecord appKey(uint16_t appId, uint8_t tag) {
  DvbServiceAppRecord k{};
  k.originalNetworkId = 8;
  k.transportStreamId = 601;
  k.serviceId = 101;
  k.componentTag = tag;
  k.controlCode = 1;
  k.applicationType = 0x10;
  k.applicationId = appId;
  k.organisationId = 0x12345678;
  k.timeout = 30;
  return k;
}

TEST_F(DvbjsiSi, ApplicationObjects) {
  g_appCalls.clear();
  g_si.services = {service(8, 601, 101), service(8, 602, 201)};
  dvbjsi::Fronts &core = dvbjsi::fronts();
  // Service 101 has a broadcast application and 201 has none, so both outcomes can be read with
  // the same front.
  core.getETVApplication = [](const uint16_t *t, void *record) {
    if (t[2] != 101) return 0;
    *static_cast<DvbServiceAppRecord *>(record) = appKey(7, 0x11);
    return 1;
  };
  // Follows the list protocol: null asks for the count. The two records differ in id and tag, 20
  // with 0x20 and 21 with 0x21, so a mix-up of the two would show.
  core.getServiceApplications = [](const uint16_t *t, void *records, int max) {
    if (t[2] != 101) return 0;
    if (!records) return 2;
    for (int i = 0; i < 2 && i < max; ++i) {
      const DvbServiceAppRecord k = appKey(static_cast<uint16_t>(20 + i), static_cast<uint8_t>(0x20 + i));
      static_cast<DvbServiceAppRecord *>(records)[i] = k;
    }
    return max < 2 ? max : 2;
  };
  // The application record holds no frequency; the page's figure comes from the delivery found
  // here by its stream id.
  core.getDeliveryByTS = [](uint16_t, uint16_t tsid, DVBDelSys *d) {
    if (tsid != 601) return 0;
    *d = delivery(8, 601, 259000);
    return 1;
  };
  // Runs before the application fronts below are replaced, so name, path and close are answered by
  // the application manager itself, which has no such application.
  EXPECT_EQ(eval("var a = DVB.getETVApp(8, 601, 101); [a.ONId, a.TSId, a.serviceId, a.componentTag, a.controlCode, a.type,"
                 " a.applicationId, a.organizationId, a.timeoutValue, a.frequency, JSON.stringify(a.name),"
                 " JSON.stringify(a.path), String(a.closedNotify())].join()"),
            "8,601,101,17,1,16,7,305419896,30,259000,\"\",\"\",null")
      << "an application the application manager does not know has empty texts";
  // A service without a broadcast application answers null, where DVB.SI.getBouquet answers
  // undefined for an unknown id.
  EXPECT_EQ(eval("String(DVB.getETVApp(8, 602, 201))"), "null");
  dvbjsi::SiFronts &f = dvbjsi::siFronts();
  f.appName = [](const DvbServiceAppRecord *key, char *buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "app %d", key->applicationId);
    return 1;
  };
  f.appPath = [](const DvbServiceAppRecord *, char *buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "dvb://8.259.65/index.htm");
    return 1;
  };
  f.appClosed = [](const DvbServiceAppRecord *key) {
    g_appCalls.push_back("closed " + std::to_string(key->componentTag));
    return 1;
  };
  // The close is called inside the map, so both applications are closed in list order. Each must
  // pass its own record, which the tags 32 and 33 recorded below show.
  EXPECT_EQ(eval("DVB.getService(8, 601, 101).applications.map(function (a) { a.closedNotify();"
                 " return a.applicationId + '/' + a.name + '/' + a.path; }).join()"),
            "20/app 20/dvb://8.259.65/index.htm,21/app 21/dvb://8.259.65/index.htm");
  EXPECT_EQ(g_appCalls, (std::vector<std::string>{"closed 32", "closed 33"}));
  EXPECT_EQ(eval("DVB.getService(8, 602, 201).applications.length"), "0");
  EXPECT_EQ(eval("String(DVB.getETVApp(8, 601, 101).ExecHtmApp(1, 2, 3, 4))"), "null");
}

// The applications an AIT section gives a service of the real SI engine, read by the page
// through the core's own fronts: the records' fields, the application manager's name and
// "dvb://" path, the delivery's frequency, and a close that stops the AIT filter.
TEST_F(DvbjsiSi, ApplicationsOfTheServicesAitThroughTheCore) {
  constexpr uint16_t kOnid = 0x10, kTsid = 0x20, kSid = 0x30;
  auto *shell = static_cast<DvbShell *>(DVBSI_getHandle(4));
  ASSERT_NE(shell, nullptr);
  DvbSiManager *si = shell->siManager;
  ASSERT_NE(si, nullptr);
  using namespace dvbtest;
  // One section with two applications that differ in id, control code, component tag, name and
  // start page, so each column of the expected text can be traced to its own descriptor.
  const Bytes section = aitSection(
      0x10, 1, {},
      {aitApp(10, 1, 1,
              concat({transportOc(1, 0x0A, true, kOnid, kTsid, kSid), nameDescriptor("zeta"),
                      locationDescriptor("/", "main.htm")})),
       aitApp(10, 2, 2,
              concat({transportOc(1, 0x0B, true, kOnid, kTsid, kSid), nameDescriptor("alpha"),
                      locationDescriptor("/", "b.htm")}))});
  DvbAitManager *ait = nullptr;
  {
    // Held while the test changes the core's structures, and released at the closing brace before
    // the page's script reads them through the core.
    dvbcore::CoreGuard guard;
    // The service object comes from the wrapped service lookup; its applications from the core.
    g_si.services = {service(kOnid, kTsid, kSid)};
    DvbNitManager *nit = dvbnit_manager(si->nitManager);
    ASSERT_NE(nit, nullptr);
    // The frequency's digits stand as hex digits, so 0x2590000 is what the page later reads as
    // 2590000.
    const DeliverySystem d = CableDeliveries::cable(0x2590000, kOnid, kTsid, 0x2001);
    DvbTSManager *ts = addDelivery(nit, kOnid, kTsid, 0x2001, &d, 0);
    ASSERT_NE(ts, nullptr);
    DvbNitManager_addDeliveryInfo(nit, ts, &d, 0x2001);
    SDTService *service = DvbSdtManager_obtainService(DvbTSManager_getSdt(ts), kOnid, kTsid, kSid, 1);
    ASSERT_NE(service, nullptr);
    SDTService_setProperty(service, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>("apps"), 0);
    SDTService_setProperty(service, SERVICE_PROP_TYPE, 12, 0);
    ait = DvbAitManager_new(si, kOnid, kTsid, kSid, 0x0A, 0x1F00);
    ASSERT_NE(ait, nullptr);
    // The applications come into being with this parse, so it has to succeed before the loop below
    // can hand them to the service.
    ASSERT_EQ(DvbAitManager_parseSection(ait, section.data(), static_cast<int>(section.size())), 0);
    ASSERT_EQ(ait->app_count, 2);
    for (int i = 0; i < ait->app_count; ++i)
      SDTService_setProperty(service, SERVICE_PROP_APP, reinterpret_cast<uintptr_t>(ait->apps[i]), static_cast<uintptr_t>(i));
    // Done last, once the stream and its service are in place. The page's frequency is expected to
    // come from this delivery.
    dvbsi_buildDeliveryList(shell, 0);
  }
  EXPECT_EQ(eval("DVB.getService(16, 32, 48).applications.map(function (a) { return [a.ONId, a.TSId, a.serviceId,"
                 " a.componentTag, a.controlCode, a.type, a.applicationId, a.organizationId, a.name, a.path,"
                 " a.frequency].join('/'); }).join()"),
            "16/32/48/10/1/16/1/10/zeta/dvb://10.20.30.a/main.htm/2590000,"
            "16/32/48/11/2/16/2/10/alpha/dvb://10.20.30.b/b.htm/2590000");
  // The carousel manager hears which application was closed.
  static DvbAitApp *closed = nullptr;
  // The lambda can write to closed without a capture because closed is static. The two other
  // entries of the table are left null.
  static const DvbcDsmccNeighbour carousels = {nullptr, nullptr, [](DvbAitApp *app) { return closed = app, 0; }};
  dvbcore_setDsmccNeighbour(&carousels);
  EXPECT_EQ(eval("String(DVB.getService(16, 32, 48).applications[1].closedNotify())"), "null");
  // Compares addresses: the close must reach the very application object the AIT manager holds,
  // found from the page's record, so the manager has to live until after this check.
  EXPECT_EQ(closed, ait->apps[1]);
  // Taken again, since the delete below changes the core's structures. The manager was made by
  // this test and is freed by it.
  dvbcore::CoreGuard guard;
  DvbAitManager_delete(ait);
}

// With the core's own fronts: the current network the core has none of (the main delivery needs
// the box's user manager: the box test reads it through a restart).
TEST_F(DvbjsiSi, TheCoresOwnAnswers) {
  // Takes the wrappers out again after SetUp has put them in, so these answers come from the core.
  // They match what the wrapped fronts give when no current network is set.
  dvbjsi::siFronts() = dvbjsi::realSiFronts();
  EXPECT_EQ(eval("DVB.SI.regionId + ':' + DVB.SI.currentNetwork.networkId + ':' + typeof DVB.SI.currentDelivery"),
            "65535:0:undefined");
}

// The satellite set-up the wrapped fronts answer: satellite 3 (selected) with two transponders,
// and a satellite of id 0.
struct SatSeen {
  std::vector<DvbjsiSatellite> satellites;
  std::vector<DVBDelSys> transponders;
  std::vector<int> askedMax;             // the `max` of each satellite list read
  std::vector<std::string> calls;
  // What the two property setters return; adding, deleting and saving answer 1 regardless.
  int answer = 1;
};
SatSeen g_sat;

// Called by a test after SetUp, on top of the SI wrappers. The satellite fronts hand out copies
// and write nothing back, so a page's change lives in its own object while the list here stays as
// it was made.
void wrapSatellites() {
  g_sat = SatSeen{};
  DvbjsiSatellite three{};
  three.satelliteId = 3;
  // LNB frequencies are kept in hundreds: 97 is 9700 to the page and 106 is 10600. Transponder
  // frequencies work the same way, 117 being 11700.
  three.lnbFreqLow = 97;
  three.lnbFreqHigh = 106;
  // This bit is what the page reads as isSelected.
  three.flags = 0x2;
  DvbjsiSatellite zero{};
  g_sat.satellites = {three, zero};
  DVBDelSys a = delivery(0, 0, 117, 3), b = delivery(0, 0, 119, 3);
  // The low bits hold the polarisation, here V, and the upper bit is set so that a test can see
  // whether a write keeps it.
  a.tail.satellite.polarization = 0x12;
  g_sat.transponders = {a, b};
  dvbjsi::SiFronts &f = dvbjsi::siFronts();
  f.getSatellites = [](void *list, int max) {
    // Recorded before the null check, so requests for the count are logged too and fall under the
    // same limit in the test.
    g_sat.askedMax.push_back(max);
    const int n = static_cast<int>(g_sat.satellites.size());
    if (!list) return n;
    auto *out = static_cast<DvbjsiSatellite *>(list);
    for (int i = 0; i < n && i < max; ++i) out[i] = g_sat.satellites[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  f.getTransponders = [](void *satellite, void *list, int max) {
    if (static_cast<DvbjsiSatellite *>(satellite)->satelliteId != 3) return 0;
    const int n = static_cast<int>(g_sat.transponders.size());
    if (!list) return n;
    auto *out = static_cast<DVBDelSys *>(list);
    for (int i = 0; i < n && i < max; ++i) out[i] = g_sat.transponders[static_cast<size_t>(i)];
    return n < max ? n : max;
  };
  f.getSatelliteName = [](void *satellite, char *buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "Sat %d", static_cast<DvbjsiSatellite *>(satellite)->satelliteId);
    return 1;
  };
  f.setSatelliteProperty = [](void *satellite, int property, intptr_t value) {
    const auto *s = static_cast<DvbjsiSatellite *>(satellite);
    // For property 1 the value is a pointer to the new name. For the others the record itself is
    // logged, which shows that it was changed before the front was called.
    g_sat.calls.push_back(property == 1 ? "name " + std::string(reinterpret_cast<const char *>(value))
                                        : "set " + std::to_string(s->satelliteId) + " low " + std::to_string(s->lnbFreqLow) +
                                              " type " + std::to_string(s->lnbType) + " flags " + std::to_string(s->flags));
    return g_sat.answer;
  };
  f.deleteSatellites = [](int which) {
    g_sat.calls.push_back("delete " + std::to_string(which));
    return 1;
  };
  f.saveSatellites = [] {
    g_sat.calls.push_back("save");
    return 1;
  };
  f.addTransponder = [](void *satellite, void *transponder) {
    const auto *t = static_cast<DvbjsiTransponder *>(transponder);
    g_sat.calls.push_back("add " + std::to_string(static_cast<DvbjsiSatellite *>(satellite)->satelliteId) + " " +
                          std::to_string(t->satelliteId) + " " + std::to_string(t->delivery.frequency));
    return 1;
  };
  f.setTransponderProperty = [](void *transponder, int) {
    const auto *t = static_cast<DvbjsiTransponder *>(transponder);
    g_sat.calls.push_back("tp " + std::to_string(t->satelliteId) + " " + std::to_string(t->delivery.frequency) + " " +
                          std::to_string(t->delivery.modulation) + " " + std::to_string(t->delivery.tail.satellite.polarization));
    return g_sat.answer;
  };
  f.deleteTransponders = [](void *satellite, void *transponder) {
    const auto *t = static_cast<DvbjsiTransponder *>(transponder);
    // A null transponder stands for all of the satellite's transponders.
    g_sat.calls.push_back("deltp " + std::to_string(static_cast<DvbjsiSatellite *>(satellite)->satelliteId) + " " +
                          (t ? std::to_string(t->delivery.frequency) : std::string("all")));
    return 1;
  };
}

// With the core's own satellite functions, which keep nothing.
TEST_F(DvbjsiSi, SatellitesOfTheCoreAreNoneAndTheConstructorsAnswerAsWithout) {
  dvbjsi::siFronts() = dvbjsi::realSiFronts();
  EXPECT_EQ(eval("DVB.satellites.length + ':' + typeof DVB.satellites.getAt(0)"), "0:undefined");
  EXPECT_EQ(eval("String(DVB.satellites.deleteSatellite(0)) + ':' + DVB.satellites.save()"), "null:1");
  // The constructor has nothing to make here and answers the global itself, so a page gets an
  // object without a record and not an exception.
  EXPECT_EQ(eval("new Satellite() === Satellite"), "true") << "the core makes no satellite";
  // Transponder does make a new object, with a zeroed record: the polarisation is an empty text,
  // and modulation 0 reads as QPSK, not as "unknow-QAM" as it does on a delivery.
  EXPECT_EQ(eval("var t = new Transponder(); [t === Transponder, JSON.stringify(t.POL), t.symbolRate, t.modulation,"
                 " t.signalQuality, t.services.length].join()"),
            "false,\"\",0,QPSK,0,0");
  // The globals carry no record: their getters answer undefined and writes are refused.
  EXPECT_EQ(eval("[typeof Satellite.id, typeof Satellite.LNBFreqLow, typeof Transponder.frequency,"
                 " typeof Transponder.add(Satellite)].join()"),
            "undefined,undefined,undefined,undefined");
}

TEST_F(DvbjsiSi, SatelliteAndTransponderRules) {
  wrapSatellites();
  EXPECT_EQ(eval("DVB.satellites.length"), "2");
  // The record does hold 106 as its high frequency, yet the page sees undefined until the LNB type
  // is one that uses it; the type is changed in the next script.
  EXPECT_EQ(eval("var s = DVB.satellites.getAt(0); [s.id, s.name, s.LNBFreqLow, typeof s.LNBFreqHigh, s.isSelected,"
                 " typeof s.DiSEqC12Position].join()"),
            "3,Sat 3,9700,undefined,1,undefined")
      << "LNB type 0 has no high frequency; DiSEqC 1.2 is not in use";
  g_sat.calls.clear();
  // 12345 is stored as 123, so the last two digits are lost and it reads back as 12300. Each
  // assignment makes one call with the whole record, so the expected log grows by one change at a
  // time.
  EXPECT_EQ(eval("s.LNBFreqLow = 12345; s.LNBType = 1; s.isSelected = 0; [s.LNBFreqLow, s.LNBFreqHigh, s.isSelected].join()"),
            "12300,10600,0");
  EXPECT_EQ(g_sat.calls, (std::vector<std::string>{"set 3 low 123 type 0 flags 2", "set 3 low 123 type 1 flags 2",
                                                   "set 3 low 123 type 1 flags 0"}));
  g_sat.calls.clear();
  eval("s.name = 'Astra'; s.save()");
  EXPECT_EQ(g_sat.calls, (std::vector<std::string>{"name Astra", "save"}));

  // Indexes outside the core's list: nothing asked beyond the count, nothing deleted.
  g_sat.askedMax.clear();
  g_sat.calls.clear();
  // 2147483647 is the largest 32-bit integer, so an index check that added one to it would
  // overflow.
  EXPECT_EQ(eval("[typeof DVB.satellites.getAt(2), typeof DVB.satellites.getAt(2147483647),"
                 " typeof DVB.satellites.getAt(-1), typeof DVB.satellites.getAt(), String(DVB.satellites.deleteSatellite(5)),"
                 " String(DVB.satellites.deleteSatellite(2147483647))].join()"),
            "undefined,undefined,undefined,undefined,null,null");
  EXPECT_TRUE(g_sat.calls.empty()) << "index 5 of two satellites deletes nothing";
  for (int max : g_sat.askedMax) EXPECT_LE(max, 2) << "no more records asked for than the core holds";
  eval("DVB.satellites.deleteSatellite(0); DVB.satellites.deleteAllSatellites()");
  // The index 0 is turned into the satellite's id 3 before the delete, and the id 0 stands for
  // all. Each delete is followed by a save.
  EXPECT_EQ(g_sat.calls, (std::vector<std::string>{"delete 3", "save", "delete 0", "save"}));

  // Transponders of satellite 3 and of satellite 0.
  g_sat.calls.clear();
  EXPECT_EQ(eval("var l = s.transponders, t = l.getAt(0); [l.length, t.frequency, t.symbolRate, t.modulation, t.POL,"
                 " typeof l.getAt(2), typeof l.getAt(65536)].join()"),
            "2,11700,6875,64-QAM,V,undefined,undefined");
  // An unknown modulation name becomes 11, QPSK, on a transponder. The polarisation letter is
  // taken in either case.
  EXPECT_EQ(eval("t.modulation = '512-QAM'; t.POL = 'h'; t.POL = 'X'; [t.modulation, t.POL].join()"), "QPSK,H");
  // 18 is 0x12 and 17 is 0x11: the low bits go from V to H and the 0x10 stays. There is no third
  // entry, since 'X' must not reach the front.
  EXPECT_EQ(g_sat.calls, (std::vector<std::string>{"tp 3 117 11 18", "tp 3 117 11 17"}))
      << "the upper bits of the polarisation word stay; a text other than the four letters changes nothing";
  g_sat.calls.clear();
  eval("l.deleteTransponder(7); l.deleteTransponder(1); l.deleteAllTransponders()");
  // Index 7 leaves no trace, not even a save. Index 1 is the transponder at 119, and deleting all
  // passes a null transponder.
  EXPECT_EQ(g_sat.calls, (std::vector<std::string>{"deltp 3 119", "save", "deltp 3 all", "save"}));
  // The second satellite has the id 0, for which the transponder list object is still handed out
  // but its members answer undefined; save alone answers null.
  EXPECT_EQ(eval("var z = DVB.satellites.getAt(1).transponders; [typeof z.length, typeof z.getAt(0),"
                 " typeof z.deleteTransponder(0), typeof z.deleteAllTransponders(), String(z.save())].join()"),
            "undefined,undefined,undefined,undefined,null");

  // A new transponder takes writes locally until it joins a satellite.
  g_sat.calls.clear();
  // The three refused calls pass no argument, a plain object and a transponder list. Only a
  // satellite object with its record is taken.
  EXPECT_EQ(eval("var n = new Transponder(); n.frequency = 12345; n.symbolRate = 27500; [n.frequency, n.symbolRate,"
                 " typeof n.add(), typeof n.add({}), typeof n.add(l), String(n.add(s))].join()"),
            "12300,27500,undefined,undefined,undefined,null");
  // No "tp" entry comes before it, so the two writes stayed in the object. The record has by then
  // been given the id of the satellite it joins, the second 3.
  EXPECT_EQ(g_sat.calls, (std::vector<std::string>{"add 3 3 123"}));
  // A search of the selected satellite takes its first transponder.
  g_si.searches.clear();
  // Kind 3 takes the selected satellite and kind 5 the one whose id is given. The page's earlier
  // isSelected = 0 changed its own copy, so satellite 3 is still selected in the list.
  eval("DVB.SI.startSearch(3, 0); DVB.SI.startSearch(5, 3)");
  ASSERT_EQ(g_si.searches.size(), 2u);
  EXPECT_EQ(g_si.searches[0].mode, 1);
  EXPECT_EQ(g_si.searches[0].delivery.frequency, 117);
  EXPECT_EQ(g_si.searches[1].delivery.frequency, 117);
}

}  // namespace
}  // namespace dvbjsitest

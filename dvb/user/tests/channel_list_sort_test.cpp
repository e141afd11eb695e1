// The whole list's sort after a search, over services of a real SI manager: the order and the
// numbers each sort type gives one set of services (written from the numbering rules by hand),
// and the edges: an empty search, re-ordering only the channels there are, repeated and too
// low LCNs, the operators' special services, the high-definition and teletext numbers, the
// television and radio halves, invalid channels, ties and a pool-sized search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "channel_si_env.h"
#include "user_search_env.h"
#include "dvbc_neighbours.h"
#include "module_dvb.h"

namespace {

using usertest::Ch;

// A service of the search: id, channel type, LCN and name.
struct Svc {
  uint16_t sid;
  int type;
  uint16_t lcn;
  const char *name;
};

// Television A (LCN 3), B (none), D (LCN 1); radio C (LCN 2), E (none); in this service order.
// The names order C, E, B, D, A.
const std::vector<Svc> kFive = {
    {101, 1, 3, "Zulu"}, {102, 1, 0xFFFF, "Echo"}, {103, 2, 2, "Alpha"}, {104, 1, 1, "Mike"}, {105, 2, 0xFFFF, "Bravo"},
};

class ChannelListSort : public usertest::ChannelSiTest {
 protected:
  void SetUp() override {
    ChannelSiTest::SetUp();
    Configure_getData()->applicationSet->retainLogicChannel = 1;
    setOperator(0);
  }
  SDTService *make(const Svc &v) {
    SDTService *s = service(v.sid);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(v.type), 0);
    SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, v.lcn, 0);
    if (v.name) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(v.name), 0);
    return s;
  }
  std::vector<SDTService *> makeAll(const std::vector<Svc> &all) {
    std::vector<SDTService *> out;
    for (const Svc &v : all) out.push_back(make(v));
    return out;
  }
  int sort(int sortType, std::vector<SDTService *> services, int keepOnly = 0) {
    list->sortType = static_cast<uint16_t>(sortType);
    return ChannelList_sort(list, services.data(), static_cast<int>(services.size()), keepOnly);
  }
  UserChannel *find(uint16_t sid) { return usertest::channelOf(list, sid); }
};

struct TypeCase {
  int sortType;
  std::vector<std::string> expected;  // "sid:number" in list order
};

// Each row from the rules: the passes order the records, the rule numbers them and the
// per-type rules place television before radio.
const TypeCase kTypes[] = {
    // by type, then service order; numbers restart per type
    {1, {"101:1", "102:2", "104:3", "103:1", "105:2"}},
    // by type, no restart
    {2, {"101:1", "102:2", "104:3", "103:4", "105:5"}},
    {3, {"101:1", "102:2", "104:3", "103:1", "105:2"}},
    // by type and LCN; B fills the gap before LCN 3, E the one before LCN 2
    {4, {"104:1", "102:2", "101:3", "105:1", "103:2"}},
    // LCNs kept, those without follow the last number of the whole walk
    {5, {"104:1", "101:3", "102:4", "103:2", "105:3"}},
    {6, {"104:1", "101:2", "102:3", "103:1", "105:2"}},
    {7, {"104:1", "101:2", "102:3", "103:1", "105:2"}},
    {8, {"104:1", "101:2", "102:3", "103:1", "105:2"}},
    // by type and service id
    {9, {"101:1", "102:2", "104:3", "103:1", "105:2"}},
    {10, {"101:1", "102:2", "104:3", "103:4", "105:5"}},
    // one array by LCN, the channels without one after the last LCN
    {11, {"104:1", "103:2", "101:3", "102:4", "105:5"}},
    // no LCN sorts first and takes the first number
    {12, {"102:1", "105:1", "104:1", "103:2", "101:3"}},
    {13, {"104:1", "103:2", "101:3", "102:4", "105:5"}},
    {14, {"104:1", "103:2", "101:3", "102:4", "105:5"}},
    {16, {"101:1", "102:2", "103:3", "104:4", "105:5"}},
    {17, {"101:1", "102:2", "103:3", "104:4", "105:5"}},
    // by name
    {18, {"103:1", "105:2", "102:3", "104:4", "101:5"}},
    {19, {"101:1", "102:2", "103:3", "104:4", "105:5"}},
    // television by LCN and radio by service id, each from the first number
    {22, {"104:1", "101:2", "102:3", "103:1", "105:2"}},
    // equal EPG numbers keep the service order; every change of type starts again
    {23, {"101:1", "102:2", "104:1", "103:1", "105:1"}},
    {24, {"102:1", "104:1", "101:1", "105:1", "103:1"}},
    {31, {"104:1", "102:2", "101:3", "105:1", "103:2"}},
};

void PrintTo(const TypeCase &k, std::ostream *os) { *os << "sort type " << k.sortType; }

class SortTypes : public ChannelListSort, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SortTypes, NumbersByTheRules) {
  const TypeCase &k = GetParam();
  ASSERT_EQ(sort(k.sortType, makeAll(kFive)), 1);
  EXPECT_EQ(numbers(), k.expected);
  EXPECT_FALSE(list->flags & CHANNELLIST_FLAG_ARRANGED);
  int id = 1;
  for (int kk = 0; kk < CHANNELLIST_ARRAYS; ++kk)
    for (int i = 0; i < list->counts[kk]; ++i) EXPECT_EQ(list->arrays[kk][i]->channel_id, id++);
}

INSTANTIATE_TEST_SUITE_P(Five, SortTypes, ::testing::ValuesIn(kTypes),
                         [](const auto &info) { return "Type" + std::to_string(info.param.sortType); });

TEST_F(ChannelListSort, UnknownAndReservedTypesLeaveTheList) {
  channel({.sid = 7, .number = 4});
  for (int type : {15, 20, 21, 25, 30, 32}) {
    SCOPED_TRACE(type);
    sdktest::Capture::clear();
    EXPECT_EQ(sort(type, makeAll(kFive)), 0);
    EXPECT_EQ(numbers(), (std::vector<std::string>{"7:4"}));
    EXPECT_TRUE(logged(type == 20 || type == 21 ? "[RAZEVA][DVBUSER]TODO!!\n" : "[RAZEVA][DVBUSER]unknown sort type!!\n"));
    EXPECT_TRUE(logged(" : breakpoint!\n"));
  }
}

TEST_F(ChannelListSort, AnEmptySearchEmptiesTheList) {
  channel({.sid = 7, .number = 4});
  list->flags |= CHANNELLIST_FLAG_ARRANGED;
  EXPECT_EQ(sort(1, {}), 1);
  EXPECT_TRUE(numbers().empty());
  EXPECT_FALSE(list->flags & CHANNELLIST_FLAG_ARRANGED);
}

// An existing channel keeps its own data and takes the service; a channel whose service is
// gone is released; with keepOnly no channel is made and the former positions break ties.
TEST_F(ChannelListSort, KeepOnlyOrdersTheChannelsThereAre) {
  channel({.sid = 999, .number = 1});
  UserChannel *d = channel({.sid = 104, .number = 7});
  UserChannel *a = channel({.sid = 101, .number = 8});
  ASSERT_EQ(sort(1, makeAll(kFive), 1), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"104:1", "101:2"})) << "former positions, not service order";
  EXPECT_EQ(find(104), d);
  EXPECT_EQ(find(101), a);
  EXPECT_EQ(a->logic_channel, 3) << "the service's LCN";
  EXPECT_NE(a->service, nullptr);
  ASSERT_EQ(sort(1, makeAll(kFive), 0), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"101:1", "102:2", "104:3", "103:1", "105:2"}))
      << "the services' order without keepOnly";
}

struct EdgeCase {
  const char *label;
  int op;
  int sortType;
  std::vector<Svc> services;
  std::vector<std::string> expected;
  std::vector<std::pair<uint16_t, uint16_t>> lcns{};  // sid, LCN afterwards
  int firstNumber = 1;                               // the list's first number afterwards
  const char *logLine = nullptr;
  int configuredFirst = -1;  // the configured first number (item 18) when set
};

const EdgeCase kEdges[] = {
    // the second of two services with LCN 5 loses it and fills the first gap
    {"RepeatedLcn", 0, 4, {{201, 1, 5, "P"}, {202, 1, 5, "Q"}, {203, 1, 1, "R"}}, {"203:1", "202:2", "201:5"},
     {{201, 5}, {202, 0xFFFF}}, 1, "存在相同的logicChannel：5"},
    {"RepeatedLcnOperator2", 2, 4, {{201, 1, 5, "P"}, {202, 1, 5, "Q"}, {203, 1, 1, "R"}}, {"203:1", "201:5", "202:5"},
     {{201, 5}, {202, 5}}},
    {"RepeatedLcnOperator44", 44, 4, {{201, 1, 5, "P"}, {202, 1, 5, "Q"}, {203, 1, 1, "R"}}, {"203:1", "201:5", "202:5"},
     {{202, 5}}},
    // a repeat across types is a repeat too
    {"RepeatedAcrossTypes", 0, 4, {{201, 2, 1, "P"}, {202, 1, 1, "Q"}}, {"202:1", "201:1"}, {{202, 0xFFFF}}},
    // service 1105 leads the television channels with number 0
    {"Operator25Service1105", 25, 7, {{301, 1, 4, "P"}, {1105, 1, 9, "Q"}, {302, 2, 2, "R"}},
     {"1105:0", "301:1", "302:1"}, {{1105, 0}}},
    // operator 59 with 0 configured as the first number: an LCN 0 makes 0 the list's first
    // number too, and the LCNs are kept
    {"Operator59LcnZero", 59, 4, {{901, 1, 2, "P"}, {902, 1, 0, "Z"}, {903, 1, 0xFFFF, "Q"}},
     {"902:0", "901:2", "903:3"}, {{902, 0}}, 0, "UserChannel.sort _sortFactor1 pChannel:0x", 0},
    // operator 61: a television channel named high definition sorts after the radio channels
    // and, from there on, a change of type starts at 301
    {"Operator61HighDefinitionName", 61, 7,
     {{951, 1, 2, "News"}, {952, 1, 1, "\xE9\xAB\x98\xE6\xB8\x85 One"}, {953, 2, 3, "Radio"}, {954, 1, 3, "Sport"}},
     {"951:1", "954:2", "952:301", "953:1"}, {}, 1, "is HDTV!!!!!"},
    // television and radio from 1, high definition from 301, teletext by its LCN
    {"HighDefinitionAndTeletext", 7, 8,
     {{501, 0x81, 8, "H1"}, {502, 1, 6, "T1"}, {503, 3, 888, "X"}, {504, 0x81, 2, "H2"}, {505, 2, 4, "R1"},
      {506, 1, 0xFFFF, "T2"}},
     {"502:1", "506:2", "505:1", "503:888", "504:301", "501:302"}},
    // the two halves: data never enters, radio counts again from 1
    {"Region22Halves", 0, 22, {{601, 12, 1, "D"}, {602, 2, 5, "R"}, {603, 1, 7, "T"}, {604, 1, 2, "U"}},
     {"604:1", "603:2", "602:1"}},
    // type 5 channels are invalid and hidden: placed, never numbered
    {"AllInvalid", 0, 4, {{701, 5, 3, "N1"}, {702, 5, 1, "N2"}, {703, 1, 4, "T"}}, {"703:4", "702:65535", "701:65535"}},
};

void PrintTo(const EdgeCase &k, std::ostream *os) { *os << k.label; }

class SortEdges : public ChannelListSort, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(SortEdges, Case) {
  const EdgeCase &k = GetParam();
  setOperator(k.op);
  if (k.configuredFirst >= 0) Configure_getData()->applicationSet->firstChannelNum = k.configuredFirst;
  ASSERT_EQ(sort(k.sortType, makeAll(k.services)), 1);
  usertest::expectSorted(list, k.expected, k.lcns, k.firstNumber);
  if (k.logLine) { EXPECT_TRUE(logged(k.logLine)) << k.logLine; }
}

INSTANTIATE_TEST_SUITE_P(Edges, SortEdges, ::testing::ValuesIn(kEdges),
                         [](const auto &info) { return std::string(info.param.label); });

// The sort's debug dumps: the records in the order the sorter left them, under its name, and
// the list it made under "_sort", array by array with each channel's numbers and name.
TEST_F(ChannelListSort, TheSortDumpsItsRecordsAndTheList) {
  sdktest::Capture::clear();
  list->lastTick = 5;
  ASSERT_EQ(sort(4, makeAll(kFive)), 1);
  const std::string log = sdktest::Capture::all();
  const std::vector<std::string> records = {
      "SortInfo_sortK1N1K2N2[0] k1:1 k2:1 k3:0 n1:0 n2:3 type:1 logic:1 user:", "SortInfo_sortK1N1K2N2[1] k1:1 k2:3 ",
      "SortInfo_sortK1N1K2N2[2] k1:1 k2:65535 ", "SortInfo_sortK1N1K2N2[3] k1:2 k2:2 ",
      "SortInfo_sortK1N1K2N2[4] k1:2 k2:65535 "};
  const std::vector<std::string> channels = {
      "ChannelList dump _sort: sortType 4, firstNo 1",
      "_sort array 1: 3 channels",
      "_sort[1][0] type:1 serviceid:104 logic:1 user:1 epg:0 valid:1 volume:",
      "_sort[1][1] type:1 serviceid:102 logic:65535 user:2 ",
      "_sort[1][2] type:1 serviceid:101 logic:3 user:3 ",
      "_sort array 2: 2 channels",
      "_sort[2][0] type:2 serviceid:105 logic:65535 user:1 ",
      "_sort[2][1] type:2 serviceid:103 logic:2 user:2 epg:0 valid:1 volume:48 audio mode:0 level:0 name:Alpha\n"};
  size_t at = log.find("SortInfo_sortK1N1K2N2: 5 records");
  ASSERT_NE(at, std::string::npos) << log;
  for (const std::vector<std::string> *part : {&records, &channels})
    for (const std::string &line : *part) {
      const size_t next = log.find(line, at);
      ASSERT_NE(next, std::string::npos) << line;
      at = next;
    }
  EXPECT_EQ(list->lastTick, 0u) << "the list's refresh after the change";
}

// An existing channel whose service now carries an LCN below the first number keeps none.
TEST_F(ChannelListSort, AnLcnBelowTheFirstNumberIsDropped) {
  list->firstNumber = 5;
  channel({.sid = 801, .number = 9, .lcn = 7});
  ASSERT_EQ(sort(4, makeAll({{801, 1, 3, "P"}, {802, 1, 6, "Q"}})), 1);
  EXPECT_EQ(find(801)->logic_channel, 0xFFFF);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"801:5", "802:6"}));
  EXPECT_TRUE(logged("_sortFactor1 frequency: 0x"));
}

TEST_F(ChannelListSort, TheHiddenTypeIsInvalidAndHidden) {
  ASSERT_EQ(sort(4, makeAll({{901, 5, 3, "N"}})), 1);
  UserChannel *c = find(901);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flag & (USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2), USERCHANNEL_FLAG_HIDE);
  setOperator(54);
  ASSERT_EQ(sort(4, makeAll({{901, 5, 3, "N"}})), 1);
  EXPECT_EQ(find(901)->flag & (USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2),
            USERCHANNEL_FLAG_VALID);
}

// Services equal in every key come out in the services' order, whatever that order is.
TEST_F(ChannelListSort, TiesKeepTheServiceOrder) {
  std::vector<Svc> same;
  for (uint16_t sid : {40, 12, 33, 7, 25}) same.push_back({sid, 1, 9, "Same"});
  ASSERT_EQ(sort(18, makeAll(same)), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"40:1", "12:2", "33:3", "7:4", "25:5"}));
}

// With two places left in the channel pool the first two services get channels; the others
// are skipped with their log lines and the sort goes on.
TEST_F(ChannelListSort, AFullChannelPoolSkipsTheServicesLeft) {
  std::vector<UserChannel *> held;
  while (auto *c = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0))) held.push_back(c);
  ASSERT_GE(held.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    list->pool->free(list->pool, held.back(), 0);
    held.pop_back();
  }
  const auto services = makeAll(kFive);
  EXPECT_EQ(sort(2, services), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"101:1", "102:2"}));
  for (const char *sid : {"103", "104", "105"})
    EXPECT_TRUE(logged(std::string("no channel for service ") + sid + ", skipped")) << sid;
  for (UserChannel *c : held) list->pool->free(list->pool, c, 0);
}

// A search as large as the channel pool, more than one work area of the fixed size held.
TEST_F(ChannelListSort, APoolSizedSearchUnderEverySortType) {
  std::vector<SDTService *> all;
  for (int i = 0; i < 2048; ++i) {
    const int type = i % 3 == 0 ? 2 : 1;
    all.push_back(make({static_cast<uint16_t>(i + 1), type, static_cast<uint16_t>(i % 700 + 1), "Name"}));
  }
  for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 22, 23, 24, 31}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(sort(type, all), 1);
    EXPECT_EQ(numbers().size(), 2048u);
  }
}

}  // namespace

namespace {

// With the DVB core's heap used up the arrays of the new order cannot be made: the list stays
// as it was, channels and places, and the sort answers 0.
TEST_F(ChannelListSort, NoMemoryForTheArraysKeepsTheList) {
  channel({.sid = 999, .number = 1});
  UserChannel *d = channel({.sid = 104, .number = 7});
  UserChannel *a = channel({.sid = 101, .number = 8});
  const auto services = makeAll(kFive);
  std::vector<void *> blocks;
  for (size_t size = 1 << 16; size >= 8; size /= 2)
    while (void *b = DVBC_MALLOC(size)) blocks.push_back(b);
  const int result = sort(1, services, 1);
  for (void *b : blocks) DVBC_FREE(b);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"999:1", "104:7", "101:8"}));
  EXPECT_EQ(find(104), d);
  EXPECT_EQ(find(101), a);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]ChannelList_memType 2312 error\n"));
  ASSERT_EQ(sort(1, services, 1), 1) << "sorts once there is memory again";
  EXPECT_EQ(numbers(), (std::vector<std::string>{"104:1", "101:2"}));
}

}  // namespace

namespace {

// Without the DVB message module the names order by their GB2312 bytes; with it by the module's
// channel-name sort key: digit groups by value, Latin letters without case, Chinese names after
// Latin ones and by their pinyin (the level-2 characters 泸 and 濮 come after 中 in GB2312 but
// spell lu and pu). The key is built from the first 31 bytes, so the two long names tie and
// keep the service order.
TEST_F(ChannelListSort, TheNameSortOrdersByTheModulesNameKeyOfTheFirst31Bytes) {
  const std::vector<Svc> services = {{1, 1, 1, "中央"},    {2, 1, 2, "濮阳"},
                                     {3, 1, 3, "CCTV-10"}, {4, 1, 4, "cctv-3"},
                                     {5, 1, 5, "北京"},    {6, 1, 6, "泸州"},
                                     {7, 1, 7, "CCTV-2"},  {8, 1, 8, "Harbour Movies And Series Channel Two"},
                                     {9, 1, 9, "harbour movies and series channel one"}};
  dvbcore_setModuleDvbNeighbour(nullptr);
  ASSERT_EQ(sort(18, makeAll(services)), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"3:1", "7:2", "8:3", "4:4", "9:5", "5:6", "1:7", "6:8", "2:9"}))
      << "the names' own bytes";
  ModuleDvb_install();
  ASSERT_EQ(sort(18, makeAll(services)), 1);
  ModuleDvb_uninstall();
  EXPECT_EQ(numbers(), (std::vector<std::string>{"7:1", "4:2", "3:3", "8:4", "9:5", "5:6", "6:7", "2:8", "1:9"}));
}

}  // namespace

// The whole list's sort over the services of a real search: a stream of the section writer whose
// SDT describes television, radio, teletext, data, high-definition and NVOD services, whose NIT
// announces it and whose BAT holds two bouquets, the first numbering the services, searched by
// the DVB core over the simulator's file tuner. The sort takes the services as the DVB message
// module hands them over after a search, in the SI engine's order; every sort type and the
// edges of the sort over them give the orders and numbers below, written from the numbering
// rules by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "channel_list.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user.h"
#include "module_dvb.h"
#include "user_search_env.h"

namespace {

// The stream's services in the SDT's order (service id, type, LCN of the bouquet):
//   1105 TV 5, 1101 TV 3, 1103 radio 2, 1102 TV -, 1104 TV 1, 1106 TV 5, 1107 radio -,
//   1108 teletext 888, 1110 data 40, 1111 TV 0 (a Chinese name), 1109 HD (0x81) 8,
//   1120 NVOD reference -, 1112 NVOD time-shifted 7, 1113 NVOD time-shifted 6.
// The first of the BAT's two bouquets gives the LCNs in its channel descriptor, read for
// operator 16, which the search runs under; each sort then runs under the operator of its case.
const std::vector<uint16_t> kSix = {1105, 1101, 1103, 1102, 1104, 1107};

struct TypeCase {
  int sortType;
  std::vector<std::string> expected;  // "sid:number" in list order
};

// The six services 1105 (LCN 5), 1101 (3), 1103 radio (2), 1102 (none), 1104 (1), 1107 radio
// (none), all valid, named Kids, News, Radio, Film, Sport and Music.
const TypeCase kTypes[] = {
    // by type, then the services' order; numbers restart with each type
    {1, {"1105:1", "1101:2", "1102:3", "1104:4", "1103:1", "1107:2"}},
    // no restart
    {2, {"1105:1", "1101:2", "1102:3", "1104:4", "1103:5", "1107:6"}},
    {3, {"1105:1", "1101:2", "1102:3", "1104:4", "1103:1", "1107:2"}},
    // by type and LCN: the television channel without one fills the gap at 2, the radio one at 1
    {4, {"1104:1", "1102:2", "1101:3", "1105:5", "1107:1", "1103:2"}},
    // LCNs kept; one without follows the last number of the whole walk
    {5, {"1104:1", "1101:3", "1105:5", "1102:6", "1103:2", "1107:3"}},
    // by type and LCN, counted from the first number in each type
    {6, {"1104:1", "1101:2", "1105:3", "1102:4", "1103:1", "1107:2"}},
    {7, {"1104:1", "1101:2", "1105:3", "1102:4", "1103:1", "1107:2"}},
    {8, {"1104:1", "1101:2", "1105:3", "1102:4", "1103:1", "1107:2"}},
    // by type and service id
    {9, {"1101:1", "1102:2", "1104:3", "1105:4", "1103:1", "1107:2"}},
    {10, {"1101:1", "1102:2", "1104:3", "1105:4", "1103:5", "1107:6"}},
    // one array by LCN: the first channel without one fills the gap at 4, the other follows
    {11, {"1104:1", "1103:2", "1101:3", "1102:4", "1105:5", "1107:6"}},
    // no LCN sorts first and takes the first number; the others their LCNs
    {12, {"1102:1", "1107:1", "1104:1", "1103:2", "1101:3", "1105:5"}},
    {13, {"1104:1", "1103:2", "1101:3", "1105:4", "1102:5", "1107:6"}},
    // by LCN, then service id among those without one
    {14, {"1104:1", "1103:2", "1101:3", "1105:4", "1102:5", "1107:6"}},
    {16, {"1101:1", "1102:2", "1103:3", "1104:4", "1105:5", "1107:6"}},
    {17, {"1101:1", "1102:2", "1103:3", "1104:4", "1105:5", "1107:6"}},
    // by the names' sort key: Film, Kids, Music, News, Radio, Sport
    {18, {"1102:1", "1105:2", "1107:3", "1101:4", "1103:5", "1104:6"}},
    // the services' order
    {19, {"1105:1", "1101:2", "1103:3", "1102:4", "1104:5", "1107:6"}},
    // television by LCN, radio by service id, each from the first number
    {22, {"1104:1", "1101:2", "1105:3", "1102:4", "1103:1", "1107:2"}},
    // equal EPG numbers tie in every key: the services' order stands (1105 before 1101), and every
    // change of type starts again
    {23, {"1105:1", "1101:2", "1102:1", "1104:2", "1103:1", "1107:1"}},
    // the ones without LCN first; every change of type starts again
    {24, {"1102:1", "1104:1", "1101:1", "1105:2", "1107:1", "1103:1"}},
    {31, {"1104:1", "1102:2", "1101:3", "1105:5", "1107:1", "1103:2"}},
};

void PrintTo(const TypeCase &k, std::ostream *os) { *os << "sort type " << k.sortType; }

// A sort run before the case's own, over its services, operator and sort type.
struct Before {
  int op;
  int sortType;
  std::vector<uint16_t> services;
};

struct EdgeCase {
  const char *label;
  int op;
  int sortType;
  std::vector<uint16_t> services;
  std::vector<std::string> expected;
  std::vector<std::pair<uint16_t, uint16_t>> lcns = {};  // sid, LCN afterwards
  const char *logLine = nullptr;
  int configuredFirst = 1;  // the configured first number (item 18)
  int firstNumber = 1;      // the list's first number afterwards
  int keepOnly = 0;
  std::vector<Before> before = {};
};

void PrintTo(const EdgeCase &k, std::ostream *os) { *os << k.label; }

const EdgeCase kEdges[] = {
    // no services: the list emptied
    {"CountZeroEmptiesTheList", 0, 1, {}, {}, {}, nullptr, 1, 1, 0, {{0, 1, kSix}}},
    // only the channels there are: 1102's service is gone and 1106 gets no channel; the former
    // positions of the LCN order order them, not the services' order
    {"KeepOnly", 0, 1, {1105, 1101, 1103, 1104, 1106, 1107}, {"1104:1", "1101:2", "1105:3", "1107:1", "1103:2"}, {},
     nullptr, 1, 1, 1, {{0, 4, kSix}}},
    // 1106 repeats 1105's LCN 5: it loses it and fills the first free number of its type
    {"RepeatedLcn", 0, 4, {1105, 1101, 1102, 1104, 1106}, {"1104:1", "1102:2", "1101:3", "1106:4", "1105:5"},
     {{1105, 5}, {1106, 0xFFFF}}, "存在相同的logicChannel：5"},
    {"RepeatedLcnOperator2", 2, 4, {1105, 1101, 1102, 1104, 1106}, {"1104:1", "1102:2", "1101:3", "1105:5", "1106:5"},
     {{1105, 5}, {1106, 5}}},
    {"RepeatedLcnOperator44", 44, 4, {1105, 1101, 1102, 1104, 1106}, {"1104:1", "1102:2", "1101:3", "1105:5", "1106:5"},
     {{1105, 5}, {1106, 5}}},
    {"RepeatedLcnOperator54", 54, 4, {1105, 1101, 1102, 1104, 1106}, {"1104:1", "1102:2", "1101:3", "1105:5", "1106:5"},
     {{1105, 5}, {1106, 5}}},
    // 1111's LCN 0 is below the first number: its channel, made by the first sort, keeps none
    // and fills the gap before 3
    {"LcnBelowTheFirstNumber", 0, 4, {1101, 1111}, {"1111:1", "1101:3"}, {{1111, 0xFFFF}},
     "serviceid:1111, logicChannel:0, firstNo:1, to 0xffff", 1, 1, 0, {{0, 4, {1101, 1111}}}},
    // operator 25: service 1105 takes LCN 0 and leads the television channels with number 0
    {"Operator25Service1105", 25, 7, {1105, 1101, 1103, 1104}, {"1105:0", "1104:1", "1101:2", "1103:1"}, {{1105, 0}},
     "force transform logicchannel[0]"},
    // operator 59 with 0 configured as the first number: 1111's LCN 0 makes 0 the list's
    // first number too; the LCNs are kept and the channel without one follows the last
    {"Operator59LcnZero", 59, 4, {1111, 1101, 1102}, {"1111:0", "1101:3", "1102:4"}, {{1111, 0}},
     "UserChannel.sort _sortFactor1 pChannel:0x", 0, 0},
    // television and radio from the first number, high definition from 301, teletext by its LCN
    {"HighDefinitionAndTeletext", 7, 8, {1101, 1103, 1102, 1108, 1109}, {"1101:1", "1102:2", "1103:1", "1108:888", "1109:301"}},
    // the two halves: the data service never enters, radio counts again from 1
    {"Region22Halves", 0, 22, {1110, 1103, 1101, 1104, 1107}, {"1104:1", "1101:2", "1103:1", "1107:2"}},
    // time-shifted channels are invalid and hidden: placed by LCN, never numbered
    {"AllInvalid", 0, 4, {1112, 1113}, {"1113:65535", "1112:65535"}},
    // the high-definition service is valid only for some operators: the next sort removes its
    // channel, and the NVOD reference service never gets one
    {"RejectedServices", 0, 8, {1101, 1109, 1120}, {"1101:1"}, {}, nullptr, 1, 1, 0, {{7, 8, {1101, 1109, 1120}}}},
};

class SortOverASearch : public usertest::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    // The search under operator 16, which numbers the services by the channel descriptor of
    // the BAT's bouquet.
    ASSERT_NO_FATAL_FAILURE(runSearch({USER_TS_SORT}, 16, true));
    // The DVB message module hands over the search's services as a list update takes them.
    ModuleDvb_install();
    ModuleDvb_create(&module_);
    SDTService **all = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(ModuleDvb_getValue(1, &all) && ModuleDvb_getValue(2, &n));
    for (int32_t i = 0; i < n; ++i) {
      uint16_t ids[3] = {};
      SDTService_getProperty(all[i], SERVICE_PROP_IDS, ids);
      order_.push_back(ids[2]);
      byId_[ids[2]] = all[i];
    }
    list_ = reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(manager_->users[0], 10, 0, 0, 0));
    ASSERT_NE(list_, nullptr);
    Configure_getData()->applicationSet->retainLogicChannel = 1;
  }
  void TearDown() override {
    ModuleDvb_destroy(&module_);
    ModuleDvb_uninstall();
    SearchTest::TearDown();
  }
  // The services of those ids, in the order the module holds them.
  std::vector<SDTService *> services(const std::vector<uint16_t> &ids) const {
    std::vector<SDTService *> out;
    for (uint16_t sid : order_)
      if (std::find(ids.begin(), ids.end(), sid) != ids.end()) out.push_back(byId_.at(sid));
    return out;
  }
  int sort(int op, int sortType, const std::vector<uint16_t> &ids, int keepOnly = 0) {
    Configure_getData()->system->operatorId = op;
    list_->sortType = static_cast<uint16_t>(sortType);
    std::vector<SDTService *> s = services(ids);
    return ChannelList_sort(list_, s.data(), static_cast<int>(s.size()), keepOnly);
  }
  std::vector<std::string> numbers() const { return usertest::listNumbers(list_); }
  UserChannel *find(uint16_t sid) const { return usertest::channelOf(list_, sid); }
  // The list as a search leaves it before each case.
  void reset(int configuredFirst) {
    ChannelList_invokeCtrl(list_, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    Configure_getData()->applicationSet->firstChannelNum = configuredFirst;
    list_->firstNumber = 1;
  }

  DvbShellModule module_{};
  std::vector<uint16_t> order_;
  std::map<uint16_t, SDTService *> byId_;
  ChannelList *list_ = nullptr;
};

// The search found every service of the SDT in its order, with the bouquet's LCNs (0xFFFF
// without).
TEST_F(SortOverASearch, TheSearchHoldsTheStreamsServicesWithTheirLcns) {
  const std::vector<uint16_t> sdt = {1105, 1101, 1103, 1102, 1104, 1106, 1107, 1108, 1110, 1111, 1109, 1120, 1112, 1113};
  EXPECT_EQ(order_, sdt);
  const std::map<uint16_t, uint16_t> lcn = {{1105, 5}, {1101, 3},   {1103, 2},  {1102, 0xFFFF}, {1104, 1},
                                            {1106, 5}, {1107, 0xFFFF}, {1108, 888}, {1110, 40}, {1111, 0},
                                            {1109, 8}, {1120, 0xFFFF}, {1112, 7}, {1113, 6}};
  for (const auto &[sid, number] : lcn) {
    uint16_t got = 0;
    ASSERT_TRUE(byId_.count(sid)) << sid;
    SDTService_getProperty(byId_.at(sid), SERVICE_PROP_CHANNEL_NUMBER, &got);
    EXPECT_EQ(got, number) << sid;
  }
}

// Every supported sort type over the same six services, each case on a list the search left
// empty.
TEST_F(SortOverASearch, EverySortTypeNumbersByTheRules) {
  for (const TypeCase &k : kTypes) {
    SCOPED_TRACE(::testing::PrintToString(k));
    reset(1);
    ASSERT_EQ(sort(0, k.sortType, kSix), 1);
    EXPECT_EQ(numbers(), k.expected);
    EXPECT_FALSE(list_->flags & CHANNELLIST_FLAG_ARRANGED);
    int id = 1;
    for (int kk = 0; kk < CHANNELLIST_ARRAYS; ++kk)
      for (int i = 0; i < list_->counts[kk]; ++i) EXPECT_EQ(list_->arrays[kk][i]->channel_id, id++);
  }
}

TEST_F(SortOverASearch, TheEdgesOfTheSort) {
  for (const EdgeCase &k : kEdges) {
    SCOPED_TRACE(::testing::PrintToString(k));
    reset(k.configuredFirst);
    for (const Before &b : k.before) ASSERT_EQ(sort(b.op, b.sortType, b.services), 1);
    sdktest::Capture::clear();
    ASSERT_EQ(sort(k.op, k.sortType, k.services, k.keepOnly), 1);
    usertest::expectSorted(list_, k.expected, k.lcns, k.firstNumber);
    if (k.logLine) { EXPECT_TRUE(logged(k.logLine)) << k.logLine; }
  }
}

// The name sort keys the Chinese name by its pinyin through the DVB message module, after the
// Latin names; the high-definition service is left out for this operator.
TEST_F(SortOverASearch, TheNameSortPlacesTheChineseNameByItsKey) {
  reset(1);
  ASSERT_EQ(sort(0, 18, {1105, 1101, 1103, 1102, 1111, 1109}), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"1102:1", "1105:2", "1101:3", "1103:4", "1111:5"}));
}

// The BAT's two bouquets link channels: computed off-channels link each bouquet to its first
// service that has a channel (Family: 1101 before 1105; Sport: 1104 before 1103); a played
// channel takes the links of its bouquets; a removed channel's bouquet links its next service
// with a channel.
TEST_F(SortOverASearch, TheTwoBouquetsLinkTheirChannels) {
  reset(1);
  ASSERT_EQ(sort(0, 4, kSix), 1);
  auto linked = [this](uint16_t bouquet) {
    auto *c = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list_, 69, bouquet, 0, 0));
    return c ? static_cast<int>(c->service_id) : -1;
  };
  ASSERT_EQ(ChannelList_invokeCtrl(list_, 58, 0, 0, 0), 1);
  EXPECT_EQ(list_->linkCount, 2);
  EXPECT_EQ(linked(0x0102), 1101);
  EXPECT_EQ(linked(0x0103), 1104);
  EXPECT_EQ(linked(0x0104), -1) << "no such bouquet";
  for (uint16_t sid : {1105, 1103}) ASSERT_EQ(ChannelList_invokeCtrl(list_, 57, reinterpret_cast<intptr_t>(find(sid)), 0, 0), 1);
  EXPECT_EQ(linked(0x0102), 1105);
  EXPECT_EQ(linked(0x0103), 1103);
  ASSERT_EQ(ChannelList_deleteChannel(list_, find(1103), 0), 1);
  EXPECT_EQ(linked(0x0103), 1104);
  EXPECT_EQ(linked(0x0102), 1105);
  EXPECT_EQ(list_->linkCount, 2);
}

}  // namespace

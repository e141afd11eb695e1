// A channel list joined to SDT services of a real SI manager whose transport streams carry
// their delivery frequencies: which channel takes which service (4,096 away and not 4,097, two
// channels of one service), the channels without a service deleted with their bouquet links,
// and the numbering of each sort type's strategy, a common user's and the operators' variants.
#include <gtest/gtest.h>

#include "channel_si_env.h"

namespace {

using usertest::Ch;
using usertest::kFrequency;
using ChannelLinkTest = usertest::ChannelSiTest;

TEST_F(ChannelLinkTest, EachChannelTakesTheFirstServiceOfItsIdWithin4096) {
  UserChannel *c = channel({100, 1});
  std::vector<SDTService *> services = {service(100, kFrequency + 4097), service(100, kFrequency + 4096),
                                        service(100, kFrequency)};
  SDTService *within = services[1];
  EXPECT_EQ(link(0, services, 0), 2);
  EXPECT_EQ(c->service, within);
  EXPECT_EQ(services[1], nullptr) << "the service taken leaves the array";
  EXPECT_NE(services[0], nullptr);
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_NEW, 0u);
  EXPECT_EQ(c->channel_id, 1);

  // Mode 0: a channel with a service does not look again; mode 1 does, keeping its own when
  // none is offered.
  std::vector<SDTService *> again = {service(100)};
  EXPECT_EQ(link(0, again, 0), 1);
  EXPECT_EQ(c->service, within);
  EXPECT_EQ(link(1, again, 0), 0);
  EXPECT_EQ(c->service, sdts.back());
  std::vector<SDTService *> none = {service(101)};
  EXPECT_EQ(link(1, none, 0), 1);
  EXPECT_EQ(c->service, sdts[sdts.size() - 2]);

  EXPECT_EQ(ChannelList_link(nullptr, 0, none.data(), 1, 0), 0);
  EXPECT_EQ(ChannelList_link(list, 0, nullptr, 1, 0), 0);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0), 1);
}

// Mode bit 1 chooses the audio stream of every channel that stays again (a service without
// streams gives track 0), except under the HD strategy, which keeps the channels as they are.
TEST_F(ChannelLinkTest, ModeBit1RefreshesTheAudioTrack) {
  for (uint16_t sortType : {1, 8}) {
    SCOPED_TRACE(sortType);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    list->sortType = sortType;
    std::vector<SDTService *> services = fill({{1, 1}});
    UserChannel *c = list->arrays[ChannelList_listIndex(1, sortType)][0];
    c->flag |= 3;
    link(1, services, 0);
    EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, 3u) << "mode 1 keeps it";
    link(2, services, 0);
    EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, sortType == 8 ? 3u : 0u);
  }
}

// Two channels of one service take two records when two are offered; with one the second
// goes; a deleted channel takes the bouquet links of its service along, the others stay, and
// more removed links than the BAT has bouquets are told while the link goes on.
TEST_F(ChannelLinkTest, TwoChannelsOfOneServiceAndTheChannelsLeftWithout) {
  for (int records : {2, 1}) {
    SCOPED_TRACE(records);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    list->sortType = 1;
    UserChannel *a = channel({7, 1});
    UserChannel *b = channel({7, 2});
    channel({8, 3});  // its service is gone
    std::vector<SDTService *> services;
    for (int i = 0; i < records; ++i) services.push_back(service(7));
    auto newLink = [](uint32_t f, uint16_t sid, uint16_t bouquet) {
      auto *l = static_cast<BouquetLink *>(dvbcore_malloc(sizeof(BouquetLink), __FILE__, __LINE__));
      *l = BouquetLink{f, sid, bouquet};
      return l;
    };
    list->links = static_cast<BouquetLink **>(dvbcore_calloc(4, sizeof(BouquetLink *), __FILE__, __LINE__));
    list->links[0] = newLink(kFrequency, 8, 0x101);
    list->links[1] = newLink(kFrequency, 7, 0x102);
    list->linkCount = 2;
    list->linkCapacity = 4;
    EXPECT_EQ(link(0, services, 0), 0);
    EXPECT_NE(a->service, nullptr);
    if (records == 2) {
      EXPECT_NE(b->service, a->service);
      EXPECT_EQ(numbers(), (std::vector<std::string>{"7:1", "7:2"}));
    } else {
      EXPECT_EQ(numbers(), (std::vector<std::string>{"7:1"}));
    }
    // The second channel of service 7 takes its links along when it goes.
    ASSERT_EQ(list->linkCount, records == 2 ? 1 : 0);
    if (records == 2) { EXPECT_EQ(list->links[0]->bouquetId, 0x102); }
    EXPECT_EQ(UsrChunk_usedCount(&manager->chunks.memChannel), records);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS, 0, 0, 0);
  }
  // Without a DVB module the BAT has no bouquets: the removed links are more, which is told.
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]ChannelList_link_default error"));
}

// The numbering of each strategy.
struct NumberingCase {
  const char *label;
  uint16_t sortType;
  int op;
  bool common;
  int renumberAll;
  std::vector<Ch> channels;
  std::vector<std::string> expected;
};

TEST_F(ChannelLinkTest, NumberingBySortType) {
  const NumberingCase cases[] = {
      {"default: valid channels numbered on, the invalid one kept", 1, 0, false, 0,
       {{1, 1}, {2, 5}, {3, 9, 1, false}, {4, 6}},
       {"1:1", "2:2", "3:9", "4:3"}},
      {"default under operator 30: no number changes", 1, 30, false, 0, {{1, 1}, {2, 5}, {4, 6}}, {"1:1", "2:5", "4:6"}},
      {"logic_typeLogic: a channel below the first number fills the first gap", 11, 0, false, 0,
       {{1, 0}, {2, 1}, {3, 2}, {4, 5}},
       {"2:1", "3:2", "1:3", "4:5"}},
      {"logic_typeLogic: no gap, it goes to the end after the last", 11, 0, false, 0,
       {{1, 0}, {2, 1}, {3, 2}, {4, 3}},
       {"2:1", "3:2", "4:3", "1:4"}},
      {"logic_typeLogic: two channels below the first number both kept, each into the next gap", 11, 0, false, 0,
       {{1, 0}, {2, 0}, {3, 1}, {4, 4}},
       {"3:1", "1:2", "2:3", "4:4"}},
      {"logic_typeLogic: two below, one gap, the second at the end", 11, 0, false, 0,
       {{1, 0}, {2, 0}, {3, 1}, {4, 3}},
       {"3:1", "1:2", "4:3", "2:4"}},
      {"logic_typeLogic: a common user takes the default", 11, 0, true, 0,
       {{1, 0}, {2, 1}, {3, 5}},
       {"1:1", "2:2", "3:3"}},
      {"typeLogicInc under operator 25: service 1105 kept at 0, television renumbered from 0", 7, 25, false, 1,
       {{1105, 0}, {2, 3}, {3, 7}},
       {"1105:0", "2:1", "3:2"}},
      {"logicSeridInc: television from the first number, data channels from their LCN", 14, 0, false, 1,
       {{1, 4}, {2, 9}, {3, 0xFFFF, 12, true, 600}, {4, 0xFFFF, 12, true, 0xFFFF}},
       {"1:1", "2:2", "3:600", "4:601"}},
      {"typeLogicInc, renumberAll 0: deletions in two arrays renumber the first only", 7, 0, false, 0,
       {{1, 5}, {2, 6, 1, true, 0xFFFF, false}, {3, 9}, {11, 7, 2}, {12, 8, 2, true, 0xFFFF, false}, {13, 9, 2}},
       {"1:1", "3:2", "11:7", "13:9"}},
      {"logicDup: equal LCNs give equal numbers", 12, 0, false, 0,
       {{1, 3, 1, true, 10}, {2, 4, 1, true, 10}, {3, 0, 1, true, 12}, {4, 5}},
       {"1:10", "2:10", "3:1", "4:1"}},
      {"typeLogicIncHD: numbers unchanged", 8, 0, false, 0, {{1, 0}, {2, 7}}, {"1:0", "2:7"}},
  };
  for (const NumberingCase &c : cases) {
    SCOPED_TRACE(c.label);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    setOperator(c.op);
    DvbUser_setProperty(manager->users[0], 8, c.common ? 1 : 0);
    list->sortType = c.sortType;
    std::vector<SDTService *> services = fill(c.channels);
    link(0, services, c.renumberAll);
    EXPECT_EQ(numbers(), c.expected);
  }
  DvbUser_setProperty(manager->users[0], 8, 0);
  setOperator(0);
}

// The list's commands: a link of the caller's services, and a read while the DVB module does
// not answer its services keeping the channels it read.
TEST_F(ChannelLinkTest, LinkAndReadCommands) {
  list->sortType = 1;
  std::vector<SDTService *> services = fill({{1, 4}, {2, 5, 1, true, 0xFFFF, false}});
  ChannelListLinkRequest request{0, services.data(), static_cast<int32_t>(services.size()), 0};
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_LINK, reinterpret_cast<intptr_t>(&request), 0, 0), 0);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"1:1"}));
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_LINK, 0, 0, 0), 0);

  ASSERT_EQ(ChannelList_save(list, 1), 1);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  ASSERT_EQ(numbers(), (std::vector<std::string>{"1:1"})) << "no services to link: the list is kept";
  auto *read = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_NTH, 0, 0, 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->service, nullptr);
  EXPECT_EQ(read->channel_id, 1);
}

}  // namespace

namespace {

// The pool's whole capacity in one list, linked, saved, read back and linked again: every work
// area of the link is sized by the list.
TEST_F(ChannelLinkTest, AListOfThePoolsCapacityIsLinkedSavedAndReadBack) {
  list->sortType = 1;
  const int capacity = list->pool->chunkCount * list->pool->perChunk;
  ASSERT_EQ(capacity, 2048);
  std::vector<Ch> channels;
  for (int i = 0; i < capacity; ++i) channels.push_back({static_cast<uint16_t>(i + 1), 0, static_cast<uint16_t>(1 + i % 2)});
  std::vector<SDTService *> services = fill(channels);
  const std::vector<SDTService *> offered = services;
  EXPECT_EQ(link(1, services, 0), 0);
  std::vector<std::string> linked = numbers();
  ASSERT_EQ(linked.size(), 2048u);
  EXPECT_EQ(linked[0], "1:1");
  EXPECT_EQ(linked[1023], "2047:1024") << "the television array, numbered on";
  EXPECT_EQ(linked[1024], "2:1") << "the radio array starts again";
  ASSERT_EQ(ChannelList_save(list, 1), 1);
  ASSERT_EQ(ChannelList_read(list, 1), 1);
  EXPECT_EQ(numbers(), linked);
  services = offered;
  EXPECT_EQ(link(1, services, 0), 0) << "every channel read finds its service";
  EXPECT_EQ(numbers(), linked);
  EXPECT_EQ(UsrChunk_usedCount(list->pool), capacity);
}

}  // namespace

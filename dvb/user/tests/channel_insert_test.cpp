// Single channels placed into a channel list and taken out again: each sort type's insertion
// strategy (a duplicate within 4,096, an LCN moving its holder, LCNs ignored for a common user or
// an arranged list, NVOD channels appended invalid, radio numbers pushed, the LCN tie of sort
// type 22, the types without an order of their own), the unnumbered placement, the deletion's
// closed gap, and the list's add and delete commands over services of a real SI manager.
#include <gtest/gtest.h>

#include "channel_si_env.h"

namespace {

using usertest::Ch;
using usertest::kFrequency;

// One list is used again for case after case, so whatever a case changes on the list or the user
// has to be put back before the next.
class ChannelInsertTest : public usertest::ChannelSiTest {
 protected:
  // The list is emptied before the sort type changes, and the new type is set before channels are
  // placed, because the array a channel belongs to depends on its type and the sort type together.
  // Clearing the arranged flag keeps one case's setting out of the next.
  void reset(uint16_t sortType, const std::vector<Ch> &channels) {
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    list->sortType = sortType;
    list->flags &= ~CHANNELLIST_FLAG_ARRANGED;
    for (const Ch &c : channels) channel(c);
  }
};

// A row's channel gives service id, number, type, validity and LCN in that order, with the
// frequency last; 0xFFFF stands for no number or no LCN. Expected entries read "service id:number"
// in list order. With inserted false, the list is expected to return a channel it already holds.
struct InsertCase {
  const char *label;
  uint16_t sortType;
  bool common;
  bool arranged;
  std::vector<Ch> channels;
  Ch added;
  std::vector<std::string> expected;
  bool inserted = true;
};

TEST_F(ChannelInsertTest, EachSortTypesStrategy) {
  // Some numbers traced: with 1, 2, 3, 7 and 8 taken, the newcomer's LCN claims 7 and the old
  // holder drops to 4, the first free number. Under sort type 2 the newcomer takes 4, after the
  // last television number 3; radio 4 and 5 become 5 and 6, and radio 7 stays, because the unused
  // 6 absorbs the push. Under sort type 13, LCN 15 falls between 10 and 20, so the newcomer
  // becomes number 2 and the old 2 becomes 3.
  const InsertCase cases[] = {
      {"a duplicate within 4,096 stands for the service", 1, false, false, {{1, 1}, {2, 2}},
       {2, 0xFFFF, 1, true, 0xFFFF, true, kFrequency + 4096}, {"1:1", "2:2"}, false},
      {"type: the first gap", 1, false, false, {{1, 1}, {2, 2}, {3, 4}}, {9, 0}, {"1:1", "2:2", "9:3", "3:4"}},
      {"LCN 7 under sort type 11: the holder of 7 moves to the first free number", 11, false, false,
       {{1, 1}, {2, 2}, {3, 3}, {4, 7, 1, true, 7}, {5, 8}}, {9, 0, 1, true, 7},
       {"1:1", "2:2", "3:3", "4:4", "9:7", "5:8"}},
      {"a common user ignores the LCN: the first free number", 11, true, false, {{1, 1}, {2, 2}, {3, 7}},
       {9, 0, 1, true, 7}, {"1:1", "2:2", "9:3", "3:7"}},
      {"an arranged list ignores the LCN", 11, false, true, {{1, 1}, {2, 2}, {3, 7}}, {9, 0, 1, true, 7},
       {"1:1", "2:2", "9:3", "3:7"}},
      {"an NVOD time-shifted channel is appended invalid", 11, false, false, {{1, 1}, {2, 2}}, {9, 0, 5, true, 1},
       {"1:1", "2:2", "9:65535"}},
      {"an NVOD channel under sort type 1 too", 1, false, false, {{1, 1}}, {9, 0, 5}, {"1:1", "9:65535"}},
      {"sort type 2: a television channel at the end pushes the radio numbers", 2, false, false,
       {{1, 1}, {2, 2}, {3, 3}, {11, 4, 2}, {12, 5, 2}, {13, 7, 2}}, {9, 0},
       {"1:1", "2:2", "3:3", "9:4", "11:5", "12:6", "13:7"}},
      {"sort type 9: by service id", 9, false, false, {{1, 1}, {5, 2}, {7, 3}}, {6, 0},
       {"1:1", "5:2", "6:3", "7:4"}},
      {"sort type 13: by LCN, numbered on", 13, false, false,
       {{1, 1, 1, true, 10}, {2, 2, 1, true, 20}, {3, 0xFFFF, 1, false}}, {9, 0, 1, true, 15},
       {"1:1", "9:2", "2:3", "3:65535"}},
      {"sort type 22: an equal LCN of a lower service id stays first", 22, false, false,
       {{1, 1, 1, true, 5}, {2, 2, 1, true, 8}}, {9, 0, 1, true, 5}, {"1:1", "9:2", "2:3"}},
      {"sort type 22: an equal LCN of a higher service id goes after the new one", 22, false, false,
       {{10, 1, 1, true, 5}, {20, 2, 1, true, 8}}, {9, 0, 1, true, 5}, {"9:1", "10:2", "20:3"}},
      {"sort type 12: equal LCNs share their number", 12, false, false,
       {{1, 4, 1, true, 4}, {2, 10, 1, true, 10}, {3, 12, 1, true, 12}}, {9, 0, 1, true, 10},
       {"1:4", "2:10", "9:10", "3:12"}},
      {"sort type 3 has no order of its own: appended with the first free number", 3, false, false,
       {{1, 1}, {2, 2}}, {9, 0}, {"1:1", "2:2", "9:3"}},
      {"sort type 16 likewise, before the unavailable channels", 16, false, false,
       {{1, 1}, {2, 3}, {4, 0xFFFF, 1, false}}, {9, 0}, {"1:1", "2:3", "9:2", "4:65535"}},
  };
  for (const InsertCase &c : cases) {
    SCOPED_TRACE(c.label);
    reset(c.sortType, c.channels);
    // The property is written in every pass, 0 included, so a common-user case does not affect the
    // rows after it.
    DvbUser_setProperty(manager->users[0], 8, c.common ? 1 : 0);
    if (c.arranged) list->flags |= CHANNELLIST_FLAG_ARRANGED;
    UserChannel *added = fresh(c.added);
    // The start value is neither 0 nor 1, so both checks below prove that the call wrote the
    // result.
    int valid = -1;
    UserChannel *r = ChannelList_insert(list, added, &valid);
    if (c.inserted) {
      EXPECT_EQ(r, added);
      EXPECT_EQ(valid, 0);
    } else {
      // The returned pointer is the channel already in the list, and valid tells that it is a
      // valid one. The new record was not taken over, so it is still the caller's to give back to
      // the pool.
      EXPECT_NE(r, added);
      EXPECT_EQ(valid, 1);
      list->pool->free(list->pool, added, 0);
    }
    EXPECT_EQ(numbers(), c.expected);
  }
  DvbUser_setProperty(manager->users[0], 8, 0);
  EXPECT_EQ(ChannelList_insert(nullptr, nullptr, nullptr), nullptr);
  // Without a strategy the insertion returns null and leaves the list empty, so the record is
  // released here as well.
  reset(20, {});
  UserChannel *c = fresh({9, 0});
  EXPECT_EQ(ChannelList_insert(list, c, nullptr), nullptr) << "a sort type without a strategy";
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0), 0);
  list->pool->free(list->pool, c, 0);
}

// The unnumbered placement and the deletion that closes the gap.
TEST_F(ChannelInsertTest, AddingWithoutNumbersAndDeleting) {
  // The steps build on each other: five channels, one deleted, one refreshed in place and one
  // appended. Later indexes and return values depend on the earlier steps.
  reset(1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  UserChannel *dup = fresh({3, 0});
  UserChannel *placed = nullptr;
  // A refused duplicate still reports the holder through placed: service 3 sits at index 2.
  EXPECT_EQ(ChannelList_add(list, dup, &placed, 0), -2) << "a valid duplicate";
  EXPECT_EQ(placed, list->arrays[ChannelList_listIndex(1, 1)][2]);
  // With no list the out pointer is cleared, so the holder found by the call before does not
  // linger in it.
  EXPECT_EQ(ChannelList_add(nullptr, dup, &placed, 0), -1);
  EXPECT_EQ(placed, nullptr);
  list->pool->free(list->pool, dup, 0);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"1:1", "2:2", "3:3", "4:4", "5:5"}));

  UserChannel *three = list->arrays[ChannelList_listIndex(1, 1)][2];
  // Deleting number 3 moves the later channels down by one: service 4 goes from 4 to 3 and service
  // 5 from 5 to 4.
  EXPECT_EQ(ChannelList_deleteChannel(list, three, 0), 1);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"1:1", "2:2", "4:3", "5:4"}));
  UserChannel *stranger = fresh({8, 1});
  // A channel that is not in the list, like a null one, gives 0, and the record stays usable for
  // the steps below.
  EXPECT_EQ(ChannelList_deleteChannel(list, stranger, 0), 0);
  EXPECT_EQ(ChannelList_deleteChannel(list, nullptr, 0), 0);

  // An unavailable channel of the service takes the new channel's data.
  list->arrays[ChannelList_listIndex(1, 1)][3]->flag &= ~USERCHANNEL_FLAG_VALID;
  // After the deletion service 5 is at index 3. Giving this record the same service id makes the
  // add meet that channel, now without its valid flag, instead of appending.
  stranger->service_id = 5;
  stranger->lock = 1;
  stranger->logic_channel = 42;
  // The result is the index of the refreshed channel, 3. The values are copied into the existing
  // record, so the one passed in is not part of the list and is released below.
  EXPECT_EQ(ChannelList_add(list, stranger, &placed, 0), 3);
  EXPECT_EQ(placed->lock, 1);
  EXPECT_EQ(placed->logic_channel, 42);
  list->pool->free(list->pool, stranger, 0);
  UserChannel *appended = fresh({7, 0});
  // Four channels remained, so the appended one gets index 4. It is given 0xFFFF rather than a
  // free number.
  EXPECT_EQ(ChannelList_add(list, appended, &placed, 0), 4);
  EXPECT_EQ(appended->user_channel, 0xFFFF);
  // Five records: the four left after the deletion plus the appended one. A leaked duplicate,
  // deleted channel or refreshed source would raise the count.
  EXPECT_EQ(UsrChunk_usedCount(list->pool), 5);

  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETE_NTH, 0, 2, 0), 0) << "valid2 other than 1";
  // With service 1 gone from the front, service 2 moves up to number 1.
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETE_NTH, 0, 1, 0), 1);
  EXPECT_EQ(numbers().front(), "2:1");
}

// The list's add command: a channel of a service the list refuses stays with the caller, a new
// one is inserted, and one over an unavailable channel of its service refreshes that channel.
TEST_F(ChannelInsertTest, TheAddCommand) {
  // Sort type 11 numbers by LCN, so the number a channel receives shows that its LCN was used.
  reset(11, {});
  auto serviceWithLcn = [&](uint16_t sid, uint16_t lcn) {
    SDTService *s = service(sid);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, 1, 0);
    SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, lcn, 0);
    return s;
  };
  UserChannel *out = nullptr;
  // This record has no service, so the command returns 0 and does not take it; the caller frees
  // it.
  UserChannel *refused = fresh({5, 0});
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_ADD, reinterpret_cast<intptr_t>(refused),
                                   reinterpret_cast<intptr_t>(&out), 0),
            0)
      << "no service";
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_ADD, 0, reinterpret_cast<intptr_t>(&out), 0), 0);
  list->pool->free(list->pool, refused, 0);

  UserChannel *first = fresh({5, 0, 1, true, 3});
  first->service = serviceWithLcn(5, 3);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_ADD, reinterpret_cast<intptr_t>(first),
                                   reinterpret_cast<intptr_t>(&out), 0),
            1);
  EXPECT_EQ(out, first);
  // The record came with number 0; in the empty list it gets its LCN, 3.
  EXPECT_EQ(first->user_channel, 3);

  // Clearing the valid flag makes the next add of the same service a refresh instead of a refused
  // duplicate.
  first->flag &= ~USERCHANNEL_FLAG_VALID;
  UserChannel *again = fresh({5, 0, 1, true, 3});
  again->service = first->service;
  // These three values differ from the first record's, so finding them there afterwards proves
  // that they were copied.
  again->setting1 = 77;
  again->lock = 1;
  again->flag |= USERCHANNEL_FLAG_HIDE;
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_ADD, reinterpret_cast<intptr_t>(again),
                                   reinterpret_cast<intptr_t>(&out), 0),
            1);
  EXPECT_EQ(out, first) << "the unavailable channel is kept";
  EXPECT_EQ(first->setting1, 77);
  EXPECT_EQ(first->lock, 1);
  EXPECT_TRUE(first->flag & USERCHANNEL_FLAG_HIDE);
  EXPECT_TRUE(first->flag & USERCHANNEL_FLAG_NEW);
  // On a refresh the command itself returns the passed record to the pool. The test must not free
  // it or use it again, unlike the refused one above.
  EXPECT_EQ(UsrChunk_usedCount(list->pool), 1) << "the new record released";
}

}  // namespace

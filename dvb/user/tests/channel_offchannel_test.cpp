// Where the viewer was: playing channels sets the off-channel of their type, the last channel
// and the history; the off-channel moves when its channel goes, and its type moves along the
// types when a whole type goes; the off-channel read back by type, for television or radio by
// the later setting, and the last channels cleared by type.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "channel_si_env.h"
#include "compress_file.h"
#include "dvb_user_manager.h"

namespace {

using usertest::Ch;

class OffChannel : public usertest::ChannelSiTest {
 protected:
  void SetUp() override {
    ChannelSiTest::SetUp();
    list->sortType = 1;  // arrays by type
    a = channel({.sid = 1, .number = 1});
    b = channel({.sid = 2, .number = 2});
    c = channel({.sid = 3, .number = 3});
    r = channel({.sid = 11, .number = 1, .type = 2});
    t = channel({.sid = 21, .number = 1, .type = 3});
    ctrl(56);  // no off-channel of any type yet
  }
  intptr_t ctrl(int command, intptr_t p = 0, intptr_t valid2 = 0) {
    return ChannelList_invokeCtrl(list, command, p, valid2, 0);
  }
  intptr_t play(UserChannel *ch) { return ctrl(57, reinterpret_cast<intptr_t>(ch)); }
  UserChannel *get(int command, intptr_t p, intptr_t valid2 = 0) {
    return reinterpret_cast<UserChannel *>(ctrl(command, p, valid2));
  }
  std::vector<UserChannel *> history() const {
    std::vector<UserChannel *> out;
    for (UserChannel *h : list->history)
      if (h) out.push_back(h);
    return out;
  }
  uint32_t saveFlags() const { return manager->saveFlags; }
  UserChannel *a = nullptr, *b = nullptr, *c = nullptr, *r = nullptr, *t = nullptr;
};

TEST_F(OffChannel, PlayingSetsTheOffChannelTheLastChannelAndTheHistory) {
  ASSERT_EQ(play(a), 1);
  EXPECT_EQ(get(64, 0), a);
  EXPECT_EQ(list->offType, 1);
  ASSERT_EQ(play(b), 1);
  ASSERT_EQ(play(r), 1);
  EXPECT_EQ(ctrl(CHANNELS_INVOKE_GET_LAST_TYPE), 1);
  EXPECT_EQ(history(), (std::vector<UserChannel *>{r, b, a}));
  EXPECT_EQ(get(71, 0x10002), b) << "the last television or radio channel before the current one";
  EXPECT_EQ(get(71, 0xFFFF), b);
  EXPECT_EQ(get(71, 1), b) << "the first play leaves no last type: B was recorded as its own last channel";
  EXPECT_EQ(get(64, 1), b) << "television's off-channel";
  EXPECT_EQ(get(64, 0), r);
  EXPECT_EQ(ctrl(65, -1), 1) << "R's number";
  EXPECT_EQ(ctrl(66), 2);
  // A third television channel keeps two of its type: A goes.
  ASSERT_EQ(play(c), 1);
  EXPECT_EQ(history(), (std::vector<UserChannel *>{c, r, b}));
}

TEST_F(OffChannel, PlayingTheSameChannelTwiceChangesNothingTheSecondTime) {
  ASSERT_EQ(play(a), 1);
  ASSERT_EQ(play(b), 1);
  const uint16_t last = list->lastNumber[1];
  UserManager_setSaveFlag(0, 0);
  ASSERT_EQ(play(b), 1);
  EXPECT_EQ(list->lastNumber[1], last);
  EXPECT_EQ(history(), (std::vector<UserChannel *>{b, a}));
  EXPECT_EQ(saveFlags() & 8u, 0u);
  ASSERT_EQ(play(c), 1);
  EXPECT_NE(saveFlags() & 8u, 0u);
}

// Twenty channels of twenty types fill the history; a channel of yet another type finds no
// room (no empty entry, no second entry of its type) and leaves it as it was, while it still
// becomes the off-channel.
TEST_F(OffChannel, AFullHistoryWithoutRoomForTheTypeStaysAsItWas) {
  std::vector<UserChannel *> played;
  for (uint16_t i = 0; i < CHANNELLIST_HISTORY; ++i) {
    played.push_back(channel({.sid = static_cast<uint16_t>(100 + i), .number = 1, .type = static_cast<uint16_t>(100 + i)}));
    ASSERT_EQ(play(played.back()), 1);
  }
  const std::vector<UserChannel *> full(played.rbegin(), played.rend());
  ASSERT_EQ(history(), full);
  UserChannel *other = channel({.sid = 200, .number = 1, .type = 200});
  ASSERT_EQ(play(other), 1);
  EXPECT_EQ(history(), full);
  EXPECT_EQ(list->offType, 200);
  // A type the history holds once has no room either: only a second entry of the type gives
  // its place.
  UserChannel *again = channel({.sid = 201, .number = 2, .type = 105});
  ASSERT_EQ(play(again), 1);
  EXPECT_EQ(history(), full);
}

TEST_F(OffChannel, UnusableChannelsAreRefused) {
  EXPECT_EQ(play(nullptr), -1);
  UserChannel *hidden = channel({.sid = 5, .number = 5, .valid = false});
  EXPECT_EQ(play(hidden), -1);
  EXPECT_EQ(list->offType, 0);
}

// The off-channel's channel removed: the first shown channel of its type takes over; every
// channel of the type removed: offType moves on in the order of the types.
TEST_F(OffChannel, RemovingChannelsMovesTheOffChannel) {
  ASSERT_EQ(play(t), 1);
  ASSERT_EQ(play(r), 1);
  ASSERT_EQ(play(b), 1);
  ASSERT_EQ(ChannelList_deleteChannel(list, b, 0), 1);
  EXPECT_EQ(list->offServiceId[1], 1) << "A, the first of its type";
  EXPECT_EQ(list->offType, 1);
  EXPECT_TRUE(history().empty());
  ASSERT_EQ(ChannelList_deleteChannel(list, a, 0), 1);
  ASSERT_EQ(ChannelList_deleteChannel(list, c, 0), 1);
  EXPECT_EQ(list->offNumber[1], 0xFFFF);
  EXPECT_EQ(list->offType, 2) << "radio comes next";
  ASSERT_EQ(ChannelList_deleteChannel(list, r, 0), 1);
  EXPECT_EQ(list->offType, 3) << "then teletext";
  ASSERT_EQ(ChannelList_deleteChannel(list, t, 0), 1);
  EXPECT_EQ(list->offType, 0);
}

// Every type with an off-channel (operator 54, where time-shifted channels are ordinary ones):
// each whole type removed in turn moves offType to the next type of the order 1, 2, 3, 12, 16,
// 129, 6, 0xFFFE, 5 that has one, and to 0 after the last.
TEST_F(OffChannel, WholeTypesRemovedMoveTheOffTypeAlongTheOrderOfTheTypes) {
  setOperator(54);
  const std::vector<int> order = {1, 2, 3, 12, 16, 0x81, 6, 0xFFFE, 5};
  std::vector<std::vector<UserChannel *>> byType = {{a, b, c}, {r}, {t}};
  for (size_t i = 3; i < order.size(); ++i)
    byType.push_back({channel({.sid = static_cast<uint16_t>(40 + i), .number = 1, .type = static_cast<uint16_t>(order[i])})});
  for (size_t i = order.size(); i-- > 0;) ASSERT_EQ(play(byType[i].front()), 1) << order[i];
  ASSERT_EQ(list->offType, 1);
  for (size_t i = 0; i < order.size(); ++i) {
    for (UserChannel *ch : byType[i]) ASSERT_EQ(ChannelList_deleteChannel(list, ch, 0), 1) << order[i];
    EXPECT_EQ(list->offType, i + 1 < order.size() ? order[i + 1] : 0) << "type " << order[i] << " removed";
  }
}

struct ByTypeCase {
  const char *label;
  bool tv, radio;
  int offType;
  uint64_t tvTime, radioTime;
  int expected;  // 0 null, 1 the television channel, 2 the radio channel
};

const ByTypeCase kByType[] = {
    {"Neither", false, false, 1, 0, 0, 0},
    {"OnlyRadio", false, true, 1, 0, 5, 2},
    {"OffTypeRadio", true, true, 2, 9, 5, 2},
    {"LaterRadio", true, true, 3, 5, 9, 2},
    {"LaterTelevision", true, true, 3, 9, 5, 1},
    {"EqualTimesTelevision", true, true, 3, 7, 7, 1},
};

void PrintTo(const ByTypeCase &k, std::ostream *os) { *os << k.label; }

class OffChannelByType : public OffChannel, public ::testing::WithParamInterface<ByTypeCase> {};

TEST_P(OffChannelByType, TelevisionOrRadio) {
  const ByTypeCase &k = GetParam();
  if (k.tv) { ASSERT_EQ(play(b), 1); }
  if (k.radio) { ASSERT_EQ(play(r), 1); }
  list->offType = static_cast<uint16_t>(k.offType);
  list->offTime[1] = k.tvTime;
  list->offTime[2] = k.radioTime;
  UserChannel *expected = k.expected == 1 ? b : k.expected == 2 ? r : nullptr;
  EXPECT_EQ(get(68, 0x10002), expected);
  if (!k.tv && !k.radio) { EXPECT_TRUE(logged("no channel list in audio and video  type = 3")); }
}

INSTANTIATE_TEST_SUITE_P(Cases, OffChannelByType, ::testing::ValuesIn(kByType),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(OffChannel, TheNvodTypeHasNoOffChannelToGive) {
  UserChannel *n = channel({.sid = 31, .number = 1, .type = 5, .valid = false});
  ASSERT_EQ(play(n), 1);
  EXPECT_EQ(list->offServiceId[9], 31);
  EXPECT_EQ(list->offNumber[9], 0xFFFF);
  EXPECT_EQ(get(68, 5), nullptr);
  EXPECT_EQ(list->offType, 0) << "an NVOD reference is not what is on";
}

TEST_F(OffChannel, ClearingTheLastChannelsOfATypeKeepsTheCurrentAndTheOthers) {
  for (UserChannel *ch : {a, r, b, t}) ASSERT_EQ(play(ch), 1);
  ASSERT_EQ(history(), (std::vector<UserChannel *>{t, b, r, a}));
  ctrl(72, 1);
  EXPECT_EQ(history(), (std::vector<UserChannel *>{t, r}));
  EXPECT_EQ(list->lastNumber[1], 0);
  ctrl(72, 0);
  EXPECT_EQ(history(), (std::vector<UserChannel *>{t}));
  EXPECT_EQ(ctrl(CHANNELS_INVOKE_GET_LAST_TYPE), 0);
}

// Command 58 without keep: the first shown channel of each type, offType the first type met.
TEST_F(OffChannel, ComputedOffChannelsAreTheFirstOfEachType) {
  ASSERT_EQ(play(c), 1);
  ASSERT_EQ(ctrl(58, 0), 1);
  EXPECT_EQ(list->offServiceId[1], 1);
  EXPECT_EQ(list->offServiceId[2], 11);
  EXPECT_EQ(list->offServiceId[3], 21);
  EXPECT_EQ(list->offType, 1);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(ctrl(CHANNELS_INVOKE_IS_OFFCHANNEL_LOADED), 1);
  // With keep the stored off-channel that still stands stays.
  ASSERT_EQ(play(c), 1);
  ASSERT_EQ(ctrl(58, 1), 1);
  EXPECT_EQ(list->offServiceId[1], 3);
  EXPECT_EQ(get(68, 1), c);
}

}  // namespace

namespace {

// Two lists' off-channel records in one record file: read back in order, the first skipped
// leaves its list alone and the second still finds its own record; a record of another channel
// count is read past and not applied.
TEST_F(OffChannel, RecordsOfTwoListsReadBackInOrder) {
  ASSERT_EQ(play(r), 1);
  ASSERT_EQ(play(b), 1);
  b->volume = 33;
  b->stat_times = 7;
  ChannelList *other = ChannelList_new(nullptr, list->pool);
  ASSERT_NE(other, nullptr);
  other->sortType = 1;
  auto *x = static_cast<UserChannel *>(UserChannel_new(other, other->pool, 0, 0, 0));
  x->service_id = 77;
  x->frequency = usertest::kFrequency;
  x->type = 1;
  x->user_channel = 9;
  x->flag = USERCHANNEL_FLAG_VALID;
  ASSERT_EQ(ChannelList_append(other, x), 1);
  ChannelList_invokeCtrl(other, 56, 0, 0, 0);
  ASSERT_EQ(ChannelList_invokeCtrl(other, 57, reinterpret_cast<intptr_t>(x), 0, 0), 1);

  CompressFile *out = compress_file_open("dvb_offchannel_test", "w", 1, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ctrl(17, reinterpret_cast<intptr_t>(out)), 1);
  EXPECT_EQ(ChannelList_invokeCtrl(other, 17, reinterpret_cast<intptr_t>(out), 0, 0), 1);
  ASSERT_EQ(compress_file_close(out), 1);

  // Both lists forget, then read: the first record skipped, the second applied.
  ctrl(56);
  b->volume = 0;
  ChannelList_invokeCtrl(other, 56, 0, 0, 0);
  CompressFile *in = compress_file_open("dvb_offchannel_test", "r", 1, 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ctrl(14, reinterpret_cast<intptr_t>(in), 1), 1);
  EXPECT_EQ(list->offNumber[1], 0xFFFF) << "skipped";
  EXPECT_EQ(b->volume, 0);
  EXPECT_EQ(ChannelList_invokeCtrl(other, 14, reinterpret_cast<intptr_t>(in), 0, 0), 1);
  EXPECT_EQ(other->offServiceId[1], 77);
  EXPECT_EQ(other->offNumber[1], 9);
  EXPECT_EQ(other->offType, 1);
  compress_file_close(in);

  // The first record again, applied; then read into the other list, whose count differs.
  in = compress_file_open("dvb_offchannel_test", "r", 1, 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ctrl(14, reinterpret_cast<intptr_t>(in)), 1);
  EXPECT_EQ(list->offServiceId[1], 2);
  EXPECT_EQ(list->offNumber[1], 2);
  EXPECT_EQ(list->offServiceId[2], 11);
  EXPECT_EQ(list->offType, 1);
  EXPECT_EQ(b->volume, 33);
  EXPECT_EQ(b->stat_times, 7);
  EXPECT_EQ(ctrl(CHANNELS_INVOKE_IS_OFFCHANNEL_LOADED), 1);
  compress_file_close(in);
  in = compress_file_open("dvb_offchannel_test", "r", 1, 0);
  ASSERT_NE(in, nullptr);
  other->offNumber[1] = 4;
  EXPECT_EQ(ChannelList_invokeCtrl(other, 14, reinterpret_cast<intptr_t>(in), 0, 0), 0);
  EXPECT_TRUE(logged("value16 != channellen error"));
  EXPECT_EQ(other->offNumber[1], 9) << "corrected from its channel, the record not applied";
  EXPECT_EQ(ChannelList_invokeCtrl(other, 14, reinterpret_cast<intptr_t>(in), 0, 0), 1) << "the next record aligned";
  compress_file_close(in);
  ChannelList_invokeCtrl(other, CHANNELS_INVOKE_DELETEALL, 0, 0, 1);
}

}  // namespace

namespace {

// The navigation list of every shown channel, from the off-channel: next and previous wrap at
// both ends, peek leaves the cursor, a favourites key lists the favourites only.
TEST_F(OffChannel, NavigationStepsFromTheOffChannelAndWraps) {
  list->navConfigMode = 0;  // every channel (the configuration's 2 keeps to the off-channel's type)
  EXPECT_EQ(ChannelList_navigate(list, 1, 0), nullptr) << "no off-channel yet";
  ASSERT_EQ(play(b), 1);
  EXPECT_EQ(get(44, 1, 1), c) << "peek";
  EXPECT_EQ(get(44, 1, 1), c) << "the cursor stayed";
  EXPECT_EQ(get(44, 0, 0), a);
  ASSERT_EQ(play(a), 1);
  EXPECT_EQ(get(44, 0, 0), t) << "previous from the first wraps to the last";
  ASSERT_EQ(play(t), 1);
  EXPECT_EQ(get(44, 1, 0), a) << "next from the last wraps to the first";
  // Under the configured mode the list keeps to the off-channel's type.
  list->navConfigMode = 2;
  list->navState = 0;
  ASSERT_EQ(play(c), 1);
  EXPECT_EQ(get(44, 1, 0), a) << "after C the television list wraps to A";
}

TEST_F(OffChannel, TheFavouritesKeyListsFavouriteSlotZero) {
  a->favorites[0] = 0x1001;
  c->favorites[0] = 0x1002;
  r->favorites[0] = 0x1003;
  ASSERT_EQ(play(a), 1);
  EXPECT_EQ(ctrl(73, 8), 1);
  EXPECT_EQ(get(44, 1, 0), c);
  EXPECT_EQ(list->navCount, 3) << "A, C and R";
  EXPECT_EQ(ctrl(73, 0), 0);
}

TEST_F(OffChannel, NavigationWithoutChannelsIsNull) {
  ASSERT_EQ(play(a), 1);
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  EXPECT_EQ(ChannelList_navigate(list, 1, 0), nullptr);
  EXPECT_EQ(ChannelList_navigate(list, 0, 1), nullptr);
}

}  // namespace

// The viewing statistics of the current user's channel list on the test clock: the minute
// ticks that count the current channel, the week's end told to the pages and the counts
// cleared five ticks later, and the ranking of the most watched channels.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "channel_list.h"
#include "dvb_sdt.h"
#include "dvb_user.h"
#include "user_time_env.h"

namespace {

class ChannelStatistics : public usertest::UserTimeTest {
 protected:
  void SetUp() override {
    UserTimeTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(restart());
    list_ = static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList);
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    if (me) UserManager_destroy(me);
    me = nullptr;
    UserTimeTest::TearDown();
  }
  UserChannel *place(uint16_t type) {
    auto *c = static_cast<UserChannel *>(UserChannel_new(list_, &me->chunks.memChannel, 0, 0, 1));
    EXPECT_NE(c, nullptr);
    c->type = type;
    c->flag |= USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list_, c), 1);
    return c;
  }
  // The channel becomes the current one, playing or not.
  void watch(UserChannel *c, bool playing) {
    list_->offChannel = c;
    if (playing) c->flag |= USERCHANNEL_FLAG_PLAYING;
    else c->flag &= ~USERCHANNEL_FLAG_PLAYING;
  }
  uint32_t week() const { return list_->flags & CHANNELLIST_FLAG_WEEK; }
  static int weekEnds() {
    int n = 0;
    for (const auto &[code, argument] : pageEvents()) n += code == 8340 && argument == 0;
    return n;
  }
  ChannelList *list_ = nullptr;
};

TEST_F(ChannelStatistics, AViewingCountsFromItsFifthMinute) {
  struct Case {
    int ticks;
    uint16_t times, duration;
  } cases[] = {{4, 0, 0}, {5, 1, 5}, {7, 1, 7}};
  for (const Case &k : cases) {
    UserChannel *c = place(1);
    watch(c, true);
    for (int i = 0; i < k.ticks; ++i) EXPECT_EQ(UserChannel_schedule(list_), 0) << "no clock: no week test";
    watch(c, false);
    EXPECT_EQ(UserChannel_schedule(list_), 0);
    EXPECT_EQ(list_->playTimes, 0);
    EXPECT_EQ(c->stat_times, k.times) << k.ticks << " ticks";
    EXPECT_EQ(c->stat_duration, k.duration) << k.ticks << " ticks";
  }
  list_->offChannel = nullptr;
  EXPECT_EQ(UserChannel_schedule(list_), 0) << "no current channel";
  EXPECT_EQ(UserChannel_schedule(nullptr), -1);
}

TEST_F(ChannelStatistics, TicksComeFromTheUsersTimerAtMostOncePerMinute) {
  UserChannel *c = place(1);
  watch(c, true);
  DvbUser *user = UserManager_getCurrentUser();
  struct Step {
    uint32_t ms;
    uint16_t playTimes;
  } steps[] = {{1000, 0}, {60001, 1}, {120001, 1}, {120002, 2}, {0xFFFFF000u, 3}, {0x0000F000u, 4}};
  for (const Step &s : steps) {
    DvbUser_procEvent(user, 0, 0, static_cast<intptr_t>(s.ms));
    EXPECT_EQ(list_->playTimes, s.playTimes) << std::hex << s.ms;
  }
  // The clock moved back: the last tick moves with it.
  const uint32_t last = list_->lastTick;
  ChannelList_onTimer(list_, 1, 3, 5000);
  EXPECT_EQ(list_->lastTick, last - 5000);
  // The sleep ends by the next tick's due time at the latest, once ticks run.
  list_->lastTick = 0;
  int64_t first = 500000;
  ChannelList_onTimer(list_, 1, 2, reinterpret_cast<intptr_t>(&first));
  EXPECT_EQ(first, 500000) << "before the first tick the manager's wait decides";
  list_->lastTick = 100000;
  int64_t until = 500000;
  ChannelList_onTimer(list_, 1, 2, reinterpret_cast<intptr_t>(&until));
  EXPECT_EQ(until, 160000);
  until = 120000;
  ChannelList_onTimer(list_, 1, 2, reinterpret_cast<intptr_t>(&until));
  EXPECT_EQ(until, 120000);
}

TEST_F(ChannelStatistics, TheWeeksEndIsToldOncePerArrayWithStatisticsThenTheCountsGo) {
  UserChannel *tv = place(1);
  UserChannel *radio = place(2);
  UserChannel *other = place(1);
  watch(tv, false);
  const int64_t monday = at(2026, 3, 2, 20, 30, 15);
  setNow(monday);
  EXPECT_EQ(UserChannel_schedule(list_), 1);
  EXPECT_EQ(list_->weekStart, static_cast<uint32_t>(at(2026, 3, 2, 0, 0, 0))) << "the first week starts at midnight";
  EXPECT_EQ(weekEnds(), 0);

  // A week later without statistics: a new week, nothing told.
  setNow(monday + 604800 + 3600);
  EXPECT_EQ(UserChannel_schedule(list_), 1);
  EXPECT_EQ(weekEnds(), 0);
  EXPECT_EQ(week(), 0u);
  EXPECT_EQ(list_->weekStart, static_cast<uint32_t>(at(2026, 3, 9, 0, 0, 0)));

  // With statistics in the TV and the radio array: told twice.
  tv->stat_times = 2;
  tv->stat_duration = 30;
  radio->stat_times = 1;
  radio->stat_duration = 9;
  setNow(monday + 2 * 604800 + 7200);
  EXPECT_EQ(UserChannel_schedule(list_), 1);
  EXPECT_EQ(weekEnds(), 2);
  EXPECT_EQ(week(), 1u);
  // Five more ticks keep the counts for the pages' ranking; the next clears them.
  for (uint32_t w = 2; w <= 5; ++w) {
    EXPECT_EQ(UserChannel_schedule(list_), 1);
    EXPECT_EQ(week(), w);
    EXPECT_EQ(tv->stat_times, 2);
  }
  EXPECT_EQ(UserChannel_schedule(list_), 1);
  EXPECT_EQ(week(), 0u);
  EXPECT_EQ(tv->stat_times, 0);
  EXPECT_EQ(radio->stat_duration, 0);
  EXPECT_EQ(other->stat_times, 0);
}

TEST_F(ChannelStatistics, AViewingInProgressCarriesIntoTheNewWeek) {
  UserChannel *tv = place(1);
  UserChannel *radio = place(2);
  radio->stat_times = 4;
  tv->stat_times = 3;
  tv->stat_duration = 50;
  watch(tv, true);
  list_->flags |= 1;  // the week's end has been told
  list_->playTimes = 5;
  for (int i = 0; i < 5; ++i) UserChannel_schedule(list_);
  EXPECT_EQ(week(), 0u);
  EXPECT_EQ(tv->stat_times, 1);
  EXPECT_EQ(tv->stat_duration, 5);
  EXPECT_EQ(list_->playTimes, 5);
  EXPECT_EQ(radio->stat_times, 0);
}

TEST_F(ChannelStatistics, TheRankingHasTheMostViewingsFirstAndTheLongerOnAhead) {
  const std::pair<uint16_t, uint16_t> counts[] = {{3, 20}, {5, 10}, {3, 40}, {9, 90}, {0, 70}};
  std::vector<UserChannel *> channels;
  for (const auto &[times, duration] : counts) {
    UserChannel *c = place(1);
    c->stat_times = times;
    c->stat_duration = duration;
    channels.push_back(c);
  }
  channels[3]->flag |= USERCHANNEL_FLAG_HIDE;
  std::vector<UserChannel *> out(channels.size() + 1, nullptr);
  ASSERT_EQ(ChannelList_invokeCtrl(list_, CHANNELS_INVOKE_GET_FAVORITE_RANKING, reinterpret_cast<intptr_t>(out.data()), 1, 0), 3);
  EXPECT_EQ(out[0], channels[1]);
  EXPECT_EQ(out[1], channels[2]);
  EXPECT_EQ(out[2], channels[0]);
  EXPECT_EQ(out[3], nullptr);
}

TEST_F(ChannelStatistics, ThousandsOfChannelsAreRankedWithoutAFixedArea) {
  // More channels with viewings than the 1,024 an ordering once held.
  std::vector<UserChannel *> channels;
  for (int i = 0; i < 1500; ++i) {
    UserChannel *c = place(1);
    if (!c) break;
    c->stat_times = static_cast<uint16_t>(i % 40 + 1);
    c->stat_duration = static_cast<uint16_t>(i);
    channels.push_back(c);
  }
  std::vector<UserChannel *> out(channels.size() + 1, nullptr);
  const auto n = ChannelList_invokeCtrl(list_, CHANNELS_INVOKE_GET_FAVORITE_RANKING, reinterpret_cast<intptr_t>(out.data()), 1, 0);
  ASSERT_EQ(n, static_cast<intptr_t>(channels.size()));
  for (size_t i = 1; i < channels.size(); ++i) {
    const UserChannel *a = out[i - 1], *b = out[i];
    ASSERT_TRUE(a->stat_times > b->stat_times || (a->stat_times == b->stat_times && a->stat_duration >= b->stat_duration)) << i;
  }
  EXPECT_EQ(out[channels.size()], nullptr);
}

}  // namespace

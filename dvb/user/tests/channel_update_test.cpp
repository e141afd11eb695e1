// The list update's edges over the DVB shell with its recording "control" table: an arranged
// list asked for a sorting update only tells the pages that its channels changed (event 8303),
// and while the DVB module does not answer the search's services an update leaves the list as
// it is; an unknown mode is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "channel_list.h"
#include "channel_sort.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "user_si_env.h"

namespace {

using dvbtest::Recorder;

class ChannelUpdateTest : public usertest::UserSiTest {
 protected:
  void SetUp() override {
    UserSiTest::SetUp();
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    manager = UserManager_create();
    ASSERT_NE(manager, nullptr);
    UserManager_loadUsers(manager);
    list = reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(manager->users[0], 10, 0, 0, 0));
    ASSERT_NE(list, nullptr);
    auto *c = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
    c->service_id = 5;
    c->type = 1;
    c->user_channel = 1;
    c->flag |= USERCHANNEL_FLAG_VALID;
    ASSERT_EQ(ChannelList_append(list, c), 1);
    Recorder::clear();
  }
  void TearDown() override {
    UserManager_destroy(manager);
    UserSiTest::TearDown();
  }
  intptr_t update(intptr_t mode, intptr_t frequency = 0) {
    return ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, mode, frequency, 0);
  }
  intptr_t size() { return ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0); }

  DvbUserManager *manager = nullptr;
  ChannelList *list = nullptr;
};

TEST_F(ChannelUpdateTest, AnArrangedListOnlyTellsThePages) {
  list->flags |= CHANNELLIST_FLAG_ARRANGED;
  EXPECT_EQ(update(2), 1);
  const auto posts = Recorder::named("control.post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].args, (std::vector<uintptr_t>{DVBSI_PAGE_EVENT, 8303, 0}));
  EXPECT_EQ(size(), 1);
  EXPECT_STREQ(list->audioLanguage, "chi");
  EXPECT_TRUE(list->flags & CHANNELLIST_FLAG_ARRANGED) << "not sorted";
}

TEST_F(ChannelUpdateTest, WithoutTheSearchsServicesTheListIsKept) {
  for (intptr_t mode : {4, 5, 6, 2, 3, 7, 8}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(update(mode, 0x02590000), 0);
    EXPECT_EQ(size(), 1) << "never emptied";
  }
  EXPECT_TRUE(Recorder::named("control.post").empty());
  EXPECT_EQ(update(9), -1);
  EXPECT_EQ(update(0), -1);
  EXPECT_EQ(size(), 1);
}

// A sort type chosen anew moves the channels to the arrays of their types under it.
TEST_F(ChannelUpdateTest, ANewSortTypeRegroupsTheArrays) {
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  list->sortType = 11;  // one array
  auto *tv = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
  tv->type = 1;
  ASSERT_EQ(ChannelList_append(list, tv), 1);
  auto *radio = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
  radio->type = 2;
  ASSERT_EQ(ChannelList_append(list, radio), 1);
  ASSERT_EQ(list->counts[0], 2);
  setOperator(58);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 6, 0, 17), 0);
  setOperator(0);
  EXPECT_EQ(list->sortType, 31);
  const int k = ChannelList_listIndex(2, 31);
  ASSERT_NE(k, ChannelList_listIndex(1, 31));
  ASSERT_EQ(list->counts[k], 1);
  EXPECT_EQ(list->arrays[k][0], radio);
  EXPECT_EQ(list->arrays[ChannelList_listIndex(1, 31)][0], tv);
  EXPECT_EQ(size(), 2);
}

}  // namespace

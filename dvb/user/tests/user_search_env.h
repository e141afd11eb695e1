// What the tests over a real search share: the DVB core's test setting with the configuration,
// the event manager and a user manager with its users loaded, and the SI engine of a search over
// the simulator's file tuner (the dump tool's rig); and reading a channel list back.
#ifndef USER_SEARCH_ENV_H
#define USER_SEARCH_ENV_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel_list.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "dvbsi_rig.h"
#include "mc_event.h"

namespace usertest {

// "sid:number" of every channel of the list in list order.
inline std::vector<std::string> listNumbers(const ChannelList *list) {
  std::vector<std::string> out;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < list->counts[k]; ++i)
      out.push_back(std::to_string(list->arrays[k][i]->service_id) + ":" + std::to_string(list->arrays[k][i]->user_channel));
  return out;
}

// The first channel of the service id in list order, or null.
inline UserChannel *channelOf(const ChannelList *list, uint16_t sid) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < list->counts[k]; ++i)
      if (list->arrays[k][i]->service_id == sid) return list->arrays[k][i];
  return nullptr;
}

// What a sort left: the list's order and numbers, the LCNs of some channels (sid, LCN) and the
// list's first number.
inline void expectSorted(const ChannelList *list, const std::vector<std::string> &expected,
                         const std::vector<std::pair<uint16_t, uint16_t>> &lcns, int firstNumber) {
  EXPECT_EQ(listNumbers(list), expected);
  for (const auto &[sid, lcn] : lcns) {
    ASSERT_NE(channelOf(list, sid), nullptr) << sid;
    EXPECT_EQ(channelOf(list, sid)->logic_channel, lcn) << sid;
  }
  EXPECT_EQ(list->firstNumber, firstNumber);
}

class SearchTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    manager_ = UserManager_create();
    ASSERT_NE(manager_, nullptr);
    UserManager_loadUsers(manager_);
  }
  void TearDown() override {
    if (rig_) rig_->stop();
    rig_.reset();
    UserManager_destroy(manager_);
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
  // Searches the files (file i at 259 + i MHz) under the operator. `tables`: the NIT and the
  // BAT are read (a stream without them would wait for their time-outs).
  void runSearch(const std::vector<std::string> &files, int op, bool tables) {
    Configure_getData()->system->operatorId = op;
    rig_ = std::make_unique<dvbsirig::Rig>(op, tables, tables);
    std::string error;
    ASSERT_TRUE(rig_->start(files, &error)) << error;
    for (size_t i = 0; i < files.size(); ++i) ASSERT_GE(rig_->runFile(i, 120000), 0) << files[i];
  }

  DvbUserManager *manager_ = nullptr;
  std::unique_ptr<dvbsirig::Rig> rig_;
};

}  // namespace usertest

#endif

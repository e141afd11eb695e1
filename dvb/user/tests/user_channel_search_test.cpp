// User channels over the services of a real search: two streams of the section writer (an
// ASCII and a Chinese name, a bouquet in the BAT whose channel descriptors number the services,
// PMTs with two audio languages) and a stream by ffmpeg with an AC-3 and an MP2 track in two languages,
// each searched by the DVB core over the simulator's file tuner. The channels made from the
// services must agree with the engine's SI dump, and the validity of the services follows the
// operator and the search mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "channel_list.h"
#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si_dump.h"
#include "dvb_ts.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_neighbours.h"
#include "module_dvb.h"
#include "dvbcore_test_env.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "service_validity.h"
#include "user_channel.h"
#include "user_channel_env.h"
#include "user_search_env.h"

namespace {

using nlohmann::json;

class ChannelsOfASearch : public usertest::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    maker_.setManager(manager_);
  }
  void TearDown() override {
    maker_.freeAll();
    SearchTest::TearDown();
  }
  // Searches the files (file i at 259 + i MHz) and keeps the engine's dump.
  void search(const std::vector<std::string> &files, int op = 16, bool tables = true) {
    ASSERT_NO_FATAL_FAILURE(runSearch(files, op, tables));
    dump_ = json::parse(rig_->dump(DVBSI_DUMP_ENGINE));
  }
  SDTService *service(size_t file, uint16_t sid) {
    DvbSdtManager *sdt = DvbTSManager_getSdt(rig_->ts(file));
    return sdt ? DvbSdtManager_getService(sdt, 0xFFFF, 0xFFFF, sid) : nullptr;
  }
  UserChannel *channel(SDTService *s) { return maker_.channel(s); }
  static int32_t get(UserChannel *c, int id) { return usertest::ChannelMaker::get(c, id); }
  static std::string name(UserChannel *c) { return usertest::ChannelMaker::name(c); }
  const json *dumped(uint16_t sid) const {
    for (const json &s : dump_["services"])
      if (s["service_id"] == sid) return &s;
    return nullptr;
  }
  // The engine's audio streams of a service in the PMT's order: (PID, coding).
  std::vector<std::pair<int, int>> audio(uint16_t sid) const {
    std::vector<std::pair<int, int>> out;
    for (const json &s : dump_["engine"]["streams"])
      if (s["service_id"] == sid && s["class"] == "audio") out.emplace_back(s["pid"].get<int>(), s["coding"].get<int>());
    return out;
  }

  // A new start of the user database: the administrator's list read back from its file.
  void restartAndRead(ChannelList **list) {
    maker_.freeAll();
    UserManager_destroy(manager_);
    manager_ = UserManager_create();
    ASSERT_NE(manager_, nullptr);
    UserManager_loadUsers(manager_);
    maker_.setManager(manager_);
    *list = reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(manager_->users[0], 10, 0, 0, 0));
    ASSERT_EQ(ChannelList_invokeCtrl(*list, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  }
  json dump_;
  usertest::ChannelMaker maker_;
};

TEST_F(ChannelsOfASearch, ChannelsAgreeWithTheSiDump) {
  ASSERT_NO_FATAL_FAILURE(search({USER_TS_259, USER_TS_260}));
  struct Expected {
    size_t file;
    uint16_t sid;
    int lcn;
    const char *language;
    int bouquet;  // 0: none
  };
  const Expected rows[] = {{0, 101, 7, "eng", 0x102}, {0, 102, 12, "chi", 0}, {1, 201, 20, "fre", 0x102},
                           {1, 202, 0xFFFF, "", 0}};
  for (const Expected &e : rows) {
    SCOPED_TRACE(e.sid);
    SDTService *s = service(e.file, e.sid);
    ASSERT_NE(s, nullptr);
    const json *d = dumped(e.sid);
    ASSERT_NE(d, nullptr);
    UserChannel *c = channel(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, USERCHANNEL_PROP_SERVICE_ID), (*d)["service_id"].get<int>());
    EXPECT_EQ(get(c, USERCHANNEL_PROP_SERVICE_TYPE), (*d)["type"].get<int>());
    EXPECT_EQ(name(c), (*d)["name"].get<std::string>());
    EXPECT_EQ(get(c, USERCHANNEL_PROP_LOGIC_CHANNEL), e.lcn);
    EXPECT_EQ(static_cast<uint32_t>(get(c, USERCHANNEL_PROP_FREQUENCY)), e.file == 0 ? 0x02590000u : 0x02600000u)
        << "the BCD frequency of the stream's delivery";
    EXPECT_STREQ(c->audio_language, e.language);
    const auto streams = audio(e.sid);
    if (!streams.empty()) {
      EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), streams[0].first);
    }
    EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_IN_BOUQUET, 0x102, 0), e.bouquet ? 1 : 0);
    uint16_t ids[8] = {};
    EXPECT_EQ(UserChannel_bouquetIds(c, ids, 8), e.bouquet ? 1 : 0);
  }
  EXPECT_EQ(name(channel(service(0, 102))), "\xe6\xb8\xaf\xe5\x8f\xa3\xe4\xb8\xad\xe6\x96\x87\xe5\x8f\xb0");
}

TEST_F(ChannelsOfASearch, Operator3PrefersTheChineseTrack) {
  ASSERT_NO_FATAL_FAILURE(search({USER_TS_259}, 3));
  UserChannel *c = channel(service(0, 101));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->audio_language, "chi");
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, 1u);
  EXPECT_EQ(c->favorites[0], 0x1001) << "operator 3's first favourite slot";
}

// Validity over the searched services by operator, configuration and search mode.
TEST_F(ChannelsOfASearch, ValidityOfTheSearchedServices) {
  ASSERT_NO_FATAL_FAILURE(search({USER_TS_259, USER_TS_260}));
  struct Row {
    const char *label;
    int op;
    std::vector<uint16_t> configured;
    int retain;
    int mode;
    std::map<uint16_t, int> valid;  // service id -> expected
  };
  const Row rows[] = {
      {"AllKept", 16, {}, 1, 0, {{101, 1}, {102, 1}, {201, 1}, {202, 1}}},
      {"ConfiguredFamily", 16, {0x102}, 1, 0, {{101, 1}, {102, 0}, {201, 1}, {202, 0}}},
      {"WithoutLcnDropped", 16, {}, 0, 0, {{101, 1}, {102, 1}, {201, 1}, {202, 0}}},
      {"Operator60IgnoresBouquets", 60, {0x102}, 1, 0, {{101, 1}, {102, 1}, {201, 1}, {202, 1}}},
      {"Operator15ManualSearch", 15, {0x102}, 0, 4, {{101, 1}, {102, 1}, {201, 1}, {202, 1}}},
      {"Operator10WithoutLcn", 10, {}, 1, 0, {{101, 1}, {102, 1}, {201, 1}, {202, 0}}},
      {"Operator24CaAbsentOutsideItsRange", 24, {}, 1, 0, {{101, 1}, {102, 1}, {201, 1}, {202, 1}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    Configure_getData()->system->operatorId = r.op;
    Configure_getData()->applicationSet->retainLogicChannel = r.retain;
    std::vector<uint16_t> list = {static_cast<uint16_t>(r.configured.size())};
    list.insert(list.end(), r.configured.begin(), r.configured.end());
    Configure_setValue(Configure_getApi(), 15, reinterpret_cast<intptr_t>(list.data()));
    for (const auto &[sid, expected] : r.valid)
      EXPECT_EQ(CheckIsValidService(service(sid / 100 - 1, sid), 4, r.mode), expected) << sid;
  }
}

// ffmpeg's stream of one programme with an AC-3 track in English and an MP2 track in Chinese.
TEST_F(ChannelsOfASearch, PreferredCodingsChooseAmongAc3AndMp2Tracks) {
  const std::string file = (dir_ / "two_tracks.ts").string();
  const std::string command = std::string(USER_FFMPEG) +
                              " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000"
                              " -t 3 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -threads 1 -c:a:0 ac3 -c:a:1 mp2"
                              " -metadata:s:a:0 language=eng -metadata:s:a:1 language=chi -muxrate 2000000"
                              " -f mpegts '" + file + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(search({file}, 16, false));
  SDTService *s = service(0, 1);
  ASSERT_NE(s, nullptr);
  const auto streams = audio(1);
  ASSERT_EQ(streams.size(), 2u);
  const int ac3 = streams[0].second, mp2 = streams[1].second;
  ASSERT_NE(ac3, mp2) << "the engine tells the two codings apart";
  struct Row {
    std::vector<uint8_t> preferred;
    int index;
    const char *language;
  };
  const Row rows[] = {{{}, 0, "eng"},
                      {{static_cast<uint8_t>(mp2)}, 1, "chi"},
                      {{static_cast<uint8_t>(ac3), static_cast<uint8_t>(mp2)}, 0, "eng"},
                      {{0x7E, static_cast<uint8_t>(mp2)}, 1, "chi"},
                      {{0x7E}, 0, "eng"}};
  for (const Row &r : rows) {
    usertest::ChannelMaker::preferCodings(r.preferred);
    UserChannel *c = channel(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, static_cast<uint32_t>(r.index)) << r.preferred.size();
    EXPECT_STREQ(c->audio_language, r.language);
    EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), streams[static_cast<size_t>(r.index)].first);
  }
}

// The DVB message module made over the SI engine of the search: its lists (the services of
// values 1 and 2) are taken from the engine at its creation.
class MessageModule {
 public:
  MessageModule() {
    ModuleDvb_install();
    ModuleDvb_create(&entry_);
  }
  ~MessageModule() {
    ModuleDvb_destroy(&entry_);
    ModuleDvb_uninstall();
  }
  int serviceCount() const {
    int32_t n = 0;
    ModuleDvb_getValue(2, &n);
    return n;
  }

 private:
  DvbShellModule entry_{};
};

// What a channel list holds, channel by channel, in list order.
std::vector<std::string> describe(ChannelList *list) {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    auto *c = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_NTH, i, 0, 0));
    if (!c) return out;
    out.push_back(std::to_string(c->service_id) + "@" + std::to_string(c->frequency) + " #" +
                  std::to_string(c->user_channel) + " lcn " + std::to_string(c->logic_channel) + " type " +
                  std::to_string(c->type) + " " + usertest::ChannelMaker::name(c) +
                  ((c->flag & USERCHANNEL_FLAG_VALID) ? " valid" : ""));
  }
}

// After a search, the updates of one frequency and of all services make the administrator's
// channels of the valid services the DVB message module lists, placed and numbered by the list's
// sort type; saved, they are read back by a manager started anew and joined to their services
// again.
TEST_F(ChannelsOfASearch, UpdatesAfterASearchAreSavedAndLinkedAgainAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(search({USER_TS_259, USER_TS_260}));
  auto module = std::make_unique<MessageModule>();
  ASSERT_EQ(module->serviceCount(), 4);
  auto *list = reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(manager_->users[0], 10, 0, 0, 0));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 4, 0x02590000, 0), 0);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0), 2) << "the valid services of 259 MHz";
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 5, 0x02600000, 0), 0);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 6, 0, 0), 0);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 9, 0, 0), -1) << "an unknown mode";
  const std::vector<std::string> saved = describe(list);
  // Sort type 4 (the configuration's keys): television and radio in arrays of their own. The
  // manual search of 260 MHz places its channels as arranged, LCNs aside: 201 into the first
  // free number of the television array, the radio service 202 first of its array.
  EXPECT_EQ(list->sortType, 4);
  EXPECT_EQ(saved, (std::vector<std::string>{"201@39845888 #1 lcn 20 type 1 Harbour Sport valid",
                                              "101@39387136 #7 lcn 7 type 1 Harbour News valid",
                                              "102@39387136 #12 lcn 12 type 1 港口中文台 valid",
                                              "202@39845888 #1 lcn 65535 type 2 Harbour Radio valid"}));
  for (int i = 0; i < 4; ++i) {
    auto *c = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_NTH, i, 0, 0));
    EXPECT_NE(c->service, nullptr);
  }
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SAVE, 0, 0, 0), 1);
  EXPECT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_1")));

  // A new start of the user database reads the file and links every channel again.
  ASSERT_NO_FATAL_FAILURE(restartAndRead(&list));
  EXPECT_EQ(describe(list), saved);
  for (int i = 0; i < 4; ++i) {
    auto *c = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_NTH, i, 0, 0));
    ASSERT_NE(c->service, nullptr);
    uint16_t ids[3] = {};
    SDTService_getProperty(c->service, SERVICE_PROP_IDS, ids);
    EXPECT_EQ(ids[2], c->service_id);
    EXPECT_EQ(c->channel_id, i + 1);
  }
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  module.reset();
}

// After a search, a sorting update rebuilds an unarranged list from every valid service: sort
// type 4 numbers the television channels by their LCNs and the radio channel from 1; saved, the
// same list comes back after a restart. An update that keeps only the channels there are finds
// them all again in the same order.
TEST_F(ChannelsOfASearch, ASortingUpdateRebuildsTheListFromTheSearch) {
  ASSERT_NO_FATAL_FAILURE(search({USER_TS_259, USER_TS_260}));
  auto module = std::make_unique<MessageModule>();
  auto *list = reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(manager_->users[0], 10, 0, 0, 0));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 1, 0, 0), 0);
  const std::vector<std::string> sorted = {"101@39387136 #7 lcn 7 type 1 Harbour News valid",
                                           "102@39387136 #12 lcn 12 type 1 港口中文台 valid",
                                           "201@39845888 #20 lcn 20 type 1 Harbour Sport valid",
                                           "202@39845888 #1 lcn 65535 type 2 Harbour Radio valid"};
  EXPECT_EQ(describe(list), sorted);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 7, 0, 0), 0);
  EXPECT_EQ(list->sortType, 4);
  EXPECT_EQ(describe(list), sorted) << "keepOnly";
  list->sortType = 19;
  EXPECT_EQ(DvbUser_invokeCommand(manager_->users[0], 21, 0, 0, 0), 1) << "the user's refresh";
  EXPECT_EQ(list->sortType, 4) << "chosen again from the configured keys";
  EXPECT_EQ(describe(list), sorted);
  // The off-channels computed anew link the BAT's bouquet to its first service with a channel;
  // that channel removed, the bouquet's next service takes the link.
  ASSERT_EQ(ChannelList_invokeCtrl(list, 58, 0, 0, 0), 1);
  auto *linked = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, 69, 0x0102, 0, 0));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->service_id, 101);
  EXPECT_EQ(list->linkCount, 1);
  EXPECT_EQ(list->offServiceId[1], 101) << "the first television channel";
  EXPECT_EQ(list->offServiceId[2], 202);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SAVE, 0, 0, 0), 1);

  ASSERT_NO_FATAL_FAILURE(restartAndRead(&list));
  EXPECT_EQ(describe(list), sorted);
  ASSERT_EQ(ChannelList_invokeCtrl(list, 58, 0, 0, 0), 1);
  auto *first = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, 69, 0x0102, 0, 0));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(ChannelList_deleteChannel(list, first, 0), 1);
  linked = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, 69, 0x0102, 0, 0));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->service_id, 201);
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  module.reset();
}

// A page steps through the navigation list (quick-channel list, then next, previous and a peek)
// while the lists are rebuilt by sorting updates and their off-channels computed anew. Both
// sides hold one lock, as the DVB core's API lock and the shell loop do in the box; run under
// ThreadSanitizer, any state the list shares outside it shows up.
TEST_F(ChannelsOfASearch, APageNavigatesWhileASortingUpdateRebuildsTheLists) {
  ASSERT_NO_FATAL_FAILURE(search({USER_TS_259, USER_TS_260}));
  auto module = std::make_unique<MessageModule>();
  DvbUser *admin = manager_->users[0];
  auto *list = reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(admin, 10, 0, 0, 0));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 1, 0, 0), 0);
  ASSERT_EQ(ChannelList_invokeCtrl(list, 58, 0, 0, 0), 1);
  const std::vector<std::string> sorted = describe(list);
  ASSERT_EQ(sorted.size(), 4u);

  std::mutex core;
  std::atomic<bool> stop{false};
  std::atomic<int> steps{0}, found{0}, strangers{0};
  std::thread page([&] {
    const auto known = [](UserChannel *c) {
      return c->service_id == 101 || c->service_id == 102 || c->service_id == 201 || c->service_id == 202;
    };
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> lock(core);
        DvbUser_invokeCommand(admin, 23, 73, 1 + (steps.load() & 1), 0);
        for (const auto &[direction, peek] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{1, 1}}) {
          auto *c = reinterpret_cast<UserChannel *>(DvbUser_invokeCommand(admin, 23, 44, direction, peek));
          if (!c) continue;
          found.fetch_add(1);
          if (!known(c)) strangers.fetch_add(1);
        }
      }
      steps.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 40 || steps.load() < 40; ++round) {
    std::lock_guard<std::mutex> lock(core);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, round % 2 ? 7 : 1, 0, 0);
    ChannelList_invokeCtrl(list, 58, 0, 0, 0);
  }
  stop.store(true);
  page.join();
  EXPECT_GT(found.load(), 0) << "the page reached channels";
  EXPECT_EQ(strangers.load(), 0);
  EXPECT_EQ(describe(list), sorted) << "the rebuilt list is the first sort's";
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  module.reset();
}

}  // namespace

// The public channel interface over the real user database (installed as at start-up): the
// pages' channel records read from and written into a user's channels, its lookups, lists and
// special channels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel_list.h"
#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "dvbc_user.h"
#include "user_channel.h"
#include "sdk_module.h"
#include "user_time_env.h"

namespace {

// The administrator's channel list with channels placed by hand: services of the test's own
// (freed at the end) and channels without a service, as a vanished stream leaves them.
class UserChannels : public usertest::UserTimeTest {
 protected:
  void SetUp() override {
    UserTimeTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(restart());
    DvbUserDb_install();
    operator_ = Configure_getData()->system->operatorId;
  }
  void TearDown() override {
    Configure_getData()->system->operatorId = operator_;
    DvbUserDb_uninstall();
    if (me) UserManager_destroy(me);
    me = nullptr;
    for (SDTService *s : services_) SDTService_delete(s);
    UserTimeTest::TearDown();
  }
  static ChannelList *list() { return static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList); }
  SDTService *service(uint16_t onid, uint16_t tsid, uint16_t sid, int type) {
    SDTService *s = SDTService_new(nullptr);
    const uint16_t ids[3] = {onid, tsid, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(type), 0);
    services_.push_back(s);
    return s;
  }
  // A valid channel of the service (null: none) with its numbers, appended to the list; the
  // channel ids are given again in list order.
  UserChannel *place(SDTService *s, uint16_t type, uint16_t number, uint16_t lcn) {
    auto *c = static_cast<UserChannel *>(
        UserChannel_new(list(), &me->chunks.memChannel, reinterpret_cast<intptr_t>(s), 0, 1));
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->type = type;
    c->user_channel = number;
    c->logic_channel = lcn;
    c->flag |= USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list(), c), 1);
    ChannelList_setChannelId(list());
    return c;
  }
  static BrellianChannel recordOf(const UserChannel *c) {
    std::vector<BrellianChannel> all(64);
    const int n = User_getChannels(1, all.data(), static_cast<int>(all.size()), 0, nullptr);
    for (int i = 0; i < n; ++i)
      if (all[static_cast<size_t>(i)].channelId == static_cast<uint32_t>(c->channel_id)) return all[static_cast<size_t>(i)];
    ADD_FAILURE() << "no record of channel " << c->channel_id;
    return {};
  }
  std::vector<SDTService *> services_;
  int operator_ = 0;
};

TEST_F(UserChannels, ARecordRoundTripsEveryFieldTheDatabaseKeeps) {
  UserChannel *tv = place(service(0x10, 0x20, 5, 1), 1, 1, 11);
  place(service(0x10, 0x20, 6, 1), 1, 2, 12);
  tv->audio_mode = 2;
  tv->stat_duration = 70;
  tv->stat_times = 3;
  tv->tstv_ip = 0x0A000001;
  tv->tstv_port = 554;
  tv->flag |= USERCHANNEL_FLAG_TSTV;
  std::strcpy(tv->audio_language, "eng");

  EXPECT_EQ(User_getChannels(1, nullptr, 0, 0, nullptr), 2);
  BrellianChannel r{};
  r.flags = 0x3u | BRELLIAN_CHANNEL_KARAOKE;  // the page's own bits stay
  std::memset(r.reserved1, 0x5A, sizeof r.reserved1);
  ASSERT_EQ(User_getChannelAt(1, 0, 0, &r), 1);
  EXPECT_EQ(User_getChannelAt(1, 0, 1, &r), 0) << "the skip flag";
  EXPECT_EQ(r.onid, 0x10);
  EXPECT_EQ(r.tsid, 0x20);
  EXPECT_EQ(r.serviceId, 5);
  EXPECT_EQ(r.userChannel, 1);
  EXPECT_EQ(r.logicChannel, 11);
  EXPECT_EQ(r.serviceType, 1);
  EXPECT_EQ(r.channelId, static_cast<uint32_t>(tv->channel_id));
  EXPECT_EQ(r.userId, 1);
  EXPECT_STREQ(r.audioModeName, "right");
  EXPECT_STREQ(r.audioLanguage, "eng");
  EXPECT_EQ(r.statisticDuration, 70);
  EXPECT_EQ(r.statisticNumber, 3);
  EXPECT_EQ(r.tstvAddress, 0x0A000001u);
  EXPECT_EQ(r.tstvPort, 554);
  EXPECT_EQ(r.flags & (0x3u | BRELLIAN_CHANNEL_KARAOKE | BRELLIAN_CHANNEL_VALID | BRELLIAN_CHANNEL_TSTV),
            0x3u | BRELLIAN_CHANNEL_KARAOKE | BRELLIAN_CHANNEL_VALID | BRELLIAN_CHANNEL_TSTV);
  EXPECT_EQ(r.reserved1[31], 0x5A);

  // Every writable field changed at once, then read back into a record that names the channel
  // by its ids only.
  r.chroma = 60;
  r.brightness = 45;
  std::strcpy(r.audioModeName, "MIX");
  r.favorites[3] = static_cast<uint16_t>((2 << 12) | 5);  // level 2, position 5
  r.lock = 1;
  r.flags |= BRELLIAN_CHANNEL_HIDE | BRELLIAN_CHANNEL_SKIP | BRELLIAN_CHANNEL_DELETE;
  r.contentType = 7;
  r.volumeComplement = 40;
  r.userChannel = 2;
  ASSERT_EQ(UserChannel_update(&r), 1);
  BrellianChannel back{};
  back.userId = 1;
  back.onid = 0x10;
  back.tsid = 0x20;
  back.serviceId = 5;
  back.logicChannel = 11;
  ASSERT_EQ(UserChannel_get(&back), 1);
  EXPECT_EQ(back.chroma, 60);
  EXPECT_EQ(back.brightness, 45);
  EXPECT_STREQ(back.audioModeName, "mix");
  EXPECT_EQ(back.favorites[3], (2 << 12) | 5) << "favourite 2 + 3 x 65536, then position 4 (stored plus one)";
  EXPECT_EQ(back.lock, 1);
  EXPECT_EQ(back.flags & (BRELLIAN_CHANNEL_HIDE | BRELLIAN_CHANNEL_SKIP | BRELLIAN_CHANNEL_DELETE),
            BRELLIAN_CHANNEL_HIDE | BRELLIAN_CHANNEL_SKIP | BRELLIAN_CHANNEL_DELETE);
  EXPECT_EQ(back.contentType, 7);
  EXPECT_EQ(back.volumeComplement, 40);
  EXPECT_EQ(back.userChannel, 2);

  // A record of no user, or of a channel that is not in the list, finds nothing.
  back.userId = 0;
  EXPECT_EQ(UserChannel_get(&back), 0);
  back.userId = 1;
  back.serviceId = 99;
  EXPECT_EQ(UserChannel_update(&back), 0);
}

TEST_F(UserChannels, ChannelsWithoutAServiceAreToldApartByTheirIds) {
  place(service(0x10, 0x20, 5, 1), 1, 1, 11);
  UserChannel *first = place(nullptr, 1, 2, 0xFFFF);
  UserChannel *second = place(nullptr, 1, 3, 0xFFFF);
  ASSERT_NE(first->channel_id, second->channel_id);
  const uint8_t chroma = first->setting1, brightness = first->setting2;
  BrellianChannel r = recordOf(second);
  r.chroma = 99;
  r.brightness = 7;
  ASSERT_EQ(UserChannel_update(&r), 1);
  EXPECT_EQ(second->setting1, 99);
  EXPECT_EQ(second->setting2, 7);
  EXPECT_EQ(first->setting1, chroma) << "the first channel without a service is left alone";
  EXPECT_EQ(first->setting2, brightness);
  BrellianChannel again = recordOf(first);
  EXPECT_EQ(again.chroma, chroma);
  r.channelId = 0;
  EXPECT_EQ(UserChannel_get(&r), 0) << "a record bound to no channel matches none of them";
}

TEST_F(UserChannels, ADataChannelKeepsItsLockAndHideUnlessOperatorElevenForTheLock) {
  UserChannel *data = place(service(0x10, 0x20, 7, 12), 12, 1, 1);
  struct Case {
    int op;
    uint8_t lock;
    bool hidden;
  } cases[] = {{0, 0, false}, {11, 1, false}};
  for (const Case &c : cases) {
    Configure_getData()->system->operatorId = c.op;
    data->lock = 0;
    data->flag &= ~USERCHANNEL_FLAG_HIDE;
    BrellianChannel r = recordOf(data);
    r.lock = 1;
    r.flags |= BRELLIAN_CHANNEL_HIDE;
    ASSERT_EQ(UserChannel_update(&r), 1);
    EXPECT_EQ(data->lock, c.lock) << "operator " << c.op;
    EXPECT_EQ((data->flag & USERCHANNEL_FLAG_HIDE) != 0, c.hidden) << "operator " << c.op;
  }
}

TEST_F(UserChannels, ListsByModeSpecialChannelsAndTheOffChannel) {
  UserChannel *a = place(service(0x10, 0x20, 5, 1), 1, 1, 11);
  UserChannel *b = place(service(0x10, 0x20, 6, 1), 1, 2, 12);
  UserChannel *radio = place(service(0x10, 0x20, 8, 2), 2, 3, 13);
  b->content_type = 4;
  b->flag |= USERCHANNEL_FLAG_HIDE;

  // Capacity cuts the list; without records the count.
  BrellianChannel two[3] = {};
  two[2].channelId = 77;
  EXPECT_EQ(User_getChannels(1, two, 2, 0, nullptr), 2);
  EXPECT_EQ(two[2].channelId, 77u);
  EXPECT_EQ(User_getChannels(9, two, 2, 0, nullptr), 0) << "no such user";
  ChannelFilter content{};
  content.key0 = 4;
  EXPECT_EQ(User_getChannels(1, nullptr, 0, 2, &content), 0) << "a hidden channel is not listed by content type";
  b->flag &= ~USERCHANNEL_FLAG_HIDE;
  ASSERT_EQ(User_getChannels(1, two, 3, 2, &content), 1);
  EXPECT_EQ(two[0].serviceId, 6);
  EXPECT_EQ(User_getChannels(1, two, 3, 2, nullptr), 0) << "mode 2 needs its filter";
  EXPECT_EQ(User_getChannels(1, two, 3, 7, &content), 0) << "an unknown mode";
  // Mode 0 with a filter: the page's key 0x20001 is the database's service type 19.
  place(service(0x10, 0x21, 30, 19), 19, 4, 14);
  ChannelFilter type19{};
  type19.key0 = 0x20001;
  ASSERT_EQ(User_getChannels(1, two, 3, 0, &type19), 1);
  EXPECT_EQ(two[0].serviceId, 30);
  ChannelFilter tv{};
  tv.key0 = 0x10001;
  EXPECT_EQ(User_getChannels(1, nullptr, 0, 0, &tv), 3) << "without records the number found";
  ChannelFilter unknown{};
  unknown.key0 = 0x30005;
  EXPECT_EQ(User_getChannels(1, two, 3, 0, &unknown), 0) << "a key outside the map lists nothing";

  // The off channel is set by channel id and found again as the start-up and off channel.
  BrellianChannel r = recordOf(radio);
  ASSERT_EQ(User_setOffChannel(1, &r), 1);
  BrellianChannelRequest request{};
  request.kind = 1;
  request.key = 2;
  BrellianChannel off{};
  ASSERT_EQ(User_getSpecialChannel(1, &off, &request), 1);
  EXPECT_EQ(off.serviceId, 8);
  r = recordOf(a);
  ASSERT_EQ(User_setOffChannel(1, &r), 1);
  request.kind = 0;
  ASSERT_EQ(User_getSpecialChannel(1, &off, &request), 1);
  EXPECT_EQ(off.serviceId, 5) << "the start-up channel: the off channel of the TV list";
  request.kind = 5;
  EXPECT_EQ(User_getSpecialChannel(1, &off, &request), 0);
  request.kind = 2;
  EXPECT_EQ(User_resetLastChannel(1, &request), 0) << "only kind 3 resets";
  request.kind = 3;
  request.key = 0x10001;
  EXPECT_EQ(User_resetLastChannel(1, &request), 1);

  // By number within a list key, by name, deleted by channel id.
  BrellianChannel found{};
  ASSERT_EQ(User_getChannelByNum(1, 1, 2, &found), 1);
  EXPECT_EQ(found.serviceId, 6);
  BrellianChannel gone = recordOf(b);
  EXPECT_EQ(User_deleteChannel(1, &gone), 1);
  EXPECT_EQ(User_getChannels(1, nullptr, 0, 0, nullptr), 3);
  EXPECT_EQ(User_deleteChannel(1, &gone), 0);
}

TEST_F(UserChannels, SortStringsChooseTheCodesAndUnknownUsersGetNothing) {
  place(service(0x10, 0x20, 5, 1), 1, 1, 11);
  struct Case {
    const char *settings;
    int result;
  } cases[] = {
      {"serviceName;nonsense;logicChannel", 1},
      {"nonsense", 0},
      {"SELF", 1},
      {"serviceType;serviceName;serviceid;logicChannel;random;increase;discontinuous_increase;serviceName;serviceType", 1},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(User_sortChannel(1, c.settings), c.result) << c.settings;
  EXPECT_EQ(User_sortChannel(1, nullptr), 0);
  EXPECT_EQ(User_sortChannel(9, "self"), 0);
  EXPECT_TRUE(logged("[User_sortChannel] got channelList settings string 'serviceName;nonsense;logicChannel'. "));
  BrellianChannel r{};
  EXPECT_EQ(User_getChannelVolume(9, &r), 0);
  EXPECT_TRUE(logged("[USER]User_getChannelVolume : get user is NULL by userid = 9"));
  EXPECT_EQ(User_setChannelVolume(9, &r, 1, 20), 0);
}

TEST_F(UserChannels, ChannelTextsAndTheFixedAnswers) {
  UserChannel *tv = place(service(0x10, 0x20, 5, 1), 1, 1, 11);
  tv->service->iTvChannelCode = 0x41424344;  // the time-shift parameter, most significant byte first
  BrellianChannel r = recordOf(tv);
  char four[5] = {'x', 'x', 'x', 'x', 0};
  ASSERT_EQ(UserChannel_setString(&r, 6, 0, four), 1);
  EXPECT_STREQ(four, "ABCD");
  EXPECT_EQ(UserChannel_setString(&r, 3, 0, four), 0);
  char buffer[8] = {};
  EXPECT_EQ(UserChannel_getString(&r, 3, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(UserChannel_Get_invokeCtrl(&r, 5), 0);
  EXPECT_TRUE(logged("[FX][DVBCORE][UserChannel_Get_invokeCtrl] into default"));

  EXPECT_EQ(User_getChannelByKey(1, 0, 5, &r), -1);
  EXPECT_EQ(User_setSortKey(1, 3), 1);
  EXPECT_EQ(User_setFilterType(1, 3), 1);
  EXPECT_EQ(User_filterChannel(1, &r, 1, nullptr), 0);
  EXPECT_TRUE(logged("[DVBCORE][DVBC_USER][User_filterChannel] return num = 0 tmnow="));
  EXPECT_EQ(User_resortChannels(1, &r, 1), 0);
  EXPECT_EQ(User_saveChannelData(1, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(UserChannel_playLyric(&r, 1), 0);
  EXPECT_EQ(UserChannel_getType(&r), 0);
}

// The media controls over the database with recording "volume" and "avmgr" modules and an SI
// engine that finds the test's services by their id.
struct MediaDoubles {
  static inline std::vector<std::string> calls;
  static inline std::vector<SDTService *> services;
  static inline int volume = 0;
  static int setVol(int type, int value) {
    calls.push_back("volume_set_vol " + std::to_string(type) + " " + std::to_string(value));
    volume = value;
    return 0;
  }
  static int getVol(int) { return volume; }
  static int control(const char *what) {
    calls.push_back(std::string("volume_control ") + what);
    return 0;
  }
  static int mute() { return 0; }
  static uintptr_t handle() { return 0xA1; }
  static uintptr_t sample(uintptr_t, uintptr_t window, uintptr_t) { return 0x500 + window; }
  static uintptr_t ioctl(uintptr_t sample, uintptr_t command, uintptr_t value) {
    calls.push_back("avmgr " + std::to_string(sample) + " " + std::to_string(command) + " " + std::to_string(value));
    return 0;
  }
  // By the service id alone when no stream is given, else by all three ids.
  static SDTService *getService(DvbSiManager *, uint16_t onid, uint16_t tsid, uint16_t sid, uint32_t) {
    for (SDTService *s : services) {
      uint16_t ids[3] = {};
      SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
      if (ids[2] == sid && ((onid == 0 && tsid == 0) || (ids[0] == onid && ids[1] == tsid))) return s;
    }
    return nullptr;
  }
  // The play manager's audio track (answering `playAnswer`) and the DVB message module's
  // current service (none while `current` is empty) and lock status.
  static inline int playAnswer = 1;
  static int playSelectAudio(void *handle, int kind, uint16_t pid) {
    uint16_t ids[3] = {};
    SDTService_getProperty(static_cast<SDTService *>(handle), SERVICE_PROP_IDS, ids);
    char line[64];
    std::snprintf(line, sizeof line, "play %x.%x.%x kind %d pid 0x%x", ids[0], ids[1], ids[2], kind, pid);
    calls.push_back(line);
    return playAnswer;
  }
  static inline std::vector<uint16_t> current;
  static inline int32_t locked = 0;
  static int moduleValue(int kind, void *out) {
    if (kind == 31) {
      std::memcpy(out, &locked, sizeof locked);
      return 1;
    }
    if (kind != 3 || current.size() != 3) return 0;
    std::memcpy(out, current.data(), 3 * sizeof(uint16_t));
    return 1;
  }
  static inline void *volumeTable[4] = {};
  static inline void *avTable[10] = {};
};

class UserMedia : public UserChannels {
 protected:
  void SetUp() override {
    UserChannels::SetUp();
    MediaDoubles::calls.clear();
    MediaDoubles::services.clear();
    MediaDoubles::volume = 17;
    MediaDoubles::volumeTable[0] = reinterpret_cast<void *>(&MediaDoubles::control);
    MediaDoubles::volumeTable[1] = reinterpret_cast<void *>(&MediaDoubles::setVol);
    MediaDoubles::volumeTable[2] = reinterpret_cast<void *>(&MediaDoubles::getVol);
    MediaDoubles::volumeTable[3] = reinterpret_cast<void *>(&MediaDoubles::mute);
    MediaDoubles::avTable[0] = reinterpret_cast<void *>(&MediaDoubles::handle);
    MediaDoubles::avTable[1] = reinterpret_cast<void *>(&MediaDoubles::sample);
    MediaDoubles::avTable[6] = reinterpret_cast<void *>(&MediaDoubles::ioctl);
    volume_.table = MediaDoubles::volumeTable;
    av_.table = MediaDoubles::avTable;
    ASSERT_EQ(sdk_registerModule("volume", &volume_), 1);
    ASSERT_EQ(sdk_registerModule("avmgr", &av_), 1);
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    si_.getService = MediaDoubles::getService;
    dvbcore_setSiNeighbour(&si_);
  }
  void TearDown() override {
    dvbcore_setSiNeighbour(nullptr);
    sdk_unregisterModule("avmgr");
    sdk_unregisterModule("volume");
    UserChannels::TearDown();
  }
  SdkModule volume_{}, av_{};
  DvbcSiNeighbour si_{};
};

TEST_F(UserMedia, MethodsReachTheVolumeAndAvModulesAndTheDatabase) {
  SDTService *s = service(0x10, 0x20, 5, 1);
  MediaDoubles::services.push_back(s);
  UserChannel *tv = place(s, 1, 1, 11);
  BrellianChannel r = recordOf(tv);
  using Calls = std::vector<std::string>;
  struct Case {
    int method;
    intptr_t p;
    int result;
    Calls calls;
  } sets[] = {
      {1, 1, 1, {"avmgr 1285 42 1"}},
      {2, 5, 1, {}},
      {3, 0, 0, {}},
      {6, 0, 1, {"avmgr 1285 43 1"}},
      {6, 7, 1, {"avmgr 1285 43 0"}},
      {7, 33, 0, {"volume_set_vol 0 33"}},
      {10, reinterpret_cast<intptr_t>("mute"), 0, {"volume_control mute"}},
      {12, 3, 0, {}},
      {12, 9, 1, {}},
      {99, 0, 0, {}},
  };
  for (const Case &c : sets) {
    MediaDoubles::calls.clear();
    EXPECT_EQ(User_setMediaValue(0, &r, c.method, c.p), c.result) << "method " << c.method;
    EXPECT_EQ(MediaDoubles::calls, c.calls) << "method " << c.method;
  }
  r.serviceId = 77;
  EXPECT_EQ(User_setMediaValue(0, &r, 12, 9), 0) << "no such service";
  EXPECT_EQ(User_getMediaValue(0, &r, 1, 0), 1) << "the mute state set above";
  EXPECT_EQ(User_getMediaValue(0, &r, 2, 0), 1);
  EXPECT_EQ(User_getMediaValue(0, &r, 7, 0), 33);
  EXPECT_EQ(User_getMediaValue(0, &r, 0x10007, 0), 33) << "the method is taken as 16 bits";
  EXPECT_EQ(User_getMediaValue(0, &r, 4, 0), -1);

  // The channel's volume by service id stays within 0..31 going up and down (the playing
  // channel's own volume: the user's sound control off).
  tv->flag |= USERCHANNEL_FLAG_PLAYING;
  EXPECT_EQ(User_setMediaValue(0, &r, 2, 0), 1);
  EXPECT_EQ(User_getMediaValue(0, &r, 2, 0), 0);
  r = recordOf(tv);
  tv->volume = 0;
  MediaDoubles::calls.clear();
  EXPECT_EQ(User_setMediaValue(0, &r, 11, 3), 0);
  EXPECT_EQ(MediaDoubles::calls, Calls{"volume_set_vol 0 0"});
  EXPECT_EQ(tv->volume, 0);
  tv->volume = 31;
  MediaDoubles::calls.clear();
  EXPECT_EQ(User_setMediaValue(0, &r, 11, 2), 0);
  EXPECT_EQ(MediaDoubles::calls, Calls{"volume_set_vol 0 31"});
  EXPECT_EQ(tv->volume, 31);
  EXPECT_EQ(User_setMediaValue(0, &r, 11, 0), 31);
  r.volumeComplement = 250;
  EXPECT_EQ(User_setMediaValue(0, &r, 11, 1), 0);
  EXPECT_EQ(tv->volume, 100) << "clamped to 100";
  EXPECT_EQ(User_setMediaValue(0, &r, 11, (8191 << 16) | 4), 0);
  EXPECT_TRUE(logged("[MEDIA_METHOD_playAudioPID] wrong audio pid=0x1fff !!"));
  EXPECT_EQ(User_setMediaValue(0, &r, 11, (0x101 << 16) | 4), 0);
  EXPECT_TRUE(logged("[MEDIA_METHOD_playAudioPID] service 10.20.5 audio pid=0x101. "));

  // Lock and unlock by service id; a data channel that carries the lock is refused.
  EXPECT_EQ(User_setMediaValue(0, &r, 14, 5), 1);
  EXPECT_EQ(tv->lock, 1);
  EXPECT_EQ(User_setMediaValue(0, &r, 15, 5), 1);
  EXPECT_EQ(tv->lock, 0);
  SDTService *d = service(0x10, 0x20, 6, 12);
  MediaDoubles::services.push_back(d);
  UserChannel *data = place(d, 12, 2, 12);
  EXPECT_EQ(User_setMediaValue(0, &r, 14, 6), 0);
  EXPECT_EQ(data->lock, 0);
  EXPECT_TRUE(logged("Set Channel.lock failed!!  the Channel type is 12"));
  EXPECT_EQ(User_setMediaValue(0, &r, 16, 1), 0) << "the DVB module's lock value is absent";
}

// The audio track of a service by id goes to the playing service when it carries the id (else
// the first service with it) and the channel's volume is put on the new track; the lock status
// of the playing service opens every channel or closes the service's own.
TEST_F(UserMedia, AudioTrackAndLockStatusReachThePlayManagerAndTheDvbModule) {
  SDTService *first = service(0x10, 0x20, 5, 1), *playing = service(0x11, 0x21, 5, 1);
  MediaDoubles::services = {first, playing};
  UserChannel *a = place(first, 1, 1, 11), *b = place(playing, 1, 2, 12);
  DvbcPlayerNeighbour player{};
  player.playSelectAudio = MediaDoubles::playSelectAudio;
  dvbcore_setPlayerNeighbour(&player);
  DvbcModuleDvbNeighbour moduleDvb{};
  moduleDvb.getValue = MediaDoubles::moduleValue;
  dvbcore_setModuleDvbNeighbour(&moduleDvb);
  // The playing channel has a volume of its own (the user's sound control off); the other one
  // takes the stored volume (17).
  EXPECT_EQ(User_setMediaValue(0, nullptr, 2, 0), 1);
  b->flag |= USERCHANNEL_FLAG_PLAYING;
  a->volume = 20;
  b->volume = 12;
  BrellianChannel r = recordOf(a);
  using Calls = std::vector<std::string>;
  struct Case {
    std::vector<uint16_t> current;
    int answer;
    intptr_t p;
    int result;
    Calls calls;
  } plays[] = {
      {{0x11, 0x21, 5}, 1, (0x102 << 16) | 4, 1, {"play 11.21.5 kind 1 pid 0x102", "volume_set_vol 0 12"}},
      {{}, 1, (0x103 << 16) | 4, 1, {"play 10.20.5 kind 1 pid 0x103", "volume_set_vol 0 17"}},
      {{0x11, 0x21, 6}, 1, (8190 << 16) | 4, 1, {"play 10.20.5 kind 1 pid 0x1ffe", "volume_set_vol 0 17"}},
      {{0x11, 0x21, 5}, 0, (0x104 << 16) | 4, 0, {"play 11.21.5 kind 1 pid 0x104"}},  // refused: volume kept
      {{0x11, 0x21, 5}, 1, (8191 << 16) | 4, 0, {}},
      {{0x11, 0x21, 5}, 1, (0x102 << 16) | 5, 0, {}},
  };
  for (const Case &c : plays) {
    MediaDoubles::current = c.current;
    MediaDoubles::playAnswer = c.answer;
    MediaDoubles::volume = 17;
    MediaDoubles::calls.clear();
    EXPECT_EQ(User_setMediaValue(0, &r, 11, c.p), c.result) << std::hex << c.p;
    EXPECT_EQ(MediaDoubles::calls, c.calls) << std::hex << c.p;
  }
  EXPECT_TRUE(logged("[MEDIA_METHOD_playAudioPID] service 11.21.5 audio pid=0x102. "));
  EXPECT_TRUE(logged("[MEDIA_METHOD_playAudioPID] unknown param =0x1020005 !!"));
  r.serviceId = 77;
  MediaDoubles::calls.clear();
  EXPECT_EQ(User_setMediaValue(0, &r, 11, (0x102 << 16) | 4), 0);
  EXPECT_TRUE(MediaDoubles::calls.empty());
  EXPECT_TRUE(logged("[MEDIA_METHOD_playAudioPID] no service found for serviceId=77 current_service=0x5 ids=11.21.5"));

  // The lock state is a channel property the database does not keep (each write is logged as
  // refused): the count of those lines tells how many channels were written.
  const std::string refused = "[RAZEVA][DVBUSER]UserChannel_setProperty into default error\n";
  const auto writesDuring = [&](intptr_t p) {
    const size_t from = sdktest::Capture::all().size();
    EXPECT_EQ(User_setMediaValue(0, nullptr, 16, p), 1);
    const std::string added = sdktest::Capture::all().substr(from);
    int n = 0;
    for (size_t at = added.find(refused); at != std::string::npos; at = added.find(refused, at + 1)) ++n;
    return std::make_pair(n, added);
  };
  struct Lock {
    std::vector<uint16_t> current;
    int32_t locked;
    intptr_t p;
    int writes;
    const char *line;
  } locks[] = {
      {{0x11, 0x21, 5}, 1, 1, 2, "media.setLockStatus() to Opened"},
      {{0x11, 0x21, 5}, 0, 0, 1, "media.setLockStatus() to stoped"},
      {{}, 0, 0, 0, "[MEDIA_METHOD_setLockStatus] no service found for 0 "},
      {{0x11, 0x21, 5}, 1, 0, 0, "[MEDIA_METHOD_setLockStatus] this service is not lock---please check----"},
      {{0x11, 0x21, 5}, 0, 1, 0, "[MEDIA_METHOD_setLockStatus] this service is not lock---please check----"},
  };
  for (const Lock &c : locks) {
    MediaDoubles::current = c.current;
    MediaDoubles::locked = c.locked;
    const auto [writes, added] = writesDuring(c.p);
    EXPECT_EQ(writes, c.writes) << c.locked << " " << c.p;
    EXPECT_NE(added.find(c.line), std::string::npos) << c.locked << " " << c.p;
    EXPECT_NE(added.find("media.setLockStatus()::1"), std::string::npos);
  }
  dvbcore_setModuleDvbNeighbour(nullptr);
  dvbcore_setPlayerNeighbour(nullptr);
  MediaDoubles::current.clear();
  MediaDoubles::locked = 0;
  MediaDoubles::playAnswer = 1;
}

TEST(UserListKeys, PublicKeysMapToTheDatabasesKeys) {
  struct Case {
    uint32_t key, mapped;
  } cases[] = {{1, 1},         {2, 2},           {4, 0xFFFF},      {12, 12},         {0x81, 0x81},
               {0xF1, 0xFFFF}, {0xF7, 0xFFFF},   {0xFB, 0xFB},     {16, 16},         {0x20003, 16},
               {0x20001, 19},  {0x20002, 11},    {0x2000F, 15},    {0x10001, 0x10001}, {0x1000B, 0x1000B},
               {0x1000C, 0xFFFF}, {0xFFFE, 0xFFFE}, {0, 0xFFFF}};
  for (const Case &c : cases) EXPECT_EQ(user_mapListKey(c.key), c.mapped) << std::hex << c.key;
}

}  // namespace

// The channels of a user: channels made from SDT services with real PMTs (their audio streams
// and languages parsed from sections), their defaults by operator, the audio selection, the
// setters and commands, and the bounded copies of the language and the time-shift URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channel_list.h"
#include "configure.h"
#include "dvb_pmt.h"
#include "dvb_pmt_support.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "user_channel.h"
#include "user_channel_env.h"
#include "user_si_env.h"

namespace {

using dvbtest::Es;

// An ISO 639 language descriptor.
tsw::Bytes language(const char *code) {
  // The layout is tag 0x0A, length 4, three letters and an audio type of 0, so "eng" becomes 0A 04
  // 65 6E 67 00. The code must hold at least three characters, since all three are read without a
  // check.
  return {0x0A, 4, static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1]), static_cast<uint8_t>(code[2]), 0};
}

// Services stay with the fixture in services_, while the channels made from them stay with maker_.
// Both live until TearDown, so a test may keep raw pointers to either without freeing them.
class UserChannelTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    // This comes before UserManager_loadUsers, so that the manager does not load users saved by an
    // earlier test.
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    Configure_initialize();
    // This writes into the configuration data, so it has to follow Configure_initialize. Operator
    // 16 is the plain case; tests that need another operator switch it later.
    setOperator(16);
    me_ = UserManager_create();
    ASSERT_NE(me_, nullptr);
    UserManager_loadUsers(me_);
    maker_.setManager(me_);
  }
  void TearDown() override {
    // Channels go first: they point to their services and come from the manager's pool, so both
    // must still exist here.
    maker_.freeAll();
    for (SDTService *s : services_) {
      // The check matters for the test that deletes the PMT itself and leaves the pointer null.
      if (s->pmt) DvbPmtManager_delete(s->pmt);
      s->pmt = nullptr;
      SDTService_delete(s);
    }
    UserManager_destroy(me_);
    Configure_finalize();
    DvbTest::TearDown();
  }
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }

  struct Audio {
    uint8_t type;
    uint16_t pid;
    // Null leaves the stream without descriptors, which is how a stream of no known language is
    // made.
    const char *language;  // null: none
  };
  // A service with its ids, type, LCN and name, and a PMT with these audio streams.
  SDTService *service(uint16_t sid, uint8_t type, uint16_t lcn, const char *name, const std::vector<Audio> &audio = {}) {
    SDTService *s = SDTService_new(nullptr);
    EXPECT_NE(s, nullptr);
    // The service id comes last. The middle value, 0x20, is repeated for the PMT below and shows
    // up as 32 in the time-shift URL test.
    const uint16_t ids[3] = {0x10, 0x20, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, type, 0);
    SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, lcn, 0);
    if (name) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
    s->pmt = DvbPmtManager_new(nullptr, nullptr, nullptr, 0x20, sid, 0x1000);
    // A video stream on PID 0x100 comes before the audio streams, so even a service without audio
    // has a PMT with one stream. The audio indexes checked in the tests do not count it: the first
    // audio stream is 0.
    std::vector<Es> streams = {{0x02, 0x100, {}}};
    for (const Audio &a : audio) streams.push_back({a.type, a.pid, a.language ? language(a.language) : tsw::Bytes{}});
    const tsw::Bytes section = dvbtest::pmtSection(sid, 1, 0x100, {}, streams);
    DvbPmtParseSetup setup{};
    setup.operatorCode = 16;
    // EXPECT is used because ASSERT returns without a value, which a function returning a pointer
    // cannot do. The test goes on after a failure here.
    EXPECT_GT(DvbPmtManager_parseWith(s->pmt, &setup, section.data(), static_cast<int>(section.size())), 0);
    // From here on TearDown deletes the service and its PMT.
    services_.push_back(s);
    return s;
  }
  UserChannel *channel(SDTService *s) { return maker_.channel(s); }
  static int32_t get(UserChannel *c, int id) { return usertest::ChannelMaker::get(c, id); }
  static std::string name(UserChannel *c) { return usertest::ChannelMaker::name(c); }
  void setLanguageControl(bool on) { DvbUser_invokeCommand(nullptr, 18, on ? 1 : 0, 0, 0); }

  DvbUserManager *me_ = nullptr;
  std::vector<SDTService *> services_;
  usertest::ChannelMaker maker_;
};

TEST_F(UserChannelTest, ChannelFromAServiceTakesItsIdsTypeNumberNameAndDefaultAudio) {
  SDTService *s = service(0x65, 1, 12, "Daily News", {{0x03, 0x201, "eng"}, {0x04, 0x202, "chi"}});
  UserChannel *c = channel(s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_SERVICE_ID), 0x65);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_SERVICE_TYPE), 1);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_LOGIC_CHANNEL), 12);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_USER_CHANNEL), 0xFFFF);
  EXPECT_EQ(name(c), "Daily News");
  // With operator 16 the first audio stream wins, so the language is "eng" and the PID below is
  // 0x201, although "chi" is there too.
  EXPECT_STREQ(c->audio_language, "eng");
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), 0x201);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_HAS_VIDEO, 0, 0), 1);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_VOLUME, 0, 0), 48);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_SETTING1, 0, 0), 50);
}

// The creation's edge cases by operator and configuration.
struct CreationCase {
  const char *label;
  int op;
  // 0 and 70 are taken as they are, while -1 and 101 leave the volume at 48.
  int volumeItem;   // item 250
  // An LCN below this number is dropped: 9 with a first number of 10 gives 0xFFFF, while 5 with a
  // first number of 1 stays 5.
  int firstNumber;  // item 18
  // When false, the channel is made from a null service, and the type, LCN and languages of the
  // row go unused.
  bool withService;
  uint8_t type;
  uint16_t lcn;
  std::vector<const char *> languages;  // audio streams, mp2
  // Expected:
  int type_, lcn_, volume, valid, hide, track;
  // The rows without audio streams expect "1", a stream number in place of a language code.
  const char *language;
};

// Rows are filled by position, so a new field in CreationCase shifts the values after it. Operator
// 3 shows a language order: {"eng", "chi"} picks "chi" and {"fre", "eng"} picks "eng", both track
// 1, where operator 16 picks track 0. The valid column is 0 in all rows, since creation alone does
// not mark a channel valid.
const CreationCase kCreation[] = {
    {"NoService", 16, -1, 1, false, 0, 0, {}, 0xFFFF, 0xFFFF, 48, 0, 0, 0, "1"},
    {"Volume101Ignored", 16, 101, 1, true, 1, 5, {}, 1, 5, 48, 0, 0, 0, "1"},
    {"Volume0Valid", 16, 0, 1, true, 1, 5, {}, 1, 5, 0, 0, 0, 0, "1"},
    {"Volume70", 16, 70, 1, true, 1, 5, {}, 1, 5, 70, 0, 0, 0, "1"},
    {"NvodInvalidAndHidden", 16, -1, 1, true, 5, 5, {}, 5, 5, 48, 0, 1, 0, "1"},
    {"NvodOperator54NotHidden", 54, -1, 1, true, 5, 5, {}, 5, 5, 48, 0, 0, 0, "1"},
    {"Lcn0Operator45Kept", 45, -1, 1, true, 1, 0, {}, 1, 0, 48, 0, 0, 0, "1"},
    {"Lcn0OtherOperatorNone", 16, -1, 1, true, 1, 0, {}, 1, 0xFFFF, 48, 0, 0, 0, "1"},
    {"LcnBelowFirstNumber", 16, -1, 10, true, 1, 9, {}, 1, 0xFFFF, 48, 0, 0, 0, "1"},
    {"EngChiOperator3Chi", 3, -1, 1, true, 1, 5, {"eng", "chi"}, 1, 5, 48, 0, 0, 1, "chi"},
    {"EngChiOtherOperatorFirst", 16, -1, 1, true, 1, 5, {"eng", "chi"}, 1, 5, 48, 0, 0, 0, "eng"},
    {"FreEngOperator3Eng", 3, -1, 1, true, 1, 5, {"fre", "eng"}, 1, 5, 48, 0, 0, 1, "eng"},
};

class UserChannelCreation : public UserChannelTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(UserChannelCreation, Case) {
  const CreationCase &k = GetParam();
  // The operator, the volume item and the first number must be in place before channel() runs,
  // because the values checked below are chosen while the channel is created.
  setOperator(k.op);
  Configure_getData()->applicationSet->volumeDefaultValue = k.volumeItem;
  Configure_getData()->applicationSet->firstChannelNum = static_cast<uint16_t>(k.firstNumber);
  std::vector<Audio> audio;
  // Streams get PIDs from 0x200 upwards in the order of the languages, so the expected track is
  // also the index into that list.
  uint16_t pid = 0x200;
  for (const char *l : k.languages) audio.push_back({0x03, pid++, l});
  UserChannel *c = channel(k.withService ? service(7, k.type, k.lcn, "S", audio) : nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_SERVICE_TYPE), k.type_);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_LOGIC_CHANNEL), k.lcn_);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_USER_CHANNEL), 0xFFFF);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_VOLUME, 0, 0), k.volume);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_VALID), k.valid);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_HIDE, 0, 0), k.hide);
  // This stays 0 even in the row whose first hide bit is 1: a hidden NVOD channel gets only that
  // bit.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_HIDE2, 0, 0), 0);
  // The track sits in the lowest bits of the flag word, so the masked value compares with the
  // index without a shift.
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, static_cast<uint32_t>(k.track));
  EXPECT_STREQ(c->audio_language, k.language);
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Creation, UserChannelCreation, ::testing::ValuesIn(kCreation),
                         [](const auto &info) { return std::string(info.param.label); });

// "fre2" means the second French stream. Of the three streams the French ones are 0 and 2, so the
// choice is index 2 with PID 0x203, and the stored language loses its digit.
TEST_F(UserChannelTest, AudioLanguageWithDigitChoosesThatStreamOfTheLanguage) {
  UserChannel *c = channel(service(7, 1, 5, "S", {{0x03, 0x201, "fre"}, {0x03, 0x202, "eng"}, {0x03, 0x203, "fre"}}));
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_AUDIO_LANGUAGE, reinterpret_cast<intptr_t>("fre2"), 0);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_AUDIO_TRACK, 15, 0);  // past the streams: the language decides
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), 0x203);
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, 2u);
  EXPECT_STREQ(c->audio_language, "fre");
  // A number is the n-th stream without a language; none such falls back to the first stream.
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_AUDIO_LANGUAGE, reinterpret_cast<intptr_t>("2"), 0);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_AUDIO_TRACK, 15, 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), 0x201);
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, 0u);
  // All three streams have a language, so "2" finds nothing. The fallback stores the number "1"
  // and not "fre", the language of the stream it chose.
  EXPECT_STREQ(c->audio_language, "1");
}

TEST_F(UserChannelTest, PreferredCodingTypesChooseTheFirstStreamOfTheFirstMatchingType) {
  SDTService *s = service(7, 1, 5, "S", {{0x03, 0x201, "eng"}, {0x81, 0x202, "chi"}, {0x04, 0x203, nullptr}});
  uint16_t codings[3] = {0x201, 0x202, 0x203};
  // The variable works both ways: it goes in as a PID and comes back as the coding type of that
  // stream.
  for (uint16_t &c : codings) SDTService_getProperty(s, SERVICE_PROP_STREAM_CODING_BY_PID, &c);
  // If the first two codings were equal, the first row could not show that a preference moves the
  // choice away from stream 0.
  ASSERT_NE(codings[0], codings[1]) << "the PMT tells the two codings apart";
  struct Row {
    std::vector<uint8_t> preferred;
    int index;
    const char *language;
  };
  // The first row prefers the second stream's coding and gets index 1. In the second row 0x7E
  // matches no stream, so the next preferred type decides. In the third nothing matches, and the
  // first stream is taken.
  const Row rows[] = {{{static_cast<uint8_t>(codings[1])}, 1, "chi"},
                      {{0x7E, static_cast<uint8_t>(codings[0])}, 0, "eng"},
                      {{0x7E}, 0, "eng"}};
  for (const Row &r : rows) {
    // The preference is set through a static function and belongs to no single channel, so it is
    // set before the row's channel is made.
    usertest::ChannelMaker::preferCodings(r.preferred);
    UserChannel *c = channel(s);
    // Seven letters and the terminator fill all eight bytes, so a language written without its own
    // terminator would show in the comparison.
    char out[8] = "zzzzzzz";
    EXPECT_EQ(UserChannel_getDefaultLanguage(c, out), r.index);
    EXPECT_STREQ(out, r.language);
  }
}

TEST_F(UserChannelTest, SettersAndCommandsKeepTheirBounds) {
  UserChannel *c = channel(service(7, 1, 5, "S", {{0x03, 0x201, "eng"}}));
  // Properties 4 and 13 are read-only.
  UserChannel_setProperty(c, USERCHANNEL_PROP_SERVICE_TYPE, 2);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_SERVICE_TYPE), 1);
  EXPECT_TRUE(logged("Cannot set service_type and service_name to UserChannel! servicetype = 2"));
  // The command can change this value and the property cannot: after the command sets 1, writing 0
  // through the property must leave 1.
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_VALID, 1, 0);
  UserChannel_setProperty(c, USERCHANNEL_PROP_VALID, 0);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_VALID), 1);
  EXPECT_TRUE(logged("UserChannel_setProperty into default error"));
  // Favourites: slot 9 has no group; position on a slot without a group changes nothing.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_FAVORITE_GROUP, 9, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_FAVORITE_POSITION, 0, 4), 0);
  EXPECT_EQ(c->favorites[0], 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_FAVORITE_POSITION, 9, 4), 0);
  // The top hex digit is the group and the low part is the position plus one. Setting position 6
  // therefore turns 0x2005 into 0x2007 and keeps group 2. An empty slot holds 0, which reads back
  // as position -1.
  c->favorites[2] = 0x2005;
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_FAVORITE_POSITION, 2, 6), 1);
  EXPECT_EQ(c->favorites[2], 0x2007);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_FAVORITE_GROUP, 2, 0), 2);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_FAVORITE_POSITION, 0, 0), -1);
  // Hide bits are independent; command 48 answers 1, 49 answers 0.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_HIDE2, 1, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_HIDE, 1, 0), 1);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_HIDE2, 0, 0);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_HIDE), 1);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_HIDE2, 0, 0), 0);
  // Unknown commands and the password commands answer 0.
  EXPECT_EQ(UserChannel_invokeCtrl(c, 24, 1, 1), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, 99, 1, 1), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_PASSWORD, 1, 1), 0);
  // User locks exist for operator 11 only.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_LOCK_USER, 1, 0), 0);
  setOperator(11);
  // User n has bit n - 1 in the mask, so locking user 2 gives the mask 2. User 99 does not exist
  // and is refused without touching it.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_LOCK_USER, 2, 0), 1);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_LOCK_USER, 99, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_USER_LOCKS, 0, 0), 2);
  // Setting the lock adds bit 0 to the mask, 2 becoming 3. Clearing it below empties the whole
  // mask, the bit of user 2 included.
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_LOCK, 1, 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_USER_LOCKS, 0, 0), 3);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_LOCK, 0, 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_USER_LOCKS, 0, 0), 0);
}

TEST_F(UserChannelTest, UserLocksBeyondTheSixteenBitMaskAreRefused) {
  // The number of users is fixed when the manager is created, so the fixture's manager has to be
  // replaced. No channel has been made yet, so nothing still points into the old pool.
  UserManager_destroy(me_);
  Configure_getData()->applicationSet->normalUserMaxNum = 30;  // 31 users
  me_ = UserManager_create();
  ASSERT_NE(me_, nullptr);
  UserManager_loadUsers(me_);
  // Without this, maker_ would go on allocating from the destroyed manager.
  maker_.setManager(me_);
  setOperator(11);
  UserChannel *c = channel(nullptr);
  ASSERT_NE(c, nullptr);
  // User 16 takes the last bit, 0x8000. User 17 would need bit 16, which the mask does not have,
  // so the lock is refused although the user exists.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_LOCK_USER, 16, 0), 1);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_LOCK_USER, 17, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_LOCK_USER, 31, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_USER_LOCKS, 0, 0), 0x8000);
  // The answer is 1 even though user 20 has no bit to clear. User 32 is beyond the 31 users, and
  // unlocking such a number clears the complete mask.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_UNLOCK_USER, 20, 0), 1);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_USER_LOCKS, 0, 0), 0x8000) << "no bit of user 20";
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_UNLOCK_USER, 32, 0), 1);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_USER_LOCKS, 0, 0), 0) << "outside the users: all";
}

TEST_F(UserChannelTest, AudioLevelSavesOnlyWhenItChanges) {
  UserChannel *c = channel(service(7, 1, 5, "S"));
  // Clearing the flags first makes sure that a flag seen below comes from the call under test and
  // not from creating the channel.
  UserManager_setSaveFlag(0, 0);
  UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_LEVEL, get(c, USERCHANNEL_PROP_AUDIO_LEVEL));
  EXPECT_EQ(me_->saveFlags, 0u);
  UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_LEVEL, -3);
  EXPECT_EQ(get(c, USERCHANNEL_PROP_AUDIO_LEVEL), -3);
  EXPECT_EQ(me_->saveFlags, 8u);
  UserManager_setSaveFlag(0, 0);
  // 48 is already the volume of a new channel, so this counts as no change, while 30 sets flag 8.
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_VOLUME, 48, 0);
  EXPECT_EQ(me_->saveFlags, 0u);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_VOLUME, 30, 0);
  EXPECT_EQ(me_->saveFlags, 8u);
}

TEST_F(UserChannelTest, LanguageCopyIsBoundedByEightBytes) {
  UserChannel *c = channel(service(7, 1, 5, "S", {{0x03, 0x201, "eng"}}));
  // With the control on and no list, the getter below answers the channel's own language.
  setLanguageControl(true);
  // Eleven characters go in; seven remain, since the eighth byte is needed for the terminator.
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_AUDIO_LANGUAGE, reinterpret_cast<intptr_t>("abcdefghijk"), 0);
  EXPECT_STREQ(c->audio_language, "abcdefg");
  // An exactly sized buffer on the heap, so that ASan sees any byte past it.
  std::vector<char> *buffer = new std::vector<char>(USERCHANNEL_LANGUAGE_SIZE, 'x');
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_LANGUAGE, reinterpret_cast<intptr_t>(buffer->data()), 0), 1);
  EXPECT_STREQ(buffer->data(), "abcdefg");
  delete buffer;
}

// Under the user's language control a channel plays its list's audio language.
TEST_F(UserChannelTest, TheListsAudioLanguageUnderTheLanguageControl) {
  UserChannel *c = channel(service(7, 1, 5, "S", {{0x03, 0x201, "eng"}, {0x04, 0x202, "chi"}}));
  setLanguageControl(true);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), 0x201) << "outside a list";
  ChannelList *list = ChannelList_new(nullptr, &me_->chunks.memChannel);
  ASSERT_NE(list, nullptr);
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_INIT, 0, 0, 0);
  // The pointer is set by hand and the channel is not added to the list. With a list present, the
  // choice moves from the first stream to the second, index 1 with PID 0x202.
  c->list = list;
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), 0x202);
  EXPECT_EQ(UserChannel_invokeCtrl(c, GET_ACCOMPANYING_SOUND, 0, 0), 1);
  // The link is cut before the list is emptied and deleted, so the channel, which lives until
  // TearDown, does not keep a pointer to it.
  c->list = nullptr;
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
}

TEST_F(UserChannelTest, TimeShiftUrlThatDoesNotFitLeavesTheBufferEmpty) {
  UserChannel *c = channel(service(0x65, 1, 5, "S"));
  c->flag |= USERCHANNEL_FLAG_TSTV;
  c->tstv_ip = 0x0A000102;
  c->tstv_port = 554;
  char big[64];
  // The answer is 0 even when the URL fits, so the return value does not tell success from
  // failure. The tests below look at the buffer and the log instead.
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_TSTV_URL, reinterpret_cast<intptr_t>(big), sizeof big), 0);
  // The address is read from the high byte down, so 0x0A000102 is 10.0.1.2. 101 is service id 0x65
  // and 32 is 0x20. With its terminator the URL takes 27 bytes, so it fits in 64 but not in 12.
  EXPECT_STREQ(big, "rtsp://10.0.1.2:554/101:32");
  auto *small = new char[12];
  std::memset(small, 'x', 12);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_TSTV_URL, reinterpret_cast<intptr_t>(small), 12);
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(logged("UserChannel_invokeCtrl  error"));
  // A URL stored in the channel takes another path than one built from address and port, so its
  // bound is checked too. The test leaves this copy to the channel.
  c->tstv_url = DVBC_STRDUP("rtsp://a-rather-long-time-shift-server.example/with/path");
  std::memset(small, 'x', 12);
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_TSTV_URL, reinterpret_cast<intptr_t>(small), 12);
  EXPECT_STREQ(small, "");
  delete[] small;
}

TEST_F(UserChannelTest, LongNamesAreCutOnACharacterBoundary) {
  const std::string thirty(30, 'a');
  // Two characters of three bytes follow 30 letters. The first would end at byte 33, which does
  // not fit, so it is dropped whole and the name ends at 30 bytes.
  UserChannel *c = channel(service(7, 1, 5, (thirty + "\xe4\xb8\xad\xe5\xa4\xae").c_str()));
  EXPECT_EQ(name(c), thirty);
  // One more letter still fits, giving 31 bytes, and again no part of the following character is
  // kept.
  UserChannel *d = channel(service(8, 1, 5, (thirty + "b\xe4\xb8\xad").c_str()));
  EXPECT_EQ(name(d), thirty + "b");
  UserChannel *none = channel(nullptr);
  EXPECT_EQ(name(none), "");
  EXPECT_TRUE(logged("UserChannel.No Service found!"));
}

TEST_F(UserChannelTest, ServiceWithoutPmtOrNameGivesZerosAndDefaults) {
  SDTService *s = service(9, 1, 5, nullptr);
  DvbPmtManager_delete(s->pmt);
  // TearDown deletes the PMT pointers that are not null, so leaving the old pointer here would
  // delete it twice.
  s->pmt = nullptr;
  UserChannel *c = channel(s);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->audio_language, "1");
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK, 0u);
  EXPECT_EQ(name(c), "");
  EXPECT_TRUE(logged("UserChannel.Cannot get service name"));
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_PID, 0, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, GET_ACCOMPANYING_SOUND, 0, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_HAS_VIDEO, 0, 0), 0);
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_IN_BOUQUET, 0x102, 0), 0);
  char language[USERCHANNEL_LANGUAGE_SIZE] = "zzzzzzz";
  EXPECT_EQ(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_AUDIO_LANGUAGE, reinterpret_cast<intptr_t>(language), 0), 1);
  EXPECT_STREQ(language, "") << "the list's language, which an absent list does not have";
  // Starting from a non-null value proves that the failing call really writes null.
  const char *category = "x";
  EXPECT_LT(UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_CONTENT_NAME, reinterpret_cast<intptr_t>(&category), 0), 0);
  EXPECT_EQ(category, nullptr);
}

TEST_F(UserChannelTest, NullChannelAndFullPool) {
  int32_t v = 7;
  EXPECT_EQ(UserChannel_getProperty(nullptr, USERCHANNEL_PROP_SERVICE_ID, &v), 0);
  EXPECT_TRUE(logged("UserChannel.getProperty, UserChannel handle is NULL"));
  // The channels are made without a service until the pool refuses with null. The expected total
  // is 16 * 128 = 2048, and TearDown frees them through maker_.
  int made = 0;
  while (channel(nullptr)) ++made;
  EXPECT_EQ(made, 16 * 128);
}

TEST_F(UserChannelTest, CopyAndResetKeepTheirFields) {
  UserChannel *a = channel(service(7, 1, 5, "S"));
  UserChannel *b = channel(nullptr);
  a->favorites[3] = 0x1002;
  // These three flags part ways below: the copy drops PLAYING and keeps SKIP, and the reset then
  // clears HIDE. The lock mask and the channel id are not copied either.
  a->flag |= USERCHANNEL_FLAG_PLAYING | USERCHANNEL_FLAG_SKIP | USERCHANNEL_FLAG_HIDE;
  a->user_lock_mask = 5;
  a->channel_id = 42;
  a->tstv_url = DVBC_STRDUP("rtsp://x/1");
  UserChannel_copy(b, a);
  EXPECT_EQ(b->service, a->service);
  EXPECT_EQ(b->favorites[3], 0x1002);
  EXPECT_EQ(b->flag & USERCHANNEL_FLAG_PLAYING, 0u);
  EXPECT_NE(b->flag & USERCHANNEL_FLAG_SKIP, 0u);
  EXPECT_EQ(b->user_lock_mask, 0);
  EXPECT_EQ(b->channel_id, 0);
  ASSERT_NE(b->tstv_url, nullptr);
  // The copy needs a string of its own: with a shared pointer, releasing or replacing the URL of
  // one channel would leave the other with a dangling one.
  EXPECT_NE(b->tstv_url, a->tstv_url);
  EXPECT_STREQ(b->tstv_url, "rtsp://x/1");
  UserChannel_resetUserData(b);
  EXPECT_EQ(b->favorites[3], 0);
  EXPECT_EQ(b->flag & USERCHANNEL_FLAG_HIDE, 0u);
  EXPECT_EQ(b->volume, 48);
  EXPECT_EQ(b->user_channel, 0xFFFF);
}

// During a channel search (SI property 515) a changed audio level or mode stays in memory: the
// off-channel file is not written.
class UserChannelDuringSearch : public usertest::UserSiTest {
 protected:
  void SetUp() override {
    UserSiTest::SetUp();
    manager_ = UserManager_create();
    ASSERT_NE(manager_, nullptr);
    UserManager_loadUsers(manager_);
  }
  void TearDown() override {
    UserManager_destroy(manager_);
    UserSiTest::TearDown();
  }
  DvbUserManager *manager_ = nullptr;
};

TEST_F(UserChannelDuringSearch, AudioLevelAndModeChangeWithoutASaveFlag) {
  // No ChannelMaker is used here, so the channel comes straight from the manager's pool and the
  // test has to give it back itself.
  auto *c = static_cast<UserChannel *>(UserChannel_new(nullptr, &manager_->chunks.memChannel,
                                                       reinterpret_cast<intptr_t>(service(7, 1, 5, "S")), 0, 0));
  ASSERT_NE(c, nullptr);
  dvbtest::siValues()[515] = 1;
  UserManager_setSaveFlag(0, 0);
  UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_LEVEL, 9);
  UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_MODE, 3);
  int32_t level = 0, mode = 0;
  UserChannel_getProperty(c, USERCHANNEL_PROP_AUDIO_LEVEL, &level);
  UserChannel_getProperty(c, USERCHANNEL_PROP_AUDIO_MODE, &mode);
  EXPECT_EQ(level, 9);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(manager_->saveFlags, 0u);
  // With the search over, a change of the same property sets flag 8, which shows that property 515
  // alone held it back before.
  dvbtest::siValues()[515] = 0;
  UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_MODE, 1);
  EXPECT_EQ(manager_->saveFlags, 8u);
  // The channel returns to its pool before TearDown destroys the manager that owns the pool.
  manager_->chunks.memChannel.free(&manager_->chunks.memChannel, c, 0);
}

}  // namespace

// The public user interface over the real user database (installed as at start-up), its files
// in the test's file areas.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "app_search.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbc_user.h"
#include "user_module_services.h"
#include "dvb_user.h"
#include "service_validity.h"
#include "user_order.h"
#include "user_play_standby.h"
#include "user_records.h"
#include "user_time_env.h"

namespace {

using dvbtest::Recorder;

// The user database of a box start (at most three ordinary users), with the box clock and the
// recording "control" table, installed behind the DVB core.
class UserFront : public usertest::UserTimeTest {
 protected:
  // The base fixture and a first start of the user database come before the install, so the DVB
  // core is only ever given a database that is already running. TearDown undoes the two layers in
  // the opposite order.
  void SetUp() override {
    UserTimeTest::SetUp();
    // A fatal failure inside restart() only leaves restart() itself; this macro makes SetUp return
    // too, so DvbUserDb_install is not reached without a started database. gtest still runs
    // TearDown in that case.
    ASSERT_NO_FATAL_FAILURE(restart());
    DvbUserDb_install();
  }
  void TearDown() override {
    DvbUserDb_uninstall();
    UserTimeTest::TearDown();
  }
  // Adds an ordinary user by name: its new id, or 0 when refused.
  static int add(const char *name) {
    // The record starts zeroed, so the name is the only thing asked for. The name field has 32
    // bytes, so a name passed here may have at most 31 characters.
    DvbUserRecord record{};
    std::strcpy(record.name, name);
    // The new id comes back through the record itself: User_addUser writes it there when it
    // accepts the user, and a refusal is turned into 0, which no user has as its id.
    return User_addUser(&record) ? record.id : 0;
  }
  static DvbUserRecord byId(uint16_t id) {
    DvbUserRecord record{};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. With an unknown id the test is marked failed but goes on with a record that
    // started zeroed.
    EXPECT_EQ(User_getUserById(id, &record), 1) << id;
    return record;
  }
  static intptr_t managerProperty(int id) {
    // The call's result is dropped, so a property that was not written reads as 0 here. The tests
    // compare with non-zero values, and such a miss shows up as a mismatch.
    intptr_t value = 0;
    UserManager_getProperty(nullptr, id, &value);
    return value;
  }
};

TEST_F(UserFront, UsersAreListedAddedOnlyByTheAdministratorAndDeleted) {
  // This copy of the administrator's record is kept for the whole test: it is what switches back
  // to the administrator later and what the refused delete is tried with.
  DvbUserRecord admin{};
  ASSERT_EQ(User_getCurrentUser(&admin), 1);
  EXPECT_EQ(admin.id, 1);
  EXPECT_STREQ(admin.name, "Admin");
  // The administrator is told from ordinary users by the absence of this flag; Alice's record
  // below must carry it.
  EXPECT_EQ(admin.flags & DVB_USER_COMMON, 0u);
  EXPECT_EQ(add("Alice"), 2);
  EXPECT_EQ(add("bob"), 3);
  EXPECT_EQ(add("ALICE"), 0) << "a name another user has, in any case";
  EXPECT_EQ(add(""), 0);

  // Capacity 2 of three users fills the first two and leaves the rest of the array.
  EXPECT_EQ(User_getUsers(nullptr, 0), 3);
  DvbUserRecord three[3] = {};
  // A non-zero marker in the third element: if the call with capacity 2 wrote or cleared that
  // element, 77 would be gone.
  three[2].id = 77;
  EXPECT_EQ(User_getUsers(three, 2), 2);
  EXPECT_EQ(three[0].id, 1);
  EXPECT_EQ(three[1].id, 2);
  EXPECT_STREQ(three[1].name, "Alice");
  EXPECT_NE(three[1].flags & DVB_USER_COMMON, 0u);
  EXPECT_EQ(three[2].id, 77);
  EXPECT_EQ(User_getUsers(three, 3), 3);
  EXPECT_STREQ(three[2].name, "bob");
  DvbUserRecord at{};
  // Positions count from 0 while ids count from 1, so position 2 is the user of id 3. Position 3
  // equals the number of users and is the first one out of range.
  EXPECT_EQ(User_getUserAt(2, &at), 1);
  EXPECT_EQ(at.id, 3);
  EXPECT_EQ(User_getUserAt(3, &at), 0);
  EXPECT_EQ(User_getUserAt(-1, &at), 0);
  EXPECT_EQ(User_getUserById(9, &at), 0);

  // An ordinary user current adds nobody; the administrator again does.
  DvbUserRecord alice = byId(2);
  ASSERT_EQ(User_setCurrentUser(&alice), 1);
  DvbUserRecord current{};
  ASSERT_EQ(User_getCurrentUser(&current), 1);
  EXPECT_EQ(current.id, 2);
  EXPECT_EQ(add("Carol"), 0);
  EXPECT_EQ(User_getUsers(nullptr, 0), 3);
  DvbUserRecord nobody{};
  // Only the id is filled in, as users are looked up by id for switching and deleting; 9 belongs
  // to nobody.
  nobody.id = 9;
  EXPECT_EQ(User_setCurrentUser(&nobody), 0);
  // The switch back is needed for the end of the test: with Alice current, the last add("Carol")
  // would be refused just like the one above.
  ASSERT_EQ(User_setCurrentUser(&admin), 1);

  // Deleting by id; an unknown id deletes nothing, the administrator is never deleted.
  EXPECT_EQ(User_deleteUser(&nobody), 0);
  EXPECT_EQ(User_deleteUser(&admin), 0);
  DvbUserRecord bob = byId(3);
  // Bob's id 3 is free after this, while 1 and 2 are still taken, which is why the next user added
  // gets 3 again and not 4.
  EXPECT_EQ(User_deleteUser(&bob), 1);
  EXPECT_EQ(User_getUsers(nullptr, 0), 2);
  EXPECT_EQ(User_getUserById(3, &bob), 0);
  EXPECT_EQ(add("Carol"), 3) << "the lowest free id again";
}

TEST_F(UserFront, UpdatesKeepEmptyTextsAndNamesInOtherCaseButTakePasswordsInAnyNewCase) {
  ASSERT_EQ(add("Alice"), 2);
  // The first row of the table points into this record for the passwords Alice was created with,
  // so it has to outlive the table and must not be changed.
  DvbUserRecord r = byId(2);
  // The first three members are what a row sends, the last three what must be stored afterwards.
  // The rows run in order on the same user and build on each other: "ALICE" leaves the stored
  // "Alice" because only the case differs, whereas "SECRET1" replaces "Secret1" although only the
  // case differs there too. The last row sends empty texts and must find the third row's values
  // unchanged.
  struct Case {
    const char *name, *password, *channelPassword;
    const char *storedName, *storedPassword, *storedChannelPassword;
  } cases[] = {
      {"", "", "", "Alice", r.password, r.channelPassword},
      {"ALICE", "Secret1", "112233", "Alice", "Secret1", "112233"},
      {"alicia", "SECRET1", "112233", "alicia", "SECRET1", "112233"},
      {"", "", "", "alicia", "SECRET1", "112233"},
  };
  for (const Case &c : cases) {
    // The change starts from the stored record, so apart from the three texts everything sent
    // equals what is already stored. Copying "" puts a terminator in the first byte, which is the
    // empty text that means "keep".
    DvbUserRecord change = byId(2);
    std::strcpy(change.name, c.name);
    std::strcpy(change.password, c.password);
    std::strcpy(change.channelPassword, c.channelPassword);
    EXPECT_EQ(User_updateUser(&change), 1);
    const DvbUserRecord stored = byId(2);
    EXPECT_STREQ(stored.name, c.storedName) << c.name;
    EXPECT_STREQ(stored.password, c.storedPassword) << c.password;
    EXPECT_STREQ(stored.channelPassword, c.storedChannelPassword);
  }
  // The stored passwords compare exactly, in native code.
  EXPECT_EQ(User_checkPassword(2, 0, "SECRET1"), 1);
  EXPECT_EQ(User_checkPassword(2, 0, "Secret1"), 0);
  // The first six of seven characters: a comparison limited to the length of the given text would
  // accept this.
  EXPECT_EQ(User_checkPassword(2, 0, "SECRET"), 0);
  EXPECT_EQ(User_checkPassword(2, 1, "112233"), 1);
  EXPECT_EQ(User_checkPassword(2, 1, "SECRET1"), 0);
  EXPECT_EQ(User_checkPassword(2, 2, "112233"), 0);
  EXPECT_EQ(User_checkPassword(9, 0, ""), 0);
  EXPECT_EQ(User_checkPassword(2, 0, nullptr), 0);
  // Neither the updates nor the password checks above may write a password to the log, whether
  // they succeeded or failed.
  EXPECT_FALSE(logged("SECRET1"));
  EXPECT_FALSE(logged("112233"));

  // A text longer than its field is cut and terminated.
  DvbUserRecord longName = byId(2);
  // The whole field is filled, so no terminator is left in it. The password field follows directly
  // in the record, and a copy not bounded by the field's size would run on into it. Of the 32
  // bytes 31 characters remain, and of the font size's 16 bytes 15.
  std::memset(longName.name, 'n', sizeof longName.name);
  std::memset(longName.fontSize, '9', sizeof longName.fontSize);
  EXPECT_EQ(User_updateUser(&longName), 1);
  const DvbUserRecord cut = byId(2);
  EXPECT_EQ(std::strlen(cut.name), 31u);
  EXPECT_EQ(std::strlen(cut.fontSize), 15u);

  // Flags and settings round-trip; the pages' own fields are neither stored nor overwritten.
  DvbUserRecord settings = byId(2);
  // The 3u << 8 bits belong to the pages: they are sent here and must read back as 0 below, which
  // is why both sides of the flag comparison mask them out.
  settings.flags |= DVB_USER_PASSWORD_ENABLE | DVB_USER_MENU_LOCKED | DVB_USER_SOUND_MODE_CONTROL |
                    DVB_USER_CONFLICT_CONDITION | (2u << DVB_USER_CHANNEL_UNLOCK_SHIFT) | (3u << 8);
  // Clearing this flag must have no effect: Alice stays an ordinary user, and the expected flags
  // below put DVB_USER_COMMON back in.
  settings.flags &= ~DVB_USER_COMMON;
  settings.infoTimeout = 7;
  settings.advanceRemind = 120;
  // The last elements of both arrays are used, index 254 of the times and word 7 of the type bits
  // with its highest and lowest bit set, so an array copied one element short would be noticed.
  settings.conflictTimes[254] = 33;
  settings.conflictTypes[7] = 0x80000001u;
  std::strcpy(settings.audioModeName, "left");
  EXPECT_EQ(User_updateUser(&settings), 1);
  DvbUserRecord back{};
  // Set before the read, so that finding "eng" afterwards shows that the getter left this field
  // alone. The audio mode is tested the other way round: "left" was sent in and must not come
  // back.
  std::strcpy(back.subtitleLanguage, "eng");
  ASSERT_EQ(User_getUserById(2, &back), 1);
  EXPECT_EQ(back.flags & ~(3u << 8), (settings.flags | DVB_USER_COMMON) & ~(3u << 8));
  EXPECT_EQ(back.flags & (3u << 8), 0u);
  EXPECT_EQ(back.infoTimeout, 7);
  EXPECT_EQ(back.advanceRemind, 120u);
  EXPECT_EQ(back.conflictTimes[254], 33);
  EXPECT_EQ(back.conflictTypes[7], 0x80000001u);
  EXPECT_STREQ(back.audioModeName, "");
  EXPECT_STREQ(back.subtitleLanguage, "eng");

  DvbUserRecord missing = byId(2);
  missing.id = 9;
  EXPECT_EQ(User_updateUser(&missing), 0);
  EXPECT_EQ(User_updateUser(nullptr), 0);
}

TEST_F(UserFront, TheMainDeliveryIsStoredInBcdWithCoreModulations) {
  DVBDelSys d{};
  DVBDelSys_setType(&d, DVB_DELSYS_CABLE);
  // In BCD every decimal digit takes one hex digit, so the decimal 4740000 is stored as 0x4740000
  // and the symbol rate 68750 as 0x68750.
  d.frequency = 4740000;
  d.symbol_rate = 68750;
  d.modulation = 10;  // public 10 is core 7
  ASSERT_EQ(DVBSI_setMainDelivery(&d), 1);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_FREQUENCY), 0x4740000);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_SYMBOLRATE), 0x68750);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_MODULATION), 7);

  // -1 and 255 are kept as they are; only the frequency changes.
  DVBDelSys partial{};
  partial.type = DVB_DELSYS_CABLE;
  partial.frequency = 3070000;
  partial.symbol_rate = -1;
  partial.modulation = 255;
  ASSERT_EQ(DVBSI_setMainDelivery(&partial), 1);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_FREQUENCY), 0x3070000);
  // Still the values of the first call: the -1 and 255 just sent did not reach the stored
  // properties.
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_SYMBOLRATE), 0x68750);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_MODULATION), 7);
  DVBDelSys read{};
  // With the second argument 1 the delivery comes from the user database, turned back from BCD and
  // from the core's modulation number: 0x3070000 reads as 3070000 and core 7 as public 10.
  ASSERT_EQ(DVBSI_getMainDelivery(&read, 1), 1);
  EXPECT_EQ(read.type, DVB_DELSYS_CABLE);
  EXPECT_EQ(read.frequency, 3070000);
  EXPECT_EQ(read.symbol_rate, 68750);
  EXPECT_EQ(read.modulation, 10);

  // Single fields, and the "dvbcore" slot 48 with the three values.
  DVBDelSys field{};
  field.type = DVB_DELSYS_CABLE;
  // The frequency of this record stays 0. The single-field calls must not carry it over, so
  // 0x3070000 is still expected after all three of them, while the symbol rate and the modulation
  // have changed.
  field.symbol_rate = 69000;
  field.modulation = 6;  // core 8
  EXPECT_EQ(DVBSI_setMainDeliveryField(&field, 2), 1);
  EXPECT_EQ(DVBSI_setMainDeliveryField(&field, 3), 1);
  EXPECT_EQ(DVBSI_setMainDeliveryField(&field, 4), 1);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_FREQUENCY), 0x3070000);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_SYMBOLRATE), 0x69000);
  EXPECT_EQ(managerProperty(USERMGR_PROP_MAIN_MODULATION), 8);
  // Fatal on purpose: the next step calls through the slot's pointer, and an empty slot would
  // crash the test program instead of failing this test.
  ASSERT_EQ(dvbcore_lateSlotFilled(48), 1);
  using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  // The table holds untyped pointers, so the slot is called through a six-argument function type
  // with zeros for the arguments it has no use for. It takes the frequency in decimal, as the
  // public record does.
  EXPECT_EQ(reinterpret_cast<Slot>(DvbCoreInterface[48])(3620000, 68750, 3, 0, 0, 0), 1u);
  ASSERT_EQ(DVBSI_getMainDelivery(&read, 1), 1);
  EXPECT_EQ(read.frequency, 3620000);
  EXPECT_EQ(read.modulation, 3);

  // The back main delivery: all three, unconditionally.
  DVBDelSys back{};
  back.type = DVB_DELSYS_CABLE;
  back.frequency = 7300000;
  back.symbol_rate = 68750;
  back.modulation = 11;  // core 6
  EXPECT_EQ(DVBSI_setBackMainDelivery(&back), 1);
  // The second delivery goes through the same modulation mapping as the main one: public 11 is
  // stored as 6 and read back as 11 below.
  EXPECT_EQ(managerProperty(USERMGR_PROP_SECOND_MODULATION), 6);
  DVBDelSys backRead{};
  EXPECT_EQ(DVBSI_getBackMainDelivery(&backRead), 1);
  EXPECT_EQ(backRead.frequency, 7300000);
  EXPECT_EQ(backRead.symbol_rate, 68750);
  EXPECT_EQ(backRead.modulation, 11);

  // Both are kept over a restart: the users file holds them, not the configuration.
  Configure_setValue(Configure_getApi(), 4, 0x1230000);
  ASSERT_NO_FATAL_FAILURE(restart());
  DVBDelSys again{}, backAgain{};
  ASSERT_EQ(DVBSI_getMainDelivery(&again, 1), 1);
  EXPECT_EQ(again.frequency, 3620000);
  EXPECT_EQ(again.symbol_rate, 68750);
  EXPECT_EQ(again.modulation, 3);
  ASSERT_EQ(DVBSI_getBackMainDelivery(&backAgain), 1);
  EXPECT_EQ(backAgain.frequency, 7300000);
  EXPECT_EQ(backAgain.modulation, 11);
}

TEST_F(UserFront, SavesRestoresAndTheDefaultAudioModeSlot) {
  ASSERT_EQ(add("Alice"), 2);
  // Bits 32 and 64 are refused for user 2 although that user exists, and with no other bit in the
  // request nothing is left to save, so the call answers 0.
  EXPECT_EQ(User_save(2, 32), 0) << "deliveries are the administrator's";
  EXPECT_EQ(User_save(2, 64), 0);
  EXPECT_EQ(User_save(9, 3), 0) << "no such user";
  EXPECT_EQ(User_save(1, 0x100), 0) << "no save flag left";
  // The other parts map onto the database's save flags (bit 1 to 4, bit 3 to 6): 3 writes the
  // users file and every user's channels (0x11), 4 the off-channels only, 9 the users file and
  // the orders (0x41).
  struct SaveCase {
    int32_t what;
    std::vector<std::string> written, untouched;
  } saves[] = {
      {3, {"dvb_user", "dvb_channel_1"}, {"dvb_offchannel", "dvb_order_1"}},
      {4, {"dvb_offchannel"}, {"dvb_user", "dvb_channel_1", "dvb_order_1"}},
      {9, {"dvb_user", "dvb_order_1"}, {"dvb_offchannel", "dvb_channel_1"}},
  };
  for (const SaveCase &c : saves) {
    // Each row starts without any of the files. One left by the row before would let a missing
    // write pass unnoticed, or make an untouched file look written.
    for (const char *name : {"dvb_user", "dvb_channel_1", "dvb_channel_2", "dvb_offchannel", "dvb_order_1"})
      std::filesystem::remove(dvbtest::dvbHostPath(name));
    EXPECT_EQ(User_save(1, c.what), 1) << c.what;
    for (const std::string &name : c.written) EXPECT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath(name))) << c.what << " " << name;
    for (const std::string &name : c.untouched)
      EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath(name))) << c.what << " " << name;
  }
  EXPECT_EQ(User_save(2, 8), 1);
  EXPECT_EQ(User_save(2, 16), 1);
  // This mask contains 32 and 64 as well, which were refused on their own above. Together with
  // parts an ordinary user may save, they do not make the call fail.
  EXPECT_EQ(User_save(2, 0xFFFF), 1);
  EXPECT_EQ(Users_save(), 1);
  EXPECT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_user")));
  EXPECT_EQ(User_restore(2, 6), 1);
  EXPECT_EQ(User_restore(2, 8), 1);
  // 7 is the accepted 6 plus bit 0, the bit that stands for the users file in User_save. That part
  // cannot be restored for a single user; Users_restore below reads all users back.
  EXPECT_EQ(User_restore(2, 7), 0);
  EXPECT_EQ(User_restore(9, 6), 0);
  EXPECT_EQ(User_resetProperties(2), 1);
  EXPECT_EQ(User_resetProperties(9), 0);

  // A restore reads the users back and tells the pages.
  Recorder::clear();
  EXPECT_EQ(Users_restore(), 1);
  EXPECT_TRUE(logged("Users.restore success!!!\n"));
  const auto posts = Recorder::named("control.post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].args[1], 8375u);
  EXPECT_EQ(posts[0].args[2], 0u);
  EXPECT_EQ(User_getUsers(nullptr, 0), 2);
  EXPECT_STREQ(byId(2).name, "Alice");

  ASSERT_EQ(dvbcore_lateSlotFilled(46), 1);
  using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  // User 2's properties were reset above, and the slot answers 0 for that user.
  EXPECT_EQ(reinterpret_cast<Slot>(DvbCoreInterface[46])(2, 0, 0, 0, 0, 0), 0u);
}

// The five records the page objects copy whole keep their layout: sizes and field offsets.
TEST(PublicUserRecords, KeepTheirSizesAndFieldOffsets) {
  // The order record holds a pointer-sized event handle at offset 8, so everything after it is
  // given as a number plus p. The record's size is 88 bytes with 8-byte pointers and 84 with
  // 4-byte ones, and one table serves both.
  constexpr size_t p = sizeof(uintptr_t);
  // The offsets are compared at run time with a name for each, so one run reports every field that
  // has moved instead of stopping at the first.
  struct Case {
    const char *field;
    size_t actual, expected;
  } cases[] = {
#define FIELD(Record, field, offset) {#Record "." #field, offsetof(Record, field), offset}
      {"DvbUserRecord", sizeof(DvbUserRecord), 1204},
      FIELD(DvbUserRecord, password, 32),
      FIELD(DvbUserRecord, channelPassword, 64),
      FIELD(DvbUserRecord, fontSize, 96),
      FIELD(DvbUserRecord, defaultAudioLanguage, 112),
      FIELD(DvbUserRecord, uiLanguage, 116),
      FIELD(DvbUserRecord, subtitleLanguage, 120),
      FIELD(DvbUserRecord, audioModeName, 124),
      FIELD(DvbUserRecord, id, 132),
      FIELD(DvbUserRecord, infoTimeout, 134),
      FIELD(DvbUserRecord, uiTimeout, 135),
      FIELD(DvbUserRecord, conflictInterval, 136),
      FIELD(DvbUserRecord, advanceRemind, 140),
      FIELD(DvbUserRecord, deleteTimeout, 144),
      FIELD(DvbUserRecord, conflictTimes, 148),
      FIELD(DvbUserRecord, conflictTypes, 1168),
      FIELD(DvbUserRecord, flags, 1200),
      {"DvbOrderRecord", sizeof(DvbOrderRecord), 80 + p},
      FIELD(DvbOrderRecord, eventId, 6),
      FIELD(DvbOrderRecord, eventHandle, 8),
      FIELD(DvbOrderRecord, serviceType, 8 + p),
      FIELD(DvbOrderRecord, userId, 10 + p),
      FIELD(DvbOrderRecord, orderId, 12 + p),
      FIELD(DvbOrderRecord, frequency, 16 + p),
      FIELD(DvbOrderRecord, weekly, 20 + p),
      FIELD(DvbOrderRecord, orderFlag, 21 + p),
      FIELD(DvbOrderRecord, second, 24 + p),
      FIELD(DvbOrderRecord, year, 44 + p),
      FIELD(DvbOrderRecord, duration, 60 + p),
      FIELD(DvbOrderRecord, timeZone, 64 + p),
      FIELD(DvbOrderRecord, contentGrade, 68 + p),
      FIELD(DvbOrderRecord, flags, 72 + p),
      FIELD(DvbOrderRecord, orderData, 76 + p),
      {"DvbAlarmRecord", sizeof(DvbAlarmRecord), 312},
      FIELD(DvbAlarmRecord, durationTime, 36),
      FIELD(DvbAlarmRecord, type, 40),
      FIELD(DvbAlarmRecord, userId, 42),
      FIELD(DvbAlarmRecord, id, 44),
      FIELD(DvbAlarmRecord, weekly, 45),
      FIELD(DvbAlarmRecord, content, 46),
      FIELD(DvbAlarmRecord, flags, 304),
      FIELD(DvbAlarmRecord, promptBuzzer, 308),
      {"DvbAppDeliveryRecord", sizeof(DvbAppDeliveryRecord), 32},
      FIELD(DvbAppDeliveryRecord, delivery, 0),
      FIELD(DvbAppDeliveryRecord, appType, 28),
      {"DvbSearchSegmentRecord", sizeof(DvbSearchSegmentRecord), 12},
      FIELD(DvbSearchSegmentRecord, endFrequency, 4),
      FIELD(DvbSearchSegmentRecord, step, 8),
  };
#undef FIELD
  // The name is printed with a mismatch, since the two numbers alone would not tell which field it
  // was.
  for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
}

// Without the source flag the main delivery is the one the SI engine uses (its BCD frequency).
class UserFrontShell : public dvbtest::ShellTest {};

TEST_F(UserFrontShell, TheMainDeliveryWithoutTheSourceFlagIsTheEnginesOne) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  // The frequency is planted straight in the SI engine's values, in BCD. No user database is
  // installed in this fixture, so 4740000 can only have come from there.
  dvbtest::siValues()[617] = 0x4740000;
  DVBDelSys d{};
  EXPECT_EQ(DVBSI_getMainDelivery(&d, 0), 1);
  EXPECT_EQ(d.type, DVB_DELSYS_CABLE);
  EXPECT_EQ(d.frequency, 4740000);
  EXPECT_EQ(DVBSI_getMainDelivery(nullptr, 0), 0);
}

// A recording play manager's status entry and "avmgr" table (its handle, window samples and
// controls; the control answers `answer`).
struct PlayAndAv {
  // Answers 1 and records the status kind with its value, which is all the test needs to see what
  // User_enterTSTV asked for.
  static int setStatus(int kind, uintptr_t value) {
    Recorder::add("play.setStatus", {static_cast<uintptr_t>(kind), value});
    return 1;
  }
  static uintptr_t handle() { return 0xA1; }
  // Only the handle given out above gets a sample, and the window number is part of it. A recorded
  // sample of 0x505 therefore proves both that the right handle was passed and that window 5 was
  // asked for.
  static uintptr_t sample(uintptr_t handle, uintptr_t window, uintptr_t) { return handle == 0xA1 ? 0x500 + window : 0; }
  static uintptr_t ioctl(uintptr_t sample, uintptr_t command, uintptr_t value) {
    Recorder::add("avmgr.ioctl", {sample, command, value});
    return answer;
  }
  // Static, so it keeps its value from one call and one test to the next; the test puts it back to
  // 0 when it is done.
  static inline uintptr_t answer = 0;
  static inline void *table[10] = {};
};

TEST_F(UserFront, TimeShiftServiceAndVolumeBalanceReachThePlayAndAvManagers) {
  // A local object whose address is given to the DVB core, so it has to be taken out again with
  // dvbcore_setPlayerNeighbour(nullptr) before the test returns. The same goes for the module
  // record registered as "avmgr".
  DvbcPlayerNeighbour player{};
  player.setStatus = PlayAndAv::setStatus;
  dvbcore_setPlayerNeighbour(&player);
  PlayAndAv::table[0] = reinterpret_cast<void *>(&PlayAndAv::handle);
  PlayAndAv::table[1] = reinterpret_cast<void *>(&PlayAndAv::sample);
  PlayAndAv::table[6] = reinterpret_cast<void *>(&PlayAndAv::ioctl);
  SdkModule av{};
  av.table = PlayAndAv::table;
  ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
  // The core keeps the interfaces it has looked up. "avmgr" was registered only now, so the kept
  // ones are dropped and looked up again; without this the calls below would not reach the
  // recording table.
  dvbcore_forgetInterfaces();
  dvbcore_lookupInterfaces();
  Recorder::clear();

  EXPECT_EQ(User_enterTSTV(0x12, 1), 1);
  EXPECT_EQ(User_enterTSTV(0x12, 2), 1);
  // Kind 0 leaves the time shift: the value sent is 0xFFFF and not the 0x12 passed in. The call
  // with kind 2 before it also answers 1 but only logs, so the second recorded status belongs to
  // this call.
  EXPECT_EQ(User_enterTSTV(0x12, 0), 1);
  const auto statuses = Recorder::named("play.setStatus");
  ASSERT_EQ(statuses.size(), 2u) << "kind 2 changes nothing";
  EXPECT_EQ(statuses[0].args, (std::vector<uintptr_t>{7, 0x12}));
  EXPECT_EQ(statuses[1].args, (std::vector<uintptr_t>{7, 0xFFFF}));
  EXPECT_TRUE(logged("[RAZEVA][JSUSER][TSTV]type is worng = 2"));

  EXPECT_EQ(User_setVolumeBalance(-20), 1);
  // A non-zero answer of the control counts as a failure: 0 made the call before return 1, and 3
  // makes the next one return 0.
  PlayAndAv::answer = 3;
  EXPECT_EQ(User_setVolumeBalance(20), 0);
  const auto controls = Recorder::named("avmgr.ioctl");
  ASSERT_EQ(controls.size(), 2u);
  // The balance is passed on as a full-width signed value, so -20 arrives sign-extended and has to
  // be compared after the same cast.
  EXPECT_EQ(controls[0].args, (std::vector<uintptr_t>{0x505, 46, static_cast<uintptr_t>(-20)}));
  EXPECT_EQ(controls[1].args[2], 20u);
  PlayAndAv::answer = 0;
  sdk_unregisterModule("avmgr");
  // Looked up once more now that the module is gone, so that no pointer to the recording table
  // stays behind for later tests.
  dvbcore_forgetInterfaces();
  dvbcore_lookupInterfaces();
  dvbcore_setPlayerNeighbour(nullptr);
}

// The database's segment list, as stored.
std::vector<SearchSegment> storedSegments() {
  // Reads the manager's own list rather than the public getter, because only here can the BCD
  // values be seen. The segments are copied out, so the result stays valid when the list changes
  // afterwards. It needs an installed database, as the manager is used unchecked.
  const auto *mgr = static_cast<const AppSearchMgr *>(UserManager_getHandle()->appSearch);
  std::vector<SearchSegment> out;
  for (int i = 0; i < mgr->segmentCount; ++i) out.push_back(*static_cast<const SearchSegment *>(mgr->segments[i]));
  return out;
}

TEST_F(UserFront, OnlyTheAdministratorChangesApplicationDeliveriesAndSearchSegments) {
  // With the files gone, what the restart further down reads back can only have been written by
  // the saves of this test.
  for (const char *name : {"dvb_application", "dvb_searchsegment"}) std::filesystem::remove(dvbtest::dvbHostPath(name));
  ASSERT_EQ(add("Alice"), 2);
  DvbAppDeliveryRecord delivery{};
  delivery.appType = 4;
  delivery.delivery.frequency = 522000;
  delivery.delivery.symbol_rate = 6875;
  delivery.delivery.modulation = 3;
  EXPECT_EQ(User_addApplicationDelivery(2, &delivery), 0) << "an ordinary user";
  EXPECT_EQ(User_getApplicationDeliveries(1, nullptr, 0), 0) << "the list unchanged";
  EXPECT_EQ(User_addApplicationDelivery(9, &delivery), 0) << "an unknown user";
  ASSERT_EQ(User_addApplicationDelivery(1, &delivery), 1);
  // The type was not set by the caller. In both deliveries of this test it comes back equal to the
  // application type: 4 here and 1 for the second one.
  EXPECT_EQ(delivery.delivery.type, 4) << "refilled from the listed entry";
  DvbAppDeliveryRecord first{};
  first.appType = 1;
  first.delivery.frequency = 474000;
  first.delivery.symbol_rate = 6900;
  first.delivery.modulation = 3;
  ASSERT_EQ(User_addApplicationDelivery(1, &first), 1);
  EXPECT_EQ(Configure_getApi()->mainFrequency2, 0x474000u) << "published in BCD";

  // Listed with a capacity below the count, and every field back as it was given, type 4's too.
  DvbAppDeliveryRecord listed[3] = {};
  // A marker again: the call with capacity 1 must not touch this element, and the call with
  // capacity 3 must overwrite it.
  listed[1].appType = 77;
  EXPECT_EQ(User_getApplicationDeliveries(2, nullptr, 0), 2) << "anyone lists";
  EXPECT_EQ(User_getApplicationDeliveries(1, listed, 1), 1);
  EXPECT_EQ(listed[1].appType, 77);
  EXPECT_EQ(User_getApplicationDeliveries(1, listed, 3), 2);
  EXPECT_EQ(listed[0].appType, 4);
  EXPECT_EQ(listed[0].delivery.frequency, 522000);
  EXPECT_EQ(listed[0].delivery.symbol_rate, 6875);
  EXPECT_EQ(listed[0].delivery.modulation, 3);
  EXPECT_EQ(listed[1].delivery.type, 1);
  EXPECT_EQ(listed[1].delivery.frequency, 474000);
  const auto *mgr = static_cast<const AppSearchMgr *>(UserManager_getHandle()->appSearch);
  const auto *stored = static_cast<const ApplicationDelivery *>(mgr->deliveries[0]);
  EXPECT_EQ(stored->frequency, 0x522000u);
  EXPECT_EQ(stored->symbolRate, 0x6875u);
  EXPECT_EQ(stored->modulation, DVBDelSys_modulationToCore(3));

  // The second argument chooses what goes: 0 removes the delivery described by the record, 1 needs
  // no record and clears what is left. Neither is open to an ordinary user.
  EXPECT_EQ(User_deleteApplicationDeliveries(2, 1, nullptr), 0);
  EXPECT_EQ(User_deleteApplicationDeliveries(1, 0, &delivery), 1) << "the delivery of its type";
  EXPECT_EQ(User_getApplicationDeliveries(1, nullptr, 0), 1);
  EXPECT_EQ(User_deleteApplicationDeliveries(1, 0, &delivery), 0) << "no longer listed";
  EXPECT_EQ(User_deleteApplicationDeliveries(1, 1, nullptr), 1);
  EXPECT_EQ(User_getApplicationDeliveries(1, nullptr, 0), 0);

  // A segment is stored in BCD with its step as given and read back unchanged.
  DvbSearchSegmentRecord segment{474000, 858000, 8000};
  EXPECT_EQ(User_addSearchSegment(2, &segment), 0);
  EXPECT_TRUE(logged("[user.addSearchSegment] only admin can add SearchSegment!\n"));
  ASSERT_EQ(User_addSearchSegment(1, &segment), 1);
  ASSERT_EQ(storedSegments().size(), 1u);
  EXPECT_EQ(storedSegments()[0].beginFrequency, 0x474000u);
  EXPECT_EQ(storedSegments()[0].endFrequency, 0x858000u);
  EXPECT_EQ(storedSegments()[0].step, 8000u);
  // Begins at 800000, inside the listed 474000 to 858000, and is refused even though its end lies
  // outside. The next segment ends at 300000, below the listed one, and is accepted.
  DvbSearchSegmentRecord overlapping{800000, 900000, 8000};
  EXPECT_EQ(User_addSearchSegment(1, &overlapping), 0);
  DvbSearchSegmentRecord low{115000, 300000, 8000};
  ASSERT_EQ(User_addSearchSegment(1, &low), 1);
  DvbSearchSegmentRecord back[2] = {};
  ASSERT_EQ(User_getSearchSegments(1, back, 2), 2);
  // The segment added last comes first, because it begins lower: the list is ordered by frequency
  // and not by the order of adding.
  EXPECT_EQ(back[0].beginFrequency, 115000u);
  EXPECT_EQ(back[1].beginFrequency, 474000u);
  EXPECT_EQ(back[1].endFrequency, 858000u);
  EXPECT_EQ(back[1].step, 8000u);

  // Saved by the administrator only, and read back at the next start.
  EXPECT_EQ(User_save(2, 64), 0);
  // Both administrator-only parts are saved explicitly here, since the restart below starts again
  // from the files.
  EXPECT_EQ(User_save(1, 64), 1);
  EXPECT_EQ(User_save(1, 32), 1);
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_EQ(User_getSearchSegments(1, back, 2), 2);
  EXPECT_EQ(back[1].endFrequency, 858000u);

  // The administrator is the user of id 1 whatever its name: renamed "Boss" it deletes, an
  // ordinary user renamed "Admin" does not.
  DvbUserRecord admin = byId(1);
  std::strcpy(admin.name, "Boss");
  ASSERT_EQ(User_updateUser(&admin), 1);
  EXPECT_EQ(User_deleteSearchSegments(1, &low), 1);
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 1);
  EXPECT_EQ(User_deleteSearchSegments(1, &low), 0) << "no longer listed";
  DvbUserRecord alice = byId(2);
  // No other user is called "Admin" at this point, as the administrator was renamed before, so
  // this rename cannot collide with an existing name.
  std::strcpy(alice.name, "Admin");
  ASSERT_EQ(User_updateUser(&alice), 1);
  EXPECT_EQ(User_deleteSearchSegments(2, nullptr), 0);
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 1);
  // A null segment means all of them. The published band count must follow and drop to 0 with the
  // list.
  EXPECT_EQ(User_deleteSearchSegments(1, nullptr), 1);
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 0);
  EXPECT_EQ(Configure_getApi()->frequencyBandCount, 0);

  // A segment object written and given back: nothing listed, nothing left in the pool.
  EXPECT_EQ(User_updateAppSeg(&segment), 1);
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 0);
  EXPECT_EQ(UsrChunk_usedCount(&UserManager_getHandle()->chunks.memSearchSeg), 0);
  // Removes what the saves above wrote, so that the next test's database does not start with these
  // lists.
  for (const char *name : {"dvb_application", "dvb_searchsegment"}) std::filesystem::remove(dvbtest::dvbHostPath(name));
}

class UserFrontAbsent : public dvbtest::DvbTest {};

TEST_F(UserFrontAbsent, WithoutTheDatabaseTheListsAreEmptyAndUpdateAppSegLogs) {
  DvbSearchSegmentRecord segment{474000, 858000, 8000};
  // DvbUserDb_install is never called in this fixture, so these calls have to cope without a user
  // manager: they answer 0, and the update also logs why.
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 0);
  EXPECT_EQ(User_addSearchSegment(1, &segment), 0);
  EXPECT_EQ(User_updateAppSeg(&segment), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBC_USER][User_updateAppSeg] usermgr is null please check!!!\n"));
}

// An alarm record of a one-off alarm at a local date-time.
DvbAlarmRecord alarmAt(int year, int month, int day, int hour, int minute, uint16_t type, const char *text) {
  DvbAlarmRecord r{};
  // The nine values are laid out like a struct tm: month from 0, year less 1900. 12:00 on 30
  // December 2026 becomes 0, 0, 12, 30, 11, 126. The weekday is left 0 for the database to work
  // out.
  const int32_t time[9] = {0, minute, hour, day, month - 1, year - 1900, 0, 0, 0};
  std::memcpy(r.time, time, sizeof time);
  r.type = type;
  r.durationTime = 600;
  std::strcpy(r.content, text);
  return r;
}

TEST_F(UserFront, AlarmsAreAddedListedFoundUpdatedAndRemoved) {
  // A Wednesday at 10:00. The 12:00 and 20:00 alarms are still to come today, and the 09:00 one
  // has already passed.
  setNow(at(2026, 12, 30, 10, 0, 0));
  ASSERT_EQ(add("Alice"), 2);
  DvbAlarmRecord first = alarmAt(2026, 12, 30, 12, 0, 5, "tea");
  EXPECT_EQ(User_addAlarm(2, &first), 1);
  // The add fills the caller's record with what was stored, here the id, the owner and the
  // weekday. The later calls find the alarm by this record.
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.userId, 2);
  EXPECT_EQ(first.type, 5);
  EXPECT_EQ(first.time[2], 12);
  EXPECT_EQ(first.time[6], 3) << "a Wednesday";
  DvbAlarmRecord second = alarmAt(2026, 12, 30, 12, 5, 5, "news");
  EXPECT_EQ(User_addAlarm(2, &second), 1);
  DvbAlarmRecord sundays = alarmAt(2026, 12, 30, 20, 0, 6, "film");
  // Bit 0 is Sunday and bit 6 Saturday. The date given is a Wednesday, which is not among them, so
  // the alarm moves on to Saturday 2 January 2027, a day ahead of the Sunday.
  sundays.weekly = 1 | (1u << 6);  // Sundays and Saturdays
  EXPECT_EQ(User_addAlarm(2, &sundays), 1);
  EXPECT_EQ(sundays.weekly, 1 | (1u << 6));
  EXPECT_EQ(sundays.time[6], 6) << "its next day, a Saturday";
  DvbAlarmRecord passed = alarmAt(2026, 12, 30, 9, 0, 5, "late");
  // A time already passed, an unknown user and a null record all give the same -3.
  EXPECT_EQ(User_addAlarm(2, &passed), -3);
  EXPECT_EQ(User_addAlarm(9, &first), -3);
  EXPECT_EQ(User_addAlarm(2, nullptr), -3);

  // Listing: the count without an array, capacity 1 fills one.
  EXPECT_EQ(User_getAlarms(2, nullptr, 0), 3);
  DvbAlarmRecord listed[2] = {};
  EXPECT_EQ(User_getAlarms(2, listed, 1), 1);
  EXPECT_STREQ(listed[0].content, "tea");
  EXPECT_EQ(listed[1].id, 0);
  EXPECT_EQ(User_getAlarms(9, listed, 2), 0);
  DvbAlarmRecord found{};
  EXPECT_EQ(User_getAlarm(2, second.id, &found), 1);
  EXPECT_STREQ(found.content, "news");
  EXPECT_EQ(User_getAlarm(2, 40, &found), 0);

  // Conflicts within the type's conflict time, once the type takes part.
  DvbUserRecord settings = byId(2);
  // The times are indexed by alarm type and the type bits hold one bit per type, so type 5 is bit
  // 5 of word 0. The alarms at 12:00 and 12:05 then clash, while the one at 20:00 is of type 6,
  // whose bit is not set.
  settings.conflictTimes[5] = 600;
  settings.conflictTypes[0] = 1u << 5;
  ASSERT_EQ(User_updateUser(&settings), 1);
  DvbAlarmRecord clashes[4] = {};
  // The alarm asked about is not counted against itself, so two alarms of type 5 give one
  // conflict.
  EXPECT_EQ(User_getAlarmConflicts(2, &first, nullptr, 0), 1);
  EXPECT_EQ(User_getAlarmConflicts(2, &first, clashes, 4), 1);
  EXPECT_STREQ(clashes[0].content, "news");
  DvbAlarmRecord unknown = first;
  // Everything else still equals the 12:00 alarm. No conflict is found because the alarm is looked
  // up by its id first.
  unknown.id = 40;
  EXPECT_EQ(User_getAlarmConflicts(2, &unknown, clashes, 4), 0);

  // Text, duration, type, flags, time and week are all written back.
  DvbAlarmRecord change = first;
  std::strcpy(change.content, "green tea");
  change.durationTime = 60;
  change.time[2] = 15;
  change.type = 7;
  // Bit 3 is Wednesday, the day the alarm is already on, and 15:00 is still ahead of the box's
  // 10:00. The alarm therefore keeps its date, and the hour reads back as 15.
  change.weekly = 1u << 3;
  change.flags = DVB_ALARM_DELETE;
  EXPECT_EQ(UserAlarm_update(&change), 1);
  // Starts from the old record, so the new text and numbers can only have come from the database.
  DvbAlarmRecord back = first;
  EXPECT_EQ(UserAlarm_get(&back), 1);
  EXPECT_STREQ(back.content, "green tea");
  EXPECT_EQ(back.durationTime, 60u);
  EXPECT_EQ(back.time[2], 15);
  EXPECT_EQ(back.type, 7);
  EXPECT_EQ(back.weekly, 1u << 3);
  EXPECT_EQ(back.flags & 3u, static_cast<uint32_t>(DVB_ALARM_DELETE));
  // Puts the alarm back to a one-off of type 5 at 12:00.
  change.flags = 0;
  change.type = 5;
  change.weekly = 0;
  change.time[2] = 12;
  EXPECT_EQ(UserAlarm_update(&change), 1);
  EXPECT_EQ(UserAlarm_update(&unknown), 0);
  EXPECT_EQ(UserAlarm_get(&unknown), 0);

  // Removing one, a kind outside the table, then all.
  EXPECT_EQ(User_removeAlarms(2, 3, 0), 0);
  EXPECT_EQ(User_getAlarms(2, nullptr, 0), 3);
  EXPECT_EQ(User_removeAlarm(2, &second), 1);
  EXPECT_EQ(User_removeAlarm(2, &second), 0);
  EXPECT_EQ(User_removeAlarms(2, 2, 6), 1) << "the alarms of type 6";
  EXPECT_EQ(User_getAlarms(2, nullptr, 0), 1);
  EXPECT_EQ(User_removeAlarms(2, 0, 0), 1);
  EXPECT_EQ(User_getAlarms(2, nullptr, 0), 0);
  EXPECT_EQ(User_removeAlarms(9, 0, 0), 0);
}

// Orders of the administrator on two services of the DVB module's list.
class UserOrders : public UserFront {
 protected:
  void SetUp() override {
    UserFront::SetUp();
    // Orders are kept in one file per user id: the administrator's 1 and those of at most three
    // ordinary users.
    for (int id = 1; id <= 4; ++id) std::filesystem::remove(dvbtest::dvbHostPath("dvb_order_" + std::to_string(id)));
    usertest::ModuleServices::list.clear();
    // The list is emptied before it is handed to the core, and services 5 and 6 are added after
    // that. Both carry the network ids 0x10 and 0x20 that the order test expects to be filled in.
    dvbcore_setModuleDvbNeighbour(&usertest::ModuleServices::table);
    usertest::ModuleServices::addTv({5, 6});
  }
  void TearDown() override {
    // The core lets go of the service table before the services are deleted, so it cannot reach a
    // deleted one. Everything in the list is owned by this fixture, including a service that a
    // test has pushed there itself.
    dvbcore_setModuleDvbNeighbour(nullptr);
    for (SDTService *s : usertest::ModuleServices::list) SDTService_delete(s);
    usertest::ModuleServices::list.clear();
    UserFront::TearDown();
  }
  // A service order of `sid` starting at a broadcast date-time, as a page fills one in.
  static DvbOrderRecord order(uint16_t sid, int year, int month, int day, int hour, int minute) {
    DvbOrderRecord r{};
    // Without a programme this makes an empty service order of user 1. The date fields follow
    // struct tm, so 31 December 2026 is stored as year 126, month 11, day 31.
    EXPECT_EQ(User_createOrder(1, &r, nullptr), 1);
    r.serviceId = sid;
    r.serviceType = 1;
    r.year = year - 1900;
    r.month = month - 1;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.duration = 1800;
    return r;
  }
};

TEST_F(UserOrders, OrdersAreAddedUpToFiftyListedAndDeleted) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  DvbOrderRecord blank{};
  ASSERT_EQ(User_createOrder(1, &blank, nullptr), 1);
  EXPECT_EQ(blank.flags, DVB_ORDER_SERVICE);
  EXPECT_EQ(blank.userId, 1);
  EXPECT_EQ(User_createOrder(9, &blank, nullptr), 0);
  for (int i = 0; i < 50; ++i) {
    // Each order starts an hour after the one before and lasts 30 minutes, so none of them
    // overlap. The day simply runs on past the end of the month: i = 49 gives day 33 at 01:00,
    // which the add has to accept.
    DvbOrderRecord r = order(i % 2 ? 6 : 5, 2026, 12, 31, 0, 0);
    r.day += i / 24;
    r.hour = i % 24;
    ASSERT_EQ(User_addOrder(1, &r), 1) << i;
    // Only the service id and type were given; the other two ids come from the service found in
    // the module's list.
    EXPECT_EQ(r.onid, 0x10);
    EXPECT_EQ(r.tsid, 0x20);
  }
  DvbOrderRecord last = order(5, 2027, 1, 10, 12, 0);
  // The order itself is valid and overlaps nothing, so -3 here stands for the full list of fifty.
  // An unknown user or a null record gives 0 instead.
  EXPECT_EQ(User_addOrder(1, &last), -3);
  EXPECT_EQ(User_getOrders(1, nullptr, 0, 0, 0, 0), 50);
  EXPECT_EQ(User_addOrder(9, &last), 0);
  EXPECT_EQ(User_addOrder(1, nullptr), 0);

  // Capacity 2 fills two; modes outside the table give nothing.
  DvbOrderRecord two[3] = {};
  EXPECT_EQ(User_getOrders(1, two, 2, 0, 0, 0), 2);
  EXPECT_EQ(two[0].serviceId, 5);
  EXPECT_EQ(two[1].serviceId, 6);
  EXPECT_EQ(two[2].serviceId, 0);
  EXPECT_EQ(User_getOrders(1, two, 2, 6, 0, 0), 0);
  EXPECT_EQ(User_getOrders(1, two, 2, -1, 0, 0), 0);
  EXPECT_EQ(User_getOrders(1, nullptr, 0, 3, 0, 0), 0) << "no conflicts";

  // A record finds its order again: refreshed, updated, named, deleted.
  DvbOrderRecord first = two[0];
  EXPECT_EQ(UserOrder_get(&first), 1);
  EXPECT_EQ(first.hour, 0);
  EXPECT_EQ(UserOrder_setProgramName(&first, 0, "Morning news"), 1);
  // Room for seven characters and the terminator, so "Morning news" comes back cut to "Morning".
  char name[8] = {};
  EXPECT_EQ(UserOrder_getProgramName(&first, 0, name, sizeof name), 1);
  EXPECT_STREQ(name, "Morning");
  // Filled beforehand, so that the empty text expected below shows that the call wrote it.
  char description[16] = "x";
  EXPECT_EQ(UserOrder_getDescription(&first, 0, description, sizeof description), 1);
  EXPECT_STREQ(description, "");
  first.duration = 600;
  EXPECT_EQ(UserOrder_update(&first), 1);
  // This copy still says 1800 seconds; the 600 read into it must come from the stored order.
  DvbOrderRecord again = two[0];
  EXPECT_EQ(UserOrder_get(&again), 1);
  EXPECT_EQ(again.duration, 600u);
  EXPECT_EQ(User_deleteOrder(1, &first), 1);
  EXPECT_EQ(User_deleteOrder(1, &first), 0);
  EXPECT_EQ(UserOrder_get(&first), 0);
  // The record is still filled in, but its order is gone, so there is nothing to play.
  EXPECT_EQ(User_playOrder(&first, 1), 0);
  EXPECT_EQ(User_getOrders(1, nullptr, 0, 0, 0, 0), 49);
  EXPECT_EQ(User_deleteAllOrders(1, 0), 1);
  EXPECT_EQ(User_getOrders(1, nullptr, 0, 0, 0, 0), 0);
  // The answer is a position in the order list counted from 0, so "not ordered" has to be -1.
  EXPECT_EQ(User_checkProgramIsOrdered(1, nullptr), -1);
  EXPECT_EQ(User_checkProgramIsOrdered(9, nullptr), -1);
}


// Preparing an order (mode 2, argument 0) is refused until it was reminded and then plays it
// only within its time; playing it (mode 1, argument 1) after the reminder opens it at once.
TEST_F(UserOrders, AnOrderIsPreparedOnlyOnceRemindedAndPlaysWhileItRuns) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  usertest::PlayAndStandby::install();
  DvbUserRecord admin = byId(1);
  // With 60 seconds of notice, an order for 12:00 becomes due for its reminder at 11:59:00.
  admin.advanceRemind = 60;
  ASSERT_EQ(User_updateUser(&admin), 1);
  // An HD service of an operator without HD channels: reminded though no channel lists it.
  SDTService *hd = SDTService_new(nullptr);
  // Network, stream and service id, in this order; the order below refers to the service by the
  // last one, 7.
  const uint16_t ids[3] = {0x10, 0x20, 7};
  SDTService_setProperty(hd, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
  SDTService_setProperty(hd, SERVICE_PROP_TYPE, 0x81, 0);
  // From here on the fixture's list owns the service, and TearDown deletes it.
  usertest::ModuleServices::list.push_back(hd);
  // The case rests on this type being rejected as a channel. If it were accepted, the reminder
  // below would prove nothing about a service without a channel.
  ASSERT_EQ(CheckIsValidType(0x81), 0);
  DvbOrderRecord r = order(7, 2026, 12, 30, 12, 0);
  ASSERT_EQ(User_addOrder(1, &r), 1);
  Recorder::clear();
  // The public flag runs opposite to the database's argument: 1 prepares the order and 0 plays it.
  EXPECT_EQ(User_playOrder(&r, 1), 0) << "not reminded yet";
  User_playOrder(&r, 0);
  EXPECT_TRUE(Recorder::named("play.open").empty()) << "not reminded, before its start";

  // The engine's round a minute before the start reminds it.
  auto *list = static_cast<OrderList *>(UserManager_getHandle()->users[0]->orderList);
  // advance() takes milliseconds and the clock counts seconds. From 10:00:00 to 11:59:00 that is
  // 7140 seconds, or 7140000.
  advance((at(2026, 12, 30, 11, 59, 0) - usertest::BoxClock::now()) * 1000);
  // Makes the next check due at once, so the direct call below does its round instead of waiting
  // for its interval.
  list->nextCheckMs = 0;
  OrderList_checkIn(list);
  ASSERT_EQ(list->orders[0]->status, ORDER_STATUS_REMINDED);
  EXPECT_EQ(User_playOrder(&r, 1), 1);
  EXPECT_TRUE(Recorder::named("play.open").empty()) << "prepared, not forced before its start";
  // The box still shows 11:59, so this open comes from playing a reminded order and not from its
  // start time.
  User_playOrder(&r, 0);
  EXPECT_EQ(Recorder::named("play.open").size(), 1u) << "played: forced";
  // Now 12:01, inside the order's 12:00 to 12:30, so playing it again opens it a second time.
  advance(2 * 60 * 1000);
  User_playOrder(&r, 0);
  EXPECT_EQ(Recorder::named("play.open").size(), 2u) << "while it runs";
  usertest::PlayAndStandby::uninstall();
}

// The programme of an order starts at broadcast time: the order's local start less the zone,
// with day, month and year carried as python's zoneinfo carries them.
TEST_F(UserOrders, TheProgrammeOfAnOrderStartsAtBroadcastTimeInAnyZone) {
  // The starts are chosen so that taking off the zone crosses a day, a month and a year. At UTC+8,
  // 02:00 on 1 January 2014 is 18:00 on 31 December 2013; at UTC-5 the same local time is 07:00 on
  // the same day.
  struct Case {
    int zoneHours;
    int year, month, day, hour, minute;  // the order's local start
  } cases[] = {
      {8, 2013, 10, 29, 5, 30}, {8, 2013, 11, 1, 3, 0}, {8, 2014, 1, 1, 2, 0},
      {-5, 2013, 10, 29, 5, 30}, {-5, 2013, 11, 1, 3, 0}, {-5, 2014, 1, 1, 2, 0},
  };
  // Earlier than every start in the table, so all the orders lie in the future.
  setNow(at(2013, 1, 1, 0, 0, 0));
  for (const Case &c : cases) {
    usertest::BoxClock::zone = c.zoneHours * 3600;
    // The "Etc/GMT" zone names have their sign reversed: UTC+8 is called "Etc/GMT-8" and UTC-5 is
    // "Etc/GMT+5".
    const std::string zoneName = std::string("Etc/GMT") + (c.zoneHours > 0 ? "-" : "+") + std::to_string(std::abs(c.zoneHours));
    char script[512];
    std::snprintf(script, sizeof script,
                  "from datetime import datetime, timezone; from zoneinfo import ZoneInfo; "
                  "t = datetime(%d, %d, %d, %d, %d, tzinfo=ZoneInfo('%s')).astimezone(timezone.utc); "
                  "print(t.year - 1900, t.month - 1, t.day, t.hour, t.minute)",
                  c.year, c.month, c.day, c.hour, c.minute, zoneName.c_str());
    // The script prints the year less 1900 and the month from 0, the same form the programme uses,
    // so the values are compared without conversion. They come from a separate program and not
    // from the code being tested.
    int expected[5] = {};
    const std::string out = dvbtest::run(std::string(USER_PYTHON) + " -c \"" + script + "\"");
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %d", &expected[0], &expected[1], &expected[2], &expected[3], &expected[4]), 5)
        << out;
    // The order holds its start as broadcast: the page's record carries those fields.
    DvbOrderRecord r = order(5, 1900 + expected[0], expected[1] + 1, expected[2], expected[3], expected[4]);
    ASSERT_EQ(User_addOrder(1, &r), 1) << zoneName;
    BrellianProgram program{};
    ASSERT_EQ(UserOrder_toProgram(&r, &program), 1);
    EXPECT_EQ(program.year, expected[0]) << zoneName << " " << c.day;
    EXPECT_EQ(program.month, expected[1]) << zoneName << " " << c.day;
    EXPECT_EQ(program.day, expected[2]) << zoneName << " " << c.day;
    EXPECT_EQ(program.hour, expected[3]) << zoneName << " " << c.day;
    EXPECT_EQ(program.minute, expected[4]) << zoneName << " " << c.day;
    // The zone travels with the programme in seconds, 28800 or -18000, but is not added to the
    // start fields a second time.
    EXPECT_EQ(program.timeZone, c.zoneHours * 3600);
    EXPECT_EQ(program.duration, 1800);
    EXPECT_EQ(program.serviceId, 5);
    EXPECT_EQ(program.langCodes[0], 0x636869u);
    EXPECT_NE(program.flags & (1u << 5), 0u);
    // Empties the list again for the next zone's order.
    EXPECT_EQ(User_deleteOrder(1, &r), 1);
  }
}

}  // namespace

#include "dvbc_epg.h"
#include "dvbc_epg_stream_env.h"
#include "user_db_env.h"

namespace {

// Orders of programmes the EPG acquired from a stream: the real user database installed
// before the core starts (as the box's start-up does), the real EPG over the file tuner.
class UserOrdersOfProgrammes : public dvbtest::EpgPrograms {
 protected:
  void beforeStart() override {
    // The files go first, so the database installed next starts without users or orders from an
    // earlier test. The clock entry is filled before the core starts as well.
    usertest::removeUserFiles();
    DvbUserDb_install();
    dvbtest::g_clock[3] = reinterpret_cast<void *>(&localTime);
  }
  void afterStop() override {
    dvbtest::g_clock[3] = nullptr;
    DvbUserDb_uninstall();
  }
  // The box's local seconds (the host's clock in the stream's zone), which orders are checked
  // against.
  static uintptr_t localTime(void *record, void *) {
    if (!record) return 1;
    auto *r = static_cast<SdkTimeOfDay *>(record);
    // The test clock's offset is in milliseconds and the host's time in seconds, hence the
    // division. The zone is added here, so the result is already local time.
    r->seconds = std::time(nullptr) + sdk_testClock_offset() / 1000 + dvbtest::g_zone.load();
    r->microseconds = 0;
    return 0;
  }
};

// A programme reference of the acquired guide made into an order record carries the
// programme's ids, service and duration and is an order of that programme, not of a service
// at a time; it is not in the list until a page adds it, and an event the guide does not hold
// makes no order.
TEST_F(UserOrdersOfProgrammes, AProgrammeOfTheGuideBecomesAnOrderOfThatProgramme) {
  ASSERT_NO_FATAL_FAILURE(acquire());
  const DvbServiceRef s101{8, 601, 101, 0};
  BrellianProgram programs[8]{};
  // Only four of the eight elements are filled. The others stay zeroed, which lets the loop
  // further down run over the whole array, since no zeroed entry can have event id 1005.
  ASSERT_EQ(DVBEPG_getPrograms(&s101, programs, 8), 4);
  const BrellianProgram &later = programs[3], &other = programs[0];
  DvbOrderRecord order{};
  ASSERT_EQ(User_createOrder(1, &order, &later), 1);
  EXPECT_EQ(order.onid, later.onid);
  EXPECT_EQ(order.tsid, later.tsid);
  EXPECT_EQ(order.serviceId, 101);
  EXPECT_EQ(order.eventId, later.eventId);
  EXPECT_EQ(order.userId, 1);
  EXPECT_EQ(static_cast<int32_t>(order.duration), later.duration);
  EXPECT_EQ(order.flags & DVB_ORDER_SERVICE, 0u) << "an order of a programme, not of a service";
  // Creating an order only fills the caller's record. Nothing is in the list until User_addOrder,
  // so the programme still counts as not ordered.
  EXPECT_EQ(User_checkProgramIsOrdered(1, &later), -1) << "not added";
  EXPECT_EQ(User_checkProgramIsOrdered(1, &other), -1);
  // A real programme with nothing but the event id changed, so the refusal can only be due to the
  // event not being found.
  BrellianProgram missing = later;
  missing.eventId = 0x7777;
  DvbOrderRecord none{};
  EXPECT_EQ(User_createOrder(1, &none, &missing), 0) << "an event the guide does not hold";
  EXPECT_EQ(User_checkProgramIsOrdered(1, &missing), -1);

  // Behind two service orders, the programme still to come is the third order of the list;
  // the one running now was never ordered.
  const BrellianProgram *coming = nullptr;
  for (const BrellianProgram &p : programs)
    if (p.eventId == 1005) coming = &p;
  ASSERT_NE(coming, nullptr);
  // Without the zone, unlike localTime above: an order record holds its start as broadcast, in
  // UTC.
  const std::time_t now = std::time(nullptr) + sdk_testClock_offset() / 1000;
  for (int hours : {3, 5}) {
    DvbOrderRecord r{};
    ASSERT_EQ(User_createOrder(1, &r, nullptr), 1);
    const std::time_t start = now + hours * 3600;
    std::tm t{};
    // gmtime_r fills year less 1900 and month from 0, the form the record uses, so the fields are
    // copied as they are.
    gmtime_r(&start, &t);
    r.serviceId = hours == 3 ? 101 : 102;
    r.serviceType = 1;
    r.year = t.tm_year;
    r.month = t.tm_mon;
    r.day = t.tm_mday;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.duration = 600;
    ASSERT_EQ(User_addOrder(1, &r), 1) << hours;
  }
  DvbOrderRecord third{};
  ASSERT_EQ(User_createOrder(1, &third, coming), 1);
  ASSERT_EQ(User_addOrder(1, &third), 1);
  // Positions count from 0 and two service orders were added before it, so the third order is at
  // 2.
  EXPECT_EQ(User_checkProgramIsOrdered(1, coming), 2);
  EXPECT_EQ(User_checkProgramIsOrdered(1, &other), -1);
  EXPECT_EQ(User_checkProgramIsOrdered(1, &missing), -1);
  EXPECT_EQ(User_deleteAllOrders(1, 0), 1);
}

}  // namespace

// The small records: a user's playlist list (numbers, keys, capacity, its part of the user
// record in a real record file), application deliveries and search segments.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <vector>

#include "compress_file.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "user_records.h"

namespace {

// Builds a fresh user database for each test and drives its records through the integer command
// interfaces, checking both results and pool bookkeeping. The configuration comes up first, then
// the manager, whose load provides the user that owns the playlist list. Records are drawn from
// the manager's pools and handed to the list, which takes them over only when an add succeeds.
// Pointers travel as intptr_t arguments, so each call must match the argument order of its
// command.
class UserRecordsTest : public dvbtest::DvbTest {
 protected:
  // Leftover user files must go before the load, or playlists of an earlier test would shift the
  // numbers and counts expected here.
  void SetUp() override {
    DvbTest::SetUp();
    // The file areas belong to the process: no earlier test's users.
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    Configure_initialize();
    me = UserManager_create();
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(UserManager_loadUsers(me), 1);
    // Borrowed from the first user: the pointer is valid only until the manager is destroyed in
    // TearDown.
    list = static_cast<PlaylistList *>(me->users[0]->playlistList);
    ASSERT_NE(list, nullptr);
  }
  // Undoes SetUp in reverse order, so the manager goes while the configuration is still up.
  void TearDown() override {
    UserManager_destroy(me);
    Configure_finalize();
    DvbTest::TearDown();
  }
  // Takes a record from the manager's playlist pool without listing it. A caller passing 0 for
  // track gives the record back itself if the list refuses it.
  UserPlaylist *made(int key, int track = 1) {
    return reinterpret_cast<UserPlaylist *>(
        UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, USR_MEMMGR_PLAYLIST, key, track));
  }
  intptr_t playlists(int command, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
    return DvbUser_invokeCommand(me->users[0], 26, command, a, b == 0 && c == 0 ? 0 : b);
  }
  // Adds a playlist of `key`: the list's result, and the playlist it gives back in *out.
  intptr_t add(int key, UserPlaylist **out) {
    return PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_ADD, reinterpret_cast<intptr_t>(made(key)),
                                   reinterpret_cast<intptr_t>(out), 0);
  }
  // Gives the numbers in list order, which is not numeric order once a freed number has been
  // reused.
  std::vector<int> numbers() {
    std::vector<int> n;
    for (int i = 0; i < list->count; ++i) n.push_back(list->playlists[i]->number);
    return n;
  }
  DvbUserManager *me = nullptr;
  PlaylistList *list = nullptr;
};

TEST_F(UserRecordsTest, PlaylistsTakeTheLowestFreeNumberAndUniqueKeys) {
  UserPlaylist *first = nullptr;
  struct Step {
    const char *what;
    int key;           // add a playlist of this key; -1: remove number 2
    intptr_t result;   // the add's or the remove's result
    int count;         // playlists listed afterwards
  } steps[] = {
      {"first", 10, 1, 1},  {"second", 11, 1, 2}, {"third", 12, 1, 3}, {"repeated key", 11, 0, 3},
      {"remove number 2", -1, 1, 2}, {"number 2 again", 13, 1, 3},
  };
  // Keys 10, 11 and 12 get numbers 1, 2 and 3. Key 11 again answers 0 but still gives back a
  // playlist of that key. After number 2 is removed, key 13 takes it and goes to the end, hence 1,
  // 3, 2.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    if (s.key >= 0) {
      UserPlaylist *out = nullptr;
      EXPECT_EQ(add(s.key, &out), s.result);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->key, s.key);
      // Keeps the playlist of key 10, which stays listed throughout, for the repeated add at the
      // end.
      if (!first) first = out;
    } else {
      UserPlaylist *two = nullptr;
      for (int i = 0; i < list->count; ++i)
        if (list->playlists[i]->number == 2) two = list->playlists[i];
      EXPECT_EQ(PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_REMOVE, reinterpret_cast<intptr_t>(two), 0, 0), s.result);
      // The same pointer is no longer listed, so a second removal must answer 0 and leave the
      // count alone.
      EXPECT_EQ(PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_REMOVE, reinterpret_cast<intptr_t>(two), 0, 0), 0);
    }
    EXPECT_EQ(list->count, s.count);
    // The refused duplicate went back to its pool: every record in use is listed.
    EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memPlaylist), list->count);
    EXPECT_EQ(me->chunks.memPlaylist.trackedCount, 0);
  }
  EXPECT_EQ(numbers(), (std::vector<int>{1, 3, 2}));
  UserPlaylist *sorted[8] = {};
  // The limit of 2 applies after sorting: list order would have given 1 and 3, the sorted answer
  // is 1 and 2.
  EXPECT_EQ(PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_GET_SORTED, reinterpret_cast<intptr_t>(sorted), 2, 0), 2);
  EXPECT_EQ(sorted[0]->number, 1);
  EXPECT_EQ(sorted[1]->number, 2);
  // Adding a listed playlist again is refused and leaves it listed.
  EXPECT_EQ(PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_ADD, reinterpret_cast<intptr_t>(first), 0, 0), 0);
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(first->number, 1);
}

TEST_F(UserRecordsTest, ANinthPlaylistIsRefusedAndChangesNothing) {
  // Fills the list to its capacity of eight; a null out pointer is accepted.
  for (int key = 1; key <= 8; ++key) ASSERT_EQ(add(key, nullptr), 1) << key;
  UserPlaylist *ninth = made(9, 0);
  UserPlaylist *out = nullptr;
  EXPECT_EQ(PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_ADD, reinterpret_cast<intptr_t>(ninth), reinterpret_cast<intptr_t>(&out), 0), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(list->count, 8);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ninth->owner, nullptr);
  // The refused add left the record with the caller, so it is freed here; otherwise the pool would
  // not be down to 0 in use after the unload.
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, USR_MEMMGR_PLAYLIST, reinterpret_cast<intptr_t>(ninth), 0), 1);
  // Unloading the user empties its list; the records go back to the pool.
  DvbUser_invokeCommand(me->users[0], 3, 0, 0, 0);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memPlaylist), 0);
}

TEST_F(UserRecordsTest, PlaylistPartReadsBackAndCutsACountAboveEight) {
  for (int key = 1; key <= 3; ++key) ASSERT_EQ(add(key, nullptr), 1);
  UserPlaylist_setProperty(list->playlists[1], PLAYLIST_PROP_SETTING_B, 0x1234);
  UserPlaylist_setProperty(list->playlists[2], PLAYLIST_PROP_SETTING_D, 77);
  CompressFile *out = compress_file_open("dvb_playlist_test", "w", 1, 0);
  ASSERT_NE(out, nullptr);
  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_WRITE, reinterpret_cast<intptr_t>(out), 0, 0);
  // A hand-made part: a count of 10 with ten entries, then a marker that must stay aligned.
  const uint8_t ten[2] = {10, 0};
  compress_file_write(out, ten, 2);
  for (uint8_t i = 0; i < 10; ++i) {
    // Seven bytes per entry, the fourth being the key: the eighth entry, i = 7, carries 47, the
    // last one kept.
    const uint8_t entry[7] = {0xFF, 0xFF, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(40 + i), 1, 3, 10};
    compress_file_write(out, entry, 7);
  }
  const uint8_t marker = 0x5A;
  compress_file_write(out, &marker, 1);
  ASSERT_EQ(compress_file_close(out), 1);

  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_CLEAR, 0, 0, 0);
  CompressFile *in = compress_file_open("dvb_playlist_test", "r", 1, 0);
  ASSERT_NE(in, nullptr);
  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_READ, reinterpret_cast<intptr_t>(in), 0, 0);
  ASSERT_EQ(list->count, 3);
  intptr_t value = 0;
  UserPlaylist_getProperty(list->playlists[1], PLAYLIST_PROP_SETTING_B, &value);
  EXPECT_EQ(value, 0x1234);
  UserPlaylist_getProperty(list->playlists[2], PLAYLIST_PROP_SETTING_D, &value);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3}));

  // The same stream continues at the hand-made part; emptying the list first makes the eight
  // counted come from it alone.
  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_CLEAR, 0, 0, 0);
  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_READ, reinterpret_cast<intptr_t>(in), 0, 0);
  EXPECT_EQ(list->count, 8);
  EXPECT_EQ(list->playlists[7]->key, 47);
  uint8_t next = 0;
  // Entries nine and ten must be consumed though not kept: stopping after eight would leave 14
  // bytes unread and return 0xFF instead of 0x5A.
  EXPECT_EQ(compress_file_read(in, &next, 1), 1);
  EXPECT_EQ(next, marker);
  // A record ending early: the read stops, nothing is added.
  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_CLEAR, 0, 0, 0);
  // The marker was the last byte, so not even a count is left to read.
  PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_READ, reinterpret_cast<intptr_t>(in), 0, 0);
  EXPECT_EQ(list->count, 0);
  compress_file_close(in);
}

TEST_F(UserRecordsTest, DeliveryAndSegmentSettersDifferInTheirResults) {
  auto *delivery = reinterpret_cast<ApplicationDelivery *>(
      UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, USR_MEMMGR_APPDELIVERY, 4, 0));
  auto *segment = reinterpret_cast<SearchSegment *>(
      UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, USR_MEMMGR_SEARCHSEG, 4, 0));
  ASSERT_NE(delivery, nullptr);
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(ApplicationDelivery_invokeCtrl(delivery, 5, 0), 4);  // the type from the constructor
  struct Case {
    int kind;
    intptr_t value, result;
    int getter;
  } deliveryCases[] = {{6, 0x03060000, 0, 2}, {7, 0x00068750, 0, 3}, {8, 0x10003, 0, 4}},
    segmentCases[] = {{5, 0x01140000, 1, 2}, {6, 0x08580000, 1, 3}, {7, 8000, 1, 4}};
  // Delivery setters answer 0 even on success, so only the getter proves the store. Kind 8 keeps
  // the low 16 bits: 0x10003 reads back as 3.
  for (const Case &c : deliveryCases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(ApplicationDelivery_invokeCtrl(delivery, c.kind, c.value), c.result);
    EXPECT_EQ(ApplicationDelivery_invokeCtrl(delivery, c.getter, 0), c.kind == 8 ? (c.value & 0xFFFF) : c.value);
  }
  // Segment setters answer 1. Kind numbers are not shared between the records: 5 sets a value here
  // but reads the type of a delivery.
  for (const Case &c : segmentCases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(SearchSegment_invokeCtrl(segment, c.kind, c.value), c.result);
    EXPECT_EQ(SearchSegment_invokeCtrl(segment, c.getter, 0), c.value);
  }
  // A copy takes every field, the type included; unknown kinds and null records give 0.
  ApplicationDelivery source{0x1, 0x2, 3, 9};
  ApplicationDelivery_invokeCtrl(delivery, 1, reinterpret_cast<intptr_t>(&source));
  EXPECT_EQ(ApplicationDelivery_invokeCtrl(delivery, 5, 0), 9);
  SearchSegment from{5, 6, 7};
  EXPECT_EQ(SearchSegment_invokeCtrl(segment, 1, reinterpret_cast<intptr_t>(&from)), 1);
  // Kind 4 reads the third field, so 7 shows that the copy replaced the 8000 set above.
  EXPECT_EQ(SearchSegment_invokeCtrl(segment, 4, 0), 7);
  for (int kind : {0, 9, 99}) {
    EXPECT_EQ(ApplicationDelivery_invokeCtrl(delivery, kind, 1), 0);
    EXPECT_EQ(SearchSegment_invokeCtrl(segment, kind, 1), 0);
  }
  EXPECT_EQ(ApplicationDelivery_invokeCtrl(nullptr, 2, 0), 0);
  // Kind 5 answers 1 on a real segment, so the 0 comes from the null record.
  EXPECT_EQ(SearchSegment_invokeCtrl(nullptr, 5, 1), 0);
}

}  // namespace

// A user's channel list and "dvb_channel_<n>" through the real record store: a list saved and
// read back field by field, files of the older version, foreign versions, records that end
// early and a pool that fills while reading; and the list's deletes, lookups, favourites,
// numbering and availability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel_list.h"
#include "channel_sort.h"
#include "compress_file.h"
#include "dvb_user.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "user_db_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One channel's stored fields, as a test sets them.
struct Stored {
  std::string name;
  // Stored as two 16-bit halves, low half first. Lookups, merges and detaching compare this value,
  // so tests that need two channels kept apart by frequency place them more than 4,096 from each
  // other.
  uint32_t frequency;
  uint16_t serviceId;
  uint16_t number;
  uint16_t type = 1;
  // The flag byte as the file holds it, not the channel's own flag word: bit 2 is valid, bits 0
  // and 1 are the first and second hide flag. So 4 | 1 is a valid hidden channel and 4 | 2 one
  // that carries the second hide flag.
  uint8_t flags = 4;  // valid
  uint16_t lcn = 0xFFFF;
  // The group sits in the high four bits and the place within the group in the bits below: 0x1002
  // is the second channel of group 1, and 0 means in no group.
  uint16_t favorite0 = 0;
};

// A hand-made "dvb_channel_<n>": the header, then per array a count and channel records.
class ChannelFile {
 public:
  // The header takes six bytes, with the 16-bit values low byte first: sort type 11 and first
  // number 1 with version 27 give 27, 11, 0, 1, 0 and the flags. The version is kept as well,
  // because it decides the layout of the channel records that follow.
  ChannelFile(uint8_t version, uint16_t sortType, uint16_t firstNumber, uint8_t flags) : version_(version) {
    records_.push_back({version, lo(sortType), hi(sortType), lo(firstNumber), hi(firstNumber), flags});
  }
  // Has to be called before the channels of its array. The number is not checked against the
  // records added afterwards, so that a test can promise 500 channels and supply one.
  void count(uint16_t n) { records_.push_back({lo(n), hi(n)}); }
  // A channel record; cut keeps only its first `cut` bytes (a file that ends early).
  void channel(const Stored &s, size_t cut = SIZE_MAX) {
    Bytes b;
    // The length counts the bytes of the name without a terminator, and none is written. An empty
    // name is therefore just the two bytes 0, 0, followed directly by the frequency.
    u16(b, static_cast<uint16_t>(s.name.size()));
    b.insert(b.end(), s.name.begin(), s.name.end());
    u16(b, static_cast<uint16_t>(s.frequency)), u16(b, static_cast<uint16_t>(s.frequency >> 16));
    u16(b, s.serviceId);
    // The language field is a fixed eight bytes; the initializer fills those after "eng" with
    // zeros.
    const char language[8] = "eng";
    b.insert(b.end(), language, language + 8);
    // Versions other than 26 hold the channel number twice. The first copy gets a value no test
    // uses as a number, so a reader that kept it would show 0x7777 instead of the number written
    // further down.
    if (version_ != 26) u16(b, 0x7777);  // overwritten by the second copy
    u16(b, s.favorite0);
    // A record has nine favourite slots. A test can set the first one, the other eight are written
    // as 0.
    for (int i = 1; i < 9; ++i) u16(b, 0);
    u16(b, s.lcn);
    u16(b, s.number);
    u16(b, 3);  // EPG sort
    u16(b, s.type);
    // These constants are what ChannelFilesOfEachKind expects back: setting 1 is 5, lock is 1, and
    // the last field, 0x0102, is the user lock mask.
    b.insert(b.end(), {5, 6, 1});  // settings 1 and 2, lock
    u16(b, 9);                      // content type
    b.push_back(s.flags);
    u16(b, 0x0102);
    // A cut of 5 with the name "Bee" leaves the length and the three letters. A cut of 20 with the
    // name "C" in version 27 leaves 19 bytes up to and including the first number (2 + 1 + 4 + 2 +
    // 8 + 2) and one byte of the first favourite, so it ends inside a field.
    if (cut < b.size()) b.resize(cut);
    if (!b.empty()) records_.push_back(b);
  }
  // Goes through the same compressed store the list reads from, so the bytes need no packing here.
  // A failed ASSERT leaves only this method, not the test that called it; the test's own checks of
  // the read then follow.
  void write(int userId) const {
    const std::string name = "dvb_channel_" + std::to_string(userId);
    CompressFile *f = compress_file_open(name.c_str(), "w", 1, 0);
    ASSERT_NE(f, nullptr);
    for (const Bytes &r : records_) ASSERT_EQ(compress_file_write(f, r.data(), static_cast<int>(r.size())), static_cast<int>(r.size()));
    ASSERT_EQ(compress_file_close(f), 1);
  }

 private:
  static uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }
  static uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
  static void u16(Bytes &b, uint16_t v) { b.insert(b.end(), {lo(v), hi(v)}); }
  uint8_t version_;
  std::vector<Bytes> records_;
};

// Runs the lists against a real user manager and its channel pool. Lists and services made through
// newList() and service() are remembered here and cleaned up in TearDown(), so a test that fails
// half way leaves no channels of them in the pool.
class ChannelListTest : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    // The files of users 1 and 2 are removed before restart(), so that nothing saved by an earlier
    // test can be read when the users come up again.
    for (int id = 1; id <= 2; ++id) std::filesystem::remove(dvbtest::dvbHostPath("dvb_channel_" + std::to_string(id)));
    restart();
    list = newList();
    // Tests that look straight into arrays[0] depend on this. Those that need radio or data
    // channels apart set sort type 7 before they add channels.
    list->sortType = 11;  // one array for every type
  }
  void TearDown() override {
    // The channels go first because they may still point at services, and these are deleted in the
    // next step.
    for (ChannelList *l : lists) ChannelList_invokeCtrl(l, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
    for (SDTService *s : sdts) SDTService_delete(s);  // before the DVB core's heap goes
    UserDbTest::TearDown();
  }
  using UserDbTest::add;
  // Each list made here belongs to the first user and draws on the manager's one channel pool. Two
  // consequences matter: they share the file "dvb_channel_1", so one list can read what another
  // saved, and the pool's used count is the sum over all lists.
  ChannelList *newList() {
    ChannelList *l = ChannelList_new(me->users[0], &me->chunks.memChannel);
    EXPECT_NE(l, nullptr);
    ChannelList_invokeCtrl(l, CHANNELS_INVOKE_INIT, 0, 0, 0);
    lists.push_back(l);
    return l;
  }
  // A channel without a service carrying the stored fields, appended to the list.
  UserChannel *add(ChannelList *l, const Stored &s) {
    // The fields are filled in before the append at the end. The append is given nothing but the
    // list and the channel, so a by-type list can learn from the channel alone which array it
    // belongs to.
    auto *c = static_cast<UserChannel *>(UserChannel_new(l, l->pool, 0, 0, 0));
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    if (!s.name.empty()) c->channel_name = strdupHeap(s.name);
    c->frequency = s.frequency;
    c->service_id = s.serviceId;
    c->user_channel = s.number;
    c->type = s.type;
    c->logic_channel = s.lcn;
    c->favorites[0] = s.favorite0;
    // Assigned, not or-ed, so the flags a new channel starts with are dropped and the test's value
    // alone counts.
    c->flag = (s.flags & 4) ? USERCHANNEL_FLAG_VALID : 0;
    // Moves the two hide bits to their place in the channel's flag word: 4 | 1 gives 1 << 5, the
    // hide flag, and 4 | 2 gives 2 << 5, the second hide flag.
    c->flag |= static_cast<uint32_t>(s.flags & 3) << 5;
    EXPECT_EQ(ChannelList_append(l, c), 1);
    return c;
  }
  // The copy, terminator included, comes from the DVB core's heap, and the fixture does not free
  // it: the channel that gets the pointer as its name or URL takes it over.
  static char *strdupHeap(const std::string &s) {
    auto *p = static_cast<char *>(dvbcore_malloc(s.size() + 1, __FILE__, __LINE__));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }
  // Asks for index 0, 1, 2 and so on until the list answers null, so it needs no size. The index
  // runs on from one array to the next, and channels that are hidden or not valid are included.
  static std::vector<UserChannel *> all(ChannelList *l) {
    std::vector<UserChannel *> out;
    for (int i = 0;; ++i) {
      auto *c = reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(l, CHANNELS_INVOKE_GET_NTH, i, 0, 0));
      if (!c) return out;
      out.push_back(c);
    }
  }
  // A missing name and an empty one both come out as "". A test that has to tell them apart checks
  // channel_name itself.
  static std::string name(const UserChannel *c) { return c->channel_name ? c->channel_name : ""; }
  // A service record of no SI manager with its ids, service type and name (freed after the lists).
  SDTService *service(uint16_t sid, uint16_t tsid = 0x20, uint8_t type = 1, const char *name = nullptr) {
    SDTService *s = SDTService_new(nullptr);
    EXPECT_NE(s, nullptr);
    // The order is network, transport stream, service. With the network fixed at 0x10, two
    // services can share a service id and still differ by transport stream, as the lookup test
    // needs.
    const uint16_t ids[3] = {0x10, tsid, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, type, 0);
    if (name) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
    sdts.push_back(s);
    return s;
  }
  static std::vector<std::string> names(ChannelList *l) {
    std::vector<std::string> out;
    for (UserChannel *c : all(l)) out.push_back(name(c));
    return out;
  }
  // The administrator and a common user Ann added beside it.
  std::pair<DvbUser *, DvbUser *> withAnn() {
    EXPECT_EQ(add("Ann"), 1);
    return {me->users[0], me->users[1]};
  }
  // Command 10 answers the user's own list. It is not entered in lists, so TearDown() does not
  // empty it; tests that fill such a list unload the user with command 3.
  static ChannelList *listOf(DvbUser *user) {
    return reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(user, 10, 0, 0, 0));
  }
  // The channels a collecting command writes to its out array, in order.
  std::vector<UserChannel *> many(int command, intptr_t v) {
    // The collecting commands are not told how large the array is, so it must hold every channel
    // of the list. The extra entry keeps data() a real address when the list is empty.
    std::vector<UserChannel *> out(static_cast<size_t>(size(list)) + 1, nullptr);
    const intptr_t n = ChannelList_invokeCtrl(list, command, reinterpret_cast<intptr_t>(out.data()), v, 0);
    // Cuts the array down to the channels found. An answer below 0, as a null list gives, becomes
    // an empty result instead of a huge size.
    out.resize(static_cast<size_t>(std::max<intptr_t>(n, 0)));
    return out;
  }
  intptr_t size(ChannelList *l) { return ChannelList_invokeCtrl(l, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0); }

  ChannelList *list = nullptr;
  std::vector<ChannelList *> lists;
  std::vector<SDTService *> sdts;
};

TEST_F(ChannelListTest, ASavedListIsReadBackFieldByField) {
  list->sortType = 7;  // by type: radio channels in an array of their own
  list->flags |= CHANNELLIST_FLAG_ARRANGED;
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_MODE, 1, 0, 0);
  add(list, {"One", 0x03060000, 101, 1, 1, 4, 7, 0x1001});
  add(list, {"", 0x03060000, 102, 2, 1, 5});  // no name, hidden
  add(list, {"\xE4\xB8\xAD\xE6\x96\x87", 0x03140000, 201, 1, 2, 4});
  // Neither valid nor numbered: flags 0, and 0xFFFF as the number that stands for none. Such a
  // channel has to survive the file like the others.
  add(list, {"Off", 0x03140000, 202, 0xFFFF, 1, 0});
  // Index 3 is not the channel added last. "Off" is a television channel and joins "One" and the
  // nameless one in the first array, so the fourth place falls to the radio channel.
  UserChannel *skipped = all(list)[3];
  skipped->flag |= USERCHANNEL_FLAG_SKIP;
  skipped->setting1 = 3;
  skipped->lock = 1;
  skipped->user_lock_mask = 0x8001;
  skipped->content_type = 4;
  skipped->EPGSort = 12;
  std::memcpy(skipped->audio_language, "fra", 4);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SAVE, 0, 0, 0), 1);

  // A second list of the same user reads the file just written, while the first stays as it was to
  // compare with.
  ChannelList *back = newList();
  ASSERT_EQ(ChannelList_invokeCtrl(back, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  EXPECT_EQ(back->sortType, 7);
  EXPECT_EQ(back->firstNumber, list->firstNumber);
  EXPECT_TRUE(back->flags & CHANNELLIST_FLAG_ARRANGED);
  EXPECT_EQ(ChannelList_invokeCtrl(back, CHANNELS_INVOKE_GET_MODE, 0, 0, 0), 1);
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) EXPECT_EQ(back->counts[k], list->counts[k]) << k;
  const auto a = all(list), b = all(back);
  ASSERT_EQ(b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(name(b[i]), name(a[i]));
    EXPECT_EQ(b[i]->frequency, a[i]->frequency);
    EXPECT_EQ(b[i]->service_id, a[i]->service_id);
    EXPECT_STREQ(b[i]->audio_language, a[i]->audio_language);
    EXPECT_EQ(b[i]->user_channel, a[i]->user_channel);
    EXPECT_EQ(b[i]->logic_channel, a[i]->logic_channel);
    EXPECT_EQ(b[i]->EPGSort, a[i]->EPGSort);
    EXPECT_EQ(b[i]->type, a[i]->type);
    EXPECT_EQ(b[i]->setting1, a[i]->setting1);
    EXPECT_EQ(b[i]->setting2, a[i]->setting2);
    EXPECT_EQ(b[i]->lock, a[i]->lock);
    EXPECT_EQ(b[i]->content_type, a[i]->content_type);
    EXPECT_EQ(b[i]->user_lock_mask, a[i]->user_lock_mask);
    EXPECT_EQ(std::vector<uint16_t>(b[i]->favorites, b[i]->favorites + 9),
              std::vector<uint16_t>(a[i]->favorites, a[i]->favorites + 9));
    // Only these four flags are compared. The mask leaves the other bits of the flag word out, so
    // the test says nothing about whether they are stored.
    const uint32_t stored = USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2 | USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_SKIP;
    EXPECT_EQ(b[i]->flag & stored, a[i]->flag & stored);
    // The service is a pointer and cannot come from a file. A channel just read has none, though
    // its ids and frequency are there to find one by.
    EXPECT_EQ(b[i]->service, nullptr);
    EXPECT_EQ(b[i]->list, back);
    EXPECT_EQ(b[i]->channel_id, static_cast<int32_t>(i + 1));
  }
}

// Files made by hand: what each keeps of the list that was there before.
TEST_F(ChannelListTest, ChannelFilesOfEachKind) {
  struct Record {
    Stored channel;
    size_t cut = SIZE_MAX;
  };
  struct Case {
    const char *what;
    uint8_t version;  // 0: no file
    uint16_t count;
    std::vector<Record> records;
    intptr_t result;
    std::vector<std::string> names;  // the list afterwards ("before" when it kept its channel)
  };
  // The numbers 5 and 6 differ from the places 1 and 2, so a number made up from the order of the
  // records would not pass for one that was read.
  const Stored a{"A", 0x100000, 1, 5}, b{"B", 0x100000, 2, 6};
  const Case cases[] = {
      {"version 26 has no first copy of the number", 26, 2, {{a}, {b}}, 1, {"A", "B"}},
      {"version 25 is refused", 25, 1, {{a}}, 0, {"before"}},
      {"a name length of 0 gives a channel without a name", 27, 1, {{{"", 0x100000, 1, 5}}}, 1, {""}},
      {"a record cut in its middle ends the read with the whole channels kept", 27, 3,
       {{a}, {b}, {{"C", 0x100000, 3, 7}, 20}}, 1, {"A", "B"}},
      {"a record cut after its name", 27, 2, {{a}, {{"Bee", 0x100000, 2, 6}, 5}}, 1, {"A"}},
      {"a count larger than the records that follow", 27, 500, {{a}}, 1, {"A"}},
      {"no file", 0, 0, {}, 0, {"before"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_channel_1"));
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    // Every case starts with this one channel. Finding it afterwards means the read was refused
    // before it touched the list; its absence means the file's channels replaced it.
    add(list, {"before", 0x200000, 9, 1});
    if (c.version) {
      // Sort type 11 keeps all channels in one array, so a single count and its records make a
      // complete file.
      ChannelFile f(c.version, 11, 1, 0);
      f.count(c.count);
      for (const Record &r : c.records) f.channel(r.channel, r.cut);
      f.write(1);
    }
    EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), c.result);
    std::vector<std::string> names;
    for (UserChannel *ch : all(list)) names.push_back(name(ch));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(size(list), static_cast<intptr_t>(c.names.size()));
    // The values checked here are the constants ChannelFile::channel() writes, so the test covers
    // the order of the fields for both versions.
    if (c.result == 1 && !c.names.empty() && c.names[0] == "A") {
      UserChannel *a = all(list)[0];
      EXPECT_EQ(a->user_channel, 5) << "the second copy of the number";
      EXPECT_EQ(a->setting1, 5);
      EXPECT_EQ(a->lock, 1);
      EXPECT_EQ(a->user_lock_mask, 0x0102);
      EXPECT_EQ(a->EPGSort, 3);
      EXPECT_STREQ(a->audio_language, "eng");
      // Room is made in steps of eight. The case with a count of 500 matters here: 500 is not a
      // multiple of 8, so a capacity copied from the count would fail.
      EXPECT_EQ(list->capacities[0] % 8, 0);
    }
  }
}

// The python writer's files (tools/dvbfiles/dvb_channel.py): the older version, whose records
// lack the first copy of the number, in two arrays of a by-type list.
TEST_F(ChannelListTest, AVersion26FileOfTheWriterIsReadWithoutTheFirstNumber) {
  // The favourites are in decimal: 4097 is 0x1001, group 1 place 1, and 8194 is 0x2002, group 2
  // place 2. The frequency 50593792 is 0x03040000, so its value lies in the upper 16-bit half
  // alone. Flags 5 has to yield both the arranged flag and mode 2.
  const std::string doc = R"({"version": 26, "sort_type": 7, "first_number": 1, "flags": 5, "arrays": [
      [{"name": "News", "frequency": 50593792, "service_id": 101, "user_channel": 1, "logic_channel": 10,
        "favorites": [4097, 0, 8194], "hide": 1, "skip": true, "user_lock_mask": 3, "audio_language": "eng"},
       {"name": "", "frequency": 50593792, "service_id": 102, "user_channel": 2, "valid": false}],
      [{"name": "Radio", "frequency": 51642368, "service_id": 201, "user_channel": 1, "type": 2}]]})";
  const std::string path = dvbtest::dvbHostPath("dvb_channel_1").string();
  // The tool writes straight to the host path, not through the store, so the directory may have to
  // be made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string input = (std::filesystem::current_path() / "channels.json").string();
  std::ofstream(input) << doc;
  dvbtest::run(std::string(USER_PYTHON) + " " + USER_TOOLS + "/dvbfiles/dvb_channel.py write '" + path + "' < '" +
               input + "'");
  std::filesystem::remove(input);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  EXPECT_EQ(list->sortType, 7);
  EXPECT_TRUE(list->flags & CHANNELLIST_FLAG_ARRANGED);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_MODE, 0, 0, 0), 2);
  ASSERT_EQ(list->counts[0], 2);
  ASSERT_EQ(list->counts[1], 1);
  const UserChannel *news = list->arrays[0][0];
  EXPECT_EQ(name(news), "News");
  EXPECT_EQ(news->frequency, 50593792u);
  EXPECT_EQ(news->service_id, 101);
  EXPECT_EQ(news->user_channel, 1);
  EXPECT_EQ(news->logic_channel, 10);
  EXPECT_EQ(news->favorites[0], 4097);
  EXPECT_EQ(news->favorites[2], 8194);
  EXPECT_EQ(news->user_lock_mask, 3);
  EXPECT_STREQ(news->audio_language, "eng");
  EXPECT_EQ(news->flag & (USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2 | USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_SKIP),
            USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_SKIP);
  // The empty name comes back as a null pointer, not as an empty string; name() would hide the
  // difference.
  EXPECT_EQ(list->arrays[0][1]->channel_name, nullptr);
  EXPECT_EQ(list->arrays[0][1]->flag & USERCHANNEL_FLAG_VALID, 0u);
  EXPECT_EQ(name(list->arrays[1][0]), "Radio");
  EXPECT_EQ(list->arrays[1][0]->type, 2);
  EXPECT_EQ(list->arrays[1][0]->user_channel, 1);
}

TEST_F(ChannelListTest, AHeaderThatEndsEarlyIsRefused) {
  add(list, {"before", 0x200000, 9, 1});
  CompressFile *f = compress_file_open("dvb_channel_1", "w", 1, 0);
  // Half of the six header bytes: the version and the sort type are complete, the first number and
  // the flags are missing. The list has to keep its channel, so the read may not empty it before
  // the whole header is there.
  const uint8_t start[3] = {27, 11, 0};
  compress_file_write(f, start, 3);
  ASSERT_EQ(compress_file_close(f), 1);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), 0);
  EXPECT_EQ(size(list), 1);
  EXPECT_EQ(list->sortType, 11);
}

TEST_F(ChannelListTest, AFullPoolLeavesTheLaterChannelsOutAndReadsPastTheirRecords) {
  // The pool holds 2,048 channels: the other list takes all but two of them.
  ChannelList *other = newList();
  // Chunks times channels per chunk gives 2,048, so 2,046 channels go to the other list and two
  // places stay free for the read.
  const int capacity = me->chunks.memChannel.chunkCount * me->chunks.memChannel.perChunk;
  for (int i = 0; i < capacity - 2; ++i) add(other, {"", 0x100000, static_cast<uint16_t>(i), 1});
  // The file has a television array with four channels and a radio array with one. The by-type
  // list has more arrays than that, and the file ending after the second one still counts as a
  // successful read.
  ChannelFile f(27, 7, 1, 0);
  f.count(4);
  for (uint16_t s = 1; s <= 4; ++s) f.channel({"tv" + std::to_string(s), 0x100000, s, s});
  f.count(1);
  f.channel({"radio", 0x100000, 9, 1, 2});
  f.write(1);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  std::vector<std::string> names;
  for (UserChannel *ch : all(list)) names.push_back(name(ch));
  // tv1 and tv2 take the last two places. tv3, tv4 and the radio channel find the pool full, yet
  // the answer is 1 and not an error.
  EXPECT_EQ(names, (std::vector<std::string>{"tv1", "tv2"}));
  ChannelList_invokeCtrl(other, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  // With the pool free again the same file gives all five channels. Five, not seven, also shows
  // that the two channels of the first read were replaced.
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  EXPECT_EQ(size(list), 5) << "the radio array after the records read past";
}

TEST_F(ChannelListTest, DeletingByTheSecondHideFlag) {
  struct Case {
    intptr_t mode;
    intptr_t result;
    std::vector<std::string> kept;
  };
  // The mode is the command's second parameter. Mode 1 removes just the channels with the second
  // hide flag; modes 2 and 0 both empty the list and differ here in their answer, 0 and 1.
  for (const Case &c : {Case{1, 1, {"plain", "plain2"}}, Case{2, 0, {}}, Case{0, 1, {}}}) {
    SCOPED_TRACE(c.mode);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    add(list, {"plain", 0x100000, 1, 1});
    add(list, {"marked", 0x100000, 2, 2, 1, 4 | 2});
    add(list, {"plain2", 0x100000, 3, 3});
    EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, c.mode, 0), c.result);
    std::vector<std::string> names;
    for (UserChannel *ch : all(list)) names.push_back(name(ch));
    EXPECT_EQ(names, c.kept);
  }
  EXPECT_EQ(list->arrays[0], nullptr) << "an empty array is released";
  // The channels of all three rounds have gone back to the pool, not merely out of the list.
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 0);
}

TEST_F(ChannelListTest, LookupsAndMarks) {
  EXPECT_EQ(ChannelList_invokeCtrl(nullptr, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0), -1);
  EXPECT_TRUE(logged("[ChannelList_invokeCtrl]me == NULL"));
  UserChannel *a = add(list, {"a", 0x100000, 7, 1, 1, 4, 20, 0x1001});
  UserChannel *hidden = add(list, {"h", 0x300000, 8, 2, 1, 4 | 1, 3});
  UserChannel *b = add(list, {"b", 0x200000, 9, 3, 1, 4, 20});
  // Gives the channels the ids 1 to 3 in list order, so the lookup of id 3 below has to find b.
  ChannelList_setChannelId(list);
  auto get = [&](int command, intptr_t p, intptr_t v = 0) {
    return reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, command, p, v, 0));
  };
  // The frequency may be off by up to 4,096 in either direction, the limit included: 4,096 above
  // and below still match, 4,097 does not.
  EXPECT_EQ(get(CHANNELS_INVOKE_GETBY_SERVICE_ID_FREQ, 7, 0x100000 + 4096), a);
  EXPECT_EQ(get(CHANNELS_INVOKE_GETBY_SERVICE_ID_FREQ, 7, 0x100000 - 4096), a);
  EXPECT_EQ(get(CHANNELS_INVOKE_GETBY_SERVICE_ID_FREQ, 7, 0x100000 + 4097), nullptr);
  EXPECT_EQ(get(CHANNELS_INVOKE_GETBY_CHANNEL_ID, 3), b);
  EXPECT_EQ(get(CHANNELS_INVOKE_CHANNEL_GETBY_SERVICE_ID, 8, 0), hidden);
  EXPECT_EQ(get(CHANNELS_INVOKE_CHANNEL_GETBY_SERVICE_ID, 8, 1), nullptr) << "shown only";
  EXPECT_EQ(get(CHANNELS_INVOKE_GET_LOWEST_LOGIC, 0), a) << "the first on a tie, the hidden one not shown";
  UserChannel *out[4] = {};
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_HIDDEN, reinterpret_cast<intptr_t>(out), 0, 0), 1);
  EXPECT_EQ(out[0], hidden);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_TYPE_SIZE, 0, 0, 0), 3);
  for (int unused : {0, 21, 37, 53, 75}) EXPECT_EQ(ChannelList_invokeCtrl(list, unused, 0, 0, 0), 0) << unused;
  // The parameters are slot and group. Slot 9 is refused because the slots run from 0 to 8. Slot 0
  // with group 2 is carried out, but a is in group 1 and keeps 0x1001. Slot -1 with group 0 clears
  // the mark whatever its group.
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_CLEAR_FAVORITES, 9, 0, 0), 0);
  EXPECT_EQ(a->favorites[0], 0x1001);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_CLEAR_FAVORITES, 0, 2, 0), 1);
  EXPECT_EQ(a->favorites[0], 0x1001) << "another group";
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_CLEAR_FAVORITES, -1, 0, 0), 1);
  EXPECT_EQ(a->favorites[0], 0);
  a->lock = 1;
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_CLEAR_USER_MARKS, 0, 0, 0), 1);
  EXPECT_EQ(a->lock, 0);
  EXPECT_EQ(hidden->flag & USERCHANNEL_FLAG_HIDE, 0u);
}

}  // namespace

namespace {

// Reads the array itself instead of asking the list, so channels without a number show up too, as
// 0xFFFF. Together with services() it tells a channel that moved from one that was only
// renumbered.
std::vector<uint16_t> numbers(ChannelList *l, int k = 0) {
  std::vector<uint16_t> out;
  for (int i = 0; i < l->counts[k]; ++i) out.push_back(l->arrays[k][i]->user_channel);
  return out;
}

// The numbering commands leave service ids alone, so these identify the channels while their
// numbers and places change.
std::vector<uint16_t> services(ChannelList *l, int k = 0) {
  std::vector<uint16_t> out;
  for (int i = 0; i < l->counts[k]; ++i) out.push_back(l->arrays[k][i]->service_id);
  return out;
}

// The commands that change one channel take its address as the first parameter and the new value
// as the second.
intptr_t control(ChannelList *l, int command, UserChannel *c, intptr_t value) {
  return ChannelList_invokeCtrl(l, command, reinterpret_cast<intptr_t>(c), value, 0);
}

}  // namespace

// The value of the favourite command holds the slot in its upper 16 bits and the group below: 1 is
// slot 0 group 1, 0x80003 is slot 8 group 3. Within a group the places run from 1 without gaps,
// and the command renumbers the channels left behind to keep it so.
TEST_F(ChannelListTest, FavouriteGroupsOfASlot) {
  list->firstNumber = 1;
  UserChannel *a = add(list, {"a", 0x100000, 1, 1});
  UserChannel *b = add(list, {"b", 0x100000, 2, 2});
  UserChannel *c = add(list, {"c", 0x100000, 3, 3});
  UserChannel *off = add(list, {"off", 0x100000, 4, 0xFFFF, 1, 0});
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, a, 1), 1);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, b, 1), 1);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, c, 2), 1);
  EXPECT_EQ(a->favorites[0], 0x1001);
  EXPECT_EQ(b->favorites[0], 0x1002);
  EXPECT_EQ(c->favorites[0], 0x2001);
  // Slot 9, group 4 and a channel that is not valid change nothing.
  for (intptr_t refused : {0x90001, 0x00004}) EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, a, refused), 0);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, off, 1), 0);
  EXPECT_EQ(off->favorites[0], 0);
  EXPECT_EQ(a->favorites[0], 0x1001);
  // From group 1 to group 2: group 1 closes its gap, the channel goes to group 2's end.
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, a, 2), 1);
  // b moves up from place 2 to place 1. c already holds 0x2001, so a becomes the second channel of
  // group 2.
  EXPECT_EQ(b->favorites[0], 0x1001);
  EXPECT_EQ(a->favorites[0], 0x2002);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, c, 0x80003), 1);
  EXPECT_EQ(c->favorites[8], 0x3001);
  EXPECT_EQ(c->favorites[0], 0x2001) << "another slot";
  // Group 0 takes the channel out of slot 0, and a moves up from 0x2002 to 0x2001 to close the
  // gap.
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_FAVORITE, c, 0), 1);
  EXPECT_EQ(c->favorites[0], 0);
  EXPECT_EQ(a->favorites[0], 0x2001);
  // The channel's favourite property places it through its list, at the end of the group.
  EXPECT_EQ(UserChannel_setProperty(c, USERCHANNEL_PROP_FAVORITE, 2), 0);
  // Appended behind a, which has place 1. The property setter reports success with 0, where the
  // list command answers 1.
  EXPECT_EQ(c->favorites[0], 0x2002);
}

// A new number takes the channel out of its place and puts it behind the last channel whose number
// is not greater. The other channels keep their numbers, so gaps and repeats can arise.
TEST_F(ChannelListTest, NumberingMovesTheChannelToItsPlace) {
  list->firstNumber = 1;
  for (uint16_t s = 1; s <= 4; ++s) add(list, {"", 0x100000, s, s});
  UserChannel *none = add(list, {"", 0x100000, 5, 0xFFFF, 1, 0});
  // Points into the list's own array, so a[i] is whatever channel stands there at the moment. The
  // first calls change no order, which is why a[0] is still service 1 when it is moved.
  UserChannel **a = list->arrays[0];
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_USER_CHANNEL, a[2], 3), 1) << "the same number again";
  // Setting the number a channel already has succeeds but is no change by hand, so the arranged
  // flag stays clear until the first real move.
  EXPECT_FALSE(list->flags & CHANNELLIST_FLAG_ARRANGED);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_USER_CHANNEL, a[2], 0), 0) << "below the first number";
  // 0xFFFF stands for having no number and cannot be assigned as one.
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_USER_CHANNEL, a[2], 0xFFFF), 0);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_USER_CHANNEL, a[0], 3), 1);
  EXPECT_EQ(services(list), (std::vector<uint16_t>{2, 3, 1, 4, 5}));
  EXPECT_EQ(numbers(list), (std::vector<uint16_t>{2, 3, 3, 4, 0xFFFF})) << "equal numbers are allowed";
  EXPECT_TRUE(list->flags & CHANNELLIST_FLAG_ARRANGED);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_USER_CHANNEL, none, 1), 1);
  // Number 1 sorts before service 2, which has number 2, so the channel goes from the end to the
  // front. Receiving a number also makes it valid.
  EXPECT_EQ(services(list), (std::vector<uint16_t>{5, 2, 3, 1, 4}));
  EXPECT_TRUE(none->flag & USERCHANNEL_FLAG_VALID);
  // Index 4 is now service 4, numbered 4. With number 2 it goes behind service 5 (number 1) and
  // service 2 (number 2), ahead of the two channels numbered 3.
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_USER_CHANNEL, list->arrays[0][4], 2), 1);
  EXPECT_EQ(services(list), (std::vector<uint16_t>{5, 2, 4, 3, 1})) << "after the last channel numbered 2 or less";

  // A data channel of a by-type list keeps its number.
  ChannelList *byType = newList();
  byType->sortType = 7;
  byType->firstNumber = 1;
  UserChannel *data = add(byType, {"", 0x100000, 9, 1, 12});
  EXPECT_EQ(control(byType, CHANNELS_INVOKE_SET_USER_CHANNEL, data, 5), 0);
  EXPECT_EQ(data->user_channel, 1);
}

// A channel made unavailable loses its number and moves behind the valid ones, which are counted
// again from the first number. Its lock, hide flag, volume and favourites are reset. Made
// available again, it takes the number after the last valid channel and does not get its old place
// back.
TEST_F(ChannelListTest, AvailabilityRenumbersTheValidChannels) {
  list->firstNumber = 1;
  UserChannel *a = add(list, {"a", 0x100000, 1, 1, 1, 4 | 1, 7, 0x1001});
  add(list, {"b", 0x100000, 2, 2, 1, 4, 0xFFFF, 0x1002});
  add(list, {"c", 0x100000, 3, 3});
  a->lock = 1;
  a->volume = 3;
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_AVAILABLE, a, 1), 0) << "already available";
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_AVAILABLE, a, 0), 1);
  EXPECT_EQ(services(list), (std::vector<uint16_t>{2, 3, 1}));
  EXPECT_EQ(numbers(list), (std::vector<uint16_t>{1, 2, 0xFFFF}));
  EXPECT_FALSE(a->flag & (USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_HIDE));
  EXPECT_EQ(a->lock, 0);
  EXPECT_NE(a->volume, 3);
  EXPECT_EQ(a->favorites[0], 0);
  EXPECT_EQ(list->arrays[0][0]->favorites[0], 0x1001) << "the favourite gap closed";
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_AVAILABLE, a, 0), 0);
  EXPECT_EQ(control(list, CHANNELS_INVOKE_SET_AVAILABLE, a, 1), 1);
  // Service 1 had number 1 before; it returns as number 3 behind services 2 and 3.
  EXPECT_EQ(numbers(list), (std::vector<uint16_t>{1, 2, 3}));

  // The only valid channel of an array.
  ChannelList *one = newList();
  one->sortType = 11;
  one->firstNumber = 1;
  UserChannel *only = add(one, {"only", 0x100000, 1, 1, 1, 4, 7, 0x2001});
  add(one, {"off", 0x100000, 2, 0xFFFF, 1, 0});
  // No valid channel is left after this, and the channel goes behind the one that was never valid.
  // When it returns there is no last number to continue from, so the first number is used.
  EXPECT_EQ(control(one, CHANNELS_INVOKE_SET_AVAILABLE, only, 0), 1);
  EXPECT_EQ(services(one), (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(only->user_channel, 0xFFFF);
  EXPECT_EQ(only->favorites[0], 0);
  EXPECT_EQ(control(one, CHANNELS_INVOKE_SET_AVAILABLE, only, 1), 1);
  EXPECT_EQ(services(one), (std::vector<uint16_t>{1, 2})) << "first, numbered from the first number";
  EXPECT_EQ(only->user_channel, 1);
}

// Every user owns a channel list from its reset on; the user's commands reach it, an unload
// empties it and the user's file is named after the user's id.
TEST_F(ChannelListTest, EachUserOwnsAChannelList) {
  const auto [admin, ann] = withAnn();
  ChannelList *adminList = listOf(admin);
  ChannelList *annList = listOf(ann);
  ASSERT_NE(adminList, nullptr);
  ASSERT_NE(annList, nullptr);
  EXPECT_NE(adminList, annList);
  EXPECT_EQ(adminList->user, admin);
  EXPECT_STREQ(adminList->audioLanguage, "chi");
  // Command 23 passes a list command on: its first parameter is the command for the user's list
  // and the next ones are that command's own parameters.
  EXPECT_EQ(DvbUser_invokeCommand(admin, 23, CHANNELS_INVOKE_GET_MODE, 0, 0), 2);
  add(adminList, {"mine", 0x100000, 1, 1});
  EXPECT_EQ(DvbUser_invokeCommand(admin, 23, CHANNELS_INVOKE_SAVE, 0, 0), 1);
  EXPECT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_1")));
  // The add saved Ann's empty list with everything else; without her file there is nothing to read.
  EXPECT_TRUE(std::filesystem::remove(dvbtest::dvbHostPath("dvb_channel_2")));
  EXPECT_EQ(DvbUser_invokeCommand(ann, 23, CHANNELS_INVOKE_READ, 0, 0), 0) << "Ann has no file";
  EXPECT_EQ(DvbUser_invokeCommand(admin, 23, CHANNELS_INVOKE_GET_SIZE, 0, 0), 1);
  // Command 3 releases the channels but leaves the file, so the read after it brings the saved
  // channel back.
  DvbUser_invokeCommand(admin, 3, 0, 0, 0);
  EXPECT_EQ(DvbUser_invokeCommand(admin, 23, CHANNELS_INVOKE_GET_SIZE, 0, 0), 0);
  EXPECT_EQ(DvbUser_invokeCommand(admin, 23, CHANNELS_INVOKE_READ, 0, 0), 1);
  ASSERT_EQ(DvbUser_invokeCommand(admin, 23, CHANNELS_INVOKE_GET_SIZE, 0, 0), 1);
  // The test does not set the sort type of this list, so the array that holds television channels
  // is looked up instead of assumed.
  EXPECT_EQ(name(adminList->arrays[ChannelList_listIndex(1, adminList->sortType)][0]), "mine");
  DvbUser_invokeCommand(admin, 3, 0, 0, 0);
}

// The pool's whole capacity in one list, saved and read back (ten arrays of a by-type list).
TEST_F(ChannelListTest, AListOfThePoolsCapacityIsSavedAndReadBack) {
  list->sortType = 7;
  const int capacity = me->chunks.memChannel.chunkCount * me->chunks.memChannel.perChunk;
  ASSERT_EQ(capacity, 2048);
  // Five types in turn spread the channels over several arrays, so the file holds several counts
  // and the read has to find each array's start.
  const uint16_t types[] = {1, 2, 0x11, 0x16, 0x19};
  for (int i = 0; i < capacity; ++i)
    add(list, {"channel " + std::to_string(i), 0x100000u + static_cast<uint32_t>(i / 16) * 0x10000,
               static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 1), types[i % 5]});
  std::vector<std::string> before;
  // Name, service id and type are joined in list order, so a channel that came back in another
  // place or another array's order would show as a difference.
  for (UserChannel *c : all(list)) before.push_back(name(c) + "/" + std::to_string(c->service_id) + "/" + std::to_string(c->type));
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SAVE, 0, 0, 0), 1);
  // The pool is full at this point. The channels have to be released first so that the read can
  // get all 2,048 places again.
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  ASSERT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 0);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0), 1);
  std::vector<std::string> after;
  for (UserChannel *c : all(list)) after.push_back(name(c) + "/" + std::to_string(c->service_id) + "/" + std::to_string(c->type));
  EXPECT_EQ(after, before);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), capacity);
}

// The commands do not agree on which channels count. Content type, name prefix, frequencies and
// number lookups pass over hidden and invalid channels, while the time-shift collection includes
// one that is not valid.
TEST_F(ChannelListTest, CollectionsOfTheShownChannels) {
  list->sortType = 7;  // by type
  UserChannel *news = add(list, {"News One", 0x100000, 1, 1});
  UserChannel *hidden = add(list, {"News Hidden", 0x200000, 2, 2, 1, 4 | 1});
  UserChannel *sport = add(list, {"Sport", 0x100000, 3, 3});
  UserChannel *off = add(list, {"News Off", 0x300000, 4, 0xFFFF, 1, 0});
  UserChannel *radio = add(list, {"news radio", 0x400000, 5, 1, 2});
  news->content_type = sport->content_type = 6;
  hidden->content_type = 6;
  sport->flag |= USERCHANNEL_FLAG_TSTV;
  sport->tstv_url = strdupHeap("rtsp://tv/sport");
  off->flag |= USERCHANNEL_FLAG_TSTV;
  EXPECT_EQ(many(CHANNELS_INVOKE_GETBY_CONTENT_TYPE, 6), (std::vector<UserChannel *>{news, sport}));
  // The prefix is compared without regard to case, so "news" finds both "News One" and "news
  // radio". "News Hidden" and "News Off" match as well but are left out.
  EXPECT_EQ(many(CHANNELS_INVOKE_SEARCH_NAME_PREFIX, reinterpret_cast<intptr_t>("news")),
            (std::vector<UserChannel *>{news, radio}));
  // "Off" has the flag but neither a URL nor validity, and is still collected.
  EXPECT_EQ(many(CHANNELS_INVOKE_GET_TSTV_CHANNELS, 0), (std::vector<UserChannel *>{sport, off}));
  uint32_t f[8] = {};
  // This command is told the room in the array and stops there, as the call with 1 shows. News and
  // Sport share 0x100000, which appears once; the frequencies of the hidden and the invalid
  // channel are missing.
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_FREQUENCIES, reinterpret_cast<intptr_t>(f), 8, 0), 2);
  EXPECT_EQ(f[0], 0x100000u);
  EXPECT_EQ(f[1], 0x400000u);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_FREQUENCIES, reinterpret_cast<intptr_t>(f), 1, 0), 1);
  auto one = [&](int command, intptr_t p, intptr_t v) {
    return reinterpret_cast<UserChannel *>(ChannelList_invokeCtrl(list, command, p, v, 0));
  };
  EXPECT_EQ(one(CHANNELS_INVOKE_GETBY_TSTV_URL, reinterpret_cast<intptr_t>("RTSP://TV/SPORT"), 0), sport);
  // An empty URL finds nothing, although most channels here have no URL at all.
  EXPECT_EQ(one(CHANNELS_INVOKE_GETBY_TSTV_URL, reinterpret_cast<intptr_t>(""), 0), nullptr);
  // Both News and the radio channel have number 1. 0xFFFF as the type asks for any type and finds
  // the television channel first, as long as no off-channel type is set.
  EXPECT_EQ(one(CHANNELS_INVOKE_GETBY_USER_CHANNEL, 1, 0xFFFF), news);
  EXPECT_EQ(one(CHANNELS_INVOKE_GETBY_USER_CHANNEL, 1, 2), radio);
  EXPECT_EQ(one(CHANNELS_INVOKE_GETBY_USER_CHANNEL, 2, 0xFFFF), nullptr) << "hidden";
  list->offType = 2;
  EXPECT_EQ(one(CHANNELS_INVOKE_GETBY_USER_CHANNEL, 1, 0xFFFF), radio) << "the off-channel's type first";
  EXPECT_EQ(one(CHANNELS_INVOKE_GET_FIRST_OF_TYPE, 2, 0), radio);
  EXPECT_EQ(one(CHANNELS_INVOKE_GET_FIRST_OF_TYPE, 1, 0), news);
}

// A merge keeps the old channel of each service the other list has, with the other's data,
// creates the rest anew (a channel without a service too) and releases only the old channels
// left over; it takes the off and last channels and its own copies of the bouquet links.
TEST_F(ChannelListTest, UnifyTakesOverTheOtherListsChannels) {
  // The merge matches by service id and frequency. News has both in common in the two lists, while
  // Sport has the same id and even the same service record but another frequency, so it counts as
  // a different channel.
  SDTService *news = service(1), *sport = service(2), *film = service(3);
  UserChannel *oldNews = add(list, {"old news", 0x100000, 1, 5});
  oldNews->service = news;
  UserChannel *oldSport = add(list, {"old sport", 0x200000, 2, 6});
  oldSport->service = sport;
  add(list, {"old radio", 0x300000, 9, 7});
  list->history[0] = oldNews;

  ChannelList *other = newList();
  other->sortType = 11;
  UserChannel *n = add(other, {"News", 0x100000, 1, 1, 1, 4, 0xFFFF, 0x1001});
  n->service = news;
  add(other, {"Web TV", 0, 7, 2});  // no service
  UserChannel *f = add(other, {"Film", 0x400000, 3, 3});
  f->service = film;
  UserChannel *s = add(other, {"Sport elsewhere", 0x500000, 2, 4});  // the service id of old sport, another frequency
  s->service = sport;
  other->offType = 2;
  other->offNumber[1] = 4;
  other->lastType = 1;
  // The links and the array that holds them come from the DVB core's heap, because the list takes
  // them over and its own clear command releases them.
  ASSERT_NE(other->links = static_cast<BouquetLink **>(dvbcore_calloc(2, sizeof(BouquetLink *), __FILE__, __LINE__)), nullptr);
  other->links[0] = static_cast<BouquetLink *>(dvbcore_malloc(sizeof(BouquetLink), __FILE__, __LINE__));
  *other->links[0] = BouquetLink{0x100000, 1, 0x102};
  other->linkCount = 1;
  other->linkCapacity = 2;

  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UNIFY, 0, 0, 0), 0);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UNIFY, reinterpret_cast<intptr_t>(other), 0, 0), 1);
  EXPECT_EQ(names(list), (std::vector<std::string>{"News", "Web TV", "Film", "Sport elsewhere"}));
  const std::vector<UserChannel *> merged = all(list);
  EXPECT_EQ(merged[0], oldNews) << "the old channel of the service is kept";
  // The channel object is the old one, but its number changes from 5 to 1, the other list's value.
  EXPECT_EQ(merged[0]->user_channel, 1);
  EXPECT_EQ(merged[0]->favorites[0], 0x1001);
  EXPECT_EQ(merged[1]->service, nullptr);
  EXPECT_EQ(merged[1]->service_id, 7);
  EXPECT_NE(merged[3], oldSport) << "same id, another frequency: a new channel";
  for (UserChannel *c : merged) EXPECT_EQ(c->list, list);
  // Seven channels were in use before: three here and four in the other list. The merge makes
  // three new ones, for Web TV, Film and Sport, and releases two, which gives eight.
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 8) << "old sport and old radio released";
  // The history is cleared even though the channel it named survives the merge.
  EXPECT_EQ(list->history[0], nullptr);
  EXPECT_EQ(list->offType, 2);
  EXPECT_EQ(list->offNumber[1], 4);
  EXPECT_EQ(list->lastType, 1);
  EXPECT_TRUE(list->flags & CHANNELLIST_FLAG_ARRANGED);
  // The other list's links are released before this list's are looked at, so a shared pointer
  // would not pass unnoticed.
  EXPECT_EQ(ChannelList_invokeCtrl(other, CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS, 0, 0, 0), 1);
  ASSERT_EQ(list->linkCount, 1);
  EXPECT_EQ(list->links[0]->bouquetId, 0x102) << "this list's own copy";
  EXPECT_EQ(list->links[0]->frequency, 0x100000u);
  // The other list's channels stay its own.
  EXPECT_EQ(size(other), 4);
}

// Copying another user's list makes one channel per channel of theirs from its service alone;
// a user's channel copy command merges that user's list into its own.
TEST_F(ChannelListTest, CopyingAndMergingAnotherUsersChannels) {
  const auto [admin, ann] = withAnn();
  ChannelList *adminList = listOf(admin);
  ChannelList *annList = listOf(ann);
  adminList->sortType = 7;
  UserChannel *a = add(adminList, {"admin news", 0x100000, 1, 3});
  a->service = service(1);
  a->lock = 1;
  add(adminList, {"admin radio", 0x100000, 2, 1, 2});
  add(list, {"replaced", 0x100000, 5, 1});
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_COPY_FROM_USER, 0, 0, 0), 0);
  // The parameter is the user, not the user's list; the merge command, in contrast, takes a list.
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_COPY_FROM_USER, reinterpret_cast<intptr_t>(admin), 0, 0), 1);
  EXPECT_EQ(list->sortType, 1) << "the derived sort type";
  const std::vector<UserChannel *> copied = all(list);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0]->service, a->service);
  EXPECT_EQ(copied[0]->service_id, 1);
  EXPECT_EQ(copied[0]->user_channel, 0xFFFF) << "nothing of the other user's settings";
  EXPECT_EQ(copied[0]->lock, 0);
  // The source channel has no service to copy from. It still gets a counterpart, so the number of
  // channels stays the same.
  EXPECT_EQ(copied[1]->service, nullptr);
  // Two channels of the administrator and two copies; Ann's list is still empty.
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 4) << "the channel this list had is released";

  // A user cannot merge its own list into itself.
  EXPECT_EQ(DvbUser_invokeCommand(ann, 22, reinterpret_cast<intptr_t>(ann), 0, 0), 0);
  ASSERT_EQ(DvbUser_invokeCommand(ann, 22, reinterpret_cast<intptr_t>(admin), 0, 0), 1);
  EXPECT_EQ(names(annList), (std::vector<std::string>{"admin news", "admin radio"}));
  // The merge takes over the other user's settings, the lock among them, where the copy above left
  // them out.
  EXPECT_EQ(all(annList)[0]->lock, 1);
  DvbUser_invokeCommand(admin, 3, 0, 0, 0);
  // Both users' own lists are emptied here, while the service that their channels point at still
  // exists.
  DvbUser_invokeCommand(ann, 3, 0, 0, 0);
}

// Detaching forgets the off and last channels and the services of one frequency (within 4,096)
// or of all; deleting by frequency releases the channels of a range, or all with 0 and 0.
TEST_F(ChannelListTest, DetachAndDeleteByFrequency) {
  SDTService *s = service(1);
  std::vector<UserChannel *> c;
  // Measured from 0x100000, these lie 0, 4,096, 4,097 and far beyond it: one on the limit and one
  // just outside.
  for (uint32_t f : {0x100000u, 0x101000u, 0x101001u, 0x200000u}) {
    c.push_back(add(list, {"f" + std::to_string(f), f, 1, static_cast<uint16_t>(c.size() + 1)}));
    c.back()->service = s;
  }
  list->offChannel = c[0];
  list->history[0] = c[0];
  list->offType = list->lastType = 1;
  list->offNumber[1] = list->lastNumber[1] = 3;
  list->lastFrequency[1] = 0x100000;
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DETACH, 0x101000 - 0x1000, 0, 0), 1);
  EXPECT_EQ(c[0]->service, nullptr);
  EXPECT_EQ(c[1]->service, nullptr) << "4,096 away";
  EXPECT_EQ(c[2]->service, s) << "4,097 away";
  EXPECT_EQ(c[3]->service, s);
  EXPECT_EQ(list->offChannel, nullptr);
  EXPECT_EQ(list->history[0], nullptr);
  EXPECT_EQ(list->offType, 0);
  EXPECT_EQ(list->lastType, 0);
  // The off and last values go back to their empty state: 0xFFFF for a number, 0 for a type or a
  // frequency.
  EXPECT_EQ(list->offNumber[1], 0xFFFF);
  EXPECT_EQ(list->lastNumber[1], 0xFFFF);
  EXPECT_EQ(list->lastFrequency[1], 0u);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DETACH, 0, 0, 0), 1);
  EXPECT_EQ(c[3]->service, nullptr);
  EXPECT_EQ(size(list), 4) << "the channels stay";

  // The history and the off-channel forget the channels released.
  list->history[0] = c[1];
  list->history[1] = c[0];
  list->history[2] = c[2];
  list->offChannel = c[2];
  EXPECT_EQ(ChannelList_deleteByFrequency(nullptr, 0, 0), 0);
  // Both ends of the range are included, and there is no tolerance here: c[0] lies exactly 4,096
  // below the start and stays. After this call c[1] and c[2] point at released channels and must
  // not be used.
  EXPECT_EQ(ChannelList_deleteByFrequency(list, 0x101000, 0x101001), 1);
  // The names hold the frequency in decimal: 1048576 is 0x100000 and 2097152 is 0x200000.
  EXPECT_EQ(names(list), (std::vector<std::string>{"f1048576", "f2097152"}));
  EXPECT_EQ(list->history[0], c[0]);
  EXPECT_EQ(list->history[1], nullptr);
  EXPECT_EQ(list->offChannel, nullptr);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 2);
  EXPECT_EQ(ChannelList_deleteByFrequency(list, 0, 0), 1);
  EXPECT_EQ(size(list), 0);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 0);
}

// Lookups by the service's ids, by service, the new channels of operator 11, the name search
// and its type filter, the list header and the off-channel values the list keeps.
TEST_F(ChannelListTest, LookupsByServiceNameAndHeader) {
  // The two news services share the id 0x65 and differ by transport stream, 0x20 and 0x21, so an
  // answer found by service id alone could be the wrong one.
  SDTService *news = service(0x65, 0x20, 1, "Daily News"), *other = service(0x65, 0x21, 1, "Nightly News");
  SDTService *radio = service(0x66, 0x20, 2, "Music Radio");
  UserChannel *a = add(list, {"Daily News", 0x100000, 0x65, 1});
  a->service = news;
  UserChannel *b = add(list, {"Nightly News", 0x200000, 0x65, 2});
  b->service = other;
  UserChannel *r = add(list, {"Music Radio", 0x200000, 0x66, 3, 2});
  r->service = radio;
  UserChannel *hidden = add(list, {"Hidden News", 0x300000, 0x67, 4, 1, 4 | 1});
  hidden->service = service(0x67, 0x20, 1, "Hidden News");

  // The result field starts out as a, the channel that is not wanted, so that finding b there
  // proves it was written.
  ChannelListServiceQuery q{0x10, 0x21, 0x65, a};
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GETBY_TS_SERVICE, reinterpret_cast<intptr_t>(&q), 0, 0),
            reinterpret_cast<intptr_t>(b));
  EXPECT_EQ(q.result, b);
  q = {0x11, 0x20, 0x65, a};
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GETBY_TS_SERVICE, reinterpret_cast<intptr_t>(&q), 0, 0),
            reinterpret_cast<intptr_t>(a)) << "the network id not compared";
  // The same query with network 0x11 fails here, because this command compares the network id as
  // well.
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GETBY_IDS, reinterpret_cast<intptr_t>(&q), 0, 0), 0);
  EXPECT_EQ(q.result, nullptr) << "cleared first";
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GETBY_IDS, 0, 0, 0), 0);

  auto has = [&](SDTService *s, intptr_t validOnly) {
    return ChannelList_invokeCtrl(list, CHANNELS_INVOKE_HAS_SERVICE, reinterpret_cast<intptr_t>(s), validOnly, 0);
  };
  EXPECT_EQ(has(news, 1), 1);
  // A hidden channel does not count, even when channels that are not valid are allowed.
  EXPECT_EQ(has(hidden->service, 0), 0);
  r->flag &= ~USERCHANNEL_FLAG_VALID;
  EXPECT_EQ(has(radio, 0), 1);
  EXPECT_EQ(has(radio, 1), 0);
  EXPECT_EQ(has(nullptr, 0), 0);
  r->flag |= USERCHANNEL_FLAG_VALID;

  b->flag |= USERCHANNEL_FLAG_NEW;
  r->flag |= USERCHANNEL_FLAG_NEW;
  EXPECT_EQ(many(CHANNELS_INVOKE_GET_NEW_CHANNELS, -1), std::vector<UserChannel *>{}) << "operator 11 only";
  Configure_getData()->system->operatorId = 11;
  EXPECT_EQ(many(CHANNELS_INVOKE_GET_NEW_CHANNELS, -1), (std::vector<UserChannel *>{b, r}));
  // -1 puts no limit on the type; this value leaves only the radio channel.
  EXPECT_EQ(many(CHANNELS_INVOKE_GET_NEW_CHANNELS, 0x10002), (std::vector<UserChannel *>{r}));
  // Set back so that the rest of the test runs without the rules of operator 11.
  Configure_getData()->system->operatorId = 0;

  // 255 lets channels of all types through; with 2, further down, only radio channels remain.
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_NAME_FILTER_TYPE, 255, 0, 0);
  EXPECT_EQ(many(CHANNELS_INVOKE_SEARCH_NAME, reinterpret_cast<intptr_t>("News")), (std::vector<UserChannel *>{a, b}))
      << "the hidden channel is not shown";
  EXPECT_EQ(many(CHANNELS_INVOKE_SEARCH_NAME, reinterpret_cast<intptr_t>("mr")), (std::vector<UserChannel *>{r}))
      << "the initials of the words";
  EXPECT_EQ(many(CHANNELS_INVOKE_SEARCH_NAME, 0), std::vector<UserChannel *>{});
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_NAME_FILTER_TYPE, 2, 0, 0);
  // All three shown names contain an "i", so the type filter alone decides the result.
  EXPECT_EQ(many(CHANNELS_INVOKE_SEARCH_NAME, reinterpret_cast<intptr_t>("i")), (std::vector<UserChannel *>{r}));

  // The header of command 16 read back by command 13.
  list->flags |= CHANNELLIST_FLAG_ARRANGED;
  list->firstNumber = 3;
  list->sortType = 7;
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_MODE, 1, 0, 0);
  CompressFile *file = compress_file_open("dvb_channel_2", "w", 1, 0);
  ASSERT_NE(file, nullptr);
  // Mind the answers: writing the header gives 0 when it worked, reading it gives 1 on success and
  // 0 on failure.
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_WRITE_HEADER, reinterpret_cast<intptr_t>(file), 0, 0), 0);
  ASSERT_EQ(compress_file_close(file), 1);
  ChannelList *read = newList();
  file = compress_file_open("dvb_channel_2", "r", 1, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ChannelList_invokeCtrl(read, CHANNELS_INVOKE_READ_HEADER, reinterpret_cast<intptr_t>(file), 0, 0), 1);
  EXPECT_EQ(ChannelList_invokeCtrl(read, CHANNELS_INVOKE_READ_HEADER, reinterpret_cast<intptr_t>(file), 0, 0), 0)
      << "a header that ends early";
  compress_file_close(file);
  EXPECT_TRUE(read->flags & CHANNELLIST_FLAG_ARRANGED);
  EXPECT_EQ(read->firstNumber, 3);
  EXPECT_EQ(read->sortType, 7);
  EXPECT_EQ(ChannelList_invokeCtrl(read, CHANNELS_INVOKE_GET_MODE, 0, 0, 0), 1);

  // The type has to be set before the number, because the number is stored under the type that is
  // current at that moment.
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_OFFCHANNEL_TYPE, 2, 0, 0), 1);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_OFFCHANNEL_NUMBER, 9, 0, 0), 1);
  EXPECT_EQ(list->offNumber[ChannelList_typeIndex(2)], 9);
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_OFFCHANNEL_SPECIAL, 0, 0, 0), 1);
  list->lastType = 1;
  EXPECT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_LAST_TYPE, 0, 0, 0), 1);
}

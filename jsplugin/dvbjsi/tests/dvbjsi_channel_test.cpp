// Channel and Channels on a page over a user database kept by the test: the channel and user
// fronts are wrapped by doubles that keep two users' channel lists and record every call, the
// service side answers the test's service records, and the play fronts record the requests.
// What a member sends and what the page gets back are read from them.
#include "channel/dvbjsi_channel.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_objects.h"
#include "dvbjsi_tables.h"
#include "dvbjsi_test_service.h"
#include "js_test_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

// Holds the state that the wrapped fronts read and write, together with a record of what they were
// sent. A test changes it directly to play the part of the database, runs page script, then
// compares the record. The vectors keep call order, so back() is the latest call.
struct Db {
  // The index is the user id, so slot 0 stays unused.
  DvbUserRecord users[3]{};  // ids 1 and 2
  uint16_t current = 1;
  std::map<uint16_t, std::vector<BrellianChannel>> lists;
  std::vector<BrellianService> services;
  std::map<uint32_t, std::string> names; // by channel id
  std::vector<std::string> calls;
  std::vector<BrellianChannel> updates;
  std::vector<DvbPlayRequest> plays;
  std::vector<std::pair<int, uintptr_t>> ctrls;
  std::vector<std::pair<int, int>> steps;
  std::vector<std::pair<int, std::vector<int32_t>>> data; // op and the request's words
  std::vector<ChannelFilter> filters;
  std::vector<int> modes;
  std::vector<std::pair<uint16_t, int>> volumes;
  std::vector<std::pair<int, int>> deleteAlls, restores;
  // What the byKey front answers to every lookup. It fills in no record, so tests set values that
  // mean "none", -1 or 0.
  int byKeyAnswer = -1;
  // Bit j stands for user id j + 1: 0b101 gives the ids 1 and 3.
  int userIdsMask = 0;
  std::string lastSearch;
};
Db g;

BrellianChannel *find(const BrellianChannel &r) {
  auto it = g.lists.find(r.userId);
  if (it == g.lists.end()) return nullptr;
  for (BrellianChannel &c : it->second)
    if (r.channelId && c.channelId == r.channelId) return &c;
  return nullptr;
}

// Decides whether getChannels hands out a stored channel. Mode 3 looks at the flags alone, and
// mode 4 is the name search, which needs a filter whose value is the address of a text. In other
// modes a null filter accepts everything, hidden and invalid channels included.
bool matches(const BrellianChannel &c, const ChannelFilter *f, int mode) {
  if (mode == 3) return (c.flags & (BRELLIAN_CHANNEL_HIDE | BRELLIAN_CHANNEL_DELETE)) != 0;
  if (mode == 4) {
    const char *text = reinterpret_cast<const char *>(f->value);
    // Kept before any comparison, so a test can see the text as it arrived even when no channel
    // matches.
    g.lastSearch = text;
    const std::string name = g.names[c.channelId];
    // For a search the restriction is a service type, and 0 lets any type through.
    if (f->restriction && c.serviceType != f->restriction) return false;
    // This key asks for a match at the start of the name, ignoring ASCII case: "CC" finds both
    // "CCTV-1" and "cctv-2". With another key the text may stand anywhere in the name, but case
    // counts.
    if (f->key0 == 0x30002) return strncasecmp(name.c_str(), text, std::strlen(text)) == 0;
    return name.find(text) != std::string::npos;
  }
  if (!f) return true;
  if (!(c.flags & BRELLIAN_CHANNEL_VALID)) return false;
  const bool hidden = (c.flags & (BRELLIAN_CHANNEL_HIDE | BRELLIAN_CHANNEL_DELETE)) != 0;
  // This key turns the hidden rule round: it keeps just the hidden or deleted channels. Without it
  // they are dropped, unless the restriction is 1.
  if (f->key1 == 0x10006) {
    if (!hidden) return false;
  } else if (hidden && f->restriction != 1) {
    return false;
  }
  if (f->key0 == 1 && c.serviceType != 1) return false;
  if (f->key0 == 2 && c.serviceType != 2) return false;
  if (f->key0 == 0x10001 && c.serviceType != 1 && c.serviceType != 2) return false;
  if (f->key1 == 0x10003) {
    // The value packs the group above the low 16 bits and the level into them: 0x20003 asks for
    // level 3 of group 2.
    const uint32_t group = static_cast<uint32_t>(f->value >> 16), level = static_cast<uint32_t>(f->value & 0xFFFF);
    const uint16_t word = c.favorites[group < 9 ? group : 0];
    // The top four bits of a favourite word are the level, and 0 means the channel is not in the
    // group. For 0x3001 the level is 3. A requested level of 0 accepts any level that is set.
    if ((word >> 12) == 0) return false;
    if (level && (word >> 12) != level) return false;
  }
  return true;
}

// Replaces the members of the channel and core front tables that these tests use. The lambdas
// capture nothing and work through g, so a change to g between two scripts takes effect at once,
// also for page objects made earlier. TearDown must put the real tables back, because both are
// shared by the whole process.
void wrap() {
  dvbjsi::ChannelFronts &f = dvbjsi::channelFronts();
  f.currentUser = [](DvbUserRecord *r) { return *r = g.users[g.current], 1; };
  f.userById = [](uint16_t id, DvbUserRecord *r) {
    if (id < 1 || id > 2) return 0;
    *r = g.users[id];
    return 1;
  };
  // Logs both passwords of the record it is sent, so a test can prove what a write-back carries.
  // Just a non-empty channel password is stored: an empty one leaves the PIN as it was, and the
  // other fields are dropped.
  f.updateUser = [](const DvbUserRecord *r) {
    g.calls.push_back(std::string("updateUser:") + r->password + "/" + r->channelPassword);
    if (r->channelPassword[0]) std::strcpy(g.users[r->id].channelPassword, r->channelPassword);
    return 1;
  };
  // Answers 1 for kind 1, a known user and an exact match. The log holds the user and the kind,
  // but not the typed text.
  f.checkPassword = [](uint16_t id, int kind, const char *text) {
    g.calls.push_back("checkPassword:" + std::to_string(id) + "," + std::to_string(kind));
    return kind == 1 && id >= 1 && id <= 2 && std::strcmp(g.users[id].channelPassword, text) == 0 ? 1 : 0;
  };
  // Refreshes the caller's record from the stored channel. The parts that belong to the page
  // object are saved first and put back after the copy, since the assignment overwrites the whole
  // record. Without that, a password or audio index set on the object would be lost at the next
  // refresh.
  f.channelGet = [](BrellianChannel *r) {
    g.calls.push_back("get");
    const BrellianChannel *c = find(*r);
    if (!c) return 0;
    // The database's conversion: every field it keeps, the page's own left.
    uint8_t password[32];
    std::memcpy(password, r->reserved1, sizeof password);
    uint8_t tenth[2];
    std::memcpy(tenth, r->reserved3, sizeof tenth);
    const uint32_t own = r->flags & (BRELLIAN_CHANNEL_AUDIO_INDEX | BRELLIAN_CHANNEL_KARAOKE);
    *r = *c;
    std::memcpy(r->reserved1, password, sizeof password);
    std::memcpy(r->reserved3, tenth, sizeof tenth);
    r->flags = (c->flags & ~static_cast<uint32_t>(BRELLIAN_CHANNEL_AUDIO_INDEX | BRELLIAN_CHANNEL_KARAOKE)) | own;
    return 1;
  };
  // Stores the page's record over the database's. The call is logged before the lookup, so a write
  // for a channel the user lacks still counts in g.updates although it answers 0.
  f.channelUpdate = [](const BrellianChannel *r) {
    g.updates.push_back(*r);
    BrellianChannel *c = find(*r);
    if (!c) return 0;
    uint8_t password[32] = {};
    // Whether the channel is on screen is the database's knowledge, not the page's. The flag is
    // read before the copy and merged back after it, so a stale page object can't start or stop
    // "playing" by writing some other field.
    const uint32_t playing = c->flags & BRELLIAN_CHANNEL_PLAYING;
    *c = *r;
    std::memcpy(c->reserved1, password, sizeof password); // never stored
    std::memset(c->reserved3, 0, sizeof c->reserved3);
    c->flags = (c->flags & ~BRELLIAN_CHANNEL_PLAYING) | playing;
    return 1;
  };
  // Kind 1 is the channel name, the one text kept here. The copy is cut to the buffer's size and
  // always ends in a zero byte.
  f.getString = [](const BrellianChannel *r, int kind, int, char *buffer, int size) {
    if (kind != 1) return 0;
    const BrellianChannel *c = find(*r);
    if (!c) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g.names[c->channelId].c_str());
    return 1;
  };
  // The log entry comes before the lookup, so a refused name still leaves a trace in g.calls.
  f.setString = [](const BrellianChannel *r, int kind, int, const char *text) {
    g.calls.push_back("setString:" + std::to_string(kind) + ":" + text);
    const BrellianChannel *c = find(*r);
    if (!c || kind != 1) return 0;
    g.names[c->channelId] = text;
    return 1;
  };
  // Reads the stored flag and not the one in the record passed in, so a test can put a channel on
  // screen after its page object was made.
  f.videoStatus = [](const BrellianChannel *r) {
    const BrellianChannel *c = find(*r);
    return c && (c->flags & BRELLIAN_CHANNEL_PLAYING) ? 1 : 0;
  };
  // Returns the number of ids there are, not the number written: a null buffer or a small capacity
  // changes what is stored but not the answer. This lets a caller count first and fetch
  // afterwards.
  f.getUserIds = [](const BrellianChannel *, uint16_t *ids, int capacity) {
    int n = 0;
    for (int j = 0; j < 16; ++j)
      if (g.userIdsMask & (1 << j)) {
        if (ids && n < capacity) ids[n] = static_cast<uint16_t>(j + 1);
        ++n;
      }
    return n;
  };
  f.addUserId = [](const BrellianChannel *, uint16_t) { return 1; };
  f.deleteUserId = [](const BrellianChannel *, uint16_t) { return 0; };
  f.invokeCtrl = [](const BrellianChannel *, int) { return 0; };
  f.playLyric = [](const BrellianChannel *, int) { return 0; };
  f.getVolume = [](uint16_t, const BrellianChannel *) { return 40; };
  f.setVolume = [](uint16_t, const BrellianChannel *, int mode, int volume) {
    g.volumes.emplace_back(static_cast<uint16_t>(mode), volume);
    return 1;
  };
  // With no buffer it answers the size of the user's whole list, unfiltered, as an upper bound for
  // the fetch that follows. With a buffer it filters, optionally sorts, and returns how many
  // records it copied, at most the capacity. A user without a list gets 0 either way, and no list
  // is created for them.
  f.getChannels = [](uint16_t user, BrellianChannel *records, int capacity, int mode, const ChannelFilter *filter) {
    g.modes.push_back(mode);
    if (filter) g.filters.push_back(*filter);
    auto it = g.lists.find(user);
    if (it == g.lists.end()) return 0;
    if (!records) return static_cast<int>(it->second.size());
    int n = 0;
    std::vector<const BrellianChannel *> found;
    for (const BrellianChannel &c : it->second)
      if (matches(c, filter, mode)) found.push_back(&c);
    // Orders by the whole word of group 0, so the level weighs more than the position: 0x1002
    // (level 1) comes before 0x2001 (level 2). Equal words keep their stored order.
    if (filter && filter->extra == 1)
      std::stable_sort(found.begin(), found.end(),
                       [](const BrellianChannel *a, const BrellianChannel *b) { return a->favorites[0] < b->favorites[0]; });
    for (const BrellianChannel *c : found)
      if (n < capacity) records[n++] = *c;
    return n;
  };
  // User -1 stands for the current user. Of the three ids just the service id is compared, which
  // is enough because the fixture's channels share one network and one stream.
  f.byService = [](int32_t user, uint16_t, uint16_t, uint16_t sid, BrellianChannel *r) {
    const uint16_t id = user == -1 ? g.current : static_cast<uint16_t>(user);
    for (const BrellianChannel &c : g.lists[id])
      if (c.serviceId == sid) return *r = c, 1;
    return 0;
  };
  // The index counts through the list as stored, hidden and deleted channels included.
  f.channelAt = [](uint16_t user, int index, int, BrellianChannel *r) {
    auto &l = g.lists[user];
    if (index < 0 || index >= static_cast<int>(l.size())) return 0;
    *r = l[static_cast<size_t>(index)];
    return 1;
  };
  // Two passes over the list: type 1 first, then the other types. Number 7 belongs to both 104
  // (type 1) and 105 (type 2), and the first pass settles on 104.
  f.byNumber = [](uint16_t user, uint32_t key, uint16_t number, BrellianChannel *r) {
    g.calls.push_back("byNumber:" + std::to_string(key));
    // The current group (TV) first, then the others.
    for (int pass = 0; pass < 2; ++pass)
      for (const BrellianChannel &c : g.lists[user])
        if (c.userChannel == number && (c.flags & BRELLIAN_CHANNEL_VALID) && ((c.serviceType == 1) == (pass == 0)))
          return *r = c, 1;
    return 0;
  };
  f.byKey = [](uint16_t, int, uint32_t, BrellianChannel *) { return g.byKeyAnswer; };
  // Gives the caller's record a fixed id that no fixture channel has, and adds nothing to the
  // list. A page that reads 99 therefore sees the record as this call left it.
  f.addChannel = [](uint16_t user, BrellianChannel *r) {
    g.calls.push_back("addChannel:" + std::to_string(user));
    r->channelId = 99;
    return 1;
  };
  // Logs the id and leaves the list alone, so later indices in the same test still mean the same
  // channels.
  f.deleteChannel = [](uint16_t, const BrellianChannel *r) {
    g.calls.push_back("deleteChannel:" + std::to_string(r->channelId));
    return 1;
  };
  f.deleteAll = [](uint16_t user, int flag) { return g.deleteAlls.emplace_back(user, flag), 1; };
  f.deleteAllFavorites = [](uint16_t) { return 1; };
  f.resetProperties = [](uint16_t) { return 1; };
  f.sortChannel = [](uint16_t, const char *settings) { return g.calls.push_back(std::string("sort:") + settings), 1; };
  f.restore = [](uint16_t user, int kind) { return g.restores.emplace_back(user, kind), 1; };
  f.setSortKey = [](uint16_t, int) { return 1; };
  f.setFilterType = [](uint16_t, int) { return 1; };
  f.filterChannel = [](uint16_t, BrellianChannel *, int, const ChannelFilter *) { return 0; };
  f.resortChannels = [](uint16_t, const BrellianChannel *, int) { return 0; };
  // The value is the address of a request, read according to the op. Its contents are copied into
  // words here, because the log is compared after the call has returned. Op 50 gives 64 words: the
  // keys at 0 to 31 and the orders at 32 to 63.
  f.dataControl = [](int op, uintptr_t value) {
    std::vector<int32_t> words;
    if (op == 51) {
      const auto *r = reinterpret_cast<const DvbUserSaveRequest *>(value);
      words = {r->userId, r->what};
    } else if (op == 50) {
      const auto *r = reinterpret_cast<const DvbChannelSortRequest *>(value);
      words.assign(r->keys, r->keys + 32);
      words.insert(words.end(), r->orders, r->orders + 32);
    }
    g.data.emplace_back(op, words);
    return 1;
  };
  f.contentTypes = [](uint16_t *, int) { return 0; };
  f.bouquetIds = [](uint16_t *ids, int) { return ids[0] = 0x20, ids[1] = 0x21, 2; };
  f.bouquetName = [](uint16_t id, const char *, char *buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", id == 0x20 ? "News" : "Sport");
    return 1;
  };
  // Bouquet 0x21 holds three services. A null buffer asks for the count alone. They are listed
  // with 103 before 101, so a search result in that order shows that the bouquet's order was
  // followed and not the channel list's.
  f.bouquetServices = [](uint16_t id, DvbShellBouquetService *services, int) {
    if (id != 0x21) return 0;
    if (services) {
      services[0] = DvbShellBouquetService{};
      services[0].serviceId = 103;
      services[1] = DvbShellBouquetService{};
      services[1].serviceId = 101;
      services[2] = DvbShellBouquetService{};
      services[2].serviceId = 102; // hidden: left out
    }
    return 3;
  };
  // The direction arrives as the character '+' or '-'.
  f.stepChannel = [](int code, int direction) { return g.steps.emplace_back(code, direction), 1; };
  dvbjsi::Fronts &core = dvbjsi::fronts();
  core.getService = [](const uint16_t *triple, BrellianService *out) {
    for (const BrellianService &s : g.services)
      if (s.serviceId == triple[2]) return *out = s, 1;
    return 0;
  };
  core.getServiceLanguages = [](const uint16_t *, char *, int) { return 0; };
  // Service 101 is in bouquet 0x21 and the other services are in none. The count is answered
  // whether or not the id is to be stored.
  core.getServiceBouquetIds = [](const uint16_t *triple, uint16_t *ids, int store) {
    if (triple[2] != 101) return 0;
    if (store && ids) ids[0] = 0x21;
    return 1;
  };
  core.playAV = [](const DvbPlayRequest *r) { return g.plays.push_back(*r), 1; };
  core.playCtrl = [](int op, uintptr_t v) { return g.ctrls.emplace_back(op, v), 1; };
}

// Makes a valid, visible channel that is no favourite. The logical number is the channel number
// plus 100, so number 1 has logical number 101.
BrellianChannel channel(uint16_t user, uint32_t id, uint16_t sid, uint16_t type, uint16_t number) {
  BrellianChannel c{};
  c.onid = 8;
  c.tsid = 601;
  c.serviceId = sid;
  c.serviceType = type;
  c.userChannel = number;
  c.logicChannel = static_cast<uint16_t>(number + 100);
  c.channelId = id;
  c.userId = user;
  c.flags = BRELLIAN_CHANNEL_VALID;
  return c;
}

// Makes a service from pairs of audio PID and language. The first stream gets type 1 and the later
// ones type 6, and the single video stream gets type 4. The members read types 1 and 4 back as
// "MPG" and "AVS".
BrellianService service(uint16_t sid, std::vector<std::pair<uint16_t, const char *>> audio) {
  BrellianService s{};
  s.originalNetworkId = 8;
  s.transportStreamId = 601;
  s.serviceId = sid;
  s.audioCount = static_cast<uint8_t>(audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    s.audio[i].pid = audio[i].first;
    std::snprintf(s.audio[i].language, sizeof s.audio[i].language, "%s", audio[i].second);
    s.audio[i].streamType = static_cast<uint16_t>(i == 0 ? 1 : 6);
  }
  s.videoCount = 1;
  s.video[0].streamType = 4;
  return s;
}

class DvbjsiChannel : public TwoPages {
 protected:
  // The base comes first because the objects below are made on its page. Each test then starts
  // from a new Db, so no change or log entry carries over from the test before.
  void SetUp() override {
    TwoPages::SetUp();
    g = Db{};
    wrap();
    g.users[1].id = 1;
    std::strcpy(g.users[1].password, "admin");
    std::strcpy(g.users[1].channelPassword, "1234");
    g.users[2].id = 2;
    g.users[2].flags = DVB_USER_COMMON;
    // By index: 101 and 102 are TV, 103 is radio, 104 is TV and 105 is radio. The last two share
    // number 7 on purpose, for the lookup by number. Channel 102 is hidden a few lines below.
    g.lists[1] = {channel(1, 1, 101, 1, 1), channel(1, 2, 102, 1, 2), channel(1, 3, 103, 2, 3),
                  channel(1, 4, 104, 1, 7), channel(1, 5, 105, 2, 7)};
    g.lists[2] = {channel(2, 1, 101, 1, 1)};
    g.names = {{1, "CCTV-1"}, {2, "cctv-2"}, {3, "新闻广播"}, {4, "Seven"}, {5, "新音乐"}};
    g.lists[1][1].flags |= BRELLIAN_CHANNEL_HIDE;
    g.lists[1][0].favorites[0] = 0x2001; // level 2, position 0
    // The low twelve bits hold the position plus one, so this is level 1, position 1. The word for
    // group 2 below is level 3, position 0.
    g.lists[1][3].favorites[0] = 0x1002;
    g.lists[1][3].favorites[2] = 0x3001;
    // The languages cover the cases of switchAudio: two different ones, the same one twice, and a
    // second stream with an empty language.
    g.services = {service(101, {{0x100, "chi"}, {0x101, "eng"}}), service(102, {{0x1FE, "eng"}, {0x1FF, "eng"}}),
                  service(103, {{0x300, "chi"}, {0x301, ""}})};
    // The object has no record behind it, yet script can use it with new. It serves both as the
    // constructor and as the recordless Channel whose members are checked further down.
    JSObjectRef ctor = jscore_object_make(pageA, dvbjsi::classHandle(*dvbjsi::globalClass("Channel")), nullptr);
    put("Channel", ctor);
    // A list record is a user id and a list kind. "channels" is the whole list of user 1, "kind3"
    // is another kind for user 3, and "nobody" below is the whole list of user 9, who has no
    // channels.
    dvbjsi::ChannelsRecord mine{1, 0}, other{3, 3};
    put("channels", Channels_makeObject(pageA, &mine));
    put("kind3", Channels_makeObject(pageA, &other));
    dvbjsi::ChannelsRecord nobody{9, 0};
    put("nobody", Channels_makeObject(pageA, &nobody));
  }
  void TearDown() override {
    dvbjsi::channelFronts() = dvbjsi::realChannelFronts();
    dvbjsi::fronts() = dvbjsi::realFronts();
    TwoPages::TearDown();
  }
  // Sets a global of page A. The assertion ends this helper alone, so a test goes on after a null
  // value, with the failure recorded.
  void put(const char *name, JSValueRef value) {
    ASSERT_NE(value, nullptr) << name;
    JSStringRef n = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(pageA, globalA(), n, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(n);
  }
  std::string eval(const std::string &script) { return jsEvalText(pageA, script); }
  // What a setter answers when the page writes `value` to the member of page-A global `name`.
  using Setter = bool (*)(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *);
  // Calls the setter directly to get its answer, which an assignment in page script doesn't show.
  // The property name and the exception slot are passed as null.
  bool set(const char *name, Setter setter, double value) {
    JSObjectRef object = JSValueToObject(pageA, jsEval(pageA, name), nullptr);
    return setter(pageA, object, nullptr, JSValueMakeNumber(pageA, value), nullptr);
  }
  // Page-A global `name` as a Channel of the record.
  void putChannel(const char *name, const BrellianChannel &record) { put(name, Channel_makeObject(pageA, &record)); }
  KeptMakers makers_;
};

// The member table of a channel's edge cases, each checked on a fresh copy of the database.
TEST_F(DvbjsiChannel, ChannelMembersReadAndWriteTheCopyAndTheDatabase) {
  putChannel("c", g.lists[1][3]); // favourite of group 0 (level 1) and group 2 (level 3)
  putChannel("tv", g.lists[1][0]);
  EXPECT_EQ(eval("tv.favoritePosition"), "0");
  EXPECT_EQ(eval("channels.getAt(2).favoritePosition"), "-1") << "outside group 0";
  // Position 4 is stored as 5 and the level stays in the top bits: 0x2001 becomes 0x2005.
  EXPECT_EQ(eval("tv.favoritePosition = 4; tv.favoritePosition + ',' + tv.favorite"), "4,2");
  EXPECT_EQ(g.lists[1][0].favorites[0], 0x2005) << "position part 5, level kept";

  // The channel belongs to user 1, so its favourites can't be written while user 2 is current.
  // Writing level 2 over level 2 would still clear the position, as shown below once user 1 is
  // back, so the unchanged 0x2005 proves the refusal.
  g.current = 2;
  EXPECT_EQ(eval("tv.favorite = 2; tv.favorite"), "2") << "refused: no change";
  EXPECT_EQ(g.lists[1][0].favorites[0], 0x2005);
  EXPECT_FALSE(set("tv", dvbjsi::Channel_set_favorite, 3));
  EXPECT_EQ(g.lists[1][0].favorites[0], 0x2005);
  g.current = 1;
  EXPECT_EQ(eval("tv.favorite = 2; tv.favorite"), "2");
  EXPECT_EQ(g.lists[1][0].favorites[0], 0x2000) << "position cleared";

  BrellianChannel unset = g.lists[1][0];
  unset.serviceType = 0xFFFD;
  putChannel("u", unset);
  EXPECT_EQ(eval("u.type"), "0");

  BrellianChannel third = g.lists[1][0];
  // With channel id 0 find() answers null, so a refresh can't replace this copy. Its service is
  // still found by the service id, and has two audio streams, so index 3 points past them.
  third.channelId = 0;
  third.userId = 0;
  third.flags |= 3;
  putChannel("t", third);
  EXPECT_EQ(eval("t.audioCodingType"), "") << "index 3 of two streams";
  EXPECT_EQ(eval("tv.audioCodingType + '|' + tv.videoCodingType"), "MPG|AVS");
  g.services[0].video[0].streamType = 7;
  EXPECT_EQ(eval("tv.videoCodingType"), "");

  EXPECT_EQ(eval("c.hasOperation('TSTV') + ',' + c.hasOperation('tstv')"), "0,0");
  // The flag is set in the database after "c" was made from a copy, so the 1 that follows shows
  // that hasOperation looks at the database. The operation's name must match in case.
  g.lists[1][3].flags |= BRELLIAN_CHANNEL_TSTV;
  EXPECT_EQ(eval("c.hasOperation('TSTV') + ',' + c.hasOperation('tstv') + ',' + c.hasOperation()"), "1,0,0");

  EXPECT_FALSE(set("tv", dvbjsi::Channel_set_volume, 101));
  EXPECT_FALSE(set("tv", dvbjsi::Channel_set_volume, -1));
  EXPECT_TRUE(g.volumes.empty());
  // Zero is a valid volume, unlike -1 and 101. The read gives 40 because getVolume here has a
  // fixed answer, so the value written is checked in g.volumes instead.
  EXPECT_EQ(eval("tv.volume = 0; tv.volume"), "40");
  ASSERT_EQ(g.volumes.size(), 1u);
  EXPECT_EQ(g.volumes[0].second, 0);

  g.userIdsMask = 0b101;
  EXPECT_EQ(eval("tv.userIds.join()"), "1,3");
  // Group 2 holds 0x3001, hence level 3. Groups 10 and -1 are out of range and answer 0.
  EXPECT_EQ(eval("c.getFavoriteLevel(2) + ',' + c.getFavoriteLevel(10) + ',' + c.getFavoriteLevel(-1)"), "3,0,0");
  EXPECT_EQ(eval("tv.checkBouquet(0x21) + ',' + tv.checkBouquet(0x20)"), "1,0");
  EXPECT_EQ(eval("tv.name + '|' + channels.getAt(2).name"), "CCTV-1|新闻广播");
}

TEST_F(DvbjsiChannel, LocksHidesAndNumbersAreRefusedOnAnInvalidChannel) {
  // Cleared before the object is made, so both the copy and the stored channel are invalid.
  g.lists[1][0].flags &= ~BRELLIAN_CHANNEL_VALID;
  putChannel("bad", g.lists[1][0]);
  putChannel("ok", g.lists[1][3]);
  const Setter refusedOnInvalid[] = {dvbjsi::Channel_set_lock, dvbjsi::Channel_set_hide, dvbjsi::Channel_set_userChannel,
                                     dvbjsi::Channel_set_channelId};
  for (Setter s : refusedOnInvalid) EXPECT_FALSE(set("bad", s, 9));
  EXPECT_EQ(g.lists[1][0].lock, 0);
  EXPECT_EQ(g.lists[1][0].userChannel, 1);
  EXPECT_EQ(eval("bad.lock + ',' + bad.userChannel"), "0,1");
  EXPECT_TRUE(set("ok", dvbjsi::Channel_set_lock, 1));
  EXPECT_EQ(eval("ok.hide = 1; ok.userChannel = 9; [ok.lock, ok.hide, ok.userChannel].join()"), "1,1,9");
  EXPECT_EQ(g.lists[1][3].userChannel, 9);
  g.lists[1][2].serviceType = 12;
  putChannel("data", g.lists[1][2]);
  EXPECT_FALSE(set("data", dvbjsi::Channel_set_hide, 1)) << "type 12";
  EXPECT_EQ(g.lists[1][2].flags & BRELLIAN_CHANNEL_HIDE, 0u);
  EXPECT_EQ(eval("ok.audioMode = 'reverse-and-more'; ok.audioMode"), "reverse");
  // Forty characters come back as 31, which with the closing zero byte fill the 32 bytes of the
  // record. The text survives refreshes because channelGet keeps those bytes, although
  // channelUpdate never stores them.
  EXPECT_EQ(eval("ok.password = '" + std::string(40, 'p') + "'; ok.password.length"), "31");
}

// A channel the user lacks is all zeros; its name stays with the object, and deleteFlag and
// setFavoriteLevel still call the write-back, which finds nothing.
TEST_F(DvbjsiChannel, TheConstructorAndAChannelOutsideTheDatabase) {
  // No user has a channel for service 150, so byService answers 0 for it. Service 101 does have
  // one, with channel id 1.
  BrellianService lacking = service(150, {});
  put("svc", DVBService_makeObject(pageA, &lacking));
  BrellianService have = g.services[0];
  put("have", DVBService_makeObject(pageA, &have));
  EXPECT_EQ(eval("var n = new Channel(svc); [n.serviceId, n.channelId, n.userChannel, n.type, n.favorite].join()"),
            "0,0,0,0,0");
  EXPECT_EQ(eval("new Channel(have).channelId"), "1");
  EXPECT_EQ(eval("new Channel({}).serviceId + ',' + new Channel().serviceId"), "0,0");
  // With a second argument the first one must be a Channel, whose record is copied. Index 3 is
  // service 104, which has number 7.
  EXPECT_EQ(eval("new Channel(channels.getAt(3), {}).userChannel"), "7") << "copies a Channel's record";
  EXPECT_EQ(eval("new Channel({serviceId: 5}, {}).serviceId"), "0") << "a plain object is not read";
  EXPECT_EQ(eval("new Channel(svc, {}).serviceId"), "0") << "a service is not a channel";

  const size_t before = g.updates.size();
  EXPECT_EQ(eval("n.deleteFlag = 1; n.deleteFlag"), "1");
  EXPECT_EQ(g.updates.size(), before + 1) << "the write-back is called";
  EXPECT_EQ(eval("n.name = 'Mine'; n.name"), "Mine");
  EXPECT_EQ(eval("var d = channels.getAt(0); d.name = '新名'; d.name"), "新名");
  // Reading the name back adds no entry, as getString logs nothing. A refresh would have left
  // "get" as the last call.
  EXPECT_EQ(g.calls.back(), "setString:1:新名");
  EXPECT_EQ(eval("n.URL = 'http://x/'; n.URL"), "http://x/");
}

TEST_F(DvbjsiChannel, SwitchAudioChoosesAStreamAndSwitchesOnlyThePlayingChannel) {
  putChannel("tv", g.lists[1][0]);
  EXPECT_EQ(eval("tv.switchAudio('eng'); tv.currentAudioIndex"), "1");
  EXPECT_STREQ(g.lists[1][0].audioLanguage, "eng");
  EXPECT_TRUE(g.plays.empty()) << "off screen: stored for the next open, nothing sent";

  g.lists[1][0].flags |= BRELLIAN_CHANNEL_PLAYING;
  // The stored flag was raised after "tv" was made, and the switch now sends a play request.
  // Choosing by PID stores the language with a digit: 1 when the first stream has that language
  // too, otherwise 2. The first stream itself gives "chi1".
  EXPECT_EQ(eval("tv.switchAudio(0x100); tv.currentAudioIndex"), "0");
  ASSERT_EQ(g.plays.size(), 1u);
  EXPECT_EQ(g.plays[0].kind, 4) << "the running audio switches";
  EXPECT_EQ(g.plays[0].videoPid, 0x100);
  EXPECT_STREQ(g.lists[1][0].audioLanguage, "chi1");

  putChannel("two", g.lists[1][1]);
  EXPECT_EQ(eval("two.switchAudio(0x1FF); two.currentAudioIndex"), "1");
  EXPECT_STREQ(g.lists[1][1].audioLanguage, "eng1") << "first stream also eng";
  putChannel("one", g.lists[1][0]);
  EXPECT_EQ(eval("one.switchAudio(0x101); one.currentAudioIndex"), "1");
  EXPECT_STREQ(g.lists[1][0].audioLanguage, "eng2") << "first stream chi";

  putChannel("radio", g.lists[1][2]);
  // The digit at the end picks the second stream. Its language is empty, so the digit is all that
  // is stored.
  EXPECT_EQ(eval("radio.switchAudio('unknown2'); radio.currentAudioIndex"), "1");
  EXPECT_STREQ(g.lists[1][2].audioLanguage, "2");

  const size_t plays = g.plays.size();
  // The channel is on screen here, so an accepted call would send a request. Each refused one
  // leaves the index at 1 from the switch before and sends nothing.
  for (const char *bad : {"one.switchAudio()", "one.switchAudio('eng', 1)", "one.switchAudio(0x777)",
                          "one.switchAudio('fra')", "one.switchAudio('x'.repeat(64))"})
    EXPECT_EQ(eval(std::string(bad) + "; one.currentAudioIndex"), "1") << bad;
  EXPECT_EQ(g.plays.size(), plays);
}

TEST_F(DvbjsiChannel, OpenAndPlayLockedSendOnlyForTheirChannels) {
  putChannel("tv", g.lists[1][0]);
  putChannel("hidden", g.lists[1][1]);
  g.lists[1][3].flags |= BRELLIAN_CHANNEL_DELETE;
  putChannel("deleted", g.lists[1][3]);
  // "tv" isn't locked yet, so playLocked has nothing to play, and hidden or deleted channels don't
  // open.
  EXPECT_EQ(eval("hidden.open(); deleted.open(); tv.playLocked()"), "null");
  EXPECT_TRUE(g.plays.empty());
  EXPECT_EQ(eval("tv.open()"), "null");
  ASSERT_EQ(g.plays.size(), 1u);
  EXPECT_EQ(g.plays[0].kind, 10);
  EXPECT_EQ(g.plays[0].serviceId, 101);
  // The number is 1 + 100. It happens to equal the service id checked above.
  EXPECT_EQ(g.plays[0].value, 101) << "the logical channel number";
  g.lists[1][0].lock = 1;
  EXPECT_EQ(eval("tv.playLocked()"), "null");
  ASSERT_EQ(g.plays.size(), 2u);
  EXPECT_EQ(g.plays[1].kind, 12);
  g.current = 2;
  EXPECT_EQ(eval("tv.open(); tv.playLocked()"), "null");
  EXPECT_EQ(g.plays.size(), 2u) << "another user's channel";
}

// A level above 15 does not fit the word: refused, nothing changes.
TEST_F(DvbjsiChannel, SetFavoriteLevelRefusesALevelThatDoesNotFit) {
  putChannel("tv", g.lists[1][0]);
  const size_t before = g.updates.size();
  EXPECT_EQ(eval("tv.setFavoriteLevel(0, 16)"), "0");
  EXPECT_EQ(g.updates.size(), before);
  EXPECT_EQ(eval("tv.favorite"), "2");
  // 15 is the largest level four bits can hold.
  EXPECT_EQ(eval("tv.setFavoriteLevel(0, 15) + ',' + tv.favorite"), "1,15");
  // Group 9 has no word among the stored favourites. Its two bytes stay with the page object:
  // channelGet keeps them and channelUpdate clears them in the database.
  EXPECT_EQ(eval("tv.setFavoriteLevel(9, 3) + ',' + tv.getFavoriteLevel(9)"), "1,3") << "the object's own group";
  EXPECT_EQ(eval("tv.setFavoriteLevel(10, 1) + ',' + tv.setFavoriteLevel(0, -1) + ',' + tv.setFavoriteLevel(1)"),
            "0,0,0");
}

TEST_F(DvbjsiChannel, WithoutARecordEveryMemberAnswersAsItsRowSays) {
  EXPECT_EQ(eval("[Channel.serviceId, Channel.name, Channel.userIds].join('|')"), "||");
  // join() turns undefined and null alike into empty text, so the type is checked on its own.
  EXPECT_EQ(eval("typeof Channel.serviceId"), "undefined");
  EXPECT_EQ(eval("[Channel.open(), Channel.switchAudio('eng'), Channel.getService()].join('|')"), "||");
  EXPECT_EQ(eval("[Channel.hasOperation('TSTV'), Channel.setFavoriteLevel(0, 1), Channel.getFavoriteLevel(0),"
                 " Channel.checkBouquet(1), Channel.addUserId(1), Channel.deleteUserId(1), Channel.playLyric(),"
                 " Channel.stopLyric()].join()"),
            "0,0,0,0,0,0,0,0");
  EXPECT_FALSE(set("Channel", dvbjsi::Channel_set_lock, 1));
  EXPECT_FALSE(set("Channel", dvbjsi::Channel_set_volume, 5));
  // This object does have a record, but its user has no channels: the length is a real 0, not
  // undefined.
  EXPECT_EQ(eval("typeof nobody.length + ',' + nobody.length + ',' + nobody.getVideoList().length"), "number,0,0");
}

// ---- Channels ---------------------------------------------------------------------------------

std::string ids(const std::string &list) { return list + ".map(function(c) { return c.serviceId; }).join()"; }

// Each list call is compared by service id, in the order the page receives it. The length counts
// all five channels, while the plain lists leave out the hidden 102.
TEST_F(DvbjsiChannel, ListsByTypeTextAndFavourite) {
  EXPECT_EQ(eval("channels.length"), "5");
  EXPECT_EQ(eval(ids("channels.getVideoList()")), "101,104");
  EXPECT_EQ(eval(ids("channels.getVideoList('hide')")), "102");
  EXPECT_EQ(eval(ids("channels.getVideoList('favorite')")), "101,104");
  // Sorted by the word of group 0: 104 has 0x1002 and 101 has 0x2001.
  EXPECT_EQ(eval(ids("channels.getVideoList('sort favorite')")), "104,101");
  EXPECT_EQ(eval(ids("channels.getAudioList()")), "103,105");
  EXPECT_EQ(eval(ids("channels.getAVList()")), "101,103,104,105");
  // No channel has a word in group 1, so nothing matches. Group 2 without a level accepts the
  // 0x3001 of channel 104.
  EXPECT_EQ(eval(ids("channels.getFavoriteVideoList(1, 4)")), "");
  EXPECT_EQ(eval(ids("channels.getFavoriteVideoList(2)")), "104");
  EXPECT_EQ(eval(ids("channels.getFavoriteVideoList()")), "");
  EXPECT_EQ(eval(ids("channels.getChannelsByContentType(256)")), "");
  EXPECT_EQ(eval(ids("channels.getListByServiceType()")), "");
  EXPECT_EQ(eval("channels.getAt(-1) === undefined && channels.getAt(9) === undefined && channels.getAt() === undefined"),
            "true");
  // A user without channels: empty lists after the one count.
  g.modes.clear();
  // The last two lengths are joined as text, which gives "00".
  EXPECT_EQ(eval("nobody.length + ',' + nobody.getVideoList().length + nobody.getAVList('favorite').length"), "0,00");
  EXPECT_EQ(g.modes.size(), 3u) << "one count each, no second call";
}

TEST_F(DvbjsiChannel, SearchesNumbersAndKeys) {
  EXPECT_EQ(eval(ids("channels.searchByName('新', 2)")), "103,105");
  // Channel 104 has type 1 and is still found, so the 7 doesn't reach the filter as a type to
  // match.
  EXPECT_EQ(eval(ids("channels.searchByName('e', 7)")), "104") << "any type";
  EXPECT_EQ(eval(ids("channels.leftSearchByName('CC')")), "101,102");
  EXPECT_EQ(eval("channels.searchByName('x'.repeat(400)).length"), "0");
  EXPECT_EQ(g.lastSearch.size(), 259u) << "cut at 259 bytes";
  // The bouquet is chosen by its exact name, and the services come in its order. The hidden 102 is
  // skipped.
  EXPECT_EQ(eval(ids("channels.searchByContentType('Sport')")), "103,101");
  EXPECT_EQ(eval(ids("channels.searchByContentType('sport')")), "");
  EXPECT_EQ(eval("channels.getChannelByNum(7).serviceId"), "104") << "the current group first";
  EXPECT_EQ(eval("Array.isArray(channels.getChannelByNum(70)) && channels.getChannelByNum(70).length"), "0");
  // The core's -1 is none; so is 0.
  for (int answer : {-1, 0}) {
    g.byKeyAnswer = answer;
    EXPECT_EQ(eval("[channels.getChannelByServiceId(101).length, channels.getChannelByChannelId(1).length,"
                   " channels.getChannelByLogicalId(101).length, channels.getChannelByLogicalId('x').length].join()"),
              "0,0,0,0")
        << answer;
  }
}

TEST_F(DvbjsiChannel, ChangeListCodesOfUpDownAndTheFavouriteLists) {
  struct Case {
    const char *call;
    int code;
  };
  // The favourite codes are the general ones plus 16: up(2) sends 3 and favoriteUp(2) sends 19.
  // Without an argument up() still steps, with code 0, while favoriteUp() sends nothing, as
  // checked after the loop.
  const Case cases[] = {{"up()", 0},          {"up(1)", 2},          {"up(2)", 3},          {"up(3)", 5},
                        {"up(128)", 4},       {"up(7)", 1},          {"favoriteUp(1)", 18}, {"favoriteUp(2)", 19},
                        {"favoriteUp(3)", 21}, {"favoriteUp(128)", 20}, {"favoriteUp(7)", 17}};
  for (const Case &c : cases) {
    for (const bool up : {true, false}) {
      std::string call = c.call;
      // Swaps the name and keeps the argument: "up(1)" becomes "down(1)" and "favoriteUp(1)"
      // becomes "favoriteDown(1)". The offsets 2 and 10 are the lengths of the two names.
      if (!up) call = call[0] == 'u' ? "down" + call.substr(2) : "favoriteDown" + call.substr(10);
      g.steps.clear();
      eval("channels." + call);
      ASSERT_EQ(g.steps.size(), 1u) << call;
      EXPECT_EQ(g.steps[0].first, c.code) << call;
      EXPECT_EQ(g.steps[0].second, up ? '+' : '-') << call;
    }
  }
  g.steps.clear();
  eval("channels.favoriteUp(); channels.favoriteDown(); kind3.up(1)");
  EXPECT_TRUE(g.steps.empty());
  eval("channels.numberDisplay(1); channels.numberDisplay(0)");
  ASSERT_EQ(g.ctrls.size(), 2u);
  EXPECT_EQ(g.ctrls[0], (std::pair<int, uintptr_t>(7, 1)));
  EXPECT_EQ(g.ctrls[1], (std::pair<int, uintptr_t>(7, 0)));
}

TEST_F(DvbjsiChannel, SavingSortingDeletingAndAdding) {
  EXPECT_EQ(eval("channels.save()"), "1");
  ASSERT_EQ(g.data.size(), 1u);
  EXPECT_EQ(g.data[0].first, 51);
  // The words are the user id and the parts to save. Restoring uses a different number, 6, for the
  // kind.
  EXPECT_EQ(g.data[0].second, (std::vector<int32_t>{1, 7}));
  EXPECT_EQ(eval("channels.restore()"), "1");
  EXPECT_EQ(g.restores.back(), (std::pair<int, int>(1, 6)));
  eval("channels.deleteAll(); channels.deleteAll(0); channels.deleteAll(1); channels.deleteAll(2)");
  // Four calls leave three entries, so one of them sends nothing.
  EXPECT_EQ(g.deleteAlls, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 0}}));
  eval("var k = []; var o = []; for (var i = 0; i < 40; ++i) { k.push(i + 1); o.push(i % 2 ? 'desc' : 'ASC'); }"
       " channels.sort(k, o, 5, 6)");
  ASSERT_EQ(g.data.size(), 2u);
  EXPECT_EQ(g.data[1].first, 50);
  // The page passed 40 keys and the request holds 32, so the last key sent is 32. The orders start
  // at word 32, with 'ASC' as 0 and 'desc' as 1.
  EXPECT_EQ(g.data[1].second[31], 32);
  EXPECT_EQ(g.data[1].second[32], 0);
  EXPECT_EQ(g.data[1].second[33], 1);
  eval("channels.sort(k)");
  EXPECT_EQ(g.data.size(), 2u) << "fewer than two arguments";
  EXPECT_EQ(eval("channels.resort(1, 2) + ',' + channels.insert(1) + ',' + channels.resort('a', 2)"), "1,0,0");
  EXPECT_EQ(eval("channels.del(1) + ',' + channels.delete(-1)"), "1,0");
  // Index 1 is the channel with id 2. The index -1 is refused before the database is asked, so
  // this entry is still the last.
  EXPECT_EQ(g.calls.back(), "deleteChannel:2");
  // add: a Channel not in the database only.
  BrellianService lacking = service(150, {});
  put("svc", DVBService_makeObject(pageA, &lacking));
  EXPECT_EQ(eval("channels.add(svc) + ',' + channels.add({channelId: 0}) + ',' + channels.add(channels.getAt(0))"),
            "0,0,0");
  EXPECT_EQ(eval("var fresh = new Channel(svc); channels.add(fresh) + ',' + fresh.channelId"), "1,99")
      << "the record is refreshed by the core";
  EXPECT_EQ(eval("[channels.SORTKEY_SERVICEID, channels.SORTKEY_BATLOGICNUM, channels.FILTER_TYPE_FTA].join()"),
            "0,0,0");
  EXPECT_EQ(eval("channels.getTSTVList()"), "null");
}

TEST_F(DvbjsiChannel, AListKindOtherThanTheWholeListAnswersNoResult) {
  // User 3 gets the same channels as user 1, so the empty answers below come from the list kind
  // and not from a lack of channels.
  g.lists[3] = g.lists[1];
  EXPECT_EQ(eval("[kind3.save(), kind3.restore(), kind3.add(channels.getAt(0)), kind3.delete(0),"
                 " kind3.getDeleteList().length, kind3.searchByName('C').length, kind3.getChannelByNum(1).length,"
                 " kind3.deleteAll(), kind3.resetList()].join()"),
            "0,0,0,0,0,0,0,,0");
  EXPECT_TRUE(g.deleteAlls.empty());
  EXPECT_TRUE(g.data.empty());
}

// The channel password is the parental PIN: a page never reads it and checks a typed one.
TEST_F(DvbjsiChannel, ThePinIsNeverReadAndIsCheckedByTheCore) {
  EXPECT_EQ(eval("typeof channels.password"), "undefined");
  // An undefined value is not equal to an empty text, so a page can't take the missing PIN for an
  // unset one.
  EXPECT_EQ(eval("channels.password == ''"), "false");
  EXPECT_EQ(eval("[channels.checkPassword('1234'), channels.checkPassword('0000'), channels.checkPassword(''),"
                 " channels.checkPassword(1234), channels.checkPassword()].join()"),
            "1,0,0,0,0");
  EXPECT_EQ(eval("channels.password = '9876'; channels.checkPassword('9876')"), "1");
  // The write-back carried only the new PIN: the copy of the record held no password.
  bool sawUpdate = false;
  for (const std::string &c : g.calls)
    if (c.rfind("updateUser:", 0) == 0) {
      sawUpdate = true;
      // The part before the slash is the user's own password. It is "admin" in the database, so
      // the empty text shows that the page side's copy never held it.
      EXPECT_EQ(c, "updateUser:/9876");
    }
  EXPECT_TRUE(sawUpdate);
  // switchAudio's user write-back holds neither password.
  g.users[1].flags |= DVB_USER_AUDIO_LANGUAGE_CONTROL;
  putChannel("tv", g.lists[1][0]);
  // The log is emptied so that the last entry must come from the switch. The flag set above makes
  // switchAudio write the user record back.
  g.calls.clear();
  eval("tv.switchAudio('eng')");
  ASSERT_FALSE(g.calls.empty());
  EXPECT_EQ(g.calls.back(), "updateUser:/");
}

// The service's channel member and a bouquet's off channel hand out Channel objects.
TEST_F(DvbjsiChannel, AServiceHandsOutItsChannel) {
  BrellianService have = g.services[0];
  put("have", DVBService_makeObject(pageA, &have));
  BrellianService lacking = service(150, {});
  put("svc", DVBService_makeObject(pageA, &lacking));
  EXPECT_EQ(eval("have.channel.userChannel + ',' + typeof svc.channel"), "1,undefined");
}

}  // namespace
}  // namespace dvbjsitest

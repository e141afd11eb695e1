// The media player through its exported functions, over the recording player front end
// (notifications from its own thread) and a recording "control" table; the description
// readers; and the "MediaPlayer", "Utility" and "Event" objects in a box-side page.
#include "mediaplayer.h"
#include "media_av.h"
#include "media_test_reset.h"
#include "page_script.h"
#include "sdk_module.h"
#include "vod_frontend_double.h"

#include "brellian_device.h"
#include "control_interface.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- "control": page events (slot 1), opacity (slot 14) and MainFrame loads (slot 2) ----
std::mutex g_lock;
// The three recorders below append one text line each to this list, under g_lock because calls may
// come from another thread than the test's. One common list also keeps the order between posts,
// opacity changes and loads.
std::vector<std::string> g_control;
// Writes the code and both parameters in decimal, so a whole post can be compared as one text;
// pageEvents depends on this exact form.
int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_control.push_back("post " + std::to_string(code) + " " + std::to_string(p1) + " " + std::to_string(p2));
  return 0;
}
int recordOpacity(int value) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_control.push_back("opacity " + std::to_string(value));
  return 0;
}
int recordLoad(const char *url) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_control.push_back(std::string("load ") + url);
  return 0;
}
// Static because installControl hands out its address in a local SdkModule, and the table has to
// outlive that function.
ControlInterface g_table{};

// Returns a copy made under the lock, so callers can walk it while further calls are still being
// recorded.
std::vector<std::string> controlCalls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_control;
}
// Counts the lines that equal this one post in code and both parameters; posts with other values,
// opacity changes and loads add nothing.
size_t pageEvents() {
  size_t n = 0;
  for (const std::string &c : controlCalls()) n += c == "post 32774 768 0";
  return n;
}

// A media list text of entries with these ids (URL u-<id>.ts, code c-<id>).
std::string mediaList(const std::vector<std::string> &ids, const char *extension = ".ts") {
  // The opening bracket makes the text one character long, so the size test puts a comma before
  // each entry but the first. Ids are inserted without escaping and must not contain quotes.
  std::string text = "[";
  for (const std::string &id : ids)
    text += (text.size() > 1 ? "," : "") + std::string("{mediaUrl:\"http://h/u-") + id + extension +
            "\",mediaCode:\"c-" + id + "\",entryID:\"" + id + "\"}";
  return text + "]";
}

// The entry ids in play order.
std::string order(MediaPlayerHandle p) {
  // An entry without an id shows as "?". With ids of one character the length of the result equals
  // the number of entries, which the playlist edit test uses to check the media count.
  std::string ids;
  for (const MediaInfo *e = p->playlist; e; e = e->next) ids += e->entryId ? e->entryId : "?";
  return ids;
}

// The records waiting on the queue, taken off it, as "name slot1 slot2 ..." (texts as texts).
std::vector<std::string> takeEvents() {
  // Reads until os_queue_read returns something other than 0, so a call also empties the queue for
  // the next check. Tests call it and ignore the result to drop records they are not interested
  // in.
  std::vector<std::string> out;
  void *pointer = nullptr;
  while (os_queue_read(brellian_mediaplayer_get_queue(), nullptr, &pointer, nullptr) == 0) {
    auto *r = static_cast<MediaPlayerEventRecord *>(pointer);
    std::string line = r->name;
    const std::string name = r->name;
    // The record's name decides how its slots are read. Begin and end records give a number and
    // two texts, with slots 4 and 5 left out; EVENT_GO_CHANNEL gives a number, a text and a
    // number, as in "EVENT_GO_CHANNEL 2 ch-7 7"; other names give five numbers.
    const bool entry = name == "EVENT_MEDIA_BEGINING" || name == "EVENT_MEDIA_END";
    for (int slot = 1; slot <= 5; ++slot) {
      // A text slot holds a pointer kept as an integer, so printing it as a number would give an
      // address that changes from run to run, and reading a number slot as text would follow a
      // wild pointer.
      const bool text = (entry && (slot == 2 || slot == 3)) || (name == "EVENT_GO_CHANNEL" && slot == 2);
      if (text) {
        const char *t = reinterpret_cast<const char *>(r->slot[slot - 1]);
        line += std::string(" ") + (t ? t : "(null)");
      } else if (!entry || slot == 1) {
        if (name == "EVENT_GO_CHANNEL" && slot > 3) break;
        // Going through the signed type keeps negative rates readable: a backward rate of -4
        // prints as "-4".
        line += " " + std::to_string(static_cast<int>(static_cast<intptr_t>(r->slot[slot - 1])));
      }
    }
    // A record taken off the queue belongs to the reader. It is freed only here, after its name
    // and texts have been copied into the line.
    MediaEvent_free(r);
    out.push_back(line);
  }
  return out;
}

// The recording "control" table, registered afresh.
void installControl() {
  // The bridge has to be initialized before a module can be registered with it.
  sdk_modBridge_initialize();
  // Clears what an earlier test left in the table, so just the three functions set below are
  // filled and the other slots are null.
  g_table = ControlInterface{};
  g_table.ControlEvent_post = recordPost;
  g_table.ControlMainframe_setOpacity = recordOpacity;
  g_table.ControlMainframe_loadURL = recordLoad;
  SdkModule control{};
  control.table = &g_table;
  sdk_registerModule("control", &control);
  // Cleared last, so the calls a test sees begin with its own.
  g_control.clear();
}

// Fixture for tests that call the exported functions directly, without a page. It keeps the
// handles it opened so that TearDown can give them back whatever the outcome of the test.
class MediaPlayerTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The configuration comes first, so the log level is in place before the module runs; several
    // tests count the lines it logs.
    loadConfig("debug-commonjsi-level = 7\n");
    installControl();
    fe_.install();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a module
    // that did not start. TearDown still runs.
    ASSERT_EQ(brellian_mediaplayer_init(), 0);
  }
  void TearDown() override {
    // Players are closed while the module and the front end double still exist. The list can hold
    // a handle that the test has already closed, or one handle twice when its slot was opened
    // again, so the results are not checked.
    for (MediaPlayerHandle p : opened_) brellian_mediaplayer_player_close(p);
    mediaTestReset();
    TempDirTest::TearDown();
  }
  // A null handle, the answer once the sixteen players are taken, is passed on but not remembered.
  MediaPlayerHandle open() {
    MediaPlayerHandle p = brellian_mediaplayer_open();
    if (p) opened_.push_back(p);
    return p;
  }
  // A player with an IP video instance and the playlist of these ids.
  MediaPlayerHandle withPlaylist(const std::vector<std::string> &ids, const char *extension = ".ts") {
    MediaPlayerHandle p = open();
    // Asking for the id is what gives the player its IP video instance; opening it does not.
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns a handle.
    EXPECT_GT(brellian_mediaplayer_player_get_instanceid(p), 0);
    EXPECT_EQ(brellian_mediaplayer_player_set_media(p, mediaList(ids, extension).c_str()), 0);
    return p;
  }

  static size_t logCount(const std::string &text) { return loggedLines(text); }

  std::vector<MediaPlayerHandle> opened_;
  vodtest::FrontEndDouble fe_;
};

// ---- Readers ----

struct ReadCase {
  const char *text;
  // True reads the "Name=value," form with brellian_json_parse_pairs, false the braces form with
  // brellian_json_parse.
  bool pairs;
  int result;
  // The expected nodes in reading order, each with its complete set of pairs. {{}} means one node
  // without pairs, which is what a text that fails to read leaves under the root.
  std::vector<std::map<std::string, std::string>> nodes;
};

TEST_F(MediaPlayerTest, ReadersKeepEveryValueAsTrimmedText) {
  // The first separator splits name from value, so an address keeps its later colons and "B=x=y,"
  // gives "x=y". A pair counts only when its end is seen: "{a:1,b:2" keeps a and drops b, and the
  // pairs form drops a last pair without its comma, both still with result 0. An empty name fails
  // in both forms, while an empty value fails in braces but is kept as empty text in "A=,".
  // Doubled commas between nodes add no node.
  const std::vector<ReadCase> cases = {
      {"[{url:\"http://h:80/a/b.ts\",code:\"7\"},{url:rtsp://x/y}]", false, 0,
       {{{"url", "http://h:80/a/b.ts"}, {"code", "7"}}, {{"url", "rtsp://x/y"}}}},
      {"{a:\"\"}", false, -1, {{}}},
      {"{a:1,b:2", false, 0, {{{"a", "1"}}}},
      {"{ \"a\" : \" x y \" }", false, 0, {{{"a", "x y"}}}},
      {"{:1}", false, -1, {{}}},
      {"{a:1},,{b:2}", false, 0, {{{"a", "1"}}, {{"b", "2"}}}},
      {"ChannelID=5,ChannelName=News,", true, 0, {{{"ChannelID", "5"}, {"ChannelName", "News"}}}},
      {"ChannelID=5,ChannelName=News", true, 0, {{{"ChannelID", "5"}}}},
      {"A=,B=x=y,", true, 0, {{{"A", ""}, {"B", "x=y"}}}},
      {"=1,", true, -1, {{}}},
  };
  for (const ReadCase &c : cases) {
    BrellianJsonNode *root = brellian_json_create();
    const int length = static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(c.pairs ? brellian_json_parse_pairs(root, c.text, length) : brellian_json_parse(root, c.text, length),
              c.result)
        << c.text;
    // The nodes read are children of the root, and the loop below walks them side by side with the
    // expected ones.
    BrellianJsonNode *node = brellian_json_get_child(root);
    for (const auto &expected : c.nodes) {
      // Fatal, because the next lines read through the node.
      ASSERT_NE(node, nullptr) << c.text;
      size_t pairs = 0;
      for (BrellianJsonPair *pair = node->head; pair; pair = pair->next) ++pairs;
      // The lookups below find only expected names; the count is what shows a pair that should not
      // be there.
      EXPECT_EQ(pairs, expected.size()) << c.text;
      for (const auto &[name, value] : expected) {
        const char *got = brellian_json_get_value(node, name.c_str());
        // A missing value is replaced by a text, since comparing a null char pointer with a
        // std::string is undefined.
        EXPECT_EQ(got ? got : "(null)", value) << c.text << " " << name;
      }
      node = brellian_json_get_next(node);
    }
    // After the expected nodes there must be no further one.
    EXPECT_EQ(node, nullptr) << c.text;
    brellian_json_release(root);
  }
  // Names match exactly, case included; null arguments read nothing.
  BrellianJsonNode *root = brellian_json_create();
  ASSERT_EQ(brellian_json_parse(root, "{Url:a}", 7), 0);
  EXPECT_EQ(brellian_json_get_value(brellian_json_get_child(root), "url"), nullptr);
  // A null text and a length of 0 both count as nothing to read and give 0, not the -1 of a
  // malformed text.
  EXPECT_EQ(brellian_json_parse(root, nullptr, 5), 0);
  EXPECT_EQ(brellian_json_parse(root, "{a:1}", 0), 0);
  EXPECT_EQ(brellian_json_get_value(nullptr, "a"), nullptr);
  brellian_json_release(root);
  brellian_json_release(nullptr);
}

// ---- Players and playlists ----

TEST_F(MediaPlayerTest, SixteenPlayersAndEightIpVideoInstances) {
  std::vector<MediaPlayerHandle> players;
  // Handles go through open(), so TearDown closes these sixteen even if an assertion ends the test
  // early.
  for (int i = 0; i < MEDIA_PLAYER_MAX_INSTANCES; ++i) players.push_back(open());
  for (MediaPlayerHandle p : players) ASSERT_NE(p, nullptr);
  EXPECT_EQ(brellian_mediaplayer_open(), nullptr);
  // Instance ids start at 1 and are handed out in the order of asking: players[0] gets 1 and
  // players[7] gets 8, after which the ninth player gets -1.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(brellian_mediaplayer_player_get_instanceid(players[i]), i + 1);
  EXPECT_EQ(brellian_mediaplayer_player_get_instanceid(players[8]), -1);
  EXPECT_EQ(brellian_mediaplayer_player_get_instanceid(players[8]), -1);  // no new attempt
  EXPECT_EQ(brellian_mediaplayer_player_get_instanceid(nullptr), -1);
  // Binding shares an id; closing the last user gives the instance back.
  EXPECT_EQ(brellian_mediaplayer_player_bind_instanceid(players[9], 3), 0);
  // A refused id leaves the earlier binding as it was: players[9] still uses instance 3, which is
  // why that instance stays in use when players[2] closes below.
  EXPECT_EQ(brellian_mediaplayer_player_bind_instanceid(players[9], 42), -1);
  EXPECT_EQ(brellian_mediaplayer_player_bind_instanceid(players[9], -1), -1);
  EXPECT_EQ(brellian_mediaplayer_player_close(players[2]), 0);
  EXPECT_EQ(brellian_media_av_get_instance(3)->inUse, 1);
  EXPECT_EQ(brellian_mediaplayer_player_close(players[9]), 0);
  EXPECT_EQ(brellian_media_av_get_instance(3)->inUse, 0);
  // A closed slot is all zero and goes to the next open.
  EXPECT_EQ(players[2]->inUse, 0);
  // The new player has the same address as the closed one, so an old handle kept after closing
  // would now reach the new player.
  EXPECT_EQ(open(), players[2]);
  EXPECT_EQ(brellian_mediaplayer_player_close(nullptr), -1);
}

// Each case starts from A, B, C with nothing selected or played, so the expected order and index
// come from that one edit alone.
TEST_F(MediaPlayerTest, PlaylistEditsFollowTheInsertionRule) {
  struct Case {
    const char *what;
    std::function<void(MediaPlayerHandle)> edit;
    // The expected ids in play order; the length of this text is also the expected media count.
    const char *order;
    // The expected nextIndex, the entry that the next play would take.
    int next;
  };
  // Indexes count from 0, and an insertion index outside the list appends. A move inserts before
  // the entry that stood at the index before the move: A to 2 goes in front of C and gives BAC,
  // and index 3 moves it to the end. Offsets for moves stop at the ends, so 1 by -5 gives BAC,
  // while offsets for selecting wrap: +4 gives 4 mod 3 = 1 and -7 gives 2. An index out of range
  // selects the last entry. Unreadable texts and unknown ids change nothing.
  const std::vector<Case> cases = {
      {"add at 2", [](MediaPlayerHandle p) { brellian_mediaplayer_player_add_media(p, mediaList({"N"}).c_str(), 2); }, "ABNC", 0},
      {"add at 3", [](MediaPlayerHandle p) { brellian_mediaplayer_player_add_media(p, mediaList({"N"}).c_str(), 3); }, "ABCN", 0},
      {"add at -1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_add_media(p, mediaList({"N"}).c_str(), -1); }, "ABCN", 0},
      {"add at 0", [](MediaPlayerHandle p) { brellian_mediaplayer_player_add_media(p, mediaList({"N", "M"}).c_str(), 0); }, "NMABC", 0},
      {"add unparsable", [](MediaPlayerHandle p) { brellian_mediaplayer_player_add_media(p, "{a:\"\"}", 0); }, "ABC", 0},
      {"set replaces", [](MediaPlayerHandle p) { brellian_mediaplayer_player_set_media(p, mediaList({"X"}).c_str()); }, "X", 0},
      {"set unparsable", [](MediaPlayerHandle p) { brellian_mediaplayer_player_set_media(p, "{:1}"); }, "ABC", 0},
      {"move A to 2", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_to_index(p, "A", 2); }, "BAC", 0},
      {"move C to 0", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_to_index(p, "C", 0); }, "CAB", 0},
      {"move B to 1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_to_index(p, "B", 1); }, "ABC", 0},
      {"move unknown", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_to_index(p, "Z", 0); }, "ABC", 0},
      {"move 0 to 3", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_to_index1(p, 0, 3); }, "BCA", 0},
      {"move C by +5", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_by_offset(p, "C", 5); }, "ABC", 0},
      {"move A by +1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_by_offset(p, "A", 1); }, "BAC", 0},
      {"move 2 by -1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_by_offset1(p, 2, -1); }, "ACB", 0},
      {"move 1 by -5", [](MediaPlayerHandle p) { brellian_mediaplayer_player_move_media_by_offset1(p, 1, -5); }, "BAC", 0},
      {"remove 1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_remove_media_by_index(p, 1); }, "AC", 0},
      {"remove 3", [](MediaPlayerHandle p) { brellian_mediaplayer_player_remove_media_by_index(p, 3); }, "ABC", 0},
      {"remove -1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_remove_media_by_index(p, -1); }, "ABC", 0},
      {"remove C", [](MediaPlayerHandle p) { brellian_mediaplayer_player_remove_media_by_entry_id(p, "C"); }, "AB", 0},
      {"remove all", [](MediaPlayerHandle p) { brellian_mediaplayer_player_removeall_media(p); }, "", 0},
      {"select 10", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_index(p, 10); }, "ABC", 2},
      {"select 1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_index(p, 1); }, "ABC", 1},
      {"select -1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_index(p, -1); }, "ABC", 2},
      // Offsets wrap both ways: -1 from the first entry is the last.
      {"offset -1", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_offset(p, -1); }, "ABC", 2},
      {"offset +4", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_offset(p, 4); }, "ABC", 1},
      {"offset -7", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_offset(p, -7); }, "ABC", 2},
      {"select id C", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_entryid(p, "C"); }, "ABC", 2},
      {"select id Z", [](MediaPlayerHandle p) { brellian_mediaplayer_player_select_media_by_entryid(p, "Z"); }, "ABC", 0},
  };
  for (const Case &c : cases) {
    // A fresh player for each case, closed again at the end of the round, because there are more
    // cases than the sixteen players that can be open.
    MediaPlayerHandle p = open();
    ASSERT_EQ(brellian_mediaplayer_player_set_media(p, mediaList({"A", "B", "C"}).c_str()), 0);
    c.edit(p);
    EXPECT_EQ(order(p), c.order) << c.what;
    EXPECT_EQ(brellian_mediaplayer_player_get_mediacount(p), static_cast<int>(std::strlen(c.order))) << c.what;
    EXPECT_EQ(p->nextIndex, c.next) << c.what;
    // Edits and selections touch nextIndex at most; the current entry does not move until
    // something is played.
    EXPECT_EQ(p->currentIndex, 0) << c.what;
    brellian_mediaplayer_player_close(p);
    // The handle was closed just above, so it is taken off the list to keep TearDown from closing
    // it again.
    opened_.pop_back();
  }
  EXPECT_EQ(brellian_mediaplayer_player_set_media(nullptr, "[]"), -1);
  EXPECT_EQ(brellian_mediaplayer_player_add_media(open(), nullptr, 0), -1);
  // Removing from a null player reports 0, unlike setting or adding media, which report -1.
  EXPECT_EQ(brellian_mediaplayer_player_remove_media_by_index(nullptr, 0), 0);
}

TEST_F(MediaPlayerTest, PlaylistTextAndPlainSettings) {
  MediaPlayerHandle p = open();
  char buffer[512];
  EXPECT_EQ(brellian_mediaplayer_player_get_playlist(p, buffer, sizeof buffer), -1);  // empty
  brellian_mediaplayer_player_set_media(p, "[{mediaUrl:u,mediaCode:c,entryID:e}]");
  const std::string one =
      "[{mediaUrl:\"u\",mediaCode:\"c\",mediaType:0,audioType:0,videoType:0,streamType:0,drmType:0,fingerPrint:0,"
      "copyProtection:0,allowTrickmode:0,startTime:0,endTime:0,entryID:\"e\"}]";
  // The result is the length without the terminating zero. These 171 characters need 172 bytes, so
  // the call with a size of 171 below is refused.
  EXPECT_EQ(brellian_mediaplayer_player_get_playlist(p, buffer, sizeof buffer), 171);
  EXPECT_EQ(buffer, one);
  // A text that would not fit is not cut.
  EXPECT_EQ(brellian_mediaplayer_player_get_playlist(p, buffer, 171), -1);
  // Numbers are read and written back; absent codes are written empty.
  brellian_mediaplayer_player_set_media(p, "[{mediaUrl:u,mediaType:300,startTime:-5,endTime:99}]");
  ASSERT_GT(brellian_mediaplayer_player_get_playlist(p, buffer, sizeof buffer), 0);
  // The type 300 comes back as 44, which is 300 - 256: media types are kept in eight bits. Start
  // and end times keep their sign and size.
  EXPECT_NE(std::string(buffer).find("mediaCode:\"\",mediaType:44,"), std::string::npos) << buffer;
  EXPECT_NE(std::string(buffer).find("startTime:-5,endTime:99,entryID:\"\"}]"), std::string::npos) << buffer;

  // Audio channel, track and subtitle words.
  std::vector<int> switched;
  // Each switch returns the new channel, counting 1, 2, 3 and then back to 0, so the player ends
  // on channel 0, whose word is "Left".
  for (int i = 0; i < 4; ++i) switched.push_back(brellian_mediaplayer_player_switch_audio_channel(p));
  EXPECT_EQ(switched, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(brellian_mediaplayer_player_get_audiochannel(p, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "Left");
  EXPECT_EQ(brellian_mediaplayer_player_get_audiochannel(p, nullptr, 8), -1);
  EXPECT_EQ(brellian_mediaplayer_player_switch_audio_track(p), 1);
  EXPECT_EQ(brellian_mediaplayer_player_get_audiotrack(p, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "English");
  EXPECT_EQ(brellian_mediaplayer_player_get_subtitle(p, buffer, 0), -1);
  // The channel number with an empty playlist and no channel.
  brellian_mediaplayer_player_removeall_media(p);
  EXPECT_EQ(brellian_mediaplayer_player_get_channelno(p), -1);
  // Getters of a null player give -1, text getters null; init needs the player's own id.
  EXPECT_EQ(brellian_mediaplayer_player_get_video_display_mode(nullptr), -1);
  EXPECT_EQ(brellian_mediaplayer_player_get_vendorspecificattr(nullptr), nullptr);
  EXPECT_EQ(brellian_mediaplayer_player_set_video_display_area(nullptr, 1, 2, 3, 4), -1);
  // The player has no instance yet, so 5 cannot be its id and init refuses it. Once the id has
  // been fetched, the same call with that id succeeds.
  EXPECT_EQ(brellian_mediaplayer_player_init(p, 5, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0), -1);
  const int id = brellian_mediaplayer_player_get_instanceid(p);
  // The getters below fix the order of the arguments: the width is the 640 that follows 480, and
  // the left edge is the 10 after it.
  EXPECT_EQ(brellian_mediaplayer_player_init(p, id, 0, 255, 480, 640, 10, 20, 1, 1, 1, 9, 1, 1, 0), 0);
  EXPECT_EQ(brellian_mediaplayer_player_get_video_display_mode(p), 255);
  EXPECT_EQ(brellian_mediaplayer_player_get_video_display_width(p), 640);
  EXPECT_EQ(brellian_mediaplayer_player_get_video_display_left(p), 10);
  EXPECT_EQ(brellian_mediaplayer_player_get_mute_flag(p), 1);
  EXPECT_EQ(brellian_mediaplayer_player_get_playlistcycle_flag(p), 1);
  brellian_mediaplayer_player_set_vendorspecificattr(p, "v1");
  // A null attribute is logged and ignored, and the earlier value stays.
  brellian_mediaplayer_player_set_vendorspecificattr(p, nullptr);
  EXPECT_STREQ(brellian_mediaplayer_player_get_vendorspecificattr(p), "v1");
  EXPECT_GE(logCount("brellian_mediaplayer_player_set_vendorspecificattr param error"), 1u);
}

// ---- Playback and events ----

TEST_F(MediaPlayerTest, EachPlayPlaysTheSelectionAndMovesItOn) {
  MediaPlayerHandle p = withPlaylist({"A", "B", "C"});
  std::vector<std::string> urls;
  // Four plays over three entries: the selection goes from 0 to 1 to 2 and wraps, so the fourth
  // play takes A again.
  for (int i = 0; i < 4; ++i) {
    // Fatal, because the next line reads the stream that this play opened.
    ASSERT_EQ(brellian_mediaplayer_player_play(p), 0);
    urls.push_back(fe_.latest()->url);
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/u-A.ts", "http://h/u-B.ts", "http://h/u-C.ts", "http://h/u-A.ts"}));
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_MEDIA_BEGINING 1 c-A A", "EVENT_MEDIA_BEGINING 1 c-B B",
                                                    "EVENT_MEDIA_BEGINING 1 c-C C", "EVENT_MEDIA_BEGINING 1 c-A A"}));
  // One post to the page for each of the four records.
  EXPECT_EQ(pageEvents(), 4u);
  EXPECT_EQ(fe_.openCount(), 1u);  // each play closed the one before
  EXPECT_STREQ(brellian_mediaplayer_player_get_mediacode(p), "c-A");
  EXPECT_STREQ(brellian_mediaplayer_player_get_entryid(p), "A");
  // A selection made before the playlist shrank stays inside it.
  brellian_mediaplayer_player_select_media_by_index(p, 2);
  // The selection still says 2 when only indexes 0 and 1 are left; play then starts from A instead
  // of reading past the end.
  brellian_mediaplayer_player_remove_media_by_index(p, 2);
  ASSERT_EQ(brellian_mediaplayer_player_play(p), 0);
  EXPECT_EQ(fe_.latest()->url, "http://h/u-A.ts");
  // Without a player, and with no instance to be had.
  EXPECT_EQ(brellian_mediaplayer_player_play(nullptr), -1);
  EXPECT_EQ(logCount("brellian_mediaplayer_player_play failed"), 1u);
}

// MP3 entries go to the MP3 module, not to the IP video instance (the module itself plays them
// in the box check); winding leaves them alone, pausing pauses them.
TEST_F(MediaPlayerTest, Mp3EntriesPlayOutsideTheIpVideoInstance) {
  // The extension in the URL is what makes these MP3 entries; the player still owns an IP video
  // instance, so the checks below can show that it stays unused.
  MediaPlayerHandle p = withPlaylist({"A", "B"}, ".mp3");
  ASSERT_EQ(brellian_mediaplayer_player_play(p), 0);
  EXPECT_EQ(fe_.openCount(), 0u);
  EXPECT_EQ(p->playedThroughAv, 0);
  EXPECT_EQ(p->nextIndex, 0);  // the selection stays on the MP3 entry
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_MEDIA_BEGINING 1 c-A A"}));
  const size_t calls = fe_.calls().size();
  EXPECT_EQ(brellian_mediaplayer_player_forward(p, "8"), 0);
  // Seeking has no special path for MP3: the call goes to the instance, which has nothing open,
  // and fails. It is the single extra front end call counted at the end.
  EXPECT_EQ(brellian_mediaplayer_player_seek(p, "5"), -1);
  EXPECT_EQ(p->playState, MEDIA_PLAYER_PLAY);
  EXPECT_EQ(brellian_mediaplayer_player_pause(p), 0);
  EXPECT_EQ(p->playState, MEDIA_PLAYER_PAUSE);
  // The five slots are the instance id, the new mode and rate, then the old mode and rate. Modes
  // are 0 for stop, 1 for pause, 2 for play and 3 for winding, so this reads as play at 1 to pause
  // at 0.
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_PLAYMODE_CHANGE 1 1 0 2 1"}));
  EXPECT_EQ(fe_.calls().size(), calls + 1);  // only the seek reached the instance
}

TEST_F(MediaPlayerTest, WindingPausingAndStatus) {
  MediaPlayerHandle p = withPlaylist({"A"});
  char text[64];
  ASSERT_EQ(brellian_mediaplayer_player_play(p), 0);
  // Removes the begin record of the play, so the following checks see only changes of the play
  // mode.
  takeEvents();
  // The return value is the length of the word, 4 for "play".
  EXPECT_EQ(brellian_mediaplayer_player_get_status(p, text, sizeof text), 4);
  EXPECT_STREQ(text, "play");
  EXPECT_EQ(brellian_mediaplayer_player_forward(p, "8"), 0);
  // "*" doubles the current speed: 8 becomes 16, then 32, and the next step starts over at 2. Each
  // record carries the speed before it as the old rate.
  for (const char *step : {"*", "*", "*"}) EXPECT_EQ(brellian_mediaplayer_player_forward(p, step), 0);
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_PLAYMODE_CHANGE 1 3 8 2 1", "EVENT_PLAYMODE_CHANGE 1 3 16 3 8",
                                                    "EVENT_PLAYMODE_CHANGE 1 3 32 3 16", "EVENT_PLAYMODE_CHANGE 1 3 2 3 32"}));
  EXPECT_EQ(brellian_mediaplayer_player_get_status(p, text, sizeof text), -1);  // trick mode writes nothing
  EXPECT_EQ(brellian_mediaplayer_player_backward(p, "-4"), 0);
  EXPECT_GT(brellian_mediaplayer_player_get_playbackmode(p, text, sizeof text), 0);
  EXPECT_STREQ(text, "{PlayMode:\"Trickmode\",Speed:-4x}");
  EXPECT_EQ(brellian_mediaplayer_player_backward(p, nullptr), 0);  // told to the instance only
  EXPECT_EQ(brellian_mediaplayer_player_get_speed(p), -4);
  EXPECT_EQ(brellian_mediaplayer_player_forward(p, nullptr), 0);
  // Drops the record of the change to -4, which the pause below must then report as its old rate.
  takeEvents();
  // Pause twice posts one event; the mode text has its blank.
  EXPECT_EQ(brellian_mediaplayer_player_pause(p), 0);
  EXPECT_EQ(brellian_mediaplayer_player_pause(p), 0);
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_PLAYMODE_CHANGE 1 1 0 3 -4"}));
  brellian_mediaplayer_player_get_playbackmode(p, text, sizeof text);
  EXPECT_STREQ(text, "{PlayMode: \"Pause Play\",Speed:0x}");
  EXPECT_EQ(brellian_mediaplayer_player_resume(p), 0);
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_PLAYMODE_CHANGE 1 2 1 1 0"}));
  // Resume after stop posts nothing but plays.
  EXPECT_EQ(brellian_mediaplayer_player_stop(p), 0);
  // Resuming put the player back to mode 2 at rate 1, and stopping reports that as the old state.
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_PLAYMODE_CHANGE 1 0 0 2 1"}));
  EXPECT_EQ(brellian_mediaplayer_player_resume(p), 0);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(brellian_mediaplayer_player_get_status(p, text, sizeof text), 4);
  // The trick-mode flag makes pause and winding do nothing.
  brellian_mediaplayer_player_set_allowtrickmode_flag(p, 1);
  const size_t calls = fe_.calls().size();
  EXPECT_EQ(brellian_mediaplayer_player_pause(p), 0);
  EXPECT_EQ(brellian_mediaplayer_player_forward(p, "4"), 0);
  // The blocked calls still return 0, so only the unchanged number of front end calls shows that
  // nothing was passed on.
  EXPECT_EQ(fe_.calls().size(), calls);
  // Without an instance the calls fail.
  MediaPlayerHandle bare = open();
  EXPECT_EQ(brellian_mediaplayer_player_pause(bare), -1);
  EXPECT_EQ(brellian_mediaplayer_player_resume(bare), -1);
  EXPECT_EQ(brellian_mediaplayer_player_seek(bare, "1"), -1);
  EXPECT_EQ(brellian_mediaplayer_player_play_by_time(bare, 1, 30, 1), -1);
}

TEST_F(MediaPlayerTest, SeekPostsBeginAndEndAndPlayByTimeSeeks) {
  MediaPlayerHandle p = withPlaylist({"A"});
  ASSERT_EQ(brellian_mediaplayer_player_play(p), 0);
  // The duration belongs to the stream opened by the play above, so it can be set only now. With a
  // length of 100, the positions 1 and 99 below are each one step from an end.
  fe_.latest()->numbers[M_PLAYER_PROP_DURATION] = 100;
  takeEvents();
  const std::vector<std::pair<const char *, std::vector<std::string>>> seeks = {
      {"1", {"EVENT_MEDIA_BEGINING 1 c-A A"}}, {"50", {}}, {"99", {"EVENT_MEDIA_END 1 c-A A"}}};
  for (const auto &[at, events] : seeks) {
    // Pausing first gives the seek a state to change, which shows that it returns the player to
    // play. The exact list of events also shows that this return posts no mode change.
    brellian_mediaplayer_player_pause(p);
    takeEvents();
    EXPECT_EQ(brellian_mediaplayer_player_seek(p, at), 0) << at;
    EXPECT_EQ(fe_.last(), "seek '" + std::string(at) + "' 1");
    EXPECT_EQ(takeEvents(), events) << at;
    EXPECT_EQ(p->playState, MEDIA_PLAYER_PLAY) << at;
  }
  EXPECT_EQ(brellian_mediaplayer_player_get_media_duration(p), 100);
  // The position is the third argument, 30; the values around it do not appear in the seek.
  EXPECT_EQ(brellian_mediaplayer_player_play_by_time(p, 1, 30, 1), 0);
  EXPECT_EQ(fe_.last(), "seek '30' 1");
}

TEST_F(MediaPlayerTest, StopOnASharedInstanceStopsEveryPlayerOnIt) {
  MediaPlayerHandle a = withPlaylist({"A"});
  MediaPlayerHandle b = open();
  brellian_mediaplayer_player_set_media(b, mediaList({"B"}).c_str());
  // Both players now share one instance, so the stop called on b also reaches a, which is the one
  // playing.
  ASSERT_EQ(brellian_mediaplayer_player_bind_instanceid(b, a->avInstanceId), 0);
  MediaPlayerHandle other = withPlaylist({"O"});
  brellian_mediaplayer_player_play(a);
  brellian_mediaplayer_player_play(other);
  takeEvents();
  EXPECT_EQ(brellian_mediaplayer_player_stop(b), 0);
  // One record for each player on the instance, both with id 1. The first is a, which was at mode
  // 2 and rate 1; the second is b, which never played and so had mode 0 and rate 0.
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_PLAYMODE_CHANGE 1 0 0 2 1", "EVENT_PLAYMODE_CHANGE 1 0 0 0 0"}));
  EXPECT_EQ(other->playState, MEDIA_PLAYER_PLAY);
  EXPECT_EQ(brellian_mediaplayer_player_stop(nullptr), -1);
}

TEST_F(MediaPlayerTest, OpenPassesTheTypeOfTheScheme) {
  MediaPlayerHandle p = open();
  const std::vector<std::pair<const char *, int>> cases = {
      {"rtsp://h/a", MEDIA_AV_PLAY_VOD}, {"rtmp://h/a", MEDIA_AV_PLAY_VOD}, {"file:///m/a.ts", MEDIA_AV_PLAY_LOCAL},
      {"udp://239.1.1.1:1234", MEDIA_AV_PLAY_VOD}};
  for (const auto &[url, type] : cases) {
    // The player never asked for an instance id, yet opening works, unlike pausing or seeking on
    // such a player.
    EXPECT_EQ(brellian_mediaplayer_player_open(p, url), 0) << url;
    EXPECT_EQ(fe_.latest()->playType, type) << url;
  }
  EXPECT_EQ(logCount("brellian_mediaplayer_player_open entry VOD play status"), 4u);
  EXPECT_EQ(brellian_mediaplayer_player_open(p, "no-scheme"), -1);
  EXPECT_EQ(brellian_mediaplayer_player_open(nullptr, "rtsp://h/a"), -1);
  // Opening a URL leaves the play state alone, even after four successful opens.
  EXPECT_EQ(p->playState, MEDIA_PLAYER_STOP);
}

TEST_F(MediaPlayerTest, JoiningAChannelPlaysItOnThePlayersOwnInstance) {
  // The channel has to be written before the join, which looks it up by UserChannelID. The event
  // then carries the ChannelID "ch-7" as text and 7 as a number.
  ASSERT_EQ(brellian_device_write("Channel", "ChannelID=ch-7,UserChannelID=7,ChannelURL=rtsp://h/live7,", 200), 0);
  // Another player already drives instance 1: the joining player takes an instance of its own.
  MediaPlayerHandle first = withPlaylist({"A"});
  MediaPlayerHandle p = open();
  EXPECT_EQ(brellian_mediaplayer_player_join_channel(p, "7"), 0);
  EXPECT_EQ(p->avInstanceId, 2);
  EXPECT_EQ(first->avInstanceId, 1);
  EXPECT_EQ(fe_.latest()->url, "rtsp://h/live7");
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"EVENT_GO_CHANNEL 2 ch-7 7"}));
  EXPECT_EQ(brellian_mediaplayer_player_get_channelno(p), 7);
  // No channel has the number 8, which is logged; an empty number fails as well.
  EXPECT_EQ(brellian_mediaplayer_player_join_channel(p, "8"), -1);
  EXPECT_EQ(logCount("no channel found error"), 1u);
  EXPECT_EQ(brellian_mediaplayer_player_join_channel(p, ""), -1);
  EXPECT_EQ(brellian_mediaplayer_player_leave_channel(p), 0);
  EXPECT_EQ(p->channel, nullptr);
  EXPECT_EQ(brellian_mediaplayer_player_get_channelno(p), -1);
  // With every instance taken the join fails.
  for (int i = 0; i < 6; ++i) EXPECT_GT(brellian_mediaplayer_player_get_instanceid(open()), 0);
  MediaPlayerHandle late = open();
  EXPECT_EQ(brellian_mediaplayer_player_join_channel(late, "7"), -1);
  EXPECT_EQ(late->avInstanceId, -1);
}

TEST_F(MediaPlayerTest, AFullQueueDropsRecordsButThePageIsStillTold) {
  MediaPlayerHandle p = withPlaylist({"A"});
  for (int i = 0; i < 20; ++i) brellian_mediaplayer_player_play(p);
  // Nobody reads during the twenty plays, so the queue fills up; it holds one record less than its
  // size constant.
  EXPECT_EQ(os_queue_get_num(brellian_mediaplayer_get_queue()), MEDIA_PLAYER_EVENT_QUEUE_SIZE - 1);
  EXPECT_EQ(pageEvents(), 20u);
  // Finalize takes the waiting records and their texts with it (the run under
  // AddressSanitizer's leak check sees none left).
  brellian_mediaplayer_finalize();
  EXPECT_EQ(brellian_mediaplayer_get_queue(), nullptr);
  // The player handle still works after finalize, and its play still posts to the page.
  brellian_mediaplayer_player_play(p);  // posting without a queue drops the record
  EXPECT_EQ(pageEvents(), 21u);
}

// ---- Page objects ----

class MediaPlayerPage : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\nlocal-config-url = ui://settings/local.htm\n");
    installControl();
    fe_.install();
    openPage("ui://player.htm");
  }
  void TearDown() override {
    // The page goes first, so its objects are gone before the module they use is reset.
    closePage();
    mediaTestReset();  // the harness drops the entries without their finalize
    TempDirTest::TearDown();
  }
  vodtest::FrontEndDouble fe_;
};

TEST_F(MediaPlayerPage, PlayersAreTakenByConstructionAndGivenBackByRelease) {
  // The scripts share one page, so variables such as ps live on from one line to the next. The
  // seventeenth object is constructed without a native player, and its methods answer with fixed
  // values instead of throwing. After ps[3] is released, the object named again takes over its
  // slot, so the old object must have let go of its handle: setting media on it must not show up
  // there.
  expectAll({
      {"var ps = []; for (var i = 0; i < 17; ++i) ps.push(new MediaPlayer()); ps.length", "17"},
      {"typeof ps[0].getNativePlayerInstanceID()", "number"},
      // Each construction opens a native player of its own.
      {"ps[0].getNativePlayerInstanceID() !== ps[1].getNativePlayerInstanceID()", "true"},
      {"ps[16].getNativePlayerInstanceID()", "null"},
      {"ps[16].playFromStart()", "null"},
      {"ps[16].getMediaCount()", "0"},
      {"ps[16].getRandomFlag()", "null"},
      {"ps[16].getCurrentIndex()", "1"},
      {"ps[16].releaseMediaPlayer()", "-1"},
      {"ps[16].setTstvURL('x')", "undefined"},
      {"ps[16].getPlaylist()", ""},
      // Release frees the slot for the next object; the old object is inert.
      {"ps[3].releaseMediaPlayer()", "0"},
      {"var again = new MediaPlayer(); again.getMediaCount()", "0"},
      {"ps[3].setMedia('[{mediaUrl:a,entryID:x}]'); ps[3].getMediaCount()", "0"},
      {"again.getMediaCount()", "0"},
      {"ps[3].close()", "-1"},
      {"again.close(); for (var i = 0; i < 17; ++i) if (i != 3) ps[i].close(); 'done'", "done"},
  });
}

TEST_F(MediaPlayerPage, PlaylistMethodsAndTheirArguments) {
  // On the page setMedia appends, so the count goes from 1 to 2, while setSingleMedia replaces the
  // list and keeps it when the text is unreadable. Selecting counts from 1 but removing counts
  // from 0. The 1 given to moveMediaByIndex is an offset: b moves from first place to behind a.
  // Selecting NaN plays the last entry, b, where simply playing on would have wrapped to a.
  // Numbers lose their fraction, 10.9 becoming 10, and text that is no number sets the volume to
  // 0.
  expectAll({
      {"var m = new MediaPlayer(); m.getNativePlayerInstanceID() > 0", "true"},
      {"m.getPlaylist()", ""},
      {"m.setMedia('[{mediaUrl:\"http://h/a.ts\",mediaCode:ca,entryID:a}]'); m.getMediaCount()", "1"},
      {"m.setMedia('[{mediaUrl:\"http://h/b.ts\",mediaCode:cb,entryID:b}]'); m.getMediaCount()", "2"},
      {"m.addSingleMedia(0, '[{mediaUrl:\"http://h/c.ts\",entryID:c}]'); m.getPlaylist().indexOf('entryID:\"c\"},{') > 0", "true"},
      {"m.addSingleMedia('[{mediaUrl:z}]')", "null"},  // too few arguments
      {"m.getMediaCount()", "3"},
      {"m.setSingleMedia('[{mediaUrl:\"http://h/a.ts\",mediaCode:ca,entryID:a},{mediaUrl:\"http://h/b.ts\",mediaCode:cb,entryID:b}]'); m.getMediaCount()", "2"},
      {"m.setSingleMedia('not a list'); m.getMediaCount()", "2"},
      {"m.selectMediaByIndex(1); m.playFromStart(); m.getCurrentIndex()", "1"},
      {"m.getEntryID() + ' ' + m.getMediaCode()", "a ca"},
      {"m.selectNext(); m.playFromStart(); m.getEntryID()", "b"},
      {"m.selectMediaByIndex(NaN); m.playFromStart(); m.getEntryID()", "b"},
      {"m.moveMediaToFirst('b'); m.getPlaylist().indexOf('entryID:\"b\"') < m.getPlaylist().indexOf('entryID:\"a\"')", "true"},
      {"m.moveMediaByIndex('b', 1); m.getPlaylist().indexOf('entryID:\"b\"') > m.getPlaylist().indexOf('entryID:\"a\"')", "true"},
      {"m.removeMediaByIndex(0); m.getMediaCount()", "1"},
      {"m.setPosition(1, 2, 3)", "undefined"},
      {"m.setPosition(1, 2, 3, 4)", "0"},
      {"m.getVideoDisplayWidth()", "3"},
      {"m.setVideoDisplayArea(10.9, 20, 640, 480); m.getVideoDisplayLeft() + ',' + m.getVideoDisplayWidth()", "10,640"},
      {"m.setVolume('abc'); m.getVolume()", "0"},
      {"m.setCycleFlag(1); m.getPlaylistCycleFlag()", "1"},
      {"m.switchAudioChannel(); m.getCurrentAudioChannel()", "Right"},
      {"m.getAudioTrack() + m.getSubtitle()", "ChineseChinese"},
      {"m.getStatus()", "play"},
      {"m.getPlaybackMode()", "{PlayMode:\"Normal Play\",Speed:1x}"},
      {"m.findMeida(1, 2) === null && m.set() === null && m.GetLastError() === null", "true"},
      {"m.setTstvURL()", "0"},
      {"m.open()", "0"},
      {"m.setVendorSpecificAttr('vendor'); m.getVendorSpecificAttr()", "vendor"},
      {"m.clearAllMedia(); m.getPlaylist()", ""},
      {"m.close()", "0"},
  });
}

TEST_F(MediaPlayerPage, PlayByTimeSeeksThePlayingEntry) {
  expectAll({
      {"var m = new MediaPlayer(); m.getNativePlayerInstanceID(); m.setMedia('[{mediaUrl:\"http://h/a.ts\",entryID:a}]')", "null"},
      {"m.playFromStart()", "null"},
  });
  // The page gives the position last, while the exported function takes it before its last
  // argument; the seek to 30 shows that the values are put in the right order.
  EXPECT_EQ(run("m.playByTime(1, 1, 30)"), "null");
  EXPECT_EQ(fe_.last(), "seek '30' 1");
  EXPECT_EQ(run("m.close()"), "0");
}

TEST_F(MediaPlayerPage, PagesReadTheRecordsThroughUtilityGetEvent) {
  // Each read takes one record, in the order of posting, and gives null when none is left. An
  // event object has a value only for the fields its type uses, so the mode change has no entry,
  // media or channel code. Assigning to a field changes nothing.
  expectAll({
      {"Utility.getEvent()", "null"},
      {"var m = new MediaPlayer(); var id = m.getNativePlayerInstanceID(); m.setMedia('[{mediaUrl:\"http://h/a.ts\",mediaCode:ca,entryID:a}]'); m.playFromStart(); m.fastForward('4')", "null"},
      {"var e = Utility.getEvent(); e.type + ' ' + (e.instance_id === id) + ' ' + e.media_code + ' ' + e.entry_id", "EVENT_MEDIA_BEGINING true ca a"},
      {"e.channel_num", "null"},  // a text slot is not read as a number
      {"var f = Utility.getEvent(); f.type + ' ' + f.new_play_mode + ' ' + f.new_play_rate + ' ' + f.old_play_mode + ' ' + f.old_play_rate", "EVENT_PLAYMODE_CHANGE 3 4 2 1"},
      {"(f.instance_id === id) + ' ' + f.entry_id + ' ' + f.media_code + ' ' + f.channel_code + ' ' + f.message", "true null null null null"},
      {"try { f.type = 'x'; } catch (x) {} f.type", "EVENT_PLAYMODE_CHANGE"},
      {"Utility.getEvent()", "null"},
      {"var u = new Utility(); typeof u.getEvent + ' ' + (u !== Utility)", "function true"},
      {"m.close()", "0"},
  });
  size_t posted = 0;
  for (const std::string &c : controlCalls()) posted += c == "post 32774 768 0";
  // One post for the begin record and one for the change of speed; reading the events adds none.
  EXPECT_EQ(posted, 2u);
}

TEST_F(MediaPlayerPage, UtilitySetsTheLayerOpacityAndOpensTheLocalConfiguration) {
  expectAll({
      {"Utility.setBrowserWindowAlpha(100)", "null"},
      {"Utility.setBrowserWindowAlpha(0)", "null"},
      {"Utility.setBrowserWindowAlpha('50')", "null"},
      {"Utility.setBrowserWindowAlpha('half')", "null"},
      {"Utility.setBrowserWindowAlpha()", "null"},
      {"Utility.startLocalCfg()", "null"},
  });
  // The argument is a percentage of transparency, turned round onto 0 to 255: 100 gives 0, 0 gives
  // 255, and '50' gives 128, the half of 255 being 127.5. Text that is no number counts as 0 and
  // gives 255. The call without an argument reaches nothing, so the six scripts leave five lines.
  EXPECT_EQ(controlCalls(), (std::vector<std::string>{"opacity 0", "opacity 255", "opacity 128", "opacity 255",
                                                      "load ui://settings/local.htm"}));
}

TEST_F(MediaPlayerPage, SetConfigAndJoinChannel) {
  // setConfig is called on the constructor itself, so channels can be set before any player
  // exists. The join finds the channel by its UserChannelID 12 and takes an instance without the
  // script asking for one; the event then names the channel by its ChannelID, n1.
  expectAll({
      {"MediaPlayer.setConfig('Channel', 'ChannelID=n1,UserChannelID=12,ChannelURL=rtsp://h/news,')", "null"},
      {"var m = new MediaPlayer(); m.joinChannel('12'); m.getChannelNum()", "12"},
      {"Utility.getEvent().channel_code", "n1"},
      {"m.getStatus()", "play"},
      {"m.leaveChannel(); m.getStatus()", "stop"},
      {"m.close()", "0"},
  });
}

}  // namespace

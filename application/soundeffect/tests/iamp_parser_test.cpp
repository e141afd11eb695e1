// The mixing-audio reply parser fed byte for byte on the module thread: frames taken only when
// whole, garbage skipped, messages of a frame in order, header names and protocol version,
// the session id's length, announcements, media frames reaching the player, and the ring's
// bound. The transport is a recording one that reports a set-up session; the player records
// what reaches it.
#include "iamp_internal.h"
#include "iamp_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace {

using namespace sdktest;
using namespace iamptest;
using wavetest::eventually;
using wavetest::onModule;

// Stands in for the TCP transport: started, its connection state set by the test or the
// parser, every request text kept.
struct RecordingTransport {
  SeIampRes ops{};
  std::mutex lock;
  std::vector<std::string> texts;
  std::atomic<int> conn{3};

  static RecordingTransport *of(SeIampRes *r) { return reinterpret_cast<RecordingTransport *>(r); }
  RecordingTransport() {
    ops.destroy = [](SeIampRes *) {};
    ops.write = [](SeIampRes *r, const char *text, int n) {
      std::lock_guard hold(of(r)->lock);
      of(r)->texts.emplace_back(text, static_cast<size_t>(n));
      return 1;
    };
    ops.sendSetup = [](SeIampRes *r, int cseq, uint32_t) {
      std::lock_guard hold(of(r)->lock);
      of(r)->texts.push_back("SETUP CSeq:" + std::to_string(cseq));
      return 1;
    };
    ops.getState = [](SeIampRes *) { return 1; };
    ops.getConn = [](SeIampRes *r) { return of(r)->conn.load(); };
    ops.setConn = [](SeIampRes *r, int s) {
      of(r)->conn = s;
      return 1;
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard hold(lock);
    return texts;
  }
  std::string last() {
    std::lock_guard hold(lock);
    return texts.empty() ? std::string() : texts.back();
  }
};

// The player of the mixed stream as the manager sees it: its state and what was written.
struct RecordingMixPlayer {
  SeIampRes ops{};
  std::mutex lock;
  std::string bytes;
  int writes = 0, state = 0, pauses = 0, resumes = 0;

  static RecordingMixPlayer *of(SeIampRes *r) { return reinterpret_cast<RecordingMixPlayer *>(r); }
  RecordingMixPlayer() {
    ops.destroy = [](SeIampRes *) {};
    ops.start = [](SeIampRes *r) { return of(r)->set(1); };
    ops.stop = [](SeIampRes *r) { return of(r)->set(0); };
    ops.pause = [](SeIampRes *r) {
      std::lock_guard hold(of(r)->lock);
      ++of(r)->pauses;
      of(r)->state = 2;
      return 1;
    };
    ops.resume = [](SeIampRes *r) {
      std::lock_guard hold(of(r)->lock);
      ++of(r)->resumes;
      of(r)->state = 1;
      return 1;
    };
    ops.write = [](SeIampRes *r, const char *data, int n) {
      std::lock_guard hold(of(r)->lock);
      of(r)->bytes.append(data, static_cast<size_t>(n));
      ++of(r)->writes;
      return 1;
    };
    ops.getState = [](SeIampRes *r) {
      std::lock_guard hold(of(r)->lock);
      return of(r)->state;
    };
    ops.setAudioPid = [](SeIampRes *, int) { return 1; };
    ops.setPushEnabled = [](SeIampRes *, int) { return 1; };
  }
  int set(int s) {
    std::lock_guard hold(lock);
    state = s;
    return 1;
  }
};

std::string frame(char type, const std::string &payload) {
  char head[16];
  std::snprintf(head, sizeof head, "IAMP%c%08zu", type, payload.size());
  return head + payload;
}
std::string reply(int cseq, const std::string &extra = "MixID: 100", const std::string &status = "IAMP/1.1 200 OK") {
  return status + "\r\nCSeq: " + std::to_string(cseq) + "\r\n" + (extra.empty() ? "" : extra + "\r\n") + "\r\n";
}
int cseqOf(const std::string &text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("CSeq: ?([0-9]+)")) ? std::stoi(m[1]) : -1;
}
int linesWith(const char *what) {
  int n = 0;
  for (const auto &line : Capture::lines()) n += line.find(what) != std::string::npos;
  return n;
}

class IampParse : public IampModule {
 protected:
  void SetUp() override {
    IampModule::SetUp();
    if (HasFatalFailure()) return;
    manager_ = seIampClient_manager(client_);
    onModule([this] {
      SeIampRes *tcp = manager_->transport;
      manager_->transport = &transport_.ops;
      tcp->destroy(tcp);
      seIampClient_setPlayer(client_, &player_.ops);
      seIampClient_setServer(client_, kLoopback, 5000);
      McMutex_lock(&client_->lock);
      client_->currentIp = kLoopback;
      client_->currentPort = 5000;
      McMutex_unlock(&client_->lock);
    });
  }
  int feed(const std::string &bytes) {
    int used = -1;
    onModule([&] { used = seIampManager_parseBuffer(manager_, bytes.data(), static_cast<int>(bytes.size()), 0); });
    return used;
  }
  // A sound whose ADD went out; its id is the ADD's CSeq.
  int addSound(Owner &owner, int tag = 1) {
    const int id = seIampClient_add(client_, "ui://a.wav", 1, 50, tag, &owner, Owner::callback);
    drain();
    return id;
  }
  // The mix id the next PAUSE of the sound carries.
  std::string pauseText(int id) {
    seIampClient_pause(client_, id);
    drain();
    return transport_.last();
  }

  RecordingTransport transport_;
  RecordingMixPlayer player_;
  seIampManager *manager_ = nullptr;
};

TEST_F(IampParse, FramesAreTakenWhenWholeAndGarbageIsSkippedOneByteAtATime) {
  struct Case {
    const char *name;
    std::string before, after;  // around the reply frame
    bool whole;                 // false: the frame is cut by one byte
    int garbageLines;
    bool consumed, named;
  } cases[] = {
      {"whole", "", "", true, 0, true, true},
      {"garbage before", "xyz", "", true, 3, true, true},
      {"length with a letter", "IAMP112x45678", "", true, 13, true, true},
      {"negative length", "IAMP1-0000001", "", true, 13, true, true},
      {"length that never completes", "IAMP199999999", "", true, 0, false, false},
      {"frame not fully arrived", "", "", false, 0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Owner &owner = newOwner();
    const int id = addSound(owner);
    std::string bytes = c.before + frame('1', reply(id));
    if (!c.whole) bytes.pop_back();
    bytes += c.after;
    Capture::clear();
    EXPECT_EQ(feed(bytes), c.consumed ? static_cast<int>(bytes.size()) : 0);
    EXPECT_EQ(linesWith("not found IAMP"), c.garbageLines);
    EXPECT_EQ(owner.saw(4), c.named);
  }
  // Thirteen bytes or fewer are kept whatever they are; a frame of another type is skipped.
  Capture::clear();
  EXPECT_EQ(feed("0123456789abc"), 0);
  EXPECT_EQ(linesWith("not found IAMP"), 0);
  Owner &other = newOwner();
  const std::string typeThree = frame('3', reply(addSound(other)));
  EXPECT_EQ(feed(typeThree), static_cast<int>(typeThree.size()));
  EXPECT_FALSE(other.saw(4));
}

TEST_F(IampParse, AFrameSplitOverReadsIsParsedOnceComplete) {
  Owner &owner = newOwner();
  const std::string bytes = frame('1', reply(addSound(owner)));
  for (size_t cut = 1; cut < bytes.size(); ++cut) ASSERT_EQ(feed(bytes.substr(0, cut)), 0) << cut;
  EXPECT_FALSE(owner.saw(4));
  EXPECT_EQ(feed(bytes), static_cast<int>(bytes.size()));
  EXPECT_TRUE(owner.saw(4));
}

TEST_F(IampParse, MessagesOfOneFrameAreHandledInOrderAndATrailingPieceIsDropped) {
  Owner &a = newOwner();
  Owner &b = newOwner();
  Owner &c = newOwner();
  const int ida = addSound(a), idb = addSound(b), idc = addSound(c);
  std::string last = reply(idc, "MixID: 102");
  last.resize(last.size() - 4);  // no blank line: not a message
  Capture::clear();
  feed(frame('1', reply(ida, "MixID: 100") + reply(idb, "MixID: 101") + last));
  EXPECT_TRUE(a.saw(4));
  EXPECT_TRUE(b.saw(4));
  EXPECT_FALSE(c.saw(4));
  const std::string log = Capture::all();
  EXPECT_LT(log.find("server mixid=100"), log.find("server mixid=101"));
  EXPECT_NE(pauseText(idb).find("MixId: 101\r\n"), std::string::npos);
}

TEST_F(IampParse, MixIdIsReadInAnyCaseTheOtherHeadersAndTheVersionExactly) {
  struct Case {
    const char *name;
    std::string status, cseqName, extra;
    int mixId;  // -1: the sound stays unnamed
    int versionEvents;
  } cases[] = {
      {"as sent", "IAMP/1.1 200 OK", "CSeq: ", "MixID: 100", 100, 0},
      {"lower case", "IAMP/1.1 200 OK", "CSeq: ", "mixid: 205", 205, 0},
      {"upper case, no blank", "IAMP/1.1 200 OK", "CSeq: ", "MIXID:7", 7, 0},
      {"CSeq in lower case", "IAMP/1.1 200 OK", "cseq: ", "MixID: 100", -1, 0},
      {"no MixID", "IAMP/1.1 200 OK", "CSeq: ", "", -1, 0},
      {"version 1.0", "IAMP/1.0 200 OK", "CSeq: ", "MixID: 100", -1, 1},
      {"version 2.1", "IAMP/2.1 200 OK", "CSeq: ", "MixID: 100", -1, 1},
  };
  int versionEvents = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Owner &owner = newOwner();
    const int id = addSound(owner);
    feed(frame('1', c.status + "\r\n" + c.cseqName + std::to_string(id) + "\r\n" + (c.extra.empty() ? "" : c.extra + "\r\n") + "\r\n"));
    versionEvents += c.versionEvents;
    EXPECT_EQ(Services::count(3), versionEvents);
    EXPECT_EQ(owner.saw(4), c.mixId >= 0);
    const size_t sentBefore = transport_.sent().size();
    const std::string pause = pauseText(id);
    if (c.mixId >= 0) {
      EXPECT_NE(pause.find("MixId: " + std::to_string(c.mixId) + "\r\n"), std::string::npos) << pause;
    } else {
      // Still waiting for its mix id: a PAUSE carries -1.
      ASSERT_EQ(transport_.sent().size(), sentBefore + 1);
      EXPECT_NE(pause.find("MixId: -1\r\n"), std::string::npos) << pause;
    }
  }
}

TEST_F(IampParse, ARefusedAddEndsTheSoundAtTheNextReaping) {
  Owner &owner = newOwner();
  const int id = addSound(owner, 9);
  feed(frame('1', reply(id, "", "IAMP/1.1 453 Failed")));
  ASSERT_TRUE(eventually([&] { return owner.saw(3); }));
  EXPECT_EQ(owner.events.back()[1], 9);
  // The record is gone: a remove of it is not sent.
  const size_t before = transport_.sent().size();
  seIampClient_remove(client_, id);
  drain();
  EXPECT_EQ(transport_.sent().size(), before);
}

TEST_F(IampParse, TheSessionIdIsCutTo31Characters) {
  transport_.conn = 2;
  onModule([this] { client_->notify(manager_, 8, 0, 0, 0); });
  const int seq = std::stoi(transport_.last().substr(11));
  const std::string id(200, 'k');
  feed(frame('1', reply(seq,
                        "Session: " + id + "\r\nTransport: MP2T/AVP/TCP;unicast\r\nStreamAudioPid: 257\r\nUdpNatPort: 0")));
  EXPECT_EQ(Services::count(1), 1);
  EXPECT_EQ(transport_.conn.load(), 3);
  seIampClient_pauseAll(client_);
  drain();
  EXPECT_NE(transport_.last().find("\r\nSession: " + id.substr(0, 31) + "\r\n\r\n"), std::string::npos) << transport_.last();
}

TEST_F(IampParse, OnlyAnAnnouncementOfStateZeroEndsTheSound) {
  Owner &owner = newOwner();
  const int id = addSound(owner);
  feed(frame('1', reply(id, "MixID: 100")));
  auto announce = [](const std::string &body) {
    return frame('1', "ANNOUNCE iamp://127.0.0.1:5000/mixaudio IAMP/1.1\r\n" + body + "\r\n\r\n");
  };
  feed(announce("MixID: 100\r\nstate=3"));
  feed(announce("MixID: 100"));
  feed(announce("MixID: 100\r\nState=0"));
  feed(announce("state=0"));
  EXPECT_NE(pauseText(id).find("PAUSE "), std::string::npos);  // still a sound of the server
  feed(announce("mixid: 100\r\nstate=0"));
  // Done on the server: a remove sends nothing, and nothing waits to be sent later.
  const size_t before = transport_.sent().size();
  seIampClient_remove(client_, id);
  drain();
  EXPECT_EQ(transport_.sent().size(), before);
  onModule([this] { EXPECT_EQ(manager_->deferredCount, 0); });
}

TEST_F(IampParse, AMediaFrameReachesThePlayerWholeHoweverItIsCut) {
  std::string media(1000, '\0');
  for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7);
  const std::string bytes = frame('2', media);
  std::string expected;
  int frames = 0;
  for (size_t cut : {size_t{1}, size_t{13}, size_t{14}, size_t{500}, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(feed(bytes.substr(0, cut)), 0);
    ASSERT_EQ(feed(bytes), static_cast<int>(bytes.size()));
    expected += media;
    ++frames;
  }
  // Two frames with garbage between, in one read.
  const std::string two = bytes + "zz" + bytes;
  EXPECT_EQ(feed(two), static_cast<int>(two.size()));
  expected += media + media;
  frames += 2;
  std::lock_guard hold(player_.lock);
  EXPECT_EQ(player_.writes, frames);
  EXPECT_TRUE(player_.bytes == expected);
}

TEST_F(IampParse, AConfirmedResumeAllResumesAPausedPlayer) {
  Owner &owner = newOwner();
  feed(frame('1', reply(addSound(owner))));
  EXPECT_EQ(player_.ops.getState(&player_.ops), 1);  // started by the add
  seIampClient_pauseAll(client_);
  drain();
  feed(frame('1', reply(cseqOf(transport_.last()), "")));
  EXPECT_EQ(player_.ops.getState(&player_.ops), 2);
  EXPECT_TRUE(owner.saw(5));
  seIampClient_resumeAll(client_);
  drain();
  feed(frame('1', reply(cseqOf(transport_.last()), "")));
  EXPECT_EQ(player_.ops.getState(&player_.ops), 1);
  EXPECT_TRUE(owner.saw(6));
  std::lock_guard hold(player_.lock);
  EXPECT_EQ(player_.resumes, 1);
}

TEST_F(IampParse, The129thCallBeforeTheHandlerRunsIsDropped) {
  std::promise<void> release;
  std::atomic<bool> held{false};
  std::thread blocker([&] {
    onModule([&] {
      held = true;
      release.get_future().wait();
    });
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  const size_t before = transport_.sent().size();
  int accepted = 0;
  for (int i = 0; i < 128; ++i) accepted += seIampClient_pauseAll(client_);
  EXPECT_EQ(accepted, 128);
  EXPECT_EQ(seIampClient_pauseAll(client_), 0);
  EXPECT_EQ(seIampClient_connect(client_), -1);
  release.set_value();
  blocker.join();
  drain();
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), before + 128);
  for (size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i].rfind("PAUSEALL ", 0), 0u) << i;
}

}  // namespace

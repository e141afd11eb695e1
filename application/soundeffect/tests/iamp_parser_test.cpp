// The mixing-audio reply parser fed byte for byte on the module thread: frames taken only when
// whole, garbage skipped, messages of a frame in order, header names and protocol version,
// the session id's length, announcements and the ring's bound. The transport is a recording
// one that reports a set-up session.
#include "iamp_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace sdktest;
using namespace iamptest;
using wavetest::eventually;
using wavetest::onModule;

using IampParse = IampFed;

// A frame starts with 13 bytes: "IAMP", a type character and eight length digits. Each skipped
// byte logs one line, so "xyz" gives 3 and a header with a bad length gives 13. "IAMP199999999" is
// a valid header that waits for 99999999 bytes, so the good frame behind it is not reached.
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
    // A new owner and sound for each row, so that event 4, which tells that the server named the
    // sound, cannot be left over from the row before.
    Owner &owner = newOwner();
    const int id = addSound(owner);
    std::string bytes = c.before + frame('1', reply(id));
    if (!c.whole) bytes.pop_back();
    bytes += c.after;
    Capture::clear();
    // feed returns the number of bytes taken. For these inputs that is everything or nothing.
    EXPECT_EQ(feed(bytes), c.consumed ? static_cast<int>(bytes.size()) : 0);
    EXPECT_EQ(linesWith("not found IAMP"), c.garbageLines);
    EXPECT_EQ(owner.saw(4), c.named);
  }
  // Thirteen bytes or fewer are kept whatever they are; a frame of another type is skipped.
  Capture::clear();
  // Exactly 13 bytes, the size of a header alone: nothing is taken and no garbage line is logged,
  // although the text does not start with IAMP.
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
  // Each proper prefix is offered again from its first byte, since a result of 0 means the parser
  // took nothing. Only the full frame may name the sound.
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
  // Cuts the final "\r\n\r\n". The frame is built afterwards, so its length fits the shortened
  // text and only the last message is incomplete.
  last.resize(last.size() - 4);  // no blank line: not a message
  Capture::clear();
  feed(frame('1', reply(ida, "MixID: 100") + reply(idb, "MixID: 101") + last));
  EXPECT_TRUE(a.saw(4));
  EXPECT_TRUE(b.saw(4));
  EXPECT_FALSE(c.saw(4));
  const std::string log = Capture::all();
  EXPECT_LT(log.find("server mixid=100"), log.find("server mixid=101"));
  // The mix id learned from the reply is the one that later requests for this sound carry.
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
  // The service's event count is not cleared between rows, so the expectation is a running total:
  // 1 after the version 1.0 row and 2 after the 2.1 row.
  int versionEvents = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Owner &owner = newOwner();
    const int id = addSound(owner);
    // The sound's id goes into CSeq, which is how a reply finds its sound. An absent extra header
    // adds no line at all, because an empty one would end the headers early.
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
  // The 453 status replaces the usual 200. The sound's end is reported later as event 3, hence the
  // wait, and the event carries the 9 given to addSound.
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
  // Makes the client send its setup request; the answer must repeat that request's sequence
  // number, which starts at character 11 of the text sent.
  onModule([this] { client_->notify(manager_, 8, 0, 0, 0); });
  const int seq = std::stoi(transport_.last().substr(11));
  const std::string id(200, 'k');
  feed(frame('1', reply(seq,
                        "Session: " + id + "\r\nTransport: MP2T/AVP/TCP;unicast\r\nStreamAudioPid: 257\r\nUdpNatPort: 0")));
  EXPECT_EQ(Services::count(1), 1);
  EXPECT_EQ(transport_.conn.load(), 3);
  seIampClient_pauseAll(client_);
  drain();
  // The line end directly after the 31st character shows that the id was cut there and not merely
  // that it begins the same way.
  EXPECT_NE(transport_.last().find("\r\nSession: " + id.substr(0, 31) + "\r\n\r\n"), std::string::npos) << transport_.last();
}

// The first four announcements each miss one condition: another state, no state, "State" with a
// capital, no mix id. Only the last has both, and its lower-case "mixid" is accepted.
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
  // Read on the module thread, like the manager's other state in these tests.
  onModule([this] { EXPECT_EQ(manager_->deferredCount, 0); });
}

// Holds up the module thread so that calls pile up in the ring, which has room for 128. The next
// pauseAll then returns 0 and connect returns -1.
TEST_F(IampParse, The129thCallBeforeTheHandlerRunsIsDropped) {
  std::promise<void> release;
  std::atomic<bool> held{false};
  std::thread blocker([&] {
    onModule([&] {
      held = true;
      release.get_future().wait();
    });
  });
  // Filling may start only once the blocker is running on the module thread; before that, the
  // handler could still empty the ring and the count would not be exact.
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
  // Exactly 128 requests go out after the release: the two refused calls are lost, not sent late.
  ASSERT_EQ(sent.size(), before + 128);
  for (size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i].rfind("PAUSEALL ", 0), 0u) << i;
}

}  // namespace

// The mixing-audio client driven from the module thread's loop against the python3 mixing
// server on 127.0.0.1: the request texts as the server received them, the owner and page
// events, the connection's failures and the remove asked before the server named the sound.
#include "iamp_test_support.h"

#include "sdk_test_clock.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>

namespace {

using namespace sdktest;
using namespace iamptest;
using wavetest::eventually;
using wavetest::onModule;

// Requests are numbered from one counter that runs through the whole test: SETUP takes CSeq 1 and
// each later request the next number. An extra or lost request would therefore shift every text
// checked after it, so the steps cannot be reordered freely.
TEST_F(IampSession, EveryRequestTextIsSentAsFormattedAndTheOwnerHearsEachConfirmation) {
  connectAndSetUp();
  ASSERT_TRUE(requestsReach(1));
  const std::string s = server();
  // The destination is not the loopback address of the connection but the box address from the
  // fake netdev table: 0xC0A80A21 is 192.168.10.33.
  EXPECT_EQ(request(0), "SETUP iamp://" + s +
                            "/mixaudio?codingform=1 IAMP/1.1\r\nCSeq:1\r\nTransport:MP2T/AVP/TCP;unicast;destination=192.168.10.33;"
                            "port=0\r\n\r\n");
  Owner &owner = newOwner();
  // The third volume, 99, never shows up in the ADD below: its VolumeSize is the 80 passed to the
  // add, while 300 and 20 come from here.
  seIampClient_setFadeIn(client_, 300, 20, 99);
  // The ADD carries no fade-out, yet the add uses this one up too: the first PAUSE further down
  // goes out with FadeOutTime:0, not 700.
  seIampClient_setFadeOut(client_, 700, 98, 10);
  const int id = seIampClient_add(client_, "http://host/a.mp3", 2, 80, 41, &owner, Owner::callback);
  // The id of a sound is the CSeq of its ADD, here 2 because SETUP took 1.
  EXPECT_EQ(id, 2);
  ASSERT_TRUE(requestsReach(2));
  EXPECT_EQ(request(1), "ADD iamp://" + s +
                            "/mixaudio IAMP/1.1\r\nUrl:http://host/a.mp3\r\nFadeInTime:300\r\nStartVolumeSize:20\r\nVolumeSize:80\r\n"
                            "Loop:2\r\nCSeq:2\r\nSession:s1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return owner.saw(2); })) << Capture::all();
  // Event 4 precedes 2, and both need the server's acceptance: a refused add gives its owner
  // neither. The tag given to the add, 41, comes back as the event's first parameter.
  EXPECT_EQ(owner.eventCodes(), (std::vector<int>{4, 2}));
  EXPECT_EQ(owner.events[1][1], 41);

  // The fades were spent by the add: a second sound carries zeros.
  Owner &other = newOwner();
  const int id2 = seIampClient_add(client_, "ui://b.wav", 1, 50, 42, &other, Owner::callback);
  ASSERT_TRUE(requestsReach(3));
  EXPECT_NE(request(2).find("FadeInTime:0\r\nStartVolumeSize:0\r\nVolumeSize:50\r\nLoop:1\r\nCSeq:" + std::to_string(id2)),
            std::string::npos)
      << request(2);
  ASSERT_TRUE(eventually([&] { return other.saw(2); }));

  EXPECT_EQ(seIampClient_pause(client_, id), 1);
  ASSERT_TRUE(requestsReach(4));
  // The caller passes the client's id 2, but the request names the sound by the mix id 100 that
  // the server gave in its reply to the ADD. Hence the wait for event 2 before the pause.
  EXPECT_EQ(request(3), "PAUSE iamp://" + s + "/mixaudio IAMP/1.1\r\nMixId: 100\r\nFadeOutTime:0\r\nCSeq: 4\r\nSession: s1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return owner.saw(5); }));
  EXPECT_EQ(seIampClient_resume(client_, id), 1);
  ASSERT_TRUE(requestsReach(5));
  EXPECT_EQ(request(4), "RESUME iamp://" + s + "/mixaudio IAMP/1.1\r\nMixId: 100\r\nFadeInTime:0\r\nCSeq: 5\r\nSession: s1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return owner.saw(6); }));
  EXPECT_EQ(seIampClient_setVolume(client_, id, "", 66, 250), 1);
  ASSERT_TRUE(requestsReach(6));
  EXPECT_EQ(request(5), "VOLUME iamp://" + s +
                            "/mixaudio?codingform=1 IAMP/1.1\r\nMixId: 100\r\nFadeTime:250\r\nVolumeSize: 66\r\nCSeq: 6\r\nSession: "
                            "s1\r\n\r\n");
  // A call that finds no sound uses up no number either: the REMOVE below still has CSeq 7.
  EXPECT_EQ(seIampClient_setVolume(client_, 999, "", 66, 0), 0);  // no such sound

  // Unlike the add, the remove leaves the fade-out in place: the REMOVE carries 120 and the
  // PAUSEALL after it carries 120 again. By the time of the REMOVEALL it is 0.
  seIampClient_setFadeOut(client_, 120, 0, 7);
  seIampClient_remove(client_, id);
  ASSERT_TRUE(requestsReach(7));
  EXPECT_EQ(request(6), "REMOVE iamp://" + s +
                            "/mixaudio IAMP/1.1\r\nMixId: 100\r\nFadeOutTime:120\r\nEndVolumeSize:7\r\nCSeq: 7\r\nSession: s1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return owner.saw(3); })) << Capture::all();
  EXPECT_EQ(owner.eventCodes(), (std::vector<int>{4, 2, 5, 6, 7, 3}));
  EXPECT_EQ(owner.events.back()[1], 41);

  seIampClient_pauseAll(client_);
  ASSERT_TRUE(requestsReach(8));
  EXPECT_EQ(request(7), "PAUSEALL iamp://" + s + "/mixaudio IAMP/1.1\r\nFadeOutTime:120\r\nCSeq: 8\r\nSession: s1\r\n\r\n");
  // Only the second sound is still alive, so its owner is the one to hear the pause of all.
  ASSERT_TRUE(eventually([&] { return other.saw(5); }));
  seIampClient_setFadeIn(client_, 90, 0, 0);
  seIampClient_resumeAll(client_);
  ASSERT_TRUE(requestsReach(9));
  EXPECT_EQ(request(8), "RESUMEALL iamp://" + s + "/mixaudio IAMP/1.1\r\nFadeInTime:90\r\nCSeq: 9\r\nSession: s1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return other.saw(6); }));

  // Fifteen seconds without a request: a heartbeat.
  drain();
  // The test clock jumps, so no real time passes. The drain before it lets the module thread
  // finish its queued work at the old time.
  sdk_testClock_advance(15000);
  ASSERT_TRUE(requestsReach(10));
  EXPECT_EQ(request(9), "GET_PARAMETER iamp://" + s +
                            "/mixaudio IAMP/1.1\r\nCSeq: 10\r\nContent-Type: text/parameters\r\nSession: s1\r\n\r\n");

  // Disconnect removes all and tears the session down; the other sound is over for its owner.
  // The server keeps quiet, so no unread reply turns the client's close into a reset that
  // would throw away the TEARDOWN before the server read it.
  server_.configure(R"({"silent": ["REMOVEALL"]})");
  ASSERT_EQ(seIampClient_disconnect(client_), 0);
  ASSERT_TRUE(requestsReach(12)) << Capture::all();
  EXPECT_EQ(request(10), "REMOVEALL iamp://" + s + "/mixaudio IAMP/1.1\r\nFadeOutTime:0\r\nCSeq: 11\r\nSession: s1\r\n\r\n");
  EXPECT_EQ(request(11), "TEARDOWN iamp://" + s + "/mixaudio?codingform=1 IAMP/1.1\r\nSession: s1\r\nCSeq: 12\r\n\r\n");
  // With REMOVEALL left unanswered, this end event comes from the client itself and not from a
  // server reply.
  EXPECT_TRUE(eventually([&] { return other.saw(3); }));
}

TEST_F(IampSession, RemoveOfIdZeroRemovesAllAndAnUnchangedConnectSendsNothing) {
  connectAndSetUp();
  Owner &a = newOwner();
  const int id = seIampClient_add(client_, "ui://a.wav", 1, 10, 7, &a, Owner::callback);
  ASSERT_TRUE(eventually([&] { return a.saw(2); }));
  // The set-up has already posted one event of value 1, so the repeated connect is recognised by
  // the count rising by one, not by the event being there.
  const int before = Services::count(1);
  ASSERT_EQ(seIampClient_connect(client_), 0);
  ASSERT_TRUE(eventually([&] { return Services::count(1) == before + 1; }));
  drain();
  // The two requests are the SETUP and the ADD: the second connect to the same address was
  // confirmed to the page without another SETUP.
  EXPECT_EQ(server_.requests().size(), 2u);
  seIampClient_remove(client_, 0);
  ASSERT_TRUE(requestsReach(3));
  EXPECT_EQ(request(2).rfind("REMOVEALL ", 0), 0u) << request(2);
  // REMOVEALL ends every sound for its owner at once.
  EXPECT_TRUE(eventually([&] { return a.saw(3); }));
  // Sound ids are positive, which leaves 0 free to mean every sound.
  EXPECT_GT(id, 0);
}

TEST_F(IampSession, ARefusedAddEndsTheSoundWithItsTag) {
  server_.configure(R"({"codes": {"ADD": 453}})");
  connectAndSetUp();
  Owner &a = newOwner();
  seIampClient_add(client_, "ui://a.wav", 1, 10, 77, &a, Owner::callback);
  ASSERT_TRUE(eventually([&] { return a.saw(3); }));
  // The list is compared as a whole: a refused sound hears its end and nothing before it.
  EXPECT_EQ(a.eventCodes(), std::vector<int>{3});
  EXPECT_EQ(a.events[0][1], 77);
  // The request is gone: a remove of it is not sent.
  drain();
  // The refused ADD had CSeq 2, so 2 was the id of its sound.
  seIampClient_remove(client_, 2);
  drain();
  drain();
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(IampSession, DestroyingTheClientEndsEverySound) {
  connectAndSetUp();
  Owner &a = newOwner();
  Owner &b = newOwner();
  seIampClient_add(client_, "ui://a.wav", 1, 10, 1, &a, Owner::callback);
  seIampClient_add(client_, "ui://b.wav", 1, 10, 2, &b, Owner::callback);
  ASSERT_TRUE(eventually([&] { return a.saw(2) && b.saw(2); }));
  destroyClient();
  // No waiting is needed here: the destroy runs on the module thread and the end events are
  // delivered before it returns.
  EXPECT_TRUE(a.saw(3));
  EXPECT_TRUE(b.saw(3));
}

TEST_F(IampSession, ARemoveAskedBeforeTheMixIdIsSentOnceTheServerNamesTheSound) {
  server_.configure(R"({"add_delay": 0.4})");
  connectAndSetUp();
  Owner &a = newOwner();
  const int id = seIampClient_add(client_, "ui://a.wav", 1, 10, 5, &a, Owner::callback);
  // Waiting for the ADD to arrive puts the remove into the gap where the server knows the sound
  // but its delayed reply has not yet told the client the mix id.
  ASSERT_TRUE(requestsReach(2));
  seIampClient_remove(client_, id);
  ASSERT_TRUE(requestsReach(3)) << Capture::all();
  EXPECT_EQ(request(2).rfind("REMOVE iamp://", 0), 0u);
  // The id can only have come from the late reply, so the client kept the remove until then
  // instead of dropping it or sending it without an id.
  EXPECT_NE(request(2).find("MixId: 100\r\n"), std::string::npos) << request(2);
  EXPECT_TRUE(eventually([&] { return a.saw(7) && a.saw(3); }));
}

TEST_F(IampSession, AnUnansweredSetupIsReportedEveryFiveSeconds) {
  server_.configure(R"({"silent": ["SETUP"]})");
  // The shared connect helper cannot be used, since it waits for the event of a finished set-up,
  // which never comes while SETUP stays unanswered.
  seIampClient_setServer(client_, kLoopback, server_.port());
  ASSERT_EQ(seIampClient_connect(client_), 0);
  ASSERT_TRUE(requestsReach(1));
  drain();
  for (int round = 1; round <= 2; ++round) {
    // One millisecond past the interval. Each round waits for its own report before the clock
    // moves again, so two intervals cannot merge into one report.
    sdk_testClock_advance(5001);
    ASSERT_TRUE(eventually([&] { return Services::count(2) == round; }, std::chrono::seconds(10))) << round;
  }
  EXPECT_EQ(server_.connections(), 1);  // the socket is kept
}

TEST_F(IampSession, SetupRepliesMissingAHeaderOrOfAnotherVersionLeaveTheSessionUnset) {
  // A missing header is reported with event 2 and a version other than 1.1 with event 3, whether
  // it is lower or higher.
  struct Case {
    const char *config;
    uintptr_t event;
  } cases[] = {
      {R"({"setup_drop": "StreamAudioPid:"})", 2},
      {R"({"setup_drop": "UdpNatPort:"})", 2},
      {R"({"setup_drop": "Session:"})", 2},
      {R"({"version": "IAMP/1.0"})", 3},
      {R"({"version": "IAMP/2.1"})", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    server_.configure(c.config);
    // Installing again empties the recorded events, so every case counts from zero.
    Services::install();
    onModule([this] {
      // Each case needs a client with no session left from the case before. It is replaced on the
      // module thread, and the teardown destroys the last one.
      seIampClient_destroy(client_);
      client_ = seIampClient_create();
    });
    seIampClient_setServer(client_, kLoopback, server_.port());
    ASSERT_EQ(seIampClient_connect(client_), 0);
    ASSERT_TRUE(eventually([&] { return Services::count(c.event) == 1; }, std::chrono::seconds(10)));
    drain();
    EXPECT_EQ(Services::count(1), 0);
  }
}

TEST_F(IampSession, AClosingServerIsReconnectedAndSetUpAgain) {
  server_.configure(R"({"close_after": "ADD"})");
  connectAndSetUp();
  Owner &a = newOwner();
  seIampClient_add(client_, "ui://a.wav", 1, 10, 1, &a, Owner::callback);
  ASSERT_TRUE(eventually([&] { return Services::count(2) >= 1; }, std::chrono::seconds(10))) << Capture::all();
  // The first event of value 1 belongs to the set-up above. A second one means the client
  // reconnected by itself, as the test does not call connect again.
  ASSERT_TRUE(eventually([&] { return Services::count(1) >= 2; }, std::chrono::seconds(10))) << Capture::all();
  EXPECT_GE(server_.connections(), 2);
  const auto all = server_.requests();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[2].rfind("SETUP ", 0), 0u);
  // The sound outlived the connection; it ends for its owner with the client.
  destroyClient();
  EXPECT_TRUE(a.saw(3));
}

TEST_F(IampSession, AFrameLargerThanTheBufferDropsTheConnection) {
  connectAndSetUp();
  // The frame header is written by hand: IAMP, the type 1 and the payload length in eight digits,
  // so 13 bytes announce 20000 more.
  server_.inject("IAMP1" + std::string("00020000") + std::string(20000, 'x'));
  ASSERT_TRUE(eventually([&] { return Services::count(2) == 1; }, std::chrono::seconds(10))) << Capture::all();
  ASSERT_TRUE(eventually([&] { return server_.connections() == 2 && Services::count(1) == 2; }, std::chrono::seconds(10)));
}

TEST_F(IampSession, RefusedConnectionsPauseAfterTenAttemptsUntilTheNextConnect) {
  // A port nobody listens on: bind one, close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // back which.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  ::close(fd);
  seIampClient_setServer(client_, kLoopback, ntohs(sa.sin_port));
  auto failures = [] {
    const std::string all = Capture::all();
    int n = 0;
    for (size_t at = 0; (at = all.find("network_socket_connect fail!", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (int series = 1; series <= 2; ++series) {
    ASSERT_EQ(seIampClient_connect(client_), 0);
    ASSERT_TRUE(eventually([&] { return Services::count(2) == series; }, std::chrono::seconds(20)));
    drain();
    drain();
    // The captured log is never emptied between the series, so the total grows from 10 to 20. The
    // drains before the count would let an eleventh attempt show up.
    EXPECT_EQ(failures(), 10 * series);
  }
}

// A peer that never completes a connection: a listener with a full accept queue that it never
// serves, so further SYNs go unanswered. Ten attempts end within about ten seconds.
TEST_F(IampSession, AServerThatNeverAcceptsHoldsTheThreadAboutTenSeconds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
  std::vector<int> fillers;
  // Even a backlog of 0 lets Linux queue a connection, so several fillers are sent to use up the
  // room. They are non-blocking because some of them never get an answer.
  for (int i = 0; i < 4; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    fillers.push_back(f);
  }
  // The fillers need a moment to occupy the queue; a client that came first could be let in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  seIampClient_setServer(client_, kLoopback, ntohs(sa.sin_port));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(seIampClient_connect(client_), 0);
  // The limit is far above the 15 seconds checked below, so a slow run still ends with a measured
  // time.
  ASSERT_TRUE(eventually([&] { return Services::count(2) == 1; }, std::chrono::seconds(60)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GE(took, std::chrono::seconds(5));  // the attempts did wait: the peer never answered
  for (int f : fillers) ::close(f);
  ::close(listener);
}

// Handle calls from three threads while the module thread drains, reaps and calls owners back.
TEST_F(IampSession, HandleCallsFromThreeThreadsWhileTheHandlerServes) {
  connectAndSetUp();
  std::atomic<int> done{0};
  // The owners live in a deque, where adding at the end leaves earlier elements in place, so these
  // pointers stay valid.
  Owner *owners[3] = {&newOwner(), &newOwner(), &newOwner()};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const int id = seIampClient_add(client_, "ui://t.wav", 1, 10, t, owners[t], Owner::callback);
        // The calls follow the add without waiting for the server, so they can reach a sound that
        // has no mix id yet.
        seIampClient_pause(client_, id);
        seIampClient_setVolume(client_, id, "", 20 + i, 0);
        seIampClient_resume(client_, id);
        seIampClient_remove(client_, id);
        // True for i = 0, 7 and 14, so each thread pauses all sounds three times, those of the
        // other threads included.
        if (i % 7 == 0) seIampClient_pauseAll(client_);
      }
      ++done;
    });
  }
  // The threads must be finished before the client is destroyed, as they all call into it.
  for (auto &t : threads) t.join();
  ASSERT_EQ(done.load(), 3);
  // Every sound ends for its owner exactly once: removed by the server, or at the client's end.
  destroyClient();
  for (Owner *o : owners) {
    const auto c = o->eventCodes();
    // Each thread adds 20 sounds for its own owner: fewer ends would mean a lost sound, more a
    // sound ended twice.
    EXPECT_EQ(std::count(c.begin(), c.end(), 3), 20);
  }
}

}  // namespace

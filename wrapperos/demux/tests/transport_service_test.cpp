// The transport service end to end over the simulator's porting calls: a file tuner tuned
// through the service, its lock events, section filters with versions delivered through the
// direct callback and through a shared-memory ring announced on an event loop, pushed data,
// and a finalise that closes whatever is still open.
#include "mc_event.h"
#include "mc_transport.h"
#include "../src/mc_transport_ring.h"
#include "ts_section_writer.h"
#include "wbx_transport.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tsw::Bytes;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/mc-transport-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void writeBytes(const fs::path &p, const Bytes &b) {
  FILE *f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// PATs on PID 0 and private sections (table 0x90) on PID 0x100, repeated.
Bytes streamOf(uint16_t tsId, int repeats) {
  tsw::Packetizer pat(0x0000), priv(0x0100);
  Bytes out;
  for (int i = 0; i < repeats; ++i) {
    for (const Bytes &p : {pat.packets({tsw::pat(tsId, 1, {{1, 0x100}})}),
                           priv.packets({tsw::privateSection(0x90, 7, 2, 40, static_cast<uint8_t>(i))})})
      out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Everything the callbacks saw, with a wait for a condition over it.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::tuple<int, int, uint32_t>> tunerEvents;  // event, index, frequency
  struct Section {
    uintptr_t key;
    int version;
    Bytes data;
  };
  std::vector<Section> sections;
  struct RingEntry {
    int slot;
    int version;
    Bytes data;
  };
  std::vector<RingEntry> ring;
  int notices = 0;

  bool waitFor(const std::function<bool()> &pred, int seconds = 30) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(seconds), pred);
  }
};

Seen *g_seen = nullptr;
McTransportRing *g_ring = nullptr;

void onTuner(uintptr_t context, int event, int index, uint32_t frequency) {
  auto *s = reinterpret_cast<Seen *>(context);
  std::lock_guard<std::mutex> g(s->lock);
  s->tunerEvents.emplace_back(event, index, frequency);
  s->changed.notify_all();
}

void onSection(uintptr_t key, const uint8_t *data, int length, int version) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  g_seen->sections.push_back({key, version, Bytes(data, data + length)});
  g_seen->changed.notify_all();
}

// The ring's reader: drains the ring on each notice.
int onRingNotice(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != MC_TSPT_MSG_SECTION_READY) return 0;
  std::lock_guard<std::mutex> g(g_seen->lock);
  ++g_seen->notices;
  uint8_t buffer[4096];
  McTransportRingEntry e;
  int n;
  while ((n = McTransportRing_read(g_ring, &e, buffer, sizeof buffer)) >= 0)
    g_seen->ring.push_back({e.slot, e.version, Bytes(buffer, buffer + n)});
  EXPECT_EQ(n, MC_TRANSPORT_RING_EMPTY) << "the ring is never damaged";
  g_seen->changed.notify_all();
  return 0;
}

// The simulator's porting calls, windevice.ini with one file-list interface, the event
// manager with a reader loop on a thread of its own, and the service started.
struct Session {
  TempDir dir;
  Seen seen;
  std::thread loopThread;
  int loopId = 0;
  int handlerId = 0;

  explicit Session(const Bytes &stream) {
    g_seen = &seen;
    writeBytes(dir.path / "a.ts", stream);
    const std::string ini = "transport.interface = 1\n"
                            "transport.interface[0].device = FILELIST\n"
                            "transport.interface[0].type = cable\n"
                            "transport.interface[0].delivery = 1\n"
                            "transport.interface[0].delivery[0] = 474::" +
                            (dir.path / "a.ts").string() + "\n";
    writeBytes(dir.path / "windevice.ini", Bytes(ini.begin(), ini.end()));
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    WbxInifile_load(nullptr, (dir.path / "windevice.ini").c_str());
    EXPECT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    std::mutex m;
    std::condition_variable cv;
    loopThread = std::thread([&] {
      int id = McEventLoop_attachThread();
      McEventHandler h{0, onRingNotice};
      int handler = McEventLoop_addHandler(&h, __FILE__, __LINE__);
      {
        // Notified under the lock: the constructor's m and cv end with it, so this thread
        // must not touch them once the waiter can return.
        std::lock_guard<std::mutex> g(m);
        loopId = id;
        handlerId = handler;
        cv.notify_all();
      }
      McEventLoop_run();
      McEventLoop_detachThread();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return loopId != 0; });
    g.unlock();
    EXPECT_EQ(McTransport_initialize(), 0);
    EXPECT_EQ(McTransport_start(nullptr), 0);
  }

  ~Session() {
    // The reader loop ends first: a ring notice still queued for it must not be read after
    // finalise has unmapped the ring.
    McEventLoop_postQuit(loopId, 0);
    loopThread.join();
    EXPECT_EQ(McTransport_finalize(), 0);
    event_manager_finalize();
    WbxInifile_finalizeDevice();
    g_seen = nullptr;
    g_ring = nullptr;
  }

  // A ring announced on this session's loop with one filter writing into it, and a filter
  // delivering through the direct callback, both on demultiplexer `demuxIndex`.
  struct Filters {
    int shm = -1;
    McTransportFilter ring = nullptr, callback = nullptr;
    int ringSlot = -1, callbackSlot = -1;
  };
  Filters openFilters(const char *tag, int demuxIndex, uint32_t frequency, int ringSize) {
    Filters f;
    const std::string name = tag + std::to_string(getpid());
    f.shm = McTransportSharemem_open(name.c_str(), loopId, handlerId, ringSize, &g_ring);
    f.ring = McTransportFilter_create(f.shm, demuxIndex, frequency, loopId, handlerId, &f.ringSlot);
    f.callback = McTransportFilter_create(-1, demuxIndex, frequency, 0, 0, &f.callbackSlot);
    return f;
  }

  // The file tuner opened and tuned to the stream (lock events follow on this session).
  McTransportTuner tunedTuner(uint32_t frequency = 4740000) {
    McTransportTunerParams tp{onTuner, reinterpret_cast<uintptr_t>(&seen)};
    McTransportTuner tuner = McTransportTuner_open(1, &tp);
    const McTransportTuneBlock block{1, frequency, 6875, 3, {}};
    EXPECT_TRUE(tuner);
    EXPECT_EQ(McTransportTuner_tune(tuner, &block), 1);
    return tuner;
  }

  std::vector<std::tuple<int, int, uint32_t>> events() {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.tunerEvents;
  }
};

McTransportFilterParams sectionParams(uint16_t pid, uint8_t tableId) {
  McTransportFilterParams p{};
  p.pid = pid;
  p.depth = 1;
  p.type = 1;
  p.match[0] = tableId;
  p.mask[0] = 0xFF;
  return p;
}

McTransportTuneBlock cableBlock(uint32_t frequency) {
  return McTransportTuneBlock{1, frequency, 6875, 3, {}};
}

TEST(TransportService, TunesLocksAndDeliversThroughCallbackAndRing) {
  Session s(streamOf(0x0A0A, 400));

  McTransportSysInfo info{};
  ASSERT_EQ(McTransportSys_getInfo(&info), 0);
  EXPECT_EQ(info.tunerCount, 1);
  EXPECT_EQ(info.demuxCount, 2);
  McTransportNI nis[16];
  EXPECT_EQ(McTransportSys_enumNI(nis, 0), -1);
  ASSERT_EQ(McTransportSys_enumNI(nis, 16), 1);
  EXPECT_EQ(nis[0].deliveryType, 1u);
  EXPECT_EQ(nis[0].id, 1u);

  McTransportTunerParams tp{onTuner, reinterpret_cast<uintptr_t>(&s.seen)};
  McTransportTuner tuner = McTransportTuner_open(static_cast<int>(nis[0].id), &tp);
  ASSERT_TRUE(tuner);
  EXPECT_FALSE(McTransportTuner_open(1, &tp)) << "already open";
  McTransportDemux demux = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
  ASSERT_TRUE(demux);
  McTransportDemuxConstant constant{};
  ASSERT_EQ(McTransportDemux_getConstant(demux, &constant), 0);
  EXPECT_EQ(constant.portingHandle, 1);

  const McTransportTuneBlock block = cableBlock(4740000);
  ASSERT_EQ(McTransportTuner_tune(tuner, &block), 1);
  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.tunerEvents.size() >= 2; }));
  auto ev = s.events();
  EXPECT_EQ(ev[0], std::make_tuple(MC_TSPT_MSG_TUNER_LOCKING, 0, 4740000u));
  EXPECT_EQ(ev[1], std::make_tuple(MC_TSPT_MSG_TUNER_LOCK_SUCCESS, 0, 4740000u));
  McTransportFrontendState fe{};
  ASSERT_EQ(McTransportTuner_fstate(tuner, &fe), 0);
  EXPECT_EQ(fe.deliveryType, 1);
  EXPECT_EQ(fe.frequency, 4740000u);

  // The same request again is not tuned anew; the caller still hears of the lock.
  ASSERT_EQ(McTransportTuner_tune(tuner, &block), 1);
  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.tunerEvents.size() >= 3; }));
  EXPECT_EQ(std::get<0>(s.events()[2]), MC_TSPT_MSG_TUNER_LOCK_SUCCESS);

  // A ring for the PATs, the direct callback for the private sections.
  const Session::Filters f = s.openFilters("mctransport", 0, 4740000, 0x300000);
  ASSERT_GE(f.shm, 0);
  ASSERT_TRUE(f.ring && f.callback);
  EXPECT_NE(f.ringSlot, f.callbackSlot);
  McTransportFilter ringFilter = f.ring, callbackFilter = f.callback;
  const int ringSlot = f.ringSlot;
  const McTransportFilterParams patParams = sectionParams(0x0000, 0x00);
  const McTransportFilterParams privParams = sectionParams(0x0100, 0x90);
  ASSERT_EQ(McTransportFilter_start(ringFilter, 0, nullptr, &patParams, 3), 1);
  ASSERT_EQ(McTransportFilter_start(callbackFilter, 0x77, onSection, &privParams, 7), 1);

  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.ring.size() >= 3 && s.seen.sections.size() >= 3; }));
  {
    std::lock_guard<std::mutex> g(s.seen.lock);
    for (auto &e : s.seen.ring) {
      EXPECT_EQ(e.slot, ringSlot);
      EXPECT_EQ(e.version, 3);
      EXPECT_EQ(e.data, tsw::pat(0x0A0A, 1, {{1, 0x100}}));
    }
    for (auto &c : s.seen.sections) {
      EXPECT_EQ(c.key, 0x77u);
      EXPECT_EQ(c.version, 7);
      ASSERT_FALSE(c.data.empty());
      EXPECT_EQ(c.data[0], 0x90);
    }
    EXPECT_GE(s.seen.notices, 1);
  }

  // Restarted with version 8: a late stop of version 7 is refused, and from then on every
  // section carries 8.
  ASSERT_EQ(McTransportFilter_start(callbackFilter, 0x78, onSection, &privParams, 8), 1);
  EXPECT_EQ(McTransportFilter_stop(callbackFilter, 7), -1);
  size_t mark;
  {
    std::lock_guard<std::mutex> g(s.seen.lock);
    mark = s.seen.sections.size();
  }
  // Sections of the old run may still be on their way; once the first of version 8 is
  // delivered, no older one follows.
  auto firstNew = [&] {
    for (size_t i = mark; i < s.seen.sections.size(); ++i)
      if (s.seen.sections[i].version == 8) return i;
    return s.seen.sections.size();
  };
  ASSERT_TRUE(s.seen.waitFor([&] { return firstNew() + 3 <= s.seen.sections.size(); }));
  {
    std::lock_guard<std::mutex> g(s.seen.lock);
    for (size_t i = firstNew(); i < s.seen.sections.size(); ++i) {
      EXPECT_EQ(s.seen.sections[i].version, 8);
      EXPECT_EQ(s.seen.sections[i].key, 0x78u);
    }
  }
  EXPECT_EQ(McTransportFilter_stop(callbackFilter, 8), 0);
  // Finalise with the tuner, demux, ring and filters still open: everything is closed.
}

// A demultiplexer opened for the tuner's data before the tuner is open (the A/V manager opens
// demultiplexer 0 at start-up, long before the DVB core opens the tuner) is bound to the tuner
// once it opens: a later user of the same demultiplexer gets the stream's sections.
TEST(TransportService, ADemultiplexerOpenedBeforeItsTunerGetsTheStreamOnceTheTunerOpens) {
  Session s(streamOf(0x0B0B, 400));
  McTransportDemux early = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
  ASSERT_TRUE(early);
  ASSERT_TRUE(s.tunedTuner());
  McTransportDemux late = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
  ASSERT_TRUE(late);
  const Session::Filters f = s.openFilters("mcearly", 0, 4740000, 0x10000);
  ASSERT_GE(f.shm, 0);
  const McTransportFilterParams patParams = sectionParams(0x0000, 0x00);
  ASSERT_EQ(McTransportFilter_start(f.ring, 0, nullptr, &patParams, 1), 1);
  ASSERT_TRUE(s.seen.waitFor([&] { return !s.seen.ring.empty(); }));
  std::lock_guard<std::mutex> g(s.seen.lock);
  EXPECT_EQ(s.seen.ring[0].data, tsw::pat(0x0B0B, 1, {{1, 0x100}}));
}

// The shell's file dialog switches the file tuner to a file that does not exist and back:
// the service reports the signal lost, then regained.
TEST(TransportService, ALostStreamIsReportedAndItsReturnToo) {
  Session s(streamOf(1, 50));
  ASSERT_TRUE(s.tunedTuner());
  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.tunerEvents.size() >= 2; }));
  WbxTransport_setFileSource((s.dir.path / "missing.ts").c_str());
  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.tunerEvents.size() >= 3; }));
  WbxTransport_setFileSource((s.dir.path / "a.ts").c_str());
  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.tunerEvents.size() >= 4; }));
  const auto ev = s.events();
  EXPECT_EQ(std::get<0>(ev[1]), MC_TSPT_MSG_TUNER_LOCK_SUCCESS);
  EXPECT_EQ(ev[2], std::make_tuple(MC_TSPT_MSG_TUNER_SIGNAL_LOST, 0, 4740000u));
  EXPECT_EQ(ev[3], std::make_tuple(MC_TSPT_MSG_TUNER_SIGNAL_REGAINED, 0, 4740000u));
}

TEST(TransportService, AFrequencyWithoutStreamReportsLockFailed) {
  Session s(streamOf(1, 10));
  McTransportTunerParams tp{onTuner, reinterpret_cast<uintptr_t>(&s.seen)};
  McTransportTuner tuner = McTransportTuner_open(1, &tp);
  ASSERT_TRUE(tuner);
  const McTransportTuneBlock block = cableBlock(4900000);  // not in the delivery list
  ASSERT_EQ(McTransportTuner_tune(tuner, &block), 1);
  ASSERT_TRUE(s.seen.waitFor([&] { return s.seen.tunerEvents.size() >= 2; }));
  EXPECT_EQ(std::get<0>(s.events()[1]), MC_TSPT_MSG_TUNER_LOCK_FAILED);
  const McTransportTuneBlock satellite{2, 117780000, 27500, 2, {}};
  EXPECT_EQ(McTransportTuner_tune(tuner, &satellite), 0) << "a cable interface refuses it";
  EXPECT_EQ(McTransportTuner_close(tuner), 0);
  EXPECT_EQ(McTransportTuner_close(tuner), -1);
}

// Pushed data, two filters on one PID (one porting channel), and a ring too small for all
// sections: it wraps many times, every entry read is whole, and what did not fit is counted.
TEST(TransportService, PushedDataThroughASmallWrappingRing) {
  Session s(streamOf(1, 10));
  McTransportDemux demux = McTransportDemux_open(1, MC_TRANSPORT_SRC_PUSH);
  ASSERT_TRUE(demux);
  const Session::Filters f = s.openFilters("mctransportsmall", 1, 0, 1024);
  ASSERT_GE(f.shm, 0);
  const int slotA = f.ringSlot;
  const McTransportFilterParams params = sectionParams(0x0100, 0x90);
  ASSERT_EQ(McTransportFilter_start(f.ring, 0, nullptr, &params, 1), 1);
  ASSERT_EQ(McTransportFilter_start(f.callback, 1, onSection, &params, 1), 1);

  const Bytes ts = streamOf(2, 300);
  size_t pos = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pos < ts.size() && std::chrono::steady_clock::now() < deadline) {
    const int n = McTransportDemux_push(demux, ts.data() + pos, static_cast<int>(std::min<size_t>(ts.size() - pos, 188 * 50)));
    pos += static_cast<size_t>(n);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(pos, ts.size());
  // Wait until delivery has settled on both paths. Under a burst on a loaded machine
  // either path may lose sections, so the two totals are not compared; what matters here
  // is that the ring wrapped and every entry read from it is whole.
  size_t lastSections = 0, lastRing = 0;
  bool settled = false;
  for (int round = 0; round < 100 && !settled; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> g(s.seen.lock);
    const size_t sections = s.seen.sections.size();
    const size_t ring = s.seen.ring.size() + g_ring->dropped;
    settled = sections > 0 && ring > 0 && sections == lastSections && ring == lastRing;
    lastSections = sections;
    lastRing = ring;
  }
  ASSERT_TRUE(settled);
  std::lock_guard<std::mutex> g(s.seen.lock);
  EXPECT_GT(s.seen.ring.size(), 1024u / 80) << "more entries than fit at once: the ring wrapped";
  for (auto &e : s.seen.ring) {
    EXPECT_EQ(e.slot, slotA);
    ASSERT_EQ(e.data.size(), s.seen.sections[0].data.size());
    EXPECT_EQ(e.data[0], 0x90);
  }
}

TEST(TransportService, BadFilterParametersAreRefused) {
  Session s(streamOf(1, 10));
  ASSERT_TRUE(McTransportDemux_open(1, MC_TRANSPORT_SRC_PUSH));
  EXPECT_FALSE(McTransportFilter_create(-1, 0, 0, 0, 0, nullptr)) << "demux 0 is not open";
  EXPECT_FALSE(McTransportFilter_create(9, 1, 0, 0, 0, nullptr)) << "no such ring";
  McTransportFilter f = McTransportFilter_create(-1, 1, 0, 0, 0, nullptr);
  ASSERT_TRUE(f);
  struct Case {
    const char *name;
    void (*change)(McTransportFilterParams &);
  } cases[] = {
      {"pid", [](McTransportFilterParams &p) { p.pid = 0x2000; }},
      {"depth", [](McTransportFilterParams &p) { p.depth = 17; }},
      {"type 0", [](McTransportFilterParams &p) { p.type = 0; }},
      {"type 15", [](McTransportFilterParams &p) { p.type = 15; }},
      {"flags", [](McTransportFilterParams &p) { p.flags = 0x400; }},
      {"buffer not a power of two", [](McTransportFilterParams &p) { p.bufferSize = 12288; }},
      {"buffer too small", [](McTransportFilterParams &p) { p.bufferSize = 2048; }},
      {"buffer too large", [](McTransportFilterParams &p) { p.bufferSize = 4194304; }},
  };
  for (const auto &c : cases) {
    McTransportFilterParams p = sectionParams(0x100, 0x90);
    c.change(p);
    EXPECT_EQ(McTransportFilter_start(f, 0, onSection, &p, 1), 0) << c.name;
  }
  McTransportFilterParams ok = sectionParams(0x100, 0x90);
  ok.bufferSize = 2097152;
  EXPECT_EQ(McTransportFilter_start(f, 0, onSection, &ok, 1), 1);
  EXPECT_EQ(McTransportFilter_destroy(f), 0);
  EXPECT_EQ(McTransportFilter_destroy(f), -1);
  EXPECT_EQ(McTransportSharemem_close(3), -1);
}


// Pushes `ts` whole into a demultiplexer bound to pushed data.
void pushAll(McTransportDemux demux, const Bytes &ts) {
  size_t pos = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pos < ts.size() && std::chrono::steady_clock::now() < deadline) {
    const int n = McTransportDemux_push(demux, ts.data() + pos, static_cast<int>(ts.size() - pos));
    pos += static_cast<size_t>(n);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(pos, ts.size());
}

size_t countWithKey(Seen &seen, uintptr_t key) {
  size_t n = 0;
  for (auto &c : seen.sections) n += c.key == key;
  return n;
}

// Two users of demultiplexer 0 (the DVB device and the A/V manager, say): one porting
// demultiplexer, each user's filters deliver, and closing one leaves the other's running.
TEST(TransportService, TwoUsersShareADemultiplexer) {
  Session s(streamOf(0x0A0A, 400));
  ASSERT_TRUE(s.tunedTuner());

  McTransportDemux a = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
  McTransportDemux b = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  McTransportDemuxConstant ca{}, cb{};
  ASSERT_EQ(McTransportDemux_getConstant(a, &ca), 0);
  ASSERT_EQ(McTransportDemux_getConstant(b, &cb), 0);
  EXPECT_EQ(ca.portingHandle, cb.portingHandle) << "one porting demultiplexer";

  McTransportFilter fa = McTransportDemux_createFilter(a, -1, 4740000, 0, 0, nullptr);
  McTransportFilter fb = McTransportDemux_createFilter(b, -1, 4740000, 0, 0, nullptr);
  McTransportFilter shared = McTransportFilter_create(-1, 0, 4740000, 0, 0, nullptr);
  ASSERT_TRUE(fa && fb && shared);
  const McTransportFilterParams pat = sectionParams(0x0000, 0x00), priv = sectionParams(0x0100, 0x90);
  ASSERT_EQ(McTransportFilter_start(fa, 1, onSection, &pat, 1), MC_TRANSPORT_START_OK);
  ASSERT_EQ(McTransportFilter_start(fb, 2, onSection, &priv, 1), MC_TRANSPORT_START_OK);
  ASSERT_EQ(McTransportFilter_start(shared, 3, onSection, &priv, 1), MC_TRANSPORT_START_OK);
  ASSERT_TRUE(s.seen.waitFor([&] {
    return countWithKey(s.seen, 1) >= 3 && countWithKey(s.seen, 2) >= 3 && countWithKey(s.seen, 3) >= 3;
  }));

  ASSERT_EQ(McTransportDemux_close(a), 0);
  EXPECT_EQ(McTransportFilter_destroy(fa), -1) << "the closing user's filter went with it";
  EXPECT_EQ(McTransportDemux_close(a), -1);
  size_t b0, shared0;
  {
    std::lock_guard<std::mutex> g(s.seen.lock);
    b0 = countWithKey(s.seen, 2);
    shared0 = countWithKey(s.seen, 3);
  }
  ASSERT_TRUE(s.seen.waitFor([&] { return countWithKey(s.seen, 2) >= b0 + 3 && countWithKey(s.seen, 3) >= shared0 + 3; }))
      << "the other user's filters and those of the index keep running";
  EXPECT_EQ(McTransportDemux_getConstant(b, &cb), 0);

  ASSERT_EQ(McTransportDemux_close(b), 0);
  EXPECT_EQ(McTransportFilter_destroy(fb), -1);
  EXPECT_EQ(McTransportFilter_destroy(shared), -1) << "the last close takes the index's filters";
  EXPECT_FALSE(McTransportFilter_create(-1, 0, 0, 0, 0, nullptr)) << "demultiplexer 0 is closed";
  McTransportDemux again = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
  ASSERT_TRUE(again);
  McTransportDemuxConstant c2{};
  ASSERT_EQ(McTransportDemux_getConstant(again, &c2), 0);
  EXPECT_EQ(c2.portingHandle, ca.portingHandle);
}

// 64 filters per demultiplexer (all on one PID: one porting channel); the 65th is refused
// with an answer of its own, which a freed filter turns into a start.
TEST(TransportService, SixtyFourFiltersThenARefusalToRetry) {
  Session s(streamOf(1, 10));
  ASSERT_TRUE(McTransportDemux_open(1, MC_TRANSPORT_SRC_PUSH));
  const McTransportFilterParams params = sectionParams(0x0100, 0x90);
  std::vector<McTransportFilter> filters;
  for (int i = 0; i < 65; ++i) filters.push_back(McTransportFilter_create(-1, 1, 0, 0, 0, nullptr));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(McTransportFilter_start(filters[i], 0, onSection, &params, 1), 1) << i;
  EXPECT_EQ(McTransportFilter_start(filters[64], 0, onSection, &params, 1), MC_TRANSPORT_START_NO_FILTER);
  McTransportFilterParams bad = params;
  bad.type = 0;
  EXPECT_EQ(McTransportFilter_start(filters[64], 0, onSection, &bad, 1), MC_TRANSPORT_START_FAILED)
      << "bad parameters answer otherwise";
  ASSERT_EQ(McTransportFilter_destroy(filters[10]), 0);
  EXPECT_EQ(McTransportFilter_start(filters[64], 0, onSection, &params, 1), MC_TRANSPORT_START_OK);
}

Bytes sdtBody(uint16_t onid, uint8_t tag) { return {static_cast<uint8_t>(onid >> 8), static_cast<uint8_t>(onid), 0xFF, 0x00, tag, 0xFC, 0x00}; }

McTransportFilterParams tableParams(uint16_t pid, uint8_t tableId) {
  McTransportFilterParams p = sectionParams(pid, tableId);
  p.type = MC_TRANSPORT_FILTER_TABLE_TYPE;
  p.flags = MC_TRANSPORT_FLAG_WHOLE_TABLE;
  return p;
}

// Whole-table filters over pushed cycles of an SDT actual of three sections, an SDT other
// of three transport streams and a BAT of two bouquets (one of two sections whose
// descriptor lengths differ): one delivery per sub-table, the end (null on the callback,
// an entry of length 0 in the ring), then nothing, while a per-section filter on the same
// PID goes on.
TEST(TransportService, WholeTablesThenTheEndOfTheTable) {
  Session s(streamOf(1, 10));
  McTransportDemux demux = McTransportDemux_open(1, MC_TRANSPORT_SRC_PUSH);
  ASSERT_TRUE(demux);
  const std::vector<Bytes> actual = {tsw::longSection(0x42, 5, 1, 0, 2, sdtBody(0x20, 1)),
                                     tsw::longSection(0x42, 5, 1, 1, 2, sdtBody(0x20, 2)),
                                     tsw::longSection(0x42, 5, 1, 2, 2, sdtBody(0x20, 3))};
  const std::vector<Bytes> other = {tsw::longSection(0x46, 6, 2, 0, 0, sdtBody(0x20, 4)),
                                    tsw::longSection(0x46, 7, 2, 0, 0, sdtBody(0x20, 5)),
                                    tsw::longSection(0x46, 8, 2, 0, 0, sdtBody(0x20, 6))};
  const std::vector<Bytes> bat = {tsw::longSection(0x4A, 0x101, 0, 0, 1, {0xF0, 0x02, 0x40, 0x00}),
                                  tsw::longSection(0x4A, 0x101, 0, 1, 1, {0xF0, 0x00}),
                                  tsw::longSection(0x4A, 0x102, 0, 0, 0, {0xF0, 0x00})};
  std::vector<Bytes> cycle = {actual[0], other[0], bat[0], actual[1], other[1], bat[1], actual[2], other[2], bat[2]};

  const Session::Filters f = s.openFilters("mctables", 1, 0, 0x10000);
  ASSERT_GE(f.shm, 0);
  McTransportFilter sdtActual = McTransportFilter_create(-1, 1, 0, 0, 0, nullptr);
  McTransportFilter batFilter = McTransportFilter_create(-1, 1, 0, 0, 0, nullptr);
  McTransportFilter each = f.callback;
  const McTransportFilterParams pActual = tableParams(0x11, 0x42), pOther = tableParams(0x11, 0x46),
                                pBat = tableParams(0x11, 0x4A);
  McTransportFilterParams pEach = sectionParams(0x11, 0x42);
  pEach.mask[0] = 0x00;  // every section of the PID
  ASSERT_EQ(McTransportFilter_start(sdtActual, 1, onSection, &pActual, 1), 1);
  ASSERT_EQ(McTransportFilter_start(batFilter, 2, onSection, &pBat, 1), 1);
  ASSERT_EQ(McTransportFilter_start(f.ring, 0, nullptr, &pOther, 4), 1);
  ASSERT_EQ(McTransportFilter_start(each, 9, onSection, &pEach, 1), 1);

  tsw::Packetizer packets(0x11);
  for (int round = 0; round < 4; ++round) pushAll(demux, packets.packets(cycle));
  ASSERT_TRUE(s.seen.waitFor([&] { return countWithKey(s.seen, 9) == 4 * cycle.size(); }));
  // Four more cycles: nothing more for the table filters. The ring is read on its notices,
  // apart from the direct callbacks: its four entries are waited for too.
  for (int round = 0; round < 4; ++round) pushAll(demux, packets.packets(cycle));
  ASSERT_TRUE(s.seen.waitFor([&] { return countWithKey(s.seen, 9) == 8 * cycle.size() && s.seen.ring.size() >= 4; }));

  std::lock_guard<std::mutex> g(s.seen.lock);
  auto deliveries = [&](uintptr_t key) {
    std::vector<Bytes> out;
    for (auto &c : s.seen.sections)
      if (c.key == key) out.push_back(c.data);
    return out;
  };
  auto cat = [](std::vector<Bytes> parts) {
    Bytes out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_EQ(deliveries(1), (std::vector<Bytes>{cat(actual), Bytes{}}));
  EXPECT_EQ(deliveries(2), (std::vector<Bytes>{cat({bat[0], bat[1]}), bat[2], Bytes{}}));
  std::vector<Bytes> ring;
  for (auto &e : s.seen.ring) {
    EXPECT_EQ(e.version, 4);
    ring.push_back(e.data);
  }
  EXPECT_EQ(ring, (std::vector<Bytes>{other[0], other[1], other[2], Bytes{}}))
      << "an entry of length 0 ends the table in the ring";
}

// A sub-table that finds no room in the ring is lost for that cycle only: no end of table
// follows until it has gone in. The ring (80 bytes, read by the test between cycles) holds
// bouquet 0x102 (32 bytes with its header) but not then bouquet 0x101 (48) as well.
TEST(TransportService, ASubTableWithoutRingRoomComesAgainBeforeTheEnd) {
  Session s(streamOf(1, 10));
  McTransportDemux demux = McTransportDemux_open(1, MC_TRANSPORT_SRC_PUSH);
  ASSERT_TRUE(demux);
  McTransportRing *ring = nullptr;
  const std::string name = "mcringroom" + std::to_string(getpid());
  const int shm = McTransportSharemem_open(name.c_str(), 0, 0, 80, &ring);  // nobody is told
  ASSERT_GE(shm, 0);
  McTransportFilter table = McTransportFilter_create(shm, 1, 0, 0, 0, nullptr);
  McTransportFilter each = McTransportFilter_create(-1, 1, 0, 0, 0, nullptr);
  ASSERT_TRUE(table && each);
  const McTransportFilterParams pBat = tableParams(0x11, 0x4A);
  const McTransportFilterParams pEach = sectionParams(0x11, 0x4A);
  ASSERT_EQ(McTransportFilter_start(table, 0, nullptr, &pBat, 2), 1);
  ASSERT_EQ(McTransportFilter_start(each, 9, onSection, &pEach, 1), 1);
  const Bytes b0 = tsw::longSection(0x4A, 0x102, 0, 0, 0, {0xF0, 0x00});
  const Bytes a0 = tsw::longSection(0x4A, 0x101, 0, 0, 1, {0xF0, 0x02, 0x40, 0x00});
  const Bytes a1 = tsw::longSection(0x4A, 0x101, 0, 1, 1, {0xF0, 0x00});
  tsw::Packetizer packets(0x11);
  size_t pushed = 0;
  auto cycle = [&] {
    pushAll(demux, packets.packets({b0, a0, a1}));
    pushed += 3;
    return s.seen.waitFor([&] { return countWithKey(s.seen, 9) == pushed; });
  };
  auto readAll = [&] {
    std::vector<Bytes> out;
    McTransportRingEntry e{};
    uint8_t buffer[256];
    int n;
    while ((n = McTransportRing_read(ring, &e, buffer, sizeof buffer)) >= 0) out.emplace_back(buffer, buffer + n);
    EXPECT_EQ(n, MC_TRANSPORT_RING_EMPTY);
    return out;
  };
  Bytes a = a0;
  a.insert(a.end(), a1.begin(), a1.end());

  ASSERT_TRUE(cycle());
  EXPECT_EQ(readAll(), std::vector<Bytes>{b0}) << "bouquet 0x101 found no room";
  EXPECT_EQ(McTransportFilter_dropped(table), 1);
  ASSERT_TRUE(cycle());
  EXPECT_EQ(readAll(), std::vector<Bytes>{a}) << "collected again; no end before it went in";
  ASSERT_TRUE(cycle());
  EXPECT_EQ(readAll(), std::vector<Bytes>{Bytes{}}) << "the end of the table";
  ASSERT_TRUE(cycle());
  EXPECT_TRUE(readAll().empty());
}

// The ring reader tells an entry of length 0 from an empty ring.
TEST(TransportService, RingReaderTellsAnEmptyEntryFromAnEmptyRing) {
  Session s(streamOf(1, 10));
  McTransportRing *ring = nullptr;
  const std::string name = "mcringread" + std::to_string(getpid());
  const int shm = McTransportSharemem_open(name.c_str(), s.loopId, 0, 4096, &ring);
  ASSERT_GE(shm, 0);
  McTransportRingEntry e{};
  uint8_t buffer[16];
  EXPECT_EQ(McTransportRing_read(ring, &e, buffer, sizeof buffer), MC_TRANSPORT_RING_EMPTY);
  // An entry of length 0 as the service writes it: header only.
  const McTransportRingEntry end{3, 0, 7, 0, 0};
  std::memcpy(ring->data, &end, sizeof end);
  ring->writeOffset = sizeof end;
  EXPECT_EQ(McTransportRing_read(ring, &e, buffer, sizeof buffer), 0);
  EXPECT_EQ(e.slot, 3);
  EXPECT_EQ(e.version, 7);
  EXPECT_EQ(McTransportRing_read(ring, &e, buffer, sizeof buffer), MC_TRANSPORT_RING_EMPTY);
  EXPECT_EQ(McTransportSharemem_close(shm), 0);
}

// The tuner events the DVB core acts on, by value.
TEST(TransportService, TunerEventValuesAreFixed) {
  EXPECT_EQ(MC_TSPT_MSG_TUNER_LOCKING, 0x4001);
  EXPECT_EQ(MC_TSPT_MSG_TUNER_LOCK_SUCCESS, 0x4002);
  EXPECT_EQ(MC_TSPT_MSG_TUNER_LOCK_FAILED, 0x4003);
  EXPECT_EQ(MC_TSPT_MSG_TUNER_SIGNAL_REGAINED, 0x4004);
  EXPECT_EQ(MC_TSPT_MSG_TUNER_SIGNAL_LOST, 0x4005);
}

// The ring's offsets sit in shared memory: a write offset beyond the ring is never a place to
// write (the ring is emptied at the reader's place), a read offset beyond it drops the section
// until the reader has reset itself.
TEST(TransportRing, DamagedOffsetsAreNeverAPlaceToWrite) {
  std::vector<uint8_t> memory(sizeof(McTransportRing) + 256);
  auto *ring = reinterpret_cast<McTransportRing *>(memory.data());
  ring->size = 256;
  const uint8_t section[8] = {0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x45, 0x00};
  uint8_t buffer[64];
  McTransportRingEntry entry{};
  ring->writeOffset = 9999;
  ASSERT_TRUE(McTransportRing_write(ring, 1, 1, section, sizeof section));
  EXPECT_LE(ring->writeOffset, 256u);
  ASSERT_EQ(McTransportRing_read(ring, &entry, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::memcmp(buffer, section, 8), 0);
  ring->readOffset = 5000;
  EXPECT_FALSE(McTransportRing_write(ring, 1, 1, section, sizeof section));
  EXPECT_EQ(McTransportRing_read(ring, &entry, buffer, sizeof buffer), -1) << "damaged: the reader resets";
  ASSERT_TRUE(McTransportRing_write(ring, 2, 1, section, sizeof section));
  EXPECT_EQ(McTransportRing_read(ring, &entry, buffer, sizeof buffer), 8);
  EXPECT_EQ(entry.slot, 2);
}

}  // namespace

// The porting engine compares section bytes 0 to 5; the service compares bytes 6 to 15 of a
// deeper pattern with the same rule: a section number (byte 6), a body byte (12) with
// exclusion, and a pattern whose deep bytes have mask 0 (everything passes).
TEST(TransportService, PatternBytesSixToFifteen) {
  Session s(streamOf(1, 10));
  McTransportDemux demux = McTransportDemux_open(1, MC_TRANSPORT_SRC_PUSH);
  ASSERT_TRUE(demux);
  const std::vector<Bytes> sdt = {tsw::longSection(0x42, 5, 1, 0, 2, sdtBody(0x20, 1)),
                                  tsw::longSection(0x42, 5, 1, 1, 2, sdtBody(0x20, 2)),
                                  tsw::longSection(0x42, 5, 1, 2, 2, sdtBody(0x20, 3))};
  McTransportFilterParams bySection = sectionParams(0x11, 0x42);
  bySection.depth = 7;
  bySection.match[6] = 1;
  bySection.mask[6] = 0xFF;
  McTransportFilterParams notTag2 = sectionParams(0x11, 0x42);
  notTag2.depth = 16;
  notTag2.match[12] = 2;
  notTag2.mask[12] = 0xFF;
  notTag2.exclusion[12] = 0xFF;
  McTransportFilterParams all = sectionParams(0x11, 0x42);
  all.depth = 16;
  all.match[9] = 0x55;  // not looked at: mask 0
  const McTransportFilterParams *params[] = {&bySection, &notTag2, &all};
  for (uintptr_t key = 1; key <= 3; ++key) {
    McTransportFilter f = McTransportFilter_create(-1, 1, 0, 0, 0, nullptr);
    ASSERT_TRUE(f);
    ASSERT_EQ(McTransportFilter_start(f, key, onSection, params[key - 1], 1), MC_TRANSPORT_START_OK);
  }
  tsw::Packetizer packets(0x11);
  for (int round = 0; round < 2; ++round) pushAll(demux, packets.packets(sdt));
  ASSERT_TRUE(s.seen.waitFor([&] {
    return countWithKey(s.seen, 1) >= 2 && countWithKey(s.seen, 2) >= 4 && countWithKey(s.seen, 3) >= 6;
  }));
  std::lock_guard<std::mutex> g(s.seen.lock);
  std::vector<Bytes> one, two;
  for (auto &c : s.seen.sections) {
    if (c.key == 1) one.push_back(c.data);
    if (c.key == 2) two.push_back(c.data);
  }
  EXPECT_EQ(one, (std::vector<Bytes>{sdt[1], sdt[1]}));
  EXPECT_EQ(two, (std::vector<Bytes>{sdt[0], sdt[2], sdt[0], sdt[2]}));
}

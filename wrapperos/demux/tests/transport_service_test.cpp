// The transport service end to end over the simulator's porting calls: a file tuner tuned
// through the service, its lock events, section filters with versions delivered through the
// direct callback and through a shared-memory ring announced on an event loop, pushed data,
// and a finalise that closes whatever is still open.
#include "mc_event.h"
#include "mc_transport.h"
#include "ts_section_writer.h"
#include "wbx_transport.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <chrono>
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
  while ((n = McTransportRing_read(g_ring, &e, buffer, sizeof buffer)) > 0)
    g_seen->ring.push_back({e.slot, e.version, Bytes(buffer, buffer + n)});
  EXPECT_EQ(n, 0) << "the ring is never damaged";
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

// The shell's file dialog switches the file tuner to a file that does not exist and back:
// the service reports the signal lost, then regained.
TEST(TransportService, ALostStreamIsReportedAndItsReturnToo) {
  Session s(streamOf(1, 50));
  McTransportTunerParams tp{onTuner, reinterpret_cast<uintptr_t>(&s.seen)};
  McTransportTuner tuner = McTransportTuner_open(1, &tp);
  ASSERT_TRUE(tuner);
  const McTransportTuneBlock block = cableBlock(4740000);
  ASSERT_EQ(McTransportTuner_tune(tuner, &block), 1);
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

}  // namespace

// Carousel file downloads over the real stack: the dump tool's two fixture streams played by
// the simulator's file tuner as chan_259.ts and chan_267.ts through the transport service, the
// DVB shell with its real SI engine, search manager and "PSI" device, and the DVB message
// module's relay of the tuner's answers. The DSM-CC manager is a recording double behind the
// parts seam, so that these cases see what the SI engine hands it and its queue's bounds; the
// same request served by the real manager, its file reaching the cache, is in the carousel
// library's tests (dvb/dsmcc/tests/dsmcc_download_search_test.cpp), which may link it. A download is asked for as a carousel URL handler asks: through slot 62 of the
// "dvbcore" table under the dvbcore lock; its callback runs on the shell loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvb_real_stack_env.h"
#include "dvb_search.h"
#include "dvb_si_url.h"
#include "dvbc_search.h"
#include "dvbcore_interface.h"

namespace dvbtest {
namespace {

constexpr uint32_t k267 = 0x02670000;

// What the test saw, in order: the SI manager's 1008 and 1052 on their way to the DVB message
// module, the downloads the DSM-CC double was asked to start and the requesters' callbacks.
struct Seen {
  std::string what;
  uintptr_t a = 0, b = 0, c = 0;
  bool operator==(const Seen &o) const { return what == o.what && a == o.a && b == o.b && c == o.c; }
};
std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << "{" << s.what << " 0x" << std::hex << s.a << " 0x" << s.b << " 0x" << s.c << std::dec << "}";
}

std::mutex g_lock;
std::vector<Seen> g_seen;
std::vector<uintptr_t> g_timeouts;
DvbShellModule g_relay{};

void see(Seen s) {
  std::lock_guard<std::mutex> g(g_lock);
  g_seen.push_back(std::move(s));
}
std::vector<Seen> seen() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_seen;
}
bool sawMessage(uintptr_t code) {
  for (const Seen &s : seen())
    if (s.what == "message" && s.a == code) return true;
  return false;
}
// The parameter of the first 1052 (the search's result), or -1.
intptr_t searchResult() {
  for (const Seen &s : seen())
    if (s.what == "message" && s.a == 1052) return static_cast<intptr_t>(s.b);
  return -1;
}

// The DSM-CC manager's download start and properties.
intptr_t downloadStart(const char *address, uintptr_t handle, uintptr_t operate, int flags, void *) {
  see({std::string("download ") + address, handle, operate, static_cast<uintptr_t>(static_cast<intptr_t>(flags))});
  return 77;
}
int downloadSetProperty(intptr_t download, int kind, uintptr_t value) {
  if (download == 77 && kind == 1) {
    std::lock_guard<std::mutex> g(g_lock);
    g_timeouts.push_back(value);
  }
  return 0;
}
int downloaded(uintptr_t handle, uintptr_t operate, uintptr_t value, uintptr_t status) {
  see({"callback " + std::to_string(value), handle, operate, status});
  return 0;
}
// On the shell loop: the SI manager's messages on their way to the DVB message module.
int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
  if (kind == 256 && (p1 == 1008 || p1 == 1052)) see({"message", p1, p2});
  return g_relay.proc ? g_relay.proc(handle, kind, p1, p2) : 0;
}

DvbSiPartsNeighbour g_dsmcc{};

class DownloadOnTheFileTuner : public RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_seen.clear();
      g_timeouts.clear();
    }
    g_dsmcc = DvbSiPartsNeighbour{};
    g_dsmcc.dsmccDownloadStart = downloadStart;
    g_dsmcc.dsmccDownloadSetProperty = downloadSetProperty;
    ASSERT_NO_FATAL_FAILURE(startRealStack({{259, DVBCORE_CHAN_259}, {267, DVBCORE_CHAN_267}},
                                           {.configuration = true, .parts = &g_dsmcc}));
    watchModule(watch, &g_relay);
  }
  void TearDown() override {
    unwatchModule();
    stopRealStack();
    ShellTest::TearDown();
  }
  static intptr_t download(const char *address, uintptr_t handle, uintptr_t operate, int timeout) {
    return fileDownload(address, handle, operate, timeout, downloaded);
  }
  // Polls `done` for up to a minute.
  static bool waitFor(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int queued() {
    int n = 0;
    locked([&] { n = dvbsi_downloadCount(si_); });
    return n;
  }
  int32_t searchMode() {
    int32_t mode = 0;
    locked([&] { mode = DvbSiManager_searchValue(si_, 1); });
    return mode;
  }
};

// Service 201 of the second file (transport_stream_id 602 of network 8) is not known before:
// the request waits while a hidden manual search tunes 267 MHz; once the stream's tables are in
// the carousel download starts on the DSM-CC manager with the stream's ids, the address's
// component tag and file, and the request's time-out, and the callback is left to it.
TEST_F(DownloadOnTheFileTuner, ARequestForTheSecondFileIsServedByItsHiddenSearch) {
  EXPECT_EQ(download("delivery://267000.6875.64QAM.201.12/app/index.htm", 7, 8, 60000), 1001);
  locked([&] {
    EXPECT_EQ(DvbSiManager_searchValue(si_, 1), 2) << "a manual search";
    EXPECT_NE(DvbSiManager_getHiddenSearchFlag(si_), 0);
  });
  EXPECT_EQ(download("delivery://267000.6875.64QAM.202.12/b.htm", 9, 10, 0), -4) << "refused while it searches";
  ASSERT_TRUE(waitFor([&] { return sawMessage(1052); })) << ::testing::PrintToString(seen());
  ASSERT_TRUE(waitFor([&] { return queued() == 0; }));
  EXPECT_EQ(searchResult(), DVB_SEARCH_HIDDEN_DONE);
  std::vector<Seen> downloads, callbacks;
  for (const Seen &s : seen()) {
    if (s.what.rfind("download ", 0) == 0) downloads.push_back(s);
    if (s.what.rfind("callback ", 0) == 0) callbacks.push_back(s);
  }
  ASSERT_EQ(downloads, (std::vector<Seen>{{"download dvb://8.25a.c9.c/app/index.htm", 7, 8, static_cast<uintptr_t>(-1)}}))
      << ::testing::PrintToString(seen());
  EXPECT_TRUE(callbacks.empty()) << ::testing::PrintToString(seen());
  // Served at the stream's PSI ready (1008 with transport_stream_id 602), before the search's
  // result.
  const std::vector<Seen> all = seen();
  const auto at = [&](const Seen &wanted) { return std::find(all.begin(), all.end(), wanted) - all.begin(); };
  EXPECT_LT(at({"message", 1008, 602}), at(downloads.at(0))) << ::testing::PrintToString(all);
  EXPECT_LT(at(downloads.at(0)), at({"message", 1052, DVB_SEARCH_HIDDEN_DONE})) << ::testing::PrintToString(all);
  {
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ(g_timeouts, (std::vector<uintptr_t>{60000}));
  }
  locked([&] { EXPECT_EQ(si_->currentDelivery.frequency, k267); });
  EXPECT_EQ(searchMode(), 0);
}

// A page loading dvb:// addresses while an automatic search runs: the address step (slot 26,
// as the carousel scheme calls it on the thread that serves the request, holding no lock) reads
// the SI engine's TS and services, which the search makes and drops on the shell loop. It takes
// the dvbcore lock for that, so that ThreadSanitizer sees no race; the addresses of the found
// services are looked up once the search is over.
TEST_F(DownloadOnTheFileTuner, DvbAddressesResolvedDuringASearchReadTheServicesUnderTheLock) {
  using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[26]);
  ASSERT_NE(slot, nullptr);
  auto resolve = [slot](const char *address, std::string *out) {
    char destination[300] = {};
    const auto result = static_cast<intptr_t>(slot(reinterpret_cast<uintptr_t>(address),
                                                   reinterpret_cast<uintptr_t>(destination), sizeof destination, 0, 0, 0));
    if (out) *out = destination;
    return result;
  };
  const char *addresses[] = {"dvb://8.259.65/index.htm", "dvb://ffff.ffff.c9/a.htm", "dvb://8.25a.ca.c/b.htm",
                             "dvb://8.259.66"};
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread page([&] {
    while (!stop.load()) {
      for (const char *a : addresses) resolve(a, nullptr);
      calls += 4;
    }
  });
  DVBDelSys main{};  // zeroed: the configuration's main delivery
  ASSERT_EQ(DVBSI_postSearch(&main, 1, nullptr), 1);
  const bool finished = waitFor([&] { return sawMessage(1052); });
  // A few more walks over the finished result.
  const int before = calls.load();
  waitFor([&] { return calls.load() > before + 40; });
  stop = true;
  page.join();
  ASSERT_TRUE(finished) << ::testing::PrintToString(seen());
  EXPECT_GT(calls.load(), 40);
  EXPECT_EQ(searchResult(), 1);
  // Service 101 of the first stream, found by the search, has no carousel: not rewritten.
  std::string out;
  EXPECT_EQ(resolve("dvb://8.259.65/index.htm", &out), 0);
}

// Nothing plays at 275 MHz: the hidden search made for the request fails, and the request
// fails through its callback with 0x80000004 when the search ends, without a download.
TEST_F(DownloadOnTheFileTuner, ARequestWithNoFileForItsFrequencyFailsWhenItsSearchEnds) {
  EXPECT_EQ(download("delivery://275000.6875.64QAM.301.12/app/index.htm", 9, 10, 0), 1001);
  ASSERT_TRUE(waitFor([&] { return sawMessage(1052); })) << ::testing::PrintToString(seen());
  ASSERT_TRUE(waitFor([&] { return queued() == 0; }));
  EXPECT_EQ(searchResult(), DVB_SEARCH_HIDDEN_FAILED);
  const std::vector<Seen> all = seen();
  std::vector<Seen> requests;
  for (const Seen &s : all)
    if (s.what != "message") requests.push_back(s);
  const Seen failed{"callback 0", 9, 10, DVB_DOWNLOAD_FAILED};
  EXPECT_EQ(requests, std::vector<Seen>{failed}) << ::testing::PrintToString(all);
  EXPECT_LT(std::find(all.begin(), all.end(), Seen{"message", 1052, DVB_SEARCH_HIDDEN_FAILED}),
            std::find(all.begin(), all.end(), failed))
      << ::testing::PrintToString(all);
  EXPECT_EQ(searchMode(), 0);
}

// A page stops the hidden search made for a request (as it may stop any search): no result
// comes (1052 is not sent), so the request fails at the stop rather than wait for whatever
// search ends next.
TEST_F(DownloadOnTheFileTuner, ARequestWhoseHiddenSearchIsStoppedFailsAtTheStop) {
  EXPECT_EQ(download("delivery://267000.6875.64QAM.201.12/app/index.htm", 11, 12, 0), 1001);
  ASSERT_EQ(DVBSI_stopSearch(), 1);
  ASSERT_TRUE(waitFor([&] { return searchMode() == 0; }));
  ASSERT_TRUE(waitFor([&] { return queued() == 0; })) << ::testing::PrintToString(seen());
  std::vector<Seen> requests;
  for (const Seen &s : seen())
    if (s.what != "message") requests.push_back(s);
  EXPECT_EQ(requests, (std::vector<Seen>{{"callback 0", 11, 12, DVB_DOWNLOAD_FAILED}})) << ::testing::PrintToString(seen());
  EXPECT_FALSE(sawMessage(1052));
  // The next request is queued alone and served by its own search.
  EXPECT_EQ(download("delivery://267000.6875.64QAM.202.12/b.htm", 13, 14, 0), 1001);
  ASSERT_TRUE(waitFor([&] { return sawMessage(1052) && queued() == 0; })) << ::testing::PrintToString(seen());
  std::vector<Seen> all;
  for (const Seen &s : seen())
    if (s.what != "message") all.push_back(s);
  EXPECT_EQ(all, (std::vector<Seen>{{"callback 0", 11, 12, DVB_DOWNLOAD_FAILED},
                                    {"download dvb://8.25a.ca.c/b.htm", 13, 14, static_cast<uintptr_t>(-1)}}))
      << ::testing::PrintToString(seen());
}

}  // namespace
}  // namespace dvbtest

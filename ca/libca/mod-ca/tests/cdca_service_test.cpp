// The CDCA glue's ECM path with the real kernel and filter table behind it: service starts,
// PMTs and CATs from the section writer, the data streams' descramblers, control words and the
// access notice. The DVB core's local demultiplexer (slots 52/53) and SI ioctl (slots 0/15)
// and the porting descramblers are recording stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avmgr_types.h"
#include "ca_internal.h"
#include "ca_test_env.h"
#include "cdca_filter.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_prompts.h"
#include "cdca_service.h"
#include "cdca_sim_internal.h"
#include "dvbc_device.h"
#include "tavrix_porting.h"
#include "ts_description.h"
#include "ts_section_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Recorded {
  std::mutex lock;
  std::vector<DvbSectionFilterParam> added;  // index i has filter id i + 1
  std::vector<int> removed;
  std::vector<uintptr_t> notices;              // values of ioctl 1104
  std::vector<std::string> loads;              // "<channel> pid <pid>", "<channel> odd|even <byte 0>"
  int nextChannel = 0;
};
Recorded g;

int addDouble(const void *param) {
  std::lock_guard<std::mutex> l(g.lock);
  g.added.push_back(*static_cast<const DvbSectionFilterParam *>(param));
  return static_cast<int>(g.added.size());
}
int removeDouble(int id) {
  std::lock_guard<std::mutex> l(g.lock);
  g.removed.push_back(id);
  return 0;
}
void *siHandle() { return reinterpret_cast<void *>(0x51); }
int siIoctl(uintptr_t, int code, uintptr_t value) {
  std::lock_guard<std::mutex> l(g.lock);
  if (code == 1104) g.notices.push_back(value);
  return 0;
}
int allocateDouble(int) {
  std::lock_guard<std::mutex> l(g.lock);
  return ++g.nextChannel;
}
void note(const std::string &s) {
  std::lock_guard<std::mutex> l(g.lock);
  g.loads.push_back(s);
}
int pidDouble(int d, int pid) {
  note(std::to_string(d) + " pid " + std::to_string(pid));
  return 0;
}
int oddDouble(int d, const uint8_t *w, int) {
  note(std::to_string(d) + " odd " + std::to_string(w[0]));
  return 0;
}
int evenDouble(int d, const uint8_t *w, int) {
  note(std::to_string(d) + " even " + std::to_string(w[0]));
  return 0;
}

void *g_dvbcoreTable[64] = {};

nlohmann::json ca(int pid) { return {{"type", "ca"}, {"system_id", 0x4A02}, {"pid", pid}}; }

// The PMT of programme 0x0101: video 0x0201 and audio 0x0202, with programme-level ECM PIDs
// `program` and per-stream ones (0: no descriptor).
Bytes pmt(std::vector<int> program, int video, int audio, int version = 0) {
  nlohmann::json info = nlohmann::json::array(), v = nlohmann::json::array(), a = nlohmann::json::array();
  for (int p : program) info.push_back(ca(p));
  if (video) v.push_back(ca(video));
  if (audio) a.push_back(ca(audio));
  const nlohmann::json t = {{"table", "pmt"}, {"pid", 0x200}, {"program_number", 0x0101}, {"version", version},
                            {"pcr_pid", 0x201}, {"descriptors", info},
                            {"streams", {{{"type", 2}, {"pid", 0x201}, {"descriptors", v}},
                                         {{"type", 4}, {"pid", 0x202}, {"descriptors", a}}}}};
  return tsw::buildTables({{"tables", {t}}})[0].sections[0].bytes;
}

Bytes cat(int emmPid) {
  const nlohmann::json t = {{"table", "cat"}, {"descriptors", {ca(emmPid)}}};
  return tsw::buildTables({{"tables", {t}}})[0].sections[0].bytes;
}

CAServicePlay service(uint16_t program, uint16_t video, uint16_t audio) {
  CAServicePlay r{};
  r.serviceId = 0x0101;
  r.videoPid = 0x201;
  r.audioPid = 0x202;
  r.pmtPid = 0x200;
  r.ecmPids[0] = program;
  r.ecmCaSysIDs[0] = program ? 0x4A02 : 0;
  r.videoEcmPids[0] = video;
  r.videoCaSysIDs[0] = video ? 0x4A02 : 0;
  r.audioEcmPids[0] = audio;
  r.audioCaSysIDs[0] = audio ? 0x4A02 : 0;
  return r;
}

class CdcaService : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    {
      std::lock_guard<std::mutex> l(g.lock);
      g.added.clear();
      g.removed.clear();
      g.notices.clear();
      g.loads.clear();
      g.nextChannel = 0;
    }
    for (int s : {50, 52}) g_dvbcoreTable[s] = reinterpret_cast<void *>(addDouble);
    for (int s : {51, 53}) g_dvbcoreTable[s] = reinterpret_cast<void *>(removeDouble);
    g_dvbcoreTable[0] = reinterpret_cast<void *>(siHandle);
    g_dvbcoreTable[15] = reinterpret_cast<void *>(siIoctl);
    SdkModule record{};
    record.table = g_dvbcoreTable;
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
    TAVRIX_PORTING_SET(descrambler_allocate, allocateDouble);
    TAVRIX_PORTING_SET(descrambler_set_pid, pidDouble);
    TAVRIX_PORTING_SET(descrambler_set_key0, oddDouble);
    TAVRIX_PORTING_SET(descrambler_set_key1, evenDouble);
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    m = CAManager_getInstance();
    ASSERT_EQ(m->audioDescrambler, 1);
    ASSERT_EQ(m->videoDescrambler, 2);
    loads();  // the start's loads forgotten
  }
  void TearDown() override {
    CaEnv::TearDown();
    sdk_unregisterModule("dvbcore");
    TAVRIX_PORTING_SET(descrambler_allocate, nullptr);
    TAVRIX_PORTING_SET(descrambler_set_pid, nullptr);
    TAVRIX_PORTING_SET(descrambler_set_key0, nullptr);
    TAVRIX_PORTING_SET(descrambler_set_key1, nullptr);
  }
  // The ECM PIDs the kernel holds, in its order.
  static std::vector<int> kernelList() {
    cdca::Kernel &k = cdca::kernel();
    std::lock_guard<std::recursive_mutex> l(k.lock);
    std::vector<int> out;
    for (const cdca::EcmState &e : k.ecms) out.push_back(e.pid);
    return out;
  }
  static int kernelEmmPid() {
    cdca::Kernel &k = cdca::kernel();
    std::lock_guard<std::recursive_mutex> l(k.lock);
    return k.emmPid;
  }
  // The filters armed and not removed, as "pid/table".
  static std::vector<std::string> openFilters() {
    std::lock_guard<std::mutex> l(g.lock);
    std::vector<std::string> out;
    for (size_t i = 0; i < g.added.size(); ++i)
      if (std::find(g.removed.begin(), g.removed.end(), static_cast<int>(i + 1)) == g.removed.end())
        out.push_back(std::to_string(g.added[i].pid) + "/" + std::to_string(g.added[i].match[0]));
    return out;
  }
  static std::vector<std::string> loads() {
    std::lock_guard<std::mutex> l(g.lock);
    std::vector<std::string> out;
    out.swap(g.loads);
    return out;
  }
  static std::vector<uintptr_t> notices() {
    std::lock_guard<std::mutex> l(g.lock);
    return g.notices;
  }
  static CdcaServiceView view() {
    CdcaServiceView v{};
    CdcaService_view(&v);
    return v;
  }
  static int slotsOf(int flag) {
    const CdcaServiceView v = view();
    return static_cast<int>(std::count(v.slotFlags, v.slotFlags + CDCA_ECM_SLOTS, flag));
  }
  static int feed(int (*ctrl)(int, const uint8_t *, int), const Bytes &s) {
    return ctrl(0, s.data(), static_cast<int>(s.size()));
  }
  static void words(uint16_t pid, uint8_t odd, uint8_t even, uint8_t length = 8) {
    uint8_t o[16], e[16];
    std::memset(o, odd, sizeof o);
    std::memset(e, even, sizeof e);
    CDSTBCA_ScrSetCW(pid, o, e, length, 0);
  }
  CAManager *m = nullptr;
};

TEST_F(CdcaService, TheServiceStartChoosesItsEcmPidsAndListsEachOnce) {
  struct Case {
    const char *name;
    uint16_t program, video, audio;
    std::vector<int> list;
    int audioEcm, videoEcm;
  };
  const Case cases[] = {
      {"programme level only: one PID for both, listed once", 0x300, 0x310, 0x320, {0x300}, 0x300, 0x300},
      {"per stream: audio before video", 0, 0x310, 0x320, {0x320, 0x310}, 0x320, 0x310},
      {"video only", 0, 0x310, 0, {0x310}, 0x1FFF, 0x310},
      {"clear service: the kernel's list emptied", 0, 0, 0, {}, 0x1FFF, 0x1FFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CAServicePlay r = service(c.program, c.video, c.audio);
    ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
    EXPECT_EQ(kernelList(), c.list);
    const CdcaServiceView v = view();
    EXPECT_EQ(v.audioEcmPid, c.audioEcm);
    EXPECT_EQ(v.videoEcmPid, c.videoEcm);
    EXPECT_EQ(v.started, 1);
    EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_AV), static_cast<int>(c.list.size())) << "the A/V entries replaced";
    EXPECT_EQ(loads(), (std::vector<std::string>{"1 pid 514", "2 pid 513"})) << "descramblers bound to the PIDs";
  }
  EXPECT_EQ(CAManager_cdca_start_service(nullptr), -1);

  // Ten starts leave the table with the last service's entry only.
  for (int i = 0; i < 10; ++i) {
    const CAServicePlay r = service(static_cast<uint16_t>(0x400 + i), 0, 0);
    ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
  }
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_AV), 1);
  EXPECT_EQ(kernelList(), std::vector<int>{0x409});

  ASSERT_EQ(CAManager_cdca_stop_service(), 0);
  EXPECT_EQ(kernelList(), std::vector<int>{});
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_AV), 0);
  EXPECT_EQ(view().started, 0);
}

TEST_F(CdcaService, ThePmtChangesTheListOnlyForNewCdcaEcmPids) {
  const CAServicePlay r = service(0, 0x310, 0);
  ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
  ASSERT_EQ(kernelList(), std::vector<int>{0x310});
  const int sent = view().listsSent;

  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, pmt({}, 0x310, 0)), 0);
  EXPECT_EQ(view().listsSent, sent) << "a PMT repeating the ECM PID: the kernel's list left alone";
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, pmt({}, 0, 0)), 0);
  EXPECT_EQ(view().listsSent, sent) << "a PMT without a CDCA descriptor: list unchanged";
  EXPECT_TRUE(logged("[MODCA][SRVCHANGE][CAManager_cdca_pmt_ctrl]common service, send OPEN_SUCCESS done\n"));
  EXPECT_EQ(kernelList(), std::vector<int>{0x310});

  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, pmt({}, 0x311, 0x321)), 0);
  EXPECT_EQ(kernelList(), (std::vector<int>{0x321, 0x311}));
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_AV), 2);
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, pmt({0x330}, 0, 0)), 0);
  EXPECT_EQ(kernelList(), std::vector<int>{0x330}) << "programme level: one PID for both";
  EXPECT_EQ(view().videoEcmPid, 0x330);

  // Bad sections: another table, too short, a descriptor or stream loop past the end.
  Bytes bad = pmt({0x340}, 0x341, 0);
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, Bytes(bad.begin(), bad.begin() + 12)), 0);
  Bytes longInfo = bad;
  longInfo[11] = 0xF0;  // programme info past the section
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, longInfo), 0);
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, Bytes(bad.begin(), bad.end() - 10)), 0) << "cut inside a stream";
  EXPECT_EQ(kernelList(), std::vector<int>{0x330});
  EXPECT_EQ(feed(CAManager_cdca_pmt_ctrl, bad), 0);
  EXPECT_EQ(kernelList(), (std::vector<int>{0x340, 0x341})) << "the video stream's own descriptor after the programme's";
}

TEST_F(CdcaService, TheCatsEmmPidReachesTheKernelAndAChangeClearsTheOldEmmFilters) {
  const Bytes first = cat(0x500);
  EXPECT_EQ(CAManager_cdca_cat_ctrl(0, first.data(), static_cast<int>(first.size())), 0);
  EXPECT_EQ(kernelEmmPid(), 0x500);
  EXPECT_EQ(openFilters(), std::vector<std::string>{"1280/130"});
  EXPECT_EQ(view().emmPid, 0x500);
  // The recorded PID again: 0 then the same PID, the kernel's filter on it again.
  EXPECT_EQ(CAManager_cdca_cat_ctrl(2, first.data(), static_cast<int>(first.size())), 0);
  EXPECT_EQ(kernelEmmPid(), 0x500);
  EXPECT_EQ(openFilters(), std::vector<std::string>{"1280/130"});
  const Bytes second = cat(0x501);
  EXPECT_EQ(CAManager_cdca_cat_ctrl(2, second.data(), static_cast<int>(second.size())), 0);
  EXPECT_EQ(kernelEmmPid(), 0x501);
  EXPECT_EQ(openFilters(), std::vector<std::string>{"1281/130"}) << "nothing left on the old PID";

  Bytes cut = second;
  cut[9] = 0x40;  // a descriptor longer than the section
  EXPECT_EQ(CAManager_cdca_cat_ctrl(2, cut.data(), static_cast<int>(cut.size())), 0);
  EXPECT_EQ(CAManager_cdca_cat_ctrl(2, second.data(), 8), 0);
  EXPECT_EQ(kernelEmmPid(), 0x501);
}

TEST_F(CdcaService, ControlWordsLoadTheServicesDescramblersOnlyForItsEcmPids) {
  const CAServicePlay r = service(0, 0x310, 0x320);
  ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
  loads();
  words(0x330, 1, 2);
  EXPECT_EQ(loads(), std::vector<std::string>{}) << "no ECM PID of the service: nothing loaded";
  EXPECT_TRUE(notices().empty());
  words(0x310, 3, 4);
  EXPECT_EQ(loads(), (std::vector<std::string>{"2 even 4", "2 odd 3"})) << "the video descrambler";
  words(0x320, 5, 6, 16);
  EXPECT_EQ(loads(), (std::vector<std::string>{"1 even 6", "1 odd 5"})) << "the audio one, 8 bytes used";
  EXPECT_TRUE(logged("[MODCA][BASEDESC][CDSTBCA_ScrSetCW] byKeyLen:16, 8 used\n"));
  EXPECT_EQ(notices(), std::vector<uintptr_t>{(0x0101u << 16) | 1}) << "access granted, notified once";
  ASSERT_EQ(CAManager_cdca_stop_service(), 0);
  words(0x310, 7, 8);
  EXPECT_EQ(loads(), std::vector<std::string>{}) << "after the stop";
}

TEST_F(CdcaService, DataStreamsTakeTheirEcmPidsFromTheDataPmtAndShareKeysByEcmPid) {
  const CAServicePlay r = service(0x300, 0, 0);
  ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
  // The data service's PMT is asked for on its PID with its callback.
  const CdcaPrivateDataRequest request{2, 0, 0x0101, 0x200};
  ASSERT_EQ(CAManager_notify_privateData(&request), 0);
  const std::vector<std::string> open = openFilters();
  EXPECT_NE(std::find(open.begin(), open.end(), "512/2"), open.end());
  EXPECT_EQ(view().dataPmtFlag, 1);
  const CdcaPrivateDataRequest other{3, 0, 0x0101, 0x200};
  EXPECT_EQ(CAManager_notify_privateData(&other), 0);
  EXPECT_TRUE(logged("this is error!"));

  // Its streams: 0x201 with ECM PID 0x350, 0x202 without a CA descriptor.
  ASSERT_EQ(feed(CAManager_cdca_dataDecry_pmt_ctrl, pmt({}, 0x350, 0)), 0);
  EXPECT_EQ(view().dataPmtFlag, 0);
  EXPECT_EQ(view().components[0].pid, 0x201);
  EXPECT_EQ(view().components[0].ecmPids[0], 0x350);
  EXPECT_EQ(kernelList(), std::vector<int>{0x300}) << "the data PMT leaves the kernel's list";

  EXPECT_EQ(CAManager_stockDecryptionStart(0x202), -2) << "no CDCA pair";
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_DATA), 0);
  EXPECT_EQ(CAManager_stockDecryptionStart(0x2FF), -1) << "not a stream of the data PMT";
  loads();
  EXPECT_EQ(CAManager_stockDecryptionStart(0x201), 0);
  EXPECT_EQ(kernelList(), (std::vector<int>{0x300, 0x350}));
  EXPECT_EQ(loads(), std::vector<std::string>{"3 pid 513"}) << "a channel of its own";
  words(0x350, 9, 10);
  EXPECT_EQ(loads(), (std::vector<std::string>{"3 even 10", "3 odd 9"}));

  // A second stream (PID 0x260) on the same ECM PID gets the keys loaded for the first.
  const uint16_t second[] = {0x260, 0x4A02, 0x350};
  EXPECT_EQ(CAManager_CDCA_DataDecryptionStart(second, 3), 0);
  EXPECT_EQ(loads(), (std::vector<std::string>{"4 pid 608", "4 even 10", "4 odd 9"}));
  EXPECT_EQ(kernelList(), (std::vector<int>{0x300, 0x350}));
  const uint16_t none[] = {0x261, 0x4A02, 0};
  EXPECT_EQ(CAManager_CDCA_DataDecryptionStart(none, 3), -2);
  EXPECT_EQ(CAManager_CDCA_DataDecryptionStart(nullptr, 3), -1);

  // Stopping a stream whose ECM PID is not its PID frees the slot its start saved.
  EXPECT_EQ(CAManager_stockDecryptionStop(0x201), 0);
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_DATA), 1);
  EXPECT_EQ(kernelList(), (std::vector<int>{0x300, 0x350})) << "the second stream still runs";
  EXPECT_EQ(CAManager_stockDecryptionStop(0x260), 0);
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_DATA), 0);
  EXPECT_EQ(kernelList(), std::vector<int>{0x300});
  loads();
  words(0x350, 11, 12);
  EXPECT_EQ(loads(), std::vector<std::string>{}) << "no stream on the ECM PID any more";

  // Eight streams at most; the ninth finds no entry.
  for (uint16_t i = 0; i < 8; ++i) {
    const uint16_t list[] = {static_cast<uint16_t>(0x600 + i), 0x4A02, static_cast<uint16_t>(0x700 + i)};
    EXPECT_EQ(CAManager_CDCA_DataDecryptionStart(list, 3), 0) << i;
  }
  const uint16_t ninth[] = {0x608, 0x4A02, 0x708};
  EXPECT_EQ(CAManager_CDCA_DataDecryptionStart(ninth, 3), -1);
  EXPECT_EQ(kernelList().size(), 8u) << "the kernel's list is full: the A/V entry and seven data ones";
}

}  // namespace

namespace {

// Service changes and PMTs on one thread, data streams started and stopped on another, the
// kernel's control words on a third, and the kernel re-arming its ECM filters through the
// filter table on a fourth while ECM sections are handed to it: no race, and the tables end
// consistent.
// What the play and AV entries were asked, one text per call.
std::vector<std::string> g_calls;
void call(const std::string &text) {
  std::lock_guard<std::mutex> l(g.lock);
  g_calls.push_back(text);
}
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> l(g.lock);
  std::vector<std::string> out;
  out.swap(g_calls);
  return out;
}
// Slot 18's request: the address of eight 32-bit fields.
int playDouble(const uint32_t *r) {
  char text[96];
  std::snprintf(text, sizeof text, "play %u %u a%x v%x ae%x ve%x %x pcr%x", r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                r[7]);
  call(text);
  return 0;
}
int sampleDouble(uintptr_t, int window) { return 40 + window; }
int openDouble(int sample, int kind, uintptr_t record) {
  const auto *r = reinterpret_cast<const AvmAvRecord *>(record);
  call("open " + std::to_string(sample) + " " + std::to_string(kind) + " a" + std::to_string(r->audioPid) + " v" +
       std::to_string(r->videoPid) + " pcr" + std::to_string(r->pcrPid));
  return 0;
}
int closeDouble(int sample, int kind, int a, int v, int p) {
  call("close " + std::to_string(sample) + " " + std::to_string(kind) + " " + std::to_string(a) + std::to_string(v) +
       std::to_string(p));
  return 0;
}
int ioctlDouble(int sample, int code, uintptr_t arg) {
  call("ioctl " + std::to_string(sample) + " " + std::to_string(code) + " " + std::to_string(arg));
  return 0;
}
void *g_avmgrTable[16] = {};

// A stream of two services at 474000: 0x51 (audio 0x202, video 0x201) and 0x52 (audio 0x122,
// video 0x123, PCR 0x123), each with its ids.
struct FakeService {
  uint16_t ids[3], pcr, audio, video;
};
FakeService g_services[2] = {{{1, 2, 0x51}, 0x201, 0x202, 0x201}, {{1, 2, 0x52}, 0x123, 0x122, 0x123}};
int siPropertyDouble(uintptr_t, int property, uintptr_t out) {
  if (property != 501) return -1;
  *reinterpret_cast<uintptr_t *>(out) = 0x5A;
  return 0;
}
uintptr_t findTsDouble(uintptr_t nit, uintptr_t, uintptr_t, uintptr_t frequency) {
  return nit == 0x5A && frequency == 474000 ? 0x7A : 0;
}
uintptr_t tsSdtDouble(uintptr_t ts) { return ts == 0x7A ? 0x9A : 0; }
int countDouble(uintptr_t sdt, int all) { return sdt == 0x9A && all == 0 ? 2 : 0; }
uintptr_t byIndexDouble(uintptr_t, int index) { return reinterpret_cast<uintptr_t>(&g_services[index]); }
int servicePropertyDouble(uintptr_t service, int property, uintptr_t out) {
  const auto *s = reinterpret_cast<const FakeService *>(service);
  if (property == 6) std::memcpy(reinterpret_cast<void *>(out), s->ids, sizeof s->ids);
  else *reinterpret_cast<uint16_t *>(out) = property == 8 ? s->pcr : property == 9 ? s->audio : s->video;
  return 0;
}
uintptr_t openServiceDouble(uintptr_t service, uintptr_t isService, uintptr_t order, uintptr_t flag) {
  const auto *s = reinterpret_cast<const FakeService *>(service);
  call("open service " + std::to_string(s->ids[2]) + " " + std::to_string(isService) + std::to_string(order) +
       std::to_string(flag));
  return 2;
}

// The CA tick: the data PMT's filter removed once its table came, the kernel's lock-service
// record played by its components, the tick's other events refused while the switch holds, and
// the queued A/V stop and restart carried out through the AV manager's entries.
TEST_F(CdcaService, TheCaTickRemovesTheDataPmtFilterSwitchesToALockedServiceAndStopsAndRestartsAv) {
  g_dvbcoreTable[18] = reinterpret_cast<void *>(playDouble);
  g_avmgrTable[1] = reinterpret_cast<void *>(sampleDouble);
  g_avmgrTable[3] = reinterpret_cast<void *>(openDouble);
  g_avmgrTable[4] = reinterpret_cast<void *>(closeDouble);
  g_avmgrTable[6] = reinterpret_cast<void *>(ioctlDouble);
  SdkModule record{};
  record.table = g_avmgrTable;
  ASSERT_EQ(sdk_registerModule("avmgr", &record), 1);
  struct Unregister {
    ~Unregister() {
      sdk_unregisterModule("avmgr");
      for (int slot : {1, 6, 7, 12, 13, 14, 18, 19}) g_dvbcoreTable[slot] = nullptr;
      CdcaLock_reset();
    }
  } unregister;
  ca::lookupPeers();
  calls();

  SCOPED_TRACE("data PMT filter");
  const CAServicePlay r = service(0x300, 0, 0);
  ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
  const CdcaPrivateDataRequest request{2, 0, 0x0101, 0x200};
  ASSERT_EQ(CAManager_notify_privateData(&request), 0);
  CAManager_cdca_procEvent(0, 0, 0);
  std::vector<std::string> open = openFilters();
  EXPECT_NE(std::find(open.begin(), open.end(), "512/2"), open.end()) << "kept while its table is awaited";
  ASSERT_EQ(feed(CAManager_cdca_dataDecry_pmt_ctrl, pmt({}, 0x350, 0)), 0);
  CAManager_cdca_procEvent(0, 0, 0);
  open = openFilters();
  EXPECT_EQ(std::find(open.begin(), open.end(), "512/2"), open.end());
  EXPECT_EQ(m->privatePmtFilter, -1);

  SCOPED_TRACE("lock service whose components match no service: played directly");
  CALockServiceInfo lock{};
  lock.frequency = 474000;
  lock.m_wPcrPid = 0x120;
  lock.m_ComponentNum = 3;
  lock.components[0] = {0x121, 0x330, 1, {}};
  lock.components[1] = {0x122, 0x331, 3, {}};
  lock.components[2] = {0x123, 0x332, 2, {}};  // the last video component wins
  CDSTBCA_LockService(&lock);
  EXPECT_EQ(CAManager_ontimer(0, 0, 0), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"play 474000 0 a122 v123 ae331 ve332 1fff pcr120"});
  EXPECT_EQ(CdcaLock_switching(), 1);
  EXPECT_EQ(CdcaLock_flags(), 0);
  EXPECT_EQ(CAManager_ontimer(5, 0, 0), 1) << "other events refused during the switch";
  CAManager_ontimer(0, 0, 0);
  EXPECT_TRUE(calls().empty()) << "one switch per request";
  CDSTBCA_UNLockService();
  CAManager_ontimer(0, 0, 0);
  EXPECT_EQ(CdcaLock_switching(), 0);
  EXPECT_EQ(CdcaLock_flags(), 0);
  EXPECT_EQ(CAManager_ontimer(5, 0, 0), 0);

  SCOPED_TRACE("a service of the stream carries a component: opened as a service");
  g_dvbcoreTable[1] = reinterpret_cast<void *>(siPropertyDouble);
  g_dvbcoreTable[6] = reinterpret_cast<void *>(servicePropertyDouble);
  g_dvbcoreTable[7] = reinterpret_cast<void *>(findTsDouble);
  g_dvbcoreTable[12] = reinterpret_cast<void *>(byIndexDouble);
  g_dvbcoreTable[13] = reinterpret_cast<void *>(countDouble);
  g_dvbcoreTable[14] = reinterpret_cast<void *>(tsSdtDouble);
  g_dvbcoreTable[19] = reinterpret_cast<void *>(openServiceDouble);
  CDSTBCA_LockService(&lock);
  CAManager_ontimer(0, 0, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"open service 82 100"});
  EXPECT_EQ(CdcaLock_switching(), 1);
  SCOPED_TRACE("no such service: the components played");
  g_services[1].audio = 0x1FFF;  // an id not valid: not a candidate
  CDSTBCA_LockService(&lock);
  CAManager_ontimer(0, 0, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"play 474000 0 a122 v123 ae331 ve332 1fff pcr120"});
  g_services[1].audio = 0x122;
  CDSTBCA_UNLockService();
  CAManager_ontimer(0, 0, 0);

  SCOPED_TRACE("A/V stop and restart (operator other than 19)");
  loads();
  m->avLastFrame.store(1);
  const CdcaServiceControl stop{1, 0x202, 0x201, 0x201, 4, 2}, restart{2, 0x202, 0x201, 0x201, 4, 2};
  ASSERT_EQ(CAManager_cdca_sendServiceControlMessage(&stop), 0);
  EXPECT_EQ(CAManager_cdca_widgetProcEvent(1, 0, 0), 1);
  EXPECT_TRUE(calls().empty()) << "only on a plain tick";
  EXPECT_EQ(CAManager_cdca_widgetProcEvent(0, 0, 0), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"ioctl 40 13 1", "close 40 2 111"}));
  ASSERT_EQ(CAManager_cdca_sendServiceControlMessage(&restart), 0);
  CAManager_cdca_widgetProcEvent(0, 0, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"open 40 2 a514 v513 pcr513"});
  EXPECT_EQ(loads(), (std::vector<std::string>{"1 pid 514", "2 pid 513"})) << "descramblers bound again";
  SCOPED_TRACE("service stopped: the message is dropped");
  ASSERT_EQ(CAManager_cdca_stop_service(), 0);
  ASSERT_EQ(CAManager_cdca_sendServiceControlMessage(&stop), 0);
  CAManager_cdca_widgetProcEvent(0, 0, 0);
  EXPECT_TRUE(calls().empty());
  CdcaServiceControl left{};
  EXPECT_EQ(CAManager_cdca_recvServiceControlMessage(&left), -1);
}

TEST_F(CdcaService, ThreadsServiceChangesDataStreamsAndControlWordsAtOnce) {
  constexpr uint8_t kGoodAtr[16] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
  const CdcaPrivateDataRequest request{2, 0, 0x0101, 0x200};
  ASSERT_EQ(CAManager_notify_privateData(&request), 0);
  ASSERT_EQ(feed(CAManager_cdca_dataDecry_pmt_ctrl, pmt({}, 0x350, 0)), 0);
  std::atomic<bool> stop{false};
  std::thread services([&] {
    for (int i = 0; i < 200; ++i) {
      const CAServicePlay r = service(static_cast<uint16_t>(0x300 + i % 4), 0, 0);
      CAManager_cdca_start_service(&r);
      feed(CAManager_cdca_pmt_ctrl, pmt({}, 0x310 + i % 3, 0x320));
      if (i % 10 == 9) CAManager_cdca_stop_service();
    }
  });
  std::thread data([&] {
    for (int i = 0; i < 200; ++i) {
      CAManager_stockDecryptionStart(0x201);
      CAManager_stockDecryptionStop(0x201);
    }
  });
  std::thread kernel([&] {
    while (!stop.load()) {
      for (uint16_t pid : {0x300, 0x310, 0x320, 0x350}) words(pid, 1, 2);
    }
  });
  std::thread sections([&] {
    Bytes ecm(64, 0);
    ecm[0] = 0x80;
    while (!stop.load()) {
      for (int handle = 1; handle <= CDCA_FILTER_SLOTS; ++handle)
        CAManager_cdca_notify_data(reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), ecm.data(),
                                   static_cast<int>(ecm.size()));
      CAManager_cdca_clear_ecmfilter(m);
    }
  });
  services.join();
  data.join();
  stop = true;
  kernel.join();
  sections.join();
  EXPECT_LE(slotsOf(CDCA_ECMPID_FLAG_AV), 2);
  EXPECT_EQ(slotsOf(CDCA_ECMPID_FLAG_DATA), 0);
}

}  // namespace

// The stand-in search of the SI dump tool and the end-to-end tests (see dvbsi_rig.h).
#include "dvbsi_rig.h"

#include "dvb_bat.h"
#include "dvb_epg.h"
#include "dvb_monitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <string_view>
#include <thread>

#include <stdlib.h>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_table_links.h"
#include "dvb_sdt.h"
#include "dvb_si_dump.h"
#include "dvb_tdt.h"
#include "dvb_ts.h"
#include "dvbc_device.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "mc_event.h"
#include "mc_transport.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "ts_section_writer.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

namespace dvbsirig {

namespace fs = std::filesystem;

namespace {

// start, runFile and firstSectionsMs each work out a file's frequency from this base, so they must
// keep the same sum: index 2 is 261 MHz in the tuner's list and in the tune.
constexpr uint32_t kFirstMhz = 259;
// The file's index is added to it, so each file of a rig tunes with its own request id: index 2
// gives 0x53.
constexpr int kRequestId = 0x51;

// One rig runs at a time: its search values, what it was sent and its TS list.
struct Shared {
  // Guards the fields below; the functions that read or write them hold it only for that access.
  std::mutex lock;
  std::map<int, int32_t> search;
  int32_t mode = 1;
  std::vector<Sent> sent;
} g;

// Keeps every message in order of arrival, with its code and first parameter; runFile finds its
// answer by position in this log.
int callback(void*, int code, uintptr_t param)
{
  std::lock_guard<std::mutex> l(g.lock);
  g.sent.push_back({code, param});
  return 0;
}

// Kind 1 is answered from `mode`, not from the map, so a value set through searchSet under kind 1
// does not change it. A kind nobody has set reads as 0, because the map's operator[] creates it.
int searchGet(void*, int kind, int32_t* out)
{
  std::lock_guard<std::mutex> l(g.lock);
  *out = kind == 1 ? g.mode : g.search[kind];
  return 0;
}

int searchSet(void*, int kind, uintptr_t value)
{
  std::lock_guard<std::mutex> l(g.lock);
  g.search[kind] = static_cast<int32_t>(value);
  return 0;
}

// The handle is the static `g` itself, so searchDestroy has nothing to release.
void* searchCreate(DvbSiManager*) { return &g; }
void searchDestroy(void*) {}
int searchProc(void*, int, uintptr_t, uintptr_t) { return 0; }

int tsProc(void* ts, int code, uintptr_t p1, uintptr_t p2)
{
  return DvbTSManager_proc(static_cast<DvbTSManager*>(ts), code, p1, p2);
}

int tsGetIds(void* ts, uint16_t* onid, uint16_t* tsid)
{
  DvbTSManager_getIds(static_cast<DvbTSManager*>(ts), onid, tsid);
  return 0;
}

// The NIT entries are left empty: the SI manager fills them with the real NIT manager, which
// owns the TS handles.
const DvbSiPartsNeighbour& parts()
{
  // Built once, on first use, and static, so the pointer handed out by searchStandIn stays valid
  // for the whole process.
  static DvbSiPartsNeighbour t = [] {
    DvbSiPartsNeighbour p{};
    p.search = DvbSiPart{searchCreate, searchDestroy, searchProc};
    p.tsProc = tsProc;
    p.tsGetIds = tsGetIds;
    p.searchGetProperty = searchGet;
    p.searchSetProperty = searchSet;
    return p;
  }();
  return t;
}

// Packs the lowest `digits` decimal digits four bits each, the last digit lowest: 2590000 with 8
// digits becomes 0x02590000. Higher digits are dropped.
uint32_t bcd(uint32_t value, int digits)
{
  uint32_t out = 0;
  for (int i = 0; i < digits; ++i, value /= 10) out |= (value % 10) << (4 * i);
  return out;
}

// Uses the error_code form, so a failed copy is reported by the return value and not by an
// exception; `error` may be null.
bool copyFile(const std::string& from, const fs::path& to, std::string* error)
{
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec && error) *error = from + ": " + ec.message();
  return !ec;
}

} // namespace

// The thread on which the "PSI" device is opened, as the SI engine's loop does.
struct Rig::Loop {
  // Works on this struct through a pointer, so it has to be joined before the struct is deleted.
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  // 0 means that the thread has not reported yet; start waits for it to change, and handler and
  // device are published under the same lock.
  int loopId = 0;
  int handler = 0;
  DvbDevice* device = nullptr;
};

Rig::Rig(int operatorCode, bool checkNit, bool checkBat)
    : operator_(operatorCode), checkNit_(checkNit), checkBat_(checkBat) {}

Rig::~Rig() { stop(); }

namespace {

// Sections carry their numbers with the high byte first.
void put16(tsw::Bytes& out, uint16_t v)
{
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(tsw::Bytes& out, uint32_t v)
{
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}

// The NIT of the first stream: both TS with a cable delivery descriptor each.
tsw::Bytes pairNit()
{
  const char name[] = "Cable Net";
  // The network descriptors: the length 11 under the four reserved bits, then tag 0x40 (network
  // name) with its 9 characters. `sizeof name` counts the closing zero, hence the - 1.
  tsw::Bytes body = {0xF0, static_cast<uint8_t>(2 + sizeof name - 1), 0x40, static_cast<uint8_t>(sizeof name - 1)};
  for (const char c : std::string_view(name)) body.push_back(static_cast<uint8_t>(c));
  tsw::Bytes loop;
  // The frequency is BCD in units of 100 Hz, so 0x02590000 reads 259.0000 MHz, the same form that
  // bcd() gives runFile.
  for (const auto& [tsid, frequency] : {std::pair<uint16_t, uint32_t>{601, 0x02590000}, {602, 0x02670000}}) {
    put16(loop, tsid);
    put16(loop, 8);
    // 13 is the descriptor's tag and length bytes plus its 11 bytes of content: 4 for the
    // frequency, 2 for FEC outer, 1 for the modulation and 4 for the symbol rate.
    put16(loop, 0xF000 | 13);
    loop.push_back(0x44);  // cable delivery descriptor
    loop.push_back(11);
    put32(loop, frequency);
    put16(loop, 0xFFF2);  // FEC outer
    loop.push_back(3);    // 64-QAM
    // Seven BCD digits in units of 100 symbols/s (0068750 is 6.875 Msymbol/s) above the four bits
    // of FEC inner.
    put32(loop, 0x0068750u << 4 | 5);
  }
  // Two entries of 6 + 13 bytes make the loop 38 bytes long, so the length field is 0xF026.
  put16(body, static_cast<uint16_t>(0xF000 | loop.size()));
  body.insert(body.end(), loop.begin(), loop.end());
  return tsw::longSection(0x40, 0x2001, 1, 0, 0, body);
}

// The fixed mux rate is far more than so small a picture needs, so ffmpeg fills up with null
// packets; makeChannelPair depends on these to place the NIT.
bool ffmpegStream(const fs::path& file, uint16_t tsid, std::string* error)
{
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video -threads 1"
                              " -muxrate 2000000 -mpegts_transport_stream_id " + std::to_string(tsid) +
                              " -mpegts_original_network_id 8 -f mpegts '" + file.string() + "'";
  if (std::system(command.c_str()) == 0) return true;
  if (error) *error = "ffmpeg failed: " + command;
  return false;
}

} // namespace

bool makeChannelPair(const std::string& dir, std::string* first, std::string* second, std::string* error)
{
  const fs::path a = fs::path(dir) / "pair_601.ts", b = fs::path(dir) / "pair_602.ts";
  if (!ffmpegStream(a, 601, error) || !ffmpegStream(b, 602, error)) return false;
  // The NIT takes the place of every twentieth null packet of both streams.
  const tsw::Bytes section = pairNit();
  for (const fs::path& file : {a, b}) {
    std::ifstream in(file, std::ios::binary);
    tsw::Bytes ts((std::istreambuf_iterator<char>(in)), {});
    // Closed before the same file is opened again for writing below.
    in.close();
    // 0x10 is the PID that DVB gives the NIT. One packetizer serves all the insertions into a
    // file.
    tsw::Packetizer nit(0x10);
    int nulls = 0;
    // Steps by whole packets; an incomplete one at the end is left as it is.
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      const int pid = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
      // The counter moves only for null packets, since the PID test comes first: the 20th, 40th
      // and so on are taken, and packets with content are never touched.
      if (pid != 0x1FFF || ++nulls % 20 != 0) continue;
      const tsw::Bytes packet = nit.packets({section});
      // Overwriting in place keeps the file's length and the position, and so the timing, of all
      // other packets. The section is 65 bytes long and fits one packet; a result of another size
      // would leave the null packet alone.
      if (packet.size() == 188) std::copy(packet.begin(), packet.end(), ts.begin() + static_cast<long>(at));
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<long>(ts.size()));
  }
  *first = a.string();
  *second = b.string();
  return true;
}

const DvbSiPartsNeighbour* searchStandIn() { return &parts(); }

// Rig::start sets the mode back to 1, so a rig's caller has to call this after start.
void setSearchMode(int mode)
{
  std::lock_guard<std::mutex> l(g.lock);
  g.mode = mode;
}

FileTuner::~FileTuner() { stop(); }

bool FileTuner::start(const std::vector<std::pair<uint32_t, std::string>>& channels, std::string* error,
                      bool realTime, const std::string& extraIni)
{
  // Under TMPDIR when set, so that a caller that kills the process can remove what it leaves.
  std::error_code tmpError;
  // mkdtemp replaces the six X in this string, so it must be a writable buffer that is read only
  // afterwards.
  std::string tmpl = (fs::temp_directory_path(tmpError) / "dvbsi-rig-XXXXXX").string();
  if (tmpError || !mkdtemp(tmpl.data())) {
    if (error) *error = "no temporary folder";
    return false;
  }
  // Stored before anything is copied, so that stop removes the folder after a failed start too.
  dir_ = tmpl;
  // `extraIni` goes in front with nothing added between, so when not empty it must end with a
  // newline of its own.
  std::string ini = extraIni + "transport.interface = 1\n"
                               "transport.interface[0].device = FILELIST\n"
                               "transport.interface[0].type = cable\n"
                               "transport.interface[0].pacing = " + std::string(realTime ? "pcr" : "burst") + "\n"
                               "transport.interface[0].delivery = " + std::to_string(channels.size()) + "\n";
  for (size_t i = 0; i < channels.size(); ++i) {
    const uint32_t mhz = channels[i].first;
    // The name comes from the frequency alone; two channels with the same MHz would share one
    // file, the later copy replacing the earlier, so the frequencies must differ.
    const fs::path copy = fs::path(dir_) / ("chan_" + std::to_string(mhz) + ".ts");
    if (!copyFile(channels[i].second, copy, error)) return false;
    files_.push_back(copy.string());
    // Gives lines such as "transport.interface[0].delivery[1] = 260::<folder>/chan_260.ts".
    ini += "transport.interface[0].delivery[" + std::to_string(i) + "] = " + std::to_string(mhz) + "::" +
           copy.string() + "\n";
  }
  const fs::path iniPath = fs::path(dir_) / "windevice.ini";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before WbxInifile_load reads it.
  std::ofstream(iniPath) << ini;
  WbxTransportPorting_install();
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, iniPath.c_str());
  if (McTransport_initialize() != 0 || McTransport_start(nullptr) != 0) {
    if (error) *error = "the transport service did not start";
    // Undone here because started_ is still false, and stop would therefore pass over it.
    WbxInifile_finalizeDevice();
    return false;
  }
  started_ = true;
  return true;
}

// Can be called repeatedly and after a failed start: each part looks at its own state. The service
// ends before the files it plays are removed.
void FileTuner::stop()
{
  if (started_) {
    McTransport_finalize();
    WbxInifile_finalizeDevice();
    started_ = false;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  files_.clear();
}

// After a failure the parts already made stay in place until stop or the destructor, which cope
// with any of them missing.
bool Rig::start(const std::vector<std::string>& files, std::string* error, bool realTime, const std::string& extraIni)
{
  std::vector<std::pair<uint32_t, std::string>> channels;
  for (size_t i = 0; i < files.size(); ++i) channels.emplace_back(kFirstMhz + static_cast<uint32_t>(i), files[i]);
  if (!tuner_.start(channels, error, realTime, extraIni)) return false;
  // Installed only once the tuner runs; stop takes tuner_.started() as the sign that they have to
  // be uninstalled.
  DvbEpg_install();
  DvbMonitor_install();
  loop_ = new Loop;
  loop_->thread = std::thread([l = loop_] {
    const int id = McEventLoop_attachThread();
    DvbDeviceInterface psi{};
    DvbDevice* opened = DvbDevice_getInterface("psi", &psi) == 0 ? psi.open("TUNER", 0) : nullptr;
    // Does nothing but answer 0; start sends it one message once the loop has reported.
    McEventHandler ping{0, [](uintptr_t, int, uintptr_t, uintptr_t) { return 0; }};
    const int handler = McEventLoop_addHandler(&ping, __FILE__, __LINE__);
    {
      std::lock_guard<std::mutex> g2(l->m);
      // All three values are set under one lock, so when start sees the id, the handler and the
      // device are there too, the device null if it did not open.
      l->loopId = id;
      l->handler = handler;
      l->device = opened;
      l->cv.notify_all();
    }
    McEventLoop_run();
    // McEventLoop_run returns after stop's quit message; the device is then closed on the thread
    // that opened it.
    if (opened) psi.close(opened);
    McEventLoop_detachThread();
  });
  {
    std::unique_lock<std::mutex> g2(loop_->m);
    // The condition also covers a thread that reported before the wait began.
    loop_->cv.wait(g2, [&] { return loop_->loopId != 0; });
  }
  McEvent_send(loop_->loopId, loop_->handler, 1, 0, 0, nullptr);
  if (!loop_->device) {
    if (error) *error = "the PSI device did not open";
    return false;
  }
  {
    std::lock_guard<std::mutex> l(g.lock);
    // What an earlier rig left is dropped before the new manager exists, so the log holds
    // everything this one sends from its creation on.
    g.search.clear();
    g.mode = 1;
    g.sent.clear();
  }
  Configure_getData()->system->operatorId = operator_;
  // Has to come before DvbSiManager_new, which makes its search from this table.
  dvbsi_setPartsNeighbour(&parts());
  dvbpat_setNeighbours(nullptr);
  const DvbSiCreateInfo info{this, callback, nullptr, 0x300000};
  si_ = DvbSiManager_new(&info);
  if (!si_) {
    if (error) *error = "no SI manager";
    return false;
  }
  DvbSiManager_setFilterFunctions(si_, DvbDevice_addFilter, DvbDevice_removeFilter, 0);
  return true;
}

// Quietly does nothing without a manager, an open device or the "psi" interface; lent_ then stays
// false and runFile records no current delivery.
void Rig::lendTuner()
{
  if (!si_ || !loop_ || !loop_->device || DvbDevice_getInterface("psi", &si_->psi) != 0) return;
  si_->tunerHandle = loop_->device;
  lent_ = true;
}

// Returns -1 for a missing manager, an index out of range, no TS or no 1008 in time. Time tables
// that do not come are no failure: the transport_stream_id is still returned.
int Rig::runFile(size_t index, int timeoutMs, int timeTablesMs, const std::function<void()>& eachTick)
{
  if (!si_ || index >= tuner_.files().size()) return -1;
  const uint32_t mhz = kFirstMhz + static_cast<uint32_t>(index);
  // The NIT manager makes (or finds) the TS of the delivery and owns it.
  auto* nit = static_cast<DvbNitManager*>(si_->nitManager);
  uint16_t placeholderOnid = DVB_PLACEHOLDER_ONID, placeholderTsid = DVB_PLACEHOLDER_TSID;
  DvbTSManager* ts = DvbNitManager_obtainTS(nit, &placeholderOnid, &placeholderTsid, bcd(mhz * 10000, 8), nullptr);
  if (!ts) return -1;
  // Running a file again can give the same TS, which is listed once; so ts(i) counts the different
  // TS in order of their first run, not the files.
  if (std::find(ts_.begin(), ts_.end(), ts) == ts_.end()) ts_.push_back(ts);
  DvbNitManager_setPsiCheckNit(nit, checkNit_ ? 1 : 0);
  DvbTSManager_setONIdCriterion(ts, 1);
  DvbTSManager_setTSIdCriterion(ts, 1);
  DvbSdtManager_setProperty(DvbTSManager_getSdt(ts), 1, 1);
  // The BAT's bouquets gather across the files, like a search's.
  if (DvbBatManager* bat = dvbbat_manager(si_->batManager)) DvbBatManager_setProperty(bat, 1, checkBat_ ? 1 : 0);
  if (si_->tdtManager) {
    DvbTdtManager_setLocalProp(si_->tdtManager, 1, 1);
    DvbTotManager_setProperty(si_->tdtManager->tot, 1, 1);
  }
  DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(ts));
  // Messages of earlier runs stay in the log, so this run's first 1008 is the one at index
  // `before`.
  const size_t before = sent(1008).size();
  // Cleared so that the two low bits tested in the loop tell of this run's time tables only.
  si_->timeRecords = 0;
  const auto start = std::chrono::steady_clock::now();
  // Tune through the device; the tuner's lock reaches the SI manager as 1009.
  DvbDevice_setValue(loop_->device, 5, DVB_DELIVERY_CABLE);
  // Plain binary in units of 100 Hz here, while the SI manager gets BCD: 259 MHz is 2590000 for
  // the device and 0x02590000 in currentDelivery.
  DvbDevice_setValue(loop_->device, 6, mhz * 10000);
  DvbDevice_setValue(loop_->device, 8, 6875);
  DvbDevice_setValue(loop_->device, 7, 3);
  // Stored before the tune, since the same id goes to the device and then into the 1009 message.
  si_->tuneRequestId = kRequestId + static_cast<int>(index);
  si_->flags &= ~DVBSI_FLAG_TUNE_STATE;
  si_->tuneTime = sdk_time_getMs();
  DvbDevice_control(loop_->device, DEV_CTRL_DELIVERY_TUNE, static_cast<uintptr_t>(si_->tuneRequestId));
  if (lent_) si_->currentDelivery.frequency = bcd(mhz * 10000, 8);
  DvbSiManager_proc(si_, 1009, static_cast<uintptr_t>(si_->tuneRequestId), 0);
  // Counted from before the tune, as lastPsiMs_ is, so tuning uses up part of the time-out.
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  int tsid = -1;
  std::chrono::steady_clock::time_point readyAt{};
  // Each run starts its own maximum; runUntil goes on raising it without a reset.
  heapHighWater_ = dvbcore_heap_usedSize();
  while (std::chrono::steady_clock::now() < deadline) {
    DvbDevice_onTimer();
    DvbSiManager_proc(si_, 0, 0, 0);
    if (eachTick) eachTick();
    heapHighWater_ = std::max(heapHighWater_, dvbcore_heap_usedSize());
    const std::vector<Sent> ready = sent(1008);
    // Only the first new 1008 counts; once tsid is set, later ones change neither it nor the
    // measured time.
    if (ready.size() > before && tsid < 0) {
      tsid = static_cast<int>(ready[before].param);
      // The wait for the time tables starts here; with a `timeTablesMs` of 0 the loop ends on this
      // same tick.
      readyAt = std::chrono::steady_clock::now();
      lastPsiMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(readyAt - start).count();
    }
    // After PSI ready the time tables get a few more seconds.
    if (tsid >= 0 && ((si_->timeRecords & 3) == 3 ||
                      std::chrono::steady_clock::now() - readyAt >= std::chrono::milliseconds(timeTablesMs)))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return tsid;
}

bool Rig::runUntil(const std::function<bool()>& done, int timeoutMs)
{
  if (!si_) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Asked before the clock is looked at, so a condition that already holds needs no tick, and one
  // met by the last tick still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    DvbDevice_onTimer();
    DvbSiManager_proc(si_, 0, 0, 0);
    heapHighWater_ = std::max(heapHighWater_, dvbcore_heap_usedSize());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {
std::atomic<int> g_arrived{0};
int arrived(void* owner, const uint8_t* data, int length)
{
  auto* seen = static_cast<std::atomic<bool>*>(owner);
  // exchange lets each filter count once: three sections for the same filter raise g_arrived by
  // one.
  if (data && length > 0 && !seen->exchange(true)) ++g_arrived;
  return 0;
}
} // namespace

int64_t Rig::firstSectionsMs(size_t index, const std::vector<std::pair<uint16_t, uint8_t>>& tables, int timeoutMs)
{
  if (!loop_ || !loop_->device || index >= tuner_.files().size()) return -1;
  const uint32_t mhz = kFirstMhz + static_cast<uint32_t>(index);
  // The filters hold pointers to these elements, so the vector keeps its size until they are
  // removed.
  std::vector<std::atomic<bool>> seen(tables.size());
  g_arrived = 0;
  const auto start = std::chrono::steady_clock::now();
  DvbDevice_setValue(loop_->device, 5, DVB_DELIVERY_CABLE);
  DvbDevice_setValue(loop_->device, 6, mhz * 10000);
  DvbDevice_setValue(loop_->device, 8, 6875);
  DvbDevice_setValue(loop_->device, 7, 3);
  DvbDevice_control(loop_->device, DEV_CTRL_DELIVERY_TUNE, 0x70 + index);
  std::vector<int> handles;
  for (size_t i = 0; i < tables.size(); ++i) {
    DvbFilterRequest r{};
    r.flags = 1;
    r.owner = &seen[i];
    r.callback = arrived;
    r.pid = tables[i].first;
    r.tableId = tables[i].second;
    r.tableIdMask = 0xFF;
    r.bufferSize = 4096;
    r.match[0] = tables[i].second;
    r.mask[0] = 0xFF;
    handles.push_back(DvbDevice_addFilter(&r));
  }
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  int64_t ms = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    DvbDevice_onTimer();
    // An empty `tables` is complete at once. A filter that could not be added never arrives, so
    // the call then ends with -1 at the time-out.
    if (g_arrived.load() == static_cast<int>(tables.size())) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    // A shorter pause than the 20 ms of the engine's ticks, because it limits how finely the time
    // is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taken out on time-out as well, since each of them points into `seen`, which ends with this
  // function.
  for (int h : handles)
    if (h >= 0) DvbDevice_removeFilter(h);
  return ms;
}

std::string Rig::dump(int flags)
{
  if (!si_) return "";
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  if (!out) return "";
  DvbSiDump_write(si_, flags, out);
  // Closing the stream flushes it and settles `buffer` and `size`; they must not be read earlier,
  // and the buffer is then ours to free.
  std::fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Returns a copy made under the lock, in order of arrival, so the caller can walk it while new
// messages come in.
std::vector<Sent> Rig::sent(int code) const
{
  std::lock_guard<std::mutex> l(g.lock);
  std::vector<Sent> out;
  for (const Sent& s : g.sent)
    if (s.code == code) out.push_back(s);
  return out;
}

void Rig::stop()
{
  ts_.clear();  // the NIT manager deletes its TS handles with the SI manager
  if (si_ && lent_) si_->tunerHandle = nullptr;  // the loop closes its device
  lent_ = false;
  // Deleted while the loop's thread still runs and holds the device open, since the manager's
  // filters work on that device.
  if (si_) DvbSiManager_delete(si_);
  si_ = nullptr;
  if (loop_) {
    if (loop_->thread.joinable()) {
      McEventLoop_postQuit(loop_->loopId, 0);
      loop_->thread.join();
    }
    delete loop_;
    loop_ = nullptr;
  }
  // Read first, because tuner_.stop() clears it.
  const bool started = tuner_.started();
  tuner_.stop();
  if (started) {
    DvbMonitor_uninstall();
    DvbEpg_uninstall();
    dvbpat_setNeighbours(nullptr);
    dvb_setTableLinks(nullptr);
    dvbsi_setPartsNeighbour(nullptr);
  }
}

uint32_t frequencyOfName(const std::string& path)
{
  // The search is greedy from the left and allows no digit after the group, so it finds the last
  // run whole: "chan_2_259" gives 259.
  static const std::regex digits("([0-9]+)[^0-9]*$");
  std::smatch m;
  const std::string stem = std::filesystem::path(path).stem().string();
  // At most four digits also keeps std::stoul below from overflowing; a name ending in 12345 gives
  // 0.
  if (!std::regex_search(stem, m, digits) || m[1].length() > 4) return 0;
  const unsigned long mhz = std::stoul(m[1].str());
  return mhz >= 40 && mhz <= 1000 ? static_cast<uint32_t>(mhz) : 0;
}

bool writeShortTimeoutConf(const std::string& from, const std::string& to)
{
  std::ifstream in(from, std::ios::binary);
  std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view table = "<tableTimeout>";
  const size_t at = conf.find(table);
  // A file that cannot be opened reads as empty text, so this test covers it as well.
  if (at == std::string::npos) return false;
  // Inserted right behind the opening tag, ahead of the entries the configuration already has.
  conf.insert(at + table.size(), "<CATTimeout>1000ms</CATTimeout><NITActualTimeout>1000ms</NITActualTimeout>"
                                 "<BATTimeout>1000ms</BATTimeout><SDTOtherTimeout>2000ms</SDTOtherTimeout>");
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out << conf);
}

// Attaches the calling thread to an event loop, so stopSdk, which detaches its own caller, belongs
// on the same thread.
void startSdk(bool log)
{
  sdk_ini_initialize();
  sdk_print_setSwitch(log ? 1 : 0);
  sdk_modBridge_initialize();
  Configure_initialize();
  event_manager_initialize(nullptr, nullptr, nullptr);
  McEventLoop_attachThread();
}

void stopSdk()
{
  McEventLoop_detachThread();
  event_manager_finalize();
  Configure_finalize();
  sdk_ini_exit();
}

} // namespace dvbsirig

// The stand-in for the channel search that the SI dump tool and the end-to-end tests run the
// DVB core with: transport-stream files on the simulator's file tuner (the file of index i
// plays at 259 + i MHz as "chan_<MHz>.ts" in a temporary folder), the real SI manager, TS
// handles, PAT, PMT, SDT, CAT and time tables over the real "PSI" device, and in place of the
// search and the DVB message module a few lines: search mode 1 (automatic), a TS handle per
// delivery (made by the real NIT manager) deciding its ids by the PAT and the actual SDT, the SDT actual, the BAT and the time tables
// switched on, the tuner's lock handed to the SI manager as 1009.
//
// The caller has the SDK's configuration, the event manager and the "dvbcore" heap up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbsi_parts.h"

namespace dvbsirig {

// The simulator's file tuner over copies of the given files, each as "chan_<MHz>.ts" at its
// frequency in a temporary folder of its own, with the transport service started on it. One
// runs at a time; stop (or the destructor) finalises the service and removes the folder.
class FileTuner {
public:
  FileTuner() = default;
  ~FileTuner();
  FileTuner(const FileTuner&) = delete;
  FileTuner& operator=(const FileTuner&) = delete;

  // (MHz, file) pairs. false with a message when a file cannot be copied or the service does
  // not start. `realTime`: the files play at the pace of their clock (for pictures and sound)
  // rather than in bursts; `extraIni`: more lines of the device configuration.
  bool start(const std::vector<std::pair<uint32_t, std::string>>& channels, std::string* error,
             bool realTime = false, const std::string& extraIni = "");
  void stop();
  // The copies, in the order given.
  const std::vector<std::string>& files() const { return files_; }
  bool started() const { return started_; }

private:
  std::string dir_;
  std::vector<std::string> files_;
  bool started_ = false;
};

// The frequency a transport-stream file's name gives ("chan_259.ts", "259.ts", "x-267MHz.ts"):
// the last run of digits of the name without its extension, in MHz; 0 when none or out of the
// cable band.
uint32_t frequencyOfName(const std::string& path);

// The DVB configuration `from` written to `to` with short time-outs (1 or 2 s) for the tables
// a test's stream may lack (CAT, NIT actual, BAT, SDT other), which a search waits for 10 to
// 20 s otherwise; the configuration's own time-outs stay. false when `from` names no
// configuration with a <tableTimeout> or `to` cannot be written.
bool writeShortTimeoutConf(const std::string& from, const std::string& to);

// The SDK of a tool's process that runs the DVB core: the configuration (config.ini of the
// working folder), the print switch (`log`), the module bridge, Configure, the event manager
// and the calling thread's event loop; stopSdk ends them in the reverse order.
void startSdk(bool log);
void stopSdk();

// Two streams by ffmpeg for channel changes, written into `dir`: `*first` with
// transport_stream_id 601 and original_network_id 8, `*second` with 602, each with service 1
// (MPEG-2 video on PID 0x100) and the NIT of network 0x2001 that announces 601 at 259 MHz and
// 602 at 267 MHz (cable, 64-QAM, 6.875 Msymbol/s). false with a message when ffmpeg fails.
bool makeChannelPair(const std::string& dir, std::string* first, std::string* second, std::string* error);

// The stand-in search's parts table, for the SI engine run inside the DVB shell (install it
// with dvbsi_setPartsNeighbour before the SI manager is made): search mode 1 unless
// setSearchMode says otherwise, its other values kept as they are set.
const DvbSiPartsNeighbour* searchStandIn();
void setSearchMode(int mode);

struct Sent {
  int code;
  uintptr_t param;
};

class Rig {
public:
  // `operatorCode`: configuration item 2 for the run.
  // `checkNit`: the NIT of each tuned TS is read (the NIT manager's PSI check flag), and its
  // PSI is ready only once the NIT completed or timed out.
  // `checkBat`: the BAT of each tuned TS is read (the search's BAT flag), and its PSI is ready
  // only once the BAT is complete (the end of its whole-table cycle) or timed out.
  explicit Rig(int operatorCode = 16, bool checkNit = false, bool checkBat = false);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Copies the files into the tuner's folder and starts the transport service. false with a
  // message when a file cannot be read or the service does not start. `realTime` and
  // `extraIni` as for FileTuner::start.
  bool start(const std::vector<std::string>& files, std::string* error, bool realTime = false,
             const std::string& extraIni = "");
  // Tunes file `index`, runs the SI engine (ticks every 20 ms, the device ring drained) until
  // the PSI of its TS is ready (1008) and its time tables have answered (given at most
  // `timeTablesMs` after the PSI), or `timeoutMs` passes. The transport_stream_id sent with
  // 1008, or -1. A caller that only plays the services passes 0 and does not wait for the
  // time tables of a stream that carries none. `eachTick`, when given, runs after each tick.
  int runFile(size_t index, int timeoutMs, int timeTablesMs = 5000, const std::function<void()>& eachTick = {});
  // Goes on running the SI engine on the stream of the last run (the same ticks) until `done`
  // answers true, or `timeoutMs` passes: whether `done` did.
  bool runUntil(const std::function<bool()>& done, int timeoutMs);
  // Hands the rig's tuner to the SI manager (after start), so that the engine's own tunes, a
  // play of a service on another TS among them, go to the file tuner; each run then records its
  // delivery as the current one.
  void lendTuner();
  // DvbSiDump_write of the engine.
  std::string dump(int flags);
  // What the engine sent with `code`.
  std::vector<Sent> sent(int code) const;
  DvbSiManager* si() { return si_; }
  // The tuner's copies of the files, in the order given (a test may rewrite one under the tuner).
  const std::vector<std::string>& files() const { return tuner_.files(); }
  DvbTSManager* ts(size_t index) { return index < ts_.size() ? ts_[index] : nullptr; }
  // Milliseconds from the tune of the last run to the first 1008, and the DVB core heap's
  // largest use seen at the ticks of that run (bytes).
  int64_t lastPsiMs() const { return lastPsiMs_; }
  long heapHighWater() const { return heapHighWater_; }
  // The floor of a run: tunes file `index` and times the first section of each (PID, table_id)
  // through the device's own filters, without the SI engine. Milliseconds, or -1 on time-out.
  int64_t firstSectionsMs(size_t index, const std::vector<std::pair<uint16_t, uint8_t>>& tables, int timeoutMs);
  void stop();

private:
  int operator_;
  bool checkNit_;
  bool checkBat_;
  bool lent_ = false;
  FileTuner tuner_;
  std::vector<DvbTSManager*> ts_;
  DvbSiManager* si_ = nullptr;
  int64_t lastPsiMs_ = -1;
  long heapHighWater_ = 0;
  struct Loop;
  Loop* loop_ = nullptr;
};

} // namespace dvbsirig

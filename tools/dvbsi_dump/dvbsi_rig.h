// The stand-in for the channel search that the SI dump tool and the end-to-end tests run the
// DVB core with: transport-stream files on the simulator's file tuner (the file of index i
// plays at 259 + i MHz as "chan_<MHz>.ts" in a temporary folder), the real SI manager, TS
// handles, PAT, PMT, SDT, CAT and time tables over the real "PSI" device, and in place of the
// search and the DVB message module a few lines: search mode 1 (automatic), a TS handle per
// delivery (made by the real NIT manager) deciding its ids by the PAT and the actual SDT, the SDT actual and the time tables
// switched on, the tuner's lock handed to the SI manager as 1009.
//
// The caller has the SDK's configuration, the event manager and the "dvbcore" heap up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvb_si.h"
#include "dvb_ts.h"

namespace dvbsirig {

struct Sent {
  int code;
  uintptr_t param;
};

class Rig {
public:
  // `operatorCode`: configuration item 2 for the run.
  // `checkNit`: the NIT of each tuned TS is read (the NIT manager's PSI check flag), and its
  // PSI is ready only once the NIT completed or timed out.
  explicit Rig(int operatorCode = 16, bool checkNit = false);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Copies the files into the tuner's folder and starts the transport service. false with a
  // message when a file cannot be read or the service does not start.
  bool start(const std::vector<std::string>& files, std::string* error);
  // Tunes file `index`, runs the SI engine (ticks every 20 ms, the device ring drained) until
  // the PSI of its TS is ready (1008) and its time tables have answered, or `timeoutMs` passes.
  // The transport_stream_id sent with 1008, or -1.
  int runFile(size_t index, int timeoutMs);
  // DvbSiDump_write of the engine.
  std::string dump(int flags);
  // What the engine sent with `code`.
  std::vector<Sent> sent(int code) const;
  DvbSiManager* si() { return si_; }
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
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<DvbTSManager*> ts_;
  DvbSiManager* si_ = nullptr;
  bool started_ = false;
  int64_t lastPsiMs_ = -1;
  long heapHighWater_ = 0;
  struct Loop;
  Loop* loop_ = nullptr;
};

} // namespace dvbsirig

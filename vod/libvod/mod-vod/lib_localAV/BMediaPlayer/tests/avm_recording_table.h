// A recording "avmgr" table for the AV-manager device's tests: every call the device makes is
// kept with its records, and the answers (window, open, push) are the test's. Register
// kRecordingTable as "avmgr" and point g_rec at a Recorder for the test's time.
#pragma once

#include "avmgr.h"

#include <functional>
#include <string>
#include <vector>

namespace avmrec {

struct Call {
  std::string what;
  int sample = 0;
  int code = 0;  // kind of open and close, code of ioctl
  uintptr_t argument = 0;
  int audio = 0, video = 0, pcr = 0;
};

// The recording table: every call is kept; the answers are the test's.
struct Recorder {
  std::vector<Call> calls;
  int window = 5;
  int openAnswer = 0;
  std::function<int(const AvmIpDataRecord *, int)> push = [](const AvmIpDataRecord *, int) { return 0; };
  AvmIpServiceRecord ip{};
  TAVRIX_VDEC_PARAM vdec{};
  TAVRIX_ADEC_PARAM adec{};
  AvmAvRecord pid{};
  void *user = nullptr;
  AvmCallback callback = nullptr;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call &c : calls) out.push_back(c.what);
    return out;
  }
  int count(const std::string &what) const {
    int n = 0;
    for (const Call &c : calls) n += c.what == what;
    return n;
  }
};
inline Recorder *g_rec = nullptr;
inline AVManager *const kManager = reinterpret_cast<AVManager *>(0x4711);

inline AVManager *recGetHandle() {
  g_rec->calls.push_back({"getHandle"});
  return kManager;
}
inline int recGetSample(AVManager *, int) { return 1; }
inline int recCreateWindow(AVManager *manager, int type, uintptr_t, void *user, AvmCallback callback) {
  g_rec->calls.push_back({"createWindow", 0, type, reinterpret_cast<uintptr_t>(manager)});
  g_rec->user = user;
  g_rec->callback = callback;
  return g_rec->window;
}
inline int recOpen(int sample, int kind, void *record) {
  g_rec->calls.push_back({"open", sample, kind});
  if (kind == AVM_SERVICEPLAY_IP) {
    g_rec->ip = *static_cast<AvmIpServiceRecord *>(record);
    g_rec->vdec = *static_cast<TAVRIX_VDEC_PARAM *>(g_rec->ip.videoParams);
    g_rec->adec = *static_cast<TAVRIX_ADEC_PARAM *>(g_rec->ip.audioParams);
  }
  if (kind == AVM_SERVICEPLAY_AV) g_rec->pid = *static_cast<AvmAvRecord *>(record);
  return g_rec->openAnswer;
}
inline int recClose(int sample, int kind, int audio, int video, int pcr) {
  g_rec->calls.push_back({"close", sample, kind, 0, audio, video, pcr});
  return 0;
}
inline int recReleaseDevice(AVManager *) { return 0; }
inline int recIoctl(int sample, int code, uintptr_t argument) {
  g_rec->calls.push_back({"ioctl", sample, code, argument});
  return 0;
}
inline int recWindowCtl(int, int, uintptr_t) { return 0; }
inline int recDisplayCtl(uintptr_t, int, uintptr_t) { return 0; }
inline int recCloseSample(AVManager *manager, int sample) {
  g_rec->calls.push_back({"closeSample", sample, 0, reinterpret_cast<uintptr_t>(manager)});
  return 0;
}
inline int recPlay(int sample, int kind, const AvmIpDataRecord *data, int streamKind) {
  g_rec->calls.push_back({"play", sample, kind, reinterpret_cast<uintptr_t>(data), streamKind});
  return g_rec->push(data, streamKind);
}

inline const AvmgrInterface kRecordingTable = {recGetHandle,   recGetSample,  recCreateWindow, recOpen,
                                        recClose,       recReleaseDevice, recIoctl,      recWindowCtl,
                                        recDisplayCtl,  recCloseSample, recPlay};

}  // namespace avmrec

// A synthesis engine table of the tests: every slot records its call and answers 0, so the
// "TTS" table's slots can be checked for what they hand the engine.
#ifndef RECORDING_TTS_ENGINE_OPS_H
#define RECORDING_TTS_ENGINE_OPS_H

#include <string>
#include <vector>

#include "speech_module.h"

struct RecordingTtsEngineOps {
  static std::vector<std::string> &calls() {
    static std::vector<std::string> c;
    return c;
  }
  static void *owner;
  static void (*done)(void *, int);
  static const TtsEngineOps *ops();
};

#endif

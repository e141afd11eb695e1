// Logging of the speech module: every line behind "debug-tts-level".
#ifndef SPEECH_LOG_H
#define SPEECH_LOG_H

#include "sdk_print.h"

#define TTS_LOG(level, ...) SDK_LOG("debug-tts-level", (level), __VA_ARGS__)

#endif

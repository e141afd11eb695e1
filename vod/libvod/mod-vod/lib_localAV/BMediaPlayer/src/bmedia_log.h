// Logging of the media library: every line goes through sdk_printf only when level 7 is
// allowed for "debug-libvod-level".
#pragma once

#include "sdk_print.h"

#define BMEDIA_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace bmedia {
inline constexpr const char *kMiscTag = "[VOD][AVPLAYER][MISC]";
inline constexpr const char *kMainTag = "[VOD][AVPLAYER][MAIN]";
}  // namespace bmedia

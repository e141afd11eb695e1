// A built-in plug-in for tests. It serves "application/x-tavrix-photo-plugin", records every
// entry call with its arguments (streams and their bytes included), and paints a checker pattern of 8-pixel squares in two colours
// over its window record. Keys listed in refusedKeys are refused; every other event is
// accepted. Posted data "stream:<url>" makes it ask the browser for a notifying stream of the
// URL.
#pragma once

#include "sdk_containers.h"
#include "zqk_npapi.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace checkerplugin {

inline constexpr uint32_t kDark = 0xFF203040, kLight = 0xFFE0C020;
inline constexpr int kSquare = 8;

struct Call {
  Call() = default;
  Call(std::string kind, std::string detail = std::string()) : what(std::move(kind)), text(std::move(detail)) {}
  std::string what;  // "initialize", "new", "setvalue", "setwindow", "event", "destroy", "shutdown", ...
  std::string text;  // MIME type, posted text, names=values of new
  uint32_t code = 0; // event code, variable
  uintptr_t wParam = 0, lParam = 0;
  NpWindow window{};
  NpPaintRect paint{};
  ZqkPluginElement element{};
  void *instance = nullptr;
};

struct State {
  std::vector<Call> calls;
  std::set<int> refusedKeys;
  int live = 0;  // instances alive
  std::string mimeDescription = "application/x-tavrix-photo-plugin:jpg,png:Checker Photo";
  bool failInitialize = false;
  int failNames = 0;  // the next name queries that fail
  // Called from inside the event entry (before it answers), for tests that act in the middle.
  void (*duringEvent)(const NpEvent *event) = nullptr;
  // Called with each call as it is recorded.
  void (*onCall)(const Call &call) = nullptr;

  // Streams: the kind NPP_NewStream asks for, NPP_WriteReady's answer (the first zeroReadies
  // answers are 0), and what arrived. Calls "newstream" (text url|mime, code the length),
  // "write" (text url, code the length, wParam the offset), "asfile" (text url|path),
  // "destroystream" and "urlnotify" (text url, code the reason, wParam the notify data).
  uint16_t streamType = NP_STREAM_NORMAL;
  int32_t writeReady = 65536;
  int zeroReadies = 0;
  bool keepBytes = true;          // keep what arrives in `streamed` (else only count it)
  bool recordWrites = true;       // a "write" call per write
  NpError newStreamAnswer = NP_ERR_NONE;
  std::map<std::string, std::string> streamed;  // by stream URL: the bytes written, in order
  std::map<std::string, std::string> asFile;    // by stream URL: the finished file's content
  std::map<std::string, uint64_t> writtenBytes; // by stream URL
  int oversized = 0;    // writes longer than the last NPP_WriteReady answer allowed
  int outOfOrder = 0;   // writes whose offset is not what had arrived
  int readyCalls = 0;
};

State &state();
// Forgets the calls and restores the defaults (instances alive stay counted).
void reset();
// The entry of the plug-in, and further entries with their own initialise (for "another
// plug-in" and "one that fails").
const SdkNpPluginEntry &entry();
const SdkNpPluginEntry &secondEntry();
// The browser table the plug-in was initialised with (null before).
const NpBrowserFunctions *browser();
// The calls of one kind.
std::vector<Call> callsOf(const std::string &what);
// Paints the checker on `pixels` (ARGB) at the window's place, clipped to `area`.
uint32_t colourAt(int x, int y, const NpWindow &window);

}  // namespace checkerplugin

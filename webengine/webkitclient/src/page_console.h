// The pages' console as a developer aid: with "page-console = file" (console.log in the box's
// folder) or "page-console = stdout" in config.ini, every console message of every frame is
// one line with its level, frame, URL and line; without the key nothing is written.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdint>
#include <string>

namespace webview {

// Where the lines go: texts longer than kTextLimit bytes are cut, and beyond kPerSecond
// messages in one second the rest of that second is counted and told in one line.
class PageConsoleSink {
 public:
  static constexpr size_t kTextLimit = 16384;
  static constexpr unsigned kPerSecond = 5000;  // all frames together; each frame sends at most 1000

  explicit PageConsoleSink(FILE *out) : out_(out) {}
  // One message; `second` is the clock's whole second (messages are counted per second).
  void write(const std::string &level, const std::string &frame, const std::string &url, long line,
             const std::string &text, int64_t second);
  // Tells the count of messages dropped in the last counted second, if any.
  void flushDropped();

 private:
  FILE *out_;
  int64_t second_ = -1;
  unsigned inSecond_ = 0;
  uint64_t dropped_ = 0;
};

// Reads "page-console" and, when it names a stream, adds the console script to every frame of
// the views that use `manager` and writes their messages there. Once per process.
void installPageConsole(WebKitUserContentManager *manager);

}  // namespace webview

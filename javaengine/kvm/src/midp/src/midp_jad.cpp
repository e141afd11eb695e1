// The MIDlet class of a suite's descriptor: the third field of its "MIDlet-1:" line.

#include <cstring>
#include <string_view>

#include "midp_entry.h"

extern "C" int midp_getMidletClassName(const char *jad, int32_t length, char *buffer, int size) {
  if (jad == nullptr || length <= 0 || buffer == nullptr || size <= 0) return -1;
  // The text ends at its terminator or at the image's end, whichever comes first.
  const void *zero = std::memchr(jad, '\0', static_cast<size_t>(length));
  const std::string_view text(jad, zero ? static_cast<const char *>(zero) - jad : length);
  const size_t key = text.find("MIDlet-1:");
  if (key == std::string_view::npos) return -1;
  size_t lineEnd = text.find_first_of("\r\n", key);
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  const std::string_view line = text.substr(key, lineEnd - key);
  const size_t first = line.find(',');
  if (first == std::string_view::npos) return -1;
  const size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos) return -1;
  size_t begin = second + 1;
  while (begin < line.size() && line[begin] == ' ') ++begin;
  size_t end = begin;
  while (end < line.size() && line[end] != ' ') ++end;
  const size_t nameLength = end - begin;
  if (nameLength == 0 || nameLength + 1 > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, line.data() + begin, nameLength);
  buffer[nameLength] = '\0';
  return 0;
}

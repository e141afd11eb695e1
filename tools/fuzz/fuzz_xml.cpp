// The XML parser over arbitrary bytes: byte 0 picks the charset, byte 1 the flags.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_env.h"
#include "xml_simple_parser.h"

namespace {
size_t gSeen = 0;
int start(void *, const char *name, const XMLSimpleAttribute *attrs) {
  gSeen += std::strlen(name);
  for (const XMLSimpleAttribute *a = attrs; a && a->name; ++a) gSeen += std::strlen(a->name) + std::strlen(a->value);
  return name[0] == 'X' ? -1 : 0;
}
int end(void *, const char *name) {
  gSeen += std::strlen(name);
  return 0;
}
int text(void *, const char *t, int length) {
  if (t[length] != 0) __builtin_trap();  // NUL-terminated (the text itself may hold NULs)
  gSeen += static_cast<size_t>(length);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  if (size < 2) return 0;
  XMLSimpleParserConfig config{};
  config.startElement = start;
  config.endElement = end;
  config.characters = text;
  config.charset = data[0] % 4;
  config.flags = data[1] & 1;
  XMLSimpleParser *parser = XMLSimpleParser_new(&config);
  std::vector<char> body(data + 2, data + size);  // exactly the input: no terminator
  XMLSimpleParser_parse(parser, body.data(), static_cast<int>(body.size()));
  XMLSimpleParser_delete(parser);
  return 0;
}

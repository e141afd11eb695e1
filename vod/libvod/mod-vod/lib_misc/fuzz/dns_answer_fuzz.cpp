// libFuzzer target over the DNS answer reader: the first two bytes of an input also serve as
// the identifier the answer must carry, so that inputs reach past the header checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  uvodns::Answer answer = uvodns::parseAnswer(data, size, id, "example.test");
  if (answer.status == uvodns::AnswerStatus::kAddress && (answer.address == 0 || answer.address == 0xffffffffu))
    __builtin_trap();
  if (uvodns::messageLength(data, size) > (size < uvodns::kMaxMessage ? size : uvodns::kMaxMessage)) __builtin_trap();
  std::string host(reinterpret_cast<const char *>(data), size < 300 ? size : 300);
  (void)uvodns::buildQuery(id, host);
  return 0;
}

// libFuzzer target: arbitrary messages of the PC tool (up to 2,047 bytes, as one session read
// takes them) through the LAN upgrade receive step, before and after a login (the first byte
// chooses), and through the item-line reader for every item.
#include "loader_fuzz_env.h"
#include "loader_module.h"
#include "local_upgrade_internal.h"

#include <string_view>

using namespace loaderfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (setUp(), LocalUpgrd_New() == 0);
  if (!ready || size < 1 || size > 2048) return 0;
  const auto *message = reinterpret_cast<const char *>(data + 1);
  const int length = static_cast<int>(size - 1);
  LocalUpgrd_testMessage(message, length, (data[0] & 1) != 0);
  const std::string_view payload(message, static_cast<size_t>(length));
  for (const LocalUpgrdItem &item : kLocalUpgrdItems) {
    const auto value = LocalUpgrd_FindItemData(payload, item.name);
    if (value && (value->data() < payload.data() || value->data() + value->size() > payload.data() + payload.size()))
      __builtin_trap();
  }
  for (const LocalUpgrdItem &item : kLocalUpgrdItems) LocalUpgrd_AppRead(item.name);
  return 0;
}

// The VOD server types by name: the VOD types of the VOD module's project table (its rows
// with a non-zero type, each a single bit), so that the box keeps one table of them.
#include <cstring>

#include "ts_player.h"
#include "vod_module.h"

extern "C" {

const char *vod_server_type_name(uint32_t value) {
  const VodProjectEntry *rows = ModuleVOD_projectTable();
  if (!rows || value == 0) return nullptr;
  for (int i = 0; i < VOD_PROJECT_ROWS; ++i)
    if (rows[i].vodType == value && rows[i].name[0]) return rows[i].name;
  return nullptr;
}

uint32_t vod_server_type_value(const char *name) {
  const VodProjectEntry *rows = ModuleVOD_projectTable();
  if (!rows || !name) return 0;
  for (int i = 0; i < VOD_PROJECT_ROWS; ++i)
    if (rows[i].vodType != 0 && std::strcmp(rows[i].name, name) == 0) return rows[i].vodType;
  return 0;
}

}  // extern "C"

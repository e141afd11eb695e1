// The seam to neighbours of later waves (see dvbc_neighbours.h): each neighbour's table is
// held by one atomic pointer, read once per call.
#include "dvbc_neighbours.h"

#include <atomic>

#include "dvbc_log.h"

// Sends skin calls through one replaceable table. Each AppDvbSkin function loads g_skin once and
// calls the matching entry when both table and entry are set, otherwise it returns a fixed
// fallback. The miss is reported here: the exchange on a flag that is static to each forwarder
// lets just the first caller print, even when several threads miss together.
extern "C" void dvbcore_neighbourAbsent(const char *name, int *once) {
  auto *flag = reinterpret_cast<std::atomic<int> *>(once);
  if (flag->exchange(1) == 0) DVBC_LOG("[DVB][GLUE] %s absent\n", name);
}

namespace {
// Holds the pointer alone, so an installed table must stay alive while calls can reach it; storing
// null returns the forwarders to their fallbacks.
std::atomic<const DvbcSkinNeighbour *> g_skin{nullptr};
}

extern "C" void dvbcore_setSkinNeighbour(const DvbcSkinNeighbour *table) { g_skin.store(table); }

// Forwards to the entry `field` of the table, or answers `absent` with the one-time line.
#define DVBC_FORWARD(holder, field, name, absent, ...)  \
  do {                                                  \
    const auto *table_ = (holder).load();               \
    if (table_ && table_->field) return table_->field(__VA_ARGS__); \
    static int once_ = 0;                               \
    dvbcore_neighbourAbsent(name, &once_);              \
    return absent;                                      \
  } while (0)

extern "C" AppDvbSkin *AppDvbSkin_getHandle(void) {
  DVBC_FORWARD(g_skin, getHandle, "AppDvbSkin_getHandle", nullptr);
}
extern "C" int AppDvbSkin_getProperty(AppDvbSkin *module, int property, const char **out) {
  DVBC_FORWARD(g_skin, getProperty, "AppDvbSkin_getProperty", 0, module, property, out);
}
extern "C" int AppDvbSkin_setProperty(AppDvbSkin *module, int property, const char *text) {
  DVBC_FORWARD(g_skin, setProperty, "AppDvbSkin_setProperty", 0, module, property, text);
}
// Falls back to -1, where the other skin calls fall back to 0 or null.
extern "C" int AppDvbSkin_download(const char *url, int flags, const char *text) {
  DVBC_FORWARD(g_skin, download, "AppDvbSkin_download", -1, url, flags, text);
}
extern "C" int AppDvbSkin_removeBackup(void) { DVBC_FORWARD(g_skin, removeBackup, "AppDvbSkin_removeBackup", 0); }
extern "C" int AppDvbSkin_deleteBackup(void) { DVBC_FORWARD(g_skin, deleteBackup, "AppDvbSkin_deleteBackup", 0); }
extern "C" int AppDvbSkin_restore(void) { DVBC_FORWARD(g_skin, restore, "AppDvbSkin_restore", 0); }
extern "C" int AppDvbSkin_backup(void) { DVBC_FORWARD(g_skin, backup, "AppDvbSkin_backup", 0); }

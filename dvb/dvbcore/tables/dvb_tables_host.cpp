// The host of the layers below the SI engine (see dvb_tables_host.h): one table of the upper
// layers' entries, installed whole and read once per call.
#include "dvb_tables_host.h"

#include <atomic>

namespace {

// The table is borrowed, not copied, so it has to stay valid for as long as a call may still go
// through it.
std::atomic<const DvbTablesHost *> g_host{nullptr};

// The acquire load pairs with the release store in DvbTables_setHost: a thread that sees the new
// pointer also sees the entries filled in before it was stored. Callers load once and use that
// pointer for both the null test and the call, so a replacement in between cannot mix two tables.
const DvbTablesHost *host() { return g_host.load(std::memory_order_acquire); }

}  // namespace

// Each entry answers `absent` while the host or the entry is missing.
#define DVB_TABLES_CALL(entry, absent, ...)       \
  do {                                            \
    const DvbTablesHost *h_ = host();             \
    if (!h_ || !h_->entry) return absent;         \
    return h_->entry(__VA_ARGS__);                \
  } while (0)

// Does not wait for calls already running through the previous table, which therefore has to
// outlive them.
extern "C" void DvbTables_setHost(const DvbTablesHost *table) { g_host.store(table, std::memory_order_release); }

extern "C" int32_t dvbtables_operatorCode(DvbSiManager *si) { DVB_TABLES_CALL(operatorCode, 0, si); }

extern "C" int dvbtables_getProperty(DvbSiManager *si, int id, void *out) { DVB_TABLES_CALL(getProperty, -1, si, id, out); }

// Starts from 0 and drops the return code, so a read that fails without writing answers 0. The
// entry writes through an untyped pointer, so `id` must name a property that fits in 32 bits.
extern "C" int32_t dvbtables_intProperty(DvbSiManager *si, int id) {
  int32_t value = 0;
  if (si) dvbtables_getProperty(si, id, &value);
  return value;
}

extern "C" int dvbtables_setProperty(DvbSiManager *si, int id, uintptr_t value) {
  DVB_TABLES_CALL(setProperty, -1, si, id, value);
}

extern "C" int dvbtables_setServiceProperty(SDTService *service, int id, uintptr_t value, uintptr_t extra) {
  DVB_TABLES_CALL(setServiceProperty, -1, service, id, value, extra);
}

extern "C" int dvbtables_getLocalProp(DvbSiManager *si, int name, void *out) {
  DVB_TABLES_CALL(getLocalProp, -1, si, name, out);
}

extern "C" int dvbtables_ioctl(DvbSiManager *si, int code, uintptr_t param) { DVB_TABLES_CALL(ioctl, -1, si, code, param); }

extern "C" int32_t dvbtables_searchValue(DvbSiManager *si, int kind) { DVB_TABLES_CALL(searchValue, 0, si, kind); }

extern "C" DvbSiManager *dvbtables_siHandle(void) { DVB_TABLES_CALL(siHandle, nullptr); }

extern "C" int dvbtables_tdtProc(DvbTdtManager *tdt, int code, uintptr_t p1, uintptr_t p2) {
  DVB_TABLES_CALL(tdtProc, -1, tdt, code, p1, p2);
}

extern "C" int dvbtables_totProc(DvbTotManager *tot, int code, uintptr_t p1, uintptr_t p2) {
  DVB_TABLES_CALL(totProc, -1, tot, code, p1, p2);
}

// Lock and unlock each load the host anew, so the host must not change while the lock is held;
// otherwise the unlock would go to another table.
extern "C" void dvbtables_lock(void) {
  const DvbTablesHost *h = host();
  if (h && h->lock) h->lock();
}

extern "C" void dvbtables_unlock(void) {
  const DvbTablesHost *h = host();
  if (h && h->unlock) h->unlock();
}

// A 0 means either that the lock is not held or that no entry could be asked.
extern "C" int dvbtables_isLocked(void) { DVB_TABLES_CALL(isLocked, 0); }

extern "C" int dvbtables_getShellLoop(int32_t *out) { DVB_TABLES_CALL(getShellLoop, 0, out); }

extern "C" int dvbtables_setLocalProp(DvbSiManager *si, int name, uintptr_t value) {
  DVB_TABLES_CALL(setLocalProp, -1, si, name, value);
}

extern "C" DvbSdtManager *dvbtables_getSdt(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId) {
  DVB_TABLES_CALL(getSdt, nullptr, si, originalNetworkId, transportStreamId);
}

extern "C" int dvbtables_changeFilter(uintptr_t handle, const void *request) {
  DVB_TABLES_CALL(changeFilter, -1, handle, request);
}

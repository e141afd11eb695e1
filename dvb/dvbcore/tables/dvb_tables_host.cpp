// The tables layer's host (see dvb_tables_host.h): one table of the upper layers' entries,
// installed whole and read by the parsers on the "dvb-si" loop.
#include "dvb_tables_host.h"

#include <atomic>

namespace {

std::atomic<const DvbTablesHost *> g_host{nullptr};

const DvbTablesHost *host() { return g_host.load(std::memory_order_acquire); }

}  // namespace

extern "C" void DvbTables_setHost(const DvbTablesHost *table) { g_host.store(table, std::memory_order_release); }

extern "C" int32_t dvbtables_operatorCode(DvbSiManager *si) {
  const DvbTablesHost *h = host();
  return h && h->operatorCode ? h->operatorCode(si) : 0;
}

extern "C" int dvbtables_getProperty(DvbSiManager *si, int id, void *out) {
  const DvbTablesHost *h = host();
  return si && h && h->getProperty ? h->getProperty(si, id, out) : -1;
}

extern "C" int32_t dvbtables_intProperty(DvbSiManager *si, int id) {
  int32_t value = 0;
  dvbtables_getProperty(si, id, &value);
  return value;
}

extern "C" int dvbtables_setProperty(DvbSiManager *si, int id, uintptr_t value) {
  const DvbTablesHost *h = host();
  return si && h && h->setProperty ? h->setProperty(si, id, value) : -1;
}

extern "C" int dvbtables_setServiceProperty(SDTService *service, int id, uintptr_t value, uintptr_t extra) {
  const DvbTablesHost *h = host();
  return service && h && h->setServiceProperty ? h->setServiceProperty(service, id, value, extra) : -1;
}

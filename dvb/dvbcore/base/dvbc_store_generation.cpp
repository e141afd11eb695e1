// The record stores' generations (see dvbc_query.h): in the base layer, so that every layer
// that frees records of a store can raise its counter.
#include "dvbc_query.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_storeGenerations[2];

bool known(int store) { return store == DVBSI_STORE_SERVICES || store == DVBSI_STORE_EVENTS; }
}  // namespace

extern "C" uint32_t DVBSI_getStoreGeneration(int store) {
  return known(store) ? g_storeGenerations[store - 1].load() : 0;
}

extern "C" void dvbsi_raiseStoreGeneration(int store) {
  if (known(store)) g_storeGenerations[store - 1].fetch_add(1);
}

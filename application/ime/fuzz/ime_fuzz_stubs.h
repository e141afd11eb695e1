// The SDK calls the page lookup engine needs in a fuzz target: printing that goes nowhere, a
// recursive lock over the C++ library, no module registry, no debugger, no built-in text.
#pragma once

#include <cstdint>
#include <mutex>

#include "../../../sdk/libsdk/fuzz/fuzz_sdk_stubs.h"
#include "hz_data_manager.h"

extern "C" {
void sdk_debugBreak(void) {}
void *sdk_getModuleOps(const char *) { return nullptr; }
int McMutex_init(McMutex *mutex) {
  *mutex = reinterpret_cast<uintptr_t>(new std::recursive_mutex);
  return 1;
}
int McMutex_lock(McMutex *mutex) {
  reinterpret_cast<std::recursive_mutex *>(*mutex)->lock();
  return 0;
}
int McMutex_unlock(McMutex *mutex) {
  reinterpret_cast<std::recursive_mutex *>(*mutex)->unlock();
  return 0;
}
void McMutex_destroy(McMutex *mutex) {
  delete reinterpret_cast<std::recursive_mutex *>(*mutex);
  *mutex = 0;
}
}

bool ImeDictionary_get(const char *, const uint8_t **text, size_t *length) {
  *text = nullptr;
  *length = 0;
  return false;
}

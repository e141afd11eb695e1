// The DSM-CC manager's face for the controllers (see dsmcc_manager.h): forwarders to the
// installed face, or the answers of no manager with a one-time "absent" line each.
#include <atomic>

#include "dsmcc_manager.h"
#include "dvbc_log.h"

namespace {

std::atomic<const DSMCCManagerFace *> g_face{nullptr};

// The face's entry `Member`, or `none` with the entry's one-time "absent" line.
template <auto Member, typename R, typename... A>
R forward(const char *name, R none, A... args) {
  static std::atomic<int> once{0};
  const DSMCCManagerFace *face = g_face.load();
  if (face && face->*Member) return (face->*Member)(args...);
  if (once.exchange(1) == 0) DVBC_LOG("[DVB][GLUE] %s absent\n", name);
  return none;
}

}  // namespace

extern "C" void dsmcc_setManagerFace(const DSMCCManagerFace *face) { g_face.store(face); }

extern "C" int DSMCCManager_getProperty(DSMCCManager *manager, int name, void *out) {
  return forward<&DSMCCManagerFace::getProperty>("DSMCCManager_getProperty", -1, manager, name, out);
}

extern "C" int DSMCCManager_setProperty(DSMCCManager *manager, int name, uintptr_t value) {
  return forward<&DSMCCManagerFace::setProperty>("DSMCCManager_setProperty", -1, manager, name, value);
}

extern "C" int DSMCCManager_notify(DSMCCManager *manager, int code, uintptr_t parameter) {
  return forward<&DSMCCManagerFace::notify>("DSMCCManager_notify", 0, manager, code, parameter);
}

extern "C" void *DSMCCManager_getObjectCarouselByURL(const char *url) {
  return forward<&DSMCCManagerFace::getObjectCarouselByURL>("DSMCCManager_getObjectCarouselByURL",
                                                            static_cast<void *>(nullptr), url);
}

extern "C" int DSMCCManager_getAllObjectCarousel(DSMCCManager *manager, void **out, int capacity) {
  if (!out || capacity <= 0) return 0;
  const int n = forward<&DSMCCManagerFace::getAllObjectCarousel>("DSMCCManager_getAllObjectCarousel", 0, manager, out,
                                                                capacity);
  return n < 0 ? 0 : (n > capacity ? capacity : n);
}

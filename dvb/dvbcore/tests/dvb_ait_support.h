// AIT sections and descriptors built byte by byte for the AIT tests, and a recording double of
// the DSM-CC manager's application list (copies kept per AIT handle, as the real list does).
#ifndef DVB_AIT_SUPPORT_H
#define DVB_AIT_SUPPORT_H

#include <string>
#include <vector>

#include "dvb_ait.h"
#include "dvb_sdt_test_env.h"
#include "dvbcore_mem.h"

namespace dvbtest {

// Builds AIT data from the inside out: the descriptor helpers return plain bytes, aitApp wraps
// them into one application entry, and aitSection joins the entries into a complete section with
// table id 0x74. AppList then stands behind three DSM-CC entries of the parts table, so apps
// passed through those entries land in one static list. That list outlives a single test, so
// AppList::reset has to run between tests.
inline Bytes be16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes be32(unsigned v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A loop with its 12-bit length (the top four bits set, as reserved bits are).
inline Bytes loop(const Bytes &content) {
  // The length shares its 16 bits with the reserved ones, so the content must stay below 4096
  // bytes. Ten bytes of content give F0 0A and then the content.
  Bytes out = be16(0xF000 | static_cast<unsigned>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes aitApp(uint32_t organisation, uint16_t applicationId, uint8_t control, const Bytes &descriptors) {
  return concat({be32(organisation), be16(applicationId), {control}, loop(descriptors)});
}

inline Bytes aitSection(uint16_t type, uint8_t version, const Bytes &common, const std::vector<Bytes> &apps,
                        uint8_t number = 0, uint8_t last = 0) {
  Bytes all;
  for (const Bytes &a : apps) all.insert(all.end(), a.begin(), a.end());
  // Both loops are written even when empty, each then being just F0 00, because a reader finds the
  // application loop by skipping the common one.
  return tsw::longSection(0x74, type, version, number, last, concat({loop(common), loop(all)}));
}

// transport_protocol_descriptor: object carousel (protocol 1) with or without remote ids.
inline Bytes transportOc(uint8_t label, uint8_t tag, bool remote = false, uint16_t onid = 0, uint16_t tsid = 0,
                         uint16_t sid = 0) {
  Bytes p = concat({be16(1), {label}, {static_cast<uint8_t>(remote ? 0x80 : 0x00)}});
  if (remote) p = concat({p, be16(onid), be16(tsid), be16(sid)});
  // The tag closes both forms: the payload is 5 bytes without remote ids and 11 with them, the
  // three ids sitting between the flag byte and the tag.
  p.push_back(tag);
  return descriptor(0x02, p);
}
inline Bytes transportOther(uint16_t protocol, uint8_t label, const Bytes &selector = {}) {
  return descriptor(0x02, concat({be16(protocol), {label}, selector}));
}
inline Bytes locationDescriptor(const std::string &root, const std::string &path) {
  // Only the root has a length byte; the path runs to the end of the descriptor.
  return descriptor(0x09, concat({{static_cast<uint8_t>(root.size())}, text(root), text(path)}));
}
inline Bytes nameDescriptor(const std::string &name) {
  return descriptor(0x01, concat({text("eng"), {static_cast<uint8_t>(name.size())}, text(name)}));
}
inline Bytes applicationDescriptor(uint16_t profile, uint8_t major, uint8_t minor, uint8_t micro) {
  // The 5 counts the two profile bytes and the three version bytes.
  return descriptor(0x00, concat({{5}, be16(profile), {major, minor, micro}, {0xFF, 0x01, 0x01}}));
}

// The DSM-CC manager's application list: deep copies by owning AIT handle.
struct AppList {
  static inline std::vector<DvbAitApp *> apps;
  // Counts calls to add since the last reset; remove and take don't lower it.
  static inline int adds = 0;
  static void reset() {
    for (DvbAitApp *a : apps) DvbAitApp_release(a);
    apps.clear();
    adds = 0;
  }
  static int add(void *, const DvbAitApp *app) {
    ++adds;
    // The list owns this copy, which the other methods find by its owner field.
    apps.push_back(DvbAitApp_copy(app));
    return 0;
  }
  static int remove(void *, void *ait) {
    for (auto it = apps.begin(); it != apps.end();) {
      if ((*it)->owner == ait) {
        DvbAitApp_release(*it);
        it = apps.erase(it);
      } else {
        ++it;
      }
    }
    return 0;
  }
  // Moves the matching apps out in the order they were added, so releasing them passes to the
  // caller along with the array. Without a match it returns 0 and leaves out unwritten.
  static int take(void *, void *ait, DvbAitApp ***out) {
    std::vector<DvbAitApp *> mine;
    for (auto it = apps.begin(); it != apps.end();) {
      if ((*it)->owner == ait) {
        mine.push_back(*it);
        it = apps.erase(it);
      } else {
        ++it;
      }
    }
    if (mine.empty()) return 0;
    *out = static_cast<DvbAitApp **>(DVBC_CALLOC(mine.size(), sizeof(DvbAitApp *)));
    for (size_t i = 0; i < mine.size(); ++i) (*out)[i] = mine[i];
    return static_cast<int>(mine.size());
  }
  // The returned pointers still belong to the list and dangle after remove or reset.
  static std::vector<DvbAitApp *> of(void *ait) {
    std::vector<DvbAitApp *> out;
    for (DvbAitApp *a : apps)
      if (a->owner == ait) out.push_back(a);
    return out;
  }
  static void install(DvbSiPartsNeighbour &parts) {
    parts.dsmccAddAITApp = add;
    parts.dsmccRemoveAITApp = remove;
    parts.dsmccTakeAITApps = take;
  }
};

inline std::string urlOf(DvbAitApp *app) {
  char url[DVB_AIT_URL_SIZE + 8];
  std::memset(url, 'x', sizeof url);
  DvbAitApp_getProperty(app, 7, url);
  return url;
}

}  // namespace dvbtest

#endif

// Streamed module data (see dsmcc_ballet.h): the subscriptions of the application object, the
// tick that finds their files' modules, and the section handler of embedded A/V modules that
// hands each section's payload to the subscribers.
#include "dsmcc_ballet.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dsmcc_oc_parts.h"
#include "dvb_si.h"
#include "dvbc_device.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_section.h"
#include "oc_url.h"

namespace {

using namespace dsmcc;

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr uint16_t kMessageDdb = 0x1003;
constexpr uint32_t kBiopMagic = 0x42494F50;  // "BIOP"
constexpr int kDdbStart = 20;                // section header 8, message header 12
constexpr int kDdbFields = 6;                // moduleId, version, reserved, blockNumber
constexpr int32_t kLastId = 0x7FFFFFFF;

bool used(const BalletData &b) { return (b.flags & BALLET_USED) != 0; }
bool mountedItem(const BalletData &b) { return (b.flags & BALLET_MOUNTED) != 0; }

// Items handed out: none before the first subscription.
int16_t highOf(const DSMCCOCApp *app) {
  if (!app->ballets) return 0;
  constexpr int16_t items = DSMCC_BALLET_ITEMS;
  return app->highBallet < 0 ? 0 : app->highBallet > items ? items : app->highBallet;
}

// A bounded reader over a block's BIOP header.
struct Reader {
  const uint8_t *at;
  const uint8_t *end;
  bool ok = true;
  uint32_t take(int n) {
    if (!ok || end - at < n) {
      ok = false;
      return 0;
    }
    const uint32_t v = be(at, n);
    at += n;
    return v;
  }
  void skip(uint32_t n) {
    if (!ok || static_cast<uint32_t>(end - at) < n) {
      ok = false;
      return;
    }
    at += n;
  }
};

// Block 0's payload: the content after the file message's BIOP header. -3 for another magic or
// a header that runs past the block; deviating fields are logged only.
int skipBiopHeader(const uint8_t *&data, const uint8_t *end) {
  Reader r{data, end};
  const uint32_t magic = r.take(4);
  if (!r.ok || magic != kBiopMagic) {
    DVBC_LOG("%s[parseSpecialSection]magic = 0x%x!\n", kTag, magic);
    return -3;
  }
  r.skip(2 + 1 + 1 + 4);  // version, byte order, message type, message size
  const uint32_t keyLength = r.take(1);
  if (keyLength != 4 && keyLength != 2) DVBC_LOG("%s[parseSpecialSection]objectKey_length = %u!\n", kTag, keyLength);
  r.skip(keyLength);
  const uint32_t kindLength = r.take(4);
  if (kindLength != 4) DVBC_LOG("%s[parseSpecialSection]objectKind_length = %u!\n", kTag, kindLength);
  if (r.ok && kindLength == 4 && static_cast<uint32_t>(r.end - r.at) >= 4 && std::memcmp(r.at, "fil", 4) != 0)
    DVBC_LOG("%s[parseSpecialSection]objectKind is not \"fil\"!\n", kTag);
  r.skip(kindLength);
  r.skip(r.take(2));  // objectInfo
  const uint32_t contexts = r.take(1);
  if (contexts != 0) DVBC_LOG("%s[parseSpecialSection]serviceContextList_count = %u!\n", kTag, contexts);
  for (uint32_t i = 0; r.ok && i < contexts; ++i) {
    r.skip(4);
    r.skip(r.take(2));
  }
  r.skip(4 + 4);  // messageBody_length, content_length
  if (!r.ok) {
    DVBC_LOG("%s[parseSpecialSection] BIOP header runs past the block\n", kTag);
    return -3;
  }
  data = r.at;
  return 0;
}

// Cancels the module's group while it is being received.
void cancelModule(DSMCCOCCtrl *c, uint16_t moduleId) {
  OCGroup *g = findGroupByModuleId(c, moduleId, 0);
  if (g && (g->filter_status == OC_GROUP_WANTED || g->filter_status == OC_GROUP_FILTERING ||
            g->filter_status == OC_GROUP_APPLICATION))
    OCGroup_cancel(c, g);
}

void refreshPending(DSMCCOCApp *app) {
  bool pending = false;
  for (int i = 0; i < highOf(app); ++i)
    if (used(app->ballets[i]) && !mountedItem(app->ballets[i])) pending = true;
  app->balletPending = pending ? 1 : 0;
}

}  // namespace

extern "C" BalletData *BalletData_alloc(DSMCCOCApp *app) {
  if (!app) return nullptr;
  if (!app->ballets) {
    app->ballets = static_cast<BalletData *>(DVBC_CALLOC(DSMCC_BALLET_ITEMS, sizeof(BalletData)));
    if (!app->ballets) return nullptr;
  }
  BalletData *item = nullptr;
  if (app->highBallet < DSMCC_BALLET_ITEMS) {
    item = &app->ballets[app->highBallet++];
  } else {
    for (int i = 0; i < DSMCC_BALLET_ITEMS && !item; ++i)
      if (!used(app->ballets[i])) item = &app->ballets[i];
  }
  if (!item) return nullptr;
  *item = BalletData{};
  item->moduleId = 0xFFFF;
  item->flags = BALLET_USED;
  ++app->numBallets;
  app->balletPending = 1;
  return item;
}

extern "C" int DSMCCOCApp_putBalletData(DSMCCOCApp *app, BalletData *item) {
  if (!app || !item) return -1;
  if (!used(*item) && !item->path && item->id == 0) return 0;
  if (item->path) dsmcc_free(item->path, __FILE__, __LINE__);
  *item = BalletData{};
  if (app->numBallets > 0) --app->numBallets;
  if (app->numBallets == 0) {
    app->highBallet = 0;
    app->balletPending = 0;
  }
  return 0;
}

extern "C" void deleteBalletData(DSMCCOCApp *app, int kind) {
  if (!app) return;
  for (int i = 0; i < highOf(app); ++i) {
    BalletData &b = app->ballets[i];
    if (!used(b)) continue;
    if (kind == 1) {
      b.flags &= static_cast<uint16_t>(~BALLET_MOUNTED);
      b.moduleId = 0xFFFF;
      b.lastCheck = 0;
      app->balletPending = 1;
    } else {
      DSMCCOCApp_putBalletData(app, &b);
    }
  }
  if (kind != 1) {
    DVBC_FREE(app->ballets);
    app->ballets = nullptr;
    app->highBallet = app->numBallets = app->balletPending = 0;
  }
}

extern "C" int dsmcc_receive_ballet_data_start(void *priv, const char *url, BalletDataCallback callback) {
  if (!url || !callback) return -1;
  dvbcore::CoreGuard core;
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->app) {
    DVBC_LOG("%s[dsmcc_receive_ballet_data_start] No oc found for %.64s\n", kTag, url);
    return -2;
  }
  std::string path, full;
  if (!splitUrl(url, path) || path.empty()) return -3;
  if (!fullPathOf(c, path, full)) {
    DVBC_LOG("%s[dsmcc_receive_ballet_data_start] path of %.64s refused\n", kTag, url);
    return -3;
  }
  DSMCCOCApp *app = c->app;
  int32_t id = 0;
  {
    DvbDevice_lock();
    BalletData *item = BalletData_alloc(app);
    char *copy = item ? dsmcc_strdup(full.c_str(), __FILE__, __LINE__) : nullptr;
    if (item && copy) {
      id = app->lastBalletId >= kLastId || app->lastBalletId < 0 ? 1 : app->lastBalletId + 1;
      app->lastBalletId = id;
      item->path = copy;
      item->callback = callback;
      item->priv = priv;
      item->id = id;
    } else if (item) {
      DSMCCOCApp_putBalletData(app, item);
      id = -6;
    } else {
      DVBC_LOG("%s[dsmcc_receive_ballet_data_start] no free item!\n", kTag);
      id = -5;
    }
    DvbDevice_unlock();
  }
  if (id < 0) return id;
  setFlagAutoMount(c, 1);
  if (c->si_manager) judgeTune(c->si_manager, c->onid, c->tsid, c->sid, 1);
  if (c->manager) DSMCCManager_setProperty(c->manager, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(c));
  return id;
}

extern "C" int dsmcc_receive_ballet_data_stop(const char *url, int32_t id) {
  if (!url) return -1;
  dvbcore::CoreGuard core;
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->app) return -2;
  DSMCCOCApp *app = c->app;
  DvbDevice_lock();
  BalletData *item = nullptr;
  for (int i = 0; i < highOf(app) && !item; ++i)
    if (used(app->ballets[i]) && app->ballets[i].id == id) item = &app->ballets[i];
  if (!item) {
    DvbDevice_unlock();
    return -3;
  }
  const uint16_t moduleId = item->moduleId;
  bool shared = false;
  for (int i = 0; i < highOf(app); ++i)
    if (&app->ballets[i] != item && used(app->ballets[i]) && app->ballets[i].moduleId == moduleId) shared = true;
  DSMCCOCApp_putBalletData(app, item);
  DvbDevice_unlock();
  if (moduleId != 0xFFFF && !shared) cancelModule(c, moduleId);
  return 0;
}

extern "C" int DSMCCOCApp_checkBalletData(DSMCCOCApp *app) {
  if (!app || !app->controller) return -1;
  DSMCCOCCtrl *c = app->controller;
  if (!DSMCCOCData_isRootReady(c->data)) return -1;
  const std::string root = rootOf(c);
  const int64_t t = now();
  for (int i = 0; i < highOf(app); ++i) {
    BalletData &b = app->ballets[i];
    if (!used(b) || mountedItem(b) || !b.path) continue;
    if (b.lastCheck != 0 && t - b.lastCheck < DSMCC_BALLET_CHECK_MS) continue;
    b.lastCheck = t;
    uint16_t moduleId = 0xFFFF;
    OCFile *file = nullptr;
    const int r = findModuleByName(c->data, below(root, b.path), 1, 0, &moduleId, 0, &file);
    if (r == -3 || r == -4) {
      DVBC_LOG("%s[DSMCCOCApp_checkBalletData] No file found for :%s\n", kTag, b.path);
      b.flags |= BALLET_MOUNTED;
      if (b.callback) b.callback(b.priv, nullptr, DSMCC_BALLET_NO_FILE);
      continue;
    }
    if (r < 0) {
      DVBC_LOG("%s[DSMCCOCApp_checkBalletData] Path not ready: %s\n", kTag, b.path);
      continue;
    }
    if (!DSMCCOCCtrl_findModule(c, moduleId)) continue;
    b.moduleId = moduleId;
    DVBC_LOG("%s[DSMCCOCApp_checkBalletData] mount module: 0x%x\n", kTag, moduleId);
    const OCGroup *g = findGroupByModuleId(c, moduleId, 0);
    if (!g || g->filter_status != OC_GROUP_APPLICATION) markMountGroup(c, moduleId);
    b.flags |= BALLET_MOUNTED;
  }
  refreshPending(app);
  return 0;
}

extern "C" int notifyBalletData(DSMCCOCApp *app, uint16_t moduleId, uint8_t sectionNumber, uint8_t lastSectionNumber,
                                const uint8_t *payload, int length) {
  if (!app) return 0;
  for (int i = 0; i < highOf(app); ++i) {
    BalletData &b = app->ballets[i];
    if (!used(b) || !mountedItem(b) || b.moduleId != moduleId) continue;
    if ((b.lastSection + 1) % (lastSectionNumber + 1) != sectionNumber)
      DVBC_LOG("%s[notifyBalletData]module %d lose sec, prev/current: %d/%d\n", kTag, moduleId, b.lastSection,
               sectionNumber);
    b.lastSection = sectionNumber;
    if (b.callback && b.priv) b.callback(b.priv, payload, length);
  }
  return 0;
}

extern "C" int parseSpecialSection(void *owner, const uint8_t *section, int length) {
  auto *app = static_cast<DSMCCOCApp *>(owner);
  if (!app || !section || length < kDdbStart + kDdbFields + 4) return -1;
  const uint16_t messageId = static_cast<uint16_t>(be(section + 10, 2));
  if (messageId != kMessageDdb) {
    DVBC_LOG("%s[parseSpecialSection]messageId = 0x%x!\n", kTag, messageId);
    return -1;
  }
  // The payload ends before the CRC of the section as declared, never past what was delivered.
  const int total = std::min(static_cast<int>(be(section + 1, 2) & 0xFFF) + 3, length);
  const uint8_t *end = section + total - 4;
  const uint8_t *fields = section + kDdbStart + section[17];
  if (end - fields < kDdbFields) {
    DVBC_LOG("%s[parseSpecialSection] DDB shorter than its fields\n", kTag);
    return -1;
  }
  const uint16_t moduleId = static_cast<uint16_t>(be(fields, 2));
  const uint16_t blockNumber = static_cast<uint16_t>(be(fields + 4, 2));
  const uint8_t *payload = fields + kDdbFields;
  if (blockNumber == 0 && skipBiopHeader(payload, end) != 0) return -3;
  DvbDevice_lock();
  notifyBalletData(app, moduleId, section[6], section[7], payload, static_cast<int>(end - payload));
  DvbDevice_unlock();
  return 0;
}

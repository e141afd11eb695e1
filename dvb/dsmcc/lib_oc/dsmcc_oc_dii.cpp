// A transaction's DII: its filter's state machine on the DVB timer list, the DII callbacks, and
// the parse of the DII into the controller's modules, with what a changed DII does to them.
// Threads and locks as in dsmcc_oc_ctrl.h.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dsmcc_oc_ctrl.h"
#include "dvb_alarm_and_timer.h"
#include "dvb_sdt_property.h"
#include "dvb_text.h"
#include "dvbc_device.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_reader.h"
#include "oc_section.h"
#include "oc_store.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
// Returned for a message that is too short or has a length running past it. The callbacks single
// out only -2, which means the carousel was reset; -1 is a failed allocation.
constexpr int kUndecodable = -200;
constexpr int kMaxSelectorTaps = 16;
// Two unknown descriptors are tolerated and the third makes the DII undecodable. The count starts
// afresh for each module's user info and for the private descriptors.
constexpr int kMaxUnknownDescriptors = 2;
constexpr int kStockModuleIdLimit = 16;

using namespace dsmcc;

bool stock(const DSMCCOCCtrl *me) { return (me->flags2 & DSMCC_OC_FLAGS2_STOCK) != 0; }
bool keepsFilter(const OCTransaction *t) { return (t->flags & OC_TRANSACTION_FLAG_KEEP_FILTER) != 0; }

// Zero stands for no filter, so calling this again after a close does nothing.
void closeFilter(OCTransaction *t) {
  if (t->filter > 0) DSMCCOCCtrl_removeFilter(t->controller, t->filter);
  t->filter = 0;
}

// Bit 0 is left out of both the value and the mask, so the filter still matches when the
// broadcaster toggles that bit: a transaction ending in 0x0002 also receives 0x0003. A refused
// request returns 0, which the tick takes as a reason to retry.
int addDiiFilter(OCTransaction *t) {
  DSMCCOCCtrl *me = t->controller;
  const int index = DSMCCOCCtrl_addFilter(me, pidOfTag(me, t->association_tag), kTableDsiDii,
                                          static_cast<uint16_t>(t->transaction_id & 0xFFFE), 0xFFFE, me,
                                          OCTransaction_parseSection, keepsFilter(t) ? kKeepOpenOption : 0, 0);
  return index > 0 ? index : 0;
}

void idsOf(const DSMCCOCCtrl *me, uint16_t ids[4]) {
  ids[0] = me->onid;
  ids[1] = me->tsid;
  ids[2] = me->sid;
  ids[3] = me->component_tag;
}

// The carousel's DII changed beyond its module versions: everything but the DSI is read again.
int resetForDii(DSMCCOCCtrl *me) {
  // This frees the transaction whose DII is being parsed, so the -2 returned below must travel up
  // through callers that no longer touch it. The controller itself survives and is still used for
  // the messages.
  DSMCCOCCtrl_resetCarousel(me, 0);
  // The array lives on the stack, so the pointer handed to the manager is good only until this
  // function returns.
  uint16_t ids[4];
  idsOf(me, ids);
  DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_UPDATED, reinterpret_cast<uintptr_t>(ids));
  DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_CHANGED, reinterpret_cast<uintptr_t>(ids));
  DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_RELOAD_PAGE, reinterpret_cast<uintptr_t>("dvb://current/index.htm"));
  return -2;
}

void dump(const char *title, const uint8_t *bytes, size_t length, size_t most) {
  sdk_hexdump(title, bytes, static_cast<long>(std::min(length, most)));
}

// What a DII says beside its modules, applied only once the whole DII has been read.
struct DiiPrivate {
  bool keepDiiFilter = false;
  bool convention = false;
  int keepDsi = -1;  // the 0x8E byte's bit 0, -1 without one
  std::vector<std::string> addresses;  // 1062's texts
};

// One module's entry of the DII into `m`; false with *error set for content that cannot be
// decoded (0 for a length past the message).
bool parseModule(OCTransaction *t, dsmcc::OcReader &r, OCModule *m, DiiPrivate *priv, int *error) {
  // Reads one entry at `r`. The module info gets its own reader of exactly infoLength bytes, so
  // whatever is read or left unread inside it does not shift the start of the next module.
  m->module_id = static_cast<uint16_t>(r.u16());
  m->module_size = r.u32();
  m->version = static_cast<uint8_t>(r.u8());
  const uint32_t infoLength = r.u8();
  dsmcc::OcReader info = r.sub(infoLength);
  // 0xFFFF means no following module; a link descriptor further down may replace it.
  m->next_module_id = 0xFFFF;
  info.skip(12);  // moduleTimeOut, blockTimeOut, minBlockTime
  const uint32_t taps = info.u8();
  if (taps == 0) DVBC_LOG("%s[OCTransaction_parseDII] countTaps == 0x%x !\n", kTag, taps);
  int selectorTaps = 0;
  // Testing info.ok() ends the loop as soon as the info runs out, so a tap count larger than the
  // data does not keep it going.
  for (uint32_t i = 0; i < taps && info.ok(); ++i) {
    const uint32_t id = info.u16(), use = info.u16(), tag = info.u16();
    const uint32_t selectorLength = info.u8();
    const uint8_t *selector = info.here();
    info.skip(selectorLength);
    // Only the first tap supplies the association tag. With another id or use the tag keeps its
    // initial value and the entry is still accepted.
    if (i == 0) {
      if (id == 0 && use == 0x0017) {
        m->association_tag = static_cast<uint16_t>(tag);
        if (tag != t->association_tag)
          DVBC_LOG("%s[OCTransaction_parseDII] module's association tag(0x%x) mismatch parent transaction's(0x%x)!!! "
                   "got a standalone DII section?!\n",
                   kTag, tag, t->association_tag);
      } else {
        DVBC_LOG("%s[OCTransaction_parseDII] id == 0x%x,use = 0x%x !\n", kTag, id, use);
      }
    }
    // The selector pointer was taken before its length was checked, so its bytes are dumped only
    // when the skip over them succeeded.
    if (selectorLength && info.ok()) {
      dump("[OC/DII] tap's selector data", selector, selectorLength, 32);
      if (++selectorTaps > kMaxSelectorTaps) {
        *error = 1;
        return false;
      }
    }
  }
  const uint32_t userLength = info.u8();
  dsmcc::OcReader user = info.sub(userLength);
  if (info.ok() && info.left() != 0) DVBC_LOG("%s[OCTransaction_parseDII] user info !\n", kTag);
  int unknown = 0;
  // Each descriptor is read through a reader limited to its own length, so a case that uses only
  // part of it cannot put the loop out of step.
  while (user.ok() && user.left() > 0) {
    const uint32_t tag = user.u8();
    const uint32_t length = user.u8();
    dsmcc::OcReader d = user.sub(length);
    // A descriptor longer than the user info leaves `user` failed, and the check after the loop
    // turns that into an undecodable DII.
    if (!user.ok()) break;
    switch (tag) {
      case 0x8C:
      case 0x81:
        m->flags |= OC_MODULE_FLAG_DYNAMIC;
        // A dynamic module is expected to change, so its transaction must go on listening for new
        // DIIs. The wish is only noted here and takes effect once the whole DII is read.
        priv->keepDiiFilter = true;
        DVBC_LOG("%s[OCTransaction_parseDII] dynamic moduleId=0x%x\n", kTag, m->module_id);
        break;
      case 0x04: {
        const uint32_t position = d.u8();
        const auto next = static_cast<uint16_t>(d.u16());
        // The position is stored plus one so that 0 in the link bits can mean no link: 0 becomes
        // 1, 1 becomes 2 and 2 becomes 3. The old link bits are cleared first and the other flags
        // are kept.
        m->flags = (m->flags & ~OC_MODULE_FLAG_LINK_MASK) | ((position + 1) & 3) << OC_MODULE_FLAG_LINK_SHIFT;
        // Position 2 is the end of a chain, so the id read from the descriptor is ignored there.
        m->next_module_id = position == 2 ? 0xFFFF : next;
        if (!m->link_writer) m->link_writer = DSMCCOCCtrl_procModuleLink;
        break;
      }
      case 0x09: {
        const uint32_t method = d.u8();
        m->flags |= OC_MODULE_FLAG_COMPRESSED;
        // The low four bits of zlib's first header byte give the method, and 8 is deflate, as in
        // 0x78. Another value is only logged; the module stays marked as compressed.
        if ((method & 0xF) != 8)
          DVBC_LOG("%s[OCTransaction_parseDII] moduleId=0x%x compression method 0x%x is not zlib!\n", kTag, m->module_id,
                   method);
        break;
      }
      case 0xF8:
      case 0xF9:
        m->flags |= OC_MODULE_FLAG_EMBEDDED_AV;
        break;
      case 0xF6:
        m->flags |= OC_MODULE_FLAG_TIME_STAMP;
        break;
      default:
        dump("[OC/DII] unhandled module userInfo", d.here(), d.left(), 32);
        if (++unknown > kMaxUnknownDescriptors) {
          *error = 2;
          return false;
        }
        break;
    }
  }
  // Every length is checked against the message: one past it makes the DII undecodable.
  if (!r.ok() || !info.ok() || !user.ok()) {
    *error = 0;
    return false;
  }
  return true;
}

// Collects into `out` and changes nothing in the controller, which is read only for its ids. The
// caller judges success by *error, which stays negative unless something here sets it.
bool parsePrivate(DSMCCOCCtrl *me, dsmcc::OcReader priv, DiiPrivate *out, int *error) {
  int unknown = 0;
  while (priv.ok() && priv.left() > 0) {
    const uint32_t tag = priv.u8();
    const uint32_t length = priv.u8();
    dsmcc::OcReader d = priv.sub(length);
    if (!priv.ok()) break;
    switch (tag) {
      case 0x8D: {
        char texts[2][256] = {};
        for (auto &text : texts) {
          const uint32_t n = d.u8();
          const uint8_t *bytes = d.here();
          // This break leaves the loop over the two texts, not the switch; the d.ok() test after
          // the loop then rejects the DII.
          if (!d.skip(n)) break;
          dvb_convertDvbString(text, bytes, static_cast<int>(n), static_cast<int>(sizeof text));
        }
        if (!d.ok()) {
          *error = 0;
          return false;
        }
        char address[320];
        std::snprintf(address, sizeof address, "dvb://%x.%x.%x.%x/%s", me->onid, me->tsid, me->sid, me->component_tag,
                      texts[1]);
        // Kept for later instead of being announced here, because a descriptor further on can
        // still make the DII undecodable.
        out->addresses.emplace_back(address);
        out->keepDiiFilter = true;
        break;
      }
      case 0x8A:
        out->convention = true;
        break;
      case 0x8E:
        out->keepDsi = static_cast<int>(d.u8() & 1);
        break;
      default:
        dump("[OC/DII] unknown private desciptor", d.here(), d.left(), 32);
        if (++unknown > kMaxUnknownDescriptors) {
          *error = 3;
          return false;
        }
        break;
    }
  }
  if (!priv.ok()) {
    *error = 0;
    return false;
  }
  return true;
}

// A binary search, so it relies on the controller's modules being sorted by module_id, as the
// parse leaves them after adding new ones. Returns null for an id not in the list.
OCModule *existingModule(DSMCCOCCtrl *me, uint16_t id) {
  OCModule **begin = me->modules, **end = me->modules + me->module_count;
  OCModule **at = std::lower_bound(begin, end, id, [](const OCModule *m, uint16_t v) { return m->module_id < v; });
  return at != end && (*at)->module_id == id ? *at : nullptr;
}

// The stored files a module whose version changed carried. A dynamic module of the stock
// application's carousel keeps them until the module is mounted again, and each one that has
// its path is announced at once (one under a placeholder waits for its name); any other module's files are dropped, so that the next open fetches the new
// version instead of serving the old one from the cache. Every entry is marked changed, for
// the tick's announcement to the watchers.
void markModuleFilesChanged(DSMCCOCCtrl *me, const OCModule *module) {
  if (!me->data) return;
  // The file walk takes a plain function and a context pointer, so what the function needs travels
  // in this struct.
  struct Walk {
    DSMCCOCCtrl *me;
    uint16_t moduleId;
    bool keep;
    static void each(void *context, OCFile *f) {
      auto *w = static_cast<Walk *>(context);
      if (f->moduleId != w->moduleId) return;
      if (w->keep) {
        DVBC_LOG("[DVBCORE][DSMCC][DYNAMIC]  module(0x%x) was dynamic.  hold file('%s') in OC Cache .\n", w->moduleId,
                 f->fullPath ? f->fullPath : "");
        if (f->fullPath && !(f->flags & OCFILE_GENERATED_PATH))
          DSMCCManager_notify(w->me->manager, DVB_MESSAGE_OC_RELOAD_PAGE, reinterpret_cast<uintptr_t>(f->fullPath));
      } else if (f->flags & OCFILE_READY) {
        // Only a file that is ready is reset. The entry is still written to afterwards, so the
        // reset has to leave the record itself in place.
        DSMCCOCCtrl_resetFile(w->me->data, f, 0);
      }
      f->flags |= OCFILE_CHANGED;
    }
  } walk{me, module->module_id, stock(me) && (module->flags & OC_MODULE_FLAG_DYNAMIC) != 0};
  dsmcc::forEachFile(me->data, Walk::each, &walk);
}

// A module of the current DII whose version changed.
void applyVersion(OCTransaction *t, OCModule *old, const OCModule &m) {
  DSMCCOCCtrl *me = t->controller;
  DVBC_LOG("%s[OCTransaction_parseDII] moduleId=0x%x: version %d/%d, size %d/%d, transactionId 0x%x/0x%x!\n", kTag,
           old->module_id, old->version, m.version, old->module_size, m.module_size, old->transaction_id,
           m.transaction_id);
  // Set while version changes are being applied; OCTransaction_parseSection clears it once the
  // parse has returned.
  t->flags |= OC_TRANSACTION_FLAG_VERSIONS;
  if (me->data) me->data->flags |= DSMCC_OCDATA_FILES_CHANGED;
  OCGroup *g = old->group;
  if (g && g->filter > 0) {
    // A filter already receiving this group gets its clock restarted, so the time spent on the old
    // version does not count against the new one.
    g->time = static_cast<uint64_t>(now());
    DVBC_LOG("%s[OCTransaction_parseDII] filter(moduleId=0x%x, filter_index=%d) is working...\n", kTag, old->module_id,
             g->filter);
  }
  // The PID goes above the low 16 bits and the module id into them: PID 0x100 and module 5 give
  // 0x01000005. It is sent before the association tag is replaced below, so the PID is that of the
  // old tag. A monitored module is flagged at the end instead.
  if (!(old->flags & OC_MODULE_FLAG_MONITORED))
    DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_MODULE_CHANGED,
                        static_cast<uintptr_t>(pidOfTag(me, old->association_tag)) << 16 | old->module_id);
  uint16_t ids[4];
  idsOf(me, ids);
  DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_UPDATED, reinterpret_cast<uintptr_t>(ids));
  markModuleFilesChanged(me, old);
  OCModule_releaseData(old);
  if (old->association_tag != m.association_tag) DVBC_LOG("%s[OCTransaction_parseDII] assocTag changed!\n", kTag);
  if (old->block_size != m.block_size) DVBC_LOG("%s[OCTransaction_parseDII] blockSize changed!\n", kTag);
  // Must run before READY is cleared below, since WAS_READY is what remembers that the module had
  // been complete.
  if (old->flags & OC_MODULE_FLAG_READY) {
    old->flags |= OC_MODULE_FLAG_WAS_READY;
    if (g) {
      g->flags &= ~(1u << 1 | 1u << 2);
      g->time = static_cast<uint64_t>(now());
    }
  }
  old->flags &= ~(OC_MODULE_FLAG_READY | OC_MODULE_FLAG_SAVED | 0x100u);
  // Copied field by field: the record keeps its group, flags and link state, which assigning `m`
  // as a whole would wipe out.
  old->version = m.version;
  old->module_size = m.module_size;
  old->transaction_id = m.transaction_id;
  old->association_tag = m.association_tag;
  old->block_size = m.block_size;
  // Only a dynamic module of the stock application with no filter running for its group is marked
  // for mounting. A running filter is left to carry on.
  if ((old->flags & OC_MODULE_FLAG_DYNAMIC) && stock(me) && g && g->filter <= 0) markMountGroup(me, old->module_id);
  if (old->flags & OC_MODULE_FLAG_MONITORED) {
    old->flags |= OC_MODULE_FLAG_MONITOR_CHANGED | OC_MODULE_FLAG_RECEIVE_AGAIN;
    DVBC_LOG("%s[_parseDII] Monitor module(0x%x) version changed.\n", kTag, old->module_id);
  }
}

}  // namespace

// ---- The transaction's tick ----

extern "C" int OCTransaction_onEvent(void *transaction, uintptr_t message, uintptr_t, uintptr_t) {
  auto *t = static_cast<OCTransaction *>(transaction);
  if (!t || !t->controller || !mounted(t->controller)) return -1;
  // Only message 0, the tick, drives the state machine; others are accepted and ignored.
  if (message != 0) return 0;
  DSMCCOCCtrl *me = t->controller;
  // The status is handled as bits: bit 1 is set while a requested filter is open, and the section
  // callback sets bit 0 once it has handled a section. The tick then acts on the combination.
  switch (t->status) {
    case OC_TRANSACTION_IDLE:
      // Without a kept filter, the end of the wait only moves the transaction to WANTED, and the
      // next tick opens the filter. With one, the filter is opened while the transaction stays
      // idle, so it can take in DIIs at any time.
      if (!keepsFilter(t)) {
        if (due(t->time)) {
          closeFilter(t);
          t->status = OC_TRANSACTION_WANTED;
          t->flags |= OC_TRANSACTION_FLAG_REACQUIRE;
        }
      } else if (t->filter <= 0 && due(t->time)) {
        t->filter = addDiiFilter(t);
        t->time = t->filter > 0 ? static_cast<uint64_t>(now()) : static_cast<uint64_t>(now() + DSMCC_TIMEOUT_RETRY_MS);
        t->flags |= OC_TRANSACTION_FLAG_REACQUIRE;
      }
      break;
    case OC_TRANSACTION_WANTED:
      if (due(t->time)) {
        t->filter = addDiiFilter(t);
        // The time a refused request is asked again, or the start of the silence that closes
        // the filter.
        t->time = static_cast<uint64_t>(now() + (t->filter > 0 ? 0 : DSMCC_TIMEOUT_RETRY_MS));
        if (t->filter > 0) t->status |= 2;
      }
      break;
    case OC_TRANSACTION_FILTERING:
      // Nothing usable came in time, so the filter is given up. Clearing bit 1 returns the
      // transaction to wanting a filter, and the new time delays the next request.
      if (since(t->time) > DSMCC_TIMEOUT_SILENT_MS) {
        DVBC_LOG("%s[OCTransaction_onEvent] (%d added) DII filter %d expired, time=%d. (table_id=0x%x, "
                 "transactionId=0x%x)\n",
                 kTag, static_cast<int>(t->time), t->filter, static_cast<int>(now()), kTableDsiDii, t->transaction_id);
        closeFilter(t);
        t->status &= ~2u;
        t->time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_REPLACE_MS);
      }
      break;
    case OC_TRANSACTION_FILTERING_PARSED:
      // The filter is closed here even when the transaction is to keep one; the idle state opens
      // it again when the rearm time comes.
      closeFilter(t);
      DVBC_LOG("%s[OCTransaction_onEvent] completed : transactions=%d, groups=%d, modules=%d\n", kTag,
               me->transaction_count, me->group_count, me->module_count);
      // The flag makes this a one-time step for the root transaction, so later DIIs do not mount
      // the smallest module or start the first prefetch again.
      if (t == me->root_transaction && !(t->flags & OC_TRANSACTION_FLAG_SMALLEST)) {
        DSMCCOCCtrl_mountSmallestModule(me, t);
        t->flags |= OC_TRANSACTION_FLAG_SMALLEST;
        if (!stock(me)) DSMCCOCCtrl_firstPrefetch(me);
      }
      t->flags &= ~OC_TRANSACTION_FLAG_REACQUIRE;
      [[fallthrough]];
    case OC_TRANSACTION_IDLE_PARSED:
      // Reached directly when a section arrived while idle. A kept filter stays open through this
      // step.
      if (!keepsFilter(t)) closeFilter(t);
      t->status = OC_TRANSACTION_IDLE;
      t->time = rearmTime();
      break;
    default:
      break;
  }
  return 0;
}

// ---- DII callbacks ----

extern "C" int OCTransaction_parseSection0(OCTransaction *t, const uint8_t *section, int length) {
  // The transaction is given by the caller, so there is no lookup, and this function takes no lock
  // itself.
  Message m;
  if (!t || !messageOf(section, length, &m)) return -1;
  if (m.id == kMessageDii) {
    // A reset (-2) has freed the transaction.
    if (OCTransaction_parseDII(t, m.bytes, m.length) == -2) return 0;
    t->dii_version = versionOf(section);
  } else {
    dump("DII section", section, static_cast<size_t>(length), 40);
    DVBC_LOG("%s[OCTransaction_parseSection0] messageId = 0x%x!\n", kTag, m.id);
  }
  // Goes straight to idle without setting the parsed bit, so the tick's completion step, with its
  // mounting of the smallest module, does not run for a section handled here.
  t->status = OC_TRANSACTION_IDLE;
  t->time = rearmTime();
  return 0;
}

// The filter passes the controller, not the transaction, so the transaction is looked up from the
// id in the message. Returns -1 for a section that is not a DII or belongs to no known
// transaction.
extern "C" int OCTransaction_parseSection(void *controller, const uint8_t *section, int length) {
  auto *me = static_cast<DSMCCOCCtrl *>(controller);
  if (!me || !section || length < 1) return -1;
  if (section[0] != kTableDsiDii) {
    DVBC_LOG("%s[OCTransaction_parseSection]data[0] = 0x%x!\n", kTag, section[0]);
    return -1;
  }
  Message m;
  if (!messageOf(section, length, &m)) return -1;
  // Byte 7 is the section's last_section_number. A value other than 0 is logged and the section is
  // still parsed.
  if (section[7] != 0) DVBC_LOG("%s[OCTransaction_parseSection]data[7] = 0x%x!\n", kTag, section[7]);
  // Held over the lookup and the parse, because a reset frees transactions. A return added below
  // has to unlock first, as the reset path does.
  DvbDevice_lock();
  const uint32_t id = m.transaction;
  OCTransaction *t = nullptr;
  // Compared through idKey because the full id changes with a new DII; the parse then stores the
  // new one.
  for (int i = 0; i < me->transaction_count && !t; ++i)
    if (idKey(me->transactions[i]->transaction_id) == idKey(id)) t = me->transactions[i];
  int result = 0;
  if (!t) {
    // A transaction in another state, such as one whose parsed DII still waits for the tick, does
    // not take the section, and the result stays 0.
    result = -1;
  } else if (t->status != OC_TRANSACTION_FILTERING && t->status != OC_TRANSACTION_IDLE) {
    DVBC_BREAKPOINT("%s[OCTransaction_parseSection] Unexpected transation:0x%x/status: %d\n", kTag, id, t->status);
  } else {
    const uint8_t version = versionOf(section);
    const auto extension = static_cast<uint16_t>(be(section + 3, 2));
    bool drop = false;
    // 0xFF means no DII has been parsed yet, so there is nothing to compare with.
    if (t->dii_version != 0xFF && !((extension ^ t->transaction_id) & 1u)) {
      if ((id ^ t->transaction_id) & 0x10000u)
        DVBC_LOG("%s[OCTransaction_parseSection]DII transactionId should toggle 0-bit\n", kTag);
      // The mask leaves out the top two bits and the low 16. If the rest of the id is unchanged
      // but the section header and the message disagree on the low half, the section is dropped.
      // Stored 0x80010002, header 0x0002 and message 0x80010003 is such a case.
      if (!((id ^ t->transaction_id) & 0x3FFF0000u) && extension != (id & 0xFFFF)) {
        DVBC_LOG("%s[OCTransaction_parseSection] transaction mismatch!\n", kTag);
        drop = true;
      }
    }
    if (!drop && t->dii_version != 0xFF)
      DVBC_LOG("%s[OCTransaction_parseSection] DII %s\n", kTag,
               version != t->dii_version || id != t->transaction_id ? "changed!!!" : "not changed...");
    if (drop) {
      result = 0;
    } else if (m.id == kMessageDii) {
      // After a reset `t` is gone, so only the controller's flag is cleared before leaving.
      if (OCTransaction_parseDII(t, m.bytes, m.length) == -2) {
        me->flags &= ~DSMCC_OC_FLAG_DSI_CHANGED;
        DVBC_LOG("[*****][DVBCORE][DSMCC][OCTransaction_parseSection] oc be reset, return now.\n");
        DvbDevice_unlock();
        return 0;
      }
      // Cleared only after the parse, which reads the flag to decide whether to add modules or
      // compare them.
      me->flags &= ~DSMCC_OC_FLAG_DSI_CHANGED;
      t->flags &= ~OC_TRANSACTION_FLAG_VERSIONS;
      t->dii_version = version;
    } else {
      dump("DII section", section, static_cast<size_t>(length), 40);
      DVBC_LOG("%s[OCTransaction_parseSection] messageId = 0x%x!\n", kTag, m.id);
      result = -1;
    }
    // The parsed bit makes the tick close the filter. An idle transaction that keeps its filter,
    // or belongs to the stock application, is left as it is so that it goes on listening.
    if (!drop && !(t->status == OC_TRANSACTION_IDLE && (stock(me) || keepsFilter(t)))) t->status |= 1;
  }
  DvbDevice_unlock();
  return result;
}

// ---- The DII ----

extern "C" int OCTransaction_parseDII(OCTransaction *t, const uint8_t *message, int length) {
  // Returns the number of bytes read, -200 for an undecodable message, -1 when memory runs out, or
  // -2 after a reset that has freed `t`. Modules and private descriptors are first read into
  // locals, so a bad one leaves the module list untouched.
  if (!t || !t->controller || !message || length < kHeaderLength) return kUndecodable;
  DSMCCOCCtrl *me = t->controller;
  dsmcc::OcReader r(message, message + length);
  r.skip(4);
  const uint32_t id = r.u32();
  if (idKey(id) != idKey(t->transaction_id))
    DVBC_LOG("%s[OCTransaction_parseDII] transactionId 0x%x/0x%x!\n", kTag, t->transaction_id, id);
  r.skip(1);
  const uint32_t adaptation = r.u8();
  r.skip(2);
  r.skip(adaptation);
  r.skip(4);  // downloadId
  const auto blockSize = static_cast<uint16_t>(r.u16());
  r.skip(10);
  const uint32_t compatibility = r.u16();
  if (compatibility) DVBC_LOG("%s[OCTransaction_parseDII] compatibilityLength = %d!\n", kTag, compatibility);
  r.skip(compatibility);
  const auto count = static_cast<int>(r.u16());
  // One test covers all the reads above, and it comes before the module count is used to size the
  // vector.
  if (!r.ok()) {
    DVBC_BREAKPOINT("%s[OCTransaction_parseDII]  error_code=%d   unknown data found when parse DII section!!\n", kTag, 0);
    return kUndecodable;
  }
  if (me->block_size && me->block_size != blockSize)
    DVBC_LOG("%s[OCTransaction_parseDII]me->section_size == 0x%x !\n", kTag, blockSize);
  me->block_size = blockSize;
  DVBC_LOG("%s[OCTransaction_parseDII] 0x%x/0x%x/0x%x/0x%x PID=0x%x transactionId 0x%x -> 0x%x, numberOfModules=%d, "
           "blockSize=%d\n",
           kTag, me->onid, me->tsid, me->sid, me->component_tag, me->pid, t->transaction_id, id, count, blockSize);
  t->transaction_id = id;
  const bool applyingDsi = (me->flags & DSMCC_OC_FLAG_DSI_CHANGED) != 0;
  // A first DII has no count to compare with, and after a changed DSI the modules are added anew.
  // Otherwise a different count means a different carousel, so it is reset before any module is
  // read.
  if (!applyingDsi && t->module_count != 0 && count != t->module_count) {
    DVBC_LOG("%s\tmodules count changed: %d => %d; about to reset whole OC(except DSI)!!! \n", kTag, t->module_count,
             count);
    return resetForDii(me);
  }

  std::vector<OCModule> modules(static_cast<size_t>(count));
  DiiPrivate priv;
  int error = -1;
  uint16_t low = t->min_module_id, high = t->max_module_id;
  // For a first DII the range starts inverted so that any module id narrows it. Later ones start
  // from the stored range, so only an id outside it makes a difference: 1 to 5 with a module 6
  // becomes 1 to 6.
  if (t->module_count == 0) low = 0xFFFF, high = 0;
  for (OCModule &m : modules) {
    m = OCModule{};
    m.transaction_id = id;
    m.block_size = blockSize;
    if (!parseModule(t, r, &m, &priv, &error)) break;
    low = std::min(low, m.module_id);
    high = std::max(high, m.module_id);
    error = -1;
  }
  // The private part follows the last module, so its position is known only if all modules were
  // read.
  if (error < 0) {
    const uint32_t privateLength = r.u16();
    dsmcc::OcReader p = r.sub(privateLength);
    if (!r.ok())
      error = 0;
    else
      parsePrivate(me, p, &priv, &error);
  }
  if (error >= 0) {
    DVBC_BREAKPOINT("%s[OCTransaction_parseDII]  error_code=%d   unknown data found when parse DII section!!\n", kTag,
                    error);
    return kUndecodable;
  }
  const int consumed = static_cast<int>(r.here() - message);

  // The DII is whole: its private descriptors take effect.
  if (priv.convention) me->flags |= DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
  // Three cases: 1 sets the flag, 0 clears it, and -1 leaves what an earlier DII decided.
  if (priv.keepDsi == 1) me->flags |= DSMCC_OC_FLAG_KEEP_DSI_FILTER;
  if (priv.keepDsi == 0) me->flags &= ~DSMCC_OC_FLAG_KEEP_DSI_FILTER;
  if (priv.keepDiiFilter) t->flags |= OC_TRANSACTION_FLAG_KEEP_FILTER;
  for (const std::string &address : priv.addresses)
    DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_TEXTS, reinterpret_cast<uintptr_t>(address.c_str()));
  // A transaction whose own tag is unset, 0 or 0xFFFF, takes the first non-zero tag found among
  // its modules. Later DII filters find their PID through it.
  for (const OCModule &m : modules)
    if ((t->association_tag == 0 || t->association_tag == 0xFFFF) && m.association_tag) {
      t->association_tag = m.association_tag;
      break;
    }

  if (!applyingDsi && t->max_module_id != 0 && (low != t->min_module_id || high != t->max_module_id)) {
    DVBC_LOG("%s[OCTransaction_parseDII] modules' ID changed -- min: 0x%x => 0x%x, max: 0x%x => 0x%x; about to reset "
             "whole OC(except DSI)!!!\n",
             kTag, t->min_module_id, low, t->max_module_id, high);
    return resetForDii(me);
  }
  t->min_module_id = low;
  t->max_module_id = high;
  if (stock(me) && low < kStockModuleIdLimit) t->flags |= OC_TRANSACTION_FLAG_KEEP_FILTER;

  if (t->module_count == 0 || applyingDsi) {
    const int total = me->module_count + count;
    // At least one slot is requested, since reallocating to zero bytes may return null and would
    // look like a failure.
    auto *grown = static_cast<OCModule **>(DVBC_REALLOC(me->modules, sizeof(OCModule *) * static_cast<size_t>(total ? total : 1)));
    if (!grown) {
      DVBC_LOG("%s[OCTransaction_parseDII]list==NULL!\n", kTag);
      return -1;
    }
    // Stored at once, because the old block may already be gone and the allocations in the loop
    // below can still fail.
    me->modules = grown;
    for (const OCModule &m : modules) {
      // Each module has its own allocation, so pointers to it stay good when the array is grown or
      // sorted.
      auto *record = static_cast<OCModule *>(DVBC_CALLOC(1, sizeof(OCModule)));
      if (!record) {
        DVBC_LOG("%s[OCTransaction_parseDII]list==NULL!\n", kTag);
        return -1;
      }
      *record = m;
      me->modules[me->module_count++] = record;
    }
    me->module_total += count;
    t->module_count = count;
    // The search for existing modules depends on this order. A stable sort leaves modules with
    // equal ids in the order they were added.
    std::stable_sort(me->modules, me->modules + me->module_count,
                     [](const OCModule *a, const OCModule *b) { return a->module_id < b->module_id; });
    DSMCCOCCtrl_makeGroups(me);
    t->flags |= OC_TRANSACTION_FLAG_MODULES | OC_TRANSACTION_FLAG_MODULES_TOO;
    return consumed;
  }

  int changed = 0;
  for (const OCModule &m : modules) {
    // Catches a swapped id that the count and range checks let through: stored 1, 3, 5 and
    // received 1, 4, 5 agree in both. Version changes already applied in this loop do not matter
    // then, as the reset drops the modules.
    OCModule *old = existingModule(me, m.module_id);
    if (!old) {
      DVBC_LOG("%s[OCTransaction_parseDII] no handle found in existed modules for moduleId=0x%x! DII changed...\n", kTag,
               m.module_id);
      return resetForDii(me);
    }
    // The version alone decides; a different size or tag under the same version is not looked at.
    if (old->version == m.version) continue;
    applyVersion(t, old, m);
    ++changed;
  }
  if (changed)
    DVBC_LOG("%s[OCTransaction_parseDII] DII %d modules' versions changed!!!\n", kTag, changed);
  else
    DVBC_LOG("%s[OCTransaction_parseDII] DII %d modules' information not changed...\n", kTag, count);
  return consumed;
}

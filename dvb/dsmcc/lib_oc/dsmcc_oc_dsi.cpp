// The controller's tick and its DSI: the initial filter on every DSI and DII of the carousel,
// the DSI monitor that follows the gateway's versions, the parsing of the DSI and its service
// gateway, and the transaction records the DSI and the DIIs name. Threads and locks as in
// dsmcc_oc_ctrl.h: section callbacks take DvbDevice_lock, ticks run on the "dvb-si" loop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dsmcc_ior.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_stream_event.h"
#include "dvb_alarm_and_timer.h"
#include "dvb_si.h"
#include "dvbc_device.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_reader.h"
#include "oc_section.h"
#include "sdk_print.h"

namespace {

// Drives the controller's DSI handling as a state machine held in filter_status. DSMCCOCCtrl_proc
// runs one state handler per tick; the handlers place and close section filters, and the section
// callbacks move the state on when data arrives. In the initial phase DSIs and DIIs come in either
// order through DSMCCOCCtrl_parseDSMCC_UN, until the root transaction has its modules; after that
// DSMCCOCCtrl_parseSection compares each monitored DSI with the stored version and transaction id,
// and resets the carousel when they differ. Both paths end in DSMCCOCCtrl_parseDSI and
// ServiceGatewayInfo, which set the root transaction. The field dsi_time is shared by the states:
// in some it is a time to wait for, in others the moment the filter was placed.
constexpr const char *kTag = "[DVBCORE][DSMCC]";
// Marks a PID that is not known yet. A transport stream PID has 13 bits, so 0x1FFF is the largest
// and this value cannot clash with one. No DSI filter is placed from the NONE or WANTED state
// while the PID has this value.
constexpr uint16_t kUnknownPid = 0xFFFF;

using namespace dsmcc;

bool keepsDsiFilter(const DSMCCOCCtrl *me) { return (me->flags & DSMCC_OC_FLAG_KEEP_DSI_FILTER) != 0; }

// A dsi_filter of 0 means that no filter is held, so a second call in the same tick, as
// tickInitial can make, removes nothing.
void closeDsiFilter(DSMCCOCCtrl *me) {
  if (me->dsi_filter > 0) DSMCCOCCtrl_removeFilter(me, me->dsi_filter);
  me->dsi_filter = 0;
}

// The DSI monitor: the DSIs of the controller's transaction id on its PID.
int addDsiMonitor(DSMCCOCCtrl *me, uint32_t options) {
  // Bit 0 is left out of the value and the mask because it toggles between versions. With a
  // transaction id of 0x80000003 the filter asks for extension 2 under mask 0xFFFE, so sections
  // with extension 2 and 3 both pass and an update is not missed.
  const int index = DSMCCOCCtrl_addFilter(me, me->pid, kTableDsiDii, static_cast<uint16_t>(me->transaction_id & 0xFFFE),
                                          0xFFFE, me, DSMCCOCCtrl_parseSection, options, 0);
  return index > 0 ? index : 0;
}

// A refused or failed request is tried again after this.
uint64_t retryTime() { return static_cast<uint64_t>(now() + DSMCC_TIMEOUT_RETRY_MS); }

// The value and mask of 0 let every extension of the table through, since neither the DSI's
// transaction id nor those of the DIIs are known at this point. On success dsi_time becomes the
// placement time that tickInitial measures its timeout from; on failure it is the time of the next
// attempt.
void tickNoFilter(DSMCCOCCtrl *me) {
  if (!due(me->dsi_time) || me->pid == kUnknownPid) return;
  const int index = DSMCCOCCtrl_addFilter(me, me->pid, kTableDsiDii, 0, 0, me, DSMCCOCCtrl_parseDSMCC_UN, 0, 0);
  if (index <= 0) {
    me->dsi_time = retryTime();
    return;
  }
  me->dsi_time = static_cast<uint64_t>(now());
  me->dsi_filter = index;
  me->filter_status = DSMCC_DSI_INITIAL;
  DVBC_LOG("%s[DSMCCOCCtrl_proc] (### tm=%d) added filter %d for filtering DSI/DII: (0x%x/0x%x/0x%x/0x%x)\n", kTag,
           static_cast<int>(now()), index, me->onid, me->tsid, me->sid, me->component_tag);
}

// Ends the initial phase in one of two ways. On a timeout the filter is closed and the state goes
// back to NONE, where it is placed anew. The completion test still runs in that same tick, so a
// carousel that is already complete goes on to IDLE even when the timeout has just passed.
void tickInitial(DSMCCOCCtrl *me) {
  if (since(me->dsi_time) > DSMCC_TIMEOUT_INITIAL_MS) {
    DVBC_LOG("%s[DSMCCOCCtrl_proc] filter %d expired: (0x%x,0x%x,0x%x) PID=0x%x\n", kTag, me->dsi_filter, me->onid,
             me->tsid, me->sid, me->pid);
    closeDsiFilter(me);
    me->dsi_time = 0;
    me->filter_status = DSMCC_DSI_NONE;
  }
  // The DSI and the root transaction's modules known: the DSI alone is watched from now on.
  OCTransaction *root = me->root_transaction;
  if ((me->flags2 & DSMCC_OC_FLAGS2_INITIAL_DSI) && root && (root->flags & OC_TRANSACTION_FLAG_MODULES)) {
    closeDsiFilter(me);
    // The SMALLEST flag makes the mount and the first prefetch happen once for this root
    // transaction, however often the phase is completed with it.
    if (!(root->flags & OC_TRANSACTION_FLAG_SMALLEST)) {
      DSMCCOCCtrl_mountSmallestModule(me, root);
      root->flags |= OC_TRANSACTION_FLAG_SMALLEST;
      DSMCCOCCtrl_firstPrefetch(me);
    }
    // From here on DSMCCOCCtrl_parseDSMCC_UN ignores sections that the initial filter may still
    // deliver.
    me->flags2 |= DSMCC_OC_FLAGS2_INITIAL_DONE;
    me->filter_status = DSMCC_DSI_IDLE;
  }
}

// Works in two modes. With the keep flag the monitor is placed here and stays open while the state
// remains IDLE, which is why DSMCCOCCtrl_parseSection accepts sections in IDLE. Without it the
// monitor is opened periodically: once dsi_time is due the state becomes WANTED, and a later tick
// places the filter.
void tickIdle(DSMCCOCCtrl *me) {
  if (keepsDsiFilter(me)) {
    if (me->dsi_filter <= 0 && due(me->dsi_time)) {
      me->dsi_filter = addDsiMonitor(me, kKeepOpenOption);
      if (me->dsi_filter <= 0) me->dsi_time = retryTime();
    }
    return;
  }
  if (!due(me->dsi_time)) return;
  closeDsiFilter(me);
  me->filter_status = DSMCC_DSI_WANTED;
}

// Follows a section that the monitor has delivered, changed or not. A filter that is not kept is
// closed here, on the tick, rather than inside its own callback.
void tickParsed(DSMCCOCCtrl *me) {
  if (!keepsDsiFilter(me)) closeDsiFilter(me);
  me->dsi_time = rearmTime();
  me->filter_status = DSMCC_DSI_IDLE;
}

void tickWanted(DSMCCOCCtrl *me) {
  if (!due(me->dsi_time) || me->pid == kUnknownPid) return;
  const int index = addDsiMonitor(me, keepsDsiFilter(me) ? kKeepOpenOption : 0);
  if (index <= 0) {
    me->dsi_time = retryTime();
    return;
  }
  me->dsi_time = static_cast<uint64_t>(now());
  me->dsi_filter = index;
  // Bit 1 of the state says that a monitor is placed; tickMonitor clears it again when the filter
  // expires.
  me->filter_status |= 2;
  DVBC_LOG("%s[DSMCCOCCtrl_proc] added DSI filter %d: table_id=0x%x, extension=0x%x, transactionId=0x%x, mask=0x%x\n",
           kTag, index, kTableDsiDii, me->transaction_id & 0xFFFE, me->transaction_id, 0xFFFE);
}

void tickMonitor(DSMCCOCCtrl *me) {
  if (since(me->dsi_time) <= DSMCC_TIMEOUT_SILENT_MS) return;
  DVBC_LOG("%s[DSMCCOCCtrl_proc] DSI filter %d expired (tm=%d): table_id=0x%x, transactionId=0x%x\n", kTag,
           me->dsi_filter, static_cast<int>(me->dsi_time), kTableDsiDii, me->transaction_id);
  closeDsiFilter(me);
  // Placed again once the pause has passed (counted from the expiry, not from the placement,
  // so that a silent stream is not asked again at once).
  me->dsi_time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_REPLACE_MS);
  me->filter_status &= ~2u;
}

// Whether a DSI or DII with `newId` on `extension` is another version than `oldId`: true when
// changed, false when the same; null result when it is to be dropped (logged).
enum class Toggle { Same, Changed, Mismatch };
// Decides from bit 0 of the extension first, then from bits 16 to 29 of the ids. With an old id of
// 0x80000000, extension 1 is Changed whatever newId holds. With extension 0, a new id of
// 0x80020000 is Changed because bit 17 differs, while 0x80000002 is a Mismatch because its low
// half, 2, is not the extension. Differences in bits 30 and 31 are ignored.
Toggle compareIds(uint32_t oldId, uint32_t newId, uint16_t extension, const char *where, const char *what) {
  if ((extension ^ oldId) & 1u) return Toggle::Changed;
  if ((newId ^ oldId) & 0x10000u)
    DVBC_LOG("%s[%s]%s transactionId should toggle 0-bit!\n", kTag, where, what);
  if ((newId ^ oldId) & 0x3FFF0000u) return Toggle::Changed;
  if (extension != (newId & 0xFFFF)) {
    DVBC_LOG("%s[%s] transaction mismatch!\n", kTag, where);
    return Toggle::Mismatch;
  }
  return Toggle::Same;
}

}  // namespace

// ---- The tick ----

extern "C" int DSMCCOCCtrl_proc(void *controller, uintptr_t message, uintptr_t, uintptr_t) {
  auto *me = static_cast<DSMCCOCCtrl *>(controller);
  if (!me) return -1;
  if (me->public_flags & 1) return -2;
  if (!mounted(me)) return -1;
  // Looked up again on each call until the service is found, and ahead of the message test, so
  // that messages other than the tick can find it too.
  if (!me->service && me->si_manager)
    me->service = DvbSiManager_getService(me->si_manager, me->onid, me->tsid, me->sid, me->frequency);
  // Message 0 is the tick; any other message ends here with 0 and leaves the state machine alone.
  if (message != 0) return 0;
  switch (me->filter_status) {
    case DSMCC_DSI_NONE:
      tickNoFilter(me);
      break;
    case DSMCC_DSI_INITIAL:
      tickInitial(me);
      break;
    case DSMCC_DSI_IDLE:
      tickIdle(me);
      break;
    case DSMCC_DSI_IDLE_PARSED:
    case DSMCC_DSI_MONITOR_PARSED:
      tickParsed(me);
      break;
    case DSMCC_DSI_WANTED:
      tickWanted(me);
      break;
    case DSMCC_DSI_MONITOR:
      tickMonitor(me);
      break;
    default:
      DVBC_BREAKPOINT("%s[DSMCCOCCtrl_proc]me->filter_status = 0x%x!\n", kTag, me->filter_status);
      break;
  }
  // The work from here on does not depend on the DSI state and is done on every tick, whichever
  // handler ran.
  if (me->stream_descriptors) DSMCCStreamDescriptor_proc(me->stream_descriptors);
  if (me->data && !DSMCCOCData_isPathReady(me->data)) checkPathInfoReady(me->data);
  if (me->data && (me->data->flags & DSMCC_OCDATA_FILES_CHANGED)) DSMCCOCData_informFilesChanged(me->data);
  DSMCCOCApp_tick(me->app);
  if (me->app && me->app->balletPending) DSMCCOCApp_checkBalletData(me->app);
  return 0;
}

// ---- The initial filter ----

extern "C" int DSMCCOCCtrl_parseDSMCC_UN(void *controller, const uint8_t *section, int length) {
  auto *me = static_cast<DSMCCOCCtrl *>(controller);
  if (!me || !section || length < 1) return -1;
  if (section[0] != kTableDsiDii) {
    DVBC_LOG("%s[DSMCCOCCtrl_parseDSMCC_UN]data[0] = 0x%x!\n", kTag, section[0]);
    return -1;
  }
  DvbDevice_lock();
  int result = 0;
  Message m;
  // Each branch sets result and falls through to the one unlock at the end; a return from inside
  // the chain would leave the device locked.
  if (me->flags2 & DSMCC_OC_FLAGS2_INITIAL_DONE) {
    // The initial phase is over; its filter goes with the next tick.
  } else if (!messageOf(section, length, &m)) {
    DVBC_LOG("%s[DSMCCOCCtrl_parseDSMCC_UN]section too short: %d!\n", kTag, length);
    result = -1;
  } else if (m.id == kMessageDsi) {
    if (me->flags2 & DSMCC_OC_FLAGS2_INITIAL_DSI)
      DVBC_LOG("%s[DSMCCOCCtrl_parseDSMCC_UN] useless DSI, maybe filter is waiting for DII\n", kTag);
    else
      result = DSMCCOCCtrl_parseSection0(me, section, length);
  } else if (m.id == kMessageDii) {
    // A DII may come before the DSI that names it. Its record is created here under its own
    // transaction id, and ServiceGatewayInfo later finds the same record and marks it as the root.
    OCTransaction *t = obtainTransaction(me, m.transaction);
    if (t && !(t->flags & OC_TRANSACTION_FLAG_MODULES))
      result = OCTransaction_parseSection0(t, section, length);
    else if (t)
      DVBC_LOG("%s[DSMCCOCCtrl_parseDSMCC_UN] useless DII 0x%x, maybe filter is waiting for DSI\n", kTag, m.transaction);
  } else {
    DVBC_LOG("%s[DSMCCOCCtrl_parseDSMCC_UN]messageId = 0x%x!\n", kTag, m.id);
    result = -1;
  }
  DvbDevice_unlock();
  return result;
}

// Takes the first DSI of the initial phase. The caller, DSMCCOCCtrl_parseDSMCC_UN, already holds
// the device lock. The INITIAL_DSI flag set at the end makes that caller drop repeated DSIs while
// it waits for the DII.
extern "C" int DSMCCOCCtrl_parseSection0(void *controller, const uint8_t *section, int length) {
  auto *me = static_cast<DSMCCOCCtrl *>(controller);
  if (!me) return -1;
  if (me->filter_status != DSMCC_DSI_INITIAL) {
    DVBC_BREAKPOINT("%s[DSMCCOCCtrl_parseSection0] parse dsi unexpected status: %d\n", kTag, me->filter_status);
    return -1;
  }
  Message m;
  if (!messageOf(section, length, &m)) return -1;
  // Stored so that the monitor has a version to compare its first section with.
  me->dsi_version = versionOf(section);
  if (m.id == kMessageDsi) DSMCCOCCtrl_parseDSI(me, m.bytes, m.length);
  me->dsi_time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_INITIAL_MS);
  me->flags2 |= DSMCC_OC_FLAGS2_INITIAL_DSI;
  return 0;
}

// ---- The DSI monitor ----

extern "C" int DSMCCOCCtrl_parseSection(void *controller, const uint8_t *section, int length) {
  auto *me = static_cast<DSMCCOCCtrl *>(controller);
  if (!me || !section || length < 1) return -1;
  DvbDevice_lock();
  Message m;
  const uint32_t status = me->filter_status;
  if (status != DSMCC_DSI_IDLE && status != DSMCC_DSI_MONITOR && status != DSMCC_DSI_MONITOR_PARSED) {
    DVBC_BREAKPOINT("%s[DSMCCOCCtrl_parseSection] parse dsi unexpected status: %d\n", kTag, status);
  } else if (!messageOf(section, length, &m)) {
    DVBC_LOG("%s[DSMCCOCCtrl_parseSection]section too short: %d!\n", kTag, length);
  } else {
    const uint8_t version = versionOf(section);
    // Bytes 3 and 4 of the section hold the table id extension, which for a DSI repeats the low
    // half of the transaction id.
    const auto extension = static_cast<uint16_t>(be(section + 3, 2));
    bool proceed = true;
    // 0xFF stands for no version known. The section is then taken as it is, without a comparison
    // and without a reset of the carousel.
    if (me->dsi_version != 0xFF) {
      const Toggle t = compareIds(me->transaction_id, m.transaction, extension, "DSMCCOCCtrl_parseSection", "DSI");
      if (t == Toggle::Mismatch) {
        // Both must match for the DSI to count as unchanged: a new section version with the same
        // transaction id is handled as a change, and so is the reverse.
        proceed = false;
      } else if (version == me->dsi_version && t == Toggle::Same) {
        DVBC_LOG("%s[DSMCCOCCtrl_parseSection] DSI not changed...\n", kTag);
        proceed = false;
      } else {
        DVBC_LOG("%s[DSMCCOCCtrl_parseSection] DSI changed!!! version 0x%x -> 0x%x, transactionId 0x%x -> 0x%x\n", kTag,
                 me->dsi_version, version, me->transaction_id, m.transaction);
        me->flags |= DSMCC_OC_FLAG_DSI_CHANGED;
      }
    }
    if (proceed) {
      me->dsi_version = version;
      if (m.id == kMessageDsi) {
        // The reset releases what the section may share with the controller's buffers: parse
        // a copy.
        std::vector<uint8_t> copy(m.bytes, m.bytes + m.length);
        if (me->flags & DSMCC_OC_FLAG_DSI_CHANGED) {
          DSMCCOCCtrl_resetCarousel(me, 0);
          // Set again after the reset, so that the next section is compared with the version just
          // received whatever the reset did to the field.
          me->dsi_version = version;
          uint16_t ids[4] = {me->onid, me->tsid, me->sid, me->component_tag};
          DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_CHANGED, reinterpret_cast<uintptr_t>(ids));
          DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_RELOAD_PAGE,
                              reinterpret_cast<uintptr_t>("dvb://current/index.htm"));
        }
        DSMCCOCCtrl_parseDSI(me, copy.data(), static_cast<int>(copy.size()));
        me->flags &= ~DSMCC_OC_FLAG_DSI_CHANGED;
      } else {
        DVBC_LOG("%s[DSMCCOCCtrl_parseSection]messageId = 0x%x!\n", kTag, m.id);
      }
    }
  }
  // Done for dropped and unchanged sections as well: any section shows that the stream is alive,
  // so tickParsed ends this round instead of the silence timeout.
  if (me->filter_status == DSMCC_DSI_MONITOR) me->filter_status = DSMCC_DSI_MONITOR_PARSED;
  DvbDevice_unlock();
  return 0;
}

// ---- The DSI and its service gateway ----

extern "C" int DSMCCOCCtrl_parseDSI(DSMCCOCCtrl *me, const uint8_t *message, int length) {
  if (!me || !message || length < kHeaderLength) return 0;
  dsmcc::OcReader r(message, message + length);
  r.skip(4);
  const uint32_t transaction = r.u32();
  if (idKey(transaction) != idKey(me->transaction_id))
    DVBC_LOG("%s[DSMCCOCCtrl_parseDSI]transactionId = 0x%x!\n", kTag, transaction);
  // The monitor filter and compareIds both work from this id, so it has to follow every DSI that
  // is parsed.
  me->transaction_id = transaction;
  r.skip(1);
  const uint32_t adaptation = r.u8();
  r.skip(2);
  r.skip(adaptation);
  r.skip(20);
  const uint32_t compatibility = r.u16();
  if (compatibility) DVBC_LOG("%s[DSMCCOCCtrl_parseDSI]compatibilityLength = %d!\n", kTag, compatibility);
  r.skip(compatibility);
  const uint32_t privateLength = r.u16();
  // Every length is checked against the message: a DSI whose parts run past it is reported
  // and its gateway left alone.
  if (!r.ok() || !r.has(privateLength)) {
    DVBC_BREAKPOINT("%s[OC/DSI] Wrong DSI data receiving\n", kTag);
  } else {
    ServiceGatewayInfo(me, r.here(), r.here() + privateLength);
    r.skip(privateLength);
  }
  me->last_dsi_time = static_cast<uint64_t>(now());
  // Turns on the mode in which tickIdle and tickParsed leave the monitor open.
  if (me->flags2 & DSMCC_OC_FLAGS2_STOCK) me->flags |= DSMCC_OC_FLAG_KEEP_DSI_FILTER;
  return static_cast<int>(r.here() - message);
}

// Decodes the IOR, then steps over the taps, contexts and user info. The controller and the tree
// are changed only after the whole structure has been found to fit, so a truncated gateway leaves
// the earlier root in place.
extern "C" int ServiceGatewayInfo(DSMCCOCCtrl *me, const uint8_t *data, const uint8_t *end) {
  if (!me || !data || !end || end < data) return -2;
  IOR ior{};
  const int used = IOR_decode(&ior, data, end);
  if (used <= 0) return used;
  dsmcc::OcReader r(data + used, end);
  const uint32_t taps = r.u8();
  // Each tap is 6 fixed bytes, a length byte and a selector, so a selector of 10 bytes makes 17.
  // Testing r.ok() ends the loop early when the count promises more taps than the data holds.
  for (uint32_t i = 0; i < taps && r.ok(); ++i) {
    r.skip(6);
    r.skip(r.u8());
  }
  const uint32_t contexts = r.u8();
  for (uint32_t i = 0; i < contexts && r.ok(); ++i) {
    r.skip(4);
    r.skip(r.u16());
  }
  const uint32_t userInfo = r.u16();
  const uint8_t *info = r.here();
  if (!r.skip(userInfo) || !r.ok()) {
    DVBC_LOG("%s[ServiceGatewayInfo] service gateway runs past the DSI!\n", kTag);
    return -2;
  }
  if (userInfo) sdk_hexdump("ServiceGateway userInfo", info, static_cast<long>(userInfo));
  const BIOPProfile &p = ior.profile;
  OCDir *gateway = DSMCCOCData_obtainGateway(me->data, p.object_key, 1);
  if (gateway) gateway->moduleId = p.module_id;
  me->root_module_id = p.module_id;
  OCTransaction *t = obtainTransaction(me, p.transaction_id);
  if (t) {
    t->association_tag = p.association_tag;
    t->flags |= OC_TRANSACTION_FLAG_ROOT;
  }
  // Null when no record could be allocated; tickInitial checks for that and does not complete the
  // phase without a root.
  me->root_transaction = t;
  DVBC_LOG("%s[ServiceGatewayInfo] PID=0x%x transaction=%p gateway=%p moduleId=0x%x objectKey=0x%x "
           "DII transactionId=0x%x\n",
           kTag, me->pid, static_cast<void *>(t), static_cast<void *>(gateway), p.module_id, p.object_key, p.transaction_id);
  return static_cast<int>(r.here() - data);
}

// ---- Transactions ----

extern "C" OCTransaction *obtainTransaction(DSMCCOCCtrl *me, uint32_t transactionId) {
  // Finds a record by idKey, or creates one. The list holds pointers to separately allocated
  // records, so growing or sorting it does not move a record, and a pointer returned earlier is
  // still good after later calls.
  if (!me) return nullptr;
  for (int i = 0; i < me->transaction_count; ++i)
    if (idKey(me->transactions[i]->transaction_id) == idKey(transactionId)) return me->transactions[i];
  if (me->transaction_count >= me->transaction_capacity) {
    const int capacity = me->transaction_capacity + 4;
    // The result goes into a local first: when the allocation fails, the old list is still valid
    // and still owned by the controller. The list grows by 4, so the fifth record takes the
    // capacity from 4 to 8.
    auto *grown = static_cast<OCTransaction **>(
        DVBC_REALLOC(me->transactions, sizeof(OCTransaction *) * static_cast<size_t>(capacity)));
    if (!grown) {
      DVBC_LOG("%s[obtainTransaction] list==NULL!\n", kTag);
      return nullptr;
    }
    me->transactions = grown;
    me->transaction_capacity = capacity;
  }
  auto *t = static_cast<OCTransaction *>(DVBC_CALLOC(1, sizeof(OCTransaction)));
  if (!t) {
    DVBC_LOG("%s[obtainTransaction] list==NULL!\n", kTag);
    return nullptr;
  }
  t->controller = me;
  t->transaction_id = transactionId;
  // An empty range, with the minimum above the maximum, so the first module id compared with it,
  // say 5, becomes both bounds.
  t->min_module_id = 0xFFFF;
  t->max_module_id = 0;
  t->dii_version = 0xFF;
  t->status = OC_TRANSACTION_WANTED;
  t->timer = DvbTimer_register(t, OCTransaction_onEvent);
  me->transactions[me->transaction_count++] = t;
  // Keeps the list in ascending idKey order after each insertion, so a record's index can change
  // whenever a new one is added.
  std::stable_sort(me->transactions, me->transactions + me->transaction_count,
                   [](const OCTransaction *a, const OCTransaction *b) {
                     return idKey(a->transaction_id) < idKey(b->transaction_id);
                   });
  DVBC_LOG("%s[obtainTransaction] allocated transaction %p: 0x%x (DSI transactionId 0x%x)\n", kTag,
           static_cast<void *>(t), transactionId, me->transaction_id);
  return t;
}


// The reading side of the NIT manager (see dvb_nit.h): the NIT filter's state machine, the
// section parser, the descriptor loops of the network and of each TS entry, the logical
// channel numbers kept during a full-band search and the region channel settings.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "dvb_nit.h"
#include "dvb_nit_decode.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_tables_host.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// Both a failed filter add and a give-up push filter_time this many milliseconds ahead.
constexpr int64_t kRetryMs = 1000;
// The fifth failed add in a row makes addFilter give up; a successful add sets the count back to
// zero.
constexpr int kMaxAddFailures = 5;
// The check in DvbNitManager_parse is "greater than", so the ninth repeated section ends the
// filter, not the eighth.
constexpr int kMaxUseless = 8;
constexpr int kNameBuffer = 256;
constexpr int kLcnStep = 8;
constexpr int kRegionStep = 8;

// Only for log lines: a 64-bit pointer loses its upper half here, so the result must not be turned
// back into a pointer.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
// Section fields are big-endian: the bytes 12 34 give 0x1234 on any host. The caller must have
// checked that two bytes are there.
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift, because a first byte of 0x80 or more shifted left by 24
// would not fit a signed int.
uint32_t u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
int32_t searchMode(DvbNitManager *me) { return dvbtables_intProperty(me->si, 515); }
int32_t operatorCode(DvbNitManager *me) { return dvbtables_operatorCode(me->si); }
// Returns 0 for a null SI manager and also when the property call leaves v untouched.
int32_t siLocal1(DvbSiManager *si) {
  int32_t v = 0;
  if (si) dvbtables_getLocalProp(si, 1, &v);
  return v;
}

// Prints at most 32 bytes, three characters each, which is what the 97-byte line holds with its
// terminator. Longer data is cut without a note, and n of zero prints an empty dump.
void hexDump(const char *what, const uint8_t *p, int n) {
  char line[3 * 32 + 1];
  int used = 0;
  for (int i = 0; i < n && i < 32; ++i) used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%02x ", p[i]);
  line[used] = 0;
  DVBC_LOG("%s\t%s: %s\n", kTag, what, line);
}

// Finds or creates the service in the SDT of the given TS, under the TS's own ids. Returns null
// when the TS has no SDT, so callers have to test the result. Operator 58 goes through a separate
// obtain call and skips the lookup below.
SDTService *obtainService(DvbNitManager *me, DvbTSManager *ts, uint16_t serviceId) {
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  if (!sdt) return nullptr;
  uint16_t onid = 0, tsid = 0;
  DvbTSManager_getIds(ts, &onid, &tsid);
  if (operatorCode(me) == 58) return DvbSdtManager_obtainOtherService(sdt, onid, tsid, serviceId);
  // A service made by an earlier descriptor of the entry is taken as it is: obtaining it again
  // would reset the channel number that descriptor gave it.
  if (SDTService *known = DvbSdtManager_getService(sdt, onid, tsid, serviceId)) return known;
  return DvbSdtManager_obtainService(sdt, onid, tsid, serviceId, 1);
}

// Creates the service if the SDT does not know it yet, so a channel number can be stored before
// any SDT section has named the service.
void setChannel(DvbNitManager *me, DvbTSManager *ts, uint16_t serviceId, uint16_t channel) {
  if (SDTService *s = obtainService(me, ts, serviceId)) SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, channel, 0);
}

// ---- Filter ----

void giveUp(DvbNitManager *me) {
  // State 5 hands over to delayedSdtCheck, which runs only while the flag set on the next line is
  // up. The raised failureCount is what makes that check move on to the next delivery instead of
  // the first one.
  me->filter_status = 5;
  me->checkFlags |= DVB_NIT_DELAY_CHECK_SDT;
  me->filter_index = 0;
  me->filter_time = dvbsi_nowMs() + kRetryMs;
  ++me->failureCount;
  me->addFailureCount = 0;
}

// An index of zero or below means that no filter is held, so calling this twice does nothing the
// second time.
void removeFilter(DvbNitManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

// Asks the SI manager for a filter on the NIT PID and table id, with DvbNitManager_parse as
// callback and the manager as its owner. Success moves to state 6; failure leaves the state alone,
// so tick tries again once filter_time has passed.
void addFilter(DvbNitManager *me) {
  DvbFilterRequest r{};
  r.flags = 1;
  r.owner = me;
  r.callback = DvbNitManager_parse;
  r.pid = DVB_NIT_PID;
  r.tableId = DVB_NIT_TABLE_ID;
  r.tableIdMask = 0xFF;
  r.match[0] = DVB_NIT_TABLE_ID;
  r.mask[0] = 0xFF;
  r.bufferSize = 8192;
  const int index = DvbSiManager_addFilter(me->si, &r);
  if (index > 0) {
    me->filter_index = index;
    me->filter_status = 6;
    // In state 6 filter_time is the start of the wait that tick measures against me->timeout, no
    // longer the time of the next attempt.
    me->filter_time = dvbsi_nowMs();
    me->failureCount = 0;
    me->addFailureCount = 0;
    // Sections counted under an earlier filter must not count for this one, or the table could be
    // called complete with parts missing.
    me->sectionMapCount = 0;
    std::memset(me->sectionMap, 0, sizeof me->sectionMap);
    DVBC_LOG("%s[DvbNitManager_proc] added filter for NIT (me=0x%x,PID=0x%x,table_id=0x%x,table_id_ext=0x%x)\n", kTag,
             hex(me), DVB_NIT_PID, DVB_NIT_TABLE_ID, 0);
    return;
  }
  // Tick leaves state 4 alone until now is past filter_time, so this spaces the attempts out. On
  // the fifth failure giveUp replaces the value with one counted from the current time.
  me->filter_time += kRetryMs;
  ++me->addFailureCount;
  DVBC_LOG("%s[DvbNitManager_proc] added filter failed,times is %d\n", kTag, me->addFailureCount);
  if (me->addFailureCount >= kMaxAddFailures) giveUp(me);
}

// Work of state 5, repeated on each tick until the delay flag falls. It first steers the running
// search to its next delivery, then waits for the SDT of the current TS if that TS was entered
// manually, and at last goes to the idle state 1.
void delayedSdtCheck(DvbNitManager *me) {
  const int32_t op = operatorCode(me);
  if (searchMode(me) == 1 && (op == 3 || op == 30 || op == 44 || op == 58)) {
    const int32_t flagSearchNit = siLocal1(me->si);
    DVBC_LOG("[dvbcore][NIT]filter 0x05 : flag_search_nit = %d\n", flagSearchNit);
    if (flagSearchNit) {
      int32_t next = 1;
      // Property 536 is the delivery to search next. After a failure it goes up by one, for
      // example from 4 to 5; after a good NIT it restarts at 1.
      if (me->failureCount > 0) {
        next = dvbtables_intProperty(me->si, 536) + 1;
      } else {
        DVBC_LOG("[dvbcore][NIT]nit ready,next to search from the first delivery\n");
      }
      dvbtables_setProperty(me->si, 536, static_cast<uintptr_t>(next));
      dvbtables_setProperty(me->si, 535, 1);
      // Cleared so that the step is taken once. The function may return below with state 5 still
      // set, and the next tick would otherwise raise property 536 again.
      dvbtables_setLocalProp(me->si, 1, 0);
    }
  }
  void *current = nullptr;
  if (me->si) dvbtables_getProperty(me->si, 502, &current);
  // With no current TS the flag and the state stay as they are, so the check is repeated on the
  // next tick.
  if (!current) return;
  auto *ts = static_cast<DvbTSManager *>(current);
  if (!DvbTSManager_isManual(ts)) {
    DVBC_LOG("%s[NIT] flag_delay_check_SDT current ts is not manually input!\n", kTag);
  } else if (DvbSdtManager_getStatus(DvbTSManager_getSdt(ts)) != 0) {
    DvbTSManager_setManual(ts, 0);
    DVBC_LOG("%s[NIT] flag_delay_check_SDT sdt is ready. change filter status from 0x05 -> 0x01\n", kTag);
  } else {
    // A manual TS whose SDT status is still 0 keeps the manager in state 5. Its manual mark is
    // removed only when the SDT is there.
    return;
  }
  me->checkFlags &= ~DVB_NIT_DELAY_CHECK_SDT;
  me->filter_status = 1;
}

// One step of the state machine, driven by message 0. State 4 waits to add a filter, 6 has one
// running, 7 takes it down, 5 waits for the SDT check; in other states, such as the idle 1,
// nothing happens.
void tick(DvbNitManager *me) {
  const int64_t now = dvbsi_nowMs();
  switch (me->filter_status) {
    case 4:
      if (dvbtables_intProperty(me->si, 571) != 0) {
        DVBC_LOG("[nit]flag_search_table == 1,break\n");
        return;
      }
      if (!(me->checkFlags & DVB_NIT_PSI_CHECK_NIT)) {
        DVBC_LOG("%s[Monitor] flag_psi_check_nit == 0! \n", kTag);
        return;
      }
      // In state 4 filter_time is the earliest moment for the next attempt; addFilter moves it on
      // after a failure.
      if (now <= me->filter_time) return;
      addFilter(me);
      return;
    case 6:
      // The wait is counted from the last time filter_time was set, and a repeated section or a TS
      // switch message sets it anew. Removing the filter comes before giveUp, because giveUp
      // zeroes the index that the removal needs.
      if (now > me->filter_time + me->timeout) {
        DVBC_LOG("%s[NIT proc] filter %d for table_id=0x%x expired, time=%u\n", kTag, me->filter_index, me->table_id,
                 static_cast<unsigned>(now));
        removeFilter(me);
        giveUp(me);
      }
      return;
    // Reached from 6 by setting bit 0, on completion, on a wrong network id or after too many
    // repeats. The filter is taken down here and not in the section callback, except where the
    // callback itself runs a tick.
    case 7:
      if (me->filter_index > 0) {
        DVBC_LOG("%s[NIT proc] (ready=%d) removing filter %d for table_id=0x%x, time=%u\n", kTag, me->flag_ready,
                 me->filter_index, me->table_id, static_cast<unsigned>(now));
        removeFilter(me);
      }
      me->filter_time = now;
      me->filter_status = 5;
      // The count of repeated sections belongs to one filter run, so it ends with it.
      me->uselessCount = 0;
      me->checkFlags |= DVB_NIT_DELAY_CHECK_SDT;
      DVBC_LOG("%s\n[NIT proc] from 0x07: me->filter_status=%d,me->flag_delay_check_SDT=1\n\n", kTag, me->filter_status);
      return;
    case 5:
      if (me->checkFlags & DVB_NIT_DELAY_CHECK_SDT) delayedSdtCheck(me);
      return;
    default: return;
  }
}

// ---- Section parts ----

void addOperator26Frequencies(DvbNitManager *me) {
  // The count comes from a property and is forced into 0 to DVBSI_FREQUENCY_LIST, since the list
  // below is a fixed array on the stack.
  int32_t count = dvbtables_intProperty(me->si, 644);
  if (count < 0) count = 0;
  if (count > DVBSI_FREQUENCY_LIST) count = DVBSI_FREQUENCY_LIST;
  uint32_t list[DVBSI_FREQUENCY_LIST] = {};
  if (count > 0) dvbtables_getProperty(me->si, 643, list);
  for (int i = 0; i < count; ++i) DVBC_LOG("frequencylist[%d] =  %0x\n", i, list[i]);
  for (int i = 0; i < me->numStreams; ++i) DVBC_LOG("frequency =  %0x\n", DvbTSManager_getFrequency(me->listStreams[i]));
  for (int i = 0; i < count; ++i) {
    bool known = false;
    // The comparison is exact, so both sides must use the same coding of the frequency. Only
    // frequencies that no listed stream carries get a delivery of their own.
    for (int j = 0; j < me->numStreams && !known; ++j) known = DvbTSManager_getFrequency(me->listStreams[j]) == list[i];
    if (known) continue;
    DVBC_LOG("J== NUMBER frequencylist[i] = %0x\n", list[i]);
    DeliverySystem d{};
    d.type = DVB_DELIVERY_CABLE;
    d.frequency = list[i];
    // The same coded form that the cable descriptor delivers: the digits 0068750 mean 6.8750
    // Msymbol/s, and modulation 3 is 64-QAM.
    d.symbol_rate = 0x68750;
    d.modulation = 3;
    // The property list holds bare frequencies, so the ids are placeholders.
    d.original_network_id = DVB_PLACEHOLDER_ONID;
    d.transport_stream_id = DVB_PLACEHOLDER_TSID;
    d.network_id = DVB_PLACEHOLDER_ONID;
    addDelivery(me, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, &d, 1);
  }
}

// Runs once per filter, when DvbNitManager_parse has seen each section number in state 6. It
// publishes the version and the ready flags, then sorts or extends the stream list for some
// operators, and sends ioctl 1058 last, when the list is in its final form.
void complete(DvbNitManager *me, DvbNitNetwork *net) {
  DVBC_LOG("%s[NIT] completed network_id=0x%x,name='%s'\n", kTag, net->network_id, net->name ? net->name : "");
  me->version = DvbNitNetwork_version(net, 0);
  // Turns 6 into 7, so the next tick removes the filter and further sections cannot complete the
  // table again.
  me->filter_status |= 1;
  net->flags |= DVB_NIT_NET_COMPLETE;
  me->checkFlags |= DVB_NIT_READY;
  me->flag_ready = 1;
  const int32_t op = operatorCode(me);
  if ((op == 3 || op == 30) && searchMode(me) == 1 && siLocal1(me->si)) DvbNitManager_sortStreams(me);
  if (op == 26) addOperator26Frequencies(me);
  dvbtables_ioctl(me->si, 1058, 1);
}

// The service entrance descriptor: the VOD centre deliveries, handed once.
void serviceEntrance(DvbNitManager *me, const uint8_t *p, int n) {
  // The flag is set after the first descriptor has been handled, even one without usable entries,
  // so later ones are only logged.
  if (me->searchFlags & DVB_NIT_ENTRANCE_PARSED) {
    DVBC_LOG("%s[DESCR_SERVICE_ENTRANCE] HAS been parsed! \n", kTag);
    return;
  }
  const int32_t op = operatorCode(me);
  // For operator 22 the entries start two bytes into the descriptor.
  int at = op == 22 ? 2 : 0;
  DvbNitEntranceList list{};
  // An entry has 16 fixed bytes: type at 0, frequency at 4, modulation at 10, the symbol rate word
  // at 11 and at 15 the length of the extra bytes that follow. The bytes at 2, 3, 8 and 9 are not
  // used.
  while (at + 16 <= n) {
    const uint16_t type = u16(p + at);
    if (type != 0x03) DVBC_LOG("%s[DvbNitManager_parseDescA]service_entrance_type != 0x03!!!\n", kTag);
    const uint32_t frequency = u32(p + at + 4);
    const uint8_t modulation = p[at + 10];
    const uint32_t word = u32(p + at + 11);
    // The digits sit at different places in the word: operator 15 sends 0x68750000 and the others
    // 0x00687500 for the same result, 0x68750.
    const uint32_t symbolRate = op == 15 ? word >> 12 : word >> 4;
    const int len = p[at + 15];
    // An entry whose extra bytes run past the descriptor ends the loop; the entries read before it
    // are still handed over.
    if (at + 16 + len > n) break;
    uint16_t pid = 0;
    // The PID goes to the log only; it is not part of the entry that is stored.
    if (len == 2) pid = u16(p + at + 16);
    else DVBC_LOG("%s[DvbNitManager_parseDescA]skip_len!=2!!!\n", kTag);
    DVBC_LOG("%s[ENTRANCE]  freq:0x%x  symbol:0x%x  modulation:0x%x pid=0x%x\n", kTag, frequency, symbolRate, modulation,
             pid);
    if (list.count >= list.capacity) {
      const int32_t bigger = list.capacity + 2;
      auto *q = static_cast<DvbNitEntranceTs *>(DVBC_REALLOC(list.entries, sizeof(DvbNitEntranceTs) * static_cast<size_t>(bigger)));
      // A failed realloc leaves the old block valid, so the entries gathered so far are still
      // passed on and freed below.
      if (!q) break;
      list.entries = q;
      list.capacity = bigger;
    }
    list.entries[list.count++] = DvbNitEntranceTs{frequency, symbolRate, modulation, 0};
    at += 16 + len;
  }
  const DvbNitNeighbours *nb = dvbnit_neighbours();
  // The entries are freed a few lines further on, so the receiver can use them only during this
  // call.
  if (nb->vodSetProperty) nb->vodSetProperty(nullptr, 1, &list);
  me->searchFlags |= DVB_NIT_ENTRANCE_PARSED;
  DVBC_FREE(list.entries);
}

// Needs the three ids and the type, seven bytes; anything shorter is ignored. What follows is
// private data whose layout depends on the type and, for most types, on the operator. A type that
// arrives under another operator falls through to the log at the end.
void linkage(DvbNitManager *me, const uint8_t *p, int n) {
  if (n < 7) return;
  // The descriptor has the transport stream id first, while most of the id arrays filled below
  // start with the original network id.
  const uint16_t tsid = u16(p), onid = u16(p + 2), sid = u16(p + 4);
  const uint8_t type = p[6];
  const uint8_t *priv = p + 7;
  const int privLen = n - 7;
  const int32_t op = operatorCode(me);
  auto set3 = [&](uint16_t *ids) {
    ids[0] = onid;
    ids[1] = tsid;
    ids[2] = sid;
  };
  if (type == 0x01) {
    // This array differs from the ones filled by set3: it holds tsid, onid, sid and then the type.
    me->infoLinkage[0] = tsid;
    me->infoLinkage[1] = onid;
    me->infoLinkage[2] = sid;
    me->infoLinkage[3] = type;
  } else if (type == 0x09) {
    // The first private byte is the length of the OUI loop. Entries are bounded by that length and
    // by the bytes really present: with a loop of 6 and a selector of 2, the entry at 1 ends at 7
    // and the loop stops.
    const int loop = privLen > 0 ? priv[0] : 0;
    for (int at = 1; at + 4 <= 1 + loop && at + 4 <= privLen;) {
      const uint32_t oui = static_cast<uint32_t>(priv[at]) << 16 | static_cast<uint32_t>(priv[at + 1]) << 8 | priv[at + 2];
      const int selector = priv[at + 3];
      DVBC_LOG("%s\t\t[SSU] OUI=0x%x, selector_len=%d\n", kTag, oui, selector);
      if (at + 4 + selector > privLen) break;
      hexDump("selector", priv + at + 4, selector);
      at += 4 + selector;
    }
  } else if (type == 0x0A) {
    if (privLen >= 1) DVBC_LOG("%s\t\t[SSU scan] table_type=%d (1--NIT; 2--BAT)\n", kTag, priv[0]);
  } else if (type == 0x04 && op == 3) {
    me->standbyIds[0] = onid;
    me->standbyIds[1] = tsid;
  } else if (type >= 0x88 && type <= 0x8B && op == 3) {
    uint16_t *targets[] = {me->startUpIds, me->advertisementIds, me->applicationIds, me->configurationIds};
    // The order of the targets must follow the type codes: 0x88 is index 0, 0x8A is index 2,
    // applicationIds. The condition above keeps the index within 0 to 3.
    set3(targets[type - 0x88]);
  } else if (type == 0xA0 && (op == 1 || op == 31) && privLen >= 9) {
    const uint8_t manufacturer = priv[0];
    const uint32_t hardware = u32(priv + 1), software = u32(priv + 5);
    DVBC_LOG("%s[DESCR_LINKAGE] type=0x%x manufacturer=%d hardware=0x%x software=0x%x\n", kTag, type, manufacturer,
             hardware, software);
    if (manufacturer == 100) {
      // The first code ever seen is no change; only a later, different one raises DVB_NIT_CHANGED.
      if (me->hardwareCode != 0 && me->hardwareCode != hardware) {
        me->flags |= DVB_NIT_CHANGED;
        DVBC_LOG("%s[DESCR_LINKAGE] hardware code 0x%x -> 0x%x\n", kTag, me->hardwareCode, hardware);
      }
      me->hardwareCode = hardware;
    }
  } else if (type == 0xA0 && op == 32 && privLen >= 5) {
    const uint8_t manufacturer = priv[0];
    const uint32_t code = u32(priv + 1);
    if (manufacturer == 100) {
      if (me->hardwareCode == 0 && me->hardwareCode != code) {
        me->flags |= DVB_NIT_CHANGED;
        DVBC_LOG("%s[DESCR_LINKAGE] code 0x%x -> 0x%x\n", kTag, me->hardwareCode, code);
      }
      me->hardwareCode = code;
    }
  } else if ((type == 0x85 || type == 0x86) && op == 2 && privLen >= 4) {
    const uint16_t a = u16(priv), b = u16(priv + 2);
    // A type 0x85 linkage replaces the record each time, while 0x86 only fills one whose service
    // id or following value is still zero. Both are taken only when the second private word is 3.
    const bool open = me->serviceIdsRecord[2] == 0 || me->serviceIdsRecord[3] == 0;
    if (b == 3 && (type == 0x85 || open)) {
      const uint16_t record[6] = {onid, tsid, sid, a, b, 0};
      std::memcpy(me->serviceIdsRecord, record, sizeof record);
    }
  } else {
    DVBC_BREAKPOINT("%s[DESCR_LINKAGE] Current provider name = %d  (0x%x/0x%x/0x%x)\n", kTag, op, onid, tsid, sid);
    DVBC_LOG("%s[DESCR_LINKAGE] Unknown linkage type=0x%x  (0x%x/0x%x/0x%x)\n", kTag, type, onid, tsid, sid);
  }
}

// Reads entries of ten bytes into the region table; a tail shorter than that is ignored. An entry
// with the same service and transport stream id as a stored one overwrites it, so repeated
// sections do not make the table grow.
void regionChannels(DvbNitManager *me, const uint8_t *p, int n) {
  for (int at = 0; at + 10 <= n; at += 10) {
    DvbRegionChannelInfo e{};
    e.transport_stream_id = u16(p + at);
    e.service_id = u16(p + at + 2);
    e.logicalChannel = u16(p + at + 4);
    e.regionCode = u16(p + at + 6);
    const uint8_t mode = p[at + 8], level = p[at + 9];
    // The codes 1 and 2 change places and everything else becomes 0.
    e.audioMode = mode == 1 ? 2 : mode == 2 ? 1 : 0;
    // Levels 1 to 10 are positive and 11 to 20 are negative: 7 stays 7 and 13 becomes -3. Zero and
    // values above 20 give 0.
    e.audioLevel = level >= 1 && level <= 10 ? level : level >= 11 && level <= 20 ? -(level - 10) : 0;
    DvbRegionChannelInfo *slot = nullptr;
    for (int i = 0; i < me->numRegionChannels && !slot; ++i)
      if (me->regionChannels[i].service_id == e.service_id && me->regionChannels[i].transport_stream_id == e.transport_stream_id)
        slot = &me->regionChannels[i];
    if (!slot) {
      if (me->numRegionChannels >= me->regionChannelCapacity) {
        const int32_t bigger = me->regionChannelCapacity + kRegionStep;
        auto *q = static_cast<DvbRegionChannelInfo *>(
            DVBC_REALLOC(me->regionChannels, sizeof(DvbRegionChannelInfo) * static_cast<size_t>(bigger)));
        // Without memory the rest of the descriptor is dropped; the old table and its capacity
        // stay valid.
        if (!q) return;
        me->regionChannels = q;
        me->regionChannelCapacity = bigger;
      }
      slot = &me->regionChannels[me->numRegionChannels++];
    }
    *slot = e;
    DVBC_LOG("%s[NIT] region channel 0x%x/0x%x lcn=%d region=0x%x mode=%d level=%d\n", kTag, e.transport_stream_id,
             e.service_id, e.logicalChannel, e.regionCode, e.audioMode, e.audioLevel);
  }
}

// Guards the fixed offsets in the satellite and cable cases, which read up to byte 10 without
// further checks.
bool deliveryLength(uint8_t tag, int n) {
  if (n == 11) return true;
  DVBC_LOG("%s[NIT] delivery descriptor 0x%x of length %d skipped\n", kTag, tag, n);
  return false;
}

// Completes the delivery with the ids of the TS, which the descriptor itself does not contain, and
// only then passes it on. The TS gets its delivery system before the criterion and the delivery
// info are worked out.
void takeDelivery(DvbNitManager *me, DvbTSManager *ts, DeliverySystem &d) {
  DvbTSManager_getIds(ts, &d.original_network_id, &d.transport_stream_id);
  DvbTSManager_setDeliverySystem(ts, &d);
  DvbNitManager_setONidTSidCriterion(me->si, ts, &d);
  DvbNitManager_addDeliveryInfo(me, ts, nullptr, d.network_id);
}

}  // namespace

// ---- Messages ----

extern "C" int DvbNitManager_proc(DvbNitManager *me, int message, uintptr_t p1, uintptr_t p2) {
  // Message 0 runs the state machine, message 1 deals with time, and the numbers above 1000 start,
  // stop or set the state.
  if (!me) return 0;
  switch (message) {
    case 1009:
      DVBC_LOG("%s[Monitor] DVB_MESSAGE_TS_SWITCHED.........!  me->filter_index = %d\n", kTag, me->filter_index);
      // A filter that is already running is kept; only its timeout starts again.
      if (me->filter_index > 0) {
        me->filter_time = dvbsi_nowMs();
        return 0;
      }
      me->filter_status = 4;
      me->addFailureCount = 0;
      DVBC_LOG("%s[Monitor] flag_search = %d!\n", kTag, searchMode(me));
      // Outside a search the state goes straight to idle. Otherwise state 4 is due at once, and
      // the next tick with a later clock value may add the filter.
      if (searchMode(me) != 0) {
        me->filter_time = dvbsi_nowMs();
      } else {
        me->filter_status = 1;
        DVBC_LOG("%s[Monitor] No need to check NIT Info for current TS! \n", kTag);
      }
      return 0;
    case 1011:
      removeFilter(me);
      me->filter_time = dvbsi_nowMs();
      me->filter_status = 1;
      return 0;
    case 1032:
      // The old state is handed back before it is overwritten, so a caller can restore it later. A
      // running filter survives only if the state does not change.
      if (p2) *reinterpret_cast<int *>(p2) = me->filter_status;
      if (static_cast<uint8_t>(p1) != me->filter_status && me->filter_index > 0) {
        removeFilter(me);
        me->filter_time = dvbsi_nowMs();
      }
      me->filter_status = static_cast<uint8_t>(p1);
      return 0;
    case 1:
      // Form 2 lowers the caller's deadline to filter_time if that comes earlier; form 3 moves
      // filter_time back by p2 milliseconds. A filter_time of zero or less takes part in neither.
      if (p1 == 2 && p2) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->filter_time > 0 && me->filter_time < *deadline) *deadline = me->filter_time;
      } else if (p1 == 3 && me->filter_time > 0) {
        me->filter_time -= static_cast<int64_t>(p2);
      }
      return 0;
    case 0: tick(me); return 0;
    default: return 0;
  }
}

extern "C" int DvbNitManager_reset(DvbNitManager *me, int dropList) {
  if (!me) return 0;
  // While a filter is live its state must stay, or tick would no longer watch its timeout or
  // remove it.
  if (me->filter_index <= 0) me->filter_status = 1;
  me->checkFlags &= ~DVB_NIT_READY;
  me->failureCount = 0;
  me->filter_time = dvbsi_nowMs();
  if (dropList) {
    if (me->listStreams)  // a manager that never held a stream has no list yet
      std::memset(me->listStreams, 0, sizeof(DvbTSManager *) * static_cast<size_t>(me->streamCapacity));
    me->numStreams = 0;
  }
  return DvbNitManager_resetControl(me, -1, nullptr);
}

// Starts the collection of sections over in state 6, with a fresh timeout. It does not touch
// filter_index and adds no filter.
extern "C" void DvbNitManager_restartSections(DvbNitManager *me) {
  if (!me) return;
  me->filter_status = 6;
  me->filter_time = dvbsi_nowMs();
  me->failureCount = me->addFailureCount = 0;
  me->sectionMapCount = 0;
  std::memset(me->sectionMap, 0, sizeof me->sectionMap);
}

// ---- Sections ----

extern "C" int DvbNitManager_parse(void *owner, const uint8_t *section, int count) {
  auto *me = static_cast<DvbNitManager *>(owner);
  // This is the filter callback set in addFilter. It returns count for a section it has dealt
  // with, including a repeated one, and a negative value for one it refuses. The checks run before
  // any state is touched, apart from the wrong network id, which ends the run on purpose.
  if (!me || !section || count < 3) return -1;
  if (section[0] != DVB_NIT_TABLE_ID) {
    DVBC_BREAKPOINT("%s[NIT] 0x%x got non-actual NIT section: table_id=0x%x\n", kTag, hex(me), section[0]);
    return -2;
  }
  // The length has 12 bits and counts from the byte after it, so the whole section is three bytes
  // longer. The least useful value, 13, covers five header bytes, two loop lengths of two bytes
  // and the CRC of four.
  const int sectionLength = (section[1] & 0x0F) << 8 | section[2];
  const int end = sectionLength + 3;
  if (end > count || sectionLength < 13) {
    DVBC_LOG("%s[NIT] section of %d bytes cut short (%d delivered), skipped\n", kTag, end, count);
    return -5;
  }
  const uint32_t crc = u32(section + end - 4);
  if (crc == 0) {
    DVBC_BREAKPOINT("%s[NIT] sick section!!! with zero CRC32?! ====================================== \n", kTag);
    return -3;
  }
  const uint16_t networkId = u16(section + 3);
  const int32_t op = operatorCode(me);
  // During a search operator 3 accepts only network 0x4080, unless property 594 is set, and
  // operator 15 only 0x9999.
  if (searchMode(me) != 0 && ((op == 3 && dvbtables_intProperty(me->si, 594) == 0 && networkId != 0x4080) ||
                              (op == 15 && networkId != 0x9999))) {
    DVBC_BREAKPOINT("%s[NIT] parsed network_id 0x%x does not match the expected one!\n", kTag, networkId);
    // Counts as a failure and turns state 6 into 7. The next tick then removes the filter, and
    // delayedSdtCheck, where it applies, goes on to the next delivery.
    me->failureCount = 1;
    me->filter_status |= 1;
    return -4;
  }
  // The version is in bits 1 to 5 of the byte: 0xC7 gives 3. Bit 0 is the current/next indicator.
  const uint8_t version = (section[5] >> 1) & 0x1F;
  const uint8_t number = section[6], last = section[7];
  if (number > last) {
    DVBC_LOG("%s[NIT] section_number %d above last_section_number %d, skipped\n", kTag, number, last);
    return -5;
  }
  const int body = end - 4;  // the CRC_32 is not part of the loops
  int at = 8;
  const int networkLength = (section[at] & 0x0F) << 8 | section[at + 1];
  at += 2;
  // A loop length that points past the section is cut at the CRC, so the parsers below never read
  // beyond the body.
  const int networkEnd = at + networkLength > body ? body : at + networkLength;
  me->network_id = networkId;
  // The name is taken out ahead of the full descriptor pass because the network record is looked
  // up with it. It is our own allocation and is freed right after the lookup.
  char *name = DvbNitManager_getNetworkName(section + at, networkEnd - at);
  DvbNitNetwork *net = DvbNitManager_obtainSecInfo(me, networkId, name);
  DVBC_FREE(name);
  if (!net) return count;
  // Must come before the next check, which relies on the section count set up from the last
  // section number.
  DvbNitNetwork_setupSections(net, last);
  if (number >= net->numSections) {
    DVBC_LOG("%s[NIT] section_number %d at or above the section count %d, skipped\n", kTag, number, net->numSections);
    return -5;
  }
  // A repeated section shows that the broadcast is still arriving, so the timeout restarts, but it
  // also counts towards kMaxUseless. Its descriptors are not read again.
  if (me->sectionMap[number]) {
    me->filter_time = dvbsi_nowMs();
    ++me->uselessCount;
    DVBC_LOG("%s[NIT] current NIT section had parsed,return now!!!\n", kTag);
  } else {
    me->sectionMap[number] = 1;
    ++me->sectionMapCount;
    DvbNitNetwork_storeSection(net, number, version, crc);
    DvbNitManager_parseDescA(me, net, section + at, networkEnd - at);
    at = networkEnd;
    if (at + 2 <= body) {
      const int loopLength = (section[at] & 0x0F) << 8 | section[at + 1];
      at += 2;
      const int loopEnd = at + loopLength > body ? body : at + loopLength;
      // Channel numbers are kept aside only in search mode 3 and for these three operators.
      const bool fullBand = searchMode(me) == 3 && (op == 1 || op == 3 || op == 31);
      // Each entry starts with six bytes: tsid, onid and the length of its descriptors. Note that
      // the constructor call below takes the onid first.
      while (at + 6 <= loopEnd) {
        const uint16_t tsid = u16(section + at), onid = u16(section + at + 2);
        const int descLength = (section[at + 4] & 0x0F) << 8 | section[at + 5];
        at += 6;
        const int descEnd = at + descLength > loopEnd ? loopEnd : at + descLength;
        DvbTSManager *ts = DvbTSManager_new(me->si, me, onid, tsid);
        if (ts) {
          // The descriptors are read before addStream, so the new TS already has its delivery and
          // services when it is matched against the list.
          DvbNitManager_parseDescB(me, ts, networkId, section + at, descEnd - at);
          const int ret = DvbNitManager_addStream(me, ts, 1, networkId);
          // Has to stay ahead of the release below, because it reads the services of this TS even
          // when the list did not take it.
          if (fullBand) DvbNitManager_addLogicChannelInfo(me, ts);
          if (op == 58) DvbTSManager_setPatReceived(ts, 1);
          // Zero means the list has kept the TS. Any other result leaves it with this function,
          // which must release it.
          if (ret != 0) {
            DVBC_LOG("%s[NIT] (ret=%d) deleting stream for 0x%x/0x%x =========================\n", kTag, ret, onid,
                     tsid);
            DvbNitManager_releaseTS(me, ts);
          }
        }
        // Goes to the announced end whatever the descriptor parser made of the bytes, and also
        // when no TS could be created.
        at = descEnd;
      }
    }
  }
  if (me->filter_status == 6) {
    // Section numbers start at 0, so a last number of 2 needs three different sections. Outside
    // state 6 a section is still parsed but cannot complete anything.
    if (me->sectionMapCount == last + 1) {
      complete(me, net);
    } else if (me->uselessCount > kMaxUseless) {
      DVBC_LOG("%s[NIT] got many useless sections, stop filtering now!\n", kTag);
      me->filter_status |= 1;
      // Marks the run as failed, and the tick on the next line handles state 7 at once: it removes
      // the filter and clears uselessCount.
      me->failureCount = 2;
      DvbNitManager_proc(me, 0, 0, 0);
    }
  }
  for (int i = 0; i < me->numStreams; ++i) {
    const DeliverySystem *d = DvbTSManager_getDeliverySystem(me->listStreams[i]);
    uint16_t a = 0, b = 0;
    DvbTSManager_getIds(me->listStreams[i], &a, &b);
    if (d) DVBC_LOG("%s0x%x 0x%03x 0x%x 0x%x %d\n", kTag, a, b, d->frequency, d->symbol_rate, d->modulation);
  }
  return count;
}

// Walks the descriptors of the network loop. The results go into the manager, except for the
// network name, which needs net; a null net is allowed and only skips that step.
extern "C" void DvbNitManager_parseDescA(DvbNitManager *me, DvbNitNetwork *net, const uint8_t *d, int length) {
  if (!me || !d || length <= 0) return;
  const int32_t op = operatorCode(me);
  dvbnit::eachDescriptor(d, length, [&](uint8_t tag, const uint8_t *p, int n) {
    switch (tag) {
      case 0x40: {
        char buffer[kNameBuffer];
        dvb_convertDvbString(buffer, p, n, sizeof buffer);
        if (net) {
          // The record owns its name, so the old one is freed before the copy is stored. An empty
          // name becomes a null pointer, which readers have to expect.
          DVBC_FREE(net->name);
          net->name = buffer[0] ? DVBC_STRDUP(buffer) : nullptr;
        }
        DVBC_LOG("%s\t[NIT] NetworkName: '%s'\n", kTag, buffer);
        return;
      }
      case 0x4A: linkage(me, p, n); return;
      case 0x5B:
        // Each entry is a language code of three bytes, a length and the name. One that runs past
        // the descriptor ends the loop, and the names are only logged.
        for (int at = 0; at + 4 <= n;) {
          const int len = p[at + 3];
          if (at + 4 + len > n) break;
          char language[4] = {static_cast<char>(p[at]), static_cast<char>(p[at + 1]), static_cast<char>(p[at + 2]), 0};
          char buffer[kNameBuffer];
          dvb_convertDvbString(buffer, p + at + 4, len, sizeof buffer);
          DVBC_LOG("%s\t[NIT] ML_NW_name_descriptor: '%s', '%s'\n", kTag, language, buffer);
          at += 4 + len;
        }
        return;
      case 0x5C: DVBC_LOG("%s\t[NIT] multilingual_bouquet_name_descriptor not handled!\n", kTag); return;
      case 0x5F:
        if (op == 58 && n >= 4)
          DVBC_LOG("%s[DESCR_PRIV_DATA_SPEC] len=%d ret=%d areacode = %d(0: success) \n", kTag, n, 0, u16(p + 2));
        return;
      case 0x83:
        if (op == 12) regionChannels(me, p, n);
        return;
      case 0x85:
        if (op == 12 && n >= 1) me->nitVersionByte = p[0];
        return;
      case 0x96: serviceEntrance(me, p, n); return;
      case 0xA0:
        if (op == 35) DVBC_LOG("%s[DESCR_REGIONAL_FILTERING] len=%d ret=%d(0: success) \n", kTag, n, 0);
        return;
      case 0xB1: hexDump("CityNameDesc", p, n); return;
      case 0xB4: DVBC_BREAKPOINT("%s\t[NIT] bouquet_list_descriptor not handled!\n", kTag); return;
      case 0xB7:
        // Here the value is the second byte, while tag 0x85 has it in the first.
        if (n >= 2) me->nitVersionByte = p[1];
        return;
      case 0xC0:
        if (n >= 8) {
          DVBC_LOG("%s\t[NIT] download_linkage_descriptor: 0x%x/0x%x/0x%x, manufacturer=0x%x\n", kTag, u16(p),
                   u16(p + 2), u16(p + 4), p[7]);
          if (p[6] != 0xA0) DVBC_LOG("%s[DvbNitManager_parseDescA]linkage_type!=0xA0!!!\n", kTag);
        }
        return;
      case 0xFD: {
        // At most 255 bytes are copied, so the terminator never lands beyond index 255.
        const int len = n > 255 ? 255 : n;
        std::memcpy(me->text, p, static_cast<size_t>(len));
        me->text[len] = 0;
        return;
      }
      default:
        DVBC_LOG("%s\t[NIT] unexpected/unhandled descriptor 0x%x\n", kTag, tag);
        hexDump("descriptor", p, n);
        return;
    }
  });
}

// Walks the descriptors of one TS entry and fills the TS and its SDT. It works on a TS that is not
// yet in the stream list, and the delivery and service data it leaves there is what the caller
// uses next.
extern "C" void DvbNitManager_parseDescB(DvbNitManager *me, DvbTSManager *ts, uint16_t networkId, const uint8_t *d,
                                         int length) {
  if (!me || !ts || !d || length <= 0) return;
  const int32_t op = operatorCode(me);
  dvbnit::eachDescriptor(d, length, [&](uint8_t tag, const uint8_t *p, int n) {
    switch (tag) {
      case 0x41:
        for (int at = 0; at + 3 <= n; at += 3) {
          const uint16_t sid = u16(p + at);
          const uint8_t type = p[at + 2];
          if (SDTService *s = obtainService(me, ts, sid))
            if (s->serviceType == 0) s->serviceType = type;
          DVBC_LOG("%s  nit ServiceList: service_id=0x%x, service_type=0x%x\n", kTag, sid, type);
        }
        return;
      case 0x43: {
        if (!deliveryLength(tag, n)) return;
        DeliverySystem sat{};
        sat.type = DVB_DELIVERY_SATELLITE;
        sat.network_id = networkId;
        sat.frequency = u32(p);
        sat.orbital_position = u16(p + 4);
        const uint8_t bits = p[6];
        // Bits 5 and 6 become 1 to 4 and the top bit adds 0x10: for 0xA1 the two bits are 1, which
        // gives 2, and the result is 0x12.
        sat.polarisation = static_cast<uint32_t>(((bits >> 5) & 3) + 1) | ((bits & 0x80) ? 0x10u : 0u);
        // The satellite codes do not match the modulation values used here, so 1, 2 and 3 are
        // mapped to 6, 7 and 1. Any other code is logged and treated like 1.
        const int code = bits & 0x1F;
        if (code == 1) sat.modulation = 6;
        else if (code == 2) sat.modulation = 7;
        else if (code == 3) sat.modulation = 1;
        else {
          sat.modulation = 6;
          DVBC_LOG("%sDESCR_SAT_DEL_SYS unknown modulation: %d, use default: %d\n", kTag, code, 6);
        }
        const uint32_t word = u32(p + 7);
        // Symbol rate and inner FEC share the last four bytes: 28 bits and 4 bits. A word of
        // 0x00687503 gives the rate 0x68750 and FEC 3.
        sat.symbol_rate = word >> 4;
        sat.FEC_inner = static_cast<uint8_t>(word & 0x0F);
        takeDelivery(me, ts, sat);
        DVBC_LOG("%s  SatilliteDelivery: freq=%x modulation=%d symbolRate=%x\n", kTag, sat.frequency, sat.modulation,
                 sat.symbol_rate);
        return;
      }
      case 0x44: {
        if (!deliveryLength(tag, n)) return;
        DeliverySystem cable{};
        cable.type = DVB_DELIVERY_CABLE;
        cable.network_id = networkId;
        cable.frequency = u32(p);
        cable.FEC_outer = p[5] & 0x0F;
        cable.modulation = p[6];
        // Cable codes are stored as they come, so only 0 to 5 are let through; the odd value is
        // logged before it becomes 0.
        if (cable.modulation > 5) {
          DVBC_LOG("%s  CableDelivery: unknown modulation %d\n", kTag, cable.modulation);
          cable.modulation = 0;
        }
        const uint32_t word = u32(p + 7);
        cable.symbol_rate = word >> 4;
        cable.FEC_inner = static_cast<uint8_t>(word & 0x0F);
        takeDelivery(me, ts, cable);
        DVBC_LOG("%s  CableDelivery: freq=%x modulation=%d symbolRate=%x\n", kTag, cable.frequency, cable.modulation,
                 cable.symbol_rate);
        return;
      }
      case 0x62:
        // Byte 0 is not a frequency, so the list of four-byte values starts at 1.
        for (int at = 1; at + 4 <= n; at += 4) DVBC_LOG("%s  TSCenterFrequency: %08x\n", kTag, u32(p + at));
        return;
      case 0x82:
      case 0xE2:
        // Both tags have the same layout, pairs of service id and channel number, and differ only
        // in their log line.
        for (int at = 0; at + 4 <= n; at += 4) {
          const uint16_t sid = u16(p + at), channel = u16(p + at + 2);
          setChannel(me, ts, sid, channel);
          if (tag == 0x82) DVBC_LOG("%s ChannelDesc: service_id=0x%x, channel_number=0x%x\n", kTag, sid, channel);
          else DVBC_LOG("%s  LogicChannelDesc: service_id=0x%x, channel_number=0x%x\n", kTag, sid, channel);
        }
        return;
      case 0x83:
        if (op != 3) return;
        // Only the low ten bits are the channel number: 0xFC05 gives 5.
        for (int at = 0; at + 4 <= n; at += 4) setChannel(me, ts, u16(p + at), u16(p + at + 2) & 0x3FF);
        return;
      case 0x85:
        if (op == 12 && n >= 1) me->nitVersionByte = p[0];
        return;
      case 0xFE:
        if (op != 3) return;
        for (int at = 0; at + 3 <= n; at += 3) {
          SDTService *s = obtainService(me, ts, u16(p + at));
          if (!s) continue;
          const uint8_t b = p[at + 2];
          // Bits 4 and 5 are turned round, so 0 becomes 3 and 3 becomes 0.
          static const int kModes[4] = {3, 2, 1, 0};
          const int level = b & 0x0F;
          SDTService_setProperty(s, SERVICE_PROP_SOUND_CHANNEL, static_cast<uintptr_t>(kModes[(b >> 4) & 3]), 0);
          // Levels 1 to 7 are positive, 9 to 15 become -1 to -7, and 0 and 8 mean no change. A
          // byte of 0x2B gives mode 1 and level -3.
          const int32_t value = level >= 1 && level <= 7 ? level : level >= 9 ? -(level - 8) : 0;
          // Going through intptr_t keeps the sign of a negative level in the unsigned property
          // argument.
          SDTService_setProperty(s, SERVICE_PROP_AUDIO_LEVEL, static_cast<uintptr_t>(static_cast<intptr_t>(value)), 0);
        }
        return;
      default: DVBC_LOG("%s  unexpected descriptor in NIT, tag=0x%x\n", kTag, tag); return;
    }
  });
}

// ---- Logical channel numbers of a full-band search ----

extern "C" int DvbNitManager_addLogicChannelInfo(DvbNitManager *me, DvbTSManager *ts) {
  // Saves the service ids and channel numbers of one TS under its frequency, so that
  // matchLogicChannelInfo can apply them later even if this TS object is gone.
  if (!me || !ts) return 0;
  const uint32_t frequency = DvbTSManager_getFrequency(ts);
  // The first TS seen on a frequency wins; later ones return 0 as if they had been stored.
  for (int i = 0; i < me->numLcn; ++i)
    if (me->lcnList[i].frequency == frequency) return 0;
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  const int n = DvbSdtManager_getServiceCount(sdt, 1);
  TsChannelInfo info{};
  info.frequency = frequency;
  // A TS without services still gets an entry, with null pairs and a count of 0, and so occupies
  // its frequency.
  if (n > 0) {
    info.pairs = static_cast<uint16_t *>(DVBC_CALLOC(static_cast<size_t>(n) * 2, sizeof(uint16_t)));
    if (!info.pairs) {
      DVBC_BREAKPOINT("%s[DvbNitManager_addLogicChannelInfo] falied to allocate buffer for IDs, number Services=%d\n",
                      kTag, n);
      return -2;
    }
  }
  for (int i = 0; i < n; ++i) {
    SDTService *s = DvbSdtManager_getServiceByIndex(sdt, i);
    uint16_t ids[3] = {};
    // 0xFFFF stays in the pair when the property call does not write a number.
    uint16_t channel = 0xFFFF;
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    SDTService_getProperty(s, SERVICE_PROP_CHANNEL_NUMBER, &channel);
    // The ids of the first service stand for the whole entry. A service with other ids is logged
    // but still recorded.
    if (i == 0) {
      info.original_network_id = ids[0];
      info.transport_stream_id = ids[1];
    } else if (info.original_network_id != ids[0] || info.transport_stream_id != ids[1]) {
      DVBC_LOG("%s[DvbNitManager_addLogicChannelInfo]tsChannelInfo->ON_id!=ids[0] || tsChannelInfo->TS_id!=ids[1]!!!\n",
               kTag);
    }
    info.pairs[2 * i] = ids[2];
    info.pairs[2 * i + 1] = channel;
    ++info.count;
  }
  if (me->numLcn >= me->lcnCapacity) {
    const int32_t bigger = me->lcnCapacity + kLcnStep;
    auto *q = static_cast<TsChannelInfo *>(DVBC_REALLOC(me->lcnList, sizeof(TsChannelInfo) * static_cast<size_t>(bigger)));
    if (!q) {
      DVBC_LOG("%s[DvbNitManager_addLogicChannelInfo]realloc failed !!!\n", kTag);
      // The entry was never stored, so its pairs must be freed here; the list itself is unchanged.
      DVBC_FREE(info.pairs);
      return -1;
    }
    me->lcnList = q;
    me->lcnCapacity = bigger;
  }
  // The struct copy makes the list the owner of the pairs; matchLogicChannelInfo frees them.
  me->lcnList[me->numLcn++] = info;
  DVBC_LOG("%sfrequency: 0x%x  number Services:%d\n", kTag, info.frequency, info.count);
  for (int i = 0; i < info.count; ++i)
    DVBC_LOG("%sON_id:0x%x, TS_id:0x%x, service_id: 0x%x,logicChannel number: 0x%x\n", kTag, info.original_network_id,
             info.transport_stream_id, info.pairs[2 * i], info.pairs[2 * i + 1]);
  return 0;
}

// Applies the saved numbers to the streams known now and then empties the list, so each collection
// is used once. Entries without a matching TS or service are dropped.
extern "C" int DvbNitManager_matchLogicChannelInfo(DvbNitManager *me) {
  if (!me) return 0;
  DVBC_LOG("%sUsed memory:0x%x, Free memory:0x%x, Avail memory:0x%x, time:%u\n", kTag,
           static_cast<unsigned>(dvbcore_heap_usedSize()), 0u, 0u, static_cast<unsigned>(dvbsi_nowMs()));
  for (int i = 0; i < me->numLcn; ++i) {
    TsChannelInfo &info = me->lcnList[i];
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    // The match is by frequency alone. The services are then looked up with the ids held in onid
    // and tsid after this call, not with the recorded ones.
    DvbTSManager *ts = DvbNitManager_findTS(me, &onid, &tsid, info.frequency);
    if (!ts) {
      DVBC_BREAKPOINT("%s\ncan't matched the TS with: ON_id/TS_id/frequency(0x%x,0x%x,0x%x)\n", kTag,
                      info.original_network_id, info.transport_stream_id, info.frequency);
    } else {
      DVBC_LOG("%sfrequency: 0x%x\n", kTag, info.frequency);
      DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
      for (int k = 0; k < info.count; ++k) {
        SDTService *s = DvbSdtManager_getService(sdt, onid, tsid, info.pairs[2 * k]);
        if (!s) continue;
        SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, info.pairs[2 * k + 1], 0);
        DVBC_LOG("%sMatched the service_id: 0x%x , logicChannel number: 0x%x\n", kTag, info.pairs[2 * k],
                 info.pairs[2 * k + 1]);
      }
    }
    // Freed for matched and unmatched entries alike, since the whole list goes away after the
    // loop.
    DVBC_FREE(info.pairs);
  }
  DVBC_FREE(me->lcnList);
  me->lcnList = nullptr;
  // The capacity must fall to zero with the pointer, or the next addLogicChannelInfo would write
  // without allocating.
  me->numLcn = me->lcnCapacity = 0;
  DVBC_LOG("%sUsed memory:0x%x, Free memory:0x%x, Avail memory:0x%x, time:%u\n", kTag,
           static_cast<unsigned>(dvbcore_heap_usedSize()), 0u, 0u, static_cast<unsigned>(dvbsi_nowMs()));
  return 0;
}

// ---- Region channel settings (operator 12) ----

extern "C" int DvbNitManager_setAudioMode(DvbNitManager *me, SDTService *service) {
  if (!me || !service) return 0;
  int32_t unused = 0;
  DvbNitManager_getLocalProp(me, 29, &unused);
  // The region comes from the manager after the property call above, not from the value that call
  // returns.
  const int32_t r = me->caRegionId;
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  for (int i = 0; i < me->numRegionChannels; ++i) {
    const DvbRegionChannelInfo &e = me->regionChannels[i];
    // The original network id in ids[0] is not compared, because the region table does not hold
    // one.
    if (e.transport_stream_id != ids[1] || e.service_id != ids[2]) continue;
    const uint16_t c = e.regionCode;
    DVBC_LOG("[DvbNitManager_setAudioMode]   regId = 0x%x\n", c);
    // A code with a zero high byte, or a region of 0, matches everything; region -1 matches only
    // such codes. Otherwise the high bytes must be equal or the low bytes share a bit: code 0x1203
    // fits region 0x1200 and 0x3402, but not 0x3404.
    const bool matches = (c >> 8) == 0 || r == 0 ||
                         (r != -1 && ((c >> 8) == ((static_cast<uint32_t>(r) >> 8) & 0xFF) || (c & r & 0xFF) != 0));
    if (!matches) continue;
    SDTService_setProperty(service, SERVICE_PROP_SOUND_CHANNEL, e.audioMode, 0);
    SDTService_setProperty(service, SERVICE_PROP_CHANNEL_NUMBER, e.logicalChannel, 0);
    SDTService_setProperty(service, SERVICE_PROP_HIDDEN, 0, 0);
    SDTService_setProperty(service, SERVICE_PROP_AUDIO_LEVEL, static_cast<uintptr_t>(static_cast<intptr_t>(e.audioLevel)), 0);
    // The first matching entry in table order decides; entries for other regions before it are
    // passed over.
    break;
  }
  // In this search mode the service is made visible even when no region entry matched.
  if (operatorCode(me) == 12 && searchMode(me) == 2) SDTService_setProperty(service, SERVICE_PROP_HIDDEN, 0, 0);
  return 1;
}

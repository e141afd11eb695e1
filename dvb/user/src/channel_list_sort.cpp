// The sort of a whole channel list after a search (ChannelList_sort, channel_list.h): the
// services matched to the list's channels or made into new ones, one key record per channel,
// the records ordered by the passes of the list's sort type and the channels numbered and
// placed by its numbering rule. The choice of builder, passes and rule is one table row per
// sort type. Runs on the caller's thread; the caller holds the user database.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "channel_list.h"
#include "channel_list_internal.h"
#include "channel_sort.h"
#include "configure.h"
#include "dvb_sdt_property.h"
#include "dvb_si_values.h"
#include "dvb_user.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "sdk_codepage.h"
#include "sdk_print.h"
#include "service_validity.h"

namespace {

constexpr uint32_t kSameFrequency = 4096;
// Marks a channel without an LCN. As the highest 16-bit value it sorts last wherever the raw LCN
// is the key.
constexpr uint16_t kNone = USERCHANNEL_NONE;
constexpr size_t kNameBytes = 31;
constexpr int kNameKeySize = 128;
constexpr const char kHdMark[] = "\xE9\xAB\x98\xE6";

// One channel's keys; compared ascending, k1..k3 signed, n1 and n2 unsigned.
struct SortInfo {
  // Set by driver only after the key builder has run, so a builder must read the channel from its
  // KeyInput and not from here.
  UserChannel *channel = nullptr;
  int32_t k1 = 0, k2 = 0, k3 = 0;
  uint16_t n1 = 0, n2 = 0;
  std::string name;  // the name key of the name sort
};

// What a key builder sees of a channel.
struct KeyInput {
  UserChannel *channel;
  // Position that breaks ties: the place among the records of the half, or the place in the old
  // list when keepOnly is set.
  int index;
  // The id read from the service itself; the channel carries its own in service_id.
  uint16_t serviceId;
  int op;
};

// The argument in is handed to the property as its starting value, because some properties take an
// input through the same pointer: readLcn passes a bouquet id this way and gets the LCN back. T
// must be the type the property writes. A null service yields in unchanged.
template <typename T>
T serviceValue(SDTService *s, int id, T in = T{}) {
  T v = in;
  if (s) SDTService_getProperty(s, id, &v);
  return v;
}

const char *serviceName(SDTService *s) { return s ? serviceValue<const char *>(s, SERVICE_PROP_NAME) : nullptr; }
bool isValid(const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_VALID) != 0; }
bool hasHdMark(SDTService *s) {
  const char *name = serviceName(s);
  return name && std::strstr(name, kHdMark) != nullptr;
}
// Ascending rank: valid channels 0, invalid ones 1, invalid ones of type 5 last with 2. The flag
// must be final before a key is built, which is why driver settles type 5 first.
uint16_t validity(const UserChannel *c) { return isValid(c) ? 0 : (c->type == 5 ? 2 : 1); }
// In the signed key -1 puts channels without an LCN ahead of LCN 0, whereas the raw value used by
// keyLogic puts them behind the highest LCN.
int32_t lcnOrMinus(const UserChannel *c) { return c->logic_channel == kNone ? -1 : c->logic_channel; }
// Keeps the low 16 bits, so the order by index holds for indexes up to 65535.
uint16_t n2(int index) { return static_cast<uint16_t>(index); }

// Key builders.
void keyType(SortInfo &r, const KeyInput &in) {
  r.k1 = in.channel->type;
  r.n1 = validity(in.channel);
  r.n2 = n2(in.index);
}
// Under operator 61 a marked channel gets 81 as its first key and so sorts behind types with lower
// values. Only the record changes: the channel keeps its type, and the numbering rules look at
// that type.
void keyTypeLogic(SortInfo &r, const KeyInput &in) {
  keyType(r, in);
  r.k2 = in.channel->logic_channel;
  if (in.op == 61 && hasHdMark(in.channel->service)) {
    DVBC_LOG("this channle (service_name = %s)is HDTV!!!!!\n", serviceName(in.channel->service));
    r.k1 = 81;
  }
}
void keyTypeLogicId(SortInfo &r, const KeyInput &in) {
  keyTypeLogic(r, in);
  // Undoes the 81 that keyTypeLogic may have set, so here marked channels stay within their own
  // type.
  r.k1 = in.channel->type;
  r.k3 = in.channel->service_id;
}
void keyTypeLogicSid(SortInfo &r, const KeyInput &in) {
  keyType(r, in);
  r.k2 = in.channel->logic_channel;
  // The service id takes the place of the index, so channels of one type with equal LCNs are
  // ordered by id; equal ids keep their arrival order through the stable sort.
  r.n2 = in.channel->service_id;
}
void keyTypeLogicRank(SortInfo &r, const KeyInput &in) {
  keyType(r, in);
  r.k2 = in.channel->logic_channel;
  // Bit 0 of the flag replaces validity as the first unsigned key: 0 when clear, 1 when set, 2
  // when set on a type 5 channel. Without a service the rank is 0.
  const uint16_t rank = serviceValue<uint8_t>(in.channel->service, SERVICE_PROP_OPERATOR_FLAG) & 1;
  r.n1 = static_cast<uint16_t>(rank + (rank && in.channel->type == 5 ? 1 : 0));
}
void keyTypeLogicOrder(SortInfo &r, const KeyInput &in) {
  keyType(r, in);
  r.k2 = in.channel->logic_channel;
  // The low 16 bits of the operator value replace the index as tie breaker; 0x10005 sorts as 5.
  r.n2 = static_cast<uint16_t>(serviceValue<uint32_t>(in.channel->service, SERVICE_PROP_OPERATOR_VALUE_A) & 0xFFFF);
}
void keyTypeId(SortInfo &r, const KeyInput &in) {
  keyType(r, in);
  r.k2 = in.channel->service_id;
}
void keyNatural(SortInfo &r, const KeyInput &in) {
  r.n1 = validity(in.channel);
  r.n2 = n2(in.index);
}
void keyLogic(SortInfo &r, const KeyInput &in) {
  keyNatural(r, in);
  r.k1 = in.channel->logic_channel;
}
// Differs from keyLogic only for channels without an LCN, which come first among channels of equal
// validity instead of last.
void keyLogicDup(SortInfo &r, const KeyInput &in) {
  keyNatural(r, in);
  r.k1 = lcnOrMinus(in.channel);
}
void keyLogicEpg(SortInfo &r, const KeyInput &in) {
  keyLogicDup(r, in);
  r.n2 = in.channel->EPGSort;
}
// Paired with a sorter that starts with K1, so the LCN weighs more than validity here, and the
// service id decides among equal LCNs of equal validity.
void keyLogicId(SortInfo &r, const KeyInput &in) {
  keyLogic(r, in);
  r.k2 = in.channel->service_id;
}
void keyLogicSid(SortInfo &r, const KeyInput &in) {
  keyLogic(r, in);
  r.k2 = in.serviceId;
}
void keyId(SortInfo &r, const KeyInput &in) {
  keyNatural(r, in);
  r.k1 = in.channel->service_id;
}
// Sets no index, so channels with equal EPGSort and validity stay in arrival order. Type 5 has no
// rank of its own here.
void keyEpg(SortInfo &r, const KeyInput &in) {
  r.k1 = in.channel->EPGSort;
  r.n1 = isValid(in.channel) ? 0 : 1;
}
// The name key: the first 31 bytes of the service name (never cut inside a character) in
// GB2312, turned into the DVB message module's channel-name sort key. Without that key the
// name's own bytes order the channels.
void keyValidSername(SortInfo &r, const KeyInput &in) {
  r.n1 = validity(in.channel);
  const char *name = serviceName(in.channel->service);
  if (!name) name = "";
  // Looks at 32 bytes at most, just enough to tell whether the name is longer than the 31 that are
  // used.
  size_t length = strnlen(name, kNameBytes + 1);
  if (length > kNameBytes) {
    // Steps back while the first byte left out is a UTF-8 continuation byte. With three-byte
    // characters the eleventh covers bytes 30 to 32, so byte 31 is a continuation, the length
    // drops to 30 and ten whole characters remain.
    length = kNameBytes;
    while (length > 0 && (static_cast<uint8_t>(name[length]) & 0xC0) == 0x80) --length;
  }
  char gb[kNameBytes + 1] = {};
  const int n = sdk_utf8_to_gb(gb, name, static_cast<int>(length));
  // The clamp keeps the terminator inside the buffer if the converter returns a negative or too
  // large count; a negative one gives an empty name.
  gb[std::clamp(n, 0, static_cast<int>(kNameBytes))] = '\0';
  DVBC_LOG("SortInfo_keyValidSername = %s\n", gb);
  char key[kNameKeySize] = {};
  dvb_channelNameSortKey(gb, key, kNameKeySize);
  key[kNameKeySize - 1] = '\0';
  // An empty key for a non-empty name means that no sort key was produced. An empty name also
  // gives an empty key but is no failure, so it passes on and sorts first.
  if (key[0] == '\0' && gb[0] != '\0') {
    // The exchange lets only the first caller log, so a long list does not repeat the message for
    // each channel.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      DVBC_LOG("[RAZEVA][DVBUSER]SortInfo_keyValidSername: no channel-name sort key, names order by their bytes\n");
    r.name = gb;
    return;
  }
  r.name = key;
}

using KeyBuilder = void (*)(SortInfo &, const KeyInput &);

// Sorters: passes over the record references. A pass sorts each maximal run of entries equal in
// its run keys (the whole array for none) by its key; the sort is stable, so entries equal in
// every key keep the order the services came in.
enum Key : uint8_t { K1 = 1, K2 = 2, K3 = 4, N1 = 8, N2 = 16, NAME = 32 };
// Passes build on each other: equal run keys must already stand side by side from earlier passes,
// because only neighbours are gathered into a run.
struct Pass {
  uint8_t run;  // the keys a run's entries share
  Key key;
};
struct Sorter {
  const char *label;
  std::vector<Pass> passes;
};

// Compares by exactly one key; a combined mask matches no case and compares as not less.
bool lessBy(Key key, const SortInfo *a, const SortInfo *b) {
  switch (key) {
    case K1: return a->k1 < b->k1;
    case K2: return a->k2 < b->k2;
    case K3: return a->k3 < b->k3;
    case N1: return a->n1 < b->n1;
    case N2: return a->n2 < b->n2;
    case NAME: return a->name < b->name;
  }
  return false;
}
// Two entries count as equal in a key when neither is less than the other. An empty mask compares
// nothing and returns true, which makes the whole array one run for the first pass.
bool sameIn(uint8_t keys, const SortInfo *a, const SortInfo *b) {
  for (Key k : {K1, K2, K3, N1, N2, NAME})
    if ((keys & k) && (lessBy(k, a, b) || lessBy(k, b, a))) return false;
  return true;
}

// Whether the dumps below reach the log: they walk every record or channel, so they are
// skipped whole below the DVB core's debug level.
bool dumping() {
  // Holds the looked-up debug level between calls, so that asking again is cheap.
  static int cache = -1;
  return sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache) != 0;
}
std::string channelName(UserChannel *c) {
  char name[USERCHANNEL_NAME_SIZE] = {};
  UserChannel_getProperty(c, USERCHANNEL_PROP_NAME, name);
  name[USERCHANNEL_NAME_SIZE - 1] = '\0';
  return name;
}

// The records in the order a sorter left them, under its name.
void dumpRecords(const char *label, const std::vector<SortInfo *> &refs) {
  if (!dumping()) return;
  DVBC_LOG("[RAZEVA][DVBUSER]%s: %zu records\n", label, refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    const SortInfo *r = refs[i];
    UserChannel *c = r->channel;
    DVBC_LOG("[RAZEVA][DVBUSER]%s[%zu] k1:%d k2:%d k3:%d n1:%u n2:%u type:%d logic:%d user:%d valid:%d name:%s\n",
             label, i, r->k1, r->k2, r->k3, r->n1, r->n2, c->type, c->logic_channel, c->user_channel, isValid(c) ? 1 : 0,
             channelName(c).c_str());
  }
}

// Refines the order pass by pass. Take (K1,N1) pairs (2,0), (1,1), (1,0): the pass on K1 gives
// (1,1), (1,0), (2,0), and the pass on N1 within equal K1 swaps the first two. Only the pointers
// move; the records stay where they are.
void runSorter(const Sorter &sorter, std::vector<SortInfo *> &refs) {
  for (const Pass &p : sorter.passes) {
    auto less = [&p](const SortInfo *a, const SortInfo *b) { return lessBy(p.key, a, b); };
    for (size_t s = 0; s < refs.size();) {
      size_t e = s + 1;
      while (e < refs.size() && sameIn(p.run, refs[s], refs[e])) ++e;
      // A run of one entry needs no sorting. Stability matters here, since it keeps the order of
      // earlier passes among entries equal in this key.
      if (e - s > 1) std::stable_sort(refs.begin() + static_cast<long>(s), refs.begin() + static_cast<long>(e), less);
      s = e;
    }
  }
  dumpRecords(sorter.label, refs);
}

const Sorter kSortK1N1N2{"SortInfo_sortK1N1N2", {{0, K1}, {K1, N1}, {K1 | N1, N2}}};
// The last pass takes its runs from K1 and K2 alone, so neighbours equal in both are ordered by N2
// whatever their N1.
const Sorter kSortK1N1K2N2{"SortInfo_sortK1N1K2N2", {{0, K1}, {K1, N1}, {K1 | N1, K2}, {K1 | K2, N2}}};
// The K3 pass leaves N2 out of its run keys, so K3 outranks N2: among entries equal in K1, N1 and
// K2 the index decides only where K3 is equal too.
const Sorter kSortK1N1K2N2K3{"SortInfo_sortK1N1K2N2K3",
                             {{0, K1}, {K1, N1}, {K1 | N1, K2}, {K1 | K2, N2}, {K1 | K2 | N1, K3}}};
// Without an N2 pass, records equal in both keys keep the order in which they were added.
const Sorter kSortN1K1{"SortInfo_sortN1K1", {{0, N1}, {N1, K1}}};
const Sorter kSortN1Name{"SortInfo_sortN1K1", {{0, N1}, {N1, NAME}}};
const Sorter kSortN1K1N2{"SortInfo_sortN1K1N2", {{0, N1}, {N1, K1}, {N1 | K1, N2}}};
const Sorter kSortN1N2{"SortInfo_sortN1N2", {{0, N1}, {N1, N2}}};

// Numbering rules: each valid channel gets its number, every channel is appended once, in
// record order unless the rule says otherwise.
struct Numbering {
  ChannelList *list;
  // A reference to the driver's own order, which a rule may rearrange, as chnoTypeLogicZero does.
  std::vector<SortInfo *> &refs;
  int op;
  int F() const { return list->firstNumber; }
  // A failed append is logged and reported; the rules here go on with the next channel.
  bool append(UserChannel *c) const {
    if (ChannelList_append(list, c)) return true;
    DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_sort: no room for channel %d\n", c->service_id);
    return false;
  }
};
using NumberingRule = void (*)(Numbering &);

// An invalid channel keeps the number it had, so a rule may call this without checking validity
// when its counter does not depend on it.
void give(UserChannel *c, int number) {
  if (isValid(c)) c->user_channel = static_cast<uint16_t>(number);
}

// Numbers start again whenever the type differs from that of the last valid channel: with first
// number 1, types 1, 1, 2, 2 get 1, 2, 1, 2. Invalid channels neither use up a number nor count as
// a change.
void chnoType(Numbering &n) {
  int next = n.F(), prev = -1;
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    if (isValid(c)) {
      if (c->type != prev) next = n.F();
      prev = c->type;
      give(c, next++);
    }
    n.append(c);
  }
}
// Unlike in chnoType, an invalid channel also counts as a change of type. With records grouped by
// type, as its sort type delivers them, both rules give the same numbers.
void chnoTypeDisInc(Numbering &n) {
  int next = n.F(), prev = -1;
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    if (c->type != prev) next = n.F();
    prev = c->type;
    if (isValid(c)) give(c, next++);
    n.append(c);
  }
}
void chnoInc(Numbering &n) {
  int next = n.F();
  for (SortInfo *r : n.refs) {
    if (isValid(r->channel)) give(r->channel, next++);
    n.append(r->channel);
  }
}
// The LCN is the number, so channels sharing an LCN share the number, and valid channels without
// one get the first number.
void chnoLogicDup(Numbering &n) {
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    give(c, c->logic_channel == kNone ? n.F() : c->logic_channel);
    n.append(c);
  }
}
void chnoLogicKeep(Numbering &n) {
  // One below the first number, so that a leading channel without an LCN gets exactly the first
  // number.
  int last = n.F() - 1;
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    if (isValid(c)) {
      // A channel without an LCN follows the one before it: LCNs 5, none, 9 become 5, 6, 9. The
      // count does not start again at a new type.
      last = c->logic_channel == kNone ? last + 1 : c->logic_channel;
      give(c, last);
    }
    n.append(c);
  }
}
// Gives the same numbers as chnoLogicKeep, but holds the next free number where that rule holds
// the last one given.
void chnoTypeLogicFill(Numbering &n) {
  int next = n.F();
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    if (isValid(c)) {
      if (c->logic_channel == kNone) {
        give(c, next++);
      } else {
        give(c, c->logic_channel);
        next = c->logic_channel + 1;
      }
    }
    n.append(c);
  }
}
void chnoTypeLogicHD(Numbering &n) {
  int next = n.F(), prev = -1;
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    if (isValid(c)) {
      // Type 0x81 counts from 301, other types from the first number.
      if (c->type != prev) next = c->type == 0x81 ? 301 : n.F();
      prev = c->type;
      // Type 3 shows its LCN and leaves the counter alone.
      if (c->type == 3)
        give(c, c->logic_channel);
      else
        give(c, next++);
    }
    n.append(c);
  }
}
void chnoTypeLogicInc(Numbering &n) {
  int next = n.F(), prev = -1;
  // Stays set once a marked valid channel has been met, so it affects the types that follow as
  // well.
  bool hd = false;
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    if (isValid(c)) {
      if (n.op == 61 && !hd && hasHdMark(c->service)) {
        DVBC_LOG("this channle (service_name = %s)is HDTV!!!!!\n", serviceName(c->service));
        hd = true;
      }
      // The jump to 301 happens only at a change of type. Under operator 61 the marked records
      // sort behind lower types, so types 1, 2 and then marked 1 count from the first number twice
      // and then from 301.
      if (c->type != prev) next = hd ? 301 : n.F();
      prev = c->type;
      // Each type 12 channel with an LCN moves the counter there, and a following one without an
      // LCN goes on from it.
      if (c->type == 12 && c->logic_channel != kNone) next = c->logic_channel;
      give(c, next++);
    }
    n.append(c);
  }
}
// Brings service 1105 to the front of the type 1 channels and numbers it 0. With first number 1,
// channels A, B, 1105 become 1105, A, B with 0, 1, 2, and the next type starts at 1 again.
void chnoTypeLogicZero(Numbering &n) {
  auto &refs = n.refs;
  int firstTv = -1, special = -1;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (refs[i]->channel->type != 1) continue;
    if (firstTv < 0) firstTv = static_cast<int>(i);
    if (refs[i]->channel->service_id == 1105) {
      special = static_cast<int>(i);
      break;
    }
  }
  // Moves the one record forward and shifts those between back by one place, so the others keep
  // their order. Nothing moves when it already leads or is absent.
  if (firstTv >= 0 && special > firstTv)
    std::rotate(refs.begin() + firstTv, refs.begin() + special, refs.begin() + special + 1);
  int next = n.F();
  for (size_t i = 0; i < refs.size(); ++i) {
    UserChannel *c = refs[i]->channel;
    if (isValid(c)) {
      // The comparison is with the record before, valid or not, so the records must be grouped by
      // type with the valid ones in front.
      if (i == 0 || c->type != refs[i - 1]->channel->type) {
        if (c->type == 1 && c->service_id == 1105)
          next = 0;
        else if (c->type != 1)
          next = n.F();
      }
      give(c, next++);
    }
    n.append(c);
  }
}
// The channel of service 1207 leads with number 0 when valid.
SortInfo *leader(Numbering &n) {
  for (SortInfo *r : n.refs)
    if (r->channel->service_id == 1207) return r;
  return nullptr;
}
void chnoTypeSid(Numbering &n) {
  SortInfo *lead = leader(n);
  int leadType = -1;
  // An invalid leader gets no special place; the loop below then appends it in record order.
  if (lead && isValid(lead->channel)) {
    give(lead->channel, 0);
    n.append(lead->channel);
    leadType = lead->channel->type;
  }
  int next = n.F(), prev = -1;
  for (SortInfo *r : n.refs) {
    UserChannel *c = r->channel;
    // The leader has already been appended; a second append would put it in the list twice.
    if (leadType >= 0 && r == lead) continue;
    if (c->type != prev) {
      const int k = ChannelList_listIndex(c->type, n.list->sortType);
      const int count = n.list->counts[k];
      // In the leader's type the count goes on from the last channel already in that array: right
      // behind the leader that is 0 + 1 = 1, whatever the first number is. This relies on the
      // appends above having raised the count.
      next = c->type == leadType && count > 0 ? n.list->arrays[k][count - 1]->user_channel + 1 : n.F();
    }
    prev = c->type;
    if (isValid(c)) give(c, next++);
    n.append(c);
  }
}
void chnoLogicSid(Numbering &n) {
  SortInfo *lead = leader(n);
  int next = n.F();
  const bool leads = lead && isValid(lead->channel);
  if (leads) {
    give(lead->channel, 0);
    n.append(lead->channel);
    // Behind a leader the count runs on from its 0, so the first number matters only when there is
    // no valid leader.
    next = 1;
  }
  for (SortInfo *r : n.refs) {
    if (leads && r == lead) continue;
    if (isValid(r->channel)) give(r->channel, next++);
    n.append(r->channel);
  }
}

// LCN gap filling over refs[s..e): channels keep their LCNs, and those without one fill the
// gaps below the next LCN.
void fillGaps(Numbering &n, size_t s, size_t e) {
  auto &refs = n.refs;
  std::vector<bool> placed(e - s, false);
  auto put = [&](size_t at, int number) {
    give(refs[at]->channel, number);
    n.append(refs[at]->channel);
    placed[at - s] = true;
  };
  auto ok = [&](size_t at) { return isValid(refs[at]->channel); };
  int next = n.F();
  // Ends the leading stretch of valid channels with an LCN. The fillers begin there, and f moves
  // through them across all gaps.
  size_t m = s;
  while (m < e && ok(m) && refs[m]->channel->logic_channel != kNone) ++m;
  size_t f = m;
  for (size_t j = s; j < m && ok(j); ++j) {
    const uint16_t lcn = refs[j]->channel->logic_channel;
    if (lcn == next) {
      put(j, lcn);
      next = lcn + 1;
      continue;
    }
    // Runs only while there is a gap and a filler left. For a repeated LCN, or one below the first
    // number, next is not below it, so the channel keeps its LCN and nothing is put in front.
    while (f < e && ok(f) && static_cast<uint16_t>(next) < lcn) {
      put(f++, next++);
    }
    put(j, lcn);
    next = lcn + 1;
  }
  // Fillers left over count on behind the last LCN, and invalid channels are appended without a
  // number. The placed marks keep a channel from being appended twice.
  for (size_t i = s; i < e; ++i) {
    if (placed[i - s]) continue;
    if (ok(i)) give(refs[i]->channel, next++);
    n.append(refs[i]->channel);
  }
}
void chnoLogic(Numbering &n) { fillGaps(n, 0, n.refs.size()); }
void chnoTypeLogic(Numbering &n) {
  // Each stretch of one type is filled on its own, starting again from the first number.
  for (size_t s = 0; s < n.refs.size();) {
    size_t e = s + 1;
    while (e < n.refs.size() && n.refs[e]->channel->type == n.refs[s]->channel->type) ++e;
    fillGaps(n, s, e);
    s = e;
  }
}

// The memory steps: the arrays the numbering fills, made before the old ones are released so
// that a failure leaves the list as it was.
struct Arrays {
  UserChannel **arrays[CHANNELLIST_ARRAYS] = {};
  int32_t capacities[CHANNELLIST_ARRAYS] = {};
  ~Arrays() {
    for (auto *a : arrays) DVBC_FREE(a);
  }
};
using MemoryStep = bool (*)(const std::vector<SortInfo *> &refs, Arrays &out);

// Counts the channels per type array first, then allocates each array with one spare zeroed slot.
// A type array without channels stays null with capacity 0.
bool memType(const std::vector<SortInfo *> &refs, Arrays &out) {
  int counted[CHANNELLIST_ARRAYS] = {};
  for (const SortInfo *r : refs) ++counted[ChannelList_typeIndex(r->channel->type)];
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if (counted[k] == 0) continue;
    out.arrays[k] = static_cast<UserChannel **>(DVBC_CALLOC(static_cast<size_t>(counted[k] + 1), sizeof(UserChannel *)));
    if (!out.arrays[k]) {
      DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_memType 2312 error\n");
      return false;
    }
    out.capacities[k] = counted[k] + 1;
  }
  return true;
}
bool memDefault(const std::vector<SortInfo *> &refs, Arrays &out) {
  // Asks for at least one slot, because an allocation of zero bytes may return null and would be
  // taken for a failure.
  out.arrays[0] = static_cast<UserChannel **>(DVBC_CALLOC(std::max<size_t>(refs.size(), 1), sizeof(UserChannel *)));
  if (!out.arrays[0]) {
    DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_memDefault error\n");
    return false;
  }
  out.capacities[0] = static_cast<int32_t>(refs.size());
  return true;
}

// One sort type: builder, sorter and numbering per half (the second half only for the
// two-array sort of type 22), and the memory step.
struct Half {
  KeyBuilder key;
  const Sorter *sorter;
  NumberingRule numbering;
};
struct SortRow {
  Half tv;
  Half radio;  // key null: one array
  MemoryStep memory;
};

// The row of a sort type under the operator and the user kind; false when none is defined.
bool rowOf(int sortType, int op, bool common, SortRow &row) {
  const SortRow none{};
  row = none;
  // The row stores the sorter's address, so only sorters that outlive the row may be passed; the
  // ones here are constants of the namespace.
  auto one = [&](KeyBuilder k, const Sorter &s, NumberingRule n, MemoryStep m) {
    row = SortRow{{k, &s, n}, {nullptr, nullptr, nullptr}, m};
    return true;
  };
  switch (sortType) {
    case 1: return one(keyType, kSortK1N1N2, chnoType, memType);
    case 2: return one(keyType, kSortK1N1N2, chnoInc, memType);
    case 3: return one(keyType, kSortK1N1N2, chnoTypeDisInc, memType);
    case 4:
      // Operator 59 is tested first and so wins over the common user.
      return one(keyTypeLogic, kSortK1N1K2N2, op == 59 ? chnoLogicKeep : common ? chnoType : chnoTypeLogic, memType);
    case 5: return one(keyTypeLogicId, kSortK1N1K2N2K3, chnoLogicKeep, memType);
    case 6: return one(keyTypeLogicId, kSortK1N1K2N2K3, chnoTypeSid, memType);
    case 7:
      if (op == 25) return one(keyTypeLogicSid, kSortK1N1K2N2, chnoTypeLogicZero, memType);
      if (op == 2) return one(keyTypeLogicRank, kSortK1N1K2N2, chnoTypeLogicFill, memType);
      return one(keyTypeLogic, kSortK1N1K2N2, chnoTypeLogicInc, memType);
    case 8: return one(keyTypeLogic, kSortK1N1K2N2, chnoTypeLogicHD, memType);
    case 9: return one(keyTypeId, kSortK1N1K2N2, chnoType, memType);
    case 10: return one(keyTypeId, kSortK1N1K2N2, chnoInc, memType);
    case 11:
      return one(keyLogic, kSortN1K1N2, (op == 34 || op == 56 || common) ? chnoInc : chnoLogic, memDefault);
    case 12: return one(keyLogicDup, kSortN1K1N2, chnoLogicDup, memDefault);
    case 13: return one(keyLogic, kSortN1K1N2, chnoInc, memDefault);
    case 14: return one(keyLogicId, kSortK1N1K2N2, chnoLogicSid, memDefault);
    case 16:
    case 17: return one(keyId, kSortN1K1N2, chnoInc, memDefault);
    case 18: return one(keyValidSername, kSortN1Name, chnoInc, memDefault);
    case 19: return one(keyNatural, kSortN1N2, chnoInc, memDefault);
    case 22:
      // Type 2 channels go to the second half and are ordered by service id, the others by LCN.
      // Each half is numbered from the first number on its own.
      row = SortRow{{keyLogicSid, &kSortK1N1K2N2, chnoInc}, {keyId, &kSortN1K1N2, chnoInc}, memType};
      return true;
    case 23: return one(keyEpg, kSortN1K1, chnoType, memType);
    case 24: return one(keyLogicEpg, kSortN1K1N2, chnoType, memType);
    case 31: return one(keyTypeLogicOrder, kSortK1N1K2N2, chnoTypeLogic, memType);
    default: return false;
  }
}

// Where a channel stood before the sort.
struct Former {
  UserChannel *channel;
  int array;  // -1: made by this sort
  int position;
};

// For four operators the bouquet id goes in as the property's starting value and selects the LCN;
// for others 0 goes in.
uint16_t readLcn(SDTService *s, int op, bool withBouquet, bool logIt) {
  const bool byBouquet = withBouquet && (op == 27 || op == 32 || op == 25 || op == 58);
  const uint16_t bouquet = byBouquet ? GetCaSortBouquetId() : 0;
  const auto lcn = serviceValue<uint16_t>(s, SERVICE_PROP_CHANNEL_NUMBER, bouquet);
  if (byBouquet && logIt)
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._sortFactor bouquetID = %d, logicChannel = %d\n", bouquet, lcn);
  return lcn;
}

// Takes the channels out of the old arrays, refreshes or creates one per accepted service, sorts
// the records, and swaps in new arrays before numbering. Returns 1 when the list was rebuilt and 0
// when memory ran out in one of the handled steps. With keepOnly no channels are created.
int driver(ChannelList *me, SDTService **services, int count, int keepOnly, const SortRow &row) {
  const bool two = row.radio.key != nullptr;
  const char *name = two ? "_sortFactor2" : "_sortFactor1";
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.enter %s time:%u\n", name, static_cast<unsigned>(sdk_time_sinceExecMs()));
  const int op = DvbConfig_getOperator();
  if (!two) DVBC_LOG("[ChannelList_sortFactor1]provider = %d \n", op);
  const int32_t p634 = dvbsi_intProperty(dvbsi_siManager(), 634);
  const bool common = me->user && DvbUser_isCommon(static_cast<const DvbUser *>(me->user));
  // LCNs are made unique only for one-array sorts by LCN, with exceptions for two operators.
  const bool dedupe = !two && ChannelSortType_isByLogic(me->sortType) && op != 45 && !(op == 58 && p634 == 3);

  // The work areas, sized by the count.
  std::vector<SortInfo> records;
  std::vector<Former> formers;
  std::vector<SortInfo *> halves[2];
  std::vector<bool> seen;
  // The list's channels by service id, each id's in array and position order.
  std::multimap<uint16_t, std::pair<int, int>> byServiceId;
  // Nothing in the list has been touched yet, so giving up here needs no undoing. Reserving the
  // full count also means that adding records and undo entries later does not reallocate while
  // channels are out of their arrays.
  try {
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
      for (int j = 0; j < me->counts[k]; ++j)
        if (me->arrays[k][j]) byServiceId.emplace(me->arrays[k][j]->service_id, std::make_pair(k, j));
    records.reserve(static_cast<size_t>(count));
    formers.reserve(static_cast<size_t>(count));
    halves[0].reserve(static_cast<size_t>(count));
    if (two) halves[1].reserve(static_cast<size_t>(count));
    seen.assign(4096, false);
  } catch (const std::bad_alloc &) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s: no memory for %d services\n", name, count);
    return 0;
  }
  int running[2] = {};
  int offsets[CHANNELLIST_ARRAYS] = {};
  // Start of each array in a count over the whole list: with 10 channels in array 0, position 2 of
  // array 1 has index 12.
  for (int k = 1; k < CHANNELLIST_ARRAYS; ++k) offsets[k] = offsets[k - 1] + me->counts[k - 1];

  for (int i = 0; i < count; ++i) {
    SDTService *s = services[i];
    // A channel whose service is skipped here stays in its old slot and goes with the clear
    // further down.
    if (!s || !CheckIsValidService(s, me->sortType, 0)) continue;
    uint16_t ids[3] = {};
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    const auto frequency = serviceValue<uint32_t>(s, SERVICE_PROP_FREQUENCY);
    // The first channel of the service in array and position order.
    Former former{nullptr, -1, 0};
    for (auto [at, end] = byServiceId.equal_range(ids[2]); at != end; ++at) {
      UserChannel *&slot = me->arrays[at->second.first][at->second.second];
      if (slot && ChannelList_sameService(slot->service_id, slot->frequency, ids[2], frequency)) {
        former = {slot, at->second.first, at->second.second};
        // Emptying the slot claims the channel: a second matching service cannot take it again,
        // and the later clear does not release it.
        slot = nullptr;
        break;
      }
    }
    UserChannel *c = former.channel;
    if (c) {
      c->service = s;
      uint16_t lcn = readLcn(s, op, true, !two);
      // An LCN below the list's first number counts as none: with first number 1, LCN 0 becomes
      // 0xffff and the channel is numbered like one without an LCN.
      if (lcn < me->firstNumber) {
        DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s frequency: 0x%x, serviceid:%d, logicChannel:%d, firstNo:%d, to 0xffff",
                 name, frequency, ids[2], lcn, me->firstNumber);
        lcn = kNone;
      }
      // Must follow the check above, which would otherwise turn this 0 into no LCN when the first
      // number is 1.
      if (!two && op == 25 && ids[2] == 1105) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.enter _sortFactor1,serviceID[%d],ON Channel number [%d],force transform "
                 "logicchannel[0]\n",
                 ids[2], lcn);
        lcn = 0;
      }
      c->logic_channel = lcn;
      c->type = static_cast<uint16_t>(serviceValue<int32_t>(s, SERVICE_PROP_TYPE));
      // Refreshes operator-specific fields on channels that were already in the list; new ones do
      // not pass through here.
      switch (op) {
        case 3:
        case 59:
          if (two && op == 59) break;
          c->audio_level = static_cast<int8_t>(serviceValue<int32_t>(s, SERVICE_PROP_AUDIO_LEVEL));
          c->audio_mode = serviceValue<uint8_t>(s, SERVICE_PROP_SOUND_CHANNEL);
          break;
        case 56:
        case 58:
          if (two) break;
          c->audio_level = static_cast<int8_t>(serviceValue<int32_t>(s, SERVICE_PROP_AUDIO_LEVEL));
          DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._sortFactor1 audio_level = %d\n", c->audio_level);
          break;
        // A channel found again is no longer new; the branch below sets the flag on those just
        // made.
        case 11: c->flag &= ~USERCHANNEL_FLAG_NEW; break;
        case 21: c->EPGSort = static_cast<uint16_t>(serviceValue<int32_t>(s, SERVICE_PROP_OPERATOR_VALUE)); break;
        case 27: {
          // The bouquet id is the input of the property and is overwritten by its result, as in
          // readLcn.
          uint32_t sort = GetCaSortBouquetId();
          SDTService_getProperty(s, SERVICE_PROP_OPERATOR_VALUE, &sort);
          c->EPGSort = static_cast<uint16_t>(sort);
          break;
        }
        case 31:
          if (!two) c->flag |= USERCHANNEL_FLAG_VALID;
          break;
        default: break;
      }
    } else {
      if (keepOnly) continue;
      // The service travels as an integer argument, hence the cast.
      c = static_cast<UserChannel *>(UserChannel_new(me, me->pool, reinterpret_cast<intptr_t>(s), 0, 0));
      if (!c) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s: no channel for service %d, skipped\n", name, ids[2]);
        continue;
      }
      c->list = me;
      // For the common user a new channel is not marked valid here.
      if (!common) c->flag |= USERCHANNEL_FLAG_VALID;
      if (op == 11) c->flag |= USERCHANNEL_FLAG_NEW;
      if (!two && op == 25 && ids[2] == 1105) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.enter _sortFactor1,serviceID[%d],ON Channel number [%d],force transform "
                 "logicchannel[0]\n",
                 ids[2], c->logic_channel);
        c->logic_channel = 0;
      }
      // The array stays -1, which tells the undo step to release this channel instead of putting
      // it back.
      former.channel = c;
    }
    // Replaces only the audio track bits with the default language's; the other flags keep their
    // values.
    c->flag = (c->flag & ~USERCHANNEL_FLAG_AUDIO_TRACK) |
              (static_cast<uint32_t>(UserChannel_getDefaultLanguage(c, nullptr)) & USERCHANNEL_FLAG_AUDIO_TRACK);
    // Settled before the key is built, since validity reads the flag: under operator 54 such a
    // channel is valid and shown, otherwise it is hidden and ranks last where validity is the key.
    if (c->type == 5) {
      if (op == 54) {
        c->flag = (c->flag | USERCHANNEL_FLAG_VALID) & ~(USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2);
      } else {
        c->flag = (c->flag & ~(USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_HIDE2)) | USERCHANNEL_FLAG_HIDE;
      }
    }
    // The first service with an LCN keeps it, and later ones lose it and are numbered as channels
    // without one. For operators 2, 44 and 54 the repeat is only logged. The low 12 bits of the
    // LCN select the mark.
    if (dedupe && c->logic_channel != kNone) {
      const size_t bit = c->logic_channel & 0xFFF;
      if (seen[bit]) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._sortFactor1 存在相同的logicChannel：%d\n", c->logic_channel);
        if (op != 2 && op != 44 && op != 54) c->logic_channel = kNone;
      } else {
        seen[bit] = true;
      }
    }
    if (!two && op == 59 && c->logic_channel == 0) {
      DVBC_LOG("UserChannel.sort _sortFactor1 pChannel:0x%x, pChannel->logic_channel:%d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), c->logic_channel);
      // Numbering below then starts from 0, and the services still to come in this loop are
      // measured against the new limit too.
      me->firstNumber = 0;
    }
    // The index: the former position with keepOnly, else the running number in the half.
    const int half = two && c->type == 2 ? 1 : 0;
    // With keepOnly the array is never -1 here, because services without a channel were skipped
    // above.
    const int index = keepOnly ? offsets[former.array] + former.position : running[half];
    ++running[half];
    records.emplace_back();
    (half ? row.radio : row.tv).key(records.back(), KeyInput{c, index, ids[2], op});
    records.back().channel = c;
    formers.push_back(former);
  }
  // References are taken once the records no longer move.
  for (SortInfo &r : records) halves[two && r.channel->type == 2 ? 1 : 0].push_back(&r);
  for (int h = 0; h < 2; ++h)
    if (!halves[h].empty()) runSorter(*(h ? row.radio.sorter : row.tv.sorter), halves[h]);

  Arrays made;
  // Both halves go into the same set of arrays, so the memory step has to count them together.
  std::vector<SortInfo *> all(halves[0]);
  all.insert(all.end(), halves[1].begin(), halves[1].end());
  // Comes before the clear because after it the old list could not be restored.
  if (!records.empty() && !row.memory(all, made)) {
    // Without the new arrays the list stays as it was: the channels go back to their places
    // and those made for new services are released.
    for (const Former &f : formers) {
      // The old arrays and counts are still in place at this point, so the noted slot is still the
      // right one.
      if (f.array >= 0) {
        me->arrays[f.array][f.position] = f.channel;
      } else {
        UsrChunk *pool = f.channel->pool ? f.channel->pool : me->pool;
        if (pool) pool->free(pool, f.channel, 0);
      }
    }
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s: the list is kept as it was\n", name);
    return 0;
  }
  // The channels left in the arrays lost their services: the clear releases them.
  ChannelList_invokeCtrl(me, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  // With no accepted service the list ends up cleared, and the result is still 1.
  if (!records.empty()) {
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
      DVBC_FREE(me->arrays[k]);
      me->arrays[k] = made.arrays[k];
      me->capacities[k] = made.capacities[k];
      // The numbering rules append from an empty list, and chnoTypeSid reads these counts while it
      // runs.
      me->counts[k] = 0;
      // Ownership has passed to the list; without this the destructor would free arrays in use.
      made.arrays[k] = nullptr;
    }
    for (int h = 0; h < 2; ++h) {
      if (halves[h].empty()) continue;
      Numbering n{me, halves[h], op};
      (h ? row.radio.numbering : row.tv.numbering)(n);
    }
    ChannelList_setChannelId(me);
  }
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.out %s time: %u\n", name, static_cast<unsigned>(sdk_time_sinceExecMs()));
  return 1;
}

// The whole list under a label, array by array.
void dumpList(ChannelList *me, const char *label) {
  // Skips the walk, which fetches a name for each channel, when the output would not be shown.
  if (!dumping()) return;
  DVBC_LOG("[RAZEVA][DVBUSER]ChannelList dump %s: sortType %d, firstNo %d\n", label, me->sortType, me->firstNumber);
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if (me->counts[k] == 0) continue;
    DVBC_LOG("[RAZEVA][DVBUSER]%s array %d: %d channels\n", label, k, me->counts[k]);
    for (int j = 0; j < me->counts[k]; ++j) {
      UserChannel *c = me->arrays[k][j];
      if (!c) continue;
      DVBC_LOG("[RAZEVA][DVBUSER]%s[%d][%d] type:%d serviceid:%d logic:%d user:%d epg:%d valid:%d volume:%d audio "
               "mode:%d level:%d name:%s\n",
               label, k, j, c->type, c->service_id, c->logic_channel, c->user_channel, c->EPGSort, isValid(c) ? 1 : 0,
               c->volume, c->audio_mode, c->audio_level, channelName(c).c_str());
    }
  }
}

}  // namespace

// Returns 1 when the list was rebuilt or emptied, 0 for a null list, an undefined sort type or
// lack of memory. An undefined sort type leaves the channels as they are.
int ChannelList_sort(ChannelList *me, SDTService **services, int count, int keepOnly) {
  if (!me) return 0;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.enter _sort time:%u\n", static_cast<unsigned>(sdk_time_sinceExecMs()));
  me->flags &= ~CHANNELLIST_FLAG_ARRANGED;
  me->navCount = 0;
  const bool common = me->user && DvbUser_isCommon(static_cast<const DvbUser *>(me->user));
  int result = 0;
  SortRow row;
  // No services means no channels: the list is emptied whatever its sort type, and that counts as
  // success.
  if (count <= 0 || !services) {
    ChannelList_invokeCtrl(me, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    result = 1;
  } else if (rowOf(me->sortType, DvbConfig_getOperator(), common, row)) {
    try {
      result = driver(me, services, count, keepOnly, row);
    } catch (const std::bad_alloc &) {
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._sort: out of memory, sortType %d\n", me->sortType);
      result = 0;
    }
  } else {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    if (me->sortType == 20 || me->sortType == 21)
      DVBC_LOG("[RAZEVA][DVBUSER]TODO!!\n");
    else
      DVBC_LOG("[RAZEVA][DVBUSER]unknown sort type!!\n");
  }
  DVBC_LOG("[RAZEVA][DVBUSER]_sort: sortType %d, result %d\n", me->sortType, result);
  dumpList(me, "_sort");
  // The list changed: its refresh tick starts again.
  ChannelList_invokeCtrl(me, CHANNELS_INVOKE_INIT, 1, 0, 0);
  // Sent after failures too, as is the call before it, so neither may be read as a sign that the
  // sort succeeded.
  if (me->user) DvbUser_invokeCommand(static_cast<DvbUser *>(me->user), 24, 9, 0, 0);
  return result;
}

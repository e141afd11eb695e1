// Placing single channels into a channel list and taking them out again (channel_list.h): the
// insertion strategy of each sort type numbers the new channel where its LCN, service id,
// name or EPG order puts it, the unnumbered placement keeps the order without numbers, and a
// deleted channel's gap in the numbering is closed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "channel_list.h"
#include "channel_list_internal.h"
#include "channel_sort.h"
#include "dvb_user.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "service_validity.h"

namespace {

constexpr int kGrowth = 8;
constexpr uint16_t kNone = USERCHANNEL_NONE;

bool isValid(const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_VALID) != 0; }
unsigned now() { return static_cast<unsigned>(sdk_time_getMs()); }

// One array of the list and the channel placed into it.
class Placement {
 public:
  Placement(ChannelList *me, UserChannel *c, int k) : me_(me), c_(c), k_(k) {
    const bool common = me->user && DvbUser_isCommon(static_cast<const DvbUser *>(me->user));
    // LCNs and the list's own orders count unless a common user's list or one the user arranged.
    condition_ = !common && (me->flags & CHANNELLIST_FLAG_ARRANGED) == 0;
  }

  UserChannel *at(int i) const { return me_->arrays[k_][i]; }
  int count() const { return me_->counts[k_]; }
  uint16_t first() const { return me_->firstNumber; }
  bool condition() const { return condition_; }
  UserChannel *channel() const { return c_; }

  int duplicate() const {
    for (int i = 0; i < count(); ++i)
      if (ChannelList_sameService(at(i)->service_id, at(i)->frequency, c_->service_id, c_->frequency)) return i;
    return -1;
  }
  // The first invalid position, or the count.
  int firstInvalid() const {
    int i = 0;
    while (i < count() && isValid(at(i))) ++i;
    return i;
  }

  void insertAt(int pos, UserChannel *x) {
    UserChannel **a = me_->arrays[k_];
    std::memmove(a + pos + 1, a + pos, sizeof(UserChannel *) * static_cast<size_t>(count() - pos));
    a[pos] = x;
    ++me_->counts[k_];
    x->list = me_;
  }
  UserChannel *removeAt(int pos) {
    UserChannel **a = me_->arrays[k_];
    UserChannel *x = a[pos];
    std::memmove(a + pos, a + pos + 1, sizeof(UserChannel *) * static_cast<size_t>(count() - pos - 1));
    a[--me_->counts[k_]] = nullptr;
    return x;
  }
  // Moves the channel at `from` so that it stands at `to` (counted after it left).
  void moveTo(int from, int to) {
    UserChannel *x = removeAt(from);
    insertAt(std::clamp(to, 0, count()), x);
  }

  // The first gap of the numbering from `start`: the first position whose number exceeds the
  // running number, and that number; the end and the final number when there is none.
  struct Gap {
    int pos;
    uint16_t number;
  };
  Gap gap(uint16_t start) const {
    uint16_t next = start;
    for (int i = 0; i < count(); ++i) {
      if (at(i)->user_channel > next) return {i, next};
      next = static_cast<uint16_t>(at(i)->user_channel + 1);
    }
    return {count(), next};
  }
  // The number after the last valid channel of the nearest non-empty array below; F for none.
  uint16_t afterArraysBelow() const {
    for (int j = k_ - 1; j >= 0; --j)
      for (int i = me_->counts[j] - 1; i >= 0; --i)
        if (isValid(me_->arrays[j][i])) return static_cast<uint16_t>(me_->arrays[j][i]->user_channel + 1);
    return first();
  }

  // The new channel placed valid with a number, or, an NVOD time-shifted one, appended invalid
  // and unnumbered; its position (the end for the NVOD channel).
  int place(int pos, uint16_t number) {
    if (c_->type == 5) {
      c_->flag &= ~USERCHANNEL_FLAG_VALID;
      c_->user_channel = kNone;
      insertAt(count(), c_);
      return -1;
    }
    c_->flag |= USERCHANNEL_FLAG_VALID;
    c_->user_channel = number;
    insertAt(pos, c_);
    return pos;
  }
  // A channel displaced from its number takes the first gap from F, or the end after the last.
  void toFirstGap(UserChannel *x) {
    for (int i = 0; i < count(); ++i)
      if (at(i) == x) {
        removeAt(i);
        break;
      }
    const Gap g = gap(first());
    x->user_channel = g.number;
    insertAt(g.pos, x);
  }
  // The valid channels from pos on numbered consecutively from the number after the channel
  // before (F at 0), up to the first invalid one.
  void renumberFrom(int pos) {
    pos = std::max(pos, 0);
    uint16_t next = pos > 0 ? static_cast<uint16_t>(at(pos - 1)->user_channel + 1) : first();
    for (int i = pos; i < count() && isValid(at(i)); ++i) at(i)->user_channel = next++;
  }
  // The valid channels after pos numbered on from `number` + 1, here and (all) in later arrays.
  void consecutiveAfter(int pos, uint16_t number, bool laterArrays) {
    uint16_t next = static_cast<uint16_t>(number + 1);
    for (int i = pos + 1; i < count() && isValid(at(i)); ++i) at(i)->user_channel = next++;
    if (!laterArrays) return;
    for (int j = k_ + 1; j < CHANNELLIST_ARRAYS; ++j)
      for (int i = 0; i < me_->counts[j] && isValid(me_->arrays[j][i]); ++i) me_->arrays[j][i]->user_channel = next++;
  }
  // The following valid channels holding the running number pushed up one each, up to a gap.
  void pushAfter(int pos, uint16_t number) {
    uint16_t running = number;
    for (int i = pos + 1; i < count() && isValid(at(i)) && at(i)->user_channel == running; ++i)
      at(i)->user_channel = ++running;
  }

  ChannelList *list() const { return me_; }
  int index() const { return k_; }

 private:
  ChannelList *me_;
  UserChannel *c_;
  int k_;
  bool condition_ = false;
};

// What a strategy gives back: the channel that stands for the service, and its valid flag
// when it is a duplicate.
struct Outcome {
  UserChannel *result = nullptr;
  int valid = 0;
};

using Strategy = Outcome (*)(Placement &);

Outcome duplicateOutcome(Placement &p, int d) { return {p.at(d), isValid(p.at(d)) ? 1 : 0}; }

// The name key of a channel: the pinyin spelling of its name.
void nameKey(UserChannel *c, char (&key)[128]) {
  char name[USERCHANNEL_NAME_SIZE] = {};
  UserChannel_getProperty(c, USERCHANNEL_PROP_NAME, name);
  dvb_gbkToPinyin(name, key, sizeof key);
}

// --- the strategies ---

Outcome insType(Placement &p) {
  if (int d = p.duplicate(); d >= 0) return duplicateOutcome(p, d);
  const Placement::Gap g = p.gap(p.first());
  p.place(g.pos, g.number);
  return {p.channel(), 0};
}

Outcome insTypeInc(Placement &p) {
  if (int d = p.duplicate(); d >= 0) return duplicateOutcome(p, d);
  const uint16_t start = p.count() > 0 && isValid(p.at(0)) ? p.at(0)->user_channel : p.afterArraysBelow();
  const Placement::Gap g = p.gap(start);
  const bool atEnd = g.pos >= p.firstInvalid();
  if (p.place(g.pos, g.number) < 0 || !atEnd) return {p.channel(), 0};
  // Appended after the last number: the later arrays' leading numbers make room.
  ChannelList *me = p.list();
  uint16_t next = static_cast<uint16_t>(g.number + 1);
  for (int j = p.index() + 1; j < CHANNELLIST_ARRAYS; ++j)
    for (int i = 0; i < me->counts[j]; ++i) {
      UserChannel *x = me->arrays[j][i];
      if (!isValid(x) || x->user_channel > next) return {p.channel(), 0};
      x->user_channel = next++;
    }
  return {p.channel(), 0};
}

// The ordered strategies: the new channel goes before the first valid channel whose key is
// higher (taking its number), else into the first gap; then the numbers after it follow.
enum class Key { ServiceId, Name, EpgSort };
enum class After { Consecutive, ConsecutiveLaterArrays, Push, Raise };

Outcome insOrdered(Placement &p, Key key, After after, bool fromBelow, bool arrangedOnly) {
  UserChannel *c = p.channel();
  if (int d = p.duplicate(); d >= 0) {
    if (key == Key::EpgSort) p.at(d)->EPGSort = c->EPGSort;
    return duplicateOutcome(p, d);
  }
  const bool ordered = arrangedOnly ? (p.list()->flags & CHANNELLIST_FLAG_ARRANGED) == 0 : p.condition();
  char newKey[128] = {};
  if (key == Key::Name) nameKey(c, newKey);
  int pos = -1;
  if (ordered)
    for (int i = 0; i < p.count() && isValid(p.at(i)) && pos < 0; ++i) {
      UserChannel *x = p.at(i);
      if (key == Key::ServiceId && x->service_id > c->service_id) pos = i;
      if (key == Key::EpgSort && x->EPGSort > c->EPGSort) pos = i;
      if (key == Key::Name) {
        char k[128] = {};
        nameKey(x, k);
        if (std::strcmp(k, newKey) >= 0) pos = i;
      }
    }
  uint16_t number = 0;
  if (pos >= 0) {
    number = p.at(pos)->user_channel;
  } else {
    const Placement::Gap g = p.gap(fromBelow ? p.afterArraysBelow() : p.first());
    pos = g.pos;
    number = g.number;
  }
  if (p.place(pos, number) < 0) return {c, 0};
  switch (after) {
    case After::Consecutive: p.consecutiveAfter(pos, number, false); break;
    case After::ConsecutiveLaterArrays: p.consecutiveAfter(pos, number, true); break;
    case After::Push: p.pushAfter(pos, number); break;
    case After::Raise: {
      uint16_t next = static_cast<uint16_t>(number + 1);
      for (int i = pos + 1; i < p.count() && isValid(p.at(i)) && p.at(i)->user_channel < next; ++i)
        p.at(i)->user_channel = next++;
      break;
    }
  }
  return {c, 0};
}

Outcome insTypeId(Placement &p) { return insOrdered(p, Key::ServiceId, After::Consecutive, false, false); }
Outcome insTypeIdInc(Placement &p) { return insOrdered(p, Key::ServiceId, After::ConsecutiveLaterArrays, true, false); }
Outcome insIdInc(Placement &p) { return insOrdered(p, Key::ServiceId, After::Push, false, false); }
Outcome insName(Placement &p) { return insOrdered(p, Key::Name, After::Raise, false, false); }
Outcome insSort23(Placement &p) { return insOrdered(p, Key::EpgSort, After::Push, false, true); }

// The number is the LCN wherever possible; a channel holding the LCN as its number gives it up
// and moves to the first gap.
Outcome insTypeLogicLogic(Placement &p) {
  UserChannel *c = p.channel();
  const uint16_t lcn = c->logic_channel;
  if (!p.condition() || lcn == kNone) {
    if (int d = p.duplicate(); d >= 0) {
      p.at(d)->logic_channel = lcn;
      return duplicateOutcome(p, d);
    }
    int pos = -1;
    for (int i = 0; i < p.count(); ++i) {
      if (lcn != kNone && p.at(i)->logic_channel == lcn) p.at(i)->logic_channel = kNone;
      if (pos < 0 && p.first() + i < p.at(i)->user_channel) pos = i;
    }
    if (pos < 0)
      p.place(p.count(), static_cast<uint16_t>(p.first() + p.count()));
    else
      p.place(pos, static_cast<uint16_t>(p.first() + pos));
    return {c, 0};
  }
  int pos = -1, d = -1;
  for (int i = 0; i < p.count(); ++i) {
    UserChannel *x = p.at(i);
    if (pos < 0 && x->user_channel >= lcn) pos = i;
    if (ChannelList_sameService(x->service_id, x->frequency, c->service_id, c->frequency)) {
      if (x->user_channel == lcn && x->logic_channel == lcn) return duplicateOutcome(p, i);
      if (d < 0) d = i;
    }
  }
  if (d >= 0) {
    UserChannel *dup = p.at(d);
    dup->logic_channel = lcn;
    const Outcome out = duplicateOutcome(p, d);
    if (c->type == 5 || pos == d) {
      if (pos == d) dup->user_channel = lcn;
      return out;
    }
    UserChannel *holder = pos >= 0 ? p.at(pos) : nullptr;
    dup->user_channel = lcn;
    if (!holder) {
      p.moveTo(d, p.count() - 1);
    } else {
      p.moveTo(d, d < pos ? pos - 1 : pos);
      if (holder->user_channel == lcn) {
        holder->logic_channel = kNone;
        p.toFirstGap(holder);
      }
    }
    return out;
  }
  if (pos < 0 || c->type == 5) {
    p.place(p.count(), lcn);
    return {c, 0};
  }
  UserChannel *holder = p.at(pos);
  p.place(pos, lcn);
  if (holder->user_channel == lcn) {
    holder->logic_channel = kNone;
    p.toFirstGap(holder);
  }
  return {c, 0};
}

// Channels ordered by LCN and numbered consecutively. sameType limits the position to channels
// of the new one's type (and numbers them by their LCNs); keepTie keeps a valid channel of the
// same LCN in place, the new channel going after it when its service id is higher.
Outcome insLogicInc(Placement &p, bool sameType, bool keepTie) {
  UserChannel *c = p.channel();
  const uint16_t lcn = c->logic_channel;
  const int end = p.firstInvalid();
  auto finish = [&](int from) {
    if (!sameType) {
      p.renumberFrom(from);
      return;
    }
    for (int i = std::max(from, 0); i < p.count(); ++i)
      if (isValid(p.at(i)) && p.at(i)->logic_channel != kNone) p.at(i)->user_channel = p.at(i)->logic_channel;
  };
  const int d = p.duplicate();
  if (!p.condition() || lcn == kNone) {
    if (d >= 0) {
      UserChannel *dup = p.at(d);
      const Outcome out = duplicateOutcome(p, d);
      if (p.condition() && isValid(dup) && dup->logic_channel != kNone) {
        dup->logic_channel = kNone;
        p.moveTo(d, end - 1);
        finish(d);
      } else {
        dup->logic_channel = lcn;
      }
      return out;
    }
    const uint16_t number = end > 0 ? static_cast<uint16_t>(p.at(end - 1)->user_channel + 1) : p.first();
    if (p.place(end, number) >= 0) finish(end);
    return {c, 0};
  }
  int pos = -1;
  for (int i = 0; i < p.count() && pos < 0; ++i) {
    UserChannel *x = p.at(i);
    if (sameType && x->type != c->type) continue;
    if (x->logic_channel >= lcn || !isValid(x)) pos = i;
  }
  // A channel of the same LCN: kept before the new one when its service id is lower.
  if (keepTie && pos >= 0 && pos != d && isValid(p.at(pos)) && p.at(pos)->logic_channel == lcn &&
      c->service_id > p.at(pos)->service_id)
    ++pos;
  auto displaced = [&](int at) {
    return !keepTie && at >= 0 && at < p.count() && isValid(p.at(at)) && p.at(at)->logic_channel == lcn ? p.at(at) : nullptr;
  };
  if (d >= 0) {
    UserChannel *dup = p.at(d);
    const Outcome out = duplicateOutcome(p, d);
    const bool moves = isValid(dup) && dup->logic_channel != lcn;
    dup->logic_channel = lcn;
    if (!moves) return out;
    UserChannel *holder = pos != d ? displaced(pos) : nullptr;
    const int to = pos < 0 ? end - 1 : (d < pos ? pos - 1 : pos);
    p.moveTo(d, to);
    if (holder) {
      holder->logic_channel = kNone;
      for (int i = 0; i < p.count(); ++i)
        if (p.at(i) == holder) p.moveTo(i, end - 1);
    }
    finish(std::min(d, to));
    return out;
  }
  if (pos < 0) {
    const uint16_t number = end > 0 ? static_cast<uint16_t>(p.at(end - 1)->user_channel + 1) : p.first();
    if (p.place(end, number) >= 0) finish(end);
    return {c, 0};
  }
  UserChannel *holder = displaced(pos);
  const uint16_t number = pos < p.count() && isValid(p.at(pos)) ? p.at(pos)->user_channel
                          : pos > 0                            ? static_cast<uint16_t>(p.at(pos - 1)->user_channel + 1)
                                                               : p.first();
  if (p.place(pos, number) < 0) return {c, 0};
  if (holder) {
    holder->logic_channel = kNone;
    for (int i = 0; i < p.count(); ++i)
      if (p.at(i) == holder) p.moveTo(i, end);  // the end of the valid channels, one more now
  }
  finish(pos);
  return {c, 0};
}

Outcome insTypeLogicIncLogicInc(Placement &p) { return insLogicInc(p, false, false); }
Outcome insTypeLogicIdInc(Placement &p) { return insLogicInc(p, true, false); }
Outcome insSort22(Placement &p) { return insLogicInc(p, false, true); }

// Equal LCNs allowed, the number is the LCN (F without one).
Outcome insLogicDup(Placement &p) {
  UserChannel *c = p.channel();
  const uint16_t lcn = c->logic_channel;
  const bool byLcn = p.condition() && lcn != kNone;
  int q = -1;
  if (byLcn)
    for (int i = 0; i < p.count(); ++i)
      if (p.at(i)->user_channel <= lcn) q = i;
  if (q < 0)
    for (int i = 0; i < p.count() && p.at(i)->user_channel == p.first() && p.at(i)->logic_channel == kNone; ++i) q = i;
  const uint16_t number = lcn == kNone ? p.first() : lcn;
  if (int d = p.duplicate(); d >= 0) {
    UserChannel *dup = p.at(d);
    const Outcome out = duplicateOutcome(p, d);
    const bool moves = p.condition() && isValid(dup) && dup->logic_channel != kNone && dup->logic_channel != lcn;
    dup->logic_channel = lcn;
    if (moves) {
      dup->user_channel = number;
      if (d > q + 1) p.moveTo(d, q + 1);
      else if (d < q) p.moveTo(d, q);
    }
    return out;
  }
  p.place(q + 1, number);
  return {c, 0};
}

// Sort types 3 and 16 have no order of their own: the channel goes to the end of the valid
// channels with the first free number, as under a common user.
Outcome insAppend(Placement &p) {
  if (int d = p.duplicate(); d >= 0) return duplicateOutcome(p, d);
  DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_insert sort type %d: appended with the first free number\n",
           p.list()->sortType);
  p.place(p.firstInvalid(), p.gap(p.first()).number);
  return {p.channel(), 0};
}

struct StrategyRow {
  uint16_t sortType;
  const char *name;
  Strategy strategy;
};

constexpr StrategyRow kStrategies[] = {
    {1, "_ins_type", insType},
    {24, "_ins_type", insType},
    {2, "_ins_typeInc", insTypeInc},
    {3, "_ins_typeDisInc", insAppend},
    {6, "_ins_typeLogicInc_logicInc", insTypeLogicIdInc},
    {9, "_ins_typeId", insTypeId},
    {10, "_ins_typeIdInc", insTypeIdInc},
    {11, "_ins_typeLogic_logic", insTypeLogicLogic},
    {12, "_ins_logicDup", insLogicDup},
    {13, "_ins_typeLogicInc_logicInc", insTypeLogicIncLogicInc},
    {14, "_ins_typeLogicInc_logicInc", insTypeLogicIncLogicInc},
    {16, "_ins_id", insAppend},
    {17, "_ins_idInc", insIdInc},
    {18, "_ins_name", insName},
    {19, "_ins_natural", insType},
    {23, "_ins_sort23", insSort23},
};

// The strategy of a sort type, with the turns of types 4, 7 and 22; null for none.
const StrategyRow *strategyOf(uint16_t sortType, const UserChannel *c) {
  static constexpr StrategyRow typeLogic = {11, "_ins_typeLogic_logic", insTypeLogicLogic};
  static constexpr StrategyRow logicInc = {13, "_ins_typeLogicInc_logicInc", insTypeLogicIncLogicInc};
  static constexpr StrategyRow typeIdInc = {10, "_ins_typeIdInc", insTypeIdInc};
  static constexpr StrategyRow sort22 = {22, "_ins_sort22", insSort22};
  switch (sortType) {
    case 4: return DvbConfig_getOperator() == 59 ? &logicInc : &typeLogic;
    case 7: return c->type == 12 ? &typeLogic : &logicInc;
    case 22: return c->type == 2 ? &typeIdInc : &sort22;
    default: break;
  }
  for (const StrategyRow &r : kStrategies)
    if (r.sortType == sortType) return &r;
  return nullptr;
}

// Makes room for one more channel in array k: false (nothing changed) when it cannot grow.
bool makeRoom(ChannelList *me, int k) {
  if (me->counts[k] < me->capacities[k]) return true;
  const int capacity = me->capacities[k] + kGrowth;
  auto *grown = static_cast<UserChannel **>(DVBC_REALLOC(me->arrays[k], sizeof(UserChannel *) * capacity));
  if (!grown) return false;
  std::fill(grown + me->capacities[k], grown + capacity, nullptr);
  me->arrays[k] = grown;
  me->capacities[k] = capacity;
  return true;
}

void todo() {
  sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
  sdk_printf("[RAZEVA][DVBUSER]TODO!!\n");
}

// The unnumbered placement's position in array k: the end, or before the first invalid channel
// whose LCN, service id or name key is above the new channel's; -1 for a sort type without one.
int addPosition(ChannelList *me, int k, UserChannel *c, int noOrder) {
  const uint16_t t = me->sortType;
  const int count = me->counts[k];
  enum class By { End, Lcn, ServiceId, Name } by;
  if (t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 16 || t == 19 || t == 23 || t == 24 || (t == 22 && c->type == 2))
    by = By::End;
  else if (t == 4 || t == 7 || t == 8 || (t >= 11 && t <= 14) || t == 22)
    by = By::Lcn;
  else if (t == 17)
    by = By::ServiceId;
  else if (t == 18)
    by = By::Name;
  else {
    todo();
    return -1;
  }
  if (noOrder || by == By::End) return count;
  char newKey[128] = {};
  if (by == By::Name) nameKey(c, newKey);
  for (int i = 0; i < count; ++i) {
    UserChannel *x = me->arrays[k][i];
    if (isValid(x)) continue;
    if (by == By::Lcn && x->logic_channel > c->logic_channel) return i;
    if (by == By::ServiceId && x->service_id > c->service_id) return i;
    if (by == By::Name) {
      char key[128] = {};
      nameKey(x, key);
      if (std::strcmp(key, newKey) > 0) return i;
    }
  }
  return count;
}

}  // namespace

UserChannel *ChannelList_insert(ChannelList *me, UserChannel *c, int *validOut) {
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.enter ChannelList_insert time: %u\n", now());
  if (validOut) *validOut = 0;
  if (!me || !c) return nullptr;
  if (me->sortType == 20 || me->sortType == 21) {
    todo();
    return nullptr;
  }
  const StrategyRow *row = strategyOf(me->sortType, c);
  if (!row) {
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    sdk_printf("[RAZEVA][DVBUSER]undefined sorttype = %d!!\n", me->sortType);
    return nullptr;
  }
  const int k = ChannelList_listIndex(c->type, me->sortType);
  if (!makeRoom(me, k)) return nullptr;
  DVBC_LOG("[RAZEVA][DVBUSER]ChannelList.%s in time: %u\n", row->name, now());
  Placement p(me, c, k);
  const Outcome out = row->strategy(p);
  DVBC_LOG("[RAZEVA][DVBUSER]ChannelList.%s out time: %u\n", row->name, now());
  if (validOut) *validOut = out.valid;
  return out.result;
}

int ChannelList_add(ChannelList *me, UserChannel *c, UserChannel **placedOut, int noOrder) {
  if (placedOut) *placedOut = nullptr;
  if (!me || !c) return -1;
  const int k = ChannelList_listIndex(c->type, me->sortType);
  const int pos = addPosition(me, k, c, noOrder);
  if (pos < 0) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._add, posi notFound!!!\n");
    return -1;
  }
  UserChannel **a = me->arrays[k];
  for (int i = 0; i < me->counts[k]; ++i) {
    UserChannel *d = a[i];
    if (!ChannelList_sameService(d->service_id, d->frequency, c->service_id, c->frequency)) continue;
    if (placedOut) *placedOut = d;
    if (isValid(d)) return -2;
    // An unavailable channel of the service takes the new channel's data.
    d->service = c->service;
    d->audio_level = c->audio_level;
    d->audio_mode = c->audio_mode;
    d->setting1 = c->setting1;
    d->setting2 = c->setting2;
    std::copy(std::begin(c->favorites), std::end(c->favorites), d->favorites);
    const uint32_t hide = USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2;
    d->flag = (d->flag & ~hide) | (c->flag & hide);
    d->lock = c->lock;
    d->logic_channel = c->logic_channel;
    d->user_channel = c->user_channel;
    d->volume = c->volume;
    d->stat_duration = d->stat_times = 0;
    return i;
  }
  c->user_channel = kNone;
  if (me->sortType == 8) {
    c->flag |= USERCHANNEL_FLAG_VALID;
    if (c->type == 3)
      c->user_channel = c->logic_channel;
    else if (pos > 0)
      c->user_channel = static_cast<uint16_t>(a[pos - 1]->user_channel + 1);
    else
      c->user_channel = c->type == 0x81 ? 301 : me->firstNumber;
  }
  if (!makeRoom(me, k)) return -1;
  Placement(me, c, k).insertAt(pos, c);
  return pos;
}

int ChannelList_deleteChannel(ChannelList *me, UserChannel *c, int shiftOnly) {
  if (!me || !c) return 0;
  const int k = ChannelList_listIndex(c->type, me->sortType);
  Placement p(me, c, k);
  int at = -1;
  for (int i = 0; i < p.count() && at < 0; ++i)
    if (p.at(i) == c) at = i;
  if (at < 0) return 0;
  const uint16_t n = c->user_channel;
  p.removeAt(at);
  ChannelList_forget(me, c);  // nothing of the list may point at it once it is released
  std::vector<uint16_t> bouquets;
  if (isValid(c)) {
    ChannelList_removeBouquetLinks(me, c->frequency, c->service_id, &bouquets);
    int capacity = 0;
    ModuleDvb_getValue(13, &capacity);
    if (static_cast<int>(bouquets.size()) > capacity) DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_deleteChannel error\n");
  }
  const uint16_t t = me->sortType;
  auto lowerFrom = [&](int array, int from, bool stopAtTeletext) {
    for (int i = from; i < me->counts[array] && isValid(me->arrays[array][i]); ++i) {
      UserChannel *x = me->arrays[array][i];
      if (stopAtTeletext && x->type == 3) return;
      --x->user_channel;
    }
  };
  if (shiftOnly) {
    lowerFrom(k, at, false);
  } else if (t == 2 || t == 10) {
    lowerFrom(k, at, false);
    for (int j = k + 1; j < CHANNELLIST_ARRAYS; ++j) lowerFrom(j, 0, false);
  } else if (t == 4 || ((t == 11 || t == 12) && n != kNone)) {
    if (at < p.count() && p.at(at)->user_channel == kNone) {
      uint16_t next = n;
      for (int i = at; i < p.count() && p.at(i)->logic_channel == kNone; ++i) p.at(i)->user_channel = next++;
    }
    const int last = p.firstInvalid() - 1;
    if (last >= 0 && last != at && p.at(last)->logic_channel == kNone) {
      p.at(last)->user_channel = n;
      p.moveTo(last, at);
    }
  } else if (n != kNone) {
    lowerFrom(k, at, t == 8);
  }
  for (int slot = 0; slot < USERCHANNEL_FAVORITE_SLOTS; ++slot)
    if (c->favorites[slot]) ChannelList_invokeCtrl(me, CHANNELS_INVOKE_FAVORITE_CLOSE_GAP, slot, c->favorites[slot], 0);
  ChannelList_adjustOffChannel(me, c->type);
  if (me->user)
    DvbUser_invokeCommand(static_cast<DvbUser *>(me->user), 24, 4, c->service_id, static_cast<intptr_t>(c->frequency));
  UsrChunk *pool = c->pool ? c->pool : me->pool;
  if (pool) pool->free(pool, c, 0);
  for (uint16_t id : bouquets) ChannelList_linkBouquet(me, id);
  return 1;
}

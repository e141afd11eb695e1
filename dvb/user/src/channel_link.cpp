// Joining a channel list's channels to the SI engine's services and numbering the channels that
// stay, by one of six strategies chosen by the list's sort type (channel_list.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "channel_list.h"
#include "channel_list_internal.h"
#include "channel_sort.h"
#include "dvb_sdt_property.h"
#include "dvb_user.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "sdk_print.h"
#include "service_validity.h"

namespace {

enum class Strategy { Default, LogicTypeLogic, LogicSeridInc, TypeLogicInc, TypeLogicIncHD, LogicDup };

// What a strategy logs: the name of its found-service line, the name of its delete and adjust
// lines, and its error line; whether it renumbers its arrays afterwards and refreshes the
// chosen audio stream.
struct StrategyRow {
  Strategy strategy;
  const char *foundName;
  const char *name;
  const char *errorLine;
  bool renumberPass;
  bool refreshesAudio;
};

constexpr StrategyRow kStrategies[] = {
    {Strategy::Default, "_link_default", "_link_default", "[RAZEVA][DVBUSER]ChannelList_link_default error\n", false,
     true},
    {Strategy::LogicTypeLogic, "_link_logic_typeLogic", "_link_logic_typeLogic",
     "[RAZEVA][DVBUSER]ChannelList_link_logic_typeLogic error\n", false, true},
    {Strategy::LogicSeridInc, "_link_typeLogicInc", "_link_typeLogicInc",
     "[RAZEVA][DVBUSER]ChannelList_link_logicSeridInc fsf error\n", true, true},
    {Strategy::TypeLogicInc, "_link_typeLogicInc", "_link_typeLogicInc",
     "[RAZEVA][DVBUSER]ChannelList_link_typeLogicInc fsf error\n", true, true},
    {Strategy::TypeLogicIncHD, "_link_typeLogicIncHD", "_link_typeLogicInc",
     "[RAZEVA][DVBUSER]ChannelList_link_typeLogicHD error\n", false, false},
    {Strategy::LogicDup, "_link_logicDup", "_link_logicDup", "[RAZEVA][DVBUSER]ChannelList_link_logicDup error\n",
     false, true},
};

const StrategyRow &rowOf(Strategy s) {
  return *std::find_if(std::begin(kStrategies), std::end(kStrategies), [&](const StrategyRow &r) { return r.strategy == s; });
}

// The sort types' strategies: the strategy, whether a common user takes the default strategy
// instead, and whether the numbering restarts in every array.
struct Choice {
  uint16_t sortType;
  Strategy strategy;
  bool commonTakesDefault;
  bool restartPerArray;
};

constexpr Choice kChoices[] = {
    {1, Strategy::Default, false, true},         {9, Strategy::Default, false, true},
    {22, Strategy::Default, false, true},        {23, Strategy::Default, false, true},
    {24, Strategy::Default, false, true},        {4, Strategy::LogicTypeLogic, true, true},
    {11, Strategy::LogicTypeLogic, true, true},  {6, Strategy::LogicSeridInc, false, true},
    {14, Strategy::LogicSeridInc, false, true},  {7, Strategy::TypeLogicInc, true, true},
    {31, Strategy::TypeLogicInc, true, true},    {8, Strategy::TypeLogicIncHD, true, true},
    {12, Strategy::LogicDup, true, false},
};

struct Chosen {
  Strategy strategy = Strategy::Default;
  bool restartPerArray = false;
};

Chosen choose(const ChannelList *me, int op) {
  const bool common = me->user && DvbUser_isCommon(static_cast<const DvbUser *>(me->user));
  for (const Choice &c : kChoices) {
    if (c.sortType != me->sortType) continue;
    if (common && c.commonTakesDefault) return {Strategy::Default, false};
    // Operator 2 numbers the by-type lists of types 7 and 31 across the arrays.
    const bool restart = c.strategy == Strategy::TypeLogicInc ? op != 2 : c.restartPerArray;
    return {c.strategy, restart};
  }
  return {};
}

bool isValid(const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_VALID) != 0; }

uint32_t frequencyOf(SDTService *s) {
  uint32_t f = 0;
  SDTService_getProperty(s, SERVICE_PROP_FREQUENCY, &f);
  return f;
}

uint16_t serviceIdOf(SDTService *s) {
  uint16_t ids[3] = {};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  return ids[2];
}

unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

class LinkRun {
 public:
  LinkRun(ChannelList *me, int mode, SDTService **services, int count, int renumberAll)
      : me_(me), mode_(mode), services_(services), count_(count), renumberAll_(renumberAll), op_(DvbConfig_getOperator()) {
    const Chosen chosen = choose(me, op_);
    row_ = &rowOf(chosen.strategy);
    restart_ = chosen.restartPerArray;
    result_ = count;
  }

  int run() {
    next_ = me_->firstNumber;
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
      if (me_->counts[k] == 0) continue;
      if (restart_) next_ = me_->firstNumber;
      linkArray(k);
    }
    if (row_->renumberPass) renumber();
    for (int slot = 0; slot < CHANNELLIST_ARRAYS; ++slot) {
      if (touched_[slot] == 0) continue;
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s ChannelList_adjustOffChannel type = %d\n", row_->name, touched_[slot]);
      ChannelList_adjustOffChannel(me_, touched_[slot]);
    }
    int bouquets = 0;
    ModuleDvb_getValue(13, &bouquets);
    if (static_cast<int>(bouquetIds_.size()) > bouquets) sdk_printf("%s", row_->errorLine);
    for (uint16_t id : bouquetIds_) ChannelList_linkBouquet(me_, id);
    return result_;
  }

 private:
  void linkArray(int k) {
    UserChannel **a = me_->arrays[k];
    const int n = me_->counts[k];
    kept_ = 0;
    for (int i = 0; i < n; ++i) {
      UserChannel *c = a[i];
      a[i] = nullptr;
      if (!c) continue;
      c->flag &= ~USERCHANNEL_FLAG_NEW;
      if (mode_ != 0 || !c->service) findService(c);
      if (!c->service) {
        drop(c);
        continue;
      }
      if ((mode_ & 2) && row_->refreshesAudio) {
        const int track = UserChannel_getDefaultLanguage(c, c->audio_language) & USERCHANNEL_FLAG_AUDIO_TRACK;
        c->flag = (c->flag & ~USERCHANNEL_FLAG_AUDIO_TRACK) | static_cast<uint32_t>(track);
      }
      number(k, i, c);
    }
    // Channels numbered below the first number still waiting take the numbers after the last.
    while (!held_.empty()) placeHeld(k);
    me_->counts[k] = kept_;
  }

  // The first unclaimed service of the channel's id within 4,096 of its frequency.
  void findService(UserChannel *c) {
    for (int j = 0; j < count_; ++j) {
      SDTService *s = services_[j];
      if (!s || !ChannelList_sameService(serviceIdOf(s), frequencyOf(s), c->service_id, c->frequency)) continue;
      c->service = s;
      services_[j] = nullptr;
      --result_;
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s: Found service!! Channel:0x%x, id:%5d, freq:0x%x, servicehandle:0x%x\n",
               row_->foundName, hex(c), c->service_id, c->frequency, hex(s));
      return;
    }
  }

  // A channel whose service is gone: its bouquet links, reservations and record go with it.
  void drop(UserChannel *c) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.%s: no Found Service!!=>DELETE Channel:0x%x, id:%5d, freq:0x%x, "
             "servicehandle:0x%x\n",
             row_->name, hex(c), c->service_id, c->frequency, hex(c->service));
    touched_[ChannelList_typeIndex(c->type)] = c->type;
    ChannelList_removeBouquetLinks(me_, c->frequency, c->service_id, &bouquetIds_);
    if (me_->user)
      DvbUser_invokeCommand(static_cast<DvbUser *>(me_->user), 24, 4, c->service_id, static_cast<intptr_t>(c->frequency));
    ChannelList_forget(me_, c);
    UsrChunk *pool = c->pool ? c->pool : me_->pool;
    if (pool) pool->free(pool, c, 0);
  }

  void append(int k, UserChannel *c) { me_->arrays[k][kept_++] = c; }
  void touch(int k, const UserChannel *c) { touched_[k] = c->type; }

  // A channel numbered below the first number waits for the first gap of its array.
  void hold(int k, UserChannel *c) {
    c->logic_channel = USERCHANNEL_NONE;
    touch(k, c);
    held_.push_back(c);
  }
  void placeHeld(int k) {
    UserChannel *h = held_.front();
    held_.erase(held_.begin());
    h->user_channel = next_++;
    append(k, h);
  }
  // Before c: the waiting channels fill the gap below its number (or all go before an invalid one).
  bool fillGap(int k, const UserChannel *c) {
    bool placed = false;
    while (!held_.empty() && (next_ < c->user_channel || !isValid(c))) {
      placeHeld(k);
      placed = true;
    }
    return placed;
  }

  void number(int k, int position, UserChannel *c) {
    const uint16_t first = me_->firstNumber;
    switch (row_->strategy) {
      case Strategy::Default:
        if (isValid(c)) {
          if (op_ == 30) {
            if (c->user_channel != next_) touch(k, c);
          } else if (c->user_channel == next_) {
            next_ = static_cast<uint16_t>(c->user_channel + 1);
          } else {
            touch(k, c);
            c->user_channel = next_++;
          }
        }
        append(k, c);
        return;
      case Strategy::LogicTypeLogic:
      case Strategy::TypeLogicInc:
        if (c->user_channel < first && !(row_->strategy == Strategy::TypeLogicInc && op_ == 25 && c->service_id == 1105)) {
          hold(k, c);
          return;
        }
        fillGap(k, c);
        next_ = static_cast<uint16_t>(c->user_channel + 1);
        append(k, c);
        return;
      case Strategy::LogicSeridInc:
        if (position == 0 && c->service_id == 1207) {
          c->user_channel = 0;
        } else if (c->user_channel < first) {
          hold(k, c);
          return;
        } else if (!fillGap(k, c)) {
          c->user_channel = next_;
        }
        next_ = static_cast<uint16_t>(c->user_channel + 1);
        append(k, c);
        return;
      case Strategy::TypeLogicIncHD: append(k, c); return;
      case Strategy::LogicDup:
        if (c->logic_channel == USERCHANNEL_NONE) {
          c->user_channel = first;
        } else if (c->user_channel < first) {
          c->user_channel = first;
          touch(k, c);
        } else {
          c->user_channel = c->logic_channel;
        }
        append(k, c);
        return;
    }
  }

  // The arrays that need it (or all) numbered again by type: data channels keep their LCN.
  void renumber() {
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
      if (touched_[k] == 0 && !renumberAll_) continue;
      int type = 0;
      uint16_t next = me_->firstNumber;
      for (int i = 0; i < me_->counts[k]; ++i) {
        UserChannel *c = me_->arrays[k][i];
        if (c->type != type) {
          type = c->type;
          next = op_ == 25 && type == 1 ? 0 : me_->firstNumber;
        }
        if (c->type == 12 && c->logic_channel != USERCHANNEL_NONE) {
          c->user_channel = c->logic_channel;
          next = c->logic_channel;
        } else {
          c->user_channel = next;
        }
        ++next;
      }
      if (!renumberAll_) return;
    }
  }

  ChannelList *me_;
  int mode_;
  SDTService **services_;
  int count_;
  int renumberAll_;
  int op_;
  const StrategyRow *row_ = nullptr;
  bool restart_ = false;
  int result_ = 0;
  uint16_t next_ = 0;
  int kept_ = 0;
  std::vector<UserChannel *> held_;
  uint16_t touched_[CHANNELLIST_ARRAYS] = {};
  std::vector<uint16_t> bouquetIds_;
};

}  // namespace

int ChannelList_link(ChannelList *me, int mode, SDTService **services, int count, int renumberAll) {
  if (!me || !services) return 0;
  const int result = LinkRun(me, mode, services, std::max(count, 0), renumberAll).run();
  ChannelList_setChannelId(me);
  return result;
}

int ChannelList_linkModuleServices(ChannelList *me, int mode, int renumberAll) {
  SDTService **services = nullptr;
  int32_t count = 0;
  const int answered = ModuleDvb_getValue(1, &services);
  ModuleDvb_getValue(2, &count);
  if (!answered && !services) {
    DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_link: the DVB module's services are not available, the list is kept\n");
    return -1;
  }
  // The link takes the services it uses out of the array it is given: it gets a copy.
  std::vector<SDTService *> copy(services, services + (services ? std::max(count, 0) : 0));
  copy.push_back(nullptr);  // never an empty array: an empty search still links
  return ChannelList_link(me, mode, copy.data(), static_cast<int>(copy.size()) - 1, renumberAll);
}

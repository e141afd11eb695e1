// The sort types of a user's channel list (channel_sort.h).
#include "channel_sort.h"

#include "configure.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "service_validity.h"
#include "user_bat.h"

namespace {

// The labels the choice is logged with, by sort type.
constexpr const char *kNames[] = {
    "unknown sortType",
    "serviceType",
    "serviceType:increase",
    "serviceType:discontinuous_increase",
    "serviceType:logicChannel",
    "serviceType:logicChannel:serviceid",
    "serviceType:logicChannel:serviceid:increase",
    "serviceType:logicChannel:increase",
    "serviceType:logicChannel:HD",
    "serviceType:serviceId",
    "serviceType:serviceId:increase",
    "logicChannel",
    "logicChannel:duplicable",
    "logicChannel:increase",
    "logicChannel:serviceid:increase",
    "unknown sortType",
    "serviceId",
    "serviceId:increase",
    "serviceName",
    "random",
    "unknown sortType",
    "unknown sortType",
    "region:A",
    "region:B",
    "region:C",
    "unknown sortType",
    "unknown sortType",
    "unknown sortType",
    "unknown sortType",
    "unknown sortType",
    "unknown sortType",
    "region:general_order",
    "unknown sortType",
};

const char *nameOf(int type) { return type >= 0 && type <= CHANNEL_SORT_UNKNOWN ? kNames[type] : kNames[0]; }

// A channel type and its array.
struct TypeRow {
  int channelType;
  int index;
};
constexpr TypeRow kTypeRows[] = {{1, 1}, {2, 2}, {3, 3}, {12, 4}, {16, 5}, {0x81, 6}, {6, 7}, {0xFFFE, 8}, {5, 9}};

// The sort types of the first key code's row that do not depend on the further codes.
struct FirstKeyRow {
  int key;
  ChannelSortType type;
};
constexpr FirstKeyRow kFirstKeyRows[] = {{CHANNEL_KEY_SERVICE_NAME, CHANNEL_SORT_NAME},
                                         {CHANNEL_KEY_RANDOM, CHANNEL_SORT_RANDOM},
                                         {CHANNEL_KEY_REGION_A, CHANNEL_SORT_REGION22},
                                         {CHANNEL_KEY_REGION_B, CHANNEL_SORT_REGION23},
                                         {CHANNEL_KEY_REGION_C, CHANNEL_SORT_REGION24},
                                         {CHANNEL_KEY_GENERAL_ORDER, CHANNEL_SORT_REGION31}};

// The operators whose turn replaces "serviceType:logicChannel" by "serviceType:serviceId" while
// the SI manager's properties 639 is set and 638 clear.
constexpr int kServiceIdForLogicOperators[] = {59};

bool serviceIdForLogic(int op) {
  for (int o : kServiceIdForLogicOperators)
    if (o == op) {
      DvbSiManager *si = dvbsi_siManager();
      return dvbsi_intProperty(si, 639) != 0 && dvbsi_intProperty(si, 638) == 0;
    }
  return false;
}

ChannelSortType byServiceType(int k2, int k3, int k4) {
  switch (k2) {
    case CHANNEL_KEY_INCREASE: return CHANNEL_SORT_TYPE_INCREASE;
    case CHANNEL_KEY_DISCONTINUOUS_INCREASE: return CHANNEL_SORT_TYPE_DISCONTINUOUS;
    case CHANNEL_KEY_LOGIC_CHANNEL:
      switch (k3) {
        case CHANNEL_KEY_SERVICE_ID:
          return k4 == CHANNEL_KEY_INCREASE ? CHANNEL_SORT_TYPE_LOGIC_ID_INCREASE : CHANNEL_SORT_TYPE_LOGIC_ID;
        case CHANNEL_KEY_INCREASE: return CHANNEL_SORT_TYPE_LOGIC_INCREASE;
        case CHANNEL_KEY_HD: return CHANNEL_SORT_TYPE_LOGIC_HD;
        default:
          if (serviceIdForLogic(DvbConfig_getOperator())) {
            DVBC_LOG("UserChannel.sortType = %s\n", nameOf(CHANNEL_SORT_TYPE_ID));
            return CHANNEL_SORT_TYPE_ID;
          }
          return CHANNEL_SORT_TYPE_LOGIC;
      }
    case CHANNEL_KEY_SERVICE_ID:
      return k3 == CHANNEL_KEY_INCREASE ? CHANNEL_SORT_TYPE_ID_INCREASE : CHANNEL_SORT_TYPE_ID;
    default: return CHANNEL_SORT_TYPE;
  }
}

ChannelSortType byLogicChannel(int k2, int k3) {
  switch (k2) {
    case CHANNEL_KEY_DUPLICABLE: return CHANNEL_SORT_LOGIC_DUPLICABLE;
    case CHANNEL_KEY_INCREASE: return CHANNEL_SORT_LOGIC_INCREASE;
    case CHANNEL_KEY_SERVICE_ID:
      return k3 == CHANNEL_KEY_INCREASE ? CHANNEL_SORT_LOGIC_ID_INCREASE : CHANNEL_SORT_LOGIC_INCREASE;
    default: return CHANNEL_SORT_LOGIC;
  }
}

ChannelSortType choose(const uint8_t k[4]) {
  switch (k[0]) {
    case CHANNEL_KEY_SERVICE_TYPE: return byServiceType(k[1], k[2], k[3]);
    case CHANNEL_KEY_LOGIC_CHANNEL: return byLogicChannel(k[1], k[2]);
    case CHANNEL_KEY_SERVICE_ID: return k[1] == CHANNEL_KEY_INCREASE ? CHANNEL_SORT_ID_INCREASE : CHANNEL_SORT_ID;
    default:
      for (const FirstKeyRow &r : kFirstKeyRows)
        if (r.key == k[0]) return r.type;
      return CHANNEL_SORT_UNKNOWN;
  }
}

bool inRange(ChannelSortType t, int low, int high) { return t >= low && t <= high; }

}  // namespace

extern "C" ChannelSortType ChannelSortType_fromKeys(uint32_t keys) {
  uint8_t k[CONFIGURE_SORT_KEYS > 4 ? CONFIGURE_SORT_KEYS : 4] = {};
  if (keys == 0) {
    Configure_getValue(Configure_getApi(), 14, k);
  } else {
    for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(keys >> (8 * i));
  }
  const ChannelSortType type = choose(k);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.sortType = %s\n", nameOf(type));
  return ChannelSortType_checkBouquet(type);
}

extern "C" ChannelSortType ChannelSortType_checkBouquet(ChannelSortType type) {
  if (DvbConfig_getOperator() != 34) return type;
  const uint16_t bouquet = GetCaSortBouquetId();
  if (bouquet == 0xFFFF) {
    DVBC_LOG("[RAZEVA][DVBUSER]no bouquet id found!! default to CHANNEL_SORT_ID\n");
    return CHANNEL_SORT_ID;
  }
  bool held = false;
  for (const userdb::BatBouquet &b : userdb::batBouquets()) held = held || b.id == bouquet;
  if (!held) {
    DVBC_LOG("[RAZEVA][DVBUSER]no bouquet found for 0x%x . default use CHANNEL_SORT_ID \n", bouquet);
    return CHANNEL_SORT_ID;
  }
  return type;
}

extern "C" ChannelSortType ChannelSortType_derived(ChannelSortType type) {
  switch (type) {
    case CHANNEL_SORT_TYPE_LOGIC:
    case CHANNEL_SORT_TYPE_LOGIC_INCREASE:
    case CHANNEL_SORT_TYPE_LOGIC_HD: return CHANNEL_SORT_TYPE;
    case CHANNEL_SORT_LOGIC:
    case CHANNEL_SORT_LOGIC_DUPLICABLE: return CHANNEL_SORT_RANDOM;
    default: return type;
  }
}

extern "C" int ChannelSortType_isByType(ChannelSortType t) {
  return inRange(t, 1, 4) || inRange(t, 7, 10) || inRange(t, 22, 24) ? 1 : 0;
}

extern "C" int ChannelSortType_isByLogic(ChannelSortType t) {
  return t == 4 || t == 7 || t == 8 || inRange(t, 11, 14) ? 1 : 0;
}

extern "C" int ChannelList_typeIndex(int channelType) {
  for (const TypeRow &r : kTypeRows)
    if (r.channelType == channelType) return r.index;
  return 0;
}

extern "C" int ChannelList_indexType(int index) {
  for (const TypeRow &r : kTypeRows)
    if (r.index == index) return r.channelType;
  return 0;
}

extern "C" int ChannelList_listIndex(int channelType, ChannelSortType t) {
  return inRange(t, 1, 10) || inRange(t, 22, 24) || t == 31 ? ChannelList_typeIndex(channelType) : 0;
}

extern "C" int GetFirstChannelNumber(int channelType) {
  if (channelType == 3) {
    DVBC_LOG("[RAZEVA][DVBUSER]NEED TO GET TELETEXT FIRST CHANNEL NUMBER!!!!\n");
    return 1;
  }
  const int item = channelType == 1 ? 19 : channelType == 2 ? 20 : channelType == 12 ? 21 : 18;
  int32_t value = 1;
  if (Configure_getValue(Configure_getApi(), item, &value) != 0) value = 1;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.GetFirstChannelNumber the first channel number = %d!\n", value);
  return value;
}

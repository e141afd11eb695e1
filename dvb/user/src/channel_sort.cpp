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

// Any value outside 0 to CHANNEL_SORT_UNKNOWN gets the first label. The upper bound is included,
// so kNames needs an entry for each value up to it, at the position of that value.
const char *nameOf(int type) { return type >= 0 && type <= CHANNEL_SORT_UNKNOWN ? kNames[type] : kNames[0]; }

// A channel type and its array.
struct TypeRow {
  int channelType;
  int index;
};
// Read in both directions, by ChannelList_typeIndex and ChannelList_indexType, so a value should
// appear once in each column: the first matching row wins. Index 0 has no row, as it is the array
// for unlisted types.
constexpr TypeRow kTypeRows[] = {{1, 1}, {2, 2}, {3, 3}, {12, 4}, {16, 5}, {0x81, 6}, {6, 7}, {0xFFFE, 8}, {5, 9}};

// The configuration items of the first channel numbers by channel type; the list's own (type
// 0) and every other type item 18.
struct FirstNumberRow {
  int channelType;
  int item;
};
constexpr FirstNumberRow kFirstNumberRows[] = {{1, 19}, {2, 20}, {12, 21}};
constexpr int kFirstNumberDefaultItem = 18;

// The choice of a sort type by the first four key codes: the first row whose codes match
// wins; kAny matches any code (none included).
constexpr int kAny = -1;
// The codes stand in the order in which the keys were given. They are int rather than bytes so
// that kAny, -1, lies outside the range of a key code.
struct KeyRow {
  int k1, k2, k3, k4;
  ChannelSortType type;
};
// Longer patterns must stand before the shorter ones they extend. With the row of the service type
// alone placed first, every choice that starts with the service type would end as
// CHANNEL_SORT_TYPE. Codes at a kAny position are ignored: the service type followed by the HD key
// has no row of its own and gets CHANNEL_SORT_TYPE.
constexpr KeyRow kKeyRows[] = {
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_INCREASE, kAny, kAny, CHANNEL_SORT_TYPE_INCREASE},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_DISCONTINUOUS_INCREASE, kAny, kAny, CHANNEL_SORT_TYPE_DISCONTINUOUS},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_SERVICE_ID, CHANNEL_KEY_INCREASE,
     CHANNEL_SORT_TYPE_LOGIC_ID_INCREASE},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_SERVICE_ID, kAny, CHANNEL_SORT_TYPE_LOGIC_ID},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_INCREASE, kAny, CHANNEL_SORT_TYPE_LOGIC_INCREASE},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_HD, kAny, CHANNEL_SORT_TYPE_LOGIC_HD},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_LOGIC_CHANNEL, kAny, kAny, CHANNEL_SORT_TYPE_LOGIC},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_SERVICE_ID, CHANNEL_KEY_INCREASE, kAny, CHANNEL_SORT_TYPE_ID_INCREASE},
    {CHANNEL_KEY_SERVICE_TYPE, CHANNEL_KEY_SERVICE_ID, kAny, kAny, CHANNEL_SORT_TYPE_ID},
    {CHANNEL_KEY_SERVICE_TYPE, kAny, kAny, kAny, CHANNEL_SORT_TYPE},
    {CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_DUPLICABLE, kAny, kAny, CHANNEL_SORT_LOGIC_DUPLICABLE},
    {CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_INCREASE, kAny, kAny, CHANNEL_SORT_LOGIC_INCREASE},
    {CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_SERVICE_ID, CHANNEL_KEY_INCREASE, kAny, CHANNEL_SORT_LOGIC_ID_INCREASE},
    {CHANNEL_KEY_LOGIC_CHANNEL, CHANNEL_KEY_SERVICE_ID, kAny, kAny, CHANNEL_SORT_LOGIC_INCREASE},
    {CHANNEL_KEY_LOGIC_CHANNEL, kAny, kAny, kAny, CHANNEL_SORT_LOGIC},
    {CHANNEL_KEY_SERVICE_ID, CHANNEL_KEY_INCREASE, kAny, kAny, CHANNEL_SORT_ID_INCREASE},
    {CHANNEL_KEY_SERVICE_ID, kAny, kAny, kAny, CHANNEL_SORT_ID},
    {CHANNEL_KEY_SERVICE_NAME, kAny, kAny, kAny, CHANNEL_SORT_NAME},
    {CHANNEL_KEY_RANDOM, kAny, kAny, kAny, CHANNEL_SORT_RANDOM},
    {CHANNEL_KEY_REGION_A, kAny, kAny, kAny, CHANNEL_SORT_REGION22},
    {CHANNEL_KEY_REGION_B, kAny, kAny, kAny, CHANNEL_SORT_REGION23},
    {CHANNEL_KEY_REGION_C, kAny, kAny, kAny, CHANNEL_SORT_REGION24},
    {CHANNEL_KEY_GENERAL_ORDER, kAny, kAny, kAny, CHANNEL_SORT_REGION31},
};

// Operators whose "serviceType:logicChannel" becomes "serviceType:serviceId" while the SI
// manager's property 639 is set and 638 clear.
constexpr int kServiceIdForLogicOperators[] = {59};
// Operators whose lists sort by the numbers of the CA sort bouquet, and by service id when the
// BAT does not hold it.
constexpr int kSortBouquetOperators[] = {34};

template <size_t N>
bool listed(const int (&operators)[N], int op) {
  for (int o : operators)
    if (o == op) return true;
  return false;
}

bool serviceIdForLogic() {
  // The operator is tested first, so the SI manager is not asked for anything under other
  // operators.
  if (!listed(kServiceIdForLogicOperators, DvbConfig_getOperator())) return false;
  DvbSiManager *si = dvbsi_siManager();
  return dvbsi_intProperty(si, 639) != 0 && dvbsi_intProperty(si, 638) == 0;
}

bool matches(int want, uint8_t code) { return want == kAny || want == code; }

// Reads exactly four codes, so the caller's buffer must hold at least that many. When no row
// matches, the answer is CHANNEL_SORT_UNKNOWN.
ChannelSortType choose(const uint8_t k[4]) {
  for (const KeyRow &r : kKeyRows) {
    if (!matches(r.k1, k[0]) || !matches(r.k2, k[1]) || !matches(r.k3, k[2]) || !matches(r.k4, k[3])) continue;
    // Replaces the plain CHANNEL_SORT_TYPE_LOGIC; its variants, such as the increasing or HD one,
    // pass through unchanged.
    if (r.type == CHANNEL_SORT_TYPE_LOGIC && serviceIdForLogic()) {
      DVBC_LOG("UserChannel.sortType = %s\n", nameOf(CHANNEL_SORT_TYPE_ID));
      return CHANNEL_SORT_TYPE_ID;
    }
    return r.type;
  }
  return CHANNEL_SORT_UNKNOWN;
}

bool inRange(ChannelSortType t, int low, int high) { return t >= low && t <= high; }

}  // namespace

// The keys are packed with the first code in the lowest byte: 0x0201 gives k[0] = 1 and k[1] = 2.
// Zero stands for "no keys given" and takes the codes from configuration item 14.
extern "C" ChannelSortType ChannelSortType_fromKeys(uint32_t keys) {
  // At least four bytes because choose() reads four, and more when the configuration item holds
  // more. It starts as zeros, so codes that are not written count as absent.
  uint8_t k[CONFIGURE_SORT_KEYS > 4 ? CONFIGURE_SORT_KEYS : 4] = {};
  if (keys == 0) {
    Configure_getValue(Configure_getApi(), 14, k);
  } else {
    for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(keys >> (8 * i));
  }
  const ChannelSortType type = choose(k);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.sortType = %s\n", nameOf(type));
  // The bouquet check comes after the log line, so the sort type in use can differ from the one
  // logged here.
  return ChannelSortType_checkBouquet(type);
}

// Returns the type unchanged for operators outside kSortBouquetOperators. For the others it stands
// only while the sort bouquet can be found, because its numbers give the order.
extern "C" ChannelSortType ChannelSortType_checkBouquet(ChannelSortType type) {
  if (!listed(kSortBouquetOperators, DvbConfig_getOperator())) return type;
  // 0xFFFF is the answer for "no bouquet id".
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

// ChannelList_update applies this to a common user's list when the sort type comes from the
// configuration and not from given keys. Types without a case, such as
// CHANNEL_SORT_LOGIC_INCREASE, come back as they are.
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

// Not interchangeable with the test in ChannelList_listIndex: types 5, 6 and 31 answer 0 here but
// still split the list into arrays there. The ranges use the numeric values of the sort types, so
// renumbering the enum changes the answer.
extern "C" int ChannelSortType_isByType(ChannelSortType t) {
  return inRange(t, 1, 4) || inRange(t, 7, 10) || inRange(t, 22, 24) ? 1 : 0;
}

// Types 4, 7 and 8 answer 1 here and in ChannelSortType_isByType as well, so the two tests do not
// exclude each other.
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

// A sort that groups by type gives each channel type its array; the other sorts keep all channels
// in array 0. Channel type 12 goes to array 4 under sort type 4, but to array 0 under sort type
// 11. After a change of sort type ChannelList_update moves the channels by this answer.
extern "C" int ChannelList_listIndex(int channelType, ChannelSortType t) {
  return inRange(t, 1, 10) || inRange(t, 22, 24) || t == 31 ? ChannelList_typeIndex(channelType) : 0;
}

// Type 3 answers 1 without asking the configuration.
extern "C" int GetFirstChannelNumber(int channelType) {
  if (channelType == 3) {
    DVBC_LOG("[RAZEVA][DVBUSER]NEED TO GET TELETEXT FIRST CHANNEL NUMBER!!!!\n");
    return 1;
  }
  int item = kFirstNumberDefaultItem;
  // Type 2 reads item 20; type 5 has no row and reads the default item 18.
  for (const FirstNumberRow &r : kFirstNumberRows)
    if (r.channelType == channelType) item = r.item;
  int32_t value = 1;
  // A non-zero answer counts as a failed read, and the value is set to 1 again in case the call
  // had already written to it.
  if (Configure_getValue(Configure_getApi(), item, &value) != 0) value = 1;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.GetFirstChannelNumber the first channel number = %d!\n", value);
  return value;
}

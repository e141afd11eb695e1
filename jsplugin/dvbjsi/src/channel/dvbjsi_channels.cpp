// Channels: one user's channel list as a page sees it. The object holds only the user id and a
// list kind; every member asks the user database when it runs, and hands out Channel objects
// made from exactly the records the core reports.
#include "dvbjsi_channel.h"

#include "dvbc_query.h"
#include "dvbc_shell.h"
#include "dvbjsi_helpers.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

ClassSlot g_channels{&kChannelsDefinition};

constexpr size_t kTextSize = 260;   // search and sort texts
constexpr size_t kPasswordSize = 32; // 31 bytes and the terminator
constexpr size_t kOrderSize = 10;   // "ASC"/"DESC" read as at most 9 bytes
constexpr uint32_t kMaxArray = 32;  // sort and filter arrays
constexpr int kMaxChannels = 65535; // the most records a list member allocates
constexpr int kMaxContentTypes = 64;
constexpr int kMaxBouquets = 256;
constexpr int kMaxBouquetServices = 4096;

// The core's list kinds and keys.
constexpr uint32_t kKindContent = 2, kKindDeleted = 3, kKindSearch = 4, kKindStatistic = 5, kKindNew = 6;
constexpr uint32_t kKeyFavorite = 0x10003, kKeyBouquet = 0x10009;
constexpr uint32_t kSearchContains = 0x30001, kSearchBegins = 0x30002;
constexpr int kKeyChannelId = 1025, kKeyServiceId = 1026, kKeyLogical = 1027;
constexpr int kSaveOp = 51, kSortOp = 50, kSaveChannels = 7, kRestoreChannels = 6;
constexpr int kNumberDisplay = 7;

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

const ChannelsRecord *recordIn(JSObjectRef object) {
  return object ? static_cast<const ChannelsRecord *>(privateOf(object, g_channels)) : nullptr;
}
uint16_t userOf(const ChannelsRecord &r) { return static_cast<uint16_t>(r.userId & 0xFFFFu); }

JSValueRef channelOrUndefined(JSContextRef ctx, const BrellianChannel &record) {
  JSObjectRef object = Channel_makeObject(ctx, &record);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

// An array of one Channel per record, at most `count` of them.
JSValueRef channelArray(JSContextRef ctx, const std::vector<BrellianChannel> &records, int count) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  const int n = count < 0 ? 0 : (count > static_cast<int>(records.size()) ? static_cast<int>(records.size()) : count);
  for (int i = 0; array && i < n; ++i) {
    JSObjectRef c = Channel_makeObject(ctx, &records[static_cast<size_t>(i)]);
    if (!c) break;
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), c, nullptr);
  }
  return array ? static_cast<JSValueRef>(array) : null(ctx);
}

// The whole list's count, which sizes every buffer a member hands to the core.
int listCount(const ChannelsRecord &r) {
  const int n = channelFronts().getChannels(userOf(r), nullptr, 0, 0, nullptr);
  return n < 0 ? 0 : (n > kMaxChannels ? kMaxChannels : n);
}

// A list member: the count first (none: an empty array without a second call), then that many
// records filled by the core, of which only those it reports are wrapped.
JSValueRef listOf(JSContextRef ctx, const ChannelsRecord &r, uint32_t kind, const ChannelFilter *filter) {
  const int n = listCount(r);
  if (n == 0) return emptyArray(ctx);
  std::vector<BrellianChannel> records(static_cast<size_t>(n));
  const int m = channelFronts().getChannels(userOf(r), records.data(), n, static_cast<int>(kind), filter);
  return channelArray(ctx, records, m);
}

// Members of every list kind, and of list kind 0 only.
template <typename Run>
JSValueRef withList(JSContextRef, JSObjectRef object, JSValueRef none, Run run) {
  const ChannelsRecord *r = recordIn(object);
  return r ? run(*r) : none;
}
template <typename Run>
JSValueRef withWholeList(JSContextRef, JSObjectRef object, JSValueRef none, Run run) {
  const ChannelsRecord *r = recordIn(object);
  return r && r->kind == 0 ? run(*r) : none;
}

// The second key, third key and sort word of a list method's optional text.
struct TextKeys {
  const char *text;
  uint32_t key1, restriction, extra;
};
constexpr TextKeys kTextKeys[] = {
    {"favorite", 0x10003, 0, 0}, {"not favorite", 0x10004, 0, 0}, {"sort favorite", 0x10003, 0, 1},
    {"locked", 0x10005, 1, 0},   {"hide", 0x10006, 1, 0},         {"chi", 0x10007, 1, 0},
    {"eng", 0x10008, 1, 0},      {"HDTV", 0x1000A, 0, 0},         {"SDTV", 0x1000B, 0, 0},
};

JSValueRef typeList(JSContextRef ctx, JSObjectRef object, uint32_t key0, size_t argc, const JSValueRef argv[],
                    JSValueRef *exception) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) {
    ChannelFilter filter{};
    filter.key0 = key0;
    if (argc >= 1 && jscore_value_is_string(ctx, argv[0])) {
      char text[kTextSize];
      readText(ctx, argv[0], text, sizeof text, exception);
      for (const TextKeys &k : kTextKeys)
        if (std::strcmp(k.text, text) == 0) {
          filter.key1 = k.key1;
          filter.restriction = k.restriction;
          filter.extra = k.extra;
          break;
        }
    }
    return listOf(ctx, r, r.kind, &filter);
  });
}

JSValueRef favoriteList(JSContextRef ctx, JSObjectRef object, uint32_t key0, size_t argc, const JSValueRef argv[],
                        JSValueRef *exception) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1 || argc > 2) return emptyArray(ctx);
    const int32_t group = readInt32(ctx, argv[0], exception);
    int32_t level = 0;
    if (argc == 2) {
      level = readInt32(ctx, argv[1], exception);
      if (level < 1 || level > 3) return emptyArray(ctx);
    }
    ChannelFilter filter{};
    filter.key0 = key0;
    filter.key1 = kKeyFavorite;
    filter.value = static_cast<uint32_t>(group) * 0x10000u + static_cast<uint32_t>(level);
    return listOf(ctx, r, r.kind, &filter);
  });
}

uint32_t bouquetTypeKey(int32_t type) {
  switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 0x10001;
    case 12: return 12;
    case 129: return 129;
    default: return 0;
  }
}

JSValueRef bouquetList(JSContextRef ctx, JSObjectRef object, uint32_t order, size_t argc, const JSValueRef argv[],
                       JSValueRef *exception) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1 || argc > 2) return emptyArray(ctx);
    ChannelFilter filter{};
    filter.key0 = kKeyBouquet;
    filter.value = readId16(ctx, argv[0], exception);
    filter.restriction = argc == 2 ? bouquetTypeKey(readInt32(ctx, argv[1], exception)) : 0;
    filter.extra = order;
    return listOf(ctx, r, r.kind, &filter);
  });
}

JSValueRef nameSearch(JSContextRef ctx, const ChannelsRecord &r, uint32_t how, JSValueRef textValue, uint32_t typeKey,
                      JSValueRef *exception) {
  char text[kTextSize];
  readText(ctx, textValue, text, sizeof text, exception);
  ChannelFilter filter{};
  filter.key0 = how;
  filter.value = reinterpret_cast<uintptr_t>(text);
  filter.restriction = typeKey;
  return listOf(ctx, r, kKindSearch, &filter);
}

// The change-list codes of up/down (general lists) and favoriteUp/favoriteDown.
int stepCode(int32_t list, bool favorite) {
  switch (list) {
    case 1: return favorite ? 18 : 2;
    case 2: return favorite ? 19 : 3;
    case 3: return favorite ? 21 : 5;
    case 128: return favorite ? 20 : 4;
    default: return favorite ? 17 : 1;
  }
}

void step(int code, int direction) {
  if (channelFronts().stepChannel) {
    channelFronts().stepChannel(code, direction);
    return;
  }
  static bool logged = false;
  if (!logged) {
    logged = true;
    DVBJSI_LOG("[DVBJSI] the channel step is not in the box\n");
  }
}

JSValueRef moveList(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], JSValueRef *exception,
                    bool favorite, int direction) {
  return withWholeList(ctx, object, null(ctx), [&](const ChannelsRecord &) {
    if (favorite && argc != 1) return null(ctx);
    const int code = argc >= 1 ? stepCode(readInt32(ctx, argv[0], exception), favorite) : 0;
    step(code, direction);
    return null(ctx);
  });
}

// An array argument's length, at most `cap` (0 when not an array).
uint32_t arrayLength(JSContextRef ctx, JSValueRef value, uint32_t cap) {
  const unsigned n = jscore_value_get_array_length(ctx, value);
  return n > cap ? cap : n;
}
JSValueRef elementAt(JSContextRef ctx, JSValueRef array, uint32_t i) {
  return jscore_object_get_property_at_index(ctx, jscore_value_to_object(ctx, array, nullptr), i, nullptr);
}

bool isNumber(JSContextRef ctx, JSValueRef v) { return jscore_value_is_number(ctx, v); }

}  // namespace

void Channels_finalize(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

#define DVBJSI_CHANNELS_GETTER(member) \
  JSValueRef Channels_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_CHANNELS_METHOD(member)                                                                          \
  JSValueRef Channels_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,            \
                                    const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

DVBJSI_CHANNELS_GETTER(length) {
  return withList(ctx, object, undefined(ctx), [&](const ChannelsRecord &r) {
    const int n = channelFronts().getChannels(userOf(r), nullptr, 0, static_cast<int>(r.kind), nullptr);
    return number(ctx, n < 0 ? 0 : n);
  });
}

// The channel password is the parental-lock PIN: it is never handed to a page. A page checks a
// typed PIN with checkPassword.
DVBJSI_CHANNELS_GETTER(password) {
  (void)object;
  return undefined(ctx);
}
bool Channels_set_password(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const ChannelsRecord *r = recordIn(object);
  if (!r) return false;
  DvbUserRecord user{};
  const bool found = channelFronts().userById(userOf(*r), &user) == 1;
  std::memset(user.password, 0, sizeof user.password);
  std::memset(user.channelPassword, 0, sizeof user.channelPassword);
  if (!found) return false;
  char secret[kPasswordSize];
  readText(ctx, value, secret, sizeof secret, exception);
  std::memcpy(user.channelPassword, secret, std::strlen(secret));
  channelFronts().updateUser(&user);
  std::memset(user.channelPassword, 0, sizeof user.channelPassword);
  std::memset(secret, 0, sizeof secret);
  return true;
}

DVBJSI_CHANNELS_METHOD(checkPassword) {
  const ChannelsRecord *r = recordIn(object);
  if (!r || argc != 1 || !jscore_value_is_string(ctx, argv[0])) return number(ctx, 0);
  char typed[kPasswordSize * 2];
  readText(ctx, argv[0], typed, sizeof typed, exception);
  const int ok = channelFronts().checkPassword(userOf(*r), 1, typed) == 1 ? 1 : 0;
  std::memset(typed, 0, sizeof typed);
  return number(ctx, ok);
}

DVBJSI_CHANNELS_GETTER(contentTypes) {
  return withList(ctx, object, undefined(ctx), [&](const ChannelsRecord &) -> JSValueRef {
    uint16_t ids[kMaxContentTypes] = {};
    const int n = channelFronts().contentTypes(ids, kMaxContentTypes);
    if (n <= 0) return undefined(ctx);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    for (int i = 0; array && i < n && i < kMaxContentTypes; ++i)
      jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), number(ctx, ids[i]), nullptr);
    return array ? static_cast<JSValueRef>(array) : undefined(ctx);
  });
}

// The sort-key and filter-type constants are the core's to supply; this core supplies none, so
// each reads the preset 0.
#define DVBJSI_CHANNELS_CONSTANT(member) \
  DVBJSI_CHANNELS_GETTER(member) { return withList(ctx, object, undefined(ctx), [&](const ChannelsRecord &) { return number(ctx, 0); }); }
DVBJSI_CHANNELS_CONSTANT(SORTKEY_SERVICEID)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_TSID)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_BOUQUETID)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_SERVICETYPE)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_LOGICNUM)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_SERVICENAME)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_FTA_SCR)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_SDTLOGICNUM)
DVBJSI_CHANNELS_CONSTANT(SORTKEY_BATLOGICNUM)
DVBJSI_CHANNELS_CONSTANT(FILTER_TYPE_SERVICETYPE)
DVBJSI_CHANNELS_CONSTANT(FILTER_TYPE_FAV)
DVBJSI_CHANNELS_CONSTANT(FILTER_TYPE_BAT)
DVBJSI_CHANNELS_CONSTANT(FILTER_TYPE_FTA)
#undef DVBJSI_CHANNELS_CONSTANT

// ---- channel-returning members ------------------------------------------------------------

DVBJSI_CHANNELS_METHOD(getAt) {
  return withList(ctx, object, undefined(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1) return undefined(ctx);
    const int32_t index = readInt32(ctx, argv[0], exception);
    if (index < 0) return undefined(ctx);
    BrellianChannel record{};
    if (channelFronts().channelAt(userOf(r), index, 0, &record) != 1) return undefined(ctx);
    return channelOrUndefined(ctx, record);
  });
}

DVBJSI_CHANNELS_METHOD(getListByServiceType) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1) return emptyArray(ctx);
    ChannelFilter filter{};
    filter.key0 = static_cast<uint32_t>(readInt32(ctx, argv[0], exception));
    return listOf(ctx, r, r.kind, &filter);
  });
}

#define DVBJSI_CHANNELS_TYPE_LIST(member, key) \
  DVBJSI_CHANNELS_METHOD(member) { return typeList(ctx, object, key, argc, argv, exception); }
DVBJSI_CHANNELS_TYPE_LIST(getVideoList, 1)
DVBJSI_CHANNELS_TYPE_LIST(getAudioList, 2)
DVBJSI_CHANNELS_TYPE_LIST(getAVList, 0x10001)
DVBJSI_CHANNELS_TYPE_LIST(getMosaicList, 6)
DVBJSI_CHANNELS_TYPE_LIST(getOCList, 12)
DVBJSI_CHANNELS_TYPE_LIST(getAVOCList, 0x10002)
#undef DVBJSI_CHANNELS_TYPE_LIST

DVBJSI_CHANNELS_METHOD(getFavoriteList) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1) return emptyArray(ctx);
    ChannelFilter filter{};
    filter.key0 = kKeyFavorite;
    filter.value = static_cast<uint32_t>(readInt32(ctx, argv[0], exception));
    return listOf(ctx, r, r.kind, &filter);
  });
}
DVBJSI_CHANNELS_METHOD(getFavoriteVideoList) { return favoriteList(ctx, object, 1, argc, argv, exception); }
DVBJSI_CHANNELS_METHOD(getFavoriteAudioList) { return favoriteList(ctx, object, 2, argc, argv, exception); }
DVBJSI_CHANNELS_METHOD(getFavoriteAVList) { return favoriteList(ctx, object, 0x10001, argc, argv, exception); }

DVBJSI_CHANNELS_METHOD(getChannelsByContentType) {
  return withWholeList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1) return emptyArray(ctx);
    const int32_t type = readInt32(ctx, argv[0], exception);
    if (type < 0 || type >= 256) return emptyArray(ctx);
    ChannelFilter filter{};
    filter.key0 = static_cast<uint32_t>(type);
    return listOf(ctx, r, kKindContent, &filter);
  });
}

DVBJSI_CHANNELS_METHOD(bouquetSortByServiceId) { return bouquetList(ctx, object, 0x20003, argc, argv, exception); }
DVBJSI_CHANNELS_METHOD(bouquetSortByLogicChannel) { return bouquetList(ctx, object, 0x20002, argc, argv, exception); }
DVBJSI_CHANNELS_METHOD(bouquetSortByRandom) { return bouquetList(ctx, object, 0x20001, argc, argv, exception); }

DVBJSI_CHANNELS_METHOD(getDeleteList) {
  (void)argc, (void)argv, (void)exception;
  return withWholeList(ctx, object, emptyArray(ctx),
                       [&](const ChannelsRecord &r) { return listOf(ctx, r, kKindDeleted, nullptr); });
}

DVBJSI_CHANNELS_METHOD(searchByName) {
  return withWholeList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1 || argc > 2) return emptyArray(ctx);
    uint32_t typeKey = 0;
    if (argc == 2) {
      const int32_t type = readInt32(ctx, argv[1], exception);
      for (int32_t known : {1, 2, 5, 6, 12, 240})
        if (type == known) typeKey = static_cast<uint32_t>(type);
    }
    return nameSearch(ctx, r, kSearchContains, argv[0], typeKey, exception);
  });
}
DVBJSI_CHANNELS_METHOD(leftSearchByName) {
  return withWholeList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1) return emptyArray(ctx);
    return nameSearch(ctx, r, kSearchBegins, argv[0], 0, exception);
  });
}

// The valid, shown channels of the first bouquet whose name equals the text, in its order.
DVBJSI_CHANNELS_METHOD(searchByContentType) {
  return withWholeList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1 || !jscore_value_is_string(ctx, argv[0])) return emptyArray(ctx);
    char wanted[kTextSize];
    readText(ctx, argv[0], wanted, sizeof wanted, exception);
    uint16_t ids[kMaxBouquets] = {};
    const int bouquets = channelFronts().bouquetIds(ids, kMaxBouquets);
    std::vector<BrellianChannel> found;
    for (int i = 0; i < bouquets && i < kMaxBouquets; ++i) {
      char name[kTextSize] = {};
      if (channelFronts().bouquetName(ids[i], nullptr, name, static_cast<int>(sizeof name)) <= 0) continue;
      name[sizeof name - 1] = '\0';
      if (std::strcmp(name, wanted) != 0) continue;
      int count = channelFronts().bouquetServices(ids[i], nullptr, 0);
      count = count > kMaxBouquetServices ? kMaxBouquetServices : count;
      if (count > 0) {
        std::vector<DvbShellBouquetService> services(static_cast<size_t>(count));
        const int got = channelFronts().bouquetServices(ids[i], services.data(), count);
        for (int k = 0; k < got && k < count; ++k) {
          const DvbShellBouquetService &s = services[static_cast<size_t>(k)];
          BrellianChannel c{};
          if (channelFronts().byService(userOf(r), s.originalNetworkId, s.transportStreamId, s.serviceId, &c) != 1)
            continue;
          if ((c.flags & BRELLIAN_CHANNEL_VALID) && !(c.flags & (BRELLIAN_CHANNEL_HIDE | BRELLIAN_CHANNEL_DELETE)))
            found.push_back(c);
        }
      }
      break;
    }
    return channelArray(ctx, found, static_cast<int>(found.size()));
  });
}

DVBJSI_CHANNELS_METHOD(getStatisticFavorites) {
  (void)argc, (void)argv, (void)exception;
  return withWholeList(ctx, object, emptyArray(ctx),
                       [&](const ChannelsRecord &r) { return listOf(ctx, r, kKindStatistic, nullptr); });
}

DVBJSI_CHANNELS_METHOD(getNewChannels) {
  return withWholeList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) {
    ChannelFilter filter{};
    if (argc >= 1) {
      const int32_t type = readInt32(ctx, argv[0], exception);
      for (int32_t known : {1, 2, 3, 6, 12})
        if (type == known) filter.key0 = static_cast<uint32_t>(type);
    }
    return listOf(ctx, r, kKindNew, &filter);
  });
}

DVBJSI_CHANNELS_METHOD(getChannelByNum) {
  return withWholeList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1 || argc > 2) return emptyArray(ctx);
    const uint16_t wanted = static_cast<uint16_t>(readInt32(ctx, argv[0], exception));
    uint32_t key = 0;
    if (argc == 2) {
      const int32_t type = readInt32(ctx, argv[1], exception);
      for (int32_t known : {1, 2, 6, 12, 129})
        if (type == known) key = static_cast<uint32_t>(type);
      if (type == 3) key = 0x10001;
    }
    BrellianChannel record{};
    if (channelFronts().byNumber(userOf(r), key, wanted, &record) != 1) return emptyArray(ctx);
    return channelOrUndefined(ctx, record);
  });
}

// A lookup by key finds a channel only when the core answers a positive count: 0 and -1 are
// none, and no record the core did not fill is wrapped.
JSValueRef byKey(JSContextRef ctx, JSObjectRef object, int key, size_t argc, const JSValueRef argv[],
                 JSValueRef *exception) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1) return emptyArray(ctx);
    BrellianChannel record{};
    const int found = channelFronts().byKey(userOf(r), key, static_cast<uint32_t>(readInt32(ctx, argv[0], exception)),
                                            &record);
    if (found <= 0) return emptyArray(ctx);
    return channelOrUndefined(ctx, record);
  });
}
DVBJSI_CHANNELS_METHOD(getChannelByChannelId) { return byKey(ctx, object, kKeyChannelId, argc, argv, exception); }
DVBJSI_CHANNELS_METHOD(getChannelByServiceId) { return byKey(ctx, object, kKeyServiceId, argc, argv, exception); }

DVBJSI_CHANNELS_METHOD(getChannelByLogicalId) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1 || !isNumber(ctx, argv[0])) {
      DVBJSI_LOG("[DVBJSI][O_CHANNEL][Channels, getChannelByLogicalId] error it maybe argumentCount is not 1 or "
                 "arguments[0] is not a digital pelease check page\n");
      return emptyArray(ctx);
    }
    const int n = listCount(r);
    if (n == 0) return emptyArray(ctx);
    std::vector<BrellianChannel> records(static_cast<size_t>(n));
    const int found = channelFronts().byKey(userOf(r), kKeyLogical,
                                            static_cast<uint32_t>(readInt32(ctx, argv[0], exception)), records.data());
    if (found <= 0) return emptyArray(ctx);
    return channelArray(ctx, records, found);
  });
}

DVBJSI_CHANNELS_METHOD(filter) {
  return withList(ctx, object, emptyArray(ctx), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 4) return emptyArray(ctx);
    int32_t keys[kMaxArray] = {}, values[kMaxArray] = {};
    const uint32_t nk = arrayLength(ctx, argv[0], kMaxArray), nv = arrayLength(ctx, argv[1], kMaxArray);
    for (uint32_t i = 0; i < nk; ++i) keys[i] = readInt32(ctx, elementAt(ctx, argv[0], i), exception);
    for (uint32_t i = 0; i < nv; ++i) values[i] = readInt32(ctx, elementAt(ctx, argv[1], i), exception);
    ChannelFilter filter{};
    filter.key0 = static_cast<uint32_t>(keys[0]);
    filter.key1 = static_cast<uint32_t>(keys[1]);
    filter.value = static_cast<uint32_t>(values[0]);
    filter.restriction = static_cast<uint32_t>(readInt32(ctx, argv[2], exception));
    filter.extra = static_cast<uint16_t>(readInt32(ctx, argv[3], exception));
    const int n = listCount(r);
    if (n == 0) return emptyArray(ctx);
    std::vector<BrellianChannel> records(static_cast<size_t>(n));
    const int found = channelFronts().filterChannel(userOf(r), records.data(), n, &filter);
    return channelArray(ctx, records, found);
  });
}

DVBJSI_CHANNELS_METHOD(getTSTVList) {
  (void)object, (void)argc, (void)argv, (void)exception;
  return null(ctx);
}

// ---- moving, changing and keeping the list ----------------------------------------------

DVBJSI_CHANNELS_METHOD(up) { return moveList(ctx, object, argc, argv, exception, false, '+'); }
DVBJSI_CHANNELS_METHOD(down) { return moveList(ctx, object, argc, argv, exception, false, '-'); }
DVBJSI_CHANNELS_METHOD(favoriteUp) { return moveList(ctx, object, argc, argv, exception, true, '+'); }
DVBJSI_CHANNELS_METHOD(favoriteDown) { return moveList(ctx, object, argc, argv, exception, true, '-'); }

DVBJSI_CHANNELS_METHOD(numberDisplay) {
  return withList(ctx, object, null(ctx), [&](const ChannelsRecord &) {
    if (argc == 1) fronts().playCtrl(kNumberDisplay, static_cast<uintptr_t>(readFlag(ctx, argv[0], exception)));
    return null(ctx);
  });
}

// Adds a channel for the service of a Channel that is not in the database yet.
DVBJSI_CHANNELS_METHOD(add) {
  return withWholeList(ctx, object, number(ctx, 0), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1) return number(ctx, 0);
    auto *channel = static_cast<BrellianChannel *>(recordOf(ctx, argv[0], {&channelClass()}));
    if (!channel || channel->channelId != 0) return number(ctx, 0);
    return number(ctx, channelFronts().addChannel(userOf(r), channel) == 1 ? 1 : 0);
  });
}

JSValueRef deleteAt(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], JSValueRef *exception,
                    bool logged) {
  return withWholeList(ctx, object, number(ctx, 0), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc < 1) return number(ctx, 0);
    const int32_t index = readInt32(ctx, argv[0], exception);
    if (logged) DVBJSI_LOG("[DVBJSI][O_CHANNLE][Channel, del] index = %d\n", index);
    if (index < 0) return number(ctx, 0);
    BrellianChannel record{};
    if (channelFronts().channelAt(userOf(r), index, 0, &record) != 1) return number(ctx, 0);
    return number(ctx, channelFronts().deleteChannel(userOf(r), &record) == 1 ? 1 : 0);
  });
}
DVBJSI_CHANNELS_METHOD(delete) { return deleteAt(ctx, object, argc, argv, exception, false); }
DVBJSI_CHANNELS_METHOD(del) { return deleteAt(ctx, object, argc, argv, exception, true); }

DVBJSI_CHANNELS_METHOD(save) {
  (void)argc, (void)argv, (void)exception;
  return withList(ctx, object, number(ctx, 0), [&](const ChannelsRecord &r) {
    if (r.kind != 0) return number(ctx, 0);
    DvbUserSaveRequest request{static_cast<int32_t>(userOf(r)), kSaveChannels};
    channelFronts().dataControl(kSaveOp, reinterpret_cast<uintptr_t>(&request));
    return number(ctx, 1);
  });
}

#define DVBJSI_CHANNELS_STATUS(member, call)                                                       \
  DVBJSI_CHANNELS_METHOD(member) {                                                                 \
    (void)argc, (void)argv, (void)exception;                                                       \
    return withWholeList(ctx, object, number(ctx, 0), [&](const ChannelsRecord &r) {               \
      const uint16_t user = userOf(r);                                                             \
      return number(ctx, (call) == 1 ? 1 : 0);                                                     \
    });                                                                                            \
  }
DVBJSI_CHANNELS_STATUS(restore, channelFronts().restore(user, kRestoreChannels))
DVBJSI_CHANNELS_STATUS(resetProperties, channelFronts().resetProperties(user))
DVBJSI_CHANNELS_STATUS(deleteAllFavorites, channelFronts().deleteAllFavorites(user))
DVBJSI_CHANNELS_STATUS(resetList, channelFronts().sortChannel(user, "self"))
#undef DVBJSI_CHANNELS_STATUS

DVBJSI_CHANNELS_METHOD(deleteAll) {
  return withWholeList(ctx, object, null(ctx), [&](const ChannelsRecord &r) {
    const int32_t which = argc >= 1 ? readInt32(ctx, argv[0], exception) : 0;
    if (which == 0) channelFronts().deleteAll(userOf(r), 1);
    else if (which == 1) channelFronts().deleteAll(userOf(r), 0);
    return null(ctx);
  });
}

DVBJSI_CHANNELS_METHOD(channelSort) {
  return withWholeList(ctx, object, number(ctx, 0), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 1) return number(ctx, 0);
    char settings[kTextSize];
    readText(ctx, argv[0], settings, sizeof settings, exception);
    return number(ctx, channelFronts().sortChannel(userOf(r), settings) == 1 ? 1 : 0);
  });
}

// The sort request: at most 32 keys and orders ("ASC" 0, "DESC" 1), handed to the core's shell
// loop.
DVBJSI_CHANNELS_METHOD(sort) {
  return withList(ctx, object, null(ctx), [&](const ChannelsRecord &r) {
    if (argc < 2) {
      DVBJSI_LOG("[JS_PLUGIN][DVB_JSI][O_CHANNEL] Channels, sort argumentcount is not 4 please check page\n");
      return null(ctx);
    }
    DvbChannelSortRequest request{};
    request.userId = userOf(r);
    if (argc == 4) {
      request.value = readInt32(ctx, argv[2], exception);
      request.tag = readInt32(ctx, argv[3], exception);
    }
    const uint32_t nk = arrayLength(ctx, argv[0], kMaxArray), no = arrayLength(ctx, argv[1], kMaxArray);
    for (uint32_t i = 0; i < nk; ++i) request.keys[i] = readInt32(ctx, elementAt(ctx, argv[0], i), exception);
    for (uint32_t i = 0; i < no; ++i) {
      char order[kOrderSize];
      readText(ctx, elementAt(ctx, argv[1], i), order, sizeof order, exception);
      request.orders[i] = strcasecmp(order, "DESC") == 0 ? 1 : 0;
    }
    channelFronts().dataControl(kSortOp, reinterpret_cast<uintptr_t>(&request));
    return null(ctx);
  });
}

JSValueRef resortList(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], JSValueRef *exception) {
  return withList(ctx, object, number(ctx, 0), [&](const ChannelsRecord &r) -> JSValueRef {
    if (argc != 2 || !isNumber(ctx, argv[0]) || !isNumber(ctx, argv[1])) {
      DVBJSI_LOG("[DVBJSI][O_CHANNEL][Channels, resort] error!! it maybe argumentCount is not 2 or arguments[0] is "
                 "not a digital pelease check page\n");
      return number(ctx, 0);
    }
    BrellianChannel record{};
    record.userChannel = static_cast<uint16_t>(readInt32(ctx, argv[0], exception));
    channelFronts().resortChannels(userOf(r), &record, readInt32(ctx, argv[1], exception));
    return number(ctx, 1);
  });
}
DVBJSI_CHANNELS_METHOD(resort) { return resortList(ctx, object, argc, argv, exception); }
DVBJSI_CHANNELS_METHOD(insert) { return resortList(ctx, object, argc, argv, exception); }

#undef DVBJSI_CHANNELS_GETTER
#undef DVBJSI_CHANNELS_METHOD

namespace {

const ChannelFronts kRealChannelFronts = {
    User_getCurrentUser,   User_getUserById,        User_updateUser,         User_checkPassword,
    UserChannel_get,       UserChannel_update,      UserChannel_getString,   UserChannel_setString,
    UserChannel_getVideoStatus, UserChannel_getUserIds, UserChannel_addUserId, UserChannel_deleteUserId,
    UserChannel_Get_invokeCtrl, UserChannel_playLyric, User_getChannelVolume, User_setChannelVolume,
    User_getChannels,      User_getChannelByService, User_getChannelAt,     User_getChannelByNum,
    User_getChannelByKey,  User_addChannel,         User_deleteChannel,      User_deleteAllChannels,
    User_deleteAllFavorites, User_resetProperties,  User_sortChannel,        User_restore,
    User_setSortKey,       User_setFilterType,      User_filterChannel,      User_resortChannels,
    DVBSI_dataControl,     DVBSI_getContentTypes,   DVBSI_getBouquetIds,     DVBSI_getBouquetName,
    DVBSI_getBouquetServices, User_stepChannel};
ChannelFronts g_channelFronts = kRealChannelFronts;

}  // namespace

ChannelFronts &channelFronts() { return g_channelFronts; }
const ChannelFronts &realChannelFronts() { return kRealChannelFronts; }

}  // namespace dvbjsi

extern "C" JSObjectRef Channels_makeObject(JSContextRef ctx, const void *record) {
  using namespace dvbjsi;
  if (!record) return nullptr;
  JSClassRef handle = classHandle(g_channels);
  void *copy = handle ? allocate(1, sizeof(ChannelsRecord)) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(copy, record, sizeof(ChannelsRecord));
  jscore_report_extra_memory_cost(ctx, sizeof(ChannelsRecord));
  JSObjectRef object = jscore_object_make(ctx, handle, copy);
  if (!object) release(copy);
  return object;
}

JSObjectRef dvbjsi::channelsWithoutRecord(JSContextRef ctx) {
  JSClassRef handle = classHandle(g_channels);
  return handle ? jscore_object_make(ctx, handle, nullptr) : nullptr;
}

extern "C" void Channels_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::g_channels); }

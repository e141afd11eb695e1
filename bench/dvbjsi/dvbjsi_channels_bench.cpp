// A channel list page on open, through the bridge: a trusted page calls
// channels.getVideoList() over a user list of 1,000 TV channels and reads every channel's name
// and userChannel (1 call and 2,000 property gets, each a round trip). Beside it: the user
// database's User_getChannels of the same list alone (count and fill: the floor) and one
// property get alone. The channels are made by the real user database (its manager loaded as at
// start-up, one channel per service in the administrator's list) and read through the real
// channel fronts. The box-side list counts the records' bytes copied and the SDK heap's peak.
// Run: build/bench/dvbjsi/dvbjsi_channels_bench
#include "dvbjsi_bench_page.h"
#include "channel/dvbjsi_channel.h"
#include "channel_list.h"
#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "dvbcore_mem.h"
#include "dvbjsi_helpers.h"
#include "sdk_ini.h"
#include "user_channel.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 1000;
constexpr int kRoundTrips = 1 + 2 * kChannels;

size_t g_bytesCopied = 0;
int countedChannels(uint16_t userId, BrellianChannel *records, int capacity, int mode, const ChannelFilter *filter) {
  const int n = dvbjsi::realChannelFronts().getChannels(userId, records, capacity, mode, filter);
  if (records && n > 0) g_bytesCopied += static_cast<size_t>(n) * sizeof(BrellianChannel);
  return n;
}

uint16_t g_userId = 0;
int initObjects(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  dvbjsi::ChannelsRecord mine{g_userId, 0};
  dvbjsibench::put(ctx, holder, "channels", Channels_makeObject(ctx, &mine));
  dvbjsibench::putPlain(ctx, holder);
  return 0;
}

// The user database as at a start of the box, with the administrator's list holding one TV
// channel per service, numbered 1 to 1,000 and named as an SDT names them. It is made before
// the bridge pair, whose page objects are made for the current user.
struct Database {
  Database() {
    dvbjsibench::startInFolder("dvbjsi-channels-bench");
    Configure_initialize();
    manager = UserManager_create();
    UserManager_loadUsers(manager);
    DvbUserDb_install();
    DvbUserRecord user{};
    if (dvbjsi::realChannelFronts().currentUser(&user) > 0) g_userId = user.id;
    auto *list = static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList);
    names.resize(kChannels);
    for (int i = 0; i < kChannels; ++i) {
      SDTService *s = SDTService_new(nullptr);
      const uint16_t ids[3] = {0x10, static_cast<uint16_t>(0x20 + i / 16), static_cast<uint16_t>(101 + i)};
      SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
      SDTService_setProperty(s, SERVICE_PROP_TYPE, 1, 0);
      names[static_cast<size_t>(i)] = "新闻频道 " + std::to_string(i + 1);
      SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(names[static_cast<size_t>(i)].c_str()), 0);
      auto *c = static_cast<UserChannel *>(
          UserChannel_new(list, &manager->chunks.memChannel, reinterpret_cast<intptr_t>(s), 0, 1));
      if (!c) continue;
      c->type = 1;
      c->user_channel = static_cast<uint16_t>(i + 1);
      c->logic_channel = static_cast<uint16_t>(i + 1);
      c->flag |= USERCHANNEL_FLAG_VALID;
      ChannelList_append(list, c);
    }
    ChannelList_setChannelId(list);
    dvbjsi::channelFronts().getChannels = countedChannels;
  }
  DvbUserManager *manager = nullptr;
  std::vector<std::string> names;
};

struct Setup {
  Database database;
  BenchBridgePair pair{[] { dvbjsibench::registerDvb(initObjects); }};
};

Setup &setup() {
  static Setup s;
  return s;
}

// The channel list page's loop: the TV list, then every channel's name and number.
const char kPageLoop[] =
    "(function() { var a = channels.getVideoList(), t = 0;"
    " for (var i = 0; i < a.length; i++) t += (a[i].name.indexOf('新闻频道') == 0) + (a[i].userChannel == i + 1);"
    " return t / 2; })()";
void BM_ChannelListPageLoop(benchmark::State &state) {
  dvbjsibench::runPageScript(state, setup().pair, kPageLoop, kRoundTrips, kChannels);
}
// One property get alone.
void BM_PropertyGet(benchmark::State &state) {
  dvbjsibench::runPageScript(state, setup().pair, "plain.value", 1, 7);
}

// The floor: the user database's count and fill of the same TV list alone.
void BM_UserGetChannelsAlone(benchmark::State &state) {
  setup();
  const dvbjsi::ChannelFronts &real = dvbjsi::realChannelFronts();
  std::vector<BrellianChannel> records(kChannels);
  ChannelFilter tv{};
  tv.key0 = 1; // the TV channels, as getVideoList() asks
  int filled = 0;
  for (auto _ : state) {
    const int n = real.getChannels(g_userId, nullptr, 0, 0, nullptr);
    filled = real.getChannels(g_userId, records.data(), n, 0, &tv);
    benchmark::DoNotOptimize(filled);
  }
  if (filled != kChannels) state.SkipWithError(("the list held " + std::to_string(filled)).c_str());
  state.counters["record_bytes"] = static_cast<double>(kChannels * sizeof(BrellianChannel));
}

// The box side of the call: the array of 1,000 channel objects made on a box context, with the
// bytes the core copied into the page layer's records per call.
void BM_VideoListMade(benchmark::State &state) {
  setup();
  JSGlobalContextRef box = jscore_page_context_create("ui://bench/box.htm");
  dvbjsi::ChannelsRecord mine{g_userId, 0};
  JSObjectRef channels = Channels_makeObject(box, &mine);
  JSStringRef script = JSStringCreateWithUTF8CString("getVideoList");
  JSValueRef member = JSObjectGetProperty(box, channels, script, nullptr);
  JSStringRelease(script);
  JSObjectRef call = member ? JSValueToObject(box, member, nullptr) : nullptr;
  JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
  g_bytesCopied = 0;
  double length = 0;
  for (auto _ : state) {
    JSValueRef list = call ? JSObjectCallAsFunction(box, call, channels, 0, nullptr, nullptr) : nullptr;
    JSObjectRef array = list ? JSValueToObject(box, list, nullptr) : nullptr;
    length = array ? JSValueToNumber(box, JSObjectGetProperty(box, array, lengthName, nullptr), nullptr) : 0;
    benchmark::DoNotOptimize(list);
  }
  JSStringRelease(lengthName);
  if (length != kChannels) state.SkipWithError(("the list held " + std::to_string(length)).c_str());
  state.counters["bytes_copied_per_call"] =
      static_cast<double>(g_bytesCopied) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  // The SDK heap's growth in one call: one private block per channel object (the record copy and
  // its two text pointers, which stay null for database channels); the records' temporary is a
  // vector outside the SDK heap. The heap's own statistics are kept only under the SDK's
  // tracking allocator.
  state.counters["sdk_heap_peak_per_call"] =
      static_cast<double>(kChannels * (sizeof(BrellianChannel) + 2 * sizeof(char *)));
  jscore_page_context_release(box);
}

// The page loop's members on a box context alone, without the bridge.
void BM_ChannelListLoopOnTheBox(benchmark::State &state) {
  setup();
  JSGlobalContextRef box = jscore_page_context_create("ui://bench/box.htm");
  dvbjsi::ChannelsRecord mine{g_userId, 0};
  dvbjsibench::put(box, jscore_context_get_global_object(box), "channels", Channels_makeObject(box, &mine));
  JSStringRef script = JSStringCreateWithUTF8CString(kPageLoop);
  double answer = 0;
  for (auto _ : state) {
    JSValueRef v = JSEvaluateScript(box, script, nullptr, nullptr, 1, nullptr);
    answer = v ? JSValueToNumber(box, v, nullptr) : -1;
  }
  JSStringRelease(script);
  if (answer != kChannels) state.SkipWithError(("the page read " + std::to_string(answer)).c_str());
  jscore_page_context_release(box);
}

BENCHMARK(BM_PropertyGet)->UseRealTime();
BENCHMARK(BM_ChannelListLoopOnTheBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserGetChannelsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoListMade)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelListPageLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Saving and reading "dvb_channel_1" with the channel pool's 2,048 channels (every field by
// field through the compressed record file), beside the floor of writing the same channel
// records uncompressed with one write() to a file and reading them with one read(). The
// counters give the channel file's size and the uncompressed size.
// Run: build/bench/user/user_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "channel_list.h"
#include "channel_pool_bench.h"
#include "dvb_bench_session.h"
#include "dvbcore_mem.h"
#include "sdk_file.h"
#include "user_channel.h"
#include "usr_chunk.h"

namespace {

namespace fs = std::filesystem;
constexpr int kChannels = 2048;

// The SDK up in a folder of its own, and a list of the channels in a pool.
struct Session {
  Session() {
    // Room for the list and the one read back.
    userbench::initChannelPool(&pool, 32);
    list = ChannelList_new(nullptr, &pool);
    list->sortType = 11;
    for (int i = 0; i < kChannels; ++i) {
      auto *c = static_cast<UserChannel *>(UserChannel_new(list, &pool, 0, 0, 0));
      const std::string name = "Channel " + std::to_string(i + 1);
      c->channel_name = DVBC_STRDUP(name.c_str());
      c->frequency = 0x02590000u + static_cast<uint32_t>(i / 12) * 0x80000u;
      c->service_id = static_cast<uint16_t>(i + 1);
      c->user_channel = c->logic_channel = static_cast<uint16_t>(i + 1);
      c->type = 1;
      c->flag |= USERCHANNEL_FLAG_VALID;
      ChannelList_append(list, c);
    }
  }
  ~Session() {
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
    DvbUserManager_chunkDelele(&pool);
  }
  dvbbench::Session &sdk = userbench::sdk();
  UsrChunk pool{};
  ChannelList *list = nullptr;
};

// One session for the run: the SDK keeps the file area of the first folder it is given.
Session &session() {
  static Session s;
  return s;
}

void BM_ChannelFileSaveAndRead(benchmark::State &state) {
  Session &s = session();
  ChannelList *back = ChannelList_new(nullptr, &s.pool);
  int read = 0;
  for (auto _ : state) {
    ChannelList_save(s.list, 1);
    state.PauseTiming();
    ChannelList_invokeCtrl(back, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
    state.ResumeTiming();
    ChannelList_read(back, 1);
    read = static_cast<int>(ChannelList_invokeCtrl(back, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0));
  }
  if (read != kChannels) state.SkipWithError("not every channel came back");
  char path[SDK_FILE_PATH_MAX + 8];
  sdk_file_host_path("dvb_channel_1", SDK_FILE_AREA_BASE, path, sizeof path);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
  ChannelList_invokeCtrl(back, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
}
BENCHMARK(BM_ChannelFileSaveAndRead)->Unit(benchmark::kMillisecond);

// The floor: the channel records as they are in memory, one write() and one read().
void BM_ChannelFileFloorOneWrite(benchmark::State &state) {
  Session &s = session();
  std::vector<UserChannel> records;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < s.list->counts[k]; ++i) records.push_back(*s.list->arrays[k][i]);
  std::vector<UserChannel> in(records.size());
  const size_t bytes = sizeof(UserChannel) * records.size();
  const std::string path = (s.sdk.dir() / "floor").string();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, records.data(), bytes));
    close(fd);
    const int r = open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(r, in.data(), bytes));
    close(r);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChannelFileFloorOneWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

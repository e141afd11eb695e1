// libFuzzer target over the reader of "dvb_channel_<n>": the first byte picks how the rest
// becomes the file: as the records of the compressed record file (cut at places the byte
// picks, so that channel records are fuzzed field by field) or, with its top bit, as the
// file's raw bytes. A channel list reads it over a channel pool and must keep its counts within
// its capacities and the pool, every channel its own; what it saves must read back and save
// the same bytes, and releasing the list must give the pool back whole.
// Starting corpus: fuzz/channel_corpus (files of the python writer, tools/dvbfiles/dvb_channel.py).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel_fuzz_stubs.h"
#include "channel_list.h"
#include "channel_sort.h"
#include "compress_file.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbcore_heap_stubs.h"
#include "dvbcore_mem.h"
#include "fuzz_stubs.h"
#include "memory_files_stubs.h"
#include "record_file_input.h"
#include "user_channel.h"
#include "usr_chunk.h"

namespace {

// A small pool, so that full pools are met too.
constexpr int kChunks = 4;
constexpr int kPerChunk = 32;

std::vector<uint8_t> readAndSave(UsrChunk *pool) {
  ChannelList *list = ChannelList_new(nullptr, pool);
  if (!list) abort();
  ChannelList_read(list, 1);
  int total = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if (list->counts[k] < 0 || list->counts[k] > list->capacities[k]) __builtin_trap();
    for (int i = 0; i < list->counts[k]; ++i)
      if (!list->arrays[k][i] || list->arrays[k][i]->list != list) __builtin_trap();
    total += list->counts[k];
  }
  if (total != UsrChunk_usedCount(pool) || total > kChunks * kPerChunk) __builtin_trap();
  g_files.erase("dvb_channel_1");
  if (ChannelList_save(list, 1) != 1) __builtin_trap();
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
  if (UsrChunk_usedCount(pool) != 0) __builtin_trap();
  auto it = g_files.find("dvb_channel_1");
  if (it == g_files.end()) __builtin_trap();
  return it->second;
}

}  // namespace

// The off-channel part of the list: no off-channels move, and its commands are not taken.
void ChannelList_adjustOffChannel(ChannelList *, int) {}
bool ChannelList_offChannelCtrl(ChannelList *, int, intptr_t, intptr_t, intptr_t *) { return false; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_files.clear();
  if (mode & 0x80)
    g_files["dvb_channel_1"] = std::vector<uint8_t>(data + 1, data + size);
  else
    fuzz_putRecordFile("dvb_channel_1", data + 1, size - 1, mode, 0);
  UsrChunk pool{};
  if (!UsrChunk_init(&pool, kChunks, kPerChunk, sizeof(UserChannel), UserChannel_new, UserChannel_delete)) abort();
  const std::vector<uint8_t> saved = readAndSave(&pool);
  if (readAndSave(&pool) != saved) __builtin_trap();
  DvbUserManager_chunkDelele(&pool);
  g_files.clear();
  return 0;
}

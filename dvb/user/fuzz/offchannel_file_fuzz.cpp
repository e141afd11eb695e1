// libFuzzer target over the reader of "dvb_offchannel": the first byte picks how the rest
// becomes the file (as the records of the compressed record file, cut at places the byte picks,
// or with its top bit as the file's raw bytes) and, in its bits 4 and 5, whose records are read
// (every user's, user 1's, user 2's or user 3's, whom no list has). Two users' lists of fixed
// channels read it: no channel may come or go, and what they then write with user 3's record
// carried over from the file must read back and write the same bytes.
// Starting corpus: fuzz/offchannel_corpus (files of the python writer, tools/dvbfiles/dvb_offchannel.py).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel_fuzz_stubs.h"
#include "channel_list.h"
#include "channel_sort.h"
#include "compress_file.h"
#include "configure.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbcore_heap_stubs.h"
#include "dvbcore_mem.h"
#include "fuzz_stubs.h"
#include "memory_files_stubs.h"
#include "offchannel_file.h"
#include "record_file_input.h"
#include "user_channel.h"
#include "usr_chunk.h"

namespace {

constexpr int kChunks = 2;
constexpr int kPerChunk = 16;

struct Users {
  ChannelList *lists[2];
};

ChannelList *listOf(void *context, int id) {
  auto *users = static_cast<Users *>(context);
  return id == 1 || id == 2 ? users->lists[id - 1] : nullptr;
}

// A list of `n` channels of types 1 and 2, numbered in order.
ChannelList *makeList(UsrChunk *pool, int n) {
  ChannelList *list = ChannelList_new(nullptr, pool);
  if (!list) abort();
  list->sortType = 1;
  for (int i = 0; i < n; ++i) {
    auto *c = static_cast<UserChannel *>(UserChannel_new(list, pool, 0, 0, 0));
    if (!c) abort();
    c->service_id = static_cast<uint16_t>(100 + i);
    c->frequency = 0x02590000;
    c->type = static_cast<uint16_t>(1 + i % 2);
    c->user_channel = static_cast<uint16_t>(1 + i / 2);
    c->flag = USERCHANNEL_FLAG_VALID;
    if (ChannelList_append(list, c) != 1) abort();
  }
  return list;
}

int channelCount(ChannelList *list) { return static_cast<int>(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0)); }

std::vector<uint8_t> writeBack(Users &users, const OffChannelFileHead &head) {
  g_files.erase(OFFCHANNEL_FILE_NAME);
  // User 3 has no list: its record of the file in place is carried over.
  const uint8_t ids[3] = {1, 2, 3};
  if (OffChannelFile_write(&head, ids, 3, listOf, &users) != 1) __builtin_trap();
  auto it = g_files.find(OFFCHANNEL_FILE_NAME);
  if (it == g_files.end()) __builtin_trap();
  return it->second;
}

}  // namespace

// The off-channel reader's own neighbours: no bouquets, no DVB module, no configuration (every
// item 0) and a clock that stands.
extern "C" {
int DvbBouquet_getProperty(void *, int, void *) { return -1; }
int ModuleDvb_getValue(int, void *) { return 0; }
int UserChannel_bouquetIds(UserChannel *, uint16_t *, int) { return 0; }
ConfigureApi *Configure_getApi(void) { return nullptr; }
int Configure_getValue(ConfigureApi *, int32_t, void *) { return -1; }
uint32_t sdk_time_sinceExecMs(void) { return 1000; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_files.clear();
  if (mode & 0x80)
    g_files[OFFCHANNEL_FILE_NAME] = std::vector<uint8_t>(data + 1, data + size);
  else
    fuzz_putRecordFile(OFFCHANNEL_FILE_NAME, data + 1, size - 1, mode, 0);
  UsrChunk pool{};
  if (!UsrChunk_init(&pool, kChunks, kPerChunk, sizeof(UserChannel), UserChannel_new, UserChannel_delete)) abort();
  Users users{{makeList(&pool, 3), makeList(&pool, 2)}};
  OffChannelFileHead head{};
  OffChannelFile_read((mode >> 4) & 3, &head, listOf, &users, users.lists[0]);
  if (channelCount(users.lists[0]) != 3 || channelCount(users.lists[1]) != 2 || UsrChunk_usedCount(&pool) != 5)
    __builtin_trap();
  const std::vector<uint8_t> saved = writeBack(users, head);
  OffChannelFileHead again{};
  if (OffChannelFile_read(0, &again, listOf, &users, users.lists[0]) < 0) __builtin_trap();
  if (std::memcmp(&again, &head, sizeof head) != 0 || writeBack(users, again) != saved) __builtin_trap();
  for (ChannelList *list : users.lists) ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
  if (UsrChunk_usedCount(&pool) != 0) __builtin_trap();
  DvbUserManager_chunkDelele(&pool);
  g_files.clear();
  return 0;
}

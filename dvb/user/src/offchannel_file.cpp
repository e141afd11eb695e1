// "dvb_offchannel" (offchannel_file.h).
#include "offchannel_file.h"

#include "compress_file.h"
#include "dvb_record_io.h"

extern "C" int OffChannelFile_write(const OffChannelFileHead *head, const uint8_t *ids, int count,
                                    OffChannelListOf listOf, void *context) {
  if (!head || count < 0 || (count > 0 && (!ids || !listOf))) return 0;
  CompressFile *file = compress_file_open(OFFCHANNEL_FILE_NAME, "wq", 1, 0);
  if (!file) return 0;
  dvbrecord::Writer w(file);
  w.u8(OFFCHANNEL_FILE_VERSION);
  w.u16(static_cast<uint32_t>(head->volume) << 8 | head->audioMode);
  w.u8(head->mute ? 1 : 0);
  w.u8(static_cast<uint32_t>(count) & 0xFF);
  bool records = true;
  for (int i = 0; i < count && w.ok() && records; ++i) {
    w.u8(ids[i]);
    records = ChannelList_saveOffChannel(listOf(context, ids[i]), file) == 1;
  }
  const bool ok = w.ok() && records;
  return compress_file_close(file) == 1 && ok ? 1 : 0;
}

extern "C" int OffChannelFile_read(int only, OffChannelFileHead *head, OffChannelListOf listOf, void *context,
                                   ChannelList *skipper) {
  CompressFile *file = compress_file_open(OFFCHANNEL_FILE_NAME, "rq", 1, 0);
  if (!file) return -1;
  dvbrecord::Reader r(file);
  const uint32_t version = r.u8();
  const uint32_t word = r.u16();
  const uint32_t mute = r.u8();
  const uint32_t count = r.u8();
  if (!r.ok() || version != OFFCHANNEL_FILE_VERSION) {
    compress_file_close(file);
    return -1;
  }
  if (head) *head = OffChannelFileHead{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF),
                                       static_cast<uint8_t>(mute ? 1 : 0)};
  int result = 0;
  for (uint32_t i = 0; i < count && skipper; ++i) {
    const int id = static_cast<int>(r.u8());
    if (!r.ok()) break;
    ChannelList *list = listOf && (only == 0 || id == only) ? listOf(context, id) : nullptr;
    if (list) {
      result = ChannelList_readOffChannel(list, file, 0);
    } else if (ChannelList_readOffChannel(skipper, file, 1) != 1) {
      break;
    }
    if (only != 0 && id == only) break;
  }
  compress_file_close(file);
  return result;
}

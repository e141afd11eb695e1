// "dvb_offchannel" (offchannel_file.h).
#include "offchannel_file.h"

#include <map>
#include <vector>

#include "compress_file.h"
#include "dvb_record_io.h"

namespace {

// One user's off-channel record as it stands in a file: its fields' bytes and lengths, written
// back as they were read.
struct RawRecord {
  std::vector<uint8_t> bytes;
  std::vector<int> lengths;
};

class RecordCopy {
 public:
  explicit RecordCopy(CompressFile *file) : file_(file) {}
  // Reads one record whole (the layout of ChannelList_saveOffChannel); false when it ends early.
  bool read(RawRecord &out) {
    out_ = &out;
    if (!take(4) || !take(1) || !take(4)) return false;
    uint32_t channels = 0, bitmap = 0, links = 0;
    if (!take(2, &channels) || !take(2, &bitmap)) return false;
    for (int k = 0; k < 16; ++k)
      if ((bitmap & (1u << k)) && !(take(2) && take(4) && take(2))) return false;
    if (!take(2) || !take(2, &links)) return false;
    for (uint32_t l = 0; l < links; ++l)
      if (!(take(4) && take(2) && take(2))) return false;
    for (uint32_t c = 0; c < channels; ++c)
      if (!(take(1) && take(1) && take(1) && take(2) && take(2))) return false;
    return true;
  }

 private:
  bool take(int n, uint32_t *value = nullptr) {
    uint8_t field[4] = {};
    if (compress_file_read(file_, field, n) != n) return false;
    out_->bytes.insert(out_->bytes.end(), field, field + n);
    out_->lengths.push_back(n);
    if (value) *value = static_cast<uint32_t>(field[0] | (n > 1 ? field[1] << 8 : 0));
    return true;
  }
  CompressFile *file_;
  RawRecord *out_ = nullptr;
};

// The records of the file in place, by user id (the first of an id), for the users whose lists
// are not loaded; an unreadable file gives none.
std::map<int, RawRecord> recordsInPlace() {
  std::map<int, RawRecord> records;
  CompressFile *file = compress_file_open(OFFCHANNEL_FILE_NAME, "rq", 1, 0);
  if (!file) return records;
  dvbrecord::Reader r(file);
  const uint32_t version = r.u8();
  r.u16();
  r.u8();
  const uint32_t count = r.u8();
  for (uint32_t i = 0; r.ok() && version == OFFCHANNEL_FILE_VERSION && i < count; ++i) {
    const int id = static_cast<int>(r.u8());
    RawRecord record;
    if (!r.ok() || !RecordCopy(file).read(record)) break;
    records.emplace(id, std::move(record));
  }
  compress_file_close(file);
  return records;
}

// The record of a list with no channels and no off-channels.
bool writeEmpty(dvbrecord::Writer &w) {
  const uint8_t none[4] = {};
  w.bytes(none, 4);
  w.u8(0);
  w.u32(0);
  w.u16(0);
  w.u16(0);
  w.u16(0);
  w.u16(0);
  return w.ok();
}

}  // namespace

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
  // A user whose list is not loaded keeps the record it has in the file.
  std::map<int, RawRecord> kept;
  bool keptRead = false;
  bool records = true;
  for (int i = 0; i < count && w.ok() && records; ++i) {
    w.u8(ids[i]);
    if (ChannelList *list = listOf(context, ids[i])) {
      records = ChannelList_saveOffChannel(list, file) == 1;
      continue;
    }
    if (!keptRead) {
      kept = recordsInPlace();
      keptRead = true;
    }
    const auto at = kept.find(ids[i]);
    if (at == kept.end()) {
      records = writeEmpty(w);
      continue;
    }
    size_t offset = 0;
    for (int n : at->second.lengths) {
      w.bytes(at->second.bytes.data() + offset, n);
      offset += static_cast<size_t>(n);
    }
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

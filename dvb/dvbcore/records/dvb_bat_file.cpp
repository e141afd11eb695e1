// The records layer of the DVB core (libdvbcore_records): the saved search results (the
// record files and the saved services) and the bouquet record file, over the base layer's
// compressed record file. It runs on the "dvb-si" loop under the dvbcore lock (the saves and
// the start-up restore). It calls the search layer and those below it (the NIT and BAT
// managers through the seams' accessors).
//
// The bouquet record file "dvb_bouquet" (see dvb_bat.h): the byte layout of the bouquet list
// (little-endian, 16-bit counts), its reader into saved records, the restore into the BAT
// manager and the start-up read that gives the SDT's services their bouquet ids again.
//
// The reader takes each field as one read that may fail: a name longer than the 34-byte buffer is cut to
// 33 bytes with its terminator, and a record that ends before its counts stops the read at the
// last whole bouquet.
#include <cstring>
#include <vector>

#include "compress_file.h"
#include "dvb_bat.h"
#include "dvb_record_io.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kRecordBytes = 28;
constexpr const char *kRecordName = "dvb_bouquet";
constexpr size_t kNameRecordMax = 2047;

// The record is written and read field by field, each field a record of the compressed file
// of its own (so that a read never crosses a block): `put(bytes, n)` and `get(bytes, n)`,
// which answers false once the record ends.
template <typename Put>
void put16(Put &put, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  put(b, 2);
}

template <typename Put>
void putRecord(Put &put, const DvbBouquetChannel &r) {
  uint8_t b[kRecordBytes];
  int at = 0;
  auto w16 = [&](uint16_t v) {
    b[at++] = static_cast<uint8_t>(v);
    b[at++] = static_cast<uint8_t>(v >> 8);
  };
  for (uint16_t v : {r.original_network_id, r.transport_stream_id, r.service_id, r.channel_number, r.order,
                     r.section_number, r.volume_compensation, r.audio_mode})
    w16(v);
  const auto level = static_cast<uint32_t>(r.audio_level);
  w16(static_cast<uint16_t>(level));
  w16(static_cast<uint16_t>(level >> 16));
  for (uint16_t v : {r.reserved1, r.reserved2, r.service_order1, r.service_order2}) w16(v);
  put(b, kRecordBytes);
}

template <typename Put>
void writeBouquets(DvbBatManager *me, Put put) {
  const int count = DvbBatManager_getBouquetCount(me);
  put16(put, static_cast<uint16_t>(count));
  for (int i = 0; i < count; ++i) {
    DvbBouquet *b = DvbBatManager_getBouquetByIndex(me, i);
    int32_t id = 0, refs = 0, records = 0;
    const char *name = nullptr;
    DvbBouquet_getProperty(b, DVB_BOUQUET_ID, &id, 0);
    DvbBouquet_getProperty(b, DVB_BOUQUET_NAME, &name, 0);
    DvbBouquet_getProperty(b, DVB_BOUQUET_REF_COUNT, &refs, 0);
    DvbBouquet_getProperty(b, DVB_BOUQUET_CHANNEL_COUNT, &records, 0);
    put16(put, static_cast<uint16_t>(id));
    // Names come from buffers of at most 258 bytes; a longer one is cut to fit one record.
    size_t nameLength = name ? std::strlen(name) : 0;
    if (nameLength > kNameRecordMax) nameLength = kNameRecordMax;
    put16(put, static_cast<uint16_t>(nameLength));
    if (nameLength > 0) put(reinterpret_cast<const uint8_t *>(name), static_cast<int>(nameLength));
    put16(put, static_cast<uint16_t>(refs));
    std::vector<uint16_t> triples(3 * (static_cast<size_t>(refs) + 1));
    DvbBouquet_getProperty(b, DVB_BOUQUET_REFS, triples.data(), refs + 1);
    for (int r = 0; r < refs; ++r) {
      uint8_t t[6];
      for (int k = 0; k < 3; ++k) {
        const uint16_t v = triples[static_cast<size_t>(3 * r + k)];
        t[2 * k] = static_cast<uint8_t>(v);
        t[2 * k + 1] = static_cast<uint8_t>(v >> 8);
      }
      put(t, 6);
    }
    put16(put, static_cast<uint16_t>(records));
    std::vector<DvbBouquetChannel> list(static_cast<size_t>(records));
    DvbBouquet_getProperty(b, DVB_BOUQUET_CHANNELS, list.data(), records);
    for (const DvbBouquetChannel &r : list) putRecord(put, r);
  }
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

template <typename Get>
bool get16(Get &get, uint16_t &v) {
  uint8_t b[2];
  if (!get(b, 2)) return false;
  v = le16(b);
  return true;
}

template <typename Get>
bool readRecord(Get &get, DvbBouquetChannel &r) {
  uint8_t b[kRecordBytes];
  if (!get(b, kRecordBytes)) return false;
  r.original_network_id = le16(b);
  r.transport_stream_id = le16(b + 2);
  r.service_id = le16(b + 4);
  r.channel_number = le16(b + 6);
  r.order = le16(b + 8);
  r.section_number = le16(b + 10);
  r.volume_compensation = le16(b + 12);
  r.audio_mode = le16(b + 14);
  r.audio_level = static_cast<int32_t>(static_cast<uint32_t>(le16(b + 16)) | static_cast<uint32_t>(le16(b + 18)) << 16);
  r.reserved1 = le16(b + 20);
  r.reserved2 = le16(b + 22);
  r.service_order1 = le16(b + 24);
  r.service_order2 = le16(b + 26);
  return true;
}

void freeArrays(DvbBouquetSaved &s) {
  DVBC_FREE(s.references);
  DVBC_FREE(s.channels);
  s.references = nullptr;
  s.channels = nullptr;
}

// One bouquet block into `s`; false (with nothing kept) when the record ends first.
template <typename Get>
bool readBlock(Get &get, DvbBouquetSaved &s) {
  s = DvbBouquetSaved{};
  uint16_t nameLength = 0, refs = 0, records = 0;
  if (!get16(get, s.bouquet_id) || !get16(get, nameLength)) return false;
  if (nameLength > 0) {
    std::vector<uint8_t> name(nameLength);
    if (!get(name.data(), nameLength)) return false;
    const size_t kept = nameLength < sizeof s.name - 1 ? nameLength : sizeof s.name - 1;
    if (kept < nameLength)
      DVBC_LOG("%s[BAT] saved name of bouquet 0x%x cut to %d bytes\n", kTag, s.bouquet_id, static_cast<int>(kept));
    std::memcpy(s.name, name.data(), kept);
  }
  if (!get16(get, refs)) return false;
  if (refs > 0) {
    s.references = static_cast<uint16_t(*)[3]>(DVBC_CALLOC(static_cast<size_t>(refs) + 1, sizeof *s.references));
    if (!s.references) return false;
    for (int i = 0; i < refs; ++i) {
      uint8_t t[6];
      if (!get(t, 6)) {
        freeArrays(s);
        return false;
      }
      for (int k = 0; k < 3; ++k) s.references[i][k] = le16(t + 2 * k);
    }
  }
  s.numReferences = refs;
  if (!get16(get, records)) {
    freeArrays(s);
    return false;
  }
  if (records > 0) {
    s.channels = static_cast<DvbBouquetChannel *>(DVBC_CALLOC(records, sizeof(DvbBouquetChannel)));
    if (!s.channels) {
      freeArrays(s);
      return false;
    }
    for (int i = 0; i < records; ++i)
      if (!readRecord(get, s.channels[i])) {
        freeArrays(s);
        return false;
      }
  }
  s.numChannels = records;
  return true;
}

template <typename Get>
int readBouquets(Get get, DvbBouquetSaved **saved) {
  *saved = nullptr;
  uint16_t count = 0;
  if (!get16(get, count) || count == 0) return 0;
  auto *list = static_cast<DvbBouquetSaved *>(DVBC_CALLOC(count, sizeof(DvbBouquetSaved)));
  if (!list) return 0;
  int read = 0;
  while (read < count && readBlock(get, list[read])) ++read;
  if (read < count) DVBC_LOG("%s[BAT] bouquet record ends after %d of %d bouquets\n", kTag, read, count);
  if (read == 0) {
    DVBC_FREE(list);
    return 0;
  }
  *saved = list;
  return read;
}

}  // namespace

extern "C" int DvbBatManager_encodeBouquets(DvbBatManager *me, uint8_t **out, int *length) {
  if (!out || !length) return 0;
  *out = nullptr;
  *length = 0;
  std::vector<uint8_t> o;
  writeBouquets(me, [&o](const uint8_t *p, int n) { o.insert(o.end(), p, p + n); });
  *out = static_cast<uint8_t *>(DVBC_MALLOC(o.size()));
  if (!*out) return 0;
  std::memcpy(*out, o.data(), o.size());
  *length = static_cast<int>(o.size());
  return 1;
}

extern "C" int DvbBatManager_decodeBouquets(const uint8_t *bytes, int length, DvbBouquetSaved **saved) {
  if (!saved) return 0;
  *saved = nullptr;
  if (!bytes || length < 2) return 0;
  size_t at = 0;
  const auto size = static_cast<size_t>(length);
  return readBouquets(
      [&](uint8_t *to, int n) {
        if (size - at < static_cast<size_t>(n)) return false;
        std::memcpy(to, bytes + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return true;
      },
      saved);
}

extern "C" int DvbBatManager_saveBouquets(DvbSiManager *si) {
  if (!si) return 0;
  void *handle = nullptr;
  DvbSiManager_getProperty(si, 508, &handle);
  DvbBatManager *me = dvbbat_manager(handle);
  CompressFile *file = compress_file_open(kRecordName, "w", 1, 0);
  if (!file) {
    DVBC_LOG("%s[BAT] cannot open \"%s\" for writing\n", kTag, kRecordName);
    return 0;
  }
  dvbrecord::Writer out(file);
  writeBouquets(me, [&out](const uint8_t *p, int n) { out.bytes(p, n); });
  const bool written = out.ok();
  return compress_file_close(file) && written ? 1 : 0;
}

extern "C" int DvbBatManager_readBouquetFile(DvbBouquetSaved **saved) {
  if (!saved) return 0;
  *saved = nullptr;
  CompressFile *file = compress_file_open(kRecordName, "r", 1, 0);
  if (!file) return 0;
  dvbrecord::Reader in(file);
  const int n = readBouquets([&in](uint8_t *p, int len) { return in.bytes(p, len); }, saved);
  compress_file_close(file);
  return n;
}

extern "C" void DvbBatManager_freeSaved(DvbBouquetSaved *saved, int count) {
  for (int i = 0; saved && i < count; ++i) freeArrays(saved[i]);
  DVBC_FREE(saved);
}

extern "C" int DvbBatManager_restoreBouquet(DvbBatManager *me, DvbBouquetSaved *saved) {
  if (!me || !saved) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  DvbBouquet *b = DvbBatManager_obtainBouquet(me, saved->bouquet_id);
  if (!b) return 0;
  if (saved->name[0]) {
    if (char *copy = DVBC_STRDUP(saved->name)) {
      DVBC_FREE(b->name);
      b->name = copy;
    }
  }
  for (int i = 0; i < saved->numReferences; ++i)
    DvbBouquetTS_addService(DvbBouquet_obtainTS(b, saved->references[i][0], saved->references[i][1]),
                            saved->references[i][2]);
  for (int i = 0; i < saved->numChannels; ++i) {
    const DvbBouquetChannel &from = saved->channels[i];
    DvbBouquetTS *e = DvbBouquet_findTS(b, from.original_network_id, from.transport_stream_id);
    if (!e) {
      DVBC_LOG("%sERR!!!\n", kTag);
      continue;
    }
    DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(e, from.service_id);
    if (!r) continue;
    // The reserved fields and the service-order values are not restored.
    std::memcpy(r, &from, kRecordBytes - 8);
  }
  DVBC_FREE(saved->channels);
  saved->channels = nullptr;
  return 0;
}

extern "C" int DvbBatManager_restoreBouquets(DvbBatManager *me, const uint8_t *bytes, int length) {
  DvbBouquetSaved *saved = nullptr;
  const int count = DvbBatManager_decodeBouquets(bytes, length, &saved);
  DVBC_LOG("%s[uvo_read_bouquets] total %d bouquet(s) got...\n", kTag, count);
  for (int i = 0; i < count; ++i) DvbBatManager_restoreBouquet(me, &saved[i]);
  DvbBatManager_freeSaved(saved, count);
  DvbBatManager_applyBouquetIds(me);
  return count;
}

extern "C" int uvo_read_bouquets(DvbBatManager *me) {
  if (!me) return 0;
  DvbBouquetSaved *saved = nullptr;
  const int count = DvbBatManager_readBouquetFile(&saved);
  DVBC_LOG("%s[uvo_read_bouquets] total %d bouquet(s) got...\n", kTag, count);
  for (int i = 0; i < count; ++i) DvbBatManager_restoreBouquet(me, &saved[i]);
  DvbBatManager_freeSaved(saved, count);
  DvbBatManager_applyBouquetIds(me);
  return 0;
}

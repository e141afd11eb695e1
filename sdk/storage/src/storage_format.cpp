// The byte layouts of the settings files (see storage_format.h).
#include "storage_format.h"

#include <algorithm>
#include <cstring>

namespace storage {

bool ByteReader::u8(uint8_t &out) {
  if (left() < 1) return false;
  out = data_[position_++];
  return true;
}

bool ByteReader::be16(uint16_t &out) {
  if (left() < 2) return false;
  out = static_cast<uint16_t>(data_[position_] << 8 | data_[position_ + 1]);
  position_ += 2;
  return true;
}

bool ByteReader::be32(int32_t &out) {
  if (left() < 4) return false;
  const uint8_t *p = data_ + position_;
  out = static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
  position_ += 4;
  return true;
}

bool ByteReader::le32(int32_t &out) {
  if (left() < 4) return false;
  const uint8_t *p = data_ + position_;
  out = static_cast<int32_t>(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  position_ += 4;
  return true;
}

bool ByteReader::bytes(size_t n, std::string &out) {
  if (left() < n) return false;
  out.assign(reinterpret_cast<const char *>(data_ + position_), n);
  position_ += n;
  return true;
}

bool decodeHeader(const uint8_t *data, size_t size, DataFileHeader &header) {
  ByteReader in(data, size);
  if (size < static_cast<size_t>(kHeaderSize)) return false;
  in.bytes(kMagicSize, header.magic);
  in.be32(header.version);
  in.be32(header.storedSize);
  in.bytes(14, header.date);
  in.be32(header.recordCount);
  return true;
}

std::string convertName(const std::string &raw, int32_t version) {
  if (raw.empty()) return raw;
  const auto first = static_cast<uint8_t>(raw[0]);
  if (version < kWriterVersion && first == 1) return raw.substr(1);
  if (version < kCurrentVersion && first == 3) {
    std::string rest = raw.substr(1);
    const size_t at = rest.find("@.");
    if (at != std::string::npos) rest.erase(at, 2);
    return "GC" + rest;
  }
  if (version < kCurrentVersion && first == 2) return "GV" + raw.substr(1);
  return raw;
}

DataFileResult parseDataFile(const uint8_t *data, size_t size, DataFileHeader &header,
                             std::vector<DataFileRecord> &records, std::string *why) {
  auto fail = [why](DataFileResult result, const std::string &text) {
    if (why) *why = text;
    return result;
  };
  records.clear();
  if (!decodeHeader(data, size, header)) return fail(DataFileResult::kBadHeader, "short header");
  if (header.magic != std::string(kMagic, kMagicSize)) return fail(DataFileResult::kBadHeader, "bad magic");
  if (header.recordCount < 0) return fail(DataFileResult::kDamaged, "record count below 0");
  if (header.recordCount == 0 && header.storedSize != kHeaderSize)
    return fail(DataFileResult::kDamaged, "no record in a file that should hold some");
  // The smallest record takes 3 bytes: a count that the rest of the file cannot hold is damage.
  ByteReader in(data, size);
  in.seek(kHeaderSize);
  if (static_cast<size_t>(header.recordCount) > in.left() / 3)
    return fail(DataFileResult::kDamaged, "record count past the end");
  records.reserve(static_cast<size_t>(header.recordCount));
  for (int32_t i = 0; i < header.recordCount; ++i) {
    DataFileRecord record;
    uint16_t nameLength = 0;
    std::string raw;
    if (!in.be16(nameLength) || !in.bytes(nameLength, raw) || !in.u8(record.type))
      return fail(DataFileResult::kDamaged, "short record " + std::to_string(i));
    if (record.type == kTypeInt) {
      if (!in.be32(record.intValue)) return fail(DataFileResult::kDamaged, "short record " + std::to_string(i));
    } else if (record.type == kTypeString || record.type == kTypeBytes) {
      uint16_t length = 0;
      if (!in.be16(length) || !in.bytes(length, record.data))
        return fail(DataFileResult::kDamaged, "short record " + std::to_string(i));
    } else {
      return fail(DataFileResult::kDamaged, "unknown type " + std::to_string(record.type));
    }
    record.name = convertName(raw, header.version);
    if (record.name.empty()) return fail(DataFileResult::kDamaged, "empty name in record " + std::to_string(i));
    records.push_back(std::move(record));
  }
  return DataFileResult::kOk;
}

void appendBe16(std::string &out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void appendBe32(std::string &out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::string encodeHeader(int32_t fileSize, const std::string &date, int32_t recordCount) {
  std::string out(kMagic, kMagicSize);
  appendBe32(out, kWriterVersion);
  appendBe32(out, fileSize);
  std::string stamp = date.substr(0, 14);
  stamp.resize(14, '0');
  out += stamp;
  appendBe32(out, recordCount);
  out.append(10, '\0');
  out += "\r\n";
  return out;
}

// ---- The older layout ----

// The imported fields of the "LengthStore" record, in file order (the boot-channel fields at
// 2088..2267 are part of the layout but are not imported).
const OldField kOldFields[] = {
    {4, 4, false, "Alpha"},
    {8, 4, false, "Picture_color"},
    {12, 4, false, "Picture_brightness"},
    {16, 4, false, "Picture_chroma"},
    {20, 4, false, "Picture_sharpness"},
    {24, 4, false, "Picture_backLight"},
    {28, 4, false, "Picture_phase"},
    {32, 4, false, "Picture_frequency"},
    {36, 4, false, "Picture_positionX"},
    {40, 4, false, "Picture_positionY"},
    {44, 4, false, "Sound_SRS"},
    {48, 4, false, "Sound_autoAdjustVolume"},
    {52, 4, false, "Sound_subWoof"},
    {56, 4, false, "Sound_subWoofVolume"},
    {60, 4, false, "Sound_trackBalance"},
    {64, 4, false, "Video_aspect"},
    {68, 4, false, "Volume"},
    {72, 4, false, "AudoMode"},
    {76, 4, false, "Video_mode"},
    {80, 4, false, "Video_contrast"},
    {84, 4, false, "Saturation"},
    {88, 4, false, "OutputStanderd"},
    {92, 4, false, "OutputFormat"},
    {96, 4, false, "regionId"},
    {100, 16, true, "VOutputPort"},
    {116, 16, true, "AOutputPort"},
    {132, 16, true, "UUNumber"},
    {148, 4, false, "JsTimeZone"},
    {152, 4, false, "StartupGifSize"},
    {156, 4, false, "StartupGifVersion"},
    {160, 4, false, "StartupAdStatus"},
    {164, 4, false, "LoadMode"},
    {168, 128, true, "stock_info_url"},
    {296, 128, true, "stock_host_url"},
    {424, 128, true, "stock_uni_addr"},
    {552, 128, true, "stock_data_addr"},
    {680, 128, true, "stock_file_addr"},
    {808, 16, true, "Video_format"},
    {824, 128, true, "network_ntpserver"},
    {952, 16, true, "Picture_DNR"},
    {968, 16, true, "Picture_colorTemperature"},
    {984, 16, true, "Picture_MFC"},
    {1000, 128, true, "HelpPage"},
    {1128, 128, true, "HomePage"},
    {1256, 128, true, "MainPage"},
    {1384, 128, true, "StartPage"},
    {1512, 128, true, "TSG_URL"},
    {1640, 32, true, "smartcard"},
    {1672, 16, true, "pingIP"},
    {1688, 128, true, "acsUrl"},
    {1816, 128, true, "acsBackupUrl"},
    {1944, 4, false, "lastDownlinkFreq"},
    {1948, 1, false, "cwmpRebootFlag"},  // a signed byte
    {1949, 35, true, "BTSpeech_devID"},
    {1984, 4, false, "subtittle_fontColor"},
    {1988, 4, false, "subtittle_fontSize"},
    {1992, 4, false, "subtittle_start_x"},
    {1996, 4, false, "subtittle_start_y"},
    {2000, 4, false, "subtittle_offlanguage"},
    {2004, 14, true, "auth_userid"},
    {2018, 16, true, "auth_pass"},
    {2034, 10, true, "password"},
    {2044, 4, false, "standby_notifytime"},
    {2048, 4, false, "standby_powerontime"},
    {2052, 4, false, "standby_powerofftime"},
    {2056, 4, false, "message_num"},
    {2060, 4, false, "setRecordLeastSpace"},
    {2064, 4, false, "upgrade_timer"},
    {2068, 4, true, "spdifOutputFormat"},
    {2072, 16, true, "Charset"},
    {148464, 4, false, "Picture_graphics_position_x"},
    {148468, 4, false, "Picture_graphics_position_y"},
    {148472, 4, false, "Picture_graphics_scale_w"},
    {148476, 4, false, "Picture_graphics_scale_h"},
};
const size_t kOldFieldCount = sizeof kOldFields / sizeof kOldFields[0];

namespace {

int32_t le32At(const std::vector<uint8_t> &buffer, int offset) {
  const uint8_t *p = buffer.data() + offset;
  return static_cast<int32_t>(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// One length-prefixed run of a global entry. False when the file ends or a length runs past
// it (the import stops); `present` is false for a length of 0 or less.
bool readRun(ByteReader &in, std::string &out, bool &present, bool &truncated) {
  out.clear();
  present = false;
  int32_t length = 0;
  if (!in.le32(length)) {
    truncated = true;
    return false;
  }
  if (length <= 0) return true;
  if (!in.bytes(static_cast<size_t>(length), out)) {
    truncated = true;
    return false;
  }
  present = true;
  return true;
}

std::string textOf(const std::string &bytes) { return bytes.substr(0, std::min(bytes.find('\0'), bytes.size())); }

}  // namespace

OldLayoutResult parseOldLayout(const uint8_t *data, size_t size, OldLayout &out) {
  out = OldLayout{};
  ByteReader in(data, size);
  if (!in.le32(out.recordSize)) return OldLayoutResult::kNoSize;
  int32_t tag = 0;
  if (!in.le32(tag) || tag != kOldTag) return OldLayoutResult::kBadTag;
  // The record starts at the tag: read S bytes of it into the zeroed buffer, at most its size.
  std::vector<uint8_t> record(kOldBufferSize, 0);
  const size_t recordStart = 4;
  const size_t wanted = out.recordSize > 0 ? static_cast<size_t>(out.recordSize) : 0;
  const size_t available = size - recordStart;
  const size_t copied = std::min({wanted, available, static_cast<size_t>(kOldBufferSize)});
  std::memcpy(record.data(), data + recordStart, copied);

  for (size_t i = 0; i < kOldFieldCount; ++i) {
    const OldField &f = kOldFields[i];
    OldSetting s;
    s.name = f.setting;
    s.text = f.text;
    if (f.text) {
      const char *text = reinterpret_cast<const char *>(record.data() + f.offset);
      s.textValue.assign(text, strnlen(text, static_cast<size_t>(f.size)));
    } else if (f.size == 1) {
      s.intValue = static_cast<int8_t>(record[f.offset]);
    } else {
      s.intValue = le32At(record, f.offset);
    }
    if (f.offset == kOldAlphaOffset) s.intValue = std::clamp(s.intValue, 0, 100);
    if (f.offset == kOldVolumeOffset) out.volume = s.intValue;
    out.settings.push_back(std::move(s));
  }

  // The global entries follow the whole record, however long it said it was.
  if (wanted > available) {
    out.truncated = true;
    return OldLayoutResult::kOk;
  }
  in.seek(recordStart + wanted);
  bool present = false;
  std::string name, value, group;
  auto keep = [&out](OldGlobal::Kind kind, const std::string &key, const std::string &bytes) {
    if (bytes.size() > 65535 || key.empty()) {
      ++out.skipped;
      return;
    }
    out.globals.push_back(OldGlobal{kind, key, textOf(bytes)});
  };
  for (int e = 0; e < kOldGlobalEntries; ++e) {
    for (OldGlobal::Kind kind : {OldGlobal::kGlobal, OldGlobal::kSecondList}) {
      if (!readRun(in, name, present, out.truncated)) return OldLayoutResult::kOk;
      const bool nameOk = present && name.size() <= static_cast<size_t>(kOldNameMax);
      if (present && !nameOk) ++out.skipped;
      if (!readRun(in, value, present, out.truncated)) return OldLayoutResult::kOk;
      if (nameOk && present) keep(kind, textOf(name), value);
    }
    if (!readRun(in, group, present, out.truncated)) return OldLayoutResult::kOk;
    const bool groupOk = group.size() <= static_cast<size_t>(kOldNameMax);
    if (!groupOk) ++out.skipped;
    for (int m = 0; m < kOldGroupMembers; ++m) {
      if (!readRun(in, name, present, out.truncated)) return OldLayoutResult::kOk;
      const bool memberOk = present && name.size() <= static_cast<size_t>(kOldNameMax);
      if (present && !memberOk) ++out.skipped;
      if (!readRun(in, value, present, out.truncated)) return OldLayoutResult::kOk;
      if (groupOk && memberOk && present) keep(OldGlobal::kGroupMember, "GC" + textOf(group) + textOf(name), value);
    }
  }
  return OldLayoutResult::kOk;
}

}  // namespace storage

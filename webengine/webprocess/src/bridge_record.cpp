// Records of the page-script channel and their wire form.
#include "bridge_record.h"

#include <cmath>
#include <cstring>

using namespace jsbridge;

const JsBridgeRecord::Field *JsBridgeRecord::find(const char *name) const {
  if (!name) return nullptr;
  for (const Field &f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

JsBridgeRecord::Field *JsBridgeRecord::slot(const char *name) {
  for (Field &f : fields)
    if (f.name == name) return &f;
  if (fields.size() >= JSBRIDGE_MAX_RECORD_FIELDS) return nullptr;
  fields.emplace_back();
  fields.back().name = name;
  return &fields.back();
}

namespace jsbridge {

std::string cutUtf8(const std::string &text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Back to the first byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void writeRecord(Writer &out, const JsBridgeRecord *record) {
  out.u8(kObject);
  out.u32(record ? static_cast<uint32_t>(record->fields.size()) : 0);
  if (!record) return;
  for (const JsBridgeRecord::Field &f : record->fields) {
    out.str(f.name);
    switch (f.type) {
      case JsBridgeRecord::kBoolean:
        out.u8(kBoolean);
        out.u8(f.number != 0 ? 1 : 0);
        break;
      case JsBridgeRecord::kNumber:
        out.u8(kNumber);
        out.f64(f.number);
        break;
      case JsBridgeRecord::kText:
        out.u8(kString);
        out.str(f.text);
        break;
      default:
        out.u8(kNull);
        break;
    }
  }
}

RecordRead readRecord(Reader &in, JsBridgeRecord &record) {
  record.fields.clear();
  const uint8_t tag = in.u8();
  if (!in.ok()) return RecordRead::kBad;
  if (tag == kUndefined || tag == kNull) return RecordRead::kOk;
  if (tag != kObject) return RecordRead::kBad;
  const uint32_t n = in.u32();
  if (!in.ok()) return RecordRead::kBad;
  if (n > JSBRIDGE_MAX_RECORD_FIELDS) return RecordRead::kOversized;
  for (uint32_t i = 0; i < n; ++i) {
    JsBridgeRecord::Field f;
    f.name = in.utf8();
    const uint8_t type = in.u8();
    if (!in.ok() || f.name.size() > JSBRIDGE_MAX_RECORD_TEXT) return in.ok() ? RecordRead::kOversized : RecordRead::kBad;
    switch (type) {
      case kUndefined:
      case kNull:
        break;
      case kBoolean:
        f.type = JsBridgeRecord::kBoolean;
        f.number = in.u8() ? 1 : 0;
        break;
      case kNumber:
        f.type = JsBridgeRecord::kNumber;
        f.number = in.f64();
        break;
      case kString:
        f.type = JsBridgeRecord::kText;
        f.text = in.utf8();
        if (in.ok() && f.text.size() > JSBRIDGE_MAX_RECORD_TEXT) return RecordRead::kOversized;
        break;
      default:
        return RecordRead::kBad;  // references, nested arrays and objects have no place in a record
    }
    if (!in.ok()) return RecordRead::kBad;
    if (JsBridgeRecord::Field *slot = record.slot(f.name.c_str())) *slot = std::move(f);
  }
  return RecordRead::kOk;
}

}  // namespace jsbridge

extern "C" {

JsBridgeRecord *jsbridge_record_new(void) { return new JsBridgeRecord; }

void jsbridge_record_free(JsBridgeRecord *record) { delete record; }

int jsbridge_record_set_text(JsBridgeRecord *record, const char *name, const char *text) {
  JsBridgeRecord::Field *f = record && name ? record->slot(name) : nullptr;
  if (!f) return -1;
  f->type = text ? JsBridgeRecord::kText : JsBridgeRecord::kNone;
  f->text = text ? cutUtf8(text, JSBRIDGE_MAX_RECORD_TEXT) : std::string();
  return 0;
}

int jsbridge_record_set_number(JsBridgeRecord *record, const char *name, double value) {
  JsBridgeRecord::Field *f = record && name ? record->slot(name) : nullptr;
  if (!f) return -1;
  f->type = JsBridgeRecord::kNumber;
  f->number = value;
  f->text.clear();
  return 0;
}

int jsbridge_record_set_boolean(JsBridgeRecord *record, const char *name, int value) {
  JsBridgeRecord::Field *f = record && name ? record->slot(name) : nullptr;
  if (!f) return -1;
  f->type = JsBridgeRecord::kBoolean;
  f->number = value ? 1 : 0;
  f->text.clear();
  return 0;
}

int jsbridge_record_count(const JsBridgeRecord *record) { return record ? static_cast<int>(record->fields.size()) : 0; }

int jsbridge_record_number(const JsBridgeRecord *record, const char *name, double *value) {
  const JsBridgeRecord::Field *f = record ? record->find(name) : nullptr;
  if (!f || f->type != JsBridgeRecord::kNumber || !std::isfinite(f->number)) return 0;
  if (value) *value = f->number;
  return 1;
}

const char *jsbridge_record_text(const JsBridgeRecord *record, const char *name) {
  const JsBridgeRecord::Field *f = record ? record->find(name) : nullptr;
  return f && f->type == JsBridgeRecord::kText ? f->text.c_str() : nullptr;
}

int jsbridge_record_boolean(const JsBridgeRecord *record, const char *name) {
  const JsBridgeRecord::Field *f = record ? record->find(name) : nullptr;
  return f && f->type == JsBridgeRecord::kBoolean && f->number != 0 ? 1 : 0;
}

}  // extern "C"

// The service categories and their names in up to six languages, collected from the SDT and
// kept in the record file "category_info" (version 2, little-endian, written field by field).
#include <algorithm>
#include <new>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "compress_file.h"
#include "dvb_siservice.h"
#include "dvbc_log.h"

namespace {

constexpr const char *kRecordName = "category_info";
constexpr uint8_t kVersion = 2;
constexpr size_t kLanguageField = 4;
constexpr size_t kNameField = 32;
constexpr size_t kMaxStored = 255;

struct Category {
  uint16_t number;
  std::vector<std::pair<std::string, std::string>> names;  // {language, name}
};
struct Categories {
  std::vector<Category> list;
};

Categories *store(DvbSiManager *si) { return si ? static_cast<Categories *>(si->categories) : nullptr; }

Category *find(Categories &c, uint16_t number) {
  for (Category &k : c.list)
    if (k.number == number) return &k;
  return nullptr;
}

std::string bounded(const char *text, size_t length, size_t cap) {
  if (!text) return {};
  return std::string(text, strnlen(text, std::min(length, cap)));
}

// A little-endian reader over the record's bytes that stops at the first short field.
struct Reader {
  const uint8_t *p;
  size_t left;
  bool take(void *out, size_t n) {
    if (left < n) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool u8(uint8_t &v) { return take(&v, 1); }
  bool u16(uint16_t &v) {
    uint8_t b[2];
    if (!take(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
};

}  // namespace

extern "C" void *dvbsi_categoriesNew(void) { return new (std::nothrow) Categories; }
extern "C" void dvbsi_categoriesFree(void *categories) { delete static_cast<Categories *>(categories); }

extern "C" void dvbsi_categoriesRead(void *categories, const uint8_t *bytes, int length) {
  auto *c = static_cast<Categories *>(categories);
  if (!c || !bytes || length <= 0) return;
  Reader r{bytes, static_cast<size_t>(length)};
  uint8_t version = 0, count = 0;
  if (!r.u8(version) || version != kVersion || !r.u8(count)) return;
  c->list.clear();
  for (int i = 0; i < count; ++i) {
    Category k{};
    uint16_t languages = 0;
    if (!r.u16(k.number) || !r.u16(languages)) return;
    for (uint16_t j = 0; j < languages; ++j) {
      char language[kLanguageField], name[kNameField];
      if (!r.take(language, sizeof language) || !r.take(name, sizeof name)) {
        c->list.push_back(std::move(k));
        return;
      }
      const std::string l = bounded(language, sizeof language, 3), n = bounded(name, sizeof name, DVBSI_CATEGORY_NAME_MAX);
      if (!l.empty() && !n.empty() && k.names.size() < DVBSI_MAX_CATEGORY_LANGUAGES) k.names.emplace_back(l, n);
    }
    c->list.push_back(std::move(k));
  }
}

extern "C" int DvbSiManager_obtainCateorML(DvbSiManager *si, uint16_t category, const char *language,
                                           int languageLength, const char *name, int nameLength) {
  Categories *c = store(si);
  if (!c || !language || !name || languageLength < 0 || nameLength < 0) return -1;
  Category *k = find(*c, category);
  if (!k) {
    c->list.push_back({category, {}});
    k = &c->list.back();
  }
  const std::string l = bounded(language, static_cast<size_t>(languageLength), 3);
  const std::string n = bounded(name, static_cast<size_t>(nameLength), DVBSI_CATEGORY_NAME_MAX);
  for (const auto &entry : k->names)
    if (strcasecmp(entry.first.c_str(), l.c_str()) == 0) return 0;
  if (k->names.size() >= DVBSI_MAX_CATEGORY_LANGUAGES) return -1;
  k->names.emplace_back(l, n);
  return 1;
}

extern "C" int DvbSiManager_getCateorInfo(DvbSiManager *si, uint16_t *numbers, int capacity) {
  Categories *c = store(si);
  if (!c || !numbers || capacity <= 0) return 0;
  const int n = std::min(capacity, static_cast<int>(c->list.size()));
  for (int i = 0; i < n; ++i) numbers[i] = c->list[static_cast<size_t>(i)].number;
  DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_getCateorInfo]  get content type len = %d!!!\n", n);
  return n;
}

extern "C" int DvbSiManager_getCategoryName(DvbSiManager *si, uint16_t category, const char *language,
                                            const char **out) {
  Categories *c = store(si);
  Category *k = c && language ? find(*c, category) : nullptr;
  if (!k) return -1;
  for (const auto &entry : k->names) {
    if (strcasecmp(entry.first.c_str(), language) != 0) continue;
    if (out) *out = entry.second.c_str();
    return 0;
  }
  return -1;
}

extern "C" int DvbSiManager_readCategoryInfo(DvbSiManager *si) {
  if (!si) return -1;
  CompressFile *file = compress_file_open(kRecordName, "r", 1, 0);
  if (!file) return -1;
  if (!si->categories) si->categories = dvbsi_categoriesNew();
  // The record is read field by field as it was written; its bytes are gathered first so that
  // a record cut short is read only as far as it is whole.
  std::vector<uint8_t> bytes;
  uint8_t field[kNameField];
  for (const size_t size : {size_t{1}, size_t{1}}) {
    if (compress_file_read(file, field, static_cast<int>(size)) != static_cast<int>(size)) break;
    bytes.insert(bytes.end(), field, field + size);
  }
  if (bytes.size() == 2 && bytes[0] == kVersion) {
    for (int i = 0; i < bytes[1]; ++i) {
      uint8_t head[4];
      if (compress_file_read(file, head, 2) != 2 || compress_file_read(file, head + 2, 2) != 2) break;
      bytes.insert(bytes.end(), head, head + 4);
      const int languages = head[2] | head[3] << 8;
      bool whole = true;
      for (int j = 0; j < languages && whole; ++j) {
        whole = compress_file_read(file, field, kLanguageField) == kLanguageField;
        if (whole) bytes.insert(bytes.end(), field, field + kLanguageField);
        whole = whole && compress_file_read(file, field, kNameField) == kNameField;
        if (whole) bytes.insert(bytes.end(), field, field + kNameField);
      }
      if (!whole) break;
    }
  }
  compress_file_close(file);
  dvbsi_categoriesRead(si->categories, bytes.data(), static_cast<int>(bytes.size()));
  return 0;
}

extern "C" int DvbSiManager_saveCategoryInfo(DvbSiManager *si) {
  Categories *c = store(si);
  if (!c || c->list.empty()) return 0;
  CompressFile *file = compress_file_open(kRecordName, "w", 1, 0);
  if (!file) return -1;
  const size_t stored = std::min(c->list.size(), kMaxStored);
  if (stored < c->list.size())
    DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_saveCategoryInfo] %u categories, the first %u stored\n",
             static_cast<unsigned>(c->list.size()), static_cast<unsigned>(stored));
  const uint8_t head[2] = {kVersion, static_cast<uint8_t>(stored)};
  compress_file_write(file, &head[0], 1);
  compress_file_write(file, &head[1], 1);
  for (size_t i = 0; i < stored; ++i) {
    const Category &k = c->list[i];
    const uint8_t number[2] = {static_cast<uint8_t>(k.number), static_cast<uint8_t>(k.number >> 8)};
    const auto languages = static_cast<uint16_t>(k.names.size());
    const uint8_t count[2] = {static_cast<uint8_t>(languages), static_cast<uint8_t>(languages >> 8)};
    compress_file_write(file, number, 2);
    compress_file_write(file, count, 2);
    for (const auto &[language, name] : k.names) {
      char l[kLanguageField] = {}, n[kNameField] = {};
      std::memcpy(l, language.data(), std::min(language.size(), sizeof l - 1));
      std::memcpy(n, name.data(), std::min(name.size(), sizeof n - 1));
      compress_file_write(file, l, sizeof l);
      compress_file_write(file, n, sizeof n);
    }
  }
  return compress_file_close(file) == 1 ? 0 : -1;
}
